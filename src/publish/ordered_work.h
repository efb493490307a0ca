// Jobs done side by side on worker threads and handed back in the order they were given, with a bounded
// number in flight, so a long stream of work keeps every core busy in a fixed amount of memory.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/job.h"

// Worker is made once on each thread and called as worker(job); deliver gets the done jobs in order, on
// the thread that calls Submit and Finish, and stops the delivering when it returns false.
template <typename Job, typename Worker>
class OrderedWork {
public:
    OrderedWork(unsigned threads, std::function<bool(Job&)> deliver) : m_deliver(std::move(deliver)) {
        threads = std::max(threads, 1u);
        m_limit = 2 * threads + 2;
        for (unsigned i = 0; i < threads; ++i)
            m_workers.push_back(std::make_unique<platform::Job>([this](platform::Job&) {
                Work();
                return true;
            }));
    }
    ~OrderedWork() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_ready.notify_all();
        for (auto& worker : m_workers) worker->Join();
    }
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    // Queues the job, after handing back what is done while too many are in flight.
    bool Submit(std::unique_ptr<Job> job) {
        auto entry = std::make_shared<Entry>();
        entry->job = std::move(job);
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(entry);
            m_inFlight.push_back(entry);
        }
        m_ready.notify_one();
        return Deliver(m_limit);
    }
    // Hands back every job; false when a delivery failed.
    bool Finish() { return Deliver(0); }

private:
    struct Entry {
        std::unique_ptr<Job> job;
        bool done = false;
    };

    void Work() {
        Worker worker;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_ready.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) return;
            std::shared_ptr<Entry> entry = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            worker(*entry->job);
            lock.lock();
            entry->done = true;
            m_done.notify_all();
        }
    }

    bool Deliver(size_t keep) {
        std::unique_lock lock(m_mutex);
        while (!m_inFlight.empty()) {
            if (m_inFlight.size() <= keep && !m_inFlight.front()->done) break;
            m_done.wait(lock, [this] { return m_inFlight.front()->done; });
            std::shared_ptr<Entry> entry = std::move(m_inFlight.front());
            m_inFlight.pop_front();
            lock.unlock();
            m_failed = m_failed || !m_deliver(*entry->job);
            lock.lock();
        }
        return !m_failed;
    }

    std::function<bool(Job&)> m_deliver;
    size_t m_limit = 4;
    bool m_failed = false;
    std::mutex m_mutex;
    std::condition_variable m_ready, m_done;
    std::deque<std::shared_ptr<Entry>> m_queue, m_inFlight;
    std::vector<std::unique_ptr<platform::Job>> m_workers;
    bool m_stopping = false;
};
