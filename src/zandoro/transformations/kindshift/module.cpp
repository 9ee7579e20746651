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
// Before a step runs, the judges of the target's family (numbers.cpp,
// times.cpp, truths.cpp; see values.hpp) refuse a conversion that would change or lose a
// value, or that pandas would fail on.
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

#include "values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace py = pybind11;
using kindshift::compare;
using kindshift::first_line;
using kindshift::integer_categories;
using kindshift::is_conversion_error;
using kindshift::is_datetime_dtype;
using kindshift::is_datetime_like;
using kindshift::number_categories;
using kindshift::texts_among_numbers;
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
// What the code appends to the column before converting it (see mark_reading):
// "" for most columns.
std::string reading_of(py::handle handler) { return py::str(py::getattr(handler, "reading", py::str(""))); }

// The code first reads the column as the handler says (its `reading`), right
// after the column itself, the first thing every template names.
py::object fill_template(py::handle handler, py::handle code_template, py::handle option_section) {
    std::string column = zdo::code_literal(handler.attr("column"));
    py::tuple values = py::make_tuple(text(column), text(keyword_suffix(handler, option_section)));
    py::object code = zdo::steal(PyUnicode_Format(code_template.ptr(), values.ptr()));
    std::string reading = reading_of(handler);
    if (reading.empty()) return code;
    std::string written = py::str(code);
    std::string reference = df_old() + "[" + column + "]";
    const size_t at = written.find(reference);
    if (at == std::string::npos) return code;
    return text(written.insert(at + reference.size(), reading));
}

py::object DefaultHandler_get_code(py::handle self, py::handle option_section) {
    return fill_template(self, self.attr("default_code_template"), option_section);
}

std::string column_code(py::handle handler) {
    return df_old() + "[" + zdo::code_literal(handler.attr("column")) + "]" + reading_of(handler);
}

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

// Numbers with a format are read as the texts of their whole numbers (19580329
// with %Y%m%d; floats, also as categories, through the nullable integers,
// which keep the missing values): pandas reads numbers given a format that way only as a deprecated
// habit and means to read them as counts of a unit instead.
py::object ToDatetime_get_code(py::handle self, py::handle option_section) {
    py::object source = self.attr("source_dtype");
    py::handle types = zdo::import("pandas.api.types");
    const bool numbers = zdo::truthy(types.attr("is_numeric_dtype")(source)) &&
                         !zdo::truthy(types.attr("is_bool_dtype")(source)) &&
                         !zdo::truthy(types.attr("is_complex_dtype")(source));
    if ((numbers || number_categories(source)) && zdo::contains(option_section.attr("get_kwargs")(), py::str("format"))) {
        const bool integers = zdo::truthy(types.attr("is_integer_dtype")(source));
        std::string as_texts = !numbers ? (integer_categories(source) ? ".cat.rename_categories(str).astype('string')"
                                                                      : ".astype('float64').astype('Int64').astype('string')")
                               : integers ? ".astype('string')"
                                          : ".astype('Int64').astype('string')";
        return fill_template(self, text("pd.to_datetime(" + df_old() + "[%s]" + as_texts + "%s)"), option_section);
    }
    return fill_template(self, self.attr("default_code_template"), option_section);
}

// Texts among numbers with missing values (see texts_among_numbers): pandas'
// reading of numbers, which reads whole numbers and their texts exactly, then
// the nullable type.  The form sets the mark on the handler it makes.
bool reads_texts_among_numbers(py::handle handler) {
    return zdo::truthy(handler.attr("has_na")) &&
           zdo::truthy(py::getattr(handler, "texts_among_numbers", py::bool_(false)));
}

std::string texts_among_numbers_template(const std::string& nullable) {
    return "pd.to_numeric(" + df_old() + "[%s], dtype_backend='numpy_nullable'%s).astype('" + nullable + "')";
}

