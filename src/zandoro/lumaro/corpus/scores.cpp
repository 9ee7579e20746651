// How well one column predicts another: the score sentence above the scored
// relation views, the ranked predictors of a target, the score matrix of all
// pairs of chosen columns, the correlation heat map, and the show-and-hide
// toggle of the column summaries.
//
//   sentence:     model_score_sentence, _model_score_html_statement
//   predictors:   ov_score_features, PredictorsList, create_dt_score_focus_row,
//                 predictors
//   heat maps:    bivariate_scores_heatmap (a click on a tile shows `plot` of
//                 its column and row), _scores_for_ov_scores_heatmap_,
//                 _coordinates_for_ov_scores_heatmap_, NivolaHeatmap, patterns,
//                 correlation_heatmap, correlations
//   toggle:       create_toggle_output
//
// Scores come from the score library (bound as `nv`), seeded by the option
// "global.random_seed" read at every call.  The score matrix of `patterns` is
// computed by `nv.matrix`, pairs in parallel native threads, behind a progress
// bar with a "Cancel" button; a newer press of "Execute" cancels the matrix it
// replaces.  A cancelled matrix shows a notice, never a partial result.
//
// Texts: labels and values placed into HTML are escaped; the target written
// into the copyable call of `predictors` is a Python literal.

#include "corpus.hpp"
#include "zdo/html.hpp"
#include "zdo/runs.hpp"
#include "zdo/widgets.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace py = pybind11;
using corpus::global;
using corpus::own_tab_bar;
using corpus::p;

// ------------------------------------------------------------------ small helpers

using zdo::call;
using zdo::copy_of;
using zdo::list_of;
using zdo::text_of;
using zdo::html_of;

using corpus::widgets;

// A number with three digits after the decimal point, as format(value, ".3f").
std::string fixed3(py::handle value) {
    py::str three_decimals(".3f");
    return std::string(py::str(zdo::steal(PyObject_Format(value.ptr(), three_decimals.ptr()))));
}

bool equal(py::handle a, py::handle b) { return zdo::truthy(zdo::steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ))); }

// A new list of the items of `items` (never the caller's list itself).
py::list new_list(py::handle items) {
    return py::reinterpret_steal<py::list>(zdo::steal(PySequence_List(items.ptr())).release());
}

// `own` followed by the caller's keyword options, as a call `f(a=..., **kwargs)`
// builds them: a keyword given twice is the interpreter's TypeError.
py::dict with_keywords(std::initializer_list<std::pair<const char*, py::object>> own, py::handle kwargs,
                       const char* callee) {
    py::dict out = copy_of(kwargs);
    for (const auto& [name, value] : own) {
        if (out.contains(name))
            zdo::raise(PyExc_TypeError,
                       std::string(callee) + "() got multiple values for keyword argument '" + name + "'");
        out[name] = value;
    }
    return out;
}

py::object seed() { return global("get_option")("global.random_seed"); }

// `a / b` as the interpreter divides (a float).
py::object fraction(Py_ssize_t a, Py_ssize_t b) {
    return zdo::steal(PyNumber_TrueDivide(py::int_(a).ptr(), py::int_(b).ptr()));
}

// A list sorted by `key`, highest first; equal values keep their order.
py::object sorted_highest_first(py::handle items, const char* key) {
    py::dict kwargs;
    kwargs["key"] = zdo::lookup("operator", "itemgetter")(key);
    kwargs["reverse"] = py::bool_(true);
    return call(global("sorted"), py::make_tuple(items), kwargs);
}

py::object function_hint(const std::string& hint, py::handle kwargs) {
    return corpus::function_hint(hint, copy_of(kwargs));
}

std::string df_old() { return text_of(global("DF_OLD")); }

py::object score_link() { return global("_link")(global("NIVOLA_REPO_LINK"), "Orvane Score"); }

// The hint below the score heat maps, until a tile is clicked.
py::object click_hint() {
    return global("notification")("Click on a heatmap cell to inspect the relationship", py::arg("type") = "info");
}

// ------------------------------------------------------------------ the score sentence

py::object model_score_sentence(py::handle score) {
    py::object c = zdo::get_item(score, py::str("case"));
    auto field = [&](const char* key) { return html_of(zdo::get_item(score, py::str(key))); };
    auto number = [&](const char* key) { return fixed3(zdo::get_item(score, py::str(key))); };
    auto link = [&]() { return text_of(global("_link")(global("NIVOLA_REPO_LINK"), "NVS")); };
    auto is = [&](const char* name) { return equal(c, py::str(name)); };

    if (is("regression") || is("classification")) {
        std::string x = field("x"), y = field("y"), nivola = number("nivola");
        std::string model = number("model_score"), metric = field("metric"), baseline = number("baseline_score");
        return py::str(x + " predicts " + y + " with " + nivola + " " + link() + " (" + model + " " + metric +
                       " with " + baseline + " baseline) ");
    }
    if (is("predict_itself")) return py::str("");
    if (is("feature_is_id")) {
        std::string x = field("x"), y = field("y");
        return py::str(x + " cannot predict " + y + " because " + x + " is an ID column");
    }
    if (is("target_is_id")) {
        std::string x = field("x"), y = field("y");
        return py::str(x + " cannot predict " + y + " because " + y + " is an ID column");
    }
    if (is("target_is_constant")) {
        return py::str(field("y") + " can always be predicted perfectly because it only has a single value");
    }
    std::string x = field("x"), y = field("y"), nivola = number("nivola");
    return py::str(x + " predicts " + y + " with " + nivola + " " + link() + " (" + field("case") + ") ");
}

