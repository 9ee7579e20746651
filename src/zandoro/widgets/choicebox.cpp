// zandoro.widgets.choicebox: the searchable choice boxes of the forms.
//
//   Multiselect   picks any number of option values; the browser view shows
//                 and reports option labels, the kernel side keeps the values
//   Singleselect  a Multiselect held to one value, which can keep a soft
//                 value (a selection that can never be cleared)
//
// Options are normalised into records {"label", "value", "description"}.  The
// view identifies options by label, so every label goes to the browser inside
// the synced state.  A label that JSON cannot carry faithfully (a Timestamp, a
// numpy integer, NaN, an integer beyond what a browser's numbers keep exactly)
// travels as a JSON-safe stand-in: its plain Python scalar when numpy wraps
// one, else its text.  The box remembers which label each stand-in stands for
// and turns a reported stand-in back into the label; every other label travels
// as itself.  JSON lists reported by the view are read as tuples, which is
// what a tuple label becomes on its way to the browser.
//
// A stand-in that another option's label shares (NaN beside the text "nan", a
// Timestamp beside its own text, two different NaN objects) would make the two
// one option in the browser.  Such a stand-in is still shown as its text, but
// is identified by {"option": <its position>}: a JSON object, which no label
// can be, so it is never taken for another option.  The box turns a reported
// identity of that form back into the label of the option at that position.

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace py = pybind11;
using zdo::as_sequence;
using zdo::borrow;
using zdo::contains;
using zdo::get_item;
using zdo::set_item;
using zdo::steal;
using zdo::truthy;
using zdo::p;

zdo::ClassRef Multiselect_cls;
zdo::ClassRef Singleselect_cls;

// Multiselect._normalize_options, so that _set_options can tell whether a
// subclass replaced it (the one-pass path applies to our own records only).
PyObject* own_normalize = nullptr;

// Keys of the option records and of the view's option entries, interned once.
struct Keys {
    PyObject* label;
    PyObject* value;
    PyObject* description;
    PyObject* text;
    PyObject* empty;  // the empty text, the description of options without one
};
Keys keys;

py::handle str_type() { return reinterpret_cast<PyObject*>(&PyUnicode_Type); }

py::object numpy_module() { return zdo::loaded_module("numpy"); }

// ------------------------------------------------------------------ wire forms

// The largest magnitude of an integer that a browser's JSON numbers keep exactly.
constexpr long long kSafeInteger = 9007199254740991LL;  // 2**53 - 1

// The form in which a label travels to the browser: the label itself when JSON
// carries it faithfully, else a JSON-safe stand-in.  Deterministic, so equal
// labels of the same type always get the same stand-in.
py::object wire_form(py::handle label) {
    PyObject* v = label.ptr();
    if (PyUnicode_Check(v) || v == Py_None || PyBool_Check(v)) return borrow(label);
    if (PyLong_Check(v)) {
        int overflow = 0;
        long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (!overflow && x <= kSafeInteger && x >= -kSafeInteger) return borrow(label);
        return steal(PyObject_Str(v));
    }
    if (PyFloat_Check(v)) {
        if (std::isfinite(PyFloat_AS_DOUBLE(v))) return borrow(label);
        return steal(PyObject_Str(v));
    }
    if (PyTuple_Check(v)) {
        Py_ssize_t n = PyTuple_GET_SIZE(v);
        py::object out;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PyTuple_GET_ITEM(v, i);
            py::object w = wire_form(item);
            if (w.ptr() != item && !out) {
                out = steal(PyTuple_New(n));
                for (Py_ssize_t j = 0; j < i; ++j) PyTuple_SET_ITEM(out.ptr(), j, Py_NewRef(PyTuple_GET_ITEM(v, j)));
            }
            if (out) PyTuple_SET_ITEM(out.ptr(), i, w.release().ptr());
        }
        return out ? out : borrow(label);
    }
    py::object np = numpy_module();
    if (np && (py::isinstance(label, np.attr("number")) || py::isinstance(label, np.attr("bool_")))) {
        py::object item = label.attr("item")();
        if (!py::isinstance(item, np.attr("generic"))) return wire_form(item);
    }
    return steal(PyObject_Str(v));
}

// A label reported by the view: JSON lists, at any depth, become tuples.
py::object reported_label(py::handle label) {
    if (!PyList_Check(label.ptr())) return borrow(label);
    Py_ssize_t n = PyList_GET_SIZE(label.ptr());
    py::object out = steal(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i)
        PyTuple_SET_ITEM(out.ptr(), i, reported_label(PyList_GET_ITEM(label.ptr(), i)).release().ptr());
    return out;
}

// ------------------------------------------------------------------ options

enum class Form { Unchanged, Pair, Text, Mapping };

