/*
 * Decides whether the client folder's orl.ini is out of date and fetches a new one.
 * RefreshBannerFile downloads orl.ini from the base URL into the working folder, capped at 1 MiB.
 * When the trust policy is enabled, the download is also bound to the size and SHA-256 named by
 * the starter folder's signed manifest. Only a successful transfer is moved over the client
 * folder's copy; CBannerFileRefresh runs the same function on a platform::Job and cancels and
 * joins it on destruction.
 */
#include "patcher/banner_file.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/resources.h"
#include "platform/transfer.h"
#include "settings/config_files.h"
#include "settings/folder_layout.h"
#include "trust/release_trust.h"

namespace {

// orl.ini lists a few banners; a larger answer is not a banner list.
constexpr uint64_t kBannerFileMax = 1 << 20;

}  // namespace

bool BannerFileIsStale(const std::string& clientFolder, const std::tm& today) {
    auto found = platform::FindFiles(ClientFolder(clientFolder).BannerFile());
    if (found.empty()) return true;
    std::tm changed{};
    localtime_r(&found.front().lastWrite, &changed);
    // Only month and day are compared, so a file written on the same date a year earlier counts as
    // fresh.
    return changed.tm_mon != today.tm_mon || changed.tm_mday != today.tm_mday;
}

std::string StarterFolderUrl() { return ReadUpdateDomain(platform::UpdateHostRoot()) + "/" + ReadOrlDir(); }

CBannerFileRefresh::CBannerFileRefresh(const std::string& clientFolder, const std::string& baseUrl,
                                       trust::TrustPolicy policy)
    : m_job([clientFolder, baseUrl, policy = std::move(policy)](platform::Job& job) {
          RefreshBannerFile(clientFolder, baseUrl, policy, job.CancelFlag());
          return true;
      }) {}

CBannerFileRefresh::~CBannerFileRefresh() {
    m_job.Cancel();
    m_job.Join();
}

void RefreshBannerFile(const std::string& clientFolder, const std::string& baseUrl,
                       const trust::TrustPolicy& policy, const std::atomic<bool>* stop) {
    std::string domain = ReadUpdateDomain(platform::UpdateHostRoot());
    std::string orldir = ReadOrlDir();
    if (orldir == "orldir") return;
    std::string url = baseUrl + "/orl.ini";
    std::string target = WorkingFolder::Current().BannerFile();
    platform::HttpSession session("InetURL/1.0");
    platform::TransferRequest request{.url = url, .path = target, .maxBytes = kBannerFileMax};
    // With a publisher's key to trust, orl.ini is taken only as the starter folder's signed
    // manifest names it.
    if (policy.Enabled()) {
        trust::CReleaseTrust trust;
        int refusal = trust.FetchAndCheck(policy, session, domain + "/" + orldir, "starter",
                                          WorkingFolder::Current().ReleaseState(), stop);
        // The entry is looked up as orldir/orl.ini; a refusal or no such entry leaves the client
        // copy untouched.
        const trust::ManifestFile* expected = trust.Expected(orldir + "/" + "orl.ini");
        if (refusal != 0 || expected == nullptr) {
            std::fprintf(stderr, "orl.ini: not named by a signed manifest, kept as it was\n");
            return;
        }
        request.expectedSize = expected->size;
        request.expectedSha256 = expected->sha256;
    }
    platform::Transfer fetch(session, request);
    if (fetch.Run(stop).state != platform::TransferState::Succeeded) return;
    // Reached only after a successful transfer, so a failed or stopped fetch leaves the client's
    // orl.ini as it was.
    if (platform::MoveFile(target, ClientFolder(clientFolder).BannerFile(), true)) {
        std::printf("File Move Successfully.");
        std::fflush(stdout);
    }
}
