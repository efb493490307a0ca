// Transfers over HTTP(S) on libcurl: every fetch of the launcher is a request, a sink (memory with a
// hard cap, or a file written beside its target and renamed into place) and validators that can
// refuse the result (the final answer's status, the announced size, an expected SHA-256). Every
// transfer of the process runs on the one transfer engine's thread, sharing connections (HTTP/1.1
// kept alive, or HTTP/2 streams over one), names and TLS sessions; its owner only looks at its
// state, and a transfer that progresses or ends wakes the main loop (platform/wake.h), so the
// window's thread never waits on the network. Certificates and host names are always verified; ORL_CA_BUNDLE
// names extra certificate authorities to trust beside the system's. A request that began on https
// is never redirected to anything else. Nothing is cached. A request below a root of the mirror
// group (SetMirrors) is served by whichever of the group's mirrors serves it best.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The bounds every request lives within. A transfer that moves fewer than stallBytesPerSecond for
// stallSeconds has stalled. Small answers (texts, records, indexes) end at smallDeadlineSeconds,
// large files (archives, the starter) at largeDeadlineSeconds; a large file whose connection
// stalls or breaks is tried again up to largeRetries times, waiting about retryDelayMs, then twice
// that, each wait with a random share so players who failed together do not return together. An
// answer that says "not now" (429, 502, 503, 504) is tried again for small answers too, after the
// server's Retry-After when it gives one (at most a minute).
struct TransferLimits {
    long connectSeconds = 15;
    long stallBytesPerSecond = 100;
    long stallSeconds = 30;
    long smallDeadlineSeconds = 60;
    long largeDeadlineSeconds = 24 * 3600;
    int largeRetries = 3;
    long retryDelayMs = 2000;
};
void SetTransferLimits(const TransferLimits& limits);
TransferLimits GetTransferLimits();

class HttpSession {
public:
    explicit HttpSession(std::string userAgent);
    const std::string& UserAgent() const { return m_userAgent; }

private:
    std::string m_userAgent;
};

struct TransferRequest {
    std::string url{};
    // Where the body goes: memory when empty, else this file. A file arrives under a temporary name
    // beside it and takes its name only when every validator passed.
    std::string path{};
    // The most bytes the body may have; more fails the transfer at once. Required for memory.
    uint64_t maxBytes = 0;
    // A large file: the long deadline and the retries apply, and its partial file stays beside the
    // target (as target + ".part", with the server's validators in target + ".part.info"), so a later
    // transfer of the same URL to the same target continues it with a range request.
    bool large = false;
    std::optional<uint64_t> expectedSize{};
    std::string expectedSha256{};    // lower-case hex; empty when not known
    uint64_t maxBytesPerSecond = 0;  // 0: no cap
    // A piece of the file: rangeLength bytes from byte rangeFirst on, into memory. The server must
    // answer exactly that range; an answer of the whole file fails the transfer.
    uint64_t rangeFirst = 0;
    uint64_t rangeLength = 0;  // 0: the whole file
    // The end of the transfer wakes the main loop; a transfer that a job waits for itself (a chunk of
    // the sync) does not, so thousands of them cost the window's thread nothing.
    bool wakesMainLoop = true;
    // Told when the transfer ends, for a worker that waits for many at once; it must outlive the
    // transfer.
    class TransferEnds* ends = nullptr;
};

// The ends of many transfers that one worker waits for together.
class TransferEnds {
public:
    // Waits up to timeout for a transfer to end; true when one ended since the last wait.
    bool Wait(std::chrono::milliseconds timeout);
    void Tell();

private:
    std::mutex m_lock;
    std::condition_variable m_ended;
    uint64_t m_told = 0;
    uint64_t m_seen = 0;
};

enum class TransferState { Running, Succeeded, Failed, Cancelled };

