/*
 * Puts questions to the person and opens files and addresses, by one repeated pattern. An asking
 * or opening function copies the current prompt set, calls the matching member when it is filled,
 * and otherwise falls back to a wx dialog or the desktop. The set is shared state behind a mutex
 * held just for the copy, so a prompt runs unlocked, however long it takes. messageBox stands
 * below that pattern: it shows its dialog without looking at the prompts.
 */
#include "gui/controls/ask.h"

#include <wx/dirdlg.h>
#include <wx/choicdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>  // also declares the generic message dialog
#include <wx/textdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <mutex>

#include "core/conf.h"
#include "core/util.h"
#include "gui/controls/control_util.h"

namespace parlaverse::gui {

namespace {

std::mutex g_mutex;
UserPrompts g_prompts;

wxString caption_or_title(const wxString& caption) {
    return caption.empty() ? wxString::FromUTF8(conf::get_string("Title")) : caption;
}

}  // namespace

void set_user_prompts(UserPrompts prompts) {
    std::lock_guard lock(g_mutex);
    g_prompts = std::move(prompts);
}

// Returns a copy, so the caller runs an answer after the lock is gone. A prompt may therefore call
// set_user_prompts itself, which would deadlock on this non-recursive mutex if it were still held.
UserPrompts user_prompts() {
    std::lock_guard lock(g_mutex);
    return g_prompts;
}

int ask(const wxString& message, long style, wxWindow* parent, const wxString& caption) {
    auto answer = user_prompts().message;
    if (answer) return answer(message, caption_or_title(caption), style, parent);
    return wxMessageBox(message, caption_or_title(caption), style, parent);
}

// Shares the message prompt with ask; having no parent to pass on, it hands that prompt a null
// one.
int tell_quietly(const wxString& message, const wxString& caption, long style) {
    auto answer = user_prompts().message;
    if (answer) return answer(message, caption_or_title(caption), style, nullptr);
    return messageBox(message, caption_or_title(caption), style);
}

std::optional<wxString> ask_text(const wxString& message, const wxString& value, const wxString& caption,
                                 wxWindow* parent) {
    auto answer = user_prompts().text;
    if (answer) return answer(message, caption_or_title(caption), value, parent);
    wxTextEntryDialog dialog(parent, message, caption_or_title(caption), value);
    // Cancel gives no value, while OK on an emptied field gives an empty string, so callers can
    // tell the two apart.
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetValue();
}

std::optional<std::vector<int>> ask_choices(const wxString& message, const std::vector<wxString>& items,
                                            const wxString& caption, wxWindow* parent) {
    auto answer = user_prompts().choices;
    if (answer) return answer(message, caption_or_title(caption), items, parent);
    wxArrayString texts;
    for (const auto& item : items) texts.Add(item);
    wxMultiChoiceDialog dialog(parent, message, caption_or_title(caption), texts);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    std::vector<int> chosen;
    for (int index : dialog.GetSelections()) chosen.push_back(index);
    // Sorting makes the result follow item order whatever order the dialog reports. OK with
    // nothing ticked gives an empty list, not an absent one.
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

FileAnswer ask_file(const FileRequest& request, wxWindow* parent) {
    auto answer = user_prompts().file;
    if (answer) return answer(request, parent);
    // The overwrite question applies to saving alone; an open dialog ignores that field and
    // insists on an existing file.
    long style = request.save ? wxFD_SAVE | (request.overwrite_prompt ? wxFD_OVERWRITE_PROMPT : 0)
                              : wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    wxFileDialog dialog(parent, request.message, wxString::FromUTF8(request.folder),
                        wxString::FromUTF8(request.name), wxString::FromUTF8(request.wildcard),
                        style | wxRESIZE_BORDER);
    dialog.SetFilterIndex(request.filter_index);
    if (dialog.ShowModal() != wxID_OK) return {};
    // The path can differ from the one the dialog holds, since get_dialog_path may append the
    // chosen filter's extension to a saved name.
    return {get_dialog_path(dialog), dialog.GetFilterIndex()};
}

std::string ask_folder(const wxString& message, const std::string& folder, wxWindow* parent) {
    auto answer = user_prompts().folder;
    if (answer) return answer(message, folder, parent);
    wxDirDialog dialog(parent, message, wxString::FromUTF8(folder), wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return {};
    return dialog.GetPath().utf8_string();
}

bool open_file(const std::string& path) {
    auto opener = user_prompts().open_file;
    if (opener) return opener(path);
    return start_file(path).first;
}

bool open_address(const std::string& address) {
    auto opener = user_prompts().open_address;
    if (opener) return opener(address);
    return wxLaunchDefaultBrowser(wxString::FromUTF8(address));
}

bool show_file(const std::string& path) {
    auto opener = user_prompts().show_file;
    if (opener) return opener(path);
    return select_file(path).first;
}

int messageBox(const wxString& message, const wxString& title, long style) {
    auto* dialog = new wxGenericMessageDialog(nullptr, message, title, style);
    int answer = dialog->ShowModal();
    dialog->Destroy();
    // ShowModal answers with window ids such as wxID_YES, but callers test the wxMessageBox
    // results such as wxYES, which are different numbers. wxID_OK, like any id not listed, comes
    // out as wxOK.
    switch (answer) {
        case wxID_YES:
            return wxYES;
        case wxID_NO:
            return wxNO;
        case wxID_CANCEL:
            return wxCANCEL;
        case wxID_HELP:
            return wxHELP;
        default:
            return wxOK;
    }
}

}  // namespace parlaverse::gui
