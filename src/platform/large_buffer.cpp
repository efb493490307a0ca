/*
 * Owns three kinds of mapping: anonymous memory rounded up to huge pages, a read-only view of a
 * whole regular file, and a shared writable view of an AtomicFile's temporary. Each destructor
 * unmaps only when the mapping succeeded. ReleaseMappedPages lets a reader that moves forward
 * through a mapping drop the pages it has passed.
 */
#include "platform/large_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace platform {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

LargeBuffer::LargeBuffer(size_t size) : m_size(size) {
    // Rounding up near SIZE_MAX would wrap, so such a size gets no memory and empty() stays true.
    if (size > SIZE_MAX - kHugePage) return;
    // Rounds up to whole 2 MiB pages: size 5,000,000 gives 3 pages, 6,291,456 bytes mapped.
    size_t mapped = (size + kHugePage - 1) / kHugePage * kHugePage;
    // A size of 0 still maps one huge page, so data() is not null; size() stays 0.
    if (mapped == 0) mapped = kHugePage;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    ::madvise(p, mapped, MADV_HUGEPAGE);
    m_data = static_cast<uint8_t*>(p);
    m_mapped = mapped;
}

LargeBuffer::~LargeBuffer() {
    if (m_data != nullptr) ::munmap(m_data, m_mapped);
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_mapped(other.m_mapped) {
    // The moved-from object holds no mapping, so its destructor unmaps nothing.
    other.m_data = nullptr;
    other.m_size = other.m_mapped = 0;
}

MappedFile::MappedFile(const std::string& path, bool populate) {
    int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_error = std::strerror(errno);
        return;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = "not a regular file";
        ::close(fd);
        return;
    }
    m_size = static_cast<size_t>(st.st_size);
    // An empty file still gets a page, so that data() is never null for a file that opened.
    m_mapped = m_size == 0 ? 1 : m_size;
    void* p = ::mmap(nullptr, m_mapped, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        m_error = std::strerror(errno);
        m_size = m_mapped = 0;
        return;
    }
    m_data = static_cast<const uint8_t*>(p);
}

MappedFile::~MappedFile() {
    if (m_data != nullptr) ::munmap(const_cast<uint8_t*>(m_data), m_mapped);
}

void ReleaseMappedPages(const uint8_t* base, size_t* released, size_t upTo) {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, upTo 10000 becomes 8192; when *released is already 8192 or more,
    // nothing is dropped.
    upTo -= upTo % page;
    if (upTo <= *released) return;
    ::madvise(const_cast<uint8_t*>(base) + *released, upTo - *released, MADV_DONTNEED);
    *released = upTo;
}

MappedOutput::MappedOutput(AtomicFile& file, size_t capacity) : m_file(file), m_capacity(capacity) {
    if (!file.IsOpen()) {
        m_state = State::CannotWrite;
        return;
    }
    // posix_fallocate returns its error number instead of setting errno.
    if (int error = ::posix_fallocate(file.Descriptor(), 0, static_cast<off_t>(capacity)); error != 0) {
        m_state = error == ENOSPC ? State::DiskFull : State::CannotWrite;
        return;
    }
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, file.Descriptor(), 0);
    // m_state keeps its default, CannotMap.
    if (p == MAP_FAILED) return;
    m_data = static_cast<uint8_t*>(p);
    m_state = State::Mapped;
}

MappedOutput::~MappedOutput() {
    if (m_data != nullptr) ::munmap(m_data, m_capacity);
}

bool MappedOutput::Finish(size_t size) {
    if (m_data != nullptr) ::munmap(m_data, m_capacity);
    // Cleared so the destructor does not unmap a second time; the file is cut only when the
    // mapping had succeeded.
    m_data = nullptr;
    return m_state == State::Mapped && ::ftruncate(m_file.Descriptor(), static_cast<off_t>(size)) == 0;
}

}  // namespace platform
