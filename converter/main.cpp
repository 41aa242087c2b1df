// tessaport: convert a cheats file into a codes file.
#include "converter/convert.h"

int main(int argc, char **argv) {
    return run_tessaport(argc, argv);
}
