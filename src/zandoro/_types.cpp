// The one function type of the package.
//
// Every function and method that an extension module of zandoro defines is an
// instance of `compiled_function`, made here and nowhere else.  A module hands
// the type a body (a C function pointer in a capsule, or any Python callable)
// together with the parameter list; the type binds the caller's arguments
// against that list exactly as the interpreter binds them for a `def`
// (defaults shared between calls, the interpreter's error texts), and calls the
// body with the resolved values in parameter order.  Objects a body needs from
// its creator travel in `bound`, which the cycle collector sees.
//
// Instances behave like Python functions: they bind as methods when stored on a
// class, have a writable `__dict__`, `__name__`, `__qualname__`, `__module__`,
// `__doc__`, `__defaults__`, `__kwdefaults__`, `__annotations__` and a real
// `__signature__`, and work with `functools.wraps`.

#include "zdo/glue.hpp"

#include <structmember.h>

#include <cstring>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// A capsule is accepted as a body only under this exact name: cf_new asks for its pointer by it,
// so whoever makes a capsule must use the same text.
constexpr const char* kBodyCapsule = "zandoro._types.body";
using RawBody = PyObject* (*)(PyObject* const*, Py_ssize_t);

// The numeric order matters: cf_new rejects a parameter whose kind is lower than the one before
// it, and get_signature uses the values as indices into kind_names.
enum Kind : int {
    POSITIONAL_ONLY = 0,
    POSITIONAL_OR_KEYWORD = 1,
    VAR_POSITIONAL = 2,
    KEYWORD_ONLY = 3,
    VAR_KEYWORD = 4,
};

// The parameter slots lie in signature order: positional-only, positional-or-keyword, *args,
// keyword-only, **kwargs. For (a, /, b, *args, k, **kw) that gives n_posonly 1, n_positional 2,
// i_varargs 2, i_kwonly 3, n_kwonly 1 and i_varkw 4. The binding code tests ranges of these
// indices and never stores a kind per parameter, so the counts must stay in step with names and
// defaults.
struct CompiledFunction {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    RawBody raw;            // set when the body is a capsule
    // Owned even when raw is set, because the capsule is what the function was created from;
    // invoke_body then calls raw and leaves this alone.
    PyObject* body;         // the capsule or the Python callable
    PyObject* bound;        // tuple passed ahead of the parameters
    PyObject* name;
    PyObject* qualname;
    PyObject* dict;
    PyObject* annotations;  // created on first read
    PyObject* signature;    // built on first read, or assigned
    // Lets an assigned signature win over __wrapped__ in get_signature, while one built and cached
    // there does not.
    int signature_assigned; // set through __signature__ rather than built here
    PyObject* weakreflist;
    // Parameters: names[i] and defaults[i] (nullptr when required).
    Py_ssize_t nparams;
    // Owned, interned strings. This pointer is the start of the single block that also holds
    // defaults, so only names is freed.
    PyObject** names;
    PyObject** defaults;
    Py_ssize_t n_posonly;    // positional-only parameters
    Py_ssize_t n_positional; // positional-only + positional-or-keyword
    Py_ssize_t i_varargs;    // slot of *args, or -1
    // Meaningful only when n_kwonly is above 0; otherwise it stays 0, which is also the index of a
    // real slot.
    Py_ssize_t i_kwonly;     // first keyword-only slot
    Py_ssize_t n_kwonly;
    Py_ssize_t i_varkw;      // slot of **kwargs, or -1
    // Positional parameters with a default. They are the last ones of the positional range, which
    // cf_new enforces.
    Py_ssize_t n_posdefaults;
};

// The one type object, created by the first module initialisation and kept with its reference from
// then on.
PyTypeObject* g_type = nullptr;

// ---------------------------------------------------------------- errors

PyObject* call_name(CompiledFunction* f) { return f->qualname ? f->qualname : f->name; }

