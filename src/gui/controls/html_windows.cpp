/*
 * Shows HTML in two windows that remember where the reader was. The first stores its scroll place
 * and range in scroll units and scales them to the new range after a resize. The second keeps a
 * vector of tab records beside a notebook whose pages are empty panels. Record i belongs to page
 * i, and a single HTML view below the strip is refilled from the active record. Opening, closing
 * and selecting tabs from code raises m_internal around the notebook calls, so that the
 * page-changed handler stays quiet until records and pages agree again, and then calls
 * show_active.
 */
#include "gui/controls/html_windows.h"

#include <algorithm>

#include <wx/aui/tabmdi.h>
#include <wx/settings.h>
#include <wx/sizer.h>

namespace parlaverse::gui {

wxDEFINE_EVENT(EVT_TAB_LEFT_DCLICK, wxCommandEvent);

namespace {

// The same relative place in a new range: the stored position over the
// stored range, at most 1, times the new range.
int relative(int pos, int range, int new_range) {
    // An empty range counts as the start, which also keeps the division from zero. Position 30 in
    // a range of 120 becomes 20 in a new range of 80.
    double ratio = range > 0 ? std::min(1.0, static_cast<double>(pos) / range) : 0;
    return static_cast<int>(ratio * new_range);
}

}  // namespace

// --------------------------------------------------------- ScrollingHtmlWindow

ScrollingHtmlWindow::ScrollingHtmlWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                         long style)
    : wxHtmlWindow(parent, id, pos, size, style) {
    // The event arrives before the view has moved. Skip lets the base window scroll, and CallAfter
    // reads the position once that is done.
    Bind(wxEVT_SCROLLWIN_THUMBTRACK, [this](wxScrollWinEvent& e) {
        e.Skip();
        CallAfter([this] { store_position(); });
    });
    Bind(wxEVT_SCROLLWIN_THUMBRELEASE, [this](wxScrollWinEvent& e) {
        e.Skip();
        CallAfter([this] { store_position(); });
    });
    Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
        e.Skip();
        CallAfter([this] { store_position(); });
    });
    // The base window must first lay the page out for its new size, since the new range is not
    // known until then.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        CallAfter([this] { restore_relative(); });
    });
}

// Keeps the position with the range it was measured in, both in scroll units: 1600 virtual pixels
// at 16 pixels a unit make a range of 100. The unit is 0 on an axis that does not scroll, hence
// the tests before dividing.
void ScrollingHtmlWindow::store_position() {
    m_pos = GetViewStart();
    wxSize virt = GetVirtualSize();
    int ux = 1, uy = 1;
    GetScrollPixelsPerUnit(&ux, &uy);
    m_range = wxSize(ux ? virt.x / ux : 0, uy ? virt.y / uy : 1);
}

// Leaves m_pos and m_range as they are and calls the base Scroll, not the override that would
// store the result. A run of resizes is thus measured from the same stored place, and rounding
// does not add up.
void ScrollingHtmlWindow::restore_relative() {
    wxSize virt = GetVirtualSize();
    int ux = 1, uy = 1;
    GetScrollPixelsPerUnit(&ux, &uy);
    wxSize range(ux ? virt.x / ux : 0, uy ? virt.y / uy : 1);
    wxHtmlWindow::Scroll(relative(m_pos.x, m_range.x, range.x), relative(m_pos.y, m_range.y, range.y));
}

// The stored place belongs to the old page and is reset first, or the next resize would carry it
// over to the new one.
bool ScrollingHtmlWindow::SetPage(const wxString& html) {
    m_pos = wxPoint(0, 0);
    m_range = wxSize(0, 1);
    return wxHtmlWindow::SetPage(html);
}

