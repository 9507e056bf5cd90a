#include "gui/app/database_list.h"

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "core/conf.h"
#include "core/database_files.h"
#include "core/dates.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "export/chat_export.h"
#include "gui/app/export_run.h"
#include "gui/controls/ask.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/control_util.h"
#include "gui/controls/dialogs.h"
#include "gui/controls/drawn.h"
#include "gui/controls/sortable_list.h"
#include "gui/controls/text_controls.h"
#include "gui/frame/guibase.h"
#include "gui/images/images.h"
#include "live/archive_thread.h"
#include "live/skype_export.h"
#include "search/detection.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

wxDEFINE_EVENT(EVT_DETECTION_WORKER, DetectionWorkerEvent);

DetectionWorkerEvent::DetectionWorkerEvent(WorkRecord record)
    : wxEvent(0, EVT_DETECTION_WORKER), result(std::move(record)) {}

namespace {

const char* const DB_WILDCARD = "SQLite database (*.db)|*.db|All files|*.*";
const char* const ARCHIVE_WILDCARD =
    "Skype export (*.json;*.tar)|*.json;*.tar|JSON file (*.json)|*.json|TAR archive (*.tar)|*.tar|All "
    "files|*.*";

wxString wx(const std::string& text) { return wxString::FromUTF8(text); }
std::string utf8(const wxString& text) { return text.utf8_string(); }

// fmt-style formatting that never throws: a text that does not format shows as it is.
template <typename... Args>
std::string format(const std::string& text, Args&&... args) {
    try {
        return fmt::vformat(text, fmt::make_format_args(args...));
    } catch (const std::exception&) {
        return text;
    }
}

std::string title() { return conf::get_string("Title"); }

void save_settings_later() {
    run_once("save-settings", [] { conf::save(); });
}

// Status text that is also logged.
void status_logged(const std::string& text) { status_text(text, true, true); }

PluralOptions commas() {
    PluralOptions options;
    options.sep = true;
    return options;
}

std::optional<std::pair<int64_t, std::time_t>> file_info(const std::string& filename) {
    std::error_code ec;
    fs::path path(filename);
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    auto time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    auto system = std::chrono::file_clock::to_sys(time);
    return std::pair<int64_t, std::time_t>(static_cast<int64_t>(size),
                                           std::chrono::system_clock::to_time_t(system));
}

}  // namespace

// An archive import the panel started: its worker (also registered with the
// window), the database it fills and the progress window.
struct DatabaseListPanel::Import {
    std::shared_ptr<live::SkypeArchiveThread> worker;
    std::unique_ptr<live::SkypeExport> db;
    ProgressWindow* progress = nullptr;
    std::optional<bool> keep;
};


DatabaseListPanel::DatabaseListPanel(wxWindow* parent, WindowState& state)
    : wxPanel(parent), m_state(state), m_self(std::make_shared<wxWeakRef<DatabaseListPanel>>(this)) {
    m_header = std::make_shared<RowHeader>(
        std::vector<std::string>{"name", "last_modified", "size", "account", "chats", "messages"});
    build();
    m_filter_timer.SetOwner(this);
    m_details_timer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent& event) {
        if (event.GetTimer().GetId() == m_filter_timer.GetId()) {
            apply_filter(m_filter_wanted);
        } else if (!m_selected.empty() && std::exchange(m_show_pending, false)) {
            show_details(m_selected);
        } else if (!m_selected.empty()) {
            read_details(m_selected);
        }
    });
    Bind(EVT_DETECTION_WORKER, &DatabaseListPanel::on_detection, this);
}

DatabaseListPanel::~DatabaseListPanel() {
    m_filter_timer.Stop();
    m_details_timer.Stop();
    if (m_detector) m_detector.reset();  // stops and joins before the panel goes
    for (auto& [filename, import] : m_imports) {
        import->worker->stop(false);
        import->worker->join();
        if (import->progress) import->progress->Destroy();
    }
}

// ---------------------------------------------------------------- layout

void DatabaseListPanel::build() {
    m_splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxSP_LIVE_UPDATE | wxSP_3DSASH);
    m_splitter->SetMinimumPaneSize(FromDIP(300));
    wxWindow* left = build_list_side(m_splitter);
    wxWindow* right = build_info_side(m_splitter);
    m_splitter->SplitVertically(left, right);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_splitter, wxSizerFlags(1).Expand());
    SetSizer(sizer);
    // The divider at 4/7 of the width, once the panel has its size.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        static constexpr int PARTS = 7;
        if (m_splitter->GetSashPosition() <= FromDIP(300) || !m_populated)
            CallAfter([this] { m_splitter->SetSashPosition(GetClientSize().x * 4 / PARTS); });
    });
    show_start();
}

wxWindow* DatabaseListPanel::build_list_side(wxWindow* parent) {
    auto* panel = new wxPanel(parent);
    m_label_count = new wxStaticText(panel, wxID_ANY, "");
    m_filter = new HintedTextCtrl(panel, "Filter list", true, false, wxID_ANY, "", wxDefaultPosition,
                                  wxSize(FromDIP(150), -1));
    m_filter->SetToolTip(wx(format("Filter database list ({}-F)", KEYS::NAME_CTRL)));
    m_list = new SortableUltimateListCtrl(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_SINGLE_SEL);
    m_list->SetMinSize(wxSize(FromDIP(400), -1));
    m_list->SetColumns({{"name", "Name"}, {"last_modified", "Modified"}, {"size", "Size"}});
    m_list->SetColumnFormatters({
        {"last_modified",
         [](const Row& row, const std::string&) {
             const Value& v = row.get("last_modified");
             return v.is_null() ? std::string() : format_local(v.integer(), "%Y-%m-%d %H:%M:%S");
         }},
        {"size",
         [](const Row& row, const std::string&) {
             const Value& v = row.get("size");
             return v.is_null() ? std::string() : format_bytes(static_cast<double>(v.integer()));
         }},
    });
    m_list->SetColumnAlignment(2, wxLIST_FORMAT_RIGHT);
    int size = FromDIP(16);
    m_list->AssignImages({resize_img(images::bitmap("ButtonHome"), wxSize(size, size)),
                          resize_img(images::bitmap("ButtonListDatabase"), wxSize(size, size))});
    m_list->SetTopRow(Row(m_header, {Value("Home"), Value(), Value(), Value(), Value(), Value()}), {0});
    ColourManager::Manage(m_list, "ForegroundColour", std::string("DBListForegroundColour"));
    ColourManager::Manage(m_list, "BackgroundColour", std::string("DBListBackgroundColour"));

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(m_label_count, wxSizerFlags(1).CentreVertical());
    top->Add(m_filter, wxSizerFlags().CentreVertical());
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(top, wxSizerFlags().Expand().Border(wxALL, FromDIP(5)));
    sizer->Add(m_list, wxSizerFlags(1).Expand());
    panel->SetSizer(sizer);

    m_filter->Bind(wxEVT_TEXT_ENTER,
                   [this](wxCommandEvent& event) { on_filter_text(utf8(event.GetString())); });
    auto on_select = [this](wxListEvent& event) {
        event.Skip();
        if (m_selection_pending) return;
        m_selection_pending = true;
        CallAfter([this] {
            m_selection_pending = false;
            on_selection_change();
        });
    };
    m_list->Bind(wxEVT_LIST_ITEM_SELECTED, on_select);
    m_list->Bind(wxEVT_LIST_ITEM_DESELECTED, on_select);
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) {
        if (event.GetIndex() > 0) open_selected();
    });
    m_list->Bind(wxEVT_KEY_DOWN, &DatabaseListPanel::on_list_key, this);
    m_list->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        CallAfter([this] { fit_columns(); });
    });
    // The list sorts in its own handler of the same click, which runs after
    // this one: the state is stored once the sort is done.
    m_list->Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& event) {
        event.Skip();
        CallAfter([this] {
            conf::set("DBSort", Json::array({m_list->GetSortColumn(), m_list->IsSortAscending()}));
            save_settings_later();
        });
    });
    // Likewise a drag is done when the button comes up.
    m_list->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
        event.Skip();
        CallAfter([this] { store_files_order(); });
    });
    return panel;
}

