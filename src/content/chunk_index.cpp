/*
 * Writes and reads the chunked release's index: a zstd frame holding a magic line, the version and
 * store texts, a chunk table, files in strict path order naming chunk table positions, deltas
 * sorted by chunk with their base ids, and lists of files gone since earlier versions. ParseIndex
 * checks each count against the bytes still unread before it resizes, so a forged count cannot ask
 * for more memory than the index's own bytes could describe. Chunks and deltas live in the store
 * under paths derived from their ids. They are packed with zstd, a delta using its bases' bytes as
 * a prefix. Unpacking checks the size and that the SHA-256 of the result begins with the chunk's
 * id.
 */
#include "content/chunk_index.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "content/byte_fields.h"
#include "content/chunker.h"
#include "trust/release_manifest.h"

namespace content {

namespace {

constexpr std::string_view kMagic = "orl-index 1\n";
// A table entry is a 16-byte id, a 4-byte size and a 4-byte stored size.
constexpr size_t kChunkEntry = 16 + 4 + 4;

// reason may be null when the caller does not want the cause.
std::optional<ChunkIndex> Refuse(std::string* reason, const char* why) {
    if (reason != nullptr) *reason = why;
    return std::nullopt;
}

}  // namespace

// Binary search by path, valid because ParseIndex refuses files out of strict order; null when the
// path is absent.
const IndexFile* ChunkIndex::Find(std::string_view path) const {
    auto at = std::lower_bound(files.begin(), files.end(), path,
                               [](const IndexFile& file, std::string_view p) { return file.path < p; });
    return at != files.end() && at->path == path ? &*at : nullptr;
}

// Writes the fields in the order ParseIndex reads them. The single-pass compression records the
// content size in the frame, which ParseIndex requires. A compression error yields an empty
// string.
std::string FormatIndex(const ChunkIndex& index) {
    Writer out;
    out.Bytes(kMagic.data(), kMagic.size());
    out.Text(index.version);
    out.Text(index.store);
    out.Number(static_cast<uint32_t>(index.chunks.size()));
    for (const IndexChunk& chunk : index.chunks) {
        out.Bytes(chunk.id.data(), chunk.id.size());
        out.Number(chunk.size);
        out.Number(chunk.stored);
    }
    out.Number(static_cast<uint32_t>(index.files.size()));
    for (const IndexFile& file : index.files) {
        out.ShortText(file.path);
        out.Number(file.size);
        out.Bytes(file.sha256.data(), file.sha256.size());
        out.Number(static_cast<uint8_t>(file.executable ? 1 : 0));
        out.Number(static_cast<uint32_t>(file.chunks.size()));
        for (uint32_t chunk : file.chunks) out.Number(chunk);
    }
    out.Number(static_cast<uint32_t>(index.deltas.size()));
    for (const ChunkDelta& delta : index.deltas) {
        out.Number(delta.chunk);
        out.Number(delta.stored);
        out.Number(static_cast<uint8_t>(delta.bases.size()));
        for (const ChunkId& base : delta.bases) out.Bytes(base.data(), base.size());
    }
    out.Number(static_cast<uint32_t>(index.gone.size()));
    for (const GoneFiles& gone : index.gone) {
        out.Text(gone.version);
        out.Number(static_cast<uint32_t>(gone.paths.size()));
        for (const std::string& path : gone.paths) out.ShortText(path);
    }
    const std::string& body = out.Result();
    // A buffer of the zstd bound always holds the compressed body in one call.
    std::string packed(ZSTD_compressBound(body.size()), '\0');
    size_t size = ZSTD_compress(packed.data(), packed.size(), body.data(), body.size(), 19);
    packed.resize(ZSTD_isError(size) ? 0 : size);
    return packed;
}

std::optional<ChunkIndex> ParseIndex(std::string_view bytes, std::string* reason) {
    if (bytes.size() > kIndexMaxBytes) return Refuse(reason, "the index is too large");
    unsigned long long unpacked = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
    if (unpacked == ZSTD_CONTENTSIZE_UNKNOWN || unpacked == ZSTD_CONTENTSIZE_ERROR)
        return Refuse(reason, "the index is not one zstd frame that names its size");
    // An index's hashes do not compress: one that claims to unpack to many times its size is not one,
    // and is refused before that much memory is taken.
    if (unpacked > kIndexMaxUnpacked || unpacked > 32 * bytes.size() + (uint64_t{1} << 20))
        return Refuse(reason, "the index unpacks too large");
    std::string body(static_cast<size_t>(unpacked), '\0');
    size_t size = ZSTD_decompress(body.data(), body.size(), bytes.data(), bytes.size());
    // The frame must unpack to exactly the size it named.
    if (ZSTD_isError(size) || size != body.size()) return Refuse(reason, "the index does not unpack");

    Reader in(body);
    std::string magic(kMagic.size(), '\0');
    if (!in.Bytes(magic.data(), magic.size()) || magic != kMagic) return Refuse(reason, "not an index");
    ChunkIndex index;
    // The version may take up to 599 bytes, the store up to 999.
    if (!in.Text(index.version, 599) || !in.Text(index.store, 999))
        return Refuse(reason, "the index's version or store is cut short");
    // The store is joined into every chunk path, so it must be a plain relative path.
    if (!trust::IsPlainRelativePath(index.store)) return Refuse(reason, "the store is not a plain path");
    uint32_t count = 0;
    // The count may not exceed the remaining bytes divided by 24, so 240 bytes left allow at most
    // 10 chunks.
    if (!in.Number(count) || count > in.Left() / kChunkEntry) return Refuse(reason, "too many chunks");
    index.chunks.resize(count);
    for (IndexChunk& chunk : index.chunks) {
        // These reads go unchecked: the count bound guarantees every entry's 24 bytes are present.
        in.Bytes(chunk.id.data(), chunk.id.size());
        in.Number(chunk.size);
        in.Number(chunk.stored);
        // A chunk's size must lie within 1 and kMaxChunk, and its stored size within 1 and zstd's
        // bound for that size.
        if (chunk.size == 0 || chunk.size > kMaxChunk || chunk.stored == 0 ||
            chunk.stored > ZSTD_compressBound(chunk.size))
            return Refuse(reason, "a chunk's sizes are out of bounds");
    }
    // The smallest file entry is 47 bytes: an empty path's size, 8-byte size, 32-byte hash, flags
    // and a chunk count.
    if (!in.Number(count) || count > in.Left() / (2 + 8 + 32 + 1 + 4))
        return Refuse(reason, "too many files");
    index.files.resize(count);
    for (IndexFile& file : index.files) {
        uint32_t chunks = 0;
        uint8_t flags = 0;
        // Flags may only be 0 or 1, and each chunk reference needs 4 more bytes.
        if (!in.ShortText(file.path) || !in.Number(file.size) ||
            !in.Bytes(file.sha256.data(), file.sha256.size()) || !in.Number(flags) || flags > 1 ||
            !in.Number(chunks) || chunks > in.Left() / 4)
            return Refuse(reason, "a file is cut short");
        file.executable = flags == 1;
        if (!trust::IsPlainRelativePath(file.path))
            return Refuse(reason, "a file's path is not a plain path");
        // Each path must sort strictly after the one before it, which rejects duplicates and keeps
        // Find's binary search valid.
        if (&file != index.files.data() && !((&file - 1)->path < file.path))
            return Refuse(reason, "the files are not in order, or one comes twice");
        file.chunks.resize(chunks);
        uint64_t total = 0;
        for (uint32_t& chunk : file.chunks) {
            // Unchecked like the table entries, since the chunk count was bounded by left/4.
            in.Number(chunk);
            if (chunk >= index.chunks.size()) return Refuse(reason, "a file names a chunk the table lacks");
            total += index.chunks[chunk].size;
        }
        // The chunk sizes must add up to the file's size: chunks of 4096 and 1000 bytes make a
        // 5096-byte file.
        if (total != file.size) return Refuse(reason, "a file's chunks do not make its size");
    }
    // The smallest delta is 25 bytes: chunk, stored size, base count and one 16-byte base.
    if (!in.Number(count) || count > in.Left() / (4 + 4 + 1 + 16))
        return Refuse(reason, "too many differences");
    index.deltas.resize(count);
    for (ChunkDelta& delta : index.deltas) {
        uint8_t bases = 0;
        // A delta has 1 to kMaxDeltaBases bases, each taking 16 bytes.
        if (!in.Number(delta.chunk) || !in.Number(delta.stored) || !in.Number(bases) || bases == 0 ||
            bases > kMaxDeltaBases || bases > in.Left() / 16)
            return Refuse(reason, "a difference is cut short or has too many bases");
        if (delta.chunk >= index.chunks.size() || delta.stored == 0 ||
            delta.stored > ZSTD_compressBound(index.chunks[delta.chunk].size))
            return Refuse(reason, "a difference's chunk or size is out of bounds");
        // Strictly rising chunk numbers allow at most one delta per chunk.
        if (&delta != index.deltas.data() && (&delta - 1)->chunk >= delta.chunk)
            return Refuse(reason, "the differences are not in order, or one comes twice");
        delta.bases.resize(bases);
        for (ChunkId& base : delta.bases) in.Bytes(base.data(), base.size());
    }
    // The smallest gone entry is 8 bytes: an empty version's size and a path count.
    if (!in.Number(count) || count > in.Left() / 8) return Refuse(reason, "too many earlier releases");
    index.gone.resize(count);
    for (GoneFiles& gone : index.gone) {
        uint32_t paths = 0;
        // Each path needs at least its two-byte size.
        if (!in.Text(gone.version, 599) || !in.Number(paths) || paths > in.Left() / 2)
            return Refuse(reason, "an earlier release is cut short");
        gone.paths.resize(paths);
        for (std::string& path : gone.paths) {
            if (!in.ShortText(path)) return Refuse(reason, "a gone file is cut short");
            if (!trust::IsPlainRelativePath(path))
                return Refuse(reason, "a gone file's path is not a plain path");
        }
    }
    // Trailing bytes make the whole index invalid.
    if (in.Left() != 0) return Refuse(reason, "the index has bytes left over");
    return index;
}

// A chunk's id is the first id.size() bytes of its SHA-256.
ChunkId IdOf(const platform::Sha256Digest& sha256) {
    ChunkId id{};
    std::copy_n(sha256.begin(), id.size(), id.begin());
    return id;
}

// The first two hex digits form a subfolder: an id whose hex starts "3f" lands at store/3f/3f….
std::string ChunkStorePath(const std::string& store, const ChunkId& id) {
    std::string hex = platform::HexOf(id.data(), id.size());
    return store + "/" + hex.substr(0, 2) + "/" + hex;
}

// The suffix is the first 8 bytes, as 16 hex digits, of a SHA-256 over the base ids in their
// order, so one chunk stored against different bases gets different files.
std::string DeltaStorePath(const std::string& store, const ChunkId& id, const std::vector<ChunkId>& bases) {
    platform::Sha256Stream key;
    for (const ChunkId& base : bases) key.Update(base.data(), base.size());
    const platform::Sha256Digest digest = key.FinalDigest();
    return ChunkStorePath(store, id) + "-" + platform::HexOf(digest.data(), 8);
}

// The bases are referenced as a raw prefix for this one frame; UnpackDelta must be given the same
// bytes in the same order.
std::optional<std::string> PackDelta(const unsigned char* data, size_t size, const std::string& bases) {
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!context || ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 19)) ||
        ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), bases.data(), bases.size())))
        return std::nullopt;
    std::string packed(ZSTD_compressBound(size), '\0');
    size_t n = ZSTD_compress2(context.get(), packed.data(), packed.size(), data, size);
    if (ZSTD_isError(n)) return std::nullopt;
    packed.resize(n);
    return packed;
}