// The position, range and thumb size are read before appending, because the new text changes them.
// With position 70, thumb 30 and range 100 the view was at its end, so it follows the new text; at
// position 40 it goes back to 40. A page without a scroll bar has 0 for all three and counts as
// being at its end. Passing -1 leaves the horizontal position alone, and the freeze hides the
// jump.
bool ScrollingHtmlWindow::AppendToPage(const wxString& html) {
    Freeze();
    int y = GetViewStart().y;
    int range = GetScrollRange(wxVERTICAL), page = GetScrollThumb(wxVERTICAL);
    bool ok = wxHtmlWindow::AppendToPage(html);
    bool at_end = y + page >= range;
    if (GetScrollThumb(wxVERTICAL) != page || at_end) {
        wxHtmlWindow::Scroll(-1, GetScrollRange(wxVERTICAL));
    } else {
        wxHtmlWindow::Scroll(-1, y);
    }
    Thaw();
    // The base Scroll calls above bypass the override, so the new place is stored here.
    store_position();
    return ok;
}

void ScrollingHtmlWindow::Scroll(int x, int y) {
    wxHtmlWindow::Scroll(x, y);
    store_position();
}

// ------------------------------------------------------------ TabbedHtmlWindow

TabbedHtmlWindow::TabbedHtmlWindow(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                   long style, const wxString& name)
    : wxPanel(parent, id, pos, size, style | wxTAB_TRAVERSAL, name) {
    // The notebook serves as a strip of headers: its pages are tiny empty panels, and its height
    // is held to the strip so that the sizer gives the rest to m_html.
    m_notebook = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   wxAUI_NB_TOP | wxAUI_NB_TAB_MOVE | wxAUI_NB_MIDDLE_CLICK_CLOSE |
                                       wxAUI_NB_SCROLL_BUTTONS);
    m_notebook->SetArtProvider(new wxAuiSimpleTabArt);  // slanted tabs
    m_notebook->SetTabCtrlHeight(FromDIP(27));
    // The placeholder page is added before the page-changed handler is bound, as that handler uses
    // m_html, which is not there yet.
    m_notebook->AddPage(new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxSize(1, 1)), "");
    m_notebook->SetMinSize(wxSize(-1, FromDIP(27) + 1));
    m_html = new wxHtmlWindow(this);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    m_html->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_notebook, wxSizerFlags().Expand());
    sizer->Add(m_html, wxSizerFlags(1).Expand());
    SetSizer(sizer);

    // The veto stops the notebook from deleting the page itself. CloseTab removes record and page
    // together, after the notebook has finished with its own event.
    m_notebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, [this](wxAuiNotebookEvent& event) {
        event.Veto();
        int index = event.GetSelection();
        CallAfter([this, index] { CloseTab(static_cast<size_t>(index)); });
    });
    m_notebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, [this](wxAuiNotebookEvent& event) {
        if (m_internal) return;
        show_active();
        // The owner gets a copy that names this window as its source, so it need not know the
        // inner notebook.
        wxAuiNotebookEvent copy(event);
        copy.SetEventObject(this);
        if (GetParent()) wxPostEvent(GetParent(), copy);
    });
    m_notebook->Bind(wxEVT_AUINOTEBOOK_BEGIN_DRAG, [this](wxAuiNotebookEvent& event) {
        event.Skip();
        m_drag_from = event.GetSelection();
    });
    m_notebook->Bind(wxEVT_AUINOTEBOOK_END_DRAG, [this](wxAuiNotebookEvent& event) {
        event.Skip();
        if (m_drag_from < 0 || m_tabs.empty()) return;
        size_t from = static_cast<size_t>(m_drag_from);
        size_t to = std::min(static_cast<size_t>(std::max(m_notebook->GetSelection(), 0)), m_tabs.size() - 1);
        m_drag_from = -1;
        if (from < m_tabs.size() && from != to) std::swap(m_tabs[from], m_tabs[to]);
    });
    // A double-click on a tab header tells the owner which tab it was.
    for (wxWindow* child : m_notebook->GetChildren()) {
        auto* strip = dynamic_cast<wxAuiTabCtrl*>(child);
        if (!strip) continue;
        strip->Bind(wxEVT_LEFT_DCLICK, [this, strip](wxMouseEvent& event) {
            event.Skip();
            wxWindow* page = nullptr;
            if (!strip->TabHitTest(event.GetX(), event.GetY(), &page) || !page) return;
            int index = m_notebook->GetPageIndex(page);
            // The placeholder has page index 0 but no record, so a double-click on it posts
            // nothing.
            if (index < 0 || static_cast<size_t>(index) >= m_tabs.size()) return;
            wxCommandEvent dclick(EVT_TAB_LEFT_DCLICK, GetId());
            dclick.SetEventObject(this);
            dclick.SetInt(index);
            dclick.SetString(wxString::FromUTF8(m_tabs[static_cast<size_t>(index)].id));
            if (GetParent()) wxPostEvent(GetParent(), dclick);
        });
    }
    // The stored scroll place of the active tab follows every scroll.
    auto store = [this](wxEvent& e) {
        e.Skip();
        // Deferred until the view has scrolled; the active tab is looked up at that moment.
        CallAfter([this] {
            if (Tab* tab = GetActiveTabData()) {
                tab->scrollpos = m_html->GetViewStart();
                int ux = 1, uy = 1;
                m_html->GetScrollPixelsPerUnit(&ux, &uy);
                wxSize virt = m_html->GetVirtualSize();
                tab->scrollrange = wxSize(ux ? virt.x / ux : 0, uy ? virt.y / uy : 1);
            }
        });
    };
    m_html->Bind(wxEVT_SCROLLWIN_THUMBRELEASE, store);
    m_html->Bind(wxEVT_SCROLLWIN_LINEDOWN, store);
    m_html->Bind(wxEVT_SCROLLWIN_LINEUP, store);
    m_html->Bind(wxEVT_MOUSEWHEEL, store);
    m_html->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        wxTimer* timer = new wxTimer();
        timer->Bind(wxEVT_TIMER, [this, timer](wxTimerEvent&) {
            // Scales the stored place to the new range without changing the record, so repeated
            // resizes start from the same figures.
            if (Tab* tab = GetActiveTabData()) {
                int ux = 1, uy = 1;
                m_html->GetScrollPixelsPerUnit(&ux, &uy);
                wxSize virt = m_html->GetVirtualSize();
                wxSize range(ux ? virt.x / ux : 0, uy ? virt.y / uy : 1);
                m_html->Scroll(relative(tab->scrollpos.x, tab->scrollrange.x, range.x),
                               relative(tab->scrollpos.y, tab->scrollrange.y, range.y));
            }
            delete timer;
        });
        timer->StartOnce(50);
    });
}

