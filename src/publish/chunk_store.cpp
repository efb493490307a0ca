/*
 * Publishes a release into a chunk store below the tree. Workers take the sorted file names in
 * turn and cut each file into chunks; Store::Put claims each chunk id under the lock, so only one
 * worker packs a given chunk, and writes it unless its file exists. The index is then built on one
 * thread in file order, and StoreDeltas adds, where smaller, difference files for chunks the
 * earlier release lacks. A failure stops the remaining work and leaves its reason.
 */
#include "publish/chunk_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "content/chunker.h"
#include "platform/job.h"
#include "publish/update_payload.h"

namespace fs = std::filesystem;

namespace {

// zstd's level for chunks: past 6 the bytes a player fetches shrink by under a percent while
// publishing takes twice as long.
constexpr int kChunkLevel = 6;

// The bytes go to path plus .writing, renamed into place only after all were written and the close
// succeeded, so path never holds a partial file; the temporary is removed on any failure, and a
// write returning zero or less ends the loop.
bool WriteWhole(const fs::path& path, const std::string& bytes) {
    fs::path temporary = path;
    temporary += ".writing";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ok = ::close(fd) == 0 && done == bytes.size();
    std::error_code ec;
    if (ok) fs::rename(temporary, path, ec);
    if (!ok || ec) fs::remove(temporary, ec);
    return ok && !ec;
}

struct Store {
    fs::path root;  // the store's folder in the tree
    // The store's name for ChunkStorePath, whose result is joined below the root's parent.
    std::string folder;
    std::mutex lock;
    // Every chunk met in this run, with its stored size once it is in the store.
    std::map<content::ChunkId, uint32_t> known;
    // Counted only for chunks this run packed and wrote, not for ones found on disk.
    std::atomic<uint64_t> newChunks{0};
    std::atomic<uint64_t> newStoredBytes{0};
    std::atomic<bool> failed{false};
    std::string error;

    // Only the first failure's reason is kept; later ones just find failed set.
    void Fail(const std::string& why) {
        std::lock_guard hold(lock);
        if (!failed.exchange(true)) error = why;
    }

