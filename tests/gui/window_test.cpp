/*
 * Runs the real main window under test, with settings held in a temporary directory that are put
 * in place before the window is made and dropped after it is gone. A test calls start() first,
 * since open_page() works on the window stored there.
 */
#include "window_test.h"

#include <chrono>

#include "core/conf.h"
#include "db/skype_database.h"
#include "gui/app/database_page.h"
#include "gui/app/main_window.h"
#include "gui/chat/chat_view.h"
#include "gui/controls/colour_manager.h"
#include "gui_test.h"
#include "gui_theme.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace parlaverse::gui::test {

void WindowTest::SetUp() {
    settings.emplace(dir.path());
    conf::set("LogToFile", false);
}

void WindowTest::TearDown() {
    // The weak reference is null if the test already got rid of the window, so it is not destroyed
    // twice.
    if (ref) ref->Destroy();
    // Destroying a frame is deferred by wxWidgets; this lets it finish while the settings still
    // exist.
    pump(20ms);
    set_dark_theme(false);
    ColourManager::Reset();
    settings.reset();
}

MainWindow* WindowTest::start() {
    window = new MainWindow;
    ref = window;
    pump_until([this] { return window->IsShownOnScreen(); }, 3s);
    pump(50ms);
    return window;
}

DatabasePage* WindowTest::open_page(const fs::path& file) {
    window->open_files({file.string()});
    DatabasePage* found = nullptr;
    // Compares the files themselves, so another spelling of the same path still matches.
    for (DatabasePage* page : window->database_pages())
        if (fs::equivalent(page->db()->filename(), file)) found = page;
    if (!found) return nullptr;
    EXPECT_TRUE(pump_until([&] { return found->is_ready_to_close() && found->is_info_ready(); }, 10s));
    return found;
}

}  // namespace parlaverse::gui::test