std::string quoted_list(const std::vector<PyObject*>& names) {
    // 'a'; 'a' and 'b'; 'a', 'b', and 'c' -- as the interpreter writes them
    std::string out;
    const size_t n = names.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            if (n == 2) out += " and ";
            else if (i == n - 1) out += ", and ";
            else out += ", ";
        }
        out += "'";
        out += PyUnicode_AsUTF8(names[i]);
        out += "'";
    }
    return out;
}

// Example: two missing names a and b with kind "positional" give "f() missing 2 required
// positional arguments: 'a' and 'b'".
void missing_error(CompiledFunction* f, const std::vector<PyObject*>& missing, const char* kind) {
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required %s argument%s: %s", call_name(f),
                 (Py_ssize_t)missing.size(), kind, missing.size() == 1 ? "" : "s",
                 quoted_list(missing).c_str());
}

// Must run before defaults are filled in: a non-null keyword-only slot is counted here as one the
// caller passed.
void too_many_positional(CompiledFunction* f, Py_ssize_t given, PyObject** slots) {
    Py_ssize_t kwonly_given = 0;
    for (Py_ssize_t i = 0; i < f->n_kwonly; ++i)
        if (slots[f->i_kwonly + i]) ++kwonly_given;
    const Py_ssize_t argcount = f->n_positional;
    const Py_ssize_t defcount = f->n_posdefaults;
    std::string sig;
    bool plural;
    // With defaults the accepted count is a range: for (a, b=1) called with three arguments,
    // argcount 2 and defcount 1 give "takes from 1 to 2 positional arguments but 3 were given".
    if (defcount) {
        sig = "from " + std::to_string(argcount - defcount) + " to " + std::to_string(argcount);
        plural = true;
    } else {
        sig = std::to_string(argcount);
        plural = argcount != 1;
    }
    std::string kwonly_sig;
    // Keyword-only arguments are mentioned only when some were passed, as in "takes 1 positional
    // argument but 2 positional arguments (and 1 keyword-only argument) were given". The words
    // "positional arguments" after the number come from this piece, and the verb is then "were"
    // even for a single positional argument.
    if (kwonly_given) {
        kwonly_sig = std::string(" positional argument") + (given != 1 ? "s" : "") + " (and " +
                     std::to_string(kwonly_given) + " keyword-only argument" +
                     (kwonly_given != 1 ? "s" : "") + ")";
    }
    PyErr_Format(PyExc_TypeError, "%U() takes %s positional argument%s but %zd%s %s given", call_name(f),
                 sig.c_str(), plural ? "s" : "", given, kwonly_sig.c_str(),
                 given == 1 && !kwonly_given ? "was" : "were");
}

// ---------------------------------------------------------------- call

Py_ssize_t find_keyword(CompiledFunction* f, PyObject* key, Py_ssize_t start, Py_ssize_t stop) {
    // Identity is tried over the whole range first: the parameter names are interned in cf_new,
    // and keyword names written in Python source usually are too, so most lookups end without
    // comparing text.
    for (Py_ssize_t i = start; i < stop; ++i)
        if (f->names[i] == key) return i;
    // A keyword built at run time, for example a key of a ** mapping, may be an equal string in a
    // different object, so the text decides.
    for (Py_ssize_t i = start; i < stop; ++i) {
        if (!f->names[i]) continue;
        int eq = PyUnicode_Compare(f->names[i], key);
        if (eq == 0) return i;
    }
    return -1;
}

// Both kinds of body get the same flat array of borrowed references, without keywords. The *args
// tuple and the **kwargs dict each take one place in it, so n depends only on the function and not
// on the call. A body that keeps an argument must take its own reference.
PyObject* invoke_body(CompiledFunction* f, PyObject* const* args, Py_ssize_t n) {
    if (f->raw) return f->raw(args, n);
    return PyObject_Vectorcall(f->body, args, (size_t)n, nullptr);
}

