// The judges of the number targets of zandoro.transformations.kindshift:
// before a step runs, they read the column's values as the step would and
// refuse, with a message that names the column and the first values concerned,
// a conversion that pandas would carry out wrongly (a value wrapped around,
// rounded, cut off, overflowed, read as nanoseconds or made missing) or fail on
// with its own message.
//
//   ranges            the sized integers, the unsigned integers: values outside
//                     the type, fractions, missing values the type cannot hold
//   narrow floats     float32 and float16: overflow, values too close to 0 and
//                     whole numbers they cannot hold exactly
//   whole numbers     counted by their significant bits, exactly
//   texts             the written forms of numbers each target reads
//   number kinds      complex numbers, Fractions, bytes, dates, durations,
//                     periods and intervals, which no number target reads as
//                     they are (check_number_kinds)
//   unread values     lists, dicts and other values that are neither numbers
//                     nor texts, which Float would make missing values
//                     (check_float_readable)
//   texts among       texts of whole numbers next to numbers, which the nullable
//   numbers           integer types read only through pandas' reading of numbers
//                     (check_texts_among_numbers), and NaT among numbers
//                     (check_missing_times_among_values)
//   dates, durations  their whole numbers, through Integer only

#include "values.hpp"

#include "zdo/buffer.hpp"
#include "zdo/kernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kindshift {