py::object model_score_html_statement(py::handle df, py::handle target, py::handle feature, py::dict /*kwargs*/) {
    py::dict options;
    options["x"] = feature;
    options["y"] = target;
    options["random_seed"] = seed();
    options["catch_errors"] = py::bool_(true);
    py::object result = call(global("nv").attr("score"), py::make_tuple(df), options);
    if (zdo::truthy(zdo::get_item(result, py::str("is_valid_score")))) {
        return widgets("HTML")(global("model_score_sentence")(result));
    }
    return widgets("HTML")("<p>We could not compute a score for '" + html_of(feature) + "' predicting '" +
                           html_of(target) + "'</p>");
}

// ------------------------------------------------------------------ feature scores

py::object ov_score_features(py::handle df, py::handle target, py::handle progress, py::dict /*kwargs*/) {
    py::list columns = new_list(df.attr("columns"));
    const Py_ssize_t n = py::len(columns);
    py::list entries;
    for (Py_ssize_t index = 0; index < n; ++index) {
        py::object column = columns[index];
        py::dict options;
        options["x"] = column;
        options["y"] = target;
        options["invalid_score"] = global("ORVANE_ERROR_SCORE");
        options["random_seed"] = seed();
        options["catch_errors"] = py::bool_(true);
        py::object result = call(global("nv").attr("score"), py::make_tuple(df), options);
        py::dict entry;
        entry["score"] = zdo::get_item(result, py::str("nivola"));
        entry["feature"] = column;
        entries.append(entry);
        if (zdo::truthy(progress)) progress.attr("value") = fraction(index, n);
    }
    return sorted_highest_first(entries, "score");
}

// ------------------------------------------------------------------ progress rows

// The progress row a view shows while it computes belongs to that one
// computation: once the view shows something else (its result, a notice, or
// the error that stopped it) the row is closed, so that no view leaves one
// behind each time it is made again.
class ProgressRow {
public:
    ProgressRow(py::handle view, py::object row) : view_(view), row_(std::move(row)) {}
    ProgressRow(const ProgressRow&) = delete;
    ProgressRow& operator=(const ProgressRow&) = delete;
    // An error leaves the view: the loading widget takes the row's place until
    // the view shows the error.
    ~ProgressRow() {
        if (!row_) return;
        try {
            view_.attr("set_content")(view_.attr("loading"));
            zdo::widgets::close_tree(row_);
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable("closing the progress row of an analysis view");
        } catch (...) {
            // A destructor lets nothing out: the error that ends the view goes on.
        }
    }
    // Called after the view has shown what replaces the row.
    void replaced() {
        if (!row_) return;
        py::object row = std::move(row_);
        row_ = py::object();
        zdo::widgets::close_tree(row);
    }

private:
    py::handle view_;
    py::object row_;
};

// ------------------------------------------------------------------ predictors list

void PredictorsList_init_embeddable(py::handle self, py::handle df, py::handle target, py::handle df_column_indices,
                                    py::dict kwargs) {
    py::object progress = widgets("FloatProgress")(py::arg("value") = 0.0, py::arg("min") = 0.0,
                                                   py::arg("max") = 1.0);
    self.attr("set_content")(self.attr("loading"), progress);
    ProgressRow shown_progress(self, progress);

    py::list features = new_list(df_column_indices);
    const Py_ssize_t steps = py::len(features);
    py::list valid, excluded;
    for (Py_ssize_t index = 0; index < steps; ++index) {
        py::object feature = features[index];
        if (equal(feature, target)) continue;
        py::dict options;
        options["df"] = df;
        options["x"] = feature;
        options["y"] = target;
        options["random_seed"] = seed();
        options["catch_errors"] = py::bool_(true);
        py::object result = call(global("nv").attr("score"), py::tuple(), options);
        if (zdo::truthy(zdo::get_item(result, py::str("is_valid_score")))) valid.append(result);
        else excluded.append(feature);
        progress.attr("value") = fraction(index, steps);
    }
    py::list sorted_scores(sorted_highest_first(valid, "nivola"));

    py::object hint = function_hint("zdo.predictors(" + df_old() + ", target=" + zdo::code_literal(target) + ")",
                                    kwargs);
    std::string header_text =
        py::len(sorted_scores) > 0
            ? "<h3>'" + html_of(target) + "' is predicted with 1 feature</h3><p>Score metric: <b>" +
                  text_of(score_link()) + "</b></p>"
            : std::string("It was not possible to calculate predictors.");
    py::list result_children = list_of({hint, widgets("HTML")(header_text)});
    py::object set_content = self.attr("set_content");
    call(set_content, py::tuple(result_children), py::dict());
    shown_progress.replaced();

    for (py::handle entry : sorted_scores) {
        py::dict options = with_keywords({{"df", zdo::borrow(df)},
                                          {"feature", zdo::get_item(entry, py::str("x"))},
                                          {"score", zdo::get_item(entry, py::str("nivola"))},
                                          {"target", zdo::borrow(target)}},
                                         kwargs, "create_dt_score_focus_row");
        result_children.append(call(global("create_dt_score_focus_row"), py::tuple(), options));
        call(set_content, py::tuple(result_children), py::dict());
    }
    if (py::len(excluded) > 0) {
        std::string names;
        for (Py_ssize_t i = 0; i < py::len(excluded); ++i) {
            if (i) names += "</b>, <b>";
            names += html_of(excluded[i]);
        }
        result_children.append(widgets("HTML")(
            "It was not possible to calculate a score for the following columns: <b>" + names + "</b>"));
    }
    call(set_content, py::tuple(result_children), py::dict());
}

