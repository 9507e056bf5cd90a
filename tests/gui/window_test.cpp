#include "window_test.h"

#include <chrono>

#include "core/conf.h"
#include "db/skype_database.h"
#include "gui/app/ask.h"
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
    set_ask_function([this](const wxString& message, long, wxWindow*) {
        asked.push_back(message.utf8_string());
        if (answers.empty()) return answer;
        int next = answers.front();
        answers.pop_front();
        return next;
    });
    set_ask_text_function([this](const wxString& message, const wxString&, const wxString& value,
                                 wxWindow*) -> std::optional<wxString> {
        asked.push_back(message.utf8_string());
        offered.push_back(value.utf8_string());
        if (texts.empty()) return std::nullopt;
        std::string text = texts.front();
        texts.pop_front();
        return wxString::FromUTF8(text);
    });
    ChatViewHooks hooks;
    hooks.open_file = [this](const std::string& path) {
        opened.push_back(path);
        reached.push_back("file " + path);
        return true;
    };
    hooks.open_url = [this](const std::string& url) {
        reached.push_back("url " + url);
        return true;
    };
    hooks.message_box = [this](const wxString& message, const wxString&, long) {
        reached.push_back("box " + message.utf8_string());
    };
    set_chat_view_hooks(hooks);
}

void WindowTest::TearDown() {
    if (ref) ref->Destroy();
    pump(20ms);
    set_ask_function(nullptr);
    set_ask_text_function(nullptr);
    set_chat_view_hooks({});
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
    for (DatabasePage* page : window->database_pages())
        if (fs::equivalent(page->db()->filename(), file)) found = page;
    if (!found) return nullptr;
    EXPECT_TRUE(pump_until([&] { return found->is_ready_to_close() && found->is_info_ready(); }, 10s));
    return found;
}

}  // namespace parlaverse::gui::test
