// The little-endian stream primitives on real stdio streams.
#include "common/stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A read-only stream over the given bytes.
std::FILE *stream_of(const std::string &bytes) {
    std::FILE *f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

std::string contents(std::FILE *f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::getc(f)) != EOF;) {
        s.push_back(static_cast<char>(c));
    }
    return s;
}

TEST(Stream, ReadsLowestByteFirst) {
    std::FILE *f = stream_of("\x01\x02\x03\x04\xff\xff\x7f");
    std::uint32_t v32 = 0;
    std::uint16_t v16 = 0;
    std::uint8_t v8 = 0;
    EXPECT_EQ(read_u32le(&v32, f), 1);
    EXPECT_EQ(v32, 0x04030201u);
    EXPECT_EQ(read_u16le(&v16, f), 1);
    EXPECT_EQ(v16, 0xFFFF);
    EXPECT_EQ(static_cast<std::int16_t>(v16), -1);
    EXPECT_EQ(read_u8(&v8, f), 1);
    EXPECT_EQ(v8, 0x7F);
    EXPECT_EQ(read_u8(&v8, f), 0);
    std::fclose(f);
}

TEST(Stream, ShortReadLeavesDestinationAndConsumesBytes) {
    struct Case {
        std::string bytes;
        int width;
    };
    for (const Case &c : {Case{"", 4}, Case{"\x01\x02\x03", 4}, Case{"", 2}, Case{"\x01", 2}}) {
        std::FILE *f = stream_of(c.bytes);
        std::uint32_t v32 = 0xAAAAAAAA;
        std::uint16_t v16 = 0xBBBB;
        const int r = c.width == 4 ? read_u32le(&v32, f) : read_u16le(&v16, f);
        EXPECT_EQ(r, 0) << c.bytes.size() << " bytes, width " << c.width;
        EXPECT_EQ(v32, 0xAAAAAAAAu);
        EXPECT_EQ(v16, 0xBBBB);
        EXPECT_EQ(std::getc(f), EOF);  // the partial bytes were consumed
        std::fclose(f);
    }
}

TEST(Stream, WritesLowestByteFirstAndRoundTrips) {
    std::FILE *f = std::tmpfile();
    write_u32le(0x04030201u, f);
    write_u16le(0xBEEF, f);
    write_u8(0x00, f);
    write_u32le(0xDEADBEEF, f);
    EXPECT_EQ(contents(f), std::string("\x01\x02\x03\x04\xef\xbe\x00\xef\xbe\xad\xde", 11));
    std::rewind(f);
    std::uint32_t a = 0, d = 0;
    std::uint16_t b = 0;
    std::uint8_t c = 1;
    EXPECT_TRUE(read_u32le(&a, f) && read_u16le(&b, f) && read_u8(&c, f) && read_u32le(&d, f));
    EXPECT_EQ(a, 0x04030201u);
    EXPECT_EQ(b, 0xBEEF);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(d, 0xDEADBEEFu);
    std::fclose(f);
}

}  // namespace
