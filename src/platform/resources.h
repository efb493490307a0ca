// The launcher's resources compiled into the binary: the string table and the bitmaps, by id.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// The text of a string-table entry, with the game's web and community hosts filled in; empty when the
// table has no such entry.
std::string LoadStringById(int id);

// The bytes of bitmap id as a BMP file; empty when there is no such bitmap.
std::span<const uint8_t> BitmapResource(int id);

struct BitmapInfo {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
};
std::optional<BitmapInfo> BitmapResourceInfo(int id);

// The hosts the page URLs are built from: ORL_WEB_HOST and ORL_COMMUNITY_HOST when set, else the
// compiled-in defaults.
std::string WebHost();
std::string CommunityHost();
// The update host's roots, from ORL_UPDATE_HOST when set, else the compiled-in value: several roots
// separated by blanks are mirrors of one another, the first the preferred one. Every URL the launcher
// builds starts with UpdateHostRoot(), the first; the transfer engine takes the request to another
// mirror of the group (platform::SetMirrors) when that one serves better.
std::vector<std::string> UpdateMirrors();
std::string UpdateHostRoot();

}  // namespace platform
