// Little-endian values on a buffered byte stream.
//
// Readers return 1 when the whole value was read and 0 when the stream ended
// (or failed) first; on 0 the destination is untouched and the bytes already
// fetched stay consumed. Callers that must tell a read error from end of file
// ask ferror() afterwards. Writers put the bytes lowest first; they report
// nothing, so callers check ferror()/fflush() on the stream once at the end.
#pragma once

#include <cstdint>
#include <cstdio>

// Reads a 32-bit little-endian value into *dst; 1 on success, 0 at end of file.
int read_u32le(std::uint32_t *dst, std::FILE *stream);
// Reads a 16-bit little-endian value into *dst; 1 on success, 0 at end of file.
int read_u16le(std::uint16_t *dst, std::FILE *stream);
// Reads one byte into *dst; 1 on success, 0 at end of file.
int read_u8(std::uint8_t *dst, std::FILE *stream);

// Puts the four bytes of value, lowest first.
void write_u32le(std::uint32_t value, std::FILE *stream);
// Puts the two bytes of value, lowest first.
void write_u16le(std::uint16_t value, std::FILE *stream);
// Puts one byte.
void write_u8(std::uint8_t value, std::FILE *stream);
