// The shape of the JSON tessapack reads, as tessadump --json prints it
// (common/json_keys.h), and what each value must be, in the words the error
// messages use.
#pragma once

#include "common/json_keys.h"

#include <string>

namespace tessa::packer {

// The keys and containers of the JSON, and which belongs in which.
using json::allowed;
using json::bit;
using json::Format;
using json::is_array;
using json::Key;
using json::key_name;
using json::key_named;
using json::Kind;
using json::NAME_KEYS;

// What a value must be, as error messages say it.
const char *expected(Key key);
const char *expected_element(Kind kind);

// A key as an error message may quote it: printable ASCII, shortened.
std::string quote_key(const std::string &s);

}  // namespace tessa::packer
