// zandoro.lumaro.chronograph: how the rows of a frame spread over time.
//
//   UnivariateTimeseriesPlot(df, column)
//       the number of rows per resampled period of a datetime column, as bars
//   BivariateTimeseriesPlot(df, datetime_column, target_column)
//       chosen aggregations of a target column per period, as lines
//
// Both views are analysis views built in the background (AsyncEmbeddable).
// The controls (amount and unit of the period, and the aggregations) start a
// new run on every change; the first run is started by the construction.
//
// Runs.  Every run takes the next number of the view's run record `state`
// and shows the loading widget.  It then estimates the number of bars from
// the column's time span (get_result_rows) before anything is resampled: a
// run estimated at THRESHOLD_FOR_TOO_MANY_BARS bars or more is held back
// behind a warning until the user confirms it.  A run that cannot be
// estimated (an amount below 1, a column without any timestamp) shows why,
// and a run that fails shows its error; neither leaves the loading widget
// standing.
//
// Superseded runs: runs of one view may overlap (each control change runs in
// the background).  Taking a number together with showing the loading widget,
// and checking that a run is still the latest together with publishing its
// outcome, happen under the view's run lock, so an older run can never
// replace what a newer one shows, nor the record of what it shows.
//
// Frequencies are pandas' offset aliases of today ("h", "s", "ns", "ME",
// "SME", "QE", "YE", "YS"); the labels the user reads are the catalogue's.
// Texts: column names and values placed into HTML are escaped.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"
#include "zdo/runs.hpp"
#include "zdo/widgets.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.lumaro.chronograph";

// A name of this module, read when the code runs (so rebinding it takes effect).
using zdo::module_attr;
using zdo::call;
using zdo::compare;
using zdo::list_of;
using zdo::text_of;
using zdo::html_of;

py::object html_widget(const std::string& value) { return module_attr("widgets").attr("HTML")(value); }

// ------------------------------------------------------------------ the frequency catalogue

struct Frequency {
    const char* label;
    const char* alias;
    long long seconds;       // the catalogue's length of one unit, in whole seconds
    long long nanoseconds;   // the true length of the units shorter than a second
};

// The month, quarter and year lengths are the catalogue's own (a "month" of
// 210 days): they estimate, they do not count calendar periods.
const Frequency kFrequencies[] = {
    {"Day(s)", "D", 86400, 0},
    {"Business day(s) (weekday)", "B", 86400, 0},
    {"Hour(s)", "h", 3600, 0},
    {"Minute(s)", "min", 60, 0},
    {"Second(s)", "s", 1, 0},
    {"Week(s)", "W", 604800, 0},
    {"Month(s) (start)", "MS", 18144000, 0},
    {"Month(s) (end date)", "ME", 18144000, 0},
    {"Semi month(s) (start)", "SMS", 9072000, 0},
    {"Semi month(s) (end date)", "SME", 9072000, 0},
    {"Quarter(s) (start)", "QS", 108864000, 0},
    {"Quarter(s) (end date)", "QE", 108864000, 0},
    {"Year(s) (start)", "YS", 217728000, 0},
    {"Year(s) (end date)", "YE", 217728000, 0},
    {"Millisecond(s)", "ms", 0, 1000000},
    {"Microsecond(s)", "us", 0, 1000},
    {"Nanosecond(s)", "ns", 0, 1},
};

// The time span of a series of timestamps: its maximum minus its minimum
// (missing values skipped); NaT when it holds no timestamp.
py::object span_of(py::handle series) {
    py::object hi = series.attr("max")();
    py::object lo = series.attr("min")();
    return zdo::steal(PyNumber_Subtract(hi.ptr(), lo.ptr()));
}

bool is_missing(py::handle value) { return zdo::truthy(module_attr("pd").attr("isna")(value)); }

constexpr double kSecondsPerYear = 31557600.0;  // 365.25 days
constexpr double kSecondsPerMonth = 2629800.0;  // a twelfth of that year
constexpr double kSecondsPerDay = 86400.0;
constexpr double kSecondsPerHour = 3600.0;

// The coarsest of year, month, day and hour of which the span holds more than
// `min_n_data_points`, else minutes; minutes too when there is no span.
py::object default_frequency(py::handle series, py::handle min_n_data_points) {
    py::object span = span_of(series);
    if (is_missing(span)) return py::str("min");
    const double seconds = py::cast<double>(span.attr("total_seconds")());
    const double minimum = py::cast<double>(zdo::lookup("builtins", "float")(min_n_data_points));
    if (seconds / kSecondsPerYear > minimum) return py::str("YS");
    if (seconds / kSecondsPerMonth > minimum) return py::str("MS");
    if (seconds / kSecondsPerDay > minimum) return py::str("D");
    if (seconds / kSecondsPerHour > minimum) return py::str("h");
    return py::str("min");
}

