// How close the time left that the status shows comes to the time that really remained, for the
// full-client download held at a steady rate by the speed cap. The figures at a quarter, half and
// three quarters of the download are printed (and kept as the test's properties), not judged: they
// depend on the machine's load.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "installer/ftp_download.h"
#include "support/https_server.h"
#include "support/random_bytes.h"
#include "support/temp_folder.h"
#include "window/progress_meter.h"

namespace {

// The seconds a duration of the status stands for: "45 s", "2 min 15 s", "25 min", "1 h 05 min".
double ShownSeconds(const std::string& text) {
    int a = 0, b = 0;
    if (std::sscanf(text.c_str(), "%d h %d min", &a, &b) == 2) return a * 3600.0 + b * 60.0;
    if (std::sscanf(text.c_str(), "%d min %d s", &a, &b) == 2) return a * 60.0 + b;
    if (text.find("min") != std::string::npos && std::sscanf(text.c_str(), "%d", &a) == 1) return a * 60.0;
    return std::sscanf(text.c_str(), "%d", &a) == 1 ? a : 0.0;
}

struct Point {
    int percent;
    std::optional<double> at{};  // seconds since the start
    double estimate = 0;         // the meter's seconds left
    std::string shown{};         // as the status writes them
};

TEST(TimeLeft, ShownAgainstTheTimeThatRemained) {
    HttpsServer server;
    TempFolder folder;
    const std::string body = RandomBytes(6 << 20, 88172645);
    server.Serve("/full/client.zip", body);
    DownloadItem item{server.Root(), "full", "client.zip", folder.path()};
    item.maxBytesPerSecond = 256 * 1024;
    CFTPDownload download;
    ASSERT_TRUE(download.AddAndStart(item));

    // Sampled as the install's timer looks at the download: four times a second.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    ProgressMeter meter;
    Point points[] = {{25}, {50}, {75}};
    while (!download.IsDone()) {
        const CFTPDownload::Progress progress = download.GetProgress();
        meter.Sample(static_cast<uint32_t>(seconds() * 1000), progress.received);
        for (Point& point : points) {
            if (point.at || progress.total == 0 || progress.received * 100 < progress.total * point.percent)
                continue;
            if (std::optional<double> left = meter.SecondsLeft(progress.total)) {
                point.at = seconds();
                point.estimate = *left;
                point.shown = FormatDuration(*left);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const double end = seconds();
    ASSERT_TRUE(download.AllSucceeded());
    EXPECT_TRUE(folder.Read("client.zip") == body);
    std::printf("time left of a %zu-byte download capped at %llu KB/s (took %.1f s):\n", body.size(),
                static_cast<unsigned long long>(item.maxBytesPerSecond / 1024), end);
    for (const Point& point : points) {
        ASSERT_TRUE(point.at) << "no time left was shown at " << point.percent << " %";
        const double remained = end - *point.at;
        const double ratio = ShownSeconds(point.shown) / remained;
        std::printf("  at %d %%: shown \"%s\" (estimate %.1f s), really remained %.1f s, shown/real %.2f\n",
                    point.percent, point.shown.c_str(), point.estimate, remained, ratio);
        char property[32];
        std::snprintf(property, sizeof property, "%.2f", ratio);
        testing::Test::RecordProperty("shown_to_real_at_" + std::to_string(point.percent), property);
    }
}

}  // namespace
