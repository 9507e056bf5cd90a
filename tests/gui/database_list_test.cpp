/*
 * Drives a DatabaseListPanel inside a frame with simulated mouse and keyboard input, and checks
 * its list, its detail fields, the stored settings and the files on disk. A test typically writes
 * databases to a temporary directory, lets make_panel store their paths under DBFiles and build
 * the panel, then acts and pumps the event loop until the outcome shows. What the panel asks is
 * collected in asked and file_requests, so replies in texts, file_answer or file_hook must be set
 * before the call that asks. Row 0 of the list is the home row: files start at row 1, and item
 * counts are one above the number of files shown.
 */
#include "gui/app/database_list.h"

#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <filesystem>

#include "core/conf.h"
#include "core/error.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "gui/app/login_dialog.h"
#include "gui/app/unexpected_errors.h"
#include "gui/controls/dialogs.h"
#include "gui/controls/drawn.h"
#include "gui/controls/sortable_list.h"
#include "gui/controls/text_controls.h"
#include "gui_test.h"
#include "prompt_recorder.h"
#include "search/detection.h"
#include "standin.h"
#include "support/fixtures.h"
#include "support/settings.h"
#include "support/test_support.h"
#include "test_window_state.h"

namespace parlaverse::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::pump;
using test::pump_until;

// The frame and the input simulator come from one base, the recorded questions and prepared
// replies from the other. The panel is not made in SetUp, because tests first store the settings
// that it is to read and then call make_panel themselves.
class DatabaseList : public test::FrameTest, public test::PromptRecorder {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // Clicks are aimed at rectangles taken from the laid-out controls, so the frame needs
        // enough room for the list and the detail fields side by side with the buttons.
        frame->SetSize(1000, 640);
        // Delayed settings saves run on the window thread, as in the program,
        // never on a thread of their own that could outlive the test.
        set_run_once_dispatcher([](std::function<void()> fn) { wxTheApp->CallAfter(std::move(fn)); });
    }
    // The order matters. The panel goes while its frame still exists, then the loop is pumped so
    // that calls queued by the dispatcher run while the temporary settings are still in place, and
    // the dispatcher is removed last. Members such as dir and settings are destroyed after this
    // method, so a queued save still finds them. A test that skipped before make_panel leaves
    // panel null.
    void TearDown() override {
        if (panel) panel->Destroy();
        panel = nullptr;
        FrameTest::TearDown();
        pump(20ms);
        set_run_once_dispatcher(nullptr);
    }
    // The panel in the frame, its list filled from the settings.
    void make_panel(const std::vector<fs::path>& files = {}) {
        // Paths are stored resolved, since the tests look files up in the list by their real_path
        // text. A path stored with a symbolic link in it would be listed under another name and
        // not be found.
        std::vector<std::string> names;
        for (const fs::path& file : files) names.push_back(real_path(file).string());
        conf::set("DBFiles", names);
        panel = new DatabaseListPanel(frame, state);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel, wxSizerFlags(1).Expand());
        frame->SetSizer(sizer);
        show();
        panel->populate();
        pump(50ms);
    }
    // The index counts list rows, the home row included, so 0 clicks home and 1 the first file.
    // The point lies 30 pixels in from the row's left edge and halfway down it, so the click lands
    // inside the row whatever the row height is.
    void click_row(long index) {
        wxRect rect;
        panel->list()->GetItemRect(index, rect);
        test::click_at(sim, panel->list(), rect.GetPosition() + wxPoint(30, rect.height / 2));
    }
    std::string text(const std::string& name) const {
        return panel->detail_text(name)->GetValue().utf8_string();
    }
    // Details arrive some time after the row is selected. Either field is enough as a sign,
    // because a file that fails to read shows its error text in one of the two: an unreadable file
    // under messages, a database of another kind under chats.
    bool details_read() const { return !text("messages").empty() || !text("chats").empty(); }
    // Selects the file's row and waits for its details.
    void select(const fs::path& file) {
        // Greater than 0 rules out both a file that is not found and the home row. A failing
        // ASSERT leaves this helper alone and not the calling test, which then runs on with the
        // failure recorded.
        long index = panel->list()->FindItem(real_path(file).string());
        ASSERT_GT(index, 0);
        click_row(index);
        // The selected path changes before the details are there, so both are waited for. Checking
        // the path alone would let a test read empty fields.
        ASSERT_TRUE(
            pump_until([&] { return panel->selected_file() == real_path(file).string() && details_read(); }));
    }

    // Declaration order is part of the setup: settings is built from dir, so dir must come first.
    // Destruction runs in reverse, which ends the isolated settings before their directory is
    // removed.
    parlaverse::test::TempDir dir;
    parlaverse::test::IsolatedSettings settings{dir.path()};
    // The panel gets this object at construction, and the tests read it afterwards to see which
    // pages exist, which databases are held open and which new databases were handed on to
    // synchronise.
    test::TestWindowState state{nullptr};
    // A child window of the frame, which wxWidgets deletes along with it. TearDown destroys it
    // earlier and clears the pointer.
    DatabaseListPanel* panel = nullptr;
};

