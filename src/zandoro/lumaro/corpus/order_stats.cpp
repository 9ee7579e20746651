// Order statistics from one sorted copy of a column (order_stats.hpp); the
// loops are in order_kernel.cpp.
//
// The quartiles repeat numpy's linear interpolation step for step on the two
// neighbours of each interpolation point, with numpy's own operations on
// arrays of the column's dtype, so every rounding is the one np.percentile
// makes.

#include "order_stats.hpp"
#include "order_kernel.hpp"
#include "zdo/buffer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace order {

namespace {

using corpus::global;
using corpus::np;
using corpus::pd;

using zdo::Buffer;

std::string kind_of(py::handle dtype) { return py::str(dtype.attr("kind")); }
int64_t itemsize_of(py::handle dtype) { return dtype.attr("itemsize").cast<int64_t>(); }

py::object address_of(py::handle array) {
    return zdo::get_item(zdo::get_item(array.attr("__array_interface__"), py::str("data")), py::int_(0));
}

// The values the order statistics read.  A column of a plain numpy integer
// dtype or of float64 is its array; a nullable integer column is the array
// of its present values (its missing ones left out; a copy only when it has
// some).  `key` tells the column's buffers apart (the shared copy is found by
// it); `values` is made only when asked for.  Null for a column of another dtype.
struct NumericValues {
    py::object values, dtype, key;
    explicit operator bool() const { return static_cast<bool>(dtype); }
};

// 'f' for an Arrow column (pd.ArrowDtype) of floats (32 and 64 bits), 'i' for
// one of integers, 0 for any other column.
char arrow_number_kind(py::handle series) {
    if (!py::hasattr(series, "dtype") || !zdo::is_instance(series.attr("dtype"), pd("ArrowDtype"))) return 0;
    py::object type = series.attr("dtype").attr("pyarrow_dtype");
    py::handle types = zdo::import("pyarrow.types");
    if (zdo::truthy(types.attr("is_float32")(type)) || zdo::truthy(types.attr("is_float64")(type))) return 'f';
    return zdo::truthy(types.attr("is_integer")(type)) ? 'i' : 0;
}

// The numeric form of the Arrow float column `series` while a scope reads it
// (SharedSorted), else `series` itself.
py::object form_in_scope(py::handle series);
// Whether `series` is the Arrow column of integers a scope reads.
bool arrow_integers_in_scope(py::handle series);
// Their numeric values (made once, when first asked for) and the scope's key.
py::object scope_form();
py::object scope_key_of_values();

NumericValues numeric_values(py::handle given, bool with_values = true) {
    NumericValues out;
    if (!py::hasattr(given, "dtype")) return out;  // e.g. a frame of two columns of one name
    if (arrow_integers_in_scope(given)) {
        out.dtype = given.attr("dtype").attr("numpy_dtype");
        out.key = scope_key_of_values();
        if (with_values) out.values = scope_form().attr("to_numpy")();
        return out;
    }
    py::object series = form_in_scope(given);
    py::object dtype = series.attr("dtype");
    py::object data, mask;
    if (zdo::is_instance(dtype, np("dtype"))) {
        data = series.attr("to_numpy")();
    } else {
        py::object array = series.attr("array");
        if (!zdo::is_instance(array, pd("arrays").attr("IntegerArray"))) return out;
        data = array.attr("_data");
        mask = array.attr("_mask");
        dtype = data.attr("dtype");
    }
    const std::string kind = kind_of(dtype);
    if (!(kind == "i" || kind == "u" || (kind == "f" && itemsize_of(dtype) == 8))) return out;
    out.dtype = dtype;
    out.key = py::make_tuple(address_of(data), data.attr("shape"), data.attr("strides"), py::str(dtype),
                             mask ? address_of(mask) : py::object(py::none()));
    if (with_values) {
        out.values = data;
        if (mask && zdo::truthy(mask.attr("any")())) out.values = zdo::get_item(data, np("logical_not")(mask));
    }
    return out;
}

template <class T>
bool counted(const Buffer& in, const Buffer& out, bool as_float64) {
    const int64_t n = in.size();
    // The counts take 8 bytes a value of the range: at most half the values' own size.
    const uint64_t max_range = std::max<uint64_t>(uint64_t{1} << 16, static_cast<uint64_t>(n / 2));
    zdo::Unlocked unlocked;
    if (as_float64)
        return counting_sort<T, double>(in.data(), n, in.stride(), reinterpret_cast<double*>(out.mutable_data()),
                                        max_range);
    return counting_sort<T, T>(in.data(), n, in.stride(), reinterpret_cast<T*>(out.mutable_data()), max_range);
}

bool counting_sort_of(py::handle values, py::handle out, bool is_signed, int64_t width, bool as_float64) {
    Buffer in(values, false), target(out, true);
    switch (width) {
        case 1: return is_signed ? counted<int8_t>(in, target, as_float64) : counted<uint8_t>(in, target, as_float64);
        case 2:
            return is_signed ? counted<int16_t>(in, target, as_float64) : counted<uint16_t>(in, target, as_float64);
        case 4:
            return is_signed ? counted<int32_t>(in, target, as_float64) : counted<uint32_t>(in, target, as_float64);
        case 8:
            return is_signed ? counted<int64_t>(in, target, as_float64) : counted<uint64_t>(in, target, as_float64);
    }
    return false;
}

template <class T>
int64_t distinct_as(const Buffer& sorted) {
    if (sorted.stride() != static_cast<std::ptrdiff_t>(sizeof(T)))
        zdo::raise(PyExc_ValueError, "expected a contiguous array");
    const T* values = reinterpret_cast<const T*>(sorted.data());
    zdo::Unlocked unlocked;
    return distinct_in_sorted<T>(values, sorted.size());
}

py::object minus(py::handle a, py::handle b) { return zdo::steal(PyNumber_Subtract(a.ptr(), b.ptr())); }
py::object times(py::handle a, py::handle b) { return zdo::steal(PyNumber_Multiply(a.ptr(), b.ptr())); }

py::object sorted_fresh(py::handle series, bool as_float64);

// ------------------------------------------------------------------ ordered values

py::object intp_array(std::initializer_list<int64_t> positions) {
    py::list list;
    for (int64_t p : positions) list.append(py::int_(p));
    return np("asarray")(list, py::arg("dtype") = np("intp"));
}

}  // namespace

