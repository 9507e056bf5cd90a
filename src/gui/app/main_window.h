#pragma once
// The program's one top-level window: the tab strip with the "Databases"
// tab, one tab per open database and the log tab; the menus, the recent
// files, the options, the tray icon with its quick search window, the
// in-memory images of the HTML views, dropped files, and the flows that
// close a tab or the program without losing work.

#include <wx/aui/auibook.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/taskbar.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/app/window_state.h"
#include "gui/controls/colour_manager.h"
#include "gui/frame/guibase.h"

namespace parlaverse::gui {

class DatabasePage;
class EntryDialog;
class OpenDatabaseEvent;
class RecentFiles;

/// The tab strip: tabs cannot be dragged, and its colours follow the theme.
class TabStrip : public wxAuiNotebook, public ColourProperties {
public:
    TabStrip(wxWindow* parent, long style);
    bool SetColourProperty(const std::string& prop, const wxColour& colour) override;
};

/// Files dropped on a window go to the main window's open_files.
class FileDrop : public wxFileDropTarget {
public:
    explicit FileDrop(class MainWindow* window) : m_window(window) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& filenames) override;

private:
    class MainWindow* m_window;
};

/// The rectangle wanted, made no larger than the area and moved inside it.
wxRect fit_into(wxRect wanted, const wxRect& area);

class MainWindow : public TemplateFrameMixIn, public WindowState {
public:
    MainWindow();
    ~MainWindow() override;

    // WindowState
    std::shared_ptr<SkypeDatabase> load_database(const std::string& filename) override;
    wxWindow* load_database_page(const std::string& filename) override;
    std::shared_ptr<SkypeDatabase> find_database(const std::string& filename) const override;
    void add_consumer(const std::shared_ptr<SkypeDatabase>& db, const void* consumer) override;
    void release_consumer(const std::string& filename, const void* consumer) override;
    bool has_page(const std::string& filename) const override;
    bool is_importing(const std::string& filename) const override;
    void update_recent_menu() override;
    const std::vector<std::string>& memory_images() const override { return m_memory_images; }
    void set_list_actions(DatabaseListActions actions) override;
    void sync_new_database(const std::string& filename, const std::string& password) override;
    void add_import(const std::string& filename, std::shared_ptr<live::SkypeArchiveThread> worker) override;
    void remove_import(const std::string& filename) override;

    /// The title for a new tab: a long one as ".." and its last
    /// MaxTabTitleLength characters, " (1)", " (2)".. added while taken.
    std::string get_unique_tab_title(const std::string& title) const;
    /// The window title and the close marks, after the active tab changed.
    void update_notebook_header() override;
    void update_accelerators() override { UpdateAccelerators(); }
    /// Closes the page as its close mark would; false when it stays.
    bool close_page(wxWindow* page);
    /// Adds the files to the database list, then opens each in its page.
    void open_files(const std::vector<std::string>& files);
    /// Asks about running and unsaved work, then saves and closes everything.
    void on_exit(wxCommandEvent& event) override;

    void hide_to_tray();
    void restore_from_tray();
    /// Shows or removes the tray icon, as the setting TrayIconEnabled.
    void set_tray_icon(bool on);
    bool is_hidden_to_tray() const { return m_hidden_to_tray; }
    /// Runs the quick search for the text, as its window does on Enter.
    void quick_search(const std::string& text);
    /// Asks, then empties the search history everywhere.
    void clear_search_history();
    /// Refills the in-memory images (the help pictures take the theme's tint).
    void fill_memory_images();

    wxAuiNotebook* notebook() const { return m_notebook; }
    wxWindow* databases_tab() const { return m_databases_tab; }
    wxPanel* log_panel() const { return m_log_panel; }
    EntryDialog* quick_search_window() const { return m_quick_search; }
    wxTaskBarIcon* tray_icon() const { return m_tray.get(); }
    FileDrop* drop_target() const { return m_drop; }
    RecentFiles* recent_files() const { return m_recent.get(); }
    const std::vector<DatabasePage*>& database_pages() const { return m_database_pages; }
    const std::vector<wxWindow*>& visited_pages() const { return m_visited; }

private:
    void create_menu();
    void place_window();
    void on_page_changed(wxAuiNotebookEvent& event);
    void on_open_database(OpenDatabaseEvent& event);
    void on_size(wxSizeEvent& event);
    void on_move(wxMoveEvent& event);
    void on_sys_colour_change(wxSysColourChangedEvent& event);
    void adapt_grid_colours();
    void toggle_log_tab();
    void show_options();
    /// The page takes its leave: consumers released, pointers and lists updated.
    void forget_page(wxWindow* page);
    std::string subtitle(wxWindow* page) const;
    bool is_closable(wxWindow* page) const;
    void add_to_list(const std::vector<std::string>& files);

    TabStrip* m_notebook = nullptr;
    wxWindow* m_databases_tab = nullptr;
    wxPanel* m_log_panel = nullptr;
    wxMenuItem* m_menu_log = nullptr;
    wxMenuItem* m_menu_console = nullptr;
    wxMenuItem* m_menu_tray = nullptr;
    wxMenuItem* m_menu_to_tray = nullptr;
    std::unique_ptr<RecentFiles> m_recent;
    std::unique_ptr<wxTaskBarIcon> m_tray;
    bool m_tray_available = false;
    bool m_hidden_to_tray = false;
    EntryDialog* m_quick_search = nullptr;
    wxFileDialog* m_open_dialog = nullptr;
    FileDrop* m_drop = nullptr;
    DatabaseListActions m_list;

    std::map<std::string, std::shared_ptr<SkypeDatabase>> m_databases;
    std::vector<DatabasePage*> m_database_pages;
    DatabasePage* m_latest_page = nullptr;
    std::vector<wxWindow*> m_visited;
    std::map<std::string, std::shared_ptr<live::SkypeArchiveThread>> m_imports;
    std::vector<std::string> m_memory_images;
    bool m_exiting = false;
};

/// The content of the "Databases" tab.
wxWindow* make_databases_tab(wxWindow* parent, WindowState& state);

}  // namespace parlaverse::gui
