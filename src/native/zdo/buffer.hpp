// A one-dimensional buffer of a numpy array, held while a kernel reads or
// writes it (the buffer protocol, without numpy's headers).
#pragma once

#include "arrow.hpp"
#include "glue.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zdo {

class Buffer {
public:
    Buffer(py::handle array, bool writable) {
        check(PyObject_GetBuffer(array.ptr(), &view_,
                                 writable ? (PyBUF_STRIDES | PyBUF_FORMAT | PyBUF_WRITABLE) : PyBUF_RECORDS_RO));
        if (view_.ndim != 1) {
            PyBuffer_Release(&view_);
            raise(PyExc_TypeError, "expected a one-dimensional array");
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

// The chunks of the pyarrow ChunkedArray `chunked` of fixed-width values or
// booleans, appended to `out` (their buffers live as long as `chunked`);
// false when a chunk is not laid out as a validity bitmap and its values.
inline bool arrow_chunks(py::handle chunked, std::vector<arrow::Chunk>& out) {
    auto address = [](py::handle buffer) {
        void* pointer = PyLong_AsVoidPtr(py::object(buffer.attr("address")).ptr());
        if (!pointer && PyErr_Occurred()) throw py::error_already_set();
        return pointer;
    };
    for (py::handle chunk : py::iter(chunked.attr("chunks"))) {
        py::object buffers = chunk.attr("buffers")();
        if (py::len(buffers) != 2) return false;
        py::object validity = get_item(buffers, py::int_(0));
        py::object values = get_item(buffers, py::int_(1));
        arrow::Chunk piece;
        piece.length = static_cast<int64_t>(py::len(chunk));
        if (values.is_none()) {
            if (piece.length > 0) return false;
            continue;
        }
        piece.validity = validity.is_none() ? nullptr : static_cast<const uint8_t*>(address(validity));
        piece.values = address(values);
        piece.offset = py::object(chunk.attr("offset")).cast<int64_t>();
        out.push_back(piece);
    }
    return true;
}

}  // namespace zdo
