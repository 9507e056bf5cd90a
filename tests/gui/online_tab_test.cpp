// The "Online" tab of a database page against the local stand-in service and
// the real credential store: logging in and failing to, what the program
// remembers of the login (and never the password in the settings file, the
// log or a status line), the automatic login on opening, syncs with their
// progress, stopping, a sync failing part-way, and closing the page or the
// program while a sync runs.

#include "gui/app/online_tab.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/conf.h"
#include "core/secret_store.h"
#include "db/skype_database.h"
#include "db/sqlite.h"
#include "gui/app/database_page.h"
#include "gui/app/main_window.h"
#include "gui/app/online/sync_panel.h"
#include "gui/controls/drawn.h"
#include "gui/controls/sortable_list.h"
#include "gui/frame/guibase.h"
#include "gui_test.h"
#include "gui_theme.h"
#include "live/session.h"
#include "standin.h"
#include "support/fixtures.h"
#include "window_test.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace parlaverse::gui::test {
namespace {

// The account of the generated tiny database: its Skype name, and the
// e-mail alias it logs in with.
const char* const SKYPENAME = "giorgos.papadopoulos";
const char* const LOGIN_NAME = "giorgos.1985@outlook.com";
// Distinctive, so that finding it anywhere means it leaked.
const char* const PASSWORD = "Zq7-pass-Wx9";

std::string at(int day, int minute = 0) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "2024-02-%02dT10:%02d:00.000Z", day, minute);
    return buf;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The line of a setting in a settings file's text, empty when absent.
std::string setting_line(const std::string& ini, const std::string& name) {
    std::istringstream lines(ini);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(name + " = ")) return line;
    return "";
}

class OnlineTabTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (!getenv("PARLAVERSE_SECRET_SERVICE"))
            GTEST_SKIP() << "no Secret Service started for this run (scripts/run-tests starts one)";
        live::register_login();
        conf::set("VarDirectory", (dir / "var").string());
        fs::create_directories(dir / "var");
        standin::StandInOptions options;
        options.user = SKYPENAME;
        options.email = LOGIN_NAME;
        options.password = PASSWORD;
        service = std::make_unique<standin::StandIn>(options);
        service->apply_settings();
        for (const auto& [name, value] : standin::StandIn::throttle_settings()) conf::set(name, value);
        service->set_profile({{"displayname", "Giorgos Papadopoulos"}});
        // A chat the database has, with three messages it lacks; a new chat;
        // and an older chat of the database, no longer among the recent
        // ones: reached last, by the pass over the database's older chats.
        service->add_user({{"id", "mehmet.yilmaz"}, {"displayname", "Mehmet Yılmaz"}});
        for (int i = 0; i < 3; ++i)
            service->add_message("8:mehmet.yilmaz", {{"from", "8:mehmet.yilmaz"},
                                                     {"content", "Merhaba " + std::to_string(i)},
                                                     {"originalarrivaltime", at(20, i)}});
        service->add_user({{"id", "alice.new"}, {"displayname", "Alice Newman"}});
        for (int i = 0; i < 2; ++i)
            service->add_message("8:alice.new", {{"from", "8:alice.new"},
                                                 {"content", "Hi there " + std::to_string(i)},
                                                 {"originalarrivaltime", at(19, i)}});
        service->add_user({{"id", "mohammed_alali71"}, {"displayname", "محمد العلي"}});
        service->add_message(
            "8:mohammed_alali71",
            {{"from", "8:mohammed_alali71"}, {"content", "Marhaba"}, {"originalarrivaltime", at(10)}});
        service->set_listed("8:mohammed_alali71", false);
        file = fs::canonical(parlaverse::test::tiny_database(dir.path()));
        start();
    }
    void TearDown() override {
        if (!file.empty()) {
            try {
                conf::forget_password(file.string());
            } catch (...) {
            }
        }
        WindowTest::TearDown();
        service.reset();
        set_login_factory(nullptr);
    }

    // Opens the database on its online tab.
    OnlineTab* open_online() {
        page = open_page(file);
        if (!page) return nullptr;
        EXPECT_TRUE(pump_until([&] { return page->online_tab() != nullptr; }));
        page->select_tab(PageTab::Online);
        OnlineTab* tab = page->online_tab();
        EXPECT_TRUE(pump_until([&] { return tab->IsShownOnScreen(); }));
        pump(50ms);
        return tab;
    }

    void click(wxWindow* control) {
        wxSize size = control->GetClientSize();
        click_at(sim, control, wxPoint(size.x / 2, size.y / 2));
        pump(30ms);
    }
    void tick(wxCheckBox* box) {
        click_at(sim, box, wxPoint(box->GetClientSize().y / 2 + 2, box->GetClientSize().y / 2));
        pump(30ms);
    }

    bool logs_in(OnlineTab* tab) {
        return pump_until([&] { return tab->is_logged_in() && !tab->is_working(); }, 10s);
    }
    bool finishes(OnlineTab* tab) {
        return pump_until(
            [&] { return !tab->is_working() && !tab->sync_panel()->stop_button()->IsThisEnabled(); }, 20s);
    }

    std::optional<std::string> secret() {
        return secret_store::lookup(conf::get_string("Title"), file.string());
    }

    // The settings file as the delayed save leaves it.
    std::string saved_settings() {
        pump(300ms);
        std::string all;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            if (entry.path().extension() == ".ini") all += read_text(entry.path());
        return all;
    }

    int64_t count(const std::string& sql) {
        Connection connection(file, Connection::Mode::ReadOnly);
        auto row = connection.execute(sql).next();
        return row ? row->values().at(0).integer() : -1;
    }

    std::unique_ptr<standin::StandIn> service;
    fs::path file;
    DatabasePage* page = nullptr;
    wxUIActionSimulator sim;
};

