#include "converter/arena.h"

#include "common/platform/platform.h"

#include <cstdint>

// Under AddressSanitizer the free space of each region is poisoned, so that a
// write past an allocation is caught even though the arena maps its own memory.
#if defined(__SANITIZE_ADDRESS__)
#define TESSA_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSA_ARENA_ASAN 1
#endif
#endif
#ifdef TESSA_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tessa::converter {

namespace {

constexpr std::size_t MIB = 1024 * 1024;
// Huge pages are this size: the huge-page regions are multiples of it.
constexpr std::size_t HUGE_PAGE = 2 * MIB;
// The first region is small and uses ordinary pages, so that a small input
// starts quickly; the huge-page regions after it double up to the largest size.
constexpr std::size_t FIRST_REGION = 1 * MIB;
constexpr std::size_t FIRST_HUGE_REGION = 4 * MIB;
constexpr std::size_t LARGEST_REGION = 64 * MIB;

std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

}  // namespace

// Each region starts with this header, which links it into the arena's list.
struct Arena::Region {
    Region *previous;
    std::size_t size;
};

Arena::Arena(std::size_t limit) : limit_(limit), next_region_size_(FIRST_HUGE_REGION) {}

Arena::~Arena() {
    while (regions_ != nullptr) {
        Region *previous = regions_->previous;
        const std::size_t size = regions_->size;
        UNPOISON(regions_, size);
        platform::unmap_region(regions_, size);
        regions_ = previous;
    }
}

bool Arena::grow(std::size_t at_least) {
    const std::size_t header = round_up(sizeof(Region), alignof(std::max_align_t));
    if (at_least > SIZE_MAX / 2) {
        return false;
    }
    const std::size_t need = at_least + header;
    std::size_t size = FIRST_REGION;
    void *p = nullptr;
    if (regions_ == nullptr && need <= FIRST_REGION) {
        if (size > limit_) {
            return false;
        }
        p = platform::map_region(size, false);
        if (p == nullptr) {
            return false;
        }
    } else {
        size = next_region_size_;
        if (size < need) {
            size = round_up(need, HUGE_PAGE);
        }
        if (size > limit_ || mapped_ > limit_ - size) {
            return false;
        }
        p = platform::map_region(size, true);
        if (p == nullptr) {
            return false;
        }
        if (next_region_size_ < LARGEST_REGION) {
            next_region_size_ *= 2;
        }
    }
    auto *region = static_cast<Region *>(p);
    region->previous = regions_;
    region->size = size;
    regions_ = region;
    mapped_ += size;
    next_ = static_cast<unsigned char *>(p) + header;
    end_ = static_cast<unsigned char *>(p) + size;
    POISON(next_, size - header);
    return true;
}

void *Arena::allocate(std::size_t size, std::size_t align) {
    auto at = reinterpret_cast<std::uintptr_t>(next_);
    std::uintptr_t aligned = (at + align - 1) & ~static_cast<std::uintptr_t>(align - 1);
    if (next_ == nullptr || size > static_cast<std::size_t>(end_ - next_) ||
        aligned - at > static_cast<std::size_t>(end_ - next_) - size) {
        // Regions start aligned to at least alignof(max_align_t); larger
        // alignments are paid for with slack.
        if (!grow(size + align)) {
            return nullptr;
        }
        at = reinterpret_cast<std::uintptr_t>(next_);
        aligned = (at + align - 1) & ~static_cast<std::uintptr_t>(align - 1);
    }
    unsigned char *p = next_ + (aligned - at);
    next_ = p + size;
    UNPOISON(p, size);
    return p;
}

void Arena::shrink_last(void *p, std::size_t old_size, std::size_t new_size) {
    auto *bytes = static_cast<unsigned char *>(p);
    if (bytes + old_size == next_ && new_size <= old_size) {
        next_ = bytes + new_size;
        POISON(next_, old_size - new_size);
    }
}

}  // namespace tessa::converter
