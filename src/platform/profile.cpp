/*
 * Reads and edits INI settings files line by line, keeping every line and its line end as found. A
 * file is read whole, up to kProfileMax bytes. When it starts with a UTF-16 byte-order mark it is
 * turned into UTF-8. It is then split into Line records, and Locate searches them for the section
 * header, the key's line and the section's last non-blank line. The readers take the value from
 * the key's line. The writer changes, inserts or appends lines at the positions Locate found,
 * joins them with their own ends and encodes the text back to the file's original encoding before
 * replacing the file.
 */
#include "platform/profile.h"

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

struct Line {
    std::string text;  // without its line end
    // Kept for each line so that writing gives back each line's end unchanged, whether CRLF and LF
    // are mixed or not.
    std::string end;   // "\r\n", "\n" or "" for a last line without one
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Also strips '\r', so a stray carriage return inside a line never ends up in a key or value.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Case folding covers ASCII letters only; other bytes compare as they are, so "É" and "é" differ.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

enum class Encoding { Utf8, Utf16Le, Utf16Be };

// A settings file's text as UTF-8, and how it was stored: Windows editors save "Unicode" files as
// UTF-16 behind a byte-order mark.
struct ProfileText {
    std::string text;
    Encoding encoding = Encoding::Utf8;
};

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Only a UTF-16 byte-order mark switches decoding; any other data is taken as UTF-8 unchanged.
ProfileText Decode(std::string_view data) {
    bool little = data.starts_with("\xFF\xFE");
    if (!little && !data.starts_with("\xFE\xFF")) return {std::string(data), Encoding::Utf8};
    auto unit = [&](size_t at) {
        auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
        return little ? byte(at) | byte(at + 1) << 8 : byte(at) << 8 | byte(at + 1);
    };
    std::string text;
    // Units start after the two-byte mark, and an odd last byte is dropped because a unit needs
    // two bytes.
    for (size_t at = 2; at + 1 < data.size(); at += 2) {
        uint32_t c = unit(at);
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner becomes
        // U+FFFD.
        if (c >= 0xD800 && c < 0xDC00 && at + 3 < data.size() && unit(at + 2) >= 0xDC00 && unit(at + 2) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
            at += 2;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        AppendUtf8(text, c);
    }
    return {std::move(text), little ? Encoding::Utf16Le : Encoding::Utf16Be};
}

// The UTF-8 text stored as it was read: UTF-16 again behind its byte-order mark.
std::string Encode(std::string_view text, Encoding encoding) {
    if (encoding == Encoding::Utf8) return std::string(text);
    std::string out;
    auto put = [&](uint32_t unit) {
        char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        out += encoding == Encoding::Utf16Le ? low : high;
        out += encoding == Encoding::Utf16Le ? high : low;
    };
    // The mark goes first so the file reads back in the same UTF-16 byte order.
    put(0xFEFF);
    for (size_t i = 0; i < text.size();) {
        auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[k])); };
        uint32_t c = byte(i);
        // Sequence length comes from the lead byte. A continuation byte seen as a lead counts as
        // one byte, and a sequence cut off by the end of the text falls back to one byte, so the
        // loop always moves forward.
        size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + length > text.size()) length = 1;
        if (length > 1) {
            // Keeps the lead byte's payload bits (0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes). For
            // "é", C3 A9: c = 0x03, then 0x03 << 6 | 0x29 = 0xE9.
            c &= 0x3Fu >> (length - 1);
            for (size_t k = 1; k < length; ++k) c = c << 6 | (byte(i + k) & 0x3F);
        }
        i += length;
        // Code points above the 16-bit range go out as a surrogate pair, the inverse of the join
        // in Decode.
        if (c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

// A settings file is a few lines; one far larger is not one, and is read as no file at all (and so
// never replaced), so a huge file costs no memory.
constexpr size_t kProfileMax = size_t{1} << 20;

std::optional<ProfileText> ReadProfile(std::string_view path) {
    // Asks for one byte more than the limit, so a file that is too large can be told apart from
    // one of exactly kProfileMax bytes.
    auto data = ReadFile(path, kProfileMax + 1);
    if (!data || data->size() > kProfileMax) return std::nullopt;
    return Decode(*data);
}

std::vector<Line> SplitLines(std::string_view data) {
    // A UTF-8 byte-order mark is dropped so it is not taken as part of the first line's text.
    if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
    std::vector<Line> lines;
    while (!data.empty()) {
        size_t newline = data.find('\n');
        Line line;
        // A last line with no line end keeps an empty end; the writer fills it in before adding
        // lines after it.
        if (newline == std::string_view::npos) {
            line.text = std::string(data);
            data = {};
        } else {
            std::string_view text = data.substr(0, newline);
            if (!text.empty() && text.back() == '\r') {
                text.remove_suffix(1);
                line.end = "\r\n";
            } else {
                line.end = "\n";
            }
            line.text = std::string(text);
            data.remove_prefix(newline + 1);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// The section name when line is a section header.
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    size_t close = line.find(']');
    // An unclosed header still names a section: "[Game" gives "Game", as "[ Game ]" does.
    if (close == std::string_view::npos) return Trim(line.substr(1));
    return Trim(line.substr(1, close - 1));
}

struct KeyValue {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyValue> KeyOf(std::string_view line) {
    std::string_view trimmed = Trim(line);
    // Lines starting with ';' are comments, and lines without '=' carry no key. The split is at
    // the first '=', so "a = b=c ;x" gives key "a" and value "b=c ;x".
    if (trimmed.empty() || trimmed.front() == ';') return std::nullopt;
    size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return KeyValue{Trim(trimmed.substr(0, equals)), Trim(trimmed.substr(equals + 1))};
}

// Index of the key's line inside section, and of the section's last non-blank line.
struct Position {
    std::optional<size_t> header;
    std::optional<size_t> key;
    size_t lastOfSection = 0;
};

// Scans once. Only the first section whose name matches is searched, and the scan stops at the
// next header, so a later section with the same name is ignored. Within that section the first
// matching key wins. lastOfSection starts at the header and moves to each non-blank line, so a new
// key goes before any trailing blank lines.
Position Locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    Position position;
    bool inside = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (auto name = SectionName(lines[i].text)) {
            if (inside) break;
            if (EqualsIgnoringCase(*name, section)) {
                inside = true;
                position.header = i;
                position.lastOfSection = i;
            }
            continue;
        }
        if (!inside) continue;
        if (!Trim(lines[i].text).empty()) position.lastOfSection = i;
        if (auto kv = KeyOf(lines[i].text); kv && !position.key && EqualsIgnoringCase(kv->key, key)) {
            position.key = i;
        }
    }
    return position;
}

// Strips one pair of matching single or double quotes around the whole value. A lone quote
// character, or a value with different quotes at its ends, is returned as it stands.
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

// Accumulates in unsigned 32-bit arithmetic, where overflow wraps by definition: "4294967297"
// gives 1, and "-5" gives 0u - 5 = 0xFFFFFFFB, which converts to -5.
int AtoiRule(std::string_view text) {
    size_t i = 0;
    while (i < text.size() &&
           (IsBlank(text[i]) || text[i] == '\n' || text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view def,
                                    size_t bufferSize, std::string_view path) {
    // The default goes through the same length cut as a value found in the file.
    std::string value(def);
    if (auto data = ReadProfile(path)) {
        std::vector<Line> lines = SplitLines(data->text);
        Position position = Locate(lines, section, key);
        if (position.key) value = std::string(Unquote(KeyOf(lines[*position.key].text)->value));
    }
    // A size of zero has no room even for the terminator, so the result is empty even with a
    // default. With bufferSize 4, "abcdef" becomes "abc".
    if (bufferSize == 0) return {};
    if (value.size() > bufferSize - 1) value.resize(bufferSize - 1);
    return value;
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int def, std::string_view path) {
    auto data = ReadProfile(path);
    if (!data) return def;
    std::vector<Line> lines = SplitLines(data->text);
    Position position = Locate(lines, section, key);
    if (!position.key) return def;
    // A key that is present with an empty or non-numeric value gives 0, not def.
    return AtoiRule(Unquote(KeyOf(lines[*position.key].text)->value));
}

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               std::string_view path) {
    std::string native = NativePath(path);
    // A folder at the path is never written over.
    if (PathIsDirectory(native)) return false;
    std::vector<Line> lines;
    Encoding encoding = Encoding::Utf8;
    if (auto data = ReadProfile(native)) {
        // An existing file that cannot be written fails here, before any change is made.
        if (::access(native.c_str(), W_OK) != 0) return false;
        lines = SplitLines(data->text);
        encoding = data->encoding;
    } else if (GetFileAttributes(native) != kInvalidAttributes) {
        // A file that is there but cannot be read is never replaced by one holding a single key.
        return false;
    }
    // A new file, or one whose first line ends in CRLF, gets CRLF; an LF first line makes every
    // added line end in LF.
    std::string end = "\r\n";
    if (!lines.empty() && lines.front().end == "\n") end = "\n";

    // The key is written as the caller spells it, even when it replaces a line that spelled it in
    // another letter case.
    std::string entry = std::string(key) + "=" + std::string(value);
    Position position = Locate(lines, section, key);
    if (position.key) {
        // Only the text changes; the line keeps its own end.
        lines[*position.key].text = entry;
    } else if (position.header) {
        Line& last = lines[position.lastOfSection];
        // A section whose last line ends the file without a line end gets one, so the new entry
        // starts on a line of its own.
        if (last.end.empty()) last.end = end;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(position.lastOfSection) + 1,
                     Line{entry, end});
    } else {
        // The same for a file whose last line has no end, before the new section is appended.
        if (!lines.empty() && lines.back().end.empty()) lines.back().end = end;
        lines.push_back(Line{"[" + std::string(section) + "]", end});
        lines.push_back(Line{entry, end});
    }
    std::string out;
    for (const Line& line : lines) out += line.text + line.end;
    // Encode restores the file's UTF-16 form and mark when it was read that way.
    return WriteFileAtomic(native, Encode(out, encoding));
}

}  // namespace platform
