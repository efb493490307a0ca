#include "content/chunker.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

namespace content {

namespace {

// 256 fixed random words, one per byte value (splitmix64 from a fixed seed): publisher and launcher
// must cut alike, so they never change.
constexpr std::array<uint64_t, 256> MakeGear() {
    std::array<uint64_t, 256> gear{};
    uint64_t state = 0x6f726c2d63686e6bull;
    for (auto& word : gear) {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        word = z ^ (z >> 31);
    }
    return gear;
}
constexpr std::array<uint64_t, 256> kGear = MakeGear();

// The hash shifts left a bit per byte, so its top bits hold the last bytes' mix. A cut where the top
// bits of the aim's size (its power of two) are zero would come near the aim; before the aim a cut
// needs two bits more zero, after it two bits fewer, which keeps the chunks closer to the aim.
constexpr int kAimBits = std::countr_zero(kAimChunk);
static_assert(kAimChunk == size_t{1} << kAimBits);
constexpr uint64_t kHardMask = ~uint64_t{0} << (64 - (kAimBits + 2));
constexpr uint64_t kEasyMask = ~uint64_t{0} << (64 - (kAimBits - 2));

}  // namespace

size_t ChunkLength(const unsigned char* data, size_t size) {
    if (size <= kMinChunk) return size;
    const size_t end = size < kMaxChunk ? size : kMaxChunk;
    const size_t aim = end < kAimChunk ? end : kAimChunk;
    uint64_t hash = 0;
    size_t i = kMinChunk;
    for (; i < aim; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & kHardMask) == 0) return i + 1;
    }
    for (; i < end; ++i) {
        hash = (hash << 1) + kGear[data[i]];
        if ((hash & kEasyMask) == 0) return i + 1;
    }
    return end;
}

std::optional<FileChunks> ChunkFile(int fd, const std::atomic<bool>* stop, ChunkSink onChunk, void* context) {
    constexpr size_t kBlock = 4 << 20;
    std::vector<unsigned char> buffer(kBlock + kMaxChunk);
    FileChunks file;
    platform::Sha256Stream whole;
    size_t held = 0;
    bool atEnd = false;
    while (!atEnd || held > 0) {
        if (stop != nullptr && *stop) return std::nullopt;
        while (!atEnd && held < buffer.size()) {
            ssize_t n = ::read(fd, buffer.data() + held, buffer.size() - held);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::nullopt;
            if (n == 0) atEnd = true;
            held += static_cast<size_t>(n);
        }
        size_t at = 0;
        // Cut while a whole longest chunk lies ahead, or to the end once the file is read.
        while (at < held && (atEnd || held - at >= kMaxChunk)) {
            size_t length = ChunkLength(buffer.data() + at, held - at);
            Chunk chunk{platform::Sha256Of(buffer.data() + at, length), static_cast<uint32_t>(length)};
            whole.Update(buffer.data() + at, length);
            if (onChunk != nullptr) onChunk(context, file.size, buffer.data() + at, chunk);
            file.size += length;
            file.chunks.push_back(chunk);
            at += length;
        }
        std::memmove(buffer.data(), buffer.data() + at, held - at);
        held -= at;
    }
    file.sha256 = whole.FinalDigest();
    return file;
}

std::optional<FileChunks> ChunkFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<FileChunks> chunks = ChunkFile(fd);
    ::close(fd);
    return chunks;
}

}  // namespace content
