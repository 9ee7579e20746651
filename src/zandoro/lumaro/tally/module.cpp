// zandoro.lumaro.tally: the distinct and missing counts of a frame's columns,
// each column read from its buffers, the columns in parallel on threads that
// run without the interpreter lock, and a long column split across threads.
//
//   counts(df, positions=None, dropna=True, on_column=None, threads=None)
//       One pair (distinct, missing) per column at `positions` (every column
//       when None), equal to pandas'
//           df.iloc[:, p].nunique(dropna=dropna), df.iloc[:, p].isna().sum()
//       (of an Arrow column, those of its numpy counterpart).
//       A column of values without a hash (lists, dicts, sets) is counted
//       on their hashable forms (hashable_form below); its distinct count
//       is None when a value has no such form.
//       `on_column(k, distinct, missing)`, when given, is called for the k-th
//       requested column as soon as its counts are known, in the order of
//       `positions`, on the calling thread; an error it raises stops the
//       count and reaches the caller.  `threads`: the most threads to use
//       (default: one per processor).
//
//   value_tallies(series, threads=None)
//       (texts, counts) of the distinct non-missing texts of a text
//       column read natively (Arrow strings, the "str" and "string" types,
//       object columns of texts and missing markers), in the order of their
//       first rows: what pandas' value_counts() counts before it sorts them
//       by count.  None for any other column, one holding a value the kernel
//       does not read, or one with too many distinct texts to keep in memory
//       at once (32 Ki in a part of the column).
//
//   hashable_form(series)
//       The series itself when every value has a hash; otherwise an object
//       series whose lists, tuples, dicts, sets, bytearrays and numpy arrays
//       are replaced by hashable forms, equal exactly when the values are.
//
// Read natively: numpy integers, unsigned integers, floats (32 and 64 bits)
// and booleans; datetimes and timedeltas of any unit, with or without a time
// zone; categoricals (their codes); the nullable integer, float and boolean
// types; texts of the `str` and "string" types (arrow buffers or Python
// objects), and object columns of texts and missing markers; Arrow columns
// (pd.ArrowDtype) of strings, integers, unsigned integers, floats (32 and 64
// bits), booleans, dates, timestamps and durations, every chunk from its
// buffers.  An Arrow column counts as its numpy counterpart does: a NaN of an
// Arrow float column is missing, as a null is; any other Arrow column is read
// as the views count it first (zandoro.arrow.shown.counted_values: a
// string_view as large_string, a dictionary's null and NaN entries missing).
// Every other column (and a column holding a value the kernel does not read)
// is counted by pandas, on the calling thread, in its turn.
//
// The threads read the buffers while the calling thread goes on: the arrays
// are held for the whole count, so that copy-on-write keeps them unchanged.

#include "zdo/buffer.hpp"
#include "zdo/glue.hpp"

#include "hashable.hpp"
#include "objects_kernel.hpp"
#include "tally_kernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace py = pybind11;
using zdo::p;

enum class Route { kNumbers, kArrow, kArrowNumbers, kArrowBooleans, kObjects, kPandas };

struct Plan {
    Route route = Route::kPandas;
    tally::Numbers numbers;
    std::vector<tally::ArrowChunk> chunks;
    tally::ArrowNumbers arrow_numbers;  // also the chunks of Arrow booleans
    const char* objects = nullptr;
    int64_t rows = 0;
    int64_t stride = 0;
    py::object series;
    py::list keep;  // the arrays whose buffers the threads read
    tally::Counts result;
};

int64_t as_int64(py::handle value) {
    long long v = PyLong_AsLongLong(value.ptr());
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return static_cast<int64_t>(v);
}

const char* address(py::handle value) {
    void* pointer = PyLong_AsVoidPtr(value.ptr());
    if (!pointer && PyErr_Occurred()) throw py::error_already_set();
    return static_cast<const char*>(pointer);
}

// A one-dimensional numpy array: its first byte, length, stride, item size and kind.
struct ArrayView {
    const char* data = nullptr;
    int64_t n = 0;
    int64_t stride = 0;
    int itemsize = 0;
    char kind = 0;
};

bool view_of(py::handle array, ArrayView& out) {
    if (as_int64(array.attr("ndim")) != 1) return false;
    out.data = address(zdo::get_item(zdo::get_item(array.attr("__array_interface__"), py::str("data")), py::int_(0)));
    out.n = as_int64(zdo::get_item(array.attr("shape"), py::int_(0)));
    out.stride = as_int64(zdo::get_item(array.attr("strides"), py::int_(0)));
    out.itemsize = static_cast<int>(as_int64(array.attr("itemsize")));
    out.kind = std::string(py::str(array.attr("dtype").attr("kind")))[0];
    return true;
}

