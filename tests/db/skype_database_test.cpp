/*
 * Exercises SkypeDatabase against small SQLite files: opening and refusing files, account lookup,
 * cached table and row lists, backup before changes, statement logging and recovery into another
 * file. Apart from the refused files, the truncated one and a copied client file, each test builds
 * its database with plain SQL through make_db and then opens the result. Where the content on disk
 * matters, a second Connection reads it, because SkypeDatabase can answer from its caches.
 */
#include "db/skype_database.h"

#include <gtest/gtest.h>

#include "core/conf.h"
#include "core/log.h"
#include "db/schema.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// A database made with plain SQL, so the code under test only reads it.
fs::path make_db(const fs::path& path, const std::string& sql) {
    // The connection is a local, so it is gone before the caller opens the returned path.
    Connection c(path, Connection::Mode::Create);
    c.exec(sql);
    return path;
}

// Gives each test its own folder and settings. The settings are optional because they are built in
// SetUp from the folder's path. TearDown drops the log handlers first, since tests point them at
// files inside that folder, and the folder itself goes last, with the fixture.
class SkypeDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { settings.emplace(dir.path()); }
    void TearDown() override {
        log::remove_handlers();
        settings.reset();
    }
    test::TempDir dir;
    std::optional<test::IsolatedSettings> settings;
};

TEST_F(SkypeDatabaseTest, MissingFileFailsAndIsNotCreated) {
    auto path = dir / "missing.db";
    // A plain try block instead of EXPECT_THROW, because the error's kind has to be examined. FAIL
    // returns from the test without throwing, so the handler below cannot swallow it.
    try {
        SkypeDatabase db(path, false);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), "FileNotFoundError");
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(SkypeDatabaseTest, TruncateCreatesAnEmptyDatabase) {
    // Nothing here makes "sub", so opening with truncation has to create the parent folder as
    // well.
    auto path = dir / "sub" / "new.db";
    SkypeDatabase db(path, true, true);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(db.is_open());
    EXPECT_TRUE(db.get_tables().empty());
    EXPECT_FALSE(db.account().has_value());
    // The stored name is the resolved path, which matters where the temporary folder is reached
    // through a symbolic link.
    EXPECT_EQ(db.filename(), fs::canonical(path).string());
    EXPECT_EQ(db.basefilename(), "new.db");
    EXPECT_EQ(db.str(), db.filename());
}

TEST_F(SkypeDatabaseTest, FilesThatAreNotDatabasesFailWithOneClearError) {
    // Three ways to be no database: 2048 bytes without the SQLite header, a file that stops inside
    // the header, and a directory. SQLite can fail differently on each, so either of two error
    // kinds is accepted below.
    test::write_file(dir / "text.db", std::string(2048, 'x'));
    test::write_file(dir / "truncated.db", "SQLite format 3");
    fs::create_directories(dir / "folder.db");
    log::add_file_handler(dir / "log.txt");
    for (const char* name : {"text.db", "truncated.db", "folder.db"}) {
        try {
            SkypeDatabase db(dir / name);
            FAIL() << name;
        } catch (const Error& e) {
            EXPECT_TRUE(e.kind() == "DatabaseError" || e.kind() == "OperationalError") << e.kind();
        }
    }
    EXPECT_NE(test::read_file(dir / "log.txt").find("Error opening database " + (dir / "text.db").string() + "."),
              std::string::npos);
}

