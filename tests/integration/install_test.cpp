// The full-client install: the background downloader against the loopback server, the extractor on
// real zip archives, and the install and reinstall flows through the recording host.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "core/launcher_globals.h"
#include "installer/client_verify.h"
#include "installer/decompressor.h"
#include "installer/ftp_download.h"
#include "patcher/client_folder.h"
#include "platform/resources.h"
#include "platform/signatures.h"
#include "support/fast_transfers.h"
#include "support/https_server.h"
#include "support/random_bytes.h"
#include "support/recording_host.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"
#include "trust/release_manifest.h"
#include "window/control_ids.h"
#include "window/plx_dlg.h"

namespace fs = std::filesystem;

namespace {

// Polls every 10 ms and gives up after 2000 rounds, about 20 s. The caller checks the outcome, so
// a stuck download fails an expectation instead of hanging the run.
void WaitDone(CFTPDownload& d) {
    for (int i = 0; i < 2000 && !d.IsDone(); ++i) usleep(10000);
}

void WaitDone(CDecompressor& d) {
    for (int i = 0; i < 2000 && !d.IsDone(); ++i) usleep(10000);
}

// Each test gets its own HTTPS server and target folder. The FastTransfers object is kept for the
// fixture's whole lifetime.
class Downloader : public ::testing::Test {
protected:
    // Every item names a file under live/full on the fixture's server and lands in the fixture's
    // folder.
    DownloadItem Item(const std::string& name) {
        return {m_server.Root(), "live/full", name, m_folder.path(), {}};
    }
    HttpsServer m_server;
    TempFolder m_folder;
    FastTransfers m_limits;
};

TEST_F(Downloader, QueueArrivesWithProgress) {
    std::string big(3000000, 'b');
    m_server.Serve("/live/full/one.bin", big);
    m_server.Serve("/live/full/two.bin", "second");
    CFTPDownload d;
    // A downloader with nothing queued already counts as done.
    EXPECT_TRUE(d.IsDone());
    ASSERT_TRUE(d.AddAndStart(Item("one.bin")));
    EXPECT_FALSE(d.IsDone());
    EXPECT_FALSE(d.AddAndStart(Item("two.bin"))) << "a running download takes nothing more";
    WaitDone(d);
    EXPECT_FALSE(d.IsBusy());
    EXPECT_TRUE(d.AllSucceeded());
    EXPECT_DOUBLE_EQ(d.GetPercent(), 100.0);
    EXPECT_EQ(m_folder.Read("one.bin"), big);
    // After the transfer ends, the downloader still reports the last file's name and its local
    // path.
    EXPECT_EQ(d.GetCurrentFile(), (std::pair<std::string, std::string>{"one.bin", m_folder / "one.bin"}));
    // After ClearQueue the same downloader accepts the file it refused while it was busy.
    d.ClearQueue();
    ASSERT_TRUE(d.AddAndStart(Item("two.bin")));
    WaitDone(d);
    EXPECT_EQ(m_folder.Read("two.bin"), "second");
}

// There are three failure kinds: missing.bin is never served (not found), cut.bin ends after 1000
// bytes, and stall.bin stops sending after 1000 bytes. Each must end as a failure.
TEST_F(Downloader, BrokenDownloadsAreReportedAndLeaveNoFile) {
    m_server.Serve("/live/full/cut.bin", std::string(500000, 'c'));
    m_server.Fail("/live/full/cut.bin", HttpFault::CutShort, 1000);
    m_server.Serve("/live/full/stall.bin", std::string(500000, 's'));
    m_server.Fail("/live/full/stall.bin", HttpFault::Stall, 1000);
    for (const char* name : {"missing.bin", "cut.bin", "stall.bin"}) {
        CFTPDownload d;
        ASSERT_TRUE(d.AddAndStart(Item(name)));
        WaitDone(d);
        EXPECT_TRUE(d.IsDone()) << name;
        EXPECT_FALSE(d.AllSucceeded()) << name;
        EXPECT_FALSE(m_folder.Exists(name)) << name;
    }
    // The folder must be empty afterwards, so no partial or temporary file of any name stays
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder.path()), fs::directory_iterator()), 0);
}

class Extractor : public ::testing::Test {
protected:
    // The archive sits in m_folder beside the destination D, never inside it.
    std::string Zip(const std::vector<ZipEntry>& entries) {
        std::string path = m_folder / "archive.zip";
        WriteZip(path, entries);
        return path;
    }
    // Unpacks into m_folder/D; true when every entry was unpacked.
    bool Unpack(const std::string& archive) {
        CDecompressor d;
        if (!d.Start(archive, m_folder / "D")) return false;
        WaitDone(d);
        // The percent is read only once the worker is done, so a test can check that it reached
        // exactly 100.
        m_percent = d.GetPercent();
        return d.Succeeded();
    }
    TempFolder m_folder;
    double m_percent = -1;
};

TEST_F(Extractor, EntriesLandWhereTheirNamesSay) {
    // The existing b.txt is longer than its replacement, so it checks that an overwrite truncates.
    // keep.txt is not in the archive and must stay as it is.
    m_folder.Write("D/b.txt", "old content that is longer");
    m_folder.Write("D/keep.txt", "untouched");
    std::string archive = Zip({{"data/a.bin", std::string(100, 'a')},
                               {"b.txt", std::string(50, 'b'), true},
                               {"maps/", ""},
                               {"old.data/", ""},
                               {"bin/README", "readme"},
                               {"deep/er/c.dat", "c"}});
    // 100 + 50 + 0 + 0 + 6 + 1 = 157, so folder entries count for nothing.
    EXPECT_EQ(SumUncompressedSizes(archive), 157u);
    ASSERT_TRUE(Unpack(archive));
    EXPECT_DOUBLE_EQ(m_percent, 100.0);
    EXPECT_EQ(m_folder.Read("D/data/a.bin"), std::string(100, 'a'));
    EXPECT_EQ(m_folder.Read("D/b.txt"), std::string(50, 'b'));
    EXPECT_EQ(m_folder.Read("D/keep.txt"), "untouched");
    EXPECT_TRUE(fs::is_directory(m_folder / "D/maps"));
    EXPECT_TRUE(fs::is_directory(m_folder / "D/old.data")) << "a folder entry is a folder, dot or not";
    EXPECT_EQ(m_folder.Read("D/bin/README"), "readme") << "a file entry is a file, dot or not";
    EXPECT_EQ(m_folder.Read("D/deep/er/c.dat"), "c");
}

