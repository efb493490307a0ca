/*
 * Implements DrivenHost, a window host that acts as the player through synthetic Qt events and
 * Qt's pop-up hooks. ShowWindow schedules the first press of the painted start button. Message
 * boxes reach OnBox through onBoxShown, and SetControlText watches the percentage label to take
 * one picture per phase and start PauseAndClose. PauseAndClose either closes the window or
 * right-clicks for the menu, whose settings entry OnMenu picks and whose settings box OnSettings
 * closes before the window. Each delayed step hangs on m_timers, or on the box or menu it touches,
 * so it is dropped when that object is destroyed first.
 */
#include "app/window_driver.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "platform/resources.h"
#include "window/button_areas.h"
#include "window/control_ids.h"
#include "window/plx_dlg.h"

namespace {

// The middle of the painted start button.
constexpr QPoint kStartButton(button_areas::kStart.MiddleX(), button_areas::kStart.MiddleY());
// How long a box stays up before it is answered: long enough to be seen in its picture.
constexpr int kBoxShownMs = 800;

// Box titles and texts can span several lines; joining them with " / " keeps each printed report
// on one line.
std::string OneLine(const QString& text) {
    QString line = text;
    line.replace('\n', " / ");
    return line.toStdString();
}

}  // namespace

// Grabbing window id 0 takes the area in screen coordinates, which is why callers pass
// frameGeometry and can unite a box's frame with the window's.
bool SaveScreenArea(QWidget* window, const QRect& area, const QString& path) {
    // What the display shows: the web panels draw through the GPU path, which a widget grab does not
    // always see.
    QPixmap picture = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    // False when the grab came back empty or the PNG could not be written.
    return !picture.isNull() && picture.save(path, "PNG");
}

// Each hook is set only for its option, so without --drive no box is ever answered. The shots
// folder and its parents are made up front, so the first save does not fail for a missing folder.
DrivenHost::DrivenHost(DriveOptions options) : m_options(std::move(options)) {
    if (!m_options.shots.empty()) QDir().mkpath(QString::fromStdString(m_options.shots));
    if (m_options.drive) onBoxShown = [this](QMessageBox& box) { OnBox(box); };
    if (m_options.settings) {
        onMenuShown = [this](QMenu& menu) { OnMenu(menu); };
        onBoxOpened = [this](QWidget& box) { OnSettings(box); };
    }
    // The times in status lines count from here, from the host's construction, a little before the
    // window shows.
    m_since.start();
}

void DrivenHost::Say(const std::string& line) {
    std::printf("orl-drive: %s\n", line.c_str());
    std::fflush(stdout);
}

void DrivenHost::ShowWindow() {
    QtDialogHost::ShowWindow();
    if (!m_options.drive) return;
    Say("window opened");
    // Parented to m_timers, the first press is dropped if the host is destroyed before the delay
    // ends.
    QTimer::singleShot(m_options.delayMs, &m_timers, [this] {
        Shot("window");
        PressStart();
    });
}

void DrivenHost::DestroyWindow() {
    // The closing picture is taken only while the window still exists, before the base class
    // destroys it.
    if (Window() != nullptr && IsWindowAlive()) {
        Shot("closing");
        if (m_options.drive) Say("window closes");
    }
    QtDialogHost::DestroyWindow();
}

// The progress label: one picture when a phase passes half way. The status beside the version line is
// told with the percentage and the time since the window opened.
void DrivenHost::SetControlText(int id, const std::string& text) {
    QtDialogHost::SetControlText(id, text);
    if (id == IDC_STATUS && !text.empty())
        Say("status " + std::to_string(m_since.elapsed()) + " ms " + std::to_string(m_percent) + "% " + text);
    if (id != IDC_PERCENT) return;
    // atoi reads the leading digits, so "42%" gives 42 and text without digits gives 0.
    int percent = std::atoi(text.c_str());
    m_percent = percent;
    // The pause fires once (m_paused), only while the pause control is shown, and never at 100.
    // With pauseAt 30, reports of 25 and then 31 trigger it at 31.
    if (m_options.pauseAt >= 0 && m_pauseShown && !m_paused && percent >= m_options.pauseAt &&
        percent < 100) {
        m_paused = true;
        // A zero-delay timer sends the key press after this text update has returned, not from
        // inside it.
        QTimer::singleShot(0, &m_timers, [this] { PauseAndClose(); });
    }
    // Dropping under 50 re-arms the picture, so each phase gets one: 10, 55 (picture), 80, then 5
    // (re-armed), 60 (picture).
    if (percent < 50) {
        m_progressShot = false;
    } else if (!m_progressShot && percent < 100) {
        m_progressShot = true;
        QTimer::singleShot(0, &m_timers, [this] { Shot("progress"); });
    }
}

void DrivenHost::ShowControl(int id, bool shown) {
    QtDialogHost::ShowControl(id, shown);
    if (id == IDC_PAUSE) m_pauseShown = shown;
}