py::object Ordered::at(py::handle positions) const {
    if (cum.is_none()) return zdo::get_item(values, positions);
    py::object where = np("searchsorted")(cum, positions, py::arg("side") = "right");
    return zdo::get_item(values, where);
}

int64_t Ordered::count_below(double x, bool inclusive) const {
    const int64_t j = np("searchsorted")(values, x, py::arg("side") = inclusive ? "right" : "left").cast<int64_t>();
    if (cum.is_none() || j == 0) return j;
    return zdo::get_item(cum, py::int_(j - 1)).cast<int64_t>();
}

int64_t Ordered::distinct() const {
    if (!cum.is_none()) return static_cast<int64_t>(py::len(values));
    py::object dtype = values.attr("dtype");
    const std::string kind = kind_of(dtype);
    const int64_t width = itemsize_of(dtype);
    Buffer in(values, false);
    if (kind == "f" && width == 8) return distinct_as<double>(in);
    const bool is_signed = kind == "i";
    if (kind == "i" || kind == "u") {
        switch (width) {
            case 1: return is_signed ? distinct_as<int8_t>(in) : distinct_as<uint8_t>(in);
            case 2: return is_signed ? distinct_as<int16_t>(in) : distinct_as<uint16_t>(in);
            case 4: return is_signed ? distinct_as<int32_t>(in) : distinct_as<uint32_t>(in);
            case 8: return is_signed ? distinct_as<int64_t>(in) : distinct_as<uint64_t>(in);
        }
    }
    zdo::raise(PyExc_TypeError, "expected an integer or float64 array");
}

Ordered ordered_of_sorted(py::handle sorted) {
    Ordered ordered;
    ordered.values = zdo::borrow(sorted);
    ordered.n = static_cast<int64_t>(py::len(sorted));
    return ordered;
}

