// Verifying an installed client against the publisher's signed list of its version's files, and the
// `orl --verify` command that prints what differs.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "content/chunk_index.h"
#include "platform/transfer.h"
#include "settings/folder_layout.h"
#include "trust/release_manifest.h"
#include "trust/trust_policy.h"

struct ClientFinding {
    enum class Kind { Missing, Differs, Extra };
    Kind kind;
    std::string path;  // below the client folder, "/" separated
    // A file checked chunk by chunk that differs: its chunks that are not the release's, of how many.
    size_t badChunks = 0;
    size_t chunks = 0;
};

// The files of version's list that are missing from clientFolder or differ in size or SHA-256, and the
// files it holds that the list does not name, but for those the launcher and the game keep there
// themselves (settings, the banner file, the update's download and staging folder). Sorted by path.
// The files are hashed on every core; hashing ends early when *stop turns true.
std::vector<ClientFinding> VerifyClient(const std::string& clientFolder,
                                        const std::vector<trust::ClientFile>& files,
                                        const std::string& version, const std::atomic<bool>* stop = nullptr);

// The same check by the release's chunk index: each file by its chunks as the cache in state knows
// them (a file changed since it was cached is read again), or, with full, every file read anew and
// every chunk compared with the index's. What was read is kept in the cache for the next check.
std::vector<ClientFinding> VerifyClientByChunks(const std::string& clientFolder,
                                                const content::ChunkIndex& index, const std::string& state,
                                                bool full, const std::atomic<bool>* stop = nullptr);

// The chunk index of version in the edition's update folder folderUrl, which lies at updateDir below
// the tree's root: with a signed manifest, only as it names the index (size and SHA-256); otherwise as
// the server has it. Nothing, with why set, when the server publishes none for the version.
std::optional<content::ChunkIndex> FetchChunkIndex(const platform::HttpSession& session,
                                                   const std::string& folderUrl, const std::string& updateDir,
                                                   const std::string& version,
                                                   const trust::ReleaseManifest* signedManifest,
                                                   const std::atomic<bool>* stop, std::string* why);

// The publisher's manifest of the edition whose update folder is folderUrl: when the launcher trusts
// a key, only a manifest that passes every check of the release trust (statePath keeps the release
// accepted before); otherwise the manifest as the server has it. Nothing, with why set, when there is
// none to go by; refusal, when given, is then the string-table entry of the refusal (0 when the
// manifest did not arrive). Gives up when *stop turns true.
std::optional<trust::ReleaseManifest> FetchReleaseManifest(
    const trust::TrustPolicy& policy, const platform::HttpSession& session, const std::string& folderUrl,
    const std::string& scope, const std::string& statePath, const std::atomic<bool>* stop, std::string* why,
    int* refusal = nullptr);

// The record in the client folder of the release files a verification found missing or changed, one
// path a line; the start button offers the repair while it is there.
inline constexpr const char* kRepairRecordName = ClientFolder::kRepairRecordName;

// orl --verify, in the launcher's working folder: the selected edition's client against the release on
// the update server, by its chunk index when the server publishes one (full: every chunk read anew),
// else by the manifest's file list. Prints each finding and keeps the repair record; 0 when the client
// is the release, 1 otherwise.
int RunVerifyCommand(const trust::TrustPolicy& policy, bool full = false);
