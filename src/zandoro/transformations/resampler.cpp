// zandoro.transformations.resampler: resample the frame on one datetime column to
// a new frequency.
//
//   FREQUENCY_OPTIONS         (label, offset alias) of the 17 units
//   CALCULATION_OPTIONS       (label, method call) of the 5 FILL and 15 AGG
//                             calculations
//   ChangeDatetimeFrequency   the form: "Change frequency of <column> to new
//                             frequency <amount> <unit> and calculate
//                             <calculation>", then the result's name; one line
//                             of code:
//                             DF_NEW = DF_OLD.set_index(<column>).resample(<freq>).<calculation>.reset_index()
//
// The column and the frequency enter the code as Python literals.  The amount is
// empty (the bare alias) or a whole number of at least 1, written as the number.
// The offered columns are the datetime columns of any unit, with or without a
// time zone, and the Arrow columns of dates and timestamps, which the code
// makes pandas' own datetimes first (pandas resamples on no other).  A frequency finer than the column's unit (nanoseconds on a
// microsecond column) first converts the column to that unit: pandas cannot
// place such bins on the coarser column.  OHLC gives two levels of column names
// (value column, open/high/low/close); the code joins them with "_" before the
// datetime column comes back, so that it keeps its own name.
//
// Resampling makes one row per period between the first and the last timestamp,
// however few rows the frame has: a fine frequency over a long span would make
// more rows than the kernel can hold.  The number of rows is estimated from the
// span before any code runs, and a step over MAX_RESULT_ROWS (or over the
// frame's own number of rows, when that is larger) is refused with the estimate.
// Duplicate timestamps under a FILL calculation are explained to the user; so
// are missing timestamps under the fills that look for a neighbour (forward,
// backward, nearest), which pandas cannot order.
//
// A calculation applies to the columns whose values it can calculate: the mean
// of temperatures, not of a station's name.  The other columns are left out of
// the step (its code selects the columns it calculates), and the form says which
// before the step runs, in a line under the calculation, and in the step's
// description; a calculation that applies to no column is refused.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"
#include "zdo/widgets.hpp"

#include "aggregation_code.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kNoDatetimeColumns =
    "This component needs a 'datetime' column but there is no column with type 'datetime' in your dataframe.<br>"
    "Please change the datatype of your target column to 'datetime'";
constexpr const char* kBadAmount =
    "The amount of the frequency is not a whole number of at least 1.<br>"
    "Please type a whole number such as 1, 2 or 15, or leave the field empty for an amount of 1";

// The texts of pandas' failure when a FILL calculation meets duplicate timestamps.
constexpr const char* kDuplicateAxisMessages[] = {
    "cannot reindex from a duplicate axis",
    "cannot reindex on an axis with duplicate labels",
    "cannot reindex a non-unique index",
};

constexpr const char* kExplanation = R"(
                    <p>
                        Imagine you have a dataset with two columns - the day <b>and</b> the total revenue for the day. Unfortunately, you have no observations (rows) for some days.<br>
                    </p>
                    <br>
                    <p>
                        Now, there are <b>two different use cases</b>:
                    </p>
                    <br>
                    1) Expand the timeseries and fill with values (FILL)
                    <ul>
                        <li>
                            e.g. forward fill or interpolate missing values to make sure that you have a row for each day
                        </li>
                    </ul>
                    2) Group by and calculate aggregated values (AGG)<br>
                    <ul>
                        <li>
                            e.g. calculate the weekly mean value<br>
                        </li>
                    </ul>
                    )";

zdo::ClassRef ChangeDatetimeFrequency_cls;

constexpr const char* kModule = "zandoro.transformations.resampler";

// The observer of the column and calculation boxes.
void choice_changed(py::handle form, py::handle /*dropdown*/) { form.attr("_update_calculation_note")(); }

using zdo::module_attr;
using zdo::text_of;

py::object html(py::handle widget, py::handle value) { return widget.attr("HTML")(value); }

// ------------------------------------------------------------------ units

