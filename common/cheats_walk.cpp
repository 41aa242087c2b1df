#include "common/cheats_walk.h"

#include <string>

namespace tessa::cheats::detail {

Error ended(const ByteSource &source, std::uint64_t at, const char *what) {
    if (source.error()) {
        return source.error();
    }
    return Error::malformed(std::string("cheats file ends inside ") + what, at);
}

}  // namespace tessa::cheats::detail