// A file name that is not UTF-8 (Latin-1 "café.db") shows as the file-name
// conversion gives it, never blank; its details read, and the settings that
// remember it still save.
TEST_F(DatabaseList, FileNamesInAnotherEncodingShowAndOpen) {
    // The byte 0xE9 would begin a three-byte sequence in UTF-8, but a full stop follows, so the
    // name is invalid there. The full stop also ends the hex escape in the literal, which would
    // otherwise take in further hex digits.
    fs::path file = parlaverse::test::tiny_database(dir.path(), "caf\xe9.db");
    make_panel({file});
    long index = panel->list()->FindItem(real_path(file).string());
    ASSERT_GT(index, 0);
    wxString shown = panel->list()->GetItemText(index);
    // The two ends of the name are compared and the middle is left open, since how the odd byte is
    // shown depends on the conversion. A conversion that failed as a whole would give an empty
    // text and fail both checks.
    EXPECT_TRUE(shown.Contains("caf")) << shown;
    EXPECT_TRUE(shown.EndsWith(".db")) << shown;
    select(file);
    EXPECT_NE(text("name").find("caf"), std::string::npos);
    EXPECT_NE(text("messages"), "");
    // By now the raw path is in the file list and in the last selection, so saving has to write
    // out a string that is not valid UTF-8.
    EXPECT_NO_THROW(conf::save());
}

// Typing starts a delay, and the filter is applied when it runs out. Here the four letters are
// erased after about 20 ms, and the 400 ms that follow are long enough for a filter left pending
// to show itself.
TEST_F(DatabaseList, FilterTextClearedWithin200MillisecondsIsNeverApplied) {
    fs::path a = parlaverse::test::tiny_database(dir.path(), "alpha.db"),
             b = parlaverse::test::tiny_database(dir.path(), "beta.db");
    make_panel({a, b});
    EXPECT_EQ(panel->count_label()->GetLabel(), "2 files");
    focus(panel->filter_box());
    sim.Text("beta");
    pump(20ms);
    for (int i = 0; i < 4; ++i) sim.Char(WXK_BACK);
    pump(400ms);
    EXPECT_EQ(panel->list()->GetFilter(), "");
    // Three rows are the home row and the two files.
    EXPECT_EQ(panel->list()->GetItemCount(), 3);
    EXPECT_EQ(panel->count_label()->GetLabel(), "2 files");

    sim.Text("beta");
    pump(50ms);
    EXPECT_EQ(panel->list()->GetFilter(), "");  // not yet
    ASSERT_TRUE(pump_until([&] { return panel->list()->GetFilter() == "beta"; }, 1s));
    // The home row stays through filtering, so two rows remain for one matching file. The label
    // counts files alone: 1 visible of 2.
    EXPECT_EQ(panel->list()->GetItemCount(), 2);
    EXPECT_EQ(panel->count_label()->GetLabel(), "1 file visible (2 in total)");
}

