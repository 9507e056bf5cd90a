/*
 * Draws and runs a slider with two markers that select a part of a range of numbers or dates.
 * Range ends and values are optional, and dates are held as seconds. Changes from the mouse or
 * from code pass through set_value, which confines each side to the range and to the other marker
 * and remembers the value it replaces; a real change then repaints and sends a slider event.
 * Painting also computes the rectangles of the box, bar, arrows, grip and markers, and the mouse
 * handler tests the pointer against those of the last paint. SetRange and Clear change the state
 * without sending an event.
 */
#include "gui/controls/range_slider.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>

namespace parlaverse::gui {

// Shared by all sliders. It decides whether room for the marker labels is kept above the box, so
// it affects the best size as well as the drawing.
bool RangeSlider::MarkerLabelShow = true;

namespace {

const wxColour BAR_ARROW_BG(212, 208, 200), BAR_ARROW_FG(0, 0, 0), BAR_COLOUR1(255, 255, 255),
    BAR_COLOUR2(162, 162, 162), BAR_HL(230, 229, 255), BOX_COLOUR(205, 205, 205), LABEL_COLOUR(136, 136, 136),
    SELECTION_LINE(68, 68, 68), MARKER_BUTTON(102, 102, 102), MARKER_BG(227, 227, 227),
    RANGE_COLOUR(185, 185, 255, 128), RANGE_DISABLED(185, 185, 185, 128), TICK_COLOUR(190, 190, 190);
constexpr int BAR_BUTTON_WIDTH = 11, BAR_HEIGHT = 11, MARKER_BUTTON_W = 9, MARKER_BUTTON_H = 16,
              MARKER_CAPTURE_PAD = 3, MARKER_WIDTH = 5, RANGE_TOP = 5, RANGE_BOTTOM = 15, RANGE_LABEL_TOP = 3,
              RANGE_LABEL_BOTTOM = 6, SCROLL_STEP = 5, TICK_HEIGHT = 5, TICK_STEP = 5;
constexpr double DAY = 86400;

double today() {
    wxDateTime now = wxDateTime::Today();
    return static_cast<double>(wxDateTime(now.GetDay(), now.GetMonth(), now.GetYear()).GetTicks());
}

}  // namespace

RangeSlider::RangeSlider(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                         const wxString& name, Pair rng, Pair vals, Kind kind, const std::string& fmt)
    : wxControl(parent, id, pos, size, style | wxBORDER_NONE | wxWANTS_CHARS, wxDefaultValidator, name),
      m_kind(kind),
      m_fmt(fmt.empty() ? (kind == Kind::Date ? "%Y-%m-%d" : "%s") : fmt) {
    // wxAutoBufferedPaintDC needs this style; the control then paints its whole background itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // With nothing given, the slider covers the 1095 days up to today and selects the stretch from
    // 730 to 365 days ago. With one pair given, the other is copied from it.
    if (!rng.first && !rng.second && !vals.first && !vals.second) {
        m_kind = Kind::Date;
        double t = today();
        rng = {t - 1095 * DAY, t};
        vals = {t - 730 * DAY, t - 365 * DAY};
    }
    if (!rng.first && !rng.second) rng = vals;
    if (!vals.first && !vals.second) vals = rng;
    m_range = rng;
    m_values = {std::nullopt, std::nullopt};
    // The right value is set first, so the left one is confined against it. Values 20 and 10 in a
    // range of 0 to 100 therefore both end up as 10.
    if (vals.second) m_values.second = confine(1, *vals.second);
    if (vals.first) m_values.first = confine(0, *vals.first);
    if (m_values.second && m_values.first) m_values.second = confine(1, *vals.second);
    // Double-clicks go back to the previous values, so these start out equal to the current ones.
    m_previous = m_values;
    SetInitialSize(size);
    Bind(wxEVT_PAINT, &RangeSlider::on_paint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        Refresh();
    });
    for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MOTION, wxEVT_LEAVE_WINDOW,
                      wxEVT_ENTER_WINDOW}) {
        Bind(type, &RangeSlider::on_mouse, this);
    }
    // wxWidgets requires a window that captures the mouse to handle losing it. The drag is
    // dropped, and the values reached so far stay.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
        m_dragging = -1;
        m_active = -1;
    });
}

