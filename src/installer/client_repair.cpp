#include "installer/client_repair.h"

#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "content/sync.h"
#include "installer/client_verify.h"
#include "installer/decompressor.h"
#include "platform/files.h"
#include "platform/signatures.h"
#include "settings/client_version.h"
#include "settings/folder_layout.h"
#include "trust/release_trust.h"

namespace {

constexpr uint64_t kSmallestWindow = 4 * 1024;
constexpr uint64_t kFirstWindow = 256 * 1024;
constexpr uint64_t kLargestWindow = 32 * 1024 * 1024;
// The end of a zip holds its directory's record, after a comment of up to 64 KiB.
constexpr uint64_t kTail = 128 * 1024;
constexpr size_t kReadSize = 256 * 1024;
constexpr uint64_t kLocalHeaderSlack = 30 + 1024;
constexpr size_t kNameBuffer = 256;
constexpr const char* kVersionFile = ClientFolder::kVersionFileName;
constexpr int kDamagedArchiveMessage = 245;
// Entries a release's zip may hold beyond two for each listed file (a folder entry each, at most).
constexpr size_t kMoreEntries = 1024;
// The repair record lists file paths; a record far larger is not one.
constexpr size_t kRecordMax = size_t{16} << 20;

// The zip on the server, read through range requests as minizip asks for its bytes. One window of the
// file is kept; a read that goes on where the window ended doubles the next window, so a large entry
// arrives in few requests and a small one costs little more than itself.
class RemoteFile {
public:
    RemoteFile(const platform::HttpSession& session, std::string url, const std::atomic<bool>* stop,
               std::atomic<uint64_t>* fetched)
        : m_session(session), m_url(std::move(url)), m_stop(stop), m_fetched(fetched) {}

    // The whole file's size, from the answer to a one-byte range, and its tail, where the zip's
    // directory is looked for from the end backwards; false when the server answers no ranges.
    bool Measure() {
        if (!Fill(0, 1) || m_fileSize == 0) return false;
        m_size = m_fileSize;
        uint64_t tail = std::min(m_size, kTail);
        return Fill(m_size - tail, tail);
    }
    uint64_t Read(void* buffer, uint64_t bytes) {
        uint64_t copied = 0;
        auto* out = static_cast<char*>(buffer);
        while (copied < bytes && m_position < m_size) {
            uint64_t windowEnd = m_windowStart + m_window.size();
            if (m_position < m_windowStart || m_position >= windowEnd) {
                m_next = m_position == windowEnd ? std::min(m_next * 2, kLargestWindow) : kFirstWindow;
                if (m_hint != 0) m_next = std::clamp<uint64_t>(m_hint, kSmallestWindow, kLargestWindow);
                m_hint = 0;
                if (!Fill(m_position, std::min(std::max(m_next, bytes - copied), m_size - m_position))) break;
                continue;
            }
            uint64_t n = std::min(bytes - copied, windowEnd - m_position);
            std::memcpy(out + copied, m_window.data() + (m_position - m_windowStart), n);
            copied += n;
            m_position += n;
        }
        return copied;
    }
    bool Seek(uint64_t to) {
        if (to > m_size) return false;
        m_position = to;
        return true;
    }
    // The next entry to be read takes about bytes from where it begins: the next window fits it.
    void ExpectEntry(uint64_t bytes) { m_hint = bytes; }
    uint64_t Tell() const { return m_position; }
    uint64_t Size() const { return m_size; }
    bool Failed() const { return m_failed; }

private:
    bool Fill(uint64_t at, uint64_t bytes) {
        platform::TransferRequest request{
            .url = m_url, .maxBytes = bytes, .rangeFirst = at, .rangeLength = bytes};
        platform::Transfer transfer(m_session, request);
        platform::TransferResult result = transfer.Run(m_stop);
        if (result.state != platform::TransferState::Succeeded ||
            (m_size != 0 && result.fileSize != m_size)) {
            m_failed = true;
            return false;
        }
        m_window = transfer.Body();
        m_windowStart = at;
        m_fileSize = result.fileSize;
        *m_fetched += m_window.size();
        return true;
    }

