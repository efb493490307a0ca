// The choice of the compatibility runner and its prefix, and what the runner is started with, on real
// files in a temp folder.
#include "platform/compat_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/substitutes.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Makes a file that only its owner may read, write and run, so the runner search takes it for an
// executable program. Its content is never run.
void Executable(const TempFolder& folder, const std::string& relative) {
    folder.Write(relative, "#!/bin/sh\n");
    fs::permissions(folder / relative, fs::perms::owner_all);
}

TEST(CompatRunner, ChosenFromTheSettingsThenTheEnvironmentThenThePath) {
    TempFolder folder;
    Executable(folder, "bin/wine");
    Executable(folder, "custom/wine-staging");
    Executable(folder, "GE-Proton/proton");
    Executable(folder, "umu/umu-run");
    // The settings files use CRLF line ends. The Proton one puts spaces around the equals sign and
    // is still expected to work.
    folder.Write("Runner-wine.ini", "[Runner]\r\nWine=" + (folder / "custom/wine-staging") + "\r\n");
    folder.Write("Runner-proton.ini", "[Runner]\r\nProton = " + (folder / "GE-Proton") + "\r\n");
    // This names a wine that does not exist. The search reports it as unusable rather than falling
    // back to the wine on the PATH.
    folder.Write("Runner-missing.ini", "[Runner]\r\nWine=" + (folder / "nowhere/wine") + "\r\n");
    // A comment after a value is part of the value, as the profile functions read it.
    folder.Write("Runner-comment.ini",
                 "[Runner]\r\nWine=" + (folder / "custom/wine-staging") + "   ; mine\r\n");
    // The expected program joins the temp folder to the value as it is written, with the leading
    // ./ kept.
    folder.Write("Runner-relative.ini", "[Runner]\r\nWine=./custom/wine-staging\r\n");
    folder.Write("Runner-relative-proton.ini", "[Runner]\r\nProton=GE-Proton\r\n");
    struct Row {
        const char* name;
        // config is a settings file name in the temp folder, or empty for none. path, orlWine and
        // protonPath go into PATH, ORL_WINE and PROTONPATH. unusable is the setting the search
        // must report as pointing at nothing usable.
        std::string config, path, orlWine, protonPath;
        std::optional<platform::CompatRunner> expected;
        std::string unusable = {};
    };
    // bin holds the only wine on the PATH, umu holds umu-run, and proton is the folder with its
    // own proton script.
    const std::string bin = folder / "bin", umu = folder / "umu", proton = folder / "GE-Proton";
    // A wine found on the PATH carries no proton path.
    const platform::CompatRunner pathWine{platform::RunnerKind::Wine, bin + "/wine", ""};
    // The order is settings, then ORL_WINE or PROTONPATH, then PATH. SettingsBeforeEnvironment
    // sets both variables, yet wine-staging from the settings still wins. In
    // SettingsProtonThroughUmu, umu is found on the PATH, so the Proton folder runs through
    // umu-run with protonPath kept. EnvironmentProtonWithoutScript names a folder with no proton
    // script, so nothing is chosen even though wine is on the PATH.
    const Row rows[] = {
        {"WineOnThePath", "", bin, "", "", pathWine},
        {"NothingAnywhere", "", folder / "empty", "", "", std::nullopt},
        {"SettingsWine", "Runner-wine.ini", bin, "", "",
         platform::CompatRunner{platform::RunnerKind::Wine, folder / "custom/wine-staging", ""}},
        {"SettingsProtonOwnScript", "Runner-proton.ini", bin, "", "",
         platform::CompatRunner{platform::RunnerKind::Proton, proton + "/proton", proton}},
        {"SettingsProtonThroughUmu", "Runner-proton.ini", umu + ":" + bin, "", "",
         platform::CompatRunner{platform::RunnerKind::Umu, umu + "/umu-run", proton}},
        {"SettingsBeforeEnvironment", "Runner-wine.ini", bin, bin + "/wine", proton,
         platform::CompatRunner{platform::RunnerKind::Wine, folder / "custom/wine-staging", ""}},
        {"SettingsNamingNothingAreToldNotReplaced", "Runner-missing.ini", bin, "", "", std::nullopt,
         folder / "nowhere/wine"},
        {"SettingsWithACommentAreToldNotReplaced", "Runner-comment.ini", bin, "", "", std::nullopt,
         folder / "custom/wine-staging" + "   ; mine"},
        {"SettingsRelativeToTheWorkingFolder", "Runner-relative.ini", bin, "", "",
         platform::CompatRunner{platform::RunnerKind::Wine, folder / "./custom/wine-staging", ""}},
        {"SettingsProtonRelativeToTheWorkingFolder", "Runner-relative-proton.ini", bin, "", "",
         platform::CompatRunner{platform::RunnerKind::Proton, proton + "/proton", proton}},
        {"EnvironmentWine", "", folder / "empty", folder / "custom/wine-staging", "",
         platform::CompatRunner{platform::RunnerKind::Wine, folder / "custom/wine-staging", ""}},
        {"EnvironmentProton", "", folder / "empty", "", proton,
         platform::CompatRunner{platform::RunnerKind::Proton, proton + "/proton", proton}},
        {"EnvironmentProtonWithoutScriptIsToldNotReplaced", "", bin, "", folder / "custom", std::nullopt,
         folder / "custom"},
    };
    for (const Row& row : rows) {
        // The three variables are set for this row alone, through a ScopedEnvironment that lives
        // only for one pass of the loop.
        ScopedEnvironment env(
            {{"PATH", row.path}, {"ORL_WINE", row.orlWine}, {"PROTONPATH", row.protonPath}});
        // Rows with no settings point at none.ini, which is never written, so the settings step
        // finds nothing there.
        platform::RunnerChoice choice =
            platform::FindCompatRunner(row.config.empty() ? folder / "none.ini" : folder / row.config);
        EXPECT_EQ(choice.unusable, row.unusable) << row.name;
        const std::optional<platform::CompatRunner>& runner = choice.runner;
        // Asserting here ends the test on a mismatch, because the checks below dereference
        // row.expected whenever a runner was found.
        ASSERT_EQ(runner.has_value(), row.expected.has_value()) << row.name;
        if (!runner) continue;
        EXPECT_EQ(runner->kind, row.expected->kind) << row.name;
        EXPECT_EQ(runner->program, row.expected->program) << row.name;
        EXPECT_EQ(runner->protonPath, row.expected->protonPath) << row.name;
    }
}

