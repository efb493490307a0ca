// Runs the launcher driven (orl --drive ...) in a working folder and measures it from its first start
// press (the line "... presses the start button") to its hand-over (the first line beginning with
// "pCommandLine" or "pAllocCommandLine"): the time between them; its resident memory at the press and
// at its peak until the hand-over, sampled every 5 ms; and the bytes it wrote to disk in between, from
// write_bytes of /proc/PID/io (nothing is counted for a folder in memory, such as /dev/shm). The
// environment is passed on as it is. Prints one line of NAME=VALUE figures; exits with 1 when no
// hand-over followed a press.
//   run_driven [--timeout SECONDS] [--log FILE] WORK -- PROGRAM [ARGUMENTS...]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A number field of a /proc file of the process ("VmRSS:" of status, "write_bytes:" of io); -1 when
// it could not be read.
long long ProcField(pid_t pid, const char* file, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    const size_t length = std::strlen(field);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, length, field) == 0) return std::strtoll(line.c_str() + length, nullptr, 10);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    int timeoutSeconds = 600;
    std::string logPath;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            timeoutSeconds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            logPath = argv[++i];
        } else if (argv[i][0] != '-') {
            break;
        } else {
            std::fprintf(stderr, "run_driven: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (i + 2 >= argc || std::strcmp(argv[i + 1], "--") != 0) {
        std::fprintf(stderr,
                     "usage: run_driven [--timeout SECONDS] [--log FILE] WORK -- PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const char* work = argv[i];
    char** command = argv + i + 2;

    FILE* log = logPath.empty() ? nullptr : std::fopen(logPath.c_str(), "w");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, work);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, command[0], &actions, nullptr, command, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "run_driven: cannot start %s: %s\n", command[0], std::strerror(spawned));
        return 1;
    }

    const Clock::time_point start = Clock::now();
    Clock::time_point pressed{}, handedOver{};
    long long idleKiB = 0, peakKiB = 0, lastKiB = 0;
    long long writtenAtPress = 0, writtenAtHandOver = 0, lastWritten = 0;
    std::string handOverLine;
    std::string pending;
    bool timedOut = false;
    for (;;) {
        pollfd waiting{fds[0], POLLIN, 0};
        int ready = poll(&waiting, 1, 5);
        long long kib = ProcField(pid, "status", "VmRSS:");
        if (kib > 0) lastKiB = kib;
        long long written = ProcField(pid, "io", "write_bytes:");
        if (written >= 0) lastWritten = written;
        if (pressed != Clock::time_point{} && handedOver == Clock::time_point{} && kib > peakKiB)
            peakKiB = kib;
        if (Clock::now() - start > std::chrono::seconds(timeoutSeconds)) {
            timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (ready <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        if (log != nullptr) std::fwrite(buffer, 1, static_cast<size_t>(n), log);
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (pressed == Clock::time_point{} &&
                line.find("presses the start button") != std::string::npos) {
                pressed = Clock::now();
                idleKiB = lastKiB;
                peakKiB = lastKiB;
                written = ProcField(pid, "io", "write_bytes:");
                writtenAtPress = written >= 0 ? written : lastWritten;
            }
            if (pressed != Clock::time_point{} && handedOver == Clock::time_point{} &&
                (line.rfind("pCommandLine", 0) == 0 || line.rfind("pAllocCommandLine", 0) == 0)) {
                handedOver = Clock::now();
                written = ProcField(pid, "io", "write_bytes:");
                writtenAtHandOver = written >= 0 ? written : lastWritten;
                handOverLine = line.substr(0, line.find(' '));
            }
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (log != nullptr) std::fclose(log);
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (handedOver == Clock::time_point{}) {
        std::fprintf(stderr, "run_driven: %s\n",
                     timedOut                         ? "timed out before the hand-over"
                     : pressed == Clock::time_point{} ? "the start button was never pressed"
                                                      : "no hand-over after the press");
        std::printf("press_to_handover_s=none exit=%d\n", exitCode);
        return 1;
    }
    std::printf(
        "press_to_handover_s=%.3f idle_kib=%lld peak_kib=%lld written_bytes=%lld handover=%s exit=%d\n",
        std::chrono::duration<double>(handedOver - pressed).count(), idleKiB, peakKiB,
        writtenAtHandOver - writtenAtPress, handOverLine.c_str(), exitCode);
    return 0;
}
