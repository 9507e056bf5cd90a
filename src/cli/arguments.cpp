/*
 * Describes the commands and their arguments in one table and derives from it the usage line, the
 * help texts and a CLI11 parser, so a change in the table reaches all three. A command line
 * without a command word is meant for the window: unknown_command has to look at it first, because
 * rewrite_arguments puts "gui" into it and from then on a command is named. parse_arguments
 * answers help and version requests itself, lets CLI11 parse the rest, and copies the values into
 * the fields that the typed getters of Arguments read. Patterns among file arguments are expanded
 * separately, by expand_file_arguments.
 */
#include "cli/arguments.h"

#include <glob.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "core/conf.h"
#include "core/text.h"

namespace parlaverse::cli {

namespace {

using Kind = ArgSpec::Kind;
using Type = ArgSpec::Type;

// Help texts begin at column 24, which leaves 80 - 24 = 56 characters for each of their lines.
constexpr size_t HELP_WIDTH = 80;
constexpr size_t HELP_COLUMN = 24;

#ifdef PARLAVERSE_HAS_XLSX
// Decides which export types the table offers. Where it is false, "-t xlsx" is refused as an
// invalid choice and the help does not mention it.
constexpr bool XLSX = true;
#else
constexpr bool XLSX = false;
#endif

// dest is the key the value is stored under after parsing. Two flags may share one, as
// --check-older and --no-check-older do; the kind FlagFalse then marks the one that turns the
// field off.
ArgSpec flag(std::vector<std::string> flags, std::string dest, std::string help, Kind kind = Kind::Flag) {
    ArgSpec a;
    a.flags = std::move(flags);
    a.dest = std::move(dest);
    a.kind = kind;
    a.help = std::move(help);
    return a;
}

// An empty metavar is filled in by metavar_of. The Date and Integer types only add a check of the
// text during parsing; value_of does the conversion.
ArgSpec option(std::vector<std::string> flags, std::string dest, std::string help, Kind kind = Kind::Value,
               std::string metavar = "", Type type = Type::Text) {
    ArgSpec a;
    a.flags = std::move(flags);
    a.dest = std::move(dest);
    a.kind = kind;
    a.help = std::move(help);
    a.metavar = std::move(metavar);
    a.type = type;
    return a;
}

ArgSpec positional(std::string name, Kind kind, std::string help, std::string metavar = "") {
    ArgSpec a;
    // The name carries no dashes, which is how CLI11 tells a positional argument from an option.
    // It is also the key of the field.
    a.flags = {name};
    a.dest = name;
    a.kind = kind;
    a.help = std::move(help);
    a.metavar = std::move(metavar);
    return a;
}

ArgSpec choice(std::vector<std::string> flags, std::string dest, std::vector<std::string> choices,
               std::string default_value, std::string help) {
    ArgSpec a;
    a.flags = std::move(flags);
    a.dest = std::move(dest);
    a.kind = Kind::Value;
    // Lower case is applied before the choices are compared, so "-t HTML" is accepted as html; the
    // choices themselves must therefore be in lower case. The default is not handed to CLI11 but
    // filled in by value_of.
    a.type = Type::Lower;
    a.choices = std::move(choices);
    a.default_value = std::move(default_value);
    a.help = std::move(help);
    return a;
}

const char* VERBOSE_HELP = "print detailed progress messages to stderr";
const char* NO_TERMINAL_HELP = "command-line output suitable for non-terminal display, like piping to a file";
const char* NO_TERMINAL_LONG_HELP =
    "command-line output suitable for non-terminal display, like piping to a file; "
    "also skips all user interaction like asking for Skype username or password";
const char* CONFIG_HELP = "path of configuration file to use";

ArgumentsTable build_table() {
    ArgumentsTable t;
    // Read once, when the table is first built: a title changed later does not reach the help
    // texts.
    std::string title = conf::get_string("Title");
    t.description = title + " - Skype chat history tool.";
    // These belong to the main parser and so are read before the command word. A command that also
    // takes them after its name lists them again, and parse_arguments joins the two readings.
    t.arguments = {
        flag({"--verbose"}, "verbose", VERBOSE_HELP),
        flag({"-v", "--version"}, "", "show program's version number and exit", Kind::Version),
        flag({"--no-terminal"}, "no_terminal", NO_TERMINAL_HELP),
        option({"--config-file"}, "config_file", CONFIG_HELP, Kind::Value, "FILE"),
    };

    auto config = option({"--config-file"}, "config_file", CONFIG_HELP, Kind::Value, "FILE");
    auto verbose = flag({"--verbose"}, "verbose", VERBOSE_HELP);
    auto no_terminal = flag({"--no-terminal"}, "no_terminal", NO_TERMINAL_HELP);
    auto no_terminal_long = flag({"--no-terminal"}, "no_terminal", NO_TERMINAL_LONG_HELP);

    std::vector<std::string> export_types = XLSX ? std::vector<std::string>{"html", "xlsx", "csv", "txt", "xlsx_single"}
                                                 : std::vector<std::string>{"html", "csv", "txt"};
    std::vector<std::string> contact_types = XLSX ? std::vector<std::string>{"html", "xlsx", "csv", "txt"}
                                                  : std::vector<std::string>{"html", "csv", "txt"};

    CommandSpec exp{"export", "export Skype databases as HTML, text or spreadsheet",
                    std::string("Export all message history from a Skype database into files under a new folder") +
                        (XLSX ? ", or a single Excel workbook with chats on separate sheets." : ""),
                    {}};
    exp.arguments = {
        choice({"-t", "--type"}, "format", export_types, "html",
               XLSX ? "export type: HTML files (default), Excel workbooks, CSV spreadsheets, text files, "
                      "or a single Excel workbook with separate sheets"
                    : "export type: HTML files (default), CSV spreadsheets, text files"),
        positional("FILE", Kind::PositionalPlus, "one or more Skype databases to export\n(supports * wildcards)"),
        option({"-o", "--output"}, "output_dir", "output directory if not current directory", Kind::Value, "DIR"),
        option({"-c", "--chat"}, "chats", "names of specific chats to export", Kind::Values, "CHAT"),
        option({"-a", "--author"}, "authors", "names of specific authors whose chats to export", Kind::Values, "NAME"),
        option({"-s", "--start"}, "start_date", "date to export messages from, as YYYY-MM-DD", Kind::Value, "",
               Type::Date),
        option({"-e", "--end"}, "end_date", "date to export messages until, as YYYY-MM-DD", Kind::Value, "",
               Type::Date),
        flag({"--files-folder"}, "files_folder",
             "save shared media into a subfolder in HTML export instead of embedding into HTML"),
        option({"-p", "--password"}, "password",
               "password for Skype account to download shared media in HTML export, "
               "if not using stored or prompted"),
        flag({"--ask-password"}, "ask_password", "prompt for Skype password on HTML export to download shared media"),
        flag({"--store-password"}, "store_password", "store entered password in configuration"),
        config, verbose, no_terminal,
    };

    CommandSpec search{"search", "search Skype databases for messages or data",
                       "Search Skype databases for messages, chat or contact information, or table data.", {}};
    search.arguments = {
        choice({"-t", "--type"}, "category", {"message", "contact", "chat", "table"}, "message",
               "search in message body (default), in contact information, in chat title and participants, "
               "or in any database table"),
        positional("query", Kind::Positional,
                   "search query, with a simple query syntax, for example: "
                   "\"this OR that chat:links from:john\". More on syntax in the manual page "
                   "(man parlaverse, section SEARCH SYNTAX).",
                   "QUERY"),
        positional("FILE", Kind::PositionalPlus, "Skype database file(s) to search\n(supports * wildcards)"),
        option({"--limit"}, "limit", "maximum number of matches to find", Kind::Value, "", Type::Integer),
        option({"--offset"}, "offset", "number of matches to skip from the beginning", Kind::Value, "", Type::Integer),
        flag({"--reverse"}, "reverse", "find matches in reverse order"),
        config, verbose,
    };

    CommandSpec sync{"sync", "download new messages from Skype online service",
                     "Synchronize Skype database via login to Skype online service.", {}};
    // The flags that share sync_contacts and sync_older reach CLI11 as separate options.
    // parse_arguments settles them by their literal names, so another such pair has to be added
    // there too, both where the field is first set and where the words are scanned.
    sync.arguments = {
        option({"-u", "--username"}, "username",
               "username for Skype account, used only if the Skype database does not contain account information yet"),
        option({"-p", "--password"}, "password", "password for Skype account, if not using stored or prompted"),
        flag({"--ask-password"}, "ask_password", "prompt for Skype account password"),
        flag({"--store-password"}, "store_password", "store given password in configuration"),
        flag({"--contact-update"}, "sync_contacts",
             "update profile fields of existing contacts from online data (default)"),
        flag({"--no-contact-update"}, "sync_contacts",
             "do not update profile fields of existing contacts from online data", Kind::FlagFalse),
        flag({"--check-older"}, "sync_older",
             "check all older chats in database for messages to sync, may take a long time (default)"),
        flag({"--no-check-older"}, "sync_older", "do not check all older chats in database for messages to sync",
             Kind::FlagFalse),
        option({"-c", "--chat"}, "chats", "names of specific chats to sync", Kind::Values, "CHAT"),
        option({"-a", "--author"}, "authors", "names of specific authors whose chats to sync", Kind::Values, "NAME"),
        positional("FILE", Kind::PositionalPlus,
                   "Skype database file(s) to sync (supports * wildcards), will be created if it does not exist yet"),
        no_terminal_long, config, verbose,
    };

    CommandSpec contacts{"contacts", "export Skype contacts as HTML, text or spreadsheet",
                         "Export contacts from a Skype database into file.", {}};
    contacts.arguments = {
        choice({"-t", "--type"}, "format", contact_types, "html",
               XLSX ? "export type: HTML files (default), Excel workbooks, CSV spreadsheets, text files"
                    : "export type: HTML files (default), CSV spreadsheets, text files"),
        positional("FILE", Kind::PositionalPlus, "Skype databases to process (supports * wildcards)"),
        option({"-o", "--output"}, "output", "output filename if not using auto-generated", Kind::Value, "FILE"),
        option({"-f", "--filter"}, "fields", "select contacts with given texts in any profile fields", Kind::Values,
               "TEXT"),
        option({"-n", "--name"}, "names", "names of specific contacts to select", Kind::Values, "NAME"),
        option({"-c", "--chat"}, "chats", "names of chats to select contacts by", Kind::Values, "CHAT"),
        no_terminal_long, config, verbose,
    };

    CommandSpec create{"create", "create a new database, blank or from a Skype source",
                       "Create a new blank database, or populated from Skype online service, "
                       "or from a Skype export archive.",
                       {}};
    create.arguments = {
        option({"-i", "--input"}, "input", "Skype export archive to populate from (*.json;*.tar)"),
        option({"-u", "--username"}, "username", "Skype username, for a blank database if no password"),
        option({"-p", "--password"}, "password", "password for populating database from Skype online service"),
        flag({"--ask-password"}, "ask_password", "prompt for Skype account password"),
        flag({"--store-password"}, "store_password", "store given password in configuration"),
        positional("FILE", Kind::Positional, "Skype database file to create. Skipped if exists."),
        no_terminal_long, config, verbose,
    };

    CommandSpec merge{"merge", "merge two or more Skype databases into a new database",
                      "Merge two or more Skype database files into a new database in current directory, "
                      "with a full combined message history. New filename will be generated automatically. "
                      "Last database in the list will be used as base for comparison.",
                      {}};
    // One argument is enough for the parser, as a single pattern can expand to several databases.
    merge.arguments = {
        positional("FILE", Kind::PositionalPlus, "two or more Skype databases to merge\n(supports * wildcards)", "FILE"),
        option({"-o", "--output"}, "output", "Final database filename, auto-generated by default"),
        config, verbose, no_terminal,
    };

    CommandSpec diff{"diff", "compare chat history in two Skype databases",
                     "Compare two Skype databases for differences in chat history.", {}};
    diff.arguments = {
        positional("FILE1", Kind::Positional, "first Skype database"),
        positional("FILE2", Kind::Positional, "second Skype database"),
        config, verbose, no_terminal,
    };

    CommandSpec gui{"gui", "launch " + title + " graphical program (default option)",
                    "Launch " + title + " graphical program (default option)", {}};
    // After the word gui only --config-file is taken. --verbose and --no-terminal count for the
    // window when they stand before it, which is where rewrite_arguments puts them.
    gui.arguments = {
        positional("FILE", Kind::PositionalStar, "Skype database(s) to open on startup, if any\n(supports * wildcards)"),
        config,
    };

    // The order here is the order in the usage and help texts. It also settles ties in
    // unknown_command, where the earlier of two equally close names is suggested.
    t.commands = {exp, search, sync, contacts, create, merge, diff, gui};
    return t;
}

std::string metavar_of(const ArgSpec& a) {
    // The first rule that applies wins. The type option of search shows as
    // {message,contact,chat,table}, --output of export as DIR by its own metavar, FILE1 as its
    // plain name, and --start, whose field is start_date, as START_DATE.
    if (!a.choices.empty()) return "{" + join(a.choices, ",") + "}";
    if (!a.metavar.empty()) return a.metavar;
    if (a.positional()) return a.dest;
    return ascii_upper(a.dest);
}

// How an argument reads in the usage line, without brackets.
std::string usage_part(const ArgSpec& a) {
    std::string mv = metavar_of(a);
    switch (a.kind) {
        case Kind::Flag:
        case Kind::FlagFalse:
        // The usage line shows the first spelling only, so the version flag reads -v here, while
        // invocation lists both.
        case Kind::Version: return a.flags[0];
        case Kind::Value: return a.flags[0] + " " + mv;
        case Kind::Values: return a.flags[0] + " " + mv + " [" + mv + " ...]";
        case Kind::Positional: return mv;
        case Kind::PositionalPlus: return mv + " [" + mv + " ...]";
        case Kind::PositionalStar: return "[" + mv + " ...]";
    }
    return {};
}

// How an argument reads in the options list.
std::string invocation(const ArgSpec& a) {
    if (a.positional()) return metavar_of(a);
    std::string mv = metavar_of(a);
    std::vector<std::string> parts;
    // The value is repeated after each spelling, as in "-o DIR, --output DIR".
    for (const auto& f : a.flags) {
        switch (a.kind) {
            case Kind::Value: parts.push_back(f + " " + mv); break;
            case Kind::Values: parts.push_back(f + " " + mv + " [" + mv + " ...]"); break;
            default: parts.push_back(f);
        }
    }
    return join(parts, ", ");
}

// Wraps text into lines of at most width characters at blanks.
std::vector<std::string> wrap(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    // Reading word by word folds runs of blanks into one, and a blank text gives no lines at all,
    // which write_entries relies on to print a heading alone.
    std::istringstream words(text);
    std::string word, line;
    while (words >> word) {
        // The 1 is the blank before the word. A word longer than the width is not cut: it gets a
        // line of its own that runs over.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Each line of a help text is wrapped by itself, so "\n" always starts a new line.
std::vector<std::string> wrap_help(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part)) {
        // An empty line in the text wraps to nothing, so blank lines do not survive.
        auto wrapped = wrap(part, width);
        lines.insert(lines.end(), wrapped.begin(), wrapped.end());
    }
    return lines;
}

void write_entries(std::ostringstream& out, const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& [head, help] : entries) {
        std::string line = "  " + head;
        auto lines = wrap_help(help, HELP_WIDTH - HELP_COLUMN);
        if (lines.empty()) {
            out << line << "\n";
            continue;
        }
        // The help begins on the same line only if two blanks fit between it and the heading. "
        // -o DIR, --output DIR" has 22 characters and just fits, since 22 + 2 = 24; one character
        // more and the help moves to the next line.
        if (line.size() + 2 <= HELP_COLUMN) {
            out << line << std::string(HELP_COLUMN - line.size(), ' ') << lines[0] << "\n";
        } else {
            out << line << "\n" << std::string(HELP_COLUMN, ' ') << lines[0] << "\n";
        }
        for (size_t i = 1; i < lines.size(); ++i) out << std::string(HELP_COLUMN, ' ') << lines[i] << "\n";
    }
}

// The match is exact, upper and lower case included, and an empty name finds nothing. The pointer
// leads into the static table, so it stays valid until the program ends.
const CommandSpec* find_command(const std::string& name) {
    for (const auto& c : ARGUMENTS().commands)
        if (c.name == name) return &c;
    return nullptr;
}

// Whether the arguments name a command, or ask for help or the version.
bool names_command(const std::vector<std::string>& args) {
    // The position does not matter: one such word anywhere keeps the implied window command from
    // being added.
    return std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return find_command(a) || a == "-h" || a == "--help" || a == "-v" || a == "--version";
    });
}