TEST_F(SkypeDatabaseTest, AccountFieldsAreDerived) {
    // The SQL that builds one Accounts table, and the values expected from its row. An empty
    // optional stands for a null field.
    struct Case {
        const char* sql;
        std::optional<std::string> id, username, name, phone;
    };
    // In the first row the empty liveid_membername gives way to skypename for the username, and
    // the NULL pstnnumber gives way to phone_mobile, '+1'. In the second the fullname is only
    // spaces, so the name falls back to the username, while the id stays 'live:jo'. In the third
    // nothing is filled in and the name becomes '#' plus the row id, "#7". The later tables also
    // lack some columns, which must count as null and not fail.
    const Case cases[] = {
        {"CREATE TABLE Accounts (id INTEGER PRIMARY KEY, skypename TEXT, liveid_membername TEXT, fullname "
         "TEXT,"
         " pstnnumber TEXT, phone_mobile TEXT); INSERT INTO Accounts VALUES (3, 'jo.doe', '', 'Jo Doe', "
         "NULL, '+1');",
         "jo.doe", "jo.doe", "Jo Doe", "+1"},
        {"CREATE TABLE Accounts (id INTEGER PRIMARY KEY, skypename TEXT, liveid_membername TEXT, fullname "
         "TEXT);"
         " INSERT INTO Accounts VALUES (5, 'live:jo', 'jo@example.com', '  ');",
         "live:jo", "jo@example.com", "jo@example.com", std::nullopt},
        {"CREATE TABLE Accounts (id INTEGER PRIMARY KEY, skypename TEXT, fullname TEXT);"
         " INSERT INTO Accounts VALUES (7, NULL, NULL);",
         std::nullopt, std::nullopt, "#7", std::nullopt},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Files a0.db, a1.db and a2.db, since SQLite refuses a second CREATE TABLE Accounts in the
        // same database.
        auto path = make_db(dir / ("a" + std::to_string(i++) + ".db"), c.sql);
        SkypeDatabase db(path);
        ASSERT_TRUE(db.account().has_value()) << c.sql;
        EXPECT_EQ(db.id(), c.id) << c.sql;
        EXPECT_EQ(db.username(), c.username) << c.sql;
        EXPECT_EQ(db.account()->get("name").text(), *c.name) << c.sql;
        auto phone = db.account()->get("phone");
        EXPECT_EQ(phone.is_null() ? std::nullopt : std::optional<std::string>(phone.text()), c.phone);
        EXPECT_EQ(db.account()->get("identity").is_null() ? std::nullopt
                                                           : std::optional(db.account()->get("identity").text()),
                  c.id);
    }
}

// Accounts is not required: a database without it opens, lists its tables and leaves all account
// values empty.
TEST_F(SkypeDatabaseTest, NoAccountsTableOpensWithoutAccount) {
    auto path = make_db(dir / "plain.db", "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)");
    SkypeDatabase db(path, false);
    EXPECT_FALSE(db.account().has_value());
    EXPECT_FALSE(db.id().has_value());
    EXPECT_FALSE(db.username().has_value());
    EXPECT_EQ(db.get_tables().size(), 1u);
}

TEST_F(SkypeDatabaseTest, RealClientFileOpens) {
    PARLAVERSE_REQUIRE_REAL_FILE("client-6.6-main.db");
    // Works on a copy, so that opening it cannot alter the stored file.
    auto path = test::copy_real_file("client-6.6-main.db", dir.path());
    SkypeDatabase db(path);
    auto tables = db.get_tables();
    EXPECT_EQ(tables.size(), 19u);
    std::map<std::string, int64_t> counts;
    // A table without a known row count becomes -1, which keeps it distinct from an empty one with
    // 0.
    for (const auto& t : tables) counts[t.name] = t.rows.value_or(-1);
    EXPECT_EQ(counts["Messages"], 15);
    EXPECT_EQ(counts["Accounts"], 1);
    EXPECT_EQ(counts["ContactGroups"], 15);
    EXPECT_EQ(counts["Alerts"], 0);
    EXPECT_EQ(db.id(), "gen.beringer");
    EXPECT_EQ(db.username(), "gen.beringer");
    EXPECT_EQ(db.account()->get("name").text(), "Gen Beringer");
    EXPECT_TRUE(db.check_integrity().empty());
    // The table is called Messages in the file, so the lookup has to ignore case.
    EXPECT_EQ(db.get_table_rows("messages").size(), 15u);
    // The first title that is not blank wins. COALESCE turns NULL into '' and TRIM does the same
    // for spaces, so a conversation 12 with four blank columns is titled '#12'.
    EXPECT_EQ(db.make_title_col(), "CASE WHEN COALESCE(TRIM(given_displayname), '') != '' THEN given_displayname"
                                   " WHEN COALESCE(TRIM(displayname), '') != '' THEN displayname"
                                   " WHEN COALESCE(TRIM(meta_topic), '') != '' THEN meta_topic"
                                   " WHEN COALESCE(TRIM(identity), '') != '' THEN identity"
                                   " ELSE '#' || conversations.id END");
}

