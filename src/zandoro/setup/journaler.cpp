// zandoro.setup.journaler: the error log of zandoro.
//
// Importing the module sets the logger "zandoro.journaler" up (level DEBUG) and
// gives it a handler that appends every record, one formatted line each, to
// the file ERROR_LOGS in the configuration folder.  The file is created
// readable and writable by its owner only (it holds tracebacks, which may quote
// the user's data).  A folder or file that cannot be made or opened (no
// permission, a read-only disk, a file where the folder should be) leaves the
// logger without that handler: the package must import all the same.
//
//   print_log_contents()  prints the whole file into the notebook

#include "zdo/glue.hpp"

#include <fcntl.h>

namespace {

namespace py = pybind11;

constexpr const char* kModule = "zandoro.setup.journaler";
constexpr const char* kFormat = "%(asctime)s %(levelname)s %(message)s";

// Creates the log file, when it is missing, with mode 0600; an existing file
// is left as it is (appended to, never cleared).
void create_private_file(py::handle path) {
    py::handle os = zdo::import("os");
    py::object flags = py::int_(O_WRONLY | O_CREAT | O_APPEND);
    py::object fd = os.attr("open")(path, flags, py::int_(0600));
    os.attr("close")(fd);
}

void print_log_contents() {
    py::object path = zdo::lookup(kModule, "ERROR_LOG_FILE");
    py::object file = zdo::lookup("builtins", "open")(path, "r");
    try {
        py::object content = file.attr("read")();
        zdo::lookup("builtins", "print")(content);
    } catch (...) {
        // The file is closed also when reading or printing fails; the failure stays the one reported.
        try {
            file.attr("close")();
        } catch (py::error_already_set&) {
        }
        throw;
    }
    file.attr("close")();
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("__doc__") =
        "The error log of zandoro: the logger \"zandoro.journaler\" appends to the file ERROR_LOGS in the "
        "configuration folder.";
    py::handle logging = zdo::import("logging");
    m.attr("logging") = logging;
    py::object config_path = zdo::lookup("zandoro._path", "ZANDORO_LIBRARY_CONFIG_PATH");
    m.attr("ZANDORO_LIBRARY_CONFIG_PATH") = config_path;
    py::object log_file = zdo::steal(PyNumber_TrueDivide(config_path.ptr(), py::str("ERROR_LOGS").ptr()));
    m.attr("ERROR_LOG_FILE") = log_file;
    py::object journaler = logging.attr("getLogger")("zandoro.journaler");
    journaler.attr("setLevel")(logging.attr("DEBUG"));
    m.attr("journaler") = journaler;

    try {
        py::dict mkdir_options;
        mkdir_options["parents"] = true;
        mkdir_options["exist_ok"] = true;
        config_path.attr("mkdir")(**mkdir_options);
        create_private_file(log_file);
        py::object handler = logging.attr("FileHandler")(log_file);
        m.attr("handler") = handler;
        py::object formatter = logging.attr("Formatter")(kFormat);
        m.attr("formatter") = formatter;
        handler.attr("setFormatter")(formatter);
        journaler.attr("addHandler")(handler);
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_OSError)) throw;
        // No file: records go where the logging defaults send them.
    }

    zdo::def(m, "print_log_contents", {}, zdo::body<print_log_contents>,
             "Print the whole error log (the file named by ERROR_LOG_FILE).");
}
