/*
 * Runs the frame's base window on the test display, with its settings and log file in a test
 * directory. Log lines reach the panel through the handler that SetUp() installs before a frame
 * exists, so lines logged early wait until make_frame() adds the panel. The log file opens and
 * closes on a ConfigurationEvent, which the test sends by hand after changing the setting. Console
 * commands share one Lua state, whether they are run by a call or typed with simulated keys.
 */
#include "gui/frame/guibase.h"

#include <fstream>
#include <thread>

#include <wx/notebook.h>

#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/log_handlers.h"
#include "gui/frame/console.h"
#include "gui_test.h"
#include "support/test_support.h"

namespace parlaverse::gui {
namespace {

using namespace std::chrono_literals;
using test::pump;
using test::pump_until;

TEST(GUILogHandler, FormatsTracesUnderTheTimeStampedLine) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    // Months count from 0, so 1 is February.
    tm.tm_mon = 1;
    tm.tm_mday = 3;
    tm.tm_hour = 4;
    tm.tm_min = 5;
    tm.tm_sec = 6;
    // timegm reads the fields as UTC and the line must show the same hour; the added 7 ms become
    // ".007".
    auto time = std::chrono::system_clock::from_time_t(timegm(&tm)) + 7ms;
    EXPECT_EQ(GUILogHandler::format_line("Opened x.", time), "2024-02-03 04:05:06.007\tOpened x.");
    // Each further line is indented by three tabs, while the line holding only a blank and a tab
    // comes out empty.
    EXPECT_EQ(GUILogHandler::format_line("Failed.\nDatabaseError: locked\n \t\nOSError: busy", time),
              "2024-02-03 04:05:06.007\tFailed.\n\t\t\tDatabaseError: locked\n\n\t\t\tOSError: busy");
}

class FrameBase : public ::testing::Test {
protected:
    void SetUp() override {
        conf::reset();
        conf::load(dir / "parlaverse.ini");
        conf::set("LogFile", (dir / "log" / "parlaverse.log").string());
        conf::set("StatusFlashLength", 1000);
        GUILogHandler::install();
    }
    void TearDown() override {
        // The handler goes before the frame, so a line logged in between has no dying panel to
        // reach.
        GUILogHandler::uninstall();
        log::remove_handlers();
        if (frame) frame->Destroy();
        // Destroy() only marks a top-level window for deletion; the event loop has to run for it
        // to go.
        pump(20ms);
    }
    void make_frame() {
        frame = new TemplateFrameMixIn(nullptr, wxID_ANY, "Parlaverse", wxPoint(30, 30), wxSize(700, 400));
        notebook = new wxNotebook(frame, wxID_ANY);
        notebook->AddPage(frame->create_log_panel(notebook), "Log");
        frame->Show();
        pump_until([this] { return frame->IsShownOnScreen(); });
    }
    std::string log_text() const { return frame->GetLogControl()->GetText().utf8_string(); }

    parlaverse::test::TempDir dir;
    TemplateFrameMixIn* frame = nullptr;
    wxNotebook* notebook = nullptr;
};

TEST_F(FrameBase, StatusShowsOneLineAndTheLastMessageKeepsTheBar) {
    status("nothing yet");  // no main window: nothing happens
    make_frame();
    // The newline and the tab each become a single space, as the bar has one line.
    status("Exported {} chats\nto\t{}", 3, "/tmp/out");
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "Exported 3 chats to /tmp/out");
    // A text that is no valid format string is shown as it stands instead of raising an error.
    status("Unbalanced {", 1);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "Unbalanced {");
    // Messages flash for 1000 ms. The second is sent at about 700 and checked at about 1200, when
    // the first clearer would have run but the second, due at about 1700, has not.
    pump(700ms);
    status("Second message");
    pump(500ms);  // past the first message's clearer, which the second stopped
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "Second message");
    EXPECT_TRUE(pump_until([&] { return frame->GetStatusBar()->GetStatusText().empty(); }));
    // Set this way, a text has no clearer: it is still there after 1200 ms.
    set_status("stays");
    pump(1200ms);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "stays");
}