// The press and release are delivered synchronously with sendEvent; at is in the widget's
// coordinates and its global position is derived for the event.
void DrivenHost::Click(QWidget* widget, QPoint at, Qt::MouseButton button) {
    if (widget == nullptr) return;
    QPoint global = widget->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void DrivenHost::PauseAndClose() {
    QWidget* window = Window();
    if (window == nullptr) return;
    Shot("download");
    Say("presses the space bar at " + std::to_string(m_percent) + "%");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // The key goes to the focused widget when there is one, otherwise to the window.
    QApplication::sendEvent(window->focusWidget() != nullptr ? window->focusWidget() : window, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(window->focusWidget() != nullptr ? window->focusWidget() : window, &release);
    // The 1.5 s wait lets the pause take effect before the "paused" picture.
    QTimer::singleShot(1500, &m_timers, [this] {
        Shot("paused");
        if (m_options.settings) {
            // The menu opens over the window's background, left of the server box.
            Say("opens the menu");
            // The right click opens the window's menu, which comes back through onMenuShown to
            // OnMenu.
            Click(Window(), QPoint(150, 410), Qt::RightButton);
            return;
        }
        Say("closes the window while the download is paused");
        DestroyWindow();
    });
}

// The menu's settings entry is picked as the player would, with the keyboard.
void DrivenHost::OnMenu(QMenu& menu) {
    // Parented to the menu, the step is dropped if the menu closes first. The entry whose data is
    // ID_SETTINGS becomes the active action.
    QTimer::singleShot(kBoxShownMs, &menu, [this, &menu] {
        Shot("menu", &menu);
        for (QAction* action : menu.actions())
            if (action->data().toInt() == ID_SETTINGS) menu.setActiveAction(action);
        Say("picks " + menu.activeAction()->text().toStdString());
        // Return on the menu triggers its active action, opening the settings box, which arrives
        // through onBoxOpened at OnSettings.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&menu, &enter);
    });
}

void DrivenHost::OnSettings(QWidget& box) {
    QTimer::singleShot(kBoxShownMs, &box, [this, &box] {
        Shot("settings", &box);
        Say("closes the settings box");
        QWidget* close = ControlWidget(IDC_SET_CLOSE);
        if (close != nullptr) Click(close, QPoint(close->width() / 2, close->height() / 2), Qt::LeftButton);
        QTimer::singleShot(500, &m_timers, [this] {
            Say("closes the window while the download is paused");
            DestroyWindow();
        });
    });
}

// The start button is painted, not a widget, so the click is sent to the window itself at
// kStartButton in window coordinates.
void DrivenHost::PressStart() {
    QWidget* window = Window();
    if (window == nullptr) return;
    Say("presses the start button");
    QPoint global = window->mapToGlobal(kStartButton);
    QMouseEvent press(QEvent::MouseButtonPress, kStartButton, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, kStartButton, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(window, &release);
}

// Each box is answered with OK. A completed install or repair is followed by the next press of the start
// button, as the player would; a warning ends the drive with the window closed.
void DrivenHost::OnBox(QMessageBox& box) {
    Say("box \"" + OneLine(box.windowTitle()) + "\": " + OneLine(box.text()));
    QTimer::singleShot(kBoxShownMs, &box, [this, &box] {
        Shot("box", &box);
        // A completed install or repair is recognised only by the box's exact text: the fixed
        // install message or the repaired-message string resource.
        bool completed = box.text() == "Installation has been Completed." ||
                         box.text() == QString::fromStdString(platform::LoadStringById(kRepairedMessage));
        // Either a Warning or a Critical icon ends the drive.
        bool warning = box.icon() == QMessageBox::Warning || box.icon() == QMessageBox::Critical;
        Say("answers OK");
        box.button(QMessageBox::Ok)->click();
        // Both follow-ups hang on m_timers, not on the box, since the OK click closes the box.
        if (completed) QTimer::singleShot(m_options.delayMs, &m_timers, [this] { PressStart(); });
        if (warning)
            QTimer::singleShot(1000, &m_timers, [this] {
                Say("stops after the warning");
                DestroyWindow();
            });
    });
}

void DrivenHost::Shot(const std::string& stage, QWidget* box) {
    QWidget* window = Window();
    if (m_options.shots.empty() || window == nullptr) return;
    QRect area = window->frameGeometry();
    // A box reaching outside the window widens the picture to hold both.
    if (box != nullptr) area = area.united(box->frameGeometry());
    char name[64];
    // The counter rises before the name is made, so the first picture is "01-window.png", and the
    // number is spent even if the save then fails.
    std::snprintf(name, sizeof name, "%02d-%s.png", ++m_shots, stage.c_str());
    QString path = QDir(QString::fromStdString(m_options.shots)).filePath(name);
    if (!SaveScreenArea(window, area, path)) {
        std::fprintf(stderr, "orl: cannot write %s\n", path.toStdString().c_str());
        return;
    }
    Say("saved " + path.toStdString());
}
