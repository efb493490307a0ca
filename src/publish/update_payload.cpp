/*
 * Builds, checks and applies update payloads. A payload is a little-endian header (magic, format,
 * two 12-byte version fields, entry count) followed by entries of kind, flags, a 16-bit path
 * length and the path, and, for a file, a 64-bit size, a CRC-32 and the data. On the publishing
 * side, PlanPayload compares two client folders on worker threads and records each changed file's
 * size and sum. StreamPayload then reads those files again, checks them against the plan, and
 * appends the deletions and the List.mfm entry last. On the client side, DecodePayload validates
 * the bytes into an UpdatePayload, and ApplyPayload checks the installed version and every path
 * before it writes anything.
 */
#include "update_payload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/job.h"
#include "settings/folder_layout.h"

namespace fs = std::filesystem;

namespace {

// Versions shorter than this are padded with zero bytes, and longer ones are cut to the first 12
// characters.
constexpr size_t kVersionField = 12;
constexpr const char* kVersionFileName = ClientFolder::kVersionFileName;

// Put16, Put32 and Put64 write the low byte first. For example, 0x1234 becomes 0x34 then 0x12,
// which is the order Reader::Get reads back.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// crc32 takes its length as uInt, which may be narrower than size_t. The data is therefore fed in
// chunks of at most 2^30 bytes, and chaining the chunks gives the same sum as a single call.
uint32_t Crc(std::span<const uint8_t> data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t at = 0;
    while (at < data.size()) {
        uInt n = static_cast<uInt>(std::min<size_t>(data.size() - at, 1u << 30));
        crc = crc32(crc, data.data() + at, n);
        at += n;
    }
    return static_cast<uint32_t>(crc);
}

// Reads the fields of a payload in order; any read past the end marks it damaged.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    // Written as a subtraction so that a huge n cannot overflow m_at + n. m_at never passes the
    // end, because it only advances after Has succeeds.
    bool Has(size_t n) const { return m_bytes.size() - m_at >= n; }
    // A failed read returns 0 and leaves the position where it was. The flag stays set, so callers
    // can read several fields and check failed() once.
    uint64_t Get(int width) {
        if (!Has(static_cast<size_t>(width))) {
            m_failed = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(m_bytes[m_at + i]) << (8 * i);
        m_at += static_cast<size_t>(width);
        return v;
    }
    // The span points into the caller's bytes and is not a copy, so it is only valid while those
    // bytes live. A failed Take returns an empty span.
    std::span<const uint8_t> Take(uint64_t n) {
        if (!Has(n)) {
            m_failed = true;
            return {};
        }
        auto part = m_bytes.subspan(m_at, static_cast<size_t>(n));
        m_at += static_cast<size_t>(n);
        return part;
    }
    bool failed() const { return m_failed; }
    // Lets DecodePayload reject trailing bytes after the last entry.
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_at = 0;
    bool m_failed = false;
};

// 36 = 4 magic + 4 format + 12 + 12 version fields + 4 count.
constexpr size_t kPayloadHeaderSize = 36;
// Kind, flags and the length of the path; then, for a file, its size and sum.
constexpr size_t kEntryHeadSize = 4;
// 12 = 8 bytes of size + 4 bytes of CRC.
constexpr size_t kFileHeadSize = 12;

void PutPayloadHeader(std::vector<uint8_t>& out, const std::string& from, const std::string& to,
                      size_t count) {
    out.insert(out.end(), std::begin(kPayloadMagic), std::end(kPayloadMagic));
    Put32(out, kPayloadFormat);
    auto fromField = VersionFileBytes(from), toField = VersionFileBytes(to);
    out.insert(out.end(), fromField.begin(), fromField.end());
    out.insert(out.end(), toField.begin(), toField.end());
    // The count is stored in 32 bits.
    Put32(out, static_cast<uint32_t>(count));
}

// An entry up to its data.
void PutEntryHead(std::vector<uint8_t>& out, PayloadEntry::Kind kind, bool executable,
                  const std::string& path, uint64_t size, uint32_t crc) {
    // Delete entries end after the path; only files carry a size, a sum and data.
    // IsSafePayloadPath caps paths at 0xFFFF characters, so the 16-bit length keeps any path that
    // passed it.
    out.push_back(static_cast<uint8_t>(kind));
    out.push_back(executable ? 1 : 0);
    Put16(out, static_cast<uint16_t>(path.size()));
    out.insert(out.end(), path.begin(), path.end());
    if (kind == PayloadEntry::Kind::File) {
        Put64(out, size);
        Put32(out, crc);
    }
}

// The text up to the first zero byte, or the whole field when there is none. For example, "1.2"
// followed by nine zeros gives "1.2".
std::string VersionField(std::span<const uint8_t> field) {
    auto end = std::find(field.begin(), field.end(), uint8_t{0});
    return std::string(field.begin(), end);
}

bool ReadWhole(const fs::path& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Always returns false so a caller can write return Fail(...). error may be null, in which case
// the reason is dropped.
bool Fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
}

// True when no name on the way from folder to folder/path is a link, so a write or a deletion
// cannot leave the client folder.
bool NoLinksOnTheWay(const fs::path& folder, const std::string& path) {
    // Checks each prefix with symlink_status, so a link is seen as a link and not as its target.
    // For "a/b/c" it checks folder/a, folder/a/b and folder/a/b/c; the folder itself is not
    // checked.
    fs::path at = folder;
    for (const auto& name : fs::path(path)) {
        at /= name;
        std::error_code ec;
        auto status = fs::symlink_status(at, ec);
        if (ec) return true;  // nothing more exists below here
        if (fs::is_symlink(status)) return false;
    }
    return true;
}

bool WriteReplacing(const fs::path& target, std::span<const uint8_t> data, bool executable,
                    std::string* error) {
    std::error_code ec;
    // A failure here is left to surface as a write failure below.
    fs::create_directories(target.parent_path(), ec);
    platform::AtomicFile out(target.string());
    // The mode is set on the open file before Commit, so the file appears under its name already
    // executable or not (0755 or 0644).
    if (!out.Write(data.data(), data.size()) || ::fchmod(out.Descriptor(), executable ? 0755 : 0644) != 0)
        return Fail(error, "cannot write " + target.string());
    if (!out.Commit()) return Fail(error, "cannot replace " + target.string());
    return true;
}

}  // namespace

