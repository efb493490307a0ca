// The real orl program under Xvfb against the loopback HTTPS server: the notice page and three
// banners from orl.ini, the window's pixels once both pages show, and the window manager's close.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>

#include "platform/resources.h"
#include "support/https_server.h"
#include "support/orl_process.h"
#include "support/temp_folder.h"
#include "support/x_server.h"
#include "ui/shown_window.h"

namespace {

std::string Page(const char* color) {
    return std::string("<html><body style=\"margin:0;background:") + color +
           "\"><div style=\"height:2000px\"></div></body></html>";
}

// The notice page inside the notice panel's region, the banner page inside the banner panel's.
bool PagesShown(const QImage& window) {
    return Near(window.pixelColor(414 + 150, 146 + 90), QColor(0, 255, 0)) &&
           Near(window.pixelColor(3 + 200, 95 + 120), QColor(255, 0, 0));
}

// The window class the launcher's desktop entry names.
std::string StartupWMClass() {
    std::ifstream entry(ORL_DESKTOP_FILE);
    for (std::string line; std::getline(entry, line);)
        if (line.starts_with("StartupWMClass=")) return line.substr(line.find('=') + 1);
    return {};
}

// Runs the launcher in work against server on a private X server; the window once shown draws both
// pages (as pagesShown tells), after the window manager closed it and the launcher ended with 0.
// windowClass, when given, gets the class of the shown window.
QImage ShowLauncher(const TempFolder& work, const HttpsServer& server,
                    const std::function<bool(const QImage&)>& pagesShown,
                    std::string* windowClass = nullptr) {
    XServer x("1920x1080x24");
    if (x.display.empty()) return {};
    std::filesystem::create_directories(work / "runtime");
    std::filesystem::permissions(work / "runtime", std::filesystem::perms::owner_all);
    // The test program itself runs offscreen; the launcher shows its window on the X server.
    std::future<int> status = std::async(std::launch::async, [&] {
        return RunOrl(ORL_PATH, work.path(),
                      {"DISPLAY=" + x.display, "QT_QPA_PLATFORM=xcb", "ORL_WEB_HOST=" + server.Root(),
                       "ORL_COMMUNITY_HOST=" + server.Root(), "ORL_UPDATE_HOST=" + server.Root(),
                       "ORL_CA_BUNDLE=" + TestAuthorityFile(), "XDG_RUNTIME_DIR=" + (work / "runtime"),
                       "XDG_STATE_HOME=" + (work / "state"), "QT_LOGGING_RULES=qt.webenginecontext=false"},
                      {}, 90);
    });
    // The pages load and paint in WebEngine's own processes: look at the screen until both show.
    ShownWindow shown(x.display, QSize(760, 429));
    QImage window;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           status.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout) {
        QImage seen = shown.Grab();
        if (!seen.isNull() && windowClass != nullptr && windowClass->empty())
            *windowClass = shown.WindowClass();
        if (!seen.isNull() && pagesShown(seen)) {
            window = seen;
            break;
        }
    }
    bool closed = shown.Close();
    EXPECT_TRUE(closed);
    EXPECT_EQ(status.get(), 0);
    return window;
}

TEST(OrlWindow, ShowsTheSkinTheDotsAndThePages) {
    HttpsServer server;
    server.Serve("/notice/launcher_notice_new01.asp", Page("#00ff00"));
    for (int i = 1; i <= 3; ++i) server.Serve("/banner/" + std::to_string(i) + ".html", Page("#ff0000"));
    TempFolder work;
    std::string banners = "[BannerURL]\r\n", pages = "[ImageURL]\r\n";
    for (int i = 1; i <= 3; ++i) {
        banners += std::to_string(i) + "=https://shop.example/" + std::to_string(i) + "\r\n";
        pages += std::to_string(i) + "=" + server.Root() + "/banner/" + std::to_string(i) + ".html\r\n";
    }
    work.Write("Orvin/orl.ini", banners + pages);
    work.Write("config_stage.ini", "[Download]\r\nEnableStarter=0\r\n");
    std::string windowClass;
    QImage window = ShowLauncher(work, server, PagesShown, &windowClass);
    ASSERT_FALSE(window.isNull()) << "the window never showed both pages";
    EXPECT_EQ(windowClass, StartupWMClass()) << "the desktop entry finds the window by its class";

    // The background where no control lies.
    QImage background = Bitmap(237);
    for (QPoint p : {QPoint(200, 40), QPoint(600, 60), QPoint(20, 415)})
        EXPECT_TRUE(Near(window.pixelColor(p), background.pixelColor(p))) << p.x() << "," << p.y();
    // The start button's picture at (619, 358), normal or pressed.
    for (QPoint inside : {QPoint(20, 20), QPoint(66, 33), QPoint(110, 50)}) {
        QColor shown = window.pixelColor(QPoint(619, 358) + inside);
        EXPECT_TRUE(Near(shown, Bitmap(152).pixelColor(inside)) ||
                    Near(shown, Bitmap(153).pixelColor(inside)))
            << inside.x() << "," << inside.y();
    }
    // Three dots at x 172, 198 and 224, one of them the dot on show.
    int on = 0;
    for (int x0 : {172, 198, 224}) {
        QColor shown = window.pixelColor(x0 + 6, 332 + 6);
        bool isOn = Near(shown, Bitmap(224).pixelColor(6, 6), 40);
        bool isOff = Near(shown, Bitmap(225).pixelColor(6, 6), 40);
        EXPECT_TRUE(isOn || isOff) << x0;
        on += isOn;
    }
    EXPECT_EQ(on, 1);
}

