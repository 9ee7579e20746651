// The data-frame level views: the overview tab sets, the glimpse of all
// columns (GlimpseTable), the list of column buttons (ColumnsList), the grid
// preview, and the two wrappers that keep expensive views responsive: the row
// sampler (RowsSampler) and the column reducer (ColumnsReducer).
//
// The glimpse counts distinct and missing values with zandoro.lumaro.tally:
// each column read once from its buffers, the columns in parallel; on a long
// frame first on a seeded sample of rows, then exactly, row by row in column
// order.  It reads its frame as the views count it (Arrow columns as their
// counterparts); a column of an Arrow type zandoro does not know is named in
// words below its row, uncounted, while the other rows count.
//
// Views of other parts of the module that the overview shows in its tabs
// (the column summary, the score patterns, the correlations) are looked up by
// name when the overview is made; a name that is not bound gives a tab with a
// notice instead.
//
// When notebook code calls `glimpse` or `columns` without a tab bar
// (`parent_tabs`), the summaries open in the tab section of the frame's
// manager, or, when it has none, in one the view brings below the list, so
// that a click on a row or a button has a place to open the column summary.
// A tab bar that one view brought is never another's: in the overview the
// details opened from a tab stay in that tab, not in the glimpse's.
//
// A render of the row sampler or the column reducer that finishes after a
// newer one has started is dropped: the newer content stays.

#include "corpus.hpp"
#include "zdo/html.hpp"
#include "zdo/runs.hpp"
#include "zdo/widgets.hpp"

#include <string>
#include <utility>
#include <vector>

