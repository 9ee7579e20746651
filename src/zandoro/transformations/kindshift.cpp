// zandoro.transformations.kindshift: changing the data type of one column.
//
//   option sections   small boxes below the target-type dropdown whose
//                     get_kwargs() gives the keyword arguments of the
//                     conversion call (a datetime format, an error behaviour)
//   handlers          one class per target type; each writes the pandas
//                     expression that converts the column, from its template
//                     or its own rule, and names its option section
//   DTYPE_TRANSFORMATION / DTYPE_CHOICES
//                     the target types in the order of the dropdown: seven
//                     main ones, a separator row, ten advanced ones
//   DtypeSelector     the target-type dropdown of one column with the handler
//                     and option section of the chosen type
//   DtypeTransformer  the form: column, old data type, target type, result
//                     column; one line of code, DF_OLD[<result>] = <expression>
//   ToIntegerTransformer ... ToTimedeltaTransformer
//                     the form with its target type fixed in advance
//
// Column names, result names and format texts enter the code as Python
// literals (repr), so any name is safe in the code and ordinary names read
// DF_OLD['name'].  Names and data types placed into HTML are escaped.
//
// On pandas 3 a column's text form is not always a registry key: text columns
// are `str`, datetimes come in several units, and the nullable types have
// capitalised names.  The chooser maps those families onto their registry
// rows and reports only the data types that really have none.

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"
#include "zdo/buffer.hpp"
#include "zdo/html.hpp"
#include "zdo/kernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.transformations.kindshift";
constexpr const char* kSeparatorNotice = "This is a separator. Please select another data type";

zdo::ClassRef StandardOptionsEmbeddable_cls;
zdo::ClassRef NoOptionsEmbeddable_cls;
zdo::ClassRef HTMLEmbeddable_cls;
zdo::ClassRef DatetimeOptionsEmbeddable_cls;
zdo::ClassRef DefaultHandler_cls;
zdo::ClassRef AdvancedSection_cls;
zdo::ClassRef DtypeSelector_cls;
zdo::ClassRef DtypeTransformer_cls;

// A name of this module, read at each call (so a rebinding takes effect).
using zdo::module_attr;

std::string df_old() { return py::str(module_attr("DF_OLD")); }

py::object text(const std::string& s) { return py::str(s); }

using zdo::html_of;

using zdo::widgets::html_widget;

py::object class_of(py::handle obj) { return zdo::borrow(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()))); }

// ------------------------------------------------------------------ option sections

void StandardOptionsEmbeddable_init(py::handle self, py::handle error_options, py::handle focus_after_init,
                                    py::dict /*kwargs*/) {
    zdo::super(StandardOptionsEmbeddable_cls, self).attr("__init__")();
    self.attr("error_dropdown") =
        module_attr("Singleselect")(py::arg("placeholder") = "Error behavior", py::arg("options") = error_options,
                                    py::arg("set_soft_value") = true, py::arg("focus_after_init") = focus_after_init,
                                    py::arg("width") = "sm");
    self.attr("_update_options_section")();
}

py::object StandardOptionsEmbeddable_get_kwargs(py::handle self) {
    py::dict kwargs;
    kwargs["errors"] = self.attr("error_dropdown").attr("value");
    return kwargs;
}

void StandardOptionsEmbeddable_update_options_section(py::handle self) {
    py::list children;
    children.append(html_widget("and"));
    children.append(self.attr("error_dropdown"));
    self.attr("children") = children;
}

// Accepts the keywords every section is built with and hands none to the box
// (the box would pass them on to object.__init__, which traitlets warns about).
void NoOptionsEmbeddable_init(py::handle self, py::dict /*kwargs*/) {
    zdo::super(NoOptionsEmbeddable_cls, self).attr("__init__")();
}

py::object empty_kwargs(py::handle /*self*/) { return py::dict(); }

void HTMLEmbeddable_init(py::handle self, py::handle html, py::dict /*kwargs*/) {
    zdo::super(HTMLEmbeddable_cls, self).attr("__init__")();
    self.attr("html") = html;
    py::list children;
    children.append(zdo::lookup("ipywidgets", "HTML")(html));
    self.attr("children") = children;
}

py::object HTMLEmbeddable_get_kwargs(py::handle self) {
    py::dict kwargs;
    kwargs["html"] = self.attr("html");
    return kwargs;
}

constexpr const char* kFormatDocumentation =
    "https://docs.python.org/3/library/datetime.html#strftime-and-strptime-format-codes";

std::string format_help_text() {
    const std::string indent = "\n            ";
    return std::string("<u>Format string examples:</u> <a href='") + kFormatDocumentation +
           "' target='_blank' class='zandoro-link'>(see full documentation)</a><br>" + indent +
           "2020-12-30 23:59:59 - %Y-%m-%d %H:%M:%S<br>" + indent +
           "Sunday 27 December 2020, UTC - %A %d %B %Y, %z<br>" + indent +
           "Sun 27 Dec 20, 11 AM, -0400 - %a %d %b %y, %I %p, %z<br>" + indent;
}

void DatetimeOptionsEmbeddable_init(py::handle self, py::handle focus_after_init, py::handle transformation,
                                    py::dict /*kwargs*/) {
    zdo::super(DatetimeOptionsEmbeddable_cls, self).attr("__init__")();
    self.attr("string_format_text") =
        module_attr("Text")(py::arg("value") = "", py::arg("placeholder") = "Format string (optional)",
                            py::arg("focus_after_init") = focus_after_init, py::arg("width") = "lg",
                            py::arg("execute") = transformation);
    py::object format_link = html_widget(format_help_text());
    py::list children;
    children.append(self.attr("string_format_text"));
    children.append(format_link);
    self.attr("children") = children;
}

// An empty field gives no keyword: pandas infers the format of the first value
// by itself (the keyword that once asked for that no longer exists).
py::object DatetimeOptionsEmbeddable_get_kwargs(py::handle self) {
    py::dict kwargs;
    py::object format = self.attr("string_format_text").attr("value");
    if (py::len(format) > 0) kwargs["format"] = format;
    return kwargs;
}

py::object DatetimeToStringOptionsEmbeddable_get_kwargs(py::handle self) {
    py::dict kwargs;
    py::object format = self.attr("string_format_text").attr("value");
    if (py::len(format) > 0) kwargs["date_format"] = format;
    return kwargs;
}

// ------------------------------------------------------------------ handlers

void DefaultHandler_init(py::handle self, py::handle column, py::handle source_dtype, py::handle has_na) {
    self.attr("column") = column;
    self.attr("source_dtype") = source_dtype;
    self.attr("has_na") = has_na;
    self.attr("embeddable_kwargs") = py::dict();
}

