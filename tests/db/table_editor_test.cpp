// The grid model over real SQLite files: typed values by column type,
// changes that come and go, inserting, deleting and undoing, one transaction
// per save, sorting, filtering, a query read a chunk at a time, export rows,
// and names that only work quoted.
#include "db/table_editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>

#include "core/conf.h"
#include "db/skype_database.h"
#include "db/sql_script.h"
#include "support/fixtures.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace parlaverse {
namespace {

using ::testing::HasSubstr;

// 250 rows of every column kind: n is NULL every 50th row, name every 7th.
const char* GRID_SQL = R"(
CREATE TABLE grid (id INTEGER PRIMARY KEY, n INTEGER, r REAL, name TEXT, data BLOB, timestamp INTEGER);
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 250)
INSERT INTO grid SELECT i, CASE WHEN i % 50 = 0 THEN NULL ELSE i % 10 END, i / 4.0,
  CASE WHEN i % 7 = 0 THEN NULL ELSE 'Name ' || i END, X'00FF', 1600000000 + i FROM k;
CREATE TABLE strict_grid (id INTEGER PRIMARY KEY, must TEXT NOT NULL);
INSERT INTO strict_grid VALUES (1, 'one'), (2, 'two');
)";

enum Col : size_t { ID, N, R, NAME, DATA, STAMP };

class TableEditorTest : public ::testing::Test {
protected:
    std::unique_ptr<TableEditor> grid(const std::string& table = "grid", const std::string& sql = "") {
        return std::make_unique<TableEditor>(db, table, sql);
    }
    // A value as a fresh connection reads it.
    Value stored(const std::string& sql, const std::vector<Value>& params = {}) {
        SkypeDatabase fresh(file);
        auto row = fresh.execute(sql, params)->next();
        return row ? row->values().at(0) : Value();
    }

    test::TempDir dir;
    test::IsolatedSettings settings{dir.path()};
    std::filesystem::path file = test::tiny_database_with(dir.path(), GRID_SQL);
    std::shared_ptr<SkypeDatabase> db = std::make_shared<SkypeDatabase>(file);
};

// Typed text becomes a value by the column's type; text that is no value of
// it is refused and the cell stays; SQL in a cell is only text. Saved values
// read back the same from the file.
TEST_F(TableEditorTest, TypedTextBecomesValuesByColumnType) {
    struct Case {
        size_t col;
        std::string typed;
        std::optional<Value> expected;  // absent: refused
    };
    const std::vector<Case> cases = {
        {N, "3,5", Value(3.5)},
        {N, " -7 ", Value(int64_t(-7))},
        {N, "", Value()},
        {N, "abc", std::nullopt},
        {N, "1e5", std::nullopt},
        {R, "2,25", Value(2.25)},
        {NAME, "x'); DROP TABLE grid; --", Value("x'); DROP TABLE grid; --")},
        {DATA, "a\\x00b\\\\", Value::blob(std::string("a\0b\\", 4))},
        {DATA, "\\q", std::nullopt},
        {DATA, "\\x4", std::nullopt},
    };
    int64_t row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto editor = grid();
        editor->seek_to_row(row);
        Value before = editor->value(row, c.col);
        EXPECT_EQ(editor->set_text(row, c.col, c.typed), c.expected.has_value());
        EXPECT_EQ(editor->value(row, c.col), c.expected.value_or(before));
        EXPECT_EQ(editor->is_changed(), c.expected.has_value() && !(*c.expected == before));
        editor->save();
        EXPECT_EQ(stored("SELECT " + std::string(std::array{"id", "n", "r", "name", "data"}[c.col]) +
                             " FROM grid WHERE id = ?",
                         {editor->value(row, ID)}),
                  c.expected.value_or(before));
        ++row;
    }
    EXPECT_EQ(stored("SELECT COUNT(*) FROM grid"), Value(int64_t(250)));
}