wxWindow* DatabaseListPanel::build_info_side(wxWindow* parent) {
    m_panel_info = new wxScrolledWindow(parent);
    m_panel_info->SetScrollRate(0, FromDIP(20));
    ColourManager::Manage(m_panel_info, "BackgroundColour", std::string("MainBgColour"));
    int border = FromDIP(10);

    // Start panel.
    m_panel_start = new wxPanel(m_panel_info);
    auto* start = new wxBoxSizer(wxVERTICAL);
    // The label comes after the font, so that it is measured in it.
    auto* welcome = new wxStaticText(m_panel_start, wxID_ANY, "");
    wxFont font = welcome->GetFont();
    font.SetPointSize(14);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    welcome->SetFont(font);
    welcome->SetLabel(wx(format("Welcome to {}", title())));
    ColourManager::Manage(welcome, "ForegroundColour", std::string("SkypeLinkColour"));
    start->Add(welcome, wxSizerFlags().Border(wxALL, border));
    auto add_button = [&](wxWindow* panel, wxSizer* sizer, const std::string& name, const char* label,
                          const char* image, const std::string& note, std::function<void()> action) {
        auto* button = new NoteButton(panel, label, wx(note), images::bitmap(image));
        button->Bind(wxEVT_BUTTON, [action = std::move(action)](wxCommandEvent&) { action(); });
        sizer->Add(button, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, border));
        m_buttons[name] = button;
        return button;
    };
    add_button(m_panel_start, start, "open", "&Open a database...", "ButtonOpenA",
               "Choose a database from your computer to open.", [this] { open_file_dialog(); });
    add_button(m_panel_start, start, "detect", "Detect databases", "ButtonDetect",
               "Auto-detect Skype databases from user folders.", [this] { detect_databases(); });
    add_button(m_panel_start, start, "folder", "&Import from folder", "ButtonFolder",
               "Select a folder where to look for SQLite databases (*.db files).", [this] {
                   std::string folder = ask_folder("Choose a directory where to search for databases", "", this);
                   if (!folder.empty()) import_folder(folder);
               });
    NoteButton* create = add_button(m_panel_start, start, "new", "Create a &new Skype database", "ButtonNew",
                                    format("Create a blank database{}.", ""), nullptr);
    create->Bind(wxEVT_BUTTON, [this, create](wxCommandEvent&) { on_new_database(create); });
    add_button(m_panel_start, start, "import", "Create from &Skype export", "ButtonNewImport",
               "Create database from a Skype export archive (messages.json).",
               [this] { create_from_archive(); });
    start->AddStretchSpacer();
    NoteButton* clear = add_button(m_panel_start, start, "clear", "&Remove...", "ButtonClear",
                                   "Select category to remove from database list.", nullptr);
    clear->Bind(wxEVT_BUTTON, [this, clear](wxCommandEvent&) {
        popup_menu(clear, {{"Remove &missing files", [this] { remove_kind(RemoveKind::Missing); }},
                           {"Remove &Skype databases", [this] { remove_kind(RemoveKind::Skype); }},
                           {"Remove &non-Skype databases", [this] { remove_kind(RemoveKind::NonSkype); }},
                           {"Remove &all", [this] { remove_kind(RemoveKind::All); }}});
    });
    m_panel_start->SetSizer(start);

    // Detail panel.
    m_panel_detail = new wxPanel(m_panel_info);
    auto* detail = new wxBoxSizer(wxVERTICAL);
    auto* name = new wxTextCtrl(m_panel_detail, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                wxTE_READONLY | wxBORDER_NONE);
    font = name->GetFont();
    font.SetPointSize(12);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    name->SetFont(font);
    ColourManager::Manage(name, "BackgroundColour", std::string("MainBgColour"));
    m_texts["name"] = name;
    detail->Add(name, wxSizerFlags().Expand().Border(wxALL, border));
    auto* grid = new wxFlexGridSizer(2, FromDIP(4), FromDIP(10));
    grid->AddGrowableCol(1);
    for (auto [key, label] : std::vector<std::pair<const char*, const char*>>{{"path", "Location:"},
                                                                              {"size", "Size:"},
                                                                              {"modified", "Last modified:"},
                                                                              {"account", "Skype user:"},
                                                                              {"chats", "Conversations:"},
                                                                              {"messages", "Messages:"}}) {
        auto* text_label = new wxStaticText(m_panel_detail, wxID_ANY, label);
        ColourManager::Manage(text_label, "ForegroundColour", std::string("DisabledColour"));
        auto* value = new wxTextCtrl(m_panel_detail, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                     wxTE_READONLY | wxBORDER_NONE);
        ColourManager::Manage(value, "BackgroundColour", std::string("WidgetColour"));
        grid->Add(text_label, wxSizerFlags().CentreVertical());
        grid->Add(value, wxSizerFlags(1).Expand());
        m_labels[key] = text_label;
        m_texts[key] = value;
    }
    detail->Add(grid, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, border));
    add_button(m_panel_detail, detail, "db_open", "&Open", "ButtonOpen", "Open the database for reading.",
               [this] { open_selected(); });
    NoteButton* exports =
        add_button(m_panel_detail, detail, "db_export", "&Export messages", "ButtonExport",
                   "Export all conversations from the database as HTML, text or spreadsheet.", nullptr);
    exports->Bind(wxEVT_BUTTON, [this, exports](wxCommandEvent&) {
        popup_menu(exports, {{"Export into separate &files in one folder (HTML, text, Excel, or CSV)",
                              [this] { export_selected(false); }},
                             {"Export into a single &Excel workbook, with separate sheets",
                              [this] { export_selected(true); }}});
    });
    detail->AddStretchSpacer();
    add_button(m_panel_detail, detail, "db_saveas", "Save &as...", "ButtonSaveAs",
               "Save a copy of the database under another name.", [this] { save_selected_as(); });
    add_button(m_panel_detail, detail, "db_remove", "&Remove", "ButtonRemoveType",
               "Remove this database from the list.", [this] { remove_selected(); });
    add_button(m_panel_detail, detail, "db_delete", "Delete", "ButtonDelete",
               "Delete this database from disk.", [this] { delete_selected(); });
    m_panel_detail->SetSizer(detail);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_panel_start, wxSizerFlags(1).Expand());
    sizer->Add(m_panel_detail, wxSizerFlags(1).Expand());
    m_panel_info->SetSizer(sizer);
    // Only vertical scrolling: the buttons take the width of the area (their
    // texts wrap to it), never a width of their own.
    m_panel_info->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        fit_info();
    });
    return m_panel_info;
}

