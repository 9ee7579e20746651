// The distinct and missing counts of the column kernel, against counts made
// the slow way (std::set) on the same values.

#include "tally_kernel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using tally::Counts;
using tally::NumberKind;
using tally::Numbers;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

template <class T>
Numbers numbers(const std::vector<T>& values, NumberKind kind) {
    Numbers c;
    c.data = values.data();
    c.n = static_cast<int64_t>(values.size());
    c.stride = sizeof(T);
    c.width = sizeof(T);
    c.kind = kind;
    return c;
}

void expect_counts(const Counts& counts, int64_t distinct, int64_t missing) {
    EXPECT_TRUE(counts.supported);
    EXPECT_EQ(counts.distinct, distinct);
    EXPECT_EQ(counts.missing, missing);
    EXPECT_EQ(counts.missing_kinds, missing > 0 ? 1 : 0);
}

// ------------------------------------------------------------------ integers

TEST(TallyIntegers, SmallAndWideRangesCountTheSame) {
    // A range the bitmap takes, and one only the hash set takes (the int64 span).
    std::vector<int64_t> narrow{5, 3, 5, -2, 3, 7};
    expect_counts(tally::count_numbers(numbers(narrow, NumberKind::kSigned)), 4, 0);
    std::vector<int64_t> wide{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), 0, 0,
                              std::numeric_limits<int64_t>::max(), -1};
    expect_counts(tally::count_numbers(numbers(wide, NumberKind::kSigned)), 4, 0);
}

TEST(TallyIntegers, EveryWidthAndSignMatchesASet) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 20; ++round) {
        const int64_t n = 1 + static_cast<int64_t>(rng() % 20000);
        const uint64_t spread = round % 2 ? (uint64_t{1} << (rng() % 63)) : 50;
        std::vector<int64_t> v64(n);
        std::vector<int8_t> v8(n);
        std::vector<uint16_t> u16(n);
        std::vector<uint32_t> u32(n);
        std::set<int64_t> s64;
        std::set<int8_t> s8;
        std::set<uint16_t> s16;
        std::set<uint32_t> s32;
        for (int64_t i = 0; i < n; ++i) {
            const int64_t x = static_cast<int64_t>(rng() % spread) - static_cast<int64_t>(spread / 2);
            v64[i] = x;
            v8[i] = static_cast<int8_t>(x);
            u16[i] = static_cast<uint16_t>(x);
            u32[i] = static_cast<uint32_t>(x);
            s64.insert(v64[i]);
            s8.insert(v8[i]);
            s16.insert(u16[i]);
            s32.insert(u32[i]);
        }
        expect_counts(tally::count_numbers(numbers(v64, NumberKind::kSigned)), s64.size(), 0);
        expect_counts(tally::count_numbers(numbers(v8, NumberKind::kSigned)), s8.size(), 0);
        expect_counts(tally::count_numbers(numbers(u16, NumberKind::kUnsigned)), s16.size(), 0);
        expect_counts(tally::count_numbers(numbers(u32, NumberKind::kUnsigned)), s32.size(), 0);
    }
}

TEST(TallyIntegers, ManyDistinctValuesWithSentinelsMatchASet) {
    // Past the small set: the column is counted again by partitions, and the
    // missing values on both sides of the switch still count once each.
    std::mt19937_64 rng(3);
    const int64_t nat = std::numeric_limits<int64_t>::min();
    std::vector<int64_t> stamps(250000);
    std::set<int64_t> seen;
    int64_t missing = 0;
    for (int64_t& v : stamps) {
        v = rng() % 13 == 0 ? nat : static_cast<int64_t>(rng() % 100000) * 1000000007LL;
        if (v == nat) ++missing;
        else seen.insert(v);
    }
    Numbers column = numbers(stamps, NumberKind::kSigned);
    column.min_is_missing = true;
    expect_counts(tally::count_numbers(column), seen.size(), missing);
}

