// The journal of a file changed where it stands: the file, the move of its tail when it grows or
// shrinks, and the new bytes of every range that changes, synced before the first write to the file.
// A kill at any moment leaves either a journal without its seal (nothing of the file was touched yet:
// the journal is dropped) or a sealed one, which the next start plays again to the end, so the file is
// finished.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/signatures.h"

namespace content {

struct JournalWrite {
    uint64_t offset = 0;
    std::string bytes;
};

struct Journal {
    std::string path;   // below the client folder
    uint64_t size = 0;  // the file's size once every write is in
    // Before the writes, the file of before bytes moves its bytes from shiftAt on by shift (a whole
    // number of the file system's blocks; 0: none).
    uint64_t before = 0;
    uint64_t shiftAt = 0;
    int64_t shift = 0;
    platform::Sha256Digest sha256{};  // the file's SHA-256 once every write is in
    std::vector<JournalWrite> writes;
};

// The journal's file in the sync's state folder.
std::string JournalFile(const std::string& state);

// Writes the journal and seals it on the disk; false, with the errno in *error, when it cannot.
bool WriteJournal(const std::string& state, const Journal& journal, int* error);
// Plays a sealed journal's move and writes into the client's file and syncs it; the journal stays
// until DropJournal. False, with a reason, when the file is not the one the journal was made for or a
// write fails; *cannotShift turns true when the file system cannot move the bytes, and the file is
// then as it was.
bool PlayJournal(const std::string& client, const Journal& journal, std::string* reason,
                 bool* cannotShift = nullptr);
// The sealed journal in state, if one is there; a journal without its seal is removed.
std::optional<Journal> ReadJournal(const std::string& state);
void DropJournal(const std::string& state);
// Finishes what a kill left: plays a sealed journal and drops it. A journal whose file is gone or is
// another file now is dropped as well. False, with a reason, when the journal's file could not be
// written: the journal stays for the next start.
bool FinishJournal(const std::string& state, const std::string& client, std::string* reason);

}  // namespace content
