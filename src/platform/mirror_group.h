// The mirror group and the content stores, as the transfer engine uses them: which roots serve the
// same tree and in which order to try them, and where a file known by its SHA-256 is fetched.
// Internal to the platform; callers use SetMirrors, AddMirrors, Mirrors and SetContentStore of
// platform/transfer.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/transfer.h"

namespace platform {

// The mirror group: roots that serve the same files, the preferred first, each with the bytes per
// second of its last large download (0 when none is known). Set from the main thread; the engine's
// thread reads it and reorders it.
class MirrorGroup {
public:
    // Never destroyed: the engine's thread may still look at it while the process ends.
    static MirrorGroup& Get() {
        static MirrorGroup* const group = new MirrorGroup;
        return *group;
    }

    void Set(const std::vector<std::string>& roots, std::string file) {
        std::vector<Mirror> given;
        for (const std::string& root : roots) Include(given, root);
        std::vector<Mirror> ordered;
        std::vector<std::string> others;
        if (!file.empty() && given.size() > 1) {
            std::istringstream lines(ReadFile(file, kMostFileBytes).value_or(""));
            for (std::string line; std::getline(lines, line);) {
                std::istringstream fields(line);
                Mirror kept;
                if (line.starts_with("#") || !(fields >> kept.root)) continue;
                if (!(fields >> kept.bytesPerSecond)) kept.bytesPerSecond = 0;
                if (Find(given, kept.root) == given.end()) {
                    // Another group's, from a launcher with other update hosts: it stays for that one.
                    if (others.size() < kMostOtherLines) others.push_back(line);
                } else if (Find(ordered, kept.root) == ordered.end()) {
                    ordered.push_back(kept);
                }
            }
        }
        for (const Mirror& mirror : given)
            if (Find(ordered, mirror.root) == ordered.end()) ordered.push_back(mirror);
        std::lock_guard guard(m_lock);
        m_mirrors = std::move(ordered);
        m_file = std::move(file);
        m_others = std::move(others);
    }

    void Add(const std::vector<std::string>& roots) {
        std::lock_guard guard(m_lock);
        for (const std::string& root : roots) Include(m_mirrors, root);
    }

    std::vector<std::string> Roots() const {
        std::lock_guard guard(m_lock);
        std::vector<std::string> roots;
        for (const Mirror& mirror : m_mirrors) roots.push_back(mirror.root);
        return roots;
    }

    // The root of the group that url lies below; empty when none does, or there is no group.
    std::string RootOf(const std::string& url) const {
        std::lock_guard guard(m_lock);
        if (m_mirrors.size() < 2) return {};
        for (const Mirror& mirror : m_mirrors) {
            const std::string& root = mirror.root;
            if (url.starts_with(root) &&
                (url.size() == root.size() ||
                 std::string_view("/?#").find(url[root.size()]) != std::string::npos))
                return root;
        }
        return {};
    }

    // The preferred root that is not in tried, an https one for a request that began on https; empty
    // when there is none.
    std::string Next(const std::vector<std::string>& tried, bool https) const {
        std::lock_guard guard(m_lock);
        for (const Mirror& mirror : m_mirrors) {
            if (std::find(tried.begin(), tried.end(), mirror.root) == tried.end() &&
                (!https || IsHttps(mirror.root)))
                return mirror.root;
        }
        return {};
    }

    static bool IsHttps(const std::string& url) { return AsciiLower(url.substr(0, 8)) == "https://"; }

    // A mirror that failed goes to the back, its speed forgotten.
    void Failed(const std::string& root) {
        std::unique_lock guard(m_lock);
        auto found = Find(m_mirrors, root);
        // Requests that fail together on one mirror change the order once.
        if (found == m_mirrors.end() || (found + 1 == m_mirrors.end() && found->bytesPerSecond == 0)) return;
        m_mirrors.erase(found);
        m_mirrors.push_back({root, 0});
        Save(guard);
    }

    // A mirror that completed a large download at bytesPerSecond stands behind the mirrors whose last
    // large download came faster, ahead of the others.
    void Completed(const std::string& root, uint64_t bytesPerSecond) {
        std::unique_lock guard(m_lock);
        auto found = Find(m_mirrors, root);
        if (found == m_mirrors.end() || bytesPerSecond == 0) return;
        m_mirrors.erase(found);
        auto place = std::find_if(m_mirrors.begin(), m_mirrors.end(), [&](const Mirror& mirror) {
            return mirror.bytesPerSecond < bytesPerSecond;
        });
        m_mirrors.insert(place, {root, bytesPerSecond});
        Save(guard);
    }

private:
    struct Mirror {
        std::string root;
        uint64_t bytesPerSecond = 0;
    };
    static constexpr size_t kMostFileBytes = 64 * 1024;
    static constexpr size_t kMostOtherLines = 32;

    static std::vector<Mirror>::iterator Find(std::vector<Mirror>& mirrors, const std::string& root) {
        return std::find_if(mirrors.begin(), mirrors.end(), [&](const Mirror& m) { return m.root == root; });
    }
    static void Include(std::vector<Mirror>& mirrors, std::string root) {
        while (root.ends_with("/")) root.pop_back();
        if (!root.empty() && Find(mirrors, root) == mirrors.end()) mirrors.push_back({root, 0});
    }

    // Writes the order to the file, outside the lock: the main thread never waits on the disk for it.
    void Save(std::unique_lock<std::mutex>& guard) {
        if (m_file.empty() || m_mirrors.size() < 2) return;
        std::string text =
            "# The update host's mirrors, the one to try first at the top, each with the bytes per\n"
            "# second of its last large download when known. The launcher rewrites this file.\n";
        for (const Mirror& mirror : m_mirrors) {
            text += mirror.root;
            if (mirror.bytesPerSecond != 0) text += " " + std::to_string(mirror.bytesPerSecond);
            text += "\n";
        }
        for (const std::string& line : m_others) text += line + "\n";
        std::string file = m_file;
        guard.unlock();
        std::lock_guard writing(m_writing);
        size_t slash = file.rfind('/');
        if (slash != std::string::npos && slash != 0) CreateFolders(file.substr(0, slash));
        WriteFileAtomic(file, text);
    }

    mutable std::mutex m_lock;
    std::vector<Mirror> m_mirrors;
    std::string m_file;
    std::vector<std::string> m_others;  // the file's lines of roots outside the group
    std::mutex m_writing;
};

// Where a request goes: a file whose SHA-256 is known and that lies below a root with a content store
// is fetched under its hash there, a name that never changes meaning; any other keeps its URL.
std::string ContentUrl(const TransferRequest& request);

}  // namespace platform
