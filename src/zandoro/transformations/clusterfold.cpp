// zandoro.transformations.clusterfold: group by columns and aggregate, each
// calculation row applying one or more functions to one or more columns.
//
//   AGGREGATION_OPTIONS     the functions a row offers, (label, pandas name)
//   SimpleCalculation       a row with one column and one function: its named
//                           aggregation item price_mean=('price', 'mean') and
//                           its entry of the unpacked dictionary
//   SimpleCodeExporter      joins simple calculations into agg's argument:
//                           keyword items, or **{...} when a result name cannot
//                           be a keyword
//   CalculationSelector     one row: functions " of " columns, delete button
//   AggregationSection      the growable list of rows; renders agg's argument
//                           and says whether the result's two-level column
//                           names must be joined (price_mean)
//   GroupbyWithMultiselect  the form: group-by columns, rows, new table or new
//                           columns merged back (a left merge, so rows whose
//                           key is missing stay)
//
// Column names enter the code as Python literals (repr). Rows that cannot
// give an aggregation (no column or no function anywhere) stop the step with
// a message instead of writing code that aggregates nothing.

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"

#include "aggregation_code.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

// The module initialiser fills these three references when it finishes each class. The
// constructors below hand them to zdo::super to reach the base class __init__, so no instance can
// be built before the matching finish call has run. The two simple-calculation classes need no
// such reference because their constructors never call super.
zdo::ClassRef CalculationSelector_cls;
zdo::ClassRef AggregationSection_cls;
zdo::ClassRef GroupbyWithMultiselect_cls;

using zdo::module_attr;
using zdo::text_of;

using zdo::list_of;

using zdo::widgets::html_widget;

// The test hooks take a list, or None for an empty choice.
py::object list_or_empty(py::handle value, const char* argument) {
    // None becomes a fresh empty list, so a hook can clear a widget without its caller building a
    // list.
    if (value.is_none()) return py::list();
    // Only real lists and their subclasses pass. A tuple or a bare string such as 'price' is
    // refused with a TypeError naming the argument, so a string is never taken for a sequence of
    // one-letter column names.
    if (!PyList_Check(value.ptr()))
        zdo::raise(PyExc_TypeError,
                   std::string(argument) + " must be a list or None, not " + zdo::type_name(value));
    return zdo::borrow(value);
}

// ------------------------------------------------------------------ simple calculations

void SimpleCalculation_init(py::handle self, py::handle calculation_selector) {
    // Only the row is stored. Name, column and function are read from it on every call, so a
    // calculation follows the row's current widget values rather than a copy made here.
    self.attr("selector") = calculation_selector;
}

// Asks whether the item can be written as a keyword argument. get_column and get_aggregation raise
// when the row is not simple, and the catch turns that into false. The exporter then takes the
// dictionary form, where the same question is asked without a catch and the error reaches the
// caller.
py::object SimpleCalculation_has_valid_simple_syntax(py::handle self) {
    try {
        py::object name = self.attr("get_new_column_name")();
        py::object column = self.attr("selector").attr("get_column")();
        return py::bool_(groupby_code::has_valid_simple_syntax(name, column));
    } catch (py::error_already_set&) {
        return py::bool_(false);  // a row that cannot be asked counts as not simple
    }
}

// Builds <column>_<function>, so 'price' and 'mean' give price_mean. Both parts go through
// py::str, which lets a column label that is not a string take part: 2020 with 'sum' gives
// 2020_sum. The name must stay equal to what result_names predicts, because that list is what gets
// checked for clashes.
py::object SimpleCalculation_get_new_column_name(py::handle self) {
    py::object selector = self.attr("selector");
    py::str column(selector.attr("get_column")());
    py::str aggregation(selector.attr("get_aggregation")());
    return zdo::concat(zdo::concat(column, py::str("_")), aggregation);
}

// Gives one entry such as {'price_mean': ('price', 'mean')}. The key is the text name, while the
// pair keeps the column label as the picker holds it, so a label that is not a string still finds
// its column.
py::object SimpleCalculation_get_robust_aggregation_dict(py::handle self) {
    py::object selector = self.attr("selector");
    py::dict entry;
    entry[self.attr("get_new_column_name")()] =
        py::make_tuple(selector.attr("get_column")(), selector.attr("get_aggregation")());
    return std::move(entry);
}

// Renders the item as source text for the keyword form. It does not check the name itself, so
// has_valid_simple_syntax has to be asked first, as SimpleCodeExporter's get_code does.
py::object SimpleCalculation_get_simple_aggregation_code(py::handle self) {
    py::object selector = self.attr("selector");
    return py::str(groupby_code::named_item_code(self.attr("get_new_column_name")(), selector.attr("get_column")(),
                                                 selector.attr("get_aggregation")()));
}

// Keeps the sequence itself. The methods below walk it more than once, so it has to be something
// that can be iterated again, such as the lists passed in here, and not a generator.
void SimpleCodeExporter_init(py::handle self, py::handle calculations) { self.attr("calculations") = calculations; }

