// zandoro.views.crosstabber: the pivot-table tab.
//
// The user adds pivot-table properties row by row; every row writes one piece
// of pandas code, either a keyword of the `pd.pivot_table(...)` call or a
// method on the styler that follows it.  The view evaluates the code on a
// deferred call against a shallow copy of the notebook namespace, shows the
// styled table and the code (with copy and hide/show buttons), and explains
// the pandas failures users run into.  It never writes the frame, the
// editing history or the namespace.  An Arrow float column that holds NaN as
// a value is read as numpy's floats (the code says so), where that NaN is a
// missing value; a fill value an Arrow column of the table would not hold
// exactly is refused in words.
//
//   ConfigItem                  a property row: an HBox of label, input and
//                               delete button; its code piece and type tag
//   TextfieldKwargsItem         a text field writing a keyword argument
//   TextfieldCodeItem           a text field writing a styler method call
//   MultipleColumnsKwargsItem   a column multi-select writing a list keyword
//   SingleChoiceKwargsItem      a single-select writing a keyword (with
//                               BooleanKwargsItem, SingleStringChoiceKwargsItem,
//                               SingleColumnNameKwargsItem)
//   MarginsName ... Values      the properties (class names are usage keys)
//   PIVOT_CONFIGS               the properties the "Add property" box offers
//   PivotTable                  the view
//
// Safety of the generated code: column names, texts and choices enter it as
// Python literals (repr); a typed fill value must be one expression that stays
// one argument of the call, a typed precision a whole number.  Anything else
// is refused with a ZandoroError that says what to type; the evaluation shows
// it as a notification in the result and the code area.
//
// Runs: every request raises the run number and schedules one deferred run;
// a run shows its outcome only while its number is the newest and the view
// still has a Columns or Rows row (so a run that ends after the hint came
// back leaves the hint alone).  The shown table escapes labels and text
// values, keeps the precision of the code, and is trimmed to 500 rows and
// 100 columns with the full shape named above it.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"
#include "zdo/runs.hpp"
#include "zdo/widgets.hpp"

#include "../transformations/aggregation_code.hpp"

#include <algorithm>
#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.views.crosstabber";

// The shown part of a large pivot table.
constexpr Py_ssize_t kShownRows = 500;
constexpr Py_ssize_t kShownColumns = 100;

constexpr const char* kMadCode = "lambda x: (x - x.mean()).abs().mean()";

constexpr const char* kHintText = "Please add the property 'Columns' or 'Rows'";
constexpr const char* kColumnsChangedText = "The columns of the dataframe did change. You might want to reset the UI:";
constexpr const char* kRule = "-----------------------------\n";
constexpr const char* kGap = "\n\n\n\n";
constexpr const char* kGeneralHint =
    "There was an error.\n\nIn case you cannot achieve the result that you want with the Pivot Table, there is a "
    "trick:\na PivotTable is just a combination of two single transformations, so you can usually achieve the same "
    "result as follows.\n\nFirst, you use the 'Groupby and aggregate' transformation and afterwards, the 'Pivot' "
    "transformation. This combination is more stable and will give you the same result.";

// Texts of pandas failures that mean "a numeric aggregation of a non-numeric
// Values column": the old message and those of today's pandas for text,
// object, category and datetime columns, and Python's own for values that
// cannot be calculated with a float (the mean absolute deviation of Decimals).
constexpr const char* kNonNumericMarkers[] = {
    "No numeric types to aggregate", "agg function failed",   "does not support operation",
    "does not support aggregation",  "type does not support", "Could not convert",
    "could not convert",             "Cannot perform reduction", "unsupported operand type",
};

zdo::ClassRef ConfigItem_cls;
zdo::ClassRef TextfieldKwargsItem_cls;
zdo::ClassRef TextfieldCodeItem_cls;
zdo::ClassRef MultipleColumnsKwargsItem_cls;
zdo::ClassRef SingleChoiceKwargsItem_cls;
zdo::ClassRef AggFunc_cls;
zdo::ClassRef PivotTable_cls;

using zdo::module_attr;
py::object zandoro_error() { return zdo::lookup("zandoro.helper", "ZandoroError"); }
py::object ipywidget(const char* name) { return zdo::lookup("ipywidgets", name); }
py::handle class_of(py::handle obj) { return reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())); }
using zdo::list_of;
using zdo::text_of;

py::object label_layout() { return ipywidget("Layout")(py::arg("width") = module_attr("LABEL_WIDTH")); }

// The label of a row: the class's title and a colon.
py::object row_label(py::handle row) {
    return ipywidget("HTML")(py::arg("value") = zdo::concat(py::str(class_of(row).attr("name")), py::str(":")),
                             py::arg("layout") = label_layout());
}

[[noreturn]] void raise_not_implemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

bool parse_fails(py::error_already_set& e) { return e.matches(PyExc_SyntaxError) || e.matches(PyExc_ValueError); }

// ------------------------------------------------------------------ typed values

// A typed value written unquoted into the pivot call must be one Python
// expression that stays one keyword argument there: no second argument, no
// comment that would hide the rest of the call, no line break.
void check_argument_expression(py::handle row_class, py::str typed) {
    const std::string message = "'" + zdo::html_text(text_of(row_class.attr("name"))) +
                                "' takes one Python value, such as 0, 1.5, 'n/a' (a text in quotes) or pd.NA."
                                "<br>Please type a single value";
    if (zdo::contains(typed, py::str("\n")) || zdo::contains(typed, py::str("\r"))) zdo::raise_zandoro_error(message);
    zdo::check_expression(typed, message);
    py::handle ast = zdo::import("ast");
    py::object call;
    try {
        call = ast.attr("parse")(zdo::concat(zdo::concat("f(x=", typed), py::str(")")), "<expression>", "eval")
                   .attr("body");
    } catch (py::error_already_set& e) {
        if (!parse_fails(e)) throw;
        zdo::raise_zandoro_error(message);
    }
    if (!zdo::is_instance(call, ast.attr("Call")) || py::len(call.attr("args")) != 0 ||
        py::len(call.attr("keywords")) != 1)
        zdo::raise_zandoro_error(message);
}

// A typed count written into a method call: a whole number of 0 or more.
std::string whole_number(py::handle row_class, py::str typed) {
    const std::string message = "'" + zdo::html_text(text_of(row_class.attr("name"))) +
                                "' takes a whole number of 0 or more.<br>Please type digits only, such as 2 or 4";
    py::int_ number = zdo::parse_int_literal(typed, message);
    if (number < py::int_(0)) zdo::raise_zandoro_error(message);
    return text_of(number);
}

// ------------------------------------------------------------------ ConfigItem