// Fixed-width values of a numpy array; false when its kind is not read natively.
bool numbers_of(py::handle array, Plan& plan) {
    ArrayView view;
    if (!view_of(array, view)) return false;
    tally::Numbers& numbers = plan.numbers;
    numbers.data = view.data;
    numbers.n = view.n;
    numbers.stride = view.stride;
    numbers.width = view.itemsize;
    switch (view.kind) {
        case 'i': numbers.kind = tally::NumberKind::kSigned; break;
        case 'u':
        case 'b': numbers.kind = tally::NumberKind::kUnsigned; break;
        case 'f':
            if (view.itemsize != 4 && view.itemsize != 8) return false;
            numbers.kind = tally::NumberKind::kFloat;
            break;
        default: return false;
    }
    if (view.itemsize != 1 && view.itemsize != 2 && view.itemsize != 4 && view.itemsize != 8) return false;
    plan.keep.append(array);
    plan.route = Route::kNumbers;
    return true;
}

bool objects_of(py::handle array, Plan& plan) {
    ArrayView view;
    if (!view_of(array, view) || view.kind != 'O') return false;
    plan.objects = view.data;
    plan.rows = view.n;
    plan.stride = view.stride;
    plan.keep.append(array);
    plan.route = Route::kObjects;
    return true;
}

bool arrow_of(py::handle extension_array, Plan& plan) {
    if (!py::hasattr(extension_array, "__arrow_array__")) return false;
    py::object chunked = extension_array.attr("__arrow_array__")();
    for (py::handle chunk : py::iter(chunked.attr("chunks"))) {
        std::string type = py::str(chunk.attr("type"));
        if (type != "string" && type != "large_string") return false;
        py::object buffers = chunk.attr("buffers")();
        if (py::len(buffers) != 3) return false;
        tally::ArrowChunk piece;
        py::object validity = zdo::get_item(buffers, py::int_(0));
        py::object offsets = zdo::get_item(buffers, py::int_(1));
        py::object data = zdo::get_item(buffers, py::int_(2));
        if (offsets.is_none()) return false;
        piece.validity = validity.is_none() ? nullptr : reinterpret_cast<const uint8_t*>(address(validity.attr("address")));
        piece.offsets = address(offsets.attr("address"));
        piece.large_offsets = type == "large_string";
        piece.data = data.is_none() ? nullptr : address(data.attr("address"));
        piece.offset = as_int64(chunk.attr("offset"));
        piece.length = static_cast<int64_t>(py::len(chunk));
        plan.chunks.push_back(piece);
    }
    plan.keep.append(chunked);
    plan.route = Route::kArrow;
    return true;
}

bool is_instance_of(py::handle obj, const char* dotted, const char* name) {
    return zdo::is_instance(obj, zdo::lookup(dotted, name));
}

bool arrow_type_is(const char* predicate, py::handle type) {
    return zdo::truthy(zdo::lookup("pyarrow.types", predicate)(type));
}

// An Arrow column of numbers, booleans, dates, timestamps or durations: the
// validity and value buffers of every chunk.  False for any other type (and
// for a chunk whose buffers are not the two of a fixed-width array).
bool arrow_numbers_of(py::handle extension_array, py::handle type, Plan& plan) {
    tally::ArrowNumbers& numbers = plan.arrow_numbers;
    Route route = Route::kArrowNumbers;
    if (arrow_type_is("is_boolean", type)) {
        route = Route::kArrowBooleans;
    } else if (arrow_type_is("is_signed_integer", type)) {
        numbers.kind = tally::NumberKind::kSigned;
    } else if (arrow_type_is("is_unsigned_integer", type)) {
        numbers.kind = tally::NumberKind::kUnsigned;
    } else if (arrow_type_is("is_float32", type) || arrow_type_is("is_float64", type)) {
        numbers.kind = tally::NumberKind::kFloat;
    } else if (arrow_type_is("is_date32", type)) {
        numbers.kind = tally::NumberKind::kSigned;
    } else if (arrow_type_is("is_date64", type) || arrow_type_is("is_timestamp", type) ||
               arrow_type_is("is_duration", type)) {
        // Their numpy counterparts (datetime64, timedelta64) hold NaT at the smallest int64.
        numbers.kind = tally::NumberKind::kSigned;
        numbers.min_is_missing = true;
    } else {
        return false;
    }
    if (route == Route::kArrowNumbers) {
        numbers.width = static_cast<int>(as_int64(type.attr("bit_width")) / 8);
        if (numbers.width != 1 && numbers.width != 2 && numbers.width != 4 && numbers.width != 8) return false;
    }
    py::object chunked = extension_array.attr("__arrow_array__")();
    if (!zdo::arrow_chunks(chunked, numbers.chunks)) return false;
    plan.keep.append(chunked);
    plan.route = route;
    return true;
}

