/*
 * Tests platform::Job and platform::RunJobs. A job runs its work while the test thread keeps
 * going, keeps the progress the work reports, and ends as Succeeded, Failed or Cancelled. Its end
 * writes to the wake descriptor that the main loop polls.
 */
#include "platform/job.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <set>

#include "platform/wake.h"

namespace {

// A job ends in the state its work and its owner decide, wakes the main loop when it ends, and keeps
// the progress its work reported.
TEST(Job, EndsInTheStateItsWorkAndItsOwnerDecide) {
    struct Row {
        const char* name;
        bool succeeds;
        bool cancelled;
        platform::JobState ends;
    };
    for (const Row& row : {Row{"succeeds", true, false, platform::JobState::Succeeded},
                           Row{"fails", false, false, platform::JobState::Failed},
                           Row{"cancelled while it waits", true, true, platform::JobState::Cancelled}}) {
        SCOPED_TRACE(row.name);
        // Earlier wake-ups are taken first, so the poll below sees only this job's end.
        platform::TakeWakeUps();
        std::atomic<bool> release{false};
        platform::Job job([&](platform::Job& self) {
            self.Report(5, 10);
            // The work spins until it is released or Cancelling is seen, so State is still Running
            // when it is checked.
            while (!release && !self.Cancelling()) {
            }
            return row.succeeds;
        });
        EXPECT_EQ(job.State(), platform::JobState::Running);
        // A cancelled job ends Cancelled even though its work returns true.
        if (row.cancelled)
            job.Cancel();
        else
            release = true;
        job.Join();
        EXPECT_EQ(job.State(), row.ends);
        EXPECT_EQ(job.Done(), 5u);
        EXPECT_EQ(job.Total(), 10u);
        pollfd wake{platform::WakeDescriptor(), POLLIN, 0};
        // A zero timeout checks for a wake-up that is already pending, without waiting.
        EXPECT_EQ(::poll(&wake, 1, 0), 1) << "the end wakes the main loop";
    }
}

TEST(Job, RunJobsRunsEveryIndexOnceAndJoinsThemAll) {
    std::mutex lock;
    // A multiset keeps duplicates, so an index that ran twice would fail the comparison.
    std::multiset<unsigned> ran;
    platform::RunJobs(5, [&](unsigned index) {
        std::lock_guard guard(lock);
        ran.insert(index);
    });
    EXPECT_EQ(ran, (std::multiset<unsigned>{0, 1, 2, 3, 4}));
}

}  // namespace
