/*
 * Checks the starter refresh and the orl.ini banner refresh against a local HTTPS server, looking
 * at which files end in the working or client folder and which requests reach the server. The
 * Starter fixture points ORL_UPDATE_HOST at the server and serves the new starter; each test then
 * serves a 12-byte checksum record or a fault before it calls RefreshStarter. The dialog tests
 * start a refresh, create a CPLXDlg on a RecordingHost, and then poll the dialog's step or tick
 * method until the window closes or the refresh ends. The stop-flag tests run RefreshStarter on a
 * thread and expect it to return within a second of the flag being set.
 */
#include "core/starter_refresh.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/launcher_globals.h"
#include "patcher/banner_file.h"
#include "support/fast_transfers.h"
#include "support/https_server.h"
#include "support/recording_host.h"
#include "support/substitutes.h"
#include "support/temp_folder.h"
#include "window/control_ids.h"
#include "window/plx_dlg.h"

namespace fs = std::filesystem;

namespace {

// Server folder that holds the starter, its checksum record and orl.ini.
const std::string kStarterDir = "/orl/KOR/Starter";

// Lays out the 12-byte record: bytes 0-3 hold the block size, 4-7 the low 32 bits of the sum and
// 8-11 the high 32 bits, each copied in host byte order. A sum of 0x100000005 gives low 5 and high
// 1.
std::string Record(int32_t blockSize, uint64_t sum) {
    std::string r(12, '\0');
    std::memcpy(r.data(), &blockSize, 4);
    uint32_t low = static_cast<uint32_t>(sum), high = static_cast<uint32_t>(sum >> 32);
    std::memcpy(r.data() + 4, &low, 4);
    std::memcpy(r.data() + 8, &high, 4);
    return r;
}

// Adds bytes as unsigned values, so each of 0xff and 0xfe counts as 255 and 254 rather than as
// negative chars.
uint64_t ByteSum(const std::string& bytes) {
    uint64_t sum = 0;
    for (unsigned char c : bytes) sum += c;
    return sum;
}

class Starter : public WorkingFolderTest {
protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        // Overwrite is on so that this test's server root replaces any earlier value; TearDown
        // unsets it again.
        setenv("ORL_UPDATE_HOST", m_server.Root().c_str(), 1);
        // Default starter answer; tests that need another body or a fault serve the path again.
        m_server.Serve(kStarterDir + "/VelmoraORL.exe", kNew);
    }
    void TearDown() override {
        unsetenv("ORL_UPDATE_HOST");
        WorkingFolderTest::TearDown();
    }
    // Number of starter requests, which tells whether a download was attempted at all.
    int Downloads() { return m_server.RequestCount(kStarterDir + "/VelmoraORL.exe"); }
    int RecordRequests() { return m_server.RequestCount(kStarterDir + "/checksumdata.csd"); }

    // The two starters differ in bytes and in length, so their byte sums differ.
    const std::string kOld = "old starter \xff\xfe";
    const std::string kNew = "new starter \x80\x81\x82 with more bytes";
    HttpsServer m_server;
};

TEST_F(Starter, SwitchedOffMeansNoRequest) {
    // EnableStarter=0 must stop the refresh before it sends any request.
    m_work.Write("config_stage.ini", "[Download]\r\nEnableStarter=0\r\n");
    RefreshStarter({});
    EXPECT_TRUE(m_server.Requests().empty());
    EXPECT_FALSE(m_work.Exists("VelmoraORL.exe"));
}

TEST_F(Starter, MissingStarterIsFetchedWithoutAskingForTheRecord) {
    // With no starter on disk there is nothing to compare, so the record is never asked for and
    // the download is kept as it arrives.
    RefreshStarter({});
    EXPECT_EQ(RecordRequests(), 0);
    EXPECT_EQ(m_work.Read("VelmoraORL.exe"), kNew);
    struct stat st;
    ASSERT_EQ(::stat((m_work / "VelmoraORL.exe").c_str(), &st), 0);
    // The fetched starter must carry the owner's execute bit.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
}

// One row of the record table: the record bytes served, whether the starter must be requested, and
// whether the old file ends up replaced.
struct RecordCase {
    const char* name;
    std::string record;  // "new" stands for a record of the new starter
    bool downloaded;
    bool replaced;
};

