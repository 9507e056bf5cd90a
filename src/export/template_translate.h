#pragma once
// Translation of template text into one Lua chunk (internal to the engine;
// docs/templates.md describes the forms produced).

#include <string>
#include <string_view>

namespace parlaverse::template_detail {

/// Names the chunk receives as its arguments, in order: the namespace and
/// the engine's internal functions.
inline constexpr std::string_view CHUNK_HEADER = "local _ENV, __o, __oe, __iter, __pcall, __error = ...; ";

/// The Lua source for the template text. Each template line starts on the
/// same line of the chunk, so Lua's line numbers are template lines.
/// Throws Error("TemplateSyntaxError") with "Line N: ..." for block errors.
std::string translate(std::string_view text, bool escape);

}  // namespace parlaverse::template_detail
