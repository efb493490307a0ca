/*
 * Fetches a tree's release manifest and its .sig over an HTTP session, decides whether to accept
 * it, and keeps the accepted manifest for later file lookups. Fetch creates both transfers;
 * FetchAndCheck runs them and calls Check, or a caller that drives the transfers itself polls
 * Finished and then calls Check. Verify checks the signature before parsing, then scope, expiry
 * and the release number against the highest release recorded for the scope in the state file,
 * raising that record on acceptance. Check maps the outcome to a message number and points the
 * content store at the manifest's store.
 */
#include "trust/release_trust.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/profile.h"

namespace trust {

using platform::HttpSession;
using platform::Transfer;
using platform::TransferRequest;
using platform::TransferState;
namespace {

// A manifest names every file of a client of tens of thousands of files; a signature is a few lines.
constexpr uint64_t kSignatureMax = 4096;

}  // namespace

// Gives 0 for an accepted manifest, otherwise the number of the message that explains the refusal.
int ManifestRefusalMessage(ManifestOutcome outcome) {
    switch (outcome) {
        case ManifestOutcome::Verified:
            return 0;
        case ManifestOutcome::Unreachable:
        case ManifestOutcome::Malformed:
            return 250;
        case ManifestOutcome::Untrusted:
        case ManifestOutcome::DelegationExpired:
        case ManifestOutcome::OtherScope:
            return 251;
        case ManifestOutcome::Expired:
            return 252;
        case ManifestOutcome::Rollback:
            return 253;
    }
    // Reached only by a value outside the listed outcomes, which then gets the untrusted message.
    return 251;
}

uint64_t AcceptedRelease(const std::string& statePath, const std::string& scope) {
    // With no record, or text that is not a number, strtoull gives 0, so the first manifest of a
    // scope is accepted at any release.
    std::string text = platform::GetPrivateProfileString("Release", scope, "0", 32, statePath);
    return std::strtoull(text.c_str(), nullptr, 10);
}

void CReleaseTrust::Fetch(const HttpSession& session, const std::string& folderUrl) {
    m_verified.reset();
    size_t scheme = folderUrl.find("://");
    m_root = folderUrl.substr(0, scheme == std::string::npos ? 0 : folderUrl.find('/', scheme + 3));
    std::string url = folderUrl + "/" + kManifestName;
    // Creating the transfers does not run them; FetchAndCheck or a polling caller does that.
    m_manifest = std::make_unique<Transfer>(session, TransferRequest{.url = url, .maxBytes = kManifestMax});
    m_signature =
        std::make_unique<Transfer>(session, TransferRequest{.url = url + ".sig", .maxBytes = kSignatureMax});
}

bool CReleaseTrust::Finished() const {
    // A transfer that was never created counts as finished, so a caller polling before Fetch does
    // not wait forever.
    return (!m_manifest || m_manifest->Finished()) && (!m_signature || m_signature->Finished());
}

int CReleaseTrust::Check(const TrustPolicy& policy, const std::string& scope, int64_t now,
                         const std::string& statePath) {
    m_outcome = Verify(policy, scope, now, statePath);
    // The tree's content store, when its manifest names one, serves the files from now on.
    if (m_verified && !m_root.empty()) platform::SetContentStore(m_root, m_verified->store);
    return ManifestRefusalMessage(m_outcome);
}

ManifestOutcome CReleaseTrust::Verify(const TrustPolicy& policy, const std::string& scope, int64_t now,
                                      const std::string& statePath) {
    m_verified.reset();
    auto arrived = [](const std::unique_ptr<Transfer>& t) {
        return t && t->Result().state == TransferState::Succeeded;
    };
    // Both the manifest and its signature must have arrived; a missing signature counts as
    // unreachable, not untrusted.
    if (!arrived(m_manifest) || !arrived(m_signature)) return ManifestOutcome::Unreachable;
    const std::string& text = m_manifest->Body();
    std::string reason;
    auto signature = ParseSignature(m_signature->Body(), &reason);
    if (!signature) {
        std::fprintf(stderr, "orl-release.txt.sig: %s\n", reason.c_str());
        return ManifestOutcome::Malformed;
    }
    // The manifest text is parsed only after its signature verifies.
    switch (CheckSignature(text, *signature, policy.Keys(), now)) {
        case SignatureVerdict::Trusted:
            break;
        case SignatureVerdict::DelegationExpired:
            return ManifestOutcome::DelegationExpired;
        case SignatureVerdict::UnknownKey:
        case SignatureVerdict::BadSignature:
            return ManifestOutcome::Untrusted;
    }
    // Only a text with a good signature is read further.
    auto manifest = ParseManifest(text, &reason);
    if (!manifest) {
        std::fprintf(stderr, "orl-release.txt: %s\n", reason.c_str());
        return ManifestOutcome::Malformed;
    }
    if (manifest->scope != scope) return ManifestOutcome::OtherScope;
    // An expiry equal to now is refused.
    if (manifest->expires <= now) return ManifestOutcome::Expired;
    uint64_t accepted = AcceptedRelease(statePath, scope);
    // With 41 recorded, release 40 is refused as a rollback, 41 is accepted without a write, and
    // 42 is accepted and recorded as 42.
    if (manifest->release < accepted) return ManifestOutcome::Rollback;
    if (manifest->release > accepted)
        platform::WritePrivateProfileString("Release", scope, std::to_string(manifest->release), statePath);
    m_verified = std::move(*manifest);
    return ManifestOutcome::Verified;
}

int CReleaseTrust::FetchAndCheck(const TrustPolicy& policy, const HttpSession& session,
                                 const std::string& folderUrl, const std::string& scope,
                                 const std::string& statePath, const std::atomic<bool>* stop) {
    Fetch(session, folderUrl);
    m_manifest->Run(stop);
    m_signature->Run(stop);
    // The stop flag is tested only after both transfers have returned, and a stopped fetch is
    // reported as unreachable.
    if (stop != nullptr && *stop) {
        m_verified.reset();
        m_outcome = ManifestOutcome::Unreachable;
        return ManifestRefusalMessage(m_outcome);
    }
    return Check(policy, scope, static_cast<int64_t>(std::time(nullptr)), statePath);
}

const ManifestFile* CReleaseTrust::Expected(const std::string& path) const {
    // Gives nullptr until a manifest has been verified, and again after each new Fetch or Verify
    // clears it.
    return m_verified ? m_verified->Find(path) : nullptr;
}

}  // namespace trust
