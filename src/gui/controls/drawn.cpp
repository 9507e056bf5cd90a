#include "gui/controls/drawn.h"

#include <algorithm>
#include <cmath>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/sizer.h>

namespace parlaverse::gui {

wxString wordwrap(const wxString& text, int width, wxDC& dc, bool breakLongWords, int margin) {
    wxString pad(' ', static_cast<size_t>(std::max(margin, 0)));
    int space = dc.GetTextExtent(" ").x;
    wxArrayString out;
    for (const wxString& line : wxSplit(text, '\n', '\0')) {
        wxArrayInt widths;
        dc.GetPartialTextExtents(line, widths);
        int widest = 0;
        for (size_t i = 1; i < widths.size(); ++i) widest = std::max(widest, widths[i] - widths[i - 1]);
        if (!widths.empty()) widest = std::max(widest, widths[0]);
        int usable = width - (2 * margin + 1) * space - widest;
        size_t n = widths.size(), start = 0, i = 0;
        int start_x = 0;
        long last_space = -1;
        for (; i < n; ++i) {
            if (line[i] == ' ') last_space = static_cast<long>(i);
            if (widths[i] - start_x > usable && (last_space >= 0 || breakLongWords)) {
                if (last_space >= 0) i = std::min(static_cast<size_t>(last_space) + 1, n - 1);
                if (i <= start) i = start + 1;  // always move on by one character at least
                out.push_back(pad + line.Mid(start, i - start) + pad);
                start_x = widths[i - 1];
                start = i;
                last_space = -1;
            }
        }
        out.push_back(pad + line.Mid(start) + pad);
    }
    return wxJoin(out, '\n', '\0');
}

Histogram BuildHistogram(const std::vector<std::pair<std::string, double>>& data, wxSize barsize,
                         const wxColour& colour, double maxval) {
    int step = barsize.x + (barsize.x >= 10 ? 2 : 1);
    int width = static_cast<int>(data.size()) * step + 2;
    int height = barsize.y + 2;
    if (maxval <= 0) {
        maxval = 0;
        for (const auto& [interval, value] : data) maxval = std::max(maxval, value);
    }
    Histogram out;
    out.bitmap = wxBitmap(width, height);
    wxMemoryDC dc(out.bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetPen(wxPen(colour));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, width, height);
    dc.SetBrush(wxBrush(colour));
    for (size_t i = 0; i < data.size(); ++i) {
        double value = data[i].second;
        double ratio = maxval > 0 ? value / maxval : 0;
        double bar_height = barsize.y * ratio + 1;
        if (value != 0) bar_height = std::max(bar_height, 1.5);
        double left = static_cast<double>(i) * step + 2;
        double top = height - bar_height;
        int x = static_cast<int>(left), y = static_cast<int>(top);
        int w = barsize.x, h = static_cast<int>(bar_height);
        dc.DrawRectangle(x, y, w, h);
        out.bars.push_back({x, 1, x + barsize.x, height - 2});
    }
    dc.SelectObject(wxNullBitmap);
    return out;
}

BusyPanel::BusyPanel(wxWindow* parent, const wxString& label) : wxPanel(parent), m_timer(this) {
    Hide();
    SetBackgroundColour(wxColour(110, 110, 110));
    auto* text = new wxStaticText(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize,
                                  wxST_ELLIPSIZE_END | wxALIGN_CENTRE_HORIZONTAL);
    text->SetForegroundColour(*wxWHITE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(text, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(15)));
    SetSizer(sizer);
    wxSize best = GetBestSize();
    wxSize limit(parent->GetClientSize().x / 2, parent->GetClientSize().y * 2 / 3);
    SetSize(std::min(best.x, std::max(limit.x, 1)), std::min(best.y, std::max(limit.y, 1)));
    Layout();
    CentreOnParent();
    Show();
    Raise();
    parent->Refresh();
    parent->Update();
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        Refresh();
        Update();
    });
    m_timer.Start(500);
    if (wxTheApp) wxTheApp->Yield(true);
}

BusyPanel::~BusyPanel() { m_timer.Stop(); }

void BusyPanel::Close() {
    wxWindow* parent = GetParent();
    m_timer.Stop();
    Destroy();
    if (parent) parent->Refresh();
}

}  // namespace parlaverse::gui
