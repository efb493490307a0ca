#include "installer/decompressor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/files.h"

namespace {

// Large pieces: the inflate and the writes cost less per byte than in small ones.
constexpr size_t kReadSize = 256 * 1024;
constexpr size_t kNameBuffer = 256;

struct ZipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};
using ZipFile = std::unique_ptr<void, ZipCloser>;

// The parts between separators of either kind; a trailing separator gives no empty last part.
std::vector<std::string> Parts(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

bool EntryStaysInside(const std::string& dest, const std::string& name) {
    std::string path = platform::NativePath(dest);
    for (const std::string& part : Parts(name)) {
        if (part.empty()) continue;
        path += "/" + part;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
    }
    return true;
}

void ApplyEntryMode(int fd, unsigned long madeBy, unsigned long externalAttributes) {
    constexpr unsigned long kMadeOnUnix = 3;
    mode_t mode = static_cast<mode_t>(externalAttributes >> 16);
    if ((madeBy >> 8) != kMadeOnUnix || !S_ISREG(mode)) return;
    ::fchmod(fd, (mode & 0755) | S_IRUSR | S_IWUSR);
}

bool MakeFolders(const std::string& path) {
    std::string prefix = path.starts_with("/") ? "/" : "";
    for (const std::string& part : Parts(path)) {
        if (part.empty()) continue;
        prefix += part;
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
        prefix += "/";
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// An entry's file: its room taken up front when the file system can, every write and the close
// checked, and the errno of the first failure kept (ENOSPC when the disk is full).
class OutputFile {
public:
    ~OutputFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Open(const std::string& path, uint64_t size) {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (m_fd < 0) return Fail(errno);
        if (size == 0) return true;
        int error = ::posix_fallocate(m_fd, 0, static_cast<off_t>(size));
        return error == 0 || error == EOPNOTSUPP || error == EINVAL || Fail(error);
    }
    bool Write(const char* data, size_t size) {
        while (size > 0) {
            ssize_t n = ::write(m_fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Fail(errno);
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool Close() {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 || Fail(errno);
    }
    int Descriptor() const { return m_fd; }
    int Error() const { return m_error; }

private:
    bool Fail(int error) {
        m_error = error;
        return false;
    }
    int m_fd = -1;
    int m_error = 0;
};

}  // namespace

CDecompressor::~CDecompressor() {
    if (m_thread.joinable()) m_thread.join();
}

bool CDecompressor::Start(const std::string& archivePath, const std::string& destFolder) {
    if (m_thread.joinable()) m_thread.join();
    {
        std::lock_guard lock(m_lock);
        m_done = false;
        m_result = 0;
        m_failure = ExtractFailure::None;
        m_failedPath.clear();
        m_destFolder = destFolder;
    }
    m_archivePath = archivePath;
    FILE* file = std::fopen(platform::NativePath(archivePath).c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "%s\n", archivePath.c_str());
        return false;
    }
    std::fclose(file);
    m_totalBytes = SumUncompressedSizes(archivePath);
    m_writtenBytes = 0;
    m_thread = std::thread(&CDecompressor::WorkerEntry, this);
    return true;
}

void CDecompressor::WorkerEntry(CDecompressor* self) {
    int result = self->Extract();
    std::lock_guard lock(self->m_lock);
    self->m_result = result;
    self->m_done = true;
}

int CDecompressor::Extract() {
    std::string dest;
    {
        std::lock_guard lock(m_lock);
        dest = m_destFolder;
    }
    auto fail = [this](ExtractFailure failure, const std::string& path = {}) {
        std::lock_guard lock(m_lock);
        m_failure = failure;
        m_failedPath = path;
        return -1;
    };
    ZipFile zip(unzOpen64(platform::NativePath(m_archivePath).c_str()));
    if (!zip) return fail(ExtractFailure::Damaged);
    if (unzGoToFirstFile(zip.get()) != UNZ_OK) return fail(ExtractFailure::Damaged);
    std::vector<char> buffer(kReadSize);
    for (;;) {
        unz_file_info64 info;
        char name[kNameBuffer + 1] = {};
        // A name that does not fit the buffer cannot be placed safely: the archive is refused.
        if (unzGetCurrentFileInfo64(zip.get(), &info, name, kNameBuffer + 1, nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            return fail(ExtractFailure::Damaged);
        if (info.size_filename >= kNameBuffer) return fail(ExtractFailure::Damaged);
        std::string entry(name, info.size_filename);
        if (!IsSafeEntryName(entry) || !EntryStaysInside(dest, entry)) return fail(ExtractFailure::Damaged, entry);
        std::string output = platform::NativePath(dest + "/" + entry);
        if (entry.back() == '/' || entry.back() == '\\') {
            // A folder entry: the folder and those above it, and nothing else.
            if (!MakeFolders(output)) return fail(ExtractFailure::WriteFailed, entry);
            if (unzGoToNextFile(zip.get()) != UNZ_OK) return 0;
            continue;
        }
        if (unzOpenCurrentFile(zip.get()) != UNZ_OK) return fail(ExtractFailure::Damaged, entry);
        OutputFile out;
        if (!MakeFolders(output.substr(0, output.rfind('/'))) || !out.Open(output, info.uncompressed_size)) {
            unzCloseCurrentFile(zip.get());
            return fail(out.Error() == ENOSPC ? ExtractFailure::DiskFull : ExtractFailure::WriteFailed, entry);
        }
        uint64_t entryBytes = 0;
        for (;;) {
            int n = unzReadCurrentFile(zip.get(), buffer.data(), static_cast<unsigned>(buffer.size()));
            if (n < 0) {
                unzCloseCurrentFile(zip.get());
                return fail(ExtractFailure::Damaged, entry);
            }
            if (n == 0) break;
            if (!out.Write(buffer.data(), static_cast<size_t>(n))) {
                unzCloseCurrentFile(zip.get());
                return fail(out.Error() == ENOSPC ? ExtractFailure::DiskFull : ExtractFailure::WriteFailed,
                            entry);
            }
            entryBytes += static_cast<uint64_t>(n);
            std::lock_guard lock(m_lock);
            m_writtenBytes += static_cast<uint64_t>(n);
        }
        ApplyEntryMode(out.Descriptor(), info.version, info.external_fa);
        // The entry's checksum is only known once all of it was read; a mismatch is a damaged archive.
        bool sound = unzCloseCurrentFile(zip.get()) == UNZ_OK && entryBytes == info.uncompressed_size;
        if (!out.Close()) {
            return fail(out.Error() == ENOSPC ? ExtractFailure::DiskFull : ExtractFailure::WriteFailed, entry);
        }
        if (!sound) return fail(ExtractFailure::Damaged, entry);
        if (unzGoToNextFile(zip.get()) != UNZ_OK) return 0;
    }
}

bool CDecompressor::IsDone() {
    std::lock_guard lock(m_lock);
    return m_done;
}

ExtractFailure CDecompressor::Failure() {
    std::lock_guard lock(m_lock);
    return m_failure;
}

std::string CDecompressor::FailedEntry() {
    std::lock_guard lock(m_lock);
    return m_failedPath;
}

bool CDecompressor::Succeeded() {
    std::lock_guard lock(m_lock);
    return m_done && m_result == 0;
}

double CDecompressor::GetPercent() {
    std::lock_guard lock(m_lock);
    if (m_totalBytes == 0) return 0.0;
    return static_cast<double>(m_writtenBytes) * 100.0 / static_cast<double>(m_totalBytes);
}

uint64_t SumUncompressedSizes(const std::string& archivePath) {
    ZipFile zip(unzOpen64(platform::NativePath(archivePath).c_str()));
    if (!zip) {
        std::printf("Could not open ZIP file: %s\n", archivePath.c_str());
        return 0;
    }
    if (unzGoToFirstFile(zip.get()) != UNZ_OK) {
        std::printf("Could not read first file in ZIP\n");
        return 0;
    }
    uint64_t sum = 0;
    do {
        unz_file_info64 info;
        char name[kNameBuffer] = {};
        if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
            std::printf("Could not read file info\n");
            return sum;
        }
        sum += info.uncompressed_size;
    } while (unzGoToNextFile(zip.get()) == UNZ_OK);
    return sum;
}

void MakeDirectories(const std::string& path) {
    std::vector<std::string> parts = Parts(path);
    if (!parts.empty() && parts.back().find('.') != std::string::npos) parts.pop_back();
    std::string prefix;
    for (const std::string& p : parts) {
        prefix += p + "/";
        MakeDirectoryIfAbsent(prefix);
    }
}

bool MakeDirectoryIfAbsent(const std::string& path) {
    struct stat st;
    if (::stat(platform::NativePath(path).c_str(), &st) == 0) return false;
    return ::mkdir(platform::NativePath(path).c_str(), 0755) == 0;
}

bool IsSafeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    for (const std::string& part : Parts(name)) {
        if (part == "..") return false;
    }
    return true;
}