py::object ToNullableInt_get_code(py::handle self, py::handle option_section) {
    std::string bits = py::str(self.attr("bit_size"));
    if (reads_texts_among_numbers(self))
        return fill_template(self, text(texts_among_numbers_template("Int" + bits)), option_section);
    std::string type = zdo::truthy(self.attr("has_na")) ? "Int" : "int";
    return fill_template(self, text(df_old() + "[%s].astype('" + type + bits + "'%s)"), option_section);
}

bool casts_numbers(py::handle handler);

// pandas casts a category of whole numbers with a missing value to Int64 through
// float64, which rounds those beyond 2^53 (2^53 + 1 becomes 2^53).  Where a
// category lies there, the code takes each row's category from the categories
// made Int64 exactly (unsigned ones as UInt64 first: a category beyond Int64 is
// held by no row, which the judge has seen); elsewhere it stays the plain cast.
std::optional<std::string> exact_categories_template(py::handle source_dtype) {
    if (!integer_categories(source_dtype)) return std::nullopt;
    py::object categories = source_dtype.attr("categories");
    if (py::len(categories) == 0) return std::nullopt;
    const py::int_ exact(9007199254740992LL);  // 2^53
    const py::int_ exact_below(-9007199254740992LL);
    const py::int_ lowest(categories.attr("min")());
    const py::int_ highest(categories.attr("max")());
    if (!zdo::truthy(compare(highest, exact, Py_GT)) && !zdo::truthy(compare(lowest, exact_below, Py_LT)))
        return std::nullopt;
    const bool is_unsigned =
        zdo::truthy(zdo::lookup("pandas.api.types", "is_unsigned_integer_dtype")(categories.attr("dtype")));
    const std::string taken = "pd.array(s.cat.categories, dtype='" + std::string(is_unsigned ? "UInt64" : "Int64") +
                              "'" + (is_unsigned ? "" : "%s") + ").take(s.cat.codes, allow_fill=True)";
    return df_old() + "[%s].pipe(lambda s: pd.Series(" + taken + ", index=s.index)" +
           (is_unsigned ? ".astype('Int64'%s)" : "") + ")";
}

py::object ToInt64_get_code(py::handle self, py::handle option_section) {
    std::string code_template;
    if (reads_texts_among_numbers(self)) {
        code_template = texts_among_numbers_template("Int64");
    } else if (zdo::truthy(self.attr("has_na"))) {
        code_template = exact_categories_template(self.attr("source_dtype"))
                            .value_or(df_old() + "[%s].astype('Int64'%s)");
    } else if (zdo::truthy(module_attr("is_bool_dtype")(self.attr("source_dtype")))) {
        code_template = df_old() + "[%s].astype(int%s)";
    } else if (casts_numbers(self)) {
        code_template = df_old() + "[%s].astype('int64'%s)";
    } else if (number_categories(self.attr("source_dtype"))) {
        // A category of numbers: a cast of its categories, each value read once (pandas'
        // reading of numbers makes a Python object of every row first).  Integers as they
        // are; floats through float64, as pandas' reading gives them.
        code_template = df_old() + (integer_categories(self.attr("source_dtype")) ? "[%s].astype('int64'%s)"
                                                                                   : "[%s].astype('float64').astype('int64'%s)");
    } else {
        // No downcast: the user gets the int64 they chose, also from a float column.
        code_template = "pd.to_numeric(" + df_old() + "[%s], errors='coerce'%s).astype('int64')";
    }
    return fill_template(self, text(code_template), option_section);
}

// Datetimes and timedeltas are cast, which pandas refuses as it does for the
// other float types: the numeric conversion would turn their missing values
// into the number -9223372036854775808.
py::object ToFloat64_get_code(py::handle self, py::handle option_section) {
    // A category of numbers too: the cast of its categories gives what pandas' reading of
    // numbers gives (missing values as NaN), without a Python object for every row.
    // Numbers and truths the cast reads as pandas' reading of numbers does, once.
    if (is_datetime_like(self.attr("source_dtype")) || number_categories(self.attr("source_dtype")) ||
        casts_numbers(self))
        return fill_template(self, text(df_old() + "[%s].astype('float64'%s)"), option_section);
    return fill_template(self, self.attr("default_code_template"), option_section);
}

