#include "orl-publish/client_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "publish/ordered_work.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kPiece = size_t{1} << 20;
// Deflate reaches back 32 KiB: a piece primed with them codes as it would in one stream.
constexpr size_t kDictionary = size_t{32} << 10;

// How an entry's data go into the archive. Data that deflate cannot shrink (media that are compressed
// already) are stored: deflating them costs as much as anything else and gains nothing.
enum class Method { Undecided, Deflated, Stored };

// A piece of an entry's data on its way: the dictionary before it and its own bytes, then its code.
struct Piece {
    size_t item = 0;
    uint64_t entrySize = 0;
    bool first = false;
    bool last = false;
    Method method = Method::Undecided;  // decided by the worker for an entry of one piece
    std::vector<uint8_t> input;
    size_t dictionary = 0;
    size_t size = 0;  // the piece's own bytes
    std::vector<uint8_t> coded;
    uint32_t crc = 0;
    bool failed = false;
};

// A deflate state reset for every use.
class Stream {
public:
    explicit Stream(int level) {
        m_ready = deflateInit2(&m_z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Stream() {
        if (m_ready) deflateEnd(&m_z);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Codes data after the dictionary into out, ending the stream or, with finish false, ending on a byte
    // with an empty stored block so that the code of what follows can simply follow it.
    bool Code(const uint8_t* dictionary, size_t dictionarySize, const uint8_t* data, size_t size, bool finish,
              std::vector<uint8_t>& out) {
        if (!m_ready || deflateReset(&m_z) != Z_OK ||
            (dictionarySize > 0 &&
             deflateSetDictionary(&m_z, dictionary, static_cast<uInt>(dictionarySize)) != Z_OK))
            return false;
        out.resize(deflateBound(&m_z, size) + 16);
        m_z.next_in = const_cast<uint8_t*>(data);
        m_z.avail_in = static_cast<uInt>(size);
        m_z.next_out = out.data();
        m_z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&m_z, finish ? Z_FINISH : Z_SYNC_FLUSH) != (finish ? Z_STREAM_END : Z_OK) ||
            m_z.avail_in != 0)
            return false;
        out.resize(out.size() - m_z.avail_out);
        return true;
    }

private:
    z_stream m_z{};
    bool m_ready = false;
};

constexpr size_t kSample = size_t{8} << 10;

// Whether the quickest deflate saves less than 2 % on three samples of the data (its start, middle and
// end), read by read(offset, size, to).
template <typename ReadAt>
bool LooksIncompressible(Stream& probe, uint64_t size, ReadAt read) {
    if (size < 2 * kSample) return false;
    std::vector<uint8_t> sample(kSample), coded;
    size_t in = 0, out = 0;
    for (uint64_t at : {uint64_t{0}, (size - kSample) / 2, size - kSample}) {
        if (!read(at, kSample, sample.data()) || !probe.Code(nullptr, 0, sample.data(), kSample, true, coded))
            return false;
        in += kSample;
        out += coded.size();
    }
    return out * 50 >= in * 49;
}

// Deflates or stores pieces; one state per worker.
class Deflater {
public:
    void operator()(Piece& piece) {
        const uint8_t* data = piece.input.data() + piece.dictionary;
        piece.crc = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(piece.size)));
        if (piece.method == Method::Undecided)
            piece.method = LooksIncompressible(m_probe, piece.size,
                                               [data](uint64_t at, size_t n, uint8_t* to) {
                                                   std::memcpy(to, data + at, n);
                                                   return true;
                                               })
                               ? Method::Stored
                               : Method::Undecided;
        if (piece.method != Method::Stored) {
            if (!m_deflate.Code(piece.input.data(), piece.dictionary, data, piece.size, piece.last,
                                piece.coded)) {
                piece.failed = true;
                return;
            }
            // An entry of one piece that deflate made no smaller is stored after all.
            if (piece.method == Method::Undecided)
                piece.method = piece.coded.size() < piece.size ? Method::Deflated : Method::Stored;
        }
        if (piece.method == Method::Stored) piece.coded.assign(data, data + piece.size);
        std::vector<uint8_t>().swap(piece.input);
    }

private:
    Stream m_deflate{6};
    Stream m_probe{1};
};

zip_fileinfo EntryInfo(bool executable) {
    zip_fileinfo info{};
    // Every entry bears the first time zip can tell, so the archive does not change with the files' times.
    info.tmz_date = {0, 0, 0, 1, 0, 1980};
    info.external_fa = static_cast<uLong>(S_IFREG | (executable ? 0755 : 0644)) << 16;
    return info;
}

// Made on Unix (3) by zip 2.0, so the extractor keeps the game programs executable.
constexpr uLong kMadeOnUnix = (3u << 8) | 20u;

