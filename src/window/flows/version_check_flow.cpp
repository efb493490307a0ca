/*
 * Walks the update check through stages, with one current transfer: an optional signed manifest,
 * then the version file, then either the release's chunk index or the size, list and archive size
 * files. Request makes a stage current, taking over a transfer that RequestAhead already started
 * for it when there is one. Poll returns Running until that transfer finishes, then reads its
 * answer and asks for the next stage. Once a manifest is verified, Fetch asks only for files the
 * manifest names and passes on their size and hash. The check ends in ClientCurrent, SyncFound or
 * UpdateFound, or in Ended after the player is told.
 */
#include "window/flows/version_check_flow.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "core/launcher_globals.h"
#include "patcher/http_text.h"
#include "platform/resources.h"
#include "platform/transfer.h"
#include "platform/wake.h"
#include "trust/release_manifest.h"

namespace {

// Caps on the version token read from last.ver and on the file name given to each request.
constexpr size_t kTokenMax = 599;
constexpr size_t kFileNameMax = 299;
constexpr uint32_t kTextChunk = 1024;
// The version and size files are read into one chunk's buffer; a longer answer is not what the
// server should send. The list file names the archive inside a URL of at most 999 characters.
constexpr uint64_t kTextMax = kTextChunk;
constexpr uint64_t kListFileMax = 999;

// Truncates to max characters and leaves shorter text as it is: 1005 characters become 999.
std::string Cut(std::string text, size_t max) {
    if (text.size() > max) text.resize(max);
    return text;
}

}  // namespace

// Each marker picks its own string-table entry; any marker other than '#', '$' or '%' falls to
// 117.
void VersionCheckFlow::ReportPatchError(char marker) {
    int id = marker == '#' ? 114 : marker == '$' ? 115 : marker == '%' ? 116 : 117;
    m_context.Tell(id, MB_OK | MB_ICONEXCLAMATION);
}

void VersionCheckFlow::Start() {
    // A start while patchBusy is set does nothing; End clears the flag again.
    if (m_context.patchBusy) return;
    m_context.patchBusy = true;
    m_context.sendMessage(kProgressMessage, 1, 0);
    // The update directory is cut to 999 characters before it is joined to the host root to form
    // the base URL.
    m_updateDir = Cut(m_context.UpdateDir(), 999);
    SetBaseUrl(platform::UpdateHostRoot() + "/" + m_updateDir);
    m_context.sendMessage(kProgressMessage, 1, 0);
    // With a publisher's key to trust, the edition's signed manifest comes first.
    if (m_context.policy.Enabled()) {
        m_stage = Stage::Manifest;
        m_trust.Fetch(m_context.Session(), g_baseUrl);
        return;
    }
    // Without a trusted key the check goes straight to last.ver.
    Request(Stage::VersionFile, g_baseUrl, "last.ver", m_updateDir + "/last.ver", kTextMax);
}

std::unique_ptr<platform::Transfer> VersionCheckFlow::Fetch(const std::string& base, const std::string& name,
                                                            const std::string& path, uint64_t maxBytes) {
    // Before a manifest is verified, requests go out unchecked. After that, a file the manifest
    // does not name gets no request (nullptr), which Poll reads as missing.
    if (!m_trust.Verified())
        return StartTextRequest(m_context.Session(), base, Cut(name, kFileNameMax), maxBytes);
    const trust::ManifestFile* expected = m_trust.Expected(path);
    return expected == nullptr ? nullptr
                               : StartTextRequest(m_context.Session(), base, Cut(name, kFileNameMax),
                                                  maxBytes, expected->size, expected->sha256);
}

void VersionCheckFlow::Request(Stage stage, const std::string& base, const std::string& name,
                               const std::string& path, uint64_t maxBytes) {
    m_stage = stage;
    // A transfer already started for this stage is taken over instead of asking again. It leaves
    // the map, so it is used only once.
    auto ahead = m_ahead.find(stage);
    if (ahead != m_ahead.end()) {
        m_request = std::move(ahead->second);
        m_ahead.erase(ahead);
    } else {
        m_request = Fetch(base, name, path, maxBytes);
    }
    // No request (the signed release does not name the file), or an answer that came while the one
    // before it was taken, wakes nobody later: the next pass must come at once to take it.
    if (!m_request || m_request->Finished()) platform::WakeUp();
}

