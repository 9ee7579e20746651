// zandoro.views.commafile: export of the current frame to a CSV file.
//
//   ExportToCSVView   a header, the path field ("df.csv"), a warning area and
//                     "Execute"; the request runs behind the outlet's loader
//
// The path is read once per request and names a file on this machine: a
// pathlib path ("~" stands for the home folder, a relative path starts in the
// kernel's working folder).  A text that starts with a URL scheme ("s3://",
// "https://", "file://") is refused in the warning area, as are the empty text,
// a file name of blanks only and a path that holds a NUL character or a lone
// surrogate (half of a character).  A path that names a folder (also by its
// form: a separator at its end, or "." or ".." as its last part), a named pipe,
// a device or a socket (a link followed) is refused in the error panel: the
// new file would be moved over it.  A path that cannot be looked at (a name
// longer than the file system allows) fails as a write does.
//
// The frame is written without its index to a new temporary file in the
// target's folder, made with the mode a plain write gives (a new file: 0666
// less the umask; a file that is replaced keeps its mode), flushed to disk and
// then moved over the target with os.replace: the target is either the old
// file or the whole new one.  A failing write removes the temporary file and
// leaves an existing target as it was; a folder that refuses the temporary file
// is named as the problem.  The compression follows the target's
// name as pandas infers it (".csv.gz" is gzip, a ".zip" holds the file under
// the name pandas gives it).  Requests of one view run one after the other.
// The action is logged only after the file is in place.

#include "zdo/glue.hpp"
#include "zdo/html.hpp"

#include <string>

namespace {

namespace py = pybind11;
using zdo::p;

constexpr const char* kModule = "zandoro.views.commafile";
constexpr const char* kEmptyPath = "The file/path name cannot be empty";
constexpr const char* kBlankPath = "The file/path name cannot be only blanks";
constexpr const char* kLockAttribute = "_export_lock";
constexpr int kTemporaryNameAttempts = 100;

zdo::ClassRef ExportToCSVView_cls;

using zdo::module_attr;
py::object os_attr(const char* name) { return zdo::lookup("os", name); }
using zdo::html_of;

// ------------------------------------------------------------------ the path

bool is_url(py::handle text) {
    py::object match = zdo::lookup("re", "match")(R"([A-Za-z][A-Za-z0-9+.\-]*://)", text);
    return !match.is_none();
}

std::string url_message(py::handle text) {
    return "'" + html_of(text) +
           "' is a URL. The export writes a file on this computer: please enter a local path, such as df.csv or "
           "data/df.csv";
}

// Whether the typed path names a folder by its form: it ends with a separator,
// or its last part is "." or ".." ("." is the working folder; pathlib would
// read "sub/." as the file "sub").
bool names_folder(py::handle text) {
    py::str typed(text);
    if (zdo::truthy(typed.attr("endswith")(py::make_tuple("/", os_attr("sep"))))) return true;
    py::object last = zdo::lookup("os.path", "basename")(typed);
    return last.equal(py::str(".")) || last.equal(py::str(".."));
}

// The message that refuses the typed path, or an empty text.  A path of blanks,
// or one whose file name is blanks ("data/   "), would write a file that no
// one can tell from nothing.
std::string refusal(py::handle text) {
    if (PyUnicode_Check(text.ptr()) && PyUnicode_GetLength(text.ptr()) == 0) return kEmptyPath;
    // A lone surrogate (half of a character, which a browser's text can carry)
    // is no character of any file name; shown as its escape, since a page
    // cannot show it (nor send it, even inside another message).
    if (!zdo::lookup("re", "search")("[\\ud800-\\udfff]", py::str(text)).is_none())
        return "'" + html_of(py::str(text).attr("encode")("utf-8", "backslashreplace").attr("decode")("utf-8")) +
               "' holds half of a character (a lone surrogate, shown as \\u and its number), which no file name "
               "can hold. Please remove it from the path.";
    if (is_url(text)) return url_message(text);
    py::str typed(text);
    if (py::len(typed.attr("strip")()) == 0) return kBlankPath;
    // No file name can hold the character 0; shown as \0, since a page shows nothing for it.
    if (zdo::truthy(typed.attr("__contains__")(py::str("\0", 1))))
        return "'" + html_of(typed.attr("replace")(py::str("\0", 1), "\\0")) +
               "' holds a NUL character (shown as \\0), which no file name can hold. Please remove it from the "
               "path.";
    py::object name = zdo::lookup("pathlib", "Path")(typed).attr("name");
    if (py::len(name.attr("strip")()) == 0 && !names_folder(typed))
        return "The file name in '" + html_of(text) + "' is only blanks. Please enter the path of a file, such as " +
               "data/df.csv";
    return {};
}

// What is at `path` now (a link followed): its os.stat, or None where nothing
// is (the write then makes the file, or says why it cannot).  Any other
// failure to look (a name too long, no permission) is the OSError of the write.
py::object existing(py::handle path) {
    try {
        return os_attr("stat")(path);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_FileNotFoundError) && !error.matches(PyExc_NotADirectoryError)) throw;
        return py::none();
    }
}

