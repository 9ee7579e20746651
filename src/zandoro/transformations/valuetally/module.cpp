// zandoro.transformations.valuetally: how many distinct values a column holds,
// counted once and no further than a limit.
//
//   count_distinct(series, limit) -> (count, rows)
//       count  the number of distinct values that are not missing, counting
//              stopped at `limit` (so at most `limit`)
//       rows   int64 array: the position of the first row of each counted
//              value, in row order; series.iloc[rows] are the distinct values
//              in order of first appearance
//
// Text columns are counted by the kernel (tally_kernel.cpp) over the column's
// own memory: the UTF-8 buffers of an Arrow-backed column, or the characters of
// the str objects of an object column (a str's bytes in its own width, so that
// equal texts are equal bytes); values of other kinds in an object column are
// counted in a set, by Python equality, as pandas counts them.  Categorical
// columns are counted by the kernel over their codes.  Counting stops at the
// limit, so a column of millions of distinct texts costs what its first
// `limit` distinct values cost.  Numeric, boolean and datetime columns are
// counted by numpy, anything else through pandas.factorize.

#include "zdo/glue.hpp"

#include "tally_kernel.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

namespace py = pybind11;
using zdo::p;
using zdo::tally::DistinctCounter;

py::handle numpy() { return zdo::import("numpy"); }
py::handle pandas() { return zdo::import("pandas"); }

