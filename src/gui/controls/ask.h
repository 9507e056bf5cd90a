#pragma once
// What the window asks of the person and what it opens for them: message
// boxes, text entries, file and folder dialogs, files in their default
// application and addresses in the browser. Every window unit goes through
// these functions, and one replaceable set of answers stands behind them, so
// that tests answer without a modal loop and watch what would have opened.

#include <wx/string.h>
#include <wx/window.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace parlaverse::gui {

/// A file chosen in an open or save dialog.
struct FileRequest {
    wxString message;
    std::string folder, name, wildcard;
    int filter_index = 0;
    bool save = true;              // else an open dialog of an existing file
    bool overwrite_prompt = true;  // save dialogs only
};
struct FileAnswer {
    std::string path;  // empty: cancelled
    int filter_index = 0;
};

/// The answers behind the functions below. An empty member asks with the
/// toolkit's own dialog, or opens with the desktop's default application.
struct UserPrompts {
    /// A message box with wxMessageBox's style flags; wxOK, wxCANCEL, wxYES or wxNO.
    std::function<int(const wxString& message, const wxString& caption, long style, wxWindow* parent)>
        message;
    /// A text entry; absent when cancelled.
    std::function<std::optional<wxString>(const wxString& message, const wxString& caption,
                                          const wxString& value, wxWindow* parent)>
        text;
    /// A choice of any number of items; the chosen indexes, absent when cancelled.
    std::function<std::optional<std::vector<int>>(const wxString& message, const wxString& caption,
                                                  const std::vector<wxString>& items, wxWindow* parent)>
        choices;
    std::function<FileAnswer(const FileRequest& request, wxWindow* parent)> file;
    /// A folder; empty when cancelled.
    std::function<std::string(const wxString& message, const std::string& folder, wxWindow* parent)> folder;
    /// Opening a file or folder, and an address; whether it started.
    std::function<bool(const std::string& path)> open_file;
    std::function<bool(const std::string& address)> open_address;
    /// Showing a file selected in its folder, in the file manager.
    std::function<bool(const std::string& path)> show_file;
};

/// Replaces the answers (an empty member restores its default); the current ones.
void set_user_prompts(UserPrompts prompts);
UserPrompts user_prompts();

/// Asks or tells in a message box; an empty caption is the program title.
int ask(const wxString& message, long style = wxOK | wxICON_INFORMATION, wxWindow* parent = nullptr,
        const wxString& caption = "");
/// The same in a box the program draws itself, which plays no sound: for
/// notices while reading, such as a stored file that is missing.
int tell_quietly(const wxString& message, const wxString& caption, long style);
/// A text entry (OK, Cancel) with the value given; absent when cancelled.
std::optional<wxString> ask_text(const wxString& message, const wxString& value = "",
                                 const wxString& caption = "", wxWindow* parent = nullptr);
/// A multiple choice (OK, Cancel) over the items; the chosen indexes in
/// item order, absent when cancelled.
std::optional<std::vector<int>> ask_choices(const wxString& message, const std::vector<wxString>& items,
                                            const wxString& caption = "", wxWindow* parent = nullptr);
FileAnswer ask_file(const FileRequest& request, wxWindow* parent = nullptr);
std::string ask_folder(const wxString& message, const std::string& folder = "", wxWindow* parent = nullptr);
/// Opens a file or folder in its default application, an address in the browser.
bool open_file(const std::string& path);
bool open_address(const std::string& address);
/// Shows the file selected in its folder, in the file manager.
bool show_file(const std::string& path);

/// The program-drawn message box with no parent, modal, with the buttons and
/// icon of the style flags; answers as wxMessageBox does.
int messageBox(const wxString& message, const wxString& title, long style);

}  // namespace parlaverse::gui
