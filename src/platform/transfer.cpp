#include "platform/transfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/mirror_group.h"
#include "platform/signatures.h"
#include "platform/text.h"
#include "platform/wake.h"

namespace platform {
namespace {

std::mutex g_limitsLock;
TransferLimits g_limits;

constexpr size_t kFileWriteSize = size_t{1} << 20;
constexpr long kReceiveBufferSize = 256 * 1024;
// A capped download takes its bytes in small pieces, so the cap holds closely.
constexpr long kCappedReceiveBufferSize = 16 * 1024;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The extra certificate authorities of ORL_CA_BUNDLE, read once; none when it is not set. They are
// added to each new connection's authorities, beside the system's that libcurl reads (and keeps) itself:
// handing libcurl the whole set as one PEM text instead would have it parse the text for every
// connection and copy and compare it for every request.
struct X509Free {
    void operator()(X509* authority) const { X509_free(authority); }
};
using Authority = std::unique_ptr<X509, X509Free>;

const std::vector<Authority>& ExtraAuthorities() {
    static const std::vector<Authority> authorities = [] {
        std::vector<Authority> read;
        const char* extra = std::getenv("ORL_CA_BUNDLE");
        if (extra == nullptr || *extra == '\0') return read;
        std::optional<std::string> pem = ReadFile(extra);
        if (!pem) return read;
        BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
        while (X509* authority = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
            read.emplace_back(authority);
        ERR_clear_error();
        BIO_free(bio);
        return read;
    }();
    return authorities;
}

CURLcode AddExtraAuthorities(CURL*, void* context, void*) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    for (const Authority& authority : ExtraAuthorities()) X509_STORE_add_cert(store, authority.get());
    return CURLE_OK;
}

curl_slist* NoCacheHeaders() {
    // Every request goes to the server: ask caches on the way not to answer from a stored copy.
    static curl_slist* const headers =
        curl_slist_append(curl_slist_append(nullptr, "Cache-Control: no-cache"), "Pragma: no-cache");
    return headers;
}

std::string Trim(std::string text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    size_t end = text.find_last_not_of(" \t\r\n");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

struct CurlEasy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlEasy() {
        curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
};

struct CurlMulti {
    CURLM* handle = curl_multi_init();
    ~CurlMulti() { curl_multi_cleanup(handle); }
};

// The SHA-256 of a file's blocks, taken on a thread of its own while the transfer's thread receives
// and writes the next ones, so checking a download costs it no speed.
class PipelinedDigest {
public:
    PipelinedDigest() : m_thread([this] { Run(); }) {}
    ~PipelinedDigest() {
        {
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    PipelinedDigest(const PipelinedDigest&) = delete;
    PipelinedDigest& operator=(const PipelinedDigest&) = delete;

    void Reset() {
        Drain();
        m_digest.Reset();
    }
    // Hands block over, to be hashed after the blocks before it; gives back an empty buffer to fill.
    std::vector<char> Push(std::vector<char> block) {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_queue.size() < kQueued; });
        m_queue.push_back(std::move(block));
        std::vector<char> next;
        if (!m_free.empty()) {
            next = std::move(m_free.back());
            m_free.pop_back();
        }
        m_changed.notify_all();
        next.clear();
        return next;
    }
    std::string Final() {
        Drain();
        return m_digest.Final();
    }

private:
    static constexpr size_t kQueued = 8;

    void Drain() {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_queue.empty() && !m_busy; });
    }
    void Run() {
        std::unique_lock guard(m_lock);
        for (;;) {
            m_changed.wait(guard, [this] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty()) return;
            std::vector<char> block = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
            guard.unlock();
            m_digest.Update(block.data(), block.size());
            guard.lock();
            m_busy = false;
            if (m_free.size() < kQueued) m_free.push_back(std::move(block));
            m_changed.notify_all();
        }
    }

    Sha256Stream m_digest;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::vector<char>> m_queue;
    std::vector<std::vector<char>> m_free;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

// What a large file's record keeps of the answer its partial came from.
struct PartialRecord {
    std::string url;
    std::string etag;
    std::string modified;
    uint64_t size = 0;

    std::string Text() const {
        return "url=" + url + "\netag=" + etag + "\nmodified=" + modified + "\nsize=" + std::to_string(size) +
               "\n";
    }
    static std::optional<PartialRecord> Read(const std::string& path) {
        auto text = ReadFile(path, 8192);
        if (!text) return std::nullopt;
        PartialRecord record;
        size_t start = 0;
        while (start < text->size()) {
            size_t end = text->find('\n', start);
            if (end == std::string::npos) end = text->size();
            std::string line = text->substr(start, end - start);
            start = end + 1;
            size_t equals = line.find('=');
            if (equals == std::string::npos) continue;
            std::string key = line.substr(0, equals), value = line.substr(equals + 1);
            if (key == "url") record.url = value;
            if (key == "etag") record.etag = value;
            if (key == "modified") record.modified = value;
            if (key == "size") record.size = std::strtoull(value.c_str(), nullptr, 10);
        }
        return record;
    }
};

// The body's destination during one transfer: memory, a temporary beside the target, or a large
// file's partial, which outlives a failed or cancelled transfer.
class Sink {
public:
    explicit Sink(const TransferRequest& request) : m_request(request) {
        if (!request.expectedSha256.empty() && !request.path.empty())
            m_pipelined = std::make_unique<PipelinedDigest>();
    }
    ~Sink() {
        if (m_fd >= 0) ::close(m_fd);
    }

