// The publisher's side of the chunked release: every file of a release cut into content-defined
// chunks, each chunk stored once (compressed, under its SHA-256) in a store shared by every release
// and edition of the tree, and the release's index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "content/chunk_index.h"

struct ChunkingCount {
    uint64_t files = 0;
    uint64_t bytes = 0;           // of the release's files
    uint64_t chunks = 0;          // of the release's files, each counted once
    uint64_t newChunks = 0;       // chunks this run wrote to the store
    uint64_t newStoredBytes = 0;  // their stored bytes
    uint64_t deltas = 0;          // chunks stored as differences to the earlier release's
};

// Hard-links the chunk files of previous's store into tree's: a republication writes no chunk that
// the tree held before. Nothing to do when previous has no store.
bool CarryChunkStore(const std::filesystem::path& tree, const std::filesystem::path& previous,
                     const std::string& store, std::string* error);

// The release before the one published, whose chunks the new chunks are stored against.
struct EarlierRelease {
    const content::ChunkIndex* index = nullptr;
    std::filesystem::path folder;
};

// Cuts every file of the release in folder (but its List.mfm, which the launcher writes itself) on
// threads workers, each holding a few MiB, and writes the chunks the store below tree lacks. With an
// earlier release, each chunk it does not hold is also stored as its difference to the earlier
// release's chunks that stood where it stands, when that is smaller. The release's index, or
// nothing with the reason.
std::optional<content::ChunkIndex> PublishChunkedRelease(const std::filesystem::path& tree,
                                                         const std::string& store, const std::string& version,
                                                         const std::filesystem::path& folder,
                                                         const EarlierRelease& earlier, unsigned threads,
                                                         ChunkingCount* count, std::string* error);
