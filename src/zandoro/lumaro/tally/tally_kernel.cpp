// Distinct and missing counts over column buffers (tally_kernel.hpp).
//
// Integers: one pass finds the smallest and the largest value; when their
// range is small (at most 8 bits per row, or 64 Ki values) a second pass marks
// each value in a bitmap.  Otherwise values go into a hash set (floats by
// their bits, 0.0 and -0.0 as one), texts into a hash set of (hash, pointer,
// size).  A set that outgrows kSmallSet values would no longer fit the
// processor's cache: the column is then read again into (hash, value) entries
// that are split into partitions by their hash and counted partition by
// partition.
//
// The counts of numbers read a column through its rows (a numpy buffer, or
// the chunks of an Arrow array with their validity bitmaps), so that both
// are counted by the same passes.

#include "tally_kernel.hpp"

#include "zdo/workers.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <thread>
#include <type_traits>

namespace tally {

namespace detail {

// About 2 Ki values a partition: its table (2 slots a value) stays in the
// level-2 cache.  The top bits of the hash choose the partition, the low bits
// the slot.
int partition_bits(uint64_t m) {
    int bits = 0;
    while (bits < 16 && (m >> bits) > 2048) ++bits;
    return bits;
}

}  // namespace detail

void run_parts(int parts, const std::function<void(int)>& body) { zdo::run_parts(parts, body); }

namespace {

// The distinct 64-bit keys seen so far; key 0 is kept aside, so that 0 can
// mark an empty slot.
class KeySet {
public:
    KeySet() { resize(1024); }

    inline void insert(uint64_t key) {
        if (key == 0) {
            has_zero_ = true;
            return;
        }
        uint64_t i = mix64(key) & mask_;
        for (;;) {
            uint64_t slot = slots_[i];
            if (slot == key) return;
            if (slot == 0) {
                slots_[i] = key;
                if (static_cast<uint64_t>(++size_) * 2 > slots_.size()) rehash(slots_.size() * 2);
                return;
            }
            i = (i + 1) & mask_;
        }
    }

    int64_t size() const { return size_ + (has_zero_ ? 1 : 0); }

    // f(key) for every key held.
    template <class F>
    void for_each(F&& f) const {
        if (has_zero_) f(uint64_t{0});
        for (uint64_t key : slots_)
            if (key != 0) f(key);
    }

private:
    void resize(uint64_t capacity) {
        slots_.assign(capacity, 0);
        mask_ = capacity - 1;
    }

    void rehash(uint64_t capacity) {
        std::vector<uint64_t> old;
        old.swap(slots_);
        resize(capacity);
        for (uint64_t key : old) {
            if (key == 0) continue;
            uint64_t i = mix64(key) & mask_;
            while (slots_[i] != 0) i = (i + 1) & mask_;
            slots_[i] = key;
        }
    }

