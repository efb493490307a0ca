/*
 * Serves the compiled-in string table and bitmaps, and the host names that fill placeholders in
 * the strings; each host can be set by an environment variable. The string table is parsed once
 * from orl_resource_strings on first use. LoadStringById replaces {web} and {community} with the
 * hosts on every call, so changed environment values take effect at once.
 */
#include "platform/resources.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string_view>

#include "platform/resource_index.h"

namespace platform {
namespace {

std::string Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    return out;
}

const std::map<int, std::string>& StringTable() {
    // Each entry is an id, a tab, then text. Blank lines, '#' lines and lines without a tab are
    // skipped. A later line with the same id replaces an earlier one, and an id that is not a
    // number counts as 0.
    static const std::map<int, std::string> table = [] {
        std::map<int, std::string> entries;
        std::string_view data(orl_resource_strings);
        while (!data.empty()) {
            size_t end = data.find('\n');
            std::string_view line = data.substr(0, end);
            data = end == std::string_view::npos ? std::string_view{} : data.substr(end + 1);
            if (line.empty() || line.front() == '#') continue;
            size_t tab = line.find('\t');
            if (tab == std::string_view::npos) continue;
            entries[std::atoi(std::string(line.substr(0, tab)).c_str())] = Unescape(line.substr(tab + 1));
        }
        return entries;
    }();
    return table;
}

std::string FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // An empty value counts as unset.
    return value != nullptr && *value != '\0' ? value : fallback;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
    // The search resumes after the inserted text, so a replacement that contains the placeholder
    // is not expanded again.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

}  // namespace

std::string WebHost() { return FromEnvironment("ORL_WEB_HOST", ORL_DEFAULT_WEB_HOST); }
std::string CommunityHost() { return FromEnvironment("ORL_COMMUNITY_HOST", ORL_DEFAULT_COMMUNITY_HOST); }

std::vector<std::string> UpdateMirrors() {
    std::vector<std::string> roots;
    std::istringstream hosts(FromEnvironment("ORL_UPDATE_HOST", ORL_DEFAULT_UPDATE_HOST));
    // Splits on whitespace and drops repeats, keeping the first order: "a b a" gives a, then b.
    for (std::string root; hosts >> root;) {
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
    }
    return roots;
}

std::string UpdateHostRoot() {
    std::vector<std::string> roots = UpdateMirrors();
    // Empty when the variable holds only blanks.
    return roots.empty() ? std::string() : roots.front();
}

std::string LoadStringById(int id) {
    auto found = StringTable().find(id);
    if (found == StringTable().end()) return {};
    std::string text = found->second;
    ReplaceAll(text, "{web}", WebHost());
    ReplaceAll(text, "{community}", CommunityHost());
    return text;
}

std::span<const uint8_t> BitmapResource(int id) {
    // The table ends at the entry with id 0, so id 0 is never found.
    for (const ResourceBlob* blob = kBitmapBlobs; blob->id != 0; ++blob) {
        if (blob->id == id) return {blob->begin, static_cast<size_t>(blob->end - blob->begin)};
    }
    return {};
}

std::optional<BitmapInfo> BitmapResourceInfo(int id) {
    std::span<const uint8_t> bytes = BitmapResource(id);
    // 30 bytes cover the header fields up to the bit count at offset 28. Width at 18 and height at
    // 22 follow the BMP info header, where a negative height marks a top-down image; hence the
    // absolute value.
    if (bytes.size() < 30 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
    auto read32 = [&](size_t at) {
        uint32_t value;
        std::memcpy(&value, bytes.data() + at, 4);
        return static_cast<int32_t>(value);
    };
    uint16_t bits;
    std::memcpy(&bits, bytes.data() + 28, 2);
    int height = read32(22);
    return BitmapInfo{read32(18), height < 0 ? -height : height, bits};
}

}  // namespace platform
