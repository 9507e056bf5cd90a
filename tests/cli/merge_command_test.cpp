// The merge and diff commands run as the real program on a generated pair of
// overlapping databases: output names, texts, cleanup, untouched inputs.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "db/sqlite.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

class MergeCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One generator call writes both files. A fatal failure here makes GoogleTest skip the
        // test body, so no test runs on a half-made pair.
        auto gen =
            test::run_generator({"-o", (dir / "a.db").string(), "--pair", (dir / "b.db").string(), "-q"});
        ASSERT_EQ(gen.status, 0) << gen.err;
    }
    // TZ is UTC so that the date the program puts into a default file name agrees with today(),
    // which also works in UTC.
    test::ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), PARLAVERSE_BIN);
        return test::run_process(args,
                                 {{"XDG_CONFIG_HOME", (dir / "config").string()},
                                  {"XDG_DATA_HOME", (dir / "data").string()},
                                  {"HOME", dir.path().string()},
                                  {"TZ", "UTC"}},
                                 "", dir.path());
    }
    // Gives the UTC date as eight digits, so 5 March 2024 becomes 20240305. The 16-byte buffer
    // holds these and the closing null.
    static std::string today() {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        char text[16];
        std::strftime(text, sizeof text, "%Y%m%d", &tm);
        return text;
    }
    test::TempDir dir;
};

