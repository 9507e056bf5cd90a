#pragma once
// Drawing helpers of the control library: text wrapped to a pixel width,
// small bar charts with clickable bars, and the busy panel shown over a
// window during long work on the window thread.

#include <string>
#include <utility>
#include <vector>

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/dc.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/timer.h>

namespace parlaverse::gui {

/// The text with line breaks inserted so that each line fits the width as
/// measured on dc; a word wider than the width is broken only when asked.
/// Each line gets margin spaces on both sides.
wxString wordwrap(const wxString& text, int width, wxDC& dc, bool breakLongWords = true, int margin = 0);

/// One bar's clickable area: the whole column above the bar.
struct HistogramBar {
    int x1, y1, x2, y2;
    bool operator==(const HistogramBar&) const = default;
};

struct Histogram {
    wxBitmap bitmap;
    std::vector<HistogramBar> bars;
};

/// A bar chart of the values (one bar per pair, in order) on a white ground
/// with a frame in the bar colour; maxval 0 or less means the largest value.
Histogram BuildHistogram(const std::vector<std::pair<std::string, double>>& data, wxSize barsize = wxSize(3, 30),
                         const wxColour& colour = wxColour("#2d8b57"), double maxval = -1);

/// A grey box with a message, centred over the parent until Close(); made
/// visible before it returns, so that it shows before long work starts.
class BusyPanel : public wxPanel {
public:
    BusyPanel(wxWindow* parent, const wxString& label);
    ~BusyPanel() override;
    /// Destroys the panel and repaints the parent.
    void Close();

private:
    wxTimer m_timer;
};

/// A large button with an icon, a bold label and a wrapped note below it.
/// Fires the standard button event on a click, Space or Enter.
class NoteButton : public wxControl {
public:
    NoteButton(wxWindow* parent, const wxString& label, const wxString& note = "",
               const wxBitmap& bmp = wxNullBitmap, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "NoteButton");

    wxString GetLabel() const override { return m_label; }
    void SetLabel(const wxString& label) override;
    const wxString& GetNote() const { return m_note; }
    void SetNote(const wxString& note);
    bool Enable(bool enable = true) override;
    bool IsThisEnabled() const { return m_enabled; }
    /// The wrapped texts as drawn.
    const wxString& GetWrappedLabel() const { return m_wrapped_label; }
    const wxString& GetWrappedNote() const { return m_wrapped_note; }

    bool AcceptsFocus() const override { return m_enabled; }
    wxSize DoGetBestSize() const override;
    /// The minimum size is the best size, which grows as the texts wrap.
    wxSize GetMinSize() const override { return DoGetBestSize(); }

private:
    void wrap_texts();
    void on_paint(wxPaintEvent& event);
    void post_click();

    wxString m_label, m_note, m_wrapped_label, m_wrapped_note;
    wxBitmap m_bitmap, m_bitmap_grey;
    bool m_hover = false, m_pressed = false, m_space = false, m_enabled = true;
    wxSize m_extent_label, m_extent_note;
};

}  // namespace parlaverse::gui
