/*
 * Checks platform::ChainTrustedByExtraAuthorities against two sets of development credentials. The
 * authority of one set is written to a PEM file, and ORL_CA_BUNDLE is pointed at that file. Each
 * row then gives a DER chain and a host name and states whether the pair is trusted. The check is
 * repeated once the variable is unset, to show that the trust in this test comes only from that
 * bundle.
 */
#include "platform/certificates.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include "devcert/dev_certificate.h"
#include "support/temp_folder.h"

namespace {

// Encodes a certificate as DER bytes held in a string. i2d_X509 allocates the buffer, so it is
// released with OPENSSL_free once the bytes are copied. A negative size from a failed encoding
// becomes an empty string through std::max.
std::string Der(X509* certificate) {
    unsigned char* bytes = nullptr;
    int size = i2d_X509(certificate, &bytes);
    std::string der(reinterpret_cast<char*>(bytes), static_cast<size_t>(std::max(size, 0)));
    OPENSSL_free(bytes);
    return der;
}

// The extra authorities vouch for the servers they signed, under the names those carry, and for
// nothing else.
TEST(ExtraAuthorities, VouchOnlyForTheirOwnServersUnderTheirNames) {
    // Only Ours has its authority written to the bundle, so Stranger's server stands for a
    // certificate from an authority that is not known.
    DevCredentials ours = MakeDevCredentials("Ours"), stranger = MakeDevCredentials("Stranger");
    TempFolder folder;
    ASSERT_TRUE(WriteAuthorityPem(ours, folder / "authorities.pem"));
    // The earlier value is kept so it can be set again when the test ends.
    const char* before = std::getenv("ORL_CA_BUNDLE");
    const std::string saved = before ? before : "";
    setenv("ORL_CA_BUNDLE", (folder / "authorities.pem").c_str(), 1);
    struct Row {
        const char* name;
        std::vector<std::string> chain;
        std::string host;
        bool trusted;
    };
    // The stranger's chain that carries our authority certificate must still fail, so an authority
    // merely included in the chain does not make the server trusted.
    for (const Row& row : {Row{"our server", {Der(ours.serverCert)}, "localhost", true},
                           Row{"our server by address", {Der(ours.serverCert)}, "127.0.0.1", true},
                           Row{"our server, another name", {Der(ours.serverCert)}, "example.com", false},
                           Row{"a stranger's server", {Der(stranger.serverCert)}, "localhost", false},
                           Row{"a stranger's chain through ours",
                               {Der(stranger.serverCert), Der(ours.caCert)},
                               "localhost",
                               false},
                           Row{"no chain", {}, "localhost", false},
                           Row{"bytes that are no certificate", {"garbage"}, "localhost", false}}) {
        EXPECT_EQ(platform::ChainTrustedByExtraAuthorities(row.chain, row.host), row.trusted) << row.name;
    }
    // With the variable gone, our server is refused even under its own name of localhost.
    unsetenv("ORL_CA_BUNDLE");
    EXPECT_FALSE(platform::ChainTrustedByExtraAuthorities({Der(ours.serverCert)}, "localhost"))
        << "without extra authorities";
    if (!saved.empty()) setenv("ORL_CA_BUNDLE", saved.c_str(), 1);
    FreeDevCredentials(ours);
    FreeDevCredentials(stranger);
}

}  // namespace
