// The real orl program, driven by its --drive option under Xvfb, against a tree that orl-publish
// made from two client releases and that orl-devserver or nginx serves: the hand-overs, the update,
// the full install, and the failures that must leave the installed client as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "content/chunker.h"
#include "content/held_chunks.h"
#include "platform/resources.h"
#include "platform/signatures.h"
#include "publish/signing_keys.h"
#include "publish/update_payload.h"
#include "support/dev_server_process.h"
#include "support/https_server.h"
#include "support/nginx_process.h"
#include "support/orl_process.h"
#include "support/small_disk.h"
#include "support/substitutes.h"
#include "support/temp_folder.h"
#include "support/wine_substitutes.h"
#include "support/x_server.h"
#include "trust/release_manifest.h"
#include "window/plx_dlg.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUpdateArchive = "live/real/dat/1.0_to_1.1.dat";

// The published tree is plain static files: the launcher's own loopback server and a real web
// server serve it alike.
enum class TreeServer { DevServer, Nginx };

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_x.display.empty());
        Release("1.0");
        m_folder.Write("releases/1.0/data/old.txt", "retired in 1.1");
        Release("1.1");
        m_folder.Write("releases/1.1/data/events.pak", std::string(70000, 'e'));
        m_folder.Write("starter.exe", "#!/bin/sh\necho starter\n");
        std::string releases =
            " --release 1.0 " + (m_folder / "releases/1.0") + " --release 1.1 " + (m_folder / "releases/1.1");
        std::string command = std::string(ORL_PUBLISH_PATH) + " " + (m_folder / "tree") + releases +
                              " --full 1.0 --edition kessa" + releases + " --full 1.0 --starter " +
                              (m_folder / "starter.exe") + m_publishOptions + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        m_folder.MakeFolder("work");
        m_folder.MakeFolder("runtime");
        fs::permissions(m_folder / "runtime", fs::perms::owner_all);
    }
    void Release(const std::string& version) {
        std::string dir = "releases/" + version;
        m_folder.MakeFolder(dir);
        fs::copy_file(ORL_DEMO_GAME_PATH, m_folder / (dir + "/VelmoraEac.exe"));
        fs::copy_file(ORL_DEMO_GAME_PATH, m_folder / (dir + "/VelmoraGameUpdate.exe"));
        m_folder.Write(dir + "/data/world.pak", std::string(200000, 'w'));
        m_folder.Write(dir + "/data/patch.pak", "patch level " + version);
        // Many small files, the same in every release, make the unpacking and the move take a while.
        for (size_t i = 0; i < m_smallFiles; ++i)
            m_folder.Write(dir + "/data/small/" + std::to_string(i) + ".dat", std::string(100, 'a' + i % 26));
        // Data that does not compress, different in every release.
        if (m_bulkBytes != 0) m_folder.Write(dir + "/data/bulk.bin", Noise(version, m_bulkBytes));
        if (m_packBytes != 0) {
            // A pack that a patch changes inside, and a file that it moves elsewhere.
            std::string pack = Noise("pack", m_packBytes);
            if (version != "1.0") pack.replace(pack.size() / 3, 65536, Noise(version, 65536));
            m_folder.Write(dir + "/data/pack.pak", pack);
            m_folder.Write(dir + (version == "1.0" ? "/data/moved.bin" : "/maps/moved.bin"),
                           Noise("moved", m_packBytes / 4));
        }
    }
    static std::string Noise(const std::string& seed, size_t size) {
        std::string bytes(size, '\0');
        uint64_t x = std::hash<std::string>()(seed) | 1;
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        return bytes;
    }
    // Puts release version into the working folder's client of an edition, as an install would have.
    void Install(const std::string& version, const std::string& edition = "Orvin") {
        fs::copy(m_folder / ("releases/" + version), m_folder / ("work/" + edition),
                 fs::copy_options::recursive);
        auto bytes = VersionFileBytes(version);
        m_folder.Write("work/" + edition + "/List.mfm", std::string(bytes.begin(), bytes.end()));
    }
    // Runs orl in the working folder against host (mirrors separated by blanks, the web pages on the
    // first); what it printed. What it learns of the mirrors stays in the test's own state folder.
    std::string Run(const std::string& host, const std::string& ca,
                    const std::vector<std::string>& extra = {}, const std::function<bool()>& killWhen = {}) {
        std::vector<std::string> args{"--drive", "--drive-delay", "1000"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string out = m_folder / "orl.out";
        std::string web = host.substr(0, host.find(' '));
        m_status = RunOrl(
            ORL_PATH, m_folder / "work",
            {"DISPLAY=" + m_x.display, "ORL_UPDATE_HOST=" + host, "ORL_WEB_HOST=" + web,
             "ORL_COMMUNITY_HOST=" + web, "ORL_CA_BUNDLE=" + ca, "XDG_RUNTIME_DIR=" + (m_folder / "runtime"),
             "XDG_STATE_HOME=" + (m_folder / "user-state"), "QT_LOGGING_RULES=qt.webenginecontext=false",
             "ORL_TRUSTED_KEYS=" + m_trustedKeys},
            args, 150, out, killWhen);
        std::string printed = m_folder.Read("orl.out");
        // A run that died of a fault left its crash record: what it says goes with what it printed.
        for (const auto& entry : fs::directory_iterator(m_folder / "work"))
            if (entry.path().extension() == ".dmp")
                printed += "\ncrash record " + entry.path().string() + ":\n" +
                           m_folder.Read("work/" + entry.path().filename().string());
        return printed;
    }
    struct KillPoint {
        std::string name;
        std::function<bool()> reached;
    };
    // Runs orl against server once for each point that the runs before have not passed, killing it when
    // it reaches the point, until a run ends by itself; *stopped gets the points it was killed at, each
    // followed by ", ". beforeRun comes before each run, afterKill after each kill.
    void KillAtEach(const std::vector<KillPoint>& points, const DevServerProcess& server,
                    std::string* stopped, size_t* kills, const std::function<void()>& beforeRun = {},
                    const std::function<void()>& afterKill = {}) {
        for (const KillPoint& point : points) {
            // A point the last run already passed is not one this run can be stopped at.
            if (point.reached()) continue;
            if (beforeRun) beforeRun();
            std::string out = Run(server.host, server.ca, {}, point.reached);
            if (m_status == kOrlKilled) {
                *stopped += point.name + ", ";
                ++*kills;
                if (afterKill) afterKill();
                continue;
            }
            ASSERT_EQ(m_status, 0) << point.name << ": " << out;
            break;
        }
        RecordProperty("killed_at", *stopped);
    }
    std::string RunAgainstTree(const std::vector<std::string>& extra = {}) {
        if (m_treeServer == TreeServer::Nginx) {
            NginxProcess server(m_folder / "tree", m_folder / "state");
            EXPECT_FALSE(server.host.empty());
            return Run(server.host, server.ca, extra);
        }
        DevServerProcess server(m_folder / "tree", m_folder / "state");
        EXPECT_FALSE(server.host.empty());
        return Run(server.host, server.ca, extra);
    }
    // What the game programs of an edition's client were given.
    std::string Handovers(const std::string& edition = "Orvin") {
        std::string log = "work/" + edition + "/handover.log";
        return m_folder.Exists(log) ? m_folder.Read(log) : "";
    }
    std::string Work() { return m_folder / "work"; }
    // The bytes of the server's answers to requests below prefix, from its log.
    uint64_t SentBelow(const std::string& prefix) {
        if (!m_folder.Exists("state/sent.log")) return 0;
        uint64_t total = 0;
        std::istringstream log(m_folder.Read("state/sent.log"));
        for (std::string path, bytes, range; log >> path >> bytes >> range;)
            if (path.starts_with(prefix)) total += std::stoull(bytes);
        return total;
    }
    // Every file of the client with a digest of its content, but those the launcher writes itself:
    // the downloaded archive, the settings that the start button saves and the banner file.
    std::map<std::string, size_t> ClientFiles() {
        std::map<std::string, size_t> files;
        for (const std::string& path : ListClientFiles(m_folder / "work/Orvin"))
            // A partial download stays beside its target for the next start to continue.
            if (path != "Update.dat" && path != "Config.ini" && path != "orl.ini" &&
                !path.ends_with(".part") && !path.ends_with(".part.info"))
                files[path] = std::hash<std::string>()(m_folder.Read("work/Orvin/" + path));
        return files;
    }

    XServer m_x{"1920x1080x24"};
    TempFolder m_folder;
    int m_status = -9;
    TreeServer m_treeServer = TreeServer::DevServer;
    size_t m_bulkBytes = 0;
    size_t m_packBytes = 0;
    size_t m_smallFiles = 0;
    std::string m_publishOptions;  // more options for orl-publish
    std::string m_trustedKeys;     // the file of keys the launcher trusts, none when empty
};

