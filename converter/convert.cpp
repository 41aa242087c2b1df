#include "converter/convert.h"

#include "common/error.h"
#include "converter/arena.h"
#include "converter/cheats_reader.h"
#include "converter/codes_builder.h"
#include "converter/codes_writer.h"

#include <cstdio>

namespace tessa::converter {

namespace {

constexpr const char USAGE[] = "usage: tessaport cheats [codes]\n";
// The output file when the command line names none, in the current directory.
constexpr const char DEFAULT_OUTPUT[] = "codes";

}  // namespace

int run_tessaport(int argc, char **argv) {
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    const char *input = argv[1];
    const char *output = argc > 2 ? argv[2] : DEFAULT_OUTPUT;

    // Both models live in the arena; the codes model takes over the names and
    // code lines of the cheats model, so the bulk of the data is held once.
    Arena arena;
    CheatsFile *cheats = arena.allocate_array<CheatsFile>(1);
    if (cheats == nullptr) {
        return report(Error::no_memory(), input);
    }
    *cheats = CheatsFile{};
    CodesFile codes{};

    // Nothing touches the output until the whole input is read and converted.
    if (Error e = read_cheats_file(*cheats, input, arena)) {
        return report(e, input);
    }
    if (Error e = build_codes(*cheats, codes, arena)) {
        // A payload too large for the format is the output's failure.
        return report(e, e.kind == ErrorKind::Invalid ? input : output);
    }
    if (Error e = write_codes_file(codes, output)) {
        return report(e, output);
    }
    return 0;
}

}  // namespace tessa::converter
