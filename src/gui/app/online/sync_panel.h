#pragma once
// The sync side of the "Online" tab: the list of synchronised chats, the
// gauge, the progress label and status text of the running work, the two
// sync options and the buttons that start and stop the work. It shows what
// it is told; the tab decides and starts the work.

#include <wx/panel.h>
#include <wx/timer.h>

#include <functional>
#include <string>

#include "live/sync_text.h"

class wxCheckBox;
class wxGauge;
class wxStaticText;
class wxTextCtrl;

namespace parlaverse::gui {

class NoteButton;
class SortableListView;

class SyncPanel : public wxPanel {
public:
    /// What the panel's controls ask of the tab.
    struct Hooks {
        std::function<void()> sync_all, sync_selected, sync_files, stop;
        /// A synchronised chat's row was activated.
        std::function<void(const std::string& identity)> open_chat;
        /// A sync option box changed: "sync_contacts" or "sync_older".
        std::function<void(const std::string& key, bool value)> option;
    };

    SyncPanel(wxWindow* parent, Hooks hooks);

    /// Controls for the state: all disabled until logged in; while working
    /// only "Stop synchronizing".
    void set_state(bool logged_in, bool working);
    void set_options(bool sync_contacts, bool sync_older);
    /// Work starts: the gauge pulses, the label says what runs, and the list
    /// and the status text start empty when clear.
    void begin(const std::string& label, const std::string& status, bool clear);
    /// Shows a record's texts.
    void apply(const live::SyncView& view);
    /// Work has ended: the gauge stops, then the texts of its end.
    void finish(const live::SyncView& view);
    /// Stops the gauge's pulse where it stands.
    void stop_gauge();
    /// "Synchronize shared files only" exists while shared files are kept.
    void show_files_button(bool show);

    std::string label_text() const;
    std::string status_text() const;
    SortableListView* chat_list() const { return m_list; }
    wxGauge* gauge() const { return m_gauge; }
    wxCheckBox* sync_contacts_box() const { return m_contacts; }
    wxCheckBox* sync_older_box() const { return m_older; }
    NoteButton* sync_button() const { return m_sync; }
    NoteButton* sync_selected_button() const { return m_selected; }
    NoteButton* sync_files_button() const { return m_files; }
    NoteButton* stop_button() const { return m_stop; }

private:
    void add_row(const live::SyncedChatRow& row);

    Hooks m_hooks;
    SortableListView* m_list = nullptr;
    wxGauge* m_gauge = nullptr;
    wxStaticText* m_label = nullptr;
    wxTextCtrl* m_status = nullptr;
    wxCheckBox* m_contacts = nullptr;
    wxCheckBox* m_older = nullptr;
    NoteButton* m_sync = nullptr;
    NoteButton* m_selected = nullptr;
    NoteButton* m_files = nullptr;
    NoteButton* m_stop = nullptr;
    wxTimer m_pulse;
};

}  // namespace parlaverse::gui
