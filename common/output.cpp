#include "common/output.h"

#include <cstring>

namespace tessa {

Failure MemoryOutput::write_at(std::uint64_t offset, const void *data, std::size_t n) {
    const std::size_t at = start_ + static_cast<std::size_t>(offset);
    if (at + n > out_.size()) {
        out_.resize(at + n);  // zeros up to `at`, and room for the bytes
    }
    if (n > 0) {
        std::memcpy(out_.data() + at, data, n);
    }
    return {};
}

const std::string &MemoryOutput::label() const {
    static const std::string NONE;
    return NONE;
}

}  // namespace tessa
