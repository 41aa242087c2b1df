#include "converter/convert.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/error.h"
#include "converter/arena.h"
#include "converter/cheats_reader.h"
#include "converter/codes_builder.h"
#include "converter/codes_writer.h"

namespace {

constexpr const char USAGE[] = "usage: tessaport cheats [codes]\n";
// The output file when the command line names none, in the current directory.
constexpr const char DEFAULT_OUTPUT[] = "codes";

// Prints the one line for a failed stage; `path` is the file the failure
// concerns. Returns the exit status.
int report(const Fault &fault, const char *raw_path) {
    const std::string shown = tessa::printable_path(raw_path);
    const char *path = shown.c_str();
    switch (fault.kind) {
        case FaultKind::Invalid:
            std::fprintf(stderr, "%s: Not a cheats file or invalid\n", path);
            break;
        case FaultKind::NoMemory:
            std::fprintf(stderr, "%s\n", std::strerror(ENOMEM));
            break;
        case FaultKind::System:
        case FaultKind::None:
            std::fprintf(stderr, "%s: %s\n", path, std::strerror(fault.error));
            break;
    }
    return 1;
}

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
        return report(Fault{FaultKind::NoMemory, ENOMEM}, input);
    }
    *cheats = CheatsFile{};
    CodesFile codes{};

    // Nothing touches the output until the whole input is read and converted.
    if (Fault f = read_cheats_file(*cheats, input, arena)) {
        return report(f, input);
    }
    if (Fault f = build_codes(*cheats, codes, arena)) {
        // A payload too large for the format is the output's failure.
        return report(f, f.kind == FaultKind::Invalid ? input : output);
    }
    std::string report_as = output;
    if (Fault f = write_codes_file(codes, output, &report_as)) {
        return report(f, report_as.c_str());
    }
    return 0;
}
