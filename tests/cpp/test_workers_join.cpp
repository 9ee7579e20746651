// zdo::join_every, the last step of zdo::run_parts: every thread is joined, and a
// join the system refuses ends the process (the thread may still be using the
// caller's stack) instead of leaving the thread running behind the caller's back.

#include "zdo/workers.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <system_error>
#include <vector>

namespace {

// A stand-in for std::thread whose join can be made to throw, as
// std::thread::join throws std::system_error when the system refuses it.
struct Worker {
    bool join_throws = false;
    bool running = true;
    int joins = 0;

    bool joinable() const noexcept { return running; }
    void join() {
        ++joins;
        if (join_throws) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        running = false;
    }
};

TEST(JoinEvery, EveryJoinableThreadIsJoinedOnce) {
    std::vector<Worker> workers(4);
    workers[2].running = false;  // joined already: left alone
    zdo::join_every(workers);
    for (size_t k = 0; k < workers.size(); ++k) {
        EXPECT_EQ(workers[k].joins, k == 2 ? 0 : 1) << "worker " << k;
        EXPECT_FALSE(workers[k].joinable()) << "worker " << k;
    }
}

class JoinEveryRefused : public ::testing::TestWithParam<size_t> {};

// Wherever the refused join comes, the process ends (std::terminate aborts it)
// rather than returning with a thread still running.
TEST_P(JoinEveryRefused, EndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<Worker> workers(3);
    workers[GetParam()].join_throws = true;
    EXPECT_EXIT(zdo::join_every(workers), ::testing::KilledBySignal(SIGABRT), "");
}

INSTANTIATE_TEST_SUITE_P(Joins, JoinEveryRefused, ::testing::Values(size_t{0}, size_t{2}));

}  // namespace
