/*
 * Copies the Windows substitute program into place, polls the log it writes for "cmd", "cwd" and
 * "end" lines until enough runs have appeared, and turns a path into the form Wine shows to a
 * Windows program.
 */
#include "support/wine_substitutes.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

std::string InstallWindowsSubstitute(const std::string& folder, const std::string& name) {
    fs::create_directories(folder);
    fs::path target = fs::path(folder) / name;
    fs::copy_file(ORL_WINDOWS_SUBSTITUTE_PATH, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all);
    return target.string();
}

std::vector<WindowsRun> WaitForWindowsRuns(const std::string& path, size_t count, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<WindowsRun> runs;
        std::ifstream log(path + ".log", std::ios::binary);
        WindowsRun run;
        for (std::string line; std::getline(log, line);) {
            if (line.rfind("cmd ", 0) == 0) {
                // A "cmd" line starts a new run and clears the cwd of the one before it.
                run = {line.substr(4), {}};
            } else if (line.rfind("cwd ", 0) == 0) {
                run.cwd = line.substr(4);
            } else if (line == "end") {
                runs.push_back(run);
            }
        }
        // Past the deadline the runs found so far are returned, possibly fewer than count.
        if (runs.size() >= count || std::chrono::steady_clock::now() > deadline) return runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string WindowsPath(const std::string& path) {
    std::string windows = "Z:" + path;
    for (char& c : windows) {
        // For example "/tmp/a b" becomes "Z:\tmp\a b"; the other characters stay as they are.
        if (c == '/') c = '\\';
    }
    return windows;
}
