// The sync against the local stand-in service: a first full sync, sync after
// sync, new and edited messages, the save rules for edits, desktop-client
// rows, bots and unnamed groups, stopping, login failures and the worker.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/conf.h"
#include "core/error.h"
#include "db/skype_database.h"
#include "db/sqlite.h"
#include "identifiers/identifiers.h"
#include "live/live_thread.h"
#include "live/online_database.h"
#include "live/session.h"
#include "live/skype_export.h"
#include "standin.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse::live {
namespace {

using test::TempDir;

// Builds a service timestamp on one fixed day, counting minutes from 10:00. Minutes past 59 carry
// into the hour, so at(75) gives 2024-01-01T11:15:00.000Z. The day never advances, so minute must
// stay below 840, where the hour would reach 24; second is printed as given and must be 0 to 59.
std::string at(int minute, int second = 0) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "2024-01-01T%02d:%02d:%02d.000Z", 10 + minute / 60, minute % 60, second);
    return buf;
}

// The same moment as at(), in milliseconds, obtained through the program's own parser. The
// timestamp columns compared below hold seconds, which is why the expectations divide by 1000,
// while timestamp__ms and LiveMessage::time_ms take the value as it is.
int64_t at_ms(int minute, int second = 0) { return identifiers::parse_service_time(at(minute, second)); }

// Gives each test its own directory, settings and filled service. No database exists until the
// test calls open(), so a test can first change the service or do without the fixture's database.
class SyncTest : public ::testing::Test {
protected:
    // Order matters here: the reset comes first because it would wipe the settings made after it,
    // and the login is registered before a database is opened, since open() expects db->live() to
    // be a SkypeLogin.
    void SetUp() override {
        conf::reset();
        register_login();
        conf::set("VarDirectory", dir.path().string());
        // The stand-in needs no throttling; the throttle has tests of its own.
        conf::set("LiveSyncRateLimit", 1000000);
        conf::set("LiveSyncRateWindow", 1);
        // With no delay between retries, a test that makes the service refuse requests, as the
        // first one does with two 429 answers, does not slow the suite down.
        conf::set("LiveSyncRetryDelay", 0);
        conf::set("LiveSyncAuthRateLimitDelay", 0);
        service = std::make_unique<standin::StandIn>();
        service->apply_settings();
        fill_service();
    }
    // The database goes first, since its login talks to the service and holds a callback into this
    // fixture. The login factory and the settings are global, so they are put back for whichever
    // test runs next.
    void TearDown() override {
        db.reset();
        service.reset();
        set_login_factory(nullptr);
        conf::reset();
    }

    // The tests count on these exact amounts: 5 messages with alice, 3 in the team group and 250
    // with bob, 258 in total. Adding or removing a message here means changing those expectations
    // too.
    void fill_service() {
        service->set_profile({{"displayname", "Me Myself"}});
        service->add_user({{"id", "alice"}, {"displayname", "Alice Adams"}, {"firstname", "Alice"}, {"lastname", "Adams"}});
        service->add_user({{"id", "bob"}, {"displayname", "Bob Brown"}});
        for (int i = 0; i < 5; ++i)
            service->add_message("8:alice", {{"from", "8:alice"}, {"content", "Hello " + std::to_string(i)},
                                             {"originalarrivaltime", at(i)}});
        // Three members including the account itself, which is the number of Participants rows the
        // full sync is expected to write.
        service->add_chat("19:team@thread.skype", {{"topic", "Team"},
                                                   {"members", {"8:me", "8:alice", "8:bob"}},
                                                   {"creator", "8:me"}});
        service->add_message("19:team@thread.skype",
                             {{"from", "8:bob"}, {"content", "Agenda"}, {"originalarrivaltime", at(10)}});
        service->add_message("19:team@thread.skype",
                             {{"from", "8:alice"},
                              {"messagetype", "Event/Call"},
                              {"content", "<partlist type=\"ended\" alt=\"\"><part identity=\"alice\"><name>Alice</name>"
                                          "<duration>95</duration></part></partlist>"},
                              {"originalarrivaltime", at(11)}});
        // The service hands out the address under which the file can be fetched, and the message
        // below must quote that same address for the sync to find the content. The text "hello" is
        // 5 bytes long, matching the FileSize in the message.
        std::string url = service->add_media("0-weu-d1-0123456789abcdef0123456789abcdef", "hello", "text/plain");
        service->add_message("19:team@thread.skype",
                             {{"from", "8:bob"},
                              {"messagetype", "RichText/Media_GenericFile"},
                              {"content", "<URIObject type=\"File.1\" uri=\"" + url + "\" url_thumbnail=\"" + url +
                                              "/views/thumbnail\">To view this file, go to: <a href=\"" + url +
                                              "\">" + url + "</a><OriginalName v=\"notes.txt\"/>"
                                              "<FileSize v=\"5\"/></URIObject>"},
                              {"originalarrivaltime", at(12)}});
        // A long chat: three batches of messages.
        for (int i = 0; i < 250; ++i)
            service->add_message("8:bob", {{"from", i % 2 ? "8:bob" : "8:me"},
                                           {"content", "Line " + std::to_string(i)},
                                           {"originalarrivaltime", at(20 + i / 60, i % 60)}});
    }

