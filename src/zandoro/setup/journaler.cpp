// zandoro.setup.journaler: the error log of zandoro.
//
// Importing the module sets the logger "zandoro.journaler" up (level DEBUG) and
// gives it a handler that appends every record, one formatted line each, to
// the file ERROR_LOGS in the configuration folder.  The file is readable and
// writable by its owner only (it holds tracebacks, which may quote the user's
// data): it is created so, and a file left with another mode (by an older
// version, or by hand) gets that mode whenever the handler opens it.  The log
// does not grow without bound: once it would pass 5 MiB it becomes
// ERROR_LOGS.1 (replacing the older one) and a new ERROR_LOGS is begun.  A
// folder or file that cannot be made or opened (no permission, a read-only
// disk, a file where the folder should be) leaves the logger without that
// handler: the package must import all the same.
//
//   print_log_contents()  prints the whole log into the notebook: the older
//                         file, when there is one, then the current one

#include "zdo/glue.hpp"

#include <fcntl.h>

namespace {

namespace py = pybind11;

constexpr const char* kModule = "zandoro.setup.journaler";
constexpr const char* kFormat = "%(asctime)s %(levelname)s %(message)s";
// The size at which the log is rotated; one older file is kept.
constexpr long kMaxLogBytes = 5L * 1024 * 1024;

// Creates the log file when it is missing, and gives it mode 0600 either way;
// an existing file is appended to, never cleared.
void make_private_file(py::handle path) {
    py::handle os = zdo::import("os");
    py::object flags = py::int_(O_WRONLY | O_CREAT | O_APPEND);
    py::object fd = os.attr("open")(path, flags, py::int_(0600));
    try {
        os.attr("fchmod")(fd, py::int_(0600));
    } catch (...) {
        os.attr("close")(fd);
        throw;
    }
    os.attr("close")(fd);
}

// The handler's rotator: the full log becomes the older file, and the new log
// is made private before the handler opens it.
void rotate(py::handle source, py::handle dest) {
    py::handle os = zdo::import("os");
    if (zdo::truthy(os.attr("path").attr("exists")(source))) os.attr("replace")(source, dest);
    make_private_file(source);
}

// Prints a file's text; `end` follows it.
void print_file(py::handle path, const char* end) {
    py::object file = zdo::lookup("builtins", "open")(path, "r");
    try {
        py::object content = file.attr("read")();
        zdo::lookup("builtins", "print")(content, py::arg("end") = end);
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

void print_log_contents() {
    py::object path = zdo::lookup(kModule, "ERROR_LOG_FILE");
    py::object older = zdo::steal(PyNumber_Add(py::str(path).ptr(), py::str(".1").ptr()));
    py::handle os = zdo::import("os");
    if (zdo::truthy(os.attr("path").attr("isfile")(older))) print_file(older, "");
    print_file(path, "\n");
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("__doc__") =
        "The error log of zandoro: the logger \"zandoro.journaler\" appends to the file ERROR_LOGS in the "
        "configuration folder, which is rotated to ERROR_LOGS.1 at 5 MiB.";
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
        make_private_file(log_file);
        py::dict rotation;
        rotation["maxBytes"] = py::int_(kMaxLogBytes);
        rotation["backupCount"] = py::int_(1);
        py::object handler = zdo::import("logging.handlers").attr("RotatingFileHandler")(log_file, **rotation);
        handler.attr("rotator") = zdo::closure(kModule, "rotate", {zdo::p("source"), zdo::p("dest")},
                                               zdo::body<rotate>, py::tuple());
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
             "Print the whole error log: the older file (ERROR_LOG_FILE with \".1\" added), when there is one, "
             "then the file named by ERROR_LOG_FILE.");
}
