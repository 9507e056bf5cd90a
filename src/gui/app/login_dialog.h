#pragma once
// Logging in to the online service from a dialog of its own (a new database
// from an online login), and the question an HTML export with a files
// folder asks first when the database could not download what it shows.

#include <wx/dialog.h>

#include <memory>

class wxTextCtrl;

namespace parlaverse {
class SkypeDatabase;
}

namespace parlaverse::gui {

/// A user name and a hidden password, with OK and Cancel; the user name has
/// the focus, and the labels' underlined letters reach their fields.
class LoginDialog : public wxDialog {
public:
    explicit LoginDialog(wxWindow* parent, const wxString& title = "Log in");
    /// The texts without surrounding blanks.
    wxString Username() const;
    wxString Password() const;

    wxTextCtrl* username_ctrl() const { return m_user; }
    wxTextCtrl* password_ctrl() const { return m_password; }

private:
    wxTextCtrl* m_user;
    wxTextCtrl* m_password;
};

/// Whether an HTML export with shared files in a subfolder may go on: true
/// unless the settings ask to download shared content, the database has no
/// login and no remembered password, and the person answers Cancel.
bool check_shared_files_export_login(SkypeDatabase& db, wxWindow* parent);

}  // namespace parlaverse::gui
