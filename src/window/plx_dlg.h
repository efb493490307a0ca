// CPLXDlg, the launcher's one window: it holds the window's state and dispatches the player's input,
// the timers and the main loop's passes to the flows it owns (the version check, the patch download,
// the install, the repair and the hand-over), which do the work. Its logic runs on the user-interface
// thread against the dialog-host port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/starter_refresh.h"
#include "patcher/banner_file.h"
#include "platform/clock.h"
#include "platform/compat_runner.h"
#include "platform/display_mode_source.h"
#include "platform/transfer.h"
#include "settings/display_modes.h"
#include "settings/settings_records.h"
#include "trust/trust_policy.h"
#include "window/dialog_host.h"
#include "window/flows/flow_context.h"
#include "window/flows/hand_over_flow.h"
#include "window/flows/install_flow.h"
#include "window/flows/patch_download_flow.h"
#include "window/flows/repair_flow.h"
#include "window/flows/sync_flow.h"
#include "window/flows/version_check_flow.h"
#include "window/progress_meter.h"
#include "window/settings_box.h"

// The picture one image control shows; 0 when the slot is empty.
struct ImageSlot {
    int bitmapId = 0;
};

// The banners change every three seconds of main-loop time.
inline constexpr float kBannerSeconds = 3.0f;
inline constexpr int kNothingDue = 1 << 30;
// The window's brush, behind the combo boxes' edit fields: pure blue.
inline constexpr uint32_t kWindowBrush = 0x0000FF;

// A combo box of the window: its texts get one leading blank, its drop-down list is dark.
class CMyComboBox {
public:
    CMyComboBox(IDialogHost*& host, int id) : m_host(host), m_id(id) {}
    int AddString(const std::string& text);
    void SetBackgroundColor(uint32_t rgb);
    int Id() const { return m_id; }

private:
    IDialogHost*& m_host;
    int m_id;
};

// The New_ files of folder take the place of the files named without the prefix. A failed rename is
// retried after a second, from a budget of 11 retries for the whole pass; false when it ran out.
bool RunPendingFileRenames(const std::string& folder, platform::IClock& clock);

class CPLXDlg : public IDialogEvents {
public:
    CPLXDlg();
    ~CPLXDlg() override;

    // Creates the window from template 102 on host; the build sequence runs inside.
    bool Create(IDialogHost& host);
    IDialogHost& Host() { return *m_host; }
    bool IsWindowAlive() const;
    void DestroyWindow();

    // The window procedure's own messages; the progress message is sent synchronously through it.
    intptr_t WindowProc(unsigned message, intptr_t wParam, intptr_t lParam);
    intptr_t SendMessage(unsigned message, intptr_t wParam, intptr_t lParam) {
        return WindowProc(message, wParam, lParam);
    }

    // The start button and the start command.
    void OnBnClickedStart();
    void StartPatch();
    void RunStartSequence();
    // The start after the install check: settings saved, the instance check, the start command.
    void ContinueStartSequence();

    // The main loop's per-pass calls: the download step carries the start command's version check and
    // the update's download on (their requests run on workers; each pass takes what has arrived).
    bool PatchDownloadStep();
    void OnPatchDownloadFailed();
    void TickBanners();
    // How long the main loop may wait for an event before a pass has work of the window's own to do:
    // the next banner change. Transfers and jobs (a download, the orl.ini refresh, the starter refresh
    // a hand-over waits for) wake the loop themselves when they progress or end.
    // kNothingDue when none is on.
    int MillisecondsToNextDue() const;

    // The hand-over to the game; the window goes when the hand-over ends the launcher.
    void LaunchGameUpdater();
    void LaunchAntiCheatClient();

    // The full-client install and the repair.
    virtual bool InstallFullClient();
    void ReinstallClient();
    void DeleteClientFolder(const std::string& folder);

    // The server and display-mode lists.
    void FillServerCombo();
    void OnServerSelChange();
    void FillDisplayModes();
    void OnDisplayModeChanged();
    int FindDisplayMode(int32_t width, int32_t height) const;

    // Client editions and paths of the server selected now.
    std::string GetClientFolder() const;
    std::string GetFullClientPath() const;
    std::string GetDefaultServerDir() const;
    std::string GetArchiveName() const;
    std::string GetAntiCheatClientPath() const;

    bool RefreshVersionDisplay();

    // Banners and the notice panel.
    void BuildBanners();
    void NavigateNotice();
    void SelectBanner(int index);
    void OnBannerNavigated(uintptr_t browser);
    void OnBannerLoaded(uintptr_t browser);

    // The pictures of the window's buttons and dots.
    void SetControlImage(ImageSlot& slot, int controlId, int bitmapId);
    void PlaceControls();
    void UpdateButtonPictures(unsigned flags, int x, int y);

