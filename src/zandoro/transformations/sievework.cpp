// zandoro.transformations.sievework: the form "Filter rows".
//
//   FilterTransformer      keep ("Select rows") or drop the rows where a chain
//                          of conditions holds; one line of .loc code
//   ConditionSection       the growable list of condition rows; joins their
//                          code and descriptions strictly left to right:
//                          ((A) & (B)) | (E)
//   ConditionRow           connector (and/or, added rows only), column,
//                          condition from the catalogue of the column's kind,
//                          and the condition's input; a message instead of the
//                          catalogue for a column that cannot be filtered
//   condition widgets      ConditionMixin and its subclasses: no input (missing,
//                          true, false), a text (starts/ends with), contains with
//                          case and regular-expression boxes, a date text, a
//                          formula with completion of column names, a list of
//                          values (a choice box, or text fields for columns of
//                          100,000 distinct values or more)
//   *_DROPDOWN_OPTIONS     the five catalogues: label -> condition class and the
//                          templates it fills
//
// Generated code: column names, typed texts and chosen values enter the code as
// Python literals (repr), so DF_OLD['price'] for an ordinary name and a literal
// that evaluates to exactly the name or text otherwise; a formula must be one
// expression and is rewritten by exprforge._replace_column_names.  The catalogue
// templates therefore hold bare %s slots where the literals go.  Descriptions are
// HTML: names, typed texts and values are escaped, the markup is our own.
//
// Dropping rows drops exactly the rows where the chain holds: a comparison on a
// column with missing values of a nullable type (Int64, boolean, Arrow) gives
// <NA> there, which .loc takes as false; negated, <NA> stays <NA> and those rows
// would be dropped too.  The drop code therefore fills <NA> with False before
// negating it: ~(chain).fillna(False).

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "date_texts.hpp"

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.transformations.sievework";

zdo::ClassRef ConditionMixin_cls;
zdo::ClassRef SimpleDropdownDefaultCondition_cls;
zdo::ClassRef SimpleTextfieldCondition_cls;
zdo::ClassRef FormulaCondition_cls;
zdo::ClassRef ContainsFilterTextfieldCondition_cls;
zdo::ClassRef DatetimeTextfieldCondition_cls;
zdo::ClassRef TextfieldSelector_cls;
zdo::ClassRef TextfieldSelectorGroup_cls;
zdo::ClassRef MultiColumnValuesCondition_cls;
zdo::ClassRef ConditionRow_cls;
zdo::ClassRef ConditionSection_cls;
zdo::ClassRef FilterTransformer_cls;

// A name of this module, read at each call.
using zdo::module_attr;

py::object widget(const char* name) { return zdo::lookup("ipywidgets", name); }

std::string df_old() { return py::str(module_attr("DF_OLD")); }

// The text of a value (str()), escaped for HTML text content.
py::str html(py::handle value) { return py::str(zdo::html_text(std::string(py::str(value)))); }

py::str literal(py::handle value) { return py::str(zdo::code_literal(value)); }

// template % values, as the interpreter formats it.
py::object fill(py::handle tmpl, py::tuple values) { return zdo::steal(PyUnicode_Format(tmpl.ptr(), values.ptr())); }

[[noreturn]] void not_implemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

using zdo::list_of;

py::object attr_or_none(py::handle obj, const char* name) { return py::getattr(obj, name, py::none()); }

// ------------------------------------------------------------------ condition base

void ConditionMixin_init(py::handle self, py::handle condition_row, py::handle description_template,
                         py::handle code_template, py::handle first_render, py::dict /*kwargs*/) {
    zdo::super(ConditionMixin_cls, self).attr("__init__")();
    self.attr("condition_row") = condition_row;
    self.attr("df") = condition_row.attr("df");
    self.attr("column") = condition_row.attr("column");
    self.attr("description_template") = description_template;
    self.attr("code_template") = code_template;
    self.attr("focus_after_init") = py::bool_(!zdo::truthy(first_render));
}

py::object ConditionMixin_is_valid_condition(py::handle /*self*/) { return py::bool_(true); }

py::object ConditionMixin_not_implemented(py::handle /*self*/) { not_implemented(); }

void ConditionMixin_test_set_value(py::handle /*self*/, py::handle /*value*/) { not_implemented(); }

py::object ConditionMixin_value_is_not_empty(py::handle /*self*/, py::handle value, py::handle value_name) {
    if (py::str("").equal(value))
        zdo::raise_zandoro_error("The " + std::string(py::str(value_name)) + " is empty.<br>Please insert a value");
    return py::bool_(true);
}

// ------------------------------------------------------------------ simple conditions

py::object SimpleDropdownDefaultCondition_get_description(py::handle self) {
    return fill(self.attr("description_template"), py::make_tuple(html(self.attr("column"))));
}

py::object SimpleDropdownDefaultCondition_get_code(py::handle self) {
    return fill(self.attr("code_template"), py::make_tuple(literal(self.attr("column"))));
}

py::object text_field(py::handle condition, py::handle value, const char* placeholder) {
    return module_attr("Text")(py::arg("value") = value, py::arg("placeholder") = placeholder,
                               py::arg("focus_after_init") = condition.attr("focus_after_init"),
                               py::arg("execute") = condition.attr("condition_row"));
}