TEST(TallyIntegers, SentinelsAndMasksAreMissing) {
    const int64_t nat = std::numeric_limits<int64_t>::min();
    std::vector<int64_t> stamps{nat, 10, 10, nat, 20};
    Numbers datetimes = numbers(stamps, NumberKind::kSigned);
    datetimes.min_is_missing = true;
    expect_counts(tally::count_numbers(datetimes), 2, 2);

    // Categorical codes: -1 is a missing category, and code 0 a value.
    std::vector<int8_t> codes{-1, 0, 2, 2, -1, -1};
    Numbers categories = numbers(codes, NumberKind::kSigned);
    categories.minus_one_is_missing = true;
    expect_counts(tally::count_numbers(categories), 2, 3);

    // Nullable: the value under a set mask byte is not counted, whatever it is.
    std::vector<int32_t> data{1, 999, 1, 2};
    std::vector<uint8_t> mask{0, 1, 0, 0};
    Numbers nullable = numbers(data, NumberKind::kSigned);
    nullable.mask = mask.data();
    expect_counts(tally::count_numbers(nullable), 2, 1);

    std::vector<int64_t> all_nat{nat, nat};
    Numbers empty_dates = numbers(all_nat, NumberKind::kSigned);
    empty_dates.min_is_missing = true;
    expect_counts(tally::count_numbers(empty_dates), 0, 2);
    // Without the flag the same value is an ordinary one.
    expect_counts(tally::count_numbers(numbers(all_nat, NumberKind::kSigned)), 1, 0);
}

TEST(TallyIntegers, StridedValuesAreReadAtTheirStride) {
    // Column 1 of a row-major 3-column block.
    std::vector<int64_t> block{1, 7, 1, 2, 7, 2, 3, 8, 3};
    Numbers column;
    column.data = block.data() + 1;
    column.n = 3;
    column.stride = 3 * sizeof(int64_t);
    column.width = 8;
    expect_counts(tally::count_numbers(column), 2, 0);
}

TEST(TallyIntegers, EmptyColumnHasNoValues) {
    std::vector<int64_t> none;
    expect_counts(tally::count_numbers(numbers(none, NumberKind::kSigned)), 0, 0);
}

// ------------------------------------------------------------------ floats

TEST(TallyFloats, NaNIsMissingAndSignedZerosAreOneValue) {
    std::vector<double> values{0.0, -0.0, kNaN, 1.5, kInf, -kInf, 1.5, -kNaN};
    expect_counts(tally::count_numbers(numbers(values, NumberKind::kFloat)), 4, 2);
    std::vector<float> single{0.0f, -0.0f, std::nanf(""), 2.0f};
    expect_counts(tally::count_numbers(numbers(single, NumberKind::kFloat)), 2, 1);
}

TEST(TallyFloats, UnmaskedNaNOfANullableColumnIsLeftToTheCaller) {
    std::vector<double> values{1.0, kNaN, 2.0};
    std::vector<uint8_t> clear{0, 0, 0};
    Numbers nullable = numbers(values, NumberKind::kFloat);
    nullable.mask = clear.data();
    EXPECT_FALSE(tally::count_numbers(nullable).supported);
    std::vector<uint8_t> masked{0, 1, 0};
    nullable.mask = masked.data();
    expect_counts(tally::count_numbers(nullable), 2, 1);
}

TEST(TallyFloats, ManyDistinctValuesMatchASet) {
    std::mt19937_64 rng(11);
    std::vector<double> values(300000);
    std::set<double> seen;
    int64_t missing = 0;
    for (double& v : values) {
        const uint64_t r = rng();
        v = r % 17 == 0 ? kNaN : static_cast<double>(r % 200000) / 4.0;
        if (std::isnan(v)) ++missing;
        else seen.insert(v);
    }
    expect_counts(tally::count_numbers(numbers(values, NumberKind::kFloat)), seen.size(), missing);
}

TEST(TallyNumbers, WidthsTheKernelDoesNotReadAreUnsupported) {
    std::vector<uint16_t> halves{1, 2};
    Numbers half = numbers(halves, NumberKind::kFloat);
    EXPECT_FALSE(tally::count_numbers(half).supported);
}