// A record made here and its three entries.  Held strongly: the equality and
// hashing of labels run user code, which must not be able to pull them away.
struct Fields {
    py::object record;
    py::object label;
    py::object value;
    py::object description;
};

// Records and view entries are copies of a three-key template whose values are
// then replaced: cheaper than filling an empty mapping key by key.
PyObject* record_template = nullptr;  // {"label": None, "value": None, "description": ""}
PyObject* entry_template = nullptr;   // {"text": None, "value": None, "description": ""}

py::object from_template(PyObject* tmpl, PyObject* k1, py::handle v1, PyObject* k2, py::handle v2,
                         py::handle description) {
    py::object out = steal(PyDict_Copy(tmpl));
    if (PyDict_SetItem(out.ptr(), k1, v1.ptr()) < 0 || PyDict_SetItem(out.ptr(), k2, v2.ptr()) < 0 ||
        (description.ptr() != keys.empty && PyDict_SetItem(out.ptr(), keys.description, description.ptr()) < 0))
        throw py::error_already_set();
    return out;
}

py::object make_record(py::handle label, py::handle value, py::handle description) {
    return from_template(record_template, keys.label, label, keys.value, value, description);
}

py::object view_entry(py::handle wire, py::handle description) {
    return from_template(entry_template, keys.text, wire, keys.value, wire, description);
}

py::object nth(py::handle element, Py_ssize_t i) {
    PyObject* e = element.ptr();
    if (PyTuple_CheckExact(e) && i < PyTuple_GET_SIZE(e)) return borrow(PyTuple_GET_ITEM(e, i));
    return get_item(element, py::int_(i));
}

// The option records of an option list, or the list itself when it is empty or
// its first element has none of the accepted forms.  When `fields` is given, it
// receives the label, value and description of each record made.
py::object normalize(py::handle iterable, std::vector<Fields>* fields) {
    Py_ssize_t n = PyObject_Length(iterable.ptr());
    if (n < 0) throw py::error_already_set();
    if (n < 1) return borrow(iterable);

    py::object first = get_item(iterable, py::int_(0));
    Form form = PyTuple_Check(first.ptr())     ? Form::Pair
                : PyUnicode_Check(first.ptr()) ? Form::Text
                : PyDict_Check(first.ptr())    ? Form::Mapping
                                               : Form::Unchanged;
    if (form == Form::Unchanged) return borrow(iterable);

    py::object seq = as_sequence(iterable);
    py::list records;
    py::handle empty(keys.empty), label_key(keys.label), value_key(keys.value), description_key(keys.description);
    if (fields) fields->reserve(static_cast<size_t>(PySequence_Fast_GET_SIZE(seq.ptr())));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.ptr()); ++i) {
        py::object element = borrow(PySequence_Fast_GET_ITEM(seq.ptr(), i));
        py::object label, value, description;
        switch (form) {
            case Form::Pair:
                label = nth(element, 0);
                value = nth(element, 1);
                description = borrow(empty);
                break;
            case Form::Text:
                label = value = element;
                description = borrow(empty);
                break;
            default:
                label = get_item(element, label_key);
                value = get_item(element, value_key);
                description = contains(element, description_key) ? get_item(element, description_key) : borrow(empty);
                break;
        }
        py::object record = make_record(label, value, description);
        if (PyList_Append(records.ptr(), record.ptr()) < 0) throw py::error_already_set();
        if (fields) fields->push_back({std::move(record), std::move(label), std::move(value), std::move(description)});
    }
    return std::move(records);
}

bool is_unhashable_error(py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) return false;
    py::str text(e.value());
    return contains(text, py::str("unhashable type"));
}

// The TypeError for a label or value that cannot be a map key, raised while
// `cause` is being handled, as the interpreter chains it.
[[noreturn]] void raise_invalid_options(py::error_already_set& cause, const char* element) {
    std::string message = std::string("You did pass invalid options. The ") + element +
                          " of each option item needs to be hashable. Some examples for hashable types are string, "
                          "int, float, boolean or tuple. Some examples for unhashable types are list or dict. Please "
                          "adjust your options";
    py::object error = borrow(PyExc_TypeError)(message);
    PyException_SetContext(error.ptr(), cause.value().inc_ref().ptr());
    PyErr_SetObject(PyExc_TypeError, error.ptr());
    throw py::error_already_set();
}

// A label that travels as a stand-in, at its position in the option list.
struct StandIn {
    Py_ssize_t pos;
    py::object wire;
    py::object label;
    py::object identity;  // {"option": pos} when the stand-in is shared, else null
};

