#include "installer/decompressor.h"

#include <libdeflate.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <unordered_set>
#include <vector>

#include "platform/files.h"
#include "platform/job.h"
#include "platform/text.h"

namespace {

// Large pieces: the inflate, the reads and the writes cost less per byte than in small ones.
constexpr size_t kReadSize = size_t{1} << 20;
// An entry of up to this many bytes is read and inflated whole, by libdeflate (about twice as fast as
// zlib's inflate), and written in one go; a larger one streams through zlib.
constexpr uint64_t kWholeEntry = uint64_t{32} << 20;
// Workers, each with its own archive handle: more than a few gain nothing on one disk.
constexpr unsigned kMostWorkers = 4;
constexpr size_t kNameBuffer = 256;
// A full client holds tens of thousands of files; a directory of a million entries is not one.
constexpr size_t kMostEntries = size_t{1} << 20;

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

bool EntryNames::Add(const std::string& name) {
    std::string place = platform::AsciiLower(platform::NativePath(name));
    while (!place.empty() && place.back() == '/') place.pop_back();
    return m_places.insert(std::move(place)).second;
}

bool EntryStaysInside(const std::string& dest, const std::string& name) {
    std::string path = platform::NativePath(dest);
    for (const std::string& part : Parts(name)) {
        if (part.empty()) continue;
        path += "/" + part;
        uint32_t attributes = platform::GetFileAttributes(path);
        if (attributes != platform::kInvalidAttributes && (attributes & platform::kAttrReparsePoint))
            return false;
    }
    return true;
}

std::optional<unsigned> EntryMode(unsigned long madeBy, unsigned long externalAttributes) {
    constexpr unsigned long kMadeOnUnix = 3;
    constexpr unsigned long kTypeMask = 0170000, kRegularFile = 0100000;
    const unsigned long mode = externalAttributes >> 16;
    if ((madeBy >> 8) != kMadeOnUnix || (mode & kTypeMask) != kRegularFile) return std::nullopt;
    return static_cast<unsigned>((mode & 0755) | 0600);
}

CDecompressor::~CDecompressor() { m_job.Join(); }

bool CDecompressor::Start(const std::string& archivePath, const std::string& destFolder) {
    m_job.Join();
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
    m_job.Start([this](platform::Job&) {
        WorkerEntry(this);
        return m_result == 0;
    });
    return true;
}

void CDecompressor::WorkerEntry(CDecompressor* self) {
    int result = self->Extract();
    std::lock_guard lock(self->m_lock);
    self->m_result = result;
    self->m_done = true;
}

namespace {

// An entry as the archive's directory gives it.
struct ZipEntry {
    std::string name;
    unz64_file_pos position;
    unz_file_info64 info;
};

// Why an entry was not unpacked; Stopped when another worker's failure stopped it.
enum class EntryResult { Done, Damaged, DiskFull, WriteFailed, Stopped };

EntryResult WriteFailure(int error) {
    return error == ENOSPC ? EntryResult::DiskFull : EntryResult::WriteFailed;
}

// One worker: its own handle on the archive for the entries' local headers, its own descriptor for
// reading their data in large pieces, its own inflaters and the folders it has already made.
class EntryUnpacker {
public:
    EntryUnpacker(const std::string& archive, std::string dest, const std::atomic<bool>& stop,
                  const std::function<void(uint64_t)>& progress, const platform::FileOutputOpener& open)
        : m_zip(unzOpen64(archive.c_str())),
          m_reader(archive),
          m_dest(std::move(dest)),
          m_stop(stop),
          m_progress(progress),
          m_open(open),
          m_whole(libdeflate_alloc_decompressor()) {}
    ~EntryUnpacker() {
        if (m_whole != nullptr) libdeflate_free_decompressor(m_whole);
        if (m_inflating) inflateEnd(&m_z);
    }
    EntryUnpacker(const EntryUnpacker&) = delete;
    EntryUnpacker& operator=(const EntryUnpacker&) = delete;

    bool Ready() const { return m_zip && m_reader.IsOpen() && m_whole != nullptr; }

