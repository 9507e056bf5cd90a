/*
 * The single DataGrid shows one model at a time through a plain pointer, while m_grids owns every
 * model made so far, so a model has to leave the grid before it leaves the map. A background read
 * fills the tree through show_tables, which also reopens the table that a refresh remembered;
 * commit starts a read of its own for the counts. Edits, saves and undos lead to on_change_table,
 * which updates the tools, the tree's marks and the host. Names are keyed and compared in lower
 * case.
 */
#include "gui/app/tables_tab.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <set>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "db/skype_database.h"
#include "gui/app/page_text.h"
#include "gui/app/tables/data_grid.h"
#include "gui/app/tables/grid_export.h"
#include "gui/app/tables/sqlite_grid.h"
#include "gui/app/tables/table_tree.h"
#include "gui/controls/ask.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/control_util.h"
#include "gui/controls/drawn.h"
#include "gui/images/images.h"

namespace parlaverse::gui {

using namespace page_text;

// What a read of the table list brings back.
struct TablesTab::Tables {
    // Left empty when the read fails, so the window thread gets no half-read list.
    std::vector<TableInfo> tables;
};

namespace {

const char* GRID_HELP = "Double-click on column header to sort, right click to filter.";

}  // namespace

TablesTab::TablesTab(wxWindow* parent, TablesTabHost& host) : wxPanel(parent), m_host(host), m_db(host.db()) {
    build();
}

// The base class destroys the child windows after this class's members are gone, so the grid
// outlives m_grids and would point at freed models if it still showed one.
TablesTab::~TablesTab() {
    stop();
    // The grid lets go of the models before they go.
    m_grid->show_model(nullptr);
}

void TablesTab::build() {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* split = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                       wxSP_LIVE_UPDATE | wxSP_NOBORDER | wxSP_3DSASH);
    split->SetMinimumPaneSize(FromDIP(100));

    auto* left = new wxPanel(split);
    auto* left_sizer = new wxBoxSizer(wxVERTICAL);
    auto* left_top = new wxBoxSizer(wxHORIZONTAL);
    left_top->Add(new wxStaticText(left, wxID_ANY, "&Tables:"), wxSizerFlags().CenterVertical());
    left_top->AddStretchSpacer();
    m_refresh = new wxButton(left, wxID_ANY, "Refresh");
    left_top->Add(m_refresh, wxSizerFlags().CenterVertical());
    m_tree = new TableTree(left);
    left_sizer->Add(left_top, wxSizerFlags().Expand().Border(wxBOTTOM | wxRIGHT, FromDIP(5)));
    left_sizer->Add(m_tree, wxSizerFlags(1).Expand().Border(wxRIGHT, FromDIP(5)));
    left->SetSizer(left_sizer);