// Rows giving price_mean, qty_sum and price_mean again produce two items separated by ", ". The
// name decides what counts as a repeat, and the first occurrence sets the position.
py::object SimpleCodeExporter_get_simple_aggregation_code(py::handle self) {
    std::string code;
    bool first = true;
    // Two rows with the same function of the same column calculate one column:
    // it is written once (a keyword argument cannot be repeated).
    py::set written;
    for (py::handle calculation : py::iter(self.attr("calculations"))) {
        py::object name = calculation.attr("get_new_column_name")();
        if (zdo::contains(written, name)) continue;
        written.add(name);
        // The separator depends on a flag and not on the loop position, because a skipped repeat
        // must not leave a stray comma.
        if (!first) code += ", ";
        first = false;
        code += text_of(calculation.attr("get_simple_aggregation_code")());
    }
    return py::str(code);
}

// Collects the entries in a real dictionary before rendering, so a repeated result name appears
// once in the generated text as well. Unlike the keyword form, it accepts names such as 'unit
// price_mean', which contain a space.
py::object SimpleCodeExporter_get_robust_aggregation_code(py::handle self) {
    py::dict merged;  // a result name seen before keeps its place and takes the later pair
    for (py::handle calculation : py::iter(self.attr("calculations"))) {
        py::dict entry(calculation.attr("get_robust_aggregation_dict")());
        // For the entries a_sum, b_sum, a_sum the order stays a_sum, b_sum, since assigning to a
        // key already in a Python dict does not move it.
        for (auto item : entry) merged[item.first] = item.second;
    }
    return py::str(groupby_code::unpacked_map_code(merged));
}

// The form is chosen for the whole list. One result name that cannot be a keyword sends all
// calculations through the unpacked dictionary, so the two forms are never mixed in one call. An
// empty list counts as simple and gives an empty string.
py::object SimpleCodeExporter_get_code(py::handle self) {
    bool all_simple = true;
    for (py::handle calculation : py::iter(self.attr("calculations")))
        if (!zdo::truthy(calculation.attr("has_valid_simple_syntax")())) all_simple = false;
    // Both renderers are called through the Python object under their underscore names, so a
    // Python subclass that overrides one of them is respected.
    if (all_simple) return self.attr("_get_simple_aggregation_code")();
    return self.attr("_get_robust_aggregation_code")();
}

// ------------------------------------------------------------------ calculation row

void CalculationSelector_init(py::handle self, py::handle transformation, py::handle show_delete_button,
                              py::dict kwargs) {
    // The caller's extra keywords are laid over show_delete_button and passed to the base classes.
    // This is how the selector_group given by create_selector reaches them.
    py::dict base;
    base["show_delete_button"] = show_delete_button;
    for (auto item : kwargs) base[item.first] = item.second;
    // The base constructor has to run before the rest: the attributes below are set on a widget
    // that must already be initialised, and delete_selector_button, which is used as a child
    // further down, is not created in this function.
    zdo::super(CalculationSelector_cls, self).attr("__init__")(**base);
    self.attr("transformation") = transformation;
    // Focus goes only to rows that show a delete button, meaning rows added later. The first row
    // leaves it to the form's group-by field, which asks for focus itself.
    self.attr("aggregation_dropdown") = module_attr("Multiselect")(
        py::arg("options") = module_attr("AGGREGATION_OPTIONS"),
        py::arg("focus_after_init") = zdo::truthy(show_delete_button), py::arg("placeholder") = "Value(s)",
        py::arg("width") = "xs",
        py::arg("css_classes") = list_of({py::str("zandoro-groupby-aggregation-functions-cypress-id")}));
    self.attr("fieldpicker") = module_attr("ColumnsSelector")(
        transformation, py::arg("css_classes") = list_of({py::str("zandoro-groupby-aggregate-columns-cypress-id")}));
    // The children are gathered in a list and assigned once at the end. The order is the reading
    // order of the row: functions, " of ", columns, delete button.
    py::list children;
    children.append(self.attr("aggregation_dropdown"));
    children.append(html_widget(" of "));
    children.append(self.attr("fieldpicker"));
    children.append(self.attr("delete_selector_button"));
    self.attr("children") = children;
}

// A row is complete when it has at least one column and at least one function. This is weaker than
// being simple: two functions of one column are complete but not simple. Code, description and
// name checks use complete rows only.
py::object CalculationSelector_has_valid_value(py::handle self) {
    if (py::len(self.attr("fieldpicker").attr("value")) == 0) return py::bool_(false);
    return py::bool_(py::len(self.attr("aggregation_dropdown").attr("value")) > 0);
}

// Hands out the picker's value unchanged. It is not always a plain list, so callers that need one
// wrap it in py::list.
py::object CalculationSelector_get_all_columns(py::handle self) { return self.attr("fieldpicker").attr("value"); }

py::object CalculationSelector_get_all_aggregations(py::handle self) {
    return self.attr("aggregation_dropdown").attr("value");
}

// Shared guard of get_column and get_aggregation. Taking element 0 is meaningful only if there is
// exactly one, so a row with several columns or functions raises instead of silently dropping the
// others. The method argument serves only the error text.
py::object first_of_simple(py::handle self, const char* widget, const char* method) {
    if (!zdo::truthy(self.attr("is_simple_calculation")()))
        zdo::raise(PyExc_Exception,
                   std::string("Cannot call ") + method + " when the calculation is not a simple calculation");
    return zdo::get_item(self.attr(widget).attr("value"), py::int_(0));
}

py::object CalculationSelector_get_column(py::handle self) { return first_of_simple(self, "fieldpicker", "get_column"); }