void ConfigItem_init(py::handle self, py::handle parent, py::tuple args, py::handle was_added_automatically,
                     py::dict kwargs) {
    zdo::super(ConfigItem_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("_content") = py::list();
    self.attr("parent") = parent;
    self.attr("was_added_automatically") = was_added_automatically;
}

py::object ConfigItem_get_code(py::handle /*self*/) { raise_not_implemented(); }
py::object ConfigItem_get_type(py::handle /*self*/) { raise_not_implemented(); }
void ConfigItem_render_again(py::handle /*self*/) {}

void ConfigItem_set_content(py::handle self, py::tuple embeddables, py::dict /*kwargs*/) {
    self.attr("_content") = py::list(embeddables);
    self.attr("render")();
}

py::object ConfigItem_is_valid(py::handle self) { return py::bool_(self.attr("get_code")().not_equal(py::str(""))); }
py::object ConfigItem_is_kwarg(py::handle self) {
    return py::bool_(self.attr("get_type")().equal(module_attr("CONFIG_TYPE_KWARGS")));
}
py::object ConfigItem_is_method(py::handle self) {
    return py::bool_(self.attr("get_type")().equal(module_attr("CONFIG_TYPE_METHOD")));
}

void ConfigItem_render(py::handle self) {
    self.attr("render_again")();
    self.attr("children") = py::list(self.attr("_content"));
}

// The delete button's click handler.  bound: (row,)
void remove_row(py::handle row, py::handle /*button*/) { row.attr("parent").attr("remove_config")(row); }

py::object delete_button_for(py::handle row, const char* owner) {
    py::object handler = zdo::closure(kModule, std::string(owner) + ".__init__.<locals>.remove_row", {p("button")},
                                      zdo::body<remove_row>, py::make_tuple(row));
    return module_attr("CloseButton")(py::arg("on_click") = handler, py::arg("tooltip") = "Remove");
}

// ------------------------------------------------------------------ text rows

void TextfieldKwargsItem_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(TextfieldKwargsItem_cls, self).attr("__init__")(*args, **kwargs);
    py::handle cls = class_of(self);
    self.attr("name") = row_label(self);
    self.attr("textfield") = module_attr("Text")(
        py::arg("value") = cls.attr("value"), py::arg("placeholder") = cls.attr("placeholder"),
        py::arg("focus_after_init") = true, py::arg("width") = "lg",
        py::arg("on_submit") = self.attr("parent").attr("update_output"));
    self.attr("delete_button") = delete_button_for(self, "TextfieldKwargsItem");
    self.attr("set_content")(
        ipywidget("HBox")(list_of({self.attr("name"), self.attr("textfield"), self.attr("delete_button")})));
}

py::object TextfieldKwargsItem_get_code(py::handle self) {
    py::handle cls = class_of(self);
    py::str typed(self.attr("textfield").attr("value"));
    if (py::len(typed) == 0) return py::str("");
    std::string value;
    if (zdo::truthy(cls.attr("has_string_value"))) {
        value = zdo::code_literal(typed);
    } else {
        check_argument_expression(cls, typed);
        value = text_of(typed);
    }
    return py::str(", " + text_of(cls.attr("kwarg")) + "=" + value);
}

py::object TextfieldKwargsItem_get_type(py::handle /*self*/) { return module_attr("CONFIG_TYPE_KWARGS"); }

py::object TextfieldCodeItem_get_type(py::handle /*self*/) { return module_attr("CONFIG_TYPE_METHOD"); }

py::object TextfieldCodeItem_get_code(py::handle self) {
    py::handle cls = class_of(self);
    py::str typed(self.attr("textfield").attr("value"));
    if (py::len(typed) == 0) return py::str("");
    py::str value(zdo::truthy(cls.attr("has_string_value")) ? zdo::code_literal(typed) : whole_number(cls, typed));
    return zdo::steal(PyUnicode_Format(py::str(cls.attr("code")).ptr(), value.ptr()));
}

// ------------------------------------------------------------------ column rows

void MultipleColumnsKwargsItem_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(MultipleColumnsKwargsItem_cls, self).attr("__init__")(*args, **kwargs);
    py::handle cls = class_of(self);
    self.attr("name") = row_label(self);
    self.attr("columns_list") = module_attr("Multiselect")(
        py::arg("options") = self.attr("_get_options")(), py::arg("placeholder") = cls.attr("placeholder"),
        py::arg("focus_after_init") = true, py::arg("width") = "lg",
        py::arg("on_change") = self.attr("parent").attr("update_output"));
    self.attr("delete_button") = delete_button_for(self, "MultipleColumnsKwargsItem");
    py::object box = ipywidget("HBox")(list_of({self.attr("name"), self.attr("columns_list"), self.attr("delete_button")}));
    box.attr("add_class")("zandoro-overflow-visible");
    self.attr("set_content")(box);
    self.attr("add_class")("zandoro-overflow-visible");
}

py::object MultipleColumnsKwargsItem_get_code(py::handle self) {
    py::list chosen(self.attr("columns_list").attr("value"));
    if (py::len(chosen) == 0) return py::str("");
    return py::str(", " + text_of(class_of(self).attr("kwarg")) + "=" + zdo::code_literal(chosen));
}

py::object MultipleColumnsKwargsItem_get_type(py::handle /*self*/) { return module_attr("CONFIG_TYPE_KWARGS"); }

py::object columns_of_view_frame(py::handle self) { return self.attr("parent").attr("df").attr("columns"); }

// ------------------------------------------------------------------ choice rows

void SingleChoiceKwargsItem_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(SingleChoiceKwargsItem_cls, self).attr("__init__")(*args, **kwargs);
    py::handle cls = class_of(self);
    self.attr("name") = row_label(self);
    bool focus = !zdo::truthy(self.attr("was_added_automatically"));
    py::object soft = cls.attr("set_soft_value");
    self.attr("dropdown") = module_attr("Singleselect")(
        py::arg("options") = self.attr("_get_options")(), py::arg("placeholder") = cls.attr("placeholder"),
        py::arg("focus_after_init") = focus, py::arg("set_soft_value") = soft, py::arg("width") = "lg",
        py::arg("on_change") = self.attr("parent").attr("update_output"));
    self.attr("delete_button") = delete_button_for(self, "SingleChoiceKwargsItem");
    py::object hbox = ipywidget("HBox")();
    hbox.attr("add_class")("zandoro-overflow-visible");
    self.attr("hbox") = hbox;
    self.attr("set_content")(hbox);
    self.attr("add_class")("zandoro-overflow-visible");
    self.attr("render_again")();
    if (zdo::truthy(soft)) self.attr("parent").attr("update_output")();
}

void SingleChoiceKwargsItem_render_again(py::handle self) {
    self.attr("hbox").attr("children") =
        list_of({self.attr("name"), self.attr("dropdown"), self.attr("delete_button")});
}

py::object SingleChoiceKwargsItem_get_code(py::handle self) {
    py::handle cls = class_of(self);
    py::object chosen = self.attr("dropdown").attr("value");
    if (chosen.is_none()) return py::str("");
    std::string value = zdo::truthy(cls.attr("has_string_value")) ? zdo::code_literal(chosen) : text_of(chosen);
    return py::str(", " + text_of(cls.attr("kwarg")) + "=" + value);
}

py::object SingleChoiceKwargsItem_get_type(py::handle /*self*/) { return module_attr("CONFIG_TYPE_KWARGS"); }
py::object SingleChoiceKwargsItem_get_options(py::handle /*self*/) { raise_not_implemented(); }

py::object pairs(std::initializer_list<std::pair<const char*, py::object>> items) {
    py::list out;
    for (const auto& item : items) out.append(py::make_tuple(item.first, item.second));
    return std::move(out);
}

py::object BooleanKwargsItem_get_options(py::handle /*self*/) {
    return pairs({{"True", py::bool_(true)}, {"False", py::bool_(false)}});
}

