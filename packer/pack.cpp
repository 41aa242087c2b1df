// tessapack's driver: the JSON or text file in, the packed file out,
// failures reported.
#include "packer/pack.h"

#include "common/platform/platform.h"
#include "common/safe_output.h"
#include "packer/text_input.h"

#include <cstring>
#include <string>
#include <string_view>

namespace tessa::packer {

namespace {

// Whether `name` ends with `ending` (lower case), in any case.
bool ends_with(std::string_view name, std::string_view ending) {
    if (name.size() <= ending.size()) {
        return false;
    }
    const std::string_view end = name.substr(name.size() - ending.size());
    for (std::size_t i = 0; i < end.size(); ++i) {
        const char c =
            end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
        if (c != ending[i]) {
            return false;
        }
    }
    return true;
}

// The default output: the input's name with the format's extension in place
// of ".json" or ".txt" (or added, when the name has another ending).
std::string default_output(const std::string &input, Format format) {
    const char *extension = format == Format::Cheats ? ".cheats" : ".codes";
    for (const std::string_view ending : {".json", ".txt"}) {
        if (input.size() > ending.size() &&
            input.compare(input.size() - ending.size(), ending.size(), ending) == 0) {
            return input.substr(0, input.size() - ending.size()) + extension;
        }
    }
    return input + extension;
}

// The output file, opened once the JSON has named its format and written
// as every program writes (SafeOutput): nothing reaches the target unless
// the whole input was packed. It is also the sink the packer writes to.
class FileTarget final : public OutputTarget, public Sink {
  public:
    FileTarget(const char *input, const char *output) : input_(input), output_(output) {}

    Error open(Format format, Sink **sink) override {
        path_ = output_ != nullptr ? output_ : default_output(input_, format);
        if (Error e = file_.open(path_.c_str()).error) {
            return e;
        }
        *sink = this;
        return NO_ERROR;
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
    Side failed_side() const { return file_.failure() ? file_.failure().side : Side::Output; }

    // The name to report the output's failures under: "standard output" for
    // that stream named as a path, else the path.
    const std::string &label() const { return file_.label().empty() ? path_ : file_.label(); }

  private:
    std::string input_;
    const char *output_;
    std::string path_;
    SafeOutput file_;
    std::uint64_t size_ = 0;  // bytes appended so far
};

}  // namespace

Format list_format_for(const char *output) {
    return output != nullptr && ends_with(output, ".cheats") ? Format::Cheats : Format::Codes;
}

int run_tessapack(const char *input, const char *output, InputForm form) {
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
        // The first piece of the text tells JSON from text; it is then read
        // again by the reader chosen.
        JsonText text(in);
        if (form == InputForm::Detect) {
            const char *piece = nullptr;
            std::size_t n = 0;
            form = InputForm::Text;
            if (text.next(piece, n)) {
                text.unread();
                if (starts_as_json(piece, n)) {
                    form = InputForm::Json;
                }
            }
        }
        if (form == InputForm::Json) {
            JsonInput json(text);
            result = pack(json, target);
        } else {
            result = pack_text(text, target, list_format_for(output));
        }
    }
    if (!from_stdin) {
        (void)platform::close_file(in);  // only read: nothing deferred to report
    }
    if (result.side == Side::Output) {
        result.side = target.failed_side();
    }
    if (result) {
        return report(result, label, target.label());
    }
    return 0;
}

}  // namespace tessa::packer
