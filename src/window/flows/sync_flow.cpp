/*
 * Runs content::SyncClient on a platform::Job with a request built once per Start, and turns the
 * job's state into outcomes on each Poll. Pause cancels the job and marks it stopping. Poll joins
 * the job once it has stopped and restarts it unless the sync had already finished or the pause
 * still holds. A finished sync logs its counts and records the new client version on success. On a
 * full disk or a failure it tells the player.
 */
#include "window/flows/sync_flow.h"

#include <cstdio>
#include <utility>

#include "core/launcher_globals.h"
#include "platform/resources.h"
#include "settings/config_files.h"

void SyncFlow::Start(content::ChunkIndex index) {
    // The one-argument form syncs the selected client folder in place, starting from
    // g_clientVersion.
    Start(std::move(index), m_context.Client().Root(), g_clientVersion);
}

void SyncFlow::Start(content::ChunkIndex index, const std::string& clientFolder,
                     const std::string& fromVersion) {
    m_index = std::move(index);
    const WorkingFolder working = m_context.Working();
    // The state path is keyed on the selected client's root, even when clientFolder is a staging
    // folder.
    m_request = {.client = clientFolder,
                 .state = working.SyncState(m_context.Client().Root()),
                 .treeRoot = platform::UpdateHostRoot(),
                 .fromVersion = fromVersion,
                 .maxBytesPerSecond = ReadDownloadSpeedCap(working.Root())};
    m_active = true;
    m_paused = false;
    m_stopping = false;
    // -1 matches no real percentage, so the first Poll always reports one.
    m_percent = -1;
    m_context.Progress(0);
    Run();
}

void SyncFlow::Run() {
    const platform::HttpSession& session = m_context.Session();
    // The lambda runs on the job; it writes m_result, which Poll reads only after Join. Because
    // session is captured by reference, the context's session must outlive the job.
    m_job.Start([this, &session](platform::Job& job) {
        m_result = content::SyncClient(session, m_index, m_request, job);
        return m_result.end == content::SyncEnd::Done;
    });
}

void SyncFlow::Pause() {
    if (!m_active || m_paused) return;
    m_paused = true;
    // m_stopping makes Poll skip progress and keeps Resume from restarting a job that has not yet
    // been joined.
    m_stopping = true;
    m_job.Cancel();
}

void SyncFlow::Resume() {
    if (!Paused()) return;
    m_paused = false;
    m_request.maxBytesPerSecond = ReadDownloadSpeedCap(m_context.Working().Root());
    // While the cancelled job is still stopping, Poll restarts it after the join instead.
    if (!m_stopping) Run();
}

std::optional<WorkProgress> SyncFlow::Progress() const {
    if (!m_active) return std::nullopt;
    return WorkProgress{.kind = WorkProgress::Kind::Sync,
                        .done = m_job.Done(),
                        .total = m_job.Total(),
                        .paused = m_paused,
                        .pausable = true};
}

SyncFlow::Outcome SyncFlow::Poll() {
    if (!m_active) return Outcome::Ended;
    if (m_job.Running()) {
        if (m_stopping) return Outcome::Running;
        const uint64_t total = m_job.Total();
        // A zero total reads as 0%; 750 of 3000 bytes gives 25.
        intptr_t percent = total == 0 ? 0 : static_cast<intptr_t>(m_job.Done() * 100 / total);
        if (percent != m_percent) {
            m_percent = percent;
            m_context.Progress(percent);
        }
        return Outcome::Running;
    }
    m_job.Join();
    // A sync that a pause stopped waits for Resume; one that ended before the pause took hold ends.
    if (m_stopping) {
        m_stopping = false;
        // A sync cut short by the cancel restarts at once if Resume came meanwhile; otherwise it
        // stays Running while paused.
        if (m_result.end != content::SyncEnd::Done) {
            if (!m_paused) Run();
            return Outcome::Running;
        }
        // The sync reached Done before the cancel took hold, so the pause is dropped and it ends
        // as a finished sync.
        m_paused = false;
    }
    if (m_paused) return Outcome::Running;
    m_active = false;
    const content::SyncCount& count = m_result.count;
    std::printf("sync to %s: %llu files, %llu chunks of %llu bytes fetched, %llu bytes written\n",
                m_index.version.c_str(), static_cast<unsigned long long>(count.files),
                static_cast<unsigned long long>(count.fetchChunks),
                static_cast<unsigned long long>(count.fetched),
                static_cast<unsigned long long>(count.written));
    std::fflush(stdout);
    switch (m_result.end) {
        case content::SyncEnd::Done:
            // The client now counts as the index's release, so a later check compares last.ver
            // against it.
            g_clientVersion = m_index.version;
            m_context.Progress(100);
            return Outcome::Current;
        // A cancel that no pause asked for ends without telling the player.
        case content::SyncEnd::Cancelled:
            return Outcome::Ended;
        case content::SyncEnd::DiskFull:
        case content::SyncEnd::Failed:
            break;
    }
    std::fprintf(stderr, "sync: %s\n", m_result.reason.c_str());
    // A full disk gets its own message and any other failure gets entry 105; the bar is then reset
    // and the window is told.
    m_context.Tell(m_result.end == content::SyncEnd::DiskFull ? kDiskFullMessage : 105,
                   MB_OK | MB_ICONEXCLAMATION);
    m_context.Progress(-1);
    m_context.sendMessage(kProgressMessage, 0, 0);
    return Outcome::Failed;
}
