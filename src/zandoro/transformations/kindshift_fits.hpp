// The value-fit judges of the change of data type
// (zandoro.transformations.kindshift includes this file): before a step runs,
// they read the column's values as the step would and refuse, with a message
// that names the column and the first values concerned, a conversion that
// pandas would carry out wrongly (a value wrapped around, rounded, cut off,
// overflowed or read as nanoseconds) or fail on with its own message.
//
//   numeric targets   the sized integers, the unsigned integers, Float (64-bit)
//                     for dates and durations (check_values_fit)
//   narrow floats     float32 and float16: overflow, values too close to 0 and
//                     whole numbers they cannot hold exactly
//   whole numbers     counted by their significant bits, exactly
//   texts             the written forms of numbers each target reads
//   times             Datetime, Timedelta, Boolean and Category
//                     (check_values_readable)
#pragma once

#include "zdo/glue.hpp"
#include "zdo/buffer.hpp"
#include "zdo/html.hpp"
#include "zdo/kernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace py = pybind11;
using zdo::html_of;
using zdo::module_attr;

// Defined by the form.
bool is_datetime_dtype(py::handle dtype);
bool is_datetime_like(py::handle dtype);
bool integer_categories(py::handle dtype);
py::object registry_row(py::handle key);
std::optional<py::object> step_trial(py::handle form, std::string& failure);

// Defined by the kind judges (kindshift_kinds.hpp).
void check_number_kinds(py::handle self, py::handle series, bool reads_bytes, const std::string& target_name);
void check_truth_values(py::handle self, py::handle series, const std::string& target_name);
std::string timed_advice(py::handle self, py::handle series);
void check_objects_as_integers(py::handle self, py::handle series, const std::string& key, bool missing,
                               const std::string& target_name);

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

