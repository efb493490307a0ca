// The hand-over to the game: what the updater and the game client are started with, the portal
// hand-over file, the instance check and the prerequisite installer, with real stand-in programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "launch/game_launch.h"
#include "launch/process_control.h"
#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/program_start.h"
#include "platform/resources.h"
#include "prereq/redist_installer.h"
#include "support/recording_host.h"
#include "support/substitutes.h"
#include "support/temp_folder.h"
#include "window/control_ids.h"
#include "window/dialog_templates.h"
#include "window/plx_dlg.h"

namespace fs = std::filesystem;

namespace {

class HandOver : public WorkingFolderTest {
protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        // The launch code reads WINEPREFIX, so a value left by the environment or by an earlier
        // test would change which prefix the hand-over uses; tests that need a prefix set it
        // through ScopedEnvironment.
        unsetenv("WINEPREFIX");
        // PortalCommandString is global state written by WritePortalHandOver, so it is cleared
        // here and again in TearDown to keep one test's portal value from reaching the next.
        PortalCommandString.clear();
        // The real arguments are saved before being replaced with a single program name, so
        // TearDown can restore them for later tests.
        m_savedArguments = platform::CommandLineArguments();
        platform::SetCommandLineArguments({"orl"});
        m_updater = InstallSubstitute(m_work / "Orvin", "VelmoraGameUpdate.exe");
        m_client = InstallSubstitute(m_work / "Orvin", "VelmoraEac.exe");
        // Every dialog in this file is created with exactly one server entry added and selected;
        // the rows built inside tests repeat these two calls before Create.
        m_host.ComboAddString(IDC_SERVER, " 오르빈");
        m_host.ComboSetCurSel(IDC_SERVER, 0);
        // An ASSERT in SetUp stops the test here, so no test body runs against a dialog that
        // failed to open.
        ASSERT_TRUE(m_dlg.Create(m_host));
    }
    void TearDown() override {
        unsetenv("WINEPREFIX");
        PortalCommandString.clear();
        platform::SetCommandLineArguments(m_savedArguments);
        WorkingFolderTest::TearDown();
    }
    // The path is made canonical because the working folder recorded by a started program is
    // compared as a string, and any symlink in the temporary path would otherwise make equal
    // folders differ.
    std::string ClientFolder() { return fs::canonical(m_work / "Orvin").string(); }
    // A hand-over to a Windows program whose prefix lacks the runtime components. The installer
    // stand-in is native, so it starts without the runner.
    void PrefixWithoutComponents() {
        // system32 exists but holds neither component, so the prerequisite check finds the prefix
        // incomplete.
        m_work.MakeFolder("prefix/drive_c/windows/system32");
        // Pairing a CompatRunner with the prefix folder makes the hand-over treat the game as a
        // Windows program run through that prefix, which is what turns EnsurePrerequisites on.
        m_dlg.m_handOver.m_gameRunner = platform::GameRunner{platform::CompatRunner{}, m_work / "prefix"};
    }
    // Only tests that call this get an installer under the client folder's redist folder; the mode
    // passed on is one of the ones used below: empty, a sleep time, or "forever".
    std::string Installer(const std::string& mode = "") {
        return InstallSubstitute(m_work / "Orvin/redist", "RedistInstaller.exe", mode);
    }

    RecordingHost m_host;
    CPLXDlg m_dlg;
    std::string m_updater;
    std::string m_client;
    std::vector<std::string> m_savedArguments;
};

