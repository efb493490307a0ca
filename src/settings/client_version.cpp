/*
 * Reads and writes the client version kept in List.mfm as a fixed 12-byte field: the text runs up
 * to the first zero byte, and writing pads with zeros or cuts to 12 bytes, through an atomic
 * platform write.
 */
#include "settings/client_version.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "settings/folder_layout.h"

std::optional<std::string> ClientVersionOf(std::string_view bytes) {
    // The length check lets strnlen scan all 12 bytes without passing the end of bytes; "abc"
    // followed by nine zeros gives "abc".
    if (bytes.size() < 12) return std::nullopt;
    return std::string(bytes.data(), strnlen(bytes.data(), 12));
}

std::optional<std::string> ReadClientVersionFile(const std::string& clientFolder) {
    auto head = platform::ReadFile(ClientFolder(clientFolder).VersionFile(), 12);
    return head ? ClientVersionOf(*head) : std::nullopt;
}

std::string ClientVersionFileBytes(const std::string& version) {
    // Starting from 12 zeros means a version of 3 characters leaves 9 zeros after it, while one of
    // 15 keeps only its first 12 characters.
    std::string bytes(12, '\0');
    std::copy_n(version.begin(), std::min<size_t>(version.size(), 12), bytes.begin());
    return bytes;
}

bool WriteClientVersionFile(const std::string& clientFolder, const std::string& version) {
    return platform::WriteFileAtomic(ClientFolder(clientFolder).VersionFile(),
                                     ClientVersionFileBytes(version));
}