namespace {

namespace py = pybind11;
using corpus::global;
using corpus::own_tab_bar;
using corpus::p;
using corpus::widgets;
using zdo::call;
using zdo::text_of;

zdo::ClassRef GlimpseTable_cls;
zdo::ClassRef RowsSampler_cls;
zdo::ClassRef ColumnsReducer_cls;
zdo::ClassRef ColumnsList_cls;

constexpr long kGlimpseSampleSize = 10000;
constexpr long kMaxColumns = 100;

// `own` keywords followed by the caller's pass-through keywords; a keyword
// given twice is the interpreter's error for a call written f(a=1, **{"a": 2}).
py::dict with_keywords(std::initializer_list<std::pair<const char*, py::object>> own, py::dict passed,
                       const char* callee) {
    py::dict out;
    for (const auto& [name, value] : own) {
        if (passed.contains(name))
            zdo::raise(PyExc_TypeError,
                       std::string(callee) + "() got multiple values for keyword argument '" + name + "'");
        out[name] = value;
    }
    for (auto item : passed) out[item.first] = item.second;
    return out;
}

// `from <dotted> import <name>`, at each call (the interpreter's module
// registry answers at once once the module is loaded).
py::object imported(const char* dotted, const char* name) {
    return zdo::steal(PyImport_ImportModule(dotted)).attr(name);
}

// "{:,}" of a number, as the interpreter writes it.
std::string grouped(py::handle number) { return py::str(py::str("{:,}").attr("format")(number)); }

// "1 row", "2 rows", "1,234 rows"
std::string counted(py::handle number, const char* noun) {
    return grouped(number) + " " + noun + (zdo::compare(number, py::int_(1), Py_EQ) ? "" : "s");
}

py::object df_old() { return global("DF_OLD"); }

// ------------------------------------------------------------------ views of other parts

// A tab view that is not part of the module yet.  bound: (title,).
py::object not_available(py::handle title, py::tuple /*args*/, py::dict /*kwargs*/) {
    return global("notification")(
        "<b>" + zdo::html_text(text_of(title)) + "</b> is not available yet: this version of zandoro does not include it.",
        py::arg("type") = "info");
}

// The view function `name` as the module binds it now, or a stand-in that
// shows a notice under the tab's title.
py::object view_or_notice(const char* name, const char* title) {
    py::dict names = corpus::module_namespace();
    if (names.contains(name)) return names[name];
    return corpus::closure(std::string("view_or_notice.<locals>.") + name, {zdo::varargs(), zdo::varkw()},
                           zdo::body<not_available>, py::make_tuple(py::str(title)));
}

// A lazy tab entry {"title": ..., "content": (placeholder, render callback)}.
py::dict tab_entry(const char* title, py::object content) {
    py::dict entry;
    entry["title"] = title;
    entry["content"] = content;
    return entry;
}

// new_lazy_widget_decorator(function, *args, **kwargs)
py::object lazy(py::handle function, py::tuple args, py::dict kwargs) {
    py::list items;
    items.append(function);
    for (py::handle arg : args) items.append(arg);
    return call(global("new_lazy_widget_decorator"), py::tuple(items), kwargs);
}

py::object function_hint(const std::string& text, py::dict kwargs) { return corpus::function_hint(text, kwargs); }

std::string overview_hint_text() { return "zdo.plot(" + text_of(df_old()) + ")"; }

// ------------------------------------------------------------------ overview

py::object overview_with_target(py::handle df, py::handle target, py::handle outlet, py::handle /*loading*/,
                                py::dict kwargs) {
    // The target first, the other columns after it in their order.  The
    // reordering belongs to the drill-down views; until they are part of the
    // module the same selection is made here.
    py::list top;
    top.append(target);
    py::dict names = corpus::module_namespace();
    py::object frame;
    if (names.contains("change_df_column_order")) {
        frame = names["change_df_column_order"](df, top);
    } else {
        py::list order = py::list(df.attr("columns").attr("tolist")());
        order.attr("remove")(target);
        frame = zdo::get_item(df, zdo::steal(PyNumber_Add(top.ptr(), order.ptr())));
    }
    py::object header = widgets("HTML")("");

    py::list contents;
    contents.append(tab_entry("Glimpse", global("lazy_widget_old")(view_or_notice("glimpse", "Glimpse"),
                                                                       py::make_tuple(frame), kwargs)));
    contents.append(tab_entry("Target", lazy(view_or_notice("_column_summary", "Target"),
                                             py::make_tuple(frame, target), kwargs)));
    contents.append(
        tab_entry("Columns", lazy(view_or_notice("columns", "Columns"), py::make_tuple(frame), kwargs)));
    contents.append(tab_entry("Predictor patterns",
                              global("lazy_widget_old")(view_or_notice("patterns", "Predictor patterns"),
                                                        py::make_tuple(frame, target), kwargs)));
    contents.append(tab_entry("Correlation Matrix",
                              global("lazy_widget_old")(view_or_notice("correlations", "Correlation Matrix"),
                                                        py::make_tuple(frame, target), kwargs)));
    py::object tab_set = call(global("lazy_tabs"), py::make_tuple(contents), kwargs);
    py::list children;
    children.append(header);
    children.append(tab_set);
    outlet.attr("children") = children;
    return zdo::borrow(outlet);
}

py::object overview_with_preview(py::handle df, py::dict kwargs) {
    py::object hint = function_hint(overview_hint_text(), kwargs);
    py::tuple frame = py::make_tuple(df);
    py::list contents;
    contents.append(tab_entry("Preview", lazy(view_or_notice("preview", "Preview"), frame, kwargs)));
    contents.append(tab_entry("Glimpse", lazy(view_or_notice("glimpse", "Glimpse"), frame, kwargs)));
    contents.append(tab_entry("Columns", lazy(view_or_notice("columns", "Columns"), frame, kwargs)));
    contents.append(tab_entry("Predictor patterns",
                              lazy(view_or_notice("patterns", "Predictor patterns"), frame, kwargs)));
    contents.append(tab_entry("Correlation Matrix",
                              lazy(view_or_notice("correlations", "Correlation Matrix"), frame, kwargs)));
    return py::make_tuple(hint, call(global("lazy_tabs"), py::make_tuple(contents), kwargs));
}

py::object overview(py::handle df, py::handle /*with_preview*/, py::handle target, py::dict kwargs) {
    if (zdo::truthy(target)) {
        return call(global("overview_with_target"), py::make_tuple(df),
                    with_keywords({{"target", zdo::borrow(target)}}, kwargs, "overview_with_target"));
    }
    py::object hint = function_hint(overview_hint_text(), kwargs);
    py::tuple frame = py::make_tuple(df);
    py::list contents;
    contents.append(tab_entry("Glimpse", lazy(view_or_notice("glimpse", "Glimpse"), frame, kwargs)));
    contents.append(tab_entry("Predictor patterns",
                              lazy(view_or_notice("patterns", "Predictor patterns"), frame, kwargs)));
    contents.append(tab_entry("Correlation Matrix", lazy(view_or_notice("correlations", "Correlation Matrix"),
                                                         py::make_tuple(df, target), kwargs)));
    return py::make_tuple(hint, call(global("lazy_tabs"), py::make_tuple(contents), kwargs));
}

// ------------------------------------------------------------------ semantic types

// "numeric" for int64, float64 and timedeltas, "datetime" for naive
// datetimes (of any unit), "categorical" for every other dtype.
py::object get_semantic_type(py::handle df) {
    py::object numpy_dtype = global("np").attr("dtype");
    py::list types;
    for (py::handle dtype : py::iter(df.attr("dtypes"))) {
        const std::string t = text_of(dtype);
        const bool plain = zdo::is_instance(dtype, numpy_dtype);
        const std::string kind = plain ? text_of(dtype.attr("kind")) : "";
        if (t == "int64" || t == "float64" || kind == "m") types.append("numeric");
        else if (kind == "M" || dtype.equal(global("PANDAS_DATETIME"))) types.append("datetime");
        else types.append("categorical");
    }
    return std::move(types);
}

// ------------------------------------------------------------------ opening a column summary

// The click callback.  bound: (summary class or None, column, framekeeper,
// parent_tabs).  The class is imported at the click when it was not there
// when the callback was made.
py::object open_summary(py::handle summary_class, py::handle column, py::handle framekeeper, py::handle parent_tabs,
                        py::handle /*widget*/) {
    py::object cls = summary_class.is_none() ? imported("zandoro.viz", "ColumnSummary") : zdo::borrow(summary_class);
    py::object summary = cls(py::arg("column") = column, py::arg("framekeeper") = framekeeper,
                             py::arg("parent_tabs") = parent_tabs);
    return summary.attr("render_in")(parent_tabs);
}

py::object open_univariate_summary_callback(py::handle column, py::handle framekeeper, py::handle parent_tabs) {
    py::object summary_class = py::none();
    try {
        summary_class = imported("zandoro.viz", "ColumnSummary");
    } catch (py::error_already_set& error) {
        // zandoro.viz, or its ColumnSummary, not installed yet: the click imports it.
        const bool no_module = error.matches(PyExc_ModuleNotFoundError);
        if (!no_module && !error.matches(PyExc_AttributeError)) throw;
        py::object missing = py::getattr(error.value(), "name", py::none());
        if (missing.is_none() || text_of(missing) != (no_module ? "zandoro.viz" : "ColumnSummary")) throw;
    }
    return corpus::closure("open_univariate_summary_callback.<locals>.callback", {p("widget")},
                           zdo::body<open_summary>,
                           py::make_tuple(summary_class, column, framekeeper, parent_tabs));
}

// ------------------------------------------------------------------ distinct and missing counts

// Where each label stands in the frame's columns: its position, or None when
// it names no single column (not a column at all: pandas raises when the
// label is used).  A label that several columns share stands for them in
// turn: its first occurrence for the first of those columns, and so on.
std::vector<py::object> positions_of(py::handle df, py::handle labels) {
    py::object columns = df.attr("columns");
    py::dict used;  // first position of a shared label -> occurrences so far
    std::vector<py::object> positions;
    for (py::handle label : py::iter(labels)) {
        py::object where;
        try {
            where = columns.attr("get_loc")(label);
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_KeyError) && !error.matches(PyExc_TypeError)) throw;
            positions.push_back(py::none());
            continue;
        }
        if (PyLong_Check(where.ptr())) {
            positions.push_back(where);
            continue;
        }
        // a slice or a boolean mask: the positions of the shared label
        py::object shared = global("np").attr("arange")(py::len(columns))[where];
        py::object first = zdo::get_item(shared, py::int_(0));
        py::object key = py::int_(first);
        long seen = used.contains(key) ? py::int_(used[key]).cast<long>() : 0;
        used[key] = py::int_(seen + 1);
        positions.push_back(py::int_(zdo::get_item(shared, py::int_(seen % static_cast<long>(py::len(shared))))));
    }
    return positions;
}

