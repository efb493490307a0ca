/*
 * Writes, reads, replays and removes the single journal file kept in the sync's state folder.
 * WriteJournal writes a magic line and the fields, then appends the SHA-256 of all of that as a
 * seal. ReadJournal accepts the file only when the seal matches and every field parses, and
 * deletes it otherwise. PlayJournal applies the journal's range move, then its writes, to the
 * client file and syncs it. FinishJournal, run at start, reads and plays the journal and decides
 * whether it can be removed.
 */
#include "content/journal.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "content/byte_fields.h"
#include "platform/files.h"
#include "trust/release_manifest.h"

namespace content {

namespace {

// Every journal starts with this line.
constexpr std::string_view kMagic = "orl-journal 1\n";
constexpr size_t kMaxJournal = size_t{256} << 20;

}  // namespace

std::string JournalFile(const std::string& state) { return state + "/journal"; }

bool WriteJournal(const std::string& state, const Journal& journal, int* error) {
    Writer out;
    out.Bytes(kMagic.data(), kMagic.size());
    out.ShortText(journal.path);
    out.Number(journal.size);
    out.Number(journal.before);
    out.Number(journal.shiftAt);
    out.Number(journal.shift);
    out.Bytes(journal.sha256.data(), journal.sha256.size());
    out.Number(static_cast<uint32_t>(journal.writes.size()));
    for (const JournalWrite& write : journal.writes) {
        out.Number(write.offset);
        out.Text(write.bytes);
    }
    // The seal is the SHA-256 of every byte before it, magic line included, appended as the last
    // 32 bytes.
    std::string& text = out.Result();
    platform::Sha256Digest seal = platform::Sha256Of(text.data(), text.size());
    text.append(reinterpret_cast<const char*>(seal.data()), seal.size());
    // errno is cleared first, so a failure that sets no errno is reported as EIO rather than as an
    // old code.
    errno = 0;
    if (!platform::WriteFileAtomic(JournalFile(state), text)) {
        *error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

std::optional<Journal> ReadJournal(const std::string& state) {
    std::optional<std::string> text = platform::ReadFile(JournalFile(state), kMaxJournal);
    if (!text) return std::nullopt;
    // A journal that fails any check is deleted before nothing is returned, so a torn write is not
    // read again.
    auto unsealed = [&state]() -> std::optional<Journal> {
        DropJournal(state);
        return std::nullopt;
    };
    // Anything shorter than the magic line plus the 32-byte seal cannot be a sealed journal.
    if (text->size() < kMagic.size() + 32) return unsealed();
    std::string_view body(text->data(), text->size() - 32);
    platform::Sha256Digest seal = platform::Sha256Of(body.data(), body.size());
    if (std::memcmp(seal.data(), text->data() + body.size(), 32) != 0 || !body.starts_with(kMagic))
        return unsealed();
    Reader in(body.substr(kMagic.size()));
    Journal journal;
    uint32_t count = 0;
    // The path must pass trust::IsPlainRelativePath before it is ever joined to the client folder.
    if (!in.ShortText(journal.path) || !trust::IsPlainRelativePath(journal.path) ||
        !in.Number(journal.size) || !in.Number(journal.before) || !in.Number(journal.shiftAt) ||
        !in.Number(journal.shift) || !in.Bytes(journal.sha256.data(), 32) || !in.Number(count))
        return unsealed();
    for (uint32_t i = 0; i < count; ++i) {
        JournalWrite write;
        if (!in.Number(write.offset) || !in.Text(write.bytes, kMaxJournal)) return unsealed();
        journal.writes.push_back(std::move(write));
    }
    // Bytes left after the last write also make the journal unsound.
    if (in.Left() != 0) return unsealed();
    return journal;
}

bool PlayJournal(const std::string& client, const Journal& journal, std::string* reason, bool* cannotShift) {
    const std::string target = client + "/" + journal.path;
    // The file is opened without following a link; if it is missing, fd stays negative and the
    // size check below reports a mismatch.
    int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // The move runs only while the size still equals before. Example: an 8192-byte file with a
    // shift of 4096 grows to 12288; if a kill comes after that, the replay finds 12288 bytes,
    // skips the move and goes straight to the writes.
    if (ok && journal.shift != 0 && static_cast<uint64_t>(st.st_size) == journal.before) {
        // The move has not happened yet: the size tells, as the file system moves the bytes in one step.
        const uint64_t moved = static_cast<uint64_t>(journal.shift > 0 ? journal.shift : -journal.shift);
        // A positive shift inserts a hole of that many bytes at shiftAt; a negative one removes
        // that many bytes there.
        if (::fallocate(fd, journal.shift > 0 ? FALLOC_FL_INSERT_RANGE : FALLOC_FL_COLLAPSE_RANGE,
                        static_cast<off_t>(journal.shiftAt), static_cast<off_t>(moved)) != 0) {
            *reason = "cannot move the bytes of " + journal.path + ": " + std::strerror(errno);
            if (cannotShift != nullptr) *cannotShift = true;
            ::close(fd);
            return false;
        }
        // The size is read again, because the check below compares it with the final size.
        ok = ::fstat(fd, &st) == 0;
    }
    // After any move the file must have exactly the journal's final size; otherwise it is not the
    // file this journal was made for.
    if (!ok || static_cast<uint64_t>(st.st_size) != journal.size) {
        if (fd >= 0) ::close(fd);
        *reason = journal.path + " is not the file its journal was made for";
        return false;
    }
    for (const JournalWrite& write : journal.writes) {
        int error = 0;
        // A write that would reach past the final size is refused with EINVAL instead of growing
        // the file.
        if (write.offset + write.bytes.size() > journal.size ||
            !platform::WriteAt(fd, write.offset, write.bytes.data(), write.bytes.size(), &error)) {
            *reason = "cannot write " + journal.path + ": " + std::strerror(error != 0 ? error : EINVAL);
            ok = false;
            break;
        }
    }
    // The fsync comes before the true result, so the writes are on the disk before any caller
    // drops the journal.
    if (ok && ::fsync(fd) != 0) {
        *reason = "cannot sync " + journal.path + ": " + std::strerror(errno);
        ok = false;
    }
    ::close(fd);
    return ok;
}

void DropJournal(const std::string& state) { platform::DeleteFile(JournalFile(state)); }

bool FinishJournal(const std::string& state, const std::string& client, std::string* reason) {
    std::optional<Journal> journal = ReadJournal(state);
    // If there is no journal, or only an unsealed one that has already been removed, there is
    // nothing to finish.
    if (!journal) return true;
    bool played = PlayJournal(client, *journal, reason);
    // A journal whose file is gone or is another now has nothing left to finish: the sync looks at
    // that file anew. One that could not be written stays for the next start.
    struct stat st {};
    const std::string target = client + "/" + journal->path;
    // The file counts as another one when it is gone, is not a plain file, or has neither the size
    // before the move nor the final size.
    const bool other = ::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                       (static_cast<uint64_t>(st.st_size) != journal->size &&
                        static_cast<uint64_t>(st.st_size) != journal->before);
    // The journal goes when it was played or its file is another one; a failed play on the right
    // file keeps it and returns false.
    if (played || other) DropJournal(state);
    return played || other;
}

}  // namespace content