py::object CalculationSelector_get_aggregation(py::handle self) {
    return first_of_simple(self, "aggregation_dropdown", "get_aggregation");
}

// Renders a row as a dictionary from column to functions. With one column the key is written out
// as a literal, as in {'price': ...}. With several columns, a comprehension over the picker's own
// column code repeats the same functions for each of them. The row must be complete, which
// get_code of the section sees to.
py::object CalculationSelector_get_complex_calculation_dict_code(py::handle self) {
    std::string functions = groupby_code::function_list_code(self.attr("aggregation_dropdown").attr("value"));
    py::object picker = self.attr("fieldpicker");
    py::object columns = picker.attr("value");
    if (py::len(columns) == 1)
        return py::str("{" + zdo::code_literal(zdo::get_item(columns, py::int_(0))) + ": " + functions + "}");
    // The picker supplies the code for the column sequence, so a special entry can be written as
    // an expression instead of a list of names spelled out here.
    return py::str("{col: " + functions + " for col in " + text_of(picker.attr("get_columns_code")()) + "}");
}

// Simple means one named column and one function. has_column_names is asked first, so a choice
// that is not made of column names is never simple, even if it currently covers a single column.
// The answer decides between named items, with flat result columns, and dictionaries, with
// two-level ones.
py::object CalculationSelector_is_simple_calculation(py::handle self) {
    py::object picker = self.attr("fieldpicker");
    if (!zdo::truthy(picker.attr("has_column_names")())) return py::bool_(false);
    if (py::len(picker.attr("value")) != 1) return py::bool_(false);
    return py::bool_(py::len(self.attr("aggregation_dropdown").attr("value")) == 1);
}

// Produces flags and no column names: 'sum' and 'mean' give aggregation_type_sum,
// aggregation_type_mean and multiple_aggregations_per_column. A flag that does not apply is left
// out and not set to false, which lets the section merge the facts of several rows by plain
// assignment.
py::object CalculationSelector_get_metainfos(py::handle self) {
    py::dict facts;
    py::object names = self.attr("aggregation_dropdown").attr("value");
    for (py::handle name : py::iter(names)) facts[zdo::concat("aggregation_type_", py::str(name))] = py::bool_(true);
    if (py::len(names) > 1) facts["multiple_aggregations_per_column"] = py::bool_(true);
    return std::move(facts);
}

// The value is converted before the widget is touched, so a wrong type leaves the current choice
// as it was.
void CalculationSelector_test_select_aggregation_functions(py::handle self, py::handle aggregation_functions) {
    py::object value = list_or_empty(aggregation_functions, "aggregation_functions");
    self.attr("aggregation_dropdown").attr("value") = value;
}

void CalculationSelector_test_keepfields_to_aggregate(py::handle self, py::handle columns_to_aggregate) {
    py::object value = list_or_empty(columns_to_aggregate, "columns_to_aggregate");
    self.attr("fieldpicker").attr("value") = value;
}

// The message of a row that cannot give an aggregation.
[[noreturn]] void raise_incomplete(py::handle row) {
    // Call this only for an incomplete row. The column is tested first, so a row lacking both gets
    // the column message. If columns are present, the function must be what is missing.
    if (py::len(row.attr("get_all_columns")()) == 0) zdo::raise_zandoro_error(groupby_code::kMissingColumnMessage);
    zdo::raise_zandoro_error(groupby_code::kMissingFunctionMessage);
}

// ------------------------------------------------------------------ section

void AggregationSection_init(py::handle self, py::handle transformation) {
    zdo::super(AggregationSection_cls, self).attr("__init__")();
    // Set before init_selector_group, because create_selector reads it for every row it makes.
    self.attr("transformation") = transformation;
    // The group and the add button used as children below are not made in this function, so this
    // call has to come before they are read.
    self.attr("init_selector_group")(py::arg("add_button_text") = "add calculation");
    py::list children;
    children.append(html_widget("and calculate"));
    children.append(self.attr("selector_group"));
    children.append(self.attr("add_selector_button"));
    self.attr("children") = children;
}

// Builds a row tied to this section through selector_group. The class is fetched from the module
// at call time, and show_delete_button is passed on even when it is None, which the row then
// treats as no request for focus. Further keywords are accepted and ignored.
py::object AggregationSection_create_selector(py::handle self, py::handle show_delete_button, py::dict /*kwargs*/) {
    return module_attr("CalculationSelector")(self.attr("transformation"), py::arg("selector_group") = self,
                                              py::arg("show_delete_button") = show_delete_button);
}

// Copies the selectors into a new list, so loops here work on a snapshot that stays the same if
// the group changes meanwhile.
py::list rows_of(py::handle self) { return py::list(self.attr("get_selectors")()); }

// Expects one complete row; get_code checks that beforehand. Even a lone simple row goes through
// the exporter, because its name may not fit a keyword: 'unit price' with 'mean' needs the
// unpacked dictionary.
py::object AggregationSection_get_single_calculation_code(py::handle self) {
    py::object row = rows_of(self)[0];
    if (zdo::truthy(row.attr("is_simple_calculation")())) {
        py::object calculation = module_attr("SimpleCalculation")(row);
        return module_attr("SimpleCodeExporter")(list_of({calculation})).attr("get_code")();
    }
    return row.attr("get_complex_calculation_dict_code")();
}

