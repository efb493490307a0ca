#include "publish/liza_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "patcher/liza.h"
#include "platform/files.h"
#include "publish/ordered_work.h"

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutBytes(std::vector<uint8_t>& out, uint32_t v, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The decoder ends its coded part with a literal step; the last bytes are literals so that step
// never runs past the end and no match is taken for a literal.
constexpr size_t kTailLiterals = 5;
constexpr uint32_t kMaxOffset = 131071;
// How far back a block's matches reach: the bytes before it that a worker gets with it.
constexpr size_t kHistory = kLizaWindow;
constexpr uint32_t kMaxCopy = 2050;

// The cheapest form for a match of offset and length (length at most 2050).
LizaForm CheapestForm(uint32_t offset, uint32_t length) {
    if (length == 3 && offset < 64) return LizaForm::Short;
    if (length == 3 && offset < 16384) return LizaForm::Near;
    if (length <= 18 && offset < 1024) return LizaForm::Medium;
    if (length <= 34 && offset < 65536) return LizaForm::Long;
    return LizaForm::Far;
}

// Prices in 31sts of a bit: the token's bytes and its flag, a 31st of a 4-byte control word.
constexpr uint32_t TokenPrice(uint32_t bytes) { return bytes * 8 * 31 + 32; }
constexpr uint32_t kLiteralPrice = TokenPrice(1);
constexpr uint32_t kRunPrice = TokenPrice(3);
constexpr uint32_t kUnreached = UINT32_MAX;

uint32_t CopyPrice(uint32_t offset, uint32_t length) {
    if (length == 3) return TokenPrice(offset < 64 ? 1 : offset < 16384 ? 2 : offset < 65536 ? 3 : 4);
    if (length <= 18 && offset < 1024) return TokenPrice(2);
    if (length <= 34 && offset < 65536) return TokenPrice(3);
    return TokenPrice(4);
}

size_t MatchLength(const uint8_t* a, const uint8_t* b, size_t max) {
    size_t n = 0;
    while (n + 8 <= max) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y)
            return n + static_cast<size_t>(std::endian::native == std::endian::little
                                               ? __builtin_ctzll(x ^ y)
                                               : __builtin_clzll(x ^ y)) /
                           8;
        n += 8;
    }
    while (n < max && a[n] == b[n]) ++n;
    return n;
}

// Lays out the tokens of one block into a buffer large enough for the worst case.
class BlockWriter {
public:
    explicit BlockWriter(std::vector<uint8_t>& out) : m_out(out) {}

    void Literal(uint8_t byte) {
        Flag(false);
        m_out.push_back(byte);
    }
    void Copy(uint32_t offset, uint32_t length) {
        Flag(true);
        const uint32_t field = length - 3;
        switch (CheapestForm(offset, length)) {
            case LizaForm::Short:
                PutBytes(m_out, offset << 2, 1);
                break;
            case LizaForm::Near:
                PutBytes(m_out, (offset << 2) | 1, 2);
                break;
            case LizaForm::Medium:
                PutBytes(m_out, (offset << 6) | (field << 2) | 2, 2);
                break;
            case LizaForm::Long:
                PutBytes(m_out, (offset << 8) | (field << 3) | 3, 3);
                break;
            case LizaForm::Far:
                PutBytes(m_out, (offset << 15) | (field << 4) | 7, 4);
                break;
        }
    }
    void Run(uint32_t count, uint8_t value) {
        Flag(true);
        PutBytes(m_out, (static_cast<uint32_t>(value) << 16) | (count << 4) | 0xF, 3);
    }
    // Closes the last group. A block that others follow fills it up with runs of nothing, so the next
    // block starts with a control word of its own.
    void Finish(bool last) {
        if (!m_open) return;
        while (!last && m_flags < 31) Run(0, 0);
        LizaStore32(m_out.data() + m_controlAt, m_control | 0x80000000u);
    }

private:
    void Flag(bool match) {
        if (m_flags == 31) {
            if (m_open) LizaStore32(m_out.data() + m_controlAt, m_control | 0x80000000u);
            m_open = true;
            m_controlAt = m_out.size();
            Put32(m_out, 0);
            m_control = 0;
            m_flags = 0;
        }
        if (match) m_control |= 1u << m_flags;
        ++m_flags;
    }

    std::vector<uint8_t>& m_out;
    size_t m_controlAt = 0;
    uint32_t m_control = 0;
    int m_flags = 31;
    bool m_open = false;
};

