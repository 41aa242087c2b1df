// What only Windows has: the read-only attribute, UTF-16 file names and
// command lines, text-mode streams; and the platform layer's answers to them,
// which must read as they do on Linux. How the programs write their output on
// Windows (attributes kept, files held open by other programs, hard links,
// device names, the temporary file) is in output_policy_test.cpp.
#include "common/error.h"
#include "common/platform/platform.h"
#include "tests/support/cheats_bytes.h"
#include "tests/support/codes_bytes.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
#undef NO_ERROR

#include <set>
#include <string>

namespace {

using namespace tessa::test;
namespace platform = tessa::platform;

// The program run in the directory `cwd`.
ProcessResult run(const char *program, const std::vector<std::string> &args,
                  const std::string &cwd = {}) {
    ProcessOptions options;
    options.cwd = cwd;
    return run_program(program, args, options);
}

TEST(WindowsPlatform, CommonFailuresReadAsOnLinux) {
    TempDir dir;
    const std::string readonly = dir.file("readonly");
    write_file(readonly, PREVIOUS);
    ASSERT_TRUE(SetFileAttributesW(widen(readonly).c_str(), FILE_ATTRIBUTE_READONLY));

    platform::FileHandle file = platform::NO_FILE;
    struct Case {
        const char *what;
        tessa::Error error;
        const char *text;
    };
    tessa::Error directory_read;
    if (!platform::open_read(dir.path().c_str(), &file)) {
        char byte;
        std::size_t got = 0;
        directory_read = platform::read_full(file, &byte, 1, &got);
        platform::close_file(file);
    }
    HANDLE pipe_read, pipe_write;
    ASSERT_TRUE(CreatePipe(&pipe_read, &pipe_write, nullptr, 0));
    const tessa::Error pipe_seek =
        platform::seek(reinterpret_cast<platform::FileHandle>(pipe_read), 0);
    CloseHandle(pipe_read);
    CloseHandle(pipe_write);
    // Each failure opens nothing, so nothing needs closing.
    const Case cases[] = {
        {"missing file", platform::open_read(dir.file("missing").c_str(), &file),
         "No such file or directory"},
        {"missing folder", platform::open_read(dir.file("no/such").c_str(), &file),
         "No such file or directory"},
        {"read-only file for writing", platform::open_read_write(readonly.c_str(), &file),
         "Permission denied"},
        {"folder for writing", platform::open_read_write(dir.path().c_str(), &file),
         "Is a directory"},
        {"folder read", directory_read, "Is a directory"},
        {"seek on a pipe", pipe_seek, "Illegal seek"},
        {"name that is not UTF-8", platform::open_read("\xff\xfe", &file),
         "Invalid or incomplete multibyte or wide character"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tessa::error_line(c.error, "f"), std::string("f: ") + c.text);
    }
    SetFileAttributesW(widen(readonly).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsPlatform, PositionedIoPast4GiBLeavesThePositionAlone) {
    TempDir dir;
    const std::string path = dir.file("big");
    platform::FileHandle file = platform::NO_FILE;
    ASSERT_FALSE(platform::open_write(path.c_str(), &file));
    // Sparse, so that the hole before the far end costs no disk.
    DWORD ignored = 0;
    DeviceIoControl(reinterpret_cast<HANDLE>(file), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0,
                    &ignored, nullptr);
    const std::uint64_t offset = (std::uint64_t{1} << 32) + 19;
    ASSERT_FALSE(platform::write_full(file, "head", 4));
    ASSERT_FALSE(platform::pwrite_full(file, "tail", 4, offset));
    ASSERT_FALSE(platform::write_full(file, "next", 4));  // after "head", not after "tail"
    ASSERT_FALSE(platform::close_file(file));

    ASSERT_FALSE(platform::open_read(path.c_str(), &file));
    platform::FileInfo info;
    ASSERT_FALSE(platform::file_info(file, &info));
    EXPECT_EQ(info.kind, platform::FileKind::Regular);
    EXPECT_EQ(info.size, offset + 4);
    char buf[8] = {};
    std::size_t got = 0;
    ASSERT_FALSE(platform::pread_full(file, buf, 8, offset, &got));
    EXPECT_EQ(std::string(buf, got), "tail");
    ASSERT_FALSE(platform::read_full(file, buf, 8, &got));
    EXPECT_EQ(std::string(buf, got), "headnext");
    platform::close_file(file);
}

// tessamend checks a read-only file; only a fix fails, and leaves it as it was.
TEST(WindowsTessamend, ChecksAReadOnlyFile) {
    TempDir dir;
    std::string fixed = CODES_EXAMPLE;
    fixed.replace(0, 4, "\x05\x41\x72\xe7", 4);  // e7724105, little-endian
    struct Case {
        const char *name;
        const std::string &bytes;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"ok.codes", fixed, 0, "ok.codes: Checksum OK: e7724105\n", ""},
        {"fix.codes", CODES_EXAMPLE, 1, "fix.codes: Checksum Fix: deadbeef -> e7724105\n",
         "fix.codes: Permission denied\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file(c.name), c.bytes);
        ASSERT_TRUE(SetFileAttributesW(widen(dir.file(c.name)).c_str(), FILE_ATTRIBUTE_READONLY));
        const auto r = run(TESSAMEND_PATH, {c.name}, dir.path());
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(dir.file(c.name)), c.bytes);
        SetFileAttributesW(widen(dir.file(c.name)).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(WindowsPrograms, JapaneseFileNamesInAndOut) {
    TempDir dir;
    const std::string in = "チート.cheats";
    const std::string out = "出力コード.codes";
    write_file(dir.file(in), CHEATS_EXAMPLE);

    auto r = run(TESSAPORT_PATH, {in, out}, dir.path());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err + r.out, "");
    EXPECT_EQ(read_file(dir.file(out)), CODES_EXAMPLE);

    r = run(TESSAMEND_PATH, {out}, dir.path());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, out + ": Checksum Fix: deadbeef -> e7724105\n");

    // A name in a message comes back in UTF-8, as it was given.
    r = run(TESSADUMP_PATH, {"無い.codes"}, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "無い.codes: No such file or directory\n");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{in, out}));
}

