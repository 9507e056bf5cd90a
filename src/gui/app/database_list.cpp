/*
 * Wires the tab together: a splitter holds the file list on the left and the info panel on the
 * right, and four helper objects do the work on files and report back through lambdas. Methods
 * here that only forward have no logic of their own; the others keep the parts in step, so that a
 * change to the list also reaches the shown details, the recent menu and the remove button. File
 * actions work on the file whose details the info panel shows, not on the list's own selection.
 * The window must call populate() once; until then the divider keeps following the panel's width.
 */
#include "gui/app/database_list.h"

#include <wx/menu.h>
#include <wx/sizer.h>

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "core/conf.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "gui/app/dblist/common.h"
#include "gui/app/dblist/database_export.h"
#include "gui/app/dblist/file_actions.h"
#include "gui/app/dblist/file_list.h"
#include "gui/app/dblist/info_panel.h"
#include "gui/app/dblist/new_databases.h"
#include "gui/controls/ask.h"
#include "gui/controls/drawn.h"

namespace parlaverse::gui {

using namespace dblist;

namespace {

using MenuItems = std::vector<std::pair<wxString, std::function<void()>>>;

// A menu of actions below the control.
void popup_menu(wxWindow* under, const MenuItems& items) {
    // The menu can live on the stack because PopupMenu() returns only after it has closed; the
    // handlers bound to it go with it.
    wxMenu menu;
    for (const auto& [label, action] : items) {
        wxMenuItem* item = menu.Append(wxID_ANY, label);
        // Each handler is bound to its own item's id and holds a copy of its action, so one menu
        // can carry them all.
        menu.Bind(
            wxEVT_MENU, [action](wxCommandEvent&) { action(); }, item->GetId());
    }
    // GetRect() is relative to the parent, so the parent must show the menu. A button at y 20 with
    // height 30 has its bottom at 49, and the menu opens there.
    wxRect rect = under->GetRect();
    under->GetParent()->PopupMenu(&menu, rect.GetLeft(), rect.GetBottom());
}

}  // namespace

// build() has to run first: the hooks handed to the helpers below reach into m_files and m_info,
// which it creates.
DatabaseListPanel::DatabaseListPanel(wxWindow* parent, WindowState& state) : wxPanel(parent), m_state(state) {
    build();
    // The add hook passes on whether the file was new or changed. The folder button is off during
    // a folder scan, and when a detection ends the columns are measured again for the names it
    // brought in.
    m_detection = std::make_unique<DatabaseDetection>(DatabaseDetection::Hooks{
        .add = [this](const std::string& filename) { return update_database_list(filename); },
        .is_listed = [this](const std::string& filename) { return m_files->record(filename).has_value(); },
        .detecting = [this](bool running) { m_info->set_detecting(running); },
        .scanning = [this](bool running) { m_info->button("folder")->Enable(!running); },
        .detected =
            [this] {
                m_files->reset_column_widths();
                Layout();
                wxBell();
            },
    });
    // The remove hook goes through remove_databases(), which also forgets the details of a removed
    // file. The remove_all hook leaves the details alone; remove_kind() moves to Home once the
    // action reports success.
    m_actions = std::make_unique<DatabaseFileActions>(
        this, m_state,
        DatabaseFileActions::Hooks{
            .add = [this](const std::string& filename) { return update_database_list(filename); },
            .remove = [this](const std::vector<std::string>& filenames) { remove_databases(filenames); },
            .remove_all =
                [this] {
                    // The list is emptied before the button is updated, because the button's
                    // visibility depends on whether files remain.
                    int64_t count = m_files->remove_all();
                    m_state.update_recent_menu();
                    update_remove_button();
                    return count;
                },
        });
    m_creation = std::make_unique<NewDatabases>(
        this, m_state,
        NewDatabases::Hooks{.add = [this](const std::string& filename) { update_database_list(filename); },
                            .open = [this](const std::string& filename) { open_database(filename); }});
    // A button loses the keyboard focus when it is disabled, so it is given back when the export
    // ends.
    m_export = std::make_unique<WholeDatabaseExport>(this, m_state, [this](bool running) {
        NoteButton* button = m_info->button("db_export");
        button->Enable(!running);
        if (!running) button->SetFocus();
    });
}

// The panels are child windows, which the base class deletes after this body has run, so the hooks
// can still reach them while the helpers wind down.
DatabaseListPanel::~DatabaseListPanel() {
    // Each stops its work and waits for it while the windows it reports to stand.
    m_detection.reset();
    m_creation.reset();
    m_export.reset();
}

// ---------------------------------------------------------------- layout and wiring

void DatabaseListPanel::build() {
    m_splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxSP_LIVE_UPDATE | wxSP_3DSASH);
    // Neither side can be made narrower than this; the size handler below uses the same number to
    // recognise a divider that has not found its place.
    m_splitter->SetMinimumPaneSize(FromDIP(300));
    m_files = new DatabaseFileList(m_splitter, DatabaseFileList::Hooks{
                                                   .selection_changed = [this] { on_selection_change(); },
                                                   .open = [this] { open_selected(); },
                                                   .remove = [this] { remove_selected(); },
                                                   .reload = [this] { reload_list(); },
                                               });
    // The info panel takes a reference to the file list, so the list has to exist before it.
    m_info = new DatabaseInfoPanel(m_splitter, *m_files, m_state);
    m_splitter->SplitVertically(m_files, m_info);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_splitter, wxSizerFlags(1).Expand());
    SetSizer(sizer);
    // The divider at 4/7 of the width, once the panel has its size.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        // Skipping lets the default handling lay out the sizer as well.
        event.Skip();
        // A panel 1400 pixels wide puts the divider at 1400 * 4 / 7 = 800.
        static constexpr int PARTS = 7;
        // Before populate() each resize places the divider anew. Afterwards this happens only when
        // it sits at the minimum or below, so a place the user dragged it to survives resizing.
        // The call is deferred so that the splitter has its new size by then.
        if (m_splitter->GetSashPosition() <= FromDIP(300) || !m_populated)
            CallAfter([this] { m_splitter->SetSashPosition(GetClientSize().x * 4 / PARTS); });
    });
    bind_buttons();
}