// Splits at '/' and rejects any empty, "." or ".." name. For example, "a/b" passes, while "a//b",
// "./a", "/a", "a/" and "C:x" (a colon as the second character) all fail.
bool IsSafePayloadPath(const std::string& path) {
    if (path.empty() || path.size() > 0xFFFF || path.front() == '/' || path.back() == '/') return false;
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
    if (path.size() >= 2 && path[1] == ':') return false;
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.empty() || name == "." || name == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// For example, "1.0.7" gives its 5 bytes followed by 7 zero bytes. A version of 12 or more
// characters keeps its first 12 with no zero after them.
std::vector<uint8_t> VersionFileBytes(const std::string& version) {
    std::vector<uint8_t> bytes(kVersionField, 0);
    std::copy_n(version.begin(), std::min(version.size(), kVersionField), bytes.begin());
    return bytes;
}

std::vector<uint8_t> EncodePayload(const UpdatePayload& payload) {
    std::vector<uint8_t> out;
    PutPayloadHeader(out, payload.fromVersion, payload.toVersion, payload.entries.size());
    for (const PayloadEntry& entry : payload.entries) {
        // Each entry is written in the given order. For a Delete entry, the size and the CRC of
        // its empty data are passed but PutEntryHead leaves them out.
        PutEntryHead(out, entry.kind, entry.executable, entry.path, entry.data.size(), Crc(entry.data));
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    }
    return out;
}

std::optional<UpdatePayload> DecodePayload(std::span<const uint8_t> bytes, std::string* error) {
    auto damaged = [&](const std::string& why) -> std::optional<UpdatePayload> {
        Fail(error, why);
        return std::nullopt;
    };
    Reader in(bytes);
    // On a short input Take returns an empty span, so failed() is checked before the comparison.
    auto magic = in.Take(4);
    if (in.failed() || !std::equal(magic.begin(), magic.end(), std::begin(kPayloadMagic)))
        return damaged("not an update payload");
    // A payload cut short here reads 0, which is reported as an unknown format.
    if (in.Get(4) != kPayloadFormat) return damaged("unknown payload format");
    UpdatePayload payload;
    // When cut short, these give empty text; the failure is reported at the check after the count.
    payload.fromVersion = VersionField(in.Take(kVersionField));
    payload.toVersion = VersionField(in.Take(kVersionField));
    // The count comes from the input, so nothing is reserved for it. A count larger than the data
    // simply ends in "cut short".
    uint64_t count = in.Get(4);
    if (in.failed()) return damaged("payload header cut short");
    for (uint64_t i = 0; i < count; ++i) {
        PayloadEntry entry;
        uint64_t kind = in.Get(1);
        uint64_t flags = in.Get(1);
        // If Get(2) fails it returns 0, so Take(0) succeeds; the flag is already set and the check
        // below catches it.
        auto path = in.Take(in.Get(2));
        if (in.failed()) return damaged("payload entry cut short");
        // 1 and 2 are the values of Kind::File and Kind::Delete.
        if (kind != 1 && kind != 2) return damaged("unknown entry kind " + std::to_string(kind));
        // Only bit 0, the executable bit, is defined.
        if (flags > 1) return damaged("unknown entry flags " + std::to_string(flags));
        entry.kind = static_cast<PayloadEntry::Kind>(kind);
        entry.executable = (flags & 1) != 0;
        entry.path.assign(path.begin(), path.end());
        // The path is checked before any data is read, so an unsafe path is rejected even when its
        // data is damaged.
        if (!IsSafePayloadPath(entry.path)) return damaged("unsafe path in payload: " + entry.path);
        if (entry.kind == PayloadEntry::Kind::File) {
            uint64_t size = in.Get(8);
            uint32_t crc = static_cast<uint32_t>(in.Get(4));
            auto data = in.Take(size);
            if (in.failed()) return damaged("payload data cut short: " + entry.path);
            if (Crc(data) != crc) return damaged("checksum mismatch: " + entry.path);
            entry.data.assign(data.begin(), data.end());
        }
        payload.entries.push_back(std::move(entry));
    }
    if (!in.AtEnd()) return damaged("bytes after the last payload entry");
    return payload;
}

// The walk stops quietly at the first error and returns what it found up to then. Links are
// skipped even when they point to a regular file. The list is sorted so PlanPayload can use
// binary_search on it.
std::vector<std::string> ListClientFiles(const fs::path& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            files.push_back(fs::relative(it->path(), folder).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Mirrors the layout StreamPayload writes. For one 10-byte file "a" and no deletions, the size is
// 36 + (4 + 1 + 12 + 10) plus the List.mfm entry of 4 + 8 + 12 + 12, which is 99 bytes.
uint64_t PayloadPlan::Size() const {
    uint64_t size = kPayloadHeaderSize;
    for (const PlannedFile& file : files)
        size += kEntryHeadSize + file.path.size() + kFileHeadSize + file.size;
    for (const std::string& path : deletions) size += kEntryHeadSize + path.size();
    return size + kEntryHeadSize + std::strlen(kVersionFileName) + kFileHeadSize + kVersionField;
}

namespace {

constexpr size_t kReadPiece = size_t{1} << 20;

// An open file read from its start in pieces.
class InputFile {
public:
    // If the open fails, m_fd stays -1. Stat then reports false, and read on it fails, so Read
    // returns -1.
    explicit InputFile(const fs::path& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (m_fd >= 0) ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~InputFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool Stat(struct stat* st) const { return m_fd >= 0 && ::fstat(m_fd, st) == 0; }
    // Up to buffer's size bytes; 0 at the end, -1 on a failure.
    ssize_t Read(std::vector<uint8_t>& buffer) const {
        // A read interrupted by a signal is retried; any other result is returned as is.
        for (;;) {
            ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
            if (n >= 0 || errno != EINTR) return n;
        }
    }

private:
    int m_fd;
};

// The defaults describe a file that could not be opened: not read, and counted as changed.
struct Compared {
    bool read = false;  // false: the file could not be read
    bool changed = true;
    PlannedFile file;
};

// Reads the new file whole for its sum and, while the old one has the same size and mode, compares the
// two piece by piece.
Compared Compare(const fs::path& oldFolder, const fs::path& newFolder, const std::string& path, bool inOld) {
    Compared result;
    result.file.path = path;
    InputFile now(newFolder / path);
    struct stat st {};
    // Size and mode come from the descriptor that is then read, so they describe the same file.
    if (!now.Stat(&st)) return result;
    result.file.size = static_cast<uint64_t>(st.st_size);
    result.file.executable = (st.st_mode & S_IXUSR) != 0;
    std::unique_ptr<InputFile> before;
    if (inOld) {
        before = std::make_unique<InputFile>(oldFolder / path);
        struct stat oldSt {};
        bool same = before->Stat(&oldSt) && oldSt.st_size == st.st_size &&
                    ((oldSt.st_mode & S_IXUSR) != 0) == result.file.executable;
        // The old file is compared only when its size and owner-executable bit match. Otherwise
        // the new file counts as changed without its old bytes being read.
        if (!same) before.reset();
    }
    std::vector<uint8_t> piece(kReadPiece), oldPiece(before ? kReadPiece : 0);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t total = 0;
    for (;;) {
        ssize_t n = now.Read(piece);
        if (n < 0) return result;
        if (n == 0) break;
        crc = crc32(crc, piece.data(), static_cast<uInt>(n));
        total += static_cast<uint64_t>(n);
        if (before) {
            ssize_t got = 0;
            // A read of the old file may return fewer bytes than asked for, so it is read until it
            // covers the n bytes of this new piece.
            while (got < n) {
                // Resizing to what is left of the piece keeps each old read from going past the
                // new bytes it is compared with.
                oldPiece.resize(static_cast<size_t>(n - got));
                ssize_t m = before->Read(oldPiece);
                if (m <= 0) break;
                if (std::memcmp(oldPiece.data(), piece.data() + got, static_cast<size_t>(m)) != 0) break;
                got += m;
            }
            // On a mismatch or a short old read, comparing stops, but the new file is still read
            // to the end for its sum.
            if (got != n) before.reset();
        }
    }
    // Counts as read only when the bytes read equal the size from fstat. A file that grew or
    // shrank while it was read fails the plan.
    result.read = total == result.file.size;
    result.file.crc = static_cast<uint32_t>(crc);
    result.changed = !before;
    return result;
}

}  // namespace

std::optional<PayloadPlan> PlanPayload(const fs::path& oldFolder, const fs::path& newFolder,
                                       const std::string& fromVersion, const std::string& toVersion,
                                       unsigned threads, std::string* error) {
    PayloadPlan plan{fromVersion, toVersion, newFolder, {}, {}};
    // List.mfm is left out of both sides: it is never compared and never deleted, because the
    // payload always writes its own copy last.
    const auto oldFiles = ListClientFiles(oldFolder), newFiles = ListClientFiles(newFolder);
    std::vector<std::string> paths;
    for (const std::string& path : newFiles) {
        if (path == kVersionFileName) continue;
        if (!IsSafePayloadPath(path)) {
            // An unsafe name in the new folder stops the plan. In the old folder, such a name is
            // just never deleted.
            Fail(error, "cannot publish the file name " + path);
            return std::nullopt;
        }
        paths.push_back(path);
    }
    // The files are compared side by side, the next free worker taking the next file.
    std::vector<Compared> results(paths.size());
    // Each index goes to exactly one worker, and results are stored by index. plan.files therefore
    // follows the sorted path order whatever the timing of the threads.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < paths.size();)
            results[i] = Compare(oldFolder, newFolder, paths[i],
                                 std::binary_search(oldFiles.begin(), oldFiles.end(), paths[i]));
    };
    // A thread count of 0 still gives one worker.
    platform::RunJobs(std::max(threads, 1u), [&](unsigned) { work(); });
    for (Compared& result : results) {
        // The first unreadable file in path order is the one reported.
        if (!result.read) {
            Fail(error, "cannot read " + (newFolder / result.file.path).string());
            return std::nullopt;
        }
        if (result.changed) plan.files.push_back(std::move(result.file));
    }
    for (const std::string& path : oldFiles) {
        if (path != kVersionFileName && !std::binary_search(newFiles.begin(), newFiles.end(), path) &&
            IsSafePayloadPath(path))
            plan.deletions.push_back(path);
    }
    return plan;
}

bool StreamPayload(const PayloadPlan& plan, const std::function<bool(std::span<const uint8_t>)>& write,
                   std::string* error) {
    std::vector<uint8_t> head;
    // The + 1 is the List.mfm entry that ends the payload.
    PutPayloadHeader(head, plan.fromVersion, plan.toVersion, plan.files.size() + plan.deletions.size() + 1);
    std::vector<uint8_t> piece(kReadPiece);
    for (const PlannedFile& file : plan.files) {
        PutEntryHead(head, PayloadEntry::Kind::File, file.executable, file.path, file.size, file.crc);
        // Each file's entry head goes out just before its data, and head is cleared after each
        // flush. The deletions and the version entry are gathered into one final write.
        if (!write(head)) return Fail(error, "the payload was refused");
        head.clear();
        const fs::path path = plan.newFolder / file.path;
        InputFile in(path);
        uLong crc = crc32(0L, Z_NULL, 0);
        uint64_t total = 0;
        for (;;) {
            ssize_t n = in.Read(piece);
            if (n < 0) return Fail(error, "cannot read " + path.string());
            if (n == 0) break;
            // The sum went ahead of the data: a file that changed since cannot be published.
            total += static_cast<uint64_t>(n);
            // Breaking here keeps bytes beyond the planned size out of the stream. The size check
            // below then reports the change.
            if (total > file.size) break;
            crc = crc32(crc, piece.data(), static_cast<uInt>(n));
            if (!write(std::span<const uint8_t>(piece.data(), static_cast<size_t>(n))))
                return Fail(error, "the payload was refused");
        }
        // A shorter file is caught by the total, and a file that changed without changing size is
        // caught by the sum.
        if (total != file.size || crc != file.crc)
            return Fail(error, path.string() + " changed while the update was published");
    }
    for (const std::string& path : plan.deletions)
        PutEntryHead(head, PayloadEntry::Kind::Delete, false, path, 0, 0);
    const std::vector<uint8_t> version = VersionFileBytes(plan.toVersion);
    PutEntryHead(head, PayloadEntry::Kind::File, false, kVersionFileName, version.size(), Crc(version));
    head.insert(head.end(), version.begin(), version.end());
    // Fail runs only when write refuses the bytes.
    return write(head) || Fail(error, "the payload was refused");
}

bool ApplyPayload(const UpdatePayload& payload, const fs::path& clientFolder, std::string* error) {
    std::vector<uint8_t> version;
    // The installed List.mfm must be at least 12 bytes long, and its first 12 must give
    // fromVersion; any bytes after them are ignored.
    if (!ReadWhole(clientFolder / kVersionFileName, &version) || version.size() < kVersionField ||
        VersionField(std::span(version).first(kVersionField)) != payload.fromVersion)
        return Fail(error,
                    "the client in " + clientFolder.string() + " is not version " + payload.fromVersion);
    for (const PayloadEntry& entry : payload.entries) {
        // Every path is checked before the first write, so a refused path leaves the client folder
        // untouched.
        if (!IsSafePayloadPath(entry.path) || !NoLinksOnTheWay(clientFolder, entry.path))
            return Fail(error, "refusing the path " + entry.path);
    }
    // In the payload's order: the version file comes last, so an update cut short runs again.
    for (const PayloadEntry& entry : payload.entries) {
        std::error_code ec;
        fs::path target = clientFolder / entry.path;
        if (entry.kind == PayloadEntry::Kind::File) {
            if (!WriteReplacing(target, entry.data, entry.executable, error)) return false;
        } else if (fs::is_regular_file(fs::symlink_status(target, ec))) {
            fs::remove(target, ec);
        }
    }
    return true;
}
