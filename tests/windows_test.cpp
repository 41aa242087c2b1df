// What only Windows has: files held open by other programs, the read-only
// attribute, UTF-16 file names and command lines, text-mode streams; and the
// platform layer's answers to them, which must read as they do on Linux.
#include "common/error.h"
#include "common/platform/platform.h"
#include "tests/support/cheats_bytes.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
#undef NO_ERROR

#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace tessa::test;
namespace platform = tessa::platform;

const std::string IN_USE =
    "The process cannot access the file because it is being used by another process";

// Header, group "X" with one cheat "Y" holding the code line 1, 2, end marker,
// and the 38 bytes tessaport makes of it.
const std::string EXAMPLE =
    cheats_header() + group_record(ascii("X"), 1) + cheat_record(ascii("Y"), {{1, 2}}) + END_MARKER;
const std::string EXAMPLE_CODES(
    "\xef\xbe\xad\xde\x12\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\0\0"
    "\x01\x00\x02X\x00\x01\x00\x02Y\x00\x01\0\0\0\x02\0\0\0",
    38);
const std::string PREVIOUS = "previous contents";

std::wstring wide(const std::string &utf8) {
    const std::u8string u8(utf8.begin(), utf8.end());
    return std::filesystem::path(u8).wstring();
}

DWORD attributes_of(const std::string &path) {
    return GetFileAttributesW(wide(path).c_str());
}

ProcessResult run(const char *program, const std::vector<std::string> &args,
                  const std::string &cwd = {}) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.cwd = cwd;
    return run_process(argv, options);
}

// The file held open by this test process, which to the programs is another
// program holding it, with the given sharing.
class HeldOpen {
  public:
    HeldOpen(const std::string &path, DWORD share)
        : handle_(CreateFileW(wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << path;
    }
    ~HeldOpen() { CloseHandle(handle_); }
    HeldOpen(const HeldOpen &) = delete;
    HeldOpen &operator=(const HeldOpen &) = delete;

  private:
    HANDLE handle_;
};

TEST(WindowsPlatform, CommonFailuresReadAsOnLinux) {
    TempDir dir;
    const std::string readonly = dir.file("readonly");
    write_file(readonly, PREVIOUS);
    ASSERT_TRUE(SetFileAttributesW(wide(readonly).c_str(), FILE_ATTRIBUTE_READONLY));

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
    SetFileAttributesW(wide(readonly).c_str(), FILE_ATTRIBUTE_NORMAL);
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

TEST(WindowsTessaport, ReplacesAnExistingOutputKeepingItsAttributes) {
    TempDir dir;
    write_file(dir.file("in.cheats"), EXAMPLE);
    write_file(dir.file("out.codes"), PREVIOUS);
    ASSERT_TRUE(SetFileAttributesW(wide(dir.file("out.codes")).c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    const auto r = run(TESSAPORT_PATH, {"in.cheats", "out.codes"}, dir.path());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err + r.out, "");
    EXPECT_EQ(read_file(dir.file("out.codes")), EXAMPLE_CODES);
    EXPECT_TRUE(attributes_of(dir.file("out.codes")) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.cheats", "out.codes"}));

    // The input as its own output: read whole, then replaced although this
    // program still held it open for reading.
    const auto same = run(TESSAPORT_PATH, {"in.cheats", "in.cheats"}, dir.path());
    EXPECT_EQ(same.exit_status, 0) << same.err;
    EXPECT_EQ(read_file(dir.file("in.cheats")), EXAMPLE_CODES);
}

TEST(WindowsTessaport, ReadOnlyOutputIsRefusedAndKept) {
    TempDir dir;
    write_file(dir.file("in.cheats"), EXAMPLE);
    write_file(dir.file("out.codes"), PREVIOUS);
    ASSERT_TRUE(SetFileAttributesW(wide(dir.file("out.codes")).c_str(), FILE_ATTRIBUTE_READONLY));
    const auto r = run(TESSAPORT_PATH, {"in.cheats", "out.codes"}, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "out.codes: Permission denied\n");
    EXPECT_EQ(read_file(dir.file("out.codes")), PREVIOUS);
    EXPECT_TRUE(attributes_of(dir.file("out.codes")) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.cheats", "out.codes"}));
}

TEST(WindowsTessaport, OutputHeldByAnotherProgramIsRefusedAndKept) {
    // Programs that hold a file open let others read it, or read and write
    // it, but rarely let it be deleted, which replacing it needs.
    const DWORD shares[] = {0, FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE};
    for (DWORD share : shares) {
        SCOPED_TRACE(share);
        TempDir dir;
        write_file(dir.file("in.cheats"), EXAMPLE);
        write_file(dir.file("out.codes"), PREVIOUS);
        {
            HeldOpen held(dir.file("out.codes"), share);
            const auto r = run(TESSAPORT_PATH, {"in.cheats", "out.codes"}, dir.path());
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "out.codes: " + IN_USE + "\n");
        }
        EXPECT_EQ(read_file(dir.file("out.codes")), PREVIOUS);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.cheats", "out.codes"}));
    }
}

// A file with a second name is written in place: replacing it would give
// this name a new file and leave the other with the old contents.
TEST(WindowsTessaport, HardLinkedOutputIsWrittenInPlace) {
    TempDir dir;
    write_file(dir.file("in.cheats"), EXAMPLE);
    write_file(dir.file("out.codes"), PREVIOUS + PREVIOUS + PREVIOUS);
    ASSERT_TRUE(CreateHardLinkW(wide(dir.file("link.codes")).c_str(),
                                wide(dir.file("out.codes")).c_str(), nullptr));
    const auto r = run(TESSAPORT_PATH, {"in.cheats", "out.codes"}, dir.path());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err + r.out, "");
    EXPECT_EQ(read_file(dir.file("out.codes")), EXAMPLE_CODES);
    EXPECT_EQ(read_file(dir.file("link.codes")), EXAMPLE_CODES)
        << "the other name lost the new contents";
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"in.cheats", "link.codes", "out.codes"}));
}

