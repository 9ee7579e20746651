// zandoro.framekeeper: the editing history of one data frame.
//
//   DfManager                 holds the user's frame and its normalized working
//                             copy, the applied steps and the undone ones, the
//                             variable names of every step, and exports the
//                             pandas code of the whole history after each change
//   updates_live_code_export  decorator: runs the live export after a method
//                             that returned normally
//   LAST_LIST_ITEM            -1, the index of a list's last item
//
// Normalized form: a frame (never a series) with one level of column labels,
// distinct string labels, and an unnamed RangeIndex or signed-integer index
// that is not of a datetime dtype.  Each of the five normalization steps has a
// plain form (run once on the manager's own frame, sets a flag) and a `_new`
// form (run on a step's result record, appends the code line that repeats it).
//
// Names: the starting frame's name and every result name are bound in the
// user's namespace and written as code, so they must be valid variable names
// (identifiers, no keywords, no dunder names).  Column labels go into the
// generated code as code literals, never pasted raw.
//
// Frames held: the starting frame, the current one and the saved results of the
// last `undo_levels` steps, within the memory budget `undo_memory_budget` (option
// "global.undo_memory_budget" as it is at each check, bytes, each column buffer
// counted once across the frames, one budget for every window of the kernel;
// zandoro.helper.framesize).  A step released by either keeps its record without its
// frame, and undo stops before it; `released_for_memory` tells the window that the
// budget released frames, `undo_limit_note()` says why while the undo limit is what
// stops undo.  What a step bound under a name is noted weakly
// (`_namespace_bindings`, a zandoro.helper.framesize.NameBindings): the note never
// keeps a frame the history let go alive, nor a copy the user's name no longer holds.
// What such a copy holds counts in the budget while the name holds it (the kernel's
// ledger notes it too: framesize.note_name), whether the history still has the frame
// or not; a check sees the names as the live export binds them right after it.
//
// The frames belong to the window: what the namespace export binds is a
// copy-on-write shallow copy of a step's result (no data copied), so a cell that
// assigns into a bound frame never changes the history.  The exported code is
// headed by the imports it needs, and its cell by a comment line naming the
// window and where its frame came from (zandoro.setup.exportcell), by which the
// kernel makes every run of the cell give the window's frame.

#include "zdo/glue.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.framekeeper";
constexpr const char* kNormalizedSuffix = " and, afterwards, normalized dataframe";

// A name the module binds when it is loaded, read at each call (so rebinding
// it, as tests do, takes effect).
using zdo::module_attr;
py::object pandas_attr(const char* name) { return zdo::lookup("pandas", name); }

py::str text(py::handle obj) { return py::reinterpret_steal<py::str>(zdo::steal(PyObject_Str(obj.ptr())).release()); }

// a + b with the interpreter's own `+` (the record's code may be any text).
py::object plus(py::handle a, py::handle b) { return zdo::steal(PyNumber_Add(a.ptr(), b.ptr())); }

bool greater(py::handle a, py::handle b) { return zdo::truthy(zdo::steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_GT))); }

py::object item_at(py::handle list, Py_ssize_t index) { return zdo::get_item(list, py::int_(index)); }

py::object record_of(py::handle step) { return step.attr("result"); }

py::object record_value(py::handle step, const char* key) { return zdo::get_item(record_of(step), py::str(key)); }

// The names read in records, made once for the life of the process.
struct Keys {
    PyObject* result;
    PyObject* result_df;
    PyObject* code;
    PyObject* old_df_name;
    PyObject* new_df_name;
};
Keys keys;

PyObject* intern(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (!s) throw py::error_already_set();
    return s;  // kept for the life of the process
}