// Sized from the label of the range's upper end, or from a sample date when there is none. A label
// 60 wide and 15 high gives a width of 200, the minimum, and a height of 1 + 30 + 30 = 61, or 46
// without marker labels.
wxSize RangeSlider::DoGetBestSize() const {
    wxSize text = GetTextExtent(m_range.second ? wxString::FromUTF8(FormatLabel(*m_range.second)) : "0000-00-00");
    int width = std::max(200, static_cast<int>(2.3 * text.x));
    int height = 1 + (MarkerLabelShow ? 2 : 1) * text.y + 5 + 3 + 6 + 5 + 11;
    return wxSize(width, std::max(40, height));
}

void RangeSlider::SetLabelFormat(const std::string& fmt) {
    m_fmt = fmt;
    // FormatLabel prefers a formatter over the format, so an old one has to go for the new format
    // to show.
    m_formatter = nullptr;
    Refresh();
}

void RangeSlider::SetLabelFormatter(Formatter fn) {
    m_formatter = std::move(fn);
    Refresh();
}

// An own formatter comes first. Dates are read as seconds and written in UTC; other kinds use a
// printf format, where integers are cast first so that one like %03d fits and 7 gives 007. The
// cast drops any fraction.
std::string RangeSlider::FormatLabel(double value) const {
    if (m_formatter) return m_formatter(value);
    if (m_kind == Kind::Date) {
        return wxDateTime(static_cast<time_t>(value)).Format(wxString::FromUTF8(m_fmt), wxDateTime::UTC).utf8_string();
    }
    try {
        if (m_fmt == "%s") {
            return m_kind == Kind::Integer ? fmt::format("{}", static_cast<long long>(value)) : fmt::format("{}", value);
        }
        return m_kind == Kind::Integer ? fmt::sprintf(m_fmt, static_cast<long long>(value)) : fmt::sprintf(m_fmt, value);
    } catch (const std::exception&) {
        // A format that does not suit the value throws; the plain number is shown then, so that
        // painting goes on.
        return fmt::format("{}", value);
    }
}

// Never 0, as ValueToX divides by it. A missing end counts as 0.
double RangeSlider::span() const {
    double s = m_range.second.value_or(0) - m_range.first.value_or(0);
    return s == 0 ? 1 : s;
}

// Uses m_box, so the layout must have been computed. In a box at x 11 and 400 wide, with a range
// of 0 to 200, the value 50 lies at 11 + 100 = 111.
int RangeSlider::ValueToX(double value) const {
    double left = m_range.first.value_or(0);
    return m_box.x + static_cast<int>(m_box.width * (value - left) / span());
}

// The added 1 lets the last pixel inside the box reach the upper end: with a box at x 11, 400
// wide, and a range of 0 to 200, x 410 gives 200 * 400 / 400 = 200. Dates go down to the start of
// a UTC day, which can fall before the range's start, so the clamp comes last.
double RangeSlider::XToValue(int x) const {
    double v = m_range.first.value_or(0) + span() * (x - m_box.x + 1) / std::max(m_box.width, 1);
    if (m_kind == Kind::Date) v = std::floor(v / DAY) * DAY;
    if (m_kind == Kind::Integer) v = std::round(v);
    return std::clamp(v, m_range.first.value_or(v), m_range.second.value_or(v));
}

// The other marker is applied first and the range after it, so the range wins when the other value
// lies outside it. With a range of 0 to 100 and the right value at 40, a left value of 60 becomes
// 40 and one of -5 becomes 0.
double RangeSlider::confine(int side, double value) const {
    if (side == 0) {
        if (m_values.second) value = std::min(value, *m_values.second);
        if (m_range.first) value = std::max(value, *m_range.first);
        if (m_range.second) value = std::min(value, *m_range.second);
    } else {
        if (m_values.first) value = std::max(value, *m_values.first);
        if (m_range.second) value = std::min(value, *m_range.second);
        if (m_range.first) value = std::max(value, *m_range.first);
    }
    return value;
}

