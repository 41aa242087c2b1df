// Little-endian byte strings and random buffers for building test fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tessa::test {

// The two bytes of v, lowest first.
inline std::string u16le(std::uint16_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}

// The four bytes of v, lowest first.
inline std::string u32le(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

// Code lines as both formats store them: word0 then word1 of each.
using CodeLines = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

inline std::string code_lines(const CodeLines &lines) {
    std::string s;
    for (const auto &[w0, w1] : lines) {
        s += u32le(w0) + u32le(w1);
    }
    return s;
}

// n bytes from a generator seeded with seed: the same bytes on every run.
inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto &b : v) {
        b = static_cast<std::uint8_t>(rng());
    }
    return v;
}

}  // namespace tessa::test
