// The page of one open database in the application window: its side tabs
// and the tab it returns to, the information tab's figures and checksums,
// renaming and deleting chats, and the recovery that never overwrites a
// file the program holds.
#include "gui/app/database_page.h"

#include <gtest/gtest.h>
#include <wx/listbook.h>
#include <wx/listctrl.h>
#include <wx/weakref.h>

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "core/conf.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "db/sqlite.h"
#include "gui/app/main_window.h"
#include "gui/chat/chat_view.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/dialogs.h"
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

// Runs the tests against a started application window. The base gives the window, the temporary
// directory and the recorded prompts: asked and offered hold what the program put to the user,
// while texts, answers and file_hook supply the replies, used up in the order the questions come.
class DatabasePageTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        start();
    }

    DatabasePage* open(const fs::path& file) { return open_page(file); }

    // Waits until the page's operation (a deletion, an export) has ended.
    static bool finished(DatabasePage* page) {
        // The running operation is named by a string that is empty when the page is idle. False
        // means it was still running after 20 seconds, so callers check the result before they
        // look at files or records.
        return pump_until([&] { return page->running_operation().empty(); }, 20s);
    }

    // The tiny database with thirty chats of 3,000 messages more: long
    // enough to be cancelled or closed midway.
    fs::path bulk_database() {
        // The new ids begin at 900000 to stay clear of those already in the file. Chats take 0 to
        // 29 as their offset and messages 0 to 89,999, each going to chat i % 30. Message 31, for
        // example, lands in chat 900001, and every chat gets 90,000 / 30 = 3,000. The connection
        // closes on return, before a page opens the file.
        auto file = parlaverse::test::tiny_database(dir.path());
        Connection c(file, Connection::Mode::ReadWrite);
        c.exec(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29) "
            "INSERT INTO Conversations (id, identity, type, displayname) "
            "SELECT 900000 + i, 'bulk' || i, 2, 'Bulk chat ' || i FROM n");
        c.exec(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 89999) "
            "INSERT INTO Messages (id, convo_id, author, from_dispname, type, chatmsg_type, timestamp, "
            "body_xml) "
            "SELECT 900000 + i, 900000 + i % 30, 'bulk.author', 'Bulk', 61, 3, 1600000000 + i * 60, "
            "'Bulk message number ' || i FROM n");
        return file;
    }
    static std::vector<ChatPtr> bulk_chats(DatabasePage* page) {
        std::vector<ChatPtr> bulk;
        // The bulk chats are told from the database's own by the start of their title, which comes
        // from the displayname inserted above.
        for (const auto& chat : page->chats())
            if (chat->title.starts_with("Bulk chat")) bulk.push_back(chat);
        return bulk;
    }

    // Returns the first match in the page's order, or null when there is none. The callers look
    // chats up by what they need, such as a group with a name, and so do not depend on ids in the
    // generated file.
    ChatPtr chat_by(DatabasePage* page, const std::function<bool(const ChatPtr&)>& test) {
        for (const auto& chat : page->chats())
            if (test(chat)) return chat;
        return nullptr;
    }
};

// Cuts at the first space, tab or line break. Text without any of these is returned whole, because
// find_first_of then gives npos and substr takes everything.
std::string first_word(const std::string& text) { return text.substr(0, text.find_first_of(" \t\n")); }

// The side tabs in page order, and the page comes back on the tab it was
// left on (chosen with the mouse).
TEST_F(DatabasePageTest, ReopeningRestoresTheLastTab) {
    auto file = parlaverse::test::tiny_database(dir.path());
    DatabasePage* page = open(file);
    ASSERT_NE(page, nullptr);
    // The page returns its book as a general type. The cast gives access to the list of side tabs,
    // which is needed to click a tab at its place on the screen.
    auto* book = dynamic_cast<wxListbook*>(page->notebook());
    ASSERT_NE(book, nullptr);
    std::vector<std::string> labels;
    for (size_t i = 0; i < book->GetPageCount(); ++i) labels.push_back(book->GetPageText(i).utf8_string());
    EXPECT_EQ(labels, (std::vector<std::string>{"Chats", "Contacts", "Information", "Data tables", "SQL window", "Online"}));
    EXPECT_EQ(page->active_page_index(), static_cast<int>(PageTab::Chats));

    wxUIActionSimulator sim;
    wxRect item;
    // Item 2 is the third label in the list above, Information. The rectangle is relative to the
    // list view, so the click is given to that window and not to the book.
    ASSERT_TRUE(book->GetListView()->GetItemRect(2, item));
    click_at(sim, book->GetListView(), wxPoint(item.x + item.width / 2, item.y + item.height / 2));
    ASSERT_TRUE(
        pump_until([&] { return page->active_page_index() == static_cast<int>(PageTab::Information); }));
    ASSERT_TRUE(window->close_page(page));
    // The tab is stored when the page closes, under the file's canonical path. The lookup must
    // resolve the path in the same way, or it would find no entry.
    EXPECT_EQ(conf::get("LastActivePage")[fs::canonical(file).string()],
              static_cast<int>(PageTab::Information));

    page = open(file);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->active_page_index(), static_cast<int>(PageTab::Information));
    // Going back to another tab and closing again shows that an existing entry is replaced, not
    // just written the first time.
    page->select_tab(PageTab::Chats);
    ASSERT_TRUE(window->close_page(page));
    // Stored in page order, where the chats come second.
    EXPECT_EQ(conf::get("LastActivePage")[fs::canonical(file).string()], static_cast<int>(PageTab::Chats));
}

