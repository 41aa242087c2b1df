#include "packer/sink.h"

#include <cstring>

namespace tessa::packer {

Error MemorySink::append(const void *data, std::size_t n) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    bytes_.insert(bytes_.end(), p, p + n);
    return NO_ERROR;
}

Error MemorySink::overwrite(std::uint64_t offset, const void *data, std::size_t n) {
    std::memcpy(bytes_.data() + offset, data, n);
    return NO_ERROR;
}

}  // namespace tessa::packer