void SimpleTextfieldCondition_init(py::handle self, py::tuple args, py::handle value, py::dict kwargs) {
    zdo::super(SimpleTextfieldCondition_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("textfield") = text_field(self, value, "value");
    self.attr("children") = list_of({self.attr("textfield")});
}

py::object SimpleTextfieldCondition_is_valid_condition(py::handle self) {
    return self.attr("value_is_not_empty")(self.attr("textfield").attr("value"));
}

py::object SimpleTextfieldCondition_get_description(py::handle self) {
    return fill(self.attr("description_template"),
                py::make_tuple(html(self.attr("column")), html(self.attr("textfield").attr("value"))));
}

py::object SimpleTextfieldCondition_get_code(py::handle self) {
    return fill(self.attr("code_template"),
                py::make_tuple(literal(self.attr("column")), literal(self.attr("textfield").attr("value"))));
}

void SimpleTextfieldCondition_test_set_value(py::handle self, py::handle value) {
    self.attr("textfield").attr("value") = value;
}

// ------------------------------------------------------------------ formula

// Enter in the field executes the form through the row, never through the condition: a
// condition chosen in its place keeps the field (keep_typed_field), and the one it
// replaced goes.
py::object submit_formula(py::handle row, py::handle /*field*/) { return row.attr("execute")(); }

void FormulaCondition_init(py::handle self, py::tuple args, py::handle /*value*/, py::dict kwargs) {
    zdo::super(FormulaCondition_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("column_names") = self.attr("df").attr("columns").attr("tolist")();
    py::object field = module_attr("ZdoAutocompleteTextV1")(
        py::arg("focus_after_init") = self.attr("focus_after_init"), py::arg("placeholder") = "Value",
        py::arg("column_names") = self.attr("column_names"), py::arg("margin_top") = 2, py::arg("nrows") = 1,
        py::arg("css_classes") = list_of({py::str("zandoro-filter-value-cypress-id")}));
    self.attr("formula_input") = field;
    field.attr("on_submit")(zdo::closure(kModule, "FormulaCondition.__init__.<locals>.on_submit", {p("field")},
                                         zdo::body<submit_formula>, py::make_tuple(self.attr("condition_row"))));
    self.attr("children") = list_of({field});
}

// None for the empty text; otherwise the formula as one expression over DF_OLD
// (ZandoroError when it is none).
py::object FormulaCondition_parse_formula(py::handle self, py::handle formula) {
    if (py::str("").equal(formula)) return py::none();
    return module_attr("_replace_column_names")(formula, self.attr("column_names"));
}

// A plain word ("suv") is no formula: Python would stop the step with its NameError.
// The form's columns hold numbers, so it says that the word is none.
py::object FormulaCondition_is_valid_condition(py::handle self) {
    py::object formula = self.attr("formula_input").attr("value");
    py::object valid = self.attr("value_is_not_empty")(formula);
    py::object parsed = self.attr("_parse_formula")(formula);
    py::object word = module_attr("unknown_name")(parsed);
    if (!word.is_none())
        zdo::raise_zandoro_error("The column <b>" + zdo::html_text(zdo::text_of(self.attr("column"))) +
                                 "</b> holds numbers, and <b>" + zdo::html_text(zdo::text_of(word)) +
                                 "</b> is not a number, nor a column of this dataframe.<br>Please type a number, "
                                 "such as 5, or an expression of the dataframe's columns, such as other_column * 2");
    // "1,5" is Python's pair (1, 5), not the decimal 1.5: compared with the column it
    // fails, or, for an Arrow column, holds for no row.
    if (!parsed.is_none()) {
        py::object tree = zdo::lookup("ast", "parse")(parsed, py::arg("mode") = "eval");
        if (zdo::is_instance(tree.attr("body"), zdo::lookup("ast", "Tuple")))
            zdo::raise_zandoro_error("The column <b>" + zdo::html_text(zdo::text_of(self.attr("column"))) +
                                     "</b> holds numbers, and <b>" + zdo::html_text(zdo::text_of(formula)) +
                                     "</b> is several values: a comma separates values.<br>Please type one number, "
                                     "with a point before its decimals, such as 1.5");
    }
    return valid;
}

py::object FormulaCondition_get_description(py::handle self) {
    return fill(self.attr("description_template"),
                py::make_tuple(html(self.attr("column")), html(self.attr("formula_input").attr("value"))));
}

// A whole number beyond 64 bits compared with an Arrow column of whole numbers or
// exact decimals is written as the exact number it is (decimal.Decimal('...')):
// pandas' Arrow arrays stop the comparison with Python's OverflowError.  A number
// compared with Python's Decimals is written as the Decimal typed: the float 3.3
// lies below Decimal('3.30').
py::object FormulaCondition_get_code(py::handle self) {
    py::object formula = self.attr("formula_input").attr("value");
    self.attr("value_is_not_empty")(formula);  // no comparison with None
    py::object parsed = self.attr("_parse_formula")(formula);
    py::object df = self.attr("df");
    py::object column = self.attr("column");
    if (zdo::contains(df.attr("columns"), column)) {
        py::object exact = zdo::lookup("zandoro.arrow.written", "exact_number_code")(zdo::get_item(df, column), parsed);
        if (!exact.is_none()) parsed = exact;
    }
    return fill(self.attr("code_template"), py::make_tuple(literal(column), parsed));
}

void FormulaCondition_test_set_value(py::handle self, py::handle value) {
    self.attr("formula_input").attr("value") = py::str(value);
}

// ------------------------------------------------------------------ contains

py::object new_checkbox(const char* description) {
    py::object box = widget("Checkbox")(py::arg("value") = false, py::arg("description") = description);
    box.attr("add_class")("zandoro-checkbox");
    return box;
}

void ContainsFilterTextfieldCondition_init(py::handle self, py::tuple args, py::handle value, py::dict kwargs) {
    zdo::super(ContainsFilterTextfieldCondition_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("textfield") = text_field(self, value, "text");
    self.attr("case_sensitive_checkbox") = new_checkbox("case-sensitive");
    self.attr("regexp_checkbox") = new_checkbox("regular expression");
    py::object inner = widget("VBox")(list_of(
        {self.attr("textfield"), self.attr("case_sensitive_checkbox"), self.attr("regexp_checkbox")}));
    self.attr("children") = list_of({inner});
}

py::object ContainsFilterTextfieldCondition_is_valid_condition(py::handle self) {
    return self.attr("value_is_not_empty")(self.attr("textfield").attr("value"));
}

py::object ContainsFilterTextfieldCondition_get_description(py::handle self) {
    std::string flags = zdo::truthy(self.attr("case_sensitive_checkbox").attr("value")) ? "case-sensitive"
                                                                                        : "not case-sensitive";
    if (zdo::truthy(self.attr("regexp_checkbox").attr("value"))) flags += ", regular expression";
    return fill(self.attr("description_template"),
                py::make_tuple(html(self.attr("column")), html(self.attr("textfield").attr("value")),
                               py::str("(" + flags + ")")));
}

py::object ContainsFilterTextfieldCondition_get_code(py::handle self) {
    auto flag = [](py::handle box) { return py::str(zdo::truthy(box.attr("value")) ? "True" : "False"); };
    return fill(self.attr("code_template"),
                py::make_tuple(literal(self.attr("column")), literal(self.attr("textfield").attr("value")),
                               flag(self.attr("case_sensitive_checkbox")), flag(self.attr("regexp_checkbox"))));
}

// ------------------------------------------------------------------ datetime

// An example of a date and time in the column's own form: its earliest
// timestamp (with its zone's offset where it has one), or a fixed example for a
// column without any.
std::string datetime_example(py::handle condition) {
    py::object series = zdo::get_item(condition.attr("df"), condition.attr("column"));
    if (py::isinstance(series, zdo::lookup("pandas", "Series"))) {
        py::object earliest = series.attr("min")();
        if (!zdo::truthy(zdo::lookup("pandas", "isna")(earliest))) return zdo::text_of(earliest);
    }
    return "2020-12-31 22:58:10";
}

void DatetimeTextfieldCondition_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(DatetimeTextfieldCondition_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("textfield") = text_field(self, py::str(""), datetime_example(self).c_str());
    self.attr("children") = list_of({self.attr("textfield")});
}

py::object stripped_text(py::handle condition) { return condition.attr("textfield").attr("value").attr("strip")(); }

// None of the column's rows, as the condition's code compares the column: an Arrow
// column of dates or timestamps as pandas' own datetimes
// (DatetimeTextfieldCondition_get_code).  What a text compares with is judged on it.
py::object compared_head(py::handle self) {
    py::object df = self.attr("df");
    py::object column = self.attr("column");
    if (!zdo::contains(df.attr("columns"), column)) return py::none();
    py::object series = zdo::get_item(df, column);
    if (!py::isinstance(series, zdo::lookup("pandas", "Series"))) return py::none();
    py::object head = zdo::get_item(series.attr("iloc"), py::slice(0, 0, 1));
    py::object kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(series.attr("dtype"));
    if (!kind.is_none() && (zdo::text_of(kind) == "date" || zdo::text_of(kind) == "timestamp"))
        head = zdo::lookup("zandoro.arrow.counterparts", "counterpart")(head);
    return head;
}

// A text pandas reads as no date ("2021-13-45", "None", a number), as a missing one
// ("nan", "NaT"), or as one with a zone the column's values lack, is refused: "=="
// would hold for no row, "!=" for every row, without a word, and the other
// comparisons stop with pandas' type error.  The comparison itself judges the text,
// on none of the column's rows.  A text whose year pandas fills in ("1,5", "Jan 5",
// "10:30") or with digits other than 0-9 is compared with a date the user did not
// type, and is refused as Set values refuses it (date_texts.hpp); "today" and "now"
// are the moment the step runs, a filter relative to now, and are kept.
void refuse_text_read_as_no_date(py::handle self, py::handle text) {
    py::object head = compared_head(self);
    if (head.is_none()) return;
    const std::string column = zdo::html_of(self.attr("column"));
    const std::string typed = zdo::html_of(text);
    // The column's earliest value, read only for a refusal (a pass over the column).
    auto example_value = [&] { return zdo::html_text(datetime_example(self)); };
    auto example = [&] { return "such as " + example_value(); };
    bool compares = true;
    try {
        zdo::steal(PyObject_RichCompare(head.ptr(), text.ptr(), Py_LT));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        compares = false;
    }
    py::object read = py::none();
    try {
        read = zdo::lookup("pandas", "Timestamp")(text);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
    }
    if (!compares) {
        if (!read.is_none() && !zdo::truthy(zdo::lookup("pandas", "isna")(read)) &&
            !read.attr("tzinfo").is_none() && head.attr("dt").attr("tz").is_none())
            zdo::raise_zandoro_error("The column <b>" + column + "</b> holds dates and times without a time zone, and <b>" +
                                     typed + "</b> has one.<br>Please type the date and time without its offset, " +
                                     example());
        zdo::raise_zandoro_error("The column <b>" + column + "</b> holds dates and times, and pandas reads no date in <b>" +
                                 typed + "</b>.<br>Please type a date and time, " + example());
    }
    if (!read.is_none() && zdo::truthy(zdo::lookup("pandas", "isna")(read)))
        zdo::raise_zandoro_error("The column <b>" + column + "</b> holds dates and times, and pandas reads <b>" + typed +
                                 "</b> as a missing date, which no comparison holds for.<br>Please type a date and "
                                 "time, " + example() + ", or choose \"is missing\" or \"is not missing\"");
    if (read.is_none()) return;
    // A column of days shows the day read, as Set values does.
    py::object kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(
        zdo::get_item(self.attr("df"), self.attr("column")).attr("dtype"));
    const bool days = !kind.is_none() && zdo::text_of(kind) == "date";
    const std::string reads_as = "<b>" + zdo::html_text(zdo::text_of(days ? read.attr("date")() : read)) + "</b>";
    const std::string unmeant = date_texts::unmeant_date(text, read, reads_as, "date");
    if (!unmeant.empty())
        zdo::raise_zandoro_error("The column <b>" + column + "</b> holds dates and times, and <b>" + typed + "</b>" +
                                 unmeant + example_value());
}

// Blanks only are no date: pandas reads the empty text as NaT, and every
// comparison with NaT is false (or true for !=) without a word.
py::object DatetimeTextfieldCondition_is_valid_condition(py::handle self) {
    py::object text = stripped_text(self);
    py::object valid = self.attr("value_is_not_empty")(text);
    refuse_text_read_as_no_date(self, text);
    return valid;
}

py::object DatetimeTextfieldCondition_get_description(py::handle self) {
    return fill(self.attr("description_template"), py::make_tuple(html(self.attr("column")), html(stripped_text(self))));
}

// An Arrow column of dates or timestamps is compared as pandas' own datetimes
// (dates as their midnights): pyarrow compares no date with a text, and "=="
// would hold for no row without a word.  The code reads the column so.
py::object DatetimeTextfieldCondition_get_code(py::handle self) {
    py::object column = self.attr("column");
    std::string code = zdo::text_of(fill(self.attr("code_template"),
                                    py::make_tuple(literal(column), literal(stripped_text(self)))));
    py::object df = self.attr("df");
    if (!zdo::contains(df.attr("columns"), column)) return py::str(code);
    py::object series = zdo::get_item(df, column);
    if (!py::isinstance(series, zdo::lookup("pandas", "Series"))) return py::str(code);
    py::object kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(series.attr("dtype"));
    if (kind.is_none() || (zdo::text_of(kind) != "date" && zdo::text_of(kind) != "timestamp")) return py::str(code);
    const std::string access = zdo::text_of(module_attr("DF_OLD")) + "[" + zdo::text_of(literal(column)) + "]";
    if (code.compare(0, access.size(), access) != 0) return py::str(code);
    py::object plain = zdo::lookup("zandoro.arrow.counterparts", "counterpart")(series.attr("iloc")[py::slice(0, 0, 1)]);
    return py::str(access + ".astype(" + zdo::code_literal(py::str(plain.attr("dtype"))) + ")" +
                   code.substr(access.size()));
}

// ------------------------------------------------------------------ value list

void TextfieldSelector_init(py::handle self, py::handle focus_after_init, py::dict kwargs) {
    zdo::super(TextfieldSelector_cls, self).attr("__init__")(**kwargs);
    self.attr("text_input") = module_attr("Text")(py::arg("focus_after_init") = focus_after_init, py::arg("width") = "xs");
    self.attr("children") = list_of({self.attr("text_input"), self.attr("delete_selector_button")});
}

void TextfieldSelectorGroup_init(py::handle self, py::tuple args, py::handle focus_after_init, py::dict kwargs) {
    zdo::super(TextfieldSelectorGroup_cls, self).attr("__init__")(*args, **kwargs);
    self.attr("focus_after_init") = focus_after_init;
    self.attr("init_selector_group")(py::arg("add_button_text") = "add value");
    self.attr("children") = list_of({self.attr("selector_group"), self.attr("add_selector_button")});
}

py::object TextfieldSelectorGroup_get_initial_selector(py::handle self) {
    return self.attr("create_selector")(py::arg("show_delete_button") = false,
                                        py::arg("focus_after_init") = self.attr("focus_after_init"));
}

py::object TextfieldSelectorGroup_get_new_selector(py::handle self) {
    return self.attr("create_selector")(py::arg("show_delete_button") = true, py::arg("focus_after_init") = true);
}

py::object TextfieldSelectorGroup_create_selector(py::handle self, py::handle show_delete_button,
                                                  py::handle focus_after_init, py::dict kwargs) {
    return module_attr("TextfieldSelector")(py::arg("selector_group") = self,
                                            py::arg("show_delete_button") = show_delete_button,
                                            py::arg("focus_after_init") = focus_after_init, **kwargs);
}

py::object TextfieldSelectorGroup_get_value_list(py::handle self) {
    py::list values;
    for (py::handle row : py::iter(self.attr("get_selectors")())) {
        py::object text = row.attr("text_input").attr("value");
        if (!py::str("").equal(text)) values.append(text);
    }
    return values;
}

py::object ChoiceboxValueSelector_get_value_list(py::handle self) { return py::list(self.attr("value")); }

bool is_categorical(py::handle series) {
    return zdo::is_instance(series.attr("dtype"), zdo::lookup("pandas", "CategoricalDtype"));
}

void MultiColumnValuesCondition_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(MultiColumnValuesCondition_cls, self).attr("__init__")(*args, **kwargs);
    py::object series = zdo::get_item(self.attr("df"), self.attr("column"));
    // An Arrow dictionary of dates or points in time offers its values as its
    // counterpart's categories (the condition's code reads it so: with_decoded_dictionary),
    // and so does one with unsigned indices, whose values pandas cannot number with a
    // missing value among them (the condition's isin takes it as it is).
    if (!zdo::lookup("zandoro.arrow.conversions", "dictionary_reading")(series).is_none() ||
        zdo::truthy(zdo::lookup("zandoro.arrow.dictionaries", "unsigned_dictionary")(series.attr("dtype"))))
        series = zdo::lookup("zandoro.arrow.counterparts", "counterpart")(series);
    py::object limit = module_attr("MAX_UNIQUE_COLUMN_VALUES_FOR_DROPDOWN");
    auto below_limit = [&](py::handle count) {
        return zdo::check(PyObject_RichCompareBool(count.ptr(), limit.ptr(), Py_LT)) != 0;
    };
    // Distinct values are counted once, and no further than the limit; the
    // options come from the first row of each (a categorical column offers its
    // categories, of which no more than its categories can occur).
    bool box = false;
    py::object values;
    if (is_categorical(series)) {
        values = series;
        box = below_limit(py::int_(py::len(series.attr("cat").attr("categories")))) ||
              below_limit(py::tuple(module_attr("count_distinct")(series, limit))[0]);
    } else {
        py::tuple counted = module_attr("count_distinct")(series, limit);
        box = below_limit(counted[0]);
        if (box) values = zdo::get_item(series.attr("iloc"), counted[1]);
    }
    py::object input;
    if (box) {
        input = module_attr("ChoiceboxValueSelector")(py::arg("options") = self.attr("_get_value_options")(values),
                                                      py::arg("focus_after_init") = self.attr("focus_after_init"));
    } else {
        input = module_attr("TextfieldSelectorGroup")(py::arg("focus_after_init") = self.attr("focus_after_init"));
    }
    self.attr("selector_group") = input;
    self.attr("children") = list_of({input});
}

py::object MultiColumnValuesCondition_get_value_options(py::handle /*self*/, py::handle series) {
    py::list options;
    if (py::str(series.attr("dtype")).equal(py::str("category"))) {
        for (py::handle category : py::iter(series.attr("cat").attr("categories").attr("tolist")()))
            options.append(py::make_tuple(py::str(category), category));
        return options;
    }
    for (py::handle value : py::iter(series.attr("unique")())) {
        if (!PyUnicode_Check(value.ptr())) continue;
        options.append(PyUnicode_CheckExact(value.ptr()) ? py::str(value) : py::str(std::string(py::str(value))));
    }
    return options;
}

py::object MultiColumnValuesCondition_get_value_list(py::handle self) {
    return self.attr("selector_group").attr("get_value_list")();
}

// The type of the categories of a categorical column of numbers (an Arrow
// dictionary of numbers read as its counterpart), or None.
py::object number_categories(py::handle self) {
    py::object df = self.attr("df");
    py::object column = self.attr("column");
    if (!zdo::contains(df.attr("columns"), column)) return py::none();
    py::object series = zdo::get_item(df, column);
    if (!py::isinstance(series, zdo::lookup("pandas", "Series"))) return py::none();
    py::object head = zdo::get_item(series.attr("iloc"), py::slice(0, 0, 1));
    if (zdo::truthy(zdo::lookup("zandoro.arrow.kinds", "is_arrow_dictionary")(head.attr("dtype"))))
        head = zdo::lookup("zandoro.arrow.counterparts", "counterpart")(head);
    if (!is_categorical(head)) return py::none();
    py::object dtype = head.attr("cat").attr("categories").attr("dtype");
    if (!zdo::truthy(zdo::lookup("pandas.api.types", "is_numeric_dtype")(dtype)) ||
        zdo::truthy(zdo::lookup("pandas.api.types", "is_bool_dtype")(dtype)))
        return py::none();
    return dtype;
}

// The values of the list as the condition compares them.  Texts typed into the
// fields of a categorical column of numbers are read as numbers of its
// categories' type, as pandas reads a number: the text "3" is none of the
// categories 1, 2, 3, and would hold for no row without a word.  A text that is no
// such number (or reads as a missing value) is refused.
py::list compared_values(py::handle self) {
    py::list values(self.attr("_get_value_list")());
    if (!zdo::is_instance(self.attr("selector_group"), module_attr("TextfieldSelectorGroup"))) return values;
    py::object dtype = number_categories(self);
    if (dtype.is_none()) return values;
    py::handle np = zdo::import("numpy");
    py::list read;
    for (py::handle text : values) {
        py::object number = py::none();
        try {
            py::object parsed = zdo::lookup("pandas", "to_numeric")(text.attr("strip")());
            py::object cast = np.attr("asarray")(list_of({parsed})).attr("astype")(dtype);
            py::object value = zdo::get_item(cast, py::int_(0));
            if (!zdo::truthy(np.attr("isnan")(parsed)) && zdo::compare(value, parsed, Py_EQ))
                number = value.attr("item")();
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_Exception)) throw;
        }
        if (number.is_none())
            zdo::raise_zandoro_error("The column <b>" + zdo::html_of(self.attr("column")) +
                                     "</b> holds numbers of type <b>" + zdo::html_of(dtype) + "</b>, and <b>" +
                                     zdo::html_of(text) + "</b> is no such number.<br>Please type its values as "
                                     "numbers, such as 3, or choose \"is missing\" for the rows without one");
        read.append(number);
    }
    return read;
}

