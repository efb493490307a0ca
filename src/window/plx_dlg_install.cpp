// The full-client install: the index with the archive's size, the player's agreement, the archive's
// download under timer 0 and its extraction under timer 1, and the reinstall that deletes the client
// first. A failed download, a missing or damaged archive and an extraction that stopped are told to
// the player; none of them leaves a client that the next start takes as installed.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "installer/client_install.h"
#include "installer/client_verify.h"
#include "installer/decompressor.h"
#include "installer/ftp_download.h"
#include "launch/process_control.h"
#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/signatures.h"
#include "settings/client_version.h"
#include "settings/config_files.h"
#include "window/plx_dlg.h"

namespace {

// Room the installed client needs beyond the archive itself.
constexpr uint64_t kInstallReserve = 4744409088ull;
constexpr unsigned kDownloadTimer = 0;
constexpr unsigned kExtractTimer = 1;
constexpr unsigned kIndexTimer = 2;
constexpr unsigned kRepairTimer = 3;
// The index is one line of a name and a size.
constexpr uint64_t kIndexMax = 64 * 1024;

std::string ReplaceFirst(std::string text, const std::string& what, const std::string& with) {
    size_t at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

struct FullClientIndex {
    uint64_t archiveSize = 0;
    uint64_t unpackedSize = 0;  // 0 when the index does not say
};

// The index's first line: the archive's name, its size and, from publishers that give it, the size
// of the unpacked client, each size read like _atoi64 (an optional sign and digits, else 0).
FullClientIndex ReadIndex(const std::string& path) {
    std::ifstream file(platform::NativePath(path));
    std::string line;
    if (!file || !std::getline(file, line)) return {};
    std::istringstream tokens(line);
    std::string name, size, unpacked;
    tokens >> name >> size >> unpacked;
    auto value = [](const std::string& text) {
        long long number = std::strtoll(text.c_str(), nullptr, 10);
        return number > 0 ? static_cast<uint64_t>(number) : 0;
    };
    return {value(size), value(unpacked)};
}

}  // namespace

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

uint64_t GetFreeDiskSpace() {
    std::optional<uint64_t> free = platform::FreeDiskSpace(platform::GetCurrentDirectory());
    if (!free) std::fprintf(stderr, "Failed to get disk space information. Error code: %d\n", errno);
    return free.value_or(0);
}

bool CPLXDlg::InstallFullClient() { return BeginInstall(false); }

bool CPLXDlg::BeginInstall(bool repair) {
    if (!m_downloader->IsDone()) return false;
    std::string folder = GetClientFolder();
    // An install that was whole when the launcher stopped only has to take its place.
    FinishReadyInstall(folder, platform::GetCurrentDirectory() + "/" + GetArchiveName());
    if (!repair && PathExists(folder + "\\" + "VelmoraEac.exe")) return true;
    if (m_indexFetch || m_bInstallTrustPending) return true;

    // The index arrives on a worker, after the edition's signed manifest when the launcher trusts a
    // publisher's key; timer 2 looks at them and goes on with the prompt.
    m_host->SetTimer(kIndexTimer, 100);
    if (m_trustPolicy.Enabled()) {
        m_bInstallTrustPending = true;
        m_trust.Fetch(*m_hInternet, platform::UpdateHostRoot() + "/" +
                                        ReadUpdateDir(GetClientFolder(), GetDefaultServerDir()));
        return true;
    }
    FetchIndex();
    return true;
}

int CPLXDlg::RepairOffer() const {
    std::string folder = GetClientFolder();
    if (!PathExists(GetAntiCheatClientPath())) return 0;
    if (!ReadClientVersionFile(folder)) return kRepairMessage;
    bool cutShort = platform::GetFileAttributes(InstallStagingFolder(folder)) != platform::kInvalidAttributes;
    return cutShort || PathExists(folder + "/" + kRepairRecordName) ? kRepairFilesMessage : 0;
}

void CPLXDlg::RepairClient() {
    std::string folder = GetClientFolder();
    std::string working = platform::GetCurrentDirectory();
    FinishReadyInstall(folder, working + "/" + GetArchiveName());
    std::string archive = GetFullClientPath() + "/" + GetArchiveName();
    m_repair->Start(
        *m_hInternet, folder,
        {.folderUrl = platform::UpdateHostRoot() + "/" + ReadUpdateDir(folder, GetDefaultServerDir()),
         .archiveUrl = platform::UpdateHostRoot() + "/" + archive,
         .archivePath = archive,
         .scope = ReleaseScope(),
         .statePath = working + "/" + "orl-release.ini",
         .policy = m_trustPolicy});
    m_host->SetTimer(kRepairTimer, 250);
}

void CPLXDlg::FinishRepair() {
    RepairOutcome outcome = m_repair->Outcome();
    if (outcome == RepairOutcome::NeedsReinstall) {
        BeginInstall(true);
        return;
    }
    if (outcome == RepairOutcome::Repaired) {
        // What a cut-short install left beside the client is not needed any more.
        DiscardStagedInstall(GetClientFolder());
        RefreshVersionDisplay();
        m_host->MessageBox(platform::LoadStringById(kRepairedMessage), platform::ApplicationTitle(), MB_OK);
        return;
    }
    int message = outcome == RepairOutcome::Refused       ? m_repair->RefusalMessage()
                  : outcome == RepairOutcome::DiskFull    ? kDiskFullMessage
                  : outcome == RepairOutcome::WriteFailed ? 246
                                                          : 244;
    m_host->MessageBox(platform::LoadStringById(message), platform::ApplicationTitle(),
                       MB_OK | (outcome == RepairOutcome::Refused ? MB_ICONSTOP : MB_ICONEXCLAMATION));
}

bool CPLXDlg::ExpectSigned(const std::string& path, platform::TransferRequest& request) {
    if (!m_trust.Verified()) return true;
    const trust::ManifestFile* expected = m_trust.Expected(path);
    if (expected == nullptr) {
        ReportUnverified(path);
        return false;
    }
    request.expectedSize = expected->size;
    request.expectedSha256 = expected->sha256;
    return true;
}

void CPLXDlg::FetchIndex() {
    std::string url = platform::UpdateHostRoot() + "/" + GetFullClientPath() + "/" + "full_index.txt";
    platform::TransferRequest request{
        .url = url, .path = platform::GetCurrentDirectory() + "/" + "full_index.txt", .maxBytes = kIndexMax};
    if (!ExpectSigned(GetFullClientPath() + "/" + "full_index.txt", request)) {
        m_host->KillTimer(kIndexTimer);
        m_bStartAfterDecline = false;
        return;
    }
    m_indexFetch = std::make_unique<platform::Transfer>(*m_hInternet, request);
}

void CPLXDlg::OfferFullClient() {
    std::string working = platform::GetCurrentDirectory();
    std::string indexPath = working + "/" + "full_index.txt";
    FullClientIndex index = ReadIndex(indexPath);
    // What the disk must still take: the rest of the archive, and the client unpacked beside it.
    std::string archive = working + "/" + GetArchiveName();
    bool whole = index.archiveSize != 0 && platform::FileMatches(archive, index.archiveSize, "");
    uint64_t present = whole ? index.archiveSize : platform::FileSize(archive + ".part").value_or(0);
    uint64_t unpacked = index.unpackedSize != 0 ? index.unpackedSize
                        : whole                 ? SumUncompressedSizes(archive)
                                                : kInstallReserve;
    uint64_t needed = (index.archiveSize > present ? index.archiveSize - present : 0) + unpacked;
    std::optional<uint64_t> free = platform::FreeDiskSpace(working);
    if (!free) std::fprintf(stderr, "Failed to get disk space information. Error code: %d\n", errno);
    bool fromStart = m_bStartAfterDecline;
    m_bStartAfterDecline = false;
    if (free && *free < needed) {
        // The install would fill the disk: the player is told how much room it takes, and it does not
        // start.
        std::string shortText =
            ReplaceFirst(ReplaceFirst(platform::LoadStringById(kNoRoomMessage), "%s", FormatByteSize(needed)),
                         "%s", FormatByteSize(*free));
        std::printf("%s\n", shortText.c_str());
        m_host->MessageBox(shortText, platform::ApplicationTitle(), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    std::string prompt = platform::LoadStringById(130);
    if (!prompt.empty()) {
        prompt = ReplaceFirst(ReplaceFirst(prompt, "%s", FormatByteSize(needed)), "%s",
                              FormatByteSize(free.value_or(0)));
        std::printf("%s\n", prompt.c_str());
    }
    if (m_host->MessageBox(prompt, platform::ApplicationTitle(),
                           MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) != IDOK) {
        if (fromStart) ContinueStartSequence();
        return;
    }
    platform::DeleteFile(indexPath);

    m_downloader->ClearQueue();
    DownloadItem item{platform::UpdateHostRoot(), GetFullClientPath(), GetArchiveName(), working};
    item.maxBytesPerSecond = ReadDownloadSpeedCap(working);
    platform::TransferRequest expected;
    if (!ExpectSigned(GetFullClientPath() + "/" + GetArchiveName(), expected)) return;
    item.expectedSize = expected.expectedSize;
    item.expectedSha256 = expected.expectedSha256;
    // An archive that arrived whole before an earlier install stopped is not fetched again.
    if (expected.expectedSize)
        item.wholeSize = expected.expectedSize;
    else if (index.archiveSize != 0)
        item.wholeSize = index.archiveSize;
    if (!m_downloader->AddAndStart(item)) return;
    m_host->SetTimer(kDownloadTimer, 250);
}

bool CPLXDlg::DownloadRunning() {
    return m_downloader->IsBusy() || m_repair->IsBusy() || m_indexFetch || m_bInstallTrustPending;
}

void CPLXDlg::ReinstallClient() {
    if (DownloadRunning()) {
        m_host->MessageBox("Already Processing, Please Waiting", platform::ApplicationTitle(), MB_OK);
        return;
    }
    std::string folder = GetClientFolder();
    if (platform::GetFileAttributes(folder) == platform::kInvalidAttributes) {
        m_host->MessageBox(platform::LoadStringById(243), platform::ApplicationTitle(),
                           MB_OK | MB_ICONQUESTION);
        return;
    }
    if (m_host->MessageBox(platform::LoadStringById(242), platform::ApplicationTitle(),
                           MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) != IDOK)
        return;
    DeleteClientFolder(folder);
    InstallFullClient();
}

void CPLXDlg::DeleteClientFolder(const std::string& folder) {
    if (platform::GetFileAttributes(folder) == platform::kInvalidAttributes) return;
    // The game client goes first: a deletion that stops half-way leaves a client that is not taken
    // for installed.
    platform::DeleteFile(folder + "\\" + "VelmoraEac.exe");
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

void CPLXDlg::FinishExtraction() {
    std::string folder = GetClientFolder();
    std::string archive = m_extractor->GetArchivePath();
    bool placed = m_extractor->Succeeded() && CommitInstall(folder, archive);
    if (!placed) {
        // The client folder is as it was before the install. A damaged archive is fetched anew; one
        // that could not be unpacked for want of room stays for the next try.
        ExtractFailure failure = m_extractor->Failure();
        std::fprintf(stderr, "The client could not be installed: %s\n", m_extractor->FailedEntry().c_str());
        DiscardStagedInstall(folder);
        if (failure == ExtractFailure::Damaged) platform::DeleteFile(archive);
        int message = failure == ExtractFailure::Damaged    ? 245
                      : failure == ExtractFailure::DiskFull ? kDiskFullMessage
                                                            : 246;
        m_host->MessageBox(platform::LoadStringById(message), platform::ApplicationTitle(),
                           MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    platform::DeleteFile(folder + "/" + kRepairRecordName);
    RefreshVersionDisplay();
    m_displaySettings.Save(folder + "\\" + "Config.ini");
    m_host->MessageBox("Installation has been Completed.", "orl", MB_OK);
    BuildBanners();
    NavigateNotice();
    RefreshVersionDisplay();
}

void CPLXDlg::OnTimer(unsigned id) {
    double percent = 0.0;
    if (id == kIndexTimer) {
        if (m_bInstallTrustPending) {
            if (!m_trust.Finished()) return;
            m_bInstallTrustPending = false;
            if (int refusal = m_trust.Check(m_trustPolicy, ReleaseScope(), std::time(nullptr),
                                            platform::GetCurrentDirectory() + "/" + "orl-release.ini")) {
                m_host->KillTimer(kIndexTimer);
                m_bStartAfterDecline = false;
                m_host->MessageBox(platform::LoadStringById(refusal), platform::ApplicationTitle(),
                                   MB_OK | MB_ICONSTOP);
                return;
            }
            FetchIndex();
            return;
        }
        if (!m_indexFetch || !m_indexFetch->Finished()) return;
        m_host->KillTimer(kIndexTimer);
        platform::TransferResult index = m_indexFetch->Result();
        bool arrived = index.state == platform::TransferState::Succeeded;
        m_indexFetch.reset();
        if (index.unverified) ReportUnverified(GetFullClientPath() + "/" + "full_index.txt");
        if (!arrived) {
            // The player is told; the start ends here rather than running into the version check
            // of a client that is not there.
            m_bStartAfterDecline = false;
            m_host->MessageBox(platform::LoadStringById(244), platform::ApplicationTitle(),
                               MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        OfferFullClient();
        return;
    }
    if (id == kDownloadTimer) {
        if (m_downloader->IsDone()) {
            m_host->KillTimer(kDownloadTimer);
            if (!m_downloader->AllSucceeded()) {
                if (m_downloader->AnyUnverified())
                    ReportUnverified(GetFullClientPath() + "/" + GetArchiveName());
                m_host->MessageBox(
                    platform::LoadStringById(m_downloader->AnyDiskFull() ? kDiskFullMessage : 244),
                    platform::ApplicationTitle(), MB_OK | MB_ICONEXCLAMATION);
            } else {
                // What an earlier, stopped install left is unpacked again from the start.
                DiscardStagedInstall(GetClientFolder());
                if (m_extractor->Start(m_downloader->GetCurrentFile().second,
                                       InstallStagingFolder(GetClientFolder())))
                    m_host->SetTimer(kExtractTimer, 500);
                else
                    m_host->MessageBox(platform::LoadStringById(245), platform::ApplicationTitle(),
                                       MB_OK | MB_ICONEXCLAMATION);
            }
        }
        percent = m_downloader->GetPercent();
    } else if (id == kRepairTimer) {
        if (!m_repair->IsBusy()) {
            m_host->KillTimer(kRepairTimer);
            SendMessage(kProgressMessage, 2, 100);
            FinishRepair();
            return;
        }
        percent = m_repair->GetPercent();
    } else if (id == kExtractTimer) {
        if (m_extractor->IsDone()) {
            m_host->KillTimer(kExtractTimer);
            FinishExtraction();
        }
        percent = m_extractor->GetPercent();
    } else {
        return;
    }
    SendMessage(kProgressMessage, 2, static_cast<intptr_t>(percent + 0.5));
}