// How one column is read.  Whatever is not read natively stays with pandas.
// An Arrow column that is not read natively as it is (a string_view, which
// pyarrow takes no row of; a dictionary, whose null or NaN entries pandas
// counts as present) is first read as the views count it, then planned again.
Plan plan_for(py::object series, bool read = false) {
    Plan plan;
    plan.series = series;
    py::object dtype = series.attr("dtype");
    py::object array = series.attr("array");

    if (is_instance_of(dtype, "numpy", "dtype")) {
        const char kind = std::string(py::str(dtype.attr("kind")))[0];
        if (kind == 'M' || kind == 'm') {
            if (numbers_of(array.attr("asi8"), plan)) plan.numbers.min_is_missing = true;
        } else if (kind == 'O') {
            objects_of(series.attr("to_numpy")(), plan);
        } else {
            numbers_of(series.attr("to_numpy")(), plan);
        }
    } else if (is_instance_of(dtype, "pandas", "CategoricalDtype")) {
        if (numbers_of(array.attr("codes"), plan)) plan.numbers.minus_one_is_missing = true;
    } else if (is_instance_of(dtype, "pandas", "DatetimeTZDtype")) {
        if (numbers_of(array.attr("asi8"), plan)) plan.numbers.min_is_missing = true;
    } else if (is_instance_of(array, "pandas.arrays", "IntegerArray") ||
               is_instance_of(array, "pandas.arrays", "FloatingArray") ||
               is_instance_of(array, "pandas.arrays", "BooleanArray")) {
        if (py::hasattr(array, "_data") && py::hasattr(array, "_mask")) {
            ArrayView mask;
            py::object mask_array = array.attr("_mask");
            if (view_of(mask_array, mask) && mask.itemsize == 1 && numbers_of(array.attr("_data"), plan)) {
                plan.numbers.mask = reinterpret_cast<const uint8_t*>(mask.data);
                plan.numbers.mask_stride = mask.stride;
                plan.keep.append(mask_array);
            } else {
                plan.route = Route::kPandas;
            }
        }
    } else if (is_instance_of(dtype, "pandas", "StringDtype")) {
        std::string storage = py::str(dtype.attr("storage"));
        if (storage == "python" && py::hasattr(array, "_ndarray")) objects_of(array.attr("_ndarray"), plan);
        else if (storage == "pyarrow") arrow_of(array, plan);
    } else if (is_instance_of(dtype, "pandas", "ArrowDtype")) {
        py::object type = dtype.attr("pyarrow_dtype");
        std::string name = py::str(type);
        if (name == "string" || name == "large_string") arrow_of(array, plan);
        else if (py::hasattr(array, "__arrow_array__")) arrow_numbers_of(array, type, plan);
    }
    if (plan.route == Route::kPandas) {
        plan.chunks.clear();
        plan.arrow_numbers.chunks.clear();
        plan.keep = py::list();
        if (!read && is_instance_of(dtype, "pandas", "ArrowDtype")) {
            py::object counted = zdo::lookup("zandoro.arrow.shown", "counted_values")(series);
            if (!counted.is(series)) return plan_for(counted, true);
        }
    }
    return plan;
}

// Runs on a worker thread: no interpreter call.
// The work of counting a column, in rough units of time a row: texts cost
// most (hashing their bytes, a pointer to follow for Python objects), wide
// numbers more than narrow ones (a hash set rather than a table of their range).
double work_of(const Plan& plan) {
    switch (plan.route) {
        case Route::kObjects: return 4.0 * static_cast<double>(plan.rows);
        case Route::kArrow: {
            double rows = 0;
            for (const tally::ArrowChunk& chunk : plan.chunks) rows += static_cast<double>(chunk.length);
            return 3.0 * rows;
        }
        case Route::kNumbers:
            return (plan.numbers.width >= 8 ? 2.0 : plan.numbers.width >= 4 ? 1.0 : 0.25) *
                   static_cast<double>(plan.numbers.n);
        case Route::kArrowNumbers:
        case Route::kArrowBooleans: {
            double rows = 0;
            for (const tally::ArrowValues& chunk : plan.arrow_numbers.chunks) rows += static_cast<double>(chunk.length);
            if (plan.route == Route::kArrowBooleans) return 0.25 * rows;
            return (plan.arrow_numbers.width >= 8 ? 2.0 : plan.arrow_numbers.width >= 4 ? 1.0 : 0.25) * rows;
        }
        case Route::kPandas: break;
    }
    return 0;
}

