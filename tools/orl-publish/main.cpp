// orl-publish: builds the update server's tree from client folders, in the layout the launcher
// reads, for one or both editions.
//   orl-publish OUT [--edition orvin|kessa] --release VERSION DIR [--release VERSION DIR ...]
//               [--full VERSION] --starter FILE [--orl-ini FILE] [--web DIR] [--threads N]
//               [--sign KEYFILE [--expires DAYS] [--delegation FILE] [--mirror https://HOST]...
//                [--content-store DIR]] [--chunked]
//   orl-publish keygen DIR
//   orl-publish delegate ROOTKEY SIGNINGPUB --expires DAYS OUT
//   orl-publish resign OUT --sign KEYFILE [--expires DAYS] [--delegation FILE]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/starter_refresh.h"
#include "orl-publish/client_zip.h"
#include "patcher/liza.h"
#include "publish/chunk_store.h"
#include "publish/liza_encoder.h"
#include "publish/release_signing.h"
#include "publish/update_payload.h"
#include "trust/release_manifest.h"

namespace fs = std::filesystem;

namespace {

// Printed to stderr on a wrong command line and to stdout for --help, both by main and by
// KeyCommand.
constexpr const char* kUsage =
    "usage: orl-publish OUT [--edition orvin|kessa] --release VERSION DIR [--release VERSION DIR ...]\n"
    "                   [--full VERSION] --starter FILE [--orl-ini FILE] [--web DIR] [--threads N]\n"
    "                   [--chunked]\n"
    "\n"
    "Writes the update server's tree into OUT (replacing it once everything is written). The same\n"
    "releases always give the same files, byte for byte (signed manifests aside: they carry times).\n"
    "  --edition NAME          the edition the following --release and --full belong to (default orvin)\n"
    "  --release VERSION DIR   a client release; the last one of an edition is its current version,\n"
    "                          and every earlier one gets an update archive to it\n"
    "  --full VERSION          the release the edition's full-client zip holds (default: the current)\n"
    "  --starter FILE          the starter program, published with its checksum record\n"
    "  --orl-ini FILE          the banner file (default: one without banners)\n"
    "  --web DIR               web pages (notice and banner pages) copied to the top of the tree\n"
    "  --threads N             workers that compress and compare (default: one per processor)\n"
    "  --chunked               also publish every release as chunks: a chunk store at chunks/, kept\n"
    "                          from one publication to the next, and an index VERSION.cidx beside\n"
    "                          each edition's version file\n"
    "  --sign KEYFILE          sign a release manifest for each edition and for the starter folder\n"
    "  --expires DAYS          how long the manifests are good for (default 14)\n"
    "  --mirror https://HOST   another server of the same tree, named in the manifests (repeatable)\n"
    "  --content-store DIR     also keep every signed file as DIR/SHA256, a name caches can never\n"
    "                          serve stale; kept from one publication to the next\n"
    "  --delegation FILE       the root key's delegation to the signing key, put beside each signature\n"
    "\n"
    "       orl-publish keygen DIR\n"
    "Writes an Ed25519 key pair: DIR/orl-signing.key (private) and DIR/orl-signing.pub.\n"
    "       orl-publish delegate ROOTKEY SIGNINGPUB --expires DAYS OUT\n"
    "Writes to OUT the root key's word that the key in SIGNINGPUB may sign manifests for DAYS days.\n"
    "       orl-publish resign OUT --sign KEYFILE [--expires DAYS] [--delegation FILE]\n"
    "Renews the manifests of the tree OUT: a later expiry and a higher release number.\n";

// One edition's place in the tree. Every path here is relative to the tree's root. updateDir holds
// last.ver, the .siz and .ldt files and dat/. fullDir holds the full-client zip, whose file name
// is archive, and full_index.txt.
struct Edition {
    const char* name;
    const char* updateDir;  // the default of serverlist.ini's "dir"
    const char* fullDir;
    const char* archive;
};

// The order of this table, not the order on the command line, is the order editions are published
// and signed in.
constexpr Edition kEditions[] = {
    {"orvin", "live/real", "live/VEL-KOR/full", "Velmora_Orvin.zip"},
    {"kessa", "live/test", "live/VEL-KOR-KESSA/full", "Velmora_Kessa.zip"},
};

// One --release pair: the version as given and the client folder it names.
struct Release {
    std::string version;
    fs::path folder;
};

// Releases in the order they were given, so the last one is the edition's current version. full
// stays empty until main sets it to that current version when --full was not given.
struct EditionPlan {
    std::vector<Release> releases;
    std::string full;
};

// Returns false so callers can write return Fail(...). In main, the comma operator turns the same
// call into exit code 2.
bool Fail(const std::string& why) {
    std::fprintf(stderr, "orl-publish: %s\n", why.c_str());
    return false;
}

// A version names server files and goes into List.mfm's 12 bytes with its terminator.
bool IsPublishableVersion(const std::string& version) {
    // Eleven characters at most leave room for the terminator in the 12 bytes. The character set
    // has no '/' or space, so a version such as "1.0.3-b" stays one plain file name, while "1.0/x"
    // is refused.
    if (version.empty() || version.size() > 11) return false;
    for (char c : version) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Errors from create_directories are ignored on purpose: a missing folder makes the open fail,
// which the stream check after close reports. An existing file is truncated.
bool WriteFile(const fs::path& path, const void* data, size_t size) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) return Fail("cannot write " + path.string());
    return true;
}