// SHA-1 and MD5 as the system's tools compute them.
TEST_F(DatabasePageTest, ChecksumsAgreeWithTheSystemTools) {
    auto file = parlaverse::test::tiny_database(dir.path());
    DatabasePage* page = open(file);
    ASSERT_NE(page, nullptr);
    auto sha1 = parlaverse::test::run_process({"/usr/bin/sha1sum", file.string()});
    auto md5 = parlaverse::test::run_process({"/usr/bin/md5sum", file.string()});
    ASSERT_EQ(sha1.status, 0);
    ASSERT_EQ(md5.status, 0);
    // The tools print the checksum, spaces and then the path, so the first word is the checksum
    // alone.
    EXPECT_EQ(page->info_value("SHA-1 checksum"), first_word(sha1.out));
    EXPECT_EQ(page->info_value("MD5 checksum"), first_word(md5.out));
    EXPECT_EQ(page->info_value("Full path"), fs::canonical(file).string());
}

// The figures on a real client file agree with counts by sqlite3, and the
// page leaves the file as it was.
TEST_F(DatabasePageTest, InformationFiguresAgreeWithTheRealFile) {
    PARLAVERSE_REQUIRE_REAL_FILE("client-6.6-main.db");
    // The page opens a copy in the temporary directory. The bytes kept for the final comparison
    // are read before the page has had any chance to touch the file.
    fs::path file = parlaverse::test::copy_real_file("client-6.6-main.db", dir.path());
    std::string before = parlaverse::test::read_file(file);
    DatabasePage* page = open(file);
    ASSERT_NE(page, nullptr);
    // Runs one query outside the program and formats the number as the page does, with thousands
    // separators. A failed run is reported with EXPECT, since ASSERT can be used only in functions
    // that return nothing. The text after the first line break is dropped before the number is
    // parsed.
    auto count = [&](const std::string& sql) {
        auto result = parlaverse::test::run_process({"/usr/bin/sqlite3", "-readonly", file.string(), sql});
        EXPECT_EQ(result.status, 0) << result.err;
        std::string text = result.out.substr(0, result.out.find('\n'));
        return format_thousands(std::stoll(text));
    };
    // The list of types limits the count of sent messages below. The total beside it counts rows
    // of every type, so the two figures are not parts of the same sum.
    std::string types = message_types_sql();
    EXPECT_EQ(first_word(page->info_value("Messages")), count("SELECT COUNT(*) FROM Messages"));
    EXPECT_EQ(page->info_value("Contacts"), count("SELECT COUNT(*) FROM Contacts"));
    EXPECT_EQ(first_word(page->info_value("File sharing")), count("SELECT COUNT(*) FROM Transfers"));
    std::string account = parlaverse::test::run_process({"/usr/bin/sqlite3", "-readonly", file.string(),
                                                         "SELECT skypename FROM Accounts LIMIT 1"})
                              .out;
    account = account.substr(0, account.find('\n'));
    // The information text begins with the total and goes on with the sent count in brackets.
    // Matching from the opening bracket up to "sent and" keeps a shorter number from matching
    // inside a longer one.
    EXPECT_NE(page->info_value("Messages")
                  .find("(" +
                        count("SELECT COUNT(*) FROM Messages WHERE author = '" + account + "' AND type IN (" +
                              types + ")") +
                        " sent and "),
              std::string::npos)
        << page->info_value("Messages");
    EXPECT_EQ(page->info_value("Conversations"),
              format_thousands(static_cast<int64_t>(page->chats().size())));
    ASSERT_TRUE(window->close_page(page));
    // Compared after the page has closed, so that anything written on closing would show as well.
    EXPECT_EQ(parlaverse::test::read_file(file), before);
}