// The click handler of a score row.  bound: (RelateColumns, feature, target,
// framekeeper, parent_tabs).
void open_relation(py::handle relate_columns, py::handle feature, py::handle target, py::handle framekeeper,
                   py::handle parent_tabs, py::handle /*button*/) {
    py::object view = relate_columns(py::arg("x") = feature, py::arg("y") = target,
                                     py::arg("framekeeper") = framekeeper, py::arg("parent_tabs") = parent_tabs);
    view.attr("render_in")(parent_tabs);
}

py::object create_dt_score_focus_row(py::handle /*df*/, py::handle feature, py::handle score, py::handle target,
                                     py::handle framekeeper, py::handle parent_tabs, py::dict /*kwargs*/) {
    py::object label = widgets("HTML")(fixed3(score) + " using '" + html_of(feature) + "'",
                                       py::arg("layout") = widgets("Layout")(py::arg("width") = "300px"));
    py::object relate_columns = zdo::import("zandoro.viz").attr("RelateColumns");
    py::object on_click = corpus::closure("create_dt_score_focus_row.<locals>.open_relation", {p("button")},
                                          zdo::body<open_relation>,
                                          py::make_tuple(relate_columns, feature, target, framekeeper, parent_tabs));
    py::object button = global("Button")(py::arg("description") = "show details", py::arg("icon") = "external-link",
                                         py::arg("on_click") = on_click);
    return widgets("HBox")(list_of({label, button}));
}

// The render callback of `predictors`.  bound: (df, target, kwargs).
py::object render_list(py::handle df, py::handle target, py::handle kwargs, py::handle df_column_indices) {
    py::list target_and_features = list_of({target});
    for (py::handle column : py::iter(df_column_indices)) target_and_features.append(column);
    // A label that several columns carry selects them all: no score can be
    // calculated for it, and the list would not say why.
    py::object repeated =
        corpus::repeated_columns_error(df, target_and_features, "Error when trying to show the Predictors:");
    if (repeated) return repeated;
    py::dict options = with_keywords({{"df_column_indices", target_and_features}}, kwargs, "PredictorsList");
    return call(global("PredictorsList"), py::make_tuple(df, target), options);
}

py::object predictors(py::handle df, py::handle target, py::dict kwargs) {
    py::object features_df = df.attr("head")(10).attr("drop")(py::arg("columns") = list_of({target}));
    py::object tab_bar = own_tab_bar(kwargs);
    py::object on_render = corpus::closure("predictors.<locals>.render_list", {p("df_column_indices")},
                                           zdo::body<render_list>, py::make_tuple(df, target, kwargs));
    py::dict options = with_keywords(
        {{"df", features_df}, {"max_columns", py::int_(100)}, {"on_render", on_render}}, kwargs, "ColumnsReducer");
    py::object reducer = call(global("ColumnsReducer"), py::tuple(), options);
    if (tab_bar.is_none()) return reducer;
    return py::make_tuple(reducer, tab_bar);
}

// ------------------------------------------------------------------ clickable heat map

// The column of `df` a clicked label stands for: plotly hands the label back
// as it drew it, so a column whose label is not text is found by its text.
py::object column_of(py::handle df, py::handle clicked) {
    py::str text(clicked);
    if (df.is_none()) return std::move(text);
    py::object columns = df.attr("columns");
    if (zdo::contains(columns, text)) return std::move(text);
    for (py::handle column : py::iter(columns)) {
        if (text_of(column) == std::string(text)) return zdo::borrow(column);
    }
    return std::move(text);
}

// A clicked label as the column names it: the tiles show texts escaped
// (zandoro.helper.figures), and the click reports them so.
py::object as_written(py::handle clicked) {
    if (!PyUnicode_Check(clicked.ptr())) return zdo::borrow(clicked);
    return zdo::lookup("html", "unescape")(clicked);
}

