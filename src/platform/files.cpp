/*
 * Gives the launcher Windows-like file calls on POSIX: paths go through NativePath, attributes are
 * mapped from stat, and FindFiles matches DOS-style wildcards. Writes go one of two ways.
 * AtomicFile fills a randomly named temporary beside the target and renames it over the target
 * after fdatasync. OpenOwnFile and DiskFileOutput write in place but replace hard links and
 * symbolic links instead of writing through them. Other helpers read whole files or ranges, report
 * sizes and free space, create folder chains and delete temporaries left by interrupted writes.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <utility>

namespace platform {
namespace {

// A random 64-bit suffix per thread keeps concurrent writers to one target on separate
// temporaries. The ".orl-" plus 16 hex digits plus ".tmp" form is what IsLeftoverTemporary
// recognises.
std::string TempNameBeside(const std::string& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".orl-%016llx.tmp", static_cast<unsigned long long>(rng()));
    return path + suffix;
}

// Short writes are continued and EINTR retried. Any other error returns false with errno left for
// the caller.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

uint32_t AttributesOf(const struct stat& st) {
    // Only the directory, archive and read-only bits are produced; read-only follows the owner's
    // write bit alone.
    uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
    if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
    return attributes;
}

bool HasWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

}  // namespace

std::string NativePath(std::string_view path) {
    std::string native(path);
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

uint32_t GetFileAttributes(std::string_view path) {
    std::string native = NativePath(path);
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) return kInvalidAttributes;
    // A link reports itself as a reparse point, plus the directory bit when its target is a
    // directory. A dangling link is a bare reparse point.
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        uint32_t attributes = kAttrReparsePoint;
        if (::stat(native.c_str(), &target) == 0) attributes |= AttributesOf(target) & kAttrDirectory;
        return attributes;
    }
    return AttributesOf(st);
}

bool PathIsDirectory(std::string_view path) {
    struct stat st;
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(std::string_view path) {
    struct stat st;
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DeleteFile(std::string_view path) {
    std::string native = NativePath(path);
    struct stat st;
    // A symbolic link is removed itself, not its target. Folders are refused.
    if (::lstat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(native.c_str()) == 0;
}

bool RemoveDirectory(std::string_view path) { return ::rmdir(NativePath(path).c_str()) == 0; }

bool CreateDirectory(std::string_view path) { return ::mkdir(NativePath(path).c_str(), 0755) == 0; }

bool CopyFile(std::string_view source, std::string_view destination, bool failIfExists) {
    std::string from = NativePath(source);
    std::string to = NativePath(destination);
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    struct stat existing;
    // lstat makes a link at the destination count as existing. A directory there is refused even
    // when replacing is allowed.
    if (::lstat(to.c_str(), &existing) == 0 && (failIfExists || S_ISDIR(existing.st_mode))) {
        ::close(in);
        return false;
    }
    // The copy takes the source's permission bits, unless an existing regular target's own bits
    // override them inside AtomicFile.
    AtomicFile out(to, st.st_mode & 0777);
    bool ok = out.IsOpen();
    char buffer[1 << 16];
    while (ok) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = out.Write(buffer, static_cast<size_t>(n));
    }
    ::close(in);
    // On any failure out is not committed, and its destructor deletes the temporary, so the
    // destination keeps its old content.
    return ok && out.Commit();
}

bool MoveFile(std::string_view source, std::string_view destination, bool replaceExisting) {
    std::string from = NativePath(source);
    std::string to = NativePath(destination);
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return false;
    if (!replaceExisting)
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
    struct stat existing;
    if (::lstat(to.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::vector<std::string> ListFolder(std::string_view folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(NativePath(folder).c_str());
    if (dir == nullptr) return names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    // Sorted so the order does not depend on the file system's listing order.
    std::sort(names.begin(), names.end());
    return names;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // A trailing ".*" also matches a name without an extension, so "*.*" matches everything.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        WildcardMatch(pattern.substr(0, pattern.size() - 2), name)) {
        return true;
    }
    // Matching with backtracking: starP remembers the last '*' and starN where its match began. On
    // a mismatch the star takes one more character and matching resumes after it. Comparison is
    // case-sensitive. Example: "a*c" against "abbc" backtracks twice before 'c' lines up.
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<FindData> FindFiles(std::string_view pattern) {
    std::string native = NativePath(pattern);
    std::string folder, leaf;
    size_t slash = native.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        leaf = native;
    } else {
        folder = slash == 0 ? "/" : native.substr(0, slash);
        leaf = native.substr(slash + 1);
    }
    std::vector<FindData> found;
    auto describe = [&](const std::string& name) {
        std::string full = folder + "/" + name;
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0) return;
        FindData entry;
        entry.name = name;
        // Attributes come from GetFileAttributes, where links are reparse points, while size and
        // time come from lstat. A link therefore has size 0.
        entry.attributes = GetFileAttributes(full);
        entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        entry.lastWrite = st.st_mtime;
        found.push_back(std::move(entry));
    };
    // A pattern ending in a slash names no file and finds nothing.
    if (leaf.empty()) return found;
    if (!HasWildcard(leaf)) {
        // Without wildcards the name is looked up as given, so only its exact case is found. A
        // wildcard listing keeps "." and ".." when they match, and "*" matches both.
        describe(leaf);
        return found;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return found;
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        if (WildcardMatch(leaf, entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) describe(name);
    return found;
}

std::string GetCurrentDirectory() {
    char buffer[PATH_MAX];
    // An error, including a working folder longer than PATH_MAX, gives an empty string.
    if (::getcwd(buffer, sizeof buffer) == nullptr) return {};
    return buffer;
}

std::string StateHome() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // The base directory rules ignore a relative path.
    if (state != nullptr && state[0] == '/') return state;
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::string(home) + "/.local/state";
    const struct passwd* user = ::getpwuid(::getuid());
    // With neither HOME nor a password entry, the result is "/.local/state".
    return std::string(user != nullptr ? user->pw_dir : "") + "/.local/state";
}

std::string ResolveIgnoringCase(std::string_view folder, std::string_view relative) {
    auto lower = [](std::string_view text) {
        std::string lowered(text);
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lowered;
    };
    // Each part of relative is tried by its exact name first. If that fails, the folder is scanned
    // for names equal after ASCII lowercasing, and the smallest in byte order wins. Example:
    // "Data\\Maps" under "/g" resolves to "/g/data/maps" when only lower-case names exist.
    std::string resolved = NativePath(folder);
    struct stat st;
    if (::lstat(resolved.c_str(), &st) != 0) return {};
    std::string native = NativePath(relative);
    std::vector<std::string> parts;
    // Empty parts from repeated or trailing slashes are skipped: "a//b/" gives "a" and "b".
    for (size_t start = 0; start <= native.size();) {
        size_t end = std::min(native.find('/', start), native.size());
        if (end > start) parts.push_back(native.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        // Every folder on the way is a plain folder below the first one: links are not walked.
        if (i > 0 && !S_ISDIR(st.st_mode)) return {};
        // The starting folder may itself be a link; stat follows it, and a link to a folder is
        // accepted.
        if (i == 0 && ::stat(resolved.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return {};
        std::string candidate = resolved + "/" + parts[i];
        if (::lstat(candidate.c_str(), &st) != 0) {
            std::vector<std::string> matches;
            if (DIR* dir = ::opendir(resolved.c_str())) {
                std::string wanted = lower(parts[i]);
                while (struct dirent* entry = ::readdir(dir))
                    if (lower(entry->d_name) == wanted) matches.emplace_back(entry->d_name);
                ::closedir(dir);
            }
            if (matches.empty()) return {};
            candidate = resolved + "/" + *std::min_element(matches.begin(), matches.end());
            if (::lstat(candidate.c_str(), &st) != 0) return {};
        }
        resolved = candidate;
    }
    return resolved;
}

std::optional<std::string> ReadFile(std::string_view path, size_t maxBytes) {
    int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    char buffer[1 << 16];
    // At most maxBytes are read. An empty file gives an empty string, while a directory or a read
    // error gives nothing.
    while (data.size() < maxBytes) {
        size_t want = std::min(sizeof buffer, maxBytes - data.size());
        ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

int OpenOwnFile(std::string_view path, int flags, unsigned mode) {
    const std::string native = NativePath(path);
    // The file is cut only once it is known to be the launcher's own: a hard link shares its data.
    const bool truncate = (flags & O_TRUNC) != 0;
    flags &= ~O_TRUNC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_NOFOLLOW makes open fail with ELOOP on a symbolic link instead of opening its target.
        // O_CREAT is always added.
        int fd = ::open(native.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != ELOOP) return -1;
        if (fd >= 0) {
            struct stat st;
            if (::fstat(fd, &st) != 0) {
                int error = errno;
                ::close(fd);
                errno = error;
                return -1;
            }
            // Only a regular file with a single link counts as the launcher's own, and only then
            // is it truncated.
            if (S_ISREG(st.st_mode) && st.st_nlink <= 1) {
                if (!truncate || ::ftruncate(fd, 0) == 0) return fd;
                int error = errno;
                ::close(fd);
                errno = error;
                return -1;
            }
            ::close(fd);
            // A directory, fifo or device is refused with EISDIR and left in place.
            if (!S_ISREG(st.st_mode)) {
                errno = EISDIR;
                return -1;
            }
        }
        // The name is a link: it goes, and the file is made new under it.
        if (::unlink(native.c_str()) != 0) return -1;
        flags |= O_EXCL;
    }
    errno = EEXIST;
    return -1;
}

std::optional<uint64_t> OwnFileSize(std::string_view path) {
    struct stat st;
    // Hard-linked and non-regular names have no size here, matching what OpenOwnFile would not
    // write into.
    if (::lstat(NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

AtomicFile::AtomicFile(std::string_view target, unsigned mode) : m_target(NativePath(target)) {
    m_temp = TempNameBeside(m_target);
    // The temporary is new (a link cannot stand in its place) and the rename replaces a link at the
    // target, never what it leads to; a replaced file of the launcher's own keeps its mode.
    struct stat st;
    if (::lstat(m_target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
    m_fd = ::open(m_temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // A failed open is kept in m_error, so Write and Commit then return false.
    if (m_fd < 0) m_error = errno;
}

AtomicFile::~AtomicFile() {
    if (m_fd >= 0) ::close(m_fd);
    // Without a successful Commit the temporary is deleted, leaving the target as it was.
    if (!m_committed) ::unlink(m_temp.c_str());
}

bool AtomicFile::Fail() {
    // Only the first error is kept. A failure with errno 0 is recorded as EIO so m_error stays
    // nonzero.
    if (m_error == 0) m_error = errno != 0 ? errno : EIO;
    return false;
}

bool AtomicFile::Write(const void* data, size_t size) {
    if (m_fd < 0 || m_error != 0) return false;
    if (!WriteAll(m_fd, static_cast<const char*>(data), size)) return Fail();
    return true;
}

void AtomicFile::SetMode(unsigned mode) {
    if (m_fd >= 0) ::fchmod(m_fd, static_cast<mode_t>(mode));
}

bool AtomicFile::Commit() {
    if (m_fd < 0 || m_error != 0) return false;
    int error = 0;
    // m_fd is set to -1 before CommitFile, which closes the descriptor whether or not it succeeds;
    // a second Commit then returns false.
    if (!CommitFile(std::exchange(m_fd, -1), m_temp, m_target, &error)) {
        m_error = error;
        return false;
    }
    m_committed = true;
    return true;
}

bool CommitFile(int fd, const std::string& from, const std::string& to, int* error) {
    *error = 0;
    // The data is flushed before the rename so the new name points at content already on disk.
    // close runs whatever fdatasync returned, and the rename only if both succeeded.
    if (::fdatasync(fd) != 0) *error = errno;
    if (::close(fd) != 0 && *error == 0) *error = errno;
    if (*error == 0 && ::rename(NativePath(from).c_str(), NativePath(to).c_str()) != 0) *error = errno;
    if (*error != 0) return false;
    // The folder is synced so the rename itself survives a crash. A failure here is not reported.
    SyncParentFolder(to);
    return true;
}

bool WriteFileAtomic(std::string_view path, std::string_view data) {
    AtomicFile file(path);
    return file.Write(data.data(), data.size()) && file.Commit();
}

void SyncParentFolder(std::string_view path) {
    std::string native = NativePath(path);
    size_t slash = native.rfind('/');
    // Example: "a/b.txt" syncs "a", "/b" syncs "/", and "b" syncs ".".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

namespace {

class DiskFileOutput : public FileOutput {
public:
    DiskFileOutput(const std::string& path, uint64_t size) {
        m_fd = OpenOwnFile(path, O_WRONLY | O_TRUNC);
        if (m_fd < 0) {
            Fail(errno);
            return;
        }
        // File systems that cannot take the room up front get the writes alone.
        int error = size == 0 ? 0 : ::posix_fallocate(m_fd, 0, static_cast<off_t>(size));
        // posix_fallocate returns its error instead of setting errno. EOPNOTSUPP and EINVAL mean
        // reserving is unsupported; any other error, such as ENOSPC, fails the output before any
        // write.
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL) Fail(error);
    }
    ~DiskFileOutput() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Write(const void* data, size_t size) override {
        if (m_error != 0) return false;
        // Fail returns false, so a failed write reports false and keeps only the first error.
        return WriteAll(m_fd, static_cast<const char*>(data), size) || Fail(errno);
    }
    void SetMode(unsigned mode) override {
        if (m_fd >= 0) ::fchmod(m_fd, static_cast<mode_t>(mode));
    }
    bool Close() override {
        if (m_fd < 0) return false;
        int fd = m_fd;
        m_fd = -1;
        // Reports an earlier write failure or a failed close. A second Close returns false.
        return ::close(fd) == 0 ? m_error == 0 : Fail(errno);
    }
    int Error() const override { return m_error; }

private:
    bool Fail(int error) {
        if (m_error == 0) m_error = error;
        return false;
    }
    int m_fd = -1;
    int m_error = 0;
};

}  // namespace

std::unique_ptr<FileOutput> OpenFileOutput(const std::string& path, uint64_t size) {
    return std::make_unique<DiskFileOutput>(path, size);
}

FileReader::FileReader(std::string_view path)
    : m_fd(::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC)) {}

FileReader::~FileReader() {
    if (m_fd >= 0) ::close(m_fd);
}

// Short reads are continued. Reaching end of file before size bytes returns false.
bool FileReader::ReadAt(uint64_t at, void* to, size_t size) const {
    char* into = static_cast<char*>(to);
    for (size_t got = 0; got < size;) {
        ssize_t n = ::pread(m_fd, into + got, size - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAt(int fd, uint64_t at, const void* data, size_t size, int* error) {
    const char* from = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, from, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return false;
        }
        from += n;
        at += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool TruncateFile(int fd, uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool SetFileMode(std::string_view path, unsigned mode) {
    return ::chmod(NativePath(path).c_str(), static_cast<mode_t>(mode)) == 0;
}

bool CreateFolders(std::string_view path) {
    std::string native = NativePath(path);
    // Builds the path one part at a time, creating each missing folder. EEXIST is accepted even
    // for a file, so the final stat checks that the whole path is a directory. Example: "a/b"
    // makes "a", then "a/b".
    std::string prefix = native.starts_with("/") ? "/" : "";
    size_t start = 0;
    while (start <= native.size()) {
        size_t end = native.find('/', start);
        if (end == std::string::npos) end = native.size();
        if (end > start) {
            prefix += native.substr(start, end - start);
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
            prefix += "/";
        }
        start = end + 1;
    }
    struct stat st;
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CopyFileRange(std::string_view path, uint64_t offset, uint64_t size, AtomicFile& out) {
    int in = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    std::vector<char> buffer(size_t{1} << 20);
    bool ok = true;
    while (size > 0 && ok) {
        ssize_t n =
            ::pread(in, buffer.data(), std::min<uint64_t>(buffer.size(), size), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // A read of zero bytes before size is used up, meaning the file ends before offset + size,
        // fails the copy.
        ok = n > 0 && out.Write(buffer.data(), static_cast<size_t>(n));
        offset += static_cast<uint64_t>(std::max<ssize_t>(n, 0));
        size -= static_cast<uint64_t>(std::max<ssize_t>(n, 0));
    }
    ::close(in);
    return ok;
}

bool SyncFileSystem(std::string_view path) {
    int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // syncfs flushes the whole file system that holds path, not just the one folder.
    bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

bool IsLeftoverTemporary(std::string_view name) {
    // Temporaries of AtomicFile: ".orl-" and 16 hex digits before ".tmp" (".part" in earlier
    // launchers); the numbered ".part-N" downloads of earlier launchers.
    for (std::string_view ending : {std::string_view(".tmp"), std::string_view(".part")}) {
        // 21 characters are ".orl-" plus 16 hex digits. Example:
        // "Update.dat.orl-0123456789abcdef.tmp" loses ".tmp", and the last 21 characters of the
        // rest are checked.
        if (name.size() < 21 + ending.size() || !name.ends_with(ending)) continue;
        std::string_view stem = name.substr(0, name.size() - ending.size());
        std::string_view tag = stem.substr(stem.size() - 21);
        if (tag.substr(0, 5) == ".orl-" &&
            tag.substr(5).find_first_not_of("0123456789abcdef") == std::string_view::npos)
            return true;
    }
    size_t dash = name.rfind(".part-");
    // Example: "file.part-3" matches, while "file.part-" and "file.part-3a" do not.
    return dash != std::string_view::npos && dash + 6 < name.size() &&
           name.substr(dash + 6).find_first_not_of("0123456789") == std::string_view::npos;
}

void RemoveLeftoverTemporaries(std::string_view folder) {
    std::string native = NativePath(folder);
    for (const std::string& name : ListFolder(native))
        if (IsLeftoverTemporary(name)) DeleteFile(native + "/" + name);
}

std::optional<uint64_t> FileSize(std::string_view path) {
    struct stat st;
    // stat follows links here, unlike OwnFileSize, which rejects them.
    if (::stat(NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

std::optional<uint64_t> FreeDiskSpace(std::string_view path) {
    struct statvfs vfs;
    if (::statvfs(NativePath(path).c_str(), &vfs) != 0) return std::nullopt;
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace platform