// Logging in with the button; the password is remembered in the credential
// store only, and clearing the box forgets it there at once.
TEST_F(OnlineTabTest, LoginRememberAndForget) {
    OnlineTab* tab = open_online();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->user_field()->GetValue(), LOGIN_NAME);
    EXPECT_EQ(tab->login_button()->GetLabel(), wxString::Format("&Log in as '%s'", LOGIN_NAME));
    EXPECT_FALSE(tab->remember_box()->GetValue());
    EXPECT_FALSE(tab->auto_login_box()->IsEnabled());
    EXPECT_FALSE(tab->sync_panel()->sync_button()->IsThisEnabled());

    tab->password_field()->SetValue(PASSWORD);
    EXPECT_FALSE(secret());  // not remembered unless asked
    tick(tab->remember_box());
    ASSERT_TRUE(tab->remember_box()->GetValue());
    EXPECT_EQ(secret(), PASSWORD);
    EXPECT_TRUE(tab->auto_login_box()->IsEnabled());
    EXPECT_FALSE(tab->auto_sync_box()->IsEnabled());
    tick(tab->auto_login_box());
    tick(tab->auto_sync_box());
    Json entry = conf::get_login(file.string());
    EXPECT_EQ(entry.value("store", false), true);
    EXPECT_EQ(entry.value("auto", false), true);
    EXPECT_EQ(entry.value("sync", false), true);
    std::string ini = saved_settings();
    EXPECT_NE(setting_line(ini, "Login").find("\"store\""), std::string::npos) << ini;
    EXPECT_EQ(ini.find(PASSWORD), std::string::npos);

    click(tab->login_button());
    ASSERT_TRUE(logs_in(tab)) << tab->login_status();
    EXPECT_EQ(tab->login_status(), fmt::format("Logged in to Skype as \"{}\"", LOGIN_NAME));
    EXPECT_FALSE(tab->login_button()->IsThisEnabled());
    EXPECT_FALSE(tab->change_button()->IsEnabled());
    EXPECT_FALSE(tab->is_fail_info_shown());
    EXPECT_TRUE(tab->sync_panel()->sync_button()->IsThisEnabled());
    EXPECT_TRUE(tab->sync_panel()->sync_selected_button()->IsThisEnabled());
    EXPECT_FALSE(tab->sync_panel()->stop_button()->IsThisEnabled());

    // Clearing the box clears both automatic options and forgets the secret.
    tick(tab->remember_box());
    EXPECT_FALSE(tab->auto_login_box()->GetValue());
    EXPECT_FALSE(tab->auto_login_box()->IsEnabled());
    EXPECT_FALSE(tab->auto_sync_box()->GetValue());
    EXPECT_FALSE(tab->auto_sync_box()->IsEnabled());
    EXPECT_FALSE(secret());
    EXPECT_TRUE(conf::get_login(file.string()).empty());
    ini = saved_settings();
    EXPECT_EQ(setting_line(ini, "Login").find(file.string()), std::string::npos) << ini;
    EXPECT_EQ(ini.find(PASSWORD), std::string::npos);

    // Nothing the window shows or logs holds the password.
    EXPECT_EQ(tab->login_status().find(PASSWORD), std::string::npos);
    EXPECT_EQ(window->GetLogControl()->GetText().utf8_string().find(PASSWORD), std::string::npos);
}