    auto* right = new wxPanel(split);
    auto* right_sizer = new wxBoxSizer(wxVERTICAL);
    auto* right_top = new wxBoxSizer(wxHORIZONTAL);
    // Without auto-resize the sizer alone sets the width, so a long table name ends in an ellipsis
    // instead of pushing the buttons aside.
    m_label = new wxStaticText(right, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                               wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE);
    m_label->SetMinSize(FromDIP(wxSize(50, -1)));
    m_reset = new wxButton(right, wxID_ANY, "&Reset filter/sort");
    m_reset->SetToolTip("Resets all applied sorting and filtering.");
    m_export = new wxButton(right, wxID_ANY, "&Export to file");
    m_export->SetToolTip("Export rows to a file.");
    m_export->SetMinSize(wxSize(std::max(FromDIP(100), m_export->GetBestSize().x), -1));
    m_toolbar = new wxToolBar(right, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTB_FLAT | wxTB_NODIVIDER | wxTB_HORIZONTAL);
    wxSize tool_size = FromDIP(wxSize(16, 16));
    m_toolbar->SetToolBitmapSize(tool_size);
    auto tool = [&](int id, const char* image, const wxString& label, const wxString& tip) {
        m_toolbar->AddTool(id, label, resize_img(images::bitmap(image), tool_size), wxNullBitmap,
                           wxITEM_NORMAL, tip, label);
    };
    tool(ID_INSERT, "ToolbarInsert", "Insert new row.", "Add new row.");
    tool(ID_DELETE, "ToolbarDelete", "Delete current row.", "Delete row.");
    m_toolbar->AddSeparator();
    tool(ID_COMMIT, "ToolbarCommit", "Commit", "Commit changes to database.");
    tool(ID_ROLLBACK, "ToolbarRollback", "Rollback", "Rollback changes and restore original values.");
    // wxToolBar needs Realize after the last tool is added for the tools to appear.
    m_toolbar->Realize();
    right_top->Add(m_label, wxSizerFlags(1).CenterVertical().Border(wxRIGHT, FromDIP(5)));
    right_top->Add(m_reset, wxSizerFlags().CenterVertical().Border(wxRIGHT, FromDIP(5)));
    right_top->Add(m_export, wxSizerFlags().CenterVertical().Border(wxRIGHT, FromDIP(5)));
    right_top->Add(m_toolbar, wxSizerFlags().CenterVertical());
    m_grid = new DataGrid(right);
    auto* help = new wxStaticText(right, wxID_ANY, GRID_HELP);
    ColourManager::Manage(help, "ForegroundColour", std::string("DisabledColour"));
    right_sizer->Add(right_top, wxSizerFlags().Expand().Border(wxBOTTOM | wxLEFT, FromDIP(5)));
    right_sizer->Add(m_grid, wxSizerFlags(1).Expand().Border(wxLEFT, FromDIP(5)));
    right_sizer->Add(help, wxSizerFlags().Border(wxTOP | wxLEFT, FromDIP(5)));
    right->SetSizer(right_sizer);

    split->SplitVertically(left, right, FromDIP(270));
    sizer->Add(split, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(5)));
    SetSizer(sizer);
    enable_controls(false);

    m_refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_refresh_tables(); });
    m_reset->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_grid->reset_filter_sort(); });
    m_export->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { export_rows(); });
    m_toolbar->Bind(
        wxEVT_TOOL, [this](wxCommandEvent&) { insert_row(); }, ID_INSERT);
    m_toolbar->Bind(
        wxEVT_TOOL, [this](wxCommandEvent&) { delete_rows(); }, ID_DELETE);
    m_toolbar->Bind(
        wxEVT_TOOL, [this](wxCommandEvent&) { commit(); }, ID_COMMIT);
    m_toolbar->Bind(
        wxEVT_TOOL, [this](wxCommandEvent&) { rollback(); }, ID_ROLLBACK);
    m_tree->set_on_activate([this](const std::string& table) { on_change_tree_tables(table); });
    m_grid->set_on_rows_changed([this] { on_change_table(); });
}

// Commit and Rollback are only switched off here: whether they may be on depends on the shown
// model's changes, which on_change_table checks. Opening a table therefore calls both.
void TablesTab::enable_controls(bool enable) {
    m_reset->Enable(enable);
    m_export->Enable(enable);
    for (int id : {ID_INSERT, ID_DELETE}) m_toolbar->EnableTool(id, enable);
    if (!enable)
        for (int id : {ID_COMMIT, ID_ROLLBACK}) m_toolbar->EnableTool(id, false);
}

SqliteGridBase* TablesTab::model() const { return m_grid->model(); }

wxString TablesTab::table_label() const { return m_label->GetLabel(); }

// -------------------------------------------------------------------- tree

void TablesTab::load_tables_data(bool reload) { read_tables(reload, false); }

