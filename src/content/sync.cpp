#include "content/sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "content/held_chunks.h"
#include "content/journal.h"
#include "platform/files.h"
#include "platform/wake.h"
#include "settings/client_version.h"
#include "settings/folder_layout.h"

namespace content {

namespace {

// Chunks asked for at once. Over HTTP/1.1 each connection carries one request at a time: a few
// waiting behind each connection keep it busy while the sync takes the chunks that came, and many more
// only wait in the engine, whose every pass costs more for each (an install of 64 KiB chunks: 6.4 s
// with 32 asked at once, 6.7 s with 16, 7.2 s with 64, 8.0 s with 256; of 256 KiB chunks, 16, 32 and
// 64 take the same time). Over HTTP/2 they share one connection, and many at once hide the round trips.
constexpr size_t kInFlight = 32;
constexpr size_t kInFlightMultiplexed = 64;
// A file changes where it stands when at most this share of it lies in changed chunks; beyond,
// rebuilding it costs about the same and needs no journal.
constexpr uint64_t kInPlaceShare = 2;
constexpr uint64_t kJournalMax = uint64_t{64} << 20;
// A sync that fetches at most this much keeps its chunks in memory: a kill costs it at most that much
// again. A larger one (an install, a large patch) keeps them in the sync's folder, where the next
// start finds them and goes on at the chunk.
constexpr uint64_t kFetchInMemory = uint64_t{64} << 20;
// The in-place writes compare the new bytes with those in place by pages and write only the pages
// that differ.
constexpr size_t kPage = 4096;
// A rebuilt file is read back for its check in steps of at least this much as its pieces go in.
constexpr uint64_t kCheckStep = uint64_t{8} << 20;

struct IdHash {
    size_t operator()(const ChunkId& id) const {
        size_t h = 0;
        std::memcpy(&h, id.data(), sizeof h);
        return h;
    }
};

struct LocalChunk {
    const std::string* path;
    uint64_t offset;
    uint32_t size;
};

enum class Source { Here, Local, Staged };

struct Piece {
    uint64_t offset = 0;
    uint32_t chunk = 0;  // in the index's table
    Source source = Source::Staged;
    LocalChunk local{};
    bool done = false;  // already in the rebuilt file (a stopped sync's)
};

struct FilePlan {
    const IndexFile* file = nullptr;
    std::vector<Piece> pieces;  // every piece of the file, for a rebuild
    // Changed in place: the bytes from shiftAt on move by shift first (the file grows or shrinks by
    // whole blocks there), then the pieces of writes go in.
    bool inPlace = false;
    uint64_t shiftAt = 0;
    int64_t shift = 0;
    std::vector<Piece> writes;
};

std::string Target(const SyncRequest& request, const std::string& path) {
    return request.client + "/" + path;
}

// Reads the rebuilt files back against their SHA-256 on jobs of their own while the sync fetches the
// pieces: a file's bytes are hashed as far as its pieces are in without a gap, so that when its last
// piece comes only the rest is left to read; then the file is synced to the disk and its digest
// compared.
class FileChecks {
public:
    struct File {
        std::string path;  // none: not checked here
        uint64_t size = 0;
        platform::Sha256Digest sha256{};
    };
    explicit FileChecks(const platform::Job& owner) : m_owner(owner) {}
    ~FileChecks() {
        {
            std::lock_guard guard(m_lock);
            m_queue.clear();
        }
        Finish(false);
        for (State& state : m_states)
            if (state.fd >= 0) ::close(state.fd);
    }
    FileChecks(const FileChecks&) = delete;
    FileChecks& operator=(const FileChecks&) = delete;

    void Start(std::vector<File> files, unsigned workers) {
        m_files = std::move(files);
        m_states = std::vector<State>(m_files.size());
        for (unsigned i = 0; i < workers; ++i)
            m_workers.push_back(std::make_unique<platform::Job>([this](platform::Job&) { return Work(); }));
    }
    // The file's bytes up to upTo are in (all of them when upTo is its size).
    void Advance(size_t file, uint64_t upTo) {
        {
            std::lock_guard guard(m_lock);
            State& state = m_states[file];
            state.ready = std::max(state.ready, upTo);
            if (state.queued || state.busy) return;
            state.queued = true;
            m_queue.push_back(file);
        }
        m_added.notify_one();
    }
    // Waits for every check; with help, the calling thread takes its share of those left.
    void Finish(bool help) {
        {
            std::lock_guard guard(m_lock);
            m_closed = true;
        }
        m_added.notify_all();
        if (help) Work();
        m_workers.clear();
    }
    bool Sound(size_t file) const { return m_states[file].sound; }

private:
    struct State {
        // Under the lock: how far the pieces are in, and whether a worker has the file.
        uint64_t ready = 0;
        bool queued = false;
        bool busy = false;
        // Kept by the worker that has the file.
        uint64_t hashed = 0;
        uint64_t flushed = 0;
        bool ended = false;
        bool sound = false;
        int fd = -1;
        std::unique_ptr<platform::Sha256Stream> stream;
    };

    bool Work() {
        std::vector<unsigned char> buffer;
        for (;;) {
            std::unique_lock guard(m_lock);
            while (m_queue.empty() && !m_closed && !m_owner.Cancelling())
                m_added.wait_for(guard, std::chrono::milliseconds(100));
            if (m_queue.empty() || m_owner.Cancelling()) return true;
            const size_t file = m_queue.front();
            m_queue.pop_front();
            State& state = m_states[file];
            state.queued = false;
            state.busy = true;
            const uint64_t ready = state.ready;
            guard.unlock();
            HashTo(file, ready, buffer);
            guard.lock();
            state.busy = false;
            if (state.ready > ready && !state.ended) {
                state.queued = true;
                m_queue.push_back(file);
                guard.unlock();
                m_added.notify_one();
            }
        }
    }

