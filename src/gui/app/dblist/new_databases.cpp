/*
 * Makes a new database file in three ways, each handing a file that is kept to the add hook and
 * then to the open hook. All three take their path from choose_path, where an empty string means
 * give up. The blank database is made on the spot and the online one through m_login, while an
 * archive import stays in m_imports, keyed by its file path, until finish_import takes it out. The
 * import's worker only queues its results, so m_imports is touched on the window thread alone.
 */
#include "gui/app/dblist/new_databases.h"

#include <wx/weakref.h>
#include <wx/window.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/conf.h"
#include "core/log.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "gui/app/dblist/common.h"
#include "gui/app/window_state.h"
#include "gui/controls/ask.h"
#include "gui/controls/dialogs.h"
#include "gui/controls/drawn.h"
#include "gui/app/login_dialog.h"
#include "live/archive_thread.h"
#include "live/online_database.h"
#include "live/skype_export.h"
#include "search/detection.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

using namespace dblist;

namespace {

const char* const ARCHIVE_WILDCARD =
    "Skype export (*.json;*.tar)|*.json;*.tar|JSON file (*.json)|*.json|TAR archive (*.tar)|*.tar|All "
    "files|*.*";

}  // namespace

// An archive import: its worker (also registered with the window), the
// database it fills and the progress window.
struct NewDatabases::Import {
    // Must be joined before db goes, as it works on db through a plain pointer. Members are
    // destroyed in reverse order, db before worker, so the destructor and finish_import both join
    // explicitly.
    std::shared_ptr<live::SkypeArchiveThread> worker;
    std::unique_ptr<live::SkypeExport> db;
    ProgressWindow* progress = nullptr;
    // The answer to "Keep created database file?", empty while nothing was asked; an import that
    // ends without a question is kept.
    std::optional<bool> keep;
};

NewDatabases::NewDatabases(wxWindow* host, WindowState& state, Hooks hooks)
    : m_host(host), m_state(state), m_hooks(std::move(hooks)) {}

NewDatabases::~NewDatabases() {
    // Stops and joins while m_imports is still whole: the databases the workers write to are
    // destroyed only after this body.
    for (auto& [filename, import] : m_imports) {
        import->worker->stop(false);
        import->worker->join();
        if (import->progress) import->progress->Destroy();
    }
}

// ---------------------------------------------------------------- blank

void NewDatabases::create_blank() {
    std::optional<wxString> username = ask_text("Enter Skype username for new database:", "", "", m_host);
    if (!username) return;
    std::string name = utf8(*username);
    // Trims blanks at both ends: "  bob " becomes "bob " and then "bob". For a name of blanks
    // alone the first erase takes everything, the second starts at npos + 1 = 0, and the empty
    // name ends the creation.
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name.empty()) return;
    fs::path proposed = make_db_path(name);
    std::error_code ec;
    // A failure here is ignored; the save dialog still lets the user pick another folder.
    fs::create_directories(proposed.parent_path(), ec);
    std::string filename = choose_path(proposed);
    if (filename.empty()) return;
    auto* busy = new BusyPanel(m_host, "Creating new database...");
    log::info("Creating new blank database {} for user '{}'.", filename, name);
    try {
        SkypeDatabase db(filename, true, true);
        db.ensure_schema();
        db.insert_account(
            Row(std::make_shared<RowHeader>(std::vector<std::string>{"skypename"}), {Value(name)}));
        db.update_accountinfo();
        db.close();
    } catch (...) {
        // The database object is already destroyed by the unwinding when this runs, so the
        // half-made file can be removed before the exception goes on.
        busy->Close();
        fs::remove(filename, ec);
        throw;  // on to the program's handler of unexpected errors
    }
    busy->Close();
    m_hooks.add(filename);
    m_hooks.open(filename);
}

// ---------------------------------------------------------------- online