// Gives every stand-in that another option's label shares its own identity in
// the view entry (`entries[pos]["value"]`); the entry's text stays the stand-in.
// Labels travelling as themselves keep their form.  `label_at(i)` is the label
// of the option at position i.  Labels are compared, never hashed here: the
// maps of the labels may still have to fail with their own error.
template <class LabelAt>
void tag_shared_stand_ins(py::list entries, std::vector<StandIn>& stand_ins, LabelAt label_at) {
    if (stand_ins.empty()) return;
    py::dict forms;  // the stand-in forms; wire forms are always hashable
    for (const StandIn& s : stand_ins) set_item(forms, s.wire, py::none());
    py::dict owner;   // form -> label of the first option that has it
    py::dict shared;  // forms that two different labels have
    const Py_ssize_t n = PyList_GET_SIZE(entries.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object form = get_item(PyList_GET_ITEM(entries.ptr(), i), keys.text);
        if (!contains(forms, form)) continue;
        py::object label = label_at(i);
        PyObject* first = PyDict_GetItemWithError(owner.ptr(), form.ptr());
        if (!first) {
            if (PyErr_Occurred()) throw py::error_already_set();
            set_item(owner, form, label);
        } else if (!zdo::check(PyObject_RichCompareBool(first, label.ptr(), Py_EQ))) {
            set_item(shared, form, py::none());
        }
    }
    if (!truthy(shared)) return;
    for (StandIn& s : stand_ins) {
        if (!contains(shared, s.wire)) continue;
        py::dict identity;
        identity["option"] = py::int_(s.pos);
        s.identity = identity;
        set_item(PyList_GET_ITEM(entries.ptr(), s.pos), keys.value, identity);
    }
}

// Stores what turns the view's forms back into labels: stand-in -> label for
// the stand-ins the view sees as such (one that is itself a key of the label
// map needs no entry), position -> label for the shared ones, and label ->
// identity, with which a selection is sent to the view.
void store_stand_ins(py::handle self, const std::vector<StandIn>& stand_ins, py::handle by_label) {
    py::dict by_form, by_position, identities;
    for (const StandIn& s : stand_ins) {
        if (s.identity) {
            set_item(by_position, py::int_(s.pos), s.label);
            set_item(identities, s.label, s.identity);
        } else if (!contains(by_label, s.wire)) {
            set_item(by_form, s.wire, s.label);
        }
    }
    self.attr("_labels_by_wire_form") = by_form;
    self.attr("_labels_by_option_position") = by_position;
    self.attr("_option_identities") = identities;
}

// _set_options for records made by our own normalisation, in one pass: the
// view's entries and both maps are built together, and the steps' failures are
// raised in the order in which the steps come.
void set_options_one_pass(py::handle self, py::object records, const std::vector<Fields>& fields) {
    self.attr("_options") = records;

    const auto n = static_cast<Py_ssize_t>(fields.size());
    py::list entries(n);
    // Presized: the maps are filled without growing on the way.
    py::dict by_label;
    py::dict by_value;
    std::vector<StandIn> stand_ins;
    std::optional<py::error_already_set> label_error, value_error;
    Py_ssize_t i = 0;
    for (const Fields& f : fields) {
        py::object wire = wire_form(f.label);
        if (wire.ptr() != f.label.ptr()) stand_ins.push_back({i, wire, f.label, py::object()});
        PyList_SET_ITEM(entries.ptr(), i++, view_entry(wire, f.description).release().ptr());
        // The label map is built before the value map: once a label fails, the
        // value map is never looked at.
        if (label_error) continue;
        if (PyDict_SetItem(by_label.ptr(), f.label.ptr(), f.record.ptr()) < 0) {
            label_error.emplace();
            continue;
        }
        if (!value_error && PyDict_SetItem(by_value.ptr(), f.value.ptr(), f.record.ptr()) < 0) value_error.emplace();
    }
    tag_shared_stand_ins(entries, stand_ins, [&](Py_ssize_t k) { return fields[static_cast<size_t>(k)].label; });

    self.attr("optionsChoicebox") = entries;
    if (label_error) {
        if (is_unhashable_error(*label_error)) raise_invalid_options(*label_error, "label");
        throw *label_error;
    }
    self.attr("_options_by_label") = by_label;
    if (value_error) {
        if (is_unhashable_error(*value_error)) raise_invalid_options(*value_error, "value");
        throw *value_error;
    }
    self.attr("_options_by_value") = by_value;
    store_stand_ins(self, stand_ins, by_label);
}

