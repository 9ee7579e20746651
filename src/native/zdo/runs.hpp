// Numbered runs of a view.
//
// A view that computes again on input (a control change, a click, a newer
// frame) numbers its runs, and only the newest run may change what the view
// shows.  Runs of one view overlap: a click starts a run on the kernel's
// thread while an older one still computes in the background.  So taking a
// number together with showing the run's loading widget, and checking that a
// run is still the newest together with showing its outcome, each happen
// under the view's run lock: a run that started before a newer one can never
// put its loading widget or its outcome over what the newer one shows.
//
// The lock is a threading.RLock in the view's attribute "_run_lock", made on
// first use (reentrant: a show may set traits whose observers start a run).
// The number lives where the view keeps it: an attribute, or an entry of a
// dict attribute.  A closed view (a widget whose front-end model is gone, or a
// view whose outlet is such a widget) has no newest run any more: nothing
// shows in it.
//
//     const zdo::RunNumber kRuns{"_render_run"};
//     py::object loader = make_loader();                       // no lock held
//     py::object run = zdo::start_run(self, kRuns, [&] { show(loader); });
//     py::object result = compute();                           // no lock held
//     zdo::show_if_newest(self, kRuns, run, [&] { show(result); });
#pragma once

#include "zdo/glue.hpp"

#include <utility>

namespace zdo {

// Holds a view's run lock for a scope; waiting for it lets the GIL go.
class ZDO_API RunLock {
public:
    explicit RunLock(py::handle view);
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    py::object lock_;
};

// Where a view keeps the number of its newest run: the attribute `attribute`,
// or, with `key`, the entry `key` of the dict in that attribute.  Before the
// first run the number is 0.
struct ZDO_API RunNumber {
    const char* attribute;
    const char* key = nullptr;

    py::object get(py::handle view) const;
    void set(py::handle view, py::handle number) const;
};

// Whether the view was closed: a widget whose front-end model is gone, or a
// view whose outlet is one.
ZDO_API bool is_closed(py::handle view);

// Whether `run` is the view's newest run and the view is still open.  The
// answer holds while the caller holds the run lock.
ZDO_API bool is_newest(py::handle view, const RunNumber& number, py::handle run);

// Takes the next number and, under the same lock, calls `show()` (the loading
// widget): a new run is the newest, so its loader always shows.  Returns the
// run's number.
template <class Show>
py::object start_run(py::handle view, const RunNumber& number, Show&& show) {
    RunLock lock(view);
    py::object run = steal(PyNumber_Add(number.get(view).ptr(), py::int_(1).ptr()));
    number.set(view, run);
    std::forward<Show>(show)();
    return run;
}

// Calls `show()` under the run lock when `run` is still the newest; returns
// whether it did.
template <class Show>
bool show_if_newest(py::handle view, const RunNumber& number, py::handle run, Show&& show) {
    RunLock lock(view);
    if (!is_newest(view, number, run)) return false;
    std::forward<Show>(show)();
    return true;
}

}  // namespace zdo