// ------------------------------------------------------------------ Arrow arrays of numbers and booleans

// An Arrow array built row by row: its values, and a validity bitmap once a
// row is null (an array without nulls has none).
template <class T>
struct ArrowArray {
    std::vector<T> values;
    std::vector<uint8_t> validity;

    // A null row holds `under` in the value buffer: Arrow leaves any bits there.
    void add(std::optional<T> value, T under = T(99)) {
        const size_t row = values.size();
        if (!value && validity.empty()) validity.assign(row / 8 + 1, 0xff);
        if (!validity.empty()) {
            if (validity.size() * 8 <= row) validity.push_back(0xff);
            if (!value) validity[row >> 3] &= static_cast<uint8_t>(~(1u << (row & 7)));
        }
        values.push_back(value ? *value : under);
    }

    // Rows offset .. offset + length - 1 (all from `offset` on when length < 0).
    tally::ArrowValues chunk(int64_t offset = 0, int64_t length = -1) const {
        tally::ArrowValues c;
        c.validity = validity.empty() ? nullptr : validity.data();
        c.values = values.data();
        c.offset = offset;
        c.length = length < 0 ? static_cast<int64_t>(values.size()) - offset : length;
        return c;
    }
};

template <class T>
tally::ArrowNumbers arrow_numbers(std::vector<tally::ArrowValues> chunks, NumberKind kind) {
    tally::ArrowNumbers c;
    c.chunks = std::move(chunks);
    c.width = sizeof(T);
    c.kind = kind;
    return c;
}

TEST(TallyArrowNumbers, NullsAreMissingAndTheValueUnderANullIsNotCounted) {
    // 99 lies under the nulls only: counting it would give one value too many.
    ArrowArray<int32_t> ints;
    for (std::optional<int32_t> v : {std::optional<int32_t>(4), {}, {7}, {4}, {}, {-3}}) ints.add(v);
    expect_counts(tally::count_arrow_numbers(arrow_numbers<int32_t>({ints.chunk()}, NumberKind::kSigned)), 3, 2);
    // A value under a null that would widen the range past the table of values.
    ArrowArray<int64_t> wide;
    for (int64_t k = 0; k < 10; ++k) wide.add(k % 3);
    wide.add({}, std::numeric_limits<int64_t>::max());
    expect_counts(tally::count_arrow_numbers(arrow_numbers<int64_t>({wide.chunk()}, NumberKind::kSigned)), 3, 1);
    ArrowArray<uint8_t> bytes;
    for (std::optional<uint8_t> v : {std::optional<uint8_t>(255), {}, {0}, {255}}) bytes.add(v);
    expect_counts(tally::count_arrow_numbers(arrow_numbers<uint8_t>({bytes.chunk()}, NumberKind::kUnsigned)), 2, 1);
}

TEST(TallyArrowNumbers, NaNIsMissingAsANullIsAndSignedZerosAreOneValue) {
    ArrowArray<double> doubles;
    for (std::optional<double> v : {std::optional<double>(0.0), {-0.0}, {kNaN}, {}, {1.5}, {kInf}, {1.5}}) doubles.add(v, kNaN);
    expect_counts(tally::count_arrow_numbers(arrow_numbers<double>({doubles.chunk()}, NumberKind::kFloat)), 3, 2);
    ArrowArray<float> floats;
    for (std::optional<float> v : {std::optional<float>(2.0f), {std::nanf("")}, {}, {2.0f}}) floats.add(v, 5.0f);
    expect_counts(tally::count_arrow_numbers(arrow_numbers<float>({floats.chunk()}, NumberKind::kFloat)), 1, 2);
}

TEST(TallyArrowNumbers, TheSmallestValueIsMissingOnlyWhereTheCounterpartHoldsNaT) {
    const int64_t smallest = std::numeric_limits<int64_t>::min();
    ArrowArray<int64_t> stamps;
    for (std::optional<int64_t> v : {std::optional<int64_t>(smallest), {10}, {}, {10}}) stamps.add(v);
    tally::ArrowNumbers column = arrow_numbers<int64_t>({stamps.chunk()}, NumberKind::kSigned);
    expect_counts(tally::count_arrow_numbers(column), 2, 1);
    column.min_is_missing = true;
    expect_counts(tally::count_arrow_numbers(column), 1, 2);
}