namespace {

// Distinct values and their cumulative counts as ordered values.
Ordered ordered_of_counts(const std::vector<double>& values, const std::vector<int64_t>& cum) {
    Ordered ordered;
    const Py_ssize_t k = static_cast<Py_ssize_t>(values.size());
    ordered.values = np("empty")(k, py::arg("dtype") = "float64");
    ordered.cum = np("empty")(k, py::arg("dtype") = "int64");
    {
        Buffer v(ordered.values, true), c(ordered.cum, true);
        if (k > 0) {
            std::memcpy(v.mutable_data(), values.data(), values.size() * sizeof(double));
            std::memcpy(c.mutable_data(), cum.data(), cum.size() * sizeof(int64_t));
        }
    }
    ordered.n = cum.empty() ? 0 : cum.back();
    return ordered;
}

// The values of an integer column of a small range as distinct values and
// cumulative counts; nothing when the range is wide or beyond 2**53.
template <class T>
Ordered counted_as(py::handle values_array) {
    std::vector<double> values;
    std::vector<int64_t> cum;
    bool fits = false;
    {
        Buffer in(values_array, false);
        const uint64_t max_range = std::max<uint64_t>(uint64_t{1} << 16, static_cast<uint64_t>(in.size() / 2));
        zdo::Unlocked unlocked;
        fits = count_values<T>(in.data(), in.size(), in.stride(), max_range, values, cum);
    }
    return fits ? ordered_of_counts(values, cum) : Ordered();
}

// The present values of an Arrow column of integers of type T, counted in
// its chunks; nothing when their range is wide or beyond 2**53.
template <class T>
Ordered counted_arrow_as(py::handle chunked) {
    std::vector<zdo::arrow::Chunk> chunks;
    if (!zdo::arrow_chunks(chunked, chunks)) return Ordered();
    const int64_t present = static_cast<int64_t>(py::len(chunked)) - chunked.attr("null_count").cast<int64_t>();
    std::vector<double> values;
    std::vector<int64_t> cum;
    bool fits = false;
    {
        const uint64_t max_range = std::max<uint64_t>(uint64_t{1} << 16, static_cast<uint64_t>(present / 2));
        zdo::Unlocked unlocked;
        fits = count_arrow_values<T>(chunks, max_range, values, cum);
    }
    return fits ? ordered_of_counts(values, cum) : Ordered();
}

// An Arrow column of integers read in its chunks, without a copy; nothing
// for any other column.
Ordered counted_arrow_integers(py::handle series) {
    py::object dtype = series.attr("dtype");
    if (!zdo::is_instance(dtype, pd("ArrowDtype"))) return Ordered();
    py::object type = dtype.attr("pyarrow_dtype");
    py::handle types = zdo::import("pyarrow.types");
    if (!zdo::truthy(types.attr("is_integer")(type))) return Ordered();
    const bool is_signed = zdo::truthy(types.attr("is_signed_integer")(type));
    py::object chunked = series.attr("array").attr("__arrow_array__")();
    switch (type.attr("bit_width").cast<int>()) {
        case 8: return is_signed ? counted_arrow_as<int8_t>(chunked) : counted_arrow_as<uint8_t>(chunked);
        case 16: return is_signed ? counted_arrow_as<int16_t>(chunked) : counted_arrow_as<uint16_t>(chunked);
        case 32: return is_signed ? counted_arrow_as<int32_t>(chunked) : counted_arrow_as<uint32_t>(chunked);
        case 64: return is_signed ? counted_arrow_as<int64_t>(chunked) : counted_arrow_as<uint64_t>(chunked);
    }
    return Ordered();
}

Ordered counted_integers(py::handle series) {
    if (Ordered arrow = counted_arrow_integers(series)) return arrow;
    NumericValues numeric = numeric_values(series);
    if (!numeric) return Ordered();
    py::object dtype = numeric.dtype;
    const std::string kind = kind_of(dtype);
    if (kind != "i" && kind != "u") return Ordered();
    py::object values = numeric.values;
    const bool is_signed = kind == "i";
    switch (itemsize_of(dtype)) {
        case 1: return is_signed ? counted_as<int8_t>(values) : counted_as<uint8_t>(values);
        case 2: return is_signed ? counted_as<int16_t>(values) : counted_as<uint16_t>(values);
        case 4: return is_signed ? counted_as<int32_t>(values) : counted_as<uint32_t>(values);
        case 8: return is_signed ? counted_as<int64_t>(values) : counted_as<uint64_t>(values);
    }
    return Ordered();
}

// ------------------------------------------------------------------ the shared copy

// The shared copy: the column's buffer it stands for, the thread that opened
// it, and the copy once made (all null while none is open).  Read and written
// with the interpreter lock held.
struct Shared {
    PyObject* array = nullptr;   // the column's array (series.array): the scope is open while set
    PyObject* arrow = nullptr;   // the Arrow column's array when the scope reads its numeric form
    PyObject* arrow_series = nullptr;  // that column
    PyObject* counted = nullptr; // its numeric form (a Series), once made
    bool floats = false;         // whether that column holds floats
    PyObject* scope = nullptr;   // what tells the column's other Series apart (scope_key)
    int64_t distinct = -1;       // its distinct count once made
    int64_t missing = -1;        // its number of missing values once counted
    PyObject* value_counts = nullptr;  // its value counts once counted
    PyObject* key = nullptr;     // (address, length, stride, dtype) of the column's values; None: not numeric
    PyObject* values = nullptr;  // float64, ascending; null until made
    PyObject* cum = nullptr;     // cumulative counts, or None
    int64_t n = 0;
    unsigned long thread = 0;
} shared;

py::object buffer_key(py::handle series) {
    NumericValues numeric = numeric_values(series, false);
    return numeric ? numeric.key : py::object(py::none());
}

// What makes two Series the same column for the shared scope: the buffer of
// its values for a column of a numpy dtype (each selection of a frame's column
// is a Series of its own with an array of its own, over the same buffer: a
// datetime column, say); the array itself for any other.
py::object scope_key(py::handle series) {
    py::object dtype = series.attr("dtype");
    if (zdo::is_instance(dtype, np("dtype"))) {
        py::object data = series.attr("to_numpy")();
        return py::make_tuple(address_of(data), data.attr("shape"), data.attr("strides"), py::str(dtype));
    }
    py::object array = series.attr("array");
    return py::make_tuple(py::str("array"), py::int_(reinterpret_cast<std::intptr_t>(array.ptr())));
}

}  // namespace