    // Opens the database in the test's directory and hooks the fixture into its progress reports.
    // The returned login belongs to db, so the reference is good only until db is reset or open()
    // is called again. A test that sets its own progress callback replaces this one, and chats_end
    // is then no longer filled.
    SkypeLogin& open(bool create = true) {
        db = std::make_unique<SkypeDatabase>(dir / "sync.db", true, create);
        auto* login = dynamic_cast<SkypeLogin*>(&db->live());
        EXPECT_NE(login, nullptr);
        login->set_progress([this](const WorkRecord& record) {
            // The record that ends the chats step carries the totals of the whole sync, such as
            // message_count_new and shared_files. Each sync overwrites the one kept from before.
            if (record.value_or<std::string>("table", "") == "chats" && record.value_or("end", false))
                chats_end = record;
            // True lets the sync go on; a callback that returns false stops it, as
            // StoppingAndFailedLogins shows.
            return true;
        });
        return *login;
    }

    void exec(const std::string& sql) { db->execute(sql)->run(); }
    std::vector<Row> query(const std::string& sql) { return db->execute(sql)->fetch_all(); }
    // First column of the first row, as an integer. A query without rows makes at(0) throw, so a
    // missing row fails the test instead of passing for a zero.
    int64_t scalar(const std::string& sql) { return query(sql).at(0).values().at(0).integer(); }

    TempDir dir;
    std::unique_ptr<standin::StandIn> service;
    std::unique_ptr<SkypeDatabase> db;
    // Read with a fallback of -1 for the message counts, so that a total missing from the record
    // cannot be taken for a real count of 0.
    WorkRecord chats_end;
};

