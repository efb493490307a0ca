// OpenSSL objects held by smart pointers, and the sizes of Ed25519 keys and signatures: shared by the
// launcher's signature checks and the publisher's signing.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <memory>

namespace platform {

inline constexpr size_t kEd25519KeyBytes = 32;
inline constexpr size_t kEd25519SignatureBytes = 64;

struct EvpKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyFree>;
using EvpContext = std::unique_ptr<EVP_MD_CTX, EvpContextFree>;

}  // namespace platform
