// Distinct and missing counts of one column, read straight from its buffers.
// Pure C++ (no interpreter), so the extension module and the GoogleTest suite
// share it.
//
// The counts are those of pandas:
//   missing   what isna() marks: NaN of floats, NaT of datetimes (the smallest
//             int64), code -1 of categoricals, a set mask byte of the nullable
//             types, a null of arrow arrays (and a NaN of an arrow float
//             array, as in its numpy counterpart), a missing marker of text
//             objects;
//   distinct  the number of different values among the others, as nunique()
//             counts them: 0.0 and -0.0 are one value, texts are equal when
//             their code units are.
// nunique(dropna=False) also counts the missing markers, one per kind of
// marker seen (NaN, NaT, a null): `missing_kinds`.
//
// A column holding a value the kernel does not read (an unmasked NaN in a
// nullable float column, an object that is neither text nor a missing marker)
// comes back as not supported; the caller then asks pandas.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zdo/arrow.hpp"
#include "zdo/kernel.hpp"
#include "zdo/workers.hpp"

namespace tally {

using zdo::kernel::load;
using zdo::kernel::mul_fold;

struct Counts {
    int64_t distinct = 0;    // distinct values among the non-missing ones
    int64_t missing = 0;     // missing values
    int missing_kinds = 0;   // kinds of missing marker seen
    bool supported = true;   // false: the column holds a value the kernel does not read
};

// ------------------------------------------------------------------ fixed-width values

enum class NumberKind : uint8_t { kSigned, kUnsigned, kFloat };

// n values of `width` bytes (1, 2, 4 or 8; floats 4 or 8), `stride` bytes apart.
struct Numbers {
    const void* data = nullptr;
    int64_t n = 0;
    int64_t stride = 0;
    int width = 8;
    NumberKind kind = NumberKind::kSigned;
    // Signed values that stand for a missing value: the smallest value of the
    // width (NaT of datetimes), or -1 (the code of a missing category).
    bool min_is_missing = false;
    bool minus_one_is_missing = false;
    // Nullable types: one byte per value, nonzero where the value is missing;
    // the value under a set mask byte is not read.  Null: no mask.
    const uint8_t* mask = nullptr;
    int64_t mask_stride = 1;
};

// `threads`: the most threads one column may use; a long column with many
// distinct values is split across them (below).
Counts count_numbers(const Numbers& column, int threads = 1);

// ------------------------------------------------------------------ Arrow arrays of fixed-width values

// One chunk of an Arrow array of fixed-width values or booleans.
using ArrowValues = zdo::arrow::Chunk;

// The chunks of an Arrow column of numbers, in order, counted as one column.
// Missing, as in the column's numpy counterpart: a null, a NaN of a float
// column (Arrow keeps it apart from null, pandas does not), and with
// `min_is_missing` the smallest value of the width (a timestamp or duration
// there is NaT once it is a numpy datetime or timedelta).  A value under a
// null is never read as a value.
struct ArrowNumbers {
    std::vector<ArrowValues> chunks;
    int width = 8;  // 1, 2, 4 or 8; floats 4 or 8
    NumberKind kind = NumberKind::kSigned;
    bool min_is_missing = false;
};

Counts count_arrow_numbers(const ArrowNumbers& column, int threads = 1);

// The chunks of an Arrow column of booleans (their values one bit each).
Counts count_arrow_booleans(const std::vector<ArrowValues>& chunks);

// ------------------------------------------------------------------ texts

// One text: its code units (`size` bytes), and the width of a code unit, so
// that texts stored in different widths are never taken for equal.
struct Text {
    const char* data = nullptr;
    int64_t size = 0;
    uint32_t unit = 1;
};

// A distinct text of a column: the row it first occurs in, how often it
// occurs, and its code units there.
struct ValueTally {
    int64_t first_row = 0;
    int64_t count = 0;
    Text text;
};

// What one row of a text column holds.
enum class Cell : int8_t {
    kText = -1,         // a text, written into the Text argument
    kUnsupported = -2,  // a value the kernel does not read
    // 0 .. 7: a missing value of that kind (each kind counts once for dropna=False)
};

// An arrow array of utf8 (32-bit offsets) or large_utf8 (64-bit offsets).
struct ArrowChunk {
    const uint8_t* validity = nullptr;  // bitmap, bit set = valid; null: no nulls
    const void* offsets = nullptr;
    bool large_offsets = false;
    const char* data = nullptr;
    int64_t offset = 0;  // the array's offset into its buffers
    int64_t length = 0;
};

Counts count_arrow_texts(const std::vector<ArrowChunk>& chunks, int threads = 1);

// The distinct texts of those chunks with their first rows and counts (tally_texts below).
bool tally_arrow_texts(const std::vector<ArrowChunk>& chunks, int threads, std::vector<ValueTally>& out);

// A bijection of 64-bit words that spreads every input bit over the output.
inline uint64_t mix64(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// The bytes of a text of 1 to 16 bytes as two words (overlapping loads, so
// no byte-by-byte copy); with the size, they fix the text.
inline void short_words(const char* p, int64_t size, uint64_t& a, uint64_t& b) {
    if (size >= 8) {
        a = load<uint64_t>(p);
        b = load<uint64_t>(p + size - 8);
    } else if (size >= 4) {
        a = load<uint32_t>(p);
        b = load<uint32_t>(p + size - 4);
    } else {
        a = (static_cast<uint64_t>(static_cast<uint8_t>(p[0])) << 16) |
            (static_cast<uint64_t>(static_cast<uint8_t>(p[size >> 1])) << 8) |
            static_cast<uint64_t>(static_cast<uint8_t>(p[size - 1]));
        b = 0;
    }
}

// 64-bit hash of a byte string (seeded; the same bytes give the same hash).
inline uint64_t hash_bytes(const char* data, int64_t size, uint64_t seed) {
    constexpr uint64_t k0 = 0xa0761d6478bd642fULL;
    constexpr uint64_t k1 = 0xe7037ed1a0b428dbULL;
    constexpr uint64_t k2 = 0x8ebc6af09c88c6e3ULL;
    uint64_t h = seed ^ (static_cast<uint64_t>(size) * k2);
    uint64_t a = 0, b = 0;
    if (size <= 16) {
        if (size > 0) short_words(data, size, a, b);
    } else {
        int64_t i = 0;
        for (; i + 16 < size; i += 16)
            h = mul_fold(load<uint64_t>(data + i) ^ k0, load<uint64_t>(data + i + 8) ^ h ^ k1);
        // the last 16 bytes, overlapping the blocks before
        a = load<uint64_t>(data + size - 16);
        b = load<uint64_t>(data + size - 8);
    }
    return mix64(mul_fold(a ^ k0 ^ h, b ^ k1));
}

inline bool equal_bytes(const char* x, const char* y, int64_t size) {
    if (size <= 16) {
        if (size == 0) return true;
        uint64_t xa, xb, ya, yb;
        short_words(x, size, xa, xb);
        short_words(y, size, ya, yb);
        return xa == ya && xb == yb;
    }
    return std::memcmp(x, y, static_cast<size_t>(size)) == 0;
}

// The distinct texts seen so far (open addressing, linear probing), for
// columns with few distinct texts.  It keeps pointers into the column, which
// must outlive it.
class TextSet {
public:
    TextSet();
    void insert(const Text& text, uint64_t hash);
    int64_t size() const { return size_; }
    // f(text, hash) for every text held.
    template <class F>
    void for_each(F&& f) const {
        for (const Slot& slot : slots_)
            if (slot.hash != 0) f(Text{slot.data, slot.size, slot.unit}, slot.hash);
    }

private:
    struct Slot {
        uint64_t hash;  // 0: empty
        const char* data;
        int64_t size;
        uint32_t unit;
    };
    void grow();
    std::vector<Slot> slots_;
    uint64_t mask_ = 0;
    int64_t size_ = 0;
};

inline uint64_t text_hash(const Text& text) {
    const uint64_t hash = hash_bytes(text.data, text.size, text.unit);
    return hash == 0 ? 1 : hash;
}

inline bool same_text(const Text& a, const Text& b) {
    return a.size == b.size && a.unit == b.unit && equal_bytes(a.data, b.data, a.size);
}

// Past this many distinct values a column is counted by partitions (below).
constexpr int64_t kSmallSet = 1 << 15;

// A value of a column with many distinct values: its hash (never 0) and what
// tells it apart from another value with the same hash (the value itself, or
// its row).
struct Entry {
    uint64_t hash;
    uint64_t payload;
};

// The number of distinct values among `entries`: the entries are split by the
// top bits of their hash into partitions small enough for the processor's
// cache, and each partition is counted in a small hash table; entries with
// equal hashes are the same value when same(payload_a, payload_b).
int64_t count_partitioned(const std::vector<Entry>& entries, const std::function<bool(uint64_t, uint64_t)>& same);

// A buffer for entries that the calling thread keeps from one column to the
// next (so that a long column does not fault in fresh pages each time).
std::vector<Entry>& entry_buffer();

// ------------------------------------------------------------------ one column on several threads

// A long column is split into parts of contiguous rows, one a thread, when it
// has at least this many rows (and each part at least kRowsPerPart).
constexpr int64_t kSplitRows = int64_t{1} << 16;
constexpr int64_t kRowsPerPart = int64_t{1} << 14;

// How many parts a column of n rows is split into with `threads` threads.
inline int parts_for(int64_t n, int threads) {
    if (threads <= 1 || n < kSplitRows) return 1;
    const int64_t parts = n / kRowsPerPart;
    return static_cast<int>(parts < threads ? parts : threads);
}

// Runs body(0) .. body(parts - 1), each on a thread of its own (the last on
// the calling thread; where a thread cannot be started, the calling thread
// runs that part too).  What a part throws (std::bad_alloc) is raised here
// once every thread is joined (zdo::run_parts).
void run_parts(int parts, const std::function<void(int)>& body);

// The number of distinct values among the values of `chunks` (one vector a
// part), on `chunks.size()` threads: every part sorts its values into
// partitions by the top bits of their hash, then each thread counts a range
// of partitions in a small hash table.  hash_of(value) is never 0; equal
// hashes are one value when same(a, b), where make_same() gives each thread
// a comparison of its own.
template <class T, class HashOf, class MakeSame>
int64_t count_partitioned_parts(std::vector<std::vector<T>>& chunks, HashOf hash_of, MakeSame make_same);

// A text column read row by row: `get(i, text)` returns kText (and fills
// `text`), a missing kind 0..7, or kUnsupported.  The first unsupported row
// ends the count.  Columns with few distinct texts are counted in one pass;
// past kSmallSet distinct texts the column is read again and counted by
// partitions.  With several threads a long column is read in parts, each on
// a thread with its own copy of `get`.
template <class Get>
Counts count_texts(int64_t n, Get&& get, int threads = 1);

// The distinct texts of a text column read as count_texts reads it, each
// with its first row, count and code units, in the order of their first rows: what
// pandas' value_counts() counts before it sorts them by count.  Missing rows
// are left out.  False (`out` empty) when a row holds a value the kernel does
// not read, or a part of the column holds more than kSmallSet distinct texts
// (the caller then counts the column otherwise).
template <class Get>
bool tally_texts(int64_t n, Get&& get, int threads, std::vector<ValueTally>& out);

namespace detail {

// The partition of a hash: its top `bits` bits.
inline uint64_t partition_of(uint64_t hash, int bits) { return bits == 0 ? 0 : hash >> (64 - bits); }

int partition_bits(uint64_t m);

// Doubles an open-addressing table (linear probing by the low bits of each
// slot's `hash`, 0 for an empty slot) and places its slots again.
template <class Slot>
void double_slots(std::vector<Slot>& slots, uint64_t& mask, const Slot& empty) {
    std::vector<Slot> old(slots.size() * 2, empty);
    old.swap(slots);
    mask = slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.hash == 0) continue;
        uint64_t i = slot.hash & mask;
        while (slots[i].hash != 0) i = (i + 1) & mask;
        slots[i] = slot;
    }
}

}  // namespace detail

