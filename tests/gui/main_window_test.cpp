// The application window on the test display: its start, tabs, dropped
// files, opening and closing databases, and the exit that saves its state.
#include "gui/app/main_window.h"

#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/display.h>
#include <wx/filesys.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <filesystem>
#include <optional>

#include "core/conf.h"
#include "db/skype_database.h"
#include "gui/app/database_page.h"
#include "gui/app/options.h"
#include "gui/app/recent_files.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/sortable_list.h"
#include "gui/frame/console.h"
#include "gui_test.h"
#include "gui_theme.h"
#include "support/fixtures.h"
#include "support/settings.h"
#include "support/test_support.h"
#include "window_test.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace parlaverse::gui::test {
namespace {

// Drives one real window per test. The pointer window is what the tests call; ref empties by
// itself when that window is deleted, which is how its end is noticed.
class MainWindowTest : public WindowTest {
protected:
    // Closes the window as its close box does and waits until it is gone.
    void close_window() {
        // Close() only starts the end: the window is deleted later, from the event loop.
        window->Close();
        // A failed ASSERT leaves this helper but not the calling test, and window then keeps its
        // old value.
        ASSERT_TRUE(pump_until([this] { return !ref; }));
        // The window is gone, so the pointer must not be used again.
        window = nullptr;
    }
    // Waits until every database page may close (its later load has ended).
    void wait_ready() {
        // Returns at once when there are no database pages. The result is not looked at: after the
        // default five seconds the test goes on, and its own checks decide.
        pump_until([this] {
            for (DatabasePage* page : window->database_pages())
                if (!page->is_ready_to_close()) return false;
            return true;
        });
    }
    // The notebook keeps its tab strip as a child window. This returns the first one found, or
    // null when there is none.
    wxAuiTabCtrl* tab_ctrl() const {
        for (wxWindow* child : window->notebook()->GetChildren())
            if (auto* tabs = dynamic_cast<wxAuiTabCtrl*>(child)) return tabs;
        return nullptr;
    }
    // Titles come in notebook order, left to right, so comparisons also check where a page was
    // put.
    std::vector<std::string> page_titles() const {
        std::vector<std::string> titles;
        for (size_t i = 0; i < window->notebook()->GetPageCount(); ++i)
            titles.push_back(window->notebook()->GetPageText(i).utf8_string());
        return titles;
    }
};

TEST_F(MainWindowTest, StartsMaximisedWhenTheStoredSizeSaysSo) {
    // A stored size of [-1, -1] stands for a maximised window. On closing, the same pair is
    // written back, not the size in pixels.
    conf::set("WindowSize", Json::array({-1, -1}));
    conf::set("WindowPosition", Json::array({40, 40}));
    start();
    EXPECT_TRUE(window->IsMaximized());
    EXPECT_EQ(window->GetTitle(), "Parlaverse");
    EXPECT_EQ(page_titles(), std::vector<std::string>{"Databases"});
    close_window();
    EXPECT_EQ(conf::get("WindowSize"), Json::array({-1, -1}));
}

TEST_F(MainWindowTest, StartsInTheTrayWhereATrayHostRuns) {
    if (!wxTaskBarIcon::IsAvailable()) GTEST_SKIP() << "no notification area host runs on this display";
    conf::set("WindowIconized", true);
    window = new MainWindow;
    ref = window;
    // The window comes up hidden, so the wait is for the tray state and not for a window on the
    // screen.
    ASSERT_TRUE(pump_until([this] { return window->is_hidden_to_tray(); }));
    EXPECT_FALSE(window->IsShown());
    // The setting stays true as long as the window is in the tray and turns false when it is
    // restored.
    EXPECT_TRUE(conf::get_bool("WindowIconized"));
    window->restore_from_tray();
    EXPECT_TRUE(window->IsShown());
    EXPECT_FALSE(conf::get_bool("WindowIconized"));
}

TEST_F(MainWindowTest, WithoutATrayTheStoredTrayStartIsDropped) {
    if (wxTaskBarIcon::IsAvailable()) GTEST_SKIP() << "a notification area host runs on this display";
    conf::set("WindowIconized", true);
    start();
    // With no tray icon to click there would be no way back to a hidden window, so it starts
    // visible and the setting is cleared.
    EXPECT_FALSE(window->is_hidden_to_tray());
    EXPECT_FALSE(conf::get_bool("WindowIconized"));
    EXPECT_EQ(window->tray_icon(), nullptr);
}

// Long paths keep their last 60 characters; the same tail twice gets " (1)".
TEST_F(MainWindowTest, LongTabTitlesAreCutAndMadeUnique) {
    // 70 letters and ".db" make 73 characters. The last 60 are 57 letters and ".db", so the
    // directories "one" and "two" are cut off and both files get the same tail.
    std::string name(70, 'x');
    name += ".db";
    auto first = parlaverse::test::tiny_database(dir / "one", name);
    auto second = parlaverse::test::tiny_database(dir / "two", name);
    start();
    window->open_files({first.string(), second.string()});
    std::string tail = ".." + name.substr(name.size() - 60);
    // The newest page comes right after "Databases".
    EXPECT_EQ(page_titles(), (std::vector<std::string>{"Databases", tail + " (1)", tail}));
    // A title that is short and not yet taken comes back unchanged.
    EXPECT_EQ(window->get_unique_tab_title("short"), "short");
    // The window's title has room for the parent directory, which tells the two files apart where
    // the tabs cannot.
    EXPECT_EQ(window->GetTitle(), "Parlaverse - two/" + name);
}

// Ctrl+W on the page's list and a middle click on a tab close database
// tabs; the database closes with its last page.
TEST_F(MainWindowTest, ClosesTabsWithCtrlWAndMiddleClick) {
    auto file = parlaverse::test::tiny_database(dir.path());
    start();
    window->open_files({file.string()});
    wait_ready();
    ASSERT_EQ(window->database_pages().size(), 1u);
    DatabasePage* page = window->database_pages()[0];
    // Holding the database here keeps the object alive after its page, so the test can still ask
    // whether it is open.
    std::shared_ptr<SkypeDatabase> db = page->db();
    EXPECT_TRUE(db->has_consumers());
    EXPECT_EQ(window->find_database(file.string()), db);
    EXPECT_GT(page->chat_list()->GetItemCount(), 0);
    // An opened file is entered among the recent files under the database's own filename.
    EXPECT_EQ(conf::get_strings("RecentFiles"), std::vector<std::string>{db->filename()});

    wxUIActionSimulator sim;
    // The shortcut is tried with the focus inside a child of the page, where a key press has to
    // find its way up to the window.
    move_to(sim, page->chat_list(), wxPoint(20, 20));
    window->Raise();
    page->chat_list()->SetFocus();
    pump_until([&] { return wxWindow::FindFocus() == page->chat_list(); }, 2s);
    sim.Char('w', wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([this] { return window->database_pages().empty(); }));
    EXPECT_EQ(page_titles(), std::vector<std::string>{"Databases"});
    // The database is closed although this test still holds it: closing follows the pages that use
    // it, not the last shared pointer.
    EXPECT_FALSE(db->is_open());
    // A closed database is also forgotten, so the same path can be opened afresh.
    EXPECT_EQ(window->find_database(file.string()), nullptr);
    EXPECT_EQ(window->GetTitle(), "Parlaverse");

    window->open_files({file.string()});
    wait_ready();
    ASSERT_EQ(window->database_pages().size(), 1u);
    // Taken again from the new page, since the database held so far has been closed.
    db = window->database_pages()[0]->db();
    wxAuiTabCtrl* tabs = tab_ctrl();
    ASSERT_NE(tabs, nullptr);
    // Tab 0 is "Databases", so tab 1 is the database page. The rectangle is in the strip's own
    // coordinates, which click_at() expects.
    wxRect rect = tabs->GetPage(1).rect;
    click_at(sim, tabs, wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2), wxMOUSE_BTN_MIDDLE);
    ASSERT_TRUE(pump_until([this] { return window->database_pages().empty(); }));
    EXPECT_FALSE(db->is_open());
    // Ctrl+2 and Ctrl+1 select tabs by their place.
    window->open_files({file.string()});
    wait_ready();
    window->notebook()->SetSelection(0);
    move_to(sim, window->databases_tab(), wxPoint(20, 20));
    window->databases_tab()->SetFocus();
    pump(30ms);
    // The digits count from 1 and the notebook from 0, so Ctrl+2 selects page 1.
    sim.Char('2', wxMOD_CONTROL);
    EXPECT_TRUE(pump_until([this] { return window->notebook()->GetSelection() == 1; }, 2s));
    sim.Char('1', wxMOD_CONTROL);
    EXPECT_TRUE(pump_until([this] { return window->notebook()->GetSelection() == 0; }, 2s));
    EXPECT_TRUE(window->close_page(window->database_pages().at(0)));
    // "Databases" never closes.
    EXPECT_FALSE(window->close_page(window->databases_tab()));
    // Closed pages also leave the list of visited ones, so it holds no pointer to a deleted page.
    EXPECT_EQ(window->visited_pages(), std::vector<wxWindow*>{window->databases_tab()});
}

