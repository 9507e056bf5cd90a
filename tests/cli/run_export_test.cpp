// The export and contacts commands run as the real program on generated
// databases: folder and file names, selections, texts and cleanup.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/fixtures.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// Exports chats and contacts with the real program and compares the folders, files and summaries
// it produces. Every test begins with a.db and b.db, made by the same fixture in a scratch folder
// that is also the child's working directory, so default output names land there. Those names
// contain the account's name, which the tests learn from a trial export or by looking for a known
// prefix. Numbers in the printed summary are checked against the files actually written.
class RunExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::tiny_database(dir.path(), "a.db");
        test::tiny_database(dir.path(), "b.db");
    }
    test::ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), PARLAVERSE_BIN);
        return test::run_process(args,
                                 {{"XDG_CONFIG_HOME", (dir / "config").string()},
                                  {"XDG_DATA_HOME", (dir / "data").string()},
                                  {"HOME", dir.path().string()},
                                  {"TZ", "UTC"}},
                                 "", dir.path());
    }
    // Directory iteration has no fixed order, so the names are sorted to let two folders be
    // compared with ==.
    std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The account's name as the folder names show it.
    std::string account() {
        // A trial export into its own folder, so that the default names in the scratch folder stay
        // free for the test that asked.
        auto r = run({"export", "a.db", "-t", "csv", "--no-terminal", "-o", "probe"});
        auto folders = names(dir / "probe");
        // With -o the export folder sits inside the one named, so its name minus the 12 characters
        // of the prefix is the account: Export from ann gives ann. An empty result means that
        // nothing was exported.
        return folders.empty() ? "" : folders[0].substr(std::string("Export from ").size());
    }
    test::TempDir dir;
};

TEST_F(RunExportTest, TwoDatabasesOfOneAccountGetNumberedFolders) {
    std::string n = account();
    ASSERT_FALSE(n.empty());
    // Without -o both databases want the same folder name, as they share an account, so the second
    // has to take the suffix (2).
    auto r = run({"export", "a.db", "b.db", "-t", "txt", "--no-terminal"});
    EXPECT_EQ(r.status, 0) << r.err;
    fs::path first = dir / ("Export from " + n), second = dir / ("Export from " + n + " (2)");
    ASSERT_TRUE(fs::is_directory(first));
    ASSERT_TRUE(fs::is_directory(second));
    // Numbering applies to the folder alone; the files inside carry the same names in both.
    EXPECT_EQ(names(first), names(second));
    fs::path a = fs::canonical(dir / "a.db");
    EXPECT_NE(r.out.find("Exporting as TXT from " + a.string() + " to " + first.string() + ".\n"),
              std::string::npos)
        << r.out;
    // Without a terminal the bar prints its final text as a line of its own.
    EXPECT_NE(r.out.find("\nExported "), std::string::npos);
    EXPECT_NE(r.out.find(" chats from " + a.string() + " to " + first.string()), std::string::npos) << r.out;
}

TEST_F(RunExportTest, SingleWorkbookIsNamedAfterTheAccount) {
    std::string n = account();
    auto r = run({"export", "a.db", "-t", "xlsx_single", "--no-terminal"});
    EXPECT_EQ(r.status, 0) << r.err;
    fs::path book = dir / ("Export from " + n + ".xlsx");
    EXPECT_TRUE(fs::is_regular_file(book));
    // An xlsx workbook is a ZIP archive, and such an archive starts with the letters PK. This
    // tells a real workbook from a text file with that extension.
    EXPECT_EQ(test::read_file(book).substr(0, 2), "PK");
}

TEST_F(RunExportTest, NothingToExportRemovesTheEmptyTarget) {
    std::string n = account();
    // Two ways to select nothing: a single day outside the chats' messages, and a title that no
    // chat has. Both count as success with status 0 and must leave no folder under the default
    // name.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"export", "a.db", "-s", "2008-05-14", "-e", "2008-05-14", "--no-terminal"},
          {"export", "a.db", "-c", "no such chat anywhere", "--no-terminal"}}) {
        auto r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\nNo messages to export.\n"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir / ("Export from " + n)));
    }
    // Both -c and -a take several values, and each appears in its own double quotes, with the
    // apostrophe in it's left alone. No -t is given, so HTML shows as the default format.
    auto r = run({"export", "a.db", "-c", "nothing", "it's", "-a", "nobody", "--no-terminal"});
    EXPECT_NE(
        r.out.find("Exporting chats like \"nothing\", \"it's\", with authors like \"nobody\" as HTML to "),
        std::string::npos)
        << r.out;
}