SharedSorted::SharedSorted(py::handle given) {
    if (shared.array) return;  // one open scope at a time; the others count for themselves
    if (!py::hasattr(given, "array")) return;
    py::object series = zdo::borrow(given);
    py::object key;
    const char kind = arrow_number_kind(given);
    if (kind) {
        shared.arrow = py::object(given.attr("array")).release().ptr();
        shared.arrow_series = series.inc_ref().ptr();
        shared.floats = kind == 'f';
        if (shared.floats) {
            // Read as its counterpart, by this summary's views too: made now.
            shared.counted = numeric_form(given).release().ptr();
            series = zdo::borrow(shared.counted);
        } else {
            // Read in its chunks where it can be; its values are made only when asked for.
            key = py::make_tuple(py::str("arrow"), py::int_(reinterpret_cast<std::intptr_t>(shared.arrow)));
        }
    }
    if (!key) key = buffer_key(series);
    py::object scope = scope_key(series);
    shared.array = py::object(series.attr("array")).release().ptr();
    shared.scope = scope.release().ptr();
    shared.key = key.release().ptr();
    shared.thread = PyThread_get_thread_ident();
    owner_ = true;
}

SharedSorted::~SharedSorted() {
    if (!owner_) return;
    Py_CLEAR(shared.array);
    Py_CLEAR(shared.arrow);
    Py_CLEAR(shared.arrow_series);
    Py_CLEAR(shared.counted);
    shared.floats = false;
    Py_CLEAR(shared.scope);
    shared.distinct = -1;
    shared.missing = -1;
    Py_CLEAR(shared.value_counts);
    Py_CLEAR(shared.key);
    Py_CLEAR(shared.values);
    Py_CLEAR(shared.cum);
    shared.n = 0;
    shared.thread = 0;
}

