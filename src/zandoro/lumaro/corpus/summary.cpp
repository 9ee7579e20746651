// The column summary: its entry points and data-type predicates, the summary
// view that chooses a distribution view by data type, the frame around every
// distribution view with its small summary table, the lazily filled tab set,
// the missing-values view, the over-time view, and the boolean, datetime and
// unsupported distribution views.
//
// The statistics and value tables of numeric and categorical columns are in
// summary_tables.cpp; what both files share is in summary.hpp.
//
// Distinct counts: `category_count` is the number of entries of the column's
// value counts.  Hashing every value of a long column of floats takes seconds
// in pandas, so columns of integers and float64 are counted from one sorted
// copy of their non-missing values instead (the same number: equal values,
// 0.0 and -0.0 among them, are neighbours after sorting; integers of a small
// range are sorted by counting; Arrow integers are counted in their chunks),
// booleans and texts of few distinct values by their value counts, counted
// natively (which the summary shows too), the other columns by the glimpse's
// native count, and `is_binary` stops at the first prefix of the column that
// already holds three distinct values.  Object columns of values without a hash
// (lists, dicts) are counted on hashable forms of the values
// (counted_values).  One summary counts its column once: the whole summary
// view, from the choice of its distribution view to its first tab, reads it
// under one order::SharedSorted.
//
// Arrow columns count as their numpy counterparts: a NaN held as a value in
// an Arrow float column is missing, so the summary frame shows such a column
// through its counterpart (under its own dtype), and the missing counts of an
// Arrow column are its nulls and those NaN values.

#include "summary.hpp"
#include "order_stats.hpp"
#include "zdo/buffer.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

namespace summary {

using corpus::global;

// ------------------------------------------------------------------ calls and texts

py::dict with_keyword(py::handle kwargs, const char* key, py::handle value) {
    py::dict copy = zdo::steal(PyDict_Copy(kwargs.ptr())).cast<py::dict>();
    copy[key] = value;
    return copy;
}

std::string text_of(py::handle value) { return std::string(py::str(py::str("{}").attr("format")(value))); }

std::string escaped(py::handle value) { return zdo::html_text(text_of(value)); }

py::object column_of(py::handle df, py::handle label) { return zdo::get_item(df, label); }

// ------------------------------------------------------------------ widgets

py::object widget_class(const char* name) { return global("widgets").attr(name); }

py::object html(const std::string& value) { return widget_class("HTML")(py::str(value)); }

py::object vbox(py::list children) { return widget_class("VBox")(children); }

py::object hbox(py::list children) { return widget_class("HBox")(children); }

// ------------------------------------------------------------------ views of other parts of the module

py::object bound_or_null(const char* name) {
    PyObject* found = PyDict_GetItemString(corpus::module_namespace().ptr(), name);
    if (!found) return py::object();
    return zdo::borrow(found);
}

py::object not_available_notice(const std::string& name) {
    return global("notification")(
        py::str("<b>Not available yet.</b> This part of the summary (<code>" + zdo::html_text(name) +
                "</code>) comes with a later version of zandoro."),
        py::arg("type") = "info");
}

namespace {

// The function of view_or_notice.  bound: (name,)
py::object call_view_or_notice(py::handle name, py::tuple args, py::dict kwargs) {
    std::string text = py::str(name);
    py::object view = bound_or_null(text.c_str());
    if (!view) return not_available_notice(text);
    return call(view, args, kwargs);
}

}  // namespace

py::object view_or_notice(const char* name) {
    return corpus::closure(std::string(name), {zdo::varargs(), zdo::varkw()}, zdo::body<call_view_or_notice>,
                           py::make_tuple(py::str(name)));
}

py::object lazy(py::handle function, py::tuple args, py::dict kwargs) {
    py::tuple full(py::len(args) + 1);
    full[0] = function;
    for (size_t i = 0; i < py::len(args); ++i) full[i + 1] = args[i];
    return call(global("new_lazy_widget_decorator"), full, kwargs);
}

py::dict tab_entry(const char* title, py::handle content) {
    py::dict entry;
    entry["title"] = title;
    entry["content"] = content;
    return entry;
}

namespace {

// The click handler of the toggle that stands in for create_toggle_output.
// bound: (name text, outlet, placeholder, render callback, loaded flag as a one-element list)
void toggle_clicked(py::handle name, py::handle outlet, py::handle placeholder, py::handle render,
                    py::handle loaded, py::handle button) {
    py::str show = zdo::concat("show ", name);
    if (py::str(button.attr("description")).equal(show)) {
        outlet.attr("children") = list_of({placeholder});
        if (!zdo::truthy(zdo::get_item(loaded, py::int_(0)))) {
            zdo::borrow(render)();
            zdo::set_item(loaded, py::int_(0), Py_True);
        }
        button.attr("description") = zdo::concat("hide ", name);
    } else {
        outlet.attr("children") = py::list();
        button.attr("description") = show;
    }
}

py::tuple toggle_pair(py::handle name, py::handle lazy_content) {
    py::object create = bound_or_null("create_toggle_output");
    if (create) {
        py::object pair = create(name, lazy_content);
        return py::make_tuple(zdo::get_item(pair, py::int_(0)), zdo::get_item(pair, py::int_(1)));
    }
    py::object items = zdo::as_sequence(lazy_content);
    if (py::len(items) != 2) zdo::raise(PyExc_ValueError, "a lazy content is a pair (placeholder, render callback)");
    py::str name_text = py::str(name);
    py::object outlet = widget_class("HBox")();
    py::list loaded;
    loaded.append(py::bool_(false));
    py::object on_click = corpus::closure("toggle_box.<locals>.toggle", {zdo::p("button")},
                                          zdo::body<toggle_clicked>,
                                          py::make_tuple(name_text, outlet, zdo::get_item(items, py::int_(0)),
                                                         zdo::get_item(items, py::int_(1)), loaded));
    py::object button = global("Button")(
        py::arg("description") = zdo::concat("show ", name_text), py::arg("style") = "secondary",
        py::arg("icon") = "search", py::arg("layout") = widget_class("Layout")(py::arg("width") = "200px"),
        py::arg("on_click") = on_click);
    return py::make_tuple(button, outlet);
}

}  // namespace

py::object toggle_box(py::handle name, py::handle lazy_content) {
    py::tuple pair = toggle_pair(name, lazy_content);
    return vbox(list_of({pair[0], pair[1]}));
}

// ------------------------------------------------------------------ styled tables

namespace {

py::dict bar_keywords(py::handle column, py::handle color) {
    py::dict kwargs;
    kwargs["subset"] = list_of({column});
    kwargs["color"] = color;
    kwargs["align"] = "mid";
    return kwargs;
}

}  // namespace

py::object bar(py::handle styler, py::handle column, py::handle color) {
    return call(styler.attr("bar"), py::tuple(), bar_keywords(column, color));
}

py::object bar(py::handle styler, py::handle column, py::handle color, double width) {
    py::dict kwargs = bar_keywords(column, color);
    double held = std::isnan(width) ? 0.0 : std::min(100.0, std::max(0.0, width));
    kwargs["width"] = py::float_(held);
    return call(styler.attr("bar"), py::tuple(), kwargs);
}

py::object white_background(py::handle styler) {
    py::dict properties;
    properties["background-color"] = "var(--zandoro-table-background, white)";
    return call(styler.attr("set_properties"), py::tuple(), properties);
}

py::str themed_colour(const char* constant) {
    // COLOR_BLUE_LIGHT -> --zandoro-color-blue-light
    std::string variable = "--zandoro-";
    for (const char* c = constant; *c; ++c)
        variable += *c == '_' ? '-' : char(std::tolower(static_cast<unsigned char>(*c)));
    return py::str("var(" + variable + ", " + std::string(py::str(global(constant))) + ")");
}

py::object hide_index(py::handle styler) { return styler.attr("hide")(py::arg("axis") = "index"); }

namespace {

py::object np_errstate() {
    return global("np").attr("errstate")(py::arg("invalid") = "ignore", py::arg("divide") = "ignore");
}

// callable(*args) with numpy's warnings about invalid and divide-by-zero
// floating-point results off (numpy keeps that state per thread and context).
py::object without_runtime_warnings(py::handle callable, py::tuple args) {
    py::object context = np_errstate();
    context.attr("__enter__")();
    py::object result;
    try {
        result = call(callable, args);
    } catch (...) {
        context.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    context.attr("__exit__")(py::none(), py::none(), py::none());
    return result;
}

}  // namespace

py::object styled_widget(py::handle styler) {
    return without_runtime_warnings(global("return_styled_df_as_widget"), py::make_tuple(styler));
}

namespace {

// The display data of a styled table, as the shell's display formatter makes it.
void append_display_data_without_shell(py::handle output, py::handle styler) {
    py::dict data;
    data["text/plain"] = zdo::lookup("IPython.lib.pretty", "pretty")(styler);
    data["text/html"] = styler.attr("_repr_html_")();
    py::dict entry;
    entry["output_type"] = "display_data";
    entry["data"] = data;
    entry["metadata"] = py::dict();
    output.attr("outputs") = zdo::steal(PySequence_Concat(output.attr("outputs").ptr(), py::make_tuple(entry).ptr()));
}

}  // namespace

namespace {

// The output entry of a styled table: its display data as the shell's display
// formatter makes it (outside a kernel, made here without a shell).
py::object styled_entry(py::handle styler) {
    py::object data;
    py::object metadata;
    py::object shell_class = zdo::lookup("IPython.core.interactiveshell", "InteractiveShell");
    if (zdo::truthy(shell_class.attr("initialized")())) {
        py::tuple formatted = shell_class.attr("instance")().attr("display_formatter").attr("format")(styler);
        data = formatted[0];
        metadata = formatted[1];
    } else {
        py::dict made;
        made["text/plain"] = zdo::lookup("IPython.lib.pretty", "pretty")(styler);
        made["text/html"] = styler.attr("_repr_html_")();
        data = std::move(made);
        metadata = py::dict();
    }
    py::dict entry;
    entry["output_type"] = "display_data";
    entry["data"] = data;
    entry["metadata"] = metadata;
    return std::move(entry);
}

}  // namespace

py::object styled_output(py::handle styler, const char* css_class) {
    py::object make = corpus::closure("styled_output.<locals>.entry", {zdo::p("styler")}, zdo::body<styled_entry>,
                                      py::tuple());
    py::object entry = without_runtime_warnings(make, py::make_tuple(styler));
    // Made with its table and class: one message to the browser, not three.
    return widget_class("Output")(py::arg("outputs") = py::make_tuple(entry),
                                  py::arg("_dom_classes") = list_of({py::str(css_class)}));
}

void append_styled(py::handle output, py::handle styler) {
    // Outside a kernel, append_display_data would make an IPython shell, which
    // puts a module of its own in place of __main__; the table's display data
    // is then made here.
    if (zdo::truthy(zdo::lookup("IPython.core.interactiveshell", "InteractiveShell").attr("initialized")())) {
        without_runtime_warnings(output.attr("append_display_data"), py::make_tuple(styler));
        return;
    }
    py::object append = corpus::closure("append_styled.<locals>.append", {zdo::p("output"), zdo::p("styler")},
                                        zdo::body<append_display_data_without_shell>, py::tuple());
    without_runtime_warnings(append, py::make_tuple(output, styler));
}

py::object escape_column(py::handle styler, py::handle column) {
    return styler.attr("format")(py::arg("escape") = "html", py::arg("subset") = list_of({column}));
}

// ------------------------------------------------------------------ value counts

// The hashable forms of the values of an object column that holds values
// without a hash (the lists, dicts and sets of JSON data) or of an Arrow
// column of lists, structs or maps, or a null object for any other column.  Pandas counts such values by comparing each with
// every other, which takes minutes on a long column; their forms are hashed.
py::object unhashable_forms(py::handle series) {
    py::object dtype = series.attr("dtype");
    // Arrow lists, structs and maps are such values too (pyarrow cannot count them).
    const bool containers =
        zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(dtype).equal(py::str("container"));
    if (!containers &&
        (!zdo::is_instance(dtype, global("np").attr("dtype")) || std::string(py::str(dtype.attr("kind"))) != "O"))
        return py::object();
    py::object forms;
    try {
        forms = zdo::lookup("zandoro.lumaro.tally", "hashable_form")(series);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_TypeError)) throw;
        return py::object();  // a value without any form: pandas compares
    }
    if (forms.is(series)) return py::object();
    return forms;
}

