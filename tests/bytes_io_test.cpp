// The byte source and sink with their little-endian values: over memory,
// files read in order or at any offset, and pipes that hand over a few bytes
// at a time; the sink in front of memory, a file, and an output that fails.
#include "common/bytes_io.h"

#include "common/safe_output.h"

#include "tests/support/bytes.h"
#include "tests/support/os.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tessa;
using tessa::test::u16le;
using tessa::test::u32le;

TEST(ByteSource, ReadsLowestByteFirst) {
    const std::string bytes("\x01\x02\x03\x04\xff\xff\x7f", 7);
    ByteSource in(bytes.data(), bytes.size());
    std::uint32_t v32 = 0;
    std::uint16_t v16 = 0;
    std::uint8_t v8 = 0;
    EXPECT_EQ(in.read_u32le(&v32), 1);
    EXPECT_EQ(v32, 0x04030201u);
    EXPECT_EQ(in.read_u16le(&v16), 1);
    EXPECT_EQ(v16, 0xFFFF);
    EXPECT_EQ(static_cast<std::int16_t>(v16), -1);
    EXPECT_EQ(in.read_u8(&v8), 1);
    EXPECT_EQ(v8, 0x7F);
    EXPECT_EQ(in.read_u8(&v8), 0);
    EXPECT_FALSE(in.error());
}

// The same for a source in memory and for one over a file read in order.
TEST(ByteSource, ShortReadLeavesDestinationAndConsumesBytes) {
    struct Case {
        std::string bytes;
        int width;
    };
    for (const Case &c :
         {Case{"", 4}, Case{"\x01\x02\x03", 4}, Case{"", 2}, Case{"\x01", 2}, Case{"", 1}}) {
        for (const bool from_file : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes, width " << c.width
                                            << (from_file ? ", file" : ", memory"));
            tessa::test::AnonymousFile file(c.bytes);
            std::uint8_t buffer[16];
            ByteSource in = from_file ? ByteSource(file.handle(), buffer, sizeof buffer)
                                      : ByteSource(c.bytes.data(), c.bytes.size());
            std::uint32_t v32 = 0xAAAAAAAA;
            std::uint16_t v16 = 0xBBBB;
            std::uint8_t v8 = 0xCC;
            const int r = c.width == 4   ? in.read_u32le(&v32)
                          : c.width == 2 ? in.read_u16le(&v16)
                                         : in.read_u8(&v8);
            EXPECT_EQ(r, 0);
            EXPECT_EQ(v32, 0xAAAAAAAAu);
            EXPECT_EQ(v16, 0xBBBB);
            EXPECT_EQ(v8, 0xCC);
            EXPECT_EQ(in.offset(), c.bytes.size()) << "the partial bytes were consumed";
            EXPECT_EQ(in.read_u8(&v8), 0);
            EXPECT_FALSE(in.error()) << "the input ended; nothing failed";
        }
    }
}

TEST(ByteSource, SmallBufferRefillsKeepTheValuesInOrder) {
    // Values straddling every buffer boundary of a 5-byte buffer, over a pipe
    // that hands over a few bytes at a time.
    std::string bytes;
    for (std::uint32_t i = 0; i < 50; ++i) {
        bytes += u32le(0x01010101u * i) + u16le(static_cast<std::uint16_t>(i * 257)) + "xyz";
    }
    tessa::test::Pipe pipe;
    for (std::size_t at = 0; at < bytes.size(); at += 7) {
        pipe.write(bytes.substr(at, 7));
    }
    pipe.close_write();
    std::uint8_t buffer[5];
    ByteSource in(pipe.read_end(), buffer, sizeof buffer);
    for (std::uint32_t i = 0; i < 50; ++i) {
        std::uint32_t v32 = 0;
        std::uint16_t v16 = 0;
        char text[3];
        ASSERT_EQ(in.read_u32le(&v32), 1);
        ASSERT_EQ(in.read_u16le(&v16), 1);
        ASSERT_EQ(in.read_bytes(text, 3), 1);
        EXPECT_EQ(v32, 0x01010101u * i);
        EXPECT_EQ(v16, i * 257);
        EXPECT_EQ(std::string(text, 3), "xyz");
        EXPECT_EQ(in.offset(), (i + 1) * 9u);
    }
    std::uint16_t v16 = 7;
    EXPECT_EQ(in.read_u16le(&v16), 0);
    EXPECT_EQ(v16, 7);
    EXPECT_FALSE(in.error());
}

