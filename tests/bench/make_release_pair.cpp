// Writes two releases of a generated client for the chunked update benchmark, and the bytes that
// changed between them, all decided by a seed:
//   OUT/1.0      four packs of 256 MiB (data/pack0.pak .. pack3.pak) that are mostly noise with a
//                quarter of their bytes in runs of text and of repeated patterns, 200 small files of
//                2 KB to 200 KB (noise, text or half of each) in a few folders, the two game programs
//                (scripts that end at once) and List.mfm saying 1.0;
//   OUT/1.1      the same with, in each pack, 32 writes of 64 KiB at random offsets, 1 MiB inserted
//                into one pack at an offset off any block boundary, 20 small files rewritten, 2 added,
//                2 gone, and List.mfm saying 1.1;
//   OUT/changed  the new bytes of every write, the inserted MiB and the rewritten and added small
//                files, one after the other: what an update has to carry at the least.
// Files are dated as releases are: those of 1.0, and those that 1.1 keeps as they were, on one day;
// those that 1.1 changes or adds a day later.
//   make_release_pair OUT [--seed N] [--pack-mib N]
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Rng = std::mt19937_64;
using Bytes = std::vector<uint8_t>;

constexpr int kPacks = 4;
constexpr int kWritesPerPack = 32;
constexpr size_t kWriteSize = 64 << 10;
constexpr size_t kInsertSize = 1 << 20;
constexpr int kSmallFiles = 200;
constexpr int kSmallChanged = 20;
constexpr int kSmallAdded = 2;
constexpr int kSmallRemoved = 2;

// A number in [low, high].
uint64_t Between(Rng& rng, uint64_t low, uint64_t high) { return low + rng() % (high - low + 1); }

void Noise(uint8_t* out, size_t size, Rng& rng) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t v = rng();
        std::memcpy(out + i, &v, 8);
    }
    for (; i < size; ++i) out[i] = static_cast<uint8_t>(rng());
}

// Lines of a made-up script language: compresses about as well as game scripts and settings do.
void Text(uint8_t* out, size_t size, Rng& rng) {
    static const char* const kWords[] = {
        "the",     "merchant", "sells",  "sword",    "shield", "quest",  "reward",   "gold",
        "level",   "npc",      "dialog", "opens",    "gate",   "north",  "tower",    "dragon",
        "fire",    "ice",      "potion", "heals",    "mana",   "skill",  "cooldown", "spawn",
        "monster", "guild",    "castle", "village",  "bridge", "river",  "forest",   "cave",
        "enemy",   "boss",     "drops",  "rare",     "common", "armor",  "helmet",   "boots",
        "ring",    "amulet",   "scroll", "teleport", "map",    "region", "event",    "timer",
    };
    constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
    std::string text;
    text.reserve(size + 128);
    while (text.size() < size) {
        text += kWords[rng() % kCount];
        text += '_';
        text += std::to_string(rng() % 1000);
        text += " = \"";
        for (uint64_t n = Between(rng, 3, 9); n > 0; --n) {
            text += kWords[rng() % kCount];
            text += n > 1 ? " " : "\";\n";
        }
    }
    std::memcpy(out, text.data(), size);
}

// A short pattern over and over, a byte in it changed now and then: tables, padding, flat textures.
void Pattern(uint8_t* out, size_t size, Rng& rng) {
    uint8_t pattern[256];
    size_t period = Between(rng, 16, sizeof pattern);
    Noise(pattern, period, rng);
    for (size_t i = 0; i < size; ++i) {
        if (i % period == 0 && rng() % 8 == 0) pattern[rng() % period] = static_cast<uint8_t>(rng());
        out[i] = pattern[i % period];
    }
}

// Runs of 64 KiB to 1 MiB, a quarter of them (and so about a quarter of the bytes) text or patterns,
// the rest noise.
void Mixed(uint8_t* out, size_t size, Rng& rng) {
    for (size_t at = 0; at < size;) {
        size_t run = std::min<size_t>(size - at, Between(rng, 64 << 10, 1 << 20));
        switch (rng() % 8) {
            case 0:
                Text(out + at, run, rng);
                break;
            case 1:
                Pattern(out + at, run, rng);
                break;
            default:
                Noise(out + at, run, rng);
                break;
        }
        at += run;
    }
}

// A small file's content: noise, text, or text then noise.
Bytes SmallContent(Rng& rng) {
    // From 2 KB to 200 KB, as many of each tenfold as of the others.
    double u = static_cast<double>(rng() >> 11) / 9007199254740992.0;
    Bytes bytes(static_cast<size_t>(2000.0 * std::pow(100.0, u)));
    switch (rng() % 3) {
        case 0:
            Noise(bytes.data(), bytes.size(), rng);
            break;
        case 1:
            Text(bytes.data(), bytes.size(), rng);
            break;
        default:
            Text(bytes.data(), bytes.size() / 2, rng);
            Noise(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2, rng);
            break;
    }
    return bytes;
}

bool Write(const fs::path& path, const uint8_t* data, size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) std::fprintf(stderr, "make_release_pair: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

bool Write(const fs::path& path, const Bytes& bytes) { return Write(path, bytes.data(), bytes.size()); }

// The days the releases were made, in seconds since 1970.
constexpr time_t kDayOf10 = 1767225600;
constexpr time_t kDayOf11 = kDayOf10 + 86400;

bool Date(const fs::path& path, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) == 0) return true;
    std::fprintf(stderr, "make_release_pair: cannot date %s\n", path.c_str());
    return false;
}