// key=value pairs for the keyword arguments of a call: booleans as True/False,
// texts as literals; other values are left out.
py::object DefaultHandler_kwargs_to_string(py::handle /*self*/, py::handle kwargs) {
    std::string out;
    for (py::handle key : py::iter(kwargs)) {
        py::object value = zdo::get_item(kwargs, key);
        std::string rendered;
        if (PyBool_Check(value.ptr())) rendered = value.ptr() == Py_True ? "True" : "False";
        else if (PyUnicode_Check(value.ptr())) rendered = zdo::code_literal(value);
        else continue;
        if (!out.empty()) out += ", ";
        out += std::string(py::str(key)) + "=" + rendered;
    }
    return text(out);
}

py::object DefaultHandler_get_options_embeddable(py::handle /*self*/) { return module_attr("NoOptionsEmbeddable"); }

// The keyword text of the section, ready to follow the call's last argument.
std::string keyword_suffix(py::handle handler, py::handle option_section) {
    std::string kwargs = py::str(handler.attr("kwargs_to_string")(option_section.attr("get_kwargs")()));
    return kwargs.empty() ? kwargs : ", " + kwargs;
}

// template % (column literal, keyword text); what is inserted is not read again.
py::object fill_template(py::handle handler, py::handle code_template, py::handle option_section) {
    py::tuple values = py::make_tuple(text(zdo::code_literal(handler.attr("column"))),
                                      text(keyword_suffix(handler, option_section)));
    return zdo::steal(PyUnicode_Format(code_template.ptr(), values.ptr()));
}

py::object DefaultHandler_get_code(py::handle self, py::handle option_section) {
    return fill_template(self, self.attr("default_code_template"), option_section);
}

bool is_datetime_dtype(py::handle dtype) { return zdo::truthy(module_attr("is_datetime64_any_dtype")(dtype)); }

std::string column_code(py::handle handler) { return df_old() + "[" + zdo::code_literal(handler.attr("column")) + "]"; }

py::object ToString_get_options_embeddable(py::handle self) {
    return module_attr(is_datetime_dtype(self.attr("source_dtype")) ? "DatetimeToStringOptionsEmbeddable"
                                                                     : "NoOptionsEmbeddable");
}

py::object ToString_get_code(py::handle self, py::handle option_section) {
    py::object kwargs = option_section.attr("get_kwargs")();
    py::object date_format = kwargs.attr("get")("date_format", "");
    if (is_datetime_dtype(self.attr("source_dtype")) && zdo::truthy(date_format))
        return self.attr("_get_datetime_code")(date_format);
    return text(column_code(self) + ".astype('string')");
}

py::object ToString_get_datetime_code(py::handle self, py::handle date_format) {
    return text(column_code(self) + ".dt.strftime(" + zdo::code_literal(date_format) + ")");
}

py::object ToDatetime_get_options_embeddable(py::handle /*self*/) {
    return module_attr("DatetimeOptionsEmbeddable");
}

// True for categories that are integers (their codes stand for whole numbers).
bool integer_categories(py::handle dtype) {
    if (!zdo::is_instance(dtype, zdo::lookup("pandas", "CategoricalDtype"))) return false;
    py::object categories = dtype.attr("categories").attr("dtype");
    py::handle types = zdo::import("pandas.api.types");
    return zdo::truthy(types.attr("is_integer_dtype")(categories)) && !zdo::truthy(types.attr("is_bool_dtype")(categories));
}

// Numbers with a format are read as the texts of their whole numbers (19580329
// with %Y%m%d; floats through the nullable integers, which keep the missing
// values): pandas reads numbers given a format that way only as a deprecated
// habit and means to read them as counts of a unit instead.
py::object ToDatetime_get_code(py::handle self, py::handle option_section) {
    py::object source = self.attr("source_dtype");
    py::handle types = zdo::import("pandas.api.types");
    const bool numbers = zdo::truthy(types.attr("is_numeric_dtype")(source)) &&
                         !zdo::truthy(types.attr("is_bool_dtype")(source)) &&
                         !zdo::truthy(types.attr("is_complex_dtype")(source));
    if ((numbers || integer_categories(source)) && zdo::contains(option_section.attr("get_kwargs")(), py::str("format"))) {
        const bool integers = zdo::truthy(types.attr("is_integer_dtype")(source));
        std::string as_texts = !numbers ? ".cat.rename_categories(str).astype('string')"
                               : integers ? ".astype('string')"
                                          : ".astype('Int64').astype('string')";
        return fill_template(self, text("pd.to_datetime(" + df_old() + "[%s]" + as_texts + "%s)"), option_section);
    }
    return fill_template(self, self.attr("default_code_template"), option_section);
}

py::object ToNullableInt_get_code(py::handle self, py::handle option_section) {
    std::string bits = py::str(self.attr("bit_size"));
    std::string type = zdo::truthy(self.attr("has_na")) ? "Int" : "int";
    return fill_template(self, text(df_old() + "[%s].astype('" + type + bits + "'%s)"), option_section);
}

py::object ToInt64_get_code(py::handle self, py::handle option_section) {
    std::string code_template;
    if (zdo::truthy(self.attr("has_na"))) {
        code_template = df_old() + "[%s].astype('Int64'%s)";
    } else if (zdo::truthy(module_attr("is_bool_dtype")(self.attr("source_dtype")))) {
        code_template = df_old() + "[%s].astype(int%s)";
    } else {
        // No downcast: the user gets the int64 they chose, also from a float column.
        code_template = "pd.to_numeric(" + df_old() + "[%s], errors='coerce'%s).astype('int64')";
    }
    return fill_template(self, text(code_template), option_section);
}

bool is_datetime_like(py::handle dtype) {
    return is_datetime_dtype(dtype) || zdo::truthy(zdo::lookup("pandas.api.types", "is_timedelta64_dtype")(dtype));
}

// Datetimes and timedeltas are cast, which pandas refuses as it does for the
// other float types: the numeric conversion would turn their missing values
// into the number -9223372036854775808.
py::object ToFloat64_get_code(py::handle self, py::handle option_section) {
    if (is_datetime_like(self.attr("source_dtype")))
        return fill_template(self, text(df_old() + "[%s].astype('float64'%s)"), option_section);
    return fill_template(self, self.attr("default_code_template"), option_section);
}

// A categorical column with missing values keeps them as NaN in an object
// column when cast to bool directly; through object it becomes bool like the
// other columns.
py::object ToBool_get_code(py::handle self, py::handle option_section) {
    py::object dtype = self.attr("source_dtype");
    bool categorical = zdo::is_instance(dtype, zdo::lookup("pandas", "CategoricalDtype"));
    if (categorical && zdo::truthy(self.attr("has_na")))
        return fill_template(self, text(df_old() + "[%s].astype(object).astype(bool%s)"), option_section);
    return fill_template(self, self.attr("default_code_template"), option_section);
}

