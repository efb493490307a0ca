// main() of orl, the launcher: the Qt window host, the X11 key state and display modes, and the
// application object's start-up and loop.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/plx_app.h"
#include "app/window_driver.h"
#include "core/crash_record.h"
#include "installer/client_verify.h"
#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/processes.h"
#include "platform/resources.h"
#include "platform/transfer.h"
#include "platform/x11/display_modes_xrandr.h"
#include "platform/x11/key_state_x11.h"
#include "trust/trust_policy.h"
#include "window/qt/qt_dialog_host.h"

namespace {

// The crash record is armed when the program's static objects are made, before main and the
// toolkit's start-up: a fault there leaves a record too.
[[maybe_unused]] const int g_crashHandlerArmed = InstallCrashHandler();

constexpr const char* kUsage =
    "Usage: orl [language:N] [server:N] [other launcher arguments]\n"
    "Velmora launcher and updater. Run it from the launcher's working folder.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "  --verify [--full]\n"
    "             check the installed client of the selected edition against the publisher's list of\n"
    "             its version's files; print each file that is missing, differs or is not the\n"
    "             release's, and exit 0 when none is, 1 otherwise. Where the server publishes the\n"
    "             release as chunks, files unchanged since the last check are taken as they were\n"
    "             then; --full reads every file again and counts the chunks that differ\n"
    "  --screenshot FILE [--screenshot-after MS]\n"
    "             save the window as a PNG file MS milliseconds (default 5000) after it opened,\n"
    "             then close it (for demos and tests)\n"
    "  --drive    drive the window without a player: press the start button, answer every box with\n"
    "             OK once it has shown, press start again after an install, stop after a warning\n"
    "  --drive-delay MS\n"
    "             wait MS milliseconds (default 3000) before each press of the start button\n"
    "  --drive-pause-at PERCENT\n"
    "             once a download that can be paused has come this far, press the space bar to\n"
    "             pause it and close the window (the next start goes on with it)\n"
    "  --drive-settings\n"
    "             with the download paused, open the settings box through the window's menu first\n"
    "  --shots DIR\n"
    "             save the window as DIR/NN-STAGE.png at each stage: opened, half way through each\n"
    "             progress, each box, closing\n";

bool IsSet(const char* name) { return !platform::EnvironmentValue(name).empty(); }

// The transfers learn the update host's mirrors before the first request. Which mirror served best is
// the player's own state, kept across runs in the state folder of the base directory rules, not in
// the game's working folder: it describes this user's network, not the game installed there.
void UseUpdateMirrors() {
    platform::SetMirrors(platform::UpdateMirrors(), platform::StateHome() + "/velmora/mirrors");
}

// What the launcher prints also goes to its log in the user's state folder, for the player to send
// along with a problem; the launcher runs on as well without one.
void KeepLog() { platform::LogStandardStreams(platform::StateHome() + "/velmora/orl.log"); }

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("orl %s\n", ORL_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--verify") == 0) {
            KeepLog();
            UseUpdateMirrors();
            bool full = i + 1 < argc && std::strcmp(argv[i + 1], "--full") == 0;
            return RunVerifyCommand(trust::TrustPolicy::FromBuild(), full);
        }
    }
    KeepLog();
    std::string screenshot;
    int screenshotAfterMs = 5000;
    DriveOptions drive;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--drive") == 0) drive.drive = true;
        if (std::strcmp(argv[i], "--drive-settings") == 0) drive.settings = true;
        if (i + 1 == argc) break;
        if (std::strcmp(argv[i], "--screenshot") == 0) screenshot = argv[i + 1];
        if (std::strcmp(argv[i], "--screenshot-after") == 0) screenshotAfterMs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--drive-delay") == 0) drive.delayMs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--shots") == 0) drive.shots = argv[i + 1];
        if (std::strcmp(argv[i], "--drive-pause-at") == 0) drive.pauseAt = std::atoi(argv[i + 1]);
    }
    platform::SetCommandLineArguments(std::vector<std::string>(argv, argv + argc));

    // Qt aborts the process when it finds no display; say why in one line instead.
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM")) {
        std::fputs(
            "orl: no display to show the launcher window on (DISPLAY and WAYLAND_DISPLAY are not set)\n",
            stderr);
        return 1;
    }
    // WebEngine refuses to start as root with its sandbox on, and only reads the switch from the
    // environment before the application object exists.
    if (platform::RunsAsSuperuser()) platform::SetEnvironmentValue("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    // The window's class and, on Wayland, its application id name the launcher's desktop entry, so
    // the desktop gives the window the entry's icon and progress bar.
    QApplication::setApplicationName(QtDialogHost::kDesktopEntry);
    QApplication::setDesktopFileName(QtDialogHost::kDesktopEntry);

    UseUpdateMirrors();
    DrivenHost host(drive);
    platform::X11KeyState keys;
    platform::XRandrModeSource modes;
    // Whom the launcher trusts is decided here, once, and handed to every part that fetches.
    CPLXApp app(host, keys, trust::TrustPolicy::FromBuild());
    app.m_dlg.m_modeSource = &modes;
    app.InitInstance();
    if (!screenshot.empty()) {
        QTimer::singleShot(screenshotAfterMs, [&] {
            QWidget* window = host.Window();
            if (window == nullptr ||
                !SaveScreenArea(window, window->frameGeometry(), QString::fromStdString(screenshot)))
                std::fprintf(stderr, "orl: cannot write %s\n", screenshot.c_str());
            host.DestroyWindow();
        });
    }
    return app.Run();
}