// The updater gets its own path, a fixed token, then curdir, language and server as "name:value"
// text taken unchanged from m_launch, so -1 is passed as is; it runs in the client folder, the
// window closes, and with no portal argument no hand-over file is written.
TEST_F(HandOver, UpdaterGetsTheTokenAndTheSettingsInTheClientFolder) {
    m_dlg.m_launch.curdir = "/home/player/velmora";
    m_dlg.m_launch.language = 0;
    m_dlg.m_launch.server = -1;
    m_dlg.LaunchGameUpdater();
    auto runs = WaitForSubstituteRuns(m_updater, 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{m_updater, "-kq7=?MZ", "curdir:/home/player/velmora",
                                                      "language:0", "server:-1"}));
    EXPECT_EQ(runs[0].cwd, ClientFolder());
    EXPECT_FALSE(m_host.IsWindowAlive());
    EXPECT_FALSE(m_work.Exists("vip.qft"));
}

TEST_F(HandOver, PortalArgumentReachesTheUpdaterThroughTheHandOverFile) {
    // Of the three arguments after the program name only the marked one is handed over, whole and
    // with its inner blanks.
    platform::SetCommandLineArguments({"orl", "a", "token=1 fromQLauncher x", "c"});
    m_dlg.LaunchGameUpdater();
    EXPECT_EQ(WaitForSubstituteRuns(m_updater, 1).size(), 1u);
    EXPECT_EQ(m_work.Read("vip.qft"), "token=1 fromQLauncher x");
}

// Rows trace the rule: nothing after the program name gives an empty string and no file, unmarked
// arguments are joined with one blank ("a b") and no file, the marker anywhere inside an argument
// selects that argument, and with two marked arguments the last one wins.
TEST(PortalCommand, TakesTheLastMarkedArgumentOrAllOfThem) {
    struct Row {
        std::vector<std::string> arguments;
        std::string expected;
        bool handedOver;
    };
    TempFolder folder;
    std::string previous = platform::GetCurrentDirectory();
    // The hand-over file is looked for in the current directory, so the test moves into a
    // temporary folder and moves back at the end.
    ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    for (const Row& row : {Row{{"orl"}, "", false}, Row{{"orl", "a", "b"}, "a b", false},
                           Row{{"orl", "a", "xfromQLauncher", "c"}, "xfromQLauncher", true},
                           Row{{"orl", "fromQLauncher1", "fromQLauncher2"}, "fromQLauncher2", true}}) {
        // Both the global string and the file are reset per row, so a value left by an earlier row
        // cannot satisfy the current one.
        PortalCommandString.clear();
        std::filesystem::remove(folder / "vip.qft");
        WritePortalHandOver(row.arguments);
        EXPECT_EQ(PortalCommandString, row.expected);
        EXPECT_EQ(folder.Exists("vip.qft"), row.handedOver) << row.expected;
        if (row.handedOver) {
            EXPECT_EQ(folder.Read("vip.qft"), row.expected);
        }
    }
    PortalCommandString.clear();
    ASSERT_EQ(::chdir(previous.c_str()), 0);
}

TEST_F(HandOver, CurrentClientReplacesTheRunningGameClient) {
    // The old client lives in another folder and runs until ended, so the test checks that the
    // launch ends it by name, not by path, before starting the current client.
    std::string old = InstallSubstitute(m_work / "old", "VelmoraEac.exe", "forever");
    ChildProcess running(old);
    running.WaitStarted();
    m_dlg.LaunchAntiCheatClient();
    // The running client must have ended by the time the test asks after the launch call returns.
    EXPECT_TRUE(running.Ended());
    auto runs = WaitForSubstituteRuns(m_client, 1);
    ASSERT_EQ(runs.size(), 1u);
    // The game client gets its own path and a single switch, with no token or settings.
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{m_client, "/useeac--korea"}));
    EXPECT_EQ(runs[0].cwd, ClientFolder());
    EXPECT_FALSE(m_host.IsWindowAlive());
}

