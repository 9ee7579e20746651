// How two columns relate: the entry points plot, compare and bivariate_plot,
// the semantic class of a column, and the relation views found by name.
//
//   classes:    semantic_column_class and its predicates ("empty", "only_nans",
//               "constant", "datetime", "numeric", "cat2", "cat10", "id", "cat300")
//   dispatch:   get_compare_functions builds "relation_" + class + "_to_" + class
//               (or the "_to_any" / "any_to_" name of a special class) and looks
//               it up in the module namespace, the only table of relation views
//   views:      the scored views (score header above the pair's tab set), the
//               views of a datetime column, the explanations of identifier,
//               constant, empty and all-missing columns, the tab sets of
//               numeric, cat2 and cat10 pairs
//   entry:      plot, compare (both directions and both summaries in lazy tabs
//               on a row sample), _datetime_bivariate_plot, bivariate_plot
//
// Every collaborator is looked up by name when a view runs.  A plot, score or
// tab worker of a part of zandoro that is not installed yet shows a notice in
// its place (missing_view below), so that the other tabs work meanwhile.
//
// Texts: labels and values placed into HTML are escaped; labels written into
// a function hint are Python literals, so the hint copies as a valid call.

#include "corpus.hpp"
#include "zdo/html.hpp"

#include <string>
#include <vector>

namespace {

namespace py = pybind11;
using corpus::global;
using corpus::p;

using zdo::call;
using zdo::compare;
using zdo::copy_of;
using zdo::list_of;
using zdo::text_of;
using zdo::html_of;

// ------------------------------------------------------------------ views of later parts

using corpus::missing_view;
using corpus::view_or_notice;

// Calls `name`, imported from the module `dotted`; while that module is not
// installed (the name is its stand-in), the notice of the missing view.
py::object call_imported(const char* name, const char* dotted, py::tuple args, py::dict kwargs) {
    try {
        return call(global(name), std::move(args), std::move(kwargs));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ModuleNotFoundError)) throw;
        py::object missing = py::getattr(error.value(), "name", py::none());
        if (missing.is_none() || text_of(missing) != dotted) throw;
        return missing_view(py::str(name), py::tuple(), py::dict());
    }
}

// ------------------------------------------------------------------ semantic classes

py::object breakpoint() { return global("CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT"); }

py::object is_numeric_for_plot(py::handle series, py::handle /*category_count*/, py::dict /*kwargs*/) {
    return py::bool_(zdo::truthy(global("is_numeric")(series)));
}

py::object is_cat2_for_plot(py::handle /*series*/, py::handle category_count, py::dict /*kwargs*/) {
    return py::bool_(compare(category_count, py::int_(2), Py_LE));
}

py::object is_cat10_for_plot(py::handle /*series*/, py::handle category_count, py::dict /*kwargs*/) {
    return py::bool_(compare(category_count, breakpoint(), Py_LE));
}

py::object is_cat300_for_plot(py::handle /*series*/, py::handle category_count, py::dict /*kwargs*/) {
    return py::bool_(compare(category_count, breakpoint(), Py_GT));
}

// As many distinct values as the series has rows, missing ones included.
py::object is_id_for_plot(py::handle series, py::handle category_count, py::dict /*kwargs*/) {
    if (zdo::truthy(global("EXCLUDE_ID_TYPE"))) return py::bool_(false);
    return py::bool_(compare(category_count, py::int_(py::len(series)), Py_GE));
}

py::object is_datetime_for_plot(py::handle series) { return py::bool_(zdo::truthy(global("is_dtype_datetime")(series))); }

py::object semantic_column_class(py::handle series, py::handle exclude_numeric, py::dict /*kwargs*/) {
    py::object n = global("category_count")(series);
    if (compare(n, py::int_(0), Py_EQ)) return py::str(py::len(series) >= 1 ? "only_nans" : "empty");
    if (compare(n, py::int_(1), Py_EQ)) return py::str("constant");
    if (zdo::truthy(global("is_datetime64_any_dtype")(series))) return py::str("datetime");
    if (zdo::truthy(global("is_bool_dtype")(series))) return py::str("cat2");
    // The column summary's rule for numbers (is_numeric): complex numbers are
    // no numbers to bin or draw.
    if (!zdo::truthy(exclude_numeric) && zdo::truthy(global("is_numeric")(series))) return py::str("numeric");
    if (zdo::truthy(global("is_cat2_for_plot")(series, n))) return py::str("cat2");
    if (zdo::truthy(global("is_cat10_for_plot")(series, n))) return py::str("cat10");
    if (zdo::truthy(global("is_id_for_plot")(series, n))) return py::str("id");
    return py::str("cat300");
}

// ------------------------------------------------------------------ dispatch

bool is_special(const std::string& cls) {
    return cls == "id" || cls == "constant" || cls == "empty" || cls == "only_nans";
}

py::object get_compare_functions(py::handle col_a_desc, py::handle col_b_desc) {
    const std::string a = text_of(col_a_desc), b = text_of(col_b_desc);
    std::string to, from;
    if (is_special(a)) {
        to = "relation_" + a + "_to_any";
        from = "relation_any_to_" + a;
    } else if (is_special(b)) {
        to = "relation_any_to_" + b;
        from = "relation_" + b + "_to_any";
    } else {
        to = "relation_" + a + "_to_" + b;
        from = "relation_" + b + "_to_" + a;
    }
    py::object compare_to_func = global(to.c_str());
    py::object compare_from_func = global(from.c_str());
    return py::make_tuple(compare_to_func, compare_from_func);
}

