// What the files of zandoro.transformations.kindshift share: the kinds of
// values a column holds, and the pieces every refusal is written with.
//
// The module is one extension module built from the .cpp files of this folder:
//
//   module.cpp    the form, its target-type chooser, the handlers that write
//                 each target's code, and the registry of targets
//   values.cpp    this header's definitions: the kinds of values, the dtype
//                 families, the examples and rows a message names, and the run
//                 of the code a message advises
//   numbers.cpp   the judges of the number targets (the integers, the unsigned
//                 integers, Float and the narrow floats)
//   times.cpp     the judges of Datetime and Timedelta
//   truths.cpp    the judges of Boolean and Categorical/Factor
//
// The form calls the judges of its target before a step runs; a judge refuses
// the conversion with a message (zdo::raise_zandoro_error) or returns.  The
// judges know nothing of the form but what they are handed: the form (`self`,
// for its column and frame), the column, the target's key and name, and for
// the time targets a trial run of the step's own code.
#pragma once

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kindshift {

namespace py = pybind11;
using zdo::html_of;
using zdo::module_attr;

// ------------------------------------------------------------------ dtype families

bool is_datetime_dtype(py::handle dtype);  // dates and times, naive or with a time zone, of any unit
bool is_datetime_like(py::handle dtype);   // those, or durations
bool integer_categories(py::handle dtype);  // categories that are integers (no booleans)
bool number_categories(py::handle dtype);   // categories that are integers or floats (no booleans)

// ------------------------------------------------------------------ columns backed by Arrow

// The column a judge reads: a column backed by Arrow (pd.ArrowDtype) as pandas
// holds the same values without Arrow (zandoro.arrow.counterparts.counterpart),
// so that it is judged, and refused in the same words, exactly as that column;
// any other column as it is.
py::object as_judged(py::handle series);
// The kind of values an Arrow-backed dtype holds (see zandoro.arrow:
// "date", "timestamp", "duration", "text", ...), or "" for any other dtype.
std::string arrow_kind(py::handle dtype);

// ------------------------------------------------------------------ kinds of values

// The kinds of values among objects that the judges tell apart.
constexpr int8_t kPlainKind = 0;  // numbers, booleans, missing values and all else
constexpr int8_t kComplexKind = 1;
constexpr int8_t kFractionKind = 2;
constexpr int8_t kBytesKind = 3;
constexpr int8_t kTextKind = 4;
constexpr int8_t kDateKind = 5;
constexpr int8_t kDurationKind = 6;
constexpr int8_t kPeriodKind = 7;
constexpr int8_t kIntervalKind = 8;
constexpr int8_t kTimeKind = 9;  // times of day (datetime.time)

// Whether `type` is `cls` or a subclass of it (False where Python cannot tell).
bool is_subclass(py::handle type, py::handle cls);
// The kind of each value of a column (a numpy array of int8): objects one by
// one, categories once each, and whole columns by their type.
py::object kinds_of(py::handle series);
// Whether kinds_of(series) is all plain by the type of `series` alone (no value read).
bool plain_by_type(py::handle dtype);
// Where `kinds` (of `series`) is `kind`: a series of bools on the column's index.
py::object rows_of_kind(py::handle series, py::handle kinds, int8_t kind);
// Whether `series` holds objects, or categories that are objects.
bool holds_objects(py::handle series);

// ------------------------------------------------------------------ what a message names

// a <op> b, element by element for a series.
py::object compare(py::handle a, py::handle b, int op);
bool any_true(py::handle mask);

// While alive, the warnings of a trial reading stay out of the user's cell (the
// step itself warns as it does).
class QuietTrial : zdo::Within {
   public:
    QuietTrial() : zdo::Within(zdo::lookup("warnings", "catch_warnings")()) {
        zdo::lookup("warnings", "simplefilter")("ignore");
    }
};

// The positions of the first `limit` rows where `mask` (bools) holds.
py::object first_positions(py::handle mask, Py_ssize_t limit);
// The first few distinct values of `series` where `mask` holds, as the user
// wrote them: "300, -2, 1000".  A judge that found those rows itself passes
// their positions as `rows` (and None as `mask`).
std::string first_values(py::handle series, py::handle mask, py::object rows = py::object());
// The labels of the first few rows where `mask` holds: "row 1", "rows 1, 4, 7".
std::string first_rows(py::handle series, py::handle mask);
// The first line of a pandas error, for a message.
std::string first_line(py::error_already_set& error);
// The errors pandas gives on values it cannot convert.
bool is_conversion_error(py::error_already_set& error);

// The column of the form as the user's own cell reads it: df['name'].
std::string advised_column(py::handle self);
// How the conversions read the form's column when pandas cannot compute on it
// (zandoro.arrow.held.held_reading: ".astype(...)", ".pipe(...)"), else "".
std::string held_reading(py::handle self);
// The result of the expression `code` run on the form's frame bound as df (with
// pd and np), as the user's own cell would run it; nothing when it fails.  A
// message offers code only where this gives a result.
std::optional<py::object> advice_runs(py::handle self, const std::string& code);

// ------------------------------------------------------------------ the judges, by target family

// numbers.cpp: Integer, the sized and unsigned integers, Float and the narrow
// floats (`key` the registry key of the target, `target_name` its name).
void check_number_target(py::handle self, py::handle series, const std::string& key, const std::string& target_name);
// Whether a column of objects (or of object categories) holds texts next to
// other values, which the signed integer targets with missing values read
// through pandas' reading of numbers.
bool texts_among_numbers(py::handle series);

// times.cpp: Datetime (`to_datetime`) and Timedelta.  `trial` runs the step's
// own code once, as the step would (see the form): the converted column, or
// nothing with `failure` set to pandas' reason where pandas fails on the
// values, or nothing without where the form cannot run it so.
using StepTrial = std::function<std::optional<py::object>(std::string& failure)>;
void check_time_target(py::handle self, py::handle series, bool to_datetime, const std::string& target_name,
                       const StepTrial& trial);
// The column of Arrow intervals (month_day_nano_interval) `series` as the
// durations Timedelta makes of it, judged by check_time_target in its place;
// refused by name where a value has months or lies beyond a Timedelta's range.
py::object judged_interval_durations(py::handle self, py::handle series, const std::string& target_name);

// values.cpp: String/Text, which reads bytes as UTF-8 texts: bytes that are not
// UTF-8 are refused with the code that decodes them.
void check_text_target(py::handle self, py::handle series, const std::string& target_name);

// truths.cpp: Boolean and Categorical/Factor.
void check_truth_target(py::handle self, py::handle series, const std::string& target_name);
void check_category_target(py::handle self, py::handle series, const std::string& target_name);

}  // namespace kindshift
