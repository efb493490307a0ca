// The update payload that the game updater applies: damaged and hostile payloads are refused whole,
// and an update only applies to the version it was made from.
#include "publish/update_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Data(const std::string& text) { return {text.begin(), text.end()}; }

UpdatePayload Sample() {
    return {"1.0",
            "1.1",
            {{PayloadEntry::Kind::File, "data/a.pak", false, Data("new a")},
             {PayloadEntry::Kind::File, "game.exe", true, Data("game")},
             {PayloadEntry::Kind::Delete, "data/old.pak", false, {}},
             {PayloadEntry::Kind::File, "List.mfm", false, VersionFileBytes("1.1")}}};
}

TEST(UpdatePayload, EveryCutAndEveryFlippedDataByteIsRefused) {
    std::vector<uint8_t> bytes = EncodePayload(Sample());
    std::string error;
    auto whole = DecodePayload(bytes, &error);
    ASSERT_TRUE(whole) << error;
    EXPECT_EQ(whole->toVersion, "1.1");
    ASSERT_EQ(whole->entries.size(), 4u);
    EXPECT_TRUE(whole->entries[1].executable);
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(DecodePayload(std::span(bytes).first(n), &error)) << "cut at " << n;
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(DecodePayload(longer, &error));
    std::vector<uint8_t> unknownFlags = bytes;
    unknownFlags[37] = 2;  // the first entry's flags
    EXPECT_FALSE(DecodePayload(unknownFlags, &error));
    std::vector<uint8_t> flipped = bytes;
    flipped[bytes.size() - 13] ^= 1;  // inside List.mfm's data
    EXPECT_FALSE(DecodePayload(flipped, &error));
    EXPECT_NE(error.find("checksum"), std::string::npos) << error;
}

TEST(UpdatePayload, PathsThatLeaveTheClientFolderAreRefused) {
    for (const char* path : {"../x.pak", "a/../../x.pak", "/etc/passwd", "a//b.pak", "./a.pak", "C:x.pak",
                             "a\\b.pak", "", "a/", "."}) {
        UpdatePayload payload{"1.0", "1.1", {{PayloadEntry::Kind::File, path, false, Data("x")}}};
        std::string error;
        EXPECT_FALSE(DecodePayload(EncodePayload(payload), &error)) << path;
    }
    for (const char* path : {"a.pak", "data/maps/b.pak", "..a.pak", "a..b/c.pak", " .pak"})
        EXPECT_TRUE(IsSafePayloadPath(path)) << path;
}