py::object lazy_entry(py::handle title, py::handle function, py::tuple args, py::handle kwargs) {
    py::tuple full(py::len(args) + 1);
    full[0] = function;
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(py::len(args)); ++i) full[i + 1] = args[i];
    py::dict entry;
    entry["title"] = title;
    entry["content"] = call(global("new_lazy_widget_decorator"), full, copy_of(kwargs));
    return std::move(entry);
}

// ------------------------------------------------------------------ plot and compare

py::object plot(py::handle df, py::handle x, py::handle y, py::dict kwargs) {
    // A column argument is absent only when it is None: 0 and "" are labels.
    if (!x.is_none() && !y.is_none()) return call(global("compare"), py::make_tuple(df, x, y), kwargs);
    if (!x.is_none()) return call(global("_column_summary"), py::make_tuple(df, x), kwargs);
    if (!y.is_none()) return call(global("_column_summary"), py::make_tuple(df, y), kwargs);
    return call(global("overview"), py::make_tuple(df), kwargs);
}

// Render callbacks of compare: each receives the frame to show (sample or whole).

// bound: (x, y, x_desc, y_desc, kwargs)
py::object render_datetime_pair(py::handle x, py::handle y, py::handle x_desc, py::handle y_desc, py::handle kwargs,
                                py::handle d) {
    return call(global("_datetime_bivariate_plot"), py::make_tuple(d, x, y, x_desc, y_desc), copy_of(kwargs));
}

// bound: (view, x, y, kwargs)
py::object render_one_direction(py::handle view, py::handle x, py::handle y, py::handle kwargs, py::handle d) {
    return call(view, py::make_tuple(d, x, y), copy_of(kwargs));
}

// bound: (compare_to_func, compare_from_func, x, y, kwargs)
py::object tab_contents(py::handle to, py::handle from, py::handle x, py::handle y, py::handle kwargs, py::handle d) {
    py::object summary = global("_column_summary");
    py::list entries;
    entries.append(lazy_entry(py::str("A predicts B"), to, py::make_tuple(d, x, y), kwargs));
    entries.append(lazy_entry(py::str("B predicts A"), from, py::make_tuple(d, y, x), kwargs));
    entries.append(lazy_entry(py::str(x), summary, py::make_tuple(d, x), kwargs));
    entries.append(lazy_entry(py::str(y), summary, py::make_tuple(d, y), kwargs));
    return std::move(entries);
}

// bound: (compare_to_func, compare_from_func, x, y, kwargs)
py::object render_both_directions(py::handle to, py::handle from, py::handle x, py::handle y, py::handle kwargs,
                                  py::handle d) {
    py::object contents = tab_contents(to, from, x, y, kwargs, d);
    return global("lazy_tabs")(contents);
}

// ------------------------------------------------------------------ columns the relation views cannot draw

zdo::Params plain_pair();

// The relation view in place of the plots of a pair with such a column.
// bound: (the notice's HTML,)
py::object cannot_draw_view(py::handle message, py::handle /*df*/, py::handle /*x*/, py::handle /*y*/,
                            py::dict /*kwargs*/) {
    return global("widgets").attr("HTML")(message);
}

py::object row_sampler(py::handle df, py::object on_render) {
    py::object limit = global("get_option")("plotly.row_limit");
    return global("RowsSampler")(py::arg("df") = df, py::arg("max_rows") = limit, py::arg("on_render") = on_render);
}

// `df` with its Arrow dictionaries among `columns` as categoricals, the column
// pandas gives without Arrow: the relation views sort and group the classes of
// a column, which pyarrow cannot do for a dictionary.  `df` itself when it has
// none.
py::object with_plain_dictionaries(py::handle df, std::initializer_list<py::handle> columns) {
    py::object frame = zdo::borrow(df);
    bool copied = false;
    for (py::handle column : columns) {
        py::object series = zdo::get_item(frame, column);
        if (!py::isinstance(series, global("pd").attr("Series"))) continue;
        if (!zdo::truthy(zdo::lookup("zandoro.arrow.kinds", "is_arrow_dictionary")(series.attr("dtype"))))
            continue;
        if (!copied) frame = frame.attr("copy")(py::arg("deep") = false);
        copied = true;
        zdo::set_item(frame, column, zdo::lookup("zandoro.arrow.counterparts", "counterpart")(series));
    }
    return frame;
}

