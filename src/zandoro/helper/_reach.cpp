// zandoro.helper._reach: the walk of zandoro.helper.closing over what a widget, a view
// or a window holds, run in C++ (a form's opening walks its window several times).
//
//   reachable(roots, stop, builds, fence, tables)
//                        {id: object} of everything the walk reaches from `roots`, in the
//                        order it reaches it; `tables` are closing's
//                        (kinds by class, the function that tells a new class's kind, the
//                        atom-only trait names by widget class, the function that reads
//                        them, the widget attributes of the widget library's machinery,
//                        the atom types).  The kinds are the module's constants below.
//
// Every object the walk is about to look into is held by it: telling a class's kind or
// testing it against `stop` may run Python code, which may let another thread change
// or drop what the walk has found.  A dictionary is read in place only where reading it
// runs no Python code (its keys are texts or only held); anything else is copied in one
// step first, as another thread may change it meanwhile.

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zdo/glue.hpp"

namespace {

namespace py = pybind11;
using zdo::p;

enum Kind : long {
    kAtom = 0,
    kWidget,
    kDict,
    kContainer,
    kMethod,
    kPartial,
    kFunction,
    kOwn,
    kOwnBuilds,
    kOwnType,
    kOther,
};

struct Tables {
    PyObject* kinds;        // {class: kind}
    PyObject* kind_of;      // class -> kind (and remembers it in kinds)
    PyObject* atom_traits;  // {widget class: frozenset of names}
    PyObject* atom_names;   // widget class -> frozenset of names (and remembers it)
    PyObject* machinery;    // frozenset of attribute names
    PyObject* atoms;        // tuple of the atom types
};

struct Names {
    py::str trait_values{"_trait_values"};
    py::str trait_notifiers{"_trait_notifiers"};
    py::str dict{"__dict__"};
    py::str self_{"__self__"};
    py::str func{"func"};
    py::str args{"args"};
    py::str keywords{"keywords"};
    py::str closure{"__closure__"};
    py::str cell_contents{"cell_contents"};
    py::str builtins{"__builtins__"};
    py::str name{"__name__"};
    py::str loader{"__loader__"};
    py::str items{"items"};
};

const Names& names() {
    static const Names* known = new Names();  // for the life of the interpreter
    return *known;
}

py::object get_referents() {
    static py::handle function = zdo::lookup("gc", "get_referents").release();  // for the life of the interpreter
    return zdo::borrow(function);
}

long kind_of(const Tables& tables, PyObject* cls) {
    PyObject* known = PyDict_GetItemWithError(tables.kinds, cls);
    py::object told;
    if (known == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        told = zdo::steal(PyObject_CallOneArg(tables.kind_of, cls));
        known = told.ptr();
    }
    long kind = PyLong_AsLong(known);
    if (kind == -1 && PyErr_Occurred()) throw py::error_already_set();
    return kind;
}

py::object atom_names(const Tables& tables, PyObject* cls) {
    PyObject* known = PyDict_GetItemWithError(tables.atom_traits, cls);
    if (known != nullptr) return zdo::borrow(known);
    if (PyErr_Occurred()) throw py::error_already_set();
    return zdo::steal(PyObject_CallOneArg(tables.atom_names, cls));
}

bool contains(PyObject* set, PyObject* item) {
    int found = PySet_Contains(set, item);
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

bool in_mapping(PyObject* mapping, PyObject* key) {
    int found = PySequence_Contains(mapping, key);
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

bool exact_atom_type(const Tables& tables, PyObject* item) {
    // `type(item) in atoms`: classes are equal when they are the same class.
    PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(item));
    Py_ssize_t n = PyTuple_GET_SIZE(tables.atoms);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyTuple_GET_ITEM(tables.atoms, i) == cls) return true;
    return false;
}

// An attribute, or a null object where the object has none (as hasattr tells).
py::object optional_attr(PyObject* obj, PyObject* name) {
    PyObject* value = PyObject_GetAttr(obj, name);
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    return zdo::steal(value);
}

class Walk {
public:
    explicit Walk(const Tables& tables) : tables_(tables) {}

    // Texts, numbers, flags and None hold nothing: they are not even put on the stack.
    static bool plain_atom(PyObject* obj) {
        PyTypeObject* type = Py_TYPE(obj);
        return type == &PyUnicode_Type || type == &PyLong_Type || type == &PyFloat_Type || type == &PyBool_Type ||
               obj == Py_None;
    }
    void push(PyObject* obj) {
        if (!plain_atom(obj)) stack_.push_back(zdo::borrow(obj));
    }
    void push(py::object obj) {
        if (!plain_atom(obj.ptr())) stack_.push_back(std::move(obj));
    }