// WINEPREFIX wins when it is set. Otherwise the prefix is one folder per edition under
// XDG_DATA_HOME. A relative XDG_DATA_HOME is passed over for HOME/.local/share, so "relative" with
// home /h gives /h/.local/share/velmora/prefix-Kessa.
TEST(CompatRunner, PrefixFromWineprefixElseOnePerEditionInTheDataFolder) {
    struct Row {
        std::string winePrefix, dataHome, home;
        std::string expected;
    };
    for (const Row& row :
         {Row{"/p/mine", "/d", "/h", "/p/mine"}, Row{"", "/d", "/h", "/d/velmora/prefix-Kessa"},
          Row{"", "", "/h", "/h/.local/share/velmora/prefix-Kessa"},
          Row{"", "relative", "/h", "/h/.local/share/velmora/prefix-Kessa"}}) {
        ScopedEnvironment env(
            {{"WINEPREFIX", row.winePrefix}, {"XDG_DATA_HOME", row.dataHome}, {"HOME", row.home}});
        EXPECT_EQ(platform::CompatPrefix("Kessa"), row.expected);
    }
}

TEST(CompatRunner, RunnerGetsTheProgramItsArgumentsAndAQuietPrefix) {
    // WINEDEBUG holds a player value to show that requests leave it alone. The other two variables
    // are cleared, so only what the request adds shows up.
    ScopedEnvironment env({{"WINEDLLOVERRIDES", ""}, {"WINEDEBUG", "+relay"}, {"GAMEID", ""}});
    struct Row {
        platform::CompatRunner runner;
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> environment;
    };
    // The first argument is always the runner program itself. Wine runs the game directly. Proton
    // is given the run verb and gets the prefix as STEAM_COMPAT_DATA_PATH. umu gets WINEPREFIX,
    // PROTONPATH from the runner, and GAMEID 0. Each kind disables winemenubuilder.exe through
    // WINEDLLOVERRIDES.
    const Row rows[] = {
        {{platform::RunnerKind::Wine, "/usr/bin/wine", ""},
         {"/usr/bin/wine", "/c/Game.exe", "a b", "c"},
         {{"WINEDLLOVERRIDES", "winemenubuilder.exe=d"}, {"WINEPREFIX", "/pfx"}}},
        {{platform::RunnerKind::Proton, "/GE/proton", "/GE"},
         {"/GE/proton", "run", "/c/Game.exe", "a b", "c"},
         {{"WINEDLLOVERRIDES", "winemenubuilder.exe=d"}, {"STEAM_COMPAT_DATA_PATH", "/pfx"}}},
        {{platform::RunnerKind::Umu, "/usr/bin/umu-run", "/GE"},
         {"/usr/bin/umu-run", "/c/Game.exe", "a b", "c"},
         {{"WINEDLLOVERRIDES", "winemenubuilder.exe=d"},
          {"WINEPREFIX", "/pfx"},
          {"PROTONPATH", "/GE"},
          {"GAMEID", "0"}}},
    };
    for (const Row& row : rows) {
        // "a b" and "c" stay two separate arguments, so the space inside the first one is kept
        // rather than split.
        platform::SpawnRequest request =
            platform::RunnerRequest(row.runner, "/pfx", "/c/Game.exe", {"a b", "c"}, "/c");
        EXPECT_EQ(request.program, row.runner.program);
        EXPECT_EQ(request.arguments, row.arguments);
        EXPECT_EQ(request.workingFolder, "/c");
        // The player's own WINEDEBUG stays.
        EXPECT_EQ(request.environment, row.environment) << row.runner.program;
    }
    // With the player's WINEDEBUG cleared, setting up a prefix adds WINEDEBUG=-all. It is looked
    // for anywhere in the list, not at a fixed place.
    ScopedEnvironment quiet(std::vector<std::pair<std::string, std::string>>{{"WINEDEBUG", ""}});
    platform::SpawnRequest request = platform::PrefixInitRequest(rows[0].runner, "/pfx");
    EXPECT_EQ(request.arguments, (std::vector<std::string>{"/usr/bin/wine", "wineboot", "--init"}));
    EXPECT_NE(std::find(request.environment.begin(), request.environment.end(),
                        std::pair<std::string, std::string>{"WINEDEBUG", "-all"}),
              request.environment.end());
}