// The click handler of a score heat map.  bound: (df, compare_outlet, kwargs).
void handle_click(py::handle df, py::handle compare_outlet, py::handle kwargs, py::handle /*trace*/,
                  py::handle points, py::handle /*state*/) {
    py::object xs = points.attr("xs"), ys = points.attr("ys");
    if (py::len(xs) == 0 || py::len(ys) == 0) return;  // a click beside the tiles
    compare_outlet.attr("children") = list_of({global("get_loading_widget")()});
    py::object y = column_of(df, as_written(zdo::get_item(ys, py::int_(0))));
    py::object x = column_of(df, as_written(zdo::get_item(xs, py::int_(0))));
    py::object view;
    try {
        view = call(global("plot"), py::make_tuple(df, x, y), copy_of(kwargs));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_Exception)) throw;
        // Shown where the comparison would be, instead of a loading widget that never ends.
        zdo::lookup("zandoro.helper.utils", "log_error")("lumaro", "bivariate_scores_heatmap",
                                                         "comparison of a clicked tile failed",
                                                         py::arg("error") = error.value());
        std::string message = "<b>The comparison of '" + html_of(x) + "' and '" + html_of(y) +
                              "' could not be shown.</b><br>" + html_of(py::handle(reinterpret_cast<PyObject*>(Py_TYPE(error.value().ptr()))).attr("__name__")) +
                              ": " + html_of(error.value());
        view = global("notification")(message, py::arg("type") = "error");
    }
    compare_outlet.attr("children") = list_of({view});
}

// The height of a score or correlation matrix: 300 pixels while its rows fit
// into them; a matrix of more columns grows by a row height per column, below
// which its column labels (turned upright when they crowd) and the axis title
// find their room.  Such a matrix labels every row and column (plotly leaves
// labels out where they crowd) and makes its margins as wide as its labels.
constexpr Py_ssize_t kMatrixHeight = 300;
constexpr Py_ssize_t kMatrixRowHeight = 20;
constexpr Py_ssize_t kMatrixTopMargin = 30;
constexpr Py_ssize_t kMatrixTitleHeight = 50;
constexpr Py_ssize_t kMatrixLabelCharWidth = 7;
constexpr Py_ssize_t kMatrixLongestLabel = 40;  // characters; longer labels are not given more room

Py_ssize_t heatmap_height(py::handle x, py::handle y, py::dict xaxis, py::dict yaxis) {
    const Py_ssize_t rows = py::len(y);
    Py_ssize_t longest = 0;
    for (py::handle label : py::iter(x)) longest = std::max(longest, static_cast<Py_ssize_t>(py::len(py::str(label))));
    longest = std::min(longest, kMatrixLongestLabel);
    const Py_ssize_t needed =
        kMatrixTopMargin + rows * kMatrixRowHeight + kMatrixTitleHeight + longest * kMatrixLabelCharWidth;
    if (needed <= kMatrixHeight) return kMatrixHeight;
    for (py::dict axis : {xaxis, yaxis}) {
        axis["dtick"] = 1;
        axis["automargin"] = py::bool_(true);
    }
    return needed;
}

py::object bivariate_scores_heatmap(py::handle x, py::handle y, py::handle heatmap_z, py::handle colorscale,
                                    py::handle zmin, py::handle zmax, py::handle df, py::handle compare_outlet,
                                    py::handle outlet, py::handle /*loading*/, py::handle x_axis_title,
                                    py::handle y_axis_autorange, py::dict kwargs) {
    py::object go = global("go");
    py::object trace = go.attr("Heatmap")(py::arg("x") = x, py::arg("y") = y, py::arg("z") = heatmap_z,
                                          py::arg("colorscale") = colorscale, py::arg("zmin") = zmin,
                                          py::arg("zmax") = zmax, py::arg("reversescale") = false);
    py::dict xaxis, yaxis;
    xaxis["title"] = x_axis_title;
    xaxis["type"] = "category";
    yaxis["autorange"] = y_axis_autorange;
    yaxis["type"] = "category";
    py::dict settings = copy_of(global("PLOTLY_BACKGROUND"));
    settings["xaxis"] = xaxis;
    settings["yaxis"] = yaxis;
    settings["autosize"] = py::bool_(true);
    settings["height"] = py::int_(heatmap_height(x, y, xaxis, yaxis));
    settings["margin"] = go.attr("layout").attr("Margin")(py::arg("t") = 30);
    py::object layout = call(go.attr("Layout"), py::tuple(), settings);
    py::object figure = corpus::figure_widget(list_of({trace}), layout);
    py::object on_click = corpus::closure("bivariate_scores_heatmap.<locals>.handle_click",
                                          {p("trace"), p("points"), p("state")}, zdo::body<handle_click>,
                                          py::make_tuple(df, compare_outlet, kwargs));
    zdo::get_item(figure.attr("data"), py::int_(0)).attr("on_click")(on_click);
    outlet.attr("children") = list_of({figure});
    return zdo::borrow(outlet);
}

// ------------------------------------------------------------------ score matrix

py::object scores_for_ov_scores_heatmap(py::handle df, py::handle df_column_indices, py::handle progress,
                                        py::dict kwargs) {
    py::list chosen = new_list(df_column_indices);
    const Py_ssize_t n = py::len(chosen);
    py::list heatmap_scores;
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object target = chosen[i];
        py::object scores = call(global("ov_score_features"), py::make_tuple(df, target), copy_of(kwargs));
        py::list summary_scores;
        for (py::handle column : chosen) {
            py::object found;
            for (py::handle entry : py::iter(scores)) {
                if (equal(zdo::get_item(entry, py::str("feature")), column)) {
                    found = zdo::borrow(entry);
                    break;
                }
            }
            if (!found) zdo::raise(PyExc_KeyError, zdo::repr(column) + " is not a column of the data frame");
            summary_scores.append(found);
        }
        py::dict entry;
        entry["target"] = target;
        entry["scores"] = summary_scores;
        heatmap_scores.append(entry);
        if (!progress.is_none()) progress.attr("value") = fraction(i, n);
    }
    return std::move(heatmap_scores);
}