// Without given_displayname columns the page loads as usual and renaming
// is not offered.
TEST_F(DatabasePageTest, ADatabaseWithoutGivenNamesLoadsAndCannotRename) {
    auto file = parlaverse::test::tiny_database(dir.path());
    {
        // The block ends the connection before the page opens the file, so the page meets the
        // tables with their columns already gone.
        Connection connection(file, Connection::Mode::ReadWrite);
        connection.exec("ALTER TABLE Conversations DROP COLUMN given_displayname");
        connection.exec("ALTER TABLE Contacts DROP COLUMN given_displayname");
    }
    DatabasePage* page = open(file);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->chats().empty());
    EXPECT_GT(page->chat_list()->GetItemCount(), 0);
    EXPECT_FALSE(page->info_value("Messages").empty());
    // Refused before any question is put: asked stays empty, so the user is not made to type a
    // name that could not be stored.
    EXPECT_FALSE(page->rename_chat(page->chats().front()));
    EXPECT_TRUE(asked.empty());
}

// A given name replaces the chat's title; an empty one falls back to the
// chat's own name after asking, and the column is emptied again.
TEST_F(DatabasePageTest, RenamingAChatToEmptyFallsBack) {
    auto file = parlaverse::test::tiny_database(dir.path());
    DatabasePage* page = open(file);
    ASSERT_NE(page, nullptr);
    // Two conditions make the chat fit for this test. It needs a displayname of its own to fall
    // back to, which the question quotes, and its long title must have the group form.
    ChatPtr chat = chat_by(page, [](const ChatPtr& c) {
        return c->type != CHATS_TYPE_SINGLE && !c->row.get("displayname").text().empty();
    });
    ASSERT_NE(chat, nullptr);
    std::string own = chat->row.get("displayname").text();
    // Reads the column from the database on each call, so the tests below compare what was stored
    // and not just the chat object in memory.
    auto stored = [&] {
        auto cursor = page->db()->execute("SELECT given_displayname FROM Conversations WHERE id = ?",
                                          std::vector<Value>{Value(chat->id)});
        return cursor->next()->get("given_displayname");
    };

    texts = {"Our plans"};
    EXPECT_TRUE(page->rename_chat(chat));
    // The name prompt starts out filled with the current title, which before the first renaming is
    // the chat's own name.
    EXPECT_EQ(offered, std::vector<std::string>{own});
    EXPECT_EQ(chat->title, "Our plans");
    EXPECT_EQ(chat->title_long, "Group chat \"Our plans\"");
    // The lower-case form changes the leading words and leaves the given name as typed, capital
    // letter included.
    EXPECT_EQ(chat->title_long_lc, "group chat \"Our plans\"");
    EXPECT_EQ(stored().text(), "Our plans");

    // Cancelling the fallback question changes nothing.
    asked.clear();
    texts = {""};
    // The empty name leads to the fallback question, and this reply turns it down. The call then
    // returns false, and the earlier name stays.
    answers = {wxCANCEL};
    EXPECT_FALSE(page->rename_chat(chat));
    EXPECT_EQ(chat->title, "Our plans");
    // Two spaces count as an empty name, so the same question comes up again and this time the
    // fallback goes through.
    texts = {"  "};
    EXPECT_TRUE(page->rename_chat(chat));
    EXPECT_EQ(asked.back(), "Remove given display name, falling back to displayname \"" + own + "\"?");
    EXPECT_EQ(chat->title, own);
    // The column goes back to NULL and not to an empty string, as if no name had ever been given.
    EXPECT_TRUE(stored().is_null());
    // An empty name for a chat without a given one does nothing.
    asked.clear();
    texts = {""};
    EXPECT_FALSE(page->rename_chat(chat));
    // The one entry is the prompt for the name. With no given name to remove, the fallback
    // question is not asked.
    EXPECT_EQ(asked.size(), 1u);
}

