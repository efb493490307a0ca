// Memory for whole archives: an anonymous mapping that asks for huge pages, so that filling a few
// hundred megabytes costs a few hundred page faults instead of tens of thousands; a read-only mapping
// of a whole file, its pages mapped up front; and a new file written through a mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class AtomicFile;

// Lets go of the mapped pages of base below upTo (rounded down to a page) that are not let go yet;
// *released keeps how far that came. A file's pages stay in the page cache and reach the disk from
// there: the process's memory holds only what it still works on.
void ReleaseMappedPages(const uint8_t* base, size_t* released, size_t upTo);

class LargeBuffer {
public:
    // Holds size bytes (not cleared); empty() tells whether the memory could be had.
    explicit LargeBuffer(size_t size);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&&) = delete;
    LargeBuffer(const LargeBuffer&) = delete;

    bool empty() const { return m_data == nullptr; }
    uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_mapped = 0;
};

class MappedFile {
public:
    // Maps the regular file at path, its pages read in up front unless populate is false; on failure
    // empty() and error() says why.
    explicit MappedFile(const std::string& path, bool populate = true);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool empty() const { return m_data == nullptr; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    const std::string& error() const { return m_error; }

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_mapped = 0;
    std::string m_error;
};

// The temporary of an AtomicFile written through a shared mapping of capacity bytes. The room is taken
// on the disk before anything is written, so a full disk is a failure here and never a fault in the
// middle of the writing.
class MappedOutput {
public:
    enum class State { Mapped, DiskFull, CannotWrite, CannotMap };
    MappedOutput(AtomicFile& file, size_t capacity);
    ~MappedOutput();
    MappedOutput(const MappedOutput&) = delete;
    MappedOutput& operator=(const MappedOutput&) = delete;

    State state() const { return m_state; }
    uint8_t* data() const { return m_data; }
    size_t size() const { return m_capacity; }
    // Unmaps and cuts the file to its first size bytes; false when it cannot be cut.
    bool Finish(size_t size);

private:
    AtomicFile& m_file;
    uint8_t* m_data = nullptr;
    size_t m_capacity = 0;
    State m_state = State::CannotMap;
};

}  // namespace platform
