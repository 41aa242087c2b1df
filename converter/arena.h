// A bump allocator over large memory regions from the platform layer. The converter holds the
// whole cheat tree in memory at once and frees nothing before it exits, so
// every record lives in an arena; freshly mapped pages are costly to fault in
// one 4 KiB page at a time, so the large regions ask for transparent huge
// pages. Pages are only touched as records are written into them: address
// space handed out but never filled costs no memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace tessa::converter {

class Arena {
  public:
    // An empty arena that maps at most `limit` bytes in all (tests use a small
    // limit to exercise the out-of-memory paths).
    explicit Arena(std::size_t limit = SIZE_MAX);
    // Gives every region back, whole, through the platform layer that made
    // it; nothing allocated from the arena may be used after.
    ~Arena();
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;

    // Returns `size` uninitialised bytes aligned to `align` (a power of two,
    // at most 4096), or nullptr when no memory can be had.
    void *allocate(std::size_t size, std::size_t align);

    // Gives back the tail of the most recent allocation p of old_size bytes,
    // keeping its first new_size bytes.
    void shrink_last(void *p, std::size_t old_size, std::size_t new_size);

    // An array of n default-initialised T (fields indeterminate until the
    // caller writes them), or nullptr when memory is exhausted. Nothing is
    // written, so an array that a hostile count claims but the input never
    // fills costs no memory.
    template <class T>
    T *allocate_array(std::size_t n) {
        static_assert(std::is_trivial_v<T>);
        if (n > SIZE_MAX / sizeof(T)) {
            return nullptr;
        }
        void *p = allocate(n * sizeof(T), alignof(T));
        if (p == nullptr) {
            return nullptr;
        }
        T *array = static_cast<T *>(p);
        std::uninitialized_default_construct_n(array, n);
        return array;
    }

  private:
    struct Region;
    bool grow(std::size_t at_least);

    Region *regions_ = nullptr;  // newest first
    unsigned char *next_ = nullptr;
    unsigned char *end_ = nullptr;
    std::size_t mapped_ = 0;
    std::size_t limit_;
    std::size_t next_region_size_;
};

}  // namespace tessa::converter