// The length of one unit of a frequency alias, in nanoseconds.  Calendar units
// are taken at their average length (a year of 365.2425 days, a twelfth of it
// for a month); business days at five per week.
long long alias_nanoseconds(const std::string& alias) {
    constexpr long long second = 1000000000LL;
    constexpr long long day = 86400LL * second;
    constexpr long long year = 31556952LL * second;
    if (alias == "D") return day;
    if (alias == "B") return 7 * day / 5;
    if (alias == "h") return 3600LL * second;
    if (alias == "min") return 60LL * second;
    if (alias == "s") return second;
    if (alias == "W") return 7 * day;
    if (alias == "MS" || alias == "ME") return year / 12;
    if (alias == "SMS" || alias == "SME") return year / 24;
    if (alias == "QS" || alias == "QE") return year / 4;
    if (alias == "YS" || alias == "YE") return year;
    if (alias == "ms") return 1000000LL;
    if (alias == "us") return 1000LL;
    if (alias == "ns") return 1;
    return 0;
}

// Nanoseconds per unit of a numpy time unit.
long long unit_nanoseconds(const std::string& unit) {
    if (unit == "ns") return 1;
    if (unit == "us") return 1000LL;
    if (unit == "ms") return 1000000LL;
    if (unit == "s") return 1000000000LL;
    return 0;
}

// The number of rows that resampling `series` by `amount` units of `alias`
// makes: the time span divided by the period, plus the first period.  None when
// it cannot be told (no timestamp, an unknown alias or unit).  Python integers,
// so that spans of thousands of years in seconds do not overflow.
py::object estimated_rows(py::handle series, long long amount, const std::string& alias) {
    long long period = alias_nanoseconds(alias);
    if (period <= 0 || amount <= 0) return py::none();
    py::object span = zdo::steal(PyNumber_Subtract(series.attr("max")().ptr(), series.attr("min")().ptr()));
    if (zdo::truthy(zdo::lookup("pandas", "isna")(span))) return py::none();
    py::object raw = zdo::lookup("pandas", "Timedelta")(span).attr("asm8");
    std::string unit = text_of(zdo::lookup("numpy", "datetime_data")(raw.attr("dtype"))[py::int_(0)]);
    long long per_unit = unit_nanoseconds(unit);
    if (per_unit <= 0) return py::none();
    py::int_ count(raw.attr("view")("int64").attr("item")());
    py::object span_ns = zdo::steal(PyNumber_Multiply(count.ptr(), py::int_(per_unit).ptr()));
    py::object step = zdo::steal(PyNumber_Multiply(py::int_(amount).ptr(), py::int_(period).ptr()));
    py::object periods = zdo::steal(PyNumber_FloorDivide(span_ns.ptr(), step.ptr()));
    return zdo::steal(PyNumber_Add(periods.ptr(), py::int_(1).ptr()));
}

// A whole number with thousands separators.
std::string with_separators(py::handle number) { return text_of(zdo::lookup("builtins", "format")(number, ",")); }

// Rank of a time unit's fineness; -1 for anything else.
int unit_rank(const std::string& unit) {
    if (unit == "s") return 0;
    if (unit == "ms") return 1;
    if (unit == "us") return 2;
    if (unit == "ns") return 3;
    return -1;
}

bool is_datetime_dtype(py::handle dtype) {
    return zdo::truthy(zdo::lookup("pandas.api.types", "is_datetime64_any_dtype")(dtype));
}

bool is_arrow(py::handle dtype) { return zdo::is_instance(dtype, zdo::lookup("pandas", "ArrowDtype")); }

// The column of the frame the step resamples, or null (no such column, or a
// repeated label).  An Arrow column of dates or timestamps as pandas holds it
// without Arrow (arrow): pandas resamples only on its own
// datetimes, so the step reads the column so.
py::object resampled_series(py::handle df, py::handle column) {
    if (!zdo::contains(df.attr("columns"), column)) return py::object();
    py::object series = zdo::get_item(df, column);
    if (!py::isinstance(series, zdo::lookup("pandas", "Series"))) return py::object();
    if (!is_datetime_dtype(series.attr("dtype"))) return py::object();
    return zdo::lookup("zandoro.arrow.counterparts", "counterpart")(series);
}

// The dtype the column must have for bins of `alias`, as pandas writes it
// ("datetime64[ns]", "datetime64[ns, Asia/Tokyo]"): the column's own dtype in
// the alias's unit when that is finer than the column's unit, else empty (the
// column stays as it is).  `series` is the column as the step reads it
// (resampled_series).
std::string finer_dtype_needed(py::handle series, const std::string& alias) {
    int wanted = unit_rank(alias);
    if (wanted < 0 || !series) return "";
    int have = unit_rank(text_of(series.attr("dt").attr("unit")));
    if (have < 0 || have >= wanted) return "";
    return text_of(series.attr("dt").attr("as_unit")(alias).attr("dtype"));
}