// A wrong password: the reason in the status line, the explanation shown,
// the sync controls disabled; then the right one, typed and entered.
TEST_F(OnlineTabTest, AFailedLoginSaysWhyAndLeavesSyncDisabled) {
    OnlineTab* tab = open_online();
    ASSERT_NE(tab, nullptr);
    tab->password_field()->SetValue("wrong one");
    click(tab->login_button());
    ASSERT_TRUE(pump_until([&] { return tab->is_fail_info_shown(); }, 10s));
    EXPECT_FALSE(tab->login_status().empty());
    EXPECT_NE(tab->login_status(), "Logging in to Skype..");
    EXPECT_FALSE(tab->is_logged_in());
    EXPECT_TRUE(tab->login_button()->IsThisEnabled());
    EXPECT_TRUE(tab->change_button()->IsEnabled());
    EXPECT_TRUE(tab->password_field()->IsEnabled());
    for (NoteButton* button : {tab->sync_panel()->sync_button(), tab->sync_panel()->sync_selected_button(),
                               tab->sync_panel()->stop_button()})
        EXPECT_FALSE(button->IsThisEnabled());
    EXPECT_FALSE(tab->sync_panel()->sync_contacts_box()->IsEnabled());
    EXPECT_NE(tab->fail_info_html().find("Profile accrual is required"), std::string::npos);
    EXPECT_NE(tab->fail_info_html().find(conf::get_string("BgColour")), std::string::npos);

    // The explanation follows the theme.
    std::string light = conf::get_string("BgColour");
    set_dark_theme(true);
    EXPECT_TRUE(pump_until([&] { return tab->fail_info_html().find(light) == std::string::npos; }));
    set_dark_theme(false);

    tab->password_field()->SetValue(PASSWORD);
    click(tab->password_field());
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(logs_in(tab)) << tab->login_status();
    EXPECT_FALSE(tab->is_fail_info_shown());
    EXPECT_TRUE(tab->sync_panel()->sync_button()->IsThisEnabled());
    EXPECT_EQ(window->GetLogControl()->GetText().utf8_string().find(PASSWORD), std::string::npos);
}