TEST_F(DatabaseList, DraggingStoresTheOrderAndAHeaderClickTheSort) {
    std::string a = real_path(parlaverse::test::tiny_database(dir.path(), "a.db")).string();
    std::string b = real_path(parlaverse::test::tiny_database(dir.path(), "b.db")).string();
    make_panel({a, b});
    wxRect first, second;
    panel->list()->GetItemRect(1, first);
    panel->list()->GetItemRect(2, second);
    // Drags the second file up onto the first, turning the order a, b into b, a. The grip is 40
    // pixels in from the left at mid-height, as the pointer has to start inside a row for the drag
    // to pick it up.
    test::drag(sim, panel->list(), second.GetPosition() + wxPoint(40, second.height / 2),
               first.GetPosition() + wxPoint(40, first.height / 2));
    ASSERT_TRUE(pump_until([&] {
        return conf::get_strings("DBFiles") == std::vector<std::string>{b, a};
    })) << conf::get("DBFiles").dump();
    wxRect header;
    panel->list()->GetItemRect(0, header);
    // The column header sits directly above row 0. Half a row height above that row's top edge is
    // a point within it, which spares the test a lookup of the header's own window.
    test::click_at(sim, panel->list(), wxPoint(40, header.GetTop() - header.height / 2));
    ASSERT_TRUE(pump_until([&] {
        // The pair holds the sorted column and its direction. With true for the direction, a.db
        // comes back to row 1 although the dragged order had put b.db there.
        return conf::get("DBSort") == Json::array({0, true});
    })) << conf::get("DBSort").dump();
    EXPECT_EQ(panel->list()->GetCellText(1, 0), a);
}

TEST_F(DatabaseList, FileAddedTwiceIsListedOnce) {
    fs::path a = real_path(parlaverse::test::tiny_database(dir.path()));
    make_panel();
    EXPECT_FALSE(panel->button("clear")->IsShown());
    // Duplicates are tried in both ways they can come in: twice within one call, then once more
    // for a file already listed. The second way returns false, as nothing was added.
    panel->add_files({a.string(), a.string()});
    EXPECT_FALSE(panel->update_database_list(a.string()));
    // The full count takes in rows that a filter would hide, so a second entry could not go
    // unnoticed. Two means home and one file.
    EXPECT_EQ(panel->list()->GetItemCountFull(), 2);
    EXPECT_EQ(conf::get_strings("DBFiles"), std::vector<std::string>{a.string()});
    EXPECT_EQ(panel->count_label()->GetLabel(), "1 file");
    EXPECT_TRUE(panel->button("clear")->IsShown());
}

TEST_F(DatabaseList, HomeAfterADatabaseShowsTheStartPanelAndStoresNoSelection) {
    fs::path a = parlaverse::test::tiny_database(dir.path());
    make_panel({a});
    EXPECT_TRUE(panel->start_panel()->IsShown());
    select(a);
    EXPECT_TRUE(panel->detail_panel()->IsShown());
    EXPECT_FALSE(panel->start_panel()->IsShown());
    EXPECT_EQ(conf::get_strings("LastSelectedFiles"), std::vector<std::string>{real_path(a).string()});
    click_row(0);
    ASSERT_TRUE(pump_until([&] { return panel->start_panel()->IsShown(); }));
    EXPECT_FALSE(panel->detail_panel()->IsShown());
    EXPECT_EQ(panel->selected_file(), "");
    // Going home must leave an empty array. An array holding an empty string would read as a
    // selected file without a name the next time the setting is used.
    EXPECT_EQ(conf::get("LastSelectedFiles"), Json::array());
}

