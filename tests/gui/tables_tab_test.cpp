// The data tables and SQL window tabs of a database page on the tiny
// database with a table of every column kind: the tree, typed values and
// their colours, the tools, sorting and filtering from the headers, the
// query grid's reading ahead, refreshing, Alt+Enter, scripts, tooltips,
// exports, the questions about unsaved changes, and hostile names.
#include "gui/app/tables_tab.h"

#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/toolbar.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/conf.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "gui/app/database_page.h"
#include "gui/app/main_window.h"
#include "gui/app/sql_tab.h"
#include "gui/app/tables/data_grid.h"
#include "gui/app/tables/sqlite_grid.h"
#include "gui/app/tables/table_tree.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/styled_text.h"
#include "gui_test.h"
#include "support/fixtures.h"
#include "window_test.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace parlaverse::gui::test {
namespace {

const char* GRID_SQL = R"(
CREATE TABLE grid (id INTEGER PRIMARY KEY, n INTEGER, r REAL, name TEXT, data BLOB, timestamp INTEGER);
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 250)
INSERT INTO grid SELECT i, i % 10, i / 4.0, 'Name ' || i, X'00FF', 1600000000 + i FROM k;
CREATE TABLE strict_grid (id INTEGER PRIMARY KEY, must TEXT NOT NULL);
INSERT INTO strict_grid VALUES (1, 'one');
)";

enum Col { ID, N, R, NAME, DATA, STAMP };

class TablesTabTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        start();
        open(parlaverse::test::tiny_database_with(dir.path(), GRID_SQL));
    }

    void open(const fs::path& file) {
        page = open_page(file);
        ASSERT_NE(page, nullptr);
        tab = page->tables_tab();
        sql = page->sql_tab();
        ASSERT_TRUE(tab && sql);
        ASSERT_TRUE(pump_until([&] { return tab->is_loaded(); }));
    }
    // Shows the table in the data tables tab, laid out.
    void show(const std::string& table) {
        ASSERT_TRUE(page->open_table(table));
        pump(50ms);
        grid = tab->grid();
    }
    Value stored(const std::string& query) {
        SkypeDatabase fresh(page->db()->filename());
        auto row = fresh.execute(query)->next();
        return row ? row->values().at(0) : Value();
    }
    wxString tab_title() {
        auto* strip = dynamic_cast<wxAuiNotebook*>(page->GetParent());
        return strip->GetPageText(static_cast<size_t>(strip->GetPageIndex(page)));
    }
    static void tool(wxToolBar* toolbar, int id) {
        wxCommandEvent event(wxEVT_TOOL, id);
        event.SetEventObject(toolbar);
        toolbar->ProcessWindowEvent(event);
    }
    static void press(wxButton* button) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }
    // A cell's centre in the grid window, scrolled into view first.
    wxPoint cell_point(DataGrid* g, int row, int col) {
        g->MakeCellVisible(row, col);
        pump(20ms);
        wxRect rect = g->CellToRect(row, col);
        return g->CalcScrolledPosition(rect.GetPosition()) + wxPoint(rect.width / 2, rect.height / 2);
    }
    // A column header's centre in the header window.
    wxPoint label_point(DataGrid* g, int col) {
        wxRect rect = g->CellToRect(0, col);
        return {g->CalcScrolledPosition(rect.GetPosition()).x + rect.width / 2, g->GetColLabelSize() / 2};
    }
    // Types into a cell as a person does: a click, the text, Enter.
    void type_into(int row, int col, const char* text) {
        click_at(sim, grid->GetGridWindow(), cell_point(grid, row, col));
        sim.Text(text);
        sim.Char(WXK_RETURN);
        pump(80ms);
    }
    bool operation_done() {
        return pump_until([&] { return page->running_operation().empty(); }, 10s);
    }

    DatabasePage* page = nullptr;
    TablesTab* tab = nullptr;
    SQLTab* sql = nullptr;
    DataGrid* grid = nullptr;
    wxUIActionSimulator sim;
};

