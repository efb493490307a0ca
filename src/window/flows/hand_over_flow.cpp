/*
 * Hands the launcher over to the game updater or the game client. Each launch first defers while a
 * starter refresh runs: WaitForStarter records the pending program, and Poll shows progress and
 * launches once the refresh ends. A launch then merges the client folder's staged update, checks
 * that the program exists and, for a Windows program, picks a compatibility runner and prepares
 * its prefix. It then ensures the prerequisites and starts the program. m_gameRunner, set by
 * ReadyForHandOver and read by EnsurePrerequisites and StartGameProgram, carries the runner
 * between these steps; a failure is reported and gives Outcome::Stays.
 */
#include "window/flows/hand_over_flow.h"

#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>

#include "installer/editions.h"
#include "launch/game_launch.h"
#include "patcher/client_folder.h"
#include "patcher/update_archive.h"
#include "platform/command_line.h"
#include "platform/compat_runner.h"
#include "platform/files.h"
#include "platform/job.h"
#include "platform/resources.h"
#include "prereq/redist_installer.h"
#include "window/dialog_templates.h"

namespace {

// NoRunner and Missing have their own entries; every other outcome shares one.
int StartFailureMessage(platform::StartOutcome outcome) {
    switch (outcome) {
        case platform::StartOutcome::NoRunner:
            return 247;
        case platform::StartOutcome::Missing:
            return 248;
        default:
            return 249;
    }
}

}  // namespace