// With clear_caches the emptied caches already force a fresh list, so reload is not passed on as
// well: a refresh calls this with (true, true) and ends in get_tables(false), while
// load_tables_data(true) ends in get_tables(true). The reading lambda holds its own share of the
// database and does not touch the tab.
void TablesTab::read_tables(bool reload, bool clear_caches) {
    m_read.start(
        this,
        [db = m_db, reload, clear_caches](const std::atomic<bool>& stop) {
            auto read = std::make_shared<Tables>();
            try {
                // Clearing the caches reads the table list anew, counts and all.
                if (clear_caches) db->clear_cache();
                read->tables = db->get_tables(reload && !clear_caches);
                for (auto& table : read->tables) table.columns = db->get_table_columns(table.name);
            } catch (const std::exception& e) {
                if (!stop) log::exception("Error loading table list of " + db->filename() + ".", e);
                // A failure at any point, even at the last table's columns, drops the whole list.
                read->tables.clear();
            }
            return read;
        },
        [this](std::shared_ptr<Tables> read) { show_tables(read->tables); });
}

// Takes the result of read_tables, a failed read's empty list included, so m_loaded turns true
// even then. The tree is filled anew, so the bold and changed marks are set again from m_open and
// m_grids.
void TablesTab::show_tables(const std::vector<TableInfo>& tables) {
    m_tree->set_tables(tables);
    m_loaded = true;
    m_tree->set_open(m_open);
    for (const auto& [key, grid] : m_grids) m_tree->set_changed(grid->table(), grid->IsChanged());
    if (m_on_tables) m_on_tables(tables);
    if (!m_reopen) return;
    // After a refresh: the same table again, where it was.
    Reopen reopen = *m_reopen;
    // Reset before the table is opened, so the reopening is tried once and a later fill of the
    // tree does not repeat it.
    m_reopen.reset();
    // The table may be gone since the refresh began, and a failed read lists none.
    bool exists = std::any_of(tables.begin(), tables.end(), [&](const TableInfo& t) {
        return ascii_lower(t.name) == ascii_lower(reopen.table);
    });
    if (!exists || !on_change_tree_tables(reopen.table)) {
        m_label->SetLabel("");
        enable_controls(false);
        return;
    }
    // The table may have come back smaller: with the cursor remembered at row 40, counted from 0,
    // and 40 rows now, 40 < 40 fails and the cursor is not moved.
    if (reopen.row < m_grid->GetNumberRows() && reopen.col < m_grid->GetNumberCols())
        m_grid->SetGridCursor(reopen.row, reopen.col);
    m_grid->Scroll(reopen.x, reopen.y);
}

// Nothing is dropped until the question is settled: Cancel, or Yes with a save that fails, returns
// with the grids still in place, while No goes on and loses the changes.
void TablesTab::on_refresh_tables() {
    std::vector<std::string> unsaved = get_unsaved_grids();
    if (!unsaved.empty()) {
        std::sort(unsaved.begin(), unsaved.end());
        int answer =
            ask(u(fmt::format("Some tables have unsaved data ({}).\n\nSave before refreshing (changes "
                              "will be lost otherwise)?",
                              join(unsaved, ", "))),
                wxYES_NO | wxCANCEL | wxICON_WARNING, this);
        if (answer == wxCANCEL) return;
        if (answer == wxYES && !save_unsaved_grids()) return;
    }
    if (!m_open.empty()) {
        Reopen reopen;
        reopen.table = m_open;
        m_grid->GetViewStart(&reopen.x, &reopen.y);
        // Without a cursor the grid reports -1, which becomes the first row or column.
        reopen.row = std::max(m_grid->GetGridCursorRow(), 0);
        reopen.col = std::max(m_grid->GetGridCursorCol(), 0);
        m_reopen = reopen;
    }
    // The grid lets go before the map is cleared, since the map owns what it points to. With
    // m_open empty, the coming fill marks no table as open until the reopening sets it.
    m_grid->show_model(nullptr);
    m_grids.clear();
    m_open.clear();
    enable_controls(false);
    m_tree->set_loading();
    m_host.tables_changed();
    read_tables(true, true);
}