    void HashTo(size_t file, uint64_t ready, std::vector<unsigned char>& buffer) {
        const File& target = m_files[file];
        State& state = m_states[file];
        if (state.ended) return;
        if (state.fd < 0) {
            state.fd = ::open(target.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            state.stream = std::make_unique<platform::Sha256Stream>();
        }
        constexpr size_t kBlock = size_t{1} << 20;
        buffer.resize(kBlock);
        bool readable = state.fd >= 0;
        while (readable && state.hashed < ready && !m_owner.Cancelling()) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, ready - state.hashed));
            ssize_t n = ::pread(state.fd, buffer.data(), want, static_cast<off_t>(state.hashed));
            if (n < 0 && errno == EINTR) continue;
            readable = n > 0;
            if (!readable) break;
            state.stream->Update(buffer.data(), static_cast<size_t>(n));
            state.hashed += static_cast<uint64_t>(n);
        }
        // What is hashed starts on its way to the disk, so the sync at the end waits only for the rest.
        if (readable && state.hashed > state.flushed) {
            ::sync_file_range(state.fd, static_cast<off_t>(state.flushed),
                              static_cast<off_t>(state.hashed - state.flushed), SYNC_FILE_RANGE_WRITE);
            state.flushed = state.hashed;
        }
        if (readable && state.hashed < target.size) return;
        state.ended = true;
        state.sound = readable && ::fsync(state.fd) == 0 && state.stream->FinalDigest() == target.sha256;
        if (state.fd >= 0) ::close(state.fd);
        state.fd = -1;
    }

    const platform::Job& m_owner;
    std::vector<File> m_files;
    std::vector<State> m_states;
    std::mutex m_lock;
    std::condition_variable m_added;
    std::deque<size_t> m_queue;
    bool m_closed = false;
    std::vector<std::unique_ptr<platform::Job>> m_workers;
};

// Unpacks and checks the chunks that came, and puts them in place, on jobs of their own while the sync
// asks for more: the check of a chunk costs about what its transfer does, so on one thread it would
// hold the transfers back. The first failure stops them all.
class Unpackers {
public:
    using Unpack = std::function<bool(uint32_t number, const platform::Transfer& transfer, unsigned char* out,
                                      std::string* reason, int* error)>;
    // Each job that ends a chunk tells ends, so the sync asks for the next at once.
    Unpackers(unsigned workers, Unpack unpack, platform::TransferEnds& ends, const platform::Job& owner)
        : m_unpack(std::move(unpack)), m_ends(ends), m_owner(owner) {
        for (unsigned i = 0; i < workers; ++i)
            m_workers.push_back(std::make_unique<platform::Job>([this](platform::Job&) { return Work(); }));
    }
    ~Unpackers() {
        {
            std::lock_guard guard(m_lock);
            m_queue.clear();
            m_closed = true;
        }
        m_changed.notify_all();
        m_workers.clear();
    }
    Unpackers(const Unpackers&) = delete;
    Unpackers& operator=(const Unpackers&) = delete;

    void Add(uint32_t number, std::unique_ptr<platform::Transfer> transfer) {
        {
            std::lock_guard guard(m_lock);
            m_queue.emplace_back(number, std::move(transfer));
            ++m_pending;
        }
        m_changed.notify_one();
    }
    // The chunks added and not yet in place.
    size_t Pending() {
        std::lock_guard guard(m_lock);
        return m_pending;
    }
    bool Failed() {
        std::lock_guard guard(m_lock);
        return m_failed;
    }
    // Waits for every chunk added; false with the first failure's reason and error.
    bool Finish(std::string* reason, int* error) {
        std::unique_lock guard(m_lock);
        while (m_pending != 0 && !m_failed && !m_owner.Cancelling())
            m_changed.wait_for(guard, std::chrono::milliseconds(100));
        if (m_failed) {
            *reason = m_reason;
            *error = m_error;
        }
        return m_pending == 0 && !m_failed;
    }

private:
    bool Work() {
        std::vector<unsigned char> out(kMaxChunk);
        for (;;) {
            std::unique_lock guard(m_lock);
            while (m_queue.empty() && !m_closed && !m_owner.Cancelling())
                m_changed.wait_for(guard, std::chrono::milliseconds(100));
            if (m_queue.empty() || m_owner.Cancelling()) return true;
            auto [number, transfer] = std::move(m_queue.front());
            m_queue.pop_front();
            guard.unlock();
            std::string reason;
            int error = 0;
            const bool done = m_unpack(number, *transfer, out.data(), &reason, &error);
            transfer.reset();
            guard.lock();
            --m_pending;
            if (!done && !m_failed) {
                m_failed = true;
                m_reason = std::move(reason);
                m_error = error;
                m_queue.clear();
            }
            guard.unlock();
            m_changed.notify_all();
            m_ends.Tell();
        }
    }

    Unpack m_unpack;
    platform::TransferEnds& m_ends;
    const platform::Job& m_owner;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::pair<uint32_t, std::unique_ptr<platform::Transfer>>> m_queue;
    size_t m_pending = 0;
    bool m_closed = false;
    bool m_failed = false;
    std::string m_reason;
    int m_error = 0;
    std::vector<std::unique_ptr<platform::Job>> m_workers;
};

class Run {
public:
    Run(const platform::HttpSession& session, const ChunkIndex& index, const SyncRequest& request,
        platform::Job& job)
        : m_session(session),
          m_index(index),
          m_request(request),
          m_job(job),
          m_held(request.state),
          m_checks(job) {}
    ~Run() {
        for (const auto& [plan, fd] : m_open) ::close(fd);
    }

    SyncResult Go();

private:
    SyncResult End(SyncEnd end, std::string reason = {}) {
        m_result.end = m_job.Cancelling() && end != SyncEnd::Done ? SyncEnd::Cancelled : end;
        m_result.reason = std::move(reason);
        return m_result;
    }
    SyncResult Failed(const std::string& reason, int error = 0) {
        m_result.error = error;
        return End(error == ENOSPC || error == EDQUOT ? SyncEnd::DiskFull : SyncEnd::Failed, reason);
    }
    // The progress, and a wake-up of the window's thread ten times a second so its bar follows.
    void Report() {
        m_job.Report(m_result.count.fetched + m_result.count.written, m_total);
        auto now = std::chrono::steady_clock::now();
        if (now - m_lastWake >= std::chrono::milliseconds(100)) {
            m_lastWake = now;
            platform::WakeUp();
        }
    }

