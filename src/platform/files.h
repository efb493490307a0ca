// File-system services with the outcomes the launcher's logic expects: every call accepts both "\" and
// "/" as separators, deleting a folder as a file fails, a folder goes only when it is empty.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrReparsePoint = 0x400;
inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;

// One entry of a folder search: the name without its folder, the attribute word, the size in bytes
// (0 for folders) and the time of the last change.
struct FindData {
    std::string name;
    uint32_t attributes = 0;
    uint64_t size = 0;
    std::time_t lastWrite = 0;
};

// The path with every "\" turned into "/".
std::string NativePath(std::string_view path);

// The attribute word of the entry at path, kInvalidAttributes when there is none. A symbolic link
// carries kAttrReparsePoint, so a walker that enters only plain folders never follows one.
uint32_t GetFileAttributes(std::string_view path);
bool PathIsDirectory(std::string_view path);
bool FileExists(std::string_view path);

bool DeleteFile(std::string_view path);
bool RemoveDirectory(std::string_view path);
bool CreateDirectory(std::string_view path);
// Copies a regular file through a temporary beside the destination, so the destination is either the
// old file or the whole new one.
bool CopyFile(std::string_view source, std::string_view destination, bool failIfExists);
bool MoveFile(std::string_view source, std::string_view destination, bool replaceExisting);

// The entries matching pattern, whose last component may hold "*" and "?" ("*.*" matches every name,
// as it does for the player's Windows tools). "." and ".." are listed like any entry when they
// match. Entries come sorted by name so every run walks a folder in the same order.
std::vector<FindData> FindFiles(std::string_view pattern);
// The names of a folder's entries but "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> ListFolder(std::string_view folder);
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The process's working folder without a trailing separator, of any length up to PATH_MAX; empty
// when it cannot be read.
std::string GetCurrentDirectory();

// The folder for what the user's programs keep between runs that is neither settings nor data:
// $XDG_STATE_HOME when it is an absolute path, else ~/.local/state.
std::string StateHome();

// The real path of relative below folder, where relative's names may differ from the real ones in
// letter case (an exact name wins); folder itself is taken as it is named. Empty when a name is missing
// or a folder on the way below folder is a link: a walk below folder never leaves it.
std::string ResolveIgnoringCase(std::string_view folder, std::string_view relative);

std::optional<std::string> ReadFile(std::string_view path, size_t maxBytes = SIZE_MAX);

// A file written beside its target under a temporary name and renamed into place by Commit. The data
// reaches the disk before the name does, so a kill or a power cut leaves the old file or the whole
// new one, never a part. Without a Commit the temporary goes when the object does.
class AtomicFile {
public:
    // mode applies to a new file; a file that is replaced keeps its own mode.
    explicit AtomicFile(std::string_view target, unsigned mode = 0644);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // The temporary's descriptor, for writers that size or map it themselves.
    int Descriptor() const { return m_fd; }
    bool Write(const void* data, size_t size);
    // Gives the file the permission bits of mode.
    void SetMode(unsigned mode);
    // Syncs, closes and renames the temporary over the target; false, with the target as it was,
    // when any step or an earlier write failed.
    bool Commit();
    // The errno of the first failure, 0 while none happened (ENOSPC when the disk is full).
    int Error() const { return m_error; }

private:
    bool Fail();
    std::string m_target;
    std::string m_temp;
    int m_fd = -1;
    int m_error = 0;
    bool m_committed = false;
};

// Opens path, a file of the launcher's own, for writing (flags: O_WRONLY or O_RDWR, with O_TRUNC when
// it is to start empty); a missing file is made. A link found in its place (a symbolic link, or a
// hard link that another name shares) is removed, never what it leads to, and the file is made
// afresh, so no write of the launcher ever lands in another file. -1, with errno set, when it cannot
// be opened.
int OpenOwnFile(std::string_view path, int flags, unsigned mode = 0644);
// The size of path when it is a plain file of the launcher's own: not a link and no other name's.
std::optional<uint64_t> OwnFileSize(std::string_view path);

// A new file written in pieces where it stands: its room taken up front where the file system can, a
// link in its place removed and never followed (OpenOwnFile), every write and the close checked. Writers take
// theirs from a FileOutputOpener, so a test can hand them one that fails on purpose.
class FileOutput {
public:
    virtual ~FileOutput() = default;
    virtual bool Write(const void* data, size_t size) = 0;
    // Gives the file the permission bits of mode.
    virtual void SetMode(unsigned mode) = 0;
    virtual bool Close() = 0;
    // The errno of the first failure, the open's included; 0 while none happened (ENOSPC when the
    // disk is full).
    virtual int Error() const = 0;
};

// Opens path as a new, empty file that will hold size bytes; the result's Error() tells whether it
// could be.
using FileOutputOpener = std::function<std::unique_ptr<FileOutput>(const std::string& path, uint64_t size)>;
std::unique_ptr<FileOutput> OpenFileOutput(const std::string& path, uint64_t size);

// A file read at any offset, from several threads at once.
class FileReader {
public:
    explicit FileReader(std::string_view path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Reads exactly size bytes from offset at; false when the file ends before or a read fails.
    bool ReadAt(uint64_t at, void* to, size_t size) const;

private:
    int m_fd = -1;
};

// Brings the file written through fd at path from into place as to: its data reach the disk, fd is
// closed, the name changes, and the folder is synced so the new name survives a power cut. fd is closed
// whatever happens; false, with the errno in *error, when a step failed.
bool CommitFile(int fd, const std::string& from, const std::string& to, int* error);
// Writes all of data at offset at of the open file fd; false, with the errno in *error, when it cannot.
bool WriteAt(int fd, uint64_t at, const void* data, size_t size, int* error);
// Ends the open file fd at size bytes.
bool TruncateFile(int fd, uint64_t size);
// Gives the file at path the permission bits of mode.
bool SetFileMode(std::string_view path, unsigned mode);

// Makes every missing folder of path, from the top; false when one cannot be made, a file stands in
// its place or path is no folder at the end.
bool CreateFolders(std::string_view path);

// Appends size bytes from offset of the file at path to out, a megabyte at a time; false when the file
// cannot be read that far or out cannot take them.
bool CopyFileRange(std::string_view path, uint64_t offset, uint64_t size, AtomicFile& out);

// Writes data to a temporary beside path and renames it into place (see AtomicFile).
bool WriteFileAtomic(std::string_view path, std::string_view data);
// Syncs the folder that holds path, so a rename into it survives a power cut.
void SyncParentFolder(std::string_view path);
// Syncs the whole file system that holds the folder at path: every file written below it is on the
// disk once this returns true.
bool SyncFileSystem(std::string_view path);
// Whether name is a temporary that AtomicFile or an earlier launcher left beside a target.
bool IsLeftoverTemporary(std::string_view name);
// Removes from folder (not below it) the temporaries a kill left between a write and its rename.
void RemoveLeftoverTemporaries(std::string_view folder);
std::optional<uint64_t> FileSize(std::string_view path);

// Free bytes for the calling user on the file system that holds path.
std::optional<uint64_t> FreeDiskSpace(std::string_view path);

}  // namespace platform
