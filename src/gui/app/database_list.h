#pragma once
// The "Databases" tab of the application window: the list of every database
// file the user has met (the setting DBFiles), a start panel of actions while
// "Home" is selected and a detail panel for a selected file, and the file
// actions: detection, import from a folder, removing from the list or from
// disk, saving a copy, exporting a whole database, and creating new
// databases (blank, or from an export archive on a background worker). The
// window is reached only through WindowState.

#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "core/worker.h"
#include "gui/app/operation.h"
#include "gui/app/window_state.h"

namespace parlaverse {
class DetectDatabaseThread;
namespace live {
class SkypeExport;
}
}  // namespace parlaverse

namespace parlaverse::gui {

class HintedTextCtrl;
class NoteButton;
class ProgressWindow;
class SortableUltimateListCtrl;

/// A result record of the detection worker, posted to the window thread.
class DetectionWorkerEvent : public wxEvent {
public:
    explicit DetectionWorkerEvent(WorkRecord record = {});
    wxEvent* Clone() const override { return new DetectionWorkerEvent(*this); }
    WorkRecord result;
};
wxDECLARE_EVENT(EVT_DETECTION_WORKER, DetectionWorkerEvent);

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
    const std::string& selected_file() const { return m_selected; }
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
    /// Creates a database from an export archive chosen in a dialog.
    void create_from_archive();
    /// Creates a database from the archive (no dialog for it); the save
    /// dialog still confirms the new path.
    void create_from_archive(const std::string& archive);

    // Parts shown for tests and the gallery.
    SortableUltimateListCtrl* list() const { return m_list; }
    HintedTextCtrl* filter_box() const { return m_filter; }
    wxStaticText* count_label() const { return m_label_count; }
    wxWindow* start_panel() const { return m_panel_start; }
    wxWindow* detail_panel() const { return m_panel_detail; }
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
    enum class RemoveKind { Missing, Skype, NonSkype, All };
    void remove_kind(RemoveKind kind);
    /// Whether an import started by this panel runs.
    bool is_importing() const { return !m_imports.empty(); }
    /// Whether a whole-database export runs; exit stops it (stop_export),
    /// which undoes it.
    bool is_exporting() const { return m_export.running(); }
    void stop_export() { m_export.stop(); }

private:
    struct Import;

    void build();
    wxWindow* build_list_side(wxWindow* parent);
    wxWindow* build_info_side(wxWindow* parent);
    void fit_info();
    void fit_columns();
    void apply_filter(const std::string& text);
    void on_filter_text(const std::string& text);
    void on_list_key(wxKeyEvent& event);
    void on_selection_change();
    void show_start();
    void show_details(const std::string& filename);
    void read_details(const std::string& filename);
    void update_count();
    void update_remove_button();
    void store_files_order();
    Row make_record(const std::string& filename, const std::optional<Row>& previous = std::nullopt) const;
    void replace_row(const std::string& filename, const Row& record);
    /// Fills the list anew from DBFiles and the records, keeping sort and selection.
    void refill();
    std::vector<std::string> shown_files() const;
    std::vector<std::string> selected_files() const;
    void select_home();
    void remove_from_list(const std::string& filename);
    void on_detection(DetectionWorkerEvent& event);
    void on_import_result(const std::string& filename, const WorkRecord& result);
    void finish_import(const std::string& filename, bool keep);
    void popup_menu(wxWindow* under, const std::vector<std::pair<wxString, std::function<void()>>>& items);
    std::optional<std::string> refuse_busy(const std::string& filename, const char* action) const;
    void export_failed(const std::exception& e);

    int ask(const wxString& message, long style, const wxString& caption = "") const;
    /// The path a new database goes to, chosen in the save dialog from the
    /// proposed one; empty when cancelled or when the file is in use.
    std::string choose_new_database(const std::filesystem::path& proposed) const;

    WindowState& m_state;
    wxSplitterWindow* m_splitter = nullptr;
    SortableUltimateListCtrl* m_list = nullptr;
    HintedTextCtrl* m_filter = nullptr;
    wxStaticText* m_label_count = nullptr;
    wxScrolledWindow* m_panel_info = nullptr;
    wxPanel* m_panel_start = nullptr;
    wxPanel* m_panel_detail = nullptr;
    std::map<std::string, wxTextCtrl*> m_texts;
    std::map<std::string, NoteButton*> m_buttons;
    std::map<std::string, wxStaticText*> m_labels;
    wxTimer m_filter_timer;
    std::string m_filter_text;    // the filter applied
    std::string m_filter_wanted;  // the filter the timer is to apply
    wxTimer m_details_timer;
    std::string m_selected;
    bool m_selection_pending = false;
    bool m_show_pending = false;  // the details of the remembered selection, once the timer runs
    bool m_populated = false;
    std::map<std::string, Row> m_records;
    std::shared_ptr<const RowHeader> m_header;
    std::unique_ptr<DetectDatabaseThread> m_detector;
    std::map<std::string, std::unique_ptr<Import>> m_imports;
    std::shared_ptr<wxWeakRef<DatabaseListPanel>> m_self;
    // Last, so that they stop before anything they report to goes.
    Operation m_export, m_folder_scan;
};

}  // namespace parlaverse::gui