// ------------------------------------------------------------------ what a calculation applies to

// What a column holds, as far as the calculations go.
enum class Held { number, decimal, boolean, complex, datetime, duration, text, ordered_category, other };

// Whether a column backed by Arrow (whose calculations pyarrow computes).
bool arrow_backed(py::handle series) {
    return !zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(series.attr("dtype")).is_none();
}

Held held_by(py::handle series) {
    py::object dtype = series.attr("dtype");
    py::handle types = zdo::import("pandas.api.types");
    py::object arrow = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(dtype);
    if (!arrow.is_none()) {
        if (zdo::truthy(zdo::lookup("zandoro.arrow.kinds", "is_arrow_dictionary")(dtype))) return Held::other;
        const std::string kind = text_of(arrow);
        if (kind == "integer" || kind == "unsigned" || kind == "float") return Held::number;
        if (kind == "decimal") return Held::decimal;
        if (kind == "boolean") return Held::boolean;
        if (kind == "timestamp" || kind == "date") return Held::datetime;
        if (kind == "duration") return Held::duration;
        if (kind == "text") return Held::text;
        return Held::other;
    }
    if (zdo::is_instance(dtype, zdo::lookup("pandas", "CategoricalDtype")))
        return zdo::truthy(dtype.attr("ordered")) ? Held::ordered_category : Held::other;
    if (zdo::is_instance(dtype, zdo::lookup("numpy", "dtype"))) {
        const std::string code = text_of(dtype.attr("kind"));
        if (code == "i" || code == "u" || code == "f") return Held::number;
        if (code == "b") return Held::boolean;
        if (code == "c") return Held::complex;
        if (code == "M") return Held::datetime;
        if (code == "m") return Held::duration;
        if (code == "O") {
            const std::string inferred = text_of(types.attr("infer_dtype")(series, py::arg("skipna") = true));
            if (inferred == "string" || inferred == "empty") return Held::text;
        }
        return Held::other;
    }
    if (zdo::truthy(types.attr("is_bool_dtype")(dtype))) return Held::boolean;  // pandas' nullable booleans
    if (zdo::truthy(types.attr("is_numeric_dtype")(dtype))) return Held::number;  // nullable numbers
    if (zdo::truthy(types.attr("is_datetime64_any_dtype")(dtype))) return Held::datetime;  // with a time zone
    if (zdo::truthy(types.attr("is_string_dtype")(dtype))) return Held::text;
    return Held::other;
}

// Whether `calculation` (a method call of CALCULATION_OPTIONS) calculates a column
// holding `held` (pandas 3's resampler, checked against it in the tests).  Booleans
// have no values between True and False: pandas interpolates numpy's only where no
// new row comes between two (they become objects there and it fails), so they are
// left out of the interpolation whatever the frequency, as pandas' nullable and
// Arrow's booleans are.  Of complex numbers pandas takes the median, std and sem of
// the real parts alone (a plainly wrong value) and has no first or last value.
// Arrow decimals are neither interpolated nor split into OHLC by pandas.
bool calculates(const std::string& calculation, Held held, bool arrow, bool /*numpy_backed*/) {
    const bool numeric = held == Held::number || held == Held::boolean || held == Held::decimal;
    if (calculation == "interpolate()") {
        if (held == Held::number || held == Held::complex) return true;
        return !arrow && (held == Held::datetime || held == Held::duration);
    }
    if (calculation == "sum()") return numeric || held == Held::complex || held == Held::duration || held == Held::text;
    if (calculation == "mean()") return numeric || held == Held::complex || held == Held::datetime || held == Held::duration;
    if (calculation == "median()" || calculation == "std()" || calculation == "sem()")
        return numeric || held == Held::datetime || held == Held::duration;
    if (calculation == "var()" || calculation == "prod()") return numeric;
    if (calculation == "min()" || calculation == "max()")
        return numeric || held == Held::datetime || held == Held::duration || held == Held::text ||
               held == Held::ordered_category;
    if (calculation == "ohlc()") return held == Held::number || held == Held::boolean;
    if (calculation == "first()" || calculation == "last()") return held != Held::complex;
    return true;  // counts and the fills that keep values
}

