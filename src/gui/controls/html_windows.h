#pragma once
// HTML views on the toolkit's HTML window (the program's templates are
// written for it): one with closable, draggable tabs over one shared view
// (search results), and one that keeps its scroll position across resizes
// and appends (the merge report).

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/aui/auibook.h>
#include <wx/html/htmlwin.h>
#include <wx/panel.h>
#include <wx/timer.h>

namespace parlaverse::gui {

class TabbedHtmlWindow;
/// Posted to the tabbed window's owner when a tab header is double-clicked;
/// GetInt() is the tab's index, GetString() its id.
wxDECLARE_EVENT(EVT_TAB_LEFT_DCLICK, wxCommandEvent);

/// An HTML window that remembers where it was scrolled to, and keeps the
/// same relative place when resized.
class ScrollingHtmlWindow : public wxHtmlWindow {
public:
    ScrollingHtmlWindow(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                        const wxSize& size = wxDefaultSize, long style = wxHW_DEFAULT_STYLE);
    bool SetPage(const wxString& html) override;
    /// Appends; follows the end when the view was there before or the page grew.
    bool AppendToPage(const wxString& html);
    void Scroll(int x, int y) override;

protected:
    void store_position();
    void restore_relative();
    wxPoint m_pos{0, 0};
    wxSize m_range{0, 1};
};

/// A strip of tabs above one HTML view: each tab a record with its own
/// content and scroll position. There is always one tab; with no records it
/// is an empty placeholder showing the default page.
class TabbedHtmlWindow : public wxPanel {
public:
    struct Tab {
        wxString title;
        wxString content;
        std::string id;
        wxPoint scrollpos{0, 0};
        wxSize scrollrange{0, 1};
        std::any info;
    };

    TabbedHtmlWindow(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                     const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "TabbedHtmlWindow");

    void InsertTab(size_t index, const wxString& title, const std::string& id, const wxString& content,
                   std::any info = {});
    Tab* GetTabDataByID(const std::string& id);
    bool SetTabDataByID(const std::string& id, const wxString& title, const wxString& content, std::any info = {},
                        const std::optional<std::string>& new_id = std::nullopt);
    void SetActiveTab(size_t index);
    void SetActiveTabByID(const std::string& id);
    Tab* GetActiveTabData();
    size_t GetTabCount() const { return m_tabs.size(); }
    /// Closes a tab as its close mark does; false when refused.
    bool CloseTab(size_t index);
    void SetDeleteCallback(std::function<void(const Tab&)> callback) { m_on_delete = std::move(callback); }
    void SetDefaultPage(const wxString& content);
    wxHtmlWindow* GetHtmlWindow() const { return m_html; }
    wxAuiNotebook* GetNotebook() const { return m_notebook; }
    /// Titles of the strip's pages, in order.
    std::vector<wxString> GetPageTitles() const;
    bool HasCloseMarks() const;

private:
    void show_active(bool restore_scroll = true);
    void set_close_marks(bool on);

    wxAuiNotebook* m_notebook;
    wxHtmlWindow* m_html;
    std::vector<Tab> m_tabs;
    wxString m_default_page;
    std::function<void(const Tab&)> m_on_delete;
    int m_drag_from = -1;
    bool m_internal = false;
};

}  // namespace parlaverse::gui
