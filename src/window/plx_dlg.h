// CPLXDlg, the launcher's one window and the holder of nearly all of its state. Its logic runs on the
// user-interface thread against the dialog-host port.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/starter_refresh.h"
#include "installer/client_repair.h"
#include "installer/decompressor.h"
#include "installer/ftp_download.h"
#include "launch/process_control.h"
#include "patcher/banner_file.h"
#include "platform/clock.h"
#include "platform/display_mode_source.h"
#include "platform/program_start.h"
#include "platform/transfer.h"
#include "prereq/redist_installer.h"
#include "settings/display_modes.h"
#include "settings/settings_records.h"
#include "trust/release_trust.h"
#include "window/dialog_host.h"

// The picture one image control shows; 0 when the slot is empty.
struct ImageSlot {
    int bitmapId = 0;
};

// The private window messages: the progress message and one that is only answered.
inline constexpr unsigned kProgressMessage = 0x0400 + 1;
// The banners change every three seconds of main-loop time.
inline constexpr float kBannerSeconds = 3.0f;
// While a transfer runs, a pass looks at how far it came this often.
inline constexpr int kTransferPollMs = 10;
// While orl.ini is on its way, or a hand-over waits for the starter, a pass looks this often.
inline constexpr int kBannerFilePollMs = 50;
inline constexpr int kStarterPollMs = 100;
inline constexpr int kNothingDue = 1 << 30;
// The window's brush, behind the combo boxes' edit fields: pure blue.
inline constexpr uint32_t kWindowBrush = 0x0000FF;
inline constexpr unsigned kAnsweredMessage = 0x0400 + 3;
// The string-table entries for a disk too full to finish a job, for too little room before an install
// and for updated files that could not be moved into place.
inline constexpr int kDiskFullMessage = 255;
inline constexpr int kNoRoomMessage = 256;
inline constexpr int kMergeFailedMessage = 257;
// The offers to repair an installed client whose version file is missing or damaged, and one whose
// files a verification found changed or whose install was cut short; the end of a repair.
inline constexpr int kRepairMessage = 258;
inline constexpr int kRepairFilesMessage = 259;
inline constexpr int kRepairedMessage = 260;
// The runner the player chose cannot run.
inline constexpr int kUnusableRunnerMessage = 261;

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

