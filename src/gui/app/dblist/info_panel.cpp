/*
 * Shows either a start page of buttons or the details of one database file, filling them in two
 * steps. Selecting a file first starts a short wait, then the facts known from disk are shown, and
 * after another short wait the database is read for its account and counts. One timer serves both
 * waits, with a flag telling which is due. What is read goes back into the file list's record, so
 * showing an unchanged file again need not open it. The name of the selected file is shared by
 * these steps, and clearing it ends them.
 */
#include "gui/app/dblist/info_panel.h"

#include <wx/settings.h>
#include <wx/sizer.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "core/dates.h"
#include "core/error.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "gui/app/dblist/common.h"
#include "gui/app/dblist/file_list.h"
#include "gui/app/window_state.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/control_util.h"
#include "gui/controls/drawn.h"
#include "gui/images/images.h"
#include "search/detection.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

using namespace dblist;

DatabaseInfoPanel::DatabaseInfoPanel(wxWindow* parent, DatabaseFileList& files, WindowState& state)
    : wxScrolledWindow(parent), m_files(files), m_state(state) {
    build();
    m_details_timer.SetOwner(this);
    // The flag is cleared as it is read: the first firing shows the panel, which may start the
    // timer again, and that second firing then finds the flag down and reads the database. An
    // empty name means the start page is up and there is nothing to do.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (m_selected.empty()) return;
        if (std::exchange(m_show_pending, false))
            show_details(m_selected);
        else
            read_details(m_selected);
    });
}

// ---------------------------------------------------------------- layout

void DatabaseInfoPanel::build() {
    SetScrollRate(0, FromDIP(20));
    ColourManager::Manage(this, "BackgroundColour", std::string("MainBgColour"));
    int border = FromDIP(10);
    // The name given here is the key by which button() and the methods below find the control.
    // Some of them use the result without a null test, so "detect", "clear" and the "db_" names
    // must stay as they are.
    auto add_button = [&](wxWindow* panel, wxSizer* sizer, const std::string& name, const char* label,
                          const char* image, const std::string& note) {
        auto* button = new NoteButton(panel, label, wx(note), images::bitmap(image));
        sizer->Add(button, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, border));
        m_buttons[name] = button;
    };

    // Start panel.
    m_panel_start = new wxPanel(this);
    auto* start = new wxBoxSizer(wxVERTICAL);
    // The label comes after the font, so that it is measured in it.
    auto* welcome = new wxStaticText(m_panel_start, wxID_ANY, "");
    wxFont font = welcome->GetFont();
    // The size is set on a copy of the control's font, which has no effect until it is handed back
    // with SetFont.
    font.SetPointSize(14);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    welcome->SetFont(font);
    welcome->SetLabel(wx(format("Welcome to {}", title())));
    ColourManager::Manage(welcome, "ForegroundColour", std::string("SkypeLinkColour"));
    start->Add(welcome, wxSizerFlags().Border(wxALL, border));
    add_button(m_panel_start, start, "open", "&Open a database...", "ButtonOpenA",
               "Choose a database from your computer to open.");
    add_button(m_panel_start, start, "detect", "Detect databases", "ButtonDetect",
               "Auto-detect Skype databases from user folders.");
    add_button(m_panel_start, start, "folder", "&Import from folder", "ButtonFolder",
               "Select a folder where to look for SQLite databases (*.db files).");
    add_button(m_panel_start, start, "new", "Create a &new Skype database", "ButtonNew",
               format("Create a blank database{}.", ""));
    add_button(m_panel_start, start, "import", "Create from &Skype export", "ButtonNewImport",
               "Create database from a Skype export archive (messages.json).");
    start->AddStretchSpacer();
    add_button(m_panel_start, start, "clear", "&Remove...", "ButtonClear",
               "Select category to remove from database list.");
    m_panel_start->SetSizer(start);

    // Detail panel.
    m_panel_detail = new wxPanel(this);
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
    // The keys "account", "chats" and "messages" are also field names of the record, and
    // show_details uses the one string for both. The key "modified" differs from its field
    // "last_modified" and is filled on its own.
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
        m_texts[key] = value;
    }
    detail->Add(grid, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, border));
    add_button(m_panel_detail, detail, "db_open", "&Open", "ButtonOpen", "Open the database for reading.");
    add_button(m_panel_detail, detail, "db_export", "&Export messages", "ButtonExport",
               "Export all conversations from the database as HTML, text or spreadsheet.");
    detail->AddStretchSpacer();
    add_button(m_panel_detail, detail, "db_saveas", "Save &as...", "ButtonSaveAs",
               "Save a copy of the database under another name.");
    add_button(m_panel_detail, detail, "db_remove", "&Remove", "ButtonRemoveType",
               "Remove this database from the list.");
    add_button(m_panel_detail, detail, "db_delete", "Delete", "ButtonDelete",
               "Delete this database from disk.");
    m_panel_detail->SetSizer(detail);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Both panels sit in the same sizer with equal shares. One is hidden at a time, and a hidden
    // window takes no room in a sizer, so the other fills the area.
    sizer->Add(m_panel_start, wxSizerFlags(1).Expand());
    sizer->Add(m_panel_detail, wxSizerFlags(1).Expand());
    SetSizer(sizer);
    // Only vertical scrolling: the buttons take the width of the area (their
    // texts wrap to it), never a width of their own.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        fit();
    });
    // Starts on the start page, which also hides the detail panel; until then both are visible.
    show_start();
}