TEST(UpdatePayload, AppliesOnlyToItsVersionAndNeverThroughALink) {
    TempFolder client;
    client.Write("data/a.pak", "old a");
    client.Write("data/old.pak", "old");
    auto version = VersionFileBytes("1.0");
    client.Write("List.mfm", std::string(version.begin(), version.end()));
    std::string error;

    UpdatePayload other = Sample();
    other.fromVersion = "0.9";
    EXPECT_FALSE(ApplyPayload(other, client.path(), &error));
    EXPECT_EQ(client.Read("data/a.pak"), "old a");

    TempFolder outside;
    fs::create_directory_symlink(outside.path(), client / "linked");
    UpdatePayload escaping = Sample();
    escaping.entries.insert(escaping.entries.begin(),
                            {PayloadEntry::Kind::File, "linked/x.pak", false, Data("x")});
    EXPECT_FALSE(ApplyPayload(escaping, client.path(), &error));
    EXPECT_FALSE(outside.Exists("x.pak"));
    EXPECT_EQ(client.Read("data/a.pak"), "old a") << "nothing is written before every path is checked";

    ASSERT_TRUE(ApplyPayload(Sample(), client.path(), &error)) << error;
    EXPECT_EQ(client.Read("data/a.pak"), "new a");
    EXPECT_FALSE(client.Exists("data/old.pak"));
    EXPECT_NE(fs::status(client / "game.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(client.Read("List.mfm").substr(0, 3), "1.1");
}

// What an update carries, found by comparing two client folders, in the layout EncodePayload gives it:
// every kind of change once, beside files that only look alike (same size, or same bytes up to their
// last piece).
TEST(UpdatePlan, StreamsThePayloadOfWhatChanged) {
    TempFolder old, now;
    std::string big(3 << 20, 'b'), bigChanged = big;
    bigChanged.back() = 'c';
    struct Row {
        const char* path;
        const char* before;  // nullptr: not in the old client
        std::string after;   // "-": not in the new one
        bool carried;
    };
    const Row rows[] = {
        {"same.pak", "same", "same", false},
        {"content.pak", "abcd", "abce", true},
        {"grown.pak", "abc", "abcd", true},
        {"new/file.pak", nullptr, "new", true},
        {"gone.pak", "gone", "-", false},
        {"empty.pak", nullptr, "", true},
        {"big/same.pak", big.c_str(), big, false},
        {"big/last.pak", big.c_str(), bigChanged, true},
        {"List.mfm", "1.0 old", "never taken", false},
    };
    UpdatePayload expected{"1.0", "1.1", {}};
    for (const Row& row : rows) {
        if (row.before != nullptr) old.Write(row.path, row.before);
        if (row.after != "-") now.Write(row.path, row.after);
        if (row.carried)
            expected.entries.push_back({PayloadEntry::Kind::File, row.path, false, Data(row.after)});
    }
    old.Write("run.exe", "run");
    now.Write("run.exe", "run");
    fs::permissions(now / "run.exe", fs::perms::owner_exec, fs::perm_options::add);
    expected.entries.push_back({PayloadEntry::Kind::File, "run.exe", true, Data("run")});
    std::sort(expected.entries.begin(), expected.entries.end(),
              [](const PayloadEntry& a, const PayloadEntry& b) { return a.path < b.path; });
    expected.entries.push_back({PayloadEntry::Kind::Delete, "gone.pak", false, {}});
    expected.entries.push_back({PayloadEntry::Kind::File, "List.mfm", false, VersionFileBytes("1.1")});

    for (unsigned threads : {1u, 3u}) {
        std::string error;
        auto plan = PlanPayload(old.path(), now.path(), "1.0", "1.1", threads, &error);
        ASSERT_TRUE(plan) << error;
        std::vector<uint8_t> streamed;
        ASSERT_TRUE(StreamPayload(
            *plan,
            [&streamed](std::span<const uint8_t> bytes) {
                streamed.insert(streamed.end(), bytes.begin(), bytes.end());
                return true;
            },
            &error))
            << error;
        EXPECT_TRUE(streamed == EncodePayload(expected)) << "threads " << threads;
        EXPECT_EQ(plan->Size(), streamed.size());
    }
}

TEST(UpdatePlan, AFileThatChangesAfterThePlanIsNotStreamed) {
    TempFolder old, now;
    now.Write("a.pak", "planned");
    std::string error;
    auto plan = PlanPayload(old.path(), now.path(), "1.0", "1.1", 2, &error);
    ASSERT_TRUE(plan) << error;
    auto keep = [](std::span<const uint8_t>) { return true; };
    for (const char* later : {"PLANNED", "planned longer", "short"}) {
        now.Write("a.pak", later);
        EXPECT_FALSE(StreamPayload(*plan, keep, &error)) << later;
        EXPECT_NE(error.find("changed"), std::string::npos) << error;
    }
    fs::remove(now / "a.pak");
    EXPECT_FALSE(StreamPayload(*plan, keep, &error));
    now.Write("a.pak", "planned");
    EXPECT_TRUE(StreamPayload(*plan, keep, &error)) << error;
    EXPECT_FALSE(StreamPayload(
        *plan, [](std::span<const uint8_t>) { return false; }, &error));
}

}  // namespace
