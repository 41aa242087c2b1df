#include "common/write_behind.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using tessa::Error;

// Collects what is appended; fails the write numbered `fail_at` (from 1).
// Writes at an offset and the commit are counted apart.
class Collect final : public tessa::PositionalOutput {
  public:
    explicit Collect(int fail_at = 0) : fail_at_(fail_at) {}
    tessa::Failure append(const void *data, std::size_t size) override {
        if (++writes_ == fail_at_) {
            failure_ = {Error::system(ENOSPC), tessa::Side::Temporary};
            return failure_;
        }
        bytes_.append(static_cast<const char *>(data), size);
        return {};
    }
    tessa::Failure write_at(std::uint64_t offset, const void *data, std::size_t n) override {
        bytes_.replace(static_cast<std::size_t>(offset), n, static_cast<const char *>(data), n);
        return {};
    }
    tessa::Failure commit(void *, std::size_t) override {
        ++commits_;
        return {};
    }
    const std::string &label() const override { return label_; }
    const tessa::Failure &failure() const override { return failure_; }
    const std::string &bytes() const { return bytes_; }
    int writes() const { return writes_; }
    int commits() const { return commits_; }

  private:
    int fail_at_;
    int writes_ = 0;
    int commits_ = 0;
    std::string bytes_;
    std::string label_ = "collected";
    tessa::Failure failure_;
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
            ASSERT_FALSE(behind.append(buffer, n));
            buffer = behind.next_buffer(buffer);
            if (round % 9 == 4) {
                fill(run, sizeof run, &next);
                ASSERT_FALSE(behind.append(run, sizeof run));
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
        ASSERT_FALSE(behind.append(own_buffer, 5));
        EXPECT_EQ(to.writes(), before + 1);
    }
    EXPECT_EQ(to.bytes(), counting(next));
}

TEST(WriteBehind, AWriteAtAnOffsetAndTheCommitFollowTheQueuedAppends) {
    Collect to;
    unsigned next = 0;
    std::uint8_t own_buffer[CAPACITY];
    tessa::WriteBehind behind(to, CAPACITY, 2);
    std::uint8_t *buffer = own_buffer;
    for (int round = 0; round < 20; ++round) {
        fill(buffer, CAPACITY, &next);
        ASSERT_FALSE(behind.append(buffer, CAPACITY));
        buffer = behind.next_buffer(buffer);
    }
    // Over the first bytes, which the thread may not have written yet.
    ASSERT_FALSE(behind.write_at(0, "HEAD", 4));
    ASSERT_FALSE(behind.commit());
    EXPECT_EQ(to.commits(), 1);
    EXPECT_EQ(to.bytes(), "HEAD" + counting(next).substr(4));
    EXPECT_EQ(behind.label(), "collected");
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
            first = behind.append(buffer, CAPACITY).error;
            buffer = behind.next_buffer(buffer);
        }
        const Error settled = behind.settle().error;
        // The first write is done in step, so its failure is its own result;
        // a later one shows at a later write or at settle().
        EXPECT_EQ(first.kind == tessa::ErrorKind::System ? first.code : settled.code, ENOSPC);
        EXPECT_EQ(behind.stop().error.code, fail_at == 1 ? 0 : ENOSPC);
        EXPECT_EQ(behind.stop().error.code, fail_at == 1 ? 0 : ENOSPC) << "and again";
        // The output's failure, with the side it gave.
        EXPECT_EQ(behind.failed_side(), tessa::Side::Temporary);
        EXPECT_EQ(behind.commit().error.code, fail_at == 1 ? 0 : ENOSPC)
            << "the commit reports a write that failed behind it";
        EXPECT_EQ(to.commits(), fail_at == 1 ? 1 : 0);
        EXPECT_EQ(to.writes(), fail_at);  // nothing written after the failure
        EXPECT_EQ(to.bytes().size(), static_cast<std::size_t>(fail_at - 1) * CAPACITY);
    }
}

}  // namespace