// The tree lists every table with its count and columns; nothing is enabled
// until a table opens, which then shows in bold with its label.
TEST_F(TablesTabTest, TheTreeListsTablesAndOpensThem) {
    TableTree* tree = tab->tree();
    EXPECT_EQ(tree->root_text(), "SQLITE");
    EXPECT_EQ(tree->info_of("grid"), "250 rows");
    EXPECT_EQ(tree->info_of("strict_grid"), "1 row ");
    EXPECT_EQ(tree->info_of("Messages"), "400 rows");
    EXPECT_FALSE(tab->export_button()->IsEnabled());
    EXPECT_FALSE(tab->toolbar()->GetToolEnabled(TablesTab::ID_INSERT));
    const auto& words = sql->editor()->GetCompletionWords();
    EXPECT_NE(std::find(words.begin(), words.end(), "strict_grid"), words.end());

    ASSERT_TRUE(page->select_tab(PageTab::Tables));
    wxDataViewEvent activated(wxEVT_DATAVIEW_ITEM_ACTIVATED, tree, tree->item_of("grid"));
    tree->ProcessWindowEvent(activated);
    EXPECT_EQ(tab->table_label(), "Table \"grid\":");
    EXPECT_TRUE(tree->is_open("grid"));
    EXPECT_FALSE(tree->is_open("Messages"));
    EXPECT_TRUE(tab->export_button()->IsEnabled());
    EXPECT_TRUE(tab->toolbar()->GetToolEnabled(TablesTab::ID_DELETE));
    EXPECT_FALSE(tab->toolbar()->GetToolEnabled(TablesTab::ID_COMMIT));
    EXPECT_EQ(tab->grid()->GetNumberRows(), 250);
    EXPECT_EQ(tab->grid()->GetCellValue(0, NAME), "Name 1");
}

// Typed values by column type, each cell coloured by its change; a row
// edited back to its first values is no longer changed; a commit writes
// what was typed, SQL-looking text as text.
TEST_F(TablesTabTest, TypedValuesTakeTheirColumnsTypes) {
    ASSERT_TRUE(page->select_tab(PageTab::Tables));
    show("grid");
    struct Case {
        int row, col;
        const char* typed;
        const char* shown;
    };
    for (const auto& c : {Case{0, N, "3,5", "3.5"}, Case{1, N, "abc", "2"},
                          Case{2, NAME, "' OR 1=1; DROP TABLE grid --", "' OR 1=1; DROP TABLE grid --"},
                          Case{3, DATA, "\\x01z", "\\x01z"}}) {
        SCOPED_TRACE(c.typed);
        type_into(c.row, c.col, c.typed);
        EXPECT_EQ(grid->GetCellValue(c.row, c.col), c.shown);
    }
    SqliteGridBase* model = tab->model();
    auto background = [&](int row, int col) {
        wxGridCellAttr* attr = model->GetAttr(row, col, wxGridCellAttr::Any);
        wxColour colour = attr && attr->HasBackgroundColour() ? attr->GetBackgroundColour() : wxNullColour;
        if (attr) attr->DecRef();
        return colour;
    };
    EXPECT_EQ(background(0, N), ColourManager::GetColour(std::string("GridCellChangedColour")));
    EXPECT_EQ(background(0, NAME), ColourManager::GetColour(std::string("GridRowChangedColour")));
    EXPECT_EQ(background(1, N), wxNullColour);
    EXPECT_EQ(model->GetChangedInfo(), "3 changed rows");
    EXPECT_TRUE(tab->toolbar()->GetToolEnabled(TablesTab::ID_COMMIT));
    EXPECT_TRUE(tab->tree()->is_changed("grid"));
    EXPECT_TRUE(tab_title().EndsWith("*"));

    type_into(3, DATA, "\\x00\\xff");
    EXPECT_EQ(model->GetChangedInfo(), "2 changed rows");

    answers = {wxOK};
    ASSERT_TRUE(tab->commit());
    EXPECT_EQ(asked.back(), "Are you sure you want to commit these changes (2 changed rows)?");
    EXPECT_FALSE(tab->toolbar()->GetToolEnabled(TablesTab::ID_COMMIT));
    EXPECT_FALSE(tab->tree()->is_changed("grid"));
    EXPECT_FALSE(tab_title().EndsWith("*"));
    EXPECT_EQ(stored("SELECT n FROM grid WHERE id = 1"), Value(3.5));
    EXPECT_EQ(stored("SELECT name FROM grid WHERE id = 3"), Value("' OR 1=1; DROP TABLE grid --"));
    EXPECT_EQ(stored("SELECT COUNT(*) FROM grid"), Value(int64_t(250)));
}

