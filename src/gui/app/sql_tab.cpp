/*
 * Runs SQL from an editor and shows the outcome in a grid below it. A query opens a model
 * directly, and its further rows are read as the user scrolls near the end. Other statements and
 * whole scripts first close that model, then run as an operation of the host, whose closing
 * callback shows the result or the error. The tab owns the model and the grid merely points to it,
 * so the grid must be switched away before a model is freed.
 */
#include "gui/app/sql_tab.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/stattext.h>

#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "db/sql_script.h"
#include "gui/app/page_text.h"
#include "gui/app/tables/data_grid.h"
#include "gui/app/tables/grid_export.h"
#include "gui/app/tables/sqlite_grid.h"
#include "gui/controls/ask.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/styled_text.h"

namespace parlaverse::gui {

using namespace page_text;

namespace {

const char* SQL_HELP =
    "Alt-Enter runs the query contained in currently selected text or on the current line. Ctrl-Space shows "
    "autocompletion list.";
const char* GRID_HELP = "Double-click on column header to sort, right click to filter.";

}  // namespace

SQLTab::SQLTab(wxWindow* parent, TablesTabHost& host)
    : wxPanel(parent), m_host(host), m_db(host.db()), m_scroll_timer(this) {
    build();
}

// The timer stops first, so that no read-ahead starts during teardown. The grid must let go of the
// model here: members are destroyed before the base class destroys the child windows, so the grid
// outlives m_model.
SQLTab::~SQLTab() {
    m_scroll_timer.Stop();
    stop();
    m_grid->show_model(nullptr);
}

void SQLTab::build() {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* split = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                       wxSP_LIVE_UPDATE | wxSP_NOBORDER | wxSP_3DSASH);
    split->SetMinimumPaneSize(FromDIP(100));

    auto* top = new wxPanel(split);
    auto* top_sizer = new wxBoxSizer(wxVERTICAL);
    m_editor = new SQLiteTextCtrl(top, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_STATIC);
    // Texts are kept per database file name. If the setting is no object, or has no string for
    // this file, the editor starts empty.
    Json texts = conf::get("SQLWindowTexts");
    if (texts.is_object() && texts.contains(m_db->filename()) && texts[m_db->filename()].is_string())
        m_editor->SetText(u(texts[m_db->filename()].get<std::string>()));
    // Makes the restored text the starting point, so undo cannot remove it.
    m_editor->EmptyUndoBuffer();
    top_sizer->Add(new wxStaticText(top, wxID_ANY, "SQ&L:"), wxSizerFlags().Border(wxBOTTOM, FromDIP(5)));
    top_sizer->Add(m_editor, wxSizerFlags(1).Expand());
    top->SetSizer(top_sizer);

    auto* bottom = new wxPanel(split);
    auto* bottom_sizer = new wxBoxSizer(wxVERTICAL);
    auto* sql_help = new wxStaticText(bottom, wxID_ANY, SQL_HELP);
    ColourManager::Manage(sql_help, "ForegroundColour", std::string("DisabledColour"));
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* execute = new wxButton(bottom, wxID_ANY, "Execute S&QL");
    execute->SetToolTip("Execute a single statement from the SQL window");
    auto* script = new wxButton(bottom, wxID_ANY, "Execute scrip&t");
    script->SetToolTip("Execute multiple SQL statements, separated by semicolons");
    m_reset = new wxButton(bottom, wxID_ANY, "&Reset filter/sort");
    m_reset->SetToolTip("Resets all applied sorting and filtering.");
    m_export = new wxButton(bottom, wxID_ANY, "&Export to file");
    m_export->SetToolTip("Export result to a file.");
    m_export->SetMinSize(wxSize(std::max(FromDIP(100), m_export->GetBestSize().x), -1));
    buttons->Add(execute, wxSizerFlags().Border(wxRIGHT, FromDIP(5)));
    buttons->Add(script);
    buttons->AddStretchSpacer();
    buttons->Add(m_reset, wxSizerFlags().Border(wxRIGHT, FromDIP(5)));
    buttons->Add(m_export);
    m_grid = new DataGrid(bottom);
    auto* grid_help = new wxStaticText(bottom, wxID_ANY, GRID_HELP);
    ColourManager::Manage(grid_help, "ForegroundColour", std::string("DisabledColour"));
    bottom_sizer->Add(sql_help, wxSizerFlags().Border(wxTOP | wxBOTTOM, FromDIP(5)));
    bottom_sizer->Add(buttons, wxSizerFlags().Expand().Border(wxBOTTOM, FromDIP(5)));
    bottom_sizer->Add(m_grid, wxSizerFlags(1).Expand());
    bottom_sizer->Add(grid_help, wxSizerFlags().Border(wxTOP, FromDIP(5)));
    bottom->SetSizer(bottom_sizer);

