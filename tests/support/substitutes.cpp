/*
 * Installs copies of the built substitute program and the shell script used in place of the "wine"
 * runner, then reads back the runs they append to "<path>.log" as "cwd", "arg" and "end" lines.
 * ReadSubstituteRuns parses that log, WaitForSubstituteRuns polls it, and ChildProcess uses the
 * run count to know when a program it spawned has started. ScopedEnvironment and CommandOutput set
 * up and query the surroundings of a test.
 */
#include "support/substitutes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

std::string InstallSubstitute(const std::string& folder, const std::string& name, const std::string& mode) {
    fs::create_directories(folder);
    fs::path target = fs::path(folder) / name;
    // A copy renamed into place: the name may belong to a stand-in that is running.
    fs::path temp = target.string() + ".new";
    fs::copy_file(ORL_SUBSTITUTE_PATH, temp, fs::copy_options::overwrite_existing);
    fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::rename(temp, target);
    // The behaviour goes in a file beside the program, target plus ".mode", and only when one is
    // given.
    if (!mode.empty()) std::ofstream(target.string() + ".mode") << mode << "\n";
    return target.string();
}

std::string UniqueProgramName(const std::string& stem) {
    static int count = 0;
    // The count only grows within this process, so two calls with the same stem still differ, e.g.
    // "x-4711-1.exe" then "x-4711-2.exe".
    return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++count) + ".exe";
}

std::vector<SubstituteRun> ReadSubstituteRuns(const std::string& path) {
    std::vector<SubstituteRun> runs;
    std::ifstream log(path + ".log");
    SubstituteRun run;
    for (std::string line; std::getline(log, line);) {
        // A "cwd" line starts a new run and drops the arguments gathered before it; lines of any
        // other kind, such as the runner script's "env" lines, are skipped.
        if (line.rfind("cwd ", 0) == 0) {
            run = {line.substr(4), {}};
        } else if (line.rfind("arg ", 0) == 0) {
            run.args.push_back(line.substr(4));
        } else if (line == "end") {
            // Only runs closed by "end" are returned, so a run still being written is not counted.
            runs.push_back(run);
        }
    }
    return runs;
}

std::vector<SubstituteRun> WaitForSubstituteRuns(const std::string& path, size_t count, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto runs = ReadSubstituteRuns(path);
        // The log is read at least once even with a zero timeout; after the deadline the runs
        // found so far are returned, possibly fewer than count.
        if (runs.size() >= count || std::chrono::steady_clock::now() > deadline) return runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ChildProcess::ChildProcess(const std::string& path) : m_path(path) {
    // Runs logged before the spawn are counted, so that WaitStarted waits for one more: with 3
    // runs already logged it waits for 4.
    m_runsBefore = ReadSubstituteRuns(path).size();
    std::vector<char*> argv{m_path.data(), nullptr};
    // On a failed spawn the pid stays -1, so Ended and the destructor leave it alone.
    if (::posix_spawn(&m_pid, m_path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool ChildProcess::Ended() {
    if (m_reaped) return true;
    // m_reaped stops a second waitpid on a child already reaped, whose pid could belong to another
    // process by then.
    if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) m_reaped = true;
    return m_reaped;
}

void ChildProcess::WaitStarted() { WaitForSubstituteRuns(m_path, m_runsBefore + 1); }

std::string CommandOutput(const std::string& command) {
    std::string out;
    // When popen fails the result is empty; the command's exit status is not kept.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The script logs to "wine.log" in its own folder, which is exactly its path plus ".log", so
// ReadSubstituteRuns on the returned path reads its runs.
std::string InstallRunnerStandIn(const std::string& folder) {
    fs::create_directories(folder);
    fs::path script = fs::path(folder) / "wine";
    std::ofstream(script) << "#!/bin/sh\n"
                             "log=\"$(dirname \"$0\")/wine.log\"\n"
                             "{\n"
                             "  echo \"cwd $(pwd)\"\n"
                             "  for a in \"$@\"; do echo \"arg $a\"; done\n"
                             "  echo \"env WINEPREFIX=$WINEPREFIX\"\n"
                             "  echo \"env WINEDLLOVERRIDES=$WINEDLLOVERRIDES\"\n"
                             "  echo \"env WINEDEBUG=$WINEDEBUG\"\n"
                             "  echo end\n"
                             "} >>\"$log\"\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
}

ScopedEnvironment::ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name.c_str());
        m_saved.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
        if (value.empty()) {
            ::unsetenv(name.c_str());
        } else {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // Restoring in reverse order leaves a name given twice at the value it had first: for A set to
    // "1" and then "2", A goes back to "1" and then to its original value.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}