template <class T, class HashOf, class MakeSame>
int64_t count_partitioned_parts(std::vector<std::vector<T>>& chunks, HashOf hash_of, MakeSame make_same) {
    const int parts = static_cast<int>(chunks.size());
    uint64_t m = 0;
    for (const auto& chunk : chunks) m += chunk.size();
    if (m == 0) return 0;
    const int bits = detail::partition_bits(m);
    const uint64_t partitions = uint64_t{1} << bits;
    // Each part's share of every partition, then where it writes them.
    std::vector<std::vector<uint64_t>> fill(parts, std::vector<uint64_t>(partitions, 0));
    run_parts(parts, [&](int c) {
        for (const T& value : chunks[c]) ++fill[c][detail::partition_of(hash_of(value), bits)];
    });
    std::vector<uint64_t> starts(partitions + 1, 0);
    uint64_t at = 0;
    for (uint64_t p = 0; p < partitions; ++p) {
        starts[p] = at;
        for (int c = 0; c < parts; ++c) {
            const uint64_t share = fill[c][p];
            fill[c][p] = at;
            at += share;
        }
    }
    starts[partitions] = at;
    // Not zeroed first: every slot is written once, by the part that owns it.
    std::unique_ptr<T[]> scratch(new T[m]);
    run_parts(parts, [&](int c) {
        std::vector<uint64_t>& next = fill[c];
        for (const T& value : chunks[c]) scratch[next[detail::partition_of(hash_of(value), bits)]++] = value;
        std::vector<T>().swap(chunks[c]);
    });
    std::vector<int64_t> distinct(parts, 0);
    run_parts(parts, [&](int w) {
        auto same = make_same();
        std::vector<T> table;
        const uint64_t first = partitions * w / parts, last = partitions * (w + 1) / parts;
        int64_t found = 0;
        for (uint64_t p = first; p < last; ++p) {
            const uint64_t begin = starts[p], end = starts[p + 1];
            if (begin == end) continue;
            uint64_t capacity = 16;
            while (capacity < (end - begin) * 2) capacity <<= 1;
            table.assign(capacity, T{});
            const uint64_t mask = capacity - 1;
            for (uint64_t k = begin; k < end; ++k) {
                const T& value = scratch[k];
                const uint64_t hash = hash_of(value);
                uint64_t slot = hash & mask;
                for (;;) {
                    T& held = table[slot];
                    const uint64_t held_hash = hash_of(held);
                    if (held_hash == 0) {
                        held = value;
                        ++found;
                        break;
                    }
                    if (held_hash == hash && same(held, value)) break;
                    slot = (slot + 1) & mask;
                }
            }
        }
        distinct[w] = found;
    });
    int64_t total = 0;
    for (int64_t d : distinct) total += d;
    return total;
}

