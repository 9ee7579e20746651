// Distinct and missing counts of one column, read straight from its buffers.
// Pure C++ (no interpreter), so the extension module and the GoogleTest suite
// share it.
//
// The counts are those of pandas:
//   missing   what isna() marks: NaN of floats, NaT of datetimes (the smallest
//             int64), code -1 of categoricals, a set mask byte of the nullable
//             types, a null of arrow arrays, a missing marker of text objects;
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

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tally {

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

Counts count_numbers(const Numbers& column);

// ------------------------------------------------------------------ texts

// One text: its code units (`size` bytes), and the width of a code unit, so
// that texts stored in different widths are never taken for equal.
struct Text {
    const char* data = nullptr;
    int64_t size = 0;
    uint32_t unit = 1;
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

Counts count_arrow_texts(const std::vector<ArrowChunk>& chunks);

// A bijection of 64-bit words that spreads every input bit over the output.
inline uint64_t mix64(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

inline uint64_t mul_fold(uint64_t a, uint64_t b) {
    __uint128_t product = static_cast<__uint128_t>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

inline uint64_t load64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint64_t load32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The bytes of a text of 1 to 16 bytes as two words (overlapping loads, so
// no byte-by-byte copy); with the size, they fix the text.
inline void short_words(const char* p, int64_t size, uint64_t& a, uint64_t& b) {
    if (size >= 8) {
        a = load64(p);
        b = load64(p + size - 8);
    } else if (size >= 4) {
        a = load32(p);
        b = load32(p + size - 4);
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
        for (; i + 16 < size; i += 16) h = mul_fold(load64(data + i) ^ k0, load64(data + i + 8) ^ h ^ k1);
        // the last 16 bytes, overlapping the blocks before
        a = load64(data + size - 16);
        b = load64(data + size - 8);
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

// A text column read row by row: `get(i, text)` returns kText (and fills
// `text`), a missing kind 0..7, or kUnsupported.  The first unsupported row
// ends the count.  Columns with few distinct texts are counted in one pass;
// past kSmallSet distinct texts the column is read again and counted by
// partitions.
template <class Get>
Counts count_texts(int64_t n, Get&& get) {
    Counts counts;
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

// ------------------------------------------------------------------ work on several threads

// Runs task(0) .. task(n-1) on up to `threads` threads, taken in ascending
// order, so that the caller can consume the results in that order with
// wait(i) while later tasks are still running.  Tasks must not throw.
// The destructor stops handing out tasks and joins the threads.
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
    std::vector<std::thread> threads_;
};

// The threads to use by default: the hardware's, at least one.
int default_threads();

}  // namespace tally
