// The launcher window at rest: the processor time the whole process tree (window and WebEngine's
// helper processes) of the real launcher takes on an X server with no download, its three banners from
// orl.ini rotating, their pages and the notice page served by orl-devserver on loopback; beside it, a
// bare window with two web views showing the notice page and the first banner from the same server,
// measured in the same run. Then the repaints that pointer movements over the window cause
// (offscreen).
//   build/bin/window_bench
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/plx_app.h"
#include "support/dev_server_process.h"
#include "support/orl_process.h"
#include "support/temp_folder.h"
#include "support/x_server.h"
#include "window/control_ids.h"
#include "window/qt/qt_dialog_host.h"

namespace {

class NoKeys : public platform::IKeyState {
public:
    bool IsEscapeDown() override { return false; }
};

// Processor time in nanoseconds of pid and every process below it, all their threads, from the
// scheduler's own account (finer than the clock ticks of /proc/PID/stat).
std::map<pid_t, long long> TreeNanoseconds(pid_t root) {
    std::map<pid_t, pid_t> parents;
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long ppid = 0;
        fields >> state >> ppid;
        parents[pid] = static_cast<pid_t>(ppid);
        pids.push_back(pid);
    }
    closedir(proc);
    std::map<pid_t, long long> threads;
    for (pid_t pid : pids) {
        bool below = false;
        for (pid_t p = pid; p > 1 && !below; p = parents.count(p) ? parents[p] : 0) below = p == root;
        if (!below) continue;
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* dir = opendir(tasks.c_str());
        if (dir == nullptr) continue;
        while (dirent* task = readdir(dir)) {
            if (task->d_name[0] == '.') continue;
            std::ifstream schedstat(tasks + "/" + task->d_name + "/schedstat");
            long long onCpu = 0;
            if (schedstat >> onCpu) threads[std::atoi(task->d_name)] = onCpu;
        }
        closedir(dir);
    }
    return threads;
}

// The processor time the threads took between two looks; a thread that ended between them is not
// counted, one that began is counted whole.
long long Spent(const std::map<pid_t, long long>& before, const std::map<pid_t, long long>& after) {
    long long spent = 0;
    for (const auto& [tid, ns] : after) {
        auto earlier = before.find(tid);
        spent += ns - (earlier != before.end() ? earlier->second : 0);
    }
    return spent;
}

constexpr auto kSettle = std::chrono::seconds(8);  // the pages load and every banner has been shown
constexpr auto kMeasured = std::chrono::seconds(30);
const char* const kNoticePage = "/notice/launcher_notice_new01.asp";
const char* const kBannerPage = "/banner/1.html";

double CoreShare(long long nanoseconds, double seconds) {
    return static_cast<double>(nanoseconds) / 1e9 / seconds * 100.0;
}

// A plain window of the launcher's size with two web views where the launcher has its panels, in Qt's
// own event loop until it is ended: what an idle window with two web views costs on this machine.
// The pages come from ORL_WEB_HOST, whose certificate the bench's own server made.
int RunBareWindow() {
    QWidget window;
    window.resize(760, 429);
    QWebEngineView notice(&window), banner(&window);
    for (QWebEngineView* view : {&notice, &banner})
        QObject::connect(view->page(), &QWebEnginePage::certificateError,
                         [](const QWebEngineCertificateError& error) {
                             QWebEngineCertificateError answer = error;
                             answer.acceptCertificate();
                         });
    notice.setGeometry(414, 146, 350, 205);
    banner.setGeometry(3, 95, 446, 300);
    const QString host = QString::fromUtf8(std::getenv("ORL_WEB_HOST"));
    notice.load(QUrl(host + kNoticePage));
    banner.load(QUrl(host + kBannerPage));
    window.show();
    return QApplication::exec();
}

// Starts argv in folder with env added, lets it settle, and gives the share of one core its whole
// process tree takes over the measured span; the program is then ended.
double IdleShare(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& folder) {
    std::vector<std::string> environment = EnvironmentWith(env);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1.0;
    std::this_thread::sleep_for(kSettle);
    std::map<pid_t, long long> before = TreeNanoseconds(pid);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kMeasured);
    std::map<pid_t, long long> after = TreeNanoseconds(pid);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return CoreShare(Spent(before, after), seconds);
}