// Slices start at any bit of the validity bitmap, chunks hold nothing or have
// no bitmap, and the parts of a long column on threads end inside chunks.
TEST(TallyArrowNumbers, SlicesAndChunksCountAsTheRowsTheyHold) {
    std::mt19937_64 rng(21);
    for (uint64_t range : {uint64_t{9}, uint64_t{50000}, uint64_t{1} << 50}) {
        ArrowArray<int64_t> with_nulls, without_nulls;
        ArrowArray<double> doubles;
        const int64_t n = 200003;
        for (int64_t i = 0; i < n; ++i) {
            const uint64_t r = rng();
            const int64_t v = static_cast<int64_t>(r % range) - static_cast<int64_t>(range / 3);
            with_nulls.add(r % 11 == 0 ? std::optional<int64_t>() : v, static_cast<int64_t>(r));
            without_nulls.add(v);
            // A NaN under some of the nulls: not counted twice, and not taken for a value.
            doubles.add(r % 11 == 0 ? std::optional<double>() : (r % 13 == 0 ? kNaN : static_cast<double>(v) / 4),
                        r % 2 == 0 ? kNaN : static_cast<double>(r));
        }
        // The rows the chunks below hold: 3 .. 70002 (a slice at bit 3), none,
        // 70003 .. n - 6 (a slice at bit 3 of byte 8750), then rows of the array
        // without nulls (no bitmap).
        const int64_t cut = 70003, end = n - 5;
        std::set<int64_t> ints;
        std::set<double> reals;
        int64_t missing_ints = 0, missing_reals = 0;
        for (int64_t i = 3; i < end; ++i) {
            const bool null = with_nulls.chunk().validity && !((with_nulls.validity[i >> 3] >> (i & 7)) & 1);
            if (null) {
                ++missing_ints;
                ++missing_reals;
                continue;
            }
            ints.insert(with_nulls.values[i]);
            if (std::isnan(doubles.values[i])) ++missing_reals;
            else reals.insert(doubles.values[i] == 0 ? 0.0 : doubles.values[i]);
        }
        for (int64_t i = 0; i < 1000; ++i) ints.insert(without_nulls.values[i]);
        const auto int_column = arrow_numbers<int64_t>(
            {with_nulls.chunk(3, cut - 3), with_nulls.chunk(cut, 0), with_nulls.chunk(cut, end - cut),
             without_nulls.chunk(0, 1000)},
            NumberKind::kSigned);
        const auto real_column = arrow_numbers<double>(
            {doubles.chunk(3, cut - 3), doubles.chunk(cut, 0), doubles.chunk(cut, end - cut)}, NumberKind::kFloat);
        for (int threads : {1, 3, 8}) {
            expect_counts(tally::count_arrow_numbers(int_column, threads), ints.size(), missing_ints);
            expect_counts(tally::count_arrow_numbers(real_column, threads), reals.size(), missing_reals);
        }
    }
}

TEST(TallyArrowNumbers, NoChunksOrOnlyEmptyOnesHaveNoValues) {
    expect_counts(tally::count_arrow_numbers(arrow_numbers<int16_t>({}, NumberKind::kSigned), 4), 0, 0);
    ArrowArray<int16_t> none;
    expect_counts(tally::count_arrow_numbers(arrow_numbers<int16_t>({none.chunk(), none.chunk()}, NumberKind::kSigned)),
                  0, 0);
}