// _set_options for records of any other origin, step by step.
void set_options_stepwise(py::handle self, py::object records) {
    self.attr("_options") = records;

    py::object seq = as_sequence(records);
    auto n = [&] { return PySequence_Fast_GET_SIZE(seq.ptr()); };
    auto at = [&](Py_ssize_t i) { return borrow(PySequence_Fast_GET_ITEM(seq.ptr(), i)); };

    py::list entries;
    std::vector<StandIn> stand_ins;
    for (Py_ssize_t i = 0; i < n(); ++i) {
        py::object record = at(i);
        py::object label = get_item(record, keys.label);
        py::object wire = wire_form(label);
        if (wire.ptr() != label.ptr()) stand_ins.push_back({i, wire, label, py::object()});
        entries.append(view_entry(wire, get_item(record, keys.description)));
    }
    tag_shared_stand_ins(entries, stand_ins, [&](Py_ssize_t k) { return get_item(at(k), keys.label); });
    self.attr("optionsChoicebox") = entries;

    auto build = [&](PyObject* key, const char* element) {
        py::dict map;
        try {
            for (Py_ssize_t i = 0; i < n(); ++i) {
                py::object record = at(i);
                set_item(map, get_item(record, key), record);
            }
        } catch (py::error_already_set& e) {
            if (is_unhashable_error(e)) raise_invalid_options(e, element);
            throw;
        }
        return map;
    };
    py::dict by_label = build(keys.label, "label");
    self.attr("_options_by_label") = by_label;
    self.attr("_options_by_value") = build(keys.value, "value");
    store_stand_ins(self, stand_ins, by_label);
}

// ------------------------------------------------------------------ Multiselect

py::object json_text(py::handle labels) {
    return zdo::lookup("json", "dumps")(labels, py::arg("default") = str_type());
}

void Multiselect_init(py::handle self, py::handle options, py::handle value, py::handle placeholder,
                      py::handle max_items, py::handle enabled, py::handle focus_after_init, py::handle is_soft_value,
                      py::handle prevent_none_value, py::handle select_on_tab, py::handle width, py::handle on_change,
                      py::handle css_classes, py::dict kwargs) {
    zdo::super(Multiselect_cls, self).attr("__init__")(**kwargs);
    self.attr("_change_callbacks") = zdo::widgets::new_dispatcher();
    // Each box owns its selection list: `value` hands it out, so the empty list
    // declared on the class must never become every box's selection.
    self.attr("items") = py::list();
    self.attr("on_msg")(self.attr("handle_message_from_js"));
    self.attr("add_class")("zandoro-overflow-visible");
    if (!width.is_none())
        self.attr("add_class")(zdo::concat("choicebox-", py::str(width)));
    if (!on_change.is_none()) self.attr("on_change")(on_change);
    self.attr("placeholder") = placeholder;
    self.attr("_max_items") = max_items;
    self.attr("enabled") = enabled;
    self.attr("focus_after_init") = focus_after_init;
    self.attr("_did_focus_after_init") = false;
    self.attr("_is_soft_value") = is_soft_value;
    self.attr("_prevent_none_value") = prevent_none_value;
    self.attr("select_on_tab") = select_on_tab;
    for (py::handle css_class : py::iter(css_classes)) self.attr("add_class")(css_class);
    self.attr("_set_options")(options);
    self.attr("maybe_set_items")(value, py::arg("trigger_on_change") = false);
}

py::object Multiselect_normalize_options(py::handle /*self*/, py::handle iterable) {
    return normalize(iterable, nullptr);
}

void Multiselect_set_options(py::handle self, py::handle options) {
    py::object normalizer = self.attr("_normalize_options");
    bool own = PyMethod_Check(normalizer.ptr()) && PyMethod_GET_FUNCTION(normalizer.ptr()) == own_normalize;
    if (!own) {
        set_options_stepwise(self, normalizer(options));
        return;
    }
    std::vector<Fields> fields;
    py::object records = normalize(options, &fields);
    if (records.ptr() == options.ptr()) set_options_stepwise(self, records);
    else set_options_one_pass(self, records, fields);
}

// The first of equal entries stays.
py::object Multiselect_deduplicate_items(py::handle /*self*/, py::handle list_) {
    py::object seq = as_sequence(list_);
    py::list kept;
    py::object seen = steal(PySet_New(nullptr));
    bool hashed = true;  // entries so far are all hashable: equal entries meet in `seen`
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.ptr()); ++i) {
        py::object item = borrow(PySequence_Fast_GET_ITEM(seq.ptr(), i));
        if (hashed && PyObject_Hash(item.ptr()) == -1) {
            py::error_already_set e;
            if (!e.matches(PyExc_TypeError)) throw e;
            hashed = false;  // from here on, compare with every kept entry
        }
        if (hashed) {
            if (zdo::check(PySet_Contains(seen.ptr(), item.ptr()))) continue;
            zdo::check(PySet_Add(seen.ptr(), item.ptr()));
        } else if (contains(kept, item)) {
            continue;
        }
        kept.append(item);
    }
    return std::move(kept);
}

