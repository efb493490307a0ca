/*
 * Builds and signs release manifests for a tree of client files: it makes key pairs, delegations
 * from a root key to a signing key, fresh manifests per scope, and renewals of existing ones.
 * SignScope gathers the scope's tree files and its release folders into one list, hashes them side
 * by side through DescribeAll, can link them by SHA-256 into a content store, and passes the
 * formatted manifest to WriteSigned. WriteSigned signs with the private key and writes the
 * manifest and its signature. NextRelease makes each new manifest's number exceed the one it
 * replaces. Failures are reported on stderr through Fail, whose false result callers return
 * directly.
 */
#include "publish/release_signing.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/job.h"
#include "platform/signatures.h"
#include "publish/signing_keys.h"
#include "publish/update_payload.h"
#include "settings/folder_layout.h"
#include "trust/release_manifest.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kSecondsPerDay = 24 * 3600;

// Returning false lets callers write both `return Fail(...)` and `ok || Fail(...)`; either way
// they get false plus a message.
bool Fail(const std::string& why) {
    std::fprintf(stderr, "orl-publish: %s\n", why.c_str());
    return false;
}

std::optional<std::string> ReadText(const fs::path& path) {
    // Reads are capped at 1 << 20 bytes (1 MiB).
    return platform::ReadFile(path.string(), 1 << 20);
}

// The first line of a public-key file.
std::optional<std::string> ReadPublicKey(const fs::path& path) {
    auto text = ReadText(path);
    if (!text) return std::nullopt;
    // When there is no newline, find gives npos and substr(0, npos) keeps the whole text, so a
    // file with no final newline still reads.
    std::string key = text->substr(0, text->find('\n'));
    // Only exactly 64 hex characters count as a key; anything else yields nothing.
    if (!platform::IsHex(key, 64)) return std::nullopt;
    return key;
}

std::optional<trust::ManifestFile> Describe(const fs::path& file, const std::string& path) {
    auto sha = platform::Sha256OfFile(file.string());
    std::error_code ec;
    uint64_t size = fs::file_size(file, ec);
    // A failed hash and a failed size lookup both yield nothing, so the caller treats either as an
    // unreadable file.
    if (!sha || ec) return std::nullopt;
    return trust::ManifestFile{path, size, *sha};
}

// Signs manifest as the key of options says and writes it with its signature into folder.
bool WriteSigned(const fs::path& folder, const std::string& manifest, const SigningOptions& options) {
    auto pem = ReadText(options.keyFile);
    if (!pem) return Fail("cannot read " + options.keyFile.string());
    // The public key and the signature both come from the same PEM, and both must succeed before
    // anything is written.
    auto key = publish::PublicKeyOf(*pem);
    auto signature = publish::SignMessage(*pem, manifest);
    if (!key || !signature) return Fail(options.keyFile.string() + " is not an Ed25519 private key");
    trust::ManifestSignature record{*key, *signature, {}};
    if (!options.delegationFile.empty()) {
        auto text = ReadText(options.delegationFile);
        std::string reason;
        auto delegation = text ? trust::ParseDelegation(*text, &reason) : std::nullopt;
        if (!delegation)
            return Fail("cannot read the delegation " + options.delegationFile.string() + " " + reason);
        // A delegation is accepted only for the key that actually signs, and a mismatch stops
        // before any file is written.
        if (delegation->key != *key)
            return Fail("the delegation is for another key than " + options.keyFile.string());
        record.delegation = delegation;
    }
    // Each file is replaced atomically on its own: the manifest is written first, then its
    // signature.
    return (platform::WriteFileAtomic((folder / kManifestName).string(), manifest) &&
            platform::WriteFileAtomic((folder / kSignatureName).string(), trust::FormatSignature(record))) ||
           Fail("cannot write the manifest in " + folder.string());
}

// The size and SHA-256 of each file, hashed side by side on `threads` workers; nothing when a file
// cannot be read, and unreadable then names it.
std::optional<std::vector<trust::ManifestFile>> DescribeAll(
    const std::vector<std::pair<fs::path, std::string>>& files, unsigned threads, std::string* unreadable) {
    // There is one slot per file, so workers write separate indices without a lock, and the result
    // keeps the input order.
    std::vector<std::optional<trust::ManifestFile>> described(files.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        // Each next++ hands an index to exactly one worker. With 3 files and 2 workers, indices 0,
        // 1 and 2 are drawn in turn, and a worker stops once it draws 3.
        for (size_t i; (i = next++) < files.size();) described[i] = Describe(files[i].first, files[i].second);
    };
    platform::RunJobs(std::max(threads, 1u), [&](unsigned) { work(); });
    std::vector<trust::ManifestFile> all;
    // Scanning in list order names the first unreadable file of the list, not whichever a worker
    // reached first.
    for (size_t i = 0; i < files.size(); ++i) {
        if (!described[i]) {
            *unreadable = files[i].first.string();
            return std::nullopt;
        }
        all.push_back(std::move(*described[i]));
    }
    return all;
}