namespace {

bool in_scope(py::handle series) {
    if (!shared.array || shared.thread != PyThread_get_thread_ident() || !py::hasattr(series, "array")) return false;
    py::object array = series.attr("array");
    if (array.ptr() == shared.array || (shared.arrow && array.ptr() == shared.arrow)) return true;
    return zdo::compare(scope_key(series), py::handle(shared.scope), Py_EQ);
}

}  // namespace

namespace {

bool is_scope_arrow(py::handle series) {
    return shared.arrow && shared.thread == PyThread_get_thread_ident() && py::hasattr(series, "array") &&
           series.attr("array").ptr() == shared.arrow;
}

py::object form_in_scope(py::handle series) {
    if (shared.floats && is_scope_arrow(series)) return zdo::borrow(shared.counted);
    return zdo::borrow(series);
}

bool arrow_integers_in_scope(py::handle series) { return !shared.floats && is_scope_arrow(series); }

py::object scope_form() {
    if (!shared.counted) shared.counted = numeric_form(py::handle(shared.arrow_series)).release().ptr();
    return zdo::borrow(shared.counted);
}

py::object scope_key_of_values() { return zdo::borrow(shared.key); }

}  // namespace

py::object summarised(py::handle series) {
    return shared.floats ? form_in_scope(series) : zdo::borrow(series);
}

py::object numeric_form(py::handle series) {
    const char kind = arrow_number_kind(series);
    if (!kind) return py::object();
    py::object chunked = series.attr("array").attr("__arrow_array__")();
    if (kind == 'f') {
        // A null becomes NaN, in its place.
        return pd("Series")(chunked.attr("to_numpy")(), py::arg("index") = series.attr("index"),
                            py::arg("name") = series.attr("name"), py::arg("copy") = false);
    }
    if (chunked.attr("null_count").cast<int64_t>() > 0) chunked = zdo::import("pyarrow.compute").attr("drop_null")(chunked);
    return pd("Series")(chunked.attr("to_numpy")(), py::arg("copy") = false);
}

int64_t remembered_distinct(py::handle series) { return in_scope(series) ? shared.distinct : -1; }

void remember_distinct(py::handle series, int64_t distinct) {
    if (in_scope(series)) shared.distinct = distinct;
}

int64_t remembered_missing(py::handle series) { return in_scope(series) ? shared.missing : -1; }

py::object remembered_value_counts(py::handle series) {
    if (!shared.value_counts || !in_scope(series)) return py::object();
    return zdo::borrow(shared.value_counts);
}

void remember_value_counts(py::handle series, py::handle counts) {
    if (!in_scope(series)) return;
    Py_XDECREF(shared.value_counts);
    shared.value_counts = counts.inc_ref().ptr();
}

void remember_missing(py::handle series, int64_t missing) {
    if (in_scope(series)) shared.missing = missing;
}

Ordered shared_ordered(py::handle series) {
    if (!shared.key || shared.thread != PyThread_get_thread_ident()) return Ordered();
    py::object key = buffer_key(series);
    if (key.is_none() || !zdo::compare(key, py::handle(shared.key), Py_EQ)) return Ordered();
    if (!shared.values) {
        const std::string kind = kind_of(series.attr("dtype"));
        Ordered made = counted_integers(series);
        if (!made) {
            // NaN left out, infinities kept; integers converted in the same order.
            py::object sorted = sorted_fresh(series, kind != "f");
            if (sorted.is_none()) return Ordered();
            made = ordered_of_sorted(sorted);
        }
        shared.values = made.values.release().ptr();
        shared.cum = made.cum.release().ptr();
        shared.n = made.n;
    }
    Ordered ordered;
    ordered.values = zdo::borrow(shared.values);
    ordered.cum = zdo::borrow(shared.cum);
    ordered.n = shared.n;
    return ordered;
}

