// Writes a generated game client for the publishing and unpacking benchmarks: about 1 GB in many small
// files and a few large ones, of the kinds a game ships. Media banks and sounds do not compress (they
// are compressed already); textures compress a little, programs and map data fairly well, scripts and
// settings well. Version 1.1 differs from 1.0 as a patch would: rebuilt programs, a rebuilt texture and
// map bank, a new media bank, a fifth of the small files changed, some added and some gone.
//   make_bench_client DIR VERSION [--sparse-gb N]
// --sparse-gb adds N files of 1 GiB that are holes but for a few MiB of data each (for a client of tens
// of gigabytes on a machine with less room); in 1.1 the first of them differs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Rng = std::mt19937_64;
using Bytes = std::vector<uint8_t>;

uint64_t Seed(const std::string& path, bool changed) {
    uint64_t h = changed ? 0x9E3779B97F4A7C15ull : 1469598103934665603ull;
    for (char c : path) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return h;
}

void Noise(Bytes& out, size_t size, Rng& rng) {
    out.resize(size);
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t v = rng();
        std::memcpy(out.data() + i, &v, 8);
    }
    for (size_t i = size & ~size_t{7}; i < size; ++i) out[i] = static_cast<uint8_t>(rng());
}

// Words of a made-up language, drawn with the skew of a real one (a few very common, most rare).
class Words {
public:
    Words() {
        Rng rng(7);
        const char* letters = "etaoinshrdlucmfwypvbgkqjxz_";
        for (int i = 0; i < 3000; ++i) {
            std::string word;
            for (int n = 2 + static_cast<int>(rng() % 9); n > 0; --n)
                word += letters[(rng() % 20) * (rng() % 27) / 19];
            m_words.push_back(word);
        }
    }
    const std::string& Pick(Rng& rng) const {
        // Squaring a uniform draw makes the low indexes far more common.
        double u = static_cast<double>(rng() >> 11) / 9007199254740992.0;
        return m_words[static_cast<size_t>(u * u * u * static_cast<double>(m_words.size()))];
    }

private:
    std::vector<std::string> m_words;
};

const Words& Vocabulary() {
    static const Words words;
    return words;
}

// Script text: assignments, calls and comments over the made-up words.
void Script(Bytes& out, size_t size, Rng& rng) {
    const Words& words = Vocabulary();
    std::string text;
    int depth = 0;
    while (text.size() < size) {
        text.append(static_cast<size_t>(depth) * 4, ' ');
        switch (rng() % 6) {
            case 0:
                text += "function " + words.Pick(rng) + "_" + words.Pick(rng) + "(" + words.Pick(rng) + ", " +
                        words.Pick(rng) + ")\n";
                depth = std::min(depth + 1, 4);
                break;
            case 1:
                text += "end\n";
                depth = std::max(depth - 1, 0);
                break;
            case 2:
                text += "-- " + words.Pick(rng) + " " + words.Pick(rng) + " " + words.Pick(rng) + " " +
                        words.Pick(rng) + "\n";
                break;
            case 3:
                text += "if " + words.Pick(rng) + " == " + std::to_string(rng() % 100) + " then " +
                        words.Pick(rng) + "(" + words.Pick(rng) + ") end\n";
                break;
            default:
                text += "local " + words.Pick(rng) + " = " + words.Pick(rng) + "." + words.Pick(rng) + "(" +
                        std::to_string(rng() % 1000) + ", \"" + words.Pick(rng) + "\")\n";
                break;
        }
    }
    out.assign(text.begin(), text.begin() + static_cast<ptrdiff_t>(size));
}

