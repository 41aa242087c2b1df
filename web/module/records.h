// Records read again, one at a time, from a file a walk has accepted: the
// page keeps only where each record starts (web/module/workshop.cpp) and goes back
// to the records it draws or saves, in any order.
#pragma once

#include "common/bytes_io.h"
#include "common/codes_walk.h"
#include "common/error.h"

#include <cstdint>

namespace tessa::web {

// Reads one record again, at `offset` of a file a walk has accepted (the
// offset its begin_record was at): begin_record, its name, end_name, and for
// a cheat with `lines`, its code lines. The caller ends the record. `codes`
// says the file's format. Malformed where the bytes there are no such record.
Error read_record(ByteSource &source, bool codes, RecordLevel level, std::uint64_t offset,
                  TreeSink &sink, bool lines);

}  // namespace tessa::web
