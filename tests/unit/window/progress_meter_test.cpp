// The status beside the version line: its figures, its speed over several seconds and its texts.
#include "window/progress_meter.h"

#include <gtest/gtest.h>

namespace {

// A figure and its text.
struct FigureRow {
    // Bytes per second for FormatRate and seconds for FormatDuration; both tables share this row.
    double value;
    const char* text;
};

// The unit changes at 1000 but divides by 1024: 999 stays in bytes, 1000 becomes 1.0 KB/s, and 850
// × 1024 is 850 KB/s. A decimal is kept only while it fits in three figures, so 12.4 MB/s keeps
// one and 850 KB/s has none.
TEST(StatusFigures, RatesInThreeFiguresAtMost) {
    for (const FigureRow& row :
         {FigureRow{0, "0.0 B/s"}, FigureRow{999, "999 B/s"}, FigureRow{1000, "1.0 KB/s"},
          FigureRow{850 * 1024.0, "850 KB/s"}, FigureRow{12.4 * 1024 * 1024, "12.4 MB/s"},
          FigureRow{2.5 * 1024 * 1024 * 1024, "2.5 GB/s"}})
        EXPECT_EQ(FormatRate(row.value), row.text) << row.value;
}

struct DoneRow {
    uint64_t done, total;
    const char* text;
};

// The size of the whole picks the unit for both figures, so 512 KB of 4 MB reads 0.5 / 4.0 MB. A
// total of zero means the whole is unknown, and only the done part is shown.
TEST(StatusFigures, BytesInTheUnitOfTheWhole) {
    constexpr uint64_t MB = 1 << 20, GB = uint64_t{1} << 30;
    for (const DoneRow& row :
         {DoneRow{GB + GB / 5, 4 * GB + 2 * GB / 5, "1.2 / 4.4 GB"},
          DoneRow{120 * MB, 450 * MB, "120 / 450 MB"}, DoneRow{512 * 1024, 4 * MB, "0.5 / 4.0 MB"},
          DoneRow{3 * MB, 0, "3.0 MB"}, DoneRow{0, 0, "0.0 B"}})
        EXPECT_EQ(FormatDoneOf(row.done, row.total), row.text) << row.done << " of " << row.total;
}

// Short times round to whole seconds (12.4 to 12, 19.6 to 20) and longer ones to five-second steps
// (42 to 40, 43 to 45). After that they go to minutes and then hours, as the rows show.
TEST(StatusFigures, DurationsInSteadySteps) {
    for (const FigureRow& row :
         {FigureRow{0.4, "1 s"}, FigureRow{12.4, "12 s"}, FigureRow{19.6, "20 s"}, FigureRow{42, "40 s"},
          FigureRow{43, "45 s"}, FigureRow{58, "1 min"}, FigureRow{134, "2 min 15 s"},
          FigureRow{300, "5 min"}, FigureRow{1490, "25 min"}, FigureRow{3599, "1 h 00 min"},
          FigureRow{3 * 3600 + 5 * 60, "3 h 05 min"}})
        EXPECT_EQ(FormatDuration(row.value), row.text) << row.value;
}

TEST(ProgressMeter, SpeedIsTheLastSecondsOverTheirTime) {
    ProgressMeter meter;
    meter.Sample(1000, 0);
    meter.Sample(2000, 100000);
    EXPECT_FALSE(meter.Rate()) << "one second is too little to tell a speed";
    // 100 KB a second for ten seconds, then 200 KB a second: the speed follows over the window's span.
    for (uint32_t t = 3000; t <= 11000; t += 250) meter.Sample(t, (t - 1000) * 100);
    ASSERT_TRUE(meter.Rate());
    // Every sample so far keeps 100 bytes a millisecond, so the rate is exactly 100000. At t =
    // 11000, with 1000000 of 2000000 done, the other 1000000 take 10 s.
    EXPECT_DOUBLE_EQ(*meter.Rate(), 100000.0);
    EXPECT_DOUBLE_EQ(*meter.SecondsLeft(2000000), 10.0);
    uint64_t done = 1000000;
    for (uint32_t t = 11250; t <= 13000; t += 250) meter.Sample(t, done += 50000);
    // These eight samples add 50000 every 250 ms, which is 200000 B/s for two seconds. If the
    // window spans eight seconds, six at 100000 and two at 200000 average 125000.
    EXPECT_GT(*meter.Rate(), 100000.0);
    EXPECT_LT(*meter.Rate(), 130000.0) << "two fast seconds move an eight-second average a little";
    // Fewer bytes than before (the file started over) start the measure afresh.
    meter.Sample(13250, 10);
    EXPECT_FALSE(meter.Rate());
    // The steady clock's milliseconds may wrap.
    ProgressMeter wrapping;
    wrapping.Sample(0xFFFFF000u, 0);
    wrapping.Sample(0xFFFFF000u + 4000u, 400000);
    EXPECT_DOUBLE_EQ(*wrapping.Rate(), 100000.0);
}

struct StatusRow {
    const char* name;
    WorkProgress work;
    bool measured;  // samples of 100 KB/s for four seconds were taken
    const char* text;
};

TEST(ProgressMeter, StatusTellsSpeedBytesAndTimeLeftOrWhyNot) {
    constexpr uint64_t MB = 1 << 20;
    for (const StatusRow& row : {
             StatusRow{
                 "Running", {.done = MB, .total = 4 * MB}, true, "97.7 KB/s · 1.0 / 4.0 MB · 30 s left"},
             StatusRow{"NotMeasuredYet", {.done = MB, .total = 4 * MB}, false, "1.0 / 4.0 MB"},
             StatusRow{"WholeNotKnown", {.done = MB}, true, "97.7 KB/s · 1.0 MB"},
             StatusRow{
                 "Paused", {.done = MB, .total = 4 * MB, .paused = true}, true, "paused · 1.0 / 4.0 MB"},
             StatusRow{"Retrying",
                       {.done = MB, .total = 4 * MB, .retryInMs = 7600},
                       true,
                       "stalled, retrying in 8 s · 1.0 / 4.0 MB"},
             StatusRow{
                 "MovingToAMirror", {.done = MB, .total = 4 * MB, .retryInMs = 0}, false, "1.0 / 4.0 MB"},
         }) {
        ProgressMeter meter;
        if (row.measured)
            for (uint32_t t = 0; t <= 4000; t += 1000) meter.Sample(t, row.work.done - 4 * 100000 + t * 100);
        EXPECT_EQ(StatusText(row.work, meter), row.text) << row.name;
    }
}

}  // namespace