// a <op> b, element by element for a series.
py::object compare(py::handle a, py::handle b, int op) {
    return zdo::steal(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

bool any_true(py::handle mask) { return zdo::truthy(mask.attr("any")()); }

// While alive, the warnings of a trial reading stay out of the user's cell (the
// step itself warns as it does).
class QuietTrial : zdo::Within {
   public:
    QuietTrial() : zdo::Within(zdo::lookup("warnings", "catch_warnings")()) {
        zdo::lookup("warnings", "simplefilter")("ignore");
    }
};

// The positions of the first `limit` rows where `mask` (bools) holds, found
// chunk by chunk: quoting examples never costs a pass over every refused value.
py::object first_positions(py::handle mask, Py_ssize_t limit) {
    constexpr Py_ssize_t kChunk = 1 << 16;
    py::handle np = zdo::import("numpy");
    py::object where = py::hasattr(mask, "to_numpy") ? mask.attr("to_numpy")(py::arg("dtype") = "bool")
                                                     : np.attr("asarray")(mask, py::arg("dtype") = "bool");
    const Py_ssize_t n = static_cast<Py_ssize_t>(py::len(where));
    py::list parts;
    Py_ssize_t found = 0;
    for (Py_ssize_t start = 0; start < n && found < limit; start += kChunk) {
        py::object chunk = where[py::slice(start, std::min(start + kChunk, n), 1)];
        py::object hits = np.attr("flatnonzero")(chunk)[py::slice(0, limit - found, 1)];
        const Py_ssize_t count = static_cast<Py_ssize_t>(py::len(hits));
        if (count == 0) continue;
        parts.append(hits + py::int_(start));
        found += count;
    }
    if (found == 0) return np.attr("zeros")(0, py::arg("dtype") = "intp");
    return np.attr("concatenate")(parts);
}

// The first few distinct values of `series` where `mask` holds, as the user
// wrote them: "300, -2, 1000" (a column of one value repeated shows it once).
// Values are told apart by their text, among the first 1,000 rows concerned.
// A judge that found those rows itself passes their positions as `rows` (and
// None as `mask`).
std::string first_values(py::handle series, py::handle mask, py::object rows = py::object()) {
    constexpr size_t kShown = 3;
    if (!rows) rows = first_positions(mask, 1000);
    std::vector<std::string> shown;
    py::object picked = series.attr("iloc")[rows];
    py::object values = picked.attr("array");
    // Float categories as numpy holds them (0.1 in float32, not 0.10000000149011612).
    py::object dtype = series.attr("dtype");
    if (zdo::is_instance(dtype, zdo::lookup("pandas", "CategoricalDtype")) &&
        py::str(dtype.attr("categories").attr("dtype").attr("kind")).equal(py::str("f")))
        values = zdo::lookup("numpy", "asarray")(picked);
    for (py::handle value : values) {
        std::string text = zdo::shown_value(value);
        if (std::find(shown.begin(), shown.end(), text) == shown.end()) shown.push_back(text);
        if (shown.size() == kShown) break;
    }
    std::string joined;
    for (const std::string& text : shown) {
        if (!joined.empty()) joined += ", ";
        joined += zdo::html_text(text);
    }
    return joined;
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

// The labels of the first few rows where `mask` holds: "row 1", "rows 1, 4, 7".
std::string first_rows(py::handle series, py::handle mask) {
    py::object labels = zdo::get_item(series.attr("index"), first_positions(mask, 3)).attr("tolist")();
    std::string shown;
    for (py::handle label : labels) {
        if (!shown.empty()) shown += ", ";
        shown += zdo::html_text(zdo::text_of(label));
    }
    return (py::len(labels) == 1 ? "row " : "rows ") + shown;
}

// Where a value is a number with a fractional part.  No integer target takes
// one as it is: the casts cut it off (plain floats, the nullable float types,
// texts read as numbers by Integer) or fail on it, so every source is refused
// alike and the user rounds first.
py::object fractions_refused(py::handle numbers) {
    py::handle np = zdo::import("numpy");
    py::handle types = zdo::import("pandas.api.types");
    if (zdo::truthy(types.attr("is_integer_dtype")(numbers.attr("dtype")))) return py::none();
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
            if (!whole || magnitude > kExactWholeLimit) found.all_whole = false;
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
        fractions += ((x == x) & !whole) ? 1.0 : 0.0;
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

// How many of the floats at(start) ... at(end - 1) are unusual (see FloatCounts).
template <class At>
int64_t count_unusual(At at, int64_t start, int64_t end, double largest, double smallest_normal) {
    constexpr double kLargestDouble = std::numeric_limits<double>::max();
    double unusual = 0;
    for (int64_t i = start; i < end; ++i) {
        const double magnitude = std::fabs(at(i));
        unusual += (((magnitude < smallest_normal) & (magnitude != 0)) |
                    ((magnitude > largest) & (magnitude <= kLargestDouble)))
                       ? 1.0
                       : 0.0;
    }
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

[[noreturn]] void refuse_not_numbers(const std::string& shown_column, py::handle series, py::handle where,
                                     const std::string& target_name) {
    zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds values that are not numbers, e.g. " +
                             first_values(series, where) + ".<br>Only numbers can be converted to " + target_name +
                             ".");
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
    if (loose_number_texts(values)) return std::nullopt;
    try {
        return values.attr("astype")("float64");
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
        return std::nullopt;
    }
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
            py::object numbers = pd.attr("to_numeric")(values.attr("astype")("object"), py::arg("errors") = "coerce");
            py::object not_numbers = values.attr("notna")() & numbers.attr("isna")() & ~nan_texts(values);
            if (any_true(not_numbers)) return verdict_of(Misfit::kNotNumbers, not_numbers);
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
            py::object per_code = np.attr("append")(verdict.where.attr("to_numpy")(py::arg("dtype") = "bool"), false);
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
            refuse_not_numbers(shown_column, series, verdict.where, target_name);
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

// Refuses, before anything runs, a numeric conversion that pandas would carry
// out wrongly (300 as int8 is 44, 3e10 as int32 is -2147483648, 70000.0 as
// float16 is inf, 2049 as float16 is 2048, 1e-9 as float16 is 0, 1.5 as any
// integer type is 1) or fail on with its own message (a text that is no number,
// a missing value for an unsigned type): the code stays the plain cast.
void check_values_fit(py::handle self) {
    std::string key = py::str(self.attr("dtype_selector").attr("dropdown").attr("value"));
    const NumericTarget* target = numeric_target(key);
    if (target == nullptr && key != "float64") return;
    py::object column = self.attr("column");
    py::object series = zdo::get_item(self.attr("get_df")(), column);
    py::object dtype = series.attr("dtype");
    std::string target_name = py::str(registry_row(py::str(key))["name"]);
    if (is_datetime_like(dtype)) return check_datetimes_fit(self, series, key, target_name);
    py::handle types = zdo::import("pandas.api.types");
    if (!zdo::truthy(types.attr("is_bool_dtype")(dtype))) check_number_kinds(self, series, target == nullptr, target_name);
    if (target == nullptr) return;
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
    py::object numbers = series;
    if (zdo::truthy(types.attr("is_numeric_dtype")(dtype))) {
        outside = outside_range(series, *target, range);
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

// Texts that the date and duration readers take for missing values.
py::object missing_texts(py::handle series) {
    py::list words;
    for (const char* word : {"", "NaT", "nat", "NAT", "nan", "NaN", "NAN"}) words.append(word);
    return series.attr("isin")(words);
}

// The first line of a pandas error, for a message.
std::string first_line(py::error_already_set& error) {
    std::string message = py::str(error.value());
    return message.substr(0, message.find('\n'));
}

bool is_conversion_error(py::error_already_set& error) {
    return error.matches(PyExc_ValueError) || error.matches(PyExc_TypeError) || error.matches(PyExc_OverflowError);
}

// Where a value of a numeric column (no booleans) is not a whole number that
// an int64 holds: fractions, infinities and floats from 2^63 on.  None for an
// integer column.  Missing values are never.
py::object not_whole(py::handle series) {
    py::handle types = zdo::import("pandas.api.types");
    if (zdo::truthy(types.attr("is_integer_dtype")(series.attr("dtype")))) return py::none();
    py::handle np = zdo::import("numpy");
    py::object x = series.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np.attr("nan"));
    py::object whole = compare(np.attr("trunc")(x), x, Py_EQ) &
                       compare(np.attr("abs")(x), py::float_(9223372036854775808.0), Py_LT);
    return zdo::lookup("pandas", "Series")(~np.attr("isnan")(x) & ~whole, py::arg("index") = series.attr("index"));
}

// False when a column of objects holds no number for sure (pandas' quick
// reading of the kinds of its values, with no Python call per value).
bool holds_numbers(py::handle series) {
    std::string kinds = py::str(zdo::lookup("pandas.api.types", "infer_dtype")(series, py::arg("skipna") = true));
    return kinds.find("integer") != std::string::npos || kinds.find("floating") != std::string::npos ||
           kinds == "decimal" || kinds == "mixed";
}

// True for categories that are numbers (no booleans): integers or floats.
bool number_categories(py::handle dtype) {
    if (!zdo::is_instance(dtype, zdo::lookup("pandas", "CategoricalDtype"))) return false;
    py::object categories = dtype.attr("categories").attr("dtype");
    py::handle types = zdo::import("pandas.api.types");
    return zdo::truthy(types.attr("is_numeric_dtype")(categories)) &&
           !zdo::truthy(types.attr("is_bool_dtype")(categories)) &&
           !zdo::truthy(types.attr("is_complex_dtype")(categories));
}

// Where a value of the column is a number, which pandas' date and duration
// readers take for a count of nanoseconds: every present value of a numeric
// column (no booleans) or of number categories, the ints, floats and decimals
// among objects.  None when the column can hold none.
py::object numbers_among(py::handle series) {
    py::handle types = zdo::import("pandas.api.types");
    py::object dtype = series.attr("dtype");
    const bool numeric = zdo::truthy(types.attr("is_numeric_dtype")(dtype)) &&
                         !zdo::truthy(types.attr("is_bool_dtype")(dtype)) &&
                         !zdo::truthy(types.attr("is_complex_dtype")(dtype));
    if (numeric || number_categories(dtype)) return series.attr("notna")();
    if (!py::str(dtype).equal(py::str("object")) || !holds_numbers(series)) return py::none();
    py::object real = series.attr("map")(zdo::lookup("numbers", "Real").attr("__instancecheck__")).attr("astype")("bool");
    py::object booleans = series.attr("map")(zdo::lookup("builtins", "bool").attr("__instancecheck__")).attr("astype")("bool");
    py::object decimal = series.attr("map")(zdo::lookup("decimal", "Decimal").attr("__instancecheck__")).attr("astype")("bool");
    return (real & ~booleans & series.attr("notna")()) | decimal;
}

// True when every one of the whole numbers `values` (no missing ones) reads as
// a date written yyyymmdd: 19580329 is 1958-03-29.
bool reads_as_yyyymmdd(py::handle values) {
    py::handle np = zdo::import("numpy");
    if (!zdo::truthy(compare(values.attr("min")(), py::int_(10000101), Py_GE)) ||
        !zdo::truthy(compare(values.attr("max")(), py::int_(99991231), Py_LE)))
        return false;
    py::object v = values.attr("to_numpy")(py::arg("dtype") = "int64");
    py::object year = np.attr("floor_divide")(v, 10000);
    py::object month = np.attr("mod")(np.attr("floor_divide")(v, 100), 100);
    py::object day = np.attr("mod")(v, 100);
    auto divisible = [&](int by) { return compare(np.attr("mod")(year, by), py::int_(0), Py_EQ); };
    py::object leap = divisible(4) & (~divisible(100) | divisible(400));
    py::object month_days = np.attr("array")(zdo::list_of({py::int_(0), py::int_(31), py::int_(28), py::int_(31),
                                                           py::int_(30), py::int_(31), py::int_(30), py::int_(31),
                                                           py::int_(31), py::int_(30), py::int_(31), py::int_(30),
                                                           py::int_(31)}));
    py::object days = zdo::get_item(month_days, np.attr("clip")(month, 0, 12)) +
                      (leap & compare(month, py::int_(2), Py_EQ));
    py::object valid = compare(month, py::int_(1), Py_GE) & compare(month, py::int_(12), Py_LE) &
                       compare(day, py::int_(1), Py_GE) & compare(day, days, Py_LE);
    return zdo::truthy(valid.attr("all")());
}

// Numbers need a format to become dates: without one, pandas reads them as
// nanoseconds since 1970-01-01 (19580329 becomes 1970-01-01 00:00:00.019580329),
// whatever holds them.  `numbers` marks them (see numbers_among).  The format
// %Y%m%d is offered only when every value of the column is a whole number
// that reads as yyyymmdd, and the step with it reads them all.
void check_numbers_dated(py::handle self, py::handle series, py::handle numbers, const std::string& target_name) {
    py::handle pd = zdo::import("pandas");
    py::handle np = zdo::import("numpy");
    py::object picked = zdo::get_item(series, numbers.attr("to_numpy")(py::arg("dtype") = "bool"));
    py::object values = pd.attr("to_numeric")(picked.attr("astype")("object"), py::arg("errors") = "coerce");
    py::object x = values.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np.attr("nan"));
    const bool whole = zdo::truthy((np.attr("isfinite")(x) & compare(np.attr("trunc")(x), x, Py_EQ)).attr("all")());
    std::string head = "Column <b>" + html_of(self.attr("column")) + "</b> holds " +
                       (whole ? "whole numbers" : "numbers") + ", e.g. " + first_values(series, numbers) +
                       ".<br>Without a format, " + target_name + " would read them as nanoseconds since 1970-01-01. ";
    const bool only_numbers = !any_true(series.attr("notna")() & ~numbers.attr("astype")("bool"));
    if (whole && only_numbers && reads_as_yyyymmdd(values)) {
        const bool objects = py::str(series.attr("dtype")).equal(py::str("object"));
        bool format_reads = !objects;
        if (objects) {
            // Among objects the step hands the numbers to pandas as they are,
            // which reads ints with the format but not floats ("20210105.0").
            QuietTrial quiet;
            try {
                py::object dates = pd.attr("to_datetime")(series, py::arg("format") = "%Y%m%d", py::arg("errors") = "coerce");
                format_reads = !any_true(series.attr("notna")() & dates.attr("isna")());
            } catch (py::error_already_set& error) {
                if (!is_conversion_error(error)) throw;
            }
        }
        if (format_reads)
            zdo::raise_zandoro_error(head + "They read as dates written yyyymmdd: please type the format <b>%Y%m%d</b>.");
        zdo::raise_zandoro_error(head + "They read as dates written yyyymmdd: please convert the column to Integer "
                                        "first, then to " + target_name + " with the format <b>%Y%m%d</b>.");
    }
    zdo::raise_zandoro_error(head + "Please type the format of the dates they write (such as <b>%Y%m%d</b> or "
                                    "<b>%Y</b>); numbers of seconds or days since a date need pd.to_datetime with "
                                    "their unit, in your own code.");
}

// True when no text of a column of texts kept by pyarrow can write a plain
// number: each holds a character that no plain number is written with (a
// letter, a colon), found by one search of the column's own storage, quicker
// than matching the pattern of a number on every text.  Characters beyond
// ASCII and every blank count as possible ones, whichever engine reads the
// pattern.  False where it cannot tell.
bool surely_no_number_texts(py::handle series) {
    py::object dtype = series.attr("dtype");
    if (!zdo::is_instance(dtype, zdo::lookup("pandas", "StringDtype")) ||
        !py::str(dtype.attr("storage")).equal(py::str("pyarrow")))
        return false;
    try {
        py::handle pc = zdo::import("pyarrow.compute");
        py::object texts = series.attr("array").attr("__arrow_array__")();
        py::object other = pc.attr("match_substring_regex")(
            texts, "[^0-9,_.+\\-\\t\\n\\v\\f\\r \\x1c-\\x1f\\x{80}-\\x{10FFFF}]");
        py::object candidates = pc.attr("invert")(pc.attr("fill_null")(other, true));
        return !zdo::truthy(pc.attr("any")(candidates).attr("as_py")());
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return false;
    }
}

// Texts that write a plain number ("90", "1,000", "2.5"): pandas' duration
// reader takes them for nanoseconds.  A unit ("90s") or a clock ("02:30:00")
// makes a text a duration.
py::object number_texts(py::handle series) {
    const char* plain = "\\s*[+-]?([0-9][0-9,_]*(\\.[0-9]*)?|\\.[0-9]+)\\s*";
    if (surely_no_number_texts(series))
        return zdo::lookup("pandas", "Series")(false, py::arg("index") = series.attr("index"), py::arg("dtype") = "bool");
    py::object texts = series.attr("astype")("object");
    py::object is_text = texts.attr("map")(zdo::lookup("builtins", "str").attr("__instancecheck__")).attr("astype")("bool");
    if (!any_true(is_text)) return is_text;
    py::object as_written = texts.attr("where")(is_text, "").attr("astype")("str");
    return is_text & as_written.attr("str").attr("fullmatch")(plain).attr("astype")("bool");
}

// Numbers need a unit to become durations, and the form has no field for one:
// pandas reads 90 as 90 nanoseconds.  Numbers, and texts of plain numbers, are
// refused with the code that converts them with a unit.
void check_numbers_timed(py::handle self, py::handle series, const std::string& target_name) {
    py::object numbers = numbers_among(series);
    py::object texts = number_texts(series);
    py::object concerned = numbers.is_none() ? texts : (numbers.attr("astype")("bool") | texts);
    if (!any_true(concerned)) return;
    std::string call = timed_advice(self, series);
    zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds numbers, e.g. " +
                             first_values(series, concerned) + ".<br>" + target_name + " would read them as "
                             "nanoseconds, and this form has no unit. Please convert them in your own code with " +
                             (call.empty() ? "pd.to_timedelta and their unit (unit='s', 'min', 'h' or 'D')."
                                           : "their unit, such as <b>" + zdo::html_text(call) +
                                                 "</b> (or 'min', 'h', 'D')."));
}

// Refuses a conversion to Datetime or Timedelta that pandas would fail on (a
// text it cannot read, a boolean, a duration as a date) or carry out with a
// loss (a number out of range becomes a missing value without a word).  The
// values are read once as the step will read them; where that fails, once
// more with the unreadable ones made missing, to name them.
void check_times_readable(py::handle self, py::handle series, bool to_datetime, const std::string& target_name) {
    std::string shown_column = html_of(self.attr("column"));
    py::object dtype = series.attr("dtype");
    py::handle types = zdo::import("pandas.api.types");
    py::object present = series.attr("notna")();
    const char* kind = nullptr;
    if (zdo::truthy(types.attr("is_bool_dtype")(dtype))) kind = "booleans";
    else if (zdo::truthy(types.attr("is_complex_dtype")(dtype))) kind = "complex numbers";
    else if (to_datetime && zdo::truthy(types.attr("is_timedelta64_dtype")(dtype))) kind = "durations";
    else if (!to_datetime && is_datetime_dtype(dtype)) kind = "dates and times";
    if (kind != nullptr)
        zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds " + kind + ", e.g. " +
                                 first_values(series, any_true(present) ? present : series.attr("isna")()) +
                                 ".<br>They cannot be converted to " + target_name + ".");

    py::object convert = zdo::lookup("pandas", to_datetime ? "to_datetime" : "to_timedelta");
    py::dict kwargs;
    std::string format;
    if (to_datetime) {
        kwargs = zdo::copy_of(self.attr("dtype_selector").attr("option_section").attr("get_kwargs")());
        if (kwargs.contains("format")) format = py::str(kwargs["format"]);
    }
    // Numbers given a format are read as the texts of their whole numbers (as
    // the step does); without one, any number is refused.  Number categories
    // and numbers among objects are numbers too.
    py::object numbers;  // the numbers read as texts, if so
    py::object fractional;
    bool integer_texts = false;
    if (!to_datetime) {
        check_numbers_timed(self, series, target_name);
    } else if (format.empty()) {
        py::object numbers = numbers_among(series);
        if (!numbers.is_none() && any_true(numbers)) check_numbers_dated(self, series, numbers, target_name);
    } else if (zdo::truthy(types.attr("is_numeric_dtype")(dtype)) || number_categories(dtype)) {
        const bool categories = !zdo::truthy(types.attr("is_numeric_dtype")(dtype));
        numbers = categories ? series.attr("astype")("float64") : zdo::borrow(series);
        fractional = not_whole(numbers);
        if (!fractional.is_none() && any_true(fractional))
            zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds numbers that are not whole, e.g. " +
                                     first_values(series, fractional) + ".<br>A format reads the dates that whole "
                                     "numbers write (19580329 with %Y%m%d). Please round them first.");
        integer_texts = categories && integer_categories(dtype);
    }
    // The values as the step reads them.
    auto readable = [&]() -> py::object {
        if (!numbers) return zdo::borrow(series);
        py::object texts = integer_texts
                               ? series.attr("cat").attr("rename_categories")(zdo::lookup("builtins", "str"))
                               : numbers.attr("astype")(fractional.is_none() ? "string" : "Int64");
        return texts.attr("astype")("string");
    };
    // The step's own code reads them, once: the step takes that run (see
    // step_trial).  Where the form cannot run it so, they are read here.
    std::string failure;
    std::optional<py::object> converted = step_trial(self, failure);
    QuietTrial quiet;
    if (!converted && failure.empty()) {
        try {
            converted = convert(readable(), **kwargs);
        } catch (py::error_already_set& error) {
            if (!is_conversion_error(error)) throw;
            failure = first_line(error);
        }
    }
    if (!failure.empty()) {
        // Once more with the unreadable values made missing, to name them.
        kwargs["errors"] = "coerce";
        try {
            converted = convert(readable(), **kwargs);
        } catch (py::error_already_set& again) {
            if (!is_conversion_error(again)) throw;
        }
    }
    if (converted) {
        py::object lost = present & converted->attr("isna")();
        const bool numeric = zdo::truthy(types.attr("is_numeric_dtype")(dtype));
        if (!numeric && any_true(lost)) lost = lost & ~missing_texts(series);
        if (any_true(lost)) {
            std::string examples = first_values(series, lost);
            if (!to_datetime)
                zdo::raise_zandoro_error("Column <b>" + shown_column +
                                         "</b> holds values that cannot be read as durations, e.g. " + examples +
                                         ".<br>Only durations such as '1 day' or '02:30:00' can be converted to " +
                                         target_name + ".");
            if (!format.empty())
                zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds values that do not match the format <b>" +
                                         zdo::html_text(format) + "</b>, e.g. " + examples +
                                         ".<br>Please type the format of the dates, or drop or fix these values first.");
            zdo::raise_zandoro_error("Column <b>" + shown_column +
                                     "</b> holds values that cannot be read as dates and times, e.g. " + examples +
                                     ".<br>Without a format, every value is read in the format of the first one. "
                                     "Please type the format of the dates, or drop or fix these values first.");
        }
    }
    if (!failure.empty())
        zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> cannot be converted to " + target_name + ": " +
                                 zdo::html_text(failure));
}