void DatabaseListPanel::fit_info() {
    int width = m_panel_info->GetClientSize().x - 2 * FromDIP(10);
    if (width < FromDIP(40)) return;
    for (auto& [name, note_button] : m_buttons) note_button->SetSize(wxSize(width, note_button->GetSize().y));
    // The virtual size first: a layout spreads the children over it.
    m_panel_info->FitInside();
    m_panel_info->Layout();
}

// The name column gives way so that the time and size columns show whole.
void DatabaseListPanel::fit_columns() {
    int others = m_list->GetColumnWidth(1) + m_list->GetColumnWidth(2);
    int available = m_list->GetClientSize().x - others;
    // The name column takes the room the others leave, no more and no less:
    // widths measured while the list was still small would cut the paths.
    if (available > FromDIP(150) && m_list->GetColumnWidth(0) != available) m_list->SetColumnWidth(0, available);
}

wxTextCtrl* DatabaseListPanel::detail_text(const std::string& name) const {
    auto it = m_texts.find(name);
    return it == m_texts.end() ? nullptr : it->second;
}

NoteButton* DatabaseListPanel::button(const std::string& name) const {
    auto it = m_buttons.find(name);
    return it == m_buttons.end() ? nullptr : it->second;
}

std::optional<Row> DatabaseListPanel::file_record(const std::string& filename) const {
    auto it = m_records.find(filename);
    if (it == m_records.end()) return std::nullopt;
    return it->second;
}

void DatabaseListPanel::popup_menu(wxWindow* under,
                                   const std::vector<std::pair<wxString, std::function<void()>>>& items) {
    wxMenu menu;
    for (const auto& [label, action] : items) {
        wxMenuItem* item = menu.Append(wxID_ANY, label);
        menu.Bind(
            wxEVT_MENU, [action](wxCommandEvent&) { action(); }, item->GetId());
    }
    wxRect rect = under->GetRect();
    under->GetParent()->PopupMenu(&menu, rect.GetLeft(), rect.GetBottom());
}

// ---------------------------------------------------------------- prompts

int DatabaseListPanel::ask(const wxString& message, long style, const wxString& caption) const {
    return gui::ask(message, style, const_cast<DatabaseListPanel*>(this), caption);
}

// ---------------------------------------------------------------- list

Row DatabaseListPanel::make_record(const std::string& filename, const std::optional<Row>& previous) const {
    Row record(m_header, {Value(filename), Value(), Value(), Value(), Value(), Value()});
    if (auto info = file_info(filename)) {
        record.set("size", Value(info->first));
        record.set("last_modified", Value(static_cast<int64_t>(info->second)));
    }
    if (previous && previous->get("size") == record.get("size") &&
        previous->get("last_modified") == record.get("last_modified")) {
        for (const char* key : {"account", "chats", "messages"}) record.set(key, previous->get(key));
    }
    return record;
}

void DatabaseListPanel::populate() {
    m_records.clear();
    std::vector<Row> rows;
    for (const std::string& filename : conf::get_strings("DBFiles")) {
        if (m_records.contains(filename)) continue;
        Row record = make_record(filename);
        m_records[filename] = record;
        rows.push_back(record);
    }
    m_list->Populate(rows, {1});
    Json sort = conf::get("DBSort");
    if (sort.is_array() && sort.size() >= 2 && sort[0].is_number_integer() && sort[0].get<int>() >= 0)
        m_list->SortListItems(sort[0].get<int>(), sort[1].is_boolean() ? sort[1].get<bool>() : true);
    if (!m_filter_text.empty()) m_list->SetFilter(m_filter_text);
    m_populated = true;
    std::vector<std::string> selected = conf::get_strings("LastSelectedFiles");
    for (long i = m_list->GetFirstSelected(); i >= 0; i = m_list->GetNextSelected(i))
        m_list->Select(i, false);
    long first = -1;
    for (const std::string& filename : selected) {
        long index = m_list->FindItem(filename);
        if (index <= 0) continue;
        m_list->Select(index);
        if (first < 0) first = index;
    }
    if (first >= 0) {
        m_list->EnsureVisible(first);
        m_list->SetFocus();
        m_selected = m_list->GetCellText(first, 0);
        m_show_pending = true;
        m_details_timer.StartOnce(100);
    } else {
        select_home();
    }
    update_remove_button();
    update_count();
    fit_columns();
}

void DatabaseListPanel::reload_list() {
    for (const std::string& filename : conf::get_strings("DBFiles")) {
        if (auto db = m_state.find_database(filename)) db->update_fileinfo();
    }
    std::vector<std::string> selected = selected_files();
    std::string shown = m_selected;
    std::map<std::string, Row> previous = std::move(m_records);
    m_records.clear();
    std::vector<Row> rows;
    for (const std::string& filename : conf::get_strings("DBFiles")) {
        if (m_records.contains(filename)) continue;
        auto it = previous.find(filename);
        Row record =
            make_record(filename, it == previous.end() ? std::nullopt : std::optional<Row>(it->second));
        m_records[filename] = record;
        rows.push_back(record);
    }
    int sort_col = m_list->GetSortColumn();
    bool sort_asc = m_list->IsSortAscending();
    m_list->Populate(rows, {1});
    if (sort_col >= 0) m_list->SortListItems(sort_col, sort_asc);
    for (const std::string& filename : selected) {
        long index = m_list->FindItem(filename);
        if (index > 0) m_list->Select(index);
    }
    if (selected.empty() && shown.empty()) m_list->Select(0);
    if (!shown.empty()) {
        m_selected.clear();
        show_details(shown);
    }
    update_remove_button();
    update_count();
}

