/*
 * Runs the full-client install. Begin completes an install that was already whole, then either
 * fetches the edition's signed manifest or goes straight to the index. Each timer tick goes
 * through Poll to PollIndex, PollDownload or PollExtraction. PollIndex waits for the manifest
 * check, the index and the version-file and chunk-index pair; OfferFullClient then checks the disk
 * room, asks the player, and starts either a chunk sync into the staging folder or the archive's
 * download. PollDownload hands a whole archive to the extractor, and FinishExtraction or PollSync
 * puts the staged client in place. The flags m_bInstallTrustPending, m_bDownloadPaused,
 * m_bExtracting and m_bBySync carry the state from one tick to the next.
 */
#include "window/flows/install_flow.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "installer/client_install.h"
#include "installer/client_verify.h"
#include "installer/editions.h"
#include "launch/process_control.h"
#include "patcher/http_text.h"
#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/signatures.h"
#include "settings/config_files.h"
#include "trust/release_manifest.h"

namespace {

// Room the installed client needs beyond the archive itself.
constexpr uint64_t kInstallReserve = 4744409088ull;
// The index is one line of a name and a size.
constexpr uint64_t kIndexMax = 64 * 1024;

// Only the first match is replaced, so two calls in a row fill two "%s" in order: "%s of %s" with
// "1.00 GB" and then "2.00 GB" gives "1.00 GB of 2.00 GB".
std::string ReplaceFirst(std::string text, const std::string& what, const std::string& with) {
    size_t at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

// Both sizes stay 0 when the index is missing or unreadable, and callers read 0 as "not known".
struct FullClientIndex {
    uint64_t archiveSize = 0;
    uint64_t unpackedSize = 0;  // 0 when the index does not say
};

// The index's first line: the archive's name, its size and, from publishers that give it, the size
// of the unpacked client, each size read like _atoi64 (an optional sign and digits, else 0).
FullClientIndex ReadIndex(const std::string& path) {
    std::ifstream file(platform::NativePath(path));
    std::string line;
    // A file that will not open, or an empty one, gives the zero index.
    if (!file || !std::getline(file, line)) return {};
    std::istringstream tokens(line);
    std::string name, size, unpacked;
    // Tokens that are missing leave their strings empty, and strtoll reads an empty string as 0.
    tokens >> name >> size >> unpacked;
    auto value = [](const std::string& text) {
        long long number = std::strtoll(text.c_str(), nullptr, 10);
        // Zero and negative sizes both become 0, so "-5" counts as not known.
        return number > 0 ? static_cast<uint64_t>(number) : 0;
    };
    return {value(size), value(unpacked)};
}

}  // namespace

// Divides by 1024 until the value is under 1024, stopping at GB: 1536 gives "1.50 KB", and 5 TB
// gives "5120.00 GB".
std::string FormatByteSize(uint64_t bytes) {
    static const char* const kUnits[] = {" B", " KB", " MB", " GB"};
    double value = static_cast<double>(bytes);
    int divisions = 0;
    while (value >= 1024.0 && divisions < 3) {
        value /= 1024.0;
        ++divisions;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f%s", value, kUnits[divisions]);
    return text;
}

// Measures the drive of the current directory, not the working folder's root. A failure returns 0,
// which callers cannot tell apart from a full disk.
uint64_t GetFreeDiskSpace() {
    std::optional<uint64_t> free = platform::FreeDiskSpace(platform::GetCurrentDirectory());
    if (!free) std::fprintf(stderr, "Failed to get disk space information. Error code: %d\n", errno);
    return free.value_or(0);
}

std::string InstallFlow::FullClientPath() const { return BuildEditionPath(m_context.server, "/full"); }
std::string InstallFlow::ArchiveName() const { return BuildArchiveName(m_context.server); }

// Rounds to the nearest percent (49.6 becomes 50). After a sync install no extractor ran, so it
// reports 100.
intptr_t InstallFlow::ExtractionPercent() {
    return m_bBySync ? 100 : static_cast<intptr_t>(m_extractor->GetPercent() + 0.5);
}

// True while any stage before the extraction is pending, a paused download included, so the window
// does not start a second install.
bool InstallFlow::Downloading() {
    return m_downloader->IsBusy() || m_bDownloadPaused || m_indexFetch || m_bInstallTrustPending ||
           m_versionFetch || m_chunkIndexFetch || m_sync.Active();
}

// Returns false only while an earlier download is still running; every other path returns true.
bool InstallFlow::Begin(bool repair) {
    if (!m_downloader->IsDone()) return false;
    const ClientFolder client = m_context.Client();
    // An install that was whole when the launcher stopped only has to take its place.
    FinishReadyInstall(client.Root(), m_context.Working().File(ArchiveName()));
    // Without a repair, a game client already in the folder means there is nothing to install.
    if (!repair && PathExists(client.Root() + "\\" + kGameClientName)) return true;
    // A second Begin while the manifest or index is on its way does not start the fetches again.
    if (m_indexFetch || m_bInstallTrustPending) return true;

    // The index arrives on a worker, after the edition's signed manifest when the launcher trusts a
    // publisher's key; timer 2 looks at them and goes on with the prompt.
    m_context.Host().SetTimer(kIndexTimer, 100);
    // The index waits until PollIndex has checked the manifest, and PollIndex then calls
    // FetchIndex.
    if (m_context.policy.Enabled()) {
        m_bInstallTrustPending = true;
        m_trust.Fetch(m_context.Session(), platform::UpdateHostRoot() + "/" + m_context.UpdateDir());
        return true;
    }
    FetchIndex();
    return true;
}

bool InstallFlow::ExpectSigned(const std::string& path, platform::TransferRequest& request) {
    // Without a verified manifest the request keeps no expected size or hash, and the fetch goes
    // on.
    if (!m_trust.Verified()) return true;
    const trust::ManifestFile* expected = m_trust.Expected(path);
    if (expected == nullptr) {
        m_context.ReportUnverified(path);
        return false;
    }
    request.expectedSize = expected->size;
    request.expectedSha256 = expected->sha256;
    return true;
}

void InstallFlow::FetchIndex() {
    std::string url = platform::UpdateHostRoot() + "/" + FullClientPath() + "/" + "full_index.txt";
    platform::TransferRequest request{
        .url = url, .path = m_context.Working().FullClientIndex(), .maxBytes = kIndexMax};
    // An unsigned index stops the install here. The timer is killed and the start is not resumed,
    // because nothing is left to wait for.
    if (!ExpectSigned(FullClientPath() + "/" + "full_index.txt", request)) {
        m_context.Host().KillTimer(kIndexTimer);
        m_bStartAfterDecline = false;
        return;
    }
    m_indexFetch = std::make_unique<platform::Transfer>(m_context.Session(), request);
    // A chunk index from an earlier attempt must not carry over into this one.
    m_chunked.reset();
    const std::string updateDir = m_context.UpdateDir();
    const trust::ManifestFile* version =
        m_trust.Verified() ? m_trust.Expected(updateDir + "/last.ver") : nullptr;
    // A verified manifest that does not sign last.ver means the chunk path is skipped and the
    // install uses the archive.
    if (m_trust.Verified() && version == nullptr) return;
    m_versionFetch =
        StartTextRequest(m_context.Session(), platform::UpdateHostRoot() + "/" + updateDir, "last.ver",
                         kIndexMax, version ? version->size : 0, version ? version->sha256 : "");
}

// Runs in two stages over several ticks: the version file first, then the chunk index it names.
bool InstallFlow::ChunkIndexSettled() {
    const std::string updateDir = m_context.UpdateDir();
    if (m_versionFetch) {
        if (!m_versionFetch->Finished()) return false;
        std::string text;
        TakeText(*m_versionFetch, text, kIndexMax);
        m_versionFetch.reset();
        const std::string version = FirstToken(text, 599);
        const std::string path = updateDir + "/" + content::IndexName(version);
        const trust::ManifestFile* signed_ = m_trust.Verified() ? m_trust.Expected(path) : nullptr;
        // The version must not begin with '@' or hold a path separator, its path must be plain and
        // relative, and it must be signed when a manifest is verified. Otherwise no chunk index is
        // fetched and m_chunked stays empty, which means the archive path.
        if (version.front() != '@' && version.find_first_of("/\\") == std::string::npos &&
            trust::IsPlainRelativePath(path) && (!m_trust.Verified() || signed_ != nullptr))
            m_chunkIndexFetch =
                StartTextRequest(m_context.Session(), platform::UpdateHostRoot() + "/" + updateDir,
                                 content::IndexName(version), content::kIndexMaxBytes,
                                 signed_ ? signed_->size : 0, signed_ ? signed_->sha256 : "");
        // Returns false even once the chunk index is requested, so the next tick looks at that
        // fetch; when none was started, the next tick returns true.
        return false;
    }
    if (m_chunkIndexFetch) {
        if (!m_chunkIndexFetch->Finished()) return false;
        // A failed fetch or an index that does not parse leaves m_chunked empty, and the archive
        // is used instead.
        if (m_chunkIndexFetch->Result().state == platform::TransferState::Succeeded) {
            std::string reason;
            m_chunked = content::ParseIndex(m_chunkIndexFetch->Body(), &reason);
            if (!m_chunked) std::fprintf(stderr, "the chunk index: %s\n", reason.c_str());
        }
        m_chunkIndexFetch.reset();
    }
    return true;
}

InstallFlow::Outcome InstallFlow::PollSync() {
    switch (m_sync.Poll()) {
        case SyncFlow::Outcome::Running:
            return Outcome::Running;
        // Current means the sync has finished; it falls through to put the staged client in place.
        case SyncFlow::Outcome::Current:
            break;
        case SyncFlow::Outcome::Failed:
        case SyncFlow::Outcome::Ended:
            m_context.Host().KillTimer(kDownloadTimer);
            return Outcome::Ended;
    }
    m_context.Host().KillTimer(kDownloadTimer);
    const ClientFolder client = m_context.Client();
    // No archive is named because the chunks were written straight into the staging folder.
    if (!CommitInstall(client.Root(), "")) {
        std::fprintf(stderr, "The client could not be installed: it cannot take its place\n");
        m_context.Tell(246, MB_OK | MB_ICONEXCLAMATION);
        return Outcome::Ended;
    }
    platform::DeleteFile(client.RepairRecord());
    // Makes ExtractionPercent report 100, since no extractor ran.
    m_bBySync = true;
    return Outcome::Installed;
}

InstallFlow::Outcome InstallFlow::OfferFullClient() {
    const WorkingFolder working = m_context.Working();
    FullClientIndex index = ReadIndex(working.FullClientIndex());
    // What the disk must still take: the rest of the archive, and the client unpacked beside it.
    std::string archive = working.File(ArchiveName());
    // The archive counts as whole only when the index gives its size and the file on disk matches
    // it.
    bool whole = index.archiveSize != 0 && platform::FileMatches(archive, index.archiveSize, "");
    uint64_t present = whole ? index.archiveSize : platform::FileSize(archive + ".part").value_or(0);
    // For example, a 3 GB archive with 1 GB in ".part" and no unpacked size needs 2 GB plus
    // kInstallReserve.
    uint64_t unpacked = index.unpackedSize != 0 ? index.unpackedSize
                        : whole                 ? SumUncompressedSizes(archive)
                                                : kInstallReserve;
    uint64_t needed = (index.archiveSize > present ? index.archiveSize - present : 0) + unpacked;
    // A chunked release replaces the estimate: the size of every file plus every stored chunk.
    if (m_chunked) {
        // The chunks instead of the archive: the client's files, and the chunks kept until written.
        needed = 0;
        for (const content::IndexFile& file : m_chunked->files) needed += file.size;
        for (const content::IndexChunk& chunk : m_chunked->chunks) needed += chunk.stored;
    }
    std::optional<uint64_t> free = platform::FreeDiskSpace(working.Root());
    if (!free) std::fprintf(stderr, "Failed to get disk space information. Error code: %d\n", errno);
    // The flag serves one offer only and is cleared before any return.
    bool fromStart = m_bStartAfterDecline;
    m_bStartAfterDecline = false;
    // When the free space is unknown, no room check is made and the prompt shows 0 free.
    if (free && *free < needed) {
        // The install would fill the disk: the player is told how much room it takes, and it does not
        // start.
        std::string shortText =
            ReplaceFirst(ReplaceFirst(platform::LoadStringById(kNoRoomMessage), "%s", FormatByteSize(needed)),
                         "%s", FormatByteSize(*free));
        std::printf("%s\n", shortText.c_str());
        m_context.Host().MessageBox(shortText, platform::ApplicationTitle(), MB_OK | MB_ICONEXCLAMATION);
        return Outcome::Ended;
    }
    std::string prompt = platform::LoadStringById(130);
    if (!prompt.empty()) {
        prompt = ReplaceFirst(ReplaceFirst(prompt, "%s", FormatByteSize(needed)), "%s",
                              FormatByteSize(free.value_or(0)));
        std::printf("%s\n", prompt.c_str());
    }
    // Cancel gives Declined only when the start button began the install, so the start goes on;
    // otherwise the install just ends.
    if (m_context.Host().MessageBox(prompt, platform::ApplicationTitle(),
                                    MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) != IDOK)
        return fromStart ? Outcome::Declined : Outcome::Ended;
    // The index is removed once accepted, so the next Begin fetches it afresh.
    platform::DeleteFile(working.FullClientIndex());

    m_bBySync = false;
    if (m_chunked) {
        // The release comes as chunks into the staging folder, and takes its place as an unpacked
        // archive does.
        m_sync.Start(std::move(*m_chunked), InstallStagingFolder(m_context.Client().Root()), "");
        m_chunked.reset();
        m_context.Host().SetTimer(kDownloadTimer, 250);
        return Outcome::Running;
    }
    m_downloader->ClearQueue();
    DownloadItem item{platform::UpdateHostRoot(), FullClientPath(), ArchiveName(), working.Root()};
    item.maxBytesPerSecond = ReadDownloadSpeedCap(working.Root());
    platform::TransferRequest expected;
    // An unsigned archive ends the install; ExpectSigned has already told the player.
    if (!ExpectSigned(FullClientPath() + "/" + ArchiveName(), expected)) return Outcome::Ended;
    item.expectedSize = expected.expectedSize;
    item.expectedSha256 = expected.expectedSha256;
    // An archive that arrived whole before an earlier install stopped is not fetched again.
    if (expected.expectedSize)
        item.wholeSize = expected.expectedSize;
    else if (index.archiveSize != 0)
        item.wholeSize = index.archiveSize;
    if (!m_downloader->AddAndStart(item)) return Outcome::Ended;
    // Kept so that Resume can start the same download again.
    m_item = item;
    m_bDownloadPaused = false;
    m_context.Host().SetTimer(kDownloadTimer, 250);
    return Outcome::Running;
}

void InstallFlow::Pause() {
    // A running sync owns the pause, and the archive download is not touched.
    if (m_sync.Active()) return m_sync.Pause();
    if (m_bDownloadPaused || !m_downloader->IsBusy()) return;
    // The worker is stopped and joined; the archive's partial and its record stay beside it.
    m_downloader->Stop();
    m_pausedProgress = m_downloader->GetProgress();
    // The retry countdown is cleared so the paused bar shows none.
    m_pausedProgress.retryIn.reset();
    m_bDownloadPaused = true;
}

void InstallFlow::Resume() {
    if (m_sync.Active()) return m_sync.Resume();
    if (!m_bDownloadPaused) return;
    m_bDownloadPaused = false;
    // The speed cap is read again, so a cap changed during the pause takes effect.
    m_item.maxBytesPerSecond = ReadDownloadSpeedCap(m_context.Working().Root());
    m_downloader->ClearQueue();
    m_downloader->AddAndStart(m_item);
}

std::optional<WorkProgress> InstallFlow::Progress() {
    // Checked in this order: sync, paused download, running download, extraction. A retry that is
    // not pending reports -1.
    if (m_sync.Active()) return m_sync.Progress();
    if (m_bDownloadPaused)
        return WorkProgress{.kind = WorkProgress::Kind::Download,
                            .done = m_pausedProgress.received,
                            .total = m_pausedProgress.total,
                            .paused = true,
                            .pausable = true};
    if (m_downloader->IsBusy()) {
        const CFTPDownload::Progress progress = m_downloader->GetProgress();
        return WorkProgress{.kind = WorkProgress::Kind::Download,
                            .done = progress.received,
                            .total = progress.total,
                            .retryInMs = progress.retryIn ? progress.retryIn->count() : -1,
                            .pausable = true};
    }
    if (m_bExtracting) {
        const auto [written, total] = m_extractor->GetBytes();
        return WorkProgress{.kind = WorkProgress::Kind::Unpack, .done = written, .total = total};
    }
    return std::nullopt;
}

InstallFlow::Outcome InstallFlow::Reinstall() {
    std::string folder = m_context.Client().Root();
    // A missing client folder is told with message 243, and nothing is deleted.
    if (platform::GetFileAttributes(folder) == platform::kInvalidAttributes) {
        m_context.Tell(243, MB_OK | MB_ICONQUESTION);
        return Outcome::Ended;
    }
    // The confirmation defaults to Cancel, and only OK deletes the folder.
    if (m_context.Tell(242, MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) != IDOK) return Outcome::Ended;
    DeleteClientFolder(folder);
    // With the client gone, Begin always fetches the index; Running is returned whatever Begin
    // did.
    Begin(false);
    return Outcome::Running;
}

// Deletes depth-first, and the folder itself is removed last, once it is empty.
void InstallFlow::DeleteClientFolder(const std::string& folder) {
    if (platform::GetFileAttributes(folder) == platform::kInvalidAttributes) return;
    // The game client goes first: a deletion that stops half-way leaves a client that is not taken
    // for installed.
    platform::DeleteFile(folder + "\\" + kGameClientName);
    for (const platform::FindData& entry : platform::FindFiles(folder + "\\" + "*.*")) {
        if (entry.name == "." || entry.name == "..") continue;
        std::string path = folder + "\\" + entry.name;
        // A link is removed as it is; what it points to is not the client's.
        bool isFolder = (entry.attributes & platform::kAttrDirectory) != 0 &&
                        (entry.attributes & platform::kAttrReparsePoint) == 0;
        if (isFolder) {
            std::printf("%s", path.c_str());
            DeleteClientFolder(path);
        } else {
            platform::DeleteFile(path);
        }
    }
    platform::RemoveDirectory(folder);
}

InstallFlow::Outcome InstallFlow::FinishExtraction() {
    const ClientFolder client = m_context.Client();
    std::string archive = m_extractor->GetArchivePath();
    // The install counts as placed only when the extraction succeeded and the staged client could
    // take its place.
    bool placed = m_extractor->Succeeded() && CommitInstall(client.Root(), archive);
    if (!placed) {
        // The client folder is as it was before the install. A damaged archive is fetched anew; one
        // that could not be unpacked for want of room stays for the next try.
        ExtractFailure failure = m_extractor->Failure();
        std::fprintf(stderr, "The client could not be installed: %s\n", m_extractor->FailedEntry().c_str());
        // The staging folder is emptied so that a half-unpacked client is never taken for
        // installed.
        DiscardStagedInstall(client.Root());
        if (failure == ExtractFailure::Damaged) platform::DeleteFile(archive);
        // For example, a Damaged archive gives 245 and is deleted, DiskFull keeps the archive, and
        // any other failure gives 246.
        int message = failure == ExtractFailure::Damaged    ? 245
                      : failure == ExtractFailure::DiskFull ? kDiskFullMessage
                                                            : 246;
        m_context.Tell(message, MB_OK | MB_ICONEXCLAMATION);
        return Outcome::Ended;
    }
    // The repair record is removed only once the client is in place.
    platform::DeleteFile(client.RepairRecord());
    return Outcome::Installed;
}

InstallFlow::Outcome InstallFlow::PollIndex() {
    if (m_bInstallTrustPending) {
        if (!m_trust.Finished()) return Outcome::Running;
        m_bInstallTrustPending = false;
        // A nonzero result is the message id of the refusal, and the install stops with it.
        if (int refusal = m_trust.Check(m_context.policy, m_context.Scope(), std::time(nullptr),
                                        m_context.Working().ReleaseState())) {
            m_context.Host().KillTimer(kIndexTimer);
            m_bStartAfterDecline = false;
            m_context.Tell(refusal, MB_OK | MB_ICONSTOP);
            return Outcome::Ended;
        }
        FetchIndex();
        return Outcome::Running;
    }
    // Waits until the index has finished and the version and chunk-index fetches have settled,
    // whichever of them were started.
    if (!m_indexFetch || !m_indexFetch->Finished() || !ChunkIndexSettled()) return Outcome::Running;
    m_context.Host().KillTimer(kIndexTimer);
    platform::TransferResult index = m_indexFetch->Result();
    bool arrived = index.state == platform::TransferState::Succeeded;
    m_indexFetch.reset();
    // An unverified index is reported even when the transfer succeeded.
    if (index.unverified) m_context.ReportUnverified(FullClientPath() + "/" + "full_index.txt");
    if (!arrived) {
        // The player is told; the start ends here rather than running into the version check of a
        // client that is not there.
        m_bStartAfterDecline = false;
        m_context.Tell(244, MB_OK | MB_ICONEXCLAMATION);
        return Outcome::Ended;
    }
    return OfferFullClient();
}

InstallFlow::Outcome InstallFlow::PollDownload() {
    if (m_sync.Active()) return PollSync();
    // While paused, the tick returns at once and the bar keeps the paused progress.
    if (m_bDownloadPaused) return Outcome::Running;
    Outcome outcome = Outcome::Running;
    if (m_downloader->IsDone()) {
        m_context.Host().KillTimer(kDownloadTimer);
        outcome = Outcome::Ended;
        if (!m_downloader->AllSucceeded()) {
            if (m_downloader->AnyUnverified())
                m_context.ReportUnverified(FullClientPath() + "/" + ArchiveName());
            // A full disk gets its own message; every other download failure gives 244.
            m_context.Tell(m_downloader->AnyDiskFull() ? kDiskFullMessage : 244, MB_OK | MB_ICONEXCLAMATION);
        } else {
            // What an earlier, stopped install left is unpacked again from the start.
            const std::string client = m_context.Client().Root();
            // Staging left by an earlier, stopped install is cleared first, so extraction begins
            // from empty.
            DiscardStagedInstall(client);
            if (m_extractor->Start(m_downloader->GetCurrentFile().second, InstallStagingFolder(client))) {
                m_bExtracting = true;
                m_context.Host().SetTimer(kExtractTimer, 500);
                outcome = Outcome::Running;
            } else {
                m_context.Tell(245, MB_OK | MB_ICONEXCLAMATION);
            }
        }
    }
    // The bar is updated on every tick, the last one included.
    m_context.Progress(static_cast<intptr_t>(m_downloader->GetPercent() + 0.5));
    return outcome;
}

InstallFlow::Outcome InstallFlow::PollExtraction() {
    Outcome outcome = Outcome::Running;
    if (m_extractor->IsDone()) {
        m_bExtracting = false;
        m_context.Host().KillTimer(kExtractTimer);
        outcome = FinishExtraction();
    }
    // The bar follows the extraction; a finished install shows it once the window has taken the client.
    if (outcome != Outcome::Installed) m_context.Progress(ExtractionPercent());
    return outcome;
}

InstallFlow::Outcome InstallFlow::Poll(unsigned id) {
    switch (id) {
        case kIndexTimer:
            return PollIndex();
        case kDownloadTimer:
            return PollDownload();
        case kExtractTimer:
            return PollExtraction();
        // An id this flow does not own leaves the install Running.
        default:
            return Outcome::Running;
    }
}
