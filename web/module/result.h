// What the page's entry points hand back: an exit status, the bytes of a
// file (to offer for download, or to read further) and text (the lines the
// programs would print, or JSON). The page reads it through the accessors
// in bindings.cpp and frees it.
#pragma once

#include <string>

namespace tessa::web {

struct Result {
    int status = 0;
    std::string data;  // a file, or empty
    std::string text;  // lines, each ended by '\n', or JSON
};

}  // namespace tessa::web