    bool Memory() const { return m_request.path.empty(); }
    std::string TakeBody() { return std::move(m_body); }
    uint64_t Size() const { return m_size; }
    int Error() const { return m_error; }

    // The bytes a large file's partial already holds from the same URL, with the record's
    // validators, or from one of the URLs of carriedFrom (the same file on other mirrors, which the
    // request's own checks prove), or 0 when it starts from the beginning.
    uint64_t ResumableBytes(PartialRecord* record, const std::vector<std::string>& carriedFrom) {
        if (!m_request.large || Memory()) return 0;
        auto saved = PartialRecord::Read(PartialRecordPath(m_request.path));
        // A link in the partial's place is no partial of the launcher's: the file starts afresh.
        auto size = OwnFileSize(PartialPath(m_request.path));
        if (!saved || !size) return 0;
        bool same = saved->url == m_request.url && (!saved->etag.empty() || !saved->modified.empty());
        if (!same && std::find(carriedFrom.begin(), carriedFrom.end(), saved->url) == carriedFrom.end())
            return 0;
        // A partial larger than the file it came from, or than the file expected, is no part of it.
        if ((saved->size != 0 && *size > saved->size) ||
            (m_request.expectedSize && *size > *m_request.expectedSize))
            return 0;
        *record = *saved;
        return *size;
    }

    // Opens the destination to receive the body from byte offset on.
    bool Open(uint64_t offset) {
        m_pending.clear();
        m_size = offset;
        m_digest.Reset();
        if (m_pipelined) m_pipelined->Reset();
        m_error = 0;
        if (Memory()) {
            m_body.clear();
            // An answer of a known size lands in one piece of memory, never copied as it grows.
            if (m_request.expectedSize && *m_request.expectedSize <= kFileWriteSize)
                m_body.reserve(*m_request.expectedSize);
            return true;
        }
        if (!m_request.large) {
            m_atomic = std::make_unique<AtomicFile>(m_request.path);
            if (!m_atomic->IsOpen()) return Fail(m_atomic->Error());
        } else if (m_fd < 0) {
            m_fd = OpenOwnFile(PartialPath(m_request.path), O_RDWR);
            if (m_fd < 0) return Fail(errno);
        }
        if (m_request.large) {
            if (::ftruncate(m_fd, static_cast<off_t>(offset)) != 0) return Fail(errno);
            if (!m_request.expectedSha256.empty() && !HashExisting(offset)) return false;
        } else if (offset != 0) {
            return Fail(EINVAL);
        }
        return true;
    }

    bool Append(const char* data, size_t size) {
        if (!m_request.expectedSha256.empty() && !m_pipelined) m_digest.Update(data, size);
        m_size += size;
        if (Memory()) {
            m_body.append(data, size);
            return true;
        }
        m_pending.insert(m_pending.end(), data, data + size);
        // A capped download is slow: what arrived reaches the file at once, so little is fetched
        // twice after a kill. Otherwise the file gets large writes.
        return (m_request.maxBytesPerSecond == 0 && m_pending.size() < kFileWriteSize) || Flush();
    }

    bool Flush() {
        if (Memory() || m_pending.empty()) return m_error == 0;
        bool ok = true;
        if (m_atomic) {
            ok = m_atomic->Write(m_pending.data(), m_pending.size()) || Fail(m_atomic->Error());
        } else if (m_fd >= 0) {
            int error = 0;
            ok = WriteAt(m_fd, m_size - m_pending.size(), m_pending.data(), m_pending.size(), &error) ||
                 Fail(error);
        }
        if (m_pipelined) {
            m_pending = m_pipelined->Push(std::move(m_pending));
            m_pending.reserve(kFileWriteSize + kReceiveBufferSize);
        }
        m_pending.clear();
        return ok;
    }

    std::string Sha256() { return m_pipelined ? m_pipelined->Final() : m_digest.Final(); }

    // Brings a whole, valid body into place.
    bool Commit() {
        if (!Flush()) return false;
        if (Memory()) return true;
        if (m_atomic) return m_atomic->Commit() || Fail(m_atomic->Error());
        int error = 0;
        bool ok = CommitFile(std::exchange(m_fd, -1), PartialPath(m_request.path), m_request.path, &error);
        if (!ok) return Fail(error);
        DeleteFile(PartialRecordPath(m_request.path));
        return true;
    }

    // A transfer that ended short: a large file keeps what arrived for a later transfer.
    void Keep() { Flush(); }

    // A body that can never be used: nothing of it stays.
    void Discard() {
        m_pending.clear();
        m_atomic.reset();
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        if (m_request.large && !Memory()) {
            DeleteFile(PartialPath(m_request.path));
            DeleteFile(PartialRecordPath(m_request.path));
        }
    }

    void SaveRecord(const PartialRecord& record) {
        if (m_request.large && !Memory()) WriteFileAtomic(PartialRecordPath(m_request.path), record.Text());
    }

private:
    bool Fail(int error) {
        if (m_error == 0) m_error = error != 0 ? error : EIO;
        return false;
    }

