// Reading back what a sync's records wrote, against the local stand-in
// service: new chats as soon as their rows are written, changed chats with
// their statistics, the contacts named, and nothing for a chat the sync
// found unchanged.

#include "live/sync_reader.h"

#include <gtest/gtest.h>

#include "core/conf.h"
#include "db/skype_database.h"
#include "live/session.h"
#include "standin.h"
#include "support/test_support.h"

namespace parlaverse::live {
namespace {

std::string at(int minute) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "2024-01-01T10:%02d:00.000Z", minute);
    return buf;
}

class SyncReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        conf::reset();
        register_login();
        conf::set("VarDirectory", dir.path().string());
        for (const auto& [name, value] : standin::StandIn::throttle_settings()) conf::set(name, value);
        service = std::make_unique<standin::StandIn>();
        service->apply_settings();
        service->set_profile({{"displayname", "Me Myself"}});
        service->add_user({{"id", "alice"}, {"displayname", "Alice Adams"}});
        for (int i = 0; i < 5; ++i)
            service->add_message("8:alice", {{"from", "8:alice"},
                                             {"content", "Hello " + std::to_string(i)},
                                             {"originalarrivaltime", at(i)}});
        service->add_chat("19:team@thread.skype", {{"topic", "Team"}, {"members", {"8:me", "8:alice"}}});
        service->add_message("19:team@thread.skype",
                             {{"from", "8:me"}, {"content", "Agenda"}, {"originalarrivaltime", at(10)}});

        db = std::make_unique<SkypeDatabase>(dir / "reader.db", true, true);
        login = dynamic_cast<SkypeLogin*>(&db->live());
        ASSERT_NE(login, nullptr);
        // Every record read back at once, on the sync's thread.
        reader = std::make_unique<SyncReader>(*db, std::chrono::milliseconds(0));
        login->set_progress([this](const WorkRecord& record) {
            if (!record.empty()) updates.push_back(reader->read(record));
            return true;
        });
        login->login(std::string("me"), std::string("secret"));
        ASSERT_TRUE(login->is_logged_in());
    }
    void TearDown() override {
        if (login) login->set_progress(nullptr);
        reader.reset();
        db.reset();
        service.reset();
        set_login_factory(nullptr);
        conf::reset();
    }

    // The updates of records of the table (and chat, when given).
    std::vector<const SyncUpdate*> of(const std::string& table, const std::string& chat = "") {
        std::vector<const SyncUpdate*> found;
        for (const auto& update : updates)
            if (update.record.value_or<std::string>("table", "") == table &&
                (chat.empty() || update.record.value_or<std::string>("chat", "") == chat))
                found.push_back(&update);
        return found;
    }

    test::TempDir dir;
    std::unique_ptr<standin::StandIn> service;
    std::unique_ptr<SkypeDatabase> db;
    SkypeLogin* login = nullptr;
    std::unique_ptr<SyncReader> reader;
    std::vector<SyncUpdate> updates;
};

TEST_F(SyncReaderTest, NewAndChangedChatsComeWithStatisticsUnchangedOnesNot) {
    login->populate();

    // Alice's chat was not in the database when the sync reached it: no name
    // at its start, then read whole once its row is written.
    auto alice = of("chats", "alice");
    ASSERT_GE(alice.size(), 2u);
    EXPECT_TRUE(alice.front()->record.value_or("start", false));
    EXPECT_FALSE(alice.front()->chat);
    const SyncUpdate* listed = nullptr;
    for (const auto* update : alice)
        if (!update->chats.empty()) listed = update;
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->chats.front()->identity, "alice");

    // The end of its messages brings the chat with its figures, and names it.
    auto messages = of("messages", "alice");
    ASSERT_FALSE(messages.empty());
    const SyncUpdate& end = *messages.back();
    ASSERT_TRUE(end.record.value_or("end", false));
    ASSERT_EQ(end.chats.size(), 1u);
    EXPECT_EQ(end.chats[0]->message_count, 5);
    ASSERT_TRUE(end.chat);
    EXPECT_EQ(end.chat->title_long_lc, "chat with Alice Adams");
    EXPECT_FALSE(end.chat->group);
    auto team = of("messages", "19:team@thread.skype");
    ASSERT_FALSE(team.empty());
    ASSERT_TRUE(team.back()->chat);
    EXPECT_EQ(team.back()->chat->title_long_lc, "group chat \"Team\"");
    EXPECT_TRUE(team.back()->chat->group);

    // The end of the chats step: every chat written, and the contacts its
    // chats brought, read without statistics.
    auto chats_end = of("chats");
    const SyncUpdate& step = *chats_end.back();
    ASSERT_TRUE(step.record.value_or("end", false));
    EXPECT_EQ(step.chats.size(), 2u);
    EXPECT_TRUE(step.all_contacts);
    bool alice_contact = false;
    for (const auto& contact : step.contacts) alice_contact = alice_contact || contact->identity == "alice";
    EXPECT_TRUE(alice_contact);
    auto account = of("accounts");
    ASSERT_FALSE(account.empty());
    EXPECT_TRUE(account.back()->account);

    // A sync that finds nothing new reads no chat back.
    updates.clear();
    login->populate();
    for (const auto* update : of("messages")) EXPECT_TRUE(update->chats.empty());
    EXPECT_FALSE(of("accounts").back()->account);
}

