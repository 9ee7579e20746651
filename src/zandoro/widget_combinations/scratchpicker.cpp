// zandoro.widget_combinations.scratchpicker: the column picker of the views
// that only look at a frame (the column reduction of the analysis views).
//
//   TempColumnsSelector  column labels of its own frame, or one special entry
//                        ("[All columns]", "[First 100 columns]", "[Last 100
//                        columns]"); hands out the chosen labels straight from
//                        the frame, renders their pandas code, reports every
//                        change to one callback, and keeps its choice as a
//                        column selection record:
//                            {"type": "column_names", "value": [labels]}
//                            {"type": <entry label>}
//   SpecialSelector      the entries: their column code (the primary one) and
//                        the sub-frame code built from it
//
// Column labels are taken as they are (not turned into text) and enter the
// code as Python literals.  "[Last 100 columns]" is the last hundred columns,
// the last one included.

#include "zdo/glue.hpp"

#include <string>
#include <tuple>

namespace {

namespace py = pybind11;
using zdo::p;

// Both refs stay unset until the finish() calls in the module body fill them; the __init__ bodies
// need them for zdo::super, so a class that gets its own __init__ here needs such a ref too.
zdo::ClassRef SpecialSelector_cls;
zdo::ClassRef TempColumnsSelector_cls;

using zdo::module_attr;

std::string df_old() { return py::str(module_attr("DF_OLD")); }

// PyErr_SetNone leaves a pending Python error, which error_already_set picks up when it is
// constructed, so the two lines must stay in this order.
[[noreturn]] void not_implemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

// ------------------------------------------------------------------ entries

void SpecialSelector_init(py::handle self, py::handle manager, py::dict kwargs) {
    self.attr("manager") = manager;
    zdo::super(SpecialSelector_cls, self).attr("__init__")(**kwargs);
}

// Serves as both the `columns` getter and get_columns_code of the base class, so a concrete entry
// has to supply both.
py::object SpecialSelector_abstract(py::handle /*self*/) { not_implemented(); }

// Goes through the Python attribute, so a subclass only has to override get_columns_code:
// "[0:100]" leads to DF_OLD[DF_OLD.columns[0:100]].
py::object SpecialSelector_get_df_code(py::handle self) {
    std::string columns = py::str(self.attr("get_columns_code")());
    return py::str(df_old() + "[" + columns + "]");
}

py::object answer_false(py::handle /*self*/) { return py::bool_(false); }
py::object answer_true(py::handle /*self*/) { return py::bool_(true); }

// Overrides the inherited subscript form: all columns are the frame itself, so no selection is
// written into the code.
py::object AllColumns_get_df_code(py::handle /*self*/) { return module_attr("DF_OLD"); }

// The entries cut the frame's column index with the same slice they write into
// their code.  bounds: (code text of the slice, start, stop).
py::object sliced_columns_code(py::tuple bounds, py::handle /*self*/) {
    return py::str(df_old() + ".columns" + std::string(py::str(bounds[0])));
}

// `bounds` comes from the registration in the module body and precedes self. Python slices clamp,
// so on a frame of 30 columns both [0:100] and [-100:] give all 30 instead of failing.
py::object sliced_columns(py::tuple bounds, py::handle self) {
    py::object slice = zdo::steal(PySlice_New(bounds[1].ptr(), bounds[2].ptr(), nullptr));
    return zdo::get_item(self.attr("manager").attr("df").attr("columns"), slice);
}

py::object AllColumns_get_columns_code(py::handle /*self*/) { return py::str(df_old() + ".columns"); }

py::object AllColumns_columns(py::handle self) { return self.attr("manager").attr("df").attr("columns"); }

// ------------------------------------------------------------------ the picker

const char* const kPlaceholder = "Choose column(s)";
const char* const kSpecialClass = "zandoro-columns-selector-special";

void TempColumnsSelector_init(py::handle self, py::handle df, py::handle width, py::handle selection,
                              py::handle show_all_columns, py::handle show_first_and_last,
                              py::handle multi_select_width, py::handle /*focus_after_init*/, py::handle css_classes,
                              py::handle on_change) {
    zdo::super(TempColumnsSelector_cls, self).attr("__init__")();
    self.attr("add_class")("zandoro-overflow-visible");
    self.attr("df") = df;
    self.attr("width") = width;
    // Without a width of its own, the Multiselect gets the same width as the Singleselect.
    self.attr("multi_select_width") = multi_select_width.is_none() ? width : multi_select_width;
    bool all = zdo::truthy(show_all_columns);
    bool first_and_last = zdo::truthy(show_first_and_last);
    // At least one entry must be offered: the default selection is an entry, and the option list
    // below relies on starting with one.
    if (!all && !first_and_last)
        zdo::raise(PyExc_ValueError, "Either show_all_columns or show_first_and_last must be True");
    // _selection_changed reads this attribute, and so do `_options` and `default_special_selector`
    // get read by the box setters; all three have to be in place before the first box is built at
    // the end.
    self.attr("on_change") = on_change;

    // The first option is a text in every case. Multiselect derives the form of the whole list
    // from its first element, so a tuple label such as ("a", "b") further down stays one option;
    // at the head it would be read as a label and value pair.
    py::list options;
    if (all) options.append(module_attr("ALL_COLUMNS"));
    if (first_and_last) {
        options.append(module_attr("FIRST_100_COLUMNS"));
        options.append(module_attr("LAST_100_COLUMNS"));
    }
    for (py::handle label : py::iter(module_attr("TOP_OPTIONS"))) options.append(label);
    // The labels are copied once. If `df` gets other columns later, the offered options stay as
    // they are, while the special entries read the frame's columns anew on each access.
    for (py::handle label : py::iter(df.attr("columns"))) options.append(label);
    for (py::handle label : py::iter(module_attr("BOTTOM_OPTIONS"))) options.append(label);
    self.attr("_options") = options;
    // When both kinds of entries are shown, the first hundred columns win as the default, even
    // though "[All columns]" stands first in the list.
    self.attr("default_special_selector") = module_attr(first_and_last ? "FIRST_100_COLUMNS" : "ALL_COLUMNS");

    // A fresh picker starts with a soft value, so its box cannot be cleared; the paths through
    // set_selection pass false instead.
    if (selection.is_none()) {
        self.attr("_set_special_selector")(py::arg("special_name") = self.attr("default_special_selector"),
                                           py::arg("set_soft_value") = true, py::arg("css_classes") = css_classes);
    } else {
        self.attr("set_selection")(selection);
    }
}

// Compares the exact type on purpose: Singleselect is a subclass of Multiselect, so an isinstance
// test would accept both boxes.
bool is_names_box(py::handle box) { return py::type::handle_of(box).is(module_attr("Multiselect")); }

// Gives both boxes the same list shape. A Multiselect hands out its own list, which callers must
// not edit; a cleared Singleselect gives [None], not an empty list.
py::object TempColumnsSelector_get_current_values(py::handle self) {
    py::object box = self.attr("_main_selector");
    if (is_names_box(box)) return box.attr("value");
    py::list one;
    one.append(box.attr("value"));
    return std::move(one);
}

// The first current value that is a special label, or null.
py::object first_special(py::handle self) {
    py::object options = module_attr("SELECTOR_OPTIONS");
    for (py::handle value : py::iter(self.attr("_get_current_values")()))
        if (zdo::contains(options, value)) return zdo::borrow(value);
    return py::object();
}

py::object TempColumnsSelector_has_special_selector(py::handle self) { return py::bool_(bool(first_special(self))); }

py::object TempColumnsSelector_has_column_names(py::handle self) {
    return py::bool_(!zdo::truthy(self.attr("has_special_selector")()));
}

// Asks through the Python method, so a subclass that overrides has_special_selector steers the
// code, value and record methods as well.
bool special_state(py::handle self) { return zdo::truthy(self.attr("has_special_selector")()); }

// Swaps the box to fit what was just picked. Picking "[All columns]" beside "a" in the Multiselect
// rebuilds a Singleselect and drops "a"; picking "a" in the Singleselect builds a Multiselect
// holding ["a"]. A Multiselect that holds only column labels is kept.
void TempColumnsSelector_selection_changed(py::handle self, py::tuple /*args*/) {
    if (special_state(self)) {
        self.attr("_set_special_selector")();
    } else if (!is_names_box(self.attr("_main_selector"))) {
        // After a Singleselect was cleared the value is [None]; Multiselect drops values that are
        // not among its options, so the new box normally starts empty.
        self.attr("_set_names_selector")(py::arg("value") = self.attr("_get_current_values")());
    }
    // Called after any swap, so the callback sees the new box and reads a value that matches it.
    // New boxes set their initial value without triggering, so one pick does not call this twice.
    py::object on_change = self.attr("on_change");
    if (!on_change.is_none()) on_change(self);
}

// `_special_selector` keeps the previous entry, but the readers consult it only while a special
// label is selected.
void TempColumnsSelector_set_names_selector(py::handle self, py::handle value, py::handle focus_after_init,
                                            py::handle css_classes) {
    py::object box = module_attr("Multiselect")(
        py::arg("placeholder") = kPlaceholder, py::arg("options") = self.attr("_options"), py::arg("value") = value,
        py::arg("focus_after_init") = focus_after_init, py::arg("width") = self.attr("multi_select_width"),
        py::arg("on_change") = self.attr("_selection_changed"), py::arg("css_classes") = css_classes);
    self.attr("_main_selector") = box;
    py::list children;
    children.append(box);
    // A new list is assigned because the widget sends its children on assignment; appending to the
    // existing value would go unnoticed.
    self.attr("children") = children;
}

void TempColumnsSelector_set_special_selector(py::handle self, py::object special_name, py::handle set_soft_value,
                                              py::handle css_classes, py::handle /*no_focus*/) {
    // No name means "the entry picked in the current box", so this has to run before
    // `_main_selector` is replaced. Such a call needs a special label in that box, since None is
    // no key of SELECTOR_OPTIONS.
    if (special_name.is_none()) {
        special_name = first_special(self);
        if (!special_name) special_name = py::none();
    } else if (!zdo::contains(self.attr("_options"), special_name)) {
        // An entry this picker does not offer falls back: "[All columns]" restored into a picker
        // with only the first and last entries becomes "[First 100 columns]".
        special_name = self.attr("default_special_selector");
    }
    // The table holds classes, so each call makes a new entry; with the picker as its manager, it
    // reads the picker's own frame.
    py::object entry = zdo::get_item(module_attr("SELECTOR_OPTIONS"), special_name)(py::arg("manager") = self);
    self.attr("_special_selector") = entry;

    py::list classes;
    classes.append(kSpecialClass);
    for (py::handle css_class : py::iter(css_classes)) classes.append(css_class);
    py::object box = module_attr("Singleselect")(
        py::arg("placeholder") = kPlaceholder, py::arg("options") = self.attr("_options"),
        py::arg("value") = special_name, py::arg("focus_after_init") = false,
        py::arg("set_soft_value") = set_soft_value, py::arg("width") = self.attr("width"),
        py::arg("on_change") = self.attr("_selection_changed"), py::arg("css_classes") = classes);
    self.attr("_main_selector") = box;
    py::list children;
    children.append(box);
    children.append(entry);
    self.attr("children") = children;
}

// The type depends on the state: a special entry gives a piece of the frame's column index, a
// names box gives its plain list.
py::object TempColumnsSelector_value_get(py::handle self) {
    if (special_state(self)) return self.attr("_special_selector").attr("columns");
    return self.attr("_main_selector").attr("value");
}

// The value must fit the box now shown: one label for a Singleselect, a list for a Multiselect. An
// actual change triggers _selection_changed, which may then swap the box.
void TempColumnsSelector_value_set(py::handle self, py::handle value) {
    self.attr("_main_selector").attr("value") = value;
}

// The chosen labels as a Python list literal.
std::string labels_literal(py::handle self) {
    return zdo::code_literal(py::list(self.attr("_main_selector").attr("value")));
}

py::object TempColumnsSelector_get_df_code(py::handle self) {
    if (special_state(self)) return self.attr("_special_selector").attr("get_df_code")();
    // An empty choice stops here with a message for the user, while get_columns_code renders it as
    // an empty list.
    if (py::len(self.attr("_main_selector").attr("value")) == 0)
        zdo::raise_zandoro_error("No columns are selected.<br>Please select one or multiple columns");
    // The literal brings its own brackets, giving DF_OLD[[...]], so that even a single label
    // selects a frame and not a series.
    return py::str(df_old() + "[" + labels_literal(self) + "]");
}

py::object TempColumnsSelector_get_columns_code(py::handle self) {
    if (special_state(self)) return self.attr("_special_selector").attr("get_columns_code")();
    return py::str(labels_literal(self));
}

py::object TempColumnsSelector_get_selection(py::handle self) {
    py::dict record;
    if (special_state(self)) {
        record["type"] = first_special(self);
    } else {
        record["type"] = "column_names";
        // py::list does not copy an existing list, so the record shares the box's one. Later picks
        // leave the record alone because Multiselect assigns a new list instead of editing the
        // old.
        record["value"] = py::list(self.attr("_main_selector").attr("value"));
    }
    return std::move(record);
}

// Rebuilds the box without calling on_change: neither the setters nor the new boxes report an
// initial value.
void TempColumnsSelector_set_selection(py::handle self, py::handle selection) {
    py::object type = zdo::get_item(selection, py::str("type"));
    if (type.equal(py::str("column_names"))) {
        py::object labels = zdo::get_item(selection, py::str("value"));
        py::object options = self.attr("_options");
        // One label that still exists is enough, as Multiselect drops the others: saved ["a", "b"]
        // on a frame with "b" and "c" restores ["b"]. With no match, and also for a saved empty
        // list, the default entry is chosen.
        bool offered = false;
        for (py::handle label : py::iter(labels)) {
            if (zdo::contains(options, label)) {
                offered = true;
                break;
            }
        }
        if (offered) {
            // Focus is turned off explicitly because the setter's default is true, and restoring a
            // choice should not move the user's cursor.
            self.attr("_set_names_selector")(py::arg("value") = labels, py::arg("focus_after_init") = false);
        } else {
            self.attr("_set_special_selector")(py::arg("special_name") = self.attr("default_special_selector"),
                                               py::arg("set_soft_value") = false);
        }
    } else {
        // Any other type is taken as an entry label; one that is not offered ends at the default
        // inside the setter.
        self.attr("_set_special_selector")(py::arg("special_name") = type, py::arg("set_soft_value") = false);
    }
}

}  // namespace