void VersionCheckFlow::RequestAhead(Stage stage, const std::string& base, const std::string& name,
                                    const std::string& path, uint64_t maxBytes) {
    // Assigning replaces, and releases, any transfer already waiting for the same stage.
    m_ahead[stage] = Fetch(base, name, path, maxBytes);
}

// Dropping the current and waiting transfers lets go of everything in flight; with the stage at
// None, Poll and Running report that nothing runs.
void VersionCheckFlow::End() {
    m_request.reset();
    m_ahead.clear();
    m_stage = Stage::None;
    m_context.patchBusy = false;
}

bool VersionCheckFlow::RequestIndex(const std::string& version) {
    m_serverVersion = version;
    const std::string name = content::IndexName(version);
    const std::string path = m_updateDir + "/" + name;
    // A version containing a slash or backslash, or an index path that is not plain and relative,
    // is refused, and the caller falls back to the archive files.
    if (version.find_first_of("/\\") != std::string::npos || !trust::IsPlainRelativePath(path)) return false;
    // With a verified manifest, an index the manifest does not name means the release is not
    // published as chunks.
    if (m_trust.Verified() && m_trust.Expected(path) == nullptr) return false;
    // Over a shared connection the archive's files are asked for beside the index, for a server that
    // has no index.
    if (m_multiplexed && !m_trust.Verified()) {
        const std::string sizeFile = g_clientVersion + ".siz";
        // If the index fails, RequestArchiveFiles issues a Request for SizeFile, which takes this
        // transfer from m_ahead instead of asking again.
        RequestAhead(Stage::SizeFile, g_baseUrl, sizeFile, m_updateDir + "/" + sizeFile, kTextMax);
    }
    Request(Stage::Index, g_baseUrl, name, path, content::kIndexMaxBytes);
    return true;
}

void VersionCheckFlow::RequestArchiveFiles() {
    const std::string sizeFile = g_clientVersion + ".siz";
    // The list and archive size files start now; later Requests for those stages take them from
    // m_ahead in the same order.
    if (m_multiplexed) {
        RequestAhead(Stage::ListFile, g_baseUrl, g_clientVersion + ".ldt",
                     m_updateDir + "/" + g_clientVersion + ".ldt", kListFileMax);
        RequestAhead(Stage::ArchiveSizeFile, Cut(g_baseUrl + "/dat", 999), sizeFile,
                     m_updateDir + "/dat/" + sizeFile, kTextMax);
    }
    Request(Stage::SizeFile, g_baseUrl, sizeFile, m_updateDir + "/" + sizeFile, kTextMax);
}

VersionCheckFlow::Outcome VersionCheckFlow::Ended() {
    End();
    return Outcome::Ended;
}