bool UnpackDelta(std::string_view stored, const IndexChunk& chunk, const std::string& bases,
                 unsigned char* out) {
    // A frame naming another size, or none, is refused before anything is unpacked; out must hold
    // chunk.size bytes.
    if (ZSTD_getFrameContentSize(stored.data(), stored.size()) != chunk.size) return false;
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context || ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), bases.data(), bases.size())))
        return false;
    size_t n = ZSTD_decompressDCtx(context.get(), out, chunk.size, stored.data(), stored.size());
    // Unpacking succeeds only if the output's SHA-256 gives back the chunk's id.
    return !ZSTD_isError(n) && n == chunk.size && IdOf(platform::Sha256Of(out, n)) == chunk.id;
}

// The index of version V is stored as "V.cidx".
std::string IndexName(const std::string& version) { return version + ".cidx"; }

// The largest stored size a chunk of this size can have, the same bound ParseIndex enforces.
size_t StoredMax(size_t size) { return ZSTD_compressBound(size); }

std::optional<std::string> PackChunk(const unsigned char* data, size_t size, int level) {
    std::string packed(ZSTD_compressBound(size), '\0');
    size_t n = ZSTD_compress(packed.data(), packed.size(), data, size, level);
    if (ZSTD_isError(n)) return std::nullopt;
    packed.resize(n);
    return packed;
}

// The same checks as UnpackDelta, without a prefix.
bool UnpackChunk(std::string_view stored, const IndexChunk& chunk, unsigned char* out) {
    if (ZSTD_getFrameContentSize(stored.data(), stored.size()) != chunk.size) return false;
    size_t n = ZSTD_decompress(out, chunk.size, stored.data(), stored.size());
    return !ZSTD_isError(n) && n == chunk.size && IdOf(platform::Sha256Of(out, n)) == chunk.id;
}

}  // namespace content