// F2 in the chat list renames the clicked chat through the page; the list
// and the open chat's heading show the new name.
TEST_F(DatabasePageTest, RenamingFromTheChatListShowsTheNewName) {
    auto file = parlaverse::test::tiny_database(dir.path());
    DatabasePage* page = open(file);
    ASSERT_NE(page, nullptr);
    ChatPtr chat = chat_by(page, [](const ChatPtr& c) {
        return c->type != CHATS_TYPE_SINGLE && !c->row.get("displayname").text().empty();
    });
    ASSERT_NE(chat, nullptr);
    // The chat is opened first, because the test also checks the heading, which shows the open
    // chat.
    page->chats_tab()->load_chat(chat);
    SortableUltimateListCtrl* list = page->chat_list();
    // Looks the row up by chat id, since the title is what changes. A row without mapped data is
    // passed over, and -1 says that the chat is not in the list. The lookup is done again after
    // renaming because a new name can move the row.
    auto row_of = [&]() -> long {
        for (long i = 0; i < list->GetItemCount(); ++i)
            if (const Row* row = list->GetItemMappedData(i); row && row->get("id").integer() == chat->id) return i;
        return -1;
    };
    long index = row_of();
    ASSERT_GE(index, 0);
    // The row may lie below the visible part of the list, where a click at its rectangle would
    // miss. The short pump lets the scrolling take effect before the rectangle is read.
    list->EnsureVisible(index);
    pump(50ms);
    wxRect rect;
    ASSERT_TRUE(list->GetItemRect(index, rect));
    wxUIActionSimulator sim;
    click_at(sim, list, wxPoint(rect.x + 40, rect.y + rect.height / 2));
    // The key goes to whichever window has the focus, so F2 is sent only once the row is selected
    // and the list holds the focus.
    ASSERT_TRUE(pump_until([&] { return list->IsSelected(index) && wxWindow::FindFocus() == list; }, 2s));
    texts = {"Renamed plans"};
    sim.Char(WXK_F2);
    ASSERT_TRUE(pump_until([&] { return chat->title == "Renamed plans"; }, 2s));
    pump(50ms);
    index = row_of();
    ASSERT_GE(index, 0);
    EXPECT_EQ(list->GetItemMappedData(index)->get("title").text(), "Renamed plans");
    EXPECT_NE(page->chats_tab()->heading().Find("Renamed plans"), wxNOT_FOUND);
}

// The toolbar's shortcuts named in its tooltips work in the window: Alt+J
// shows the open chat's timeline and Alt+I its statistics.
TEST_F(DatabasePageTest, AltKeysOfTheChatToolbarActOnTheOpenChat) {
    auto file = parlaverse::test::tiny_database(dir.path());
    DatabasePage* page = open(file);
    ASSERT_NE(page, nullptr);
    // A chat with messages is needed for the timeline and the statistics to have something to
    // show. The count is optional, and one that has not been read yet is taken as 0.
    ChatPtr chat = chat_by(page, [](const ChatPtr& c) { return c->message_count.value_or(0) > 0; });
    ASSERT_NE(chat, nullptr);
    page->chats_tab()->load_chat(chat);
    pump(50ms);
    wxUIActionSimulator sim;
    move_to(sim, page->chat_list(), wxPoint(20, 20));
    page->chat_list()->SetFocus();
    // Simulated keys arrive at the focused window. Without this wait, Alt+J could be sent while
    // the focus is still elsewhere.
    ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == page->chat_list(); }, 2s));
    // Hidden at first, so that its appearing can be put down to the shortcut.
    EXPECT_FALSE(page->timeline()->IsShown());
    sim.Char('j', wxMOD_ALT);
    EXPECT_TRUE(pump_until([&] { return page->timeline()->IsShown(); }, 2s));
    sim.Char('i', wxMOD_ALT);
    EXPECT_TRUE(pump_until([&] { return page->chats_tab()->stats_shown(); }, 2s));
}

// One-to-one chats show the other person's picture in the list once it is
// decoded, which happens after the list shows; group chats keep the default.
TEST_F(DatabasePageTest, ChatListShowsThePicturesOfOneToOneChats) {
    auto file = parlaverse::test::tiny_database(dir.path());
    DatabasePage* page = open(file);
    ASSERT_NE(page, nullptr);
    SortableUltimateListCtrl* list = page->chat_list();
    // The mask asks for the image alone, and the number returned is the image's index in the list.
    // Two rows with the same picture give the same number.
    auto image_of = [&](long index) {
        wxListItem item;
        item.SetId(index);
        item.SetColumn(0);
        item.SetMask(wxLIST_MASK_IMAGE);
        list->GetItem(item);
        return item.GetImage();
    };
    // True when some participant other than the account has picture data stored. Participants
    // without a contact record are skipped, and group chats are ruled out at the start.
    auto has_picture = [&](const ChatPtr& chat) {
        if (chat->type != CHATS_TYPE_SINGLE) return false;
        for (const auto& p : chat->participants)
            if (p.contact && !p.contact->is_account && !p.contact->row.get("avatar_image").bytes().empty())
                return true;
        return false;
    };
    long pictured = -1, group = -1;
    for (long i = 0; i < list->GetItemCount(); ++i) {
        const Row* row = list->GetItemMappedData(i);
        // The null check on the row stands inside the predicate: a row without data matches no
        // chat, so the lookup gives null and the row is skipped.
        ChatPtr chat = chat_by(page, [&](const ChatPtr& c) { return row && c->id == row->get("id").integer(); });
        if (!chat) continue;
        if (pictured < 0 && has_picture(chat)) pictured = i;
        if (group < 0 && chat->type != CHATS_TYPE_SINGLE) group = i;
    }
    ASSERT_GE(pictured, 0);
    ASSERT_GE(group, 0);
    // Until the picture is decoded both rows carry the default image and the numbers agree. They
    // differ once the one-to-one chat gets its own, which is why this is polled.
    EXPECT_TRUE(pump_until([&] { return image_of(pictured) != image_of(group); }, 3s));
}