namespace {

// The targets whose cast would wrap around, overflow to infinity or fail on a
// value: the sized integers, the unsigned integers and the narrow floats.
// The float64 target coerces what is no number to a missing value by design.
struct NumericTarget {
    const char* key;
    bool integer;
};
constexpr NumericTarget kNumericTargets[] = {
    {"int64", true},  {"int32", true},  {"int16", true},  {"int8", true},     {"uint64", true},
    {"uint32", true}, {"uint16", true}, {"uint8", true},  {"float32", false}, {"float16", false},
};

const NumericTarget* numeric_target(const std::string& key) {
    for (const NumericTarget& target : kNumericTargets)
        if (key == target.key) return &target;
    return nullptr;
}

// Where a value lies outside what the target type holds; missing values never do.
// Floats count by their whole part (the cast truncates), infinity is outside
// every integer type; for the float types only finite values beyond the largest
// one are (they would become infinite).
py::object outside_range(py::handle numbers, const NumericTarget& target, std::string& range) {
    py::handle np = zdo::import("numpy");
    py::handle types = zdo::import("pandas.api.types");
    if (!target.integer) {
        py::object largest = zdo::lookup("builtins", "float")(np.attr("finfo")(target.key).attr("max"));
        std::string shown = py::str(zdo::lookup("builtins", "format")(largest, "g"));
        range = "-" + shown + " to " + shown;
        py::object x = numbers.attr("astype")("float64");
        return compare(x.attr("abs")(), largest, Py_GT) & np.attr("isfinite")(x);
    }
    py::object info = np.attr("iinfo")(target.key);
    py::int_ lowest(info.attr("min"));
    py::int_ highest(info.attr("max"));
    range = std::string(py::str(lowest)) + " to " + std::string(py::str(highest));
    if (zdo::truthy(types.attr("is_integer_dtype")(numbers.attr("dtype")))) {
        // Compared as numpy's int64 or uint64, which take any Python int as a
        // bound (an Arrow column cannot: 2^64 - 1 overflows its comparison).
        const bool is_unsigned = zdo::truthy(types.attr("is_unsigned_integer_dtype")(numbers.attr("dtype")));
        py::object values =
            numbers.attr("to_numpy")(py::arg("dtype") = is_unsigned ? "uint64" : "int64", py::arg("na_value") = 0);
        py::object outside = compare(values, lowest, Py_LT) | compare(values, highest, Py_GT);
        return zdo::lookup("pandas", "Series")(outside & numbers.attr("notna")().attr("to_numpy")(py::arg("dtype") = "bool"),
                                               py::arg("index") = numbers.attr("index"));
    }
    py::object x = numbers.attr("astype")("float64");
    py::object whole = np.attr("trunc")(x);
    // Both bounds are powers of two (or zero), exact as floats.
    py::object lower = zdo::lookup("builtins", "float")(lowest);
    py::object upper = zdo::lookup("builtins", "float")(highest + py::int_(1));
    py::object inside = compare(whole, lower, Py_GE) & compare(whole, upper, Py_LT);
    return x.attr("notna")() & ~inside;
}

// The rows of a categorical `series` whose category is marked in `per_category`
// (bools, one a category): a series of bools on the column's index.
py::object rows_of_categories(py::handle series, py::handle per_category) {
    py::handle np = zdo::import("numpy");
    py::object marked = np.attr("append")(np.attr("asarray")(per_category, py::arg("dtype") = "bool"), false);
    py::object rows = zdo::get_item(marked, series.attr("cat").attr("codes").attr("to_numpy")());  // missing: -1
    return zdo::lookup("pandas", "Series")(rows, py::arg("index") = series.attr("index"));
}

// Where a value is a number with a fractional part.  No integer target takes
// one as it is: the casts cut it off (plain floats, the nullable float types,
// texts read as numbers by Integer) or fail on it, so every source is refused
// alike and the user rounds first.
py::object fractions_refused(py::handle numbers) {
    py::handle np = zdo::import("numpy");
    py::handle types = zdo::import("pandas.api.types");
    if (zdo::truthy(types.attr("is_integer_dtype")(numbers.attr("dtype"))) || integer_categories(numbers.attr("dtype")))
        return py::none();
    py::object x = numbers.attr("astype")("float64");
    py::object fractional = np.attr("isfinite")(x) & compare(x, np.attr("trunc")(x), Py_NE);
    return any_true(fractional) ? fractional : py::none();
}

// The significant bits of the float type `key`: 11 for float16, 24 for
// float32, 53 for float64.
int significant_bits(const char* key) {
    return py::int_(zdo::import("numpy").attr("finfo")(key).attr("nmant")).cast<int>() + 1;
}

// True when every value of an integer series lies within -limit to
// limit (missing values aside).  `lowest` and `highest` are the series' minimum
// and maximum (missing when every value is).
bool integers_within(py::handle lowest, py::handle highest, py::handle limit) {
    if (zdo::truthy(zdo::lookup("pandas", "isna")(lowest))) return true;  // nothing but missing values
    return zdo::truthy(compare(lowest, limit.attr("__neg__")(), Py_GE)) &&
           zdo::truthy(compare(highest, limit, Py_LE));
}

using zdo::Buffer;

// The bits from the highest to the lowest set bit of a magnitude: 2049 has 12,
// 2048 one, 0 none.
inline int significant_bits_of(uint64_t magnitude) {
    return magnitude == 0 ? 0 : 64 - __builtin_clzll(magnitude) - __builtin_ctzll(magnitude);
}

// out[i] = whether values[i] (int64, or uint64 when `is_unsigned`) has more
// significant bits than `bits`.  The magnitude of a negative value is taken in
// uint64, so that the lowest int64 has one too.
void mark_wider_than(const Buffer& values, bool is_unsigned, int bits, const Buffer& out) {
    const int64_t n = values.size();
    const char* in = values.data();
    char* flags = out.mutable_data();
    const std::ptrdiff_t in_stride = values.stride();
    const std::ptrdiff_t out_stride = out.stride();
    for (int64_t i = 0; i < n; ++i) {
        const uint64_t raw = zdo::kernel::load<uint64_t>(in + i * in_stride);
        const bool negative = !is_unsigned && static_cast<int64_t>(raw) < 0;
        const uint64_t magnitude = negative ? uint64_t{0} - raw : raw;
        flags[i * out_stride] = significant_bits_of(magnitude) > bits ? 1 : 0;
    }
}

// Where a whole number has more significant bits than `bits`, so that a float
// type with that many comes out with another number: 2049 as float16 (11 bits)
// is 2048, 16777217 as float32 (24) is 16777216, 9007199254740993 as float64
// (53) is 9007199254740992.  `ints` is a series of an integer type, or of
// Python ints (the reading of whole numbers beyond 64 bits); missing values
// never change.  A series of bools, None when nothing changes.
py::object integers_changed(py::handle ints, int bits) {
    py::handle np = zdo::import("numpy");
    py::handle types = zdo::import("pandas.api.types");
    py::object dtype = ints.attr("dtype");
    py::object changed;
    if (zdo::truthy(types.attr("is_integer_dtype")(dtype))) {
        // One pass over the values as int64 or uint64 (missing values as 0).
        const bool is_unsigned = zdo::truthy(types.attr("is_unsigned_integer_dtype")(dtype));
        py::object values =
            ints.attr("to_numpy")(py::arg("dtype") = is_unsigned ? "uint64" : "int64", py::arg("na_value") = 0);
        changed = np.attr("empty")(py::len(values), py::arg("dtype") = "bool");
        Buffer in(values, false);
        Buffer out(changed, true);
        zdo::Unlocked unlocked;
        mark_wider_than(in, is_unsigned, bits, out);
    } else {
        // Python ints beyond 64 bits: only a column that holds such a number
        // is read this way, one value at a time.
        py::list flags;
        py::handle isna = zdo::lookup("pandas", "isna");
        py::handle absolute = zdo::lookup("builtins", "abs");
        for (py::handle value : ints.attr("tolist")()) {
            bool more = false;
            if (!zdo::truthy(isna(value))) {
                py::object m = absolute(value);
                if (zdo::truthy(m)) {
                    py::object lowest_bit = m.attr("__and__")(m.attr("__neg__")());
                    more = m.attr("__floordiv__")(lowest_bit).attr("bit_length")().cast<int>() > bits;
                }
            }
            flags.append(py::bool_(more));
        }
        changed = np.attr("array")(flags, py::arg("dtype") = "bool");
    }
    if (!any_true(changed)) return py::none();
    return zdo::lookup("pandas", "Series")(changed, py::arg("index") = ints.attr("index"));
}

// Values that a float type turns into 0, or into a subnormal number more than
// this share of the value off (1e-9 as float16 is 0, 1e-7 is 1.19e-7, 19 % off;
// a normal number is off by at most 0.05 %, in float16).
constexpr double kTinyTolerance = 0.01;
constexpr const char* kTinyTolerancePercent = "1 %";

// What a narrow float type makes of the floats of a column, per value.
constexpr int8_t kFloatFits = 0;
constexpr int8_t kBeyondRange = 1;  // a finite value beyond the largest float of the type
constexpr int8_t kTooTiny = 2;      // a nonzero value that becomes 0 or a subnormal kTinyTolerance off
constexpr int8_t kWideWhole = 3;    // a whole number within +-2^53 with more significant bits than the type

// The largest magnitude up to which float64 holds every whole number exactly.
constexpr double kExactWholeLimit = 9007199254740992.0;  // 2^53
// The smallest magnitude from which every float64 is a whole number.
constexpr double kAllWhole = 4503599627370496.0;  // 2^52

struct FloatMisfits {
    int64_t outside = 0;
    int64_t tiny = 0;
    int64_t wide_whole = 0;
    bool all_whole = true;  // every value not missing is whole and within +-2^53
    bool beyond_exact = false;  // a whole value of 2^53 or more in magnitude (a float may have rounded it)
};

// x as the float type of `bits` significant bits stores it, for a magnitude
// below the type's smallest normal number (its subnormal range): float32 by
// the machine's own rounding, float16 as the nearest multiple of 2^-24 (ties
// to even, as numpy rounds).
inline double subnormal_round_trip(double x, int bits) {
    if (bits == 24) return static_cast<double>(static_cast<float>(x));
    return std::nearbyint(std::ldexp(x, 24)) * std::ldexp(1.0, -24);
}

// codes[i] = what the float type (`largest`, `smallest_normal`, `bits`) makes
// of values[i] (float64): kFloatFits, kBeyondRange, kTooTiny or kWideWhole.
// Missing values fit; infinities fit but are no whole numbers.
FloatMisfits mark_float_misfits(const Buffer& values, double largest, double smallest_normal, int bits,
                                const Buffer& codes) {
    FloatMisfits found;
    const int64_t n = values.size();
    const char* in = values.data();
    char* out = codes.mutable_data();
    // (in locals: the stores through `out` could alias the buffers' fields)
    const std::ptrdiff_t in_stride = values.stride();
    const std::ptrdiff_t out_stride = codes.stride();
    for (int64_t i = 0; i < n; ++i) {
        const double x = zdo::kernel::load<double>(in + i * in_stride);
        const double magnitude = std::fabs(x);
        int8_t code = kFloatFits;
        if (x == x) {  // not missing
            const bool finite = magnitude <= std::numeric_limits<double>::max();
            // From 2^52 on every float is whole; below, its truncation to int64 tells.
            const bool whole =
                finite && (magnitude >= kAllWhole || static_cast<double>(static_cast<int64_t>(x)) == x);
            // An infinity is no whole number, but neither does it make the column one of
            // fractions: the others are judged as they would be without it.
            if (finite && (!whole || magnitude > kExactWholeLimit)) found.all_whole = false;
            if (whole && magnitude >= kExactWholeLimit) found.beyond_exact = true;
            if (finite && magnitude > largest) {
                code = kBeyondRange;
                ++found.outside;
            } else if (whole) {
                if (magnitude <= kExactWholeLimit &&
                    significant_bits_of(static_cast<uint64_t>(magnitude)) > bits) {
                    code = kWideWhole;
                    ++found.wide_whole;
                }
            } else if (magnitude > 0 && magnitude < smallest_normal &&
                       std::fabs(subnormal_round_trip(x, bits) - x) > kTinyTolerance * magnitude) {
                code = kTooTiny;
                ++found.tiny;
            }
        }
        out[i * out_stride] = static_cast<char>(code);
    }
    return found;
}

// What a quick pass over floats (float64) counts, to tell whether a narrow
// float type may change any: most columns pass on this alone, and only the
// others are marked value by value (mark_float_misfits).
struct FloatCounts {
    int64_t unusual = 0;       // finite beyond the largest float of the type, or nonzero below its smallest normal
                               // (on a column judged as floats, counted up to the block of the first one only)
    bool all_whole = true;     // every present value whole within +-2^53
    int64_t beyond_exact = 0;  // whole from 2^53 on (on a column judged as floats, counted up to the block of its
                               // first fraction)
    int64_t wide_whole = 0;    // whole within +-2^53 with more significant bits than the type (likewise)
};

// True when x is a whole number within +-2^53: below 2^52 when adding and
// taking off 2^52 (which rounds to a whole number) gives x back; every float
// from 2^52 on is whole.
inline bool exact_whole(double magnitude) {
    return magnitude <= kExactWholeLimit &&
           (magnitude >= kAllWhole || (magnitude + kAllWhole) - kAllWhole == magnitude);
}

// The loops over a column's floats or whole numbers are the hot part of a
// check on millions of rows: they are optimised for speed, where the rest of
// the module is optimised for size (KINDSHIFT_LOOPS_BEGIN ... _END).
#if defined(__GNUC__) && !defined(__clang__)
#define KINDSHIFT_LOOPS_BEGIN _Pragma("GCC push_options") _Pragma("GCC optimize(\"O3\")")
#define KINDSHIFT_LOOPS_END _Pragma("GCC pop_options")
#else
#define KINDSHIFT_LOOPS_BEGIN
#define KINDSHIFT_LOOPS_END
#endif

KINDSHIFT_LOOPS_BEGIN

// What count_float_misfits counts in one block of floats.
struct FloatTally {
    int64_t fractions = 0;  // present values that are no whole numbers within +-2^53
    int64_t unusual = 0;
    int64_t beyond_exact = 0;
    int64_t wide_whole = 0;
};

// The tally of the floats at(start) ... at(end - 1), with no branch on the
// values, so that the compiler vectorises the loop (the counts are kept as
// floats, exact within a block, as the vector units of every x86-64 machine
// count floats, not 64-bit integers).
template <class At>
FloatTally tally_floats(At at, int64_t start, int64_t end, double largest, double smallest_normal, double split) {
    constexpr double kLargestDouble = std::numeric_limits<double>::max();
    double fractions = 0, unusual = 0, beyond_exact = 0, wide_whole = 0;
    for (int64_t i = start; i < end; ++i) {
        const double x = at(i);
        const double magnitude = std::fabs(x);
        // exact_whole, without branches
        const bool whole = (magnitude <= kExactWholeLimit) &
                           ((magnitude >= kAllWhole) | ((magnitude + kAllWhole) - kAllWhole == magnitude));
        fractions += ((magnitude <= kLargestDouble) & !whole) ? 1.0 : 0.0;  // infinities aside
        unusual += (((magnitude < smallest_normal) & (magnitude != 0)) |
                    ((magnitude > largest) & (magnitude <= kLargestDouble)))
                       ? 1.0
                       : 0.0;
        beyond_exact += ((magnitude >= kExactWholeLimit) & (magnitude <= kLargestDouble)) ? 1.0 : 0.0;
        const double scaled = magnitude * split;
        wide_whole +=
            (whole & (magnitude < kExactWholeLimit) & (scaled - (scaled - magnitude) != magnitude)) ? 1.0 : 0.0;
    }
    FloatTally tally;
    tally.fractions = static_cast<int64_t>(fractions);
    tally.unusual = static_cast<int64_t>(unusual);
    tally.beyond_exact = static_cast<int64_t>(beyond_exact);
    tally.wide_whole = static_cast<int64_t>(wide_whole);
    return tally;
}

// True when every present float at(start) ... at(end - 1) is a whole number of
// at most `limit` (below 2^52) in magnitude: such a block adds nothing to any
// count when the type holds every whole number up to `limit` (no fraction, no
// value beyond its range or too close to 0, none too wide).  Half the work of
// tally_floats, and most blocks of counts and codes stored as floats pass.
template <class At>
bool small_whole_block(At at, int64_t start, int64_t end, double limit) {
    double fractions = 0, most = 0;
    for (int64_t i = start; i < end; ++i) {
        const double x = at(i);
        const double magnitude = std::fabs(x);
        fractions += ((x == x) & ((magnitude + kAllWhole) - kAllWhole != magnitude)) ? 1.0 : 0.0;
        most = magnitude > most ? magnitude : most;
    }
    return fractions == 0 && most <= limit;
}

// Whether the float magnitude m is unusual (see FloatCounts): 1.0 or 0.0.
inline double unusual_magnitude(double m, double largest, double smallest_normal) {
    constexpr double kLargestDouble = std::numeric_limits<double>::max();
    return (((m < smallest_normal) & (m != 0)) | ((m > largest) & (m <= kLargestDouble))) ? 1.0 : 0.0;
}

// How many of the floats at(start) ... at(end - 1) are unusual (see FloatCounts).
// Four sums, each over every fourth float: the vector units add into them side
// by side instead of each addition waiting for the one before (a third less
// time on a column of millions of fractions, the pass every narrow float
// check of one reads to its end).
template <class At>
int64_t count_unusual(At at, int64_t start, int64_t end, double largest, double smallest_normal) {
    double sums[4] = {0, 0, 0, 0};
    int64_t i = start;
    for (; i + 4 <= end; i += 4) {
        for (int k = 0; k < 4; ++k) sums[k] += unusual_magnitude(std::fabs(at(i + k)), largest, smallest_normal);
    }
    double unusual = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    for (; i < end; ++i) unusual += unusual_magnitude(std::fabs(at(i)), largest, smallest_normal);
    return static_cast<int64_t>(unusual);
}

// One pass, block by block: the whole numbers are counted up to the block of
// the first value with a fraction (usually the first block); from there on a
// column is judged as floats, and needs only its range looked at, up to the
// block of the first unusual value.  `whole_numbers` asks for the counts of
// whole numbers to the end in any case (texts and objects, whose whole numbers
// are read exactly).  A whole number has more significant bits than `bits`
// when Veltkamp's splitting, which rounds it to `bits` bits, changes it.
FloatCounts count_float_misfits(const Buffer& values, double largest, double smallest_normal, int bits,
                                bool whole_numbers) {
    constexpr int64_t kBlock = 2048;
    FloatCounts counts;
    const int64_t n = values.size();
    const char* in = values.data();
    const std::ptrdiff_t in_stride = values.stride();
    // An aligned array without gaps is read as doubles, which the compiler vectorises.
    const bool contiguous = in_stride == static_cast<std::ptrdiff_t>(sizeof(double)) &&
                            reinterpret_cast<std::uintptr_t>(in) % alignof(double) == 0;
    const double* dense_values = reinterpret_cast<const double*>(in);
    auto dense = [dense_values](int64_t i) { return dense_values[i]; };
    auto strided = [in, in_stride](int64_t i) { return zdo::kernel::load<double>(in + i * in_stride); };
    const double split = std::ldexp(1.0, 53 - bits) + 1.0;
    // Whole numbers up to 2^bits have at most `bits` significant bits; the
    // narrow types' range and smallest normal number lie beyond and below them.
    const double small = std::ldexp(1.0, bits);
    int64_t i = 0;
    for (; i < n; i += kBlock) {
        const int64_t end = std::min(n, i + kBlock);
        if (contiguous ? small_whole_block(dense, i, end, small) : small_whole_block(strided, i, end, small))
            continue;
        const FloatTally tally = contiguous ? tally_floats(dense, i, end, largest, smallest_normal, split)
                                            : tally_floats(strided, i, end, largest, smallest_normal, split);
        counts.unusual += tally.unusual;
        counts.beyond_exact += tally.beyond_exact;
        counts.wide_whole += tally.wide_whole;
        if (tally.fractions > 0) {
            counts.all_whole = false;
            if (!whole_numbers) {
                i = end;
                break;
            }
        }
    }
    for (; i < n && counts.unusual == 0; i += kBlock) {
        const int64_t end = std::min(n, i + kBlock);
        counts.unusual = contiguous ? count_unusual(dense, i, end, largest, smallest_normal)
                                    : count_unusual(strided, i, end, largest, smallest_normal);
    }
    return counts;
}

KINDSHIFT_LOOPS_END

// Texts that the float casts read as missing values ("nan", " NaN", "-nan"),
// as Python's float() does.
py::object nan_texts(py::handle series) {
    py::list words;
    for (const char* word : {"nan", "+nan", "-nan"}) words.append(word);
    py::object texts = series.attr("astype")("object").attr("astype")("str").attr("str");
    return texts.attr("strip")().attr("str").attr("lower")().attr("isin")(words).attr("to_numpy")(py::arg("dtype") = "bool");
}

// Where a value is a text that the cast to an integer type cannot read although
// it is a whole number: "1.0", "1e3".  The cast reads texts as integer literals;
// to the nullable integer types (with missing values) text columns give them
// without sign or blanks.  The Integer target without missing values reads
// every value as a number.
// Where the texts among `values` (a series) are not written as integer literals.
py::object unreadable_texts(py::handle values, const char* literal) {
    py::object is_text = values.attr("map")(zdo::lookup("builtins", "str").attr("__instancecheck__")).attr("astype")("bool");
    py::object as_written = values.attr("where")(is_text, "").attr("astype")("str");
    py::object readable = as_written.attr("str").attr("fullmatch")(literal).attr("astype")("bool");
    return is_text & ~readable;
}

py::object texts_refused(py::handle series, py::handle numbers, const std::string& key, bool missing) {
    if (key == "int64" && !missing) return py::none();
    py::handle types = zdo::import("pandas.api.types");
    py::object dtype = series.attr("dtype");
    if (zdo::truthy(types.attr("is_numeric_dtype")(dtype)) || zdo::truthy(types.attr("is_bool_dtype")(dtype)))
        return py::none();
    const bool string_dtype = zdo::is_instance(dtype, zdo::lookup("pandas", "StringDtype"));
    const char* literal = string_dtype && missing ? "-?[0-9]+" : "\\s*[+-]?[0-9]+\\s*";
    py::object unreadable;
    if (string_dtype) {
        // Every value is a text: the column's own vectorised matching.
        py::object readable = series.attr("str").attr("fullmatch")(literal).attr("fillna")(true).attr("astype")("bool");
        unreadable = ~readable;
    } else if (zdo::is_instance(dtype, zdo::lookup("pandas", "CategoricalDtype"))) {
        // Each category once, then their rows (a missing value has the code -1).
        py::object categories = zdo::lookup("pandas", "Series")(dtype.attr("categories")).attr("astype")("object");
        py::handle np = zdo::import("numpy");
        py::object per_code = np.attr("append")(unreadable_texts(categories, literal).attr("to_numpy")(), false);
        py::object rows = zdo::get_item(per_code, series.attr("cat").attr("codes").attr("to_numpy")());
        unreadable = zdo::lookup("pandas", "Series")(rows, py::arg("index") = series.attr("index"));
    } else {
        unreadable = unreadable_texts(series.attr("astype")("object"), literal);
    }
    py::object refused = unreadable & numbers.attr("notna")();
    return any_true(refused) ? refused : py::none();
}

// Dates, times and durations become numbers only as Integer, their whole number
// in the column's unit, and only without missing values: a missing one would
// become the number -9223372036854775808.  Pandas refuses every other numeric
// cast of them with its own message.
void check_datetimes_fit(py::handle self, py::handle series, const std::string& key, const std::string& target_name) {
    std::string shown_column = html_of(self.attr("column"));
    py::object dtype = series.attr("dtype");
    const std::string kind = is_datetime_dtype(dtype) ? "dates and times" : "durations";
    py::object missing = series.attr("isna")();
    const bool integer = key.rfind("int", 0) == 0 || key.rfind("uint", 0) == 0;
    if (integer && any_true(missing))
        zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds missing " + kind + ", e.g. in " +
                                 first_rows(series, missing) + ".<br>" + target_name +
                                 " cannot hold them. Please drop or fill them first.");
    if (key == "int64") return;
    py::object present = series.attr("notna")();
    zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds " + kind + ", e.g. " +
                             first_values(series, any_true(present) ? present : missing) +
                             ".<br>They cannot be converted to " + target_name +
                             ". Please choose Integer, which gives their whole numbers.");
}

