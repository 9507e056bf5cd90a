// The search command run as a process over generated databases.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "support/fixtures.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// Runs the search command as a child process and checks its hits on standard output, its notices
// on standard error and its exit status. There is no common setup: each test makes the databases
// it needs in the scratch folder, from a tiny fixture or from the generator's demo preset. Hits
// and notices are checked apart, since a search without hits still ends with status 0 and shows
// only on standard error.
class SearchCommandTest : public ::testing::Test {
protected:
    // Unlike in the other command tests, no time zone is set, so the tests here check only the
    // form of dates, not their values.
    test::ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), PARLAVERSE_BIN);
        return test::run_process(args,
                                 {{"XDG_CONFIG_HOME", (dir / "config").string()},
                                  {"XDG_DATA_HOME", (dir / "data").string()},
                                  {"HOME", dir.path().string()}},
                                 "", dir.path());
    }
    // Counts line ends, so a last line without one would not be included.
    static size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }
    test::TempDir dir;
};

TEST_F(SearchCommandTest, PrefixesPathsOverSeveralDatabasesAndLimits) {
    fs::path a = test::tiny_database(dir.path(), "a.db");
    fs::path b = test::tiny_database(dir.path(), "b.db");
    // The limit holds for each database by itself: with --limit 1 and two files, two lines are
    // expected.
    auto both = run({"search", "e", a.string(), b.string(), "--limit", "1"});
    ASSERT_EQ(both.status, 0) << both.err;
    ASSERT_EQ(lines(both.out), 2u) << both.out;
    EXPECT_EQ(both.out.rfind(fs::canonical(a).string() + ": ", 0), 0u) << both.out;
    // The leading line break ties the second path to the start of a line, so it has to be a prefix
    // and not part of a message.
    EXPECT_NE(both.out.find("\n" + fs::canonical(b).string() + ": "), std::string::npos);

    auto one = run({"search", "e", a.string(), "--limit", "2"});
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(lines(one.out), 2u) << one.out;
    // With a single database the prefix is dropped, so its name must not occur anywhere in the
    // hits.
    EXPECT_EQ(one.out.find(a.filename().string()), std::string::npos);
}

// No hits are said on standard error, per database, and are no failure.
TEST_F(SearchCommandTest, NoHitsAreSaidAndTablesShowHeaders) {
    fs::path a = test::tiny_database(dir.path(), "a.db");
    const std::string path = fs::canonical(a).string();
    // Each value of -t with the words the notice uses for what was searched, for example chat with
    // chat titles and participants.
    const std::pair<std::string, std::string> categories[] = {{"message", "messages"},
                                                              {"chat", "chat titles and participants"},
                                                              {"contact", "contacts"},
                                                              {"table", "all tables"}};
    for (const auto& [category, scope] : categories) {
        auto none = run({"search", "-t", category, "qqqzzzxxnothing", a.string()});
        EXPECT_EQ(none.status, 0) << category;
        EXPECT_EQ(none.out, "") << category;
        EXPECT_EQ(none.err, "No matches for \"qqqzzzxxnothing\" in " + path + " (" + scope + ").\n");
    }

    // The query names a table and has no other word, and still has to list that table's rows as
    // matches.
    auto tables = run({"search", "-t", "table", "table:Accounts", a.string()});
    ASSERT_EQ(tables.status, 0) << tables.err;
    EXPECT_NE(tables.out.find("Table Accounts ("), std::string::npos) << tables.out;
    EXPECT_NE(tables.out.find("Match #1 in Accounts:"), std::string::npos);
}

