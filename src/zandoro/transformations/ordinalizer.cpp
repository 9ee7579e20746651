// zandoro.transformations.ordinalizer: label encoding.
//
//   LabelEncoder   adds, for every chosen column, a column of integer codes of
//                  its values (pandas' factorize); missing values get the code
//                  the user typed
//
// pandas no longer takes a code for missing values in factorize, so the line
// of one column is
//     DF_OLD['<column><suffix>'] = np.where(DF_OLD['<column>'].isna(), <code>, <codes>)
// with the names written as Python literals and the code as the integer read
// from the field.  The codes follow the check box "Sort label codes (most
// common value = 0)": ticked, the values ranked by how often they occur
//     DF_OLD['<column>'].value_counts().index.get_indexer(DF_OLD['<column>'])
// (the most common value 0; equally common values in the order value_counts
// gives them: first appearance, or the category order of a categorical);
// cleared, the order in which the values first appear
//     DF_OLD['<column>'].factorize(sort=False)[0]

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

zdo::ClassRef LabelEncoder_cls;

using zdo::module_attr;

void LabelEncoder_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(LabelEncoder_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to encode");
    self.attr("columns") = module_attr("ColumnsSelector")(
        py::arg("transformation") = self, py::arg("focus_after_init") = true,
        py::arg("set_all_columns_as_default") = false, py::arg("width") = py::none());
    py::object Text = module_attr("Text");
    self.attr("na_sentinel") = Text(py::arg("value") = "-1", py::arg("description") = "Code for missing values:",
                                    py::arg("execute") = self);
    self.attr("new_column_suffix") = Text(py::arg("value") = "_label",
                                          py::arg("description") = "Suffix for new column name:",
                                          py::arg("execute") = self);
    py::object checkbox = zdo::lookup("ipywidgets", "Checkbox")(
        py::arg("value") = true, py::arg("description") = "Sort label codes (most common value = 0)");
    checkbox.attr("add_class")("zandoro-checkbox");
    self.attr("sort_label_codes") = checkbox;
}

void LabelEncoder_render(py::handle self) {
    py::object HTML = zdo::lookup("ipywidgets", "HTML");
    self.attr("set_title")("LabelEncoder");
    // The form has no field for a result name, so it shows its own execute button.
    self.attr("set_content")(HTML("Encode the columns"), self.attr("columns"), HTML("<br>"),
                             self.attr("sort_label_codes"), self.attr("na_sentinel"), self.attr("new_column_suffix"),
                             self.attr("_new_execute_button")());
}

// The code for missing values, an integer literal.
py::int_ missing_value_code(py::handle self) {
    std::string typed = py::str(self.attr("na_sentinel").attr("value"));
    return zdo::parse_int_literal(
        typed,
        "The code for the missing values needs to be an integer (e.g. 0, 1, -1, etc).<br>\n            It seems like "
        "the current value (" +
            zdo::html_text(typed) + ") is not an integer.<br>\n            Please adjust the value");
}

// Every code column <column><suffix> must be new: the assignment would write
// over another column of that name.  An empty suffix encodes the column itself.
void check_code_columns(py::handle self) {
    py::object suffix = self.attr("new_column_suffix").attr("value");
    py::list new_columns;
    for (py::handle column : py::iter(self.attr("columns").attr("value"))) {
        py::object name = zdo::concat(py::str(column), suffix);
        if (!name.equal(column)) new_columns.append(name);
    }
    zdo::lookup("zandoro.helper.names", "check_new_columns")(
        new_columns, self.attr("get_df")().attr("columns"),
        py::arg("advice") = "Please type another suffix for the new column names, or rename or drop the existing "
                            "column first.");
}

// A column of lists, dicts or sets (an object column of them, or an Arrow list,
// struct or map column) has values without a hash, which pandas cannot count
// or tell apart to give codes: refused by name.
void check_countable(py::handle self) {
    py::object column = zdo::lookup("zandoro.arrow.predicates", "first_without_hash")(
        self.attr("get_df")(), self.attr("columns").attr("value"));
    if (!column.is_none())
        zdo::raise_zandoro_error("The column <b>" + zdo::html_text(zdo::text_of(column)) + "</b> holds lists, "
                                 "dicts or other values without a hash, which cannot be told apart to give them "
                                 "codes.<br>Please choose other columns, or change its type to String first.");
}

