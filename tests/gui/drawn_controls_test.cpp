/*
 * Drives drawn controls in a real frame with simulated mouse and key input, then checks their
 * values, geometry and events. The slider tests build their control through one fixture helper,
 * which also counts slider events in a shared member. Pixel positions are asked of the control
 * just before they are used, because markers and grip move with the values. Event pumping between
 * input and check lets the queued events arrive.
 */
#include "gui/controls/drawn.h"
#include "gui/controls/range_slider.h"

#include <wx/sizer.h>

#include "gui_test.h"

namespace parlaverse::gui {
namespace {

using namespace std::chrono_literals;
using test::pump;
constexpr double DAY = 86400;

class DrawnControls : public test::FrameTest {
protected:
    // The frame owns the slider as its parent, so nothing here deletes it. Showing, repainting and
    // pumping come before the return so that tests can read rectangles at once.
    RangeSlider* slider(RangeSlider::Pair rng, RangeSlider::Pair vals, RangeSlider::Kind kind) {
        auto* s = new RangeSlider(frame, wxID_ANY, wxPoint(10, 10), wxSize(420, 60), 0, "RangeSlider", rng, vals, kind);
        s->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) { ++events; });
        show();
        s->Refresh();
        s->Update();
        pump(50ms);
        return s;
    }
    wxPoint marker_centre(RangeSlider* s, int side) {
        wxRect r = s->GetMarkerRect(side);
        return wxPoint(r.x + r.width / 2 + 1, s->GetBoxRect().y + 10);
    }
    int events = 0;
};

TEST_F(DrawnControls, SliderMarkerStopsAtTheOtherMarker) {
    auto* s = slider({0.0, 100.0}, {20.0, 60.0}, RangeSlider::Kind::Integer);
    wxPoint left = marker_centre(s, 0);
    wxPoint right = marker_centre(s, 1);
    // The drag ends 80 pixels beyond the right marker, yet the left value halts at 60 and does not
    // push the right one along.
    test::drag(sim, s, left, right + wxPoint(80, 0));
    EXPECT_EQ(s->GetValues(), RangeSlider::Pair(60.0, 60.0));
    // Further right does nothing; back left moves it again.
    test::drag(sim, s, marker_centre(s, 0), marker_centre(s, 0) + wxPoint(60, 0));
    EXPECT_EQ(s->GetLeftValue(), 60.0);
    // Both markers now stand at 60, so the drag starts one pixel left of the centre and must move
    // only the left one.
    test::drag(sim, s, marker_centre(s, 0) - wxPoint(1, 0), marker_centre(s, 0) - wxPoint(100, 0));
    EXPECT_LT(*s->GetLeftValue(), 60.0);
    EXPECT_EQ(s->GetRightValue(), 60.0);
}

TEST_F(DrawnControls, SliderBarClickStepsAWeekAndStopsAtTheEnd) {
    // DAY is a double, so this division keeps its fraction and the product is not a whole day. The
    // floor below does the rounding: 19675.9 days become 19675.
    double end = 1'700'000'000 / DAY * DAY;
    end = std::floor(end / DAY) * DAY;
    double start = end - 100 * DAY;
    auto* s = slider({start, end}, {end - 20 * DAY, end - 13 * DAY}, RangeSlider::Kind::Date);
    wxRect grip = s->GetGripRect();
    wxPoint bar_right(grip.GetRight() + 20, grip.y + 5);
    test::click_at(sim, s, bar_right);
    // A bar click shifts the selection by its own width, here seven days: -20..-13 becomes
    // -13..-6.
    EXPECT_EQ(s->GetValues(), RangeSlider::Pair(end - 13 * DAY, end - 6 * DAY));
    pump(450ms);  // past the double-click time
    // The grip has moved, so its rectangle is read again. Only six days remain to its right, at
    // most about 25 pixels, hence the smaller offset.
    test::click_at(sim, s, wxPoint(s->GetGripRect().GetRight() + 5, grip.y + 5));
    EXPECT_EQ(s->GetValues(), RangeSlider::Pair(end - 7 * DAY, end));  // stopped whole at the end
    EXPECT_EQ(events, 2);

    // The arrow buttons step by five pixels' worth, at least a day.
    pump(450ms);
    wxRect arrow = s->GetArrowRect(0);
    test::click_at(sim, s, wxPoint(arrow.x + 5, arrow.y + 5));
    EXPECT_EQ(s->GetValues(), RangeSlider::Pair(end - 8 * DAY, end - DAY));
}

