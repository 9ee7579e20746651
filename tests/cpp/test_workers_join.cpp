// zdo::join_every, the last step of zdo::run_parts: a join that throws neither
// stops the joins of the threads after it nor leaves a joinable thread behind,
// and the first failure of the work (a part's, or a join's) is the one kept.

#include "zdo/workers.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

// A stand-in for std::thread whose join can be made to throw, as
// std::thread::join throws std::system_error when the system refuses it.
struct Worker {
    bool join_throws = false;
    bool joinable_after_failed_join = true;
    bool running = true;
    int joins = 0;
    bool detached = false;

    bool joinable() const noexcept { return running; }
    void join() {
        ++joins;
        if (join_throws) {
            running = joinable_after_failed_join;
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        }
        running = false;
    }
    void detach() {
        detached = true;
        running = false;
    }
};

struct Case {
    const char* name;
    std::vector<int> throwing;  // the workers whose join throws
    bool part_failed_first;     // a part of the work threw before the joins
};

class JoinEvery : public ::testing::TestWithParam<Case> {};

TEST_P(JoinEvery, EveryThreadIsJoinedOrReleasedAndTheFirstFailureKept) {
    const Case& c = GetParam();
    std::vector<Worker> workers(4);
    for (int k : c.throwing) workers[static_cast<size_t>(k)].join_throws = true;
    zdo::FirstFailure failure;
    if (c.part_failed_first) {
        try {
            throw std::runtime_error("a part failed");
        } catch (...) {
            failure.keep();
        }
    }

    zdo::join_every(workers, failure);

    for (const Worker& worker : workers) {
        EXPECT_EQ(worker.joins, 1);
        EXPECT_FALSE(worker.joinable());  // destroying it would end the process
        EXPECT_EQ(worker.detached, worker.join_throws);
    }
    if (c.part_failed_first) {
        EXPECT_THROW(failure.rethrow(), std::runtime_error);
    } else if (!c.throwing.empty()) {
        EXPECT_THROW(failure.rethrow(), std::system_error);
    } else {
        EXPECT_NO_THROW(failure.rethrow());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Joins, JoinEvery,
    ::testing::Values(Case{"none_throws", {}, false}, Case{"the_first_throws", {0}, false},
                      Case{"two_throw", {1, 3}, false}, Case{"every_join_throws", {0, 1, 2, 3}, false},
                      Case{"a_part_failed_before_a_join_threw", {2}, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A thread whose failed join left it joined already is not detached.
TEST(JoinEveryFailedJoin, AThreadNoLongerJoinableIsLeftAlone) {
    std::vector<Worker> workers(2);
    workers[0].join_throws = true;
    workers[0].joinable_after_failed_join = false;
    zdo::FirstFailure failure;
    zdo::join_every(workers, failure);
    EXPECT_FALSE(workers[0].detached);
    EXPECT_FALSE(workers[1].joinable());
    EXPECT_THROW(failure.rethrow(), std::system_error);
}

}  // namespace
