// The shared building blocks of the analysis views: links and feature lists,
// the logging and error-silencing decorators, missing-value and datetime
// predicates, seeded row sampling for scores, lazily filled tab and accordion
// collections, the background loading note, the function hint, and the tab
// bar of a view called without one (corpus::own_tab_bar).
//
// (The binning rules are in binning.cpp, the cancellable calculation in
// abortable.cpp.)

#include "corpus.hpp"
#include "zdo/html.hpp"

#include <string>

namespace {

namespace py = pybind11;
using corpus::global;
using corpus::p;

using zdo::call;
using zdo::text_of;

bool greater_than_zero(py::handle value) {
    return zdo::truthy(zdo::steal(PyObject_RichCompare(value.ptr(), py::int_(0).ptr(), Py_GT)));
}

// ------------------------------------------------------------------ links and feature lists

// An anchor that opens in a new browser tab.  Both values are put in by their
// text form, escaped: the address as an attribute value, the label as text.
py::object link(py::handle href, py::handle label) {
    return py::str("<a href='" + zdo::html_attr(text_of(href)) + "' target='_blank' class='zandoro-link'>" +
                   zdo::html_text(text_of(label)) + "</a>");
}

// "<b>a</b>, <b>b</b>": every feature name in bold, escaped, joined by `sep`
// and a blank.  An item that is not text fails the join with TypeError.
py::object features_list_to_string(py::handle x, py::handle sep) {
    py::list items;
    for (py::handle item : py::iter(x)) {
        if (PyUnicode_Check(item.ptr())) items.append(py::str(zdo::html_text(text_of(item))));
        else items.append(item);
    }
    py::str joint = zdo::concat(zdo::concat("</b>", sep), py::str(" <b>"));
    py::str joined = py::reinterpret_steal<py::str>(zdo::steal(PyUnicode_Join(joint.ptr(), items.ptr())).release());
    return zdo::concat(zdo::concat("<b>", joined), py::str("</b>"));
}

py::object vstack_embeddables(py::handle top_embeddable, py::handle bottom_embeddable) {
    py::object box = global("widgets").attr("VBox")();
    py::list children;
    children.append(top_embeddable);
    children.append(bottom_embeddable);
    box.attr("children") = children;
    return box;
}

// ------------------------------------------------------------------ decorators

// The wrapper of catch_any_errors.  bound: (original_function,).  Nothing
// reaches the caller: the result is dropped, and so is an error, which is
// written to the error log.
void silenced_call(py::handle original, py::tuple args, py::dict kwargs) {
    try {
        call(original, args, kwargs);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        zdo::lookup("zandoro.helper.utils", "log_error")("lumaro", "catch_any_errors", "error silenced",
                                                         py::arg("error") = error.value());
    }
}

py::object catch_any_errors(py::handle original_function) {
    return corpus::closure("catch_any_errors.<locals>.patched_function", {zdo::varargs(), zdo::varkw()},
                           zdo::body<silenced_call>, py::make_tuple(original_function));
}

// The wrapper of high_level_function.  bound: (original_function,).  The frame
// is read as the views read it (zandoro.lumaro.base.call_on_readable_frame).
py::object call_through(py::handle original, py::tuple args, py::dict kwargs) {
    return zdo::lookup("zandoro.lumaro.base", "call_on_readable_frame")(original, args, kwargs);
}

py::object high_level_function(py::handle original_function) {
    py::object wraps = global("wraps");
    py::object log_function = global("log_function");
    py::object patched = corpus::closure("high_level_function.<locals>.patched_function",
                                         {zdo::varargs(), zdo::varkw()}, zdo::body<call_through>,
                                         py::make_tuple(original_function));
    patched = wraps(original_function)(patched);
    return log_function(patched);
}

// [frame, positional arguments, keyword arguments]: the keyword "df" wins;
// otherwise the one DataFrame among the positional arguments.
py::object extract_single_df_argument(py::tuple args, py::dict kwargs) {
    py::str df_key("df");
    if (kwargs.contains(df_key)) {
        py::object df = kwargs[df_key];
        zdo::check(PyDict_DelItem(kwargs.ptr(), df_key.ptr()));
        py::list result;
        result.append(df);
        result.append(args);
        result.append(kwargs);
        return std::move(result);
    }
    py::object frame_type = global("pd").attr("DataFrame");
    py::list rest;
    py::list frames;
    for (py::handle arg : args) {
        if (zdo::is_instance(arg, frame_type)) frames.append(arg);
        else rest.append(arg);
    }
    if (py::len(frames) > 1) zdo::raise(PyExc_Exception, "Identified more than one dataframe in function call");
    if (py::len(frames) == 0) zdo::raise(PyExc_Exception, "No data frame passed to function");
    py::list result;
    result.append(frames[0]);
    result.append(rest);
    result.append(kwargs);
    return std::move(result);
}

// ------------------------------------------------------------------ predicates

py::object has_missing_values(py::handle df_or_series, py::handle series_name, py::dict /*kwargs*/) {
    py::object column = series_name.is_none() ? zdo::borrow(df_or_series) : zdo::get_item(df_or_series, series_name);
    py::object missing = column.attr("isnull")().attr("sum")();
    py::object answer = zdo::steal(PyObject_RichCompare(missing.ptr(), py::int_(0).ptr(), Py_GT));
    // One column gives one plain boolean; a frame gives one per column.
    if (zdo::is_instance(answer, global("np").attr("bool_"))) return py::bool_(zdo::truthy(answer));
    return answer;
}

py::object has_no_missing_values(py::handle df_or_series, py::handle series_name, py::dict /*kwargs*/) {
    return py::bool_(!zdo::truthy(global("has_missing_values")(df_or_series, series_name)));
}

py::object series_has_valid_values(py::handle series) {
    return py::bool_(greater_than_zero(series.attr("count")()));
}

// Columns whose dtype reads "datetime...": naive ones of any unit and
// timezone-aware ones.
py::object number_of_datetime_columns(py::handle df) {
    long count = 0;
    for (py::handle dtype : py::iter(df.attr("dtypes"))) {
        if (zdo::truthy(py::str(dtype).attr("startswith")("datetime"))) ++count;
    }
    return py::int_(count);
}

py::object has_any_datetime_columns(py::handle df) {
    return py::bool_(greater_than_zero(global("number_of_datetime_columns")(df)));
}

// The columns of a naive datetime dtype (PANDAS_DATETIME, and every other unit
// of it, since pandas keeps datetimes in several units); timezone-aware
// columns are not listed.
py::object get_datetime_column_names(py::handle df) {
    py::object marker = global("PANDAS_DATETIME");
    py::object numpy_dtype = global("np").attr("dtype");
    py::list names;
    for (auto item : py::iter(df.attr("dtypes").attr("items")())) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object dtype = pair[1];
        bool naive_datetime = zdo::is_instance(dtype, numpy_dtype) && py::str(dtype.attr("kind")).equal(py::str("M"));
        if (naive_datetime || dtype.equal(marker)) names.append(pair[0]);
    }
    return std::move(names);
}