    void Plan();
    void PlanFetches();
    template <typename IsHere>
    void PlanInPlace(FilePlan& plan, const HeldFile& held, const IsHere& isHere);
    bool StageLocalCopies(std::string* reason, int* error);
    // Keeps a chunk's stored bytes until its file is written: in memory or in the sync's folder.
    bool Keep(const IndexChunk& chunk, std::string stored, int* error);
    std::string StagedFile(const ChunkId& id) const {
        return m_request.state + "/chunks/" + platform::HexOf(id.data(), id.size());
    }
    bool Fetch(std::string* reason, int* error);
    // A chunk that came, unpacked and checked into out, to its places (on an unpacking job).
    bool Unpack(uint32_t number, const platform::Transfer& transfer, unsigned char* out, std::string* reason,
                int* error);
    // A fetched chunk's checked bytes to its places; stored, when given, is what the store sent.
    bool Deliver(uint32_t number, std::string_view bytes, const std::string* stored, std::string* reason,
                 int* error);
    // The bytes of a difference's bases, laid end to end, from the folder's files.
    bool ReadBases(const ChunkDelta& delta, std::string& bases, std::string* reason);
    bool ReadPiece(const Piece& piece, int here, std::string& bytes, std::string* reason);
    // A rebuilt file is written in the sync's own folder under its path, where a stopped sync finds it
    // again: its pieces go in where they belong as they come (those of the client folder first, then
    // the fetched ones), and it moves to its target once it is whole and checked. The client folder
    // holds nothing of a sync that has not finished its file.
    std::string RebuildFile(const FilePlan& plan) const {
        return m_request.state + "/files/" + plan.file->path;
    }
    bool PrepareRebuild(FilePlan& plan, std::string* reason, int* error);
    bool PutPiece(size_t plan, uint64_t offset, std::string_view bytes, std::string* reason, int* error);
    // The pieces of the rebuilt files are marked as they go in, and the checks told how far each file
    // is in without a gap; true when the file is whole.
    void CountPieces();
    bool TellChecks(size_t plan);
    bool FillFromFolder(std::string* reason, int* error);
    bool CommitRebuilds(std::string* reason, int* error);
    bool Rebuild(const FilePlan& plan, std::string* reason, int* error);
    bool ChangeInPlace(const FilePlan& plan, std::string* reason, int* error);
    bool SafeFolderFor(const std::string& path);
    void GiveMode(const IndexFile& file);

    const platform::HttpSession& m_session;
    const ChunkIndex& m_index;
    const SyncRequest& m_request;
    platform::Job& m_job;
    HeldChunks m_held;
    std::unordered_map<ChunkId, LocalChunk, IdHash> m_local;
    std::vector<FilePlan> m_plans;
    std::vector<uint32_t> m_toFetch;
    // Where each fetched chunk goes: the rebuilt files (plan, offset) and the in-place writes.
    std::unordered_map<uint32_t, std::vector<std::pair<size_t, uint64_t>>> m_destinations;
    std::vector<char> m_keepForInPlace;
    // The chunks fetched as their differences to chunks the folder holds.
    std::unordered_map<uint32_t, const ChunkDelta*> m_byDelta;
    bool m_inMemory = false;
    std::unordered_map<ChunkId, std::string, IdHash> m_kept;
    uint64_t m_total = 0;
    SyncResult m_result;
    struct FileProgress {
        std::vector<char> in;  // each piece, in the file's order
        size_t next = 0;       // the first piece not in
        uint64_t told = 0;     // how far the checks were told the file is in
    };
    std::vector<FileProgress> m_progress;    // of the rebuilt files, once the fetching begins
    std::unordered_map<size_t, int> m_open;  // the rebuilt files open for their pieces
    FileChecks m_checks;
    std::chrono::steady_clock::time_point m_lastWake{};
    // Held by the unpacking job that puts a chunk in place: the rebuilt files, the kept chunks, the
    // counts and the progress are the sync's.
    std::mutex m_delivering;
};

bool ReadAt(int fd, uint64_t offset, std::string& bytes, size_t size) {
    bytes.resize(size);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Moves the rebuilt file to its target in one step; from another file system (a client folder
// elsewhere) it is copied beside the target and renamed.
bool MoveInPlace(const std::string& from, const std::string& to, uint64_t size, int* error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return *error = errno, false;
    struct stat st {};
    platform::AtomicFile out(to, ::stat(from.c_str(), &st) == 0 ? st.st_mode & 07777 : 0644);
    if (!platform::CopyFileRange(from, 0, size, out) || !out.Commit()) {
        *error = out.Error() != 0 ? out.Error() : EIO;
        return false;
    }
    platform::DeleteFile(from);
    return true;
}

bool WriteStaged(const std::string& path, std::string_view bytes, int* error) {
    const std::string temporary = path + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return *error = errno, false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    *error = done == bytes.size() ? 0 : errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && *error == 0) *error = errno;
    if (*error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) *error = errno;
    if (*error != 0) ::unlink(temporary.c_str());
    return *error == 0;
}

}  // namespace

