// zandoro.widgets.glimpse: the rows and the header of the column glimpse.
//
//   GlimpseRow     one line per column: name, data type, the number and share
//                  of distinct and of missing values, all held as display
//                  text, and whether the figures are still provisional
//   GlimpseHeader  the header line; everything it shows is its view's
//
// Counts are written with the interpreter's "{:,}" and shares with
// "{0:.1f}%", so grouping, rounding (exact value, halves to even) and the
// forms of floats, nan and inf are exactly Python's.

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"

namespace {

namespace py = pybind11;
using zdo::p;

zdo::ClassRef GlimpseRow_cls;
zdo::ClassRef GlimpseHeader_cls;

py::object count_text(py::handle value) { return py::str("{:,}").attr("format")(value); }
py::object percent_text(py::handle value) { return py::str("{0:.1f}%").attr("format")(value); }

void GlimpseRow_init(py::handle self, py::handle name, py::handle dtype, py::handle unique_count,
                     py::handle unique_percent, py::handle missings_count, py::handle missings_percent,
                     py::handle loading, py::handle sample_size, py::dict kwargs) {
    zdo::super(GlimpseRow_cls, self).attr("__init__")(**kwargs);
    self.attr("add_class")("zandoro-glimpse-row");
    self.attr("name") = name;
    self.attr("dtype") = dtype;
    self.attr("set_unique_and_missings")(unique_count, unique_percent, missings_count, missings_percent);
    self.attr("loading") = loading;
    self.attr("sample_size") = count_text(sample_size);
    self.attr("_click_callbacks") = zdo::widgets::new_dispatcher();
    self.attr("on_msg")(self.attr("_handle_message_from_js"));
}

// One trait change per figure, in this order; a figure that cannot be
// formatted raises with the earlier figures already replaced.
void GlimpseRow_set_unique_and_missings(py::handle self, py::handle unique_count, py::handle unique_percent,
                                        py::handle missings_count, py::handle missings_percent) {
    self.attr("unique_count") = count_text(unique_count);
    self.attr("unique_percent") = percent_text(unique_percent);
    self.attr("missings_count") = count_text(missings_count);
    self.attr("missings_percent") = percent_text(missings_percent);
}

void GlimpseHeader_init(py::handle self, py::dict kwargs) {
    zdo::super(GlimpseHeader_cls, self).attr("__init__")(**kwargs);
    self.attr("add_class")("zandoro-glimpse-header");
}

}  // namespace

ZDO_MODULE(m) {
    py::object version = zdo::widgets::setup_module(m);
    py::object Box = zdo::import("ipywidgets").attr("Box");

    // The row shows what the kernel found: the page writes none of it.
    zdo::ClassBuilder row(m, "GlimpseRow", zdo::widgets::kernel_owned_bases(Box));
    zdo::widgets::front_end_names(row, "ZdoGlimpseRowView", "ZdoGlimpseRowModel", version);
    for (const char* text_trait : {"name", "dtype", "unique_count", "unique_percent", "missings_count",
                                   "missings_percent"})
        row.attr(text_trait, zdo::widgets::synced("Unicode", py::str("")));
    row.attr("loading", zdo::widgets::synced("Bool", py::bool_(false)));
    row.attr("sample_size", zdo::widgets::synced("Unicode", py::str("")));
    zdo::widgets::kernel_owned(row, {"name", "dtype", "unique_count", "unique_percent", "missings_count",
                                     "missings_percent", "loading", "sample_size"});
    row.method("__init__",
               {p("name", ""), p("dtype", ""), p("unique_count", 0), p("unique_percent", 0), p("missings_count", 0),
                p("missings_percent", 0), p("loading", false), p("sample_size", 0), zdo::varkw()},
               zdo::body<GlimpseRow_init>);
    row.method("set_unique_and_missings",
               {p("unique_count", 0), p("unique_percent", 0), p("missings_count", 0), p("missings_percent", 0)},
               zdo::body<GlimpseRow_set_unique_and_missings>);
    zdo::widgets::callback_registration(row, "on_click", "_click_callbacks");
    zdo::widgets::message_handler(row, "_handle_message_from_js", {{"on_click", "_click_callbacks"}});
    zdo::widgets::register_class(row.finish(&GlimpseRow_cls));

    zdo::ClassBuilder header(m, "GlimpseHeader", zdo::widgets::kernel_owned_bases(Box));
    zdo::widgets::front_end_names(header, "ZdoGlimpseHeaderView", "ZdoGlimpseHeaderModel", version);
    header.method("__init__", {zdo::varkw()}, zdo::body<GlimpseHeader_init>);
    zdo::widgets::register_class(header.finish(&GlimpseHeader_cls));
}