py::object compare_columns(py::handle df_in, py::handle x, py::handle y, py::handle directional, py::handle x_not_numeric,
                           py::handle y_not_numeric, py::dict kwargs) {
    py::object df = zdo::borrow(df_in);
    std::string text = "zdo.plot(" + text_of(global("DF_OLD")) + ", " + zdo::code_literal(x) + ", " +
                       zdo::code_literal(y) + ")";
    py::object hint = corpus::function_hint(text, copy_of(kwargs));
    // The pair's views, x to y (and y to x unless directional), drawn on the sampled rows.
    auto sampled = [&](py::handle to, py::handle from) {
        py::object render = zdo::truthy(directional)
            ? corpus::closure("compare.<locals>.render", {p("df")}, zdo::body<render_one_direction>,
                              py::make_tuple(to, x, y, kwargs))
            : corpus::closure("compare.<locals>.render", {p("df")}, zdo::body<render_both_directions>,
                              py::make_tuple(to, from, x, y, kwargs));
        return py::make_tuple(hint, row_sampler(df, render));
    };

    py::list both = list_of({x, y});
    if (zdo::truthy(global("columns_do_not_exist")(df, both)))
        return global("columns_missing_error")(df, both, "Error when trying to show the Bivariate Plot:");
    py::object repeated = corpus::repeated_columns_error(df, both, "Error when trying to show the Bivariate Plot:");
    if (repeated) return repeated;
    if (compare(x, y, Py_EQ)) return call(global("_column_summary"), py::make_tuple(df, x), kwargs);
    df = with_plain_dictionaries(df, {x, y});

    // A column the relation views cannot draw: both directions say why, the
    // two column summaries stay.
    for (py::handle column : {x, y}) {
        const std::string reason = corpus::cannot_draw_because(zdo::get_item(df, column));
        if (reason.empty()) continue;
        py::str message(corpus::cannot_draw_message(column, reason));
        py::object view = corpus::closure("compare.<locals>.cannot_draw", plain_pair(), zdo::body<cannot_draw_view>,
                                          py::make_tuple(message));
        return sampled(view, view);
    }

    py::object classify = global("semantic_column_class");
    py::object x_desc = classify(zdo::get_item(df, x), py::arg("exclude_numeric") = x_not_numeric);
    py::object y_desc = classify(zdo::get_item(df, y), py::arg("exclude_numeric") = y_not_numeric);

    if (text_of(x_desc) == "datetime" || text_of(y_desc) == "datetime") {
        py::object render = corpus::closure("compare.<locals>.render", {p("df")}, zdo::body<render_datetime_pair>,
                                            py::make_tuple(x, y, x_desc, y_desc, kwargs));
        return py::make_tuple(hint, row_sampler(df, render));
    }

    py::tuple views = global("get_compare_functions")(x_desc, y_desc);
    return sampled(views[0], views[1]);
}

py::object datetime_bivariate_plot(py::handle df, py::handle x_in, py::handle y_in, py::handle x_desc_in,
                                   py::handle y_desc_in, py::dict kwargs) {
    py::object x = zdo::borrow(x_in), y = zdo::borrow(y_in);
    py::object x_desc = zdo::borrow(x_desc_in), y_desc = zdo::borrow(y_desc_in);
    if (!compare(x_desc, py::str("datetime"), Py_EQ)) {
        std::swap(x, y);
        std::swap(x_desc, y_desc);
    }
    py::tuple views = global("get_compare_functions")(x_desc, y_desc);
    py::object view = views[0];
    py::list entries;
    if (compare(x_desc, py::str("datetime"), Py_EQ) && compare(y_desc, py::str("datetime"), Py_EQ)) {
        entries.append(lazy_entry(py::str("A predicts B"), view, py::make_tuple(df, x, y), kwargs));
        entries.append(lazy_entry(py::str("B predicts A"), view, py::make_tuple(df, y, x), kwargs));
    } else {
        entries.append(lazy_entry(py::str("Over time"), view, py::make_tuple(df, x, y), kwargs));
    }
    py::object summary = global("_column_summary");
    entries.append(lazy_entry(py::str(x), summary, py::make_tuple(df, x), kwargs));
    entries.append(lazy_entry(py::str(y), summary, py::make_tuple(df, y), kwargs));
    return global("lazy_tabs")(entries);
}

// ------------------------------------------------------------------ relation entry points

// A special entry point.  bound: (worker name, True when the columns go to
// the worker swapped).
py::object special_entry(py::handle worker, py::handle swapped, py::handle df, py::handle x, py::handle y,
                         py::dict kwargs) {
    py::tuple args = zdo::truthy(swapped) ? py::make_tuple(df, y, x) : py::make_tuple(df, x, y);
    return call(global(text_of(worker).c_str()), args, kwargs);
}

// The score header of a scored view: how well `feature` predicts `target`.
py::object score_header(py::handle df, py::handle feature, py::handle target) {
    py::dict kwargs;
    kwargs["feature"] = feature;
    return call(view_or_notice("_model_score_html_statement"), py::make_tuple(df, target), kwargs);
}

// A scored entry point.  bound: (tab worker name,)
py::object scored_entry(py::handle worker, py::handle df, py::handle a, py::handle b, py::handle outlet,
                        py::handle /*loading*/, py::dict kwargs) {
    py::object header = score_header(df, a, b);
    py::object tabs = call(view_or_notice(text_of(worker).c_str()), py::make_tuple(df, a, b), kwargs);
    outlet.attr("children") = list_of({header, tabs});
    return zdo::borrow(outlet);
}

// A view from a datetime column: the time series of `y` per period of `x`.
py::object datetime_first_entry(py::handle df, py::handle x, py::handle y, py::handle outlet, py::handle /*loading*/,
                                py::dict kwargs) {
    py::object plot = call_imported("BivariateTimeseriesPlot", "zandoro.lumaro.chronograph", py::make_tuple(df, x, y),
                                    kwargs);
    outlet.attr("children") = list_of({plot});
    return zdo::borrow(outlet);
}

// A view to a datetime column: no visualization of such a pair yet.
py::object datetime_second_entry(py::handle df, py::handle x, py::handle y, py::dict kwargs) {
    return call(global("_relation_has_no_visualization_yet"), py::make_tuple(df, x, y), kwargs);
}