// Cuts an entry's data, from a release file or from memory, into pieces, each with the dictionary the
// one before it leaves.
class PieceReader {
public:
    PieceReader(const ZipItem& item, size_t index) : m_item(index), m_bytes(item.bytes) {
        if (item.file.empty()) {
            m_size = m_bytes.size();
            return;
        }
        m_fd = ::open(item.file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (m_fd >= 0 && ::fstat(m_fd, &st) == 0) {
            m_size = static_cast<uint64_t>(st.st_size);
            ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        } else {
            m_failed = true;
        }
    }
    ~PieceReader() {
        if (m_fd >= 0) ::close(m_fd);
    }
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    bool Failed() const { return m_failed; }
    uint64_t Size() const { return m_size; }

    // An entry of more than one piece is deflated or stored whole, as samples of it say; an entry of one
    // piece is left to the worker that gets it.
    void DecideMethod(Stream& probe) {
        if (m_size <= kPiece || m_fd < 0) return;
        m_method = LooksIncompressible(probe, m_size,
                                       [this](uint64_t at, size_t n, uint8_t* to) {
                                           return ::pread(m_fd, to, n, static_cast<off_t>(at)) ==
                                                  static_cast<ssize_t>(n);
                                       })
                       ? Method::Stored
                       : Method::Deflated;
    }

    // The next piece, or nothing when the data are done or could not be read.
    std::unique_ptr<Piece> Next() {
        if (m_failed || m_finished) return nullptr;
        auto piece = std::make_unique<Piece>();
        piece->item = m_item;
        piece->entrySize = m_size;
        piece->method = m_method;
        piece->first = m_read == 0;
        piece->input = std::move(m_tail);
        piece->dictionary = piece->input.size();
        piece->size = static_cast<size_t>(std::min<uint64_t>(kPiece, m_size - m_read));
        piece->input.resize(piece->dictionary + piece->size);
        if (!Read(piece->input.data() + piece->dictionary, piece->size)) {
            m_failed = true;
            return nullptr;
        }
        m_read += piece->size;
        piece->last = m_read == m_size;
        m_finished = piece->last;
        const size_t keep = std::min(kDictionary, piece->input.size());
        m_tail.assign(piece->input.end() - static_cast<ptrdiff_t>(keep), piece->input.end());
        return piece;
    }

private:
    bool Read(uint8_t* to, size_t want) {
        if (m_fd < 0) {
            std::memcpy(to, m_bytes.data() + m_read, want);
            return true;
        }
        for (size_t got = 0; got < want;) {
            ssize_t n = ::read(m_fd, to + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

    size_t m_item;
    const std::vector<uint8_t>& m_bytes;
    int m_fd = -1;
    uint64_t m_size = 0;
    uint64_t m_read = 0;
    bool m_failed = false;
    bool m_finished = false;
    Method m_method = Method::Undecided;
    std::vector<uint8_t> m_tail;
};

}  // namespace

bool WriteClientZip(const fs::path& archive, const std::vector<ZipItem>& items, unsigned threads,
                    uint64_t* unpacked, std::string* error) {
    zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        *error = "cannot create " + archive.string();
        return false;
    }
    *unpacked = 0;
    uint32_t crc = 0;
    // Writes the pieces in order: the entry's header before its first, its sizes and sum after its last.
    auto deliver = [&](Piece& piece) {
        const ZipItem& item = items[piece.item];
        if (piece.failed) {
            *error = "cannot pack " + item.name;
            return false;
        }
        if (piece.first) {
            zip_fileinfo info = EntryInfo(item.executable);
            const bool stored = piece.method == Method::Stored;
            if (zipOpenNewFileInZip4_64(zip, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        stored ? 0 : Z_DEFLATED, stored ? 0 : 6, 1, -MAX_WBITS, DEF_MEM_LEVEL,
                                        Z_DEFAULT_STRATEGY, nullptr, 0, kMadeOnUnix, 0,
                                        piece.entrySize >= 0xFFFFFFFFu ? 1 : 0) != ZIP_OK) {
                *error = "cannot add " + item.name + " to the zip archive";
                return false;
            }
            crc = 0;
        }
        crc = static_cast<uint32_t>(crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.size)));
        if (zipWriteInFileInZip(zip, piece.coded.data(), static_cast<unsigned>(piece.coded.size())) !=
                ZIP_OK ||
            (piece.last && zipCloseFileInZipRaw64(zip, piece.entrySize, crc) != ZIP_OK)) {
            *error = "cannot pack " + item.name;
            return false;
        }
        if (piece.last) *unpacked += piece.entrySize;
        return true;
    };
    bool ok = true;
    Stream probe(1);
    {
        OrderedWork<Piece, Deflater> work(threads, deliver);
        for (size_t i = 0; ok && i < items.size(); ++i) {
            PieceReader reader(items[i], i);
            reader.DecideMethod(probe);
            while (std::unique_ptr<Piece> piece = reader.Next()) {
                if (!(ok = work.Submit(std::move(piece)))) break;
            }
            if (ok && reader.Failed()) {
                // What is in flight goes out first: a failure there is the one to tell.
                if (work.Finish()) *error = "cannot read " + items[i].file.string();
                ok = false;
            }
        }
        ok = work.Finish() && ok;
    }
    if (zipClose(zip, nullptr) != ZIP_OK && ok) {
        *error = "cannot write " + archive.string();
        ok = false;
    }
    return ok;
}