// Nanoseconds per unit of a numpy time unit.
long long nanoseconds_per(const std::string& unit) {
    if (unit == "ns") return 1;
    if (unit == "us") return 1000LL;
    if (unit == "ms") return 1000000LL;
    if (unit == "s") return 1000000000LL;
    if (unit == "m") return 60LL * 1000000000LL;
    if (unit == "h") return 3600LL * 1000000000LL;
    if (unit == "D") return 86400LL * 1000000000LL;
    if (unit == "W") return 7LL * 86400LL * 1000000000LL;
    zdo::raise(PyExc_ValueError, "a time span in the unit '" + unit + "' cannot be estimated");
}

py::int_ py_int(long long value) { return py::int_(value); }

py::object multiply(py::handle a, py::handle b) { return zdo::steal(PyNumber_Multiply(a.ptr(), b.ptr())); }

// The estimated number of bars that resampling `series` by `frequency_amount`
// units of `frequency_label` draws: the time span divided by the length of a
// period, truncated toward zero.  The arithmetic is exact (whole nanoseconds
// as Python integers).  None when there is nothing to divide: an amount of 0,
// or a series without any timestamp.  The units shorter than a second are
// estimated with their true length, so that they are held back like any
// other very fine resampling.
py::object get_result_rows(py::handle series, py::handle frequency_amount, py::handle frequency_label) {
    py::object seconds;
    for (py::handle entry : py::iter(module_attr("FREQUENCY_SECONDS"))) {
        py::object pair = zdo::as_sequence(entry);
        if (compare(zdo::get_item(pair, py::int_(0)), frequency_label, Py_EQ)) {
            seconds = zdo::get_item(pair, py::int_(1));
            break;
        }
    }
    if (!seconds) zdo::raise(PyExc_ValueError, "'" + text_of(frequency_label) + "' is not a frequency of the catalogue");
    py::object amount = zdo::steal(PyNumber_Index(frequency_amount.ptr()));

    py::object unit_length;  // nanoseconds
    if (compare(seconds, py::int_(0), Py_GT)) {
        unit_length = multiply(seconds, py_int(1000000000LL));
    } else {
        const std::string label = text_of(frequency_label);
        for (const Frequency& frequency : kFrequencies) {
            if (label == frequency.label && frequency.nanoseconds > 0) unit_length = py_int(frequency.nanoseconds);
        }
        if (!unit_length) return py::none();
    }

    py::object span = span_of(series);
    if (is_missing(span)) return py::none();
    if (compare(amount, py::int_(0), Py_EQ)) return py::none();

    // The span in its own unit, as numpy holds it, then in nanoseconds.
    py::object raw = module_attr("pd").attr("Timedelta")(span).attr("asm8");
    py::object unit = zdo::get_item(zdo::lookup("numpy", "datetime_data")(raw.attr("dtype")), py::int_(0));
    py::object count = py::int_(raw.attr("view")("int64").attr("item")());
    py::object span_ns = multiply(count, py_int(nanoseconds_per(text_of(unit))));

    py::object period = multiply(amount, unit_length);
    py::object bars = zdo::steal(PyNumber_FloorDivide(zdo::steal(PyNumber_Absolute(span_ns.ptr())).ptr(),
                                                      zdo::steal(PyNumber_Absolute(period.ptr())).ptr()));
    const bool negative = compare(span_ns, py::int_(0), Py_LT) != compare(amount, py::int_(0), Py_LT);
    return negative ? zdo::steal(PyNumber_Negative(bars.ptr())) : bars;
}

// ------------------------------------------------------------------ runs

// The number of the newest run is state["render_id"] (zdo/runs.hpp).
const zdo::RunNumber kRuns{"state", "render_id"};

py::object state_of(py::handle view) { return view.attr("state"); }

bool is_current(py::handle view, py::handle render_id) { return zdo::is_newest(view, kRuns, render_id); }

// `first` and then the view's ten spacers.
py::list with_spacers(py::handle view, py::handle first) {
    py::list children;
    children.append(first);
    for (py::handle spacer : py::iter(view.attr("spacer_list"))) children.append(spacer);
    return children;
}

