/*
 * Tests platform::X11KeyState against a private X server. ScopedDisplay points DISPLAY at that
 * server before the key state is made and restores it afterwards. FakeKey presses and releases
 * keys through XTest on a second connection, so each event comes from outside the key state's own
 * connection.
 */
#include <gtest/gtest.h>

// Xlib's macros (None, Bool) clash with names inside gtest, so its headers come after gtest's.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/x11/key_state_x11.h"
#include "support/x_server.h"

namespace {

// Sets or unsets DISPLAY for its lifetime and then puts back the earlier value, or unsets it if
// there was none.
class ScopedDisplay {
public:
    explicit ScopedDisplay(const char* value) {
        if (const char* old = getenv("DISPLAY")) m_old = old;
        if (value != nullptr) {
            setenv("DISPLAY", value, 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    ~ScopedDisplay() {
        if (m_old) {
            setenv("DISPLAY", m_old->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

private:
    std::optional<std::string> m_old;
};

void FakeKey(Display* display, KeySym key, bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), down ? True : False, CurrentTime);
    // The sync makes the server handle the event before the next check of the key state.
    XSync(display, False);
}

}  // namespace

TEST(X11KeyState, SeesEscapeHeldOnTheDisplayWhateverWindowHasFocus) {
    XServer server;
    ASSERT_FALSE(server.display.empty());
    ScopedDisplay scoped(server.display.c_str());
    platform::X11KeyState keys;
    Display* keyboard = XOpenDisplay(server.display.c_str());
    ASSERT_NE(keyboard, nullptr);

    // Other keys held do not count, and Escape counts only while it is down.
    EXPECT_FALSE(keys.IsEscapeDown());
    FakeKey(keyboard, XK_a, true);
    EXPECT_FALSE(keys.IsEscapeDown());
    FakeKey(keyboard, XK_Escape, true);
    EXPECT_TRUE(keys.IsEscapeDown());
    FakeKey(keyboard, XK_Escape, false);
    EXPECT_FALSE(keys.IsEscapeDown());
    // Releasing "a" leaves no key held on the server.
    FakeKey(keyboard, XK_a, false);
    XCloseDisplay(keyboard);
}

// The loop sleeps on the key state's descriptor: it turns readable when any key moves anywhere on the
// display, and asking for the key state reads what came.
TEST(X11KeyState, ItsDescriptorWakesTheLoopWhenAKeyMoves) {
    XServer server;
    ASSERT_FALSE(server.display.empty());
    ScopedDisplay scoped(server.display.c_str());
    platform::X11KeyState keys;
    ASSERT_GE(keys.ChangeDescriptor(), 0);
    auto readable = [&](int ms) {
        pollfd wait{keys.ChangeDescriptor(), POLLIN, 0};
        return ::poll(&wait, 1, ms) == 1;
    };
    Display* keyboard = XOpenDisplay(server.display.c_str());
    ASSERT_NE(keyboard, nullptr);
    // This first query reads whatever is already pending, so the poll after it starts from a quiet
    // descriptor.
    keys.IsEscapeDown();
    EXPECT_FALSE(readable(200)) << "no key moved";
    for (KeySym key : {XK_a, XK_Escape}) {
        FakeKey(keyboard, key, true);
        EXPECT_TRUE(readable(2000));
        EXPECT_EQ(keys.IsEscapeDown(), key == XK_Escape);
        // The query before this one read the event, so nothing is left pending.
        EXPECT_FALSE(readable(0)) << "asking read what came";
        FakeKey(keyboard, key, false);
        EXPECT_TRUE(readable(2000));
        EXPECT_FALSE(keys.IsEscapeDown());
    }
    XCloseDisplay(keyboard);
}

TEST(X11KeyState, WithoutDisplayNoKeyCountsAsHeld) {
    ScopedDisplay scoped(nullptr);
    platform::X11KeyState keys;
    EXPECT_FALSE(keys.IsEscapeDown());
    // With no display there is no connection, so the descriptor is -1 and no key counts as held.
    EXPECT_EQ(keys.ChangeDescriptor(), -1);
}