// `where` marks the values, or is None with `rows` their first positions.
[[noreturn]] void refuse_not_numbers(const std::string& shown_column, py::handle series, py::handle where,
                                     const std::string& target_name, py::object rows = py::object()) {
    zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds values that are not numbers, e.g. " +
                             first_values(series, where, rows) + ".<br>Only numbers can be converted to " +
                             target_name + ".");
}

[[noreturn]] void refuse_outside(const std::string& shown_column, py::handle series, py::handle where,
                                 const std::string& target_name, const std::string& range) {
    zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds values outside the range of " + target_name +
                             " (" + range + "), e.g. " + first_values(series, where) +
                             ".<br>Converting them would change their values. Please choose a data type that "
                             "holds them.");
}

// What a narrow float type (float32, float16) would do to the values of a column.
enum class Misfit { kFits, kNotNumbers, kOutside, kWhole, kTiny };

struct Verdict {
    Misfit misfit = Misfit::kFits;
    py::object where;            // the values concerned (bools, over the values judged)
    py::object rows;             // or, with `where` None: the positions of the first of them (for the examples)
    std::string range;           // kOutside: the target's range
    bool float_changes = false;  // kWhole: Float (64-bit) would change some of them too
};

Verdict verdict_of(Misfit misfit, py::object where) {
    Verdict verdict;
    verdict.misfit = misfit;
    verdict.where = std::move(where);
    return verdict;
}

