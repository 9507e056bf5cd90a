#pragma once
// The INI dialect of the settings file: "[section]" lines, "name = value" (or
// "name: value") lines with case-sensitive names, "#" and ";" comment lines,
// indented continuation lines. A name or section given twice, a line that is
// neither, or a value before any section makes the whole text invalid.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlaverse::ini {

struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
};

/// Parses the text; throws Error("ParsingError") when it is not valid INI.
std::vector<Section> parse(std::string_view text);

}  // namespace parlaverse::ini