class EveryServer : public EndToEnd, public ::testing::WithParamInterface<TreeServer> {
protected:
    void SetUp() override {
        m_treeServer = GetParam();
        EndToEnd::SetUp();
    }
};

TEST_P(EveryServer, CurrentClientIsTidiedAndHandedToTheGameClient) {
    Install("1.1");
    m_folder.Write("work/Orvin/Temp/data/staged.pak", "staged by the updater");
    m_folder.Write("work/Orvin/data/doomed.txt", "listed for deletion");
    m_folder.Write("work/Orvin/DeleteFiles.txt", "data\\doomed.txt\r\n");
    std::string out = RunAgainstTree();
    EXPECT_EQ(m_status, 0) << out;
    EXPECT_EQ(Handovers(), "VelmoraEac.exe started in " + Work() + "/Orvin with: [/useeac--korea]\n") << out;
    EXPECT_EQ(m_folder.Read("work/Orvin/data/staged.pak"), "staged by the updater");
    EXPECT_FALSE(m_folder.Exists("work/Orvin/Temp"));
    EXPECT_FALSE(m_folder.Exists("work/Orvin/data/doomed.txt"));
    EXPECT_FALSE(m_folder.Exists("work/Orvin/DeleteFiles.txt"));
    EXPECT_EQ(m_folder.Read("work/VelmoraORL.exe"), m_folder.Read("starter.exe"))
        << "the starter is refreshed";
    // What the launcher printed is in its log as well, after the time of each line.
    const std::string line = "pAllocCommandLine : " + Work() + "\\Orvin/VelmoraEac.exe /useeac--korea\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    const std::string log = m_folder.Read("user-state/velmora/orl.log");
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_TRUE(at >= 24 && std::regex_match(log.substr(at - 24, 24),
                                             std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )")))
        << log;
}

TEST_P(EveryServer, ClientBehindDownloadsTheUpdateAndHandsItToTheUpdater) {
    Install("1.0");
    std::string out = RunAgainstTree();
    EXPECT_EQ(m_status, 0) << out;
    // The updater stand-in applies Update.dat: that it can shows the launcher unpacked it whole.
    EXPECT_EQ(Handovers(), "VelmoraGameUpdate.exe started in " + Work() +
                               "/Orvin with: [-kq7=?MZ] [curdir:" + Work() +
                               "] [language:0] [server:0]; applied the update from 1.0 to 1.1 (4 changes)\n")
        << out;
    EXPECT_EQ(m_folder.Read("work/Orvin/data/patch.pak"), "patch level 1.1");
    EXPECT_TRUE(m_folder.Exists("work/Orvin/data/events.pak"));
    EXPECT_FALSE(m_folder.Exists("work/Orvin/data/old.txt"));
    EXPECT_FALSE(m_folder.Exists("work/Orvin/Updatez.dat"));
}

TEST_P(EveryServer, KessaClientIsUpdatedFromItsOwnFolders) {
    Install("1.0", "Kessa");
    std::string out = RunAgainstTree({"language:0", "server:1"});
    EXPECT_EQ(m_status, 0) << out;
    EXPECT_EQ(Handovers("Kessa"),
              "VelmoraGameUpdate.exe started in " + Work() + "/Kessa with: [-kq7=?MZ] [curdir:" + Work() +
                  "] [language:0] [server:1]; applied the update from 1.0 to 1.1 (4 changes)\n")
        << out;
    EXPECT_FALSE(m_folder.Exists("work/Orvin/handover.log"));
}

TEST_P(EveryServer, MissingClientIsInstalledThroughThePromptAndTheCompletionBox) {
    std::string out = RunAgainstTree();
    EXPECT_EQ(m_status, 0) << out;
    // The room asked for is the archive and the client it unpacks to, as the index gives them.
    std::istringstream index(m_folder.Read("tree/live/VEL-KOR/full/full_index.txt"));
    std::string name;
    uint64_t archive = 0, unpacked = 0;
    index >> name >> archive >> unpacked;
    char needed[64];
    std::snprintf(needed, sizeof needed, "%.2f MB", static_cast<double>(archive + unpacked) / (1 << 20));
    size_t prompt = out.find(std::string("다운로드에 필요한 저장공간: ") + needed);
    size_t completed = out.find("box \"orl\": Installation has been Completed.");
    size_t second = out.find("presses the start button", completed);
    ASSERT_NE(prompt, std::string::npos) << out;
    ASSERT_NE(completed, std::string::npos) << out;
    EXPECT_LT(prompt, completed);
    EXPECT_NE(second, std::string::npos) << "the start is pressed again after the install";
    // The installed 1.0 client is then behind and updated on the second press.
    EXPECT_NE(Handovers().find("applied the update from 1.0 to 1.1"), std::string::npos) << out;
    EXPECT_FALSE(m_folder.Exists("work/Velmora_Orvin.zip"));
    EXPECT_FALSE(m_folder.Exists("work/full_index.txt"));
    EXPECT_EQ(m_folder.Read("work/Orvin/data/world.pak"), std::string(200000, 'w'));
}

INSTANTIATE_TEST_SUITE_P(Servers, EveryServer, ::testing::Values(TreeServer::DevServer, TreeServer::Nginx),
                         [](const auto& info) {
                             return std::string(info.param == TreeServer::Nginx ? "Nginx" : "DevServer");
                         });

// The version check and the update's download travel over one connection, kept alive over HTTP/1.1
// or carrying HTTP/2's streams: one TCP connection and one TLS handshake for every one of their
// requests, whichever other requests the launcher makes beside them.
class OneConnection : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(OneConnection, CarriesTheVersionCheckAndTheUpdate) {
    Install("1.0");
    std::string out;
    {
        NginxProcess server(m_folder / "tree", m_folder / "state", GetParam());
        ASSERT_FALSE(server.host.empty());
        out = Run(server.host, server.ca);
    }
    ASSERT_EQ(m_status, 0) << out;
    ASSERT_NE(Handovers().find("applied the update from 1.0 to 1.1"), std::string::npos) << out;
    std::istringstream log(m_folder.Read("state/connections.log"));
    std::set<std::string> connections, protocols, asked;
    std::string connection, protocol, path, status;
    while (log >> connection >> protocol >> path >> status) {
        bool versionCheck = path.ends_with("/last.ver") || path.ends_with("/1.0.siz") ||
                            path.ends_with("/1.0.ldt") || path.find("/dat/") != std::string::npos;
        if (!versionCheck) continue;
        connections.insert(connection);
        protocols.insert(protocol);
        asked.insert(path);
    }
    EXPECT_EQ(asked.size(), 5u) << m_folder.Read("state/connections.log");
    EXPECT_EQ(connections.size(), 1u) << m_folder.Read("state/connections.log");
    EXPECT_EQ(protocols, std::set<std::string>{GetParam() ? "HTTP/2.0" : "HTTP/1.1"});
}

INSTANTIATE_TEST_SUITE_P(Protocols, OneConnection, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Http2" : "Http11"); });

// Two nginx mirrors of the tree: the first dies in the middle of the update's download, and the
// download goes on from the second with a range request from the bytes it had, not from the start,
// and the second is remembered as the one to start on.
class TwoMirrors : public EndToEnd {
protected:
    void SetUp() override {
        m_bulkBytes = 4 << 20;
        EndToEnd::SetUp();
    }
};

TEST_F(TwoMirrors, AnUpdateCutOffOnTheFirstEndsFromTheSecondWithoutStartingOver) {
    Install("1.0");
    // Slow enough to be cut in the middle.
    m_folder.Write("work/ORLConfig.ini", "[Download]\r\nMaxKBps=1000\r\n");
    NginxProcess first(m_folder / "tree", m_folder / "state1");
    NginxProcess second(m_folder / "tree", m_folder / "state2");
    ASSERT_FALSE(first.host.empty());
    ASSERT_FALSE(second.host.empty());
    // Each nginx has an authority of its own: the launcher trusts both.
    m_folder.Write("authorities.pem", m_folder.Read("state1/ca.pem") + m_folder.Read("state2/ca.pem"));
    const std::string archive = "/" + std::string(kUpdateArchive);
    const uint64_t size = fs::file_size(m_folder / ("tree" + archive));
    std::atomic<bool> ended{false}, cut{false};
    auto partial = [&] {
        std::error_code error;
        uint64_t bytes = fs::file_size(m_folder / "work/Orvin/Update.dat.part", error);
        return error ? 0 : bytes;
    };
    std::thread cutter([&] {
        while (!ended && partial() < size / 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ended) return;
        first.Stop();
        cut = true;
    });
    std::string out = Run(first.host + " " + second.host, m_folder / "authorities.pem");
    ended = true;
    cutter.join();
    ASSERT_TRUE(cut) << "the first mirror was stopped in the middle of the update: " << out;
    EXPECT_EQ(m_status, 0) << out;
    for (int i = 0; i < 1000 && Handovers().find("applied the update") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(Handovers().find("applied the update from 1.0 to 1.1"), std::string::npos) << out;
    for (const std::string& path : ListClientFiles(m_folder / "releases/1.1"))
        EXPECT_TRUE(m_folder.Read("work/Orvin/" + path) == m_folder.Read("releases/1.1/" + path)) << path;
    // The second mirror sent the rest of the archive once, from where the first one stopped.
    std::vector<std::pair<uint64_t, std::string>> sent;
    std::istringstream log(m_folder.Read("state2/sent.log"));
    for (std::string path, bytes, range; log >> path >> bytes >> range;)
        if (path == archive) sent.emplace_back(std::stoull(bytes), range);
    ASSERT_EQ(sent.size(), 1u) << "second mirror:\n"
                               << m_folder.Read("state2/sent.log") << "first mirror:\n"
                               << m_folder.Read("state1/sent.log") << out;
    ASSERT_TRUE(sent[0].second.starts_with("bytes=")) << "a range request, not the whole archive";
    uint64_t from = std::stoull(sent[0].second.substr(6));
    EXPECT_GE(from, size / 3);
    EXPECT_EQ(sent[0].first, size - from);
    // The next run starts on the second mirror.
    std::istringstream kept(m_folder.Read("user-state/velmora/mirrors"));
    std::vector<std::string> order;
    for (std::string line; std::getline(kept, line);)
        if (!line.starts_with("#")) order.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(order, (std::vector<std::string>{second.host, first.host}));
}

// The launcher is killed at points of an install followed by an update: the archive's download, the
// unpacking, the move into place, the completion box, the update's download and the hand-over. Every
// next start goes on from there, and the client ends as the publisher made it with nothing left over.
class KillAnywhere : public EndToEnd {
protected:
    void SetUp() override {
        m_bulkBytes = 4 << 20;
        m_smallFiles = 3000;
        EndToEnd::SetUp();
    }
    uint64_t Size(const std::string& path) {
        std::error_code error;
        uint64_t size = fs::file_size(m_folder / path, error);
        return error ? 0 : size;
    }
    size_t Count(const std::string& folder) {
        std::error_code error;
        size_t count = 0;
        for (fs::directory_iterator it(m_folder / folder, error), end; !error && it != end;
             it.increment(error))
            ++count;
        return count;
    }
};

TEST_F(KillAnywhere, EveryNextStartFinishesTheJob) {
    m_folder.Write("work/ORLConfig.ini", "[Download]\r\nMaxKBps=1000\r\n");
    DevServerProcess server(m_folder / "tree", m_folder / "state");
    uint64_t zip = Size("tree/live/VEL-KOR/full/Velmora_Orvin.zip");
    uint64_t update = Size(std::string("tree/") + kUpdateArchive);
    std::vector<KillPoint> points;
    for (int tenth = 1; tenth < 10; ++tenth)
        points.push_back({"archive " + std::to_string(tenth) + "/10",
                          [=, this] { return Size("work/Velmora_Orvin.zip.part") >= zip * tenth / 10; }});
    for (size_t files : {1, 750, 1500, 2250})
        points.push_back({"unpacked " + std::to_string(files),
                          [=, this] { return Count("work/Orvin.orl-install/data/small") >= files; }});
    points.push_back(
        {"unpacked whole", [this] { return m_folder.Exists("work/Orvin.orl-install/List.mfm"); }});
    points.push_back({"moving into place", [this] { return m_folder.Exists("work/Orvin.orl-ready"); }});
    points.push_back({"installed", [this] { return m_folder.Exists("work/Orvin/VelmoraEac.exe"); }});
    for (int sixth = 1; sixth < 6; ++sixth)
        points.push_back({"update " + std::to_string(sixth) + "/6",
                          [=, this] { return Size("work/Orvin/Update.dat.part") >= update * sixth / 6; }});
    points.push_back({"update arrived", [this] { return m_folder.Exists("work/Orvin/Update.dat"); }});
    points.push_back({"update unpacked", [this] { return m_folder.Exists("work/Orvin/Update.ok"); }});
    points.push_back({"handed over", [this] { return !Handovers().empty(); }});

    // Where each run found the partial downloads: the only places a download may continue from.
    std::set<std::string> resumable{"-"};
    auto noteStart = [&] {
        for (const char* part : {"work/Velmora_Orvin.zip.part", "work/Orvin/Update.dat.part"})
            if (Size(part) != 0) resumable.insert("bytes=" + std::to_string(Size(part)) + "-");
    };
    std::string stopped;
    size_t kills = 0;
    KillAtEach(points, server, &stopped, &kills, noteStart);
    if (HasFatalFailure()) return;
    EXPECT_GE(kills, 20u) << "killed at: " << stopped;
    noteStart();
    std::string out = Run(server.host, server.ca);
    EXPECT_EQ(m_status, 0) << out;
    for (int i = 0; i < 1000 && Handovers().find("applied the update") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(Handovers().find("applied the update from 1.0 to 1.1"), std::string::npos) << stopped << out;

    std::vector<std::string> release = ListClientFiles(m_folder / "releases/1.1"), client;
    for (const std::string& path : ListClientFiles(m_folder / "work/Orvin"))
        if (path != "List.mfm" && path != "handover.log" && path != "Config.ini" && path != "orl.ini")
            client.push_back(path);
    EXPECT_EQ(client, release) << "killed at: " << stopped;
    for (const std::string& path : release)
        EXPECT_TRUE(m_folder.Read("work/Orvin/" + path) == m_folder.Read("releases/1.1/" + path)) << path;
    // Each archive was asked for from its start once; every other request continued a partial.
    std::map<std::string, std::vector<std::string>> asked;
    std::istringstream log(m_folder.Read("state/sent.log"));
    for (std::string path, bytes, range; log >> path >> bytes >> range;) asked[path].push_back(range);
    for (const std::string& archive :
         {std::string("/live/VEL-KOR/full/Velmora_Orvin.zip"), "/" + std::string(kUpdateArchive)}) {
        EXPECT_EQ(std::count(asked[archive].begin(), asked[archive].end(), "-"), 1) << archive;
        for (const std::string& range : asked[archive])
            EXPECT_TRUE(resumable.contains(range)) << archive << " " << range;
    }
    std::vector<std::string> leftovers;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder / "work")) {
        std::string name = entry.path().filename().string();
        if (name.find(".part") != std::string::npos || name.find(".orl-") != std::string::npos ||
            name.ends_with(".zip") || name == "Update.dat")
            leftovers.push_back(entry.path().string());
    }
    EXPECT_TRUE(leftovers.empty()) << leftovers.front();
}

// The player pauses the full-client download about half way with the space bar and closes the
// launcher; the next start goes on where it stopped. The client ends as the publisher made it, and the
// server sent no byte twice beyond what was on its way when the pause came.
class PausedInstall : public EndToEnd {
protected:
    void SetUp() override {
        m_bulkBytes = 3 << 20;
        EndToEnd::SetUp();
    }
};

TEST_F(PausedInstall, GoesOnWhereItStoppedAfterTheLauncherClosed) {
    m_folder.Write("work/ORLConfig.ini", "[Download]\r\nMaxKBps=400\r\n");
    DevServerProcess server(m_folder / "tree", m_folder / "state");
    const std::string archive = "/live/VEL-KOR/full/Velmora_Orvin.zip";
    const uint64_t zip = fs::file_size(m_folder / ("tree" + archive));
    std::string first = Run(server.host, server.ca, {"--drive-pause-at", "50"});
    ASSERT_EQ(m_status, 0) << first;
    ASSERT_NE(first.find("presses the space bar"), std::string::npos) << first;
    ASSERT_NE(first.find("download paused at"), std::string::npos) << first;
    EXPECT_NE(first.find("status "), std::string::npos) << "the status was shown: " << first;
    const uint64_t part = fs::file_size(m_folder / "work/Velmora_Orvin.zip.part");
    EXPECT_GE(part, zip * 2 / 5) << "paused about half way";
    EXPECT_LT(part, zip);
    EXPECT_TRUE(m_folder.Exists("work/Velmora_Orvin.zip.part.info"));
    EXPECT_FALSE(m_folder.Exists("work/Orvin/VelmoraEac.exe"));

    std::string second = Run(server.host, server.ca);
    ASSERT_EQ(m_status, 0) << second;
    for (int i = 0; i < 1000 && Handovers().find("applied the update") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(Handovers().find("applied the update from 1.0 to 1.1"), std::string::npos) << second;
    for (const std::string& path : ListClientFiles(m_folder / "releases/1.1"))
        EXPECT_TRUE(m_folder.Read("work/Orvin/" + path) == m_folder.Read("releases/1.1/" + path)) << path;

    // Two answers for the archive: from its start until the pause, and the rest from exactly where the
    // partial ended, so no byte that reached the launcher was asked for twice. The server counts what it
    // handed to its socket: what it sent twice is what lay in the socket's buffers and its last piece
    // of 1 MiB when the pause closed the connection, never more.
    std::vector<std::pair<uint64_t, std::string>> sent;
    std::istringstream log(m_folder.Read("state/sent.log"));
    for (std::string path, bytes, range; log >> path >> bytes >> range;)
        if (path == archive) sent.emplace_back(std::stoull(bytes), range);
    ASSERT_EQ(sent.size(), 2u) << m_folder.Read("state/sent.log");
    EXPECT_EQ(sent[0].second, "-");
    EXPECT_EQ(sent[1].second, "bytes=" + std::to_string(part) + "-");
    EXPECT_EQ(sent[1].first, zip - part);
    uint64_t low = 0, initial = 0, sendBuffer = 0;
    std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> low >> initial >> sendBuffer;
    const uint64_t twice = sent[0].first + sent[1].first - zip;
    std::printf("archive %llu bytes, paused at %llu, handed to the socket twice %llu (its buffer: %llu)\n",
                static_cast<unsigned long long>(zip), static_cast<unsigned long long>(part),
                static_cast<unsigned long long>(twice), static_cast<unsigned long long>(sendBuffer));
    RecordProperty("bytes_sent_twice", std::to_string(twice));
    EXPECT_LE(twice, sendBuffer + (uint64_t{1} << 20)) << "the socket's buffer and one piece, no more";
}

// A disk that fills up during the install, the update's download, its unpacking and the merge of the
// game updater's files: a clear box, never a success over a cut client, the client as it was, and the
// next start on a freed disk finishes the job.
struct DiskFullCase {
    const char* name;
    const char* installed;  // the release installed before, "" for none
    int box;                // the box told
};

class DiskFull : public EndToEnd, public ::testing::WithParamInterface<DiskFullCase> {
protected:
    void SetUp() override {
        m_bulkBytes = 2 << 20;
        EndToEnd::SetUp();
    }
    uint64_t Size(const std::string& path) { return fs::file_size(m_folder / path); }
    std::map<std::string, std::string> Files(const std::string& folder) {
        std::map<std::string, std::string> files;
        for (const std::string& path : ListClientFiles(m_folder / folder))
            // The launcher's own downloads stay beside the client for the next start to go on with.
            if (path != "handover.log" && path != "Config.ini" && path != "orl.ini" &&
                !path.starts_with("Update."))
                files[path] = m_folder.Read(folder + "/" + path);
        return files;
    }
};

TEST_P(DiskFull, IsToldAndTheNextStartOnAFreedDiskFinishes) {
    const std::string name = GetParam().name;
    SmallDisk disk(m_folder / "work", 64 << 20);
    if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    if (*GetParam().installed != '\0') Install(GetParam().installed);
    // The index leaves out the unpacked size, as an older publisher's does: the disk fills while
    // unpacking, not before the download.
    std::string index = m_folder.Read("tree/live/VEL-KOR/full/full_index.txt");
    m_folder.Write("tree/live/VEL-KOR/full/full_index.txt", index.substr(0, index.rfind(' ')) + " 1\n");
    uint64_t update = Size(std::string("tree/") + kUpdateArchive);
    if (name == "Install") disk.LeaveFree(Size("tree/live/VEL-KOR/full/Velmora_Orvin.zip") + (512 << 10));
    if (name == "UpdateDownload") disk.LeaveFree(update / 2);
    if (name == "UpdateUnpack") disk.LeaveFree(update + (512 << 10));
    if (name == "StagingMerge") {
        m_folder.Write("work/Orvin/Temp/data/world.pak", std::string(3 << 20, 'n'));
        disk.LeaveFree(1 << 20);
    }
    auto before = Files("work/Orvin");
    DevServerProcess server(m_folder / "tree", m_folder / "state");
    std::string out = Run(server.host, server.ca);
    EXPECT_NE(out.find(platform::LoadStringById(GetParam().box).substr(0, 40)), std::string::npos) << out;
    EXPECT_EQ(out.find("Installation has been Completed."), std::string::npos) << out;
    EXPECT_TRUE(Files("work/Orvin") == before) << "the client is as it was";
    EXPECT_TRUE(Handovers().empty()) << Handovers();

    disk.MakeRoom();
    out = Run(server.host, server.ca);
    EXPECT_EQ(m_status, 0) << out;
    if (name == "StagingMerge") {
        EXPECT_EQ(m_folder.Read("work/Orvin/data/world.pak"), std::string(3 << 20, 'n'));
        EXPECT_FALSE(m_folder.Exists("work/Orvin/Temp"));
        return;
    }
    for (int i = 0; i < 1000 && Handovers().find("applied the update") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(Handovers().find("applied the update from 1.0 to 1.1"), std::string::npos) << out;
    auto release = Files("releases/1.1");
    release["List.mfm"] = m_folder.Read("work/Orvin/List.mfm");
    EXPECT_TRUE(Files("work/Orvin") == release);
}

INSTANTIATE_TEST_SUITE_P(Stages, DiskFull,
                         ::testing::Values(DiskFullCase{"Install", "", 255},
                                           DiskFullCase{"UpdateDownload", "1.0", 255},
                                           DiskFullCase{"UpdateUnpack", "1.0", 255},
                                           DiskFullCase{"StagingMerge", "1.1", 257}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, WindowsGameClientStartsThroughWine) {
    Install("1.1");
    std::string client = InstallWindowsSubstitute(Work() + "/Orvin", "VelmoraEac.exe");
    ScopedEnvironment env({{"WINEPREFIX", ORL_TEST_WINEPREFIX}, {"ORL_WINE", ""}, {"PROTONPATH", ""}});
    std::string out = RunAgainstTree();
    EXPECT_EQ(m_status, 0) << out;
    auto runs = WaitForWindowsRuns(client, 1, 120000);
    ASSERT_EQ(runs.size(), 1u) << out;
    EXPECT_EQ(runs[0].commandLine, "\"" + WindowsPath(client) + "\" /useeac--korea");
    EXPECT_EQ(runs[0].cwd, WindowsPath(Work() + "/Orvin"));
}

TEST_F(EndToEnd, WindowsUpdaterWithoutRunnerIsToldAndTheWindowStays) {
    Install("1.0");
    m_folder.Write("work/Orvin/VelmoraGameUpdate.exe", "MZ");
    ScopedEnvironment env({{"PATH", m_folder / "empty"}, {"ORL_WINE", ""}, {"PROTONPATH", ""}});
    std::string out = RunAgainstTree();
    EXPECT_EQ(m_status, 0) << out;
    size_t box = out.find("게임을 실행할 Windows 호환 실행기(Wine)를 찾을 수 없습니다.");
    size_t stops = out.find("stops after the warning");
    ASSERT_NE(box, std::string::npos) << out;
    ASSERT_NE(stops, std::string::npos) << out;
    EXPECT_EQ(out.find("window closes"), out.find("window closes", stops)) << "only the driver closes it";
    EXPECT_TRUE(m_folder.Exists("work/Orvin/Update.ok")) << "the update is kept for the next start";
}

// A signed tree, and the launcher trusting the publisher's root key. A valid tree installs, updates
// and hands over as before; every attack on it leaves the client and the starter byte for byte as
// they were, starts nothing from the tampered files, and is told.
struct SignedCase {
    const char* name;
    int box;  // the refusal told first; 0 for a valid tree
};

class SignedTree : public EndToEnd, public ::testing::WithParamInterface<SignedCase> {
protected:
    void SetUp() override {
        for (const char* who : {"root", "online", "stranger"})
            ASSERT_EQ(
                std::system(
                    (std::string(ORL_PUBLISH_PATH) + " keygen " + (m_folder / who) + " >/dev/null").c_str()),
                0);
        std::string name = GetParam().name;
        if (name == "ValidDelegation") {
            ASSERT_EQ(std::system((std::string(ORL_PUBLISH_PATH) + " delegate " +
                                   (m_folder / "root/orl-signing.key") + " " +
                                   (m_folder / "online/orl-signing.pub") + " --expires 3 " +
                                   (m_folder / "delegation.txt") + " >/dev/null")
                                      .c_str()),
                      0);
            m_publishOptions = " --sign " + (m_folder / "online/orl-signing.key") + " --delegation " +
                               (m_folder / "delegation.txt");
        } else {
            m_publishOptions = " --sign " + (m_folder / "root/orl-signing.key");
        }
        if (name.ends_with("FromTheStore")) m_publishOptions += " --content-store by-hash";
        m_trustedKeys = m_folder / "root/orl-signing.pub";
        EndToEnd::SetUp();
    }
    // Signs manifest text with the root key, as the row's attacker could not.
    void Rewrite(const std::string& folder, const std::function<void(trust::ReleaseManifest&)>& change,
                 const std::function<void(trust::ManifestSignature&)>& resign = {}) {
        std::string reason;
        auto manifest = trust::ParseManifest(m_folder.Read("tree/" + folder + "/orl-release.txt"), &reason);
        ASSERT_TRUE(manifest) << reason;
        change(*manifest);
        std::string text = trust::FormatManifest(*manifest);
        std::string pem = m_folder.Read("root/orl-signing.key");
        trust::ManifestSignature signature{*publish::PublicKeyOf(pem), *publish::SignMessage(pem, text), {}};
        if (resign) resign(signature);
        m_folder.Write("tree/" + folder + "/orl-release.txt", text);
        m_folder.Write("tree/" + folder + "/orl-release.txt.sig", trust::FormatSignature(signature));
    }

public:
    static void FlipByte(const std::string& path) {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(static_cast<std::streamoff>(fs::file_size(path) / 2));
        char c = 0;
        file.read(&c, 1);
        file.seekp(static_cast<std::streamoff>(fs::file_size(path) / 2));
        c = static_cast<char>(c ^ 0x20);
        file.write(&c, 1);
    }
};

TEST_P(SignedTree, TakesOnlyWhatThePublisherSigned) {
    const std::string name = GetParam().name;
    const std::string starter = m_folder.Read("starter.exe");
    if (!name.starts_with("ValidInstall") && name != "ChangedZip")
        Install(name == "ChangedOrlIni" ? "1.1" : "1.0");
    m_folder.Write("work/VelmoraORL.exe", name == "ChangedStarter" ? "old starter" : starter);
    if (name == "ChangedStarter") {
        // The same bytes in another order: the same byte sum, another program.
        std::string swapped = starter;
        std::reverse(swapped.begin(), swapped.end());
        m_folder.Write("tree/orl/KOR/Starter/VelmoraORL.exe", swapped);
    }
    if (name == "ChangedZip") FlipByte(m_folder / "tree/live/VEL-KOR/full/Velmora_Orvin.zip");
    if (name.ends_with("FromTheStore")) {
        // A cache in between serves stale files under the fixed names; the files under their hashes
        // are the ones the manifest names.
        const std::map<std::string, std::string> stale = {{"live/VEL-KOR/full/Velmora_Orvin.zip", "stale"},
                                                          {kUpdateArchive, "stale"},
                                                          {"live/real/last.ver", "1.0\n"}};
        for (const auto& [path, bytes] : stale) {
            // A new file in the old one's place, as a cache holds it: the store's copy stays.
            fs::remove(m_folder / ("tree/" + path));
            m_folder.Write("tree/" + path, bytes);
        }
    }
    if (name == "ChangedArchive") FlipByte(m_folder / ("tree/" + std::string(kUpdateArchive)));
    if (name == "ChangedOrlIni")
        m_folder.Write("tree/orl/KOR/Starter/orl.ini", "[BannerURL]\r\n1=https://evil.example\r\n");
    if (name == "ChangedLastVer") m_folder.Write("tree/live/real/last.ver", "1.2\n");
    if (name == "Rollback") m_folder.Write("work/orl-release.ini", "[Release]\r\norvin=99999999999\r\n");
    if (name == "Expired")
        Rewrite("live/real", [](trust::ReleaseManifest& m) { m.expires = std::time(nullptr) - 60; });
    if (name == "UnknownKey") {
        ASSERT_EQ(std::system((std::string(ORL_PUBLISH_PATH) + " resign " + (m_folder / "tree") + " --sign " +
                               (m_folder / "stranger/orl-signing.key") + " >/dev/null")
                                  .c_str()),
                  0);
    }
    if (name == "DelegationExpired") {
        std::string online = m_folder.Read("online/orl-signing.key");
        Rewrite(
            "live/real", [](trust::ReleaseManifest&) {},
            [&](trust::ManifestSignature& signature) {
                std::string root = m_folder.Read("root/orl-signing.key");
                int64_t until = std::time(nullptr) - 60;
                std::string key = *publish::PublicKeyOf(online);
                signature = {
                    key, *publish::SignMessage(online, m_folder.Read("tree/live/real/orl-release.txt")), {}};
                signature.delegation =
                    trust::Delegation{key, until, *publish::PublicKeyOf(root),
                                      *publish::SignMessage(root, trust::DelegationMessage(key, until))};
            });
        // The delegated key signs the manifest as written.
        std::string text = m_folder.Read("tree/live/real/orl-release.txt");
        auto signature = trust::ParseSignature(m_folder.Read("tree/live/real/orl-release.txt.sig"), nullptr);
        signature->signature = *publish::SignMessage(online, text);
        m_folder.Write("tree/live/real/orl-release.txt.sig", trust::FormatSignature(*signature));
    }
    if (name == "OtherEdition") {
        fs::copy_file(m_folder / "tree/live/test/orl-release.txt",
                      m_folder / "tree/live/real/orl-release.txt", fs::copy_options::overwrite_existing);
        fs::copy_file(m_folder / "tree/live/test/orl-release.txt.sig",
                      m_folder / "tree/live/real/orl-release.txt.sig", fs::copy_options::overwrite_existing);
    }
    auto before = ClientFiles();
    std::string out = RunAgainstTree();
    EXPECT_EQ(m_status, 0) << out;
    EXPECT_EQ(m_folder.Read("work/VelmoraORL.exe"), name == "ChangedStarter" ? "old starter" : starter);
    if (name.starts_with("Valid")) {
        for (int i = 0; i < 1000 && Handovers().find("applied the update") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_NE(Handovers().find("applied the update from 1.0 to 1.1"), std::string::npos) << out;
        return;
    }
    if (name == "ChangedStarter" || name == "ChangedOrlIni") {
        // The game's own files are signed and sound: the hand-over goes on without the refused file.
        EXPECT_FALSE(m_folder.Exists("work/Orvin/orl.ini") &&
                     m_folder.Read("work/Orvin/orl.ini").find("evil") != std::string::npos);
        return;
    }
    EXPECT_EQ(ClientFiles(), before) << out;
    EXPECT_EQ(Handovers(), "") << "nothing is started";
    std::string told = platform::LoadStringById(GetParam().box);
    EXPECT_NE(out.find(told.substr(0, told.find('\n'))), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SignedTree,
    ::testing::Values(SignedCase{"Valid", 0}, SignedCase{"ValidInstall", 0}, SignedCase{"ValidDelegation", 0},
                      SignedCase{"ValidFromTheStore", 0}, SignedCase{"ValidInstallFromTheStore", 0},
                      SignedCase{"ChangedStarter", 0}, SignedCase{"ChangedZip", 254},
                      SignedCase{"ChangedArchive", 254}, SignedCase{"ChangedOrlIni", 0},
                      SignedCase{"ChangedLastVer", 254}, SignedCase{"Rollback", 253},
                      SignedCase{"Expired", 252}, SignedCase{"UnknownKey", 251},
                      SignedCase{"DelegationExpired", 251}, SignedCase{"OtherEdition", 251}),
    [](const auto& info) { return std::string(info.param.name); });

// A tree published as chunks too: a client behind is brought to the release by the sync, which
// fetches only what changed, and goes on as a current client; a tree whose index or chunks are not the
// publisher's is refused with the client as it was.
struct ChunkedCase {
    const char* name;
    int box;  // the box told; 0 for a sync that succeeds
};

class ChunkedTree : public EndToEnd, public ::testing::WithParamInterface<ChunkedCase> {
protected:
    void SetUp() override {
        m_packBytes = 2 << 20;
        m_publishOptions = " --chunked";
        if (std::string(GetParam().name).starts_with("Signed")) {
            ASSERT_EQ(
                std::system((std::string(ORL_PUBLISH_PATH) + " keygen " + (m_folder / "key") + " >/dev/null")
                                .c_str()),
                0);
            m_publishOptions += " --sign " + (m_folder / "key/orl-signing.key");
            m_trustedKeys = m_folder / "key/orl-signing.pub";
        }
        EndToEnd::SetUp();
    }
};

TEST_P(ChunkedTree, BringsTheClientToTheReleaseOrRefusesWithTheClientIntact) {
    const std::string name = GetParam().name;
    const bool install = name.ends_with("Install");
    if (!install) {
        Install("1.0");
        m_folder.Write("work/Orvin/screenshots/mine.png", "the player's own");
    }
    if (name == "SignedIndexChanged") SignedTree::FlipByte(m_folder / "tree/live/real/1.1.cidx");
    if (name == "ChunkChanged" || name == "ChunkOfAnotherSize") {
        // Every chunk that 1.1 holds and 1.0 does not is broken: the first one the sync asks for fails.
        for (const auto& entry : fs::recursive_directory_iterator(m_folder / "tree/chunks")) {
            if (!entry.is_regular_file()) continue;
            if (name == "ChunkChanged")
                SignedTree::FlipByte(entry.path().string());
            else
                m_folder.Write(fs::relative(entry.path(), m_folder.path()).string(), "other bytes");
        }
    }
    auto before = ClientFiles();
    std::optional<content::FileKey> pack = content::KeyOf(m_folder / "work/Orvin/data/pack.pak");
    std::string out = RunAgainstTree();
    EXPECT_EQ(m_status, 0) << out;
    if (GetParam().box != 0) {
        EXPECT_EQ(ClientFiles(), before) << out;
        EXPECT_EQ(Handovers(), "") << "nothing is started";
        std::string told = platform::LoadStringById(GetParam().box);
        EXPECT_NE(out.find(told.substr(0, told.find('\n'))), std::string::npos) << out;
        return;
    }
    EXPECT_EQ(Handovers(), "VelmoraEac.exe started in " + Work() + "/Orvin with: [/useeac--korea]\n") << out;
    std::vector<std::string> release = ListClientFiles(m_folder / "releases/1.1"), client;
    for (const std::string& path : ListClientFiles(m_folder / "work/Orvin"))
        if (path != "List.mfm" && path != "handover.log" && path != "Config.ini" && path != "orl.ini" &&
            !path.starts_with("screenshots/"))
            client.push_back(path);
    EXPECT_EQ(client, release) << out;
    for (const std::string& path : release)
        EXPECT_TRUE(m_folder.Read("work/Orvin/" + path) == m_folder.Read("releases/1.1/" + path)) << path;
    EXPECT_EQ(m_folder.Read("work/Orvin/List.mfm").substr(0, 4), std::string("1.1\0", 4));
    if (install) {
        EXPECT_NE(out.find("box \"orl\": Installation has been Completed."), std::string::npos) << out;
        EXPECT_EQ(SentBelow("/live/VEL-KOR/full/Velmora_Orvin.zip"), 0u) << "no full-client archive";
        EXPECT_FALSE(m_folder.Exists("work/Orvin.orl-install"));
        return;
    }
    EXPECT_EQ(m_folder.Read("work/Orvin/screenshots/mine.png"), "the player's own");
    EXPECT_EQ(SentBelow("/live/real/dat/"), 0u) << "no update archive";
    // The pack changed where it stands, not rewritten whole beside itself.
    ASSERT_TRUE(pack.has_value());
    EXPECT_EQ(content::KeyOf(m_folder / "work/Orvin/data/pack.pak")->inode, pack->inode);
    // The changed region of the pack, the changed and new small files, and a few chunks around them;
    // the moved file comes from the client's own copy.
    EXPECT_LT(SentBelow("/chunks/"), 65536u + 70000 + 4 * 131072) << out;
}

INSTANTIATE_TEST_SUITE_P(Rows, ChunkedTree,
                         ::testing::Values(ChunkedCase{"Unsigned", 0}, ChunkedCase{"Signed", 0},
                                           ChunkedCase{"UnsignedInstall", 0}, ChunkedCase{"SignedInstall", 0},
                                           ChunkedCase{"SignedIndexChanged", 254},
                                           ChunkedCase{"ChunkChanged", 105},
                                           ChunkedCase{"ChunkOfAnotherSize", 105}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sync stopped anywhere: while it fetches (its chunks go with it), after files were rebuilt, while
// a pack changes in place, after the old files went and before List.mfm names the release; or told
// that the disk is too small. Every next start finishes it, and the client ends as the release.
class ChunkedSyncStopped : public EndToEnd {
protected:
    void SetUp() override {
        m_packBytes = 8 << 20;
        m_bulkBytes = 3 << 20;
        m_publishOptions = " --chunked";
        EndToEnd::SetUp();
        Install("1.0");
        m_folder.Write("work/ORLConfig.ini", "[Download]\r\nMaxKBps=1000\r\n");
    }
    bool Same(const std::string& path) {
        return m_folder.Exists("work/Orvin/" + path) &&
               m_folder.Read("work/Orvin/" + path) == m_folder.Read("releases/1.1/" + path);
    }
    void ExpectRelease(const std::string& context) {
        std::vector<std::string> release = ListClientFiles(m_folder / "releases/1.1"), client;
        for (const std::string& path : ListClientFiles(m_folder / "work/Orvin"))
            if (path != "List.mfm" && path != "handover.log" && path != "Config.ini" && path != "orl.ini")
                client.push_back(path);
        EXPECT_EQ(client, release) << context;
        for (const std::string& path : release) EXPECT_TRUE(Same(path)) << path << " " << context;
        EXPECT_EQ(m_folder.Read("work/Orvin/List.mfm").substr(0, 4), std::string("1.1\0", 4)) << context;
    }
};

TEST_F(ChunkedSyncStopped, EveryNextStartFinishesTheSync) {
    DevServerProcess server(m_folder / "tree", m_folder / "state");
    std::vector<KillPoint> points;
    for (uint64_t kib : {256, 1024, 2048})
        points.push_back({"fetched " + std::to_string(kib) + " KiB",
                          [=, this] { return SentBelow("/chunks/") >= kib << 10; }});
    points.push_back({"bulk rebuilt", [this] { return Same("data/bulk.bin"); }});
    points.push_back({"journal sealed", [this] { return m_folder.Exists("work/orl-sync/Orvin/journal"); }});
    points.push_back({"pack changed in place", [this] { return Same("data/pack.pak"); }});
    points.push_back({"old files gone", [this] { return !m_folder.Exists("work/Orvin/data/old.txt"); }});
    std::string stopped;
    size_t kills = 0;
    KillAtEach(points, server, &stopped, &kills, {},
               [this] { EXPECT_EQ(Handovers(), "") << "nothing is started on a client that is not whole"; });
    if (HasFatalFailure()) return;
    EXPECT_GE(kills, 4u) << "killed at: " << stopped;
    // A run may have ended by itself before its point was seen, and handed over: the last run's hand-over
    // is the one to look at.
    fs::remove(m_folder / "work/Orvin/handover.log");
    std::string out = Run(server.host, server.ca);
    EXPECT_EQ(m_status, 0) << out;
    EXPECT_EQ(Handovers(), "VelmoraEac.exe started in " + Work() + "/Orvin with: [/useeac--korea]\n") << out;
    ExpectRelease("killed at: " + stopped);
}

TEST_F(ChunkedSyncStopped, AnInstallStoppedGoesOnAtTheChunk) {
    fs::remove_all(m_folder / "work/Orvin");
    DevServerProcess server(m_folder / "tree", m_folder / "state");
    uint64_t store = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder / "tree/chunks"))
        if (entry.is_regular_file() && entry.path().filename().string().find('-') == std::string::npos)
            store += entry.file_size();
    int killed = 0;
    for (int quarter = 1; quarter < 4; ++quarter) {
        Run(server.host, server.ca, {}, [&, this] { return SentBelow("/chunks/") >= store * quarter / 4; });
        killed += m_status == kOrlKilled;
    }
    EXPECT_EQ(killed, 3);
    std::string out = Run(server.host, server.ca);
    EXPECT_EQ(m_status, 0) << out;
    EXPECT_NE(out.find("box \"orl\": Installation has been Completed."), std::string::npos) << out;
    ExpectRelease(out);
    // Every stop lost at most the chunks on their way: the chunks came about once.
    EXPECT_LT(SentBelow("/chunks/"), store + store / 4) << out;
}

// The update's sync paused with the space bar and the launcher closed: the next start goes on at the
// chunk, and the chunks that came before the pause are not fetched again.
TEST_F(ChunkedSyncStopped, APausedSyncGoesOnAtTheChunkAfterTheLauncherClosed) {
    DevServerProcess server(m_folder / "tree", m_folder / "state");
    std::string first = Run(server.host, server.ca, {"--drive-pause-at", "40"});
    ASSERT_EQ(m_status, 0) << first;
    ASSERT_NE(first.find("download paused at"), std::string::npos) << first;
    EXPECT_EQ(Handovers(), "") << "nothing is started while the sync is paused";
    const uint64_t before = SentBelow("/chunks/");
    EXPECT_GT(before, 0u);
    std::string second = Run(server.host, server.ca);
    EXPECT_EQ(m_status, 0) << second;
    EXPECT_EQ(Handovers(), "VelmoraEac.exe started in " + Work() + "/Orvin with: [/useeac--korea]\n")
        << second;
    ExpectRelease(second);
    // A chunk is asked for twice only when it was on its way as the pause came.
    std::map<std::string, int> asked;
    std::istringstream log(m_folder.Read("state/sent.log"));
    for (std::string path, bytes, range; log >> path >> bytes >> range;)
        if (path.starts_with("/chunks/")) ++asked[path];
    int twice = 0;
    for (const auto& [path, times] : asked) twice += times > 1;
    EXPECT_LE(twice, 64) << "at most the requests on their way at once";
}

// The disk is too small from the start, or another program fills it while an update or an install
// fetches its chunks. The sync takes the room of its files before it fetches, so a disk filled after
// that stops it only where it writes more (the journal of a change in place, List.mfm). Stopped, it
// tells that the disk is full, every file of the client is whole (1.0's or 1.1's), nothing is started
// on a client that is not the release, and the next start on a freed disk finishes.
class ChunkedSyncDiskFull : public ChunkedSyncStopped, public ::testing::WithParamInterface<const char*> {};

TEST_P(ChunkedSyncDiskFull, NoFileIsTornAndTheNextStartOnAFreedDiskFinishes) {
    const std::string name = GetParam();
    if (name == "Install") fs::remove_all(m_folder / "work/Orvin");
    // The working folder moves onto a small disk of its own.
    fs::rename(m_folder / "work", m_folder / "work-before");
    m_folder.MakeFolder("work");
    SmallDisk disk(m_folder / "work", 64 << 20);
    if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a small file system here";
    fs::copy(m_folder / "work-before", m_folder / "work", fs::copy_options::recursive);
    std::function<bool()> fill;
    if (name == "TooSmall")
        disk.LeaveFree(1 << 20);
    else
        fill = [&, this, filled = false]() mutable {
            if (!filled && SentBelow("/chunks/") >= 256 << 10) {
                disk.LeaveFree(0);
                filled = true;
            }
            return false;
        };
    DevServerProcess server(m_folder / "tree", m_folder / "state");
    std::string out = Run(server.host, server.ca, {}, fill);
    if (name == "TooSmall" || Handovers().empty()) {
        EXPECT_NE(out.find(platform::LoadStringById(kDiskFullMessage).substr(0, 40)), std::string::npos)
            << out;
        EXPECT_EQ(Handovers(), "") << "nothing is started on a client that is not the release";
        for (const std::string& path : ListClientFiles(m_folder / "work/Orvin")) {
            if (path == "List.mfm" || path == "Config.ini" || path == "orl.ini") continue;
            const std::string bytes = m_folder.Read("work/Orvin/" + path);
            bool whole = false;
            for (const char* release : {"releases/1.0/", "releases/1.1/"})
                whole = whole || (m_folder.Exists(release + path) && bytes == m_folder.Read(release + path));
            EXPECT_TRUE(whole) << path << " is torn";
        }
        if (name != "Install") {
            EXPECT_EQ(m_folder.Read("work/Orvin/List.mfm").substr(0, 4), std::string("1.0\0", 4));
        }
        disk.MakeRoom();
        out = Run(server.host, server.ca);
    }
    EXPECT_EQ(m_status, 0) << out;
    ExpectRelease(out);
}

INSTANTIATE_TEST_SUITE_P(Rows, ChunkedSyncDiskFull, ::testing::Values("TooSmall", "WhileFetching", "Install"),
                         [](const auto& info) { return std::string(info.param); });

class VerifyCommand : public EndToEnd {
protected:
    void SetUp() override {
        ASSERT_EQ(
            std::system(
                (std::string(ORL_PUBLISH_PATH) + " keygen " + (m_folder / "key") + " >/dev/null").c_str()),
            0);
        m_publishOptions += " --sign " + (m_folder / "key/orl-signing.key");
        m_trustedKeys = m_folder / "key/orl-signing.pub";
        EndToEnd::SetUp();
    }
};

TEST_F(VerifyCommand, FindsAChangedByteAMissingFileAndAnExtraFile) {
    Install("1.1");
    m_folder.Write("work/Orvin/Config.ini", "[Resolution]\r\n");
    DevServerProcess server(m_folder / "tree", m_folder / "state");
    std::string out = Run(server.host, server.ca, {"--verify"});
    EXPECT_EQ(m_status, 0) << out;
    EXPECT_NE(out.find("the client is the release"), std::string::npos) << out;

    SignedTree::FlipByte(m_folder / "work/Orvin/data/world.pak");
    fs::remove(m_folder / "work/Orvin/data/patch.pak");
    m_folder.Write("work/Orvin/data/extra.bin", "not the release's");
    out = Run(server.host, server.ca, {"--verify"});
    EXPECT_EQ(m_status, 1) << out;
    for (const char* line :
         {"differs data/world.pak\n", "missing data/patch.pak\n", "extra data/extra.bin\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_EQ(out.find("Config.ini"), std::string::npos) << "the player's settings are not the release's";
}

// After a verification that failed, the start offers the repair: only the changed and the missing file
// come from the full-client zip, in pieces, and then the start goes on to the update and the hand-over.
TEST_F(VerifyCommand, RepairFetchesOnlyWhatDiffersAndTheClientIsTheReleaseAgain) {
    Install("1.0");
    DevServerProcess server(m_folder / "tree", m_folder / "state");
    SignedTree::FlipByte(m_folder / "work/Orvin/data/world.pak");
    fs::remove(m_folder / "work/Orvin/data/patch.pak");
    EXPECT_NE(Run(server.host, server.ca, {"--verify"}).find("differs data/world.pak"), std::string::npos);
    EXPECT_EQ(m_folder.Read("work/Orvin/Repair.txt"), "data/patch.pak\ndata/world.pak\n");

    std::string out = Run(server.host, server.ca);
    EXPECT_NE(out.find(platform::LoadStringById(kRepairFilesMessage).substr(0, 20)), std::string::npos)
        << out;
    EXPECT_NE(out.find(platform::LoadStringById(kRepairedMessage)), std::string::npos) << out;
    for (int i = 0; i < 1000 && Handovers().find("applied the update") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(Handovers().find("applied the update from 1.0 to 1.1"), std::string::npos) << out;
    fs::remove(m_folder / "work/Orvin/handover.log");  // the stand-in game's own
    out = Run(server.host, server.ca, {"--verify"});
    EXPECT_EQ(m_status, 0) << out;
    EXPECT_FALSE(m_folder.Exists("work/Orvin/Repair.txt"));
    // The zip was only asked for in pieces, far fewer bytes than the whole.
    uint64_t sent = 0;
    std::istringstream log(m_folder.Read("state/sent.log"));
    for (std::string path, bytes, range; log >> path >> bytes >> range;) {
        if (path != "/live/VEL-KOR/full/Velmora_Orvin.zip") continue;
        EXPECT_NE(range, "-");
        sent += std::stoull(bytes);
    }
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, fs::file_size(m_folder / "tree/live/VEL-KOR/full/Velmora_Orvin.zip") / 2);
}

// A release published as chunks: the check takes a file unchanged since the last check from the cache,
// --full reads every file again and counts its damaged chunks, and the repair fetches only those (and
// the missing file's) from the chunk store.
class ChunkedVerify : public VerifyCommand {
protected:
    void SetUp() override {
        m_packBytes = 4 << 20;
        m_publishOptions = " --chunked";
        VerifyCommand::SetUp();
    }
};

TEST_F(ChunkedVerify, FullCheckCountsTheDamagedChunksAndTheRepairFetchesOnlyThose) {
    Install("1.1");
    DevServerProcess server(m_folder / "tree", m_folder / "state");
    std::string out = Run(server.host, server.ca, {"--verify"});
    EXPECT_EQ(m_status, 0) << out;
    // A byte of the pack changes behind the cache's back: its size, time and inode stay.
    const std::string pack = m_folder / "work/Orvin/data/pack.pak";
    const auto modified = fs::last_write_time(pack);
    SignedTree::FlipByte(pack);
    fs::last_write_time(pack, modified);
    fs::remove(m_folder / "work/Orvin/data/patch.pak");
    out = Run(server.host, server.ca, {"--verify"});
    EXPECT_EQ(m_status, 1) << out;
    EXPECT_NE(out.find("missing data/patch.pak\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("data/pack.pak"), std::string::npos) << "the cache vouches for the pack: " << out;
    out = Run(server.host, server.ca, {"--verify", "--full"});
    EXPECT_EQ(m_status, 1) << out;
    EXPECT_NE(out.find("differs data/pack.pak (1 of "), std::string::npos) << out;
    EXPECT_EQ(m_folder.Read("work/Orvin/Repair.txt"), "data/pack.pak\ndata/patch.pak\n");

    const uint64_t chunksBefore = SentBelow("/chunks/");
    out = Run(server.host, server.ca);
    EXPECT_NE(out.find(platform::LoadStringById(kRepairedMessage)), std::string::npos) << out;
    for (const char* path : {"data/pack.pak", "data/patch.pak"})
        EXPECT_TRUE(m_folder.Read("work/Orvin/" + std::string(path)) ==
                    m_folder.Read("releases/1.1/" + std::string(path)))
            << path;
    // One chunk of the pack (at most the longest chunk, stored) and the small file's; never the full
    // client.
    EXPECT_LT(SentBelow("/chunks/") - chunksBefore, content::kMaxChunk + 4096) << out;
    EXPECT_EQ(SentBelow("/live/VEL-KOR/full/"), 0u);
    EXPECT_EQ(Handovers(), "VelmoraEac.exe started in " + Work() + "/Orvin with: [/useeac--korea]\n") << out;
    fs::remove(m_folder / "work/Orvin/handover.log");  // the stand-in game's own
    out = Run(server.host, server.ca, {"--verify", "--full"});
    EXPECT_EQ(m_status, 0) << out;
}

struct FailureCase {
    const char* name;
    const char* message;
};

class EndToEndFailure : public EndToEnd, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EndToEndFailure, EndsInItsMessageWithTheClientIntact) {
    Install("1.0");
    auto before = ClientFiles();
    std::string name = GetParam().name, out;
    if (name == "ServerDown") {
        out = Run("https://localhost:9", TestAuthorityFile());
    } else if (name == "DamagedArchive") {
        // The trailing magic goes; the size stays what the size files announce.
        std::fstream archive(m_folder / ("tree/" + std::string(kUpdateArchive)),
                             std::ios::in | std::ios::out | std::ios::binary);
        archive.seekp(-4, std::ios::end);
        archive.write("\0\0\0\0", 4);
        archive.close();
        out = RunAgainstTree();
    } else {
        HttpsServer server;
        for (const std::string& path : ListClientFiles(m_folder / "tree"))
            server.Serve("/" + path, m_folder.Read("tree/" + path));
        size_t size = fs::file_size(m_folder / ("tree/" + std::string(kUpdateArchive)));
        server.Fail("/" + std::string(kUpdateArchive), HttpFault::CutShort, size / 2);
        out = Run(server.Root(), TestAuthorityFile());
        EXPECT_FALSE(m_folder.Exists("work/Orvin/Update.dat")) << "a cut archive never takes the name";
    }
    EXPECT_EQ(m_status, 0) << out;
    EXPECT_NE(out.find(GetParam().message), std::string::npos) << out;
    EXPECT_NE(out.find("stops after the warning"), std::string::npos) << out;
    EXPECT_EQ(Handovers(), "") << "nothing is started";
    EXPECT_EQ(ClientFiles(), before);
}

INSTANTIATE_TEST_SUITE_P(Failures, EndToEndFailure,
                         ::testing::Values(FailureCase{"ServerDown", "버전정보가 존재하지 않습니다."},
                                           FailureCase{"DamagedArchive", "文件下載失敗"},
                                           FailureCase{"CutShortDownload", "文件下載失敗"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fault while the toolkit starts, before any window exists, still leaves a crash record.
TEST(StartUp, AFaultWhileTheToolkitStartsLeavesACrashRecord) {
    TempFolder work;
    RunOrl(ORL_PATH, work.path(),
           {"QT_QPA_PLATFORM=no-such-platform", "DISPLAY=", "XDG_STATE_HOME=" + (work / "state")}, {}, 60,
           work / "orl.out");
    bool recorded = false;
    for (const auto& entry : fs::directory_iterator(work.path()))
        recorded = recorded || entry.path().filename().string().starts_with("orl.bin ");
    EXPECT_TRUE(recorded) << work.Read("orl.out");
}

}  // namespace
