/*
 * Measures how fast the work moves from timed byte counts and turns that, the bytes done and the
 * time left into the status line. ProgressMeter keeps a deque of (milliseconds, bytes) samples
 * that Sample feeds. Rate compares the newest sample with the oldest, and SecondsLeft divides the
 * bytes still to come by that speed. StatusText checks for a pause or a retry wait first, then
 * builds the line from FormatRate, FormatDoneOf and FormatDuration. No speed is given until the
 * samples span kLeastMs.
 */
#include "window/progress_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/resources.h"
#include "window/control_ids.h"

namespace {

constexpr double kKiB = 1024.0;
constexpr const char* kSeparator = " \xC2\xB7 ";  // a middle dot between blanks

// Three figures at most: one decimal under 100, none from there on.
std::string Figure(double value) {
    char text[32];
    // Example: 12.44 gives "12.4", and 99.96 gives "100", not "100.0".
    std::snprintf(text, sizeof text, value < 99.95 ? "%.1f" : "%.0f", value);
    return text;
}

// The unit that shows bytes in at most three whole figures.
int UnitOf(double bytes) {
    int unit = 0;
    // Divides by 1024 while the value is still 1000 or more, for at most three steps. Example:
    // 1,500,000 becomes 1464.8, then 1.43, so the unit is 2. A value beyond that range stays in
    // unit 3 with more figures.
    while (bytes >= 1000.0 && unit < 3) {
        bytes /= kKiB;
        ++unit;
    }
    return unit;
}

std::string Replace(std::string text, const std::string& value) {
    // Only the first "%s" is replaced; a text without one comes back unchanged.
    size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

}  // namespace

void ProgressMeter::Sample(uint32_t nowMs, uint64_t done) {
    // A count below the last sample means the work started over; the old samples would give a
    // negative gain of bytes.
    if (!m_samples.empty() && done < m_samples.back().second) m_samples.clear();
    m_samples.emplace_back(nowMs, done);
    // The oldest sample kept lies at least a window back, so the speed always spans the whole window.
    while (m_samples.size() > 2 && nowMs - m_samples[1].first >= kWindowMs) m_samples.pop_front();
}

std::optional<double> ProgressMeter::Rate() const {
    if (m_samples.size() < 2) return std::nullopt;
    // Unsigned subtraction keeps the span right across a wrap of the millisecond clock.
    const uint32_t span = m_samples.back().first - m_samples.front().first;
    if (span < kLeastMs) return std::nullopt;
    // Example: 2,000,000 more bytes over 4000 ms gives 500,000 bytes a second.
    return static_cast<double>(m_samples.back().second - m_samples.front().second) * 1000.0 / span;
}

std::optional<double> ProgressMeter::SecondsLeft(uint64_t total) const {
    std::optional<double> rate = Rate();
    // A speed of zero, with no bytes gained over the window, gives no estimate rather than an
    // infinite one.
    if (!rate || *rate <= 0.0 || total == 0 || m_samples.empty()) return std::nullopt;
    const uint64_t done = m_samples.back().second;
    // At or past the total the time left is 0.
    return done >= total ? 0.0 : static_cast<double>(total - done) / *rate;
}

std::string FormatRate(double bytesPerSecond) {
    static const char* const kUnits[] = {"B/s", "KB/s", "MB/s", "GB/s"};
    const int unit = UnitOf(bytesPerSecond);
    return Figure(bytesPerSecond / std::pow(kKiB, unit)) + " " + kUnits[unit];
}

std::string FormatDoneOf(uint64_t done, uint64_t total) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB"};
    // The unit follows the total, so both figures share it ("1.2 / 4.4 GB"). Only when the total
    // is 0 does the done count choose the unit.
    const int unit = UnitOf(static_cast<double>(total != 0 ? total : done));
    const double scale = std::pow(kKiB, unit);
    std::string text = Figure(static_cast<double>(done) / scale);
    if (total != 0) text += " / " + Figure(static_cast<double>(total) / scale);
    return text + " " + kUnits[unit];
}

std::string FormatDuration(double seconds) {
    char text[32];
    // Whole seconds, never below 1. From 19.5 s on, the next step rounds to 20.
    if (seconds < 19.5) {
        std::snprintf(text, sizeof text, "%ld s", std::max(1L, std::lround(seconds)));
    } else if (seconds < 57.5) {
        std::snprintf(text, sizeof text, "%ld s", std::lround(seconds / 5) * 5);
    } else if (seconds < 592.5) {
        // Quarter minutes under ten minutes.
        const long quarters = std::lround(seconds / 15);
        // Example: 140 s is 9.33 quarters, rounded to 9, which gives "2 min 15 s". 180 s is 12
        // quarters, which gives "3 min".
        if (quarters % 4 == 0)
            std::snprintf(text, sizeof text, "%ld min", quarters / 4);
        else
            std::snprintf(text, sizeof text, "%ld min %ld s", quarters / 4, quarters % 4 * 15);
    } else if (seconds < 3570) {
        // Up to 3570 s this rounds to at most 59 minutes, so "60 min" never shows here.
        std::snprintf(text, sizeof text, "%ld min", std::lround(seconds / 60));
    } else {
        // Example: 3900 s rounds to 65 minutes, which gives "1 h 05 min".
        const long minutes = std::lround(seconds / 60);
        std::snprintf(text, sizeof text, "%ld h %02ld min", minutes / 60, minutes % 60);
    }
    return text;
}

std::string StatusText(const WorkProgress& work, const ProgressMeter& meter) {
    const std::string bytes = FormatDoneOf(work.done, work.total);
    // A pause goes before a retry wait and before the speed.
    if (work.paused) return platform::LoadStringById(IDS_STATUS_PAUSED) + kSeparator + bytes;
    // A wait of less than a second is a move to another mirror, not a wait the player needs to see.
    if (work.retryInMs >= 500) {
        // Example: a wait of 500 to 1499 ms shows as "1 s", and 2600 ms shows as "3 s".
        const long seconds = std::max(1L, std::lround(static_cast<double>(work.retryInMs) / 1000.0));
        return Replace(platform::LoadStringById(IDS_STATUS_RETRYING), std::to_string(seconds) + " s") +
               kSeparator + bytes;
    }
    std::optional<double> rate = meter.Rate();
    // Before a speed is known, only the bytes show.
    if (!rate) return bytes;
    std::string text = FormatRate(*rate) + kSeparator + bytes;
    // The time left is added only when SecondsLeft gives one, which needs a known total and a
    // positive speed.
    if (std::optional<double> left = meter.SecondsLeft(work.total))
        text += kSeparator + Replace(platform::LoadStringById(IDS_STATUS_LEFT), FormatDuration(*left));
    return text;
}