// How many arguments from i on are a general option with its value (0 for
// none): those may stand before the implied window command.
size_t general_option_length(const std::vector<std::string>& args, size_t i) {
    const std::string& a = args[i];
    if (a == "--verbose" || a == "--no-terminal" || a.starts_with("--config-file=")) return 1;
    // As the last argument the option has no value to take along, so it counts alone and the
    // parser reports the missing value. i must be a valid index.
    if (a == "--config-file") return i + 1 < args.size() ? 2 : 1;
    return 0;
}

size_t edit_distance(const std::string& a, const std::string& b) {
    // Levenshtein distance kept in a single row: before round i, row[j] is the cost of turning the
    // first i - 1 characters of a into the first j of b. "serch" and "search" are 1 apart.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, as the next column needs it as its diagonal.
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string argument_name(const ArgSpec& a) {
    return a.positional() ? metavar_of(a) : join(a.flags, "/");
}

// Adds the argument to the parser. Values are read back from the options
// after parsing, so nothing is bound here.
CLI::Option* add_to(CLI::App& app, const ArgSpec& a) {
    // CLI11 takes all spellings in one string, such as "-o,--output".
    std::string names = join(a.flags, ",");
    CLI::Option* opt = nullptr;
    switch (a.kind) {
        // The version request is answered by parse_arguments before the parser runs, so no option
        // is made for it and callers have to allow for null.
        case Kind::Version: return nullptr;
        case Kind::Flag:
        case Kind::FlagFalse: opt = app.add_flag(names); break;
        case Kind::Value:
        case Kind::Positional:
            opt = app.add_option(names);
            opt->expected(1);
            // Given twice, the option keeps its last value instead of failing.
            opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
            break;
        case Kind::Values:
        case Kind::PositionalPlus:
            opt = app.add_option(names);
            opt->type_size(1);
            // One use can take several values, and with repeated uses the values are gathered into
            // one list.
            opt->expected(1, CLI::detail::expected_max_vector_size);
            opt->allow_extra_args();
            break;
        case Kind::PositionalStar:
            opt = app.add_option(names);
            opt->type_size(1);
            // A minimum of 0 lets the window open without any file.
            opt->expected(0, CLI::detail::expected_max_vector_size);
            opt->allow_extra_args();
            break;
    }
    // A missing one makes the parser throw, and error_message turns that into the list of required
    // arguments.
    if (a.kind == Kind::Positional || a.kind == Kind::PositionalPlus) opt->required();
    std::string name = argument_name(a);
    if (a.type == Type::Lower) {
        // CLI11 puts a transform ahead of the checks, so the choices below see the lowered text.
        // From a validator function an empty string means success and any other text is the error.
        opt->transform(CLI::Validator(
            [](std::string& value) {
                value = ascii_lower(value);
                return std::string();
            },
            ""));
    }
    if (!a.choices.empty()) {
        // Copied into the validator, which runs only later, during parsing.
        auto choices = a.choices;
        opt->check(CLI::Validator(
            [choices, name](std::string& value) {
                if (std::find(choices.begin(), choices.end(), value) != choices.end()) return std::string();
                std::string quoted;
                for (const auto& c : choices) quoted += (quoted.empty() ? "" : ", ") + quote_repr(c);
                return "argument " + name + ": invalid choice: " + quote_repr(value) + " (choose from " + quoted + ")";
            },
            ""));
    }
    if (a.type == Type::Date) {
        // Passing this check is what allows value_of to use the result of parse_date without
        // testing it.
        opt->check(CLI::Validator(
            [name](std::string& value) {
                return parse_date(value) ? std::string()
                                         : "argument " + name + ": invalid date value: " + quote_repr(value);
            },
            ""));
    }
    if (a.type == Type::Integer) {
        opt->check(CLI::Validator(
            [name](std::string& value) {
                try {
                    // stoll stops at the first character it cannot use, so the number of
                    // characters read is compared with the length: "12x" uses 2 of 3 and is
                    // refused. Text without a number, or a number too large, makes stoll throw and
                    // ends in the same message.
                    size_t used = 0;
                    (void)std::stoll(value, &used);
                    if (used == value.size()) return std::string();
                } catch (const std::exception&) {
                }
                return "argument " + name + ": invalid int value: " + quote_repr(value);
            },
            ""));
    }
    return opt;
}

ArgValue value_of(const ArgSpec& a, const CLI::Option* opt) {
    // An option that was not registered counts as not given.
    bool given = opt && opt->count() > 0;
    switch (a.kind) {
        case Kind::Flag: return given;
        case Kind::FlagFalse: return !given;
        case Kind::Version: return std::monostate{};
        case Kind::Value:
        case Kind::Positional: {
            // An absent value without a default becomes monostate, which the typed getters of
            // Arguments report as no value.
            if (!given) {
                if (a.default_value) return *a.default_value;
                return std::monostate{};
            }
            // The last value counts. Its text has passed the validators of add_to, so the
            // conversions below find a proper date or number.
            std::string v = opt->results().back();
            if (a.type == Type::Date) return *parse_date(v);
            if (a.type == Type::Integer) return static_cast<int64_t>(std::stoll(v));
            return v;
        }
        case Kind::Values:
        case Kind::PositionalPlus:
        case Kind::PositionalStar: {
            // Only the optional file list is an empty list when absent, the others are monostate.
            // Arguments::list returns an empty vector for both.
            if (!given) return a.kind == Kind::PositionalStar ? ArgValue(std::vector<std::string>{}) : std::monostate{};
            return opt->results();
        }
    }
    return std::monostate{};
}

// A parse failure's message in our own words where CLI11's differ.
std::string error_message(const CLI::ParseError& e, const CommandSpec* command) {
    std::string what = e.what();
    // CLI11 may report a missing positional as either kind of error, so both are searched for the
    // argument's name. Positionals come first; what remains of a mismatch is an option without its
    // value.
    if (dynamic_cast<const CLI::RequiredError*>(&e) || dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        std::vector<std::string> missing;
        if (command)
            for (const auto& a : command->arguments)
                if ((a.kind == Kind::Positional || a.kind == Kind::PositionalPlus) &&
                    what.find(a.flags[0]) != std::string::npos)
                    missing.push_back(metavar_of(a));
        // Shown by metavar and not by field name: a search without its query asks for QUERY.
        if (!missing.empty()) return "the following arguments are required: " + join(missing, ", ");
        if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
            if (command)
                for (const auto& a : command->arguments)
                    for (const auto& f : a.flags)
                        if (!a.positional() && what.find(f) != std::string::npos)
                            return "argument " + argument_name(a) + ": expected " +
                                   (a.kind == Kind::Values ? "at least one argument" : "one argument");
        }
    }
    // Our validators' texts arrive prefixed by the option's name.
    auto at = what.find("argument ");
    if (at != std::string::npos) return what.substr(at);
    return what;
}

}  // namespace

