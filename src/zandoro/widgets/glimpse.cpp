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
using zdo::Args;
using zdo::p;

zdo::ClassRef GlimpseRow_cls;
zdo::ClassRef GlimpseHeader_cls;

py::object count_text(py::handle value) { return py::str("{:,}").attr("format")(value); }
py::object percent_text(py::handle value) { return py::str("{0:.1f}%").attr("format")(value); }

// GlimpseRow.__init__(self, name="", dtype="", unique_count=0, unique_percent=0,
//                     missings_count=0, missings_percent=0, loading=False,
//                     sample_size=0, **kwargs)
py::object GlimpseRow_init(const Args& a) {
    py::handle self = a[0];
    zdo::super(GlimpseRow_cls, self).attr("__init__")(**a.dict(9));
    self.attr("add_class")("zandoro-glimpse-row");
    self.attr("name") = a[1];
    self.attr("dtype") = a[2];
    self.attr("set_unique_and_missings")(a[3], a[4], a[5], a[6]);
    self.attr("loading") = a[7];
    self.attr("sample_size") = count_text(a[8]);
    self.attr("_click_callbacks") = zdo::widgets::new_dispatcher();
    self.attr("on_msg")(self.attr("_handle_message_from_js"));
    return py::none();
}

// GlimpseRow.set_unique_and_missings(self, unique_count=0, unique_percent=0,
//                                    missings_count=0, missings_percent=0)
// One trait change per figure, in this order; a figure that cannot be
// formatted raises with the earlier figures already replaced.
py::object GlimpseRow_set_unique_and_missings(const Args& a) {
    py::handle self = a[0];
    self.attr("unique_count") = count_text(a[1]);
    self.attr("unique_percent") = percent_text(a[2]);
    self.attr("missings_count") = count_text(a[3]);
    self.attr("missings_percent") = percent_text(a[4]);
    return py::none();
}

// GlimpseHeader.__init__(self, **kwargs)
py::object GlimpseHeader_init(const Args& a) {
    py::handle self = a[0];
    zdo::super(GlimpseHeader_cls, self).attr("__init__")(**a.dict(1));
    self.attr("add_class")("zandoro-glimpse-header");
    return py::none();
}

}  // namespace

PYBIND11_MODULE(glimpse, m) {
    py::object version = zdo::widgets::setup_module(m);
    py::object Box = zdo::import("ipywidgets").attr("Box");

    zdo::ClassBuilder row(m, "GlimpseRow", py::make_tuple(Box));
    zdo::widgets::front_end_names(row, "ZdoGlimpseRowView", "ZdoGlimpseRowModel", version);
    for (const char* text_trait : {"name", "dtype", "unique_count", "unique_percent", "missings_count",
                                   "missings_percent"})
        row.attr(text_trait, zdo::widgets::synced("Unicode", py::str("")));
    row.attr("loading", zdo::widgets::synced("Bool", py::bool_(false)));
    row.attr("sample_size", zdo::widgets::synced("Unicode", py::str("")));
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

    zdo::ClassBuilder header(m, "GlimpseHeader", py::make_tuple(Box));
    zdo::widgets::front_end_names(header, "ZdoGlimpseHeaderView", "ZdoGlimpseHeaderModel", version);
    header.method("__init__", {zdo::varkw()}, zdo::body<GlimpseHeader_init>);
    zdo::widgets::register_class(header.finish(&GlimpseHeader_cls));
}