py::object Multiselect_get_max_items_of(py::handle self, py::handle list_) {
    py::object cap = self.attr("_max_items");
    if (cap.is_none()) return borrow(list_);
    Py_ssize_t n = PyObject_Length(list_.ptr());
    if (n < 0) throw py::error_already_set();
    if (!zdo::check(PyObject_RichCompareBool(py::int_(n).ptr(), cap.ptr(), Py_GT))) return borrow(list_);
    // A cap below zero keeps nothing, like a cap of zero.
    py::int_ zero(0);
    int negative = zdo::check(PyObject_RichCompareBool(cap.ptr(), zero.ptr(), Py_LT));
    py::object stop = negative ? py::object(zero) : cap;
    return get_item(list_, steal(PySlice_New(nullptr, stop.ptr(), nullptr)));
}

// The form in which the view knows the option of `label`: its identity when its
// stand-in is shared, else its wire form.
py::object view_form(py::handle identities, py::handle label) {
    if (truthy(identities)) {
        PyObject* identity = PyDict_GetItemWithError(identities.ptr(), label.ptr());
        if (identity) return borrow(identity);
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    return wire_form(label);
}

// The view's forms of the labels of the selection.
py::list selection_forms(py::handle self) {
    py::object by_value = self.attr("_options_by_value");
    py::object identities = self.attr("_option_identities");
    py::object stored = as_sequence(self.attr("items"));
    py::list labels;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(stored.ptr()); ++i) {
        py::object record = get_item(by_value, borrow(PySequence_Fast_GET_ITEM(stored.ptr(), i)));
        labels.append(view_form(identities, get_item(record, keys.label)));
    }
    return labels;
}

// After new options: an identity is a position in the option list, so when
// the selection kept its values but an identity among its forms changed, the
// view gets the new forms (a plain label list stays as it was).
void resend_moved_identities(py::handle self) {
    py::list now = selection_forms(self);
    py::object sent = self.attr("itemsChoicebox");
    if (zdo::check(PyObject_RichCompareBool(now.ptr(), sent.ptr(), Py_EQ))) return;
    auto has_identity = [](py::handle forms) {
        for (py::handle form : py::iter(forms))
            if (PyDict_Check(form.ptr())) return true;
        return false;
    };
    if (!has_identity(now) && !has_identity(sent)) return;
    self.attr("itemsChoicebox") = now;
    self.attr("_save_JSON_dump")(self.attr("itemsChoicebox"));
}

void Multiselect_maybe_set_items(py::handle self, py::handle items, py::handle trigger_on_change) {
    Py_ssize_t n = PyObject_Length(items.ptr());
    if (n < 0) throw py::error_already_set();
    if (n == 0 && truthy(self.attr("_prevent_none_value"))) return;

    py::object by_value = self.attr("_options_by_value");
    py::object seq = as_sequence(items);
    py::list in_options;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.ptr()); ++i) {
        py::object item = borrow(PySequence_Fast_GET_ITEM(seq.ptr(), i));
        if (contains(by_value, item)) in_options.append(item);
    }
    py::object unique = self.attr("deduplicate_items")(in_options);
    py::object valid = self.attr("_get_max_items_of")(unique);

    if (zdo::check(PyObject_RichCompareBool(self.attr("items").ptr(), valid.ptr(), Py_EQ))) return;

    self.attr("items") = valid;
    self.attr("itemsChoicebox") = selection_forms(self);
    self.attr("_save_JSON_dump")(self.attr("itemsChoicebox"));
    if (truthy(trigger_on_change)) self.attr("_change_callbacks")(self);
}

// The entry of `key` in the map `map`, or a null object when it has none.  A
// key that cannot be hashed (a reported list that holds a JSON object) is in
// no map.
py::object entry_of(py::handle map, py::handle key) {
    try {
        return contains(map, key) ? get_item(map, key) : py::object();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return py::object();
    }
}

// The values of the options whose labels the view reported, or nothing when
// one of them names no option (a label of options the box no longer has, or
// a hostile message): such a report changes nothing.
std::optional<py::list> reported_values(py::handle self, py::handle reported) {
    py::object by_label = self.attr("_options_by_label");
    py::object stand_ins = self.attr("_labels_by_wire_form");
    py::object by_position = self.attr("_labels_by_option_position");
    py::object is_whole = zdo::lookup("zandoro._messages", "is_whole");
    bool any_stand_in = truthy(stand_ins);
    py::list values;
    for (py::handle entry : py::iter(reported)) {
        py::object label;
        if (PyDict_Check(entry.ptr())) {
            // The identity of a shared stand-in: {"option": position}.
            PyObject* position = PyDict_GetItemString(entry.ptr(), "option");
            if (!position || !truthy(is_whole(py::handle(position)))) return std::nullopt;
            label = entry_of(by_position, position);
            if (!label) return std::nullopt;
        } else {
            label = reported_label(entry);
            if (any_stand_in) {
                py::object standing = entry_of(stand_ins, label);
                if (standing) label = standing;
            }
        }
        py::object record = entry_of(by_label, label);
        if (!record) return std::nullopt;
        values.append(get_item(record, keys.value));
    }
    return values;
}

