// The journal of a file changed in place: a sealed one brings the file to its end however often it is
// played, an unsealed or damaged one is dropped with the file untouched, and a journal never writes
// into a file it was not made for.
#include "content/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/random_bytes.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Gives the file system's preferred I/O block size for path, as stat reports it, or 4096 when stat
// fails. The file and every move are sized in these blocks, because fallocate can insert or
// collapse a range only in whole blocks.
uint64_t BlockOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blksize) : 4096;
}

// A file of four blocks, changed by a journal that may first move its tail by whole blocks from the
// second block on. A write's offset is a number of blocks and bytes.
struct Change {
    const char* name;
    // A positive count inserts that many zeroed blocks at the second block, a negative one removes
    // that many from there, and zero leaves the length alone.
    int64_t shiftBlocks;
    struct Write {
        // A write lands at blocks * block + bytes in the file as it stands after the move, so {4,
        // -7, 7} on 4096-byte blocks starts at 16377 and covers the last seven bytes.
        int64_t blocks;
        int64_t bytes;
        size_t size;
    };
    std::vector<Write> writes;
};

// In "a block inserted and filled" the first write covers exactly the inserted zero block and the
// second lands before the move. In "a block collapsed" the first write straddles the point where
// the file was joined, 5 bytes on either side.
const Change kChanges[] = {
    {"writes in place", 0, {{0, 0, 10}, {1, 100, 3000}, {4, -7, 7}}},
    {"a block inserted and filled", 1, {{1, 0, 4096}, {0, 5, 5}}},
    {"two blocks inserted", 2, {{1, 0, 8192}}},
    {"a block collapsed", -1, {{1, -5, 10}, {2, 0, 1}}},
};

class SealedJournal : public ::testing::TestWithParam<Change> {};