// A frame longer than SAMPLE_FOR_SCORES rows is replaced by a seeded random
// sample of that many rows; a shorter one is handed back as it is.
py::object maybe_sample_for_scores(py::handle df, py::dict /*kwargs*/) {
    py::object limit = global("SAMPLE_FOR_SCORES");
    py::object rows = zdo::get_item(df.attr("shape"), py::int_(0));
    if (zdo::truthy(zdo::steal(PyObject_RichCompare(rows.ptr(), limit.ptr(), Py_GT)))) {
        py::object seed = global("get_option")("global.random_seed");
        return df.attr("sample")(limit, py::arg("random_state") = seed);
    }
    return zdo::borrow(df);
}

// ------------------------------------------------------------------ tab collections

// The titles of tab entries, as a tab set keeps them (None as "").  A tab set
// made with its children, titles and class at once reaches the browser in one
// message, not one per title.
py::tuple titles_of(py::handle entries) {
    py::list titles;
    for (py::handle entry : entries) {
        py::object title = zdo::get_item(entry, py::str("title"));
        titles.append(title.is_none() ? py::str("") : title);
    }
    return py::tuple(titles);
}

py::object tabs(py::handle contents, py::dict /*kwargs*/) {
    py::object entries = zdo::as_sequence(contents);
    py::list children;
    for (py::handle entry : entries) children.append(zdo::get_item(entry, py::str("content")));
    py::dict state;
    state["children"] = children;
    state["titles"] = titles_of(entries);
    state["_dom_classes"] = zdo::list_of({py::str("zandoro-view-tabs")});
    return call(global("widgets").attr("Tab"), py::tuple(), state);
}

// The selection observer of a lazy collection.  bound: (callbacks, loaded):
// the render callback and the load mark of every entry.  An entry is marked
// loaded only once its callback has returned, so a failed one runs again on
// its next selection.  Closing every section of an accordion selects nothing
// and loads nothing.
void selected_index_change(py::handle callbacks, py::handle loaded, py::handle change) {
    py::object index = zdo::get_item(change, py::str("new"));
    if (index.is_none()) return;
    if (zdo::get_item(loaded, index).ptr() == Py_True) return;
    zdo::get_item(callbacks, index)();
    zdo::set_item(loaded, index, Py_True);
}