// Deleting the only chat of a contact offers to delete the contact: No
// keeps it, Yes deletes it with the chat.
TEST_F(DatabasePageTest, DeletingTheOnlyChatOfAContactAsksAboutTheContact) {
    auto file = parlaverse::test::tiny_database(dir.path());
    DatabasePage* page = open(file);
    ASSERT_NE(page, nullptr);
    std::string me = page->db()->id().value_or("");
    // Single chats whose other participant is a stored contact in no other chat.
    auto lonely_chats = [&] {
        std::vector<std::pair<ChatPtr, ContactPtr>> found;
        for (const auto& chat : page->chats()) {
            if (chat->type != CHATS_TYPE_SINGLE) continue;
            for (const auto& participant : chat->participants) {
                const ContactPtr& contact = participant.contact;
                // Leaves out participants without a contact record, the account itself, and
                // contacts whose row has no id, as these are not stored in the table and there
                // would be nothing to delete.
                if (!contact || participant.identity() == me || contact->row.get("id").is_null()) continue;
                // Counts the contact's appearances over all chats of the page, the present one
                // included. The result is therefore 1 for a contact with no other chat, and a
                // group they belong to would raise it to 2.
                int chats = 0;
                for (const auto& other : page->chats())
                    for (const auto& p : other->participants) chats += p.identity() == participant.identity();
                if (chats == 1) found.emplace_back(chat, contact);
            }
        }
        return found;
    };
    // Compares identities and not pointers, so the answer holds even if the page has put a new
    // object in its list for the same contact.
    auto listed = [&](const ContactPtr& contact) {
        return std::any_of(page->contacts().begin(), page->contacts().end(),
                           [&](const ContactPtr& c) { return c->identity == contact->identity; });
    };
    auto contact_rows = [&](const std::string& identity) {
        auto cursor = page->db()->execute("SELECT COUNT(*) AS n FROM Contacts WHERE skypename = ?",
                                          std::vector<Value>{Value(identity)});
        return cursor->next()->get("n").integer();
    };
    auto found = lonely_chats();
    // One chat is used up for each of the two replies, so there must be at least two.
    ASSERT_GE(found.size(), 2u);

    for (int reply : {wxNO, wxYES}) {
        // The pair is copied and keeps both objects alive, so their titles and identities can
        // still be read after the page has dropped them.
        auto [chat, contact] = found[reply == wxNO ? 0 : 1];
        SCOPED_TRACE(chat->title_long);
        asked.clear();
        // The replies are taken in order, and the third one answers the question about the
        // contact. The first belongs to the confirmation and the last to the closing message,
        // which makes four entries in asked.
        answers = {wxOK, wxOK, reply, wxOK};
        // True means that the deletion has started, not that it is done. The rows and lists are
        // examined after finished has returned.
        ASSERT_TRUE(page->delete_chats({chat}));
        ASSERT_TRUE(finished(page));
        ASSERT_EQ(asked.size(), 4u);
        EXPECT_EQ(asked[0], "Are you sure you want to delete this chat?\n\n  " + chat->title_long);
        EXPECT_EQ(
            asked[2].rfind("This contact will have no more messages in the database after deleting this "
                           "chat. Delete the contact also?\n\n  ",
                           0),
            0u)
            << asked[2];
        EXPECT_NE(asked[2].find(contact->identity), std::string::npos);
        EXPECT_EQ(asked[3].rfind("Deleted 1 conversation and ", 0), 0u) << asked[3];
        EXPECT_EQ(chat_by(page, [&](const ChatPtr& c) { return c->id == chat->id; }), nullptr);
        // The list and the table must agree: No leaves the contact in both, and Yes takes it out
        // of both.
        EXPECT_EQ(listed(contact), reply == wxNO);
        EXPECT_EQ(contact_rows(contact->identity), reply == wxNO ? 1 : 0);
    }
    EXPECT_EQ(page->chat_list()->GetItemCount(), static_cast<long>(page->chats().size()));
}

