#include "window/flows/patch_download_flow.h"

#include <cstdio>
#include <utility>

#include "core/launcher_globals.h"
#include "patcher/update_archive.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "settings/config_files.h"

namespace {

std::string Cut(std::string text, size_t max) {
    if (text.size() > max) text.resize(max);
    return text;
}

}  // namespace

PatchDownloadFlow::Outcome PatchDownloadFlow::Take(const VersionCheckFlow::Archive& archive) {
    const std::string client = m_context.Client().Root();
    m_nArchiveSize = archive.size;
    if (UpdateIsReady(client, {archive.name, archive.size, g_clientVersion})) {
        // An earlier start fetched and unpacked this very update, and its hand-over did not happen.
        m_context.Progress(100);
        return Outcome::HandOver;
    }
    m_context.Progress(0);
    if (ArrivedWhole(archive)) {
        // The archive arrived whole before the launcher stopped: it is unpacked, not fetched again.
        m_context.Progress(100);
        return Unpack() ? Outcome::HandOver : Outcome::Failed;
    }
    Begin(archive);
    return m_bPatchActive ? Outcome::Running : Outcome::Ended;
}

void PatchDownloadFlow::Begin(const VersionCheckFlow::Archive& archive) {
    const std::string localPath = m_context.Client().UpdateArchive();
    platform::TransferRequest request{.url = Cut(archive.folderUrl + "/" + archive.name, 999),
                                      .path = localPath,
                                      .large = true,
                                      .expectedSize = archive.size,
                                      .maxBytesPerSecond = ReadDownloadSpeedCap(m_context.Working().Root())};
    if (m_context.policy.Enabled()) {
        // The signed release must name the archive, with the size the size files gave.
        if (!archive.expected || archive.expected->size != archive.size) {
            m_context.ReportUnverified(archive.manifestPath);
            return;
        }
        request.expectedSha256 = archive.expected->sha256;
    }
    m_nPatchSize = 0;
    m_nPatchPercent = -1;
    g_receivedTotal = 0;
    m_bPatchActive = true;
    m_bPaused = false;
    m_request = request;
    m_strPatchName = archive.name;
    ForgetUpdateRecord(m_context.Client().Root());
    // The archive streams to disk beside Update.dat and takes its name only when exactly the
    // announced size arrived; a broken connection is continued where it stopped.
    m_hPatchUrl = std::make_unique<platform::Transfer>(m_context.Session(), request);
    m_strPatchPath = localPath;
}

bool PatchDownloadFlow::ArrivedWhole(const VersionCheckFlow::Archive& archive) {
    std::string sha256;
    if (m_context.policy.Enabled()) {
        if (!archive.expected || archive.expected->size != archive.size) return false;
        sha256 = archive.expected->sha256;
    }
    if (!UpdateArchiveIsWhole(m_context.Client().Root(), archive.size, sha256)) return false;
    m_strPatchName = archive.name;
    m_strPatchPath = m_context.Client().UpdateArchive();
    return true;
}

void PatchDownloadFlow::End() {
    m_hPatchUrl.reset();
    m_nPatchSize = 0;
    m_bPatchActive = false;
    m_bPaused = false;
}

void PatchDownloadFlow::Pause() {
    if (!m_bPatchActive || m_bPaused || !m_hPatchUrl || m_hPatchUrl->Finished()) return;
    m_bPaused = true;
    m_nPausedBytes = m_hPatchUrl->Received();
    // The transfer is cancelled and let go of; a large file's partial outlives it.
    m_hPatchUrl.reset();
}

void PatchDownloadFlow::Resume() {
    if (!Paused()) return;
    m_bPaused = false;
    // A cap the player changed meanwhile holds from here on.
    m_request.maxBytesPerSecond = ReadDownloadSpeedCap(m_context.Working().Root());
    m_hPatchUrl = std::make_unique<platform::Transfer>(m_context.Session(), m_request);
}

std::optional<WorkProgress> PatchDownloadFlow::Progress() const {
    if (!m_bPatchActive) return std::nullopt;
    WorkProgress work{.kind = WorkProgress::Kind::Download, .total = m_nArchiveSize, .pausable = true};
    if (m_bPaused || !m_hPatchUrl) {
        work.done = m_nPausedBytes;
        work.paused = true;
        return work;
    }
    work.done = m_hPatchUrl->Received();
    if (auto wait = m_hPatchUrl->RetryIn()) work.retryInMs = wait->count();
    return work;
}

PatchDownloadFlow::Outcome PatchDownloadFlow::Poll() {
    if (m_bPatchActive && m_bPaused) return Outcome::Running;
    if (!m_bPatchActive || !m_hPatchUrl) return Outcome::Ended;
    // Only what arrived since the last pass is looked at; the pass never waits for more.
    uint32_t received = static_cast<uint32_t>(m_hPatchUrl->Received());
    bool finished = m_hPatchUrl->Finished();
    g_receivedTotal = received;
    m_nPatchSize = received;
    // The bar moves when its percentage does: a repaint per pass would take the processor from the
    // download.
    auto percent = static_cast<intptr_t>(static_cast<double>(g_receivedTotal) * 100.0 /
                                         static_cast<double>(m_nArchiveSize));
    if (percent != m_nPatchPercent || finished) {
        m_nPatchPercent = percent;
        m_context.Progress(percent);
    }
    if (!finished) return Outcome::Running;

    platform::TransferResult result = m_hPatchUrl->Result();
    End();
    if (result.unverified) m_context.ReportUnverified(m_strPatchPath);
    if (result.state != platform::TransferState::Succeeded) {
        std::fprintf(stderr, "Update.dat: %s\n", result.error.c_str());
        if (result.diskFull) ReportDiskFull();
        return Outcome::Failed;
    }
    return Unpack() ? Outcome::HandOver : Outcome::Failed;
}

void PatchDownloadFlow::ReportDiskFull() {
    m_context.Tell(kDiskFullMessage, MB_OK | MB_ICONEXCLAMATION);
    m_bDiskFullTold = true;
}

bool PatchDownloadFlow::Unpack() {
    g_receivedTotal = 0;
    std::string reason;
    const std::string client = m_context.Client().Root();
    const UpdateRecord record{m_strPatchName, m_nArchiveSize, g_clientVersion};
    switch (UnpackUpdateFile(client, &reason, &record)) {
        case UnpackOutcome::NotLiza:
        case UnpackOutcome::Unpacked:
            break;
        case UnpackOutcome::NoMemory:
            m_context.Tell(116, MB_OK | MB_ICONEXCLAMATION);
            return false;
        case UnpackOutcome::CannotWrite:
            m_context.Tell(117, MB_OK | MB_ICONEXCLAMATION);
            return false;
        case UnpackOutcome::DiskFull:
            ReportDiskFull();
            return false;
        case UnpackOutcome::Damaged:
            // A damaged archive is fetched anew at the next start, never taken again.
            std::fprintf(stderr, "Update.dat: %s\n", reason.c_str());
            platform::DeleteFile(m_context.Client().UpdateArchive());
            return false;
    }
    WriteUpdateRecord(client, record);
    return true;
}

void PatchDownloadFlow::OnFailed() {
    if (!std::exchange(m_bDiskFullTold, false)) m_context.Tell(105, MB_OK | MB_ICONEXCLAMATION);
    m_context.Progress(-1);
    m_context.sendMessage(kProgressMessage, 0, 0);
}
