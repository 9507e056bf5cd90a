/*
 * Creates and completes the tables of a database through SkypeDatabase and checks the result in
 * the file itself as well as in the object's cached lists. ensure_schema adds the client's missing
 * tables and columns, while the two internal tables appear only when an option is first set. With
 * backups switched on, the presence of a .bak file tells whether a call wrote anything, so tests
 * delete it before a call that should change nothing.
 */
#include <gtest/gtest.h>

#include "core/text.h"
#include "db/write_fixture.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

using test::WriteTest;

std::vector<std::string> table_names(SkypeDatabase& db) {
    std::vector<std::string> names;
    for (const auto& t : db.get_tables()) names.push_back(t.name);
    return names;
}

// Compares column names exactly, letter case included.
bool has_column(SkypeDatabase& db, const std::string& table, const std::string& column) {
    for (const auto& c : db.get_table_columns(table))
        if (c.get("name").text() == column) return true;
    return false;
}

class SchemaTest : public WriteTest {};

TEST_F(SchemaTest, EnsureSchemaOnABlankDatabaseCreatesEveryClientTableAndNoInternalOne) {
    SkypeDatabase db(dir / "blank.db", true, true);
    db.ensure_schema();
    auto names = table_names(db);
    EXPECT_EQ(names.size(), 27u);
    // The internal tables are not part of the client's schema and must not be created along with
    // it.
    EXPECT_EQ(std::count(names.begin(), names.end(), "_options_"), 0);
    EXPECT_EQ(
        query_value(dir / "blank.db", "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'").integer(),
        27);
    EXPECT_TRUE(has_column(db, "messages", "content_flags"));
}

TEST_F(SchemaTest, EnsureSchemaCompletesTheRealClientFileAndLeavesItsRowsAlone) {
    PARLAVERSE_REQUIRE_REAL_FILE("client-6.6-main.db");
    auto path = test::copy_real_file("client-6.6-main.db", dir.path());
    auto before = query_rows(path, "SELECT * FROM Messages ORDER BY id");
    ASSERT_EQ(before.size(), 15u);
    // Makes the first write leave a .bak file, which the checks below use as evidence of writing.
    conf::set("DBDoBackup", true);
    SkypeDatabase db(path);
    ASSERT_FALSE(has_column(db, "messages", "content_flags"));

    db.ensure_schema();
    EXPECT_TRUE(has_column(db, "messages", "content_flags"));
    EXPECT_EQ(db.get_tables().size(), 27u);
    EXPECT_TRUE(fs::exists(path.string() + ".bak"));
    auto after = query_rows(path, "SELECT * FROM Messages ORDER BY id");
    ASSERT_EQ(after.size(), before.size());
    // Goes by the names of the old columns, since the rows read afterwards also have the added
    // ones.
    for (size_t i = 0; i < before.size(); ++i)
        for (const auto& name : before[i].names())
            EXPECT_EQ(after[i].get(name), before[i].get(name)) << "message " << i << " column " << name;
    // A column added to existing rows has no value in them.
    EXPECT_TRUE(after[0].get("content_flags").is_null());

    // A second run finds nothing to add, so it writes nothing (not even a backup).
    auto schema = query_rows(path, "SELECT name, sql FROM sqlite_master ORDER BY name");
    fs::remove(path.string() + ".bak");
    db.ensure_schema();
    EXPECT_FALSE(fs::exists(path.string() + ".bak"));
    EXPECT_EQ(query_rows(path, "SELECT name, sql FROM sqlite_master ORDER BY name"), schema);
}

TEST_F(SchemaTest, CreateOnlyAddsTablesButNoColumns) {
    auto db = make_db("short.db", "", "CREATE TABLE Messages (id INTEGER PRIMARY KEY, body_xml TEXT)");
    db->ensure_schema(true);
    // The missing 26 tables are created, while the short Messages table keeps its two columns
    // until the full run below.
    EXPECT_EQ(db->get_tables().size(), 27u);
    EXPECT_EQ(db->get_table_columns("messages").size(), 2u);
    db->ensure_schema();
    EXPECT_TRUE(has_column(*db, "messages", "content_flags"));
}

TEST_F(SchemaTest, AFailingAdditionRollsBackEveryChangeOfTheRun) {
    // SQLite cannot add a PRIMARY KEY column, which DbMeta's key is.
    auto path = make_file("odd.db", "INSERT INTO Messages (id) VALUES (1)",
                          "CREATE TABLE Messages (id INTEGER PRIMARY KEY); CREATE TABLE DbMeta (value TEXT)");
    SkypeDatabase db(path);
    EXPECT_THROW(db.ensure_schema(), Error);
    // The file still has its two tables and Messages its one column, so tables and columns added
    // by the run are undone together.
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'").integer(), 2);
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM pragma_table_info('Messages')").integer(), 1);
    // The caches were re-read from what the file holds.
    EXPECT_EQ(db.get_tables().size(), 2u);
    EXPECT_EQ(db.get_table_columns("messages").size(), 1u);
    // The connection is usable and no transaction is left open.
    EXPECT_FALSE(db.connection().in_transaction());
    // An insert through the object would fail or stay invisible if the failed run had left its
    // transaction open.
    db.insert_row("messages", [] {
        Row r;
        r.set("id", Value(2));
        return r;
    }());
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM Messages").integer(), 2);
}

