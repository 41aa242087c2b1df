// Writes a large valid cheats file for measuring tessaport:
//
//   tessa_make_cheats [--shape large|small] SIZE OUTPUT [SEED]
//
// SIZE is a byte count with an optional K, M or G suffix (powers of 1024);
// the file comes out within a few hundred KiB of it (a few bytes for tiny
// sizes). The mix is meant to look like real lists: names mixing ASCII,
// hiragana, katakana, fullwidth forms and kanji. The large shape (the
// default) has names of 2 to 40 characters, most cheats of 1 to 16 lines,
// some of hundreds, a few of the 32767 maximum: mostly code lines. The small
// shape has names of 3 to 15 characters and 1 to 4 lines per cheat: mostly
// names and record heads, the converter's per-record work. A file of the
// small shape stops short of SIZE once every group holds 32767 cheats (about
// 2 GiB).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::uint64_t MAX_GROUPS = 1024;
constexpr std::uint64_t MAX_COUNT = 32767;
constexpr std::uint64_t HEADER_BYTES = 8;
constexpr std::uint64_t MARKER_BYTES = 4;

class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    std::uint64_t range(std::uint64_t lo, std::uint64_t hi) { return lo + next() % (hi - lo + 1); }

  private:
    std::uint64_t state_;
};

void put_u16(std::string &out, std::uint16_t v) {
    out += static_cast<char>(v);
    out += static_cast<char>(v >> 8);
}

void put_u32(std::string &out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>(v >> (8 * i));
    }
}

// One character unit of a name, drawn from a realistic mix.
std::uint32_t name_unit(Rng &rng) {
    const std::uint64_t kind = rng.range(0, 99);
    if (kind < 40) {
        static const char ASCII[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ";
        return static_cast<unsigned char>(ASCII[rng.range(0, sizeof ASCII - 2)]);
    }
    if (kind < 60) {
        return static_cast<std::uint32_t>(rng.range(0x3041, 0x3093));  // hiragana
    }
    if (kind < 85) {
        return static_cast<std::uint32_t>(rng.range(0x30A1, 0x30FC));  // katakana
    }
    if (kind < 93) {
        return static_cast<std::uint32_t>(rng.range(0xFF10, 0xFF3A));  // fullwidth
    }
    return static_cast<std::uint32_t>(rng.range(0x4E00, 0x9FFF));  // kanji
}

enum class Shape { Large, Small };

Shape shape = Shape::Large;

void put_name(std::string &out, Rng &rng) {
    const std::uint64_t length = shape == Shape::Small ? rng.range(3, 15) : rng.range(2, 40);
    for (std::uint64_t i = 0; i < length; ++i) {
        put_u32(out, name_unit(rng));
    }
    put_u32(out, 0);
}

std::uint64_t line_count(Rng &rng) {
    if (shape == Shape::Small) {
        return rng.range(1, 4);
    }
    const std::uint64_t kind = rng.range(0, 999);
    if (kind < 900) {
        return rng.range(1, 16);
    }
    if (kind < 995) {
        return rng.range(17, 600);
    }
    return rng.range(1000, MAX_COUNT);
}

// One group record of about `budget` bytes (at least one cheat).
void put_group(std::string &out, Rng &rng, std::uint64_t budget) {
    put_name(out, rng);
    const std::size_t count_at = out.size();
    put_u16(out, 0);
    const std::size_t start = out.size();
    std::uint64_t cheats = 0;
    while (cheats < MAX_COUNT && out.size() - start < budget) {
        put_name(out, rng);
        const std::uint64_t left = budget - (out.size() - start);
        std::uint64_t lines = line_count(rng);
        if (shape == Shape::Large && lines * 8 > left + 8) {
            lines = left / 8 + 1;
        }
        if (lines > MAX_COUNT) {
            lines = MAX_COUNT;
        }
        put_u16(out, static_cast<std::uint16_t>(lines));
        for (std::uint64_t l = 0; l < lines; ++l) {
            put_u32(out, static_cast<std::uint32_t>(rng.next()));
            put_u32(out, static_cast<std::uint32_t>(rng.next() >> 32));
        }
        ++cheats;
    }
    out[count_at] = static_cast<char>(cheats);
    out[count_at + 1] = static_cast<char>(cheats >> 8);
}

bool parse_size(const char *text, std::uint64_t *size) {
    char *end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text) {
        return false;
    }
    std::uint64_t scale = 1;
    if (*end == 'K' || *end == 'k') {
        scale = 1024;
    } else if (*end == 'M' || *end == 'm') {
        scale = 1024 * 1024;
    } else if (*end == 'G' || *end == 'g') {
        scale = 1024 * 1024 * 1024;
    } else if (*end != '\0') {
        return false;
    }
    if (scale != 1 && end[1] != '\0') {
        return false;
    }
    *size = n * scale;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 2 && std::strcmp(argv[1], "--shape") == 0) {
        if (std::strcmp(argv[2], "small") == 0) {
            shape = Shape::Small;
        } else if (std::strcmp(argv[2], "large") != 0) {
            argc = 0;  // unknown shape: the usage line
        }
        argc -= 2;
        argv += 2;
    }
    std::uint64_t size = 0;
    if (argc < 3 || !parse_size(argv[1], &size)) {
        std::fputs("usage: tessa_make_cheats [--shape large|small] SIZE[K|M|G] OUTPUT [SEED]\n",
                   stderr);
        return 1;
    }
    Rng rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
    std::FILE *f = std::fopen(argv[2], "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    std::string out;
    put_u32(out, 0x00010002);
    put_u32(out, 0);
    const std::uint64_t body =
        size > HEADER_BYTES + MARKER_BYTES ? size - HEADER_BYTES - MARKER_BYTES : 0;
    // About 256 KiB per group, as many groups as the format allows.
    std::uint64_t groups = body / (256 * 1024);
    groups = groups < 1 ? 1 : groups > MAX_GROUPS ? MAX_GROUPS : groups;
    std::uint64_t written = 0;
    for (std::uint64_t g = 0; g < groups; ++g) {
        const std::uint64_t target = body * (g + 1) / groups;
        const std::uint64_t budget = target > written ? target - written : 0;
        const std::size_t before = out.size();
        put_group(out, rng, budget > 200 ? budget - 200 : 0);
        written += out.size() - before;
        if (out.size() >= (8u << 20)) {
            std::fwrite(out.data(), 1, out.size(), f);
            out.clear();
        }
    }
    put_u32(out, 0xFFFFFFFF);
    std::fwrite(out.data(), 1, out.size(), f);
    if (std::ferror(f) != 0 || std::fclose(f) != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    return 0;
}
