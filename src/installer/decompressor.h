// CDecompressor: unpacks a zip archive into a folder on a worker thread and counts the uncompressed
// bytes written, for the window's progress bar. Every entry lands below the destination folder. The
// worker unpacks the entries on every core (up to four), each core with its own handle on the archive.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/files.h"
#include "platform/job.h"

// Why an extraction stopped.
enum class ExtractFailure {
    None,
    Damaged,      // the archive cannot be read, an entry's checksum differs, or a name is unsafe
    DiskFull,     // the file system had no room for an entry
    WriteFailed,  // an entry's file or folder could not be made or written
};

class CDecompressor {
public:
    CDecompressor() = default;
    virtual ~CDecompressor();
    CDecompressor(const CDecompressor&) = delete;
    CDecompressor& operator=(const CDecompressor&) = delete;

    // Measures the archive and starts the worker; false, with no worker, when the archive cannot be
    // opened (IsDone then stays false).
    bool Start(const std::string& archivePath, const std::string& destFolder);
    bool IsDone();
    double GetPercent();
    // Uncompressed bytes written so far, and of the whole archive.
    std::pair<uint64_t, uint64_t> GetBytes();
    std::string GetArchivePath() const { return m_archivePath; }
    // After the worker ended: whether every entry was unpacked.
    bool Succeeded();
    // After a failed extraction: why, and the entry it stopped at (empty when none was reached).
    ExtractFailure Failure();
    std::string FailedEntry();
    // Where the entries' files come from: the disk, unless a test hands files that fail on purpose.
    void SetFileOutputs(platform::FileOutputOpener open) { m_openOutput = std::move(open); }

    // The worker's body: 0 when every entry was unpacked and its checksum matched; -1 when the archive
    // is damaged, an entry would land outside the destination, or a file could not be written whole.
    // Every name is checked before anything is written; the first failure stops all the cores, and the
    // one told is that of the entry that comes first in the archive.
    int Extract();

private:
    static void WorkerEntry(CDecompressor* self);

    platform::Job m_job;
    std::mutex m_lock;
    bool m_done = true;
    int m_result = 0;
    ExtractFailure m_failure = ExtractFailure::None;
    std::string m_failedPath;
    std::string m_archivePath;
    std::string m_destFolder;
    uint64_t m_totalBytes = 0;
    uint64_t m_writtenBytes = 0;
    platform::FileOutputOpener m_openOutput = platform::OpenFileOutput;
};

// The names of a zip's entries as they land on the disk: a name that another entry already has, with
// separators of either kind, a trailing separator or letters of another case (the game's programs run
// under a runner that ignores case), would land on the same file.
class EntryNames {
public:
    // False when an entry of the same place was added before.
    bool Add(const std::string& name);

private:
    std::unordered_set<std::string> m_places;
};

uint64_t SumUncompressedSizes(const std::string& archivePath);
// Whether an entry name stays below the destination: not absolute, no ".." part, no drive.
bool IsSafeEntryName(const std::string& name);
// True when no folder on the way from dest to the entry's place, nor the place itself, is a link: a
// link in the client folder must not carry an entry out of it.
bool EntryStaysInside(const std::string& dest, const std::string& name);
// An entry made on Unix carries its mode in the high half of its external attributes; the game
// programs need their executable bits on Linux. The mode to give a regular file of such an entry;
// nothing for other entries, which keep the file's mode.
std::optional<unsigned> EntryMode(unsigned long madeBy, unsigned long externalAttributes);
