#pragma once
// The "SQL window" tab of a database page: an SQL editor that keeps its
// text per database file (SQLWindowTexts), runs one statement or a script,
// and shows a query's rows in a read-only grid that reads ahead as the view
// nears its end. A query reads beside the window thread; an action or a
// script runs as the page's operation, the script in one transaction.

#include <wx/panel.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

#include "db/skype_database.h"
#include "gui/app/tables/tables_tab_host.h"

class wxButton;

namespace parlaverse::gui {

class DataGrid;
class SQLiteTextCtrl;
class SqliteGridBase;

class SQLTab : public wxPanel {
public:
    SQLTab(wxWindow* parent, TablesTabHost& host);
    ~SQLTab() override;

    /// Runs one statement: a query ("select", "pragma", "explain") into the
    /// grid, anything else as an action showing the rows it changed.
    void execute_sql(const std::string& sql);
    /// Runs a script of statements separated by semicolons in one transaction.
    void execute_script(const std::string& sql);
    /// Alt+Enter: the selected text, or else the line under the caret.
    void run_current();
    /// "Execute SQL" and "Execute script": the selected text, or else all of it.
    void run_text(bool script);
    /// Reads ahead when the view has passed 80 % of the rows read (all of
    /// them at the very end).
    void check_read_ahead();
    void export_rows();

    /// Closes the query's grid (before a deletion changes the database).
    void close_grid();
    /// The cell colours anew.
    void clear_attrs();
    /// Stops the query's reading and waits for it.
    void stop();
    /// The tables and their columns for completion.
    void set_tables(const std::vector<TableInfo>& tables);
    /// The editor's text, for SQLWindowTexts.
    std::string text() const;
    /// The statement run last.
    const std::string& last_sql() const { return m_last_sql; }

    SQLiteTextCtrl* editor() const { return m_editor; }
    DataGrid* grid() const { return m_grid; }
    SqliteGridBase* model() const { return m_model.get(); }
    wxButton* reset_button() const { return m_reset; }
    wxButton* export_button() const { return m_export; }

private:
    void build();
    void executed(const std::string& sql);
    void failed(const std::exception& e);
    void show_result(bool query);

    TablesTabHost& m_host;
    std::shared_ptr<SkypeDatabase> m_db;
    SQLiteTextCtrl* m_editor = nullptr;
    DataGrid* m_grid = nullptr;
    wxButton* m_reset = nullptr;
    wxButton* m_export = nullptr;
    std::unique_ptr<SqliteGridBase> m_model;
    std::string m_last_sql;
    wxTimer m_scroll_timer;
    bool m_sash_set = false;
};

}  // namespace parlaverse::gui
