// Hashable forms of the values of an object column, for counting distinct
// values of columns that hold lists, dicts or sets (typical of JSON data).
#pragma once

#include "zdo/glue.hpp"

namespace tally {

// The series itself when every value has a hash; otherwise a new object
// series of the same length in which every value without a hash is replaced
// by a hashable form: two forms are equal exactly when the values are
// (a list and a tuple with the same items stay apart, as they do in Python).
// Lists, tuples, dicts, sets, bytearrays and numpy arrays have a form, also
// nested; any other value without a hash raises TypeError.
pybind11::object hashable_form(pybind11::handle series);

}  // namespace tally