// A date range export with an impossible start date says so and exports nothing.
TEST_F(DatabasePageTest, ExportingAnInvalidDateRangeExportsNothing) {
    auto file = parlaverse::test::tiny_database(dir.path());
    DatabasePage* page = open(file);
    ASSERT_NE(page, nullptr);
    bool file_asked = false;
    file_hook = [&](const FileRequest&) {
        file_asked = true;
        return FileAnswer{};
    };
    // The text has the right form, but February has no 30th day, so a check of the pattern alone
    // would let it pass.
    texts = {"2021-02-30"};
    EXPECT_FALSE(page->export_chats(page->chats(), false, false, true));
    file_hook = nullptr;
    EXPECT_EQ(asked,
              (std::vector<std::string>{"Enter start date as YYYY-MM-DD, or leave blank to start from first:",
                                        "Invalid date value: '2021-02-30'."}));
    // The date is checked before a file is asked for, so the user does not choose a target for an
    // export that cannot run.
    EXPECT_FALSE(file_asked);
}

// HTML with shared files in a subfolder, without any login to fetch them,
// asks first when the settings say so; Cancel exports nothing.
TEST_F(DatabasePageTest, ExportingSharedFilesWithoutALoginAsksFirst) {
    auto file = parlaverse::test::tiny_database(dir.path());
    DatabasePage* page = open(file);
    ASSERT_NE(page, nullptr);
    ChatPtr chat = page->chats().front();
    fs::path chosen = dir.path() / "chat.html";
    // The second value is the chosen file type, given by its place in the dialog's list. Here it
    // is the type that brings up the question about shared files.
    file_hook = [&](const FileRequest&) { return FileAnswer{chosen.string(), 3}; };
    const std::string question =
        "You have selected to export HTML with shared files in subfolder, but the database does not have "
        "login information for downloading shared files and media.\n\nAre you sure you want to continue?";
    // With the setting off there is no question and the reply is not used. With it on, Cancel
    // stops the export and OK lets it go ahead.
    struct Case {
        bool prompt;
        int reply;
        bool asks, exports;
    };
    for (const Case& c : {Case{false, wxOK, false, true}, Case{true, wxCANCEL, true, false},
                          Case{true, wxOK, true, true}}) {
        SCOPED_TRACE(std::to_string(c.prompt) + " " + std::to_string(c.reply));
        conf::set("SharedContentPromptAutoLogin", c.prompt);
        asked.clear();
        // Two replies, because the question can come up twice in each case: once from export_chats
        // and once from ask_chat_save_target below.
        answers = {c.reply, c.reply};
        EXPECT_EQ(page->export_chats({chat}), c.exports);
        if (c.exports) {
            EXPECT_TRUE(finished(page));
        }
        EXPECT_EQ(page->ask_chat_save_target(chat, "x").has_value(), c.exports);
        // Both ways of choosing a target must put the question, so a case that asks counts 2 and
        // the others 0. Other messages in asked, such as a report at the end of an export, do not
        // matter here.
        EXPECT_EQ(std::count(asked.begin(), asked.end(), question), c.asks ? 2 : 0);
    }
    file_hook = nullptr;
}

