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

// The output file, named once the JSON has said its format and written as
// every program writes (SafeOutput): committed only once the whole input was
// packed, else discarded with the target as it was.
class PathTarget final : public OutputTarget {
  public:
    PathTarget(const char *input, const char *output) : input_(input), output_(output) {}

    Error open(Format format, PositionalOutput **out) override {
        const std::string path = output_ != nullptr ? output_ : default_output(input_, format);
        if (Error e = file_.open(path.c_str()).error) {
            return e;
        }
        *out = &file_;
        return NO_ERROR;
    }

    const SafeOutput &file() const { return file_; }

  private:
    std::string input_;
    const char *output_;
    SafeOutput file_;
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
    PathTarget target(input, output);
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
        result.side = target.file().failed_side();
    }
    if (result) {
        // "standard output" for that stream named as a path, else the path.
        return report(result, label, target.file().label());
    }
    return 0;
}

}  // namespace tessa::packer