TEST(WindowsPrograms, NoCarriageReturnInAnyOutput) {
    TempDir dir;
    write_file(dir.file("in.cheats"), CHEATS_EXAMPLE);
    const std::string sample = std::string(TESSA_SOURCE_DIR) + "/examples/sample.cheats";
    struct Case {
        const char *program;
        std::vector<std::string> args;
        bool prints;  // something on either stream
    };
    const Case cases[] = {
        {TESSAPORT_PATH, {"in.cheats", "out.codes"}, false},
        {TESSAMEND_PATH, {"out.codes"}, true},
        {TESSADUMP_PATH, {"out.codes"}, true},
        {TESSADUMP_PATH, {"--json", sample}, true},
        {TESSADUMP_PATH, {sample}, true},
        {TESSAMEND_PATH, {"missing.codes"}, true},
        {TESSAPORT_PATH, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        const auto r = run(c.program, c.args, dir.path());
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
        EXPECT_EQ(!(r.out + r.err).empty(), c.prints);
    }
    // The file bytes themselves: every 0x0A in the code values stays one byte.
    write_file(dir.file("lf.cheats"), cheats_header() + group_record(ascii("X"), 1) +
                                          cheat_record(ascii("Y"), {{0x0A0A0A0A, 0x0A}}) +
                                          END_MARKER);
    const auto r = run(TESSAPORT_PATH, {"lf.cheats", "lf.codes"}, dir.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const std::string codes = read_file(dir.file("lf.codes"));
    EXPECT_EQ(codes.size(), CODES_EXAMPLE.size());
    EXPECT_EQ(codes.find('\r'), std::string::npos);
}

TEST(WindowsPrograms, ShortFileClaimingTwoGiBIsInvalidWithoutAHugeAllocation) {
    TempDir dir;
    const std::string claim = u32le(0) + u32le(0x7FFFFFFF) + std::string(12, '\0');
    write_file(dir.file("claim.codes"), claim);
    const auto r = run(TESSAMEND_PATH, {"claim.codes"}, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "claim.codes: Not a cheats file or invalid\n");
    EXPECT_EQ(read_file(dir.file("claim.codes")), claim);
    // wine reports no memory figures for a process that has ended.
    if (r.peak_memory != 0) {
        EXPECT_LT(r.peak_memory, std::uint64_t{64} << 20);
    }
}

}  // namespace