void NewDatabases::create_from_online() {
    if (m_login.running()) return;
    LoginDialog dialog(m_host, "Log in to Skype online");
    if (dialog.ShowModal() != wxID_OK) return;
    std::string name = utf8(dialog.Username()), password = utf8(dialog.Password());
    if (name.empty() || password.empty()) return;
    fs::path proposed = make_db_path(name);
    std::error_code ec;
    fs::create_directories(proposed.parent_path(), ec);
    std::string filename = choose_path(proposed);
    if (filename.empty()) return;
    // A weak reference, since the panel can be destroyed with its parent before the login ends;
    // both callbacks below test it first.
    wxWeakRef<BusyPanel> busy = new BusyPanel(m_host, wx(format("Logging in as '{}'.", name)));
    m_login.start(
        this, "Logging in",
        [name, password, filename](const std::atomic<bool>&) {
            live::create_online_database(name, password, filename);
        },
        [this, name, password, filename, busy](std::exception_ptr error) {
            if (busy) busy->Close();
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const Error& e) {
                    // Only a refused login is told to the user here; other kinds of Error, and
                    // exceptions that are no Error, leave this callback.
                    if (e.kind() != "LoginFailed") throw;  // on to the program's handler
                    ask(wx(format("Failed to log in as '{}':\n\n{}", name, e.what())), wxOK | wxICON_ERROR,
                        m_host);
                }
                return;
            }
            // What the database already holds is its account alone: the
            // first sync need not look through older chats.
            conf::set_login_option(filename, "sync_older", false);
            conf::save();
            // The option is saved before the page opens and the synchronising starts, so that both
            // find it in place.
            m_hooks.add(filename);
            m_hooks.open(filename);
            m_state.sync_new_database(filename, password);
        },
        [busy] {
            if (busy) busy->Close();
        });
}

std::string NewDatabases::choose_path(const fs::path& proposed) const {
    FileRequest request;
    request.message = "Save new database";
    request.folder = proposed.parent_path().string();
    request.name = proposed.filename().string();
    request.wildcard = DB_WILDCARD;
    auto answer = ask_file(request, m_host);
    if (answer.path.empty()) return {};
    // Resolved before the checks, so that the path compared with open and importing files is the
    // one returned and later used as the key in m_imports.
    std::string filename = real_path(answer.path).string();
    if (m_state.find_database(filename) || m_state.is_importing(filename)) {
        ask(wx(format("{} is currently open in {}, cannot overwrite.", filename, title())),
            wxOK | wxICON_WARNING, m_host);
        return {};
    }
    return filename;
}

// ---------------------------------------------------------------- archive

void NewDatabases::create_from_archive() {
    FileRequest request;
    request.message = "Open Skype export archive";
    request.save = false;
    request.wildcard = ARCHIVE_WILDCARD;
    auto answer = ask_file(request, m_host);
    if (!answer.path.empty()) create_from_archive(answer.path);
}

void NewDatabases::create_from_archive(const std::string& archive) {
    std::optional<std::string> account;
    try {
        account = live::export_get_account(archive);
    } catch (const std::exception& e) {
        // A file that cannot be read leaves the account empty and so ends in the same warning as
        // an archive without a user name.
        log::exception(format("Error reading Skype export {}.", archive), e);
    }
    if (!account || account->empty()) {
        ask(wx(format("No Skype username found in {}.", archive)), wxOK | wxICON_WARNING, m_host);
        return;
    }
    fs::path proposed = make_db_path(*account, fs::path(archive).parent_path());
    std::string filename = choose_path(proposed);
    if (filename.empty()) return;
    // Held locally until everything is set up: an exception before it moves into m_imports leaves
    // no import registered.
    auto import = std::make_unique<Import>();
    try {
        import->db = std::make_unique<live::SkypeExport>(archive, filename);
    } catch (...) {
        std::error_code ec;
        fs::remove(filename, ec);
        throw;
    }
    // The import may end while the question is asked: the answer then finds
    // no import to stop (and the progress window sees that it went).
    wxWindow* top = wxGetTopLevelParent(m_host);
    import->progress = new ProgressWindow(top, "Import progress", "Creating new database from Skype export.", 100,
                                          true, [this, filename] {
                                              if (ask("Cancel import?", wxOK | wxCANCEL | wxICON_QUESTION, m_host) !=
                                                  wxOK)
                                                  return false;
    // Looked up by path instead of captured, because finish_import may have destroyed the import
    // during the question. Stopping does not remove it from the map; that waits for the result
    // marked "done".
    auto it = m_imports.find(filename);
    if (it != m_imports.end()) it->second->worker->stop_work(false);
    return true;
});
wxRect area = top->GetScreenRect();
wxSize size = import->progress->GetSize();
import->progress->Move(area.GetRight() - size.x, area.GetBottom() - size.y);
import->progress->Pulse();
status("Creating new database from Skype export.");
log::info("Creating new database {} from Skype export {}, user '{}'.", filename, archive, *account);
// Results come on the worker's thread and are queued to this object,
// whose queue goes with it; it joins the worker before it goes.
    import->worker = std::make_shared<live::SkypeArchiveThread>([this, filename](WorkRecord result) {
        CallAfter([this, filename, result = std::move(result)] { on_import_result(filename, result);
    }  // namespace parlaverse::gui
);
});
// Both are taken before the move below empties the local pointer; the objects themselves stay
// where they are.
live::SkypeArchiveThread& worker = *import->worker;
live::SkypeExport* db = import->db.get();
m_state.add_import(filename, import->worker);
m_imports[filename] = std::move(import);
worker.work(WorkRecord().set("action", "parse").set("db", db));
}