// Returns true only when the stored value really changes, which callers use to decide on the
// repaint and the event. An empty value is ignored, so a side cannot be cleared here.
bool RangeSlider::set_value(int side, Value value) {
    Value& current = side == 0 ? m_values.first : m_values.second;
    if (!value || value == current) return false;
    double v = confine(side, *value);
    // A value may differ from the current one and still be confined to it, as when a marker is
    // pushed against its limit. That is no change, and the previous value must not be overwritten
    // by it.
    if (current && *current == v) return false;
    (side == 0 ? m_previous.first : m_previous.second) = current;
    current = v;
    return true;
}

// Handlers run before this returns, so they can already read the new values.
void RangeSlider::fire() {
    wxCommandEvent event(wxEVT_SLIDER, GetId());
    event.SetEventObject(this);
    GetEventHandler()->ProcessEvent(event);
}

void RangeSlider::SetValue(int side, Value value, bool refresh) {
    if (!set_value(side == 0 ? 0 : 1, value)) return;
    if (refresh) Refresh();
    fire();
}

void RangeSlider::SetValues(Value left, Value right, bool refresh) {
    // Each side confined against the other's new value: the right first when it moves left.
    bool changed;
    // Moving 10 to 20 up to 30 to 40 needs the right side first, or the left would stop at 20.
    // Moving back down needs the left side first, or the right would stop at 30.
    if (left && m_values.second && *left > *m_values.second) {
        changed = set_value(1, right);
        // set_value stands before the || so that it runs even when the first side has already
        // changed.
        changed = set_value(0, left) || changed;
    } else {
        changed = set_value(0, left);
        changed = set_value(1, right) || changed;
    }
    if (!changed) return;
    if (refresh) Refresh();
    fire();
}

// With the range gone, on_paint stops after the background, and with the values gone, on_mouse
// ignores its events.
void RangeSlider::Clear() {
    m_range = {};
    m_values = {};
    m_previous = {};
    Refresh();
}

// Values already set are pulled into the new range, and empty ones take its ends. Values 20 and 80
// become 50 and 60 in a range of 50 to 60. The values are adjusted even when the range is the
// same, but no slider event is sent.
void RangeSlider::SetRange(Value left, Value right, bool refresh) {
    bool changed = Pair(left, right) != m_range;
    m_range = {left, right};
    for (int side : {0, 1}) {
        Value& v = side == 0 ? m_values.first : m_values.second;
        if (v) {
            v = confine(side, *v);
        } else {
            v = side == 0 ? left : right;
        }
    }
    if (changed && refresh) Refresh();
}