struct Candidate {
    uint32_t offset;
    uint32_t length;
    uint32_t from;  // lengths up to this one are served as cheaply by a nearer candidate
};

constexpr int kHashBits = 16;
constexpr int kHash3Bits = 15;
constexpr int kChainDepth = 24;
constexpr int kMaxCandidates = kChainDepth + 1;
constexpr uint32_t kNone = UINT32_MAX;

// Positions of the bytes seen so far by their first 4 bytes (a hash chain over the window) and the
// nearest position of each 3 bytes, for the short copies.
class MatchFinder {
public:
    MatchFinder() : m_head(size_t{1} << kHashBits), m_head3(size_t{1} << kHash3Bits), m_chain(kHistory) {}

    void Reset(const uint8_t* base, size_t size) {
        m_base = base;
        m_size = size;
        m_next = 0;
        std::fill(m_head.begin(), m_head.end(), kNone);
        std::fill(m_head3.begin(), m_head3.end(), kNone);
    }

    // Positions before p are not recorded: data that does not compress is passed over.
    void SkipTo(size_t p) { m_next = std::max(m_next, p); }

    // The copies for position p (which has 4 bytes after it), nearest first, each longer than the one
    // before; records p and every position before it.
    int Find(size_t p, uint32_t maxLength, Candidate* out) {
        InsertUpTo(p);
        const uint8_t* at = m_base + p;
        const uint32_t word = LizaLoad32(at);
        const uint32_t position = static_cast<uint32_t>(p);
        int n = 0;
        uint32_t best = 2;
        uint32_t& near = m_head3[Hash3(word)];
        if (near != kNone && position - near >= kLizaMinOffset && position - near <= kMaxOffset &&
            ((LizaLoad32(m_base + near) ^ word) & 0xFFFFFF) == 0) {
            best = static_cast<uint32_t>(MatchLength(m_base + near, at, maxLength));
            out[n++] = {position - near, best, 2};
        }
        near = position;
        uint32_t& head = m_head[Hash4(word)];
        uint32_t candidate = head;
        m_chain[p & (kHistory - 1)] = candidate;
        head = position;
        m_next = p + 1;
        for (int depth = kChainDepth; depth > 0 && candidate != kNone && best < maxLength; --depth) {
            const uint32_t distance = position - candidate;
            if (distance > kMaxOffset) break;
            const uint8_t* match = m_base + candidate;
            if (distance >= kLizaMinOffset && match[best] == at[best] && LizaLoad32(match) == word) {
                const uint32_t length = static_cast<uint32_t>(MatchLength(match, at, maxLength));
                if (length > best) {
                    out[n++] = {distance, length, best};
                    best = length;
                }
            }
            const uint32_t next = m_chain[candidate & (kHistory - 1)];
            if (next >= candidate) break;
            candidate = next;
        }
        return n;
    }

private:
    static uint32_t Hash4(uint32_t word) { return (word * 2654435761u) >> (32 - kHashBits); }
    static uint32_t Hash3(uint32_t word) { return ((word << 8) * 2654435761u) >> (32 - kHash3Bits); }

    void InsertUpTo(size_t p) {
        const size_t stop = std::min(p, m_size >= 4 ? m_size - 3 : 0);
        for (; m_next < stop; ++m_next) {
            const uint32_t word = LizaLoad32(m_base + m_next);
            uint32_t& head = m_head[Hash4(word)];
            m_chain[m_next & (kHistory - 1)] = head;
            head = static_cast<uint32_t>(m_next);
            m_head3[Hash3(word)] = static_cast<uint32_t>(m_next);
        }
        m_next = std::max(m_next, p);
    }

    const uint8_t* m_base = nullptr;
    size_t m_size = 0;
    size_t m_next = 0;
    std::vector<uint32_t> m_head;
    std::vector<uint32_t> m_head3;
    std::vector<uint32_t> m_chain;
};

// A copy or run at least this long is taken as soon as it is found: past 35 bytes every length costs
// the same, so a longer look would gain next to nothing.
constexpr uint32_t kTakeAtOnce = 32;
// The farthest one optimal parse looks ahead before it settles what it has.
constexpr size_t kParseWindow = 4096;
// Within a copy or run of at least kDense bytes, positions are looked at again only from kDenseEnd
// bytes before its end: a token that starts inside it seldom pays, and the looking costs most.
constexpr uint32_t kDense = 16;
constexpr uint32_t kDenseEnd = 4;

