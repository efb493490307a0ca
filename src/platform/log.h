// The launcher's log: every line it writes to standard output and standard error also goes, with the
// local time in front, into a file the player can send along with a problem. The log is kept small
// (the file and one older one beside it) and never keeps a secret or a URL's query.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr uint64_t kLogCapBytes = 5 * 1024 * 1024;

// One line as the log keeps it, without its end. A URL keeps its scheme, host and path: its user
// and password, its query and its fragment become "…". The value after a name that ends in key,
// token, secret, password, passwd, signature, credentials, authorization or cookie, followed by
// "=" or ":", becomes "…". The lines of a private key's PEM block are withheld: the first becomes
// a note, the others give nothing. inPrivateKey carries that block from one line of a stream to
// its next.
std::optional<std::string> RedactLogLine(std::string_view line, bool& inPrivateKey);

// The log file at path, which never grows past capBytes: when a line would take it past, the file
// becomes path.1 (replacing the older one) and a new file starts. Lines come from any thread.
class DiagnosticLog {
public:
    DiagnosticLog(std::string path, uint64_t capBytes = kLogCapBytes);
    ~DiagnosticLog();
    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

    // False when the file could not be opened: nothing is logged then.
    bool IsOpen() const;
    // Text written to one of the streams the log follows, named by stream: each complete line is
    // logged at once, a partial one waits for its end.
    void Take(int stream, std::string_view text);
    // Logs what waits of a stream's partial line as a line of its own.
    void EndStream(int stream);
    void EndStreams();

private:
    struct Pending {
        std::string text;
        bool inPrivateKey = false;
    };
    void Line(Pending& pending, std::string_view line);
    void Append(std::string_view line);
    bool Reopen();

    std::string m_path;
    uint64_t m_capBytes;
    std::mutex m_mutex;
    int m_fd = -1;
    std::map<int, Pending> m_pending;
};

// A stream that writes everything to fd unchanged and hands it to log as the text of stream fd.
// Closing it logs its partial line; fd stays open.
FILE* OpenTeeStream(int fd, DiagnosticLog& log);

// From now on what the process writes through stdout and stderr also goes to the log at path, whose
// folder is made when missing; the streams keep the buffering they had by default, and at exit what
// waits of a partial line is logged. False, and the streams as they were, when the log cannot be
// written.
bool LogStandardStreams(const std::string& path, uint64_t capBytes = kLogCapBytes);

}  // namespace platform