// A report of the view: {"type": "on_change", "itemsChoicebox": [labels],
// "report": text}.  The view numbers its reports and draws no selection of the
// kernel's while a newer report of its own is on its way, so that an answer to
// an older report never takes back a pick made since.  Every numbered report
// that is read is answered, also one that changes nothing: `_answered_report`
// then names it, after the selection (and whatever the change callbacks did)
// went to the view.
void Multiselect_handle_message_from_js(py::handle self, py::handle /*widget*/, py::handle content,
                                        py::handle /*buffers*/) {
    py::object type = zdo::widgets::message_type(content);
    if (type.is_none() || !type.equal(py::str("on_change"))) return;
    py::object reported = content.attr("get")("itemsChoicebox", py::list());
    // A report is a list of labels, numbered by a text; anything else is no report.
    if (!PyList_Check(reported.ptr())) return;
    PyObject* number = PyDict_GetItemString(content.ptr(), "report");
    if (number && !PyUnicode_Check(number)) return;
    py::object report = number ? borrow(number) : py::object();

    auto answer = [&] {
        if (report) self.attr("_answered_report") = report;
    };
    try {
        if (truthy(self.attr("_choicebox_items_changed")(reported))) {
            std::optional<py::list> values = reported_values(self, reported);
            if (values) self.attr("maybe_set_items")(*values);
        }
    } catch (py::error_already_set&) {
        answer();
        throw;
    }
    answer();
}

void Multiselect_save_JSON_dump(py::handle self, py::handle items) {
    self.attr("itemsChoiceboxOldJSON") = json_text(items);
}

py::object Multiselect_choicebox_items_changed(py::handle self, py::handle items) {
    py::object old = self.attr("itemsChoiceboxOldJSON");
    return py::bool_(!old.equal(json_text(items)));
}

void Multiselect_focus(py::handle self) {
    py::dict message;
    message["type"] = "focus";
    self.attr("send")(message);
}

py::object Multiselect_label_get(py::handle self) {
    py::object by_value = self.attr("_options_by_value");
    py::list labels;
    for (py::handle item : py::iter(self.attr("items"))) labels.append(get_item(get_item(by_value, item), keys.label));
    return std::move(labels);
}

py::object Multiselect_value_get(py::handle self) { return self.attr("items"); }

void Multiselect_value_set(py::handle self, py::handle value) { self.attr("maybe_set_items")(value); }

py::object Multiselect_options_get(py::handle self) { return self.attr("_options"); }

void Multiselect_options_set(py::handle self, py::handle options) {
    self.attr("_set_options")(options);
    self.attr("maybe_set_items")(self.attr("value"), py::arg("trigger_on_change") = false);
    resend_moved_identities(self);
}

py::object Multiselect_max_items_get(py::handle self) { return self.attr("_max_items"); }

void Multiselect_max_items_set(py::handle self, py::handle max_items) {
    self.attr("_max_items") = max_items;
    self.attr("maybe_set_items")(self.attr("value"), py::arg("trigger_on_change") = false);
    py::dict message;
    message["type"] = "rerender";
    self.attr("send")(message);
}

// ------------------------------------------------------------------ Singleselect

// "module.qualname()" of a callable, as the interpreter names it in call errors.
std::string function_text(py::handle fn) {
    std::string qualname = py::str(fn.attr("__qualname__"));
    py::object module = py::getattr(fn, "__module__", py::none());
    if (module.is_none() || module.equal(py::str("builtins"))) return qualname + "()";
    return std::string(py::str(module)) + "." + qualname + "()";
}

void Singleselect_init(py::handle self, py::handle options, py::handle value, py::handle placeholder,
                       py::handle set_soft_value, py::dict kwargs) {
    self.attr("set_soft_value") = set_soft_value;

    py::object base_init = zdo::super(Singleselect_cls, self).attr("__init__");
    py::dict call;
    call["max_items"] = 1;
    call["options"] = options;
    call["placeholder"] = placeholder;
    call["_is_soft_value"] = set_soft_value;
    call["_prevent_none_value"] = set_soft_value;
    for (auto item : kwargs) {
        if (call.contains(item.first))
            zdo::raise(PyExc_TypeError, function_text(base_init) + " got multiple values for keyword argument '" +
                                            std::string(py::str(item.first)) + "'");
        call[item.first] = item.second;
    }
    base_init(**call);

    self.attr("_ensure_compatibility_between_set_soft_value_and_options")();
    self.attr("_maybe_set_value")(value, py::arg("trigger_on_change") = false);
    if (truthy(self.attr("set_soft_value")) && self.attr("value").is_none()) {
        py::object first = get_item(self.attr("options"), py::int_(0));
        self.attr("_maybe_set_value")(get_item(first, keys.value), py::arg("trigger_on_change") = false);
    }
}