bool DatabaseListPanel::update_database_list(const std::string& filename) {
    if (database_files::add(filename)) save_settings_later();
    auto it = m_records.find(filename);
    bool is_new = it == m_records.end();
    Row record = make_record(filename, is_new ? std::nullopt : std::optional<Row>(it->second));
    bool changed = is_new || it->second.get("size") != record.get("size") ||
                   it->second.get("last_modified") != record.get("last_modified");
    if (changed) {
        m_records[filename] = record;
        if (is_new)
            m_list->AppendRow(record, {1});
        else
            replace_row(filename, record);
    }
    update_remove_button();
    update_count();
    return changed;
}

void DatabaseListPanel::add_files(const std::vector<std::string>& filenames) {
    for (const std::string& filename : filenames) update_database_list(filename);
}

// A changed record: the list filled anew in the same order, sort and
// selection, since rows are not changed in place.
void DatabaseListPanel::replace_row(const std::string& filename, const Row& record) {
    m_records[filename] = record;
    refill();
}

void DatabaseListPanel::refill() {
    std::vector<std::string> selected = selected_files();
    bool home = m_list->IsSelected(0);
    std::vector<Row> rows;
    std::set<std::string> seen;
    for (const std::string& path : conf::get_strings("DBFiles")) {
        auto it = m_records.find(path);
        if (it != m_records.end() && seen.insert(path).second) rows.push_back(it->second);
    }
    int sort_col = m_list->GetSortColumn();
    bool sort_asc = m_list->IsSortAscending();
    m_list->Populate(rows, {1});
    if (sort_col >= 0) m_list->SortListItems(sort_col, sort_asc);
    if (home) m_list->Select(0);
    for (const std::string& path : selected) {
        long index = m_list->FindItem(path);
        if (index > 0) m_list->Select(index);
    }
}

std::vector<std::string> DatabaseListPanel::shown_files() const {
    std::vector<std::string> files;
    for (long i = 1; i < m_list->GetItemCount(); ++i) files.push_back(m_list->GetCellText(i, 0));
    return files;
}

std::vector<std::string> DatabaseListPanel::selected_files() const {
    std::vector<std::string> files;
    for (long i = m_list->GetFirstSelected(); i >= 0; i = m_list->GetNextSelected(i)) {
        if (i > 0) files.push_back(m_list->GetCellText(i, 0));
    }
    return files;
}

void DatabaseListPanel::select_file(const std::string& filename) {
    long index = m_list->FindItem(filename);
    if (index <= 0) return;
    for (long i = m_list->GetFirstSelected(); i >= 0; i = m_list->GetNextSelected(i))
        m_list->Select(i, false);
    m_list->Select(index);
    m_list->EnsureVisible(index);
}

void DatabaseListPanel::select_home() {
    for (long i = m_list->GetFirstSelected(); i >= 0; i = m_list->GetNextSelected(i))
        m_list->Select(i, false);
    m_list->Select(0);
    m_list->EnsureVisible(0);
    show_start();
}

void DatabaseListPanel::store_selection() {
    conf::set("LastSelectedFiles", selected_files());
    save_settings_later();
}

void DatabaseListPanel::store_files_order() {
    if (m_list->GetSortColumn() >= 0) return;
    std::vector<std::string> order;
    for (long i = 0; i < m_list->GetItemCountFull() - 1; ++i) order.push_back(m_list->GetItemTextFull(i));
    if (database_files::reorder(order)) save_settings_later();
}

void DatabaseListPanel::update_remove_button() {
    NoteButton* clear = button("clear");
    bool show = m_list->GetItemCountFull() > 1;
    if (clear->IsShown() != show) {
        clear->Show(show);
        m_panel_start->Layout();
    }
}

void DatabaseListPanel::update_count() {
    long total = m_list->GetItemCountFull() - 1;
    long shown = m_list->GetItemCount() - 1;
    std::string text;
    if (total > 0) {
        text = plural("file", shown, commas());
        if (shown < total) text += format(" visible ({} in total)", format_thousands(total));
    }
    m_label_count->SetLabel(wx(text));
    m_label_count->GetParent()->Layout();
}

// ---------------------------------------------------------------- filter

void DatabaseListPanel::on_filter_text(const std::string& value) {
    std::string text = value;
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    if (text == m_filter_wanted) return;
    m_filter_wanted = text;
    m_filter_timer.Stop();
    if (text.empty())
        apply_filter(text);
    else
        m_filter_timer.StartOnce(200);
}

void DatabaseListPanel::apply_filter(const std::string& text) {
    if (text != m_filter_wanted) return;  // overtaken by a later change
    m_filter_text = text;
    m_list->SetFilter(text);
    update_count();
}

// ---------------------------------------------------------------- keys and selection

void DatabaseListPanel::on_list_key(wxKeyEvent& event) {
    int key = event.GetKeyCode();
    if (key == WXK_F5) {
        reload_list();
    } else if (event.GetModifiers() == wxMOD_CMD && key == 'F') {
        m_filter->SetFocus();
    } else if (KEYS::contains(KEYS::ENTER, key) && !event.AltDown()) {
        if (!selected_files().empty()) open_selected();
    } else if (KEYS::contains(KEYS::DELETE, key)) {
        if (!selected_files().empty()) remove_selected();
    } else {
        event.Skip();
    }
}

void DatabaseListPanel::on_selection_change() {
    if (m_show_pending) return;  // the remembered selection shows a little later
    std::vector<std::string> files = selected_files();
    if (!files.empty()) {
        if (files.front() != m_selected || !m_panel_detail->IsShown()) show_details(files.front());
    } else if (m_list->IsSelected(0)) {
        show_start();
    } else {
        return;  // between a deselection and the next selection
    }
    conf::set("LastSelectedFiles", files);
    save_settings_later();
}

void DatabaseListPanel::show_start() {
    m_selected.clear();
    m_show_pending = false;
    m_details_timer.Stop();
    m_panel_info->Freeze();
    m_panel_detail->Hide();
    m_panel_start->Show();
    fit_info();
    m_panel_info->Thaw();
}