// Keeps the complete rows in their order on screen. With several rows an unfinished one is thus
// skipped, while the finished ones still give code.
py::object AggregationSection_valid_selectors(py::handle self) {
    py::list valid;
    for (py::handle row : rows_of(self))
        if (zdo::truthy(row.attr("has_valid_value")())) valid.append(row);
    return std::move(valid);
}

// Picks one of three forms. If every row is simple, the result is named items. If some column
// occurs in more than one row, it is one merged dictionary. Otherwise each row's dictionary is
// unpacked into a common one, which keeps the comprehension of a row with many columns short.
py::object AggregationSection_get_multiple_calculations_code(py::handle self) {
    // This test covers all rows, including incomplete ones, which are not simple. One finished
    // simple row beside an empty row therefore takes a dictionary form below, and
    // columns_need_flattening, asking the same question, reports two-level names to match.
    if (zdo::truthy(self.attr("_all_calculations_are_simple")())) {
        py::list calculations;
        py::object make = module_attr("SimpleCalculation");
        for (py::handle row : py::iter(self.attr("_valid_selectors")())) calculations.append(make(row));
        return module_attr("SimpleCodeExporter")(calculations).attr("get_code")();
    }
    if (zdo::truthy(self.attr("_dicts_override_each_other")())) return self.attr("_get_tuple_code")();
    std::string dicts_code;
    bool first = true;
    for (py::handle row : py::iter(self.attr("_valid_selectors")())) {
        if (!first) dicts_code += ", ";
        first = false;
        // Two rows give {**{'price': ...}, **{'qty': ...}}. In Python the later of two equal keys
        // wins, so this form is right only when no column is shared, which the test above has
        // ruled out.
        dicts_code += "**" + text_of(row.attr("get_complex_calculation_dict_code")());
    }
    return py::str("{" + dicts_code + "}");
}

// With row one on price and row two on price and qty, the second row finds price among the earlier
// columns and the answer is true. A row's own columns are added only after its check, so rows are
// compared with earlier rows and never with themselves.
py::object AggregationSection_dicts_override_each_other(py::handle self) {
    py::list previous_columns;
    for (py::handle row : py::iter(self.attr("_valid_selectors")())) {
        py::list new_columns(row.attr("get_all_columns")());
        for (py::handle column : new_columns)
            if (zdo::contains(previous_columns, column)) return py::bool_(true);
        for (py::handle column : new_columns) previous_columns.append(column);
    }
    return py::bool_(false);
}

// Merges the rows by column. Row one with sum of price and row two with mean, sum of price, qty
// give price: sum, mean and qty: mean, sum. The second sum of price is dropped, since pandas
// refuses a function listed twice for one column.
py::object AggregationSection_get_tuple_code(py::handle self) {
    py::dict full_dict;  // column -> its functions, each once, in order of first appearance
    for (py::handle row : py::iter(self.attr("_valid_selectors")())) {
        py::list aggregations(row.attr("get_all_aggregations")());
        for (py::handle column : py::iter(row.attr("get_all_columns")())) {
            for (py::handle aggregation : aggregations) {
                if (zdo::contains(full_dict, column)) {
                    py::object existing_aggregations = zdo::get_item(full_dict, column);
                    if (!zdo::contains(existing_aggregations, aggregation))
                        existing_aggregations.attr("append")(aggregation);
                } else {
                    // Each column gets its own new list. Sharing one list between columns would
                    // make a later append for price show up under qty too.
                    zdo::set_item(full_dict, column, list_of({aggregation}));
                }
            }
        }
    }
    std::string code = "{";
    bool first = true;
    for (auto item : full_dict) {
        if (!first) code += ", ";
        first = false;
        code += zdo::code_literal(item.first) + ": " + groupby_code::function_list_code(item.second);
    }
    return py::str(code + "}");
}

// Entry point for the argument of agg. A single row must be complete; of several, one complete row
// is enough. If none is, the message describes the first row, which is then incomplete, as
// raise_incomplete requires.
py::object AggregationSection_get_code(py::handle self) {
    py::list rows = rows_of(self);
    if (zdo::truthy(self.attr("_only_has_single_calculation")())) {
        if (!zdo::truthy(rows[0].attr("has_valid_value")())) raise_incomplete(rows[0]);
        return self.attr("_get_single_calculation_code")();
    }
    if (py::len(self.attr("_valid_selectors")()) == 0) raise_incomplete(rows[0]);
    return self.attr("_get_multiple_calculations_code")();
}

py::object AggregationSection_only_has_single_calculation(py::handle self) {
    return py::bool_(py::len(self.attr("get_selectors")()) == 1);
}

// Asks every row, not only the complete ones. Since a simple row has one column and one function,
// a true answer also means that all rows are complete.
py::object AggregationSection_all_calculations_are_simple(py::handle self) {
    for (py::handle row : rows_of(self))
        if (!zdo::truthy(row.attr("is_simple_calculation")())) return py::bool_(false);
    return py::bool_(true);
}

// Named items give flat result columns, while the dictionary forms give pairs such as ('price',
// 'mean'). This has to rest on the same test that chooses the form in
// _get_multiple_calculations_code; if the two drifted apart, the generated code would join names
// that are already flat or leave pairs unjoined.
py::object AggregationSection_columns_need_flattening(py::handle self) {
    return py::bool_(!zdo::truthy(self.attr("_all_calculations_are_simple")()));
}

