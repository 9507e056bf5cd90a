// Planning the deletion of profiles, the texts copied of them, the order of
// a profile's chats and what synchronising them fetches, over the tiny
// fixture file and small records.
#include "db/contact_changes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "db/skype_database.h"
#include "support/fixtures.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace parlaverse {
namespace {

// Each test gets its own copy of the fixture database and its own loaded chats, so a test may
// change the chat records in place without disturbing another.
class ContactChangesTest : public ::testing::Test {
protected:
    ContactPtr contact(const std::string& identity) {
        for (const auto& c : db.get_contacts())
            if (c->identity == identity) return c;
        // ADD_FAILURE records the missing identity but does not stop the test; the caller goes on
        // with a null pointer.
        ADD_FAILURE() << identity;
        return nullptr;
    }
    // Searches the list loaded once into chats, so the pointer returned is the same object that
    // the tests pass on to the planning functions.
    ChatPtr chat(int64_t id) {
        for (const auto& c : chats)
            if (c->id == id) return c;
        ADD_FAILURE() << id;
        return nullptr;
    }
    // Sorted so that expected lists can be written in ascending order, whatever order the plan
    // holds its chats in.
    static std::vector<int64_t> ids(const std::vector<ChatPtr>& list) {
        std::vector<int64_t> result;
        for (const auto& c : list) result.push_back(c->id);
        std::sort(result.begin(), result.end());
        return result;
    }