py::object MultiColumnValuesCondition_is_valid_condition(py::handle self) {
    if (py::len(self.attr("_get_value_list")()) == 0)
        zdo::raise_zandoro_error("The multiselect input is empty.<br>Please select at least one value");
    compared_values(self);
    return py::bool_(true);
}

py::object MultiColumnValuesCondition_get_description(py::handle self) {
    py::object text = module_attr("list_to_string")(self.attr("_get_value_list")(), py::arg("quoted") = false);
    return fill(self.attr("description_template"), py::make_tuple(html(self.attr("column")), html(text)));
}

py::object MultiColumnValuesCondition_get_code(py::handle self) {
    py::list values = compared_values(self);
    return fill(self.attr("code_template"), py::make_tuple(literal(self.attr("column")), literal(values)));
}

// ------------------------------------------------------------------ condition row

void column_chosen(py::handle row, py::handle /*dropdown*/) {
    row.attr("_update_selected_column")(py::arg("first_render") = false);
}

void connector_chosen(py::handle row, py::handle /*dropdown*/) { row.attr("column_dropdown").attr("focus")(); }

// A pick that reaches a condition box the row no longer shows (the page sent it
// while the kernel put another column's conditions, or a column's warning, in
// its place) chooses nothing.
void condition_chosen(py::handle row, py::handle dropdown) {
    if (!PyDict_Check(attr_or_none(row, "dropdown_options").ptr()) ||
        !attr_or_none(row, "condition_dropdown").is(dropdown))
        return;
    row.attr("_update_condition_details_outlet")(py::arg("first_render") = false);
}

// The layout of a row's column box: as wide as the longest column name needs
// (about 1.2 character widths a letter, beside the room of the box's keys),
// from the box's least width up to a limit; a longer name shows shortened, and
// whole in its tooltip.
py::object column_box_layout(py::handle columns) {
    std::size_t longest = 0;
    for (py::handle label : py::iter(columns))
        longest = std::max(longest, static_cast<std::size_t>(py::len(py::str(label))));
    const std::size_t letters = (longest * 12 + 9) / 10;  // 1.2 per letter, rounded up
    const std::string width = "clamp(120px, calc(" + std::to_string(letters) + "ch + 44px), 260px)";
    return widget("Layout")(py::arg("width") = width);
}

void ConditionRow_init(py::handle self, py::handle df, py::handle column, py::handle default_filter,
                       py::handle default_filter_kwargs, py::handle focus_after_init, py::handle selector_group,
                       py::handle show_delete_button, py::dict kwargs) {
    zdo::super(ConditionRow_cls, self)
        .attr("__init__")(py::arg("selector_group") = selector_group,
                          py::arg("show_delete_button") = show_delete_button, **kwargs);
    self.attr("df") = df;
    self.attr("condition_section") = selector_group;
    self.attr("is_added_item") = show_delete_button;
    self.attr("has_connector") = self.attr("is_added_item");
    self.attr("column") = py::none();
    self.attr("column_dtype") = py::none();

    py::list columns(df.attr("columns"));
    // No column to start on softly in a frame without columns: the row then asks for one.
    const bool soft = column.is_none() && py::len(columns) > 0;
    self.attr("column_dropdown") = module_attr("SingleColumnSelector")(
        py::arg("options") = columns, py::arg("value") = column, py::arg("focus_after_init") = focus_after_init,
        py::arg("set_soft_value") = soft, py::arg("width") = "xs", py::arg("layout") = column_box_layout(columns),
        py::arg("on_change") = zdo::closure(kModule, "ConditionRow.__init__.<locals>.on_column_change",
                                            {p("dropdown")}, zdo::body<column_chosen>, py::make_tuple(self)),
        py::arg("css_classes") = list_of({py::str("zandoro-filter-column-cypress-id")}));

    if (zdo::truthy(self.attr("has_connector"))) {
        py::list options;
        options.append(py::make_tuple("and", module_attr("AND_CONNECTOR_STRING")));
        options.append(py::make_tuple("or", module_attr("OR_CONNECTOR_STRING")));
        self.attr("connector") = module_attr("Singleselect")(
            py::arg("options") = options, py::arg("placeholder") = "Logic", py::arg("focus_after_init") = true,
            py::arg("width") = "xs", py::arg("set_soft_value") = true,
            py::arg("on_change") = zdo::closure(kModule, "ConditionRow.__init__.<locals>.on_connector_change",
                                                {p("dropdown")}, zdo::body<connector_chosen>, py::make_tuple(self)));
    } else {
        self.attr("connector") = widget("HTML")("");
    }
    self.attr("condition_outlet") = widget("HBox")();
    // The boxes of the condition wrap onto further lines in a narrow window.
    self.attr("condition_outlet").attr("add_class")("zandoro-condition-row");
    py::object first_line = widget("HBox")(list_of({self.attr("connector"), self.attr("delete_selector_button")}));
    self.attr("children") = list_of({first_line, self.attr("condition_outlet")});
    self.attr("_update_selected_column")(py::arg("default_filter") = default_filter,
                                         py::arg("default_filter_kwargs") = default_filter_kwargs,
                                         py::arg("first_render") = true);
}