TEST_F(HandOver, FourRunningGameClientsRefuseTheStart) {
    // Game clients of a name of this test's own: the count never meets another test's or the machine's.
    m_dlg.m_handOver.m_gameClientImage = UniqueProgramName("VelmoraEac");
    std::string path = InstallSubstitute(m_work / "running", m_dlg.m_handOver.m_gameClientImage, "forever");
    std::vector<std::unique_ptr<ChildProcess>> clients;
    // Each child is awaited until started so the instance count sees all three before the check.
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<ChildProcess>(path));
        clients.back()->WaitStarted();
    }
    // Three running clients still pass without any box, and the fourth makes the check fail with
    // one box showing string 127 under a "Warning!" caption, so four is the first refused count.
    EXPECT_TRUE(m_dlg.m_handOver.PassInstanceCheck());
    EXPECT_TRUE(m_host.boxes.empty());
    clients.push_back(std::make_unique<ChildProcess>(path));
    clients.back()->WaitStarted();
    EXPECT_FALSE(m_dlg.m_handOver.PassInstanceCheck());
    ASSERT_EQ(m_host.boxes.size(), 1u);
    EXPECT_EQ(m_host.boxes[0].text, platform::LoadStringById(127));
    EXPECT_EQ(m_host.boxes[0].caption, "Warning!");
}

TEST_F(HandOver, StartButtonStopsAtTheInstanceLimit) {
    // Game clients of a name of this test's own: the count never meets another test's or the machine's.
    m_dlg.m_handOver.m_gameClientImage = UniqueProgramName("VelmoraEac");
    std::string path = InstallSubstitute(m_work / "running", m_dlg.m_handOver.m_gameClientImage, "forever");
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<ChildProcess>(path));
        clients.back()->WaitStarted();
    }
    // The click at these coordinates leads to saving settings and then the instance check; a
    // single box afterwards shows that no start command followed the refusal, and the window still
    // closes.
    m_dlg.OnLButtonUp(0, 700, 400);
    ASSERT_EQ(m_host.boxes.size(), 1u) << "no start command after the refusal";
    EXPECT_EQ(m_host.boxes[0].text, platform::LoadStringById(127));
    EXPECT_FALSE(m_host.IsWindowAlive());
    EXPECT_TRUE(m_work.Exists("ORLConfig.ini")) << "the settings were saved before the check";
}

TEST_F(HandOver, NativeGameProgramsNeedNoComponents) {
    PrefixWithoutComponents();
    // Clearing the runner makes the game native, so the empty prefix set up just before is not
    // looked at: result 0, no question and no modal box.
    m_dlg.m_handOver.m_gameRunner.reset();
    EXPECT_EQ(m_dlg.m_handOver.EnsurePrerequisites(), 0);
    EXPECT_TRUE(m_host.boxes.empty());
    EXPECT_TRUE(m_host.modalRuns.empty());
}

TEST_F(HandOver, PresentComponentsNeedNoInstaller) {
    PrefixWithoutComponents();
    // Empty files are enough; in a prefix without syswow64 only the presence of both names in
    // system32 counts.
    m_work.Write("prefix/drive_c/windows/system32/d3dx9_43.dll", "");
    m_work.Write("prefix/drive_c/windows/system32/api-ms-win-crt-runtime-l1-1-0.dll", "");
    EXPECT_EQ(m_dlg.m_handOver.EnsurePrerequisites(), 0);
    EXPECT_TRUE(m_host.boxes.empty());
    EXPECT_TRUE(m_host.modalRuns.empty());
}