// What a file that is not a regular one is, for the refusal.
const char* kind_of_special(py::handle mode) {
    auto is = [&](const char* test) { return zdo::truthy(zdo::lookup("stat", test)(mode)); };
    if (is("S_ISFIFO")) return "a named pipe";
    if (is("S_ISSOCK")) return "a socket";
    if (is("S_ISCHR") || is("S_ISBLK")) return "a device";
    return "a special file";
}

// The file the text names: a local path, "~" expanded, a symbolic link
// followed to the file it points to (as a plain write would).  It must be a
// regular file or nothing yet: a folder, a named pipe or a device is refused,
// since the new file would be moved over it.  Raises OSError where the path
// cannot be looked at.
py::object target_path(py::handle text) {
    const std::string message = refusal(text);
    if (!message.empty()) zdo::raise_zandoro_error(message);
    py::object path = zdo::lookup("pathlib", "Path")(text).attr("expanduser")();
    const std::string folder = "'" + html_of(text) + "' is a folder. Please enter the path of a file, such as " +
                               "data/df.csv";
    if (names_folder(text)) zdo::raise_zandoro_error(folder);
    if (zdo::truthy(path.attr("is_symlink")()))
        path = zdo::lookup("pathlib", "Path")(zdo::lookup("os.path", "realpath")(path));
    py::object info = existing(path);
    if (!info.is_none()) {
        py::object mode = info.attr("st_mode");
        if (zdo::truthy(zdo::lookup("stat", "S_ISDIR")(mode))) zdo::raise_zandoro_error(folder);
        if (!zdo::truthy(zdo::lookup("stat", "S_ISREG")(mode)))
            zdo::raise_zandoro_error("'" + html_of(text) + "' names " + kind_of_special(mode) +
                                     ", not a regular file. The export writes regular files only: please enter "
                                     "the path of a file, such as data/df.csv");
    }
    return path;
}

// pandas' compression option for writing into an open handle what writing to
// `path` would give: the method pandas infers from the name, with the archive
// member's name (and the tar flavour) it would take from the name.
py::object compression_for(py::handle path) {
    py::object method = zdo::lookup("pandas.io.common", "infer_compression")(py::str(path), "infer");
    if (method.is_none()) return py::none();
    py::dict options;
    options["method"] = method;
    const std::string kind = py::str(method);
    if (kind == "zip" || kind == "tar") {
        py::str name = path.attr("name");
        std::string suffix = py::str(path.attr("suffix"));
        std::string member = name;
        if (suffix == "." + kind) member = member.substr(0, member.size() - suffix.size());
        options["archive_name"] = py::str(member);
        if (kind == "tar") {
            std::string mode = "w";
            if (suffix == ".gz" || suffix == ".xz" || suffix == ".bz2") mode += ":" + suffix.substr(1);
            options["mode"] = py::str(mode);
        }
    }
    return std::move(options);
}

