// The full-client install: the edition's signed manifest when the launcher trusts a key, the index
// with the archive's size, the player's agreement, the archive's download under timer 0 and its
// extraction under timer 1 (timer 2 looks at the index), and the reinstall that deletes the client
// first. A failed download, a missing or damaged archive and an extraction that stopped are told to the
// player; none of them leaves a client that the next start takes as installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "content/chunk_index.h"
#include "installer/decompressor.h"
#include "installer/ftp_download.h"
#include "platform/transfer.h"
#include "trust/release_trust.h"
#include "window/flows/flow_context.h"
#include "window/flows/sync_flow.h"
#include "window/progress_meter.h"

// A byte count with two decimals in B, KB, MB or GB.
std::string FormatByteSize(uint64_t bytes);
// The bytes free for the player where the working folder lies; 0 when that cannot be learnt.
uint64_t GetFreeDiskSpace();

class InstallFlow {
public:
    enum class Outcome {
        Running,    // the index, the archive or its extraction is on its way
        Ended,      // the install ended: a failure or a refusal was told, or there is nothing to do
        Declined,   // the player did not want the install
        Installed,  // the client is in place
    };
    static constexpr unsigned kDownloadTimer = 0;
    static constexpr unsigned kExtractTimer = 1;
    static constexpr unsigned kIndexTimer = 2;

    explicit InstallFlow(FlowContext& context) : m_context(context) {}

    // Begins an install of the selected edition (over an installed client for a repair): true when the
    // install took the start over (its index is on its way, or the client is there), false while a
    // download runs.
    bool Begin(bool repair);
    bool OwnsTimer(unsigned id) const { return id <= kIndexTimer; }
    // One tick of the install's timer id.
    Outcome Poll(unsigned id);
    // The player asked for a fresh install; the client folder is deleted first.
    Outcome Reinstall();
    void DeleteClientFolder(const std::string& folder);
    // The index or the archive is on its way, or a manifest before them.
    bool Downloading();
    intptr_t ExtractionPercent();
    // The archive's download (or the install's sync) stops where it is; its partial stays, and Resume,
    // or the next install after the launcher closed, continues it.
    void Pause();
    void Resume();
    bool Paused() const { return m_bDownloadPaused || m_sync.Paused(); }
    // The download, the sync or the extraction while one runs or is paused.
    std::optional<WorkProgress> Progress();

    // The install's workers, as the window's members name them.
    std::shared_ptr<CFTPDownload> m_downloader = std::make_shared<CFTPDownload>();
    std::shared_ptr<CDecompressor> m_extractor = std::make_shared<CDecompressor>();
    std::unique_ptr<platform::Transfer> m_indexFetch;
    // The install began from the start button: a player who declines it goes on with the start.
    bool m_bStartAfterDecline = false;
    // When the server publishes its release as chunks, the install fetches them into the staging
    // folder instead of the archive: the version file, then that release's chunk index.
    std::unique_ptr<platform::Transfer> m_versionFetch;
    std::unique_ptr<platform::Transfer> m_chunkIndexFetch;
    std::optional<content::ChunkIndex> m_chunked;

private:
    void FetchIndex();
    // The index has arrived: the player is asked, and the archive's download starts.
    Outcome OfferFullClient();
    // With a verified manifest: request gets the size and SHA-256 it names for path, or the player
    // is told that the file is not signed and false comes back.
    bool ExpectSigned(const std::string& path, platform::TransferRequest& request);
    Outcome PollIndex();
    // Follows the version file to the chunk index; false while one of them is on its way.
    bool ChunkIndexSettled();
    Outcome PollSync();
    Outcome PollDownload();
    Outcome PollExtraction();
    // The extraction's end: the install takes its place, or its failure is told.
    Outcome FinishExtraction();
    std::string FullClientPath() const;
    std::string ArchiveName() const;

    FlowContext& m_context;
    trust::CReleaseTrust m_trust;
    // The archive's download as it was started, for its resume after a pause.
    DownloadItem m_item;
    bool m_bDownloadPaused = false;
    bool m_bExtracting = false;
    CFTPDownload::Progress m_pausedProgress;
    // The edition's signed manifest is on its way for the install.
    bool m_bInstallTrustPending = false;
    bool m_bBySync = false;
    // Declared after the context it refers to.
    SyncFlow m_sync{m_context};
};