// The calculated columns and the columns left out (labels of `df` but the
// resampled column), in the frame's order; the Arrow columns read as pandas
// holds them without Arrow, with the dtype they are read as: those OHLC reads
// (pandas' ohlc fails on Arrow arrays), and those whose calculation pyarrow
// computes otherwise than pandas does on the same values without Arrow (the
// rule of the group-by forms, groupby_code::read_without_arrow): the mean of
// decimals at the column's scale (of 1.10 and 2.25 1.68, not 1.675), their
// product too, the mean of dates a date.  Of those read as Python's objects
// (decimals), `objects` lists the labels, whose missing values become None as
// without Arrow (pandas' std of Decimals fails on pd.NA).
struct Applies {
    py::list calculated;
    py::list left_out;
    py::dict arrow_reads;
    py::list objects;
    py::dict through_objects;  // those read as Python's ints first (groupby_code::read_through_objects)
};

// The name of the calculation's function: "mean" of "mean()".
std::string function_name(const std::string& calculation) { return calculation.substr(0, calculation.find('(')); }

// Whether `calculation` computes values of its own out of a column's (an
// aggregation): the fills keep or interpolate values, and OHLC reads its columns
// otherwise (Applies).
bool computes_values(const std::string& calculation) {
    for (const char* fill : {"asfreq()", "ffill()", "bfill()", "nearest()", "interpolate()", "ohlc()"})
        if (calculation == fill) return false;
    return true;
}

Applies applies_to(py::handle df, py::handle column, const std::string& calculation) {
    Applies applies;
    py::object labels = df.attr("columns");
    py::object series_type = zdo::lookup("pandas", "Series");
    py::object numpy_dtype = zdo::lookup("numpy", "dtype");
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(labels)); ++i) {
        py::object label = labels[py::int_(i)];
        if (label.equal(column)) continue;
        py::object series = df.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(i))];
        if (!py::isinstance(series, series_type)) continue;
        const bool arrow = arrow_backed(series);
        const bool numpy_backed = zdo::is_instance(series.attr("dtype"), numpy_dtype);
        const Held held = held_by(series);
        if (calculates(calculation, held, arrow, numpy_backed)) {
            applies.calculated.append(label);
            if (!arrow) continue;
            std::string dtype;
            if (calculation == "ohlc()")
                dtype = text_of(py::str(zdo::lookup("zandoro.arrow.counterparts", "counterpart_dtype")(series)));
            else if (computes_values(calculation))
                dtype = groupby_code::counterpart_reading(series, function_name(calculation));
            if (dtype.empty()) continue;
            applies.arrow_reads[label] = py::str(dtype);
            if (groupby_code::read_through_objects(dtype)) applies.through_objects[label] = py::str("object");
            if (dtype == "object") applies.objects.append(label);
        } else {
            applies.left_out.append(label);
        }
    }
    return applies;
}

// "a", "a and b", "a, b and c", each in bold.
std::string named(py::handle labels) {
    const std::size_t n = py::len(labels);
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) text += i + 1 == n ? " and " : ", ";
        text += "<b>" + zdo::html_of(labels[py::int_(i)]) + "</b>";
    }
    return text;
}

std::string calculation_label(py::handle form) {
    return zdo::html_of(form.attr("calculation_dropdown").attr("label"));
}

// What the form says of the columns the calculation leaves out (empty when it
// calculates every column).
std::string left_out_text(py::handle form, const Applies& applies) {
    if (py::len(applies.left_out) == 0) return "";
    const bool one = py::len(applies.left_out) == 1;
    return calculation_label(form) + " leaves out the column" + (one ? " " : "s ") + named(applies.left_out) +
           ", whose values it cannot calculate.";
}

// ------------------------------------------------------------------ the form