// Binds the arguments in the steps of a Python call: positional values, *args and **kwargs
// containers, keywords, the check for surplus positionals, then defaults. A null slot means "not
// given" throughout, so the steps cannot be reordered freely. Slots hold borrowed references; only
// varargs and varkw are owned here, and each exit after their creation goes through done to
// release them.
PyObject* cf_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* f = reinterpret_cast<CompiledFunction*>(self);
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    const Py_ssize_t nbound = PyTuple_GET_SIZE(f->bound);
    const Py_ssize_t total = nbound + f->nparams;

    // Up to 16 values, bound ones included, fit on the stack and need no heap allocation; larger
    // calls use the vector. Both start out null, because the binding below reads the slots to see
    // what was given.
    PyObject* small[16];
    std::vector<PyObject*> large;
    PyObject** all = small;
    if (total > 16) {
        large.assign((size_t)total, nullptr);
        all = large.data();
    } else {
        for (Py_ssize_t i = 0; i < total; ++i) small[i] = nullptr;
    }
    for (Py_ssize_t i = 0; i < nbound; ++i) all[i] = PyTuple_GET_ITEM(f->bound, i);
    // Parameter i lives in slots[i], behind the bound objects. With 2 bound objects and 3
    // parameters, total is 5 and slots starts at all[2], so the body sees the bound objects first.
    PyObject** slots = all + nbound;

    PyObject* varargs = nullptr;
    PyObject* varkw = nullptr;
    PyObject* result = nullptr;
    std::vector<PyObject*> posonly_as_kw;

    // Surplus positionals are left out here: they go into the *args tuple below, or raise an error
    // after the keywords are read. For (a, b, *args) called with 5 values, 2 are copied and 3 go
    // into the tuple.
    const Py_ssize_t ncopy = nargs < f->n_positional ? nargs : f->n_positional;
    for (Py_ssize_t i = 0; i < ncopy; ++i) slots[i] = args[i];

    if (f->i_varargs >= 0) {
        // The tuple is made even when nothing is left over, so the body finds a tuple in this slot
        // and never null.
        varargs = nargs > f->n_positional ? PyTuple_New(nargs - f->n_positional) : PyTuple_New(0);
        if (!varargs) goto done;
        for (Py_ssize_t i = f->n_positional; i < nargs; ++i) {
            // PyTuple_SET_ITEM takes over a reference, while args only lends its values.
            Py_INCREF(args[i]);
            PyTuple_SET_ITEM(varargs, i - f->n_positional, args[i]);
        }
        slots[f->i_varargs] = varargs;
    }
    if (f->i_varkw >= 0) {
        varkw = PyDict_New();
        if (!varkw) goto done;
        slots[f->i_varkw] = varkw;
    }

    for (Py_ssize_t j = 0; j < nkw; ++j) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, j);
        // In a vectorcall the keyword values follow the positional ones in the same array, in the
        // order of kwnames.
        PyObject* value = args[nargs + j];
        // The search starts after the positional-only names, since those cannot be filled by
        // keyword.
        Py_ssize_t idx = find_keyword(f, key, f->n_posonly, f->n_positional);
        if (idx < 0 && f->n_kwonly) idx = find_keyword(f, key, f->i_kwonly, f->i_kwonly + f->n_kwonly);
        if (idx < 0) {
            // This comes before the positional-only check, so with (a, /, **kw) a keyword a lands
            // in kw and does not fill the parameter.
            if (varkw) {
                if (PyDict_SetItem(varkw, key, value) < 0) goto done;
                continue;
            }
            // Collected and not raised at once, so that the error can name all of them, as in 'a,
            // b'. An unexpected keyword found later in the loop is still reported first.
            if (find_keyword(f, key, 0, f->n_posonly) >= 0) {
                posonly_as_kw.push_back(key);
                continue;
            }
            PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", call_name(f), key);
            goto done;
        }
        // The slot was already filled by position, as in f(1, a=2) for a first parameter a.
        if (slots[idx]) {
            PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", call_name(f), key);
            goto done;
        }
        slots[idx] = value;
    }
    if (!posonly_as_kw.empty()) {
        std::string joined;
        for (size_t i = 0; i < posonly_as_kw.size(); ++i) {
            if (i) joined += ", ";
            joined += PyUnicode_AsUTF8(posonly_as_kw[i]);
        }
        PyErr_Format(PyExc_TypeError,
                     "%U() got some positional-only arguments passed as keyword arguments: '%s'",
                     call_name(f), joined.c_str());
        goto done;
    }
    // Checked after the keywords because the message counts the keyword-only arguments given, and
    // before the defaults because these would be counted as given.
    if (nargs > f->n_positional && f->i_varargs < 0) {
        too_many_positional(f, nargs, slots);
        goto done;
    }
    {
        // The enclosing braces keep this vector out of the scope of done: C++ does not let the
        // earlier gotos jump past its initialisation into its scope.
        std::vector<PyObject*> missing;
        for (Py_ssize_t i = 0; i < f->n_positional; ++i) {
            if (slots[i]) continue;
            // The default object itself is handed over, so a mutable default is shared between
            // calls. A null default marks a required parameter; None is an ordinary default.
            if (f->defaults[i]) slots[i] = f->defaults[i];
            else missing.push_back(f->names[i]);
        }
        // Missing positional parameters are reported alone, before keyword-only ones are looked
        // at. The vector is therefore still empty when the next loop starts.
        if (!missing.empty()) {
            missing_error(f, missing, "positional");
            goto done;
        }
        for (Py_ssize_t i = f->i_kwonly; i < f->i_kwonly + f->n_kwonly; ++i) {
            if (slots[i]) continue;
            if (f->defaults[i]) slots[i] = f->defaults[i];
            else missing.push_back(f->names[i]);
        }
        if (!missing.empty()) {
            missing_error(f, missing, "keyword-only");
            goto done;
        }
    }
    result = invoke_body(f, all, total);