    std::vector<uint64_t> slots_;
    uint64_t mask_ = 0;
    int64_t size_ = 0;
    bool has_zero_ = false;
};

// The buffers of the partitioned counts, kept by each thread from one column
// to the next, so that a long column does not fault in fresh pages each time.
struct Workspace {
    std::vector<uint64_t> hashes, scratch_hashes, table, starts;
    std::vector<Entry> entries, scratch_entries, entry_table;
};

Workspace& workspace() {
    thread_local Workspace ws;
    return ws;
}

using detail::partition_bits;

// The number of distinct nonzero hashes (reorders them into `scratch`).
int64_t count_partitioned_hashes(std::vector<uint64_t>& hashes, std::vector<uint64_t>& scratch) {
    const uint64_t m = hashes.size();
    if (m == 0) return 0;
    const int bits = partition_bits(m);
    const uint64_t partitions = uint64_t{1} << bits;
    auto partition_of = [bits](uint64_t hash) -> uint64_t { return bits == 0 ? 0 : hash >> (64 - bits); };
    Workspace& ws = workspace();
    std::vector<uint64_t>& starts = ws.starts;
    starts.assign(partitions + 1, 0);
    for (uint64_t hash : hashes) ++starts[partition_of(hash) + 1];
    for (uint64_t p = 0; p < partitions; ++p) starts[p + 1] += starts[p];
    scratch.resize(m);
    {
        std::vector<uint64_t> fill(starts.begin(), starts.end() - 1);
        for (uint64_t hash : hashes) scratch[fill[partition_of(hash)]++] = hash;
    }
    int64_t distinct = 0;
    std::vector<uint64_t>& table = ws.table;
    for (uint64_t p = 0; p < partitions; ++p) {
        const uint64_t begin = starts[p], end = starts[p + 1];
        if (begin == end) continue;
        uint64_t capacity = 16;
        while (capacity < (end - begin) * 2) capacity <<= 1;
        table.assign(capacity, 0);
        const uint64_t mask = capacity - 1;
        for (uint64_t k = begin; k < end; ++k) {
            const uint64_t hash = scratch[k];
            uint64_t slot = hash & mask;
            for (;;) {
                const uint64_t t = table[slot];
                if (t == 0) {
                    table[slot] = hash;
                    ++distinct;
                    break;
                }
                if (t == hash) break;
                slot = (slot + 1) & mask;
            }
        }
    }
    return distinct;
}

// Rows are read in blocks of this many while a set of values may still
// outgrow kSmallSet, so that the switch to partitions comes soon after it does.
constexpr int64_t kBlockRows = 4096;

// The number of distinct keys of a column of n rows: keys(first, last, f)
// calls f(key) for the key of every present row among rows first .. last - 1.
// One pass into a hash set while the values are few, else by partitions.
template <class Keys>
int64_t count_keys(int64_t n, Keys&& keys, int threads) {
    const int parts = parts_for(n, threads);
    if (parts > 1) {
        // Each part keeps the keys of its rows in a set while they are few;
        // the sets are merged when every part stayed small.  Otherwise every
        // part hashes its rows and the hashes are counted by partitions.
        std::vector<KeySet> sets(parts);
        std::vector<uint8_t> many(parts, 0);
        run_parts(parts, [&](int p) {
            KeySet& set = sets[p];
            const int64_t first = n * p / parts, last = n * (p + 1) / parts;
            for (int64_t block = first; block < last; block += kBlockRows) {
                keys(block, std::min(last, block + kBlockRows), [&set](uint64_t key) { set.insert(key); });
                if (set.size() > kSmallSet) {
                    many[p] = 1;
                    return;
                }
            }
        });
        bool any_many = false;
        for (uint8_t m : many) any_many |= m != 0;
        if (!any_many) {
            KeySet all;
            for (KeySet& set : sets) set.for_each([&](uint64_t key) { all.insert(key); });
            return all.size();
        }
        sets.clear();
        std::vector<std::vector<uint64_t>> chunks(parts);
        std::vector<uint8_t> zero(parts, 0);
        run_parts(parts, [&](int p) {
            const int64_t first = n * p / parts, last = n * (p + 1) / parts;
            std::vector<uint64_t>& hashes = chunks[p];
            hashes.reserve(static_cast<size_t>(last - first));
            bool has_zero = false;
            keys(first, last, [&](uint64_t key) {
                const uint64_t hash = mix64(key);
                if (hash == 0) has_zero = true;
                else hashes.push_back(hash);
            });
            zero[p] = has_zero ? 1 : 0;
        });
        bool any_zero = false;
        for (uint8_t z : zero) any_zero |= z != 0;
        // mix64 is a bijection: equal hashes are equal keys.
        return count_partitioned_parts(
                   chunks, [](uint64_t hash) { return hash; },
                   [] { return [](uint64_t, uint64_t) { return true; }; }) +
               (any_zero ? 1 : 0);
    }
    {
        KeySet set;
        bool many = false;
        for (int64_t block = 0; block < n && !many; block += kBlockRows) {
            keys(block, std::min(n, block + kBlockRows), [&set](uint64_t key) { set.insert(key); });
            many = set.size() > kSmallSet;
        }
        if (!many) return set.size();
    }
    // Many distinct values: their hashes, counted by partitions.  mix64 is a
    // bijection, so distinct hashes are distinct keys; the hash 0 (an empty
    // slot below) is kept aside.
    Workspace& ws = workspace();
    ws.hashes.clear();
    ws.hashes.reserve(static_cast<size_t>(n));
    bool zero = false;
    keys(0, n, [&](uint64_t key) {
        const uint64_t hash = mix64(key);
        if (hash == 0) zero = true;
        else ws.hashes.push_back(hash);
    });
    return count_partitioned_hashes(ws.hashes, ws.scratch_hashes) + (zero ? 1 : 0);
}

// ------------------------------------------------------------------ the rows of a column of numbers

// A column of fixed-width values as its rows: scan(first, last, f) calls
// f(value, missing) for rows first .. last - 1, in order.  The value of a
// missing row is not to be used (Arrow leaves any bits under a null).  For
// floats a NaN is missing besides what the reader reports.

// Whether row i is masked (nullable types).
inline bool masked(const Numbers& c, int64_t i) { return c.mask && c.mask[i * c.mask_stride] != 0; }

// Whether a signed value stands for a missing one (NaT, the code of a missing category).
template <class T>
inline bool sentinel(T v, bool min_is_missing, bool minus_one_is_missing) {
    if constexpr (std::is_signed_v<T> && std::is_integral_v<T>) {
        return (min_is_missing & (v == std::numeric_limits<T>::min())) | (minus_one_is_missing & (v == T(-1)));
    } else {
        return false;
    }
}

// A numpy array (or the data and mask of a nullable one).  kPlain: contiguous,
// aligned values without a mask, read straight from the buffer (the loops
// then vectorise).
template <class T, bool kPlain>
struct StridedRows {
    const Numbers& c;

