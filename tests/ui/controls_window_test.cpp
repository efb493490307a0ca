// The player's controls in the real orl program under Xvfb, during a full-client download that the
// speed cap holds back: the status beside the version line and the pause control in the window's free
// space, the space bar that pauses, the menu of the right button and the settings box, each looked at
// on the screen and saved as a picture (build/ui-shots) for a person to look at.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "platform/resources.h"
#include "support/https_server.h"
#include "support/orl_process.h"
#include "support/random_bytes.h"
#include "support/temp_folder.h"
#include "support/x_server.h"
#include "support/zip_builder.h"
#include "ui/shown_window.h"
#include "window/control_ids.h"

namespace {

// Whether image shows picture at (x, y): every fourth pixel of it alike.
bool Shows(const QImage& image, const QImage& picture, int x, int y) {
    if (image.isNull() || picture.isNull()) return false;
    for (int py = 0; py < picture.height(); py += 4)
        for (int px = 0; px < picture.width(); px += 4)
            if (!Near(image.pixelColor(x + px, y + py), picture.pixelColor(px, py))) return false;
    return true;
}

// The pixels of area that differ clearly from the background picture: the text written there.
int Written(const QImage& window, const QImage& background, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!Near(window.pixelColor(x, y), background.pixelColor(x, y), 60)) ++count;
    return count;
}

void Save(const QImage& image, const std::string& name) {
    QDir().mkpath(ORL_UI_SHOTS_DIR);
    image.save(QString(ORL_UI_SHOTS_DIR "/") + QString::fromStdString(name), "PNG");
}

