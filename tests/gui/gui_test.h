#pragma once
// The window tests share one application object per process (made by
// gui_test_main.cpp). Tests make real windows on the test display, drive them
// with wxUIActionSimulator or toolkit events, and let the event loop run.

#include <chrono>
#include <functional>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/uiaction.h>
#include <wx/window.h>

namespace parlaverse::gui::test {

/// Lets the event loop run for about the given time (queued calls, timers,
/// toolkit events).
void pump(std::chrono::milliseconds duration = std::chrono::milliseconds(30));
/// Lets the event loop run until the condition holds; false after the timeout.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

/// Moves the pointer to a point of a window (client coordinates) and lets it arrive.
void move_to(wxUIActionSimulator& sim, wxWindow* window, wxPoint at);
/// Clicks at a point of a window (client coordinates).
void click_at(wxUIActionSimulator& sim, wxWindow* window, wxPoint at, int button = wxMOUSE_BTN_LEFT);

/// Presses the left button at one point, moves in steps to the other and releases.
void drag(wxUIActionSimulator& sim, wxWindow* window, wxPoint from, wxPoint to);

/// A shown top-level frame at a fixed place, destroyed after the test.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /// Lays the frame out around its contents and waits until it is on screen.
    void show();
    /// Puts keyboard focus into the window: the pointer goes over the frame
    /// first (the test display has no window manager, so focus follows it).
    void focus(wxWindow* window);

    wxFrame* frame = nullptr;
    wxUIActionSimulator sim;
};

}  // namespace parlaverse::gui::test