TEST_F(SchemaTest, CreateTableRunsOnlyOneCreateTableStatement) {
    auto path = make_file("t.db", "INSERT INTO Contacts (id, skypename) VALUES (1, 'alice')");
    SkypeDatabase db(path);
    // Loads the table list first, so the lookups below also test that creating a table updates it.
    db.get_tables();

    db.create_table("nothing_known");  // no statement given or known: nothing happens
    EXPECT_FALSE(db.get_table("nothing_known"));

    // Two of these begin with a valid CREATE TABLE. The whole text has to be refused before its
    // first statement runs, or "extra" would exist afterwards.
    for (const char* hostile : {"CREATE TABLE extra (x); DROP TABLE Contacts", "DROP TABLE Contacts",
                                "CREATE TABLE extra (x); INSERT INTO Contacts (id) VALUES (2)"}) {
        EXPECT_THROW(db.create_table("extra", std::string(hostile)), Error) << hostile;
        EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM Contacts").integer(), 1) << hostile;
        EXPECT_FALSE(db.get_table("extra")) << hostile;
    }

    db.create_table("Odd Name", std::string("CREATE TABLE \"Odd Name\" (\"a b\" TEXT)"));
    // Tables are found regardless of letter case, but keep the name they were created with.
    auto info = db.get_table("odd name");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "Odd Name");
    EXPECT_EQ(info->rows, 0);
    EXPECT_EQ(table_names(db).back(), "Voicemails");  // sorted by exact name: "O" before "V"
}

TEST_F(SchemaTest, OptionsCreateTheInternalTablesAndWriteOnlyChanges) {
    auto path = make_file("o.db");
    SkypeDatabase db(path);
    ASSERT_EQ(db.get_tables().size(), 27u);

    // Reading an option or a shared file never changes the file.
    EXPECT_FALSE(db.get_internal_option("ShareDirectory"));
    EXPECT_FALSE(db.get_shared_file(1));
    EXPECT_EQ(table_names(db).size(), 27u);
    // An underscore in LIKE stands for any character, so it is escaped to find only names that
    // begin with one.
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '\\_%' ESCAPE '\\'").integer(), 0);

    conf::set("DBDoBackup", true);
    db.set_internal_option("ShareDirectory", Value("media"));
    auto names = table_names(db);
    // Setting one option creates both internal tables, 27 + 2.
    ASSERT_EQ(names.size(), 29u);
    // Refreshed one at a time, the lower-case internal tables come last.
    EXPECT_EQ(names[27], "_options_");
    EXPECT_EQ(names[28], "_shared_files_");
    EXPECT_EQ(db.get_internal_option("ShareDirectory"), Value("media"));
    EXPECT_EQ(query_value(path, "SELECT value FROM _options_ WHERE name = 'ShareDirectory'"), Value("media"));
    ASSERT_TRUE(fs::exists(path.string() + ".bak"));

    // Unchanged values and clearing an unset option write nothing.
    fs::remove(path.string() + ".bak");
    db.set_internal_option("ShareDirectory", Value("media"));
    db.set_internal_option("Unset", std::nullopt);
    EXPECT_FALSE(fs::exists(path.string() + ".bak"));

    db.set_internal_option("ShareDirectory", Value("other"));
    EXPECT_EQ(query_value(path, "SELECT value FROM _options_ WHERE name = 'ShareDirectory'"), Value("other"));
    // Setting no value deletes the option's row and does not store a NULL.
    db.set_internal_option("ShareDirectory", std::nullopt);
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM _options_").integer(), 0);
    EXPECT_FALSE(db.get_internal_option("ShareDirectory"));

    // Reloading sees a change made behind the cache's back.
    db.execute_action("INSERT INTO _options_ (name, value) VALUES ('X', 'y')");
    // A direct SQL insert does not touch the cached options, so the new one stays unseen until a
    // reload is asked for.
    EXPECT_FALSE(db.get_internal_option("X"));
    EXPECT_EQ(db.get_internal_option("X", true), Value("y"));
}

// After close() these calls return without an error and leave the file as it was.
TEST_F(SchemaTest, ClosedDatabaseDoesNothing) {
    auto path = make_file("c.db");
    SkypeDatabase db(path);
    db.close();
    db.ensure_schema();
    db.ensure_internal_schema();
    db.set_internal_option("A", Value("b"));
    EXPECT_FALSE(db.get_internal_option("A"));
    db.create_table("accounts");
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM sqlite_master WHERE name = '_options_'").integer(), 0);
}

}  // namespace
}  // namespace parlaverse