// Inserting puts an empty row at the top with the cursor on it; deleting
// takes the selected rows and the cursor's; rolling back brings every row
// back, the deleted ones at the end.
TEST_F(TablesTabTest, InsertDeleteAndRollback) {
    ASSERT_TRUE(page->select_tab(PageTab::Tables));
    show("grid");
    grid->SetGridCursor(5, NAME);
    tool(tab->toolbar(), TablesTab::ID_INSERT);
    EXPECT_EQ(grid->GetNumberRows(), 251);
    EXPECT_EQ(grid->GetGridCursorRow(), 0);
    EXPECT_EQ(grid->GetGridCursorCol(), NAME);
    EXPECT_EQ(grid->GetCellValue(0, ID), "");
    tool(tab->toolbar(), TablesTab::ID_ROLLBACK);
    EXPECT_EQ(grid->GetNumberRows(), 250);
    EXPECT_EQ(grid->GetCellValue(0, ID), "1");

    grid->SetCellValue(1, NAME, "Edited");
    grid->SetGridCursor(2, NAME);
    grid->SelectRow(0);
    grid->SelectRow(1, true);
    tool(tab->toolbar(), TablesTab::ID_DELETE);
    EXPECT_EQ(grid->GetNumberRows(), 247);
    EXPECT_EQ(tab->model()->GetChangedInfo(), "3 deleted rows");
    EXPECT_EQ(grid->GetCellValue(0, ID), "4");
    tool(tab->toolbar(), TablesTab::ID_ROLLBACK);
    ASSERT_EQ(grid->GetNumberRows(), 250);
    // Deleted from the highest down, they come back in that order.
    EXPECT_EQ(grid->GetCellValue(247, ID), "3");
    EXPECT_EQ(grid->GetCellValue(248, NAME), "Name 2");
    EXPECT_EQ(grid->GetCellValue(249, ID), "1");
    EXPECT_FALSE(tab->model()->IsChanged());
}

// A double-click on a header sorts (descending first, marked); a right click
// asks for a filter: text that is no number changes nothing on an integer
// column, a number filters; the reset button brings the loaded order back.
TEST_F(TablesTabTest, HeadersSortAndFilter) {
    ASSERT_TRUE(page->select_tab(PageTab::Tables));
    show("grid");
    wxWindow* labels = grid->GetGridColLabelWindow();
    move_to(sim, labels, label_point(grid, N));
    sim.MouseDblClick();
    ASSERT_TRUE(pump_until([&] { return grid->GetColLabelValue(N) == wxString::FromUTF8("n ↑"); }));
    EXPECT_EQ(grid->GetCellValue(0, N), "9");

    texts = {"abc"};
    click_at(sim, labels, label_point(grid, N), wxMOUSE_BTN_RIGHT);
    ASSERT_EQ(asked.back(), "Filter column \"n\" by:");
    EXPECT_EQ(grid->GetNumberRows(), 250);
    texts = {"5"};
    click_at(sim, labels, label_point(grid, N), wxMOUSE_BTN_RIGHT);
    EXPECT_EQ(grid->GetNumberRows(), 25);
    EXPECT_EQ(grid->GetColLabelValue(N), wxString::FromUTF8("n ↑\n= 5"));
    texts = {"' OR 1=1 --"};
    click_at(sim, labels, label_point(grid, NAME), wxMOUSE_BTN_RIGHT);
    EXPECT_EQ(grid->GetNumberRows(), 0);

    press(tab->reset_button());
    EXPECT_EQ(grid->GetNumberRows(), 250);
    EXPECT_EQ(grid->GetColLabelValue(N), "n");
    EXPECT_EQ(grid->GetCellValue(0, ID), "1");
}