    const platform::HttpSession& m_session;
    std::string m_url;
    const std::atomic<bool>* m_stop;
    std::atomic<uint64_t>* m_fetched;
    uint64_t m_size = 0;
    uint64_t m_fileSize = 0;
    uint64_t m_position = 0;
    std::string m_window;
    uint64_t m_windowStart = 0;
    uint64_t m_next = kFirstWindow;
    uint64_t m_hint = 0;
    bool m_failed = false;
};

RemoteFile& Remote(voidpf opaque) { return *static_cast<RemoteFile*>(opaque); }

zlib_filefunc64_def RemoteFunctions(RemoteFile& file) {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = [](voidpf opaque, const void*, int) -> voidpf { return opaque; };
    functions.zread_file = [](voidpf opaque, voidpf, void* buffer, uLong size) -> uLong {
        return static_cast<uLong>(Remote(opaque).Read(buffer, size));
    };
    functions.zwrite_file = [](voidpf, voidpf, const void*, uLong) -> uLong { return 0; };
    functions.ztell64_file = [](voidpf opaque, voidpf) -> ZPOS64_T { return Remote(opaque).Tell(); };
    functions.zseek64_file = [](voidpf opaque, voidpf, ZPOS64_T offset, int origin) -> long {
        RemoteFile& file = Remote(opaque);
        uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? file.Tell()
                        : origin == ZLIB_FILEFUNC_SEEK_END ? file.Size()
                                                           : 0;
        return file.Seek(base + offset) ? 0 : -1;
    };
    functions.zclose_file = [](voidpf, voidpf) -> int { return 0; };
    functions.zerror_file = [](voidpf opaque, voidpf) -> int { return Remote(opaque).Failed() ? 1 : 0; };
    functions.opaque = &file;
    return functions;
}

struct ZipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};
using ZipFile = std::unique_ptr<void, ZipCloser>;

// The zip's directory as far as the repair needs it: where each listed file's entry lies, by its name
// with "/" separators.
struct Directory {
    std::map<std::string, unz64_file_pos> entries;
    bool readable = true;  // false: the directory could not be read (or did not arrive)
    bool damaged = false;  // it names a file twice, or holds far more entries than the release has
};

// Reads the directory entry by entry and keeps only the entries of wanted, so a directory of millions
// of entries costs no more memory than the genuine one; it is refused after most entries.
Directory ReadDirectory(unzFile zip, const std::set<std::string>& wanted, size_t most) {
    Directory directory;
    EntryNames names;
    size_t count = 0;
    int at = unzGoToFirstFile(zip);
    for (; at == UNZ_OK; at = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[kNameBuffer + 1] = {};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.size_filename >= kNameBuffer) {
            directory.readable = false;
            return directory;
        }
        std::string entry(name, info.size_filename);
        if (++count > most || !names.Add(entry)) {
            directory.damaged = true;
            return directory;
        }
        std::replace(entry.begin(), entry.end(), '\\', '/');
        if (!wanted.contains(entry)) continue;
        unz64_file_pos position;
        if (unzGetFilePos64(zip, &position) != UNZ_OK) {
            directory.readable = false;
            return directory;
        }
        directory.entries[entry] = position;
    }
    directory.readable = at == UNZ_END_OF_LIST_OF_FILE;
    return directory;
}

// The first bytes of an entry, at most limit of them.
std::optional<std::string> ReadEntryStart(unzFile zip, RemoteFile& remote, const unz64_file_pos& position,
                                          size_t limit) {
    unz_file_info64 info;
    if (unzGoToFilePos64(zip, &position) != UNZ_OK ||
        unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return std::nullopt;
    remote.ExpectEntry(info.compressed_size + kLocalHeaderSlack + info.size_filename);
    if (unzOpenCurrentFile(zip) != UNZ_OK) return std::nullopt;
    std::string bytes(limit, '\0');
    int n = unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(limit));
    unzCloseCurrentFile(zip);
    if (n < 0) return std::nullopt;
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

}  // namespace