// series.value_counts(dropna=True): the counts, largest first, indexed by the
// values.  Values without a hash are counted on their forms, each labelled
// with its first value in the column.
namespace {

// How often each code in [0, ncat) occurs in `n` codes at `data` (added to `counts`),
// and how many codes are below zero (missing values).  Four tables, summed at the end,
// keep runs of one category from waiting on the same counter.
template <class T>
int64_t count_codes(const char* data, int64_t n, std::ptrdiff_t stride, int64_t ncat, int64_t* counts) {
    std::vector<int64_t> tables(static_cast<size_t>(4 * (ncat + 1)), 0);
    int64_t* table[4];
    for (int k = 0; k < 4; ++k) table[k] = tables.data() + k * (ncat + 1);
    // A code outside [-1, ncat) does not occur in a valid categorical; it is counted
    // in the last slot and left out.
    auto slot = [ncat](T code) -> int64_t {
        const int64_t c = static_cast<int64_t>(code);
        return c >= 0 && c < ncat ? c : (c < 0 ? -1 : ncat);
    };
    int64_t missing = 0;
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 4; ++k) {
            const int64_t c = slot(*reinterpret_cast<const T*>(data + (i + k) * stride));
            if (c < 0) ++missing;
            else ++table[k][c];
        }
    }
    for (; i < n; ++i) {
        const int64_t c = slot(*reinterpret_cast<const T*>(data + i * stride));
        if (c < 0) ++missing;
        else ++table[0][c];
    }
    for (int64_t c = 0; c < ncat; ++c) counts[c] += table[0][c] + table[1][c] + table[2][c] + table[3][c];
    return missing;
}

// Counts the codes of the categorical column `series` into `counts` (ncat of them;
// null: none) and returns how many are missing; -1 when its codes are not a buffer of
// signed integers.
int64_t read_codes(py::handle series, int64_t ncat, int64_t* counts) {
    py::object codes = series.attr("array").attr("codes");
    py::object code_dtype = codes.attr("dtype");
    if (std::string(py::str(code_dtype.attr("kind"))) != "i") return -1;
    const int64_t width = code_dtype.attr("itemsize").cast<int64_t>();
    if (width != 1 && width != 2 && width != 4 && width != 8) return -1;
    std::vector<int64_t> ignored;
    if (counts == nullptr) {
        ncat = 0;
        ignored.resize(1);
        counts = ignored.data();
    }
    zdo::Buffer in(codes, false);
    zdo::Unlocked unlocked;
    switch (width) {
        case 1: return count_codes<int8_t>(in.data(), in.size(), in.stride(), ncat, counts);
        case 2: return count_codes<int16_t>(in.data(), in.size(), in.stride(), ncat, counts);
        case 4: return count_codes<int32_t>(in.data(), in.size(), in.stride(), ncat, counts);
        default: return count_codes<int64_t>(in.data(), in.size(), in.stride(), ncat, counts);
    }
}

