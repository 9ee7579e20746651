// Binned heat maps and scatter plots of numeric columns.
//
// So far this file binds the heat-map data and figure helpers that the
// utilities block of the module holds, with their parameters, defaults and
// annotations; their bodies, and the views that use them, come with the
// binned heat maps.  Until then a call raises NotImplementedError.

#include "corpus.hpp"

#include <string>

namespace {

namespace py = pybind11;
using corpus::global;
using corpus::p;

[[noreturn]] void not_built(const char* name) {
    zdo::raise(PyExc_NotImplementedError,
               std::string(name) + " is not built yet: it comes with the binned heat maps of numeric columns");
}

py::object get_heatmap_data(py::handle, py::handle) { not_built("get_heatmap_data"); }
py::object compute_numeric_to_cat_heatmap_data(py::handle, py::handle, py::handle, py::handle) {
    not_built("compute_numeric_to_cat_heatmap_data");
}
py::object compute_numeric_to_numeric_heatmap_data(py::handle, py::handle, py::handle, py::handle, py::handle) {
    not_built("compute_numeric_to_numeric_heatmap_data");
}
py::object heatmap_hovertext(py::handle, py::handle, py::handle, py::handle, py::handle, py::handle) {
    not_built("heatmap_hovertext");
}
py::object set_zero_to_nan(py::handle) { not_built("set_zero_to_nan"); }
py::object update_count_figure_data(py::handle, py::handle, py::handle) { not_built("_update_count_figure_data"); }
py::object update_heatmap_figure_data(py::handle, py::handle, py::handle, py::handle, py::handle) {
    not_built("_update_heatmap_figure_data");
}
py::object create_numeric_heatmap_layout_with_marginal_densities(py::handle, py::handle) {
    not_built("create_numeric_heatmap_layout_with_marginal_densities");
}
py::object create_marginal_density_bar_chart(py::handle, py::handle, py::handle, py::handle, py::handle,
                                             py::handle) {
    not_built("create_marginal_density_bar_chart");
}

const corpus::Definitions definitions{
    {"get_heatmap_data",
     [](py::handle) {
         return corpus::function("get_heatmap_data", {p("df_wide"), p("frequencies", true)},
                                 zdo::body<get_heatmap_data>);
     }},
    {"compute_numeric_to_cat_heatmap_data",
     [](py::handle) {
         return corpus::function("compute_numeric_to_cat_heatmap_data", {p("df"), p("numeric"), p("cat"), p("n_bins")},
                                 zdo::body<compute_numeric_to_cat_heatmap_data>);
     }},
    {"compute_numeric_to_numeric_heatmap_data",
     [](py::handle) {
         return corpus::function("compute_numeric_to_numeric_heatmap_data",
                                 {p("df"), p("x"), p("y"), p("n_bins"), p("frequencies", true)},
                                 zdo::body<compute_numeric_to_numeric_heatmap_data>);
     }},
    {"heatmap_hovertext",
     [](py::handle) {
         return corpus::function("heatmap_hovertext",
                                 {p("x"), p("y"), p("z"), p("x_label"), p("y_label"), p("z_label")},
                                 zdo::body<heatmap_hovertext>);
     }},
    {"set_zero_to_nan",
     [](py::handle) {
         py::dict annotations;
         annotations["x"] = global("np").attr("ndarray");
         annotations["return"] = global("np").attr("ndarray");
         return corpus::function("set_zero_to_nan", {p("x")}, zdo::body<set_zero_to_nan>, nullptr, annotations);
     }},
    {"_update_count_figure_data",
     [](py::handle) {
         return corpus::function("_update_count_figure_data", {p("figure_data"), p("x"), p("y")},
                                 zdo::body<update_count_figure_data>);
     }},
    {"_update_heatmap_figure_data",
     [](py::handle) {
         return corpus::function("_update_heatmap_figure_data",
                                 {p("figure_data"), p("x", py::none()), p("y", py::none()), p("z", py::none()),
                                  p("hovertext", py::none())},
                                 zdo::body<update_heatmap_figure_data>);
     }},
    {"create_numeric_heatmap_layout_with_marginal_densities",
     [](py::handle) {
         return corpus::function("create_numeric_heatmap_layout_with_marginal_densities", {p("x"), p("y")},
                                 zdo::body<create_numeric_heatmap_layout_with_marginal_densities>);
     }},
    {"create_marginal_density_bar_chart",
     [](py::handle) {
         return corpus::function("create_marginal_density_bar_chart",
                                 {p("x"), p("y"), p("orientation"), p("name"), p("xaxis"), p("yaxis")},
                                 zdo::body<create_marginal_density_bar_chart>);
     }},
};

}  // namespace