// Windows has no /dev/stdout, but the name means the program's standard
// output there too, so that scripts read the same on both systems.
TEST(WindowsTessaport, StandardOutputNamedAsAPath) {
    TempDir dir;
    write_file(dir.file("in.cheats"), EXAMPLE);
    for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        const auto r = run(TESSAPORT_PATH, {"in.cheats", name}, dir.path());
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, EXAMPLE_CODES);
    }
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"in.cheats"});
}

// Windows takes a device name for its device in any folder and with any
// extension: the null device and the console are written as devices, and the
// names of ports and printers are refused rather than written to a serial port
// with success reported. The programs start without a console here.
TEST(WindowsTessaport, DeviceNamesAsOutputs) {
    TempDir dir;
    write_file(dir.file("in.cheats"), EXAMPLE);
    const std::string RESERVED = ": a reserved device name on Windows\n";
    const struct {
        std::string output;
        int status;
        std::string err;
    } cases[] = {
        {"NUL", 0, ""},
        {"nul.codes", 0, ""},
        {"no such folder\\Nul .codes", 0, ""},
        {"aux.codes", 1, "aux.codes" + RESERVED},
        {"COM1", 1, "COM1" + RESERVED},
        {"sub/lpt1.codes", 1, "sub/lpt1.codes" + RESERVED},
        {"Prn", 1, "Prn" + RESERVED},
        {"CON", 1, "CON: no console to write to\n"},
        {"conout$.codes", 1, "conout$.codes: no console to write to\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        ProcessOptions options;
        options.cwd = dir.path();
        options.no_console = true;
        const auto r = run_process({TESSAPORT_PATH, "in.cheats", c.output}, options);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"in.cheats"});
}

// The temporary file goes with its process however that ends: here by
// TerminateProcess (Task Manager's End task), while tessapack waits for the
// rest of its input. Until then it bears the name of the program that made it.
TEST(WindowsTessapack, KilledMidWriteLeavesNoTemporaryFile) {
    TempDir dir;
    write_file(dir.file("out.codes"), PREVIOUS);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read, in_write;
    ASSERT_TRUE(CreatePipe(&in_read, &in_write, &inherit, 0));
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    const HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = null_out;
    startup.hStdError = null_out;
    std::wstring command = L"tessapack - out.codes";
    PROCESS_INFORMATION child{};
    const BOOL started =
        CreateProcessW(wide(TESSAPACK_PATH).c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                       nullptr, wide(dir.path()).c_str(), &startup, &child);
    CloseHandle(in_read);
    CloseHandle(null_out);
    ASSERT_TRUE(started) << GetLastError();

    // The format, then blank space enough to fill tessapack's reads of its
    // input: the output is open, and the rest never comes. Written from a
    // thread of its own, which the kill sets free.
    const std::string head = R"({"format": "codes", "groups": [)" + std::string(1 << 20, ' ');
    std::thread writer([&] {
        DWORD put = 0;
        WriteFile(in_write, head.data(), static_cast<DWORD>(head.size()), &put, nullptr);
    });
    std::string temp;
    for (int wait = 0; wait < 300 && temp.empty(); ++wait) {
        for (const std::string &name : names_in(dir.path())) {
            if (name != "out.codes") {
                temp = name;
            }
        }
        if (temp.empty()) {
            Sleep(100);
        }
    }
    TerminateProcess(child.hProcess, 9);
    WaitForSingleObject(child.hProcess, INFINITE);
    writer.join();
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    CloseHandle(in_write);

    EXPECT_EQ(temp.substr(0, 11), ".tessapack.") << temp;
    EXPECT_EQ(temp.size(), 19u) << temp;
    EXPECT_EQ(read_file(dir.file("out.codes")), PREVIOUS);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.codes"});
}

// tessamend checks a read-only file; only a fix fails, and leaves it as it was.
TEST(WindowsTessamend, ChecksAReadOnlyFile) {
    TempDir dir;
    std::string fixed = EXAMPLE_CODES;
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
        {"fix.codes", EXAMPLE_CODES, 1, "fix.codes: Checksum Fix: deadbeef -> e7724105\n",
         "fix.codes: Permission denied\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file(c.name), c.bytes);
        ASSERT_TRUE(SetFileAttributesW(wide(dir.file(c.name)).c_str(), FILE_ATTRIBUTE_READONLY));
        const auto r = run(TESSAMEND_PATH, {c.name}, dir.path());
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(dir.file(c.name)), c.bytes);
        SetFileAttributesW(wide(dir.file(c.name)).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(WindowsPrograms, JapaneseFileNamesInAndOut) {
    TempDir dir;
    const std::string in = "チート.cheats";
    const std::string out = "出力コード.codes";
    write_file(dir.file(in), EXAMPLE);

    auto r = run(TESSAPORT_PATH, {in, out}, dir.path());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err + r.out, "");
    EXPECT_EQ(read_file(dir.file(out)), EXAMPLE_CODES);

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
    write_file(dir.file("in.cheats"), EXAMPLE);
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
    EXPECT_EQ(codes.size(), EXAMPLE_CODES.size());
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
