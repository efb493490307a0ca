// Ed25519 signatures and SHA-256 on OpenSSL: the launcher checks what the publisher signed against
// public keys it trusts. Keys and signatures travel as lower-case hex: a public key is 64 digits (32
// bytes), a signature 128 (64 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;

namespace platform {

// Whether signature is publicKey's signature of message. Malformed keys and signatures are refused.
bool VerifySignature(std::string_view publicKey, std::string_view message, std::string_view signature);

using Sha256Digest = std::array<unsigned char, 32>;
Sha256Digest Sha256Of(const void* data, size_t size);

// The SHA-256 of bytes that arrive piece by piece.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void Reset();
    void Update(const void* data, size_t size);
    // The digest in hex; the stream starts anew after it.
    std::string Final();
    // The same in bytes.
    Sha256Digest FinalDigest();

private:
    ::evp_md_ctx_st* m_context;
};

std::string Sha256Hex(std::string_view data);
// The SHA-256 of a file's content, read in large blocks; nothing when it cannot be read.
std::optional<std::string> Sha256OfFile(const std::string& path);
// The file at path is already the one wanted: a plain file (not a link) of exactly size bytes and, when
// sha256 is given, with that SHA-256.
bool FileMatches(const std::string& path, uint64_t size, const std::string& sha256);

// bytes as lower-case hex.
std::string HexOf(const unsigned char* data, size_t size);
// Whether text is exactly digits lower-case hex digits.
bool IsHex(std::string_view text, size_t digits);

}  // namespace platform
