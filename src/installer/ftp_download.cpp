/*
 * Runs queued downloads one after another on a platform::Job worker while the window polls flags
 * and progress under m_lock. AddAndStart appends an item and calls Start, which joins any finished
 * worker, resets the flags and progress, and launches WorkerEntry; that runs RunQueue and stores
 * its result in m_done. RunQueue copies each item into a request under the lock. It skips the
 * request when a whole local file is already there, and otherwise drives a platform::Transfer,
 * polling every 100 ms, then writes the result back into the item. The result queries walk the
 * finished queue.
 */
#include "installer/ftp_download.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "platform/files.h"
#include "platform/signatures.h"

CFTPDownload::CFTPDownload() { m_queue.reserve(16); }

CFTPDownload::~CFTPDownload() {
    // The worker writes to the object up to its last step: it is stopped and joined, never left
    // running after the window that polled it has gone.
    m_stop = true;
    m_job.Join();
}

bool CFTPDownload::AddAndStart(const DownloadItem& item) {
    if (IsBusy()) return false;
    {
        std::lock_guard lock(m_lock);
        m_queue.push_back(item);
    }
    // Start takes m_lock itself, so it is called after the scope above has released it.
    Start();
    return true;
}

bool CFTPDownload::Start() {
    if (IsBusy()) return false;
    // A worker that finished the previous queue is joined before the next one starts.
    m_job.Join();
    {
        std::lock_guard lock(m_lock);
        m_busy = true;
        m_done = false;
        m_progress = {};
    }
    // Cleared after the join, so no earlier worker is left to read it.
    m_stop = false;
    // The shown RunQueue always returns true, so the job reports true unless an override of
    // RunQueue returns otherwise.
    m_job.Start([this](platform::Job&) {
        WorkerEntry(this);
        return m_done.load();
    });
    return true;
}

void CFTPDownload::WorkerEntry(CFTPDownload* self) {
    bool ok = self->RunQueue();
    std::lock_guard lock(self->m_lock);
    self->m_done = ok;
}

bool CFTPDownload::RunQueue() {
    for (size_t i = 0;; ++i) {
        platform::TransferRequest request;
        std::optional<uint64_t> whole;
        {
            std::lock_guard lock(m_lock);
            if (i >= m_queue.size()) break;
            const DownloadItem& item = m_queue[i];
            request.url = item.baseUrl + "/" + item.remoteDir + "/" + item.fileName;
            request.path = item.localDir + "/" + item.fileName;
            request.large = item.large;
            request.maxBytes = item.maxBytes;
            request.maxBytesPerSecond = item.maxBytesPerSecond;
            request.expectedSize = item.expectedSize;
            request.expectedSha256 = item.expectedSha256;
            m_currentName = item.fileName;
            m_currentPath = request.path;
            whole = item.wholeSize;
        }
        // A whole local file is taken without a request: the bar jumps to full and the item counts
        // as Succeeded.
        if (whole && platform::FileMatches(request.path, *whole, request.expectedSha256)) {
            OnProgress(*whole, *whole);
            std::lock_guard lock(m_lock);
            m_busy = false;
            m_queue[i].result.state = platform::TransferState::Succeeded;
            continue;
        }
        platform::Transfer transfer(m_session, request);
        // Starts at UINT64_MAX so the first poll reports progress even at zero bytes.
        uint64_t reported = UINT64_MAX;
        while (!transfer.Wait(std::chrono::milliseconds(100))) {
            if (m_stop) transfer.Cancel();
            {
                std::lock_guard lock(m_lock);
                m_progress.retryIn = transfer.RetryIn();
            }
            if (transfer.Received() != reported) {
                reported = transfer.Received();
                OnProgress(reported, transfer.Total());
            }
        }
        platform::TransferResult result = transfer.Result();
        // Both values are the received count, so the bar ends full even when the total was unknown
        // (0).
        if (result.state == platform::TransferState::Succeeded)
            OnProgress(transfer.Received(), transfer.Received());
        std::lock_guard lock(m_lock);
        m_busy = false;
        m_progress.retryIn.reset();
        m_queue[i].result = result;
    }
    return true;
}

void CFTPDownload::OnProgress(uint64_t progress, uint64_t maximum) {
    std::printf("Callback : %s : %" PRId64 ", %" PRId64 "\n", "CFTPDownload::OnProgress",
                static_cast<int64_t>(progress), static_cast<int64_t>(maximum));
    std::lock_guard lock(m_lock);
    m_progress.received = progress;
    m_progress.total = maximum;
    // With maximum 0 the percent keeps its last value; 512 of 2048 bytes gives 25.0.
    if (maximum != 0) m_percent = static_cast<double>(progress) / static_cast<double>(maximum) * 100.0;
}

// The polls take the lock when they can and read the flag either way, so the window's timer never
// waits for the worker.
bool CFTPDownload::IsBusy() {
    std::unique_lock lock(m_lock, std::try_to_lock);
    return m_busy;
}

bool CFTPDownload::IsDone() {
    std::unique_lock lock(m_lock, std::try_to_lock);
    return m_done;
}

CFTPDownload::Progress CFTPDownload::GetProgress() {
    std::lock_guard lock(m_lock);
    return m_progress;
}

void CFTPDownload::Stop() {
    // RunQueue sees the flag within 100 ms; the items after the stopped one are still visited, and
    // their transfers are cancelled when first polled.
    m_stop = true;
    m_job.Join();
}

double CFTPDownload::GetPercent() {
    std::lock_guard lock(m_lock);
    return m_percent;
}

std::pair<std::string, std::string> CFTPDownload::GetCurrentFile() {
    std::lock_guard lock(m_lock);
    return {m_currentName, m_currentPath};
}

void CFTPDownload::ClearQueue() {
    std::lock_guard lock(m_lock);
    m_queue.clear();
}

bool CFTPDownload::AllSucceeded() {
    std::lock_guard lock(m_lock);
    // An empty queue counts as all succeeded.
    for (const DownloadItem& item : m_queue) {
        if (item.result.state != platform::TransferState::Succeeded) return false;
    }
    return true;
}

bool CFTPDownload::AnyUnverified() {
    std::lock_guard lock(m_lock);
    for (const DownloadItem& item : m_queue) {
        if (item.result.unverified) return true;
    }
    return false;
}

bool CFTPDownload::AnyDiskFull() {
    std::lock_guard lock(m_lock);
    return std::any_of(m_queue.begin(), m_queue.end(),
                       [](const DownloadItem& item) { return item.result.diskFull; });
}