void ChangeDatetimeFrequency_init(py::handle self, py::tuple args, py::handle column, py::dict kwargs) {
    zdo::super(ChangeDatetimeFrequency_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "of dates to resample by");
    py::object df = self.attr("get_df")();
    // Labels and dtypes side by side: one test per column, even for repeated labels.
    py::list datetime_columns;
    py::object labels = df.attr("columns");
    py::object dtypes = df.attr("dtypes");
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(labels)); ++i)
        if (is_datetime_dtype(dtypes.attr("iloc")[py::int_(i)])) datetime_columns.append(labels[py::int_(i)]);
    self.attr("_no_datetime_columns") = py::bool_(py::len(datetime_columns) == 0);
    if (py::len(datetime_columns) == 0) return;

    bool column_given = !column.is_none();
    self.attr("column_already_exists") = py::bool_(column_given);

    py::object Singleselect = module_attr("Singleselect");
    self.attr("datetime_column") =
        Singleselect(py::arg("placeholder") = "Datetime column", py::arg("options") = datetime_columns,
                     py::arg("value") = column, py::arg("set_soft_value") = true, py::arg("width") = "md",
                     py::arg("focus_after_init") = !column_given);
    self.attr("frequency_amount") =
        module_attr("Text")(py::arg("value") = "1", py::arg("placeholder") = "Amount of frequency",
                            py::arg("focus_after_init") = column_given, py::arg("execute") = self,
                            py::arg("width") = "xxs");
    self.attr("frequency_type") =
        Singleselect(py::arg("placeholder") = "Choose frequency", py::arg("options") = module_attr("FREQUENCY_OPTIONS"),
                     py::arg("set_soft_value") = true, py::arg("width") = "md");
    self.attr("calculation_dropdown") =
        Singleselect(py::arg("placeholder") = "Choose calculation",
                     py::arg("options") = module_attr("CALCULATION_OPTIONS"), py::arg("set_soft_value") = true,
                     py::arg("width") = "xxl");
    // The line that says which columns the calculation leaves out, kept up as the user chooses.
    self.attr("calculation_note") = zdo::lookup("ipywidgets", "HTML")();
    self.attr("calculation_note").attr("add_class")("zandoro-resample-note");
    py::object follow = zdo::closure(kModule, "ChangeDatetimeFrequency.__init__.<locals>.on_choice", {p("dropdown")},
                                     zdo::body<choice_changed>, py::make_tuple(self));
    self.attr("datetime_column").attr("on_change")(follow);
    self.attr("calculation_dropdown").attr("on_change")(follow);
    self.attr("_update_calculation_note")();
}

void ChangeDatetimeFrequency_update_calculation_note(py::handle self) {
    py::object column = self.attr("datetime_column").attr("value");
    py::object calculation = self.attr("calculation_dropdown").attr("value");
    std::string text;
    if (!column.is_none() && !calculation.is_none()) {
        Applies applies = applies_to(self.attr("get_df")(), column, text_of(calculation));
        if (py::len(applies.calculated) == 0 && py::len(applies.left_out) > 0)
            text = calculation_label(self) + " calculates none of the other columns.";
        else
            text = left_out_text(self, applies);
    }
    py::object note = self.attr("calculation_note");
    py::str value(text);
    if (!py::object(note.attr("value")).equal(value)) note.attr("value") = value;
}

void ChangeDatetimeFrequency_render(py::handle self) {
    self.attr("set_title")("Change datetime frequency");
    if (zdo::truthy(self.attr("_no_datetime_columns"))) {
        py::object message = module_attr("notification")(kNoDatetimeColumns, py::arg("type") = "error");
        py::object outlet = self.attr("outlet");
        // Made for this showing: the outlet closes it when the next view replaces it.
        if (!outlet.is_none()) outlet.attr("set_content")(zdo::widgets::disposable(message));
        return;
    }
    py::handle widgets = zdo::import("ipywidgets");
    py::list row;
    row.append(self.attr("frequency_amount"));
    row.append(self.attr("frequency_type"));
    // The explanation is help, not an error: it shows as an info box.
    py::object explanation =
        module_attr("collapsible_notification")("Explanation", kExplanation, py::arg("type") = "info");
    self.attr("set_content")(explanation,
                             module_attr("VSpace")("md"), html(widgets, py::str("Change frequency of")),
                             self.attr("datetime_column"), html(widgets, py::str("to new frequency")),
                             widgets.attr("HBox")(row), html(widgets, py::str("and calculate")),
                             self.attr("calculation_dropdown"), self.attr("calculation_note"),
                             self.attr("rename_df_group"));
}