// Shows `widget` (and the spacers) in place of the figure, when the run is
// still the latest.
void show_in_place_of_figure(py::handle view, py::handle render_id, py::handle widget) {
    zdo::RunLock lock(view);
    if (!is_current(view, render_id)) return;
    zdo::widgets::replace_children(view.attr("notification_outlet"), py::list(), view);
    zdo::widgets::replace_children(view.attr("figure_outlet"), with_spacers(view, widget), view);
}

// A run that failed: the error goes to the error log and, when the run is
// still the latest, into the figure outlet.
void show_failure(py::handle view, py::handle render_id, py::error_already_set& error) {
    py::object exception = error.value();
    zdo::lookup("zandoro.helper.utils", "log_error")("lumaro", view, "time series calculation failed",
                                                     py::arg("error") = exception);
    std::string message = "<b>The time series could not be calculated.</b><br>" +
                          zdo::html_text(text_of(py::type::handle_of(exception).attr("__name__"))) + ": " +
                          html_of(exception);
    show_in_place_of_figure(view, render_id, module_attr("notification")(message, py::arg("type") = "error"));
}

// Runs `step`; a Python error it raises ends the run with the error shown.
template <class Step>
void guarded(py::handle view, py::handle render_id, Step&& step) {
    try {
        zdo::as_python_error(step);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        show_failure(view, render_id, error);
    }
}

// ------------------------------------------------------------------ reading the controls

// The amount of the amount field: a whole number in decimal notation (blanks
// around it and a sign accepted).  Anything else sets the field to "1" and
// gives 1.
py::object read_amount(py::handle view) {
    py::object field = view.attr("frequency_amount");
    py::object value = field.attr("value");
    if (PyUnicode_Check(value.ptr())) {
        std::string text = text_of(value.attr("strip")());
        size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
        bool digits = text.size() > start;
        for (size_t i = start; i < text.size(); ++i) digits = digits && text[i] >= '0' && text[i] <= '9';
        if (digits) return zdo::lookup("builtins", "int")(py::str(text));
    }
    field.attr("value") = py::str("1");
    return py::int_(1);
}

py::object datetime_column_of(py::handle view, bool bivariate) {
    return bivariate ? view.attr("datetime_column") : zdo::get_item(state_of(view), py::str("datetime_column"));
}

// The resampler of the frame's `columns` (the datetime column first) by
// `rule`.  A unit shorter than the column's own resolution (milliseconds on
// a column of seconds, say) resamples the column at that finer resolution,
// which pandas does not do by itself.  An Arrow column of dates or timestamps
// is resampled as pandas' own datetimes.
py::object resample(py::handle df, py::handle datetime_column, py::list columns, py::handle alias,
                    const std::string& rule) {
    py::object frame = zdo::get_item(df, columns);
    // pandas resamples on its own datetimes only: an Arrow column of dates or
    // timestamps is read as the column pandas gives without Arrow (dates as
    // their midnights).
    py::object dates = zdo::get_item(frame, datetime_column);
    if (py::isinstance(dates, zdo::lookup("pandas", "Series"))) {
        py::object kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(dates.attr("dtype"));
        if (!kind.is_none() && (text_of(kind) == "date" || text_of(kind) == "timestamp")) {
            frame = frame.attr("copy")(py::arg("deep") = false);
            zdo::set_item(frame, datetime_column, zdo::lookup("zandoro.arrow.counterparts", "counterpart")(dates));
        }
    }
    frame = frame.attr("set_index")(datetime_column);
    static const char* const kFineUnits[] = {"s", "ms", "us", "ns"};
    const std::string wanted = text_of(alias);
    int wanted_rank = -1;
    for (int i = 0; i < 4; ++i)
        if (wanted == kFineUnits[i]) wanted_rank = i;
    py::object index = frame.attr("index");
    if (wanted_rank >= 0 && py::hasattr(index, "unit") && py::hasattr(index, "as_unit")) {
        const std::string unit = text_of(index.attr("unit"));
        int unit_rank = -1;
        for (int i = 0; i < 4; ++i)
            if (unit == kFineUnits[i]) unit_rank = i;
        if (unit_rank >= 0 && unit_rank < wanted_rank) frame.attr("index") = index.attr("as_unit")(wanted);
    }
    return frame.attr("resample")(rule);
}

// ------------------------------------------------------------------ controls

// Every control change starts a new run in the background.  bound: (view,)
void start_run_in_background(py::handle view, py::handle /*widget*/) {
    module_attr("execute_asynchronously")(view.attr("_start_calculation"));
}

py::object run_starter(py::handle view, const char* owner, const char* name) {
    return zdo::closure(kModule, std::string(owner) + "._init_gui.<locals>." + name, {p("widget")},
                        zdo::body<start_run_in_background>, py::make_tuple(view));
}