// A remembered login with "auto" and "sync": opening the database logs in a
// second later and synchronises; new chats join the chat list.
TEST_F(OnlineTabTest, AutomaticLoginAndSyncOnOpening) {
    conf::remember_password(file.string(), PASSWORD);
    conf::set_login_option(file.string(), "auto", true);
    conf::set_login_option(file.string(), "sync", true);
    page = open_page(file);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pump_until([&] { return page->online_tab() != nullptr; }));
    OnlineTab* tab = page->online_tab();
    EXPECT_TRUE(tab->remember_box()->GetValue());
    EXPECT_TRUE(tab->auto_sync_box()->GetValue());
    EXPECT_EQ(tab->password_field()->GetValue(), PASSWORD);
    ASSERT_TRUE(pump_until([&] { return tab->progress_label() == "Synchronization complete."; }, 20s))
        << tab->status_text();
    EXPECT_TRUE(tab->is_logged_in());
    std::string status = tab->status_text();
    EXPECT_NE(status.find("Synchronized account."), std::string::npos) << status;
    EXPECT_NE(status.find("Synchronized messages in chat with Mehmet Yılmaz: 3 new."), std::string::npos)
        << status;
    EXPECT_NE(status.find("Synchronized messages in chat with Alice Newman: 2 new."), std::string::npos)
        << status;
    EXPECT_NE(status.find("Synchronization complete."), std::string::npos);
    EXPECT_EQ(tab->sync_panel()->gauge()->GetValue(), 100);
    EXPECT_EQ(tab->sync_panel()->chat_list()->GetItemCount(), 3);

    // The new chat is in the page's chats and the chat list, with its figures.
    ChatPtr alice;
    for (const auto& chat : page->chats())
        if (chat->identity == "alice.new") alice = chat;
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->message_count, 2);
    EXPECT_NE(page->chat_list()->FindItem("Alice Newman"), -1);
    ChatPtr mehmet;
    for (const auto& chat : page->chats())
        if (chat->identity == "mehmet.yilmaz") mehmet = chat;
    ASSERT_NE(mehmet, nullptr);
    EXPECT_EQ(mehmet->message_count, count("SELECT COUNT(*) FROM Messages m JOIN Conversations c ON "
                                           "c.id = m.convo_id WHERE c.identity = 'mehmet.yilmaz'"));

    // Right after, nothing is new: no line for any chat, no rows.
    page->online_tab()->sync_all();
    ASSERT_TRUE(finishes(tab));
    status = tab->status_text();
    EXPECT_EQ(tab->progress_label(), "Synchronization complete.");
    EXPECT_EQ(status.find("Synchronized messages in"), std::string::npos) << status;
    EXPECT_NE(status.find("Synchronized chats: 0 new messages in total."), std::string::npos) << status;
    EXPECT_EQ(tab->sync_panel()->chat_list()->GetItemCount(), 0);
}

// Without "auto" nothing logs in by itself.
TEST_F(OnlineTabTest, NoAutomaticLoginWithoutTheOption) {
    conf::remember_password(file.string(), PASSWORD);
    OnlineTab* tab = open_online();
    ASSERT_NE(tab, nullptr);
    pump(1500ms);
    EXPECT_FALSE(tab->is_logged_in());
    EXPECT_EQ(service->request_count("/v1/login"), 0u);
}