bool WriteText(const fs::path& path, const std::string& text) {
    return Write(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// What both releases hold besides the packs and the small files.
bool WriteCommon(const fs::path& folder, const std::string& version, time_t day) {
    for (const char* program : {"VelmoraEac.exe", "VelmoraGameUpdate.exe"}) {
        if (!WriteText(folder / program, "#!/bin/sh\nexit 0\n")) return false;
        fs::permissions(folder / program, fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
        if (!Date(folder / program, kDayOf10)) return false;
    }
    return WriteText(folder / "List.mfm", version + std::string(12 - version.size(), '\0')) &&
           Date(folder / "List.mfm", day);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_release_pair OUT [--seed N] [--pack-mib N]\n");
        return 2;
    }
    const fs::path out = argv[1];
    uint64_t seed = 1;
    size_t packBytes = size_t{256} << 20;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seed") == 0) {
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--pack-mib") == 0) {
            packBytes = static_cast<size_t>(std::strtoull(argv[i + 1], nullptr, 10)) << 20;
        } else {
            std::fprintf(stderr, "make_release_pair: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (packBytes < kWritesPerPack * 2 * kWriteSize) {
        std::fprintf(stderr, "make_release_pair: packs of at least 4 MiB\n");
        return 2;
    }
    const fs::path v10 = out / "1.0", v11 = out / "1.1";
    fs::remove_all(v10);
    fs::remove_all(v11);
    fs::create_directories(out);
    std::ofstream changed(out / "changed", std::ios::binary | std::ios::trunc);
    auto keep = [&changed](const uint8_t* data, size_t size) {
        changed.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    };
    Rng rng(seed);
    uint64_t changedBytes = 0;

    const int insertInto = static_cast<int>(rng() % kPacks);
    for (int pack = 0; pack < kPacks; ++pack) {
        const std::string name = "data/pack" + std::to_string(pack) + ".pak";
        Bytes bytes(packBytes);
        Mixed(bytes.data(), bytes.size(), rng);
        if (!Write(v10 / name, bytes) || !Date(v10 / name, kDayOf10)) return 1;
        // One write in each of 32 equal stretches, anywhere in it: scattered, never overlapping.
        const size_t stretch = packBytes / kWritesPerPack;
        for (int write = 0; write < kWritesPerPack; ++write) {
            size_t at = write * stretch + Between(rng, 0, stretch - kWriteSize);
            Bytes fresh(kWriteSize);
            Mixed(fresh.data(), fresh.size(), rng);
            std::memcpy(bytes.data() + at, fresh.data(), fresh.size());
            keep(fresh.data(), fresh.size());
            changedBytes += fresh.size();
        }
        if (pack == insertInto) {
            size_t at = Between(rng, packBytes / 8, packBytes - packBytes / 8);
            if (at % 4096 == 0) at += 1 + rng() % 4095;
            Bytes inserted(kInsertSize);
            Mixed(inserted.data(), inserted.size(), rng);
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
            keep(inserted.data(), inserted.size());
            changedBytes += inserted.size();
            std::printf("1 MiB inserted into %s at byte %zu\n", name.c_str(), at);
        }
        if (!Write(v11 / name, bytes) || !Date(v11 / name, kDayOf11)) return 1;
    }

    static const char* const kFolders[] = {"data/ui", "data/sound", "scripts", "maps", "config"};
    static const char* const kKinds[] = {".dds", ".ogg", ".lua", ".map", ".ini"};
    auto smallName = [](int i) {
        return std::string(kFolders[i % 5]) + "/file" + std::to_string(i) + kKinds[i % 5];
    };
    std::set<int> rewritten, removed;
    while (rewritten.size() < kSmallChanged) rewritten.insert(static_cast<int>(rng() % kSmallFiles));
    while (removed.size() < kSmallRemoved) {
        int i = static_cast<int>(rng() % kSmallFiles);
        if (!rewritten.contains(i)) removed.insert(i);
    }
    for (int i = 0; i < kSmallFiles + kSmallAdded; ++i) {
        const std::string name = smallName(i);
        if (i < kSmallFiles) {
            Bytes bytes = SmallContent(rng);
            if (!Write(v10 / name, bytes) || !Date(v10 / name, kDayOf10)) return 1;
            if (removed.contains(i)) continue;
            if (!rewritten.contains(i)) {
                if (!Write(v11 / name, bytes) || !Date(v11 / name, kDayOf10)) return 1;
                continue;
            }
        }
        Bytes fresh = SmallContent(rng);
        if (!Write(v11 / name, fresh) || !Date(v11 / name, kDayOf11)) return 1;
        keep(fresh.data(), fresh.size());
        changedBytes += fresh.size();
    }
    if (!WriteCommon(v10, "1.0", kDayOf10) || !WriteCommon(v11, "1.1", kDayOf11)) return 1;
    changed.close();
    if (!changed) {
        std::fprintf(stderr, "make_release_pair: cannot write %s\n", (out / "changed").c_str());
        return 1;
    }
    std::printf("%llu changed bytes\n", static_cast<unsigned long long>(changedBytes));
    return 0;
}
