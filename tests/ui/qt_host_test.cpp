/*
 * Drives a QtDialogHost built from the IDD_ORL_DIALOG template with Google Test cases covering
 * control geometry, pictures, repaint counts, pointer and key routing, combo boxes, colours,
 * fonts, message boxes, timers, modal boxes, the launcher progress signal and the web panel. The
 * fixture creates the dialog in SetUp with an EventRecorder as its event sink, so each test reads
 * what the host reported from the recorder's log, timer and web vectors. ShowAt places and shows
 * the window, then pumps until at least one window paint has happened, so paint counts and grabs
 * taken after it reflect a drawn window. Modal boxes are answered by zero-interval timers armed
 * with WhenLoopRuns before the blocking call, because that call only returns once its box has
 * ended.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/resources.h"
#include "support/session_bus.h"
#include "ui/launcher_entry_listener.h"
#include "window/control_ids.h"
#include "window/dialog_templates.h"
#include "window/qt/qt_dialog_host.h"

namespace {

// One web notification as the recorder stores it, so a test can check their order and that each
// names the same control, page and URL.
struct WebEvent {
    bool navigated;  // true: navigation completed; false: document completed
    int id;
    // The web test compares this with the address of the view's QWebEnginePage, cast to an
    // integer.
    uintptr_t browser;
    std::string url;
};

// What the host reports, in order, as short lines ("down 1 745 15", "command 1045 0").
class EventRecorder : public IDialogEvents {
public:
    // Besides logging, hands the button flags to onMove so a test can react in the middle of a
    // drag, as the drag test does by starting a window drag while MK_LBUTTON is set.
    void OnMouseMove(unsigned flags, int x, int y) override {
        Log("move", flags, x, y);
        if (onMove) onMove(flags);
    }
    void OnLButtonDown(unsigned flags, int x, int y) override { Log("down", flags, x, y); }
    void OnLButtonUp(unsigned flags, int x, int y) override { Log("up", flags, x, y); }
    void OnRButtonUp(unsigned flags, int x, int y) override { Log("rup", flags, x, y); }
    // Returns takeKeys, false unless a test sets it, as the recorder's answer to whether it took
    // the key.
    bool OnKeyDown(unsigned key) override {
        log.push_back("key " + std::to_string(key));
        return takeKeys;
    }
    void OnSetFocus() override { log.push_back("focus"); }
    // Ids go to their own vector and not the log, so timer ticks never disturb tests that compare
    // the whole log; onTimer lets a test act inside the tick, such as killing that timer.
    void OnTimer(unsigned id) override {
        timers.push_back(id);
        if (onTimer) onTimer(id);
    }
    // Logged as "command <id> <notification>", the form the click and selection tests rebuild with
    // std::to_string.
    void OnCommand(int controlId, int notification) override {
        log.push_back("command " + std::to_string(controlId) + " " + std::to_string(notification));
    }
    void OnWebNavigateComplete(int controlId, uintptr_t browser, const std::string& url) override {
        web.push_back({true, controlId, browser, url});
    }
    void OnWebDocumentComplete(int controlId, uintptr_t browser, const std::string& url) override {
        web.push_back({false, controlId, browser, url});
    }
    // The host asks for the background picture through this; the redraw test switches it to
    // IDB_BACKGROUND_KESSA before calling RedrawWindow.
    int BackgroundBitmapId() override { return background; }

    // Exact match against any whole logged line, at any position.
    bool Logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    std::vector<std::string> log;
    std::vector<unsigned> timers;
    std::vector<WebEvent> web;
    std::function<void(unsigned flags)> onMove;
    std::function<void(unsigned id)> onTimer;
    // Starts at the Orvin background, the picture the pixel tests compare the window against.
    int background = IDB_BACKGROUND_ORVIN;
    bool takeKeys = false;

private:
    // Builds lines such as "down 1 745 15": event name, flags, then window x and y, separated by
    // single spaces.
    void Log(const char* what, unsigned flags, int x, int y) {
        log.push_back(std::string(what) + " " + std::to_string(flags) + " " + std::to_string(x) + " " +
                      std::to_string(y));
    }
};

// Decodes the BMP bytes of a bitmap resource so tests can compare the window's pixels with the
// picture the host was given.
QImage BitmapImage(int id) {
    std::span<const uint8_t> bytes = platform::BitmapResource(id);
    return QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "BMP");
}

// Runs action on the first round of the next event loop, inside a modal box's own loop when one is
// run next. The timer belongs to the test, so an action that never ran dies with it.
void WhenLoopRuns(QTimer& timer, std::function<void()> action) {
    // Single-shot, so the action runs once even though the loop keeps spinning; the zero interval
    // fires as soon as whichever event loop is running next processes timers.
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, std::move(action));
    timer.start(0);
}

// Drops the alpha byte so pixels compare as 0xRRGGBB: an opaque red 0xFFFF0000 becomes 0xFF0000.
QRgb Rgb(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

// Each test gets a fresh host whose dialog is created in SetUp; events is declared before host, so
// the recorder is destroyed after the host that reports to it.
class QtHostTest : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running when the dialog cannot be created.
    void SetUp() override { ASSERT_TRUE(host.CreateDialogWindow(IDD_ORL_DIALOG, &events)); }

    // Drains until done holds; false when it still does not after a generous bound.
    bool PumpUntil(const std::function<bool()>& done, int boundMs = 10000) {
        // done is checked before each slice, so a condition that already holds returns at once
        // without pumping.
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done()) {
            if (elapsed.elapsed() > boundMs) return false;
            host.PumpEvents(10);
        }
        return true;
    }

    // Lets every repaint that is due happen.
    void Settle() {
        // A fixed five passes of 20 ms each, with no condition to wait on.
        for (int i = 0; i < 5; ++i) host.PumpEvents(20);
    }

    void ShowAt(int x, int y) {
        // 760 by 429 is the dialog's own size, checked in the first test, so this only places the
        // window.
        host.MoveWindow({x, y, 760, 429});
        host.ShowWindow();
        ASSERT_TRUE(PumpUntil([&] { return host.WindowPaintCount() > 0; }));
        Settle();
    }

    // The native window QTest needs in order to deliver mouse events at window coordinates.
    QWindow* Handle() { return host.Window()->windowHandle(); }

    // Converted to RGB32 like the BitmapImage results, so both sides of a pixel comparison come
    // from the same format.
    QImage GrabWindow() { return host.Window()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    EventRecorder events;
    QtDialogHost host;
};

TEST_F(QtHostTest, EveryControlStandsAtItsTemplateRectangle) {
    // Checks the frameless 760 by 429 window and, for each template control, the host's rectangle,
    // the widget's corner mapped into the window and its width.
    const DialogTemplate* dialog = FindDialogTemplate(IDD_ORL_DIALOG);
    EXPECT_EQ(host.Window()->size(), QSize(760, 429));
    EXPECT_TRUE(host.Window()->windowFlags() & Qt::FramelessWindowHint);
    for (const ControlTemplate& control : dialog->controls) {
        SCOPED_TRACE(control.id);
        EXPECT_EQ(host.ControlRect(control.id), control.rect);
        QWidget* widget = host.ControlWidget(control.id);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->mapTo(host.Window(), QPoint()), QPoint(control.rect.x, control.rect.y));
        EXPECT_EQ(widget->width(), control.rect.width);
        // A drop-down box's rectangle includes its open list; only the field stays on the window.
        if (control.kind == ControlKind::ComboBox) {
            // 21 is the closed field's height the test expects, whatever height the template gives
            // the box.
            EXPECT_EQ(widget->height(), 21);
        } else {
            EXPECT_EQ(widget->height(), control.rect.height);
        }
    }
    EXPECT_NE(qobject_cast<QWebEngineView*>(host.ControlWidget(IDC_EXPLORER_NOTICE)), nullptr);
    EXPECT_NE(qobject_cast<QComboBox*>(host.ControlWidget(IDC_SERVER)), nullptr);
    // The percent label starts at "0%" before any text is set.
    EXPECT_EQ(host.ControlText(IDC_PERCENT), "0%");
}

TEST_F(QtHostTest, PictureGivesImageControlItsSizeAndKeepsItsCorner) {
    // Setting the picture resizes the control to the bitmap's 132 by 66; no MoveControl precedes
    // it, so the expected corner (-200, -100) is where the control already stood.
    host.SetControlImage(IDC_START, IDB_START);
    auto info = platform::BitmapResourceInfo(IDB_START);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 132);
    EXPECT_EQ(info->height, 66);
    EXPECT_EQ(host.ControlRect(IDC_START), (Rect{-200, -100, 132, 66}));
    EXPECT_EQ(host.ControlWidget(IDC_START)->geometry(), QRect(-200, -100, 132, 66));
}

TEST_F(QtHostTest, NoPictureLeavesTheControlSize) {
    host.MoveControl(IDC_START, {619, 358, 142, 50}, true);
    // Id 0 stands for no picture: the 142 by 50 rectangle from MoveControl stays.
    host.SetControlImage(IDC_START, 0);
    EXPECT_EQ(host.ControlRect(IDC_START), (Rect{619, 358, 142, 50}));
}

TEST_F(QtHostTest, WiderRectangleShowsThePictureScaled) {
    // The 12 by 12 progress picture stretched to 544 by 15 must keep each source pixel's colour at
    // the centre of its scaled cell.
    host.MoveControl(IDC_PROGRESS, {40, 378, 544, 15}, true);
    QImage bar = host.ControlWidget(IDC_PROGRESS)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage picture = BitmapImage(IDB_PROGRESS).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), QSize(12, 12));
    ASSERT_EQ(bar.size(), QSize(544, 15));
    // The middle of each picture cell, wherever the scaled picture puts it.
    for (int px = 0; px < 12; ++px) {
        for (int py = 0; py < 12; ++py) {
            // Example: px 0 gives x = 0.5 * 544 / 12 = 22.67, truncated to 22; py 11 gives y =
            // 11.5 * 15 / 12 = 14.375, truncated to 14, the bar's last row.
            int x = static_cast<int>((px + 0.5) * 544 / 12);
            int y = static_cast<int>((py + 0.5) * 15 / 12);
            ASSERT_EQ(Rgb(bar, x, y), Rgb(picture, px, py)) << px << "," << py;
        }
    }
}

TEST_F(QtHostTest, SamePictureTextOrRectangleAgainDoesNotRepaint) {
    host.MoveControl(IDC_START, {619, 358, 142, 50}, true);
    host.SetControlImage(IDC_START, IDB_START);
    host.MoveControl(IDC_VERSION, {31, 353, 302, 20}, true);
    host.SetControlText(IDC_VERSION, "Version : 1.0.0.1 - Orvin");
    ShowAt(0, 0);
    // Paint counts taken after ShowAt are the baseline for the no-change and change checks below.
    const int startPaints = host.PaintCount(IDC_START);
    const int versionPaints = host.PaintCount(IDC_VERSION);
    ASSERT_GT(startPaints, 0);
    ASSERT_GT(versionPaints, 0);

    // Reapplying the same picture, text and rectangle must leave both paint counts unchanged.
    host.SetControlImage(IDC_START, IDB_START);
    host.SetControlText(IDC_VERSION, "Version : 1.0.0.1 - Orvin");
    host.MoveControl(IDC_VERSION, {31, 353, 302, 20}, true);
    Settle();
    EXPECT_EQ(host.PaintCount(IDC_START), startPaints);
    EXPECT_EQ(host.PaintCount(IDC_VERSION), versionPaints);

    // A different picture and a different version string must each cause a repaint.
    host.SetControlImage(IDC_START, IDB_START_HOVER);
    host.SetControlText(IDC_VERSION, "Version : 1.0.0.2 - Orvin");
    Settle();
    EXPECT_GT(host.PaintCount(IDC_START), startPaints);
    EXPECT_GT(host.PaintCount(IDC_VERSION), versionPaints);
}

TEST_F(QtHostTest, PointerMovementAloneDoesNotRepaint) {
    host.MoveControl(IDC_START, {619, 358, 142, 50}, true);
    host.SetControlImage(IDC_START, IDB_START);
    ShowAt(0, 0);
    const int windowPaints = host.WindowPaintCount();
    const int startPaints = host.PaintCount(IDC_START);
    // Moves from x 300 to 700 in 40-pixel steps at y 380; 660 is the tenth step, so its logged
    // move proves the pointer reached the recorder while neither the window nor the picture
    // repainted.
    for (int x = 300; x <= 700; x += 40) QTest::mouseMove(Handle(), QPoint(x, 380));
    Settle();
    EXPECT_TRUE(events.Logged("move 0 660 380"));
    EXPECT_EQ(host.WindowPaintCount(), windowPaints);
    EXPECT_EQ(host.PaintCount(IDC_START), startPaints);
}

TEST_F(QtHostTest, PointerOverPicturesReachesTheWindowInWindowCoordinates) {
    ShowAt(0, 0);
    QTest::mouseMove(Handle(), QPoint(745, 15));
    // Clears the entering move so only the press, the move with the button held and the release
    // remain.
    events.log.clear();
    // The close picture lies under this point; it lets the pointer through.
    QTest::mousePress(Handle(), Qt::LeftButton, {}, QPoint(745, 15));
    QTest::mouseMove(Handle(), QPoint(746, 16));
    QTest::mouseRelease(Handle(), Qt::LeftButton, {}, QPoint(746, 16));
    // Flags are 1 while the left button is held and 0 on release; positions are the same window
    // coordinates given to QTest.
    std::vector<std::string> expected = {"down 1 745 15", "move 1 746 16", "up 0 746 16"};
    std::vector<std::string> pointer;
    for (const std::string& line : events.log) {
        // Focus lines are filtered out so that only pointer lines are compared.
        if (line != "focus") pointer.push_back(line);
    }
    EXPECT_EQ(pointer, expected);
}

TEST_F(QtHostTest, BannerDotNotifiesItsClickInsteadOfThePointer) {
    // (204, 338) is the middle of the 13 by 13 dot at (198, 332); the press must reach the host as
    // a BN_CLICKED command for IDC_DOT2 and not as a pointer down.
    host.MoveControl(IDC_DOT2, {198, 332, 13, 13}, true);
    host.SetControlImage(IDC_DOT2, IDB_DOT_ON);
    ShowAt(0, 0);
    QTest::mousePress(Handle(), Qt::LeftButton, {}, QPoint(204, 338));
    QTest::mouseRelease(Handle(), Qt::LeftButton, {}, QPoint(204, 338));
    EXPECT_TRUE(events.Logged("command " + std::to_string(IDC_DOT2) + " " + std::to_string(BN_CLICKED)));
    EXPECT_FALSE(events.Logged("down 1 204 338"));
}

TEST_F(QtHostTest, DragMovesTheWindowWithThePointerUntilRelease) {
    // The window starts at (100, 50); once onMove calls BeginWindowDrag on a move with the button
    // down, later moves shift the window by the pointer's travel.
    ShowAt(100, 50);
    events.onMove = [&](unsigned flags) {
        if ((flags & MK_LBUTTON) != 0) host.BeginWindowDrag();
    };
    QTest::mousePress(Handle(), Qt::LeftButton, {}, QPoint(300, 60));
    QTest::mouseMove(Handle(), QPoint(310, 60));
    ASSERT_TRUE(events.Logged("move 1 310 60"));
    // The window has not moved yet: these window coordinates are 30 and 20 pixels further on screen.
    QTest::mouseMove(Handle(), QPoint(340, 80));
    // Travel from (310, 60) to (340, 80) is 30 and 20, so (100, 50) becomes (130, 70); the drag
    // takes that move, and it is not logged.
    EXPECT_EQ(host.Window()->pos(), QPoint(130, 70));
    EXPECT_FALSE(events.Logged("move 1 340 80"));
    // The release ends the drag without reaching the recorder as an up.
    QTest::mouseRelease(Handle(), Qt::LeftButton, {}, QPoint(310, 60));
    EXPECT_FALSE(events.Logged("up 0 310 60"));

    // With onMove cleared no new drag starts: the window stays at (130, 70) and the move reaches
    // the recorder with flags 0.
    events.onMove = nullptr;
    QTest::mouseMove(Handle(), QPoint(200, 100));
    EXPECT_EQ(host.Window()->pos(), QPoint(130, 70));
    EXPECT_TRUE(events.Logged("move 0 200 100"));
}

TEST_F(QtHostTest, ComboListIsWhiteOnItsColourAndFieldTakesTheControlColours) {
    // The list gets a black base and white text; the SetControlColors call makes the closed field
    // white text on black cells over a blue field.
    host.ComboSetBackgroundColor(IDC_SERVER, 0x000000);
    host.SetControlColors(IDC_SERVER, 0xFFFFFF, 0x000000, 0x0000FF);
    auto* combo = static_cast<QComboBox*>(host.ControlWidget(IDC_SERVER));
    QPalette list = combo->view()->palette();
    EXPECT_EQ(list.color(QPalette::Base), QColor(0, 0, 0));
    EXPECT_EQ(list.color(QPalette::Text), QColor(255, 255, 255));

    host.ComboAddString(IDC_SERVER, " Orvin");
    host.ComboAddString(IDC_SERVER, " Kessa");
    host.ComboSetCurSel(IDC_SERVER, 0);
    host.MoveControl(IDC_SERVER, {290, 399, 74, 150}, true);
    ShowAt(0, 0);
    Settle();
    // The edit field: white text on black cells over the blue field.
    QImage field = combo->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Counts exact blue, exact black and light pixels across the field; light takes any pixel with
    // all three channels above 160, so blended text edges count too.
    int blue = 0, black = 0, light = 0;
    for (int y = 0; y < field.height(); ++y)
        for (int x = 0; x < field.width(); ++x) {
            QColor c = field.pixelColor(x, y);
            blue += c.rgb() == qRgb(0, 0, 255);
            black += c.rgb() == qRgb(0, 0, 0);
            light += c.red() > 160 && c.green() > 160 && c.blue() > 160;
        }
    EXPECT_GT(blue, 100) << "blue field";
    EXPECT_GT(black, 50) << "black cells";
    EXPECT_GT(light, 10) << "white text";
    // Row 2 at mid-width lies above the text cells, so it must be the pure blue field.
    EXPECT_EQ(Rgb(field, field.width() / 2, 2), 0x0000FFu) << "the field above the cells is blue";
    // The list is opened only to grab its view and is closed again before the checks.
    combo->showPopup();
    Settle();
    QImage shown = combo->view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    combo->hidePopup();
    ASSERT_GT(shown.width(), 10);
    ASSERT_GT(shown.height(), 10);
    // Right of the rows' short texts, the list shows its own background.
    EXPECT_EQ(Rgb(shown, shown.width() - 4, shown.height() - 4), 0x000000u);
}

TEST_F(QtHostTest, PlayerPickingAComboRowNotifiesAndProgramSelectionDoesNot) {
    host.ComboAddString(IDC_SERVER, " Orvin");
    // Insert at -1 appends and returns index 1; insert at 0 puts " Lirra" first and pushes the
    // rest down, so " Kessa" ends at index 2.
    EXPECT_EQ(host.ComboInsertString(IDC_SERVER, -1, " Kessa"), 1);
    EXPECT_EQ(host.ComboInsertString(IDC_SERVER, 0, " Lirra"), 0);
    EXPECT_EQ(host.ComboItemText(IDC_SERVER, 2), " Kessa");
    // Index 3 is past the end of three rows and reads as an empty string.
    EXPECT_EQ(host.ComboItemText(IDC_SERVER, 3), "");
    host.ComboSetCurSel(IDC_SERVER, 0);
    // Selecting 7, past the end, clears the selection to -1; none of these program calls logs a
    // command.
    host.ComboSetCurSel(IDC_SERVER, 7);
    EXPECT_EQ(host.ComboGetCurSel(IDC_SERVER), -1);
    host.ComboSetCurSel(IDC_SERVER, 0);
    EXPECT_TRUE(events.log.empty());

    // Down from row 0 moves to row 1 and, as the player's choice, logs CBN_SELCHANGE.
    QTest::keyClick(host.ControlWidget(IDC_SERVER), Qt::Key_Down);
    EXPECT_EQ(host.ComboGetCurSel(IDC_SERVER), 1);
    EXPECT_TRUE(events.Logged("command " + std::to_string(IDC_SERVER) + " " + std::to_string(CBN_SELCHANGE)));
}

// A text set on a combo box shows in its field (the server list's "Server : " prefix) until the player
// picks another row.
TEST_F(QtHostTest, TextSetOnAComboShowsInItsFieldUntilAnotherRowIsPicked) {
    host.ComboAddString(IDC_SERVER, " Orvin");
    host.ComboAddString(IDC_SERVER, " Kessa");
    host.MoveControl(IDC_SERVER, {290, 399, 74, 150}, true);
    host.ComboSetCurSel(IDC_SERVER, 1);
    ShowAt(0, 0);
    Settle();
    QWidget* combo = host.ControlWidget(IDC_SERVER);
    QImage plain = combo->grab().toImage();
    // The set text differs from the row text " Kessa", so a changed grab shows the field draws the
    // set text.
    host.SetControlText(IDC_SERVER, "Server :  Kessa");
    Settle();
    EXPECT_NE(combo->grab().toImage(), plain) << "the field shows the text";
    EXPECT_EQ(host.ControlText(IDC_SERVER), "Server :  Kessa");
    // Up from row 1 picks row 0, and the field drops the set text for that row's " Orvin".
    QTest::keyClick(combo, Qt::Key_Up);
    Settle();
    EXPECT_EQ(host.ControlText(IDC_SERVER), " Orvin");
}

TEST_F(QtHostTest, CheckBoxAndButtonClicksNotify) {
    // SetCheck from the program logs nothing; the click then toggles 1 to 0 and logs a command
    // with notification 0, and the button click logs a second one, in click order.
    host.SetCheck(IDC_WINDOW_MODE, 1);
    EXPECT_EQ(host.GetCheck(IDC_WINDOW_MODE), 1);
    EXPECT_TRUE(events.log.empty());
    static_cast<QCheckBox*>(host.ControlWidget(IDC_WINDOW_MODE))->click();
    EXPECT_EQ(host.GetCheck(IDC_WINDOW_MODE), 0);
    static_cast<QPushButton*>(host.ControlWidget(IDC_START_BUTTON))->click();
    std::vector<std::string> expected = {"command 1035 0", "command 1003 0"};
    EXPECT_EQ(events.log, expected);
}

TEST_F(QtHostTest, TextColoursAndTheTransparentVersionLine) {
    host.MoveControl(IDC_PERCENT, {40, 380, 26, 13}, true);
    host.SetControlText(IDC_PERCENT, "50%");
    host.SetControlColors(IDC_PERCENT, 0xFFFFFF, 0x2A2722, kTransparent);
    host.MoveControl(IDC_VERSION, {31, 353, 302, 20}, true);
    host.SetControlText(IDC_VERSION, "V");
    host.SetControlColors(IDC_VERSION, 0xFFFFFF, kTransparent, kTransparent);
    ShowAt(0, 0);
    QImage window = GrabWindow();
    QImage background = BitmapImage(IDB_BACKGROUND_ORVIN).convertToFormat(QImage::Format_RGB32);
    // (65, 392) is the last pixel of the 26 by 13 percent box, right of the short "50%", so it
    // shows the label's 0x2A2722 background.
    EXPECT_EQ(Rgb(window, 40 + 25, 380 + 12), 0x2A2722u);
    // Near the version box's bottom-right corner, past the single letter, the transparent label
    // must let the window background through pixel for pixel.
    EXPECT_EQ(Rgb(window, 31 + 300, 353 + 18), Rgb(background, 31 + 300, 353 + 18));
}

// The progress label's box is 6 pixels a character and 2 more: "100%" fits it whole, with the
// label's own colour left at its right edge.
TEST_F(QtHostTest, ProgressLabelShowsAllOfHundredPercentInItsBox) {
    host.MoveControl(IDC_PERCENT, {40, 380, 26, 13}, true);
    host.SetControlText(IDC_PERCENT, "100%");
    host.SetControlColors(IDC_PERCENT, 0xFFFFFF, 0x2A2722, kTransparent);
    ShowAt(0, 0);
    QImage window = GrabWindow();
    // Stays -1 when no pixel differs from the label colour; otherwise it ends as the largest
    // column with any differing pixel.
    int rightmostInk = -1;
    for (int x = 0; x < 26; ++x)
        for (int y = 0; y < 13; ++y)
            if (Rgb(window, 40 + x, 380 + y) != 0x2A2722u) rightmostInk = std::max(rightmostInk, x);
    // Ink past column 12 means text reaches beyond half the box; stopping before column 25 means
    // the last column keeps the label colour, so no glyph was clipped.
    EXPECT_GT(rightmostInk, 12) << "the label shows its text";
    EXPECT_LT(rightmostInk, 25) << "nothing of the text is cut at the box's right edge";
}

TEST_F(QtHostTest, VersionFontIsTheKoreanSerifAndOtherFacesTheSans) {
    // The first face must resolve to the Noto Serif CJK KR family, and "MS Sans Serif" below to
    // the application's default family, each keeping its point size.
    host.SetControlFont(IDC_VERSION, "궁서", 10);
    QFontInfo version(host.ControlWidget(IDC_VERSION)->font());
    EXPECT_EQ(version.family(), "Noto Serif CJK KR");
    EXPECT_EQ(version.pointSize(), 10);
    host.SetControlFont(IDC_PERCENT, "MS Sans Serif", 9);
    QFontInfo percent(host.ControlWidget(IDC_PERCENT)->font());
    EXPECT_EQ(percent.family(), QFontInfo(QApplication::font()).family());
    EXPECT_EQ(percent.pointSize(), 9);
}

TEST_F(QtHostTest, RedrawPaintsTheBackgroundTheWindowNamesNow) {
    ShowAt(0, 0);
    QImage orvin = BitmapImage(IDB_BACKGROUND_ORVIN).convertToFormat(QImage::Format_RGB32);
    QImage kessa = BitmapImage(IDB_BACKGROUND_KESSA).convertToFormat(QImage::Format_RGB32);
    // A point where the two backgrounds differ.
    QPoint at(-1, -1);
    // Scans every third pixel of the left 300 columns and stops at the first difference; the outer
    // condition ends the rows once one is found.
    for (int y = 0; y < 429 && at.x() < 0; y += 3) {
        for (int x = 0; x < 300; x += 3) {
            if (Rgb(orvin, x, y) != Rgb(kessa, x, y)) {
                at = QPoint(x, y);
                break;
            }
        }
    }
    ASSERT_GE(at.x(), 0);
    EXPECT_EQ(Rgb(GrabWindow(), at.x(), at.y()), Rgb(orvin, at.x(), at.y()));
    const int paints = host.WindowPaintCount();
    // The recorder now names the other background; RedrawWindow must repaint and the sampled pixel
    // must follow the new picture.
    events.background = IDB_BACKGROUND_KESSA;
    host.RedrawWindow();
    EXPECT_GT(host.WindowPaintCount(), paints);
    EXPECT_EQ(Rgb(GrabWindow(), at.x(), at.y()), Rgb(kessa, at.x(), at.y()));
}

TEST_F(QtHostTest, MessageBoxHookAnswersWithoutShowingABox) {
    std::vector<std::string> asked;
    // With answerBoxes set, MessageBox hands it text, caption and flags and returns its answer;
    // the lambda gives IDCANCEL when no modal widget is active, so IDCANCEL shows no box was open.
    host.answerBoxes = [&](const std::string& text, const std::string& caption, unsigned flags) {
        asked.push_back(text + "|" + caption + "|" + std::to_string(flags));
        return QApplication::activeModalWidget() == nullptr ? IDCANCEL : IDOK;
    };
    EXPECT_EQ(host.MessageBox("Already Processing, Please Waiting", "orl", MB_OKCANCEL), IDCANCEL);
    // Flags print as 1, the value of MB_OKCANCEL.
    std::vector<std::string> expected = {"Already Processing, Please Waiting|orl|1"};
    EXPECT_EQ(asked, expected);
}

// One message-box case: the flags passed in, what the box must show, the button the test presses
// and the answer MessageBox must return.
struct BoxRow {
    const char* name;
    unsigned flags;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    QMessageBox::StandardButton pressed;
    int answer;
};

// Covers the stop, exclamation and question icons, the OK and Cancel pair with either button
// pressed, and MB_DEFBUTTON2 moving the default to Cancel.
const BoxRow kBoxRows[] = {
    {"PlainOk", MB_OK, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok, IDOK},
    {"StopIcon", MB_OK | MB_ICONSTOP, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok,
     QMessageBox::Ok, IDOK},
    {"ExclamationIcon", MB_OK | MB_ICONEXCLAMATION, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok,
     QMessageBox::Ok, IDOK},
    {"QuestionOkCancelConfirmed", MB_OKCANCEL | MB_ICONQUESTION, QMessageBox::Question,
     QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Ok, IDOK},
    {"OkCancelCancelled", MB_OKCANCEL, QMessageBox::NoIcon, QMessageBox::Ok | QMessageBox::Cancel,
     QMessageBox::Ok, QMessageBox::Cancel, IDCANCEL},
    {"SecondButtonIsDefault", MB_OKCANCEL | MB_DEFBUTTON2, QMessageBox::NoIcon,
     QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, QMessageBox::Cancel, IDCANCEL},
};

// Runs the fixture's SetUp for each row, so each row gets a fresh host.
class QtHostMessageBoxTest : public QtHostTest, public testing::WithParamInterface<BoxRow> {};

TEST_P(QtHostMessageBoxTest, ShowsCaptionIconAndButtonsAndAnswersWithThePressedOne) {
    const BoxRow& row = GetParam();
    QString seenCaption;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons seenButtons;
    QMessageBox::StandardButton seenDefault = QMessageBox::NoButton;
    QTimer whenShown;
    // Armed before MessageBox blocks; the action runs inside the box's loop, records what is shown
    // and presses the row's button, which ends the box.
    WhenLoopRuns(whenShown, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Returns without pressing anything when the active modal widget is not a QMessageBox.
        if (box == nullptr) return;
        seenCaption = box->windowTitle();
        seenIcon = box->icon();
        seenButtons = box->standardButtons();
        // defaultButton gives a button pointer; it is mapped back to its standard button, or
        // NoButton when none is default.
        seenDefault = box->defaultButton() != nullptr ? box->standardButton(box->defaultButton())
                                                      : QMessageBox::NoButton;
        box->button(row.pressed)->click();
    });
    EXPECT_EQ(host.MessageBox("請重新運行程序", "orl", row.flags), row.answer);
    EXPECT_EQ(seenCaption, "orl");
    EXPECT_EQ(seenIcon, row.icon);
    EXPECT_EQ(seenButtons, row.buttons);
    EXPECT_EQ(seenDefault, row.defaultButton);
}

// Each row's name becomes the test's suffix, as in
// Rows/QtHostMessageBoxTest.ShowsCaptionIconAndButtonsAndAnswersWithThePressedOne/StopIcon.
INSTANTIATE_TEST_SUITE_P(Rows, QtHostMessageBoxTest, testing::ValuesIn(kBoxRows),
                         [](const testing::TestParamInfo<BoxRow>& info) { return info.param.name; });

TEST_F(QtHostTest, TimersFireWithTheirIdsUntilKilled) {
    // Periods of 25 and 40 ms; the ids come back through OnTimer.
    host.SetTimer(0, 25);
    host.SetTimer(1, 40);
    auto fired = [&](unsigned id) { return std::count(events.timers.begin(), events.timers.end(), id); };
    // Both must tick at least twice before one is killed.
    ASSERT_TRUE(PumpUntil([&] { return fired(0) >= 2 && fired(1) >= 2; }));
    host.KillTimer(0);
    const auto zeroTicks = fired(0);
    const auto oneTicks = fired(1);
    // Three more ticks of timer 1 give timer 0 time in which it would have ticked again.
    ASSERT_TRUE(PumpUntil([&] { return fired(1) >= oneTicks + 3; }));
    EXPECT_EQ(fired(0), zeroTicks);
    // No id other than the two set reaches the recorder.
    EXPECT_TRUE(std::all_of(events.timers.begin(), events.timers.end(), [](unsigned id) { return id <= 1; }));
}

TEST_F(QtHostTest, TimerKilledInItsOwnHandlerStops) {
    // Kills the timer from inside its own tick, so KillTimer must work during dispatch.
    events.onTimer = [&](unsigned id) { host.KillTimer(id); };
    host.SetTimer(5, 10);
    ASSERT_TRUE(PumpUntil([&] { return !events.timers.empty(); }));
    // Twenty periods of a timer that still ran would tick it again.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 200) host.PumpEvents(10);
    // Exactly one tick, id 5, is recorded.
    EXPECT_EQ(events.timers, std::vector<unsigned>{5});
}

TEST_F(QtHostTest, ModalBoxEndedFromAnotherThreadBeforeItRunsReturnsAtOnce) {
    std::unique_ptr<IModalBox> box = host.CreateModalBox(IDD_INSTALLING);
    ASSERT_NE(box, nullptr);
    // EndDialog runs to completion on another thread before RunModal; joining first makes that
    // order certain.
    std::thread worker([&] { box->EndDialog(IDOK); });
    worker.join();
    bool shown = false;
    // Were the box shown, this would close it with another answer.
    QTimer whenShown;
    WhenLoopRuns(whenShown, [&] {
        if (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            shown = true;
            open->done(99);
        }
    });
    // RunModal must return the earlier IDOK without opening the box, so the timer action never
    // finds a modal dialog.
    EXPECT_EQ(host.RunModal(*box), IDOK);
    EXPECT_FALSE(shown);
}

TEST_F(QtHostTest, ModalBoxEndedFromAnotherThreadWhileShownCloses) {
    std::unique_ptr<IModalBox> box = host.CreateModalBox(IDD_INSTALLING);
    ASSERT_NE(box, nullptr);
    QSize shownSize;
    std::thread worker;
    QTimer whenShown;
    WhenLoopRuns(whenShown, [&] {
        if (QWidget* open = QApplication::activeModalWidget()) shownSize = open->size();
        // The worker starts only once the box is showing, so EndDialog arrives from another thread
        // while the modal loop runs.
        worker = std::thread([&] { box->EndDialog(IDCANCEL); });
    });
    EXPECT_EQ(host.RunModal(*box), IDCANCEL);
    // Joined after RunModal returns; joinable covers the case where the action never ran.
    if (worker.joinable()) worker.join();
    // 239 by 112 is the size the test expects the IDD_INSTALLING box to show at.
    EXPECT_EQ(shownSize, QSize(239, 112));
}

TEST_F(QtHostTest, ModalBoxEscapeCancelsAndEnterConfirms) {
    // Each pass builds a new box, so the Escape answer cannot carry into the Return pass.
    for (auto [key, answer] : {std::pair{Qt::Key_Escape, IDCANCEL}, std::pair{Qt::Key_Return, IDOK}}) {
        std::unique_ptr<IModalBox> box = host.CreateModalBox(IDD_INSTALLING);
        QTimer whenShown;
        // key comes in through an init-capture, a copy of the loop's structured binding.
        WhenLoopRuns(whenShown, [key = key] {
            if (QWidget* open = QApplication::activeModalWidget()) QTest::keyClick(open, key);
        });
        EXPECT_EQ(host.RunModal(*box), answer);
    }
}

TEST_F(QtHostTest, DestroyingTheWindowEndsTheNextDrain) {
    ShowAt(0, 0);
    host.SetTimer(0, 5);
    // PumpEvents returns true while the window lives.
    EXPECT_TRUE(host.PumpEvents(0));
    host.DestroyWindow();
    EXPECT_FALSE(host.IsWindowAlive());
    EXPECT_EQ(host.Window(), nullptr);
    EXPECT_EQ(host.ControlWidget(IDC_START), nullptr);
    // A control call after destruction must not end the test, which goes on to the drain checks.
    host.SetControlImage(IDC_START, IDB_START);
    const size_t ticks = events.timers.size();
    // Both drains, with 0 and 10, return false, and the 5 ms timer adds no tick.
    EXPECT_FALSE(host.PumpEvents(0));
    EXPECT_FALSE(host.PumpEvents(10));
    EXPECT_EQ(events.timers.size(), ticks);
}

// While a progress runs (the label neither 0 % nor 100 % nor failed), its percentage is on the window's
// title and on the icon of the launcher's desktop entry through the session bus: once per percentage,
// and hidden again when the bar is full or failed, or the window goes.
TEST_F(QtHostTest, RunningProgressShowsOnTheTitleAndTheLauncherIcon) {
    // A private session bus: the host reaches it through DBUS_SESSION_BUS_ADDRESS, and the
    // listener through its own named connection to the same address.
    SessionBus bus;
    ASSERT_FALSE(bus.address.empty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.address));
    QDBusConnection listening =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address), QStringLiteral("listener"));
    LauncherEntryListener listener;
    ASSERT_TRUE(listener.Listen(listening));

    const std::string title = platform::ApplicationTitle();
    // Each label with the title it must produce: the repeated "5%" checks a repeat, and "100%",
    // "0%" and "-1%" clear the suffix.
    const struct {
        const char* label;
        std::string title;
    } steps[] = {{"0%", title},
                 {"5%", title + " — 5%"},
                 {"5%", title + " — 5%"},
                 {"42%", title + " — 42%"},
                 {"100%", title},
                 {"0%", title},
                 {"30%", title + " — 30%"},
                 {"-1%", title},
                 {"99%", title + " — 99%"}};
    for (const auto& step : steps) {
        host.SetControlText(IDC_PERCENT, step.label);
        EXPECT_EQ(host.Window()->windowTitle().toStdString(), step.title) << step.label;
    }
    // Destroying the window must send the final hidden update for the running 99%.
    host.DestroyWindow();

    const std::string app = "application://" + std::filesystem::path(ORL_DESKTOP_FILE).filename().string();
    // Seven updates for nine labels and the destruction: the first 0%, the repeated 5% and the 0%
    // after 100% send nothing.
    const std::vector<std::string> expected{app + " 5% shown",  app + " 42% shown", app + " hidden",
                                            app + " 30% shown", app + " hidden",    app + " 99% shown",
                                            app + " hidden"};
    // One sender's signals arrive in order: as many as expected, compared, shows one too many too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return listener.updates.size() >= expected.size(); }, 10000));
    EXPECT_EQ(listener.updates, expected);
    // Unset so the address does not carry into later tests in the process.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(QtHostTest, WindowStandsWhereItIsMovedWithItsRegion) {
    host.MoveWindow({580, 326, 760, 429});
    // A zero width is refused; the 760 by 429 region becomes the window's mask.
    EXPECT_TRUE(host.SetWindowRegion(760, 429));
    EXPECT_FALSE(host.SetWindowRegion(0, 429));
    EXPECT_EQ(host.Window()->geometry(), QRect(580, 326, 760, 429));
    EXPECT_EQ(host.Window()->mask(), QRegion(0, 0, 760, 429));
    Size screen = host.ScreenSize();
    EXPECT_EQ(QSize(screen.width, screen.height), QGuiApplication::primaryScreen()->size());
}

TEST_F(QtHostTest, WebPanelReportsNavigationThenDocumentAndShowsOnlyItsRegion) {
    host.MoveControl(IDC_EXPLORER_NOTICE, {414, 146, 350, 205}, true);
    // Region in control coordinates: 327 by 181 from (5, 2), inside the 350 by 205 control.
    host.SetControlRegion(IDC_EXPLORER_NOTICE, {5, 2, 327, 181});
    host.SetControlZOrder(IDC_EXPLORER_NOTICE, ZOrder::Top);
    ShowAt(0, 0);
    // A margin-free red page, so any shown pixel of the view reads 0xFF0000.
    const std::string page = "data:text/html,<body style='margin:0;background:rgb(255,0,0)'></body>";
    host.Navigate(IDC_EXPLORER_NOTICE, page);
    // Waits until the last event is a document completion; the first one must be a navigation
    // completion.
    ASSERT_TRUE(PumpUntil([&] { return !events.web.empty() && !events.web.back().navigated; }));

    auto* view = static_cast<QWebEngineView*>(host.ControlWidget(IDC_EXPLORER_NOTICE));
    // The reported browser value is the page's address as an integer.
    const uintptr_t browser = reinterpret_cast<uintptr_t>(view->page());
    ASSERT_GE(events.web.size(), 2u);
    EXPECT_TRUE(events.web.front().navigated);
    for (const WebEvent& event : events.web) {
        EXPECT_EQ(event.id, IDC_EXPLORER_NOTICE);
        EXPECT_EQ(event.browser, browser);
        EXPECT_EQ(event.url, view->page()->url().toString().toStdString());
    }

    // The first frame of a loaded page comes a little after the load.
    const QPoint inside(414 + 100, 146 + 100);
    ASSERT_TRUE(PumpUntil([&] { return Rgb(GrabWindow(), inside.x(), inside.y()) == 0xFF0000u; }));
    QImage background = BitmapImage(IDB_BACKGROUND_ORVIN).convertToFormat(QImage::Format_RGB32);
    // (754, 341) lies 340 and 195 into the control, past the region's far edges at 332 and 183, so
    // the window background shows there.
    const QPoint outside(414 + 340, 146 + 195);
    EXPECT_EQ(Rgb(GrabWindow(), outside.x(), outside.y()), Rgb(background, outside.x(), outside.y()));
}

TEST_F(QtHostTest, ShownWindowReportsItsFocus) {
    ShowAt(0, 0);
    // Activation must reach the recorder as OnSetFocus.
    host.Window()->activateWindow();
    EXPECT_TRUE(PumpUntil([&] { return events.Logged("focus"); }));
}

}  // namespace