// Exporting many chats shows progress with Cancel; cancelling (a click on
// the button) leaves none of the export's files, keeps what was there, and
// puts back a workbook the export was to replace.
TEST_F(DatabasePageTest, CancellingAnExportLeavesNothingHalfWritten) {
    DatabasePage* page = open(bulk_database());
    ASSERT_NE(page, nullptr);
    std::vector<ChatPtr> bulk = bulk_chats(page);
    ASSERT_EQ(bulk.size(), 30u);

    struct Case {
        const char* name;
        bool workbook;
    };
    for (const Case& c : {Case{"html files", false}, Case{"workbook", true}}) {
        SCOPED_TRACE(c.name);
        fs::path folder = dir.path() / (c.workbook ? "book" : "files");
        fs::create_directories(folder);
        // A file that the export did not write. It must outlive the clean-up, which may remove the
        // export's own files but not everything in the folder.
        parlaverse::test::write_file(folder / "keep.txt", "mine");
        // For separate HTML files only the folder of this path matters, hence the name. For a
        // workbook it is the very file to be replaced, and it exists beforehand.
        fs::path chosen = folder / (c.workbook ? "chats.xlsx" : "ignored.html");
        if (c.workbook) parlaverse::test::write_file(chosen, "the workbook before");
        file_hook = [&](const FileRequest&) { return FileAnswer{chosen.string(), c.workbook ? 0 : 2}; };
        // Cancel with a click once the progress window shows and some chats are written.
        bool clicked = false;
        wxTimer timer;
        // Runs while the test waits in finished. A progress value of at least 5 means that some
        // chats are done, so there is something to undo when the click comes.
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (clicked) return;
            for (wxWindow* top : wxTopLevelWindows) {
                auto* progress = dynamic_cast<ProgressWindow*>(top);
                if (!progress || !progress->IsShown() || progress->GetValue() < 5) continue;
                auto* cancel = wxWindow::FindWindowById(wxID_CANCEL, progress);
                if (!cancel) continue;
                // Set before the click, so that a tick which comes in while the click is being
                // handled does not press the button again. It also tells the test at the end that
                // the cancelling took place at all.
                clicked = true;
                wxUIActionSimulator sim;
                click_at(sim, cancel, wxPoint(cancel->GetSize().x / 2, cancel->GetSize().y / 2));
            }
        });
        timer.Start(20);
        // The export starts and returns true even though it is cancelled later. The return value
        // says nothing about how it ends.
        EXPECT_TRUE(page->export_chats(bulk, false, c.workbook));
        EXPECT_TRUE(finished(page));
        timer.Stop();
        file_hook = nullptr;
        EXPECT_TRUE(clicked);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        // Directory order is not defined, so the names found are sorted, and the expected ones are
        // kept in the same order: chats.xlsx before keep.txt. The exact comparison would also
        // reveal a temporary or set-aside file left behind.
        std::vector<std::string> expected = {"keep.txt"};
        if (c.workbook) expected.insert(expected.begin(), "chats.xlsx");
        EXPECT_EQ(left, expected);
        if (c.workbook) {
            EXPECT_EQ(parlaverse::test::read_file(chosen), "the workbook before");
        }
    }
}

// While an export runs the window goes on answering: the page refuses a
// second operation, and closing the page asks first; stopping the export
// undoes it, putting back the workbook it was replacing.
TEST_F(DatabasePageTest, ClosingAPageDuringAnExportAsksAndUndoesIt) {
    DatabasePage* page = open(bulk_database());
    ASSERT_NE(page, nullptr);
    // Turns null when the page is destroyed, which lets the test check for that without touching
    // the page itself.
    wxWeakRef<DatabasePage> alive = page;
    std::vector<ChatPtr> bulk = bulk_chats(page);
    fs::path folder = dir.path() / "book";
    fs::create_directories(folder);
    fs::path chosen = folder / "chats.xlsx";
    parlaverse::test::write_file(chosen, "the workbook before");
    file_hook = [&](const FileRequest&) { return FileAnswer{chosen.string(), 0}; };
    ASSERT_TRUE(page->export_chats(bulk, false, true));
    file_hook = nullptr;
    EXPECT_EQ(page->running_operation(), "Export");
    // While the new workbook is being written, the old one waits under this name in the same
    // folder. Undoing the export depends on it.
    EXPECT_TRUE(fs::exists(folder / ".chats.xlsx.previous"));
    pump(100ms);

    // A deletion would change the chats that the export is still reading, so it is refused with a
    // message instead of being queued.
    EXPECT_FALSE(page->delete_chats({bulk.front()}));
    EXPECT_EQ(asked.back(), "Export is currently ongoing, cannot delete.");
    answers = {wxCANCEL};
    // Cancel answers the question about stopping, so the page stays open and the export goes on as
    // before.
    EXPECT_FALSE(window->close_page(page));
    EXPECT_EQ(asked.back(), "Export is currently in progress.\n\nStop it and close?");
    EXPECT_EQ(page->running_operation(), "Export");

    answers = {wxOK};
    EXPECT_TRUE(window->close_page(page));
    // Windows in wxWidgets can be deleted with a delay, and the pump gives that deletion time to
    // happen before the reference is checked.
    pump(50ms);
    EXPECT_FALSE(alive);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    // The set-aside name is gone too, because the old workbook has been moved back and is not a
    // second copy.
    EXPECT_EQ(left, std::vector<std::string>{"chats.xlsx"});
    EXPECT_EQ(parlaverse::test::read_file(chosen), "the workbook before");
}

