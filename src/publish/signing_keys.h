// The publisher's Ed25519 keys: made, read from their PEM (PKCS #8) text, and used to sign. Only the
// publisher's tools sign; the launcher only checks (platform/signatures.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace publish {

struct SigningKeyPair {
    std::string privatePem;
    std::string publicKey;  // 64 lower-case hex digits
};

std::optional<SigningKeyPair> GenerateSigningKey();
// The public key of a private key's PEM text; nothing when it is not an Ed25519 key.
std::optional<std::string> PublicKeyOf(const std::string& privatePem);
// The signature of message, in hex; nothing when the key cannot be used.
std::optional<std::string> SignMessage(const std::string& privatePem, std::string_view message);

}  // namespace publish
