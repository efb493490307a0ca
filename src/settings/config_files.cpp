/*
 * Reads the launcher's settings from INI-style files through the platform profile calls, one value
 * per function, each falling back to the default it passes when the key is absent. Banner entries
 * come from orl.ini in the client folder or, when it is not there, the working folder; download
 * and starter settings come from the working folder; update server values come from
 * serverlist.ini.
 */
#include "settings/config_files.h"

#include "platform/files.h"
#include "platform/profile.h"
#include "settings/folder_layout.h"

std::vector<BannerEntry> ReadBannerEntries(const std::string& clientFolder,
                                           const std::string& workingFolder) {
    std::string file = ClientFolder(clientFolder).BannerFile();
    // The client folder's orl.ini wins whenever a file of that name is found there; the working
    // folder's copy is read only when it is not.
    if (platform::FindFiles(file).empty()) file = WorkingFolder(workingFolder).BannerFile();
    std::vector<BannerEntry> entries;
    constexpr size_t kUrlBuffer = 2084;
    // Keys "1" to "5" are read in order, and the first key whose banner or image is missing or
    // empty ends the list, so with key 2 absent, keys 3 to 5 are never read.
    for (int n = 1; n <= 5; ++n) {
        std::string key = std::to_string(n);
        std::string banner =
            platform::GetPrivateProfileString("BannerURL", key, "Load_Finish", kUrlBuffer, file);
        std::string image =
            platform::GetPrivateProfileString("ImageURL", key, "Load_Finish", kUrlBuffer, file);
        if (banner == "Load_Finish" || image == "Load_Finish" || banner.empty() || image.empty()) break;
        entries.push_back({banner, image});
    }
    return entries;
}

uint64_t ReadDownloadSpeedCap(const std::string& workingFolder) {
    int kbps = platform::GetPrivateProfileInt("Download", "MaxKBps", 0, workingFolder + "\\ORLConfig.ini");
    // The setting is in kilobytes per second; 512 gives 524288, and zero or a negative setting
    // gives 0.
    return kbps > 0 ? static_cast<uint64_t>(kbps) * 1024 : 0;
}

bool StarterEnabled(const std::string& workingFolder) {
    // A missing key reads as 1, so the starter counts as enabled unless the key is set to 0.
    return platform::GetPrivateProfileInt("Download", "EnableStarter", 1,
                                          WorkingFolder(workingFolder).StageSettings()) != 0;
}

std::string ReadCurrentClient(const std::string& workingFolder) {
    // Gives "NoneString" when no current client is recorded.
    return platform::GetPrivateProfileString("PATH", "CurrentClient", "NoneString", 260,
                                             WorkingFolder(workingFolder).StageSettings());
}

std::string ReadUpdateDir(const std::string& clientFolder, const std::string& defaultDir) {
    return platform::GetPrivateProfileString("UpdateServer", "dir", defaultDir, 1000,
                                             ClientFolder(clientFolder).ServerList());
}

std::string ReadUpdateDomain(const std::string& defaultDomain) {
    // Unlike ReadUpdateDir, this and ReadOrlDir read serverlist.ini relative to the process's
    // current directory, not a given folder.
    return platform::GetPrivateProfileString("UpdateServer", "domain", defaultDomain, 260,
                                             ".\\serverlist.ini");
}

std::string ReadOrlDir() {
    return platform::GetPrivateProfileString("UpdateServer", "orldir", "orl/KOR/Starter", 260,
                                             ".\\serverlist.ini");
}