// Four syncs run against one database, each building on the rows left by the one before: 258 new
// messages, then none, then one new, then one updated. The steps can't be reordered without
// changing the counts.
TEST_F(SyncTest, FullSyncThenNothingNewThenNewAndEdited) {
    SkypeLogin& login = open();
    login.login(std::string("me"), std::string("secret"));
    ASSERT_TRUE(login.is_logged_in());
    login.populate();

    EXPECT_EQ(db->id(), std::optional<std::string>("me"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Messages"), 5 + 3 + 250);
    EXPECT_EQ(chats_end.value_or<int64_t>("message_count_new", -1), 258);
    EXPECT_EQ(query("SELECT displayname FROM Contacts WHERE skypename = 'alice'").at(0).get("displayname").text(),
              "Alice Adams");
    auto team = query("SELECT id, type, displayname FROM Conversations WHERE identity = '19:team@thread.skype'");
    ASSERT_EQ(team.size(), 1u);
    // A group chat is stored with type 2 and a one-to-one chat with type 1, as the check on alice
    // below shows.
    EXPECT_EQ(team[0].get("type").integer(), 2);
    EXPECT_EQ(team[0].get("displayname").text(), "Team");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Participants WHERE convo_id = " + team[0].get("id").text()), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Chats WHERE conv_dbid = " + team[0].get("id").text()), 1);
    EXPECT_EQ(scalar("SELECT type FROM Conversations WHERE identity = 'alice'"), 1);

    // The call ended after 95 seconds: its row begins that much earlier.
    int64_t call_time = at_ms(11) / 1000;
    // The service sends the call event when the call is over, at 10:11:00. Taking off the 95
    // seconds gives a start of 10:09:25, and the call's name is built from that same start, so
    // both columns have to agree.
    auto calls = query("SELECT begin_timestamp, name, duration FROM Calls");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].get("duration").integer(), 95);
    EXPECT_EQ(calls[0].get("begin_timestamp").integer(), call_time - 95);
    EXPECT_EQ(calls[0].get("name").text(), "1-" + std::to_string(call_time - 95));
    EXPECT_EQ(query("SELECT filename FROM Transfers").at(0).get("filename").text(), "notes.txt");
    // Counts files held locally, so the sync must have fetched the content from the service and
    // not just recorded the Transfers row.
    EXPECT_EQ(db->get_shared_files_count(), 1);
    EXPECT_EQ(chats_end.value_or<int64_t>("shared_files", 0), 1);
    // The chat's latest message is its newest one.
    auto bob_chat = query("SELECT last_message_id FROM Conversations WHERE identity = 'bob'").at(0);
    // The loop in fill_service gives message 249 the time at(24, 9), 10:24:09, the latest in that
    // chat. The sync receives the chat in several batches, and the id must end up pointing at this
    // row whatever order they were saved in.
    EXPECT_EQ(bob_chat.get("last_message_id").integer(),
              scalar("SELECT id FROM Messages WHERE body_xml = 'Line 249'"));

    // Right after: each chat stops at its newest message, the long chat
    // after its first batch.
    service->clear_requests();
    // Rate limiting on the way is waited out.
    service->fail_next(2, 429, "/v1/users/ME/conversations");
    login.populate();
    // Two refused requests must leave no trace in the totals: a chat skipped because of them would
    // go unnoticed here, but a message saved twice would show up as new or updated.
    EXPECT_EQ(chats_end.value_or<int64_t>("message_count_new", -1), 0);
    EXPECT_EQ(chats_end.value_or<int64_t>("message_count_updated", -1), 0);
    // The request log was cleared just before this sync, so the count covers this run alone. A
    // second request would mean that the sync paged on past messages it already had.
    EXPECT_EQ(service->request_count("/v1/users/ME/conversations/8:bob/messages"), 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Messages"), 258);

    // A new message arrives; an edit updates the first version in place.
    service->add_message("8:alice", {{"from", "8:alice"}, {"content", "Are you there?"}, {"originalarrivaltime", at(6)}});
    // Taken before the edit, as the baseline for the checks after it. The pk_id column holds the
    // service's own message id, which is why it can be passed to edit_message below.
    auto first = query("SELECT pk_id, guid, timestamp FROM Messages WHERE body_xml = 'Hello 0'").at(0);
    login.populate();
    EXPECT_EQ(chats_end.value_or<int64_t>("message_count_new", -1), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Messages WHERE body_xml = 'Are you there?'"), 1);

    service->edit_message("8:alice", std::to_string(first.get("pk_id").integer()), "Hello again");
    login.populate();
    EXPECT_EQ(chats_end.value_or<int64_t>("message_count_updated", -1), 1);
    // Looking the row up by its old pk_id also proves that the edit did not give the message a new
    // id.
    auto edited = query("SELECT pk_id, guid, timestamp, body_xml, edited_by, edited_timestamp FROM Messages "
                        "WHERE pk_id = " + first.get("pk_id").text());
    ASSERT_EQ(edited.size(), 1u);
    EXPECT_EQ(edited[0].get("body_xml").text(), "Hello again");
    EXPECT_EQ(edited[0].get("edited_by").text(), "alice");
    EXPECT_GE(edited[0].get("edited_timestamp").integer(), first.get("timestamp").integer());
    EXPECT_EQ(edited[0].get("timestamp"), first.get("timestamp"));
    // The 258 messages of the first sync plus the one new message; the edit added no row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Messages"), 259);
}

TEST_F(SyncTest, OlderChatsReachedOnlyWithTheOlderPass) {
    SkypeLogin& login = open();
    login.login(std::string("me"), std::string("secret"));
    login.populate();
    // Alice's chat drops out of the recent list, then gets a message.
    service->set_listed("8:alice", false);
    service->add_message("8:alice", {{"from", "8:alice"}, {"content", "Still here"}, {"originalarrivaltime", at(7)}});
    // The option is stored under the database's file name. This run with the pass off has to come
    // first: it proves that the recent list alone no longer leads to the message, so finding it
    // afterwards is the older pass's doing.
    conf::set_login_option(db->filename(), "sync_older", false);
    login.populate();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Messages WHERE body_xml = 'Still here'"), 0);
    conf::set_login_option(db->filename(), "sync_older", true);
    login.populate();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Messages WHERE body_xml = 'Still here'"), 1);
}

TEST_F(SyncTest, SaveRulesForEditsDesktopRowsBotsAndUnnamedGroups) {
    SkypeLogin& login = open();
    login.login(std::string("me"), std::string("secret"));
    // These two calls prepare the login for saving single items by hand. No chats are synced in
    // this test, so the rows it checks come from its own calls and inserts.
    login.populate_account();
    login.build_cache();
    LiveChat chat = login.skype()->chat("8:alice");

    // Versions of one message: the newer body wins whichever comes first,
    // and the message keeps its first id and time.
    LiveMessage v1;
    v1.id = "1000";
    v1.time_ms = at_ms(30);
    v1.user_id = "alice";
    v1.content = "First words";
    v1.client_id = "client-1";
    v1.type = "RichText";
    v1.kind = LiveMessageKind::text;
    // The copy keeps v1's client_id, and skypeeditedid below names that same id, which ties the
    // two versions together although their service ids differ.
    LiveMessage v2 = v1;
    v2.id = "2000";
    v2.time_ms = at_ms(31);
    v2.content = "Better words";
    v2.skypeeditedid = "client-1";
    EXPECT_EQ(login.save_message(v2, chat).second, SAVE::INSERT);
    // Both caches are rebuilt between the saves so that the login meets v2 as a stored row, the
    // way a later sync would.
    login.build_cache();
    login.build_msg_cache("alice");
    EXPECT_EQ(login.save_message(v1, chat).second, SAVE::UPDATE);
    // The pattern matches "First words" as well as "Better words", so a single row shows that the
    // versions were merged and not stored side by side.
    auto rows = query("SELECT pk_id, body_xml, timestamp FROM Messages WHERE convo_id IS NOT NULL AND body_xml LIKE '%words'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("body_xml").text(), "Better words");
    EXPECT_EQ(rows[0].get("pk_id").integer(), 1000);
    EXPECT_EQ(rows[0].get("timestamp").integer(), at_ms(30) / 1000);

    // A row the desktop client wrote, without the service's id, is found by
    // its time, kind, author and body.
    int64_t convo = scalar("SELECT id FROM Conversations WHERE identity = 'alice'");
    exec("INSERT INTO Messages (convo_id, author, body_xml, timestamp, timestamp__ms, type, chatmsg_type) "
                "VALUES (" + std::to_string(convo) + ", 'alice', 'From the desktop', " +
                std::to_string(at_ms(40) / 1000) + ", " + std::to_string(at_ms(40)) + ", 61, 3)");
    // The row was inserted by plain SQL, unseen by the login, so the chat's message cache has to
    // be built again before it can be matched.
    login.build_msg_cache("alice");
    // Copying v1 keeps author, type and kind. The new id and client_id make sure the message
    // cannot be taken for v1, which leaves its time and body to lead to the desktop row.
    LiveMessage desk = v1;
    desk.id = "3000";
    desk.client_id = "client-3";
    desk.time_ms = at_ms(40);
    desk.content = "From the desktop";
    // Any outcome but a new row will do: whether the existing one gets changed is left open, and
    // the count below confirms there is no duplicate.
    EXPECT_NE(login.save_message(desk, chat).second, SAVE::INSERT);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Messages WHERE body_xml = 'From the desktop'"), 1);

    // A contact stored without the bot prefix is renamed everywhere once the
    // service shows it as a bot.
    exec("INSERT INTO Contacts (skypename, displayname, type) VALUES ('helper', 'Helper', 1)");
    exec("INSERT INTO Participants (convo_id, identity) VALUES (" + std::to_string(convo) + ", 'helper')");
    exec("INSERT INTO Messages (convo_id, author, body_xml, type) VALUES (" + std::to_string(convo) +
                ", 'helper', 'beep', 61)");
    login.build_cache();
    LiveUser bot;
    // The id comes without a prefix, just like the stored contact; the bot flag is what makes
    // save_contact use 28:helper, in the contact and in the participant and message rows that
    // refer to it.
    bot.id = "helper";
    bot.name = LiveName{"Helper", std::nullopt, std::nullopt};
    bot.bot = true;
    login.save_contact(bot);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Contacts WHERE skypename = '28:helper'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Contacts WHERE skypename = 'helper'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Participants WHERE identity = '28:helper'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Messages WHERE author = '28:helper'"), 1);

    // A group of nine without a topic is named after four members.
    Json members = Json::array({"8:me"});
    // The users must be known to the service before the chat is saved, or there would be no
    // display names to build the title from. With the account itself they make nine members; the
    // title takes the first four and ends in an ellipsis for the other five.
    for (int i = 1; i <= 8; ++i) {
        service->add_user({{"id", "u" + std::to_string(i)}, {"displayname", "User " + std::to_string(i)}});
        members.push_back("8:u" + std::to_string(i));
    }
    service->add_chat("19:nine@thread.skype", {{"members", members}});
    LiveChat nine = login.skype()->chat("19:nine@thread.skype");
    auto [row, outcome] = login.save_chat(nine);
    ASSERT_TRUE(row);
    EXPECT_EQ(outcome, SAVE::INSERT);
    EXPECT_EQ(row->get("displayname").text(), "Me Myself, User 1, User 2, User 3, ...");
}

TEST_F(SyncTest, StoppingAndFailedLogins) {
    SkypeLogin& login = open();
    login.login(std::string("me"), std::string("secret"));
    int records = 0;
    login.set_progress([&](const WorkRecord& record) {
        // Records of other tables always pass and are not counted, as the right-hand side runs for
        // messages only. The 30th messages record gets false, and so would any after it.
        return record.value_or<std::string>("table", "") != "messages" || ++records < 30;
    });
    login.populate();
    int64_t stored = scalar("SELECT COUNT(*) FROM Messages");
    // What was saved before the stop stays in the database, so the count lies between nothing and
    // the full 258.
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, 258);

    // A bad password: the failure reaches the caller and no token remains.
    SkypeLogin other;
    EXPECT_THROW(other.login(std::string("me"), std::string("wrong"), false, false), LiveError);
    EXPECT_FALSE(other.is_logged_in());
    EXPECT_FALSE(fs::exists(*other.token_path()));

    // A saved token logs in without the password.
    SkypeLogin first;
    first.login(std::string("me"), std::string("secret"), true, false);
    // The token stands in for the password, so its file must be readable and writable by its owner
    // and nobody else. Masking with perms::all drops any bits beyond the permissions themselves.
    EXPECT_EQ(fs::status(*first.token_path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A fresh login object shares nothing with the first one in memory, and no password is given,
    // so the token file is what lets it in.
    SkypeLogin again;
    again.login(std::string("me"), std::nullopt, true, false);
    EXPECT_TRUE(again.is_logged_in());
}

TEST_F(SyncTest, NewDatabaseFromLogin) {
    // A wrong password leaves no file and says why in the login's own words.
    fs::path path = dir.path() / "new.db";
    try {
        // Written as try and catch because the kind and the text of the error are checked too;
        // ADD_FAILURE is reached only if nothing was thrown.
        create_online_database("me", "wrong", path);
        ADD_FAILURE() << "the login did not fail";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), "LoginFailed");
        EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_FALSE(fs::exists(path));

    // Uses the same path as the attempt that failed, which works because that one left no file in
    // the way.
    create_online_database("me", "secret", path);
    // Opened anew from the path, so the checks read what was really written to the file.
    SkypeDatabase made(path.string());
    ASSERT_TRUE(made.account());
    EXPECT_EQ(made.id().value_or(""), "me");
    EXPECT_EQ(made.account()->get("displayname").text(), "Me Myself");
}

// Collects a worker's results until one says done.
struct Results {
    // Guards records, which the worker's callback fills while the test waits for them.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<WorkRecord> records;
    void add(WorkRecord record) {
        std::lock_guard lock(mutex);
        records.push_back(std::move(record));
        cv.notify_all();
    }
    // Waits until the newest record says done and returns a copy. After 60 seconds it returns
    // whatever has arrived, so a worker that hangs shows up as a wrong count instead of blocking
    // the run. Clear records before handing in more work, or the old done record ends the next
    // wait at once.
    std::vector<WorkRecord> wait_done() {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(60), [&] {
            return !records.empty() && records.back().value_or("done", false);
        });
        return records;
    }
};

TEST_F(SyncTest, WorkerRunsActionsInTurn) {
    SkypeLogin& login = open();
    // The login actions below carry a password but no user name, so the account row supplies it.
    Row account;
    account.set("skypename", Value("me"));
    db->insert_account(account);
    Results results;
    // Declared after results, and therefore destroyed before it, because the callback refers to
    // results.
    LiveThread worker([&](WorkRecord record) { results.add(std::move(record)); }, login);

    WorkRecord bad;
    bad.set("action", std::string("login")).set("password", std::string("wrong"));
    worker.work(bad);
    auto first = results.wait_done();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].value_or<std::string>("error_short", "").find("LiveError"), std::string::npos);
    // The result echoes the request it answers. The password must be gone from that echo, since
    // results are passed on to whoever listens to the worker.
    const auto* opts = first[0].get<WorkRecord>("opts");
    ASSERT_TRUE(opts);
    EXPECT_FALSE(opts->has("password"));

    results.records.clear();
    WorkRecord good;
    good.set("action", std::string("login")).set("password", std::string("secret"));
    worker.work(good);
    results.wait_done();
    ASSERT_TRUE(login.is_logged_in());

    results.records.clear();
    // Queued in one go, so that more work is waiting when the first two end. Each action gives one
    // result, but only the last is marked done, which is what wait_done looks for.
    for (const char* action : {"account", "contacts", "history"}) {
        WorkRecord item;
        item.set("action", std::string(action));
        worker.work(item);
    }
    auto records = results.wait_done();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_FALSE(records[0].value_or("done", false));
    EXPECT_FALSE(records[1].value_or("done", false));
    EXPECT_TRUE(records[2].value_or("done", false));
    EXPECT_FALSE(records[2].has("error")) << records[2].value_or<std::string>("error", "");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Messages"), 258);

    // Stopping the work mid-sync: the step notices at its next question.
    service->add_message("8:bob", {{"from", "8:bob"}, {"content", "One more"}});
    // Asks the worker to stop from inside the sync, at the first messages record. The returned
    // is_working() then carries that request back to the running step.
    login.set_progress([&](const WorkRecord& record) {
        if (record.value_or<std::string>("table", "") == "messages") worker.stop_work();
        return worker.is_working();
    });
    results.records.clear();
    WorkRecord history;
    history.set("action", std::string("history"));
    worker.work(history);
    auto stopped = results.wait_done();
    // A stopped action still reports once, with done set as well as stop, so a listener waiting
    // for the end is not left hanging.
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_TRUE(stopped[0].value_or("stop", false));
}

}  // namespace
}  // namespace parlaverse::live