// Opens a new temporary file next to `path`: (file descriptor, its path).
py::tuple open_temporary(py::handle path) {
    py::object folder = path.attr("parent");
    std::string stem = py::str(path.attr("name"));
    if (stem.size() > 80) stem = stem.substr(0, 80);
    int flags = py::int_(os_attr("O_WRONLY")).cast<int>() | py::int_(os_attr("O_CREAT")).cast<int>() |
                py::int_(os_attr("O_EXCL")).cast<int>() | py::int_(os_attr("O_CLOEXEC")).cast<int>();
    py::object token_hex = zdo::lookup("secrets", "token_hex");
    for (int attempt = 0;; ++attempt) {
        py::object name = py::str("." + stem + "." + std::string(py::str(token_hex(6))) + ".tmp");
        py::object temporary = folder.attr("__truediv__")(name);
        try {
            // 0666: the umask takes off what a plain write would.
            py::object fd = os_attr("open")(temporary, flags, 0666);
            return py::make_tuple(fd, temporary);
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_FileExistsError) || attempt + 1 >= kTemporaryNameAttempts) throw;
        }
    }
}

void remove_quietly(py::handle temporary) {
    try {
        os_attr("unlink")(temporary);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_OSError)) throw;
    }
}

// Raises ZandoroError(message) with `cause` as its cause (the error under it).
[[noreturn]] void raise_with_cause(const std::string& message, py::handle cause) {
    py::object zandoro_error = zdo::lookup("zandoro.helper", "ZandoroError")(py::str(message));
    PyException_SetCause(zandoro_error.ptr(), py::reinterpret_borrow<py::object>(cause).release().ptr());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(zandoro_error.ptr())), zandoro_error.ptr());
    throw py::error_already_set();
}

// The temporary file beside the target, or a message that blames the folder
// when the folder refuses new files: the file itself may well be writable.
py::tuple open_temporary_in_folder(py::handle path, py::handle text) {
    try {
        return open_temporary(path);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_OSError)) throw;
        py::object number = error.value().attr("errno");
        py::handle errno_module = zdo::import("errno");
        const bool refused = !number.is_none() && (number.equal(errno_module.attr("EACCES")) ||
                                                    number.equal(errno_module.attr("EPERM")) ||
                                                    number.equal(errno_module.attr("EROFS")));
        if (!refused) throw;
        py::object reason = error.value().attr("strerror");
        std::string why = reason.is_none() ? std::string(py::str(error.value())) : std::string(py::str(reason));
        py::object folder = zdo::lookup("os.path", "abspath")(path.attr("parent"));
        raise_with_cause("The CSV file '" + html_of(text) + "' could not be written: the folder '" + html_of(folder) +
                             "' does not let new files be made in it (" + zdo::html_text(why) +
                             ").<br>The export writes a new file beside the target and then moves it into place, "
                             "so it needs to write in the folder, even where the file itself may be written. "
                             "Please choose a folder you may write in.",
                         error.value());
    }
}

// Writes `df` to `path` through a temporary file and os.replace.
void write_csv(py::handle df, py::handle path, py::handle text) {
    py::object compression = compression_for(path);
    // A file that is replaced keeps its permissions, as with a plain write.
    py::object mode = py::none();
    if (zdo::truthy(path.attr("is_file")()))
        mode = zdo::lookup("stat", "S_IMODE")(os_attr("stat")(path).attr("st_mode"));

    py::tuple opened = open_temporary_in_folder(path, text);
    py::object fd = opened[0];
    py::object temporary = opened[1];
    try {
        py::object handle;
        try {
            if (!mode.is_none()) os_attr("fchmod")(fd, mode);
            handle = zdo::lookup("builtins", "open")(fd, "wb");
        } catch (py::error_already_set&) {
            os_attr("close")(fd);
            throw;
        }
        try {
            // Texts held as Arrow views are written from their held form: pandas' writer
            // takes rows of the frame, which it cannot of views (arrow).
            zdo::lookup("zandoro.arrow.held", "texts_written_frame")(df).attr("to_csv")(
                handle, py::arg("index") = false, py::arg("compression") = compression);
            handle.attr("flush")();
            os_attr("fsync")(handle.attr("fileno")());
        } catch (py::error_already_set& error) {
            try {
                handle.attr("close")();
            } catch (py::error_already_set&) {
                // The write's own failure is the one to report.
            }
            throw;
        }
        handle.attr("close")();
        os_attr("replace")(temporary, path);
    } catch (py::error_already_set&) {
        remove_quietly(temporary);
        throw;
    }
}