// Reached on success and on failure; result is still null when an error was raised above. The
// containers may outlive this call if the body took references to them.
done:
    Py_XDECREF(varargs);
    Py_XDECREF(varkw);
    return result;
}

// ---------------------------------------------------------------- lifecycle

int cf_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* f = reinterpret_cast<CompiledFunction*>(self);
    // Instances of a heap type own a reference to their type, so the collector has to be told
    // about it.
    Py_VISIT(Py_TYPE(self));
    // Of the owned objects, the names are not visited: they are strings, which cannot be part of a
    // cycle.
    Py_VISIT(f->body);
    Py_VISIT(f->bound);
    Py_VISIT(f->dict);
    Py_VISIT(f->annotations);
    Py_VISIT(f->signature);
    for (Py_ssize_t i = 0; i < f->nparams; ++i) Py_VISIT(f->defaults[i]);
    return 0;
}

// Breaks reference cycles. The body, the names and the parameter arrays stay until cf_dealloc,
// because the function may still be reached while the collector works, and the call code uses them
// without null checks.
int cf_clear(PyObject* self) {
    auto* f = reinterpret_cast<CompiledFunction*>(self);
    Py_CLEAR(f->bound);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->signature);
    for (Py_ssize_t i = 0; i < f->nparams; ++i) Py_CLEAR(f->defaults[i]);
    // `bound` must stay a tuple for a call that races a collection.
    f->bound = PyTuple_New(0);
    return 0;
}

void cf_dealloc(PyObject* self) {
    auto* f = reinterpret_cast<CompiledFunction*>(self);
    // Read before the memory is released, because the type's reference is dropped after tp_free,
    // when self can no longer be read.
    PyTypeObject* tp = Py_TYPE(self);
    // Untracked first, so that a collection started by one of the releases below does not traverse
    // a half-dismantled object.
    PyObject_GC_UnTrack(self);
    if (f->weakreflist) PyObject_ClearWeakRefs(self);
    cf_clear(self);
    // cf_clear has just put a new empty tuple here, which needs its own release.
    Py_CLEAR(f->bound);
    Py_CLEAR(f->body);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    // After a failed allocation in cf_new nparams is still 0, so this loop does not touch the null
    // array.
    for (Py_ssize_t i = 0; i < f->nparams; ++i) Py_CLEAR(f->names[i]);
    // Frees the defaults array too, since it is the second half of this block.
    PyMem_Free(f->names);
    tp->tp_free(self);
    Py_DECREF(tp);
}

