#include "common/codes_format.h"

#include "common/crc32.h"
#include "common/le.h"

void encode_codes_header(const CodesHeader &header, std::uint8_t out[CODES_HEADER_SIZE]) {
    tessa::store_u32le(out + 0, header.checksum);
    tessa::store_u32le(out + 4, header.payload_size);
    tessa::store_u32le(out + 8, header.group_count);
    tessa::store_u32le(out + 12, header.cheat_count);
    tessa::store_u32le(out + 16, header.line_count);
}

CodesHeader decode_codes_header(const std::uint8_t in[CODES_HEADER_SIZE]) {
    return CodesHeader{tessa::load_u32le(in + 0), tessa::load_u32le(in + 4),
                       tessa::load_u32le(in + 8), tessa::load_u32le(in + 12),
                       tessa::load_u32le(in + 16)};
}

std::uint32_t codes_checksum(const void *payload, std::size_t length) {
    return codes_checksum_from_crc(crc32_msb(0, payload, length));
}