    int64_t size() const { return c.n; }

    template <class F>
    void scan(int64_t first, int64_t last, F&& f) const {
        const char* base = static_cast<const char*>(c.data);
        const T* values = static_cast<const T*>(c.data);
        const bool min_is_missing = c.min_is_missing, minus_one_is_missing = c.minus_one_is_missing;
        for (int64_t i = first; i < last; ++i) {
            T v;
            bool missing = false;
            if constexpr (kPlain) {
                v = values[i];
            } else {
                v = load<T>(base + i * c.stride);
                missing = masked(c, i);
            }
            missing |= sentinel(v, min_is_missing, minus_one_is_missing);
            f(v, missing);
        }
    }
};

using zdo::arrow::bit_set;

// Where each chunk of an Arrow column starts among the column's rows (one
// more entry: the column's length).
template <class Chunks>
std::vector<int64_t> chunk_starts(const Chunks& chunks) {
    std::vector<int64_t> starts{0};
    starts.reserve(chunks.size() + 1);
    for (const auto& chunk : chunks) starts.push_back(starts.back() + chunk.length);
    return starts;
}

// The chunks of an Arrow column, one column: row i is row i - start of the
// chunk that holds it, at the chunk's offset into its buffers.
template <class T>
struct ArrowRows {
    const std::vector<ArrowValues>& chunks;
    std::vector<int64_t> starts;
    bool min_is_missing;

    ArrowRows(const ArrowNumbers& column)
        : chunks(column.chunks), starts(chunk_starts(column.chunks)), min_is_missing(column.min_is_missing) {}

    int64_t size() const { return starts.back(); }

