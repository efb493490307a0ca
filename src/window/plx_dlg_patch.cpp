// The start command and the main loop's download step: the window hands them to the version check and
// the patch download, and acts on how each pass ended.
#include "window/plx_dlg.h"

void CPLXDlg::OnBnClickedStart() { StartPatch(); }

// A start while a patch or sync is active is ignored; otherwise the version check starts.
void CPLXDlg::StartPatch() {
    if (m_patch.Active() || m_sync.Active()) return;
    m_check.Start();
}

// One pass of the main loop polls the hand-over, the version check, the sync and the patch, in
// that order. A sync or update that the check finds is therefore polled in this same pass. The
// pass returns false only when the patch poll reports Failed. A failure from Take goes to
// OnPatchDownloadFailed instead, and the pass goes on.
bool CPLXDlg::PatchDownloadStep() {
    HandleHandOver(m_handOver.Poll());
    switch (m_check.Poll()) {
        case VersionCheckFlow::Outcome::Running:
        case VersionCheckFlow::Outcome::Ended:
            break;
        case VersionCheckFlow::Outcome::ClientCurrent:
            LaunchAntiCheatClient();
            break;
        case VersionCheckFlow::Outcome::SyncFound: {
            // The index is taken before End ends the check; the sync owns it from here on.
            content::ChunkIndex index = m_check.TakeIndex();
            m_check.End();
            m_sync.Start(std::move(index));
            break;
        }
        case VersionCheckFlow::Outcome::UpdateFound: {
            // The archive is held by value, so it outlives End.
            const VersionCheckFlow::Archive archive = m_check.Found();
            m_check.End();
            switch (m_patch.Take(archive)) {
                case PatchDownloadFlow::Outcome::HandOver:
                    LaunchGameUpdater();
                    break;
                case PatchDownloadFlow::Outcome::Failed:
                    OnPatchDownloadFailed();
                    break;
                case PatchDownloadFlow::Outcome::Running:
                case PatchDownloadFlow::Outcome::Ended:
                    break;
            }
            break;
        }
    }
    switch (m_sync.Poll()) {
        case SyncFlow::Outcome::Current:
            LaunchAntiCheatClient();
            break;
        // A failed, running or ended sync needs nothing from this pass.
        case SyncFlow::Outcome::Failed:
        case SyncFlow::Outcome::Running:
        case SyncFlow::Outcome::Ended:
            break;
    }
    switch (m_patch.Poll()) {
        case PatchDownloadFlow::Outcome::Failed:
            return false;
        case PatchDownloadFlow::Outcome::HandOver:
            LaunchGameUpdater();
            break;
        case PatchDownloadFlow::Outcome::Running:
        case PatchDownloadFlow::Outcome::Ended:
            break;
    }
    UpdateStatus();
    return true;
}

void CPLXDlg::OnPatchDownloadFailed() { m_patch.OnFailed(); }