// A file read ahead on a second thread, in blocks of a page or so, mapped
// or copied: values cut by a block's edge arrive whole (joined in the
// block's headroom), long runs cross several blocks, and the input ends where
// the file does, whether or not that is a block's edge.
TEST(ByteSource, ReadAheadKeepsValuesWholeAcrossBlocks) {
    const std::size_t block = std::max<std::size_t>(4096, platform::view_alignment());
    for (const auto method : {ReadAhead::Method::Views, ReadAhead::Method::Copies}) {
        for (const std::size_t size : {std::size_t{0}, std::size_t{10}, 3 * block, 5 * block + 3}) {
            SCOPED_TRACE(testing::Message()
                         << size << " bytes, "
                         << (method == ReadAhead::Method::Views ? "views" : "copies"));
            const auto bytes = tessa::test::random_bytes(size, 9);
            tessa::test::AnonymousFile file(std::string(bytes.begin(), bytes.end()));
            ReadAhead ahead(file.handle(), size, block, 3, method);
            ASSERT_TRUE(ahead.started());
            ByteSource in(ahead);
            std::size_t at = 0;
            // Steps of 1 to 13 bytes, so that every kind of value meets an edge.
            for (std::size_t step = 1; at + 13 <= size; step = step % 13 + 1) {
                if (step % 4 == 0) {
                    std::uint32_t v = 0;
                    ASSERT_EQ(in.read_u32le(&v), 1);
                    ASSERT_EQ(v, load_u32le(bytes.data() + at)) << "at " << at;
                    at += 4;
                    continue;
                }
                ASSERT_TRUE(in.fill(step));
                ASSERT_GE(in.readable_end() - in.data(), static_cast<std::ptrdiff_t>(step));
                ASSERT_EQ(std::memcmp(in.data(), bytes.data() + at, step), 0) << "at " << at;
                in.skip(step);
                at += step;
                ASSERT_EQ(in.offset(), at);
            }
            std::vector<std::uint8_t> rest(size - at);
            ASSERT_EQ(in.read_bytes(rest.data(), rest.size()), 1);
            EXPECT_TRUE(
                std::equal(rest.begin(), rest.end(), bytes.begin() + static_cast<long>(at)));
            std::uint8_t v8 = 0;
            EXPECT_EQ(in.read_u8(&v8), 0);
            EXPECT_FALSE(in.error());
            EXPECT_FALSE(in.confirm());
        }
    }
}

// A mapped file that shrinks while it is read ahead: the pages it lost read
// as zeros instead of ending the process, and the source reports a read error
// once the reader is done.
TEST(ByteSource, ReadAheadOfAFileThatShrinksIsAReadError) {
#ifdef _WIN32
    GTEST_SKIP() << "files are read ahead as copies here";
#else
    const std::size_t block = std::max<std::size_t>(4096, platform::view_alignment());
    const std::string bytes(8 * block, 'x');
    tessa::test::AnonymousFile file(bytes);
    ReadAhead ahead(file.handle(), bytes.size(), block, 4);
    ASSERT_TRUE(ahead.started());
    ByteSource in(ahead);
    ASSERT_TRUE(in.fill(1));
    ASSERT_EQ(ftruncate(static_cast<int>(file.handle()), static_cast<off_t>(block)), 0);
    std::string seen;
    while (in.fill(1)) {
        seen.append(reinterpret_cast<const char *>(in.data()), in.available());
        in.skip(in.available());
    }
    EXPECT_EQ(seen.size(), bytes.size()) << "the size the file had when it was opened";
    EXPECT_EQ(seen.substr(0, block), bytes.substr(0, block));
    EXPECT_EQ(seen.find_first_not_of('\0', 2 * block), std::string::npos)
        << "the pages past the new end read as zeros";
    const Error e = in.confirm();
    EXPECT_EQ(e.kind, ErrorKind::System);
    EXPECT_EQ(e.code, EIO);
#endif
}

// A positional source goes back to any offset, reads runs larger than its
// buffer straight into place, and stops at the size it was given.
TEST(ByteSource, PositionalReadsFromAnyOffsetUpToItsSize) {
    const auto bytes = tessa::test::random_bytes(10000, 4);
    const std::string text(bytes.begin(), bytes.end());
    tessa::test::AnonymousFile file(text + "beyond the size");
    std::uint8_t buffer[64];
    ByteSource in = ByteSource::positional(file.handle(), text.size(), buffer, sizeof buffer);
    EXPECT_EQ(in.size(), text.size());
    for (const std::uint64_t at : {9000u, 3u, 0u, 9996u, 40u}) {
        in.seek(at);
        std::uint32_t v = 0;
        ASSERT_EQ(in.read_u32le(&v), 1) << "at " << at;
        EXPECT_EQ(v, load_u32le(bytes.data() + at));
    }
    in.seek(100);
    std::vector<std::uint8_t> run(5000);
    ASSERT_EQ(in.read_bytes(run.data(), run.size()), 1);
    EXPECT_TRUE(std::equal(run.begin(), run.end(), bytes.begin() + 100));
    EXPECT_EQ(in.offset(), 5100u);
    in.seek(text.size() - 2);
    std::uint32_t v = 7;
    EXPECT_EQ(in.read_u32le(&v), 0) << "past the size given";
    EXPECT_EQ(v, 7u);
    EXPECT_FALSE(in.error());
}

