// One wxApp for the whole process; GoogleTest runs inside it. Listing the
// tests (at build time, without a display) makes no application at all.

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>

#include <thread>

#include "gui/app/unexpected_errors.h"
#include "gui/controls/control_util.h"
#include "gui_test.h"

namespace parlaverse::gui::test {

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override {
        patch_wx();
        wxInitAllImageHandlers();
        return true;
    }
    // As in the program: an error escaping a handler is reported and the loop goes on.
    bool OnExceptionInMainLoop() override { return report_exception_in_main_loop(); }
    // A failed toolkit assertion fails the test instead of opening a dialog.
    void OnAssertFailure(const wxChar* file, int line, const wxChar* func, const wxChar* cond,
                         const wxChar* msg) override {
        ADD_FAILURE() << "wx assertion failed at " << wxString(file) << ":" << line << " in " << wxString(func)
                      << ": " << wxString(cond) << " " << wxString(msg);
    }
};

}  // namespace

void pump(std::chrono::milliseconds duration) {
    auto end = std::chrono::steady_clock::now() + duration;
    do {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump(std::chrono::milliseconds(5));
    }
    return true;
}

void move_to(wxUIActionSimulator& sim, wxWindow* window, wxPoint at) {
    sim.MouseMove(window->ClientToScreen(at));
    pump(std::chrono::milliseconds(20));
}

void click_at(wxUIActionSimulator& sim, wxWindow* window, wxPoint at, int button) {
    move_to(sim, window, at);
    sim.MouseClick(button);
    pump(std::chrono::milliseconds(30));
}

void drag(wxUIActionSimulator& sim, wxWindow* window, wxPoint from, wxPoint to) {
    move_to(sim, window, from);
    sim.MouseDown();
    pump(std::chrono::milliseconds(30));
    constexpr int STEPS = 8;
    for (int i = 1; i <= STEPS; ++i) {
        sim.MouseMove(window->ClientToScreen(from + (to - from) * i / STEPS));
        pump(std::chrono::milliseconds(15));
    }
    sim.MouseUp();
    pump(std::chrono::milliseconds(50));
}

void FrameTest::SetUp() {
    frame = new wxFrame(nullptr, wxID_ANY, "Test", wxPoint(20, 20), wxSize(640, 480));
}

void FrameTest::TearDown() {
    if (frame) frame->Destroy();
    frame = nullptr;
    pump(std::chrono::milliseconds(10));
}

void FrameTest::show() {
    frame->Layout();
    frame->Show();
    frame->Raise();
    pump_until([this] { return frame->IsShownOnScreen(); });
    pump(std::chrono::milliseconds(50));
}

void FrameTest::focus(wxWindow* window) {
    move_to(sim, frame, wxPoint(frame->GetClientSize().x - 2, frame->GetClientSize().y - 2));
    frame->Raise();
    window->SetFocus();
    pump_until([window] { return wxWindow::FindFocus() == window; }, std::chrono::seconds(2));
}

}  // namespace parlaverse::gui::test

// The toolkit's libraries keep caches for the life of the process, and the
// styled text control's Scintilla keeps its search object (72 bytes) past
// the control; the leak checker of the address-sanitizer build is told so.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libharfbuzz.so\n"
           "leak:libcairo.so\nleak:libX11.so\nleak:libatk\nleak:libdbus\nleak:libgdk_pixbuf\n"
           "leak:libwx_gtk3u_stc-3.2.so\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    wxApp::SetInstance(new parlaverse::gui::test::TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "gui_tests: no display to run on (is DISPLAY set?)\n");
        return 1;
    }
    int status;
    {
        // An active loop, so that Yield dispatches the toolkit's events.
        wxEventLoop loop;
        wxEventLoopActivator activate(&loop);
        status = RUN_ALL_TESTS();
        wxTheApp->ProcessPendingEvents();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}
