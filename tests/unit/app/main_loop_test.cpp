/*
 * Drives CPLXApp's main loop one pass at a time against a RecordingHost and a fake key state that
 * counts Escape queries. SetUp writes a working folder with a stage config and an empty orl.ini,
 * runs InitInstance, then gives the dialog two banner pages. The tests show the order inside a
 * pass. Posted work is drained first. Only a pass not ended by a quit request then polls Escape
 * and adds the global frame time g_frameTime to the dialog's banner time.
 */
#include <gtest/gtest.h>

#include "app/plx_app.h"
#include "core/launcher_globals.h"
#include "platform/wake.h"
#include "support/recording_host.h"
#include "support/temp_folder.h"

namespace {

class FakeKeys : public platform::IKeyState {
public:
    bool IsEscapeDown() override {
        // The count lets a test check how many passes reached the Escape poll, and that a quit
        // request stops a pass before it.
        ++queries;
        return escapeDown;
    }
    bool escapeDown = false;
    int queries = 0;
};

class MainLoop : public WorkingFolderTest {
protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        m_work.Write("config_stage.ini", "[Download]\r\nEnableStarter=0\r\n");
        m_work.Write("Orvin/orl.ini", "");
        // This partial download has no record, so the start-up sweep must delete it, as
        // InitInstanceShowsTheWindow checks.
        m_work.Write("lonely.zip.part", "a partial without its record");
        ASSERT_TRUE(m_app.InitInstance());
        // The pages are set after InitInstance so every test starts with two pages, which is
        // enough for a rotation.
        m_app.m_dlg.m_bannerPages = {"https://a", "https://b"};
    }
    RecordingHost m_host;
    FakeKeys m_keys;
    // The app is declared after the host and the key state it takes by reference, so both exist
    // before it is built.
    CPLXApp m_app{m_host, m_keys};
};

TEST_F(MainLoop, InitInstanceShowsTheWindow) {
    EXPECT_TRUE(m_host.shown);
    EXPECT_TRUE(m_host.IsWindowAlive());
    EXPECT_FALSE(m_work.Exists("lonely.zip.part")) << "the working folder is swept at start-up";
}

TEST_F(MainLoop, QuitRequestEndsThePassAtOnce) {
    bool before = false, after = false;
    m_host.Post([&] { before = true; });
    m_host.Post([&] { m_app.m_dlg.DestroyWindow(); });
    m_host.Post([&] { after = true; });
    float bannerTime = m_app.m_dlg.m_bannerTime;
    // RunPass returns false in the pass whose posted work destroyed the window, and the third post
    // stays unrun.
    EXPECT_FALSE(m_app.RunPass());
    EXPECT_TRUE(before);
    EXPECT_FALSE(after);
    EXPECT_EQ(m_keys.queries, 0) << "the Escape test must not run after the quit request";
    EXPECT_EQ(m_app.m_dlg.m_bannerTime, bannerTime) << "the banner tick must not run after the quit request";
}

TEST_F(MainLoop, EmptyQueueStillRunsEveryStepWithPositiveFrameTime) {
    float total = 0.0f;
    for (int pass = 1; pass <= 5; ++pass) {
        ASSERT_TRUE(m_app.RunPass());
        EXPECT_GT(g_frameTime, 0.0f);
        total += g_frameTime;
        EXPECT_EQ(m_keys.queries, pass);
    }
    // The equality holds only while no rotation reset the banner time during the five passes.
    EXPECT_FLOAT_EQ(m_app.m_dlg.m_bannerTime, total);
}

TEST_F(MainLoop, EscapeHeldDestroysTheWindowAndTheLoopEndsWithZero) {
    m_keys.escapeDown = true;
    // The first pass sees Escape held, destroys the window, and Run then returns 0 after a single
    // query.
    EXPECT_EQ(m_app.Run(), 0);
    EXPECT_FALSE(m_host.IsWindowAlive());
    EXPECT_EQ(m_keys.queries, 1);
}