py::object lazy_collection(py::handle collection_object, py::handle contents, py::handle render_first_content,
                           py::dict /*kwargs*/) {
    py::object entries = zdo::as_sequence(contents);
    py::list initial_contents, callbacks, loaded_contents;
    for (py::handle entry : entries) {
        py::object content = zdo::get_item(entry, py::str("content"));
        initial_contents.append(zdo::get_item(content, py::int_(0)));
        callbacks.append(zdo::get_item(content, py::int_(1)));
        loaded_contents.append(py::none());
    }
    // Made with its children, titles, class and selection at once: one message
    // to the browser.  The first entry, when it is shown at once, is selected
    // from the start and rendered before, as its selection would render it: its
    // placeholder reaches the browser with its content.
    const bool render_first = zdo::truthy(render_first_content) && py::len(initial_contents) > 0;
    if (render_first) callbacks[0]();
    py::dict state;
    state["children"] = initial_contents;
    state["titles"] = titles_of(entries);
    state["_dom_classes"] = zdo::list_of({py::str("zandoro-view-tabs")});
    state["selected_index"] = render_first ? py::object(py::int_(0)) : py::object(py::none());
    py::object container = call(collection_object, py::tuple(), state);
    // A tab set selects its first entry when it gets children; nothing is
    // selected until the observer is in place.
    if (!render_first && !container.attr("selected_index").is_none()) container.attr("selected_index") = py::none();

    py::object observer = corpus::closure("lazy_collection.<locals>.selected_index_change", {p("change")},
                                          zdo::body<selected_index_change>,
                                          py::make_tuple(callbacks, loaded_contents));
    container.attr("observe")(observer, py::arg("names") = "selected_index");
    if (render_first) loaded_contents[0] = py::bool_(true);
    return container;
}

py::object lazy_accordion(py::handle contents, py::dict kwargs) {
    kwargs["render_first_content"] = py::bool_(false);
    return call(global("lazy_collection"), py::make_tuple(global("widgets").attr("Accordion"), contents), kwargs);
}

py::object lazy_tabs(py::handle contents, py::handle render_first_content, py::dict kwargs) {
    kwargs["render_first_content"] = render_first_content;
    return call(global("lazy_collection"), py::make_tuple(global("widgets").attr("Tab"), contents), kwargs);
}

py::object get_background_loading_widget() {
    py::str text = zdo::concat(py::str(global("css_spinner")()),
                               py::str(" Loading ...<br>You can continue coding in other notebook cells"));
    // Marked as a loader: a view whose kernel is gone hides it (the page's style sheet).
    return global("widgets").attr("HTML")(text, py::arg("_dom_classes") = zdo::list_of({py::str("zandoro-loading")}));
}

// ------------------------------------------------------------------ function hint

// The click handler of a hint.  bound: (the resolved hint,).
void log_copied_hint(py::handle hint, py::handle /*button*/) {
    global("log_action")("viz", "function_hint", "copied function hint", py::arg("function_hint") = hint);
}

// The copy button that shows, and copies, the notebook call reproducing a view.
// The frame's variable name (an identifier, from the data-frame manager) takes
// the place of DF_OLD; column labels in the hint are written by the caller as
// literals (zdo::quoted_name).
py::object get_function_hint(py::handle hint_string, py::handle framekeeper, py::dict /*kwargs*/) {
    if (!zdo::truthy(global("SHOW_FUNCTION_HINTS"))) return py::none();
    py::object name = framekeeper.attr("get_current_df_name")();
    py::object hint = global("replace_code_placeholder")(hint_string, py::arg("old_df_name") = name);
    py::object on_click = corpus::closure("get_function_hint.<locals>.log_copy", {p("button")},
                                          zdo::body<log_copied_hint>, py::make_tuple(hint));
    py::list css_classes;
    css_classes.append("zandoro-button-function-hint");
    return global("CopyButton")(py::arg("description") = hint, py::arg("copy_string") = hint,
                                py::arg("style") = py::none(), py::arg("css_classes") = css_classes,
                                py::arg("on_click") = on_click);
}