void RemoveRepairLeftovers(const std::string& clientFolder) {
    std::string client = platform::NativePath(clientFolder);
    std::optional<std::string> record = platform::ReadFile(client + "/" + kRepairRecordName, kRecordMax);
    if (!record) return;
    std::set<std::string> folders;
    for (size_t start = 0; start < record->size();) {
        size_t end = std::min(record->find('\n', start), record->size());
        std::string path = record->substr(start, end - start);
        start = end + 1;
        if (path.empty() || !IsSafeEntryName(path) || !EntryStaysInside(client, path)) continue;
        size_t slash = path.rfind('/');
        folders.insert(slash == std::string::npos ? client : client + "/" + path.substr(0, slash));
    }
    for (const std::string& folder : folders) platform::RemoveLeftoverTemporaries(folder);
}

CClientRepair::~CClientRepair() {
    m_stop = true;
    m_job.Cancel();
    m_job.Join();
}

void CClientRepair::Start(const platform::HttpSession& session, const std::string& clientFolder,
                          RepairSource source) {
    m_job.Join();
    m_session = &session;
    m_clientFolder = clientFolder;
    m_source = std::move(source);
    m_stop = false;
    m_fetched = 0;
    m_repairedFiles = 0;
    m_bySync = false;
    {
        std::lock_guard lock(m_lock);
        m_busy = true;
        m_outcome = RepairOutcome::Running;
        m_refusal = 0;
        m_totalBytes = m_writtenBytes = 0;
    }
    m_job.Start([this](platform::Job&) {
        Repair();
        return true;
    });
}

bool CClientRepair::IsBusy() {
    std::lock_guard lock(m_lock);
    return m_busy;
}

RepairOutcome CClientRepair::Outcome() {
    std::lock_guard lock(m_lock);
    return m_outcome;
}

int CClientRepair::RefusalMessage() {
    std::lock_guard lock(m_lock);
    return m_refusal;
}

double CClientRepair::GetPercent() {
    if (m_bySync) {
        const uint64_t total = m_job.Total();
        return total == 0 ? 0.0 : static_cast<double>(m_job.Done()) * 100.0 / static_cast<double>(total);
    }
    std::lock_guard lock(m_lock);
    if (m_totalBytes == 0) return 0.0;
    return static_cast<double>(m_writtenBytes) * 100.0 / static_cast<double>(m_totalBytes);
}

std::pair<uint64_t, uint64_t> CClientRepair::GetBytes() {
    if (m_bySync) return {m_job.Done(), m_job.Total()};
    std::lock_guard lock(m_lock);
    return {m_writtenBytes, m_totalBytes};
}

uint64_t CClientRepair::FetchedBytes() { return m_fetched; }

uint64_t CClientRepair::RepairedFiles() { return m_repairedFiles; }

RepairOutcome CClientRepair::RepairBySync(const content::ChunkIndex& index, const std::string& version) {
    m_bySync = true;
    const content::SyncRequest request{.client = m_clientFolder,
                                       .state = m_source.syncState,
                                       .treeRoot = m_source.treeRoot,
                                       .fromVersion = version,
                                       .maxBytesPerSecond = m_source.maxBytesPerSecond,
                                       .recheck = true};
    content::SyncResult result = content::SyncClient(*m_session, index, request, m_job);
    m_fetched = result.count.fetched;
    m_repairedFiles = result.count.files;
    std::printf("repair of %s: %llu files, %llu chunks of %llu bytes fetched, %llu bytes written\n",
                version.c_str(), static_cast<unsigned long long>(result.count.files),
                static_cast<unsigned long long>(result.count.fetchChunks),
                static_cast<unsigned long long>(result.count.fetched),
                static_cast<unsigned long long>(result.count.written));
    std::fflush(stdout);
    switch (result.end) {
        case content::SyncEnd::Done:
            platform::DeleteFile(platform::NativePath(m_clientFolder) + "/" + kRepairRecordName);
            return Finish(RepairOutcome::Repaired);
        case content::SyncEnd::DiskFull:
            return Finish(RepairOutcome::DiskFull);
        case content::SyncEnd::Cancelled:
            return Finish(RepairOutcome::Unreachable);
        case content::SyncEnd::Failed:
            break;
    }
    std::fprintf(stderr, "repair: %s\n", result.reason.c_str());
    return Finish(result.refused      ? RepairOutcome::Refused
                  : result.error != 0 ? RepairOutcome::WriteFailed
                                      : RepairOutcome::Unreachable);
}