// `threads`: the most threads the column may use (a long column is split across them).
tally::Counts count_natively(const Plan& plan, const tally::Markers& markers, int threads) noexcept {
    try {
        switch (plan.route) {
            case Route::kNumbers: return tally::count_numbers(plan.numbers, threads);
            case Route::kArrow: return tally::count_arrow_texts(plan.chunks, threads);
            case Route::kArrowNumbers: return tally::count_arrow_numbers(plan.arrow_numbers, threads);
            case Route::kArrowBooleans: return tally::count_arrow_booleans(plan.arrow_numbers.chunks);
            case Route::kObjects: return tally::count_objects(plan.objects, plan.rows, plan.stride, markers, threads);
            case Route::kPandas: break;
        }
    } catch (...) {
        // out of memory: pandas counts this column instead
    }
    tally::Counts unsupported;
    unsupported.supported = false;
    return unsupported;
}

using zdo::Unlocked;

py::object nunique(py::handle series, bool drop) {
    return zdo::steal(PyNumber_Long(series.attr("nunique")(py::arg("dropna") = py::bool_(drop)).ptr()));
}

// pandas' count of distinct values.  A column that holds values without a
// hash (the lists, dicts and sets of JSON data) is counted on their hashable
// forms; when a value has no such form either, the column is not countable:
// None.
py::object distinct_by_pandas(py::handle series, bool drop) {
    try {
        return nunique(series, drop);
    } catch (py::error_already_set& error) {
        // pyarrow has no kernel for Arrow lists, structs and maps: they are counted on their forms too.
        if (!error.matches(PyExc_TypeError) && !error.matches(PyExc_NotImplementedError)) throw;
        py::object form;
        try {
            form = tally::hashable_form(series);
        } catch (py::error_already_set& no_form) {
            if (!no_form.matches(PyExc_TypeError)) throw;
            return py::none();
        }
        if (form.is(series)) throw;
        return nunique(form, drop);
    }
}

py::object counts(py::handle df, py::handle positions, py::handle dropna, py::handle on_column, py::handle threads) {
    const bool drop = zdo::truthy(dropna);
    py::object wanted = positions.is_none()
                            ? zdo::lookup("builtins", "range")(py::len(df.attr("columns")))
                            : zdo::borrow(positions);
    py::object iloc = df.attr("iloc");
    py::object all_rows = zdo::steal(PySlice_New(nullptr, nullptr, nullptr));

    std::vector<Plan> plans;
    for (py::handle position : py::iter(wanted)) {
        plans.push_back(plan_for(zdo::get_item(iloc, py::make_tuple(all_rows, position))));
    }
    std::vector<size_t> native;
    for (size_t i = 0; i < plans.size(); ++i) {
        if (plans[i].route != Route::kPandas) native.push_back(i);
    }

    tally::Markers markers;
    py::object na = zdo::lookup("pandas", "NA");
    py::object nat = zdo::lookup("pandas", "NaT");
    markers.na = na.ptr();
    markers.nat = nat.ptr();

    int n_threads = threads.is_none() ? tally::default_threads() : static_cast<int>(as_int64(threads));
    if (n_threads < 1) zdo::raise(PyExc_ValueError, "threads must be at least 1");

    // Declared after `plans`, so that its threads are joined before the plans go.
    // The columns run in parallel; a column that holds more than its share
    // of the work (the work of all columns over the threads) is split across
    // as many threads as it holds shares, so that the largest column does
    // not set the time alone, while a frame of many columns keeps one thread
    // a column.
    std::vector<int> column_threads(plans.size(), 1);
    {
        double total = 0;
        for (size_t i : native) total += work_of(plans[i]);
        const double share = total / n_threads;
        for (size_t i : native) {
            const double shares = share > 0 ? std::ceil(work_of(plans[i]) / share - 1e-9) : 1;
            column_threads[i] = static_cast<int>(std::max(1.0, std::min<double>(n_threads, shares)));
        }
    }
    tally::OrderedRun run(static_cast<int64_t>(native.size()), n_threads,
                          [&plans, &native, &markers, &column_threads](int64_t k) {
                              const size_t i = native[static_cast<size_t>(k)];
                              plans[i].result = count_natively(plans[i], markers, column_threads[i]);
                          });

    py::list out;
    int64_t next_native = 0;
    for (size_t i = 0; i < plans.size(); ++i) {
        Plan& plan = plans[i];
        bool counted = false;
        py::object distinct, missing;
        if (plan.route != Route::kPandas) {
            {
                Unlocked unlocked;
                run.wait(next_native);
            }
            ++next_native;
            if (plan.result.supported) {
                counted = true;
                distinct = py::int_(plan.result.distinct + (drop ? 0 : plan.result.missing_kinds));
                missing = py::int_(plan.result.missing);
            }
        }
        if (!counted) {
            distinct = distinct_by_pandas(plan.series, drop);
            missing = zdo::steal(PyNumber_Long(plan.series.attr("isna")().attr("sum")().ptr()));
        }
        if (!on_column.is_none()) on_column(py::int_(i), distinct, missing);
        out.append(py::make_tuple(distinct, missing));
    }
    return std::move(out);
}