// Codes one block: the cheapest tokens for it, found by a shortest-path parse over the copies, runs
// and literals at each position. No token has a state, so the parse is exact for the copies found.
class BlockEncoder {
public:
    BlockEncoder() : m_nodes(kParseWindow + kTakeAtOnce + 1) {}

    // Codes data[start, end) of the buffer data[0, end), whose first bytes are history. From limit on
    // only literals are written. A block that is not the last ends on a whole control word.
    void Encode(const uint8_t* data, size_t start, size_t end, size_t limit, bool last,
                std::vector<uint8_t>& out) {
        m_data = data;
        m_end = end;
        m_limit = std::max(start, std::min(limit, end));
        m_finder.Reset(data, end);
        m_finder.SkipTo(start >= kHistory ? start - kHistory : 0);
        out.clear();
        out.reserve((end - start) + (end - start) / 31 * 4 + 128);
        BlockWriter writer(out);
        m_writer = &writer;
        size_t p = start;
        size_t misses = 0;
        while (p < m_limit) {
            const Found found = Look(p);
            if (found.longest >= 3) {
                misses = 0;
                p = Parse(p, found);
                continue;
            }
            // Where nothing compresses, positions are looked at ever more sparsely, and their bytes go
            // out as literals.
            const size_t step = std::min<size_t>(1 + (++misses >> 6), 32);
            const size_t stop = std::min(p + step, m_limit);
            for (; p < stop; ++p) writer.Literal(data[p]);
            if (step > 1) m_finder.SkipTo(p);
        }
        for (; p < end; ++p) writer.Literal(data[p]);
        writer.Finish(last);
    }

private:
    struct Found {
        int count = 0;
        uint32_t run = 0;      // bytes equal to the first from here, when at least 3
        uint32_t longest = 0;  // of the copies and the run
    };
    struct Node {
        uint32_t price;
        uint32_t offset;  // 0: a literal (length 1) or a run
        uint32_t length;
    };

    Found Look(size_t p) {
        Found found;
        if (p + 4 > m_end || p + 3 > m_limit) return found;
        const uint32_t maxLength = static_cast<uint32_t>(m_limit - p);
        found.count = m_finder.Find(p, maxLength, m_candidates);
        if (found.count > 0) found.longest = m_candidates[found.count - 1].length;
        const uint8_t* at = m_data + p;
        if (at[0] == at[1] && at[0] == at[2]) {
            const size_t run = MatchLength(at, at + 1, maxLength - 1) + 1;
            found.run = static_cast<uint32_t>(run);
            found.longest = std::max(found.longest, found.run);
        }
        return found;
    }

    void Relax(size_t to, uint32_t price, uint32_t offset, uint32_t length) {
        Node& node = m_nodes[to];
        if (price < node.price) node = {price, offset, length};
    }

    // Writes a copy or run of any length as tokens within their limits.
    void Emit(uint32_t offset, uint32_t length, size_t p) {
        while (length > 0) {
            if (offset == 0) {
                const uint32_t count = std::min(length, kLizaMaxRun);
                m_writer->Run(count, m_data[p]);
                length -= count;
                p += count;
                continue;
            }
            uint32_t piece = std::min(length, kMaxCopy);
            if (length - piece > 0 && length - piece < 3) piece = length - 3;
            m_writer->Copy(offset, piece);
            length -= piece;
            p += piece;
        }
    }

    // Writes the cheapest way from start to start + end found by the parse.
    void EmitPath(size_t start, size_t end) {
        m_path.clear();
        for (size_t at = end; at > 0; at -= m_nodes[at].length) m_path.push_back(static_cast<uint32_t>(at));
        size_t from = 0;
        for (auto it = m_path.rbegin(); it != m_path.rend(); ++it) {
            const Node& node = m_nodes[*it];
            if (node.length == 1 && node.offset == 0) {
                m_writer->Literal(m_data[start + from]);
            } else {
                Emit(node.offset, node.length, start + from);
            }
            from = *it;
        }
    }