void DatabaseListPanel::show_details(const std::string& filename) {
    m_selected = filename;
    auto it = m_records.find(filename);
    Row previous = it != m_records.end() ? it->second : make_record(filename);
    Row record = make_record(filename, previous);
    fs::path path(filename);
    wxColour error = ColourManager::GetColour(std::string("LabelErrorColour"));
    for (auto& [key, text] : m_texts)
        text->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    m_texts["name"]->SetValue(shown_text(path.filename().string()));
    m_texts["path"]->SetValue(shown_text(path.parent_path().string()));
    if (record.get("size").is_null()) {
        m_texts["size"]->SetValue("File does not exist.");
        m_texts["size"]->SetForegroundColour(error);
    } else {
        m_texts["size"]->SetValue(wx(format_bytes(static_cast<double>(record.get("size").integer()))));
    }
    const Value& modified = record.get("last_modified");
    m_texts["modified"]->SetValue(
        modified.is_null() ? wxString() : wx(format_local(modified.integer(), "%Y-%m-%d %H:%M:%S")));
    for (const char* key : {"account", "chats", "messages"})
        m_texts[key]->SetValue(wx(record.get(key).text()));
    m_details_timer.Stop();
    if (record.get("messages").is_null()) {
        if (it != m_records.end() && (previous.get("size") != record.get("size") ||
                                      previous.get("last_modified") != record.get("last_modified")))
            replace_row(filename, record);
        else
            m_records[filename] = record;
        m_details_timer.StartOnce(10);
    }
    for (const char* name : {"db_open", "db_export", "db_saveas"})
        m_buttons[name]->Enable(!record.get("size").is_null());
    m_panel_info->Freeze();
    m_panel_start->Hide();
    m_panel_detail->Show();
    fit_info();
    m_panel_info->Thaw();
}

void DatabaseListPanel::read_details(const std::string& filename) {
    auto it = m_records.find(filename);
    if (it == m_records.end() || !fs::exists(filename)) return;
    wxColour error = ColourManager::GetColour(std::string("LabelErrorColour"));
    std::string account, chats, messages;
    bool chats_error = false, messages_error = false;
    std::shared_ptr<SkypeDatabase> db = m_state.find_database(filename);
    bool own = false;
    if (!db) {
        try {
            db = std::make_shared<SkypeDatabase>(filename, false, false, true);
            own = true;
        } catch (const std::exception& e) {
            account = "(database not readable)";
            messages = format("Error text: {}", format_exc(e));
            messages_error = true;
        }
    }
    if (db) {
        try {
            if (!is_skype_database(filename, std::nullopt, false))
                throw Error("DatabaseError", "no Skype tables (Accounts, Conversations, Messages)");
            GeneralStatistics stats = db->get_general_statistics(false);
            std::string name = stats.text("name"), skypename = stats.text("skypename");
            account = name_with_identity(name, skypename);
            if (account.empty()) account = name;
            chats = plural("chat", to_int(stats.text("chats")).value_or(0), commas());
            if (!stats.text("lastmessage_chat").empty())
                chats += format(", latest {}", stats.text("lastmessage_chat"));
            messages = plural("message", to_int(stats.text("messages")).value_or(0), commas());
            if (!stats.text("lastmessage_dt").empty())
                messages += format(", last at {}", stats.text("lastmessage_dt"));
        } catch (const std::exception& e) {
            if (account.empty()) account = "(not recognized as a Skype database)";
            chats = format("Error text: {}", format_exc(e));
            chats_error = true;
        }
        if (own) db->close();
    }
    Row record = it->second;
    record.set("account", Value(account));
    record.set("chats", Value(chats));
    record.set("messages", Value(messages));
    m_records[filename] = record;
    if (filename != m_selected) return;
    m_texts["account"]->SetValue(wx(account));
    m_texts["chats"]->SetValue(wx(chats));
    m_texts["messages"]->SetValue(wx(messages));
    if (chats_error) m_texts["chats"]->SetForegroundColour(error);
    if (messages_error) m_texts["messages"]->SetForegroundColour(error);
    m_panel_detail->Layout();
}

// ---------------------------------------------------------------- opening

void DatabaseListPanel::open_database(const std::string& filename) {
    if (!fs::exists(filename)) {
        ask(wx(format("Nonexistent file: {}.", filename)), wxOK | wxICON_ERROR);
        return;
    }
    if (m_state.is_importing(filename)) {
        ask(wx(format("{} is currently being imported to, cannot open.", filename)), wxOK | wxICON_WARNING);
        return;
    }
    // Only a Skype database gets a page; anything else is left as it is on disk.
    if (!m_state.find_database(filename) && !is_skype_database(filename)) {
        // An SQLite file of another program is told as the commands tell it.
        std::string why = foreign_database_reason(filename).value_or(
            format("Could not open {}.\n\nNot a valid SQLITE database?", filename));
        ask(wx(why), wxOK | wxICON_ERROR);
        return;
    }
    update_database_list(filename);
    m_state.load_database_page(filename);
}

void DatabaseListPanel::open_selected() {
    if (!m_selected.empty()) open_database(m_selected);
}

void DatabaseListPanel::open_file_dialog() {
    FileRequest request;
    request.message = "Open database";
    request.save = false;
    request.wildcard = DB_WILDCARD;
    auto answer = ask_file(request, this);
    if (answer.path.empty()) return;
    std::string filename = real_path(answer.path).string();
    update_database_list(filename);
    open_database(filename);
}

std::optional<std::string> DatabaseListPanel::refuse_busy(const std::string& filename,
                                                          const char* action) const {
    if (m_state.is_importing(filename))
        return format("{} is currently being imported to, cannot {}.", filename, action);
    return std::nullopt;
}

// ---------------------------------------------------------------- removing

void DatabaseListPanel::remove_from_list(const std::string& filename) {
    bool listed = m_records.erase(filename) > 0;
    long index = m_list->FindItem(filename);
    if (index > 0)
        m_list->DeleteItem(index);
    else if (listed)
        refill();  // a row the filter hides
}

void DatabaseListPanel::remove_databases(const std::vector<std::string>& filenames) {
    std::set<std::string> drop(filenames.begin(), filenames.end());
    database_files::remove(drop);
    for (const std::string& filename : filenames) remove_from_list(filename);
    if (drop.contains(m_selected)) m_selected.clear();
    save_settings_later();
    m_state.update_recent_menu();
    update_remove_button();
    update_count();
}