py::object coordinates_for_ov_scores_heatmap(py::handle /*df*/, py::handle heatmap_scores,
                                             py::handle df_column_indices, py::dict /*kwargs*/) {
    py::list heatmap_z;
    for (py::handle entry : py::iter(heatmap_scores)) {
        py::list row;
        for (py::handle score : py::iter(zdo::get_item(entry, py::str("scores"))))
            row.append(zdo::get_item(score, py::str("score")));
        heatmap_z.append(row);
    }
    heatmap_z.attr("reverse")();
    py::list x = new_list(df_column_indices);
    py::list y = new_list(df_column_indices);
    y.attr("reverse")();
    return py::make_tuple(x, y, heatmap_z);
}

// Whether the matrix of a view was cancelled: by its "Cancel" button, by a
// newer press of "Execute" that replaced the view, or by closing the view.
bool cancel_requested(py::handle view) {
    return zdo::truthy(py::getattr(view, "cancel_requested", py::bool_(false))) || zdo::is_closed(view);
}

// The progress callback of the matrix, on the thread that computes it.
// bound: (view, progress bar).
void matrix_progress(py::handle view, py::handle progress, py::handle done, py::handle total) {
    if (cancel_requested(view)) zdo::raise(PyExc_RuntimeError, "the calculation was cancelled");
    if (zdo::truthy(total)) progress.attr("value") = zdo::steal(PyNumber_TrueDivide(done.ptr(), total.ptr()));
}

// The "Cancel" button of a matrix.  bound: (view,).
void cancel_matrix(py::handle view, py::handle button) {
    view.attr("cancel_requested") = py::bool_(true);
    button.attr("disabled") = py::bool_(true);
    button.attr("description") = "Cancelling ...";
}

void show_cancelled(py::handle view) {
    view.attr("set_content")(global("notification")(
        "<b>The calculation of the score matrix was cancelled.</b> No scores are shown.", py::arg("type") = "error"));
}

void show_cancelled(py::handle view, ProgressRow& row) {
    show_cancelled(view);
    row.replaced();
}

void NivolaHeatmap_init_embeddable(py::handle self, py::handle df, py::handle df_column_indices, py::dict kwargs) {
    if (cancel_requested(self)) return show_cancelled(self);
    py::object progress = widgets("FloatProgress")(py::arg("value") = 0.0, py::arg("min") = 0.0,
                                                   py::arg("max") = 1.0);
    py::object on_cancel = corpus::closure("NivolaHeatmap.init_embeddable.<locals>.cancel", {p("button")},
                                           zdo::body<cancel_matrix>, py::make_tuple(self));
    py::object cancel = global("Button")(py::arg("description") = "Cancel", py::arg("on_click") = on_cancel);
    py::object progress_row = widgets("HBox")(list_of({progress, cancel}));
    self.attr("set_content")(progress_row, self.attr("loading"));
    ProgressRow shown_progress(self, progress_row);

    py::list chosen = new_list(df_column_indices);
    const Py_ssize_t n = py::len(chosen);

    // Every ordered pair of the chosen columns, target by target; each score
    // is the one `nv.score` gives for the pair.
    py::object on_progress = corpus::closure("NivolaHeatmap.init_embeddable.<locals>.progress",
                                             {p("done"), p("total")}, zdo::body<matrix_progress>,
                                             py::make_tuple(self, progress));
    py::dict options;
    options["columns"] = chosen;
    options["invalid_score"] = global("ORVANE_ERROR_SCORE");
    options["random_seed"] = seed();
    options["catch_errors"] = py::bool_(true);
    options["progress"] = on_progress;
    py::object matrix;
    try {
        matrix = call(global("nv").attr("matrix"), py::make_tuple(df), options);
    } catch (py::error_already_set&) {
        if (cancel_requested(self)) return show_cancelled(self, shown_progress);
        throw;
    }
    if (cancel_requested(self)) return show_cancelled(self, shown_progress);

    py::list values = new_list(zdo::get_item(matrix, py::str("nivola")).attr("tolist")());
    py::list heatmap_scores;
    for (Py_ssize_t t = 0; t < n; ++t) {
        py::list scores;
        for (Py_ssize_t f = 0; f < n; ++f) {
            py::dict entry;
            entry["score"] = values[t * n + f];
            entry["feature"] = chosen[f];
            scores.append(entry);
        }
        py::dict entry;
        entry["target"] = chosen[t];
        entry["scores"] = scores;
        heatmap_scores.append(entry);
    }
    py::dict coordinate_options;
    coordinate_options["df_column_indices"] = chosen;
    py::tuple xyz = call(global("_coordinates_for_ov_scores_heatmap_"), py::make_tuple(df, heatmap_scores),
                         coordinate_options);

    // Made with the result: a view closed before has no box left open.
    py::object compare_outlet = widgets("VBox")();
    py::dict heatmap_options = with_keywords({{"df", zdo::borrow(df)}, {"compare_outlet", compare_outlet}}, kwargs,
                                             "bivariate_scores_heatmap");
    py::object heatmap = call(global("bivariate_scores_heatmap"), xyz, heatmap_options);
    py::object title = widgets("HTML")("Each cell shows the <b>" + text_of(score_link()) +
                                       "</b> of the feature on the x axis for the target on the y axis.");
    compare_outlet.attr("children") = list_of({click_hint()});
    self.attr("set_content")(title, heatmap, compare_outlet);
    shown_progress.replaced();
}