void NewDatabases::on_import_result(const std::string& filename, const WorkRecord& result) {
    auto it = m_imports.find(filename);
    // A result still queued when its import was finished is dropped here.
    if (it == m_imports.end()) return;
    Import& import = *it->second;
    // Clearing the pointer keeps finish_import from destroying the window a second time and makes
    // later counts skip it.
    auto close_progress = [&] {
        if (import.progress) import.progress->Destroy();
        import.progress = nullptr;
    };
    // The answer is only stored here; the file is kept or deleted once a result says "done", which
    // may be this same one. With both an error and a stop in one result, only the error's question
    // is asked.
    if (const auto* error = result.get<std::string>("error")) {
        close_progress();
        set_status("Error parsing Skype export");
        std::string text = result.value_or<std::string>("error_short", *error);
        import.keep = ask(wx(format("Error parsing Skype export:\n{}\n\nKeep created database file?", text)),
                          wxYES_NO | wxICON_WARNING, m_host) == wxYES;
    } else if (result.has("stop")) {
        close_progress();
        set_status("");
        import.keep =
            ask(wx(format("Keep created database file?\n\nChoosing \"No\" will delete\n{}.", filename)),
                wxYES_NO | wxICON_QUESTION, m_host) == wxYES;
    }
    if (result.value_or("done", false)) {
        finish_import(filename, import.keep.value_or(true));
        // finish_import has destroyed the import, so the reference to it must not be used from
        // here on.
        return;
    }
    if (const auto* counts = result.get<std::map<std::string, int64_t>>("counts")) {
        std::vector<std::string> parts;
        for (const auto& [key, count] : *counts) {
            // Keys are plural words: "new_chats" loses its last letter and its underscore and goes
            // to plural() as "new chat".
            std::string word = key.empty() ? key : key.substr(0, key.size() - 1);
            std::replace(word.begin(), word.end(), '_', ' ');
            parts.push_back(plural(word, count, commas()));
        }
        std::string text;
        for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
        if (import.progress) import.progress->SetMessage(wx(format("Parsed {}.", text)));
    }
}

void NewDatabases::finish_import(const std::string& filename, bool keep) {
    auto it = m_imports.find(filename);
    if (it == m_imports.end()) return;
    // Moved out before the erase, so the import lives to the end of this method while
    // is_importing() no longer counts it.
    std::unique_ptr<Import> import = std::move(it->second);
    m_imports.erase(it);
    import->worker->stop(false);
    // Done before the reset below, so that the window holds no share of the worker that would put
    // off the join.
    m_state.remove_import(filename);
    import->worker.reset();  // joins: the worker has posted its last result
    if (import->progress) import->progress->Destroy();
    set_status("");
    if (!keep) {
        try {
            import->db->delete_shared_files();
        } catch (const std::exception& e) {
            // The shared files are deleted while the database is still open; a failure is logged
            // and the database file is removed all the same.
            log::exception(format("Error deleting shared files of {}.", filename), e);
        }
        import->db->close();
        std::error_code ec;
        fs::remove(filename, ec);
        return;
    }
    import->db->close();
    import->db.reset();
    // The import's own database is closed and destroyed by now, so the page opens the file with no
    // second user of it here.
    m_hooks.add(filename);
    m_hooks.open(filename);
}

}  // namespace parlaverse::gui