py::object next_to_choicebox(const std::string& html) {
    py::object label = html_widget(html);
    label.attr("add_class")("zandoro-element-next-to-choicebox");
    return label;
}

py::object row_of(py::list children) {
    py::object row = module_attr("widgets").attr("HBox")(children);
    row.attr("add_class")("zandoro-overflow-visible");
    return row;
}

void make_frequency_controls(py::handle self, py::handle default_frequency, const char* owner) {
    self.attr("frequency_amount") = module_attr("Text")(
        py::arg("value") = "1", py::arg("placeholder") = "Amount of frequency", py::arg("width") = "xxs",
        py::arg("on_submit") = run_starter(self, owner, "amount_submitted"));
    self.attr("frequency_type") = module_attr("Singleselect")(
        py::arg("placeholder") = "Choose frequency", py::arg("options") = module_attr("FREQUENCY_OPTIONS"),
        py::arg("value") = default_frequency, py::arg("set_soft_value") = true, py::arg("width") = "md",
        py::arg("on_change") = run_starter(self, owner, "frequency_changed"));
}

void Univariate_init_gui(py::handle self) {
    py::object state = state_of(self);
    state["rendering"] = py::bool_(true);
    py::object widgets = module_attr("widgets");
    self.attr("notification_outlet") = widgets.attr("VBox")();
    self.attr("figure_outlet") = widgets.attr("VBox")();
    make_frequency_controls(self, zdo::get_item(state, py::str("default_frequency")), "UnivariateTimeseriesPlot");

    py::object column_name = zdo::get_item(state, py::str("datetime_column"));
    py::object count_per = next_to_choicebox("Count per");
    py::object of_column = next_to_choicebox("of <b>" + html_of(column_name) + "</b>");
    py::object frequency_line =
        row_of(list_of({count_per, self.attr("frequency_amount"), self.attr("frequency_type"), of_column}));

    py::object heading = html_widget("<h3>Distribution of '" + html_of(column_name) + "'</h3>");
    py::object column = zdo::get_item(self.attr("df"), self.attr("column"));
    py::object minimum = column.attr("min")();
    py::object maximum = column.attr("max")();
    py::object difference = zdo::steal(PyNumber_Subtract(maximum.ptr(), minimum.ptr()));
    const std::string spacer = "<div style='width: 24px'></div>";
    py::object statistics = widgets.attr("HBox")(list_of({
        html_widget("<b>Minimum:</b> " + html_of(minimum)),
        html_widget(spacer),
        html_widget("<b>Maximum:</b> " + html_of(maximum)),
        html_widget(spacer),
        html_widget("<b>Difference:</b> " + html_of(difference)),
    }));
    self.attr("set_content")(heading, statistics, module_attr("VSpace")("xl"), frequency_line,
                             self.attr("notification_outlet"), self.attr("figure_outlet"));
}

void Bivariate_init_gui(py::handle self) {
    py::object state = state_of(self);
    state["rendering"] = py::bool_(true);
    py::object widgets = module_attr("widgets");
    self.attr("notification_outlet") = widgets.attr("VBox")();
    self.attr("figure_outlet") = widgets.attr("VBox")();

    py::object options = self.attr("aggregations_options");
    py::object first_pair = zdo::as_sequence(zdo::get_item(options, py::int_(0)));
    self.attr("aggregations") = module_attr("Multiselect")(
        py::arg("placeholder") = "Choose aggregation", py::arg("options") = options,
        py::arg("value") = list_of({zdo::get_item(first_pair, py::int_(1))}), py::arg("width") = "xl",
        py::arg("on_change") = run_starter(self, "BivariateTimeseriesPlot", "aggregations_changed"));
    make_frequency_controls(self, self.attr("default_frequency"), "BivariateTimeseriesPlot");

    py::object per_label = next_to_choicebox("per");
    py::object of_target_column_per = next_to_choicebox("of <b>" + html_of(self.attr("target_column")) + "</b>");
    py::object of_datetime_column = next_to_choicebox("of <b>" + html_of(self.attr("datetime_column")) + "</b>");
    py::object aggregation_line = row_of(list_of({self.attr("aggregations"), of_target_column_per}));
    py::object frequency_line = row_of(
        list_of({per_label, self.attr("frequency_amount"), self.attr("frequency_type"), of_datetime_column}));
    self.attr("set_content")(aggregation_line, frequency_line, self.attr("notification_outlet"),
                             self.attr("figure_outlet"));
}

// ------------------------------------------------------------------ run control