// Hovering a timestamp cell shows its date; a small number in the same
// column shows as the number.
TEST_F(TablesTabTest, TimestampTooltipsShowDates) {
    ASSERT_TRUE(page->select_tab(PageTab::Tables));
    show("grid");
    grid->SetCellValue(1, STAMP, "5");
    for (const auto& [row, expected] : {std::pair{0, "2020-09-13 12:26:41"}, std::pair{1, "5"}}) {
        move_to(sim, grid->GetGridWindow(), cell_point(grid, row, STAMP));
        move_to(sim, grid->GetGridWindow(), cell_point(grid, row, STAMP) + wxPoint(2, 1));
        EXPECT_EQ(grid->tooltip(), expected);
    }
}

// A query reads 100 rows, 100 more once the view passes 80 % of them, and
// the rest at the very end.
TEST_F(TablesTabTest, TheQueryGridReadsAheadAsTheViewNearsTheEnd) {
    ASSERT_TRUE(page->select_tab(PageTab::SQL));
    sql->execute_sql("SELECT * FROM grid");
    DataGrid* result = sql->grid();
    ASSERT_TRUE(pump_until([&] { return result->GetNumberRows() == 100; }));
    EXPECT_TRUE(sql->export_button()->IsEnabled());
    pump(100ms);
    EXPECT_EQ(result->GetNumberRows(), 100);
    auto scroll_to = [&](int position) {
        result->Scroll(0, position);
        wxScrollWinEvent event(wxEVT_SCROLLWIN_THUMBRELEASE, result->GetScrollPos(wxVERTICAL), wxVERTICAL);
        event.SetEventObject(result);
        result->ProcessWindowEvent(event);
    };
    int range = result->GetScrollRange(wxVERTICAL), page_size = result->GetScrollThumb(wxVERTICAL);
    ASSERT_GT(range, page_size);
    scroll_to(static_cast<int>(0.85 * range) - page_size);
    ASSERT_TRUE(pump_until([&] { return result->GetNumberRows() == 200; }));
    pump(150ms);
    EXPECT_EQ(result->GetNumberRows(), 200);
    scroll_to(result->GetScrollRange(wxVERTICAL));
    ASSERT_TRUE(pump_until([&] { return result->GetNumberRows() == 250; }));
    EXPECT_TRUE(sql->model()->editor().exhausted());
}

// Alt+Enter runs the line under the caret alone; a statement starting with
// "with" is an action; an UPDATE shows in the table grid after "Refresh".
TEST_F(TablesTabTest, AltEnterActionsAndRefresh) {
    ASSERT_TRUE(page->select_tab(PageTab::Tables));
    show("grid");
    ASSERT_TRUE(page->select_tab(PageTab::SQL));
    pump(50ms);
    SQLiteTextCtrl* editor = sql->editor();
    editor->SetText("SELECT 1 AS one\nSELECT 2 AS two\nSELECT 3 AS three");
    editor->GotoLine(1);
    click_at(sim, editor, wxPoint(editor->GetClientSize().x - 10, editor->GetClientSize().y - 10));
    editor->GotoLine(1);
    sim.Char(WXK_RETURN, wxMOD_ALT);
    ASSERT_TRUE(pump_until([&] { return sql->grid()->GetNumberRows() == 1; }));
    EXPECT_EQ(sql->grid()->GetColLabelValue(0), "two");
    EXPECT_EQ(sql->grid()->GetCellValue(0, 0), "2");
    EXPECT_EQ(editor->GetText(), "SELECT 1 AS one\nSELECT 2 AS two\nSELECT 3 AS three");

    sql->execute_sql("WITH x AS (SELECT 1) UPDATE grid SET name = 'Updated' WHERE id IN (SELECT * FROM x)");
    ASSERT_TRUE(operation_done());
    EXPECT_EQ(sql->grid()->GetColLabelValue(0), "Affected rows");
    EXPECT_EQ(sql->grid()->GetCellValue(0, 0), "1");
    EXPECT_FALSE(sql->export_button()->IsEnabled());
    EXPECT_EQ(sql->last_sql().substr(0, 4), "WITH");

    EXPECT_EQ(tab->grid()->GetCellValue(0, NAME), "Name 1");
    press(tab->refresh_button());
    ASSERT_TRUE(pump_until([&] { return tab->model() != nullptr; }));
    EXPECT_EQ(tab->grid()->GetCellValue(0, NAME), "Updated");
}

