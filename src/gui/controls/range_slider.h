#pragma once
// A horizontal slider with two markers that selects a range of dates or
// numbers: drag a marker, drag or step the selection by its grip and arrow
// buttons, click into the box to bring the nearer marker there, and
// double-click a marker or the grip to swap between the edges and the
// previous values.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <wx/control.h>
#include <wx/datetime.h>

namespace parlaverse::gui {

class RangeSlider : public wxControl {
public:
    /// Numbers, whole numbers, or dates (held as seconds since 1970 UTC, on day steps).
    enum class Kind { Number, Integer, Date };
    using Value = std::optional<double>;
    using Pair = std::pair<Value, Value>;
    using Formatter = std::function<std::string(double)>;

    /// Without range and values: dates, the range the last 1095 days to
    /// today, the values 730 and 365 days ago. Values without a range give
    /// the range; a range without values gives the values.
    RangeSlider(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "RangeSlider",
                Pair rng = {}, Pair vals = {}, Kind kind = Kind::Date, const std::string& fmt = "");

    Pair GetRange() const { return m_range; }
    void SetRange(Value left, Value right, bool refresh = true);
    Pair GetValues() const { return m_values; }
    void SetValues(Value left, Value right, bool refresh = true);
    /// Forgets the range and both values (a chat without dates), firing nothing.
    void Clear();
    Value GetValue(int side) const { return side == 0 ? m_values.first : m_values.second; }
    void SetValue(int side, Value value, bool refresh = true);
    Value GetLeftValue() const { return m_values.first; }
    Value GetRightValue() const { return m_values.second; }
    void SetLeftValue(Value v) { SetValue(0, v); }
    void SetRightValue(Value v) { SetValue(1, v); }
    Kind GetKind() const { return m_kind; }
    /// A strftime-style format for dates, a printf-style one for numbers.
    void SetLabelFormat(const std::string& fmt);
    void SetLabelFormatter(Formatter fn);
    std::string FormatLabel(double value) const;

    /// The x of a value in the box, in whole pixels.
    int ValueToX(double value) const;
    /// The value under an x of the box.
    double XToValue(int x) const;
    /// Areas computed while drawing: the box, the grip, the arrow buttons and the markers.
    wxRect GetBoxRect() const { return m_box; }
    wxRect GetGripRect() const { return m_grip; }
    wxRect GetArrowRect(int side) const { return side == 0 ? m_arrow_left : m_arrow_right; }
    wxRect GetMarkerRect(int side) const { return side == 0 ? m_marker_left : m_marker_right; }

    /// Whether value labels stand above the markers (for all sliders).
    static bool MarkerLabelShow;

    wxSize DoGetBestSize() const override;
    bool AcceptsFocusFromKeyboard() const override { return true; }
    bool AcceptsFocus() const override { return true; }

private:
    void on_paint(wxPaintEvent& event);
    void on_mouse(wxMouseEvent& event);
    void compute_layout(wxDC& dc);
    double day_step(double step) const;
    void move_selection(double step);
    bool set_value(int side, Value value);
    double confine(int side, double value) const;
    int marker_under(const wxPoint& pt, int dx) const;
    void fire();
    double span() const;

    Kind m_kind;
    Pair m_range, m_values, m_previous;
    std::string m_fmt;
    Formatter m_formatter;
    wxRect m_box, m_grip, m_arrow_left, m_arrow_right, m_marker_left, m_marker_right, m_bar;
    int m_active = -1;
    bool m_hover = false;
    int m_dragging = -1;  // 0, 1 a marker, 2 the grip
    wxPoint m_last;
};

}  // namespace parlaverse::gui
