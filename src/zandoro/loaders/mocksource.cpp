// zandoro.loaders.mocksource: the loader plug-in "Load dummy data" of the
// start view.  The user picks one of the two example datasets and a name; the
// plug-in's code reads the chosen file into a frame of that name.
//
// zandoro.loaders.sqlshowcase is built from this same source (sqlshowcase.cpp
// includes it); the two modules differ in nothing but their names.

#include "zdo/glue.hpp"

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.loaders." ZDO_STRING(ZDO_MODULE_NAME);

zdo::ClassRef DummyData_cls;

// One option of the dataset box: its label, the pandas expression that reads
// the file (through the package top, imported as zdo), and a description.
py::dict option(const char* label, const char* value, const char* description) {
    py::dict entry;
    entry["label"] = label;
    entry["value"] = value;
    entry["description"] = description;
    return entry;
}

void DummyData_init(py::handle self, py::dict kwargs) {
    zdo::super(DummyData_cls, self).attr("__init__")(**kwargs);

    py::list data_options;
    data_options.append(option("Titanic dataset", "pd.read_csv(zdo.titanic_csv)",
                               "Each row is a passenger on the Titanic - often used for classifications"));
    data_options.append(option("Sales dataset", "pd.read_csv(zdo.sales_csv)",
                               "Timeseries dataset - each row is a monthly sales figure for various products"));

    py::dict box;
    box["options"] = data_options;
    box["value"] = zdo::get_item(data_options[0], py::str("value"));
    box["width"] = "xl";
    self.attr("dataset") = zdo::lookup(kModule, "Singleselect")(**box);
}

void DummyData_render(py::handle self) {
    self.attr("set_title")("Load dummy data");
    self.attr("set_content")(zdo::lookup("ipywidgets", "HTML")("Load a dummy data set for testing zandoro"),
                             self.attr("dataset"), self.attr("new_df_name_group"), self.attr("execute_button"));
}

py::object DummyData_get_code(py::handle self) {
    const std::string indent(20, ' ');
    py::str code = zdo::concat(py::str("\n" + indent + "import pandas as pd\n" + indent),
                               py::str(zdo::lookup(kModule, "DF_NEW")));
    code = zdo::concat(code, py::str(" = "));
    code = zdo::concat(code, py::str(self.attr("dataset").attr("value")));
    return zdo::concat(code, py::str("\n" + std::string(16, ' ')));
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("widgets") = zdo::import("ipywidgets");
    zdo::import_names(m, "zandoro.plugins", {"LoaderPlugin", "DF_NEW", "Singleselect"});

    zdo::ClassBuilder cls(m, "DummyData", py::make_tuple(m.attr("LoaderPlugin")));
    cls.attr("name", py::str("Load dummy data"));
    cls.attr("new_df_name_placeholder", py::str("df"));
    cls.method("__init__", {zdo::varkw()}, zdo::body<DummyData_init>);
    cls.method("render", {}, zdo::body<DummyData_render>);
    cls.method("get_code", {}, zdo::body<DummyData_get_code>);
    cls.finish(&DummyData_cls);
}