// A buffer of the buffer protocol, released on every way out.
class Buffer {
public:
    Buffer(py::handle obj, int flags) {
        zdo::check(PyObject_GetBuffer(obj.ptr(), &view_, flags));
    }
    ~Buffer() { PyBuffer_Release(&view_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(view_.buf); }
    unsigned char* writable() const { return static_cast<unsigned char*>(view_.buf); }
    Py_ssize_t size() const { return view_.len; }
    Py_ssize_t itemsize() const { return view_.itemsize; }

private:
    Py_buffer view_{};
};

py::object rows_array(const std::vector<std::int64_t>& rows) {
    py::object out = numpy().attr("empty")(static_cast<Py_ssize_t>(rows.size()), py::arg("dtype") = "int64");
    if (!rows.empty()) {
        Buffer buffer(out, PyBUF_WRITABLE);
        std::memcpy(buffer.writable(), rows.data(), rows.size() * sizeof(std::int64_t));
    }
    return out;
}

py::object result(const DistinctCounter& counter) {
    return py::make_tuple(py::int_(counter.count()), rows_array(counter.first_rows()));
}

// ------------------------------------------------------------------ Arrow-backed texts

bool is_arrow_text_type(py::handle type) {
    py::object types = zdo::import("pyarrow").attr("types");
    return zdo::truthy(types.attr("is_string")(type)) || zdo::truthy(types.attr("is_large_string")(type)) ||
           zdo::truthy(types.attr("is_string_view")(type));
}

// The column's pyarrow ChunkedArray when it holds Arrow texts, else None.
py::object arrow_texts(py::handle series, py::handle dtype) {
    py::handle pd = pandas();
    bool arrow = false;
    if (zdo::is_instance(dtype, pd.attr("StringDtype"))) {
        arrow = py::str(dtype.attr("storage")).equal(py::str("pyarrow"));
    } else if (zdo::is_instance(dtype, pd.attr("ArrowDtype"))) {
        arrow = is_arrow_text_type(dtype.attr("pyarrow_dtype"));
    }
    if (!arrow) return py::none();
    py::object chunked = series.attr("array").attr("__arrow_array__")();
    if (!is_arrow_text_type(chunked.attr("type"))) return py::none();
    return chunked;
}

py::object count_arrow(py::handle chunked, std::int64_t limit) {
    py::object pa = py::reinterpret_borrow<py::object>(zdo::import("pyarrow"));
    DistinctCounter counter(limit);
    std::int64_t first_row = 0;
    for (py::handle item : py::iter(chunked.attr("chunks"))) {
        py::object chunk = py::reinterpret_borrow<py::object>(item);
        const std::int64_t length = py::len(chunk);
        if (zdo::truthy(pa.attr("types").attr("is_string_view")(chunk.attr("type"))))
            chunk = chunk.attr("cast")(pa.attr("large_string")());
        const bool wide = zdo::truthy(pa.attr("types").attr("is_large_string")(chunk.attr("type")));
        const std::int64_t offset = chunk.attr("offset").cast<std::int64_t>();
        py::list buffers = chunk.attr("buffers")();
        bool more = true;
        if (length > 0) {
            py::handle validity_buffer = buffers[0], offsets_buffer = buffers[1], data_buffer = buffers[2];
            Buffer offsets(offsets_buffer, PyBUF_SIMPLE);
            const unsigned char* validity = nullptr;
            const unsigned char* data = nullptr;
            std::optional<Buffer> validity_view, data_view;
            if (!validity_buffer.is_none()) {
                validity_view.emplace(validity_buffer, PyBUF_SIMPLE);
                validity = validity_view->bytes();
            }
            if (!data_buffer.is_none()) {
                data_view.emplace(data_buffer, PyBUF_SIMPLE);
                data = data_view->bytes();
            }
            bool out_of_memory = false;
            Py_BEGIN_ALLOW_THREADS
            try {
                if (wide)
                    more = zdo::tally::add_arrow_strings(
                        counter, reinterpret_cast<const std::int64_t*>(offsets.bytes()), data, validity, offset,
                        length, first_row);
                else
                    more = zdo::tally::add_arrow_strings(
                        counter, reinterpret_cast<const std::int32_t*>(offsets.bytes()), data, validity, offset,
                        length, first_row);
            } catch (const std::bad_alloc&) {
                out_of_memory = true;
            }
            Py_END_ALLOW_THREADS
            if (out_of_memory) throw std::bad_alloc();
        }
        if (!more) break;
        first_row += length;
    }
    return result(counter);
}

// ------------------------------------------------------------------ object columns

bool is_missing_object(PyObject* value, py::handle na, py::handle nat, py::handle isna) {
    if (value == Py_None || value == na.ptr() || value == nat.ptr()) return true;
    if (PyFloat_Check(value)) return std::isnan(PyFloat_AS_DOUBLE(value));
    if (PyLong_Check(value) || PyBool_Check(value)) return false;
    // numpy's NaT, Decimal('NaN') and the like: pandas decides.  A value that is
    // itself a container (a list) is not missing.
    py::object answer = zdo::steal(PyObject_CallOneArg(isna.ptr(), value));
    return PyBool_Check(answer.ptr()) ? answer.ptr() == Py_True
                                      : zdo::is_instance(answer, numpy().attr("bool_")) && zdo::truthy(answer);
}

py::object count_objects(py::handle series, std::int64_t limit) {
    py::handle np = numpy();
    py::object values = np.attr("ascontiguousarray")(
        series.attr("to_numpy")(py::arg("dtype") = zdo::import("builtins").attr("object")));
    py::object interface = values.attr("__array_interface__");
    if (!py::str(interface["typestr"]).equal(py::str("|O"))) zdo::raise(PyExc_TypeError, "expected an object array");
    auto** items = static_cast<PyObject**>(PyLong_AsVoidPtr(interface["data"].cast<py::tuple>()[0].ptr()));
    if (PyErr_Occurred()) throw py::error_already_set();
    const Py_ssize_t n = py::len(values);

    py::handle pd = pandas();
    py::object na = pd.attr("NA"), nat = pd.attr("NaT"), isna = pd.attr("isna");
    py::object others = zdo::steal(PySet_New(nullptr));
    DistinctCounter counter(limit);
    for (Py_ssize_t i = 0; i < n && !counter.full(); ++i) {
        PyObject* value = items[i];
        if (PyUnicode_Check(value)) {
#if PY_VERSION_HEX < 0x030C0000
            zdo::check(PyUnicode_READY(value));
#endif
            const auto kind = static_cast<std::uint32_t>(PyUnicode_KIND(value));
            counter.add(static_cast<const unsigned char*>(PyUnicode_DATA(value)),
                        static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)) * kind, kind, i);
            continue;
        }
        if (is_missing_object(value, na, nat, isna)) continue;
        const Py_ssize_t before = PySet_GET_SIZE(others.ptr());
        if (PySet_Add(others.ptr(), value) < 0) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();  // unhashable: a value of its own
            counter.add_new(i);
        } else if (PySet_GET_SIZE(others.ptr()) > before) {
            counter.add_new(i);
        }
    }
    return result(counter);
}

