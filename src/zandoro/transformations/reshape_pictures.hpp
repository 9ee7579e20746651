// The pictures that the two reshaping forms show above their inputs
// (zandoro.transformations.longifier and .widener include this header; each
// module reads its own ZANDORO_LIBRARY_ROOT_PATH).
#pragma once

#include "zdo/glue.hpp"

namespace {

// The bytes of a picture shipped under <package>/assets/img; a missing file
// raises the interpreter's file error.
inline pybind11::object picture(const char* file_name) {
    pybind11::object folder = zdo::lookup("pathlib", "Path")(zdo::module_attr("ZANDORO_LIBRARY_ROOT_PATH"));
    pybind11::object path =
        folder.attr("__truediv__")("assets").attr("__truediv__")("img").attr("__truediv__")(file_name);
    return path.attr("read_bytes")();
}

}  // namespace
