#include "cli/arguments.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace parlaverse::cli {
namespace {

using Args = std::vector<std::string>;

TEST(RewriteArguments, ImplicitGuiAndHelpLast) {
    const std::pair<Args, Args> cases[] = {
        {{}, {"gui"}},
        {{"a.db"}, {"gui", "a.db"}},
        {{"--config-file", "x.ini"}, {"gui", "--config-file", "x.ini"}},
        {{"export", "a.db"}, {"export", "a.db"}},
        {{"-h", "export"}, {"export", "-h"}},
        {{"export", "-h"}, {"export", "-h"}},
        {{"-h", "--help", "search", "q", "a.db"}, {"search", "q", "a.db", "-h"}},
        {{"-v"}, {"-v"}},
        {{"-h"}, {"-h"}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_arguments(in), out);
}

TEST(ParseArguments, HelpOfACommandEitherWay) {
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
    auto r = parse_arguments({"export", "-t", "CSV", "a.db", "b.db", "-s", "2020-02-29", "-c", "x", "y", "--verbose"},
                             "parlaverse");
    ASSERT_TRUE(r.arguments) << r.err;
    const auto& a = *r.arguments;
    EXPECT_EQ(a.command, "export");
    EXPECT_EQ(a.text("format"), "csv");
    EXPECT_EQ(a.list("FILE"), (Args{"a.db", "b.db"}));
    EXPECT_EQ(a.date("start_date"), (Date{2020, 2, 29}));
    EXPECT_FALSE(a.date("end_date").has_value());
    EXPECT_EQ(a.list("chats"), (Args{"x", "y"}));
    EXPECT_TRUE(a.verbose);
    EXPECT_FALSE(a.flag("files_folder"));
    EXPECT_TRUE(a.has("files_folder"));
    EXPECT_FALSE(a.has("category"));  // options of other commands are absent

    auto s = parse_arguments({"--verbose", "search", "--limit", "5", "hello", "a.db"}, "parlaverse");
    ASSERT_TRUE(s.arguments) << s.err;
    EXPECT_TRUE(s.arguments->verbose);
    EXPECT_EQ(s.arguments->text("category"), "message");
    EXPECT_EQ(s.arguments->integer("limit"), 5);
    EXPECT_EQ(s.arguments->text("query"), "hello");
}

TEST(ParseArguments, UsageErrorsEndWithStatusTwo) {
    const Args cases[] = {
        {"export", "-s", "2020-13-01", "a.db"},
        {"export", "-t", "pdf", "a.db"},
        {"export"},
        {"search", "--limit", "many", "q", "a.db"},
        {"diff", "a.db"},
        {"create"},
    };
    for (const auto& raw : cases) {
        auto r = parse_arguments(raw, "parlaverse");
        EXPECT_EQ(r.status, 2) << raw[0];
        EXPECT_FALSE(r.arguments.has_value());
        EXPECT_EQ(r.err.rfind("usage: parlaverse " + raw[0], 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nparlaverse " + raw[0] + ": error: "), std::string::npos) << r.err;
    }
    EXPECT_NE(parse_arguments({"export"}, "p").err.find("error: the following arguments are required: FILE"),
              std::string::npos);
}

TEST(ParseArguments, UnknownOptionsAreIgnoredWithAWarning) {
    auto r = parse_arguments({"export", "--frobnicate", "a.db"}, "parlaverse");
    ASSERT_TRUE(r.arguments) << r.err;
    EXPECT_EQ(r.arguments->list("FILE"), (Args{"a.db"}));
    EXPECT_EQ(r.err, "parlaverse: ignoring unrecognised arguments: --frobnicate\n");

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
    EXPECT_FALSE(none.arguments->tristate("sync_contacts").has_value());
    auto r = parse_arguments({"sync", "--contact-update", "--no-contact-update", "--no-check-older", "a.db"}, "p");
    ASSERT_TRUE(r.arguments) << r.err;
    EXPECT_EQ(r.arguments->tristate("sync_contacts"), false);
    EXPECT_EQ(r.arguments->tristate("sync_older"), false);
}

TEST(ParseArguments, ConfigFileAfterTheCommandCounts) {
    auto r = parse_arguments({"--config-file", "a.ini", "merge", "x.db", "y.db", "--config-file", "b.ini"}, "p");
    ASSERT_TRUE(r.arguments);
    EXPECT_EQ(r.arguments->config_file, "b.ini");
    auto diff = parse_arguments({"diff", "x.db", "x.db"}, "p");
    ASSERT_TRUE(diff.arguments);
    EXPECT_EQ(diff.arguments->text("FILE1"), "x.db");
    EXPECT_EQ(diff.arguments->text("FILE2"), "x.db");
}

TEST(ExpandFileArguments, WildcardsSortedAndLastOccurrencesKept) {
    test::TempDir dir;
    for (const char* name : {"b.db", "a.db", "c.txt"}) test::write_file(dir / name, "");
    std::string a = (dir / "a.db").string(), b = (dir / "b.db").string();
    EXPECT_EQ(expand_file_arguments({(dir / "*.db").string(), a}), (Args{b, a}));
    EXPECT_EQ(expand_file_arguments({a, b, a}), (Args{b, a}));
    EXPECT_EQ(expand_file_arguments({(dir / "*.none").string()}), Args{});
    EXPECT_EQ(expand_file_arguments({"plain.db"}), Args{"plain.db"});
}

}  // namespace
}  // namespace parlaverse::cli