// ------------------------------------------------------------------ special-column workers

// The frame with `first` and `second` as its first columns, every other
// column after them in its order.
py::object identifier_first(py::handle df, py::handle first, py::handle second) {
    py::list top = list_of({first, second});
    PyObject* reorder = PyDict_GetItemString(corpus::module_namespace().ptr(), "change_df_column_order");
    if (reorder) return zdo::borrow(reorder)(df, top);
    // Until the drill-down views bring change_df_column_order: the same order.
    py::list order = top;
    for (py::handle column : py::iter(df.attr("columns"))) {
        if (!compare(column, first, Py_EQ) && !compare(column, second, Py_EQ)) order.append(column);
    }
    return zdo::get_item(df, order);
}

py::object relation_id_to_any_worker(py::handle df, py::handle id_col, py::handle any_col, py::handle outlet,
                                     py::handle /*loading*/, py::dict /*kwargs*/) {
    py::object title = call_imported("_user_info_when_one_column_is_id", "zandoro.lumaro.utils",
                                     py::make_tuple(id_col), py::dict());
    py::object reordered = identifier_first(df, id_col, any_col);
    py::object preview = global("preview")(reordered);
    outlet.attr("children") = list_of({title, preview});
    return zdo::borrow(outlet);
}

py::object relation_any_to_id_worker(py::handle df, py::handle any_col, py::handle id_col, py::handle outlet,
                                     py::handle loading, py::dict kwargs) {
    return relation_id_to_any_worker(df, id_col, any_col, outlet, loading, kwargs);
}

py::object reason_widget(const std::string& html) { return global("widgets").attr("HTML")(html); }

const char* kNoVisualization = "There are no reasonable visualizations because the column '";

py::object relation_constant_to_any_worker(py::handle df, py::handle constant_col, py::handle /*any_col*/,
                                           py::handle outlet, py::handle /*loading*/, py::dict /*kwargs*/) {
    py::object column = zdo::get_item(df, constant_col);
    py::object present = column.attr("dropna")();
    // The first value present; when the rows given hold none, that of the first row.
    py::object value = py::len(present) > 0 ? zdo::get_item(present.attr("iloc"), py::int_(0))
                                            : zdo::get_item(column.attr("iloc"), py::int_(0));
    std::string html = std::string(kNoVisualization) + html_of(constant_col) +
                       "' only has a single, constant value:<br>" + html_of(value) + "<br>";
    outlet.attr("children") = list_of({reason_widget(html)});
    return zdo::borrow(outlet);
}

py::object relation_empty_to_any_worker(py::handle /*df*/, py::handle empty_col, py::handle /*any_col*/,
                                        py::handle outlet, py::handle /*loading*/, py::dict /*kwargs*/) {
    std::string html = std::string(kNoVisualization) + html_of(empty_col) + "' is empty. It contains no values.";
    outlet.attr("children") = list_of({reason_widget(html)});
    return zdo::borrow(outlet);
}

py::object relation_only_nans_to_any_worker(py::handle /*df*/, py::handle only_nans_col, py::handle /*any_col*/,
                                            py::handle outlet, py::handle /*loading*/, py::dict /*kwargs*/) {
    std::string html = std::string(kNoVisualization) + html_of(only_nans_col) + "' only contains missing values.";
    outlet.attr("children") = list_of({reason_widget(html)});
    return zdo::borrow(outlet);
}

py::object relation_has_no_visualization_yet(py::handle /*df*/, py::handle x, py::handle y, py::dict /*kwargs*/) {
    std::string message = "So far, we don't provide a visualization of '" + html_of(x) + "' and '" + html_of(y) +
                          "' yet. If you need this kind of visualization, please contact us via feature-requests@zandoro.dev";
    return global("notification")(message, py::arg("type") = "info");
}

// ------------------------------------------------------------------ tab sets of numeric, cat2 and cat10 pairs

struct Tab {
    const char* title;
    const char* plot;
};

// bound: (the tabs as ((title, plot name), ...), extra keywords for the first tab)
py::object tab_set(py::handle tabs, py::handle first_tab_keywords, py::handle df, py::handle x, py::handle y,
                   py::dict kwargs) {
    // A keyword of our own that the caller gave too fails as a call would.
    for (auto item : py::reinterpret_borrow<py::dict>(first_tab_keywords)) {
        if (kwargs.contains(item.first))
            zdo::raise(PyExc_TypeError, "got multiple values for keyword argument '" + text_of(item.first) + "'");
    }
    py::list entries;
    bool first = true;
    for (py::handle tab : tabs) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(tab);
        py::dict keywords = copy_of(kwargs);
        if (first) {
            for (auto item : py::reinterpret_borrow<py::dict>(first_tab_keywords)) keywords[item.first] = item.second;
            first = false;
        }
        entries.append(lazy_entry(pair[0], view_or_notice(text_of(pair[1]).c_str()), py::make_tuple(df, x, y),
                                  keywords));
    }
    return global("lazy_tabs")(entries);
}

py::object make_tab_set(const char* name, std::initializer_list<Tab> tabs, py::dict first_tab_keywords = py::dict()) {
    py::list list;
    for (const Tab& tab : tabs) list.append(py::make_tuple(py::str(tab.title), py::str(tab.plot)));
    py::object fn = corpus::closure(name, {p("df"), p("x"), p("y"), zdo::varkw()}, zdo::body<tab_set>,
                                    py::make_tuple(py::tuple(list), first_tab_keywords));
    fn.attr("__dict__")["__globals__"] = corpus::module_namespace();
    return fn;
}

