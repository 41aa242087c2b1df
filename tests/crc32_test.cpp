// The codes checksum: known answers, the streaming property, and agreement
// with an independent bit-at-a-time CRC.
#include "common/crc32.h"
#include "common/codes_format.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace tessa;

// The CRC defined bit by bit, with no table: each message bit, top bit of each
// byte first, enters at bit 31 of the register.
std::uint32_t crc_bitwise(std::uint32_t crc, const std::vector<std::uint8_t> &data) {
    for (std::uint8_t byte : data) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = ((crc >> 31) ^ (byte >> bit)) & 1;
            crc = (crc << 1) ^ (top ? 0x04C11DB7u : 0);
        }
    }
    return crc;
}

std::vector<std::uint8_t> bytes(const std::string &s) {
    return {s.begin(), s.end()};
}

using tessa::test::random_bytes;

TEST(Crc32, KnownAnswers) {
    // The 18-byte payload of one group "X" holding one cheat "Y" with one code line 1, 2.
    const std::string example("\x01\x00\x02X\x00\x01\x00\x02Y\x00\x01\x00\x00\x00\x02\x00\x00\x00",
                              18);
    struct Row {
        std::string data;
        std::uint32_t crc;       // crc32_msb from 0
        std::uint32_t checksum;  // codes_checksum
    };
    const Row rows[] = {
        {"", 0x00000000, 0x5FA27ED6},
        {"123456789", 0x89A1897F, 0x89A1897F ^ 0x5FA27ED6},
        {"abc", 0x2C17398C, 0x73B5475A},
        {example, 0xE7724105 ^ 0x5FA27ED6, 0xE7724105},
        // A CRC from 0 cannot see leading zero bytes: any all-zero payload
        // checks like the empty one.
        {std::string(1000, '\0'), 0x00000000, 0x5FA27ED6},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(crc32_msb(0, r.data.data(), r.data.size()), r.crc) << r.data.size() << " bytes";
        EXPECT_EQ(codes_checksum(r.data.data(), r.data.size()), r.checksum)
            << r.data.size() << " bytes";
    }
}

TEST(Crc32, AgreesWithBitwiseDefinition) {
    for (std::size_t n = 0; n <= 600; ++n) {
        const auto data = random_bytes(n, static_cast<std::uint32_t>(n));
        const std::uint32_t init = n % 3 == 0 ? 0 : static_cast<std::uint32_t>(n * 2654435761u);
        ASSERT_EQ(crc32_msb(init, data.data(), n), crc_bitwise(init, data)) << "length " << n;
    }
    const auto big = random_bytes(5 * 1024 * 1024 + 13, 7);
    EXPECT_EQ(crc32_msb(0, big.data(), big.size()), crc_bitwise(0, big));
}

TEST(Crc32, SplitInTwoEqualsOnePass) {
    const auto data = random_bytes(3000, 42);
    const std::uint32_t whole = crc32_msb(0, data.data(), data.size());
    for (std::size_t cut : {0, 1, 7, 8, 15, 16, 63, 64, 65, 255, 1024, 2999, 3000}) {
        const std::uint32_t head = crc32_msb(0, data.data(), cut);
        EXPECT_EQ(crc32_msb(head, data.data() + cut, data.size() - cut), whole) << "cut " << cut;
    }
}

TEST(Crc32, CombiningTwoPartsEqualsOnePass) {
    const auto data = random_bytes(5000, 43);
    for (std::uint32_t init : {0u, 0xDEADBEEFu}) {
        const std::uint32_t whole = crc32_msb(init, data.data(), data.size());
        for (std::size_t cut : {0, 1, 8, 2500, 4999, 5000}) {
            const std::uint32_t a = crc32_msb(init, data.data(), cut);
            const std::uint32_t b = crc32_msb(0, data.data() + cut, data.size() - cut);
            EXPECT_EQ(crc32_msb_combine(a, b, data.size() - cut), whole) << "cut " << cut;
        }
    }
    // Zero bytes leave a CRC from 0 at 0, so a long run of them shows the
    // power of x computed for lengths beyond 32 bits.
    const std::uint32_t c = crc32_msb(0, "abc", 3);
    const std::vector<std::uint8_t> zeros(1 << 20);
    std::uint32_t slow = c;
    for (int i = 0; i < 64; ++i) {
        slow = crc32_msb(slow, zeros.data(), zeros.size());
    }
    EXPECT_EQ(crc32_msb_combine(c, 0, std::uint64_t{64} << 20), slow);
    EXPECT_NE(crc32_msb_combine(c, 0, (std::uint64_t{1} << 32) + 1), crc32_msb_combine(c, 0, 1));
}

TEST(CodesChecksum, CoversEveryPayloadByte) {
    auto data = bytes("a payload of some length, to flip one byte at a time");
    const std::uint32_t base = codes_checksum(data.data(), data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] ^= 0x01;
        EXPECT_NE(codes_checksum(data.data(), data.size()), base) << "byte " << i;
        data[i] ^= 0x01;
    }
}

TEST(CodesHeader, EncodesLittleEndianInFieldOrder) {
    const CodesHeader h{CHECKSUM_PLACEHOLDER, 18, 1, 2, 3};
    std::uint8_t raw[CODES_HEADER_SIZE];
    encode_codes_header(h, raw);
    const std::string expect("\xef\xbe\xad\xde\x12\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0", 20);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(raw), sizeof raw), expect);
    const CodesHeader back = decode_codes_header(raw);
    EXPECT_EQ(back.checksum, h.checksum);
    EXPECT_EQ(back.payload_size, h.payload_size);
    EXPECT_EQ(back.line_count, h.line_count);
}

}  // namespace
