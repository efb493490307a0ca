// The player's controls over the window's work: the status beside the version line (speed, bytes and
// time left), the pause control before the start button and the space bar, the window's menu and the
// settings box with its repair.
#include <cstdio>

#include "launch/process_control.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "window/button_areas.h"
#include "window/control_ids.h"
#include "window/plx_dlg.h"

namespace {

// The status's text changes at most this often, so its figures can be read.
constexpr uint32_t kStatusRefreshMs = 1000;

// Only the first "%s" is replaced; a text without one comes back unchanged. For example, "a%sb"
// with "3" gives "a3b".
std::string ReplaceFirst(std::string text, const std::string& value) {
    size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

}  // namespace

// If several flows report progress, the first in this order wins: install, patch download, sync,
// then repair.
std::optional<WorkProgress> CPLXDlg::RunningWork() {
    if (auto work = m_install.Progress()) return work;
    if (auto work = m_patch.Progress()) return work;
    if (auto work = m_sync.Progress()) return work;
    return m_repair.Progress();
}

// Repair is not checked here, so a repair never counts as paused.
bool CPLXDlg::DownloadPaused() const { return m_install.Paused() || m_patch.Paused() || m_sync.Paused(); }

// With nothing running, only the controls that were shown are hidden. The meter and every flag are
// then reset, so the next work starts with a fresh speed measure.
void CPLXDlg::UpdateStatus() {
    std::optional<WorkProgress> work = RunningWork();
    if (!work) {
        if (m_statusShown) m_host->ShowControl(IDC_STATUS, false);
        if (m_pauseShown) m_host->ShowControl(IDC_PAUSE, false);
        m_statusShown = m_pauseShown = m_pauseShowsResume = m_statusStill = false;
        m_statusText.clear();
        m_meter.Reset();
        m_meterKind.reset();
        return;
    }
    const uint32_t now = m_clock->TickCount();
    // A pause or a wait for the next try ends the measure: the speed after it is measured afresh.
    const bool still = work->paused || work->retryInMs >= 0;
    // A change of work kind or a still state discards the samples; a still state adds none, so no
    // speed is measured while paused or waiting.
    if (m_meterKind != work->kind || still) m_meter.Reset();
    if (!still) m_meter.Sample(now, work->done);
    m_meterKind = work->kind;

    // The text is rewritten at once when the status first shows or its still state flips;
    // otherwise at most once per second. For example, text set at 5000 ms stays at 5600 and is
    // recomputed at 6000; the unsigned difference also holds when the tick count wraps.
    const bool changed = !m_statusShown || still != m_statusStill;
    if (changed || now - m_statusAt >= kStatusRefreshMs) {
        m_statusAt = now;
        // Nothing is measured yet while the sync looks at what the client holds.
        const bool measured = work->total != 0 || work->done != 0 || still;
        std::string text = measured ? StatusText(*work, m_meter) : std::string();
        // The control is only written and the text logged when it differs from what is shown.
        if (text != m_statusText) {
            m_statusText = text;
            m_host->SetControlText(IDC_STATUS, text);
            std::printf("status: %s\n", text.c_str());
            std::fflush(stdout);
        }
    }
    if (!m_statusShown) m_host->ShowControl(IDC_STATUS, true);
    m_statusShown = true;
    m_statusStill = still;

    // The pause control is shown or hidden only when pausability changes, not on every pass.
    if (work->pausable != m_pauseShown) m_host->ShowControl(IDC_PAUSE, work->pausable);
    // The hover and pressed pictures stay until the pointer moves; a new state shows its own.
    if (work->pausable && (!m_pauseShown || work->paused != m_pauseShowsResume))
        SetControlImage(m_bmpPause, IDC_PAUSE, work->paused ? IDB_RESUME : IDB_PAUSE);
    m_pauseShown = work->pausable;
    m_pauseShowsResume = work->paused;
    // A zero total is skipped, which avoids dividing by zero. For example, 30 of 120 done shows
    // 25.0.
    if (m_settings.IsOpen() && work->kind == WorkProgress::Kind::Repair && work->total != 0)
        m_settings.ShowRepairPercent(static_cast<double>(work->done) * 100.0 /
                                     static_cast<double>(work->total));
}

// Resuming calls Resume on all three download flows. Pausing stops just one: install if it reports
// progress, else the patch download if active, else the sync.
void CPLXDlg::TogglePause() {
    std::optional<WorkProgress> work = RunningWork();
    if (!work || !work->pausable) return;
    if (work->paused) {
        m_install.Resume();
        m_patch.Resume();
        m_sync.Resume();
        std::printf("download resumed at %llu bytes\n", static_cast<unsigned long long>(work->done));
    } else if (m_install.Progress()) {
        m_install.Pause();
    } else if (m_patch.Active()) {
        m_patch.Pause();
    } else {
        m_sync.Pause();
    }
    // The pause log reads progress again after pausing, to show the count at the stop, and falls
    // back to the earlier count if no work reports.
    if (!work->paused) {
        std::optional<WorkProgress> now = RunningWork();
        std::printf("download paused at %llu bytes\n",
                    static_cast<unsigned long long>(now ? now->done : work->done));
    }
    std::fflush(stdout);
    // Swaps the control's picture and status now rather than on the next pass.
    UpdateStatus();
}

// Returning false for other keys, or when nothing can pause, leaves the key for normal handling;
// true means the space bar was used.
bool CPLXDlg::OnKeyDown(unsigned key) {
    if (key != VK_SPACE) return false;
    std::optional<WorkProgress> work = RunningWork();
    if (!work || !work->pausable) return false;
    TogglePause();
    return true;
}

void CPLXDlg::OnRButtonUp(unsigned, int x, int y) { ShowMenu(x, y); }

// The pause or resume item appears only for pausable work; settings is always listed. Any other
// result, such as no pick, does nothing.
void CPLXDlg::ShowMenu(int x, int y) {
    std::vector<MenuItem> items;
    std::optional<WorkProgress> work = RunningWork();
    if (work && work->pausable)
        items.push_back(
            {ID_PAUSE_DOWNLOAD, platform::LoadStringById(work->paused ? IDS_MENU_RESUME : IDS_MENU_PAUSE)});
    items.push_back({ID_SETTINGS, platform::LoadStringById(IDS_MENU_SETTINGS)});
    switch (m_host->TrackPopupMenu(items, x, y)) {
        case ID_PAUSE_DOWNLOAD:
            TogglePause();
            break;
        case ID_SETTINGS:
            m_settings.Open();
            break;
        default:
            break;
    }
}

// Refused while the window's own download runs, or when the game client file is missing from the
// client folder. Otherwise the box shows 0 % and a verifying message, and the result arrives later
// through HandleRepair.
void CPLXDlg::RepairFromSettings() {
    if (DownloadRunning()) {
        m_settings.ShowResult(platform::LoadStringById(IDS_SET_BUSY));
        return;
    }
    if (!PathExists(GetAntiCheatClientPath())) {
        m_settings.ShowResult(platform::LoadStringById(243));
        return;
    }
    m_settings.ShowRepairPercent(0);
    m_settings.ShowResult(platform::LoadStringById(IDS_SET_VERIFYING));
    m_repair.Start();
}

// Whether the box is open is read once at the start; it decides whether results go into the box or
// to a message box.
void CPLXDlg::HandleRepair(RepairFlow::Outcome outcome) {
    const bool inBox = m_settings.IsOpen();
    switch (outcome) {
        case RepairFlow::Outcome::Running:
            return;
        case RepairFlow::Outcome::NeedsReinstall:
            if (inBox) m_settings.ShowResult(platform::LoadStringById(IDS_SET_REINSTALL));
            // A repair that cannot finish on its own starts the full-client install.
            m_install.Begin(true);
            return;
        case RepairFlow::Outcome::Ended:
            if (inBox)
                m_settings.ShowResult(platform::LoadStringById(m_repair.FailureMessage()));
            else
                m_context.Tell(m_repair.FailureMessage(), MB_OK | m_repair.FailureIcon());
            return;
        case RepairFlow::Outcome::Repaired:
            break;
    }
    // After a repair the version line and display settings are reread from the client folder.
    RefreshVersionDisplay();
    if (!inBox) {
        m_context.Tell(kRepairedMessage, MB_OK);
        return;
    }
    m_settings.ShowRepairPercent(100);
    // No repaired files shows the whole-files message; otherwise the count goes into the repaired
    // message's "%s".
    const uint64_t files = m_repair.RepairedFiles();
    m_settings.ShowResult(
        files == 0 ? platform::LoadStringById(IDS_SET_WHOLE)
                   : ReplaceFirst(platform::LoadStringById(IDS_SET_REPAIRED), std::to_string(files)));
}
