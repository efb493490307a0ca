/*
 * Runs the launcher's process-control and program-start functions against real child processes on
 * the host. Each fixture test installs a program with InstallSubstitute in a temporary folder,
 * starts it as a ChildProcess in a given mode and waits until it is up. It then counts, finds,
 * asks to close, waits for and ends those processes by name. Every name carries the test process's
 * pid, so runs in parallel never match each other's programs. The remaining tests cover
 * PathExists, Windows-style command-line splitting, the outcomes CreateProcess reports and how
 * ResolveCommandLine finds the program in a command line.
 */
#include "launch/process_control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/program_start.h"
#include "support/fake_clock.h"
#include "support/substitutes.h"
#include "support/temp_folder.h"

namespace {

// Names of this test process only, so parallel tests never see each other's stand-ins.
std::string Unique(const std::string& base) { return base + "-" + std::to_string(::getpid()) + ".exe"; }

// Each test gets its own TempFolder, so programs installed by one test never share a folder with
// another's.
class ProcessControl : public ::testing::Test {
protected:
    // Blocks in WaitStarted before returning, so a query made right after Start already sees the
    // process. The caller keeps the pointer to check Ended later.
    std::unique_ptr<ChildProcess> Start(const std::string& name, const std::string& mode) {
        auto child = std::make_unique<ChildProcess>(InstallSubstitute(m_folder.path(), name, mode));
        child->WaitStarted();
        return child;
    }
    TempFolder m_folder;
};

// Two programs share one name and a third differs only in letter case. The counts of 2 and 1 show
// that counting matches the exact name. IsProcessRunning with the name in capitals still finds a
// match, while a shorter name finds none.
TEST_F(ProcessControl, CountingComparesExactlyTheOthersIgnoreCase) {
    std::string name = Unique("VelmoraEac");
    std::string other = Unique("velmoraEAC");
    auto a = Start(name, "forever");
    auto b = Start(name, "forever");
    // The differently cased program goes in a second folder, so the two names never meet in one
    // directory.
    TempFolder second;
    auto c = std::make_unique<ChildProcess>(InstallSubstitute(second.path(), other, "forever"));
    c->WaitStarted();
    EXPECT_EQ(CountProcessesByName(name), 2);
    EXPECT_EQ(CountProcessesByName(other), 1);
    EXPECT_TRUE(IsProcessRunning(Unique("VELMORAEAC")));
    EXPECT_FALSE(IsProcessRunning(Unique("VelmoraEa")));
}

// On a machine that several people use, another user's game clients are not the player's: they do not
// count toward the limit, and the launcher never asks them to close.
TEST_F(ProcessControl, AnotherUsersProgramsAreNotThePlayers) {
    // Starting a program as another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start a program as another user";
    std::string name = Unique("OtherUsers");
    // The folder is opened to all users and the program made executable by all, so the other user
    // can reach and run it.
    ASSERT_EQ(::chmod(m_folder.path().c_str(), 0777), 0);
    std::string path = InstallSubstitute(m_folder.path(), name, "forever");
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    // The group is dropped before the user, because after setresuid the child no longer has the
    // right to change its groups. If either call or execl fails, _exit(127) leaves without running
    // the test framework's exit handlers in the forked copy.
    pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0)
            ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Waits until the program has recorded one run, so the queries below happen while it is
    // running.
    WaitForSubstituteRuns(path, 1);
    EXPECT_EQ(CountProcessesByName(name), 0);
    EXPECT_FALSE(IsProcessRunning(name));
    EXPECT_FALSE(PostCloseToProcess(name));
    // waitpid with WNOHANG returns 0 only while the child is still alive, which shows the close
    // request never reached it.
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the other user's program still runs";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// A "forever" program ends when asked to close, so the wait succeeds well within its 2-second
// limit.
TEST_F(ProcessControl, ClientThatClosesOnRequestIsNotEnded) {
    std::string name = Unique("Closes");
    auto client = Start(name, "forever");
    EXPECT_TRUE(PostCloseToProcess(name));
    EXPECT_TRUE(WaitForProcessExit(name, 2.0));
    EXPECT_TRUE(client->Ended());
}

// An "ignore-term" program survives the close request. The wait must use the full 2 seconds before
// it gives up, and only TerminateProcessesByName ends the program.
TEST_F(ProcessControl, ClientThatIgnoresTheRequestIsEndedAfterTheWait) {
    std::string name = Unique("Stubborn");
    auto client = Start(name, "ignore-term");
    EXPECT_TRUE(PostCloseToProcess(name));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForProcessExit(name, 2.0));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 2.0);
    EXPECT_TRUE(TerminateProcessesByName(name));
    EXPECT_TRUE(WaitForProcessExit(name, 2.0));
}