// From top to bottom come the marker labels, the box and the scroll bar. A client size of 200 by
// 60 with labels 15 high puts the box at y 17 and the bar at y 49, and the box spans 178 pixels
// from x 11, between the arrows.
void RangeSlider::compute_layout(wxDC& dc) {
    wxSize size = GetClientSize();
    int label_h = 0;
    if (MarkerLabelShow && m_range.first && m_range.second) {
        wxCoord w, h, descent;
        dc.GetTextExtent(wxString::FromUTF8(FormatLabel(*m_range.first)), &w, &h, &descent);
        label_h = h;
        dc.GetTextExtent(wxString::FromUTF8(FormatLabel(*m_range.second)), &w, &h, &descent);
        label_h = std::max(label_h, h);
    }
    int box_top = 2 + label_h;
    int bar_top = size.y - BAR_HEIGHT;
    m_box = wxRect(BAR_BUTTON_WIDTH, box_top, std::max(size.x - 2 * BAR_BUTTON_WIDTH, 1), bar_top - box_top);
    m_bar = wxRect(0, bar_top, size.x, BAR_HEIGHT);
    m_arrow_left = wxRect(0, bar_top, BAR_BUTTON_WIDTH, BAR_HEIGHT);
    m_arrow_right = wxRect(size.x - BAR_BUTTON_WIDTH, bar_top, BAR_BUTTON_WIDTH, BAR_HEIGHT);
    // ValueToX reads m_box, so the box has to be set before this.
    int lx = m_values.first ? ValueToX(*m_values.first) : m_box.x;
    int rx = m_values.second ? ValueToX(*m_values.second) : m_box.GetRight();
    if (m_range.first == m_range.second) {
        // A zero range: the left marker at the box's left end, the right one at its right end.
        lx = m_box.x;
        rx = m_box.x + m_box.width;
    }
    // At least one pixel wide, even when both markers stand at the same place.
    m_grip = wxRect(lx, bar_top, std::max(rx - lx, 1), BAR_HEIGHT - 1);
    // The area that catches the pointer is wider than the drawn line: for a marker at x 100 it
    // covers 95 to 102. It reaches down over the bar, so it overlaps the grip.
    m_marker_left = wxRect(lx - MARKER_WIDTH / 2 - MARKER_CAPTURE_PAD, box_top, MARKER_WIDTH + MARKER_CAPTURE_PAD,
                           size.y - box_top);
    m_marker_right = wxRect(rx - MARKER_WIDTH / 2 - MARKER_CAPTURE_PAD, box_top, MARKER_WIDTH + MARKER_CAPTURE_PAD,
                            size.y - box_top);
}

