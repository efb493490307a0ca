/*
 * Integration tests run platform::Transfer against a local HTTPS test server and check each
 * transfer's result, the body it keeps in memory, and the files it leaves in a temporary folder.
 * The server can serve bodies and ranges, redirect, answer busy or play scripted faults. The
 * Transfers fixture owns that server, one HttpSession with a fixed user agent, a temp folder and a
 * FastTransfers member. Its Fetch helper builds a Transfer, takes its final result and copies the
 * body out. Parameterised suites walk fault rows and busy-server rows. Other tests cover resuming
 * partials, retry spacing, wake-ups, cancelling, text chunks and start-up cleanup.
 */
#include "platform/transfer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "patcher/http_text.h"
#include "platform/signatures.h"
#include "platform/wake.h"
#include "support/fast_transfers.h"
#include "support/https_server.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using platform::TransferState;

namespace {

class Transfers : public ::testing::Test {
protected:
    // Run gives the transfer's final result; Body is read only after it, so it holds whatever the
    // transfer kept in memory, and a null body pointer skips that copy.
    platform::TransferResult Fetch(platform::TransferRequest request, std::string* body = nullptr) {
        platform::Transfer transfer(m_session, std::move(request));
        platform::TransferResult result = transfer.Run();
        if (body != nullptr) *body = transfer.Body();
        return result;
    }
    // Counts every entry, partials and records included, so a count of 1 proves no temporary
    // stayed beside the target; directory_iterator throws if the folder is missing.
    size_t FilesIn(const std::string& folder) {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    // Members are destroyed in reverse order, so the server is built before the session and
    // outlives it.
    HttpsServer m_server;
    platform::HttpSession m_session{"InetURL/1.0"};
    TempFolder m_folder;
    FastTransfers m_limits;
};

TEST_F(Transfers, AnswerArrivesWithTheLaunchersHeaders) {
    std::string body(250000, 'a');
    // Letters cycle every 23 bytes, so byte 23 is 'a' again, and any dropped, doubled or shifted
    // block changes the content.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
    m_server.Serve("/big.bin", body);
    std::string got;
    // The cap equals the body size, so the whole answer fits with no spare byte.
    auto result = Fetch({.url = m_server.Root() + "/big.bin", .maxBytes = body.size()}, &got);
    EXPECT_EQ(result.state, TransferState::Succeeded) << result.error;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(got, body);
    auto requests = m_server.Requests();
    // Exactly one request proves no retry or second request was made.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers["User-Agent"], "InetURL/1.0");
    EXPECT_EQ(requests[0].headers["Cache-Control"], "no-cache");
}

// A piece of a file arrives only as exactly that range; a server that answers the whole file, or a
// range past its end, gives nothing.
TEST_F(Transfers, PieceOfAFileIsExactlyTheRangeAsked) {
    std::string body(100000, '\0');
    // i * 7 cut to a char makes neighbouring bytes differ, so a range taken from the wrong offset
    // shows.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    m_server.Serve("/piece.bin", body);
    m_server.Serve("/whole.bin", body);
    // A failing Endless entry streams chunked blocks for ever and ignores the range asked for, so
    // that answer is never the piece.
    m_server.Fail("/whole.bin", HttpFault::Endless);
    struct Row {
        const char* path;
        uint64_t first, length;
        bool arrives;
    };
    // Rows: bytes 1000 to 5999 lie inside; 99999 with length 1 is the last byte; 99000 with length
    // 5000 runs 4000 bytes past the 100000-byte end, so the server's answer ends short; the last
    // row answers the whole endless body.
    for (const Row& row : {Row{"/piece.bin", 1000, 5000, true}, Row{"/piece.bin", 99999, 1, true},
                           Row{"/piece.bin", 99000, 5000, false}, Row{"/whole.bin", 1000, 5000, false}}) {
        std::string got;
        auto result = Fetch({.url = m_server.Root() + row.path,
                             .maxBytes = row.length,
                             .rangeFirst = row.first,
                             .rangeLength = row.length},
                            &got);
        SCOPED_TRACE(std::string(row.path) + " " + std::to_string(row.first));
        EXPECT_EQ(result.state == TransferState::Succeeded, row.arrives) << result.error;
        if (!row.arrives) continue;
        EXPECT_EQ(got, body.substr(row.first, row.length));
        // fileSize reports the whole file's 100000 bytes, not the piece's length.
        EXPECT_EQ(result.fileSize, body.size());
    }
}

// Each hostile or broken answer ends as a failure within the bounds, keeps at most the cap in
// memory, and leaves the file it was meant for as it was.
struct FaultRow {
    const char* name;
    HttpFault fault;
    // Passed to Fail as afterBytes: the bytes sent before CutShort or Stall stops, and the pause
    // in milliseconds before each Drip byte.
    size_t after;
    bool large;  // a file with an announced size instead of a capped text
};

class TransferFaults : public Transfers, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(TransferFaults, EndAsAFailureAndLeaveTheFileAsItWas) {
    const FaultRow& row = GetParam();
    // The 300000-byte body is far past the 1024-byte cap, so any fault that lets it through would
    // break the cap check.
    std::string body(300000, 'z');
    m_server.Serve("/f", body);
    m_server.Fail("/f", row.fault, row.after);
    m_folder.Write("target", "old");
    platform::TransferRequest request{.url = m_server.Root() + "/f", .maxBytes = 1024};
    // A large row replaces the whole request: maxBytes goes back to its default, the body goes to
    // the target file, and the expected size is the 300000 bytes the fault never lets arrive
    // whole.
    if (row.large)
        request = {
            .url = request.url, .path = m_folder / "target", .large = true, .expectedSize = body.size()};
    platform::Transfer transfer(m_session, request);
    auto result = transfer.Run();
    EXPECT_EQ(result.state, TransferState::Failed);
    // Holds even for the endless and huge-length text rows, whose answers never end by themselves.
    EXPECT_LE(transfer.Body().size(), 1024u);
    // The target still holds "old", so a broken download never replaced it.
    EXPECT_EQ(m_folder.Read("target"), "old");
}

// The row's name becomes the test's name, so each fault reports on its own.
INSTANTIATE_TEST_SUITE_P(Rows, TransferFaults,
                         ::testing::Values(FaultRow{"NotFound", HttpFault::NotFound, 0, false},
                                           FaultRow{"ServerError", HttpFault::ServerError, 0, true},
                                           FaultRow{"CutShort", HttpFault::CutShort, 120000, true},
                                           FaultRow{"Stall", HttpFault::Stall, 1000, true},
                                           FaultRow{"EndlessText", HttpFault::Endless, 0, false},
                                           FaultRow{"EndlessFile", HttpFault::Endless, 0, true},
                                           FaultRow{"DripText", HttpFault::Drip, 200, false},
                                           FaultRow{"DripFile", HttpFault::Drip, 200, true},
                                           FaultRow{"HugeLengthText", HttpFault::HugeLength, 0, false},
                                           FaultRow{"HugeLengthFile", HttpFault::HugeLength, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transfers, RedirectsNeverLeaveHttpsAndAnErrorAtTheEndIsAFailure) {
    httplib::Server plain;
    plain.Get("/plain", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("served over plain http", "text/plain");
    });
    // A plain-HTTP server on a loopback port gives the redirect a target outside HTTPS.
    int port = plain.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { plain.listen_after_bind(); });
    while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_server.Redirect("/to-http", "http://localhost:" + std::to_string(port) + "/plain");
    // The redirect is followed, but the end is a 404, which must count as a failure that keeps its
    // status.
    m_server.Redirect("/to-404", m_server.Root() + "/missing");
    m_server.Serve("/here", "the content");
    m_server.Redirect("/to-here", m_server.Root() + "/here");

    std::string body;
    EXPECT_EQ(Fetch({.url = m_server.Root() + "/to-http", .maxBytes = 1024}, &body).state,
              TransferState::Failed);
    // Fetch overwrote the string with the empty body of the failed transfer.
    EXPECT_EQ(body, "");
    auto missing = Fetch({.url = m_server.Root() + "/to-404", .maxBytes = 1024}, &body);
    EXPECT_EQ(missing.state, TransferState::Failed);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(body, "");
    // An HTTPS-to-HTTPS redirect is followed to its content.
    EXPECT_EQ(Fetch({.url = m_server.Root() + "/to-here", .maxBytes = 1024}, &body).state,
              TransferState::Succeeded);
    EXPECT_EQ(body, "the content");
    plain.stop();
    serving.join();
}

TEST_F(Transfers, ServersThatCannotBeTrustedOrReachedGiveNothing) {
    // Trust::Unknown gives the server the stranger credentials, which are not the test
    // authority's, so its certificate must be refused.
    HttpsServer stranger(HttpsServer::Trust::Unknown);
    stranger.Serve("/a", "secret");
    ResettingListener resetting;
    std::string gone;
    {
        HttpsServer closed;
        // The server is destroyed when the block ends, so its root names a port nothing listens on
        // any more.
        gone = closed.Root();
    }
    for (const std::string& root : {stranger.Root(), resetting.Root(), gone}) {
        auto result = Fetch({.url = root + "/a", .path = m_folder / "a", .maxBytes = 1024});
        EXPECT_EQ(result.state, TransferState::Failed) << root;
        // Status 0: none of the three gave an HTTP answer.
        EXPECT_EQ(result.status, 0) << root;
    }
    // Neither a file nor a partial is created for any of them.
    EXPECT_EQ(FilesIn(m_folder.path()), 0u);
}

TEST_F(Transfers, FileTakesItsNameOnlyWhenWholeAndValid) {
    std::string body(200000, 'q');
    m_server.Serve("/ok", body);
    m_folder.Write("target", "old");
    struct Row {
        const char* name;
        platform::TransferRequest request;
        bool replaced;
    };
    std::string url = m_server.Root() + "/ok", path = m_folder / "target";
    for (const Row& row : {
             // Rows: the cap is one byte under 200000; the expected size is one over; the hash is
             // 64 zeros; only the last row matches both size and hash. The replacing row comes
             // last, so every earlier row still finds "old".
             Row{"too large", {.url = url, .path = path, .maxBytes = body.size() - 1}, false},
             Row{"other size", {.url = url, .path = path, .expectedSize = body.size() + 1}, false},
             Row{"other hash", {.url = url, .path = path, .expectedSha256 = std::string(64, '0')}, false},
             Row{"whole",
                 {.url = url,
                 .path = path,
                 .expectedSize = body.size(),
                 // sha256 of 200000 'q' bytes
                  .expectedSha256 = "e10c5bfaac1164b6f5290797df8a7fdb304370ff6c6e7768cfc8728dceb41c4e"},
                 true},
         }) {
        auto result = Fetch(row.request);
        EXPECT_EQ(result.state == TransferState::Succeeded, row.replaced) << row.name << ": " << result.error;
        EXPECT_EQ(m_folder.Read("target"), row.replaced ? body : "old") << row.name;
        EXPECT_EQ(FilesIn(m_folder.path()), 1u) << row.name << ": no temporary stays";
    }
}

TEST_F(Transfers, LargeFileContinuesWhereItStoppedWhileTheServersFileIsTheSame) {
    std::string body(3000000, 'r');
    // i * 7919 % 251 gives bytes that differ along the file, so a resumed piece joined at the
    // wrong offset fails the hash.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7919 % 251);
    m_server.Serve("/big", body);
    // The first attempt stops after 1000000 of the 3000000 bytes and leaves a partial with its
    // record.
    m_server.Fail("/big", HttpFault::CutShort, 1000000);
    // The hash covers the part from the earlier run as well as the rest.
    platform::TransferRequest request{.url = m_server.Root() + "/big",
                                      .path = m_folder / "big",
                                      .large = true,
                                      .expectedSize = body.size(),
                                      .expectedSha256 = platform::Sha256Hex(body)};
    EXPECT_EQ(Fetch(request).state, TransferState::Failed);
    EXPECT_FALSE(m_folder.Exists("big"));
    ASSERT_TRUE(m_folder.Exists("big.part"));
    EXPECT_TRUE(m_folder.Exists("big.part.info"));

    // Serve puts back a non-failing entry, and the same body gets the same ETag, so the partial
    // can be continued.
    m_server.Serve("/big", body);
    auto resumed = Fetch(request);
    EXPECT_EQ(resumed.state, TransferState::Succeeded) << resumed.error;
    // 206 shows the server answered a range, not the whole file.
    EXPECT_EQ(resumed.status, 206);
    EXPECT_TRUE(m_folder.Read("big") == body);
    // BytesSent counts only the non-failing stream, so the cut run's bytes are not counted:
    // 3000000 - 1000000 = 2000000.
    EXPECT_EQ(m_server.BytesSent("/big"), 2000000u) << "only the remainder is fetched again";
    EXPECT_EQ(FilesIn(m_folder.path()), 1u);

    // A partial of a file that has changed on the server since is started over.
    std::string changed(body.rbegin(), body.rend());
    m_folder.Write("big.part", body.substr(0, 500000));
    // The record's etag "old" matches nothing the server sends, so If-Range makes the server
    // answer the whole body.
    m_folder.Write("big.part.info", "url=" + request.url + "\netag=\"old\"\nmodified=\nsize=3000000\n");
    fs::remove(m_folder / "big");
    m_server.Serve("/big", changed);
    request.expectedSha256 = platform::Sha256Hex(changed);
    auto restarted = Fetch(request);
    EXPECT_EQ(restarted.state, TransferState::Succeeded) << restarted.error;
    // 200 shows the download started over instead of continuing the 500000-byte partial.
    EXPECT_EQ(restarted.status, 200);
    EXPECT_TRUE(m_folder.Read("big") == changed);
}

// What stands where a large file's partial goes is written only when it is the launcher's own partial
// of that file: a link is removed (the player's file it leads to stays as it was), and a partial that
// cannot be part of the file is fetched afresh, never blamed on the publisher's signature.
TEST_F(Transfers, APartialThatIsALinkOrCannotBeOneIsFetchedAfresh) {
    std::string body(2000000, 'r');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 % 253);
    const std::string players = "the player's own file";
    // Each row makes a partial that cannot be continued, so the download has to restart within one
    // retry.
    FastTransfers retrying(1);
    struct Row {
        const char* name;
        bool signedSize;
    };
    for (const Row& row : {Row{"SymbolicLink", true}, Row{"HardLink", true}, Row{"LargerThanTheFile", true},
                           Row{"RecordOfALargerFile", false}}) {
        SCOPED_TRACE(row.name);
        // Each row gets its own folder, so no row sees another's partial or record.
        TempFolder folder;
        folder.Write("mine", players);
        platform::TransferRequest request{.url = m_server.Root() + "/big",
                                          .path = folder / "big",
                                          .large = true,
                                          .expectedSha256 = platform::Sha256Hex(body)};
        if (row.signedSize) request.expectedSize = body.size();
        std::string name = row.name;
        if (name == "SymbolicLink") {
            // A symbolic link at the partial's place points at the player's file.
            fs::create_symlink(folder / "mine", folder / "big.part");
        } else if (name == "HardLink") {
            // A hard link shares the player's file's content, so writing into it would change
            // "mine" as well.
            fs::create_hard_link(folder / "mine", folder / "big.part");
        } else {
            // A cut-short download leaves a partial and its record; then the partial grows past the
            // file's end, as a leftover of an earlier, larger file would.
            m_server.Serve("/big", body);
            m_server.Fail("/big", HttpFault::CutShort, 500000);
            ASSERT_EQ(Fetch(request).state, TransferState::Failed);
            // Makes the partial 2005000 bytes, past the 2000000-byte file's end.
            fs::resize_file(folder / "big.part", body.size() + 5000);
            // Without a signed size, the only size left to check against is the record's, which is
            // raised to 2010000.
            if (name == "RecordOfALargerFile") {
                std::string record = folder.Read("big.part.info");
                size_t at = record.find("size=");
                folder.Write("big.part.info",
                             record.substr(0, at) + "size=" + std::to_string(body.size() + 10000) + "\n");
            }
        }
        m_server.Serve("/big", body);
        auto result = Fetch(request);
        EXPECT_EQ(result.state, TransferState::Succeeded) << result.error;
        // unverified stays false, so the hash was checked and the restart was not taken as a
        // signature failure.
        EXPECT_FALSE(result.unverified);
        EXPECT_TRUE(folder.Read("big") == body);
        EXPECT_FALSE(fs::is_symlink(folder / "big"));
        // The player's file keeps its text, whether it was reached by a symlink or shared through
        // a hard link.
        EXPECT_EQ(folder.Read("mine"), players);
        EXPECT_FALSE(folder.Exists("big.part"));
    }
}

TEST_F(Transfers, BrokenLargeDownloadIsTriedAgainABoundedNumberOfTimes) {
    // With the count set to 2, the first try plus two more make three requests.
    FastTransfers retrying(2);
    m_server.Serve("/cut", std::string(500000, 'c'));
    // Every attempt is cut after 1000 bytes, so no retry can succeed.
    m_server.Fail("/cut", HttpFault::CutShort, 1000);
    auto result = Fetch({.url = m_server.Root() + "/cut", .path = m_folder / "cut", .large = true});
    EXPECT_EQ(result.state, TransferState::Failed);
    EXPECT_EQ(m_server.RequestCount("/cut"), 3);
}

// A server that says "not now" is asked again, small answers and large files alike: after the wait
// its Retry-After asks (seconds or a date), else after a backoff; a wait past the transfer's deadline
// is not waited for, and an answer that is an error for good is not asked again.
struct BusyRow {
    const char* name;
    int status;
    std::string retryAfter;
    bool large;
    bool succeeds;
    // The least number of seconds that must lie between the busy answer and the request after it.
    double leastWaitSeconds;
};

// An HTTP date seconds from now, in English whatever the process's locale.
std::string HttpDateIn(int seconds) {
    // Fixed English day and month names keep the date independent of the locale that strftime
    // would use.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t when = std::time(nullptr) + seconds;
    std::tm utc{};
    // gmtime_r gives UTC, as an HTTP date needs; tm_year counts from 1900, hence the + 1900 below.
    gmtime_r(&when, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

class BusyServer : public Transfers, public ::testing::WithParamInterface<BusyRow> {};

TEST_P(BusyServer, IsAskedAgainAfterTheWaitItAsks) {
    const BusyRow& row = GetParam();
    FastTransfers retrying(2);
    m_server.Serve("/file", std::string(70000, 'f'));
    // A date is taken when the row runs: "date+N" is N seconds from now.
    std::string retryAfter = row.retryAfter.starts_with("date+")
                                 ? HttpDateIn(std::stoi(row.retryAfter.substr(5)))
                                 : row.retryAfter;
    // Only the first request gets the busy status and Retry-After; the second one is served.
    m_server.Busy("/file", 1, row.status, retryAfter);
    auto result = Fetch({.url = m_server.Root() + "/file",
                         .path = m_folder / "file",
                         .maxBytes = 100000,
                         .large = row.large});
    EXPECT_EQ(result.state == TransferState::Succeeded, row.succeeds) << result.error;
    auto requests = m_server.Requests();
    // A row that fails must not have asked again: a 30-second wait goes past the deadline, and a
    // 500 is final.
    ASSERT_EQ(requests.size(), row.succeeds ? 2u : 1u);
    if (row.succeeds) {
        EXPECT_GE(std::chrono::duration<double>(requests[1].at - requests[0].at).count(),
                  row.leastWaitSeconds);
        EXPECT_EQ(m_folder.Read("file"), std::string(70000, 'f'));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BusyServer,
                         ::testing::Values(BusyRow{"ServiceUnavailableInSeconds", 503, "2", false, true, 1.9},
                                           BusyRow{"TooManyRequestsAtADate", 429, "date+3", false, true, 1.0},
                                           BusyRow{"LargeFile", 503, "1", true, true, 0.9},
                                           BusyRow{"GatewayWithoutAWait", 502, "", false, true, 0.0},
                                           BusyRow{"WaitPastTheDeadline", 503, "30", false, false, 0.0},
                                           BusyRow{"ServerErrorIsForGood", 500, "", true, false, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A transfer that waits to be tried again tells how long until it is; one that runs or has ended tells
// nothing.
TEST_F(Transfers, AWaitingTransferTellsWhenItTriesAgain) {
    FastTransfers retrying(2);
    m_server.Serve("/file", std::string(70000, 'f'));
    // The first request is told to wait 3 seconds, so RetryIn must report between 0 and 3000 ms.
    m_server.Busy("/file", 1, 503, "3");
    platform::Transfer transfer(
        m_session,
        {.url = m_server.Root() + "/file", .path = m_folder / "file", .maxBytes = 100000, .large = true});
    std::optional<std::chrono::milliseconds> first;
    // The transfer runs on its own after construction, so the loop only polls it until it has
    // finished.
    while (!transfer.Finished()) {
        if (auto wait = transfer.RetryIn(); wait && !first) first = wait;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(first) << "the wait the server asked for was never told";
    EXPECT_GT(first->count(), 0);
    EXPECT_LE(first->count(), 3000);
    // Once the transfer has ended, RetryIn tells nothing.
    EXPECT_FALSE(transfer.RetryIn());
    EXPECT_EQ(transfer.Result().state, TransferState::Succeeded);
}

// Players whose requests failed together do not come back together: each retry waits the backoff
// with a random share of its own.
TEST_F(Transfers, RetriesOfRequestsThatFailedTogetherAreSpreadOut) {
    platform::TransferLimits limits = platform::GetTransferLimits();
    // A window wide enough that six random waits rarely fall within the first requests' spread, even on
    // a loaded machine.
    limits.retryDelayMs = 1000;
    // The limits are global, so the new retry delay holds for every transfer this test creates.
    platform::SetTransferLimits(limits);
    constexpr int kPlayers = 6;
    m_server.Serve("/busy", "ok");
    // The busy count drops with each request in arrival order, so the first six recorded requests
    // are the ones answered with 502.
    m_server.Busy("/busy", kPlayers, 502);
    std::vector<std::unique_ptr<platform::Transfer>> transfers;
    for (int i = 0; i < kPlayers; ++i)
        transfers.push_back(std::make_unique<platform::Transfer>(
            m_session, platform::TransferRequest{.url = m_server.Root() + "/busy", .maxBytes = 10}));
    for (auto& transfer : transfers) EXPECT_EQ(transfer->Run().state, TransferState::Succeeded);
    auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 2u * kPlayers);
    auto first = std::minmax_element(requests.begin(), requests.begin() + kPlayers,
                                     [](const auto& a, const auto& b) { return a.at < b.at; });
    auto retries = std::minmax_element(requests.begin() + kPlayers, requests.end(),
                                       [](const auto& a, const auto& b) { return a.at < b.at; });
    // Without the random share the retries would come as close together as the first requests did.
    EXPECT_GT(retries.second->at - retries.first->at,
              first.second->at - first.first->at + std::chrono::milliseconds(60));
    // The earliest retry must come at least 490 ms after the earliest first request.
    EXPECT_GE(retries.first->at - first.first->at, std::chrono::milliseconds(490));
}

// A transfer wakes the main loop, which then need not look at it until it does.
TEST_F(Transfers, ATransferWakesTheMainLoop) {
    m_server.Serve("/text", "answer");
    // Drains any wake-ups left from earlier tests, so the zero-timeout poll below sees none.
    platform::TakeWakeUps();
    pollfd wake{platform::WakeDescriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&wake, 1, 0), 0);
    platform::Transfer transfer(m_session, {.url = m_server.Root() + "/text", .maxBytes = 100});
    // Constructing the transfer starts it, and within 10 s it makes the wake descriptor readable
    // before Run is called.
    EXPECT_EQ(::poll(&wake, 1, 10000), 1);
    EXPECT_EQ(transfer.Run().state, TransferState::Succeeded);
}

TEST_F(Transfers, CancelStopsAWaitingTransferAtOnceAndKeepsThePartial) {
    m_server.Serve("/slow", std::string(500000, 's'));
    // The server sends 100000 bytes and then holds the connection without sending more.
    m_server.Fail("/slow", HttpFault::Stall, 100000);
    platform::TransferLimits limits = platform::GetTransferLimits();
    // A 60-second stall limit keeps the transfer waiting, so only cancelling can end it within the
    // check's one second.
    limits.stallSeconds = 60;
    platform::SetTransferLimits(limits);
    auto transfer = std::make_unique<platform::Transfer>(
        m_session, platform::TransferRequest{
                       .url = m_server.Root() + "/slow", .path = m_folder / "slow", .large = true});
    while (transfer->Received() < 100000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto start = std::chrono::steady_clock::now();
    // Destroying the transfer cancels it and must return well under a second, even though the
    // server is still holding the connection.
    transfer.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The partial keeps exactly the 100000 bytes that arrived, and no final file is made.
    EXPECT_EQ(fs::file_size(m_folder / "slow.part"), 100000u);
    EXPECT_FALSE(m_folder.Exists("slow"));
}

TEST_F(Transfers, TextEndsEachChunkAtItsFirstZeroByte) {
    // 17 bytes with a zero byte at offset 3.
    m_server.Serve("/dir/text", std::string("abc\0def", 7) + std::string(10, 'x'));
    auto request = StartTextRequest(m_session, m_server.Root() + "/dir", "text", 1024);
    request->Run();
    // Starts as "stale" to show that TakeText replaces the output instead of appending to it.
    std::string out = "stale";
    EXPECT_EQ(TakeText(*request, out, 8), 17u);
    // Chunks of 8: "abc\0def" + "x" gives "abc", then "xxxxxxxx", then "x".
    EXPECT_EQ(out, "abcxxxxxxxxx");
    auto gone = StartTextRequest(m_session, m_server.Root() + "/dir", "gone", 1024);
    gone->Run();
    // A path with no entry gets a 404, which gives no text and empties the output.
    EXPECT_EQ(TakeText(*gone, out, 1024), 0u);
    EXPECT_EQ(out, "");
}

TEST_F(Transfers, StartUpRemovesWhatCannotBeContinued) {
    for (const char* name : {"Velmora_Orvin.zip.part-123456", "Config.ini.orl-0123456789abcdef.tmp",
                             "orl.ini.orl-0123456789abcdef.part", "lonely.zip.part", "orphan.zip.part.info",
                             "kept.zip.part", "kept.zip.part.info", "Config.ini", "notes.part-x"})
        m_folder.Write(name, "x");
    // Of the nine files, only the four listed below stay: a partial with its record, an ordinary
    // file and notes.part-x. The rest go, including a partial without a record and a record
    // without a partial.
    platform::RemoveStaleTransferFiles(m_folder.path());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(m_folder.path())) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Config.ini", "kept.zip.part", "kept.zip.part.info",
                                              "notes.part-x"}));
}

}  // namespace