py::object ChangeDatetimeFrequency_get_exception_message(py::handle self, py::handle exception) {
    if (zdo::truthy(self.attr("_no_datetime_columns"))) return py::none();
    std::string text = text_of(exception);
    bool known = false;
    for (const char* message : kDuplicateAxisMessages) known = known || text.find(message) != std::string::npos;
    if (!known) return py::none();

    std::string message = "You tried to apply a FILL calculation but this is not possible because the column <b>";
    message += zdo::html_text(text_of(self.attr("datetime_column").attr("value")));
    message += "</b> contains duplicate values when grouped by the frequency <b>";
    message += zdo::html_text(text_of(self.attr("frequency_type").attr("label")));
    message += "</b>.<br><br>";
    for (const char* line : {"Please try one of the following solutions:<br>", "1) choose an AGG calculation<br>",
                             "2) choose a higher frequency<br>",
                             "3) clean the datetime column from the duplicate values<br>"}) {
        message += "\n                ";
        message += line;
    }
    return module_attr("notification")(message, py::arg("type") = "error");
}

// An Arrow column is resampled as pandas' own datetimes, which the new frame
// holds: the description says so.
// The columns the calculation leaves out are named too.
// The column, the new frequency and the calculation, then what the step does to an
// Arrow column and which columns the calculation leaves out: "Change datetime
// frequency of 'time_hour' to 1 Day(s) with Mean/Average (AGG)".
py::object ChangeDatetimeFrequency_get_description(py::handle self) {
    std::string description = "Change datetime frequency";
    if (zdo::truthy(self.attr("_no_datetime_columns"))) return py::str(description);
    py::object column = self.attr("datetime_column").attr("value");
    std::string amount = zdo::html_of(self.attr("frequency_amount").attr("value").attr("strip")());
    description += " of '" + zdo::html_text(text_of(column)) + "' to " + (amount.empty() ? "1" : amount) + " " +
                   zdo::html_of(self.attr("frequency_type").attr("label")) + " with " + calculation_label(self);
    py::object df = self.attr("get_df")();
    py::object series = resampled_series(df, column);
    if (series && is_arrow(zdo::get_item(df, column).attr("dtype")))
        description += " (the Arrow column '" + zdo::html_text(text_of(column)) + "' becomes " +
                       zdo::html_text(text_of(series.attr("dtype"))) + ")";
    const std::string left_out =
        left_out_text(self, applies_to(df, column, text_of(self.attr("calculation_dropdown").attr("value"))));
    if (!left_out.empty()) description += ": " + left_out;
    return py::str(description);
}

// Refuses a step whose result would have more rows than the kernel should be
// asked to hold.
void check_result_size(py::handle self, py::handle df, py::handle series, long long amount, const std::string& alias) {
    if (!series) return;
    py::object rows = estimated_rows(series, amount, alias);
    if (rows.is_none()) return;
    py::object limit = module_attr("MAX_RESULT_ROWS");
    py::int_ frame_rows(py::len(df));
    if (zdo::compare(frame_rows, limit, Py_GT)) limit = frame_rows;
    if (!zdo::compare(rows, limit, Py_GT)) return;
    std::string frequency = std::to_string(amount) + " " +
                            text_of(self.attr("frequency_type").attr("label"));
    py::object span = zdo::steal(PyNumber_Subtract(series.attr("max")().ptr(), series.attr("min")().ptr()));
    zdo::raise_zandoro_error(
        "Changing the frequency of <b>" + zdo::html_text(text_of(self.attr("datetime_column").attr("value"))) +
        "</b> to <b>" + zdo::html_text(frequency) + "</b> would make about " + with_separators(rows) +
        " rows: the column spans " + zdo::html_text(text_of(span)) + ".<br>Please choose a lower frequency (a larger "
        "amount or a longer unit), so that the result has at most " + with_separators(limit) + " rows");
}

// A column of rows that are all missing holds no date to put into periods:
// the sums would give an empty frame, the fills fail on the repeated missing
// labels.  Either way the step would lose every row, so it says why instead.
void check_some_dates(py::handle series, py::handle column) {
    if (!series || py::len(series) == 0) return;
    if (zdo::truthy(series.attr("notna")().attr("any")())) return;
    zdo::raise_zandoro_error("The column <b>" + zdo::html_text(text_of(column)) +
                             "</b> holds no dates: every value is missing.<br>Please choose a column with dates, or "
                             "fill the missing values first.");
}