const corpus::Definitions definitions{
    {"_link", [](py::handle) { return corpus::function("_link", {p("href"), p("label")}, zdo::body<link>); }},
    {"catch_any_errors",
     [](py::handle) {
         return corpus::function("catch_any_errors", {p("original_function")}, zdo::body<catch_any_errors>);
     }},
    {"has_any_datetime_columns",
     [](py::handle) {
         return corpus::function("has_any_datetime_columns", {p("df")}, zdo::body<has_any_datetime_columns>);
     }},
    {"number_of_datetime_columns",
     [](py::handle) {
         return corpus::function("number_of_datetime_columns", {p("df")}, zdo::body<number_of_datetime_columns>);
     }},
    {"get_datetime_column_names",
     [](py::handle) {
         return corpus::function("get_datetime_column_names", {p("df")}, zdo::body<get_datetime_column_names>);
     }},
    {"features_list_to_string",
     [](py::handle) {
         return corpus::function("features_list_to_string", {p("x"), p("sep", ",")},
                                 zdo::body<features_list_to_string>);
     }},
    {"vstack_embeddables",
     [](py::handle) {
         return corpus::function("vstack_embeddables", {p("top_embeddable"), p("bottom_embeddable")},
                                 zdo::body<vstack_embeddables>);
     }},
    {"high_level_function",
     [](py::handle) {
         return corpus::function("high_level_function", {p("original_function")}, zdo::body<high_level_function>);
     }},
    {"has_missing_values",
     [](py::handle) {
         return corpus::function("has_missing_values", {p("df_or_series"), p("series_name", py::none()), zdo::varkw()},
                                 zdo::body<has_missing_values>);
     }},
    {"has_no_missing_values",
     [](py::handle) {
         return corpus::function("has_no_missing_values",
                                 {p("df_or_series"), p("series_name", py::none()), zdo::varkw()},
                                 zdo::body<has_no_missing_values>);
     }},
    {"series_has_valid_values",
     [](py::handle) {
         return corpus::function("series_has_valid_values", {p("series")}, zdo::body<series_has_valid_values>);
     }},
    {"get_background_loading_widget",
     [](py::handle) {
         return corpus::function("get_background_loading_widget", {}, zdo::body<get_background_loading_widget>);
     }},
    {"extract_single_df_argument",
     [](py::handle) {
         return corpus::function("extract_single_df_argument", {zdo::varargs(), zdo::varkw()},
                                 zdo::body<extract_single_df_argument>);
     }},
    {"maybe_sample_for_scores",
     [](py::handle) {
         return corpus::function("maybe_sample_for_scores", {p("df"), zdo::varkw()},
                                 zdo::body<maybe_sample_for_scores>);
     }},
    {"tabs", [](py::handle) { return corpus::function("tabs", {p("contents"), zdo::varkw()}, zdo::body<tabs>); }},
    {"lazy_collection",
     [](py::handle) {
         return corpus::function("lazy_collection",
                                 {p("collection_object"), p("contents"), p("render_first_content"), zdo::varkw()},
                                 zdo::body<lazy_collection>);
     }},
    {"lazy_accordion",
     [](py::handle) {
         return corpus::function("lazy_accordion", {p("contents"), zdo::varkw()}, zdo::body<lazy_accordion>);
     }},
    {"lazy_tabs",
     [](py::handle) {
         return corpus::function("lazy_tabs", {p("contents"), p("render_first_content", true), zdo::varkw()},
                                 zdo::body<lazy_tabs>);
     }},
    {"get_function_hint",
     [](py::handle) {
         return corpus::function("get_function_hint", {p("hint_string"), p("framekeeper"), zdo::varkw()},
                                 zdo::body<get_function_hint>);
     }},
};

}  // namespace

namespace corpus {

py::object function_hint(const std::string& text, py::dict kwargs) {
    py::str key("framekeeper");
    if (!kwargs.contains(key)) return py::none();
    py::object framekeeper = kwargs[key];
    if (framekeeper.is_none()) return py::none();
    if (!zdo::truthy(py::getattr(framekeeper, "show_function_hints", py::bool_(true)))) return py::none();
    return zdo::call(global("get_function_hint"), py::make_tuple(py::str(text)), kwargs);
}

constexpr const char* kViewsOwnTabBar = "_zandoro_views_own";

py::object own_tab_bar(py::dict kwargs) {
    py::str key("parent_tabs");
    if (kwargs.contains(key) && !py::object(kwargs[key]).is_none()) return py::none();
    py::str manager_key("framekeeper");
    if (!kwargs.contains(manager_key)) return py::none();
    py::object framekeeper = kwargs[manager_key];
    if (framekeeper.is_none() || !py::hasattr(framekeeper, "register_tab_section")) return py::none();
    // A tab bar that another view brought below itself is that view's: the
    // overview's glimpse, say, is shown in its own tab, and details opened from
    // the other tabs would land there, out of sight.
    py::object registered = py::getattr(framekeeper, "tab_section", py::none());
    if (!registered.is_none() && !zdo::truthy(py::getattr(registered, kViewsOwnTabBar, py::bool_(false)))) {
        kwargs[key] = registered;
        return py::none();
    }
    py::object tab_bar = zdo::lookup("zandoro.helper.tabsection", "TabSection")(framekeeper);
    py::setattr(tab_bar, kViewsOwnTabBar, py::bool_(true));
    kwargs[key] = tab_bar;
    return tab_bar;
}

}  // namespace corpus