    // The shortest path from start through the tokens that start at each position, up to a position
    // no token found reaches past; returns that position.
    size_t Parse(size_t start, Found found) {
        m_nodes[0].price = 0;
        size_t reach = 0;
        size_t at = 0;
        size_t lookFrom = 0;
        for (;;) {
            const size_t p = start + at;
            if (at > 0) found = at >= lookFrom ? Look(p) : Found{};
            if (found.longest >= kTakeAtOnce) {
                EmitPath(start, at);
                const bool run = found.run >= found.longest;
                Emit(run ? 0 : m_candidates[found.count - 1].offset, found.longest, p);
                return p + found.longest;
            }
            const size_t farthest = at + found.longest;
            if (found.longest >= kDense) lookFrom = std::max(lookFrom, farthest - kDenseEnd);
            for (size_t i = reach + 1; i <= std::max(farthest, at + 1); ++i) m_nodes[i].price = kUnreached;
            reach = std::max({reach, farthest, at + 1});
            const uint32_t base = m_nodes[at].price;
            Relax(at + 1, base + kLiteralPrice, 0, 1);
            for (int i = 0; i < found.count; ++i) {
                const Candidate& c = m_candidates[i];
                for (uint32_t length = std::max<uint32_t>(c.from + 1, 3); length <= c.length; ++length)
                    Relax(at + length, base + CopyPrice(c.offset, length), c.offset, length);
            }
            for (uint32_t length = 3; length <= found.run; ++length)
                Relax(at + length, base + kRunPrice, 0, length);
            ++at;
            if (at >= reach || at >= kParseWindow || start + at >= m_limit) break;
        }
        EmitPath(start, at);
        return start + at;
    }

    const uint8_t* m_data = nullptr;
    size_t m_end = 0;
    size_t m_limit = 0;
    MatchFinder m_finder;
    BlockWriter* m_writer = nullptr;
    Candidate m_candidates[kMaxCandidates];
    std::vector<Node> m_nodes;
    std::vector<uint32_t> m_path;
};

}  // namespace

LizaFormLimits LizaLimitsOf(LizaForm form) {
    switch (form) {
        case LizaForm::Short:
            return {3, 63, 1};
        case LizaForm::Near:
            return {3, 16383, 2};
        case LizaForm::Medium:
            return {18, 1023, 2};
        case LizaForm::Long:
            return {34, 65535, 3};
        case LizaForm::Far:
            break;
    }
    return {2050, 131071, 4};
}

void LizaTokenWriter::Flag(bool match) {
    if (m_flags == 31) {
        if (!m_payload.empty()) LizaStore32(m_payload.data() + m_controlAt, m_control | 0x80000000u);
        m_controlAt = m_payload.size();
        Put32(m_payload, 0);
        m_control = 0;
        m_flags = 0;
    }
    if (match) m_control |= 1u << m_flags;
    ++m_flags;
}

void LizaTokenWriter::Literal(uint8_t byte) {
    Flag(false);
    m_payload.push_back(byte);
}

void LizaTokenWriter::Copy(LizaForm form, uint32_t offset, uint32_t length) {
    Flag(true);
    uint32_t lengthField = length - 3;
    switch (form) {
        case LizaForm::Short:
            PutBytes(m_payload, (offset & 0x3F) << 2, 1);
            break;
        case LizaForm::Near:
            PutBytes(m_payload, ((offset & 0x3FFF) << 2) | 1, 2);
            break;
        case LizaForm::Medium:
            PutBytes(m_payload, ((offset & 0x3FF) << 6) | ((lengthField & 0xF) << 2) | 2, 2);
            break;
        case LizaForm::Long:
            PutBytes(m_payload, ((offset & 0xFFFF) << 8) | ((lengthField & 0x1F) << 3) | 3, 3);
            break;
        case LizaForm::Far:
            PutBytes(m_payload, ((offset & 0x1FFFF) << 15) | ((lengthField & 0x7FF) << 4) | 7, 4);
            break;
    }
}

void LizaTokenWriter::Run(uint32_t count, uint8_t value) {
    Flag(true);
    PutBytes(m_payload, (static_cast<uint32_t>(value) << 16) | ((count & 0xFFF) << 4) | 0xF, 3);
}

std::vector<uint8_t> LizaTokenWriter::Finish() {
    if (!m_payload.empty()) LizaStore32(m_payload.data() + m_controlAt, m_control | 0x80000000u);
    m_flags = 31;
    m_controlAt = 0;
    m_control = 0;
    return std::move(m_payload);
}

void LizaFillHeader(uint8_t header[32], uint64_t containerSize, uint32_t unpackedSize, bool coded) {
    std::memset(header, 0, 32);
    LizaStore32(header, kLizaMagic);
    LizaStore32(header + 4, kLizaLevel);
    LizaStore32(header + 8, static_cast<uint32_t>(containerSize));
    LizaStore32(header + 12, unpackedSize);
    LizaStore32(header + 16, coded ? 1 : 0);
}