TEST_P(SealedJournal, BringsTheFileToItsEndEvenWhenPlayedAgainAfterAKill) {
    const Change& change = GetParam();
    TempFolder folder;
    folder.MakeFolder("state");
    folder.Write("client/data/a.pak", "");
    const std::string client = folder / "client", state = folder / "state";
    const uint64_t block = BlockOf(client + "/data/a.pak");
    const std::string original = RandomBytes(4 * block, 1);
    folder.Write("client/data/a.pak", original);

    content::Journal journal;
    journal.path = "data/a.pak";
    journal.before = original.size();
    journal.shiftAt = block;
    journal.shift = change.shiftBlocks * static_cast<int64_t>(block);
    std::string expected = original;
    // The expected file is the original put through the same move: zeros inserted at the second
    // block, or that many bytes erased from there.
    if (journal.shift > 0) expected.insert(block, static_cast<size_t>(journal.shift), '\0');
    if (journal.shift < 0) expected.erase(block, static_cast<size_t>(-journal.shift));
    for (size_t i = 0; i < change.writes.size(); ++i) {
        const Change::Write& write = change.writes[i];
        uint64_t offset = static_cast<uint64_t>(write.blocks * static_cast<int64_t>(block) + write.bytes);
        journal.writes.push_back({offset, RandomBytes(write.size, 10 + i)});
        expected.replace(offset, write.size, journal.writes.back().bytes);
    }
    // The journal carries the length and SHA-256 of the file it must produce, taken after every
    // write has been applied to expected.
    journal.size = expected.size();
    journal.sha256 = platform::Sha256Of(expected.data(), expected.size());

    // Only a journal that moves blocks needs fallocate's insert or collapse. It is tried on a copy
    // first, so a file system that answers EOPNOTSUPP skips the test instead of failing it; any
    // other failure of the probe lets the test go on.
    if (journal.shift != 0) {
        folder.Write("probe", original);
        int fd = ::open((folder / "probe").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int mode = journal.shift > 0 ? FALLOC_FL_INSERT_RANGE : FALLOC_FL_COLLAPSE_RANGE;
        bool unsupported = ::fallocate(fd, mode, static_cast<off_t>(block), static_cast<off_t>(block)) != 0 &&
                           errno == EOPNOTSUPP;
        ::close(fd);
        if (unsupported) GTEST_SKIP() << "the temporary folder's file system cannot move a file's blocks";
    }

    int error = 0;
    ASSERT_TRUE(content::WriteJournal(state, journal, &error)) << error;
    // A kill after the move and the first half of the writes.
    content::Journal half = journal;
    // Integer halving keeps one of three writes and none of one, so the single-write cases stop
    // right after the move.
    half.writes.resize(journal.writes.size() / 2);
    std::string reason;
    ASSERT_TRUE(content::PlayJournal(client, half, &reason)) << reason;

    // The next start plays the sealed journal to its end and drops it.
    ASSERT_TRUE(content::FinishJournal(state, client, &reason)) << reason;
    // The result must equal expected although part of the journal was already played, the journal
    // file must be gone, and ReadJournal must find nothing.
    EXPECT_EQ(folder.Read("client/data/a.pak"), expected);
    EXPECT_FALSE(folder.Exists("state/journal"));
    EXPECT_FALSE(content::ReadJournal(state));

    // A kill after the play and before the drop: the journal is played once more.
    ASSERT_TRUE(content::PlayJournal(client, journal, &reason)) << reason;
    // Playing it whole over the finished file must leave the file as it is.
    EXPECT_EQ(folder.Read("client/data/a.pak"), expected);
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_':
// "a block collapsed" is named a_block_collapsed.
INSTANTIATE_TEST_SUITE_P(Changes, SealedJournal, ::testing::ValuesIn(kChanges), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// A journal of two writes, at offsets 10 and 5000, with no move and the length before and after
// both equal to the original's.
content::Journal InPlace(const std::string& original) {
    content::Journal journal;
    journal.path = "data/a.pak";
    journal.before = journal.size = original.size();
    journal.writes = {{10, "new bytes"}, {5000, RandomBytes(3000, 2)}};
    return journal;
}

TEST(Journal, AnUnsealedOrDamagedJournalIsDroppedAndTheFileLeftAlone) {
    struct Damage {
        const char* name;
        void (*damage)(std::string& journal);
    };
    // Each entry edits the bytes of the journal as written to state; the names place its format at
    // the first byte and its seal at the end.
    const Damage kDamages[] = {
        {"cut to nothing", [](std::string& j) { j.clear(); }},
        {"cut in the middle", [](std::string& j) { j.resize(j.size() / 2); }},
        {"cut short of its seal's last byte", [](std::string& j) { j.pop_back(); }},
        {"a byte appended", [](std::string& j) { j += '\0'; }},
        {"a byte of its format flipped", [](std::string& j) { j[0] ^= 1; }},
        {"a byte of its writes flipped", [](std::string& j) { j[j.size() / 2] ^= 1; }},
        {"a byte of its seal flipped", [](std::string& j) { j.back() ^= 1; }},
    };
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        TempFolder folder;
        folder.MakeFolder("state");
        const std::string original = RandomBytes(10000, 1);
        folder.Write("client/data/a.pak", original);
        int error = 0;
        ASSERT_TRUE(content::WriteJournal(folder / "state", InPlace(original), &error));
        std::string text = folder.Read("state/journal");
        damage.damage(text);
        folder.Write("state/journal", text);

        std::string reason;
        // A damaged journal is no reason to stop: FinishJournal succeeds, leaves the client file
        // as the original and removes the journal.
        EXPECT_TRUE(content::FinishJournal(folder / "state", folder / "client", &reason)) << reason;
        EXPECT_EQ(folder.Read("client/data/a.pak"), original);
        EXPECT_FALSE(folder.Exists("state/journal"));
    }
}

TEST(Journal, AJournalForAnotherFileIsRefusedThenDroppedAndTheFileLeftAlone) {
    struct Other {
        const char* name;
        // The journal is made for original; the client holds what this leaves at data/a.pak.
        void (*make)(const TempFolder& folder, const std::string& original);
        int64_t shift;
    };
    // With shift 4096 the journal expects a file 4096 bytes longer after the move, while the
    // client holds one byte more than the original, so it matches the file neither before nor
    // after the move.
    const Other kOthers[] = {
        {"a byte longer",
         [](const TempFolder& f, const std::string& o) { f.Write("client/data/a.pak", o + "x"); }, 0},
        {"a byte shorter",
         [](const TempFolder& f, const std::string& o) { f.Write("client/data/a.pak", o.substr(1)); }, 0},
        {"neither before nor after a move",
         [](const TempFolder& f, const std::string& o) { f.Write("client/data/a.pak", o + "x"); }, 4096},
        {"gone", [](const TempFolder&, const std::string&) {}, 0},
        {"a link to a file of the right size",
         [](const TempFolder& f, const std::string& o) {
             f.Write("elsewhere", o);
             fs::create_directories(f / "client/data");
             fs::create_symlink(f / "elsewhere", f / "client/data/a.pak");
         },
         0},
    };
    for (const Other& other : kOthers) {
        SCOPED_TRACE(other.name);
        TempFolder folder;
        folder.MakeFolder("state");
        folder.MakeFolder("client");
        const std::string original = RandomBytes(4 * 4096, 1);
        other.make(folder, original);
        // What the client holds before anything is played, to show afterwards that neither the
        // refused play nor the finish touched it.
        const std::string held = folder.Read("client/data/a.pak");
        content::Journal journal = InPlace(original);
        journal.shiftAt = 4096;
        journal.shift = other.shift;
        // With shift 0 the size equals before, so the only mismatch left is the client's file
        // itself.
        journal.size = original.size() + static_cast<uint64_t>(other.shift);
        int error = 0;
        ASSERT_TRUE(content::WriteJournal(folder / "state", journal, &error));

        std::string reason;
        // The play is refused, and its reason names the journal's path.
        EXPECT_FALSE(content::PlayJournal(folder / "client", journal, &reason));
        EXPECT_NE(reason.find("data/a.pak"), std::string::npos) << reason;
        // Nothing is left for such a journal to finish: the next start does not stop on it.
        EXPECT_TRUE(content::FinishJournal(folder / "state", folder / "client", &reason));
        EXPECT_FALSE(folder.Exists("state/journal"));
        EXPECT_EQ(folder.Read("client/data/a.pak"), held);
        // Only the link case makes elsewhere, which must still hold the original. In the other
        // cases the expectation is the empty string for a file that is not there.
        EXPECT_EQ(folder.Read("elsewhere"), folder.Exists("elsewhere") ? original : "");
    }
}

}  // namespace
