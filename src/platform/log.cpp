#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/files.h"

namespace platform {

namespace {

constexpr std::string_view kWithheld = "…";
constexpr std::string_view kPrivateKeyNote = "(a private key, withheld)";
// Names whose value is a secret, as the end of a longer name too (api_key, accessToken).
constexpr std::string_view kSecretNames[] = {
    "key", "token", "secret", "password", "passwd", "signature", "credentials", "authorization", "cookie"};

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Where a URL written inside a line ends.
bool EndsUrl(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' || c == '>';
}
bool EndsValue(char c) { return EndsUrl(c) || c == '&' || c == ';' || c == ','; }

bool IsSecretName(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view secret : kSecretNames)
        if (lower.ends_with(secret)) return true;
    return false;
}

// The URLs of line without their user and password, query and fragment.
std::string WithoutUrlSecrets(std::string_view line) {
    std::string out;
    size_t copied = 0;
    for (size_t at = line.find("://"); at != std::string_view::npos; at = line.find("://", at + 3)) {
        size_t scheme = at;
        while (scheme > copied &&
               (std::isalnum(static_cast<unsigned char>(line[scheme - 1])) || line[scheme - 1] == '+' ||
                line[scheme - 1] == '-' || line[scheme - 1] == '.'))
            --scheme;
        if (scheme == at || !std::isalpha(static_cast<unsigned char>(line[scheme]))) continue;
        size_t end = at + 3;
        while (end < line.size() && !EndsUrl(line[end])) ++end;
        std::string_view url = line.substr(at + 3, end - at - 3);
        size_t authority = std::min(url.find_first_of("/?#"), url.size());
        size_t user = url.substr(0, authority).rfind('@');
        out.append(line.substr(copied, at + 3 - copied));
        size_t host = 0;
        if (user != std::string_view::npos) {
            out.append(kWithheld).append("@");
            host = user + 1;
        }
        size_t query = url.find_first_of("?#", authority);
        out.append(url.substr(host, query == std::string_view::npos ? url.size() - host : query - host));
        if (query != std::string_view::npos) out.append(1, url[query]).append(kWithheld);
        copied = end;
        at = end - 3;
    }
    out.append(line.substr(copied));
    return out;
}

// line with the value of every secret's name withheld: up to the next blank or separator after "=",
// the rest of the line after ":", as a header gives it.
std::string WithoutSecretValues(const std::string& line) {
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '=' && line[i] != ':') continue;
        size_t name = i;
        while (name > copied && IsNameChar(line[name - 1])) --name;
        if (name == i || !IsSecretName(std::string_view(line).substr(name, i - name))) continue;
        size_t value = i + 1;
        size_t end = value;
        if (line[i] == ':') {
            while (value < line.size() && IsBlank(line[value])) ++value;
            end = line.size();
        } else {
            while (end < line.size() && !EndsValue(line[end])) ++end;
        }
        if (end <= value) continue;
        out.append(line, copied, value - copied).append(kWithheld);
        copied = end;
        i = end - 1;
    }
    out.append(line, copied);
    return out;
}

// The local time to the millisecond, as a log line begins: "2026-12-13 19:40:02.123 ".
std::string Stamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char text[48];
    size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + size, sizeof text - size, ".%03ld ", now.tv_nsec / 1000000);
    return text;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

int OpenLogFile(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

struct TeeCookie {
    int fd;
    DiagnosticLog* log;
    bool owned;  // made for its stream alone, and let go with it
};

ssize_t TeeWrite(void* cookie, const char* data, size_t size) {
    auto* tee = static_cast<TeeCookie*>(cookie);
    // Writing the log must not change what a caller finds in errno after its print.
    const int saved = errno;
    WriteAll(tee->fd, std::string_view(data, size));
    tee->log->Take(tee->fd, std::string_view(data, size));
    errno = saved;
    // The log keeps the lines even when the descriptor went away (a closed terminal), so the stream
    // takes every byte.
    return static_cast<ssize_t>(size);
}

int TeeClose(void* cookie) {
    auto* tee = static_cast<TeeCookie*>(cookie);
    tee->log->EndStream(tee->fd);
    if (tee->owned) delete tee;
    return 0;
}

// The log of the standard streams and its streams live to the end of the process: a thread that
// still prints while the process ends writes through them safely.
DiagnosticLog* g_standardLog = nullptr;
TeeCookie g_outCookie{STDOUT_FILENO, nullptr, false};
TeeCookie g_errCookie{STDERR_FILENO, nullptr, false};
FILE* g_teeOut = nullptr;
FILE* g_teeErr = nullptr;
FILE* g_originalOut = nullptr;
FILE* g_originalErr = nullptr;

// At exit the log's streams hand on what they hold and log each one's partial line, and the streams
// the program started with come back for whatever is printed after.
void EndStandardStreams() {
    std::fflush(g_teeOut);
    std::fflush(g_teeErr);
    stdout = g_originalOut;
    stderr = g_originalErr;
    g_standardLog->EndStreams();
}

}  // namespace