std::vector<uint8_t> LizaContainer(std::span<const uint8_t> payload, uint32_t unpackedSize, bool coded) {
    std::vector<uint8_t> out(kLizaHeaderSize);
    out.reserve(kLizaHeaderSize + payload.size() + kLizaTrailerSize);
    LizaFillHeader(out.data(), kLizaHeaderSize + payload.size() + kLizaTrailerSize, unpackedSize, coded);
    out.insert(out.end(), payload.begin(), payload.end());
    Put32(out, kLizaMagic);
    return out;
}

// One block on its way: the bytes before it that its copies may reach, its own bytes, and its code.
struct LizaJob {
    std::vector<uint8_t> input;
    size_t start = 0;  // where the block's own bytes begin in input
    size_t limit = 0;  // from here on only literals
    bool last = false;
    std::vector<uint8_t> coded;
};

// A worker's coder, made once on each worker thread.
struct BlockWorker {
    void operator()(LizaJob& job) {
        encoder.Encode(job.input.data(), job.start, job.input.size(), job.limit, job.last, job.coded);
        std::vector<uint8_t>().swap(job.input);
    }
    BlockEncoder encoder;
};

unsigned WorkerCount(const LizaEncoderOptions& options) {
    return options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
}

struct LizaEncoder::Impl {
    Impl(uint64_t size, Sink sink, LizaEncoderOptions options)
        : size(size),
          sink(std::move(sink)),
          blockSize(std::max<size_t>(options.blockSize, 1)),
          current(std::make_unique<LizaJob>()),
          work(WorkerCount(options), [this](LizaJob& job) {
              if (job.coded.empty()) return true;
              coded += job.coded.size();
              return this->sink(job.coded);
          }) {
        current->input.reserve(blockSize);
    }

    // Hands the block being filled to the workers and starts the next with its history.
    void Submit() {
        const uint64_t blockStart = received - (current->input.size() - current->start);
        const uint64_t tailStart = size > kTailLiterals ? size - kTailLiterals : 0;
        current->limit =
            current->start + static_cast<size_t>(tailStart > blockStart ? tailStart - blockStart : 0);
        current->last = received == size;
        auto next = std::make_unique<LizaJob>();
        const size_t keep = std::min(kHistory, current->input.size());
        next->input.reserve(keep + blockSize);
        next->input.assign(current->input.end() - static_cast<ptrdiff_t>(keep), current->input.end());
        next->start = keep;
        failed = !work.Submit(std::move(current)) || failed;
        current = std::move(next);
    }

    uint64_t size;
    Sink sink;
    size_t blockSize;
    uint64_t received = 0;
    uint64_t coded = 0;
    bool failed = false;
    std::unique_ptr<LizaJob> current;
    // Last, so its workers are joined before anything they use goes.
    OrderedWork<LizaJob, BlockWorker> work;
};

LizaEncoder::LizaEncoder(uint64_t size, Sink sink, LizaEncoderOptions options)
    : m_impl(std::make_unique<Impl>(size, std::move(sink), options)) {}

LizaEncoder::~LizaEncoder() = default;

bool LizaEncoder::Write(std::span<const uint8_t> data) {
    Impl& s = *m_impl;
    if (data.size() > s.size - s.received) s.failed = true;
    while (!s.failed && !data.empty()) {
        // The decoder reads everything after its last coded step as literals: the last block takes the
        // last five bytes whole, so no block's filling falls among them.
        const uint64_t filled = s.current->input.size() - s.current->start;
        const uint64_t blockEnd = s.received - filled + s.blockSize;
        const size_t room = s.size - blockEnd < kTailLiterals ? static_cast<size_t>(s.size - s.received)
                                                              : static_cast<size_t>(s.blockSize - filled);
        const size_t take = std::min(room, data.size());
        s.current->input.insert(s.current->input.end(), data.begin(),
                                data.begin() + static_cast<ptrdiff_t>(take));
        s.received += take;
        data = data.subspan(take);
        if (take == room) s.Submit();
    }
    return !s.failed;
}

bool LizaEncoder::Finish() {
    Impl& s = *m_impl;
    if (!s.failed && s.received != s.size) s.failed = true;
    if (!s.failed && s.current->input.size() > s.current->start) s.Submit();
    s.failed = !s.work.Finish() || s.failed;
    return !s.failed;
}

uint64_t LizaEncoder::CodedSize() const { return m_impl->coded; }