void Singleselect_ensure_compatibility(py::handle self) {
    if (truthy(self.attr("set_soft_value")) && py::len(self.attr("options")) == 0)
        zdo::raise(PyExc_ValueError,
                   "You did not pass any options but set_soft_value to True. This is not possible because "
                   "set_soft_value requires at least 1 option. Please change set_soft_value to False or pass some "
                   "options");
}

void Singleselect_maybe_set_value(py::handle self, py::handle value, py::handle trigger_on_change) {
    if (value.is_none()) {
        self.attr("maybe_set_items")(py::list(), py::arg("trigger_on_change") = trigger_on_change);
    } else if (contains(self.attr("_options_by_value").attr("keys")(), value)) {
        py::list one;
        one.append(value);
        self.attr("maybe_set_items")(one, py::arg("trigger_on_change") = trigger_on_change);
    }
}

py::object Singleselect_value_get(py::handle self) {
    py::object items = self.attr("items");
    if (py::len(items) == 0) return py::none();
    return get_item(items, py::int_(0));
}

void Singleselect_value_set(py::handle self, py::handle value) {
    self.attr("_maybe_set_value")(value, py::arg("trigger_on_change") = true);
}

py::object Singleselect_label_get(py::handle self) {
    if (py::len(self.attr("items")) == 0) return py::none();
    return get_item(get_item(self.attr("_options_by_value"), self.attr("value")), keys.label);
}

void Singleselect_options_set(py::handle self, py::handle options) {
    self.attr("_set_options")(options);
    self.attr("_ensure_compatibility_between_set_soft_value_and_options")();
    self.attr("_maybe_set_value")(self.attr("value"), py::arg("trigger_on_change") = false);
    if (!contains(self.attr("_options_by_value"), self.attr("value"))) {
        py::object fallback = py::none();
        if (truthy(self.attr("set_soft_value")))
            fallback = get_item(get_item(self.attr("options"), py::int_(0)), keys.value);
        self.attr("_maybe_set_value")(fallback, py::arg("trigger_on_change") = false);
    }
    resend_moved_identities(self);
}

py::object Singleselect_max_items_get(py::handle /*self*/) {
    zdo::raise(PyExc_AttributeError,
               "'Singleselect' object has no attribute 'max_items' - only 'Multiselect' has this attribute");
}

PyObject* intern(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (!s) throw py::error_already_set();
    return s;  // kept for the life of the process
}

}  // namespace