TEST_F(SyncReaderTest, NamedContactsComeWithTheirStatistics) {
    login->populate();
    service->add_user({{"id", "alice"}, {"displayname", "Alice Brown"}});
    updates.clear();
    login->populate_contacts({"alice"});
    auto end = of("contacts");
    ASSERT_FALSE(end.empty());
    const SyncUpdate& update = *end.back();
    ASSERT_EQ(update.contacts.size(), 1u);
    EXPECT_FALSE(update.all_contacts);
    const ContactPtr& alice = update.contacts[0];
    EXPECT_EQ(alice->identity, "alice");
    EXPECT_EQ(alice->name, "Alice Brown");
    EXPECT_EQ(alice->message_count_single, 5);
    ASSERT_FALSE(alice->conversations.empty());
}

// Read back together: nothing before the end of the step, then every chat
// the step wrote; a flush at the end of the work reads what is left.
TEST_F(SyncReaderTest, ReadsBackTogetherAtTheEndOfAStep) {
    reader = std::make_unique<SyncReader>(*db, std::chrono::hours(1));
    (void)reader->flush();  // the reader's clock starts now
    login->populate_chats();
    for (const auto* update : of("messages")) EXPECT_TRUE(update->chats.empty());
    const SyncUpdate& step = *of("chats").back();
    ASSERT_TRUE(step.record.value_or("end", false));
    EXPECT_EQ(step.chats.size(), 2u);
    for (const auto& chat : step.chats) {
        if (chat->identity == "alice") {
            EXPECT_EQ(chat->message_count, 5);
        }
    }

    // A record naming a chat within the interval waits for the flush.
    WorkRecord record;
    record.set("action", std::string("populate")).set("table", std::string("messages"));
    record.set("chat", std::string("alice")).set("end", true).set("new", int64_t(1));
    EXPECT_TRUE(reader->read(record).chats.empty());
    SyncUpdate left = reader->flush();
    ASSERT_EQ(left.chats.size(), 1u);
    EXPECT_EQ(left.chats[0]->message_count, 5);
    EXPECT_TRUE(reader->flush().chats.empty());
}

TEST(SyncChanges, WhatARecordNames) {
    WorkRecord messages;
    messages.set("action", "populate")
        .set("table", "messages")
        .set("chat", "alice")
        .set("new", 0)
        .set("updated", 0);
    EXPECT_TRUE(sync_changes(messages).chats.empty());  // not the end
    messages.set("end", true);
    EXPECT_TRUE(sync_changes(messages).chats.empty());  // unchanged
    messages.set("updated", 1);
    EXPECT_EQ(sync_changes(messages).chats, std::vector<std::string>{"alice"});

    WorkRecord account;
    account.set("action", "populate")
        .set("table", "accounts")
        .set("end", true)
        .set("identities", std::vector<std::string>{});
    EXPECT_FALSE(sync_changes(account).account);
    account.set("identities", std::vector<std::string>{"me"});
    EXPECT_TRUE(sync_changes(account).account);

    WorkRecord contacts;
    contacts.set("action", "populate")
        .set("table", "contacts")
        .set("end", true)
        .set("identities", std::vector<std::string>{"alice", "bob"});
    EXPECT_EQ(sync_changes(contacts).contacts, (std::vector<std::string>{"alice", "bob"}));

    WorkRecord chats;
    chats.set("action", "populate")
        .set("table", "chats")
        .set("end", true)
        .set("identities", std::vector<std::string>{"alice"});
    EXPECT_EQ(sync_changes(chats).chats, std::vector<std::string>{"alice"});
    EXPECT_FALSE(sync_changes(chats).unnamed_contacts);
    chats.set("contact_count_updated", 2);
    EXPECT_TRUE(sync_changes(chats).unnamed_contacts);

    WorkRecord info;
    info.set("action", "info").set("message", "Querying recent chats..");
    SyncChanges none = sync_changes(info);
    EXPECT_TRUE(none.chats.empty() && none.contacts.empty() && !none.account && !none.unnamed_contacts);
}

}  // namespace
}  // namespace parlaverse::live
