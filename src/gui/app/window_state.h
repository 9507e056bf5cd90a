#pragma once
// What the application window shares with the pages and panels it holds:
// the registry of open databases (one object per file, closed when its last
// consumer lets go), the pages by database, the running archive imports, and
// the window's actions that the "Databases" tab starts. The main window
// implements it; the database list and the pages reach the window only
// through it.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/window.h>

namespace parlaverse {
class SkypeDatabase;
namespace live {
class SkypeArchiveThread;
}
}  // namespace parlaverse

namespace parlaverse::gui {

/// What the "Databases" tab does for the window: each may be empty.
struct DatabaseListActions {
    /// Brings the list in step with the setting DBFiles after files were
    /// added (the file's row, or every row for an empty name).
    std::function<void(const std::string& filename)> update_database_list;
    /// Selects the file's row alone and scrolls it into view.
    std::function<void(const std::string& filename)> select_file;
    /// The paths selected in the list (LastSelectedFiles at exit).
    std::function<std::vector<std::string>()> selected_files;
    /// "&Blank with username", "From Skype on&line" and "From Skype &export"
    /// of the File menu.
    std::function<void()> new_blank;
    std::function<void()> new_from_online;
    std::function<void()> new_from_export;
    /// The theme changed: rows take the list's current colours.
    std::function<void()> refresh_colours;
    /// Whether the list's whole-database export runs, and stopping it
    /// (undone) at exit.
    std::function<bool()> is_exporting;
    std::function<void()> stop_export;
};

class WindowState {
public:
    virtual ~WindowState() = default;

    /// The open database of the file, opening it if needed; null after the
    /// user was told why it could not be opened.
    virtual std::shared_ptr<SkypeDatabase> load_database(const std::string& filename) = 0;
    /// The database page of the file, created and selected if needed; null
    /// when it cannot be opened.
    virtual wxWindow* load_database_page(const std::string& filename) = 0;
    /// The open database of the file, if any, without opening it.
    virtual std::shared_ptr<SkypeDatabase> find_database(const std::string& filename) const = 0;
    /// Registers or releases a consumer of an open database; a database left
    /// without consumers is closed.
    virtual void add_consumer(const std::shared_ptr<SkypeDatabase>& db, const void* consumer) = 0;
    virtual void release_consumer(const std::string& filename, const void* consumer) = 0;
    /// Whether a page shows the file.
    virtual bool has_page(const std::string& filename) const = 0;
    /// Whether an archive import is filling the file (it is then locked
    /// against opening, comparing, exporting, copying, overwriting and deleting).
    virtual bool is_importing(const std::string& filename) const = 0;
    /// Registers the worker of an archive import that fills the file: the
    /// file is locked until remove_import, and the exit flow asks about it,
    /// stops it keeping what it wrote and waits for it.
    virtual void add_import(const std::string& filename, std::shared_ptr<live::SkypeArchiveThread> worker) = 0;
    /// Forgets the import of the file (its worker has ended or been stopped).
    virtual void remove_import(const std::string& filename) = 0;
    /// Keeps the recent-files menu in step with the setting after a change.
    virtual void update_recent_menu() = 0;
    /// The in-memory image store's names, for HTML views ("memory:" + name).
    virtual const std::vector<std::string>& memory_images() const = 0;
    /// The window title and the tabs' close marks, after a page became ready to close.
    virtual void update_notebook_header() {}
    /// The Alt-key accelerators anew, after a page made its tabs.
    virtual void update_accelerators() {}
    /// A database just made from an online login: its page (opened already)
    /// shows the online tab and, unless its login entry syncs by itself,
    /// logs in with the password and synchronises.
    virtual void sync_new_database(const std::string& /*filename*/, const std::string& /*password*/) {}
    /// The "Databases" tab hands the window its actions once made.
    virtual void set_list_actions(DatabaseListActions) {}
};

}  // namespace parlaverse::gui