// ------------------------------------------------------------------ numpy and the rest

// Distinct values of `values` at the rows where `valid` holds, by numpy.
py::object count_numpy(py::handle values, py::handle valid, std::int64_t limit) {
    py::handle np = numpy();
    py::object rows = np.attr("flatnonzero")(valid);
    if (py::len(rows) == 0) return py::make_tuple(py::int_(0), np.attr("empty")(0, py::arg("dtype") = "int64"));
    py::tuple unique = np.attr("unique")(zdo::get_item(values, rows), py::arg("return_index") = true);
    py::object first = np.attr("sort")(zdo::get_item(rows, unique[1]));
    const std::int64_t count = std::min<std::int64_t>(py::len(first), limit);
    py::object head = zdo::get_item(first, py::slice(0, count, 1));
    return py::make_tuple(py::int_(count), head.attr("astype")("int64"));
}

// ------------------------------------------------------------------ categorical columns

// The first row of each of `categories` codes (a negative code is a missing value),
// in one pass that stops once every code or `limit` of them was seen.
py::object count_of_codes(py::handle codes_array, std::int64_t categories, std::int64_t limit) {
    py::object codes = numpy().attr("ascontiguousarray")(codes_array);
    const std::int64_t length = py::len(codes);
    std::vector<std::int64_t> rows;
    if (length > 0) {
        Buffer buffer(codes, PyBUF_C_CONTIGUOUS);
        const void* data = buffer.bytes();
        switch (buffer.itemsize()) {
            case 1: rows = zdo::tally::first_rows_of_codes(static_cast<const std::int8_t*>(data), length, categories, limit); break;
            case 2: rows = zdo::tally::first_rows_of_codes(static_cast<const std::int16_t*>(data), length, categories, limit); break;
            case 4: rows = zdo::tally::first_rows_of_codes(static_cast<const std::int32_t*>(data), length, categories, limit); break;
            case 8: rows = zdo::tally::first_rows_of_codes(static_cast<const std::int64_t*>(data), length, categories, limit); break;
            default: zdo::raise(PyExc_TypeError, "categorical codes of an unexpected width");
        }
    }
    return py::make_tuple(py::int_(static_cast<std::int64_t>(rows.size())), rows_array(rows));
}

py::object count_codes(py::handle series, std::int64_t limit) {
    return count_of_codes(series.attr("cat").attr("codes").attr("to_numpy")(),
                          py::len(series.attr("cat").attr("categories")), limit);
}

py::object count_distinct(py::handle series, py::handle limit_value) {
    long long limit = PyLong_AsLongLong(limit_value.ptr());
    if (limit == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (limit < 0) limit = 0;

    py::handle pd = pandas();
    py::handle np = numpy();
    py::object dtype = series.attr("dtype");
    if (zdo::is_instance(dtype, pd.attr("CategoricalDtype"))) return count_codes(series, limit);
    py::object chunked = arrow_texts(series, dtype);
    if (!chunked.is_none()) return count_arrow(chunked, limit);
    const bool python_strings = zdo::is_instance(dtype, pd.attr("StringDtype")) &&
                                py::str(dtype.attr("storage")).equal(py::str("python"));
    const bool numpy_dtype = zdo::is_instance(dtype, np.attr("dtype"));
    if (python_strings || (numpy_dtype && py::str(dtype.attr("kind")).equal(py::str("O"))))
        return count_objects(series, limit);
    if (numpy_dtype) {
        const std::string kind = py::str(dtype.attr("kind"));
        if (kind.size() == 1 && std::string("biufcmM").find(kind[0]) != std::string::npos)
            return count_numpy(series.attr("to_numpy")(), series.attr("notna")().attr("to_numpy")(), limit);
    }
    // Other extension dtypes: pandas numbers the values in order of first appearance (the
    // missing ones -1), so the first row of each number is its value's first row.
    py::tuple factorized = pd.attr("factorize")(series);
    return count_of_codes(factorized[0], py::len(factorized[1]), limit);
}

}  // namespace

ZDO_MODULE(m) {
    zdo::def(m, "count_distinct", {p("series"), p("limit")}, zdo::body<count_distinct>,
             "(count, rows): the number of distinct values of `series` that are not missing, counted no "
             "further than `limit`, and the position of the first row of each counted value, in row order.");
}
