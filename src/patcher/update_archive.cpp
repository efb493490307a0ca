/*
 * Unpacks the client folder's update archive in place when it is a Liza container, and keeps a
 * record file tying it to its update. UnpackUpdateFile maps the archive, checks the container, and
 * writes the content through an AtomicFile: a plain copy for a stored payload, a decode into
 * mapped output otherwise. MoveIntoPlace then writes the record and renames the result over the
 * archive. UpdateIsReady compares the record with one rebuilt from the present archive size.
 */
#include "patcher/update_archive.h"

#include <cerrno>
#include <span>
#include <string_view>

#include "patcher/liza.h"
#include "platform/files.h"
#include "platform/large_buffer.h"
#include "platform/signatures.h"
#include "settings/folder_layout.h"

namespace {

// Lets go of the mapped pages the decoder is done with, so that unpacking an update of any size
// keeps only a few megabytes of it in the launcher's memory. The new file's pages stay in the page
// cache and reach the disk from there.
struct PageRelease {
    const uint8_t* out;
    const uint8_t* in;
    size_t outReleased = 0;
    size_t inReleased = 0;

    static void Report(void* context, size_t produced, size_t consumed) {
        auto* self = static_cast<PageRelease*>(context);
        // Output is released only beyond its last kLizaWindow bytes, which stay mapped; input is
        // released up to what was consumed.
        if (produced > kLizaWindow)
            platform::ReleaseMappedPages(self->out, &self->outReleased, produced - kLizaWindow);
        platform::ReleaseMappedPages(self->in, &self->inReleased, consumed);
    }
};

// 8 << 20 is 8,388,608 bytes, the interval handed to the decoder's progress report.
constexpr size_t kReleaseEvery = size_t{8} << 20;

std::string RecordText(const UpdateRecord& record, uint64_t updateSize) {
    // Four lines: archive name, archive size, from-version and unpacked size, e.g.
    // "a.zip\n100\n1.0\n250\n".
    return record.archiveName + "\n" + std::to_string(record.archiveSize) + "\n" + record.fromVersion + "\n" +
           std::to_string(updateSize) + "\n";
}

std::string RecordPath(const std::string& clientFolder) { return ClientFolder(clientFolder).UpdateRecord(); }

bool WriteRecordFor(const std::string& clientFolder, const UpdateRecord& record, uint64_t updateSize) {
    return platform::WriteFileAtomic(RecordPath(clientFolder), RecordText(record, updateSize));
}

// The unpacked content takes the archive's name in one step: there is never a moment without an
// Update.dat.
UnpackOutcome MoveIntoPlace(const std::string& unpackedPath, const std::string& archivePath,
                            const std::string& clientFolder, const UpdateRecord* record) {
    auto size = platform::FileSize(unpackedPath);
    // With a record, it is written before the rename; a failure deletes the unpacked file and
    // leaves the archive as it was.
    if (record != nullptr && (!size || !WriteRecordFor(clientFolder, *record, *size))) {
        platform::DeleteFile(unpackedPath);
        return UnpackOutcome::CannotWrite;
    }
    if (!platform::MoveFile(unpackedPath, archivePath, true)) {
        platform::DeleteFile(unpackedPath);
        return UnpackOutcome::CannotWrite;
    }
    return UnpackOutcome::Unpacked;
}

}  // namespace

UnpackOutcome UnpackUpdateFile(const std::string& clientFolder, std::string* reason,
                               const UpdateRecord* record) {
    const std::string unpackedPath = ClientFolder(clientFolder).UnpackedArchive();
    const std::string archivePath = ClientFolder(clientFolder).UpdateArchive();
    platform::MappedFile file(archivePath, false);
    std::span<const uint8_t> archive(file.data(), file.size());
    // Shorter than four bytes or without the magic: NotLiza, and the archive is left as it is.
    if (file.empty() || archive.size() < 4 || LizaLoad32(archive.data()) != kLizaMagic)
        return UnpackOutcome::NotLiza;
    LizaHeader header;
    if (LizaResult checked = LizaCheckContainer(archive, &header); !checked.ok) {
        if (reason) *reason = checked.reason;
        return UnpackOutcome::Damaged;
    }
    platform::AtomicFile out(unpackedPath);
    if (!out.IsOpen()) return UnpackOutcome::CannotWrite;
    // Any coding flag other than 1 is treated as stored.
    if (header.codingFlag != 1) {
        // A stored payload is the content itself: it is copied file to file.
        if (!platform::CopyFileRange(archivePath, kLizaHeaderSize, header.unpackedSize, out) || !out.Commit())
            return out.Error() == ENOSPC ? UnpackOutcome::DiskFull : UnpackOutcome::CannotWrite;
        return MoveIntoPlace(unpackedPath, archivePath, clientFolder, record);
    }
    // Mapped with kLizaOutputSlack bytes beyond the unpacked size; Finish is later given the size
    // the decoder produced.
    platform::MappedOutput mapped(out, size_t{header.unpackedSize} + kLizaOutputSlack);
    switch (mapped.state()) {
        case platform::MappedOutput::State::Mapped:
            break;
        case platform::MappedOutput::State::DiskFull:
            return UnpackOutcome::DiskFull;
        case platform::MappedOutput::State::CannotWrite:
            return UnpackOutcome::CannotWrite;
        case platform::MappedOutput::State::CannotMap:
            // A mapping that cannot be made is reported as NoMemory, apart from write failures.
            return UnpackOutcome::NoMemory;
    }
    PageRelease release{mapped.data(), archive.data()};
    const LizaProgress progress{kReleaseEvery, &PageRelease::Report, &release};
    LizaResult result = LizaUnpack(archive, std::span<uint8_t>(mapped.data(), mapped.size()), &progress);
    if (!result.ok) {
        if (reason) *reason = result.reason;
        return UnpackOutcome::Damaged;
    }
    if (!mapped.Finish(result.size) || !out.Commit())
        return out.Error() == ENOSPC ? UnpackOutcome::DiskFull : UnpackOutcome::CannotWrite;
    return MoveIntoPlace(unpackedPath, archivePath, clientFolder, record);
}

bool WriteUpdateRecord(const std::string& clientFolder, const UpdateRecord& record) {
    // The recorded size is the archive file's present size, so the record matches only the archive
    // as it is now.
    auto size = platform::FileSize(ClientFolder(clientFolder).UpdateArchive());
    return size && WriteRecordFor(clientFolder, record, *size);
}

bool UpdateArchiveIsWhole(const std::string& clientFolder, uint64_t size, const std::string& sha256) {
    // Size 0 never matches, so an unknown size cannot make an empty file count as whole.
    return size != 0 && platform::FileMatches(ClientFolder(clientFolder).UpdateArchive(), size, sha256);
}

bool UpdateIsReady(const std::string& clientFolder, const UpdateRecord& record) {
    auto size = platform::FileSize(ClientFolder(clientFolder).UpdateArchive());
    if (!size || record.archiveName.empty()) return false;
    // At most 4096 bytes are read, and the text must equal the record rebuilt with the archive's
    // present size.
    auto kept = platform::ReadFile(RecordPath(clientFolder), 4096);
    return kept && *kept == RecordText(record, *size);
}

void ForgetUpdateRecord(const std::string& clientFolder) { platform::DeleteFile(RecordPath(clientFolder)); }
