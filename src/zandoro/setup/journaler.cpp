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
// A log that cannot be written is said once, in one line on the standard
// error stream of the notebook, when the first record is lost; records are
// then dropped without a trace.  Without a file the logger gets a handler that
// drops its records (so that logging's last resort does not print each one
// with its traceback into the cell); a write that fails later (a full disk)
// drops its record instead of printing logging's "--- Logging error ---"
// trace, and once a write succeeds again the log counts as written (and a
// later failure is said again).
//
//   print_log_contents()  prints the whole log into the notebook: the older
//                         file, when there is one, then the current one; where
//                         there is no log file, says so (and why, when the log
//                         cannot be written or its path cannot be opened)
//   error_log_problem()   why the log cannot be written (a text), or None
//                         while it can

#include "zdo/glue.hpp"

#include <fcntl.h>

namespace {

namespace py = pybind11;

constexpr const char* kModule = "zandoro.setup.journaler";
constexpr const char* kFormat = "%(asctime)s %(levelname)s %(message)s";
// The size at which the log is rotated; one older file is kept.
constexpr long kMaxLogBytes = 5L * 1024 * 1024;

// Why the log cannot be written ("No space left on device"), or empty while it
// can; whether that was said in the notebook; and how many writes failed so far.
// Read and changed with the interpreter lock held.
std::string log_problem;
bool problem_said = false;
unsigned long failed_writes = 0;

// The text of an OSError: the system's message, with the path it names.
std::string reason_of(py::handle error) {
    py::object strerror = error.attr("strerror");
    std::string reason = strerror.is_none() ? std::string(py::str(error)) : std::string(py::str(strerror));
    py::object filename = error.attr("filename");
    if (!filename.is_none()) reason += ": " + std::string(py::str(filename));
    return reason;
}

// Says once, on the standard error stream, that records are being lost.
void say_once() noexcept {
    if (problem_said) return;
    problem_said = true;
    try {
        py::object stream = zdo::lookup("sys", "stderr");
        if (stream.is_none()) return;
        const std::string path = py::str(zdo::lookup(kModule, "ERROR_LOG_FILE"));
        const std::string text =
            "zandoro: the error log " + path + " cannot be written (" + log_problem + "); errors are not logged.";
        zdo::lookup("builtins", "print")(text, py::arg("file") = stream);
    } catch (...) {
        PyErr_Clear();  // nowhere to say it: the records are dropped all the same
    }
}

// The emit of the handler that stands in for a log file that could not be
// opened: the record is dropped.
void drop_record(py::handle /*record*/) { say_once(); }

// The handler's handleError.  bound: (handler,).  A write that fails with an
// OSError (a full disk, a file gone read-only) loses its record quietly;
// another error (a record whose message cannot be formatted) is reported as
// logging reports it.
void handle_error(py::handle handler, py::handle record) {
    py::object error = zdo::get_item(zdo::lookup("sys", "exc_info")(), py::int_(1));
    if (zdo::is_instance(error, PyExc_OSError)) {
        ++failed_writes;
        log_problem = reason_of(error);
        say_once();
        return;
    }
    zdo::lookup("logging", "Handler").attr("handleError")(handler, record);
}

// The handler's emit.  bound: (handler,).  A record written without a failure
// means the log is written again.
void emit(py::handle handler, py::handle record) {
    const unsigned long failed_before = failed_writes;
    zdo::lookup("logging.handlers", "RotatingFileHandler").attr("emit")(handler, record);
    if (failed_writes == failed_before && !log_problem.empty()) {
        log_problem.clear();
        problem_said = false;
    }
}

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
    try {
        print_file(path, "\n");
    } catch (py::error_already_set& error) {
        // Any folder or file that cannot be opened (missing, a folder, a name
        // too long for the file system, no permission) means there is no log
        // to print: say so, and why.
        if (!error.matches(PyExc_OSError)) throw;
        std::string text = "There is no error log at " + std::string(py::str(path));
        if (!log_problem.empty()) text += ": it cannot be written (" + log_problem + ").";
        else if (error.matches(PyExc_FileNotFoundError)) text += ".";
        else text += ": it cannot be read (" + reason_of(error.value()) + ").";
        zdo::lookup("builtins", "print")(text);
    }
}

py::object error_log_problem() {
    if (log_problem.empty()) return py::none();
    return py::str(log_problem);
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
        handler.attr("emit") = zdo::closure(kModule, "emit", {zdo::p("record")}, zdo::body<emit>,
                                            py::make_tuple(handler));
        handler.attr("handleError") = zdo::closure(kModule, "handleError", {zdo::p("record")},
                                                   zdo::body<handle_error>, py::make_tuple(handler));
        m.attr("handler") = handler;
        py::object formatter = logging.attr("Formatter")(kFormat);
        m.attr("formatter") = formatter;
        handler.attr("setFormatter")(formatter);
        journaler.attr("addHandler")(handler);
    } catch (py::error_already_set& failure) {
        if (!failure.matches(PyExc_OSError)) throw;
        // No file: the records are dropped, and the first one says so.
        log_problem = reason_of(failure.value());
        py::object dropping = logging.attr("Handler")();
        dropping.attr("emit") = zdo::closure(kModule, "drop_record", {zdo::p("record")}, zdo::body<drop_record>,
                                             py::tuple());
        journaler.attr("addHandler")(dropping);
    }

    zdo::def(m, "print_log_contents", {}, zdo::body<print_log_contents>,
             "Print the whole error log: the older file (ERROR_LOG_FILE with \".1\" added), when there is one, "
             "then the file named by ERROR_LOG_FILE; without that file, say that there is no log.");
    zdo::def(m, "error_log_problem", {}, zdo::body<error_log_problem>,
             "Why the error log cannot be written (a text, such as \"No space left on device\"), or None while "
             "it can.");
}