bool WriteText(const fs::path& path, const std::string& text) {
    return WriteFile(path, text.data(), text.size());
}

// The launcher takes a size of 404, or below 10, for a missing one.
bool SizeReadsAsValid(uint64_t size) { return size >= 10 && size != 404 && size <= 0xFFFFFFFFu; }

// For example, "1.0" to "1.2" gives "1.0_to_1.2.dat". This name is also the text of 1.0.ldt.
std::string ArchiveName(const std::string& from, const std::string& to) {
    return from + "_to_" + to + ".dat";
}

// The update from one release to another: the files are compared on every core, and the payload goes
// from the release's files through the LIZA encoder to the archive without ever being whole in memory.
bool PublishUpdate(const fs::path& updateDir, const Release& from, const Release& to, unsigned threads) {
    std::string error;
    auto plan = PlanPayload(from.folder, to.folder, from.version, to.version, threads, &error);
    if (!plan) return Fail(error);
    // The unpacked size of the payload, known from the plan before anything is encoded.
    const uint64_t size = plan->Size();
    // The launcher reads the unpacked payload into a buffer of its size and 65500 more.
    if (size > 0xFFFFFFFFu - 65500u)
        return Fail("the update from " + from.version + " to " + to.version +
                    " is too large for one archive");
    const std::string name = ArchiveName(from.version, to.version);
    const fs::path archive = updateDir / "dat" / name;
    std::error_code ec;
    fs::create_directories(archive.parent_path(), ec);
    // A raw descriptor because LizaPackToFile writes to one. It is truncated, so a second packing
    // attempt can start over on the same file.
    int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Fail("cannot write " + archive.string());
    // The source may be called once per packing attempt. Each call streams the payload from the
    // plan again, and the plan is captured by reference and outlives both calls.
    LizaSource source = [&plan](const LizaEncoder::Sink& write, std::string* why) {
        return StreamPayload(*plan, write, why);
    };
    LizaEncoderOptions options;
    options.threads = threads;
    LizaPacked packed;
    // The first attempt lets the encoder pick the smaller form. packed.coded says which form it
    // picked.
    bool ok = LizaPackToFile(fd, size, source, LizaPacking::Smaller, &packed, &error, options);
    // A size the launcher reads as missing is avoided by the other form.
    if (ok && !SizeReadsAsValid(packed.containerSize))
        ok = LizaPackToFile(fd, size, source, packed.coded ? LizaPacking::Stored : LizaPacking::Coded,
                            &packed, &error, options);
    // A close error is reported only when packing itself succeeded, so the first failure is the
    // one told.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok) return Fail("cannot write " + archive.string() + ": " + error);
    // Reached when neither form gives a size the launcher accepts.
    if (!SizeReadsAsValid(packed.containerSize))
        return Fail("the archive from " + from.version + " has a size the launcher cannot take");
    // The same decimal text goes into both .siz files written below.
    const std::string sizeText = std::to_string(packed.containerSize);
    // The count printed is files plus deletions plus one.
    std::printf("  update %s -> %s: %zu changes, %s bytes %s from %llu\n", from.version.c_str(),
                to.version.c_str(), plan->files.size() + plan->deletions.size() + 1, sizeText.c_str(),
                packed.coded ? "packed" : "stored", static_cast<unsigned long long>(size));
    // Three small files name the update for the release it starts from: from.siz and from.ldt
    // beside last.ver, and a second from.siz inside dat/.
    return WriteText(updateDir / (from.version + ".siz"), sizeText) &&
           WriteText(updateDir / (from.version + ".ldt"), name) &&
           WriteText(updateDir / "dat" / (from.version + ".siz"), sizeText);
}

