// The publishing side of the LIZA container: a token writer that lays out control words and tokens
// as the decoder reads them, and an encoder that finds matches and runs in a stream of any length,
// block by block on worker threads, with memory bounded whatever the size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The match forms, named by their low bits.
enum class LizaForm {
    Short,   // "00": length 3, offset below 64, 1 byte
    Near,    // "01": length 3, offset below 16384, 2 bytes
    Medium,  // "10": length 3 to 18, offset below 1024, 2 bytes
    Long,    // "011": length 3 to 34, offset below 65536, 3 bytes
    Far,     // "0111": length 3 to 2050, offset below 131072, 4 bytes
};

struct LizaFormLimits {
    uint32_t maxLength;
    uint32_t maxOffset;
    uint32_t tokenBytes;
};

LizaFormLimits LizaLimitsOf(LizaForm form);

inline constexpr uint32_t kLizaMaxRun = 4095;
inline constexpr uint32_t kLizaMinOffset = 4;

// Writes one coded payload. Tokens go in output order; the caller keeps them valid (offsets of at
// least 4 within the output so far, the last bytes as literals) unless it means to build a damaged
// stream.
class LizaTokenWriter {
public:
    void Literal(uint8_t byte);
    // Fields beyond a form's widths are cut to them.
    void Copy(LizaForm form, uint32_t offset, uint32_t length);
    void Run(uint32_t count, uint8_t value);
    // Any group started gets its sentinel; returns the payload.
    std::vector<uint8_t> Finish();

private:
    void Flag(bool match);
    std::vector<uint8_t> m_payload;
    size_t m_controlAt = 0;
    uint32_t m_control = 0;
    int m_flags = 31;
};

// A whole container around a payload: header, payload, trailing magic.
std::vector<uint8_t> LizaContainer(std::span<const uint8_t> payload, uint32_t unpackedSize, bool coded);

// The 32 bytes of a container's header.
void LizaFillHeader(uint8_t header[32], uint64_t containerSize, uint32_t unpackedSize, bool coded);

struct LizaEncoderOptions {
    unsigned threads = 0;                // workers; 0: one per processor
    size_t blockSize = size_t{4} << 20;  // bytes coded by one worker at a time
};

// Codes a payload of a size known in advance, handed over in order through Write. The payload is cut
// into blocks that workers code at the same time; each block may copy from the 128 KiB before it, and
// every block but the last is filled up to a whole control word with runs of nothing, so the coded
// blocks simply follow one another. Where the blocks fall depends only on the block size, so the same
// bytes always give the same code. The coded bytes go to the sink in order, always on the thread that
// calls Write and Finish. Memory stays at a few blocks per worker whatever the size.
class LizaEncoder {
public:
    using Sink = std::function<bool(std::span<const uint8_t>)>;
    LizaEncoder(uint64_t size, Sink sink, LizaEncoderOptions options = {});
    ~LizaEncoder();
    LizaEncoder(const LizaEncoder&) = delete;
    LizaEncoder& operator=(const LizaEncoder&) = delete;

    // False once the sink refused bytes or more than the announced size was given.
    bool Write(std::span<const uint8_t> data);
    // Codes what is left; false when the sink refused bytes or the announced size was not reached.
    bool Finish();
    // Bytes of coded payload handed to the sink.
    uint64_t CodedSize() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Packs data into a container: coded unless stored is asked for.
std::vector<uint8_t> LizaPack(std::span<const uint8_t> data, bool stored = false);

// How a container written to a file holds its payload: coded, stored, or whichever is smaller (the
// stored one when coding would not make it smaller).
enum class LizaPacking { Smaller, Coded, Stored };

// Gives the bytes to pack, in order, to write; false when it could not (it says why in error). It is
// called a second time when a coded container turns out no smaller than the stored one.
using LizaSource = std::function<bool(const LizaEncoder::Sink& write, std::string* error)>;

struct LizaPacked {
    uint64_t containerSize = 0;
    bool coded = false;
};

// Writes the container of the size bytes that source gives to the file fd, from its start, through
// bounded buffers. False, with error saying why, when the source or a write failed.
bool LizaPackToFile(int fd, uint64_t size, const LizaSource& source, LizaPacking packing, LizaPacked* packed,
                    std::string* error, LizaEncoderOptions options = {});