void RangeSlider::on_paint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    wxColour bg = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    dc.SetBackground(wxBrush(bg));
    dc.Clear();
    wxSize size = GetClientSize();
    if (size.x <= 0 || size.y <= 0) return;
    dc.SetFont(GetFont());
    wxColour label = IsEnabled() ? LABEL_COLOUR : wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    dc.SetTextForeground(label);
    // After Clear there is neither range nor layout, and the empty background is all there is to
    // draw.
    if (!m_range.first && !m_range.second) return;
    compute_layout(dc);
    int bottom = size.y;
    dc.SetPen(wxPen(BOX_COLOUR));
    dc.DrawLine(0, m_box.y, size.x, m_box.y);

    bool has_values = m_values.first && m_values.second;
    int lx = m_grip.x, rx = m_grip.x + m_grip.width;
    if (has_values) {
        wxColour range = IsEnabled() ? RANGE_COLOUR : RANGE_DISABLED;
        // Alpha blended by hand: the buffered DC draws without it.
        auto blend = [&](const wxColour& c) {
            // The red part 185 with alpha 128 over a white ground comes to 219.
            double a = c.Alpha() / 255.0;
            return wxColour(static_cast<unsigned char>(c.Red() * a + bg.Red() * (1 - a)),
                            static_cast<unsigned char>(c.Green() * a + bg.Green() * (1 - a)),
                            static_cast<unsigned char>(c.Blue() * a + bg.Blue() * (1 - a)));
        };
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(blend(range)));
        dc.DrawRectangle(lx, m_box.y + RANGE_TOP, rx - lx, bottom - RANGE_BOTTOM - m_box.y - RANGE_TOP);
        // A paint event carries no pointer position, so it is asked for here to choose the
        // highlights.
        wxPoint mouse = ScreenToClient(wxGetMousePosition());
        for (const wxRect* arrow : {&m_arrow_left, &m_arrow_right}) {
            bool hot = m_hover && arrow->Contains(mouse);
            dc.SetBrush(wxBrush(hot ? BAR_HL : BAR_ARROW_BG));
            dc.SetPen(wxPen(TICK_COLOUR));
            dc.DrawRectangle(*arrow);
            dc.SetBrush(wxBrush(BAR_ARROW_FG));
            dc.SetPen(wxPen(BAR_ARROW_FG));
            int cx = arrow->x + arrow->width / 2, cy = arrow->y + arrow->height / 2;
            int dir = arrow == &m_arrow_left ? -1 : 1;
            wxPoint tri[] = {{cx + 2 * dir, cy}, {cx - 2 * dir, cy - 3}, {cx - 2 * dir, cy + 3}};
            dc.DrawPolygon(3, tri);
        }
        bool grip_hot = m_hover && m_grip.Contains(mouse);
        dc.GradientFillLinear(wxRect(m_grip.x, m_grip.y + 1, m_grip.width, BAR_HEIGHT - 1), BAR_COLOUR1,
                              grip_hot ? BAR_HL : BAR_COLOUR2, wxDOWN);
        // The eight stripes at the middle of the grip need some room; a narrow grip goes without
        // them.
        if (m_grip.width > 12) {
            int cx = m_grip.x + m_grip.width / 2 - 4;
            for (int i = 0; i < 8; ++i) {
                dc.SetPen(wxPen(i % 2 ? BAR_COLOUR1 : BAR_COLOUR2));
                dc.DrawLine(cx + i, m_grip.y + 3, cx + i, m_grip.y + BAR_HEIGHT - 3);
            }
        }
        // The dark line runs along the top outside the selection and along the bottom inside it;
        // the marker lines drawn later join the pieces.
        dc.SetPen(wxPen(SELECTION_LINE));
        dc.DrawLine(0, m_box.y, lx, m_box.y);
        dc.DrawLine(rx, m_box.y, size.x, m_box.y);
        dc.DrawLine(lx, bottom - 1, rx, bottom - 1);
    }
    dc.SetPen(wxPen(TICK_COLOUR));
    for (int x = m_box.x; x <= m_box.x + m_box.width; x += TICK_STEP) {
        dc.DrawLine(x, m_bar.y - TICK_HEIGHT, x, m_bar.y);
    }
    dc.DrawLine(0, m_bar.y, size.x, m_bar.y);

    // Axis labels.
    if (m_range.first && m_range.second) {
        int label_y = m_box.y + RANGE_TOP + RANGE_LABEL_TOP;
        wxString left = wxString::FromUTF8(FormatLabel(*m_range.first));
        wxString right = wxString::FromUTF8(FormatLabel(*m_range.second));
        wxSize lw = dc.GetTextExtent(left), rw = dc.GetTextExtent(right);
        // In a low control the axis labels are left out rather than drawn over the bar.
        if (label_y + lw.y + RANGE_LABEL_BOTTOM <= m_bar.y) {
            dc.DrawText(left, m_box.x + 2, label_y);
            if (right != left) dc.DrawText(right, m_box.x + m_box.width - rw.x, label_y);
            // Each label gets a third of its width as a gap. At a width of 600 with labels 60 wide
            // there are 600 / 80 = 7 steps, and the loop draws at steps 1 to 5; the last step is
            // left free for the label of the right end.
            int count = static_cast<int>(size.x / (std::max(lw.x, rw.x) * 4.0 / 3));
            // A short range gives the same label at several steps: each is drawn once.
            wxString previous = left;
            for (int i = 1; i < count - 1; ++i) {
                double v = *m_range.first + i * (*m_range.second - *m_range.first) / count;
                // The text shows the start of the day, while its place stays evenly spaced.
                if (m_kind == Kind::Date) v = std::floor(v / DAY) * DAY;
                wxString text = wxString::FromUTF8(FormatLabel(v));
                if (text == previous || text == right) continue;
                previous = text;
                dc.DrawText(text, m_box.x + i * m_box.width / count, label_y);
            }
        }
    }
    if (!has_values) return;
    // Markers, the active one last.
    int order[2] = {m_active == 0 ? 1 : 0, m_active == 0 ? 0 : 1};
    for (int side : order) {
        int x = side == 0 ? lx : rx;
        dc.SetPen(wxPen(SELECTION_LINE));
        dc.DrawLine(x, m_box.y, x, bottom);
        if (m_hover) {
            int hy = m_box.y + (bottom - m_box.y - MARKER_BUTTON_H) / 2;
            dc.SetBrush(wxBrush(side == m_active ? *wxWHITE : MARKER_BG));
            dc.SetPen(wxPen(MARKER_BUTTON));
            dc.DrawRoundedRectangle(x - MARKER_BUTTON_W / 2, hy, MARKER_BUTTON_W, MARKER_BUTTON_H, 3);
            dc.DrawLine(x - 1, hy + 4, x - 1, hy + MARKER_BUTTON_H - 4);
            dc.DrawLine(x + 1, hy + 4, x + 1, hy + MARKER_BUTTON_H - 4);
        }
    }
    if (MarkerLabelShow) {
        wxString lt = wxString::FromUTF8(FormatLabel(*m_values.first));
        wxString rt = wxString::FromUTF8(FormatLabel(*m_values.second));
        int lw = dc.GetTextExtent(lt).x, rw = dc.GetTextExtent(rt).x;
        // Each label is centred on its marker but kept inside the control.
        int l = std::clamp(lx - lw / 2, 1, std::max(1, size.x - lw));
        int r = std::clamp(rx - rw / 2, 1, std::max(1, size.x - rw));
        int overlap = l + lw - r;
        // Overlapping labels are pushed apart until they touch. At a width of 200, with labels 60
        // wide and markers at 100 and 120, the labels start at 70 and 90 and overlap by 40. The
        // left one moves 21 to 49 and the right one the remaining 19 to 109.
        if (overlap > 0) {
            int half = overlap / 2 + 1;
            int new_l = std::max(1, l - half);
            int rest = overlap - (l - new_l);
            int new_r = std::min(size.x - rw, r + rest);
            // When the right label is stopped by the edge, the left one gives way by what is still
            // missing.
            new_l -= std::max(0, (new_l + lw) - new_r);
            l = std::max(1, new_l);
            r = new_r;
        }
        dc.SetTextForeground(label);
        dc.DrawText(lt, l, 0);
        dc.DrawText(rt, r, 0);
    }
}