// The summary counts the chats exported, and says which it skipped and why.
TEST_F(RunExportTest, SummarySaysWhichChatsWereSkipped) {
    auto all = run({"export", "a.db", "-t", "txt", "-o", "all", "--no-terminal"});
    ASSERT_EQ(all.status, 0) << all.err;
    std::smatch m;
    // Group 1 is the number of messages, with commas allowed as in 1,204, and group 2 the number
    // of chats. The match refers into all.out, which therefore has to stay alive while m is read.
    ASSERT_TRUE(
        std::regex_search(all.out, m, std::regex(R"(\nExported ([\d,]+) messages in (\d+) chats from )")))
        << all.out;
    size_t files = 0;
    // The chat files lie in a subfolder, hence the recursive walk. Each regular file adds 1 and
    // each folder 0.
    for (const auto& e : fs::recursive_directory_iterator(dir / "all")) files += e.is_regular_file();
    // A txt export writes one file per chat, so the file count has to equal the chats in the
    // summary.
    EXPECT_EQ(std::to_string(files), m[2].str());

    auto dated = run({"export", "a.db", "-t", "txt", "-o", "dated", "-s", "2015-01-01", "--no-terminal"});
    ASSERT_EQ(dated.status, 0) << dated.err;
    // The start date has to leave some chats out, or the skipped part is missing and the match
    // fails. Group 1 is now the number of chats exported.
    ASSERT_TRUE(std::regex_search(
        dated.out, m,
        std::regex(
            R"(in (\d+) chats from .*; skipped (\d+) chats? without messages in the dates given\.\n)")))
        << dated.out;
    size_t dated_files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "dated")) dated_files += e.is_regular_file();
    // Skipped chats must have no file, not even an empty one, or this count would exceed the one
    // printed.
    EXPECT_EQ(std::to_string(dated_files), m[1].str());
}

TEST_F(RunExportTest, UnreadableDatabaseStopsExportBeforeAnything) {
    test::write_file(dir / "bad.db", "not a database at all, just text that goes on for a while");
    auto r = run({"export", "a.db", "bad.db", "--no-terminal"});
    EXPECT_EQ(r.status, 1);
    // The good a.db comes first, yet its export must not have begun: each database has to open
    // before the first one is exported.
    EXPECT_EQ(r.out.find("Exporting"), std::string::npos);
    EXPECT_NE(r.out.find("Error opening bad.db: "), std::string::npos) << r.out;
}

TEST_F(RunExportTest, ContactsFileNamesAndFilters) {
    auto r = run({"contacts", "a.db", "-t", "txt", "--no-terminal"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files;
    // The account is unknown here, so the file is found by its fixed beginning among the databases
    // and other contents of the folder.
    for (const auto& name : names(dir.path()))
        if (name.rfind("Skype contacts for ", 0) == 0) files.push_back(name);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].ends_with(".txt"));
    r = run({"contacts", "a.db", "-t", "txt", "--no-terminal"});
    // The last 4 characters, .txt, are cut so that the number goes before the extension: Skype
    // contacts for ann (2).txt.
    std::string second = files[0].substr(0, files[0].size() - 4) + " (2).txt";
    EXPECT_TRUE(fs::exists(dir / second));
    EXPECT_NE(r.out.find("\nExported "), std::string::npos) << r.out;

    auto all = run({"contacts", "a.db", "-t", "csv", "-o", "all.csv", "--no-terminal"});
    auto some = run({"contacts", "a.db", "-t", "csv", "-o", "some.csv", "-f", "a", "e", "--no-terminal"});
    auto none =
        run({"contacts", "a.db", "-t", "csv", "-o", "none.csv", "-f", "zzqqxx-none", "--no-terminal"});
    // Counts carriage returns, one for the end of each CSV row, so a file with a header and three
    // contacts gives 4.
    auto lines = [&](const std::string& name) {
        std::string text = test::read_file(dir / name);
        return std::count(text.begin(), text.end(), '\r');
    };
    // The filter has to drop at least one contact and, by the next check, keep at least one. A
    // filter that was ignored or matched nothing would fail one of the two.
    EXPECT_GT(lines("all.csv"), lines("some.csv"));
    EXPECT_GT(lines("some.csv"), 1);
    EXPECT_EQ(lines("none.csv"), 1);  // the header alone
}

}  // namespace
}  // namespace parlaverse
