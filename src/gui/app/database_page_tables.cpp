// The database page's side of its data tables and SQL window tabs: making
// them, filling the table tree after the lists, the unsaved grid changes
// that closing the page and deleting chats or contacts ask about, the tab
// title's mark, the SQL window's text kept per file, and the reactions to
// theme and colour settings.
#include <wx/aui/auibook.h>

#include "core/conf.h"
#include "db/skype_database.h"
#include "gui/app/database_page.h"
#include "gui/app/page_text.h"
#include "gui/app/sql_tab.h"
#include "gui/app/tables_tab.h"
#include "gui/frame/guibase.h"

namespace parlaverse::gui {

using namespace page_text;

// Both tabs are made together here, so tables_theme_changed and tables_configuration test only
// m_tables_tab before using m_sql_tab as well.
void DatabasePage::build_table_tabs() {
    m_tables_tab = new TablesTab(m_book, *this);
    add_tab(m_tables_tab, PageTab::Tables, "Data tables", "PageTables");
    m_sql_tab = new SQLTab(m_book, *this);
    add_tab(m_sql_tab, PageTab::SQL, "SQL window", "PageSQL");
    m_tables_tab->set_on_tables(
        [this](const std::vector<TableInfo>& tables) { m_sql_tab->set_tables(tables); });
    // A deletion changes the counts of the tables it touched.
    add_change_listener([this](const PageChange& change) {
        if (change.kind == PageChange::ChatsDeleted) m_tables_tab->load_tables_data(true);
    });
    // The login timer has this page as its owner too, so each timer takes an id of its own and the
    // handler is bound to that id alone.
    m_tables_timer.SetOwner(this, wxWindow::NewControlId());
    Bind(
        wxEVT_TIMER,
        [this](wxTimerEvent&) {
            if (m_tables_tab) m_tables_tab->load_tables_data();
        },
        m_tables_timer.GetId());
}

void DatabasePage::load_tables_later() {
    // StartOnce on a running timer starts the wait afresh, so several calls less than 200 ms apart
    // end in one load, 200 ms after the last.
    if (m_tables_tab) m_tables_timer.StartOnce(200);
}

bool DatabasePage::open_table(const std::string& table) {
    if (!m_tables_tab) return false;
    select_tab(PageTab::Tables);
    return m_tables_tab->on_change_tree_tables(table);
}

std::vector<std::string> DatabasePage::unsaved_tables() const {
    return m_tables_tab ? m_tables_tab->get_unsaved_grids() : std::vector<std::string>{};
}

// Without a tables tab there is nothing unsaved, which counts as success.
bool DatabasePage::save_unsaved() { return !m_tables_tab || m_tables_tab->save_unsaved_grids(); }

void DatabasePage::close_table_grids(const std::vector<std::string>& tables) {
    if (m_sql_tab) m_sql_tab->close_grid();
    if (m_tables_tab) m_tables_tab->close_grids(tables);
}

void DatabasePage::tables_changed() {
    // The title belongs to the notebook that holds this page; under any other parent the cast
    // gives null and there is no title to mark.
    auto* strip = dynamic_cast<wxAuiNotebook*>(GetParent());
    if (!strip) return;
    int index = strip->GetPageIndex(this);
    if (index == wxNOT_FOUND) return;
    // Built from m_title each time, not from the text shown, so repeated calls cannot pile up
    // asterisks.
    wxString title = u(m_title) + (unsaved_tables().empty() ? "" : "*");
    if (strip->GetPageText(static_cast<size_t>(index)) != title)
        strip->SetPageText(static_cast<size_t>(index), title);
}

void DatabasePage::save_sql_window_text() {
    if (!m_sql_tab) return;
    std::string text = m_sql_tab->text();
    Json texts = conf::get("SQLWindowTexts");
    // A setting of another type, such as a string, is replaced by an empty object, because
    // indexing it by file name would throw.
    if (!texts.is_object()) texts = Json::object();
    const std::string& file = m_db->filename();
    bool stored = texts.contains(file) && texts[file].is_string();
    // The setting is written only when it would change: the same text again, or an empty window
    // with nothing stored, returns early. A stored text that was since emptied passes both tests
    // and has its entry erased.
    if (stored && texts[file].get<std::string>() == text) return;
    if (!stored && text.empty()) return;
    if (text.empty())
        texts.erase(file);
    else
        texts[file] = text;
    // The edits above touched only the local copy, so they take effect through this call.
    conf::set("SQLWindowTexts", texts);
}

void DatabasePage::tables_theme_changed() {
    if (!m_tables_tab) return;
    m_tables_tab->clear_attrs();
    m_sql_tab->clear_attrs();
    if (m_tables_tab->is_loaded()) m_tables_tab->load_tables_data();
}

void DatabasePage::tables_configuration(const ConfigurationEvent& event) {
    if (!m_tables_tab || !event.opts1.is_object() || !event.opts2.is_object()) return;
    // A colour missing from one side reads as null, so adding or removing it counts as a change,
    // while missing from both does not. One difference is enough, since clearing covers all three.
    for (const char* name : {"GridRowInsertedColour", "GridRowChangedColour", "GridCellChangedColour"})
        if (event.opts1.value(name, Json()) != event.opts2.value(name, Json())) {
            m_tables_tab->clear_attrs();
            m_sql_tab->clear_attrs();
            return;
        }
}

void DatabasePage::stop_table_reads() {
    // The timer goes first, so that a load still waiting on it cannot begin after the tabs were
    // stopped.
    m_tables_timer.Stop();
    if (m_tables_tab) m_tables_tab->stop();
    if (m_sql_tab) m_sql_tab->stop();
}

}  // namespace parlaverse::gui
