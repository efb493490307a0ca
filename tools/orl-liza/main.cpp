// orl-liza: packs, unpacks and describes LIZA containers, the update archives of the update server.
//   orl-liza pack [--stored] IN OUT    writes a container of IN's bytes: coded, or stored when asked
//                                      or when coding would not make it smaller
//   orl-liza unpack IN OUT             writes the unpacked bytes; a damaged container leaves no OUT
//   orl-liza info IN                   prints the header
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "patcher/liza.h"
#include "platform/files.h"
#include "platform/large_buffer.h"
#include "publish/liza_encoder.h"

namespace {

int Fail(const std::string& what) {
    std::fprintf(stderr, "orl-liza: %s\n", what.c_str());
    return 1;
}

// Writes through a temporary beside path, renamed into place when everything was written.
bool WriteWhole(const char* path, const uint8_t* data, size_t size, std::string* error) {
    platform::AtomicFile out(path);
    if (out.Write(data, size) && out.Commit()) return true;
    *error = std::string(path) + ": " + std::strerror(out.Error() != 0 ? out.Error() : EIO);
    return false;
}

// Packs through bounded buffers: the input is read twice at most (a second time when coding would not
// make it smaller and it is stored instead), and the container is written once.
int Pack(const char* in, const char* out, bool stored) {
    int fd = ::open(in, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::string why = fd < 0 ? std::strerror(errno) : "not a regular file";
        if (fd >= 0) ::close(fd);
        return Fail(std::string(in) + ": " + why);
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    LizaSource source = [fd](const LizaEncoder::Sink& write, std::string* error) {
        std::vector<uint8_t> buffer(size_t{1} << 20);
        for (off_t at = 0;;) {
            ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *error = std::strerror(errno);
                return false;
            }
            if (n == 0) return true;
            if (!write(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)))) return false;
            at += n;
        }
    };
    platform::AtomicFile output(out);
    LizaPacked packed;
    std::string error;
    bool ok = output.IsOpen() &&
              LizaPackToFile(output.Descriptor(), size, source,
                             stored ? LizaPacking::Stored : LizaPacking::Smaller, &packed, &error);
    ::close(fd);
    if (!output.IsOpen() || (ok && !output.Commit()))
        return Fail(std::string(out) + ": " + std::strerror(output.Error() != 0 ? output.Error() : EIO));
    return ok ? 0 : Fail(std::string(in) + ": " + error);
}

int Unpack(const char* in, const char* out) {
    platform::MappedFile input(in);
    if (input.empty()) return Fail(std::string(in) + ": " + input.error());
    std::span<const uint8_t> container(input.data(), input.size());
    LizaHeader header;
    if (!LizaReadHeader(container, &header) || header.magic != kLizaMagic)
        return Fail(std::string(in) + ": not a LIZA container");
    platform::LargeBuffer output(static_cast<size_t>(header.unpackedSize) + kLizaOutputSlack);
    if (output.empty()) return Fail(std::string(in) + ": no memory for the unpacked bytes");
    LizaResult result = LizaUnpack(container, std::span<uint8_t>(output.data(), output.size()));
    if (!result.ok) return Fail(std::string(in) + ": " + result.reason);
    std::string error;
    if (!WriteWhole(out, output.data(), result.size, &error)) return Fail(error);
    return 0;
}

int Info(const char* in) {
    platform::MappedFile input(in);
    if (input.empty()) return Fail(std::string(in) + ": " + input.error());
    LizaHeader header;
    if (!LizaReadHeader(std::span<const uint8_t>(input.data(), input.size()), &header) ||
        header.magic != kLizaMagic)
        return Fail(std::string(in) + ": not a LIZA container");
    std::printf("level %u\ncontainer size %u\nunpacked size %u\n%s\n", header.level, header.containerSize,
                header.unpackedSize, header.codingFlag == 1 ? "coded" : "stored");
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: orl-liza pack [--stored] IN OUT\n"
                 "       orl-liza unpack IN OUT\n"
                 "       orl-liza info IN\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string command = argv[1];
    if (command == "pack") {
        bool stored = argc == 5 && std::strcmp(argv[2], "--stored") == 0;
        if (argc != 4 && !stored) return Usage();
        return Pack(argv[argc - 2], argv[argc - 1], stored);
    }
    if (command == "unpack" && argc == 4) return Unpack(argv[2], argv[3]);
    if (command == "info" && argc == 3) return Info(argv[2]);
    return Usage();
}
