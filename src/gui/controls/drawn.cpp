/*
 * Provides text wrapping, a bar chart bitmap, a busy notice laid over a window, and a button that
 * paints a bold label, a note and an image itself. The button rests on wrap_texts, which stores
 * the wrapped texts and their extents; the best size and the painting both use these, so it must
 * run after each change of label, note or width. Mouse and key handlers only set state flags and
 * repaint, and clicks of either kind leave through post_click.
 */
#include "gui/controls/drawn.h"

#include <algorithm>
#include <cmath>

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <wx/sizer.h>

namespace parlaverse::gui {

// Wraps each line by the running widths of its characters, breaking after the last space before
// the overrun. With 10-pixel characters, no margin and a width of 100, usable is 80: "aaaa bbbb
// cccc" overruns at 90 on the last b and breaks after the first space, then again after the
// second, giving three lines.
wxString wordwrap(const wxString& text, int width, wxDC& dc, bool breakLongWords, int margin) {
    wxString pad(' ', static_cast<size_t>(std::max(margin, 0)));
    int space = dc.GetTextExtent(" ").x;
    wxArrayString out;
    for (const wxString& line : wxSplit(text, '\n', '\0')) {
        wxArrayInt widths;
        dc.GetPartialTextExtents(line, widths);
        int widest = 0;
        // The extents are cumulative, so a character's own width is the difference between
        // neighbours; the first one is handled apart below.
        for (size_t i = 1; i < widths.size(); ++i) widest = std::max(widest, widths[i] - widths[i - 1]);
        if (!widths.empty()) widest = std::max(widest, widths[0]);
        // Sets aside the margin spaces on both sides, one further space, and the widest character,
        // since an overrun is noticed only once a character has passed the limit.
        int usable = width - (2 * margin + 1) * space - widest;
        size_t n = widths.size(), start = 0, i = 0;
        int start_x = 0;
        long last_space = -1;
        for (; i < n; ++i) {
            if (line[i] == ' ') last_space = static_cast<long>(i);
            // Without a space to break at, a long word runs past the width unless breakLongWords
            // allows a cut inside it.
            if (widths[i] - start_x > usable && (last_space >= 0 || breakLongWords)) {
                // The space stays at the end of the line it closes, so the next line starts with a
                // word.
                if (last_space >= 0) i = std::min(static_cast<size_t>(last_space) + 1, n - 1);
                if (i <= start) i = start + 1;  // always move on by one character at least
                out.push_back(pad + line.Mid(start, i - start) + pad);
                // Later widths are measured from here, because the extents go on counting from the
                // start of the unwrapped line.
                start_x = widths[i - 1];
                start = i;
                last_space = -1;
            }
        }
        // The rest after the last break, or the whole line when nothing had to be broken.
        out.push_back(pad + line.Mid(start) + pad);
    }
    return wxJoin(out, '\n', '\0');
}

// Draws one bar per value inside a frame and returns the bitmap with an area for each bar. For
// bars of 10 by 50 and the values 5 and 10, the step is 12 and the bitmap 26 by 52; the bars start
// at x 2 and 14 and are 26 and 51 high.
Histogram BuildHistogram(const std::vector<std::pair<std::string, double>>& data, wxSize barsize,
                         const wxColour& colour, double maxval) {
    int step = barsize.x + (barsize.x >= 10 ? 2 : 1);
    int width = static_cast<int>(data.size()) * step + 2;
    int height = barsize.y + 2;
    // Without a positive maximum the largest value sets the scale; passing one lets several charts
    // share a scale. It stays 0 when no value is positive, which the ratio below guards against
    // dividing by.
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
        // Keeps small values visible: in a bitmap 52 high, a zero bar falls on row 51, the frame's
        // own bottom line, while 1.5 lifts the bar to row 50.
        if (value != 0) bar_height = std::max(bar_height, 1.5);
        double left = static_cast<double>(i) * step + 2;
        double top = height - bar_height;
        int x = static_cast<int>(left), y = static_cast<int>(top);
        int w = barsize.x, h = static_cast<int>(bar_height);
        dc.DrawRectangle(x, y, w, h);
        // Records the edges of the whole column and not of the drawn bar, so a low bar has as
        // large an area as a high one: 2, 1, 12, 50 for the first in the example.
        out.bars.push_back({x, 1, x + barsize.x, height - 2});
    }
    // The bitmap must be released from the drawing context before it is used elsewhere.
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
    // Takes at most half the parent's width and two thirds of its height, so 400 by 400 in a
    // parent of 800 by 600, and at least one pixel when the parent has no size yet.
    SetSize(std::min(best.x, std::max(limit.x, 1)), std::min(best.y, std::max(limit.y, 1)));
    Layout();
    CentreOnParent();
    Show();
    Raise();
    parent->Refresh();
    parent->Update();
    // Repaints twice a second while events are being handled.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        Refresh();
        Update();
    });
    m_timer.Start(500);
    // Painted now, without running other handlers: work on the window
    // thread that follows still shows the panel.
    Update();
}