// The row facts are united first and added after the count, so a function used in three rows
// appears as one flag. The count includes incomplete rows.
py::object AggregationSection_get_metainfos(py::handle self) {
    py::list rows = rows_of(self);
    py::dict aggregation_metainfos;
    for (py::handle row : rows)
        for (auto item : py::dict(row.attr("get_metainfos")())) aggregation_metainfos[item.first] = item.second;
    py::dict facts;
    facts["aggregation_section_count"] = py::int_(py::len(rows));
    for (auto item : aggregation_metainfos) facts[item.first] = item.second;
    return std::move(facts);
}

// The hooks act on the newest row, so a test fills one row, adds another and fills that one in
// turn. At least one row must exist.
py::object last_row(py::handle self) { return rows_of(self)[py::len(rows_of(self)) - 1]; }

void AggregationSection_test_select_aggregation_functions(py::handle self, py::handle aggregation_functions) {
    // Called only for its type check, and the result is dropped. The original value is passed on,
    // and the row does its own conversion of None.
    list_or_empty(aggregation_functions, "aggregation_functions");
    last_row(self).attr("test_select_aggregation_functions")(aggregation_functions);
}

void AggregationSection_test_keepfields_to_aggregate(py::handle self, py::handle columns_to_aggregate) {
    list_or_empty(columns_to_aggregate, "columns_to_aggregate");
    last_row(self).attr("test_keepfields_to_aggregate")(columns_to_aggregate);
}

// ------------------------------------------------------------------ form

const char* const kTmp = "tmp_groupby_df";

void GroupbyWithMultiselect_init(py::handle self, py::tuple args, py::dict kwargs) {
    // The base class has to be set up first, since get_df is used right after it.
    zdo::super(GroupbyWithMultiselect_cls, self).attr("__init__")(*args, **kwargs);
    // Stops before any widget is made when the frame has no columns, because the group-by field
    // would then have nothing to offer.
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to group by");
    py::list names;
    // Collects the labels as they are, without turning them into text, so a chosen value can be
    // used directly as a group key and written as a literal.
    for (py::handle name : py::iter(self.attr("get_df")().attr("columns"))) names.append(name);
    self.attr("groupby_columns") = module_attr("Multiselect")(
        py::arg("options") = names, py::arg("placeholder") = "Choose column(s)", py::arg("focus_after_init") = true,
        py::arg("width") = "lg", py::arg("css_classes") = list_of({py::str("zandoro-groupby-columns-cypress-id")}));
    self.attr("aggregation_section") = module_attr("AggregationSection")(self);
    // Each style pairs a label with a boolean. The boolean is what merges reads; the label is what
    // get_metainfos reports.
    py::list styles;
    styles.append(py::make_tuple("New Table", false));
    styles.append(py::make_tuple("New Columns", true));
    self.attr("merge_result") = module_attr("Singleselect")(py::arg("placeholder") = "Choose style",
                                                            py::arg("options") = styles,
                                                            py::arg("set_soft_value") = true, py::arg("width") = "lg");
}

// Only arranges widgets made earlier: all but the fixed texts and rename_df_group come from the
// constructor, so rendering again keeps the user's choices.
void GroupbyWithMultiselect_render(py::handle self) {
    self.attr("set_title")("Aggregate/Group by");
    py::list children;
    children.append(html_widget("Group by"));
    children.append(self.attr("groupby_columns"));
    children.append(self.attr("aggregation_section"));
    children.append(html_widget("and store result as"));
    children.append(self.attr("merge_result"));
    children.append(self.attr("rename_df_group"));
    self.attr("set_content")(zdo::lookup("ipywidgets", "VBox")(children));
}

// The one place that interprets the style choice: true means new columns on the old frame.
// Description, target name, checks, code and preview reset all ask here, so they cannot disagree.
bool merges(py::handle self) { return zdo::truthy(self.attr("merge_result").attr("value")); }

// The names of columns (a picker's special entry gives them as an index), in words.
std::string names_in_words(py::object names) {
    // py::list lets an index be passed as well as a list. The joined text goes through html_of
    // because the description places it among HTML tags.
    return zdo::html_of(module_attr("list_to_string")(py::list(names)));
}

// The group-by columns and each complete row's functions and columns:
// "Group by region and aggregate sum, mean of price; size of qty".
py::object GroupbyWithMultiselect_get_description(py::handle self) {
    std::string calculations;
    for (py::handle row : py::iter(self.attr("aggregation_section").attr("_valid_selectors")())) {
        // An empty string means no row has been written yet, so the semicolon appears only between
        // rows. Incomplete rows are not mentioned.
        if (!calculations.empty()) calculations += "; ";
        calculations += names_in_words(row.attr("get_all_aggregations")()) + " of " +
                        names_in_words(row.attr("get_all_columns")());
    }
    std::string description = "<b>Group by</b> " + names_in_words(self.attr("groupby_columns").attr("value")) +
                              " <b>and aggregate</b> " + calculations;
    if (merges(self)) description = "<b>Add new column(s)</b> based on " + description;
    return py::str(description);
}