    split->SplitHorizontally(top, bottom, FromDIP(150));
    sizer->Add(split, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(5)));
    SetSizer(sizer);
    // Both act on query rows, of which there are none yet. show_result enables them later.
    m_reset->Disable();
    m_export->Disable();

    // The editor takes a third of the page once the page has its size.
    split->Bind(wxEVT_SIZE, [this, split](wxSizeEvent& event) {
        event.Skip();
        // Waits for a height of at least 300 DIP, where a third still meets the 100 DIP minimum of
        // a pane. A height of 900 pixels puts the sash at 300. It happens once, so that later
        // resizing keeps the position the user chose.
        if (m_sash_set || event.GetSize().y < 3 * FromDIP(100)) return;
        m_sash_set = true;
        split->SetSashPosition(event.GetSize().y / 3);
    });
    m_editor->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        // Alt must be the sole modifier. Every other key goes on to the editor, so plain Enter
        // still breaks the line.
        if ((event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) &&
            event.GetModifiers() == wxMOD_ALT) {
            run_current();
            return;
        }
        event.Skip();
    });
    execute->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { run_text(false); });
    script->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { run_text(true); });
    m_reset->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_grid->reset_filter_sort(); });
    m_export->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { export_rows(); });

    // Every scroll, thumb release or key press looks 50 ms later whether to read ahead.
    auto later = [this](wxEvent& event) {
        // Skipping lets the grid scroll first, so the check sees the new position. StartOnce
        // restarts a running timer, so a burst of events ends in a single check 50 ms after the
        // last one.
        event.Skip();
        m_scroll_timer.StartOnce(50);
    };
    for (wxEventType type : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
                             wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
                             wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
        m_grid->Bind(wxEventTypeTag<wxScrollWinEvent>(type), later);
    m_grid->Bind(wxEVT_KEY_DOWN, later);
    m_grid->GetGridWindow()->Bind(wxEVT_MOUSEWHEEL, later);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { check_read_ahead(); }, m_scroll_timer.GetId());
}

std::string SQLTab::text() const { return m_editor->GetText().utf8_string(); }

void SQLTab::set_tables(const std::vector<TableInfo>& tables) {
    std::vector<std::string> names;
    for (const auto& table : tables) names.push_back(table.name);
    m_editor->AutoCompAddWords(names);
    for (const auto& table : tables) {
        // A table whose columns are not loaded still has its name completed, just not its columns.
        if (!table.columns) continue;
        std::vector<std::string> columns;
        for (const Row& column : *table.columns) columns.push_back(column.get("name").text());
        m_editor->AutoCompAddSubWords(table.name, columns);
    }
}

// ------------------------------------------------------------------ running

void SQLTab::run_current() {
    // A selection wins over the caret's line. A statement spread over several lines must therefore
    // be selected to run this way.
    wxString text = m_editor->GetSelectedText();
    if (text.empty()) text = m_editor->GetLineText(m_editor->GetCurrentLine());
    execute_sql(text.utf8_string());
}

void SQLTab::run_text(bool script) {
    // Falls back to the whole editor text, unlike run_current, which falls back to one line.
    wxString text = m_editor->GetSelectedText();
    if (text.empty()) text = m_editor->GetText();
    if (script)
        execute_script(text.utf8_string());
    else
        execute_sql(text.utf8_string());
}

