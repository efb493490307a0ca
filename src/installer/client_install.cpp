#include "installer/client_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace {

// The file whose presence makes a client count as installed: it takes its place last.
constexpr std::string_view kGameClient = "VelmoraEac.exe";

std::string Native(const std::string& folder) {
    std::string path = platform::NativePath(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool SyncFileSystemOf(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (struct dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

bool IsPlainFolder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Moves the entry from into to's place. A folder joins an existing plain folder entry by entry; a
// link or a file in the way of a folder is replaced.
bool MoveEntry(const std::string& from, const std::string& to);

bool MoveFolderInto(const std::string& from, const std::string& to, bool gameClientLast) {
    bool moved = true;
    for (const std::string& name : Names(from)) {
        if (gameClientLast && name == kGameClient) continue;
        moved = MoveEntry(from + "/" + name, to + "/" + name) && moved;
    }
    if (gameClientLast && Exists(from + "/" + std::string(kGameClient)))
        moved = moved && MoveEntry(from + "/" + std::string(kGameClient), to + "/" + std::string(kGameClient));
    return moved && ::rmdir(from.c_str()) == 0;
}

bool MoveEntry(const std::string& from, const std::string& to) {
    if (IsPlainFolder(from)) {
        if (IsPlainFolder(to)) return MoveFolderInto(from, to, false);
        if (Exists(to) && ::unlink(to.c_str()) != 0) return false;
    } else if (IsPlainFolder(to)) {
        // A release file where the client has a folder: the folder's files are the release's no more.
        std::error_code error;
        std::filesystem::remove_all(to, error);
        if (error) return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::string InstallStagingFolder(const std::string& clientFolder) { return Native(clientFolder) + ".orl-install"; }

std::string InstallReadyFolder(const std::string& clientFolder) { return Native(clientFolder) + ".orl-ready"; }

bool CommitInstall(const std::string& clientFolder, const std::string& archive) {
    std::string staging = InstallStagingFolder(clientFolder);
    std::string ready = InstallReadyFolder(clientFolder);
    if (!SyncFileSystemOf(staging)) return false;
    if (::rename(staging.c_str(), ready.c_str()) != 0) return false;
    platform::SyncParentFolder(ready);
    return FinishReadyInstall(clientFolder, archive);
}

bool FinishReadyInstall(const std::string& clientFolder, const std::string& archive) {
    std::string ready = InstallReadyFolder(clientFolder);
    std::string client = Native(clientFolder);
    if (!IsPlainFolder(ready)) return false;
    // The archive's work is done once the install is ready.
    platform::DeleteFile(archive);
    bool moved;
    if (!Exists(client)) {
        moved = ::rename(ready.c_str(), client.c_str()) == 0;
        platform::SyncParentFolder(client);
    } else {
        moved = IsPlainFolder(client) && MoveFolderInto(ready, client, true);
        SyncFileSystemOf(client);
    }
    return moved;
}

void DiscardStagedInstall(const std::string& clientFolder) {
    std::error_code error;
    std::filesystem::remove_all(InstallStagingFolder(clientFolder), error);
}