    bool HashExisting(uint64_t bytes) {
        std::vector<char> buffer(kFileWriteSize);
        uint64_t at = 0;
        while (at < bytes) {
            ssize_t n = ::pread(m_fd, buffer.data(), std::min<uint64_t>(buffer.size(), bytes - at),
                                static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Fail(n < 0 ? errno : EIO);
            if (m_pipelined) {
                buffer.resize(static_cast<size_t>(n));
                buffer = m_pipelined->Push(std::move(buffer));
                buffer.resize(kFileWriteSize);
            } else {
                m_digest.Update(buffer.data(), static_cast<size_t>(n));
            }
            at += static_cast<uint64_t>(n);
        }
        return true;
    }

    const TransferRequest& m_request;
    std::string m_body;
    std::vector<char> m_pending;
    std::unique_ptr<AtomicFile> m_atomic;
    int m_fd = -1;
    int m_error = 0;
    uint64_t m_size = 0;
    Sha256Stream m_digest;
    std::unique_ptr<PipelinedDigest> m_pipelined;
};

}  // namespace

void SetTransferLimits(const TransferLimits& limits) {
    std::lock_guard lock(g_limitsLock);
    g_limits = limits;
}

TransferLimits GetTransferLimits() {
    std::lock_guard lock(g_limitsLock);
    return g_limits;
}

HttpSession::HttpSession(std::string userAgent) : m_userAgent(std::move(userAgent)) { GlobalInit(); }

std::string PartialPath(const std::string& target) { return target + ".part"; }
std::string PartialRecordPath(const std::string& target) { return target + ".part.info"; }

namespace {

// Answers that say "not now": the server or a gateway before it is busy or restarting. They are
// tried again, politely, for small answers as for large files.
bool TemporaryStatus(long status) { return status == 429 || status == 502 || status == 503 || status == 504; }

// The longest wait a server's Retry-After may ask of one retry.
constexpr auto kMostRetryAfter = std::chrono::seconds(60);
// A small answer that the server says is not ready now is asked again at most this often.
constexpr int kSmallRetries = 2;
// The connections one host gets at once; an HTTP/2 server gets its requests over one of them.
constexpr long kConnectionsPerHost = 8;
// The idle connections kept for the next requests. Left to itself, libcurl keeps four for each
// transfer running at the moment, so a moment with few transfers running closes connections that
// the next burst has to open again, a TLS handshake each.
constexpr long kKeptConnections = 4 * kConnectionsPerHost;
// The body of a refused answer read to keep its connection: a server's error page, never a file.
constexpr uint64_t kDrainMax = 64 * 1024;
// How often a running transfer's progress wakes the main loop.
constexpr auto kProgressWakeInterval = std::chrono::milliseconds(50);

// The wait before the next try: the delay doubles with every failure, and a random share of it keeps
// players who failed in the same second from coming back in the same second.
std::chrono::milliseconds Backoff(long baseMs, int failures) {
    static thread_local std::mt19937 random{std::random_device{}()};
    double delay = static_cast<double>(baseMs) * std::pow(2.0, std::max(0, failures - 1));
    std::uniform_real_distribution<double> share(0.5, 1.5);
    return std::chrono::milliseconds(static_cast<long long>(delay * share(random)));
}

// Retry-After as seconds or as an HTTP date; nothing when absent or unreadable.
std::optional<std::chrono::milliseconds> ParseRetryAfter(const std::string& value) {
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (value.size() > 9) return kMostRetryAfter;
        return std::chrono::seconds(std::strtol(value.c_str(), nullptr, 10));
    }
    time_t when = curl_getdate(value.c_str(), nullptr);
    if (when < 0) return std::nullopt;
    return std::chrono::seconds(std::max<time_t>(0, when - std::time(nullptr)));
}

}  // namespace

class TransferEngine;

struct Transfer::Impl {
    using Clock = std::chrono::steady_clock;

    TransferRequest request;
    std::string userAgent;
    TransferLimits limits = GetTransferLimits();
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> total{0};
    // The steady clock's count at the next try while the transfer waits for one, else 0.
    std::atomic<Clock::rep> waitingUntil{0};
    mutable std::mutex lock;
    std::condition_variable changed;
    TransferResult result;
    std::string body;

    // The engine's side, touched by its thread alone.
    uint64_t fileSize = 0;
    std::unique_ptr<Sink> sink;
    Clock::time_point deadline{};
    int triesLeft = 0;
    int failures = 0;
    Clock::time_point retryAt{};
    uint64_t shownReceived = 0;  // the bytes received at the last wake-up of the main loop
    bool staleRetried = false;   // sent once more after a kept-alive connection broke
    // A request below a root of the mirror group: the mirror it is on, the path below the root, and
    // the mirrors it has failed on.
    std::string mirror;
    std::string mirrorPath;
    std::vector<std::string> mirrorsTried;
    bool https = false;  // the request began on https, and goes to https mirrors only

    // One answer's state, reset at every response line (a redirect brings a new one).
    struct Answer {
        std::string etag, modified, retryAfter;
        long rangeStart = -1;
        uint64_t rangeEnd = 0;
        uint64_t rangeTotal = 0;
        // The range lies inside the file: its first byte is not after its last, its last is before
        // the end.
        bool RangeSound() const {
            return rangeStart >= 0 && static_cast<uint64_t>(rangeStart) <= rangeEnd && rangeEnd < rangeTotal;
        }
        uint64_t length = 0;
        bool lengthKnown = false;
    };

    struct Attempt {
        Impl* self = nullptr;
        TransferEngine* engine = nullptr;
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        std::string range;
        char errors[CURL_ERROR_SIZE] = "";
        uint64_t offset = 0;  // bytes the partial held when the attempt began
        PartialRecord record{};
        Answer answer{};
        bool started = false;  // the body's first bytes were taken
        // The answer was refused by its status (a 404, a 503): its body is read and dropped, so the
        // connection stays for the next request, up to kDrainMax bytes.
        bool draining = false;
        uint64_t drained = 0;
        bool whole = false;   // the partial already holds the whole file: the answer's body is not it
        bool paused = false;  // held back by the speed cap until resumeAt
        Clock::time_point resumeAt{};
        std::string refusal{};  // why the body was refused, when it was
        bool fatal = false;     // the refusal cannot be cured by trying again
        bool mismatch = false;  // the answer is not the file the request expects