    // Each item of `iterable` in its order (a copy is taken in one step first).
    void extend(PyObject* iterable) {
        py::object items = zdo::steal(PySequence_List(iterable));
        Py_ssize_t n = PyList_GET_SIZE(items.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) push(PyList_GET_ITEM(items.ptr(), i));
    }

    bool empty() const { return stack_.empty(); }

    py::object pop() {
        py::object obj = std::move(stack_.back());
        stack_.pop_back();
        return obj;
    }

    void widget(PyObject* obj, PyObject* cls) {
        py::object atoms = atom_names(tables_, cls);
        py::object values = zdo::steal(PyObject_GetAttr(obj, names().trait_values.ptr()));
        if (texts_as_names(values.ptr(), atoms.ptr())) {
            // Testing texts runs no Python code, so nothing changes the dictionary while it is read.
            PyObject *name, *value;
            Py_ssize_t position = 0;
            while (PyDict_Next(values.ptr(), &position, &name, &value))
                if (!contains(atoms.ptr(), name)) push(value);
        } else {
            for (auto item : dict_items(values.ptr()))
                if (!contains(atoms.ptr(), PyTuple_GET_ITEM(item.ptr(), 0))) push(PyTuple_GET_ITEM(item.ptr(), 1));
        }
        attributes(obj);
    }

    void dict(PyObject* obj) {
        if (PyDict_CheckExact(obj)) {
            // Values are only held, and keys' types compared by identity: no Python code runs.
            PyObject *key, *value;
            Py_ssize_t position = 0;
            while (PyDict_Next(obj, &position, &key, &value)) push(value);
            position = 0;
            while (PyDict_Next(obj, &position, &key, &value)) {
                if (!exact_atom_type(tables_, key)) push(key);
            }
            return;
        }
        py::object items = dict_items(obj);
        for (auto item : items) push(PyTuple_GET_ITEM(item.ptr(), 1));
        for (auto item : items) {
            PyObject* key = PyTuple_GET_ITEM(item.ptr(), 0);
            if (!exact_atom_type(tables_, key)) push(key);
        }
    }

private:
    // A dictionary of texts only, tested against a frozenset: read in place.
    static bool texts_as_names(PyObject* values, PyObject* atoms) {
        if (!PyDict_CheckExact(values) || !PyFrozenSet_CheckExact(atoms)) return false;
        PyObject *name, *value;
        Py_ssize_t position = 0;
        while (PyDict_Next(values, &position, &name, &value))
            if (!PyUnicode_CheckExact(name)) return false;
        return true;
    }

    // A widget's attributes: its observers' callbacks, and what is not the widget library's machinery.
    void attributes(PyObject* obj) {
        const Names& n = names();
        py::object attributes = zdo::steal(PyObject_GetAttr(obj, n.dict.ptr()));
        py::object own = dict_items(attributes.ptr());
        for (auto item : own) {
            PyObject* name = PyTuple_GET_ITEM(item.ptr(), 0);
            PyObject* value = PyTuple_GET_ITEM(item.ptr(), 1);
            if (equal(name, n.trait_notifiers.ptr()) && Py_IS_TYPE(value, &PyDict_Type)) {
                handlers(value);
            } else if (!contains(tables_.machinery, name)) {
                push(value);
            }
        }
    }

    static bool equal(PyObject* a, PyObject* b) {
        int same = PyObject_RichCompareBool(a, b, Py_EQ);
        if (same < 0) throw py::error_already_set();
        return same == 1;
    }

    // list(mapping.items()), through the mapping's own items for a subclass.
    static py::object dict_items(PyObject* mapping) {
        if (PyDict_CheckExact(mapping)) return zdo::steal(PyDict_Items(mapping));
        py::object view = zdo::steal(PyObject_CallMethodNoArgs(mapping, names().items.ptr()));
        return zdo::steal(PySequence_List(view.ptr()));
    }

    // The callbacks of a widget's trait observers ({trait: {type: [callback]}}), in order.
    void handlers(PyObject* notifiers) {
        py::object by_trait =
            zdo::steal(PySequence_List(zdo::steal(PyObject_CallMethod(notifiers, "values", nullptr)).ptr()));
        for (auto by_type : by_trait) {
            py::object lists = zdo::steal(PySequence_List(
                zdo::steal(PyObject_CallMethod(by_type.ptr(), "values", nullptr)).ptr()));
            for (auto callbacks : lists) extend(callbacks.ptr());
        }
    }

