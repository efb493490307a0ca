/*
 * Mounts a tmpfs of a fixed size over a folder and simulates a full disk with a single filler
 * file: LeaveFree reserves space in it until the wanted number of bytes is left free, and MakeRoom
 * deletes it. The destructor detaches the mount lazily.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

namespace {

constexpr const char* kFiller = "/.filler";

}  // namespace

SmallDisk::SmallDisk(const std::string& folder, uint64_t size) : m_folder(folder) {
    std::string options = "size=" + std::to_string(size) + ",mode=0755";
    m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
}

uint64_t SmallDisk::Free() const {
    struct statvfs vfs;
    if (::statvfs(m_folder.c_str(), &vfs) != 0) return 0;
    // Free bytes are f_bavail blocks times f_frsize; 0 when statvfs fails.
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

void SmallDisk::LeaveFree(uint64_t free) {
    uint64_t now = Free();
    // Nothing to fill when the free space is already at or below the target.
    if (now <= free) return;
    // With 10 MiB free and 1 MiB wanted, 9 MiB are reserved from offset 0.
    int fd = ::open((m_folder + kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ::posix_fallocate(fd, 0, static_cast<off_t>(now - free));
    ::close(fd);
}

void SmallDisk::MakeRoom() { ::unlink((m_folder + kFiller).c_str()); }