// The delete list is applied only after a successful merge; a failed merge skips it as well.
bool HandOverFlow::TidyClientFolder() {
    std::string folder = m_context.Client().Root();
    // The game is not started over a client that is half old and half new: what could not be merged
    // stays in Temp, and the next start tries again.
    if (!MergeStagingFolder(folder)) {
        m_context.Tell(kMergeFailedMessage, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    ApplyDeleteList(folder);
    return true;
}

// 0 lets the start go on, -1 stops it. Prerequisites already present and a player who answers
// Cancel both give 0, so declining never blocks the start. With a runner chosen, the check looks
// into the prefix's Windows folder; otherwise windowsFolder stays empty.
int HandOverFlow::EnsurePrerequisites() {
    IDialogHost& host = m_context.Host();
    CRedistributableInstaller installer(*m_context.clock);
    installer.m_installerPath = m_context.Client().RedistInstaller();
    std::string windowsFolder;
    if (m_gameRunner && m_gameRunner->runner) {
        installer.m_runner = *m_gameRunner;
        windowsFolder = platform::PrefixWindowsFolder(*m_gameRunner->runner, m_gameRunner->prefix);
    }
    if (CheckPrerequisites(windowsFolder)) return 0;
    if (host.MessageBox(platform::LoadStringById(129), "Velmora", MB_OKCANCEL) != IDOK) return 0;
    std::unique_ptr<IModalBox> box = host.CreateModalBox(IDD_INSTALLING);
    if (installer.Start(box.get()) == -1) {
        host.MessageBox(platform::LoadStringById(128), "Velmora", MB_OK | MB_ICONEXCLAMATION);
        return -1;
    }
    // The worker is stopped after the box ends, whatever the answer; only IDOK counts as
    // installed.
    int result = host.RunModal(*box);
    installer.StopWorker();
    return result == IDOK ? 0 : -1;
}

bool HandOverFlow::PassInstanceCheck() {
    if (!GameClientLimitReached(m_gameClientImage)) return true;
    m_context.Host().MessageBox(platform::LoadStringById(127), "Warning!", MB_OK);
    return false;
}

// A nonzero message overrides the outcome's default entry. patchBusy is cleared before the box is
// shown.
void HandOverFlow::ReportStartFailure(platform::StartOutcome outcome, const std::string& program,
                                      int message) {
    std::string text = platform::LoadStringById(message != 0 ? message : StartFailureMessage(outcome));
    // The path goes in as text, never as a format.
    size_t slot = text.find("%s");
    if (slot != std::string::npos) text.replace(slot, 2, program);
    std::fprintf(stderr, "Cannot start %s\n", program.c_str());
    m_context.patchBusy = false;
    m_context.Host().MessageBox(text, platform::ApplicationTitle(), MB_OK | MB_ICONEXCLAMATION);
}

// m_gameRunner is reset first, so a runner from an earlier start never carries into this one. A
// program that is missing or is a folder fails. A program that is not a Windows program passes
// with no runner. Otherwise the chosen runner must be usable and its prefix ready, and only then
// is it kept.
bool HandOverFlow::ReadyForHandOver(const std::string& applicationName, const std::string& commandLine) {
    m_gameRunner.reset();
    std::string program =
        platform::NativePath(platform::ResolveCommandLine(applicationName, commandLine).program);
    if (!platform::FileExists(program) || platform::PathIsDirectory(program)) {
        ReportStartFailure(platform::StartOutcome::Missing, program);
        return false;
    }
    if (!platform::IsWindowsProgram(program)) return true;
    platform::GameRunner runner = platform::ChooseGameRunner(m_context.Working().LauncherSettings(),
                                                             BuildEditionName(m_context.server));
    if (!runner.runner && !runner.unusable.empty()) {
        // The runner the player chose is told by its name; another one is never taken in its place.
        ReportStartFailure(platform::StartOutcome::NoRunner, runner.unusable, kUnusableRunnerMessage);
        return false;
    }
    if (!runner.runner) {
        ReportStartFailure(platform::StartOutcome::NoRunner, program);
        return false;
    }
    // The player gave up in the preparing box: no message, only patchBusy cleared.
    if (!PrepareCompatPrefix(runner)) {
        m_context.patchBusy = false;
        return false;
    }
    m_gameRunner = runner;
    return true;
}

// A ready prefix returns at once. Otherwise the init process runs on a job while the preparing box
// is modal, and the job ends the box with IDOK when the child exits or cannot be spawned. Cancel
// and Join after RunModal stop the wait and make sure the job no longer touches box before box is
// destroyed.
bool HandOverFlow::PrepareCompatPrefix(const platform::GameRunner& game) {
    if (platform::PrefixIsReady(*game.runner, game.prefix)) return true;
    platform::CreateFolders(game.prefix);
    platform::SpawnRequest request = platform::PrefixInitRequest(*game.runner, game.prefix);
    std::unique_ptr<IModalBox> box = m_context.Host().CreateModalBox(IDD_PREPARING);
    // Wine's first start in a prefix takes a while; the box tells the player the game is being
    // prepared, and Escape gives up the start.
    platform::Job preparation([&](platform::Job& job) {
        platform::SpawnResult init = platform::SpawnProcess(request);
        if (init.error == platform::SpawnError::None) {
            // Waits in steps of 500, so a cancel between steps ends the loop.
            while (!job.Cancelling() &&
                   platform::WaitForChild(init.pid, 500) == platform::ChildWait::Running) {
            }
        }
        box->EndDialog(IDOK);
        return init.error == platform::SpawnError::None;
    });
    int result = m_context.Host().RunModal(*box);
    preparation.Cancel();
    preparation.Join();
    return result == IDOK;
}

// Without a runner from ReadyForHandOver, a default GameRunner is passed. A failure reports the
// resolved program path.
bool HandOverFlow::StartGameProgram(const std::string& applicationName, const std::string& commandLine,
                                    const std::string& folder) {
    platform::ProgramStart started = platform::CreateProcess(applicationName, commandLine, folder,
                                                             m_gameRunner.value_or(platform::GameRunner{}));
    if (started.outcome == platform::StartOutcome::Started) return true;
    ReportStartFailure(
        started.outcome,
        platform::NativePath(platform::ResolveCommandLine(applicationName, commandLine).program));
    return false;
}

// Only while a refresh runs: the program to launch afterwards is recorded and patchBusy is set.
// The shown percent is reset to -1 so that the first Poll always sends progress. False means the
// caller launches now.
bool HandOverFlow::WaitForStarter(Program program) {
    if (m_starterRefresh == nullptr || !m_starterRefresh->Running()) return false;
    m_pending = program;
    // The start button waits as for any running start.
    m_context.patchBusy = true;
    m_nStarterPercent = -1;
    Poll();
    return true;
}

// The percent is rounded to the nearest value: 42.6 + 0.5 truncates to 43. It is sent only when
// the rounded value changes. m_pending is cleared before the launch, so the launch's own
// WaitForStarter finds the refresh ended and goes on.
HandOverFlow::Outcome HandOverFlow::Poll() {
    if (m_pending == Program::None) return Outcome::Stays;
    if (m_starterRefresh->Running()) {
        auto percent = static_cast<intptr_t>(m_starterRefresh->GetPercent() + 0.5);
        if (percent != std::exchange(m_nStarterPercent, percent)) m_context.Progress(percent);
        return Outcome::Waiting;
    }
    return std::exchange(m_pending, Program::None) == Program::GameUpdater ? LaunchGameUpdater()
                                                                           : LaunchAntiCheatClient();
}

// When EnsurePrerequisites gives -1, the updater is not started, yet the outcome is still Ends.
HandOverFlow::Outcome HandOverFlow::LaunchGameUpdater() {
    if (WaitForStarter(Program::GameUpdater)) return Outcome::Waiting;
    const ClientFolder client = m_context.Client();
    std::string folder = client.Root();
    std::string updater = folder + "/" + ClientFolder::kGameUpdaterName;
    std::string commandLine = updater + " " + kLaunchToken + " " + BuildLaunchArguments(m_launch);
    if (!TidyClientFolder() || !ReadyForHandOver(updater, commandLine)) return Outcome::Stays;
    if (EnsurePrerequisites() == 0) {
        WritePortalHandOver(platform::CommandLineArguments());
        std::printf("pCommandLine : %s\n", commandLine.c_str());
        std::fflush(stdout);
        if (!StartGameProgram(updater, commandLine, folder)) return Outcome::Stays;
        // Update.dat is the updater's now.
        ForgetUpdateRecord(folder);
    }
    return Outcome::Ends;
}

// Unlike the updater path, patchBusy is cleared up front. Before the start, a running client of
// the same name is asked to close and given 2.0 on the context's clock to exit. Processes of that
// name are terminated only when one was asked and did not exit in time.
HandOverFlow::Outcome HandOverFlow::LaunchAntiCheatClient() {
    if (WaitForStarter(Program::GameClient)) return Outcome::Waiting;
    m_context.patchBusy = false;
    std::string folder = m_context.Client().Root();
    std::string commandLine = folder + "/" + kGameClientName + " " + "/useeac--korea";
    if (!TidyClientFolder() || !ReadyForHandOver("", commandLine)) return Outcome::Stays;
    if (EnsurePrerequisites() == 0) {
        if (PostCloseToProcess(kGameClientName) &&
            !WaitForProcessExit(kGameClientName, 2.0, *m_context.clock)) {
            TerminateProcessesByName(kGameClientName);
        }
        std::printf("pAllocCommandLine : %s\n", commandLine.c_str());
        std::fflush(stdout);
        if (!StartGameProgram("", commandLine, folder)) return Outcome::Stays;
    }
    return Outcome::Ends;
}
