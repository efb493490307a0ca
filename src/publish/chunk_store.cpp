#include "publish/chunk_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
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
    std::string folder;
    std::mutex lock;
    // Every chunk met in this run, with its stored size once it is in the store.
    std::map<content::ChunkId, uint32_t> known;
    std::atomic<uint64_t> newChunks{0};
    std::atomic<uint64_t> newStoredBytes{0};
    std::atomic<bool> failed{false};
    std::string error;

    void Fail(const std::string& why) {
        std::lock_guard hold(lock);
        if (!failed.exchange(true)) error = why;
    }

    // Puts the chunk into the store unless it is there.
    void Put(const unsigned char* data, const content::Chunk& chunk) {
        {
            std::lock_guard hold(lock);
            if (!known.emplace(content::IdOf(chunk.sha256), 0).second) return;
        }
        const fs::path path =
            root.parent_path() / content::ChunkStorePath(folder, content::IdOf(chunk.sha256));
        std::error_code ec;
        uint32_t stored = 0;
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

}  // namespace

bool CarryChunkStore(const fs::path& tree, const fs::path& previous, const std::string& store,
                     std::string* error) {
    std::error_code ec;
    if (previous.empty() || !fs::is_directory(previous / store, ec)) return true;
    for (const auto& entry : fs::recursive_directory_iterator(previous / store, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        const fs::path to = tree / fs::relative(entry.path(), previous, ec);
        if (to.extension() == ".writing") continue;
        fs::create_directories(to.parent_path(), ec);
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
                                                         unsigned threads, ChunkingCount* count,
                                                         std::string* error) {
    std::vector<std::string> paths;
    for (std::string& path : ListClientFiles(folder))
        if (path != "List.mfm") paths.push_back(std::move(path));
    std::sort(paths.begin(), paths.end());
    Store chunks;
    chunks.root = tree / store;
    chunks.folder = store;
    std::vector<content::FileChunks> cut(paths.size());
    std::atomic<size_t> next{0};
    platform::RunJobs(std::max(threads, 1u), [&](unsigned) {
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
    std::map<content::ChunkId, uint32_t> numbers;
    for (size_t i = 0; i < paths.size(); ++i) {
        content::IndexFile file{paths[i], cut[i].size, cut[i].sha256, {}};
        for (const content::Chunk& chunk : cut[i].chunks) {
            const content::ChunkId id = content::IdOf(chunk.sha256);
            auto [at, added] = numbers.emplace(id, static_cast<uint32_t>(index.chunks.size()));
            if (added) index.chunks.push_back({id, chunk.size, chunks.known[id]});
            file.chunks.push_back(at->second);
        }
        if (count != nullptr) count->bytes += file.size;
        index.files.push_back(std::move(file));
    }
    if (count != nullptr) {
        count->files += index.files.size();
        count->chunks += index.chunks.size();
        count->newChunks += chunks.newChunks;
        count->newStoredBytes += chunks.newStoredBytes;
    }
    return index;
}
