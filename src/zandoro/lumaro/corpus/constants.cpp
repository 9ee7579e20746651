// The named constants of the analysis module.  The functions read them by
// name from the module namespace whenever they run, so assigning a module
// attribute after the import changes what later calls do.

#include "corpus.hpp"

namespace corpus {

namespace {

// A colour scale: 20 stops [position, "rgb(r, g, b)"], positions ascending
// from the integer 0 to the integer 1; the 18 between are k/19 written to 15
// significant digits.
constexpr double kInnerPositions[18] = {
    0.0526315789473684, 0.105263157894737, 0.157894736842105, 0.210526315789474, 0.263157894736842,
    0.315789473684211,  0.368421052631579, 0.421052631578947, 0.473684210526316, 0.526315789473684,
    0.578947368421053,  0.631578947368421, 0.684210526315789, 0.736842105263158, 0.789473684210526,
    0.842105263157895,  0.894736842105263, 0.947368421052632,
};

// Pearson correlation: -1 dark red, 0 near white, +1 dark blue.
constexpr const char* kCorrelationColors[20] = {
    "rgb(151, 20, 38)",   "rgb(161, 44, 60)",   "rgb(172, 69, 83)",   "rgb(183, 94, 106)",  "rgb(194, 118, 129)",
    "rgb(205, 143, 152)", "rgb(216, 168, 175)", "rgb(227, 193, 197)", "rgb(238, 217, 220)", "rgb(249, 242, 243)",
    "rgb(241, 244, 246)", "rgb(215, 222, 230)", "rgb(189, 200, 213)", "rgb(162, 178, 196)", "rgb(136, 156, 180)",
    "rgb(110, 135, 163)", "rgb(83, 113, 146)",  "rgb(57, 91, 130)",   "rgb(31, 69, 113)",   "rgb(5, 48, 97)",
};

// Scores: white at the lowest value to dark red at the highest.
constexpr const char* kPatternsColors[20] = {
    "rgb(255, 255, 255)", "rgb(249, 242, 243)", "rgb(244, 230, 232)", "rgb(238, 217, 220)", "rgb(233, 205, 209)",
    "rgb(227, 193, 197)", "rgb(222, 180, 186)", "rgb(216, 168, 175)", "rgb(211, 156, 163)", "rgb(205, 143, 152)",
    "rgb(200, 131, 140)", "rgb(194, 118, 129)", "rgb(189, 106, 117)", "rgb(183, 94, 106)",  "rgb(178, 81, 95)",
    "rgb(172, 69, 83)",   "rgb(167, 57, 72)",   "rgb(161, 44, 60)",   "rgb(156, 32, 49)",   "rgb(151, 20, 38)",
};

py::list colour_scale(const char* const (&colours)[20]) {
    py::list scale;
    for (int stop = 0; stop < 20; ++stop) {
        py::object position;
        if (stop == 0) position = py::int_(0);
        else if (stop == 19) position = py::int_(1);
        else position = py::float_(kInnerPositions[stop - 1]);
        py::list entry;
        entry.append(position);
        entry.append(py::str(colours[stop]));
        scale.append(entry);
    }
    return scale;
}

}  // namespace

// Bound before any import.
void bind_early_flags(py::handle m) {
    m.attr("SAMPLE_FOR_SCORES") = py::int_(5000);        // row limit of score calculations
    m.attr("SHOW_FUNCTION_HINTS") = py::bool_(true);     // views carry the copyable call
    m.attr("SHOW_SUBSET_ON_VALUE_COUNTS") = py::bool_(false);
    m.attr("ORVANE_ERROR_SCORE") = py::int_(0);          // score of a feature whose score fails
    m.attr("EXCLUDE_ID_TYPE") = py::bool_(false);        // true: no column is classed "id"
}

// Bound after the imports, before the first definition.
void bind_constants(py::handle m) {
    // Up to 20 distinct values a categorical column is "cat10", above it "cat300".
    m.attr("CATEGORICAL_WITH_HIGH_CARDINALITY_BREAKPOINT") = py::int_(20);
    // Target of the links on the score's name.
    m.attr("NIVOLA_REPO_LINK") = py::str("https://github.com/zandoro/nivola");
    m.attr("PANDAS_DATETIME") = py::str("datetime64[ns]");
    m.attr("COLOR_GREEN") = py::str("#5fba7d");
    m.attr("COLOR_RED") = py::str("#d65f5f");
    m.attr("COLOR_BLUE_LIGHT") = py::str("#A1D8FF");
    m.attr("MARGINAL_DENSITY_COLOR") = py::str("#3C78D8");
    m.attr("CORRELATION_HEATMAP_COLORSCALE") = colour_scale(kCorrelationColors);
    m.attr("PATTERNS_HEATMAP_COLORSCALE") = colour_scale(kPatternsColors);
    m.attr("BAR_OPACITY") = py::float_(0.8);
    m.attr("DEFAULT_N_BINS") = py::int_(10);
    m.attr("HEATMAP_TILE_PADDING") = py::float_(0.5);
    m.attr("MULTIPLOT_FIGURE_HEIGHT") = py::int_(500);
    m.attr("MIN_N_BINS") = py::int_(1);
    m.attr("MAX_N_BINS") = py::int_(100);
    py::dict background;
    background["paper_bgcolor"] = "rgba(0,0,0,0)";
    background["plot_bgcolor"] = "rgba(0,0,0,0)";
    m.attr("PLOTLY_BACKGROUND") = background;
}

}  // namespace corpus