// A size and place saved on a larger screen come back inside this one
// (the test display is 1280x1024).
TEST_F(MainWindowTest, AStoredSizeLargerThanTheScreenIsBroughtIntoIt) {
    // Too large in both directions and also placed far to the right and down, so moving it alone
    // could not bring it inside: the size has to shrink as well.
    conf::set("WindowSize", Json::array({2400, 1500}));
    conf::set("WindowPosition", Json::array({900, 700}));
    start();
    wxRect area = wxDisplay(0u).GetClientArea();
    wxRect rect = window->GetRect();
    EXPECT_LE(rect.width, area.width);
    EXPECT_LE(rect.height, area.height);
    // With both corners inside, the whole rectangle is. The bottom right corner is the last pixel
    // of the window, not one past it, so a window filling the area passes.
    EXPECT_TRUE(area.Contains(rect.GetTopLeft())) << rect.x << "," << rect.y;
    EXPECT_TRUE(area.Contains(rect.GetBottomRight())) << rect.GetRight() << "," << rect.GetBottom();
    close_window();
}

TEST(FitInto, KeepsWhatFitsAndBringsTheRestInside) {
    const wxRect area(0, 0, 1280, 720);
    struct Case {
        wxRect wanted, expected;
    };
    // The size is cut to the area first, then the place is moved as little as needed. A window 800
    // wide at 900 would end at 1700, so it moves to 1280 - 800 = 480, and from 500 down to 720 -
    // 600 = 120. Negative places move to 0.
    for (const auto& c : std::vector<Case>{{{100, 100, 800, 600}, {100, 100, 800, 600}},
                                           {{0, 0, 1400, 880}, {0, 0, 1280, 720}},
                                           {{900, 500, 800, 600}, {480, 120, 800, 600}},
                                           {{-300, -50, 640, 480}, {0, 0, 640, 480}}})
        EXPECT_EQ(fit_into(c.wanted, area), c.expected) << c.wanted.x << "," << c.wanted.y;
}