Ordered ordered_for_statistics(py::handle series) {
    Ordered ordered = shared_ordered(series);
    if (ordered) {
        const std::string kind = kind_of(series.attr("dtype"));
        if (kind == "f" || ordered.n == 0) return ordered;
        // Integers are exact as float64 up to 2**53; the ends of the copy tell.
        const double first = zdo::get_item(ordered.values, py::int_(0)).cast<double>();
        const double last = zdo::get_item(ordered.values, py::int_(-1)).cast<double>();
        if (std::max(std::fabs(first), std::fabs(last)) <= 9007199254740992.0) return ordered;
    }
    py::object sorted = sorted_present(series);
    return sorted.is_none() ? Ordered() : ordered_of_sorted(sorted);
}

py::object sorted_present(py::handle series, bool as_float64) { return sorted_fresh(series, as_float64); }

namespace {

py::object sorted_fresh(py::handle series, bool as_float64) {
    NumericValues numeric = numeric_values(series);
    if (!numeric) return py::none();
    py::object dtype = numeric.dtype;
    const std::string kind = kind_of(dtype);
    const int64_t width = itemsize_of(dtype);
    py::object values = numeric.values;
    const Py_ssize_t n = py::len(values);
    // One new array a call: fresh memory is slow to touch the first time.
    if (kind == "i" || kind == "u") {
        py::object out = np("empty")(n, py::arg("dtype") = as_float64 ? py::object(py::str("float64")) : dtype);
        if (counting_sort_of(values, out, kind == "i", width, as_float64)) return out;
        if (!as_float64) return np("sort")(values);
        np("copyto")(out, values, py::arg("casting") = "unsafe");
        out.attr("sort")();
        return out;
    }
    if (kind == "f" && width == 8) {
        py::object out = np("empty")(n, py::arg("dtype") = "float64");
        int64_t kept = 0;
        {
            Buffer in(values, false), target(out, true);
            zdo::Unlocked unlocked;
            kept = copy_present(in.data(), in.size(), in.stride(), reinterpret_cast<double*>(target.mutable_data()),
                                as_float64);
        }
        out = zdo::get_item(out, zdo::steal(PySlice_New(nullptr, py::int_(kept).ptr(), nullptr)));
        out.attr("sort")();
        return out;
    }
    return py::none();
}

}  // namespace

namespace {

template <class T>
int64_t distinct_table(const Buffer& in) {
    const uint64_t max_range = std::max<uint64_t>(uint64_t{1} << 16, static_cast<uint64_t>(in.size()));
    zdo::Unlocked unlocked;
    return distinct_integers<T>(in.data(), in.size(), in.stride(), max_range);
}

}  // namespace

int64_t distinct_present(py::handle series) {
    Ordered ordered = shared_ordered(series);
    if (ordered) return ordered.distinct();
    NumericValues numeric = numeric_values(series);
    if (!numeric) return -1;
    py::object dtype = numeric.dtype;
    const std::string kind = kind_of(dtype);
    if (kind == "i" || kind == "u") {
        py::object values = numeric.values;
        int64_t distinct = -1;
        {
            Buffer in(values, false);
            const bool is_signed = kind == "i";
            switch (itemsize_of(dtype)) {
                case 1: distinct = is_signed ? distinct_table<int8_t>(in) : distinct_table<uint8_t>(in); break;
                case 2: distinct = is_signed ? distinct_table<int16_t>(in) : distinct_table<uint16_t>(in); break;
                case 4: distinct = is_signed ? distinct_table<int32_t>(in) : distinct_table<uint32_t>(in); break;
                case 8: distinct = is_signed ? distinct_table<int64_t>(in) : distinct_table<uint64_t>(in); break;
            }
        }
        if (distinct >= 0) return distinct;
    }
    py::object sorted = sorted_present(series);
    return sorted.is_none() ? -1 : ordered_of_sorted(sorted).distinct();
}