// The render callback of `patterns`.  bound: (df, kwargs, [the view shown last]).
py::object render_patterns(py::handle df, py::handle kwargs, py::handle last, py::handle df_column_indices) {
    py::object previous = zdo::get_item(last, py::int_(0));
    if (!previous.is_none()) previous.attr("cancel_requested") = py::bool_(true);
    py::dict options = with_keywords({{"df_column_indices", zdo::borrow(df_column_indices)}}, kwargs, "NivolaHeatmap");
    py::object view = call(global("NivolaHeatmap"), py::make_tuple(df), options);
    zdo::set_item(last, py::int_(0), view);
    return view;
}

py::object patterns(py::handle df, py::tuple /*args*/, py::dict kwargs) {
    py::object hint = function_hint("zdo.patterns(" + df_old() + ")", kwargs);
    py::object on_render = corpus::closure("patterns.<locals>.render", {p("df_column_indices")},
                                           zdo::body<render_patterns>,
                                           py::make_tuple(df, kwargs, list_of({py::none()})));
    py::dict options = with_keywords({{"df", zdo::borrow(df)},
                                      {"max_columns", py::int_(100)},
                                      {"on_render", on_render},
                                      {"render_content_after_init", py::bool_(false)}},
                                     kwargs, "ColumnsReducer");
    py::object reducer = call(global("ColumnsReducer"), py::tuple(), options);
    return py::make_tuple(hint, reducer);
}

// ------------------------------------------------------------------ correlations

// Values as the figure sends them to the browser: nested lists in which a
// missing coefficient is None (the browser's JSON has no NaN).
py::object for_figure(py::handle table) {
    py::object np = global("np");
    py::object values = np.attr("asarray")(table, py::arg("dtype") = "float64");
    py::object as_objects = values.attr("astype")("object");
    zdo::set_item(as_objects, np.attr("isnan")(values), py::none());
    return as_objects.attr("tolist")();
}

// Why no coefficient could be calculated, when none could: a coefficient needs
// two rows, and columns whose values vary (a column of one value, or of missing
// values only, correlates with nothing, itself included).
py::object nothing_to_correlate(py::handle sample, py::handle chosen) {
    const Py_ssize_t rows = py::len(sample);
    std::string why;
    if (rows < 2) {
        why = "the dataframe has " + std::to_string(rows) + (rows == 1 ? " row" : " rows") +
              ", and a correlation needs at least 2 rows.<br>Please show the correlations of a dataframe with more "
              "rows.";
    } else {
        std::string names;
        py::list columns = new_list(chosen);
        const Py_ssize_t n = py::len(columns);
        for (Py_ssize_t i = 0; i < n && i < 5; ++i)
            names += std::string(i ? ", " : "") + "<b>" + html_of(columns[i]) + "</b>";
        if (n > 5) names += ", " + std::to_string(n - 5) + " more";
        why = std::string(n == 1 ? "the column " : "each of the columns ") + names +
              " holds one value at most (the same value in every row, or missing values), and a correlation "
              "needs values that vary.<br>Please choose columns with at least two different values.";
    }
    return global("notification")("There is nothing to draw: " + why, py::arg("type") = "warning");
}

py::object correlation_heatmap(py::handle df, py::handle df_column_indices, py::handle compare_outlet,
                               py::handle outlet, py::handle /*loading*/, py::dict kwargs) {
    py::object sample = global("maybe_sample_for_scores")(df);
    py::object chosen = new_list(df_column_indices.is_none() ? df.attr("columns") : zdo::borrow(df_column_indices));
    // Arrow columns as pandas holds them without Arrow: pandas' own reading of an
    // Arrow duration as floats fails (the rows are at most the sample's).
    py::object table =
        zdo::lookup("zandoro.arrow.counterparts", "counterpart_frame")(zdo::get_item(sample, chosen)).attr("corr")();
    table = table.attr("dropna")(py::arg("axis") = 0, py::arg("how") = "all");
    table = table.attr("dropna")(py::arg("axis") = 1, py::arg("how") = "all");
    py::list labels = new_list(table.attr("columns"));
    if (py::len(labels) == 0) {
        outlet.attr("children") = list_of({widgets("HTML")("Pearson correlation"), nothing_to_correlate(sample, chosen)});
        return zdo::borrow(outlet);
    }
    py::dict options = with_keywords({{"zmin", py::int_(-1)},
                                      {"zmax", py::int_(1)},
                                      {"colorscale", global("CORRELATION_HEATMAP_COLORSCALE")},
                                      {"df", zdo::borrow(df)},
                                      {"compare_outlet", zdo::borrow(compare_outlet)},
                                      {"x_axis_title", py::str("")},
                                      {"y_axis_autorange", py::str("reversed")}},
                                     kwargs, "bivariate_scores_heatmap");
    py::object heatmap =
        call(global("bivariate_scores_heatmap"), py::make_tuple(labels, labels, for_figure(table)), options);
    outlet.attr("children") = list_of({widgets("HTML")("Pearson correlation"), heatmap});
    return zdo::borrow(outlet);
}