void ConditionRow_update_selected_column(py::handle self, py::dict kwargs) {
    py::object column = self.attr("column_dropdown").attr("value");
    self.attr("column") = column;
    if (column.is_none()) {
        // Nothing chosen (an emptied box, or a frame without columns): only the
        // column dropdown shows, and the row asks for a column when validated.
        self.attr("column_dtype") = py::none();
        self.attr("dropdown_options") = py::none();
        self.attr("condition_outlet").attr("children") = list_of({self.attr("column_dropdown")});
        return;
    }
    self.attr("column_dtype") = zdo::get_item(self.attr("df"), column).attr("dtype");
    self.attr("_update_condition_dropdown")(**kwargs);
}

// The words that name a column pandas cannot compute on (arrow), or "".
std::string unheld_refusal(py::handle row) {
    py::object dtype = row.attr("column_dtype");
    if (zdo::truthy(zdo::lookup("zandoro.arrow.kinds", "computes")(dtype))) return "";
    py::object frame_name = row.attr("condition_section").attr("transformation").attr("get_df_name")();
    return zdo::text_of(zdo::lookup("zandoro.arrow.held", "unheld_refusal")(row.attr("column"), dtype,
                                                                                   py::str(frame_name)));
}

py::object ConditionRow_get_dropdown_options(py::handle self) {
    py::object dtype = self.attr("column_dtype");
    // A column pandas cannot compute on: its row says so at once, by name.
    if (!unheld_refusal(self).empty()) return module_attr("SHOW_UNSUPPORTED_DTYPE_WARNING");
    auto holds = [](const char* predicate, py::handle d) { return zdo::truthy(module_attr(predicate)(d)); };
    if (zdo::is_instance(dtype, zdo::lookup("pandas", "CategoricalDtype"))) {
        py::object series = zdo::get_item(self.attr("df"), self.attr("column"));
        py::object categories = series.attr("cat").attr("categories");
        // Categories of bytes are no texts: pandas' text conditions refuse them.
        const bool bytes = zdo::lookup("pandas.api.types", "infer_dtype")(categories).equal(py::str("bytes"));
        if (!bytes && (holds("is_object_dtype", categories.attr("dtype")) ||
                       holds("is_string_dtype", categories.attr("dtype"))))
            return module_attr("STRING_DROPDOWN_OPTIONS");
        return module_attr("CATEGORICAL_DROPDOWN_OPTIONS");
    }
    // An Arrow dictionary (what parquet gives for a categorical column): of
    // texts as a categorical of texts, else by its values.
    if (zdo::truthy(zdo::lookup("zandoro.arrow.kinds", "is_arrow_dictionary")(dtype))) {
        if (zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(dtype).equal(py::str("text")))
            return module_attr("STRING_DROPDOWN_OPTIONS");
        return module_attr("CATEGORICAL_DROPDOWN_OPTIONS");
    }
    // Arrow times of day, bytes, lists, structs and maps: as their counterparts,
    // object columns of them, which are offered the conversion to String.
    py::object kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(dtype);
    if (!kind.is_none() && (kind.equal(py::str("time")) || kind.equal(py::str("bytes")) ||
                            kind.equal(py::str("container"))))
        return module_attr("SHOW_MIXED_OBJECT_COLUMN_WARNING");
    // An Arrow column of missing values only (null): as its counterpart, an
    // object column of them, read so by the code (with_null_objects).
    if (!kind.is_none() && kind.equal(py::str("null"))) return module_attr("STRING_DROPDOWN_OPTIONS");
    if (holds("is_object_dtype", dtype)) {
        py::object head = zdo::get_item(self.attr("df"), self.attr("column")).attr("head")(10000);
        py::object inferred = zdo::lookup("pandas.api.types", "infer_dtype")(head);
        // "empty": nothing but missing values, which the text conditions (and
        // "is missing") handle like a text column's missing values.
        if (inferred.equal(py::str("string")) || inferred.equal(py::str("empty")))
            return module_attr("STRING_DROPDOWN_OPTIONS");
        // Python's Decimals (pandas' read_parquet of a parquet decimal): numbers,
        // compared as the exact numbers typed (FormulaCondition_get_code).
        if (inferred.equal(py::str("decimal"))) return module_attr("NUMERIC_DROPDOWN_OPTIONS");
        return module_attr("SHOW_MIXED_OBJECT_COLUMN_WARNING");
    }
    if (holds("is_string_dtype", dtype)) return module_attr("STRING_DROPDOWN_OPTIONS");
    if (holds("is_datetime64_any_dtype", dtype)) return module_attr("DATETIME_DROPDOWN_OPTIONS");
    if (holds("is_bool_dtype", dtype)) return module_attr("BOOLEAN_DROPDOWN_OPTIONS");
    if (holds("is_numeric_dtype", dtype)) return module_attr("NUMERIC_DROPDOWN_OPTIONS");
    return module_attr("SHOW_UNSUPPORTED_DTYPE_WARNING");
}

void ConditionRow_show_unsupported_column_type_warning(py::handle self) {
    const std::string unheld = unheld_refusal(self);
    if (!unheld.empty()) {
        self.attr("condition_outlet").attr("children") = list_of({self.attr("column_dropdown"), widget("HTML")(unheld)});
        return;
    }
    std::string dtype = py::str(self.attr("column_dtype"));
    module_attr("log_error")("missing feature", self, "unsupported column dtype: " + dtype);
    std::string address = py::str(module_attr("FEATURE_REQUEST_ADDRESS"));
    py::object message = widget("HTML")(
        "Sorry, columns with type <b>" + zdo::html_text(dtype) +
        "</b> cannot be filtered yet. If you need this, please contact us via <a href=\"mailto:" +
        zdo::html_attr(address) + "\">" + zdo::html_text(address) + "</a>");
    self.attr("condition_outlet").attr("children") = list_of({self.attr("column_dropdown"), message});
}

void open_to_string(py::handle row, py::handle to_string, py::handle /*button*/) {
    py::object manager = row.attr("condition_section").attr("transformation").attr("framekeeper");
    py::object window = manager.attr("wrangler");
    if (window.is_none()) {
        module_attr("log_error")("missing feature", row, "no main window to show the conversion to text in");
        return;
    }
    py::object form = to_string(py::arg("column") = row.attr("column"), py::arg("framekeeper") = manager,
                                py::arg("parent_tabs") = window.attr("parent_tabs"));
    form.attr("add_to")(window.attr("side_window_outlet"));
}

// "lists", "lists and dictionaries", "lists, dictionaries and sets": the
// containers among the values the catalogue judged the column by (its first
// 10,000), or the empty text when it holds none.  Each kind of value is looked
// at once.
std::string containers_held(py::handle series) {
    // An Arrow column as its counterpart holds it: lists as lists, structs as dicts.
    py::object head = zdo::lookup("zandoro.arrow.counterparts", "counterpart")(series.attr("head")(10000));
    py::object kinds = zdo::lookup("pandas", "unique")(head.attr("map")(zdo::lookup("builtins", "type")).attr("to_numpy")());
    py::handle builtins = zdo::import("builtins");
    std::vector<std::string> found;
    for (const auto& [type, name] : {std::pair<const char*, const char*>{"list", "lists"},
                                     {"dict", "dictionaries"},
                                     {"set", "sets"}}) {
        py::object container = builtins.attr(type);
        if (std::string(type) == "set") container = py::make_tuple(container, builtins.attr("frozenset"));
        for (py::handle kind : kinds) {
            int held = PyObject_IsSubclass(kind.ptr(), container.ptr());
            if (held < 0) throw py::error_already_set();
            if (held) {
                found.push_back(name);
                break;
            }
        }
    }
    std::string text;
    for (size_t i = 0; i < found.size(); ++i) {
        if (i > 0) text += i + 1 == found.size() ? " and " : ", ";
        text += found[i];
    }
    return text;
}

// Whether an object column holds Python's calendar days (datetime.date) and
// missing values only, as pandas' read_parquet gives a parquet date32 column:
// they are filtered as dates once the column is of Datetime.
bool holds_calendar_days(py::handle series) {
    if (!zdo::truthy(module_attr("is_object_dtype")(series.attr("dtype")))) return false;
    py::object inferred = zdo::lookup("pandas.api.types", "infer_dtype")(series.attr("head")(10000));
    return inferred.equal(py::str("date"));
}