// ------------------------------------------------------------------- grids

bool TablesTab::on_change_tree_tables(const std::string& table) {
    if (!m_open.empty() && ascii_lower(m_open) == ascii_lower(table) && model()) return true;
    m_tree->set_open(table);
    log::info("Loading table {} ({}).", table, m_db->filename());
    // A weak reference, as the panel is a child window that may be destroyed before this method
    // closes it; the reference then reads as null.
    wxWeakRef<BusyPanel> busy = new BusyPanel(this, u(fmt::format("Loading table \"{}\".", table)));
    try {
        // The lookup itself adds an empty entry for a new table. If making the model throws, the
        // catch below erases that entry, because the loops over m_grids use each pointer
        // unchecked.
        std::shared_ptr<SqliteGridBase>& grid = m_grids[ascii_lower(table)];
        if (!grid) {
            grid = std::make_shared<SqliteGridBase>(m_db, table);
            grid->set_on_change([this] { on_change_table(); });
        }
        m_open = grid->table();
        m_label->SetLabel(u(fmt::format("Table \"{}\":", m_open)));
        m_grid->show_model(grid.get());
        enable_controls(true);
        // A kept model may come back with unsaved changes, so Commit and Rollback are set from it
        // here.
        on_change_table();
    } catch (const std::exception& e) {
        m_grids.erase(ascii_lower(table));
        if (busy) busy->Close();
        status("Could not load table {}: {}", table, format_exc(e));
        log::exception("Could not load table " + table + ".", e);
        ask(u(fmt::format("Could not load table {}.\n\n{}", table, format_trace(e))), wxOK | wxICON_ERROR,
            this);
        return false;
    }
    if (busy) busy->Close();
    return true;
}

// Every kept grid is marked anew, not just the shown one, because saving and closing can change
// several at once. With no model shown, Commit and Rollback go off.
void TablesTab::on_change_table() {
    SqliteGridBase* grid = model();
    bool changed = grid && grid->IsChanged();
    m_toolbar->EnableTool(ID_COMMIT, changed);
    m_toolbar->EnableTool(ID_ROLLBACK, changed);
    for (const auto& [key, other] : m_grids) m_tree->set_changed(other->table(), other->IsChanged());
    m_host.tables_changed();
}

std::vector<std::string> TablesTab::get_unsaved_grids() const {
    std::vector<std::string> tables;
    for (const auto& [key, grid] : m_grids)
        if (grid->IsChanged()) tables.push_back(grid->table());
    return tables;
}

// Saves in the order of the map's keys. Tables before the failing one stay saved and those after
// it stay unsaved, so the marks are brought up to date on failure as well.
bool TablesTab::save_unsaved_grids() {
    for (const auto& [key, grid] : m_grids) {
        if (!grid->IsChanged()) continue;
        try {
            grid->editor().save();
            grid->SyncView();
        } catch (const std::exception& e) {
            status("Error saving table {} in \"{}\": {}", grid->table(), m_db->filename(), format_exc(e));
            log::exception(fmt::format("Error saving table {} in \"{}\".", grid->table(), m_db->filename()),
                           e);
            ask(u(fmt::format("Error saving table {} in \"{}\":\n\n{}", grid->table(), m_db->filename(),
                              format_trace(e))),
                wxOK | wxICON_ERROR, this);
            on_change_table();
            return false;
        }
    }
    on_change_table();
    return true;
}

