// The start command's version check: the edition's signed manifest when the launcher trusts a key, then
// "last.ver" against the client's version and, when they differ, the new release's chunk index when
// the server publishes one (signed, when the launcher trusts a key), else the size, list and archive
// size files that name the update archive. Its requests run on workers; each pass of the main loop takes what
// has arrived (Poll) and never waits.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "content/chunk_index.h"
#include "platform/transfer.h"
#include "trust/release_trust.h"
#include "window/flows/flow_context.h"

class VersionCheckFlow {
public:
    // How a pass of the check ended.
    enum class Outcome {
        Running,        // a request is on its way
        Ended,          // the check ended without an update (a failure was told, or nothing to do)
        ClientCurrent,  // the server's version is the client's: hand over to the game client
        UpdateFound,    // the update archive is named: the patch download takes it (Found)
        SyncFound,      // the new release is published as chunks: the sync takes its index (TakeIndex)
    };
    // The update archive the check found.
    struct Archive {
        std::string name;          // as the list file names it
        uint32_t size = 0;         // as the archive size file gives it
        std::string folderUrl;     // its folder on the update host
        std::string manifestPath;  // its path below the tree, as a signed manifest names it
        // The signed release's entry for it, when the launcher trusts a key and the release names it.
        std::optional<trust::ManifestFile> expected{};
    };

    explicit VersionCheckFlow(FlowContext& context) : m_context(context) {}

    // The start command; the caller makes sure no update download runs.
    void Start();
    Outcome Poll();
    bool Running() const { return m_stage != Stage::None; }
    const Archive& Found() const { return m_archive; }
    content::ChunkIndex TakeIndex() { return std::move(m_index); }
    // Ends the check as it stands (the window goes, or another start begins).
    void End();

private:
    enum class Stage { None, Manifest, VersionFile, Index, SizeFile, ListFile, ArchiveSizeFile };
    // Fetches base + "/" + name, which is the file path below the host: with a signed release it must
    // be named in it and match it, and a file it does not name counts as missing.
    void Request(Stage stage, const std::string& base, const std::string& name, const std::string& path,
                 uint64_t maxBytes);
    std::unique_ptr<platform::Transfer> Fetch(const std::string& base, const std::string& name,
                                              const std::string& path, uint64_t maxBytes);
    // Once the version is known to differ, and the server shares one connection among requests
    // (HTTP/2), the list file and the archive's size file are asked for beside the size file: on a
    // distant line the three answers then cost one round trip, not three. Over HTTP/1.1 they stay one
    // after the other on the one kept-alive connection. They are taken in the same order either way,
    // so every answer and every error stays the same.
    void RequestAhead(Stage stage, const std::string& base, const std::string& name, const std::string& path,
                      uint64_t maxBytes);
    // The size, list and archive size files, which name the update archive.
    void RequestArchiveFiles();
    // The chunk index of the server's release; false when the server publishes none (the signed
    // release names none).
    bool RequestIndex(const std::string& version);
    Outcome Ended();
    void ReportPatchError(char marker);

    FlowContext& m_context;
    Stage m_stage = Stage::None;
    std::unique_ptr<platform::Transfer> m_request;
    std::map<Stage, std::unique_ptr<platform::Transfer>> m_ahead;
    std::string m_updateDir;
    trust::CReleaseTrust m_trust;
    Archive m_archive;
    bool m_multiplexed = false;
    std::string m_serverVersion;
    content::ChunkIndex m_index;
};
