#include "core/json.h"

namespace parlaverse {

namespace {

void write(const Json& value, std::string& out) {
    if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ", ";
            first = false;
            write(item, out);
        }
        out += ']';
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += Json(key).dump(-1, ' ', true, Json::error_handler_t::replace);
            out += ": ";
            write(item, out);
        }
        out += '}';
    } else {
        // Bytes that are not UTF-8 (a file name in another encoding) are
        // replaced: the text is still written, never refused.
        out += value.dump(-1, ' ', true, Json::error_handler_t::replace);
    }
}

}  // namespace

std::string json_text(const Json& value) {
    std::string out;
    write(value, out);
    return out;
}

std::optional<Json> parse_json(std::string_view text) {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace parlaverse
