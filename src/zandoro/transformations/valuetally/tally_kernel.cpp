// Counting distinct values of a column, stopping at a limit (see tally_kernel.hpp).
#include "tally_kernel.hpp"

#include "zdo/kernel.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zdo::tally {

using kernel::load;
using kernel::mul_fold;

namespace {

constexpr std::uint64_t kSeed0 = 0xa0761d6478bd642full;
constexpr std::uint64_t kSeed1 = 0xe7037ed1a0b428dbull;
constexpr std::uint64_t kSeed2 = 0x8ebc6af09c88c6e3ull;
constexpr std::uint64_t kSeed3 = 0x589965cc75374cc3ull;

// The most values one counter holds: slot indexes are 32-bit.
constexpr std::int64_t kMaxEntries = std::numeric_limits<std::uint32_t>::max() - 1;

}  // namespace

namespace {

// One to three bytes: the first, the middle and the last.
inline std::uint64_t load_short(const unsigned char* p, std::size_t size) {
    // The size picks the positions: one byte is read three times, two bytes as p[0], p[1], p[1],
    // three bytes once each. No byte is missed, and the size mixed into the seed separates texts
    // such as "a" and "aa" that load the same bytes.
    return (static_cast<std::uint64_t>(p[0]) << 16) | (static_cast<std::uint64_t>(p[size >> 1]) << 8) | p[size - 1];
}

}  // namespace

// The tag goes into the seed with the size, so equal bytes under different tags, such as str data
// of different character widths, start from different seeds.
std::uint64_t hash_bytes(const unsigned char* data, std::size_t size, std::uint32_t tag) {
    // Every byte is read through fixed-size loads: short texts by overlapping
    // loads of their first and last bytes, longer ones 16 bytes at a time.
    std::uint64_t seed = mul_fold(static_cast<std::uint64_t>(size) ^ kSeed0, static_cast<std::uint64_t>(tag) ^ kSeed1);
    std::uint64_t a = 0, b = 0;
    if (size <= 16) {
        if (size >= 8) {
            a = load<std::uint64_t>(data);
            b = load<std::uint64_t>(data + size - 8);
        } else if (size >= 4) {
            a = load<std::uint32_t>(data);
            b = load<std::uint32_t>(data + size - 4);
        } else if (size > 0) {
            a = load_short(data, size);
        }
    } else {
        std::size_t left = size;
        const unsigned char* p = data;
        // Stops with 1 to 16 bytes left, which the two loads after the loop cover by reading back
        // from the end. For 17 bytes the loop takes bytes 0 to 15 and the last loads take bytes 1
        // to 16, so nothing past the text is read.
        while (left > 16) {
            seed = mul_fold(load<std::uint64_t>(p) ^ kSeed1, load<std::uint64_t>(p + 8) ^ seed);
            p += 16;
            left -= 16;
        }
        a = load<std::uint64_t>(data + size - 16);
        b = load<std::uint64_t>(data + size - 8);
    }
    return mul_fold(mul_fold(a ^ kSeed1, b ^ seed) ^ kSeed3, kSeed2);
}

DistinctCounter::DistinctCounter(std::int64_t limit) : limit_(std::clamp<std::int64_t>(limit, 0, kMaxEntries)) {
    // The slot count must stay a power of two, since the mask stands in for a modulo. Entry 0
    // marks an empty slot.
    slots_.assign(64, Slot{0, 0});
    mask_ = slots_.size() - 1;
}

// Doubles the table and places each used slot again by its stored hash. The entries are already
// distinct, so no texts are compared, and their numbers stay valid because entries_ is untouched.
void DistinctCounter::grow() {
    std::vector<Slot> slots(slots_.size() * 2, Slot{0, 0});
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : slots_) {
        if (slot.entry == 0) continue;
        std::size_t at = slot.hash & mask;
        while (slots[at].entry != 0) at = (at + 1) & mask;
        slots[at] = slot;
    }
    slots_.swap(slots);
    mask_ = mask;
}

namespace {

// For 4 to 16 bytes two loads that may overlap cover the whole text: 11 bytes are compared as
// bytes 0 to 7 and 3 to 10.
inline bool same_bytes(const unsigned char* a, const unsigned char* b, std::size_t size) {
    if (a == b) return true;
    if (size <= 16 && size >= 8)
        return load<std::uint64_t>(a) == load<std::uint64_t>(b) &&
               load<std::uint64_t>(a + size - 8) == load<std::uint64_t>(b + size - 8);
    if (size < 8 && size >= 4)
        return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
               load<std::uint32_t>(a + size - 4) == load<std::uint32_t>(b + size - 4);
    return size == 0 || std::memcmp(a, b, size) == 0;
}

}  // namespace