TEST_F(MainWindowTest, ExitSavesTheWindowStateAndClosesTheDatabases) {
    auto file = parlaverse::test::tiny_database(dir.path());
    conf::set("WindowSize", Json::array({700, 500}));
    conf::set("WindowPosition", Json::array({30, 30}));
    start();
    DatabaseListActions actions;
    // Called when the window saves its state on closing. It refers to the local file, so the
    // window has to be closed before this test ends.
    actions.selected_files = [&] { return std::vector<std::string>{file.string()}; };
    window->set_list_actions(actions);
    window->open_files({file.string()});
    // There is no wait_ready() here, so the exit may come while the page is still loading.
    std::shared_ptr<SkypeDatabase> db = window->database_pages().at(0)->db();
    // Read before closing and compared with what is saved, so the check does not depend on the
    // window having got exactly 700x500.
    wxSize size = window->GetSize();
    close_window();
    EXPECT_FALSE(db->is_open());
    EXPECT_EQ(conf::get("WindowSize"), Json::array({size.x, size.y}));
    EXPECT_TRUE(conf::get("WindowPosition").is_array());
    EXPECT_EQ(conf::get_strings("LastSelectedFiles"), std::vector<std::string>{file.string()});
    // Reads the settings back from disk, since values that changed only in memory would be lost
    // with the process.
    std::string saved = parlaverse::test::read_file(conf::get_path("ConfigFile"));
    EXPECT_NE(saved.find("WindowSize = [" + std::to_string(size.x) + ", " + std::to_string(size.y) + "]"),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("LastSelectedFiles"), std::string::npos);
}