// (count, percent of the rows); (None, None) for a column without a count
// (its values have no hashable form).
py::object pair(py::handle count, py::handle rows) {
    if (count.is_none()) return py::make_tuple(py::none(), py::none());
    const long long n = PyLong_AsLongLong(rows.ptr());
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (n == 0) zdo::raise(PyExc_ZeroDivisionError, "division by zero");
    const double percent = PyFloat_AsDouble(count.ptr()) / static_cast<double>(n) * 100.0;
    if (percent == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return py::make_tuple(count, py::float_(percent));
}

py::object row_count(py::handle df) { return py::int_(py::len(df)); }

// (distinct, missing) of the columns at `positions`, or of one label through
// pandas when it names no single column.
py::object tally_counts(py::handle df, py::list positions, py::handle on_column = py::none()) {
    return imported("zandoro.lumaro.tally", "counts")(df, positions, py::arg("on_column") = on_column);
}

py::object column_counts(py::handle df, py::handle column, int which) {
    std::vector<py::object> at = positions_of(df, py::make_tuple(column));
    if (at[0].is_none()) {
        // pandas decides (and raises KeyError for a label it does not have)
        py::object series = zdo::get_item(df, column);
        py::object count = which == 0 ? series.attr("nunique")() : series.attr("isna")().attr("sum")();
        return pair(zdo::steal(PyNumber_Long(count.ptr())), row_count(df));
    }
    py::list positions;
    positions.append(at[0]);
    py::object counts = zdo::get_item(tally_counts(df, positions), py::int_(0));
    return pair(zdo::get_item(counts, py::int_(which)), row_count(df));
}

py::object GlimpseTable_missings(py::handle /*self*/, py::handle df, py::handle column) {
    return column_counts(df, column, 1);
}

py::object GlimpseTable_uniques(py::handle /*self*/, py::handle df, py::handle column) {
    return column_counts(df, column, 0);
}

// ------------------------------------------------------------------ GlimpseTable

// The four figures of a row.  A column whose values have no hashable form
// has no distinct count: its row says so in place of the count and share.
void show_figures(py::handle row, py::handle unique, py::handle missings) {
    py::object count = zdo::get_item(unique, py::int_(0));
    const bool countable = !count.is_none();
    row.attr("set_unique_and_missings")(
        py::arg("unique_count") = countable ? count : py::int_(0),
        py::arg("unique_percent") = countable ? zdo::get_item(unique, py::int_(1)) : py::int_(0),
        py::arg("missings_count") = zdo::get_item(missings, py::int_(0)),
        py::arg("missings_percent") = zdo::get_item(missings, py::int_(1)));
    if (!countable) {
        row.attr("unique_count") = "not countable";
        row.attr("unique_percent") = "";
    }
}

// The exact counts are counted on a thread of their own, started before the
// rows are built, and handed over through a queue: (k, distinct, missing)
// for the k-th label, then None once the count has ended (or the error that
// ended it).

// bound: (queue, table); a closed table stops the count.
void put_counts(py::handle queue, py::handle table, py::handle k, py::handle distinct, py::handle missing) {
    if (zdo::is_closed(table)) zdo::raise(PyExc_RuntimeError, "the glimpse table was closed");
    queue.attr("put")(py::make_tuple(k, distinct, missing));
}

// The thread's work.  bound: (frame, positions, queue, table)
void count_exactly(py::handle df, py::handle positions, py::handle queue, py::handle table) {
    try {
        py::object on_column = corpus::closure("GlimpseTable.init_embeddable.<locals>.put_counts",
                                               {p("k"), p("distinct"), p("missing")}, zdo::body<put_counts>,
                                               py::make_tuple(queue, table));
        imported("zandoro.lumaro.tally", "counts")(df, positions, py::arg("on_column") = on_column);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        queue.attr("put")(error.value());
        return;
    }
    queue.attr("put")(py::none());
}

py::object start_exact_counts(py::handle df, py::list positions, py::handle table) {
    py::object queue = imported("queue", "SimpleQueue")();
    py::object work = corpus::closure("GlimpseTable.init_embeddable.<locals>.count_exactly", {},
                                      zdo::body<count_exactly>, py::make_tuple(df, positions, queue, table));
    py::object thread = imported("threading", "Thread")(py::arg("target") = work, py::arg("name") = "zandoro-glimpse-counts",
                                                        py::arg("daemon") = py::bool_(true));
    imported("zandoro._background", "register")(thread);
    thread.attr("start")();
    return queue;
}

// Each row turns exact as its counts arrive, in label order.
void show_exact_counts(py::handle queue, py::handle rows, py::handle n_rows) {
    for (;;) {
        py::object item = queue.attr("get")();
        if (item.is_none()) return;
        if (zdo::is_instance(item, PyExc_BaseException)) {
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(item.ptr())), item.ptr());
            throw py::error_already_set();
        }
        py::object row = zdo::get_item(rows, zdo::get_item(item, py::int_(0)));
        py::object unique = pair(zdo::get_item(item, py::int_(1)), n_rows);
        py::object missings = pair(zdo::get_item(item, py::int_(2)), n_rows);
        show_figures(row, unique, missings);
        row.attr("loading") = py::bool_(false);
    }
}