TEST(TallyArrowBooleans, BitsAtAnyOffsetAndNullsOverEitherValue) {
    // values 1 0 1 1 0 0 1 0 | 1 1; nulls at rows 1 and 8 (under a 0 and under a 1).
    const std::vector<uint8_t> values{0b01001101, 0b00000011};
    const std::vector<uint8_t> validity{0b11111101, 0b00000010};
    auto chunk = [&](int64_t offset, int64_t length, bool with_validity) {
        tally::ArrowValues c;
        c.validity = with_validity ? validity.data() : nullptr;
        c.values = values.data();
        c.offset = offset;
        c.length = length;
        return c;
    };
    expect_counts(tally::count_arrow_booleans({chunk(0, 10, true)}), 2, 2);
    // Rows 2 .. 3: true only; rows 4 .. 5: false only; row 8: null only.
    expect_counts(tally::count_arrow_booleans({chunk(2, 2, true)}), 1, 0);
    expect_counts(tally::count_arrow_booleans({chunk(4, 2, true)}), 1, 0);
    expect_counts(tally::count_arrow_booleans({chunk(8, 1, true)}), 0, 1);
    // Rows 7 .. 9 across the byte: false, null, true.
    expect_counts(tally::count_arrow_booleans({chunk(7, 3, true)}), 2, 1);
    // Without a bitmap every row is a value; an empty chunk adds nothing.
    expect_counts(tally::count_arrow_booleans({chunk(8, 2, false), chunk(0, 0, true), chunk(4, 2, true)}), 2, 0);
    expect_counts(tally::count_arrow_booleans({}), 0, 0);
}

TEST(TallyArrowBooleans, LongSlicesCountLikeTheirBitsOneByOne) {
    // Slices long enough to be read 64 rows a step, at every offset within a byte;
    // runs of one value (rows 0 .. 159 false, 160 .. 319 true), so that a misread
    // word shows, and slices that end where a run ends (32 + 128, 160 + 160).
    std::mt19937_64 rng(17);
    std::vector<uint8_t> values(64), validity(64);
    for (size_t k = 0; k < values.size(); ++k) {
        values[k] = k < 20 ? 0x00 : k < 40 ? 0xff : static_cast<uint8_t>(rng());
        validity[k] = static_cast<uint8_t>(rng() | rng());
    }
    auto bit = [](const std::vector<uint8_t>& bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; };
    for (int64_t offset : {0, 1, 7, 8, 9, 32, 63, 64, 150, 160, 161, 300}) {
        for (int64_t length : {0, 1, 63, 64, 65, 128, 129, 160, 200}) {
            for (bool with_validity : {true, false}) {
                int64_t trues = 0, falses = 0, missing = 0;
                for (int64_t i = offset; i < offset + length; ++i) {
                    if (with_validity && !bit(validity, i)) ++missing;
                    else if (bit(values, i)) ++trues;
                    else ++falses;
                }
                tally::ArrowValues c;
                c.validity = with_validity ? validity.data() : nullptr;
                c.values = values.data();
                c.offset = offset;
                c.length = length;
                expect_counts(tally::count_arrow_booleans({c}), (trues > 0) + (falses > 0), missing);
            }
        }
    }
}

// ------------------------------------------------------------------ texts

struct ArrowColumn {
    std::vector<int32_t> offsets{0};
    std::string data;
    std::vector<uint8_t> validity;
    int64_t length = 0;

    void add(const std::string* text) {
        if (validity.size() * 8 <= static_cast<size_t>(length)) validity.push_back(0);
        if (text) {
            data += *text;
            validity[length >> 3] |= static_cast<uint8_t>(1u << (length & 7));
        }
        offsets.push_back(static_cast<int32_t>(data.size()));
        ++length;
    }

    tally::ArrowChunk chunk(int64_t offset = 0, int64_t length_ = -1) const {
        tally::ArrowChunk c;
        c.validity = validity.data();
        c.offsets = offsets.data();
        c.data = data.data();
        c.offset = offset;
        c.length = length_ < 0 ? length - offset : length_;
        return c;
    }
};

