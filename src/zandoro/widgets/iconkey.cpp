// zandoro.widgets.iconkey: buttons whose face is a small SVG drawing.
//
//   SVGButton    draws `path` in a `view_box` at `svg_size` pixels
//   CloseButton  a diagonal cross, named "Close" unless the caller names it
//   BackButton   a chevron pointing left, named "Back" unless the caller names it
//
// Every one has the class "zandoro-icon-button" of the buttons that show an
// icon. A button without a label is named by its tooltip (the browser view
// gives it as title and accessible name).

#include "zdo/glue.hpp"
#include "zdo/widgets.hpp"

namespace {

namespace py = pybind11;

zdo::ClassRef SVGButton_cls;
zdo::ClassRef CloseButton_cls;
zdo::ClassRef BackButton_cls;

constexpr const char* kClosePath =
    "M-160.4 434.2l-37.2-37.2 37.1-37.1-7-7-37.1 37.1-37.1-37.1-7 7 37.1 37.1-37.2 37.2 7.1 7 37.1-37.2 37.2 37.2";
constexpr const char* kBackPath = "M30.83 32.67l-9.17-9.17 9.17-9.17L28 11.5l-12 12 12 12z";

void SVGButton_init(py::handle self, py::dict kwargs) {
    zdo::super(SVGButton_cls, self).attr("__init__")(**kwargs);
    self.attr("add_class")("zandoro-icon-button");
}

// Merges the caller's keywords into the fixed ones, refusing a keyword given
// twice as the interpreter does, then calls the SVGButton constructor. The
// tooltip is `tooltip` unless the caller gives one.
void init_with_fixed(const zdo::ClassRef& cls, py::handle self, py::dict fixed, const char* tooltip, py::dict caller) {
    for (auto item : caller) {
        if (fixed.contains(item.first)) {
            py::object base_init = zdo::super(cls, self).attr("__init__");
            std::string where = py::str(base_init.attr("__module__")).cast<std::string>() + "." +
                                py::str(base_init.attr("__qualname__")).cast<std::string>();
            zdo::raise(PyExc_TypeError, where + "() got multiple values for keyword argument '" +
                                            py::str(item.first).cast<std::string>() + "'");
        }
        fixed[item.first] = item.second;
    }
    if (!caller.contains("tooltip")) fixed["tooltip"] = tooltip;
    zdo::super(cls, self).attr("__init__")(**fixed);
}

void CloseButton_init(py::handle self, py::dict kwargs) {
    py::dict fixed;
    fixed["svg_size"] = "12";
    fixed["path"] = kClosePath;
    fixed["view_box"] = "-255 340 100 100";
    fixed["css_classes"] = py::list(py::make_tuple("zandoro-svg-button", "zandoro-close-button-cypress-id"));
    init_with_fixed(CloseButton_cls, self, fixed, "Close", kwargs);
}

void BackButton_init(py::handle self, py::dict kwargs) {
    py::dict fixed;
    fixed["svg_size"] = "20";
    fixed["path"] = kBackPath;
    fixed["view_box"] = "0 -8 48 48";
    fixed["css_classes"] = py::list(py::make_tuple("zandoro-svg-button"));
    init_with_fixed(BackButton_cls, self, fixed, "Back", kwargs);
}

}  // namespace

ZDO_MODULE(m) {
    py::object version = zdo::widgets::setup_module(m);
    py::object BaseButton = zdo::import("zandoro.widgets.button").attr("BaseButton");
    m.attr("BaseButton") = BaseButton;

    zdo::ClassBuilder svg(m, "SVGButton", py::make_tuple(BaseButton));
    zdo::widgets::front_end_names(svg, "SVGButtonView", "SVGButtonModel", version);
    py::dict size_help;
    size_help["help"] = "Size of the svg in pixes. e.g. '12'";
    py::dict no_help;
    no_help["help"] = "";
    svg.attr("svg_size", zdo::widgets::synced("Unicode", py::str("12"), size_help));
    svg.attr("view_box", zdo::widgets::synced("Unicode", py::str(""), no_help));
    svg.attr("path", zdo::widgets::synced("Unicode", py::str(""), no_help));
    zdo::widgets::kernel_owned(svg, {"svg_size", "view_box", "path"});
    svg.method("__init__", {zdo::varkw()}, zdo::body<SVGButton_init>);
    py::object SVGButton = zdo::widgets::register_class(svg.finish(&SVGButton_cls));
    m.attr("SVGButton") = SVGButton;

    zdo::ClassBuilder close(m, "CloseButton", py::make_tuple(SVGButton));
    close.method("__init__", {zdo::varkw()}, zdo::body<CloseButton_init>);
    close.finish(&CloseButton_cls);

    zdo::ClassBuilder back(m, "BackButton", py::make_tuple(SVGButton));
    back.method("__init__", {zdo::varkw()}, zdo::body<BackButton_init>);
    back.finish(&BackButton_cls);
}
