/*
 * Finds and drives a shown window through an X display of its own: Find walks the root window's
 * children for the first viewable one of the expected size, and Origin, Grab, Close and
 * WindowClass each start from that lookup. Grab reads the screen's pixels at the window's place,
 * while PressKey and Click send synthetic input through the XTest extension, flushing so the
 * events leave at once. The display opened in the constructor is closed in the destructor; when it
 * could not be opened, the methods return empty, zero or false results or do nothing.
 */
#include "ui/shown_window.h"

#include <cstdlib>

#include "platform/resources.h"

// Xlib's macros (None, Bool, Status) clash with names inside Qt, so its headers come last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

// Casts the opaque display pointer the class stores back to Xlib's type.
Display* Of(void* display) { return static_cast<Display*>(display); }

// A window may go between the listing of the windows and the look at one of them; Xlib's own handler
// would end the test program for that, leaving the launcher it watches running.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

// Decodes a bitmap resource's BMP bytes into an image for comparing with screen pixels.
QImage Bitmap(int id) {
    auto bytes = platform::BitmapResource(id);
    return QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "BMP");
}

// Each channel within tolerance, inclusive: (100, 100, 100) and (103, 98, 100) are near at 3 but
// not at 2.
bool Near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

ShownWindow::ShownWindow(const std::string& display, QSize size)
    : m_display(XOpenDisplay(display.c_str())), m_size(size) {
    // XSetErrorHandler is process-wide, so X errors from any display in the program are ignored
    // after this.
    XSetErrorHandler(IgnoreError);
}

ShownWindow::~ShownWindow() {
    if (m_display != nullptr) XCloseDisplay(Of(m_display));
}

unsigned long ShownWindow::Find() {
    if (m_display == nullptr) return 0;
    Display* display = Of(m_display);
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    // XQueryTree overwrites root and parent; a failed query returns 0 with nothing to free.
    if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    // Stops at the first viewable match; a window that vanished fails XGetWindowAttributes and is
    // skipped.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && attributes.width == m_size.width() &&
            attributes.height == m_size.height())
            found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
}

QPoint ShownWindow::Origin() {
    Window window = Find();
    XWindowAttributes attributes;
    if (window == 0 || XGetWindowAttributes(Of(m_display), window, &attributes) == 0) return {-1, -1};
    return {attributes.x, attributes.y};
}

QImage ShownWindow::Grab() {
    QPoint origin = Origin();
    if (origin.x() < 0) return {};
    // The screen's pixels rather than the window's: the web views draw through the GPU path.
    return GrabScreen(QRect(origin, m_size));
}

QImage ShownWindow::GrabScreen(const QRect& area) {
    if (m_display == nullptr) return {};
    Display* display = Of(m_display);
    XImage* shown = XGetImage(display, DefaultRootWindow(display), area.x(), area.y(),
                              static_cast<unsigned int>(area.width()),
                              static_cast<unsigned int>(area.height()), AllPlanes, ZPixmap);
    if (shown == nullptr) return {};
    QImage image(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            // The shifts place red, green and blue at bits 16, 8 and 0, the layout of a 24-bit
            // TrueColor screen.
            unsigned long pixel = XGetPixel(shown, x, y);
            image.setPixel(x, y,
                           qRgb(static_cast<int>((pixel & shown->red_mask) >> 16),
                                static_cast<int>((pixel & shown->green_mask) >> 8),
                                static_cast<int>(pixel & shown->blue_mask)));
        }
    }
    XDestroyImage(shown);
    return image;
}

void ShownWindow::PressKey(unsigned long keysym) {
    if (m_display == nullptr) return;
    Display* display = Of(m_display);
    const KeyCode code = XKeysymToKeycode(display, keysym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

void ShownWindow::Click(QPoint screen, unsigned int button) {
    if (m_display == nullptr) return;
    Display* display = Of(m_display);
    // A screen of -1 tells XTest to use the current screen.
    XTestFakeMotionEvent(display, -1, screen.x(), screen.y(), CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XFlush(display);
}

bool ShownWindow::Close() {
    Window window = Find();
    if (window == 0) return false;
    Display* display = Of(m_display);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    // The WM_DELETE_WINDOW protocol message, the same close request a window manager sends.
    request.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    request.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &request);
    XFlush(display);
    return true;
}

std::string ShownWindow::WindowClass() {
    Window window = Find();
    if (window == 0) return {};
    XClassHint hint{};
    if (XGetClassHint(Of(m_display), window, &hint) == 0) return {};
    // Copies the class name before both hint strings are freed.
    std::string name = hint.res_class != nullptr ? hint.res_class : "";
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return name;
}