// Builds the edition's zip of one release and the full_index.txt that describes it.
bool PublishFull(const fs::path& fullDir, const Edition& edition, const Release& release, unsigned threads) {
    std::error_code ec;
    fs::create_directories(fullDir, ec);
    std::vector<ZipItem> items;
    // The release's own List.mfm is skipped. An entry made from the version is appended last, so
    // the archive's version file always matches the release named by --full.
    for (const std::string& path : ListClientFiles(release.folder)) {
        if (path == "List.mfm") continue;
        if (!IsSafePayloadPath(path)) return Fail("cannot publish the file name " + path);
        const fs::path file = release.folder / path;
        // Only the owner's execute bit decides between mode 0755 and mode 0644 in the zip.
        const bool executable =
            (fs::status(file, ec).permissions() & fs::perms::owner_exec) != fs::perms::none;
        // Entries keep the order ListClientFiles gives. The zip keeps that order, so the same
        // folder gives the same archive.
        items.push_back({path, file, {}, executable});
    }
    items.push_back({"List.mfm", {}, VersionFileBytes(release.version), false});
    const fs::path archive = fullDir / edition.archive;
    uint64_t unpacked = 0;
    std::string error;
    if (!WriteClientZip(archive, items, threads, &unpacked, &error)) return Fail(error);
    // The size on disk of the finished zip, which is written into full_index.txt.
    uint64_t size = fs::file_size(archive);
    std::printf("  full client %s: %s, %llu bytes\n", release.version.c_str(), edition.archive,
                static_cast<unsigned long long>(size));
    // The name and size of the archive, then the size of the client it unpacks to, which the
    // launcher adds to the room it asks for.
    return WriteText(fullDir / "full_index.txt", std::string(edition.archive) + " " + std::to_string(size) +
                                                     " " + std::to_string(unpacked) + "\n");
}

// The chunk store's folder, relative to the tree's root. It is used both for publishing and for
// carrying the store over from the earlier tree.
constexpr const char* kChunkStore = "chunks";

// Every release of the edition as chunks in the tree's store, and its index beside the version file.
bool PublishChunked(const fs::path& out, const fs::path& updateDir, const EditionPlan& plan,
                    unsigned threads) {
    // Grows by one index per release, in release order. So indexes.back() is always the index of
    // the release just before the current one.
    std::vector<content::ChunkIndex> indexes;
    for (const Release& release : plan.releases) {
        ChunkingCount count;
        std::string error;
        EarlierRelease earlier;
        // The first release gets a default EarlierRelease. Each later one gets the previous
        // release's index and folder. indexes.size() - 1 is that release's position, because
        // exactly one index is pushed per loop.
        if (!indexes.empty()) earlier = {&indexes.back(), plan.releases[indexes.size() - 1].folder};
        auto index = PublishChunkedRelease(out, kChunkStore, release.version, release.folder, earlier,
                                           threads, &count, &error);
        if (!index) return Fail(error);
        // A client of an earlier release loses what that release held and this one does not.
        for (const content::ChunkIndex& earlier : indexes) {
            content::GoneFiles gone{earlier.version, {}};
            for (const content::IndexFile& file : earlier.files)
                if (index->Find(file.path) == nullptr) gone.paths.push_back(file.path);
            index->gone.push_back(std::move(gone));
        }
        const std::string bytes = content::FormatIndex(*index);
        // An empty formatted index is taken to mean it could not be packed.
        if (bytes.empty()) return Fail("cannot pack the index of " + release.version);
        std::printf(
            "  chunked %s: %llu files, %llu bytes in %llu chunks, %llu new chunks of %llu bytes, "
            "%llu differences, index %zu bytes\n",
            release.version.c_str(), static_cast<unsigned long long>(count.files),
            static_cast<unsigned long long>(count.bytes), static_cast<unsigned long long>(count.chunks),
            static_cast<unsigned long long>(count.newChunks),
            static_cast<unsigned long long>(count.newStoredBytes),
            static_cast<unsigned long long>(count.deltas), bytes.size());
        if (!WriteText(updateDir / content::IndexName(release.version), bytes)) return false;
        // Moved only after its file is written, so a later release sees it as an earlier index.
        indexes.push_back(std::move(*index));
    }
    return true;
}