py::object value_tallies(py::handle series, py::handle threads) {
    Plan plan = plan_for(zdo::borrow(series));
    if (plan.route != Route::kArrow && plan.route != Route::kObjects) return py::none();
    const int n_threads = threads.is_none() ? tally::default_threads() : static_cast<int>(as_int64(threads));
    if (n_threads < 1) zdo::raise(PyExc_ValueError, "threads must be at least 1");
    py::object na = zdo::lookup("pandas", "NA");
    py::object nat = zdo::lookup("pandas", "NaT");
    tally::Markers markers;
    markers.na = na.ptr();
    markers.nat = nat.ptr();
    std::vector<tally::ValueTally> found;
    bool done = false;
    {
        Unlocked unlocked;
        try {
            done = plan.route == Route::kArrow
                       ? tally::tally_arrow_texts(plan.chunks, n_threads, found)
                       : tally::tally_objects(plan.objects, plan.rows, plan.stride, markers, n_threads, found);
        } catch (...) {
            done = false;  // out of memory: the caller counts the column otherwise
        }
    }
    if (!done) return py::none();
    py::list values, counts;
    for (const tally::ValueTally& tally : found) {
        if (plan.route == Route::kArrow) {
            // Arrow holds UTF-8.
            values.append(zdo::steal(PyUnicode_DecodeUTF8(tally.text.data ? tally.text.data : "",
                                                          static_cast<Py_ssize_t>(tally.text.size), "strict")));
        } else {
            PyObject* object;
            std::memcpy(&object, plan.objects + tally.first_row * plan.stride, sizeof(object));
            values.append(zdo::borrow(object));
        }
        counts.append(py::int_(tally.count));
    }
    return py::make_tuple(values, counts);
}

py::object hashable_form_of(py::handle series) { return tally::hashable_form(series); }

}  // namespace

ZDO_MODULE(m) {
    m.attr("__doc__") =
        "Distinct and missing counts of a frame's columns: each column read once from its buffers, "
        "the columns in parallel, the results equal to pandas' nunique() and isna().sum().";
    zdo::def(m, "counts",
             {p("df"), p("positions", py::none()), p("dropna", true), p("on_column", py::none()),
              p("threads", py::none())},
             zdo::body<counts>,
             "[(distinct, missing), ...] of the columns at `positions` (all when None), as pandas' "
             "nunique(dropna=dropna) and isna().sum() give them; on_column(k, distinct, missing) is called "
             "for each column in order as soon as its counts are known.");
    zdo::def(m, "value_tallies", {p("series"), p("threads", py::none())}, zdo::body<value_tallies>,
             "(texts, counts) of the distinct non-missing texts of a text column, in the order of their first "
             "rows, as value_counts() counts them before sorting; None for a column the kernel does not read so.");
    zdo::def(m, "hashable_form", {p("series")}, zdo::body<hashable_form_of>,
             "The series itself when every value has a hash; otherwise an object series in which lists, tuples, "
             "dicts, sets, bytearrays and numpy arrays are replaced by hashable forms that are equal exactly when "
             "the values are.  TypeError for a value without a hash that has no such form.");
}