// Why a run has no estimate: the notice shown in place of the figure.
py::object no_estimate_notice(py::handle view, bool bivariate, py::handle amount) {
    std::string message;
    if (compare(amount, py::int_(1), Py_LT)) {
        message = "The amount of frequency has to be a whole number of at least 1, not " + html_of(amount) + ".";
    } else {
        message = "There are no valid timestamps in the column <b>" + html_of(datetime_column_of(view, bivariate)) +
                  "</b>, so there is nothing to show over time.";
    }
    return module_attr("notification")(message, py::arg("type") = "info");
}

void start_calculation(py::handle bivariate_flag, py::handle self) {
    const bool bivariate = zdo::truthy(bivariate_flag);
    py::object state = state_of(self);
    bool without_aggregation = false;
    py::object render_id = zdo::start_run(self, kRuns, [&] {
        zdo::widgets::replace_children(self.attr("notification_outlet"), py::list(), self);
        if (bivariate && py::len(self.attr("aggregations").attr("value")) == 0) {
            std::string message = "Please choose at least 1 aggregation e.g. 'mean' for <b>" +
                                  html_of(self.attr("target_column")) + "</b>";
            py::object note = module_attr("notification")(message, py::arg("type") = "info");
            zdo::widgets::replace_children(self.attr("figure_outlet"), with_spacers(self, note), self);
            without_aggregation = true;
            return;
        }
        py::object loader = module_attr("get_loading_widget")();
        zdo::widgets::replace_children(self.attr("figure_outlet"), with_spacers(self, loader), self);
        state["aborted_calculation"] = py::bool_(false);
    });
    if (without_aggregation) return;
    guarded(self, render_id, [&] {
        py::object amount = read_amount(self);
        py::object estimate;
        if (compare(amount, py::int_(1), Py_GE)) {
            py::object series = zdo::get_item(self.attr("df"), bivariate ? self.attr("datetime_column")
                                                                         : self.attr("column"));
            estimate = module_attr("get_result_rows")(py::arg("series") = series, py::arg("frequency_amount") = amount,
                                                      py::arg("frequency_label") =
                                                          self.attr("frequency_type").attr("label"));
        } else {
            estimate = py::none();
        }
        if (estimate.is_none()) {
            show_in_place_of_figure(self, render_id, no_estimate_notice(self, bivariate, amount));
            return;
        }
        if (compare(estimate, module_attr("THRESHOLD_FOR_TOO_MANY_BARS"), Py_LT)) {
            self.attr("_finish_calculation")(render_id);
            return;
        }
        zdo::RunLock lock(self);
        if (!is_current(self, render_id)) return;
        state["aborted_calculation"] = py::bool_(true);
        self.attr("_update_outlets")(render_id);
    });
}

// The click handler of the confirm button.  bound: (view, render_id)
void calculate_anyway(py::handle view, py::handle render_id, py::handle /*button*/) {
    {
        zdo::RunLock lock(view);
        if (!is_current(view, render_id)) return;
        state_of(view)["aborted_calculation"] = py::bool_(false);
    }
    guarded(view, render_id, [&] { view.attr("_finish_calculation")(render_id); });
}

void update_outlets(py::handle self, py::handle render_id) {
    py::object state = state_of(self);
    if (zdo::truthy(zdo::get_item(state, py::str("aborted_calculation")))) {
        zdo::widgets::replace_children(self.attr("notification_outlet"), py::list(), self);
        const std::string indent = "\n                ";
        std::string message = indent +
                              "The frequency is very high. Therefore, the calculation will take some time and the "
                              "resulting graph might freeze your browser window.<br>" +
                              indent +
                              "You can either adjust the frequency, filter the data or calculate the result anyway." +
                              indent;
        py::object warning = module_attr("notification")(message, py::arg("type") = "warning");
        py::object handler = zdo::closure(kModule, std::string(py::str(py::type::handle_of(self).attr("__name__"))) +
                                                       "._update_outlets.<locals>.calculate_anyway",
                                          {p("button")}, zdo::body<calculate_anyway>,
                                          py::make_tuple(self, render_id));
        py::object button = module_attr("Button")(
            py::arg("description") = "Calculate result anyway - let's see what my browser can handle",
            py::arg("on_click") = handler);
        py::list children = with_spacers(self, warning);
        children.insert(1, button);
        zdo::widgets::replace_children(self.attr("figure_outlet"), children, self);
        return;
    }
    zdo::widgets::replace_children(self.attr("notification_outlet"),
                                   zdo::get_item(state, py::str("notification_output")), self);
    zdo::widgets::replace_children(self.attr("figure_outlet"), zdo::get_item(state, py::str("figure_output")), self);
}

