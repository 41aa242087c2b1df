#include "converter/arena.h"

#include <cstdint>
#ifdef __EMSCRIPTEN__
#include <cstdlib>
#else
#include <sys/mman.h>
#endif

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

namespace {

constexpr std::size_t MIB = 1024 * 1024;
// Transparent huge pages are this size and must be this aligned.
constexpr std::size_t HUGE_PAGE = 2 * MIB;
// The first region is small and uses ordinary pages, so that a small input
// starts quickly; the huge-page regions after it double up to the largest size.
constexpr std::size_t FIRST_REGION = 1 * MIB;
constexpr std::size_t FIRST_HUGE_REGION = 4 * MIB;
constexpr std::size_t LARGEST_REGION = 64 * MIB;

std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

#ifdef __EMSCRIPTEN__
// WebAssembly has one linear memory and no pages to map: its emulated mmap
// refuses to unmap part of a mapping, so the trimming below would leave every
// region allocated. Regions come from the heap instead and go back to it whole.
void *map_plain(std::size_t size) {
    return std::aligned_alloc(4096, size);
}
void *map_huge(std::size_t size) {
    return map_plain(size);
}
void unmap(void *p, std::size_t) {
    std::free(p);
}
#else
// Maps `size` bytes of ordinary pages; nullptr on failure.
void *map_plain(std::size_t size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
void unmap(void *p, std::size_t size) {
    munmap(p, size);
}

// Maps `size` bytes (a multiple of HUGE_PAGE) at a HUGE_PAGE boundary and asks
// for huge pages there; nullptr on failure.
void *map_huge(std::size_t size) {
    const std::size_t span = size + HUGE_PAGE;
    void *p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = round_up(start, HUGE_PAGE);
    if (aligned > start) {
        munmap(p, aligned - start);
    }
    const std::uintptr_t tail = aligned + size;
    if (start + span > tail) {
        munmap(reinterpret_cast<void *>(tail), start + span - tail);
    }
    void *region = reinterpret_cast<void *>(aligned);
    // Advisory only: without huge pages the arena is slower, not wrong.
    madvise(region, size, MADV_HUGEPAGE);
    return region;
}
#endif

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
        unmap(regions_, size);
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
        p = map_plain(size);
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
        p = map_huge(size);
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