// Stopping mid-sync asks first, then the running step ends and says so; the
// page and the program ask before closing while a sync runs.
TEST_F(OnlineTabTest, StoppingASyncAndClosingDuringOne) {
    OnlineTab* tab = open_online();
    ASSERT_NE(tab, nullptr);
    tab->password_field()->SetValue(PASSWORD);
    click(tab->login_button());
    ASSERT_TRUE(logs_in(tab));
    // Each chat's messages come slowly: the stop lands inside the sync.
    service->set_delay(400ms, "/v1/users/ME/conversations/8:");
    click(tab->sync_panel()->sync_button());
    ASSERT_TRUE(pump_until([&] { return tab->progress_label().starts_with("Synchronizing messages"); }, 10s))
        << tab->progress_label();
    EXPECT_TRUE(page->is_syncing());
    EXPECT_TRUE(tab->sync_panel()->stop_button()->IsThisEnabled());
    EXPECT_FALSE(tab->sync_panel()->sync_button()->IsThisEnabled());

    // The program and the page ask first; cancelled, the sync goes on.
    answers = {wxCANCEL};
    wxCommandEvent exit;
    window->on_exit(exit);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(),
              fmt::format("Live syncing is currently in progress in {}.\n\nExit anyway?", file.string()));
    EXPECT_TRUE(ref);
    answers = {wxCANCEL};
    EXPECT_FALSE(window->close_page(page));
    EXPECT_EQ(asked.back(), "Live syncing is currently in progress.\n\nClose anyway?");
    EXPECT_TRUE(page->is_syncing());

    answers = {wxCANCEL};
    click(tab->sync_panel()->stop_button());
    EXPECT_EQ(asked.back(), "Are you sure you want to stop synchronization?");
    EXPECT_TRUE(page->is_syncing());
    // A second click right after comes as a double-click, and counts too.
    click(tab->sync_panel()->stop_button());
    ASSERT_TRUE(pump_until([&] { return tab->progress_label() == "Stopped by user."; }, 10s))
        << tab->progress_label();
    ASSERT_TRUE(finishes(tab));
    EXPECT_FALSE(page->is_syncing());
    EXPECT_NE(tab->status_text().find("Stopped by user."), std::string::npos);
    EXPECT_TRUE(tab->sync_panel()->sync_button()->IsThisEnabled());
    // Stopped before the last chat.
    EXPECT_EQ(count("SELECT COUNT(*) FROM Messages WHERE body_xml = 'Marhaba'"), 0);

    // Closing during a sync, agreed to: the worker stops with the page.
    click(tab->sync_panel()->sync_button());
    ASSERT_TRUE(pump_until([&] { return page->is_syncing(); }));
    answers = {wxOK};
    EXPECT_TRUE(window->close_page(page));
    EXPECT_EQ(asked.back(), "Live syncing is currently in progress.\n\nClose anyway?");
    pump(100ms);
    page = nullptr;
}