    // Members are initialised in the order declared: the directory first, then settings inside it,
    // then the database file, and last the chats read from that database. Moving one up would use
    // a member not yet built.
    test::TempDir dir;
    test::IsolatedSettings settings{dir.path()};
    SkypeDatabase db{test::tiny_database(dir.path())};
    std::vector<ChatPtr> chats = db.get_conversations();
};

// Builds a contact without a database. Identity comes from skypename and name from displayname, so
// a record given just a fullname, like the account below, does not get its name from it.
ContactPtr record(std::vector<std::pair<std::string, Value>> fields, bool account = false) {
    auto c = std::make_shared<ContactRecord>();
    for (auto& [name, value] : fields) c->row.set(name, value);
    c->identity = c->row.get("skypename").text();
    c->name = c->row.get("displayname").text();
    c->is_account = account;
    return c;
}

// The account never goes, neither its record nor a contact record of its
// own identity; the rest by name, their one-to-one chats apart from the
// group chats they leave.
TEST_F(ContactChangesTest, DeletionPlanLeavesTheAccountOutAndSplitsTheChats) {
    std::string me = db.id().value_or("");
    // With an empty identity the two records made from it below would no longer stand for the
    // account, and the test would prove nothing.
    ASSERT_FALSE(me.empty());
    ContactPtr account = record({{"skypename", Value(me)}, {"fullname", Value("Me")}}, true);
    ContactPtr own = record({{"skypename", Value(me)}, {"displayname", Value("Me as a contact")}});
    ContactPtr oliver = contact("oliver.smith"), mehmet = contact("mehmet.yilmaz");

    // Oliver is passed before Mehmet, with both account records between them, so the expected
    // order below comes from sorting and not from the input.
    ContactDeletionPlan plan = plan_contact_deletion({oliver, account, own, mehmet}, chats, me);
    ASSERT_EQ(plan.contacts.size(), 2u);
    EXPECT_EQ(plan.contacts[0], mehmet);  // "Mehmet" before "Oliver"
    EXPECT_EQ(plan.contacts[1], oliver);
    EXPECT_EQ(ids(plan.single_chats), (std::vector<int64_t>{40}));
    EXPECT_EQ(ids(plan.group_chats), (std::vector<int64_t>{136, 183, 239}));
    EXPECT_EQ(plan.identities(), (std::set<std::string>{"mehmet.yilmaz", "oliver.smith"}));

    // Nothing is left to delete once the account's two records are left out, which gives an empty
    // plan rather than an error.
    EXPECT_TRUE(plan_contact_deletion({account, own}, chats, me).contacts.empty());
    const auto& tables = ContactDeletionPlan::tables();
    for (const char* table : {"Contacts", "Messages", "Participants", "_shared_files_"})
        EXPECT_NE(std::find(tables.begin(), tables.end(), table), tables.end()) << table;
}

// A group chat keeps its other people; its people text is written as the
// chat list writes it.
TEST_F(ContactChangesTest, DroppingParticipantsRewritesThePeople) {
    ChatPtr group = chat(136);
    ASSERT_EQ(group->participants.size(), 7u);
    // Seven people less two leaves five, and the people text must follow: its leading number is
    // the new count, then come the remaining identities.
    drop_participants(*group, {"oliver.smith", "tanaka.hiroshi"});
    EXPECT_EQ(group->participants.size(), 5u);
    EXPECT_EQ(group->people,
              "5 (eleni_nikolaou86, giorgos.papadopoulos, jyri.tamm, live:francois_7925, mehmet.yilmaz3)");
    // An identity that takes no part in the chat is passed over without changing the list.
    drop_participants(*group, {"nobody"});
    EXPECT_EQ(group->participants.size(), 5u);
}

// Fields with nothing to show get no line: the blank city and type 1 vanish. Gender 2 reads
// "female", 19900215 becomes 1990-02-15, and the two addresses, two spaces apart, are joined by
// one comma. Lines follow the profile's own field order, so emails come before the birth date
// though set after it. A blank line parts the profiles.
TEST(ContactCopyText, ProfilesWithTheirFilledFields) {
    ContactPtr account = record({{"skypename", Value("me.myself")},
                                 {"fullname", Value("Me Myself")},
                                 {"city", Value("  ")},
                                 {"gender", Value(int64_t(2))}},
                                true);
    ContactPtr friend_ = record({{"skypename", Value("anna.k")},
                                 {"displayname", Value("Anna")},
                                 {"type", Value(int64_t(1))},
                                 {"birthday", Value(int64_t(19900215))},
                                 {"emails", Value("anna@example.com  anna.k@example.org")}});
    EXPECT_EQ(profile_text({account, friend_}),
              "Database account\nSkype name: me.myself\nFull name: Me Myself\nGender: female\n\n"
              "Skype name: anna.k\nDisplay name: Anna\nEmails: anna@example.com, anna.k@example.org\n"
              "Birth date: 1990-02-15");
    EXPECT_EQ(profile_text({}), "");
}

TEST(ContactChatOrder, DescendingWithMissingValuesLast) {
    auto titled = [](const std::string& title) {
        auto chat = std::make_shared<ChatRecord>();
        chat->title_long = title;
        return chat;
    };
    // The vector keeps the chats alive while the statistics refer to them. A row's id doubles as
    // its index here, which is how stats() finds its chat.
    std::vector<ChatPtr> owners = {titled("Chat with Bea"), titled("chat with adam"), titled("Chat with Cy")};
    auto stats = [&](int64_t id, int64_t count, std::optional<double> ratio, Timestamp last) {
        ContactChatStats s;
        s.id = id;
        s.message_count = count;
        s.ratio = ratio;
        s.last_message_datetime = last;
        s.chat = owners[static_cast<size_t>(id)];
        return s;
    };
    const std::vector<ContactChatStats> chats = {stats(0, 5, std::nullopt, 300),
                                                 stats(1, 9, 40.0, std::nullopt), stats(2, 1, 60.0, 100)};
    struct Case {
        const char* field;
        std::vector<int64_t> order;
    };
    // Ratios of none, 40 and 60 give 2, 1, 0: highest first, the missing one last. Titles compare
    // without regard to case, giving Cy, Bea, adam; by plain bytes the lowercase "chat with adam"
    // would come first.
    for (const auto& [field, order] :
         {Case{"message_count", {1, 0, 2}}, Case{"ratio", {2, 1, 0}},
          Case{"last_message_datetime", {0, 2, 1}},
          Case{"first_message_datetime", {0, 1, 2}},  // all missing: as they were
          Case{"title_long", {2, 0, 1}}}) {
        // A fresh copy for each field, since the all-missing case expects the starting order and
        // would otherwise see the order left by the previous sort.
        auto sorted = chats;
        sort_profile_chats(sorted, field);
        std::vector<int64_t> got;
        for (const auto& s : sorted) got.push_back(s.id);
        EXPECT_EQ(got, order) << field;
    }
}

// A contact whose one-to-one chat the database lacks is still fetched by
// their identity; chats present are fetched by theirs.
TEST_F(ContactChangesTest, SyncNamesTheIdentityOfAMissingOneToOneChat) {
    ContactPtr oliver = contact("oliver.smith"), mehmet = contact("mehmet.yilmaz");
    std::vector<ChatPtr> olivers = {chat(136)};
    EXPECT_EQ(contact_sync_chats({oliver}, olivers, ContactSync::SingleChats),
              (std::vector<std::string>{"oliver.smith"}));
    // Group chat 136 goes by its own identity, and Oliver's identity is added after it because no
    // one-to-one chat with him is in the list.
    EXPECT_EQ(contact_sync_chats({oliver}, olivers, ContactSync::AllChats),
              (std::vector<std::string>{chat(136)->identity, "oliver.smith"}));
    EXPECT_TRUE(contact_sync_chats({oliver}, olivers, ContactSync::Profiles).empty());
    // Mehmet's one-to-one chat is there, under his identity: named once.
    std::vector<ChatPtr> mehmets = {chat(40), chat(183)};
    EXPECT_EQ(contact_sync_chats({mehmet}, mehmets, ContactSync::SingleChats),
              (std::vector<std::string>{"mehmet.yilmaz"}));
    // Identities of chats present come first, in list order; Oliver, who has no one-to-one chat
    // among them, follows at the end.
    EXPECT_EQ(contact_sync_chats({mehmet, oliver}, mehmets, ContactSync::AllChats),
              (std::vector<std::string>{"mehmet.yilmaz", chat(183)->identity, "oliver.smith"}));
}

}  // namespace
}  // namespace parlaverse