uint64_t NextRelease(uint64_t previous) {
    // Takes the later of previous + 1 and the current Unix time, so numbers rise even within one
    // second or with a clock behind. Previous 1700000000 at time 1700000000 gives 1700000001.
    return std::max<uint64_t>(previous + 1, static_cast<uint64_t>(std::time(nullptr)));
}

}  // namespace

bool MakeKeyPair(const fs::path& dir) {
    auto pair = publish::GenerateSigningKey();
    if (!pair) return Fail("cannot make a key pair");
    std::error_code ec;
    // The error is ignored here; a missing directory shows up as the failed key write below.
    fs::create_directories(dir, ec);
    platform::AtomicFile key((dir / "orl-signing.key").string(), 0600);
    // fchmod sets 0600 on the open descriptor before Commit, so the private key is owner-only when
    // it takes its final name.
    if (!key.Write(pair->privatePem.data(), pair->privatePem.size()) ||
        ::fchmod(key.Descriptor(), 0600) != 0 || !key.Commit())
        return Fail("cannot write " + (dir / "orl-signing.key").string());
    // The trailing newline matches ReadPublicKey, which reads the first line back.
    if (!platform::WriteFileAtomic((dir / "orl-signing.pub").string(), pair->publicKey + "\n"))
        return Fail("cannot write " + (dir / "orl-signing.pub").string());
    std::printf("key pair: %s (private, keep it safe), %s: %s\n", (dir / "orl-signing.key").c_str(),
                (dir / "orl-signing.pub").c_str(), pair->publicKey.c_str());
    return true;
}

bool MakeDelegation(const fs::path& rootKey, const fs::path& signingPub, int64_t days, const fs::path& out) {
    auto pem = ReadText(rootKey);
    auto root = pem ? publish::PublicKeyOf(*pem) : std::nullopt;
    if (!root) return Fail(rootKey.string() + " is not an Ed25519 private key");
    auto key = ReadPublicKey(signingPub);
    if (!key) return Fail(signingPub.string() + " holds no public key");
    trust::Delegation delegation{
        *key, static_cast<int64_t>(std::time(nullptr)) + days * kSecondsPerDay, *root, {}};
    // The root signs only the delegated key and its expiry.
    auto signature = publish::SignMessage(*pem, trust::DelegationMessage(delegation.key, delegation.expires));
    if (!signature) return Fail("cannot sign with " + rootKey.string());
    delegation.signature = *signature;
    if (!platform::WriteFileAtomic(out.string(), trust::FormatDelegation(delegation)))
        return Fail("cannot write " + out.string());
    std::printf("delegation: %s may sign until %lld\n", key->c_str(),
                static_cast<long long>(delegation.expires));
    return true;
}

// Puts each named file again under its SHA-256 into the store folder, beside what the store held in
// the previous tree: a name there keeps its bytes for good, so a cache that still holds an older
// manifest finds that release's files as well.
static bool StoreByContent(const fs::path& tree, const fs::path& previous, const std::string& store,
                           const std::vector<std::pair<fs::path, std::string>>& files,
                           const std::vector<trust::ManifestFile>& described) {
    std::error_code ec;
    fs::create_directories(tree / store, ec);
    auto place = [&](const fs::path& from, const fs::path& to) {
        // An existing name is kept as is: the name is the content's SHA-256, so it already holds
        // those bytes, and reruns skip it.
        if (fs::exists(to, ec)) return true;
        // A hard link shares the bytes; if linking fails (for example across filesystems), the
        // file is copied instead.
        fs::create_hard_link(from, to, ec);
        if (ec) fs::copy_file(from, to, ec);
        return !ec || Fail("cannot store " + to.string() + ": " + ec.message());
    };
    for (size_t i = 0; i < described.size(); ++i) {
        // files and described share indices. SignScope passes only the tree files' descriptions,
        // so release-folder files are never stored.
        if (!place(files[i].first, tree / store / described[i].sha256)) return false;
    }
    // With no previous tree or no store in it, there is nothing to carry over.
    if (previous.empty() || !fs::is_directory(previous / store, ec)) return true;
    // Carried entries keep their names. An iteration error gives an empty range, and the loop ends
    // quietly.
    for (const auto& entry : fs::directory_iterator(previous / store, ec)) {
        if (entry.is_regular_file(ec) && !place(entry.path(), tree / store / entry.path().filename()))
            return false;
    }
    return true;
}