void DatabaseListPanel::remove_selected() {
    if (m_selected.empty()) return;
    std::string filename = m_selected;
    if (ask(wx(format("Remove {} from database list?", filename)), wxOK | wxCANCEL | wxICON_WARNING) != wxOK)
        return;
    remove_databases({filename});
    select_home();
}

void DatabaseListPanel::remove_kind(RemoveKind kind) {
    std::vector<std::string> files = shown_files();
    std::vector<std::string> drop;
    std::string word;
    switch (kind) {
        case RemoveKind::Missing:
            word = "non-existing file";
            for (const auto& f : files)
                if (!fs::exists(f)) drop.push_back(f);
            break;
        case RemoveKind::Skype:
        case RemoveKind::NonSkype:
            word = kind == RemoveKind::Skype ? "Skype database" : "non-Skype database";
            for (const auto& f : files) {
                bool skype = fs::exists(f) && is_skype_database(f, std::nullopt, false);
                if (skype == (kind == RemoveKind::Skype)) drop.push_back(f);
            }
            break;
        case RemoveKind::All: {
            word = "database";
            bool filtered = !m_filter_text.empty();
            if (ask(wx(format("Are you sure you want to clear the list of all{} databases?",
                              filtered ? " currently shown" : "")),
                    wxOK | wxCANCEL | wxICON_WARNING) != wxOK)
                return;
            if (filtered) {
                drop = files;
                break;
            }
            int64_t count = static_cast<int64_t>(m_records.size());
            m_list->Populate({}, {1});
            m_records.clear();
            database_files::clear();
            save_settings_later();
            m_state.update_recent_menu();
            update_remove_button();
            update_count();
            select_home();
            status_logged(format("Removed {} from database list.", plural(word, count, commas())));
            return;
        }
    }
    if (!drop.empty()) remove_databases(drop);
    select_home();
    status_logged(
        format("Removed {} from database list.", plural(word, static_cast<int64_t>(drop.size()), commas())));
}

void DatabaseListPanel::delete_selected() {
    if (m_selected.empty()) return;
    std::string filename = m_selected;
    if (ask(wx(format("Delete {} from disk?", filename)), wxOK | wxCANCEL | wxICON_WARNING) != wxOK) return;
    if (m_state.find_database(filename)) {
        ask(wx(format("{} is currently open in {}, cannot delete.", filename, title())),
            wxOK | wxICON_WARNING);
        return;
    }
    if (auto refusal = refuse_busy(filename, "delete")) {
        ask(wx(*refusal), wxOK | wxICON_WARNING);
        return;
    }
    if (fs::exists(filename) && is_skype_database(filename, std::nullopt, false)) {
        try {
            SkypeDatabase db(filename, false);
            int64_t count = db.get_shared_files_count();
            if (count > 0) {
                int answer =
                    ask(wx(format("Delete shared files stored on disk?\n\n{} has {}.",
                                  db.get_share_path().string(), plural("shared file", count, commas()))),
                        wxYES_NO | wxCANCEL | wxICON_QUESTION);
                if (answer == wxCANCEL) return;
                if (answer == wxYES) db.delete_shared_files();
            }
            db.close();
        } catch (const std::exception& e) {
            log::exception(format("Error reading shared files of {}.", filename), e);
        }
    }
    std::error_code ec;
    fs::remove(filename, ec);
    if (ec) {
        ask(wx(format("Failed to delete {}:\n\n{}", filename, ec.message())), wxOK | wxICON_ERROR);
        return;
    }
    // A deleted database leaves no password behind in the credential store.
    try {
        conf::forget_password(filename);
    } catch (const std::exception& e) {
        log::exception(format("Error forgetting the password of {}.", filename), e);
    }
    remove_databases({filename});
    select_home();
}

// ---------------------------------------------------------------- detection

void DatabaseListPanel::detect_databases() {
    NoteButton* detect = button("detect");
    if (m_detector && m_detector->is_working()) {
        stop_detection();
        status_logged("Stopped detecting databases.");
        return;
    }
    status_logged("Searching local computer for Skype databases...");
    detect->SetLabel("Stop detecting databases");
    if (!m_detector) {
        m_detector = std::make_unique<DetectDatabaseThread>(
            [this](WorkRecord result) { wxQueueEvent(this, new DetectionWorkerEvent(std::move(result))); });
    }
    m_detector->work(WorkRecord());
}

void DatabaseListPanel::stop_detection() {
    // A stopped worker is never restarted: the next detection makes a new one.
    if (m_detector) m_detector.reset();
    button("detect")->SetLabel("Detect databases");
}

void DatabaseListPanel::on_detection(DetectionWorkerEvent& event) {
    const WorkRecord& result = event.result;
    if (auto files = result.get<std::vector<std::string>>("filenames")) {
        for (const std::string& filename : *files) {
            if (update_database_list(filename)) log::info("Detected database {}.", filename);
        }
    }
    if (auto count = result.get<int64_t>("count")) {
        std::string word = *count ? "database" : "additional database";
        status_logged(format("Detected {}.", plural(word, *count, commas())));
    }
    if (result.value_or("done", false)) {
        button("detect")->SetLabel("Detect databases");
        m_list->ResetColumnWidths();
        Layout();
        wxBell();
    }
}

void DatabaseListPanel::import_folder(const std::string& folder) {
    if (m_folder_scan.running()) return;
    NoteButton* button_folder = button("folder");
    button_folder->Enable(false);
    status_logged(format("Detecting databases under {}.", folder));
    auto count = std::make_shared<std::atomic<int64_t>>(0);
    // Found files come to the list one by one while the walk goes on.
    auto work = [this, folder, count](const std::atomic<bool>& stop) {
        for (const fs::path& path : find_databases(folder)) {
            if (stop) return;
            std::string filename = real_path(path).string();
            CallAfter([this, filename, count] {
                if (m_records.contains(filename)) return;
                update_database_list(filename);
                log::info("Detected database {}.", filename);
                ++*count;
            });
        }
    };
    auto done = [this, folder, count](std::exception_ptr error) {
        with_exception(error, [&](const std::exception& e) {
            log::exception(format("Error detecting databases under {}.", folder), e);
        });
        // After the additions queued before this call.
        CallAfter([this, folder, count] {
            button("folder")->Enable(true);
            status_logged(
                format("Detected {} under {}.", plural("new database", count->load(), commas()), folder));
        });
    };
    m_folder_scan.start(this, "Folder scan", std::move(work), std::move(done));
}

// ---------------------------------------------------------------- save as