// When no event comes, the drain waits until the next thing due: the Escape poll or the banner
// change. A running download wakes the loop itself.
TEST_F(MainLoop, DrainWaitsUntilTheNextThingDue) {
    CPLXDlg& dlg = m_app.m_dlg;
    struct Row {
        const char* name;
        size_t banners;
        float bannerTime;
        bool patchActive;
        int waitMs;
    };
    // Rotation falls due at 3 s of banner time, so 2.96 leaves 40 ms and 3.5 leaves none. A single
    // banner never rotates. A rotation 2 s away is capped by the 100 ms Escape poll.
    for (const Row& row :
         {Row{"one banner: the Escape poll", 1, 0.0f, false, 100},
          Row{"rotation far off: the Escape poll", 2, 1.0f, false, 100},
          Row{"rotation due in 40 ms", 2, 2.96f, false, 40}, Row{"rotation overdue", 2, 3.5f, false, 0},
          Row{"a download runs", 1, 0.0f, true, 100}}) {
        SCOPED_TRACE(row.name);
        dlg.m_bannerPages.assign(row.banners, "https://a");
        dlg.m_bannerTime = row.bannerTime;
        dlg.m_bPatchActive = row.patchActive;
        m_host.pumpWaits.clear();
        g_frameTime = 0.0f;
        // The pass's own frame time is added to the banner time only after the drain.
        ASSERT_TRUE(m_app.RunPass());
        // There is one drain per pass, so exactly one wait is recorded.
        ASSERT_EQ(m_host.pumpWaits.size(), 1u);
        EXPECT_NEAR(m_host.pumpWaits[0], row.waitMs, 1);
    }
    // The flag is cleared so the fixture is not left with a download marked as running.
    dlg.m_bPatchActive = false;
}

// A key state that wakes the loop lets the drain sleep until the next thing due, however far off.
class WakingKeys : public FakeKeys {
public:
    int ChangeDescriptor() const override { return 7; }
};

class MainLoopWithWakingKeys : public WorkingFolderTest {};

TEST_F(MainLoopWithWakingKeys, SleepsWithoutAskingForEscape) {
    m_work.Write("config_stage.ini", "[Download]\r\nEnableStarter=0\r\n");
    m_work.Write("Orvin/orl.ini", "");
    RecordingHost host;
    WakingKeys keys;
    CPLXApp app{host, keys};
    ASSERT_TRUE(app.InitInstance());
    // The key state's descriptor 7 is registered ahead of the platform's own wake descriptor.
    EXPECT_EQ(host.wakeDescriptors, (std::vector<int>{7, platform::WakeDescriptor()}));
    app.m_dlg.m_bannerPages = {"https://a"};
    ASSERT_TRUE(app.RunPass());
    ASSERT_EQ(host.pumpWaits.size(), 1u);
    // With one banner nothing is due, and the key state wakes the loop itself, so no Escape poll
    // bounds the wait.
    EXPECT_EQ(host.pumpWaits[0], kNothingDue);
}

TEST_F(MainLoop, BannerTickRotatesAfterThreeSecondsOfFrameTime) {
    CPLXDlg& dlg = m_app.m_dlg;
    dlg.m_bannerTime = 2.999f;
    g_frameTime = 0.0f;
    dlg.TickBanners();
    EXPECT_EQ(dlg.m_bannerIndex, 0);
    // 2.999 + 0.002 = 3.001 reaches 3 s, so the index moves to 1 and the time restarts at exactly
    // 0, dropping the 0.001 overshoot.
    g_frameTime = 0.002f;
    dlg.TickBanners();
    EXPECT_EQ(dlg.m_bannerIndex, 1);
    EXPECT_EQ(dlg.m_bannerTime, 0.0f);
    // 3.0 plus 0.002 rotates again, and with two pages index 1 wraps to 0.
    dlg.m_bannerTime = 3.0f;
    dlg.TickBanners();
    EXPECT_EQ(dlg.m_bannerIndex, 0) << "the last banner wraps to the first";
}

}  // namespace
