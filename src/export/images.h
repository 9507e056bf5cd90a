#pragma once
// The program's small pictures that exports embed: the page icon, default
// avatars and the markers of day rows and edited or removed messages.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlaverse {

/// Name to Base64 PNG, in a fixed order.
const std::vector<std::pair<std::string, std::string>>& image_catalogue();
/// The Base64 PNG of one picture; throws Error("KeyError") for an unknown name.
const std::string& image_base64(std::string_view name);

}  // namespace parlaverse