        ~Attempt() { curl_slist_free_all(headers); }
    };
    std::unique_ptr<Attempt> attempt;

    void Finish(TransferResult outcome) {
        {
            std::lock_guard guard(lock);
            result = std::move(outcome);
            finished = true;
            // Under the transfer's lock: its owner, which lets the ends go only after it has waited
            // for the end under the same lock, cannot do so before they are told.
            if (request.ends != nullptr) request.ends->Tell();
        }
        changed.notify_all();
        if (request.wakesMainLoop) WakeUp();
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* p) {
        auto* attempt = static_cast<Attempt*>(p);
        std::string line(data, size * count);
        if (line.starts_with("HTTP/")) {
            attempt->answer = {};
            return size * count;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) return size * count;
        std::string key = AsciiLower(Trim(line.substr(0, colon)));
        std::string value = Trim(line.substr(colon + 1));
        Answer& answer = attempt->answer;
        if (key == "etag") answer.etag = value;
        if (key == "last-modified") answer.modified = value;
        if (key == "retry-after") answer.retryAfter = value;
        if (key == "content-length") {
            answer.length = std::strtoull(value.c_str(), nullptr, 10);
            answer.lengthKnown = true;
        }
        if (key == "content-range") {
            unsigned long long start = 0, end = 0, whole = 0;
            if (std::sscanf(value.c_str(), "bytes %llu-%llu/%llu", &start, &end, &whole) == 3) {
                answer.rangeStart = static_cast<long>(start);
                answer.rangeEnd = end;
                answer.rangeTotal = whole;
                // A range that cannot be (it ends before it begins, or past the file) ends the attempt
                // before its body: nothing it sends is the part asked for. A partial it was to
                // continue starts afresh at the next attempt.
                if (!answer.RangeSound()) {
                    attempt->refusal = "the server answers a range that cannot be";
                    if (attempt->self->request.rangeLength != 0)
                        attempt->fatal = true;
                    else
                        attempt->self->sink->Discard();
                    return 0;
                }
            } else if (std::sscanf(value.c_str(), "bytes */%llu", &whole) == 1) {
                answer.rangeTotal = whole;
            }
        }
        return size * count;
    }

    // The first bytes of the final answer: its status decides whether the body is wanted at all, and
    // a range answer must continue exactly where the partial ends.
    bool BeginBody(Attempt& a) {
        a.started = true;
        long status = 0;
        curl_easy_getinfo(a.easy, CURLINFO_RESPONSE_CODE, &status);
        auto refuse = [&](std::string why, bool fatal) {
            a.refusal = std::move(why);
            a.fatal = fatal;
            return false;
        };
        if (status == 416 && a.offset > 0 && a.answer.rangeTotal == a.offset) {
            // A kill after the last byte and before the rename: the partial is the whole file, and
            // the validators decide as for any other.
            if (!sink->Open(a.offset)) return refuse("cannot write the file", true);
            a.whole = true;
            total = a.offset;
            received = a.offset;
            return true;
        }
        if (status == 416 && a.offset > 0) {
            // The partial cannot be continued: the next try starts from the beginning.
            sink->Discard();
            return refuse("the server refuses the range", false);
        }
        if (TemporaryStatus(status)) return refuse("HTTP status " + std::to_string(status), false);
        if (status >= 400) return refuse("HTTP status " + std::to_string(status), true);
        const TransferRequest& r = request;
        if (r.rangeLength != 0) {
            uint64_t end = r.rangeFirst + r.rangeLength;
            if (status != 206 || !a.answer.RangeSound() ||
                a.answer.rangeStart != static_cast<long>(r.rangeFirst) || a.answer.rangeEnd + 1 != end)
                return refuse("the server does not answer the range", true);
            if (!sink->Open(0)) return refuse("cannot write the file", true);
            total = r.rangeLength;
            fileSize = a.answer.rangeTotal;
            return true;
        }
        uint64_t from = 0;
        if (status == 206) {
            // An answer whose range is not the rest of the file (another start, or a range that
            // cannot be) is a failed attempt: the next one starts from the beginning.
            if (a.offset == 0 || !a.answer.RangeSound() ||
                a.answer.rangeStart != static_cast<long>(a.offset) ||
                a.answer.rangeEnd + 1 != a.answer.rangeTotal) {
                sink->Discard();
                return refuse("a range that does not continue the partial file", false);
            }
            from = a.offset;
        } else if (status != 200) {
            return refuse("HTTP status " + std::to_string(status), true);
        }
        uint64_t whole = status == 206 ? a.answer.rangeTotal : (a.answer.lengthKnown ? a.answer.length : 0);
        if (whole != 0 && r.expectedSize && whole != *r.expectedSize) {
            a.mismatch = true;
            return refuse("the server announces " + std::to_string(whole) + " bytes, not " +
                              std::to_string(*r.expectedSize),
                          true);
        }
        if (whole != 0 && r.maxBytes != 0 && whole > r.maxBytes)
            return refuse("the answer is too large", true);
        if (!sink->Open(from)) return refuse("cannot write the file", true);
        total = whole;
        received = from;
        if (r.large && !r.path.empty()) {
            a.record = {r.url, a.answer.etag, a.answer.modified, whole};
            sink->SaveRecord(a.record);
        }
        return true;
    }

