// The index a hostile server could send: whatever its bytes, the reader refuses all but a sound index
// and crashes on none; a stored chunk is taken only when it unpacks to the chunk's own bytes.
#include "content/chunk_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "content/byte_fields.h"
#include "content/chunker.h"
#include "support/random_bytes.h"

namespace {

using content::ChunkIndex;
using content::IndexChunk;
using content::IndexFile;

// Returns the packer's own output, the form a server would send, for bodies that were laid out by
// hand.
std::string Pack(const std::string& bytes) {
    return *content::PackChunk(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 1);
}

// One zstd frame of raw blocks, naming its content size only when named is given: frames no packer
// would make, such as one that names another size than it holds.
std::string RawFrame(std::string_view bytes, std::optional<uint64_t> named) {
    // Writes a zstd frame field by field: the magic number, the frame header descriptor, the
    // window descriptor, the optional four-byte content size, then raw blocks.
    content::Writer out;
    out.Number(uint32_t{0xFD2FB528});
    out.Number(
        static_cast<uint8_t>(named ? 0x80 : 0x00));  // a four-byte content size or none; not one segment
    out.Number(uint8_t{0x50});                       // a window of 1 MiB
    if (named) out.Number(static_cast<uint32_t>(*named));
    size_t at = 0;
    do {
        // Each raw block holds at most 64 KiB. Because the loop is a do-while, an empty input
        // still gets one empty last block, so every frame ends in a last block.
        size_t size = std::min<size_t>(bytes.size() - at, 64 << 10);
        // This is zstd's three-byte little-endian block header: the size from bit 3 up, block type
        // 0 (raw) in bits 1–2, and bit 0 set on the last block. A last block of 70 bytes gives 70
        // << 3 | 1 = 0x231.
        uint32_t header = static_cast<uint32_t>(size << 3) | (at + size == bytes.size() ? 1 : 0);
        for (int i = 0; i < 3; ++i) out.Number(static_cast<uint8_t>(header >> (8 * i)));
        out.Bytes(bytes.data() + at, size);
        at += size;
    } while (at < bytes.size());
    return out.Result();
}

// Builds an index that keeps every rule the hostile cases break one at a time. Chunk ids are
// filled with size % 251 (4096 → 80, 70 → 70, 65536 → 25). File sizes equal their chunks' sums
// (4096 + 70 = 4166 and 65536 + 4096 = 69632). Paths are ascending, one file has no chunks, deltas
// are sorted by chunk, and one earlier release lists no paths.
ChunkIndex Sound() {
    ChunkIndex index;
    index.version = "1.1";
    index.store = "chunks";
    for (uint32_t size : {4096u, 70u, 65536u}) {
        IndexChunk chunk;
        chunk.id.fill(static_cast<unsigned char>(size % 251));
        chunk.size = size;
        // The stored size is half the chunk size: nonzero, and within the packed bound for a chunk
        // of that size.
        chunk.stored = size / 2;
        index.chunks.push_back(chunk);
    }
    platform::Sha256Digest sha{};
    sha.fill(7);
    index.files = {{"a.pak", 4166, sha, false, {0, 1}},
                   {"data/b.pak", 69632, sha, true, {2, 0}},
                   {"data/empty", 0, sha, false, {}}};
    // Deltas name their chunk by table index and their bases by id. Chunk 1 rests on chunk 0, and
    // chunk 2 on chunks 0 and 1.
    index.deltas = {{1, 30, {index.chunks[0].id}}, {2, 100, {index.chunks[0].id, index.chunks[1].id}}};
    index.gone = {{"1.0", {"old.pak", "data/c.pak"}}, {"0.9", {}}};
    return index;
}

std::string U32(uint32_t value) {
    content::Writer out;
    out.Number(value);
    return out.Result();
}

std::string U16Text(std::string_view text) {
    content::Writer out;
    out.ShortText(text);
    return out.Result();
}

// The fields of an index laid out as the format describes them, before they are packed.
std::string Body(const ChunkIndex& index, std::string_view magic = "orl-index 1\n") {
    content::Writer out;
    out.Bytes(magic.data(), magic.size());
    // As the hand-built heads below show, Text writes a 32-bit length and ShortText a 16-bit one.
    // Counts are 32-bit, except a delta's base count, which is a single byte.
    out.Text(index.version);
    out.Text(index.store);
    out.Number(static_cast<uint32_t>(index.chunks.size()));
    for (const IndexChunk& chunk : index.chunks) {
        out.Bytes(chunk.id.data(), 16);
        out.Number(chunk.size);
        out.Number(chunk.stored);
    }
    out.Number(static_cast<uint32_t>(index.files.size()));
    for (const IndexFile& file : index.files) {
        out.ShortText(file.path);
        out.Number(file.size);
        out.Bytes(file.sha256.data(), 32);
        out.Number(static_cast<uint8_t>(file.executable));
        out.Number(static_cast<uint32_t>(file.chunks.size()));
        for (uint32_t chunk : file.chunks) out.Number(chunk);
    }
    out.Number(static_cast<uint32_t>(index.deltas.size()));
    for (const content::ChunkDelta& delta : index.deltas) {
        out.Number(delta.chunk);
        out.Number(delta.stored);
        out.Number(static_cast<uint8_t>(delta.bases.size()));
        for (const content::ChunkId& base : delta.bases) out.Bytes(base.data(), 16);
    }
    out.Number(static_cast<uint32_t>(index.gone.size()));
    for (const content::GoneFiles& gone : index.gone) {
        out.Text(gone.version);
        out.Number(static_cast<uint32_t>(gone.paths.size()));
        for (const std::string& path : gone.paths) out.ShortText(path);
    }
    return out.Result();
}

TEST(ChunkIndex, ASoundIndexReadsBackAsWritten) {
    const ChunkIndex sound = Sound();
    std::string reason;
    // The reader must take both FormatIndex's output and a Body packed here. Laying the parsed
    // index out again with Body checks that every field comes back unchanged.
    for (const std::string& bytes : {content::FormatIndex(sound), Pack(Body(sound))}) {
        std::optional<ChunkIndex> index = content::ParseIndex(bytes, &reason);
        ASSERT_TRUE(index) << reason;
        EXPECT_EQ(Body(*index), Body(sound));
        ASSERT_NE(index->Find("data/b.pak"), nullptr);
        EXPECT_EQ(index->Find("data/b.pak")->size, 69632u);
        // Find matches whole file paths only, so the folder part of a path is not a file.
        EXPECT_EQ(index->Find("data"), nullptr);
    }
    // Chunk 1 is 70 bytes, so its id is sixteen 0x46 bytes. Its store path is the store, the first
    // byte in hex as a folder, then the whole id in hex.
    EXPECT_EQ(content::ChunkStorePath("chunks", sound.chunks[1].id),
              "chunks/46/46464646464646464646464646464646");
}

TEST(ChunkIndex, HostileIndexesAreRefused) {
    // Starts from the sound index, applies one change and formats it with the product writer, so
    // only the change breaks a rule.
    auto changed = [](void (*change)(ChunkIndex&)) {
        ChunkIndex index = Sound();
        change(index);
        return content::FormatIndex(index);
    };
    auto withPath = [](const char* path) {
        ChunkIndex index = Sound();
        index.files[0].path = path;
        return content::FormatIndex(index);
    };
    const std::string body = Body(Sound());
    // Fields up to a count too large for the bytes that follow it.
    const std::string head = "orl-index 1\n" + U32(3) + "1.1" + U32(6) + "chunks",
                      huge = U32(0xFFFFFFFF) + std::string(200, '\0');
    // This head holds one file named "a" with an 8-byte size and a 32-byte hash of zeros, and
    // stops just before its executable flag.
    const std::string fileHead = U32(1) + U16Text("a") + std::string(8 + 32, '\0');
    // Where a change would also upset a file's size, the size is moved with it. A chunk of 0
    // bytes, for example, makes a.pak 4096 + 0 = 4096 long, so the zero size is the only broken
    // rule.
    const std::pair<const char*, std::string> kHostile[] = {
        {"nothing", ""},
        {"the fields not packed", body},
        {"a frame that does not name its size", RawFrame(body, std::nullopt)},
        {"a frame that names fewer bytes than it holds", RawFrame(body, body.size() - 1)},
        {"a frame that names more bytes than it holds", RawFrame(body, body.size() + 1)},
        {"an unpacked size over the limit", RawFrame("x", content::kIndexMaxUnpacked + 1)},
        {"a packed size over the limit", Pack(body) + std::string(content::kIndexMaxBytes, '\0')},
        {"another format", Pack(Body(Sound(), "orl-index 2\n"))},
        {"a version too long", changed([](ChunkIndex& i) { i.version = std::string(600, 'v'); })},
        {"a store outside the tree", changed([](ChunkIndex& i) { i.store = "../chunks"; })},
        {"a huge chunk count", Pack(head + huge)},
        {"a chunk of no bytes", changed([](ChunkIndex& i) { i.chunks[1].size = 0, i.files[0].size = 4096; })},
        {"a chunk over the longest",
         changed([](ChunkIndex& i) { i.chunks[2].size = content::kMaxChunk + 1, ++i.files[1].size; })},
        {"a chunk stored in no bytes", changed([](ChunkIndex& i) { i.chunks[0].stored = 0; })},
        {"a chunk stored in more than zstd's bound", changed([](ChunkIndex& i) {
             // This is one byte past the largest stored size allowed for chunk 1's 70 bytes.
             i.chunks[1].stored = static_cast<uint32_t>(content::StoredMax(70) + 1);
         })},
        {"a huge file count", Pack(head + U32(0) + huge)},
        {"a file of a huge chunk count", Pack(head + U32(0) + fileHead + '\0' + huge)},
        {"a file flagged neither 0 nor 1", Pack(head + U32(0) + fileHead + '\2' + U32(0) + U32(0) + U32(0))},
        {"a file longer than its chunks", changed([](ChunkIndex& i) { ++i.files[0].size; })},
        {"a file shorter than its chunks", changed([](ChunkIndex& i) { --i.files[1].size; })},
        {"a file naming a chunk past the table", changed([](ChunkIndex& i) { i.files[0].chunks[1] = 3; })},
        {"a path that climbs", withPath("../x")},
        {"an absolute path", withPath("/abs")},
        {"an empty name in a path", withPath("a//b")},
        {"a backslash in a path", withPath("a\\b")},
        {"an empty path", withPath("")},
        {"files out of order", changed([](ChunkIndex& i) { std::swap(i.files[0], i.files[1]); })},
        {"a file twice", changed([](ChunkIndex& i) { i.files[1] = i.files[0]; })},
        {"a gone file that climbs", changed([](ChunkIndex& i) { i.gone[0].paths[1] = "../x"; })},
        {"a huge count of differences", Pack(head + U32(0) + U32(0) + huge)},
        {"a difference of a chunk past the table", changed([](ChunkIndex& i) { i.deltas[0].chunk = 3; })},
        {"a difference of no base", changed([](ChunkIndex& i) { i.deltas[0].bases.clear(); })},
        {"a difference of too many bases", changed([](ChunkIndex& i) { i.deltas[0].bases.resize(9); })},
        {"a difference stored in no bytes", changed([](ChunkIndex& i) { i.deltas[0].stored = 0; })},
        {"a difference stored in more than zstd's bound", changed([](ChunkIndex& i) {
             // Delta 0 is for chunk 1, which is 70 bytes, so its bound is StoredMax(70), and one
             // byte more is refused.
             i.deltas[0].stored = static_cast<uint32_t>(content::StoredMax(70) + 1);
         })},
        {"differences out of order", changed([](ChunkIndex& i) { std::swap(i.deltas[0], i.deltas[1]); })},
        {"a chunk's difference twice", changed([](ChunkIndex& i) { i.deltas[1].chunk = 1; })},
        {"a huge count of earlier releases", Pack(head + U32(0) + U32(0) + U32(0) + huge)},
        {"an earlier release of a huge count of gone files",
         Pack(head + U32(0) + U32(0) + U32(0) + U32(1) + U32(3) + "1.0" + huge)},
        {"bytes left over", Pack(body + '\0')},
    };
    for (const auto& [name, bytes] : kHostile) {
        std::string reason;
        EXPECT_FALSE(content::ParseIndex(bytes, &reason)) << name;
        // Every refusal must also give a reason.
        EXPECT_FALSE(reason.empty()) << name;
    }
}

// Every strict prefix is refused, both of the fields packed properly and of the packed frame
// itself. The full length is left out because it is sound.
TEST(ChunkIndex, EveryCutIsRefused) {
    const std::string body = Body(Sound());
    const std::string packed = content::FormatIndex(Sound());
    std::string reason;
    for (size_t n = 0; n < body.size(); ++n)
        EXPECT_FALSE(content::ParseIndex(Pack(body.substr(0, n)), &reason)) << "fields cut at " << n;
    for (size_t n = 0; n < packed.size(); ++n)
        EXPECT_FALSE(content::ParseIndex(packed.substr(0, n), &reason)) << "frame cut at " << n;
}

// Only the chunk's id (a SHA-256 of its bytes) and its size are set, so these decide what is
// accepted here.
TEST(ChunkIndex, AStoredChunkIsTakenOnlyForItsOwnBytes) {
    const std::string bytes = RandomBytes(20000, 1);
    IndexChunk chunk;
    chunk.id = content::IdOf(platform::Sha256Of(bytes.data(), bytes.size()));
    chunk.size = static_cast<uint32_t>(bytes.size());
    const std::pair<const char*, std::string> kRefused[] = {
        {"nothing", ""},
        {"the bytes not packed", bytes},
        {"another chunk's bytes", Pack(RandomBytes(20000, 2))},
        {"the chunk with a byte flipped", Pack(std::string(bytes).replace(100, 1, 1, ~bytes[100]))},
        {"a frame that unpacks past its size", RawFrame(bytes + "x", bytes.size())},
        {"a frame that names a size short of its bytes", RawFrame(bytes, bytes.size() - 1)},
        {"a frame that names a size past its bytes", RawFrame(bytes, bytes.size() + 1)},
        {"a frame of the chunk's start", Pack(bytes.substr(0, bytes.size() - 1))},
        {"a frame that does not name its size", RawFrame(bytes, std::nullopt)},
    };
    // Room for the chunk and a guard behind it that nothing may touch.
    constexpr size_t kGuard = 64;
    // The buffer has 64 guard bytes past the chunk, refilled with 0xA5 before each attempt. A
    // refused frame that unpacks past its size must still not have written beyond the chunk.
    std::vector<unsigned char> out(bytes.size() + kGuard);
    for (const auto& [name, stored] : kRefused) {
        std::fill(out.begin(), out.end(), 0xA5);
        EXPECT_FALSE(content::UnpackChunk(stored, chunk, out.data())) << name;
        EXPECT_TRUE(std::all_of(out.end() - kGuard, out.end(), [](unsigned char c) { return c == 0xA5; }))
            << name;
    }
    // Both the packer's frame and a hand-made raw frame naming the right size are accepted, so how
    // the bytes were packed does not matter.
    for (const std::string& stored : {Pack(bytes), RawFrame(bytes, bytes.size())}) {
        std::fill(out.begin(), out.end(), 0);
        ASSERT_TRUE(content::UnpackChunk(stored, chunk, out.data()));
        EXPECT_EQ(std::memcmp(bytes.data(), out.data(), bytes.size()), 0);
    }
}

TEST(ChunkIndex, ADifferenceIsTakenOnlyWithItsOwnBases) {
    // The chunk is 20000 bytes taken from offset 5000 of the bases, with 64 random bytes put in at
    // 7000. Most of it comes from the bases, so the delta depends on them.
    const std::string bases = RandomBytes(30000, 3);
    std::string bytes = bases.substr(5000, 20000);
    bytes.replace(7000, 64, RandomBytes(64, 4));
    IndexChunk chunk;
    chunk.id = content::IdOf(platform::Sha256Of(bytes.data(), bytes.size()));
    chunk.size = static_cast<uint32_t>(bytes.size());
    const std::string delta =
        *content::PackDelta(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), bases);
    // The buffer is exactly the chunk's size, with no spare room.
    std::vector<unsigned char> out(bytes.size());
    ASSERT_TRUE(content::UnpackDelta(delta, chunk, bases, out.data()));
    EXPECT_EQ(std::memcmp(bytes.data(), out.data(), bytes.size()), 0);
    const std::pair<const char*, std::string> kOtherBases[] = {
        {"other bases", RandomBytes(30000, 5)},
        {"the bases with a byte flipped", std::string(bases).replace(6000, 1, 1, ~bases[6000])},
        {"the bases cut short", bases.substr(0, bases.size() - 1)},
        {"no bases", ""},
    };
    // Any other bases, even with one byte flipped or one byte short, must make the unpack fail
    // rather than give different bytes.
    for (const auto& [name, other] : kOtherBases)
        EXPECT_FALSE(content::UnpackDelta(delta, chunk, other, out.data())) << name;
    // A plain packed frame of other bytes, passed as a delta, is refused as well.
    EXPECT_FALSE(content::UnpackDelta(Pack(bytes.substr(1)), chunk, bases, out.data())) << "another chunk";
}

}  // namespace