    // Puts the chunk into the store unless it is there.
    void Put(const unsigned char* data, const content::Chunk& chunk) {
        {
            std::lock_guard hold(lock);
            // Claiming the id with size 0 under the lock makes a chunk met again, by any worker,
            // return here while the first packs it outside the lock.
            if (!known.emplace(content::IdOf(chunk.sha256), 0).second) return;
        }
        const fs::path path =
            root.parent_path() / content::ChunkStorePath(folder, content::IdOf(chunk.sha256));
        std::error_code ec;
        uint32_t stored = 0;
        // A chunk file already in the store is reused; only its size is read.
        if (fs::is_regular_file(path, ec)) {
            stored = static_cast<uint32_t>(fs::file_size(path, ec));
        } else {
            std::optional<std::string> packed = content::PackChunk(data, chunk.size, kChunkLevel);
            fs::create_directories(path.parent_path(), ec);
            if (!packed || !WriteWhole(path, *packed)) return Fail("cannot write " + path.string());
            stored = static_cast<uint32_t>(packed->size());
            newChunks += 1;
            newStoredBytes += stored;
        }
        std::lock_guard hold(lock);
        known[content::IdOf(chunk.sha256)] = stored;
    }
};

// Appends size bytes read at offset to out with one pread; anything short of size is failure.
bool ReadRange(const fs::path& path, uint64_t offset, size_t size, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t start = out.size();
    out.resize(start + size);
    ssize_t n = ::pread(fd, out.data() + start, size, static_cast<off_t>(offset));
    ::close(fd);
    return n == static_cast<ssize_t>(size);
}

// Where each chunk of a file starts.
std::vector<uint64_t> Offsets(const content::ChunkIndex& index, const content::IndexFile& file) {
    // Example: chunks of sizes 100, 50 and 70 start at 0, 100 and 150.
    std::vector<uint64_t> offsets;
    uint64_t offset = 0;
    for (uint32_t number : file.chunks) {
        offsets.push_back(offset);
        offset += index.chunks[number].size;
    }
    return offsets;
}

// The chunks of the release that the earlier one does not hold, each stored as its difference to the
// earlier file's chunks that stood where it stands: found by the nearest chunk before it that both
// releases hold, which tells how far the file's bytes moved there.
bool StoreDeltas(const fs::path& tree, const fs::path& folder, const EarlierRelease& earlier,
                 content::ChunkIndex& index, unsigned threads, std::string* error) {
    const content::ChunkIndex& before = *earlier.index;
    std::set<content::ChunkId> held;
    for (const content::IndexChunk& chunk : before.chunks) held.insert(chunk.id);
    struct Wanted {
        uint32_t chunk;
        const content::IndexFile* file;  // in the release
        uint64_t offset;
        const content::IndexFile* was;  // in the earlier release
        int64_t moved;
    };
    std::vector<Wanted> wanted;
    std::set<uint32_t> seen;
    for (const content::IndexFile& file : index.files) {
        const content::IndexFile* was = before.Find(file.path);
        if (was == nullptr) continue;
        // The first offset of each chunk id in the earlier file of the same path.
        std::map<content::ChunkId, uint64_t> wasAt;
        std::vector<uint64_t> wasOffsets = Offsets(before, *was);
        for (size_t i = 0; i < was->chunks.size(); ++i)
            wasAt.emplace(before.chunks[was->chunks[i]].id, wasOffsets[i]);
        std::vector<uint64_t> offsets = Offsets(index, file);
        int64_t moved = 0;
        for (size_t i = 0; i < file.chunks.size(); ++i) {
            const content::IndexChunk& chunk = index.chunks[file.chunks[i]];
            // Example: earlier A 0-100, B 100-200, C 200-300 and now A 0-100, X 100-180, C
            // 180-280. At A moved is 0, so X is wanted at 100 and compared with the earlier bytes
            // 100-180, which only B covers; at C moved becomes 180 - 200 = -20.
            if (auto at = wasAt.find(chunk.id); at != wasAt.end()) {
                moved = static_cast<int64_t>(offsets[i]) - static_cast<int64_t>(at->second);
                continue;
            }
            // A chunk is wanted once, at its first place in the files, and never when the earlier
            // release holds it anywhere.
            if (held.contains(chunk.id) || !seen.insert(file.chunks[i]).second) continue;
            wanted.push_back({file.chunks[i], &file, offsets[i], was, moved});
        }
    }
    // One slot per wanted chunk, so workers store results without a lock; an empty slot means no
    // delta.
    std::vector<std::optional<content::ChunkDelta>> found(wanted.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    platform::RunJobs(std::max(threads, 1u), [&](unsigned) {
        std::string bytes, bases;
        // Workers pull indices from next, and all stop before their next index once one sets
        // failed.
        for (size_t i; !failed && (i = next++) < wanted.size();) {
            const Wanted& w = wanted[i];
            const content::IndexChunk& chunk = index.chunks[w.chunk];
            // The earlier chunks over the bytes that stood where this chunk stands.
            const int64_t from = static_cast<int64_t>(w.offset) - w.moved;
            const int64_t to = from + chunk.size;
            content::ChunkDelta delta{w.chunk, 0, {}};
            bases.clear();
            std::vector<uint64_t> wasOffsets = Offsets(before, *w.was);
            // Every earlier chunk overlapping [from, to) in the earlier file becomes a base, in
            // file order, up to kMaxDeltaBases, with its bytes appended to bases in the same
            // order.
            for (size_t k = 0; k < w.was->chunks.size() && delta.bases.size() < content::kMaxDeltaBases;
                 ++k) {
                const content::IndexChunk& base = before.chunks[w.was->chunks[k]];
                const int64_t start = static_cast<int64_t>(wasOffsets[k]);
                if (start + base.size <= from || start >= to) continue;
                delta.bases.push_back(base.id);
                if (!ReadRange(earlier.folder / w.was->path, wasOffsets[k], base.size, bases)) {
                    failed = true;
                    break;
                }
            }
            bytes.clear();
            // No overlapping base means no delta; after a failed read, continue hands control to
            // the loop condition, which ends the worker.
            if (failed || delta.bases.empty()) continue;
            if (!ReadRange(folder / w.file->path, w.offset, chunk.size, bytes)) {
                failed = true;
                break;
            }
            // The file name is fixed by the store, the chunk and its bases, so an existing one is
            // reused.
            const fs::path path = tree / content::DeltaStorePath(index.store, chunk.id, delta.bases);
            std::error_code ec;
            if (fs::is_regular_file(path, ec)) {
                delta.stored = static_cast<uint32_t>(fs::file_size(path, ec));
            } else {
                auto packed = content::PackDelta(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                 bytes.size(), bases);
                // A delta no smaller than the chunk's plain stored size is neither written nor
                // kept.
                if (!packed || packed->size() >= chunk.stored) continue;
                fs::create_directories(path.parent_path(), ec);
                if (!WriteWhole(path, *packed)) {
                    failed = true;
                    break;
                }
                delta.stored = static_cast<uint32_t>(packed->size());
            }
            if (delta.stored < chunk.stored) found[i] = std::move(delta);
        }
    });
    if (failed) {
        *error = "cannot store the differences of release " + index.version;
        return false;
    }
    // Collected in wanted order and sorted by chunk number; each number occurs once, since seen
    // admits each chunk once.
    for (auto& delta : found)
        if (delta) index.deltas.push_back(std::move(*delta));
    std::sort(index.deltas.begin(), index.deltas.end(),
              [](const content::ChunkDelta& a, const content::ChunkDelta& b) { return a.chunk < b.chunk; });
    return true;
}

}  // namespace

bool CarryChunkStore(const fs::path& tree, const fs::path& previous, const std::string& store,
                     std::string* error) {
    std::error_code ec;
    // No previous tree, or no store folder in it, is nothing to carry, not a failure.
    if (previous.empty() || !fs::is_directory(previous / store, ec)) return true;
    for (const auto& entry : fs::recursive_directory_iterator(previous / store, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        // The path keeps its place relative to previous, so the store's layout repeats under tree.
        const fs::path to = tree / fs::relative(entry.path(), previous, ec);
        if (to.extension() == ".writing") continue;
        fs::create_directories(to.parent_path(), ec);
        // A hard link shares the file without copying; when linking fails the file is copied
        // instead, and a file tree already has is left as is without an error.
        fs::create_hard_link(entry.path(), to, ec);
        if (ec) fs::copy_file(entry.path(), to, fs::copy_options::skip_existing, ec);
        if (ec) {
            *error = "cannot carry " + entry.path().string() + " over: " + ec.message();
            return false;
        }
    }
    return true;
}

std::optional<content::ChunkIndex> PublishChunkedRelease(const fs::path& tree, const std::string& store,
                                                         const std::string& version, const fs::path& folder,
                                                         const EarlierRelease& earlier, unsigned threads,
                                                         ChunkingCount* count, std::string* error) {
    std::vector<std::string> paths;
    // List.mfm is left out and the rest sorted, so the index lists files and numbers chunks in the
    // same order every run.
    for (std::string& path : ListClientFiles(folder))
        if (path != "List.mfm") paths.push_back(std::move(path));
    std::sort(paths.begin(), paths.end());
    Store chunks;
    chunks.root = tree / store;
    chunks.folder = store;
    std::vector<content::FileChunks> cut(paths.size());
    std::atomic<size_t> next{0};
    platform::RunJobs(std::max(threads, 1u), [&](unsigned) {
        // A failing worker returns at once and the others stop before their next file; Put
        // receives each chunk with its bytes through the callback.
        for (size_t i; !chunks.failed && (i = next++) < paths.size();) {
            if (!IsSafePayloadPath(paths[i])) return chunks.Fail("cannot publish the file name " + paths[i]);
            int fd = ::open((folder / paths[i]).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return chunks.Fail("cannot read " + (folder / paths[i]).string());
            auto put = [](void* store, uint64_t, const unsigned char* data, const content::Chunk& chunk) {
                static_cast<Store*>(store)->Put(data, chunk);
            };
            std::optional<content::FileChunks> file = content::ChunkFile(fd, nullptr, put, &chunks);
            ::close(fd);
            if (!file) return chunks.Fail("cannot read " + (folder / paths[i]).string());
            cut[i] = std::move(*file);
        }
    });
    if (chunks.failed) {
        *error = chunks.error;
        return std::nullopt;
    }
    content::ChunkIndex index;
    index.version = version;
    index.store = store;
    // Numbers follow first appearance: a file a of chunks X, Y and b of Y, Z give X=0, Y=1, Z=2,
    // so a lists 0, 1 and b lists 1, 2.
    std::map<content::ChunkId, uint32_t> numbers;
    for (size_t i = 0; i < paths.size(); ++i) {
        std::error_code ec;
        const bool executable =
            (fs::status(folder / paths[i], ec).permissions() & fs::perms::owner_exec) != fs::perms::none;
        content::IndexFile file{paths[i], cut[i].size, cut[i].sha256, executable, {}};
        for (const content::Chunk& chunk : cut[i].chunks) {
            const content::ChunkId id = content::IdOf(chunk.sha256);
            auto [at, added] = numbers.emplace(id, static_cast<uint32_t>(index.chunks.size()));
            if (added) index.chunks.push_back({id, chunk.size, chunks.known[id]});
            file.chunks.push_back(at->second);
        }
        if (count != nullptr) count->bytes += file.size;
        index.files.push_back(std::move(file));
    }
    if (earlier.index != nullptr && !StoreDeltas(tree, folder, earlier, index, threads, error))
        return std::nullopt;
    // Counts are added to what count holds, so one count can sum several publications.
    if (count != nullptr) {
        count->deltas += index.deltas.size();
        count->files += index.files.size();
        count->chunks += index.chunks.size();
        count->newChunks += chunks.newChunks;
        count->newStoredBytes += chunks.newStoredBytes;
    }
    return index;
}
