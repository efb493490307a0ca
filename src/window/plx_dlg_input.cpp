// Pointer input over the launcher window: the painted buttons, their pictures, the window drag, the
// start button's sequence, and the notifications of the window's controls.
#include "launch/process_control.h"
#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "window/button_areas.h"
#include "window/control_ids.h"
#include "window/plx_dlg.h"

namespace {

using button_areas::Area;

// The three picture ids of one painted button, in the order normal, hover, pressed.
struct ButtonPictures {
    int normal, hover, pressed;
};

// Outside the area the normal picture is shown. Inside it, the pressed picture shows while
// MK_LBUTTON is in flags, and the hover picture otherwise. Example: a move over the close area
// with the button up gives IDB_CLOSE_HOVER.
int PictureFor(const Area& area, const ButtonPictures& pictures, unsigned flags, int x, int y) {
    if (!area.Contains(x, y)) return pictures.normal;
    return (flags & MK_LBUTTON) != 0 ? pictures.pressed : pictures.hover;
}

// Banner links come from the update server's orl.ini: only web pages are opened, never a local file
// or a program.
bool IsWebLink(const std::string& url) {
    std::string lower = platform::AsciiLower(url.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

// Every button is set from the same pointer position. The pause button is set only while it is
// shown, and with the resume pictures when m_pauseShowsResume is set.
void CPLXDlg::UpdateButtonPictures(unsigned flags, int x, int y) {
    SetControlImage(
        m_bmpStart, IDC_START,
        PictureFor(button_areas::kStart, {IDB_START, IDB_START_HOVER, IDB_START_PRESSED}, flags, x, y));
    SetControlImage(
        m_bmpClose, IDC_CLOSE,
        PictureFor(button_areas::kClose, {IDB_CLOSE, IDB_CLOSE_HOVER, IDB_CLOSE_PRESSED}, flags, x, y));
    SetControlImage(m_bmpReinstall, IDC_REINSTALL,
                    PictureFor(button_areas::kReinstall,
                               {IDB_REINSTALL, IDB_REINSTALL_HOVER, IDB_REINSTALL_PRESSED}, flags, x, y));
    SetControlImage(m_bmpCommunity, IDC_COMMUNITY,
                    PictureFor(button_areas::kCommunity,
                               {IDB_COMMUNITY, IDB_COMMUNITY_HOVER, IDB_COMMUNITY_PRESSED}, flags, x, y));
    if (m_pauseShown)
        SetControlImage(
            m_bmpPause, IDC_PAUSE,
            PictureFor(button_areas::kPause,
                       m_pauseShowsResume ? ButtonPictures{IDB_RESUME, IDB_RESUME_HOVER, IDB_RESUME_PRESSED}
                                          : ButtonPictures{IDB_PAUSE, IDB_PAUSE_HOVER, IDB_PAUSE_PRESSED},
                       flags, x, y));
}

void CPLXDlg::OnMouseMove(unsigned flags, int x, int y) {
    // With the flag set, this move only decides the drag and clears the flag; the pictures are
    // left as they are. A move with the flag clear repaints the pictures and sets the flag again.
    if (m_dragFlag) {
        // A movement after a press on the background moves the window while the button is held.
        if ((flags & MK_LBUTTON) != 0) m_host->BeginWindowDrag();
        m_dragFlag = false;
        return;
    }
    m_dragFlag = true;
    UpdateButtonPictures(flags, x, y);
}

// The press counts as a possible window drag unless it lands in a button area. Start, close,
// community and pause also show their pressed pictures. Account and the third area only stop the
// drag.
void CPLXDlg::OnLButtonDown(unsigned, int x, int y) {
    m_dragFlag = true;
    if (button_areas::kStart.Contains(x, y)) {
        m_dragFlag = false;
        SetControlImage(m_bmpStart, IDC_START, IDB_START_PRESSED);
    }
    if (button_areas::kClose.Contains(x, y)) {
        m_dragFlag = false;
        SetControlImage(m_bmpClose, IDC_CLOSE, IDB_CLOSE_PRESSED);
    }
    if (button_areas::kAccount.Contains(x, y) || button_areas::kCommunity.Contains(x, y) ||
        button_areas::kThird.Contains(x, y)) {
        m_dragFlag = false;
        if (button_areas::kCommunity.Contains(x, y))
            SetControlImage(m_bmpCommunity, IDC_COMMUNITY, IDB_COMMUNITY_PRESSED);
    }
    if (m_pauseShown && button_areas::kPause.Contains(x, y)) {
        m_dragFlag = false;
        SetControlImage(m_bmpPause, IDC_PAUSE, m_pauseShowsResume ? IDB_RESUME_PRESSED : IDB_PAUSE_PRESSED);
    }
}

// The areas are tested one after another, not as alternatives; only the start area returns early.
void CPLXDlg::OnLButtonUp(unsigned, int x, int y) {
    if (button_areas::kStart.Contains(x, y)) {
        RunStartSequence();
        return;
    }
    if (button_areas::kClose.Contains(x, y)) DestroyWindow();
    if (button_areas::kReinstall.Contains(x, y)) ReinstallClient();
    // Each click reads the link from the string table afresh.
    if (button_areas::kAccount.Contains(x, y)) m_host->OpenUrl(platform::LoadStringById(111));
    if (button_areas::kCommunity.Contains(x, y)) m_host->OpenUrl(platform::LoadStringById(112));
    // The third area's string-table entry is a message text, not a command; the area, painted as the
    // "Home" button, opens the game's web site instead.
    if (button_areas::kThird.Contains(x, y)) m_host->OpenUrl(platform::WebHost() + "/");
    if (m_pauseShown && button_areas::kPause.Contains(x, y)) TogglePause();
}

// With a download paused, the start button resumes it. While any download, repair or sync runs,
// the player only gets a message.
void CPLXDlg::RunStartSequence() {
    // The start button goes on with a paused download.
    if (DownloadPaused()) {
        TogglePause();
        return;
    }
    if (DownloadRunning()) {
        m_host->MessageBox("Already Processing, Please Waiting", platform::ApplicationTitle(), MB_OK);
        return;
    }
    // The flag is set while Begin runs. Afterwards it stays set only when an install began and
    // m_indexFetch is set. When the anti-cheat client's path exists, InstallFullClient is not
    // called and the flag ends false.
    m_install.m_bStartAfterDecline = true;
    bool installing = !PathExists(GetAntiCheatClientPath()) && InstallFullClient();
    m_install.m_bStartAfterDecline = installing && m_install.m_indexFetch;
    // An install that began ends the sequence here; HandleInstall goes on with
    // ContinueStartSequence only on a Declined outcome.
    if (installing) return;
    ContinueStartSequence();
}

void CPLXDlg::ContinueStartSequence() {
    // Both settings are saved before any check, so they are kept even when the instance check
    // closes the window.
    m_displaySettings.Save(m_context.Client().Settings());
    m_typeSettings.Save(m_context.Working().LauncherSettings());
    if (!m_handOver.PassInstanceCheck()) {
        DestroyWindow();
        return;
    }
    // A client that cannot be brought up to date as it is, is offered its repair instead.
    if (int offer = m_repair.Offer(); offer != 0) {
        if (m_context.Tell(offer, MB_OKCANCEL | MB_ICONQUESTION) == IDOK) m_repair.Start();
        return;
    }
    OnBnClickedStart();
}

// The start, close and reinstall buttons go back to their normal pictures once each has had a
// picture set, so none stays shown hovered or pressed.
void CPLXDlg::OnSetFocus() {
    if (m_bmpClose.bitmapId != 0) SetControlImage(m_bmpClose, IDC_CLOSE, IDB_CLOSE);
    if (m_bmpStart.bitmapId != 0) SetControlImage(m_bmpStart, IDC_START, IDB_START);
    if (m_bmpReinstall.bitmapId != 0) SetControlImage(m_bmpReinstall, IDC_REINSTALL, IDB_REINSTALL);
}

void CPLXDlg::OnCommand(int controlId, int notification) {
    // A notification the settings part takes goes no further.
    if (m_settings.OnCommand(controlId, notification)) return;
    if (notification == CBN_SELCHANGE) {
        if (controlId == IDC_SERVER) OnServerSelChange();
        if (controlId == IDC_RESOLUTION) OnDisplayModeChanged();
        return;
    }
    // Apart from combo selection changes, only clicks are acted on.
    if (notification != BN_CLICKED) return;
    if (controlId == IDC_START_BUTTON) OnBnClickedStart();
    if (controlId == IDC_WINDOW_MODE) {
        m_displaySettings.windowMode = m_host->GetCheck(IDC_WINDOW_MODE);
        m_displaySettings.Save(m_context.Client().Settings());
    }
    // A dot's position in kDotIds is the banner it selects.
    for (int n = 0; n < 5; ++n) {
        if (controlId == kDotIds[n]) SelectBanner(n);
    }
    // The link is used only for a banner index within m_bannerLinks, and opened only when
    // IsWebLink accepts it.
    if (controlId == IDC_BANNER_LINK && m_bannerIndex >= 0 &&
        m_bannerIndex < static_cast<int32_t>(m_bannerLinks.size())) {
        const std::string& link = m_bannerLinks[static_cast<size_t>(m_bannerIndex)];
        if (IsWebLink(link)) m_host->OpenUrl(link);
    }
}