    static size_t OnData(char* data, size_t size, size_t count, void* p);

    static int OnSocket(void* cap, curl_socket_t fd, curlsocktype) {
        int window = static_cast<int>(
            std::clamp<uint64_t>(*static_cast<const uint64_t*>(cap) / 4, 16 * 1024, 1024 * 1024));
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        return CURL_SOCKOPT_OK;
    }

    // Sets up the next attempt on easy, a handle fresh or reset.
    void Configure(Attempt& a, CURLSH* share) {
        CURL* c = a.easy;
        PartialRecord saved;
        a.offset = sink->ResumableBytes(&saved, CarriedFrom());
        curl_easy_setopt(c, CURLOPT_SHARE, share);
        curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent.c_str());
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        bool https = AsciiLower(request.url.substr(0, 8)) == "https://";
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, https ? "https" : "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // HTTP/2 where the server offers it, so the requests to one host share one connection; an
        // HTTP/1.1 server keeps its connections alive between requests.
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(c, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.stallBytesPerSecond);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count())));
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
        if (request.maxBytesPerSecond != 0) {
            curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kCappedReceiveBufferSize);
            // A small receive window keeps the server from filling megabytes of buffers ahead of the
            // cap, so the line is shared evenly and the download moves in small steps.
            curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &request.maxBytesPerSecond);
            curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &Impl::OnSocket);
        }
        if (!ExtraAuthorities().empty()) curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &AddExtraAuthorities);
        // Once a kept-alive connection broke under the request, it goes on a fresh connection: the other
        // idle connections to the server may have been dropped as well.
        if (staleRetried) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        for (curl_slist* h = NoCacheHeaders(); h != nullptr; h = h->next)
            a.headers = curl_slist_append(a.headers, h->data);
        if (request.rangeLength != 0) {
            a.range = std::to_string(request.rangeFirst) + "-" +
                      std::to_string(request.rangeFirst + request.rangeLength - 1);
            curl_easy_setopt(c, CURLOPT_RANGE, a.range.c_str());
        }
        if (a.offset > 0) {
            a.range = std::to_string(a.offset) + "-";
            curl_easy_setopt(c, CURLOPT_RANGE, a.range.c_str());
            // The partial continues only while the server's file is the one it came from. A partial
            // from another mirror carries no validator of this server's: the request's own checks
            // prove the pieces instead.
            if (saved.url == request.url) {
                std::string validator = !saved.etag.empty() ? saved.etag : saved.modified;
                a.headers = curl_slist_append(a.headers, ("If-Range: " + validator).c_str());
            }
        }
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, a.headers);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::OnData);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &a);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, a.errors);
    }

    // The end of an attempt: true when the transfer has ended, false when it is to be tried again at
    // retryAt.
    bool Conclude(CURLcode code) {
        Attempt& a = *attempt;
        long status = 0;
        curl_easy_getinfo(a.easy, CURLINFO_RESPONSE_CODE, &status);
        // An answer without a body still has to pass the status check.
        if (code == CURLE_OK && !a.started && !BeginBody(a)) code = CURLE_WRITE_ERROR;
        // A refused answer read to its end fails as one cut off at its start would.
        if (code == CURLE_OK && a.draining) code = CURLE_WRITE_ERROR;
        auto fail = [&](const std::string& why, bool discard) {
            if (discard) {
                sink->Discard();
            } else {
                sink->Keep();
            }
            bool unverified = a.mismatch && !request.expectedSha256.empty();
            Finish({.state = TransferState::Failed,
                    .status = status,
                    .error = why,
                    .diskFull = sink->Error() == ENOSPC,
                    .unverified = unverified,
                    .mismatch = a.mismatch});
            return true;
        };
        if (code != CURLE_OK) {
            std::string why = !a.refusal.empty()    ? a.refusal
                              : a.errors[0] != '\0' ? a.errors
                                                    : curl_easy_strerror(code);
            // A connection kept alive that the server closed meanwhile breaks before any answer: the
            // request never reached the server and goes again at once, on a fresh connection to the same
            // mirror.
            long connects = 0;
            curl_easy_getinfo(a.easy, CURLINFO_NUM_CONNECTS, &connects);
            bool cut = code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING;
            if (cut && !a.started && connects == 0 && !staleRetried) {
                staleRetried = true;
                sink->Keep();
                retryAt = Clock::now();
                return false;
            }
            bool mirrorFailed = MirrorFailed(code, status);
            if (mirrorFailed) {
                MirrorGroup::Get().Failed(mirror);
                mirrorsTried.push_back(mirror);
                std::string next = MirrorGroup::Get().Next(mirrorsTried, https);
                if (!next.empty() && Clock::now() < deadline) {
                    MoveTo(next);
                    retryAt = Clock::now();
                    return false;
                }
            }
            if (a.fatal) return fail(why, true);
            bool temporary = TemporaryStatus(status);
            bool broken = code == CURLE_OPERATION_TIMEDOUT || code == CURLE_PARTIAL_FILE ||
                          code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING ||
                          code == CURLE_COULDNT_CONNECT || code == CURLE_HTTP2 ||
                          code == CURLE_HTTP2_STREAM || code == CURLE_SSL_CONNECT_ERROR ||
                          code == CURLE_WRITE_ERROR;
            auto now = Clock::now();
            std::chrono::milliseconds wait = Backoff(limits.retryDelayMs, ++failures);
            if (temporary) {
                if (auto asked = ParseRetryAfter(a.answer.retryAfter))
                    wait = std::min<std::chrono::milliseconds>(*asked, kMostRetryAfter);
            }
            bool again = (request.large && broken) || temporary;
            if (again && --triesLeft > 0 && now + wait < deadline) {
                sink->Keep();
                // Every mirror has failed once: each retry goes to the one preferred by then.
                if (mirrorFailed) MoveTo(MirrorGroup::Get().Next({}, https));
                retryAt = now + wait;
                return false;
            }
            return fail(why, !request.large);
        }
        if (!sink->Flush()) return fail("cannot write the file", true);
        a.mismatch = request.expectedSize && sink->Size() > *request.expectedSize;
        if (request.expectedSize && sink->Size() != *request.expectedSize)
            return fail("received " + std::to_string(sink->Size()) + " of " +
                            std::to_string(*request.expectedSize) + " bytes",
                        sink->Size() > *request.expectedSize);
        if (total != 0 && sink->Size() != total) return fail("the answer ended short", false);
        a.mismatch = !request.expectedSha256.empty() && sink->Sha256() != request.expectedSha256;
        if (a.mismatch) return fail("the file's SHA-256 differs from the expected one", true);
        if (!sink->Commit()) return fail("cannot write the file", true);
        {
            std::lock_guard guard(lock);
            body = sink->TakeBody();
        }
        received = sink->Size();
        if (!mirror.empty() && request.large && request.maxBytesPerSecond == 0) {
            curl_off_t speed = 0;
            curl_easy_getinfo(a.easy, CURLINFO_SPEED_DOWNLOAD_T, &speed);
            MirrorGroup::Get().Completed(mirror, static_cast<uint64_t>(std::max<curl_off_t>(0, speed)));
        }
        long version = 0;
        curl_easy_getinfo(a.easy, CURLINFO_HTTP_VERSION, &version);
        Finish(
            {TransferState::Succeeded, status, {}, false, false, fileSize, version >= CURL_HTTP_VERSION_2_0});
        return true;
    }

    // Whether the request's own checks prove a file pieced together from several servers' answers.
    bool ProvesPieces() const { return request.expectedSize || !request.expectedSha256.empty(); }

    // Puts a request below a root of the mirror group on the mirror preferred now; a large file whose
    // partial only its own server can continue goes to that server.
    void ChooseMirror() {
        MirrorGroup& group = MirrorGroup::Get();
        std::string root = group.RootOf(request.url);
        if (root.empty()) return;
        mirrorPath = request.url.substr(root.size());
        https = MirrorGroup::IsHttps(request.url);
        mirror = group.Next({}, https);
        if (mirror.empty()) mirror = root;
        if (request.large && !request.path.empty() && !ProvesPieces()) {
            if (auto saved = PartialRecord::Read(PartialRecordPath(request.path))) {
                for (const std::string& other : group.Roots()) {
                    if (saved->url == other + mirrorPath && (!https || MirrorGroup::IsHttps(other)))
                        mirror = other;
                }
            }
        }
        request.url = mirror + mirrorPath;
    }

    // The same file's URLs on the group's other mirrors, from which a partial may continue here: only
    // when the request's checks prove the pieces.
    std::vector<std::string> CarriedFrom() const {
        std::vector<std::string> urls;
        if (mirror.empty() || !ProvesPieces()) return urls;
        for (const std::string& root : MirrorGroup::Get().Roots()) {
            if (root != mirror) urls.push_back(root + mirrorPath);
        }
        return urls;
    }

    // An attempt that failed for its mirror's sake: the mirror cannot be reached or trusted, stalls or
    // breaks off, or answers that it cannot serve now.
    bool MirrorFailed(CURLcode code, long status) const {
        if (mirror.empty()) return false;
        if (status >= 500 || status == 429) return true;
        switch (code) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_CONNECT:
            case CURLE_OPERATION_TIMEDOUT:
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_PARTIAL_FILE:
            case CURLE_RECV_ERROR:
            case CURLE_SEND_ERROR:
            case CURLE_GOT_NOTHING:
            case CURLE_HTTP2:
            case CURLE_HTTP2_STREAM:
                return true;
            default:
                return false;
        }
    }

    // Sends the next attempt to the same path on root. A large file's partial goes along only when the
    // request's checks prove the pieces; otherwise the file starts over there.
    void MoveTo(const std::string& root) {
        if (root.empty() || root == mirror) return;
        if (ProvesPieces()) {
            sink->Keep();
        } else {
            sink->Discard();
        }
        mirror = root;
        request.url = mirror + mirrorPath;
    }

    void Cancelled() {
        if (sink) sink->Keep();
        long status = 0;
        if (attempt) curl_easy_getinfo(attempt->easy, CURLINFO_RESPONSE_CODE, &status);
        Finish({TransferState::Cancelled, status, "cancelled", false});
    }
};

