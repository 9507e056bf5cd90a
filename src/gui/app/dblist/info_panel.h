#pragma once
// The information side of the "Databases" tab: a start panel of actions
// while "Home" is selected, and the details of a selected file (its name,
// place, size and time, then the account and counts read from the database
// a moment later). The panel makes the buttons; the tab gives them their
// actions.

#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <map>
#include <string>

namespace parlaverse::gui {

class DatabaseFileList;
class NoteButton;
class WindowState;

/// The start and detail panels in one vertically scrolling area; the
/// details come from the file list's records, and what was read of a
/// database goes back into its record.
class DatabaseInfoPanel : public wxScrolledWindow {
public:
    /// The start panel showing; files and state must outlive the panel.
    DatabaseInfoPanel(wxWindow* parent, DatabaseFileList& files, WindowState& state);

    /// The start panel, no file's details.
    void show_start();
    /// The file's details from its record read afresh; what the record
    /// lacks is read from the database shortly after.
    void show_details(const std::string& filename);
    /// The file's details in a little while, so that a list just filled
    /// shows first.
    void show_details_later(const std::string& filename);
    /// Whether details wait to show (show_details_later).
    bool details_pending() const { return m_show_pending; }
    /// The file whose details show or wait to; empty on the start panel.
    const std::string& shown_file() const { return m_selected; }
    /// Forgets the file whose details show (it left the list); the start
    /// panel is for the caller to show.
    void forget_shown() { m_selected.clear(); }

    /// The start panel's "Detect databases" button as a detection runs or not.
    void set_detecting(bool running);
    /// The start panel's "&Remove..." button, shown while files are listed.
    void show_remove_button(bool show);

    // The parts, for the tab's tests and the gallery.
    wxWindow* start_panel() const { return m_panel_start; }
    wxWindow* detail_panel() const { return m_panel_detail; }
    /// The detail texts by name: "name", "path", "size", "modified",
    /// "account", "chats", "messages".
    wxTextCtrl* detail_text(const std::string& name) const;
    /// The buttons by name: "open", "detect", "folder", "new", "import",
    /// "clear" on the start panel; "db_open", "db_export", "db_saveas",
    /// "db_remove", "db_delete" on the detail panel.
    NoteButton* button(const std::string& name) const;

private:
    void build();
    void fit();
    /// Reads the account and counts of the file's database into its record
    /// and, while the file still shows, into the texts.
    void read_details(const std::string& filename);

    DatabaseFileList& m_files;
    WindowState& m_state;
    wxPanel* m_panel_start = nullptr;
    wxPanel* m_panel_detail = nullptr;
    std::map<std::string, wxTextCtrl*> m_texts;
    std::map<std::string, NoteButton*> m_buttons;
    wxTimer m_details_timer;
    std::string m_selected;
    bool m_show_pending = false;
};

}  // namespace parlaverse::gui