// A file counts as a Windows program only if its first two bytes can be read and are MZ. A script,
// a one-byte file and a missing path are all refused.
TEST(CompatRunner, WindowsProgramsBeginWithMz) {
    TempFolder folder;
    folder.Write("pe.exe", "MZ\x90");
    folder.Write("script", "#!/bin/sh\n");
    folder.Write("short", "M");
    EXPECT_TRUE(platform::IsWindowsProgram(folder / "pe.exe"));
    EXPECT_FALSE(platform::IsWindowsProgram(folder / "script"));
    EXPECT_FALSE(platform::IsWindowsProgram(folder / "short"));
    EXPECT_FALSE(platform::IsWindowsProgram(folder / "missing"));
}

// The runners offered to the player: wine on the PATH, then the Proton folders of Steam's under the
// home folder, each once though Steam reaches its folder by two names, and no folder without a proton.
TEST(CompatRunner, FoundRunnersAreListedOnce) {
    TempFolder folder;
    Executable(folder, "bin/wine");
    // Broken has no proton and must not be listed. .steam/root links to .local/share/Steam, so the
    // Proton folders can be reached by two names.
    Executable(folder, "home/.local/share/Steam/compatibilitytools.d/GE-Proton9-20/proton");
    Executable(folder, "home/.local/share/Steam/steamapps/common/Proton 9.0/proton");
    folder.MakeFolder("home/.local/share/Steam/compatibilitytools.d/Broken");
    folder.MakeFolder("home/.steam");
    fs::create_directory_symlink(folder / "home/.local/share/Steam", folder / "home/.steam/root");
    ScopedEnvironment environment(
        {{"PATH", folder / "bin"}, {"HOME", folder / "home"}, {"XDG_DATA_HOME", ""}});
    const std::string home = folder / "home";
    // WineHQ's builds in /opt, where this machine has them, are the machine's own.
    std::vector<std::string> found = platform::ListCompatRunners();
    // Entries under /opt depend on the machine, so they are dropped before the comparison.
    std::erase_if(found, [](const std::string& path) { return path.starts_with("/opt/"); });
    // Each Proton folder appears once and under the .steam/root name, even though the search could
    // also reach it through .local/share/Steam.
    EXPECT_EQ(found, (std::vector<std::string>{folder / "bin/wine",
                                               home + "/.steam/root/compatibilitytools.d/GE-Proton9-20",
                                               home + "/.steam/root/steamapps/common/Proton 9.0"}));
}

}  // namespace