bool is_categorical(py::handle series) {
    return zdo::is_instance(series.attr("dtype"), global("pd").attr("CategoricalDtype"));
}

// The value counts of a categorical column, as pandas' value_counts(dropna=True)
// gives them (every category, the largest count first, ties in category order),
// read from the codes in one pass instead of pandas' mask, copy and widening.
// Null when the codes are not a buffer of signed integers.
py::object categorical_value_counts(py::handle series) {
    py::object dtype = series.attr("dtype");
    const int64_t ncat = static_cast<int64_t>(py::len(dtype.attr("categories")));
    py::object np = global("np");
    py::object counts = np.attr("zeros")(ncat, py::arg("dtype") = "int64");
    int64_t missing = -1;
    {
        zdo::Buffer out(counts, true);
        missing = read_codes(series, ncat, reinterpret_cast<int64_t*>(out.mutable_data()));
    }
    if (missing < 0) return py::object();
    order::remember_missing(series, missing);
    py::object pd = global("pd");
    py::object categories = pd.attr("Categorical").attr("from_codes")(np.attr("arange")(ncat),
                                                                      py::arg("dtype") = dtype);
    py::object index = pd.attr("CategoricalIndex")(categories, py::arg("name") = series.attr("name"));
    py::object table = pd.attr("Series")(counts, py::arg("index") = index, py::arg("name") = "count");
    return table.attr("sort_values")(py::arg("ascending") = false, py::arg("kind") = "stable");
}

// How often a boolean column holds True and False, and where each first
// occurs (-1: nowhere); false for a column that holds no booleans.
struct BooleanCounts {
    int64_t trues = 0, falses = 0, first_true = -1, first_false = -1;
};

int64_t first_nonzero(py::handle flags) {
    if (!zdo::truthy(flags.attr("any")())) return -1;
    return flags.attr("argmax")().cast<int64_t>();
}

bool boolean_counts(py::handle series, BooleanCounts& out) {
    py::object dtype = series.attr("dtype");
    py::object np = global("np");
    py::object is_true, is_false;  // numpy flags of the present True and False values
    if (zdo::is_instance(dtype, np.attr("dtype"))) {
        if (std::string(py::str(dtype.attr("kind"))) != "b") return false;
        is_true = series.attr("to_numpy")();
        is_false = np.attr("logical_not")(is_true);
    } else if (zdo::is_instance(dtype, global("pd").attr("BooleanDtype"))) {
        py::object array = series.attr("array");
        py::object data = array.attr("_data"), mask = array.attr("_mask");
        is_true = np.attr("greater")(data, mask);
        is_false = np.attr("logical_not")(np.attr("logical_or")(data, mask));
    } else if (zdo::is_instance(dtype, global("pd").attr("ArrowDtype")) &&
               zdo::truthy(zdo::import("pyarrow.types").attr("is_boolean")(dtype.attr("pyarrow_dtype")))) {
        // Counted by Arrow on its bits, in every chunk, without a copy: the
        // sum of the present values and the first row of each value.
        py::handle compute = zdo::import("pyarrow.compute");
        py::object chunked = series.attr("array").attr("__arrow_array__")();
        py::object trues = compute.attr("sum")(chunked).attr("as_py")();  // None: no present value
        out.trues = trues.is_none() ? 0 : trues.cast<int64_t>();
        out.falses = static_cast<int64_t>(py::len(chunked)) - chunked.attr("null_count").cast<int64_t>() - out.trues;
        out.first_true = compute.attr("index")(chunked, py::bool_(true)).attr("as_py")().cast<int64_t>();
        out.first_false = compute.attr("index")(chunked, py::bool_(false)).attr("as_py")().cast<int64_t>();
        return true;
    } else {
        return false;
    }
    out.trues = np.attr("count_nonzero")(is_true).cast<int64_t>();
    out.falses = np.attr("count_nonzero")(is_false).cast<int64_t>();
    out.first_true = out.trues > 0 ? first_nonzero(is_true) : -1;
    out.first_false = out.falses > 0 ? first_nonzero(is_false) : -1;
    return true;
}

// The value counts of `series` as pandas' value_counts(dropna=True) gives
// them, from its distinct values and their counts in the order the values
// first occur (the order pandas counts them in): sorted by count as pandas
// sorts them (stable), of the dtypes of pandas' own result.
py::object value_counts_of(py::handle series, py::handle values, py::handle counts) {
    // pandas' own result on no rows gives the dtypes of its counts and values.
    py::object none = zdo::get_item(series.attr("iloc"), zdo::steal(PySlice_New(nullptr, py::int_(0).ptr(), nullptr)));
    py::object template_counts = none.attr("value_counts")(py::arg("dropna") = true);
    py::object pd = global("pd");
    py::object index = pd.attr("Index")(values, py::arg("dtype") = template_counts.attr("index").attr("dtype"),
                                        py::arg("name") = series.attr("name"));
    py::object table = pd.attr("Series")(counts, py::arg("index") = index, py::arg("name") = "count",
                                         py::arg("dtype") = template_counts.attr("dtype"));
    return table.attr("sort_values")(py::arg("ascending") = false, py::arg("kind") = "stable");
}

// The value counts of a boolean column (numpy, nullable or Arrow), counted in
// two vectorised passes instead of hashing every value; null for any other
// column.
py::object boolean_value_counts(py::handle series) {
    BooleanCounts counts;
    if (!boolean_counts(series, counts)) return py::object();
    std::vector<std::pair<int64_t, int64_t>> found;  // (first position, count)
    if (counts.trues > 0) found.emplace_back(counts.first_true, counts.trues);
    if (counts.falses > 0) found.emplace_back(counts.first_false, counts.falses);
    std::sort(found.begin(), found.end());
    py::list positions, numbers;
    for (const auto& [first, count] : found) {
        positions.append(py::int_(first));
        numbers.append(py::int_(count));
    }
    py::object values = series.attr("array").attr("take")(
        global("np").attr("asarray")(positions, py::arg("dtype") = global("np").attr("intp")));
    return value_counts_of(series, values, numbers);
}

// The value counts of a text column, counted natively where it holds few
// distinct texts (zandoro.lumaro.tally.value_tallies); null otherwise.
py::object text_value_counts(py::handle series) {
    py::object tallies = zdo::lookup("zandoro.lumaro.tally", "value_tallies")(series);
    if (tallies.is_none()) return py::object();
    return value_counts_of(series, zdo::get_item(tallies, py::int_(0)), zdo::get_item(tallies, py::int_(1)));
}

}  // namespace

