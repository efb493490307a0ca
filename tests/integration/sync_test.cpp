// The sync against a real HTTPS server on loopback, serving what orl-publish --chunked wrote: a folder
// at 1.0 becomes 1.1 byte for byte, a damaged folder at 1.1 is brought back from the chunks that
// differ, and a store that answers other bytes leaves every file as it was.
#include "content/sync.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "platform/job.h"
#include "platform/transfer.h"
#include "settings/client_version.h"
#include "support/https_server.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Seeded mt19937 output, so the same seed always gives the same bytes; each file uses its own
// seed.
std::string Noise(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    return bytes;
}

// Every file below folder, by its path below it, with its bytes.
std::map<std::string, std::string> Files(const TempFolder& temp, const std::string& folder) {
    // Keyed by relative path in a sorted map, so two folders compare equal regardless of the order
    // they are walked in.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(temp / folder))
        if (entry.is_regular_file()) {
            const std::string path = fs::relative(entry.path(), temp / folder).string();
            files[path] = temp.Read(folder + "/" + path);
        }
    return files;
}

// The row name chooses the starting client and any damage; end is the outcome the sync must
// report.
struct SyncCase {
    const char* name;
    content::SyncEnd end;
};

class Sync : public ::testing::TestWithParam<SyncCase> {
protected:
    void SetUp() override {
        // A 3 MiB pack whose 1.1 version differs only in a 64 KiB region at its middle, with the
        // size unchanged.
        std::string pack = Noise(3 << 20, 1);
        m_folder.Write("releases/1.0/data/pack.pak", pack);
        m_folder.Write("releases/1.0/data/old.txt", "going away");
        m_folder.Write("releases/1.0/readme.txt", "release 1.0");
        // Larger than a step of the rebuilt files' checks, the same in both releases.
        const std::string big = Noise(20 << 20, 4);
        m_folder.Write("releases/1.0/data/big.bin", big);
        m_folder.Write("releases/1.1/data/big.bin", big);
        pack.replace(pack.size() / 2, 65536, Noise(65536, 2));
        m_folder.Write("releases/1.1/data/pack.pak", pack);
        m_folder.Write("releases/1.1/data/new.bin", Noise(100000, 3));
        m_folder.Write("releases/1.1/readme.txt", "release 1.1");
        m_folder.Write("starter.exe", "starter");
        // Publishes both releases and the starter into tree in chunked form; its output is
        // discarded and it must exit with status 0.
        const std::string command = std::string(ORL_PUBLISH_PATH) + " " + (m_folder / "tree") +
                                    " --release 1.0 " + (m_folder / "releases/1.0") + " --release 1.1 " +
                                    (m_folder / "releases/1.1") + " --starter " + (m_folder / "starter.exe") +
                                    " --chunked >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        // Each published file is served at its path relative to tree.
        for (const auto& entry : fs::recursive_directory_iterator(m_folder / "tree"))
            if (entry.is_regular_file())
                m_server.Serve(
                    "/" + fs::relative(entry.path(), m_folder / "tree").string(),
                    m_folder.Read("tree/" + fs::relative(entry.path(), m_folder / "tree").string()));
        std::string reason;
        // The 1.1 index is the target of every sync; reason holds the parse error if it fails.
        std::optional<content::ChunkIndex> index =
            content::ParseIndex(m_folder.Read("tree/live/real/1.1.cidx"), &reason);
        ASSERT_TRUE(index.has_value()) << reason;
        m_index = std::move(*index);
    }

    // Each run gets a fresh Job and syncs the client folder toward the 1.1 index; recheck is set
    // only for the Repair row.
    content::SyncResult Run(const std::string& fromVersion, bool recheck) {
        const content::SyncRequest request{.client = m_folder / "client",
                                           .state = m_folder / "state",
                                           .treeRoot = m_server.Root(),
                                           .fromVersion = fromVersion,
                                           .recheck = recheck};
        platform::Job job;
        return content::SyncClient(m_session, m_index, request, job);
    }

    TempFolder m_folder;
    HttpsServer m_server;
    platform::HttpSession m_session{"InetURL/1.0"};
    content::ChunkIndex m_index;
};

TEST_P(Sync, EndsAsTheReleaseOrLeavesEveryFileAsItWas) {
    const std::string name = GetParam().name;
    // Install and FileOfOtherBytes start from an empty client with no version.
    const bool install = name == "Install" || name == "FileOfOtherBytes";
    // Update and OtherBytes start from a copy of 1.0, and Repair from a copy of 1.1.
    const std::string from = install ? "" : name == "Update" || name == "OtherBytes" ? "1.0" : "1.1";
    if (!install) {
        fs::copy(m_folder / ("releases/" + from), m_folder / "client", fs::copy_options::recursive);
        WriteClientVersionFile(m_folder / "client", from);
    }
    // A file that is in no release must survive every sync, whether it succeeds or fails.
    m_folder.Write("client/screenshots/mine.png", "the player's own");
    // Every chunk as the store has it, and a file that does not come out as the index says.
    if (name == "FileOfOtherBytes")
        for (content::IndexFile& file : m_index.files)
            if (file.path == "data/big.bin") file.sha256[0] ^= 1;
    if (name == "Repair") {
        std::string pack = m_folder.Read("client/data/pack.pak");
        // One bit flipped a quarter of the way in, away from the changed middle region, together
        // with a deleted file; only a recheck can find both.
        pack[pack.size() / 4] ^= 0x20;
        m_folder.Write("client/data/pack.pak", pack);
        fs::remove(m_folder / "client/data/new.bin");
    }
    if (name == "OtherBytes")
        for (const auto& entry : fs::recursive_directory_iterator(m_folder / "tree/chunks"))
            if (entry.is_regular_file())
                m_server.Serve("/" + fs::relative(entry.path(), m_folder / "tree").string(), "other bytes");
    const auto before = Files(m_folder, "client");

    const content::SyncResult result = Run(from, name == "Repair");
    ASSERT_EQ(result.end, GetParam().end) << result.reason;
    // On failure the client must match its state from before the sync, byte for byte.
    std::map<std::string, std::string> expected = before;
    if (result.end == content::SyncEnd::Done) {
        expected = Files(m_folder, "releases/1.1");
        expected["screenshots/mine.png"] = "the player's own";
        // A finished sync also writes the version file for 1.1.
        expected["List.mfm"] = ClientVersionFileBytes("1.1");
    } else {
        EXPECT_TRUE(result.refused) << result.reason;
    }
    EXPECT_TRUE(Files(m_folder, "client") == expected);
    // An update or a repair fetches the changed region of the pack, not the pack.
    if (result.end == content::SyncEnd::Done && !install) {
        // The 600000-byte bound sits far below the 3 MiB pack, yet leaves room for new.bin's
        // 100000 bytes, which the repair must fetch again.
        EXPECT_LT(result.count.fetched, 600000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Sync,
                         ::testing::Values(SyncCase{"Update", content::SyncEnd::Done},
                                           SyncCase{"Repair", content::SyncEnd::Done},
                                           SyncCase{"OtherBytes", content::SyncEnd::Failed},
                                           SyncCase{"Install", content::SyncEnd::Done},
                                           SyncCase{"FileOfOtherBytes", content::SyncEnd::Failed}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
