// The sync: brings a client folder to a chunked release, whatever it holds now (an earlier release,
// a damaged one, or nothing). It looks at what the folder holds (by chunks, through the cache), plans
// every file to write, and fetches only the chunks no local file holds, many at once, each checked
// against its name; a chunk changed by a patch comes as its difference to the chunks it replaces when
// the folder holds them. A file that keeps its size (or grows or shrinks by whole blocks) and changes
// in few chunks is changed where it stands under a journal, writing only the pages that differ; any
// other is rebuilt in the sync's own folder, each chunk put where it belongs as it arrives, and moved
// into place once whole. A sync that stops finds its rebuilt files again and goes on at the chunk.
// Each written file is checked against its SHA-256. The files the client's earlier release held and
// this one does not go, and List.mfm, written last, names the new release.
#pragma once

#include <cstdint>
#include <string>

#include "content/chunk_index.h"
#include "platform/job.h"
#include "platform/transfer.h"

namespace content {

struct SyncRequest {
    std::string client;       // the client folder
    std::string state;        // the sync's own folder (cache, journal, staged chunks), outside it
    std::string treeRoot;     // the update server's root URL, which the index's store lies below
    std::string fromVersion;  // the client's release as List.mfm names it; empty when none
    uint64_t maxBytesPerSecond = 0;
    unsigned threads = 0;  // workers that cut files; 0: one per processor
    // Every file is read again, the cache's word not taken: a repair, after damage that left a file's
    // size, time and inode as they were.
    bool recheck = false;
};

struct SyncCount {
    uint64_t files = 0;        // files written
    uint64_t fetchChunks = 0;  // chunks to fetch
    uint64_t fetchBytes = 0;   // their stored bytes
    uint64_t writeBytes = 0;   // bytes to write into the client folder
    uint64_t fetched = 0;      // stored bytes fetched so far
    uint64_t written = 0;      // bytes written so far
};

enum class SyncEnd { Done, Failed, DiskFull, Cancelled };

struct SyncResult {
    SyncEnd end = SyncEnd::Failed;
    std::string reason;
    // The store answered bytes that are not the release's (a chunk, or a file built from its chunks).
    bool refused = false;
    int error = 0;  // the system's error number of a write that failed
    SyncCount count;
};

// Runs the sync on the calling job's thread; the job's progress is the bytes fetched and written of
// those planned, known before the first one moves.
SyncResult SyncClient(const platform::HttpSession& session, const ChunkIndex& index,
                      const SyncRequest& request, platform::Job& job);

}  // namespace content
