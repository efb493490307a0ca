// The player's controls on the recording host: the window's menu, the settings box and what it keeps in
// ORLConfig.ini, the log folder, and the status and pause control that show only while work runs.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/command_line.h"
#include "platform/compat_runner.h"
#include "platform/profile.h"
#include "platform/resources.h"
#include "settings/config_files.h"
#include "support/fake_clock.h"
#include "support/recording_host.h"
#include "support/substitutes.h"
#include "support/temp_folder.h"
#include "window/control_ids.h"
#include "window/dialog_templates.h"
#include "window/plx_dlg.h"

namespace {

class Controls : public WorkingFolderTest {
protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        m_saved = platform::CommandLineArguments();
        platform::SetCommandLineArguments({"orl"});
        m_work.Write("Orvin/orl.ini", "[BannerURL]\r\n[ImageURL]\r\n");
        m_dlg.m_clock = &m_clock;
        ASSERT_TRUE(m_dlg.Create(m_host));
    }
    void TearDown() override {
        platform::SetCommandLineArguments(m_saved);
        WorkingFolderTest::TearDown();
    }
    std::string Config() { return m_work / "ORLConfig.ini"; }
    // Opens the settings box through the window's menu, as the player does.
    void OpenSettings() {
        m_host.menuPicks.push_back(ID_SETTINGS);
        m_dlg.OnRButtonUp(0, 150, 410);
        ASSERT_TRUE(m_host.IsBoxOpen(IDD_SETTINGS));
    }
    int Row(int combo, const std::string& text) {
        const auto& items = m_host.Control(combo).items;
        return static_cast<int>(std::find(items.begin(), items.end(), text) - items.begin());
    }

    RecordingHost m_host;
    CPLXDlg m_dlg;
    FakeClock m_clock;
    std::vector<std::string> m_saved;
};

TEST_F(Controls, IdleWindowShowsNoStatusAndNoPauseControl) {
    EXPECT_FALSE(m_host.Control(IDC_STATUS).shown);
    EXPECT_FALSE(m_host.Control(IDC_PAUSE).shown);
    EXPECT_EQ(m_host.Control(IDC_STATUS).rect, (Rect{336, 355, 254, 18})) << "right of the version text";
    EXPECT_EQ(m_host.Control(IDC_PAUSE).rect, (Rect{594, 353, 20, 20})) << "before the start button";
    // Without a download the menu offers the settings alone, and the space bar is the controls' own.
    m_dlg.OnRButtonUp(0, 150, 410);
    ASSERT_EQ(m_host.menus.size(), 1u);
    ASSERT_EQ(m_host.menus[0].size(), 1u);
    EXPECT_EQ(m_host.menus[0][0].commandId, ID_SETTINGS);
    EXPECT_FALSE(m_host.IsBoxOpen(IDD_SETTINGS)) << "a dismissed menu opens nothing";
    EXPECT_FALSE(m_dlg.OnKeyDown(VK_SPACE));
}

TEST_F(Controls, SettingsBoxShowsWhatORLConfigHolds) {
    platform::WritePrivateProfileString("Download", "MaxKBps", "300", Config());
    platform::WritePrivateProfileString("Runner", "Wine", "/opt/custom/bin/wine", Config());
    OpenSettings();
    EXPECT_EQ(m_host.Control(IDC_SET_TITLE).text, platform::LoadStringById(IDS_SET_TITLE));
    const auto& caps = m_host.Control(IDC_SET_LIMIT).items;
    ASSERT_FALSE(caps.empty());
    EXPECT_EQ(caps.front(), platform::LoadStringById(IDS_SET_LIMIT_OFF));
    EXPECT_EQ(m_host.Control(IDC_SET_LIMIT).curSel, Row(IDC_SET_LIMIT, "300 KB/s"))
        << "a cap of the player's own";
    const auto& runners = m_host.Control(IDC_SET_RUNNER).items;
    ASSERT_FALSE(runners.empty());
    EXPECT_EQ(runners.front(), platform::LoadStringById(IDS_SET_RUNNER_AUTO));
    EXPECT_EQ(m_host.Control(IDC_SET_RUNNER).curSel, Row(IDC_SET_RUNNER, "/opt/custom/bin/wine"));
    EXPECT_EQ(m_host.Control(IDC_SET_RUNNER_PATH).text, "/opt/custom/bin/wine");
    for (const std::string& found : platform::ListCompatRunners())
        EXPECT_LT(Row(IDC_SET_RUNNER, found), static_cast<int>(runners.size())) << found;
    // Picking a runner puts its path in the field; the close button leaves the file as it was.
    m_host.ComboSetCurSel(IDC_SET_RUNNER, 0);
    m_dlg.OnCommand(IDC_SET_RUNNER, CBN_SELCHANGE);
    EXPECT_EQ(m_host.Control(IDC_SET_RUNNER_PATH).text, "");
    m_dlg.OnCommand(IDC_SET_CLOSE, BN_CLICKED);
    EXPECT_FALSE(m_host.IsBoxOpen(IDD_SETTINGS));
    EXPECT_EQ(platform::GetPrivateProfileString("Runner", "Wine", "", 260, Config()), "/opt/custom/bin/wine");
}