// A byte count with two decimals in B, KB, MB or GB.
std::string FormatByteSize(uint64_t bytes);
// The bytes free for the player where the working folder lies; 0 when that cannot be learnt.
uint64_t GetFreeDiskSpace();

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

    // The start command and the patch download.
    void OnBnClickedStart();
    void StartPatch();
    // Tells the player that the disk had no room for the update or the install.
    void ReportDiskFull();
    void ReportPatchError(char marker);
    void BeginPatchDownload(const std::string& name, const std::string& localPath,
                            const std::string& archiveFolderUrl);

    // The main loop's per-pass calls. The step also carries the start command's version check on:
    // its requests run on workers, and each pass takes the answer that has arrived.
    // Unpacks the update archive that arrived and keeps its record; false, told, when it failed.
    bool TakeUpdateArchive();
    // Whether the update archive is already in the client folder whole, from a start that stopped.
    bool UpdateArrivedWhole();
    bool PatchDownloadStep();
    void VersionCheckStep();
    void OnPatchDownloadFailed();
    void TickBanners();
    // How long the main loop may wait for an event before a pass has work of the window's own to do:
    // the next banner change, or at once again while a version check or an update download runs
    // (their workers do not wake the loop). kNothingDue when neither is on.
    int MillisecondsToNextDue() const;

    // The hand-over to the game.
    void LaunchGameUpdater();
    void LaunchAntiCheatClient();
    // The starter refresh the application runs beside the window: the starter is made current at
    // every start, so a hand-over waits for its end with the window up and its download shown.
    const CStarterRefresh* m_starterRefresh = nullptr;
    enum class HandOver { None, GameUpdater, GameClient };
    HandOver m_pendingHandOver = HandOver::None;
    intptr_t m_nStarterPercent = -1;
    // True, with the hand-over kept for the refresh's end, while the refresh runs.
    bool WaitForStarter(HandOver handOver);
    // Each pass: the starter's download shown, and a kept hand-over run once the refresh has ended.
    void StarterStep();
    // The Temp staging folder merged, the deletion list applied.
    // False, told, when files the game's updater left in Temp could not all take their place.
    bool TidyClientFolder();
    // False, with the player told why, when the program a command line starts is missing or is a
    // Windows program without a runner; a Windows program's prefix is made here when it is new.
    bool ReadyForHandOver(const std::string& applicationName, const std::string& commandLine);
    // Makes the runner's prefix behind the preparing box; false when the player gave up with Escape.
    bool PrepareCompatPrefix(const platform::GameRunner& game);
    // False, with the player told why, when the program cannot be started.
    bool StartGameProgram(const std::string& applicationName, const std::string& commandLine,
                          const std::string& folder);
    // Tells the player why program cannot start: the outcome's message, or the one given.
    void ReportStartFailure(platform::StartOutcome outcome, const std::string& program, int message = 0);
    // The instance check of the start button: false, after message 127 and with the window gone, when
    // the game clients already running reach the limit.
    bool PassInstanceCheck();
    // The image name the instance check counts; tests count programs of a name of their own.
    std::string m_gameClientImage = kGameClientName;
    int EnsurePrerequisites();

    // What the window waits with and lists display modes from; tests replace them.
    platform::IClock* m_clock = &platform::SystemClock();
    platform::IDisplayModeSource* m_modeSource = nullptr;

    // The pictures of the window's buttons and dots.
    void SetControlImage(ImageSlot& slot, int controlId, int bitmapId);
    void PlaceControls();

    // Pointer input and the start button.
    void RunStartSequence();
    // The start after the install check: settings saved, the instance check, the start command.
    void ContinueStartSequence();
    // The install's index is on its way for the start button: a player who declines the install
    // goes on with the start.
    bool m_bDiskFullTold = false;
    bool m_bStartAfterDecline = false;
    void UpdateButtonPictures(unsigned flags, int x, int y);

    // Banners and the notice panel. The build sequence's orl.ini refresh runs beside the window; the
    // banners wait for it.
    std::unique_ptr<CBannerFileRefresh> m_bannerRefresh;
    void BuildBanners();
    void NavigateNotice();
    void OnBannerNavigated(uintptr_t browser);
    void OnBannerLoaded(uintptr_t browser);

    // The full-client install.
    // Starts the install: true when the flow took the start over (the index is on its way, or the
    // client is there), false while a download runs.
    virtual bool InstallFullClient();
    // The install flow; a repair runs it over an installed client.
    bool BeginInstall(bool repair);
    // The index has arrived: the player is asked, and the archive's download starts.
    void OfferFullClient();
    // The repair's offer for the installed client (its string-table entry), 0 when it needs none.
    int RepairOffer() const;
    // Repairs the installed client from the full-client zip on the server: only the files that differ
    // are fetched, or the client is installed again when they cannot be.
    void RepairClient();
    void FinishRepair();
    // The extraction's end: the install takes its place and is reported, or its failure is told.
    void FinishExtraction();
    std::unique_ptr<platform::Transfer> m_indexFetch;
    // The edition's signed manifest is on its way for the install.
    bool m_bInstallTrustPending = false;
    void FetchIndex();
    // With a verified manifest: request gets the size and SHA-256 it names for path, or the player
    // is told that the file is not signed and false comes back.
    bool ExpectSigned(const std::string& path, platform::TransferRequest& request);
    // A download of the window's own runs: the full client's index or archive, or a repair's pieces.
    // No other launcher action (start, reinstall, server change) runs meanwhile.
    bool DownloadRunning();
    void ReinstallClient();
    void DeleteClientFolder(const std::string& folder);
    std::shared_ptr<CFTPDownload> m_downloader = std::make_shared<CFTPDownload>();
    std::shared_ptr<CDecompressor> m_extractor = std::make_shared<CDecompressor>();

    // The server and display-mode lists.
    void FillServerCombo();
    void OnServerSelChange();
    void FillDisplayModes();
    void OnDisplayModeChanged();

    // Client editions and paths of the server selected now.
    std::string GetClientFolder() const;
    std::string GetFullClientPath() const;
    std::string GetDefaultServerDir() const;
    std::string GetArchiveName() const;
    std::string GetAntiCheatClientPath() const;

    bool RefreshVersionDisplay();
    int FindDisplayMode(int32_t width, int32_t height) const;
    void SelectBanner(int index);

    // IDialogEvents.
    void OnMouseMove(unsigned flags, int x, int y) override;
    void OnLButtonDown(unsigned flags, int x, int y) override;
    void OnLButtonUp(unsigned flags, int x, int y) override;
    void OnSetFocus() override;
    void OnTimer(unsigned id) override;
    void OnCommand(int controlId, int notification) override;
    void OnWebNavigateComplete(int controlId, uintptr_t browser, const std::string& url) override;
    void OnWebDocumentComplete(int controlId, uintptr_t browser, const std::string& url) override;
    int BackgroundBitmapId() override;

    // State, named as the window's parts know it.
    DisplaySettings m_displaySettings;
    TypeSettings m_typeSettings;
    LaunchSettings m_launch;
    std::vector<std::unique_ptr<DisplayMode>> m_displayModes;
    CMyComboBox m_cbResolution{m_host, 1034};
    CMyComboBox m_cbServer{m_host, 1036};

    bool m_bPatchBusy = false;
    std::unique_ptr<platform::HttpSession> m_hInternet;
    // The start command's request now running and what its answer is for.
    enum class CheckStage { None, Manifest, VersionFile, SizeFile, ListFile, ArchiveSizeFile };
    CheckStage m_checkStage = CheckStage::None;
    std::unique_ptr<platform::Transfer> m_hCheckRequest;
    std::string m_strArchiveName;
    // The update folder below the host, and the signed manifest of the edition when the launcher
    // trusts a publisher's key.
    std::string m_strUpdateDir;
    trust::CReleaseTrust m_trust;
    // The publishers' keys the launcher trusts, decided when it started.
    trust::TrustPolicy m_trustPolicy;
    std::unique_ptr<CClientRepair> m_repair = std::make_unique<CClientRepair>();
    // The edition's scope in a signed release, and the file that keeps the releases accepted.
    std::string ReleaseScope() const;
    // Tells the player that the update server's file at path was refused.
    void ReportUnverified(const std::string& path);
    // The archive's download: it streams into Update.dat's partial file on its worker.
    std::unique_ptr<platform::Transfer> m_hPatchUrl;
    uint32_t m_nPatchSize = 0;
    intptr_t m_nPatchPercent = -1;
    bool m_bPatchActive = false;
    std::string m_strPatchPath;
    std::string m_strPatchName;  // the update archive's name on the server
    // The runner of the Windows program being handed over to; none while the game's programs are native.
    std::optional<platform::GameRunner> m_gameRunner;

    ImageSlot m_bmpStart, m_bmpClose, m_bmpDotOn, m_bmpDotOff, m_bmpReinstall, m_bmpCommunity;
    std::vector<int> m_dotsShown;
    std::vector<std::string> m_bannerLinks;
    std::vector<std::string> m_bannerPages;
    int32_t m_bannerIndex = 0;
    float m_bannerTime = 0.0f;
    bool m_bannersFromFile = false;
    const int32_t m_yOffset = 170;
    // Movements alternate between updating the pictures and, while a press on the background is
    // held, dragging the window.
    bool m_dragFlag = false;
    // The page object of the first banner page whose navigation completed, until it has loaded.
    uintptr_t m_trackedDocument = 0;

protected:
    virtual bool OnInitDialog();

private:
    void EndPatchDownload();
    // Fetches base + "/" + name, which is the file path below the host: with a signed release it must
    // be named in it and match it, and a file it does not name counts as missing.
    void RequestCheckFile(CheckStage stage, const std::string& base, const std::string& name,
                          const std::string& path, uint64_t maxBytes);
    void EndVersionCheck();
    void ShowProgress(int percent);

    IDialogHost* m_host = nullptr;
};