template <class Get>
Counts count_texts(int64_t n, Get&& get, int threads) {
    Counts counts;
    const int parts = parts_for(n, threads);
    if (parts > 1) {
        // Each part counts its rows in a set of its own while its texts are
        // few; the sets are merged when every part stayed small.
        struct Part {
            int64_t missing = 0;
            unsigned kinds = 0;
            bool unsupported = false, many = false;
            std::vector<Entry> entries;
        };
        std::vector<Part> results(parts);
        std::vector<TextSet> sets(parts);
        run_parts(parts, [&](int p) {
            auto local = get;
            Part& part = results[p];
            TextSet& set = sets[p];
            Text text;
            const int64_t first = n * p / parts, last = n * (p + 1) / parts;
            for (int64_t i = first; i < last; ++i) {
                const int cell = static_cast<int>(local(i, text));
                if (cell == static_cast<int>(Cell::kText)) {
                    if (!part.many) {
                        set.insert(text, text_hash(text));
                        if (set.size() > kSmallSet) {
                            part.many = true;
                            // From here on this part keeps (hash, row) entries of every text row.
                            part.entries.reserve(static_cast<size_t>(last - first));
                            for (int64_t j = first; j <= i; ++j) {
                                Text earlier;
                                if (static_cast<int>(local(j, earlier)) == static_cast<int>(Cell::kText))
                                    part.entries.push_back(Entry{text_hash(earlier), static_cast<uint64_t>(j)});
                            }
                            set = TextSet();
                        }
                    } else {
                        part.entries.push_back(Entry{text_hash(text), static_cast<uint64_t>(i)});
                    }
                } else if (cell >= 0) {
                    ++part.missing;
                    part.kinds |= 1u << (cell & 7);
                } else {
                    part.unsupported = true;
                    return;
                }
            }
        });
        unsigned kinds = 0;
        bool many = false;
        for (const Part& part : results) {
            if (part.unsupported) {
                counts.supported = false;
                return counts;
            }
            counts.missing += part.missing;
            kinds |= part.kinds;
            many |= part.many;
        }
        counts.missing_kinds = __builtin_popcount(kinds);
        if (!many) {
            TextSet all;
            for (const TextSet& set : sets) set.for_each([&](const Text& text, uint64_t hash) { all.insert(text, hash); });
            counts.distinct = all.size();
            return counts;
        }
        // Many texts: every part's text rows as (hash, row) entries, counted by partitions.
        std::vector<std::vector<Entry>> chunks(parts);
        run_parts(parts, [&](int p) {
            Part& part = results[p];
            if (part.many) {
                chunks[p].swap(part.entries);
                return;
            }
            auto local = get;
            Text text;
            const int64_t first = n * p / parts, last = n * (p + 1) / parts;
            chunks[p].reserve(static_cast<size_t>(last - first));
            for (int64_t i = first; i < last; ++i) {
                if (static_cast<int>(local(i, text)) == static_cast<int>(Cell::kText))
                    chunks[p].push_back(Entry{text_hash(text), static_cast<uint64_t>(i)});
            }
        });
        sets.clear();
        counts.distinct = count_partitioned_parts(
            chunks, [](const Entry& e) { return e.hash; },
            [&] {
                return [local = get](const Entry& a, const Entry& b) mutable {
                    Text x, y;
                    local(static_cast<int64_t>(a.payload), x);
                    local(static_cast<int64_t>(b.payload), y);
                    return same_text(x, y);
                };
            });
        return counts;
    }

    unsigned kinds = 0;
    Text text;
    int64_t i = 0;
    {
        TextSet set;
        for (; i < n; ++i) {
            const int cell = static_cast<int>(get(i, text));
            if (cell == static_cast<int>(Cell::kText)) {
                set.insert(text, text_hash(text));
                if (set.size() > kSmallSet) break;
            } else if (cell >= 0) {
                ++counts.missing;
                kinds |= 1u << (cell & 7);
            } else {
                counts.supported = false;
                return counts;
            }
        }
        if (i >= n) {
            counts.distinct = set.size();
            counts.missing_kinds = __builtin_popcount(kinds);
            return counts;
        }
    }
    // Many distinct texts: the rest of the column into entries (hash, row).
    std::vector<Entry>& entries = entry_buffer();
    entries.clear();
    entries.reserve(static_cast<size_t>(n));
    for (int64_t j = 0; j < n; ++j) {
        const int cell = static_cast<int>(get(j, text));
        if (cell == static_cast<int>(Cell::kText)) {
            entries.push_back(Entry{text_hash(text), static_cast<uint64_t>(j)});
        } else if (j > i && cell >= 0) {
            ++counts.missing;
            kinds |= 1u << (cell & 7);
        } else if (cell < 0) {
            counts.supported = false;
            return counts;
        }
    }
    Text a, b;
    counts.distinct = count_partitioned(entries, [&](uint64_t row_a, uint64_t row_b) {
        get(static_cast<int64_t>(row_a), a);
        get(static_cast<int64_t>(row_b), b);
        return same_text(a, b);
    });
    counts.missing_kinds = __builtin_popcount(kinds);
    return counts;
}