// Sets the button widths, then the scrolled size, then the layout. The width leaves room for the
// border of 10 on both sides, so a client width of 420 at normal scaling gives buttons of 400.
void DatabaseInfoPanel::fit() {
    int width = GetClientSize().x - 2 * FromDIP(10);
    // Too narrow to be a real layout, as before the window has its size; wrapping the texts to
    // such a width would be of no use.
    if (width < FromDIP(40)) return;
    for (auto& [name, note_button] : m_buttons) note_button->SetSize(wxSize(width, note_button->GetSize().y));
    // The virtual size first: a layout spreads the children over it.
    FitInside();
    Layout();
}

// Null for a name that build() did not register, so the caller must test it.
wxTextCtrl* DatabaseInfoPanel::detail_text(const std::string& name) const {
    auto it = m_texts.find(name);
    return it == m_texts.end() ? nullptr : it->second;
}

// A lookup that does not add to the map, as the [] operator would; an unknown name gives null.
NoteButton* DatabaseInfoPanel::button(const std::string& name) const {
    auto it = m_buttons.find(name);
    return it == m_buttons.end() ? nullptr : it->second;
}

void DatabaseInfoPanel::set_detecting(bool running) {
    button("detect")->SetLabel(running ? "Stop detecting databases" : "Detect databases");
}

void DatabaseInfoPanel::show_remove_button(bool show) {
    NoteButton* clear = button("clear");
    // The layout is redone only when the visibility really changes, since hiding a button shifts
    // the room its sizer shares out.
    if (clear->IsShown() != show) {
        clear->Show(show);
        m_panel_start->Layout();
    }
}

// ---------------------------------------------------------------- showing

void DatabaseInfoPanel::show_start() {
    // The name and the flag are reset and the timer stopped, so that no details still waiting can
    // replace the start page.
    m_selected.clear();
    m_show_pending = false;
    m_details_timer.Stop();
    // Drawing is held back until one panel has taken the other's place and the sizes are right,
    // which avoids flicker.
    Freeze();
    m_panel_detail->Hide();
    m_panel_start->Show();
    fit();
    Thaw();
}

// Each call starts the 100 ms anew, so running through several rows with the arrow keys shows only
// the one stopped at. The name is stored at once, for the timer reads it when it fires.
void DatabaseInfoPanel::show_details_later(const std::string& filename) {
    m_selected = filename;
    m_show_pending = true;
    m_details_timer.StartOnce(100);
}

