// Certificate checks beyond libcurl's: the web panels' toolkit asks the launcher about certificates it
// cannot place, and the launcher trusts what the extra authorities of ORL_CA_BUNDLE vouch for, as its
// own transfers do.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Whether chain (DER certificates, the server's own first, as the server sent them) leads to an
// authority of ORL_CA_BUNDLE and names host. False without ORL_CA_BUNDLE.
bool ChainTrustedByExtraAuthorities(const std::vector<std::string>& chain, const std::string& host);

}  // namespace platform