// Only one close request is sent. After 0.3 s one process remains and the first one started has
// ended, so the request went to the first. Ending by name then removes the rest.
TEST_F(ProcessControl, OnlyTheFirstOfTwoClientsIsAskedButBothAreEnded) {
    std::string name = Unique("Twice");
    auto first = Start(name, "forever");
    auto second = Start(name, "forever");
    EXPECT_TRUE(PostCloseToProcess(name));
    EXPECT_FALSE(WaitForProcessExit(name, 0.3));
    EXPECT_EQ(CountProcessesByName(name), 1);
    EXPECT_TRUE(first->Ended());
    EXPECT_TRUE(TerminateProcessesByName(name));
    EXPECT_TRUE(WaitForProcessExit(name, 2.0));
}

// With no matching process, there is nothing to ask, so the request reports false. Waiting and
// ending report success at once.
TEST_F(ProcessControl, NothingRunningMeansNothingToAskOrEnd) {
    std::string name = Unique("Absent");
    EXPECT_FALSE(PostCloseToProcess(name));
    EXPECT_TRUE(WaitForProcessExit(name, 2.0));
    EXPECT_TRUE(TerminateProcessesByName(name));
}

// The fake clock starts 256 ticks below the 32-bit limit, so the 2000 ms deadline falls past the
// wrap. The count of 21 sleeps holds only if elapsed time is measured across the wrap rather than
// by comparing raw tick values.
TEST_F(ProcessControl, WaitSurvivesTheTickCounterWrapping) {
    std::string name = Unique("Wrap");
    auto client = Start(name, "ignore-term");
    FakeClock clock;
    clock.now = 0xFFFFFF00u;
    EXPECT_FALSE(WaitForProcessExit(name, 2.0, clock));
    EXPECT_EQ(clock.sleeps, 21) << "passes at 0, 100, ..., 2000 ms of the limit";
}

// A backslash after the folder path works as a separator, a folder counts as existing and a
// wildcard matches the file. A missing file or parent folder does not exist.
TEST(PathExists, FilesFoldersAndWildcards) {
    TempFolder folder;
    folder.Write("Orvin/VelmoraEac.exe", "");
    EXPECT_TRUE(PathExists(folder.path() + "\\Orvin/VelmoraEac.exe"));
    EXPECT_TRUE(PathExists(folder / "Orvin"));
    EXPECT_TRUE(PathExists(folder / "Orvin/*.exe"));
    EXPECT_FALSE(PathExists(folder / "Orvin/other.exe"));
    EXPECT_FALSE(PathExists(folder / "Kessa/VelmoraEac.exe"));
}

// Backslashes are literal unless they come before a quote. For example, two backslashes then a
// quote give one backslash and toggle quoting, so a\\"b c" d yields "a\b c" and "d". One backslash
// then a quote gives a literal quote, and "" inside quotes also gives one. A blank line yields no
// arguments.
TEST(CommandLine, SplitFollowsTheWindowsRules) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"a b  c", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"/x/VelmoraEac.exe /useeac--korea", {"/x/VelmoraEac.exe", "/useeac--korea"}},
        {"a\\\\\"b c\" d", {"a\\b c", "d"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\b", {"a\\b"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"  ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.args) << c.line;
}

// The working folder contains a space, and the command line quotes both the program and "two
// three". The program records its working folder and arguments, which are read back below.
TEST(CreateProcess, StartsInTheWorkingFolderWithSplitArguments) {
    TempFolder folder;
    std::string program = InstallSubstitute(folder / "client dir", "Game.exe");
    platform::ProgramStart started =
        platform::CreateProcess(program, "\"" + program + "\" one \"two three\"", folder / "client dir", {});
    ASSERT_EQ(started.outcome, platform::StartOutcome::Started);
    auto runs = WaitForSubstituteRuns(program, 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].cwd, folder / "client dir");
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{program, "one", "two three"}));
}

