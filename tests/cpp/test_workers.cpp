// zdo::run_parts, the runner of the kernels' worker threads: every part runs,
// every thread is joined, and what a part throws reaches the calling thread
// instead of ending the process.

#include "zdo/workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Spins until ready() holds; false once kPatience has passed without it.  A part
// that waits for another part gives up then and the test fails, where an
// unbounded spin would hang the whole run when run_parts no longer runs its
// parts side by side.
constexpr std::chrono::seconds kPatience{30};

template <class Ready>
bool spin_until(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(RunParts, EveryPartRunsOnceTheLastOnTheCallingThread) {
    for (int parts : {0, 1, 2, 7}) {
        std::vector<std::atomic<int>> runs(static_cast<size_t>(parts));
        std::vector<std::thread::id> where(static_cast<size_t>(parts));
        zdo::run_parts(parts, [&](int part) {
            ++runs[static_cast<size_t>(part)];
            where[static_cast<size_t>(part)] = std::this_thread::get_id();
        });
        for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
        if (parts > 0) EXPECT_EQ(where.back(), std::this_thread::get_id());
        std::set<std::thread::id> threads(where.begin(), where.end());
        EXPECT_EQ(threads.size(), static_cast<size_t>(parts));
    }
}

// A part on a worker thread fails while another worker is still running: the
// failure comes out of run_parts on the calling thread, with its own type,
// and only after the running part has ended (its thread was joined).
TEST(RunParts, AFailureOnAWorkerIsRaisedOnTheCallerAfterEveryThreadIsJoined) {
    std::atomic<bool> started{false}, thrown{false}, finished{false};
    auto body = [&](int part) {
        if (part == 0) {
            EXPECT_TRUE(spin_until([&] { return started.load(); }))
                << "part 1 never started beside part 0";
            thrown = true;
            throw std::bad_alloc();
        }
        if (part == 1) {
            started = true;
            EXPECT_TRUE(spin_until([&] { return thrown.load(); }))
                << "part 0 never threw while part 1 ran";
            finished = true;
        }
    };
    EXPECT_THROW(zdo::run_parts(4, body), std::bad_alloc);
    EXPECT_TRUE(finished.load());
}

TEST(RunParts, AFailureOnTheCallingThreadStillJoinsTheWorkers) {
    std::atomic<int> started{0}, done{0};
    std::atomic<bool> thrown{false};
    auto body = [&](int part) {
        if (part == 2) {
            EXPECT_TRUE(spin_until([&] { return started.load() == 2; }))
                << "the workers never started beside the calling thread";
            thrown = true;
            throw std::runtime_error("the caller's part");
        }
        ++started;
        EXPECT_TRUE(spin_until([&] { return thrown.load(); }))
            << "the calling thread's part never threw while a worker ran";
        ++done;
    };
    try {
        zdo::run_parts(3, body);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the caller's part");
    }
    EXPECT_EQ(done.load(), 2);
}

TEST(RunParts, OneFailureIsRaisedWhenEveryPartFails) {
    std::mutex lock;
    std::set<int> failed;
    auto body = [&](int part) {
        {
            std::lock_guard<std::mutex> hold(lock);
            failed.insert(part);
        }
        throw part;
    };
    try {
        zdo::run_parts(6, body);
        FAIL() << "no exception";
    } catch (int part) {
        EXPECT_EQ(failed.count(part), 1u);
    }
}

TEST(FirstFailure, KeepsTheFirstExceptionOnly) {
    zdo::FirstFailure failure;
    EXPECT_FALSE(failure.failed());
    failure.rethrow();  // nothing kept: nothing raised
    try {
        throw std::bad_alloc();
    } catch (...) {
        failure.keep();
    }
    try {
        throw std::runtime_error("later");
    } catch (...) {
        failure.keep();
    }
    EXPECT_TRUE(failure.failed());
    EXPECT_THROW(failure.rethrow(), std::bad_alloc);
}

}  // namespace
