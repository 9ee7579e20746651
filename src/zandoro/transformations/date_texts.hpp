// Date texts pandas reads as a date the user did not type, without a word:
// "1,5", "1/5" and "Jan 5" as a day of the year 1, "10:30" as today at 10:30
// (a year the text does not hold), and digits other than 0-9 ("٣", full-width
// digits) as some date.  The forms that take a date typed as text refuse them
// alike (zandoro.transformations.cellwriter, Set values, and .sievework, Filter
// rows, include this header; each module gets its own copy of this inline
// function).
//
//   unmeant_date   the words of the refusal that follow the text, up to its
//                  examples; the empty text for a text that holds its year in
//                  the digits 0-9
#pragma once

#include "zdo/glue.hpp"

#include <string>

namespace date_texts {

namespace py = pybind11;

// Whether the year of the date pandas reads in `text` is none the text holds:
// dateutil, whose reading pandas falls back to, fills a missing year in from
// the default date it is given, so two defaults read two years.
inline bool year_filled_in(py::handle text) {
    py::object parse = zdo::lookup("dateutil.parser", "parse");
    py::object datetime = zdo::lookup("datetime", "datetime");
    zdo::Within quiet(zdo::lookup("warnings", "catch_warnings")());
    zdo::lookup("warnings", "simplefilter")("ignore");
    try {
        py::object first = parse(text, py::arg("default") = datetime(1, 1, 1));
        py::object second = parse(text, py::arg("default") = datetime(2, 2, 2));
        return !first.attr("year").equal(second.attr("year"));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return false;  // a text only pandas reads (its own formats, each with a year)
    }
}

// Whether `text` holds a digit other than 0-9 (Arabic-Indic, full-width, ...).
inline bool holds_other_digits(py::handle text) {
    for (py::handle character : text) {
        const std::string one = zdo::text_of(character);
        if (zdo::truthy(character.attr("isdigit")()) && !(one.size() == 1 && one[0] >= '0' && one[0] <= '9'))
            return true;
    }
    return false;
}

// The text `text`, which pandas reads as the point in time `read` (shown as
// the HTML `reads_as`), holds digits other than 0-9 or no year: the words that
// follow the text in the refusal, up to the examples of a `one` ("date") to
// type, such as " holds no year: pandas reads it as <b>0001-01-05</b>,
// filling in the year 1.<br>Please type the full date, such as ".  The empty
// text for a text that holds its year in the digits 0-9.
inline std::string unmeant_date(py::handle text, py::handle read, const std::string& reads_as, const std::string& one) {
    if (holds_other_digits(text))
        return " holds digits other than 0-9: pandas reads it as " + reads_as + ".<br>Please type the full " + one +
               " in the digits 0-9, such as ";
    if (year_filled_in(text))
        return " holds no year: pandas reads it as " + reads_as +
               (read.attr("year").cast<long>() == 1 ? ", filling in the year 1" : ", filling in today's date") +
               ".<br>Please type the full " + one + ", such as ";
    return std::string();
}

}  // namespace date_texts