py::object counted_values(py::handle series) {
    if (py::object remembered = order::remembered_value_counts(series)) return remembered;
    if (is_categorical(series)) {
        py::object counts = categorical_value_counts(series);
        if (counts) return counts;
    }
    if (py::object counts = boolean_value_counts(series)) return counts;
    if (py::object counts = text_value_counts(series)) return counts;
    py::object forms = unhashable_forms(series);
    if (!forms) return series.attr("value_counts")(py::arg("dropna") = true);
    py::object np = global("np");
    py::tuple factorized = global("pd").attr("factorize")(forms);
    py::object codes = factorized[0];
    py::object present = zdo::steal(PyObject_RichCompare(codes.ptr(), py::int_(0).ptr(), Py_GE));
    py::tuple firsts = np.attr("unique")(zdo::get_item(codes, present), py::arg("return_index") = true);
    py::object positions = zdo::get_item(np.attr("flatnonzero")(present), firsts[1]);
    py::object labels = zdo::get_item(series.attr("to_numpy")(py::arg("dtype") = "object"), positions);
    py::object counts = np.attr("bincount")(zdo::get_item(codes, present), py::arg("minlength") = py::len(labels));
    py::object order = np.attr("argsort")(zdo::steal(PyNumber_Negative(counts.ptr())), py::arg("kind") = "stable");
    py::object index = global("pd").attr("Index")(zdo::get_item(labels, order), py::arg("dtype") = "object",
                                                  py::arg("name") = series.attr("name"));
    return global("pd").attr("Series")(zdo::get_item(counts, order), py::arg("index") = index,
                                       py::arg("name") = "count");
}

py::object value_count_table(py::handle series, py::handle value_label, bool cumulative, bool by_value,
                             bool ascending) {
    py::object counts = counted_values(series);
    // The non-missing values: the sum of their counts.
    py::object valid = counts.attr("sum")();
    py::dict columns;
    columns[py::int_(0)] = counts.attr("index");
    columns[py::int_(1)] = counts.attr("to_numpy")();
    py::object table = global("pd").attr("DataFrame")(columns);
    py::object count_column = zdo::get_item(table, py::int_(1));
    py::object percent = zdo::steal(PyNumber_TrueDivide(
        zdo::steal(PyNumber_Multiply(count_column.ptr(), py::float_(100.0).ptr())).ptr(), valid.ptr()));
    zdo::set_item(table, py::int_(2), percent);
    if (by_value) {
        table = table.attr("sort_values")(py::arg("by") = 0, py::arg("ascending") = ascending)
                    .attr("reset_index")(py::arg("drop") = true);
    }
    py::list labels = list_of({value_label, py::str("Count"), py::str("%")});
    if (cumulative) {
        zdo::set_item(table, py::int_(3), zdo::get_item(table, py::int_(1)).attr("cumsum")());
        zdo::set_item(table, py::int_(4), zdo::get_item(table, py::int_(2)).attr("cumsum")());
        labels.append("Cum. count");
        labels.append("Cum. %");
    }
    return table.attr("set_axis")(labels, py::arg("axis") = 1);
}

py::str header_text(const std::string& text) { return py::str(zdo::html_text(text)); }

}  // namespace summary

namespace {

namespace py = pybind11;
using corpus::global;
using corpus::np;
using corpus::p;
using namespace summary;

// The maker's address in the unsupported-type message.
constexpr const char* kSupportAddress = "support@zandoro.dev";

// The dtype's kind as numpy writes it; Arrow's texts (kind "U") are texts as
// pandas' own string dtypes are (kind "O").
std::string kind_of(py::handle series) {
    std::string kind = py::str(series.attr("dtype").attr("kind"));
    return kind == "U" ? "O" : kind;
}

py::object slice(py::handle sequence, py::handle start, py::handle stop) {
    py::object range = zdo::steal(PySlice_New(start.ptr(), stop.ptr(), nullptr));
    return zdo::get_item(sequence, range);
}

// ------------------------------------------------------------------ distinct counts

// The number of entries of series.value_counts() (missing values dropped).
Py_ssize_t counted_distinct(py::handle series);

// Within one column summary the count of its column is made once (order::SharedSorted).
Py_ssize_t distinct_count(py::handle series) {
    const int64_t remembered = order::remembered_distinct(series);
    if (remembered >= 0) return static_cast<Py_ssize_t>(remembered);
    const Py_ssize_t distinct = counted_distinct(series);
    order::remember_distinct(series, distinct);
    return distinct;
}

Py_ssize_t counted_distinct(py::handle series) {
    py::object dtype = series.attr("dtype");
    // The value counts of a categorical column list every declared category.
    if (zdo::is_instance(dtype, global("pd").attr("CategoricalDtype"))) return py::len(dtype.attr("categories"));
    // Integers and float64, also nullable and Arrow integers: one sorted copy
    // (integers of a small range counted in a table of their range).
    const int64_t distinct = order::distinct_present(series);
    if (distinct >= 0) return distinct;
    // Booleans and texts of few distinct values: their value counts, counted
    // natively, which the summary shows too.
    py::object counts = boolean_value_counts(series);
    if (!counts) counts = text_value_counts(series);
    if (counts) {
        order::remember_value_counts(series, counts);
        const int64_t present = counts.attr("sum")().cast<int64_t>();
        order::remember_missing(series, static_cast<int64_t>(py::len(series)) - present);
        return py::len(counts);
    }
    // Datetimes, timedeltas, the other floats, many texts and the rest: the
    // glimpse's native count (pandas' nunique where it cannot read the column,
    // on hashable forms of values without a hash), the number of entries of
    // the value counts.
    py::object counted = zdo::get_item(zdo::lookup("zandoro.lumaro.tally", "counts")(series.attr("to_frame")()),
                                       py::int_(0));
    py::object counted_distinct = zdo::get_item(counted, py::int_(0));
    // A value without even a hashable form: pandas' own count, which raises as it does.
    if (counted_distinct.is_none()) return series.attr("value_counts")().attr("count")().cast<Py_ssize_t>();
    order::remember_missing(series, zdo::get_item(counted, py::int_(1)).cast<int64_t>());
    return counted_distinct.cast<Py_ssize_t>();
}

// Whether the series has exactly two distinct non-missing values.  A prefix
// with three distinct values settles it; the whole column is counted only when
// every prefix looked at has at most two.
bool has_two_distinct_values(py::handle series) {
    // A count made already settles it, and booleans hold two values at most:
    // no prefix would tell sooner.
    const bool settled = order::remembered_distinct(series) >= 0 ||
                         zdo::is_instance(series.attr("dtype"), global("pd").attr("CategoricalDtype")) ||
                         zdo::truthy(global("is_bool_dtype")(series));
    if (!settled) {
        const Py_ssize_t rows = py::len(series);
        for (Py_ssize_t prefix = 4096; prefix < rows; prefix *= 32) {
            py::object head = slice(series.attr("iloc"), py::none(), py::int_(prefix));
            if (distinct_count(head) > 2) return false;
        }
    }
    return distinct_count(series) == 2;
}

// ------------------------------------------------------------------ predicates

py::object category_count(py::handle series, py::dict) { return py::int_(distinct_count(series)); }

py::object is_binary(py::handle series, py::dict) { return py::bool_(has_two_distinct_values(series)); }

// Numbers to bin, draw and summarise: signed and unsigned integers and floats
// (not booleans, not complex numbers).  The semantic column classes use the
// same rule, so that a column the summary treats as numbers is "numeric" in
// the relation views too.
py::object is_numeric(py::handle series, py::dict) {
    const std::string kind = kind_of(series);
    return py::bool_(kind == "i" || kind == "u" || kind == "f");
}

py::object is_dtype_object(py::handle series, py::dict) { return py::bool_(kind_of(series) == "O"); }

py::object is_dtype_integer(py::handle series, py::dict) { return py::bool_(kind_of(series) == "i"); }

py::object is_dtype_float(py::handle series, py::dict) { return py::bool_(kind_of(series) == "f"); }

py::object is_dtype_timedelta(py::handle series, py::dict) { return py::bool_(kind_of(series) == "m"); }

py::object is_dtype_datetime(py::handle series, py::dict) {
    return py::bool_(zdo::truthy(global("is_datetime64_any_dtype")(series)));
}

bool holds(const char* predicate, py::handle series) { return zdo::truthy(global(predicate)(series)); }

// ------------------------------------------------------------------ entry points

py::object column_summary(py::tuple args, py::dict kwargs) { return call(global("_column_summary"), args, kwargs); }

py::object route_column_summary(py::tuple args, py::dict kwargs) {
    if (py::len(args) == 0) zdo::raise(PyExc_IndexError, "tuple index out of range");
    py::handle first = args[0];
    if (zdo::is_instance(first, global("pd").attr("DataFrame"))) return call(global("df_column_summary"), args, kwargs);
    if (zdo::is_instance(first, global("pd").attr("Series")))
        return call(global("series_column_summary"), args, kwargs);
    return py::none();
}

py::object df_column_summary(py::tuple args, py::dict kwargs) {
    return call(global("column_summary_with_tabs"), args, kwargs);
}

py::object series_column_summary(py::handle series, py::dict kwargs) {
    py::object frame = series.attr("to_frame")();
    py::object column = zdo::get_item(frame.attr("columns"), py::int_(0));
    return call(global("df_column_summary"), py::make_tuple(frame, column), kwargs);
}

py::object columns_do_not_exist(py::handle df, py::handle columns_list) {
    try {
        zdo::get_item(df, columns_list);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_KeyError)) throw;
        return py::bool_(true);
    }
    return py::bool_(false);
}

