/*
 * Checks Ed25519 signatures and computes SHA-256 hashes through OpenSSL's EVP interface, giving
 * results as lowercase hex or raw digests. Every SHA-256 path shares the one digest method from
 * Sha256Method. Sha256Stream keeps one context, which Final and FinalDigest reset for the next
 * message. FileMatches compares a file's size and, when a hash is given, its hash.
 */
#include "platform/signatures.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/openssl_handles.h"

namespace platform {
namespace {

constexpr size_t kKeyBytes = kEd25519KeyBytes;
constexpr size_t kSignatureBytes = kEd25519SignatureBytes;
using Key = EvpKey;
using Context = EvpContext;

// SHA-256 fetched from the provider once: an implicit fetch on every digest costs more than hashing a
// chunk does.
const EVP_MD* Sha256Method() {
    // A function-local static, so the fetch runs once on first use and every digest here shares
    // the result.
    static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
}

}  // namespace

std::string HexOf(const unsigned char* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High nibble first, in lowercase: byte 0xA5 becomes "a5".
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    return text;
}

namespace {

std::vector<unsigned char> Bytes(std::string_view hex) {
    std::vector<unsigned char> bytes(hex.size() / 2);
    // Handles lowercase digits only; callers pass text that IsHex has checked.
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
    return bytes;
}

}  // namespace

bool IsHex(std::string_view text, size_t digits) {
    // The length must match exactly, and uppercase digits are rejected.
    return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool VerifySignature(std::string_view publicKey, std::string_view message, std::string_view signature) {
    // Format checks come before any OpenSSL call: the key must be 2 * kKeyBytes hex digits and the
    // signature 2 * kSignatureBytes.
    if (!IsHex(publicKey, 2 * kKeyBytes) || !IsHex(signature, 2 * kSignatureBytes)) return false;
    std::vector<unsigned char> raw = Bytes(publicKey);
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
    Context context(EVP_MD_CTX_new());
    // No digest is named because Ed25519 hashes the message within the algorithm in one pass;
    // hence the one-shot EVP_DigestVerify rather than update calls.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    std::vector<unsigned char> bytes = Bytes(signature);
    return EVP_DigestVerify(context.get(), bytes.data(), bytes.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Reset runs in the constructor so Update can be called at once.
Sha256Stream::Sha256Stream() : m_context(EVP_MD_CTX_new()) { Reset(); }
Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(m_context); }
void Sha256Stream::Reset() { EVP_DigestInit_ex(m_context, Sha256Method(), nullptr); }
void Sha256Stream::Update(const void* data, size_t size) { EVP_DigestUpdate(m_context, data, size); }
std::string Sha256Stream::Final() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(m_context, digest, &size);
    // Resets after finishing, so the same stream can hash the next message.
    Reset();
    return HexOf(digest, size);
}

Sha256Digest Sha256Stream::FinalDigest() {
    Sha256Digest digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(m_context, digest.data(), &size);
    Reset();
    return digest;
}

Sha256Digest Sha256Of(const void* data, size_t size) {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_Digest(data, size, digest.data(), &length, Sha256Method(), nullptr);
    return digest;
}

std::string Sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, Sha256Method(), nullptr);
    return HexOf(digest, size);
}

std::optional<std::string> Sha256OfFile(const std::string& path) {
    int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Context context(EVP_MD_CTX_new());
    bool ok = context && EVP_DigestInit_ex(context.get(), Sha256Method(), nullptr) == 1;
    std::vector<char> buffer(size_t{1} << 20);
    while (ok) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // An interrupted read is retried; any other error fails the hash, and a read of zero bytes
        // means end of file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // ok is false when the context could not be made, so the final step is never called on an
    // empty context.
    if (!ok || EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return std::nullopt;
    return HexOf(digest, size);
}

bool FileMatches(const std::string& path, uint64_t size, const std::string& sha256) {
    // Folders and reparse points never match, and a size mismatch answers without reading the
    // file.
    if (GetFileAttributes(path) & (kAttrDirectory | kAttrReparsePoint) || FileSize(path) != size)
        return false;
    // An empty hash asks for the size check only. An unreadable file gives nullopt, which equals
    // no string.
    return sha256.empty() || Sha256OfFile(path) == sha256;
}

}  // namespace platform
