// create_abortable: a long calculation in a separate process, with a progress
// bar, a "Cancel calculation" button and, after a cancel, "Restart
// calculation".
//
// The child process is forked (the calculation may be any callable) and calls
// calculation(calculation_index, calculation_results, calculation_args):
// `calculation_index` is a shared double (steps done), `calculation_results` a
// dictionary of a manager process, both kept for every run of one call.  A
// daemon thread per run polls its own process every 0.1 s and moves the bar.
//
// Runs are numbered.  Only the newest run may show anything: a thread whose
// run was superseded by a restart, or cancelled, shows nothing.  Starting a
// run, cancelling it and showing its outcome each happen under the run lock of
// the outlet (zdo/runs.hpp), so a run that ends just as the user restarts or
// cancels cannot put its outcome over what the newer action shows.  When the
// newest run's process has ended, its exit code decides: 0 shows the result
// (create_result_widget(outlet, calculation_results)); any other code (the
// calculation raised, or the process was killed) shows an error and the
// restart button, never a result.  A cancel shows that there is no result.
// A restart first ends a process that is still running, so a cancelled run
// can write nothing into the results of the next one.

#include "corpus.hpp"
#include "zdo/html.hpp"
#include "zdo/runs.hpp"

#include <string>

namespace {

namespace py = pybind11;
using corpus::global;
using corpus::p;

// The state of one call, shared by its handlers.
//   "status"  "aborted", "started", "finished" or "failed"
//   "run"     number of the newest run
//   "process" the newest run's process
//   and the call's arguments and widgets
py::object get(py::handle state, const char* key) { return zdo::get_item(state, py::str(key)); }
void put(py::handle state, const char* key, py::handle value) { zdo::set_item(state, py::str(key), value); }

// Whether `run` is the newest and its outlet still open: a closed one shows nothing.
bool is_current(py::handle state, py::handle run) {
    return get(state, "run").equal(run) && !zdo::is_closed(get(state, "outlet"));
}

py::object error_note(const std::string& html) {
    return global("notification")(py::str(html), py::arg("type") = "error");
}

void show_without_result(py::handle state, const std::string& html) {
    py::list children;
    children.append(error_note(html));
    children.append(get(state, "restart_button"));
    get(state, "outlet").attr("children") = children;
}

// Runs in the child process.  bound: (calculation, errors, run).  An error of
// the calculation is recorded for the kernel side and raised again, so that
// the process ends with a non-zero exit code.
void run_calculation(py::handle calculation, py::handle errors, py::handle run, py::handle calculation_index,
                     py::handle calculation_results, py::handle calculation_args) {
    try {
        calculation(calculation_index, calculation_results, calculation_args);
    } catch (py::error_already_set& error) {
        try {
            std::string text = zdo::type_name(error.value()) + ": " + std::string(py::str(error.value()));
            zdo::set_item(errors, run, py::str(text));
        } catch (py::error_already_set&) {
            // the error text could not be recorded; the exit code still tells
        }
        throw;
    }
}

// The end of a run, on its monitoring thread.  bound: (state, run, process).
void dead_process_callback(py::handle state, py::handle run, py::handle process) {
    zdo::RunLock lock(get(state, "outlet"));
    if (!is_current(state, run)) return;                                  // a newer run is on
    if (py::str(get(state, "status")).equal(py::str("aborted"))) return;  // the cancel shows its notice
    py::object exitcode = process.attr("exitcode");
    if (!exitcode.equal(py::int_(0))) {
        put(state, "status", py::str("failed"));
        py::object recorded = get(state, "errors").attr("get")(run);
        std::string html = "<b>The calculation failed, so there is no result.</b>";
        if (!recorded.is_none()) html += "<br>" + zdo::html_text(std::string(py::str(recorded)));
        else html += "<br>Its process ended with the exit code " + std::string(py::str(exitcode)) + ".";
        show_without_result(state, html);
        return;
    }
    put(state, "status", py::str("finished"));
    try {
        get(state, "create_result_widget")(get(state, "outlet"), get(state, "calculation_results"));
    } catch (py::error_already_set& error) {
        zdo::lookup("zandoro.helper.utils", "log_error")("lumaro", "create_abortable", "result view failed",
                                                         py::arg("error") = error.value());
        show_without_result(state, "<b>The result could not be shown.</b><br>" +
                                       zdo::html_text(zdo::type_name(error.value()) + ": " +
                                                      std::string(py::str(error.value()))));
    }
}

// The monitoring thread of one run.  bound: (state, run, process).  A closed
// outlet (its tab or window went away) ends the calculation.
void process_monitoring_daemon(py::handle state, py::handle run, py::handle process, py::handle callback) {
    py::object sleep = global("time").attr("sleep");
    for (;;) {
        sleep(0.1);
        if (!zdo::truthy(process.attr("is_alive")())) break;
        if (zdo::is_closed(get(state, "outlet"))) process.attr("terminate")();
        if (!is_current(state, run)) continue;
        py::object steps = get(state, "max_calculation_steps");
        if (!zdo::truthy(steps)) continue;  // no step count: the bar stays
        py::object done = get(state, "calculation_index").attr("value");
        get(state, "progress").attr("value") = zdo::steal(PyNumber_TrueDivide(done.ptr(), steps.ptr()));
    }
    callback();
}

// Starts a run: at once inside create_abortable, and on "Restart calculation".
// bound: (state,).
void on_start(py::handle state, py::handle /*button*/) {
    py::object previous = get(state, "process");
    if (!previous.is_none() && zdo::truthy(previous.attr("is_alive")())) {
        previous.attr("terminate")();
        previous.attr("join")(1.0);
    }
    py::object run;
    {
        zdo::RunLock lock(get(state, "outlet"));
        run = zdo::steal(PyNumber_Add(get(state, "run").ptr(), py::int_(1).ptr()));
        put(state, "run", run);
        put(state, "status", py::str("started"));
        get(state, "progress").attr("value") = 0;
        py::list children;
        children.append(get(state, "progress"));
        children.append(get(state, "abort_button"));
        children.append(global("get_background_loading_widget")());
        get(state, "outlet").attr("children") = children;
    }

    py::object target = corpus::closure("create_abortable.<locals>.run_calculation",
                                        {p("calculation_index"), p("calculation_results"), p("calculation_args")},
                                        zdo::body<run_calculation>,
                                        py::make_tuple(get(state, "calculation"), get(state, "errors"), run));
    py::object process = global("Process")(
        py::arg("target") = target,
        py::arg("args") = py::make_tuple(get(state, "calculation_index"), get(state, "calculation_results"),
                                         get(state, "calculation_args")));
    put(state, "process", process);
    process.attr("start")();

    py::object callback = corpus::closure("create_abortable.<locals>.dead_process_callback", {},
                                          zdo::body<dead_process_callback>, py::make_tuple(state, run, process));
    py::object monitor = corpus::closure("create_abortable.<locals>.process_monitoring_daemon", {p("callback")},
                                         zdo::body<process_monitoring_daemon>, py::make_tuple(state, run, process));
    // The monitor shows the run's outcome as the request that started the run would.
    monitor = zdo::lookup("zandoro._background", "as_started_here")(monitor);
    py::object thread = global("threading").attr("Thread")(py::arg("name") = "daemon", py::arg("target") = monitor,
                                                           py::arg("args") = py::make_tuple(callback),
                                                           py::arg("daemon") = true);
    put(state, "thread", thread);
    // At exit the calculation is ended and its monitor waited for.
    zdo::lookup("zandoro._background", "register")(thread, process.attr("terminate"));
    thread.attr("start")();
}

// Cancels the current run: the process is terminated, the outlet says that
// there is no result and offers the restart.  bound: (state,).
void on_abort(py::handle state, py::handle /*button*/) {
    {
        zdo::RunLock lock(get(state, "outlet"));
        put(state, "status", py::str("aborted"));
        show_without_result(state, "<b>The calculation was cancelled, so there is no result.</b>");
    }
    py::object process = get(state, "process");
    if (!process.is_none()) process.attr("terminate")();
}

py::object create_abortable(py::handle max_calculation_steps, py::handle calculation, py::handle calculation_args,
                            py::handle create_result_widget) {
    py::dict state;
    py::object widgets = global("widgets");
    put(state, "status", py::str("aborted"));
    put(state, "outlet", widgets.attr("VBox")());
    put(state, "progress", widgets.attr("FloatProgress")(py::arg("value") = 0.0, py::arg("min") = 0.0,
                                                         py::arg("max") = 1.0));
    py::object button = global("Button");
    put(state, "abort_button", button(py::arg("description") = "Cancel calculation"));
    put(state, "restart_button", button(py::arg("description") = "Restart calculation"));
    put(state, "process", py::none());
    put(state, "thread", py::none());
    put(state, "calculation_index", global("Value")("d", 0.0));
    py::object manager = global("Manager")();
    put(state, "calculation_results", manager.attr("dict")());
    put(state, "errors", manager.attr("dict")());
    put(state, "run", py::int_(0));
    put(state, "max_calculation_steps", max_calculation_steps);
    put(state, "calculation", calculation);
    put(state, "calculation_args", calculation_args);
    put(state, "create_result_widget", create_result_widget);

    py::object start = corpus::closure("create_abortable.<locals>.on_start", {p("button", py::none())},
                                       zdo::body<on_start>, py::make_tuple(state));
    py::object abort = corpus::closure("create_abortable.<locals>.on_abort", {p("button")}, zdo::body<on_abort>,
                                       py::make_tuple(state));
    get(state, "restart_button").attr("on_click")(start);
    get(state, "abort_button").attr("on_click")(abort);
    start();
    return get(state, "outlet");
}

const corpus::Definitions definitions{
    {"create_abortable",
     [](py::handle) {
         return corpus::function(
             "create_abortable",
             {p("max_calculation_steps"), p("calculation"), p("calculation_args"), p("create_result_widget")},
             zdo::body<create_abortable>);
     }},
};

}  // namespace
