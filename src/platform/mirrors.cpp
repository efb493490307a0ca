#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/mirror_group.h"

namespace platform {

void SetMirrors(std::vector<std::string> roots, std::string preferenceFile) {
    MirrorGroup::Get().Set(roots, std::move(preferenceFile));
}
void AddMirrors(const std::vector<std::string>& roots) { MirrorGroup::Get().Add(roots); }

namespace {

// The content stores that trusted trees named: per root, the folder below it where every file the
// tree's manifests name stands under its SHA-256.
std::mutex g_storesLock;
std::map<std::string, std::string> g_stores;

}  // namespace

std::string ContentUrl(const TransferRequest& request) {
    if (request.expectedSha256.size() != 64 || request.rangeLength != 0) return request.url;
    std::lock_guard guard(g_storesLock);
    for (const auto& [root, folder] : g_stores) {
        if (request.url.starts_with(root + "/")) return root + "/" + folder + "/" + request.expectedSha256;
    }
    return request.url;
}

void SetContentStore(const std::string& root, const std::string& folder) {
    std::lock_guard guard(g_storesLock);
    if (folder.empty())
        g_stores.erase(root);
    else
        g_stores[root] = folder;
}
std::vector<std::string> Mirrors() { return MirrorGroup::Get().Roots(); }

}  // namespace platform
