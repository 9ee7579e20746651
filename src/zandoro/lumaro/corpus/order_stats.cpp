// Order statistics from one sorted copy of a column (order_stats.hpp); the
// loops are in order_kernel.cpp.
//
// The quartiles repeat numpy's linear interpolation step for step on the two
// neighbours of each interpolation point, with numpy's own operations on
// arrays of the column's dtype, so every rounding is the one np.percentile
// makes.

#include "order_stats.hpp"
#include "order_kernel.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace order {

namespace {

using corpus::global;
using corpus::np;

// A one-dimensional buffer, held while it is read or written.
class Buffer {
public:
    Buffer(py::handle array, bool writable) {
        zdo::check(PyObject_GetBuffer(array.ptr(), &view_, writable ? (PyBUF_STRIDES | PyBUF_FORMAT | PyBUF_WRITABLE)
                                                                    : PyBUF_RECORDS_RO));
        if (view_.ndim != 1) {
            PyBuffer_Release(&view_);
            zdo::raise(PyExc_TypeError, "expected a one-dimensional array");
        }
    }
    ~Buffer() { PyBuffer_Release(&view_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    const char* data() const { return static_cast<const char*>(view_.buf); }
    char* mutable_data() const { return static_cast<char*>(view_.buf); }
    int64_t size() const { return view_.shape[0]; }
    std::ptrdiff_t stride() const { return view_.strides ? view_.strides[0] : view_.itemsize; }

private:
    Py_buffer view_{};
};

std::string kind_of(py::handle dtype) { return py::str(dtype.attr("kind")); }
int64_t itemsize_of(py::handle dtype) { return dtype.attr("itemsize").cast<int64_t>(); }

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

}  // namespace

namespace {

// The shared copy: the column's buffer it stands for, the thread that opened
// it, and the copy once made (all null while none is open).  Read and written
// with the interpreter lock held.
struct Shared {
    PyObject* key = nullptr;     // (address, length, stride, dtype) of the column's values
    PyObject* sorted = nullptr;  // float64, ascending; null until made
    unsigned long thread = 0;
} shared;

py::object buffer_key(py::handle series) {
    py::object dtype = series.attr("dtype");
    if (!zdo::is_instance(dtype, np("dtype"))) return py::none();
    py::object values = series.attr("to_numpy")();
    py::object interface = values.attr("__array_interface__");
    return py::make_tuple(zdo::get_item(zdo::get_item(interface, py::str("data")), py::int_(0)),
                          values.attr("shape"), values.attr("strides"), py::str(dtype));
}

bool is_shared(py::handle key) {
    return shared.key && !key.is_none() && shared.thread == PyThread_get_thread_ident() &&
           zdo::compare(key, py::handle(shared.key), Py_EQ);
}

py::object sorted_fresh(py::handle series, bool as_float64);

}  // namespace

SharedSorted::SharedSorted(py::handle series) {
    if (shared.key) return;  // one open copy at a time; the others sort for themselves
    py::object key = buffer_key(series);
    if (key.is_none()) return;
    shared.key = key.release().ptr();
    shared.thread = PyThread_get_thread_ident();
    owner_ = true;
}

SharedSorted::~SharedSorted() {
    if (!owner_) return;
    Py_CLEAR(shared.key);
    Py_CLEAR(shared.sorted);
    shared.thread = 0;
}

py::object shared_sorted(py::handle series) {
    if (!shared.key || shared.thread != PyThread_get_thread_ident()) return py::none();
    if (!is_shared(buffer_key(series))) return py::none();
    if (!shared.sorted) {
        py::object dtype = series.attr("dtype");
        const std::string kind = kind_of(dtype);
        py::object made;
        if (kind == "f" && itemsize_of(dtype) == 8) made = sorted_fresh(series, false);  // NaN out, infinities kept
        else if (kind == "i" || kind == "u") made = sorted_fresh(series, true);
        if (!made || made.is_none()) return py::none();
        shared.sorted = made.release().ptr();
    }
    return zdo::borrow(shared.sorted);
}

py::object sorted_for_statistics(py::handle series) {
    py::object copy = shared_sorted(series);
    if (!copy.is_none()) {
        const std::string kind = kind_of(series.attr("dtype"));
        if (kind == "f" || py::len(copy) == 0) return copy;
        // Integers are exact as float64 up to 2**53; the ends of the copy tell.
        const double first = zdo::get_item(copy, py::int_(0)).cast<double>();
        const double last = zdo::get_item(copy, py::int_(-1)).cast<double>();
        if (std::max(std::fabs(first), std::fabs(last)) <= 9007199254740992.0) return copy;
    }
    return sorted_present(series);
}

py::object sorted_present(py::handle series, bool as_float64) {
    if (as_float64) {
        py::object copy = shared_sorted(series);
        if (!copy.is_none()) {
            // The finite values: the infinities sit at the two ends.
            py::object lo = np("searchsorted")(copy, zdo::steal(PyNumber_Negative(np("inf").ptr())),
                                               py::arg("side") = "right");
            py::object hi = np("searchsorted")(copy, np("inf"), py::arg("side") = "left");
            return zdo::get_item(copy, zdo::steal(PySlice_New(lo.ptr(), hi.ptr(), nullptr)));
        }
    }
    return sorted_fresh(series, as_float64);
}

namespace {

py::object sorted_fresh(py::handle series, bool as_float64) {
    py::object dtype = series.attr("dtype");
    if (!zdo::is_instance(dtype, np("dtype"))) return py::none();
    const std::string kind = kind_of(dtype);
    const int64_t width = itemsize_of(dtype);
    py::object values = series.attr("to_numpy")();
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
    py::object dtype = series.attr("dtype");
    if (!zdo::is_instance(dtype, np("dtype"))) return -1;
    const std::string kind = kind_of(dtype);
    if (kind == "i" || kind == "u") {
        py::object values = series.attr("to_numpy")();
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
    return sorted.is_none() ? -1 : distinct_of_sorted(sorted);
}

int64_t distinct_of_sorted(py::handle sorted) {
    py::object dtype = sorted.attr("dtype");
    const std::string kind = kind_of(dtype);
    const int64_t width = itemsize_of(dtype);
    Buffer in(sorted, false);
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

py::object percentiles_of_sorted(py::handle sorted, std::initializer_list<double> percents) {
    py::list percent_list;
    for (double percent : percents) percent_list.append(py::float_(percent));
    const int64_t n = py::len(sorted);
    // np.percentile: q / 100, then the virtual index (n - 1) * q and its two
    // neighbours, held to the ends of the array.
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
    py::object a = zdo::get_item(sorted, previous);
    py::object b = zdo::get_item(sorted, next);
    py::object gamma = minus(virtual_index, previous);
    // numpy's _lerp: a + (b - a) * t, and b - (b - a) * (1 - t) where t >= 0.5.
    py::object diff = minus(b, a);
    py::object result = np("add")(a, times(diff, gamma));
    py::object upper = zdo::steal(PyObject_RichCompare(gamma.ptr(), py::float_(0.5).ptr(), Py_GE));
    np("subtract")(b, times(diff, minus(py::int_(1), gamma)), py::arg("out") = result, py::arg("where") = upper,
                   py::arg("casting") = "unsafe", py::arg("dtype") = global("type")(result.attr("dtype")));
    return result;
}

py::object median_of_sorted(py::handle sorted) {
    const int64_t n = py::len(sorted);
    const int64_t half = n / 2;
    const int64_t start = n % 2 == 1 ? half : half - 1;
    py::object middle = zdo::steal(PySlice_New(py::int_(start).ptr(), py::int_(half + 1).ptr(), nullptr));
    return np("mean")(zdo::get_item(sorted, middle).attr("astype")("f8"));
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

py::object sorted_values(py::handle series, py::handle finite_float64) {
    return order::sorted_present(series, zdo::truthy(finite_float64));
}

const corpus::Definitions definitions{
    {"_sorted_values",
     [](py::handle) {
         return corpus::function("_sorted_values", {corpus::p("series"), corpus::p("finite_float64", false)},
                                 zdo::body<sorted_values>,
                                 "The non-missing values of a column of a numpy integer dtype or of float64, "
                                 "ascending, as a new array (with finite_float64: the finite values as float64); "
                                 "None for a column of another dtype.");
     }},
};

}  // namespace