TEST(TallyTexts, ArrowNullsAreMissingAndEqualBytesAreOneText) {
    const std::string a = "a", b = "b", empty = "", ab = "ab";
    ArrowColumn column;
    for (const std::string* text : {&a, &b, (const std::string*)nullptr, &a, &empty, &ab, &empty,
                                    (const std::string*)nullptr}) {
        column.add(text);
    }
    expect_counts(tally::count_arrow_texts({column.chunk()}), 4, 2);
    // A sliced array starts at its offset into the shared buffers: rows 2..5.
    expect_counts(tally::count_arrow_texts({column.chunk(2, 4)}), 3, 1);
    // Two chunks count as one column.
    expect_counts(tally::count_arrow_texts({column.chunk(0, 2), column.chunk(2)}), 4, 2);
}

TEST(TallyTexts, LongAndPrefixSharingTextsAreToldApart) {
    // Texts that differ only in their last byte, or only in length, across the
    // hash's 16- and 8-byte blocks and its tail.
    std::vector<std::string> texts;
    for (int length = 0; length < 40; ++length) {
        texts.push_back(std::string(length, 'x'));
        texts.push_back(std::string(length, 'x') + "y");
    }
    std::set<std::string> distinct(texts.begin(), texts.end());
    ArrowColumn column;
    for (const std::string& text : texts) column.add(&text);
    for (const std::string& text : texts) column.add(&text);
    expect_counts(tally::count_arrow_texts({column.chunk()}), distinct.size(), 0);
}

TEST(TallyTexts, CodeUnitWidthSeparatesTextsWithEqualBytes) {
    // The same bytes read as one 2-byte unit or as two 1-byte units are two texts.
    const char bytes[2] = {'a', 0};
    std::vector<tally::Text> rows{{bytes, 2, 1}, {bytes, 2, 2}, {bytes, 2, 2}};
    Counts counts = tally::count_texts(static_cast<int64_t>(rows.size()), [&](int64_t i, tally::Text& text) {
        text = rows[i];
        return tally::Cell::kText;
    });
    expect_counts(counts, 2, 0);
}

TEST(TallyTexts, MissingKindsCountOnceEachAndUnsupportedEndsTheCount) {
    // 0 and 1 stand for two kinds of missing marker.
    std::vector<int> cells{-1, 0, 1, 0, -1};
    const char text[] = "t";
    Counts counts = tally::count_texts(5, [&](int64_t i, tally::Text& out) {
        if (cells[i] >= 0) return static_cast<tally::Cell>(cells[i]);
        out = {text, 1, 1};
        return tally::Cell::kText;
    });
    EXPECT_EQ(counts.distinct, 1);
    EXPECT_EQ(counts.missing, 3);
    EXPECT_EQ(counts.missing_kinds, 2);

    Counts stopped = tally::count_texts(3, [&](int64_t i, tally::Text& out) {
        out = {text, 1, 1};
        return i == 1 ? tally::Cell::kUnsupported : tally::Cell::kText;
    });
    EXPECT_FALSE(stopped.supported);
}

TEST(TallyTexts, MissingKindsSurviveTheSwitchToPartitions) {
    // Kind 0 only before the switch, kind 1 only after it.
    std::vector<std::string> texts;
    for (int k = 0; k < 65000; ++k) texts.push_back("t" + std::to_string(k % 50000));
    Counts counts = tally::count_texts(70000, [&](int64_t i, tally::Text& out) {
        if (i < 5) return static_cast<tally::Cell>(0);
        if (i >= 65000) return static_cast<tally::Cell>(1);
        const std::string& t = texts[static_cast<size_t>(i - 5)];
        out = {t.data(), static_cast<int64_t>(t.size()), 1};
        return tally::Cell::kText;
    });
    EXPECT_EQ(counts.distinct, 50000);
    EXPECT_EQ(counts.missing, 5 + 5000);
    EXPECT_EQ(counts.missing_kinds, 2);
}