// Map data: records of positions that change slowly, a few kinds, names, and padding.
void Records(Bytes& out, size_t size, Rng& rng) {
    out.assign(size, 0);
    int32_t x = static_cast<int32_t>(rng() % 4096), y = static_cast<int32_t>(rng() % 4096);
    const Words& words = Vocabulary();
    for (size_t at = 0, id = rng() % 100000; at + 48 <= size; at += 48, ++id) {
        x += static_cast<int32_t>(rng() % 9) - 4;
        y += static_cast<int32_t>(rng() % 9) - 4;
        uint32_t id32 = static_cast<uint32_t>(id);
        std::memcpy(&out[at], &id32, 4);
        std::memcpy(&out[at + 4], &x, 4);
        std::memcpy(&out[at + 8], &y, 4);
        out[at + 12] = static_cast<uint8_t>(rng() % 12);
        float height = static_cast<float>(rng() % 64) * 0.25f;
        std::memcpy(&out[at + 16], &height, 4);
        if (rng() % 4 == 0) {
            uint32_t extra = static_cast<uint32_t>(rng());
            std::memcpy(&out[at + 20], &extra, 4);
        }
        const std::string& name = words.Pick(rng);
        std::memcpy(&out[at + 28], name.data(), std::min<size_t>(name.size(), 20));
    }
}

// Block-compressed texture data: two colours of 16 bits that drift over the picture and 32 bits of
// indexes per block of 4 by 4 pixels.
void Texture(Bytes& out, size_t size, Rng& rng) {
    out.assign(size, 0);
    uint32_t base = static_cast<uint32_t>(rng());
    for (size_t at = 0; at + 8 <= size; at += 8) {
        if (at % 2048 == 0) base += static_cast<uint32_t>(rng() % 0x0421);
        uint16_t c0 = static_cast<uint16_t>(base + rng() % 3 * 0x20), c1 = static_cast<uint16_t>(c0 - 0x0841);
        uint32_t indexes =
            rng() % 5 == 0 ? 0 : static_cast<uint32_t>(rng()) & (rng() % 2 ? 0x55555555 : 0xFFFFFFFF);
        std::memcpy(&out[at], &c0, 2);
        std::memcpy(&out[at + 2], &c1, 2);
        std::memcpy(&out[at + 4], &indexes, 4);
    }
}

// Machine code: instructions of a few hundred shapes, drawn skewed, with small immediates, addresses
// that repeat, and sequences that recur (prologues, calls and their set-up).
void Code(Bytes& out, size_t size, Rng& rng) {
    static const std::vector<Bytes> shapes = [] {
        Rng shapeRng(11);
        std::vector<Bytes> all(400);
        for (Bytes& shape : all) {
            shape.resize(1 + shapeRng() % 6);
            for (uint8_t& b : shape) b = static_cast<uint8_t>(shapeRng());
        }
        return all;
    }();
    std::vector<uint32_t> addresses(256);
    for (uint32_t& a : addresses) a = static_cast<uint32_t>(rng());
    out.clear();
    out.reserve(size + 64);
    while (out.size() < size) {
        if (out.size() > 4096 && rng() % 8 == 0) {
            const size_t from = out.size() - 16 - rng() % std::min<size_t>(out.size() - 16, 60000);
            const size_t length = 6 + rng() % 24;
            for (size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
            continue;
        }
        double u = static_cast<double>(rng() >> 11) / 9007199254740992.0;
        const Bytes& shape = shapes[static_cast<size_t>(u * u * static_cast<double>(shapes.size()))];
        out.insert(out.end(), shape.begin(), shape.end());
        switch (rng() % 6) {
            case 0:
            case 1:
                out.push_back(static_cast<uint8_t>(rng() % 16));
                break;
            case 2: {
                uint32_t a = addresses[rng() % addresses.size()];
                out.insert(out.end(), reinterpret_cast<uint8_t*>(&a), reinterpret_cast<uint8_t*>(&a) + 4);
                break;
            }
            case 3:
                out.push_back(static_cast<uint8_t>(rng()));
                break;
            default:
                break;
        }
    }
    out.resize(size);
}

using Generator = void (*)(Bytes&, size_t, Rng&);

struct Writer {
    fs::path root;
    Bytes buffer;
    uint64_t bytes = 0;
    size_t files = 0;

    void File(const std::string& path, size_t size, Generator generate, bool changed,
              bool executable = false) {
        Rng rng(Seed(path, changed));
        generate(buffer, size, rng);
        fs::path target = root / path;
        fs::create_directories(target.parent_path());
        FILE* f = std::fopen(target.c_str(), "wb");
        if (f == nullptr || std::fwrite(buffer.data(), 1, buffer.size(), f) != buffer.size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "make_bench_client: cannot write %s\n", target.c_str());
            std::exit(1);
        }
        if (executable) ::chmod(target.c_str(), 0755);
        bytes += size;
        ++files;
    }

    // A file of size bytes that are holes but for 2 MiB of noise every 256 MiB.
    void Sparse(const std::string& path, uint64_t size, bool changed) {
        Rng rng(Seed(path, changed));
        fs::path target = root / path;
        fs::create_directories(target.parent_path());
        FILE* f = std::fopen(target.c_str(), "wb");
        bool ok = f != nullptr;
        for (uint64_t at = 0; ok && at < size; at += uint64_t{256} << 20) {
            Noise(buffer, std::min<uint64_t>(size - at, 2 << 20), rng);
            ok = fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 &&
                 std::fwrite(buffer.data(), 1, buffer.size(), f) == buffer.size();
        }
        ok = ok && ::ftruncate(fileno(f), static_cast<off_t>(size)) == 0;
        if (f == nullptr || std::fclose(f) != 0 || !ok) {
            std::fprintf(stderr, "make_bench_client: cannot write %s\n", target.c_str());
            std::exit(1);
        }
        bytes += size;
        ++files;
    }
};