void ConditionRow_show_mixed_object_column_warning(py::handle self) {
    py::object series = zdo::get_item(self.attr("df"), self.attr("column"));
    const bool days = holds_calendar_days(series);
    py::object to_target = zdo::lookup("zandoro.transformations", days ? "ToDatetimeTransformer" : "ToStringTransformer");
    py::object on_click = zdo::closure(kModule, "ConditionRow._show_mixed_object_column_warning.<locals>.open_to_string",
                                       {p("button")}, zdo::body<open_to_string>, py::make_tuple(self, to_target));
    py::object button = module_attr("Button")(py::arg("description") = days ? "Convert To Datetime" : "Convert To String",
                                              py::arg("style") = "primary", py::arg("on_click") = on_click);
    if (days) {
        py::object message = widget("HTML")(zdo::concat(
            zdo::concat("The column '", html(self.attr("column"))),
            py::str("' holds dates as Python objects (datetime.date), which cannot be filtered as they are.<br>\n" +
                    std::string(20, ' ') +
                    "If you want to filter this column, <b>please convert the column into a datetime</b> by using "
                    "the <b>\"To Datetime\"</b> transformation.")));
        self.attr("condition_outlet").attr("children") =
            list_of({self.attr("column_dropdown"), widget("VBox")(list_of({message, button}))});
        return;
    }
    // Lists, dictionaries and sets have no order and no text a condition could
    // compare; other mixtures hold values of several types.
    std::string containers = containers_held(series);
    // Arrow times of day and bytes are no mixture: the message says what the column holds.
    py::object kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(series.attr("dtype"));
    if (containers.empty() && !kind.is_none())
        containers = kind.equal(py::str("time")) ? "times of day" : kind.equal(py::str("bytes")) ? "bytes" : "";
    std::string reason = containers.empty()
                             ? "' cannot be filtered because it has the dtype 'object' and contains values with "
                               "multiple types.<br>\n"
                             : "' holds " + containers + ", which cannot be filtered.<br>\n";
    py::object message = widget("HTML")(
        zdo::concat(zdo::concat("The column '", html(self.attr("column"))),
                    py::str(reason + std::string(20, ' ') +
                            "If you want to filter this column, <b>please convert the column into a string</b> "
                            "by using the <b>\"To String\"</b> transformation.")));
    py::object box = widget("VBox")(list_of({message, button}));
    self.attr("condition_outlet").attr("children") = list_of({self.attr("column_dropdown"), box});
}

void ConditionRow_update_condition_dropdown(py::handle self, py::dict kwargs) {
    py::object options = self.attr("_get_dropdown_options")();
    self.attr("dropdown_options") = options;
    if (options.equal(module_attr("SHOW_UNSUPPORTED_DTYPE_WARNING"))) {
        self.attr("_show_unsupported_column_type_warning")();
    } else if (options.equal(module_attr("SHOW_MIXED_OBJECT_COLUMN_WARNING"))) {
        self.attr("_show_mixed_object_column_warning")();
    } else {
        self.attr("_render_valid_condition_dropdown")(**kwargs);
    }
}

void ConditionRow_render_valid_condition_dropdown(py::handle self, py::handle default_filter, py::handle first_render,
                                                  py::dict kwargs) {
    py::list labels(self.attr("dropdown_options").attr("keys")());
    self.attr("condition_dropdown") = module_attr("Singleselect")(
        py::arg("options") = labels, py::arg("value") = default_filter,
        py::arg("focus_after_init") = py::bool_(!zdo::truthy(first_render)),
        py::arg("set_soft_value") = py::bool_(default_filter.is_none()),
        py::arg("on_change") = zdo::closure(kModule, "ConditionRow._render_valid_condition_dropdown.<locals>.on_change",
                                            {p("dropdown")}, zdo::body<condition_chosen>, py::make_tuple(self)),
        py::arg("css_classes") = list_of({py::str("zandoro-filter-condition-cypress-id")}));
    self.attr("condition_details_outlet") = widget("HBox")();
    self.attr("_update_condition_details_outlet")(**kwargs);
    self.attr("condition_outlet").attr("children") = list_of(
        {self.attr("column_dropdown"), self.attr("condition_dropdown"), self.attr("condition_details_outlet")});
}

// A condition chosen in place of another of the same kind for the same column (">="
// for "<") keeps the field the user types into, and with it what was typed: also what
// reaches the kernel after the change, typed while the page still showed the field of
// the condition before (on a busy kernel the page shows the new one later).  The
// field the new condition made for itself is closed unseen.
void keep_typed_field(py::handle row, py::handle before, py::handle condition) {
    if (before.is_none() || !py::type::of(before).is(py::type::of(condition)) ||
        !attr_or_none(before, "column").equal(row.attr("column")))
        return;
    for (const char* name : {"formula_input", "textfield"}) {
        py::object kept = attr_or_none(before, name);
        py::object made = attr_or_none(condition, name);
        if (kept.is_none() || made.is_none() || kept.is(made)) continue;
        py::list children;
        for (py::handle child : condition.attr("children")) children.append(child.is(made) ? kept : child);
        condition.attr(name) = kept;
        condition.attr("children") = children;
        // with what it alone holds (its layout)
        zdo::lookup("zandoro.helper.closing", "close_widgets")(list_of({made}), py::arg("keep") = list_of({condition}));
    }
}

void ConditionRow_update_condition_details_outlet(py::handle self, py::handle default_filter_kwargs,
                                                  py::handle first_render, py::dict /*kwargs*/) {
    py::object before = attr_or_none(self, "condition");
    py::object label = self.attr("condition_dropdown").attr("value");
    if (label.is_none()) {
        // An emptied condition box: no condition until the user chooses one.
        self.attr("condition") = py::none();
        self.attr("condition_details_outlet").attr("children") = py::list();
        return;
    }
    py::object entry = zdo::get_item(self.attr("dropdown_options"), label);
    // The condition of the column or label chosen before goes first: a new one that
    // cannot be made leaves the row without a condition, never with the old one
    // (its values and its column's code under the new column's name).
    self.attr("condition") = py::none();
    self.attr("condition_details_outlet").attr("children") = py::list();
    // A new mapping: the catalogue's entry and the caller's presets stay as they are.
    py::dict keywords;
    for (auto item : py::dict(entry["embeddable_kwargs"])) keywords[item.first] = item.second;
    for (auto item : py::dict(zdo::borrow(default_filter_kwargs))) keywords[item.first] = item.second;
    if (keywords.contains("first_render")) keywords.attr("pop")("first_render");
    keywords["first_render"] = first_render;
    py::object condition = entry["embeddable_class"](self, **keywords);
    keep_typed_field(self, before, condition);
    self.attr("condition") = condition;
    self.attr("condition_details_outlet").attr("children") = list_of({condition});
}

void ConditionRow_execute(py::handle self) { self.attr("condition_section").attr("transformation").attr("execute")(); }

py::object ConditionRow_is_valid_condition(py::handle self) {
    py::object options = attr_or_none(self, "dropdown_options");
    if (options.is_none()) zdo::raise_zandoro_error("No column is selected for the condition.<br>Please choose a column");
    if (options.equal(module_attr("SHOW_UNSUPPORTED_DTYPE_WARNING")) && !unheld_refusal(self).empty())
        zdo::raise_zandoro_error(unheld_refusal(self));
    if (options.equal(module_attr("SHOW_UNSUPPORTED_DTYPE_WARNING")) ||
        options.equal(module_attr("SHOW_MIXED_OBJECT_COLUMN_WARNING")))
        zdo::raise_zandoro_error("The column '" + std::string(html(self.attr("column"))) +
                                 "' cannot be filtered.<br>Please remove the column from the filter.");
    py::object condition = attr_or_none(self, "condition");
    if (condition.is_none())
        zdo::raise_zandoro_error("No condition is selected for the column '" + std::string(html(self.attr("column"))) +
                                 "'.<br>Please choose a condition");
    return condition.attr("is_valid_condition")();
}

// pandas has no .str for an Arrow dictionary: a text condition reads its
// values as pandas' text dtype.
py::object with_dictionary_texts(py::handle row, py::object code) {
    py::object df = row.attr("df");
    py::object column = row.attr("column");
    if (!zdo::contains(df.attr("columns"), column)) return code;
    py::object series = zdo::get_item(df, column);
    if (!py::isinstance(series, zdo::lookup("pandas", "Series")) ||
        !zdo::truthy(zdo::lookup("zandoro.arrow.kinds", "is_arrow_dictionary")(series.attr("dtype"))))
        return code;
    const std::string access = zdo::text_of(module_attr("DF_OLD")) + "[" + zdo::text_of(literal(column)) + "]";
    return code.attr("replace")(py::str(access + ".str."), py::str(access + ".astype('str').str."));
}

// An Arrow dictionary of dates or points in time is read as its counterpart, a
// categorical decoded by Arrow: pandas compares and writes its values without
// their zone, and offers no value of it to pick.
py::object with_decoded_dictionary(py::handle row, py::object code) {
    py::object df = row.attr("df");
    py::object column = row.attr("column");
    if (!zdo::contains(df.attr("columns"), column)) return code;
    py::object series = zdo::get_item(df, column);
    if (!py::isinstance(series, zdo::lookup("pandas", "Series"))) return code;
    py::object reading = zdo::lookup("zandoro.arrow.conversions", "dictionary_reading")(series);
    if (reading.is_none()) return code;
    const std::string access = zdo::text_of(module_attr("DF_OLD")) + "[" + zdo::text_of(literal(column)) + "]";
    return code.attr("replace")(py::str(access), py::str(access + zdo::text_of(reading)));
}

// An Arrow float column that holds NaN as a value (arrow.values): "is
// missing" and "is not missing" read it as numpy's floats, where that NaN is
// missing as it is without Arrow (pandas' isna() on the Arrow column calls it
// present).  A decoded dictionary is read so already.
py::object with_nan_missing(py::handle row, py::object code) {
    py::object df = row.attr("df");
    py::object column = row.attr("column");
    if (!zdo::contains(df.attr("columns"), column)) return code;
    const std::string access = zdo::text_of(module_attr("DF_OLD")) + "[" + zdo::text_of(literal(column)) + "]";
    // Only a test for missing values reads the column otherwise: the column's values are
    // read for a NaN held as a value where the code has such a test, not for a comparison.
    static const char* const tests[] = {".isna()", ".notna()"};
    bool tests_missing = false;
    for (const char* test : tests) tests_missing = tests_missing || zdo::contains(code, py::str(access + test));
    if (!tests_missing) return code;
    std::string reading = zdo::text_of(
        zdo::lookup("zandoro.arrow.values", "column_reading")(zdo::get_item(df, column)));
    if (reading.empty()) return code;
    for (const char* test : tests)
        code = code.attr("replace")(py::str(access + test), py::str(access + reading + test));
    return code;
}

