// The painted buttons' areas on the launcher window, bounds inclusive: the pointer's hit tests, and
// the window driver's presses, use these.
#pragma once

namespace button_areas {

struct Area {
    int left, top, right, bottom;
    constexpr bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    constexpr int MiddleX() const { return (left + right) / 2; }
    constexpr int MiddleY() const { return (top + bottom) / 2; }
};

// The layout's vertical offset: the areas are written in design coordinates less this.
inline constexpr int kOff = 170;
inline constexpr Area kStart{619, 528 - kOff, 751, 593 - kOff};
inline constexpr Area kClose{735, 176 - kOff, 755, 196 - kOff};
inline constexpr Area kReinstall{650, 5, 717, 35};
inline constexpr Area kAccount{414, 280 - kOff, 481, 310 - kOff};
inline constexpr Area kCommunity{491, 280 - kOff, 558, 310 - kOff};
inline constexpr Area kThird{568, 280 - kOff, 654, 310 - kOff};
// The pause control, before the start button in the version line's row while a download runs.
inline constexpr Area kPause{594, 353, 613, 372};

}  // namespace button_areas
