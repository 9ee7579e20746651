// zandoro.transformations.twinpurge: the form that drops duplicate rows.
//
//   DropDuplicatesTransformer   the columns rows are compared on (the column
//                               picker, on "[All columns]" at first) and
//                               whether the first or the last row of each
//                               group stays
//
// The code always names the compared columns itself: a special entry of the
// picker is written as the list of names it selects when the code is made, as
// a Python literal of plain Python values; with every column chosen the subset
// is left out.  The description says "[All columns]" then, else lists the names;
// it escapes the names it shows.  A compared column
// of values without a hash (lists, dicts, in an object or an Arrow column) is
// refused by name.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <string>

namespace {

namespace py = pybind11;

constexpr const char* kNoColumns = "No columns are selected.<br>Please select one or multiple columns";

zdo::ClassRef DropDuplicatesTransformer_cls;

using zdo::module_attr;
using zdo::text_of;

py::list one(const char* item) {
    py::list out;
    out.append(item);
    return out;
}

void DropDuplicatesTransformer_init(py::handle self, py::tuple args, py::dict kwargs) {
    zdo::super(DropDuplicatesTransformer_cls, self).attr("__init__")(*args, **kwargs);
    zdo::lookup("zandoro.helper.transformation", "refuse_frame_without_columns")(
        self.attr("get_df")(), "to find duplicate rows by");
    self.attr("column_choicebox") = module_attr("ColumnsSelector")(
        py::arg("transformation") = zdo::borrow(self), py::arg("focus_after_init") = true,
        py::arg("set_all_columns_as_default") = true,
        py::arg("css_classes") = one("zandoro-drop-duplicates-columns-cypress-id"));
    py::list keep_options;
    keep_options.append(py::make_tuple("keep first duplicate", "first"));
    keep_options.append(py::make_tuple("keep last duplicate", "last"));
    self.attr("keep_dropdown") = module_attr("Singleselect")(
        py::arg("options") = keep_options, py::arg("set_soft_value") = true, py::arg("width") = "lg",
        py::arg("css_classes") = one("zandoro-drop-duplicates-keep-option-cypress-id"));
}

void DropDuplicatesTransformer_render(py::handle self) {
    py::object html = module_attr("widgets").attr("HTML");
    self.attr("set_title")("Remove Duplicates");
    self.attr("set_content")(html("Identify duplicates based on"), self.attr("column_choicebox"), html("and"),
                             self.attr("keep_dropdown"), self.attr("rename_df_group"));
}

// The chosen columns as a list of plain Python values (a special entry gives a
// column index, whose own list holds plain values too).
py::list chosen_names(py::handle self) {
    py::object value = self.attr("column_choicebox").attr("value");
    if (py::hasattr(value, "tolist")) return py::list(value.attr("tolist")());
    return py::list(value);
}

// Every column as the picker calls it ("[All columns]"), otherwise the names of the
// compared columns as the code lists them (a special entry by the names it selected);
// keeping the last of the duplicates, which is not what pandas does unasked, is said.
py::object DropDuplicatesTransformer_get_description(py::handle self) {
    py::list names = chosen_names(self);
    const bool every = py::len(names) == py::len(self.attr("get_df")().attr("columns"));
    std::string chosen = every ? text_of(module_attr("ALL_COLUMNS")) : zdo::code_literal(names);
    const bool last = py::str("last").equal(self.attr("keep_dropdown").attr("value"));
    return py::str("<b>Drop duplicates</b> based on " + zdo::html_text(chosen) + (last ? ", keeping the last" : ""));
}


// Rows are compared through a hash of every compared value, so a column that
// holds lists, dicts or sets (JSON data, in an object column or an Arrow list,
// struct or map column) makes pandas fail with a bare "unhashable type" (or
// pyarrow with "no kernel").  Such a column is refused by name before anything
// runs (arrow.predicates.holds_values_without_hash).
void check_hashable(py::handle self, py::list names) {
    py::object column = zdo::lookup("zandoro.arrow.predicates", "first_without_hash")(self.attr("get_df")(), names);
    if (!column.is_none())
        zdo::raise_zandoro_error(
            "The column <b>" + zdo::html_of(column) + "</b> holds lists, dicts or other values without a hash, "
            "which cannot be compared to find duplicates.<br>Please choose the columns to compare without it, "
            "or change its type to String first.");
}

py::object DropDuplicatesTransformer_is_valid_transformation(py::handle self) {
    py::list names = chosen_names(self);
    if (py::len(names) == 0) zdo::raise_zandoro_error(kNoColumns);
    check_hashable(self, names);
    return py::bool_(true);
}

py::object DropDuplicatesTransformer_get_code(py::handle self) {
    py::list names = chosen_names(self);
    py::object keep = self.attr("keep_dropdown").attr("value");
    py::object frame = self.attr("framekeeper").attr("get_current_df")();
    // The picker holds distinct columns of the frame, so as many names as
    // columns means every column.
    std::string subset;
    if (py::len(names) != py::len(frame.attr("columns"))) subset = "subset=" + zdo::code_literal(names) + ", ";
    const std::string old_frame = text_of(module_attr("DF_OLD"));
    const std::string assigned = text_of(module_attr("DF_NEW")) + " = ";
    // An Arrow float column that holds NaN as a value (arrow.values) is
    // compared as numpy's floats, where that NaN and a missing value are the
    // same missing value, as without Arrow (pandas' own comparison of the Arrow
    // column tells them apart).
    // An Arrow dictionary with unsigned indices, whose values pandas cannot number
    // with a missing value among them, is compared as the same dictionary with
    // signed indices (arrow.dictionaries.unsigned_dictionary).
    // One compared Arrow column of 64-bit whole numbers or points in time with a
    // missing value is numbered by pandas through floats, where 2**63 and
    // 2**63 + 1 are one value: it is compared as a dictionary of its values,
    // numbered exactly (arrow.dictionaries.one_key_reading).
    py::object df = self.attr("get_df")();
    std::string reading = text_of(zdo::lookup("zandoro.arrow.values", "nan_reading")(df, names)) +
                          text_of(zdo::lookup("zandoro.arrow.dictionaries", "unsigned_dictionary_reading")(df, names)) +
                          text_of(zdo::lookup("zandoro.arrow.dictionaries", "one_key_reading")(df, names));
    if (!reading.empty())
        return py::str(assigned + old_frame + "[~" + old_frame + reading + ".duplicated(" + subset +
                       "keep=" + zdo::code_literal(keep) + ")]");
    return py::str(assigned + old_frame + ".drop_duplicates(" + subset + "keep=" + zdo::code_literal(keep) + ")");
}

py::object DropDuplicatesTransformer_get_metainfos(py::handle self) {
    py::dict facts;
    facts["twinpurge_keep"] = self.attr("keep_dropdown").attr("value");
    return std::move(facts);
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("widgets") = zdo::import("ipywidgets");
    zdo::import_names(m, "zandoro.helper", {"Transformation", "DF_OLD", "DF_NEW", "ZandoroError"});
    m.attr("Singleselect") = zdo::import("zandoro.widgets.choicebox").attr("Singleselect");
    zdo::import_names(m, "zandoro.transformations.fieldpicker", {"ColumnsSelector", "ALL_COLUMNS"});

    zdo::ClassBuilder cls(m, "DropDuplicatesTransformer", py::make_tuple(m.attr("Transformation")),
                          "Drops rows that agree with an earlier (or a later) row in all chosen columns.");
    cls.method("__init__", {zdo::varargs(), zdo::varkw()}, zdo::body<DropDuplicatesTransformer_init>);
    cls.method("render", {}, zdo::body<DropDuplicatesTransformer_render>);
    cls.method("get_description", {}, zdo::body<DropDuplicatesTransformer_get_description>);
    cls.method("is_valid_transformation", {}, zdo::body<DropDuplicatesTransformer_is_valid_transformation>);
    cls.method("get_code", {}, zdo::body<DropDuplicatesTransformer_get_code>);
    cls.method("get_metainfos", {}, zdo::body<DropDuplicatesTransformer_get_metainfos>);
    cls.finish(&DropDuplicatesTransformer_cls);
}