TEST_F(SkypeDatabaseTest, ClosedDatabaseAnswersEmpty) {
    auto path = make_db(dir / "c.db", "CREATE TABLE t (id INTEGER PRIMARY KEY)");
    SkypeDatabase db(path, false);
    // After closing, lookups return empty results and do not throw, even for table t, which exists
    // in the file.
    db.close();
    EXPECT_FALSE(db.is_open());
    EXPECT_FALSE(db.execute("SELECT 1").has_value());
    EXPECT_TRUE(db.get_tables().empty());
    EXPECT_TRUE(db.get_table_columns("t").empty());
    EXPECT_TRUE(db.get_table_rows("t").empty());
    db.close();  // twice is harmless
}

TEST_F(SkypeDatabaseTest, BackupBeforeFirstChangeOnly) {
    conf::set("DBDoBackup", true);
    auto path = make_db(dir / "b.db", "CREATE TABLE t (x); INSERT INTO t VALUES (1)");
    SkypeDatabase db(path, false);
    fs::path bak = path.string() + ".bak";
    // Opening alone makes no backup; the first change does.
    EXPECT_FALSE(fs::exists(bak));
    EXPECT_EQ(db.execute_action("UPDATE t SET x = 2"), 1);
    ASSERT_TRUE(fs::exists(bak));
    // The backup is taken before the update runs, so it holds 1 and not 2. The temporary
    // Connection lives until the end of the full expression, long enough for the row to be read.
    EXPECT_EQ(Connection(bak, Connection::Mode::ReadOnly).execute("SELECT x FROM t").next()->get("x").integer(), 1);

    db.execute_action("UPDATE t SET x = 3");
    // An existing backup is left alone: it still holds 1, although x was 2 just before this
    // change.
    EXPECT_EQ(Connection(bak, Connection::Mode::ReadOnly).execute("SELECT x FROM t").next()->get("x").integer(), 1);
    // With the backup gone the next change makes a new one, holding the 3 that was current before
    // x became 4. So an earlier backup by the same open database does not rule out another.
    fs::remove(bak);
    db.execute_action("UPDATE t SET x = 4");
    EXPECT_EQ(Connection(bak, Connection::Mode::ReadOnly).execute("SELECT x FROM t").next()->get("x").integer(), 3);
    EXPECT_EQ(Connection(path, Connection::Mode::ReadOnly).execute("SELECT x FROM t").next()->get("x").integer(), 4);
}

TEST_F(SkypeDatabaseTest, TableListOrderAndSingleTableRefresh) {
    auto path = make_db(dir / "o.db",
                        "CREATE TABLE Messages (id INTEGER PRIMARY KEY); CREATE TABLE apple (x);"
                        "CREATE TABLE Zebra (x); INSERT INTO apple VALUES (1)");
    SkypeDatabase db(path, false);
    auto names = [&](const std::vector<TableInfo>& list) {
        std::vector<std::string> out;
        for (const auto& t : list) out.push_back(t.name);
        return out;
    };
    // Sorted without regard to case; byte order would put "apple" last.
    EXPECT_EQ(names(db.get_tables()), (std::vector<std::string>{"apple", "Messages", "Zebra"}));
    // Goes straight to the connection, so the cached count for apple is stale until a refresh.
    db.connection().exec("INSERT INTO apple VALUES (2)");
    // Refreshing one table replaces its entry at the end of the list, out of sort order, with the
    // new count of 2. The full refresh below restores the order.
    auto list = db.get_tables(true, std::string("apple"));
    EXPECT_EQ(names(list), (std::vector<std::string>{"Messages", "Zebra", "apple"}));
    EXPECT_EQ(list.back().rows, 2);
    EXPECT_EQ(names(db.get_tables(true)), (std::vector<std::string>{"apple", "Messages", "Zebra"}));
}