// Steps run in this order: last.ver, then chunks if asked for, then updates, then the full zip.
// The first failure stops the edition.
bool PublishEdition(const fs::path& out, const Edition& edition, const EditionPlan& plan, unsigned threads,
                    bool chunked) {
    std::printf("%s:\n", edition.name);
    const Release& current = plan.releases.back();
    fs::path updateDir = out / edition.updateDir;
    if (!WriteText(updateDir / "last.ver", current.version + "\n")) return false;
    if (chunked && !PublishChunked(out, updateDir, plan, threads)) return false;
    // Every release but the current one gets one update straight to the current release, not a
    // chain: A, B and C give A_to_C and B_to_C, and C gets none.
    for (size_t i = 0; i + 1 < plan.releases.size(); ++i)
        if (!PublishUpdate(updateDir, plan.releases[i], current, threads)) return false;
    // The first release whose version equals plan.full is the one zipped. Because versions are
    // unique within an edition, it is the only match.
    for (const Release& release : plan.releases)
        if (release.version == plan.full)
            return PublishFull(out / edition.fullDir, edition, release, threads);
    // Reached only when --full named a version that no --release of this edition gave.
    return Fail("--full " + plan.full + " names no release of " + edition.name);
}

// Writes the starter program, its checksum record and the banner file into the tree's starter
// folder.
bool PublishStarter(const fs::path& out, const fs::path& starter, const fs::path& orlIni) {
    fs::path folder = out / "orl/KOR/Starter";
    std::ifstream in(starter, std::ios::binary);
    // The whole starter is read into memory and written out unchanged.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The same sum the launcher computes over its local starter.
    ChecksumRecord checksum{4096, 0};
    // Hitting the end of the file is expected when reading to it, so only a failure other than end
    // of file counts as a read error.
    if ((!in.good() && !in.eof()) || !checksum.ComputeFileByteSum(starter.string()))
        return Fail("cannot read " + starter.string());
    // The 12-byte record is the block size as 4 little-endian bytes, then the byte sum as 8
    // little-endian bytes. A block size of 4096 (0x1000) gives 00 10 00 00.
    uint8_t record[12];
    for (int i = 0; i < 4; ++i)
        record[i] = static_cast<uint8_t>(static_cast<uint32_t>(checksum.blockSize) >> (8 * i));
    for (int i = 0; i < 8; ++i) record[4 + i] = static_cast<uint8_t>(checksum.byteSum >> (8 * i));
    // The default banner file has both sections and no entries, with CRLF line ends. A given
    // --orl-ini replaces it byte for byte.
    std::string banners = "[BannerURL]\r\n[ImageURL]\r\n";
    if (!orlIni.empty()) {
        std::ifstream ini(orlIni, std::ios::binary);
        if (!ini) return Fail("cannot read " + orlIni.string());
        banners.assign(std::istreambuf_iterator<char>(ini), std::istreambuf_iterator<char>());
    }
    std::printf("starter: %zu bytes, byte sum %llu\n", bytes.size(),
                static_cast<unsigned long long>(checksum.byteSum));
    return WriteFile(folder / "VelmoraORL.exe", bytes.data(), bytes.size()) &&
           WriteFile(folder / "checksumdata.csd", record, sizeof record) &&
           WriteText(folder / "orl.ini", banners);
}

// Swaps the finished tree in for OUT, so a failed run leaves an earlier tree as it was.
bool PutInPlace(const fs::path& staging, const fs::path& out) {
    std::error_code ec;
    fs::path old = out;
    old += ".old";
    // Clears any OUT.old left by an earlier run before OUT is moved there.
    fs::remove_all(old, ec);
    if (fs::exists(out)) fs::rename(out, old, ec);
    if (ec) return Fail("cannot move " + out.string() + " aside");
    fs::rename(staging, out, ec);
    if (ec) {
        // Moves the earlier tree back when the new one cannot take its place. The first rename's
        // error is what gets reported.
        fs::rename(old, out, ec);
        return Fail("cannot put the tree at " + out.string());
    }
    // The old tree is deleted only once the new one is in place.
    fs::remove_all(old, ec);
    return true;
}

}  // namespace