class StarterRecord : public Starter, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(StarterRecord, DecidesWhetherToReplace) {
    m_work.Write("VelmoraORL.exe", kOld);
    std::string record = GetParam().record;
    // Records naming the new starter's sum are written against it.
    if (record == "new") record = Record(4096, ByteSum(kNew));
    // The record is served only in this suite; without it the refresh behaves as for no record.
    m_server.Serve(kStarterDir + "/checksumdata.csd", record);
    RefreshStarter({});
    EXPECT_EQ(m_work.Read("VelmoraORL.exe"), GetParam().replaced ? kNew : kOld);
    EXPECT_EQ(Downloads(), GetParam().downloaded ? 1 : 0);
}

// Built from the same literal as kOld, because kOld is a fixture member and cannot be used in the
// namespace-scope table.
const uint64_t kOldSum = ByteSum("old starter \xff\xfe");

// Block sizes 1, 7 and 0 leave the whole-file sum unchanged, so a matching sum means no download.
// A sum that differs only in the high word shows that all 64 bits are compared. Records of 11 or
// 13 bytes count as no record, so the download is taken without a check.
INSTANTIATE_TEST_SUITE_P(
    Records, StarterRecord,
    ::testing::Values(RecordCase{"RightSum", Record(4096, kOldSum), false, false},
                      RecordCase{"RightSumBlockOfOne", Record(1, kOldSum), false, false},
                      RecordCase{"RightSumOddBlock", Record(7, kOldSum), false, false},
                      RecordCase{"UnusableBlockSizeStillSums", Record(0, kOldSum), false, false},
                      // The download does not carry the recorded sum either, so it is not used.
                      RecordCase{"HighHalfDiffers", Record(4096, kOldSum + (1ull << 32)), true, false},
                      RecordCase{"ElevenBytes", Record(4096, kOldSum).substr(0, 11), true, true},
                      RecordCase{"ThirteenBytes", Record(4096, kOldSum) + "x", true, true},
                      RecordCase{"NewStarterSum", "new", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A sum of 12345 matches neither starter, so the download is made and then rejected.
TEST_F(Starter, DifferentSumWithAWrongDownloadKeepsTheOldStarter) {
    m_work.Write("VelmoraORL.exe", kOld);
    // The record names a starter that the server does not deliver.
    m_server.Serve(kStarterDir + "/checksumdata.csd", Record(4096, 12345));
    RefreshStarter({});
    EXPECT_EQ(Downloads(), 1);
    EXPECT_EQ(m_work.Read("VelmoraORL.exe"), kOld);
    // Only the starter remains in the folder, so the rejected download leaves no file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_work.path()), fs::directory_iterator()), 1);
}

TEST_F(Starter, FailedDownloadKeepsTheOldStarter) {
    FastTransfers limits;
    m_work.Write("VelmoraORL.exe", kOld);
    m_server.Serve(kStarterDir + "/VelmoraORL.exe", kNew);
    // The answer breaks off after 5 bytes; no record is served, yet the truncated body still must
    // not replace the starter, and a 404 is checked the same way next.
    m_server.Fail(kStarterDir + "/VelmoraORL.exe", HttpFault::CutShort, 5);
    RefreshStarter({});
    EXPECT_EQ(m_work.Read("VelmoraORL.exe"), kOld);
    m_server.Fail(kStarterDir + "/VelmoraORL.exe", HttpFault::NotFound);
    RefreshStarter({});
    EXPECT_EQ(m_work.Read("VelmoraORL.exe"), kOld);
}

// ChecksumRecord{4096, 99} starts with a nonzero sum, so reading an empty file must reset it to 0.
TEST(ByteSum, EmptyFileSumsToZeroAndBlockSizeDoesNotMatter) {
    TempFolder folder;
    folder.Write("empty", "");
    ChecksumRecord record{4096, 99};
    ASSERT_TRUE(record.ComputeFileByteSum(folder / "empty"));
    EXPECT_EQ(record.byteSum, 0u);
    std::string bytes;
    // The 10000 bytes are not a multiple of 7 or 4096, so the last partial block is summed too;
    // the block size of -3 must not change the result.
    for (int i = 0; i < 10000; ++i) bytes.push_back(static_cast<char>(i * 31));
    folder.Write("data", bytes);
    for (int32_t block : {1, 7, 4096, 10000, -3}) {
        ChecksumRecord r{block, 0};
        ASSERT_TRUE(r.ComputeFileByteSum(folder / "data"));
        EXPECT_EQ(r.byteSum, ByteSum(bytes)) << block;
    }
    EXPECT_FALSE(record.ComputeFileByteSum(folder / "missing"));
}

// The starter is made current at every start: a hand-over waits for the refresh with the window up
// and the download shown, then goes on with the new starter, or with the old one when the download
// fails.
TEST_F(Starter, TheHandOverWaitsForTheStarter) {
    FastTransfers retrying(1);
    std::string client = InstallSubstitute(m_work / "Orvin", "VelmoraEac.exe");
    m_work.Write("Orvin/orl.ini", "");
    for (const auto& [name, arrives] :
         {std::pair{"StarterArrives", true}, std::pair{"StarterFails", false}}) {
        SCOPED_TRACE(name);
        m_work.Write("VelmoraORL.exe", kOld);
        // The record matches kNew, so only a complete download passes the check.
        m_server.Serve(kStarterDir + "/checksumdata.csd", Record(4096, ByteSum(kNew)));
        m_server.Serve(kStarterDir + "/VelmoraORL.exe", kNew);
        // The starter's answer stops after its first bytes; a second try gets the rest, or drips.
        m_server.Fail(kStarterDir + "/VelmoraORL.exe", HttpFault::Stall, 5);
        // Counted before the refresh starts, so the loop waits, up to 2000 × 5 ms, until the
        // refresh's own request has reached the server.
        int asked = Downloads();
        CStarterRefresh refresh({});
        for (int i = 0; i < 2000 && Downloads() == asked; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        RecordingHost host;
        // Gives the server combo one selected entry before Create.
        host.ComboAddString(IDC_SERVER, " 오르빈");
        host.ComboSetCurSel(IDC_SERVER, 0);
        // Declared after refresh, so the dialog is destroyed before the refresh it points to.
        CPLXDlg dlg;
        dlg.m_starterRefresh = &refresh;
        ASSERT_TRUE(dlg.Create(host));
        size_t runs = ReadSubstituteRuns(client).size();
        // The hand-over must hold back while the refresh is unfinished: the window stays up and
        // the patch is marked busy.
        dlg.LaunchAntiCheatClient();
        EXPECT_TRUE(host.IsWindowAlive()) << "the hand-over waits for the starter";
        EXPECT_TRUE(dlg.m_bPatchBusy);
        // The bar shows the starter's download: nothing yet, or the first bytes that came before the stall.
        std::string shown = host.Control(IDC_PERCENT).text;
        // kNew is 31 bytes long, so 5 bytes before the stall show as 500 / 31 = 16 percent in
        // integer division.
        EXPECT_TRUE(shown == "0%" || shown == std::to_string(5 * 100 / kNew.size()) + "%") << shown;
        // Serving the path again lifts the stall; the drip case sends slowly, and the refresh must
        // give up within the polling loop's 4000 × 5 ms.
        if (arrives)
            m_server.Serve(kStarterDir + "/VelmoraORL.exe", kNew);
        else
            m_server.Fail(kStarterDir + "/VelmoraORL.exe", HttpFault::Drip, 2000);
        for (int i = 0; i < 4000 && host.IsWindowAlive(); ++i) {
            // Each step lets the dialog check the refresh; the window closes once the hand-over
            // goes on.
            dlg.PatchDownloadStep();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(host.IsWindowAlive());
        // The client must run exactly once more than before the hand-over.
        EXPECT_EQ(WaitForSubstituteRuns(client, runs + 1).size(), runs + 1) << "the game client started";
        EXPECT_EQ(m_work.Read("VelmoraORL.exe"), arrives ? kNew : kOld);
    }
}

class BannerFile : public WorkingFolderTest {
protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        setenv("ORL_UPDATE_HOST", m_server.Root().c_str(), 1);
        // Clears the base URL, so that StarterFolderUrl is built from ORL_UPDATE_HOST, as the
        // first banner test checks.
        SetBaseUrl("");
        // The client folder exists, so orl.ini is written there; a missing folder makes it fall
        // back to the working folder.
        m_work.MakeFolder("Orvin");
    }
    void TearDown() override {
        unsetenv("ORL_UPDATE_HOST");
        WorkingFolderTest::TearDown();
    }
    HttpsServer m_server;
};

TEST_F(BannerFile, FreshFileGoesIntoTheClientFolder) {
    m_server.Serve("/orl/KOR/Starter/orl.ini", "[BannerURL]\r\n1=https://x\r\n");
    RefreshBannerFile(m_work / "Orvin", StarterFolderUrl(), {});
    EXPECT_EQ(m_work.Read("Orvin/orl.ini"), "[BannerURL]\r\n1=https://x\r\n");
    // The file is moved into the client folder rather than copied, so no orl.ini stays in the
    // working folder.
    EXPECT_FALSE(m_work.Exists("orl.ini"));
    EXPECT_EQ(StarterFolderUrl(), m_server.Root() + "/orl/KOR/Starter");
}

TEST_F(BannerFile, ErrorAnswerIsNotKept) {
    m_work.Write("Orvin/orl.ini", "old");
    // A 404 body must not overwrite the old file.
    m_server.Fail("/orl/KOR/Starter/orl.ini", HttpFault::NotFound);
    RefreshBannerFile(m_work / "Orvin", StarterFolderUrl(), {});
    EXPECT_EQ(m_work.Read("Orvin/orl.ini"), "old");
    EXPECT_FALSE(m_work.Exists("orl.ini"));
}

TEST_F(BannerFile, ServerListChoosesTheFolderOrSwitchesTheDownloadOff) {
    m_server.Serve("/banners/here/orl.ini", "banners");
    // The [UpdateServer] domain and orldir are joined into the folder that orl.ini is fetched
    // from.
    m_work.Write("serverlist.ini",
                 "[UpdateServer]\r\ndomain=" + m_server.Root() + "\r\norldir=banners/here\r\n");
    RefreshBannerFile(m_work / "Orvin", StarterFolderUrl(), {});
    EXPECT_EQ(m_work.Read("Orvin/orl.ini"), "banners");
    // With orldir but no domain, the download is switched off and no request is sent.
    m_work.Write("serverlist.ini", "[UpdateServer]\r\norldir=orldir\r\n");
    size_t before = m_server.Requests().size();
    RefreshBannerFile(m_work / "Orvin", StarterFolderUrl(), {});
    EXPECT_EQ(m_server.Requests().size(), before);
}

TEST_F(BannerFile, WithoutAClientFolderTheFileStaysInTheWorkingFolder) {
    m_server.Serve("/orl/KOR/Starter/orl.ini", "banners");
    // Kessa does not exist, so the file stays in the working folder.
    RefreshBannerFile(m_work / "Kessa", StarterFolderUrl(), {});
    EXPECT_EQ(m_work.Read("orl.ini"), "banners");
}

// The build sequence's orl.ini refresh runs beside the window: a stalling server neither holds the
// window back nor keeps it from closing, and the banners come from the fresh file once it has come,
// or from the old one when the fetch fails.
TEST_F(BannerFile, TheWindowShowsAndAnswersWhileOrlIniIsOnItsWay) {
    const std::string old = "[BannerURL]\r\n1=https://link/old\r\n[ImageURL]\r\n1=https://page/old\r\n";
    const std::string fresh = "[BannerURL]\r\n1=https://link/new\r\n[ImageURL]\r\n1=https://page/new\r\n";
    // Backdates the old file by 49 hours so that its day differs from today's on any clock, which
    // makes it stale and starts a refresh.
    auto yesterday = [&] {
        SetBaseUrl("");
        m_work.Write("Orvin/orl.ini", old);
        fs::last_write_time(m_work / "Orvin/orl.ini",
                            fs::file_time_type::clock::now() - std::chrono::hours(49));
    };
    {
        yesterday();
        m_server.Serve("/orl/KOR/Starter/orl.ini", fresh);
        // The stall comes after 0 bytes, so the fetch is still running when Create returns.
        m_server.Fail("/orl/KOR/Starter/orl.ini", HttpFault::Stall, 0);
        RecordingHost host;
        CPLXDlg dlg;
        ASSERT_TRUE(dlg.Create(host));
        ASSERT_TRUE(dlg.m_bannerRefresh);
        EXPECT_FALSE(dlg.m_bannerRefresh->Finished()) << "the build sequence did not wait for orl.ini";
        EXPECT_EQ(host.Control(IDC_VERSION).text.rfind("Version : ", 0), 0u)
            << "the rest of the window is built";
        // No banner navigation happens before the refresh has ended.
        EXPECT_TRUE(host.Control(IDC_EXPLORER_BANNER).navigations.empty());
        // A button release at 740, 10 lands on the close button, and the window must close
        // although the fetch is stalled.
        dlg.OnLButtonUp(0, 740, 10);
        EXPECT_FALSE(host.IsWindowAlive()) << "the close button answers";
    }
    for (const auto& [name, arrives] :
         {std::pair{"FreshFileArrives", true}, std::pair{"FetchFails", false}}) {
        SCOPED_TRACE(name);
        yesterday();
        m_server.Serve("/orl/KOR/Starter/orl.ini", fresh);
        if (!arrives) m_server.Fail("/orl/KOR/Starter/orl.ini", HttpFault::NotFound);
        RecordingHost host;
        CPLXDlg dlg;
        ASSERT_TRUE(dlg.Create(host));
        // TickBanners clears m_bannerRefresh once it has used the result, which ends the loop
        // after at most 2000 × 5 ms.
        for (int i = 0; i < 2000 && dlg.m_bannerRefresh; ++i) {
            dlg.TickBanners();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Exactly one navigation, to the ImageURL entry of whichever file was kept.
        EXPECT_EQ(host.Control(IDC_EXPLORER_BANNER).navigations,
                  std::vector<std::string>{arrives ? "https://page/new" : "https://page/old"});
    }
}

// The file counts as stale when it is missing or when its month or day differs from the date
// given; a different year alone does not make it stale.
TEST_F(BannerFile, StaleByMonthOrDayButNotByYear) {
    std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    EXPECT_TRUE(BannerFileIsStale(m_work / "Orvin", today));
    m_work.Write("Orvin/orl.ini", "x");
    EXPECT_FALSE(BannerFileIsStale(m_work / "Orvin", today));
    std::tm nextYear = today;
    nextYear.tm_year += 1;
    EXPECT_FALSE(BannerFileIsStale(m_work / "Orvin", nextYear));
    std::tm otherDay = today;
    // Day 1 or 2 exists in every month, so the changed date stays valid.
    otherDay.tm_mday = today.tm_mday == 1 ? 2 : 1;
    EXPECT_TRUE(BannerFileIsStale(m_work / "Orvin", otherDay));
    std::tm otherMonth = today;
    // Modulo 12 turns December into January.
    otherMonth.tm_mon = (today.tm_mon + 1) % 12;
    EXPECT_TRUE(BannerFileIsStale(m_work / "Orvin", otherMonth));
}

// A hostile starter or record ends the refresh within the bounds, or at once when the launcher
// closes. A broken starter leaves the player's as it was; a broken record is no record, so the
// server's starter is fetched.
struct HostileStarter {
    // Row name used as the test's name.
    const char* name;
    // File below kStarterDir whose answer carries the fault.
    const char* file;
    HttpFault fault;
    // Bytes sent before the fault starts.
    size_t after;
    // Whether the starter must end as kNew; a broken record means no record, so the download
    // replaces the starter.
    bool replaced;
};

class StarterFaults : public Starter, public ::testing::WithParamInterface<HostileStarter> {};

TEST_P(StarterFaults, LeaveTheStarterAsItWas) {
    FastTransfers limits;
    m_work.Write("VelmoraORL.exe", kOld);
    // The record matches kNew, so a starter that does arrive in full passes the check.
    m_server.Serve(kStarterDir + "/checksumdata.csd", Record(4096, ByteSum(kNew)));
    m_server.Fail(kStarterDir + "/" + GetParam().file, GetParam().fault, GetParam().after);
    RefreshStarter({});
    EXPECT_EQ(m_work.Read("VelmoraORL.exe"), GetParam().replaced ? kNew : kOld);

    m_work.Write("VelmoraORL.exe", kOld);
    const std::string hostile = kStarterDir + "/" + GetParam().file;
    // Counted before the thread starts, so the wait below ends only when this refresh's hostile
    // request arrives.
    const int asked = m_server.RequestCount(hostile);
    std::atomic<bool> stop{false};
    std::thread refresh([&] { RefreshStarter({}, &stop); });
    // Stopped once the hostile answer has begun.
    for (int i = 0; i < 10000 && m_server.RequestCount(hostile) == asked; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(m_server.RequestCount(hostile), asked);
    auto start = std::chrono::steady_clock::now();
    // The flag is set only after the hostile answer has begun, so the refresh has to notice it
    // mid-transfer and return within a second.
    stop = true;
    refresh.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    std::string starter = m_work.Read("VelmoraORL.exe");
    // In the record rows the stop can come after the starter was already replaced, so kNew is
    // accepted there too.
    EXPECT_TRUE(starter == kOld || (GetParam().replaced && starter == kNew));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StarterFaults,
    ::testing::Values(HostileStarter{"EndlessStarter", "VelmoraORL.exe", HttpFault::Endless, 0, false},
                      HostileStarter{"DripStarter", "VelmoraORL.exe", HttpFault::Drip, 200, false},
                      HostileStarter{"EndlessRecord", "checksumdata.csd", HttpFault::Endless, 0, true},
                      HostileStarter{"DripRecord", "checksumdata.csd", HttpFault::Drip, 200, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
