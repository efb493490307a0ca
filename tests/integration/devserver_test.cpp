// orl-devserver: a folder served over HTTPS on loopback, trusted through the authority it prints.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "support/dev_server_process.h"
#include "support/substitutes.h"
#include "support/temp_folder.h"

namespace {

// The authority's path and the host URL come from the server process, and the authority file must
// land in the state folder, not in the served root.
TEST(DevServer, ServesTheFolderToClientsThatTrustItsAuthority) {
    TempFolder root;
    root.Write("live/real/last.ver", "1.1\r\n");
    root.Write("notice/launcher_notice_new01.asp", "<html>notice</html>");
    TempFolder state;
    DevServerProcess server(root.path(), state.path());
    ASSERT_FALSE(server.host.empty());
    ASSERT_FALSE(server.ca.empty());
    const std::string& rootUrl = server.host;
    const std::string& caFile = server.ca;
    EXPECT_EQ(caFile, state / "ca.pem");

    // With -s curl prints only the body, so the version file must come back byte for byte, its
    // CRLF ending included.
    EXPECT_EQ(CommandOutput("curl -s --cacert " + caFile + " " + rootUrl + "/live/real/last.ver"), "1.1\r\n");
    // -o /dev/null drops the body, and -w prints only the reported content type, which must be
    // text/html for an .asp page.
    EXPECT_EQ(CommandOutput("curl -s -o /dev/null -w '%{content_type}' --cacert " + caFile + " " + rootUrl +
                            "/notice/launcher_notice_new01.asp"),
              "text/html");
    // A path that is not in the root is answered with 404, not with an empty 200.
    EXPECT_EQ(CommandOutput("curl -s -o /dev/null -w '%{http_code}' --cacert " + caFile + " " + rootUrl +
                            "/missing"),
              "404");
    // Without the authority the certificate is not trusted.
    EXPECT_NE(CommandOutput("curl -s -o /dev/null -w '%{http_code}' " + rootUrl + "/live/real/last.ver"),
              "200");

    // Stop returns a wait status, so it is read through WIFEXITED and WEXITSTATUS.
    int status = server.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a stop request ends it cleanly";
}

TEST(DevServer, AnswersRangesWhileTheFileIsTheSameAndLogsWhatItSent) {
    TempFolder root;
    std::string body(3000000, 'b');
    // The bytes repeat with period 251, a prime, so a range that starts at a wrong offset shows up
    // as different content: byte 1000000 holds 1000000 % 251 = 16.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
    root.Write("full/client.zip", body);
    TempFolder state;
    DevServerProcess server(root.path(), state.path());
    std::string curl = "curl -s --cacert " + server.ca + " ";
    std::string url = server.host + "/full/client.zip";
    // This full GET, made only to learn the ETag, is the first line that sent.log must show.
    std::string etag = CommandOutput(curl + "-o /dev/null -w '%header{etag}' " + url);
    ASSERT_FALSE(etag.empty());
    struct Row {
        const char* name;
        const char* range;
        std::string ifRange;
        const char* status;
        size_t from;
        const char* contentRange;
    };
    // A stale If-Range gets 200 and the whole body (from 0), and a start past the end gets 416
    // with an empty body (from 3000000).
    for (const Row& row :
         {Row{"plain range", "1000000-", "", "206", 1000000, "bytes 1000000-2999999/3000000"},
          Row{"same file", "1000000-", etag, "206", 1000000, "bytes 1000000-2999999/3000000"},
          Row{"changed file", "1000000-", "\"other\"", "200", 0, ""},
          Row{"past the end", "3000001-", "", "416", body.size(), "bytes */3000000"}}) {
        // The If-Range header is sent only for the rows that carry a validator.
        std::string header = row.ifRange.empty() ? "" : "-H 'If-Range: " + row.ifRange + "' ";
        EXPECT_EQ(CommandOutput(curl + "-r " + row.range + " " + header + "-o " + (state / "got") +
                                " -w '%{http_code} %header{content-range}' " + url),
                  std::string(row.status) + " " + row.contentRange)
            << row.name;
        // For the 416 row substr(3000000) is empty, so the saved file must be empty as well.
        EXPECT_TRUE(state.Read("got") == body.substr(row.from)) << row.name;
    }
    server.Stop();
    // sent.log has one line per request: path, bytes sent, and the Range asked for or "-". The
    // changed-file row logs 3000000 sent against the range it was asked for, and the 416 row logs
    // 0.
    EXPECT_EQ(state.Read("sent.log"),
              "/full/client.zip 3000000 -\n/full/client.zip 2000000 bytes=1000000-\n"
              "/full/client.zip 2000000 bytes=1000000-\n/full/client.zip 3000000 bytes=1000000-\n"
              "/full/client.zip 0 bytes=3000001-\n");
}

}  // namespace