TEST_F(MainWindowTest, TheConsoleReachesTheNewestPageAndItsDatabase) {
    auto file = parlaverse::test::tiny_database(dir.path());
    start();
    window->open_files({file.string()});
    wait_ready();
    ConsoleWindow* console = window->GetConsole();
    ASSERT_TRUE(console);
    // Removes what the console wrote at its start, so the text searched below comes from these
    // commands.
    console->output()->ClearAll();
    // print puts a tab between its values, so one searched string checks the title and both
    // comparisons together. In Lua, # gives the length of a list.
    window->run_console("print(page.title(), db.filename() == program.db.filename(), #page.chats() > 0)");
    // Lua counts from 1, so [1] is the first and only row of the query.
    window->run_console("print(db.query('SELECT COUNT(*) AS n FROM Conversations')[1].n > 0, page.tab('Chats'))");
    // A query the database refuses is the console's error, not the program's.
    window->run_console("db.query('SELECT nothing FROM nowhere')");
    std::string shown = console->output()->GetText().utf8_string();
    EXPECT_NE(shown.find(window->database_pages().at(0)->title() + "\ttrue\ttrue"), std::string::npos) << shown;
    EXPECT_NE(shown.find("true\tChats"), std::string::npos) << shown;
    EXPECT_NE(shown.find("nowhere"), std::string::npos) << shown;
}

TEST_F(MainWindowTest, FilesDroppedTwiceAreListedOnceAndOpenedOnce) {
    auto file = parlaverse::test::tiny_database(dir.path());
    start();
    wxArrayString files;
    // The same path twice in one drop, and the drop made twice: four names must give one list
    // entry and one page.
    files.Add(wxString::FromUTF8(file.string()));
    files.Add(wxString::FromUTF8(file.string()));
    window->drop_target()->OnDropFiles(10, 10, files);
    window->drop_target()->OnDropFiles(10, 10, files);
    pump(20ms);
    // The list keeps the canonical path, so different spellings of one file compare equal.
    EXPECT_EQ(conf::get_strings("DBFiles"), std::vector<std::string>{fs::canonical(file).string()});
    EXPECT_EQ(window->database_pages().size(), 1u);
    EXPECT_TRUE(asked.empty());
}

// Files that are not Skype databases are refused before anything writes.
TEST_F(MainWindowTest, ANonDatabaseDroppedIsRefusedAndLeftAsItWas) {
    auto text = dir / "notes.db";
    // Two kinds of wrong file: one that is not SQLite at all and one that is valid SQLite with
    // other tables. Each has its own message.
    parlaverse::test::write_file(text, "not a database, just notes\n");
    auto sqlite = dir / "other.db";
    {
        // The inner block closes the connection, so the file is complete and unlocked before its
        // bytes are recorded.
        Connection connection(sqlite, Connection::Mode::Create);
        connection.exec("CREATE TABLE things (id INTEGER PRIMARY KEY, name TEXT)");
    }
    // Maps each file name to its full content, so a changed byte and a new file beside the
    // database, such as a journal, both show up in the comparison.
    auto listing = [this] {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            // The settings file (and its temporary copy while a delayed save
            // writes it) lives here too; only the dropped files count.
            if (entry.is_regular_file() && !entry.path().filename().string().starts_with("parlaverse.ini"))
                files[entry.path().filename()] = parlaverse::test::read_file(entry.path());
        return files;
    };
    start();
    auto before = listing();
    for (const auto& file : {text, sqlite}) {
        // Cleared for each file, so the comparison below proves exactly one message per drop.
        asked.clear();
        wxArrayString files;
        files.Add(wxString::FromUTF8(file.string()));
        window->drop_target()->OnDropFiles(10, 10, files);
        pump(20ms);
        // An SQLite file of another program is told as the commands tell it.
        std::string expected = file == text ? "Could not open " + fs::canonical(file).string() +
                                                  ".\n\nNot a valid SQLITE database?"
                                            : fs::canonical(file).string() +
                                                  " is not a Skype database (it lacks the Accounts, "
                                                  "Conversations and Messages tables).";
        EXPECT_EQ(asked, std::vector<std::string>{expected});
    }
    // Neither joins the list of databases.
    EXPECT_TRUE(conf::get_strings("DBFiles").empty());
    EXPECT_TRUE(window->database_pages().empty());
    EXPECT_EQ(page_titles(), std::vector<std::string>{"Databases"});
    EXPECT_EQ(listing(), before);

    asked.clear();
    window->open_files({(dir / "missing.db").string()});
    // A missing file is named as it was given, since fs::canonical fails for a path that does not
    // exist.
    EXPECT_EQ(asked, std::vector<std::string>{"Nonexistent file: " + (dir / "missing.db").string() + "."});
}