    template <class F>
    void scan(int64_t first, int64_t last, F&& f) const {
        if (first >= last) return;
        // The chunk that holds row `first` (past the empty chunks that start there too).
        size_t k = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), first) - starts.begin()) - 1;
        const bool min_missing = min_is_missing;
        for (; first < last; ++k) {
            const ArrowValues& chunk = chunks[k];
            const int64_t from = first - starts[k], to = std::min(last, starts[k + 1]) - starts[k];
            const char* values = static_cast<const char*>(chunk.values) + chunk.offset * int64_t{sizeof(T)};
            if (!chunk.validity) {
                for (int64_t j = from; j < to; ++j) {
                    const T v = load<T>(values + j * int64_t{sizeof(T)});
                    f(v, sentinel(v, min_missing, false));
                }
            } else {
                for (int64_t j = from; j < to; ++j) {
                    const T v = load<T>(values + j * int64_t{sizeof(T)});
                    f(v, !bit_set(chunk.validity, chunk.offset + j) | sentinel(v, min_missing, false));
                }
            }
            first = starts[k] + to;
        }
    }

    // The rows of a column of floats that are null or hold a NaN.  Past the
    // rows up to a byte of the bitmap, 64 rows at a time: their NaN counted in
    // a loop the compiler vectorises (as the numpy counterpart's), then each
    // null of the bitmap's 64 bits counted, less a NaN under it (Arrow leaves
    // any bits under a null).  A bit a row read one by one kept the loop
    // scalar: twice the counterpart's pass.
    int64_t missing_floats() const {
        int64_t missing = 0;
        for (const ArrowValues& chunk : chunks) {
            const char* values = static_cast<const char*>(chunk.values) + chunk.offset * int64_t{sizeof(T)};
            auto nan_at = [values](int64_t j) -> int64_t {
                return std::isnan(load<T>(values + j * int64_t{sizeof(T)})) ? 1 : 0;
            };
            const int64_t length = chunk.length;
            int64_t j = 0;
            if (!chunk.validity) {
                for (; j < length; ++j) missing += nan_at(j);
                continue;
            }
            auto one = [&](int64_t at) { return (bit_set(chunk.validity, chunk.offset + at) ? 0 : 1) | nan_at(at); };
            for (; j < length && ((chunk.offset + j) & 7) != 0; ++j) missing += one(j);
            for (; j + 64 <= length; j += 64) {
                int64_t found = 0;
                for (int k = 0; k < 64; ++k) found += nan_at(j + k);
                const uint8_t* bytes = chunk.validity + ((chunk.offset + j) >> 3);
                uint64_t nulls = 0;
                for (int b = 0; b < 8; ++b) nulls |= static_cast<uint64_t>(static_cast<uint8_t>(~bytes[b])) << (8 * b);
                for (; nulls != 0; nulls &= nulls - 1) found += 1 - nan_at(j + __builtin_ctzll(nulls));
                missing += found;
            }
            for (; j < length; ++j) missing += one(j);
        }
        return missing;
    }
};

// ------------------------------------------------------------------ counts of numbers

template <class T, class Rows>
Counts count_integers_in(const Rows& rows, int threads) {
    using U = std::make_unsigned_t<T>;
    const int64_t n = rows.size();
    Counts counts;
    T lo = std::numeric_limits<T>::max();
    T hi = std::numeric_limits<T>::lowest();
    int64_t missing = 0;
    rows.scan(0, n, [&](T v, bool m) {
        missing += m;
        lo = m ? lo : std::min(lo, v);
        hi = m ? hi : std::max(hi, v);
    });
    counts.missing = missing;
    counts.missing_kinds = missing > 0 ? 1 : 0;
    const int64_t present = n - missing;
    if (present == 0) return counts;

    // The range in unsigned arithmetic: exact even for the full int64 span.
    const uint64_t range = static_cast<uint64_t>(static_cast<U>(hi) - static_cast<U>(lo));
    auto offset_of = [lo](T v) { return static_cast<uint64_t>(static_cast<U>(v) - static_cast<U>(lo)); };
    if (range < std::max<uint64_t>(uint64_t{1} << 16, static_cast<uint64_t>(present))) {
        // One byte a value; missing rows mark the spare byte at the end.
        std::vector<uint8_t> seen(range + 2, 0);
        uint8_t* marks = seen.data();
        rows.scan(0, n, [&](T v, bool m) { marks[m ? range + 1 : offset_of(v)] = 1; });
        int64_t distinct = 0;
        for (uint64_t k = 0; k <= range; ++k) distinct += seen[k];
        counts.distinct = distinct;
        return counts;
    }
    if (range < static_cast<uint64_t>(present) * 8) {
        std::vector<uint64_t> bits((range >> 6) + 1, 0);
        uint64_t* words = bits.data();
        rows.scan(0, n, [&](T v, bool m) {
            if (m) return;
            const uint64_t at = offset_of(v);
            words[at >> 6] |= uint64_t{1} << (at & 63);
        });
        int64_t distinct = 0;
        for (uint64_t word : bits) distinct += __builtin_popcountll(word);
        counts.distinct = distinct;
        return counts;
    }
    counts.distinct = count_keys(
        n,
        [&rows](int64_t first, int64_t last, auto&& put) {
            rows.scan(first, last, [&](T v, bool m) {
                if (!m) put(static_cast<uint64_t>(static_cast<U>(v)));
            });
        },
        threads);
    return counts;
}