// Publishes a run's outputs when it is still the latest: the record of what
// the view shows, then the outlets.
void publish(py::handle view, py::handle render_id, py::handle figure_output, py::handle notification_output) {
    zdo::RunLock lock(view);
    if (!is_current(view, render_id)) return;
    py::object state = state_of(view);
    state["figure_output"] = figure_output;
    if (notification_output) state["notification_output"] = notification_output;
    view.attr("_update_outlets")();
}

// ------------------------------------------------------------------ result figures

py::object figure_widget(py::list traces, py::dict layout) {
    // In the plotly template of the notebook's theme, now and after every change of it.
    return zdo::lookup("zandoro.helper.figures", "figure_widget")(py::arg("data") = traces,
                                                                   py::arg("layout") = layout);
}

// An axis titled with `text`, a column label: plotly draws titles as HTML, so
// the label is escaped.
py::dict axis_title(py::handle text) {
    py::dict title;
    title["text"] = py::str(html_of(text));
    py::dict axis;
    axis["title"] = title;
    return axis;
}

void Univariate_finish_calculation(py::handle self, py::handle render_id) {
    py::object column = zdo::get_item(state_of(self), py::str("datetime_column"));
    py::object amount = read_amount(self);
    py::object alias = self.attr("frequency_type").attr("value");
    const std::string rule = text_of(amount) + text_of(alias);
    py::object table = resample(self.attr("df"), column, list_of({column}), alias, rule)
                           .attr("size")()
                           .attr("to_frame")(py::arg("name") = "count")
                           .attr("reset_index")();
    if (!is_current(self, render_id)) return;

    const std::string prefix = compare(amount, py::int_(1), Py_EQ) ? "" : text_of(amount) + " ";
    const std::string title =
        "Count per " + prefix + text_of(self.attr("frequency_type").attr("label")) + " of " + html_of(column);
    py::object go = module_attr("go");
    py::object bars = go.attr("Bar")(py::arg("x") = zdo::get_item(table, column),
                                     py::arg("y") = zdo::get_item(table, py::str("count")));
    py::dict layout;
    layout["title"] = py::str(title);
    layout["xaxis"] = axis_title(py::str(column));
    layout["yaxis"] = axis_title(py::str("count"));
    py::object figure = figure_widget(list_of({bars}), layout);

    py::list notification_output;
    py::object number_of_bars = zdo::get_item(table.attr("shape"), py::int_(0));
    if (compare(number_of_bars, module_attr("THRESHOLD_FOR_THIN_BARS"), Py_GT)) {
        notification_output.append(module_attr("notification")(
            "The bars are hardly visible because the frequency is too high. Please zoom in the chart or lower the "
            "frequency.",
            py::arg("type") = "info"));
    }
    publish(self, render_id, list_of({figure}), notification_output);
}

// The mean absolute deviation, the aggregation "mad" that pandas dropped.
py::object mean_absolute_deviation(py::handle x) {
    py::object deviation = zdo::steal(PyNumber_Subtract(x.ptr(), x.attr("mean")().ptr()));
    return deviation.attr("abs")().attr("mean")();
}

py::list aggregation_functions(py::handle names) {
    py::list functions;
    for (py::handle name : py::iter(names)) {
        if (PyUnicode_Check(name.ptr()) && text_of(name) == "mad") {
            functions.append(zdo::make_function(zdo::body<mean_absolute_deviation>, {p("x")}, "mad", "mad",
                                                py::str(kModule)));
        } else {
            functions.append(name);
        }
    }
    return functions;
}

// Whether the aggregation `name` calculates new numbers out of a column's values
// (a mean, a deviation, a skew), where counting, picking and adding up keep them.
bool calculates_numbers(py::handle name) {
    if (!PyUnicode_Check(name.ptr())) return true;
    for (const char* kept : {"size", "count", "nunique", "first", "last", "min", "max", "sum"})
        if (text_of(name) == kept) return false;
    return true;
}