TEST_F(MainWindowTest, OptionsListEveryOptionalSettingAndApplyChanges) {
    start();
    // The names are in the same order as the dialog's rows, so an index found in them also picks
    // the editor below.
    auto names = option_names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const auto& name : names) EXPECT_FALSE(setting_description(name).empty()) << name;
    PropertyDialog* dialog = make_options_dialog(window);
    // Stops here when the counts differ, because the row numbers used below would then point at
    // the wrong editors or past the end.
    ASSERT_EQ(dialog->GetProperties().size(), names.size());
    // With nothing edited there is nothing to apply, and the result is false.
    EXPECT_FALSE(apply_options(*dialog, window));

    Json after;
    window->Bind(EVT_CONFIGURATION, [&](ConfigurationEvent& event) {
        after = event.opts2;
        // A handler bound later runs first. Without Skip() the event would stop here and the
        // window's own handling of the change would not run.
        event.Skip();
    });
    size_t recent =
        static_cast<size_t>(std::find(names.begin(), names.end(), "MaxRecentFiles") - names.begin());
    size_t minimum =
        static_cast<size_t>(std::find(names.begin(), names.end(), "MinWindowSize") - names.begin());
    // Below the lowest value allowed: the setting ends up as 1, and the event reports that 1 and
    // not the 0 typed.
    static_cast<wxTextCtrl*>(dialog->GetEditor(recent))->SetValue("0");
    // A setting with several values is typed as a JSON array, and the window takes the new minimum
    // size without a restart.
    static_cast<wxTextCtrl*>(dialog->GetEditor(minimum))->SetValue("[500, 300]");
    EXPECT_TRUE(apply_options(*dialog, window));
    dialog->Destroy();
    EXPECT_EQ(conf::get_int("MaxRecentFiles"), 1);
    EXPECT_EQ(window->GetMinSize(), wxSize(500, 300));
    // The event is delivered through the event loop, after apply_options() has returned.
    ASSERT_TRUE(pump_until([&] { return !after.is_null(); }));
    EXPECT_EQ(after["MaxRecentFiles"], 1);
}

TEST_F(MainWindowTest, RecentFilesAndMemoryImages) {
    auto first = parlaverse::test::tiny_database(dir.path(), "first.db");
    auto second = parlaverse::test::tiny_database(dir.path(), "second.db");
    start();
    window->open_files({first.string(), second.string()});
    wxMenu* menu = window->recent_files()->menu();
    ASSERT_EQ(menu->GetMenuItemCount(), 2u);
    // The file opened last comes first, and the label starts with its place in the menu.
    EXPECT_EQ(menu->FindItemByPosition(0)->GetItemLabelText(), "1 " + fs::canonical(second).string());
    EXPECT_EQ(window->recent_files()->paths(),
              (std::vector<std::string>{fs::canonical(second).string(), fs::canonical(first).string()}));

    wxFileSystem files;
    for (const auto& name : {"parlaverse.png", "blank.gif", "HelpSearch.png", "HelpOnline.png"}) {
        // OpenFile hands over a new object that the caller must delete, or null when the name is
        // unknown.
        std::unique_ptr<wxFSFile> file(files.OpenFile(wxString("memory:") + name));
        EXPECT_TRUE(file) << name;
    }
    EXPECT_EQ(window->memory_images().size(), 9u);
}

// The log tab comes from the Help menu, is selected when present, and its
// closing only hides it.
TEST_F(MainWindowTest, LogTabShowsSelectsAndHides) {
    start();
    // The item is found by its label, so renaming the menu or the item breaks this test here and
    // not further on.
    int id = window->GetMenuBar()->FindMenuItem("Help", "Show log window");
    ASSERT_NE(id, wxNOT_FOUND);
    // Sends the menu event straight to the window, without opening the menu on the screen.
    auto toggle = [&] {
        wxCommandEvent event(wxEVT_MENU, id);
        window->GetEventHandler()->ProcessEvent(event);
        pump(20ms);
    };
    // The same item does three things in turn: it adds and selects the missing tab, selects a tab
    // that is present but not current, and removes the tab when it is already current.
    toggle();
    EXPECT_EQ(page_titles(), (std::vector<std::string>{"Databases", "Log"}));
    EXPECT_EQ(window->notebook()->GetCurrentPage(), window->log_panel());
    EXPECT_EQ(window->GetTitle(), "Parlaverse - Log");
    // The close button follows the current page: shown on the log, gone on "Databases", which
    // cannot be closed.
    EXPECT_TRUE(window->notebook()->HasFlag(wxAUI_NB_CLOSE_ON_ACTIVE_TAB));
    EXPECT_TRUE(window->GetMenuBar()->IsChecked(id));
    window->notebook()->SetSelection(0);
    EXPECT_FALSE(window->notebook()->HasFlag(wxAUI_NB_CLOSE_ON_ACTIVE_TAB));
    toggle();
    EXPECT_EQ(window->notebook()->GetCurrentPage(), window->log_panel());
    toggle();
    EXPECT_EQ(page_titles(), std::vector<std::string>{"Databases"});
    EXPECT_FALSE(window->GetMenuBar()->IsChecked(id));
    // Only the tab is gone; the panel object remains and can be shown again.
    EXPECT_NE(window->log_panel(), nullptr);
}