    EntryResult Unpack(const ZipEntry& entry) {
        const std::string output = platform::NativePath(m_dest + "/" + entry.name);
        const bool folder = entry.name.back() == '/' || entry.name.back() == '\\';
        // A folder entry makes the folder and those above it, and nothing else.
        if (folder) return Folders(entry.name, Parts(entry.name).size());
        if (EntryResult r = Folders(entry.name, Parts(entry.name).size() - 1); r != EntryResult::Done)
            return r;
        const unz_file_info64& info = entry.info;
        int method = 0, level = 0;
        // Encrypted entries are not supported: no password is given.
        if ((info.flag & 1) != 0 || unzGoToFilePos64(m_zip.get(), &entry.position) != UNZ_OK ||
            unzOpenCurrentFile2(m_zip.get(), &method, &level, 1) != UNZ_OK)
            return EntryResult::Damaged;
        const uint64_t at = unzGetCurrentFileZStreamPos64(m_zip.get());
        unzCloseCurrentFile(m_zip.get());
        if ((method != 0 && method != Z_DEFLATED) ||
            (method == 0 && info.compressed_size != info.uncompressed_size))
            return EntryResult::Damaged;
        // An output that reports a link in the entry's place could lead out of the destination: the
        // archive is refused.
        std::unique_ptr<platform::FileOutput> opened = m_open(output, info.uncompressed_size);
        platform::FileOutput& out = *opened;
        if (out.Error() != 0) return out.Error() == ELOOP ? EntryResult::Damaged : WriteFailure(out.Error());
        uint32_t crc = 0;
        EntryResult result = method == 0 ? Copy(at, info, out, &crc)
                             : info.uncompressed_size <= kWholeEntry && info.compressed_size <= kWholeEntry
                                 ? Whole(at, info, out, &crc)
                                 : Stream(at, info, out, &crc);
        if (result == EntryResult::Done)
            if (std::optional<unsigned> mode = EntryMode(info.version, info.external_fa)) out.SetMode(*mode);
        if (!out.Close() && result != EntryResult::Stopped) return WriteFailure(out.Error());
        // The entry's checksum is only known once all of it was read; a mismatch is a damaged archive.
        if (result == EntryResult::Done && crc != info.crc) return EntryResult::Damaged;
        return result;
    }

private:
    // The folders of the entry's first count parts, each made when it is missing; a link on the way
    // could lead out of the destination and refuses the entry. A folder made or checked once is known.
    EntryResult Folders(const std::string& name, size_t count) {
        std::string path = platform::NativePath(m_dest);
        std::vector<std::string> parts = Parts(name);
        for (size_t i = 0; i < count; ++i) {
            if (parts[i].empty()) continue;
            path += "/" + parts[i];
            if (m_known.count(path) != 0) continue;
            uint32_t attributes = platform::GetFileAttributes(path);
            // Another worker may make the same folder at the same time.
            if (attributes == platform::kInvalidAttributes && !platform::CreateDirectory(path)) {
                attributes = platform::GetFileAttributes(path);
                if (attributes == platform::kInvalidAttributes) return EntryResult::WriteFailed;
            }
            if (attributes != platform::kInvalidAttributes) {
                if (attributes & platform::kAttrReparsePoint) return EntryResult::Damaged;
                if (!(attributes & platform::kAttrDirectory)) return EntryResult::WriteFailed;
            }
            m_known.insert(path);
        }
        return EntryResult::Done;
    }

    bool ReadAt(uint64_t at, uint8_t* to, size_t size) { return m_reader.ReadAt(at, to, size); }

    EntryResult Write(platform::FileOutput& out, const uint8_t* data, size_t size) {
        if (m_stop) return EntryResult::Stopped;
        if (!out.Write(data, size)) return WriteFailure(out.Error());
        m_progress(size);
        return EntryResult::Done;
    }

    // A stored entry, copied in pieces.
    EntryResult Copy(uint64_t at, const unz_file_info64& info, platform::FileOutput& out, uint32_t* crc) {
        m_in.resize(kReadSize);
        for (uint64_t done = 0; done < info.uncompressed_size;) {
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(kReadSize, info.uncompressed_size - done));
            if (!ReadAt(at + done, m_in.data(), n)) return EntryResult::Damaged;
            *crc = libdeflate_crc32(*crc, m_in.data(), n);
            if (EntryResult r = Write(out, m_in.data(), n); r != EntryResult::Done) return r;
            done += n;
        }
        return EntryResult::Done;
    }

    // A deflated entry read and inflated whole; it must give exactly its size.
    EntryResult Whole(uint64_t at, const unz_file_info64& info, platform::FileOutput& out, uint32_t* crc) {
        const size_t size = static_cast<size_t>(info.uncompressed_size);
        m_in.resize(static_cast<size_t>(info.compressed_size));
        m_out.resize(size);
        if (!ReadAt(at, m_in.data(), m_in.size()) ||
            libdeflate_deflate_decompress(m_whole, m_in.data(), m_in.size(), m_out.data(), size, nullptr) !=
                LIBDEFLATE_SUCCESS)
            return EntryResult::Damaged;
        *crc = libdeflate_crc32(0, m_out.data(), size);
        for (size_t done = 0; done < size; done += kReadSize)
            if (EntryResult r = Write(out, m_out.data() + done, std::min(kReadSize, size - done));
                r != EntryResult::Done)
                return r;
        return EntryResult::Done;
    }

