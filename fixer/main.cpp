// tessamend: verify the checksum of a codes file and correct it in place.
#include "fixer/amend.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("usage: tessamend codes\n", stderr);
        return 1;
    }
    return amend_codes_file(argv[1]);
}