// The process's one transfer engine: one thread runs one libcurl multi handle for every transfer, so
// requests to a host share its connections (kept alive, or HTTP/2 streams on one), its resolved name
// and its TLS sessions. Easy handles are kept for the next request. A transfer that waits for a retry
// or for the speed cap costs the thread nothing until its time comes.
class TransferEngine {
public:
    using Clock = std::chrono::steady_clock;

    static TransferEngine& Get() {
        static TransferEngine engine;
        return engine;
    }

    void Submit(std::shared_ptr<Transfer::Impl> transfer) {
        {
            std::lock_guard guard(m_lock);
            m_submitted.push_back(std::move(transfer));
        }
        curl_multi_wakeup(m_multi);
    }
    void Poke() { curl_multi_wakeup(m_multi); }

    // The speed cap, shared by every capped transfer: whether bytes more keep them within it;
    // otherwise the attempt pauses until they do. The cap holds from the first byte on, with a tenth
    // of a second's worth allowed up front, so the line is never flooded in bursts.
    bool PassesCap(Transfer::Impl::Attempt& a, uint64_t cap, size_t bytes) {
        auto now = Clock::now();
        if (!m_capRunning) {
            m_capRunning = true;
            m_capStart = now;
            m_capBytes = 0;
        }
        double elapsed = std::chrono::duration<double>(now - m_capStart).count();
        uint64_t after = m_capBytes + bytes;
        if (static_cast<double>(after) <= static_cast<double>(cap) * (elapsed + 0.1)) {
            m_capBytes = after;
            return true;
        }
        a.paused = true;
        a.resumeAt = m_capStart + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(static_cast<double>(after) / cap - 0.1));
        return false;
    }

