#include "settings/client_version.h"

#include <cstring>

#include "platform/files.h"
#include "settings/folder_layout.h"

std::optional<std::string> ClientVersionOf(std::string_view bytes) {
    if (bytes.size() < 12) return std::nullopt;
    return std::string(bytes.data(), strnlen(bytes.data(), 12));
}

std::optional<std::string> ReadClientVersionFile(const std::string& clientFolder) {
    auto head = platform::ReadFile(ClientFolder(clientFolder).VersionFile(), 12);
    return head ? ClientVersionOf(*head) : std::nullopt;
}
