// The distinct-value counter of zandoro.transformations.valuetally: equality by
// bytes and tag, the first row of each value, the stop at the limit, and Arrow
// string buffers with offsets, validity bits and slices.
#include "tally_kernel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using zdo::tally::DistinctCounter;

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool add(DistinctCounter& counter, const std::string& s, std::uint32_t tag, std::int64_t row) {
    return counter.add(bytes(s), s.size(), tag, row);
}

TEST(DistinctCounter, CountsEachValueOnceAtItsFirstRow) {
    // Equal values held in different memory are one value.
    std::vector<std::string> values = {"b", "a", "b", "", "a", "", "long text over sixteen bytes", "long text over sixteen bytes"};
    DistinctCounter counter(100);
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(add(counter, values[i], 1, static_cast<int64_t>(i)));
    EXPECT_EQ(counter.count(), 4);
    EXPECT_EQ(counter.first_rows(), (std::vector<std::int64_t>{0, 1, 3, 6}));
    EXPECT_FALSE(counter.full());
}

TEST(DistinctCounter, TheTagTellsEqualBytesApart) {
    std::string same = "ab";
    DistinctCounter counter(10);
    add(counter, same, 1, 0);
    add(counter, same, 2, 1);
    add(counter, same, 1, 2);
    EXPECT_EQ(counter.count(), 2);
}

TEST(DistinctCounter, StopsAtTheLimit) {
    DistinctCounter counter(3);
    std::vector<std::string> values = {"a", "b", "a", "c", "d", "e"};
    std::vector<bool> more;
    for (std::size_t i = 0; i < values.size(); ++i) more.push_back(add(counter, values[i], 0, static_cast<int64_t>(i)));
    EXPECT_EQ(more, (std::vector<bool>{true, true, true, false, false, false}));
    EXPECT_EQ(counter.count(), 3);
    EXPECT_EQ(counter.first_rows(), (std::vector<std::int64_t>{0, 1, 3}));
    EXPECT_TRUE(counter.full());
    EXPECT_FALSE(counter.add_new(9));
    EXPECT_EQ(counter.count(), 3);

    DistinctCounter none(0);
    EXPECT_TRUE(none.full());
    EXPECT_FALSE(add(none, "a", 0, 0));
    EXPECT_EQ(none.count(), 0);
}

TEST(DistinctCounter, ValuesCountedElsewhereTakeTheirPlaceInRowOrder) {
    DistinctCounter counter(10);
    add(counter, "a", 0, 0);
    counter.add_new(1);
    add(counter, "a", 0, 2);
    add(counter, "b", 0, 3);
    EXPECT_EQ(counter.first_rows(), (std::vector<std::int64_t>{0, 1, 3}));
}

TEST(DistinctCounter, GrowsPastItsFirstTableWithoutLosingValues) {
    DistinctCounter counter(1'000'000);
    std::vector<std::string> values;
    for (int i = 0; i < 5000; ++i) values.push_back("v" + std::to_string(i % 2500));
    for (std::size_t i = 0; i < values.size(); ++i) add(counter, values[i], 0, static_cast<int64_t>(i));
    EXPECT_EQ(counter.count(), 2500);
    EXPECT_EQ(counter.first_rows().back(), 2499);
}

TEST(ArrowStrings, OffsetsValiditySlicesAndBothOffsetWidths) {
    // texts: "x", null, "yy", "", "x", "yy"; validity bit 1 cleared.
    const std::string data = "xyyxyy";
    const std::vector<std::int32_t> offsets32 = {0, 1, 1, 3, 3, 4, 6};
    const std::vector<std::int64_t> offsets64(offsets32.begin(), offsets32.end());
    const unsigned char validity[] = {0b00111101};

    DistinctCounter narrow(10);
    EXPECT_TRUE(zdo::tally::add_arrow_strings(narrow, offsets32.data(), bytes(data), validity, 0, 6, 100));
    EXPECT_EQ(narrow.first_rows(), (std::vector<std::int64_t>{100, 102, 103}));

    DistinctCounter wide(10);
    zdo::tally::add_arrow_strings(wide, offsets64.data(), bytes(data), nullptr, 0, 6, 0);
    // Without validity bits the null slot reads as an empty text, like the fourth one.
    EXPECT_EQ(wide.first_rows(), (std::vector<std::int64_t>{0, 1, 2}));

    // A slice that starts at the third text: offsets and validity bits are read from there.
    DistinctCounter slice(10);
    zdo::tally::add_arrow_strings(slice, offsets32.data(), bytes(data), validity, 2, 4, 0);
    EXPECT_EQ(slice.first_rows(), (std::vector<std::int64_t>{0, 1, 2}));

    // Only empty texts: there may be no data buffer at all.
    const std::vector<std::int32_t> empties = {0, 0, 0};
    DistinctCounter empty(10);
    zdo::tally::add_arrow_strings(empty, empties.data(), nullptr, nullptr, 0, 2, 0);
    EXPECT_EQ(empty.count(), 1);
}

TEST(ArrowStrings, StopsAtTheLimit) {
    const std::string data = "abcdef";
    const std::vector<std::int32_t> offsets = {0, 1, 2, 3, 4, 5, 6};
    DistinctCounter counter(2);
    EXPECT_FALSE(zdo::tally::add_arrow_strings(counter, offsets.data(), bytes(data), nullptr, 0, 6, 0));
    EXPECT_EQ(counter.first_rows(), (std::vector<std::int64_t>{0, 1}));
}

TEST(CategoricalCodes, FirstRowOfEachCodeSkippingMissingAndStoppingEarly) {
    const std::vector<std::int8_t> codes = {2, -1, 0, 2, 1, 0, 3};
    EXPECT_EQ(zdo::tally::first_rows_of_codes(codes.data(), 7, 4, 100), (std::vector<std::int64_t>{0, 2, 4, 6}));
    EXPECT_EQ(zdo::tally::first_rows_of_codes(codes.data(), 7, 4, 2), (std::vector<std::int64_t>{0, 2}));
    // Codes outside the categories are no values; no categories, no values.
    EXPECT_EQ(zdo::tally::first_rows_of_codes(codes.data(), 7, 2, 100), (std::vector<std::int64_t>{2, 4}));
    EXPECT_TRUE(zdo::tally::first_rows_of_codes(codes.data(), 7, 0, 100).empty());
    const std::vector<std::int64_t> wide = {5, 5, -1, 4};
    EXPECT_EQ(zdo::tally::first_rows_of_codes(wide.data(), 4, 6, 100), (std::vector<std::int64_t>{0, 3}));
}

}  // namespace