BusyPanel::~BusyPanel() { m_timer.Stop(); }

void BusyPanel::Close() {
    // The parent is fetched first because Destroy deletes a child window at once; after it no
    // member may be touched, and the caller's pointer is dead.
    wxWindow* parent = GetParent();
    m_timer.Stop();
    Destroy();
    if (parent) parent->Refresh();
}

// ------------------------------------------------------------------ NoteButton

namespace {
// Pixels between edge, image and texts. The 20 and 30 in DoGetBestSize are two and three of these
// written out, so they have to change with it.
constexpr int PAD = 10;
}

NoteButton::NoteButton(wxWindow* parent, const wxString& label, const wxString& note, const wxBitmap& bmp,
                       wxWindowID id, const wxPoint& pos, const wxSize& size, long style, const wxString& name)
    : wxControl(parent, id, pos, size, style | wxBORDER_NONE | wxWANTS_CHARS, wxDefaultValidator, name),
      m_label(label),
      m_note(note),
      m_bitmap(bmp) {
    // Needed by the buffered paint context in on_paint, which covers the whole area itself and so
    // avoids flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (m_bitmap.IsOk()) m_bitmap_grey = wxBitmap(m_bitmap.ConvertToImage().ConvertToGreyscale());
    SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    if (!HasFlag(wxBORDER_RAISED)) SetCursor(wxCursor(wxCURSOR_HAND));
    // Must come before SetInitialSize, which asks for the best size and thereby for the extents
    // measured here.
    wrap_texts();
    SetInitialSize(size);
    Bind(wxEVT_PAINT, &NoteButton::on_paint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        // A new width can change the line breaks and so the height needed. Only then is the parent
        // laid out again; without the comparison each layout could set off the next. The layout is
        // deferred so it does not run inside the size event.
        wxString before = m_wrapped_label + m_wrapped_note;
        wrap_texts();
        Refresh();
        if (m_wrapped_label + m_wrapped_note != before) {
            InvalidateBestSize();
            if (GetParent()) GetParent()->CallAfter([parent = GetParent()] { parent->Layout(); });
        }
    });
    Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent&) {
        m_hover = true;
        Refresh();
    });
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent&) {
        m_hover = false;
        Refresh();
    });
    // The second press of a quick pair comes as a double-click: a click as well.
    for (const auto& press : {wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK})
        Bind(press, [this](wxMouseEvent&) {
            if (!m_enabled) return;
            m_pressed = true;
            // With the mouse captured, the release arrives even outside the button, where it
            // counts as no click.
            CaptureMouse();
            SetFocus();
            Refresh();
        });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
        // The capture may have been lost meanwhile, and releasing it without holding it is an
        // error in the toolkit.
        if (HasCapture()) ReleaseMouse();
        bool click = m_pressed && GetClientRect().Contains(event.GetPosition());
        m_pressed = false;
        Refresh();
        // Comes last, when the state is settled, because the click handler may do anything, even
        // close the window.
        if (click) post_click();
    });
    // A window that captures the mouse has to handle this event; here the press is dropped without
    // a click.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_pressed = false; });
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        e.Skip();
        Refresh();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        e.Skip();
        // The release of the space bar will go to another window, so the pressed look is ended
        // here.
        m_space = false;
        Refresh();
    });
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        int key = event.GetKeyCode();
        // Combinations with Alt are passed on, as are other keys. The three click keys are not
        // skipped, and the click is deferred until the key event is over.
        if (!event.AltDown() && (key == WXK_SPACE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER)) {
            if (key == WXK_SPACE) m_space = true;
            Refresh();
            CallAfter([this] { post_click(); });
            return;
        }
        event.Skip();
    });
    Bind(wxEVT_KEY_UP, [this](wxKeyEvent& event) {
        event.Skip();
        if (event.GetKeyCode() == WXK_SPACE) {
            m_space = false;
            Refresh();
        }
    });
}

