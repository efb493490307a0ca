#include "trust/trust_policy.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/files.h"
#include "platform/signatures.h"

namespace trust {
namespace {

constexpr size_t kKeyDigits = 64;
// A file of a few keys; anything far larger is no file of keys.
constexpr size_t kKeyFileMax = size_t{1} << 20;

}  // namespace

TrustPolicy TrustPolicy::FromBuild() {
    std::vector<std::string> keys;
    // One key a line (or a word, for the keys built in); comments and anything else pass.
    auto add = [&](std::string_view text, char separator) {
        for (size_t start = 0; start < text.size();) {
            size_t end = std::min(text.find(separator, start), text.size());
            std::string_view line = text.substr(start, end - start);
            start = end + 1;
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
                line.remove_suffix(1);
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
                line.remove_prefix(1);
            if (platform::IsHex(line, kKeyDigits)) keys.emplace_back(line);
        }
    };
    add(ORL_BUILT_IN_KEYS, ' ');
    if (ORL_KEYS_FROM_ENV) {
        const char* file = std::getenv("ORL_TRUSTED_KEYS");
        if (file != nullptr && *file != '\0') {
            if (auto text = platform::ReadFile(file, kKeyFileMax)) add(*text, '\n');
        }
    }
    return TrustPolicy(std::move(keys));
}

}  // namespace trust
