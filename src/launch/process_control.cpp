/*
 * Answers each process query from a fresh snapshot, filtered to the caller's own records.
 * CountProcessesByName compares image names exactly; the other calls compare them ignoring the
 * case of A to Z. Closing sends SIGTERM to the first match, ending sends SIGKILL to every match
 * that could be opened, and waiting polls the list every 100 ms on a clock that can be replaced.
 */
#include "launch/process_control.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>

#include "platform/files.h"
#include "platform/processes.h"

namespace {

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        // Other bytes, including letters outside A to Z, stay as they are and must match exactly.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

// The player's processes: on a machine that several people use, another user's game clients are not
// the player's, and the launcher may not ask them to close anyway.
std::vector<platform::ProcessRecord> PlayerProcesses() {
    std::vector<platform::ProcessRecord> records = platform::TakeProcessSnapshot();
    std::erase_if(records, [](const platform::ProcessRecord& record) { return !record.ownedByCaller; });
    return records;
}

}  // namespace

int32_t CountProcessesByName(const std::string& name) {
    int32_t count = 0;
    for (const platform::ProcessRecord& record : PlayerProcesses()) count += record.imageName == name ? 1 : 0;
    return count;
}

bool PostCloseToProcess(const std::string& name) {
    for (const platform::ProcessRecord& record : PlayerProcesses()) {
        if (!SameIgnoringCase(record.imageName, name)) continue;
        // Only the first match is asked; SIGTERM is a process's polite close request.
        int fd = platform::OpenProcess(record.pid);
        // When the first match cannot be opened, later matches are not tried.
        if (fd < 0) return false;
        bool asked = platform::SignalProcess(fd, SIGTERM);
        platform::CloseProcess(fd);
        return asked;
    }
    return false;
}

bool WaitForProcessExit(const std::string& name, double seconds, platform::IClock& clock) {
    uint32_t start = clock.TickCount();
    // Example: 2.5 seconds gives a limit of 2500 ms; the unsigned difference of tick counts stays
    // right across a wrap of the counter.
    uint32_t limit = static_cast<uint32_t>(seconds * 1000.0);
    for (;;) {
        if (clock.TickCount() - start > limit) return false;
        bool found = false;
        for (const platform::ProcessRecord& record : PlayerProcesses())
            found |= SameIgnoringCase(record.imageName, name);
        clock.Sleep(100);
        // The sleep comes before this test, so even a process already gone costs one 100 ms pause.
        if (!found) return true;
    }
}

bool TerminateProcessesByName(const std::string& name) {
    bool result = true;
    std::vector<int> handles;
    int index = 0;
    // Matches are all opened first and signalled after; one that cannot be opened is skipped
    // without making the result false.
    for (const platform::ProcessRecord& record : PlayerProcesses()) {
        std::printf("processInfo.szExeFile : %d, %s\n", index++, record.imageName.c_str());
        if (!SameIgnoringCase(record.imageName, name)) continue;
        int fd = platform::OpenProcess(record.pid);
        if (fd >= 0) handles.push_back(fd);
    }
    std::printf("vecHandleGameClient Size : %d\n", static_cast<int>(handles.size()));
    for (int fd : handles) {
        if (!platform::SignalProcess(fd, SIGKILL)) result = false;
        platform::CloseProcess(fd);
    }
    return result;
}

bool IsProcessRunning(const std::string& name) {
    for (const platform::ProcessRecord& record : PlayerProcesses()) {
        if (SameIgnoringCase(record.imageName, name)) return true;
    }
    return false;
}

bool PathExists(const std::string& path) { return !platform::FindFiles(path).empty(); }

bool GameClientLimitReached(const std::string& name) {
    // The exact-name count is used, so a client whose image name differs only in case does not
    // count toward the limit.
    return CountProcessesByName(name) >= kGameClientLimit;
}