void AdvancedSection_init(py::handle self, py::handle column, py::handle source_dtype, py::handle has_na) {
    zdo::super(AdvancedSection_cls, self)
        .attr("__init__")(py::arg("column") = column, py::arg("source_dtype") = source_dtype,
                          py::arg("has_na") = has_na);
    py::dict kwargs;
    kwargs["html"] = kSeparatorNotice;
    self.attr("embeddable_kwargs") = kwargs;
}

py::object AdvancedSection_get_options_embeddable(py::handle /*self*/) { return module_attr("HTMLEmbeddable"); }

// The form never asks the separator for code; a caller that does gets the notice.
py::object AdvancedSection_get_code(py::handle /*self*/, py::handle /*option_section*/) {
    zdo::raise_zandoro_error(kSeparatorNotice);
}

// ------------------------------------------------------------------ target type chooser

py::object has_na(py::handle series) {
    py::object missing = series.attr("isnull")().attr("values").attr("any")();
    return py::bool_(zdo::truthy(missing));
}

// The registry key of a column's data type, or None when it has none: the text
// of the type itself, or the row of its family on pandas 3 (text columns of
// any string type, naive datetimes and timedeltas of any unit, the nullable
// numeric and boolean types).
py::object registry_key_of(py::handle dtype) {
    py::object registry = module_attr("DTYPE_TRANSFORMATION");
    py::str name(dtype);
    if (!name.equal(module_attr("ADVANCED_SECTION_SEPARATOR")) && zdo::contains(registry, name)) return name;
    py::handle pd = zdo::import("pandas");
    if (zdo::is_instance(dtype, pd.attr("StringDtype"))) return py::str("string");
    py::handle numpy = zdo::import("numpy");
    if (zdo::is_instance(dtype, numpy.attr("dtype"))) {
        std::string kind = py::str(dtype.attr("kind"));
        if (kind == "M") return py::str("datetime64[ns]");
        if (kind == "m") return py::str("timedelta64[ns]");
        return py::none();
    }
    static const char* const nullable[][2] = {
        {"Int64", "int64"},   {"Int32", "int32"},   {"Int16", "int16"},     {"Int8", "int8"},
        {"UInt64", "uint64"}, {"UInt32", "uint32"}, {"UInt16", "uint16"},   {"UInt8", "uint8"},
        {"Float64", "float64"}, {"Float32", "float32"}, {"boolean", "bool"},
    };
    std::string text_form = name;
    for (const auto& pair : nullable)
        if (text_form == pair[0]) return py::str(pair[1]);
    return py::none();
}

void dropdown_changed(py::handle selector, py::handle /*dropdown*/) {
    selector.attr("_update_options_section")(py::arg("focus_after_init") = true);
}

void DtypeSelector_init(py::handle self, py::handle transformation, py::handle df, py::handle column,
                        py::handle target_dtype, py::handle focus_after_init, py::handle chosen_dtype) {
    zdo::super(DtypeSelector_cls, self).attr("__init__")();
    self.attr("transformation") = transformation;
    self.attr("df") = df;
    self.attr("column") = column;
    self.attr("target_dtype") = target_dtype;
    py::object series = zdo::get_item(df, column);
    self.attr("has_na") = module_attr("has_na")(series);
    py::object dtype = series.attr("dtype");
    self.attr("old_column_dtype") = dtype;
    if (registry_key_of(dtype).is_none())
        module_attr("log_error")("missing feature", self, zdo::concat("unavailable column dtype: ", py::str(dtype)));

    py::object on_change = zdo::closure(kModule, "DtypeSelector.__init__.<locals>.on_change", {p("dropdown")},
                                        zdo::body<dropdown_changed>, py::make_tuple(self));
    self.attr("dropdown") = module_attr("Singleselect")(
        py::arg("options") = module_attr("DTYPE_CHOICES"), py::arg("set_soft_value") = true,
        py::arg("focus_after_init") = focus_after_init, py::arg("width") = "md", py::arg("on_change") = on_change);
    // A type chosen before (for another column of the same form) stays chosen.
    const bool keep = target_dtype.is_none() && !chosen_dtype.is_none();
    self.attr("dropdown").attr("value") = keep ? chosen_dtype : target_dtype;
    self.attr("_update_options_section")(py::arg("focus_after_init") = false);
}

py::object registry_row(py::handle key) { return zdo::get_item(module_attr("DTYPE_TRANSFORMATION"), key); }

void DtypeSelector_update_options_section(py::handle self, py::handle focus_after_init) {
    py::object row = registry_row(self.attr("dropdown").attr("value"));
    py::object handler = row["handler"](py::arg("column") = self.attr("column"),
                                        py::arg("source_dtype") = self.attr("old_column_dtype"),
                                        py::arg("has_na") = self.attr("has_na"));
    self.attr("dtype_change_handler") = handler;
    py::object embeddable = handler.attr("get_options_embeddable")();
    py::object embeddable_kwargs = handler.attr("embeddable_kwargs");
    py::dict section_kwargs;
    section_kwargs["transformation"] = self.attr("transformation");
    section_kwargs["focus_after_init"] = focus_after_init;
    for (auto item : py::dict(embeddable_kwargs)) section_kwargs[item.first] = item.second;
    py::object option_section = embeddable(**section_kwargs);
    self.attr("option_section") = option_section;

    py::list children;
    py::object target_dtype = self.attr("target_dtype");
    if (zdo::truthy(target_dtype)) {
        std::string name = py::str(registry_row(target_dtype)["name"]);
        children.append(html_widget("<b>" + name + "</b>"));
    } else {
        children.append(self.attr("dropdown"));
    }
    children.append(option_section);
    self.attr("children") = children;
}

py::object DtypeSelector_get_code(py::handle self) {
    return self.attr("dtype_change_handler").attr("get_code")(self.attr("option_section"));
}

py::object DtypeSelector_get_description(py::handle self) {
    std::string name = py::str(registry_row(self.attr("dropdown").attr("value"))["name"]);
    return text("<b>Change data type</b> of " + html_of(self.attr("column")) + " to " + name);
}

py::object DtypeSelector_get_metainfos(py::handle self) {
    std::string from = py::str(self.attr("old_column_dtype"));
    std::string to = py::str(self.attr("dropdown").attr("value"));
    py::dict facts;
    facts[text("dtype_change_from_" + from)] = true;
    facts[text("dtype_change_to_" + to)] = true;
    facts["dtype_change_pair"] = text(from + " to " + to);
    return facts;
}

// ------------------------------------------------------------------ the form