// ------------------------------------------------------------------ the view

// The click callback of "Execute".  bound: (view,); the button is ignored.
void execute_clicked(py::handle view, py::handle /*button*/) { view.attr("execute")(); }

void ExportToCSVView_render(py::handle self) {
    py::object widgets = module_attr("widgets");
    py::object header = widgets.attr("HTML")("Export to CSV file in local directory");
    self.attr("file_name_input") = module_attr("Text")(py::arg("value") = "df.csv", py::arg("execute") = self);
    self.attr("warning") = widgets.attr("VBox")();
    py::object on_click = zdo::closure(kModule, "ExportToCSVView.render.<locals>.<lambda>", {p("button")},
                                       zdo::body<execute_clicked>, py::make_tuple(self));
    self.attr("execute_button") = module_attr("Button")(py::arg("description") = "Execute",
                                                        py::arg("style") = "primary", py::arg("on_click") = on_click);
    self.attr("set_title")("Export to CSV");
    self.attr("set_content")(header, self.attr("file_name_input"), self.attr("warning"), widgets.attr("HTML")("<br>"),
                             self.attr("execute_button"));
}

// The view's lock: one export at a time.  Made on first use; setdefault keeps
// a lock that another thread stored first.
py::object export_lock(py::handle self) {
    py::object lock = zdo::lookup("threading", "Lock")();
    return self.attr("__dict__").attr("setdefault")(kLockAttribute, lock);
}

py::object ExportToCSVView_execute(py::handle self) {
    // A click that reaches the view after a step, an undo or a redo would write another frame.
    if (zdo::truthy(self.attr("refused_for_changed_window")())) return py::bool_(false);
    py::object text = self.attr("file_name_input").attr("value");
    const std::string message = refusal(text);
    if (!message.empty()) {
        py::list children;
        children.append(module_attr("notification")(message, py::arg("type") = "error"));
        self.attr("warning").attr("children") = children;
        return py::bool_(false);
    }
    py::object lock = export_lock(self);
    lock.attr("acquire")();  // waits without the GIL
    try {
        self.attr("_commafile")(text);
    } catch (...) {
        lock.attr("release")();
        throw;
    }
    lock.attr("release")();
    return py::bool_(true);
}

void ExportToCSVView_commafile(py::handle self, py::handle file_name) {
    py::object text = file_name.is_none() ? self.attr("file_name_input").attr("value") : zdo::borrow(file_name);
    try {
        py::object path = target_path(text);
        write_csv(self.attr("framekeeper").attr("get_current_df")(), path, text);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_OSError)) throw;
        // The error names the temporary file; the user knows the path typed.
        py::object reason = error.value().attr("strerror");
        std::string why = reason.is_none() ? std::string(py::str(error.value())) : std::string(py::str(reason));
        raise_with_cause("The CSV file '" + html_of(text) + "' could not be written: " + zdo::html_text(why),
                         error.value());
    }
    module_attr("log_action")("export", self, "export to csv");
}

}  // namespace

ZDO_MODULE(m) {
    m.attr("__doc__") = "Export of the current data frame to a CSV file on this computer.";
    m.attr("widgets") = zdo::import("ipywidgets");
    zdo::import_names(m, "zandoro.helper",
                      {"Viewable", "show_loader_and_maybe_error_modal", "log_action", "notification"});
    zdo::import_names(m, "zandoro.widgets", {"Text", "Button"});

    m.attr("WindowBoundView") = zdo::lookup("zandoro.helper.transformation", "WindowBoundView");
    zdo::ClassBuilder view(m, "ExportToCSVView", py::make_tuple(m.attr("WindowBoundView")));
    view.method("render", {}, zdo::body<ExportToCSVView_render>);
    py::object execute = view.make_method("execute", {}, zdo::body<ExportToCSVView_execute>,
                                          "Write the current frame to the typed path, behind the loader; an empty "
                                          "path or a URL is refused in the warning area.");
    view.attr("execute", m.attr("show_loader_and_maybe_error_modal")(execute));
    view.method("_commafile", {p("file_name", py::none())}, zdo::body<ExportToCSVView_commafile>);
    view.finish(&ExportToCSVView_cls);
}
