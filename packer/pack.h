// tessapack's testable layer: JSON in the shape tessadump --json prints, in,
// a cheats file or a codes file out.
//
// The JSON is read as a stream of events, and each record goes out as soon
// as it is complete, so memory is bounded by the largest single record (one
// cheat: at most 32767 code lines and its name), never by the file.
#pragma once

#include "common/error.h"
#include "common/output.h"
#include "packer/json_input.h"
#include "packer/schema.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tessa::packer {

// Provides the output once the JSON has said which format it holds (its
// first key), so that a program can name its output after the format.
//
// The packer writes a file front to back. A few fields are known only later
// than their place in the file (a group's count precedes its cheats, a codes
// file's header precedes its payload): they are written as zeros first and
// filled in once known, at their offset. The packer commits the output once
// the whole file is written.
class OutputTarget {
  public:
    virtual ~OutputTarget() = default;
    // Opens the output for `format`; on success *out stays valid until
    // packing ends.
    virtual Error open(Format format, PositionalOutput **out) = 0;
};

// The failure (none when the whole file was written), about the JSON
// (Side::Input) or the output, and the format the JSON named.
struct PackResult : Failure {
    Format format = Format::Cheats;
};

// Reads the JSON from `input` and writes the file it describes to the output
// `target` opens. Derived values (counts, payload size, checksum) are
// computed; those the JSON states are only checked for their type. On an
// error the output holds an incomplete file and is not committed.
PackResult pack(JsonInput &input, OutputTarget &target);

// tessapack's reading of the JSON, driven by the parser's events rather than
// by text: for a caller that holds the tree in another form and wants the
// file tessapack would make of its JSON (the page, saving its edits). The
// events are those of that JSON, in its order; the file and every message
// are tessapack's. A call returns false once packing has failed; finish()
// gives the result either way.
class PackEvents {
  public:
    explicit PackEvents(OutputTarget &target);
    ~PackEvents();
    PackEvents(const PackEvents &) = delete;
    PackEvents &operator=(const PackEvents &) = delete;

    bool begin_object();
    bool end_object();
    bool begin_array();
    bool end_array();
    bool key(std::string_view name);
    bool string(std::string_view value);
    bool integer(std::int64_t value);
    // After the root object has ended, or a call failed.
    PackResult finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// A target that is one output whatever the format (a MemoryOutput, for
// the page, the tests and the fuzz targets).
class FixedTarget final : public OutputTarget {
  public:
    explicit FixedTarget(PositionalOutput &out) : out_(out) {}
    Error open(Format, PositionalOutput **out) override {
        *out = &out_;
        return NO_ERROR;
    }

  private:
    PositionalOutput &out_;
};

// What tessapack reads: told apart by the input's first character (JSON
// starts with '{'), or as an option says.
enum class InputForm { Detect, Json, Text };

// The format of the file a list (text that names no format) is packed into:
// a cheats file when the output's name ends with ".cheats" (in any case),
// else a codes file.
Format list_format_for(const char *output);

// tessapack's run, once main.cpp has read its command line: packs the JSON
// or text in the file at `input` ("-": standard input) into the file at
// `output`, or, when output is null, into the input's name with the format's
// extension in place of ".json" or ".txt" (added when the name has another
// ending). Nothing reaches the output unless the whole input was packed.
// Reports any failure as one line on standard error and returns the exit
// status, 0 or 1.
int run_tessapack(const char *input, const char *output, InputForm form = InputForm::Detect);

}  // namespace tessa::packer