void DtypeTransformer_init(py::handle self, py::tuple args, py::handle column, py::dict kwargs) {
    zdo::super(DtypeTransformer_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("column") = column;
    bool focus = zdo::truthy(column);
    self.attr("old_dtype_output") = zdo::lookup("ipywidgets", "HTML")();
    self.attr("dtype_selector_wrapper") = zdo::lookup("ipywidgets", "VBox")();
    self.attr("_setup_column_header")();
    self.attr("_update_old_dtype_output")();
    self.attr("_update_dtype_selector")(py::arg("focus_after_init") = focus);
}

void update_column(py::handle form, py::handle column_selector) {
    form.attr("set_column")(column_selector.attr("value"));
    form.attr("_update_old_dtype_output")();
    form.attr("_update_dtype_selector")();
}

void DtypeTransformer_setup_column_header(py::handle self) {
    py::object columns = py::list(self.attr("get_df")().attr("columns"));
    py::object VBox = zdo::lookup("ipywidgets", "VBox");
    py::list header;
    if (self.attr("column").is_none()) {
        if (py::len(columns) == 0)
            zdo::raise_zandoro_error("The dataframe has no columns.<br>There is no column whose data type "
                                     "could be changed");
        self.attr("set_column")(columns[py::int_(0)]);
        py::object on_change =
            zdo::closure(kModule, "DtypeTransformer._setup_column_header.<locals>.update_column",
                         {p("column_selector")}, zdo::body<update_column>, py::make_tuple(self));
        self.attr("column_selector") = module_attr("Singleselect")(
            py::arg("options") = columns, py::arg("focus_after_init") = true, py::arg("set_soft_value") = true,
            py::arg("placeholder") = "Choose column", py::arg("width") = "lg", py::arg("on_change") = on_change);
        header.append(html_widget("Change data type of column"));
        header.append(self.attr("column_selector"));
        header.append(html_widget("to"));
    } else {
        py::object column = self.attr("column");
        self.attr("new_column_name_input").attr("value") = py::str(column);
        header.append(self.attr("old_dtype_output"));
        header.append(html_widget("Change '" + html_of(column) + "' to"));
    }
    self.attr("column_header") = VBox(header);
}

void DtypeTransformer_update_old_dtype_output(py::handle self) {
    py::object series = zdo::get_item(self.attr("get_df")(), self.attr("column"));
    self.attr("old_dtype_output").attr("value") =
        text("Old data type: <b>" + html_of(series.attr("dtype")) + "</b>");
}

// The chooser of the current column.  When the user picks another column, the
// target type chosen (and a format typed, where the new type's section has the
// field too) carry over to the new chooser.
void DtypeTransformer_update_dtype_selector(py::handle self, py::handle focus_after_init) {
    py::object previous = py::getattr(self, "dtype_selector", py::none());
    py::object chosen = py::none();
    if (!previous.is_none()) chosen = previous.attr("dropdown").attr("value");
    py::object selector =
        module_attr("DtypeSelector")(self, self.attr("get_df")(), self.attr("column"),
                                     py::arg("target_dtype") = class_of(self).attr("target_dtype"),
                                     py::arg("focus_after_init") = focus_after_init, py::arg("chosen_dtype") = chosen);
    if (!previous.is_none()) {
        py::object typed = py::getattr(previous.attr("option_section"), "string_format_text", py::none());
        py::object field = py::getattr(selector.attr("option_section"), "string_format_text", py::none());
        if (!typed.is_none() && !field.is_none()) field.attr("value") = typed.attr("value");
    }
    self.attr("dtype_selector") = selector;
    py::list children;
    children.append(selector);
    self.attr("dtype_selector_wrapper").attr("children") = children;
}

void DtypeTransformer_render(py::handle self) {
    self.attr("set_title")(class_of(self).attr("modal_title"));
    self.attr("set_content")(self.attr("column_header"), self.attr("dtype_selector_wrapper"),
                             self.attr("relabeler_group"));
}

// ------------------------------------------------------------------ values that do not fit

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

// The first few distinct values of `series` where `mask` holds, as the user's
// values: "300, -2, 1000" (a column of one value repeated shows it once).
std::string first_values(py::handle series, py::handle mask) {
    constexpr size_t kShown = 3;
    py::object where = mask.attr("to_numpy")(py::arg("dtype") = "bool");
    py::object selected = series.attr("__getitem__")(where);
    std::vector<std::string> shown;
    try {
        for (py::handle value : selected.attr("drop_duplicates")().attr("head")(kShown).attr("tolist")())
            shown.push_back(zdo::repr(value));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_TypeError)) throw;
        // Values without a hash (lists, dicts) are told apart by their text,
        // among the first ones only.
        shown.clear();
        for (py::handle value : selected.attr("head")(1000).attr("tolist")()) {
            std::string text = zdo::repr(value);
            if (std::find(shown.begin(), shown.end(), text) == shown.end()) shown.push_back(text);
            if (shown.size() == kShown) break;
        }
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
        py::object outside = compare(numbers, lowest, Py_LT) | compare(numbers, highest, Py_GT);
        return outside.attr("fillna")(false).attr("astype")("bool");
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
    py::object where = mask.attr("to_numpy")(py::arg("dtype") = "bool");
    py::object labels = zdo::get_item(series.attr("index"), where)[py::slice(0, 3, 1)].attr("tolist")();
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
    for (int64_t i = 0; i < n; ++i) {
        const uint64_t raw = zdo::kernel::load<uint64_t>(in + i * values.stride());
        const bool negative = !is_unsigned && static_cast<int64_t>(raw) < 0;
        const uint64_t magnitude = negative ? uint64_t{0} - raw : raw;
        flags[i * out.stride()] = significant_bits_of(magnitude) > bits ? 1 : 0;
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

struct FloatMisfits {
    int64_t outside = 0;
    int64_t tiny = 0;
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
// of values[i] (float64): kFloatFits, kBeyondRange or kTooTiny.  Missing
// values and infinities fit.
FloatMisfits mark_float_misfits(const Buffer& values, double largest, double smallest_normal, int bits,
                                const Buffer& codes) {
    FloatMisfits found;
    const int64_t n = values.size();
    const char* in = values.data();
    char* out = codes.mutable_data();
    for (int64_t i = 0; i < n; ++i) {
        const double x = zdo::kernel::load<double>(in + i * values.stride());
        const double magnitude = std::fabs(x);
        int8_t code = kFloatFits;
        if (std::isfinite(x) && magnitude > largest) {
            code = kBeyondRange;
            ++found.outside;
        } else if (magnitude > 0 && magnitude < smallest_normal &&
                   std::fabs(subnormal_round_trip(x, bits) - x) > kTinyTolerance * magnitude) {
            code = kTooTiny;
            ++found.tiny;
        }
        out[i * codes.stride()] = static_cast<char>(code);
    }
    return found;
}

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

// Judges the values of a column (any type but categories) for the narrow float
// type `target`.  Whole numbers (integer types, Python ints, texts of digits)
// must come out exactly, counted by their significant bits; floats (and texts
// of them) are judged as floats: rounding to the nearest float of the target is
// accepted, as for 0.1, but not an overflow, nor a nonzero value that becomes 0
// or a far-off subnormal.  Texts that read as missing floats ("nan") stay
// missing values, as the cast reads them.
Verdict judge_narrow_float(py::handle values, const NumericTarget& target) {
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
        return whole_numbers_verdict(values, bits);
    }
    py::object floats;
    py::object whole;
    if (zdo::truthy(types.attr("is_numeric_dtype")(dtype))) {
        if (zdo::is_instance(dtype, np.attr("dtype")) &&
            zdo::truthy(np.attr("can_cast")(dtype, target.key, py::arg("casting") = "safe")))
            return verdict;  // float16 as float32: every value as it is
        floats = zdo::borrow(values);
    } else {
        // Texts and objects: read as floats, which is quick; where that fails,
        // the slower reading names the values that are no numbers.
        try {
            floats = values.attr("astype")("float64");
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
            py::object numbers = pd.attr("to_numeric")(values.attr("astype")("object"), py::arg("errors") = "coerce");
            py::object not_numbers = values.attr("notna")() & numbers.attr("isna")() & ~nan_texts(values);
            if (any_true(not_numbers)) return verdict_of(Misfit::kNotNumbers, not_numbers);
            floats = numbers.attr("astype")("float64");
        }
        whole = written_whole(values) & floats.attr("notna")().attr("to_numpy")(py::arg("dtype") = "bool");
    }
    // One pass over the floats finds those beyond the range and those too
    // close to 0 (whole numbers never are).
    py::object x = floats.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = np.attr("nan"));
    py::object codes = np.attr("empty")(py::len(x), py::arg("dtype") = "int8");
    FloatMisfits found;
    {
        const double largest = py::float_(np.attr("finfo")(target.key).attr("max")).cast<double>();
        const double smallest = py::float_(np.attr("finfo")(target.key).attr("smallest_normal")).cast<double>();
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
    if (whole && any_true(whole)) {
        py::object ints = pd.attr("to_numeric")(values.attr("astype")("object").attr("__getitem__")(whole));
        Verdict among_whole = whole_numbers_verdict(ints, bits);
        if (among_whole.misfit != Misfit::kFits) {
            py::object rows = np.attr("zeros")(py::len(values), py::arg("dtype") = "bool");
            rows.attr("__setitem__")(whole, among_whole.where.attr("to_numpy")(py::arg("dtype") = "bool"));
            among_whole.where = pd.attr("Series")(rows, py::arg("index") = values.attr("index"));
            return among_whole;
        }
    }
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
        verdict = judge_narrow_float(series, target);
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
                " cannot hold exactly, e.g. " + first_values(series, verdict.where) +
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
    if (target == nullptr) return;
    py::handle types = zdo::import("pandas.api.types");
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
        std::optional<py::object> floats;
        try {
            floats = series.attr("astype")("float64");
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
        }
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

// False when a column of objects holds no integer for sure (pandas' quick
// reading of the kinds of its values, with no Python call per value).
bool holds_integers(py::handle series) {
    std::string kinds = py::str(zdo::lookup("pandas.api.types", "infer_dtype")(series, py::arg("skipna") = true));
    return kinds.find("integer") != std::string::npos || kinds == "mixed";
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

// Whole numbers need a format to become dates: without one, pandas reads them
// as nanoseconds since 1970-01-01 (19580329 becomes 1970-01-01 00:00:00.019580329).
// `whole` marks the whole numbers of the column (the present values of a
// numeric column or of integer categories, the ints among objects).
void check_whole_numbers_dated(py::handle self, py::handle series, py::handle whole, const std::string& target_name) {
    std::string head = "Column <b>" + html_of(self.attr("column")) + "</b> holds whole numbers, e.g. " +
                       first_values(series, whole) + ".<br>Without a format, " + target_name +
                       " would read them as nanoseconds since 1970-01-01. ";
    py::object numbers = zdo::get_item(series, whole.attr("to_numpy")(py::arg("dtype") = "bool"));
    if (!zdo::truthy(zdo::lookup("pandas.api.types", "is_numeric_dtype")(numbers.attr("dtype"))))
        numbers = zdo::lookup("pandas", "to_numeric")(numbers.attr("astype")("object"));  // categories, objects
    if (reads_as_yyyymmdd(numbers))
        zdo::raise_zandoro_error(head + "They read as dates written yyyymmdd: please type the format <b>%Y%m%d</b>.");
    zdo::raise_zandoro_error(head + "Please type the format of the dates they write (such as <b>%Y%m%d</b> or "
                                    "<b>%Y</b>); numbers of seconds or days since a date need pd.to_datetime with "
                                    "their unit, in your own code.");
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
    // the step does); without one, whole numbers are refused.  Categories that
    // are integers and Python ints in a column of objects are whole numbers too.
    py::object readable = zdo::borrow(series);
    if (to_datetime && zdo::truthy(types.attr("is_numeric_dtype")(dtype))) {
        py::object fractional = not_whole(series);
        const bool whole = fractional.is_none() || !any_true(fractional);
        if (format.empty() && whole && any_true(present)) check_whole_numbers_dated(self, series, present, target_name);
        if (!format.empty()) {
            if (!whole)
                zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds numbers that are not whole, e.g. " +
                                         first_values(series, fractional) + ".<br>A format reads the dates that whole "
                                         "numbers write (19580329 with %Y%m%d). Please round them first.");
            readable = series.attr("astype")(fractional.is_none() ? "string" : "Int64");
            readable = readable.attr("astype")("string");
        }
    } else if (to_datetime && integer_categories(dtype)) {
        if (format.empty() && any_true(present)) check_whole_numbers_dated(self, series, present, target_name);
        readable = series.attr("cat").attr("rename_categories")(zdo::lookup("builtins", "str")).attr("astype")("string");
    } else if (to_datetime && format.empty() && py::str(dtype).equal(py::str("object")) &&
               holds_integers(series)) {
        // Among other objects too: pandas reads the ints as nanoseconds and the texts as dates.
        py::object integral = series.attr("map")(zdo::lookup("numbers", "Integral").attr("__instancecheck__"));
        py::object booleans = series.attr("map")(zdo::lookup("builtins", "bool").attr("__instancecheck__"));
        py::object integers = integral.attr("astype")("bool") & ~booleans.attr("astype")("bool");
        if (any_true(integers)) check_whole_numbers_dated(self, series, integers, target_name);
    }
    std::optional<py::object> converted;
    std::string failure;
    QuietTrial quiet;
    try {
        converted = convert(readable, **kwargs);
    } catch (py::error_already_set& error) {
        if (!is_conversion_error(error)) throw;
        failure = first_line(error);
        kwargs["errors"] = "coerce";
        try {
            converted = convert(readable, **kwargs);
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
            if (numeric && format.empty())
                zdo::raise_zandoro_error("Column <b>" + shown_column + "</b> holds numbers outside the range of " +
                                         target_name + ", e.g. " + examples + ".<br>" + target_name +
                                         " reads numbers as nanoseconds" + (to_datetime ? " since 1970-01-01" : "") +
                                         " and cannot hold these.");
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

// Missing values become booleans by their truth value (NaN true, None false);
// pandas' own missing value has none, and the cast fails on it.
void check_truth_values(py::handle self, py::handle series, const std::string& target_name) {
    py::object missing = series.attr("isna")();
    if (!any_true(missing)) return;
    py::object values = zdo::get_item(series, missing);
    if (zdo::is_instance(series.attr("dtype"), zdo::lookup("pandas", "CategoricalDtype")))
        values = values.attr("astype")("object");  // as the step casts them
    try {
        values.attr("astype")(zdo::lookup("builtins", "bool"));
    } catch (py::error_already_set& error) {
        if (!is_conversion_error(error)) throw;
        zdo::raise_zandoro_error("Column <b>" + html_of(self.attr("column")) + "</b> holds missing values, e.g. in " +
                                 first_rows(series, missing) + ".<br>They have no truth value and cannot be converted "
                                 "to " + target_name + ". Please drop or fill them first.");
    }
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

// A result name other than the column itself must be new: the assignment would
// overwrite that other column.  An empty field, or one of blanks only, names no
// column: the step would add one with a blank header, so it asks for a name (it
// does not guess the column itself, which would replace the user's values).
void check_result_name(py::handle self) {
    py::object result_name = py::str(self.attr("new_column_name_input").attr("value"));
    if (zdo::truthy(zdo::lookup("zandoro.helper.names", "is_blank_name")(result_name)) &&
        !result_name.equal(self.attr("column")))
        zdo::raise_zandoro_error("The new column has no name.<br>Please type a name for the new column, or the name "
                                 "of the converted column to replace it.");
    zdo::lookup("zandoro.helper.names", "check_new_columns")(
        zdo::list_of({result_name}), self.attr("get_df")().attr("columns"),
        py::arg("may_replace") = zdo::list_of({self.attr("column")}),
        py::arg("advice") = "Please type another name for the new column, or the name of the converted column to "
                            "replace it.");
}

py::object DtypeTransformer_is_valid_transformation(py::handle self) {
    py::object chosen = self.attr("dtype_selector").attr("dropdown").attr("value");
    if (chosen.equal(module_attr("ADVANCED_SECTION_SEPARATOR"))) return py::bool_(false);
    check_result_name(self);
    check_values_fit(self);
    check_values_readable(self);
    return py::bool_(true);
}

py::object DtypeTransformer_get_code(py::handle self) {
    py::object result_name = py::str(self.attr("new_column_name_input").attr("value"));
    std::string expression = py::str(self.attr("dtype_selector").attr("get_code")());
    return text(df_old() + "[" + zdo::code_literal(result_name) + "] = " + expression);
}

py::object DtypeTransformer_get_description(py::handle self) {
    return self.attr("dtype_selector").attr("get_description")();
}

py::object DtypeTransformer_get_metainfos(py::handle self) {
    return self.attr("dtype_selector").attr("get_metainfos")();
}

void DtypeTransformer_test_set_column_name(py::handle self, py::handle column_name) {
    self.attr("column_selector").attr("value") = column_name;
}

void DtypeTransformer_test_set_target_dtype(py::handle self, py::handle target_dtype) {
    self.attr("dtype_selector").attr("dropdown").attr("value") = target_dtype;
}

void DtypeTransformer_test_set_string_format(py::handle self, py::handle string_format) {
    self.attr("dtype_selector").attr("option_section").attr("string_format_text").attr("value") = string_format;
}

// ------------------------------------------------------------------ module set-up

struct Preset {
    const char* cls;
    const char* target_dtype;
    const char* modal_title;
};

}  // namespace

ZDO_MODULE(m) {
    m.attr("pd") = zdo::import("pandas");
    py::handle ipywidgets = zdo::import("ipywidgets");
    m.attr("widgets") = ipywidgets;
    py::handle pandas_types = zdo::import("pandas.api.types");
    m.attr("is_datetime64_any_dtype") = pandas_types.attr("is_datetime64_any_dtype");
    m.attr("is_bool_dtype") = pandas_types.attr("is_bool_dtype");
    zdo::import_names(m, "zandoro.helper", {"Transformation", "DF_OLD", "log_error"});
    zdo::import_names(m, "zandoro.widgets", {"Singleselect", "Text"});
    std::string frame = py::str(m.attr("DF_OLD"));

    // Error behaviours: (label, value of the keyword `errors`).
    py::tuple coerce = py::make_tuple("Coerce type", "coerce");
    py::tuple raise = py::make_tuple("Raise errors", "raise");
    py::tuple ignore = py::make_tuple("Ignore errors", "ignore");
    m.attr("COERCE_ERRORS") = coerce;
    m.attr("RAISE_ERRORS") = raise;
    m.attr("IGNORE_ERRORS") = ignore;

    // ------------------------------------------------ option sections
    py::object VBox = ipywidgets.attr("VBox");

    zdo::ClassBuilder standard(m, "StandardOptionsEmbeddable", py::make_tuple(VBox),
                               "A choice of error behaviour; get_kwargs() gives {'errors': <value>}.");
    py::list default_error_options;
    default_error_options.append(raise);
    default_error_options.append(ignore);
    standard.method("__init__", {p("error_options", default_error_options), p("focus_after_init", false), zdo::varkw()},
                    zdo::body<StandardOptionsEmbeddable_init>);
    standard.method("get_kwargs", {}, zdo::body<StandardOptionsEmbeddable_get_kwargs>);
    standard.method("_update_options_section", {}, zdo::body<StandardOptionsEmbeddable_update_options_section>);
    standard.finish(&StandardOptionsEmbeddable_cls);

    zdo::ClassBuilder no_options(m, "NoOptionsEmbeddable", py::make_tuple(VBox),
                                 "An empty section: the conversion call gets no keyword arguments.");
    no_options.method("__init__", {zdo::varkw()}, zdo::body<NoOptionsEmbeddable_init>);
    no_options.method("get_kwargs", {}, zdo::body<empty_kwargs>);
    no_options.finish(&NoOptionsEmbeddable_cls);

    zdo::ClassBuilder html_section(m, "HTMLEmbeddable", py::make_tuple(VBox),
                                   "Shows a fixed HTML text in place of options.");
    html_section.method("__init__", {p("html", ""), zdo::varkw()}, zdo::body<HTMLEmbeddable_init>);
    html_section.method("get_kwargs", {}, zdo::body<HTMLEmbeddable_get_kwargs>);
    html_section.finish(&HTMLEmbeddable_cls);

    zdo::ClassBuilder datetime_section(
        m, "DatetimeOptionsEmbeddable", py::make_tuple(VBox),
        "A format string for parsing datetimes; get_kwargs() gives {'format': <text>}, or nothing while the "
        "field is empty. Enter in the field executes the transformation.");
    datetime_section.method("__init__", {p("focus_after_init", false), p("transformation", py::none()), zdo::varkw()},
                            zdo::body<DatetimeOptionsEmbeddable_init>);
    datetime_section.method("get_kwargs", {}, zdo::body<DatetimeOptionsEmbeddable_get_kwargs>);
    py::object DatetimeOptions = datetime_section.finish(&DatetimeOptionsEmbeddable_cls);

    zdo::ClassBuilder to_string_section(
        m, "DatetimeToStringOptionsEmbeddable", py::make_tuple(DatetimeOptions),
        "A format string for writing datetimes as text; get_kwargs() gives {'date_format': <text>}, or nothing "
        "while the field is empty.");
    to_string_section.method("get_kwargs", {}, zdo::body<DatetimeToStringOptionsEmbeddable_get_kwargs>);
    to_string_section.finish();

    m.attr("ADVANCED_SECTION_SEPARATOR") = py::str("advanced section separator");

    // ------------------------------------------------ handlers
    py::object object = zdo::import("builtins").attr("object");

    zdo::ClassBuilder base(m, "DefaultHandler", py::make_tuple(object),
                           "Writes the pandas expression that converts `column` to one target type, from the class's "
                           "`default_code_template` (column literal, then the section's keyword text).");
    base.attr("default_code_template", py::str("TO BE OVERRIDEN"));
    base.method("__init__", {p("column"), p("source_dtype"), p("has_na")}, zdo::body<DefaultHandler_init>);
    base.method("kwargs_to_string", {p("kwargs")}, zdo::body<DefaultHandler_kwargs_to_string>);
    base.method("get_options_embeddable", {}, zdo::body<DefaultHandler_get_options_embeddable>);
    base.method("get_code", {p("option_section")}, zdo::body<DefaultHandler_get_code>);
    py::object DefaultHandler = base.finish(&DefaultHandler_cls);

    auto template_handler = [&](const char* cls, const std::string& code_template, py::handle on_base) {
        zdo::ClassBuilder handler(m, cls, py::make_tuple(on_base));
        handler.attr("default_code_template", py::str(code_template));
        return handler.finish();
    };

    zdo::ClassBuilder to_string(m, "ToString", py::make_tuple(DefaultHandler));
    to_string.method("get_options_embeddable", {}, zdo::body<ToString_get_options_embeddable>);
    to_string.method("get_code", {p("option_section")}, zdo::body<ToString_get_code>);
    to_string.method("_get_datetime_code", {p("date_format")}, zdo::body<ToString_get_datetime_code>);
    to_string.finish();

    zdo::ClassBuilder nullable(m, "ToNullableInt", py::make_tuple(DefaultHandler),
                               "Supports integer columns containing missing values (the nullable integer type of "
                               "pandas); a subclass gives the `bit_size`.");
    nullable.attr("bit_size", py::str("TO BE OVERRIDDEN"));
    nullable.method("get_code", {p("option_section")}, zdo::body<ToNullableInt_get_code>);
    py::object ToNullableInt = nullable.finish();

    zdo::ClassBuilder to_int64(m, "ToInt64", py::make_tuple(DefaultHandler));
    to_int64.method("get_code", {p("option_section")}, zdo::body<ToInt64_get_code>);
    to_int64.finish();

    for (int bits : {32, 16, 8}) {
        std::string cls = "ToInt" + std::to_string(bits);
        zdo::ClassBuilder sized(m, cls.c_str(), py::make_tuple(ToNullableInt));
        sized.attr("bit_size", py::int_(bits));
        sized.finish();
    }

    for (const char* bits : {"64", "32", "16", "8"}) {
        std::string cls = std::string("ToUnsignedInt") + bits;
        template_handler(cls.c_str(), frame + "[%s].astype('uint" + bits + "'%s)", DefaultHandler);
    }

    zdo::ClassBuilder to_float64(m, "ToFloat64", py::make_tuple(DefaultHandler));
    to_float64.attr("default_code_template",
                    py::str("pd.to_numeric(" + frame + "[%s], errors='coerce'%s).astype('float64')"));
    to_float64.method("get_code", {p("option_section")}, zdo::body<ToFloat64_get_code>);
    to_float64.finish();
    template_handler("ToFloat32", frame + "[%s].astype('float32'%s)", DefaultHandler);
    template_handler("ToFloat16", frame + "[%s].astype('float16'%s)", DefaultHandler);

    zdo::ClassBuilder to_bool(m, "ToBool", py::make_tuple(DefaultHandler));
    to_bool.attr("default_code_template", py::str(frame + "[%s].astype(bool%s)"));
    to_bool.method("get_code", {p("option_section")}, zdo::body<ToBool_get_code>);
    to_bool.finish();

    template_handler("ToCategory", frame + "[%s].astype('category'%s)", DefaultHandler);
    template_handler("ToObject", frame + "[%s].astype('object'%s)", DefaultHandler);

    zdo::ClassBuilder to_datetime(m, "ToDatetime", py::make_tuple(DefaultHandler));
    to_datetime.attr("default_code_template", py::str("pd.to_datetime(" + frame + "[%s]%s)"));
    to_datetime.method("get_options_embeddable", {}, zdo::body<ToDatetime_get_options_embeddable>);
    to_datetime.method("get_code", {p("option_section")}, zdo::body<ToDatetime_get_code>);
    to_datetime.finish();

    template_handler("ToTimedelta", "pd.to_timedelta(" + frame + "[%s]%s)", DefaultHandler);

    zdo::ClassBuilder advanced(m, "AdvancedSection", py::make_tuple(DefaultHandler),
                               "The separator row of the target types: shows a notice instead of options and "
                               "writes no code.");
    advanced.method("__init__", {p("column"), p("source_dtype"), p("has_na")}, zdo::body<AdvancedSection_init>);
    advanced.method("get_options_embeddable", {}, zdo::body<AdvancedSection_get_options_embeddable>);
    advanced.method("get_code", {p("option_section")}, zdo::body<AdvancedSection_get_code>);
    advanced.finish(&AdvancedSection_cls);

    // ------------------------------------------------ registry
    struct Row {
        const char* key;
        const char* name;
        const char* handler;
    };
    static const Row rows[] = {
        {"string", "String/Text", "ToString"},
        {"int64", "Integer", "ToInt64"},
        {"float64", "Float", "ToFloat64"},
        {"bool", "Boolean", "ToBool"},
        {"category", "Categorical/Factor", "ToCategory"},
        {"datetime64[ns]", "Datetime", "ToDatetime"},
        {"timedelta64[ns]", "Timedelta", "ToTimedelta"},
        {nullptr, "---- advanced options ----", "AdvancedSection"},
        {"object", "Object", "ToObject"},
        {"int32", "Integer (32-bit)", "ToInt32"},
        {"int16", "Integer (16-bit)", "ToInt16"},
        {"int8", "Integer (8-bit)", "ToInt8"},
        {"float32", "Float (32-bit)", "ToFloat32"},
        {"float16", "Float (16-bit)", "ToFloat16"},
        {"uint64", "Unsigned integer (64-bit)", "ToUnsignedInt64"},
        {"uint32", "Unsigned integer (32-bit)", "ToUnsignedInt32"},
        {"uint16", "Unsigned integer (16-bit)", "ToUnsignedInt16"},
        {"uint8", "Unsigned integer (8-bit)", "ToUnsignedInt8"},
    };
    py::dict registry;
    for (const Row& row : rows) {
        py::object key = row.key ? py::object(py::str(row.key)) : py::object(m.attr("ADVANCED_SECTION_SEPARATOR"));
        py::dict record;
        record["name"] = row.name;
        record["handler"] = m.attr(row.handler);
        registry[key] = record;
    }
    m.attr("DTYPE_TRANSFORMATION") = registry;
    py::list choices;
    for (auto item : registry) choices.append(py::make_tuple(item.second["name"], item.first));
    m.attr("DTYPE_CHOICES") = choices;

    // ------------------------------------------------ chooser
    zdo::def(m, "has_na", {p("series")}, zdo::body<has_na>, "True when the series holds at least one missing value.");

    zdo::ClassBuilder selector(m, "DtypeSelector", py::make_tuple(VBox),
                               "The target-type dropdown of one column, with the option section of the chosen "
                               "type; answers the step's code, description and usage facts.");
    selector.method("__init__",
                    {p("transformation"), p("df"), p("column"), p("target_dtype"), p("focus_after_init", true),
                     p("chosen_dtype", py::none())},
                    zdo::body<DtypeSelector_init>);
    selector.method("_update_options_section", {p("focus_after_init", py::none())},
                    zdo::body<DtypeSelector_update_options_section>);
    selector.method("get_code", {}, zdo::body<DtypeSelector_get_code>);
    selector.method("get_description", {}, zdo::body<DtypeSelector_get_description>);
    selector.method("get_metainfos", {}, zdo::body<DtypeSelector_get_metainfos>);
    selector.finish(&DtypeSelector_cls);
    // Its frame is held weakly: once the history lets the frame go, the form does not keep it.
    zdo::lookup("zandoro.helper.transformation", "hold_frame_weakly")(m.attr("DtypeSelector"));

    // ------------------------------------------------ form
    zdo::ClassBuilder form(m, "DtypeTransformer", py::make_tuple(m.attr("Transformation")),
                           "Changes the data type of one column. Keyword `column` fixes the column; without it "
                           "the form asks for one. The step assigns the converted column to the result column.");
    form.attr("target_dtype", py::none());
    form.attr("modal_title", py::str("Change data type"));
    form.method("__init__", {zdo::varargs(), zdo::kwonly("column", py::none()), zdo::varkw()},
                zdo::body<DtypeTransformer_init>);
    form.method("_setup_column_header", {}, zdo::body<DtypeTransformer_setup_column_header>);
    form.method("_update_old_dtype_output", {}, zdo::body<DtypeTransformer_update_old_dtype_output>);
    form.method("_update_dtype_selector", {p("focus_after_init", true)},
                zdo::body<DtypeTransformer_update_dtype_selector>);
    form.method("render", {}, zdo::body<DtypeTransformer_render>);
    form.method("is_valid_transformation", {}, zdo::body<DtypeTransformer_is_valid_transformation>);
    form.method("get_code", {}, zdo::body<DtypeTransformer_get_code>);
    form.method("get_description", {}, zdo::body<DtypeTransformer_get_description>);
    form.method("get_metainfos", {}, zdo::body<DtypeTransformer_get_metainfos>);
    form.method("test_set_column_name", {p("column_name")}, zdo::body<DtypeTransformer_test_set_column_name>);
    form.method("test_set_target_dtype", {p("target_dtype")}, zdo::body<DtypeTransformer_test_set_target_dtype>);
    form.method("test_set_string_format", {p("string_format")}, zdo::body<DtypeTransformer_test_set_string_format>);
    py::object DtypeTransformer = form.finish(&DtypeTransformer_cls);

    static const Preset presets[] = {
        {"ToIntegerTransformer", "int64", "To Integer"},
        {"ToInteger32Transformer", "int32", "To Integer (32-bit)"},
        {"ToInteger16Transformer", "int16", "To Integer (16-bit)"},
        {"ToInteger8Transformer", "int8", "To Integer (8-bit)"},
        {"ToUnsignedIntegerTransformer", "uint64", "To Unsigned Integer"},
        {"ToUnsignedInteger32Transformer", "uint32", "To Unsigned Integer (32-bit)"},
        {"ToUnsignedInteger16Transformer", "uint16", "To Unsigned Integer (16-bit)"},
        {"ToUnsignedInteger8Transformer", "uint8", "To Unsigned Integer (8-bit)"},
        {"ToFloatTransformer", "float64", "To Float"},
        {"ToFloat32Transformer", "float32", "To Float (32-bit)"},
        {"ToFloat16Transformer", "float16", "To Float (16-bit)"},
        {"ToBoolTransformer", "bool", "To Boolean"},
        {"ToCategoryTransformer", "category", "To Category"},
        {"ToStringTransformer", "string", "To String"},
        {"ToObjectTransformer", "object", "To Object"},
        {"ToDatetimeTransformer", "datetime64[ns]", "To Datetime"},
        {"ToTimedeltaTransformer", "timedelta64[ns]", "To Timedelta"},
    };
    for (const Preset& preset : presets) {
        zdo::ClassBuilder cls(m, preset.cls, py::make_tuple(DtypeTransformer));
        cls.attr("target_dtype", py::str(preset.target_dtype));
        cls.attr("modal_title", py::str(preset.modal_title));
        cls.finish();
    }
}