void NoteButton::post_click() {
    // Tested again here because a click from the keyboard comes later, when the button may have
    // been disabled.
    if (!m_enabled) return;
    wxCommandEvent event(wxEVT_BUTTON, GetId());
    event.SetEventObject(this);
    GetEventHandler()->ProcessEvent(event);
}

// The order matters: the best size is computed from the extents that wrapping leaves. The parent's
// layout is not redone here.
void NoteButton::SetLabel(const wxString& label) {
    m_label = label;
    wrap_texts();
    InvalidateBestSize();
    Refresh();
}

void NoteButton::SetNote(const wxString& note) {
    m_note = note;
    wrap_texts();
    InvalidateBestSize();
    Refresh();
}

bool NoteButton::Enable(bool enable) {
    // The result tells whether the state changed, and an unchanged state causes no repaint.
    if (enable == m_enabled) return false;
    m_enabled = enable;
    wxControl::Enable(enable);
    Refresh();
    return true;
}

void NoteButton::wrap_texts() {
    wxSize size = GetSize();
    int bmp_w = m_bitmap.IsOk() ? m_bitmap.GetWidth() : 0;
    // What is left beside three pads and the image: a button 300 wide with a 32-pixel image has
    // 238 for text.
    int width = size.x - PAD - (PAD + bmp_w + PAD);
    auto measure = [&](wxDC& dc) {
        // Measured in bold because on_paint draws the label in bold.
        wxFont bold = GetFont().Bold();
        dc.SetFont(bold);
        m_wrapped_label = wordwrap(m_label, width, dc);
        wxString plain = m_wrapped_label;
        // Only the first ampersand is removed, just as on_paint does, so the extent matches the
        // text drawn.
        plain.Replace("&", "", false);
        m_extent_label = dc.GetMultiLineTextExtent(plain);
        dc.SetFont(GetFont());
        m_wrapped_note = wordwrap(m_note, width, dc);
        m_extent_note = m_note.empty() ? wxSize() : dc.GetMultiLineTextExtent(m_wrapped_note);
    };
    // Before the first layout the size is too small to wrap to, so a width of 500 is assumed,
    // measured on a scratch bitmap. The lambda holds width by reference and therefore sees the new
    // value.
    if (size.x <= 20 || size.y <= 20) {
        wxBitmap scratch(500, 100);
        wxMemoryDC dc(scratch);
        width = 500 - PAD - (PAD + bmp_w + PAD);
        measure(dc);
    } else {
        wxClientDC dc(this);
        measure(dc);
    }
}

// The width starts from the current one, so long text makes the button higher and not wider. A
// label 16 high and a note 32 high need 78 with three pads; a 32-pixel image alone would need 52.
wxSize NoteButton::DoGetBestSize() const {
    wxSize best = GetSize();
    int bw = m_bitmap.IsOk() ? m_bitmap.GetWidth() : 0, bh = m_bitmap.IsOk() ? m_bitmap.GetHeight() : 0;
    best.x = std::max({best.x, 40, bw + 20});
    best.y = std::max({40, bh + 20, m_extent_label.y + m_extent_note.y + 30});
    return best;
}

