// The hand-over to the game: the starter made current first, the client folder's tidy-up, the
// compatibility runner and its prefix for a Windows program, the prerequisite check, and the start of
// the game updater or the game client. A hand-over that cannot start tells the player why and leaves
// the window open; one that started (or that the prerequisite check ended) ends the launcher.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/starter_refresh.h"
#include "launch/process_control.h"
#include "platform/program_start.h"
#include "settings/settings_records.h"
#include "window/flows/flow_context.h"

class HandOverFlow {
public:
    enum class Outcome {
        Waiting,  // kept until the starter refresh has ended
        Stays,    // it could not start; the player was told and the window stays
        Ends,     // the game program started, or nothing is to start: the launcher ends
    };
    enum class Program { None, GameUpdater, GameClient };

    HandOverFlow(FlowContext& context, const LaunchSettings& launch) : m_context(context), m_launch(launch) {}

    Outcome LaunchGameUpdater();
    Outcome LaunchAntiCheatClient();
    // Each pass: the starter's download shown while a hand-over waits for it, and the hand-over run once
    // the refresh has ended.
    Outcome Poll();
    bool Waiting() const { return m_pending != Program::None; }

    // The Temp staging folder merged, the deletion list applied. False, told, when files the game's
    // updater left in Temp could not all take their place.
    bool TidyClientFolder();
    // The prerequisite check of the client-folder maintenance: 0 to go on with the start.
    int EnsurePrerequisites();
    // The instance check of the start button: false, after message 127, when the game clients already
    // running reach the limit (the launcher then ends).
    bool PassInstanceCheck();

    // The starter refresh the application runs beside the window.
    const CStarterRefresh* m_starterRefresh = nullptr;
    // The image name the instance check counts; tests count programs of a name of their own.
    std::string m_gameClientImage = kGameClientName;
    // The runner of the Windows program being handed over to; none while the game's programs are native.
    std::optional<platform::GameRunner> m_gameRunner;

private:
    // True, with the hand-over kept for the refresh's end, while the starter refresh runs.
    bool WaitForStarter(Program program);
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

    FlowContext& m_context;
    const LaunchSettings& m_launch;
    Program m_pending = Program::None;
    intptr_t m_nStarterPercent = -1;
};