py::object columns_missing_error(py::handle df, py::handle columns_list, py::handle context) {
    for (py::handle column : py::iter(columns_list)) {
        try {
            zdo::get_item(df, list_of({column}));
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_KeyError)) throw;
            std::string text = "<b>" + text_of(context) + "</b><br>The column '" + escaped(column) +
                               "' does not exist in the dataframe (anymore).";
            return global("notification")(py::str(text), py::arg("type") = "error");
        }
    }
    zdo::raise(PyExc_Exception, "Could not create the columns_missing_error");
}

// ------------------------------------------------------------------ the column summary view

zdo::ClassRef column_summary_with_tabs_cls;

const char* distribution_view_for(py::handle series) {
    if (holds("is_binary", series) || zdo::truthy(global("is_bool_dtype")(series)))
        return "column_boolean_distribution";
    if (holds("is_dtype_datetime", series)) return "datetime_column_distribution";
    if (holds("is_numeric", series)) return "column_numeric_distribution";
    if (holds("is_object", series) || holds("is_dtype_timedelta", series)) return "column_object_distribution";
    return "unsupported_dtype_distribution";
}

void column_summary_init_embeddable(py::handle self, py::handle df, py::handle column, py::handle target,
                                    py::dict kwargs) {
    // The labels are written as Python literals, so the copied call runs as it reads.
    std::string hint = "zdo.plot(" + std::string(py::str(global("DF_OLD"))) + ", " + zdo::code_literal(column);
    if (zdo::truthy(target)) hint += ", target=" + zdo::code_literal(target);
    hint += ")";
    py::object function_hint = corpus::function_hint(hint, kwargs);

    py::list columns = list_of({column});
    if (zdo::truthy(global("columns_do_not_exist")(df, columns))) {
        self.attr("set_content")(
            global("columns_missing_error")(df, columns, "Error when trying to show the Column Summary:"));
        return;
    }
    py::object repeated = corpus::repeated_columns_error(df, columns, "Error when trying to show the Column Summary:");
    if (repeated) {
        self.attr("set_content")(repeated);
        return;
    }
    py::object series = column_of(df, column);
    // The distribution view's choice, the tabs and the first tab count the column once.
    order::SharedSorted shared(series);
    py::object view = global(distribution_view_for(series));
    py::object summary_function = call(global("generic_summary"), py::make_tuple(view), kwargs);
    py::object tabs = call(global("generic_column_summary_tabbed"),
                           py::make_tuple(df, column, summary_function, target), kwargs);
    self.attr("set_content")(function_hint, tabs);
}

// ------------------------------------------------------------------ the summary frame

// The semantic class of a column as far as the frame needs it.  The relation
// dispatch binds semantic_column_class; without it the three classes the
// frame asks for follow from the distinct count alone.
std::string semantic_class_of(py::handle series) {
    py::object classify = bound_or_null("semantic_column_class");
    if (classify) return py::str(classify(series));
    const Py_ssize_t count = global("category_count")(series).cast<Py_ssize_t>();
    if (count == 0) return py::len(series) == 0 ? "empty" : "only_nans";
    if (count == 1) return "constant";
    return "other";
}

// `df` with the column `label` replaced by `values` (the other columns shared).
py::object with_column(py::handle df, py::handle label, py::handle values) {
    py::object copy = df.attr("copy")(py::arg("deep") = false);
    zdo::set_item(copy, label, values);
    return copy;
}

py::object generic_summary_frame(py::handle distribution, py::handle given_df, py::handle series_name,
                                 py::handle target, py::handle outlet, py::handle /*loading*/, py::dict kwargs) {
    // The distinct counts, statistics, sign counts and histogram of a numeric
    // column read one sorted copy of it.
    order::SharedSorted shared(column_of(given_df, series_name));
    // The small summary shows the column's own dtype; an Arrow column of
    // floats is counted and drawn as its numpy counterpart.
    py::object small_summary = call(global("column_small_summary"), py::make_tuple(given_df, series_name), kwargs);
    py::object shown = column_of(given_df, series_name);
    py::object series = order::summarised(shown);
    py::object df = series.is(shown) ? zdo::borrow(given_df) : with_column(given_df, series_name, series);
    py::object spacer = global("VSpace")("xxxl");
    const std::string semantic_class = semantic_class_of(series);
    py::object third;
    if (semantic_class == "empty") {
        third = html("The column is empty - there are no values<br><br>");
    } else if (semantic_class == "only_nans") {
        third = html("There are only missing values<br><br>");
    } else if (semantic_class == "constant") {
        py::object present = series.attr("dropna")();
        // A categorical column may declare one category and hold none of it.
        if (py::len(present) == 0) {
            third = html("There are only missing values<br><br>");
        } else {
            py::object value = zdo::get_item(present.attr("iloc"), py::int_(0));
            third = html("The column only contains a single, constant value:<br><code>" + escaped(value) +
                         "</code><br><br>");
        }
    } else {
        third = call(distribution, py::make_tuple(df, series_name), with_keyword(kwargs, "target", target));
    }
    outlet.attr("children") = list_of({small_summary, spacer, third});
    return zdo::borrow(outlet);
}

py::object generic_summary(py::handle column_distribution_function, py::dict /*kwargs*/) {
    py::object frame = corpus::closure(
        "generic_summary.<locals>.generic_summary",
        {p("df"), p("series_name"), p("target", py::none()), p("outlet", py::none()), p("loading", py::none()),
         zdo::varkw()},
        zdo::body<generic_summary_frame>, py::make_tuple(column_distribution_function));
    return global("embeddable_with_outlet_blocking")(frame);
}

// ------------------------------------------------------------------ small summary table

// The missing values of an Arrow column: its nulls, and the NaN values of a
// float column, missing as in its numpy counterpart (pandas on the Arrow
// column takes them for values); -1 for any other column.
int64_t arrow_missing(py::handle series) {
    py::object dtype = series.attr("dtype");
    if (!zdo::is_instance(dtype, global("pd").attr("ArrowDtype"))) return -1;
    py::object chunked = series.attr("array").attr("__arrow_array__")();
    int64_t missing = chunked.attr("null_count").cast<int64_t>();
    if (zdo::truthy(zdo::import("pyarrow.types").attr("is_floating")(dtype.attr("pyarrow_dtype")))) {
        py::handle compute = zdo::import("pyarrow.compute");
        py::object nan = compute.attr("sum")(compute.attr("is_nan")(chunked)).attr("as_py")();
        if (!nan.is_none()) missing += nan.cast<int64_t>();
    }
    return missing;
}