// The distinct texts of rows seen so far with their first rows and counts
// (open addressing, linear probing).  It keeps pointers into the column,
// which must outlive it.
class TextTallies {
public:
    TextTallies() : slots_(1024), mask_(1023) {}

    // Adds `count` rows of `text`, the first at `row` (the text kept is the first row's).
    void add(const Text& text, uint64_t hash, int64_t row, int64_t count) {
        uint64_t i = hash & mask_;
        for (;;) {
            Slot& slot = slots_[i];
            if (slot.hash == 0) {
                slot = Slot{hash, ValueTally{row, count, text}};
                if (static_cast<uint64_t>(++size_) * 2 > slots_.size()) grow();
                return;
            }
            if (slot.hash == hash && same_text(slot.tally.text, text)) {
                slot.tally.count += count;
                if (row < slot.tally.first_row) {
                    slot.tally.first_row = row;
                    slot.tally.text = text;
                }
                return;
            }
            i = (i + 1) & mask_;
        }
    }

    int64_t size() const { return size_; }

    // f(text, hash, tally) for every text held.
    template <class F>
    void for_each(F&& f) const {
        for (const Slot& slot : slots_)
            if (slot.hash != 0) f(slot.hash, slot.tally);
    }

private:
    struct Slot {
        uint64_t hash = 0;  // 0: empty
        ValueTally tally;
    };

