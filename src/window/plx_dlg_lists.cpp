// The server list and the resolution list of the launcher window.
#include "platform/files.h"
#include "window/control_ids.h"
#include "window/plx_dlg.h"

// The rows go in this fixed order; their row numbers are what OnServerSelChange stores as the
// server.
void CPLXDlg::FillServerCombo() {
    m_cbServer.AddString("오르빈");
    m_cbServer.AddString("케사");
}

void CPLXDlg::OnServerSelChange() {
    // While the downloader is not done, or a download, repair or sync runs, the change is refused
    // with a message and nothing is saved or rebuilt.
    if (!m_downloader->IsDone() || DownloadRunning()) {
        m_host->MessageBox("Currently downloading.", "orl", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    int selected = m_host->ComboGetCurSel(IDC_SERVER);
    // With no row selected (-1), the server stays as it was, but the banners, notice and version
    // line are still rebuilt.
    if (selected >= 0) {
        m_host->SetControlText(IDC_SERVER, "Server : " + m_host->ComboItemText(IDC_SERVER, selected));
        m_launch.server = selected;
        m_typeSettings.server = selected;
    }
    BuildBanners();
    NavigateNotice();
    RefreshVersionDisplay();
}

void CPLXDlg::FillDisplayModes() {
    for (const DisplayMode& row : DisplayModeRows(AdapterModes())) {
        m_displayModes.push_back(std::make_unique<DisplayMode>(row));
        m_host->ComboInsertString(IDC_RESOLUTION, row.index, DisplayModeText(row.width, row.height));
    }
    // A remembered size that is not among the modes selects row 0.
    int row = FindDisplayMode(m_displaySettings.width, m_displaySettings.height);
    m_host->ComboSetCurSel(IDC_RESOLUTION, row == -1 ? 0 : row);
}

int CPLXDlg::FindDisplayMode(int32_t width, int32_t height) const {
    for (const auto& mode : m_displayModes) {
        if (mode->width == width && mode->height == height) return mode->index;
    }
    return -1;
}

void CPLXDlg::OnDisplayModeChanged() {
    int row = m_host->ComboGetCurSel(IDC_RESOLUTION);
    for (const auto& mode : m_displayModes) {
        // A row matching no mode leaves the width and height as they were, and they are saved all
        // the same.
        if (mode->index == row) {
            m_displaySettings.width = mode->width;
            m_displaySettings.height = mode->height;
            break;
        }
    }
    m_displaySettings.Save(GetClientFolder() + "\\" + "Config.ini");
}
