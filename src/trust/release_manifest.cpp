/*
 * Parses and writes the line texts of a release manifest, its detached signature and a key
 * delegation, and checks a signature against trusted keys. Each text starts with a fixed header
 * line and ends in a newline; Lines cuts it into lines, Split separates a line's first word, and
 * Number, IsVersion, FileFields, IsPlainRelativePath and IsMirrorRoot check the values. Each
 * parser gives no value, with a reason written through its reason pointer, as soon as a line
 * fails. CheckSignature accepts a key that is trusted directly, or one vouched for by a trusted
 * root's delegation that has not expired.
 */
#include "trust/release_manifest.h"

#include <algorithm>

#include "platform/signatures.h"

namespace trust {
namespace {

// Counts of hex digits: 64 digits are 32 bytes, the size of a SHA-256 digest and of each key; 128
// digits are a 64-byte signature.
constexpr size_t kKeyDigits = 64;
constexpr size_t kSignatureDigits = 128;
constexpr size_t kShaDigits = 64;

// The lines of text, each without its "\n"; a text must end with one.
std::optional<std::vector<std::string_view>> Lines(std::string_view text) {
    // A text whose last line lacks its newline, as a cut-off transfer would leave it, is refused
    // whole.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < text.size();) {
        // Because the text ends in "\n", find never returns npos here, and start passes the end
        // right after the last newline, so "a\n\nb\n" gives "a", "" and "b" with no empty line
        // after "b".
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The first word of line and the rest after one blank.
std::pair<std::string_view, std::string_view> Split(std::string_view line) {
    // Only the first blank splits, so the rest keeps any later blanks; "file 10 <sha> my
    // docs/a.txt" leaves the path "my docs/a.txt".
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return {line, {}};
    return {line.substr(0, blank), line.substr(blank + 1)};
}

// A decimal number of at most 18 digits, so it fits either integer kind.
bool Number(std::string_view text, uint64_t* value) {
    // Eighteen digits reach at most 999,999,999,999,999,999, below the largest int64_t, so the sum
    // cannot overflow and the callers' casts to int64_t stay non-negative.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    *value = 0;
    for (char c : text) *value = *value * 10 + static_cast<uint64_t>(c - '0');
    return true;
}

// Returns false so callers can return it directly; the parsers use it with the comma operator to
// store the reason and then return nullopt.
bool Fail(std::string* reason, const std::string& why) {
    if (reason != nullptr) *reason = why;
    return false;
}

bool IsVersion(std::string_view version) {
    // One to 11 characters of letters, digits, ".", "-" and "_"; "2.10.3-b" passes, "2.10 b" does
    // not.
    return !version.empty() && version.size() <= 11 &&
           std::all_of(version.begin(), version.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '.' || c == '-' || c == '_';
           });
}

// "SIZE SHA256 PATH".
bool FileFields(std::string_view rest, uint64_t* size, std::string* sha256, std::string* path) {
    // "1024 <64 hex digits> data/a.pak" gives size 1024, that digest and the path "data/a.pak"; a
    // non-decimal size, a digest of another length or a path that is not plain fails the whole
    // line.
    auto [sizeText, tail] = Split(rest);
    auto [shaText, pathText] = Split(tail);
    if (!Number(sizeText, size) || !platform::IsHex(shaText, kShaDigits) || !IsPlainRelativePath(pathText))
        return false;
    *sha256 = shaText;
    *path = pathText;
    return true;
}

// The "key value" lines after a header line, each key at most once and every one of keys present.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> Fields(std::string_view text,
                                                                                 std::string_view header,
                                                                                 std::string* reason) {
    auto lines = Lines(text);
    // The header must be the exact first line, with nothing after it.
    if (!lines || lines->empty() || lines->front() != header) {
        Fail(reason, "not a text that begins with \"" + std::string(header) + "\"");
        return std::nullopt;
    }
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    for (size_t i = 1; i < lines->size(); ++i) {
        auto field = Split((*lines)[i]);
        // Comparing against every earlier field rejects a repeated key before any value is read,
        // so callers see each key at most once.
        for (const auto& seen : fields) {
            if (seen.first == field.first) {
                Fail(reason, "\"" + std::string(field.first) + "\" given twice");
                return std::nullopt;
            }
        }
        fields.push_back(field);
    }
    return fields;
}

}  // namespace

bool IsPlainRelativePath(std::string_view path) {
    // The length limit and the slash checks at both ends run first; the part loop below then finds
    // no empty part at either end.
    if (path.empty() || path.size() > 4096 || path.front() == '/' || path.back() == '/') return false;
    for (char c : path) {
        // Characters below 0x20, DEL and backslash are refused anywhere in the path.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\') return false;
    }
    // Using <= makes the part after the last slash get checked too: "a/b" checks "a" then "b",
    // while "a//b" yields an empty part and "a/../b" a ".." part, both refused.
    for (size_t start = 0; start <= path.size();) {
        size_t end = std::min(path.find('/', start), path.size());
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// A mirror is an https root and nothing more: "https://" and a host name, an IPv4 address or a
// bracketed IPv6 address, with an optional port; no path, no user, no query.
bool IsMirrorRoot(std::string_view root) {
    constexpr std::string_view kScheme = "https://";
    if (!root.starts_with(kScheme) || root.size() == kScheme.size() || root.size() > 255) return false;
    // "/", "@", "?" and "#" are outside the allowed set, so a path, a user part or a query makes
    // the root fail.
    for (char c : root.substr(kScheme.size())) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!allowed) return false;
    }
    return true;
}

