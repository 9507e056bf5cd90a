/*
 * Carries out what a person asks to do with database files, as checks, questions and then the
 * change itself. The importing state and the open databases come from the window state, and
 * changes to the list go out through the hooks, so no list control is touched here. An action that
 * is refused or declined returns early, before its main step. Work on the disk comes ahead of the
 * matching change in the list, so a failed copy or deletion leaves the list as it was.
 */
#include "gui/app/dblist/file_actions.h"

#include <wx/window.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/conf.h"
#include "core/database_files.h"
#include "core/log.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "gui/app/dblist/common.h"
#include "gui/app/window_state.h"
#include "gui/controls/ask.h"
#include "search/detection.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

using namespace dblist;

// The state is held by reference and must outlive this object. The hooks are called without a test
// for emptiness, so all three must be set, or the call throws std::bad_function_call.
DatabaseFileActions::DatabaseFileActions(wxWindow* host, WindowState& state, Hooks hooks)
    : m_host(host), m_state(state), m_hooks(std::move(hooks)) {}

int DatabaseFileActions::ask(const std::string& message, long style) const {
    return gui::ask(wx(message), style, m_host);
}

// True means that the person has been told and the caller must stop; the action word goes into the
// message, as in "open", "delete" or "save".
bool DatabaseFileActions::refused_while_importing(const std::string& filename, const char* action) const {
    if (!m_state.is_importing(filename)) return false;
    ask(importing_refusal(filename, action), wxOK | wxICON_WARNING);
    return true;
}

// ---------------------------------------------------------------- opening

void DatabaseFileActions::open(const std::string& filename) {
    if (!fs::exists(filename)) {
        ask(format("Nonexistent file: {}.", filename), wxOK | wxICON_ERROR);
        return;
    }
    if (refused_while_importing(filename, "open")) return;
    // Only a Skype database gets a page; anything else is left as it is on disk.
    if (!m_state.find_database(filename) && !is_skype_database(filename)) {
        // An SQLite file of another program is told as the commands tell it.
        std::string why = foreign_database_reason(filename).value_or(
            format("Could not open {}.\n\nNot a valid SQLITE database?", filename));
        ask(why, wxOK | wxICON_ERROR);
        return;
    }
    // Reached by a file that is already open, which skips the test of its content, or by one that
    // passed it. A file refused above is not listed by this method.
    m_hooks.add(filename);
    m_state.load_database_page(filename);
}

void DatabaseFileActions::open_dialog() {
    FileRequest request;
    request.message = "Open database";
    request.save = false;
    request.wildcard = DB_WILDCARD;
    auto answer = ask_file(request, m_host);
    // An empty path means that the dialog gave no file, so nothing is listed or opened.
    if (answer.path.empty()) return;
    std::string filename = real_path(answer.path).string();
    // Listed before open() runs its checks, so the chosen file is in the list even when open()
    // then refuses to show it. When open() accepts it, the hook is called a second time for the
    // same name.
    m_hooks.add(filename);
    open(filename);
}

// ---------------------------------------------------------------- removing

bool DatabaseFileActions::remove(const std::string& filename) {
    if (ask(format("Remove {} from database list?", filename), wxOK | wxCANCEL | wxICON_WARNING) != wxOK)
        return false;
    m_hooks.remove({filename});
    return true;
}

// Collects the names to drop from those shown and hands them over in one call. Only the kind All
// asks first; the others go ahead at once, and true comes back even when no file matched.
bool DatabaseFileActions::remove_kind(RemoveKind kind, const std::vector<std::string>& shown, bool filtered) {
    std::vector<std::string> drop;
    std::string word;
    switch (kind) {
        case RemoveKind::Missing:
            word = "non-existing file";
            for (const auto& f : shown)
                if (!fs::exists(f)) drop.push_back(f);
            break;
        case RemoveKind::Skype:
        case RemoveKind::NonSkype:
            word = kind == RemoveKind::Skype ? "Skype database" : "non-Skype database";
            for (const auto& f : shown) {
                // A file that is gone from disk counts as not Skype. With one Skype database, one
                // other file and one missing file shown, Skype drops the first and NonSkype drops
                // the other two.
                bool skype = fs::exists(f) && is_skype_database(f, std::nullopt, false);
                if (skype == (kind == RemoveKind::Skype)) drop.push_back(f);
            }
            break;
        case RemoveKind::All:
            word = "database";
            if (ask(format("Are you sure you want to clear the list of all{} databases?",
                           filtered ? " currently shown" : ""),
                    wxOK | wxCANCEL | wxICON_WARNING) != wxOK)
                return false;
            // Without a filter the whole list is emptied in one step and the hook tells the count.
            // With a filter, the hidden files must stay, so only the names shown go on to the
            // common removal below.
            if (!filtered) {
                int64_t count = m_hooks.remove_all();
                status_logged(format("Removed {} from database list.", plural(word, count, commas())));
                return true;
            }
            drop = shown;
            break;
    }
    if (!drop.empty()) m_hooks.remove(drop);
    status_logged(
        format("Removed {} from database list.", plural(word, static_cast<int64_t>(drop.size()), commas())));
    return true;
}