bool Run::SafeFolderFor(const std::string& path) {
    // Every folder on the way below the client folder is a real folder (made when missing), never a
    // link that would lead a write elsewhere.
    std::string folder = m_request.client;
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
        folder += "/" + path.substr(start, slash - start);
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) {
            if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
            if (::lstat(folder.c_str(), &st) != 0) return false;
        }
        if (!S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

void Run::Plan() {
    for (const auto& [path, held] : m_held.Files()) {
        uint64_t offset = 0;
        for (const Chunk& chunk : held.chunks) {
            m_local.emplace(IdOf(chunk.sha256), LocalChunk{&path, offset, chunk.size});
            offset += chunk.size;
        }
    }
    for (const IndexFile& file : m_index.files) {
        const HeldFile* held = m_held.Find(file.path);
        if (held != nullptr && held->key.size == file.size && held->sha256 == file.sha256) {
            GiveMode(file);
            continue;
        }
        // The chunks the file holds now, by where they start.
        std::unordered_map<uint64_t, ChunkId> here;
        if (held != nullptr) {
            uint64_t offset = 0;
            for (const Chunk& chunk : held->chunks) {
                here.emplace(offset, IdOf(chunk.sha256));
                offset += chunk.size;
            }
        }
        FilePlan plan{&file, {}, false, 0, 0, {}};
        auto isHere = [&here](uint64_t at, const ChunkId& id) {
            auto found = here.find(at);
            return found != here.end() && found->second == id;
        };
        uint64_t offset = 0;
        for (uint32_t number : file.chunks) {
            const IndexChunk& chunk = m_index.chunks[number];
            Piece piece{offset, number, Source::Staged, {}};
            if (isHere(offset, chunk.id)) {
                piece.source = Source::Here;
            } else if (auto local = m_local.find(chunk.id); local != m_local.end()) {
                piece.source = Source::Local;
                piece.local = local->second;
            }
            plan.pieces.push_back(piece);
            offset += chunk.size;
        }
        if (held != nullptr) PlanInPlace(plan, *held, isHere);
        m_result.count.writeBytes += plan.inPlace ? 0 : file.size;
        for (const Piece& piece : plan.writes) m_result.count.writeBytes += m_index.chunks[piece.chunk].size;
        m_plans.push_back(std::move(plan));
    }
}

void Run::PlanFetches() {
    // Each chunk no local file holds is fetched once, for every place it goes.
    std::vector<char> wanted(m_index.chunks.size(), 0);
    m_keepForInPlace.assign(m_index.chunks.size(), 0);
    for (size_t i = 0; i < m_plans.size(); ++i) {
        const FilePlan& plan = m_plans[i];
        for (const Piece& piece : plan.inPlace ? plan.writes : plan.pieces) {
            if (piece.source != Source::Staged || piece.done) continue;
            if (plan.inPlace)
                m_keepForInPlace[piece.chunk] = 1;
            else
                m_destinations[piece.chunk].emplace_back(i, piece.offset);
            if (!std::exchange(wanted[piece.chunk], char{1})) m_toFetch.push_back(piece.chunk);
        }
    }
    // A chunk staged by an earlier sync that stopped is not fetched again.
    std::erase_if(m_toFetch, [this](uint32_t number) {
        const IndexChunk& chunk = m_index.chunks[number];
        return platform::FileSize(StagedFile(chunk.id)).has_value();
    });
    // A chunk whose difference to chunks the folder holds is published comes as that difference.
    for (const ChunkDelta& delta : m_index.deltas)
        if (std::all_of(delta.bases.begin(), delta.bases.end(),
                        [this](const ChunkId& id) { return m_local.contains(id); }))
            m_byDelta.emplace(delta.chunk, &delta);
    for (uint32_t number : m_toFetch) {
        auto delta = m_byDelta.find(number);
        m_result.count.fetchBytes +=
            delta != m_byDelta.end() ? delta->second->stored : m_index.chunks[number].stored;
    }
    m_inMemory = m_result.count.fetchBytes <= kFetchInMemory;
    m_result.count.fetchChunks = m_toFetch.size();
    m_result.count.files = m_plans.size();
    m_total = m_result.count.fetchBytes + m_result.count.writeBytes;
}

template <typename IsHere>
void Run::PlanInPlace(FilePlan& plan, const HeldFile& held, const IsHere& isHere) {
    const IndexFile& file = *plan.file;
    const uint64_t before = held.key.size;
    int64_t shift = static_cast<int64_t>(file.size) - static_cast<int64_t>(before);
    uint64_t shiftAt = 0;
    if (shift != 0) {
        // A file that grows or shrinks by whole blocks moves its tail where the bytes begin to stand
        // shifted (at the block there), as the file system can without copying; any other length is
        // rebuilt. The shift begins after the last chunk that stands where it stood before the first
        // chunk that stands shifted.
        struct stat st {};
        const uint64_t block = ::stat(Target(m_request, file.path).c_str(), &st) == 0 ? st.st_blksize : 0;
        const uint64_t moved = static_cast<uint64_t>(shift > 0 ? shift : -shift);
        if (block == 0 || moved % block != 0) return;
        uint64_t firstShifted = file.size, lastKept = 0;
        for (const Piece& piece : plan.pieces) {
            const IndexChunk& chunk = m_index.chunks[piece.chunk];
            const int64_t from = static_cast<int64_t>(piece.offset) - shift;
            if (piece.source != Source::Here && from >= 0 && isHere(static_cast<uint64_t>(from), chunk.id)) {
                firstShifted = piece.offset;
                break;
            }
        }
        for (const Piece& piece : plan.pieces)
            if (piece.source == Source::Here &&
                piece.offset + m_index.chunks[piece.chunk].size <= firstShifted)
                lastKept = piece.offset + m_index.chunks[piece.chunk].size;
        shiftAt = lastKept / block * block;
        if (shift > 0 ? shiftAt >= before : shiftAt + moved >= before) return;
    }
    const uint64_t kept = shift > 0 ? shiftAt + static_cast<uint64_t>(shift) : shiftAt;
    uint64_t changed = 0;
    std::vector<Piece> writes;
    for (const Piece& piece : plan.pieces) {
        const IndexChunk& chunk = m_index.chunks[piece.chunk];
        bool stays =
            shift == 0
                ? piece.source == Source::Here
                : (piece.offset + chunk.size <= shiftAt && isHere(piece.offset, chunk.id)) ||
                      (piece.offset >= kept &&
                       isHere(static_cast<uint64_t>(static_cast<int64_t>(piece.offset) - shift), chunk.id));
        if (stays) continue;
        changed += chunk.size;
        Piece write = piece;
        // A piece here before a shift is elsewhere after it: read from where it stands now.
        if (write.source == Source::Here) {
            write.source = Source::Local;
            write.local = {&file.path, piece.offset, chunk.size};
        }
        writes.push_back(write);
    }
    if (changed > file.size / kInPlaceShare || changed > kJournalMax) return;
    plan.inPlace = true;
    plan.shiftAt = shiftAt;
    plan.shift = shift;
    plan.writes = std::move(writes);
}

bool Run::StageLocalCopies(std::string* reason, int* error) {
    // A chunk taken from another file of the folder is staged before any file changes: that file may
    // be rewritten before the chunk is needed.
    for (FilePlan& plan : m_plans) {
        if (!plan.inPlace) continue;
        for (Piece& piece : plan.writes) {
            if (piece.source != Source::Local || *piece.local.path == plan.file->path) continue;
            const IndexChunk& chunk = m_index.chunks[piece.chunk];
            if (!m_kept.contains(chunk.id) && !platform::FileSize(StagedFile(chunk.id))) {
                std::string bytes;
                if (!ReadPiece(piece, -1, bytes, reason)) return false;
                std::optional<std::string> packed =
                    PackChunk(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 1);
                if (!packed || !Keep(chunk, std::move(*packed), error)) {
                    *reason = "cannot stage a chunk of " + *piece.local.path;
                    return false;
                }
            }
            piece.source = Source::Staged;
        }
    }
    return true;
}

bool Run::Keep(const IndexChunk& chunk, std::string stored, int* error) {
    if (m_inMemory) {
        // A packed chunk comes in room for the worst case; kept, it takes only its bytes.
        stored.shrink_to_fit();
        m_kept[chunk.id] = std::move(stored);
        return true;
    }
    return WriteStaged(StagedFile(chunk.id), stored, error);
}

bool Run::ReadBases(const ChunkDelta& delta, std::string& bases, std::string* reason) {
    std::string bytes;
    for (const ChunkId& id : delta.bases) {
        const LocalChunk& local = m_local.at(id);
        int fd = ::open(Target(m_request, *local.path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        bool ok = fd >= 0 && ReadAt(fd, local.offset, bytes, local.size) &&
                  IdOf(platform::Sha256Of(bytes.data(), bytes.size())) == id;
        if (fd >= 0) ::close(fd);
        if (!ok) {
            *reason = "a chunk of the client changed under the sync; it starts again at the next start";
            return false;
        }
        bases += bytes;
    }
    return true;
}

bool Run::Deliver(uint32_t number, std::string_view bytes, const std::string* stored, std::string* reason,
                  int* error) {
    const IndexChunk& chunk = m_index.chunks[number];
    if (auto places = m_destinations.find(number); places != m_destinations.end())
        for (const auto& [plan, offset] : places->second)
            if (!PutPiece(plan, offset, bytes, reason, error)) return false;
    if (!m_keepForInPlace[number]) return true;
    std::optional<std::string> packed;
    if (stored == nullptr &&
        !(packed = PackChunk(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 1))) {
        *reason = "cannot pack a chunk";
        return false;
    }
    if (!Keep(chunk, packed ? std::move(*packed) : *stored, error)) {
        *reason = "cannot stage a chunk: " + std::string(std::strerror(*error));
        return false;
    }
    return true;
}

bool Run::Fetch(std::string* reason, int* error) {
    CountPieces();
    // Chunks an earlier, stopped sync staged go where they belong first.
    std::vector<char> fetching(m_index.chunks.size(), 0);
    for (uint32_t number : m_toFetch) fetching[number] = 1;
    for (auto& [number, places] : m_destinations) {
        if (fetching[number]) continue;
        std::string bytes;
        if (!ReadPiece(Piece{0, number, Source::Staged, {}, false}, -1, bytes, reason)) return false;
        for (const auto& [plan, offset] : places)
            if (!PutPiece(plan, offset, bytes, reason, error)) return false;
    }
    std::deque<uint32_t> waiting(m_toFetch.begin(), m_toFetch.end());
    platform::TransferEnds ends;
    std::vector<std::pair<uint32_t, std::unique_ptr<platform::Transfer>>> running;
    Unpackers unpackers(
        std::max(std::thread::hardware_concurrency(), 2u),
        [this](uint32_t number, const platform::Transfer& transfer, unsigned char* out, std::string* why,
               int* code) { return Unpack(number, transfer, out, why, code); },
        ends, m_job);
    size_t inFlight = kInFlight;
    while (!waiting.empty() || !running.empty()) {
        if (m_job.Cancelling()) return false;
        // A chunk that came and waits for its unpacking still counts: the memory held stays bounded.
        while (!waiting.empty() && running.size() + unpackers.Pending() < inFlight) {
            const IndexChunk& chunk = m_index.chunks[waiting.front()];
            auto delta = m_byDelta.find(waiting.front());
            const bool byDelta = delta != m_byDelta.end();
            const uint32_t stored = byDelta ? delta->second->stored : chunk.stored;
            platform::TransferRequest request{
                .url = m_request.treeRoot + "/" +
                       (byDelta ? DeltaStorePath(m_index.store, chunk.id, delta->second->bases)
                                : ChunkStorePath(m_index.store, chunk.id)),
                .maxBytes = stored,
                .expectedSize = stored,
                .maxBytesPerSecond = m_request.maxBytesPerSecond,
                .wakesMainLoop = false,
                .ends = &ends};
            running.emplace_back(waiting.front(), std::make_unique<platform::Transfer>(m_session, request));
            waiting.pop_front();
        }
        // Any of them that ends, or any unpacking done, wakes the sync, which hands on each that ended.
        ends.Wait(std::chrono::milliseconds(100));
        if (unpackers.Failed()) break;
        for (auto it = running.begin(); it != running.end();) {
            if (!it->second->Finished()) {
                ++it;
                continue;
            }
            platform::TransferResult result = it->second->Result();
            if (result.state != platform::TransferState::Succeeded) {
                const IndexChunk& chunk = m_index.chunks[it->first];
                *reason = "chunk " + platform::HexOf(chunk.id.data(), chunk.id.size()) + ": " + result.error;
                m_result.refused = result.mismatch;
                return false;
            }
            if (result.multiplexed) inFlight = kInFlightMultiplexed;
            unpackers.Add(it->first, std::move(it->second));
            it = running.erase(it);
        }
    }
    return unpackers.Finish(reason, error);
}

bool Run::Unpack(uint32_t number, const platform::Transfer& transfer, unsigned char* out, std::string* reason,
                 int* error) {
    const IndexChunk& chunk = m_index.chunks[number];
    const std::string& body = transfer.Body();
    auto delta = m_byDelta.find(number);
    std::string bases;
    if (delta != m_byDelta.end() && !ReadBases(*delta->second, bases, reason)) return false;
    const bool sound =
        delta != m_byDelta.end() ? UnpackDelta(body, chunk, bases, out) : UnpackChunk(body, chunk, out);
    std::lock_guard guard(m_delivering);
    if (!sound) {
        *reason =
            "the store answered other bytes for chunk " + platform::HexOf(chunk.id.data(), chunk.id.size());
        m_result.refused = true;
        return false;
    }
    if (!Deliver(number, std::string_view(reinterpret_cast<const char*>(out), chunk.size),
                 delta == m_byDelta.end() ? &body : nullptr, reason, error))
        return false;
    m_result.count.fetched += body.size();
    Report();
    return true;
}

// The bytes of a piece, checked against the chunk's name: from the file open as here (-1: none), from
// another local file, or from the staged chunk.
bool Run::ReadPiece(const Piece& piece, int here, std::string& bytes, std::string* reason) {
    const IndexChunk& chunk = m_index.chunks[piece.chunk];
    bool ok = false;
    if (piece.source == Source::Staged) {
        auto kept = m_kept.find(chunk.id);
        std::optional<std::string> stored =
            kept != m_kept.end() ? std::optional<std::string>(kept->second)
                                 : platform::ReadFile(StagedFile(chunk.id), StoredMax(chunk.size));
        bytes.resize(chunk.size);
        ok = stored && UnpackChunk(*stored, chunk, reinterpret_cast<unsigned char*>(bytes.data()));
        if (!ok) platform::DeleteFile(StagedFile(chunk.id));
    } else {
        const bool fromHere = piece.source == Source::Here;
        int fd = fromHere ? here
                          : ::open(Target(m_request, *piece.local.path).c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ok = fd >= 0 && ReadAt(fd, fromHere ? piece.offset : piece.local.offset, bytes, chunk.size) &&
             IdOf(platform::Sha256Of(bytes.data(), bytes.size())) == chunk.id;
        if (!fromHere && fd >= 0) ::close(fd);
    }
    if (!ok)
        *reason = "a chunk of " + std::string(piece.source == Source::Staged ? "the staging" : "the client") +
                  " changed under the sync; it starts again at the next start";
    return ok;
}

bool Run::PrepareRebuild(FilePlan& plan, std::string* reason, int* error) {
    const IndexFile& file = *plan.file;
    if (!SafeFolderFor(file.path)) {
        *reason = "a folder on the way to " + file.path + " is not a folder";
        return false;
    }
    const std::string path = RebuildFile(plan);
    platform::CreateFolders(path.substr(0, path.rfind('/')));
    int fd = platform::OpenOwnFile(path, O_RDWR);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        *error = errno;
        if (fd >= 0) ::close(fd);
        *reason = "cannot write " + file.path + ": " + std::strerror(*error);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) == file.size) {
        // What a stopped sync put in stays: each piece found whole where it belongs is done.
        std::string bytes;
        for (Piece& piece : plan.pieces) {
            const IndexChunk& chunk = m_index.chunks[piece.chunk];
            piece.done = ReadAt(fd, piece.offset, bytes, chunk.size) &&
                         IdOf(platform::Sha256Of(bytes.data(), bytes.size())) == chunk.id;
            if (piece.done) m_result.count.writeBytes -= chunk.size;
        }
    } else if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(file.size)) != 0) {
        *error = errno;
        ::close(fd);
        *reason = "cannot write " + file.path + ": " + std::strerror(*error);
        return false;
    }
    // The file's room is taken now: a disk that another program fills meanwhile stops the sync here,
    // before the client changes, rather than half way through the chunks. A file system that cannot
    // reserve room gets the pieces as they come.
    if (file.size != 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(file.size)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT)) {
        *error = errno;
        ::close(fd);
        *reason = "no room for " + file.path;
        return false;
    }
    ::close(fd);
    return true;
}