VersionCheckFlow::Outcome VersionCheckFlow::Poll() {
    // None means no check runs, so there is nothing to poll.
    if (m_stage == Stage::None) return Outcome::Ended;
    if (m_stage == Stage::Manifest) {
        if (!m_trust.Finished()) return Outcome::Running;
        // Check returns a non-zero string-table entry when it refuses the manifest; zero lets the
        // check go on.
        if (int refusal = m_trust.Check(m_context.policy, m_context.Scope(), std::time(nullptr),
                                        m_context.Working().ReleaseState())) {
            m_context.Tell(refusal, MB_OK | MB_ICONSTOP);
            return Ended();
        }
        // The mirrors the publisher names take over when the update host fails.
        platform::AddMirrors(m_trust.Manifest()->mirrors);
        Request(Stage::VersionFile, g_baseUrl, "last.ver", m_updateDir + "/last.ver", kTextMax);
        return Outcome::Running;
    }
    // A file that the signed release does not name was not asked for: it reads as missing.
    if (m_request && !m_request->Finished()) return Outcome::Running;
    // The finished transfer is moved out, so the next Request can replace m_request while this
    // answer is still being read.
    std::unique_ptr<platform::Transfer> request = std::move(m_request);
    // An answer that failed its size or hash check ends the whole check after the player is told.
    if (request && request->Result().unverified) {
        m_context.ReportUnverified(m_updateDir);
        return Ended();
    }
    // take reads a missing request as an empty answer of 0 bytes. A file left out of a signed
    // release therefore takes the same path as one the server lacks.
    auto take = [&request](std::string& out, uint32_t chunk) -> uint32_t {
        if (!request) {
            out.clear();
            return 0;
        }
        return TakeText(*request, out, chunk);
    };
    std::string answer;
    const std::string sizeFile = g_clientVersion + ".siz";
    switch (m_stage) {
        case Stage::None:
        case Stage::Manifest:
            return Outcome::Ended;
        case Stage::VersionFile: {
            if (take(answer, kTextChunk) == 0) {
                ReportPatchError('#');
                return Ended();
            }
            std::string token = FirstToken(answer, kTokenMax);
            // A version equal to the client's means there is nothing to update; a token starting
            // with '@' never counts as equal.
            if (token.front() != '@' && token == g_clientVersion) {
                m_stage = Stage::None;
                return Outcome::ClientCurrent;
            }
            // This answer tells whether the server shares one connection, and that decides whether
            // later files are asked for ahead.
            m_multiplexed = request && request->Result().multiplexed;
            // With no index to ask for, the check goes on to the size, list and archive size
            // files.
            if (!RequestIndex(token)) RequestArchiveFiles();
            return Outcome::Running;
        }
        case Stage::Index: {
            if (request && request->Result().state == platform::TransferState::Succeeded) {
                std::string reason;
                std::optional<content::ChunkIndex> index = content::ParseIndex(request->Body(), &reason);
                // An index that parses but names a release other than the one in last.ver is
                // logged and treated like a missing one.
                if (index && index->version == m_serverVersion) {
                    m_index = std::move(*index);
                    m_stage = Stage::None;
                    // Transfers started ahead for the archive files are dropped, since the sync
                    // needs none of them.
                    m_ahead.clear();
                    return Outcome::SyncFound;
                }
                std::fprintf(stderr, "%s: %s\n", content::IndexName(m_serverVersion).c_str(),
                             index ? "names another release" : reason.c_str());
            }
            RequestArchiveFiles();
            return Outcome::Running;
        }
        case Stage::SizeFile:
            // A missing answer scans nothing, so IsInvalidSize decides on g_expectedSize as it
            // stands.
            if (take(answer, kTextChunk) != 0) ScanDecimal(answer, g_expectedSize);
            if (IsInvalidSize(g_expectedSize)) {
                ReportPatchError('$');
                return Ended();
            }
            Request(Stage::ListFile, g_baseUrl, g_clientVersion + ".ldt",
                    m_updateDir + "/" + g_clientVersion + ".ldt", kListFileMax);
            return Outcome::Running;
        case Stage::ListFile:
            // The size file's number bounds how many bytes of the list file are taken as the
            // archive name. An empty list ends the check quietly, only resetting the progress
            // display.
            if (take(m_archive.name, static_cast<uint32_t>(g_expectedSize)) == 0) {
                m_context.sendMessage(kProgressMessage, 0, 0);
                return Ended();
            }
            // Cleared so that the next stage judges the archive size file's number, not the size
            // file's.
            g_expectedSize = 0;
            Request(Stage::ArchiveSizeFile, Cut(g_baseUrl + "/dat", 999), sizeFile,
                    m_updateDir + "/dat/" + sizeFile, kTextMax);
            return Outcome::Running;
        case Stage::ArchiveSizeFile:
            break;
    }
    if (take(answer, kTextChunk) != 0) ScanDecimal(answer, g_expectedSize);
    if (IsInvalidSize(g_expectedSize)) {
        ReportPatchError('$');
        return Ended();
    }
    m_archive.size = static_cast<uint32_t>(g_expectedSize);
    m_archive.folderUrl = Cut(g_baseUrl + "/dat", 999);
    m_archive.manifestPath = m_updateDir + "/dat/" + m_archive.name;
    // Any entry left from an earlier check is dropped before the manifest is asked again.
    m_archive.expected.reset();
    if (const trust::ManifestFile* expected = m_trust.Expected(m_archive.manifestPath))
        m_archive.expected = *expected;
    // Found() now holds the archive that the patch download reads.
    return Outcome::UpdateFound;
}