TEST(ByteSource, AReadErrorIsASystemErrorNotTheEnd) {
    tessa::test::TempDir dir;
    std::uint8_t buffer[16];
    platform::FileHandle file = platform::NO_FILE;
    ASSERT_FALSE(platform::open_read(dir.path().c_str(), &file));
    ByteSource in(file, buffer, sizeof buffer);
    std::uint32_t v = 0;
    EXPECT_EQ(in.read_u32le(&v), 0);
    EXPECT_EQ(in.error().kind, ErrorKind::System);
    EXPECT_EQ(in.error().code, EISDIR);
    EXPECT_FALSE(platform::close_file(file));
}

// Everything a sink can be given, in the order given, through a block small
// enough that every kind of write crosses its end.
std::string write_everything(ByteSink &out, const std::string &long_run) {
    std::string expected;
    for (std::uint32_t i = 0; i < 40; ++i) {
        const std::string values =
            u32le(0x04030201u * i) + u16le(static_cast<std::uint16_t>(0xBEEF + i));
        EXPECT_EQ(out.write_bytes(values.data(), values.size()), 1);
        EXPECT_EQ(out.write_u8(static_cast<std::uint8_t>(i)), 1);
        EXPECT_EQ(out.write_bytes("name", 4), 1);
        expected += values + static_cast<char>(i) + "name";
        if (i % 7 == 0) {
            EXPECT_EQ(out.write_bytes(long_run.data(), long_run.size()), 1)
                << "larger than the block";
            expected += long_run;
        }
    }
    EXPECT_FALSE(out.flush());
    return expected;
}

TEST(ByteSink, WritesInOrderToMemoryAndAFile) {
    const std::string long_run(100, 'L');
    std::uint8_t block[32];
    std::string text = "kept";
    MemoryOutput memory(text);
    ByteSink to_memory(memory, block, sizeof block);
    const std::string expected = write_everything(to_memory, long_run);
    EXPECT_EQ(text, "kept" + expected) << "appended after what the string held";

    tessa::test::TempDir dir;
    const std::string path = dir.file("out.bin");
    tessa::test::write_file(path, tessa::test::PREVIOUS);
    {
        SafeOutput file;
        ASSERT_FALSE(file.open(path.c_str()));
        ByteSink to_file(file, block, sizeof block);
        write_everything(to_file, long_run);
        EXPECT_EQ(tessa::test::read_file(path), tessa::test::PREVIOUS) << "not before the commit";
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(tessa::test::read_file(path), expected);

    // And the values read back through a source.
    ByteSource in(expected.data(), expected.size());
    std::uint32_t a = 0;
    std::uint16_t b = 0;
    std::uint8_t c = 1;
    EXPECT_TRUE(in.read_u32le(&a) && in.read_u16le(&b) && in.read_u8(&c));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0xBEEF);
    EXPECT_EQ(c, 0);
}

// An output that takes `room` bytes, then fails as a full disk does.
class FullOutput final : public PositionalOutput {
  public:
    explicit FullOutput(std::size_t room) : room_(room) {}
    Failure append(const void *, std::size_t n) override { return write_at(taken_, nullptr, n); }
    Failure write_at(std::uint64_t offset, const void *, std::size_t n) override {
        ++calls_;
        if (offset + n > room_) {
            failure_ = {Error::system(ENOSPC), Side::Output};
            return failure_;
        }
        taken_ = offset + n > taken_ ? offset + n : taken_;
        return {};
    }
    Failure commit(void *, std::size_t) override { return {}; }
    const std::string &label() const override { return label_; }
    const Failure &failure() const override { return failure_; }
    int calls() const { return calls_; }

  private:
    std::size_t room_;
    std::uint64_t taken_ = 0;
    int calls_ = 0;
    std::string label_ = "full";
    Failure failure_;
};

TEST(ByteSink, AFullOutputFailsTheSinkOnce) {
    FullOutput full(4);
    std::uint8_t block[8];
    ByteSink out(full, block, sizeof block);
    int accepted = 0;
    for (int i = 0; i < 10; ++i) {
        accepted += out.write_bytes("four", 4);
    }
    EXPECT_EQ(accepted, 2) << "only the block's worth is accepted";
    EXPECT_EQ(full.calls(), 1) << "nothing is handed on after the failure";
    const Error e = out.flush();
    EXPECT_EQ(e.kind, ErrorKind::System);
    EXPECT_EQ(e.code, ENOSPC);
    EXPECT_EQ(out.error().code, ENOSPC);
    EXPECT_EQ(full.calls(), 1);
}

TEST(MemoryOutput, WritesAtAnOffsetOverAndPastWhatItHolds) {
    std::string bytes = "ab";
    MemoryOutput out(bytes);
    EXPECT_FALSE(out.write_at(3, "xy", 2)) << "past the end: a gap of zeros";
    EXPECT_FALSE(out.append("z", 1));
    EXPECT_FALSE(out.write_at(0, "Q", 1)) << "offsets count from where the output began";
    EXPECT_FALSE(out.write_whole("!", 1));
    EXPECT_EQ(bytes, std::string("abQ\0\0xyz!", 9));
    EXPECT_FALSE(out.failure());
    EXPECT_EQ(out.failed_side(), Side::Output);
}

}  // namespace
