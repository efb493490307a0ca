#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/temp_folder.h"

namespace {

// Matching is case-sensitive, so new_A fails New_*.*. *.* also matches names with no dot, and
// brackets are plain characters.
TEST(Files, WildcardsFollowTheWindowsSearch) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "readme", true},      {"*.*", "a.txt", true},      {"New_*.*", "New_A", true},
        {"New_*.*", "New_a.b", true}, {"New_*.*", "Old_A", false}, {"New_*.*", "new_A", false},
        {"?.txt", "a.txt", true},     {"?.txt", "ab.txt", false},  {"*", ".", true},
        {"a*b", "axxb", true},        {"a*b", "axxc", false},      {"[a].txt", "[a].txt", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Files, FindListsSortedEntriesWithAttributes) {
    TempFolder folder;
    folder.Write("b.txt", "12345");
    folder.Write("a.dat", "");
    folder.MakeFolder("sub");
    std::filesystem::create_directory_symlink(folder / "sub", folder / "link");
    // A backslash separator with *.* lists the folder sorted by name, with . and .. included.
    auto found = platform::FindFiles(folder.path() + "\\*.*");
    std::vector<std::string> names;
    for (const auto& entry : found) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.dat", "b.txt", "link", "sub"}));
    // In the sorted order, found[3] is b.txt with its five bytes. found[4] is link and found[5] is
    // sub.
    EXPECT_EQ(found[3].size, 5u);
    EXPECT_EQ(found[5].attributes, platform::kAttrDirectory);
    // The listing does not follow the link to sub, so the link does not show up as a plain folder.
    EXPECT_NE(found[4].attributes, platform::kAttrDirectory) << "a link to a folder is not a plain folder";
    EXPECT_TRUE(platform::FindFiles(folder / "missing/*.*").empty());
    // A pattern with no wildcard that names one existing file gives exactly that entry.
    EXPECT_EQ(platform::FindFiles(folder / "b.txt").size(), 1u);
    EXPECT_TRUE(platform::FindFiles(folder / "c.txt").empty());
}

TEST(Files, DeleteAndRemoveHaveTheWindowsOutcomes) {
    TempFolder folder;
    folder.Write("dir/file", "x");
    EXPECT_FALSE(platform::DeleteFile(folder / "dir")) << "a folder is not deleted as a file";
    EXPECT_FALSE(platform::RemoveDirectory(folder / "dir")) << "a folder goes only when empty";
    EXPECT_TRUE(platform::DeleteFile(folder.path() + "\\dir\\file"));
    // A second delete of the same file fails because the file is already gone.
    EXPECT_FALSE(platform::DeleteFile(folder / "dir/file"));
    EXPECT_TRUE(platform::RemoveDirectory(folder / "dir"));
    EXPECT_TRUE(platform::CreateDirectory(folder / "new"));
    // Creating a folder that already exists fails.
    EXPECT_FALSE(platform::CreateDirectory(folder / "new"));
}

TEST(Files, CopyAndMoveReplaceOnlyWhenAsked) {
    TempFolder folder;
    folder.Write("a", "new");
    folder.Write("b", "old");
    // For CopyFile the third argument means fail if the target exists, so true leaves b unchanged.
    EXPECT_FALSE(platform::CopyFile(folder / "a", folder / "b", true));
    EXPECT_EQ(folder.Read("b"), "old");
    EXPECT_TRUE(platform::CopyFile(folder / "a", folder / "b", false));
    EXPECT_EQ(folder.Read("b"), "new");
    folder.MakeFolder("d");
    EXPECT_FALSE(platform::CopyFile(folder / "d", folder / "e", false)) << "a folder is not copied as a file";
    folder.Write("c", "moved");
    // For MoveFile the third argument has the opposite sense and allows replacing. false refuses
    // the existing b, and true replaces it.
    EXPECT_FALSE(platform::MoveFile(folder / "c", folder / "b", false));
    EXPECT_TRUE(platform::MoveFile(folder / "c", folder / "b", true));
    EXPECT_EQ(folder.Read("b"), "moved");
    EXPECT_FALSE(folder.Exists("c"));
    // Only a, b and d may remain, showing that neither copy nor move leaves a temporary file
    // beside them.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a", "b", "d"})) << "no temporary is left behind";
}

}  // namespace

// Whatever writes a file of the launcher's own never writes through a link in its place: the link
// goes, the player's file it led to stays as it was, and the launcher's file is made afresh.
TEST(Files, OwnFilesAreNeverWrittenThroughALink) {
    using Writer = std::function<bool(const std::string& path)>;
    const std::string players = "the player's own file";
    // Writes three bytes and closes the descriptor. A negative descriptor counts as failure and is
    // not closed.
    auto writeAll = [](int fd) {
        bool ok = fd >= 0 && ::write(fd, "new", 3) == 3;
        if (fd >= 0) ::close(fd);
        return ok;
    };
    // Each way of writing an own file is tried over each kind of link.
    const std::pair<const char*, Writer> writers[] = {
        {"OpenOwnFile",
         [&](const std::string& path) { return writeAll(platform::OpenOwnFile(path, O_WRONLY | O_TRUNC)); }},
        {"FileOutput",
         [](const std::string& path) {
             auto out = platform::OpenFileOutput(path, 3);
             return out->Write("new", 3) && out->Close();
         }},
        {"WriteFileAtomic", [](const std::string& path) { return platform::WriteFileAtomic(path, "new"); }},
    };
    // A symbolic link points at the player's file, a hard link shares its inode, and a dangling
    // link points at a name that does not exist.
    for (const char* link : {"symbolic", "hard", "dangling"}) {
        for (const auto& [name, write] : writers) {
            SCOPED_TRACE(std::string(name) + " over a " + link + " link");
            TempFolder folder;
            folder.Write("mine", players);
            std::string target = folder / "own";
            if (std::string(link) == "symbolic")
                std::filesystem::create_symlink(folder / "mine", target);
            else if (std::string(link) == "hard")
                std::filesystem::create_hard_link(folder / "mine", target);
            else
                std::filesystem::create_symlink(folder / "nothing", target);
            ASSERT_TRUE(write(target));
            // In the hard case, own now holds new while mine is unchanged. The write must
            // therefore have made a new file rather than truncated the shared one.
            EXPECT_EQ(folder.Read("own"), "new");
            EXPECT_FALSE(std::filesystem::is_symlink(target));
            EXPECT_EQ(folder.Read("mine"), players);
            // The dangling link is replaced rather than followed, so its missing target is never
            // created.
            EXPECT_FALSE(folder.Exists("nothing"));
        }
    }
}
