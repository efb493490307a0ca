// The index of a chunked release: every file of one release of one edition, with its size, its
// SHA-256 and its chunks in order, and the table of those chunks (each once) as the store holds them.
// docs/chunked-release.md describes the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signatures.h"

namespace content {

inline constexpr uint64_t kIndexMaxBytes = uint64_t{64} << 20;
inline constexpr uint64_t kIndexMaxUnpacked = uint64_t{256} << 20;

// A chunk's name: the first 16 bytes of its SHA-256. Finding other bytes under a given name takes
// 2^128 tries, and every file the chunks make is checked by its whole SHA-256 as well.
using ChunkId = std::array<unsigned char, 16>;
ChunkId IdOf(const platform::Sha256Digest& sha256);

struct IndexChunk {
    ChunkId id{};
    uint32_t size = 0;    // its bytes
    uint32_t stored = 0;  // the bytes of its compressed file in the store
};

struct IndexFile {
    std::string path;  // below the client folder, names separated by "/"
    uint64_t size = 0;
    platform::Sha256Digest sha256{};
    bool executable = false;       // a program the system starts itself (the game's stand-ins, scripts)
    std::vector<uint32_t> chunks;  // numbers in the chunk table, in the file's order
};

// The files an earlier release held that this one does not: the launcher removes them from a client
// of that release, and nothing else.
struct GoneFiles {
    std::string version;
    std::vector<std::string> paths;
};

// A chunk stored a second time as its difference to chunks of the release before (the bytes that
// stood where it stands now): a client that holds those bases fetches the difference, a few bytes
// where a patch changed a few, instead of the whole chunk.
inline constexpr size_t kMaxDeltaBases = 8;
struct ChunkDelta {
    uint32_t chunk = 0;   // its number in the chunk table
    uint32_t stored = 0;  // the bytes of its file in the store
    std::vector<ChunkId> bases;
};

struct ChunkIndex {
    std::string version;
    std::string store;  // the store's folder below the tree's root
    std::vector<IndexChunk> chunks;
    std::vector<IndexFile> files;  // in the order of their paths' bytes
    std::vector<GoneFiles> gone;
    std::vector<ChunkDelta> deltas;  // in the order of their chunks' numbers, at most one a chunk

    const IndexFile* Find(std::string_view path) const;
};

// The index as its compressed bytes.
std::string FormatIndex(const ChunkIndex& index);
// The index of bytes; nothing, with a reason, when they are not a sound index.
std::optional<ChunkIndex> ParseIndex(std::string_view bytes, std::string* reason);

// A chunk's file below the tree's root: STORE/AB/SHA256.
std::string ChunkStorePath(const std::string& store, const ChunkId& id);
// A chunk's difference to its bases below the tree's root: STORE/AB/NAME-KEY, KEY naming the bases.
std::string DeltaStorePath(const std::string& store, const ChunkId& id, const std::vector<ChunkId>& bases);
// The stored bytes of a chunk's difference to the bases' bytes laid end to end, and back; the chunk
// is checked against its name.
std::optional<std::string> PackDelta(const unsigned char* data, size_t size, const std::string& bases);
bool UnpackDelta(std::string_view stored, const IndexChunk& chunk, const std::string& bases,
                 unsigned char* out);
// The index of a release beside its edition's version file.
std::string IndexName(const std::string& version);

// A chunk's stored bytes (one zstd frame naming its size); nothing when they cannot be made.
// The most bytes a chunk of size bytes can take stored.
size_t StoredMax(size_t size);
std::optional<std::string> PackChunk(const unsigned char* data, size_t size, int level);
// Unpacks stored bytes into out (room for chunk.size bytes): true when they are one zstd frame that
// names exactly the chunk's size and unpacks to bytes of the chunk's name.
bool UnpackChunk(std::string_view stored, const IndexChunk& chunk, unsigned char* out);

}  // namespace content
