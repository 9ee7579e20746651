// zandoro.datasets.specimens: where the shipped example files lie and how they
// are read.
//
//   titanic_csv, sales_csv     paths of datasets/titanic.csv and datasets/sales.csv
//                              below the package folder
//   get_titanic_df(**kwargs)   the passenger table, read anew on every call
//   get_sales_df(**kwargs)     the monthly sales table, read anew on every call
//   get_1mio_rows_titanic_df(**kwargs)
//                              the passenger table stacked 1211 times (about a
//                              million rows) with a fresh index 0 .. n-1
//
// The readers take keywords only and use none of them.  Nothing is cached and
// nothing is caught: a missing or unreadable file raises the CSV reader's error.

#include "zdo/glue.hpp"

namespace {

namespace py = pybind11;

constexpr const char* kModule = "zandoro.datasets.specimens";
constexpr int kTitanicCopies = 1211;

// The module's names are read at call time, so that rebinding them takes effect.
py::object read_file(const char* path_name) {
    return zdo::lookup("pandas", "read_csv")(zdo::lookup(kModule, path_name));
}

py::object get_sales_df(py::dict /*kwargs*/) { return read_file("sales_csv"); }

py::object get_titanic_df(py::dict /*kwargs*/) { return read_file("titanic_csv"); }

py::object get_1mio_rows_titanic_df(py::dict /*kwargs*/) {
    // One read, then one concatenation over references to that one frame.
    py::object titanic = zdo::lookup(kModule, "get_titanic_df")();
    py::list copies;
    for (int i = 0; i < kTitanicCopies; ++i) copies.append(titanic);
    py::object stacked = zdo::lookup("pandas", "concat")(copies);
    py::list index_column;
    index_column.append("index");
    return stacked.attr("reset_index")().attr("drop")(py::arg("columns") = index_column);
}

// path / name, with the path type's own operator.
py::object joined(py::handle path, const char* name) {
    return zdo::steal(PyNumber_TrueDivide(path.ptr(), py::str(name).ptr()));
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("pd") = zdo::import("pandas");
    // The package folder as a path object, whatever form zandoro._path gives it in.
    py::object root = zdo::lookup("pathlib", "Path")(zdo::import("zandoro._path").attr("ZANDORO_LIBRARY_ROOT_PATH"));
    m.attr("ZANDORO_LIBRARY_ROOT_PATH") = root;
    py::object folder = joined(root, "datasets");
    m.attr("titanic_csv") = joined(folder, "titanic.csv");
    m.attr("sales_csv") = joined(folder, "sales.csv");

    zdo::def(m, "get_sales_df", {zdo::varkw()}, zdo::body<get_sales_df>,
             "The example sales table (one row per product and month), read from sales_csv.");
    zdo::def(m, "get_titanic_df", {zdo::varkw()}, zdo::body<get_titanic_df>,
             "The Titanic passenger table, read from titanic_csv.");
    zdo::def(m, "get_1mio_rows_titanic_df", {zdo::varkw()}, zdo::body<get_1mio_rows_titanic_df>,
             "The Titanic passenger table stacked 1211 times, with the index 0 .. n-1.");
}
