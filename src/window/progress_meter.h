// The status beside the version line while the window's work runs: how fast it goes, how much of it is
// done and how long it has left, or that it is paused or waits to try again. The speed is the bytes of
// the last several seconds over their time, so one slow or fast moment does not make the figures jump,
// and the time left is the bytes left at that speed.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

// What runs now, as a flow sees it.
struct WorkProgress {
    enum class Kind { Download, Unpack, Sync, Repair };
    Kind kind = Kind::Download;
    uint64_t done = 0;
    uint64_t total = 0;  // 0 while not known
    // The transfer waits this many milliseconds before it tries again; -1 while it runs.
    int64_t retryInMs = -1;
    bool paused = false;
    // The player may pause it (a download that a later start continues).
    bool pausable = false;
};

class ProgressMeter {
public:
    // The seconds the speed is averaged over, and the least it needs before it is told.
    static constexpr uint32_t kWindowMs = 8000;
    static constexpr uint32_t kLeastMs = 2000;

    // done bytes at nowMs (milliseconds of a steady clock, which may wrap). Fewer bytes than before
    // start the measure afresh.
    void Sample(uint32_t nowMs, uint64_t done);
    void Reset() { m_samples.clear(); }
    // Bytes a second over the window; nothing before kLeastMs of samples.
    std::optional<double> Rate() const;
    // Seconds until total at that speed; nothing without a speed or a total.
    std::optional<double> SecondsLeft(uint64_t total) const;

private:
    std::deque<std::pair<uint32_t, uint64_t>> m_samples;
};

// "12.4 MB/s", "850 KB/s": units of 1024 bytes, three figures at most.
std::string FormatRate(double bytesPerSecond);
// "1.2 / 4.4 GB", "120 / 450 MB", in the unit of the whole; "1.2 GB" when the whole is not known.
std::string FormatDoneOf(uint64_t done, uint64_t total);
// "8 s", "45 s", "2 min 15 s", "25 min", "1 h 05 min": whole seconds under 20 s, then steps of 5 s
// under a minute, of 15 s under ten minutes, whole minutes beyond.
std::string FormatDuration(double seconds);
// The status line: "12.4 MB/s · 1.2 / 4.4 GB · 3 min left", "paused · 1.2 / 4.4 GB",
// "stalled, retrying in 8 s · 1.2 / 4.4 GB".
std::string StatusText(const WorkProgress& work, const ProgressMeter& meter);