// Access through the class passes a null obj and returns the function itself; access through an
// instance returns a method that puts the instance ahead of the arguments.
PyObject* cf_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject* cf_repr(PyObject* self) {
    auto* f = reinterpret_cast<CompiledFunction*>(self);
    return PyUnicode_FromFormat("<compiled function %U at %p>", call_name(f), self);
}

// CompiledFunction(body, params, name, qualname=None, module=None, doc=None, bound=())
//   params: sequence of (name, kind) or (name, kind, default)
PyObject* cf_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"body", "params", "name", "qualname", "module", "doc", "bound", nullptr};
    PyObject *body, *params, *name, *qualname = Py_None, *module = Py_None, *doc = Py_None, *bound = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOU|OOOO:compiled_function", const_cast<char**>(kwlist), &body,
                                     &params, &name, &qualname, &module, &doc, &bound))
        return nullptr;
    RawBody raw = nullptr;
    if (PyCapsule_CheckExact(body)) {
        // Fails with an exception set when the capsule carries another name, so a foreign pointer
        // is not called as a body.
        raw = reinterpret_cast<RawBody>(PyCapsule_GetPointer(body, kBodyCapsule));
        if (!raw) return nullptr;
    } else if (!PyCallable_Check(body)) {
        PyErr_SetString(PyExc_TypeError, "body must be a body capsule or a callable");
        return nullptr;
    }
    if (qualname != Py_None && !PyUnicode_Check(qualname)) {
        PyErr_SetString(PyExc_TypeError, "qualname must be a str or None");
        return nullptr;
    }
    if (bound && bound != Py_None && !PyTuple_Check(bound)) {
        PyErr_SetString(PyExc_TypeError, "bound must be a tuple");
        return nullptr;
    }
    // Gives a list or tuple whose items can be read by index; the items are borrowed from seq,
    // which must live until the loop over them ends.
    PyObject* seq = PySequence_Fast(params, "params must be a sequence");
    if (!seq) return nullptr;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);

    // tp_alloc zeroes the object, so counts start at 0 and pointers at null. The collector and
    // cf_dealloc can therefore handle it at any point of the construction below.
    auto* f = reinterpret_cast<CompiledFunction*>(type->tp_alloc(type, 0));
    if (!f) {
        Py_DECREF(seq);
        return nullptr;
    }
    f->vectorcall = cf_vectorcall;
    f->raw = raw;
    f->body = Py_NewRef(body);
    f->bound = (bound && bound != Py_None) ? Py_NewRef(bound) : PyTuple_New(0);
    f->name = Py_NewRef(name);
    f->qualname = Py_NewRef(qualname == Py_None ? name : qualname);
    // One zeroed block holds n names followed by n defaults. The extra element keeps the size
    // above zero for a function without parameters.
    f->names = static_cast<PyObject**>(PyMem_Calloc((size_t)(2 * n + 1), sizeof(PyObject*)));
    if (f->names) {
        f->defaults = f->names + n;
        // Set only once the block exists, because the loops in cf_traverse, cf_clear and
        // cf_dealloc go by nparams.
        f->nparams = n;
    }
    // Zero is a valid slot, so "no such parameter" needs its own value.
    f->i_varargs = f->i_varkw = -1;
    f->dict = PyDict_New();
    // Dropping the only reference runs cf_dealloc, which releases whatever has been filled in so
    // far. It also releases seq, so it must not be used once seq has been released after the loop.
    auto fail = [&]() -> PyObject* {
        Py_DECREF(seq);
        Py_DECREF(reinterpret_cast<PyObject*>(f));
        return nullptr;
    };
    if (!f->names || !f->dict || !f->bound) return fail();

    int last_kind = -1;
    bool seen_default = false;
    Py_ssize_t positional = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq, i);
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) < 2 || PyTuple_GET_SIZE(item) > 3) {
            PyErr_SetString(PyExc_TypeError, "each parameter must be (name, kind) or (name, kind, default)");
            return fail();
        }
        PyObject* pname = PyTuple_GET_ITEM(item, 0);
        // For a value that is not an integer this returns -1 with an exception set; the range
        // check then fails and keeps that exception.
        long kind = PyLong_AsLong(PyTuple_GET_ITEM(item, 1));
        if (!PyUnicode_Check(pname) || kind < 0 || kind > 4) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "invalid parameter name or kind");
            return fail();
        }
        // Kinds may repeat but not go back, and *args and **kwargs may occur once each. This is
        // what makes each kind a contiguous range of slots.
        if (kind < last_kind || (kind == last_kind && (kind == VAR_POSITIONAL || kind == VAR_KEYWORD))) {
            PyErr_SetString(PyExc_ValueError, "parameters are not in the order of a Python signature");
            return fail();
        }
        last_kind = (int)kind;
        // PyUnicode_InternInPlace may replace the string with an equal one and swaps the reference
        // it is given, so it must be given an owned one. The item of the tuple stays untouched.
        Py_INCREF(pname);
        PyUnicode_InternInPlace(&pname);
        f->names[i] = pname;
        // The length of the tuple decides, not the value, so (name, kind, None) is a parameter
        // whose default is None.
        const bool has_default = PyTuple_GET_SIZE(item) == 3;
        if (has_default && (kind == VAR_POSITIONAL || kind == VAR_KEYWORD)) {
            PyErr_SetString(PyExc_ValueError, "*args and **kwargs take no default");
            return fail();
        }
        if (has_default) f->defaults[i] = Py_NewRef(PyTuple_GET_ITEM(item, 2));
        switch (kind) {
            case POSITIONAL_ONLY:
            case POSITIONAL_OR_KEYWORD:
                if (kind == POSITIONAL_ONLY) f->n_posonly++;
                positional++;
                if (has_default) {
                    // From here on each positional parameter needs a default, across both
                    // positional kinds. Keyword-only parameters are exempt and may mix required
                    // and optional ones.
                    seen_default = true;
                    f->n_posdefaults++;
                } else if (seen_default) {
                    PyErr_SetString(PyExc_ValueError, "a parameter without a default follows one with a default");
                    return fail();
                }
                break;
            case VAR_POSITIONAL: f->i_varargs = i; break;
            case KEYWORD_ONLY:
                if (f->n_kwonly == 0) f->i_kwonly = i;
                f->n_kwonly++;
                break;
            case VAR_KEYWORD: f->i_varkw = i; break;
        }
    }
    f->n_positional = positional;
    Py_DECREF(seq);

    // __module__ and __doc__ are plain entries of the instance dict, unlike the names, which have
    // fields. seq is already released here, so the failure path drops only f.
    if (PyDict_SetItemString(f->dict, "__module__", module) < 0 ||
        PyDict_SetItemString(f->dict, "__doc__", doc) < 0) {
        Py_DECREF(reinterpret_cast<PyObject*>(f));
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(f);
}