// Every touched model is closed, but the shown one stays in the map because the grid still points
// to it. With "Chats" and "Messages" touched and "Messages" shown, the entry "chats" is erased and
// "messages" is kept, closed.
void TablesTab::close_grids(const std::vector<std::string>& tables) {
    std::set<std::string> touched;
    for (const auto& table : tables) touched.insert(ascii_lower(table));
    std::string shown = ascii_lower(m_open);
    for (auto it = m_grids.begin(); it != m_grids.end();) {
        if (!touched.count(it->first)) {
            ++it;
            continue;
        }
        it->second->Close();
        it = it->first == shown ? std::next(it) : m_grids.erase(it);
    }
    // Closed, the shown grid holds every row it will: its undo reads nothing.
    if (SqliteGridBase* grid = model()) {
        // Runs for whichever grid is shown, whether its table was touched or not.
        grid->UndoChanges([this] {
            on_change_table();
            m_grid->ForceRefresh();
        });
    }
    on_change_table();
}

void TablesTab::clear_attrs() {
    for (const auto& [key, grid] : m_grids) grid->ClearAttrs();
}

void TablesTab::stop() {
    m_read.stop();
    for (const auto& [key, grid] : m_grids) grid->StopReading();
}

// ------------------------------------------------------------------- tools

void TablesTab::insert_row() {
    if (!model()) return;
    int col = std::max(m_grid->GetGridCursorCol(), 0);
    m_grid->InsertRows(0, 1);
    m_grid->SetGridCursor(0, col);
    m_grid->MakeCellVisible(0, col);
    // Read after MakeCellVisible, so the sideways scroll that brought the column into view is kept
    // while the view goes to the top.
    int x = 0, y = 0;
    m_grid->GetViewStart(&x, &y);
    m_grid->Scroll(x, 0);
    on_change_table();
}

void TablesTab::delete_rows() {
    if (!model()) return;
    // A set, so the cursor's row counts once when it is selected too.
    std::set<int> rows;
    for (int row : m_grid->GetSelectedRows()) rows.insert(row);
    if (m_grid->GetGridCursorRow() >= 0) rows.insert(m_grid->GetGridCursorRow());
    // From the bottom up, since each deletion moves the rows below it: of rows 2 and 5, deleting 2
    // first would leave the old row 5 at 4. A row past the end is skipped.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (*it < m_grid->GetNumberRows()) m_grid->DeleteRows(*it, 1);
    on_change_table();
}

// Returns false when there is nothing to commit or the question is declined, else what SaveChanges
// returned. In that last case the counts are read again and the grid redrawn whatever the outcome.
bool TablesTab::commit() {
    SqliteGridBase* grid = model();
    if (!grid || !grid->IsChanged()) return false;
    std::string info = grid->GetChangedInfo();
    if (ask(u(fmt::format("Are you sure you want to commit these changes ({})?", info)),
            wxOK | wxCANCEL | wxICON_QUESTION, this) != wxOK)
        return false;
    log::info("Committing {} in table {} ({}).", info, grid->table(), m_db->filename());
    bool saved = grid->SaveChanges();
    on_change_table();
    // The counts anew; the tree keeps what it shows meanwhile.
    m_read.start(
        this,
        [db = m_db](const std::atomic<bool>& stop) {
            auto read = std::make_shared<Tables>();
            try {
                read->tables = db->get_tables(true);
            } catch (const std::exception& e) {
                if (!stop) log::exception("Error loading table list of " + db->filename() + ".", e);
            }
            return read;
        },
        [this](std::shared_ptr<Tables> read) {
            // After a failed read the list is empty and the old counts stay. A table without a
            // count shows 0.
            for (const auto& table : read->tables) m_tree->set_count(table.name, table.rows.value_or(0));
        });
    m_grid->ForceRefresh();
    return saved;
}

void TablesTab::rollback() {
    SqliteGridBase* grid = model();
    if (!grid) return;
    // Tools and view are updated from the callback, when the undo reports back, not on return from
    // UndoChanges.
    grid->UndoChanges([this] {
        on_change_table();
        m_grid->ForceRefresh();
    });
}

void TablesTab::export_rows() {
    SqliteGridBase* grid = model();
    if (!grid) return;
    export_grid_rows(m_host, this, *grid, fmt::format("Table - \"{}\"", grid->table()), "Save table as");
}

}  // namespace parlaverse::gui