// The older forwarding functions: keywords are dropped.  bound: (target name,)
py::object forward_without_keywords(py::handle target, py::handle df, py::handle a, py::handle b,
                                    py::dict /*kwargs*/) {
    return global(text_of(target).c_str())(df, a, b);
}

// ------------------------------------------------------------------ bivariate plot chooser

// bound: (dd_col_a, dd_col_b, comparison_outlet, df, kwargs)
void update_comparison_outlet(py::handle comparison_outlet, py::handle df, py::handle kwargs, py::handle col_a,
                              py::handle col_b) {
    py::tuple lazy =
        global("lazy_widget_old")(global("compare"), py::make_tuple(df, col_a, col_b), copy_of(kwargs));
    comparison_outlet.attr("children") = list_of({lazy[0]});
    lazy[1]();
}

void dropdown_changed(py::handle dd_col_a, py::handle dd_col_b, py::handle comparison_outlet, py::handle df,
                      py::handle kwargs, py::handle /*dropdown*/) {
    update_comparison_outlet(comparison_outlet, df, kwargs, dd_col_a.attr("value"), dd_col_b.attr("value"));
}

// The options of a column chooser.  A choice box takes a list of texts as
// they are and reads a list of tuples as (label, value) pairs, so when any
// label is not a text (columns with levels, the integer labels of a frame made
// from an array) each option is written as the pair of its text and the label
// itself.
py::object column_options(py::handle values) {
    bool texts = true;
    for (py::handle value : py::iter(values)) texts = texts && PyUnicode_Check(value.ptr());
    if (texts) return zdo::borrow(values);
    py::list pairs;
    for (py::handle value : py::iter(values)) pairs.append(py::make_tuple(py::str(value), value));
    return std::move(pairs);
}

py::object create_dropdown(py::handle values, py::handle value) {
    return global("Singleselect")(py::arg("value") = value, py::arg("options") = column_options(values),
                                  py::arg("placeholder") = "Choose column", py::arg("width") = "md",
                                  py::arg("set_soft_value") = true);
}

// The first label unequal to `other`; a null object when there is none.
py::object first_other(py::handle values, py::handle other) {
    for (py::handle value : py::iter(values)) {
        if (compare(value, other, Py_NE)) return py::reinterpret_borrow<py::object>(value);
    }
    return py::object();
}

py::object bivariate_plot(py::handle df, py::handle col_a_in, py::handle col_b_in, py::dict kwargs) {
    std::string text = "zdo.bivariate_plot(" + text_of(global("DF_OLD"));
    if (!col_a_in.is_none()) {
        text += ", " + zdo::code_literal(col_a_in);
        if (!col_b_in.is_none()) text += ", " + zdo::code_literal(col_b_in);
    }
    text += ")";
    py::object hint = corpus::function_hint(text, copy_of(kwargs));

    py::object values = df.attr("columns").attr("tolist")();
    py::object col_a = zdo::borrow(col_a_in), col_b = zdo::borrow(col_b_in);
    if (col_a.is_none() && col_b.is_none()) col_a = zdo::get_item(values, py::int_(0));
    else if (col_a.is_none()) col_a = first_other(values, col_b);
    if (col_a && col_b.is_none()) col_b = first_other(values, col_a);
    if (!col_a || !col_b) {
        // A frame whose only column is the given one: there is no pair to show.
        py::handle alone = col_a ? col_a : col_b;
        py::object notice = global("notification")(
            "There is no other column in the dataframe to plot '" + html_of(alone) + "' against.",
            py::arg("type") = "info");
        return py::make_tuple(hint, notice);
    }

    py::object widgets = global("widgets");
    py::object comparison_outlet = widgets.attr("VBox")();
    py::object dd_col_a = create_dropdown(values, col_a);
    py::object dd_col_b = create_dropdown(values, col_b);
    py::tuple state = py::make_tuple(dd_col_a, dd_col_b, comparison_outlet, df, kwargs);
    for (py::handle dropdown : {dd_col_a, dd_col_b}) {
        py::object callback = corpus::closure("bivariate_plot.<locals>.dropdown_changed", {p("dropdown")},
                                              zdo::body<dropdown_changed>, state);
        dropdown.attr("on_change")(callback);
    }
    update_comparison_outlet(comparison_outlet, df, kwargs, dd_col_a.attr("value"), dd_col_b.attr("value"));

    auto label = [&](const char* text) {
        return widgets.attr("HTML")(text, py::arg("layout") = widgets.attr("Layout")(py::arg("width") = "40px"));
    };
    py::object spacer = widgets.attr("HTML")("<br>");
    py::object first_row = widgets.attr("HBox")(list_of({label("Plot"), dd_col_a}));
    first_row = first_row.attr("add_class")("zandoro-overflow-visible");
    py::object second_row = widgets.attr("HBox")(list_of({label("and"), dd_col_b}));
    second_row = second_row.attr("add_class")("zandoro-overflow-visible");
    return py::make_tuple(hint, first_row, second_row, spacer, comparison_outlet);
}

// ------------------------------------------------------------------ bindings