// Inverted, so that the options answer the property's title.
py::object Dropna_get_options(py::handle /*self*/) {
    return pairs({{"True", py::bool_(false)}, {"False", py::bool_(true)}});
}

py::object AggFunc_get_options(py::handle /*self*/) {
    static const std::pair<const char*, const char*> functions[] = {
        {"Count (size)", "size"},
        {"Count (excl. missings)", "count"},
        {"Sum", "sum"},
        {"Mean/Average", "mean"},
        {"Median", "median"},
        {"Min", "min"},
        {"Max", "max"},
        {"First value", "first"},
        {"Last value", "last"},
        {"Number of unique values", "nunique"},
        {"Standard deviation - std", "std"},
        {"Variance", "var"},
        {"Standard error of the mean - sem", "sem"},
        {"Mean absolute deviation - mad", "mad"},
        {"Skew", "skew"},
        {"All (boolean operator)", "all"},
        {"Any (boolean operator)", "any"},
        {"Index of max value", "idxmax"},
        {"Index of min value", "idxmin"},
        {"Product of all values", "prod"},
    };
    py::list out;
    for (const auto& f : functions) out.append(py::make_tuple(f.first, f.second));
    return std::move(out);
}

// pandas has no "mad" aggregation any more: the choice writes the mean
// absolute deviation around the mean as a function.
py::object AggFunc_get_code(py::handle self) {
    py::object chosen = self.attr("dropdown").attr("value");
    if (chosen.equal(py::str("mad")))
        return py::str(", " + text_of(class_of(self).attr("kwarg")) + "=" + kMadCode);
    return zdo::super(AggFunc_cls, self).attr("get_code")();
}

// ------------------------------------------------------------------ PivotTable: layout and rows

bool has_columns_or_rows(py::handle self) {
    py::object classes = self.attr("rendered_config_classes");
    return zdo::contains(classes, module_attr("Columns")) || zdo::contains(classes, module_attr("Rows"));
}

void PivotTable_init(py::handle self, py::dict kwargs) {
    zdo::super(PivotTable_cls, self).attr("__init__")(**kwargs);
    self.attr("symbols") = self.attr("framekeeper").attr("symbols");
    self.attr("initialize_view")();
}

void PivotTable_initialize_view(py::handle self) {
    py::object df = self.attr("framekeeper").attr("get_current_df")();
    self.attr("df") = df;
    self.attr("old_df_columns") = py::list(df.attr("columns"));
    py::list spacers;
    for (int i = 0; i < 15; ++i) spacers.append(self.attr("spacer"));
    self.attr("big_spacer") = ipywidget("VBox")(spacers);
    self.attr("top_notification_outlet") = ipywidget("VBox")();
    py::object pivot_outlet = ipywidget("HBox")();
    pivot_outlet.attr("add_class")("zandoro-pivot-html");
    self.attr("pivot_outlet") = pivot_outlet;
    self.attr("code_outlet") = ipywidget("VBox")();
    self.attr("_current_render_id") = py::int_(0);
    self.attr("rendered_config_classes") = py::list();
    self.attr("config_items") = py::list();
    py::object search_outlet = ipywidget("HBox")();
    search_outlet.attr("add_class")("zandoro-overflow-visible");
    self.attr("config_outlet_for_search") = search_outlet;
    py::object items_outlet = ipywidget("VBox")();
    items_outlet.attr("add_class")("zandoro-overflow-visible");
    self.attr("config_outlet_for_items") = items_outlet;
    self.attr("_render_config_search")(py::arg("focus_after_init") = true);
    self.attr("update_output")();
}

void PivotTable_render_config_search(py::handle self, py::handle focus_after_init) {
    py::list options;
    py::object rendered = self.attr("rendered_config_classes");
    for (py::handle config_class : py::iter(module_attr("PIVOT_CONFIGS")))
        if (!zdo::contains(rendered, config_class)) options.append(py::make_tuple(config_class.attr("name"), config_class));
    py::object outlet = self.attr("config_outlet_for_search");
    if (py::len(options) == 0) {
        zdo::widgets::replace_children(outlet, py::list(), self);
        return;
    }
    self.attr("label") = ipywidget("HTML")(py::arg("value") = "Add property:", py::arg("layout") = label_layout());
    self.attr("config_search") = module_attr("Singleselect")(
        py::arg("options") = options, py::arg("placeholder") = "Add property",
        py::arg("focus_after_init") = focus_after_init, py::arg("width") = "lg", py::arg("set_soft_value") = false,
        py::arg("on_change") = self.attr("_config_search_changed"));
    zdo::widgets::replace_children(outlet, list_of({self.attr("label"), self.attr("config_search")}), self);
}

// An empty choice (the box cleared) adds nothing.
void PivotTable_config_search_changed(py::handle self, py::handle /*_*/) {
    py::object chosen = self.attr("config_search").attr("value");
    if (chosen.is_none()) return;
    self.attr("_add_config")(chosen);
}

void PivotTable_remove_config(py::handle self, py::handle item) {
    try {
        self.attr("config_items").attr("remove")(item);
        self.attr("rendered_config_classes").attr("remove")(class_of(item));
    } catch (py::error_already_set&) {
        return;
    }
    self.attr("_render_config_outlet")();
    self.attr("_render_config_search")();
    self.attr("update_output")();
}

void PivotTable_add_config(py::handle self, py::handle config_class, py::handle was_added_automatically) {
    self.attr("rendered_config_classes").attr("append")(config_class);
    self.attr("config_items").attr("append")(
        config_class(self, py::arg("was_added_automatically") = was_added_automatically));
    self.attr("_render_config_outlet")();
    self.attr("_render_config_search")();
}

void PivotTable_render_config_outlet(py::handle self, py::tuple /*args*/, py::dict /*kwargs*/) {
    py::object items = self.attr("config_items");
    for (py::handle row : py::iter(items)) row.attr("render")();
    zdo::widgets::replace_children(self.attr("config_outlet_for_items"), py::list(items), self);
}

py::object PivotTable_make_outlet(py::handle /*self*/, py::handle title, py::handle embeddable) {
    py::object label = ipywidget("HTML")(py::arg("value") = title, py::arg("layout") = label_layout());
    py::object box = ipywidget("HBox")(list_of({label, embeddable}));
    box.attr("add_class")("zandoro-overflow-visible");
    return box;
}

// ------------------------------------------------------------------ PivotTable: code

// The copy button's click handler.  bound: (view,)
void log_copy(py::handle view, py::handle /*button*/) { module_attr("log_action")("export", view, "click copy code"); }

// The hide/show button's click handler.  bound: (view,)
void toggle_hide_or_show(py::handle view, py::handle /*button*/) {
    py::handle m = zdo::import(kModule);
    m.attr("SHOW_CODE") = py::bool_(!zdo::truthy(m.attr("SHOW_CODE")));
    view.attr("_render_code_outlet")();
}

