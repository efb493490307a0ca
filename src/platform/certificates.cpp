/*
 * Checks a server's certificate chain against the authorities in the PEM file named by
 * ORL_CA_BUNDLE. Each DER certificate is parsed into an OpenSSL object owned by a unique_ptr with
 * a matching free functor: the first becomes the leaf and the rest untrusted intermediates.
 * OpenSSL's verifier then decides, with the host set either as an IP address or as a name.
 */
#include "platform/certificates.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct ContextFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

// d2i_X509 moves p forward as it parses. A null result for unreadable DER makes the caller skip
// that intermediate, or give up when it is the leaf.
std::unique_ptr<X509, X509Free> FromDer(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// The certificates of a PEM file, as a store of authorities; empty when none can be read.
std::unique_ptr<X509_STORE, StoreFree> AuthoritiesOf(const char* path) {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "r"), &std::fclose);
    // A missing file or a failed allocation gives null, so the caller returns false before any
    // verification.
    if (!store || !file) return nullptr;
    int added = 0;
    while (X509* authority = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) {
        // Certificates the store refuses are not counted. The store takes its own reference, so
        // the copy just read is freed either way.
        added += X509_STORE_add_cert(store.get(), authority) == 1;
        X509_free(authority);
    }
    return added > 0 ? std::move(store) : nullptr;
}

}  // namespace

bool ChainTrustedByExtraAuthorities(const std::vector<std::string>& chain, const std::string& host) {
    const char* bundle = std::getenv("ORL_CA_BUNDLE");
    if (bundle == nullptr || *bundle == '\0' || chain.empty()) return false;
    auto store = AuthoritiesOf(bundle);
    auto leaf = FromDer(chain.front());
    std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    if (!store || !leaf || !intermediates || !context) return false;
    for (size_t i = 1; i < chain.size(); ++i) {
        // After a successful push the stack owns the certificate, so the unique_ptr lets go of it.
        // An unreadable intermediate is dropped instead of failing the whole check.
        if (auto x = FromDer(chain[i]); x && sk_X509_push(intermediates.get(), x.get()) > 0) x.release();
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1) return false;
    // A server reached by its address is checked against the addresses its certificate names.
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    // set1_ip_asc succeeds only for a textual IP address; any other host is set as a DNS name. If
    // neither can be set, the check fails.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1 &&
        X509_VERIFY_PARAM_set1_host(param, host.data(), host.size()) != 1)
        return false;
    return X509_verify_cert(context.get()) == 1;
}

}  // namespace platform