// Built at the first call and kept until the program ends. The pointers to commands and arguments
// held by the parser code rely on that, so the table must not be rebuilt or changed.
const ArgumentsTable& ARGUMENTS() {
    static const ArgumentsTable table = build_table();
    return table;
}

// False for a field that is absent, has no value or holds another type. Use tristate where "not
// given" must be told from "turned off".
bool Arguments::flag(const std::string& name) const {
    auto it = fields.find(name);
    return it != fields.end() && std::holds_alternative<bool>(it->second) && std::get<bool>(it->second);
}

// For the paired sync flags: no value when neither was given, otherwise what the last one said.
std::optional<bool> Arguments::tristate(const std::string& name) const {
    auto it = fields.find(name);
    if (it == fields.end() || !std::holds_alternative<bool>(it->second)) return std::nullopt;
    return std::get<bool>(it->second);
}

// This getter and those below answer only for a field of their own type. A date field asked for as
// text gives no value, not the date's text.
std::optional<std::string> Arguments::text(const std::string& name) const {
    auto it = fields.find(name);
    if (it == fields.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
    return std::get<std::string>(it->second);
}

std::optional<int64_t> Arguments::integer(const std::string& name) const {
    auto it = fields.find(name);
    if (it == fields.end() || !std::holds_alternative<int64_t>(it->second)) return std::nullopt;
    return std::get<int64_t>(it->second);
}

std::optional<Date> Arguments::date(const std::string& name) const {
    auto it = fields.find(name);
    if (it == fields.end() || !std::holds_alternative<Date>(it->second)) return std::nullopt;
    return std::get<Date>(it->second);
}

// An absent list and an empty one look the same to the caller.
std::vector<std::string> Arguments::list(const std::string& name) const {
    auto it = fields.find(name);
    if (it == fields.end() || !std::holds_alternative<std::vector<std::string>>(it->second)) return {};
    return std::get<std::vector<std::string>>(it->second);
}

std::vector<std::string> rewrite_arguments(std::vector<std::string> args) {
    static const std::set<std::string> HELP = {"-h", "--help"};
    if (!names_command(args)) {
        // The general options go before the implied command, wherever they
        // stood, so that they count for the window as for any command.
        std::vector<std::string> general, rest;
        // {"a.db", "--verbose", "--config-file", "x"} becomes {"--verbose", "--config-file", "x",
        // "gui", "a.db"}, and an empty line becomes just {"gui"}. The rest keeps its order.
        for (size_t i = 0; i < args.size();) {
            size_t n = general_option_length(args, i);
            auto& into = n ? general : rest;
            into.insert(into.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                        args.begin() + static_cast<std::ptrdiff_t>(i + std::max<size_t>(n, 1)));
            // A length of 0 marks an ordinary argument, which still has to be stepped over, hence
            // the minimum of 1.
            i += std::max<size_t>(n, 1);
        }
        general.emplace_back("gui");
        general.insert(general.end(), rest.begin(), rest.end());
        args = std::move(general);
    }
    // Help asked for before the command is moved behind it: {"-h", "export"} becomes {"export",
    // "-h"}, so that parse_arguments prints the help of export and not the general one. A lone
    // request, or a line that already ends in one, stays as it is.
    if (args.size() > 1 && std::any_of(args.begin(), args.end(), [](const auto& a) { return HELP.count(a) > 0; }) &&
        !HELP.count(args.back())) {
        std::erase_if(args, [](const std::string& a) { return HELP.count(a) > 0; });
        args.emplace_back("-h");
    }
    return args;
}

// Returns the whole error text for a line whose first word, past the general options, is neither a
// command, an option, a pattern nor an existing path. In all other cases, an empty line included,
// there is no value and parsing can go on.
std::optional<std::string> unknown_command(const std::vector<std::string>& args, const std::string& prog) {
    if (names_command(args)) return std::nullopt;
    for (size_t i = 0; i < args.size(); ++i) {
        if (size_t n = general_option_length(args, i)) {
            // The loop's own step adds the last 1, so an option and its value are skipped
            // together.
            i += n - 1;
            continue;
        }
        const std::string& word = args[i];
        // Options go to the parser, which warns of unknown ones; a pattern
        // is a file argument even when it matches nothing.
        if (word.starts_with("-") || word.find('*') != std::string::npos) return std::nullopt;
        std::error_code ec;
        // An existing path is a database for the window to open. With the error code a path that
        // cannot be examined counts as not existing, instead of throwing.
        if (std::filesystem::exists(word, ec)) return std::nullopt;
        const CommandSpec* closest = nullptr;
        size_t best = 0;
        for (const auto& c : ARGUMENTS().commands) {
            // Commands are matched with their case but compared here without it, so "Export" is
            // unknown yet has distance 0 and export is suggested. The strict comparison keeps the
            // earlier command on a tie.
            size_t d = edit_distance(ascii_lower(word), c.name);
            if (!closest || d < best) {
                closest = &c;
                best = d;
            }
        }
        return format_usage(prog) + prog + ": error: unknown command " + quote_repr(word) +
               " (did you mean " + quote_repr(closest->name) + "?), and no file of that name\n";
    }
    return std::nullopt;
}

// With an empty or unknown command this gives the general usage, which ends in the list of
// commands.
std::string format_usage(const std::string& prog, const std::string& command) {
    const auto& table = ARGUMENTS();
    std::vector<std::string> parts{"[-h]"};
    const std::vector<ArgSpec>* arguments = &table.arguments;
    std::string head = "usage: " + prog;
    if (const CommandSpec* c = find_command(command)) {
        arguments = &c->arguments;
        head += " " + command;
    }
    // Options come before positionals whatever their order in the table.
    for (const auto& a : *arguments)
        if (!a.positional()) parts.push_back("[" + usage_part(a) + "]");
    for (const auto& a : *arguments)
        if (a.positional()) parts.push_back(usage_part(a));
    if (!find_command(command)) {
        std::vector<std::string> names;
        for (const auto& c : table.commands) names.push_back(c.name);
        parts.push_back("{" + join(names, ",") + "} ...");
    }
    // Wrapped like argparse: continuation lines indented under the first part.
    std::string out = head;
    // With "usage: parlaverse export", 24 characters long, continuation lines are indented by 25
    // and so line up with the first part.
    size_t indent = head.size() + 1;
    size_t line_length = out.size();
    for (const auto& p : parts) {
        // A part is not split, so a long one may run past the width. The second condition keeps
        // the first part on the line of the heading, as nothing stands there yet.
        if (line_length + 1 + p.size() > HELP_WIDTH && line_length > indent) {
            out += "\n" + std::string(indent, ' ') + p;
            line_length = indent + p.size();
        } else {
            out += " " + p;
            line_length += 1 + p.size();
        }
    }
    return out + "\n";
}

std::string format_invocation(const ArgSpec& argument) { return invocation(argument); }

std::string format_help(const std::string& prog, const std::string& command) {
    const auto& table = ARGUMENTS();
    std::ostringstream out;
    out << format_usage(prog, command) << "\n";
    const CommandSpec* c = find_command(command);
    std::string description = c ? c->description : table.description;
    for (const auto& line : wrap_help(description, HELP_WIDTH)) out << line << "\n";
    const auto& arguments = c ? c->arguments : table.arguments;

    std::vector<std::pair<std::string, std::string>> positionals, optionals;
    // Help is not in the table, because parse_arguments handles it before the parser; both texts
    // add it by hand.
    optionals.emplace_back("-h, --help", "show this help message and exit");
    for (const auto& a : arguments) (a.positional() ? positionals : optionals).emplace_back(invocation(a), a.help);
    if (!c) {
        std::vector<std::string> names;
        for (const auto& cmd : table.commands) names.push_back(cmd.name);
        // Without a command this section lists the commands instead. The names in braces have no
        // help text and so print as a heading alone, with each command indented below.
        positionals.emplace_back("{" + join(names, ",") + "}", "");
        for (const auto& cmd : table.commands) positionals.emplace_back("  " + cmd.name, cmd.help);
    }
    if (!positionals.empty()) {
        out << "\n" << (c ? "positional arguments:" : "commands:") << "\n";
        write_entries(out, positionals);
    }
    out << "\noptions:\n";
    write_entries(out, optionals);
    return out.str();
}

// The result takes one of three forms: text in out for help or version, an error in err with
// status 2, or the parsed arguments. In the last case err may still carry a warning about ignored
// words.
ParseResult parse_arguments(const std::vector<std::string>& args, const std::string& prog) {
    const auto& table = ARGUMENTS();
    ParseResult result;

    // The command is the first argument that names one; it decides whose
    // usage and help are printed.
    std::string command;
    // With no command this stays one past the end, so every argument counts as standing before it.
    size_t command_at = args.size();
    for (size_t i = 0; i < args.size(); ++i)
        if (find_command(args[i])) {
            command = args[i];
            command_at = i;
            break;
        }

    // Help and version are looked for before anything is checked, so they work even on a line that
    // would fail to parse.
    for (const auto& a : args) {
        if (a == "-h" || a == "--help") {
            // a refers to an element of args itself, so the pointer difference is its index.
            bool before_command = &a - args.data() < static_cast<std::ptrdiff_t>(command_at);
            result.out = format_help(prog, before_command ? "" : command);
            return result;
        }
        // Behind the command word no parser knows this flag, and it ends among the ignored
        // arguments.
        if ((a == "-v" || a == "--version") && &a - args.data() < static_cast<std::ptrdiff_t>(command_at)) {
            result.out = conf::get_string("Title") + " " + conf::get_string("Version") + ", " +
                         conf::get_string("VersionDate") + ".\n";
            return result;
        }
    }

    CLI::App app{table.description, prog};
    // Removes CLI11's own help flag, as help has been answered above in our layout.
    app.set_help_flag();
    // Unknown arguments are collected instead of failing the parse, and are reported at the end as
    // a warning.
    app.allow_extras();
    app.require_subcommand(1);
    std::map<std::string, CLI::Option*> general;
    for (const auto& a : table.arguments)
        if (auto* opt = add_to(app, a)) general[a.dest] = opt;

    // The option alone does not tell its kind or field, so each is kept beside its entry in the
    // static table.
    std::map<std::string, std::vector<std::pair<const ArgSpec*, CLI::Option*>>> options;
    std::map<std::string, CLI::App*> subcommands;
    for (const auto& c : table.commands) {
        auto* sub = app.add_subcommand(c.name, c.description);
        sub->set_help_flag();
        sub->allow_extras();
        subcommands[c.name] = sub;
        // Options sharing a field (--contact-update and --no-contact-update)
        // are told apart after parsing.
        for (const auto& a : c.arguments) options[c.name].emplace_back(&a, add_to(*sub, a));
    }

    const CommandSpec* spec = find_command(command);
    try {
        // This form of CLI11's parse takes the arguments from the back of the vector, so they must
        // be handed over in reverse.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        result.err = format_usage(prog, command) + prog + (command.empty() ? "" : " " + command) +
                     ": error: " + error_message(e, spec) + "\n";
        result.status = 2;
        return result;
    }

    // create needs one of its two sources; the parser cannot say so itself.
    auto given = [&](const std::string& dest) {
        for (const auto& [a, opt] : options[command])
            if (a->dest == dest && opt && opt->count() > 0) return true;
        return false;
    };
    // A password is no source: "create -p x new.db" passes the parser and is refused here.
    if (command == "create" && !given("input") && !given("username")) {
        result.err = format_usage(prog, command) + prog + " create: error: one of the arguments -i/--input " +
                     "-u/--username is required\n";
        result.status = 2;
        return result;
    }

    Arguments parsed;
    parsed.command = command;
    parsed.verbose = general["verbose"]->count() > 0;
    parsed.no_terminal = general["no_terminal"]->count() > 0;
    // This is the value from before the command word; one given after it replaces it below.
    if (general["config_file"]->count() > 0) parsed.config_file = general["config_file"]->results().back();

    for (const auto& [a, opt] : options[command]) {
        if (a->kind == Kind::Flag || a->kind == Kind::FlagFalse) {
            // How often each flag was used does not tell which came last, so the field is only
            // marked here as without a value. The scan over the raw words below must come after
            // this loop to fill it.
            if (a->dest == "sync_contacts" || a->dest == "sync_older") {
                // Paired flags: the one given last counts; absent when neither is.
                if (!parsed.fields.count(a->dest)) parsed.fields[a->dest] = std::monostate{};
                continue;
            }
        }
        // A general option repeated after the command word counts when given there.
        if (a->dest == "verbose") {
            // Given in either place is enough, so the reading from the main parser must not be
            // lost.
            parsed.verbose = parsed.verbose || opt->count() > 0;
            continue;
        }
        if (a->dest == "no_terminal") {
            parsed.no_terminal = parsed.no_terminal || opt->count() > 0;
            continue;
        }
        if (a->dest == "config_file") {
            if (opt->count() > 0) parsed.config_file = opt->results().back();
            continue;
        }
        parsed.fields[a->dest] = value_of(*a, opt);
    }
    // Later words overwrite earlier ones: "--check-older --no-check-older" leaves the field false.
    for (size_t i = command_at + 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--contact-update") parsed.fields["sync_contacts"] = true;
        if (word == "--no-contact-update") parsed.fields["sync_contacts"] = false;
        if (word == "--check-older") parsed.fields["sync_older"] = true;
        if (word == "--no-check-older") parsed.fields["sync_older"] = false;
    }
    // With true the leftovers of the chosen command are included, not only those of the main
    // parser.
    result.ignored = app.remaining(true);
    if (!result.ignored.empty())
        result.err = prog + ": ignoring unrecognised arguments: " + join(result.ignored, " ") + "\n";
    result.arguments = std::move(parsed);
    return result;
}

// Returns the paths in the order given, with patterns replaced by their matches. Patterns without
// a match go to unmatched, which may be null if the caller does not need them.
std::vector<std::string> expand_file_arguments(const std::vector<std::string>& values,
                                               std::vector<std::string>* unmatched) {
    std::vector<std::string> expanded;
    for (const auto& value : values) {
        // Only an asterisk makes a pattern. Other values pass through unchanged, whether or not
        // the file exists, as sync and create name files still to be made.
        if (value.find('*') == std::string::npos) {
            expanded.push_back(value);
            continue;
        }
        glob_t g{};
        // glob would sort by the rules of the locale. Its order is switched off and the matches
        // are sorted by bytes below, so the result is the same everywhere.
        if (::glob(value.c_str(), GLOB_NOSORT, nullptr, &g) == 0) {
            std::vector<std::string> matches(g.gl_pathv, g.gl_pathv + g.gl_pathc);
            std::sort(matches.begin(), matches.end());
            expanded.insert(expanded.end(), matches.begin(), matches.end());
        } else if (unmatched) {
            // Any failure of glob ends here, an error while reading folders as well as a pattern
            // without matches.
            unmatched->push_back(value);
        }
        ::globfree(&g);
    }
    // Keep each path's last occurrence only.
    std::vector<std::string> result;
    // {"a.db", "b.db", "a.db"} gives {"b.db", "a.db"}. This matters for merge, which takes the
    // last database as its base: one named again at the end keeps that place. Paths are compared
    // as text, so "./a.db" and "a.db" count as two.
    for (size_t i = 0; i < expanded.size(); ++i)
        if (std::find(expanded.begin() + static_cast<std::ptrdiff_t>(i) + 1, expanded.end(), expanded[i]) ==
            expanded.end())
            result.push_back(expanded[i]);
    return result;
}

}  // namespace parlaverse::cli
