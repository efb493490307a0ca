// What a client folder holds, by chunks: each file the sync looks at is cut into chunks once, and
// its chunks are kept in a cache outside the client folder, keyed by the file's size, modification
// time and inode, so a later sync reads only the files that changed since.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "content/chunk_index.h"
#include "content/chunker.h"

namespace content {

struct FileKey {
    uint64_t size = 0;
    int64_t modified = 0;  // nanoseconds since 1970
    uint64_t inode = 0;
    bool operator==(const FileKey&) const = default;
};

struct HeldFile {
    FileKey key;
    platform::Sha256Digest sha256{};
    std::vector<Chunk> chunks;  // in the file's order (sha256 holds the chunk's name in its first bytes)
};

// The key of the plain file at path (no link followed); nothing when it is not one.
std::optional<FileKey> KeyOf(const std::string& path);

class HeldChunks {
public:
    // The cache kept in state, read when it is there and sound (else empty).
    explicit HeldChunks(std::string state);

    // The chunks of the files at paths below client, cut on threads workers where the cache does
    // not know them; a path that is not a plain file is left out. False when *stop turned true.
    bool Look(const std::string& client, const std::vector<std::string>& paths, unsigned threads,
              const std::atomic<bool>* stop);
    const HeldFile* Find(const std::string& path) const;
    // Tells the cache the file at path now holds what the index says.
    void Put(const std::string& path, const FileKey& key, const ChunkIndex& index, const IndexFile& file);
    void Forget(const std::string& path) { m_files.erase(path); }
    // The next look reads every file again.
    void ForgetCached() { m_cached.clear(); }
    // Keeps the cache for the next sync; only the files looked at or put since it was read.
    bool Save() const;

    const std::map<std::string, HeldFile>& Files() const { return m_files; }

private:
    std::string m_state;
    std::map<std::string, HeldFile> m_files;
    std::map<std::string, HeldFile> m_cached;
};

}  // namespace content