// Categories are looked up by their hash: lists, sets and dicts cannot be
// categories.  Only a column of Python objects can hold them.  pandas makes no
// categories of float16 numbers either (it has no float16 index).
void check_categories_hashable(py::handle self, py::handle series, const std::string& target_name) {
    py::str dtype(series.attr("dtype"));
    if (dtype.equal(py::str("float16"))) {
        py::object present = series.attr("notna")();
        zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds Float (16-bit) numbers, "
                                 "e.g. " + first_values(series, any_true(present) ? present : series.attr("isna")()) +
                                 ".<br>They cannot be converted to " + target_name + " directly. Please convert the "
                                 "column to Float (32-bit) first, which holds them exactly.");
    }
    if (!dtype.equal(py::str("object"))) return;
    try {
        series.attr("astype")("category");
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_NotImplementedError)) {
            // Float (16-bit) numbers among the objects: no float16 index either.
            py::object half = series.attr("map")(zdo::lookup("numpy", "float16").attr("__instancecheck__"));
            zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds Float (16-bit) "
                                     "numbers, e.g. " + first_values(series, half.attr("astype")("bool")) +
                                     ".<br>They cannot be converted to " + target_name + " directly. Please convert "
                                     "the column to Float (32-bit) first, which holds them exactly.");
        }
        if (!error.matches(PyExc_TypeError)) throw;
        py::object hashable = series.attr("map")(zdo::lookup("pandas.api.types", "is_hashable")).attr("astype")("bool");
        zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) +
                                 "</b> holds values that cannot be categories, e.g. " +
                                 first_values(series, ~hashable) + ".<br>Lists, sets and dictionaries cannot be "
                                 "converted to " + target_name + ". Please convert the column to String/Text first.");
    }
}

// Refuses, before anything runs, a conversion to the other targets that pandas
// would fail on with its own message.
void check_values_readable(py::handle self) {
    std::string key = py::str(self.attr("dtype_selector").attr("dropdown").attr("value"));
    const bool to_datetime = key == "datetime64[ns]";
    if (!to_datetime && key != "timedelta64[ns]" && key != "bool" && key != "category") return;
    py::object series = zdo::get_item(self.attr("get_df")(), self.attr("column"));
    std::string target_name = py::str(registry_row(py::str(key))["name"]);
    if (key == "bool") return check_truth_values(self, series, target_name);
    if (key == "category") return check_categories_hashable(self, series, target_name);
    check_times_readable(self, series, to_datetime, target_name);
}

}  // namespace