// record[key]; a plain dict is read without a call.
py::object field(py::handle record, PyObject* key) {
    if (PyDict_CheckExact(record.ptr())) {
        if (PyObject* value = PyDict_GetItemWithError(record.ptr(), key)) return zdo::borrow(value);
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    return zdo::get_item(record, key);
}

// Appends one line to the record's code.
void append_code(py::handle record, py::handle line) {
    py::str key("code");
    zdo::set_item(record, key, plus(zdo::get_item(record, key), line));
}

// The items of a label collection as a list: pandas indexes and numpy arrays
// hand theirs over in one call, far faster than iterating them one by one.
py::object labels_of(py::handle collection) {
    if (py::hasattr(collection, "tolist")) return collection.attr("tolist")();
    return zdo::as_sequence(collection);
}

void check_variable_name(py::handle name) { zdo::lookup("zandoro.helper.names", "check_variable_name")(name); }

// ------------------------------------------------------------------ construction

void DfManager_init(py::handle self, py::handle df, py::handle symbols, py::handle setup_code, py::handle df_name,
                    py::handle initial_user_code) {
    self.attr("_initial_user_code") = initial_user_code.is_none() ? py::object(py::str("")) : zdo::borrow(initial_user_code);
    if (setup_code.is_none()) self.attr("_setup_code") = py::str("");
    else self.attr("_setup_code") = plus(setup_code.attr("strip")(), py::str("\n"));

    // None is not an empty map: asking it for its length fails with a type error.
    py::object namespace_ = zdo::borrow(symbols);
    if (py::len(symbols) == 0) namespace_ = zdo::lookup("zandoro.setup.nameshelf", "get_nameshelf")();

    py::object get_option = module_attr("get_option");
    self.attr("show_live_code_export") = get_option("global.show_live_code_export");
    self.attr("undo_levels") = get_option("global.undo_levels");
    // The steps before this position had their frames released by the undo limit.
    self.attr("_undo_limit_released") = py::int_(0);
    self.attr("released_for_memory") = false;
    self.attr("wrangler") = py::none();
    // The live export's messages: how many changes sent one, and the lock under which
    // each is made and sent whole (see send_live_code_export).
    self.attr("_export_revision") = 0;
    self.attr("_export_lock") = zdo::lookup("threading", "RLock")();
    self.attr("tab_section") = py::none();
    self.attr("_original_df") = df;
    self.attr("original_df_preview_columns_selection") = py::none();

    // The steps change the labels of the frame they are given in place, so a
    // frame that needs any of them is copied first; a normal one is shared.
    // A shallow copy is enough: labels set on it stay its own, and copy-on-write
    // keeps the user's data as it is, without a pass over the whole frame.
    py::object frame = zdo::borrow(df);
    if (zdo::truthy(self.attr("_df_needs_normalization")(frame)))
        frame = frame.attr("copy")(py::arg("deep") = false);
    self.attr("df") = self.attr("_maybe_perform_normalization")(frame);

    self.attr("symbols") = namespace_;
    if (!df_name.is_none()) {
        check_variable_name(df_name);
        self.attr("_original_df_name") = df_name;
    } else {
        self.attr("_original_df_name") = item_at(self.attr("_get_df_name_options")(), 0);
    }
    self.attr("transformations") = py::list();
    self.attr("redo_transformations") = py::list();
    // name -> (the manager's frame, the shallow copy of it bound under the name), held weakly
    self.attr("_namespace_bindings") = zdo::lookup("zandoro.helper.framesize", "NameBindings")();
    // name -> what the notebook held there before a step bound the name (see remember_held)
    self.attr("_names_held_before") = py::dict();
    // Counted in the kernel's memory budget from its opening on (and checked now).
    zdo::lookup("zandoro.helper.framesize", "enter")(self);
}

void DfManager_register_wrangler(py::handle self, py::handle wrangler) { self.attr("wrangler") = wrangler; }

void DfManager_register_tab_section(py::handle self, py::handle tab_section) {
    self.attr("tab_section") = tab_section;
}

// ------------------------------------------------------------------ normalization pipeline

// What makes a frame normal is read from its labels and its row index alone (and the
// index's name, which can be set in place), both immutable otherwise.  The last frame a
// pass left normal is remembered by them, held weakly: a frame whose labels and index
// are the same objects, or views of them (pandas' `Index.is_`, as a shallow copy that
// changed columns in place keeps them), with the same name, is normal too, and the
// pass has nothing to do.  A step's record is passed twice in a row (by the step before
// it replaces its record, by the manager as it takes it), and most steps keep the
// labels and the rows of their input: those passes are spared.  Any other frame is
// checked in full.
py::object normal_mark(py::handle df) {
    if (!zdo::is_instance(df, pandas_attr("DataFrame"))) return py::none();
    py::object index = df.attr("index");
    py::object columns = df.attr("columns");
    PyObject* columns_ref = PyWeakref_NewRef(columns.ptr(), nullptr);
    PyObject* index_ref = columns_ref == nullptr ? nullptr : PyWeakref_NewRef(index.ptr(), nullptr);
    if (index_ref == nullptr) {
        Py_XDECREF(columns_ref);
        PyErr_Clear();
        return py::none();
    }
    return py::make_tuple(zdo::steal(columns_ref), zdo::steal(index_ref), index.attr("name"));
}

bool left_normal(py::handle mark, py::handle df) {
    if (!PyTuple_Check(mark.ptr()) || PyTuple_GET_SIZE(mark.ptr()) != 3) return false;
    if (!zdo::is_instance(df, pandas_attr("DataFrame"))) return false;
    PyObject* seen = mark.ptr();
    py::handle columns_seen(PyWeakref_GetObject(PyTuple_GET_ITEM(seen, 0)));
    py::handle index_seen(PyWeakref_GetObject(PyTuple_GET_ITEM(seen, 1)));
    if (columns_seen.is_none() || index_seen.is_none()) return false;
    py::object index = df.attr("index");
    py::object name = index.attr("name");
    if (name.ptr() != PyTuple_GET_ITEM(seen, 2)) return false;
    return zdo::truthy(df.attr("columns").attr("is_")(columns_seen)) && zdo::truthy(index.attr("is_")(index_seen));
}

void DfManager_maybe_normalize_transformation(py::handle self, py::handle transformation) {
    static const char* steps[] = {"_maybe_convert_series_to_frame_new", "_maybe_flatten_columns_new",
                                  "_maybe_reset_index_new", "_maybe_turn_column_names_into_strings_new",
                                  "_maybe_rename_duplicate_column_names_new"};
    py::str frame_key("result_df");
    if (PyDict_Check(transformation.ptr()) && zdo::contains(transformation, frame_key) &&
        left_normal(py::getattr(self, "_normal_mark", py::none()), zdo::get_item(transformation, frame_key)))
        return;
    bool did_normalize = false;
    for (const char* step : steps) {
        if (zdo::truthy(self.attr(step)(transformation))) did_normalize = true;
    }
    if (did_normalize) {
        py::str key("description");
        zdo::set_item(transformation, key, plus(zdo::get_item(transformation, key), py::str(kNormalizedSuffix)));
    }
    if (zdo::contains(transformation, frame_key))
        self.attr("_normal_mark") = normal_mark(zdo::get_item(transformation, frame_key));
}

py::object DfManager_df_needs_normalization(py::handle self, py::handle df) {
    if (zdo::is_instance(df, pandas_attr("Series"))) return py::bool_(true);
    if (zdo::is_instance(df.attr("columns"), pandas_attr("MultiIndex"))) return py::bool_(true);
    if (!zdo::truthy(self.attr("_is_valid_df_index")(df))) return py::bool_(true);
    if (!zdo::truthy(self.attr("_all_columns_are_strings")(df))) return py::bool_(true);
    if (zdo::truthy(self.attr("has_duplicate_list_entries")(df.attr("columns")))) return py::bool_(true);
    return py::bool_(false);
}

py::object DfManager_maybe_perform_normalization(py::handle self, py::handle df) {
    py::object frame = self.attr("_maybe_convert_series_to_frame")(df);
    frame = self.attr("_maybe_flatten_columns")(frame);
    frame = self.attr("_maybe_reset_index")(frame);
    frame = self.attr("_maybe_turn_column_names_into_strings")(frame);
    frame = self.attr("_maybe_rename_duplicate_column_names")(frame);
    self.attr("_normal_mark") = normal_mark(frame);
    return frame;
}

// ------------------------------------------------------------------ step 1: series to frame

py::object DfManager_convert_series_new(py::handle /*self*/, py::handle transformation) {
    py::object df = zdo::get_item(transformation, py::str("result_df"));
    if (!zdo::is_instance(df, pandas_attr("Series"))) return py::bool_(false);
    df = df.attr("to_frame")();
    zdo::set_item(transformation, py::str("result_df"), df);
    py::object df_new = module_attr("DF_NEW");
    append_code(transformation, plus(plus(plus(plus(py::str("\n"), df_new), py::str(" = ")), df_new), py::str(".to_frame()")));
    return py::bool_(true);
}

py::object DfManager_convert_series(py::handle self, py::handle df) {
    if (zdo::is_instance(df, pandas_attr("Series"))) {
        self.attr("_converted_to_frame") = true;
        return df.attr("to_frame")();
    }
    self.attr("_converted_to_frame") = false;
    return zdo::borrow(df);
}

// ------------------------------------------------------------------ step 2: column levels

// One name per column: the level values' string forms joined by "_".
py::list flattened_column_names(py::handle columns) {
    py::list names;
    py::str underscore("_");
    for (py::handle levels : py::iter(columns.attr("ravel")())) {
        py::list parts;
        for (py::handle value : py::iter(levels)) parts.append(text(value));
        names.append(underscore.attr("join")(parts));
    }
    return names;
}

py::object DfManager_flatten_columns_new(py::handle /*self*/, py::handle transformation) {
    py::object df = zdo::get_item(transformation, py::str("result_df"));
    if (!zdo::is_instance(df.attr("columns"), pandas_attr("MultiIndex"))) return py::bool_(false);
    df = df.attr("copy")();
    df.attr("columns") = flattened_column_names(df.attr("columns"));
    zdo::set_item(transformation, py::str("result_df"), df);
    py::object df_new = module_attr("DF_NEW");
    append_code(transformation,
                plus(plus(plus(plus(py::str("\n"), df_new),
                               py::str(".columns = ['_'.join([str(index) for index in multi_index]) for multi_index in ")),
                          df_new),
                     py::str(".columns.ravel()]")));
    return py::bool_(true);
}

py::object DfManager_flatten_columns(py::handle self, py::handle df) {
    if (zdo::is_instance(df.attr("columns"), pandas_attr("MultiIndex"))) {
        self.attr("_flattened_columns") = true;
        df.attr("columns") = flattened_column_names(df.attr("columns"));
    } else {
        self.attr("_flattened_columns") = false;
    }
    return zdo::borrow(df);
}

// ------------------------------------------------------------------ step 3: row index

py::object DfManager_is_valid_df_index(py::handle /*self*/, py::handle df) {
    py::object index = df.attr("index");
    bool is_named_index = !index.attr("name").is_none();
    bool is_multi_index = zdo::is_instance(index, pandas_attr("MultiIndex"));
    py::object dtype = index.attr("dtype");
    bool is_datetime_index = zdo::truthy(zdo::lookup("pandas.api.types", "is_datetime64_any_dtype")(dtype));
    bool is_invalid = is_named_index || is_multi_index || is_datetime_index;
    bool has_range_index = zdo::is_instance(index, pandas_attr("RangeIndex"));
    // A plain index of signed integers: what older pandas called Int64Index.
    bool has_int_index = !is_multi_index && py::object(dtype.attr("kind")).equal(py::str("i"));
    return py::bool_((has_range_index || has_int_index) && !is_invalid);
}

// df.reset_index(); when a column already carries the name the index would
// get, pandas refuses, and the duplicate is allowed (the unique-names step
// renames it afterwards).
py::object reset_index(py::handle df, bool& allowed_duplicates) {
    allowed_duplicates = false;
    try {
        return df.attr("reset_index")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
    }
    allowed_duplicates = true;
    return df.attr("reset_index")(py::arg("allow_duplicates") = true);
}

const char* reset_index_call(bool allowed_duplicates) {
    return allowed_duplicates ? ".reset_index(allow_duplicates=True)" : ".reset_index()";
}

py::object DfManager_reset_index(py::handle self, py::handle df) {
    self.attr("_reset_index_allowed_duplicates") = false;
    if (zdo::truthy(self.attr("_is_valid_df_index")(df))) {
        self.attr("_did_reset_index") = false;
        return zdo::borrow(df);
    }
    self.attr("_did_reset_index") = true;
    bool allowed_duplicates = false;
    py::object frame = reset_index(df, allowed_duplicates);
    self.attr("_reset_index_allowed_duplicates") = allowed_duplicates;
    return frame;
}

py::object DfManager_reset_index_new(py::handle self, py::handle transformation) {
    py::object df = zdo::get_item(transformation, py::str("result_df"));
    if (zdo::truthy(self.attr("_is_valid_df_index")(df))) return py::bool_(false);
    bool allowed_duplicates = false;
    df = reset_index(df, allowed_duplicates);
    zdo::set_item(transformation, py::str("result_df"), df);
    py::object df_new = module_attr("DF_NEW");
    append_code(transformation, plus(plus(plus(plus(py::str("\n"), df_new), py::str(" = ")), df_new),
                                     py::str(reset_index_call(allowed_duplicates))));
    return py::bool_(true);
}

// ------------------------------------------------------------------ step 4: labels into strings

py::object DfManager_all_columns_are_strings(py::handle /*self*/, py::handle df) {
    for (py::handle label : labels_of(df.attr("columns"))) {
        if (!PyUnicode_Check(label.ptr())) return py::bool_(false);
    }
    return py::bool_(true);
}

py::list string_labels(py::handle columns) {
    py::list labels;
    for (py::handle label : labels_of(columns)) labels.append(text(label));
    return labels;
}

py::object DfManager_strings_new(py::handle self, py::handle transformation) {
    py::object df = zdo::get_item(transformation, py::str("result_df"));
    if (zdo::truthy(self.attr("_all_columns_are_strings")(df))) return py::bool_(false);
    df = df.attr("copy")();
    df.attr("columns") = string_labels(df.attr("columns"));
    zdo::set_item(transformation, py::str("result_df"), df);
    py::object df_new = module_attr("DF_NEW");
    append_code(transformation, plus(plus(plus(plus(py::str("\n"), df_new), py::str(".columns = [str(column) for column in ")), df_new),
                                     py::str(".columns]")));
    return py::bool_(true);
}

py::object DfManager_strings(py::handle self, py::handle df) {
    if (zdo::truthy(self.attr("_all_columns_are_strings")(df))) {
        self.attr("_turned_column_names_into_strings") = false;
        return zdo::borrow(df);
    }
    self.attr("_turned_column_names_into_strings") = true;
    df.attr("columns") = string_labels(df.attr("columns"));
    return zdo::borrow(df);
}

// ------------------------------------------------------------------ step 5: duplicate labels

py::object DfManager_has_duplicate_list_entries(py::handle /*self*/, py::handle list_) {
    Py_ssize_t n = py::len(list_);
    py::object distinct = zdo::steal(PySet_New(labels_of(list_).ptr()));
    return py::bool_(PySet_GET_SIZE(distinct.ptr()) != n);
}

// The renaming rule: a label already taken (by an earlier label or an earlier
// generated name) gets "<label>_<k>" with the smallest k >= 2 whose name is
// free.  Every candidate tried for a label's text stays taken, so the search
// for the next duplicate of the same text resumes where the last one stopped:
// linear in the number of labels, however many duplicates there are.
py::object DfManager_create_unique_column_names(py::handle /*self*/, py::handle duplicate_columns) {
    py::list unique_columns;
    py::object taken = zdo::steal(PySet_New(nullptr));
    py::dict last_counter;  // label text -> the highest counter tried for it
    py::str empty_spec("");
    for (py::handle old_column : labels_of(duplicate_columns)) {
        py::object new_column = zdo::borrow(old_column);
        if (zdo::check(PySet_Contains(taken.ptr(), new_column.ptr()))) {
            py::object label = zdo::steal(PyObject_Format(old_column.ptr(), empty_spec.ptr()));
            long long fudge = 1;
            if (PyObject* seen = PyDict_GetItemWithError(last_counter.ptr(), label.ptr())) {
                fudge = PyLong_AsLongLong(seen);
            } else if (PyErr_Occurred()) {
                throw py::error_already_set();
            }
            do {
                ++fudge;
                new_column = zdo::concat(label, py::str("_" + std::to_string(fudge)));
            } while (zdo::check(PySet_Contains(taken.ptr(), new_column.ptr())));
            zdo::set_item(last_counter, label, py::int_(fudge));
        }
        zdo::check(PySet_Add(taken.ptr(), new_column.ptr()));
        unique_columns.append(new_column);
    }
    return std::move(unique_columns);
}

py::object DfManager_rename_duplicates_new(py::handle self, py::handle transformation) {
    py::object df = zdo::get_item(transformation, py::str("result_df"));
    if (!zdo::truthy(self.attr("has_duplicate_list_entries")(df.attr("columns")))) return py::bool_(false);
    df = df.attr("copy")();
    py::object unique_column_names = self.attr("create_unique_column_names")(df.attr("columns"));
    df.attr("columns") = unique_column_names;
    zdo::set_item(transformation, py::str("result_df"), df);
    py::object df_new = module_attr("DF_NEW");
    append_code(transformation, plus(plus(plus(py::str("\n"), df_new), py::str(".columns = ")),
                                     py::str(zdo::code_literal(unique_column_names))));
    return py::bool_(true);
}

py::object DfManager_rename_duplicates(py::handle self, py::handle df) {
    if (zdo::truthy(self.attr("has_duplicate_list_entries")(df.attr("columns")))) {
        self.attr("_renamed_duplicate_columns") = true;
        py::object names = self.attr("create_unique_column_names")(df.attr("columns"));
        self.attr("_renamed_column_names") = names;
        df.attr("columns") = names;
        return zdo::borrow(df);
    }
    self.attr("_renamed_duplicate_columns") = false;
    return zdo::borrow(df);
}

constexpr const char* kFlags[] = {"_converted_to_frame", "_flattened_columns", "_did_reset_index",
                                  "_turned_column_names_into_strings", "_renamed_duplicate_columns"};

py::object DfManager_df_was_normalized(py::handle self) {
    for (const char* flag : kFlags) {
        if (zdo::truthy(self.attr(flag))) return py::bool_(true);
    }
    return py::bool_(false);
}

// ------------------------------------------------------------------ history: readers and predicates

Py_ssize_t step_count(py::handle self) { return py::len(self.attr("transformations")); }

py::object DfManager_user_added_transformations(py::handle self) { return py::bool_(step_count(self) > 0); }

// Whether undoing the last step would make current a step whose result frame
// the undo limit has released.  The starting frame is never released.
bool undo_reaches_released_frame(py::handle self) {
    Py_ssize_t n = step_count(self);
    if (n < 2) return false;
    return record_value(item_at(self.attr("transformations"), n - 2), "result_df").is_none();
}

py::object DfManager_undo_is_possible(py::handle self) {
    if (!zdo::truthy(self.attr("_user_added_transformations")())) return py::bool_(false);
    py::int_ undone(py::len(self.attr("redo_transformations")));
    if (!greater(self.attr("undo_levels"), undone)) return py::bool_(false);
    return py::bool_(!undo_reaches_released_frame(self));
}

// Whether the undo limit, not the memory budget, is what stops undo now: as many steps
// undone as it allows, or the step before the last one released by it.  (A step the
// limit released is never discarded: undo never goes back past it.)
bool undo_stopped_by_limit(py::handle self) {
    Py_ssize_t n = step_count(self);
    if (n == 0) return false;
    py::int_ undone(py::len(self.attr("redo_transformations")));
    if (!greater(self.attr("undo_levels"), undone)) return true;
    if (n < 2 || !undo_reaches_released_frame(self)) return false;
    py::object reach = py::getattr(self, "_undo_limit_released", py::int_(0));
    return n - 2 < PyLong_AsSsize_t(reach.ptr());
}

std::string steps_text(long long n) { return std::to_string(n) + (n == 1 ? " step" : " steps"); }

// While the undo limit greys Undo out with steps left, the history's note that says
// why; else None.
py::object DfManager_undo_limit_note(py::handle self) {
    if (step_count(self) == 0 || zdo::truthy(self.attr("undo_is_possible")()) || !undo_stopped_by_limit(self))
        return py::none();
    py::object levels = self.attr("undo_levels");
    long long n = PyLong_Check(levels.ptr()) ? PyLong_AsLongLong(levels.ptr()) : 0;
    if (n <= 0) return py::str("Undo is off: the option \"global.undo_levels\" is 0, so the history keeps no earlier frame.");
    return py::str("Undo goes back " + steps_text(n) + " at most: the history keeps the frames of the last " +
                   steps_text(n) + " only (option \"global.undo_levels\").");
}

// The one memory budget of the kernel: the option as it is now.
py::object DfManager_undo_memory_budget(py::handle /*self*/) {
    return module_attr("get_option")("global.undo_memory_budget");
}

py::object DfManager_redo_is_possible(py::handle self) {
    return py::bool_(py::len(self.attr("redo_transformations")) > 0);
}

py::object DfManager_get_current_df(py::handle self) {
    if (zdo::truthy(self.attr("_user_added_transformations")()))
        return record_value(item_at(self.attr("transformations"), -1), "result_df");
    return self.attr("df");
}

py::object DfManager_penultimate_df(py::handle self) {
    Py_ssize_t n = step_count(self);
    if (n < 2) return self.attr("df");
    return record_value(item_at(self.attr("transformations"), n - 2), "result_df");
}

// ------------------------------------------------------------------ history view

py::object html(const char* value) { return module_attr("widgets").attr("HTML")(value); }

void edit_button_clicked(py::handle /*button*/) {
    module_attr("log_action")("general", "HistoryView", "click edit last transformation button");
}

py::object DfManager_render_steps(py::handle self) {
    if (!zdo::truthy(self.attr("_user_added_transformations")()) && !zdo::truthy(self.attr("_df_was_normalized")()))
        return html("Currently, there is nothing to show. Please add some transformations");
    py::object descriptions = py::list();
    descriptions = self.attr("_maybe_add_normalization_descriptions")(descriptions);
    descriptions = self.attr("_maybe_add_user_transformation_descriptions")(descriptions);
    return module_attr("widgets").attr("VBox")(descriptions);
}

py::object DfManager_add_user_descriptions(py::handle self, py::handle descriptions) {
    if (zdo::truthy(self.attr("_df_was_normalized")()) && zdo::truthy(self.attr("_user_added_transformations")()))
        descriptions.attr("append")(html("<b>Manual user transformations:</b>"));
    py::object HTML = module_attr("widgets").attr("HTML");
    for (py::handle step : py::iter(self.attr("transformations")))
        descriptions.attr("append")(HTML(record_value(step, "description")));
    if (zdo::truthy(self.attr("undo_is_possible")())) {
        py::object edit_button = module_attr("Button")(py::arg("description") = "Edit last step",
                                                       py::arg("icon") = "pencil", py::arg("style") = "primary");
        edit_button.attr("on_click")(zdo::closure(
            kModule, "DfManager._maybe_add_user_transformation_descriptions.<locals>.log_edit_click", {p("button")},
            zdo::body<edit_button_clicked>, py::tuple()));
        edit_button.attr("on_click")(self.attr("_open_edit_last_transformation"));
        descriptions.attr("append")(edit_button);
    } else {
        py::object note = self.attr("undo_limit_note")();
        if (!note.is_none()) descriptions.attr("append")(HTML(note));
    }
    return zdo::borrow(descriptions);
}

// A click the page sent before the undo that took the last step back finds none:
// there is nothing to show (the main window says so, HistoryPanel._edit_clicked).
void DfManager_open_edit_last_transformation(py::handle self, py::tuple /*args*/, py::dict /*kwargs*/) {
    if (py::len(self.attr("transformations")) == 0) return;
    py::object step = zdo::get_item(self.attr("transformations"), module_attr("LAST_LIST_ITEM"));
    py::object add_to = step.attr("add_to");
    add_to(self.attr("wrangler").attr("side_window_outlet"));
}

py::object DfManager_add_normalization_descriptions(py::handle self, py::handle descriptions) {
    static const char* notes[] = {"Normalize series via converting to dataframe",
                                  "Normalize columns via flattening multi-index columns", "Normalize row index via reset",
                                  "Normalize column names via converting them into strings",
                                  "Normalize column names via renaming duplicate names"};
    if (zdo::truthy(self.attr("_df_was_normalized")()))
        descriptions.attr("append")(html("<b>Automatic dataframe normalization:</b>"));
    for (int i = 0; i < 5; ++i) {
        if (zdo::truthy(self.attr(kFlags[i]))) descriptions.attr("append")(html(notes[i]));
    }
    return zdo::borrow(descriptions);
}

// ------------------------------------------------------------------ history: changes

void sync_code_parts(py::handle self);

void DfManager_notify_df_did_change(py::handle self) {
    py::object wrangler = self.attr("wrangler");
    if (!wrangler.is_none()) wrangler.attr("df_did_change")();
    py::object tab_section = self.attr("tab_section");
    if (!tab_section.is_none()) tab_section.attr("df_did_change")();
}

// The memory budget: the frames the history holds (the starting frame, the current
// one and the saved ones, each column buffer counted once) stay within
// `undo_memory_budget` together with the frames of every other window of the kernel
// and the results the export cells keep (zandoro.helper.framesize, the kernel's
// ledger).  Past it the oldest saved frames of any window are released as the undo
// limit releases them, so that undo stops there; the starting and the current frame,
// the last step's input ("Edit last step" runs on it again) and the undone steps'
// frames stay whatever their size.  Checked when the history is made (its window
// opens) and after every change of it: a step, an edited last step, an undo and a redo.
// What went is given back to the system once, by the live export that ends each of them
// (names_bound), when the frames let go are gone: not here as well.
void release_frames_over_budget(py::handle self) {
    zdo::lookup("zandoro.helper.framesize", "release_over_budget")(self, py::arg("give_back_now") = false);
}

// After each change of the history: the steps a new step discarded go with their
// frames and forms, released steps keep their records only, and the forms of the
// steps that are not last close their widgets (zandoro.helper.transformation).
// The frames the discarded steps held come back, for `drop_soon`.
py::object let_go_of_forms(py::handle self, py::handle discarded) {
    return zdo::lookup("zandoro.helper.transformation", "let_go_of_forms")(self, discarded);
}

// The frames a new step discarded go a moment after its window shows the new frame, on a
// thread of their own (zandoro.helper.framesize.drop_soon): giving their memory back to
// the system is not what the user waits for.
void drop_soon(py::handle frames) {
    if (py::len(frames) == 0) return;
    zdo::lookup("zandoro.helper.framesize", "drop_soon")(frames);
}

void DfManager_update_transformation(py::handle self, py::handle transformation) {
    // Both names are bound in the user's namespace and written as code.
    py::object record = record_of(transformation);
    for (const char* key : {"old_df_name", "new_df_name"}) {
        py::str k(key);
        if (zdo::contains(record, k)) check_variable_name(zdo::get_item(record, k));
    }
    py::object discarded = self.attr("redo_transformations");
    self.attr("redo_transformations") = py::list();
    self.attr("_maybe_normalize_transformation")(record_of(transformation));
    if (zdo::truthy(self.attr("is_new_transformation")(transformation))) {
        py::object steps = self.attr("transformations");
        py::object levels = self.attr("undo_levels");
        if (greater(py::int_(py::len(steps)), levels)) {
            py::object position = zdo::steal(PyNumber_Negative(plus(levels, py::int_(1)).ptr()));
            zdo::set_item(record_of(zdo::get_item(steps, position)), py::str("result_df"), py::none());
            py::object reach = zdo::steal(PyNumber_Subtract(py::int_(py::len(steps)).ptr(), levels.ptr()));
            if (greater(reach, py::getattr(self, "_undo_limit_released", py::int_(0))))
                self.attr("_undo_limit_released") = reach;
        }
        steps.attr("append")(transformation);
    }
    sync_code_parts(self);
    release_frames_over_budget(self);
    py::object gone = let_go_of_forms(self, discarded);
    self.attr("_notify_df_did_change")();
    drop_soon(gone);
}

py::object DfManager_is_new_transformation(py::handle self, py::handle transformation) {
    py::object steps = self.attr("transformations");
    if (py::len(steps) == 0) return py::bool_(true);
    return py::bool_(!zdo::get_item(steps, module_attr("LAST_LIST_ITEM")).is(transformation));
}

void DfManager_undo(py::handle self) {
    // Undo never makes current a step whose result frame was released.
    if (!undo_reaches_released_frame(self))
        self.attr("_try_to_move_last_item_to_another_list")(self.attr("transformations"),
                                                           self.attr("redo_transformations"));
    sync_code_parts(self);
    release_frames_over_budget(self);
    let_go_of_forms(self, py::tuple());
    self.attr("_notify_df_did_change")();
}

void DfManager_redo(py::handle self) {
    self.attr("_try_to_move_last_item_to_another_list")(self.attr("redo_transformations"),
                                                       self.attr("transformations"));
    sync_code_parts(self);
    release_frames_over_budget(self);
    let_go_of_forms(self, py::tuple());
    self.attr("_notify_df_did_change")();
}

// Binds a copy-on-write shallow copy of `frame` (no data copied) under `name`:
// the history's own frames are never the objects in the user's namespace, so
// nothing a cell does to them in place reaches the window.
// The kernel's memory budget counts what the copy of a step's result holds while it
// is alive (`step`): once the history lets `frame` go, the name alone holds its
// buffers.  The starting frame bound under its own name is the user's.
void remember_held(py::handle self, py::handle symbols, py::handle name);

void bind_copy(py::handle self, py::handle name, py::handle frame, bool step) {
    py::object copy = frame.attr("copy")(py::arg("deep") = false);
    py::object symbols = self.attr("symbols");
    if (step) remember_held(self, symbols, name);
    zdo::set_item(symbols, name, copy);
    zdo::set_item(self.attr("_namespace_bindings"), name, py::make_tuple(frame, copy));
    if (step) zdo::lookup("zandoro.helper.framesize", "note_name")(symbols, name, copy);
}

// ------------------------------------------------------------------ names the history gives back
//
// A step's name may hold something of the user's in the notebook (a frame, a function:
// the form named it before Execute, zandoro.helper.names.replaced_value_note).  What it
// held is kept (`_names_held_before`, held strongly: it is the only way back to it) from
// the first binding of a step of this history under the name on, and given back once no
// step of the history binds the name any more (an undo, an edited last step that renamed
// its result): the name holds again what it held, as long as it still holds the copy the
// history bound (a name the user bound to something else, or deleted, stays as they left
// it).  A redo binds the step's frame again, and keeps what the name held then.  The
// name of the frame the window shows is the window's own: when no step binds it any more
// it holds the starting frame again, as before any step.  A name that held nothing before
// keeps the copy a step bound there, as ever.

py::object names_held_before(py::handle self) {
    py::object held = py::getattr(self, "_names_held_before", py::none());
    if (!PyDict_Check(held.ptr())) {
        held = py::dict();
        self.attr("_names_held_before") = held;
    }
    return held;
}

// Whether `symbols` holds, under `name`, the copy this history bound there.
bool holds_own_copy(py::handle self, py::handle symbols, py::handle name) {
    py::object bound = self.attr("_namespace_bindings").attr("get")(name);
    if (bound.is_none() || !zdo::contains(symbols, name)) return false;
    return zdo::get_item(symbols, name).is(py::object(bound[py::int_(1)]));
}

// Before a step's copy is bound under `name`: what the notebook holds there, unless it
// is the history's own copy or the name is the window's own frame's.
void remember_held(py::handle self, py::handle symbols, py::handle name) {
    if (name.equal(self.attr("_original_df_name")) || !zdo::contains(symbols, name)) return;
    py::object held = names_held_before(self);
    if (zdo::contains(held, name) || holds_own_copy(self, symbols, name)) return;
    zdo::set_item(held, name, zdo::get_item(symbols, name));
}

// The names no step of the history binds now get back what they held (see above).
// `bound_now`: the names the history binds now.
void give_names_back(py::handle self, py::handle bound_now) {
    py::object held = names_held_before(self);
    py::object original = self.attr("_original_df_name");
    py::object symbols = self.attr("symbols");
    py::object given_back = zdo::lookup("zandoro.helper.framesize", "name_given_back");
    for (py::handle name : py::list(held.attr("keys")())) {
        if (zdo::contains(bound_now, name)) continue;
        py::object value = zdo::get_item(held, name);
        zdo::check(PyObject_DelItem(held.ptr(), name.ptr()));
        if (!holds_own_copy(self, symbols, name)) continue;  // the user's own choice since
        zdo::set_item(symbols, name, value);
        zdo::check(PyObject_DelItem(self.attr("_namespace_bindings").ptr(), name.ptr()));
        given_back(self, name);
    }
    if (zdo::contains(bound_now, original) || !holds_own_copy(self, symbols, original)) return;
    py::object bound = self.attr("_namespace_bindings").attr("get")(original);
    if (py::object(bound[py::int_(0)]).is(py::object(self.attr("_original_df")))) return;
    given_back(self, original);
    bind_copy(self, original, self.attr("_original_df"), false);
}

void DfManager_move_last_item(py::handle /*self*/, py::handle origin, py::handle target) {
    try {
        py::object item = item_at(origin, -1);
        zdo::check(PyObject_DelItem(origin.ptr(), py::int_(-1).ptr()));
        target.attr("append")(item);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

// ------------------------------------------------------------------ code assembly and live export
//
// The code of a history is assembled again after every change and read twice
// (the Code panel, the live export).  Each step's piece of code is kept with
// what it was made from (the record's code and names, the very objects), and the
// export with the pieces and names it was joined from, so that a step, an undo,
// a redo or an edited last step makes only the pieces that changed, and the
// export is joined once per change.  Only strings and weak references are kept
// (never a step or a record, which holds its step's frame).
//
// A call must not go through every step of a long history: each kept piece also
// remembers its step object (its address, and a weak reference whose callback
// forgets every address when the step goes, so that no other object at the same
// address is ever taken for it).  A position that holds the same step as when its
// piece was made keeps its piece; the last step (which "Edit last step" gives a
// new record and the manager's normalization adds code to), and every position
// whose step changed, are checked against their record.  The records of earlier
// steps are never changed (a form that runs again makes a new step, and its old
// position gets a copy with the same record).

// What the pieces were made with and the pieces: see Memo.  An entry is the tuple
// (code, old name, new name) of one step, at the step's position; its piece is at
// the same position of the pieces, its two names at twice it in the names, its
// step's address at it in the addresses and a weak reference to it in the refs.
enum Memo {
    kReplace,    // the placeholder function the pieces were made with
    kEntries,    // list of entries
    kParts,      // list of pieces
    kNames,      // list of names
    kAddresses,  // bytearray of step addresses (zero: none)
    kRefs,       // list of weak references (or None)
    kForget,     // the weak references' callback
    kExportKey,  // what the export was joined from but the pieces (None: unknown)
    kExport,     // the export
    kJoined,     // the joining's own memory
    kReleased,   // int: the steps before it are the same as when their frames were found released
    kMemoSize
};

py::object slot(py::handle memo, Memo which) { return zdo::borrow(PyList_GET_ITEM(memo.ptr(), which)); }
void set_slot(py::handle memo, Memo which, py::handle value) {
    zdo::check(PyList_SetItem(memo.ptr(), which, zdo::borrow(value).release().ptr()));
}

PyObject** addresses_of(py::handle buffer) { return reinterpret_cast<PyObject**>(PyByteArray_AS_STRING(buffer.ptr())); }

// A step of the history went: no address remembered is taken as a step any more.
// (The buffer keeps its size: a call may be reading it.)
void forget_addresses(py::handle buffer, py::handle /*ref*/) {
    std::fill_n(addresses_of(buffer), PyByteArray_GET_SIZE(buffer.ptr()) / sizeof(PyObject*), nullptr);
}

py::list code_memo(py::handle self) {
    py::object memo = py::getattr(self, "_code_memo", py::none());
    if (PyList_CheckExact(memo.ptr()) && PyList_GET_SIZE(memo.ptr()) == kMemoSize &&
        PyByteArray_CheckExact(PyList_GET_ITEM(memo.ptr(), kAddresses)) &&
        PyLong_CheckExact(PyList_GET_ITEM(memo.ptr(), kReleased))) {
        bool lists = true;
        for (Memo which : {kEntries, kParts, kNames, kRefs})
            lists = lists && PyList_CheckExact(PyList_GET_ITEM(memo.ptr(), which));
        if (lists) return py::reinterpret_borrow<py::list>(memo);
    }
    py::list fresh;
    for (int i = 0; i < kMemoSize; ++i) fresh.append(py::none());
    for (Memo which : {kEntries, kParts, kNames, kRefs, kJoined}) set_slot(fresh, which, py::list());
    set_slot(fresh, kReleased, py::int_(0));
    py::object buffer = zdo::steal(PyByteArray_FromStringAndSize(nullptr, 0));
    set_slot(fresh, kAddresses, buffer);
    set_slot(fresh, kForget, zdo::closure(kModule, "DfManager._code_memo.<locals>.forget_addresses", {p("ref")},
                                          zdo::body<forget_addresses>, py::make_tuple(buffer)));
    self.attr("_code_memo") = fresh;
    return fresh;
}

// The first piece: the code of the starting frame's normalization.
py::object initial_code_part(py::handle self, py::handle replace) {
    py::object initial = self.attr("_maybe_add_initial_normalization_code")(py::str(""));
    return replace(initial, py::arg("old_df_name") = self.attr("_original_df_name"));
}

// Steps from `position` on are looked at again for their frames.
void lower_released(py::handle memo, Py_ssize_t position) {
    if (PyLong_AsSsize_t(PyList_GET_ITEM(memo.ptr(), kReleased)) > position)
        set_slot(memo, kReleased, py::int_(position));
}

// A weak reference to `step` that forgets the addresses when it goes; None for an
// object that cannot be referred to weakly (its position is checked at every call).
py::object weak_ref(py::handle step, py::handle forget) {
    PyObject* ref = PyWeakref_NewRef(step.ptr(), forget.ptr());
    if (ref) return zdo::steal(ref);
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::none();
}

// The pieces of the steps' code, each ending its line, kept in the memo; true when
// one of them is not the one the last call found.
bool update_step_parts(py::handle self, py::list memo) {
    py::object replace = module_attr("replace_code_placeholder");
    py::list entries = py::reinterpret_borrow<py::list>(slot(memo, kEntries));
    py::list parts = py::reinterpret_borrow<py::list>(slot(memo, kParts));
    py::list names = py::reinterpret_borrow<py::list>(slot(memo, kNames));
    py::list refs = py::reinterpret_borrow<py::list>(slot(memo, kRefs));
    py::object buffer = slot(memo, kAddresses);
    py::object forget = slot(memo, kForget);
    auto keep_first = [&](Py_ssize_t n) {
        for (py::handle list : {entries, parts, refs}) zdo::check(PyList_SetSlice(list.ptr(), n, PY_SSIZE_T_MAX, nullptr));
        zdo::check(PyList_SetSlice(names.ptr(), 2 * n, PY_SSIZE_T_MAX, nullptr));
        zdo::check(PyByteArray_Resize(buffer.ptr(), n * static_cast<Py_ssize_t>(sizeof(PyObject*))));
    };
    bool changed = false;
    // Whatever changes below, the export joined before is forgotten first.
    auto change = [&memo, &changed] {
        if (!changed) set_slot(memo, kExportKey, py::none());
        changed = true;
    };
    if (!slot(memo, kReplace).is(replace)) {  // rebound (as tests do): nothing made before holds
        change();
        set_slot(memo, kReplace, replace);
        keep_first(0);
    }
    py::object steps = zdo::as_sequence(self.attr("transformations"));
    Py_ssize_t n = PySequence_Fast_GET_SIZE(steps.ptr());
    if (PyList_GET_SIZE(entries.ptr()) > n) {
        change();
        keep_first(n);
    }
    // The first step that is not the one remembered at its position; the last one
    // may have a new record.
    Py_ssize_t first_new = std::max<Py_ssize_t>(n - 1, 0);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* step = PySequence_Fast_GET_ITEM(steps.ptr(), i);
        bool known = i < PyList_GET_SIZE(entries.ptr());
        if (known && i < n - 1 && addresses_of(buffer)[i] == step) continue;
        if (!known || addresses_of(buffer)[i] != step) first_new = std::min(first_new, i);
        py::object record = zdo::steal(PyObject_GetAttr(step, keys.result));
        py::object code = field(record, keys.code);
        py::object old_name = field(record, keys.old_df_name);
        py::object new_name = field(record, keys.new_df_name);
        if (known) {
            PyObject* entry = PyList_GET_ITEM(entries.ptr(), i);
            if (PyTuple_GET_ITEM(entry, 0) == code.ptr() && PyTuple_GET_ITEM(entry, 1) == old_name.ptr() &&
                PyTuple_GET_ITEM(entry, 2) == new_name.ptr()) {
                if (addresses_of(buffer)[i] != step) {
                    zdo::set_item(refs, py::int_(i), weak_ref(step, forget));
                    addresses_of(buffer)[i] = step;
                }
                continue;
            }
        }
        // Each step's own code gets its own names.  The text assembled before it
        // holds no placeholder any more, so replacing step by step gives what
        // replacing over the whole text would, without going over it again.
        py::object part = replace(plus(code, py::str("\n")), py::arg("old_df_name") = old_name,
                                  py::arg("new_df_name") = new_name);
        change();
        py::tuple entry = py::make_tuple(code, old_name, new_name);
        py::object ref = weak_ref(step, forget);
        if (!known) {
            entries.append(entry), parts.append(part), names.append(old_name), names.append(new_name);
            refs.append(ref);
            zdo::check(PyByteArray_Resize(buffer.ptr(), (i + 1) * static_cast<Py_ssize_t>(sizeof(PyObject*))));
        } else {
            zdo::set_item(entries, py::int_(i), entry);
            zdo::set_item(parts, py::int_(i), part);
            zdo::set_item(names, py::int_(2 * i), old_name);
            zdo::set_item(names, py::int_(2 * i + 1), new_name);
            zdo::set_item(refs, py::int_(i), ref);
        }
        addresses_of(buffer)[i] = ref.is_none() ? nullptr : step;
    }
    lower_released(memo, first_new);
    return changed;
}

// After each change of the history the manager makes (a step, an edited last step,
// undo, redo), with or without a window or live export reading the code: a step
// that was the last one when its piece was made may have had a new record since,
// and it is the last one only until the next step.  A step whose code cannot be
// read now fails when the code is asked for; here it only makes the next call check
// every step.
void sync_code_parts(py::handle self) {
    py::list memo = code_memo(self);
    try {
        update_step_parts(self, memo);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        forget_addresses(slot(memo, kAddresses), py::none());
        lower_released(memo, 0);
    }
}

// The code of the history in pieces: the normalization, then each step's code,
// each piece ending its line.
py::list transformations_code_parts(py::handle self, py::list memo) {
    update_step_parts(self, memo);
    py::list parts;
    parts.append(initial_code_part(self, slot(memo, kReplace)));
    zdo::check(PyList_SetSlice(parts.ptr(), 1, 1, slot(memo, kParts).ptr()));
    return parts;
}

// Each name of the history is bound to the frame of its newest step that has one,
// in the order of the oldest such step of each name.  A step whose frame the undo
// limit or the memory budget released has nothing to bind; as a released frame
// never comes back, the steps before the first one with a frame are not looked at
// again while they stay where they are (see sync_code_parts).
void DfManager_maybe_update_nameshelf(py::handle self) {
    if (zdo::truthy(self.attr("show_live_code_export")) && zdo::truthy(self.attr("_user_added_transformations")())) {
        sync_code_parts(self);
        py::list memo = code_memo(self);
        py::object steps = zdo::as_sequence(self.attr("transformations"));
        Py_ssize_t n = PySequence_Fast_GET_SIZE(steps.ptr());
        // The last step is looked at always: "Edit last step" gives it a new record.
        Py_ssize_t released = std::min(PyLong_AsSsize_t(PyList_GET_ITEM(memo.ptr(), kReleased)), n - 1);
        // Newest first: name -> (frame, oldest position with a frame).
        py::dict found;
        Py_ssize_t first_kept = n;
        for (Py_ssize_t i = n - 1; i >= released; --i) {
            py::object record = zdo::steal(PyObject_GetAttr(PySequence_Fast_GET_ITEM(steps.ptr(), i), keys.result));
            py::object frame = field(record, keys.result_df);
            if (frame.is_none()) continue;
            first_kept = i;
            py::object name = field(record, keys.new_df_name);
            PyObject* known = PyDict_GetItemWithError(found.ptr(), name.ptr());
            if (!known && PyErr_Occurred()) throw py::error_already_set();
            py::object newest = known ? zdo::borrow(PyTuple_GET_ITEM(known, 0)) : frame;
            zdo::set_item(found, name, py::make_tuple(newest, i));
        }
        set_slot(memo, kReleased, py::int_(std::min(first_kept, std::max<Py_ssize_t>(n - 1, 0))));
        std::vector<std::tuple<Py_ssize_t, py::object, py::object>> order;
        for (auto item : found) {
            py::tuple value = py::reinterpret_borrow<py::tuple>(item.second);
            order.emplace_back(PyLong_AsSsize_t(value[1].ptr()), zdo::borrow(item.first), value[0]);
        }
        std::sort(order.begin(), order.end(),
                  [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
        // The names the steps bind (a released step's copy stays where it is): the new name
        // of each step, read from the names its code was made with (see update_step_parts).
        py::object original = self.attr("_original_df_name");
        if (PyDict_GET_SIZE(names_held_before(self).ptr()) > 0 ||
            (!zdo::contains(found, original) && holds_own_copy(self, self.attr("symbols"), original))) {
            py::set bound_now;
            py::list names = py::reinterpret_borrow<py::list>(slot(memo, kNames));
            if (PyList_GET_SIZE(names.ptr()) == 2 * n) {
                for (Py_ssize_t i = 1; i < 2 * n; i += 2) bound_now.add(names[i]);
            } else {  // a step whose code could not be read: its record says
                for (Py_ssize_t i = 0; i < n; ++i) {
                    py::object record =
                        zdo::steal(PyObject_GetAttr(PySequence_Fast_GET_ITEM(steps.ptr(), i), keys.result));
                    bound_now.add(field(record, keys.new_df_name));
                }
            }
            give_names_back(self, bound_now);
        }
        for (auto& [position, name, frame] : order) bind_copy(self, name, frame, true);
        return;
    }
    give_names_back(self, py::make_tuple(self.attr("_original_df_name")));
    bind_copy(self, self.attr("_original_df_name"), self.attr("_original_df"), false);
}

py::object DfManager_get_transformations_code(py::handle self) {
    return py::str("").attr("join")(transformations_code_parts(self, code_memo(self)));
}

py::object DfManager_add_initial_normalization_code(py::handle self, py::handle code) {
    py::object df_old = module_attr("DF_OLD");
    py::object out = zdo::borrow(code);
    auto add = [&out](py::handle piece) { out = plus(out, piece); };
    if (zdo::truthy(self.attr("_converted_to_frame"))) {
        add(df_old), add(py::str(" = ")), add(df_old), add(py::str(".to_frame()\n"));
    }
    if (zdo::truthy(self.attr("_flattened_columns"))) {
        add(df_old);
        add(py::str(".columns = [\"_\".join([str(index) for index in multi_index]) for multi_index in "));
        add(df_old), add(py::str(".columns.ravel()]\n"));
    }
    if (zdo::truthy(self.attr("_did_reset_index"))) {
        bool allowed_duplicates = zdo::truthy(self.attr("_reset_index_allowed_duplicates"));
        add(df_old), add(py::str(" = ")), add(df_old), add(py::str(std::string(reset_index_call(allowed_duplicates)) + "\n"));
    }
    if (zdo::truthy(self.attr("_turned_column_names_into_strings"))) {
        add(df_old), add(py::str(".columns = [str(column) for column in ")), add(df_old), add(py::str(".columns]\n"));
    }
    if (zdo::truthy(self.attr("_renamed_duplicate_columns"))) {
        add(df_old), add(py::str(".columns = ")), add(py::str(zdo::code_literal(self.attr("_renamed_column_names")))),
            add(py::str("\n"));
    }
    return out;
}

void DfManager_update_live_code_export(py::handle self) {
    self.attr("_update_jupyter_cell")();
    self.attr("_maybe_update_nameshelf")();
    zdo::lookup("zandoro.helper.framesize", "names_bound")(self);
    // The names now bound hold the frames they hold now: a form open on a frame that
    // went with a name bound anew says so at once, not at its next input.
    zdo::lookup("zandoro.helper.transformation", "refuse_open_forms_let_go")(self);
}

// The code the user keeps: the imports it needs, the setup code, the code of
// every step and, on a line of its own, the current frame's name; the empty
// text when there is no code.
//
// Joined again only when a piece or a name changed (the Code panel and the live
// export read it after the same change); the pieces are read for the imports one
// by one, and the helper remembers the ones it read for this history: after a
// step only the new step's code is read.
py::object DfManager_get_code_export(py::handle self) {
    py::list memo = code_memo(self);
    update_step_parts(self, memo);
    py::object join = zdo::lookup("zandoro.helper.utils", "joined_code_with_imports");
    py::object setup = self.attr("_setup_code");
    py::object initial = initial_code_part(self, slot(memo, kReplace));
    py::object original = self.attr("_original_df_name");
    py::object current = text(self.attr("get_current_df_name")());
    py::tuple key = py::make_tuple(join, setup, initial, original, current);
    py::object known = slot(memo, kExportKey);
    if (!known.is_none() && zdo::compare(known, key, Py_EQ)) return slot(memo, kExport);

    py::list pieces = zdo::list_of({setup, initial, current});
    zdo::check(PyList_SetSlice(pieces.ptr(), 2, 2, slot(memo, kParts).ptr()));
    py::object code = py::str("");
    // No code at all (every piece but the name empty): nothing to export.
    if (zdo::truthy(py::str("").attr("join")(pieces[py::slice(0, -1, 1)]))) {
        // The variable names the code of the history binds or reads.
        py::list frame_names = zdo::list_of({original});
        zdo::check(PyList_SetSlice(frame_names.ptr(), 1, 1, slot(memo, kNames).ptr()));
        code = join(pieces, py::arg("frame_names") = frame_names, py::arg("memory") = slot(memo, kJoined));
    }
    set_slot(memo, kExport, code);
    set_slot(memo, kExportKey, key);
    return code;
}

// Sends the window's code as it is now through its grid.  `revision` numbers the
// messages: a change sends the next number, the answer to the browser's ask for the
// current export (it may have missed messages: the server drops them beyond its rate
// limits) the number of the last change again, so the browser writes an answer only
// when it missed that change, and never an older export over a newer one.  A message
// is made and sent under the lock: a change made on a worker thread while the
// kernel's thread answers an ask goes out after that answer, with a greater number.
void send_live_code_export(py::handle self, bool change) {
    py::object wrangler = self.attr("wrangler");
    if (wrangler.is_none()) return;
    zdo::Within locked(self.attr("_export_lock"));
    py::object code = py::str("");
    if (zdo::truthy(self.attr("show_live_code_export"))) code = self.attr("get_code_export")();
    py::object revision = self.attr("_export_revision");
    if (change) {
        revision = plus(revision, py::int_(1));
        self.attr("_export_revision") = revision;
    }
    // A history whose steps were all undone still has its export cell: the cell holds the
    // window's code without steps, its frame's name, so that running it gives the frame the
    // window shows (an empty cell would give nothing).  A window that never changed has no cell.
    if (zdo::truthy(self.attr("show_live_code_export")) && !zdo::truthy(code) &&
        zdo::compare(revision, py::int_(0), Py_GT))
        code = text(self.attr("get_current_df_name")());
    py::dict message;
    message["type"] = "zdo_live_code_export";
    message["revision"] = revision;
    message["code_export"] = code;
    message["initial_user_code"] = self.attr("_initial_user_code");
    // The first line of the export cell: what the cell is, and which window wrote it.
    message["cell_marker"] = zdo::lookup("zandoro.setup.exportcell", "marker_line")(self);
    // Whether the history has steps: a window that replaces one without steps in
    // the same output (a loader that read its data again) takes over its cell.
    message["has_steps"] = self.attr("_user_added_transformations")();
    wrangler.attr("grid").attr("send")(message);
}

void DfManager_update_jupyter_cell(py::handle self) { send_live_code_export(self, true); }

void DfManager_send_live_code_export_again(py::handle self) { send_live_code_export(self, false); }

// ------------------------------------------------------------------ initial user code and variable names

void DfManager_set_initial_user_code(py::handle self, py::handle code) { self.attr("_initial_user_code") = code; }

py::object DfManager_get_initial_user_code(py::handle self) { return self.attr("_initial_user_code"); }

// The names under which the starting frame itself is bound, in namespace
// order.  Private names (leading "_") are left out, and so is anything that
// could not be written as a variable in code.
py::object DfManager_get_variable_names_of_df(py::handle self) {
    return zdo::lookup("zandoro.helper.names", "variable_names_of")(self.attr("_original_df"), self.attr("symbols"));
}

py::object DfManager_get_default_variable_name_of_df(py::handle self) {
    py::object names = self.attr("_get_variable_names_of_df")();
    if (py::len(names) == 0) return py::none();
    return item_at(names, 0);
}

py::object DfManager_get_df_name_options(py::handle self) {
    py::object names = self.attr("_get_variable_names_of_df")();
    if (py::len(names) > 0) return names;
    py::list fallback;
    fallback.append("YOUR_DF");
    return std::move(fallback);
}

// ------------------------------------------------------------------ current names and preview selection

void DfManager_set_preview_columns_selection(py::handle self, py::handle selection) {
    if (zdo::truthy(self.attr("_user_added_transformations")())) {
        zdo::set_item(record_of(item_at(self.attr("transformations"), -1)), py::str("preview_columns_selection"),
                      selection);
    } else {
        self.attr("original_df_preview_columns_selection") = selection;
    }
}

py::object DfManager_get_preview_columns_selection(py::handle self) {
    if (zdo::truthy(self.attr("_user_added_transformations")()))
        return record_value(item_at(self.attr("transformations"), -1), "preview_columns_selection");
    return self.attr("original_df_preview_columns_selection");
}

py::object DfManager_get_current_df_name(py::handle self) {
    if (zdo::truthy(self.attr("_user_added_transformations")()))
        return record_value(zdo::get_item(self.attr("transformations"), module_attr("LAST_LIST_ITEM")), "new_df_name");
    return self.attr("_original_df_name");
}

py::object DfManager_get_penultimate_df_name(py::handle self) {
    Py_ssize_t n = step_count(self);
    if (n < 2) return self.attr("_original_df_name");
    return record_value(item_at(self.attr("transformations"), n - 2), "new_df_name");
}

// Whether `symbol` is bound in the namespace: itself, or, for a frame of the
// manager, the copy of it that the namespace export bound and that is still there.
py::object DfManager_user_imported(py::handle self, py::handle symbol) {
    py::object symbols = self.attr("symbols");
    for (py::handle key : py::iter(symbols)) {
        if (zdo::get_item(symbols, key).is(symbol)) return py::bool_(true);
    }
    // (name, (frame, copy)) of the names whose copy is still alive
    for (py::handle item : py::iter(self.attr("_namespace_bindings").attr("items")())) {
        py::object name = item[py::int_(0)];
        py::object bound = item[py::int_(1)];
        py::object frame = bound[py::int_(0)], copy = bound[py::int_(1)];
        if (frame.is_none() || !frame.is(symbol) || !zdo::contains(symbols, name)) continue;
        if (zdo::get_item(symbols, name).is(copy)) return py::bool_(true);
    }
    return py::bool_(false);
}

py::object DfManager_get_symbols_with_masked_df(py::handle self, py::handle df_mask) {
    py::object mask = df_mask.is_none() ? self.attr("get_current_df")() : zdo::borrow(df_mask);
    py::object copy = zdo::lookup("builtins", "dict")(self.attr("symbols"));
    zdo::set_item(copy, self.attr("get_current_df_name")(), mask);
    return copy;
}

// ------------------------------------------------------------------ the decorator

py::object function_that_updates_live_code_export(py::handle function, py::handle self, py::tuple args,
                                                  py::dict kwargs) {
    py::tuple call_args(py::len(args) + 1);
    call_args[0] = self;
    for (size_t i = 0; i < py::len(args); ++i) call_args[i + 1] = args[i];
    py::object result = zdo::steal(PyObject_Call(function.ptr(), call_args.ptr(), kwargs.ptr()));
    self.attr("update_live_code_export")();
    return result;
}

py::object updates_live_code_export(py::handle function) {
    return zdo::closure(kModule, "updates_live_code_export.<locals>.function_that_updates_live_code_export",
                        {p("self"), zdo::varargs(), zdo::varkw()}, zdo::body<function_that_updates_live_code_export>,
                        py::make_tuple(function));
}

}  // namespace

ZDO_MODULE(m) {
    keys = {intern("result"), intern("result_df"), intern("code"), intern("old_df_name"), intern("new_df_name")};
    m.attr("pd") = zdo::import("pandas");
    m.attr("widgets") = zdo::import("ipywidgets");
    zdo::import_names(m, "zandoro.helper", {"DF_OLD", "DF_NEW", "replace_code_placeholder", "log_action"});
    m.attr("Button") = zdo::import("zandoro.widgets").attr("Button");
    m.attr("get_option") = zdo::import("zandoro.config").attr("get_option");
    m.attr("LAST_LIST_ITEM") = py::int_(-1);

    py::object decorator = zdo::def(m, "updates_live_code_export", {p("function")},
                                    zdo::body<updates_live_code_export>,
                                    "Run the live code export after the decorated method returned normally.");

    // A part of a whole window: closing a tab or a view never reaches through it.
    zdo::ClassBuilder cls(m, "DfManager", py::make_tuple(zdo::lookup("zandoro.helper.closing", "WindowPart")),
                          "The editing history of one data frame: its normalized form, the applied and undone "
                          "steps, the code of the whole history and its live export.");
    auto decorated = [&](const char* name, zdo::Params params, const zdo::Body& body) {
        cls.attr(name, decorator(cls.make_method(name, std::move(params), body)));
    };

    cls.method("__init__",
               {p("df"), p("symbols", py::dict()), p("setup_code", py::none()), p("df_name", py::none()),
                p("initial_user_code", py::none())},
               zdo::body<DfManager_init>);
    cls.method("register_wrangler", {p("wrangler")}, zdo::body<DfManager_register_wrangler>);
    cls.method("register_tab_section", {p("tab_section")}, zdo::body<DfManager_register_tab_section>);

    cls.method("_maybe_normalize_transformation", {p("transformation")},
               zdo::body<DfManager_maybe_normalize_transformation>);
    cls.method("_df_needs_normalization", {p("df")}, zdo::body<DfManager_df_needs_normalization>);
    cls.method("_maybe_perform_normalization", {p("df")}, zdo::body<DfManager_maybe_perform_normalization>);
    cls.method("_maybe_convert_series_to_frame_new", {p("transformation")}, zdo::body<DfManager_convert_series_new>);
    cls.method("_maybe_convert_series_to_frame", {p("df")}, zdo::body<DfManager_convert_series>);
    cls.method("_maybe_flatten_columns_new", {p("transformation")}, zdo::body<DfManager_flatten_columns_new>);
    cls.method("_maybe_flatten_columns", {p("df")}, zdo::body<DfManager_flatten_columns>);
    cls.method("_is_valid_df_index", {p("df")}, zdo::body<DfManager_is_valid_df_index>);
    cls.method("_maybe_reset_index", {p("df")}, zdo::body<DfManager_reset_index>);
    cls.method("_maybe_reset_index_new", {p("transformation")}, zdo::body<DfManager_reset_index_new>);

    cls.method("_all_columns_are_strings", {p("df")}, zdo::body<DfManager_all_columns_are_strings>);
    cls.method("_maybe_turn_column_names_into_strings_new", {p("transformation")}, zdo::body<DfManager_strings_new>);
    cls.method("_maybe_turn_column_names_into_strings", {p("df")}, zdo::body<DfManager_strings>);
    cls.method("_maybe_rename_duplicate_column_names_new", {p("transformation")},
               zdo::body<DfManager_rename_duplicates_new>);
    cls.method("_maybe_rename_duplicate_column_names", {p("df")}, zdo::body<DfManager_rename_duplicates>);
    cls.method("has_duplicate_list_entries", {p("list_")}, zdo::body<DfManager_has_duplicate_list_entries>);
    cls.method("create_unique_column_names", {p("duplicate_columns")},
               zdo::body<DfManager_create_unique_column_names>);

    cls.method("_df_was_normalized", {}, zdo::body<DfManager_df_was_normalized>);

    cls.method("_user_added_transformations", {}, zdo::body<DfManager_user_added_transformations>);
    cls.method("undo_is_possible", {}, zdo::body<DfManager_undo_is_possible>);
    cls.method("redo_is_possible", {}, zdo::body<DfManager_redo_is_possible>);
    cls.method("undo_limit_note", {}, zdo::body<DfManager_undo_limit_note>);
    cls.property("undo_memory_budget", zdo::body<DfManager_undo_memory_budget>, nullptr,
                 "The kernel's memory budget for the frames of every history: the option "
                 "\"global.undo_memory_budget\" as it is now.");
    cls.method("get_current_df", {}, zdo::body<DfManager_get_current_df>);
    cls.method("penultimate_df", {}, zdo::body<DfManager_penultimate_df>);

    cls.method("render_steps", {}, zdo::body<DfManager_render_steps>);
    cls.method("_maybe_add_user_transformation_descriptions", {p("descriptions")},
               zdo::body<DfManager_add_user_descriptions>);
    cls.method("_open_edit_last_transformation", {zdo::varargs(), zdo::varkw()},
               zdo::body<DfManager_open_edit_last_transformation>);
    cls.method("_maybe_add_normalization_descriptions", {p("descriptions")},
               zdo::body<DfManager_add_normalization_descriptions>);

    cls.method("_notify_df_did_change", {}, zdo::body<DfManager_notify_df_did_change>);
    decorated("update_transformation", {p("transformation")}, zdo::body<DfManager_update_transformation>);
    cls.method("is_new_transformation", {p("transformation")}, zdo::body<DfManager_is_new_transformation>);
    decorated("undo", {}, zdo::body<DfManager_undo>);
    decorated("redo", {}, zdo::body<DfManager_redo>);

    cls.method("_maybe_update_nameshelf", {}, zdo::body<DfManager_maybe_update_nameshelf>);
    cls.method("_try_to_move_last_item_to_another_list", {p("origin"), p("target")},
               zdo::body<DfManager_move_last_item>);

    cls.method("get_transformations_code", {}, zdo::body<DfManager_get_transformations_code>);
    cls.method("_maybe_add_initial_normalization_code", {p("code")},
               zdo::body<DfManager_add_initial_normalization_code>);
    cls.method("update_live_code_export", {}, zdo::body<DfManager_update_live_code_export>);
    cls.method("_update_jupyter_cell", {}, zdo::body<DfManager_update_jupyter_cell>);
    cls.method("send_live_code_export_again", {}, zdo::body<DfManager_send_live_code_export_again>);
    cls.method("get_code_export", {}, zdo::body<DfManager_get_code_export>);

    cls.method("set_initial_user_code", {p("code")}, zdo::body<DfManager_set_initial_user_code>);
    cls.method("get_initial_user_code", {}, zdo::body<DfManager_get_initial_user_code>);
    cls.method("_get_variable_names_of_df", {}, zdo::body<DfManager_get_variable_names_of_df>);
    cls.method("_get_default_variable_name_of_df", {}, zdo::body<DfManager_get_default_variable_name_of_df>);
    cls.method("_get_df_name_options", {}, zdo::body<DfManager_get_df_name_options>);

    cls.method("set_preview_columns_selection", {p("selection")}, zdo::body<DfManager_set_preview_columns_selection>);
    cls.method("get_preview_columns_selection", {}, zdo::body<DfManager_get_preview_columns_selection>);
    cls.method("get_current_df_name", {}, zdo::body<DfManager_get_current_df_name>);
    cls.method("get_penultimate_df_name", {}, zdo::body<DfManager_get_penultimate_df_name>);

    cls.method("user_imported", {p("symbol")}, zdo::body<DfManager_user_imported>);

    cls.method("get_symbols_with_masked_df", {p("df_mask", py::none())},
               zdo::body<DfManager_get_symbols_with_masked_df>);
    cls.finish();
}