private:
    using Job = std::shared_ptr<Transfer::Impl>;

    TransferEngine() {
        GlobalInit();
        m_multi = curl_multi_init();
        m_share = curl_share_init();
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerHost);
        curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
        m_thread = std::thread([this] { Run(); });
    }
    ~TransferEngine() {
        {
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        curl_multi_wakeup(m_multi);
        m_thread.join();
        for (CURL* easy : m_idle) curl_easy_cleanup(easy);
        curl_multi_cleanup(m_multi);
        curl_share_cleanup(m_share);
    }

    CURL* TakeHandle() {
        if (m_idle.empty()) return curl_easy_init();
        CURL* easy = m_idle.back();
        m_idle.pop_back();
        curl_easy_reset(easy);
        return easy;
    }

    // Starts the transfer's next attempt, or ends it when it was cancelled meanwhile.
    void Begin(const Job& job) {
        job->waitingUntil = 0;
        if (job->cancel) return job->Cancelled();
        if (!job->sink) {
            job->request.url = ContentUrl(job->request);
            job->ChooseMirror();
            job->sink = std::make_unique<Sink>(job->request);
            job->deadline =
                Clock::now() + std::chrono::seconds(job->request.large ? job->limits.largeDeadlineSeconds
                                                                       : job->limits.smallDeadlineSeconds);
            job->triesLeft = job->request.large ? job->limits.largeRetries + 1 : kSmallRetries + 1;
        }
        auto attempt = std::make_unique<Transfer::Impl::Attempt>();
        attempt->self = job.get();
        attempt->engine = this;
        attempt->easy = TakeHandle();
        if (attempt->easy == nullptr)
            return job->Finish({TransferState::Failed, 0, "no transfer handle", false});
        job->Configure(*attempt, m_share);
        job->attempt = std::move(attempt);
        m_running.emplace(job->attempt->easy, job);
        curl_multi_add_handle(m_multi, job->attempt->easy);
    }

    // Takes the attempt's handle back for the next request.
    void Release(Transfer::Impl& job) {
        CURL* easy = job.attempt->easy;
        curl_multi_remove_handle(m_multi, easy);
        m_running.erase(easy);
        m_idle.push_back(easy);
    }

    void End(CURL* easy, CURLcode code) {
        Job job = m_running.at(easy);
        bool ended = job->cancel ? (job->Cancelled(), true) : job->Conclude(code);
        Release(*job);
        job->attempt.reset();
        if (ended) return;
        job->waitingUntil = job->retryAt.time_since_epoch().count();
        m_waiting.push_back(job);
    }

    // Handles what came from other threads and what is due; returns how long the thread may sleep.
    std::chrono::milliseconds Tend() {
        std::vector<Job> submitted;
        {
            std::lock_guard guard(m_lock);
            submitted.swap(m_submitted);
        }
        for (const Job& job : submitted) Begin(job);
        auto now = Clock::now();
        auto sleep = std::chrono::milliseconds(1000);
        auto until = [&](Clock::time_point when) {
            sleep = std::min(sleep, std::chrono::ceil<std::chrono::milliseconds>(when - now));
        };
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            Job job = *it;
            if (job->cancel || job->retryAt <= now) {
                it = m_waiting.erase(it);
                Begin(job);
            } else {
                until(job->retryAt);
                ++it;
            }
        }
        std::vector<CURL*> cancelled;
        bool capped = false;
        bool progressed = false;
        for (auto& [easy, job] : m_running) {
            Transfer::Impl::Attempt& a = *job->attempt;
            if (job->cancel) {
                cancelled.push_back(easy);
                continue;
            }
            if (job->request.maxBytesPerSecond != 0) capped = true;
            if (a.paused) {
                if (a.resumeAt <= now) {
                    a.paused = false;
                    curl_easy_pause(easy, CURLPAUSE_CONT);
                } else {
                    until(a.resumeAt);
                }
            }
            if (job->received != job->shownReceived) {
                job->shownReceived = job->received;
                progressed = true;
            }
        }
        m_capRunning = m_capRunning && capped;
        for (CURL* easy : cancelled) {
            Job job = m_running.at(easy);
            job->Cancelled();
            Release(*job);
            job->attempt.reset();
        }
        if (progressed && now - m_lastWake >= kProgressWakeInterval) {
            m_lastWake = now;
            WakeUp();
        }
        if (!m_running.empty()) sleep = std::min(sleep, std::chrono::milliseconds(kProgressWakeInterval));
        return std::max(sleep, std::chrono::milliseconds(0));
    }

    void Run() {
        for (;;) {
            {
                std::lock_guard guard(m_lock);
                if (m_stop) break;
            }
            int running = 0;
            curl_multi_perform(m_multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
                if (message->msg == CURLMSG_DONE) End(message->easy_handle, message->data.result);
            }
            // After the ends, so a retry or a pause that began in this round sets the sleep; a request
            // begun here makes the poll return at once.
            auto sleep = Tend();
            curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(sleep.count()), nullptr);
        }
        for (auto& [easy, job] : m_running) {
            curl_multi_remove_handle(m_multi, easy);
            curl_easy_cleanup(easy);
            job->Cancelled();
        }
        for (const Job& job : m_waiting) job->Cancelled();
        std::lock_guard guard(m_lock);
        for (const Job& job : m_submitted) job->Cancelled();
    }

    CURLM* m_multi = nullptr;
    CURLSH* m_share = nullptr;
    std::mutex m_lock;
    std::vector<Job> m_submitted;
    bool m_stop = false;
    std::map<CURL*, Job> m_running;
    std::vector<Job> m_waiting;
    std::vector<CURL*> m_idle;
    Clock::time_point m_lastWake{};
    bool m_capRunning = false;
    Clock::time_point m_capStart{};
    uint64_t m_capBytes = 0;
    std::thread m_thread;
};

