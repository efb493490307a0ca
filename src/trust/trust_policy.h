// The publishers' keys the launcher trusts. Decided once, when the launcher starts, and handed to every
// part that fetches from the update server: no part looks the keys up on its own.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace trust {

class TrustPolicy {
public:
    // Trusts no key: downloads are taken unverified, as from a server that publishes no signed release.
    TrustPolicy() = default;
    explicit TrustPolicy(std::vector<std::string> keys) : m_keys(std::move(keys)) {}

    // The keys this launcher was built to trust and, in a build that allows it, those of the file the
    // environment's ORL_TRUSTED_KEYS names (one a line; lines that hold no key, comments among them,
    // are passed over).
    static TrustPolicy FromBuild();

    // At least one key is trusted: every file is taken only as a signed manifest names it.
    bool Enabled() const { return !m_keys.empty(); }
    const std::vector<std::string>& Keys() const { return m_keys; }

private:
    std::vector<std::string> m_keys;
};

}  // namespace trust
