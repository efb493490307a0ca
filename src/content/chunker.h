// Content-defined chunks: a file is cut where a rolling hash of its last bytes says so, so an
// insertion or a deletion moves only the cuts around it and the chunks after them are found again.
// The publisher cuts every released file this way and the launcher cuts the files it holds the same
// way, so equal content gives equal chunks on both sides.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/signatures.h"

namespace content {

// Chunks are never shorter than kMinChunk (but a file's last), never longer than kMaxChunk, and most
// come near kAimChunk. A patch's scattered writes cost about their own bytes whatever the chunk size,
// as changed chunks travel as differences to the chunks they replace; the size weighs the index
// (about 24 bytes a chunk), the requests of an install and the chunks an update keeps until it writes
// them in place. Measured on a client of four 256 MiB packs and 200 small files: against a 64 KiB
// aim, a 256 KiB aim makes an install a quarter of the requests and takes a quarter off its fetching,
// for 3 % more bytes downloaded by an update, which also holds larger chunks until it writes them.
inline constexpr size_t kMinChunk = 64 * 1024;
inline constexpr size_t kAimChunk = 256 * 1024;
inline constexpr size_t kMaxChunk = 1024 * 1024;

// The length of the chunk that starts at data, where size bytes follow (all the rest of the file, or
// at least kMaxChunk of it).
size_t ChunkLength(const unsigned char* data, size_t size);

struct Chunk {
    platform::Sha256Digest sha256{};
    uint32_t size = 0;
};

struct FileChunks {
    uint64_t size = 0;
    platform::Sha256Digest sha256{};
    std::vector<Chunk> chunks;
};

// Cuts a file read from fd (from its start) into chunks; each chunk's bytes are also handed to
// onChunk when it is given (with its offset in the file). Nothing when the file cannot be read or
// *stop turns true.
using ChunkSink = void (*)(void* context, uint64_t offset, const unsigned char* data, const Chunk& chunk);
std::optional<FileChunks> ChunkFile(int fd, const std::atomic<bool>* stop = nullptr,
                                    ChunkSink onChunk = nullptr, void* context = nullptr);
std::optional<FileChunks> ChunkFile(const std::string& path);

}  // namespace content