TEST_F(DrawnControls, SliderSettersConfineAndClickMovesTheNearerMarker) {
    auto* s = slider({10.0, 20.0}, {12.0, 18.0}, RangeSlider::Kind::Number);
    s->SetValues(5.0, 25.0);
    EXPECT_EQ(s->GetValues(), RangeSlider::Pair(10.0, 20.0));
    EXPECT_EQ(events, 1);
    s->SetValues(10.0, 20.0);
    EXPECT_EQ(events, 1);  // nothing changed, nothing fired
    s->SetValue(0, 30.0);  // confined to the right value
    EXPECT_EQ(s->GetLeftValue(), 20.0);
    s->SetValue(0, 12.0);
    // Narrowing the range pulls the values in with it: 12..20 becomes 14..16.
    s->SetRange(14.0, 16.0);
    EXPECT_EQ(s->GetValues(), RangeSlider::Pair(14.0, 16.0));

    s->SetRange(0.0, 100.0);
    s->SetValues(40.0, 50.0);
    s->Update();
    pump();
    wxRect box = s->GetBoxRect();
    // 80 is 30 away from the right value and 40 from the left, so the right marker moves. A pixel
    // covers a fraction of a unit, hence the tolerance.
    test::click_at(sim, s, wxPoint(s->ValueToX(80), box.y + 10));
    EXPECT_EQ(s->GetLeftValue(), 40.0);
    EXPECT_NEAR(*s->GetRightValue(), 80.0, 0.5);

    // A double-click on a marker sends it to its edge, another brings it back.
    pump(450ms);
    wxPoint left = marker_centre(s, 0);
    test::move_to(sim, s, left);
    sim.MouseDblClick();
    pump(100ms);
    EXPECT_EQ(s->GetLeftValue(), 0.0);
    pump(450ms);
    test::move_to(sim, s, marker_centre(s, 0));
    sim.MouseDblClick();
    pump(100ms);
    EXPECT_EQ(s->GetLeftValue(), 40.0);
}

TEST_F(DrawnControls, SliderZeroDateRangeDrawsMarkersAtTheBoxEnds) {
    double day = 1'700'000'000 / DAY * DAY;
    auto* s = slider({day, day}, {}, RangeSlider::Kind::Date);
    wxRect box = s->GetBoxRect();
    wxRect left = s->GetMarkerRect(0), right = s->GetMarkerRect(1);
    // 5 / 2 is integer division, so the marker's reference point lies 5 pixels from its left edge.
    EXPECT_EQ(left.x + 3 + 5 / 2, box.x);
    EXPECT_EQ(right.x + 3 + 5 / 2, box.x + box.width);
    EXPECT_EQ(s->FormatLabel(day), "2023-11-14");
}

TEST_F(DrawnControls, NoteButtonWrapsAndClicks) {
    wxImage img(32, 32);
    img.SetRGB(wxRect(0, 0, 32, 32), 20, 120, 20);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* button = new NoteButton(frame, "&Open a database",
                                  "Choose a file from the computer, or drop one onto this window to open it.",
                                  wxBitmap(img));
    sizer->Add(button, wxSizerFlags().Expand());
    frame->SetSizer(sizer);
    int clicks = 0;
    button->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++clicks; });
    frame->SetClientSize(260, 300);
    show();
    EXPECT_NE(button->GetWrappedNote().Find('\n'), wxNOT_FOUND);
    EXPECT_GE(button->GetSize().y, button->GetBestSize().y);
    test::click_at(sim, button, wxPoint(20, 20));
    EXPECT_EQ(clicks, 1);
    // The key goes to the window with focus, and the test sets none itself beyond the click above.
    sim.Char(WXK_SPACE);
    pump(60ms);
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(button->Disable());
    // Disable returns true only when the state changes, so the second call gives false.
    EXPECT_FALSE(button->Disable());
    test::click_at(sim, button, wxPoint(20, 20));
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(button->IsThisEnabled());
}

TEST_F(DrawnControls, BusyPanelShowsCentredUntilClosed) {
    auto* panel = new wxPanel(frame);
    frame->SetClientSize(600, 400);
    show();
    auto* busy = new BusyPanel(panel, "Working on something long, please wait...");
    // The weak reference becomes null when the window is destroyed, so the last check proves
    // deletion and not mere hiding.
    wxWeakRef<BusyPanel> ref(busy);
    EXPECT_TRUE(busy->IsShownOnScreen());
    wxRect r = busy->GetRect();
    EXPECT_LE(r.width, 300);
    EXPECT_NEAR(r.x + r.width / 2, 300, 2);
    EXPECT_NEAR(r.y + r.height / 2, 200, 2);
    busy->Close();
    pump();
    EXPECT_FALSE(ref);
}

}  // namespace
}  // namespace parlaverse::gui