// The order matters: consent, then the refusals for an open or importing file, then the shared
// files, and the database file last, since the count and the folder of the shared files are read
// from it. The password and the list entry go only once the file is gone.
bool DatabaseFileActions::delete_file(const std::string& filename) {
    if (ask(format("Delete {} from disk?", filename), wxOK | wxCANCEL | wxICON_WARNING) != wxOK) return false;
    if (m_state.find_database(filename)) {
        ask(format("{} is currently open in {}, cannot delete.", filename, title()), wxOK | wxICON_WARNING);
        return false;
    }
    if (refused_while_importing(filename, "delete")) return false;
    if (fs::exists(filename) && is_skype_database(filename, std::nullopt, false)) {
        try {
            SkypeDatabase db(filename, false);
            int64_t count = db.get_shared_files_count();
            if (count > 0) {
                int answer = ask(format("Delete shared files stored on disk?\n\n{} has {}.",
                                        db.get_share_path().string(), plural("shared file", count, commas())),
                                 wxYES_NO | wxCANCEL | wxICON_QUESTION);
                // Cancel here stops the whole deletion with nothing removed yet, while No keeps
                // the shared files and goes on to delete the database.
                if (answer == wxCANCEL) return false;
                if (answer == wxYES) db.delete_shared_files();
            }
            // Closed before the file is removed below, because Windows can refuse to delete a file
            // that is still held open.
            db.close();
        } catch (const std::exception& e) {
            // A database that cannot be read does not stop the deletion: the error is logged and
            // the file itself is still removed.
            log::exception(format("Error reading shared files of {}.", filename), e);
        }
    }
    std::error_code ec;
    // With an error code this does not throw, and a file that is already gone is no error, so its
    // password and list entry are still cleared.
    fs::remove(filename, ec);
    if (ec) {
        ask(format("Failed to delete {}:\n\n{}", filename, ec.message()), wxOK | wxICON_ERROR);
        return false;
    }
    // A deleted database leaves no password behind in the credential store.
    try {
        conf::forget_password(filename);
    } catch (const std::exception& e) {
        // Only logged, as the file no longer exists by now and must still leave the list.
        log::exception(format("Error forgetting the password of {}.", filename), e);
    }
    m_hooks.remove({filename});
    return true;
}

// ---------------------------------------------------------------- copies

std::string DatabaseFileActions::save_copy(const std::string& filename) {
    if (!fs::exists(filename)) {
        ask(format("The file \"{}\" does not exist on this computer.", filename), wxOK | wxICON_INFORMATION);
        return {};
    }
    if (refused_while_importing(filename, "save")) return {};
    FileRequest request;
    request.message = "Save a copy...";
    request.folder = fs::path(filename).parent_path().string();
    request.name = fs::path(filename).filename().string();
    request.wildcard = DB_WILDCARD;
    auto answer = ask_file(request, m_host);
    if (answer.path.empty()) return {};
    std::string target = real_path(answer.path).string();
    std::error_code ec;
    // The names are compared first, so choosing the file itself never reaches the copy and leaves
    // the error code clear, which is how the text "same file" is picked below. An existing target
    // is overwritten.
    if (target == filename || !fs::copy_file(filename, target, fs::copy_options::overwrite_existing, ec) ||
        ec) {
        std::string why = ec ? ec.message() : "same file";
        status(format("Error trying to copy {} to {}: {}", filename, target, why));
        ask(format("Failed to copy \"{}\" to \"{}\".", filename, target), wxOK | wxICON_ERROR);
        return {};
    }
    status_logged(format("Saved a copy of {} as {}.", filename, target));
    // The copy is listed first and then given the settings of its source; both changes are covered
    // by the one delayed save that follows.
    m_hooks.add(target);
    database_files::copy_settings(filename, target);
    save_settings_later();
    return target;
}

}  // namespace parlaverse::gui