py::object missing_values_count(py::handle df, py::handle series_name, py::dict) {
    py::object rows = zdo::get_item(df.attr("shape"), py::int_(0));
    py::object series = order::summarised(column_of(df, series_name));
    // A numpy array of booleans or integers holds no missing value: nothing to count.
    py::object dtype = series.attr("dtype");
    if (zdo::is_instance(dtype, np("dtype"))) {
        const std::string kind = py::str(dtype.attr("kind"));
        if (kind == "b" || kind == "i" || kind == "u") return py::int_(0);
    }
    const int64_t remembered = order::remembered_missing(series);
    if (remembered >= 0) return py::int_(remembered);
    int64_t missing = is_categorical(series) ? read_codes(series, 0, nullptr) : arrow_missing(series);
    if (missing >= 0) {
        order::remember_missing(series, missing);
        return py::int_(missing);
    }
    py::object present = series.attr("count")();
    return zdo::steal(PyNumber_Subtract(rows.ptr(), present.ptr()));
}

py::object percent_of_max(py::handle value_list, py::handle max_value, py::dict) {
    py::object largest = zdo::lookup("builtins", "max")(value_list);
    py::object share = zdo::steal(PyNumber_TrueDivide(largest.ptr(), max_value.ptr()));
    py::object percent = zdo::steal(PyNumber_Multiply(share.ptr(), py::int_(100).ptr()));
    return zdo::steal(PyNumber_Long(percent.ptr()));
}

py::object fill_background(py::handle data, py::handle color, py::dict) {
    py::str style = zdo::concat("background-color: ", py::str(color));
    const Py_ssize_t n = zdo::get_item(data.attr("shape"), py::int_(0)).cast<Py_ssize_t>();
    py::list styles;
    for (Py_ssize_t i = 0; i < n; ++i) styles.append(style);
    return std::move(styles);
}

py::object column_small_summary(py::handle df, py::handle series_name, py::handle outlet, py::handle /*loading*/,
                                py::dict kwargs) {
    py::object header = html("<h4>\"" + escaped(series_name) + "\"</h4>");
    py::object series = column_of(df, series_name);
    py::object dtype = series.attr("dtype");
    const long long unique_n = global("category_count")(order::summarised(series)).cast<long long>();
    py::object missing = global("missing_values_count")(df, series_name);
    const long long missing_count = missing.cast<long long>();
    const long long rows = zdo::get_item(df.attr("shape"), py::int_(0)).cast<long long>();
    const long long valid_count = rows - missing_count;

    py::dict cells;
    cells["Pandas dtype"] = list_of({dtype});
    cells["Valid"] = list_of({py::int_(valid_count)});
    cells["Uniques"] = list_of({py::int_(unique_n)});
    cells["Missing values"] = list_of({py::int_(missing_count)});
    py::object summary = global("pd").attr("DataFrame")(cells, py::arg("index") = list_of({py::str(text_of(series_name))}));

    // A frame without rows has nothing missing (and no share to divide out).
    const long long missing_share =
        rows > 0 ? global("percent_of_max")(list_of({missing}), py::int_(rows)).cast<long long>() : 0;
    // The green bar is the share of valid values over the red of the missing
    // ones; a missing share below one percent still shows a sliver of red.
    constexpr double kLeastMissingWidth = 2.0;
    double valid_width = 100.0 - double(missing_share);
    if (missing_count > 0) valid_width = std::min(valid_width, 100.0 - kLeastMissingWidth);
    py::str missing_column("Missing values");
    py::str uniques_column("Uniques");
    py::object styled = hide_index(summary.attr("style"));
    // The headings of the two columns with bars stand over their values, at the
    // right; a rule in the colour of the bar under the whole heading cell tells
    // that the bar, which starts at the left of the cell, is the heading's too.
    py::dict heading_styles;
    auto ruled = [](py::str colour) {
        py::dict rule;
        rule["selector"] = "th";
        rule["props"] = zdo::concat(py::str("border-bottom: 3px solid "), colour);
        return list_of({rule});
    };
    heading_styles[uniques_column] = ruled(themed_colour("COLOR_BLUE_LIGHT"));
    heading_styles[missing_column] = ruled(themed_colour("COLOR_GREEN"));
    styled = styled.attr("set_table_styles")(heading_styles, py::arg("overwrite") = false);
    styled = bar(styled, missing_column, themed_colour("COLOR_GREEN"), valid_width);
    styled = white_background(styled);
    py::dict fill;
    fill["color"] = themed_colour(missing_count == 0 ? "COLOR_GREEN" : "COLOR_RED");
    fill["axis"] = 1;
    fill["subset"] = list_of({missing_column});
    styled = call(styled.attr("apply"), py::make_tuple(global("fill_background")), fill);
    const double uniques_width = valid_count > 0 ? double(unique_n) / double(valid_count) * 100.0 : std::nan("");
    styled = bar(styled, uniques_column, themed_colour("COLOR_BLUE_LIGHT"), uniques_width);

    py::list final_output = list_of({header, global("VSpace")("sm"), styled_widget(styled)});
    if (missing_count > 0) {
        py::object content = lazy(global("missing_values"), py::make_tuple(df, series_name), kwargs);
        final_output.append(toggle_box(py::str("missing values"), content));
    }
    outlet.attr("children") = final_output;
    return zdo::borrow(outlet);
}

// ------------------------------------------------------------------ tab set

py::object generic_column_summary_tabbed(py::handle df, py::handle series_name, py::handle summary_function,
                                         py::handle target, py::handle outlet, py::handle /*loading*/,
                                         py::dict kwargs) {
    py::object series = column_of(df, series_name);
    const bool numeric = holds("is_numeric", series) && !holds("is_binary", series);
    const bool datetime = zdo::truthy(global("is_datetime64_any_dtype")(series));
    const bool categoric_overview = numeric || datetime;
    py::tuple column_args = py::make_tuple(df, series_name);
    py::dict with_target = with_keyword(kwargs, "target", target);

    py::list entries;
    entries.append(tab_entry("Overview", lazy(summary_function, column_args, with_target)));
    if (categoric_overview) {
        py::object categoric =
            call(global("generic_summary"), py::make_tuple(global("column_object_distribution")), kwargs);
        entries.append(tab_entry("Categoric overview", lazy(categoric, column_args, with_target)));
    }
    py::object missing = global("missing_values_count")(df, series_name);
    if (compare(missing, py::int_(0), Py_GT))
        entries.append(tab_entry("Missing values", lazy(global("missing_values"), column_args, kwargs)));
    if (zdo::truthy(target) && compare(target, series_name, Py_NE))
        entries.append(
            tab_entry("vs Target", lazy(view_or_notice("compare"), py::make_tuple(df, series_name, target), kwargs)));
    if (zdo::truthy(global("has_any_datetime_columns")(df)) && !datetime)
        entries.append(tab_entry("Over time", lazy(global("over_time"), column_args, kwargs)));
    entries.append(tab_entry("Bivariate plots", lazy(view_or_notice("bivariate_plot"), column_args, kwargs)));
    if (!datetime) entries.append(tab_entry("Predictors", lazy(view_or_notice("predictors"), column_args, kwargs)));

    py::object tabs = global("lazy_tabs")(entries);
    outlet.attr("children") = list_of({tabs});
    return zdo::borrow(outlet);
}

// ------------------------------------------------------------------ missing values