// Recovery never writes over the database itself nor over another file the
// program has open; a new file gets the data.
TEST_F(DatabasePageTest, RecoveryRefusesFilesInUse) {
    auto file = parlaverse::test::tiny_database(dir.path());
    auto other = parlaverse::test::tiny_database(dir.path(), "other.db");
    DatabasePage* page = open(file);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(open(other), nullptr);
    std::string own = fs::canonical(file).string();
    std::string open_other = fs::canonical(other).string();
    std::string before = parlaverse::test::read_file(other);

    EXPECT_FALSE(page->recover_to(own));
    EXPECT_EQ(asked.back(), "Cannot recover data from " + own + " to itself.");
    // The same file under another spelling, with a dot as a folder in its path. It is refused all
    // the same, so the comparison cannot rest on the text of the path as given.
    EXPECT_FALSE(page->recover_to((dir / "." / "tiny.db").string()));
    EXPECT_EQ(asked.back(), "Cannot recover data from " + own + " to itself.");
    EXPECT_FALSE(page->recover_to(open_other));
    EXPECT_EQ(asked.back(), open_other + " is currently open in Parlaverse, cannot recover data to it.");
    // The refusal must come before the target is opened for writing, so the other database still
    // has the same bytes.
    EXPECT_EQ(parlaverse::test::read_file(other), before);

    // The target does not exist yet, so the directory is resolved and the name added, which gives
    // the path in the form the closing message shows.
    fs::path target = fs::canonical(dir.path()) / "recovered.db";
    EXPECT_TRUE(page->recover_to(target.string()));
    ASSERT_TRUE(finished(page));
    EXPECT_EQ(asked.back(), "Recovery to " + target.string() + " complete.");
    EXPECT_EQ(reached, std::vector<std::string>{"show " + target.string()});
    SkypeDatabase recovered(target);
    // The recovered file is opened on its own, and its number of chats is compared with that of
    // the source.
    EXPECT_EQ(recovered.get_conversations().size(), page->db()->get_conversations().size());
}


// The chat and contact statistics, read beside the window thread, land on
// the page's own records: each chat's count as sqlite3 counts it (a linked
// older entry's messages included), and a contact's chats are the page's.
TEST_F(DatabasePageTest, StatisticsLandOnThePagesOwnRecords) {
    auto file = parlaverse::test::tiny_database(dir.path());
    DatabasePage* page = open(file);
    ASSERT_NE(page, nullptr);
    // The separator is a single space, so that each output line is two numbers which stream
    // extraction can read one after the other.
    auto result = parlaverse::test::run_process(
        {"/usr/bin/sqlite3", "-readonly", "-separator", " ", file.string(),
         "SELECT convo_id, COUNT(*) FROM Messages WHERE type IN (" + message_types_sql() + ") GROUP BY convo_id"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::map<int64_t, int64_t> counts;
    std::istringstream lines(result.out);
    for (int64_t id, count; lines >> id >> count;) counts[id] = count;
    ASSERT_FALSE(page->chats().empty());
    std::set<const ChatRecord*> records;
    for (const auto& chat : page->chats()) {
        // Looking up a chat without messages adds an entry of 0 to the map, which is the count
        // wanted. With 5 messages in a chat and 3 in its linked entry, the chat has to show 8.
        int64_t expected = counts[chat->id] + (chat->linked_chat ? counts[chat->linked_chat->id] : 0);
        // A count that was never read becomes -1 here and fails, where 0 would pass for an empty
        // chat.
        EXPECT_EQ(chat->message_count.value_or(-1), expected) << chat->title;
        records.insert(chat.get());
        if (chat->linked_chat) records.insert(chat->linked_chat.get());
    }
    // The account's own contact is kept apart from the others, so it is added to have its chats
    // checked too.
    std::vector<ContactPtr> everyone = page->contacts();
    if (page->account_contact()) everyone.push_back(page->account_contact());
    bool any = false;
    for (const auto& contact : everyone)
        for (const auto& row : contact->conversations) {
            // The contact's row refers to the chat weakly. A null here would mean that the
            // statistics pointed at a record nobody keeps, and the set lookup below then tells the
            // page's records from mere equals.
            auto chat = row.chat.lock();
            ASSERT_NE(chat, nullptr) << contact->identity << " in chat " << row.id;
            EXPECT_TRUE(records.count(chat.get())) << contact->identity << " in chat " << row.id;
            any = true;
        }
    // Without a single row the loops above would pass without checking anything.
    EXPECT_TRUE(any);
}

}  // namespace
}  // namespace parlaverse::gui::test
