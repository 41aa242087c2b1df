// tessapack: build a cheats file or a codes file from its JSON.
#include "common/cli.h"
#include "converter/output_file.h"
#include "packer/pack.h"
#include "packer/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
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

// Opens the output once the JSON has named its format.
class FileTarget final : public tessa::packer::OutputTarget {
  public:
    FileTarget(const char *input, const char *output) : input_(input), output_(output) {}

    Error open(Format format, tessa::packer::ByteSink **sink) override {
        path_ = output_ != nullptr ? output_ : default_output(input_, format);
        if (Fault f = file_.open(path_.c_str())) {
            return Error::system(f.error);
        }
        // A group's count is filled in after its cheats, a codes header after
        // its payload: an output that cannot seek gets the file in one piece
        // at the end, assembled in a temporary file.
        if (file_.seekable()) {
            sink_ = std::make_unique<tessa::packer::DescriptorSink>(file_.fd());
        } else {
            sink_ = std::make_unique<tessa::packer::SpoolSink>(file_.fd());
        }
        *sink = sink_.get();
        return tessa::NO_ERROR;
    }

    Error commit() {
        const Fault f = file_.commit();
        return f ? Error::system(f.error) : tessa::NO_ERROR;
    }

    const std::string &path() const { return path_; }

  private:
    std::string input_;
    const char *output_;
    std::string path_;
    OutputFile file_;
    std::unique_ptr<tessa::packer::ByteSink> sink_;
};

}  // namespace

int main(int argc, char **argv) {
    tessa::reserve_standard_streams();
    if (const int status = tessa::handle_help_or_version(argc, argv, PROGRAM); status >= 0) {
        return status;
    }
    if (argc < 2 || argc > 3) {
        return tessa::usage_error(PROGRAM);
    }
    const char *input_path = argv[1];
    const char *output_path = argc > 2 ? argv[2] : nullptr;
    const bool from_stdin = std::strcmp(input_path, "-") == 0;
    if (from_stdin && output_path == nullptr) {
        std::fputs("tessapack: name the output file when reading standard input\n", stderr);
        return 1;
    }
    std::FILE *in = stdin;
    if (!from_stdin) {
        errno = 0;
        in = std::fopen(input_path, "rb");
        if (in == nullptr) {
            return tessa::packer::report(Error::system(errno != 0 ? errno : EIO), input_path);
        }
    }
    const char *label = from_stdin ? "standard input" : input_path;
    FileTarget target(input_path, output_path);
    tessa::packer::JsonInput json(in);
    tessa::packer::PackResult result = tessa::packer::pack(json, target);
    if (!from_stdin) {
        std::fclose(in);
    }
    if (result.error) {
        return tessa::packer::report(result.error, result.about_output ? target.path() : label);
    }
    if (Error e = target.commit()) {
        return tessa::packer::report(e, target.path());
    }
    return 0;
}
