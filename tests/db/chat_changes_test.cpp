// Renaming chats and planning their deletion, over the tiny fixture file.
#include "db/chat_changes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/unicode.h"
#include "db/skype_database.h"
#include "support/fixtures.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace parlaverse {
namespace {

class ChatChangesTest : public ::testing::Test {
protected:
    ChatPtr read_chat(int64_t id) {
        SkypeDatabase fresh(file);
        for (const auto& chat : fresh.get_conversations())
            if (chat->id == id) return chat;
        return nullptr;
    }

    test::TempDir dir;
    test::IsolatedSettings settings{dir.path()};
    std::filesystem::path file = test::tiny_database(dir.path());
    SkypeDatabase db{file};
};

// A given name becomes the title; removing it falls back exactly as the chat
// list reads the title anew.
TEST_F(ChatChangesTest, RenamingSetsTheTitlesTheListWouldRead) {
    auto chats = db.get_conversations();
    auto group = std::find_if(chats.begin(), chats.end(),
                              [](const ChatPtr& c) { return c->type != CHATS_TYPE_SINGLE; });
    ASSERT_NE(group, chats.end());
    ChatRecord& chat = **group;

    rename_chat(db, chat, "Plans for the summer");
    EXPECT_EQ(chat.title, "Plans for the summer");
    EXPECT_EQ(chat.title_long, "Group chat \"Plans for the summer\"");
    EXPECT_EQ(chat.title_long_lc, "group chat \"Plans for the summer\"");
    EXPECT_EQ(read_chat(chat.id)->title, "Plans for the summer");

    auto fallback = chat_title_fallback(chat);
    ASSERT_TRUE(fallback);
    rename_chat(db, chat, "");
    ChatPtr again = read_chat(chat.id);
    EXPECT_TRUE(again->row.get("given_displayname").is_null());
    EXPECT_EQ(chat.title, again->title);
    EXPECT_EQ(chat.title_long, again->title_long);
    EXPECT_EQ(chat.title, fallback->value);
}

// Contacts found in no other chat are offered, sorted by name; the account
// and contacts still in other chats never are.
TEST_F(ChatChangesTest, DeletionPlanOffersOnlyContactsLeftWithoutChats) {
    auto chats = db.get_conversations();
    ASSERT_GE(chats.size(), 2u);
    // Deleting every chat leaves every contact with a row alone.
    ChatDeletionPlan all = plan_chat_deletion(chats, chats, db.id());
    ASSERT_FALSE(all.lonely.empty());
    EXPECT_TRUE(
        std::is_sorted(all.lonely.begin(), all.lonely.end(), [](const ContactPtr& a, const ContactPtr& b) {
            return unicode_lower(a->name) < unicode_lower(b->name);
        }));
    for (const auto& contact : all.lonely) {
        EXPECT_NE(contact->identity, db.id().value_or(""));
        EXPECT_FALSE(contact->row.get("id").is_null());
    }
    // Deleting one chat offers only those of its contacts no other chat has.
    for (const auto& chat : chats) {
        ChatDeletionPlan plan = plan_chat_deletion({chat}, chats, db.id());
        for (const auto& contact : plan.lonely)
            for (const auto& other : chats) {
                if (other == chat) continue;
                for (const auto& p : other->participants)
                    EXPECT_NE(p.identity(), contact->identity) << chat->title;
            }
        EXPECT_LE(plan.lonely.size(), plan.affected.size());
    }
    auto with = all.tables(true), without = all.tables(false);
    EXPECT_NE(std::find(with.begin(), with.end(), "Contacts"), with.end());
    EXPECT_EQ(std::find(without.begin(), without.end(), "Contacts"), without.end());
    EXPECT_NE(std::find(without.begin(), without.end(), "Messages"), without.end());
}

}  // namespace
}  // namespace parlaverse
