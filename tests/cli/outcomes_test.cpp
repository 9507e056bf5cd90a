// What a new user meets on the command line, run as the real program: files
// the program cannot read, exit statuses of failed files, ignored arguments,
// progress written into files, and names of databases without an account.
#include <gtest/gtest.h>

#include <algorithm>

#include "db/sqlite.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// Runs the real program on small databases in a scratch folder and checks what it says, its exit
// status and what it leaves on disk. Each test starts with a valid a.db; helpers add files that
// are sound SQLite but not what the commands can read. One parameterized test puts such files
// through several commands, while the plain tests cover failed files among good ones, unknown
// options, piped progress and names for output without an account.
class OutcomesTest : public ::testing::Test {
protected:
    void SetUp() override { test::tiny_database(dir.path(), "a.db"); }
    test::ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), PARLAVERSE_BIN);
        return test::run_process(args,
                                 {{"XDG_CONFIG_HOME", (dir / "config").string()},
                                  {"XDG_DATA_HOME", (dir / "data").string()},
                                  {"HOME", dir.path().string()},
                                  {"TZ", "UTC"}},
                                 "", dir.path());
    }
    // A database of the newer client: versioned tables with JSON in nsp_data.
    void make_newer_client_file(const std::string& name) {
        // The connection lives only inside this function, so it is gone before a test starts the
        // program on the file.
        Connection c(dir / name, Connection::Mode::Create);
        c.exec(
            "CREATE TABLE messagesv12 (nsp_pk TEXT PRIMARY KEY, nsp_data TEXT);"
            "CREATE TABLE conversationsv14 (nsp_pk TEXT PRIMARY KEY, nsp_data TEXT);"
            "INSERT INTO messagesv12 VALUES ('1', '{\"content\": \"hi\"}');");
    }
    // The file is a valid SQLite database, so it can be refused only for the tables it holds, not
    // because it fails to open.
    void make_other_file(const std::string& name) {
        Connection c(dir / name, Connection::Mode::Create);
        c.exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT); INSERT INTO notes VALUES (1, 'x');");
    }
    test::TempDir dir;
};

// One command line to try. The name becomes part of the test's name and is what a failure message
// prints.
struct ForeignCase {
    const char* name;
    std::vector<std::string> args;  // FILE stands for the foreign file
};

// GoogleTest finds this function by the argument's type. Without it a failing parameter would be
// shown as raw bytes.
void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.name; }

// OutcomesTest brings the folder and helpers, and WithParamInterface adds GetParam() for the
// command line under test.
class ForeignDatabaseTest : public OutcomesTest, public ::testing::WithParamInterface<ForeignCase> {};