// The render callback of `correlations`.  bound: (numeric frame, compare outlet, kwargs).
py::object render_correlations(py::handle df, py::handle compare_outlet, py::handle kwargs,
                               py::handle df_column_indices) {
    // A label that several columns carry would select them all, and the matrix
    // would repeat it in rows and columns.
    py::object repeated =
        corpus::repeated_columns_error(df, df_column_indices, "Error when trying to show the Correlations:");
    if (repeated) return repeated;
    py::dict options =
        with_keywords({{"df_column_indices", zdo::borrow(df_column_indices)}, {"compare_outlet", zdo::borrow(compare_outlet)}},
                      kwargs, "correlation_heatmap");
    return call(global("correlation_heatmap"), py::make_tuple(df), options);
}

py::object correlations(py::handle df, py::tuple /*args*/, py::dict kwargs) {
    py::object hint = function_hint("zdo.correlations(" + df_old() + ")", kwargs);
    py::object compare_outlet = widgets("VBox")();
    py::object numeric = df.attr("select_dtypes")("number");
    py::object on_render = corpus::closure("correlations.<locals>.render", {p("df_column_indices")},
                                           zdo::body<render_correlations>,
                                           py::make_tuple(numeric, compare_outlet, kwargs));
    py::dict options = with_keywords({{"df", numeric},
                                      {"max_columns", py::int_(100)},
                                      {"columns_name", py::str("numeric columns")},
                                      {"on_render", on_render}},
                                     kwargs, "ColumnsReducer");
    py::object reducer = call(global("ColumnsReducer"), py::tuple(), options);
    compare_outlet.attr("children") = list_of({click_hint()});
    return py::make_tuple(hint, reducer, compare_outlet);
}

// ------------------------------------------------------------------ toggle output

// Shows the content, rendering it on first use.  bound: (outlet, placeholder,
// callback, [loaded]).
void open_details(py::handle outlet, py::handle placeholder, py::handle callback, py::handle already_loaded) {
    outlet.attr("children") = list_of({placeholder});
    if (zdo::truthy(zdo::get_item(already_loaded, py::int_(0)))) return;
    zdo::borrow(callback)();
    zdo::set_item(already_loaded, py::int_(0), py::bool_(true));
}

// bound: (outlet,)
void close_details(py::handle outlet) { outlet.attr("children") = py::list(); }

// The click handler of a toggle button.  bound: (the two texts and their callbacks).
void click_button(py::handle deactive_description, py::handle deactive_callback, py::handle active_description,
                  py::handle active_callback, py::handle button) {
    if (equal(button.attr("description"), deactive_description)) {
        zdo::borrow(deactive_callback)();
        button.attr("description") = active_description;
    } else {
        zdo::borrow(active_callback)();
        button.attr("description") = deactive_description;
    }
}

py::object create_activatable_button(py::handle style, py::handle deactive_description, py::handle deactive_callback,
                                     py::handle active_description, py::handle active_callback) {
    py::object on_click = corpus::closure(
        "create_toggle_output.<locals>.create_activatable_button.<locals>.click_button", {p("button")},
        zdo::body<click_button>,
        py::make_tuple(deactive_description, deactive_callback, active_description, active_callback));
    return global("Button")(py::arg("description") = deactive_description, py::arg("style") = style,
                            py::arg("icon") = "search",
                            py::arg("layout") = widgets("Layout")(py::arg("width") = "200px"),
                            py::arg("on_click") = on_click);
}

py::object create_toggle_output(py::handle button_name, py::handle lazy_widget_old, py::handle style,
                                py::dict /*kwargs*/) {
    // Unpacked as `placeholder, callback = lazy_widget_old`.
    py::list items;
    for (py::handle item : py::iter(lazy_widget_old)) {
        if (py::len(items) == 2) zdo::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
        items.append(item);
    }
    if (py::len(items) < 2)
        zdo::raise(PyExc_ValueError,
                   "not enough values to unpack (expected 2, got " + std::to_string(py::len(items)) + ")");
    py::object placeholder = items[0], callback = items[1];
    py::list already_loaded = list_of({py::bool_(false)});
    py::object toggable_outlet = widgets("HBox")(py::list());

    py::object open = corpus::closure("create_toggle_output.<locals>.open_details", {}, zdo::body<open_details>,
                                      py::make_tuple(toggable_outlet, placeholder, callback, already_loaded));
    py::object close = corpus::closure("create_toggle_output.<locals>.close_details", {}, zdo::body<close_details>,
                                       py::make_tuple(toggable_outlet));
    std::string name = text_of(button_name);
    py::object button = create_activatable_button(style, py::str("show " + name), open, py::str("hide " + name), close);
    return py::make_tuple(button, toggable_outlet);
}