// With no records this gives one empty title, that of the placeholder.
std::vector<wxString> TabbedHtmlWindow::GetPageTitles() const {
    std::vector<wxString> out;
    for (size_t i = 0; i < m_notebook->GetPageCount(); ++i) out.push_back(m_notebook->GetPageText(i));
    return out;
}

bool TabbedHtmlWindow::HasCloseMarks() const { return m_notebook->HasFlag(wxAUI_NB_CLOSE_ON_ALL_TABS); }

void TabbedHtmlWindow::set_close_marks(bool on) {
    long style = m_notebook->GetWindowStyleFlag();
    style = on ? (style | wxAUI_NB_CLOSE_ON_ALL_TABS) : (style & ~wxAUI_NB_CLOSE_ON_ALL_TABS);
    m_notebook->SetWindowStyleFlag(style);
    m_notebook->Refresh();
}

// An index past the end appends. The first record takes over the placeholder page, while later
// ones insert a page of their own and select it. Inserting may move the records in memory, so
// pointers from GetTabDataByID or GetActiveTabData must not be kept across this call.
void TabbedHtmlWindow::InsertTab(size_t index, const wxString& title, const std::string& id,
                                 const wxString& content, std::any info) {
    index = std::min(index, m_tabs.size());
    m_tabs.insert(m_tabs.begin() + static_cast<long>(index), Tab{title, content, id, {0, 0}, {0, 1}, std::move(info)});
    m_internal = true;
    if (m_tabs.size() > 1) {
        m_notebook->InsertPage(index, new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxSize(1, 1)), title, true);
    } else {
        m_notebook->SetPageText(0, title);
        set_close_marks(true);
    }
    m_internal = false;
    m_html->Freeze();
    // A new tab starts at the top, so there is no scroll place to restore.
    show_active(false);
    m_html->Thaw();
}