// ---------------------------------------------------------------- attributes

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<CompiledFunction*>(self)->name); }
PyObject* get_qualname(PyObject* self, void*) {
    return Py_NewRef(reinterpret_cast<CompiledFunction*>(self)->qualname);
}

// A null value means the attribute is being deleted, which is refused like a value of the wrong
// type. This keeps name and qualname strings, as the %U formats and call_name need.
int set_str(PyObject** slot, PyObject* value, const char* what) {
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_XSETREF(*slot, Py_NewRef(value));
    return 0;
}
int set_name(PyObject* self, PyObject* v, void*) {
    return set_str(&reinterpret_cast<CompiledFunction*>(self)->name, v, "__name__");
}
int set_qualname(PyObject* self, PyObject* v, void*) {
    return set_str(&reinterpret_cast<CompiledFunction*>(self)->qualname, v, "__qualname__");
}

PyObject* get_defaults(PyObject* self, void*) {
    auto* f = reinterpret_cast<CompiledFunction*>(self);
    if (!f->n_posdefaults) Py_RETURN_NONE;
    PyObject* t = PyTuple_New(f->n_posdefaults);
    if (!t) return nullptr;
    // The defaults are the tail of the positional range: with 3 positional parameters and 2
    // defaults, first is 1.
    const Py_ssize_t first = f->n_positional - f->n_posdefaults;
    for (Py_ssize_t i = 0; i < f->n_posdefaults; ++i) PyTuple_SET_ITEM(t, i, Py_NewRef(f->defaults[first + i]));
    return t;
}

