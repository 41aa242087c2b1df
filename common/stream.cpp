/*
 * Reads and writes fixed-width little-endian integers on a stdio stream one byte at a time. Each
 * reader fetches all its bytes into a local array through get_bytes before touching *dst, so a
 * short read leaves the destination as it was. The value is then built by shifting byte k left by
 * 8·k bits. Writers put the low byte first and check nothing.
 */
#include "common/stream.h"

namespace {

// Fetches `count` bytes into b; false as soon as one get meets end of file,
// without trying the bytes after it.
bool get_bytes(unsigned char *b, int count, std::FILE *stream) {
    for (int i = 0; i < count; ++i) {
        int c = std::getc(stream);
        if (c == EOF) {
            return false;
        }
        b[i] = static_cast<unsigned char>(c);
    }
    return true;
}

}  // namespace

int read_u32le(std::uint32_t *dst, std::FILE *stream) {
    unsigned char b[4];
    if (!get_bytes(b, 4, stream)) {
        return 0;
    }
    *dst = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return 1;
}

int read_u16le(std::uint16_t *dst, std::FILE *stream) {
    unsigned char b[2];
    if (!get_bytes(b, 2, stream)) {
        return 0;
    }
    *dst = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return 1;
}

int read_u8(std::uint8_t *dst, std::FILE *stream) {
    unsigned char b;
    if (!get_bytes(&b, 1, stream)) {
        return 0;
    }
    *dst = b;
    return 1;
}

void write_u32le(std::uint32_t value, std::FILE *stream) {
    // Example: 0x12345678 goes out as the bytes 78 56 34 12.
    std::putc(static_cast<int>(value & 0xFF), stream);
    std::putc(static_cast<int>((value >> 8) & 0xFF), stream);
    std::putc(static_cast<int>((value >> 16) & 0xFF), stream);
    // The top byte needs no mask: a 32-bit value shifted right by 24 has only 8 bits left.
    std::putc(static_cast<int>(value >> 24), stream);
}

void write_u16le(std::uint16_t value, std::FILE *stream) {
    std::putc(value & 0xFF, stream);
    std::putc(value >> 8, stream);
}

void write_u8(std::uint8_t value, std::FILE *stream) {
    std::putc(value, stream);
}