void DatabaseListPanel::bind_buttons() {
    auto on_click = [this](const char* name, std::function<void()> action) {
        // The action is moved into the handler, which keeps it for as long as the button exists.
        m_info->button(name)->Bind(wxEVT_BUTTON, [action = std::move(action)](wxCommandEvent&) { action(); });
    };
    on_click("open", [this] { open_file_dialog(); });
    on_click("detect", [this] { detect_databases(); });
    on_click("folder", [this] {
        // An empty answer means no folder was chosen, and no search starts.
        std::string folder = ask_folder("Choose a directory where to search for databases", "", this);
        if (!folder.empty()) import_folder(folder);
    });
    on_click("new", [this] { on_new_database(m_info->button("new")); });
    on_click("import", [this] { create_from_archive(); });
    on_click("clear", [this] {
        popup_menu(m_info->button("clear"),
                   {{"Remove &missing files", [this] { remove_kind(RemoveKind::Missing); }},
                    {"Remove &Skype databases", [this] { remove_kind(RemoveKind::Skype); }},
                    {"Remove &non-Skype databases", [this] { remove_kind(RemoveKind::NonSkype); }},
                    {"Remove &all", [this] { remove_kind(RemoveKind::All); }}});
    });
    on_click("db_open", [this] { open_selected(); });
    on_click("db_export", [this] {
        popup_menu(m_info->button("db_export"),
                   {{"Export into separate &files in one folder (HTML, text, Excel, or CSV)",
                     [this] { export_selected(false); }},
                    {"Export into a single &Excel workbook, with separate sheets",
                     [this] { export_selected(true); }}});
    });
    on_click("db_saveas", [this] { save_selected_as(); });
    on_click("db_remove", [this] { remove_selected(); });
    on_click("db_delete", [this] { delete_selected(); });
}

// ---------------------------------------------------------------- parts

SortableUltimateListCtrl* DatabaseListPanel::list() const { return m_files->list(); }
HintedTextCtrl* DatabaseListPanel::filter_box() const { return m_files->filter_box(); }
wxStaticText* DatabaseListPanel::count_label() const { return m_files->count_label(); }
wxWindow* DatabaseListPanel::start_panel() const { return m_info->start_panel(); }
wxWindow* DatabaseListPanel::detail_panel() const { return m_info->detail_panel(); }
wxTextCtrl* DatabaseListPanel::detail_text(const std::string& name) const {
    return m_info->detail_text(name);
}
NoteButton* DatabaseListPanel::button(const std::string& name) const { return m_info->button(name); }
std::optional<Row> DatabaseListPanel::file_record(const std::string& filename) const {
    return m_files->record(filename);
}
// The reference is to the info panel's own string, so its text changes when other details are
// shown; take a copy to keep a name across such a change.
const std::string& DatabaseListPanel::selected_file() const { return m_info->shown_file(); }
bool DatabaseListPanel::is_importing() const { return m_creation->is_importing(); }
bool DatabaseListPanel::is_exporting() const { return m_export->running(); }
void DatabaseListPanel::stop_export() { m_export->stop(); }

// ---------------------------------------------------------------- list

void DatabaseListPanel::populate() {
    // The list returns the file whose details should show first, or an empty name for the start
    // panel.
    std::string first = m_files->populate();
    // From here on the size handler respects the divider's position.
    m_populated = true;
    // The remembered selection's details once the list shows.
    if (!first.empty())
        m_info->show_details_later(first);
    else
        m_info->show_start();
    update_remove_button();
}

