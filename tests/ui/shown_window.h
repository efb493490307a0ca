// The top-level window of another program as a private X server shows it, seen from outside as a
// window manager sees it.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <string>

// The launcher's bitmap resource id as a picture.
QImage Bitmap(int id);
// Whether two colours differ by at most tolerance in each of red, green and blue.
bool Near(QColor a, QColor b, int tolerance = 12);

class ShownWindow {
public:
    // Watches display (":N") for a viewable top-level window of size.
    ShownWindow(const std::string& display, QSize size);
    ~ShownWindow();
    ShownWindow(const ShownWindow&) = delete;
    ShownWindow& operator=(const ShownWindow&) = delete;

    // What the screen shows over the window; a null image while no such window is shown.
    QImage Grab();
    // Where the window lies on the screen; (-1, -1) while none is shown.
    QPoint Origin();
    // What the screen shows in area (screen coordinates), whatever window lies there.
    QImage GrabScreen(const QRect& area);
    // The player's input, as the X server takes it from a keyboard and a mouse (XTest): a key pressed
    // and released (by its keysym), and a click of a button (1 left, 3 right) at a point of the screen.
    void PressKey(unsigned long keysym);
    void Click(QPoint screen, unsigned int button);
    // Asks the window to close as a window manager's close button does; false while none is shown.
    bool Close();
    // The class its WM_CLASS names, by which the desktop finds the window's desktop entry; empty while
    // none is shown.
    std::string WindowClass();

private:
    unsigned long Find();

    void* m_display = nullptr;
    QSize m_size;
};
