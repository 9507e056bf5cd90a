#pragma once
// The window's questions and messages to the user go through replaceable
// functions, so that tests can answer them without a modal loop: message
// boxes, text entries and file dialogs.

#include <wx/string.h>
#include <wx/window.h>

#include <functional>
#include <optional>
#include <string>

namespace parlaverse::gui {

/// Asks or tells in a message box (wxMessageBox's style flags); the answer
/// is wxOK, wxCANCEL, wxYES or wxNO. The caption is the program title.
using AskFunction = std::function<int(const wxString& message, long style, wxWindow* parent)>;

int ask(const wxString& message, long style = wxOK | wxICON_INFORMATION, wxWindow* parent = nullptr);
/// Replaces the function ask() calls (an empty one restores wxMessageBox).
void set_ask_function(AskFunction function);

/// A text entry (OK, Cancel) with the value given; absent when cancelled.
/// An empty caption is the program title.
using AskTextFunction = std::function<std::optional<wxString>(
    const wxString& message, const wxString& caption, const wxString& value, wxWindow* parent)>;
std::optional<wxString> ask_text(const wxString& message, const wxString& value = "",
                                 const wxString& caption = "", wxWindow* parent = nullptr);
/// Replaces the function ask_text() calls (an empty one restores the dialog).
void set_ask_text_function(AskTextFunction function);

/// A file chosen in a save dialog.
struct FileRequest {
    wxString message;
    std::string folder, name, wildcard;
    int filter_index = 0;
    bool overwrite_prompt = true;
};
struct FileAnswer {
    std::string path;  // empty: cancelled
    int filter_index = 0;
};
using AskFileFunction = std::function<FileAnswer(const FileRequest& request, wxWindow* parent)>;
FileAnswer ask_file(const FileRequest& request, wxWindow* parent = nullptr);
/// Replaces the function ask_file() calls (an empty one restores the dialog).
void set_ask_file_function(AskFileFunction function);

}  // namespace parlaverse::gui