TEST_F(Extractor, EntriesMadeOnUnixKeepTheirExecutableBits) {
    struct Row {
        const char* name;
        unsigned mode;
        fs::perms expected;
    };
    // Owner read and write appear on every extracted file, whatever mode the entry carries.
    const fs::perms plain = fs::perms::owner_read | fs::perms::owner_write;
    // The setuid bit and group or others write are not carried over: 0104777 lands as 755. A mode
    // of 0 still gets owner read and write.
    const Row rows[] = {
        {"game.exe", 0100755,
         plain | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
             fs::perms::others_read | fs::perms::others_exec},
        {"data.pak", 0100644, plain | fs::perms::group_read | fs::perms::others_read},
        {"setuid.exe", 0104777,
         plain | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
             fs::perms::others_read | fs::perms::others_exec},
        {"locked.txt", 0100000, plain},
    };
    std::vector<ZipEntry> entries;
    for (const Row& row : rows) entries.push_back({row.name, "x", false, row.mode});
    // An entry with no Unix mode must not come out executable.
    entries.push_back({"dos.txt", "x"});
    ASSERT_TRUE(Unpack(Zip(entries)));
    for (const Row& row : rows)
        EXPECT_EQ(fs::status(m_folder / (std::string("D/") + row.name)).permissions(), row.expected)
            << row.name;
    EXPECT_EQ(fs::status(m_folder / "D/dos.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(Extractor, DamagedOrMissingArchives) {
    m_folder.Write("garbage.zip", "this is not a zip archive at all");
    CDecompressor garbage;
    // Start accepts a file that is not a zip. The failure only shows once the worker ends, with
    // the percent still at 0.
    ASSERT_TRUE(garbage.Start(m_folder / "garbage.zip", m_folder / "D"));
    WaitDone(garbage);
    EXPECT_TRUE(garbage.IsDone());
    EXPECT_FALSE(garbage.Succeeded());
    EXPECT_EQ(garbage.GetPercent(), 0.0);

    std::string archive = Zip({{"a.txt", std::string(20000, 'x')}, {"b.txt", "b"}});
    std::string bytes = m_folder.Read("archive.zip");
    // Damage the compressed data of the first entry.
    for (size_t i = 60; i < 200; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    m_folder.Write("archive.zip", bytes);
    // The archive path now holds the damaged bytes, so this unpacks the damaged copy.
    EXPECT_FALSE(Unpack(archive));

    CDecompressor missing;
    // A missing archive is refused at Start, and since no worker ran, IsDone stays false.
    EXPECT_FALSE(missing.Start(m_folder / "none.zip", m_folder / "D"));
    EXPECT_FALSE(missing.IsDone());
}

TEST_F(Extractor, EntriesOutsideTheDestinationAreRefused) {
    fs::create_directories(m_folder / "outside");
    fs::create_directories(m_folder / "D");
    // D/link points outside the destination, so an entry written through it would escape even
    // though its name looks relative.
    fs::create_directory_symlink(m_folder / "outside", m_folder / "D/link");
    // The names use a parent reference, a climb after a folder, an absolute path, a symlink,
    // backslash separators and a drive letter. Each comes after a harmless fine.txt, and the whole
    // archive must still fail.
    for (const std::string& name :
         {std::string("../evil.txt"), std::string("a/../../evil.txt"), (m_folder / "outside/evil.txt"),
          std::string("link/evil.txt"), std::string("..\\evil.txt"), std::string("C:/evil.txt")}) {
        std::string archive = Zip({{"fine.txt", "fine"}, {name, "evil"}});
        EXPECT_FALSE(Unpack(archive)) << name;
        EXPECT_FALSE(fs::exists(m_folder / "evil.txt")) << name;
        EXPECT_FALSE(fs::exists(m_folder / "outside/evil.txt")) << name;
    }
    // The name is 304 bytes, longer than the 255-byte name limit of common Linux file systems.
    std::string tooLong = std::string(300, 'n') + ".txt";
    EXPECT_FALSE(Unpack(Zip({{tooLong, "x"}})));
}

// Two entries that land on one file would be unpacked into it at once: the archive is refused before
// anything is written.
TEST_F(Extractor, TwoEntriesOfOnePlaceAreRefusedBeforeAnythingIsWritten) {
    // The pairs are the same name, names that differ only in case, backslash against slash, and a
    // folder entry against a file of the same name. All count as one place.
    for (const auto& [first, second] :
         std::initializer_list<std::pair<const char*, const char*>>{{"data/a.pak", "data/a.pak"},
                                                                    {"data/a.pak", "DATA/A.pak"},
                                                                    {"data\\a.pak", "data/a.pak"},
                                                                    {"data/", "data"}}) {
        SCOPED_TRACE(std::string(first) + " and " + second);
        // Each pair starts from a missing D, so anything that exists afterwards was written by
        // this archive.
        fs::remove_all(m_folder / "D");
        std::string archive = Zip(
            {{"fine.txt", "fine"}, {first, std::string(3000000, 'a')}, {second, std::string(3000000, 'b')}});
        CDecompressor d;
        ASSERT_TRUE(d.Start(archive, m_folder / "D"));
        WaitDone(d);
        EXPECT_EQ(d.Failure(), ExtractFailure::Damaged);
        EXPECT_FALSE(fs::exists(m_folder / "D/fine.txt"));
        EXPECT_FALSE(fs::exists(m_folder / "D/data"));
    }
}

// A fixed seed gives the same bytes each run. Each byte is the low eight bits of one draw, so the
// data does not compress.
std::string Noise(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    return bytes;
}

// Many small entries and a few large ones, as a client has, so the workers unpack side by side: one
// entry larger than those inflated whole, one stored.
std::vector<ZipEntry> ManyEntries() {
    std::vector<ZipEntry> entries;
    // 300 files are spread over seven folders by i % 7, each i * 37 bytes long. Entry 0 is empty
    // and entry 299 holds 11063 bytes.
    for (int i = 0; i < 300; ++i)
        entries.push_back({"small/" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt",
                           std::string(static_cast<size_t>(i) * 37, static_cast<char>('a' + i % 26))});
    // 40 << 20 = 41943040 bytes, zero except for one marker byte per 4096-byte page holding the
    // low byte of the page number. The file is large but compresses well.
    std::string big(40 << 20, '\0');
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
    entries.push_back({"data/big.pak", std::move(big)});
    entries.push_back({"data/noise.pak", Noise(1500000, 3), true, 0100755});
    return entries;
}

TEST_F(Extractor, ManyEntriesAndLargeOnesUnpackWhole) {
    const std::vector<ZipEntry> entries = ManyEntries();
    std::string archive = Zip(entries);
    ASSERT_TRUE(Unpack(archive));
    EXPECT_DOUBLE_EQ(m_percent, 100.0);
    for (const ZipEntry& entry : entries)
        EXPECT_TRUE(m_folder.Read("D/" + entry.name) == entry.content) << entry.name;
    // The stored executable keeps its exec bit even with many workers running side by side.
    EXPECT_NE(fs::status(m_folder / "D/data/noise.pak").permissions() & fs::perms::owner_exec,
              fs::perms::none);
}

// Each way an extraction fails stops every worker, and tells its kind and the entry it stopped at.
TEST_F(Extractor, FailuresStopTheWorkersAndTellTheirKindAndEntry) {
    struct Row {
        const char* name;
        const char* entry;
        ExtractFailure failure;
    };
    // Each row adds one stored marker entry that fails in its own way after the ManyEntries set.
    const Row rows[] = {{"DamagedData", "z/damaged.pak", ExtractFailure::Damaged},
                        {"LinkOnTheWay", "link/evil.pak", ExtractFailure::Damaged},
                        {"FileWhereAFolderGoes", "file/x.pak", ExtractFailure::WriteFailed}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(m_folder / "D");
        fs::create_directories(m_folder / "D");
        std::vector<ZipEntry> entries = ManyEntries();
        std::string name = row.name;
        // The marker is stored, so its text appears literally in the archive and find can locate
        // it.
        entries.push_back({row.entry, "marker-" + std::string(5000, 'm'), true});
        std::string archive = Zip(entries);
        if (name == "DamagedData") {
            std::string bytes = m_folder.Read("archive.zip");
            // This changes one stored byte 100 bytes into the marker's data. Nothing is inflated
            // there, so only the checksum can notice it.
            bytes[bytes.find("marker-") + 100] = 'x';
            m_folder.Write("archive.zip", bytes);
        } else if (name == "LinkOnTheWay") {
            fs::create_directories(m_folder / "outside");
            // The link inside D points at outside, so link/evil.pak would be written outside the
            // destination.
            fs::create_directory_symlink(m_folder / "outside", m_folder / "D/link");
        } else {
            // A plain file named file sits where the entry needs a folder.
            m_folder.Write("D/file", "a file");
        }
        CDecompressor d;
        ASSERT_TRUE(d.Start(archive, m_folder / "D"));
        WaitDone(d);
        EXPECT_FALSE(d.Succeeded());
        EXPECT_EQ(d.Failure(), row.failure);
        // The failed entry must be the marker even though hundreds of other entries are unpacked
        // alongside it.
        EXPECT_EQ(d.FailedEntry(), row.entry);
        EXPECT_LT(d.GetPercent(), 100.0);
        EXPECT_FALSE(fs::exists(m_folder / "outside/evil.pak"));
    }
}

TEST_F(Extractor, AFullDiskStopsTheWorkersAtTheEntryItMet) {
    std::string archive = Zip(ManyEntries());
    fs::create_directories(m_folder / "D");
    // 8 << 20 = 8388608 bytes. The small entries total 37 * 44850 = 1659450 bytes and noise.pak
    // 1500000, so only the 41943040-byte big.pak cannot fit.
    SmallDisk disk(m_folder / "D", 8 << 20);
    // Mounting needs privileges that a run may lack, so the test is skipped rather than failed.
    if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    CDecompressor d;
    ASSERT_TRUE(d.Start(archive, m_folder / "D"));
    WaitDone(d);
    EXPECT_FALSE(d.Succeeded());
    EXPECT_EQ(d.Failure(), ExtractFailure::DiskFull);
    EXPECT_EQ(d.FailedEntry(), "data/big.pak");
    EXPECT_LT(d.GetPercent(), 100.0);
}

// A file that fails as a device can: at its opening, at one of its writes, or at its close.
class FailingOutput : public platform::FileOutput {
public:
    enum class At { Open, Write, Close };
    // Only the Open kind sets the error at construction. Write and Close then return false at
    // once, while the other kinds report 0 until Fail copies in the planned error.
    FailingOutput(At at, int error) : m_at(at), m_error(at == At::Open ? error : 0), m_planned(error) {}
    bool Write(const void*, size_t) override { return m_at == At::Write ? Fail() : m_error == 0; }
    void SetMode(unsigned) override {}
    bool Close() override { return m_at == At::Close ? Fail() : m_error == 0; }
    int Error() const override { return m_error; }

private:
    // Records the planned errno so that Error reports it right after the failing call.
    bool Fail() {
        m_error = m_planned;
        return false;
    }
    At m_at;
    int m_error;
    int m_planned;
};

TEST_F(Extractor, AFileThatCannotBeWrittenFailsTheExtractionWithItsKind) {
    struct Row {
        const char* name;
        FailingOutput::At at;
        int error;
        ExtractFailure failure;
    };
    // The entries are in separate folders, so the first can be written whole before the second
    // fails.
    const std::string archive = Zip({{"a/first.pak", std::string(3000, 'a')}, {"b/second.pak", "second"}});
    // The errno picks the kind: ENOSPC is DiskFull at a write or a close, ELOOP at open (a link in
    // the file's place) is Damaged, and EACCES or EIO is WriteFailed.
    for (const Row& row :
         {Row{"OpenRefused", FailingOutput::At::Open, EACCES, ExtractFailure::WriteFailed},
          Row{"LinkInThePlace", FailingOutput::At::Open, ELOOP, ExtractFailure::Damaged},
          Row{"DiskFullOnAWrite", FailingOutput::At::Write, ENOSPC, ExtractFailure::DiskFull},
          Row{"DeviceErrorOnAWrite", FailingOutput::At::Write, EIO, ExtractFailure::WriteFailed},
          Row{"DiskFullOnTheClose", FailingOutput::At::Close, ENOSPC, ExtractFailure::DiskFull},
          Row{"DeviceErrorOnTheClose", FailingOutput::At::Close, EIO, ExtractFailure::WriteFailed}}) {
        SCOPED_TRACE(row.name);
        CDecompressor d;
        // Only the second entry's file fails; the first is written to the disk.
        d.SetFileOutputs(
            [&row](const std::string& path, uint64_t size) -> std::unique_ptr<platform::FileOutput> {
                // The factory is consulted for each file. Only paths ending in second.pak get the
                // failing output, and all others go to the disk.
                if (path.ends_with("second.pak")) return std::make_unique<FailingOutput>(row.at, row.error);
                return platform::OpenFileOutput(path, size);
            });
        ASSERT_TRUE(d.Start(archive, m_folder / "D"));
        WaitDone(d);
        EXPECT_FALSE(d.Succeeded());
        EXPECT_EQ(d.Failure(), row.failure);
        EXPECT_EQ(d.FailedEntry(), "b/second.pak");
    }
}

// Sizes are divided by 1024 up to GB, which is the largest unit. 9744409088 / 2^30 = 9.075… prints
// as 9.08, and 3 << 40 stays 3072.00 GB.
TEST(ByteSizes, TwoDecimalsAndTheUnit) {
    EXPECT_EQ(FormatByteSize(0), "0.00 B");
    EXPECT_EQ(FormatByteSize(1023), "1023.00 B");
    EXPECT_EQ(FormatByteSize(1536), "1.50 KB");
    EXPECT_EQ(FormatByteSize(9744409088ull), "9.08 GB");
    EXPECT_EQ(FormatByteSize(4744409088ull), "4.42 GB");
    EXPECT_EQ(FormatByteSize(3ull << 40), "3072.00 GB");
}

// Each install test runs in its own working folder. The dialog is created against the recording
// host with the first server selected, and m_full is the full-client path in server form.
class Install : public WorkingFolderTest {
protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        // The update host is pointed at the loopback server before the dialog is created; the 1
        // overwrites any existing value.
        setenv("ORL_UPDATE_HOST", m_server.Root().c_str(), 1);
        m_work.Write("Orvin/orl.ini", "");
        m_host.ComboSetCurSel(IDC_SERVER, 0);
        ASSERT_TRUE(m_dlg.Create(m_host));
        // The leading slash turns the dialog's relative path into a path on the server.
        m_full = "/" + m_dlg.GetFullClientPath();
    }
    void TearDown() override {
        // The variable is cleared so the next test does not reach this test's server.
        unsetenv("ORL_UPDATE_HOST");
        WorkingFolderTest::TearDown();
    }
    // The zip is built in the work folder, read into memory and deleted, so the install cannot
    // find a local archive and must fetch it.
    void PublishClient(const std::vector<ZipEntry>& entries) {
        std::string zip = m_work / "published.zip";
        WriteZip(zip, entries);
        std::string bytes = m_work.Read("published.zip");
        fs::remove(zip);
        m_server.Serve(m_full + "/full_index.txt", m_dlg.GetArchiveName() + " 5000000000\r\n");
        m_server.Serve(m_full + "/" + m_dlg.GetArchiveName(), bytes);
    }
    // The start button over the start area, and timer 2 until the install's index has arrived.
    void PressStart(int x = 700, int y = 400) {
        m_dlg.OnLButtonUp(0, x, y);
        for (int i = 0; i < 2000 && m_host.timers.count(2) != 0; ++i) {
            m_host.FireTimer(2);
            usleep(5000);
        }
    }
    // The window's timers, fired as the host would, until both are gone.
    void RunTimers() {
        for (int i = 0; i < 4000 && !m_host.timers.empty(); ++i) {
            std::vector<unsigned> running;
            for (const auto& [id, period] : m_host.timers) running.push_back(id);
            for (unsigned id : running) m_host.FireTimer(id);
            usleep(5000);
        }
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> texts;
        for (const auto& b : m_host.boxes) texts.push_back(b.text);
        return texts;
    }
    // String 130 gets "9.08 GB", the text FormatByteSize gives for 9744409088, and is cut at any
    // further %s so that only the fixed prefix is compared.
    std::string Prompt() {
        std::string text = platform::LoadStringById(130);
        text.replace(text.find("%s"), 2, "9.08 GB");
        return text.substr(0, text.find("%s"));
    }

    HttpsServer m_server;
    FastTransfers m_limits;
    RecordingHost m_host;
    CPLXDlg m_dlg;
    std::string m_full;
};

// List.mfm is "3.1" followed by nine zero bytes, 12 bytes in all, and is read back as the client's
// version.
const std::vector<ZipEntry> kClient = {{"VelmoraEac.exe", "game"},
                                       {"List.mfm", std::string("3.1") + std::string(9, '\0')},
                                       {"data/big.dat", std::string(2000000, 'z')}};

TEST_F(Install, StartWithoutAClientInstallsIt) {
    PublishClient(kClient);
    PressStart();
    ASSERT_EQ(m_host.boxes.size(), 1u);
    // rfind(prefix, 0) == 0 is a starts-with check.
    EXPECT_EQ(m_host.boxes[0].text.rfind(Prompt(), 0), 0u) << m_host.boxes[0].text;
    EXPECT_EQ(m_host.boxes[0].flags, MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_FALSE(m_work.Exists("full_index.txt"));
    // Timer 0 exists once the prompt is over, and the download runs on it.
    EXPECT_EQ(m_host.timers.count(0), 1u);
    RunTimers();
    EXPECT_EQ(m_host.boxes.back().text, "Installation has been Completed.");
    EXPECT_EQ(m_host.boxes.back().caption, "orl");
    EXPECT_EQ(m_work.Read("Orvin/VelmoraEac.exe"), "game");
    EXPECT_EQ(m_work.Read("Orvin/data/big.dat").size(), 2000000u);
    EXPECT_FALSE(m_work.Exists(m_dlg.GetArchiveName())) << "the archive goes after the extraction";
    // The installed client's version is read from the List.mfm that arrived in the archive.
    EXPECT_EQ(g_clientVersion, "3.1");
    EXPECT_EQ(m_host.Control(IDC_PERCENT).text, "100%");
}

TEST_F(Install, CancelAtThePromptGoesOnWithTheStart) {
    PublishClient(kClient);
    m_host.AnswerNextBoxes({IDCANCEL});
    PressStart();
    // After Cancel the normal start is driven by hand, one PatchDownloadStep every 5 ms while the
    // patch is busy.
    for (int i = 0; i < 2000 && m_dlg.m_bPatchBusy; ++i) {
        m_dlg.PatchDownloadStep();
        usleep(5000);
    }
    ASSERT_EQ(m_host.boxes.size(), 2u);
    EXPECT_EQ(m_host.boxes[1].text, platform::LoadStringById(114)) << "the normal start ran";
    EXPECT_TRUE(m_host.timers.empty());
}

// The first press answers OK to box 242, which deletes the client, then Cancel to the download.
// The second press, with no client left, shows only box 243.
TEST_F(Install, ReinstallDeletesTheClientFirst) {
    m_work.Write("Orvin/VelmoraEac.exe", "old");
    m_work.Write("Orvin/data/x.dat", "x");
    PublishClient(kClient);
    m_host.AnswerNextBoxes({IDOK, IDCANCEL});
    PressStart(660, 10);
    EXPECT_EQ(BoxTexts()[0], platform::LoadStringById(242));
    EXPECT_FALSE(m_work.Exists("Orvin")) << "declining the download leaves no client";
    EXPECT_TRUE(m_host.timers.empty());
    m_host.boxes.clear();
    PressStart(660, 10);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{platform::LoadStringById(243)});
}

// An install that a kill stopped: the next attempt takes the archive that had arrived whole as it
// is, unpacks it anew over what the stopped one left, and keeps the player's own files.
TEST_F(Install, AStoppedInstallIsFinishedWithoutFetchingTheWholeArchiveAgain) {
    PublishClient(kClient);
    // A whole copy of the archive is already in the work folder, and the index gives its real
    // size, so that copy counts as complete.
    WriteZip(m_work / m_dlg.GetArchiveName(), kClient);
    m_server.Serve(
        m_full + "/full_index.txt",
        m_dlg.GetArchiveName() + " " + std::to_string(fs::file_size(m_work / m_dlg.GetArchiveName())) + "\n");
    // A staging folder holds a cut big.dat, as a killed unpack leaves it.
    m_work.Write("Orvin.orl-install/data/big.dat", "cut");
    m_work.Write("Orvin/Config.ini", "the player's");
    PressStart();
    RunTimers();
    EXPECT_EQ(BoxTexts().back(), "Installation has been Completed.");
    EXPECT_EQ(m_server.RequestCount(m_full + "/" + m_dlg.GetArchiveName()), 0);
    EXPECT_EQ(m_work.Read("Orvin/data/big.dat").size(), 2000000u);
    EXPECT_FALSE(m_work.Exists("Orvin.orl-install"));
    EXPECT_NE(m_work.Read("Orvin/Config.ini").find("the player's"), std::string::npos);
}

TEST_F(Install, TooLittleRoomIsToldAndTheDownloadDoesNotStart) {
    PublishClient(kClient);
    m_server.Serve(m_full + "/full_index.txt",
                   m_dlg.GetArchiveName() + " 100 " + std::string(18, '9') + "\n");
    PressStart();
    ASSERT_EQ(m_host.boxes.size(), 1u);
    std::string text = platform::LoadStringById(256);
    EXPECT_EQ(m_host.boxes[0].text.rfind(text.substr(0, text.find("%s")), 0), 0u) << m_host.boxes[0].text;
    EXPECT_TRUE(m_host.timers.empty());
    EXPECT_EQ(m_server.RequestCount(m_full + "/" + m_dlg.GetArchiveName()), 0);
}

// A client whose List.mfm is missing, empty or damaged is offered its repair at the start; the repair
// installs the full client over it and keeps the player's settings.
TEST_F(Install, AClientWithoutAReadableVersionFileIsOfferedItsRepair) {
    // The cases are an empty file, the bare three bytes "3.1" without the nine zero bytes, and a
    // missing file.
    for (const char* versionFile : std::initializer_list<const char*>{"", "3.1", nullptr}) {
        SCOPED_TRACE(versionFile == nullptr ? "missing" : versionFile);
        m_host.boxes.clear();
        m_work.Write("Orvin/VelmoraEac.exe", "old");
        m_work.Write("Orvin/data/big.dat", "cut short");
        m_work.Write("Orvin/Config.ini", "[Sound]\r\nvolume=3\r\n");
        // The previous round's install leaves a good List.mfm, so it is removed before this
        // round's case is written.
        fs::remove(m_work / "Orvin/List.mfm");
        if (versionFile != nullptr) m_work.Write("Orvin/List.mfm", versionFile);
        PublishClient(kClient);
        PressStart();
        ASSERT_FALSE(BoxTexts().empty());
        EXPECT_EQ(BoxTexts()[0], platform::LoadStringById(258));
        RunTimers();
        EXPECT_EQ(BoxTexts().back(), "Installation has been Completed.");
        EXPECT_EQ(m_work.Read("Orvin/VelmoraEac.exe"), "game");
        EXPECT_EQ(m_work.Read("Orvin/data/big.dat").size(), 2000000u);
        EXPECT_NE(m_work.Read("Orvin/Config.ini").find("volume=3"), std::string::npos);
    }
}

// A client of version 3.1 with two files that do not compress, and the publisher's list of its files.
struct RepairRow {
    const char* name;
    std::string installedVersion;  // List.mfm's bytes; empty: damaged
    // changeB flips one byte of b.dat and removeA deletes a.dat. verifyRecord leaves a Repair.txt
    // naming a.dat, cutShortInstall leaves half of a.dat in staging, and listWrong publishes
    // hashes that match no file.
    bool changeB, removeA, verifyRecord, cutShortInstall, listWrong;
    // This is the string id of the first box shown at the start.
    int offer;
    bool ranged;  // repaired from pieces of the zip, else installed again
    int outcome;  // the last box, 0 for the install's completion
};

class Repair : public Install, public ::testing::WithParamInterface<RepairRow> {
protected:
    // A fixed linear congruential generator, kept apart from the file-level Noise. Each byte is
    // the top eight bits of the state, so the same seed always gives the same data.
    static std::string Noise(size_t size, uint32_t seed) {
        std::string bytes(size, '\0');
        for (char& c : bytes) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
        return bytes;
    }
    // The two 1.5 MB noise files do not compress, so fetching either one costs about 1.5 MB.
    std::vector<ZipEntry> Client() const {
        return {{"VelmoraEac.exe", "game", false, 0100755},
                {"List.mfm", std::string("3.1") + std::string(9, '\0')},
                {"data/a.dat", Noise(1500000, 1)},
                {"data/b.dat", Noise(1500000, 2)}};
    }
    // The manifest lists every client file under version 3.1 with its size and SHA-256, and
    // expires an hour ahead. With wrong set, each hash is taken over the content plus "!", so the
    // sizes still match but no hash does.
    void PublishManifest(bool wrong) {
        trust::ReleaseManifest manifest{.scope = "orvin",
                                        .release = 1,
                                        .expires = std::time(nullptr) + 3600,
                                        .mirrors = {},
                                        .store = {},
                                        .files = {},
                                        .clients = {}};
        for (const ZipEntry& entry : Client())
            manifest.clients.push_back({"3.1", entry.name, entry.content.size(),
                                        platform::Sha256Hex(wrong ? entry.content + "!" : entry.content)});
        m_server.Serve("/" + m_dlg.GetDefaultServerDir() + "/orl-release.txt",
                       trust::FormatManifest(manifest));
    }
};

TEST_P(Repair, FetchesOnlyWhatDiffersOrInstallsAgain) {
    const RepairRow& row = GetParam();
    std::vector<ZipEntry> client = Client();
    for (const ZipEntry& entry : client) m_work.Write("Orvin/" + entry.name, entry.content);
    // Owner rwx is set on the game file, so a later check can see that a repair keeps the exec
    // bit.
    fs::permissions(m_work / "Orvin/VelmoraEac.exe", fs::perms::owner_all);
    m_work.Write("Orvin/List.mfm", row.installedVersion);
    m_work.Write("Orvin/Config.ini", "[Sound]\r\nvolume=3\r\n");
    m_work.Write("Orvin/screenshots/mine.png", "the player's");
    std::string changedB = client[3].content;
    // Byte 700000 is near the middle of b.dat, so a ranged repair must fetch that file's piece.
    changedB[700000] ^= 1;
    if (row.changeB) m_work.Write("Orvin/data/b.dat", changedB);
    if (row.removeA) fs::remove(m_work / "Orvin/data/a.dat");
    if (row.verifyRecord) m_work.Write("Orvin/Repair.txt", "data/a.dat\n");
    if (row.cutShortInstall) m_work.Write("Orvin.orl-install/data/a.dat", "half");
    PublishClient(client);
    PublishManifest(row.listWrong);
    std::string archive = m_full + "/" + m_dlg.GetArchiveName();

    PressStart();
    ASSERT_FALSE(BoxTexts().empty());
    EXPECT_EQ(BoxTexts()[0], platform::LoadStringById(row.offer));
    RunTimers();
    if (row.outcome == 0)
        EXPECT_EQ(BoxTexts().back(), "Installation has been Completed.");
    else
        EXPECT_EQ(BoxTexts().back(), platform::LoadStringById(row.outcome));
    bool whole = false;
    // True only if some request for the archive had no Range header, which means the archive was
    // fetched whole.
    for (const HttpRequestRecord& request : m_server.Requests())
        whole = whole || (request.path == archive && request.headers.count("Range") == 0);
    EXPECT_EQ(whole, !row.ranged);
    if (row.ranged) {
        // Fetching both noise files would pass 3000000 bytes; one of them plus the directory stays
        // under 1700000.
        EXPECT_LT(m_server.BytesSent(archive), 1700000u) << "a.dat and b.dat are not both fetched";
    }
    // The files are compared only when the run ends in a completed install or the repaired
    // message.
    bool repaired = row.outcome == 0 || row.outcome == kRepairedMessage;
    if (repaired) {
        for (const ZipEntry& entry : client)
            EXPECT_EQ(m_work.Read("Orvin/" + entry.name), entry.content) << entry.name;
        EXPECT_NE(fs::status(m_work / "Orvin/VelmoraEac.exe").permissions() & fs::perms::owner_exec,
                  fs::perms::none);
        EXPECT_FALSE(m_work.Exists("Orvin/Repair.txt"));
        EXPECT_FALSE(m_work.Exists("Orvin.orl-install"));
    } else {
        EXPECT_EQ(m_work.Read("Orvin/data/b.dat"), row.changeB ? changedB : client[3].content)
            << "nothing that is not the publisher's takes a file's place";
        EXPECT_EQ(m_work.Read("Orvin/List.mfm"), row.installedVersion);
        EXPECT_TRUE(m_work.Exists("Orvin/Repair.txt")) << "the next start offers the repair again";
    }
    EXPECT_NE(m_work.Read("Orvin/Config.ini").find("volume=3"), std::string::npos);
    EXPECT_EQ(m_work.Read("Orvin/screenshots/mine.png"), "the player's");
    EXPECT_TRUE(m_host.timers.empty());
}

// A zip of the published size whose directory is not the release's (a hundred thousand entries more,
// or a file twice) is refused while its directory is read: the repair keeps only what the publisher
// lists and stops reading after a bound, so it costs no more than the genuine zip.
TEST_F(Repair, ADirectoryThatIsNotTheReleasesIsRefusedWithinABound) {
    for (const char* kind : {"ManyEntries", "AFileTwice"}) {
        SCOPED_TRACE(kind);
        m_host.boxes.clear();
        std::vector<ZipEntry> client = Client();
        for (const ZipEntry& entry : client) m_work.Write("Orvin/" + entry.name, entry.content);
        std::string changedB = client[3].content;
        // One flipped byte in b.dat gives the repair something that differs.
        changedB[5] ^= 1;
        m_work.Write("Orvin/data/b.dat", changedB);
        fs::remove(m_work / "Orvin/List.mfm");
        std::vector<ZipEntry> hostile = client;
        if (std::string(kind) == "ManyEntries") {
            // Each extra entry adds at least a 46-byte central record plus its name, so the
            // directory grows past 4.6 MB. The repair must stop before 1000000 bytes.
            for (int i = 0; i < 100000; ++i) hostile.push_back({"f/" + std::to_string(i) + "/", ""});
        } else {
            // Data/B.dat differs from data/b.dat only in case and holds the changed content.
            hostile.push_back({"Data/B.dat", changedB});
        }
        PublishClient(hostile);
        PublishManifest(false);
        std::string archive = m_full + "/" + m_dlg.GetArchiveName();
        // The server counts bytes over both rounds, so only this round's difference is compared.
        uint64_t sentBefore = m_server.BytesSent(archive);
        PressStart();
        RunTimers();
        ASSERT_FALSE(BoxTexts().empty());
        EXPECT_EQ(BoxTexts().back(), platform::LoadStringById(245));
        EXPECT_LT(m_server.BytesSent(archive) - sentBefore, 1000000u) << "the directory is not read whole";
        EXPECT_EQ(m_work.Read("Orvin/data/b.dat"), changedB);
    }
}

const std::string kVersion31 = std::string("3.1") + std::string(9, '\0');
const std::string kVersion30 = std::string("3.0") + std::string(9, '\0');

// Version 3.0 against a 3.1 list installs the whole archive again, ending in completion. Wrong
// hashes end in box 245 and leave every file as it was.
INSTANTIATE_TEST_SUITE_P(
    Rows, Repair,
    ::testing::Values(RepairRow{"DamagedVersionFileAndAChangedByte", "", true, false, false, false, false,
                                kRepairMessage, true, kRepairedMessage},
                      RepairRow{"AfterAFailedVerification", kVersion31, false, true, true, false, false,
                                kRepairFilesMessage, true, kRepairedMessage},
                      RepairRow{"CutShortInstall", kVersion31, true, false, false, true, false,
                                kRepairFilesMessage, true, kRepairedMessage},
                      RepairRow{"AnotherVersionIsInstalledAgain", kVersion30, true, false, true, false, false,
                                kRepairFilesMessage, false, 0},
                      RepairRow{"PiecesThatAreNotTheListedFiles", "", true, false, false, false, true,
                                kRepairMessage, true, 245}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureRow {
    const char* name;
    int message;
};

class InstallFailure : public Install, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(InstallFailure, IsToldAndLeavesNoInstalledClient) {
    std::string name = GetParam().name;
    PublishClient(kClient);
    std::string archive = m_full + "/" + m_dlg.GetArchiveName();
    // A missing archive and a missing index both end in box 244.
    if (name == "ArchiveMissing") m_server.Fail(archive, HttpFault::NotFound);
    if (name == "IndexMissing") m_server.Fail(m_full + "/full_index.txt", HttpFault::NotFound);
    if (name == "ArchiveDamaged") m_server.Serve(archive, "PK\x03\x04 but nothing that unpacks");
    if (name == "StopsPartWay") {
        // The game client arrives first; the entry after it is damaged.
        WriteZip(m_work / "p.zip", {{"VelmoraEac.exe", "game"}, {"data/big.dat", std::string(300000, 'q')}});
        std::string bytes = m_work.Read("p.zip");
        fs::remove(m_work / "p.zip");
        // Bytes 120 to 399 are flipped with 0x33, past the game file's short entry.
        for (size_t i = 120; i < 400; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x33);
        m_server.Serve(archive, bytes);
    }
    if (name == "ChecksumDiffers") {
        // Stored entries read back without an error; only the checksum tells the changed byte.
        WriteZip(m_work / "p.zip",
                 {{"data/a.dat", std::string(5000, 'a'), true}, {"VelmoraEac.exe", "game"}});
        std::string bytes = m_work.Read("p.zip");
        fs::remove(m_work / "p.zip");
        // The first run of "aaaa" is a.dat's stored data; the byte 100 past it is changed.
        bytes[bytes.find("aaaa") + 100] = 'b';
        m_server.Serve(archive, bytes);
    }
    if (name == "OutsideTheFolder") {
        WriteZip(m_work / "p.zip", {{"VelmoraEac.exe", "game"}, {"../escaped.txt", "x"}});
        std::string bytes = m_work.Read("p.zip");
        fs::remove(m_work / "p.zip");
        m_server.Serve(archive, bytes);
    }
    PressStart();
    RunTimers();
    auto texts = BoxTexts();
    // The expected failure box may come anywhere among the boxes, not only last.
    EXPECT_NE(std::find(texts.begin(), texts.end(), platform::LoadStringById(GetParam().message)),
              texts.end())
        << name;
    for (const std::string& text : BoxTexts()) EXPECT_NE(text, "Installation has been Completed.");
    // The failure's box ends the start: no version check follows it.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), platform::LoadStringById(115)), 0);
    // Nothing from the failed install may reach the client folder or the staging folder, and no
    // entry may escape the work folder.
    EXPECT_FALSE(m_work.Exists("Orvin/VelmoraEac.exe"));
    EXPECT_FALSE(m_work.Exists("Orvin/data/a.dat")) << "nothing of a failed install is in the client";
    EXPECT_FALSE(m_work.Exists("Orvin.orl-install"));
    EXPECT_FALSE(m_work.Exists("escaped.txt"));
    EXPECT_TRUE(m_host.timers.empty());
}

INSTANTIATE_TEST_SUITE_P(Failures, InstallFailure,
                         ::testing::Values(FailureRow{"IndexMissing", 244}, FailureRow{"ArchiveMissing", 244},
                                           FailureRow{"ArchiveDamaged", 245}, FailureRow{"StopsPartWay", 245},
                                           FailureRow{"OutsideTheFolder", 245},
                                           FailureRow{"ChecksumDiffers", 245}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the install's index is on its way, no other action runs: the start and the reinstall are
// told to wait, a server change is refused, and the client stays as it was.
TEST_F(Install, StartReinstallAndServerChangeWaitForTheIndex) {
    m_work.Write("Orvin/data/mine.dat", "the player's");
    m_server.Serve(m_full + "/full_index.txt", "x 10\n");
    // The index stalls before its first byte, so the fetch stays in progress for every action
    // below.
    m_server.Fail(m_full + "/full_index.txt", HttpFault::Stall, 0);
    m_dlg.OnLButtonUp(0, 700, 400);
    ASSERT_TRUE(m_dlg.m_install.m_indexFetch);
    // The actions are the start again, a click at the reinstall corner, and a change of server.
    // Each must be answered with one box.
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"Already Processing, Please Waiting", [&] { m_dlg.OnLButtonUp(0, 700, 400); }},
        {"Already Processing, Please Waiting", [&] { m_dlg.OnLButtonUp(0, 680, 20); }},
        {"Currently downloading.", [&] { m_dlg.OnCommand(IDC_SERVER, CBN_SELCHANGE); }},
    };
    for (const auto& [told, act] : actions) {
        size_t before = m_host.boxes.size();
        act();
        // Each action adds exactly one box and nothing else.
        ASSERT_EQ(m_host.boxes.size(), before + 1) << told;
        EXPECT_EQ(m_host.boxes.back().text, told);
    }
    EXPECT_EQ(m_work.Read("Orvin/data/mine.dat"), "the player's");
}

TEST_F(Install, StartAndServerChangeWaitForARunningDownload) {
    m_server.Serve(m_full + "/full_index.txt", "x 10\n");
    m_server.Serve(m_full + "/" + m_dlg.GetArchiveName(), std::string(300000, 's'));
    // The archive stalls after 1000 bytes, so the download is still busy when the second press and
    // the server change arrive.
    m_server.Fail(m_full + "/" + m_dlg.GetArchiveName(), HttpFault::Stall, 1000);
    PressStart();
    ASSERT_TRUE(m_dlg.m_downloader->IsBusy());
    PressStart();
    EXPECT_EQ(BoxTexts().back(), "Already Processing, Please Waiting");
    m_dlg.OnCommand(IDC_SERVER, CBN_SELCHANGE);
    EXPECT_EQ(BoxTexts().back(), "Currently downloading.");
    RunTimers();
    // Once the stall ends the transfer, the failure is told with box 244.
    EXPECT_EQ(BoxTexts().back(), platform::LoadStringById(244));
}

// The player pauses the archive's download with the space bar and goes on with the pause control: the
// bytes that arrived stay while it is paused, the status says so, and the rest comes with a range from
// where it stopped.
TEST_F(Install, PausedDownloadKeepsItsBytesAndGoesOnWithARange) {
    // big.dat is stored and random, so the archive stays about 1.5 MB and the transfer lasts long
    // enough to pause.
    const std::string big = RandomBytes(1500000, 2463534242);
    PublishClient({kClient[0], kClient[1], {"data/big.dat", big, true}});
    const std::string archive = m_full + "/" + m_dlg.GetArchiveName();
    // A 300 KB/s cap slows the transfer enough that the test can catch it half way.
    m_work.Write("ORLConfig.ini", "[Download]\r\nMaxKBps=300\r\n");
    PressStart();
    const std::string part = m_work / (m_dlg.GetArchiveName() + ".part");
    // The size is 0 while the .part file does not exist yet.
    auto partSize = [&] {
        std::error_code error;
        uint64_t size = fs::file_size(part, error);
        return error ? 0 : size;
    };
    const uint64_t whole = big.size();
    // Timer 0 is fired until the part file holds half of big.dat's size, at most 2000 times.
    for (int i = 0; i < 2000 && partSize() < whole / 2; ++i) {
        m_host.FireTimer(0);
        usleep(5000);
    }
    ASSERT_TRUE(m_dlg.m_downloader->IsBusy());
    EXPECT_TRUE(m_host.Control(IDC_STATUS).shown);
    EXPECT_NE(m_host.Control(IDC_STATUS).text.find("KB/s"), std::string::npos)
        << m_host.Control(IDC_STATUS).text;
    EXPECT_NE(m_host.Control(IDC_STATUS).text.find(" left"), std::string::npos)
        << m_host.Control(IDC_STATUS).text;
    EXPECT_TRUE(m_host.Control(IDC_PAUSE).shown);
    EXPECT_EQ(m_host.Control(IDC_PAUSE).bitmapId, IDB_PAUSE);

    EXPECT_TRUE(m_dlg.OnKeyDown(VK_SPACE));
    const uint64_t paused = partSize();
    EXPECT_GT(paused, 0u);
    EXPECT_EQ(m_host.Control(IDC_STATUS).text.rfind("paused · ", 0), 0u) << m_host.Control(IDC_STATUS).text;
    EXPECT_EQ(m_host.Control(IDC_PAUSE).bitmapId, IDB_RESUME);
    // Timer 0 is fired 40 times over at least 400 ms, and the part file must not grow.
    for (int i = 0; i < 40; ++i) {
        m_host.FireTimer(0);
        usleep(10000);
    }
    EXPECT_EQ(partSize(), paused) << "nothing arrives while paused";
    EXPECT_EQ(m_host.boxes.size(), 1u) << "no failure is told for a pause";
    EXPECT_TRUE(m_work.Exists(m_dlg.GetArchiveName() + ".part.info"));
    // The menu offers to go on.
    m_dlg.OnRButtonUp(0, 150, 410);
    ASSERT_EQ(m_host.menus.back().size(), 2u);
    EXPECT_EQ(m_host.menus.back()[0].commandId, ID_PAUSE_DOWNLOAD);
    EXPECT_EQ(m_host.menus.back()[0].text, platform::LoadStringById(IDS_MENU_RESUME));

    // A click on the pause control resumes the download.
    m_dlg.OnLButtonUp(0, 600, 360);
    RunTimers();
    EXPECT_EQ(m_host.boxes.back().text, "Installation has been Completed.");
    EXPECT_TRUE(m_work.Read("Orvin/data/big.dat") == big);
    std::vector<std::string> ranges;
    for (const HttpRequestRecord& request : m_server.Requests())
        if (request.path == archive)
            ranges.push_back(request.headers.count("Range") ? request.headers.at("Range") : "-");
    // There are exactly two archive requests: the first without a range, and the second starting
    // at the paused size, so a pause at 800000 bytes asks for bytes=800000-.
    EXPECT_EQ(ranges, (std::vector<std::string>{"-", "bytes=" + std::to_string(paused) + "-"}));
    EXPECT_FALSE(m_host.Control(IDC_STATUS).shown);
    EXPECT_FALSE(m_host.Control(IDC_PAUSE).shown);
}

// A kill during a repair or a staging merge leaves temporaries beside the files being written: the
// next start removes the repair's, the next merge its own, and a verification reports any that stay.
TEST_F(Install, TemporariesThatAKillLeftGoAndAreReported) {
    // Both temporaries follow the pattern of the target name plus .orl-, sixteen hex digits and
    // .tmp.
    const std::string repairs = "Orvin/data/world.pak.orl-0123456789abcdef.tmp";
    const std::string merges = "Orvin/maps/x.map.orl-fedcba9876543210.tmp";
    m_work.Write("Orvin/VelmoraEac.exe", "game");
    m_work.Write("Orvin/List.mfm", kVersion31);
    m_work.Write("Orvin/Repair.txt", "data/world.pak\n");
    m_work.Write(repairs, "half a pack file");
    m_work.Write(merges, "half a map");
    m_work.Write("Orvin/Temp/maps/x.map", "the new map");
    std::vector<std::string> extra;
    // The list names only the game file. Verification reports List.mfm and both temporaries as
    // extra, sorted by path, but not Repair.txt or the Temp folder.
    for (const ClientFinding& finding :
         VerifyClient(m_work / "Orvin", {{"3.1", "VelmoraEac.exe", 4, platform::Sha256Hex("game")}}, "3.1"))
        if (finding.kind == ClientFinding::Kind::Extra) extra.push_back(finding.path);
    EXPECT_EQ(extra, (std::vector<std::string>{"List.mfm", "data/world.pak.orl-0123456789abcdef.tmp",
                                               "maps/x.map.orl-fedcba9876543210.tmp"}));

    // Creating another dialog is the next start, which removes the repair's temporary but keeps
    // Repair.txt.
    RecordingHost host;
    CPLXDlg next;
    ASSERT_TRUE(next.Create(host));
    EXPECT_FALSE(m_work.Exists(repairs));
    EXPECT_TRUE(m_work.Exists("Orvin/Repair.txt")) << "the repair is offered again";
    // The merge moves Temp/maps/x.map over maps/x.map and removes the temporary beside it.
    ASSERT_TRUE(MergeStagingFolder(m_work / "Orvin"));
    EXPECT_FALSE(m_work.Exists(merges));
    EXPECT_EQ(m_work.Read("Orvin/maps/x.map"), "the new map");
}

}  // namespace
