#include "cli/run.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "cli/arguments.h"
#include "cli/console.h"
#include "cli/runners.h"
#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "live/session.h"

namespace fs = std::filesystem;

namespace parlaverse::cli {

namespace {

void setup_logging(const Arguments& args) {
    if (args.command != "gui") {
        conf::set("IsCLI", true);
        conf::set("IsCLIVerbose", args.verbose);
        // A bar redrawn with carriage returns only belongs on a terminal; into
        // a file or a pipe the program writes the plain lines of --no-terminal.
        conf::set("IsCLINonTerminal", args.no_terminal || !::isatty(STDOUT_FILENO));
    }
    if (args.verbose) log::add_stderr_handler();
    std::string logfile = conf::get_string("LogFile");
    if (conf::get_bool("LogToFile") && !logfile.empty()) {
        try {
            auto folder = fs::path(logfile).parent_path();
            if (!folder.empty()) fs::create_directories(folder);
            log::add_file_handler(logfile);
            log::info("Logging to file {}.", quote_repr(logfile));
        } catch (const std::exception& e) {
            log::exception(fmt::format("Error starting logging to {}.", quote_repr(logfile)), e);
        }
    }
}

int dispatch(const Arguments& args, const std::vector<std::string>& files, const std::string& prog) {
    const std::string& c = args.command;
    if (c == "create") return run_create(files, args);
    if (c == "diff") return run_diff(args.text("FILE1").value_or(""), args.text("FILE2").value_or(""), args);
    if (c == "merge") {
        if (files.size() < 2) {
            std::fputs((format_usage(prog, "merge") + prog + " merge: error: too few FILE arguments\n").c_str(),
                       stderr);
            return 2;
        }
        return run_merge(files, args);
    }
    if (c == "export") return run_export(files, args);
    if (c == "contacts") return run_contacts(files, args);
    if (c == "search") return run_search(files, args);
    if (c == "sync") return run_sync(files, args);
    return run_gui(files);
}

}  // namespace

int run(int argc, char** argv, bool no_gui) {
    // A closed pipe shows up as a failed write, which output() handles.
    std::signal(SIGPIPE, SIG_IGN);
    // Databases opened from here on can log in to the online service.
    live::register_login();

    std::string prog = argc > 0 ? fs::path(argv[0]).filename().string() : "parlaverse";
    std::vector<std::string> raw(argv + (argc > 0 ? 1 : 0), argv + argc);
    // A mistyped command would otherwise start the window on a file of that name.
    if (auto error = unknown_command(raw, prog)) {
        std::fputs(error->c_str(), stderr);
        return 2;
    }
    auto parsed = parse_arguments(rewrite_arguments(raw), prog);
    if (!parsed.out.empty()) output(parsed.out, "");
    if (!parsed.err.empty()) std::fputs(parsed.err.c_str(), stderr);
    if (!parsed.arguments) return parsed.status;
    Arguments args = std::move(*parsed.arguments);

    std::vector<std::string> files;
    if (args.command == "diff") {
        files = {args.text("FILE1").value_or(""), args.text("FILE2").value_or("")};
    } else if (args.has("FILE")) {
        std::vector<std::string> unmatched;
        files = args.command == "create" ? std::vector<std::string>{args.text("FILE").value_or("")}
                                         : expand_file_arguments(args.list("FILE"), &unmatched);
        if (args.command != "create") args.fields["FILE"] = files;
        // A pattern that matches nothing would otherwise go unnoticed; with no
        // file left, a command has nothing to work on.
        for (const auto& pattern : unmatched)
            std::fputs(("No files match " + quote_repr(pattern) + ".\n").c_str(), stderr);
        if (!unmatched.empty() && files.empty() && args.command != "gui") return 1;
    }

    conf::load(args.config_file ? std::optional<fs::path>(*args.config_file) : std::nullopt);

    // The window program has no console output to adapt; asking for one is a mistake.
    bool no_terminal = args.no_terminal || std::find(parsed.ignored.begin(), parsed.ignored.end(),
                                                     "--no-terminal") != parsed.ignored.end();
    if (args.command == "gui" && no_terminal) {
        std::fputs((prog + ": --no-terminal cannot be used with the graphical program.\n").c_str(), stderr);
        return 1;
    }
    if (args.command == "gui" && (no_gui || !gui_available())) {
        output(format_help(prog), "");
        if (!gui_available()) {
            std::fputs(("\n\nwxWidgets toolkit not found. " + conf::get_string("Title") +
                        " graphical program will not run.\n")
                           .c_str(),
                       stderr);
            return 1;
        }
        return 0;
    }

    setup_logging(args);
    std::string names;
    for (const auto& f : files) names += (names.empty() ? "" : ", ") + f;
    log::info("Command {} with files: {}.", args.command, names);
    try {
        return dispatch(args, files, prog);
    } catch (const std::exception& e) {
        // One line; the trace is in the log, and on standard error with --verbose.
        log::exception("Unexpected error.", e);
        std::fputs((prog + " " + args.command + ": " + format_exc(e) + "\n").c_str(), stderr);
        return 1;
    }
}

}  // namespace parlaverse::cli
