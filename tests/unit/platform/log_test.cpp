#include "platform/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include "support/temp_folder.h"

using platform::DiagnosticLog;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A log line's text after its time stamp; the line itself when it has none.
std::string Text(const std::string& line) {
    static const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*))");
    std::smatch match;
    return std::regex_match(line, match, stamped) ? match[1].str() : "(no time stamp) " + line;
}

std::vector<std::string> Texts(const std::string& log) {
    std::vector<std::string> texts;
    for (const std::string& line : Lines(log)) texts.push_back(Text(line));
    return texts;
}

struct RedactCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> kept;
};

class LogRedaction : public ::testing::TestWithParam<RedactCase> {};

TEST_P(LogRedaction, KeepsNoSecretAndNoQuery) {
    bool inPrivateKey = false;
    std::vector<std::string> kept;
    for (const std::string& line : GetParam().lines)
        if (auto text = platform::RedactLogLine(line, inPrivateKey)) kept.push_back(*text);
    EXPECT_EQ(kept, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogRedaction,
    ::testing::Values(
        RedactCase{"PlainLineStaysAsItIs",
                   {"pCommandLine : /game/VelmoraGameUpdate.exe -kq7=?MZ curdir:/game language:0 server:0"},
                   {"pCommandLine : /game/VelmoraGameUpdate.exe -kq7=?MZ curdir:/game language:0 server:0"}},
        RedactCase{"UrlLosesItsQueryUpToTheBlank",
                   {"GET https://cdn.example:8443/live/real/last.ver?X-Amz-Signature=abc&t=1 failed (404)"},
                   {"GET https://cdn.example:8443/live/real/last.ver?… failed (404)"}},
        RedactCase{"UrlLosesItsFragmentAndUserinfo",
                   {"page http://player:hunter2@www.example/a/b#access=xyz shown"},
                   {"page http://…@www.example/a/b#… shown"}},
        RedactCase{"QuestionMarkOutsideAUrlStays",
                   {"Already Processing, Please Waiting?"},
                   {"Already Processing, Please Waiting?"}},
        RedactCase{"SecretValuesAfterEqualsAreWithheld",
                   {"login token=abc123 user=me api_key=k1;Password=p&x=1"},
                   {"login token=… user=me api_key=…;Password=…&x=1"}},
        RedactCase{"HeaderLikeSecretWithholdsTheRestOfTheLine",
                   {"Authorization: Bearer abc def"},
                   {"Authorization: …"}},
        RedactCase{"FileNamesEndingInSigAreNoSecret",
                   {"orl-release.txt.sig: the signature does not match"},
                   {"orl-release.txt.sig: the signature does not match"}},
        RedactCase{"PrivateKeyBlockIsWithheldWhole",
                   {"read key:", "-----BEGIN PRIVATE KEY-----", "MC4CAQAwBQYDK2VwBCIEIG",
                    "-----END PRIVATE KEY-----", "next"},
                   {"read key:", "(a private key, withheld)", "next"}}),
    [](const auto& info) { return std::string(info.param.name); });

// What goes through the stream reaches its descriptor byte for byte; the log gets each line with a
// time stamp once it has ended, and the partial last line when the stream closes.
TEST(DiagnosticLog, TeeStreamPassesBytesOnAndLogsStampedLines) {
    TempFolder folder;
    DiagnosticLog log(folder / "orl.log");
    ASSERT_TRUE(log.IsOpen());
    int fd = ::open((folder / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    FILE* tee = platform::OpenTeeStream(fd, log);
    ASSERT_NE(tee, nullptr);
    std::fprintf(tee, "Callback : %s : %d, %d\n", "CFTPDownload::OnProgress", 10, 100);
    std::fputs("half a ", tee);
    std::fflush(tee);
    EXPECT_EQ(Texts(folder.Read("orl.log")),
              std::vector<std::string>{"Callback : CFTPDownload::OnProgress : 10, 100"})
        << "a partial line waits for its end";
    std::fputs("line\r\nfetch https://h.example/x?k=v\nno end", tee);
    std::fclose(tee);
    ::close(fd);
    EXPECT_EQ(folder.Read("out"),
              "Callback : CFTPDownload::OnProgress : 10, 100\nhalf a line\r\nfetch "
              "https://h.example/x?k=v\nno end");
    EXPECT_EQ(Texts(folder.Read("orl.log")),
              (std::vector<std::string>{"Callback : CFTPDownload::OnProgress : 10, 100", "half a line",
                                        "fetch https://h.example/x?…", "no end"}));
}

// At the cap the file becomes orl.log.1 and a new one starts: two files, neither past the cap, and no
// line lost between them.
TEST(DiagnosticLog, RotatesToOneOlderFileAtTheCap) {
    TempFolder folder;
    constexpr uint64_t kCap = 2000;
    constexpr int kLines = 400;
    {
        DiagnosticLog log(folder / "orl.log", kCap);
        for (int i = 0; i < kLines; ++i) log.Take(1, "line " + std::to_string(i) + " of the run\n");
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"orl.log", "orl.log.1"}));
    EXPECT_LE(std::filesystem::file_size(folder / "orl.log"), kCap);
    EXPECT_LE(std::filesystem::file_size(folder / "orl.log.1"), kCap);
    // A line takes 44 bytes: the older file stopped only when the next would not fit.
    EXPECT_GT(std::filesystem::file_size(folder / "orl.log.1") + 44, kCap);
    std::vector<std::string> kept = Texts(folder.Read("orl.log.1"));
    std::vector<std::string> newer = Texts(folder.Read("orl.log"));
    kept.insert(kept.end(), newer.begin(), newer.end());
    ASSERT_FALSE(kept.empty());
    const int first = kLines - static_cast<int>(kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i], "line " + std::to_string(first + static_cast<int>(i)) + " of the run") << i;
}

// The real standard streams of a program: what it prints stays as it was on its descriptors, and
// the log gets it too, the partial last line when the program exits.
TEST(DiagnosticLog, StandardStreamsKeepTheirBytesAndAreLogged) {
    TempFolder folder;
    const std::string logPath = folder / "state/velmora/orl.log";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // What the test program itself has not yet handed on would be printed by the child too.
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        if (!platform::LogStandardStreams(logPath)) ::_exit(2);
        std::printf("g_isStage: %s\n", "false");
        std::fflush(stdout);
        std::fprintf(stderr, "Update.dat: cut short\n");
        std::printf("closing without an end");
        std::exit(0);
    }
    ::close(out[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(printed, "g_isStage: false\nUpdate.dat: cut short\nclosing without an end");
    EXPECT_EQ(
        Texts(folder.Read("state/velmora/orl.log")),
        (std::vector<std::string>{"g_isStage: false", "Update.dat: cut short", "closing without an end"}));
}

TEST(DiagnosticLog, UnwritableFolderLeavesTheStreamsAlone) {
    TempFolder folder;
    folder.Write("state", "a file where the folder would be");
    FILE* before = stdout;
    EXPECT_FALSE(platform::LogStandardStreams(folder / "state/velmora/orl.log"));
    EXPECT_EQ(stdout, before);
}

}  // namespace
