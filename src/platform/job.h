// Jobs: every piece of work of the launcher that runs beside the main loop's thread (the full-client
// download, the extractor and its workers, the repair, the verification, the prerequisite installer,
// the starter refresh, the orl.ini refresh, the prefix preparation) is a job. A job has an explicit
// state, progress in bytes done of a total, a cancel request its work looks at, and an owner that
// joins it; when its work ends it wakes the main loop (platform/wake.h). Besides jobs, only the
// transfer engine runs threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

enum class JobState { Idle, Running, Succeeded, Failed, Cancelled };

class Job {
public:
    // The work runs on the job's own thread; it answers whether it succeeded. A job whose cancel was
    // asked for ends as Cancelled, whatever its work answers.
    using Work = std::function<bool(Job& job)>;

    Job() = default;
    explicit Job(Work work) { Start(std::move(work)); }
    // Asks the work to stop and joins it.
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Starts the work; a job runs one work at a time, so a job that ran before is joined first.
    void Start(Work work);
    void Cancel() { m_cancel = true; }
    bool Cancelling() const { return m_cancel; }
    // The cancel request as a flag a transfer can watch (platform::Transfer::Run).
    const std::atomic<bool>* CancelFlag() const { return &m_cancel; }

    JobState State() const { return m_state; }
    bool Running() const { return m_state == JobState::Running; }
    // Waits up to timeout for the work to end; true when it has ended (or never started).
    bool Wait(std::chrono::milliseconds timeout);
    void Join();

    // Progress, set by the work: bytes done of total (total 0 when not known).
    void Report(uint64_t done, uint64_t total) {
        m_total = total;
        m_done = done;
    }
    uint64_t Done() const { return m_done; }
    uint64_t Total() const { return m_total; }

private:
    std::atomic<JobState> m_state{JobState::Idle};
    std::atomic<bool> m_cancel{false};
    std::atomic<uint64_t> m_done{0};
    std::atomic<uint64_t> m_total{0};
    std::mutex m_lock;
    std::condition_variable m_ended;
    std::thread m_thread;
};

// Runs work(0) to work(count - 1) at once, work(0) on the calling thread and the others as jobs, and
// joins them all.
void RunJobs(unsigned count, const std::function<void(unsigned index)>& work);

}  // namespace platform
