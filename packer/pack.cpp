// tessapack's driver: the JSON file in, the packed file out, failures
// reported.
#include "packer/pack.h"

#include "common/platform/platform.h"

#include <cstring>
#include <memory>
#include <string>

namespace tessa::packer {

namespace {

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
class FileTarget final : public OutputTarget {
  public:
    FileTarget(const char *input, const char *output) : input_(input), output_(output) {}

    Error open(Format format, Sink **sink) override {
        path_ = output_ != nullptr ? output_ : default_output(input_, format);
        if (Error e = file_.open(path_.c_str())) {
            return e;
        }
        sink_ = std::make_unique<OutputSink>(file_);
        *sink = sink_.get();
        return NO_ERROR;
    }

    // Puts the file in place; only once the whole input was packed. Without
    // it the output is discarded and the target stays as it was.
    Error commit() { return file_.commit(); }

    // The name to report the output's failures under: "standard output" for
    // that stream named as a path, else the path.
    const std::string &label() const { return file_.label().empty() ? path_ : file_.label(); }

  private:
    std::string input_;
    const char *output_;
    std::string path_;
    platform::OutputFile file_;
    std::unique_ptr<Sink> sink_;
};

}  // namespace

int pack_file(const char *input, const char *output) {
    const bool from_stdin = std::strcmp(input, "-") == 0;
    platform::FileHandle in = platform::standard_input();
    if (!from_stdin) {
        if (Error e = platform::open_read(input, &in)) {
            return report(e, input);
        }
    }
    const char *label = from_stdin ? "standard input" : input;
    FileTarget target(input, output);
    PackResult result;
    {
        JsonInput json(in);
        result = pack(json, target);
    }
    if (!from_stdin) {
        (void)platform::close_file(in);  // only read: nothing deferred to report
    }
    if (result.error) {
        return report(result.error, result.about_output ? target.label() : label);
    }
    if (Error e = target.commit()) {
        return report(e, target.label());
    }
    return 0;
}

}  // namespace tessa::packer
