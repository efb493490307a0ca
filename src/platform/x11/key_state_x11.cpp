#include "platform/x11/key_state_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace platform {

// A connection of its own: the toolkit's connection belongs to the toolkit's thread and event queue,
// and the key map query needs neither.
X11KeyState::X11KeyState() : m_display(XOpenDisplay(nullptr)) {
    if (m_display == nullptr) return;
    m_escapeKeycode = XKeysymToKeycode(m_display, XK_Escape);
    // The raw key events of the whole display reach this connection whichever window has the focus:
    // the loop sleeps until a key moves instead of asking ten times a second.
    int opcode = 0, firstEvent = 0, firstError = 0, major = 2, minor = 0;
    if (!XQueryExtension(m_display, "XInputExtension", &opcode, &firstEvent, &firstError) ||
        XIQueryVersion(m_display, &major, &minor) != Success)
        return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    m_hearsKeys = XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1) == Success;
    XFlush(m_display);
}

X11KeyState::~X11KeyState() {
    if (m_display != nullptr) XCloseDisplay(m_display);
}

bool X11KeyState::IsEscapeDown() {
    if (m_display == nullptr || m_escapeKeycode == 0) return false;
    // The raw events only wake the loop; what counts is the key map at this moment.
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == GenericEvent && XGetEventData(m_display, &event.xcookie))
            XFreeEventData(m_display, &event.xcookie);
    }
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    return (static_cast<unsigned char>(keys[m_escapeKeycode / 8]) >> (m_escapeKeycode % 8)) & 1;
}

int X11KeyState::ChangeDescriptor() const { return m_hearsKeys ? ConnectionNumber(m_display) : -1; }

}  // namespace platform
