#pragma once
// The about window, and a message box the program draws itself so that no
// system sound plays with it.

#include <wx/dialog.h>
#include <wx/html/htmlwin.h>

#include <filesystem>
#include <functional>

class wxButton;

namespace parlaverse::gui {

/// Opens a link through open_file or open_address (ask.h): a "file://" link
/// opens the file it names (the path URL-decoded twice) when it lies in the
/// resource folder, an address of a safe scheme the browser.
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

}  // namespace parlaverse::gui