template <class T>
bool plain(const Numbers& c) {
    return !c.mask && c.stride == static_cast<int64_t>(sizeof(T)) &&
           reinterpret_cast<uintptr_t>(c.data) % alignof(T) == 0;
}

template <class T>
Counts count_integers(const Numbers& c, int threads) {
    return plain<T>(c) ? count_integers_in<T>(StridedRows<T, true>{c}, threads)
                       : count_integers_in<T>(StridedRows<T, false>{c}, threads);
}

template <class F, class Bits, class Rows>
Counts count_floats_in(const Rows& rows, int threads) {
    const int64_t n = rows.size();
    Counts counts;
    int64_t missing = 0;
    if constexpr (std::is_same_v<Rows, ArrowRows<F>>) {
        missing = rows.missing_floats();
    } else {
        rows.scan(0, n, [&](F v, bool m) { missing += m | std::isnan(v); });
    }
    counts.missing = missing;
    counts.missing_kinds = missing > 0 ? 1 : 0;
    counts.distinct = count_keys(
        n,
        [&rows](int64_t first, int64_t last, auto&& put) {
            rows.scan(first, last, [&](F v, bool m) {
                if (m || std::isnan(v)) return;
                // 0.0 and -0.0 are one value (key 0).
                Bits bits;
                std::memcpy(&bits, &v, sizeof(bits));
                put(v == F(0) ? uint64_t{0} : static_cast<uint64_t>(bits));
            });
        },
        threads);
    return counts;
}

template <class F, class Bits>
Counts count_floats(const Numbers& c, int threads) {
    if (c.mask) {
        // A NaN under no mask: pandas takes it for a value of a nullable
        // column (and for missing in a plain one).
        for (int64_t i = 0; i < c.n; ++i) {
            if (!masked(c, i) && std::isnan(load<F>(static_cast<const char*>(c.data) + i * c.stride))) {
                Counts unsupported;
                unsupported.supported = false;
                return unsupported;
            }
        }
    }
    return plain<F>(c) ? count_floats_in<F, Bits>(StridedRows<F, true>{c}, threads)
                       : count_floats_in<F, Bits>(StridedRows<F, false>{c}, threads);
}

Counts unsupported_counts() {
    Counts unsupported;
    unsupported.supported = false;
    return unsupported;
}

}  // namespace

namespace {

// f(T{}) for the C++ type T of values of `kind` that are `width` bytes wide;
// the counts of an unsupported column for a width the kernel does not read.
template <class F>
Counts by_type(NumberKind kind, int width, F&& f) {
    switch (kind) {
        case NumberKind::kSigned:
            switch (width) {
                case 1: return f(int8_t{});
                case 2: return f(int16_t{});
                case 4: return f(int32_t{});
                case 8: return f(int64_t{});
            }
            break;
        case NumberKind::kUnsigned:
            switch (width) {
                case 1: return f(uint8_t{});
                case 2: return f(uint16_t{});
                case 4: return f(uint32_t{});
                case 8: return f(uint64_t{});
            }
            break;
        case NumberKind::kFloat:
            switch (width) {
                case 4: return f(float{});
                case 8: return f(double{});
            }
            break;
    }
    return unsupported_counts();
}

// The unsigned integer of a float's bits.
template <class F>
using BitsOf = std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t>;

}  // namespace

Counts count_numbers(const Numbers& c, int threads) {
    return by_type(c.kind, c.width, [&](auto zero) {
        using T = decltype(zero);
        if constexpr (std::is_floating_point_v<T>) return count_floats<T, BitsOf<T>>(c, threads);
        else return count_integers<T>(c, threads);
    });
}

Counts count_arrow_numbers(const ArrowNumbers& c, int threads) {
    return by_type(c.kind, c.width, [&](auto zero) {
        using T = decltype(zero);
        if constexpr (std::is_floating_point_v<T>) return count_floats_in<T, BitsOf<T>>(ArrowRows<T>(c), threads);
        else return count_integers_in<T>(ArrowRows<T>(c), threads);
    });
}