// Fills the panel with what the record and the disk give without opening the database, so it
// appears quickly. Account and counts are blank until read_details supplies them, unless the
// record still holds them from an earlier reading.
void DatabaseInfoPanel::show_details(const std::string& filename) {
    m_selected = filename;
    Row record = m_files.refresh_record(filename);
    fs::path path(filename);
    wxColour error = ColourManager::GetColour(std::string("LabelErrorColour"));
    // Texts may still have the error colour of the file shown before, so they are reset ahead of
    // the new values.
    for (auto& [key, text] : m_texts)
        text->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    m_texts["name"]->SetValue(shown_text(path.filename().string()));
    m_texts["path"]->SetValue(shown_text(path.parent_path().string()));
    // A null size means that the disk gave no information on the file, and the panel says so in
    // place of a size.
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
    // Ends any wait left from an earlier selection, so a record that already has its details
    // starts no reading.
    m_details_timer.Stop();
    // Null "messages" means the details are still to be read. Going through the timer rather than
    // calling at once lets the panel be drawn before the database is opened.
    if (record.get("messages").is_null()) m_details_timer.StartOnce(10);
    // These three need the file itself. Removing and deleting stay possible, as a missing file can
    // still be taken off the list.
    for (const char* name : {"db_open", "db_export", "db_saveas"})
        m_buttons[name]->Enable(!record.get("size").is_null());
    Freeze();
    m_panel_start->Hide();
    m_panel_detail->Show();
    fit();
    Thaw();
}

// Opens the database if needed, puts the results or the error into texts, stores them in the
// record and shows them. Errors are caught here, in opening and in reading separately, and end as
// text in the panel instead of stopping the program.
void DatabaseInfoPanel::read_details(const std::string& filename) {
    // The file may have left the list or the disk since the timer was started.
    if (!m_files.record(filename) || !fs::exists(filename)) return;
    wxColour error = ColourManager::GetColour(std::string("LabelErrorColour"));
    std::string account, chats, messages;
    bool chats_error = false, messages_error = false;
    // A database open in this window is used as it is; otherwise one is opened for this reading
    // alone, and only that one is closed at the end, as closing the other would take it from its
    // page.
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
            // Thrown inside the same block so that a file without the Skype tables takes the path
            // of a failed reading, with this message shown as the reason.
            if (!is_skype_database(filename, std::nullopt, false))
                throw Error("DatabaseError", "no Skype tables (Accounts, Conversations, Messages)");
            GeneralStatistics stats = db->get_general_statistics(false);
            std::string name = stats.text("name"), skypename = stats.text("skypename");
            account = name_with_identity(name, skypename);
            // Without a combined name and identity, the plain name is shown instead.
            if (account.empty()) account = name;
            // A count that is not a number is taken as 0. The latest chat and the last time are
            // added only when there is one, so an empty database shows just its counts.
            chats = plural("chat", to_int(stats.text("chats")).value_or(0), commas());
            if (!stats.text("lastmessage_chat").empty())
                chats += format(", latest {}", stats.text("lastmessage_chat"));
            messages = plural("message", to_int(stats.text("messages")).value_or(0), commas());
            if (!stats.text("lastmessage_dt").empty())
                messages += format(", last at {}", stats.text("lastmessage_dt"));
        } catch (const std::exception& e) {
            // An account read before the failure is kept, so that the person still sees whose
            // database it is.
            if (account.empty()) account = "(not recognized as a Skype database)";
            chats = format("Error text: {}", format_exc(e));
            chats_error = true;
        }
        // Placed after the catch block, so the connection opened here is closed whether the
        // reading worked or failed.
        if (own) db->close();
    }
    // Error texts are stored like results: a file that could not be opened is not tried again on
    // the next showing while its size and time stay the same.
    m_files.set_details(filename, account, chats, messages);
    // The record is kept in any case, but the texts belong to the selected file and are written
    // only for it.
    if (filename != m_selected) return;
    m_texts["account"]->SetValue(wx(account));
    m_texts["chats"]->SetValue(wx(chats));
    m_texts["messages"]->SetValue(wx(messages));
    if (chats_error) m_texts["chats"]->SetForegroundColour(error);
    if (messages_error) m_texts["messages"]->SetForegroundColour(error);
    m_panel_detail->Layout();
}

}  // namespace parlaverse::gui
