// Whether a key is held down at this moment, whatever window has the keyboard focus.
#pragma once

namespace platform {

class IKeyState {
public:
    virtual ~IKeyState() = default;
    virtual bool IsEscapeDown() = 0;
    // A descriptor that turns readable when a key goes down or up anywhere on the display, so a loop
    // can sleep until then; -1 when the state can only be asked for, again and again.
    virtual int ChangeDescriptor() const { return -1; }
};

}  // namespace platform
