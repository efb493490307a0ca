// CClientRepair: brings an installed client back to its release on the update server, on a worker
// thread. Where the server publishes the client's release as chunks, the sync does it: every file is
// read again and only the chunks that are not the release's are fetched. Otherwise only the release
// files that are missing from the client or differ from the publisher's list are fetched from the
// full-client zip: each zip entry alone, by range requests, checked against its CRC-32 and the list's
// size and SHA-256, and put in place whole. The player's own files stay.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "content/chunk_index.h"
#include "platform/job.h"
#include "platform/transfer.h"
#include "trust/trust_policy.h"

// A repair that a kill stopped left temporaries beside the files it was writing, which its record names;
// they go. The record itself stays, so the repair is offered again.
void RemoveRepairLeftovers(const std::string& clientFolder);

enum class RepairOutcome {
    Running,
    Repaired,
    // The client cannot be repaired piecewise (another version is installed, the publisher lists no
    // files, the server answers no ranges): the full client is installed again.
    NeedsReinstall,
    Refused,      // the publisher's manifest or a file was refused; RefusalMessage says why
    Unreachable,  // a piece did not arrive
    DiskFull,
    WriteFailed,
};

struct RepairSource {
    std::string folderUrl;    // the edition's update folder, where its manifest lies
    std::string archiveUrl;   // the full-client zip
    std::string archivePath;  // the zip's path below the tree's root, as the manifest names it
    std::string scope;        // the edition's manifest scope
    std::string statePath;    // the release trust's record of accepted releases
    trust::TrustPolicy policy{};
    std::string updateDir;  // the update folder below the tree's root, where a chunk index lies
    std::string treeRoot;   // the tree's root, which the index's chunk store lies below
    std::string syncState;  // the sync's own folder for the client folder
    uint64_t maxBytesPerSecond = 0;
};

class CClientRepair {
public:
    CClientRepair() = default;
    ~CClientRepair();
    CClientRepair(const CClientRepair&) = delete;
    CClientRepair& operator=(const CClientRepair&) = delete;

    void Start(const platform::HttpSession& session, const std::string& clientFolder, RepairSource source);
    bool IsBusy();
    RepairOutcome Outcome();
    int RefusalMessage();
    double GetPercent();
    // The work done of the whole, in bytes: the files' bytes written, or for a repair by the sync its
    // chunks fetched and bytes written; 0 of 0 while the client is still being looked at.
    std::pair<uint64_t, uint64_t> GetBytes();
    // Bytes of the zip or of chunks fetched so far.
    uint64_t FetchedBytes();
    // The files a finished repair wrote: 0 when the client was already the release.
    uint64_t RepairedFiles();

    // The worker's body, on the calling thread.
    RepairOutcome Repair();

private:
    RepairOutcome Finish(RepairOutcome outcome);
    RepairOutcome RepairBySync(const content::ChunkIndex& index, const std::string& version);

    const platform::HttpSession* m_session = nullptr;
    std::string m_clientFolder;
    RepairSource m_source;
    platform::Job m_job;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    RepairOutcome m_outcome = RepairOutcome::Repaired;
    bool m_busy = false;
    int m_refusal = 0;
    uint64_t m_totalBytes = 0;
    uint64_t m_writtenBytes = 0;
    std::atomic<uint64_t> m_fetched{0};
    std::atomic<uint64_t> m_repairedFiles{0};
    std::atomic<bool> m_bySync{false};
};