TEST_F(SkypeDatabaseTest, NamesNeedingQuotesAreReadAndRowsIndexedByKey) {
    // "order" and "group" are SQL keywords and "my table" has a space, so the statements built for
    // reading them fail unless the names are quoted.
    auto path = make_db(dir / "q.db",
                        "CREATE TABLE \"order\" (id INTEGER PRIMARY KEY, \"group\" TEXT);"
                        "INSERT INTO \"order\" VALUES (1, 'a'), (2, 'b');"
                        "CREATE TABLE \"my table\" (a, b, PRIMARY KEY (a, b)); INSERT INTO \"my table\" VALUES (1, 2)");
    SkypeDatabase db(path, false);
    auto tables = db.get_tables();
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[1].name, "order");
    EXPECT_EQ(tables[1].rows, 2);
    EXPECT_EQ(db.get_table_columns("ORDER").size(), 2u);
    EXPECT_EQ(db.get_table_rows("order").size(), 2u);
    // Looks the row up by its primary key value, here id 2, which holds 'b'.
    EXPECT_EQ(db.get_table_object("order", Value(int64_t{2}))->get("group").text(), "b");
    EXPECT_EQ(db.get_table_rows("my table").size(), 1u);
    EXPECT_FALSE(db.get_table_object("my table", Value(int64_t{1})).has_value());  // two-column key: no index

    auto rows = db.get_table_rows("order");
    // Removes the row from the cached list and the key index only. The table still has both rows,
    // as the forced reread at the end shows.
    db.clear_cache_rows("order", std::vector<Row>{rows[0]});
    EXPECT_FALSE(db.get_table_object("order", Value(int64_t{1})).has_value());
    EXPECT_EQ(db.get_table_rows("order").size(), 1u);  // served from the cache
    EXPECT_EQ(db.get_table_rows("order", true).size(), 2u);
}

TEST_F(SkypeDatabaseTest, StatementsAreLoggedWhenAsked) {
    auto path = make_db(dir / "l.db", "CREATE TABLE t (x)");
    log::add_file_handler(dir / "sql.log");
    SkypeDatabase db(path, false);
    // Switched on after opening, so the setting must take effect on a database that is already
    // open.
    conf::set("LogSQL", true);
    db.execute("SELECT * FROM t WHERE x = ?", std::vector<Value>{Value("a")})->run();
    std::string text = test::read_file(dir / "sql.log");
    EXPECT_NE(text.find("\tSQL: SELECT * FROM t WHERE x = ?\nParameters: ['a']\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("COUNT(*)"), std::string::npos);  // row counts are never logged
}

TEST_F(SkypeDatabaseTest, RecoverCopiesTablesAndIndexes) {
    auto path = make_db(dir / "r.db",
                        "CREATE TABLE Messages (id INTEGER PRIMARY KEY, body_xml TEXT);"
                        "CREATE UNIQUE INDEX idx_body ON Messages (body_xml);"
                        "CREATE TABLE \"odd name\" (x); INSERT INTO \"odd name\" VALUES ('y');"
                        "INSERT INTO Messages VALUES (1, 'hi'), (2, 'there')");
    SkypeDatabase db(path, false);
    // The "out" folder is not made here, so recovery has to create it. Problems come back as a
    // list, empty when all was copied.
    auto errors = db.recover_data(dir / "out" / "recovered.db");
    EXPECT_TRUE(errors.empty());
    Connection copy(dir / "out" / "recovered.db", Connection::Mode::ReadOnly);
    EXPECT_EQ(copy.execute("SELECT COUNT(*) AS n FROM Messages").next()->get("n").integer(), 2);
    EXPECT_EQ(copy.execute("SELECT x FROM \"odd name\"").next()->get("x").text(), "y");
    // The index must arrive with its original SQL text, UNIQUE included, not just its rows' table.
    EXPECT_EQ(copy.execute("SELECT sql FROM sqlite_master WHERE name = 'idx_body'").next()->get("sql").text(),
              "CREATE UNIQUE INDEX idx_body ON Messages (body_xml)");
}

TEST_F(SkypeDatabaseTest, RecoverNeverRunsMoreThanTheCreateStatement) {
    // With writable_schema on, SQLite lets the stored text of bait be replaced by two statements.
    // Running that text whole would carry out the DROP after the CREATE.
    auto path = make_db(dir / "h.db",
                        "CREATE TABLE victim (x); INSERT INTO victim VALUES (1);"
                        "CREATE TABLE bait (x);"
                        "PRAGMA writable_schema = ON;"
                        "UPDATE sqlite_master SET sql = 'CREATE TABLE bait (x); DROP TABLE victim' WHERE name = 'bait';");
    {
        // The inner scope closes the database before the file is read again. Opening must succeed;
        // it is the recovery that throws, and victim keeps its row.
        SkypeDatabase db(path, false);
        EXPECT_THROW(db.recover_data(dir / "rec.db"), Error);
    }
    Connection c(path, Connection::Mode::ReadOnly);
    EXPECT_EQ(c.execute("SELECT COUNT(*) AS n FROM victim").next()->get("n").integer(), 1);
}

}  // namespace
}  // namespace parlaverse
