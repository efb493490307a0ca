// The cache of a client folder's chunks: a file is cut when the cache does not know it, and a file
// whose size, modification time and inode are the cached ones is taken from the cache unread.
#include "content/held_chunks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/random_bytes.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The held file has the content's SHA-256 and its chunks (compared by their names).
void ExpectHolds(const content::HeldFile* held, const std::string& bytes) {
    // The expected ids come from cutting the bytes in memory, so the held chunks must match
    // ChunkLength's cuts exactly.
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->sha256, platform::Sha256Of(bytes.data(), bytes.size()));
    EXPECT_EQ(held->key.size, bytes.size());
    std::vector<content::ChunkId> names, expected;
    for (const content::Chunk& chunk : held->chunks) names.push_back(content::IdOf(chunk.sha256));
    size_t at = 0;
    while (at < bytes.size()) {
        size_t size = content::ChunkLength(reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                                           bytes.size() - at);
        expected.push_back(content::IdOf(platform::Sha256Of(bytes.data() + at, size)));
        at += size;
    }
    EXPECT_EQ(names, expected);
}

TEST(HeldChunks, LookCutsWhatItDoesNotKnowAndLeavesOutWhatIsNotAFile) {
    TempFolder folder;
    const std::string a = RandomBytes(200000, 1), b = RandomBytes(5000, 2);
    folder.Write("client/a.pak", a);
    folder.Write("client/data/b.pak", b);
    folder.Write("client/empty", "");
    folder.MakeFolder("client/folder");
    fs::create_symlink(folder / "client/a.pak", folder / "client/link");
    folder.MakeFolder("state");

    content::HeldChunks held(folder / "state");
    // Only regular files are held. A folder, a symlink (even one to a held file) and a missing
    // path are left out without making Look fail.
    ASSERT_TRUE(held.Look(folder / "client", {"a.pak", "data/b.pak", "empty", "folder", "link", "missing"}, 2,
                          nullptr));
    ExpectHolds(held.Find("a.pak"), a);
    ExpectHolds(held.Find("data/b.pak"), b);
    ExpectHolds(held.Find("empty"), "");
    EXPECT_EQ(held.Find("a.pak")->key, content::KeyOf(folder / "client/a.pak"));
    for (const char* path : {"folder", "link", "missing"}) EXPECT_EQ(held.Find(path), nullptr) << path;
}

// Writes bytes over the file where it stands, then gives it the modification time mtime.
void Overwrite(const std::string& path, const std::string& bytes, const timespec& mtime) {
    // The file is opened without truncation and written at offset 0, so it keeps its inode, and a
    // longer write makes it grow.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    // UTIME_OMIT leaves the access time alone, so only the modification time is set.
    const timespec times[2] = {{0, UTIME_OMIT}, mtime};
    // AT_SYMLINK_NOFOLLOW sets the time on the path itself, never on a link's target.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(HeldChunks, ASavedCacheIsTrustedOnlyForAnUnchangedKey) {
    const std::string before = RandomBytes(100000, 1), after = RandomBytes(100000, 2);
    struct Change {
        const char* name;
        // Changes the file (cached with before's bytes, modified at mtime) to hold after's.
        void (*change)(const TempFolder& folder, const std::string& after, const timespec& mtime);
        // kFromCache expects the stale bytes of before back, which shows the file was not read.
        // kCutAgain expects the file's current bytes.
        enum { kFromCache, kCutAgain, kLeftOut } held;
    };
    const Change kChanges[] = {
        {"rewritten with its size and time kept",
         [](const TempFolder& f, const std::string& after, const timespec& mtime) {
             Overwrite(f / "client/a.pak", after, mtime);
         },
         Change::kFromCache},
        {"one byte longer, its time kept",
         [](const TempFolder& f, const std::string& after, const timespec& mtime) {
             Overwrite(f / "client/a.pak", after + "x", mtime);
         },
         Change::kCutAgain},
        {"rewritten a second later",
         [](const TempFolder& f, const std::string& after, const timespec& mtime) {
             Overwrite(f / "client/a.pak", after, {mtime.tv_sec + 1, mtime.tv_nsec});
         },
         Change::kCutAgain},
        {"replaced by another file of its size and time",
         [](const TempFolder& f, const std::string& after, const timespec& mtime) {
             // The new file is written, given the old time and renamed over a.pak. Its size and
             // time now match the cache, but its inode is new.
             f.Write("client/new", after);
             Overwrite(f / "client/new", after, mtime);
             fs::rename(f / "client/new", f / "client/a.pak");
         },
         Change::kCutAgain},
        {"rewritten with its key kept and the cache cut short",
         [](const TempFolder& f, const std::string& after, const timespec& mtime) {
             Overwrite(f / "client/a.pak", after, mtime);
             // Shortens every file in the state folder by one byte. The saved cache then no longer
             // reads back whole, so the file must be cut again even though its key is unchanged.
             for (const auto& entry : fs::directory_iterator(f / "state"))
                 fs::resize_file(entry.path(), fs::file_size(entry.path()) - 1);
         },
         Change::kCutAgain},
        {"a link in its place",
         [](const TempFolder& f, const std::string& after, const timespec&) {
             // A symlink now stands at a.pak, so it is left out just as in the first test.
             f.Write("elsewhere", after);
             fs::remove(f / "client/a.pak");
             fs::create_symlink(f / "elsewhere", f / "client/a.pak");
         },
         Change::kLeftOut},
    };
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        TempFolder folder;
        folder.Write("client/a.pak", before);
        folder.MakeFolder("state");
        {
            content::HeldChunks held(folder / "state");
            ASSERT_TRUE(held.Look(folder / "client", {"a.pak"}, 1, nullptr));
            ASSERT_TRUE(held.Save());
        }
        struct stat st {};
        // Reads the modification time the cache recorded; each change reuses it to keep the key or
        // to break it.
        ASSERT_EQ(::stat((folder / "client/a.pak").c_str(), &st), 0);
        change.change(folder, after, st.st_mtim);

        content::HeldChunks held(folder / "state");
        ASSERT_TRUE(held.Look(folder / "client", {"a.pak"}, 1, nullptr));
        if (change.held == Change::kLeftOut)
            EXPECT_EQ(held.Find("a.pak"), nullptr);
        else
            ExpectHolds(held.Find("a.pak"),
                        change.held == Change::kCutAgain ? folder.Read("client/a.pak") : before);
    }
}

}  // namespace
