// Letter case of the launcher's own texts (URL schemes, header names, command-line keys): ASCII only,
// whatever the locale, so a Turkish or a C locale reads them alike.
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace platform
