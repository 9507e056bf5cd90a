#pragma once
// The "Databases" tab of the application window. It hosts its parts (in
// gui/app/dblist/) and wires them together: the list of every database file
// the user has met (DatabaseFileList), the start and detail panels beside it
// (DatabaseInfoPanel), the actions on files (DatabaseFileActions: opening,
// removing from the list or from disk, saving a copy), the searches of the
// disk (DatabaseDetection), new databases (NewDatabases) and the
// whole-database export (WholeDatabaseExport). The window is reached only
// through WindowState.

#include <wx/panel.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "gui/app/dblist/detection.h"
#include "gui/app/dblist/file_actions.h"
#include "gui/app/window_state.h"

namespace parlaverse::gui {

class DatabaseFileList;
class DatabaseInfoPanel;
class HintedTextCtrl;
class NewDatabases;
class NoteButton;
class SortableUltimateListCtrl;
class WholeDatabaseExport;

/// The "Databases" tab: what the window and the tests ask of it.
class DatabaseListPanel : public wxPanel {
public:
    DatabaseListPanel(wxWindow* parent, WindowState& state);
    ~DatabaseListPanel() override;

    /// Fills the list from DBFiles, sorted by DBSort, selecting LastSelectedFiles
    /// (or "Home"); the window calls it shortly after start.
    void populate();
    /// Adds a file to the list and DBFiles, or refreshes its record; whether
    /// it was new or changed.
    bool update_database_list(const std::string& filename);
    /// Adds files (dropped on the window or chosen to open) to the list.
    void add_files(const std::vector<std::string>& filenames);
    /// Removes files from the list and from every setting that names them.
    void remove_databases(const std::vector<std::string>& filenames);
    /// Selects the file's row alone and scrolls it into view.
    void select_file(const std::string& filename);
    /// Re-reads every listed file's size and time and refills the list (F5).
    void reload_list();
    /// Stores the selected database paths in LastSelectedFiles.
    void store_selection();
    /// The file whose details show; empty while "Home" is selected.
    const std::string& selected_file() const;
    /// Stops a running detection.
    void stop_detection();

    /// Adds the file to the list and opens its page, once it is known to be a
    /// Skype database that no import fills (else the user is told why).
    void open_database(const std::string& filename);
    /// Opens a database from an open-file dialog.
    void open_file_dialog();
    /// Creates a database: with the online service absent, the blank one at
    /// once; else the new-database menu under the control.
    void on_new_database(wxWindow* under);
    void create_blank_database();
    /// Creates a database from a login to the online service, which its
    /// page then synchronises.
    void create_from_online();
    /// Whether the login for a new database runs.
    bool is_logging_in() const;
    /// Creates a database from an export archive chosen in a dialog.
    void create_from_archive();
    /// Creates a database from the archive (no dialog for it); the save
    /// dialog still confirms the new path.
    void create_from_archive(const std::string& archive);

    // Parts shown for tests and the gallery.
    SortableUltimateListCtrl* list() const;
    HintedTextCtrl* filter_box() const;
    wxStaticText* count_label() const;
    wxWindow* start_panel() const;
    wxWindow* detail_panel() const;
    /// The detail texts by name: "name", "path", "size", "modified",
    /// "account", "chats", "messages".
    wxTextCtrl* detail_text(const std::string& name) const;
    NoteButton* button(const std::string& name) const;
    /// The record of a listed file: name, size, last_modified and, once read,
    /// account, chats, messages.
    std::optional<Row> file_record(const std::string& filename) const;

    /// The actions of the detail and start panels, on the selected file.
    void open_selected();
    void remove_selected();
    void delete_selected();
    void save_selected_as();
    void export_selected(bool single_workbook);
    void detect_databases();
    void import_folder(const std::string& folder);
    using RemoveKind = DatabaseFileActions::RemoveKind;
    void remove_kind(RemoveKind kind);
    /// Whether an import started by this panel runs.
    bool is_importing() const;
    /// Whether a whole-database export runs; exit stops it (stop_export),
    /// which undoes it.
    bool is_exporting() const;
    void stop_export();

private:
    void build();
    /// The buttons of the start and detail panels to their actions.
    void bind_buttons();
    void on_selection_change();
    /// The start panel's "&Remove..." button, shown while files are listed.
    void update_remove_button();
    void select_home();

    WindowState& m_state;
    wxSplitterWindow* m_splitter = nullptr;
    DatabaseFileList* m_files = nullptr;
    DatabaseInfoPanel* m_info = nullptr;
    bool m_populated = false;
    std::unique_ptr<DatabaseFileActions> m_actions;
    // The long work; each stops and waits for its own when it goes, before
    // the windows it reports to.
    std::unique_ptr<DatabaseDetection> m_detection;
    std::unique_ptr<NewDatabases> m_creation;
    std::unique_ptr<WholeDatabaseExport> m_export;
};

}  // namespace parlaverse::gui