void PivotTable_render_code_outlet(py::handle self) {
    py::object code_outlet = self.attr("code_outlet");
    py::object code_string;
    try {
        code_string = self.attr("get_code")();
    } catch (py::error_already_set& e) {
        // A row whose typed value cannot be written: say what to type.
        if (!e.matches(zandoro_error())) throw;
        py::object note = module_attr("notification")(py::str(e.value()), py::arg("type") = "error");
        zdo::widgets::replace_children(code_outlet, list_of({note}), self);
        return;
    }
    py::object copy_button = module_attr("CopyButton")(
        py::arg("copy_string") = code_string, py::arg("style") = "primary",
        py::arg("on_click") = zdo::closure(kModule, "PivotTable._render_code_outlet.<locals>.log_copy", {p("button")},
                                           zdo::body<log_copy>, py::make_tuple(self)));
    bool show_code = zdo::truthy(module_attr("SHOW_CODE"));
    py::object toggle_button = module_attr("Button")(
        py::arg("description") = show_code ? "Hide code" : "Show code",
        py::arg("on_click") = zdo::closure(kModule, "PivotTable._render_code_outlet.<locals>.toggle_hide_or_show",
                                           {p("button")}, zdo::body<toggle_hide_or_show>, py::make_tuple(self)));
    py::list children;
    children.append(ipywidget("HBox")(list_of({copy_button, toggle_button})));
    if (show_code) children.append(self.attr("_get_widget_with_code")(code_string));
    zdo::widgets::replace_children(code_outlet, children, self);
}

py::object PivotTable_get_widget_with_code(py::handle /*self*/, py::handle code_string) {
    py::object output = ipywidget("Output")();
    output.attr("add_class")("output-wrap-text");
    py::str markdown = zdo::concat(zdo::concat("\n```python\n", py::str(code_string)), py::str("\n```\n"));
    output.attr("append_display_data")(module_attr("Markdown")(markdown));
    return output;
}

// The joined code pieces of the valid rows of one kind, in row order.
py::str joined_pieces(py::handle self, const char* kind) {
    py::str joined("");
    for (py::handle row : py::iter(self.attr("config_items")))
        if (zdo::truthy(row.attr("is_valid")()) && zdo::truthy(row.attr(kind)()))
            joined = zdo::concat(joined, py::str(row.attr("get_code")()));
    return joined;
}

// The valid row of the property whose keyword is `kwarg`, or null.
py::object row_of(py::handle self, const char* kwarg) {
    for (py::handle row : py::iter(self.attr("config_items")))
        if (py::str(class_of(row).attr("kwarg")).equal(py::str(kwarg)) && zdo::truthy(row.attr("is_valid")()))
            return zdo::borrow(row);
    return py::object();
}

// The code that reads the Arrow columns the table aggregates, where pyarrow
// would aggregate them otherwise than pandas does on the same values without
// Arrow (groupby_code::counterpart_reading, the group-by forms' rule): the mean
// of decimals is rounded to the column's scale there (of 1.10 and 2.25 1.68,
// not 1.675), their product too, the mean of dates is a date.  Such a column is
// read as its counterpart (decimals as Python's Decimals, missing values None),
// ".astype({...}).replace({...})", or "" when none is.  The columns of the rows
// and columns of the table keep their own values; the aggregated ones are the
// Values column, or else every other column, and the function is the chosen one
// (pandas' default, the mean, without one).
std::string aggregated_reading(py::handle self, py::handle df) {
    py::list keys;
    for (const char* kwarg : {"index", "columns"}) {
        py::object row = row_of(self, kwarg);
        if (row)
            for (py::handle column : py::iter(row.attr("columns_list").attr("value"))) keys.append(column);
    }
    py::object values_row = row_of(self, "values");
    py::object function_row = row_of(self, "aggfunc");
    const std::string function = function_row ? text_of(function_row.attr("dropdown").attr("value")) : "mean";
    py::list aggregated;
    if (values_row) {
        aggregated.append(values_row.attr("dropdown").attr("value"));
    } else {
        for (py::handle column : py::iter(df.attr("columns")))
            if (!zdo::contains(keys, column)) aggregated.append(column);
    }
    std::string casts, objects, through_objects;
    py::object series_type = zdo::lookup("pandas", "Series");
    for (py::handle column : aggregated) {
        if (zdo::contains(keys, column) || !zdo::contains(df.attr("columns"), column)) continue;
        py::object series = zdo::get_item(df, column);
        if (!py::isinstance(series, series_type)) continue;  // a repeated label
        const std::string dtype = groupby_code::counterpart_reading(series, function);
        if (dtype.empty()) continue;
        casts += (casts.empty() ? "" : ", ") + zdo::code_literal(column) + ": " + zdo::code_literal(py::str(dtype));
        if (groupby_code::read_through_objects(dtype))
            through_objects += (through_objects.empty() ? "" : ", ") + zdo::code_literal(column) + ": 'object'";
        if (dtype == "object") objects += (objects.empty() ? "" : ", ") + zdo::code_literal(column) + ": {pd.NA: None}";
    }
    if (casts.empty()) return "";
    return (through_objects.empty() ? "" : ".astype({" + through_objects + "})") + ".astype({" + casts + "})" +
           (objects.empty() ? "" : ".replace({" + objects + "})");
}

// "pd.pivot_table(<frame>" with the keyword pieces `kwargs_code`, closed.  An
// Arrow float column that holds NaN as a value (arrow.values) is read as
// numpy's floats, where that NaN is missing as without Arrow: on the Arrow
// column it is counted, makes every mean NaN and heads a group.  An Arrow
// dictionary is read as its counterpart, a categorical (pandas numbers no value
// of one with unsigned indices and a missing value among them, and makes a group
// of every entry: one no row holds, a null or NaN stored as one, two of a value
// stored twice): arrow.dictionaries.table_reading.  The Arrow
// columns whose aggregation pyarrow computes otherwise are read as their
// counterparts (aggregated_reading).
py::object PivotTable_pivot_call(py::handle self, py::handle kwargs_code) {
    py::str df_name(self.attr("framekeeper").attr("get_current_df_name")());
    py::object df = self.attr("framekeeper").attr("get_current_df")();
    py::object reading =
        zdo::concat(py::str(aggregated_reading(self, df)), zdo::lookup("zandoro.arrow.dictionaries", "table_reading")(df));
    return zdo::concat(zdo::concat(zdo::concat("pd.pivot_table(", zdo::concat(df_name, reading)), kwargs_code),
                       py::str(")"));
}

py::object PivotTable_get_code(py::handle self) {
    py::str kwargs_code = joined_pieces(self, "is_kwarg");
    py::str method_code = joined_pieces(self, "is_method");
    py::str df_name(self.attr("framekeeper").attr("get_current_df_name")());
    bool series = zdo::truthy(self.attr("_crosstabber_returns_a_series")(df_name, kwargs_code));
    py::str call(self.attr("_pivot_call")(kwargs_code));
    py::str closing(series ? ".to_frame(name='value').style" : ".style");
    return zdo::concat(zdo::concat(call, closing), method_code);
}

py::object PivotTable_crosstabber_returns_a_series(py::handle self, py::handle df_name, py::handle kwargs_code) {
    py::object framekeeper = self.attr("framekeeper");
    py::object symbols = framekeeper.attr("symbols").attr("copy")();
    zdo::set_item(symbols, py::str("pd"), module_attr("pd"));
    zdo::set_item(symbols, df_name, framekeeper.attr("get_current_df")());
    try {
        py::str code = zdo::concat(
            zdo::concat(zdo::concat(zdo::concat("pd.pivot_table(", py::str(df_name)), py::str(".head(10)")),
                        py::str(kwargs_code)),
            py::str(")"));
        py::object pivot = zdo::lookup("builtins", "eval")(code, symbols, symbols);
        return py::bool_(zdo::is_instance(pivot, module_attr("pd").attr("Series")));
    } catch (py::error_already_set&) {
        return py::bool_(false);
    }
}