bool SignScope(const fs::path& tree, const fs::path& previous, const SigningScope& scope,
               const SigningOptions& options) {
    trust::ReleaseManifest manifest;
    manifest.scope = scope.scope;
    uint64_t before = 0;
    // A missing or unparsable previous manifest leaves before at 0, so the release number falls to
    // the current time.
    if (auto text = ReadText(previous / scope.manifestFolder / kManifestName)) {
        std::string reason;
        if (auto old = trust::ParseManifest(*text, &reason)) before = old->release;
    }
    manifest.release = NextRelease(before);
    manifest.expires = static_cast<int64_t>(std::time(nullptr)) + options.expiresDays * kSecondsPerDay;
    manifest.mirrors = options.mirrors;
    manifest.store = options.store;
    std::vector<std::pair<fs::path, std::string>> files;
    for (const std::string& folder : scope.folders) {
        for (const std::string& path : ListClientFiles(tree / folder)) {
            std::string below = folder + "/" + path;
            // The scope's own manifest and signature are skipped, so the manifest never lists
            // itself.
            if (below == scope.manifestFolder + "/" + kManifestName ||
                below == scope.manifestFolder + "/" + kSignatureName)
                continue;
            files.emplace_back(tree / below, below);
        }
    }
    // Tree files come first in files and release files after them; treeFiles marks the split used
    // below.
    const size_t treeFiles = files.size();
    // releaseOf[k] is the release index of files[treeFiles + k], appended in the same order.
    std::vector<size_t> releaseOf;
    for (size_t r = 0; r < scope.releases.size(); ++r) {
        for (const std::string& path : ListClientFiles(scope.releases[r].folder)) {
            // The version file is not read from disk; its entry is rebuilt below from
            // VersionFileBytes.
            if (path == ClientFolder::kVersionFileName) continue;
            files.emplace_back(scope.releases[r].folder / path, path);
            releaseOf.push_back(r);
        }
    }
    std::string unreadable;
    auto described = DescribeAll(files, options.threads, &unreadable);
    if (!described) return Fail("cannot read " + unreadable);
    // Only the tree files become manifest.files; release files go to manifest.clients.
    manifest.files.assign(described->begin(), described->begin() + static_cast<ptrdiff_t>(treeFiles));
    if (!options.store.empty() && !StoreByContent(tree, previous, options.store, files, manifest.files))
        return false;
    // i carries over from one release to the next, and each release takes the run of entries
    // tagged with its index. With release 0 holding 2 files and release 1 holding 1, r = 0 takes
    // treeFiles and treeFiles + 1, and r = 1 takes treeFiles + 2.
    for (size_t r = 0, i = treeFiles; r < scope.releases.size(); ++r) {
        const SignedRelease& release = scope.releases[r];
        for (; i < described->size() && releaseOf[i - treeFiles] == r; ++i) {
            const trust::ManifestFile& file = (*described)[i];
            manifest.clients.push_back({release.version, file.path, file.size, file.sha256});
        }
        // Every release gets a version entry, even one whose folder held no files.
        std::vector<uint8_t> version = VersionFileBytes(release.version);
        manifest.clients.push_back({release.version, ClientFolder::kVersionFileName, version.size(),
                                    platform::Sha256Hex(std::string_view(
                                        reinterpret_cast<const char*>(version.data()), version.size()))});
    }
    return WriteSigned(tree / scope.manifestFolder, trust::FormatManifest(manifest), options);
}

bool Resign(const fs::path& tree, const SigningOptions& options) {
    int renewed = 0;
    for (const std::string& path : ListClientFiles(tree)) {
        // Only files named like the manifest are renewed.
        if (fs::path(path).filename() != kManifestName) continue;
        std::string reason;
        auto text = ReadText(tree / path);
        auto manifest = text ? trust::ParseManifest(*text, &reason) : std::nullopt;
        if (!manifest) return Fail("cannot read " + (tree / path).string() + " " + reason);
        // The file list is kept; only the release number, the expiry and possibly the mirrors
        // change.
        manifest->release = NextRelease(manifest->release);
        manifest->expires = static_cast<int64_t>(std::time(nullptr)) + options.expiresDays * kSecondsPerDay;
        // A renewal keeps the mirrors it finds unless it is given others.
        if (!options.mirrors.empty()) manifest->mirrors = options.mirrors;
        // The first failure stops the loop, and manifests renewed before it stay renewed.
        if (!WriteSigned((tree / path).parent_path(), trust::FormatManifest(*manifest), options))
            return false;
        std::printf("renewed %s: release %llu\n", path.c_str(),
                    static_cast<unsigned long long>(manifest->release));
        ++renewed;
    }
    // Finding no manifest at all counts as a failure.
    return renewed > 0 || Fail("no manifest in " + tree.string());
}