// Flat results only need the group keys turned back from index into columns, so the text is
// chained onto the agg call. Two-level results need separate statements, hence the leading newline
// and the table name passed in as new_df.
py::object GroupbyWithMultiselect_get_normalization_code(py::handle self, py::handle new_df) {
    if (!zdo::truthy(self.attr("aggregation_section").attr("columns_need_flattening")()))
        return py::str(".reset_index()");
    std::string t = text_of(new_df);
    // Names are joined while the group keys are still in the index: ('price', 'mean') becomes
    // price_mean. After reset_index the key would be a column pair such as ('region', ''), and
    // joining would turn it into region_.
    return py::str("\n" + t + ".columns = ['_'.join(multi_index) for multi_index in " + t + ".columns.ravel()]\n" + t +
                   " = " + t + ".reset_index()");
}

// Renders the keys as a list literal even for one key. Both groupby and the on argument of merge
// use this text, so they always name the same columns.
std::string groupby_list(py::handle self) {
    return zdo::code_literal(py::list(self.attr("groupby_columns").attr("value")));
}

// The (column, function) pairs the complete rows calculate.
py::list calculated_pairs(py::handle self) {
    py::list pairs;
    for (py::handle row : py::iter(self.attr("aggregation_section").attr("_valid_selectors")())) {
        py::list functions(row.attr("get_all_aggregations")());
        for (py::handle column : py::iter(row.attr("get_all_columns")()))
            for (py::handle function : functions) pairs.append(py::make_tuple(column, function));
    }
    return pairs;
}

// Arrow columns whose calculation pyarrow would change are read as pandas
// holds them without Arrow before the grouping (groupby_code::reading_code).
py::object GroupbyWithMultiselect_get_agg_code(py::handle self) {
    // When merging, the grouped result goes into a temporary table, because the output name is
    // assigned by the merge that get_code adds afterwards.
    py::object table = merges(self) ? py::object(py::str(kTmp)) : module_attr("DF_NEW");
    // Rendered first, so an incomplete selection raises its message before any other part is
    // worked out.
    std::string aggregation = text_of(self.attr("aggregation_section").attr("get_code")());
    std::string normalization = text_of(self.attr("_get_normalization_code")(table));
    // The text is placed directly between the frame's name and .groupby, so it has to be something
    // that can follow an expression there.
    std::string reading = groupby_code::reading_code(self.attr("get_df")(), self.attr("groupby_columns").attr("value"),
                                                     calculated_pairs(self));
    return py::str(text_of(table) + " = " + text_of(module_attr("DF_OLD")) + reading + ".groupby(" +
                   groupby_list(self) + ").agg(" + aggregation + ")" + normalization);
}

// The columns the grouped table calculates, <column>_<function>, each once:
// rows that repeat a calculation give one column.  Incomplete rows calculate
// nothing (the code leaves them out or stops with the row's message).
py::list result_names(py::handle self) {
    py::list names;
    py::set seen;
    for (py::handle row : py::iter(self.attr("aggregation_section").attr("_valid_selectors")())) {
        py::list functions(row.attr("get_all_aggregations")());
        for (py::handle column : py::iter(row.attr("get_all_columns")())) {
            for (py::handle function : functions) {
                // Must build the same names as the generated code does, both for named items and
                // for joined two-level columns, or the clash check in is_valid_transformation
                // would look at the wrong names.
                py::object name = zdo::concat(zdo::concat(py::str(column), py::str("_")), py::str(function));
                if (zdo::contains(seen, name)) continue;
                seen.add(name);
                names.append(name);
            }
        }
    }
    return names;
}

// Checks run from the cheapest to the most specific: some key is chosen, the keys can be grouped
// by, and the result names are free. Refusals come as exceptions, so the function returns true or
// does not return. Missing columns or functions in the rows are reported later, when the code is
// built.
py::object GroupbyWithMultiselect_is_valid_transformation(py::handle self) {
    py::object keys = self.attr("groupby_columns").attr("value");
    if (py::len(keys) == 0)
        zdo::raise_zandoro_error("You did not select any columns to group by.<br>Please select some groupby column(s)");
    groupby_code::check_group_keys(self.attr("get_df")(), keys);
    groupby_code::check_groupable_keys(self.attr("get_df")(), keys);
    // New columns merged into the frame must not take the names of its columns
    // (the merge would rename both, price_mean_x and price_mean_y); in a new
    // table they must not take the names of the group-by columns.
    py::object check = zdo::lookup("zandoro.helper.names", "check_new_columns");
    // The set of taken names differs by style. Merging compares with every column of the frame, so
    // calculating the mean of price again on a frame that already has price_mean is refused. A new
    // table holds just the keys and the results, so only the keys are compared.
    if (merges(self))
        check(result_names(self), self.attr("get_df")().attr("columns"),
              py::arg("advice") = "The calculated columns are named after the column and the function. Please rename "
                                  "or drop the existing column first.");
    else
        check(result_names(self), keys, py::arg("where") = "The grouped table",
              py::arg("advice") = "The calculated columns are named after the column and the function. Please rename "
                                  "the group-by column first.");
    return py::bool_(true);
}

// pandas' refusal of a calculation that does not fit a column, in words.
py::object GroupbyWithMultiselect_get_exception_message(py::handle /*self*/, py::handle exception) {
    return groupby_code::exception_message(exception);
}