void NoteButton::on_paint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    wxSize size = GetClientSize();
    // Tested after clearing, so a tiny button still gets its background.
    if (!IsShown() || size.x <= 20 || size.y <= 20) return;
    int bw = m_bitmap.IsOk() ? m_bitmap.GetWidth() : 0, bh = m_bitmap.IsOk() ? m_bitmap.GetHeight() : 0;
    int content_w = bw + PAD + std::max(m_extent_label.x, m_extent_note.x);
    int content_h = std::max(bh, m_extent_label.y + PAD + m_extent_note.y);
    int x = PAD, y = PAD;
    long align = GetWindowStyle() & (wxALIGN_RIGHT | wxALIGN_CENTRE_HORIZONTAL | wxALIGN_BOTTOM | wxALIGN_CENTRE_VERTICAL);
    if (align & wxALIGN_CENTRE_HORIZONTAL) x += std::max(0, (size.x - 2 * PAD - content_w) / 2);
    if (align & wxALIGN_CENTRE_VERTICAL) y += std::max(0, (size.y - 2 * PAD - content_h) / 2);
    if (align & wxALIGN_BOTTOM) y += std::max(0, size.y - 2 * PAD - content_h);
    // The pressed look goes before the raised border, and that before the hover border; only one
    // of them is drawn. It also shifts the content by a pixel down and right.
    bool pressed = m_pressed || (HasFocus() && m_space);
    if (pressed) {
        dc.SetPen(wxPen(wxColour(128, 128, 128)));
        dc.DrawLine(0, 0, size.x, 0);
        dc.DrawLine(0, 0, 0, size.y);
        x += 1;
        y += 1;
    } else if (HasFlag(wxBORDER_RAISED)) {
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT)));
        dc.DrawLine(0, 0, size.x - 1, 0);
        dc.DrawLine(0, 0, 0, size.y - 1);
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DLIGHT)));
        dc.DrawLine(1, 1, size.x - 2, 1);
        dc.DrawLine(1, 1, 1, size.y - 2);
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DDKSHADOW)));
        dc.DrawLine(0, size.y - 1, size.x, size.y - 1);
        dc.DrawLine(size.x - 1, 0, size.x - 1, size.y);
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
        dc.DrawLine(1, size.y - 2, size.x - 1, size.y - 2);
        dc.DrawLine(size.x - 2, 1, size.x - 2, size.y - 1);
    } else if (m_hover && m_enabled) {
        // A white highlight would vanish on a white background, so grey takes its place.
        bool white_bg = GetBackgroundColour() == *wxWHITE;
        dc.SetPen(wxPen(white_bg ? wxColour(158, 158, 158) : *wxWHITE));
        dc.DrawLine(0, 0, size.x - 1, 0);
        dc.DrawLine(0, 0, 0, size.y - 1);
        dc.SetPen(wxPen(wxColour(64, 64, 64)));
        dc.DrawLine(0, size.y - 1, size.x, size.y - 1);
        dc.DrawLine(size.x - 1, 0, size.x - 1, size.y);
        dc.SetPen(wxPen(wxColour(128, 128, 128)));
        dc.DrawLine(1, size.y - 2, size.x - 1, size.y - 2);
        dc.DrawLine(size.x - 2, 1, size.x - 2, size.y - 1);
    }
    if (HasFocus()) {
        dc.SetPen(wxPen(GetForegroundColour(), 1, wxPENSTYLE_DOT));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawRectangle(4, 4, size.x - 8, size.y - 8);
    }
    bool right = align & wxALIGN_RIGHT;
    // With right alignment the image stands at the right edge and the text to its left: at a width
    // of 300, a 32-pixel image starts at 258 and a text 100 wide at 148. Otherwise the text
    // follows the image, or starts at x when there is none.
    int bmp_x = right ? size.x - PAD - bw : x;
    int text_x = right ? bmp_x - PAD - std::max(m_extent_label.x, m_extent_note.x) : x + bw + (bw ? PAD : 0);
    if (m_bitmap.IsOk()) dc.DrawBitmap(m_enabled ? m_bitmap : m_bitmap_grey, bmp_x, y, true);
    dc.SetTextForeground(m_enabled ? GetForegroundColour() : wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    dc.SetFont(GetFont().Bold());
    // An ampersand underlines the next character instead of being drawn.
    wxString shown = m_wrapped_label;
    // Once the ampersand is removed, its index is that of the letter to underline: "Sa&ve" gives
    // "Save" with index 2, the v. When none is found, the -1 tells DrawLabel to underline nothing.
    int mnemonic = shown.Find('&');
    if (mnemonic != wxNOT_FOUND) shown.Remove(static_cast<size_t>(mnemonic), 1);
    dc.DrawLabel(shown, wxRect(text_x, y, size.x - text_x, m_extent_label.y), wxALIGN_LEFT | wxALIGN_TOP,
                 mnemonic);
    dc.SetFont(GetFont());
    // Starts one pad below the label, the same gap DoGetBestSize counts in its height.
    dc.DrawText(m_wrapped_note, text_x, y + m_extent_label.y + PAD);
}

}  // namespace parlaverse::gui