// The aggregations `names` of the column `target` of `df` per period, one column
// (target, name) each in the order of `names`.  An Arrow decimal column is
// calculated (a mean, a deviation) as the floats pandas calculates with on its
// counterpart, where pyarrow's own mean is rounded to the column's scale
// (arrow.counterparts.calculated_form); its smallest, largest, first values and
// sums stay its own exact numbers.
py::object aggregated_per_period(py::handle df, py::handle column, py::handle target, py::handle names,
                                 py::handle alias, const std::string& rule) {
    py::object series = zdo::get_item(df, target);
    py::object form = py::isinstance(series, zdo::lookup("pandas", "Series"))
                          ? zdo::lookup("zandoro.arrow.counterparts", "calculated_form")(series)
                          : series;
    py::list kept, calculated;
    for (py::handle name : py::iter(names)) (calculates_numbers(name) ? calculated : kept).append(name);
    if (form.is(series) || py::len(calculated) == 0) {
        py::dict aggregation;
        aggregation[target] = aggregation_functions(names);
        return resample(df, column, list_of({column, target}), alias, rule).attr("agg")(aggregation);
    }
    py::object read = df.attr("copy")(py::arg("deep") = false);
    zdo::set_item(read, target, form);
    py::list parts;
    for (auto [frame, chosen] : {std::pair<py::handle, py::handle>(df, kept), {read, calculated}}) {
        if (py::len(chosen) == 0) continue;
        py::dict aggregation;
        aggregation[target] = aggregation_functions(chosen);
        parts.append(resample(frame, column, list_of({column, target}), alias, rule).attr("agg")(aggregation));
    }
    py::object table = zdo::lookup("pandas", "concat")(parts, py::arg("axis") = 1);
    py::list order;
    for (py::handle name : py::iter(names)) order.append(py::make_tuple(target, name));
    return zdo::get_item(table, order);
}

void Bivariate_finish_calculation(py::handle self, py::handle render_id) {
    py::object column = self.attr("datetime_column");
    py::object target = self.attr("target_column");
    py::object amount = read_amount(self);
    py::object alias = self.attr("frequency_type").attr("value");
    const std::string rule = text_of(amount) + text_of(alias);
    py::object table = aggregated_per_period(self.attr("df"), column, target, self.attr("aggregations").attr("value"),
                                             alias, rule);
    py::list names;
    for (py::handle pair : py::iter(table.attr("columns").attr("ravel")())) {
        std::string joined;
        bool first = true;
        for (py::handle part : py::iter(pair)) {
            if (!first) joined += "_";
            joined += text_of(part);
            first = false;
        }
        names.append(py::str(joined));
    }
    table.attr("columns") = names;
    table = table.attr("reset_index")().attr("dropna")();
    if (!is_current(self, render_id)) return;
    self.attr("temp_df") = table;

    py::object go = module_attr("go");
    const std::string datetime_name = text_of(column);
    py::object x = zdo::get_item(table, column);
    py::list traces;
    for (py::handle label : py::iter(table.attr("columns"))) {
        if (text_of(label) == datetime_name) continue;
        traces.append(go.attr("Scatter")(py::arg("x") = x, py::arg("y") = zdo::get_item(table, label),
                                         py::arg("mode") = "lines", py::arg("name") = py::str(label)));
    }
    py::dict layout;
    layout["xaxis"] = axis_title(py::str(column));
    layout["yaxis"] = axis_title(py::str("value"));
    py::dict legend_title;
    legend_title["text"] = "variable";
    py::dict legend;
    legend["title"] = legend_title;
    layout["legend"] = legend;
    publish(self, render_id, list_of({figure_widget(traces, layout)}), py::handle());
}

// ------------------------------------------------------------------ construction

py::list spacers() {
    py::list out;
    for (int i = 0; i < 10; ++i) out.append(html_widget("<br>"));
    return out;
}

py::dict new_state(py::handle datetime_column, py::handle default_frequency) {
    py::dict state;
    state["render_id"] = py::int_(0);
    if (datetime_column) state["datetime_column"] = datetime_column;
    if (default_frequency) state["default_frequency"] = default_frequency;
    state["aborted_calculation"] = py::bool_(false);
    state["figure_output"] = py::list();
    state["notification_output"] = py::list();
    return state;
}

void Univariate_init_embeddable(py::handle self, py::handle df, py::handle column, py::dict /*kwargs*/) {
    self.attr("_run_lock") = zdo::lookup("threading", "RLock")();
    self.attr("df") = df;
    self.attr("column") = column;
    self.attr("spacer_list") = spacers();
    py::object frequency = module_attr("default_frequency")(zdo::get_item(df, column));
    self.attr("state") = new_state(column, frequency);
    self.attr("_init_gui")();
    self.attr("_start_calculation")();
}

