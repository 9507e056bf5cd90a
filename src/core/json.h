#pragma once
// JSON values as the settings and result records hold them (key order kept).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace parlaverse {

using Json = nlohmann::ordered_json;

/// JSON text in the settings file's form: ASCII only (\uXXXX escapes),
/// ", " between items and ": " after keys, on one line.
std::string json_text(const Json& value);

/// The parsed value, or absent when the text is not valid JSON.
std::optional<Json> parse_json(std::string_view text);

}  // namespace parlaverse
