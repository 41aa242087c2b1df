// The rules behind two kinds of names the platform layer deals in: its
// temporary files, named after the program that makes them, and the device
// names Windows reads in any folder and with any extension.
#include "common/platform/device_name.h"
#include "common/platform/temp_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace platform = tessa::platform;
using platform::WindowsDevice;

TEST(TempName, NamedAfterTheProgramAsStarted) {
    const struct {
        std::string argv0;
        std::string prefix;
    } cases[] = {
        {"tessapack", ".tessapack."},
        {"/usr/bin/tessaport", ".tessaport."},
        {"./build/dev/bin/tessadump", ".tessadump."},
        {"C:\\Program Files\\tessa\\tessapack.exe", ".tessapack."},
        {"bin/TESSAMEND.EXE", ".TESSAMEND."},
        {"tessa-pack_2.1", ".tessa-pack_2.1."},
        // What a file system might refuse or a shell must quote is left out.
        {"my tessa$pack*", ".mytessapack."},
        {"\xe3\x83\x81tessaport", ".tessaport."},
        {std::string(40, 'a'), "." + std::string(platform::TEMP_PROGRAM_MAX, 'a') + "."},
        // Nothing usable: the family's own name.
        {"", ".tessa."},
        {"/usr/bin/", ".tessa."},
        {".exe", ".tessa."},
        {"\xe3\x83\x81\xe3\x83\xbc\xe3\x83\x88", ".tessa."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv0);
        const std::string prefix = platform::temp_prefix_for(c.argv0);
        EXPECT_EQ(prefix, c.prefix);
        EXPECT_LT(prefix.size(), platform::TEMP_PREFIX_MAX);
    }

    // The running program's prefix is the one set at its start.
    platform::set_program_name("/opt/tessa/bin/tessapack");
    EXPECT_STREQ(platform::temp_prefix(), ".tessapack.");
    platform::set_program_name(nullptr);
    EXPECT_STREQ(platform::temp_prefix(), ".tessa.");
}

TEST(WindowsDeviceName, TheLastPartBeforeItsFirstDotNamesTheDevice) {
    const struct {
        const char *path;
        WindowsDevice device;
    } cases[] = {
        {"CON", WindowsDevice::Console},
        {"con.codes", WindowsDevice::Console},
        {"CONOUT$", WindowsDevice::Console},
        {"sub\\Con:", WindowsDevice::Console},
        {"NUL", WindowsDevice::Null},
        {"nul.codes", WindowsDevice::Null},
        {"Nul.tar.gz", WindowsDevice::Null},
        {"NUL  .codes", WindowsDevice::Null},
        {"nul   ", WindowsDevice::Null},
        {"C:nul", WindowsDevice::Null},
        {"C:\\no\\such\\folder/nul.codes", WindowsDevice::Null},
        {"AUX", WindowsDevice::Reserved},
        {"aux.codes", WindowsDevice::Reserved},
        {"Prn:.txt", WindowsDevice::Reserved},
        {"CONIN$", WindowsDevice::Reserved},
        {"COM1", WindowsDevice::Reserved},
        {"com9.codes", WindowsDevice::Reserved},
        {"out/LPT1", WindowsDevice::Reserved},
        {"lpt9.x.y", WindowsDevice::Reserved},
        {"COM\xc2\xb9", WindowsDevice::Reserved},
        {"lpt\xc2\xb3.codes", WindowsDevice::Reserved},
        // Names that only look like one.
        {"out.codes", WindowsDevice::None},
        {"console", WindowsDevice::None},
        {"connul", WindowsDevice::None},
        {"nul0", WindowsDevice::None},
        {"COM0", WindowsDevice::None},
        {"com10", WindowsDevice::None},
        {"LPT", WindowsDevice::None},
        {"COM\xc2\xb4", WindowsDevice::None},
        {" nul", WindowsDevice::None},
        {".nul", WindowsDevice::None},
        {"x.nul", WindowsDevice::None},
        {"nul/out.codes", WindowsDevice::None},
        {"C:\\nul\\", WindowsDevice::None},
        {"", WindowsDevice::None},
        // Taken as spelled: the device namespaces, and a share's own names.
        {"\\\\.\\COM1", WindowsDevice::None},
        {"\\\\?\\C:\\out\\aux.codes", WindowsDevice::None},
        {"//?/C:/out/nul", WindowsDevice::None},
        {"\\\\server\\share\\nul", WindowsDevice::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::windows_device_name(c.path), c.device);
    }
}

}  // namespace
