// Mirrors of the update host: a request below one of them ends from another when the first cannot
// serve it, and the launcher remembers which mirror served it best.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/signatures.h"
#include "platform/transfer.h"
#include "support/fast_transfers.h"
#include "support/https_server.h"
#include "support/temp_folder.h"

using platform::TransferState;

namespace {

std::string Body() {
    std::string body(3000000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7919 % 251);
    return body;
}

class Mirrors : public ::testing::Test {
protected:
    ~Mirrors() override { platform::SetMirrors({}); }

    platform::TransferResult Fetch(platform::TransferRequest request, std::string* body = nullptr) {
        platform::Transfer transfer(m_session, std::move(request));
        platform::TransferResult result = transfer.Run();
        if (body != nullptr) *body = transfer.Body();
        return result;
    }
    // The requests of path that server was asked.
    static std::vector<HttpRequestRecord> Asked(const HttpsServer& server, const std::string& path) {
        std::vector<HttpRequestRecord> asked;
        for (const HttpRequestRecord& r : server.Requests())
            if (r.path == path) asked.push_back(r);
        return asked;
    }

    const std::string m_body = Body();
    platform::HttpSession m_session{"InetURL/1.0"};
    TempFolder m_folder;
    TempFolder m_state;
};

// The first mirror fails in each row's way; the file comes whole from the second at once, without a
// retry on the first. A large file takes the bytes it has along only when the request can prove the
// pieces by the file's SHA-256; otherwise it starts over on the second mirror.
struct TroubleRow {
    const char* name;
    enum Trouble { Refuses, Closed, Busy, ServerError, Stalls, CutShort } trouble;
    bool large;
    bool proven;       // the request names the file's SHA-256
    uint64_t carried;  // the bytes the second mirror is asked to continue from, 0 for the whole file
    bool addedLater;   // the second mirror joins the group through AddMirrors
};

class FailingMirror : public Mirrors, public ::testing::WithParamInterface<TroubleRow> {};

TEST_P(FailingMirror, TheNextOneServesTheFile) {
    const TroubleRow& row = GetParam();
    FastTransfers limits;  // no retries: only the move to the next mirror can save the request
    HttpsServer second;
    second.Serve("/live/big.bin", m_body);
    std::unique_ptr<HttpsServer> first;
    std::unique_ptr<ResettingListener> resetting;
    std::string firstRoot;
    if (row.trouble == TroubleRow::Refuses) {
        resetting = std::make_unique<ResettingListener>();
        firstRoot = resetting->Root();
    } else if (row.trouble == TroubleRow::Closed) {
        firstRoot = HttpsServer().Root();
    } else {
        first = std::make_unique<HttpsServer>();
        firstRoot = first->Root();
        first->Serve("/live/big.bin", m_body);
        if (row.trouble == TroubleRow::Busy) first->Busy("/live/big.bin", 100, 503, "30");
        if (row.trouble == TroubleRow::ServerError) first->Fail("/live/big.bin", HttpFault::ServerError);
        if (row.trouble == TroubleRow::Stalls) first->Fail("/live/big.bin", HttpFault::Stall, 50);
        if (row.trouble == TroubleRow::CutShort) first->Fail("/live/big.bin", HttpFault::CutShort, 1000000);
    }
    if (row.addedLater) {
        platform::SetMirrors({firstRoot}, m_state / "mirrors");
        platform::AddMirrors({second.Root()});
    } else {
        platform::SetMirrors({firstRoot, second.Root()}, m_state / "mirrors");
    }

    platform::TransferRequest request{.url = firstRoot + "/live/big.bin", .maxBytes = m_body.size()};
    if (row.large) request = {.url = request.url, .path = m_folder / "big.bin", .large = true};
    if (row.proven) request.expectedSha256 = platform::Sha256Hex(m_body);
    std::string got;
    auto result = Fetch(request, &got);
    ASSERT_EQ(result.state, TransferState::Succeeded) << result.error;
    if (row.large) got = m_folder.Read("big.bin");
    EXPECT_TRUE(got == m_body) << "byte for byte the file";
    if (first) {
        EXPECT_EQ(first->RequestCount("/live/big.bin"), 1) << "no retry on the first mirror";
    }
    auto asked = Asked(second, "/live/big.bin");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].headers.count("If-Range"), 0u) << "the first mirror's validators mean nothing here";
    if (row.carried == 0) {
        EXPECT_EQ(asked[0].headers.count("Range"), 0u);
    } else {
        EXPECT_EQ(asked[0].headers["Range"], "bytes=" + std::to_string(row.carried) + "-");
    }
    EXPECT_EQ(second.BytesSent("/live/big.bin"), m_body.size() - row.carried);
    EXPECT_FALSE(m_folder.Exists("big.bin.part"));
    EXPECT_EQ(platform::Mirrors().front(), second.Root()) << "the failed mirror goes behind";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FailingMirror,
    ::testing::Values(TroubleRow{"RefusesConnections", TroubleRow::Refuses, true, true, 0, false},
                      TroubleRow{"PortClosed", TroubleRow::Closed, false, false, 0, false},
                      TroubleRow{"ServiceUnavailable", TroubleRow::Busy, false, false, 0, false},
                      TroubleRow{"ServerError", TroubleRow::ServerError, true, true, 0, false},
                      TroubleRow{"Stalls", TroubleRow::Stalls, true, true, 50, false},
                      TroubleRow{"CutShortWithItsHash", TroubleRow::CutShort, true, true, 1000000, false},
                      TroubleRow{"CutShortUnproven", TroubleRow::CutShort, true, false, 0, false},
                      TroubleRow{"MirrorAddedLater", TroubleRow::ServerError, false, false, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A request that began on https never moves on to a mirror that is not.
TEST_F(Mirrors, HttpsNeverMovesToAPlainMirror) {
    FastTransfers limits;
    httplib::Server plain;
    plain.Get("/live/big.bin", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(m_body, "application/octet-stream");
    });
    int port = plain.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { plain.listen_after_bind(); });
    while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    HttpsServer first;
    first.Fail("/live/big.bin", HttpFault::ServerError);
    platform::SetMirrors({first.Root(), "http://localhost:" + std::to_string(port)});
    auto result = Fetch({.url = first.Root() + "/live/big.bin", .maxBytes = m_body.size()});
    EXPECT_EQ(result.state, TransferState::Failed);
    EXPECT_EQ(result.status, 500);
    plain.stop();
    serving.join();
}