// ------------------------------------------------------------------ PivotTable: evaluation

// The text of an escaped label or value; anything else stays as it is.
py::object escape_if_text(py::handle value) {
    if (!PyUnicode_Check(value.ptr())) return zdo::borrow(value);
    return zdo::lookup("html", "escape")(value, py::arg("quote") = false);
}

py::object escaper() {
    return zdo::closure(kModule, "escape_if_text", {p("value")}, zdo::body<escape_if_text>, py::tuple());
}

bool holds_text(py::handle dtype) {
    py::object pd = module_attr("pd");
    return dtype.equal(zdo::lookup("builtins", "object")) || zdo::is_instance(dtype, pd.attr("StringDtype")) ||
           zdo::is_instance(dtype, pd.attr("CategoricalDtype"));
}

py::object escaped_level(py::handle level, py::handle escape) {
    if (!holds_text(level.attr("dtype"))) return zdo::borrow(level);
    return level.attr("map")(escape);
}

// Labels (every level) and level names with their texts escaped; escaping
// maps distinct texts to distinct texts, so the labels stay distinct.
py::object escaped_index(py::handle index, py::handle escape) {
    py::object out;
    if (zdo::is_instance(index, module_attr("pd").attr("MultiIndex"))) {
        py::list levels;
        for (py::handle level : py::iter(index.attr("levels"))) levels.append(escaped_level(level, escape));
        out = index.attr("set_levels")(levels);
    } else {
        out = escaped_level(index, escape);
    }
    py::list names;
    for (py::handle name : py::iter(index.attr("names"))) names.append(escape_if_text(name));
    return out.attr("set_names")(names);
}

// The part of the pivot table that is shown (one row and column more than the
// shown part, so that the styler marks the trimming), every text escaped.
py::object shown_frame(py::handle table) {
    py::object escape = escaper();
    py::object part = table.attr("iloc")[py::make_tuple(py::slice(0, kShownRows + 1, 1),
                                                        py::slice(0, kShownColumns + 1, 1))]
                          .attr("copy")();
    Py_ssize_t n_columns = py::len(part.attr("columns"));
    for (Py_ssize_t i = 0; i < n_columns; ++i) {
        py::object column = part.attr("iloc")[py::make_tuple(py::slice(0, PY_SSIZE_T_MAX, 1), py::int_(i))];
        py::object dtype = column.attr("dtype");
        if (zdo::is_instance(dtype, module_attr("pd").attr("StringDtype"))) {
            py::object str = column.attr("str");
            column = str.attr("replace")("&", "&amp;", py::arg("regex") = false);
            column = column.attr("str").attr("replace")("<", "&lt;", py::arg("regex") = false);
            column = column.attr("str").attr("replace")(">", "&gt;", py::arg("regex") = false);
        } else if (holds_text(dtype)) {
            column = column.attr("map")(escape);
        } else {
            continue;
        }
        part.attr("isetitem")(py::int_(i), column);
    }
    part.attr("index") = escaped_index(part.attr("index"), escape);
    part.attr("columns") = escaped_index(part.attr("columns"), escape);
    return part;
}

std::string thousands(py::handle number) { return text_of(py::str("{:,}").attr("format")(number)); }

// "1 row", "2 rows", "1,234 rows"
std::string counted(Py_ssize_t number, const char* noun) {
    return thousands(py::int_(number)) + " " + noun + (number == 1 ? "" : "s");
}

// The result widget of a successful run: the styled table, its texts
// escaped, its precision as in the code, trimmed with its shape named.
py::object result_widget(py::handle self, py::handle pivot) {
    py::object result = ipywidget("Output")();
    py::object HTML = module_attr("HTML");
    py::object Styler = zdo::lookup("pandas.io.formats.style", "Styler");
    if (!zdo::is_instance(pivot, Styler)) {
        result.attr("append_display_data")(pivot);
        return result;
    }
    py::object table = pivot.attr("data");
    py::tuple shape(table.attr("shape"));
    Py_ssize_t n_rows = py::cast<Py_ssize_t>(shape[0]);
    Py_ssize_t n_columns = py::cast<Py_ssize_t>(shape[1]);
    // The methods of the code, applied to a styler of the shown part (cells
    // without ids: nothing styles them one by one, and the page stays small).
    py::dict scope;
    scope["__zandoro_styler__"] = Styler(shown_frame(table), py::arg("cell_ids") = false);
    scope["pd"] = module_attr("pd");
    py::str code = zdo::concat("__zandoro_styler__", joined_pieces(self, "is_method"));
    py::object shown = zdo::lookup("builtins", "eval")(code, scope, py::dict());
    if (n_rows > kShownRows || n_columns > kShownColumns) {
        std::string note = "The pivot table has " + counted(n_rows, "row") + " and " + counted(n_columns, "column") +
                           "; the first " + counted(std::min(n_rows, kShownRows), "row") + " and the first " +
                           counted(std::min(n_columns, kShownColumns), "column") + " are shown.";
        result.attr("append_display_data")(HTML("<div class=\"zandoro-pivot-shape\">" + note + "</div>"));
    }
    result.attr("append_display_data")(
        HTML(shown.attr("to_html")(py::arg("max_rows") = kShownRows, py::arg("max_columns") = kShownColumns)));
    return result;
}

// The view's runs are numbered (zdo/runs.hpp); a run shows only while it is the
// newest and the view has a Columns or Rows row, checked under the run lock.
const zdo::RunNumber kRuns{"_current_render_id"};

template <class Show>
void show_if_current(py::handle view, py::handle render_id, Show&& show) {
    zdo::show_if_newest(view, kRuns, render_id, [&] {
        if (has_columns_or_rows(view)) show();
    });
}

// pandas writes a fill value into an Arrow column of the pivot table as the
// column's type casts it, without a word (3.5 into the sums of an
// int64[pyarrow] column is written 3): a fill value that such a column would
// not hold exactly, as its counterpart holds it, is refused in words
// (arrow.values).  The table is calculated once without the fill value
// for that, only where the frame holds an Arrow column.
void check_fill_value(py::handle view, py::handle df, py::handle symbols, py::handle locals) {
    py::object fill_row;
    std::string kwargs;
    for (py::handle row : py::iter(view.attr("config_items"))) {
        if (!zdo::truthy(row.attr("is_valid")()) || !zdo::truthy(row.attr("is_kwarg")())) continue;
        std::string piece = text_of(row.attr("get_code")());
        if (zdo::is_instance(row, module_attr("FillValue")) && !piece.empty()) fill_row = zdo::borrow(row);
        else kwargs += piece;
    }
    if (!fill_row) return;
    bool arrow = false;
    for (py::handle dtype : py::iter(df.attr("dtypes")))
        arrow = arrow || zdo::is_instance(dtype, module_attr("pd").attr("ArrowDtype"));
    if (!arrow) return;
    py::object eval = zdo::lookup("builtins", "eval");
    py::object table = eval(py::str(text_of(view.attr("_pivot_call")(py::str(kwargs)))), symbols, locals);
    if (zdo::is_instance(table, module_attr("pd").attr("Series"))) table = table.attr("to_frame")();
    py::object fill = eval(fill_row.attr("textfield").attr("value"), symbols, locals);
    py::object check = zdo::lookup("zandoro.arrow.written", "check_written_value");
    py::object columns = table.attr("columns");
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(py::len(columns)); ++i) {
        py::object column = table.attr("iloc")[py::make_tuple(py::slice(0, PY_SSIZE_T_MAX, 1), py::int_(i))];
        check(column, column.attr("isna")().attr("to_numpy")(py::arg("dtype") = "bool"), fill, columns[py::int_(i)]);
    }
}