// The quick search goes to the latest page, else opens a recent file, else
// says there is nothing to search.
TEST_F(MainWindowTest, QuickSearchFindsADatabaseToSearch) {
    start();
    // A search of blanks only is ignored without a message.
    window->quick_search("   ");
    EXPECT_TRUE(asked.empty());
    window->quick_search("hello");
    EXPECT_EQ(asked, std::vector<std::string>{"No database to search from."});

    auto file = parlaverse::test::tiny_database(dir.path());
    // Written by hand and not by opening the file, so the search has a recent file but no page to
    // use.
    conf::set("RecentFiles", Json::array({fs::canonical(file).string()}));
    window->quick_search("hello");
    ASSERT_EQ(window->database_pages().size(), 1u);
    EXPECT_EQ(window->notebook()->GetCurrentPage(), window->database_pages()[0]);
    // Moves away from the page first, so the check below shows that the search brings it back
    // instead of opening a second one.
    window->notebook()->SetSelection(0);
    window->quick_search("again");
    EXPECT_EQ(window->database_pages().size(), 1u);
    EXPECT_EQ(window->notebook()->GetCurrentPage(), window->database_pages()[0]);
}

// Reads a picture through the "memory:" address; an unknown name gives an empty string.
std::string memory_file(const std::string& name) {
    wxFileSystem files;
    std::unique_ptr<wxFSFile> file(files.OpenFile(wxString::FromUTF8("memory:" + name)));
    if (!file) return "";
    std::string bytes;
    char buffer[4096];
    // The stream belongs to the file object, which therefore has to stay alive while it is read.
    wxInputStream* stream = file->GetStream();
    while (stream->Read(buffer, sizeof buffer).LastRead() > 0) bytes.append(buffer, stream->LastRead());
    return bytes;
}

// A dark theme turns the grid colours around the window colour, and the
// help pictures take the new background's tint; back in the light theme the
// defaults return.
TEST_F(MainWindowTest, ThemeSwitchAdaptsGridColoursAndTintsHelpPictures) {
    start();
    const std::vector<std::pair<std::string, std::string>> defaults = {{"GridRowInsertedColour", "#88DDFF"},
                                                                       {"GridRowChangedColour", "#FFCCCC"},
                                                                       {"GridCellChangedColour", "#FF7777"}};
    for (const auto& [name, colour] : defaults) EXPECT_EQ(conf::get_string(name), colour) << name;
    std::string light_help = memory_file("HelpChats.png");
    // An empty string would mean a missing picture, and every later comparison with it would prove
    // nothing.
    ASSERT_FALSE(light_help.empty());

    set_dark_theme(true);
    // The pictures are made anew some time after the theme has changed, so wait for different
    // bytes; the checks below decide whether it worked.
    pump_until([&] { return memory_file("HelpChats.png") != light_help; });
    wxColour window_colour = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    for (const auto& [name, colour] : defaults) {
        wxColour base(colour);
        // Turns a light default into a dark one: with a system red of 50, a value of 0x88 (136)
        // gives 50 + 255 - 136 = 169, and 0xFF gives 50, the window colour itself. Sums above 255
        // are cut.
        auto channel = [](int system, int value) { return std::clamp(system + 255 - value, 0, 255); };
        wxColour expected(channel(window_colour.Red(), base.Red()),
                          channel(window_colour.Green(), base.Green()),
                          channel(window_colour.Blue(), base.Blue()));
        EXPECT_EQ(conf::get_string(name), ColourManager::ColourHex(expected)) << name;
    }
    EXPECT_NE(memory_file("HelpChats.png"), light_help);

    // The theme holds for the whole process, so going back to light also gives the tests that
    // follow their usual start.
    set_dark_theme(false);
    pump_until([&] { return memory_file("HelpChats.png") == light_help; });
    for (const auto& [name, colour] : defaults) EXPECT_EQ(conf::get_string(name), colour) << name;
    EXPECT_EQ(memory_file("HelpChats.png"), light_help);
}

}  // namespace
}  // namespace parlaverse::gui::test