// The row of a column the glimpse cannot count (of an Arrow type zandoro does
// not know): its figures say so, the words below it name the cast that works.
void show_uncounted(py::handle row) {
    row.attr("unique_count") = "not countable";
    row.attr("unique_percent") = "";
    row.attr("missings_count") = "not countable";
    row.attr("missings_percent") = "";
}

void GlimpseTable_init_embeddable(py::handle self, py::handle given_df, py::handle df_column_indices,
                                  py::handle framekeeper, py::handle parent_tabs, py::dict /*kwargs*/) {
    py::list output;
    output.append(global("GlimpseHeader")());
    py::dict rows_dict;
    py::list rows;

    // The columns as the views count them (a string_view as large_string, which
    // pyarrow also takes the sample's rows of); the columns of a type zandoro
    // does not know are named, not counted.
    py::tuple read = zdo::lookup("zandoro.arrow.shown", "counted_frame")(given_df);
    py::object df = read[0];
    py::dict refusals = read[1];

    const py::object n_rows = row_count(df);
    const bool asymptotic_loading = py::len(df) > static_cast<size_t>(kGlimpseSampleSize);
    py::object init_df;
    if (asymptotic_loading) {
        py::object random_state = global("np").attr("random").attr("RandomState")(
            global("get_option")("global.random_seed"));
        py::object indices = random_state.attr("choice")(n_rows, py::arg("size") = kGlimpseSampleSize);
        init_df = df.attr("take")(indices);
    } else {
        init_df = df;
    }
    const py::object init_rows = row_count(init_df);

    py::list labels = py::list(zdo::as_sequence(df_column_indices));
    std::vector<py::object> positions = positions_of(df, labels);

    // First counts of every label that names a column it can count, in one pass.
    size_t named = 0;
    py::list known;
    for (const py::object& position : positions) {
        if (position.is_none()) continue;
        ++named;
        if (!refusals.contains(position)) known.append(position);
    }
    py::list first_counts = py::list(tally_counts(init_df, known));

    // On a long frame the exact counts start now, while the rows are built
    // with the first figures (when every label names a column: otherwise the
    // build stops at the first label that does not).
    py::object exact;
    if (asymptotic_loading && named == positions.size()) exact = start_exact_counts(df, known, self);

    py::object dtypes = init_df.attr("dtypes");
    size_t next_known = 0;
    py::list counted_rows;  // the rows of `known`, in its order
    for (size_t i = 0; i < positions.size(); ++i) {
        py::object label = labels[i];
        py::str name = py::str(label);
        py::object dtype, unique, missings;
        const bool refused = !positions[i].is_none() && refusals.contains(positions[i]);
        if (positions[i].is_none()) {
            // pandas' own error for a label the frame does not have
            dtype = zdo::get_item(init_df, label).attr("dtype");
            unique = self.attr("uniques")(init_df, label);
            missings = self.attr("missings")(init_df, label);
        } else {
            dtype = dtypes.attr("iloc")[positions[i]];
            if (!refused) {
                py::object counts = first_counts[next_known++];
                unique = pair(zdo::get_item(counts, py::int_(0)), init_rows);
                missings = pair(zdo::get_item(counts, py::int_(1)), init_rows);
            }
        }
        // A column the views read otherwise (arrow.shown.readable_frame) shows its own dtype.
        py::object shown = zdo::lookup("zandoro.arrow.shown", "shown_dtype_text")(init_df, label, dtype);
        py::object row = global("GlimpseRow")(py::arg("name") = name, py::arg("dtype") = shown,
                                              py::arg("sample_size") = kGlimpseSampleSize,
                                              py::arg("loading") = py::bool_(asymptotic_loading && !refused));
        if (refused) show_uncounted(row);
        else show_figures(row, unique, missings);
        row.attr("on_click")(global("open_univariate_summary_callback")(name, framekeeper, parent_tabs));
        output.append(row);
        if (refused) output.append(global("notification")(refusals[positions[i]], py::arg("type") = "error"));
        else counted_rows.append(row);
        rows.append(row);
        rows_dict[name] = row;
        call(self.attr("set_content"), py::tuple(output), py::dict());
    }

    if (!asymptotic_loading || exact.is_none()) return;
    show_exact_counts(exact, counted_rows, n_rows);
}

