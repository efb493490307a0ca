/*
 * Starts a private dbus-daemon for the object's lifetime and reads the bus address from a pipe
 * whose write end the daemon is told to print to.
 */
#include "support/session_bus.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

SessionBus::SessionBus() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = "--print-address=" + std::to_string(fds[1]);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", fd.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the write end is left open in the daemon.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    int spawned = posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, read meets end of file if the daemon exits without
    // writing.
    close(fds[1]);
    if (spawned != 0) {
        m_pid = 0;
        close(fds[0]);
        return;
    }
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    close(fds[0]);
}

SessionBus::~SessionBus() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}