std::vector<uint8_t> LizaPack(std::span<const uint8_t> data, bool stored) {
    const uint32_t size = static_cast<uint32_t>(data.size());
    if (stored) return LizaContainer(data, size, false);
    std::vector<uint8_t> out(kLizaHeaderSize);
    LizaEncoder encoder(data.size(), [&out](std::span<const uint8_t> coded) {
        out.insert(out.end(), coded.begin(), coded.end());
        return true;
    });
    encoder.Write(data);
    encoder.Finish();
    Put32(out, kLizaMagic);
    LizaFillHeader(out.data(), out.size(), size, true);
    return out;
}

namespace {

// Writes a file from its start through one buffer, and keeps the errno of the first failure.
class FileWriter {
public:
    explicit FileWriter(int fd) : m_fd(fd), m_buffer(size_t{1} << 20) {}

    bool Write(std::span<const uint8_t> data) {
        while (!data.empty() && m_error == 0) {
            if (m_used == m_buffer.size()) Flush();
            const size_t n = std::min(data.size(), m_buffer.size() - m_used);
            std::memcpy(m_buffer.data() + m_used, data.data(), n);
            m_used += n;
            data = data.subspan(n);
        }
        return m_error == 0;
    }
    bool Flush() {
        if (m_error == 0 && m_used > 0 &&
            platform::WriteAt(m_fd, m_offset, m_buffer.data(), m_used, &m_error))
            m_offset += m_used;
        m_used = 0;
        return m_error == 0;
    }
    // Writes bytes at a place already written, and ends the file where the writing ended.
    bool Patch(uint64_t at, std::span<const uint8_t> data) {
        if (!Flush()) return false;
        if (platform::WriteAt(m_fd, at, data.data(), data.size(), &m_error) &&
            !platform::TruncateFile(m_fd, m_offset))
            m_error = EIO;
        return m_error == 0;
    }
    void Restart() {
        m_offset = 0;
        m_used = 0;
    }
    uint64_t Written() const { return m_offset + m_used; }
    int Error() const { return m_error; }

private:
    int m_fd;
    std::vector<uint8_t> m_buffer;
    size_t m_used = 0;
    uint64_t m_offset = 0;
    int m_error = 0;
};

}  // namespace

bool LizaPackToFile(int fd, uint64_t size, const LizaSource& source, LizaPacking packing, LizaPacked* packed,
                    std::string* error, LizaEncoderOptions options) {
    if (size > UINT32_MAX - kLizaHeaderSize - kLizaTrailerSize) {
        *error = "too large for a LIZA container";
        return false;
    }
    FileWriter out(fd);
    uint8_t trailer[kLizaTrailerSize];
    LizaStore32(trailer, kLizaMagic);
    uint8_t header[kLizaHeaderSize] = {};
    auto failedWrite = [&] {
        *error = std::string("cannot write the container: ") + std::strerror(out.Error());
        return false;
    };
    auto finish = [&](bool coded) {
        if (!out.Write(trailer)) return failedWrite();
        packed->containerSize = out.Written();
        packed->coded = coded;
        LizaFillHeader(header, packed->containerSize, static_cast<uint32_t>(size), coded);
        return out.Patch(0, header) || failedWrite();
    };
    // A source that stopped says why, unless the writing stopped it or it gave more than it announced.
    auto failedSource = [&] {
        if (out.Error() != 0) return failedWrite();
        if (error->empty()) *error = "changed size while it was packed";
        return false;
    };
    const uint64_t storedSize = kLizaHeaderSize + size + kLizaTrailerSize;
    if (packing != LizaPacking::Stored) {
        if (!out.Write(header)) return failedWrite();
        LizaEncoder encoder(
            size, [&out](std::span<const uint8_t> coded) { return out.Write(coded); }, options);
        if (!source([&encoder](std::span<const uint8_t> data) { return encoder.Write(data); }, error) ||
            !encoder.Finish())
            return failedSource();
        const uint64_t codedSize = kLizaHeaderSize + encoder.CodedSize() + kLizaTrailerSize;
        if (codedSize > UINT32_MAX && packing == LizaPacking::Coded) {
            *error = "too large for a LIZA container once coded";
            return false;
        }
        if (packing == LizaPacking::Coded || (codedSize < storedSize && codedSize <= UINT32_MAX))
            return finish(true);
        out.Restart();
    }
    if (!out.Write(header)) return failedWrite();
    uint64_t given = 0;
    auto write = [&](std::span<const uint8_t> data) {
        given += data.size();
        return given <= size && out.Write(data);
    };
    if (!source(write, error) || given != size) return failedSource();
    return finish(false);
}
