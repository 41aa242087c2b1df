#include "common/codes_format.h"

#include "common/crc32.h"
#include "common/le.h"

namespace tessa {

void encode_codes_header(const CodesHeader &header, std::uint8_t out[CODES_HEADER_SIZE]) {
    store_u32le(out + CODES_CHECKSUM_OFFSET, header.checksum);
    store_u32le(out + CODES_PAYLOAD_SIZE_OFFSET, header.payload_size);
    store_u32le(out + CODES_GROUP_COUNT_OFFSET, header.group_count);
    store_u32le(out + CODES_CHEAT_COUNT_OFFSET, header.cheat_count);
    store_u32le(out + CODES_LINE_COUNT_OFFSET, header.line_count);
}

CodesHeader decode_codes_header(const std::uint8_t in[CODES_HEADER_SIZE]) {
    return CodesHeader{
        load_u32le(in + CODES_CHECKSUM_OFFSET), load_u32le(in + CODES_PAYLOAD_SIZE_OFFSET),
        load_u32le(in + CODES_GROUP_COUNT_OFFSET), load_u32le(in + CODES_CHEAT_COUNT_OFFSET),
        load_u32le(in + CODES_LINE_COUNT_OFFSET)};
}

std::uint32_t codes_checksum(const void *payload, std::size_t length) {
    return codes_checksum_from_crc(crc32_msb(0, payload, length));
}

}  // namespace tessa
