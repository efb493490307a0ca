/*
 * Runs each job's work on a thread of its own and records how it ended under m_lock, so Wait can
 * sleep on m_ended until the state leaves Running. The destructor cancels and then joins, so a job
 * never outlives its owner's object. RunJobs spreads one piece of work over indexes, one of them
 * on the caller's thread.
 */
#include "platform/job.h"

#include <memory>
#include <vector>

#include "platform/wake.h"

namespace platform {

Job::~Job() {
    Cancel();
    Join();
}

void Job::Start(Work work) {
    // A thread still joinable from an earlier Start must be joined before m_thread is assigned
    // again.
    Join();
    m_cancel = false;
    m_done = 0;
    m_total = 0;
    m_state = JobState::Running;
    m_thread = std::thread([this, work = std::move(work)] {
        bool succeeded = work(*this);
        {
            // The state is set under the lock that Wait's predicate reads, so a waiter cannot miss
            // the notify that follows.
            std::lock_guard guard(m_lock);
            m_state = m_cancel ? JobState::Cancelled : succeeded ? JobState::Succeeded : JobState::Failed;
        }
        m_ended.notify_all();
        WakeUp();
    });
}

bool Job::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock guard(m_lock);
    return m_ended.wait_for(guard, timeout, [this] { return m_state != JobState::Running; });
}

void Job::Join() {
    if (m_thread.joinable()) m_thread.join();
}

void RunJobs(unsigned count, const std::function<void(unsigned index)>& work) {
    std::vector<std::unique_ptr<Job>> jobs;
    for (unsigned i = 1; i < count; ++i)
        jobs.push_back(std::make_unique<Job>([&work, i](Job&) {
            work(i);
            return true;
        }));
    // Only count - 1 jobs are made: for count 3, jobs run work(1) and work(2) while work(0) runs
    // here; count 0 runs nothing.
    if (count > 0) work(0);
    for (auto& job : jobs) job->Join();
}

}  // namespace platform
