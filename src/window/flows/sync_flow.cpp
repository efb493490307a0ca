#include "window/flows/sync_flow.h"

#include <cstdio>
#include <utility>

#include "core/launcher_globals.h"
#include "platform/resources.h"
#include "settings/config_files.h"

void SyncFlow::Start(content::ChunkIndex index) {
    Start(std::move(index), m_context.Client().Root(), g_clientVersion);
}

void SyncFlow::Start(content::ChunkIndex index, const std::string& clientFolder,
                     const std::string& fromVersion) {
    m_index = std::move(index);
    const WorkingFolder working = m_context.Working();
    m_request = {.client = clientFolder,
                 .state = working.SyncState(m_context.Client().Root()),
                 .treeRoot = platform::UpdateHostRoot(),
                 .fromVersion = fromVersion,
                 .maxBytesPerSecond = ReadDownloadSpeedCap(working.Root())};
    m_active = true;
    m_percent = -1;
    m_context.Progress(0);
    const platform::HttpSession& session = m_context.Session();
    m_job.Start([this, &session](platform::Job& job) {
        m_result = content::SyncClient(session, m_index, m_request, job);
        return m_result.end == content::SyncEnd::Done;
    });
}

SyncFlow::Outcome SyncFlow::Poll() {
    if (!m_active) return Outcome::Ended;
    if (m_job.Running()) {
        const uint64_t total = m_job.Total();
        intptr_t percent = total == 0 ? 0 : static_cast<intptr_t>(m_job.Done() * 100 / total);
        if (percent != m_percent) {
            m_percent = percent;
            m_context.Progress(percent);
        }
        return Outcome::Running;
    }
    m_job.Join();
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
            g_clientVersion = m_index.version;
            m_context.Progress(100);
            return Outcome::Current;
        case content::SyncEnd::Cancelled:
            return Outcome::Ended;
        case content::SyncEnd::DiskFull:
        case content::SyncEnd::Failed:
            break;
    }
    std::fprintf(stderr, "sync: %s\n", m_result.reason.c_str());
    m_context.Tell(m_result.end == content::SyncEnd::DiskFull ? kDiskFullMessage : 105,
                   MB_OK | MB_ICONEXCLAMATION);
    m_context.Progress(-1);
    m_context.sendMessage(kProgressMessage, 0, 0);
    return Outcome::Failed;
}