struct TransferResult {
    TransferState state = TransferState::Running;
    long status = 0;        // the final answer's HTTP status, 0 when none arrived
    std::string error;      // a short reason when not succeeded
    bool diskFull = false;  // the file could not be written for want of space
    // The answer is not the file a signed release names: another size or another SHA-256.
    bool unverified = false;
    uint64_t fileSize = 0;  // a range's answer: the size of the whole file it came from
    // The answer came over HTTP/2: more requests to its host share its connection at once.
    bool multiplexed = false;
    // The answer is not what the request announced: another size or another SHA-256.
    bool mismatch = false;
};

// The names of a large file's partial download and its record.
std::string PartialPath(const std::string& target);
std::string PartialRecordPath(const std::string& target);

class Transfer {
public:
    // Hands the request to the engine, which starts it at once.
    Transfer(const HttpSession& session, TransferRequest request);
    // Cancels the request and waits for the engine to let go of it. A large file's partial stays for
    // later.
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool Finished() const;
    // Bytes of the body in place so far (a resumed part included) and the body's whole size when
    // the server announced it, else 0.
    uint64_t Received() const;
    uint64_t Total() const;
    // While the transfer waits to be tried again (its connection stalled or broke, or the server said
    // "not now"): how long until the next try. Nothing while an attempt runs.
    std::optional<std::chrono::milliseconds> RetryIn() const;
    // How the transfer ended; state Running while it runs.
    TransferResult Result() const;
    // The body of a finished memory transfer.
    const std::string& Body() const;

    void Cancel();
    // Waits up to timeout for the end; true when it has ended.
    bool Wait(std::chrono::milliseconds timeout);
    // Waits for the end, cancelling when *stop turns true; returns the result.
    TransferResult Run(const std::atomic<bool>* stop = nullptr);

private:
    friend class TransferEngine;
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// Mirrors: roots ("scheme://host[:port]", no trailing "/") that serve the same files under the same
// paths, such as the update host's (platform::UpdateMirrors). A request whose URL lies below one of
// them starts on the mirror preferred now, whichever root its URL names. When that mirror cannot be
// reached, stalls, breaks off, or answers 5xx or 429, the request moves on at once, without a wait,
// to the same path on the next mirror it has not tried; once it has tried them all, the usual retries
// and their waits apply, each retry going to the mirror preferred then. A large file takes the bytes
// it has along to the next mirror only when the request names the file's size or SHA-256, whose
// final check then proves the pieces one file; otherwise it starts over there, since the validators
// of one server's file say nothing about another's (a partial that only its own server can continue
// starts there in the next transfer). Certificates are checked on every mirror, and https stays https.
//
// The order of preference: a mirror that failed goes to the back; a mirror that completed a large
// download stands behind the mirrors whose last large download came faster and ahead of the others
// (a download under the speed cap measures the cap, not the mirror, and does not count). With a
// preferenceFile, the order is written there (atomically) whenever it changes, and the next
// SetMirrors with that file starts from it, so a launcher started again goes first to the mirror that
// served it best. The file only orders the roots given, it never adds one; with fewer than two roots
// there is no group and nothing is written.
void SetMirrors(std::vector<std::string> roots, std::string preferenceFile = {});
// Adds roots to the group, behind those it has, for the rest of the run: mirrors that a signed release
// manifest names. Every request below the group's roots may go to them, so only roots from a source
// the launcher trusts may be added.
void AddMirrors(const std::vector<std::string>& roots);
// A tree below root keeps every file of its signed manifests a second time in folder, named by its
// SHA-256: from now on a request below root whose SHA-256 is known goes to that name (empty folder:
// none). Such a name never changes meaning, so a cache between the launcher and the server can never
// serve one release's file for another's. Only a folder a trusted manifest names may be set.
void SetContentStore(const std::string& root, const std::string& folder);
// The group's roots, the preferred first.
std::vector<std::string> Mirrors();

// Removes, in folder, the temporaries and partial downloads of earlier runs that cannot be
// continued: the launcher's temporaries, numbered parts of earlier launchers, and partial files
// without their record (or records without their part). Partials with records stay.
void RemoveStaleTransferFiles(const std::string& folder);

}  // namespace platform
