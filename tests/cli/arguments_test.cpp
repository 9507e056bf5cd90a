/*
 * Checks the way from the words of a command line to the parsed result. Raw words are put in order
 * by rewrite_arguments and handed to parse_arguments, whose result holds the arguments on success
 * and a status with text in out or err otherwise. Beside that path, unknown_command looks for a
 * mistyped command and expand_file_arguments resolves wildcards among file names. Many tests are
 * tables of input and expected output run through one loop. They share no state, and those that
 * need files make them in a temporary folder of their own.
 */
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace parlaverse::cli {
namespace {

using Args = std::vector<std::string>;

// Rewriting moves general options to the front together with their values, adds "gui" where no
// command is named, and gathers help flags into a single "-h" at the end. A lone "-h" or "-v" gets
// no "gui", so it still asks about the whole program.
TEST(RewriteArguments, ImplicitGuiAndHelpLast) {
    // In the fifth case "--verbose" and "--config-file=x.ini" leave their places between the
    // files, "gui" follows them, and a.db and b.db keep their order.
    const std::pair<Args, Args> cases[] = {
        {{}, {"gui"}},
        {{"a.db"}, {"gui", "a.db"}},
        // General options count for the window too, wherever they stand.
        {{"--config-file", "x.ini"}, {"--config-file", "x.ini", "gui"}},
        {{"--verbose"}, {"--verbose", "gui"}},
        {{"a.db", "--verbose", "--config-file=x.ini", "b.db"},
         {"--verbose", "--config-file=x.ini", "gui", "a.db", "b.db"}},
        {{"export", "a.db"}, {"export", "a.db"}},
        {{"-h", "export"}, {"export", "-h"}},
        {{"export", "-h"}, {"export", "-h"}},
        {{"-h", "--help", "search", "q", "a.db"}, {"search", "q", "a.db", "-h"}},
        {{"-v"}, {"-v"}},
        {{"-h"}, {"-h"}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_arguments(in), out);
}

TEST(ParseArguments, GeneralOptionsAloneStartTheWindowWithThem) {
    // The rewriting supplies the "gui" that the parser then reports as the command.
    auto r = parse_arguments(rewrite_arguments({"--verbose", "--config-file", "x.ini"}), "parlaverse");
    // ASSERT rather than EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(r.arguments) << r.err;
    EXPECT_EQ(r.arguments->command, "gui");
    EXPECT_TRUE(r.arguments->verbose);
    EXPECT_EQ(r.arguments->config_file, "x.ini");
    EXPECT_TRUE(r.ignored.empty());
    EXPECT_EQ(r.err, "");
}

// A first word that is neither a command nor a file is taken for a mistyped
// command, named with the closest one; files, patterns and options are not.
TEST(UnknownCommand, NamesTheClosestCommand) {
    test::TempDir dir;
    test::write_file(dir / "exprot", "");
    // The same misspelling as in the first case, but as the path of a file that exists, so it must
    // pass as a file.
    const std::string existing = (dir / "exprot").string();
    // An empty second member means that no error is expected. "MERG" shows that the comparison
    // ignores case, and "exprot" with "-h" that a request for help suppresses the error.
    const std::pair<Args, std::string> cases[] = {
        {{"exprot", "demo.db"}, "export"},
        {{"--verbose", "serch", "x", "demo.db"}, "search"},
        {{"--config-file", "c.ini", "MERG", "a.db"}, "merge"},
        {{"dif"}, "diff"},
        {{"contact"}, "contacts"},
        {{existing}, ""},
        {{"nothing*.db"}, ""},
        {{"-x", "a.db"}, ""},
        {{"export", "a.db"}, ""},
        {{"exprot", "-h"}, ""},
        {{"--verbose"}, ""},
        {{}, ""},
    };
    for (const auto& [args, closest] : cases) {
        auto error = unknown_command(args, "parlaverse");
        // An empty list has no first word to show in a failure message.
        std::string shown = args.empty() ? "(none)" : args[0];
        if (closest.empty()) {
            EXPECT_FALSE(error.has_value()) << shown << ": " << error.value_or("");
            continue;
        }
        ASSERT_TRUE(error.has_value()) << shown;
        // rfind with position 0 can match at the start alone, so this is a starts-with test.
        EXPECT_EQ(error->rfind("usage: parlaverse [-h]", 0), 0u) << *error;
        // Finds the mistyped word behind a leading general option: "--verbose" takes one place and
        // "--config-file" two, so the third case yields args[2], "MERG", which the message quotes
        // as typed. A new failing case with another option in front needs a branch here.
        std::string word = args[0] == "--verbose" ? args[1] : args[0] == "--config-file" ? args[2] : args[0];
        EXPECT_TRUE(error->ends_with("\nparlaverse: error: unknown command '" + word + "' (did you mean '" +
                                     closest + "'?), and no file of that name\n"))
            << *error;
    }
}

TEST(ParseArguments, HelpOfACommandEitherWay) {
    // Rewriting turns both orders into the same list, so both must give the help of export in out,
    // with status 0.
    for (const Args& raw : {Args{"-h", "export"}, Args{"export", "-h"}}) {
        auto r = parse_arguments(rewrite_arguments(raw), "parlaverse");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: parlaverse export [-h]", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("Export all message history from a Skype database into files under a new folder"),
                  std::string::npos);
    }
    auto general = parse_arguments({"-h"}, "parlaverse");
    EXPECT_NE(general.out.find("Parlaverse - Skype chat history tool."), std::string::npos);
    EXPECT_NE(general.out.find("launch Parlaverse graphical program (default option)"), std::string::npos);
    auto version = parse_arguments({"-v"}, "parlaverse");
    EXPECT_EQ(version.out.rfind("Parlaverse ", 0), 0u);
    EXPECT_EQ(version.out.back(), '\n');
}

TEST(ParseArguments, ValuesTypesAndChoices) {
    // "-t" takes one value, which leaves a.db and b.db to FILE. "-c" takes several, so x and y are
    // its values until "--verbose" ends the list.
    auto r = parse_arguments({"export", "-t", "CSV", "a.db", "b.db", "-s", "2020-02-29", "-c", "x", "y", "--verbose"},
                             "parlaverse");
    ASSERT_TRUE(r.arguments) << r.err;
    const auto& a = *r.arguments;
    EXPECT_EQ(a.command, "export");
    // The value is looked up by a name, not by the flag "-t", and the choice comes back in lower
    // case although "CSV" was given.
    EXPECT_EQ(a.text("format"), "csv");
    EXPECT_EQ(a.list("FILE"), (Args{"a.db", "b.db"}));
    // 2020 is a leap year, so 29 February must be accepted.
    EXPECT_EQ(a.date("start_date"), (Date{2020, 2, 29}));
    EXPECT_FALSE(a.date("end_date").has_value());
    EXPECT_EQ(a.list("chats"), (Args{"x", "y"}));
    EXPECT_TRUE(a.verbose);
    // A flag of this command that was not given is present with the value false, so has() does not
    // tell whether the user gave it.
    EXPECT_FALSE(a.flag("files_folder"));
    EXPECT_TRUE(a.has("files_folder"));
    EXPECT_FALSE(a.has("category"));  // options of other commands are absent

    auto s = parse_arguments({"--verbose", "search", "--limit", "5", "hello", "a.db"}, "parlaverse");
    ASSERT_TRUE(s.arguments) << s.err;
    EXPECT_TRUE(s.arguments->verbose);
    // No category was given, so this is the default.
    EXPECT_EQ(s.arguments->text("category"), "message");
    EXPECT_EQ(s.arguments->integer("limit"), 5);
    EXPECT_EQ(s.arguments->text("query"), "hello");
}

TEST(ParseArguments, UsageErrorsEndWithStatusTwo) {
    // In order: a month of 13, a format not on offer, no file, a limit that is not a number, one
    // file where diff needs two, create with nothing, and create with a file but no source.
    const Args cases[] = {
        {"export", "-s", "2020-13-01", "a.db"},
        {"export", "-t", "pdf", "a.db"},
        {"export"},
        {"search", "--limit", "many", "q", "a.db"},
        {"diff", "a.db"},
        {"create"},
        {"create", "x.db"},
    };
    for (const auto& raw : cases) {
        auto r = parse_arguments(raw, "parlaverse");
        EXPECT_EQ(r.status, 2) << raw[0];
        EXPECT_FALSE(r.arguments.has_value());
        // The usage shown is that of the command at fault, raw[0], and the error line names the
        // command again.
        EXPECT_EQ(r.err.rfind("usage: parlaverse " + raw[0], 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nparlaverse " + raw[0] + ": error: "), std::string::npos) << r.err;
    }
    EXPECT_NE(parse_arguments({"export"}, "p").err.find("error: the following arguments are required: FILE"),
              std::string::npos);
    // create names the source it lacks.
    EXPECT_TRUE(
        parse_arguments({"create", "x.db"}, "p")
            .err.ends_with("\np create: error: one of the arguments -i/--input -u/--username is required\n"));
    // Either source alone meets the requirement.
    for (const Args& given : {Args{"create", "-u", "me", "x.db"}, Args{"create", "-i", "a.tar", "x.db"}})
        EXPECT_TRUE(parse_arguments(given, "p").arguments.has_value()) << given[2];
}

TEST(ParseArguments, UnknownOptionsAreIgnoredWithAWarning) {
    auto r = parse_arguments({"export", "--frobnicate", "a.db"}, "parlaverse");
    ASSERT_TRUE(r.arguments) << r.err;
    EXPECT_EQ(r.arguments->list("FILE"), (Args{"a.db"}));
    // The warning stands in err although the parse succeeded, so failure is told by missing
    // arguments, not by text in err.
    EXPECT_EQ(r.err, "parlaverse: ignoring unrecognised arguments: --frobnicate\n");

    // The 3 after "--limt" is not listed as ignored: an unknown option takes no value along. A
    // surplus file, such as the third one for diff, is ignored like an unknown option.
    const std::pair<Args, Args> cases[] = {
        {{"search", "--limt", "3", "hilarious", "demo.db"}, {"--limt"}},
        {{"--bogus", "export", "--nope", "a.db"}, {"--bogus", "--nope"}},
        {{"diff", "a.db", "b.db", "c.db"}, {"c.db"}},
        {{"export", "-t", "csv", "a.db"}, {}},
        {{"sync", "--no-check-older", "--contact-update", "a.db"}, {}},
    };
    for (const auto& [raw, ignored] : cases) {
        auto p = parse_arguments(raw, "p");
        ASSERT_TRUE(p.arguments) << p.err;
        EXPECT_EQ(p.ignored, ignored) << raw[0];
        EXPECT_EQ(p.err.empty(), ignored.empty()) << p.err;
    }
}

TEST(ParseArguments, PairedSyncFlagsLastOneCounts) {
    auto none = parse_arguments({"sync", "a.db"}, "p");
    ASSERT_TRUE(none.arguments);
    // With neither flag of a pair there is no value, which keeps "not given" apart from "no".
    EXPECT_FALSE(none.arguments->tristate("sync_contacts").has_value());
    auto r = parse_arguments({"sync", "--contact-update", "--no-contact-update", "--no-check-older", "a.db"}, "p");
    ASSERT_TRUE(r.arguments) << r.err;
    // An empty optional does not equal false, so this also proves that a value was set.
    EXPECT_EQ(r.arguments->tristate("sync_contacts"), false);
    EXPECT_EQ(r.arguments->tristate("sync_older"), false);
}

TEST(ParseArguments, ConfigFileAfterTheCommandCounts) {
    // The option is accepted on both sides of the command, and the later b.ini replaces a.ini.
    auto r = parse_arguments({"--config-file", "a.ini", "merge", "x.db", "y.db", "--config-file", "b.ini"}, "p");
    ASSERT_TRUE(r.arguments);
    EXPECT_EQ(r.arguments->config_file, "b.ini");
    // The parser keeps a repeated file name, so both places are filled.
    auto diff = parse_arguments({"diff", "x.db", "x.db"}, "p");
    ASSERT_TRUE(diff.arguments);
    EXPECT_EQ(diff.arguments->text("FILE1"), "x.db");
    EXPECT_EQ(diff.arguments->text("FILE2"), "x.db");
}

TEST(ExpandFileArguments, WildcardsSortedAndLastOccurrencesKept) {
    test::TempDir dir;
    // b.db is made before a.db, so that the order of creation cannot pass for sorting.
    for (const char* name : {"b.db", "a.db", "c.txt"}) test::write_file(dir / name, "");
    std::string a = (dir / "a.db").string(), b = (dir / "b.db").string();
    // The pattern gives a, b and the second argument a again; dropping the earlier a leaves b, a.
    EXPECT_EQ(expand_file_arguments({(dir / "*.db").string(), a}), (Args{b, a}));
    EXPECT_EQ(expand_file_arguments({a, b, a}), (Args{b, a}));
    EXPECT_EQ(expand_file_arguments({(dir / "*.none").string()}), Args{});
    // A name without wildcards is passed on even though the test makes no such file.
    EXPECT_EQ(expand_file_arguments({"plain.db"}), Args{"plain.db"});

    Args unmatched;
    // The list becomes a, then a and b from the pattern, so a, b remains. The pattern without a
    // match adds nothing to the result and is reported through the second parameter.
    EXPECT_EQ(expand_file_arguments({(dir / "*.none").string(), a, (dir / "*.db").string()}, &unmatched),
              (Args{a, b}));
    EXPECT_EQ(unmatched, Args{(dir / "*.none").string()});
}

// Texts of the help that were once wrong.
TEST(HelpTexts, ReadAsMeant) {
    // Looks an argument up by its first flag; positional arguments such as FILE2 have their name
    // in that place.
    auto help_of = [](const std::string& command, const std::string& flag) {
        for (const auto& c : ARGUMENTS().commands)
            if (c.name == command)
                for (const auto& a : c.arguments)
                    if (a.flags[0] == flag) return a.help;
        // Spelled as std::string because the returns of a lambda without a declared type must
        // agree.
        return std::string("(missing)");
    };
    EXPECT_EQ(help_of("diff", "FILE2"), "second Skype database");
    EXPECT_EQ(help_of("export", "-p"),
              "password for Skype account to download shared media in HTML export, if not using stored or "
              "prompted");
    std::string query = help_of("search", "query");
    EXPECT_NE(query.find("man parlaverse"), std::string::npos) << query;
    EXPECT_EQ(query.find("http"), std::string::npos) << query;
}

}  // namespace
}  // namespace parlaverse::cli