TEST_F(DatabaseList, SavedCopyCarriesTheFilesSettings) {
    std::string a = real_path(parlaverse::test::tiny_database(dir.path())).string();
    // These settings are objects keyed by the file's full path, so a copy under another path
    // starts with no entries of its own. They are stored before the panel is made, as if left from
    // earlier use.
    conf::set("LastActivePage", Json{{a, 2}});
    conf::set("LastSearchResults", Json{{a, {{"query", "hello"}}}});
    conf::set("Login", Json{{a, {{"sync", true}}}});
    conf::set("SQLWindowTexts", Json{{a, "SELECT 1"}});
    make_panel({a});
    select(a);
    std::string copy = (dir.path() / "copy.db").string();
    file_answer = copy;
    test::click_at(sim, panel->button("db_saveas"), wxPoint(20, 10));
    // The panel moves its selection to the copy once it is written, so the new selection serves as
    // the sign that saving has ended.
    ASSERT_TRUE(pump_until([&] { return panel->selected_file() == real_path(copy).string(); }));
    copy = real_path(copy).string();
    EXPECT_EQ(file_requests, std::vector<std::string>{"Save a copy..."});
    EXPECT_EQ(parlaverse::test::read_file(copy), parlaverse::test::read_file(a));
    EXPECT_GT(panel->list()->FindItem(copy), 0);
    for (const char* name : {"LastActivePage", "LastSearchResults", "Login", "SQLWindowTexts"}) {
        EXPECT_EQ(conf::get(name)[copy], conf::get(name)[a]) << name;
    }
}

TEST_F(DatabaseList, RemovingAFileWithAnOpenPageKeepsThePage) {
    std::string a = real_path(parlaverse::test::tiny_database(dir.path())).string();
    conf::set("RecentFiles", Json::array({a}));
    conf::set("Login", Json{{a, {{"sync", true}}}});
    make_panel({a});
    // The state records a page but returns no window for it, hence the null check beside has_page.
    // The two halves must stay in this order: && evaluates from the left, and the page exists only
    // after the first call.
    ASSERT_TRUE(state.load_database_page(a) == nullptr && state.has_page(a));
    select(a);
    focus(panel->list());
    sim.Char(WXK_DELETE);
    // One remaining row is the home row, which cannot be removed this way.
    ASSERT_TRUE(pump_until([&] { return panel->list()->GetItemCountFull() == 1; }));
    EXPECT_EQ(asked, std::vector<std::string>{"Remove " + a + " from database list?"});
    EXPECT_TRUE(state.has_page(a));
    ASSERT_TRUE(state.find_database(a));
    // Taking a file off the list drops its stored settings but must not close the database,
    // because the open page still works on that same object.
    EXPECT_TRUE(state.find_database(a)->is_open());
    EXPECT_EQ(conf::get("DBFiles"), Json::array());
    EXPECT_EQ(conf::get("RecentFiles"), Json::array());
    EXPECT_FALSE(conf::get("Login").contains(a));
    EXPECT_TRUE(panel->start_panel()->IsShown());
}

TEST_F(DatabaseList, DeletingFromDiskForgetsTheRememberedPassword) {
    std::string a = real_path(parlaverse::test::tiny_database(dir.path())).string();
    try {
        // Remembering a password needs a credential store on the machine, and the call throws
        // where there is none. The test is then skipped before a panel exists, as the deletion
        // could not be checked against a stored password.
        conf::remember_password(a, "secret");
    } catch (const Error& e) {
        GTEST_SKIP() << "no credential store: " << e.what();
    }
    make_panel({a});
    select(a);
    // Open in a page: refused, and nothing changes.
    state.load_database_page(a);
    // The first attempt meets an open page and leaves the file on disk. Closing the page is the
    // one thing changed before the second attempt, so the different outcome comes from the page
    // and nothing else.
    panel->delete_selected();
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(asked.back(), a + " is currently open in Parlaverse, cannot delete.");
    state.close_page(a);
    panel->delete_selected();
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(conf::get_stored_password(a), std::nullopt);
    EXPECT_FALSE(conf::get("Login").contains(a));
    EXPECT_EQ(panel->list()->GetItemCountFull(), 1);
}