ZDO_MODULE(m) {
    py::handle ipywidgets = zdo::import("ipywidgets");
    m.attr("widgets") = ipywidgets;
    // These names become attributes of this module, which is where module_attr looks them up at
    // call time.
    zdo::import_names(m, "zandoro.helper", {"DF_OLD", "ZandoroError"});
    zdo::import_names(m, "zandoro.widgets", {"Multiselect", "Singleselect"});

    m.attr("ALL_COLUMNS") = py::str("[All columns]");
    m.attr("FIRST_100_COLUMNS") = py::str("[First 100 columns]");
    m.attr("LAST_100_COLUMNS") = py::str("[Last 100 columns]");
    m.attr("TOP_OPTIONS") = py::list();
    m.attr("BOTTOM_OPTIONS") = py::list();

    zdo::ClassBuilder special(m, "SpecialSelector", py::make_tuple(ipywidgets.attr("VBox")),
                              "A special entry of the temporary column picker: its columns are read from the "
                              "frame of its `manager`, the picker.");
    special.method("__init__", {p("manager", py::none()), zdo::varkw()}, zdo::body<SpecialSelector_init>);
    special.property("columns", zdo::body<SpecialSelector_abstract>);
    special.method("focus_dropdown", {}, zdo::body<answer_false>);
    special.method("get_columns_code", {}, zdo::body<SpecialSelector_abstract>);
    special.method("get_df_code", {}, zdo::body<SpecialSelector_get_df_code>);
    // The base has to be finished before the entry classes below can name it as their parent.
    py::object SpecialSelector = special.finish(&SpecialSelector_cls);

    zdo::ClassBuilder dropdown_item(m, "DropdownItemSpecialSelector", py::make_tuple(SpecialSelector),
                                    "An entry without an input of its own.");
    dropdown_item.method("focus_dropdown", {}, zdo::body<answer_true>);
    py::object DropdownItem = dropdown_item.finish();

    zdo::ClassBuilder all(m, "AllColumns", py::make_tuple(DropdownItem));
    all.method("get_df_code", {}, zdo::body<AllColumns_get_df_code>);
    all.method("get_columns_code", {}, zdo::body<AllColumns_get_columns_code>);
    all.property("columns", zdo::body<AllColumns_columns>);
    all.finish();

    for (auto [cls, code, start, stop] :
         {std::tuple{"First100Columns", "[0:100]", 0, 100}, std::tuple{"Last100Columns", "[-100:]", -100, 0}}) {
        // Stop 0 in the table stands for an open end. A literal slice from -100 to 0 would be
        // empty, so None is passed to match the text "[-100:]".
        py::object stop_obj = stop == 0 ? py::object(py::none()) : py::object(py::int_(stop));
        py::tuple bounds = py::make_tuple(py::str(code), py::int_(start), stop_obj);
        zdo::ClassBuilder entry(m, cls, py::make_tuple(DropdownItem));
        entry.method("get_columns_code", {}, zdo::body<sliced_columns_code>, nullptr, py::make_tuple(bounds));
        py::object getter = entry.make_method("columns", {}, zdo::body<sliced_columns>, nullptr, py::make_tuple(bounds));
        entry.attr("columns", zdo::import("builtins").attr("property")(getter));
        entry.finish();
    }

    // Maps each label to its class, so it is filled only after the classes exist. Its keys also
    // decide which values count as special, so a new entry needs a line here and a place in the
    // options.
    py::dict selector_options;
    selector_options[m.attr("ALL_COLUMNS")] = m.attr("AllColumns");
    selector_options[m.attr("FIRST_100_COLUMNS")] = m.attr("First100Columns");
    selector_options[m.attr("LAST_100_COLUMNS")] = m.attr("Last100Columns");
    m.attr("SELECTOR_OPTIONS") = selector_options;

    zdo::ClassBuilder picker(m, "TempColumnsSelector", py::make_tuple(ipywidgets.attr("VBox")),
                             "A column picker on a frame: column labels or one special entry; `value` gives the "
                             "chosen labels, get_selection()/set_selection() keep and restore the choice.");
    picker.method("__init__",
                  {p("df", py::none()), p("width", "md"), p("selection", py::none()), p("show_all_columns", true),
                   p("show_first_and_last", false), p("multi_select_width", py::none()),
                   p("focus_after_init", false), p("css_classes", py::list()), p("on_change", py::none())},
                  zdo::body<TempColumnsSelector_init>);
    picker.method("has_special_selector", {}, zdo::body<TempColumnsSelector_has_special_selector>);
    picker.method("has_column_names", {}, zdo::body<TempColumnsSelector_has_column_names>);
    picker.method("_get_current_values", {}, zdo::body<TempColumnsSelector_get_current_values>);
    picker.method("_selection_changed", {zdo::varargs()}, zdo::body<TempColumnsSelector_selection_changed>);
    // focus_after_init defaults to true for the swap in _selection_changed, which does not pass
    // it: the new Multiselect takes the focus, so the user can go on picking.
    picker.method("_set_names_selector",
                  {p("value", py::list()), p("focus_after_init", true), p("css_classes", py::list())},
                  zdo::body<TempColumnsSelector_set_names_selector>);
    picker.method("_set_special_selector",
                  {p("special_name", py::none()), p("set_soft_value", false), p("css_classes", py::list()),
                   p("no_focus", false)},
                  zdo::body<TempColumnsSelector_set_special_selector>);
    picker.property("value", zdo::body<TempColumnsSelector_value_get>, &zdo::body<TempColumnsSelector_value_set>);
    picker.method("get_df_code", {}, zdo::body<TempColumnsSelector_get_df_code>);
    picker.method("get_columns_code", {}, zdo::body<TempColumnsSelector_get_columns_code>);
    picker.method("get_selection", {}, zdo::body<TempColumnsSelector_get_selection>);
    picker.method("set_selection", {p("selection")}, zdo::body<TempColumnsSelector_set_selection>);
    picker.finish(&TempColumnsSelector_cls);
}