// Whether small file i changes (about a fifth), goes away (one in fifty) in 1.1.
bool Changes(size_t i) { return i * 2654435761u % 100 < 20; }
bool Goes(size_t i) { return i * 2654435761u % 100 >= 98; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--sparse-gb") == 0)) {
        std::fprintf(stderr, "usage: make_bench_client DIR VERSION [--sparse-gb N]\n");
        return 2;
    }
    const std::string version = argv[2];
    const bool patched = version != "1.0";
    const int sparse = argc == 5 ? std::atoi(argv[4]) : 0;
    Writer w{argv[1], {}, 0, 0};
    fs::remove_all(w.root);
    fs::create_directories(w.root);

    // Programs, rebuilt by the patch.
    w.File("VelmoraEac.exe", 14 << 20, Code, patched, true);
    w.File("VelmoraGameUpdate.exe", 3 << 20, Code, patched, true);
    for (int i = 0; i < 24; ++i)
        w.File("bin/module" + std::to_string(i) + ".dll", 1200 << 10, Code, patched && i % 3 == 0);
    // Large banks: two of media, one of textures, one of map data; the patch rebuilds the texture and
    // map banks and brings a new media bank.
    w.File("data/media/voice.pak", 150 << 20, Noise, false);
    w.File("data/media/movie.pak", 150 << 20, Noise, false);
    if (patched) w.File("data/media/voice2.pak", 60 << 20, Noise, false);
    w.File("data/texture/world.tex", 120 << 20, Texture, patched);
    w.File("data/map/world.map", 100 << 20, Records, patched);
    // Many small files of every kind.
    struct Kind {
        const char* folder;
        const char* ending;
        size_t count;
        size_t meanKiB;
        Generator generate;
    };
    const Kind kinds[] = {{"script", ".lua", 9000, 16, Script},
                          {"ui", ".xml", 3000, 12, Script},
                          {"data/map/zone", ".map", 2500, 24, Records},
                          {"data/texture/icon", ".tex", 3000, 20, Texture},
                          {"sound", ".ogg", 1500, 60, Noise}};
    for (const Kind& kind : kinds) {
        const size_t count = kind.count + (patched ? kind.count / 20 : 0);
        for (size_t i = 0; i < count; ++i) {
            if (patched && i < kind.count && Goes(i)) continue;
            Rng sizes(i * 7919 + kind.count);
            const size_t size = 512 + sizes() % (kind.meanKiB * 2048);
            const std::string path = std::string(kind.folder) + "/" + std::to_string(i % 50) + "/f" +
                                     std::to_string(i) + kind.ending;
            w.File(path, size, kind.generate, patched && i < kind.count && Changes(i));
        }
    }
    for (int i = 0; i < sparse; ++i)
        w.Sparse("data/stream/bank" + std::to_string(i) + ".pak", uint64_t{1} << 30, patched && i == 0);
    std::printf("%s: %zu files, %.0f MB\n", w.root.c_str(), w.files, static_cast<double>(w.bytes) / 1e6);
    return 0;
}