TEST(TallyPartitions, EqualHashesAreOneValueOnlyWhenTheValuesAreEqual) {
    // Every entry has one hash: the payload decides.
    std::vector<tally::Entry> entries;
    for (uint64_t payload : {4, 5, 4, 6, 5, 4}) entries.push_back({0x9e3779b97f4a7c15ULL, payload});
    auto same = [](uint64_t a, uint64_t b) { return a == b; };
    EXPECT_EQ(tally::count_partitioned(entries, same), 3);

    // Many entries over many partitions, each value present twice.
    std::vector<tally::Entry> many;
    for (uint64_t k = 1; k <= 100000; ++k) {
        many.push_back({tally::mix64(k) | 1, k});
        many.push_back({tally::mix64(k) | 1, k});
    }
    EXPECT_EQ(tally::count_partitioned(many, same), 100000);
    std::vector<tally::Entry> none;
    EXPECT_EQ(tally::count_partitioned(none, same), 0);
}

TEST(TallyTexts, ManyDistinctTextsMatchASet) {
    std::mt19937_64 rng(5);
    std::vector<std::string> texts(200000);
    for (std::string& text : texts) text = "id-" + std::to_string(rng() % 150000);
    std::set<std::string> distinct(texts.begin(), texts.end());
    ArrowColumn column;
    for (const std::string& text : texts) column.add(&text);
    expect_counts(tally::count_arrow_texts({column.chunk()}), distinct.size(), 0);
}

// ------------------------------------------------------------------ ordered work

TEST(TallyOrderedRun, ResultsAreReadyInOrderWhateverTheThreadCount) {
    for (int threads : {1, 3, 8}) {
        const int64_t n = 50;
        std::vector<int64_t> results(n, -1);
        std::atomic<int> running{0};
        tally::OrderedRun run(n, threads, [&](int64_t i) {
            ++running;
            // later tasks finish sooner: order must come from wait(), not timing
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (n - i)));
            results[i] = i * i;
        });
        for (int64_t i = 0; i < n; ++i) {
            run.wait(i);
            EXPECT_EQ(results[i], i * i);
        }
        EXPECT_EQ(running.load(), n);
    }
}