zdo::Params plain_pair() { return {p("df"), p("x"), p("y"), zdo::varkw()}; }
zdo::Params outlet_pair(const char* a, const char* b) {
    return {p("df"), p(a), p(b), p("outlet", py::none()), p("loading", py::none()), zdo::varkw()};
}

py::object named(py::object fn) {
    fn.attr("__dict__")["__globals__"] = corpus::module_namespace();
    return fn;
}

py::object special(const char* name, const char* worker, bool swapped) {
    return named(corpus::closure(name, plain_pair(), zdo::body<special_entry>,
                                 py::make_tuple(py::str(worker), py::bool_(swapped))));
}

py::object scored(const char* name, const char* a, const char* b) {
    std::string worker = std::string("_") + name;
    return named(corpus::closure(name, outlet_pair(a, b), zdo::body<scored_entry>, py::make_tuple(py::str(worker))));
}

py::object forwarding(const char* name, const char* a, const char* b, const char* target) {
    return named(corpus::closure(name, {p("df"), p(a), p(b), zdo::varkw()}, zdo::body<forward_without_keywords>,
                                 py::make_tuple(py::str(target))));
}

const std::vector<const char*> kPlain = {"embeddable_plain_blocking"};
const std::vector<const char*> kOutlet = {"embeddable_with_outlet_blocking"};

#define ZDO_SPECIAL(NAME, WORKER, SWAPPED) \
    {NAME, [](py::handle) { return special(NAME, WORKER, SWAPPED); }, kPlain}
#define ZDO_SCORED(NAME, A, B) \
    {NAME, [](py::handle) { return scored(NAME, A, B); }, kOutlet}
#define ZDO_DATETIME_FIRST(NAME)                                                                         \
    {NAME,                                                                                               \
     [](py::handle) {                                                                                    \
         return corpus::function(NAME, outlet_pair("x", "y"), zdo::body<datetime_first_entry>);          \
     },                                                                                                  \
     kOutlet}
#define ZDO_DATETIME_SECOND(NAME) \
    {NAME, [](py::handle) { return corpus::function(NAME, plain_pair(), zdo::body<datetime_second_entry>); }, kPlain}