// Matches by exact, case-sensitive text; gives nullptr when no file has that path.
const ManifestFile* ReleaseManifest::Find(std::string_view path) const {
    for (const ManifestFile& file : files) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

std::string FormatManifest(const ReleaseManifest& manifest) {
    // Writes scope, release and expires right after the header; ParseManifest accepts the lines
    // after the header in any order.
    std::string text = "orl-manifest 1\nscope " + manifest.scope + "\nrelease " +
                       std::to_string(manifest.release) + "\nexpires " + std::to_string(manifest.expires) +
                       "\n";
    for (const std::string& mirror : manifest.mirrors) text += "mirror " + mirror + "\n";
    // An empty store writes no line, and parsing a text without one leaves store empty.
    if (!manifest.store.empty()) text += "store " + manifest.store + "\n";
    for (const ManifestFile& f : manifest.files)
        text += "file " + std::to_string(f.size) + " " + f.sha256 + " " + f.path + "\n";
    for (const ClientFile& f : manifest.clients)
        text += "client " + f.version + " " + std::to_string(f.size) + " " + f.sha256 + " " + f.path + "\n";
    return text;
}

std::optional<ReleaseManifest> ParseManifest(std::string_view text, std::string* reason) {
    auto lines = Lines(text);
    if (!lines || lines->empty() || lines->front() != "orl-manifest 1")
        return Fail(reason, "not a release manifest"), std::nullopt;
    ReleaseManifest manifest;
    bool haveScope = false, haveRelease = false, haveExpires = false;
    for (size_t i = 1; i < lines->size(); ++i) {
        auto [kind, rest] = Split((*lines)[i]);
        std::string where = "line " + std::to_string(i + 1);
        uint64_t number = 0;
        // A second scope line, or an unknown scope, fails this test and every later one and ends
        // in "not understood"; release and expires lines behave the same way.
        if (kind == "scope" && !haveScope && (rest == "orvin" || rest == "kessa" || rest == "starter")) {
            manifest.scope = rest;
            haveScope = true;
        } else if (kind == "release" && !haveRelease && Number(rest, &number)) {
            manifest.release = number;
            haveRelease = true;
        } else if (kind == "expires" && !haveExpires && Number(rest, &number)) {
            manifest.expires = static_cast<int64_t>(number);
            haveExpires = true;
        } else if (kind == "mirror") {
            // A mirror repeated by exact text is refused along with a malformed one.
            if (!IsMirrorRoot(rest) ||
                std::find(manifest.mirrors.begin(), manifest.mirrors.end(), rest) != manifest.mirrors.end())
                return Fail(reason, where + ": a malformed or repeated mirror"), std::nullopt;
            manifest.mirrors.emplace_back(rest);
        } else if (kind == "store") {
            // A second store line is refused because the first has already made store non-empty.
            if (!manifest.store.empty() || !IsPlainRelativePath(rest))
                return Fail(reason, where + ": a malformed or repeated store"), std::nullopt;
            manifest.store = rest;
        } else if (kind == "file") {
            ManifestFile file;
            // Find searches only the files taken so far, so the second line with a path fails.
            if (!FileFields(rest, &file.size, &file.sha256, &file.path) ||
                manifest.Find(file.path) != nullptr)
                return Fail(reason, where + ": a malformed or repeated file"), std::nullopt;
            manifest.files.push_back(std::move(file));
        } else if (kind == "client") {
            // A client line is "client VERSION SIZE SHA256 PATH"; the version is split off and the
            // rest has the file line's shape.
            auto [version, fields] = Split(rest);
            ClientFile file;
            if (!IsVersion(version) || !FileFields(fields, &file.size, &file.sha256, &file.path))
                return Fail(reason, where + ": a malformed client file"), std::nullopt;
            file.version = version;
            manifest.clients.push_back(std::move(file));
        } else {
            return Fail(reason, where + ": not understood"), std::nullopt;
        }
    }
    // Mirrors, store, files and clients may all be absent; only these three are required.
    if (!haveScope || !haveRelease || !haveExpires)
        return Fail(reason, "scope, release or expiry missing"), std::nullopt;
    return manifest;
}

std::string DelegationMessage(std::string_view key, int64_t expires) {
    // These exact bytes are what the root key signs, so any change to the format breaks every
    // existing delegation.
    return "orl-delegation 1\nkey " + std::string(key) + "\nexpires " + std::to_string(expires) + "\n";
}

std::string FormatDelegation(const Delegation& d) {
    // Appends the two lines that ParseDelegation expects after the signed message.
    return DelegationMessage(d.key, d.expires) + "delegated-by " + d.root + "\nsignature " + d.signature +
           "\n";
}

std::optional<Delegation> ParseDelegation(std::string_view text, std::string* reason) {
    auto fields = Fields(text, "orl-delegation 1", reason);
    if (!fields) return std::nullopt;
    Delegation d;
    int found = 0;
    // Each known key is checked with its own format; an unknown key, or a known one with a bad
    // value, refuses the whole text.
    for (const auto& [key, value] : *fields) {
        uint64_t number = 0;
        if (key == "key" && platform::IsHex(value, kKeyDigits)) {
            d.key = value;
        } else if (key == "expires" && Number(value, &number)) {
            d.expires = static_cast<int64_t>(number);
        } else if (key == "delegated-by" && platform::IsHex(value, kKeyDigits)) {
            d.root = value;
        } else if (key == "signature" && platform::IsHex(value, kSignatureDigits)) {
            d.signature = value;
        } else {
            return Fail(reason, "a malformed delegation field \"" + std::string(key) + "\""), std::nullopt;
        }
        ++found;
    }
    // Fields has already refused repeats and the loop returns on any other key, so a count of 4
    // means all four keys were present.
    if (found != 4)
        return Fail(reason, "a delegation needs key, expires, delegated-by and signature"), std::nullopt;
    return d;
}

std::string FormatSignature(const ManifestSignature& s) {
    std::string text = "orl-signature 1\nkey " + s.key + "\nsignature " + s.signature + "\n";
    if (s.delegation) {
        text += "delegation-expires " + std::to_string(s.delegation->expires) + "\ndelegated-by " +
                s.delegation->root + "\ndelegation-signature " + s.delegation->signature + "\n";
    }
    return text;
}

std::optional<ManifestSignature> ParseSignature(std::string_view text, std::string* reason) {
    auto fields = Fields(text, "orl-signature 1", reason);
    if (!fields) return std::nullopt;
    ManifestSignature s;
    Delegation d;
    int delegationFields = 0;
    for (const auto& [key, value] : *fields) {
        uint64_t number = 0;
        if (key == "key" && platform::IsHex(value, kKeyDigits)) {
            s.key = value;
        } else if (key == "signature" && platform::IsHex(value, kSignatureDigits)) {
            s.signature = value;
        } else if (key == "delegation-expires" && Number(value, &number)) {
            d.expires = static_cast<int64_t>(number);
            // The three delegation fields are counted so that a partial set can be told apart from
            // none.
            ++delegationFields;
        } else if (key == "delegated-by" && platform::IsHex(value, kKeyDigits)) {
            d.root = value;
            ++delegationFields;
        } else if (key == "delegation-signature" && platform::IsHex(value, kSignatureDigits)) {
            d.signature = value;
            ++delegationFields;
        } else {
            return Fail(reason, "a malformed signature field \"" + std::string(key) + "\""), std::nullopt;
        }
    }
    if (s.key.empty() || s.signature.empty()) return Fail(reason, "key or signature missing"), std::nullopt;
    // Fields refuses repeated keys, so a count of 3 means all three delegation fields are present.
    if (delegationFields != 0 && delegationFields != 3)
        return Fail(reason, "an incomplete delegation"), std::nullopt;
    if (delegationFields == 3) {
        // The signature text carries no key line of its own for the delegation; it is the signing
        // key by construction.
        d.key = s.key;
        s.delegation = d;
    }
    return s;
}

SignatureVerdict CheckSignature(std::string_view manifestText, const ManifestSignature& signature,
                                const std::vector<std::string>& trustedKeys, int64_t now) {
    // Keys are compared as exact text, so the same key written in another letter case does not
    // match.
    auto trusted = [&](const std::string& key) {
        return std::find(trustedKeys.begin(), trustedKeys.end(), key) != trustedKeys.end();
    };
    // A key trusted itself skips every delegation check, even when a delegation is attached.
    if (!trusted(signature.key)) {
        const std::optional<Delegation>& d = signature.delegation;
        if (!d || d->key != signature.key || !trusted(d->root)) return SignatureVerdict::UnknownKey;
        // The root's signature is checked before the expiry, so a delegation that was not signed
        // by its root gives BadSignature even when it has also expired.
        if (!platform::VerifySignature(d->root, DelegationMessage(d->key, d->expires), d->signature))
            return SignatureVerdict::BadSignature;
        // An expiry equal to now already counts as expired.
        if (d->expires <= now) return SignatureVerdict::DelegationExpired;
    }
    // Whichever path led here, the manifest's bytes must verify under the signing key itself.
    return platform::VerifySignature(signature.key, manifestText, signature.signature)
               ? SignatureVerdict::Trusted
               : SignatureVerdict::BadSignature;
}

}  // namespace trust
