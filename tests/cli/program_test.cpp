// The program run as a real process: texts, exit statuses, logging.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

class ProgramTest : public ::testing::Test {
protected:
    test::ProcessResult run(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), PARLAVERSE_BIN);
        return test::run_process(args, env(), input, dir.path());
    }
    std::map<std::string, std::string> env() const {
        return {{"XDG_CONFIG_HOME", (dir / "config").string()},
                {"XDG_DATA_HOME", (dir / "data").string()},
                {"HOME", dir.path().string()}};
    }
    test::TempDir dir;
};

TEST_F(ProgramTest, HelpVersionAndStatuses) {
    auto help = run({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: parlaverse [-h]", 0), 0u);
    EXPECT_EQ(help.err, "");

    auto command_help = run({"-h", "search"});
    EXPECT_EQ(command_help.status, 0);
    EXPECT_EQ(command_help.out.rfind("usage: parlaverse search", 0), 0u);
    EXPECT_NE(command_help.out.find("Search Skype databases for messages, chat or contact information, or table data."),
              std::string::npos);

    auto version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("Parlaverse 0.", 0), 0u);

    auto bad = run({"export", "-s", "2020-13-01", "a.db"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("parlaverse export: error: argument -s/--start: invalid date value: '2020-13-01'"),
              std::string::npos);
}

// A mistyped command is a usage error, never a window opened on a file of
// that name; general options alone start the window with them.
TEST_F(ProgramTest, MistypedCommandIsNamedAndGeneralOptionsAloneCount) {
    auto typo = run({"exprot", "demo.db"});
    EXPECT_EQ(typo.status, 2);
    EXPECT_EQ(typo.out, "");
    EXPECT_TRUE(typo.err.ends_with(
        "\nparlaverse: error: unknown command 'exprot' (did you mean 'export'?), and no file of that name\n"))
        << typo.err;

    auto environment = env();
    environment["DISPLAY"] = "";
    environment["WAYLAND_DISPLAY"] = "";
    auto verbose = test::run_process({PARLAVERSE_BIN, "--verbose"}, environment, "", dir.path());
    EXPECT_EQ(verbose.status, 1);
    EXPECT_EQ(verbose.err.find("ignoring"), std::string::npos) << verbose.err;
    // --verbose took effect: the log is on standard error, before the window's start fails.
    EXPECT_NE(verbose.err.find("\tCommand gui with files: .\n"), std::string::npos) << verbose.err;
    EXPECT_TRUE(
        verbose.err.ends_with("parlaverse: no display to show the window on (neither DISPLAY nor "
                              "WAYLAND_DISPLAY is set).\n"))
        << verbose.err;
}

// A pattern that matches no file is said on standard error; with no file
// left the command fails before doing anything.
TEST_F(ProgramTest, PatternsMatchingNothingAreNamed) {
    for (const char* command : {"search", "export", "contacts", "merge"}) {
        std::vector<std::string> args = {command};
        if (std::string(command) == "search") args.push_back("see");
        args.push_back("nomatch*.db");
        auto r = run(args);
        EXPECT_EQ(r.status, 1) << command << ": " << r.err;
        EXPECT_EQ(r.err, "No files match 'nomatch*.db'.\n") << command;
        EXPECT_EQ(r.out, "") << command;
    }
}

TEST_F(ProgramTest, MergeWithOneFileIsAUsageError) {
    auto r = run({"merge", "only.db"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("usage: parlaverse merge [-h]", 0), 0u);
    EXPECT_TRUE(r.err.ends_with(" FILE [FILE ...]\nparlaverse merge: error: too few FILE arguments\n")) << r.err;
}

// Without a display to show it on, or asked for console output, the window
// program ends at once with one line and status 1.
TEST_F(ProgramTest, GuiWithoutDisplayOrWithNoTerminalFailsInOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string err;
    };
    const std::string no_display =
        "parlaverse: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n";
    // A file that exists: a first word naming nothing is a mistyped command.
    test::write_file(dir / "some.db", "");
    const std::vector<Case> cases = {
        {{}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, no_display},
        {{"gui", "some.db"}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, no_display},
        {{"some.db"},
         {{"DISPLAY", ":4711"}, {"WAYLAND_DISPLAY", ""}},
         "parlaverse: cannot open the display :4711 to show the window on: no X server answers there, or "
         "it refused the connection (see DISPLAY and XAUTHORITY).\n"},
        {{"--no-terminal", "gui"},
         {},
         "parlaverse: --no-terminal cannot be used with the graphical program.\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), PARLAVERSE_BIN);
        auto environment = env();
        for (const auto& [key, value] : c.env) environment[key] = value;
        auto r = test::run_process(args, environment, "", dir.path());
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// The commands never load the window toolkit: it lives in the window module.
TEST_F(ProgramTest, CommandsLoadNoWindowLibraries) {
    auto environment = env();
    environment["LD_DEBUG"] = "files";
    auto r = test::run_process({PARLAVERSE_BIN, "-h"}, environment, "", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("libwx_"), std::string::npos);
    EXPECT_EQ(r.err.find("libgtk"), std::string::npos);
    EXPECT_EQ(r.err.find("libparlaverse_gui"), std::string::npos);
}

TEST_F(ProgramTest, ReaderQuittingEarlyEndsQuietly) {
    auto r = test::run_process(
        {"/bin/bash", "-c", "\"$0\" -h | head -c 0; \"$0\" -h | true; echo \"${PIPESTATUS[0]}\"", PARLAVERSE_BIN},
        env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(ProgramTest, LogsToFileAndWithVerboseToStderr) {
    auto log = dir / "logs" / "run.log";
    test::write_file(dir / "my.ini", "[*]\nLogFile = \"" + log.string() + "\"\n");
    for (const char* name : {"b.db", "a.db"}) test::write_file(dir / name, "");
    auto r = run({"--config-file", "my.ini", "merge", "--verbose", "*.db", "a.db"});
    EXPECT_EQ(r.status, 0);
    std::string text = test::read_file(log);
    EXPECT_NE(text.find("\tLogging to file '" + log.string() + "'.\n"), std::string::npos) << text;
    // The wildcard expands sorted; a.db keeps its last place only.
    EXPECT_NE(text.find("\tCommand merge with files: b.db, a.db.\n"), std::string::npos) << text;
    EXPECT_NE(r.err.find("\tCommand merge with files: b.db, a.db.\n"), std::string::npos) << r.err;
    EXPECT_EQ(text.substr(4, 1), "-");
    EXPECT_EQ(text.substr(19, 1), ",");
    EXPECT_EQ(text.substr(23, 1), "\t");
}

TEST_F(ProgramTest, DefaultLogGoesToTheUserDataFolder) {
    auto r = run({"export", "a.db"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::exists(dir / "data" / "parlaverse" / "parlaverse.log"));
}

TEST_F(ProgramTest, BrokenSettingsFileLeavesDefaults) {
    test::write_file(dir / "bad.ini", "[*]\nLogToFile = false\nLogToFile = false\n");
    // A missing database: the command fails after logging its error.
    auto r = run({"--config-file", "bad.ini", "export", "a.db"});
    EXPECT_EQ(r.status, 1);
    // The default LogToFile stays on: the log goes to var under the program folder.
    EXPECT_TRUE(fs::exists(fs::path(PARLAVERSE_BIN).parent_path() / "var" / "parlaverse.log"));
}

}  // namespace
}  // namespace parlaverse