const corpus::Definitions definitions{
    // special columns
    ZDO_SPECIAL("relation_id_to_id", "_relation_any_to_id", false),
    ZDO_SPECIAL("relation_id_to_any", "_relation_id_to_any", false),
    ZDO_SPECIAL("relation_any_to_id", "_relation_id_to_any", true),
    ZDO_SPECIAL("relation_constant_to_any", "_relation_constant_to_any", false),
    ZDO_SPECIAL("relation_constant_to_id", "_relation_constant_to_any", true),
    ZDO_SPECIAL("relation_any_to_constant", "_relation_constant_to_any", true),
    ZDO_SPECIAL("relation_empty_to_any", "_relation_empty_to_any", false),
    ZDO_SPECIAL("relation_any_to_empty", "_relation_empty_to_any", true),
    ZDO_SPECIAL("relation_only_nans_to_any", "_relation_only_nans_to_any", false),
    ZDO_SPECIAL("relation_any_to_only_nans", "_relation_only_nans_to_any", true),
    // scored pairs and pairs with a datetime column
    ZDO_SCORED("relation_numeric_to_numeric", "numeric_a", "numeric_b"),
    ZDO_SCORED("relation_numeric_to_cat2", "numeric", "cat2"),
    ZDO_SCORED("relation_numeric_to_cat10", "numeric", "cat10"),
    ZDO_SCORED("relation_numeric_to_cat300", "numeric", "cat300"),
    ZDO_DATETIME_SECOND("relation_numeric_to_datetime"),
    ZDO_SCORED("relation_cat2_to_numeric", "cat2", "numeric"),
    ZDO_SCORED("relation_cat2_to_cat2", "cat2_a", "cat2_b"),
    ZDO_SCORED("relation_cat2_to_cat10", "cat2", "cat10"),
    ZDO_SCORED("relation_cat2_to_cat300", "cat2", "cat300"),
    ZDO_DATETIME_SECOND("relation_cat2_to_datetime"),
    ZDO_SCORED("relation_cat10_to_numeric", "cat10", "numeric"),
    ZDO_SCORED("relation_cat10_to_cat2", "cat10", "cat2"),
    ZDO_SCORED("relation_cat10_to_cat10", "cat10_a", "cat10_b"),
    ZDO_SCORED("relation_cat10_to_cat300", "cat10", "cat300"),
    ZDO_DATETIME_SECOND("relation_cat10_to_datetime"),
    ZDO_SCORED("relation_cat300_to_numeric", "cat300", "numeric"),
    ZDO_SCORED("relation_cat300_to_cat2", "cat300", "cat2"),
    ZDO_SCORED("relation_cat300_to_cat10", "cat300", "cat10"),
    ZDO_SCORED("relation_cat300_to_cat300", "cat300_a", "cat300_b"),
    ZDO_DATETIME_SECOND("relation_cat300_to_datetime"),
    ZDO_DATETIME_FIRST("relation_datetime_to_numeric"),
    ZDO_DATETIME_FIRST("relation_datetime_to_cat2"),
    ZDO_DATETIME_FIRST("relation_datetime_to_cat10"),
    ZDO_DATETIME_FIRST("relation_datetime_to_cat300"),
    ZDO_DATETIME_FIRST("relation_datetime_to_datetime"),
    // workers of the special columns, and the numeric pair's tab set
    {"_relation_id_to_any",
     [](py::handle) {
         return corpus::function("_relation_id_to_any",
                                 {p("df"), p("id_col"), p("any_col"), p("outlet", py::none()), p("loading", py::none()),
                                  zdo::varkw()},
                                 zdo::body<relation_id_to_any_worker>);
     },
     kOutlet},
    {"_relation_any_to_id",
     [](py::handle) {
         return corpus::function("_relation_any_to_id",
                                 {p("df"), p("any_col"), p("id_col"), p("outlet", py::none()), p("loading", py::none()),
                                  zdo::varkw()},
                                 zdo::body<relation_any_to_id_worker>);
     },
     kOutlet},
    {"_relation_constant_to_any",
     [](py::handle) {
         return corpus::function("_relation_constant_to_any",
                                 {p("df"), p("constant_col"), p("any_col"), p("outlet", py::none()),
                                  p("loading", py::none()), zdo::varkw()},
                                 zdo::body<relation_constant_to_any_worker>);
     },
     kOutlet},
    {"_relation_empty_to_any",
     [](py::handle) {
         return corpus::function("_relation_empty_to_any",
                                 {p("df"), p("empty_col"), p("any_col"), p("outlet", py::none()),
                                  p("loading", py::none()), zdo::varkw()},
                                 zdo::body<relation_empty_to_any_worker>);
     },
     kOutlet},
    {"_relation_only_nans_to_any",
     [](py::handle) {
         return corpus::function("_relation_only_nans_to_any",
                                 {p("df"), p("only_nans_col"), p("any_col"), p("outlet", py::none()),
                                  p("loading", py::none()), zdo::varkw()},
                                 zdo::body<relation_only_nans_to_any_worker>);
     },
     kOutlet},
    {"_relation_numeric_to_numeric",
     [](py::handle) {
         py::dict density;
         density["kind"] = "hex";
         return make_tab_set("_relation_numeric_to_numeric",
                             {{"Density plot", "hexbin"},
                              {"Orvane Plot", "numeric_to_numeric_ovplot"},
                              {"Scatter", "scatter"}},
                             density);
     },
     kPlain},
    // notices and the tab sets of cat2 and cat10 pairs
    {"_relation_has_no_visualization_yet",
     [](py::handle) {
         return corpus::function("_relation_has_no_visualization_yet", plain_pair(),
                                 zdo::body<relation_has_no_visualization_yet>);
     },
     kPlain},
    {"_relation_cat2_to_numeric",
     [](py::handle) { return make_tab_set("_relation_cat2_to_numeric", {{"Box Plot", "boxplot"}}); },
     kPlain},
    {"_relation_numeric_to_cat2",
     [](py::handle) {
         return make_tab_set("_relation_numeric_to_cat2",
                             {{"Stacked Histogram", "stacked_histogram"}, {"Orvane Plot", "numeric_to_cat2_ovplot"}});
     },
     kPlain},
    {"_relation_cat10_to_numeric",
     [](py::handle) { return make_tab_set("_relation_cat10_to_numeric", {{"Boxplot", "boxplot"}}); },
     kPlain},
    {"_relation_cat10_numeric",
     [](py::handle) {
         return forwarding("_relation_cat10_numeric", "cat10", "numeric", "_relation_cat2_to_numeric");
     }},
    {"_relation_numeric_to_cat10",
     [](py::handle) {
         return make_tab_set("_relation_numeric_to_cat10", {{"Stacked Histogram", "stacked_histogram"}});
     },
     kPlain},
    {"_relation_numeric_cat10",
     [](py::handle) {
         return forwarding("_relation_numeric_cat10", "numeric", "cat10", "_relation_numeric_to_cat2");
     }},
    {"_relation_cat2_to_cat2",
     [](py::handle) { return make_tab_set("_relation_cat2_to_cat2", {{"Mosaic", "mosaic_plot"}}); },
     kPlain},
    {"_relation_cat2_to_cat10",
     [](py::handle) { return make_tab_set("_relation_cat2_to_cat10", {{"Orvane Plot", "cat2_to_cat10_ovplot"}}); },
     kPlain},
    {"_relation_cat10_to_cat2",
     [](py::handle) {
         return make_tab_set("_relation_cat10_to_cat2", {{"Stacked Bar Chart", "stacked_bar_chart_sorted_by_x"},
                                                         {"Orvane Plot", "cat10_to_cat2_ovplot"}});
     },
     kPlain},
    {"_relation_cat10_to_cat10",
     [](py::handle) {
         return make_tab_set("_relation_cat10_to_cat10", {{"Stacked Bar Chart", "stacked_bar_chart_sorted_by_x"},
                                                          {"Orvane Plot", "_relation_cat10_to_cat10_ovplot"}});
     },
     kPlain},
    // classes, dispatch and the entry points
    {"is_numeric_for_plot",
     [](py::handle) {
         return corpus::function("is_numeric_for_plot", {p("series"), p("category_count"), zdo::varkw()},
                                 zdo::body<is_numeric_for_plot>);
     }},
    {"is_cat2_for_plot",
     [](py::handle) {
         return corpus::function("is_cat2_for_plot", {p("series"), p("category_count"), zdo::varkw()},
                                 zdo::body<is_cat2_for_plot>);
     }},
    {"is_cat10_for_plot",
     [](py::handle) {
         return corpus::function("is_cat10_for_plot", {p("series"), p("category_count"), zdo::varkw()},
                                 zdo::body<is_cat10_for_plot>);
     }},
    {"is_cat300_for_plot",
     [](py::handle) {
         return corpus::function("is_cat300_for_plot", {p("series"), p("category_count"), zdo::varkw()},
                                 zdo::body<is_cat300_for_plot>);
     }},
    {"is_id_for_plot",
     [](py::handle) {
         return corpus::function("is_id_for_plot", {p("series"), p("category_count"), zdo::varkw()},
                                 zdo::body<is_id_for_plot>);
     }},
    {"is_datetime_for_plot",
     [](py::handle) {
         return corpus::function("is_datetime_for_plot", {p("series")}, zdo::body<is_datetime_for_plot>);
     }},
    {"semantic_column_class",
     [](py::handle) {
         return corpus::function("semantic_column_class", {p("series"), p("exclude_numeric", false), zdo::varkw()},
                                 zdo::body<semantic_column_class>);
     }},
    {"plot",
     [](py::handle) {
         return corpus::function("plot", {p("df"), p("x", py::none()), p("y", py::none()), zdo::varkw()},
                                 zdo::body<plot>);
     },
     {"user_exposed_function", "catch_empty_df", "reads_nan_as_missing", "embeddable_plain_blocking"}},
    {"get_compare_functions",
     [](py::handle) {
         return corpus::function("get_compare_functions", {p("col_a_desc"), p("col_b_desc")},
                                 zdo::body<get_compare_functions>);
     }},
    {"compare",
     [](py::handle) {
         return corpus::function("compare",
                                 {p("df"), p("x"), p("y"), p("directional", false), p("x_not_numeric", false),
                                  p("y_not_numeric", false), zdo::varkw()},
                                 zdo::body<compare_columns>);
     },
     {"log_function", "embeddable_plain_blocking"}},
    {"_datetime_bivariate_plot",
     [](py::handle) {
         return corpus::function("_datetime_bivariate_plot",
                                 {p("df"), p("x"), p("y"), p("x_desc"), p("y_desc"), zdo::varkw()},
                                 zdo::body<datetime_bivariate_plot>);
     },
     kPlain},
    {"bivariate_plot",
     [](py::handle) {
         return corpus::function("bivariate_plot", {p("df"), p("col_a", py::none()), p("col_b", py::none()), zdo::varkw()},
                                 zdo::body<bivariate_plot>);
     },
     {"log_function", "user_exposed_function", "catch_empty_df", "reads_nan_as_missing",
      "embeddable_plain_blocking"}},
};