// The whole numbers `ints` (see integers_changed) that a float type of `bits`
// significant bits changes.
Verdict whole_numbers_verdict(py::handle ints, int bits) {
    py::object changed = integers_changed(ints, bits);
    if (changed.is_none()) return Verdict();
    Verdict verdict = verdict_of(Misfit::kWhole, changed);
    py::object refused = ints.attr("__getitem__")(changed.attr("to_numpy")(py::arg("dtype") = "bool"));
    verdict.float_changes = !integers_changed(refused, significant_bits("float64")).is_none();
    return verdict;
}

// ---- refusals of whole numbers named by their first rows
//
// A column whose whole numbers a narrow float type changes is refused with the
// first of them as examples: the judges below find those rows block by block
// on the column's buffer and stop once they have enough, with no mask over the
// column.

// How many refused rows a message's examples are read from (see first_values).
constexpr int64_t kExampleRows = 1000;

KINDSHIFT_LOOPS_BEGIN

struct WideFound {
    int64_t found = 0;            // positions written to `first`
    bool beyond_float64 = false;  // a value with more than 53 significant bits
};

// Into first[0, limit): the positions, in order, of the first values (int64,
// or uint64 when `is_unsigned`) with more significant bits than `bits`.  Reads
// block by block and stops once it has `limit` of them and, when
// `need_beyond_float64`, has seen a value with more than 53 (or read them all).
WideFound find_wider_than(const Buffer& values, bool is_unsigned, int bits, int64_t* first, int64_t limit,
                          bool need_beyond_float64) {
    constexpr int64_t kBlock = 4096;
    WideFound result;
    const int64_t n = values.size();
    const char* in = values.data();
    const std::ptrdiff_t stride = values.stride();
    auto bits_at = [&](int64_t i) {
        const uint64_t raw = zdo::kernel::load<uint64_t>(in + i * stride);
        const bool negative = !is_unsigned && static_cast<int64_t>(raw) < 0;
        return significant_bits_of(negative ? uint64_t{0} - raw : raw);
    };
    for (int64_t start = 0; start < n; start += kBlock) {
        const int64_t end = std::min(n, start + kBlock);
        int most = 0;
        int64_t wide = 0;
        for (int64_t i = start; i < end; ++i) {
            const int b = bits_at(i);
            wide += b > bits;
            most = std::max(most, b);
        }
        if (most > 53) result.beyond_float64 = true;
        for (int64_t i = start; wide > 0 && i < end && result.found < limit; ++i)
            if (bits_at(i) > bits) first[result.found++] = i;
        if (result.found >= limit && (!need_beyond_float64 || result.beyond_float64)) break;
    }
    return result;
}

// Into first[0, limit): the positions, in order, of the first floats (float64)
// that are whole within +-2^53 and have more significant bits than `bits`.
// Reads up to the last one wanted.
int64_t find_wide_whole_floats(const Buffer& values, int bits, int64_t* first, int64_t limit) {
    const int64_t n = values.size();
    const char* in = values.data();
    const std::ptrdiff_t stride = values.stride();
    const double split = std::ldexp(1.0, 53 - bits) + 1.0;
    int64_t found = 0;
    for (int64_t i = 0; i < n && found < limit; ++i) {
        const double magnitude = std::fabs(zdo::kernel::load<double>(in + i * stride));
        if (magnitude < kExactWholeLimit && exact_whole(magnitude)) {
            const double scaled = magnitude * split;
            if (scaled - (scaled - magnitude) != magnitude) first[found++] = i;
        }
    }
    return found;
}

KINDSHIFT_LOOPS_END

// A verdict of whole numbers refused, naming the first `found` positions of `first_rows`.
Verdict wide_whole_verdict(py::object first_rows, int64_t found, bool float_changes) {
    Verdict verdict;
    verdict.misfit = Misfit::kWhole;
    verdict.where = py::none();
    verdict.rows = first_rows[py::slice(0, static_cast<Py_ssize_t>(found), 1)];
    verdict.float_changes = float_changes;
    return verdict;
}

// The whole numbers of an integer series that a float type of `bits`
// significant bits changes, judged on the column's buffer (int64 or uint64,
// missing values as 0, which every type holds): the verdict names the first
// rows concerned.  Float (64-bit) changes some of them too when one has more
// than 53 significant bits, which only a value of 2^53 or more in magnitude can
// have (`lowest` and `highest` are the series' extremes): only then is the
// whole column read.
Verdict wide_integers_verdict(py::handle ints, int bits, py::handle lowest, py::handle highest) {
    py::handle np = zdo::import("numpy");
    py::handle types = zdo::import("pandas.api.types");
    py::object dtype = ints.attr("dtype");
    const bool is_unsigned = zdo::truthy(types.attr("is_unsigned_integer_dtype")(dtype));
    const char* wide_type = is_unsigned ? "uint64" : "int64";
    // numpy's own 64-bit integers are read in place.
    const bool in_place = zdo::is_instance(dtype, np.attr("dtype")) && py::str(dtype).equal(py::str(wide_type));
    py::object values = in_place ? ints.attr("to_numpy")()
                                 : ints.attr("to_numpy")(py::arg("dtype") = wide_type, py::arg("na_value") = 0);
    const bool may_pass_float64 = !integers_within(lowest, highest, py::int_(9007199254740992LL));
    py::object first_rows = np.attr("empty")(kExampleRows, py::arg("dtype") = "int64");
    WideFound found;
    {
        Buffer in(values, false);
        Buffer out(first_rows, true);
        zdo::Unlocked unlocked;
        found = find_wider_than(in, is_unsigned, bits, reinterpret_cast<int64_t*>(out.mutable_data()), kExampleRows,
                                may_pass_float64);
    }
    if (found.found == 0) return Verdict();
    return wide_whole_verdict(first_rows, found.found, found.beyond_float64);
}