// ------------------------------------------------------------------ bindings

zdo::ClassRef PredictorsList_cls;
zdo::ClassRef NivolaHeatmap_cls;

const std::vector<const char*> kHighLevelAsync = {"high_level_function", "user_exposed_function", "catch_empty_df",
                                                  "reads_nan_as_missing", "embeddable_plain_async"};

const corpus::Definitions definitions{
    {"correlation_heatmap",
     [](py::handle) {
         return corpus::function("correlation_heatmap",
                                 {p("df"), p("df_column_indices", py::none()), p("compare_outlet", py::none()),
                                  p("outlet", py::none()), p("loading", py::none()), zdo::varkw()},
                                 zdo::body<correlation_heatmap>);
     },
     {"embeddable_with_outlet_blocking"}},
    {"correlations",
     [](py::handle) {
         return corpus::function("correlations", {p("df"), zdo::varargs(), zdo::varkw()}, zdo::body<correlations>);
     },
     kHighLevelAsync},
    {"ov_score_features",
     [](py::handle) {
         return corpus::function("ov_score_features", {p("df"), p("target"), p("progress", py::none()), zdo::varkw()},
                                 zdo::body<ov_score_features>);
     }},
    {"model_score_sentence",
     [](py::handle) {
         return corpus::function("model_score_sentence", {p("score")}, zdo::body<model_score_sentence>,
                                 "Create a natural language sentence about the model scores for a given nivola "
                                 "result");
     }},
    {"_model_score_html_statement",
     [](py::handle) {
         return corpus::function("_model_score_html_statement", {p("df"), p("target"), p("feature"), zdo::varkw()},
                                 zdo::body<model_score_html_statement>);
     },
     {"embeddable_plain_async"}},
    {"PredictorsList",
     [](py::handle m) {
         zdo::ClassBuilder cls(m, "PredictorsList", corpus::bases({"AsyncEmbeddable"}));
         cls.method("init_embeddable",
                    {p("df", py::none()), p("target", py::none()), p("df_column_indices", py::none()), zdo::varkw()},
                    zdo::body<PredictorsList_init_embeddable>);
         return cls.finish(&PredictorsList_cls);
     }},
    {"predictors",
     [](py::handle) {
         return corpus::function("predictors", {p("df"), p("target"), zdo::varkw()}, zdo::body<predictors>);
     },
     {"high_level_function", "user_exposed_function", "catch_empty_df", "reads_nan_as_missing",
      "embeddable_plain_blocking"}},
    {"_scores_for_ov_scores_heatmap_",
     [](py::handle) {
         return corpus::function("_scores_for_ov_scores_heatmap_",
                                 {p("df"), p("df_column_indices", py::none()), p("progress", py::none()), zdo::varkw()},
                                 zdo::body<scores_for_ov_scores_heatmap>);
     }},
    {"_coordinates_for_ov_scores_heatmap_",
     [](py::handle) {
         return corpus::function("_coordinates_for_ov_scores_heatmap_",
                                 {p("df"), p("heatmap_scores"), p("df_column_indices", py::none()), zdo::varkw()},
                                 zdo::body<coordinates_for_ov_scores_heatmap>);
     }},
    {"bivariate_scores_heatmap",
     [](py::handle) {
         return corpus::function(
             "bivariate_scores_heatmap",
             {p("x"), p("y"), p("heatmap_z"), p("colorscale", global("PATTERNS_HEATMAP_COLORSCALE")),
              p("zmin", py::none()), p("zmax", py::none()), p("df", py::none()), p("compare_outlet", py::none()),
              p("outlet", py::none()), p("loading", py::none()), p("x_axis_title", "features"),
              p("y_axis_autorange", py::none()), zdo::varkw()},
             zdo::body<bivariate_scores_heatmap>);
     },
     {"embeddable_with_outlet_blocking"}},
    {"create_toggle_output",
     [](py::handle) {
         return corpus::function("create_toggle_output",
                                 {p("button_name"), p("lazy_widget_old"), p("style", "secondary"), zdo::varkw()},
                                 zdo::body<create_toggle_output>);
     }},
    {"create_dt_score_focus_row",
     [](py::handle) {
         return corpus::function("create_dt_score_focus_row",
                                 {p("df"), p("feature"), p("score"), p("target"), p("framekeeper"), p("parent_tabs"),
                                  zdo::varkw()},
                                 zdo::body<create_dt_score_focus_row>);
     }},
    {"NivolaHeatmap",
     [](py::handle m) {
         zdo::ClassBuilder cls(m, "NivolaHeatmap", corpus::bases({"AsyncEmbeddable"}));
         cls.method("init_embeddable", {p("df", py::none()), p("df_column_indices", py::none()), zdo::varkw()},
                    zdo::body<NivolaHeatmap_init_embeddable>);
         return cls.finish(&NivolaHeatmap_cls);
     }},
    {"patterns",
     [](py::handle) {
         return corpus::function("patterns", {p("df"), zdo::varargs(), zdo::varkw()}, zdo::body<patterns>);
     },
     kHighLevelAsync},
};

}  // namespace