// Rounds a date step to whole days but never to none, or a small step would not move the
// selection: 0.3 of a day becomes 1 day, and -0.3 becomes -1.
double RangeSlider::day_step(double step) const {
    if (m_kind != Kind::Date) return step;
    double days = std::round(step / DAY);
    if (days == 0) days = step < 0 ? -1 : 1;
    return days * DAY;
}

// For example, 70 to 90 moved by 20 in a range of 0 to 100 would give 90 to 110 and becomes 80 to
// 100. Nothing happens unless both values and both range ends are set.
void RangeSlider::move_selection(double step) {
    if (!m_values.first || !m_values.second || !m_range.first || !m_range.second) return;
    step = day_step(step);
    double l = *m_values.first + step, r = *m_values.second + step;
    // At an edge the selection stops whole, keeping its width.
    if (l < *m_range.first) {
        r -= l - *m_range.first;
        l = *m_range.first;
    }
    if (r > *m_range.second) {
        l -= r - *m_range.second;
        r = *m_range.second;
    }
    SetValues(l, r);
}

// Where both markers lie under the pointer, its direction decides: moving left it comes from the
// right and gets the right marker, otherwise the left one. The result is 0 for left, 1 for right
// and -1 for none.
int RangeSlider::marker_under(const wxPoint& pt, int dx) const {
    bool left = m_marker_left.Contains(pt), right = m_marker_right.Contains(pt);
    if (left && right) return dx < 0 ? 1 : 0;
    return left ? 0 : right ? 1 : -1;
}