TEST_F(DatabaseList, DetailsOfAGeneratedDatabaseAgreeWithTheDatabase) {
    fs::path a = parlaverse::test::tiny_database(dir.path());
    make_panel({a});
    select(a);
    // The expected figures come from a second connection to the same file, opened after the panel
    // has finished reading. The texts are then put together here from those figures, rather than
    // copied from the panel.
    SkypeDatabase db(a, true, false, true);
    GeneralStatistics stats = db.get_general_statistics(false);
    int64_t messages = db.execute("SELECT COUNT(*) FROM Messages")->next()->values()[0].integer();
    std::string skypename = db.execute("SELECT skypename FROM Accounts")->next()->values()[0].text();
    PluralOptions sep;
    sep.sep = true;
    EXPECT_EQ(text("name"), "tiny.db");
    EXPECT_EQ(text("path"), real_path(dir.path()).string());
    EXPECT_EQ(text("size"), format_bytes(static_cast<double>(fs::file_size(a))));
    EXPECT_NE(text("account").find("(" + skypename + ")"), std::string::npos) << text("account");
    // The statistic is held as text, while plural needs a number to choose between chat and chats
    // and, with sep set, to group the digits.
    EXPECT_EQ(text("chats"), plural("chat", *to_int(stats.text("chats")), sep) + ", latest " +
                                 stats.text("lastmessage_chat"));
    EXPECT_EQ(text("messages"),
              plural("message", messages, sep) + ", last at " + stats.text("lastmessage_dt"));
    // The record behind the row must hold the same text as the field, or the details would change
    // when the file is selected again from the record.
    EXPECT_EQ(panel->file_record(real_path(a).string())->get("messages").text(), text("messages"));
}

TEST_F(DatabaseList, FilesThatAreNotSkypeDatabasesShowWhyAndStayAsTheyAre) {
    struct Case {
        const char* name;
        const char* account;
    };
    for (const Case& c : {Case{"not-sqlite.db", "(database not readable)"},
                          Case{"not-skype.db", "(not recognized as a Skype database)"}}) {
        SCOPED_TRACE(c.name);
        fs::path file = parlaverse::test::corpus_file(c.name, dir.path());
        std::string before = parlaverse::test::read_file(file);
        // The panel is made on the first pass alone and used again on the second, where
        // update_database_list adds the new file. On the first pass that call meets a file that is
        // already listed.
        if (!panel) make_panel({file});
        panel->update_database_list(real_path(file).string());
        select(file);
        EXPECT_EQ(text("account"), c.account);
        // The second character of the account text tells the cases apart: d in "(database" and n
        // in "(not". It picks the field that carries the error, messages for the first and chats
        // for the second. A result of 0 from rfind with start 0 means the text begins with the
        // prefix.
        EXPECT_EQ((c.account[1] == 'd' ? text("messages") : text("chats")).rfind("Error text: ", 0), 0u);
        // Emptied so that the comparison below sees nothing but what opening the file says.
        asked.clear();
        panel->open_selected();
        EXPECT_EQ(asked,
                  std::vector<std::string>{
                      c.account[1] == 'd'
                          ? "Could not open " + real_path(file).string() + ".\n\nNot a valid SQLITE database?"
                          : real_path(file).string() + " is not a Skype database (it lacks the Accounts, "
                                                       "Conversations and Messages tables)."});
        EXPECT_FALSE(state.has_page(real_path(file).string()));
        EXPECT_EQ(parlaverse::test::read_file(file), before);
    }
}

// The walk runs beside the window thread; what it finds comes back to the
// tab's queue, and the button is free again once it is done.
TEST_F(DatabaseList, FolderScanListsTheDatabasesUnderTheFolder) {
    // The database lies in a folder of its own, so the scan is given that folder and not the
    // directory that also holds the isolated settings.
    fs::path folder = dir / "found";
    fs::create_directories(folder);
    std::string a = real_path(parlaverse::test::tiny_database(folder)).string();
    make_panel();
    panel->import_folder(folder.string());
    // The button is disabled by the time import_folder returns, before any result is in. This
    // keeps a second scan from being started and gives the test its sign that the first has ended.
    EXPECT_FALSE(panel->button("folder")->IsThisEnabled());
    ASSERT_TRUE(pump_until([&] { return panel->button("folder")->IsThisEnabled(); }, 10s));
    EXPECT_GT(panel->list()->FindItem(a), 0);
    EXPECT_EQ(conf::get_strings("DBFiles"), std::vector<std::string>{a});
}

