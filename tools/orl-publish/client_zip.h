// The full-client zip archive of a release, written the same way every time: entries in the order
// given, one fixed time, modes 0644 or 0755, and the data deflated in pieces on worker threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One entry: a file of the release, or bytes the publisher made (when file is empty).
struct ZipItem {
    std::string name;
    std::filesystem::path file;
    std::vector<uint8_t> bytes;
    bool executable = false;
};

// Writes the archive through bounded buffers. Each entry's data are cut into pieces of 1 MiB that
// workers deflate side by side, each primed with the 32 KiB before it and ended on a byte, so the pieces
// join into one deflate stream; the pieces are written in order. Where the pieces fall depends only on
// the data, so the same files always give the same archive. unpacked gets the sum of the entries'
// sizes. False, with error saying why, when a file cannot be read or the archive cannot be written.
bool WriteClientZip(const std::filesystem::path& archive, const std::vector<ZipItem>& items, unsigned threads,
                    uint64_t* unpacked, std::string* error);