// The booleans are read 64 rows a step, as one word of the values' bitmap and one of
// the validity bitmap loaded at the same byte: 8 rows a byte, 8 bytes a word.  The byte
// order of the machine does not matter: only the number of bits set in a word, and in
// the two words ANDed (bit k of byte b meets bit k of byte b in either order), is used,
// never the place of a bit in the word.
static_assert(CHAR_BIT == 8 && sizeof(uint64_t) * CHAR_BIT == 64,
              "the bitmaps are read as 8 rows a byte and 64 rows a word");

Counts count_arrow_booleans(const std::vector<ArrowValues>& chunks) {
    Counts counts;
    int64_t missing = 0, trues = 0, rows = 0;
    for (const ArrowValues& chunk : chunks) {
        const uint8_t* values = static_cast<const uint8_t*>(chunk.values);
        const uint8_t* validity = chunk.validity;
        auto one = [&](int64_t j) {
            const bool valid = !validity || bit_set(validity, j);
            missing += !valid;
            trues += valid & bit_set(values, j);
        };
        // Bit by bit up to a byte boundary, then 64 rows a step, then the rest.
        int64_t j = chunk.offset;
        const int64_t end = chunk.offset + chunk.length;
        for (; j < end && (j & 7) != 0; ++j) one(j);
        for (; j + 64 <= end; j += 64) {
            const uint64_t valid = validity ? load<uint64_t>(validity + (j >> 3)) : ~uint64_t{0};
            missing += 64 - __builtin_popcountll(valid);
            trues += __builtin_popcountll(load<uint64_t>(values + (j >> 3)) & valid);
        }
        for (; j < end; ++j) one(j);
        rows += chunk.length;
    }
    const int64_t falses = rows - missing - trues;
    counts.missing = missing;
    counts.missing_kinds = missing > 0 ? 1 : 0;
    counts.distinct = (trues > 0 ? 1 : 0) + (falses > 0 ? 1 : 0);
    return counts;
}

// ------------------------------------------------------------------ texts

TextSet::TextSet() {
    slots_.assign(1024, Slot{0, nullptr, 0, 0});
    mask_ = slots_.size() - 1;
}

void TextSet::insert(const Text& text, uint64_t hash) {
    uint64_t i = hash & mask_;
    for (;;) {
        Slot& slot = slots_[i];
        if (slot.hash == 0) {
            slot = Slot{hash, text.data, text.size, text.unit};
            if (static_cast<uint64_t>(++size_) * 2 > slots_.size()) grow();
            return;
        }
        if (slot.hash == hash && same_text(Text{slot.data, slot.size, slot.unit}, text)) return;
        i = (i + 1) & mask_;
    }
}

void TextSet::grow() { detail::double_slots(slots_, mask_, Slot{0, nullptr, 0, 0}); }

std::vector<Entry>& entry_buffer() { return workspace().entries; }

int64_t count_partitioned(const std::vector<Entry>& entries, const std::function<bool(uint64_t, uint64_t)>& same) {
    Workspace& ws = workspace();
    std::vector<Entry>& scratch = ws.scratch_entries;
    const uint64_t m = entries.size();
    if (m == 0) return 0;
    const int bits = partition_bits(m);
    const uint64_t partitions = uint64_t{1} << bits;
    auto partition_of = [bits](uint64_t hash) -> uint64_t { return bits == 0 ? 0 : hash >> (64 - bits); };

    std::vector<uint64_t>& starts = ws.starts;
    starts.assign(partitions + 1, 0);
    for (const Entry& e : entries) ++starts[partition_of(e.hash) + 1];
    for (uint64_t p = 0; p < partitions; ++p) starts[p + 1] += starts[p];
    scratch.resize(m);
    {
        std::vector<uint64_t> fill(starts.begin(), starts.end() - 1);
        for (const Entry& e : entries) scratch[fill[partition_of(e.hash)]++] = e;
    }

    int64_t distinct = 0;
    std::vector<Entry>& table = ws.entry_table;
    for (uint64_t p = 0; p < partitions; ++p) {
        const uint64_t begin = starts[p], end = starts[p + 1];
        if (begin == end) continue;
        uint64_t capacity = 16;
        while (capacity < (end - begin) * 2) capacity <<= 1;
        table.assign(capacity, Entry{0, 0});
        const uint64_t mask = capacity - 1;
        for (uint64_t k = begin; k < end; ++k) {
            const Entry& e = scratch[k];
            uint64_t slot = e.hash & mask;
            for (;;) {
                Entry& t = table[slot];
                if (t.hash == 0) {
                    t = e;
                    ++distinct;
                    break;
                }
                if (t.hash == e.hash && same(t.payload, e.payload)) break;
                slot = (slot + 1) & mask;
            }
        }
    }
    return distinct;
}

