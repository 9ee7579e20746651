// Distinct and missing counts of an array of Python objects that holds texts
// and missing markers, read without the interpreter lock.
//
// Only the objects' own memory is read (their type, the code units of a str,
// the value of a float); nothing is called and no reference count changes, so
// the work can run on any thread while the array keeps its objects alive.
#pragma once

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include "tally_kernel.hpp"

namespace tally {

// The missing markers besides None and the float NaN: pandas' NA and NaT.
struct Markers {
    PyObject* na = nullptr;
    PyObject* nat = nullptr;
};

// n object pointers, `stride` bytes apart.  Rows hold str objects (exactly
// str, not a subclass), None, a float NaN (exactly float), NA or NaT; any other
// object makes the column unsupported.
Counts count_objects(const char* data, int64_t n, int64_t stride, const Markers& markers, int threads = 1);

// The distinct texts of such an array with their first rows and counts (tally_texts).
bool tally_objects(const char* data, int64_t n, int64_t stride, const Markers& markers, int threads,
                   std::vector<ValueTally>& out);

}  // namespace tally