    // IDialogEvents.
    void OnMouseMove(unsigned flags, int x, int y) override;
    void OnLButtonDown(unsigned flags, int x, int y) override;
    void OnLButtonUp(unsigned flags, int x, int y) override;
    void OnRButtonUp(unsigned flags, int x, int y) override;
    bool OnKeyDown(unsigned key) override;
    void OnSetFocus() override;
    void OnTimer(unsigned id) override;
    void OnCommand(int controlId, int notification) override;
    void OnWebNavigateComplete(int controlId, uintptr_t browser, const std::string& url) override;
    void OnWebDocumentComplete(int controlId, uintptr_t browser, const std::string& url) override;
    int BackgroundBitmapId() override;

    // The player's controls: the status beside the version line, the pause control, the menu and the
    // settings box. The work that runs now, as its flow sees it; nothing when none runs.
    std::optional<WorkProgress> RunningWork();
    // Shows what runs: its status, and the pause control while it is a download.
    void UpdateStatus();
    // Pauses the download that runs, or resumes the one that is paused.
    void TogglePause();
    bool DownloadPaused() const;
    // The menu at (x, y), and what the player picked from it.
    void ShowMenu(int x, int y);

    // What the window waits with and lists display modes from; tests replace them.
    platform::IClock* m_clock = &platform::SystemClock();
    platform::IDisplayModeSource* m_modeSource = nullptr;
    // The publishers' keys the launcher trusts, decided when it started.
    trust::TrustPolicy m_trustPolicy;

    // State, named as the window's parts know it.
    DisplaySettings m_displaySettings;
    TypeSettings m_typeSettings;
    LaunchSettings m_launch;
    std::vector<std::unique_ptr<DisplayMode>> m_displayModes;
    CMyComboBox m_cbResolution{m_host, 1034};
    CMyComboBox m_cbServer{m_host, 1036};
    bool m_bPatchBusy = false;
    std::unique_ptr<platform::HttpSession> m_hInternet;

    ImageSlot m_bmpStart, m_bmpClose, m_bmpDotOn, m_bmpDotOff, m_bmpReinstall, m_bmpCommunity;
    std::vector<int> m_dotsShown;
    std::vector<std::string> m_bannerLinks;
    std::vector<std::string> m_bannerPages;
    int32_t m_bannerIndex = 0;
    float m_bannerTime = 0.0f;
    bool m_bannersFromFile = false;
    const int32_t m_yOffset = 170;
    // The build sequence's orl.ini refresh runs beside the window; the banners wait for it.
    std::unique_ptr<CBannerFileRefresh> m_bannerRefresh;

private:
    IDialogHost* m_host = nullptr;
    // Movements alternate between updating the pictures and, while a press on the background is held,
    // dragging the window.
    bool m_dragFlag = false;
    // The page object of the first banner page whose navigation completed, until it has loaded.
    uintptr_t m_trackedDocument = 0;
    // The status line: its speed, the kind of work it measures, when its text was set last and what
    // it shows; the pause control and its picture.
    ProgressMeter m_meter;
    std::optional<WorkProgress::Kind> m_meterKind;
    uint32_t m_statusAt = 0;
    std::string m_statusText;
    bool m_statusShown = false;
    bool m_statusStill = false;  // paused, or waiting for the next try: no speed is measured
    bool m_pauseShown = false;
    bool m_pauseShowsResume = false;
    ImageSlot m_bmpPause;

public:
    // The flows and what they share; declared after the state they refer to.
    FlowContext m_context{m_host,
                          m_clock,
                          m_hInternet,
                          m_trustPolicy,
                          m_typeSettings.server,
                          m_bPatchBusy,
                          [this](unsigned message, intptr_t wParam, intptr_t lParam) {
                              return WindowProc(message, wParam, lParam);
                          }};
    VersionCheckFlow m_check{m_context};
    PatchDownloadFlow m_patch{m_context};
    InstallFlow m_install{m_context};
    RepairFlow m_repair{m_context};
    HandOverFlow m_handOver{m_context, m_launch};
    SyncFlow m_sync{m_context};
    SettingsBox m_settings{m_host, [this] { return m_context.Working().LauncherSettings(); },
                           platform::ListCompatRunners};

    // The members the window's parts name, kept by the flows that use them.
    std::unique_ptr<platform::Transfer>& m_hPatchUrl = m_patch.m_hPatchUrl;
    uint32_t& m_nPatchSize = m_patch.m_nPatchSize;
    bool& m_bPatchActive = m_patch.m_bPatchActive;
    std::string& m_strPatchPath = m_patch.m_strPatchPath;
    std::shared_ptr<CFTPDownload>& m_downloader = m_install.m_downloader;
    std::shared_ptr<CDecompressor>& m_extractor = m_install.m_extractor;
    const CStarterRefresh*& m_starterRefresh = m_handOver.m_starterRefresh;

protected:
    virtual bool OnInitDialog();

private:
    // A download of the window's own runs: the full client's index or archive, or a repair's pieces.
    // No other launcher action (start, reinstall, server change) runs meanwhile.
    bool DownloadRunning();
    void HandleInstall(InstallFlow::Outcome outcome);
    void HandleRepair(RepairFlow::Outcome outcome);
    void HandleHandOver(HandOverFlow::Outcome outcome);
    // The settings box asks for the repair of the game files.
    void RepairFromSettings();
    void ShowProgress(int percent);
};