TEST(TallyOrderedRun, CancelledRunSkipsTasksNotStartedAndReturns) {
    std::atomic<int> started{0};
    {
        tally::OrderedRun run(1000, 2, [&](int64_t) {
            ++started;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        run.wait(0);
        run.cancel();
        run.wait(999);  // not started: returns at once
    }
    EXPECT_LT(started.load(), 1000);
}

// A task that fails on a thread (out of memory) reaches the caller at wait(),
// at the latest when it waits for that task (the results are taken in order);
// the threads are joined when the run ends.
TEST(TallyOrderedRun, AFailedTaskIsRaisedByWaitOnTheCallingThread) {
    {
        tally::OrderedRun run(100000, 3, [](int64_t i) {
            if (i == 5) throw std::bad_alloc();
        });
        int64_t raised_at = -1;
        try {
            for (int64_t i = 0; i < 100000; ++i) {
                raised_at = i;
                run.wait(i);
            }
            raised_at = -1;
        } catch (const std::bad_alloc&) {
        }
        EXPECT_GE(raised_at, 0);
        EXPECT_LE(raised_at, 5);
    }
}

TEST(TallyOrderedRun, NoTasksIsFine) {
    tally::OrderedRun run(0, 4, [](int64_t) { FAIL(); });
}

}  // namespace

// ------------------------------------------------------------------ one column on several threads

// A long column is split into parts on threads; the counts must not depend on
// how many: values shared between parts count once, and each part's switch
// from its small set to partitions happens on its own.
TEST(TallySplitColumns, TextCountsDoNotDependOnTheThreads) {
    std::mt19937_64 rng(5);
    const int64_t n = 300000;
    for (int64_t distinct_texts : {int64_t{7}, int64_t{40000}, int64_t{250000}}) {
        std::vector<std::string> texts(n);
        std::vector<int> cells(n, -1);  // -1: a text; 0 or 1: two kinds of missing marker
        std::set<std::string> seen;
        int64_t missing = 0;
        for (int64_t i = 0; i < n; ++i) {
            const uint64_t r = rng();
            if (r % 31 == 0) {
                cells[i] = static_cast<int>((r >> 8) % 2);
                ++missing;
                continue;
            }
            texts[i] = "text " + std::to_string((r >> 16) % distinct_texts);
            seen.insert(texts[i]);
        }
        auto get = [&](int64_t i, tally::Text& out) {
            if (cells[i] >= 0) return static_cast<tally::Cell>(cells[i]);
            out = {texts[i].data(), static_cast<int64_t>(texts[i].size()), 1};
            return tally::Cell::kText;
        };
        for (int threads : {1, 2, 3, 8}) {
            Counts counts = tally::count_texts(n, get, threads);
            EXPECT_TRUE(counts.supported);
            EXPECT_EQ(counts.distinct, static_cast<int64_t>(seen.size())) << distinct_texts << " texts, " << threads;
            EXPECT_EQ(counts.missing, missing);
            EXPECT_EQ(counts.missing_kinds, 2);
        }
    }
}

TEST(TallySplitColumns, AnUnsupportedRowInAnyPartEndsTheCount) {
    const char text[] = "t";
    for (int64_t bad : {int64_t{3}, int64_t{150000}, int64_t{299999}}) {
        Counts counts = tally::count_texts(
            300000,
            [&](int64_t i, tally::Text& out) {
                out = {text, 1, 1};
                return i == bad ? tally::Cell::kUnsupported : tally::Cell::kText;
            },
            8);
        EXPECT_FALSE(counts.supported);
    }
}

// The reader fails (out of memory) on a row of a part that a worker thread
// reads, or of the part the calling thread reads: the count raises the
// failure on the calling thread instead of ending the process.
TEST(TallySplitColumns, AFailureInAnyPartIsRaisedOnTheCallingThread) {
    const char text[] = "t";
    for (int64_t bad : {int64_t{3}, int64_t{150000}, int64_t{299999}}) {
        auto read = [&](int64_t i, tally::Text& out) {
            if (i == bad) throw std::bad_alloc();
            out = {text, 1, 1};
            return tally::Cell::kText;
        };
        EXPECT_THROW(tally::count_texts(300000, read, 8), std::bad_alloc) << "row " << bad;
    }
}

TEST(TallySplitColumns, ArrowTextsInSeveralChunksCountTheSameOnThreads) {
    ArrowColumn column;
    std::set<std::string> seen;
    for (int64_t i = 0; i < 200000; ++i) {
        const std::string text = "v" + std::to_string((i * 7919) % 90001);
        if (i % 13 == 0) {
            column.add(nullptr);
            continue;
        }
        column.add(&text);
        seen.insert(text);
    }
    const std::vector<tally::ArrowChunk> chunks{column.chunk(0, 70000), column.chunk(70000, 1), column.chunk(70001)};
    const int64_t missing = (200000 + 12) / 13;
    for (int threads : {1, 4, 8}) expect_counts(tally::count_arrow_texts(chunks, threads), seen.size(), missing);
}

TEST(TallySplitColumns, NumberCountsDoNotDependOnTheThreads) {
    std::mt19937_64 rng(9);
    const size_t n = 400000;
    for (uint64_t range : {uint64_t{20}, uint64_t{30000}, uint64_t{1} << 40}) {
        std::vector<double> floats(n);
        std::vector<int64_t> ints(n);
        std::set<double> float_set;
        std::set<int64_t> int_set;
        int64_t nans = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t r = rng();
            ints[i] = static_cast<int64_t>(r % range) * 977 - 5;
            int_set.insert(ints[i]);
            // signed zeros in different parts are one value
            floats[i] = r % 29 == 0 ? kNaN : (r % 7 == 0 ? (i % 2 ? 0.0 : -0.0) : static_cast<double>(r % range) / 8);
            if (std::isnan(floats[i])) ++nans;
            else float_set.insert(floats[i] == 0 ? 0.0 : floats[i]);
        }
        for (int threads : {1, 2, 8}) {
            expect_counts(tally::count_numbers(numbers(floats, NumberKind::kFloat), threads), float_set.size(), nans);
            expect_counts(tally::count_numbers(numbers(ints, NumberKind::kSigned), threads), int_set.size(), 0);
        }
    }
}
