// Feeds arbitrary bytes to the readers of the release manifest, its signature and a delegation, as a
// hostile server could. What a reader accepts writes back to the very same text, names only plain
// relative paths, and goes through the signature check without harm.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "trust/release_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string reason;
    if (auto manifest = trust::ParseManifest(text, &reason)) {
        for (const trust::ManifestFile& file : manifest->files)
            if (!trust::IsPlainRelativePath(file.path)) std::abort();
        for (const trust::ClientFile& file : manifest->clients)
            if (!trust::IsPlainRelativePath(file.path)) std::abort();
        auto again = trust::ParseManifest(trust::FormatManifest(*manifest), &reason);
        if (!again || trust::FormatManifest(*again) != trust::FormatManifest(*manifest)) std::abort();
    }
    if (auto signature = trust::ParseSignature(text, &reason)) {
        auto again = trust::ParseSignature(trust::FormatSignature(*signature), &reason);
        if (!again || trust::FormatSignature(*again) != trust::FormatSignature(*signature)) std::abort();
        std::vector<std::string> trusted{signature->key};
        if (signature->delegation) trusted.push_back(signature->delegation->root);
        trust::CheckSignature(text, *signature, trusted, 0);
    }
    if (auto delegation = trust::ParseDelegation(text, &reason)) {
        auto again = trust::ParseDelegation(trust::FormatDelegation(*delegation), &reason);
        if (!again || trust::FormatDelegation(*again) != trust::FormatDelegation(*delegation)) std::abort();
    }
    return 0;
}