    const Tables& tables_;
    std::vector<py::object> stack_;
};

std::unordered_set<PyObject*> id_set(py::handle ids) {
    std::unordered_set<PyObject*> found;
    for (auto id : ids) {
        void* address = PyLong_AsVoidPtr(id.ptr());
        if (address == nullptr && PyErr_Occurred()) throw py::error_already_set();
        found.insert(static_cast<PyObject*>(address));
    }
    return found;
}

py::object reachable(py::handle roots, py::handle stop, py::handle builds, py::handle fence, py::handle tables) {
    const Names& n = names();
    py::tuple t = py::reinterpret_borrow<py::tuple>(tables);
    if (py::len(t) != 6) throw py::value_error("the walk's tables are six");
    Tables tab{t[0].ptr(), t[1].ptr(), t[2].ptr(), t[3].ptr(), t[4].ptr(), t[5].ptr()};
    const bool with_builds = zdo::truthy(builds);
    const bool stopping = zdo::truthy(stop);
    std::unordered_set<PyObject*> fenced = id_set(fence);

    py::dict seen;
    std::unordered_set<PyObject*> seen_ids;
    // A class's kind never changes (its bases do not): told once per walk.
    std::unordered_map<PyObject*, long> kinds;
    Walk walk(tab);
    py::object root_list = zdo::steal(PySequence_List(roots.ptr()));
    std::unordered_set<PyObject*> root_ids;
    for (auto root : root_list) root_ids.insert(root.ptr());
    walk.extend(root_list.ptr());

    auto note = [&](PyObject* obj) {
        py::object key = zdo::steal(PyLong_FromVoidPtr(obj));
        if (PyDict_SetItem(seen.ptr(), key.ptr(), obj) < 0) throw py::error_already_set();
        seen_ids.insert(obj);
    };

    while (!walk.empty()) {
        py::object held = walk.pop();
        PyObject* obj = held.ptr();
        PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(obj));
        auto told = kinds.find(cls);
        long kind = told != kinds.end() ? told->second : kinds.emplace(cls, kind_of(tab, cls)).first->second;
        if (kind == kAtom || kind == kOther) continue;
        if (seen_ids.count(obj) || fenced.count(obj)) continue;
        if (stopping && !root_ids.count(obj)) {
            int stopped = PyObject_IsInstance(obj, stop.ptr());
            if (stopped < 0) throw py::error_already_set();
            if (stopped) continue;
        }
        switch (kind) {
            case kWidget:
                note(obj);
                walk.widget(obj, cls);
                break;
            case kDict:
                if (in_mapping(obj, n.builtins.ptr()) ||
                    (in_mapping(obj, n.name.ptr()) && in_mapping(obj, n.loader.ptr())))
                    continue;  // the globals of a module, the notebook's namespace
                note(obj);
                walk.dict(obj);
                break;
            case kContainer:
                note(obj);
                walk.extend(obj);
                break;
            case kMethod:
                note(obj);
                walk.push(zdo::steal(PyObject_GetAttr(obj, n.self_.ptr())));
                break;
            case kPartial: {
                note(obj);
                walk.push(zdo::steal(PyObject_GetAttr(obj, n.func.ptr())));
                py::object args = zdo::steal(PyObject_GetAttr(obj, n.args.ptr()));
                walk.extend(args.ptr());
                py::object keywords = zdo::steal(PyObject_GetAttr(obj, n.keywords.ptr()));
                walk.extend(zdo::steal(PyObject_CallMethod(keywords.ptr(), "values", nullptr)).ptr());
                break;
            }
            case kFunction: {
                note(obj);
                py::object closure = zdo::steal(PyObject_GetAttr(obj, n.closure.ptr()));
                if (!zdo::truthy(closure)) break;
                py::object cells = zdo::steal(PySequence_List(closure.ptr()));
                for (auto cell : cells) {
                    PyObject* contents = PyObject_GetAttr(cell.ptr(), n.cell_contents.ptr());
                    if (contents == nullptr) {
                        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
                        PyErr_Clear();  // an empty cell
                        continue;
                    }
                    walk.push(zdo::steal(contents));
                }
                break;
            }
            default: {
                if (kind == kOwnBuilds && !with_builds) continue;
                note(obj);
                py::object attributes = optional_attr(obj, n.dict.ptr());
                if (attributes) {
                    py::object values = zdo::steal(PyObject_CallMethod(attributes.ptr(), "values", nullptr));
                    walk.extend(values.ptr());
                }
                if (kind == kOwnType) walk.extend(get_referents()(held).ptr());
                break;
            }
        }
    }
    return std::move(seen);
}

}  // namespace

ZDO_MODULE(m) {
    zdo::def(m, "reachable", {p("roots"), p("stop"), p("builds"), p("fence"), p("tables")}, zdo::body<reachable>,
             "{id: object} of everything the walk of zandoro.helper.closing reaches from `roots`.");
    const char* kinds[] = {"ATOM", "WIDGET", "DICT", "CONTAINER", "METHOD", "PARTIAL",
                           "FUNCTION", "OWN", "OWN_BUILDS", "OWN_TYPE", "OTHER"};
    for (long kind = kAtom; kind <= kOther; ++kind) m.attr(kinds[kind]) = py::int_(kind);
}