// The guarded part of a run: the outcome widget, or a Python error.
py::object evaluate(py::handle view, py::handle render_id) {
    py::object framekeeper = view.attr("framekeeper");
    py::object symbols = view.attr("symbols").attr("copy")();
    py::object df = framekeeper.attr("get_current_df")();
    zdo::set_item(symbols, framekeeper.attr("get_current_df_name")(), df);
    py::dict locals;
    locals["pd"] = module_attr("pd");
    py::object code = view.attr("get_code")();
    // A column pandas cannot compute on that the table would read is named, with the code that works.
    zdo::lookup("zandoro.arrow.held", "refuse_unheld_named")(df, code,
                                                                    py::str(framekeeper.attr("get_current_df_name")()));
    check_fill_value(view, df, symbols, locals);
    py::object pivot = zdo::lookup("builtins", "eval")(code, symbols, locals);
    py::object result = result_widget(view, pivot);
    show_if_current(view, render_id, [&] { view.attr("_render_code_outlet")(); });
    return result;
}

// One deferred run.  bound: (view,)
void evaluate_and_update(py::handle view, py::handle render_id) {
    if (!zdo::is_newest(view, kRuns, render_id)) return;
    py::object result;
    try {
        result = zdo::as_python_error([&] { return evaluate(view, render_id); });
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        py::object exception = error.value();
        result = zdo::while_handling(error, [&] { return view.attr("_get_error_output")(exception); });
        module_attr("log_error")("catched error", view, "show error output", py::arg("error") = exception);
    }
    show_if_current(view, render_id, [&] {
        zdo::widgets::replace_children(view.attr("pivot_outlet"), list_of({result}), view);
        view.attr("_render_code_outlet")();
    });
}

void PivotTable_update_output(py::handle self, py::tuple /*args*/, py::dict /*kwargs*/) {
    {
        // Under the run lock, so that a run that checked for the rows just
        // before they went cannot put its table over the hint.
        zdo::RunLock lock(self);
        if (!has_columns_or_rows(self)) {
            py::object hint = module_attr("notification")(kHintText, py::arg("type") = "info");
            zdo::widgets::replace_children(self.attr("pivot_outlet"), list_of({hint, self.attr("big_spacer")}), self);
            zdo::widgets::replace_children(self.attr("code_outlet"), py::list(), self);
            return;
        }
    }
    py::object loading = ipywidget("HTML")(py::arg("value") = "Loading ...",
                                           py::arg("_dom_classes") = zdo::list_of({py::str("zandoro-loading")}));
    py::object render_id = zdo::start_run(self, kRuns, [&] {
        zdo::widgets::replace_children(self.attr("pivot_outlet"), list_of({loading, self.attr("big_spacer")}), self);
    });
    py::object run = zdo::closure(kModule, "PivotTable.update_output.<locals>.evaluate_and_update", {p("render_id")},
                                  zdo::body<evaluate_and_update>, py::make_tuple(self));
    module_attr("execute_async_after_10ms")(run, render_id);
}

// ------------------------------------------------------------------ PivotTable: explanations

// The reset button's click handler.  bound: (view,)
void reset_clicked(py::handle view, py::handle /*button*/) { view.attr("reset_view")(); }

py::object reset_button(py::handle view, const char* owner) {
    return module_attr("Button")("Reset UI",
                                 py::arg("on_click") = zdo::closure(kModule, std::string(owner) + ".<locals>.reset",
                                                                    {p("button")}, zdo::body<reset_clicked>,
                                                                    py::make_tuple(view)));
}

py::object PivotTable_get_error_output(py::handle self, py::handle exception) {
    py::object notification = module_attr("notification");
    if (zdo::is_instance(exception, zandoro_error()))
        return notification(py::str(exception), py::arg("type") = "error");
    py::str message(exception);
    for (const char* marker : kNonNumericMarkers)
        if (zdo::contains(message, py::str(marker)))
            return notification(module_attr("ERROR_MESSAGE_NONNUMERIC_AGGREGATION"), py::arg("type") = "error");
    if (zdo::is_instance(exception, PyExc_KeyError)) {
        if (zdo::truthy(self.attr("_df_columns_did_change")())) {
            py::object info =
                notification(module_attr("ERROR_MESSAGE_COLUMN_DOES_NOT_EXIST_ANYMORE"), py::arg("type") = "info");
            return ipywidget("VBox")(list_of({info, reset_button(self, "PivotTable._get_error_output")}));
        }
        return self.attr("_get_stacktrace")(exception);
    }
    if (zdo::is_instance(exception, PyExc_ValueError) && zdo::contains(py::str(exception), py::str("Grouper for")) &&
        zdo::contains(py::str(exception), py::str("not 1-dimensional")))
        return notification(module_attr("ERROR_MESSAGE_COLUMN_IN_MULTIPLE_DIMENSIONS"), py::arg("type") = "error");
    return self.attr("_get_stacktrace")(exception);
}

void PivotTable_reset_view(py::handle self) {
    self.attr("initialize_view")();
    self.attr("render")();
}

py::object PivotTable_get_stacktrace(py::handle self, py::handle exception) {
    py::object output = ipywidget("Output")();
    output.attr("add_class")("output-wrap-text");
    py::object append = output.attr("append_stderr");
    append(kGeneralHint);
    append(kGap);
    append(zdo::concat(zdo::concat(py::str(class_of(exception).attr("__name__")), py::str(": ")), py::str(exception)));
    append(kGap);
    try {
        py::object code = self.attr("get_code")();
        append("Code that produced the error:\n");
        append(kRule);
        append(code);
        append(kGap);
    } catch (py::error_already_set&) {
        // best effort: what was appended stays
    }
    append("Full stack trace:\n");
    append(kRule);
    append(zdo::lookup("traceback", "format_exc")());
    return output;
}

// ------------------------------------------------------------------ PivotTable: showing

void PivotTable_render(py::handle self) {
    self.attr("set_title")("Pivot Table");
    self.attr("set_content")(self.attr("top_notification_outlet"), self.attr("config_outlet_for_items"),
                             self.attr("config_outlet_for_search"), self.attr("code_outlet"),
                             self.attr("pivot_outlet"));
    self.attr("update_output")();
    self.attr("_update_top_notification_outlet")();
}

py::object PivotTable_df_columns_did_change(py::handle self) {
    py::list columns(self.attr("framekeeper").attr("get_current_df")().attr("columns"));
    return py::bool_(columns.not_equal(self.attr("old_df_columns")));
}