TEST_F(DatabaseList, WholeDatabaseExportWritesOneFilePerChatIntoANewFolder) {
    conf::set("ExportFileAutoOpen", false);
    fs::path a = parlaverse::test::tiny_database(dir.path());
    make_panel({a});
    select(a);
    // Only the folder part of this answer counts. The export makes its own folder beside the name
    // given, called after the account.
    file_answer = (dir.path() / "ignored").string();
    panel->export_selected(false);
    ASSERT_TRUE(pump_until([&] { return !panel->is_exporting(); }, 10s));
    EXPECT_EQ(file_requests, std::vector<std::string>{"Choose folder where to save chat files"});
    SkypeDatabase db(a, true, false, true);
    fs::path folder = dir.path() / ("Export from " + db.account()->get("name").text());
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::vector<std::string> chats;
    for (const auto& chat : db.get_conversations()) chats.push_back(chat->title);
    size_t html = 0;
    // Each comparison adds 1 for an .html file and 0 for anything else, such as files that go with
    // the pages.
    for (const auto& entry : fs::directory_iterator(folder)) html += entry.path().extension() == ".html";
    EXPECT_GT(html, 0u);
    // An upper bound and not equality, so a chat that yields no file is allowed. The check before
    // it makes sure that something was written.
    EXPECT_LE(html, chats.size());
    EXPECT_TRUE(panel->button("db_export")->IsThisEnabled());
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty vector.
    EXPECT_TRUE(asked.empty()) << asked.front();
}

TEST_F(DatabaseList, BlankDatabaseGetsTheAccountAndOpens) {
    make_panel();
    // The spaces around the name are there to be trimmed. Both the suggested file name and the
    // account stored in the database must come out as new.user.
    texts = {" new.user "};
    std::string target = (dir.path() / "blank.db").string();
    std::vector<std::string> names;
    // A hook is used instead of file_answer because the test also needs the file name that the
    // panel suggests in its request.
    file_hook = [&](const FileRequest& request) {
        names.push_back(request.name);
        return FileAnswer{target, 0};
    };
    panel->create_blank_database();
    EXPECT_EQ(names, std::vector<std::string>{make_db_path("new.user").filename().string()});
    target = real_path(target).string();
    ASSERT_TRUE(state.has_page(target));
    EXPECT_EQ(state.find_database(target)->id(), "new.user");
    EXPECT_GT(panel->list()->FindItem(target), 0);
    EXPECT_EQ(asked, std::vector<std::string>{"Enter Skype username for new database:"});
}