void DatabaseListPanel::reload_list() {
    for (const std::string& filename : conf::get_strings("DBFiles")) {
        // Files without an open database give null here and are skipped. The open ones are
        // refreshed before the list reloads.
        if (auto db = m_state.find_database(filename)) db->update_fileinfo();
    }
    // A copy, so that the name stays the same through the reload and can be shown again after it.
    std::string shown = m_info->shown_file();
    // The argument tells the list whether Home was showing, that is, no file's details.
    m_files->reload(shown.empty());
    if (!shown.empty()) m_info->show_details(shown);
    update_remove_button();
}

bool DatabaseListPanel::update_database_list(const std::string& filename) {
    bool changed = m_files->update_file(filename);
    update_remove_button();
    return changed;
}

void DatabaseListPanel::add_files(const std::vector<std::string>& filenames) {
    for (const std::string& filename : filenames) update_database_list(filename);
}

void DatabaseListPanel::update_remove_button() { m_info->show_remove_button(m_files->has_files()); }

void DatabaseListPanel::select_file(const std::string& filename) { m_files->select_file(filename); }

// The start panel is shown directly, without relying on the list to report its new selection.
void DatabaseListPanel::select_home() {
    m_files->select_home();
    m_info->show_start();
}

void DatabaseListPanel::store_selection() {
    conf::set("LastSelectedFiles", m_files->selected_files());
    save_settings_later();
}

void DatabaseListPanel::on_selection_change() {
    if (m_info->details_pending()) return;  // the remembered selection shows a little later
    std::vector<std::string> files = m_files->selected_files();
    if (!files.empty()) {
        // With several files selected the first one is shown. Details already on view for that
        // file are not built again.
        if (files.front() != m_info->shown_file() || !m_info->detail_panel()->IsShown())
            m_info->show_details(files.front());
    } else if (m_files->is_home_selected()) {
        m_info->show_start();
    } else {
        return;  // between a deselection and the next selection
    }
    // With Home selected the list of files is empty, and that empty list is what gets stored.
    conf::set("LastSelectedFiles", files);
    save_settings_later();
}

// ---------------------------------------------------------------- file actions

void DatabaseListPanel::open_database(const std::string& filename) { m_actions->open(filename); }

void DatabaseListPanel::open_file_dialog() { m_actions->open_dialog(); }

void DatabaseListPanel::open_selected() {
    if (!selected_file().empty()) open_database(selected_file());
}

void DatabaseListPanel::remove_databases(const std::vector<std::string>& filenames) {
    // As a set, repeated names count once and the test for the shown file below is a simple
    // lookup.
    std::set<std::string> drop(filenames.begin(), filenames.end());
    m_files->remove_files(drop);
    if (drop.contains(m_info->shown_file())) m_info->forget_shown();
    m_state.update_recent_menu();
    update_remove_button();
}

// Home is selected only if the action reports success; otherwise the file stays selected with its
// details.
void DatabaseListPanel::remove_selected() {
    if (selected_file().empty()) return;
    if (m_actions->remove(selected_file())) select_home();
}

void DatabaseListPanel::remove_kind(RemoveKind kind) {
    // The action gets the files the filter lets through, and separately whether a filter is set at
    // all.
    if (m_actions->remove_kind(kind, m_files->shown_files(), !m_files->filter_text().empty())) select_home();
}

void DatabaseListPanel::delete_selected() {
    if (selected_file().empty()) return;
    if (m_actions->delete_file(selected_file())) select_home();
}

void DatabaseListPanel::save_selected_as() {
    if (selected_file().empty()) return;
    std::string target = m_actions->save_copy(selected_file());
    // An empty path means no copy was made, and the selection stays on the original. Otherwise the
    // copy is selected and its details are requested explicitly.
    if (target.empty()) return;
    select_file(target);
    m_info->show_details(target);
}

// ---------------------------------------------------------------- long work

void DatabaseListPanel::export_selected(bool single_workbook) {
    if (!selected_file().empty()) m_export->start(selected_file(), single_workbook);
}

void DatabaseListPanel::detect_databases() { m_detection->detect(); }

void DatabaseListPanel::stop_detection() { m_detection->stop_detection(); }

void DatabaseListPanel::import_folder(const std::string& folder) { m_detection->scan_folder(folder); }

void DatabaseListPanel::on_new_database(wxWindow* under) {
    popup_menu(under, {{"&Blank Skype database, populated with username only", [this] { create_blank_database(); }},
                       {"From Skype on&line service, by logging in and downloading available history",
                        [this] { create_from_online(); }}});
}

void DatabaseListPanel::create_blank_database() { m_creation->create_blank(); }

void DatabaseListPanel::create_from_online() { m_creation->create_from_online(); }

bool DatabaseListPanel::is_logging_in() const { return m_creation->is_logging_in(); }

void DatabaseListPanel::create_from_archive() { m_creation->create_from_archive(); }

void DatabaseListPanel::create_from_archive(const std::string& archive) {
    m_creation->create_from_archive(archive);
}

}  // namespace parlaverse::gui