// An Arrow column of missing values only (null), which pandas' Arrow arrays
// neither test for texts nor compare: read as its counterpart, objects.
py::object with_null_objects(py::handle row, py::object code) {
    py::object df = row.attr("df");
    py::object column = row.attr("column");
    if (!zdo::contains(df.attr("columns"), column)) return code;
    py::object series = zdo::get_item(df, column);
    if (!py::isinstance(series, zdo::lookup("pandas", "Series"))) return code;
    py::object kind = zdo::lookup("zandoro.arrow.kinds", "arrow_kind")(series.attr("dtype"));
    if (kind.is_none() || !kind.equal(py::str("null"))) return code;
    const std::string access = zdo::text_of(module_attr("DF_OLD")) + "[" + zdo::text_of(literal(column)) + "]";
    return code.attr("replace")(py::str(access), py::str(access + ".astype('object')"));
}

py::object ConditionRow_get_code(py::handle self) {
    py::object code = with_dictionary_texts(self, self.attr("condition").attr("get_code")());
    code = with_null_objects(self, with_nan_missing(self, with_decoded_dictionary(self, code)));
    if (!zdo::truthy(self.attr("has_connector"))) return code;
    return zdo::concat(zdo::concat(zdo::concat(self.attr("_get_connector_code")(), py::str(" (")), code), py::str(")"));
}

py::object ConditionRow_get_connector_code(py::handle self) {
    if (!zdo::truthy(self.attr("has_connector"))) zdo::raise(PyExc_Exception, "The condition has no connector");
    return self.attr("connector").attr("value");
}

py::object ConditionRow_get_description(py::handle self) {
    py::object description = self.attr("condition").attr("get_description")();
    if (!zdo::truthy(self.attr("has_connector"))) return description;
    return zdo::concat(
        zdo::concat(zdo::concat(zdo::concat("<b>", self.attr("get_connector_description")()), py::str("</b> (")),
                    description),
        py::str(")"));
}

py::object ConditionRow_get_connector_description(py::handle self) {
    if (!zdo::truthy(self.attr("has_connector"))) return py::str("");
    return self.attr("connector").attr("label");
}

py::object ConditionRow_get_metadescription(py::handle self) {
    std::string meta = std::string(py::str(self.attr("column_dtype"))) + " " +
                       std::string(py::str(self.attr("condition_dropdown").attr("value")));
    if (!zdo::truthy(self.attr("has_connector"))) return py::str(meta);
    return py::str(std::string(py::str(self.attr("get_connector_description")())) + " " + meta);
}

py::object ConditionRow_get_metainfos(py::handle self) {
    py::dict facts;
    facts[py::str("condition_column_dtype_" + std::string(py::str(self.attr("column_dtype"))))] = true;
    facts[py::str("condition_type_" + std::string(py::str(self.attr("condition_dropdown").attr("value"))))] = true;
    if (zdo::truthy(self.attr("has_connector")))
        facts[py::str("condition_connector_" + std::string(py::str(self.attr("connector").attr("label"))))] = true;
    return facts;
}

void ConditionRow_test_select_column(py::handle self, py::handle column) {
    self.attr("column_dropdown").attr("value") = column;
}

void ConditionRow_test_filter(py::handle self, py::handle greater_than, py::handle starts_with) {
    if (!greater_than.is_none()) {
        self.attr("condition_dropdown").attr("value") = module_attr("GREATER_THAN_LABEL");
        self.attr("condition").attr("test_set_value")(greater_than);
    }
    if (!starts_with.is_none()) {
        self.attr("condition_dropdown").attr("value") = module_attr("STARTS_WITH_LABEL");
        self.attr("condition").attr("test_set_value")(starts_with);
    }
}

// ------------------------------------------------------------------ condition section

void ConditionSection_init(py::handle self, py::handle transformation, py::handle df, py::handle column,
                           py::dict kwargs) {
    zdo::super(ConditionSection_cls, self).attr("__init__")();
    self.attr("transformation") = transformation;
    self.attr("df") = df;
    self.attr("column") = column;
    self.attr("kwargs") = kwargs;
    self.attr("init_selector_group")(py::arg("add_button_text") = "add condition");
    self.attr("children") = list_of({self.attr("selector_group"), self.attr("add_selector_button")});
}

py::object ConditionSection_create_selector(py::handle self, py::handle show_delete_button, py::dict kwargs) {
    return module_attr("ConditionRow")(self.attr("df"), self.attr("column"),
                                       py::arg("show_delete_button") = show_delete_button,
                                       py::arg("selector_group") = self, **kwargs);
}

py::object ConditionSection_get_initial_selector(py::handle self) {
    py::dict kwargs(self.attr("kwargs"));
    return self.attr("create_selector")(py::arg("show_delete_button") = false, **kwargs);
}

py::object ConditionSection_is_valid_condition(py::handle self) {
    py::list answers;
    for (py::handle row : py::iter(self.attr("get_selectors")())) answers.append(row.attr("is_valid_condition")());
    for (py::handle answer : answers)
        if (zdo::truthy(answer)) return py::bool_(true);
    return py::bool_(false);
}

py::object ConditionSection_get_valid_conditions(py::handle self) {
    py::list rows;
    for (py::handle row : py::iter(self.attr("get_selectors")()))
        if (zdo::truthy(row.attr("is_valid_condition")())) rows.append(row);
    return rows;
}

py::object ConditionSection_build_string_from_valid_conditions(py::handle self, py::handle lambda_,
                                                               py::handle tmpl) {
    py::object text = py::str("");
    for (py::handle row : py::iter(self.attr("get_valid_conditions")())) {
        py::object part = lambda_(row);
        text = py::str("").equal(text) ? part : fill(tmpl, py::make_tuple(text, part));
    }
    return text;
}

py::object row_code(py::handle row) { return row.attr("get_code")(); }
py::object row_description(py::handle row) { return row.attr("get_description")(); }
py::object row_metadescription(py::handle row) { return row.attr("get_metadescription")(); }
py::object row_connector(py::handle row) { return row.attr("get_connector_description")(); }

template <py::object (*Ask)(py::handle)>
py::object build(py::handle self, const char* name, const char* tmpl) {
    py::object ask = zdo::closure(kModule, std::string("ConditionSection.") + name + ".<locals>.<lambda>",
                                  {p("row")}, zdo::body<Ask>, py::tuple());
    return self.attr("_build_string_from_valid_conditions")(ask, tmpl);
}

py::object ConditionSection_get_description(py::handle self) {
    return build<row_description>(self, "get_description", "(%s) %s");
}
py::object ConditionSection_get_code(py::handle self) { return build<row_code>(self, "get_code", "(%s) %s"); }
py::object ConditionSection_get_condition_metaformula(py::handle self) {
    return build<row_metadescription>(self, "_get_condition_metaformula", "%s %s");
}
py::object ConditionSection_get_condition_metaconnections(py::handle self) {
    return build<row_connector>(self, "_get_condition_metaconnections", "%s %s");
}

py::object ConditionSection_get_metainfos(py::handle self) {
    py::dict row_facts;
    for (py::handle row : py::iter(self.attr("get_selectors")())) {
        py::dict merged;
        for (auto item : row_facts) merged[item.first] = item.second;
        for (auto item : py::dict(row.attr("get_metainfos")())) merged[item.first] = item.second;
        row_facts = merged;
    }
    py::dict facts;
    facts["condition_section_count"] = py::int_(py::len(self.attr("get_selectors")()));
    facts["condition_metaformula"] = self.attr("_get_condition_metaformula")();
    facts["condition_metaconnections"] = self.attr("_get_condition_metaconnections")();
    for (auto item : row_facts) facts[item.first] = item.second;
    return facts;
}

py::object last_row(py::handle section) {
    py::object rows = section.attr("get_selectors")();
    return zdo::get_item(rows, py::int_(py::len(rows) - 1));
}

void ConditionSection_test_select_column(py::handle self, py::handle column) {
    last_row(self).attr("test_select_column")(column);
}

void ConditionSection_test_filter(py::handle self, py::dict kwargs) { last_row(self).attr("test_filter")(**kwargs); }

// ------------------------------------------------------------------ the form

void FilterTransformer_init(py::handle self, py::tuple args, py::handle column, py::dict kwargs) {
    zdo::super(FilterTransformer_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to filter the rows by");
    py::dict section_kwargs;
    for (const char* name : {"default_filter", "default_filter_kwargs"})
        if (kwargs.contains(name)) section_kwargs[name] = kwargs[name];
    self.attr("condition_section") =
        module_attr("ConditionSection")(self, self.attr("get_df")(), column, **section_kwargs);
    py::list options;
    options.append(py::make_tuple("Select rows", "keep"));
    options.append(py::make_tuple("Drop rows", "drop"));
    self.attr("filter_type") = module_attr("Singleselect")(
        py::arg("options") = options, py::arg("focus_after_init") = true, py::arg("set_soft_value") = true,
        py::arg("width") = "sm", py::arg("css_classes") = list_of({py::str("zandoro-filter-type-cypress-id")}));
}

void FilterTransformer_render(py::handle self, py::dict /*kwargs*/) {
    self.attr("set_title")("Filter rows");
    self.attr("set_content")(self.attr("filter_type"), widget("HTML")("where"), self.attr("condition_section"),
                             self.attr("rename_df_group"));
}

py::object FilterTransformer_is_valid_transformation(py::handle self) {
    return self.attr("condition_section").attr("is_valid_condition")();
}

bool keeps(py::handle self) { return py::str("keep").equal(self.attr("filter_type").attr("value")); }

py::object FilterTransformer_get_description(py::handle self) {
    std::string chain = py::str(self.attr("condition_section").attr("get_description")());
    return py::str((keeps(self) ? "<b>Keep rows</b> where " : "<b>Drop rows</b> where ") + chain);
}

py::object FilterTransformer_get_code(py::handle self) {
    std::string chain = py::str(self.attr("condition_section").attr("get_code")());
    std::string head = std::string(py::str(module_attr("DF_NEW"))) + " = " + df_old();
    if (keeps(self)) return py::str(head + ".loc[" + chain + "]");
    return py::str(head + ".loc[~(" + chain + ").fillna(False)]");
}

py::object FilterTransformer_get_metainfos(py::handle self) {
    py::dict facts;
    facts["filter_rows_type"] = self.attr("filter_type").attr("value");
    for (auto item : py::dict(self.attr("condition_section").attr("get_metainfos")())) facts[item.first] = item.second;
    return facts;
}

// The conditions' code failed where pandas evaluated it (a formula that compares
// a column with something it cannot, a regular expression pandas cannot read):
// said in words, with pandas' own reason.  A failure elsewhere is shown as it is.
py::object FilterTransformer_get_exception_message(py::handle /*self*/, py::handle exception) {
    if (!zdo::is_instance(exception, PyExc_Exception) || zdo::is_instance(exception, module_attr("ZandoroError")))
        return py::none();
    bool in_code = false;
    for (py::handle frame : zdo::lookup("traceback", "extract_tb")(exception.attr("__traceback__")))
        if (zdo::text_of(frame.attr("filename")) == "<zandoro step>") in_code = true;
    if (!in_code) return py::none();
    std::string reason = zdo::text_of(exception);
    if (reason.empty()) reason = zdo::type_name(exception);
    return module_attr("notification")(
        "The rows cannot be filtered: pandas could not evaluate the conditions (<b>" + zdo::html_text(reason) +
            "</b>).<br>Please check what each condition compares its column with: a number such as 1.5 (with a "
            "point before its decimals), a text in quotes such as 'abc', an expression of the dataframe's columns, "
            "or a valid regular expression",
        py::arg("type") = "error");
}

void FilterTransformer_test_select_column(py::handle self, py::handle column) {
    self.attr("condition_section").attr("test_select_column")(column);
}

void FilterTransformer_test_filter(py::handle self, py::dict kwargs) {
    self.attr("condition_section").attr("test_filter")(**kwargs);
}

// ------------------------------------------------------------------ catalogues

py::dict entry(py::handle cls, const char* description, const std::string& code) {
    py::dict kwargs;
    kwargs["description_template"] = py::str(description);
    kwargs["code_template"] = py::str(code);
    py::dict out;
    out["embeddable_class"] = cls;
    out["embeddable_kwargs"] = kwargs;
    return out;
}

void add_missing_entries(py::dict catalogue, py::handle m, const std::string& frame) {
    py::handle simple = m.attr("SimpleDropdownDefaultCondition");
    catalogue["is missing"] = entry(simple, "%s is missing", frame + "[%s].isna()");
    catalogue["is not missing"] = entry(simple, "%s is not missing", frame + "[%s].notna()");
}

void add_comparisons(py::dict catalogue, py::handle cls, const std::string& frame) {
    static const char* const kOperators[] = {"<", "<=", "==", "!=", ">", ">="};
    for (const char* op : kOperators)
        catalogue[op] = entry(cls, (std::string("%s ") + op + " %s").c_str(), frame + "[%s] " + op + " %s");
}

}  // namespace

