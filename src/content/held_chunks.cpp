/*
 * Keeps, for each client path, the chunks of the file there and the key it had when it was cut,
 * and stores them as one cache file in the state folder. The constructor reads that file into
 * m_cached. Look reuses each cached entry whose key still matches and cuts every other file on
 * worker threads, putting both into m_files. Put records a file the sync has written, taken from
 * its index entry. Save writes only m_files, so cached entries that were never looked at or put
 * are dropped.
 */
#include "content/held_chunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "content/byte_fields.h"
#include "platform/files.h"
#include "platform/job.h"

namespace content {

namespace {

// The cache file starts with this line; a file without it is read as an empty cache.
constexpr std::string_view kMagic = "orl-held-chunks 1\n";
constexpr size_t kMaxCache = size_t{512} << 20;

std::string CacheFile(const std::string& state) { return state + "/held-chunks"; }

// A change in any one of size, modification time or inode makes the cached chunks stale.
FileKey KeyOfStat(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<uint64_t>(st.st_ino)};
}

std::map<std::string, HeldFile> ReadCache(const std::string& state) {
    std::map<std::string, HeldFile> files;
    std::optional<std::string> text = platform::ReadFile(CacheFile(state), kMaxCache);
    // A missing cache file, or one without the magic line, gives no cached files, so every file is
    // cut again.
    if (!text || !text->starts_with(kMagic)) return files;
    Reader in(std::string_view(*text).substr(kMagic.size()));
    while (in.Left() != 0) {
        std::string path;
        HeldFile file;
        uint32_t count = 0;
        // Any short field, or a count larger than the remaining bytes allow at 20 bytes a chunk,
        // throws away the whole cache and not just this entry.
        if (!in.ShortText(path) || !in.Number(file.key.size) || !in.Number(file.key.modified) ||
            !in.Number(file.key.inode) || !in.Bytes(file.sha256.data(), 32) || !in.Number(count) ||
            count > in.Left() / 20)
            return {};
        file.chunks.resize(count);
        uint64_t total = 0;
        for (Chunk& chunk : file.chunks) {
            // Only the chunk's 16-byte name is stored, in the first bytes of sha256; the rest
            // stays zero.
            in.Bytes(chunk.sha256.data(), 16);
            in.Number(chunk.size);
            total += chunk.size;
        }
        // The chunk sizes must add up to the size in the key, or the whole cache is dropped.
        if (total != file.key.size) return {};
        files.emplace(std::move(path), std::move(file));
    }
    return files;
}

}  // namespace

std::optional<FileKey> KeyOf(const std::string& path) {
    struct stat st {};
    // lstat does not follow a link, so links, folders and missing paths all give nothing.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return KeyOfStat(st);
}

HeldChunks::HeldChunks(std::string state) : m_state(std::move(state)), m_cached(ReadCache(m_state)) {}

bool HeldChunks::Look(const std::string& client, const std::vector<std::string>& paths, unsigned threads,
                      const std::atomic<bool>* stop) {
    std::vector<std::string> toCut;
    for (const std::string& path : paths) {
        std::optional<FileKey> key = KeyOf(client + "/" + path);
        if (!key) continue;
        auto cached = m_cached.find(path);
        // A cached entry is reused only when the whole key is equal; any other path is queued to
        // be cut.
        if (cached != m_cached.end() && cached->second.key == *key)
            m_files[path] = cached->second;
        else
            toCut.push_back(path);
    }
    std::mutex lock;
    std::atomic<size_t> next{0};
    // Workers take the next position from a shared atomic counter, so each queued path is cut
    // once, and only the insertion into m_files needs the mutex. At least one worker runs even
    // when threads is 0.
    platform::RunJobs(std::max(threads, 1u), [&](unsigned) {
        for (size_t i; !(stop != nullptr && *stop) && (i = next++) < toCut.size();) {
            const std::string full = client + "/" + toCut[i];
            int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st {};
            std::optional<FileChunks> cut;
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) cut = ChunkFile(fd, stop);
            ::close(fd);
            // A file that changed while it was read is cut again by the next sync.
            if (!cut || KeyOf(full) != KeyOfStat(st)) continue;
            // The key comes from the fstat taken before cutting, the same value the recheck above
            // compared with.
            HeldFile file{KeyOfStat(st), cut->sha256, std::move(cut->chunks)};
            std::lock_guard hold(lock);
            m_files[toCut[i]] = std::move(file);
        }
    });
    // Files cut before a stop stay in m_files even when this returns false.
    return !(stop != nullptr && *stop);
}

const HeldFile* HeldChunks::Find(const std::string& path) const {
    auto at = m_files.find(path);
    return at == m_files.end() ? nullptr : &at->second;
}

void HeldChunks::Put(const std::string& path, const FileKey& key, const ChunkIndex& index,
                     const IndexFile& file) {
    // Each chunk's id is copied into the first 16 bytes of a zeroed sha256, the same form
    // ReadCache produces.
    HeldFile held{key, file.sha256, {}};
    held.chunks.reserve(file.chunks.size());
    for (uint32_t number : file.chunks) {
        Chunk chunk{};
        std::copy(index.chunks[number].id.begin(), index.chunks[number].id.end(), chunk.sha256.begin());
        chunk.size = index.chunks[number].size;
        held.chunks.push_back(chunk);
    }
    m_files[path] = std::move(held);
}

bool HeldChunks::Save() const {
    Writer out;
    out.Bytes(kMagic.data(), kMagic.size());
    for (const auto& [path, file] : m_files) {
        out.ShortText(path);
        out.Number(file.key.size);
        out.Number(file.key.modified);
        out.Number(file.key.inode);
        out.Bytes(file.sha256.data(), 32);
        out.Number(static_cast<uint32_t>(file.chunks.size()));
        for (const Chunk& chunk : file.chunks) {
            out.Bytes(chunk.sha256.data(), 16);
            out.Number(chunk.size);
        }
    }
    // The state folder is made first, then the cache file is replaced in one step.
    return platform::CreateFolders(m_state) && platform::WriteFileAtomic(CacheFile(m_state), out.Result());
}

}  // namespace content