// ------------------------------------------------------------------ RowsSampler

void remove_sampling_clicked(py::handle sampler, py::handle /*button*/) { sampler.attr("_remove_sampling")(); }

void RowsSampler_init_embeddable(py::handle self, py::handle df, py::handle max_rows, py::handle notification_text,
                                 py::handle on_render, py::dict /*kwargs*/) {
    self.attr("df") = df;
    self.attr("max_rows") = max_rows;
    self.attr("on_render") = on_render;
    py::object text = zdo::borrow(notification_text);
    if (text.is_none()) {
        text = py::str("Your dataframe has more than " + grouped(max_rows) +
                       " rows which leads to long loading times. Therefore, we randomly sampled " + grouped(max_rows) +
                       " rows.");
    }
    self.attr("notification_text") = text;
    self.attr("wrapped_content_outlet") =
        widgets("VBox")(py::arg("layout") = widgets("Layout")(py::arg("min_height") = "250px"));
    py::object rows = zdo::get_item(df.attr("shape"), py::int_(0));
    self.attr("sample_df") = zdo::steal(PyObject_RichCompare(rows.ptr(), max_rows.ptr(), Py_GT));
    self.attr("_render_run") = py::int_(0);
    self.attr("_render")();
}

void RowsSampler_remove_sampling(py::handle self) {
    self.attr("sample_df") = py::bool_(false);
    self.attr("_render")();
}

void RowsSampler_render(py::handle self) {
    self.attr("_render_wrapping_content")();
    self.attr("_render_wrapped_content")();
}

void RowsSampler_render_wrapping_content(py::handle self) {
    py::list content;
    if (zdo::truthy(self.attr("sample_df"))) {
        content.append(global("notification")(self.attr("notification_text"), py::arg("type") = "warning"));
        py::object on_click = corpus::closure("RowsSampler._render_wrapping_content.<locals>.remove_sampling",
                                              {p("button")}, zdo::body<remove_sampling_clicked>,
                                              py::make_tuple(self));
        content.append(global("Button")(py::arg("description") = "Remove sampling", py::arg("on_click") = on_click));
        content.append(widgets("HTML")("<br>"));
    }
    content.append(self.attr("wrapped_content_outlet"));
    call(self.attr("set_content"), py::tuple(content), py::dict());
}

// Renders are numbered runs (zdo/runs.hpp): a render shows its loader and its
// result only while no newer one has started.
const zdo::RunNumber kRenderRuns{"_render_run"};

// Shows `widget` alone in an outlet of `view`; what the outlet showed before (an
// older result, a loader) is closed unless the view still holds it.
void show_single(py::handle view, py::handle outlet, py::handle widget) {
    py::list children;
    children.append(widget);
    zdo::widgets::replace_children(outlet, children, view);
}

void RowsSampler_render_wrapped_content(py::handle self) {
    py::object outlet = self.attr("wrapped_content_outlet");
    py::object loader = global("get_loading_widget")();
    py::object run = zdo::start_run(self, kRenderRuns, [&] { show_single(self, outlet, loader); });
    py::object frame = self.attr("df");
    if (zdo::truthy(self.attr("sample_df"))) {
        frame = frame.attr("sample")(py::arg("n") = self.attr("max_rows"), py::arg("replace") = py::bool_(false),
                                     py::arg("random_state") = global("get_option")("global.random_seed"));
    }
    py::object widget = self.attr("on_render")(frame);
    if (!zdo::show_if_newest(self, kRenderRuns, run, [&] { show_single(self, outlet, widget); })) {
        // A result that no one will show (the sampler was closed, or a newer
        // render replaced it) is closed with all it owns: the widgets it keeps
        // to show later, such as a time series' spacers, as well as those it
        // shows.  What the sampler still reaches stays open.
        zdo::lookup("zandoro.helper.closing", "close_widgets")(zdo::list_of({widget}),
                                                               py::arg("keep") = zdo::list_of({self}));
    }
}

