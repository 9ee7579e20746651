// zandoro.transformations.dummifier: one-hot encoding.
//
//   OneHotEncoderTransformation   replaces the chosen columns by dummy columns,
//                                 one per distinct value (pd.get_dummies; the
//                                 dummies are boolean on pandas 3)
//
// The chosen names enter the code as a Python list literal and the description
// as escaped HTML text.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <string>
#include <vector>

namespace {

namespace py = pybind11;
using zdo::p;

zdo::ClassRef OneHotEncoderTransformation_cls;

using zdo::module_attr;

py::object checkbox(const char* description) {
    py::object box = zdo::lookup("ipywidgets", "Checkbox")(py::arg("value") = false, py::arg("description") = description);
    box.attr("add_class")("zandoro-checkbox");
    return box;
}

void OneHotEncoderTransformation_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(OneHotEncoderTransformation_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to encode");
    self.attr("column") = py::none();
    self.attr("fieldpicker") = module_attr("Multiselect")(
        py::arg("options") = py::list(self.attr("get_df")().attr("columns")),
        py::arg("placeholder") = "Choose column(s)", py::arg("focus_after_init") = true);
    self.attr("drop_first_dummy_checkbox") = checkbox("Remove the first dummy (k-1 instead of k dummies)");
    self.attr("create_na_dummy_checkbox") = checkbox("Create dummy for missing values");
}

void OneHotEncoderTransformation_render(py::handle self) {
    self.attr("set_title")("One Hot Encode column(s)");
    // The form has no field for a result name, so it shows its own execute button.
    self.attr("set_content")(self.attr("fieldpicker"), zdo::lookup("ipywidgets", "HTML")("<br>"),
                             self.attr("drop_first_dummy_checkbox"), self.attr("create_na_dummy_checkbox"),
                             self.attr("_new_execute_button")());
}

py::object OneHotEncoderTransformation_get_description(py::handle self) {
    std::string names;
    bool first = true;
    for (py::handle name : py::iter(self.attr("fieldpicker").attr("value"))) {
        if (!first) names += ", ";
        first = false;
        names += zdo::html_text(std::string(py::str(name)));
    }
    // The ticked options, in the words of their boxes.
    if (zdo::truthy(self.attr("drop_first_dummy_checkbox").attr("value"))) names += ", without the first dummy";
    if (zdo::truthy(self.attr("create_na_dummy_checkbox").attr("value"))) names += ", with a dummy for missing values";
    return py::str("<b>OneHotEncode column(s)</b> " + names);
}

// The names pandas gives the dummies of one column, found as pandas finds them
// without building the dummies: the levels are a categorical's own categories
// (used or not) or the sorted distinct values; the dummy for missing values is
// a missing level at the end (nan, <NA> or NaT, as the levels' type writes
// it); each name is f"<column>_<level>"; the first is left out when dropped.
py::list dummy_names(py::handle series_in, const std::string& column, bool drop_first, bool dummy_na) {
    py::handle pd = zdo::import("pandas");
    py::object series = zdo::borrow(series_in);
    // An Arrow dictionary as the code reads it (see get_code): of dates or points in
    // time as its counterpart, a categorical (zones kept), else as Python's values.
    // An Arrow float column that holds NaN as a value as its counterpart too.
    if (zdo::truthy(zdo::lookup("zandoro.arrow.kinds", "is_arrow_dictionary")(series.attr("dtype")))) {
        if (zdo::lookup("zandoro.arrow.conversions", "dictionary_decoding_steps")(series).is_none())
            series = series.attr("astype")(zdo::lookup("builtins", "object"));
        else
            series = zdo::lookup("zandoro.arrow.counterparts", "counterpart")(series);
    } else if (zdo::truthy(zdo::lookup("zandoro.arrow.values", "holds_nan")(series))) {
        series = zdo::lookup("zandoro.arrow.counterparts", "counterpart")(series);
    }
    py::object dtype = series.attr("dtype");
    py::object levels;
    if (zdo::is_instance(dtype, pd.attr("CategoricalDtype")))
        levels = pd.attr("CategoricalIndex")(series.attr("cat").attr("categories"), py::arg("dtype") = dtype);
    else
        levels = pd.attr("Categorical")(series).attr("categories");
    if (dummy_na) levels = levels.attr("insert")(py::len(levels), zdo::import("numpy").attr("nan"));
    py::list names;
    if (drop_first && py::len(levels) <= 1) return names;
    for (py::handle level : py::iter(levels)) {
        py::object shown = zdo::steal(PyObject_Format(level.ptr(), py::str("").ptr()));
        names.append(py::str(column + "_" + zdo::text_of(shown)));
    }
    if (drop_first) names.attr("pop")(0);
    return names;
}

// The dummies replace the chosen columns; they must not take the names of the
// other columns, nor share one (pandas would keep both, and the frame's names
// would then be made unique by renaming).
py::object OneHotEncoderTransformation_is_valid_transformation(py::handle self) {
    py::list chosen(self.attr("fieldpicker").attr("value"));
    py::object df = self.attr("get_df")();
    bool drop_first = zdo::truthy(self.attr("drop_first_dummy_checkbox").attr("value"));
    bool dummy_na = zdo::truthy(self.attr("create_na_dummy_checkbox").attr("value"));
    // A column of lists, dicts or sets (an object column of them, or an Arrow
    // list, struct or map column) has values without a hash, which pandas
    // cannot tell apart to make a column of each.
    py::object unhashed = zdo::lookup("zandoro.arrow.predicates", "first_without_hash")(df, chosen);
    if (!unhashed.is_none())
        zdo::raise_zandoro_error("The column <b>" + zdo::html_text(zdo::text_of(unhashed)) + "</b> holds lists, "
                                 "dicts or other values without a hash, which cannot be told apart to make a column "
                                 "of each.<br>Please choose other columns, or change its type to String first.");
    py::list new_columns;
    for (py::handle column : chosen)
        for (py::handle name : dummy_names(zdo::get_item(df, column), zdo::text_of(column), drop_first, dummy_na))
            new_columns.append(name);
    zdo::lookup("zandoro.helper.names", "check_new_columns")(
        new_columns, df.attr("columns"), py::arg("may_replace") = chosen,
        py::arg("advice") = "The dummies are named after the column and the value. Please rename or drop the "
                            "existing column first.");
    return py::bool_(true);
}

py::object OneHotEncoderTransformation_get_code(py::handle self) {
    const char* drop_first = zdo::truthy(self.attr("drop_first_dummy_checkbox").attr("value")) ? "True" : "False";
    const char* dummy_na = zdo::truthy(self.attr("create_na_dummy_checkbox").attr("value")) ? "True" : "False";
    py::list names(self.attr("fieldpicker").attr("value"));
    // A step without columns would change nothing.
    if (py::len(names) == 0) zdo::raise_zandoro_error("No columns are selected.<br>Please select one or multiple columns");
    std::string frame = py::str(module_attr("DF_OLD"));
    // pandas cannot make categories of an Arrow dictionary with missing values:
    // its values go in as Python objects, which give the same dummies.  A
    // dictionary of dates or points in time goes in as its counterpart, a
    // categorical decoded by Arrow (pandas' own reading drops the zone).
    py::object df = self.attr("get_df")();
    py::list dictionaries;
    std::vector<std::vector<std::string>> decodings;  // the casts of each step, in turn
    py::list others;  // an Arrow float column among them that holds NaN as a value is read as numpy's floats
    for (py::handle column : names) {
        py::object series = zdo::get_item(df, column);
        if (!py::isinstance(series, zdo::lookup("pandas", "Series")) ||
            !zdo::truthy(zdo::lookup("zandoro.arrow.kinds", "is_arrow_dictionary")(series.attr("dtype")))) {
            others.append(column);
            continue;
        }
        py::object steps = zdo::lookup("zandoro.arrow.conversions", "dictionary_decoding_steps")(series);
        if (steps.is_none()) {
            dictionaries.append(column);
            continue;
        }
        py::list each(steps);
        if (decodings.size() < py::len(each)) decodings.resize(py::len(each));
        for (size_t step = 0; step < py::len(each); ++step)
            decodings[step].push_back(zdo::code_literal(column) + ": " + zdo::text_of(each[step]));
    }
    std::string source = frame;
    if (py::len(dictionaries) > 0) {
        source += ".astype({";
        for (size_t i = 0; i < py::len(dictionaries); ++i)
            source += (i ? ", " : "") + zdo::code_literal(dictionaries[i]) + ": object";
        source += "})";
    }
    for (const auto& step : decodings) {
        if (step.empty()) continue;
        source += ".astype({";
        for (size_t i = 0; i < step.size(); ++i) source += (i ? ", " : "") + step[i];
        source += "})";
    }
    source += zdo::text_of(zdo::lookup("zandoro.arrow.values", "nan_reading")(df, others));
    return py::str(frame + " = pd.get_dummies(" + source + ", columns=" + zdo::code_literal(names) +
                   ", drop_first=" + drop_first + ", dummy_na=" + dummy_na + ")");
}

}  // namespace

ZDO_MODULE(m) {
    py::handle helper = zdo::import_names(m, "zandoro.helper", {"DF_OLD", "ZandoroError", "Transformation"});
    m.attr("Multiselect") = zdo::import("zandoro.widgets").attr("Multiselect");

    zdo::ClassBuilder form(m, "OneHotEncoderTransformation", py::make_tuple(helper.attr("Transformation")),
                           "One-hot encoding: replaces the chosen columns by one dummy column per distinct value.");
    form.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<OneHotEncoderTransformation_init>);
    form.method("render", {}, zdo::body<OneHotEncoderTransformation_render>);
    form.method("get_description", {}, zdo::body<OneHotEncoderTransformation_get_description>);
    form.method("get_code", {}, zdo::body<OneHotEncoderTransformation_get_code>);
    form.method("is_valid_transformation", {}, zdo::body<OneHotEncoderTransformation_is_valid_transformation>);
    form.finish(&OneHotEncoderTransformation_cls);
}