// Chat hits tell chats of one title apart: their kind, people, messages and dates.
TEST_F(SearchCommandTest, ChatHitsSayWhatTellsThemApart) {
    fs::path a = test::tiny_database(dir.path(), "a.db");
    auto r = run({"search", "-t", "chat", "e", a.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t hits = 0;
    std::istringstream lines(r.out);
    std::string line, previous;
    // Accepts the first detail line of a hit, such as four spaces and then Single chat with Ann.
    // or Group chat, 3 participants: Ann, Bob. The whole line has to match, including the final
    // full stop.
    const std::regex kind(
        R"(    (Single chat( with .+)?|(Group|Conference) chat, \d+ participants?(: .+)?)\.)");
    // Accepts the second detail line: No messages. or, for example, 1,204 messages, 03.05.2009 to
    // 17.11.2014.
    const std::regex span(R"(    (No messages|[\d,]+ messages?, \d\d\.\d\d\.\d{4} to \d\d\.\d\d\.\d{4})\.)");
    while (std::getline(lines, line)) {
        // A numbered title such as 1. Holiday was the previous line, so the current line must be
        // the kind and the one after it the dates. That one is read here, inside the same pass.
        if (std::regex_match(previous, std::regex(R"(\d+\. .*)"))) {
            ++hits;
            EXPECT_TRUE(std::regex_match(line, kind)) << line;
            std::string next;
            ASSERT_TRUE(std::getline(lines, next));
            EXPECT_TRUE(std::regex_match(next, span)) << next;
            // The extra line read becomes the current one, so that the next pass compares with the
            // line really printed before it.
            line = next;
        }
        previous = line;
    }
    // Without this the loop would pass on output with no numbered titles at all, having checked
    // nothing.
    EXPECT_GE(hits, 2u) << r.out;
    EXPECT_NE(r.out.find(" chat, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Single chat with "), std::string::npos) << r.out;
}

// The README's search examples, run as written on the demo database (as
// main.db and other.db), each find something.
TEST_F(SearchCommandTest, ReadmeExamplesFindSomethingInTheDemoData) {
    // The seed is fixed so that the examples run on the same demo data each time.
    auto gen =
        test::run_generator({"--preset", "demo", "--seed", "1", "-q", "-o", (dir / "main.db").string()});
    ASSERT_EQ(gen.status, 0) << gen.err;
    fs::copy_file(dir / "main.db", dir / "other.db");
    std::istringstream readme(test::read_file(fs::path(PARLAVERSE_SOURCE_DIR) / "README.md"));
    size_t examples = 0;
    for (std::string line; std::getline(readme, line);) {
        // Only lines indented by four spaces and starting with the search command count as
        // examples; the same words within running text are passed over.
        if (line.rfind("    parlaverse search ", 0) != 0) continue;
        ++examples;
        // Bash gets the program's path as $0, and a shell function named parlaverse passes its
        // arguments on to it. The line from the README can so run unchanged, with quotes and
        // wildcards read as a user's shell would read them.
        auto r =
            test::run_process({"/bin/bash", "-c", "parlaverse() { \"$0\" \"$@\"; }\n" + line, PARLAVERSE_BIN},
                              {{"XDG_CONFIG_HOME", (dir / "config").string()},
                               {"XDG_DATA_HOME", (dir / "data").string()},
                               {"HOME", dir.path().string()}},
                              "", dir.path());
        EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
        EXPECT_NE(r.out, "") << line << "\n" << r.err;
        // Status 0 does not prove a hit, and in a search over two databases one can have hits
        // while the other has none. This check catches the second case, which the output alone
        // would hide.
        EXPECT_EQ(r.err.find("No matches"), std::string::npos) << line << "\n" << r.err;
    }
    // Guards against a README whose layout has changed so that the loop finds no examples and
    // passes without running one.
    EXPECT_GE(examples, 3u);
}

TEST_F(SearchCommandTest, UnopenableDatabaseEndsBeforeAnySearch) {
    fs::path a = test::tiny_database(dir.path(), "a.db");
    test::write_file(dir / "bad.db", "not a database at all, just some text that is long enough");
    // The good database is named first, so a program that opened and searched the files in turn
    // would print its hits before reaching the bad one.
    auto result = run({"search", "e", a.string(), (dir / "bad.db").string()});
    EXPECT_EQ(result.status, 1);
    // One line naming the file, and no hits of the good one.
    EXPECT_EQ(result.out.rfind("Error opening " + (dir / "bad.db").string() + ": ", 0), 0u) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
}

}  // namespace
}  // namespace parlaverse
