// The full-client install and the repair: the window hands the start, the reinstall and the timers to
// their flows, and brings in a client that has taken its place.
#include "platform/command_line.h"
#include "platform/resources.h"
#include "window/plx_dlg.h"

bool CPLXDlg::InstallFullClient() { return m_install.Begin(false); }

bool CPLXDlg::DownloadRunning() { return m_install.Downloading() || m_repair.Busy() || m_sync.Active(); }

void CPLXDlg::ReinstallClient() {
    if (DownloadRunning()) {
        m_host->MessageBox("Already Processing, Please Waiting", platform::ApplicationTitle(), MB_OK);
        return;
    }
    HandleInstall(m_install.Reinstall());
}

void CPLXDlg::DeleteClientFolder(const std::string& folder) { m_install.DeleteClientFolder(folder); }

void CPLXDlg::HandleInstall(InstallFlow::Outcome outcome) {
    if (outcome == InstallFlow::Outcome::Declined) ContinueStartSequence();
    if (outcome != InstallFlow::Outcome::Installed) return;
    // The new client's version, settings, banners and notice.
    RefreshVersionDisplay();
    m_displaySettings.Save(m_context.Client().Settings());
    m_host->MessageBox("Installation has been Completed.", "orl", MB_OK);
    BuildBanners();
    NavigateNotice();
    RefreshVersionDisplay();
    SendMessage(kProgressMessage, 2, m_install.ExtractionPercent());
}

void CPLXDlg::OnTimer(unsigned id) {
    if (m_install.OwnsTimer(id)) HandleInstall(m_install.Poll(id));
    if (id == RepairFlow::kTimer) HandleRepair(m_repair.Poll());
    UpdateStatus();
}
