#pragma once
// The about window, and a message box the program draws itself so that no
// system sound plays with it.

#include <wx/dialog.h>
#include <wx/html/htmlwin.h>

#include <filesystem>
#include <functional>

class wxButton;

namespace parlaverse::gui {

/// Where clicked links go: local files to their default application, other
/// addresses to the web browser. Tests put their own in to watch the routing.
struct LinkOpeners {
    std::function<void(const std::filesystem::path&)> file;  // default: start_file (core/util.h)
    std::function<void(const wxString&)> browser;            // default: wxLaunchDefaultBrowser
};
/// Replaces the openers; an empty member goes back to its default.
void set_link_openers(LinkOpeners openers);
/// Opens a link: a "file://" link opens the file it names (the path
/// URL-decoded twice) in its default application, any other the browser.
void open_link(const wxString& href);

/// The about text: the ABOUT_TEXT template expanded anew, with the program
/// icon put into the in-memory file system where the text shows it.
wxString about_html();

/// The program's about window: the about text over the system window colour,
/// and "Check for &updates", "Send &feedback" (each only when given its
/// action) and OK below. Modal; the caller shows it.
class AboutDialog : public wxDialog {
public:
    AboutDialog(wxWindow* parent, std::function<wxString()> content,
                std::function<void()> on_check_updates = {}, std::function<void()> on_feedback = {});

    wxHtmlWindow* GetHtml() const { return m_html; }
    /// The update and feedback buttons, or null when absent.
    wxButton* GetUpdateButton() const { return m_update; }
    wxButton* GetFeedbackButton() const { return m_feedback; }

private:
    /// Shows the content anew in the current system colours.
    void render();
    /// Sizes the window to the content: at least 550 wide, the text whole.
    void fit_content();

    std::function<wxString()> m_content;
    wxHtmlWindow* m_html = nullptr;
    wxButton* m_update = nullptr;
    wxButton* m_feedback = nullptr;
};

/// Shows a message in a program-drawn box with no parent, modally, with the
/// buttons and icon of the style flags (as wxMessageBox takes them), and
/// returns the answer as wxMessageBox does (wxYES, wxNO, wxOK, wxCANCEL).
int messageBox(const wxString& message, const wxString& title, long style);

}  // namespace parlaverse::gui