bool Run::PutPiece(size_t i, uint64_t offset, std::string_view bytes, std::string* reason, int* error) {
    const FilePlan& plan = m_plans[i];
    auto open = m_open.find(i);
    if (open == m_open.end()) {
        int fd = ::open(RebuildFile(plan).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            *error = errno;
            *reason = "cannot write " + plan.file->path + ": " + std::strerror(*error);
            return false;
        }
        open = m_open.emplace(i, fd).first;
    }
    if (!platform::WriteAt(open->second, offset, bytes.data(), bytes.size(), error)) {
        *reason = "cannot write " + plan.file->path + ": " + std::strerror(*error != 0 ? *error : EIO);
        return false;
    }
    m_result.count.written += bytes.size();
    Report();
    if (m_progress.empty()) return true;
    const std::vector<Piece>& pieces = plan.pieces;
    auto at = std::lower_bound(pieces.begin(), pieces.end(), offset,
                               [](const Piece& piece, uint64_t where) { return piece.offset < where; });
    m_progress[i].in[static_cast<size_t>(at - pieces.begin())] = 1;
    if (TellChecks(i)) {
        ::close(open->second);
        m_open.erase(open);
    }
    return true;
}

bool Run::TellChecks(size_t i) {
    const FilePlan& plan = m_plans[i];
    FileProgress& progress = m_progress[i];
    while (progress.next < progress.in.size() && progress.in[progress.next] != 0) ++progress.next;
    const bool whole = progress.next == progress.in.size();
    const uint64_t upTo = whole ? plan.file->size : plan.pieces[progress.next].offset;
    if (whole || upTo - progress.told >= kCheckStep) {
        progress.told = upTo;
        m_checks.Advance(i, upTo);
    }
    return whole;
}