void PivotTable_update_top_notification_outlet(py::handle self) {
    py::object outlet = self.attr("top_notification_outlet");
    if (!zdo::truthy(self.attr("_df_columns_did_change")())) {
        zdo::widgets::replace_children(outlet, py::list(), self);
        return;
    }
    py::object hint = module_attr("notification")(kColumnsChangedText, py::arg("type") = "info");
    zdo::widgets::replace_children(outlet,
                                   list_of({hint, reset_button(self, "PivotTable._update_top_notification_outlet"),
                                            ipywidget("HTML")(py::arg("value") = "<br>")}),
                                   self);
}

py::object PivotTable_get_metainfos(py::handle self) {
    py::dict facts;
    for (py::handle row : py::iter(self.attr("config_items")))
        facts[zdo::concat("crosstabber_config_", py::str(class_of(row).attr("__name__")))] = py::bool_(true);
    return std::move(facts);
}

void set_names_in_new_row(py::handle self, const char* config_class, py::handle names) {
    self.attr("config_search").attr("value") = module_attr(config_class);
    py::list items(self.attr("config_items"));
    items[py::len(items) - 1].attr("columns_list").attr("value") = names;
}

void PivotTable_test_set_columns(py::handle self, py::handle column_names) {
    set_names_in_new_row(self, "Columns", column_names);
}

void PivotTable_test_set_rows(py::handle self, py::handle row_names) { set_names_in_new_row(self, "Rows", row_names); }

// ------------------------------------------------------------------ module

py::object property_class(py::handle m, const char* name, py::handle base,
                          std::initializer_list<std::pair<const char*, py::object>> attrs) {
    zdo::ClassBuilder cls(m, name, py::make_tuple(base));
    for (const auto& a : attrs) cls.attr(a.first, a.second);
    return cls.finish();
}

}  // namespace