RepairOutcome CClientRepair::Finish(RepairOutcome outcome) {
    std::lock_guard lock(m_lock);
    m_outcome = outcome;
    // A file that is not the listed one: against a signed list, a file the publisher did not sign;
    // otherwise a damaged archive.
    if (outcome == RepairOutcome::Refused && m_refusal == 0)
        m_refusal = m_source.policy.Enabled() ? trust::kUnverifiedFileMessage : kDamagedArchiveMessage;
    m_busy = false;
    return outcome;
}

RepairOutcome CClientRepair::Repair() {
    std::string why;
    int refusal = 0;
    std::optional<trust::ReleaseManifest> manifest =
        FetchReleaseManifest(m_source.policy, *m_session, m_source.folderUrl, m_source.scope,
                             m_source.statePath, &m_stop, &why, &refusal);
    if (!manifest) {
        std::fprintf(stderr, "The release's file list %s\n", why.c_str());
        if (refusal == 0) return Finish(RepairOutcome::NeedsReinstall);
        {
            std::lock_guard lock(m_lock);
            m_refusal = refusal;
        }
        return Finish(RepairOutcome::Refused);
    }
    // A release published as chunks is repaired by the sync, chunk by chunk.
    if (std::optional<std::string> installed = ReadClientVersionFile(m_clientFolder);
        installed && !m_source.updateDir.empty()) {
        std::string noIndex;
        std::optional<content::ChunkIndex> index =
            FetchChunkIndex(*m_session, m_source.folderUrl, m_source.updateDir, *installed,
                            m_source.policy.Enabled() ? &*manifest : nullptr, &m_stop, &noIndex);
        if (index) return RepairBySync(*index, *installed);
        if (m_stop) return Finish(RepairOutcome::Unreachable);
    }
    RemoteFile remote(*m_session, m_source.archiveUrl, &m_stop, &m_fetched);
    if (!remote.Measure()) return Finish(RepairOutcome::NeedsReinstall);
    const trust::ManifestFile* archive = manifest->Find(m_source.archivePath);
    if (m_source.policy.Enabled() && (archive == nullptr || archive->size != remote.Size()))
        return Finish(RepairOutcome::Refused);
    zlib_filefunc64_def functions = RemoteFunctions(remote);
    ZipFile zip(unzOpen2_64("", &functions));
    if (!zip) return Finish(remote.Failed() ? RepairOutcome::Unreachable : RepairOutcome::NeedsReinstall);
    // Of the directory, only the files the publisher lists are kept; the release's folders may have
    // entries of their own besides.
    std::set<std::string> wanted;
    for (const trust::ClientFile& file : manifest->clients) wanted.insert(file.path);
    wanted.insert(kVersionFile);
    Directory directory = ReadDirectory(zip.get(), wanted, 2 * wanted.size() + kMoreEntries);
    if (directory.damaged) {
        std::fprintf(stderr, "The full client's directory is not a release's\n");
        return Finish(RepairOutcome::Refused);
    }
    auto* entries = &directory.entries;
    if (!directory.readable || !entries->contains(kVersionFile))
        return Finish(remote.Failed() ? RepairOutcome::Unreachable : RepairOutcome::NeedsReinstall);

    // The zip's release is the one to go back to; a client of another version is installed anew.
    std::optional<std::string> zipStart = ReadEntryStart(zip.get(), remote, entries->at(kVersionFile), 12);
    std::optional<std::string> version = zipStart ? ClientVersionOf(*zipStart) : std::nullopt;
    if (!version) return Finish(remote.Failed() ? RepairOutcome::Unreachable : RepairOutcome::NeedsReinstall);
    std::optional<std::string> installed = ReadClientVersionFile(m_clientFolder);
    if (installed && *installed != *version) return Finish(RepairOutcome::NeedsReinstall);
    std::map<std::string, const trust::ClientFile*> listed;
    for (const trust::ClientFile& file : manifest->clients)
        if (file.version == *version) listed[file.path] = &file;
    if (listed.empty()) return Finish(RepairOutcome::NeedsReinstall);

    std::vector<const trust::ClientFile*> broken;
    for (const ClientFinding& finding : VerifyClient(m_clientFolder, manifest->clients, *version, &m_stop))
        if (finding.kind != ClientFinding::Kind::Extra) broken.push_back(listed.at(finding.path));
    if (m_stop) return Finish(RepairOutcome::Unreachable);
    // The version file goes last: until it is whole, the client is offered its repair again.
    std::stable_partition(broken.begin(), broken.end(),
                          [](auto* file) { return file->path != kVersionFile; });
    {
        std::lock_guard lock(m_lock);
        for (const trust::ClientFile* file : broken) m_totalBytes += file->size;
    }

    std::string client = platform::NativePath(m_clientFolder);
    // The record names what is being written before anything is: a repair that stops is offered
    // again, and its temporaries are found.
    std::string record;
    for (const trust::ClientFile* file : broken) record += file->path + "\n";
    platform::WriteFileAtomic(client + "/" + kRepairRecordName, record);
    std::vector<char> buffer(kReadSize);
    for (const trust::ClientFile* file : broken) {
        if (m_stop) return Finish(RepairOutcome::Unreachable);
        auto entry = entries->find(file->path);
        if (entry == entries->end()) return Finish(RepairOutcome::Refused);
        unz_file_info64 info;
        if (!EntryStaysInside(client, file->path)) return Finish(RepairOutcome::WriteFailed);
        if (unzGoToFilePos64(zip.get(), &entry->second) != UNZ_OK ||
            unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return Finish(remote.Failed() ? RepairOutcome::Unreachable : RepairOutcome::Refused);
        // The entry's local header repeats its name and may carry a field of its own before the data.
        remote.ExpectEntry(info.compressed_size + kLocalHeaderSlack + info.size_filename);
        if (unzOpenCurrentFile(zip.get()) != UNZ_OK)
            return Finish(remote.Failed() ? RepairOutcome::Unreachable : RepairOutcome::Refused);
        std::string target = client + "/" + file->path;
        if (!platform::CreateFolders(target.substr(0, target.rfind('/')))) {
            unzCloseCurrentFile(zip.get());
            return Finish(RepairOutcome::WriteFailed);
        }
        platform::AtomicFile out(target);
        platform::Sha256Stream digest;
        uint64_t size = 0;
        int n = 0;
        while (out.IsOpen() && (n = unzReadCurrentFile(zip.get(), buffer.data(), kReadSize)) > 0 &&
               size + static_cast<uint64_t>(n) <= file->size &&
               out.Write(buffer.data(), static_cast<size_t>(n))) {
            digest.Update(buffer.data(), static_cast<size_t>(n));
            size += static_cast<uint64_t>(n);
            std::lock_guard lock(m_lock);
            m_writtenBytes += static_cast<uint64_t>(n);
        }
        bool sound = unzCloseCurrentFile(zip.get()) == UNZ_OK && n == 0;
        if (!out.IsOpen() || out.Error() != 0)
            return Finish(out.Error() == ENOSPC ? RepairOutcome::DiskFull : RepairOutcome::WriteFailed);
        if (!sound || size != file->size || digest.Final() != file->sha256) {
            std::fprintf(stderr, "The full client's %s is not the publisher's\n", file->path.c_str());
            return Finish(remote.Failed() ? RepairOutcome::Unreachable : RepairOutcome::Refused);
        }
        if (std::optional<unsigned> mode = EntryMode(info.version, info.external_fa)) out.SetMode(*mode);
        if (!out.Commit())
            return Finish(out.Error() == ENOSPC ? RepairOutcome::DiskFull : RepairOutcome::WriteFailed);
    }
    platform::DeleteFile(client + "/" + kRepairRecordName);
    m_repairedFiles = broken.size();
    return Finish(RepairOutcome::Repaired);
}
