// Feeds arbitrary bytes to the reader of a chunked release's index, as a hostile server could: once as
// they come, and once packed as an index's zstd frame so that the fuzzer reaches the fields behind it.
// What the reader accepts names only plain relative paths, holds its files in order with chunks of the
// table that make their sizes and its differences in the order of their chunks, and writes back to an
// index that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "content/chunk_index.h"
#include "content/chunker.h"
#include "trust/release_manifest.h"

namespace {

void Check(const content::ChunkIndex& index) {
    if (!trust::IsPlainRelativePath(index.store)) std::abort();
    for (const content::IndexChunk& chunk : index.chunks)
        if (chunk.size == 0 || chunk.size > content::kMaxChunk ||
            chunk.stored > content::StoredMax(chunk.size))
            std::abort();
    for (size_t i = 0; i < index.files.size(); ++i) {
        const content::IndexFile& file = index.files[i];
        if (!trust::IsPlainRelativePath(file.path) || (i > 0 && !(index.files[i - 1].path < file.path)))
            std::abort();
        uint64_t total = 0;
        for (uint32_t chunk : file.chunks) {
            if (chunk >= index.chunks.size()) std::abort();
            total += index.chunks[chunk].size;
        }
        if (total != file.size || index.Find(file.path) != &file) std::abort();
    }
    for (size_t i = 0; i < index.deltas.size(); ++i) {
        const content::ChunkDelta& delta = index.deltas[i];
        if (delta.chunk >= index.chunks.size() || (i > 0 && index.deltas[i - 1].chunk >= delta.chunk) ||
            delta.bases.empty() || delta.bases.size() > content::kMaxDeltaBases || delta.stored == 0 ||
            delta.stored > content::StoredMax(index.chunks[delta.chunk].size))
            std::abort();
    }
    for (const content::GoneFiles& gone : index.gone)
        for (const std::string& path : gone.paths)
            if (!trust::IsPlainRelativePath(path)) std::abort();
    const std::string again = content::FormatIndex(index);
    std::string reason;
    auto back = content::ParseIndex(again, &reason);
    if (!back || content::FormatIndex(*back) != again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string reason;
    if (auto index =
            content::ParseIndex(std::string_view(reinterpret_cast<const char*>(data), size), &reason))
        Check(*index);
    if (auto packed = content::PackChunk(data, size, 1))
        if (auto index = content::ParseIndex(*packed, &reason)) Check(*index);
    return 0;
}
