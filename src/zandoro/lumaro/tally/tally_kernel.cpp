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

#include "tally_kernel.hpp"

#include "zdo/workers.hpp"

#include <algorithm>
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

// The number of distinct keys of a column: key_of(i, key) is false for a
// missing row.  One pass into a hash set while the values are few, else by
// partitions.
template <class KeyOf>
int64_t count_keys(int64_t n, KeyOf&& key_of, int threads) {
    const int parts = parts_for(n, threads);
    if (parts > 1) {
        // Each part keeps the keys of its rows in a set while they are few;
        // the sets are merged when every part stayed small.  Otherwise every
        // part hashes its rows and the hashes are counted by partitions.
        std::vector<KeySet> sets(parts);
        std::vector<uint8_t> many(parts, 0);
        run_parts(parts, [&](int p) {
            uint64_t key;
            const int64_t first = n * p / parts, last = n * (p + 1) / parts;
            for (int64_t i = first; i < last; ++i) {
                if (!key_of(i, key)) continue;
                sets[p].insert(key);
                if (sets[p].size() > kSmallSet) {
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
            uint64_t key;
            const int64_t first = n * p / parts, last = n * (p + 1) / parts;
            chunks[p].reserve(static_cast<size_t>(last - first));
            for (int64_t i = first; i < last; ++i) {
                if (!key_of(i, key)) continue;
                const uint64_t hash = mix64(key);
                if (hash == 0) zero[p] = 1;
                else chunks[p].push_back(hash);
            }
        });
        bool any_zero = false;
        for (uint8_t z : zero) any_zero |= z != 0;
        // mix64 is a bijection: equal hashes are equal keys.
        return count_partitioned_parts(
                   chunks, [](uint64_t hash) { return hash; },
                   [] { return [](uint64_t, uint64_t) { return true; }; }) +
               (any_zero ? 1 : 0);
    }
    int64_t i = 0;
    {
        KeySet set;
        uint64_t key;
        for (; i < n; ++i) {
            if (!key_of(i, key)) continue;
            set.insert(key);
            if (set.size() > kSmallSet) break;
        }
        if (i >= n) return set.size();
    }
    // Many distinct values: their hashes, counted by partitions.  mix64 is a
    // bijection, so distinct hashes are distinct keys; the hash 0 (an empty
    // slot below) is kept aside.
    Workspace& ws = workspace();
    ws.hashes.clear();
    ws.hashes.reserve(static_cast<size_t>(n));
    bool zero = false;
    uint64_t key;
    for (int64_t j = 0; j < n; ++j) {
        if (!key_of(j, key)) continue;
        const uint64_t hash = mix64(key);
        if (hash == 0) zero = true;
        else ws.hashes.push_back(hash);
    }
    return count_partitioned_hashes(ws.hashes, ws.scratch_hashes) + (zero ? 1 : 0);
}

// Whether row i is masked (nullable types).
inline bool masked(const Numbers& c, int64_t i) { return c.mask && c.mask[i * c.mask_stride] != 0; }

// kPlain: contiguous, aligned values without a mask, read straight from the
// buffer (the loops then vectorise).
template <class T, bool kPlain>
Counts count_integers_as(const Numbers& c, int threads) {
    using U = std::make_unsigned_t<T>;
    const char* base = static_cast<const char*>(c.data);
    const T* values = static_cast<const T*>(c.data);
    const bool min_is_missing = c.min_is_missing, minus_one_is_missing = c.minus_one_is_missing;
    auto value = [&](int64_t i) -> T {
        if constexpr (kPlain) return values[i];
        else return load<T>(base + i * c.stride);
    };
    auto is_missing = [&](int64_t i, T v) -> bool {
        bool missing = false;
        if constexpr (!kPlain) missing = masked(c, i);
        if constexpr (std::is_signed_v<T>) {
            missing |= (min_is_missing & (v == std::numeric_limits<T>::min())) |
                       (minus_one_is_missing & (v == T(-1)));
        }
        return missing;
    };

    Counts counts;
    T lo = std::numeric_limits<T>::max();
    T hi = std::numeric_limits<T>::lowest();
    int64_t missing = 0;
    for (int64_t i = 0; i < c.n; ++i) {
        const T v = value(i);
        const bool m = is_missing(i, v);
        missing += m;
        lo = m ? lo : std::min(lo, v);
        hi = m ? hi : std::max(hi, v);
    }
    counts.missing = missing;
    counts.missing_kinds = missing > 0 ? 1 : 0;
    const int64_t present = c.n - missing;
    if (present == 0) return counts;

    // The range in unsigned arithmetic: exact even for the full int64 span.
    const uint64_t range = static_cast<uint64_t>(static_cast<U>(hi) - static_cast<U>(lo));
    auto offset_of = [lo](T v) { return static_cast<uint64_t>(static_cast<U>(v) - static_cast<U>(lo)); };
    if (range < std::max<uint64_t>(uint64_t{1} << 16, static_cast<uint64_t>(present))) {
        // One byte a value; missing rows mark the spare byte at the end.
        std::vector<uint8_t> seen(range + 2, 0);
        for (int64_t i = 0; i < c.n; ++i) {
            const T v = value(i);
            seen[is_missing(i, v) ? range + 1 : offset_of(v)] = 1;
        }
        int64_t distinct = 0;
        for (uint64_t k = 0; k <= range; ++k) distinct += seen[k];
        counts.distinct = distinct;
        return counts;
    }
    if (range < static_cast<uint64_t>(present) * 8) {
        std::vector<uint64_t> bits((range >> 6) + 1, 0);
        for (int64_t i = 0; i < c.n; ++i) {
            const T v = value(i);
            if (is_missing(i, v)) continue;
            const uint64_t at = offset_of(v);
            bits[at >> 6] |= uint64_t{1} << (at & 63);
        }
        int64_t distinct = 0;
        for (uint64_t word : bits) distinct += __builtin_popcountll(word);
        counts.distinct = distinct;
        return counts;
    }
    counts.distinct = count_keys(
        c.n,
        [&](int64_t i, uint64_t& key) {
            const T v = value(i);
            if (is_missing(i, v)) return false;
            key = static_cast<uint64_t>(static_cast<U>(v));
            return true;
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
    return plain<T>(c) ? count_integers_as<T, true>(c, threads) : count_integers_as<T, false>(c, threads);
}

template <class F, class Bits, bool kPlain>
Counts count_floats_as(const Numbers& c, int threads) {
    const char* base = static_cast<const char*>(c.data);
    const F* values = static_cast<const F*>(c.data);
    auto value = [&](int64_t i) -> F {
        if constexpr (kPlain) return values[i];
        else return load<F>(base + i * c.stride);
    };
    Counts counts;
    int64_t missing = 0;
    if constexpr (kPlain) {
        for (int64_t i = 0; i < c.n; ++i) missing += std::isnan(value(i));
    } else {
        for (int64_t i = 0; i < c.n; ++i) {
            if (masked(c, i)) {
                ++missing;
            } else if (std::isnan(value(i))) {
                // A NaN under no mask: pandas takes it for a value of a
                // nullable column, and for missing in a plain one.
                if (c.mask) {
                    counts.supported = false;
                    return counts;
                }
                ++missing;
            }
        }
    }
    counts.missing = missing;
    counts.missing_kinds = missing > 0 ? 1 : 0;
    counts.distinct = count_keys(
        c.n,
        [&](int64_t i, uint64_t& key) {
            if constexpr (!kPlain) {
                if (masked(c, i)) return false;
            }
            const F v = value(i);
            if (std::isnan(v)) return false;
            // 0.0 and -0.0 are one value (key 0).
            Bits bits;
            std::memcpy(&bits, &v, sizeof(bits));
            key = v == F(0) ? 0 : static_cast<uint64_t>(bits);
            return true;
        },
        threads);
    return counts;
}

template <class F, class Bits>
Counts count_floats(const Numbers& c, int threads) {
    return plain<F>(c) ? count_floats_as<F, Bits, true>(c, threads) : count_floats_as<F, Bits, false>(c, threads);
}

}  // namespace

Counts count_numbers(const Numbers& c, int threads) {
    switch (c.kind) {
        case NumberKind::kSigned:
            switch (c.width) {
                case 1: return count_integers<int8_t>(c, threads);
                case 2: return count_integers<int16_t>(c, threads);
                case 4: return count_integers<int32_t>(c, threads);
                case 8: return count_integers<int64_t>(c, threads);
            }
            break;
        case NumberKind::kUnsigned:
            switch (c.width) {
                case 1: return count_integers<uint8_t>(c, threads);
                case 2: return count_integers<uint16_t>(c, threads);
                case 4: return count_integers<uint32_t>(c, threads);
                case 8: return count_integers<uint64_t>(c, threads);
            }
            break;
        case NumberKind::kFloat:
            switch (c.width) {
                case 4: return count_floats<float, uint32_t>(c, threads);
                case 8: return count_floats<double, uint64_t>(c, threads);
            }
            break;
    }
    Counts unsupported;
    unsupported.supported = false;
    return unsupported;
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

void TextSet::grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, Slot{0, nullptr, 0, 0});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.hash == 0) continue;
        uint64_t i = slot.hash & mask_;
        while (slots_[i].hash != 0) i = (i + 1) & mask_;
        slots_[i] = slot;
    }
}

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

Counts count_arrow_texts(const std::vector<ArrowChunk>& chunks, int threads) {
    // Row i of the column is row i - start of the chunk that holds it.
    std::vector<int64_t> starts{0};
    for (const ArrowChunk& chunk : chunks) starts.push_back(starts.back() + chunk.length);
    // The chunk last read is each reader's own (a copy of the reader per thread).
    auto read = [&starts, &chunks, current = size_t{0}](int64_t row, Text& text) mutable -> Cell {
        if (row < starts[current] || row >= starts[current + 1]) {
            current = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), row) - starts.begin()) - 1;
        }
        const ArrowChunk& chunk = chunks[current];
        const int64_t j = chunk.offset + (row - starts[current]);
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
    };
    return count_texts(starts.back(), read, threads);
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
