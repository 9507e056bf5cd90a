// The SQL window's statements: queries told from actions, scripts split at
// their semicolons, and a script run as one transaction after the backup.
#include "db/sql_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/conf.h"
#include "db/skype_database.h"
#include "support/fixtures.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace parlaverse {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(SqlScriptTest, QueriesAreSelectPragmaAndExplain) {
    for (const char* query : {"select 1", "  SELECT * FROM t", "PRAGMA table_info(x)", "explain select 1",
                              "/* note */ select 2", "-- note\nselect 3"})
        EXPECT_TRUE(is_query_statement(query)) << query;
    for (const char* action : {"WITH x AS (SELECT 1) DELETE FROM t", "with x as (select 1) select * from x",
                               "UPDATE t SET a = 1", "values (1)", "", "selected"})
        EXPECT_FALSE(is_query_statement(action)) << action;
}

TEST(SqlScriptTest, SplittingKeepsQuotedCommentedAndTriggerSemicolons) {
    EXPECT_THAT(split_sql_script("a; b ;; c"), ElementsAre("a", "b", "c"));
    EXPECT_THAT(split_sql_script("INSERT INTO t VALUES ('x;y'); SELECT \"a;b\" FROM [c;d]"),
                ElementsAre("INSERT INTO t VALUES ('x;y')", "SELECT \"a;b\" FROM [c;d]"));
    EXPECT_THAT(split_sql_script("-- one; two\nSELECT 1; /* ; */ SELECT 2"),
                ElementsAre("-- one; two\nSELECT 1", "/* ; */ SELECT 2"));
    EXPECT_THAT(
        split_sql_script("CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; DELETE FROM u; "
                         "END; SELECT 1"),
        ElementsAre("CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; DELETE FROM u; END",
                    "SELECT 1"));
}

class ScriptRunTest : public ::testing::Test {
protected:
    int64_t count(const std::string& table) {
        SkypeDatabase fresh(file);
        return fresh.execute("SELECT COUNT(*) AS n FROM " + table)->next()->get("n").integer();
    }

    test::TempDir dir;
    test::IsolatedSettings settings{dir.path()};
    std::filesystem::path file = test::tiny_database(dir.path());
    SkypeDatabase db{file};
};

// A failing statement leaves the database as it was before the script, and
// the error names the statement; the backup copy is made first.
TEST_F(ScriptRunTest, AFailingStatementUndoesTheWholeScript) {
    conf::set("DBDoBackup", true);
    int64_t messages = count("Messages");
    try {
        run_sql_script(db,
                       "DELETE FROM Messages; CREATE TABLE made (a); INSERT INTO nowhere VALUES (1); "
                       "DELETE FROM Contacts");
        FAIL() << "the script ran";
    } catch (const Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("statement 3 of 4, \"INSERT INTO nowhere VALUES (1)\""));
        EXPECT_THAT(e.what(), HasSubstr("no such table: nowhere"));
    }
    EXPECT_EQ(count("Messages"), messages);
    EXPECT_FALSE(db.get_table("made"));
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".bak"));

    // Transaction statements of the script pass; a ROLLBACK that would end it does not.
    run_sql_script(db,
                   "BEGIN; CREATE TABLE made (a); SAVEPOINT s; INSERT INTO made VALUES (1); "
                   "ROLLBACK TO s; INSERT INTO made VALUES (2); COMMIT;");
    EXPECT_EQ(count("made"), 1);
    EXPECT_THROW(run_sql_script(db, "INSERT INTO made VALUES (3); ROLLBACK"), Error);
    EXPECT_EQ(count("made"), 1);
}

}  // namespace
}  // namespace parlaverse
