/*
 * Makes Ed25519 keys and signs with them through OpenSSL's EVP interface, giving public keys and
 * signatures as hex text. Each call that takes a private key parses its PEM text again through
 * ReadPrivateKey, which turns away any key that is not Ed25519. Every OpenSSL object sits in an
 * owning handle, so each early return frees it.
 */
#include "publish/signing_keys.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "platform/openssl_handles.h"
#include "platform/signatures.h"

namespace publish {
namespace {

constexpr size_t kKeyBytes = platform::kEd25519KeyBytes;
constexpr size_t kSignatureBytes = platform::kEd25519SignatureBytes;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = platform::EvpKey;
using Context = platform::EvpContext;
using Bio = std::unique_ptr<BIO, BioFree>;

// Parses the PEM from a read-only memory BIO over the string. Null when the text does not parse or
// holds a key of another type.
Key ReadPrivateKey(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
    return key;
}

// A raw size other than kKeyBytes counts as a failure. The hex has two digits per byte, so a
// 32-byte key gives the 64 digits the header promises.
std::optional<std::string> RawPublicKey(EVP_PKEY* key) {
    unsigned char raw[kKeyBytes];
    size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1 || size != kKeyBytes) return std::nullopt;
    return platform::HexOf(raw, size);
}

}  // namespace

std::optional<SigningKeyPair> GenerateSigningKey() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return std::nullopt;
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the PEM text of the private key is written unencrypted.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::nullopt;
    // The data pointer points into the BIO's own buffer, so it is copied into the returned string
    // before the BIO is freed at the end of the call.
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    auto publicKey = RawPublicKey(key.get());
    if (!publicKey || size <= 0) return std::nullopt;
    return SigningKeyPair{std::string(data, static_cast<size_t>(size)), *publicKey};
}

std::optional<std::string> PublicKeyOf(const std::string& privatePem) {
    Key key = ReadPrivateKey(privatePem);
    if (!key) return std::nullopt;
    return RawPublicKey(key.get());
}

// Ed25519 signs the whole message in one pass, so no digest is named to EVP_DigestSignInit and the
// message goes to EVP_DigestSign in a single call.
std::optional<std::string> SignMessage(const std::string& privatePem, std::string_view message) {
    Key key = ReadPrivateKey(privatePem);
    Context context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return std::nullopt;
    unsigned char signature[kSignatureBytes];
    size_t size = sizeof signature;
    if (EVP_DigestSign(context.get(), signature, &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        size != kSignatureBytes)
        return std::nullopt;
    return platform::HexOf(signature, size);
}

}  // namespace publish
