// The rule behind the names of the platform layer's temporary files, named
// after the program that makes them.
#include "common/platform/temp_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace platform = tessa::platform;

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

}  // namespace
