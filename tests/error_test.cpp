// The one line each kind of error is reported as.
#include "common/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using tessa::Error;

TEST(Error, LinesTakeTheFixedForms) {
    struct Case {
        Error error;
        const char *line;
    };
    const Case cases[] = {
        {Error::system(ENOENT), "in.cheats: No such file or directory"},
        {Error::system(EFBIG), "in.cheats: File too large"},
        {Error::invalid(), "in.cheats: Not a cheats file or invalid"},
        {Error::no_memory(), "Cannot allocate memory"},
        {Error::malformed("codes file ends inside a group record", 20),
         "in.cheats: codes file ends inside a group record at offset 20"},
        {Error::message("neither format fits"), "in.cheats: neither format fits"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tessa::error_line(c.error, "in.cheats"), c.line);
        EXPECT_TRUE(c.error);
    }
    EXPECT_FALSE(tessa::NO_ERROR);
}

}  // namespace