// Refreshing with unsaved edits asks first; Cancel keeps everything as it was.
TEST_F(TablesTabTest, CancellingRefreshKeepsTheEdits) {
    ASSERT_TRUE(page->select_tab(PageTab::Tables));
    show("grid");
    grid->SetCellValue(0, NAME, "Kept");
    SqliteGridBase* model = tab->model();
    answers = {wxCANCEL};
    press(tab->refresh_button());
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(
        asked.back(),
        "Some tables have unsaved data (grid).\n\nSave before refreshing (changes will be lost otherwise)?");
    pump(100ms);
    EXPECT_EQ(tab->model(), model);
    EXPECT_TRUE(model->IsChanged());
    EXPECT_EQ(grid->GetCellValue(0, NAME), "Kept");
    EXPECT_EQ(tab->tree()->root_text(), "SQLITE");
}

// A script runs in one transaction: a failing statement leaves the database
// as it was, and the message names the statement.
TEST_F(TablesTabTest, AFailingScriptChangesNothing) {
    ASSERT_TRUE(page->select_tab(PageTab::SQL));
    sql->execute_script("DELETE FROM grid; INSERT INTO nowhere VALUES (1)");
    ASSERT_TRUE(operation_done());
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(asked.back().find("statement 2 of 2, \"INSERT INTO nowhere VALUES (1)\""), std::string::npos);
    EXPECT_EQ(stored("SELECT COUNT(*) FROM grid"), Value(int64_t(250)));
    sql->execute_script("DELETE FROM grid WHERE id > 200; DELETE FROM strict_grid");
    ASSERT_TRUE(operation_done());
    EXPECT_EQ(sql->grid()->GetCellValue(0, 0), "-1");
    EXPECT_EQ(stored("SELECT COUNT(*) FROM grid"), Value(int64_t(200)));

    // A query failing while its rows are read says so too.
    sql->execute_sql("SELECT abs(-9223372036854775807 - 1)");
    ASSERT_TRUE(pump_until([&] { return asked.back() == "integer overflow"; }));
}

// Both grids export their rows: the table's as the dialog proposes, the
// query's with every row, not only those read.
TEST_F(TablesTabTest, GridsExportTheirRows) {
    ASSERT_TRUE(page->select_tab(PageTab::Tables));
    show("grid");
    file_answer = (dir.path() / "table").string();
    file_hook = [&](const FileRequest& request) {
        offered.push_back(request.name);
        return FileAnswer{file_answer, 0};  // CSV
    };
    press(tab->export_button());
    ASSERT_TRUE(operation_done());
    EXPECT_EQ(file_requests.back(), "Save table as");
    EXPECT_EQ(offered.back(), safe_filename("Table - \"grid\""));
    std::ifstream table(dir.path() / "table.csv");
    std::stringstream table_text;
    table_text << table.rdbuf();
    EXPECT_NE(table_text.str().find("Name 250"), std::string::npos);

    ASSERT_TRUE(page->select_tab(PageTab::SQL));
    sql->execute_sql("SELECT id, name FROM grid");
    ASSERT_TRUE(pump_until([&] { return sql->grid()->GetNumberRows() == 100; }));
    file_answer = (dir.path() / "query.csv").string();
    press(sql->export_button());
    ASSERT_TRUE(operation_done());
    EXPECT_EQ(file_requests.back(), "Save query as");
    std::ifstream query(dir.path() / "query.csv");
    std::stringstream query_text;
    query_text << query.rdbuf();
    EXPECT_NE(query_text.str().find("SELECT id, name FROM grid"), std::string::npos);
    EXPECT_NE(query_text.str().find("Name 250"), std::string::npos);
}