// A sync that fails part-way keeps the chats it had written, and says where
// it stopped.
TEST_F(OnlineTabTest, ASyncFailingPartWayKeepsWhatItWrote) {
    OnlineTab* tab = open_online();
    ASSERT_NE(tab, nullptr);
    tab->password_field()->SetValue(PASSWORD);
    click(tab->login_button());
    ASSERT_TRUE(logs_in(tab));
    // The older chat comes last and slowly; meanwhile another program locks the file.
    service->set_delay(1500ms, "/v1/users/ME/conversations/8:mohammed_alali71/messages");
    click(tab->sync_panel()->sync_button());
    ASSERT_TRUE(pump_until(
        [&] {
            std::string status = tab->status_text();
            return status.find("Synchronized messages in chat with Alice Newman") != std::string::npos &&
                   status.find("Synchronized messages in chat with Mehmet Yılmaz") != std::string::npos;
        },
        10s))
        << tab->status_text();
    {
        Connection other(file, Connection::Mode::ReadWrite);
        // Taken between the sync's own writes and reads.
        ASSERT_TRUE(pump_until([&] {
            try {
                other.exec("BEGIN EXCLUSIVE");
                return true;
            } catch (const std::exception&) {
                return false;
            }
        }));
        ASSERT_TRUE(pump_until([&] { return !tab->is_working(); }, 10s));
        other.exec("ROLLBACK");
    }
    ASSERT_TRUE(finishes(tab));
    EXPECT_EQ(tab->progress_label(), "Error syncing from Skype online service.");
    std::string status = tab->status_text();
    EXPECT_NE(status.find("Error syncing from Skype online service:\n\n"), std::string::npos) << status;
    EXPECT_NE(
        status.find("The sync stopped while synchronizing chat with محمد العلي. What it saved until then is "
                    "kept."),
        std::string::npos)
        << status;
    EXPECT_EQ(count("SELECT COUNT(*) FROM Messages WHERE body_xml LIKE 'Merhaba %'"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Messages WHERE body_xml LIKE 'Hi there %'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Messages WHERE body_xml = 'Marhaba'"), 0);
    EXPECT_TRUE(tab->sync_panel()->sync_button()->IsThisEnabled());
}

// The chat choice: chats by type and title; only the chosen one syncs.
TEST_F(OnlineTabTest, SyncingSelectedChats) {
    OnlineTab* tab = open_online();
    ASSERT_NE(tab, nullptr);
    tab->password_field()->SetValue(PASSWORD);
    click(tab->login_button());
    ASSERT_TRUE(logs_in(tab));
    choices = {};
    click(tab->sync_panel()->sync_selected_button());
    ASSERT_EQ(asked.back(), "Select chats to update:");
    EXPECT_FALSE(tab->is_working());  // cancelled
    ASSERT_EQ(choice_items.size(), 1u);
    const auto& items = choice_items[0];
    auto mehmet = std::find(items.begin(), items.end(), "Mehmet Yılmaz (mehmet.yilmaz)");
    ASSERT_NE(mehmet, items.end());
    // Single chats come before groups.
    auto group =
        std::find_if(items.begin(), items.end(), [](const auto& t) { return t.starts_with("Group chat"); });
    EXPECT_LT(mehmet, group);

    choices.push_back({static_cast<int>(mehmet - items.begin())});
    click(tab->sync_panel()->sync_selected_button());
    ASSERT_TRUE(pump_until([&] { return tab->progress_label() == "Synchronization complete."; }, 20s))
        << tab->progress_label() << "\n"
        << tab->status_text();
    std::string status = tab->status_text();
    EXPECT_TRUE(
        status.starts_with("Updating 1 chat (Mehmet Yılmaz (mehmet.yilmaz)) from Skype online service.."))
        << status;
    EXPECT_NE(status.find("Synchronized messages in chat with Mehmet Yılmaz: 3 new."), std::string::npos);
    EXPECT_EQ(status.find("Alice Newman"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Messages WHERE body_xml LIKE 'Hi there %'"), 0);
}

// From the chat menu: without a login and a remembered password the tab
// shows with its password field focused; with one it logs in at once.
TEST_F(OnlineTabTest, SyncFromTheChatsTab) {
    OnlineTab* tab = open_online();
    ASSERT_NE(tab, nullptr);
    page->select_tab(PageTab::Chats);
    ChatPtr mehmet;
    for (const auto& chat : page->chats())
        if (chat->identity == "mehmet.yilmaz") mehmet = chat;
    ASSERT_NE(mehmet, nullptr);
    ASSERT_TRUE(page->can_sync());
    page->sync_chats({mehmet}, true);
    EXPECT_EQ(page->active_page_index(), static_cast<int>(PageTab::Online));
    EXPECT_FALSE(page->is_syncing());
    EXPECT_TRUE(pump_until([&] { return wxWindow::FindFocus() == tab->password_field(); }, 2s));

    conf::remember_password(file.string(), PASSWORD);
    page->select_tab(PageTab::Chats);
    page->sync_chats({mehmet}, true);
    EXPECT_TRUE(tab->is_logged_in());
    ASSERT_TRUE(finishes(tab));
    EXPECT_EQ(tab->progress_label(), "Synchronization complete.");
    EXPECT_NE(tab->status_text().find("Synchronized messages in chat with Mehmet Yılmaz: 3 new."),
              std::string::npos)
        << tab->status_text();
    EXPECT_EQ(count("SELECT COUNT(*) FROM Messages WHERE body_xml LIKE 'Hi there %'"), 0);

    // Only the profiles of the people taking part: the account first, then the others.
    service->add_user({{"id", "mehmet.yilmaz"}, {"displayname", "Mehmet Yılmaz Jr."}});
    page->sync_chats({mehmet}, false);
    ASSERT_TRUE(finishes(tab));
    std::string status = tab->status_text();
    size_t account = status.find("Synchronized account.");
    size_t contacts = status.find("Synchronized contacts.");
    ASSERT_NE(account, std::string::npos) << status;
    ASSERT_NE(contacts, std::string::npos) << status;
    EXPECT_LT(account, contacts);
    EXPECT_EQ(status.find("Synchronized messages"), std::string::npos) << status;
    EXPECT_EQ(count("SELECT COUNT(*) FROM Contacts WHERE skypename = 'mehmet.yilmaz' AND "
                    "displayname = 'Mehmet Yılmaz Jr.'"),
              1);
    // The page's contact is the fresh record.
    bool renamed = false;
    for (const auto& contact : page->contacts())
        renamed = renamed || (contact->identity == "mehmet.yilmaz" &&
                              contact->row.get("displayname").text() == "Mehmet Yılmaz Jr.");
    EXPECT_TRUE(renamed);
}

// "Synchronize shared files only": all chats, some after choosing, or none;
// the button is there while shared files are kept.
TEST_F(OnlineTabTest, SharedFilesOnly) {
    OnlineTab* tab = open_online();
    ASSERT_NE(tab, nullptr);
    tab->password_field()->SetValue(PASSWORD);
    click(tab->login_button());
    ASSERT_TRUE(logs_in(tab));
    NoteButton* files = tab->sync_panel()->sync_files_button();
    ASSERT_TRUE(files->IsShown());

    answers = {wxCANCEL};
    click(files);
    EXPECT_EQ(asked.back(),
              "Download shared files and media for all existing chat messages in local database?\n\n"
              "Choosing \"No\" will allow to select specific chats only.");
    EXPECT_FALSE(tab->is_working());
    answers = {wxNO};  // then the chat choice, cancelled
    click(files);
    EXPECT_EQ(asked.back(), "Select chats to update:");
    EXPECT_FALSE(tab->is_working());

    answers = {wxYES};
    click(files);
    ASSERT_TRUE(pump_until([&] { return tab->progress_label() == "Synchronization complete."; }, 20s))
        << tab->status_text();
    EXPECT_NE(tab->status_text().find("Synchronized shared files, stored 0 shared files."), std::string::npos)
        << tab->status_text();

    Json before = {{"ShareDirectoryEnabled", true}};
    conf::set("ShareDirectoryEnabled", false);
    ConfigurationEvent event(before, {{"ShareDirectoryEnabled", false}});
    window->ProcessWindowEvent(event);
    EXPECT_FALSE(files->IsShown());
    conf::set("ShareDirectoryEnabled", true);
}

// A database made from an online login: the page logs in and syncs.
TEST_F(OnlineTabTest, SyncAfterCreatingFromALogin) {
    conf::remember_password(file.string(), PASSWORD);
    page = open_page(file);
    ASSERT_NE(page, nullptr);
    page->start_sync_after_login();
    ASSERT_TRUE(pump_until([&] { return page->online_tab() != nullptr; }));
    OnlineTab* tab = page->online_tab();
    EXPECT_EQ(page->active_page_index(), static_cast<int>(PageTab::Online));
    ASSERT_TRUE(pump_until([&] { return tab->progress_label() == "Synchronization complete."; }, 20s))
        << tab->status_text();
    EXPECT_EQ(count("SELECT COUNT(*) FROM Messages WHERE body_xml LIKE 'Hi there %'"), 2);
}

// Another login name: the account's alias changes, and the Skype name clears it.
TEST_F(OnlineTabTest, ChangingTheLoginName) {
    OnlineTab* tab = open_online();
    ASSERT_NE(tab, nullptr);
    texts = {"giorgos.other@example.com"};
    click(tab->change_button());
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(),
              "Specify another login name for Skype online.\n\nThis should be the username that works "
              "for Microsoft Live login:");
    EXPECT_EQ(offered.back(), LOGIN_NAME);
    EXPECT_EQ(tab->user_field()->GetValue(), "giorgos.other@example.com");
    EXPECT_EQ(tab->login_button()->GetLabel(), "&Log in as 'giorgos.other@example.com'");
    EXPECT_EQ(page->db()->username(), std::optional<std::string>("giorgos.other@example.com"));

    texts = {SKYPENAME};
    click(tab->change_button());
    EXPECT_EQ(tab->user_field()->GetValue(), SKYPENAME);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Accounts WHERE liveid_membername IS NULL"), 1);

    texts = {"  "};
    click(tab->change_button());
    EXPECT_EQ(tab->user_field()->GetValue(), SKYPENAME);
}

}  // namespace
}  // namespace parlaverse::gui::test
