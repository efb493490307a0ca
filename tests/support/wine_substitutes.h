// The Windows stand-in for the hand-overs through Wine, and the one Wine prefix a test run shares
// (ORL_TEST_WINEPREFIX). Built only where the mingw-w64 cross-compiler and Wine are installed.
#pragma once

#include <string>
#include <vector>

// The Windows stand-in (a PE program built with mingw-w64), copied to folder/name. Run through Wine, it
// appends to "<its path>.log" its command line exactly as GetCommandLineW gives it and its working
// folder, in UTF-8: "cmd <line>", "cwd <folder>", "end".
std::string InstallWindowsSubstitute(const std::string& folder, const std::string& name);
struct WindowsRun {
    std::string commandLine;
    std::string cwd;
};
std::vector<WindowsRun> WaitForWindowsRuns(const std::string& path, size_t count, int timeoutMs);
// The path as Wine shows it to a Windows program: on drive Z:, with backslashes.
std::string WindowsPath(const std::string& path);