TabbedHtmlWindow::Tab* TabbedHtmlWindow::GetTabDataByID(const std::string& id) {
    auto it = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const Tab& t) { return t.id == id; });
    return it == m_tabs.end() ? nullptr : &*it;
}

// Changes the first record with this id, or returns false and changes nothing. The stored scroll
// place stays; info is replaced even when the caller leaves it out, which empties it.
bool TabbedHtmlWindow::SetTabDataByID(const std::string& id, const wxString& title, const wxString& content,
                                      std::any info, const std::optional<std::string>& new_id) {
    auto it = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const Tab& t) { return t.id == id; });
    if (it == m_tabs.end()) return false;
    it->title = title;
    it->content = content;
    it->info = std::move(info);
    if (new_id) it->id = *new_id;
    size_t index = static_cast<size_t>(it - m_tabs.begin());
    m_notebook->SetPageText(index, title);
    if (static_cast<int>(index) == m_notebook->GetSelection()) show_active();
    return true;
}

// The page-changed handler is muted, so the owner gets no event for a selection made here, and the
// view is refreshed directly.
void TabbedHtmlWindow::SetActiveTab(size_t index) {
    if (index >= m_tabs.size()) return;
    m_internal = true;
    m_notebook->SetSelection(index);
    m_internal = false;
    show_active();
}

void TabbedHtmlWindow::SetActiveTabByID(const std::string& id) {
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        if (m_tabs[i].id == id) return SetActiveTab(i);
    }
}

// Null while the placeholder stands alone: its page is selected, but there is no record behind it.
TabbedHtmlWindow::Tab* TabbedHtmlWindow::GetActiveTabData() {
    int sel = m_notebook->GetSelection();
    if (sel < 0 || static_cast<size_t>(sel) >= m_tabs.size()) return nullptr;
    return &m_tabs[static_cast<size_t>(sel)];
}

void TabbedHtmlWindow::SetDefaultPage(const wxString& content) {
    m_default_page = content;
    if (m_tabs.empty()) m_html->SetPage(content);
}

void TabbedHtmlWindow::show_active(bool restore_scroll) {
    Tab* tab = GetActiveTabData();
    if (!tab) {
        m_html->SetPage(m_default_page);
        return;
    }
    // The page is set before scrolling, since a stored place has meaning only in the laid-out
    // page.
    m_html->SetPage(tab->content);
    if (restore_scroll) m_html->Scroll(tab->scrollpos.x, tab->scrollpos.y);
}

bool TabbedHtmlWindow::CloseTab(size_t index) {
    if (m_tabs.empty() || index >= m_tabs.size()) return false;
    // A copy, because the callback at the end receives the record after it has left the vector.
    Tab removed = m_tabs[index];
    m_tabs.erase(m_tabs.begin() + static_cast<long>(index));
    m_internal = true;
    if (m_notebook->GetPageCount() == 1) {
        // The last page stays, as the empty placeholder.
        m_notebook->SetPageText(0, "");
        set_close_marks(false);
    } else {
        int selection = m_notebook->GetSelection();
        m_notebook->DeletePage(index);
        // Keeps the selected index unless it now lies past the end: closing the last of three tabs
        // while it is selected turns index 2 into 1.
        int next = std::min(selection, static_cast<int>(m_notebook->GetPageCount()) - 1);
        m_notebook->SetSelection(static_cast<size_t>(std::max(next, 0)));
    }
    m_internal = false;
    show_active();
    // Called last, when records, strip and view agree again.
    if (m_on_delete) m_on_delete(removed);
    return true;
}

}  // namespace parlaverse::gui