// The examples of a verdict: the first values concerned.
std::string verdict_examples(py::handle series, const Verdict& verdict) {
    if (verdict.where.is_none() && verdict.rows) return first_values(series, py::none(), verdict.rows);
    return first_values(series, verdict.where);
}

// Where a value is written as a whole number: an integer object (Python's or
// numpy's) or a text of digits, with a sign and blanks or not.  Such values
// are read exactly, never through a float.  A numpy array of bools.
py::object written_whole(py::handle values) {
    const char* literal = "\\s*[+-]?[0-9]+\\s*";
    py::object written;
    if (zdo::is_instance(values.attr("dtype"), zdo::lookup("pandas", "StringDtype"))) {
        written = values.attr("str").attr("fullmatch")(literal).attr("fillna")(false).attr("astype")("bool");
    } else {
        py::object is_integer =
            values.attr("map")(zdo::lookup("numbers", "Integral").attr("__instancecheck__")).attr("astype")("bool");
        py::object is_text =
            values.attr("map")(zdo::lookup("builtins", "str").attr("__instancecheck__")).attr("astype")("bool");
        py::object as_written = values.attr("where")(is_text, "").attr("astype")("str");
        py::object digits = as_written.attr("str").attr("fullmatch")(literal).attr("astype")("bool");
        written = is_integer | (is_text & digits);
    }
    return written.attr("to_numpy")(py::arg("dtype") = "bool");
}

// True when a text among `values` is a number to Python's float() only, not to
// pandas' own reading (pd.to_numeric), the one reading of number texts for
// every target: an underscore between digits ("1_000"), digits of another
// script ("١٢", "１２").  Vectorised; False when no value is a text.
bool loose_number_texts(py::handle values) {
    if (py::str(values.attr("dtype")).equal(py::str("object"))) {
        // Objects: their texts joined into one, looked at by Python's own string
        // methods (pandas' would call one function per value, twice).
        py::object is_text =
            values.attr("map")(zdo::lookup("builtins", "str").attr("__instancecheck__")).attr("to_numpy")(
                py::arg("dtype") = "bool");
        if (!any_true(is_text)) return false;
        py::object texts = values.attr("to_numpy")()[is_text];
        py::str joined = py::str("").attr("join")(texts.attr("tolist")());
        return !zdo::truthy(joined.attr("isascii")()) || zdo::truthy(joined.attr("__contains__")("_"));
    }
    py::object texts;
    try {
        texts = values.attr("str");
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_AttributeError)) throw;
        return false;
    }
    // A value that is no text gives a missing answer (NaN, which is float64 when
    // no value is a text): compared, never filled with a bool.
    py::object non_ascii = texts.attr("isascii")().attr("eq")(false);
    py::object underscore = texts.attr("contains")("_", py::arg("regex") = false).attr("eq")(true);
    return any_true(non_ascii | underscore);
}

// Texts, objects and categories read as float64 by the quick cast, which
// reads numbers as pandas does, save the texts only Python's float() reads
// ("1_000": no numbers to pandas' reading, the one every target uses).  Empty
// where there are such texts or the cast fails: then pandas' own, slower
// reading tells the values that are no numbers.
std::optional<py::object> quick_float_reading(py::handle values) {
    py::object floats;
    try {
        floats = values.attr("astype")("float64");
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
        return std::nullopt;
    }
    if (loose_number_texts(values)) return std::nullopt;
    return floats;
}

// The positions of the first values (up to kExampleRows) of a column of texts,
// objects or categories that pandas' reading of numbers does not read, missing
// values aside, and texts that the float casts read as missing values ("nan")
// too where `nan_texts_read`: read block by block, stopping once enough are
// found, so that a refusal costs a reading of the rows up to them.  Empty when
// every value reads.
py::object first_not_numbers(py::handle series, bool nan_texts_read) {
    constexpr Py_ssize_t kBlock = 1 << 16;
    py::handle np = zdo::import("numpy");
    py::handle to_numeric = zdo::lookup("pandas", "to_numeric");
    const Py_ssize_t n = static_cast<Py_ssize_t>(py::len(series));
    py::list parts;
    Py_ssize_t found = 0;
    for (Py_ssize_t start = 0; start < n && found < kExampleRows; start += kBlock) {
        py::object block = series.attr("iloc")[py::slice(start, std::min(start + kBlock, n), 1)];
        py::object numbers = to_numeric(block.attr("astype")("object"), py::arg("errors") = "coerce");
        py::object refused = (block.attr("notna")() & numbers.attr("isna")()).attr("to_numpy")(py::arg("dtype") = "bool");
        if (!any_true(refused)) continue;
        if (nan_texts_read) refused = refused & ~nan_texts(block);
        py::object hits = np.attr("flatnonzero")(refused)[py::slice(0, kExampleRows - found, 1)];
        const Py_ssize_t count = static_cast<Py_ssize_t>(py::len(hits));
        if (count == 0) continue;
        parts.append(hits + py::int_(start));
        found += count;
    }
    if (found == 0) return py::none();
    return np.attr("concatenate")(parts);
}