// A missing file and a folder both count as Missing. windows.exe gives NoRunner. The script keeps
// default permissions, so it lacks the execute bit. no-interpreter gets owner read, write and
// execute but has no "#!" line, so both report NotExecutable.
TEST(CreateProcess, TellsWhyAProgramDidNotStart) {
    TempFolder folder;
    folder.Write("windows.exe", "MZ\x90");
    folder.Write("no-execute-bit", "#!/bin/sh\n");
    folder.Write("no-interpreter", "echo hello\n");
    std::filesystem::permissions(folder / "no-interpreter", std::filesystem::perms::owner_all);
    folder.MakeFolder("a folder");
    struct Row {
        const char* name;
        platform::StartOutcome outcome;
    };
    for (const Row& row : {Row{"missing.exe", platform::StartOutcome::Missing},
                           Row{"a folder", platform::StartOutcome::Missing},
                           Row{"windows.exe", platform::StartOutcome::NoRunner},
                           Row{"no-execute-bit", platform::StartOutcome::NotExecutable},
                           Row{"no-interpreter", platform::StartOutcome::NotExecutable}}) {
        std::string path = folder / row.name;
        EXPECT_EQ(platform::CreateProcess(path, path, folder.path(), {}).outcome, row.outcome) << row.name;
    }
}

// With no application name, the command line is read as Windows does. Successively longer
// space-separated prefixes are tried until one names an existing file, with ".exe" added when the
// prefix has no extension. The rest of the line becomes the arguments.
TEST(CreateProcess, FindsTheProgramAsWindowsDoesWithoutAnApplicationName) {
    TempFolder folder;
    folder.Write("My Games/Orvin/VelmoraEac.exe", "");
    folder.Write("Short", "");
    folder.Write("Setup.exe", "");
    folder.MakeFolder("Folder");
    folder.Write("Folder Two/Game.exe", "");
    struct Row {
        std::string commandLine;
        std::string program;
        std::string arguments;
    };
    const std::string f = folder.path();
    const Row rows[] = {
        // The shorter path does not exist: the longer one is tried.
        {f + "/My Games/Orvin/VelmoraEac.exe /useeac--korea", f + "/My Games/Orvin/VelmoraEac.exe",
         "/useeac--korea"},
        {f + "\\My Games\\Orvin/VelmoraEac.exe /useeac--korea", f + "\\My Games\\Orvin/VelmoraEac.exe",
         "/useeac--korea"},
        // A shorter path that names a file wins, as it would on Windows.
        {f + "/Short Games/x.exe a", f + "/Short", "Games/x.exe a"},
        // ".exe" is added to a name without an extension.
        {f + "/Setup /quiet", f + "/Setup.exe", "/quiet"},
        // A folder is no program.
        {f + "/Folder Two/Game.exe  -x", f + "/Folder Two/Game.exe", "-x"},
        {"\"" + f + "/My Games/Orvin/VelmoraEac.exe\" a b", f + "/My Games/Orvin/VelmoraEac.exe", "a b"},
        // Nothing found: the first token is the missing program.
        {f + "/Nowhere at/all.exe x", f + "/Nowhere", "at/all.exe x"},
    };
    for (const Row& row : rows) {
        platform::ProgramCommand command = platform::ResolveCommandLine("", row.commandLine);
        EXPECT_EQ(command.program, row.program) << row.commandLine;
        EXPECT_EQ(command.arguments, row.arguments) << row.commandLine;
    }
    // With an application name, the program is that name and the arguments follow it.
    platform::ProgramCommand named =
        platform::ResolveCommandLine(f + "/My Games/a.exe", f + "/My Games/a.exe -k curdir:/x y");
    EXPECT_EQ(named.program, f + "/My Games/a.exe");
    EXPECT_EQ(named.arguments, "-k curdir:/x y");
    EXPECT_EQ(platform::ResolveCommandLine("/a b/c.exe", "\"/a b/c.exe\" -k").arguments, "-k");
}

}  // namespace