// "--sign", "--expires", "--delegation" and "--mirror" at argv[i]; true when it was one of them.
bool SigningOption(int argc, char** argv, int& i, SigningOptions& signing, bool* bad) {
    std::string option = argv[i];
    if (option != "--sign" && option != "--expires" && option != "--delegation" && option != "--mirror" &&
        option != "--content-store")
        return false;
    // A missing value still returns true, so the caller reports bad use rather than an unknown
    // option.
    if (i + 1 >= argc) {
        *bad = true;
        return true;
    }
    std::string value = argv[++i];
    // bad is set again by each call, so the caller must check it after every option, as main and
    // KeyCommand both do.
    if (option == "--sign") signing.keyFile = value;
    if (option == "--delegation") signing.delegationFile = value;
    if (option == "--content-store") {
        signing.store = value;
        *bad = !trust::IsPlainRelativePath(value);
    }
    if (option == "--mirror") {
        signing.mirrors.push_back(value);
        *bad = !trust::IsMirrorRoot(value);
    }
    // An empty or non-numeric value parses to 0 and is refused. Accepted values run from 1 to 3650
    // days.
    if (option == "--expires") {
        char* end = nullptr;
        signing.expiresDays = std::strtoll(value.c_str(), &end, 10);
        *bad = *end != '\0' || signing.expiresDays <= 0 || signing.expiresDays > 3650;
    }
    return true;
}

// Exit codes: 0 on success, 1 when the work fails, 2 on a wrong command line.
int KeyCommand(int argc, char** argv) {
    std::string command = argv[1];
    if (command == "keygen" && argc == 3) return MakeKeyPair(argv[2]) ? 0 : 1;
    // Exactly seven arguments: the program, delegate, ROOTKEY, SIGNINGPUB, --expires, DAYS and
    // OUT.
    if (command == "delegate" && argc == 7 && std::strcmp(argv[4], "--expires") == 0) {
        char* end = nullptr;
        long long days = std::strtoll(argv[5], &end, 10);
        if (*end != '\0' || days <= 0 || days > 3650) return Fail("--expires takes a number of days"), 2;
        return MakeDelegation(argv[2], argv[3], days, argv[6]) ? 0 : 1;
    }
    if (command == "resign" && argc >= 3) {
        SigningOptions signing;
        bool bad = false;
        // Options after the tree are read from argv[3]. Any option that is not a signing option
        // marks the command line bad, and --sign is required.
        for (int i = 3; i < argc; ++i)
            if (!SigningOption(argc, argv, i, signing, &bad)) bad = true;
        if (bad || signing.keyFile.empty()) return std::fputs(kUsage, stderr), 2;
        return Resign(argv[2], signing) ? 0 : 1;
    }
    std::fputs(kUsage, stderr);
    return 2;
}