struct SaveRow {
    const char* name;
    const char* cap;     // the row picked in the cap list
    const char* runner;  // typed into the path field; "FOLDER" for a folder of the test's
    uint64_t capBytes;   // what the downloads are capped at afterwards
    const char* wine;    // the [Runner] keys afterwards
    const char* proton;
};

TEST_F(Controls, SaveKeepsTheCapAndTheRunnerInORLConfig) {
    for (const SaveRow& row :
         {SaveRow{"CapAndWine", "1 MB/s", "/usr/bin/wine-stable", 1024 * 1024, "/usr/bin/wine-stable", ""},
          SaveRow{"ProtonFolder", "256 KB/s", "FOLDER", 256 * 1024, "", "FOLDER"},
          SaveRow{"NoCapAutomaticRunner", "Off", "  ", 0, "", ""}}) {
        m_work.MakeFolder("GE-Proton9");
        const std::string folder = m_work / "GE-Proton9";
        auto named = [&](const char* value) {
            return std::string(value) == "FOLDER" ? folder : std::string(value);
        };
        OpenSettings();
        m_host.ComboSetCurSel(
            IDC_SET_LIMIT,
            Row(IDC_SET_LIMIT,
                row.cap == std::string("Off") ? platform::LoadStringById(IDS_SET_LIMIT_OFF) : row.cap));
        m_host.SetControlText(IDC_SET_RUNNER_PATH, named(row.runner));
        m_dlg.OnCommand(IDC_SET_SAVE, BN_CLICKED);
        EXPECT_FALSE(m_host.IsBoxOpen(IDD_SETTINGS)) << row.name;
        EXPECT_EQ(ReadDownloadSpeedCap(m_work.path()), row.capBytes) << row.name;
        EXPECT_EQ(platform::GetPrivateProfileString("Runner", "Wine", "-", 4096, Config()), named(row.wine))
            << row.name;
        EXPECT_EQ(platform::GetPrivateProfileString("Runner", "Proton", "-", 4096, Config()),
                  named(row.proton))
            << row.name;
        // The file keeps the window's language and server, which a file without them would lose.
        EXPECT_EQ(platform::GetPrivateProfileInt("Type", "server", 2, Config()), m_dlg.m_typeSettings.server)
            << row.name;
        EXPECT_EQ(platform::GetPrivateProfileInt("Type", "language", 2, Config()),
                  m_dlg.m_typeSettings.language)
            << row.name;
    }
}

TEST_F(Controls, LogFolderIsMadeAndOpened) {
    ScopedEnvironment state({{"XDG_STATE_HOME", m_work / "state dir"}});
    OpenSettings();
    m_dlg.OnCommand(IDC_SET_LOGS, BN_CLICKED);
    EXPECT_TRUE(m_work.Exists("state dir/velmora"));
    ASSERT_EQ(m_host.openedUrls.size(), 1u);
    EXPECT_EQ(m_host.openedUrls[0], "file://" + m_work.path() + "/state%20dir/velmora");
}

TEST_F(Controls, RepairWithoutAClientIsToldInTheBox) {
    OpenSettings();
    m_dlg.OnCommand(IDC_SET_VERIFY, BN_CLICKED);
    EXPECT_EQ(m_host.Control(IDC_SET_RESULT).text, platform::LoadStringById(243));
    EXPECT_TRUE(m_host.boxes.empty()) << "the box tells it, no message box";
    EXPECT_FALSE(m_dlg.m_repair.Busy());
}

}  // namespace