// Forward, backward and nearest fills look for each period's neighbour in the
// order of the timestamps: a missing timestamp has no place in it, and pandas
// stops ("index must be monotonic").  The form says so.
void check_fill_neighbours(py::handle self, py::handle series, py::handle column, const std::string& calculation) {
    if (!series || (calculation != "ffill()" && calculation != "bfill()" && calculation != "nearest()")) return;
    if (!zdo::truthy(series.attr("isna")().attr("any")())) return;
    zdo::raise_zandoro_error(calculation_label(self) + " needs a date in every row, and the column <b>" +
                             zdo::html_of(column) + "</b> has missing values.<br>Please drop the rows whose <b>" +
                             zdo::html_of(column) + "</b> is missing first (Drop missing values), or choose another "
                             "calculation");
}

py::object ChangeDatetimeFrequency_get_code(py::handle self) {
    // A form opened on a frame without a datetime column shows only the message;
    // running it anyway (through code) says the same.
    if (zdo::truthy(self.attr("_no_datetime_columns"))) zdo::raise_zandoro_error(kNoDatetimeColumns);
    std::string typed = text_of(self.attr("frequency_amount").attr("value").attr("strip")());
    std::string amount;
    long long periods = 1;
    if (!typed.empty()) {
        py::int_ number = zdo::parse_int_literal(typed, kBadAmount);
        if (!zdo::truthy(number.attr("__ge__")(py::int_(1)))) zdo::raise_zandoro_error(kBadAmount);
        amount = text_of(number);
        // An amount beyond 64 bits makes periods longer than any span: one row.
        int overflow = 0;
        periods = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
        if (overflow != 0) periods = 0;
    }
    std::string alias = text_of(self.attr("frequency_type").attr("value"));
    py::object column = self.attr("datetime_column").attr("value");
    std::string calculation = text_of(self.attr("calculation_dropdown").attr("value"));
    std::string column_literal = zdo::code_literal(column);

    py::object df = self.attr("get_df")();
    py::object series = resampled_series(df, column);
    check_some_dates(series, column);
    check_result_size(self, df, series, periods, alias);
    check_fill_neighbours(self, series, column, calculation);
    Applies applies = applies_to(df, column, calculation);
    if (py::len(applies.calculated) == 0 && py::len(applies.left_out) > 0)
        zdo::raise_zandoro_error(calculation_label(self) + " calculates none of the columns beside <b>" +
                                 zdo::html_of(column) + "</b>: it cannot calculate the values of " +
                                 named(applies.left_out) + ".<br>Please choose another calculation, such as a count "
                                 "or the first value");

    std::string code = text_of(module_attr("DF_NEW")) + " = " + text_of(module_attr("DF_OLD"));
    std::string dtype = finer_dtype_needed(series, alias);
    // An Arrow column becomes pandas' own datetimes first (dates their midnights).
    if (dtype.empty() && series && is_arrow(zdo::get_item(df, column).attr("dtype")))
        dtype = text_of(series.attr("dtype"));
    py::dict types;
    if (!dtype.empty()) types[column] = py::str(dtype);
    for (auto item : applies.arrow_reads) types[item.first] = item.second;
    // A sparse column is calculated as its dense values: pandas' resampler neither counts
    // nor interpolates sparse arrays.
    py::object sparse_dtype = zdo::lookup("pandas", "SparseDtype");
    for (auto label : applies.calculated) {
        py::object held_dtype = py::getattr(zdo::get_item(df, label), "dtype", py::none());
        if (zdo::is_instance(held_dtype, sparse_dtype)) types[label] = py::str(held_dtype.attr("subtype"));
    }
    if (py::len(applies.through_objects) > 0) code += ".astype(" + zdo::code_literal(applies.through_objects) + ")";
    if (py::len(types) > 0) code += ".astype(" + zdo::code_literal(types) + ")";
    if (py::len(applies.objects) > 0) {
        std::string missing;
        for (auto label : applies.objects)
            missing += (missing.empty() ? "" : ", ") + zdo::code_literal(label) + ": {pd.NA: None}";
        code += ".replace({" + missing + "})";
    }
    // An Arrow float column that holds NaN as a value (arrow.values) is
    // calculated as numpy's floats, where that NaN is missing as without Arrow:
    // on the Arrow column it is counted, averaged into every mean and never filled.
    // Columns already read as pandas' own are read so once.
    py::list nan_labels;
    for (auto label : applies.calculated)
        if (!applies.arrow_reads.contains(label)) nan_labels.append(label);
    code += text_of(zdo::lookup("zandoro.arrow.values", "nan_reading")(df, nan_labels));
    code += ".set_index(" + column_literal + ")";
    if (py::len(applies.left_out) > 0) code += "[" + zdo::code_literal(applies.calculated) + "]";
    code += ".resample(" + zdo::code_literal(py::str(amount + alias)) + ")." + calculation;
    if (calculation == "ohlc()") code += ".pipe(lambda frame: frame.set_axis(frame.columns.map('_'.join), axis=1))";
    code += ".reset_index()";
    return py::str(code);
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("widgets") = zdo::import("ipywidgets");
    zdo::import_names(m, "zandoro.helper",
                      {"Transformation", "DF_OLD", "DF_NEW", "notification", "collapsible_notification", "VSpace",
                       "ZandoroError"});
    zdo::import_names(m, "zandoro.widgets", {"Singleselect", "Text"});

    // Labels as users know them; aliases as pandas 3 spells them.
    const char* const frequencies[][2] = {
        {"Day(s)", "D"},
        {"Business day(s) (weekday)", "B"},
        {"Hour(s)", "h"},
        {"Minute(s)", "min"},
        {"Second(s)", "s"},
        {"Week(s)", "W"},
        {"Month(s) (start)", "MS"},
        {"Month(s) (end date)", "ME"},
        {"Semi month(s) (start)", "SMS"},
        {"Semi month(s) (end date)", "SME"},
        {"Quarter(s) (start)", "QS"},
        {"Quarter(s) (end date)", "QE"},
        {"Year(s) (start)", "YS"},
        {"Year(s) (end date)", "YE"},
        {"Millisecond(s)", "ms"},
        {"Microsecond(s)", "us"},
        {"Nanosecond(s)", "ns"},
    };
    py::list frequency_options;
    for (const auto& f : frequencies) frequency_options.append(py::make_tuple(f[0], f[1]));
    m.attr("FREQUENCY_OPTIONS") = frequency_options;

    const char* const calculations[][2] = {
        {"Keep values and fill with missings (FILL)", "asfreq()"},
        {"Forward fill (FILL)", "ffill()"},
        {"Backward fill (FILL)", "bfill()"},
        {"Resample with nearest value (FILL)", "nearest()"},
        {"Interpolate linearly (FILL)", "interpolate()"},
        {"Count non-missing values (AGG)", "count()"},
        {"Count rows in group (size) (AGG)", "size().to_frame(name='count')"},
        {"Number of unique values (AGG)", "nunique()"},
        {"Sum (AGG)", "sum()"},
        {"OHLC - Open High Low Close (AGG)", "ohlc()"},
        {"Mean/Average (AGG)", "mean()"},
        {"Median (AGG)", "median()"},
        {"Min (AGG)", "min()"},
        {"Max (AGG)", "max()"},
        {"First value (AGG)", "first()"},
        {"Last value (AGG)", "last()"},
        {"Standard deviation - std (AGG)", "std()"},
        {"Variance (AGG)", "var()"},
        {"Standard error of the mean - sem (AGG)", "sem()"},
        {"Product of all values (AGG)", "prod()"},
    };
    py::list calculation_options;
    for (const auto& c : calculations) calculation_options.append(py::make_tuple(c[0], c[1]));
    m.attr("CALCULATION_OPTIONS") = calculation_options;
    m.attr("MAX_RESULT_ROWS") = py::int_(10000000);

    zdo::ClassBuilder cls(m, "ChangeDatetimeFrequency", py::make_tuple(m.attr("Transformation")),
                          "Resamples the frame on one of its datetime columns to a new frequency with a FILL or "
                          "an AGG calculation, into a new frame. Takes the keyword `column` to preselect the "
                          "datetime column; the other arguments go to the transformation base.");
    cls.method("__init__", {zdo::varargs(), zdo::kwonly("column", py::none()), zdo::varkw()},
               zdo::body<ChangeDatetimeFrequency_init>);
    cls.method("render", {}, zdo::body<ChangeDatetimeFrequency_render>);
    cls.method("_update_calculation_note", {}, zdo::body<ChangeDatetimeFrequency_update_calculation_note>);
    cls.method("get_exception_message", {p("exception")}, zdo::body<ChangeDatetimeFrequency_get_exception_message>);
    cls.method("get_description", {}, zdo::body<ChangeDatetimeFrequency_get_description>);
    cls.method("get_code", {}, zdo::body<ChangeDatetimeFrequency_get_code>);
    cls.finish(&ChangeDatetimeFrequency_cls);
}