void DatabaseListPanel::save_selected_as() {
    if (m_selected.empty()) return;
    std::string filename = m_selected;
    if (!fs::exists(filename)) {
        ask(wx(format("The file \"{}\" does not exist on this computer.", filename)),
            wxOK | wxICON_INFORMATION);
        return;
    }
    if (auto refusal = refuse_busy(filename, "save")) {
        ask(wx(*refusal), wxOK | wxICON_WARNING);
        return;
    }
    FileRequest request;
    request.message = "Save a copy...";
    request.folder = fs::path(filename).parent_path().string();
    request.name = fs::path(filename).filename().string();
    request.wildcard = DB_WILDCARD;
    auto answer = ask_file(request, this);
    if (answer.path.empty()) return;
    std::string target = real_path(answer.path).string();
    std::error_code ec;
    if (target == filename || !fs::copy_file(filename, target, fs::copy_options::overwrite_existing, ec) ||
        ec) {
        std::string why = ec ? ec.message() : "same file";
        status(format("Error trying to copy {} to {}: {}", filename, target, why));
        ask(wx(format("Failed to copy \"{}\" to \"{}\".", filename, target)), wxOK | wxICON_ERROR);
        return;
    }
    status_logged(format("Saved a copy of {} as {}.", filename, target));
    update_database_list(target);
    database_files::copy_settings(filename, target);
    save_settings_later();
    select_file(target);
    show_details(target);
}

// ---------------------------------------------------------------- export

void DatabaseListPanel::export_selected(bool single_workbook) {
    if (m_selected.empty()) return;
    std::string filename = m_selected;
    if (auto refusal = refuse_busy(filename, "export")) {
        ask(wx(*refusal), wxOK | wxICON_WARNING);
        return;
    }
    if (m_export.running()) {
        ask("An export is currently in progress, cannot export.", wxOK | wxICON_WARNING);
        return;
    }
    NoteButton* export_button = button("db_export");
    export_button->Enable(false);
    auto restore = [&] {
        export_button->Enable(true);
        export_button->SetFocus();
    };

    // A connection of the export's own, read beside the window thread: a
    // page of the same file may close meanwhile.
    std::shared_ptr<SkypeDatabase> db;
    std::map<std::string, std::string> fields;
    auto release = [&] {
        if (db) db->close();
    };
    try {
        db = std::make_shared<SkypeDatabase>(filename);
        if (db->account()) {
            const Row& account = *db->account();
            for (size_t i = 0; i < account.size(); ++i)
                fields[account.names()[i]] = account.values()[i].text();
        }
    } catch (const std::exception& e) {
        ask(wx(format("Cannot export {}. Not a valid Skype database?", filename)), wxOK | wxICON_WARNING);
        release();
        restore();
        return;
    }
    fields["skypename"] = fs::path(filename).filename().string();
    std::string export_name = safe_filename(fill_name_template(conf::get_string("ExportDbTemplate"), fields));

    FileRequest request;
    if (single_workbook) {
        request.message = "Save chats file";
        request.name = export_name;
        request.wildcard = CHAT_WILDCARD_SINGLEFILE;
        request.overwrite_prompt = true;
    } else {
        request.message = "Choose folder where to save chat files";
        request.overwrite_prompt = false;
        request.name = "Filename will be ignored";
        request.wildcard = CHAT_WILDCARD;
        request.filter_index =
            static_cast<int>(std::find(CHAT_EXTS.begin(), CHAT_EXTS.end(), "html") - CHAT_EXTS.begin());
    }
    auto answer = ask_file(request, this);
    if (answer.path.empty()) {
        release();
        restore();
        return;
    }
    std::vector<TableInfo> tables = db->get_tables();
    if (std::none_of(tables.begin(), tables.end(),
                     [](const TableInfo& t) { return ascii_lower(t.name) == "conversations"; })) {
        ask(wx(format("Cannot export {}. Not a valid Skype database?", filename)), wxOK | wxICON_WARNING);
        release();
        restore();
        return;
    }
    std::string format_name = single_workbook ? "xlsx" : chat_format_choice(answer.filter_index).format;
    ChatExportOptions options;
    options.multi = !single_workbook;
    options.files_folder = !single_workbook && chat_format_choice(answer.filter_index).files_folder;
    fs::path target = answer.path;
    if (!single_workbook) {
        target = unique_path(fs::path(answer.path).parent_path() / export_name);
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) {
            status(format("Failed to create directory {}: {}", target.string(), ec.message()));
            ask(wx(format("Failed to create directory {}:\n\n{}", target.string(), ec.message())),
                wxOK | wxICON_ERROR);
            release();
            restore();
            return;
        }
    }
    std::string upper = format_name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    std::string message = format("Exporting all chats from \"{}\"\nas {} under {}.", filename, upper, target.string());
    try {
        std::vector<ChatPtr> chats = db->get_conversations();
        db->get_conversations_stats(chats);
        ChatExportJob job{std::move(chats), target, format_name, db, std::move(options), wx(message), true};
        auto done = [this, db, filename, upper, target, single_workbook](
                        std::optional<ChatExportResult> result, std::exception_ptr error) {
            if (error) {
                with_exception(error, [&](const std::exception& e) { export_failed(e); });
            } else if (result) {
                status_logged(format(
                    "Exported {} and {} from {} as {} under {}.", plural("chat", result->chats, commas()),
                    plural("message", result->messages, commas()), filename, upper, target.string()));
                if (conf::get_bool("ExportFileAutoOpen")) open_file(target.string());
            } else {
                std::error_code ec;
                if (!single_workbook)
                    fs::remove(target, ec);  // the folder made for the export, when left empty
                status_logged("Export cancelled.");
            }
            db->close();
            NoteButton* again = button("db_export");
            again->Enable(true);
            again->SetFocus();
        };
        // Stopped with the panel: the database's own connection goes with it.
        auto stopped = [db] { db->close(); };
        if (start_chat_export(m_export, this, std::move(job), std::move(done), std::move(stopped))) return;
    } catch (const std::exception& e) {
        export_failed(e);
    }
    release();
    restore();
}

void DatabaseListPanel::export_failed(const std::exception& e) {
    log::exception("Error exporting chats.", e);
    status(format("Error exporting chats: {}", format_exc(e)));
    ask(wx(format("Error exporting chats:\n\n{}", format_trace(e))), wxOK | wxICON_ERROR);
}

// ---------------------------------------------------------------- new databases

void DatabaseListPanel::on_new_database(wxWindow* under) {
    // The online service has no window yet: the menu holds the blank database alone.
    popup_menu(under, {{"&Blank Skype database, populated with username only",
                        [this] { create_blank_database(); }}});
}

