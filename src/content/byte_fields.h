// Little-endian numbers and sized texts in the chunked release's own files (index, journal, cache).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace content {

// Appends little-endian numbers and length-prefixed texts to one string, returned by Result.
class Writer {
public:
    void Bytes(const void* data, size_t size) { m_text.append(static_cast<const char*>(data), size); }
    template <typename T>
    void Number(T value) {
        unsigned char bytes[sizeof(T)];
        // Least significant byte first: a uint32_t of 0x01020304 is written as 04 03 02 01.
        for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
        Bytes(bytes, sizeof bytes);
    }
    void Text(std::string_view text) {
        // The size takes four bytes before the text's bytes.
        Number(static_cast<uint32_t>(text.size()));
        Bytes(text.data(), text.size());
    }
    // A text of at most 65535 bytes, its size in two bytes.
    void ShortText(std::string_view text) {
        Number(static_cast<uint16_t>(text.size()));
        Bytes(text.data(), text.size());
    }
    std::string& Result() { return m_text; }

private:
    std::string m_text;
};

// Reads what Writer writes from a view of the bytes; the caller must keep those bytes alive. Every
// read returns false when too few bytes remain.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_rest(bytes) {}
    bool Bytes(void* out, size_t size) {
        // A short read consumes nothing.
        if (m_rest.size() < size) return false;
        std::memcpy(out, m_rest.data(), size);
        m_rest.remove_prefix(size);
        return true;
    }
    template <typename T>
    bool Number(T& value) {
        unsigned char bytes[sizeof(T)];
        if (!Bytes(bytes, sizeof bytes)) return false;
        value = 0;
        // Rebuilds the value least significant byte first, so bytes 04 03 02 01 give 0x01020304.
        for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
        return true;
    }
    bool Text(std::string& out, size_t max) {
        uint32_t size = 0;
        // A size above max, or above what is left, is refused before any text is copied.
        if (!Number(size) || size > max || size > m_rest.size()) return false;
        out.assign(m_rest.data(), size);
        m_rest.remove_prefix(size);
        return true;
    }
    bool ShortText(std::string& out) {
        uint16_t size = 0;
        // Bounded only by the bytes left and by the two-byte size itself, at most 65535.
        if (!Number(size) || size > m_rest.size()) return false;
        out.assign(m_rest.data(), size);
        m_rest.remove_prefix(size);
        return true;
    }
    // Lets parsers bound a count by the bytes that remain and check that nothing is left over.
    size_t Left() const { return m_rest.size(); }

private:
    std::string_view m_rest;
};

}  // namespace content