namespace {

// The rows of Arrow string chunks as one column: row i is row i - start of
// the chunk that holds it.  The chunk last read is each copy's own (a copy of
// the reader per thread).
struct ArrowTextCells {
    const std::vector<ArrowChunk>* chunks;
    std::shared_ptr<const std::vector<int64_t>> starts;
    size_t current = 0;

    explicit ArrowTextCells(const std::vector<ArrowChunk>& all)
        : chunks(&all), starts(std::make_shared<const std::vector<int64_t>>(chunk_starts(all))) {}

    Cell operator()(int64_t row, Text& text) {
        const std::vector<int64_t>& at = *starts;
        if (row < at[current] || row >= at[current + 1]) {
            current = static_cast<size_t>(std::upper_bound(at.begin(), at.end(), row) - at.begin()) - 1;
        }
        const ArrowChunk& chunk = (*chunks)[current];
        const int64_t j = chunk.offset + (row - at[current]);
        if (chunk.validity && ((chunk.validity[j >> 3] >> (j & 7)) & 1) == 0) return static_cast<Cell>(0);
        int64_t start, end;
        if (chunk.large_offsets) {
            const int64_t* offsets = static_cast<const int64_t*>(chunk.offsets);
            start = offsets[j];
            end = offsets[j + 1];
        } else {
            const int32_t* offsets = static_cast<const int32_t*>(chunk.offsets);
            start = offsets[j];
            end = offsets[j + 1];
        }
        text = Text{chunk.data ? chunk.data + start : nullptr, end - start, 1};
        return Cell::kText;
    }
};

}  // namespace

Counts count_arrow_texts(const std::vector<ArrowChunk>& chunks, int threads) {
    ArrowTextCells cells(chunks);
    return count_texts(cells.starts->back(), cells, threads);
}

bool tally_arrow_texts(const std::vector<ArrowChunk>& chunks, int threads, std::vector<ValueTally>& out) {
    ArrowTextCells cells(chunks);
    return tally_texts(cells.starts->back(), cells, threads, out);
}

// ------------------------------------------------------------------ work on several threads

OrderedRun::OrderedRun(int64_t n, int threads, std::function<void(int64_t)> task)
    : n_(n), task_(std::move(task)), done_(static_cast<size_t>(std::max<int64_t>(n, 0)), 0) {
    const int64_t count = std::max<int64_t>(0, std::min<int64_t>(threads, n));
    try {
        threads_.reserve(static_cast<size_t>(count));
    } catch (...) {
        return;  // no room to track threads: wait() runs the tasks itself
    }
    for (int64_t k = 0; k < count; ++k) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (...) {
            break;  // fewer threads then; with none, wait() runs the tasks itself
        }
    }
}

OrderedRun::~OrderedRun() {
    cancel();
    for (std::thread& thread : threads_) thread.join();
}

void OrderedRun::work() {
    for (;;) {
        int64_t i;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (cancelled_ || next_ >= n_) return;
            i = next_++;
        }
        try {
            task_(i);
        } catch (...) {
            // Kept for wait(), which raises it on the calling thread; the
            // tasks not yet started are skipped.
            failure_.keep();
            cancel();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_[static_cast<size_t>(i)] = 1;
        }
        finished_.notify_all();
    }
}

void OrderedRun::wait(int64_t i) {
    if (threads_.empty()) {
        for (;;) {
            int64_t k;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (done_[static_cast<size_t>(i)] || cancelled_ || next_ > i) return;
                k = next_++;
            }
            task_(k);
            std::lock_guard<std::mutex> lock(mutex_);
            done_[static_cast<size_t>(k)] = 1;
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return done_[static_cast<size_t>(i)] || (cancelled_ && i >= next_); });
    }
    failure_.rethrow();
}

void OrderedRun::cancel() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    finished_.notify_all();
}

int default_threads() {
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int>(hardware);
}

}  // namespace tally
