// The orl-publish program on real client folders: the tree it writes, read back with the launcher's
// own readers, and its refusals of bad input.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "core/starter_refresh.h"
#include "installer/decompressor.h"
#include "patcher/liza.h"
#include "platform/signatures.h"
#include "publish/update_payload.h"
#include "settings/client_version.h"
#include "settings/config_files.h"
#include "support/temp_folder.h"
#include "trust/release_manifest.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty vector.
std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same seed always gives the same bytes, so the two noise.pak copies with seed 1 are
// identical. Each byte keeps the low 8 bits of a generator output.
std::string Noise(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    return bytes;
}

// Builds repetitive text from eight fragments chosen by the seed, cut to exactly size bytes.
// Different seeds give different text.
std::string Text(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    const char* words[] = {"velmora ", "orvin ", "kessa ", "client ", "update ", "\n", "1024 ", "map "};
    std::string text;
    while (text.size() < size) text += words[rng() % 8];
    return text.substr(0, size);
}

class Publish : public ::testing::Test {
protected:
    // Between 1.0 and 1.1, VelmoraEac.exe and text.pak change, maps.pak and noise.pak stay the
    // same, old.pak disappears, and new.pak and patch.pak appear. The stale List.mfm exists only
    // in 1.0.
    void SetUp() override {
        m_folder.Write("v1.0/VelmoraEac.exe", "eac 1.0");
        m_folder.Write("v1.0/data/maps.pak", std::string(50000, 'm'));
        m_folder.Write("v1.0/data/old.pak", "going away");
        m_folder.Write("v1.0/List.mfm", "stale version file that must not be published");
        // Larger files: noise that is stored, text deflated in several pieces, and a new file that makes
        // the update's payload span several blocks of the LIZA encoder.
        m_folder.Write("v1.0/data/noise.pak", Noise(1500000, 1));
        m_folder.Write("v1.1/data/noise.pak", Noise(1500000, 1));
        m_folder.Write("v1.0/data/text.pak", Text(3000000, 2));
        m_folder.Write("v1.1/data/text.pak", Text(3000000, 3));
        m_folder.Write("v1.1/data/patch.pak", Text(3000000, 4) + Noise(2000000, 5));
        m_folder.Write("v1.1/VelmoraEac.exe", "eac 1.1");
        m_folder.Write("v1.1/data/maps.pak", std::string(50000, 'm'));
        m_folder.Write("v1.1/data/new.pak", std::string(30000, 'n'));
        // The game programs are made executable so the full archive can later be checked to keep
        // that bit.
        fs::permissions(m_folder / "v1.0/VelmoraEac.exe", fs::perms::owner_exec, fs::perm_options::add);
        fs::permissions(m_folder / "v1.1/VelmoraEac.exe", fs::perms::owner_exec, fs::perm_options::add);
        m_folder.Write("starter.exe", "#!/bin/sh\necho starter\n");
        // The starter's ini uses CRLF line ends and holds one banner entry, which
        // ReadBannerEntries reads back later.
        m_folder.Write(
            "orl.ini",
            "[BannerURL]\r\n1=https://shop.example/1\r\n[ImageURL]\r\n1=https://web.example/b1.html\r\n");
        m_folder.Write("web/notice/launcher_notice_new01.asp", "<html>notice</html>");
    }
    // Runs orl-publish OUT args; its exit status, with its standard error in err.
    int Run(const std::string& args, std::string* err = nullptr) {
        // The output folder always comes first. Standard output and error go to files in the
        // temporary folder, and the stderr file is read back only when err is given.
        std::string command = std::string(ORL_PUBLISH_PATH) + " " + Out() + " " + args + " >" +
                              (m_folder / "stdout") + " 2>" + (m_folder / "stderr");
        int status = std::system(command.c_str());
        if (err) *err = m_folder.Read("stderr");
        // A run ended by a signal reports -1 instead of an exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Out() { return m_folder / "out"; }
    // The same two releases are given for both editions. The options before --edition kessa fill
    // the edition written under live/real, and the repeated options after it fill live/test.
    // --full 1.0 chooses the release packed as the full install.
    std::string Both() {
        std::string releases =
            "--release 1.0 " + (m_folder / "v1.0") + " --release 1.1 " + (m_folder / "v1.1") + " --full 1.0";
        return releases + " --edition kessa " + releases + " --starter " + (m_folder / "starter.exe") +
               " --orl-ini " + (m_folder / "orl.ini") + " --web " + (m_folder / "web");
    }
    TempFolder m_folder;
};

TEST_F(Publish, EveryFileReadsAsTheLauncherReadsIt) {
    ASSERT_EQ(Run(Both()), 0) << m_folder.Read("stderr");
    struct Edition {
        std::string updateDir, fullDir, archive;
    };
    for (const Edition& e : {Edition{"out/live/real", "out/live/VEL-KOR/full", "Velmora_Orvin.zip"},
                             Edition{"out/live/test", "out/live/VEL-KOR-KESSA/full", "Velmora_Kessa.zip"}}) {
        SCOPED_TRACE(e.updateDir);
        // last.ver names the newest release, and no update file is written for 1.1 itself.
        EXPECT_EQ(m_folder.Read(e.updateDir + "/last.ver"), "1.1\n");
        EXPECT_FALSE(m_folder.Exists(e.updateDir + "/1.1.siz")) << "the current version needs no update";
        // The list file names the archive without a line break; both size files give its exact size.
        std::string name = m_folder.Read(e.updateDir + "/1.0.ldt");
        // A line break or slash would stop the name from being a bare file name inside dat/.
        ASSERT_EQ(name.find_first_of("\r\n/"), std::string::npos);
        std::string archive = m_folder / (e.updateDir + "/dat/" + name);
        std::string size = std::to_string(fs::file_size(archive));
        EXPECT_EQ(m_folder.Read(e.updateDir + "/1.0.siz"), size);
        EXPECT_EQ(m_folder.Read(e.updateDir + "/dat/1.0.siz"), size);

        // The archive unpacks with the launcher's decoder, and its payload turns 1.0 into 1.1.
        std::vector<uint8_t> container = Bytes(archive);
        // The buffer is made larger than the reported unpacked size and then trimmed back, so
        // DecodePayload sees exactly the unpacked bytes.
        std::vector<uint8_t> unpacked(LizaGetUnpackedSize(container) + 65500);
        LizaResult result = LizaUnpack(container, unpacked);
        ASSERT_TRUE(result.ok) << result.reason;
        unpacked.resize(LizaGetUnpackedSize(container));
        std::string error;
        auto payload = DecodePayload(unpacked, &error);
        ASSERT_TRUE(payload) << error;
        // The client folder is rebuilt for each edition from a fresh copy of 1.0.
        fs::remove_all(m_folder / "client");
        fs::copy(m_folder / "v1.0", m_folder / "client", fs::copy_options::recursive);
        // The 12-byte version file for 1.0 replaces the stale List.mfm copied from the release
        // folder.
        auto v10 = VersionFileBytes("1.0");
        std::ofstream(m_folder / "client/List.mfm", std::ios::binary)
            .write(reinterpret_cast<char*>(v10.data()), 12);
        ASSERT_TRUE(ApplyPayload(*payload, m_folder / "client", &error)) << error;
        EXPECT_EQ(ReadClientVersionFile(m_folder / "client"), "1.1");
        EXPECT_EQ(m_folder.Read("client/VelmoraEac.exe"), "eac 1.1");
        EXPECT_EQ(m_folder.Read("client/data/new.pak"), std::string(30000, 'n'));
        EXPECT_EQ(m_folder.Read("client/data/patch.pak"), m_folder.Read("v1.1/data/patch.pak"));
        EXPECT_EQ(m_folder.Read("client/data/text.pak"), m_folder.Read("v1.1/data/text.pak"));
        EXPECT_FALSE(m_folder.Exists("client/data/old.pak"));
        // Each comparison adds 1 or 0, so any entry for maps.pak or noise.pak makes the count
        // nonzero.
        size_t unchanged = 0;
        for (const auto& entry : payload->entries)
            unchanged += entry.path == "data/maps.pak" || entry.path == "data/noise.pak";
        EXPECT_EQ(unchanged, 0u) << "a file that did not change is not carried";

        // The index's second token is the zip's size, its third the size of what the zip unpacks to:
        // release 1.0 and its version file, with the game program still executable.
        std::string index = m_folder.Read(e.fullDir + "/full_index.txt");
        std::string zip = m_folder / (e.fullDir + "/" + e.archive);
        EXPECT_EQ(index, e.archive + " " + std::to_string(fs::file_size(zip)) + " " +
                             std::to_string(SumUncompressedSizes(zip)) + "\n");
        fs::remove_all(m_folder / "installed");
        // The extractor works in the background, so the test polls every 10 ms until it finishes.
        CDecompressor extractor;
        ASSERT_TRUE(extractor.Start(zip, m_folder / "installed"));
        while (!extractor.IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(extractor.Succeeded());
        EXPECT_EQ(ReadClientVersionFile(m_folder / "installed"), "1.0");
        EXPECT_EQ(m_folder.Read("installed/data/old.pak"), "going away");
        EXPECT_EQ(m_folder.Read("installed/data/noise.pak"), m_folder.Read("v1.0/data/noise.pak"));
        EXPECT_EQ(m_folder.Read("installed/data/text.pak"), m_folder.Read("v1.0/data/text.pak"));
        // The count of 6 covers the five files of 1.0 plus its version file.
        EXPECT_EQ(ListClientFiles(m_folder / "installed").size(), 6u);
        EXPECT_NE(fs::status(m_folder / "installed/VelmoraEac.exe").permissions() & fs::perms::owner_exec,
                  fs::perms::none);
    }

    // The starter's record holds the byte sum that the launcher computes over the starter.
    std::string starter = m_folder / "out/orl/KOR/Starter/VelmoraORL.exe";
    EXPECT_EQ(m_folder.Read("out/orl/KOR/Starter/VelmoraORL.exe"), m_folder.Read("starter.exe"));
    std::vector<uint8_t> record = Bytes(m_folder / "out/orl/KOR/Starter/checksumdata.csd");
    ASSERT_EQ(record.size(), 12u);
    // The launcher's own byte sum over the published starter is compared with the 64-bit value
    // held in the record.
    ChecksumRecord local{4096, 0};
    ASSERT_TRUE(local.ComputeFileByteSum(starter));
    uint64_t published = 0;
    // Bytes 4 to 11 of the record hold the sum in little-endian order.
    for (int i = 0; i < 8; ++i) published |= static_cast<uint64_t>(record[4 + i]) << (8 * i);
    EXPECT_EQ(published, local.byteSum);
    // Bytes 0 and 1 hold a little-endian 16-bit value, which must not be zero. The << binds before
    // the |.
    EXPECT_GT(record[0] | record[1] << 8, 0);
    // The second folder does not exist, so the one banner must come from the published orl.ini.
    auto banners = ReadBannerEntries(m_folder / "out/orl/KOR/Starter", m_folder / "nowhere");
    ASSERT_EQ(banners.size(), 1u);
    // Files under the web folder are published under out itself, keeping their relative paths.
    EXPECT_EQ(m_folder.Read("out/notice/launcher_notice_new01.asp"), "<html>notice</html>");
}

// The tree from a good run must survive every refused run unchanged, with no out.publishing folder
// left behind.
TEST_F(Publish, BadInputIsRefusedAndTheEarlierTreeStays) {
    ASSERT_EQ(Run(Both()), 0) << m_folder.Read("stderr");
    m_folder.Write("v2/VelmoraEac.exe", "2");
    std::string starter = " --starter " + (m_folder / "starter.exe");
    struct Row {
        const char* what;
        std::string args;
        const char* message;
    };
    // "1234567890ab" has 12 characters, one more than allowed. The shell passes '1 0' as a single
    // argument that contains a blank.
    const Row rows[] = {
        {"long version", "--release 1234567890ab " + (m_folder / "v2") + starter, "up to 11"},
        {"blank in version", "--release '1 0' " + (m_folder / "v2") + starter, "up to 11"},
        {"missing folder", "--release 3.0 " + (m_folder / "none") + starter, "is not a folder"},
        {"twice", "--release 2 " + (m_folder / "v2") + " --release 2 " + (m_folder / "v2") + starter,
         "twice"},
        {"unknown full", "--release 2 " + (m_folder / "v2") + " --full 9" + starter, "names no release"},
        {"no starter", "--release 2 " + (m_folder / "v2"), "--starter"},
        {"unknown edition", "--edition nova --release 2 " + (m_folder / "v2") + starter, "unknown edition"},
        {"no workers", "--release 2 " + (m_folder / "v2") + " --threads 0" + starter, "--threads"},
    };
    for (const Row& row : rows) {
        std::string err;
        EXPECT_NE(Run(row.args, &err), 0) << row.what;
        EXPECT_NE(err.find(row.message), std::string::npos) << row.what << ": " << err;
        EXPECT_EQ(m_folder.Read("out/live/real/last.ver"), "1.1\n") << row.what;
        EXPECT_TRUE(m_folder.Exists("out/live/test/dat/1.0.siz")) << row.what;
        EXPECT_FALSE(m_folder.Exists("out.publishing")) << row.what;
    }
}

// The same releases give the same tree byte for byte, whatever the number of workers and the times of
// the releases' files, so a CDN and the publisher's own checks see no change where there is none.
TEST_F(Publish, TheSameReleasesGiveTheSameBytes) {
    // The second run uses three workers against one, and its release files carry write times an
    // hour ahead.
    ASSERT_EQ(Run(Both() + " --threads 1"), 0) << m_folder.Read("stderr");
    fs::rename(Out(), m_folder / "first");
    for (const char* release : {"v1.0", "v1.1"})
        for (const std::string& path : ListClientFiles(m_folder / release))
            fs::last_write_time(m_folder / (std::string(release) + "/" + path),
                                fs::file_time_type::clock::now() + std::chrono::hours(1));
    ASSERT_EQ(Run(Both() + " --threads 3"), 0) << m_folder.Read("stderr");
    std::vector<std::string> files = ListClientFiles(Out());
    EXPECT_EQ(files, ListClientFiles(m_folder / "first"));
    // Requiring more than ten files keeps a nearly empty tree from passing the comparison.
    EXPECT_GT(files.size(), 10u);
    for (const std::string& path : files)
        EXPECT_TRUE(m_folder.Read("out/" + path) == m_folder.Read("first/" + path)) << path;
}

// A signed tree: each scope's manifest is signed by the publisher's key and names every file the
// launcher fetches there with its true size and hash; a renewal raises the release number and moves
// the expiry without touching the files; a delegated key signs for the root.
TEST_F(Publish, SignedManifestsVouchForEveryFetchedFileAndCanBeRenewed) {
    std::string keys = m_folder / "keys", online = m_folder / "online";
    std::string tool = ORL_PUBLISH_PATH;
    // Two key pairs are made: one is the root the launcher trusts, and the other is an online key
    // that gets a delegation later.
    ASSERT_EQ(std::system((tool + " keygen " + keys + " >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((tool + " keygen " + online + " >/dev/null").c_str()), 0);
    EXPECT_EQ(fs::status(keys + "/orl-signing.key").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // The first 64 characters of the public key file are the root key passed to CheckSignature.
    std::string root = m_folder.Read("keys/orl-signing.pub").substr(0, 64);
    ASSERT_EQ(
        Run(Both() + " --sign " + keys +
            "/orl-signing.key --expires 3 --mirror https://mirror.example:8443 --content-store by-hash"),
        0);

    const int64_t now = std::time(nullptr);
    // Parses a scope's manifest and signature and checks the signature against the root key at the
    // current time. The expiry must fall between days - 1 and days after now, plus 60 s of slack.
    // With days = 3 that is from now + 172800 to now + 259260. Every listed file must match the
    // file on disk in hash and size. A manifest that fails to parse is reported and returned
    // empty.
    auto check = [&](const std::string& folder, const std::string& scope, int64_t days = 3) {
        std::string reason;
        std::string text = m_folder.Read("out/" + folder + "/orl-release.txt");
        auto manifest = trust::ParseManifest(text, &reason);
        auto signature =
            trust::ParseSignature(m_folder.Read("out/" + folder + "/orl-release.txt.sig"), &reason);
        EXPECT_TRUE(manifest && signature) << folder << ": " << reason;
        if (!manifest || !signature) return trust::ReleaseManifest{};
        EXPECT_EQ(trust::CheckSignature(text, *signature, {root}, now), trust::SignatureVerdict::Trusted)
            << folder;
        EXPECT_EQ(manifest->scope, scope);
        EXPECT_GT(manifest->expires, now + (days - 1) * 86400);
        EXPECT_LE(manifest->expires, now + days * 86400 + 60);
        for (const trust::ManifestFile& file : manifest->files) {
            EXPECT_EQ(platform::Sha256OfFile(Out() + "/" + file.path), file.sha256) << file.path;
            EXPECT_EQ(fs::file_size(Out() + "/" + file.path), file.size) << file.path;
        }
        return *manifest;
    };
    auto orvin = check("live/real", "orvin");
    for (const char* path : {"live/real/last.ver", "live/real/1.0.siz", "live/real/1.0.ldt",
                             "live/real/dat/1.0.siz", "live/real/dat/1.0_to_1.1.dat",
                             "live/VEL-KOR/full/full_index.txt", "live/VEL-KOR/full/Velmora_Orvin.zip"})
        EXPECT_NE(orvin.Find(path), nullptr) << path;
    EXPECT_EQ(orvin.clients.size(), 13u) << "five files in 1.0 and six in 1.1, and List.mfm of each";
    EXPECT_EQ(orvin.mirrors, std::vector<std::string>{"https://mirror.example:8443"});
    EXPECT_EQ(orvin.store, "by-hash");
    // With the by-hash store, each listed file also sits under by-hash/ named by its own hash.
    for (const trust::ManifestFile& file : orvin.files)
        EXPECT_EQ(platform::Sha256OfFile(Out() + "/by-hash/" + file.sha256), file.sha256) << file.path;
    check("live/test", "kessa");
    auto starter = check("orl/KOR/Starter", "starter");
    for (const char* path :
         {"orl/KOR/Starter/VelmoraORL.exe", "orl/KOR/Starter/checksumdata.csd", "orl/KOR/Starter/orl.ini"})
        EXPECT_NE(starter.Find(path), nullptr) << path;

    // The archive's bytes are kept so the renewal can be shown to leave it untouched.
    std::string zip = m_folder.Read("out/live/VEL-KOR/full/Velmora_Orvin.zip");
    std::string delegation = m_folder / "delegation.txt";
    // The root key signs a delegation for the online public key, valid for 30 days.
    ASSERT_EQ(std::system((tool + " delegate " + keys + "/orl-signing.key " + online +
                           "/orl-signing.pub --expires 30 " + delegation + " >/dev/null")
                              .c_str()),
              0);
    // The existing tree is signed again by the online key with the delegation. The check below
    // still trusts only the root key, so the delegation must carry that trust.
    ASSERT_EQ(std::system((tool + " resign " + Out() + " --sign " + online +
                           "/orl-signing.key --delegation " + delegation + " --expires 5 >/dev/null")
                              .c_str()),
              0);
    auto renewed = check("live/real", "orvin", 5);
    EXPECT_GT(renewed.release, orvin.release);
    EXPECT_GT(renewed.expires, orvin.expires);
    EXPECT_EQ(renewed.mirrors, orvin.mirrors) << "a renewal keeps the mirrors";
    EXPECT_TRUE(m_folder.Read("out/live/VEL-KOR/full/Velmora_Orvin.zip") == zip);
    // Publishing again never goes back to a lower release, and the store keeps what it held.
    ASSERT_EQ(Run(Both() + " --sign " + keys + "/orl-signing.key --content-store by-hash"), 0);
    // Without --expires, the check expects an expiry of about 14 days.
    EXPECT_GT(check("live/real", "orvin", 14).release, renewed.release);
    EXPECT_TRUE(fs::exists(Out() + "/by-hash/" + orvin.files.at(0).sha256));
}

}  // namespace