void RangeSlider::on_mouse(wxMouseEvent& event) {
    event.Skip();
    if (!IsEnabled() || !m_values.first || !m_values.second) return;
    wxPoint pt = event.GetPosition();
    int dx = pt.x - m_last.x;
    UnsetToolTip();
    if (event.Leaving()) {
        // During a drag the mouse is captured, so the pointer may leave the control without ending
        // the drag or the highlight.
        if (!HasCapture()) {
            m_hover = false;
            m_active = -1;
            Refresh();
        }
        return;
    }
    m_hover = true;
    int marker = marker_under(pt, dx);
    if (event.LeftDClick()) {
        if (marker >= 0) {
            double edge = marker == 0 ? *m_range.first : *m_range.second;
            Value value = GetValue(marker), previous = marker == 0 ? m_previous.first : m_previous.second;
            // The first double-click sends the marker to its end of the range and the next one
            // brings it back. With a range of 0 to 100 and the left marker at 30, it goes to 0 and
            // then to 30 again, as set_value kept the old value.
            if (value != edge) {
                SetValue(marker, edge);
            } else if (previous && *previous != edge) {
                SetValue(marker, previous);
            }
        } else if (m_grip.Contains(pt)) {
            // The same switch for both markers at once: the whole range, or back to the previous
            // selection.
            if (m_values == m_range) {
                Pair prev = m_previous;
                SetValues(prev.first.value_or(*m_range.first), prev.second.value_or(*m_range.second));
            } else {
                SetValues(m_range.first, m_range.second);
            }
        }
    } else if (event.LeftDown()) {
        SetFocus();
        // The order of these tests matters: the marker areas reach over the grip, and the grip
        // lies on the bar, so the smaller target is asked first.
        if (marker >= 0) {
            CaptureMouse();
            m_dragging = marker;
            m_active = marker;
        } else if (m_grip.Contains(pt)) {
            CaptureMouse();
            // The value 2 stands for the whole selection, 0 and 1 for a marker and -1 for no drag.
            m_dragging = 2;
        } else if (m_arrow_left.Contains(pt) || m_arrow_right.Contains(pt)) {
            // One click on an arrow moves by the share of the range that 5 pixels of the control's
            // width stand for: 2.5 for a range of 200 and a width of 400.
            double step = SCROLL_STEP * span() / std::max(GetClientSize().x, 1);
            move_selection(m_arrow_left.Contains(pt) ? -step : step);
        } else if (m_bar.Contains(pt)) {
            double width = *m_values.second - *m_values.first;
            // A click on the bar beside the grip moves the selection by its own width towards the
            // click.
            move_selection(pt.x < m_grip.x ? -width : width);
        } else if (pt.y >= m_box.y) {
            double v = XToValue(pt.x);
            double dl = std::abs(v - *m_values.first), dr = std::abs(v - *m_values.second);
            int side = dl <= dr ? 0 : 1;
            // With both markers at one place the distances are equal, so the side of the click
            // decides. With both at 50 and a click at 70, the left marker would be held at 50 by
            // the right one and nothing would move.
            if (*m_values.first == *m_values.second) side = v > *m_values.second ? 1 : 0;
            SetValue(side, v);
        }
    } else if (event.LeftUp()) {
        // No capture is held after a press on an arrow, the bar or the box, and ReleaseMouse must
        // not be called without one.
        if (HasCapture()) ReleaseMouse();
        if (marker < 0) {
            SetCursor(wxNullCursor);
            m_active = -1;
        }
        m_dragging = -1;
        Refresh();
    } else if (event.Dragging() && m_dragging >= 0 && dx != 0) {
        if (m_dragging < 2) {
            // A marker follows the pointer, confined by the range and by the other marker.
            SetValue(m_dragging, XToValue(pt.x));
        } else {
            // The selection moves with the pointer, whole, and stops at the range's ends.
            double step = span() * dx / std::max(GetClientSize().x, 1);
            // A selection that already touches the end it is dragged towards is left alone.
            bool at_left = *m_values.first <= *m_range.first, at_right = *m_values.second >= *m_range.second;
            if ((dx < 0 && !at_left) || (dx > 0 && !at_right)) move_selection(step);
        }
    } else if (event.Moving()) {
        if (marker >= 0 && marker != m_active) {
            m_active = marker;
            SetCursor(wxCursor(wxCURSOR_SIZEWE));
        } else if (marker < 0 && m_active >= 0) {
            m_active = -1;
            SetCursor(wxNullCursor);
        }
        // Shows the value a click here would set. The tip is removed at every mouse event, so it
        // does not linger with an old value.
        if (m_box.Contains(pt) && marker < 0) SetToolTip(wxString::FromUTF8(FormatLabel(XToValue(pt.x))));
        Refresh();
    }
    // Kept for the next event, whose dx gives the direction and the length of the movement.
    m_last = pt;
}

}  // namespace parlaverse::gui