void Move(QWidget* window, int x, int y) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), window->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window, &move);
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The bare window runs on the X server its parent names.
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) {
        QApplication application(argc, argv);
        return RunBareWindow();
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char runtime[] = "/tmp/orl-bench-XXXXXX";
    if (mkdtemp(runtime) == nullptr) return 1;
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    setenv("ORL_UPDATE_HOST", "https://localhost:9", 1);
    setenv("ORL_WEB_HOST", "https://localhost:9", 1);
    QApplication application(argc, argv);
    {
        TempFolder work;
        std::filesystem::current_path(work.path());
        work.Write("config_stage.ini", "[Download]\r\nEnableStarter=0\r\n");
        work.Write("Orvin/orl.ini", "");
        QtDialogHost host;
        NoKeys keys;
        CPLXApp app(host, keys);
        app.InitInstance();
        auto runFor = [&](std::chrono::milliseconds span) {
            auto end = std::chrono::steady_clock::now() + span;
            while (std::chrono::steady_clock::now() < end && app.RunPass()) {
            }
        };
        QWidget* window = host.Window();
        auto paints = [&] {
            int total = host.WindowPaintCount();
            for (int id :
                 {IDC_START, IDC_CLOSE, IDC_REINSTALL, IDC_COMMUNITY, IDC_PROGRESS, IDC_PERCENT, IDC_VERSION})
                total += host.PaintCount(id);
            return total;
        };
        Move(window, 100, 250);
        runFor(std::chrono::milliseconds(300));
        int quiet = paints();
        for (int i = 0; i < 500; ++i) {
            Move(window, 100 + i % 200, 250 + i % 50);
            app.RunPass();
        }
        runFor(std::chrono::milliseconds(300));
        int afterQuiet = paints();
        for (int i = 0; i < 20; ++i) {
            Move(window, i % 2 ? 700 : 100, 400);
            app.RunPass();
        }
        runFor(std::chrono::milliseconds(300));
        int afterButton = paints();
        std::printf("500 pointer movements over the background: %d repaints (goal: 0)\n", afterQuiet - quiet);
        std::printf("20 movements on and off the start button: %d repaints (its picture changes)\n",
                    afterButton - afterQuiet);
        host.DestroyWindow();
        app.RunPass();
        std::filesystem::current_path("/");
    }
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    // The launcher and the bare window each run alone on a private X server, as a player's would,
    // with their pages from one loopback server.
    XServer x("1920x1080x24");
    if (x.display.empty()) {
        std::printf("no X server (Xvfb): the idle figures need one\n");
        return 1;
    }
    TempFolder web;
    std::filesystem::copy(ORL_DEMO_WEB, web.path(), std::filesystem::copy_options::recursive);
    TempFolder serverState;
    DevServerProcess server(web.path(), serverState.path());
    if (server.host.empty()) {
        std::printf("orl-devserver did not start: the idle figures need it\n");
        return 1;
    }
    TempFolder work;
    work.Write("config_stage.ini", "[Download]\r\nEnableStarter=0\r\n");
    std::string banners = "[BannerURL]\r\n";
    const int count = getenv("ONE_BANNER") ? 1 : 3;
    for (int n = 1; n <= count; ++n) banners += std::to_string(n) + "=" + server.host + "/\r\n";
    banners += "[ImageURL]\r\n";
    for (int n = 1; n <= count; ++n)
        banners += std::to_string(n) + "=" + server.host + "/banner/" + std::to_string(n) + ".html\r\n";
    work.Write("Orvin/orl.ini", banners);
    std::filesystem::create_directories(work / "runtime");
    std::filesystem::permissions(work / "runtime", std::filesystem::perms::owner_all);
    const std::vector<std::string> env = {"DISPLAY=" + x.display,
                                          "QT_QPA_PLATFORM=xcb",
                                          "XDG_RUNTIME_DIR=" + (work / "runtime"),
                                          "ORL_UPDATE_HOST=https://localhost:9",
                                          "ORL_WEB_HOST=" + server.host,
                                          "ORL_CA_BUNDLE=" + server.ca,
                                          "QT_LOGGING_RULES=qt.webenginecontext=false"};
    double launcher = IdleShare({ORL_PATH}, env, work.path());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    double bare = IdleShare({self, "--bare"}, env, work.path());
    std::printf(
        "idle launcher, three banners from orl.ini rotating, pages served on loopback: %.2f %% of one core "
        "over %lld s, helper processes included\n",
        launcher, static_cast<long long>(kMeasured.count()));
    std::printf(
        "bare window with two web views, the notice page and the first banner from the same server: "
        "%.2f %% of one core\n",
        bare);
    std::printf("the launcher's rotation costs %.2f points over the bare window (goal: at most 0.40)\n",
                launcher - bare);
    return 0;
}