py::object percentiles(const Ordered& ordered, std::initializer_list<double> percents) {
    py::list percent_list;
    for (double percent : percents) percent_list.append(py::float_(percent));
    const int64_t n = ordered.n;
    // np.percentile: q / 100, then the virtual index (n - 1) * q and its two
    // neighbours, held to the ends of the values.
    py::object q = np("true_divide")(np("asarray")(percent_list), 100);
    py::object virtual_index = times(py::int_(n - 1), q);
    py::object previous = np("floor")(virtual_index);
    py::object next = np("add")(previous, 1);
    py::object above = zdo::steal(PyObject_RichCompare(virtual_index.ptr(), py::int_(n - 1).ptr(), Py_GE));
    if (zdo::truthy(above.attr("any")())) {
        zdo::set_item(previous, above, py::int_(-1));
        zdo::set_item(next, above, py::int_(-1));
    }
    py::object below = zdo::steal(PyObject_RichCompare(virtual_index.ptr(), py::int_(0).ptr(), Py_LT));
    if (zdo::truthy(below.attr("any")())) {
        zdo::set_item(previous, below, py::int_(0));
        zdo::set_item(next, below, py::int_(0));
    }
    py::object intp = np("intp");
    previous = previous.attr("astype")(intp);
    next = next.attr("astype")(intp);
    // Position -1 is the last value.
    auto positions = [&](py::handle index) {
        return np("where")(zdo::steal(PyObject_RichCompare(index.ptr(), py::int_(0).ptr(), Py_LT)),
                           py::int_(n - 1), index);
    };
    py::object a = ordered.at(positions(previous));
    py::object b = ordered.at(positions(next));
    py::object gamma = minus(virtual_index, previous);
    // numpy's _lerp: a + (b - a) * t, and b - (b - a) * (1 - t) where t >= 0.5.
    py::object diff = minus(b, a);
    py::object result = np("add")(a, times(diff, gamma));
    py::object upper = zdo::steal(PyObject_RichCompare(gamma.ptr(), py::float_(0.5).ptr(), Py_GE));
    np("subtract")(b, times(diff, minus(py::int_(1), gamma)), py::arg("out") = result, py::arg("where") = upper,
                   py::arg("casting") = "unsafe", py::arg("dtype") = global("type")(result.attr("dtype")));
    return result;
}

py::object median(const Ordered& ordered) {
    const int64_t n = ordered.n;
    const int64_t half = n / 2;
    py::object middle = n % 2 == 1 ? intp_array({half}) : intp_array({half - 1, half});
    return np("mean")(ordered.at(middle).attr("astype")("f8"));
}

bool ascending_float64(py::handle values) {
    if (!zdo::is_instance(values, np("ndarray"))) return false;
    py::object dtype = values.attr("dtype");
    if (values.attr("ndim").cast<int64_t>() != 1 || kind_of(dtype) != "f" || itemsize_of(dtype) != 8) return false;
    Buffer in(values, false);
    zdo::Unlocked unlocked;
    return ascending_without_nan(in.data(), in.size(), in.stride());
}

}  // namespace order

namespace {

namespace py = pybind11;

// (values, cum): the finite values of a column as float64 in ascending order,
// with cum None, or, for integers of a small range, their distinct values
// with cumulative counts; None for a column of another dtype.  In the column
// summary they come from its shared copy.
py::object ordered_values(py::handle series) {
    order::Ordered ordered = order::shared_ordered(series);
    if (ordered) {
        if (ordered.cum.is_none()) {
            // The finite values: the infinities sit at the two ends.
            py::object lo = corpus::np("searchsorted")(ordered.values,
                                                       zdo::steal(PyNumber_Negative(corpus::np("inf").ptr())),
                                                       py::arg("side") = "right");
            py::object hi = corpus::np("searchsorted")(ordered.values, corpus::np("inf"), py::arg("side") = "left");
            return py::make_tuple(zdo::get_item(ordered.values, zdo::steal(PySlice_New(lo.ptr(), hi.ptr(), nullptr))),
                                  py::none());
        }
        return py::make_tuple(ordered.values, ordered.cum);
    }
    py::object sorted = order::sorted_present(series, true);
    if (sorted.is_none()) return py::none();
    return py::make_tuple(sorted, py::none());
}

const corpus::Definitions definitions{
    {"_ordered_values",
     [](py::handle) {
         return corpus::function("_ordered_values", {corpus::p("series")}, zdo::body<ordered_values>,
                                 "(values, cum) of a column of a numpy integer dtype or of float64: its finite "
                                 "values as float64, ascending, with cum None, or its distinct values with their "
                                 "cumulative counts; None for a column of another dtype.");
     }},
};

}  // namespace