TEST(Prerequisites, ComponentsInThePrefixFolders) {
    // This content is what the built-in rows use; the last row shows that ucrtbase.dll with other
    // content does not count as the runtime.
    const std::string builtin = std::string(64, 'M') + "Wine builtin DLL" + std::string(100, '\0');
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // below drive_c/windows
        bool wow64;
        bool present;
    };
    // Read together, the rows show that both components are needed, that an existing syswow64 also
    // needs its own copy of the extension library, that the runtime may instead sit in
    // syswow64/downlevel, and that an empty syswow64 passes when system32 holds the built-in
    // files.
    const Row rows[] = {
        {"BothInSystem32",
         {{"system32/d3dx9_43.dll", ""}, {"system32/api-ms-win-crt-runtime-l1-1-0.dll", ""}},
         false,
         true},
        {"ExtensionLibraryMissing", {{"system32/api-ms-win-crt-runtime-l1-1-0.dll", ""}}, false, false},
        {"RuntimeMissing", {{"system32/d3dx9_43.dll", ""}}, false, false},
        {"Wow64NeedsTheLibraryTwice",
         {{"system32/d3dx9_43.dll", ""}, {"system32/api-ms-win-crt-runtime-l1-1-0.dll", ""}},
         true,
         false},
        {"Wow64WithBoth",
         {{"system32/d3dx9_43.dll", ""},
          {"syswow64/d3dx9_43.dll", ""},
          {"system32/api-ms-win-crt-runtime-l1-1-0.dll", ""}},
         true,
         true},
        {"DownlevelRuntimeOnlyInWow64",
         {{"system32/d3dx9_43.dll", ""},
          {"syswow64/d3dx9_43.dll", ""},
          {"syswow64/downlevel/api-ms-win-crt-runtime-l1-1-0.dll", ""}},
         true,
         true},
        // A Wine prefix without 32-bit Wine has an empty syswow64 and no api-ms-win-crt files: Wine's
        // built-ins stand for both components.
        {"WineBuiltinsInAnEmptyWow64",
         {{"system32/d3dx9_43.dll", builtin}, {"system32/ucrtbase.dll", builtin}},
         true,
         true},
        {"NativeUcrtbaseIsNoRuntime",
         {{"system32/d3dx9_43.dll", builtin}, {"system32/ucrtbase.dll", "MZ native"}},
         true,
         false},
    };
    for (const Row& row : rows) {
        // Each row gets a new prefix so files from one row never make another pass.
        TempFolder prefix;
        prefix.MakeFolder("drive_c/windows/system32");
        // The wow64 flag only creates the folder; whether it stays empty depends on the row's
        // files.
        if (row.wow64) prefix.MakeFolder("drive_c/windows/syswow64");
        for (const auto& [path, content] : row.files) prefix.Write("drive_c/windows/" + path, content);
        EXPECT_EQ(CheckPrerequisites(prefix / "drive_c/windows"), row.present) << row.name;
    }
}

TEST_F(HandOver, DecliningTheInstallerLetsTheLaunchGoOn) {
    PrefixWithoutComponents();
    std::string installer = Installer();
    // The installer question (string 129) is answered with cancel: the result is still 0, so the
    // launch goes on, and the installer is never run.
    m_host.AnswerNextBoxes({IDCANCEL});
    EXPECT_EQ(m_dlg.m_handOver.EnsurePrerequisites(), 0);
    ASSERT_EQ(m_host.boxes.size(), 1u);
    EXPECT_EQ(m_host.boxes[0].text, platform::LoadStringById(129));
    EXPECT_TRUE(ReadSubstituteRuns(installer).empty());
}

TEST_F(HandOver, InstallerThatEndsClosesTheBox) {
    PrefixWithoutComponents();
    // The installer sleeps and then ends; the installing box is shown once and closed when it
    // ends, and exactly one run is recorded.
    std::string installer = Installer("sleep 300");
    EXPECT_EQ(m_dlg.m_handOver.EnsurePrerequisites(), 0);
    EXPECT_EQ(m_host.modalRuns, std::vector<int>{IDD_INSTALLING});
    EXPECT_EQ(ReadSubstituteRuns(installer).size(), 1u);
}

TEST_F(HandOver, MissingInstallerClosesTheBoxAtOnce) {
    PrefixWithoutComponents();
    // Without an installer file the installing box is still opened once, closed at once, and the
    // result is 0.
    EXPECT_EQ(m_dlg.m_handOver.EnsurePrerequisites(), 0);
    EXPECT_EQ(m_host.modalRuns, std::vector<int>{IDD_INSTALLING});
}

