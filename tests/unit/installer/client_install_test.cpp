// The install's last step: a ready install moved into the client folder, again after a kill.
#include <gtest/gtest.h>

#include <filesystem>

#include "installer/client_install.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Beside the client folder Orvin lies the ready install Orvin.orl-ready. In every row
// FinishReadyInstall must leave each release file in Orvin with its new content, keep a player's
// Config.ini, remove the archive and the ready folder, and return false when called again.
TEST(ReadyInstall, TakesItsPlaceWhateverTheClientFolderHolds) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> before;  // files of the client folder
        std::vector<std::string> moved;  // files of the ready install a stopped move already placed
    };
    const Row rows[] = {
        {"NoClientFolder", {}, {}},
        {"PlayersFilesStay", {{"Config.ini", "mine"}, {"data/a.dat", "old"}, {"data", ""}}, {}},
        {"AMoveThatWasStopped", {{"Config.ini", "mine"}}, {"data/a.dat", "List.mfm"}},
        {"AFileWhereTheReleaseHasAFolder", {{"data", "a file"}}, {}},
    };
    for (const Row& row : rows) {
        TempFolder folder;
        std::string client = folder / "Orvin";
        // The release holds the nested folder data/b, so the move must create folders as well as
        // place files.
        const std::pair<std::string, std::string> release[] = {
            {"VelmoraEac.exe", "game"}, {"List.mfm", "1.0"}, {"data/a.dat", "new"}, {"data/b/c.dat", "c"}};
        for (const auto& [path, content] : release) folder.Write("Orvin.orl-ready/" + path, content);
        // Entries with empty content are not written, so {"data", ""} adds nothing to the folder.
        for (const auto& [path, content] : row.before)
            if (!content.empty()) folder.Write("Orvin/" + path, content);
        // A stopped move is imitated by renaming these files from the ready folder into the client
        // folder before the call.
        for (const std::string& path : row.moved) {
            fs::create_directories(fs::path(client + "/" + path).parent_path());
            fs::rename(folder / ("Orvin.orl-ready/" + path), client + "/" + path);
        }
        folder.Write("Velmora_Orvin.zip", "the archive");
        ASSERT_TRUE(FinishReadyInstall(client, folder / "Velmora_Orvin.zip")) << row.name;
        EXPECT_FALSE(folder.Exists("Velmora_Orvin.zip")) << row.name;
        for (const auto& [path, content] : release) EXPECT_EQ(folder.Read("Orvin/" + path), content) << row.name;
        // Only rows whose first entry is Config.ini had settings of the player's to keep.
        bool hadSettings = !row.before.empty() && row.before.front().first == "Config.ini";
        EXPECT_EQ(folder.Exists("Orvin/Config.ini") && folder.Read("Orvin/Config.ini") == "mine", hadSettings)
            << row.name;
        EXPECT_FALSE(fs::exists(InstallReadyFolder(client))) << row.name;
        EXPECT_FALSE(FinishReadyInstall(client, folder / "Velmora_Orvin.zip")) << row.name << ": nothing is left to move";
    }
}

}  // namespace
