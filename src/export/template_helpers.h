#pragma once
// The program's helpers that every template sees (internal to the engine;
// the list is in docs/templates.md).

#include "export/script_value.h"

namespace parlaverse::template_detail {

ScriptMap default_globals();

}  // namespace parlaverse::template_detail