// ------------------------------------------------------------------ ColumnsReducer

void selection_changed(py::handle reducer, py::handle /*selector*/) { reducer.attr("_selection_changed")(); }
void render_clicked(py::handle reducer, py::handle /*button*/) { reducer.attr("_render_content")(); }

void ColumnsReducer_init_embeddable(py::handle self, py::handle df, py::handle max_columns,
                                    py::handle preview_columns_selection, py::handle on_render,
                                    py::handle columns_name, py::handle render_content_after_init,
                                    py::dict /*kwargs*/) {
    self.attr("df") = df;
    self.attr("on_render") = on_render;
    self.attr("show_update_button") = py::bool_(true);
    self.attr("_render_run") = py::int_(0);
    py::object content_outlet =
        widgets("VBox")(py::arg("layout") = widgets("Layout")(py::arg("min_height") = "250px"));
    self.attr("content_outlet") = content_outlet;

    py::object n_columns = py::int_(py::len(df.attr("columns")));
    const bool too_many_columns =
        zdo::truthy(zdo::steal(PyObject_RichCompare(n_columns.ptr(), max_columns.ptr(), Py_GT)));
    py::object on_change = corpus::closure("ColumnsReducer.init_embeddable.<locals>.selection_changed",
                                           {p("selector")}, zdo::body<selection_changed>, py::make_tuple(self));
    py::object selector = global("TempColumnsSelector")(
        py::arg("df") = df, py::arg("show_all_columns") = py::bool_(true),
        py::arg("show_first_and_last") = py::bool_(too_many_columns),
        py::arg("selection") = preview_columns_selection, py::arg("on_change") = on_change, py::arg("width") = "sm",
        py::arg("multi_select_width") = "xl");
    self.attr("selected_columns") = selector;

    py::list header;
    if (too_many_columns) {
        header.append(global("notification")(
            "<b>Please note:</b> This component has a long loading time for more than " + text_of(max_columns) + " " +
                zdo::html_text(text_of(columns_name)) + ".",
            py::arg("type") = "warning"));
        header.append(global("VSpace")("sm"));
    }
    py::list line;
    py::object label = widgets("HTML")("Show");
    label.attr("add_class")("zandoro-element-next-to-choicebox");
    line.append(label);
    line.append(selector);
    if (zdo::truthy(self.attr("show_update_button"))) {
        const bool at_once = zdo::truthy(render_content_after_init);
        py::list css_classes;
        css_classes.append("zandoro-element-next-to-choicebox");
        py::object on_click = corpus::closure("ColumnsReducer.init_embeddable.<locals>.render", {p("button")},
                                              zdo::body<render_clicked>, py::make_tuple(self));
        line.append(global("Button")(py::arg("description") = at_once ? "Update" : "Execute",
                                     py::arg("style") = at_once ? "secondary" : "primary",
                                     py::arg("css_classes") = css_classes, py::arg("on_click") = on_click));
    }
    py::object show_line = widgets("HBox")(line);
    show_line.attr("add_class")("zandoro-overflow-visible");
    header.append(show_line);
    header.append(global("VSpace")("md"));
    header.append(content_outlet);
    call(self.attr("set_content"), py::tuple(header), py::dict());

    if (zdo::truthy(render_content_after_init)) self.attr("_render_content")();
}

void ColumnsReducer_selection_changed(py::handle self) {
    if (zdo::truthy(self.attr("show_update_button"))) return;
    self.attr("_render_content")();
}

void ColumnsReducer_render_content(py::handle self) {
    py::object outlet = self.attr("content_outlet");
    py::object loader = global("get_loading_widget")();
    // The selection is read with the number taken, so the newest run renders the newest selection.
    py::object labels;
    py::object run = zdo::start_run(self, kRenderRuns, [&] {
        labels = self.attr("selected_columns").attr("value");
        if (py::len(labels) == 0) show_single(self, outlet, widgets("HTML")("Please select some columns"));
        else show_single(self, outlet, loader);
    });
    if (py::len(labels) == 0) {
        zdo::widgets::close_tree(loader);
        return;
    }
    py::object widget = self.attr("on_render")(labels);
    if (!zdo::show_if_newest(self, kRenderRuns, run, [&] { show_single(self, outlet, widget); }))
        zdo::widgets::close_tree(widget);
}

// ------------------------------------------------------------------ glimpse

// The renderer of a column reducer: view(df, df_column_indices=labels, **kwargs).
// bound: (view class name, df, kwargs).
py::object render_columns(py::handle view_name, py::handle df, py::handle kwargs, py::handle labels) {
    py::dict passed = py::reinterpret_borrow<py::dict>(kwargs);
    const std::string name = text_of(view_name);
    return call(global(name.c_str()), py::make_tuple(df),
                with_keywords({{"df_column_indices", zdo::borrow(labels)}}, passed, name.c_str()));
}

py::object column_reducer(py::handle df, const char* view_name, py::dict kwargs) {
    py::object renderer = corpus::closure(std::string(view_name) + ".<locals>.render", {p("df_column_indices")},
                                          zdo::body<render_columns>, py::make_tuple(py::str(view_name), df, kwargs));
    return call(global("ColumnsReducer"), py::tuple(),
                with_keywords({{"df", zdo::borrow(df)}, {"max_columns", py::int_(kMaxColumns)}, {"on_render", renderer}},
                              kwargs, "ColumnsReducer"));
}