// Judges the values of a column (any type but categories) for the narrow float
// type `target`.  Whole numbers must come out exactly, counted by their
// significant bits: integer types, Python ints and texts of digits always, and
// floats when every one of the column is whole within +-2^53 (a count or a
// code stored as floats).  Other floats (a column with a fraction or beyond
// 2^53, and texts of them) are judged as floats: rounding to the nearest float
// of the target is accepted, as for 0.1, but not an overflow, nor a nonzero
// value that becomes 0 or a far-off subnormal.  Texts are read as pandas reads
// numbers; those that read as missing floats ("nan") stay missing values, as
// the cast reads them.
Verdict judge_narrow_float(py::handle values, const NumericTarget& target, bool by_rows = false) {
    py::handle np = zdo::import("numpy");
    py::handle pd = zdo::import("pandas");
    py::handle types = zdo::import("pandas.api.types");
    py::object dtype = values.attr("dtype");
    const int bits = significant_bits(target.key);
    Verdict verdict;
    if (zdo::truthy(types.attr("is_integer_dtype")(dtype))) {
        // Whole numbers within -2^bits to 2^bits, the common case, are exact
        // (and within range) after the pass that finds the extremes.
        py::object lowest = values.attr("min")();
        py::object highest = values.attr("max")();
        if (integers_within(lowest, highest, py::int_(1LL << bits))) return verdict;
        py::object largest = zdo::lookup("builtins", "int")(np.attr("finfo")(target.key).attr("max"));
        if (!integers_within(lowest, highest, largest)) {
            py::object outside = outside_range(values, target, verdict.range);
            verdict.misfit = Misfit::kOutside;
            verdict.where = outside;
            return verdict;
        }
        if (by_rows) return wide_integers_verdict(values, bits, lowest, highest);
        return whole_numbers_verdict(values, bits);
    }
    py::object floats;
    const bool numeric = zdo::truthy(types.attr("is_numeric_dtype")(dtype));
    if (numeric) {
        if (zdo::is_instance(dtype, np.attr("dtype")) &&
            zdo::truthy(np.attr("can_cast")(dtype, target.key, py::arg("casting") = "safe")))
            return verdict;  // float16 as float32: every value as it is
        floats = zdo::borrow(values);
    } else {
        // Texts and objects: a float cast is quick and reads numbers as pandas
        // does, save the texts only Python reads ("1_000"); where there are
        // such, or the cast fails, pandas' reading names the values that are
        // no numbers.
        std::optional<py::object> quick = quick_float_reading(values);
        if (quick) {
            floats = *quick;
        } else {
            py::object refused = first_not_numbers(values, true);
            if (!refused.is_none()) {
                Verdict verdict = verdict_of(Misfit::kNotNumbers, py::none());
                verdict.rows = refused;
                return verdict;
            }
            py::object numbers = pd.attr("to_numeric")(values.attr("astype")("object"), py::arg("errors") = "coerce");
            floats = numbers.attr("astype")("float64");
        }
    }
    // One pass over the floats finds those beyond the range, those too close
    // to 0 and the whole numbers the target cannot hold.
    // (numpy's float64 is read in place: its missing values are NaN already.)
    const bool in_place = py::str(floats.attr("dtype")).equal(py::str("float64")) &&
                          zdo::is_instance(floats.attr("dtype"), np.attr("dtype"));
    py::object x = in_place ? floats.attr("to_numpy")()
                            : floats.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np.attr("nan"));
    const double largest = py::float_(np.attr("finfo")(target.key).attr("max")).cast<double>();
    const double smallest = py::float_(np.attr("finfo")(target.key).attr("smallest_normal")).cast<double>();
    {
        FloatCounts counts;
        {
            Buffer in(x, false);
            zdo::Unlocked unlocked;
            counts = count_float_misfits(in, largest, smallest, bits, !numeric);
        }
        const bool exact_reading = !numeric && (counts.wide_whole > 0 || counts.beyond_exact > 0);
        if (counts.unusual == 0 && !(counts.all_whole && counts.wide_whole > 0) && !exact_reading) return verdict;
        if (by_rows && numeric && counts.unusual == 0 && counts.all_whole && counts.wide_whole > 0) {
            // Whole numbers stored as floats, some of which the target changes:
            // named by their first rows.
            py::object first_rows = np.attr("empty")(kExampleRows, py::arg("dtype") = "int64");
            int64_t found = 0;
            {
                Buffer in(x, false);
                Buffer out(first_rows, true);
                zdo::Unlocked unlocked;
                found = find_wide_whole_floats(in, bits, reinterpret_cast<int64_t*>(out.mutable_data()),
                                               kExampleRows);
            }
            return wide_whole_verdict(first_rows, found, false);
        }
    }
    py::object codes = np.attr("empty")(py::len(x), py::arg("dtype") = "int8");
    FloatMisfits found;
    {
        Buffer in(x, false);
        Buffer out(codes, true);
        zdo::Unlocked unlocked;
        found = mark_float_misfits(in, largest, smallest, bits, out);
    }
    auto rows_where = [&](int code) {
        return pd.attr("Series")(compare(codes, py::int_(code), Py_EQ), py::arg("index") = values.attr("index"));
    };
    if (found.outside > 0) {
        outside_range(pd.attr("Series")(x), target, verdict.range);  // the range's text
        verdict.misfit = Misfit::kOutside;
        verdict.where = rows_where(kBeyondRange);
        return verdict;
    }
    // Values written as whole numbers (ints among objects, texts of digits) are
    // read exactly where their float may differ from them (from 2^53 on) or is
    // judged as a float (a fraction elsewhere in the column): only those.
    const bool wide_among_fractions = found.wide_whole > 0 && !found.all_whole;
    if (!numeric && (wide_among_fractions || found.beyond_exact)) {
        py::object candidates = compare(codes, py::int_(kWideWhole), Py_EQ);
        if (found.beyond_exact)
            candidates = candidates | (compare(np.attr("abs")(x), py::float_(kExactWholeLimit), Py_GE) &
                                       compare(np.attr("trunc")(x), x, Py_EQ));
        py::object at = np.attr("flatnonzero")(candidates);
        py::object subset = values.attr("iloc")[at];
        py::object written = written_whole(subset);
        if (any_true(written)) {
            py::object ints = pd.attr("to_numeric")(subset.attr("astype")("object").attr("__getitem__")(written));
            Verdict among_whole = whole_numbers_verdict(ints, bits);
            if (among_whole.misfit != Misfit::kFits) {
                py::object rows = np.attr("zeros")(py::len(values), py::arg("dtype") = "bool");
                py::object changed = np.attr("zeros")(py::len(at), py::arg("dtype") = "bool");
                changed.attr("__setitem__")(written, among_whole.where.attr("to_numpy")(py::arg("dtype") = "bool"));
                rows.attr("__setitem__")(at, changed);
                among_whole.where = pd.attr("Series")(rows, py::arg("index") = values.attr("index"));
                return among_whole;
            }
        }
    }
    if (found.all_whole && found.wide_whole > 0) return verdict_of(Misfit::kWhole, rows_where(kWideWhole));
    if (found.tiny > 0) return verdict_of(Misfit::kTiny, rows_where(kTooTiny));
    return verdict;
}

// Refuses a conversion to float32 or float16 that would change a value (see
// judge_narrow_float).  Categories are judged once each, then named by row.
void check_narrow_float_fits(py::handle series, const NumericTarget& target, const std::string& shown_column,
                             const std::string& target_name) {
    py::handle pd = zdo::import("pandas");
    py::object dtype = series.attr("dtype");
    Verdict verdict;
    if (zdo::is_instance(dtype, pd.attr("CategoricalDtype"))) {
        verdict = judge_narrow_float(pd.attr("Series")(dtype.attr("categories")), target);
        if (verdict.misfit != Misfit::kFits) {
            py::handle np = zdo::import("numpy");
            if (verdict.where.is_none()) {  // the categories concerned named by their positions
                py::object marked = np.attr("zeros")(py::len(dtype.attr("categories")), py::arg("dtype") = "bool");
                marked[verdict.rows] = true;
                verdict.where = marked;
                verdict.rows = py::object();
            }
            py::object per_code = np.attr("append")(zdo::lookup("numpy", "asarray")(verdict.where, py::arg("dtype") = "bool"), false);
            py::object rows = zdo::get_item(per_code, series.attr("cat").attr("codes").attr("to_numpy")());
            verdict.where = pd.attr("Series")(rows, py::arg("index") = series.attr("index"));
        }
    } else {
        verdict = judge_narrow_float(series, target, true);
    }
    switch (verdict.misfit) {
        case Misfit::kFits:
            return;
        case Misfit::kNotNumbers:
            refuse_not_numbers(shown_column, series, verdict.where, target_name, verdict.rows);
        case Misfit::kOutside:
            refuse_outside(shown_column, series, verdict.where, target_name, verdict.range);
        case Misfit::kWhole:
            zdo::raise_zandoro_error(
                "Column <b>" + shown_column + "</b> holds whole numbers that " + target_name +
                " cannot hold exactly, e.g. " + verdict_examples(series, verdict) +
                ".<br>Converting them would change their values. " +
                (verdict.float_changes
                     ? "Float cannot hold all of them exactly either (it rounds whole numbers beyond "
                       "9007199254740992). Please keep them in an integer type."
                     : "Please choose Float, which holds every whole number of up to 15 digits exactly."));
        case Misfit::kTiny:
            zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds numbers too close to 0 for " +
                                     target_name + ", e.g. " + first_values(series, verdict.where) +
                                     ".<br>Converting them would turn them into 0 or change them by more than " +
                                     kTinyTolerancePercent + ". Please choose Float, which holds them.");
    }
}