// Every command names the file in one line, tells the newer client's files
// from other programs' ones, and fails.
TEST_P(ForeignDatabaseTest, IsNamedInOneLineAndFails) {
    make_newer_client_file("s4l-alice.db");
    make_other_file("notes.db");
    // The first pair spells out its type because the element type of a braced list in a range-for
    // is deduced from it; the second can then be plain braces.
    for (const auto& [file, expected] :
         {std::pair<std::string, std::string>{"s4l-alice.db", " is a database of the newer Skype client"},
          {"notes.db", " is not a Skype database"}}) {
        // The parameter is constant and serves both files, so a copy gets the real name: search e
        // FILE a.db becomes search e notes.db a.db.
        std::vector<std::string> args = GetParam().args;
        std::replace(args.begin(), args.end(), std::string("FILE"), file);
        auto r = run(args);
        EXPECT_EQ(r.status, 1) << file << "\n" << r.out << r.err;
        // The argument was a bare name, but the message has to show the full resolved path.
        std::string line = "Error: " + fs::canonical(dir / file).string() + expected;
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        // Only a file of the newer client gets the hint about create -i; the other file has no
        // such check.
        if (file == "s4l-alice.db") {
            EXPECT_NE(r.out.find("create -i"), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.out.find("Export from"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Traceback"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("Traceback"), std::string::npos) << r.err;
    }
    // The commands given an output have it at or under out, so even the folder must not have been
    // made, although some of them also got the good a.db.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// The foreign file stands before the good one in some cases and after it in others. The last
// argument makes names such as Commands/ForeignDatabaseTest.IsNamedInOneLineAndFails/export, for
// which GoogleTest needs unique names of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, ForeignDatabaseTest,
    ::testing::Values(ForeignCase{"export", {"export", "--no-terminal", "-o", "out", "a.db", "FILE"}},
                      ForeignCase{"search", {"search", "e", "FILE", "a.db"}},
                      ForeignCase{"contacts",
                                  {"contacts", "--no-terminal", "-o", "out/c.txt", "-t", "txt", "FILE"}},
                      ForeignCase{"merge", {"merge", "--no-terminal", "-o", "out/m.db", "FILE", "a.db"}},
                      ForeignCase{"diff", {"diff", "--no-terminal", "a.db", "FILE"}},
                      ForeignCase{"sync", {"sync", "--no-terminal", "-u", "me", "-p", "x", "FILE"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(OutcomesTest, ContactsGoOnAfterAFailedFileAndFail) {
    make_newer_client_file("s4l-alice.db");
    // The good file comes last, so an Exported line proves that the command went on after both
    // failures, and status 1 that it still remembered them.
    auto r = run({"contacts", "--no-terminal", "-t", "txt", "missing.db", "s4l-alice.db", "a.db"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Error opening missing.db: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nExported "), std::string::npos) << r.out;
}

TEST_F(OutcomesTest, UnrecognisedArgumentsAreNamedAndIgnored) {
    auto r = run({"export", "--bogus", "-t", "txt", "--no-terminal", "-o", "out", "a.db"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole of standard error is compared, so the notice must be its only line. Status 0 and
    // the out folder show that the export itself went ahead.
    EXPECT_EQ(r.err, "parlaverse: ignoring unrecognised arguments: --bogus\n");
    EXPECT_TRUE(fs::is_directory(dir / "out")) << r.out;
}

// Standard output into a file or pipe gets the plain lines of --no-terminal,
// never a bar redrawn with carriage returns.
TEST_F(OutcomesTest, ProgressIntoAPipeIsPlainLines) {
    auto piped = run({"export", "-t", "txt", "-o", "piped", "a.db"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    // The same export with --no-terminal gives the reference text; only the output folder differs.
    auto plain = run({"export", "-t", "txt", "-o", "plain", "--no-terminal", "a.db"});
    EXPECT_EQ(piped.out.find('\r'), std::string::npos) << piped.out;
    std::string expected = plain.out;
    // The folder name is swapped wherever it occurs so that the two texts can be equal. The loop
    // ends because piped does not contain plain.
    for (size_t at; (at = expected.find("plain")) != std::string::npos;) expected.replace(at, 5, "piped");
    EXPECT_EQ(piped.out, expected);
}

TEST_F(OutcomesTest, DatabaseWithoutAccountIsNamedAfterItsFile) {
    {
        // The inner block ends the connection before the program opens the file. Only the rows of
        // Accounts go, not the table, so the file still counts as a Skype database.
        fs::copy_file(dir / "a.db", dir / "noacc.db");
        Connection c(dir / "noacc.db", Connection::Mode::ReadWrite);
        c.exec("DELETE FROM Accounts");
    }
    auto r = run({"export", "-t", "txt", "--no-terminal", "noacc.db"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(dir / "Export from noacc.db")) << r.out;
    auto contacts = run({"contacts", "-t", "txt", "--no-terminal", "noacc.db"});
    // The file's whole name stands in for the account, extension included, and the format's own
    // extension follows it: noacc.db.txt.
    EXPECT_TRUE(fs::exists(dir / "Skype contacts for noacc.db.txt")) << contacts.out;
}

}  // namespace
}  // namespace parlaverse