#undef ZDO_SPECIAL
#undef ZDO_SCORED
#undef ZDO_DATETIME_FIRST
#undef ZDO_DATETIME_SECOND

}  // namespace

namespace corpus {

// Complex numbers have no order to bin or place on an axis; values without a
// hash (the lists, dicts and sets of JSON data, in an object or an Arrow
// column) cannot be grouped into classes.
std::string cannot_draw_because(py::handle series_in) {
    py::object series = zdo::borrow(series_in);
    py::object dtype = series.attr("dtype");
    // Arrow lists, structs and maps: judged as the same values in an object column.
    if (zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(dtype).equal(py::str("container"))) {
        series = zdo::lookup("zandoro.arrow.counterparts", "counterpart")(series);
        dtype = series.attr("dtype");
    }
    if (!zdo::is_instance(dtype, global("np").attr("dtype"))) return "";
    const std::string kind = zdo::text_of(dtype.attr("kind"));
    if (kind == "c") return "holds complex numbers, which cannot be binned or placed on an axis.";
    if (kind == "O") {
        py::object form = zdo::lookup("zandoro.lumaro.tally", "hashable_form");
        bool unhashable = false;
        try {
            unhashable = !form(series).is(series);
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_TypeError)) throw;
            unhashable = true;
        }
        if (unhashable)
            return "holds lists, dicts or other values without a hash, which cannot be grouped into classes or "
                   "drawn.";
    }
    return "";
}

std::string cannot_draw_message(py::handle column, const std::string& reason) {
    return "There are no reasonable visualizations because the column '" + zdo::html_of(column) + "' " + reason;
}

py::object repeated_columns_error(py::handle df, py::handle columns, const char* context) {
    std::vector<std::string> lines;
    py::list seen;
    for (py::handle column : py::iter(columns)) {
        if (zdo::truthy(seen.attr("__contains__")(column))) continue;
        seen.append(column);
        py::object selected;
        try {
            selected = zdo::get_item(df, column);
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_KeyError)) throw;
            continue;
        }
        // A label that names one column selects a series; one that several
        // columns carry selects a frame of them.
        if (!zdo::is_instance(selected, global("pd").attr("DataFrame"))) continue;
        const Py_ssize_t count = py::len(selected.attr("columns"));
        lines.push_back("The label '" + zdo::html_of(column) + "' names " + std::to_string(count) +
                        " columns of the dataframe.");
    }
    if (lines.empty()) return py::object();
    std::string text = "<b>" + zdo::html_of(py::str(context)) + "</b>";
    for (const std::string& line : lines) text += "<br>" + line;
    text += "<br>A plot needs one column per label: please give the columns unique names (for example, rename "
            "them) and plot again.";
    return global("notification")(py::str(text), py::arg("type") = "error");
}

}  // namespace corpus