// The banners rotate every three seconds: in every picture of the window, the lit dot is the one of
// the banner on show, and each banner shows in its turn.
TEST(OrlWindow, TheLitDotIsTheBannerOnShow) {
    const QColor colors[] = {QColor(255, 0, 0), QColor(0, 0, 255), QColor(255, 255, 0)};
    HttpsServer server;
    server.Serve("/notice/launcher_notice_new01.asp", Page("#00ff00"));
    for (int i = 0; i < 3; ++i)
        server.Serve("/banner/" + std::to_string(i + 1) + ".html",
                     Page(colors[i].name().toStdString().c_str()));
    TempFolder work;
    std::string banners = "[BannerURL]\r\n", pages = "[ImageURL]\r\n";
    for (int i = 1; i <= 3; ++i) {
        banners += std::to_string(i) + "=https://shop.example/" + std::to_string(i) + "\r\n";
        pages += std::to_string(i) + "=" + server.Root() + "/banner/" + std::to_string(i) + ".html\r\n";
    }
    work.Write("Orvin/orl.ini", banners + pages);
    work.Write("config_stage.ini", "[Download]\r\nEnableStarter=0\r\n");
    const QColor dotOn = Bitmap(224).pixelColor(6, 6);
    std::set<int> seen;
    int pictures = 0, mismatches = 0;
    QImage window = ShowLauncher(work, server, [&](const QImage& shown) {
        int banner = -1, lit = -1, litCount = 0;
        for (int i = 0; i < 3; ++i) {
            if (Near(shown.pixelColor(3 + 200, 95 + 120), colors[i])) banner = i;
            if (Near(shown.pixelColor(172 + 26 * i + 6, 332 + 6), dotOn, 40)) {
                lit = i;
                ++litCount;
            }
        }
        if (banner < 0 || litCount != 1) return false;
        ++pictures;
        if (banner != lit) ++mismatches;
        seen.insert(banner);
        return seen.size() == 3 && pictures >= 40;
    });
    ASSERT_FALSE(window.isNull()) << "the three banners did not all show";
    EXPECT_EQ(mismatches, 0) << "of " << pictures << " pictures";
}

// Without banners in orl.ini the built-in banner lies above the notice panel in the z-order, and once
// its page has loaded it is 432 pixels wide: it shows only its region, and the notice panel stays
// whole from its left edge on.
TEST(OrlWindow, BuiltInBannerLeavesTheNoticePanelWhole) {
    HttpsServer server;
    server.Serve("/notice/launcher_notice_new01.asp", Page("#00ff00"));
    server.Serve("/launcher/new_banner_L.html", Page("#ff0000"));
    TempFolder work;
    work.Write("Orvin/orl.ini", "");
    work.Write("config_stage.ini", "[Download]\r\nEnableStarter=0\r\n");
    // The region's left column, x 15, shows the page only after the move that follows the load.
    QImage window = ShowLauncher(work, server, [](const QImage& seen) {
        return Near(seen.pixelColor(414 + 150, 146 + 90), QColor(0, 255, 0)) &&
               Near(seen.pixelColor(15, 200), QColor(255, 0, 0));
    });
    ASSERT_FALSE(window.isNull()) << "the window never showed both pages";
    for (int x = 414 + 5; x < 414 + 40; x += 5)
        EXPECT_TRUE(Near(window.pixelColor(x, 146 + 90), QColor(0, 255, 0))) << x;
    QImage background = Bitmap(237);
    for (QPoint p : {QPoint(397, 200), QPoint(100, 111), QPoint(100, 330)})
        EXPECT_TRUE(Near(window.pixelColor(p), background.pixelColor(p))) << p.x() << "," << p.y();
}

}  // namespace
