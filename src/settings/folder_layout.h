// Every file the launcher touches in its working folder and in an edition's client folder, named in one
// place. Paths are joined with "/" (the platform's file calls take either separator); the texts the
// launcher prints or hands to a program are built where they are, as the player sees them.
#pragma once

#include <string>
#include <utility>

// The launcher's working folder: its settings, the state of the releases it accepted, the starter, and
// the full client's download.
class WorkingFolder {
public:
    explicit WorkingFolder(std::string root) : m_root(std::move(root)) {}
    // The process's working folder, read anew.
    static WorkingFolder Current();

    const std::string& Root() const { return m_root; }
    std::string File(const std::string& name) const { return m_root + "/" + name; }

    std::string LauncherSettings() const { return File("ORLConfig.ini"); }
    std::string StageSettings() const { return File("config_stage.ini"); }
    std::string ServerList() const { return File("serverlist.ini"); }
    // The highest release of each scope the launcher accepted from a signed manifest.
    std::string ReleaseState() const { return File("orl-release.ini"); }
    std::string Starter() const { return File("VelmoraORL.exe"); }
    std::string BannerFile() const { return File("orl.ini"); }
    std::string FullClientIndex() const { return File("full_index.txt"); }
    std::string PortalHandOver() const { return File("vip.qft"); }
    // The sync's own folder for the client folder at clientRoot (its cache of what the client holds,
    // its journal, its staged chunks and rebuilt files): here, never inside the client folder.
    std::string SyncState(const std::string& clientRoot) const {
        size_t slash = clientRoot.find_last_of("/\\");
        return File("orl-sync/" + (slash == std::string::npos ? clientRoot : clientRoot.substr(slash + 1)));
    }

private:
    std::string m_root;
};

// An edition's client folder: the client's settings and version file, the update's archive with its
// record and staging folder, the deletion list, the repair's record, and the game's programs.
class ClientFolder {
public:
    // The names below the client folder that the launcher also uses on their own: in a release's file
    // list, in a zip, or matched in any letter case.
    static constexpr const char* kVersionFileName = "List.mfm";
    static constexpr const char* kDeleteListName = "DeleteFiles.txt";
    static constexpr const char* kRepairRecordName = "Repair.txt";
    static constexpr const char* kGameClientName = "VelmoraEac.exe";
    static constexpr const char* kGameUpdaterName = "VelmoraGameUpdate.exe";

    explicit ClientFolder(std::string root) : m_root(std::move(root)) {}

    const std::string& Root() const { return m_root; }
    std::string File(const std::string& name) const { return m_root + "/" + name; }

    std::string Settings() const { return File("Config.ini"); }
    std::string BannerFile() const { return File("orl.ini"); }
    std::string ServerList() const { return File("serverlist.ini"); }
    std::string VersionFile() const { return File(kVersionFileName); }
    std::string UpdateArchive() const { return File("Update.dat"); }
    std::string UnpackedArchive() const { return File("Updatez.dat"); }
    // The update that was unpacked and not yet handed over: its archive, size and client version.
    std::string UpdateRecord() const { return File("Update.ok"); }
    std::string Staging() const { return File("Temp"); }
    std::string DeleteList() const { return File(kDeleteListName); }
    // The release files a verification found missing or changed, or a repair is writing.
    std::string RepairRecord() const { return File(kRepairRecordName); }
    std::string GameUpdater() const { return File(kGameUpdaterName); }
    std::string GameClient() const { return File(kGameClientName); }
    std::string RedistInstaller() const { return File("redist/RedistInstaller.exe"); }

private:
    std::string m_root;
};