TEST_F(HandOver, EscapeWhileTheInstallerRunsStopsTheLaunch) {
    PrefixWithoutComponents();
    std::string installer = Installer("forever");
    // The recording host presses escape in the modal box after 300 ms while the installer runs
    // forever, which makes EnsurePrerequisites return -1.
    m_host.modalEscapeAfterMs = 300;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_dlg.m_handOver.EnsurePrerequisites(), -1);
    // The worker is joined before the call returns; it looks at the cancel request once a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The installer is ended by name so no process of that name is left for later tests that treat
    // a running installer as a reason to refuse.
    TerminateProcessesByName("RedistInstaller.exe");
}

TEST_F(HandOver, RunningInstallerRefusesAndNothingStarts) {
    // A Windows updater, a runner and a made prefix without the components.
    m_work.Write("Orvin/VelmoraGameUpdate.exe", "MZ");
    m_work.Write("prefix/system.reg", "");
    m_work.MakeFolder("prefix/drive_c/windows/system32");
    std::string runner = InstallRunnerStandIn(m_work / "runner");
    ScopedEnvironment env({{"ORL_WINE", runner}, {"WINEPREFIX", m_work / "prefix"}});
    // An installer already running from another folder is enough to make the launch refuse.
    ChildProcess running(InstallSubstitute(m_work / "elsewhere", "RedistInstaller.exe", "forever"));
    running.WaitStarted();
    m_dlg.LaunchGameUpdater();
    // Only the second of the two boxes is checked, for string 128; the empty runner log shows that
    // neither the prefix step nor the updater was started.
    ASSERT_EQ(m_host.boxes.size(), 2u);
    EXPECT_EQ(m_host.boxes[1].text, platform::LoadStringById(128));
    EXPECT_EQ(m_host.boxes[1].caption, "Velmora");
    EXPECT_FALSE(m_work.Exists("runner/wine.log")) << "nothing is started";
    EXPECT_FALSE(m_host.IsWindowAlive());
}