// Refuses, for every number target, values that no number type holds as they
// are: complex numbers (the casts keep their real parts), Fractions (pandas'
// reading of numbers makes them missing values), dates, durations, periods,
// intervals and times of day held as objects or in a type of their own (made
// missing values or counts of months).  Bytes are refused by the targets that read texts
// one by one (`reads_bytes` false: all but Float).
void check_number_kinds(py::handle self, py::handle series, bool reads_bytes, const std::string& target_name) {
    if (plain_by_type(series.attr("dtype"))) return;  // numbers, booleans, times: told by the type, no value read
    py::object kinds = kinds_of(series);
    if (!any_true(compare(kinds, py::int_(kPlainKind), Py_NE))) return;
    std::string head = "Column <b>" + html_of(self.attr("column")) + "</b> holds ";
    auto found = [&](int8_t kind) -> std::optional<py::object> {
        py::object rows = rows_of_kind(series, kinds, kind);
        if (!any_true(rows)) return std::nullopt;
        return rows;
    };
    if (auto rows = found(kComplexKind))
        zdo::raise_zandoro_error(head + "complex numbers, e.g. " + first_values(series, *rows) + ".<br>" +
                                 target_name + " would keep only their real parts. Please keep them as they are, or "
                                 "take the part you need in your own code first.");
    if (auto rows = found(kFractionKind)) {
        std::string code = "pd.to_numeric(" + advised_column(self) + ".map(float, na_action='ignore'))";
        std::string advice = advice_runs(self, code)
                                 ? "Please turn them into floats in your own code first, such as <b>" +
                                       zdo::html_text(code) + "</b>."
                                 : "Please turn them into floats in your own code first.";
        zdo::raise_zandoro_error(head + "fractions, e.g. " + first_values(series, *rows) + ".<br>" + target_name +
                                 " does not read them as numbers. " + advice);
    }
    if (!reads_bytes) {
        if (auto rows = found(kBytesKind)) {
            // String/Text reads a column pandas cannot compute on in its held form first.
            const bool as_texts = static_cast<bool>(advice_runs(self, advised_column(self) + held_reading(self) +
                                                                          ".astype('string')"));
            zdo::raise_zandoro_error(head + "bytes, e.g. " + first_values(series, *rows) +
                                     ".<br>Only numbers and texts can be converted to " + target_name + ". " +
                                     (as_texts ? "Please convert the column to String/Text first, which reads them "
                                                 "as texts."
                                               : "Please decode them into texts in your own code first."));
        }
    }
    struct Other {
        int8_t kind;
        const char* name;
        const char* advice;
    };
    static const Other others[] = {
        {kDateKind, "dates and times", " Please convert the column to Datetime first."},
        {kDurationKind, "durations", " Please convert the column to Timedelta first."},
        {kPeriodKind, "periods", ""},
        {kIntervalKind, "intervals", ""},
        {kTimeKind, "times of day", ""},
    };
    for (const Other& other : others)
        if (auto rows = found(other.kind))
            zdo::raise_zandoro_error(head + other.name + ", e.g. " + first_values(series, *rows) +
                                     ".<br>They are no numbers and cannot be converted to " + target_name + "." +
                                     other.advice);
}

// Where a value of `values` (a series of objects) is present, no text and no
// value pandas' reading of numbers takes: a numpy array of bools.  Bytes count
// as texts (Float reads them as pandas does); the kinds check_number_kinds
// refuses by name were refused before.
py::object unread_objects(py::handle values) {
    py::handle np = zdo::import("numpy");
    const Py_ssize_t n = static_cast<Py_ssize_t>(py::len(values));
    std::string inferred = py::str(zdo::lookup("pandas.api.types", "infer_dtype")(values, py::arg("skipna") = true));
    for (const char* taken : {"empty", "integer", "floating", "mixed-integer-float", "boolean", "decimal", "string",
                              "bytes"})
        if (inferred == taken) return np.attr("zeros")(n, py::arg("dtype") = "bool");
    py::object present = values.attr("notna")().attr("to_numpy")(py::arg("dtype") = "bool");
    py::object candidates = present & compare(kinds_of(values), py::int_(kPlainKind), Py_EQ);
    py::object unread = np.attr("zeros")(n, py::arg("dtype") = "bool");
    if (!any_true(candidates)) return unread;
    // Only the values that are neither texts nor bytes are read, by position.
    py::object at = np.attr("flatnonzero")(candidates);
    py::object numbers;
    {
        QuietTrial quiet;
        numbers = zdo::lookup("pandas", "to_numeric")(values.attr("iloc")[at], py::arg("errors") = "coerce");
    }
    unread[at] = numbers.attr("isna")().attr("to_numpy")(py::arg("dtype") = "bool");
    return unread;
}

// Float makes missing values of the texts it does not read as numbers, by
// design, but pandas' reading makes missing values of every other value it
// does not read either: lists, dicts, bytearrays, Arrow's intervals of months
// and days, objects of their own.  A column of them would become missing
// values without a word, so they are refused, categories once each.
void check_float_readable(py::handle self, py::handle series, const std::string& target_name) {
    if (!holds_objects(series)) return;
    py::handle pd = zdo::import("pandas");
    py::object dtype = series.attr("dtype");
    py::object where;
    if (zdo::is_instance(dtype, pd.attr("CategoricalDtype"))) {
        py::handle np = zdo::import("numpy");
        py::object categories = pd.attr("Series")(dtype.attr("categories")).attr("astype")("object");
        py::object per_code = np.attr("append")(unread_objects(categories), false);  // a missing value's code is -1
        where = zdo::get_item(per_code, series.attr("cat").attr("codes").attr("to_numpy")());
    } else {
        where = unread_objects(series);
    }
    if (!any_true(where)) return;
    zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds values that are neither "
                             "numbers nor texts, e.g. " + first_values(series, where) + ".<br>Only numbers and texts "
                             "can be converted to " + target_name + ", which would make these missing values. Please "
                             "take the numbers you need out of them in your own code first.");
}

// Where a value of `values` (objects) is a float, Python's or numpy's, or
// also a Decimal (`decimals`), which pandas reads as a float.
py::object float_values(py::handle values, bool decimals) {
    py::handle np = zdo::import("numpy");
    py::object types = values.attr("map")(zdo::lookup("builtins", "type"));
    py::dict is_float;
    for (py::handle type : zdo::lookup("pandas", "unique")(types.attr("to_numpy")()))
        is_float[type] = py::bool_(is_subclass(type, zdo::lookup("builtins", "float")) ||
                                   is_subclass(type, np.attr("floating")) ||
                                   (decimals && is_subclass(type, zdo::lookup("decimal", "Decimal"))));
    return types.attr("map")(is_float).attr("astype")("bool");
}

// A column of objects that the step reads with pandas' reading of numbers
// (`numbers`, as the step's code reads it): whole numbers and their texts are
// read exactly, but all values as floats as soon as one of them is a float (or
// a Decimal), and floats round whole numbers from 2^53 on.  A whole number that
// is not a float itself and lies beyond is refused.
void check_whole_numbers_as_floats(py::handle self, py::handle series, py::handle numbers,
                                   const std::string& target_name) {
    if (!py::str(numbers.attr("dtype").attr("kind")).equal(py::str("f"))) return;
    py::object magnitude = zdo::import("numpy").attr("abs")(numbers);
    py::object large =
        compare(magnitude, py::float_(9007199254740992.0), Py_GE).attr("fillna")(false).attr("astype")("bool");
    if (!any_true(large)) return;
    py::object values = series.attr("astype")("object");  // categories as their values
    py::object changed = large & ~float_values(values, false);
    if (!any_true(changed)) return;
    py::object floats = float_values(values, true) & series.attr("notna")() & ~changed;
    std::string among = any_true(floats) ? " among " + first_values(series, floats) : "";
    zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds whole numbers beyond "
                             "9007199254740992, e.g. " + first_values(series, changed) + among + ".<br>" + target_name +
                             " would read them all as floats here, which round such whole numbers. Please write "
                             "every value as a whole number or a text of its digits first.");
}

// The signed integer targets with missing values read texts among numbers with
// pandas' reading of numbers, as the step's code does.  A column the reading
// fails on is refused, with its texts and its other values as examples.
void check_texts_among_numbers(py::handle self, py::handle series, const std::string& key,
                               const std::string& target_name) {
    if (!texts_among_numbers(series)) return;
    std::string nullable = "I" + key.substr(1);
    py::object numbers;
    try {
        QuietTrial quiet;
        numbers = zdo::lookup("pandas", "to_numeric")(series, py::arg("dtype_backend") = "numpy_nullable");
        numbers.attr("astype")(nullable);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        py::object kinds = kinds_of(series);
        py::object texts = rows_of_kind(series, kinds, kTextKind);
        py::object others = series.attr("notna")() & ~texts;
        zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds texts of numbers among "
                                 "other values, e.g. " + first_values(series, texts) + " among " +
                                 first_values(series, others) + ".<br>" + target_name + " cannot read them together (" +
                                 zdo::html_text(first_line(error)) + "). Please write every value as a whole number "
                                 "or a text of its digits first.");
    }
    check_whole_numbers_as_floats(self, series, numbers, target_name);
}

// Integer without missing values reads a column of objects with pandas'
// reading of numbers (the other integer targets cast value by value).
void check_objects_as_int64(py::handle self, py::handle series, const std::string& target_name) {
    if (!holds_objects(series)) return;
    // A column of one kind of number, or of texts, reads exactly (texts of
    // fractions or exponents were refused before).
    std::string inferred = py::str(zdo::lookup("pandas.api.types", "infer_dtype")(series, py::arg("skipna") = true));
    if (inferred == "integer" || inferred == "floating" || inferred == "string" || inferred == "boolean" ||
        inferred == "empty")
        return;
    py::object numbers;
    try {
        QuietTrial quiet;
        numbers = zdo::lookup("pandas", "to_numeric")(series, py::arg("errors") = "coerce");
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return;  // the checks before judged every value already
    }
    check_whole_numbers_as_floats(self, series, numbers, target_name);
}