void DatabaseListPanel::create_blank_database() {
    std::optional<wxString> username = ask_text("Enter Skype username for new database:", "", "", this);
    if (!username) return;
    std::string name = utf8(*username);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name.empty()) return;
    fs::path proposed = make_db_path(name);
    std::error_code ec;
    fs::create_directories(proposed.parent_path(), ec);
    std::string filename = choose_new_database(proposed);
    if (filename.empty()) return;
    auto* busy = new BusyPanel(this, "Creating new database...");
    log::info("Creating new blank database {} for user '{}'.", filename, name);
    try {
        SkypeDatabase db(filename, true, true);
        db.ensure_schema();
        db.insert_account(
            Row(std::make_shared<RowHeader>(std::vector<std::string>{"skypename"}), {Value(name)}));
        db.update_accountinfo();
        db.close();
    } catch (...) {
        busy->Close();
        fs::remove(filename, ec);
        throw;  // on to the program's handler of unexpected errors
    }
    busy->Close();
    update_database_list(filename);
    open_database(filename);
}

std::string DatabaseListPanel::choose_new_database(const fs::path& proposed) const {
    FileRequest request;
    request.message = "Save new database";
    request.folder = proposed.parent_path().string();
    request.name = proposed.filename().string();
    request.wildcard = DB_WILDCARD;
    auto answer = ask_file(request, const_cast<DatabaseListPanel*>(this));
    if (answer.path.empty()) return {};
    std::string filename = real_path(answer.path).string();
    if (m_state.find_database(filename) || m_state.is_importing(filename)) {
        ask(wx(format("{} is currently open in {}, cannot overwrite.", filename, title())), wxOK | wxICON_WARNING);
        return {};
    }
    return filename;
}

void DatabaseListPanel::create_from_archive() {
    FileRequest request;
    request.message = "Open Skype export archive";
    request.save = false;
    request.wildcard = ARCHIVE_WILDCARD;
    auto answer = ask_file(request, this);
    if (!answer.path.empty()) create_from_archive(answer.path);
}

void DatabaseListPanel::create_from_archive(const std::string& archive) {
    std::optional<std::string> account;
    try {
        account = live::export_get_account(archive);
    } catch (const std::exception& e) {
        log::exception(format("Error reading Skype export {}.", archive), e);
    }
    if (!account || account->empty()) {
        ask(wx(format("No Skype username found in {}.", archive)), wxOK | wxICON_WARNING);
        return;
    }
    fs::path proposed = make_db_path(*account, fs::path(archive).parent_path());
    std::string filename = choose_new_database(proposed);
    if (filename.empty()) return;
    auto import = std::make_unique<Import>();
    try {
        import->db = std::make_unique<live::SkypeExport>(archive, filename);
    } catch (...) {
        std::error_code ec;
        fs::remove(filename, ec);
        throw;
    }
    import->progress = new ProgressWindow(wxGetTopLevelParent(this), "Import progress",
                                          "Creating new database from Skype export.", 100, true, [this, filename] {
                                              if (ask("Cancel import?", wxOK | wxCANCEL | wxICON_QUESTION) != wxOK)
                                                  return false;
    auto it = m_imports.find(filename);
    if (it != m_imports.end()) it->second->worker->stop_work(false);
    return true;
});
wxWindow* top = wxGetTopLevelParent(this);
wxRect area = top->GetScreenRect();
wxSize size = import->progress->GetSize();
import->progress->Move(area.GetRight() - size.x, area.GetBottom() - size.y);
import->progress->Pulse();
status("Creating new database from Skype export.");
log::info("Creating new database {} from Skype export {}, user '{}'.", filename, archive, *account);
auto self = m_self;
    import->worker = std::make_shared<live::SkypeArchiveThread>([self, filename](WorkRecord result) {
        wxTheApp->CallAfter([self, filename, result = std::move(result)] {
            if (DatabaseListPanel* panel = self->get()) panel->on_import_result(filename, result);
    }  // namespace parlaverse::gui
);
});
live::SkypeArchiveThread& worker = *import->worker;
live::SkypeExport* db = import->db.get();
m_state.add_import(filename, import->worker);
m_imports[filename] = std::move(import);
worker.work(WorkRecord().set("action", "parse").set("db", db));
}

void DatabaseListPanel::on_import_result(const std::string& filename, const WorkRecord& result) {
    auto it = m_imports.find(filename);
    if (it == m_imports.end()) return;
    Import& import = *it->second;
    auto close_progress = [&] {
        if (import.progress) import.progress->Destroy();
        import.progress = nullptr;
    };
    if (const auto* error = result.get<std::string>("error")) {
        close_progress();
        set_status("Error parsing Skype export");
        std::string text = result.value_or<std::string>("error_short", *error);
        import.keep = ask(wx(format("Error parsing Skype export:\n{}\n\nKeep created database file?", text)),
                          wxYES_NO | wxICON_WARNING) == wxYES;
    } else if (result.has("stop")) {
        close_progress();
        set_status("");
        import.keep =
            ask(wx(format("Keep created database file?\n\nChoosing \"No\" will delete\n{}.", filename)),
                wxYES_NO | wxICON_QUESTION) == wxYES;
    }
    if (result.value_or("done", false)) {
        finish_import(filename, import.keep.value_or(true));
        return;
    }
    if (const auto* counts = result.get<std::map<std::string, int64_t>>("counts")) {
        std::vector<std::string> parts;
        for (const auto& [key, count] : *counts) {
            std::string word = key.empty() ? key : key.substr(0, key.size() - 1);
            std::replace(word.begin(), word.end(), '_', ' ');
            parts.push_back(plural(word, count, commas()));
        }
        std::string text;
        for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
        if (import.progress) import.progress->SetMessage(wx(format("Parsed {}.", text)));
    }
}

void DatabaseListPanel::finish_import(const std::string& filename, bool keep) {
    auto it = m_imports.find(filename);
    if (it == m_imports.end()) return;
    std::unique_ptr<Import> import = std::move(it->second);
    m_imports.erase(it);
    import->worker->stop(false);
    m_state.remove_import(filename);
    import->worker.reset();  // joins: the worker has posted its last result
    if (import->progress) import->progress->Destroy();
    set_status("");
    if (!keep) {
        try {
            import->db->delete_shared_files();
        } catch (const std::exception& e) {
            log::exception(format("Error deleting shared files of {}.", filename), e);
        }
        import->db->close();
        std::error_code ec;
        fs::remove(filename, ec);
        return;
    }
    import->db->close();
    import->db.reset();
    update_database_list(filename);
    open_database(filename);
}

}  // namespace parlaverse::gui