TEST_F(HandOver, SharedBlockTellsTheInstallerItRuns) {
    PrefixWithoutComponents();
    Installer("sleep 1500");
    // The reader polls up to 100 times, 20 ms apart (about 2 s), while the installer sleeps for
    // 1.5 s, and stops early once it has seen the four expected int32 values in the shared block.
    std::atomic<int> seen{-1};
    std::thread reader([&] {
        for (int i = 0; i < 100 && seen < 0; ++i) {
            int fd = ::shm_open(kSharedBlockName, O_RDONLY, 0);
            if (fd >= 0) {
                // The descriptor is closed right after mapping because the mapping stays valid on
                // its own; it is then unmapped after the values are read.
                void* view = ::mmap(nullptr, 16, PROT_READ, MAP_SHARED, fd, 0);
                ::close(fd);
                if (view != MAP_FAILED) {
                    const int32_t* values = static_cast<const int32_t*>(view);
                    if (values[0] == 1 && values[1] == 1 && values[2] == 0 && values[3] == 0) seen = 1;
                    ::munmap(view, 16);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_EQ(m_dlg.m_handOver.EnsurePrerequisites(), 0);
    // The reader is joined only after EnsurePrerequisites returns, so the block must have shown
    // those values while the installer was running.
    reader.join();
    EXPECT_EQ(seen, 1);
}

TEST_F(HandOver, ProgramThatCannotStartIsToldAndTheWindowStays) {
    struct Row {
        const char* name;
        bool updater;
        const char* content;  // nullptr: no file
        bool executable;
        int message;
        const char* runner = nullptr;  // the [Runner] Wine= of ORLConfig.ini, told when it cannot run
    };
    // An "MZ" file with the execute bit and no runner gives 247, a missing file gives 248, a
    // script without the execute bit gives 249, and a chosen runner that cannot run gives 261.
    const Row rows[] = {
        {"WindowsUpdaterWithoutRunner", true, "MZ\x90\0", true, 247},
        {"WindowsClientWithoutRunner", false, "MZ\x90\0", true, 247},
        {"MissingUpdater", true, nullptr, true, 248},
        {"MissingClient", false, nullptr, true, 248},
        {"UpdaterWithoutExecuteBit", true, "#!/bin/sh\n", false, 249},
        {"ClientWithoutExecuteBit", false, "#!/bin/sh\n", false, 249},
        {"ChosenRunnerWithAComment", true, "MZ\x90\0", true, 261, "/opt/wine/bin/wine   ; mine"},
        {"ChosenRunnerRelativeAndMissing", false, "MZ\x90\0", true, 261, "./tools/wine"},
    };
    // No runner in the environment, and a wine on the PATH that only a row without a choice of its own
    // could fall back to: none does.
    InstallRunnerStandIn(m_work / "bin");
    // With PATH pointing at an empty folder and both runner variables empty, no runner can be
    // found from the environment.
    ScopedEnvironment env({{"PATH", m_work / "empty"}, {"ORL_WINE", ""}, {"PROTONPATH", ""}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The settings file is removed per row so one row's chosen runner does not carry into the
        // next.
        fs::remove(m_work / "ORLConfig.ini");
        std::optional<ScopedEnvironment> pathWithWine;
        if (row.runner != nullptr) {
            m_work.Write("ORLConfig.ini", std::string("[Runner]\r\nWine=") + row.runner + "\r\n");
            // Only rows with their own runner choice get a PATH holding wine; the final check on
            // bin/wine.log catches any fallback to it.
            pathWithWine.emplace(std::vector<std::pair<std::string, std::string>>{{"PATH", m_work / "bin"}});
        }
        // A fresh host and dialog per row start with no boxes and a clear busy flag.
        RecordingHost host;
        host.ComboAddString(IDC_SERVER, " 오르빈");
        host.ComboSetCurSel(IDC_SERVER, 0);
        CPLXDlg dlg;
        ASSERT_TRUE(dlg.Create(host));
        std::string program = row.updater ? m_updater : m_client;
        fs::remove(program);
        if (row.content != nullptr) {
            // Exactly four bytes are written because "MZ\x90\0" holds a null that a string write
            // would stop at; the script rows get only their first four bytes.
            std::ofstream(program, std::ios::binary).write(row.content, 4);
            // owner_read alone removes the execute bit that owner_all grants.
            fs::permissions(program, row.executable ? fs::perms::owner_all : fs::perms::owner_read);
        }
        if (row.updater) {
            dlg.LaunchGameUpdater();
        } else {
            dlg.LaunchAntiCheatClient();
        }
        ASSERT_EQ(host.boxes.size(), 1u);
        std::string expected = platform::LoadStringById(row.message);
        size_t slot = expected.find("%s");
        // Where the message has a %s, it is filled with the runner text exactly as written in the
        // settings, comment and blanks included, or else with the program path.
        if (slot != std::string::npos)
            expected.replace(slot, 2, row.runner != nullptr ? row.runner : program);
        EXPECT_EQ(host.boxes[0].text, expected);
        EXPECT_EQ(host.boxes[0].caption, platform::ApplicationTitle());
        // A failed start keeps the window open and clears m_bPatchBusy, so the player can press
        // start again.
        EXPECT_TRUE(host.IsWindowAlive());
        EXPECT_FALSE(dlg.m_bPatchBusy) << "the start button works again";
        EXPECT_FALSE(m_work.Exists("vip.qft"));
        EXPECT_FALSE(m_work.Exists("bin/wine.log")) << "no other runner starts in the chosen one's place";
    }
}

TEST_F(HandOver, MissingRunnerNamesWhatToInstall) {
    EXPECT_NE(platform::LoadStringById(247).find("apt install wine"), std::string::npos);
}

TEST_F(HandOver, WorkingFolderWithBlanksStartsTheGameClient) {
    // The window is opened in a working folder whose path holds a blank, beside a folder named like
    // the path's first part, as Windows would meet it.
    m_work.MakeFolder("My");
    m_work.MakeFolder("My Games");
    // Only this test moves into "My Games", so the client folder has to be found under that folder
    // and not under the sibling "My".
    ASSERT_EQ(::chdir((m_work / "My Games").c_str()), 0);
    std::string client = InstallSubstitute(m_work / "My Games/Orvin", "VelmoraEac.exe");
    std::string updater = InstallSubstitute(m_work / "My Games/Orvin", "VelmoraGameUpdate.exe");
    RecordingHost host;
    host.ComboAddString(IDC_SERVER, " 오르빈");
    host.ComboSetCurSel(IDC_SERVER, 0);
    CPLXDlg dlg;
    ASSERT_TRUE(dlg.Create(host));
    dlg.LaunchAntiCheatClient();
    auto runs = WaitForSubstituteRuns(client, 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{client, "/useeac--korea"}));
    // The client runs in the canonical Orvin folder under "My Games", which shows the path was not
    // cut at the blank.
    EXPECT_EQ(runs[0].cwd, fs::canonical(m_work / "My Games/Orvin").string());
    EXPECT_FALSE(host.IsWindowAlive());
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(HandOver, WindowsProgramGoesThroughTheRunnerInAMadePrefix) {
    // A fresh prefix is made first, behind the preparing box; the runner's environment keeps the
    // player's DLL overrides and adds its own.
    m_work.Write("Orvin/VelmoraEac.exe", "MZ");
    // Both components are present, so no installer question is asked and only the preparing box is
    // shown.
    m_work.Write("prefix/drive_c/windows/system32/d3dx9_43.dll", "");
    m_work.Write("prefix/drive_c/windows/system32/api-ms-win-crt-runtime-l1-1-0.dll", "");
    std::string runner = InstallRunnerStandIn(m_work / "runner");
    // WINEDEBUG is set but empty, and the expected log shows it replaced with -all, while
    // WINEDLLOVERRIDES keeps the player's d3d9=n and gets winemenubuilder.exe=d appended after a
    // ';'.
    ScopedEnvironment env({{"ORL_WINE", runner},
                           {"WINEPREFIX", m_work / "prefix"},
                           {"WINEDLLOVERRIDES", "d3d9=n"},
                           {"WINEDEBUG", ""}});
    m_dlg.LaunchAntiCheatClient();
    EXPECT_EQ(m_host.modalRuns, std::vector<int>{IDD_PREPARING});
    EXPECT_TRUE(m_host.boxes.empty());
    EXPECT_FALSE(m_host.IsWindowAlive());
    std::string folder = ClientFolder();
    std::string prefix = m_work / "prefix";
    std::string environment = "env WINEPREFIX=" + prefix +
                              "\nenv WINEDLLOVERRIDES=d3d9=n;winemenubuilder.exe=d\n" +
                              "env WINEDEBUG=-all\nend\n";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each runner call ends its log entry with "end\n", so counting those gives the number of
    // finished calls; the test waits up to 10 s for two because the client run may finish after
    // the launch call returns.
    auto runs = [&] {
        std::string log = m_work.Read("runner/wine.log");
        size_t ends = 0;
        for (size_t at = log.find("end\n"); at != std::string::npos; at = log.find("end\n", at + 1)) ++ends;
        return ends;
    };
    while (runs() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The first call is wineboot --init in the working folder and the second starts the client by
    // its full path in the client folder; both carry the same environment lines.
    EXPECT_EQ(m_work.Read("runner/wine.log"), "cwd " + m_work.path() + "\narg wineboot\narg --init\n" +
                                                  environment + "cwd " + folder + "\narg " + folder +
                                                  "/VelmoraEac.exe\narg /useeac--korea\n" + environment);
}

}  // namespace
