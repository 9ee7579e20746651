// The sorting and counting loops behind the column summary's order
// statistics, against std::sort and std::set on the same values.

#include "order_kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace {

// Checks three routines on one input: the sort into the same type, the sort into doubles and the
// distinct count. All three must agree on whether the range fits max_range. If it does not, the
// sorts return false, the count is -1, and the output buffers are not looked at.
template <class T>
void expect_sorted_by_counting(const std::vector<T>& values, uint64_t max_range, bool expected_to_fit) {
    std::vector<T> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const int64_t n = static_cast<int64_t>(values.size());
    const char* data = reinterpret_cast<const char*>(values.data());
    std::vector<T> out(values.size());
    ASSERT_EQ((order::counting_sort<T, T>(data, n, sizeof(T), out.data(), max_range)), expected_to_fit);
    std::vector<double> as_double(values.size());
    ASSERT_EQ((order::counting_sort<T, double>(data, n, sizeof(T), as_double.data(), max_range)), expected_to_fit);
    const int64_t distinct = static_cast<int64_t>(std::set<T>(values.begin(), values.end()).size());
    // -1 means refused, which keeps it apart from 0, the answer for an empty column.
    EXPECT_EQ(order::distinct_integers<T>(data, n, sizeof(T), max_range), expected_to_fit ? distinct : -1);
    if (!expected_to_fit) return;
    EXPECT_EQ(out, sorted);
    // Both sides go through the same rounding, so exact comparison holds even for integers that a
    // double cannot represent.
    for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(as_double[i], static_cast<double>(sorted[i]));
    // Counted on the integers and not on as_double: near the int64 minimum, 501 neighbouring
    // values all round to the same double and would count as one.
    EXPECT_EQ(order::distinct_in_sorted(out.data(), n), distinct);
}

// Draws from lo to hi inclusive, and needs lo <= hi. The arithmetic is done in uint64_t, where
// wrapping is defined, so the width of a signed range cannot overflow: for -128 to 127 it comes
// out as 255.
template <class T>
std::vector<T> random_values(size_t n, T lo, T hi, uint64_t seed) {
    std::mt19937_64 rng(seed);
    // The distribution draws int64_t offsets because the standard does not allow it 8-bit types.
    // The width is capped at the int64 maximum to fit, so a wider range would be sampled only in
    // its lower part.
    std::uniform_int_distribution<int64_t> wide(0, static_cast<int64_t>(std::min<uint64_t>(
                                                       static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo),
                                                       static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))));
    std::vector<T> values(n);
    // With lo = -128 and a draw of 130, the unsigned sum wraps round to 2, which is the value
    // wanted.
    for (T& v : values) v = static_cast<T>(static_cast<uint64_t>(lo) + static_cast<uint64_t>(wide(rng)));
    return values;
}

// The limit of 65536 is wide enough for the full range of a 16-bit type, whose largest and
// smallest values differ by 65535.
TEST(OrderCountingSort, EveryWidthAndSignSortsLikeStdSort) {
    expect_sorted_by_counting(random_values<int8_t>(5000, -128, 127, 1), 1 << 16, true);
    expect_sorted_by_counting(random_values<uint8_t>(5000, 0, 255, 2), 1 << 16, true);
    expect_sorted_by_counting(random_values<int16_t>(5000, -32768, 32767, 3), 1 << 16, true);
    expect_sorted_by_counting(random_values<uint16_t>(5000, 0, 65535, 4), 1 << 16, true);
    expect_sorted_by_counting(random_values<int32_t>(5000, -900, 900, 5), 1 << 16, true);
    // These values lie above the int32 maximum, so reading them as signed would turn them
    // negative.
    expect_sorted_by_counting(random_values<uint32_t>(5000, 4000000000u, 4000001000u, 6), 1 << 16, true);
    // Near the ends of int64 and uint64: the range is taken without overflow.
    expect_sorted_by_counting(random_values<int64_t>(5000, std::numeric_limits<int64_t>::min(),
                                                     std::numeric_limits<int64_t>::min() + 500, 7), 1 << 16, true);
    expect_sorted_by_counting(random_values<uint64_t>(5000, std::numeric_limits<uint64_t>::max() - 500,
                                                      std::numeric_limits<uint64_t>::max(), 8), 1 << 16, true);
}

