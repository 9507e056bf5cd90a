/*
 * Builds the about window and its text, and handles clicks on the links in it. The dialog keeps a
 * function that yields the HTML and calls it anew on each render, so the page follows the system
 * colours; about_html can supply that text from a template. After the first render the window is
 * sized once to the laid-out page. Link clicks go to open_link, which tells a local file from an
 * address.
 */
#include "gui/app/about_dialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/html/htmlcell.h>
#include <wx/msgdlg.h>  // also declares the generic message dialog
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "core/conf.h"
#include "core/util.h"
#include "export/template.h"
#include "export/template_texts.h"
#include "gui/controls/ask.h"
#include "gui/images/images.h"
#include "message/render.h"

namespace fs = std::filesystem;

namespace parlaverse::gui {

namespace {

// The in-memory file system holds the pictures HTML views show; the about
// text shows the program icon, which the main window's store may not hold yet.
void ensure_memory_image(const wxString& name, const wxImage& picture) {
    if (!wxFileSystem::HasHandlerForPath("memory:x")) wxFileSystem::AddHandler(new wxMemoryFSHandler);
    wxFileSystem fs;
    // Adding a name the store already holds is an error in wxWidgets, so the name is tried first.
    // OpenFile hands over the file object, or null when there is none.
    std::unique_ptr<wxFSFile> existing(fs.OpenFile("memory:" + name));
    if (!existing) wxMemoryFSHandler::AddFile(name, picture, wxBITMAP_TYPE_PNG);
}

wxString hex(const wxColour& colour) { return colour.GetAsString(wxC2S_HTML_SYNTAX); }

}  // namespace

void open_link(const wxString& href) {
    // The text's own files are those of the program's resources (the licences).
    fs::path resources = fs::path(conf::get_string("ResourceDirectory")).lexically_normal();
    LinkAction action = link_action(href.utf8_string(), [&](const std::string& path) {
        // Both paths are normalised and compared as text. With resources in "/app/res",
        // "/app/res/a.txt" gives "a.txt" and is accepted, while "/app/res/../b.txt" gives
        // "../b.txt" and is refused; an empty result means that no relative path exists.
        auto relative = fs::path(path).lexically_normal().lexically_relative(resources);
        return !relative.empty() && *relative.begin() != "..";
    });
    if (action.kind == LinkAction::File)
        (void)open_file(action.target);
    else if (action.kind == LinkAction::Address)
        (void)open_address(action.target);
}

wxString about_html() {
    std::string icon = wxString::FromUTF8(conf::get_string("Title")).Lower().utf8_string() + ".png";
    ensure_memory_image(wxString::FromUTF8(icon), images::image("Icon48x48_32bit"));
    ScriptMap values{{"icon", icon}};
    std::filesystem::path licences =
        std::filesystem::path(conf::get_string("ResourceDirectory")) / "3rd-party licenses.txt";
    std::error_code ec;
    // With the error code given, a failed check counts as a missing file instead of throwing, and
    // the template then gets no "licences" value.
    if (std::filesystem::exists(licences, ec)) values.emplace_back("licences", path_to_url(licences));
    return wxString::FromUTF8(Template(template_text("ABOUT_TEXT"), true, true).expand({}, values));
}

AboutDialog::AboutDialog(wxWindow* parent, std::function<wxString()> content,
                         std::function<void()> on_check_updates, std::function<void()> on_feedback)
    : wxDialog(parent, wxID_ANY, wxString::Format("About %s", wxString::FromUTF8(conf::get_string("Title"))),
               wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX),
      m_content(std::move(content)) {
    m_html = new wxHtmlWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    if (on_check_updates) {
        // The check runs while this window stays open.
        m_update = new wxButton(this, wxID_ANY, "Check for &updates");
        m_update->Bind(wxEVT_BUTTON, [action = std::move(on_check_updates)](wxCommandEvent&) { action(); });
        buttons->Add(m_update);
        buttons->AddSpacer(FromDIP(50));
    }
    if (on_feedback) {
        // The form opens once this window is gone, on the next turn of the loop.
        m_feedback = new wxButton(this, wxID_ANY, "Send &feedback");
        m_feedback->Bind(wxEVT_BUTTON, [this, action = std::move(on_feedback)](wxCommandEvent&) {
            if (IsModal())
                EndModal(wxID_CANCEL);
            else
                Close();
            // Queued on the application and not on this dialog, whose own pending calls go when it
            // is destroyed.
            wxTheApp->CallAfter(action);
        });
        buttons->Add(m_feedback);
        buttons->AddSpacer(FromDIP(50));
    }
    auto* ok = new wxButton(this, wxID_OK);
    ok->SetDefault();
    buttons->Add(ok);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_html, 1, wxEXPAND);
    sizer->Add(buttons, 0, wxALIGN_CENTER | wxALL, 8);
    SetSizer(sizer);

    m_html->Bind(wxEVT_HTML_LINK_CLICKED,
                 [](wxHtmlLinkEvent& event) { open_link(event.GetLinkInfo().GetHref()); });
    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        event.Skip();
        // Drawn only after the colour event has been handled in full, the skipped part included.
        CallAfter([this] { render(); });
    });

    // fit_content measures the cells that SetPage creates in render, and it needs the sizer set
    // above, so this order must stay.
    render();
    fit_content();
    CentreOnParent();
}

void AboutDialog::render() {
    wxColour background = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    m_html->SetBackgroundColour(background);
    m_html->SetPage(wxString::Format("<body bgcolor=\"%s\" text=\"%s\">%s</body>", hex(background), hex(text),
                                     m_content ? m_content() : wxString()));
}

void AboutDialog::fit_content() {
    constexpr int MIN_WIDTH = 550;
    wxHtmlContainerCell* cell = m_html->GetInternalRepresentation();
    // The button row may need more than the minimum: a sizer asking for 620 gives 620, one asking
    // for 430 gives 550.
    int width = std::max(MIN_WIDTH, GetSizer()->CalcMin().x);
    // The height depends on where the lines break, so the cells are laid out at this width before
    // it is read.
    cell->Layout(width);
    // A picture or an unbreakable line can be wider than the width asked for.
    int content_width = std::max(width, cell->GetWidth());
    // The whole text in view, without a scroll bar.
    m_html->SetMinSize(wxSize(content_width, cell->GetHeight() + 10));
    m_html->SetInitialSize(wxSize(content_width, cell->GetHeight() + 10));
    Fit();
}

}  // namespace parlaverse::gui