// Returns whether counting may go on, not whether the value was new: a repeat gives true, while
// the new value that reaches the limit is recorded and gives false.
bool DistinctCounter::add(const unsigned char* data, std::size_t size, std::uint32_t tag, std::int64_t row) {
    if (full()) return false;
    const std::uint64_t hash = hash_bytes(data, size, tag);
    std::size_t at = hash & mask_;
    // Linear probing ends at an empty slot, which exists because the table is kept at most half
    // full.
    for (; slots_[at].entry != 0; at = (at + 1) & mask_) {
        if (slots_[at].hash != hash) continue;
        const Entry& e = entries_[slots_[at].entry - 1];
        if (e.size == size && e.tag == tag && same_bytes(e.data, data, size)) return true;  // seen before
    }
    entries_.push_back({data, size, tag});
    // Slots hold the entry's index plus one, which is the size just after the push, leaving 0 free
    // for empty.
    slots_[at] = Slot{hash, static_cast<std::uint32_t>(entries_.size())};
    // Growing has to come after the slot is written, as `at` was found with the old mask. In a
    // table of 64 slots the 33rd entry triggers it.
    if (entries_.size() * 2 > slots_.size()) grow();
    first_rows_.push_back(row);
    ++count_;
    return !full();
}

// For values the caller already knows to be distinct. They get no entry or slot, so count_ can
// exceed entries_.size() and add() never matches against them.
bool DistinctCounter::add_new(std::int64_t row) {
    if (full()) return false;
    first_rows_.push_back(row);
    ++count_;
    return !full();
}

template <class Offset>
bool add_arrow_strings(DistinctCounter& counter, const Offset* offsets, const unsigned char* data,
                       const unsigned char* validity, std::int64_t offset, std::int64_t length,
                       std::int64_t first_row) {
    static const unsigned char kNoBytes = 0;
    if (data == nullptr) data = &kNoBytes;  // an array of empty texts may have no data buffer
    for (std::int64_t i = 0; i < length; ++i) {
        const std::int64_t at = offset + i;
        // Validity bits are numbered from the lowest bit of each byte, counted from the buffer's
        // start and not the slice's: position 10 is bit 2 of byte 1. No bitmap means no missing
        // values.
        if (validity != nullptr && ((validity[at >> 3] >> (at & 7)) & 1) == 0) continue;
        const Offset start = offsets[at];
        const Offset stop = offsets[at + 1];
        // The row is counted from the chunk's start, without the slice offset that the buffers
        // need.
        if (!counter.add(data + start, static_cast<std::size_t>(stop - start), 0, first_row + i)) return false;
    }
    return !counter.full();
}

// The template body is visible only in this source file, so each offset width that callers use
// needs an instantiation here.
template bool add_arrow_strings<std::int32_t>(DistinctCounter&, const std::int32_t*, const unsigned char*,
                                              const unsigned char*, std::int64_t, std::int64_t, std::int64_t);
template bool add_arrow_strings<std::int64_t>(DistinctCounter&, const std::int64_t*, const unsigned char*,
                                              const unsigned char*, std::int64_t, std::int64_t, std::int64_t);

// With 3 categories, limit 2 and codes -1, 2, 2, 0, 1, the result is rows 1 and 3, and the last
// code is never read.
template <class Code>
std::vector<std::int64_t> first_rows_of_codes(const Code* codes, std::int64_t length, std::int64_t categories,
                                              std::int64_t limit) {
    std::vector<std::int64_t> rows;
    if (categories <= 0 || limit <= 0) return rows;
    const std::int64_t wanted = std::min(categories, limit);
    std::vector<unsigned char> seen(static_cast<std::size_t>(categories), 0);
    for (std::int64_t i = 0; i < length; ++i) {
        const std::int64_t code = codes[i];
        // The range check must precede the lookup, since it keeps the index inside `seen`;
        // negative codes are the missing values.
        if (code < 0 || code >= categories || seen[static_cast<std::size_t>(code)]) continue;
        seen[static_cast<std::size_t>(code)] = 1;
        rows.push_back(i);
        if (static_cast<std::int64_t>(rows.size()) == wanted) break;  // every category, or the limit
    }
    return rows;
}

template std::vector<std::int64_t> first_rows_of_codes<std::int8_t>(const std::int8_t*, std::int64_t, std::int64_t,
                                                                     std::int64_t);
template std::vector<std::int64_t> first_rows_of_codes<std::int16_t>(const std::int16_t*, std::int64_t, std::int64_t,
                                                                      std::int64_t);
template std::vector<std::int64_t> first_rows_of_codes<std::int32_t>(const std::int32_t*, std::int64_t, std::int64_t,
                                                                      std::int64_t);
template std::vector<std::int64_t> first_rows_of_codes<std::int64_t>(const std::int64_t*, std::int64_t, std::int64_t,
                                                                      std::int64_t);

}  // namespace zdo::tally
