#pragma once
// The "Data tables" tab of a database page: every table of the database in
// a tree with its row count and columns, and the chosen table in an
// editable grid with insert, delete, commit and rollback. Each table's grid
// model is kept (by lower-cased name) with its unsaved changes while other
// tables are shown, until the tables are refreshed or a deletion closes it.
// The tree's counts are read beside the window thread.

#include <wx/panel.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/skype_database.h"
#include "gui/app/background_read.h"
#include "gui/app/tables/tables_tab_host.h"

class wxButton;
class wxStaticText;
class wxToolBar;

namespace parlaverse::gui {

class DataGrid;
class SqliteGridBase;
class TableTree;

class TablesTab : public wxPanel {
public:
    enum { ID_INSERT = wxID_HIGHEST + 700, ID_DELETE, ID_COMMIT, ID_ROLLBACK };

    TablesTab(wxWindow* parent, TablesTabHost& host);
    ~TablesTab() override;

    /// Fills the tree from the table list, read beside the window thread
    /// (with fresh row counts when reloading).
    void load_tables_data(bool reload = false);
    /// Whether the tree has been filled once.
    bool is_loaded() const { return m_loaded; }
    /// "Refresh": asks what to do with unsaved changes, then reads the
    /// tables anew and opens the shown table again where it was.
    void on_refresh_tables();
    /// Shows the table's grid (its model kept or made); nothing when it is
    /// shown already. False when it could not be loaded.
    bool on_change_tree_tables(const std::string& table);
    /// After every change of the shown grid: the tools, the tree node's
    /// colour and the page's tab title follow.
    void on_change_table();

    /// The tables whose grids hold unsaved changes.
    std::vector<std::string> get_unsaved_grids() const;
    /// Saves every changed grid; the first failure is reported and stops,
    /// returning false.
    bool save_unsaved_grids();
    /// Before a deletion that touches the tables: the shown grid's changes
    /// undone, the grids of the tables closed, and all of them but the shown
    /// one forgotten.
    void close_grids(const std::vector<std::string>& tables);
    /// The cell colours anew (theme or colour settings changed).
    void clear_attrs();
    /// Stops every read beside the window thread and waits for it.
    void stop();

    // The tools and buttons.
    void insert_row();
    void delete_rows();
    bool commit();
    void rollback();
    void export_rows();

    /// Called with the tables each time the tree is filled.
    void set_on_tables(std::function<void(const std::vector<TableInfo>&)> call) {
        m_on_tables = std::move(call);
    }

    // The parts, for the page and tests.
    TableTree* tree() const { return m_tree; }
    DataGrid* grid() const { return m_grid; }
    SqliteGridBase* model() const;
    wxToolBar* toolbar() const { return m_toolbar; }
    wxButton* refresh_button() const { return m_refresh; }
    wxButton* reset_button() const { return m_reset; }
    wxButton* export_button() const { return m_export; }
    wxString table_label() const;
    /// The table shown, as the schema names it; empty when none.
    const std::string& open_name() const { return m_open; }

private:
    struct Tables;
    struct Reopen {
        std::string table;
        int x = 0, y = 0, row = 0, col = 0;
    };
    void build();
    void read_tables(bool reload, bool clear_caches);
    void show_tables(const std::vector<TableInfo>& tables);
    void enable_controls(bool enable);

    TablesTabHost& m_host;
    std::shared_ptr<SkypeDatabase> m_db;
    TableTree* m_tree = nullptr;
    DataGrid* m_grid = nullptr;
    wxToolBar* m_toolbar = nullptr;
    wxButton* m_refresh = nullptr;
    wxButton* m_reset = nullptr;
    wxButton* m_export = nullptr;
    wxStaticText* m_label = nullptr;
    bool m_loaded = false;
    std::string m_open;
    std::optional<Reopen> m_reopen;
    std::map<std::string, std::shared_ptr<SqliteGridBase>> m_grids;  // by lower-cased table name
    std::function<void(const std::vector<TableInfo>&)> m_on_tables;
    // Last, so that it stops before anything its result touches goes.
    BackgroundRead<std::shared_ptr<Tables>> m_read;
};

}  // namespace parlaverse::gui