void SQLTab::execute_sql(const std::string& given) {
    std::string sql(trim(given));
    if (sql.empty()) return;
    if (is_query_statement(sql)) {
        try {
            // The new model is built before the grid is touched, so if its constructor throws, the
            // previous result stays on show and the error is reported below.
            auto model = std::make_unique<SqliteGridBase>(m_db, "", sql);
            // A statement can fail while its rows are read (after it was
            // prepared): reported once, as a failure to prepare is.
            model->set_on_rows([this, grid = model.get(), reported = false]() mutable {
                if (reported || grid->editor().error().empty()) return;
                reported = true;
                failed(Error("DatabaseError", grid->editor().error()));
            });
            // The grid moves to the new model before the assignment below frees the old one. In
            // the other order it would point to a destroyed model for a moment.
            m_grid->show_model(model.get());
            m_model = std::move(model);
            show_result(true);
            executed(sql);
        } catch (const std::exception& e) {
            failed(e);
        }
        return;
    }
    // Asked before the grid is closed, so a refusal leaves the rows on show.
    if (m_host.refuse_while_busy("execute SQL")) return;
    // The query's open read goes before the database changes.
    close_grid();
    // Shared by the two callbacks below: the work writes the count and the closing one reads it
    // once the work has ended. The work captures the database, the text and this count but not the
    // tab, so it touches no window.
    auto count = std::make_shared<int64_t>(0);
    m_host.begin_operation(
        "SQL", u(fmt::format("Executing SQL \"{}\".", ellipsize(sql, 100))),
        [db = m_db, sql, count](const std::atomic<bool>&) { *count = db->execute_action(sql); },
        [this, sql, count](std::exception_ptr error) {
            // After an error the grid stays closed and m_last_sql keeps the last statement that
            // succeeded.
            if (error) {
                with_exception(error, [this](const std::exception& e) { failed(e); });
                return;
            }
            m_grid->show_affected_rows(std::to_string(*count));
            show_result(false);
            executed(sql);
        },
        nullptr);
}

void SQLTab::execute_script(const std::string& given) {
    std::string sql(trim(given));
    // Blank text ends here before the host is asked, so it causes no refusal.
    if (sql.empty() || m_host.refuse_while_busy("execute SQL")) return;
    log::info("Executing SQL script \"{}\".", sql);
    // As with a single statement, the open query is let go before the script can change the
    // database.
    close_grid();
    m_host.begin_operation(
        "SQL script", u(fmt::format("Executing SQL script \"{}\".", ellipsize(sql, 100))),
        [db = m_db, sql](const std::atomic<bool>&) { run_sql_script(*db, sql); },
        [this, sql](std::exception_ptr error) {
            if (error) {
                with_exception(error, [this](const std::exception& e) { failed(e); });
                return;
            }
            // A script yields no single count of affected rows, so -1 is passed in its place.
            m_grid->show_affected_rows("-1");
            show_result(false);
            executed(sql);
        },
        nullptr);
}

// Resetting filters and exporting need query rows, so both buttons are off after an action or a
// script.
void SQLTab::show_result(bool query) {
    m_reset->Enable(query);
    m_export->Enable(query);
}

void SQLTab::executed(const std::string& sql) {
    status_logged(fmt::format("Executed SQL \"{}\" ({}).", sql, m_db->filename()));
    // export_rows passes this text on with the rows, so it must belong to the query on show.
    m_last_sql = sql;
}

void SQLTab::failed(const std::exception& e) {
    status_logged(e.what());
    ask(u(e.what()), wxOK | wxICON_ERROR, this);
}

void SQLTab::check_read_ahead() {
    SqliteGridBase* model = m_grid->model();
    // Once all rows have been read, scrolling has nothing more to fetch.
    if (!model || model->editor().exhausted()) return;
    // With a range of 1000 and a page of 100, position 690 ends at 790 and reads nothing, 750 ends
    // at 850, past the 800 mark, and calls SeekAhead(), and 900 reaches the end and calls
    // SeekAhead(true). A range of 0, when there is nothing to scroll, counts as the end too.
    int pos = m_grid->GetScrollPos(wxVERTICAL), page = m_grid->GetScrollThumb(wxVERTICAL),
        range = m_grid->GetScrollRange(wxVERTICAL);
    // Where the view's bottom lies among the rows read.
    if (range <= 0 || pos + page >= range)
        model->SeekAhead(true);
    else if (pos + page > 0.8 * range)
        model->SeekAhead();
}

void SQLTab::export_rows() {
    // After an action or a script the model is gone, and there is nothing to export.
    if (!m_model || !m_grid->model()) return;
    export_grid_rows(m_host, this, *m_model, "SQL query", "Save query as", m_last_sql);
}

// ------------------------------------------------------------- the page's

void SQLTab::close_grid() {
    // Without a model the grid is left alone, so an affected-rows display stays until something
    // replaces it.
    if (!m_model) return;
    // Detached before the reset, so that the grid does not point to a freed model.
    m_grid->show_model(nullptr);
    m_model.reset();
    show_result(false);
}

void SQLTab::clear_attrs() {
    if (m_model) m_model->ClearAttrs();
}

// Ends the reading but keeps the model and the rows already shown. The destructor relies on it
// before it detaches the grid.
void SQLTab::stop() {
    if (m_model) m_model->StopReading();
}

}  // namespace parlaverse::gui