std::optional<std::string> RedactLogLine(std::string_view line, bool& inPrivateKey) {
    if (inPrivateKey) {
        if (line.find("-----END") != std::string_view::npos) inPrivateKey = false;
        return std::nullopt;
    }
    if (line.find("-----BEGIN") != std::string_view::npos &&
        line.find("PRIVATE KEY") != std::string_view::npos) {
        inPrivateKey = line.find("-----END") == std::string_view::npos;
        return std::string(kPrivateKeyNote);
    }
    return WithoutSecretValues(WithoutUrlSecrets(line));
}

DiagnosticLog::DiagnosticLog(std::string path, uint64_t capBytes)
    : m_path(std::move(path)), m_capBytes(capBytes), m_fd(OpenLogFile(m_path)) {}

DiagnosticLog::~DiagnosticLog() {
    EndStreams();
    if (m_fd >= 0) ::close(m_fd);
}

bool DiagnosticLog::IsOpen() const { return m_fd >= 0; }

void DiagnosticLog::Take(int stream, std::string_view text) {
    std::lock_guard lock(m_mutex);
    Pending& pending = m_pending[stream];
    pending.text.append(text);
    size_t begin = 0;
    for (size_t end = pending.text.find('\n'); end != std::string::npos;
         end = pending.text.find('\n', begin)) {
        std::string_view line = std::string_view(pending.text).substr(begin, end - begin);
        if (line.ends_with('\r')) line.remove_suffix(1);
        Line(pending, line);
        begin = end + 1;
    }
    pending.text.erase(0, begin);
    // A line without end that grew past the log's size is logged as far as it came.
    if (pending.text.size() >= m_capBytes) {
        Line(pending, pending.text);
        pending.text.clear();
    }
}

void DiagnosticLog::EndStream(int stream) {
    std::lock_guard lock(m_mutex);
    auto found = m_pending.find(stream);
    if (found == m_pending.end()) return;
    if (!found->second.text.empty()) Line(found->second, found->second.text);
    m_pending.erase(found);
}

void DiagnosticLog::EndStreams() {
    std::lock_guard lock(m_mutex);
    for (auto& [stream, pending] : m_pending)
        if (!pending.text.empty()) Line(pending, pending.text);
    m_pending.clear();
}

void DiagnosticLog::Line(Pending& pending, std::string_view line) {
    if (std::optional<std::string> kept = RedactLogLine(line, pending.inPrivateKey)) Append(*kept);
}

// Another launcher may share the log, and may have moved the file to path.1 or started a new one:
// the line goes to the file that stands at path now.
bool DiagnosticLog::Reopen() {
    struct stat held {
    }, named{};
    if (m_fd >= 0 && ::fstat(m_fd, &held) == 0 && ::stat(m_path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        return true;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = OpenLogFile(m_path);
    return m_fd >= 0;
}

void DiagnosticLog::Append(std::string_view line) {
    std::string entry = Stamp();
    entry.append(line);
    if (entry.size() >= m_capBytes) entry.resize(m_capBytes - 1);
    entry.push_back('\n');
    if (!Reopen()) return;
    struct stat held {};
    if (::fstat(m_fd, &held) == 0 && held.st_size > 0 &&
        static_cast<uint64_t>(held.st_size) + entry.size() > m_capBytes) {
        ::rename(m_path.c_str(), (m_path + ".1").c_str());
        ::close(m_fd);
        m_fd = OpenLogFile(m_path);
        if (m_fd < 0) return;
    }
    WriteAll(m_fd, entry);
}

namespace {

FILE* OpenTee(TeeCookie* cookie) {
    FILE* stream = ::fopencookie(cookie, "w", {nullptr, TeeWrite, nullptr, TeeClose});
    if (stream == nullptr && cookie->owned) delete cookie;
    return stream;
}

}  // namespace

FILE* OpenTeeStream(int fd, DiagnosticLog& log) { return OpenTee(new TeeCookie{fd, &log, true}); }

bool LogStandardStreams(const std::string& path, uint64_t capBytes) {
    if (g_standardLog != nullptr) return true;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !CreateFolders(path.substr(0, slash))) return false;
    auto* log = new DiagnosticLog(path, capBytes);
    g_outCookie.log = log;
    g_errCookie.log = log;
    FILE* out = log->IsOpen() ? OpenTee(&g_outCookie) : nullptr;
    FILE* err = out != nullptr ? OpenTee(&g_errCookie) : nullptr;
    if (err == nullptr) {
        if (out != nullptr) std::fclose(out);
        delete log;
        return false;
    }
    // The buffering the C library gives the standard streams: a terminal sees each line as it ends,
    // a pipe or a file when the buffer fills or the program flushes, and standard error at once.
    std::setvbuf(out, nullptr, ::isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
    std::setvbuf(err, nullptr, _IONBF, 0);
    std::fflush(stdout);
    std::fflush(stderr);
    g_originalOut = stdout;
    g_originalErr = stderr;
    g_teeOut = out;
    g_teeErr = err;
    stdout = out;
    stderr = err;
    g_standardLog = log;
    std::atexit(EndStandardStreams);
    return true;
}

}  // namespace platform
