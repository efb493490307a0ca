/*
 * Checks an installed client against its release and fetches what that check is compared against.
 * VerifyClient hashes each listed file of one version on several threads. VerifyClientByChunks
 * instead asks the held-chunk state what the client holds and, when full, counts the chunks that
 * differ. Both finish in WithExtras, which adds the unlisted files and sorts by path.
 * FetchReleaseManifest gets the file list, through the release trust when the policy is enabled,
 * and FetchChunkIndex gets the version's chunk index, bound to the signed list when one is given.
 * RunVerifyCommand chains these from the launcher's settings, prints the findings and writes or
 * deletes the repair record.
 */
#include "installer/client_verify.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>

#include "content/held_chunks.h"
#include "installer/editions.h"
#include "platform/files.h"
#include "platform/job.h"
#include "platform/resources.h"
#include "platform/signatures.h"
#include "platform/transfer.h"
#include "settings/client_version.h"
#include "settings/config_files.h"
#include "settings/folder_layout.h"
#include "settings/settings_records.h"
#include "trust/release_trust.h"

namespace {

// What the launcher and the game write into the client folder themselves: never the release's.
bool IsKeptByTheLauncher(const std::string& path) {
    // These are matched against the whole path, so they count only at the top of the client
    // folder; a Config.ini in a subfolder is not kept.
    static const char* const kOwnFiles[] = {"Config.ini",  "orl.ini",   "Update.dat",
                                            "Updatez.dat", "Update.ok", kRepairRecordName};
    if (std::find(std::begin(kOwnFiles), std::end(kOwnFiles), path) != std::end(kOwnFiles)) return true;
    if (path.starts_with("Temp/")) return true;
    // The launcher's own temporaries are not kept: one that stays is a leftover to report.
    std::string name = path.substr(path.rfind('/') + 1);
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name. A
    // .part or .part.info name is kept only when IsLeftoverTemporary does not claim it.
    return !platform::IsLeftoverTemporary(name) && (name.ends_with(".part") || name.ends_with(".part.info"));
}

// Every file below folder (links too, which are never followed), by its path below the top.
void ListFiles(const std::string& top, const std::string& below, std::vector<std::string>& out) {
    // Each path is built from the one above it with "/", so every pushed path is relative to the
    // client folder, the form the listed paths are compared in.
    for (const std::string& name : platform::ListFolder(below.empty() ? top : top + "/" + below)) {
        std::string path = below.empty() ? name : below + "/" + name;
        uint32_t attributes = platform::GetFileAttributes(top + "/" + path);
        // An entry whose attributes cannot be read is skipped, so it never becomes a finding.
        if (attributes == platform::kInvalidAttributes) continue;
        // A folder that is also a reparse point is pushed as an entry itself, not descended into.
        if ((attributes & platform::kAttrDirectory) && !(attributes & platform::kAttrReparsePoint))
            ListFiles(top, path, out);
        else
            out.push_back(path);
    }
}

// The size of the plain file at path; nothing for a folder, a link or no entry.
std::optional<uint64_t> PlainFileSize(const std::string& path) {
    uint32_t attributes = platform::GetFileAttributes(path);
    // A listed path that holds a folder or a link is therefore treated as Missing by VerifyClient
    // and never hashed.
    if (attributes == platform::kInvalidAttributes ||
        (attributes & (platform::kAttrDirectory | platform::kAttrReparsePoint)))
        return std::nullopt;
    return platform::FileSize(path);
}

// The findings about the release's files, with the files the folder holds that the release does not
// name added, sorted by path.
std::vector<ClientFinding> WithExtras(const std::string& top, const std::map<std::string, bool>& names,
                                      std::vector<ClientFinding> findings) {
    std::vector<std::string> present;
    ListFiles(top, "", present);
    // Only paths absent from names and not the launcher's own become Extra; a listed file never
    // does, whatever its verdict.
    for (const std::string& path : present)
        if (!names.contains(path) && !IsKeptByTheLauncher(path))
            findings.push_back({ClientFinding::Kind::Extra, path});
    // Sorting mixes the extras in among the release findings, so the order depends on path alone,
    // not on which worker finished first.
    std::sort(findings.begin(), findings.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return findings;
}

}  // namespace

std::vector<ClientFinding> VerifyClient(const std::string& clientFolder,
                                        const std::vector<trust::ClientFile>& files,
                                        const std::string& version, const std::atomic<bool>* stop) {
    std::string top = platform::NativePath(clientFolder);
    // Entries of the manifest for other versions are ignored.
    std::vector<const trust::ClientFile*> listed;
    for (const trust::ClientFile& file : files)
        if (file.version == version) listed.push_back(&file);
    // The largest first, so the cores finish together.
    std::sort(listed.begin(), listed.end(), [](auto* a, auto* b) { return a->size > b->size; });
    std::vector<ClientFinding> findings;
    // -1 marks a file found sound or not reached; each worker writes only the slots of the indices
    // it took, so the slots need no lock.
    std::vector<int> verdicts(listed.size(), -1);
    std::atomic<size_t> next = 0;
    auto work = [&] {
        // next++ hands each index to exactly one worker. Once stop is set every worker quits, and
        // the files not reached keep -1 and yield no finding, so a caller has to look at stop
        // itself, as the repair does.
        for (size_t i; (i = next++) < listed.size() && (stop == nullptr || !*stop);) {
            const trust::ClientFile& file = *listed[i];
            std::string path = top + "/" + file.path;
            std::optional<uint64_t> size = PlainFileSize(path);
            // No entry at all, a folder or a link all count as Missing.
            if (!size)
                verdicts[i] = static_cast<int>(ClientFinding::Kind::Missing);
            else if (!platform::FileMatches(path, file.size, file.sha256))
                verdicts[i] = static_cast<int>(ClientFinding::Kind::Differs);
        }
    };
    // At least two workers run, even where hardware_concurrency reports 0 or 1.
    platform::RunJobs(std::max(2u, std::thread::hardware_concurrency()), [&](unsigned) { work(); });
    std::map<std::string, bool> names;
    // names holds every listed path, sound or not, so WithExtras never reports a release file as
    // Extra.
    for (size_t i = 0; i < listed.size(); ++i) {
        names[listed[i]->path] = true;
        if (verdicts[i] >= 0)
            findings.push_back({static_cast<ClientFinding::Kind>(verdicts[i]), listed[i]->path});
    }
    return WithExtras(top, names, std::move(findings));
}

std::vector<ClientFinding> VerifyClientByChunks(const std::string& clientFolder,
                                                const content::ChunkIndex& index, const std::string& state,
                                                bool full, const std::atomic<bool>* stop) {
    const std::string top = platform::NativePath(clientFolder);
    content::HeldChunks held(platform::NativePath(state));
    // Only a full check drops what the state has cached before looking.
    if (full) held.ForgetCached();
    std::vector<std::string> paths;
    for (const content::IndexFile& file : index.files) paths.push_back(file.path);
    held.Look(top, paths, std::max(2u, std::thread::hardware_concurrency()), stop);
    std::vector<ClientFinding> findings;
    // The version file is the sync's own, written after the release's files.
    std::map<std::string, bool> names{{ClientFolder::kVersionFileName, true}};
    for (const content::IndexFile& file : index.files) {
        names[file.path] = true;
        const content::HeldFile* here = held.Find(file.path);
        // A listed path the state holds nothing for is Missing.
        if (here == nullptr) {
            findings.push_back({ClientFinding::Kind::Missing, file.path});
            continue;
        }
        // A whole-file match of size and SHA-256 needs no chunk comparison and yields no finding.
        if (here->key.size == file.size && here->sha256 == file.sha256) continue;
        ClientFinding finding{ClientFinding::Kind::Differs, file.path};
        // Without full the finding's chunk counts stay 0, and the command prints the plain line
        // for it.
        if (full) {
            // The chunks at the places the release has them, compared by their names.
            std::map<uint64_t, const content::Chunk*> at;
            uint64_t offset = 0;
            for (const content::Chunk& chunk : here->chunks) {
                at[offset] = &chunk;
                offset += chunk.size;
            }
            offset = 0;
            // Offsets advance by the release's chunk sizes. For example, release chunks of 4 and 4
            // bytes against held chunks of 3 and 5: offset 0 finds the 3-byte chunk, a size
            // mismatch; offset 4 finds no held chunk starting there; badChunks is 2 of 2.
            for (uint32_t number : file.chunks) {
                const content::IndexChunk& wanted = index.chunks[number];
                auto found = at.find(offset);
                finding.badChunks += found == at.end() || found->second->size != wanted.size ||
                                     content::IdOf(found->second->sha256) != wanted.id;
                offset += wanted.size;
            }
            finding.chunks = file.chunks.size();
        }
        findings.push_back(std::move(finding));
    }
    // Save runs after every lookup, so what Look found is written under state for a later check.
    held.Save();
    return WithExtras(top, names, std::move(findings));
}

std::optional<content::ChunkIndex> FetchChunkIndex(const platform::HttpSession& session,
                                                   const std::string& folderUrl, const std::string& updateDir,
                                                   const std::string& version,
                                                   const trust::ReleaseManifest* signedManifest,
                                                   const std::atomic<bool>* stop, std::string* why) {
    const std::string name = content::IndexName(version);
    const std::string path = updateDir + "/" + name;
    // A version with "/" or "\\" is refused before its index name goes into a URL or is looked up
    // in the manifest.
    if (version.find_first_of("/\\") != std::string::npos || !trust::IsPlainRelativePath(path)) {
        *why = "no index can be named for version " + version;
        return std::nullopt;
    }
    platform::TransferRequest request{.url = folderUrl + "/" + name, .maxBytes = content::kIndexMaxBytes};
    // With a signed manifest the index must be listed in it, and the transfer is given that size
    // and SHA-256 to match; without one only the kIndexMaxBytes cap bounds the body.
    if (signedManifest != nullptr) {
        const trust::ManifestFile* named = signedManifest->Find(path);
        if (named == nullptr) {
            *why = "the signed release names no chunk index";
            return std::nullopt;
        }
        request.expectedSize = named->size;
        request.expectedSha256 = named->sha256;
    }
    platform::Transfer transfer(session, request);
    platform::TransferResult result = transfer.Run(stop);
    if (result.state != platform::TransferState::Succeeded) {
        *why = name + ": " + result.error;
        return std::nullopt;
    }
    std::string reason;
    std::optional<content::ChunkIndex> index = content::ParseIndex(transfer.Body(), &reason);
    // An index that parses but whose own version names another release is rejected, so it is never
    // compared against this client.
    if (index && index->version != version) {
        reason = "names another release";
        index.reset();
    }
    // why is set on every empty return and names the index file.
    if (!index) *why = name + ": " + reason;
    return index;
}

std::optional<trust::ReleaseManifest> FetchReleaseManifest(
    const trust::TrustPolicy& policy, const platform::HttpSession& session, const std::string& folderUrl,
    const std::string& scope, const std::string& statePath, const std::atomic<bool>* stop, std::string* why,
    int* refusal) {
    if (policy.Enabled()) {
        trust::CReleaseTrust trust;
        // FetchAndCheck returns 0 for an accepted release, otherwise the id of the message that
        // says why it was refused.
        int refused = trust.FetchAndCheck(policy, session, folderUrl, scope, statePath, stop);
        if (refused == 0) return trust.Manifest();
        *why = "was refused: " + platform::LoadStringById(refused);
        // refusal is optional: RunVerifyCommand passes none and only prints why.
        if (refusal != nullptr) *refusal = refused;
        return std::nullopt;
    }
    // Without a policy the manifest is downloaded and parsed without any signature check, and
    // refusal is never set.
    platform::TransferRequest request{.url = folderUrl + "/" + trust::CReleaseTrust::kManifestName,
                                      .maxBytes = trust::kManifestMax};
    platform::Transfer transfer(session, request);
    std::string reason;
    std::optional<trust::ReleaseManifest> manifest;
    if (transfer.Run(stop).state == platform::TransferState::Succeeded)
        manifest = trust::ParseManifest(transfer.Body(), &reason);
    // When the transfer itself fails, reason stays empty and why reads only "did not arrive".
    if (!manifest) *why = "did not arrive " + reason;
    return manifest;
}

int RunVerifyCommand(const trust::TrustPolicy& policy, bool full) {
    std::string working = platform::GetCurrentDirectory();
    TypeSettings type;
    // The server type saved in the working folder's launcher settings picks the client folder and,
    // below, the update folder and scope.
    type.Load(WorkingFolder(working).LauncherSettings());
    std::string client = ResolveClientFolder(type.server);
    std::optional<std::string> version = ReadClientVersionFile(client);
    if (!version) {
        std::printf("%s: no installed client (List.mfm is missing or damaged)\n", client.c_str());
        return 1;
    }
    const std::string updateDir = ReadUpdateDir(client, BuildServerDir(type.server));
    const std::string folderUrl = platform::UpdateHostRoot() + "/" + updateDir;
    // Server 1 takes the first scope; any other value takes the second.
    std::string scope = type.server == 1 ? "kessa" : "orvin";
    platform::HttpSession session("InetURL/1.0");
    if (!policy.Enabled())
        std::printf("Downloads are not verified: this launcher trusts no publisher's key.\n");
    std::string why;
    std::optional<trust::ReleaseManifest> manifest = FetchReleaseManifest(
        policy, session, folderUrl, scope, WorkingFolder(working).ReleaseState(), nullptr, &why);
    if (!manifest) {
        std::printf("The release's file list %s\n", why.c_str());
        return 1;
    }
    // The release's chunk index, when the server publishes one, lets the check trust the cache of what
    // the client holds and, with full, name the chunks that differ.
    std::string noIndex;
    // A failing index fetch is not an error here: noIndex is dropped and the check falls back to
    // hashing the manifest's files.
    std::optional<content::ChunkIndex> index = FetchChunkIndex(
        session, folderUrl, updateDir, *version, policy.Enabled() ? &*manifest : nullptr, nullptr, &noIndex);
    // listed is the count of files checked: the index's files when there is an index, otherwise
    // the manifest's entries of the installed version.
    size_t listed =
        index ? index->files.size()
              : std::count_if(manifest->clients.begin(), manifest->clients.end(),
                              [&](const trust::ClientFile& file) { return file.version == *version; });
    if (listed == 0) {
        std::printf("The publisher lists no files of version %s\n", version->c_str());
        return 1;
    }
    std::vector<ClientFinding> findings =
        index ? VerifyClientByChunks(client, *index, WorkingFolder(working).SyncState(client), full)
              : VerifyClient(client, manifest->clients, *version);
    for (const ClientFinding& finding : findings) {
        const char* kind = finding.kind == ClientFinding::Kind::Missing   ? "missing"
                           : finding.kind == ClientFinding::Kind::Differs ? "differs"
                                                                          : "extra";
        // chunks is nonzero only for a differing file in a full chunk check.
        if (finding.chunks != 0)
            std::printf("%s %s (%zu of %zu chunks)\n", kind, finding.path.c_str(), finding.badChunks,
                        finding.chunks);
        else
            std::printf("%s %s\n", kind, finding.path.c_str());
    }
    // A client whose release files are missing or differ is offered its repair at the next start.
    std::string record;
    for (const ClientFinding& finding : findings)
        if (finding.kind != ClientFinding::Kind::Extra) record += finding.path + "\n";
    std::string recordPath = client + "/" + kRepairRecordName;
    // Extras alone never write a record, so such a client is not offered a repair, yet the command
    // still exits with 1 because findings is not empty.
    if (record.empty())
        platform::DeleteFile(recordPath);
    else
        platform::WriteFileAtomic(recordPath, record);
    std::printf("%zu files of version %s checked in %s: %s\n", listed, version->c_str(), client.c_str(),
                findings.empty() ? "the client is the release" : "the client differs from the release");
    return findings.empty() ? 0 : 1;
}