// A database from an online login: the login dialog (the fields reached by
// keyboard), a wrong password said in words with no file left, then the
// database with the account, opened and handed to its page to synchronise.
TEST_F(DatabaseList, DatabaseFromAnOnlineLoginGetsTheAccountAndItsPageSyncs) {
    standin::StandIn service;
    service.apply_settings();
    service.set_profile({{"displayname", "Me Myself"}});
    conf::set("LiveSyncRetryDelay", 0);
    make_panel();
    std::string target = (dir.path() / "online.db").string();
    file_hook = [&](const FileRequest&) { return FileAnswer{target, 0}; };
    // Types into the login dialog once it shows, as a person would.
    auto fill_login = [&](const std::string& user, const std::string& password) {
        auto timer = std::make_shared<wxTimer>();
        // The handler holds a share of the timer, which keeps it alive after fill_login has
        // returned. The timer has to be running before create_from_online is called, since the
        // dialog it types into is opened by that call.
        timer->Bind(wxEVT_TIMER, [this, timer, user, password](wxTimerEvent&) {
            for (wxWindow* top : wxTopLevelWindows) {
                auto* dialog = dynamic_cast<LoginDialog*>(top);
                if (!dialog || !dialog->IsShownOnScreen()) continue;
                // Stopped before any key is sent, so that a later tick cannot find the dialog
                // still open and type everything a second time.
                timer->Stop();
                EXPECT_EQ(dialog->GetTitle(), "Log in to Skype online");
                test::move_to(sim, dialog, wxPoint(10, 10));
                dialog->username_ctrl()->SetFocus();
                // The leading spaces must be trimmed: the failure message quotes 'me', and the new
                // database carries the same name.
                sim.Text(("  " + user).c_str());
                sim.Char('p', wxMOD_ALT);
                sim.Text(password.c_str());
                sim.Char(WXK_RETURN);
                return;
            }
        });
        timer->Start(30);
    };
    auto busy_gone = [&] { return pump_until([&] { return !panel->is_logging_in(); }, 20s); };

    fill_login("me", "wrong");
    panel->create_from_online();
    ASSERT_TRUE(busy_gone());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind("Failed to log in as 'me':\n\n", 0), 0u) << asked[0];
    // The target was chosen before the login failed, so this shows that no empty database is left
    // under the chosen name.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(state.synced_new.empty());

    fill_login("me", "secret");
    panel->create_from_online();
    ASSERT_TRUE(busy_gone());
    target = real_path(target).string();
    ASSERT_TRUE(state.has_page(target));
    EXPECT_EQ(state.find_database(target)->id(), "me");
    EXPECT_GT(panel->list()->FindItem(target), 0);
    EXPECT_EQ(state.synced_new, (std::vector<std::pair<std::string, std::string>>{{target, "secret"}}));
    // Nothing older to look through in a database that holds its account alone.
    EXPECT_EQ(conf::get_login(target).value("sync_older", true), false);
    // The password reaches the page for its first synchronising but is not stored, as nothing in
    // the dialog asked for it to be remembered.
    EXPECT_FALSE(conf::get_stored_password(target));
}

// Creating a database in a folder that cannot be written fails inside a
// click's handler: the error is logged and shown in its box, and the window
// goes on.
TEST_F(DatabaseList, ANewDatabaseInAReadOnlyFolderIsReportedAndTheWindowGoesOn) {
    make_panel();
    fs::path folder = dir / "read-only";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // The superuser writes anywhere on disk: the process file system refuses it too.
    if (access(folder.c_str(), W_OK) == 0) folder = "/proc";
    std::vector<std::string> popups;
    // The function replaces the error box and holds a reference to the local popups, so it has to
    // be taken out again before the test returns.
    set_error_popup_function([&](const wxString& text, bool) {
        popups.push_back(text.utf8_string());
        return false;
    });
    texts = {"new.user"};
    file_answer = (folder / "blank.db").string();
    auto* button = new wxButton(frame, wxID_ANY, "New blank database");
    frame->GetSizer()->Add(button);
    frame->Layout();
    // The call is made from a button's handler and not directly, because an exception has to
    // travel out of an event handler to reach the application's own error reporting.
    button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { panel->create_blank_database(); });
    test::click_at(sim, button, wxPoint(button->GetSize().x / 2, button->GetSize().y / 2));
    EXPECT_TRUE(pump_until([&] { return !popups.empty(); }));
    set_error_popup_function(nullptr);
    // The folder is named in full here, as the variable may point to /proc by now. Write
    // permission has to be back for the temporary directory to be removed with its contents.
    fs::permissions(dir / "read-only", fs::perms::owner_all);
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].rfind("An unexpected error has occurred:\n\n", 0), 0u) << popups[0];
    EXPECT_NE(popups[0].find("\n\nSee log for full details."), std::string::npos) << popups[0];
    EXPECT_FALSE(fs::exists(folder / "blank.db"));
    EXPECT_FALSE(state.has_page((folder / "blank.db").string()));
    // The window still answers: the list takes a file.
    auto file = parlaverse::test::tiny_database(dir.path());
    panel->update_database_list(real_path(file).string());
    EXPECT_GT(panel->list()->FindItem(real_path(file).string()), 0);
}

