#pragma once
// New databases from the "Databases" tab: a blank one with the account's
// user name alone, made at once under a busy panel; one from a login to the
// online service, made beside the window thread and then synchronised by
// its page; or one filled from an export archive of the online service by
// its worker (SkypeArchiveThread), with a progress window whose Cancel asks
// first. A new database joins the list and opens in its page.

#include <wx/event.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/worker.h"
#include "gui/app/operation.h"

class wxWindow;

namespace parlaverse::gui {

class WindowState;

/// The creation of new databases. Each running archive import is also
/// registered with the window (WindowState::add_import), which locks its
/// file; its results are queued to this object on the window thread, and it
/// stops and waits for every import when it goes.
class NewDatabases : public wxEvtHandler {
public:
    /// What creation hands to the tab.
    struct Hooks {
        /// Lists the new file.
        std::function<void(const std::string& filename)> add;
        /// Opens the new file's page.
        std::function<void(const std::string& filename)> open;
    };

    /// host: the window that dialogs, the busy panel and the progress
    /// windows belong to.
    NewDatabases(wxWindow* host, WindowState& state, Hooks hooks);
    ~NewDatabases() override;
    NewDatabases(const NewDatabases&) = delete;
    NewDatabases& operator=(const NewDatabases&) = delete;

    /// Asks for the user name and the file, and makes the blank database.
    void create_blank();
    /// Asks for the login in a dialog and the file, logs in and makes the
    /// database with the account; its page then synchronises it.
    void create_from_online();
    /// Whether a login for a new database runs.
    bool is_logging_in() const { return m_login.running(); }
    /// Creates a database from an export archive chosen in a dialog.
    void create_from_archive();
    /// Creates a database from the archive (no dialog for it); the save
    /// dialog still confirms the new path.
    void create_from_archive(const std::string& archive);
    /// Whether an archive import started here runs.
    bool is_importing() const { return !m_imports.empty(); }

private:
    struct Import;

    /// The path a new database goes to, chosen in the save dialog from the
    /// proposed one; empty when cancelled or when the file is in use.
    std::string choose_path(const std::filesystem::path& proposed) const;
    void on_import_result(const std::string& filename, const WorkRecord& result);
    void finish_import(const std::string& filename, bool keep);

    wxWindow* m_host;
    WindowState& m_state;
    Hooks m_hooks;
    std::map<std::string, std::unique_ptr<Import>> m_imports;
    // The login and making of a database from the online service; stopped
    // and waited for when this goes.
    Operation m_login;
};

}  // namespace parlaverse::gui
