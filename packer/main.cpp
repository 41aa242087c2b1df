// tessapack: build a cheats file or a codes file from its JSON.
#include "common/cli.h"
#include "common/platform/platform.h"
#include "common/safe_output.h"
#include "packer/pack.h"

#include <cstring>
#include <string>

namespace {

const tessa::ProgramInfo PROGRAM = {
    "tessapack",
    "usage: tessapack json [file]",
    "Builds the cheats file or codes file the JSON describes (as tessadump --json\n"
    "prints it), computing its counts, payload size and checksum. The output is\n"
    "named after the input, with .cheats or .codes in place of .json, unless named;\n"
    "\"-\" reads the JSON from standard input.",
    nullptr,
    "  0  the file has been written\n"
    "  1  any failure, reported in one line on standard error; the output is untouched\n",
};

using tessa::Error;
using tessa::packer::Format;
namespace platform = tessa::platform;

// The default output: the input's name with the format's extension in place
// of ".json" (or added, when the name has another ending).
std::string default_output(const std::string &input, Format format) {
    const char *extension = format == Format::Cheats ? ".cheats" : ".codes";
    constexpr const char JSON[] = ".json";
    const std::size_t n = sizeof JSON - 1;
    if (input.size() > n && input.compare(input.size() - n, n, JSON) == 0) {
        return input.substr(0, input.size() - n) + extension;
    }
    return input + extension;
}

// The output file, opened once the JSON has named its format and written
// as every program writes (SafeOutput): nothing reaches the target unless
// the whole input was packed. It is also the sink the packer writes to.
class FileTarget final : public tessa::packer::OutputTarget, public tessa::packer::Sink {
  public:
    FileTarget(const char *input, const char *output) : input_(input), output_(output) {}

    Error open(Format format, tessa::packer::Sink **sink) override {
        path_ = output_ != nullptr ? output_ : default_output(input_, format);
        if (Error e = file_.open(path_.c_str()).error) {
            return e;
        }
        *sink = this;
        return tessa::NO_ERROR;
    }

    Error append(const void *data, std::size_t n) override {
        const std::uint64_t at = size_;
        size_ += n;
        return file_.write_at(at, data, n).error;
    }

    // Only bytes already appended are overwritten.
    Error overwrite(std::uint64_t offset, const void *data, std::size_t n) override {
        return file_.write_at(offset, data, n).error;
    }

    // Puts the file in place; only once the whole input was packed. Without
    // it the output is discarded and the target stays as it was.
    Error finish() override { return file_.commit().error; }

    // The output's failure, or its temporary file's.
    tessa::Side failed_side() const {
        return file_.failure() ? file_.failure().side : tessa::Side::Output;
    }

    // The name to report the output's failures under: "standard output" for
    // that stream named as a path, else the path.
    const std::string &label() const { return file_.label().empty() ? path_ : file_.label(); }

  private:
    std::string input_;
    const char *output_;
    std::string path_;
    tessa::SafeOutput file_;
    std::uint64_t size_ = 0;  // bytes appended so far
};

}  // namespace

int tessa_main(int argc, char **argv) {
    if (const auto shown = tessa::help_or_version(argc, argv, PROGRAM)) {
        return *shown ? tessa::report(*shown, tessa::STANDARD_OUTPUT) : 0;
    }
    if (argc < 2 || argc > 3) {
        return tessa::usage_error(PROGRAM);
    }
    const char *input_path = argv[1];
    const char *output_path = argc > 2 ? argv[2] : nullptr;
    const bool from_stdin = std::strcmp(input_path, "-") == 0;
    if (from_stdin && output_path == nullptr) {
        return tessa::report(Error::message("name the output file when reading standard input"),
                             PROGRAM.name);
    }
    platform::FileHandle in = platform::standard_input();
    if (!from_stdin) {
        if (Error e = platform::open_read(input_path, &in)) {
            return tessa::report(e, input_path);
        }
    }
    const char *label = from_stdin ? "standard input" : input_path;
    FileTarget target(input_path, output_path);
    tessa::packer::PackResult result;
    {
        tessa::packer::JsonInput json(in);
        result = tessa::packer::pack(json, target);
    }
    if (!from_stdin) {
        (void)platform::close_file(in);  // only read: nothing deferred to report
    }
    if (result.side == tessa::Side::Output) {
        result.side = target.failed_side();
    }
    if (result) {
        return tessa::report(result, label, target.label());
    }
    return 0;
}