// A new table needs only the aggregation code. For new columns, a second statement joins the
// temporary table to the old frame on the group keys. The grouped table has one row per key
// combination, so the merge does not multiply rows.
py::object GroupbyWithMultiselect_get_code(py::handle self) {
    std::string code = text_of(self.attr("_get_agg_code")());
    if (merges(self)) {
        code += "\n" + text_of(module_attr("DF_NEW")) + " = " + text_of(module_attr("DF_OLD")) + ".merge(" + kTmp +
                ", on=" + groupby_list(self) + ", how=\"left\")";
    }
    return py::str(code);
}

// True for a new table, whose columns differ from those of the old frame. New columns keep all
// existing ones, so an earlier selection still applies.
py::object GroupbyWithMultiselect_reset_preview_columns_selection(py::handle self) {
    return py::bool_(!merges(self));
}

// The section's facts are written last, so they would win if a name occurred twice. The keys are
// reported as a count, without their names.
py::object GroupbyWithMultiselect_get_metainfos(py::handle self) {
    py::dict facts;
    facts["groupby_type"] = self.attr("merge_result").attr("label");
    facts["groupby_columns_count"] = py::int_(py::len(self.attr("groupby_columns").attr("value")));
    for (auto item : py::dict(self.attr("aggregation_section").attr("get_metainfos")())) facts[item.first] = item.second;
    return std::move(facts);
}

void GroupbyWithMultiselect_test_select_groupby_columns(py::handle self, py::handle groupby_columns) {
    self.attr("groupby_columns").attr("value") = groupby_columns;
}

void GroupbyWithMultiselect_test_select_aggregation_functions(py::handle self, py::handle aggregation_functions) {
    self.attr("aggregation_section").attr("test_select_aggregation_functions")(aggregation_functions);
}

void GroupbyWithMultiselect_test_keepfields_to_aggregate(py::handle self, py::handle columns_to_aggregate) {
    self.attr("aggregation_section").attr("test_keepfields_to_aggregate")(columns_to_aggregate);
}

// Takes the boolean of the style and not its label: True for new columns, False for a new table.
void GroupbyWithMultiselect_test_select_merge_result(py::handle self, py::handle merge_result) {
    self.attr("merge_result").attr("value") = merge_result;
}

}  // namespace