// The order of preference outlives the run: a mirror that failed goes behind, a mirror that
// completed a large file goes behind those whose last large file came faster and ahead of the
// others. The next run's first request goes to the mirror first in the file.
struct PreferenceRow {
    const char* name;
    const char* fileBefore;  // "first" and "second" stand for the mirrors' roots; nullptr: no file
    bool firstBusy;          // the first mirror answers 503 once
    bool secondAfter;        // the second mirror is preferred after the transfer
};

class MirrorPreference : public Mirrors, public ::testing::WithParamInterface<PreferenceRow> {};

TEST_P(MirrorPreference, TheNextRunStartsOnTheMirrorThatServedBest) {
    const PreferenceRow& row = GetParam();
    FastTransfers limits;
    HttpsServer first, second;
    for (HttpsServer* server : {&first, &second}) server->Serve("/live/big.bin", m_body);
    if (row.firstBusy) first.Busy("/live/big.bin", 1, 503);
    auto named = [&](std::string text) {
        for (auto [name, root] : {std::pair{"second", second.Root()}, std::pair{"first", first.Root()}})
            for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + root.size()))
                text.replace(at, std::string(name).size(), root);
        return text;
    };
    std::string file = m_state / "state/velmora/mirrors";
    if (row.fileBefore != nullptr) m_state.Write("state/velmora/mirrors", named(row.fileBefore));
    platform::SetMirrors({first.Root(), second.Root()}, file);
    platform::TransferRequest request{.url = first.Root() + "/live/big.bin",
                                      .path = m_folder / "big.bin",
                                      .large = true,
                                      .expectedSize = m_body.size(),
                                      .expectedSha256 = platform::Sha256Hex(m_body)};
    ASSERT_EQ(Fetch(request).state, TransferState::Succeeded);
    std::vector<std::string> after{row.secondAfter ? second.Root() : first.Root(),
                                   row.secondAfter ? first.Root() : second.Root()};
    EXPECT_EQ(platform::Mirrors(), after);
    std::string kept = m_state.Read("state/velmora/mirrors");
    EXPECT_NE(kept.find("\n" + after[0]), std::string::npos) << kept;
    EXPECT_LT(kept.find("\n" + after[0]), kept.find("\n" + after[1])) << kept;

    // The next run reads the file: its first request goes to the preferred mirror alone.
    platform::SetMirrors({first.Root(), second.Root()}, file);
    EXPECT_EQ(platform::Mirrors(), after);
    int firstAsked = first.RequestCount("/live/big.bin"), secondAsked = second.RequestCount("/live/big.bin");
    ASSERT_EQ(Fetch(request).state, TransferState::Succeeded);
    EXPECT_EQ(first.RequestCount("/live/big.bin") - firstAsked, row.secondAfter ? 0 : 1);
    EXPECT_EQ(second.RequestCount("/live/big.bin") - secondAsked, row.secondAfter ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MirrorPreference,
    ::testing::Values(PreferenceRow{"FailedMirrorGoesBehind", nullptr, true, true},
                      PreferenceRow{"FasterMirrorGoesFirst", "first\nsecond 1000000000000\n", false, true},
                      PreferenceRow{"SlowerMirrorStaysBehind", "first\nsecond 1\n", false, false},
                      PreferenceRow{"FileOrdersTheGroup", "second\nfirst\n", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
