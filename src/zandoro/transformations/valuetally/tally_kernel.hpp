// Counting distinct values of a column, stopping at a limit.
//
// Pure C++: no interpreter.  The counter sees every value as a run of bytes
// and a tag that says how the bytes are to be read (the width of a character,
// say); two values are equal when their tags and bytes are.  It keeps pointers
// to the bytes, not copies, so the memory they point into must outlive it.
//
// Counting stops once `limit` distinct values are counted: a column of ten
// million distinct ids costs no more than its first `limit` distinct values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zdo::tally {

// A 64-bit hash of `size` bytes, mixed with `tag`.
std::uint64_t hash_bytes(const unsigned char* data, std::size_t size, std::uint32_t tag);

class DistinctCounter {
public:
    // `limit` below 1 counts nothing (the counter is full from the start).
    explicit DistinctCounter(std::int64_t limit);

    // Counts the value seen at `row` unless an equal one was counted before.
    // Returns false once the counter is full (this value may have been the last
    // one counted); nothing is counted after that.
    bool add(const unsigned char* data, std::size_t size, std::uint32_t tag, std::int64_t row);

    // Counts a value the caller knows to be new (one it compares itself, such as
    // a value of another kind).  Returns false once the counter is full.
    bool add_new(std::int64_t row);

    bool full() const { return count_ >= limit_; }
    std::int64_t count() const { return count_; }
    // The row of each counted value, in the order the values were counted.
    const std::vector<std::int64_t>& first_rows() const { return first_rows_; }

private:
    struct Entry {
        const unsigned char* data;
        std::size_t size;
        std::uint32_t tag;
    };
    void grow();

    std::int64_t limit_;
    std::int64_t count_ = 0;
    // A slot holds the hash of its value beside the value's place, so that a
    // probe reads one slot and nothing else until the hashes agree.
    struct Slot {
        std::uint64_t hash;
        std::uint32_t entry;  // 0: empty, else 1 + an index into entries_
    };
    std::vector<Entry> entries_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::vector<std::int64_t> first_rows_;
};

// Adds the values of one Arrow string array (UTF-8 bytes between 32- or 64-bit
// offsets, an optional validity bitmap; `offset` is the array's slice offset
// into its buffers, `length` its length).  Missing values are skipped; value i
// is row `first_row + i`.  Returns false once the counter is full.
template <class Offset>
bool add_arrow_strings(DistinctCounter& counter, const Offset* offsets, const unsigned char* data,
                       const unsigned char* validity, std::int64_t offset, std::int64_t length,
                       std::int64_t first_row);

// The row of the first appearance of each code of a categorical column (codes
// 0 .. categories - 1; negative codes are missing values), in row order, no
// more than `limit` of them.  Value i is row i.
template <class Code>
std::vector<std::int64_t> first_rows_of_codes(const Code* codes, std::int64_t length, std::int64_t categories,
                                              std::int64_t limit);

}  // namespace zdo::tally
