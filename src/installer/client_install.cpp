#include "installer/client_install.h"

#include <filesystem>
#include <string_view>

#include "platform/files.h"
#include "settings/folder_layout.h"

namespace {

// The file whose presence makes a client count as installed: it takes its place last.
constexpr std::string_view kGameClient = ClientFolder::kGameClientName;

std::string Native(const std::string& folder) {
    std::string path = platform::NativePath(folder);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool IsPlainFolder(const std::string& path) {
    uint32_t attributes = platform::GetFileAttributes(path);
    return attributes != platform::kInvalidAttributes && (attributes & platform::kAttrDirectory) &&
           !(attributes & platform::kAttrReparsePoint);
}

bool Exists(const std::string& path) {
    return platform::GetFileAttributes(path) != platform::kInvalidAttributes;
}

// Moves the entry from into to's place. A folder joins an existing plain folder entry by entry; a
// link or a file in the way of a folder is replaced.
bool MoveEntry(const std::string& from, const std::string& to);

bool MoveFolderInto(const std::string& from, const std::string& to, bool gameClientLast) {
    bool moved = true;
    for (const std::string& name : platform::ListFolder(from)) {
        if (gameClientLast && name == kGameClient) continue;
        moved = MoveEntry(from + "/" + name, to + "/" + name) && moved;
    }
    if (gameClientLast && Exists(from + "/" + std::string(kGameClient)))
        moved =
            moved && MoveEntry(from + "/" + std::string(kGameClient), to + "/" + std::string(kGameClient));
    return moved && platform::RemoveDirectory(from);
}

bool MoveEntry(const std::string& from, const std::string& to) {
    if (IsPlainFolder(from)) {
        if (IsPlainFolder(to)) return MoveFolderInto(from, to, false);
        if (Exists(to) && !platform::DeleteFile(to)) return false;
    } else if (IsPlainFolder(to)) {
        // A release file where the client has a folder: the folder's files are the release's no more.
        std::error_code error;
        std::filesystem::remove_all(to, error);
        if (error) return false;
    }
    return platform::MoveFile(from, to, true);
}

}  // namespace

std::string InstallStagingFolder(const std::string& clientFolder) {
    return Native(clientFolder) + ".orl-install";
}

std::string InstallReadyFolder(const std::string& clientFolder) {
    return Native(clientFolder) + ".orl-ready";
}

bool CommitInstall(const std::string& clientFolder, const std::string& archive) {
    std::string staging = InstallStagingFolder(clientFolder);
    std::string ready = InstallReadyFolder(clientFolder);
    if (!platform::SyncFileSystem(staging)) return false;
    if (!platform::MoveFile(staging, ready, false)) return false;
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
        moved = platform::MoveFile(ready, client, false);
        platform::SyncParentFolder(client);
    } else {
        moved = IsPlainFolder(client) && MoveFolderInto(ready, client, true);
        platform::SyncFileSystem(client);
    }
    return moved;
}

void DiscardStagedInstall(const std::string& clientFolder) {
    std::error_code error;
    std::filesystem::remove_all(InstallStagingFolder(clientFolder), error);
}