// A row edited back to its first values is no longer changed; while changed,
// the edited cell shows apart from the rest of its row.
TEST_F(TableEditorTest, EditingBackToTheFirstValueClearsTheChange) {
    auto editor = grid();
    editor->seek_to_row(0);
    std::string first = editor->text(0, NAME);
    ASSERT_TRUE(editor->set_text(0, NAME, "Other"));
    EXPECT_EQ(editor->state(0, NAME), CellState::CellChanged);
    EXPECT_EQ(editor->state(0, N), CellState::RowChanged);
    EXPECT_EQ(editor->state(1, NAME), CellState::Plain);
    EXPECT_EQ(editor->changed_info(), "1 changed row");
    ASSERT_TRUE(editor->set_text(0, NAME, first));
    EXPECT_FALSE(editor->is_changed());
    EXPECT_EQ(editor->state(0, NAME), CellState::Plain);
    EXPECT_EQ(editor->changed_info(), "");
}

// Inserted rows come at the top, shown as inserted; undoing leaves the count
// and the rows as before. Saved, an empty integer key takes the new row id.
TEST_F(TableEditorTest, InsertingAndUndoing) {
    auto editor = grid();
    editor->seek_to_row(2);
    std::string top = editor->text(0, NAME);
    editor->insert_rows(2);
    EXPECT_EQ(editor->row_count(), 252);
    EXPECT_TRUE(editor->is_new(0));
    EXPECT_EQ(editor->state(1, NAME), CellState::Inserted);
    EXPECT_EQ(editor->text(2, NAME), top);
    EXPECT_EQ(editor->changed_info(), "2 new rows");
    editor->undo();
    EXPECT_EQ(editor->row_count(), 250);
    EXPECT_EQ(editor->text(0, NAME), top);
    EXPECT_FALSE(editor->is_changed());

    editor->insert_rows(1);
    ASSERT_TRUE(editor->set_text(0, NAME, "Inserted"));
    editor->save();
    EXPECT_FALSE(editor->is_new(0));
    EXPECT_EQ(editor->value(0, ID), Value(int64_t(251)));
    EXPECT_EQ(stored("SELECT name FROM grid WHERE id = 251"), Value("Inserted"));
}

// A changed row that is deleted goes as it was before the edit; deleted rows
// undone come back at the end of the shown rows.
TEST_F(TableEditorTest, DeletingAndUndoingDeletes) {
    auto editor = grid();
    editor->seek_to_row(0);
    Value id = editor->value(0, ID);
    ASSERT_TRUE(editor->set_text(0, NAME, "Edited"));
    editor->delete_rows(0);
    EXPECT_EQ(editor->changed_info(), "1 deleted row");
    editor->save();
    EXPECT_TRUE(stored("SELECT COUNT(*) FROM grid WHERE id = ?", {id}) == Value(int64_t(0)));
    EXPECT_EQ(editor->row_count(), 249);

    std::vector<Value> ids;
    for (int64_t row = 0; row < 3; ++row) ids.push_back(editor->value(row, ID));
    editor->delete_rows(0, 3);
    EXPECT_EQ(editor->row_count(), 246);
    EXPECT_EQ(editor->changed_info(), "3 deleted rows");
    editor->undo();
    editor->seek_ahead(true);
    ASSERT_EQ(editor->row_count(), 249);
    for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(editor->value(246 + i, ID), ids[static_cast<size_t>(i)]);
    EXPECT_FALSE(editor->is_changed());
}

// A save is one transaction: when any write fails, none is made and the
// changes stay to be saved or undone.
TEST_F(TableEditorTest, SavingIsAllOrNone) {
    auto editor = grid("strict_grid");
    editor->seek_to_row(1);
    ASSERT_TRUE(editor->set_text(0, 1, "changed"));
    editor->delete_rows(1);
    editor->insert_rows(1);  // its NOT NULL column left empty
    EXPECT_THROW(editor->save(), Error);
    EXPECT_EQ(stored("SELECT must FROM strict_grid WHERE id = 1"), Value("one"));
    EXPECT_EQ(stored("SELECT COUNT(*) FROM strict_grid"), Value(int64_t(2)));
    EXPECT_EQ(editor->changed_info(), "1 new row, 1 changed row, 1 deleted row");
    editor->set_text(0, 1, "now given");
    editor->save();
    EXPECT_FALSE(editor->is_changed());
    EXPECT_EQ(stored("SELECT group_concat(must, '|') FROM (SELECT must FROM strict_grid ORDER BY id)"),
              Value("changed|now given"));
}