    void grow() { detail::double_slots(slots_, mask_, Slot{}); }

    std::vector<Slot> slots_;
    uint64_t mask_;
    int64_t size_ = 0;
};

template <class Get>
bool tally_texts(int64_t n, Get&& get, int threads, std::vector<ValueTally>& out) {
    out.clear();
    const int parts = parts_for(n, threads);
    std::vector<TextTallies> tallies(parts);
    std::vector<uint8_t> failed(parts, 0);
    run_parts(parts, [&](int p) {
        auto local = get;
        TextTallies& part = tallies[p];
        Text text;
        const int64_t first = n * p / parts, last = n * (p + 1) / parts;
        for (int64_t i = first; i < last; ++i) {
            const int cell = static_cast<int>(local(i, text));
            if (cell == static_cast<int>(Cell::kText)) {
                part.add(text, text_hash(text), i, 1);
                if (part.size() > kSmallSet) {
                    failed[p] = 1;
                    return;
                }
            } else if (cell < 0) {
                failed[p] = 1;
                return;
            }
        }
    });
    for (uint8_t f : failed)
        if (f) return false;
    TextTallies all;
    for (const TextTallies& part : tallies)
        part.for_each([&](uint64_t hash, const ValueTally& tally) {
            all.add(tally.text, hash, tally.first_row, tally.count);
        });
    out.reserve(static_cast<size_t>(all.size()));
    all.for_each([&](uint64_t, const ValueTally& tally) { out.push_back(tally); });
    std::sort(out.begin(), out.end(),
              [](const ValueTally& a, const ValueTally& b) { return a.first_row < b.first_row; });
    return true;
}

// ------------------------------------------------------------------ work on several threads

// Runs task(0) .. task(n-1) on up to `threads` threads, taken in ascending
// order, so that the caller can consume the results in that order with
// wait(i) while later tasks are still running.  When a task throws on a
// thread, the tasks not yet started are skipped and wait() raises the first
// such exception on the calling thread (a task run by wait() itself throws
// straight through).  The destructor stops handing out tasks and joins the
// threads.
class OrderedRun {
public:
    OrderedRun(int64_t n, int threads, std::function<void(int64_t)> task);
    ~OrderedRun();
    OrderedRun(const OrderedRun&) = delete;
    OrderedRun& operator=(const OrderedRun&) = delete;

    // Blocks until task i has finished.
    void wait(int64_t i);
    // Tasks not yet started are skipped (wait() returns for them at once).
    void cancel();

private:
    void work();

    int64_t n_;
    std::function<void(int64_t)> task_;
    std::mutex mutex_;
    std::condition_variable finished_;
    int64_t next_ = 0;
    bool cancelled_ = false;
    std::vector<uint8_t> done_;
    zdo::FirstFailure failure_;
    std::vector<std::thread> threads_;
};

// The threads to use by default: the hardware's, at least one.
int default_threads();

}  // namespace tally