TEST_F(FrameBase, LinesFromWorkersAndTheBacklogReachTheLogPanel) {
    log::info("Before the window.");
    make_frame();
    std::thread worker([] {
        try {
            std::throw_with_nested(Error("ExportError", "cannot write"));
        } catch (const std::exception&) {
            try {
                throw Error("DatabaseError", "Export failed");
            } catch (const std::exception& e) {
                log::exception("Worker failed.", e);
            }
        }
    });
    // join() runs no events, so a worker's logging must not wait for the main thread, or this
    // would hang. The line arrives in the loop run below.
    worker.join();
    ASSERT_TRUE(pump_until([&] { return log_text().find("Worker failed.") != std::string::npos; }));
    std::string text = log_text();
    EXPECT_LT(text.find("Before the window."), text.find("Worker failed."));
    // The trace starts with the error passed to log::exception, not with the ExportError being
    // handled around it.
    EXPECT_NE(text.find("Worker failed.\n\t\t\tDatabaseError: Export failed"), std::string::npos);
    for (const std::string& line : {std::string("\n\t\t\t\n"), std::string("\n\t\n")}) {
        EXPECT_EQ(text.find(line), std::string::npos);
    }
    conf::set("LogEnabled", false);
    log::info("Hidden line.");
    // Gives a queued line time to arrive, so that its absence means something.
    pump(50ms);
    EXPECT_EQ(log_text().find("Hidden line."), std::string::npos);
}

TEST_F(FrameBase, TurningLogToFileOffAndOnClosesAndReopensTheFile) {
    std::filesystem::path file = dir / "log" / "parlaverse.log";
    make_frame();
    conf::set("LogToFile", true);
    // The temporary event lives until the end of the whole statement, so it outlasts its handling.
    frame->ProcessWindowEvent(*std::make_unique<ConfigurationEvent>(Json{{"LogToFile", false}},
                                                                    Json{{"LogToFile", true}}));
    EXPECT_TRUE(frame->GetOpenLogButton()->IsEnabled());
    EXPECT_EQ(log::file_handler_path(), file);

    conf::set("LogToFile", false);
    ConfigurationEvent off(Json{{"LogToFile", true}}, Json{{"LogToFile", false}});
    frame->ProcessWindowEvent(off);
    EXPECT_FALSE(frame->GetOpenLogButton()->IsEnabled());
    EXPECT_FALSE(log::file_handler_path());
    log::info("Not in the file.");

    conf::set("LogToFile", true);
    ConfigurationEvent on(Json{{"LogToFile", false}}, Json{{"LogToFile", true}});
    frame->ProcessWindowEvent(on);
    EXPECT_TRUE(frame->GetOpenLogButton()->IsEnabled());
    log::flush();
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find("Logging to file '" + file.string() + "'."), std::string::npos);
    EXPECT_NE(content.find("Closing log file '" + file.string() + "'."), std::string::npos);
    EXPECT_EQ(content.find("Not in the file."), std::string::npos);
    // The last opening line is also the first one after the closing line, so the file was reopened
    // once. That the closing line is still there shows that reopening appends.
    EXPECT_EQ(content.rfind("Logging to file"), content.find("Logging to file", content.find("Closing")));
}

TEST_F(FrameBase, ConsoleRunsLuaAndSavesOnlyTheUsersCommands) {
    conf::set("ConsoleHistoryCommands", Json::array({"old()"}));
    make_frame();
    // Run by the program, so it must stay out of the saved history; x remains set for the line
    // typed later.
    frame->run_console("x = 41");
    ConsoleWindow* console = frame->GetConsole();
    EXPECT_FALSE(console->IsShown());
    frame->on_showhide_console();
    pump_until([&] { return console->IsShownOnScreen(); });
    wxRect main = frame->GetRect(), rect = console->GetRect();
    EXPECT_EQ(rect.x, main.x);
    EXPECT_EQ(rect.width, main.width);

    wxUIActionSimulator sim;
    test::move_to(sim, console->input(), wxPoint(5, 5));
    console->Raise();
    console->input()->SetFocus();
    pump_until([&] { return wxWindow::FindFocus() == console->input(); });
    sim.Text("print(x + 1, settings.get(\"Title\"))");
    sim.Char(WXK_RETURN);
    pump(100ms);
    EXPECT_NE(console->output()->GetText().Find("42\tParlaverse"), wxNOT_FOUND);
    EXPECT_EQ(conf::get("ConsoleHistoryCommands"),
              Json::array({"old()", "print(x + 1, settings.get(\"Title\"))"}));

    sim.Text("wind");
    sim.Char(WXK_TAB);
    pump(60ms);
    EXPECT_EQ(console->input()->GetValue(), "window");
    // Empties the completed word first, so that the text found after the Up key can only come from
    // the history.
    console->input()->Clear();
    sim.Char(WXK_UP);
    pump(60ms);
    EXPECT_EQ(console->input()->GetValue(), "print(x + 1, settings.get(\"Title\"))");
    console->run("error('broken')");
    EXPECT_NE(console->output()->GetText().Find("ScriptError"), wxNOT_FOUND);
    console->run("window.status('from the console')");
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(), "from the console");
}

}  // namespace
}  // namespace parlaverse::gui