// NaT, the missing value of dates and durations, held among objects: the
// nullable integer types take only missing numbers and fail on it ("contains
// non-numeric NA"), as does pandas' reading of numbers.  Refused, with code that
// makes them missing numbers (None), where that runs on the column.
void check_missing_times_among_values(py::handle self, py::handle series, const std::string& target_name) {
    if (!py::str(series.attr("dtype")).equal(py::str("object"))) return;
    py::handle np = zdo::import("numpy");
    py::object missing = series.attr("isna")().attr("to_numpy")(py::arg("dtype") = "bool");
    if (!any_true(missing)) return;
    // Only the missing values are looked at, by position (labels may repeat).
    py::object positions = np.attr("flatnonzero")(missing);
    py::object types = series.attr("iloc")[positions].attr("map")(zdo::lookup("builtins", "type"));
    py::object nat_type = zdo::lookup("builtins", "type")(zdo::lookup("pandas", "NaT"));
    py::dict is_time;
    for (py::handle type : zdo::lookup("pandas", "unique")(types.attr("to_numpy")()))
        is_time[type] = py::bool_(is_subclass(type, nat_type) || is_subclass(type, np.attr("datetime64")) ||
                                  is_subclass(type, np.attr("timedelta64")));
    py::object times = np.attr("zeros")(py::len(series), py::arg("dtype") = "bool");
    times[positions] = types.attr("map")(is_time).attr("to_numpy")(py::arg("dtype") = "bool");
    if (!any_true(times)) return;
    std::string code = advised_column(self) + ".where(" + advised_column(self) + ".notna(), None)";
    std::string advice = advice_runs(self, code) ? "Please make them missing numbers first, such as <b>" +
                                                       zdo::html_text(code) + "</b> in your own code."
                                                 : "Please make them missing numbers (None) first.";
    zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds NaT, the missing value of "
                             "dates and durations, e.g. in " + first_rows(series, times) + ".<br>" + target_name +
                             " keeps only missing numbers. " + advice);
}

// The signed integer targets, for a column of objects.
void check_objects_as_integers(py::handle self, py::handle series, const std::string& key, bool missing,
                               const std::string& target_name) {
    if (key.rfind("int", 0) != 0) return;
    if (!missing) {
        if (key == "int64") check_objects_as_int64(self, series, target_name);
        return;
    }
    check_missing_times_among_values(self, series, target_name);
    check_texts_among_numbers(self, series, key, target_name);
}

}  // namespace

// Whether a column of objects (or of categories that are objects) holds texts
// next to other values (numbers, booleans).  pandas' cast to a nullable integer
// type reads each kind alone but refuses the mix ("cannot safely cast
// non-equivalent object"), so with missing values the step reads such a column
// through pandas' reading of numbers.
bool texts_among_numbers(py::handle series) {
    if (!holds_objects(series)) return false;
    py::object kinds = kinds_of(series);
    py::object texts = compare(kinds, py::int_(kTextKind), Py_EQ);
    if (!any_true(texts)) return false;
    py::object present = series.attr("notna")().attr("to_numpy")(py::arg("dtype") = "bool");
    return any_true(present & ~texts);
}

// Refuses, before anything runs, a numeric conversion that pandas would carry
// out wrongly (300 as int8 is 44, 3e10 as int32 is -2147483648, 70000.0 as
// float16 is inf, 2049 as float16 is 2048, 1e-9 as float16 is 0, 1.5 as any
// integer type is 1) or fail on with its own message (a text that is no number,
// a missing value for an unsigned type): the code stays the plain cast.
void check_number_target(py::handle self, py::handle series, const std::string& key, const std::string& target_name) {
    const NumericTarget* target = numeric_target(key);
    if (target == nullptr && key != "float64") return;
    py::object column = self.attr("column");
    py::object dtype = series.attr("dtype");
    if (is_datetime_like(dtype)) return check_datetimes_fit(self, series, key, target_name);
    py::handle types = zdo::import("pandas.api.types");
    if (!zdo::truthy(types.attr("is_bool_dtype")(dtype))) check_number_kinds(self, series, target == nullptr, target_name);
    if (target == nullptr) return check_float_readable(self, series, target_name);
    if (zdo::truthy(types.attr("is_complex_dtype")(dtype))) return;
    if (zdo::truthy(types.attr("is_bool_dtype")(dtype)) && !target->integer) return;
    std::string shown_column = html_of(column);
    if (!target->integer) return check_narrow_float_fits(series, *target, shown_column, target_name);

    py::object missing = series.attr("isna")();
    const bool has_missing = any_true(missing);
    if (has_missing && key.rfind("uint", 0) == 0)
        zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds missing values, e.g. in " +
                                 first_rows(series, missing) + ".<br>" + target_name +
                                 " cannot hold missing values. Please drop or fill them first, or choose Integer, "
                                 "which keeps them.");
    if (zdo::truthy(types.attr("is_bool_dtype")(dtype))) return;

    std::string range;
    py::object outside;
    py::object numbers = zdo::borrow(series);
    if (zdo::truthy(types.attr("is_numeric_dtype")(dtype))) {
        outside = outside_range(series, *target, range);
    } else if (integer_categories(dtype)) {
        // Each category once, as the whole number it is (through floats 2^63 - 1
        // would be 2^63, outside Integer), then the rows that hold it: a category
        // no row holds is no value of the column.
        py::object categories = zdo::lookup("pandas", "Series")(dtype.attr("categories"));
        outside = rows_of_categories(series, outside_range(categories, *target, range));
    } else {
        // Texts, objects and categories: read as floats, which is quick; the
        // exact and slower reading finds the values that are no numbers, and
        // counts large whole numbers exactly where the floats put one outside.
        std::optional<py::object> floats = quick_float_reading(series);
        bool exact_reading = !floats;
        if (floats) {
            numbers = *floats;
            outside = outside_range(*floats, *target, range);
            // A text such as "nan" reads as a missing float, and the cast to an
            // integer type fails on it.
            py::object unread = series.attr("notna")() & floats->attr("isna")();
            exact_reading = any_true(unread) || any_true(outside);
        }
        if (!floats) {
            // The quick reading fails on a value: the first values no number
            // reads, found block by block, are refused without reading the rest.
            py::object refused = first_not_numbers(series, false);
            if (!refused.is_none()) refuse_not_numbers(shown_column, series, py::none(), target_name, refused);
        }
        if (exact_reading) {
            numbers =
                zdo::lookup("pandas", "to_numeric")(series.attr("astype")("object"), py::arg("errors") = "coerce");
            py::object not_numbers = series.attr("notna")() & numbers.attr("isna")();
            if (any_true(not_numbers)) refuse_not_numbers(shown_column, series, not_numbers, target_name);
            outside = outside_range(numbers, *target, range);
        }
    }
    if (any_true(outside)) refuse_outside(shown_column, series, outside, target_name, range);
    py::object fractions = fractions_refused(numbers);
    if (!fractions.is_none())
        zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds numbers with a fractional part, e.g. " +
                                 first_values(series, fractions) + ".<br>They cannot be converted to " + target_name +
                                 " as they are. Please round them first, or choose Float, which keeps the fractions.");
    py::object unreadable = texts_refused(series, numbers, key, has_missing);
    if (!unreadable.is_none()) {
        // Float rounds whole numbers from 2^53 on: it is no way to read those.
        py::object magnitude = zdo::import("numpy").attr("abs")(numbers.attr("astype")("float64"));
        py::object large = unreadable & compare(magnitude, py::float_(9007199254740992.0), Py_GE);
        zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds whole numbers in a written form that " +
                                 target_name + " cannot read, e.g. " + first_values(series, unreadable) + ".<br>" +
                                 (any_true(large) ? "Float cannot read all of them exactly either. Please write them "
                                                    "as digits only first."
                                                  : "Please convert the column to Float first."));
    }
    check_objects_as_integers(self, series, key, has_missing, target_name);
}

}  // namespace kindshift