// A small export archive of one chat with one message.
void write_archive(const fs::path& path) {
    // The null properties here and in the conversation below are deliberate input: the import has
    // to accept a null where an object may stand.
    Json message = {{"id", "1"},
                    {"from", "8:bob"},
                    {"content", "hello there"},
                    {"originalarrivaltime", "2020-01-02T03:04:05.678Z"},
                    {"messagetype", "Text"},
                    {"properties", nullptr}};
    Json archive = {{"userId", "8:me"},
                    {"exportDate", "2020-02-02T00:00:00.000Z"},
                    {"conversations", Json::array({{{"id", "8:bob"},
                                                    {"displayName", "Bob"},
                                                    {"properties", nullptr},
                                                    {"threadProperties", nullptr},
                                                    {"MessageList", Json::array({message})}}})}};
    parlaverse::test::write_file(path, archive.dump());
}

TEST_F(DatabaseList, ArchiveImportCreatesAndOpensADatabase) {
    write_archive(dir / "messages.json");
    make_panel();
    std::string target = (dir.path() / "imported.db").string();
    file_answer = target;
    panel->create_from_archive((dir.path() / "messages.json").string());
    EXPECT_EQ(file_requests, std::vector<std::string>{"Save new database"});
    target = real_path(target).string();
    ASSERT_TRUE(pump_until([&] { return state.has_page(target); }, 20s));
    // The page must appear after the import has let go of the file, so neither the state nor the
    // panel may still count it as being imported.
    EXPECT_FALSE(state.is_importing(target));
    EXPECT_FALSE(panel->is_importing());
    EXPECT_GT(panel->list()->FindItem(target), 0);
    auto db = state.find_database(target);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->execute("SELECT COUNT(*) FROM Messages")->next()->values()[0].integer(), 1);
    // The archive names its user 8:me, and the account is stored without the prefix.
    EXPECT_EQ(db->id(), "me");
}

// The import ends while "Cancel import?" is being asked, and its progress
// window goes meanwhile: the answer finds no window and no import, and the
// new database stands.
TEST_F(DatabaseList, ImportEndingWhileCancelIsAskedKeepsTheDatabase) {
    write_archive(dir / "messages.json");
    make_panel();
    std::string target = (dir.path() / "imported.db").string();
    std::string canonical;
    UserPrompts prompts = user_prompts();
    // Replaces the message question alone and keeps the other recorded prompts. The loop is pumped
    // inside the question, which lets the import finish and open its page before OK is returned.
    // The answer to cancel therefore comes too late to have any effect.
    prompts.message = [&](const wxString& message, const wxString&, long, wxWindow*) {
        asked.push_back(message.utf8_string());
        pump_until([&] { return state.has_page(canonical); }, 20s);
        pump(50ms);  // the progress window's delayed deletion
        return int(wxOK);
    };
    set_user_prompts(prompts);
    file_answer = target;
    // The database does not exist yet, so its directory is resolved and the name added. The
    // question's lambda holds canonical by reference and runs later, from Cancel, when the value
    // is set.
    canonical = (real_path(dir.path()) / "imported.db").string();
    panel->create_from_archive((dir.path() / "messages.json").string());
    ProgressWindow* progress = nullptr;
    for (wxWindow* top : wxTopLevelWindows)
        if (auto* found = dynamic_cast<ProgressWindow*>(top)) progress = found;
    ASSERT_NE(progress, nullptr);
    // The weak reference turns null when the window is destroyed. The plain pointer must not be
    // used once Cancel has returned, because the window is gone by then.
    wxWeakRef<ProgressWindow> ref(progress);
    progress->Cancel();
    EXPECT_EQ(asked, std::vector<std::string>{"Cancel import?"});
    EXPECT_FALSE(ref);
    EXPECT_TRUE(state.has_page(canonical));
    EXPECT_TRUE(fs::exists(canonical));
    EXPECT_FALSE(panel->is_importing());
}

}  // namespace
}  // namespace parlaverse::gui
