#pragma once
// The command line: the ARGUMENTS table (every command and option with its
// help text), the help and usage texts made from it, and the parse into an
// argument record.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/dates.h"

namespace parlaverse::cli {

struct ArgSpec {
    enum class Kind {
        Flag,        // stores true
        FlagFalse,   // stores false
        Value,       // one value
        Values,      // one or more values
        Positional,  // exactly one
        PositionalPlus,
        PositionalStar,
        Version,
    };
    enum class Type { Text, Lower, Date, Integer };

    std::vector<std::string> flags;  // option flags, or the positional's name
    std::string dest;
    Kind kind = Kind::Value;
    Type type = Type::Text;
    std::vector<std::string> choices;
    std::optional<std::string> default_value;
    std::string metavar;
    std::string help;

    bool positional() const {
        return kind == Kind::Positional || kind == Kind::PositionalPlus || kind == Kind::PositionalStar;
    }
};

struct CommandSpec {
    std::string name;
    std::string help;
    std::string description;
    std::vector<ArgSpec> arguments;
};

struct ArgumentsTable {
    std::string description;
    std::vector<ArgSpec> arguments;
    std::vector<CommandSpec> commands;
};

/// The table, in its full form or without the spreadsheet-workbook choices.
const ArgumentsTable& ARGUMENTS();

using ArgValue = std::variant<std::monostate, bool, std::string, int64_t, Date, std::vector<std::string>>;

/// The parsed command line: general fields, the command, and the fields the
/// command defines (others are absent).
struct Arguments {
    bool verbose = false;
    bool no_terminal = false;
    std::optional<std::string> config_file;
    std::string command;
    std::map<std::string, ArgValue> fields;

    bool has(const std::string& name) const { return fields.count(name) > 0; }
    bool flag(const std::string& name) const;
    std::optional<bool> tristate(const std::string& name) const;
    std::optional<std::string> text(const std::string& name) const;
    std::optional<int64_t> integer(const std::string& name) const;
    std::optional<Date> date(const std::string& name) const;
    std::vector<std::string> list(const std::string& name) const;
};

/// What parsing came to: a record to run, or text to print and a status.
struct ParseResult {
    std::optional<Arguments> arguments;
    std::string out;  // for standard output
    std::string err;  // for standard error
    int status = 0;
    /// The arguments no option took, in command-line order: ignored, as the
    /// command line allows, but worth a warning since they are mostly typos.
    std::vector<std::string> ignored;
};

/// Rewrites the raw arguments (without the program name) as the program
/// reads them: "gui" put after the general options when no command or
/// help/version flag is given, and "-h" moved last when given with others.
std::vector<std::string> rewrite_arguments(std::vector<std::string> args);

/// The usage error for arguments (without the program name) that name no
/// command and whose first word, no option, is no existing file either:
/// most likely a mistyped command, shown with the closest one. Absent when
/// the arguments are fine as they are.
std::optional<std::string> unknown_command(const std::vector<std::string>& args, const std::string& prog);

/// Parses rewritten arguments. prog is the name the program was started by.
ParseResult parse_arguments(const std::vector<std::string>& args, const std::string& prog);

/// Help texts, as printed for "-h".
std::string format_help(const std::string& prog, const std::string& command = "");
std::string format_usage(const std::string& prog, const std::string& command = "");
/// An argument as the help's option list shows it ("-o DIR, --output DIR").
std::string format_invocation(const ArgSpec& argument);

/// Expands "*" patterns (sorted matches; none adds nothing, and the pattern
/// goes into unmatched when given), then keeps only the last occurrence of
/// each path, in the order of those occurrences.
std::vector<std::string> expand_file_arguments(const std::vector<std::string>& values,
                                               std::vector<std::string>* unmatched = nullptr);

}  // namespace parlaverse::cli
