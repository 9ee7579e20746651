// A one-dimensional buffer of a numpy array, held while a kernel reads or
// writes it (the buffer protocol, without numpy's headers).
#pragma once

#include "glue.hpp"

#include <cstddef>
#include <cstdint>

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

}  // namespace zdo