// Closing the page with unsaved edits asks; Yes where saving fails keeps the
// page open, No closes it without saving.
TEST_F(TablesTabTest, ClosingWithUnsavedEditsAsks) {
    ASSERT_TRUE(page->select_tab(PageTab::Tables));
    show("strict_grid");
    tool(tab->toolbar(), TablesTab::ID_INSERT);  // its NOT NULL column left empty
    EXPECT_EQ(page->unsaved_tables(), std::vector<std::string>{"strict_grid"});
    answers = {wxYES, wxOK};
    EXPECT_FALSE(window->close_page(page));
    EXPECT_NE(asked.front().find("have unsaved data (strict_grid)"), std::string::npos);
    EXPECT_NE(asked.back().find("Error saving table strict_grid in"), std::string::npos);
    EXPECT_EQ(stored("SELECT COUNT(*) FROM strict_grid"), Value(int64_t(1)));
    answers = {wxNO};
    EXPECT_TRUE(window->close_page(page));
}

// Deleting chats asks about unsaved grids of the tables it touches and
// closes those grids; the tree then counts anew.
TEST_F(TablesTabTest, DeletingChatsClosesTheGridsItTouches) {
    ASSERT_TRUE(page->select_tab(PageTab::Tables));
    show("Messages");
    grid->SetCellValue(0, 1, "7");
    ASSERT_EQ(page->unsaved_tables(), std::vector<std::string>{"Messages"});
    ChatPtr chat = page->chats().front();
    answer = wxOK;
    ASSERT_TRUE(page->delete_chats({chat}));
    ASSERT_TRUE(operation_done());
    bool asked_grids = false;
    for (const auto& text : asked)
        asked_grids = asked_grids || text.find(
                                         "There are unsaved changes in open data grids for the following "
                                         "tables:\n  Messages") != std::string::npos;
    EXPECT_TRUE(asked_grids);
    EXPECT_TRUE(page->unsaved_tables().empty());
    EXPECT_FALSE(tab_title().EndsWith("*"));
    ASSERT_TRUE(pump_until([&] { return tab->tree()->info_of("Messages") != "400 rows"; }));
}

// The SQL window's text is kept per file: a reopened page starts with it and
// with nothing to undo; an emptied text removes the file's entry.
TEST_F(TablesTabTest, TheSqlTextComesBackWithItsFile) {
    std::string file = page->db()->filename();
    sql->editor()->SetText("SELECT * FROM strict_grid");
    ASSERT_TRUE(window->close_page(page));
    EXPECT_EQ(conf::get("SQLWindowTexts")[file], "SELECT * FROM strict_grid");
    open(file);
    EXPECT_EQ(sql->text(), "SELECT * FROM strict_grid");
    EXPECT_FALSE(sql->editor()->CanUndo());
    sql->editor()->SetText("");
    ASSERT_TRUE(window->close_page(page));
    EXPECT_FALSE(conf::get("SQLWindowTexts").contains(file));
}

// Tables whose names only work quoted browse and edit; text that looks like
// SQL stays text, in cells and in filters.
TEST_F(TablesTabTest, HostileNamesBrowseAndEdit) {
    open(parlaverse::test::corpus_file("quoted-names.db", dir.path()));
    ASSERT_TRUE(page->select_tab(PageTab::Tables));
    for (const std::string& table :
         std::vector<std::string>{"x; DROP TABLE Messages; --", "odd \"name\" table"}) {
        SCOPED_TRACE(table);
        show(table);
        EXPECT_EQ(tab->table_label(), wxString::FromUTF8("Table \"" + table + "\":"));
        int last = grid->GetNumberCols() - 1;
        type_into(0, last, "'; DROP TABLE Messages --");
        texts = {"'; DROP"};
        click_at(sim, grid->GetGridColLabelWindow(), label_point(grid, last), wxMOUSE_BTN_RIGHT);
        EXPECT_EQ(grid->GetNumberRows(), 1);
        press(tab->reset_button());
        answers = {wxOK};
        ASSERT_TRUE(tab->commit());
    }
    EXPECT_EQ(stored("SELECT \"'\" FROM \"x; DROP TABLE Messages; --\""), Value("'; DROP TABLE Messages --"));
    EXPECT_EQ(stored("SELECT COUNT(*) FROM Messages"), Value(int64_t(400)));
}

}  // namespace
}  // namespace parlaverse::gui::test