    // A large deflated entry, inflated in pieces by zlib.
    EntryResult Stream(uint64_t at, const unz_file_info64& info, platform::FileOutput& out, uint32_t* crc) {
        if (!m_inflating) {
            m_inflating = inflateInit2(&m_z, -MAX_WBITS) == Z_OK;
            if (!m_inflating) return EntryResult::WriteFailed;
        } else if (inflateReset(&m_z) != Z_OK) {
            return EntryResult::WriteFailed;
        }
        m_in.resize(kReadSize);
        m_out.resize(kReadSize);
        uint64_t read = 0, written = 0;
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            if (m_z.avail_in == 0) {
                const size_t n =
                    static_cast<size_t>(std::min<uint64_t>(kReadSize, info.compressed_size - read));
                if (n == 0 || !ReadAt(at + read, m_in.data(), n)) return EntryResult::Damaged;
                read += n;
                m_z.next_in = m_in.data();
                m_z.avail_in = static_cast<uInt>(n);
            }
            m_z.next_out = m_out.data();
            m_z.avail_out = static_cast<uInt>(m_out.size());
            status = inflate(&m_z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) return EntryResult::Damaged;
            const size_t n = m_out.size() - m_z.avail_out;
            written += n;
            if (written > info.uncompressed_size) return EntryResult::Damaged;
            *crc = libdeflate_crc32(*crc, m_out.data(), n);
            if (EntryResult r = Write(out, m_out.data(), n); r != EntryResult::Done) return r;
        }
        m_z.avail_in = 0;
        return written == info.uncompressed_size ? EntryResult::Done : EntryResult::Damaged;
    }

    ZipFile m_zip;
    platform::FileReader m_reader;
    std::string m_dest;
    const std::atomic<bool>& m_stop;
    const std::function<void(uint64_t)>& m_progress;
    const platform::FileOutputOpener& m_open;
    libdeflate_decompressor* m_whole;
    z_stream m_z{};
    bool m_inflating = false;
    std::vector<uint8_t> m_in, m_out;
    std::unordered_set<std::string> m_known;
};

}  // namespace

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
    // The directory first: every name is checked before anything is written.
    const std::string archive = platform::NativePath(m_archivePath);
    std::vector<ZipEntry> entries;
    {
        ZipFile zip(unzOpen64(archive.c_str()));
        if (!zip || unzGoToFirstFile(zip.get()) != UNZ_OK) return fail(ExtractFailure::Damaged);
        EntryNames places;
        int next = UNZ_OK;
        for (; next == UNZ_OK; next = unzGoToNextFile(zip.get())) {
            // A directory of more entries than any client has is no client's: it would cost memory
            // without bound before the first file is written.
            if (entries.size() == kMostEntries) return fail(ExtractFailure::Damaged);
            ZipEntry entry;
            char name[kNameBuffer + 1] = {};
            // A name that does not fit the buffer cannot be placed safely: the archive is refused.
            if (unzGetCurrentFileInfo64(zip.get(), &entry.info, name, kNameBuffer + 1, nullptr, 0, nullptr,
                                        0) != UNZ_OK ||
                entry.info.size_filename >= kNameBuffer ||
                unzGetFilePos64(zip.get(), &entry.position) != UNZ_OK)
                return fail(ExtractFailure::Damaged);
            entry.name.assign(name, entry.info.size_filename);
            // Two entries of one place would be unpacked into the same file at once.
            if (!IsSafeEntryName(entry.name) || !places.Add(entry.name))
                return fail(ExtractFailure::Damaged, entry.name);
            entries.push_back(std::move(entry));
        }
        if (next != UNZ_END_OF_LIST_OF_FILE) return fail(ExtractFailure::Damaged);
    }
    if (!platform::CreateFolders(dest))
        return fail(ExtractFailure::WriteFailed, entries.empty() ? std::string() : entries.front().name);
    // The largest entries go first, so the workers end close together.
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&entries](size_t a, size_t b) {
        return entries[a].info.uncompressed_size > entries[b].info.uncompressed_size;
    });
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    size_t failedAt = entries.size();
    EntryResult failure = EntryResult::Done;
    std::mutex failureLock;
    const std::function<void(uint64_t)> progress = [this](uint64_t bytes) {
        std::lock_guard lock(m_lock);
        m_writtenBytes += bytes;
    };
    // Of the failures, the one of the entry that comes first in the archive is told.
    auto failAt = [&](size_t index, EntryResult result) {
        std::lock_guard lock(failureLock);
        if (index < failedAt || failure == EntryResult::Done) {
            failedAt = index;
            failure = result;
        }
        stop = true;
    };
    auto work = [&] {
        EntryUnpacker unpacker(archive, dest, stop, progress, m_openOutput);
        if (!unpacker.Ready()) return failAt(entries.size(), EntryResult::Damaged);
        for (size_t k; !stop && (k = next++) < order.size();) {
            EntryResult result = unpacker.Unpack(entries[order[k]]);
            if (result != EntryResult::Done && result != EntryResult::Stopped) failAt(order[k], result);
        }
    };
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMostWorkers);
    platform::RunJobs(workers, [&](unsigned) { work(); });
    if (failure == EntryResult::Done) return 0;
    const std::string entry = failedAt < entries.size() ? entries[failedAt].name : std::string();
    return fail(failure == EntryResult::Damaged    ? ExtractFailure::Damaged
                : failure == EntryResult::DiskFull ? ExtractFailure::DiskFull
                                                   : ExtractFailure::WriteFailed,
                entry);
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

std::pair<uint64_t, uint64_t> CDecompressor::GetBytes() {
    std::lock_guard lock(m_lock);
    return {m_writtenBytes, m_totalBytes};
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

bool IsSafeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    for (const std::string& part : Parts(name)) {
        if (part == "..") return false;
    }
    return true;
}