TEST(OrderCountingSort, ARangeBeyondTheLimitIsLeftToTheCaller) {
    expect_sorted_by_counting(random_values<int64_t>(5000, -(int64_t{1} << 40), int64_t{1} << 40, 9), 1 << 16, false);
    // The difference here is 2^64 - 1. Taken in signed arithmetic it could wrap to -1 and look
    // like a tiny range, so this pair must still be refused.
    expect_sorted_by_counting(std::vector<int64_t>{std::numeric_limits<int64_t>::min(),
                                                   std::numeric_limits<int64_t>::max()},
                              1 << 16, false);
    // exactly at the limit: a range of max_range + 1 values fits
    expect_sorted_by_counting(std::vector<int32_t>{0, 100, 50, 100}, 100, true);
    // The range is the largest value minus the smallest, not the number of rows: 101 - 0 exceeds
    // 100, so two rows are already refused.
    expect_sorted_by_counting(std::vector<int32_t>{0, 101}, 100, false);
}

TEST(OrderCountingSort, EmptyAndStridedColumns) {
    std::vector<int64_t> none;
    // With no rows the pointers may be null, and the call succeeds because no range is exceeded.
    EXPECT_TRUE((order::counting_sort<int64_t, int64_t>(nullptr, 0, 8, nullptr, 10)));
    EXPECT_EQ(order::distinct_integers<int64_t>(nullptr, 0, 8, 10), 0);
    // every other value of a buffer
    std::vector<int32_t> interleaved{5, -1, 3, -1, 5, -1, 4, -1};
    std::vector<int32_t> out(4);
    // The stride is in bytes: 8 over 4-byte integers reads 5, 3, 5, 4 and steps over each -1. The
    // output is written without gaps.
    ASSERT_TRUE((order::counting_sort<int32_t, int32_t>(reinterpret_cast<const char*>(interleaved.data()), 4, 8,
                                                         out.data(), 100)));
    EXPECT_EQ(out, (std::vector<int32_t>{3, 4, 5, 5}));
    EXPECT_EQ(order::distinct_integers<int32_t>(reinterpret_cast<const char*>(interleaved.data()), 4, 8, 100), 3);
}

TEST(OrderFloats, CopyPresentAndAscendingCheck) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    std::vector<double> values{1.5, nan, -inf, 0.0, inf, -0.0, nan, 2.0};
    std::vector<double> out(values.size());
    const char* data = reinterpret_cast<const char*>(values.data());
    // The last argument chooses what is dropped: false removes only the two NaNs and leaves 6 of
    // 8, true removes the two infinities as well and leaves 4. Input order is kept, and only the
    // returned number of leading elements in out belongs to the result.
    EXPECT_EQ(order::copy_present(data, 8, 8, out.data(), false), 6);
    // Vector comparison uses ==, which treats -0.0 and 0.0 as equal, so the sign of a zero is not
    // verified here.
    EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 6), (std::vector<double>{1.5, -inf, 0.0, inf, -0.0, 2.0}));
    EXPECT_EQ(order::copy_present(data, 8, 8, out.data(), true), 4);
    EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 4), (std::vector<double>{1.5, 0.0, -0.0, 2.0}));

    std::vector<double> ascending{-inf, -1.0, -0.0, 0.0, 0.0, 3.0, inf};
    EXPECT_TRUE(order::ascending_without_nan(reinterpret_cast<const char*>(ascending.data()), 7, 8));
    EXPECT_EQ(order::distinct_in_sorted(ascending.data(), 7), 5);  // -0.0 and 0.0 are one value
    // Index 4 follows a 0.0, so -2.0 there is a step down. NaN needs its own case because every
    // ordering comparison with it is false, and a plain "smaller than the one before" test would
    // let it through.
    for (double bad : {nan, -2.0}) {
        std::vector<double> broken = ascending;
        broken[4] = bad;
        EXPECT_FALSE(order::ascending_without_nan(reinterpret_cast<const char*>(broken.data()), 7, 8));
    }
    EXPECT_TRUE(order::ascending_without_nan(nullptr, 0, 8));
}

}  // namespace