// The first sort is descending and marked " ↑"; each further sort flips the
// direction. Numbers sort as numbers with NULL lowest, text without case.
TEST_F(TableEditorTest, SortingFlipsTheDirection) {
    auto editor = grid();
    editor->sort_column(N);
    EXPECT_EQ(editor->column_label(N), "n ↑");
    EXPECT_EQ(editor->value(0, N), Value(int64_t(9)));
    EXPECT_TRUE(editor->value(249, N).is_null());
    editor->sort_column(R);
    EXPECT_EQ(editor->column_label(R), "r ↓");
    EXPECT_EQ(editor->column_label(N), "n");
    EXPECT_EQ(editor->value(0, R), Value(0.25));
    editor->sort_column(NAME);
    EXPECT_EQ(editor->text(0, NAME), "Name 99");
    EXPECT_TRUE(editor->value(249, NAME).is_null());
    editor->clear_sort();
    editor->clear_filter();
    EXPECT_EQ(editor->value(0, ID), Value(int64_t(1)));
}

// Filters: a number on a numeric column (text that is none changes nothing),
// text found without case elsewhere; SQL in a filter is only text.
TEST_F(TableEditorTest, FiltersMatchByColumnType) {
    auto editor = grid();
    struct Case {
        size_t col;
        std::string text;
        bool taken;
        int64_t rows;
        std::string label;
    };
    for (const auto& c : std::vector<Case>{{N, "abc", false, 250, "n"},
                                           {N, "5", true, 25, "n\n= 5"},
                                           {R, "2,5", true, 1, "r\n= 2.5"},
                                           {NAME, "NAME 24", true, 10, "name\nlike \"NAME 24\""},
                                           {NAME, "' OR 1=1 --", true, 0, "name\nlike \"' OR 1=1 --\""}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(editor->add_filter(c.col, c.text), c.taken);
        EXPECT_EQ(editor->row_count(), c.rows);
        EXPECT_EQ(editor->column_label(c.col), c.label);
        editor->clear_filter();
    }
    ASSERT_TRUE(editor->add_filter(N, "5"));
    ASSERT_TRUE(editor->add_filter(NAME, "name 1"));
    EXPECT_EQ(editor->row_count(), 9);  // 15 and 115 to 195, but for 105 and 175 (no name)
    editor->remove_filter(NAME);
    EXPECT_EQ(editor->row_count(), 25);
    editor->clear_filter();
    EXPECT_EQ(editor->row_count(), 250);
}

// A query reads a chunk at a time: 100 rows first, then 100 more, then the
// rest; its columns are typed by their first row, and it edits nothing.
TEST_F(TableEditorTest, AQueryReadsAChunkAtATime) {
    auto editor = grid("", "SELECT id, r, name FROM grid");
    EXPECT_TRUE(editor->is_query());
    EXPECT_EQ(editor->row_count(), 0);
    EXPECT_TRUE(editor->read_ahead(TableEditor::CHUNK));
    editor->absorb();
    EXPECT_EQ(editor->row_count(), 100);
    EXPECT_EQ(editor->columns()[0].kind, ColumnKind::Integer);
    EXPECT_EQ(editor->columns()[1].kind, ColumnKind::Real);
    EXPECT_EQ(editor->columns()[2].kind, ColumnKind::Text);
    editor->seek_ahead();
    EXPECT_EQ(editor->row_count(), 200);
    editor->seek_ahead(true);
    EXPECT_EQ(editor->row_count(), 250);
    EXPECT_TRUE(editor->exhausted());
    EXPECT_FALSE(editor->set_text(0, 2, "no"));
    EXPECT_THROW(grid("", "SELECT nothing FROM nowhere"), Error);
}

// A rollback that undoes a change of the schema ends the connection's open
// reads; the grid's rows go on where they were, none twice.
TEST_F(TableEditorTest, ReadingGoesOnAfterARollback) {
    auto editor = grid();
    editor->seek_to_row(120);
    EXPECT_THROW(run_sql_script(*db,
                                "CREATE TABLE made (a); INSERT INTO strict_grid (must) VALUES ('x'); SELECT "
                                "nothing FROM nowhere"),
                 Error);
    editor->seek_ahead(true);
    ASSERT_EQ(editor->row_count(), 250);
    for (int64_t row = 0; row < 250; ++row) ASSERT_EQ(editor->value(row, ID), Value(row + 1));
}

// Export rows: those held (edits and filters as shown), then the unread rest.
TEST_F(TableEditorTest, ExportRowsGoOnPastTheRowsRead) {
    auto editor = grid();
    editor->seek_to_row(10);
    ASSERT_TRUE(editor->set_text(0, NAME, "Edited"));
    GridRows rows = editor->export_rows();
    EXPECT_EQ(rows.columns(), (std::vector<std::string>{"id", "n", "r", "name", "data", "timestamp"}));
    EXPECT_EQ(rows.row_count(), 250);
    int64_t count = 0;
    while (auto row = rows.next()) {
        ++count;
        EXPECT_EQ(row->get("id"), Value(count));
        if (count == 1) {
            EXPECT_EQ(row->get("name"), Value("Edited"));
        }
    }
    EXPECT_EQ(count, 250);

    auto query = grid("", "SELECT id, n FROM grid");
    query->read_ahead(TableEditor::CHUNK);
    query->absorb();
    GridRows all = query->export_rows();
    count = 0;
    while (all.next()) ++count;
    EXPECT_EQ(count, 250);
}

// Hover texts: times as local dates in time-like columns, the number where
// it is no date or too small; long text cut; BLOB bytes escaped.
TEST_F(TableEditorTest, TooltipsShowTimesAsDates) {
    struct Case {
        Value value;
        std::string column;
        std::string expected;
    };
    for (const auto& c :
         std::vector<Case>{{Value(int64_t(1600000000)), "timestamp", "2020-09-13 12:26:40"},
                           {Value(int64_t(1600000000)), "Edit_History", "2020-09-13 12:26:40"},
                           {Value(int64_t(5)), "timestamp", "5"},
                           {Value(int64_t(1600000000)), "id", "1600000000"},
                           {Value(INT64_MAX), "timestamp", std::to_string(INT64_MAX)},
                           {Value(std::string(1200, 'a')), "name", std::string(1000, 'a') + ".."}})
        EXPECT_EQ(cell_tooltip(c.value, c.column), c.expected) << c.column;

    EXPECT_EQ(cell_tooltip(Value::blob(std::string("\0\n\\z", 4)), "data", true), "\\x00\\n\\\\z");
    for (const std::string& bytes : {std::string("\0\xff\r\t\\x", 6), std::string("plain")})
        EXPECT_EQ(unescape_blob(escape_blob(bytes)), bytes);
}

// Tables whose names only work quoted are read and edited; the table named
// like an injection stays a name.
TEST_F(TableEditorTest, QuotedNamesBrowseAndEdit) {
    auto corpus = std::make_shared<SkypeDatabase>(test::corpus_file("quoted-names.db", dir.path()));
    for (const std::string table : {"odd \"name\" table", "x; DROP TABLE Messages; --", "a.b", "Таблица"}) {
        SCOPED_TRACE(table);
        TableEditor editor(corpus, table);
        ASSERT_GT(editor.row_count(), 0);
        editor.seek_to_row(0);
        size_t last = editor.columns().size() - 1;
        ASSERT_TRUE(editor.set_text(0, last, "'); DELETE FROM Messages; --"));
        editor.insert_rows(1);
        editor.save();
        TableEditor again(corpus, table);
        again.seek_ahead(true);
        EXPECT_EQ(again.text(0, last), "'); DELETE FROM Messages; --");
    }
    EXPECT_EQ(corpus->execute("SELECT COUNT(*) AS n FROM Messages")->next()->get("n"), Value(int64_t(400)));
}

}  // namespace
}  // namespace parlaverse
