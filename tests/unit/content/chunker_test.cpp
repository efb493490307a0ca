// Content-defined chunks: an edit moves only the cuts around it, every chunk but a file's last stays
// within its bounds, and a file read in blocks is cut exactly as its bytes are in memory.
#include "content/chunker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/random_bytes.h"
#include "support/temp_folder.h"

namespace {

using content::kMaxChunk;
using content::kMinChunk;

struct Cut {
    size_t offset = 0;
    size_t size = 0;
    bool operator==(const Cut&) const = default;
};

// Cuts the bytes in memory as the reference: ChunkLength gives the length of the chunk that starts
// at each offset, until the bytes run out. An empty string gives no cuts.
std::vector<Cut> CutsOf(const std::string& bytes) {
    std::vector<Cut> cuts;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t at = 0; at < bytes.size();) {
        size_t size = content::ChunkLength(data + at, bytes.size() - at);
        cuts.push_back({at, size});
        at += size;
    }
    return cuts;
}

TEST(Chunker, AnEditChangesOnlyTheChunksAroundIt) {
    struct Edit {
        const char* name;
        size_t at;
        size_t removed;
        size_t inserted;
    };
    // The edits lie between 1 and 3 MiB of a 4 MiB random file, so chunks run well past each one.
    // The last edit is near the start instead.
    const Edit kEdits[] = {
        {"one byte inserted", 2 << 20, 0, 1},   {"a chunk's worth inserted", 2 << 20, 0, 20000},
        {"one byte deleted", 2 << 20, 1, 0},    {"several chunks deleted", 1 << 20, 100000, 0},
        {"bytes overwritten", 3 << 20, 10, 10}, {"one byte inserted near the start", 100, 0, 1},
    };
    const std::string original = RandomBytes(4 << 20, 1);
    const std::vector<Cut> before = CutsOf(original);
    for (const Edit& edit : kEdits) {
        SCOPED_TRACE(edit.name);
        // The edited copy is the original up to at, then the inserted random bytes, then the
        // original after the removed span.
        std::string edited = original.substr(0, edit.at) + RandomBytes(edit.inserted, 2) +
                             original.substr(edit.at + edit.removed);
        const std::vector<Cut> after = CutsOf(edited);

        // Every chunk that ends before the edit is cut alike.
        size_t kept = 0;
        while (before[kept].offset + before[kept].size <= edit.at) ++kept;
        ASSERT_GE(after.size(), kept);
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + kept, after.begin()));

        // Past the edit the cuts meet again soon, and from there on they are the old ones moved.
        const auto shift = static_cast<ptrdiff_t>(edit.inserted) - static_cast<ptrdiff_t>(edit.removed);
        auto moved = [&](const Cut& cut) {
            return Cut{static_cast<size_t>(static_cast<ptrdiff_t>(cut.offset) - shift), cut.size};
        };
        size_t met = kept;
        // Finds the first new chunk that, moved back, equals an old chunk in both offset and size.
        while (met < after.size() &&
               std::find(before.begin(), before.end(), moved(after[met])) == before.end())
            ++met;
        ASSERT_LT(met, after.size()) << "the cuts never meet again";
        EXPECT_LE(after[met].offset, edit.at + edit.inserted + 2 * kMaxChunk);
        // The new bytes' own chunks, the chunk cut on each side, and a chunk or two more before the
        // rolling hash meets an old cut.
        EXPECT_LE(met - kept, edit.inserted / kMinChunk + 4) << "chunks changed";
        auto first = std::find(before.begin(), before.end(), moved(after[met]));
        // From the meeting point on, the new tail must match the old tail chunk for chunk, and
        // have as many chunks.
        ASSERT_EQ(before.end() - first, static_cast<ptrdiff_t>(after.size() - met));
        for (size_t i = met; i < after.size(); ++i) EXPECT_EQ(moved(after[i]), *(first + (i - met))) << i;
    }
}

struct Seen {
    const std::string* bytes;
    uint64_t next = 0;
    bool handedRight = true;
};

// Checks what the file chunker hands over: each chunk must start where the previous one ended, and
// its bytes must match the content at that offset. A single mismatch clears handedRight for good.
void Check(void* context, uint64_t offset, const unsigned char* data, const content::Chunk& chunk) {
    auto* seen = static_cast<Seen*>(context);
    seen->handedRight = seen->handedRight && offset == seen->next &&
                        std::memcmp(data, seen->bytes->data() + offset, chunk.size) == 0;
    seen->next += chunk.size;
}

TEST(Chunker, AFileIsCutIntoBoundedChunksThatMakeIt) {
    struct Content {
        const char* name;
        std::string bytes;
    };
    std::string text;
    while (text.size() < 300000) text += "[Section] key=value; repeated text without much change\n";
    // The contents sit at the bounds: nothing, one byte, exactly kMinChunk and one byte past it, 9
    // MiB of random bytes, and zeros where the content gives no cut point, so only the
    // longest-chunk bound and the file's end cut.
    const Content kContents[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"exactly the shortest chunk", RandomBytes(kMinChunk, 3)},
        {"one byte past the shortest chunk", RandomBytes(kMinChunk + 1, 4)},
        {"random, over two read blocks", RandomBytes(9 << 20, 5)},
        {"zeros, with nowhere to cut", std::string(5 * kMaxChunk + 17, '\0')},
        {"repeated text", text},
    };
    TempFolder folder;
    for (const Content& content : kContents) {
        SCOPED_TRACE(content.name);
        folder.Write("file", content.bytes);
        std::optional<content::FileChunks> file = content::ChunkFile(folder / "file");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->size, content.bytes.size());
        EXPECT_EQ(file->sha256, platform::Sha256Of(content.bytes.data(), content.bytes.size()));
        // An empty file has no chunks, and any file with bytes has at least one.
        EXPECT_EQ(file->chunks.empty(), content.bytes.empty());

        std::vector<Cut> expected = CutsOf(content.bytes);
        ASSERT_EQ(file->chunks.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const content::Chunk& chunk = file->chunks[i];
            EXPECT_EQ(chunk.size, expected[i].size) << i;
            EXPECT_EQ(chunk.sha256, platform::Sha256Of(content.bytes.data() + expected[i].offset, chunk.size))
                << i;
            EXPECT_LE(chunk.size, kMaxChunk) << i;
            // Only a file's last chunk may be shorter than kMinChunk.
            EXPECT_TRUE(chunk.size >= kMinChunk || i + 1 == expected.size()) << i << ": " << chunk.size;
        }

        Seen seen{&content.bytes};
        int fd = ::open((folder / "file").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The descriptor form must hand over every chunk in order with its own bytes. next
        // reaching the file size then shows that nothing was skipped at the end.
        EXPECT_TRUE(content::ChunkFile(fd, nullptr, Check, &seen));
        ::close(fd);
        EXPECT_TRUE(seen.handedRight);
        EXPECT_EQ(seen.next, content.bytes.size());
    }
}

}  // namespace