ZDO_MODULE(m) {
    py::object version = zdo::widgets::setup_module(m);
    m.attr("json") = zdo::import("json");
    keys = {intern("label"), intern("value"), intern("description"), intern("text"), intern("")};
    for (auto [tmpl, first] : {std::pair{&record_template, keys.label}, std::pair{&entry_template, keys.text}}) {
        py::dict d;
        d[first] = py::none();
        d[keys.value] = py::none();
        d[keys.description] = py::handle(keys.empty);
        *tmpl = d.release().ptr();  // kept for the life of the process
    }
    using zdo::widgets::synced;

    zdo::ClassBuilder multi(m, "Multiselect",
                            zdo::widgets::kernel_owned_bases(zdo::import("ipywidgets").attr("DOMWidget")),
                            "Parameters\n"
                            "----------\n"
                            "width : str or None, optional, one of {\"xs\", \"sm\", \"md\", \"lg\", \"xl\"}, "
                            "default: None");
    zdo::widgets::front_end_names(multi, "ZdoChoiceboxView", "ZdoChoiceboxModel", version);
    py::dict allow_none;
    allow_none["allow_none"] = true;
    multi.attr("placeholder", synced("Unicode", py::str("")));
    multi.attr("_max_items", synced("Integer", py::none(), allow_none));
    multi.attr("enabled", synced("Bool", py::bool_(true)));
    multi.attr("focus_after_init", synced("Bool", py::bool_(false)));
    multi.attr("_did_focus_after_init", synced("Bool", py::bool_(false)));
    multi.attr("_is_soft_value", synced("Bool", py::bool_(false)));
    multi.attr("select_on_tab", synced("Bool", py::bool_(false)));
    // Typing also searches the options' descriptions (the main window's search
    // lists each transformation's synonyms there).
    multi.attr("search_descriptions", synced("Bool", py::bool_(false)));
    multi.attr("optionsChoicebox", synced("List", py::list()));
    multi.attr("itemsChoicebox", synced("List", py::list()));
    // The number of the view's last report the kernel handled.
    multi.attr("_answered_report", synced("Unicode", py::str("")));
    // The view reports the user's picks by message: of the state it writes only that
    // the box took its focus once.  The selection, the options and the rest only the
    // kernel sets, so a page's write never makes them disagree with the values kept.
    zdo::widgets::kernel_owned(multi, {"placeholder", "_max_items", "enabled", "focus_after_init", "_is_soft_value",
                                       "select_on_tab", "search_descriptions", "optionsChoicebox", "itemsChoicebox",
                                       "_answered_report"});

    // Plain attributes: what a box holds before its constructor changes them.
    multi.attr("_prevent_none_value", py::bool_(false));
    multi.attr("_options", py::list());
    multi.attr("_options_by_label", py::dict());
    multi.attr("_options_by_value", py::dict());
    multi.attr("items", py::list());
    multi.attr("itemsChoiceboxOldJSON", py::str(""));
    // Stand-in -> label, for labels that travel to the browser as a stand-in;
    // for stand-ins another label shares: position -> label, label -> identity.
    multi.attr("_labels_by_wire_form", py::dict());
    multi.attr("_labels_by_option_position", py::dict());
    multi.attr("_option_identities", py::dict());

    multi.method("__init__",
                 {p("options", py::list()), p("value", py::list()), p("placeholder", "Choose value(s)"),
                  p("max_items", py::none()), p("enabled", true), p("focus_after_init", false),
                  p("_is_soft_value", false), p("_prevent_none_value", false), p("select_on_tab", false),
                  p("width", py::none()), p("on_change", py::none()), p("css_classes", py::list()), zdo::varkw()},
                 zdo::body<Multiselect_init>);
    own_normalize = multi.method("_normalize_options", {p("iterable")}, zdo::body<Multiselect_normalize_options>)
                        .release()
                        .ptr();
    multi.method("_set_options", {p("options")}, zdo::body<Multiselect_set_options>);
    multi.method("deduplicate_items", {p("list_")}, zdo::body<Multiselect_deduplicate_items>);
    multi.method("_get_max_items_of", {p("list_")}, zdo::body<Multiselect_get_max_items_of>);
    multi.method("maybe_set_items", {p("items"), p("trigger_on_change", true)}, zdo::body<Multiselect_maybe_set_items>);
    multi.method("handle_message_from_js", {p("widget"), p("content"), p("buffers", py::none())},
                 zdo::body<Multiselect_handle_message_from_js>);
    multi.method("_save_JSON_dump", {p("itemsChoicebox")}, zdo::body<Multiselect_save_JSON_dump>);
    multi.method("_choicebox_items_changed", {p("itemsChoicebox")}, zdo::body<Multiselect_choicebox_items_changed>);
    zdo::widgets::callback_registration(multi, "on_change", "_change_callbacks");
    multi.property("label", zdo::body<Multiselect_label_get>);
    multi.property("value", zdo::body<Multiselect_value_get>, &zdo::body<Multiselect_value_set>);
    multi.property("options", zdo::body<Multiselect_options_get>, &zdo::body<Multiselect_options_set>);
    multi.property("max_items", zdo::body<Multiselect_max_items_get>, &zdo::body<Multiselect_max_items_set>);
    multi.method("focus", {}, zdo::body<Multiselect_focus>);
    py::object Multiselect = zdo::widgets::register_class(multi.finish(&Multiselect_cls));
    m.attr("Multiselect") = Multiselect;

    zdo::ClassBuilder single(m, "Singleselect", py::make_tuple(Multiselect));
    single.method("__init__",
                  {p("options", py::list()), p("value", py::none()), p("placeholder", "Choose"),
                   p("set_soft_value", false), zdo::varkw()},
                  zdo::body<Singleselect_init>);
    single.method("_ensure_compatibility_between_set_soft_value_and_options", {},
                  zdo::body<Singleselect_ensure_compatibility>);
    single.property("value", zdo::body<Singleselect_value_get>, &zdo::body<Singleselect_value_set>);
    single.method("_maybe_set_value", {p("value"), p("trigger_on_change", true)},
                  zdo::body<Singleselect_maybe_set_value>);
    single.property("label", zdo::body<Singleselect_label_get>);
    single.property("options", zdo::body<Multiselect_options_get>, &zdo::body<Singleselect_options_set>);
    single.property("max_items", zdo::body<Singleselect_max_items_get>);
    single.finish(&Singleselect_cls);
}