TEST_F(MergeCommandTest, MergesIntoANewFileNamedAfterTheBaseAndThenFindsNothing) {
    // The bytes of both inputs are taken before the first merge, to prove afterwards that it
    // changed neither.
    std::string a_bytes = test::read_file(dir / "a.db"), b_bytes = test::read_file(dir / "b.db");
    auto r = run({"merge", "a.db", "b.db", "--no-terminal"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The last file named is the base, so the default name comes from b.db: b.merged.20240305.db
    // for 5 March 2024.
    fs::path out = dir / ("b.merged." + today() + ".db");
    ASSERT_TRUE(fs::exists(out)) << r.out;
    fs::path a = fs::canonical(dir / "a.db"), b = fs::canonical(dir / "b.db");
    // Searching backwards from position 0 can match only at 0, so rfind(text, 0) == 0 means that
    // the output starts with the text.
    EXPECT_EQ(r.out.rfind("Creating " + out.string() + ", using " + b.string() + " as base.\n", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("Processing " + a.string() + "...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Processed " + a.string() + ".\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" from " + a.string() + ".\nMerge into " + out.string() + " complete.\n"),
              std::string::npos)
        << r.out;
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing two whole binary
    // databases, as EXPECT_EQ would.
    EXPECT_TRUE(test::read_file(dir / "a.db") == a_bytes);
    EXPECT_TRUE(test::read_file(dir / "b.db") == b_bytes);

    // The merged file holds all of a: a diff finds nothing to report, and a
    // second merge on top of it adds nothing and leaves no file behind.
    auto diff = run({"diff", "a.db", out.string(), "--no-terminal"});
    ASSERT_EQ(diff.status, 0) << diff.err;
    EXPECT_NE(diff.out.find("Scanned " + a.string() + " and " + out.string() + ".\n"), std::string::npos)
        << diff.out;
    EXPECT_EQ(diff.out.find(" new message"), std::string::npos) << diff.out;

    auto again = run({"merge", "a.db", out.string(), "--no-terminal"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("\nNothing new to merge.\n"), std::string::npos) << again.out;
    // With the merged file as base, a new output would be named
    // b.merged.20240305.merged.20240305.db. It must not be there, since nothing was merged.
    EXPECT_FALSE(fs::exists(dir / (out.stem().string() + ".merged." + today() + ".db")));

    // The default name is made unique.
    auto third = run({"merge", "a.db", "b.db", "--no-terminal"});
    ASSERT_EQ(third.status, 0) << third.err;
    // The first merge's file still holds the plain name, so the same command now has to write
    // b.merged.20240305 (2).db.
    EXPECT_TRUE(fs::exists(dir / ("b.merged." + today() + " (2).db"))) << third.out;
}

TEST_F(MergeCommandTest, DiffReportsChatsLineByLineWithoutATerminal) {
    auto r = run({"diff", "a.db", "b.db", "--no-terminal"});
    ASSERT_EQ(r.status, 0) << r.err;
    fs::path a = fs::canonical(dir / "a.db"), b = fs::canonical(dir / "b.db");
    EXPECT_NE(r.out.find("Scanning " + a.string() + " vs " + b.string() + "...\n"), std::string::npos)
        << r.out;
    // The generated pair does differ, so the phrase must appear here. This gives meaning to its
    // absence in the diff against the merged file in the test above.
    EXPECT_NE(r.out.find(" new message"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Scanned " + a.string() + " and " + b.string() + ".\n"), std::string::npos) << r.out;
}

TEST_F(MergeCommandTest, OneFileIsNeverComparedWithItself) {
    fs::create_symlink(dir / "a.db", dir / "link.db");
    std::string expected = "Error: cannot compare a.db with itself.\n";
    // Three spellings of one file: the same name, a symbolic link and a path with a dot. Comparing
    // the arguments as text would catch only the first, while the message names the first argument
    // as typed in each case.
    for (const auto& second : {"a.db", "link.db", "./a.db"}) {
        auto r = run({"diff", "a.db", second});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, expected) << second;
    }
}

// Killed at any moment, merge leaves either nothing under the output's name
// or the whole merge.
TEST_F(MergeCommandTest, AKilledMergeNeverLeavesAHalfMergedFile) {
    std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", (dir / "config").string()},
                                              {"HOME", dir.path().string()}};
    // One undisturbed merge is timed to set the moments of the kills. If it takes 400 ms, the
    // rounds below kill at 40, 120, 200, 280 and 360 ms.
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"merge", "a.db", "b.db", "--no-terminal", "-o", "whole.db"}).status, 0);
    auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    auto messages = [](const fs::path& db) {
        Connection c(db, Connection::Mode::ReadOnly);
        return c.execute("SELECT COUNT(*) FROM messages").fetch_all().at(0).values().at(0).integer();
    };
    // The message count of the complete merge is the yardstick: an out.db with any other count is
    // a partial one.
    const int64_t whole = messages(dir / "whole.db");
    int killed = 0;
    for (double at : {0.1, 0.3, 0.5, 0.7, 0.9}) {
        SCOPED_TRACE(at);
        // Leftovers of the previous round go first. An output that already exists is refused, so
        // the next merge would otherwise end before doing any work.
        fs::remove(dir / "out.db");
        fs::remove_all(dir / "out.db files");
        killed +=
            test::run_and_kill({PARLAVERSE_BIN, "merge", "a.db", "b.db", "--no-terminal", "-o", "out.db"},
                               env, static_cast<int>(took.count() * at), dir.path());
        // Having no out.db after a kill is a valid result. Only a file under the final name has to
        // be complete.
        if (fs::exists(dir / "out.db")) {
            EXPECT_EQ(messages(dir / "out.db"), whole);
            // SQLite keeps a rollback journal beside a database while a transaction is open, so
            // one left here would mean that the file was still being written.
            EXPECT_FALSE(fs::exists(dir / "out.db-journal"));
        }
    }
    // If every merge ended before its kill, the loop would have shown nothing about interruption,
    // so at least one kill has to count.
    EXPECT_GT(killed, 0);
}

// An output that exists is refused at once, in one line, before any work.
TEST_F(MergeCommandTest, ExistingOutputIsRefusedBeforeAnyWork) {
    // The existing output is not even a database. Its text has to survive both rounds unchanged,
    // and the message must speak of its existence, not of its content.
    test::write_file(dir / "merged.db", "kept");
    for (const char* flag : {"--no-terminal", "--verbose"}) {
        auto r = run({"merge", "-o", "merged.db", "a.db", "b.db", flag});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out,
                  "Error: " + (fs::canonical(dir.path()) / "merged.db").string() + " already exists.\n")
            << flag;
        EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
        EXPECT_EQ(test::read_file(dir / "merged.db"), "kept");
        EXPECT_FALSE(fs::exists(dir / "merged.db.part"));
    }
}

TEST_F(MergeCommandTest, OutputOverAnInputIsRefused) {
    std::string a_bytes = test::read_file(dir / "a.db");
    auto r = run({"merge", "a.db", "b.db", "-o", "a.db", "--no-terminal"});
    EXPECT_EQ(r.status, 1) << r.err;
    // a.db also exists, yet the message has to be the one about overwriting an input, not the
    // general one that the file already exists.
    EXPECT_NE(r.out.find("Error: cannot write the merged database over its input"), std::string::npos)
        << r.out;
    EXPECT_TRUE(test::read_file(dir / "a.db") == a_bytes);

    // The same command with an unused name goes through, so the refusal above came from the choice
    // of output and not from the inputs or from -o.
    auto named = run({"merge", "a.db", "b.db", "-o", "sub.db", "--no-terminal"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(fs::exists(dir / "sub.db")) << named.out;
}

}  // namespace
}  // namespace parlaverse
