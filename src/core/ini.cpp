/*
 * Parses the text in one pass, line by line, appending to the last section and its last value.
 * in_value and value_indent carry the state between lines that decides whether an indented line
 * continues a value. The first invalid line throws with its number, so no partial result is
 * returned.
 */
#include "core/ini.h"

#include <set>

#include "core/error.h"
#include "core/text.h"

namespace parlaverse::ini {

namespace {

size_t indent_of(std::string_view line) {
    size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
    return n;
}

[[noreturn]] void fail(size_t line_no, const std::string& why) {
    throw Error("ParsingError", "line " + std::to_string(line_no) + ": " + why);
}

}  // namespace

std::vector<Section> parse(std::string_view text) {
    std::vector<Section> sections;
    std::set<std::string> section_names;
    std::set<std::string> value_names;
    bool in_value = false;  // the last line was a value that may continue
    size_t value_indent = 0;
    size_t line_no = 0;

    size_t pos = 0;
    // The comparison includes the end, so empty text still makes one pass; pos then moves beyond
    // the size and the loop stops.
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::string_view stripped = trim(line);
        if (stripped.empty()) {
            // A blank line ends a value, while a comment line leaves it open for further
            // continuation.
            in_value = false;
            continue;
        }
        if (stripped.front() == '#' || stripped.front() == ';') continue;

        size_t indent = indent_of(line);
        // The line must be indented deeper than the name was: after a name at column 2, column 4
        // continues and column 2 starts a new setting. As this test comes first, an indented "[x]"
        // below a value is part of that value.
        if (in_value && indent > value_indent) {
            auto& value = sections.back().values.back().second;
            value += "\n";
            value += stripped;
            continue;
        }
        in_value = false;

        // An empty pair of brackets is no section and falls through to the check for a delimiter.
        if (stripped.front() == '[' && stripped.back() == ']' && stripped.size() > 2) {
            std::string name(stripped.substr(1, stripped.size() - 2));
            if (!section_names.insert(name).second) fail(line_no, "section " + quote_repr(name) + " already exists");
            sections.push_back({name, {}});
            // Names need to be unique only within their section.
            value_names.clear();
            continue;
        }
        // The first delimiter of either kind splits the line, so "a:b=c" is the name a with the
        // value "b=c".
        auto delim = stripped.find_first_of("=:");
        if (delim == std::string_view::npos) fail(line_no, "not a setting: " + quote_repr(stripped));
        if (sections.empty()) fail(line_no, "no section header before " + quote_repr(stripped));
        std::string name(trim(stripped.substr(0, delim)));
        std::string value(trim(stripped.substr(delim + 1)));
        if (!value_names.insert(name).second)
            fail(line_no, "option " + quote_repr(name) + " already exists");
        sections.back().values.emplace_back(std::move(name), std::move(value));
        in_value = true;
        value_indent = indent;
    }
    return sections;
}

}  // namespace parlaverse::ini
