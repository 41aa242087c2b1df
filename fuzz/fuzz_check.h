// How a fuzz target reports a finding: it aborts, so that the engine keeps
// the input that broke the rule, after one line saying which rule it was.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessa::fuzz {

// Aborts with "<rule>" when the code under test broke it.
inline void require(bool ok, const char *rule) {
    if (!ok) {
        std::fprintf(stderr, "finding: %s\n", rule);
        std::abort();
    }
}

// Aborts when a call of the harness itself failed, which is no finding.
inline void require_sys(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "harness: %s: %s\n", what, std::strerror(errno));
        std::abort();
    }
}

}  // namespace tessa::fuzz