// A column of objects becomes float32 or float16 through pandas' reading of
// numbers, as for Float: the cast itself fails on pandas' missing value (pd.NA,
// which `astype(object)` of a nullable column holds).  Values that are no
// numbers were refused before the step runs, so none is coerced.
py::object ToNarrowFloat_get_code(py::handle self, py::handle option_section) {
    if (!py::str(self.attr("source_dtype")).equal(py::str("object")))
        return fill_template(self, self.attr("default_code_template"), option_section);
    std::string type = py::str(self.attr("float_type"));
    return fill_template(self, text("pd.to_numeric(" + df_old() + "[%s], errors='coerce'%s).astype('" + type + "')"),
                         option_section);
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

// A NaN held as a value in an Arrow float column is missing too, as in the column
// pandas holds without Arrow (arrow.values).
py::object has_na(py::handle series) {
    // A column pandas cannot compute on is read as its held form reads it (pandas
    // counts no missing value of a run-end encoded column), from its Arrow arrays:
    // the form opens without making that form (Python's objects, for some types).
    return zdo::lookup("zandoro.arrow.values", "held_has_missing")(series);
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
    // The dtype the targets' code reads: a column pandas cannot compute on in the
    // type of its held form (zandoro.arrow.held.held_form), any other as it is.
    self.attr("read_dtype") = zdo::lookup("zandoro.arrow.held", "held_form")(
                                  series.attr("iloc")[py::slice(0, 0, 1)])
                                  .attr("dtype");
    // A column backed by Arrow is of the family of the column pandas holds without Arrow.
    self.attr("judged_dtype") = kindshift::arrow_kind(dtype).empty()
                                    ? dtype
                                    : kindshift::as_judged(series.attr("iloc")[py::slice(0, 0, 1)]).attr("dtype");
    if (registry_key_of(self.attr("judged_dtype")).is_none())
        module_attr("log_error")("missing feature", self, zdo::concat("unavailable column dtype: ", py::str(dtype)));

    py::object on_change = zdo::closure(kModule, "DtypeSelector.__init__.<locals>.on_change", {p("dropdown")},
                                        zdo::body<dropdown_changed>, py::make_tuple(self));
    self.attr("dropdown") = module_attr("Singleselect")(
        py::arg("options") = module_attr("DTYPE_CHOICES"), py::arg("set_soft_value") = true,
        py::arg("focus_after_init") = focus_after_init, py::arg("width") = "md", py::arg("on_change") = on_change);
    // A type chosen before (for another column of the same form) stays chosen.  Set without
    // its on_change: the options section is built once, right below, not once for the choice
    // and again here (the first one closed at once).
    const bool keep = target_dtype.is_none() && !chosen_dtype.is_none();
    self.attr("dropdown").attr("_maybe_set_value")(keep ? chosen_dtype : target_dtype,
                                                   py::arg("trigger_on_change") = false);
    self.attr("_update_options_section")(py::arg("focus_after_init") = false);
}

py::object registry_row(py::handle key) { return zdo::get_item(module_attr("DTYPE_TRANSFORMATION"), key); }

// The signed integer handlers of a column with missing values learn whether it
// holds texts among numbers, judged once per chooser.
void mark_texts_among_numbers(py::handle selector, py::handle handler) {
    if (!zdo::truthy(selector.attr("has_na"))) return;
    std::string key = py::str(selector.attr("dropdown").attr("value"));
    if (key.rfind("int", 0) != 0) return;
    if (!py::hasattr(selector, "_texts_among_numbers"))
        selector.attr("_texts_among_numbers") =
            py::bool_(texts_among_numbers(zdo::get_item(selector.attr("df"), selector.attr("column"))));
    handler.attr("texts_among_numbers") = selector.attr("_texts_among_numbers");
}

bool is_number_target(const std::string& key) {
    return key.rfind("int", 0) == 0 || key.rfind("uint", 0) == 0 || key.rfind("float", 0) == 0;
}

// Where a target's code on a column backed by Arrow would not give what it
// gives on the column pandas holds without Arrow, the handler reads the column
// as the table of Arrow kinds says first (zandoro.arrow.conversions.target_reading:
// a column pandas cannot compute on in its held form, a dictionary of dates or
// points in time decoded with their zone, dates and durations to numbers and
// timestamps and durations to String in their unit, decimals, dictionaries and
// lists as Python's values, floats that hold a NaN as a value as numpy's floats).
void mark_reading(py::handle selector, py::handle handler) {
    if (kindshift::arrow_kind(selector.attr("old_column_dtype")).empty()) return;
    py::object series = zdo::get_item(selector.attr("df"), selector.attr("column"));
    py::object reading = zdo::lookup("zandoro.arrow.conversions", "target_reading")(
        series, selector.attr("dropdown").attr("value"));
    if (reading.is_none()) return;
    handler.attr("reading") = reading;
    // A dictionary of numbers is read as its counterpart, a category of numbers: a number
    // target then writes its code for that category (a cast of its categories).
    py::object judged = selector.attr("judged_dtype");
    const std::string read = py::str(reading);
    const std::string as_category = ".astype('category')";
    if (is_number_target(py::str(selector.attr("dropdown").attr("value"))) && number_categories(judged) &&
        read.size() >= as_category.size() &&
        read.compare(read.size() - as_category.size(), as_category.size(), as_category) == 0)
        handler.attr("source_dtype") = judged;
}

// Whether a column of `dtype` holds numbers or truths pandas casts to a number type
// exactly as its reading of numbers (pd.to_numeric) would give them: numpy's, the
// nullable ones and Arrow's (Arrow's 16-bit floats and decimals aside).  The cast
// then reads the column once, where the reading first copies it whole.
bool numbers_as_they_are(py::handle dtype) {
    if (zdo::is_instance(dtype, zdo::lookup("numpy", "dtype"))) {
        const std::string kind = py::str(dtype.attr("kind"));
        return kind == "i" || kind == "u" || kind == "f" || kind == "b";
    }
    if (zdo::is_instance(dtype, zdo::lookup("pandas.core.dtypes.dtypes", "BaseMaskedDtype"))) return true;
    if (!zdo::is_instance(dtype, zdo::lookup("pandas", "ArrowDtype"))) return false;
    py::object held = dtype.attr("pyarrow_dtype");
    py::handle types = zdo::import("pyarrow.types");
    return zdo::truthy(types.attr("is_integer")(held)) || zdo::truthy(types.attr("is_float32")(held)) ||
           zdo::truthy(types.attr("is_float64")(held)) || zdo::truthy(types.attr("is_boolean")(held));
}

// A number target's handler of a column of such numbers, read as it is, casts it.
void mark_cast(py::handle selector, py::handle handler) {
    if (!reading_of(handler).empty() || !is_number_target(py::str(selector.attr("dropdown").attr("value")))) return;
    if (numbers_as_they_are(selector.attr("old_column_dtype"))) handler.attr("casts_numbers") = true;
}

bool casts_numbers(py::handle handler) { return zdo::truthy(py::getattr(handler, "casts_numbers", py::bool_(false))); }

void DtypeSelector_update_options_section(py::handle self, py::handle focus_after_init) {
    py::object row = registry_row(self.attr("dropdown").attr("value"));
    py::object handler = row["handler"](py::arg("column") = self.attr("column"),
                                        py::arg("source_dtype") = self.attr("read_dtype"),
                                        py::arg("has_na") = self.attr("has_na"));
    mark_texts_among_numbers(self, handler);
    mark_reading(self, handler);
    mark_cast(self, handler);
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
    // The section it showed before (a choice made while the form was being built
    // makes one more) is closed, unless the selector still holds it.
    zdo::widgets::replace_children(self, children, self);
}

py::object DtypeSelector_get_code(py::handle self) {
    return self.attr("dtype_change_handler").attr("get_code")(self.attr("option_section"));
}

// The unit of the numbers that dates and times, or durations, of `dtype` become:
// "seconds since 1970-01-01", "microseconds".  Empty for other types.
std::string number_unit(py::handle dtype) {
    if (!is_datetime_like(dtype)) return "";
    std::string written = py::str(dtype);  // datetime64[ns], datetime64[us, UTC], timedelta64[s]
    const size_t open = written.find('[');
    const size_t close = written.find_first_of(",]", open);
    if (open == std::string::npos || close == std::string::npos) return "";
    std::string unit = written.substr(open + 1, close - open - 1);
    static const char* const names[][2] = {
        {"s", "seconds"}, {"ms", "milliseconds"}, {"us", "microseconds"}, {"ns", "nanoseconds"}};
    std::string named;
    for (const auto& pair : names)
        if (unit == pair[0]) named = pair[1];
    if (named.empty()) return "";
    if (!is_datetime_dtype(dtype)) return named;
    const bool zoned = !py::getattr(dtype, "tz", py::none()).is_none();
    return named + " since 1970-01-01" + (zoned ? " UTC" : "");
}

// Where the number a date or a duration becomes depends on its unit, the
// description says it: "to Integer (seconds since 1970-01-01)"; a typed format
// of dates is named too: "to Datetime with the format '%d.%m.%Y'".
py::object DtypeSelector_get_description(py::handle self) {
    std::string key = py::str(self.attr("dropdown").attr("value"));
    std::string name = py::str(registry_row(self.attr("dropdown").attr("value"))["name"]);
    std::string unit = is_number_target(key) ? number_unit(self.attr("judged_dtype")) : "";
    std::string format;
    py::dict kwargs(self.attr("option_section").attr("get_kwargs")());
    for (const char* keyword : {"format", "date_format"})
        if (kwargs.contains(keyword)) format = " with the format '" + html_of(kwargs[keyword]) + "'";
    return text("<b>Change data type</b> of " + html_of(self.attr("column")) + " to " + name +
                (unit.empty() ? "" : " (" + unit + ")") + format);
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
        zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
            self.attr("get_df")(), "whose data type could be changed");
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

void check_values(py::handle self);

py::object DtypeTransformer_is_valid_transformation(py::handle self) {
    py::object chosen = self.attr("dtype_selector").attr("dropdown").attr("value");
    if (chosen.equal(module_attr("ADVANCED_SECTION_SEPARATOR"))) return py::bool_(false);
    check_result_name(self);
    check_values(self);
    return py::bool_(true);
}

// ------------------------------------------------------------------ one reading a step
//
// The check of a Datetime or Timedelta step reads the column as the step does,
// which is the costly part of both.  So the check runs the step's own code (a
// trial), and the step, run right after it, takes that run instead of running
// the code again: the column is converted once.  The trial's warnings are held
// back and given when the step takes the run (a refused step warns of nothing).

// Keeps the warnings raised while alive (none is shown).
class HeldWarnings {
   public:
    HeldWarnings() : manager_(zdo::lookup("warnings", "catch_warnings")(py::arg("record") = true)) {
        log_ = manager_.attr("__enter__")();
        zdo::lookup("warnings", "simplefilter")("always");
    }
    ~HeldWarnings() {
        try {
            manager_.attr("__exit__")(py::none(), py::none(), py::none());
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable(__func__);
        }
    }
    HeldWarnings(const HeldWarnings&) = delete;
    HeldWarnings& operator=(const HeldWarnings&) = delete;
    py::object log() const { return log_; }

   private:
    py::object manager_;
    py::object log_;
};

// Gives the warnings `held` (warnings.WarningMessage) as the step's own run
// would: from the place each names, through the user's filters, each one once
// per step where the filters say so.
void give_warnings(py::handle held) {
    py::handle warnings = zdo::import("warnings");
    py::dict registry;  // the step's code runs in a fresh namespace, with a fresh registry
    for (py::handle warning : held) {
        py::object filename = warning.attr("filename");
        // Code compiled from a text (the step's) has no module name: Python calls it "<string>".
        const bool from_text = PyUnicode_Check(filename.ptr()) && zdo::truthy(filename.attr("startswith")("<"));
        warnings.attr("warn_explicit")(warning.attr("message"), warning.attr("category"), filename,
                                       warning.attr("lineno"), from_text ? py::object(py::str("<string>")) : py::none(),
                                       registry, py::none(), warning.attr("source"));
    }
}

// The column the step's own code makes, run as the step runs it, with its
// warnings held back; kept for the step while the form runs one.  Empty with
// `failure` set to pandas' reason where pandas fails on the values, empty
// without where the code's result is not one column.
std::optional<py::object> step_trial(py::handle form, std::string& failure) {
    if (!zdo::is_instance(form, DtypeTransformer_cls.get())) return std::nullopt;
    py::object code = form.attr("get_code")();
    py::object frame = form.attr("get_df")();
    py::object scope;
    py::object held;
    {
        HeldWarnings warnings;
        try {
            scope = zdo::super(DtypeTransformer_cls, form).attr("_run_code")(code);
        } catch (py::error_already_set& error) {
            if (!is_conversion_error(error)) throw;
            failure = first_line(error);
            return std::nullopt;
        }
        held = warnings.log();
    }
    py::object result_name = py::str(form.attr("new_column_name_input").attr("value"));
    py::object converted = zdo::get_item(zdo::get_item(scope, py::str(df_old())), result_name);
    if (!zdo::is_instance(converted, zdo::lookup("pandas", "Series"))) return std::nullopt;
    if (zdo::truthy(form.attr("_keep_step_trial"))) form.attr("_step_trial") = py::make_tuple(code, frame, scope, held);
    return converted;
}

// Refuses, before anything runs, a conversion that would change or lose a value,
// or that pandas would fail on with its own message: the judges of the
// target's family read the column.
void check_values(py::handle self) {
    std::string key = py::str(self.attr("dtype_selector").attr("dropdown").attr("value"));
    const bool to_datetime = key == "datetime64[ns]";
    if (key == "string") {
        // Texts keep every value as it is; bytes are read as UTF-8 texts.
        py::object series = kindshift::as_judged(zdo::get_item(self.attr("get_df")(), self.attr("column")));
        return kindshift::check_text_target(self, series, py::str(registry_row(py::str(key))["name"]));
    }
    if (!is_number_target(key) && !to_datetime && key != "timedelta64[ns]" && key != "bool" && key != "category")
        return;  // Object keeps every value as it is
    std::string target_name = py::str(registry_row(py::str(key))["name"]);
    // A column backed by Arrow is judged as the column pandas holds without Arrow;
    // Arrow's intervals to Timedelta as the durations the step makes of them.
    py::object column = zdo::get_item(self.attr("get_df")(), self.attr("column"));
    py::object dtype = py::getattr(column, "dtype", py::none());
    const bool intervals =
        key == "timedelta64[ns]" && zdo::truthy(zdo::lookup("zandoro.arrow.intervals", "holds_intervals")(dtype));
    py::object series = intervals ? kindshift::judged_interval_durations(self, column, target_name)
                                  : kindshift::as_judged(column);
    kindshift::check_number_target(self, series, key, target_name);
    if (to_datetime || key == "timedelta64[ns]") {
        kindshift::StepTrial trial = [self](std::string& failure) { return step_trial(self, failure); };
        return kindshift::check_time_target(self, series, to_datetime, target_name, trial);
    }
    if (key == "bool") return kindshift::check_truth_target(self, series, target_name);
    if (key == "category") return kindshift::check_category_target(self, series, target_name);
}

// The step's run: the trial its check made, where it ran this very code on
// this very frame; otherwise the code, run as every step runs it.
py::object DtypeTransformer_run_code(py::handle self, py::handle code) {
    py::object kept = self.attr("_step_trial");
    if (!kept.is_none()) {
        self.attr("_step_trial") = py::none();
        py::tuple trial = kept;
        if (py::object(trial[0]).equal(code) && py::object(trial[1]).is(self.attr("get_df")())) {
            give_warnings(trial[3]);
            return trial[2];
        }
    }
    return zdo::super(DtypeTransformer_cls, self).attr("_run_code")(code);
}

// While alive, the form keeps the trial of its check for the step; after, it
// keeps none (a trial outlives no step, run or refused).
class TrialsKept {
   public:
    explicit TrialsKept(py::handle form) : form_(form) { form_.attr("_keep_step_trial") = true; }
    ~TrialsKept() {
        if (PyObject_SetAttrString(form_.ptr(), "_keep_step_trial", Py_False) != 0 ||
            PyObject_SetAttrString(form_.ptr(), "_step_trial", Py_None) != 0)
            PyErr_WriteUnraisable(form_.ptr());
    }
    TrialsKept(const TrialsKept&) = delete;
    TrialsKept& operator=(const TrialsKept&) = delete;

   private:
    py::handle form_;
};

py::object DtypeTransformer_apply_step(py::handle self) {
    TrialsKept kept(self);
    return zdo::super(DtypeTransformer_cls, self).attr("_apply_step")();
}

py::object DtypeTransformer_get_code(py::handle self) {
    py::object result_name = py::str(self.attr("new_column_name_input").attr("value"));
    std::string expression = py::str(self.attr("dtype_selector").attr("get_code")());
    return text(df_old() + "[" + zdo::code_literal(result_name) + "] = " + expression);
}

// The result column is named when it is another than the converted one.
py::object DtypeTransformer_get_description(py::handle self) {
    std::string description = py::str(self.attr("dtype_selector").attr("get_description")());
    py::str result_name(self.attr("new_column_name_input").attr("value"));
    if (!result_name.equal(py::str(self.attr("column")))) description += " as '" + html_of(result_name) + "'";
    return text(description);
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
    for (const char* type : {"float32", "float16"}) {
        std::string cls = std::string("ToFloat") + (type + 5);
        zdo::ClassBuilder narrow(m, cls.c_str(), py::make_tuple(DefaultHandler));
        narrow.attr("default_code_template", py::str(frame + "[%s].astype('" + type + "'%s)"));
        narrow.attr("float_type", py::str(type));
        narrow.method("get_code", {p("option_section")}, zdo::body<ToNarrowFloat_get_code>);
        narrow.finish();
    }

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
    zdo::def(m, "has_na", {p("series")}, zdo::body<has_na>,
             "True when the series holds at least one missing value (a NaN held in an Arrow float column too).");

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
    form.attr("_keep_step_trial", py::bool_(false));
    form.attr("_step_trial", py::none());
    form.method("_apply_step", {}, zdo::body<DtypeTransformer_apply_step>);
    form.method("_run_code", {p("code")}, zdo::body<DtypeTransformer_run_code>);
    form.method("get_description", {}, zdo::body<DtypeTransformer_get_description>);
    form.method("get_metainfos", {}, zdo::body<DtypeTransformer_get_metainfos>);
    form.method("test_set_column_name", {p("column_name")}, zdo::body<DtypeTransformer_test_set_column_name>);
    form.method("test_set_target_dtype", {p("target_dtype")}, zdo::body<DtypeTransformer_test_set_target_dtype>);
    form.method("test_set_string_format", {p("string_format")}, zdo::body<DtypeTransformer_test_set_string_format>);
    // It reads a column pandas cannot compute on in its held form (mark_reading).
    form.attr("reads_values", py::bool_(false));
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