// Builds a new dict on each read, so changing the result does not change the defaults used by
// calls. Without any keyword-only default the answer is None.
PyObject* get_kwdefaults(PyObject* self, void*) {
    auto* f = reinterpret_cast<CompiledFunction*>(self);
    PyObject* d = nullptr;
    for (Py_ssize_t i = f->i_kwonly; i < f->i_kwonly + f->n_kwonly; ++i) {
        if (!f->defaults[i]) continue;
        if (!d && !(d = PyDict_New())) return nullptr;
        if (PyDict_SetItem(d, f->names[i], f->defaults[i]) < 0) {
            Py_DECREF(d);
            return nullptr;
        }
    }
    if (!d) Py_RETURN_NONE;
    return d;
}

PyObject* get_annotations(PyObject* self, void*) {
    auto* f = reinterpret_cast<CompiledFunction*>(self);
    // The new dict is stored as well as returned, so entries a caller adds to it are kept.
    if (!f->annotations && !(f->annotations = PyDict_New())) return nullptr;
    return Py_NewRef(f->annotations);
}
int set_annotations(PyObject* self, PyObject* v, void*) {
    auto* f = reinterpret_cast<CompiledFunction*>(self);
    if (v && v != Py_None && !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    // Deleting the attribute or assigning None drops the dict; the next read creates an empty one.
    Py_XSETREF(f->annotations, (v && v != Py_None) ? Py_NewRef(v) : nullptr);
    return 0;
}

// inspect.Signature built from the parameter list, once.
PyObject* get_signature(PyObject* self, void*) {
    auto* f = reinterpret_cast<CompiledFunction*>(self);
    // An assigned signature comes before the __wrapped__ test, so it is shown even on a wrapper.
    if (f->signature && f->signature_assigned) return Py_NewRef(f->signature);
    // A wrapper made by functools.wraps shows the signature of what it wraps,
    // as a def does: inspect.signature follows __wrapped__ when there is none here.
    if (f->dict && PyDict_GetItemString(f->dict, "__wrapped__")) {
        PyErr_SetString(PyExc_AttributeError, "__signature__");
        return nullptr;
    }
    if (f->signature) return Py_NewRef(f->signature);
    static const char* kind_names[] = {"POSITIONAL_ONLY", "POSITIONAL_OR_KEYWORD", "VAR_POSITIONAL",
                                       "KEYWORD_ONLY", "VAR_KEYWORD"};
    // The pybind11 calls report Python errors as C++ exceptions, which must not leave a function
    // called by the interpreter; the handler turns them back into a raised Python error.
    try {
        py::handle inspect = zdo::import("inspect");
        py::object Parameter = inspect.attr("Parameter");
        py::list params;
        for (Py_ssize_t i = 0; i < f->nparams; ++i) {
            // The kind is recovered from the slot's position; what matches none of the tests below
            // is keyword-only.
            int kind = KEYWORD_ONLY;
            if (i < f->n_posonly) kind = POSITIONAL_ONLY;
            else if (i < f->n_positional) kind = POSITIONAL_OR_KEYWORD;
            else if (i == f->i_varargs) kind = VAR_POSITIONAL;
            else if (i == f->i_varkw) kind = VAR_KEYWORD;
            py::handle name(f->names[i]);
            py::object kindv = Parameter.attr(kind_names[kind]);
            if (f->defaults[i]) params.append(Parameter(name, kindv, py::arg("default") = py::handle(f->defaults[i])));
            else params.append(Parameter(name, kindv));
        }
        py::object sig = inspect.attr("Signature")(params);
        // Two references are needed: one stays in the cache and the other goes to the caller.
        f->signature = sig.inc_ref().ptr();
        return sig.release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    }
}
int set_signature(PyObject* self, PyObject* v, void*) {
    auto* f = reinterpret_cast<CompiledFunction*>(self);
    Py_XSETREF(f->signature, v ? Py_NewRef(v) : nullptr);
    // Deleting the attribute clears the flag along with the value, so the next read builds the
    // signature from the parameters again.
    f->signature_assigned = v != nullptr;
    return 0;
}

// A string result makes pickle look the object up under that name in its module, and makes copy
// return the object itself. Pickling therefore works only while __qualname__ leads back to this
// function.
PyObject* cf_reduce(PyObject* self, PyObject*) {
    // Functions are pickled and deep-copied by reference, as the interpreter does for its own.
    return Py_NewRef(reinterpret_cast<CompiledFunction*>(self)->qualname);
}

// A null setter makes __defaults__ and __kwdefaults__ read-only; their getters return copies of
// what calls use.
PyGetSetDef cf_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__defaults__", get_defaults, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, nullptr, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__signature__", get_signature, set_signature, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A type made from a spec learns through these specially named members where instances keep the
// call pointer, the dict and the weak reference list.
PyMemberDef cf_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(CompiledFunction, vectorcall), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(CompiledFunction, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(CompiledFunction, weakreflist), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef cf_methods[] = {
    {"__reduce__", cf_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// tp_call goes through PyVectorcall_Call, so a call with a tuple and dict ends in cf_vectorcall
// too and binds by the same rules.
PyType_Slot cf_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(cf_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(cf_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(cf_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(cf_clear)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(cf_descr_get)},
    {Py_tp_repr, reinterpret_cast<void*>(cf_repr)},
    {Py_tp_getset, cf_getset},
    {Py_tp_members, cf_members},
    {Py_tp_methods, cf_methods},
    {0, nullptr},
};

// The method descriptor flag lets the interpreter call obj.method() by passing obj as first
// argument without creating a method object, which must match what cf_descr_get would produce.
// Without the base type flag the type cannot be subclassed.
PyType_Spec cf_spec = {
    "zandoro._types.compiled_function",
    sizeof(CompiledFunction),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_IMMUTABLETYPE,
    cf_slots,
};

// The body of the module's own _f, which takes no parameters.
PyObject* f_body(PyObject* const*, Py_ssize_t) { Py_RETURN_NONE; }

}  // namespace

ZDO_MODULE(m) {
    m.attr("__doc__") = "The function type shared by every compiled module of zandoro.";
    // Repeated initialisation in the same process reuses the type, so functions made earlier and
    // later share it.
    if (!g_type) {
        g_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&cf_spec));
        if (!g_type) throw py::error_already_set();
    }
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(g_type));
    // The capsule has no destructor because it points to a static function.
    py::object capsule = py::reinterpret_steal<py::object>(
        PyCapsule_New(reinterpret_cast<void*>(&f_body), kBodyCapsule, nullptr));
    // Goes through the ordinary constructor, cf_new, with an empty parameter list; CyFunctionType
    // below is then the type of the resulting instance, the same object as g_type.
    py::object f = type(capsule, py::tuple(), "_f", "_f", "zandoro._types", py::none());
    m.attr("_f") = f;
    m.attr("CyFunctionType") = py::handle(reinterpret_cast<PyObject*>(Py_TYPE(f.ptr())));
}