py::object glimpse(py::handle df, py::handle outlet, py::handle /*loading*/, py::dict kwargs) {
    py::object hint = function_hint("zdo.glimpse(" + text_of(df_old()) + ")", kwargs);
    py::object tab_bar = own_tab_bar(kwargs);
    py::object spacer = global("VSpace")("md");
    py::object shape = df.attr("shape");
    py::object heading = widgets("HTML")("<h4>" + counted(zdo::get_item(shape, py::int_(0)), "row") + " and " +
                                         counted(zdo::get_item(shape, py::int_(1)), "column") + "</h4>");
    py::object table = column_reducer(df, "GlimpseTable", kwargs);
    py::object note = global("notification")("Click on a row for column details.", py::arg("type") = "info");
    py::list children;
    if (!hint.is_none()) children.append(hint);
    children.append(heading);
    children.append(spacer);
    children.append(table);
    children.append(spacer);
    children.append(note);
    if (!tab_bar.is_none()) children.append(tab_bar);
    outlet.attr("children") = children;
    return zdo::borrow(outlet);
}

// ------------------------------------------------------------------ grid preview

py::object qgrid_widget(py::handle df, py::handle show_rows, py::dict /*kwargs*/) {
    py::object rows = show_rows.is_none() ? py::int_(std::min<size_t>(py::len(df), 10)) : zdo::borrow(show_rows);
    py::object visible = zdo::steal(PyNumber_Add(rows.ptr(), py::int_(2).ptr()));
    py::dict grid_options;
    grid_options["forceFitColumns"] = py::bool_(false);
    grid_options["editable"] = py::bool_(true);
    grid_options["enableColumnReorder"] = py::bool_(true);
    grid_options["minVisibleRows"] = visible;
    grid_options["maxVisibleRows"] = visible;
    return global("qgrid").attr("show_grid")(df, py::arg("show_toolbar") = py::bool_(false),
                                             py::arg("grid_options") = grid_options);
}

py::object preview(py::handle df, py::dict /*kwargs*/) { return global("qgrid_widget")(df); }

// ------------------------------------------------------------------ columns list

py::object columns(py::handle df, py::handle target, py::handle outlet, py::handle /*loading*/, py::dict kwargs) {
    const bool has_target = zdo::truthy(target);
    std::string text = "zdo.columns(" + text_of(df_old());
    if (has_target) text += ", target=" + zdo::code_literal(target);
    text += ")";
    py::object hint = function_hint(text, kwargs);
    if (has_target && !zdo::contains(df.attr("columns"), target)) {
        zdo::raise(PyExc_Exception, "Target column " + text_of(target) + " is not included in the dataframe columns " +
                                        text_of(df.attr("columns")));
    }
    py::object tab_bar = own_tab_bar(kwargs);
    py::object reducer = column_reducer(df, "ColumnsList", kwargs);
    py::list children;
    if (!hint.is_none()) children.append(hint);
    children.append(reducer);
    if (!tab_bar.is_none()) children.append(tab_bar);
    outlet.attr("children") = children;
    return zdo::borrow(outlet);
}

void ColumnsList_init_embeddable(py::handle self, py::handle /*df*/, py::handle df_column_indices,
                                 py::handle framekeeper, py::handle parent_tabs, py::dict /*kwargs*/) {
    py::object progress = widgets("FloatProgress")(py::arg("value") = 0.0, py::arg("min") = 0.0,
                                                       py::arg("max") = 1.0);
    self.attr("set_content")(progress, self.attr("loading"));
    py::list column_buttons;
    py::list labels = py::list(zdo::as_sequence(df_column_indices));
    const size_t n = py::len(labels);
    py::object layout = widgets("Layout");
    // One box shows the buttons made so far and, in the end, all of them; the
    // progress bar is closed once they are all shown.
    py::object buttons_box = widgets("VBox")();
    for (size_t index = 0; index < n; ++index) {
        py::object label = labels[index];
        py::object button = global("Button")(
            py::arg("description") = "show '" + text_of(label) + "'", py::arg("icon") = "external-link",
            py::arg("layout") = layout(py::arg("width") = "200px"),
            py::arg("on_click") = global("open_univariate_summary_callback")(label, framekeeper, parent_tabs));
        column_buttons.append(button);
        progress.attr("value") = py::float_(static_cast<double>(index) / static_cast<double>(n));
        if (index % 10 == 9) {
            buttons_box.attr("children") = py::tuple(column_buttons);
            self.attr("set_content")(progress, buttons_box);
        }
    }
    buttons_box.attr("children") = py::tuple(column_buttons);
    self.attr("set_content")(buttons_box);
    zdo::widgets::close_tree(progress);
}

// ------------------------------------------------------------------ definitions

py::object make_embeddable_class(py::handle m, const char* name, zdo::ClassRef* ref,
                                 void (*add_methods)(zdo::ClassBuilder&)) {
    zdo::ClassBuilder cls(m, name, corpus::bases({"AsyncEmbeddable"}));
    add_methods(cls);
    return cls.finish(ref);
}