ZDO_MODULE(m) {
    py::handle types = zdo::import_names(m, "pandas.api.types",
                                         {"is_numeric_dtype", "is_object_dtype", "is_datetime64_any_dtype",
                                          "is_bool_dtype", "is_string_dtype"});
    m.attr("re") = zdo::import("re");
    m.attr("pd") = zdo::import("pandas");
    py::handle ipywidgets = zdo::import("ipywidgets");
    m.attr("widgets") = ipywidgets;
    m.attr("ZdoAutocompleteTextV1") = zdo::import("zandoro.grid").attr("ZdoAutocompleteTextV1");
    zdo::import_names(m, "zandoro.helper",
                      {"Transformation", "list_to_string", "DF_OLD", "DF_NEW", "log_error", "ZandoroError",
                       "notification"});
    zdo::import_names(m, "zandoro.widgets", {"Singleselect", "Multiselect", "Text", "Button"});
    zdo::import_names(m, "zandoro.transformations.groundparts",
                      {"SelectorGroupMixin", "SelectorMixin", "SingleColumnSelector"});
    py::handle exprforge = zdo::import("zandoro.transformations.exprforge");
    m.attr("_replace_column_names") = exprforge.attr("_replace_column_names");
    m.attr("unknown_name") = exprforge.attr("unknown_name");
    m.attr("count_distinct") = zdo::import("zandoro.transformations.valuetally").attr("count_distinct");

    m.attr("MAX_UNIQUE_COLUMN_VALUES_FOR_DROPDOWN") = py::int_(100000);
    m.attr("AND_CONNECTOR_STRING") = py::str("&");
    m.attr("OR_CONNECTOR_STRING") = py::str("|");
    m.attr("CONTAINS") = py::str("contains");
    m.attr("FEATURE_REQUEST_ADDRESS") = py::str("feature-requests@zandoro.dev");

    py::object object = zdo::import("builtins").attr("object");
    py::object VBox = ipywidgets.attr("VBox");
    py::object HBox = ipywidgets.attr("HBox");

    // ------------------------------------------------ condition base
    zdo::ClassBuilder base(m, "ConditionMixin", py::make_tuple(object),
                           "Base of the condition widgets (bases: ConditionMixin, then a box). Built by a condition "
                           "row with the row as its one positional argument and the keywords `description_template`, "
                           "`code_template` and `first_render`; other keywords are dropped.");
    base.method("__init__",
                {p("condition_row"), p("description_template", ""), p("code_template", ""), p("first_render", true),
                 zdo::varkw()},
                zdo::body<ConditionMixin_init>);
    base.method("is_valid_condition", {}, zdo::body<ConditionMixin_is_valid_condition>);
    base.method("get_description", {}, zdo::body<ConditionMixin_not_implemented>);
    base.method("get_code", {}, zdo::body<ConditionMixin_not_implemented>);
    base.method("test_set_value", {p("value")}, zdo::body<ConditionMixin_test_set_value>);
    base.method("value_is_not_empty", {p("value"), p("value_name", "textfield")},
                zdo::body<ConditionMixin_value_is_not_empty>);
    py::object ConditionMixin = base.finish(&ConditionMixin_cls);
    // Its frame is held weakly: once the history lets the frame go, the form does not keep it.
    zdo::lookup("zandoro.helper.transformation", "hold_frame_weakly")(m.attr("ConditionMixin"));

    zdo::ClassBuilder simple(m, "SimpleDropdownDefaultCondition", py::make_tuple(ConditionMixin, VBox),
                             "A condition without input: missing, not missing, true, false.");
    simple.method("get_description", {}, zdo::body<SimpleDropdownDefaultCondition_get_description>);
    simple.method("get_code", {}, zdo::body<SimpleDropdownDefaultCondition_get_code>);
    simple.finish(&SimpleDropdownDefaultCondition_cls);

    zdo::ClassBuilder textual(m, "SimpleTextfieldCondition", py::make_tuple(ConditionMixin, VBox),
                              "A condition on one typed text (starts with, ends with).");
    textual.method("__init__", {zdo::varargs(), zdo::kwonly("value", ""), zdo::varkw()},
                   zdo::body<SimpleTextfieldCondition_init>);
    textual.method("is_valid_condition", {}, zdo::body<SimpleTextfieldCondition_is_valid_condition>);
    textual.method("get_description", {}, zdo::body<SimpleTextfieldCondition_get_description>);
    textual.method("get_code", {}, zdo::body<SimpleTextfieldCondition_get_code>);
    textual.method("test_set_value", {p("value")}, zdo::body<SimpleTextfieldCondition_test_set_value>);
    textual.finish(&SimpleTextfieldCondition_cls);

    zdo::ClassBuilder formula(m, "FormulaCondition", py::make_tuple(ConditionMixin, VBox),
                              "A comparison with a formula (a number, or an expression over the frame's columns) "
                              "typed in a field that completes column names.");
    formula.method("__init__", {zdo::varargs(), zdo::kwonly("value", ""), zdo::varkw()},
                   zdo::body<FormulaCondition_init>);
    formula.method("_parse_formula", {p("formula")}, zdo::body<FormulaCondition_parse_formula>);
    formula.method("is_valid_condition", {}, zdo::body<FormulaCondition_is_valid_condition>);
    formula.method("get_description", {}, zdo::body<FormulaCondition_get_description>);
    formula.method("get_code", {}, zdo::body<FormulaCondition_get_code>);
    formula.method("test_set_value", {p("value")}, zdo::body<FormulaCondition_test_set_value>);
    formula.finish(&FormulaCondition_cls);

    zdo::ClassBuilder contains(m, "ContainsFilterTextfieldCondition", py::make_tuple(ConditionMixin, VBox),
                               "Contains a typed text, with boxes for case-sensitivity and regular expressions.");
    contains.method("__init__", {zdo::varargs(), zdo::kwonly("value", ""), zdo::varkw()},
                    zdo::body<ContainsFilterTextfieldCondition_init>);
    contains.method("is_valid_condition", {}, zdo::body<ContainsFilterTextfieldCondition_is_valid_condition>);
    contains.method("get_description", {}, zdo::body<ContainsFilterTextfieldCondition_get_description>);
    contains.method("get_code", {}, zdo::body<ContainsFilterTextfieldCondition_get_code>);
    contains.finish(&ContainsFilterTextfieldCondition_cls);

    zdo::ClassBuilder datetime(m, "DatetimeTextfieldCondition", py::make_tuple(ConditionMixin, VBox),
                               "A comparison of a datetime column with a date and time written as text.");
    datetime.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<DatetimeTextfieldCondition_init>);
    datetime.method("is_valid_condition", {}, zdo::body<DatetimeTextfieldCondition_is_valid_condition>);
    datetime.method("get_description", {}, zdo::body<DatetimeTextfieldCondition_get_description>);
    datetime.method("get_code", {}, zdo::body<DatetimeTextfieldCondition_get_code>);
    datetime.finish(&DatetimeTextfieldCondition_cls);

    zdo::ClassBuilder text_row(m, "TextfieldSelector", py::make_tuple(m.attr("SelectorMixin"), HBox),
                               "One value of the text-field input of \"has value(s)\": a text field and its cross.");
    text_row.method("__init__", {p("focus_after_init", false), zdo::varkw()}, zdo::body<TextfieldSelector_init>);
    text_row.finish(&TextfieldSelector_cls);

    zdo::ClassBuilder text_group(m, "TextfieldSelectorGroup", py::make_tuple(m.attr("SelectorGroupMixin"), VBox),
                                 "The text-field input of \"has value(s)\": one value per field, and \"add value\".");
    text_group.method("__init__", {zdo::varargs(), zdo::kwonly("focus_after_init", false), zdo::varkw()},
                      zdo::body<TextfieldSelectorGroup_init>);
    text_group.method("get_initial_selector", {}, zdo::body<TextfieldSelectorGroup_get_initial_selector>);
    text_group.method("get_new_selector", {}, zdo::body<TextfieldSelectorGroup_get_new_selector>);
    text_group.method("create_selector", {p("show_delete_button", py::none()), p("focus_after_init", false), zdo::varkw()},
                      zdo::body<TextfieldSelectorGroup_create_selector>);
    text_group.method("get_value_list", {}, zdo::body<TextfieldSelectorGroup_get_value_list>);
    text_group.finish(&TextfieldSelectorGroup_cls);

    zdo::ClassBuilder choicebox(m, "ChoiceboxValueSelector", py::make_tuple(m.attr("Multiselect")),
                                "The choice-box input of \"has value(s)\": the column's values as options.");
    choicebox.method("get_value_list", {}, zdo::body<ChoiceboxValueSelector_get_value_list>);
    choicebox.finish();

    zdo::ClassBuilder values(m, "MultiColumnValuesCondition", py::make_tuple(ConditionMixin, VBox),
                             "\"has value(s)\": the rows whose value is one of a list; a choice box of the column's "
                             "values, or text fields for a column of MAX_UNIQUE_COLUMN_VALUES_FOR_DROPDOWN distinct "
                             "values or more.");
    values.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<MultiColumnValuesCondition_init>);
    values.method("_get_value_options", {p("series")}, zdo::body<MultiColumnValuesCondition_get_value_options>);
    values.method("_get_value_list", {}, zdo::body<MultiColumnValuesCondition_get_value_list>);
    values.method("is_valid_condition", {}, zdo::body<MultiColumnValuesCondition_is_valid_condition>);
    values.method("get_description", {}, zdo::body<MultiColumnValuesCondition_get_description>);
    values.method("get_code", {}, zdo::body<MultiColumnValuesCondition_get_code>);
    values.finish(&MultiColumnValuesCondition_cls);

    // ------------------------------------------------ catalogues
    const std::string frame = py::str(m.attr("DF_OLD"));
    m.attr("STARTS_WITH_LABEL") = py::str("starts with");
    py::dict text_options;
    text_options["has value(s)"] = entry(m.attr("MultiColumnValuesCondition"), "%s is one of: %s", frame + "[%s].isin(%s)");
    text_options[py::object(m.attr("STARTS_WITH_LABEL"))] =
        entry(m.attr("SimpleTextfieldCondition"), "%s starts with %s", frame + "[%s].str.startswith(%s, na=False)");
    text_options[py::object(m.attr("CONTAINS"))] = entry(m.attr("ContainsFilterTextfieldCondition"), "%s contains %s %s",
                                             frame + "[%s].str.contains(%s, case=%s, regex=%s, na=False)");
    text_options["ends with"] =
        entry(m.attr("SimpleTextfieldCondition"), "%s ends with %s", frame + "[%s].str.endswith(%s, na=False)");
    add_missing_entries(text_options, m, frame);
    m.attr("STRING_DROPDOWN_OPTIONS") = text_options;

    py::dict datetime_options;
    add_comparisons(datetime_options, m.attr("DatetimeTextfieldCondition"), frame);
    add_missing_entries(datetime_options, m, frame);
    m.attr("DATETIME_DROPDOWN_OPTIONS") = datetime_options;

    m.attr("GREATER_THAN_LABEL") = py::str(">");
    py::dict numeric_options;
    add_comparisons(numeric_options, m.attr("FormulaCondition"), frame);
    add_missing_entries(numeric_options, m, frame);
    m.attr("NUMERIC_DROPDOWN_OPTIONS") = numeric_options;

    py::dict boolean_options;
    boolean_options["is True"] = entry(m.attr("SimpleDropdownDefaultCondition"), "%s is True", frame + "[%s] == True");
    boolean_options["is False"] = entry(m.attr("SimpleDropdownDefaultCondition"), "%s is False", frame + "[%s] == False");
    add_missing_entries(boolean_options, m, frame);
    m.attr("BOOLEAN_DROPDOWN_OPTIONS") = boolean_options;

    py::dict categorical_options;
    categorical_options["has value(s)"] =
        entry(m.attr("MultiColumnValuesCondition"), "%s is one of: %s", frame + "[%s].isin(%s)");
    add_missing_entries(categorical_options, m, frame);
    m.attr("CATEGORICAL_DROPDOWN_OPTIONS") = categorical_options;

    m.attr("SHOW_UNSUPPORTED_DTYPE_WARNING") = py::str("SHOW_UNSUPPORTED_DTYPE_WARNING");
    m.attr("SHOW_MIXED_OBJECT_COLUMN_WARNING") = py::str("SHOW_MIXED_OBJECT_COLUMN_WARNING");

    // ------------------------------------------------ row
    py::object empty_mapping = zdo::import("types").attr("MappingProxyType")(py::dict());
    zdo::ClassBuilder row(m, "ConditionRow", py::make_tuple(m.attr("SelectorMixin"), VBox),
                          "One condition of a filter: connector (added rows), column, condition and its input.");
    row.method("__init__",
               {p("df"), p("column", py::none()), p("default_filter", py::none()),
                p("default_filter_kwargs", empty_mapping), p("focus_after_init", false),
                p("selector_group", py::none()), p("show_delete_button", false), zdo::varkw()},
               zdo::body<ConditionRow_init>);
    row.method("_update_selected_column", {zdo::varkw()}, zdo::body<ConditionRow_update_selected_column>);
    row.method("_get_dropdown_options", {}, zdo::body<ConditionRow_get_dropdown_options>);
    row.method("_show_unsupported_column_type_warning", {}, zdo::body<ConditionRow_show_unsupported_column_type_warning>);
    row.method("_show_mixed_object_column_warning", {}, zdo::body<ConditionRow_show_mixed_object_column_warning>);
    row.method("_update_condition_dropdown", {zdo::varkw()}, zdo::body<ConditionRow_update_condition_dropdown>);
    row.method("_render_valid_condition_dropdown", {p("default_filter", py::none()), p("first_render", true), zdo::varkw()},
               zdo::body<ConditionRow_render_valid_condition_dropdown>);
    row.method("_update_condition_details_outlet",
               {p("default_filter_kwargs", empty_mapping), p("first_render", true), zdo::varkw()},
               zdo::body<ConditionRow_update_condition_details_outlet>);
    row.method("execute", {}, zdo::body<ConditionRow_execute>);
    row.method("is_valid_condition", {}, zdo::body<ConditionRow_is_valid_condition>);
    row.method("get_code", {}, zdo::body<ConditionRow_get_code>);
    row.method("_get_connector_code", {}, zdo::body<ConditionRow_get_connector_code>);
    row.method("get_description", {}, zdo::body<ConditionRow_get_description>);
    row.method("get_connector_description", {}, zdo::body<ConditionRow_get_connector_description>);
    row.method("get_metadescription", {}, zdo::body<ConditionRow_get_metadescription>);
    row.method("get_metainfos", {}, zdo::body<ConditionRow_get_metainfos>);
    row.method("test_select_column", {p("column")}, zdo::body<ConditionRow_test_select_column>);
    row.method("test_filter", {p("greater_than", py::none()), p("starts_with", py::none())},
               zdo::body<ConditionRow_test_filter>);
    row.finish(&ConditionRow_cls);
    // Its frame is held weakly: once the history lets the frame go, the form does not keep it.
    zdo::lookup("zandoro.helper.transformation", "hold_frame_weakly")(m.attr("ConditionRow"));

    // ------------------------------------------------ section
    zdo::ClassBuilder section(m, "ConditionSection", py::make_tuple(m.attr("SelectorGroupMixin"), VBox),
                              "The growable list of condition rows, joined left to right into one chain: "
                              "get_code() gives the boolean-series code, get_description() the HTML text.");
    section.method("__init__", {p("transformation"), p("df"), p("column", py::none()), zdo::varkw()},
                   zdo::body<ConditionSection_init>);
    section.method("create_selector", {p("show_delete_button", py::none()), zdo::varkw()},
                   zdo::body<ConditionSection_create_selector>);
    section.method("get_initial_selector", {}, zdo::body<ConditionSection_get_initial_selector>);
    section.method("is_valid_condition", {}, zdo::body<ConditionSection_is_valid_condition>);
    section.method("get_valid_conditions", {}, zdo::body<ConditionSection_get_valid_conditions>);
    section.method("_build_string_from_valid_conditions", {p("lambda_"), p("template")},
                   zdo::body<ConditionSection_build_string_from_valid_conditions>);
    section.method("get_description", {}, zdo::body<ConditionSection_get_description>);
    section.method("get_code", {}, zdo::body<ConditionSection_get_code>);
    section.method("_get_condition_metaformula", {}, zdo::body<ConditionSection_get_condition_metaformula>);
    section.method("_get_condition_metaconnections", {}, zdo::body<ConditionSection_get_condition_metaconnections>);
    section.method("get_metainfos", {}, zdo::body<ConditionSection_get_metainfos>);
    section.method("test_select_column", {p("column")}, zdo::body<ConditionSection_test_select_column>);
    section.method("test_filter", {zdo::varkw()}, zdo::body<ConditionSection_test_filter>);
    section.finish(&ConditionSection_cls);
    // Its frame is held weakly: once the history lets the frame go, the form does not keep it.
    zdo::lookup("zandoro.helper.transformation", "hold_frame_weakly")(m.attr("ConditionSection"));

    // ------------------------------------------------ form
    zdo::ClassBuilder form(m, "FilterTransformer", py::make_tuple(m.attr("Transformation")),
                           "The form \"Filter rows\": keeps (\"Select rows\") or drops the rows where a chain of "
                           "conditions holds. Keywords: `column` presets the column of every row; "
                           "`default_filter` and `default_filter_kwargs` preset the first row's condition.");
    form.method("__init__", {zdo::varargs(), zdo::kwonly("column", py::none()), zdo::varkw()},
                zdo::body<FilterTransformer_init>);
    form.method("render", {zdo::varkw()}, zdo::body<FilterTransformer_render>);
    form.method("is_valid_transformation", {}, zdo::body<FilterTransformer_is_valid_transformation>);
    form.method("get_description", {}, zdo::body<FilterTransformer_get_description>);
    form.method("get_code", {}, zdo::body<FilterTransformer_get_code>);
    form.method("get_metainfos", {}, zdo::body<FilterTransformer_get_metainfos>);
    form.method("get_exception_message", {p("exception")}, zdo::body<FilterTransformer_get_exception_message>);
    form.method("test_select_column", {p("column")}, zdo::body<FilterTransformer_test_select_column>);
    form.method("test_filter", {zdo::varkw()}, zdo::body<FilterTransformer_test_filter>);
    form.finish(&FilterTransformer_cls);
}
