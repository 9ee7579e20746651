// Work of the native kernels on several threads.  Pure C++ (no interpreter)
// and header-only, so that the kernels and their GoogleTest suites share it.
//
// An exception that leaves the function of a std::thread ends the process
// (std::terminate), and so does a std::thread destroyed before it is joined.
// So every part of the work runs under a catch: the first exception any part
// throws is kept, every thread is joined, and the exception is then raised
// on the calling thread, where the module turns it into a Python exception
// (or falls back to pandas).
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zdo {

// The first exception thrown by work on several threads.
class FirstFailure {
public:
    // Keeps the exception being handled, unless one is kept already.  Call it
    // in a catch block.
    void keep() noexcept {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!failure_) failure_ = std::current_exception();
        failed_.store(true, std::memory_order_release);
    }

    // Whether an exception was kept: work not yet begun may then be skipped.
    bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }

    // Raises the kept exception, if any.  Call it after every thread is joined.
    void rethrow() {
        if (failed()) std::rethrow_exception(failure_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false};
};

// Joins every thread of `workers` (any type with joinable() and join(), as
// std::thread).  A join that fails (std::system_error: the system refuses to
// join a thread that is still running) ends the process with std::terminate:
// the thread may still be running work that uses the caller's stack, so
// neither detaching it nor returning to the caller is safe.
template <class Threads>
void join_every(Threads& workers) noexcept {
    for (auto& worker : workers) {
        try {
            if (worker.joinable()) worker.join();
        } catch (...) {
            std::terminate();
        }
    }
}

// Runs body(0) .. body(parts - 1), parts 0 .. parts - 2 each on a thread of
// its own and the last on the calling thread; where a thread cannot be
// started, the calling thread runs that part too.  It returns once every
// thread is joined.  When a part throws, the parts not begun yet are skipped
// (those running go on to their end), and the first exception is raised
// here.
template <class Body>
void run_parts(int parts, Body&& body) {
    if (parts <= 0) return;
    FirstFailure failure;
    auto guarded = [&body, &failure](int part) noexcept {
        if (failure.failed()) return;
        try {
            body(part);
        } catch (...) {
            failure.keep();
        }
    };
    std::vector<std::thread> workers;
    std::vector<int> left_over;
    try {
        workers.reserve(static_cast<std::size_t>(parts - 1));
        left_over.reserve(static_cast<std::size_t>(parts - 1));
    } catch (...) {
        // No room to track the threads: the calling thread runs every part.
        for (int part = 0; part < parts; ++part) guarded(part);
        failure.rethrow();
        return;
    }
    for (int part = 0; part + 1 < parts; ++part) {
        try {
            workers.emplace_back(guarded, part);
        } catch (...) {
            left_over.push_back(part);  // reserved: does not throw
        }
    }
    for (int part : left_over) guarded(part);
    guarded(parts - 1);
    join_every(workers);
    failure.rethrow();
}

}  // namespace zdo