py::object percent_string(py::handle ratio, py::dict) {
    py::object percent = zdo::steal(PyNumber_Multiply(ratio.ptr(), py::float_(100.0).ptr()));
    return py::str("{:2.2f}%").attr("format")(percent);
}

py::object decimals(py::handle ratio, py::handle /*digits*/, py::dict) {
    return py::str("{:.3f}%").attr("format")(ratio);
}

// The rows of `df` whose column is missing, with that column first.  The
// reordering is the drill-down tables' change_df_column_order where it is
// bound, else the same selection.
py::object missing_rows_column_first(py::handle df, py::handle series_name) {
    py::object series = column_of(df, series_name);
    py::object rows = zdo::get_item(df, series.attr("isnull")());
    py::object reorder = bound_or_null("change_df_column_order");
    if (reorder) return reorder(rows, list_of({series_name}));
    py::list order = list_of({series_name});
    for (py::handle label : py::iter(rows.attr("columns"))) {
        if (!compare(label, series_name, Py_EQ)) order.append(label);
    }
    return zdo::get_item(rows, order);
}

py::object missing_values_rows(py::handle df, py::handle series_name, py::dict) {
    py::object series = column_of(df, series_name);
    const long long valid_values_count = series.attr("count")().cast<long long>();
    const long long total_length = py::len(series);
    const long long n_missing = total_length - valid_values_count;
    py::object details;
    if (zdo::truthy(global("has_no_missing_values")(series))) {
        details = html(escaped(series_name) + " has no missing values!");
    } else {
        // There is a missing value, so there is at least one row.
        py::object p_missing = py::float_(double(n_missing) * 1.0 / double(total_length));
        details = html("<b>" + std::to_string(n_missing) + "</b> missing values - " +
                       std::string(py::str(global("percent_string")(p_missing))) + " of all rows are missing");
        py::object preview_widget = view_or_notice("preview")(missing_rows_column_first(df, series_name));
        details = vbox(list_of({details, preview_widget}));
    }
    return vbox(list_of({details}));
}

py::object missing_values(py::handle df, py::handle series_name, py::handle outlet, py::handle loading,
                          py::dict kwargs) {
    py::object progress = widget_class("FloatProgress")(py::arg("value") = 0.0, py::arg("min") = 0.0,
                                                        py::arg("max") = 1.0);
    outlet.attr("children") = list_of({progress, loading});
    py::object rows = call(global("missing_values_rows"), py::make_tuple(df, series_name), kwargs);
    outlet.attr("children") = list_of({rows});
    return zdo::borrow(outlet);
}

// ------------------------------------------------------------------ over time

py::object over_time(py::handle df, py::handle x, py::dict kwargs) {
    py::object columns = df.attr("columns");
    // Called without its column (zdo.over_time(df)): the view says what to give it.
    if (x.is_none())
        zdo::raise_zandoro_error("zdo.over_time shows one column over time and needs that column: please give its "
                                 "name, such as <code>zdo.over_time(df, " +
                                 zdo::html_text(py::len(columns) ? zdo::code_literal(columns[py::int_(0)])
                                                                 : std::string("'price'")) +
                                 ")</code>.");
    if (!zdo::contains(columns, x)) {
        zdo::raise(PyExc_Exception, "Column " + std::string(py::str(x)) +
                                        " is not included in the dataframe columns " + std::string(py::str(columns)));
    }
    py::list datetime_columns;
    for (py::handle label : py::iter(columns)) {
        if (holds("is_dtype_datetime", column_of(df, label))) datetime_columns.append(label);
    }
    // The plots get border=False next to the caller's options.  The options
    // may hold it already: a column summary opened from a plot of this view
    // passes them on to its own "Over time" tab.
    py::dict plot_kwargs = with_keyword(kwargs, "border", py::bool_(false));
    py::object plot = view_or_notice("plot");
    if (py::len(datetime_columns) == 1) return call(plot, py::make_tuple(df, datetime_columns[0], x), plot_kwargs);

    py::list column_buttons;
    for (py::handle label : datetime_columns) {
        py::object content = lazy(plot, py::make_tuple(df, label, x), plot_kwargs);
        column_buttons.append(toggle_box(py::str(label), content));
    }
    // Notebook code may call without a data-frame manager; the hint then has
    // no frame name to show and is left out.
    std::string hint = "zdo.over_time(" + std::string(py::str(global("DF_OLD"))) + ", " + zdo::code_literal(x) + ")";
    py::object function_hint = corpus::function_hint(hint, kwargs);
    return py::make_tuple(function_hint, vbox(column_buttons));
}

// ------------------------------------------------------------------ boolean, datetime, unsupported

py::object column_boolean_distribution(py::handle df, py::handle series_name, py::handle /*target*/,
                                       py::handle outlet, py::handle /*loading*/, py::dict) {
    py::object series = column_of(df, series_name);
    py::str header = header_text("'" + text_of(series_name) + "' value");
    py::object values_df = value_count_table(series, header, false);
    py::object styled = bar(values_df.attr("style"), py::str("Count"), themed_colour("COLOR_BLUE_LIGHT"));
    styled = hide_index(white_background(styled));
    styled = escape_column(styled, header);
    outlet.attr("children") = list_of({styled_widget(styled)});
    return zdo::borrow(outlet);
}

// The on_render of the datetime view's row sampler.  bound: (series_name, kwargs)
py::object render_timeseries(py::handle series_name, py::handle kwargs, py::handle df) {
    try {
        return call(global("UnivariateTimeseriesPlot"), py::make_tuple(df, series_name),
                    py::reinterpret_borrow<py::dict>(kwargs));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ModuleNotFoundError)) throw;
        py::object missing = py::getattr(error.value(), "name", py::none());
        if (missing.is_none() || std::string(py::str(missing)) != "zandoro.lumaro.chronograph") throw;
        return not_available_notice("UnivariateTimeseriesPlot");
    }
}

py::object datetime_column_distribution(py::handle df, py::handle series_name, py::dict kwargs) {
    py::object on_render = corpus::closure("datetime_column_distribution.<locals>.<lambda>", {p("df")},
                                           zdo::body<render_timeseries>, py::make_tuple(series_name, kwargs));
    py::dict sampler_kwargs;
    sampler_kwargs["df"] = df;
    sampler_kwargs["max_rows"] = global("get_option")("plotly.row_limit");
    sampler_kwargs["on_render"] = on_render;
    return call(view_or_notice("RowsSampler"), py::tuple(), sampler_kwargs);
}

py::object unsupported_dtype_distribution(py::handle df, py::handle series_name, py::handle /*target*/,
                                          py::handle outlet, py::handle /*loading*/, py::dict) {
    // A column that no view can draw (complex numbers) gets the message of the
    // comparison views, which says why.
    const std::string reason = corpus::cannot_draw_because(column_of(df, series_name));
    if (!reason.empty()) {
        py::object notice =
            global("notification")(py::str(corpus::cannot_draw_message(series_name, reason)), py::arg("type") = "error");
        outlet.attr("children") = list_of({notice});
        return zdo::borrow(outlet);
    }
    const std::string type = zdo::html_text(text_of(column_of(df, series_name).attr("dtype")));
    const std::string type_attr = zdo::html_attr(text_of(column_of(df, series_name).attr("dtype")));
    const std::string indent(12, ' ');
    const std::string link_indent(16, ' ');
    std::string message = "Column <b>" + escaped(series_name) + "</b> is of data type <b>" + type + "</b>.\n" +
                          indent + "We currently don't support the data type <b>" + type + "</b>. If you'd\n" +
                          indent + "like us to support it, please\n" + indent + "<a href=\"mailto:" +
                          kSupportAddress + "?subject=Support of " + type_attr + "&amp;body=Please add support for " +
                          type_attr + ". For data type " + type_attr + ", I&#x27;d like to see [what would you like to see?]\">\n" +
                          link_indent + "send us an email\n" + indent + "</a>.";
    py::object notice = global("notification")(py::str(message), py::arg("type") = "error");
    outlet.attr("children") = list_of({notice});
    return zdo::borrow(outlet);
}