ZDO_MODULE(m) {
    // Imports, bound by name.
    m.attr("pd") = zdo::import("pandas");
    m.attr("traceback") = zdo::import("traceback");
    m.attr("textwrap") = zdo::import("textwrap");
    py::handle ipywidgets = zdo::import("ipywidgets");
    m.attr("widgets") = ipywidgets;
    zdo::import_names(m, "IPython.display", {"Markdown", "HTML", "display"});
    py::handle helper = zdo::import_names(m, "zandoro.helper",
                                          {"TabViewable", "log_action", "log_error", "execute_async_after_10ms",
                                           "notification"});
    zdo::import_names(m, "zandoro.widgets",
                      {"Multiselect", "Singleselect", "Text", "CloseButton", "CopyButton", "Button"});

    // Constants.
    m.attr("CONFIG_TYPE_KWARGS") = py::str("kwargs");
    m.attr("CONFIG_TYPE_METHOD") = py::str("code");
    m.attr("CONFIG_TYPE_HINT") = py::str("hint");
    m.attr("LABEL_WIDTH") = py::str("180px");
    m.attr("SHOW_CODE") = py::bool_(true);
    m.attr("ERROR_MESSAGE_NONNUMERIC_AGGREGATION") = py::str(
        "You have selected a non-numeric column for the 'Values' property.<br>\n<br>\nPlease add the property "
        "'Aggregation Function' to the UI and specify an aggregation function that can be applied to non-numeric "
        "columns, e.g. 'Count/Size', 'First Value', or 'Last Value'.");
    m.attr("ERROR_MESSAGE_COLUMN_DOES_NOT_EXIST_ANYMORE") = py::str(
        "One of the columns that you use does not exist in the dataframe any more.<br>\nThis usually happens when "
        "you changed the dataframe and then switched back to the Pivot Table view.<br>\n<br>\nNow, you have 2 "
        "options:<br>\n1) Undo your dataframe changes<br>\n2) Reset the Pivot Table UI with the button below:");
    m.attr("ERROR_MESSAGE_COLUMN_IN_MULTIPLE_DIMENSIONS") = py::str(
        "You have selected a column for multiple dimensions e.g. for 'Columns', 'Rows' or 'Values'.<br>\nThis is "
        "(usually) not allowed because columns should only be used in 1 dimension.<br>\n<br>\nPlease remove the "
        "column that is used in multiple dimensions from at least 1 dimension.");

    const py::str overriden("TO BE OVERRIDEN");

    // Rows.
    zdo::ClassBuilder item(m, "ConfigItem", py::make_tuple(ipywidgets.attr("HBox")));
    item.method("__init__", {p("parent"), zdo::varargs(), zdo::kwonly("was_added_automatically", false), zdo::varkw()},
                zdo::body<ConfigItem_init>);
    item.method("get_code", {}, zdo::body<ConfigItem_get_code>);
    item.method("get_type", {}, zdo::body<ConfigItem_get_type>);
    item.method("render_again", {}, zdo::body<ConfigItem_render_again>);
    item.method("set_content", {zdo::varargs("embeddables"), zdo::varkw()}, zdo::body<ConfigItem_set_content>);
    item.method("is_valid", {}, zdo::body<ConfigItem_is_valid>);
    item.method("is_kwarg", {}, zdo::body<ConfigItem_is_kwarg>);
    item.method("is_method", {}, zdo::body<ConfigItem_is_method>);
    item.method("render", {}, zdo::body<ConfigItem_render>);
    py::object ConfigItem = item.finish(&ConfigItem_cls);

    zdo::ClassBuilder text_row(m, "TextfieldKwargsItem", py::make_tuple(ConfigItem));
    text_row.attr("name", overriden);
    text_row.attr("kwarg", overriden);
    text_row.attr("placeholder", py::str(""));
    text_row.attr("value", py::str(""));
    text_row.attr("has_string_value", py::bool_(false));
    text_row.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<TextfieldKwargsItem_init>);
    text_row.method("get_code", {}, zdo::body<TextfieldKwargsItem_get_code>);
    text_row.method("get_type", {}, zdo::body<TextfieldKwargsItem_get_type>);
    py::object TextfieldKwargsItem = text_row.finish(&TextfieldKwargsItem_cls);

    property_class(m, "MarginsName", TextfieldKwargsItem,
                   {{"name", py::str("Margins - column/row name")},
                    {"kwarg", py::str("margins_name")},
                    {"placeholder", py::str("Name of the margin, e.g. All")},
                    {"value", py::str("All")},
                    {"has_string_value", py::bool_(true)}});
    property_class(m, "FillValue", TextfieldKwargsItem,
                   {{"name", py::str("Replace missing values")},
                    {"kwarg", py::str("fill_value")},
                    {"placeholder", py::str("Numeric replace value, e.g. 0")}});

    zdo::ClassBuilder code_row(m, "TextfieldCodeItem", py::make_tuple(TextfieldKwargsItem));
    code_row.attr("code", overriden);
    code_row.method("get_type", {}, zdo::body<TextfieldCodeItem_get_type>);
    code_row.method("get_code", {}, zdo::body<TextfieldCodeItem_get_code>);
    py::object TextfieldCodeItem = code_row.finish(&TextfieldCodeItem_cls);

    property_class(m, "SetPrecision", TextfieldCodeItem,
                   {{"name", py::str("Set precision")},
                    {"code", py::str(".format(precision=%s)")},
                    {"placeholder", py::str("Max total number of digits, eg 4")}});

    zdo::ClassBuilder columns_row(m, "MultipleColumnsKwargsItem", py::make_tuple(ConfigItem));
    columns_row.attr("name", overriden);
    columns_row.attr("kwarg", overriden);
    columns_row.attr("placeholder", py::str("Choose columns"));
    columns_row.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<MultipleColumnsKwargsItem_init>);
    columns_row.method("get_code", {}, zdo::body<MultipleColumnsKwargsItem_get_code>);
    columns_row.method("get_type", {}, zdo::body<MultipleColumnsKwargsItem_get_type>);
    columns_row.method("_get_options", {}, zdo::body<columns_of_view_frame>);
    py::object MultipleColumnsKwargsItem = columns_row.finish(&MultipleColumnsKwargsItem_cls);

    property_class(m, "Columns", MultipleColumnsKwargsItem, {{"name", py::str("Columns")}, {"kwarg", py::str("columns")}});
    property_class(m, "Rows", MultipleColumnsKwargsItem, {{"name", py::str("Rows")}, {"kwarg", py::str("index")}});

    zdo::ClassBuilder choice_row(m, "SingleChoiceKwargsItem", py::make_tuple(ConfigItem));
    choice_row.attr("name", overriden);
    choice_row.attr("kwarg", overriden);
    choice_row.attr("placeholder", py::str("Choose option"));
    choice_row.attr("has_string_value", py::bool_(false));
    choice_row.attr("set_soft_value", py::bool_(false));
    choice_row.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<SingleChoiceKwargsItem_init>);
    choice_row.method("render_again", {}, zdo::body<SingleChoiceKwargsItem_render_again>);
    choice_row.method("get_code", {}, zdo::body<SingleChoiceKwargsItem_get_code>);
    choice_row.method("get_type", {}, zdo::body<SingleChoiceKwargsItem_get_type>);
    choice_row.method("_get_options", {}, zdo::body<SingleChoiceKwargsItem_get_options>);
    py::object SingleChoiceKwargsItem = choice_row.finish(&SingleChoiceKwargsItem_cls);

    zdo::ClassBuilder boolean_row(m, "BooleanKwargsItem", py::make_tuple(SingleChoiceKwargsItem));
    boolean_row.attr("placeholder", py::str("Choose state"));
    boolean_row.method("_get_options", {}, zdo::body<BooleanKwargsItem_get_options>);
    py::object BooleanKwargsItem = boolean_row.finish();

    property_class(m, "Margins", BooleanKwargsItem, {{"name", py::str("Margins")}, {"kwarg", py::str("margins")}});
    zdo::ClassBuilder dropna(m, "Dropna", py::make_tuple(BooleanKwargsItem));
    dropna.attr("name", py::str("Keep columns with missing values only"));
    dropna.attr("kwarg", py::str("dropna"));
    dropna.method("_get_options", {}, zdo::body<Dropna_get_options>);
    dropna.finish();
    property_class(m, "Observed", BooleanKwargsItem,
                   {{"name", py::str("Only show observed categorical values")}, {"kwarg", py::str("observed")}});

    zdo::ClassBuilder string_row(m, "SingleStringChoiceKwargsItem", py::make_tuple(SingleChoiceKwargsItem));
    string_row.attr("has_string_value", py::bool_(true));
    py::object SingleStringChoiceKwargsItem = string_row.finish();

    zdo::ClassBuilder aggfunc(m, "AggFunc_AggregationFunction", py::make_tuple(SingleStringChoiceKwargsItem));
    aggfunc.attr("name", py::str("Aggregation function"));
    aggfunc.attr("kwarg", py::str("aggfunc"));
    aggfunc.attr("placeholder", py::str("Choose function"));
    aggfunc.method("_get_options", {}, zdo::body<AggFunc_get_options>);
    aggfunc.method("get_code", {}, zdo::body<AggFunc_get_code>);
    aggfunc.finish(&AggFunc_cls);

    zdo::ClassBuilder column_name_row(m, "SingleColumnNameKwargsItem", py::make_tuple(SingleStringChoiceKwargsItem));
    column_name_row.attr("placeholder", py::str("Choose column"));
    column_name_row.method("_get_options", {}, zdo::body<columns_of_view_frame>);
    py::object SingleColumnNameKwargsItem = column_name_row.finish();

    property_class(m, "Values", SingleColumnNameKwargsItem, {{"name", py::str("Values")}, {"kwarg", py::str("values")}});

    py::list configs;
    for (const char* name : {"Columns", "Rows", "Values", "AggFunc_AggregationFunction", "Margins", "MarginsName",
                             "FillValue", "Dropna", "SetPrecision"})
        configs.append(m.attr(name));
    m.attr("PIVOT_CONFIGS") = configs;

    // The view.
    zdo::ClassBuilder view(m, "PivotTable", py::make_tuple(helper.attr("TabViewable")));
    view.method("__init__", {zdo::varkw()}, zdo::body<PivotTable_init>);
    view.method("initialize_view", {}, zdo::body<PivotTable_initialize_view>);
    view.method("_render_config_search", {p("focus_after_init", false)}, zdo::body<PivotTable_render_config_search>);
    view.method("_config_search_changed", {p("_", py::none())}, zdo::body<PivotTable_config_search_changed>);
    view.method("remove_config", {p("item")}, zdo::body<PivotTable_remove_config>);
    view.method("_add_config", {p("config_class"), p("was_added_automatically", false)},
                zdo::body<PivotTable_add_config>);
    view.method("_render_config_outlet", {zdo::varargs(), zdo::varkw()}, zdo::body<PivotTable_render_config_outlet>);
    view.method("_make_outlet", {p("title"), p("embeddable")}, zdo::body<PivotTable_make_outlet>);
    view.method("_render_code_outlet", {}, zdo::body<PivotTable_render_code_outlet>);
    view.method("_get_widget_with_code", {p("code_string")}, zdo::body<PivotTable_get_widget_with_code>);
    view.method("get_code", {}, zdo::body<PivotTable_get_code>);
    view.method("_crosstabber_returns_a_series", {p("df_name"), p("kwargs_code")},
                zdo::body<PivotTable_crosstabber_returns_a_series>);
    view.method("update_output", {zdo::varargs(), zdo::varkw()}, zdo::body<PivotTable_update_output>);
    view.method("_get_error_output", {p("exception")}, zdo::body<PivotTable_get_error_output>);
    view.method("_pivot_call", {p("kwargs_code")}, zdo::body<PivotTable_pivot_call>);
    view.method("reset_view", {}, zdo::body<PivotTable_reset_view>);
    view.method("_get_stacktrace", {p("exception")}, zdo::body<PivotTable_get_stacktrace>);
    view.method("render", {}, zdo::body<PivotTable_render>);
    view.method("_df_columns_did_change", {}, zdo::body<PivotTable_df_columns_did_change>);
    view.method("_update_top_notification_outlet", {}, zdo::body<PivotTable_update_top_notification_outlet>);
    view.method("get_metainfos", {}, zdo::body<PivotTable_get_metainfos>);
    view.method("test_set_columns", {p("column_names")}, zdo::body<PivotTable_test_set_columns>);
    view.method("test_set_rows", {p("row_names")}, zdo::body<PivotTable_test_set_rows>);
    view.finish(&PivotTable_cls);
}
