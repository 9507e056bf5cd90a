/*
 * Asks for a user name and password in a small modal dialog, and decides whether an HTML export
 * with shared files may start without login data. The dialog keeps no result of its own: the
 * caller reads the texts from the fields after the modal loop, so it must do that before the
 * dialog is destroyed. The export check shares nothing with the dialog and works from the
 * settings, the live login and the stored password.
 */
#include "gui/app/login_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/conf.h"
#include "db/skype_database.h"
#include "gui/accel/wx_accel.h"
#include "gui/controls/ask.h"

namespace parlaverse::gui {

LoginDialog::LoginDialog(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
    auto* grid = new wxFlexGridSizer(2, FromDIP(wxSize(10, 8)));
    grid->AddGrowableCol(1);
    auto* user_label = new wxStaticText(this, wxID_ANY, "&Username:");
    m_user = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(FromDIP(200), -1));
    auto* password_label = new wxStaticText(this, wxID_ANY, "&Password:");
    m_password = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(FromDIP(200), -1),
                                wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    grid->Add(user_label, wxSizerFlags().CentreVertical());
    grid->Add(m_user, wxSizerFlags(1).Expand());
    grid->Add(password_label, wxSizerFlags().CentreVertical());
    grid->Add(m_password, wxSizerFlags(1).Expand());

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(grid, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(10)));
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL),
               wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(10)));
    SetSizerAndFit(sizer);
    // Enter in the password field is the OK button.
    m_password->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
        // Binding the key replaces the default button's part, so the validators and the data
        // transfer have to run here before the dialog ends.
        if (Validate() && TransferDataFromWindow()) EndModal(wxID_OK);
    });
    accel::accelerate(this);
    CentreOnParent();
    m_user->SetFocus();
}

wxString LoginDialog::Username() const { return m_user->GetValue().Strip(wxString::both); }

wxString LoginDialog::Password() const { return m_password->GetValue().Strip(wxString::both); }

// The tests run from cheap to costly: settings first, then the live login, then the credential
// store, and the question comes only when all of them fail.
bool check_shared_files_export_login(SkypeDatabase& db, wxWindow* parent) {
    if (!conf::get_bool("SharedContentPromptAutoLogin")) return true;
    // With all three downloads switched off no login is needed, so there is nothing to ask.
    if (!conf::get_bool("SharedImageAutoDownload") && !conf::get_bool("SharedAudioVideoAutoDownload") &&
        !conf::get_bool("SharedFileAutoDownload"))
        return true;
    if (db.live().is_logged_in()) return true;
    try {
        if (conf::get_stored_password(db.filename())) return true;
    } catch (const std::exception&) {
        // An unreadable credential store is no login: ask as without one.
    }
    int answer = ask(
        "You have selected to export HTML with shared files in subfolder, but the database does not have "
        "login information for downloading shared files and media.\n\nAre you sure you want to continue?",
        wxOK | wxCANCEL | wxICON_INFORMATION, parent);
    // Only an explicit Cancel stops the export.
    return answer != wxCANCEL;
}

}  // namespace parlaverse::gui