py::object LabelEncoder_is_valid_transformation(py::handle self) {
    missing_value_code(self);
    check_code_columns(self);
    check_countable(self);
    return py::bool_(true);
}

std::string reading_of(py::handle self, py::handle column) {
    py::object df = self.attr("get_df")();
    if (!zdo::contains(df.attr("columns"), column)) return "";
    return zdo::text_of(zdo::lookup("zandoro.arrow.dictionaries", "group_column_reading")(zdo::get_item(df, column)));
}

py::object LabelEncoder_get_code(py::handle self) {
    py::list columns(self.attr("columns").attr("value"));
    // A step without columns would change nothing.
    if (py::len(columns) == 0) zdo::raise_zandoro_error("No columns are selected.<br>Please select one or multiple columns");
    std::string frame = py::str(module_attr("DF_OLD"));
    std::string code;
    for (std::size_t position = 0; position < py::len(columns); ++position) {
        py::handle column = columns[position];
        py::object suffix = self.attr("new_column_suffix").attr("value");
        bool by_frequency = zdo::truthy(self.attr("sort_label_codes").attr("value"));
        std::string missing = py::str(missing_value_code(self));
        // An Arrow float column that holds NaN as a value (arrow.values) is
        // read as numpy's floats, where that NaN is missing as without Arrow
        // (on the Arrow column it is present, a value with a code of its own).
        // An Arrow dictionary is read as its counterpart's categorical
        // (group_column_reading): pandas' own codes of it are its entries'
        // positions, those no row holds and those stored twice counted.
        std::string source = frame + "[" + zdo::code_literal(column) + "]" + reading_of(self, column);
        std::string target = frame + "[" + zdo::code_literal(zdo::concat(py::str(column), suffix)) + "]";
        std::string codes = by_frequency ? source + ".value_counts().index.get_indexer(" + source + ")"
                                         : source + ".factorize(sort=False)[0]";
        if (position != 0) code += "\n";
        code += target + " = np.where(" + source + ".isna(), " + missing + ", " + codes + ")";
    }
    return py::str(code);
}

// The columns as the code lists them, where the codes go, how they are given
// and the code of missing values: "Label encoding of ['region'] into columns
// with the suffix '_label', the most common value coded 0, missing values -1".
py::object LabelEncoder_get_description(py::handle self) {
    py::list columns(self.attr("columns").attr("value"));
    py::object suffix = self.attr("new_column_suffix").attr("value");
    std::string description = "<b>Label encoding</b> of " + zdo::html_text(zdo::code_literal(columns));
    description += py::len(suffix) == 0 ? " in place" : " into columns with the suffix '" + zdo::html_of(suffix) + "'";
    description += zdo::truthy(self.attr("sort_label_codes").attr("value"))
                       ? ", the most common value coded 0"
                       : ", values coded in the order they first appear";
    return py::str(description + ", missing values " + zdo::text_of(missing_value_code(self)));
}

}  // namespace

ZDO_MODULE(m) {
    py::handle helper = zdo::import_names(m, "zandoro.helper", {"DF_OLD", "ZandoroError", "Transformation"});
    zdo::import_names(m, "zandoro.widgets", {"Multiselect", "Text"});
    m.attr("ColumnsSelector") = zdo::import("zandoro.transformations.fieldpicker").attr("ColumnsSelector");

    zdo::ClassBuilder form(m, "LabelEncoder", py::make_tuple(helper.attr("Transformation")),
                           "Label encoding: a column of integer codes for every chosen column, named after it with "
                           "the suffix appended.");
    form.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<LabelEncoder_init>);
    form.method("render", {}, zdo::body<LabelEncoder_render>);
    form.method("is_valid_transformation", {}, zdo::body<LabelEncoder_is_valid_transformation>);
    form.method("get_code", {}, zdo::body<LabelEncoder_get_code>);
    form.method("get_description", {}, zdo::body<LabelEncoder_get_description>);
    form.finish(&LabelEncoder_cls);
}