namespace {

// The present values of Arrow chunks (nulls left out) counted in place give
// the counts of those values gathered into one array.
TEST(OrderArrowValues, ChunksWithNullsAndSlicesCountAsTheirPresentValues) {
    std::mt19937_64 rng(31);
    // Not a multiple of 8: the bitmap takes 626 bytes, and only 3 bits of the last one are used.
    const int64_t n = 5003;
    std::vector<int32_t> values(n);
    std::vector<uint8_t> validity((n + 7) / 8, 0);
    for (int64_t i = 0; i < n; ++i) {
        const bool valid = rng() % 7 != 0;
        // under a null: a value far outside the others, which would widen the range
        values[i] = valid ? static_cast<int32_t>(rng() % 300) - 100 : 2'000'000'000;
        // Arrow validity bits run from the lowest bit upwards: row 10 is bit 2 of byte 1.
        if (valid) validity[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    }
    // Chunks only point into the shared buffers, so values and validity must stay alive and
    // unresized while they are used. The offset applies to the values and the bitmap alike, and a
    // null validity pointer means every row is present.
    auto chunk = [&](int64_t offset, int64_t length, bool with_validity) {
        zdo::arrow::Chunk c;
        c.validity = with_validity ? validity.data() : nullptr;
        c.values = values.data();
        c.offset = offset;
        c.length = length;
        return c;
    };
    // rows 3 .. 2002 (a slice at bit 3), nothing, 2003 .. n - 1, then rows 10 .. 19 read as all valid
    const std::vector<zdo::arrow::Chunk> chunks{chunk(3, 2000, true), chunk(2003, 0, true), chunk(2003, n - 2003, true),
                                                chunk(10, 10, false)};
    std::vector<int32_t> present;
    // One loop covers both slices with nulls, since the first ends at row 2003, where the next
    // begins.
    for (int64_t i = 3; i < n; ++i)
        if ((validity[i >> 3] >> (i & 7)) & 1) present.push_back(values[i]);
    // These rows are added without looking at the bitmap, as the last chunk has none. A null among
    // them would bring in 2'000'000'000 and push the range past the limit, so the test relies on
    // this seed making rows 10 to 19 valid.
    for (int64_t i = 10; i < 20; ++i) present.push_back(values[i]);

    std::vector<double> expected_values, got_values;
    std::vector<int64_t> expected_cum, got_cum;
    ASSERT_TRUE(order::count_values<int32_t>(reinterpret_cast<const char*>(present.data()),
                                             static_cast<int64_t>(present.size()), sizeof(int32_t), 1 << 16,
                                             expected_values, expected_cum));
    ASSERT_TRUE(order::count_arrow_values<int32_t>(chunks, 1 << 16, got_values, got_cum));
    EXPECT_EQ(got_values, expected_values);
    EXPECT_EQ(got_cum, expected_cum);
    // The last cumulative count is the total number of values counted, so a null counted by
    // mistake would show here.
    EXPECT_EQ(got_cum.back(), static_cast<int64_t>(present.size()));
}

TEST(OrderArrowValues, WideOrInexactRangesAndEmptyChunksAreToldApart) {
    std::vector<double> values;
    std::vector<int64_t> cum;
    std::vector<int64_t> wide{0, int64_t{1} << 40};
    // The range is only 1, but the counted values are returned as doubles, and above 2^54 these
    // are 4 apart: both numbers would round to 2^54. Such input is refused however narrow its
    // range.
    std::vector<int64_t> beyond{int64_t{1} << 54, (int64_t{1} << 54) + 1};
    // The chunk borrows the vector's buffer, so the vector passed in must outlive it; that is why
    // wide and beyond are named variables.
    auto whole = [](const std::vector<int64_t>& v) {
        zdo::arrow::Chunk c;
        c.values = v.data();
        c.length = static_cast<int64_t>(v.size());
        return std::vector<zdo::arrow::Chunk>{c};
    };
    EXPECT_FALSE(order::count_arrow_values<int64_t>(whole(wide), 1 << 16, values, cum));
    EXPECT_FALSE(order::count_arrow_values<int64_t>(whole(beyond), 1 << 16, values, cum));
    // No chunks at all is a success with empty results, unlike the refusals above.
    EXPECT_TRUE(order::count_arrow_values<int64_t>({}, 1 << 16, values, cum));
    EXPECT_TRUE(values.empty() && cum.empty());
}

}  // namespace