void Run::CountPieces() {
    for (const auto& [plan, fd] : m_open) ::close(fd);
    m_open.clear();
    std::vector<FileChecks::File> files(m_plans.size());
    m_progress.assign(m_plans.size(), {});
    for (size_t i = 0; i < m_plans.size(); ++i) {
        const FilePlan& plan = m_plans[i];
        if (plan.inPlace) continue;
        files[i] = {RebuildFile(plan), plan.file->size, plan.file->sha256};
        // What a stopped sync put in and what the folder held are in already.
        for (const Piece& piece : plan.pieces)
            m_progress[i].in.push_back(piece.done || piece.source != Source::Staged ? 1 : 0);
    }
    m_checks.Start(std::move(files), std::max(std::thread::hardware_concurrency(), 2u) - 1);
    for (size_t i = 0; i < m_plans.size(); ++i)
        if (!m_plans[i].inPlace) TellChecks(i);
}

bool Run::FillFromFolder(std::string* reason, int* error) {
    // Every piece the folder holds goes into the rebuilt files before any of them takes its name: the
    // files they come from are all as they were.
    std::string bytes;
    for (size_t i = 0; i < m_plans.size(); ++i) {
        const FilePlan& plan = m_plans[i];
        if (plan.inPlace) continue;
        int here = ::open(Target(m_request, plan.file->path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        for (const Piece& piece : plan.pieces) {
            if (piece.done || piece.source == Source::Staged) continue;
            if (m_job.Cancelling() || !ReadPiece(piece, here, bytes, reason) ||
                !PutPiece(i, piece.offset, bytes, reason, error)) {
                if (here >= 0) ::close(here);
                return false;
            }
        }
        if (here >= 0) ::close(here);
    }
    return true;
}

bool Run::CommitRebuilds(std::string* reason, int* error) {
    // Each rebuilt file is checked whole (most while the others' chunks came), then takes its name.
    m_checks.Finish(true);
    for (size_t i = 0; i < m_plans.size(); ++i) {
        const FilePlan& plan = m_plans[i];
        if (plan.inPlace) continue;
        if (m_job.Cancelling()) return false;
        const std::string target = Target(m_request, plan.file->path);
        if (!m_checks.Sound(i)) {
            // A file that does not come out right is made anew by the next sync.
            platform::DeleteFile(RebuildFile(plan));
            *reason = plan.file->path + " does not come out as the release has it";
            m_result.refused = true;
            return false;
        }
        if (plan.file->executable) ::chmod(RebuildFile(plan).c_str(), 0755);
        if (!MoveInPlace(RebuildFile(plan), target, plan.file->size, error)) {
            *reason = "cannot put " + plan.file->path + " in place: " + std::strerror(*error);
            return false;
        }
        platform::SyncParentFolder(target);
        if (std::optional<FileKey> key = KeyOf(target))
            m_held.Put(plan.file->path, *key, m_index, *plan.file);
    }
    return true;
}

bool Run::Rebuild(const FilePlan& plan, std::string* reason, int* error) {
    const IndexFile& file = *plan.file;
    const std::string target = Target(m_request, file.path);
    if (!SafeFolderFor(file.path)) {
        *reason = "a folder on the way to " + file.path + " is not a folder";
        return false;
    }
    int here = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    platform::AtomicFile out(target);
    platform::Sha256Stream sha;
    std::string bytes;
    bool ok = out.IsOpen();
    if (ok && file.executable) out.SetMode(0755);
    for (const Piece& piece : plan.pieces) {
        if (!ok || m_job.Cancelling()) break;
        ok = ReadPiece(piece, here, bytes, reason);
        if (!ok) break;
        sha.Update(bytes.data(), bytes.size());
        ok = out.Write(bytes.data(), bytes.size());
        m_result.count.written += bytes.size();
        Report();
    }
    if (here >= 0) ::close(here);
    if (ok && !m_job.Cancelling() && sha.FinalDigest() != file.sha256) {
        *reason = file.path + " does not come out as the release has it";
        m_result.refused = true;
        return false;
    }
    if (!ok || m_job.Cancelling() || !out.Commit()) {
        *error = out.Error();
        if (reason->empty())
            *reason = "cannot write " + file.path + ": " + std::strerror(*error != 0 ? *error : EIO);
        return false;
    }
    if (std::optional<FileKey> key = KeyOf(target)) m_held.Put(file.path, *key, m_index, file);
    return true;
}

bool Run::ChangeInPlace(const FilePlan& plan, std::string* reason, int* error) {
    const IndexFile& file = *plan.file;
    const std::string target = Target(m_request, file.path);
    const HeldFile* held = m_held.Find(file.path);
    Journal journal{
        file.path,   file.size, held != nullptr ? held->key.size : file.size, plan.shiftAt, plan.shift,
        file.sha256, {}};
    // Where the bytes at offset of the new file stand now: the same place before the shift, moved by it
    // after; none in the room the shift makes.
    const uint64_t kept = plan.shift > 0 ? plan.shiftAt + static_cast<uint64_t>(plan.shift) : plan.shiftAt;
    auto before = [&](uint64_t offset, size_t size) -> std::optional<uint64_t> {
        if (plan.shift == 0 || offset + size <= plan.shiftAt) return offset;
        if (offset >= kept) return static_cast<uint64_t>(static_cast<int64_t>(offset) - plan.shift);
        return std::nullopt;
    };
    int here = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string bytes, now;
    for (const Piece& piece : plan.writes) {
        if (!ReadPiece(piece, here, bytes, reason)) {
            if (here >= 0) ::close(here);
            return false;
        }
        std::optional<uint64_t> from = before(piece.offset, bytes.size());
        if (!from || here < 0 || !ReadAt(here, *from, now, bytes.size())) now.clear();
        // Only the pages that differ from what stands there are written.
        for (size_t at = 0; at < bytes.size();) {
            size_t end = std::min(bytes.size(), (piece.offset + at) / kPage * kPage + kPage - piece.offset);
            bool same =
                now.size() == bytes.size() && std::memcmp(bytes.data() + at, now.data() + at, end - at) == 0;
            if (!same) {
                if (!journal.writes.empty() &&
                    journal.writes.back().offset + journal.writes.back().bytes.size() == piece.offset + at)
                    journal.writes.back().bytes.append(bytes, at, end - at);
                else
                    journal.writes.push_back({piece.offset + at, bytes.substr(at, end - at)});
            }
            at = end;
        }
    }
    if (here >= 0) ::close(here);
    if (!WriteJournal(m_request.state, journal, error)) {
        *reason = "cannot write the journal: " + std::string(std::strerror(*error));
        return false;
    }
    bool cannotShift = false;
    if (!PlayJournal(m_request.client, journal, reason, &cannotShift)) {
        if (!cannotShift) return false;
        // This file system cannot move a file's bytes: the file is rebuilt beside itself instead.
        DropJournal(m_request.state);
        reason->clear();
        return Rebuild(plan, reason, error);
    }
    DropJournal(m_request.state);
    for (const Piece& piece : plan.writes) m_result.count.written += m_index.chunks[piece.chunk].size;
    Report();
    if (platform::Sha256OfFile(target) != platform::HexOf(file.sha256.data(), file.sha256.size())) {
        m_held.Forget(file.path);
        *reason = file.path + " does not come out as the release has it";
        m_result.refused = true;
        return false;
    }
    GiveMode(file);
    if (std::optional<FileKey> key = KeyOf(target)) m_held.Put(file.path, *key, m_index, file);
    return true;
}

void Run::GiveMode(const IndexFile& file) {
    // A program of the release can be started; the player's own mode bits are left otherwise.
    const std::string target = Target(m_request, file.path);
    struct stat st {};
    if (file.executable && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & S_IXUSR) == 0)
        ::chmod(target.c_str(), (st.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH);
}

SyncResult Run::Go() {
    std::string reason;
    int error = 0;
    if (!platform::CreateFolders(m_request.state + "/chunks"))
        return Failed("cannot make " + m_request.state);
    // An install begins in an empty folder of its own.
    if (!platform::CreateFolders(m_request.client)) return Failed("cannot make " + m_request.client);
    if (!FinishJournal(m_request.state, m_request.client, &reason)) return Failed(reason);

    // What the folder holds: the release's files and those of the client's release that go.
    std::vector<std::string> paths;
    for (const IndexFile& file : m_index.files) paths.push_back(file.path);
    for (const GoneFiles& gone : m_index.gone)
        if (gone.version == m_request.fromVersion)
            paths.insert(paths.end(), gone.paths.begin(), gone.paths.end());
    m_job.Report(0, 0);
    unsigned threads =
        m_request.threads != 0 ? m_request.threads : std::max(std::thread::hardware_concurrency(), 1u);
    if (m_request.recheck) m_held.ForgetCached();
    if (!m_held.Look(m_request.client, paths, threads, m_job.CancelFlag())) return End(SyncEnd::Cancelled);

    Plan();
    // Room for the chunks kept on the disk, the rebuilt files beside their targets, and what the files
    // changed in place grow by.
    uint64_t need = uint64_t{1} << 20;
    for (const FilePlan& plan : m_plans) {
        const HeldFile* held = m_held.Find(plan.file->path);
        const uint64_t before = held != nullptr ? held->key.size : 0;
        const std::optional<uint64_t> begun = platform::FileSize(RebuildFile(plan));
        if (!plan.inPlace) need += plan.file->size - std::min(plan.file->size, begun.value_or(0));
        if (plan.inPlace && plan.file->size > before) need += plan.file->size - before;
    }
    std::optional<uint64_t> free = platform::FreeDiskSpace(m_request.client);
    auto tooSmall = [&](uint64_t bytes) {
        return End(SyncEnd::DiskFull, "the sync needs " + std::to_string(bytes) + " bytes, the disk has " +
                                          std::to_string(*free));
    };
    // Told before anything is written.
    if (free && *free < need) return tooSmall(need);
    for (FilePlan& plan : m_plans)
        if (!plan.inPlace && !PrepareRebuild(plan, &reason, &error)) return Failed(reason, error);
    PlanFetches();
    if (!m_inMemory) need += m_result.count.fetchBytes;
    if (free && *free < need) return tooSmall(need);
    Report();

    if (!StageLocalCopies(&reason, &error) || !FillFromFolder(&reason, &error) || !Fetch(&reason, &error) ||
        !CommitRebuilds(&reason, &error)) {
        m_held.Save();
        return Failed(reason, error);
    }
    for (const FilePlan& plan : m_plans) {
        if (!plan.inPlace) continue;
        if (m_job.Cancelling()) return End(SyncEnd::Cancelled);
        if (!ChangeInPlace(plan, &reason, &error)) {
            m_held.Save();
            return Failed(reason, error);
        }
    }
    for (const GoneFiles& gone : m_index.gone) {
        if (gone.version != m_request.fromVersion) continue;
        for (const std::string& path : gone.paths) {
            if (KeyOf(Target(m_request, path))) platform::DeleteFile(Target(m_request, path));
            m_held.Forget(path);
        }
    }
    // The release's name goes in last: a client that does not say the new version is never started.
    platform::AtomicFile versionFile(ClientFolder(m_request.client).VersionFile());
    const std::string versionBytes = ClientVersionFileBytes(m_index.version);
    if (!versionFile.Write(versionBytes.data(), versionBytes.size()) || !versionFile.Commit())
        return Failed("cannot write " + std::string(ClientFolder::kVersionFileName), versionFile.Error());
    m_held.Save();
    std::error_code ec;
    std::filesystem::remove_all(m_request.state + "/chunks", ec);
    std::filesystem::remove_all(m_request.state + "/files", ec);
    return End(SyncEnd::Done);
}

SyncResult SyncClient(const platform::HttpSession& session, const ChunkIndex& index,
                      const SyncRequest& request, platform::Job& job) {
    // The folders as the system names them: the launcher's own paths may hold "\\" between names.
    SyncRequest native = request;
    native.client = platform::NativePath(request.client);
    native.state = platform::NativePath(request.state);
    return Run(session, index, native, job).Go();
}

}  // namespace content