void Bivariate_init_embeddable(py::handle self, py::handle df, py::handle datetime_column, py::handle target_column,
                               py::dict /*kwargs*/) {
    self.attr("_run_lock") = zdo::lookup("threading", "RLock")();
    self.attr("df") = df;
    self.attr("datetime_column") = datetime_column;
    self.attr("target_column") = target_column;
    self.attr("spacer_list") = spacers();
    py::object dtype = zdo::get_item(df, target_column).attr("dtype");
    self.attr("aggregations_options") = zdo::truthy(module_attr("is_numeric_dtype")(dtype))
                                            ? module_attr("NUMERIC_AGGREGATION_OPTIONS")
                                            : module_attr("CATEGORIC_AGGREGATION_OPTIONS");
    self.attr("default_frequency") = module_attr("default_frequency")(zdo::get_item(df, datetime_column));
    self.attr("state") = new_state(py::handle(), py::handle());
    self.attr("_init_gui")();
    self.attr("_start_calculation")();
}

// ------------------------------------------------------------------ the module

py::list pairs(std::initializer_list<std::pair<const char*, py::object>> items) {
    py::list out;
    for (const auto& item : items) out.append(py::make_tuple(py::str(item.first), item.second));
    return out;
}

template <auto InitGui, auto Finish, auto InitEmbeddable>
void make_view(py::handle m, const char* name, bool bivariate, zdo::Params init_params) {
    zdo::ClassBuilder cls(m, name, py::make_tuple(m.attr("AsyncEmbeddable")));
    cls.method("_init_gui", {}, zdo::body<InitGui>);
    cls.method("_start_calculation", {}, zdo::body<start_calculation>, nullptr, py::make_tuple(py::bool_(bivariate)));
    cls.method("_finish_calculation", {p("render_id")}, zdo::body<Finish>);
    cls.method("_update_outlets", {p("render_id", py::none())}, zdo::body<update_outlets>);
    cls.method("init_embeddable", std::move(init_params), zdo::body<InitEmbeddable>);
    cls.finish();
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("__doc__") = "Time-series views: row counts or aggregations of a column per resampled period.";
    m.attr("widgets") = zdo::import("ipywidgets");
    m.attr("pd") = zdo::import("pandas");
    zdo::import_names(m, "pandas.api.types", {"is_numeric_dtype"});
    // plotly's graph objects, imported at their first use (zandoro._figurewarm).
    m.attr("go") = zdo::lookup("zandoro._figurewarm", "graph_objects");
    zdo::import_names(m, "zandoro.helper", {"notification", "VSpace"});
    zdo::import_names(m, "zandoro.widgets", {"Singleselect", "Multiselect", "Text", "Button"});
    zdo::import_names(m, "zandoro.lumaro.base", {"AsyncEmbeddable", "get_loading_widget", "execute_asynchronously"});

    py::list options, seconds;
    for (const Frequency& frequency : kFrequencies) {
        options.append(py::make_tuple(py::str(frequency.label), py::str(frequency.alias)));
        seconds.append(py::make_tuple(py::str(frequency.label), py::int_(frequency.seconds)));
    }
    m.attr("FREQUENCY_OPTIONS") = options;
    m.attr("FREQUENCY_SECONDS") = seconds;
    m.attr("THRESHOLD_FOR_THIN_BARS") = py::int_(500);
    m.attr("THRESHOLD_FOR_TOO_MANY_BARS") = py::int_(5000);

    zdo::def(m, "default_frequency", {p("series"), p("min_n_data_points", 20)}, zdo::body<default_frequency>);
    zdo::def(m, "get_result_rows", {p("series"), p("frequency_amount"), p("frequency_label")},
             zdo::body<get_result_rows>);

    make_view<Univariate_init_gui, Univariate_finish_calculation, Univariate_init_embeddable>(
        m, "UnivariateTimeseriesPlot", false, {p("df"), p("column"), zdo::varkw()});

    auto text = [](const char* value) { return py::object(py::str(value)); };
    m.attr("NUMERIC_AGGREGATION_OPTIONS") = pairs({
        {"Median", text("median")},
        {"Mean/average", text("mean")},
        {"Min", text("min")},
        {"Max", text("max")},
        {"Sum", text("sum")},
        {"Count (size)", text("size")},
        {"Count (excl. missings)", text("count")},
        {"Number of unique values", text("nunique")},
        {"Standard deviation - std", text("std")},
        {"Variance", text("var")},
        {"Standard error of the mean - sem", text("sem")},
        {"Mean absolute deviation - mad", text("mad")},
        {"Skew", text("skew")},
    });
    m.attr("CATEGORIC_AGGREGATION_OPTIONS") = pairs({
        {"Number of unique values", text("nunique")},
        {"Count (size)", text("size")},
        {"Count (excl. missings)", text("count")},
    });

    make_view<Bivariate_init_gui, Bivariate_finish_calculation, Bivariate_init_embeddable>(
        m, "BivariateTimeseriesPlot", true, {p("df"), p("datetime_column"), p("target_column"), zdo::varkw()});
}
