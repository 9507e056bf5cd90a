// parlaverse-docs: writes the manual page and the bash completion of the
// program from its own arguments table, so that both say what -h says.
// Usage: parlaverse-docs MAN_PAGE COMPLETION_FILE

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "core/conf.h"
#include "core/text.h"

namespace {

using parlaverse::cli::ArgSpec;
using parlaverse::cli::ARGUMENTS;
using parlaverse::cli::CommandSpec;
using Kind = ArgSpec::Kind;

// Builds two texts in memory from the arguments table and the program's settings, then writes each
// to a path given on the command line. manual_page() passes table text through roff() or
// roff_help() and mixes it with fixed sections already written as roff, which must not be escaped
// again. bash_completion() prints a shell function that finds the command word first and then runs
// the branch completion_case() wrote for that command. Both outputs follow the order of the table.
const std::string PROG = "parlaverse";

// Text as roff reads it literally: backslashes and minus signs escaped, and
// no line starting with a control character.
std::string roff(const std::string& text) {
    // One pass over the characters, so the backslash put before a minus is not itself escaped:
    // "-o" becomes "\-o", and a backslash in the text becomes "\e".
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    std::string lines, line;
    std::istringstream in(out);
    // The text is cut into lines again because the control-character rule depends on the line
    // start. A newline is put after each line, the last one included, and callers rely on that: a
    // request such as .PP or .fi written next must begin its own line. Empty text stays empty.
    while (std::getline(in, line)) {
        // A line such as ".nf" would be run as a request. The zero-width "\&" in front makes it
        // plain text and prints nothing.
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line = "\\&" + line;
        lines += line + "\n";
    }
    return lines;
}

// The help's line breaks ("\n" in a help text) kept as breaks in the page.
std::string roff_help(const std::string& help) {
    std::string out = roff(help);
    std::string kept;
    std::istringstream in(out);
    std::string line;
    bool first = true;
    // Escaping comes first, since a ".br" added before roff() would be escaped into visible text.
    // "a\nb" becomes "a", ".br", "b", with no break before the first line or after the last.
    while (std::getline(in, line)) {
        if (!first) kept += ".br\n";
        kept += line + "\n";
        first = false;
    }
    return kept;
}

void write_arguments(std::ostream& out, const std::vector<ArgSpec>& arguments, bool with_help) {
    if (with_help) out << ".TP\n.B \\-h, \\-\\-help\nshow the help text and exit\n";
    // Each argument becomes a tagged paragraph: .TP, the invocation in bold on one line, then its
    // help. This works because roff() ends the invocation with a newline. An argument with an
    // empty help text is described as the version option.
    for (const auto& a : arguments) {
        out << ".TP\n.B " << roff(parlaverse::cli::format_invocation(a));
        out << roff_help(a.help.empty() ? "show the version and exit" : a.help);
    }
}

std::string manual_page() {
    const auto& table = ARGUMENTS();
    std::string title = parlaverse::conf::get_string("Title");
    std::ostringstream out;
    out << ".TH " << parlaverse::ascii_upper(PROG) << " 1 \"" << parlaverse::conf::get_string("VersionDate")
        << "\" \"" << title << " " << parlaverse::conf::get_string("Version") << "\" \"User Commands\"\n";
    // The table's description has to read "name - summary". The summary starts three characters
    // after the position of " - ", so "x - Reads chats." gives "Reads chats", the closing full
    // stop being dropped for the NAME section.
    std::string summary = table.description.substr(table.description.find(" - ") + 3);
    if (summary.ends_with(".")) summary.pop_back();
    out << ".SH NAME\n" << PROG << " \\- " << roff(summary);
    out << ".SH SYNOPSIS\n.B " << PROG << "\n[\\fIoptions\\fR] \\fICOMMAND\\fR [\\fIcommand options\\fR] "
        << "[\\fIFILE\\fR ...]\n";
    out << ".SH DESCRIPTION\nThe commands read and write Skype chat-history databases (SQLite files in the "
           "layout of the "
           "older desktop client's main.db) and the online service's export archives. Without a command, "
        << PROG << " starts the graphical program, with any database files given.\n";
    out << ".SH OPTIONS\nGeneral options stand before the command word.\n";
    write_arguments(out, table.arguments, true);
    out << ".SH COMMANDS\nEach command takes the options listed with it, after the command word.\n";
    for (const auto& c : table.commands) {
        // The usage stands between .nf and .fi so that its line breaks and indentation survive,
        // while the help before it and the description after it are filled as running text.
        out << ".SS " << c.name << "\n"
            << roff(c.help) << ".PP\n.nf\n"
            << roff(parlaverse::cli::format_usage(PROG, c.name)) << ".fi\n.PP\n"
            << roff(c.description);
        write_arguments(out, c.arguments, true);
    }
    // The query language, which the search help points at.
    out << ".SH SEARCH SYNTAX\n"
           "A query holds words, all of which must occur (\\fB*\\fR matches any text between its "
           "neighbours), \\fB\"exact phrases\"\\fR, \\fBOR\\fR between alternatives, \\fB( )\\fR "
           "groups, and \\fB\\-\\fR in front of anything to exclude it. Keywords narrow it:\n"
           ".TP\n.B from:name\nmessages by an author whose name or Skype name holds the text\n"
           ".TP\n.B chat:name\nmessages in chats whose title or identity holds the text\n"
           ".TP\n.B date:2020\\-12\\-24..2021\na year, year\\-month or day, or a range of them, either "
           "end of which may be left out; \\fB*\\fR stands for any part of a single date\n"
           ".TP\n.B table:name\nfor table searches (\\fB\\-t table\\fR): only the table of that name "
           "(\\fB\\-table:name\\fR leaves it out)\n"
           ".PP\nMatches are shown between \\fB**\\fR. A search without matches says so on standard "
           "error.\n";
    out << ".SH EXIT STATUS\n"
           ".TP\n.B 0\nthe command did what was asked (a search without matches, or an export with no "
           "messages, too)\n"
           ".TP\n.B 1\na file failed: it could not be opened, is not a Skype database of the readable "
           "layout, "
           "or its export, search, sync, merge or comparison failed; the other files were still processed "
           "where the command allows; or no file matched the patterns given\n"
           ".TP\n.B 2\nthe command line is wrong (an unknown command, a bad option value or a missing "
           "argument)\n"
           ".PP\nArguments that match no option are ignored with a warning on standard error.\n";
    out << ".SH ENVIRONMENT\n.TP\n.B PARLAVERSE_PASSWORD\nthe online service's password for sync and create, "
           "where the process list should not show it\n";
    out << ".SH FILES\n.TP\n.I ~/.config/parlaverse/parlaverse.ini\nthe settings file, unless "
           "\\fB\\-\\-config\\-file\\fR names another\n"
           ".TP\n.I ~/.local/share/parlaverse/parlaverse.log\nthe log file (settings LogToFile and "
           "LogFile)\n";
    out << ".SH EXAMPLES\n.nf\n"
        << roff(PROG + " export -t html -o exports main.db\n" + PROG +
                " search \"this OR that from:john\" main.db\n" + PROG + " create -i export.tar new.db\n" +
                PROG + " merge old.db main.db\n")
        << ".fi\n";
    return out.str();
}

// Bash words for a list of strings.
std::string words(const std::vector<std::string>& list) { return parlaverse::join(list, " "); }

// What follows an option: a choice, a file, a folder, or free text.
std::string value_completion(const ArgSpec& a) {
    // The order decides: an option with fixed choices offers those whatever its dest is, then the
    // dest names that stand for folders or files are tried. What is left is free text and gets an
    // empty reply, so nothing misleading is suggested.
    if (!a.choices.empty()) return "COMPREPLY=($(compgen -W \"" + words(a.choices) + "\" -- \"$cur\"))";
    if (a.dest == "output_dir") return "_parlaverse_files -d";
    if (a.dest == "config_file" || a.dest == "output") return "_parlaverse_files";
    if (a.dest == "input") return "_parlaverse_files 'json|tar'";
    return "COMPREPLY=()";
}

void completion_case(std::ostream& out, const std::vector<ArgSpec>& arguments, const std::string& indent) {
    // Options are gathered during the same loop that prints the value cases, and are used further
    // down for words starting with a minus. The two help flags are put in by hand here, as
    // write_arguments() does for the manual page.
    std::vector<std::string> options{"-h", "--help"};
    std::set<std::string> seen;
    out << indent << "case \"$prev\" in\n";
    for (const auto& a : arguments) {
        if (a.positional()) continue;
        options.insert(options.end(), a.flags.begin(), a.flags.end());
        // Flags that take no value have no case of their own: the word after them is completed
        // like any other.
        if (a.kind != Kind::Value && a.kind != Kind::Values) continue;
        std::string flags = parlaverse::join(a.flags, "|");
        // The joined flags, such as "-o|--output", serve as the shell pattern and as the key for
        // duplicates. Of two arguments with the same flags the first sets the completion, since a
        // shell case stops at its first match anyway.
        if (!seen.insert(flags).second) continue;
        out << indent << "    " << flags << ") " << value_completion(a) << "; return ;;\n";
    }
    out << indent << "esac\n";
    bool files = false;
    for (const auto& a : arguments) files = files || a.positional();
    out << indent << "if [[ \"$cur\" == -* ]]; then\n"
        << indent << "    COMPREPLY=($(compgen -W \"" << words(options) << "\" -- \"$cur\"))\n";
    // A plain word is completed as a file name when the command has at least one positional
    // argument; without one, the script sets no reply for it.
    if (files) out << indent << "else\n" << indent << "    _parlaverse_files\n";
    out << indent << "fi\n";
}

std::string bash_completion() {
    const auto& table = ARGUMENTS();
    std::vector<std::string> names;
    for (const auto& c : table.commands) names.push_back(c.name);
    std::ostringstream out;
    // In the script, the loop over the words stops before the current one, so a command name still
    // being typed is completed as a name and not yet treated as chosen. The first word that equals
    // a command name wins, and an empty command selects the branch for general options.
    out << "# bash completion for " << PROG << ", made from its arguments table      -*- shell-script -*-\n\n"
        << "# Files (or with -d folders) for the current word; with a pattern, only\n"
        << "# files of those extensions besides folders.\n"
        << "_parlaverse_files() {\n"
        << "    if declare -F _filedir >/dev/null; then _filedir \"$@\"; return; fi\n"
        << "    local IFS=$'\\n'\n"
        << "    if [[ \"$1\" == -d ]]; then COMPREPLY=($(compgen -d -- \"$cur\"));\n"
        << "    else COMPREPLY=($(compgen -f -- \"$cur\")); fi\n"
        << "}\n\n"
        << "_parlaverse() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= i\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        case \"${COMP_WORDS[i]}\" in\n"
        << "            " << parlaverse::join(names, "|") << ") command=${COMP_WORDS[i]}; break ;;\n"
        << "        esac\n"
        << "    done\n"
        << "    case \"$command\" in\n"
        << "        \"\")\n";
    // Before a command: the general options, the commands, or files for the window.
    std::vector<std::string> general{"-h", "--help"};
    for (const auto& a : table.arguments) general.insert(general.end(), a.flags.begin(), a.flags.end());
    out << "            case \"$prev\" in\n"
        << "                --config-file) _parlaverse_files; return ;;\n"
        << "            esac\n"
        << "            if [[ \"$cur\" == -* ]]; then\n"
        << "                COMPREPLY=($(compgen -W \"" << words(general) << "\" -- \"$cur\"))\n"
        << "            else\n"
        << "                COMPREPLY=($(compgen -W \"" << words(names) << "\" -- \"$cur\"))\n"
        << "            fi\n"
        << "            ;;\n";
    // The indent handed over matches the nesting of the script, and the ";;" after it closes the
    // branch opened with the command's name.
    for (const auto& c : table.commands) {
        out << "        " << c.name << ")\n";
        completion_case(out, c.arguments, "            ");
        out << "            ;;\n";
    }
    out << "    esac\n"
        << "}\n"
        << "complete -F _parlaverse " << PROG << "\n";
    return out.str();
}

bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing before the check matters: buffered text reaches the disk here, so a full disk shows
    // up in the stream state only after this call. A file that could not be opened fails the same
    // check.
    out.close();
    if (!out) std::cerr << "parlaverse-docs: cannot write " << path << "\n";
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: parlaverse-docs MAN_PAGE COMPLETION_FILE\n";
        return 2;
    }
    // The completion is neither built nor written when the manual page fails. Exit status 1 means
    // a failed write, 2 a wrong number of arguments.
    return write(argv[1], manual_page()) && write(argv[2], bash_completion()) ? 0 : 1;
}
