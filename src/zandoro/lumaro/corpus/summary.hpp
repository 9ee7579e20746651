// What the column summary's two files (summary.cpp, summary_tables.cpp) share:
// small call and widget helpers, styled-table steps, value-count tables, lazy
// tab entries, toggles, and the lookup of views that other parts of the module
// bind (the grid preview, the relation views, the predictors).
#pragma once

#include "corpus.hpp"
#include "zdo/html.hpp"

#include <initializer_list>
#include <string>

namespace summary {

namespace py = pybind11;

// ------------------------------------------------------------------ calls and texts

// callable(*args, **kwargs), `a op b`, a list of the given objects: the glue's.
using zdo::call;
using zdo::compare;
using zdo::list_of;
// A copy of `kwargs` with `key` set to `value`.
py::dict with_keyword(py::handle kwargs, const char* key, py::handle value);
// "{}".format(value): the text a bare format field writes.
std::string text_of(py::handle value);
// text_of, escaped for HTML text content.
std::string escaped(py::handle value);
// The column `label` of a frame.
py::object column_of(py::handle df, py::handle label);

// ------------------------------------------------------------------ widgets

// widgets.<name>
py::object widget_class(const char* name);
py::object html(const std::string& value);
py::object vbox(py::list children);
py::object hbox(py::list children);

// ------------------------------------------------------------------ views of other parts of the module

// The module-level view `name` as it is bound when the returned function runs.
// Where nothing of that name is bound yet (its part of the module comes with a
// later version), the function returns a notice saying so instead of failing.
py::object view_or_notice(const char* name);
// The notice that a view is not available in this version.
py::object not_available_notice(const std::string& name);
// The object bound under `name` in the module namespace, or a null object.
py::object bound_or_null(const char* name);

// new_lazy_widget_decorator(function, *args, **kwargs)
py::object lazy(py::handle function, py::tuple args, py::dict kwargs);
// {"title": title, "content": content}
py::dict tab_entry(const char* title, py::handle content);

// The toggle box of a lazily built content: a VBox of the pair that
// create_toggle_output(name, lazy_content) returns, button above the box.
// Until that function is bound, an equivalent toggle of this file is used.
py::object toggle_box(py::handle name, py::handle lazy_content);

// ------------------------------------------------------------------ styled tables

// styler.bar(subset=[column], color=color, align="mid"[, width=width]); the
// width is held to [0, 100], and a width that is not a number counts as 0.
py::object bar(py::handle styler, py::handle column, py::handle color);
py::object bar(py::handle styler, py::handle column, py::handle color, double width);
// styler.set_properties(**{"background-color": ...}): white, or the colour the
// style sheet gives --zandoro-table-background (the theme's page colour).
py::object white_background(py::handle styler);
// The colour of the module constant `constant` (read now) as the CSS variable
// the style sheet sets in a dark theme, falling back to the constant's colour:
// "var(--zandoro-color-blue-light, #A1D8FF)" for COLOR_BLUE_LIGHT.
py::str themed_colour(const char* constant);
// styler.hide(axis="index")
py::object hide_index(py::handle styler);
// return_styled_df_as_widget(styler), and output.append_display_data(styler):
// the styled table drawn without the warning numpy gives while pandas draws a
// bar over a column whose values are all equal.
py::object styled_widget(py::handle styler);
void append_styled(py::handle output, py::handle styler);
// An output widget of class css_class that shows a styled table.
py::object styled_output(py::handle styler, const char* css_class);
// styler.format(escape="html", subset=[column]): text values of the column are
// shown as text, not as markup.
py::object escape_column(py::handle styler, py::handle column);

// ------------------------------------------------------------------ value counts

// series.value_counts(dropna=True); an object column of values without a hash
// (lists, dicts, sets) is counted on their hashable forms, each labelled with
// its first value.
py::object counted_values(py::handle series);

// The value-count table of a series: one row per distinct non-missing value,
// in the order of value_counts() unless `by_value` (then ordered by the
// value), with the columns [value_label, "Count", "%"] and, with `cumulative`,
// "Cum. count" and "Cum. %"; rows numbered from 0.  "%" is Count * 100.0
// divided by the number of non-missing values.  The frame is built by
// position, so a value label that equals another column's name ("Count", "%")
// is a column of its own.
py::object value_count_table(py::handle series, py::handle value_label, bool cumulative, bool by_value = false,
                             bool ascending = true);

// The HTML-escaped text of a value label for a table header.
py::str header_text(const std::string& text);

}  // namespace summary
