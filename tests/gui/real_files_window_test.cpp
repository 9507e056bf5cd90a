// The application window on a real client file and on the hostile corpus:
// every chat of a database's list opens in the chat view, nothing the data
// carries opens a file or address or asks on its own, titles stay one line,
// and the window leaves the file as it found it.
#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/conf.h"
#include "db/skype_database.h"
#include "gui/app/database_page.h"
#include "gui/app/main_window.h"
#include "gui/chat/chat_view.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/sortable_list.h"
#include "gui_test.h"
#include "support/fixtures.h"
#include "support/settings.h"
#include "support/test_support.h"
#include "window_test.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace parlaverse::gui::test {
namespace {

constexpr const char* REAL_FILE = "client-6.6-main.db";

size_t file_hash(const fs::path& path) { return std::hash<std::string>{}(parlaverse::test::read_file(path)); }

class RealFilesWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        start();
    }

    // Opens the file through the window and returns its page (null when the
    // window refused it); the window's and the tab's titles stay one line.
    DatabasePage* open(const fs::path& file) {
        window->open_files({file.string()});
        pump();
        EXPECT_EQ(window->GetTitle().utf8_string().find_first_of("\r\n"), std::string::npos)
            << window->GetTitle().utf8_string();
        for (size_t i = 0; i < window->notebook()->GetPageCount(); ++i)
            EXPECT_EQ(window->notebook()->GetPageText(i).utf8_string().find_first_of("\r\n"),
                      std::string::npos)
                << window->notebook()->GetPageText(i).utf8_string();
        for (DatabasePage* page : window->database_pages())
            if (fs::equivalent(page->db()->filename(), file)) return page;
        return nullptr;
    }

    // Opens every chat of the page's list in its view; the view shows it,
    // with its timeline when it has dated messages, and its statistics
    // render. True when any had dated messages.
    bool open_every_chat(DatabasePage* page) {
        bool any_dated = false;
        // The chats' ids first: the list sorts itself again when the page's
        // statistics come in, which may be while the chats open.
        std::vector<int64_t> ids;
        long count = page->chat_list()->GetItemCount();
        for (long i = 0; i < count; ++i) {
            const Row* row = page->chat_list()->GetItemMappedData(i);
            if (!row) {
                ADD_FAILURE() << "no row " << i;
                break;
            }
            ids.push_back(row->get("id").integer());
        }
        for (int64_t id : ids) {
            SCOPED_TRACE("chat " + std::to_string(id));
            EXPECT_NO_THROW(page->open_chat(id));
            pump(10ms);
            ChatContentSTC* view = page->chat_view();
            if (!view->GetChat()) {
                ADD_FAILURE() << "no chat shown";
                continue;
            }
            EXPECT_EQ(view->GetChat()->id, id);
            EXPECT_FALSE(view->GetTextCtrl()->GetText().IsEmpty());
            bool dated = false;
            for (const MessageRecord* message : view->GetMessages())
                dated = dated || message->datetime.has_value();
            if (dated) {
                EXPECT_FALSE(page->timeline()->GetEntries().empty());
            }
            // Its statistics render, and show in place of the history.
            if (!view->GetMessages().empty()) {
                EXPECT_FALSE(page->chats_tab()->stats_html().IsEmpty());
                page->chats_tab()->show_stats(true);
                pump(10ms);
                EXPECT_TRUE(page->chats_tab()->stats_shown());
                page->chats_tab()->show_stats(false);
            }
            any_dated = any_dated || dated;
        }
        return any_dated;
    }

    // Closes the page as its close mark does; the database closes with it.
    void close(DatabasePage* page) {
        std::shared_ptr<SkypeDatabase> db = page->db();
        ASSERT_TRUE(pump_until([page] { return page->is_ready_to_close(); }));
        ASSERT_TRUE(window->close_page(page));
        pump();
        EXPECT_FALSE(db->is_open());
        EXPECT_EQ(window->find_database(db->filename()), nullptr);
    }
};

TEST_F(RealFilesWindowTest, RealClientFileOpensEveryChatAndStaysUnchanged) {
    PARLAVERSE_REQUIRE_REAL_FILE(REAL_FILE);
    fs::path file = parlaverse::test::copy_real_file(REAL_FILE, dir.path());
    size_t before = file_hash(file);
    DatabasePage* page = open(file);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(window->notebook()->GetCurrentPage(), page);
    EXPECT_TRUE(open_every_chat(page));
    pump(100ms);
    EXPECT_EQ(reached, std::vector<std::string>{});
    EXPECT_EQ(asked, std::vector<std::string>{});
    close(page);
    EXPECT_EQ(file_hash(file), before);
}

// Each corpus input in its own folder; one more with a line break in its
// folder's name, which the window's title shows.
TEST_F(RealFilesWindowTest, HostileCorpusOpensEveryChatAndRunsNothing) {
    // The window refuses these before showing a page.
    const std::set<std::string> refused = {"not-sqlite.db", "truncated.db", "not-skype.db"};
    std::vector<std::pair<std::string, fs::path>> inputs;
    for (const auto& name : parlaverse::test::corpus_names())
        inputs.emplace_back(name, parlaverse::test::corpus_file(name, dir / fs::path(name).stem()));
    inputs.emplace_back("hostile-bodies.db",
                        parlaverse::test::corpus_file("hostile-bodies.db", dir / "line\nbreak"));
    ASSERT_GT(inputs.size(), refused.size());
    for (const auto& [name, file] : inputs) {
        SCOPED_TRACE(file.string());
        asked.clear();
        DatabasePage* page = open(file);
        if (refused.count(name)) {
            EXPECT_EQ(page, nullptr);
            ASSERT_EQ(asked.size(), 1u);
            // Not SQLite at all, or SQLite of another program (told as the commands tell it).
            EXPECT_TRUE(asked[0].find("Could not open") != std::string::npos ||
                        asked[0].find("is not a Skype database") != std::string::npos)
                << asked[0];
            continue;
        }
        ASSERT_NE(page, nullptr);
        bool dated = open_every_chat(page);
        // Inputs on the tiny database have chats with dated messages.
        EXPECT_TRUE(dated || name == "missing-tables.db");
        pump(100ms);
        EXPECT_EQ(reached, std::vector<std::string>{});
        EXPECT_EQ(asked, std::vector<std::string>{});
        close(page);
    }
    EXPECT_TRUE(window->database_pages().empty());
}

}  // namespace
}  // namespace parlaverse::gui::test
