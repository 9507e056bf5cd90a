#pragma once
// The actions of the "Databases" tab on its files: opening one in its page,
// removing files from the list (one, or a kind of them), deleting one from
// disk and saving a copy. Each asks first where the person must agree, and
// refuses in words a file that is open or that an import fills.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class wxWindow;

namespace parlaverse::gui {

class WindowState;

/// The file actions; what they change in the list goes through the hooks.
class DatabaseFileActions {
public:
    /// Which of the files shown "&Remove..." takes out of the list.
    enum class RemoveKind { Missing, Skype, NonSkype, All };

    /// What the actions hand to the tab.
    struct Hooks {
        /// Lists the file, or refreshes its row; whether it was new or changed.
        std::function<bool(const std::string& filename)> add;
        /// Takes the files out of the list and the settings that name them.
        std::function<void(const std::vector<std::string>& filenames)> remove;
        /// Empties the list; how many files it held.
        std::function<int64_t()> remove_all;
    };

    /// host: the window the questions and dialogs belong to.
    DatabaseFileActions(wxWindow* host, WindowState& state, Hooks hooks);

    /// Lists the file and opens its page, once it is known to be a Skype
    /// database that no import fills (else the person is told why).
    void open(const std::string& filename);
    /// Opens a database chosen in an open-file dialog.
    void open_dialog();
    /// Takes the file out of the list, after asking; whether it went.
    bool remove(const std::string& filename);
    /// Takes the files of the kind out of the list, of those shown (all of
    /// them when the list is not filtered); false when the person declined.
    bool remove_kind(RemoveKind kind, const std::vector<std::string>& shown, bool filtered);
    /// Deletes the file from disk after asking (and its shared files, if
    /// the person wants), forgets its password and takes it out of the
    /// list; whether it went.
    bool delete_file(const std::string& filename);
    /// Copies the file to a path chosen in a save dialog and lists the copy
    /// with the settings remembered of the file; the copy's path, empty
    /// when none was made.
    std::string save_copy(const std::string& filename);

private:
    int ask(const std::string& message, long style) const;
    /// Tells why the action is refused while an import fills the file;
    /// whether it was.
    bool refused_while_importing(const std::string& filename, const char* action) const;

    wxWindow* m_host;
    WindowState& m_state;
    Hooks m_hooks;
};

}  // namespace parlaverse::gui