size_t Transfer::Impl::OnData(char* data, size_t size, size_t count, void* p) {
    auto* a = static_cast<Attempt*>(p);
    Impl* self = a->self;
    size_t bytes = size * count;
    if (!a->started && !self->BeginBody(*a)) {
        long status = 0;
        curl_easy_getinfo(a->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 400) return 0;
        a->draining = true;
    }
    if (a->draining) {
        a->drained += bytes;
        return a->drained <= kDrainMax ? bytes : 0;
    }
    if (a->whole) return bytes;
    const TransferRequest& r = self->request;
    if (r.maxBytesPerSecond != 0 && !a->engine->PassesCap(*a, r.maxBytesPerSecond, bytes))
        return CURL_WRITEFUNC_PAUSE;
    uint64_t after = self->sink->Size() + bytes;
    if (r.expectedSize && after > *r.expectedSize) {
        a->refusal = "more bytes than announced";
        a->mismatch = true;
        a->fatal = true;
        return 0;
    }
    if (r.maxBytes != 0 && after > r.maxBytes) {
        a->refusal = "the answer is too large";
        a->fatal = true;
        return 0;
    }
    if (!self->sink->Append(data, bytes)) {
        a->refusal = "cannot write the file";
        a->fatal = true;
        return 0;
    }
    self->received = after;
    return bytes;
}

Transfer::Transfer(const HttpSession& session, TransferRequest request) : m_impl(std::make_shared<Impl>()) {
    m_impl->request = std::move(request);
    m_impl->userAgent = session.UserAgent();
    TransferEngine::Get().Submit(m_impl);
}

Transfer::~Transfer() {
    Cancel();
    Wait(std::chrono::milliseconds::max());
}

bool Transfer::Finished() const { return m_impl->finished; }
uint64_t Transfer::Received() const { return m_impl->received; }
uint64_t Transfer::Total() const { return m_impl->total; }

std::optional<std::chrono::milliseconds> Transfer::RetryIn() const {
    const Impl::Clock::rep until = m_impl->waitingUntil;
    if (until == 0 || m_impl->finished) return std::nullopt;
    const auto left = Impl::Clock::time_point(Impl::Clock::duration(until)) - Impl::Clock::now();
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

TransferResult Transfer::Result() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->result;
}

const std::string& Transfer::Body() const { return m_impl->body; }

void Transfer::Cancel() {
    if (m_impl->finished) return;
    m_impl->cancel = true;
    TransferEngine::Get().Poke();
}

bool TransferEnds::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock guard(m_lock);
    bool ended = m_ended.wait_for(guard, timeout, [this] { return m_told != m_seen; });
    m_seen = m_told;
    return ended;
}

void TransferEnds::Tell() {
    {
        std::lock_guard guard(m_lock);
        ++m_told;
    }
    m_ended.notify_one();
}

bool Transfer::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock guard(m_impl->lock);
    auto done = [this] { return m_impl->finished.load(); };
    if (timeout == std::chrono::milliseconds::max()) {
        m_impl->changed.wait(guard, done);
        return true;
    }
    return m_impl->changed.wait_for(guard, timeout, done);
}

TransferResult Transfer::Run(const std::atomic<bool>* stop) {
    while (!Wait(std::chrono::milliseconds(100))) {
        if (stop != nullptr && *stop) Cancel();
    }
    return Result();
}

void RemoveStaleTransferFiles(const std::string& folder) {
    for (const FindData& entry : FindFiles(folder + "/*")) {
        if ((entry.attributes & (kAttrDirectory | kAttrReparsePoint)) != 0) continue;
        const std::string& name = entry.name;
        std::string path = folder + "/" + name;
        bool stale = IsLeftoverTemporary(name);
        if (name.ends_with(".part.info")) {
            stale = !FileExists(path.substr(0, path.size() - 5));
        } else if (name.ends_with(".part") && !stale) {
            stale = !FileExists(path + ".info");
        }
        if (stale) DeleteFile(path);
    }
}

}  // namespace platform