ZDO_MODULE(m) {
    // From here the order matters: imported names and base classes must be on the module before
    // the class builders read them from m, and before any method body asks for them through
    // module_attr.
    py::handle ipywidgets = zdo::import("ipywidgets");
    m.attr("widgets") = ipywidgets;
    zdo::import_names(m, "zandoro.helper",
                      {"Transformation", "DF_OLD", "DF_NEW", "ZandoroError", "notification", "list_to_string"});
    zdo::import_names(m, "zandoro.widgets", {"Multiselect", "Singleselect"});
    m.attr("ColumnsSelector") = zdo::lookup("zandoro.transformations.fieldpicker", "ColumnsSelector");
    zdo::import_names(m, "zandoro.transformations.groundparts", {"SelectorGroupMixin", "SelectorMixin"});
    // Computed once at module load; every row's function dropdown then reads this same attribute.
    m.attr("AGGREGATION_OPTIONS") = groupby_code::aggregation_options();

    py::object object = zdo::import("builtins").attr("object");

    zdo::ClassBuilder simple(m, "SimpleCalculation", py::make_tuple(object),
                             "A calculation row with one column and one function, as a named aggregation item "
                             "(price_mean=('price', 'mean')) or as an entry of the unpacked dictionary.");
    simple.method("__init__", {p("calculation_selector")}, zdo::body<SimpleCalculation_init>);
    simple.method("has_valid_simple_syntax", {}, zdo::body<SimpleCalculation_has_valid_simple_syntax>);
    simple.method("get_new_column_name", {}, zdo::body<SimpleCalculation_get_new_column_name>);
    simple.method("get_robust_aggregation_dict", {}, zdo::body<SimpleCalculation_get_robust_aggregation_dict>);
    simple.method("get_simple_aggregation_code", {}, zdo::body<SimpleCalculation_get_simple_aggregation_code>);
    simple.finish();

    zdo::ClassBuilder exporter(m, "SimpleCodeExporter", py::make_tuple(object),
                               "Joins simple calculations into the argument of agg: keyword items, or one "
                               "unpacked dictionary when some result name cannot be a keyword.");
    exporter.method("__init__", {p("calculations")}, zdo::body<SimpleCodeExporter_init>);
    // The two renderers are registered with a leading underscore, although the C++ functions lack
    // it. Calls from C++ go by the registered Python name, so a change here must be repeated at
    // the call sites. SimpleCalculation's method of nearly the same name is public.
    exporter.method("_get_simple_aggregation_code", {}, zdo::body<SimpleCodeExporter_get_simple_aggregation_code>);
    exporter.method("_get_robust_aggregation_code", {}, zdo::body<SimpleCodeExporter_get_robust_aggregation_code>);
    exporter.method("get_code", {}, zdo::body<SimpleCodeExporter_get_code>);
    exporter.finish();

    // The mixin stands before HBox, so Python's method lookup finds its attributes first and its
    // constructor is the first one that super reaches.
    zdo::ClassBuilder row(m, "CalculationSelector", py::make_tuple(m.attr("SelectorMixin"), ipywidgets.attr("HBox")),
                          "One calculation row: aggregation functions \" of \" columns, and on every row but the "
                          "first a delete button.");
    row.method("__init__", {p("transformation"), p("show_delete_button", true), zdo::varkw()},
               zdo::body<CalculationSelector_init>);
    row.method("has_valid_value", {}, zdo::body<CalculationSelector_has_valid_value>);
    row.method("get_all_columns", {}, zdo::body<CalculationSelector_get_all_columns>);
    row.method("get_all_aggregations", {}, zdo::body<CalculationSelector_get_all_aggregations>);
    row.method("get_column", {}, zdo::body<CalculationSelector_get_column>);
    row.method("get_aggregation", {}, zdo::body<CalculationSelector_get_aggregation>);
    row.method("get_complex_calculation_dict_code", {}, zdo::body<CalculationSelector_get_complex_calculation_dict_code>);
    row.method("is_simple_calculation", {}, zdo::body<CalculationSelector_is_simple_calculation>);
    row.method("get_metainfos", {}, zdo::body<CalculationSelector_get_metainfos>);
    row.method("test_select_aggregation_functions", {p("aggregation_functions")},
               zdo::body<CalculationSelector_test_select_aggregation_functions>);
    row.method("test_keepfields_to_aggregate", {p("columns_to_aggregate")},
               zdo::body<CalculationSelector_test_keepfields_to_aggregate>);
    // Storing the finished class here is what makes the super call in the row's constructor work.
    // The sections and forms below do the same with their own references.
    row.finish(&CalculationSelector_cls);

    zdo::ClassBuilder section(m, "AggregationSection",
                              py::make_tuple(m.attr("SelectorGroupMixin"), ipywidgets.attr("VBox")),
                              "The growable list of calculation rows; renders the argument of the aggregation call.");
    section.method("__init__", {p("transformation")}, zdo::body<AggregationSection_init>);
    // The default is None here but true for the row itself. Since create_selector always passes
    // its own value on, the row's default applies only when a row is built directly.
    section.method("create_selector", {p("show_delete_button", py::none()), zdo::varkw()},
                   zdo::body<AggregationSection_create_selector>);
    section.method("_get_single_calculation_code", {}, zdo::body<AggregationSection_get_single_calculation_code>);
    section.method("_valid_selectors", {}, zdo::body<AggregationSection_valid_selectors>);
    section.method("_get_multiple_calculations_code", {},
                   zdo::body<AggregationSection_get_multiple_calculations_code>);
    section.method("_dicts_override_each_other", {}, zdo::body<AggregationSection_dicts_override_each_other>);
    section.method("_get_tuple_code", {}, zdo::body<AggregationSection_get_tuple_code>);
    section.method("get_code", {}, zdo::body<AggregationSection_get_code>);
    section.method("_only_has_single_calculation", {}, zdo::body<AggregationSection_only_has_single_calculation>);
    section.method("_all_calculations_are_simple", {}, zdo::body<AggregationSection_all_calculations_are_simple>);
    section.method("columns_need_flattening", {}, zdo::body<AggregationSection_columns_need_flattening>);
    section.method("get_metainfos", {}, zdo::body<AggregationSection_get_metainfos>);
    section.method("test_select_aggregation_functions", {p("aggregation_functions")},
                   zdo::body<AggregationSection_test_select_aggregation_functions>);
    section.method("test_keepfields_to_aggregate", {p("columns_to_aggregate")},
                   zdo::body<AggregationSection_test_keepfields_to_aggregate>);
    section.finish(&AggregationSection_cls);

    zdo::ClassBuilder form(m, "GroupbyWithMultiselect", py::make_tuple(m.attr("Transformation")),
                           "Group by columns and aggregate: every calculation row applies one or more functions to "
                           "one or more columns; the result is a new table or new columns merged into the frame.");
    // The constructor takes any arguments and forwards them to Transformation, so that class alone
    // decides how a form is created.
    form.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<GroupbyWithMultiselect_init>);
    form.method("render", {}, zdo::body<GroupbyWithMultiselect_render>);
    form.method("get_description", {}, zdo::body<GroupbyWithMultiselect_get_description>);
    form.method("_get_normalization_code", {p("new_df")}, zdo::body<GroupbyWithMultiselect_get_normalization_code>);
    form.method("_get_agg_code", {}, zdo::body<GroupbyWithMultiselect_get_agg_code>);
    form.method("is_valid_transformation", {}, zdo::body<GroupbyWithMultiselect_is_valid_transformation>);
    form.method("get_exception_message", {p("exception")}, zdo::body<GroupbyWithMultiselect_get_exception_message>);
    form.method("get_code", {}, zdo::body<GroupbyWithMultiselect_get_code>);
    form.method("reset_preview_columns_selection", {},
                zdo::body<GroupbyWithMultiselect_reset_preview_columns_selection>);
    form.method("get_metainfos", {}, zdo::body<GroupbyWithMultiselect_get_metainfos>);
    form.method("test_select_groupby_columns", {p("groupby_columns")},
                zdo::body<GroupbyWithMultiselect_test_select_groupby_columns>);
    form.method("test_select_aggregation_functions", {p("aggregation_functions")},
                zdo::body<GroupbyWithMultiselect_test_select_aggregation_functions>);
    form.method("test_keepfields_to_aggregate", {p("columns_to_aggregate")},
                zdo::body<GroupbyWithMultiselect_test_keepfields_to_aggregate>);
    form.method("test_select_merge_result", {p("merge_result")},
                zdo::body<GroupbyWithMultiselect_test_select_merge_result>);
    form.finish(&GroupbyWithMultiselect_cls);
}