int main(int argc, char** argv) {
    // With no arguments, the usage goes to stderr with exit code 2. With --help, it goes to stdout
    // with exit code 0.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    // Subcommands are checked before argv[1] is taken as OUT, so a tree cannot be named keygen,
    // delegate or resign.
    for (const char* command : {"keygen", "delegate", "resign"})
        if (std::strcmp(argv[1], command) == 0) return KeyCommand(argc, argv);
    fs::path out = argv[1];
    std::map<std::string, EditionPlan> plans;
    std::string edition = "orvin";
    fs::path starter, orlIni, web;
    // hardware_concurrency may return 0 when it cannot tell; at least one worker is used.
    unsigned threads = std::max(std::thread::hardware_concurrency(), 1u);
    SigningOptions signing;
    bool chunked = false;
    // When the values are missing, wants prints why and returns false. The option then falls
    // through to the final else, which prints the usage and exits with code 2.
    auto wants = [&](int i, int n) {
        if (i + n < argc) return true;
        std::fprintf(stderr, "orl-publish: %s needs %d value%s\n", argv[i], n, n > 1 ? "s" : "");
        return false;
    };
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        bool bad = false;
        if (SigningOption(argc, argv, i, signing, &bad)) {
            if (bad) return std::fputs(kUsage, stderr), 2;
        } else if (option == "--edition" && wants(i, 1)) {
            edition = argv[++i];
            bool known = false;
            for (const Edition& e : kEditions) known = known || edition == e.name;
            if (!known) return Fail("unknown edition " + edition + " (orvin or kessa)"), 2;
        } else if (option == "--release" && wants(i, 2)) {
            Release release{argv[i + 1], argv[i + 2]};
            i += 2;
            if (!IsPublishableVersion(release.version))
                return Fail("version " + release.version + ": use up to 11 letters, digits, '.', '-' or '_'"),
                       2;
            if (!fs::is_directory(release.folder))
                return Fail(release.folder.string() + " is not a folder"), 2;
            // Duplicates are refused only within one edition. Two editions may share a version.
            for (const Release& r : plans[edition].releases)
                if (r.version == release.version) return Fail("version " + r.version + " given twice"), 2;
            plans[edition].releases.push_back(release);
        } else if (option == "--full" && wants(i, 1)) {
            // Not checked here. PublishEdition fails if no release of the edition has this
            // version.
            plans[edition].full = argv[++i];
        } else if (option == "--starter" && wants(i, 1)) {
            starter = argv[++i];
        } else if (option == "--orl-ini" && wants(i, 1)) {
            orlIni = argv[++i];
        } else if (option == "--chunked") {
            chunked = true;
        } else if (option == "--web" && wants(i, 1)) {
            web = argv[++i];
        } else if (option == "--threads" && wants(i, 1)) {
            char* end = nullptr;
            long n = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || n < 1 || n > 256) return Fail("--threads takes a number from 1 to 256"), 2;
            threads = static_cast<unsigned>(n);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (starter.empty()) return Fail("--starter is needed"), 2;
    if (plans.empty()) return Fail("no --release given"), 2;
    for (auto& [name, plan] : plans) {
        if (plan.releases.empty()) return Fail("edition " + name + " has no release"), 2;
        // Without --full, an edition zips its current release.
        if (plan.full.empty()) plan.full = plan.releases.back().version;
    }

    // Everything is built in OUT.publishing and moved over OUT only at the end. A leftover from a
    // failed run is removed first, so old files do not mix in.
    fs::path staging = out;
    staging += ".publishing";
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    if (ec) return Fail("cannot create " + staging.string()), 1;
    bool ok = true;
    if (!web.empty()) {
        // The web pages are copied first. Files written later with the same names replace them.
        fs::copy(web, staging, fs::copy_options::recursive, ec);
        if (ec) ok = Fail("cannot copy " + web.string() + ": " + ec.message());
    }
    if (ok && chunked) {
        std::string error;
        // Carries the chunk store over from the earlier tree at OUT. Fail returns false, so an
        // error both prints and stops the run.
        ok = CarryChunkStore(staging, out, kChunkStore, &error) || Fail(error);
    }
    // An edition with no --release is skipped. The order is that of kEditions.
    for (const Edition& e : kEditions)
        if (ok && plans.count(e.name)) ok = PublishEdition(staging, e, plans[e.name], threads, chunked);
    ok = ok && PublishStarter(staging, starter, orlIni);
    signing.threads = threads;
    if (ok && !signing.keyFile.empty()) {
        for (const Edition& e : kEditions) {
            if (!ok || !plans.count(e.name)) continue;
            // One scope per edition covers its update and full folders and lists every release
            // given for it.
            SigningScope scope{e.name, e.updateDir, {e.updateDir, e.fullDir}, {}};
            for (const Release& r : plans[e.name].releases) scope.releases.push_back({r.version, r.folder});
            // ok is set by each edition. The loop's first check skips the rest once one fails.
            ok = SignScope(staging, out, scope, signing);
        }
        ok = ok && SignScope(staging, out, {"starter", "orl/KOR/Starter", {"orl/KOR/Starter"}, {}}, signing);
    }
    // OUT is replaced only when every step above succeeded.
    ok = ok && PutInPlace(staging, out);
    if (!ok) {
        // On failure only the staging tree is removed. OUT stays as it was, or is moved back by
        // PutInPlace.
        fs::remove_all(staging, ec);
        return 1;
    }
    std::printf("published to %s\n", out.c_str());
    return 0;
}
