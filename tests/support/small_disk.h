// A small file system of the test's own, mounted over a folder, to meet a full disk as a player does:
// a tmpfs of a fixed size, and a filler file that leaves a chosen number of bytes free.
#pragma once

#include <cstdint>
#include <string>

class SmallDisk {
public:
    // Mounts a tmpfs of size bytes over folder (which must exist); Mounted() tells whether that could
    // be done (it needs the right to mount).
    SmallDisk(const std::string& folder, uint64_t size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return m_mounted; }
    // Fills the disk until free bytes are left (as near as the file system's blocks allow).
    void LeaveFree(uint64_t free);
    // Deletes the filler: the player has made room.
    void MakeRoom();
    uint64_t Free() const;

private:
    std::string m_folder;
    bool m_mounted = false;
};
