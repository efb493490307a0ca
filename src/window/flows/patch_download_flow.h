// The update archive's way into the client folder: handed over again when an earlier start already
// unpacked it, unpacked when it arrived whole before the launcher stopped, or downloaded to Update.dat's
// partial on a worker while each pass of the main loop looks at how far it came (Poll). An archive
// that is in place and unpacked ends in the hand-over to the game updater.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/transfer.h"
#include "window/flows/flow_context.h"
#include "window/flows/version_check_flow.h"
#include "window/progress_meter.h"

class PatchDownloadFlow {
public:
    enum class Outcome {
        Running,   // the archive is on its way
        Ended,     // nothing runs (no download was begun, or the last one was taken)
        Failed,    // the download or the unpacking failed; the player is told
        HandOver,  // the update is in place: hand it over to the game updater
    };

    explicit PatchDownloadFlow(FlowContext& context) : m_context(context) {}

    // The archive the version check found.
    Outcome Take(const VersionCheckFlow::Archive& archive);
    // One look at the running download.
    Outcome Poll();
    // Tells the player that the download failed and resets the bar.
    void OnFailed();
    bool Active() const { return m_bPatchActive; }
    // The archive's download stops where it is: its partial stays beside Update.dat, and Resume, or the
    // next start after the launcher closed, asks only for the rest.
    void Pause();
    void Resume();
    bool Paused() const { return m_bPatchActive && m_bPaused; }
    // The download's bytes while it is on its way or paused.
    std::optional<WorkProgress> Progress() const;

    // The download's state, as the window's members name it.
    std::unique_ptr<platform::Transfer> m_hPatchUrl;
    uint32_t m_nPatchSize = 0;
    bool m_bPatchActive = false;
    std::string m_strPatchPath;

private:
    void Begin(const VersionCheckFlow::Archive& archive);
    bool ArrivedWhole(const VersionCheckFlow::Archive& archive);
    // Unpacks the archive in Update.dat and keeps its record; false, told, when it failed.
    bool Unpack();
    void End();
    void ReportDiskFull();

    FlowContext& m_context;
    platform::TransferRequest m_request;
    bool m_bPaused = false;
    uint64_t m_nPausedBytes = 0;
    intptr_t m_nPatchPercent = -1;
    uint32_t m_nArchiveSize = 0;
    std::string m_strPatchName;  // the update archive's name on the server
    // A full disk was told in its own words; the player needs no second box about the download.
    bool m_bDiskFullTold = false;
};