// Grabs the window until seen holds; the last picture, null when it never did within the bound.
QImage WaitFor(ShownWindow& shown, const std::function<bool(const QImage&)>& seen, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        QImage window = shown.Grab();
        if (!window.isNull() && seen(window)) return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

const QRect kStatus(336, 355, 254, 18);
const QPoint kPause(594, 353);

TEST(OrlControls, StatusPauseMenuAndSettingsBoxShowInTheSkin) {
    HttpsServer server;
    TempFolder work;
    // A client that does not compress, held to 64 KB a second: half a minute of download.
    const std::string big = RandomBytes(2 << 20, 1234567);
    WriteZip(work / "client.zip", {{"VelmoraEac.exe", "game"},
                                   {"List.mfm", std::string("1.0") + std::string(9, '\0')},
                                   {"data/big.dat", big, true}});
    const std::string zip = work.Read("client.zip");
    std::filesystem::remove(work / "client.zip");
    server.Serve("/live/VEL-KOR/full/full_index.txt",
                 "Velmora_Orvin.zip " + std::to_string(zip.size()) + "\r\n");
    server.Serve("/live/VEL-KOR/full/Velmora_Orvin.zip", zip);
    work.Write("Orvin/orl.ini", "");
    work.Write("config_stage.ini", "[Download]\r\nEnableStarter=0\r\n");
    work.Write("ORLConfig.ini", "[Type]\r\nlanguage=0\r\nserver=0\r\n[Download]\r\nMaxKBps=64\r\n");
    std::filesystem::create_directories(work / "runtime");
    std::filesystem::permissions(work / "runtime", std::filesystem::perms::owner_all);

    XServer xserver("1920x1080x24");
    ASSERT_FALSE(xserver.display.empty());
    // The driver presses start and agrees to the install; the test does the rest as the player.
    std::future<int> status = std::async(std::launch::async, [&] {
        return RunOrl(ORL_PATH, work.path(),
                      {"DISPLAY=" + xserver.display, "QT_QPA_PLATFORM=xcb", "ORL_WEB_HOST=" + server.Root(),
                       "ORL_COMMUNITY_HOST=" + server.Root(), "ORL_UPDATE_HOST=" + server.Root(),
                       "ORL_CA_BUNDLE=" + TestAuthorityFile(), "XDG_RUNTIME_DIR=" + (work / "runtime"),
                       "XDG_STATE_HOME=" + (work / "state"), "QT_LOGGING_RULES=qt.webenginecontext=false"},
                      {"--drive", "--drive-delay", "500"}, 120, work / "orl.out");
    });
    ShownWindow shown(xserver.display, QSize(760, 429));
    const QImage background = Bitmap(IDB_BACKGROUND_ORVIN);

    // The download runs: the pause control and a status with its speed (a few seconds in).
    QImage downloading = WaitFor(shown, [&](const QImage& window) {
        return Shows(window, Bitmap(IDB_PAUSE), kPause.x(), kPause.y()) &&
               Written(window, background, kStatus) > 150;
    });
    ASSERT_FALSE(downloading.isNull()) << "no status and pause control during the download:\n"
                                       << work.Read("orl.out");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    downloading = shown.Grab();
    Save(downloading, "download.png");
    // Nothing else of the window moved: the version row left of the status and the trough's end.
    for (QPoint p : {QPoint(330, 366), QPoint(616, 360), QPoint(20, 415)})
        EXPECT_TRUE(Near(downloading.pixelColor(p), background.pixelColor(p))) << p.x() << "," << p.y();
    const int running = Written(downloading, background, kStatus);

    // The space bar pauses: the control turns to go on, and the status to the shorter paused line.
    const QPoint origin = shown.Origin();
    shown.Click(origin + QPoint(150, 410), 1);
    shown.PressKey(XK_space);
    QImage paused = WaitFor(
        shown,
        [&](const QImage& window) { return Shows(window, Bitmap(IDB_RESUME), kPause.x(), kPause.y()); }, 10);
    ASSERT_FALSE(paused.isNull()) << "the space bar did not pause:\n" << work.Read("orl.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    paused = shown.Grab();
    Save(paused, "paused.png");
    const int pausedText = Written(paused, background, kStatus);
    EXPECT_GT(pausedText, 50);
    EXPECT_LT(pausedText, running) << "the paused line is shorter than the one with the speed";

    // The right button's menu opens at the pointer in the window's colours: a gold edge, a dark plate.
    const QPoint at = origin + QPoint(150, 410);
    shown.Click(at, 3);
    const QRect menuArea(at, QSize(160, 60));
    QImage menu;
    for (int i = 0; i < 100; ++i) {
        menu = shown.GrabScreen(menuArea);
        if (Near(menu.pixelColor(0, 10), QColor(0xe4, 0xc0, 0x78)) &&
            Near(menu.pixelColor(6, 4), QColor(0x15, 0x12, 0x19)))
            break;
        menu = {};
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(menu.isNull()) << "no menu in the window's colours at the pointer";
    {
        QImage both = shown.GrabScreen(QRect(origin, QSize(760, 429)).united(menuArea));
        Save(both, "menu.png");
    }

    // Its second entry, after the resume, opens the settings box over the window's middle.
    shown.PressKey(XK_Down);
    shown.PressKey(XK_Down);
    shown.PressKey(XK_Return);
    const QImage box = Bitmap(IDB_SETTINGS_BOX);
    const QRect boxArea(origin + QPoint((760 - box.width()) / 2, (429 - box.height()) / 2), box.size());
    QImage settings;
    for (int i = 0; i < 100 && settings.isNull(); ++i) {
        QImage seen = shown.GrabScreen(boxArea);
        // The box's own edge and corners, its field slots and the buttons' pictures.
        if (Near(seen.pixelColor(1, 130), box.pixelColor(1, 130)) &&
            Near(seen.pixelColor(box.width() - 2, 130), box.pixelColor(box.width() - 2, 130)) &&
            Shows(seen, Bitmap(IDB_VERIFY), 293, 137) && Shows(seen, Bitmap(IDB_BOX_CLOSE), 293, 226))
            settings = seen;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(settings.isNull()) << "no settings box in its skin:\n" << work.Read("orl.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    settings = shown.GrabScreen(boxArea);
    Save(shown.GrabScreen(QRect(origin, QSize(760, 429))), "settings.png");
    // Its labels are written on it, and its cap list shows the cap of ORLConfig.ini.
    EXPECT_GT(Written(settings, box, QRect(16, 12, 120, 16)), 40) << "the title";
    EXPECT_GT(Written(settings, box, QRect(16, 46, 140, 14)), 40) << "the cap's label";
    EXPECT_GT(Written(settings, box, QRect(172, 44, 80, 16)), 20) << "the cap";

    // Its close button ends it; the window stays, paused.
    shown.Click(boxArea.topLeft() + QPoint(293 + 33, 226 + 15), 1);
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gone = !Near(shown.GrabScreen(boxArea).pixelColor(1, 130), box.pixelColor(1, 130), 2);
    }
    EXPECT_TRUE(gone) << "the close button left the box open";
    EXPECT_TRUE(Shows(shown.Grab(), Bitmap(IDB_RESUME), kPause.x(), kPause.y()));

    EXPECT_TRUE(shown.Close());
    EXPECT_EQ(status.get(), 0);
    // Closed while paused: the partial and its record stay for the next start.
    EXPECT_TRUE(work.Exists("Velmora_Orvin.zip.part"));
    EXPECT_TRUE(work.Exists("Velmora_Orvin.zip.part.info"));
}

}  // namespace
