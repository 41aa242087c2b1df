#include "common/write_behind.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using tessa::Error;

// Collects what is written; fails the write numbered `fail_at` (from 1).
class Collect final : public tessa::BlockWriter {
  public:
    explicit Collect(int fail_at = 0) : fail_at_(fail_at) {}
    Error write(const std::uint8_t *bytes, std::size_t size) override {
        if (++writes_ == fail_at_) {
            return Error::system(ENOSPC);
        }
        bytes_.append(reinterpret_cast<const char *>(bytes), size);
        return tessa::NO_ERROR;
    }
    const std::string &bytes() const { return bytes_; }
    int writes() const { return writes_; }

  private:
    int fail_at_;
    int writes_ = 0;
    std::string bytes_;
};

constexpr std::size_t CAPACITY = 64;

// Fills `buffer` with `n` bytes counting on from *next.
void fill(std::uint8_t *buffer, std::size_t n, unsigned *next) {
    for (std::size_t i = 0; i < n; ++i) {
        buffer[i] = static_cast<std::uint8_t>((*next)++);
    }
}

std::string counting(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += static_cast<char>(static_cast<std::uint8_t>(i));
    }
    return s;
}

TEST(WriteBehind, EverythingArrivesInOrder) {
    // Buffers of the ring and runs of the writer's own memory (longer than a
    // buffer, too), interleaved, come out as one stream in write order.
    Collect to;
    unsigned next = 0;
    std::uint8_t own_buffer[CAPACITY];
    std::uint8_t run[3 * CAPACITY + 5];
    {
        tessa::WriteBehind behind(to, CAPACITY, 3);
        std::uint8_t *buffer = own_buffer;
        for (int round = 0; round < 50; ++round) {
            const std::size_t n = 1 + static_cast<std::size_t>(round * 7) % CAPACITY;
            fill(buffer, n, &next);
            ASSERT_FALSE(behind.write(buffer, n));
            buffer = behind.next_buffer(buffer);
            if (round % 9 == 4) {
                fill(run, sizeof run, &next);
                ASSERT_FALSE(behind.write(run, sizeof run));
                std::memset(run, 0xEE, sizeof run);  // reused at once, as the converter does
                buffer = behind.next_buffer(buffer);
            }
        }
        ASSERT_FALSE(behind.settle());
        EXPECT_EQ(to.bytes(), counting(next));
        ASSERT_FALSE(behind.stop());
        // After stop, writes are done in step.
        const int before = to.writes();
        fill(own_buffer, 5, &next);
        ASSERT_FALSE(behind.write(own_buffer, 5));
        EXPECT_EQ(to.writes(), before + 1);
    }
    EXPECT_EQ(to.bytes(), counting(next));
}

TEST(WriteBehind, AFailedWriteIsReportedAndStopsTheWrites) {
    for (const int fail_at : {1, 2, 5}) {
        SCOPED_TRACE(fail_at);
        Collect to(fail_at);
        tessa::WriteBehind behind(to, CAPACITY, 2);
        std::uint8_t own_buffer[CAPACITY] = {};
        std::uint8_t *buffer = own_buffer;
        Error first;
        for (int i = 0; i < 20 && !first; ++i) {
            first = behind.write(buffer, CAPACITY);
            buffer = behind.next_buffer(buffer);
        }
        const Error settled = behind.settle();
        // The first write is done in step, so its failure is its own result;
        // a later one shows at a later write or at settle().
        EXPECT_EQ(first.kind == tessa::ErrorKind::System ? first.code : settled.code, ENOSPC);
        EXPECT_EQ(behind.stop().code, fail_at == 1 ? 0 : ENOSPC);
        EXPECT_EQ(to.writes(), fail_at);  // nothing written after the failure
        EXPECT_EQ(to.bytes().size(), static_cast<std::size_t>(fail_at - 1) * CAPACITY);
    }
}

}  // namespace
