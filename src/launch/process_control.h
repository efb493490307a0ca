// The launcher's look at the running processes: counting game clients, asking one to close, waiting
// for it, ending it, and testing whether a file exists. Each call reads the process list anew, and
// looks only at the player's own processes (those running as the launcher's user).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/compat_runner.h"
#include "settings/folder_layout.h"

inline constexpr const char* kGameClientName = ClientFolder::kGameClientName;
// The start is refused when this many game clients run already, as message 127 tells the player.
inline constexpr int32_t kGameClientLimit = 4;
// Counts the running programs of the image name, by default the game client's.
bool GameClientLimitReached(const std::string& name = kGameClientName);

// Image names compare exactly here...
int32_t CountProcessesByName(const std::string& name);
// ...and ignoring the letter case of A to Z in the rest.
bool PostCloseToProcess(const std::string& name);
bool WaitForProcessExit(const std::string& name, double seconds,
                        platform::IClock& clock = platform::SystemClock());
bool TerminateProcessesByName(const std::string& name);
bool IsProcessRunning(const std::string& name);
bool PathExists(const std::string& path);