const corpus::Definitions definitions{
    {"overview_with_target",
     [](py::handle) {
         return corpus::function("overview_with_target",
                                 {p("df"), p("target"), p("outlet", py::none()), p("loading", py::none()), zdo::varkw()},
                                 zdo::body<overview_with_target>);
     },
     {"embeddable_with_outlet_blocking"}},
    {"overview_with_preview",
     [](py::handle) {
         return corpus::function("overview_with_preview", {p("df"), zdo::varkw()}, zdo::body<overview_with_preview>);
     },
     {"high_level_function", "reads_nan_as_missing", "embeddable_plain_blocking"}},
    {"overview",
     [](py::handle) {
         return corpus::function("overview", {p("df"), p("with_preview", false), p("target", py::none()), zdo::varkw()},
                                 zdo::body<overview>);
     },
     {"high_level_function", "reads_nan_as_missing", "embeddable_plain_blocking"}},
    {"get_semantic_type",
     [](py::handle) { return corpus::function("get_semantic_type", {p("df")}, zdo::body<get_semantic_type>); }},
    {"open_univariate_summary_callback",
     [](py::handle) {
         return corpus::function("open_univariate_summary_callback", {p("column"), p("framekeeper"), p("parent_tabs")},
                                 zdo::body<open_univariate_summary_callback>);
     }},
    {"GlimpseTable",
     [](py::handle m) {
         return make_embeddable_class(m, "GlimpseTable", &GlimpseTable_cls, [](zdo::ClassBuilder& cls) {
             cls.method("missings", {p("df"), p("column")}, zdo::body<GlimpseTable_missings>);
             cls.method("uniques", {p("df"), p("column")}, zdo::body<GlimpseTable_uniques>);
             cls.method("init_embeddable",
                        {p("df"), p("df_column_indices"), p("framekeeper", py::none()), p("parent_tabs", py::none()),
                         zdo::varkw()},
                        zdo::body<GlimpseTable_init_embeddable>);
         });
     }},
    {"RowsSampler",
     [](py::handle m) {
         return make_embeddable_class(m, "RowsSampler", &RowsSampler_cls, [](zdo::ClassBuilder& cls) {
             cls.method("init_embeddable",
                        {p("df", py::none()), p("max_rows", 100), p("notification_text", py::none()),
                         p("on_render", py::none()), zdo::varkw()},
                        zdo::body<RowsSampler_init_embeddable>);
             cls.method("_remove_sampling", {}, zdo::body<RowsSampler_remove_sampling>);
             cls.method("_render", {}, zdo::body<RowsSampler_render>);
             cls.method("_render_wrapping_content", {}, zdo::body<RowsSampler_render_wrapping_content>);
             cls.method("_render_wrapped_content", {}, zdo::body<RowsSampler_render_wrapped_content>);
         });
     }},
    {"ColumnsReducer",
     [](py::handle m) {
         return make_embeddable_class(m, "ColumnsReducer", &ColumnsReducer_cls, [](zdo::ClassBuilder& cls) {
             cls.method("init_embeddable",
                        {p("df", py::none()), p("max_columns", 100), p("preview_columns_selection", py::none()),
                         p("on_render", py::none()), p("columns_name", "columns"), p("render_content_after_init", true),
                         zdo::varkw()},
                        zdo::body<ColumnsReducer_init_embeddable>);
             cls.method("_selection_changed", {}, zdo::body<ColumnsReducer_selection_changed>);
             cls.method("_render_content", {}, zdo::body<ColumnsReducer_render_content>);
         });
     }},
    {"glimpse",
     [](py::handle) {
         return corpus::function("glimpse", {p("df"), p("outlet", py::none()), p("loading", py::none()), zdo::varkw()},
                                 zdo::body<glimpse>);
     },
     {"high_level_function", "user_exposed_function", "catch_empty_df", "reads_nan_as_missing",
      "embeddable_with_outlet_async"}},
    {"preview",
     [](py::handle) { return corpus::function("preview", {p("df"), zdo::varkw()}, zdo::body<preview>); },
     {"high_level_function", "reads_nan_as_missing", "embeddable_plain_async"}},
    {"qgrid_widget",
     [](py::handle) {
         return corpus::function("qgrid_widget", {p("df"), p("show_rows", py::none()), zdo::varkw()},
                                 zdo::body<qgrid_widget>);
     }},
    {"columns",
     [](py::handle) {
         return corpus::function("columns",
                                 {p("df"), p("target", py::none()), p("outlet", py::none()), p("loading", py::none()),
                                  zdo::varkw()},
                                 zdo::body<columns>);
     },
     {"high_level_function", "user_exposed_function", "catch_empty_df", "reads_nan_as_missing",
      "embeddable_with_outlet_async"}},
    {"ColumnsList",
     [](py::handle m) {
         return make_embeddable_class(m, "ColumnsList", &ColumnsList_cls, [](zdo::ClassBuilder& cls) {
             cls.method("init_embeddable",
                        {p("df", py::none()), p("df_column_indices", py::none()), p("framekeeper", py::none()),
                         p("parent_tabs", py::none()), zdo::varkw()},
                        zdo::body<ColumnsList_init_embeddable>);
         });
     }},
};

}  // namespace