// ------------------------------------------------------------------ definitions

py::object none() { return py::none(); }

const corpus::Definitions definitions{
    {"missing_values_count",
     [](py::handle) {
         return corpus::function("missing_values_count", {p("df"), p("series_name"), zdo::varkw()},
                                 zdo::body<missing_values_count>);
     }},
    {"percent_of_max",
     [](py::handle) {
         return corpus::function("percent_of_max", {p("value_list"), p("max_value"), zdo::varkw()},
                                 zdo::body<percent_of_max>);
     }},
    {"fill_background",
     [](py::handle) {
         return corpus::function("fill_background", {p("data"), p("color", "yellow"), zdo::varkw()},
                                 zdo::body<fill_background>);
     }},
    {"missing_values",
     [](py::handle) {
         return corpus::function("missing_values",
                                 {p("df"), p("series_name"), p("outlet", none()), p("loading", none()), zdo::varkw()},
                                 zdo::body<missing_values>);
     },
     {"high_level_function", "reads_nan_as_missing", "embeddable_with_outlet_async"}},
    {"decimals",
     [](py::handle) {
         return corpus::function("decimals", {p("ratio"), p("digits", 3), zdo::varkw()}, zdo::body<decimals>);
     }},
    {"percent_string",
     [](py::handle) {
         return corpus::function("percent_string", {p("ratio"), zdo::varkw()}, zdo::body<percent_string>);
     }},
    {"missing_values_rows",
     [](py::handle) {
         return corpus::function("missing_values_rows", {p("df"), p("series_name"), zdo::varkw()},
                                 zdo::body<missing_values_rows>);
     }},
    {"generic_column_summary_tabbed",
     [](py::handle) {
         return corpus::function("generic_column_summary_tabbed",
                                 {p("df"), p("series_name"), p("summary_function"), p("target", none()),
                                  p("outlet", none()), p("loading", none()), zdo::varkw()},
                                 zdo::body<generic_column_summary_tabbed>);
     },
     {"embeddable_with_outlet_blocking"}},
    {"column_small_summary",
     [](py::handle) {
         return corpus::function("column_small_summary",
                                 {p("df"), p("series_name"), p("outlet", none()), p("loading", none()), zdo::varkw()},
                                 zdo::body<column_small_summary>);
     },
     {"embeddable_with_outlet_blocking"}},
    {"column_boolean_distribution",
     [](py::handle) {
         return corpus::function("column_boolean_distribution",
                                 {p("df"), p("series_name"), p("target", none()), p("outlet", none()),
                                  p("loading", none()), zdo::varkw()},
                                 zdo::body<column_boolean_distribution>);
     },
     {"embeddable_with_outlet_blocking"}},
    {"unsupported_dtype_distribution",
     [](py::handle) {
         return corpus::function("unsupported_dtype_distribution",
                                 {p("df"), p("series_name"), p("target", none()), p("outlet", none()),
                                  p("loading", none()), zdo::varkw()},
                                 zdo::body<unsupported_dtype_distribution>);
     },
     {"embeddable_with_outlet_blocking"}},
    {"generic_summary",
     [](py::handle) {
         return corpus::function("generic_summary", {p("column_distribution_function"), zdo::varkw()},
                                 zdo::body<generic_summary>);
     }},
    {"category_count",
     [](py::handle) {
         return corpus::function("category_count", {p("series"), zdo::varkw()}, zdo::body<category_count>);
     }},
    {"is_dtype_object",
     [](py::handle) {
         return corpus::function("is_dtype_object", {p("series"), zdo::varkw()}, zdo::body<is_dtype_object>);
     }},
    {"is_dtype_float",
     [](py::handle) {
         return corpus::function("is_dtype_float", {p("series"), zdo::varkw()}, zdo::body<is_dtype_float>);
     }},
    {"is_dtype_integer",
     [](py::handle) {
         return corpus::function("is_dtype_integer", {p("series"), zdo::varkw()}, zdo::body<is_dtype_integer>);
     }},
    {"is_dtype_datetime",
     [](py::handle) {
         return corpus::function("is_dtype_datetime", {p("series"), zdo::varkw()}, zdo::body<is_dtype_datetime>);
     }},
    {"is_dtype_timedelta",
     [](py::handle) {
         return corpus::function("is_dtype_timedelta", {p("series"), zdo::varkw()}, zdo::body<is_dtype_timedelta>);
     }},
    {"is_binary",
     [](py::handle) { return corpus::function("is_binary", {p("series"), zdo::varkw()}, zdo::body<is_binary>); }},
    {"is_numeric",
     [](py::handle) { return corpus::function("is_numeric", {p("series"), zdo::varkw()}, zdo::body<is_numeric>); }},
    {"is_object",
     [](py::handle) {
         return corpus::function("is_object", {p("series"), zdo::varkw()}, zdo::body<is_dtype_object>);
     }},
    {"column_summary",
     [](py::handle) {
         return corpus::function("column_summary", {zdo::varargs(), zdo::varkw()}, zdo::body<column_summary>);
     },
     {"embeddable_plain_blocking"}},
    {"_column_summary",
     [](py::handle) {
         return corpus::function("_column_summary", {zdo::varargs(), zdo::varkw()},
                                 zdo::body<route_column_summary>);
     },
     {"high_level_function", "reads_nan_as_missing", "embeddable_plain_blocking"}},
    {"df_column_summary",
     [](py::handle) {
         return corpus::function("df_column_summary", {zdo::varargs(), zdo::varkw()}, zdo::body<df_column_summary>);
     },
     {"embeddable_plain_blocking"}},
    {"series_column_summary",
     [](py::handle) {
         return corpus::function("series_column_summary", {p("series"), zdo::varkw()},
                                 zdo::body<series_column_summary>);
     }},
    {"columns_do_not_exist",
     [](py::handle) {
         return corpus::function("columns_do_not_exist", {p("df"), p("columns_list")},
                                 zdo::body<columns_do_not_exist>);
     }},
    {"columns_missing_error",
     [](py::handle) {
         return corpus::function("columns_missing_error", {p("df"), p("columns_list"), p("context", "Error:")},
                                 zdo::body<columns_missing_error>);
     }},
    {"column_summary_with_tabs",
     [](py::handle m) {
         zdo::ClassBuilder cls(m, "column_summary_with_tabs", corpus::bases({"Embeddable"}));
         cls.method("init_embeddable", {p("df"), p("column"), p("target", none()), zdo::varkw()},
                    zdo::body<column_summary_init_embeddable>);
         return cls.finish(&column_summary_with_tabs_cls);
     }},
    {"datetime_column_distribution",
     [](py::handle) {
         return corpus::function("datetime_column_distribution", {p("df"), p("series_name"), zdo::varkw()},
                                 zdo::body<datetime_column_distribution>);
     },
     {"embeddable_plain_blocking"}},
    {"over_time",
     [](py::handle) {
         return corpus::function("over_time", {p("df"), p("x", py::none()), zdo::varkw()},
                                 zdo::body<over_time>);
     },
     {"high_level_function", "reads_nan_as_missing", "embeddable_plain_async"}},
};

}  // namespace
