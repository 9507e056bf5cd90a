#pragma once
// The message kinds of an export archive mapped to the database's type codes.

#include "live/archive_rows.h"

namespace parlaverse::live {

/// What of a message's row depends on the message alone: its kind's codes,
/// the body rebuilt, edit versions read; the rest depends on what was
/// written before and is left to the writer. Leaves m.row absent when the
/// message is dropped.
void prepare_row(ParsedMessage& m);

}  // namespace parlaverse::live
