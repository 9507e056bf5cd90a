/*
 * Builds small databases from SQL text and checks the figures read back: message statistics by
 * contact and chat, and statistics of the whole database. make() writes the file and opens it; a
 * test then loads chats and contacts, and get_contacts_stats fills the contact records in place
 * from both lists. The remaining tests need no database: they format single contact fields and
 * repair stored picture bytes, using Row values and a picture drawn in memory.
 */
#include "db/contact_stats.h"

#include <gtest/gtest.h>

#include <vips/vips8>

#include "core/conf.h"
#include "core/dates.h"
#include "core/media.h"
#include "core/text.h"
#include "db/skype_database.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace parlaverse {
namespace {

// Applied before a test's own inserts, so a test fills just the tables it needs. Transfers gets no
// rows here, hence the "0" expected for transfers.
const char* SCHEMA = R"(
CREATE TABLE Accounts (id INTEGER PRIMARY KEY, skypename TEXT, fullname TEXT, liveid_membername TEXT,
  avatar_image BLOB);
CREATE TABLE Contacts (id INTEGER PRIMARY KEY, type INTEGER, skypename TEXT, pstnnumber TEXT, fullname TEXT,
  displayname TEXT, given_displayname TEXT, phone_mobile TEXT, phone_home TEXT, phone_office TEXT,
  avatar_image BLOB, profile_attachments BLOB);
CREATE TABLE Conversations (id INTEGER PRIMARY KEY, identity TEXT, type INTEGER, displayname TEXT,
  given_displayname TEXT, meta_topic TEXT, creation_timestamp INTEGER, last_activity_timestamp INTEGER,
  alt_identity TEXT);
CREATE TABLE Participants (id INTEGER PRIMARY KEY, convo_id INTEGER, identity TEXT);
CREATE TABLE Messages (id INTEGER PRIMARY KEY, convo_id INTEGER, type INTEGER, author TEXT, from_dispname TEXT,
  timestamp INTEGER, body_xml TEXT);
CREATE TABLE Transfers (id INTEGER PRIMARY KEY, convo_id INTEGER);
)";

// An older group chat entry (1) and its newer chat (2), one-to-one chats with
// alice (3) and bob (4). Alice wrote 10 messages in the older entry and 5 in
// the newer chat, and 2 in her own chat; carol takes part but never wrote.
std::string chats_sql() {
    // The newer chat's identity carries the older one in base64, between "19:" and
    // "@thread.skype". That lets the two entries be matched although their ids and titles differ,
    // so a change to either text must keep this link.
    std::string older = "#alice/$me;0123456789abcdef";
    std::string newer = "19:" + b64encode(older) + "@thread.skype";
    // The expected figures depend on these rows: 10 + 5 + 5 + 4 = 24 messages. The recursive
    // queries count i from 0, so the older entry gets ids 101 to 110 at times 1000 to 1009, and
    // the newer chat ids 201 to 205 at 2000 to 2004. Dave is in no chat, and 'sys', author of the
    // latest message, is neither a contact nor a participant.
    return "INSERT INTO Accounts (id, skypename, fullname) VALUES (1, 'me', 'My Self');"
           "INSERT INTO Contacts (id, type, skypename, fullname) VALUES (1, 1, 'alice', 'Alice'), "
           "(2, 1, 'bob', 'Bob'), (3, 1, 'carol', 'Carol'), (4, 1, 'dave', 'Dave');"
           "INSERT INTO Conversations (id, identity, type, displayname, last_activity_timestamp) VALUES "
           "(1, '" + older + "', 2, 'Old', 1), (2, '" + newer + "', 2, 'New', 4), (3, 'alice', 1, 'Alice', 3), "
           "(4, 'bob', 1, 'Bob', 2);"
           "INSERT INTO Participants (convo_id, identity) VALUES (1, 'alice'), (1, 'me'), (2, 'me'), "
           "(2, 'alice'), (2, 'carol'), (3, 'alice'), (3, 'me'), (4, 'bob'), (4, 'me');"
           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
           "INSERT INTO Messages (id, convo_id, type, author, timestamp, body_xml) "
           "SELECT 101 + i, 1, 61, 'alice', 1000 + i, 'old' FROM n;"
           "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4) "
           "INSERT INTO Messages (id, convo_id, type, author, timestamp, body_xml) "
           "SELECT 201 + i, 2, 61, 'alice', 2000 + i, 'new' FROM n;"
           "INSERT INTO Messages (id, convo_id, type, author, timestamp, body_xml) VALUES "
           "(301, 3, 61, 'alice', 3000, 'hi'), (302, 3, 61, 'alice', 3001, 'hi'), (303, 3, 61, 'me', 3002, "
           "'yo'), "
           "(304, 3, 61, 'me', 3003, 'yo'), (305, 3, 61, 'me', 3004, '<URIObject "
           "type=\"Picture.1\"></URIObject>'), "
           "(401, 4, 61, 'bob', 4000, 'hey'), (402, 4, 61, 'me', 4001, 'hey'), (403, 4, 110, 'bob', 4002, "
           "'birthday'), "
           "(404, 4, 61, 'sys', 4003, 'x');";
}

class ContactStatsTest : public ::testing::Test {
protected:
    void SetUp() override { settings.emplace(dir.path()); }
    void TearDown() override { settings.reset(); }

    std::unique_ptr<SkypeDatabase> make(const std::string& sql) {
        // The counter gives a second database in the same test a file of its own, as
        // GeneralStatistics needs.
        auto path = dir / ("db" + std::to_string(++count) + ".db");
        {
            // The inner block closes this writing connection before SkypeDatabase opens the same
            // file.
            Connection c(path, Connection::Mode::Create);
            c.exec(SCHEMA);
            c.exec(sql);
        }
        return std::make_unique<SkypeDatabase>(path);
    }
    // Wraps the account row as a contact record, so that the account can be counted along with the
    // contacts. It dereferences account() and id() unchecked, so the database must have an
    // account.
    static ContactPtr account_of(SkypeDatabase& db) {
        auto c = std::make_shared<ContactRecord>();
        c->row = *db.account();
        c->identity = *db.id();
        c->name = db.account()->get("name").text();
        c->is_account = true;
        return c;
    }
    static ContactPtr find(const std::vector<ContactPtr>& contacts, const std::string& identity) {
        for (const auto& c : contacts)
            if (c->identity == identity) return c;
        return nullptr;
    }
    // Points into the contact's own vector: the result holds only until conversations is cleared
    // or refilled.
    static const ContactChatStats* chat_of(const ContactPtr& c, int64_t id) {
        for (const auto& s : c->conversations)
            if (s.id == id) return &s;
        return nullptr;
    }

    test::TempDir dir;
    std::optional<test::IsolatedSettings> settings;
    int count = 0;
};

TEST_F(ContactStatsTest, OlderEntriesFoldIntoTheirNewerChat) {
    auto db = make(chats_sql());
    auto chats = db->get_conversations();
    // Four rows in Conversations but three chats: the older group entry is not listed by itself.
    ASSERT_EQ(chats.size(), 3u);
    db->get_conversations_stats(chats);
    auto contacts = db->get_contacts();
    contacts.push_back(account_of(*db));
    db->get_contacts_stats(contacts, chats);

    auto alice = find(contacts, "alice");
    ASSERT_EQ(alice->conversations.size(), 2u);
    const ContactChatStats* group = chat_of(alice, 2);
    ASSERT_TRUE(group);
    // 10 messages from the older entry plus 5 from the newer. The first message, time and id
    // alike, must come from the older entry and the last from the newer.
    EXPECT_EQ(group->message_count, 15);
    EXPECT_EQ(group->first_message_timestamp, 1000);
    EXPECT_EQ(group->first_message_id, 101);
    EXPECT_EQ(group->last_message_timestamp, 2004);
    EXPECT_EQ(group->last_message_id, 205);
    // The ratio is the author's share of the chat in percent: all 15 messages here, and 2 of 5, or
    // 40, in the one-to-one chat below. The -1 makes a missing ratio fail the comparison instead
    // of throwing.
    EXPECT_DOUBLE_EQ(group->ratio.value_or(-1), 100.0);
    EXPECT_EQ(group->chat.lock()->title, "New");
    const ContactChatStats* single = chat_of(alice, 3);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->message_count, 2);
    EXPECT_DOUBLE_EQ(single->ratio.value_or(-1), 40.0);
    EXPECT_EQ(alice->message_count_single, 2);
    EXPECT_EQ(alice->message_count_group, 15);
    // The contact's own times span all their chats: the start comes from the group and the end
    // from the one-to-one chat.
    EXPECT_EQ(alice->first_message_datetime, 1000);
    EXPECT_EQ(alice->last_message_datetime, 3001);

    // A participant who never wrote: a row with no messages and no times.
    auto carol = find(contacts, "carol");
    ASSERT_EQ(carol->conversations.size(), 1u);
    EXPECT_EQ(carol->conversations[0].id, 2);
    EXPECT_EQ(carol->conversations[0].message_count, 0);
    EXPECT_FALSE(carol->conversations[0].first_message_datetime);
    // The chat has messages but none of hers, so the ratio is a real zero and not missing, unlike
    // her times.
    EXPECT_DOUBLE_EQ(carol->conversations[0].ratio.value_or(-1), 0.0);
    EXPECT_EQ(carol->message_count_single, 0);
    EXPECT_FALSE(carol->first_message_datetime);

    // The account counts every one-to-one chat as single; bob his own chat.
    auto me = find(contacts, "me");
    // Three messages in Alice's chat and one in Bob's. The account wrote nothing in the group, yet
    // the group is still among its three conversations because it takes part there.
    EXPECT_EQ(me->message_count_single, 4);
    EXPECT_EQ(me->message_count_group, 0);
    EXPECT_EQ(me->conversations.size(), 3u);
    auto bob = find(contacts, "bob");
    // Bob wrote two rows, 401 and 403, but the one of type 110 is not counted.
    EXPECT_EQ(bob->message_count_single, 1);
    EXPECT_EQ(bob->message_count_group, 0);
    // Nobody and nothing: fields reset, no chats.
    auto dave = find(contacts, "dave");
    EXPECT_TRUE(dave->conversations.empty());
    EXPECT_EQ(dave->message_count_single, 0);

    // One contact alone runs the queries for that author only, with the same result.
    auto alone = std::make_shared<ContactRecord>(*alice);
    // The copy brings Alice's finished chats along. Clearing them makes sure that what is checked
    // next comes from the second call.
    alone->conversations.clear();
    db->get_contacts_stats({alone}, chats);
    ASSERT_EQ(alone->conversations.size(), 2u);
    EXPECT_EQ(chat_of(alone, 2)->message_count, 15);
    EXPECT_EQ(chat_of(alone, 2)->first_message_id, 101);
    EXPECT_EQ(alone->message_count_group, 15);
}

TEST_F(ContactStatsTest, GeneralStatistics) {
    auto db = make(chats_sql());
    auto stats = db->get_general_statistics();
    EXPECT_EQ(stats.text("name"), "My Self");
    EXPECT_EQ(stats.text("skypename"), "me");
    // The total covers every row in Messages, type 110 and the unknown author included.
    EXPECT_EQ(stats.text("messages"), "24");
    EXPECT_EQ(stats.text("contacts"), "4");
    EXPECT_EQ(stats.text("transfers"), "0");
    EXPECT_EQ(stats.text("chats"), "3");  // the older entry is not a chat of its own
    EXPECT_EQ(stats.text("lastmessage_dt"), format_local(4003, "%Y-%m-%d %H:%M"));
    EXPECT_EQ(stats.text("lastmessage_skypename"), "sys");
    EXPECT_EQ(stats.text("lastmessage_chat"), "chat with Bob");
    EXPECT_EQ(stats.text("lastmessage_chattype"), "1");
    EXPECT_EQ(stats.text("firstmessage_from"), "Alice");
    // The first message lies in the older entry and is reported under that entry's own title, even
    // though the chat count above leaves the entry out.
    EXPECT_EQ(stats.text("firstmessage_chat"), "\"Old\"");
    // 4 from the account and 19 to it make 23, one less than the 24 messages, so these two counts
    // need not add up to the total.
    EXPECT_EQ(stats.text("messages_from"), "4");
    EXPECT_EQ(stats.text("messages_to"), "19");
    // Message 305, with its URIObject body, is the one share in the data.
    EXPECT_EQ(stats.text("shares"), "1");
    EXPECT_EQ(stats.text("no such key"), "");
    auto brief = db->get_general_statistics(false);
    // text() gives empty text for an unknown key, so it cannot tell a missing key from an empty
    // value. These checks look in values directly to show that the brief form leaves the keys out.
    EXPECT_EQ(brief.values.count("transfers"), 0u);
    EXPECT_EQ(brief.values.count("firstmessage_dt"), 0u);
    EXPECT_EQ(brief.values.count("messages_to"), 0u);

    // Without an account: no names, and messages_from counts against empty text.
    auto bare = make("INSERT INTO Messages (id, convo_id, type, author, timestamp) VALUES (1, 9, 61, '', 5), "
                     "(2, 9, 61, 'x', 6);");
    // With no account to compare against, the message whose author is '' counts as sent and the
    // one from 'x' as received.
    auto none = bare->get_general_statistics();
    EXPECT_EQ(none.text("name"), "");
    EXPECT_EQ(none.text("messages_from"), "1");
    EXPECT_EQ(none.text("messages_to"), "1");
    EXPECT_EQ(none.text("lastmessage_skypename"), "x");
    EXPECT_EQ(none.values.count("lastmessage_chat"), 0u);  // no such chat
}

TEST(ContactFields, FormatsByField) {
    struct Case {
        const char* field;
        Value value;
        std::optional<std::string> expected;
    };
    // nullopt means that the field has nothing to show: null, blank text, gender 0, or a type
    // without a label, such as 1 and 5. A birthday of six digits gives year and month alone. Text
    // is trimmed at its ends but keeps inner line breaks, and the blob byte E9, not valid UTF-8
    // here, is read as Latin-1 and becomes C3 A9.
    const Case cases[] = {
        {"emails", Value("a@x.org b@y.org"), "a@x.org, b@y.org"},
        {"gender", Value(0), std::nullopt},
        {"gender", Value(1), "male"},
        {"gender", Value(2), "female"},
        {"type", Value(1), std::nullopt},
        {"type", Value(2), "phone number"},
        {"type", Value(10), "bot"},
        {"type", Value(5), std::nullopt},
        {"birthday", Value(19800102), "1980-01-02"},
        {"birthday", Value(198001), "1980-01"},
        {"birthday", Value(), std::nullopt},
        {"about", Value("  two\nlines  "), "two\nlines"},
        {"about", Value("   "), std::nullopt},
        {"about", Value::blob("caf\xE9"), "caf\xC3\xA9"},
        {"phone_home", Value(5551234), "5551234"},
        {"city", Value(), std::nullopt},
    };
    for (const auto& c : cases) {
        Row row;
        row.set(c.field, c.value);
        EXPECT_EQ(format_contact_field(row, c.field), c.expected) << c.field << " " << c.value.repr();
    }
    // The balance is a whole number scaled by the precision: 1234 with 2 places is 12.34. Without
    // a precision two places are still assumed, so 1200 gives 12.0, and without a currency the
    // number stands alone.
    Row balance;
    balance.set("skypeout_balance", Value(1234));
    balance.set("skypeout_precision", Value(2));
    balance.set("skypeout_balance_currency", Value("EUR"));
    EXPECT_EQ(format_contact_field(balance, "skypeout_balance"), "12.34 EUR");
    balance.set("skypeout_precision", Value());
    balance.set("skypeout_balance", Value(1200));
    EXPECT_EQ(format_contact_field(balance, "skypeout_balance"), "12.0 EUR");
    balance.set("skypeout_balance_currency", Value());
    EXPECT_EQ(format_contact_field(balance, "skypeout_balance"), "12.0");
    // A fixed count, so adding or removing a contact field has to be matched here.
    EXPECT_EQ(contact_field_titles().size(), 18u);
    EXPECT_EQ(account_field_titles().back(), std::make_pair(std::string("skypeout_balance"), std::string("SkypeOut balance")));
}

// Draws an even grey picture and returns it as PNG bytes. Adding 90 turns the 8-bit pixels into
// floats, so they are cast back to 8 bits and marked as sRGB before saving.
std::string make_png(int width, int height) {
    if (VIPS_INIT("parlaverse-tests")) throw std::runtime_error("vips");
    auto image = (vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + 90)
                     .cast(VIPS_FORMAT_UCHAR)
                     .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    void* buffer = nullptr;
    size_t length = 0;
    // vips allocates the buffer and leaves it to the caller, so it is copied out and then released
    // with g_free. The length is passed along because PNG data contains zero bytes.
    image.write_to_buffer(".png", &buffer, &length);
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

TEST(ContactPictures, RepairsStoredBytes) {
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside these literals; as plain C strings they would end
    // at the first one.
    std::string jfif = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00rest"s;
    std::string png = "\x89PNG\r\n\x1A\nrest"s;
    // A single zero byte before the picture is dropped, and so is any junk before a full JFIF or
    // PNG header. Text without such a sign, and empty data, come back as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"\x00\x00\xD8\xFF\xE1rest"s, "\xFF\xD8\xFF\xE1rest"s},  // two zero bytes: the second becomes FF
        {"\x00\x89PNGbroken"s, "\x89PNGbroken"s},
        {"junk"s + jfif, jfif},
        {"\x00junk"s + png, png},
        {"plain"s, "plain"s},
        {""s, ""s},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(fix_image_raw(given), expected) << quote_repr(given);

    Row record;
    record.set("skypename", Value("alice"));
    record.set("avatar_image", Value());
    // With avatar_image null, the picture is taken from profile_attachments instead.
    record.set("profile_attachments", Value::blob("\x00"s + make_png(40, 20)));
    // get_avatar_data returns the stored bytes with the stray zero still in front; the repair
    // happens in get_avatar_raw.
    EXPECT_EQ(get_avatar_data(record), "\x00"s + make_png(40, 20));
    // 40 by 20 scaled to fit 10 by 10 gives 10 by 5, and the canvas fills the rest of the height.
    auto raw = get_avatar_raw(record, ImageSize{10, 10});
    ASSERT_TRUE(raw);
    EXPECT_TRUE(raw->starts_with("\x89PNG"));
    EXPECT_EQ(img_size(*raw), (ImageSize{10, 10}));  // fitted, on a canvas of the size
    // Not a picture: the repaired data comes back unchanged.
    record.set("avatar_image", Value::blob("\x00\x00garbage"s));
    EXPECT_EQ(get_avatar_raw(record), "\xFFgarbage"s);
    record.set("avatar_image", Value());
    record.set("profile_attachments", Value());
    // No stored picture in either field gives nullopt, not empty data.
    EXPECT_EQ(get_avatar_raw(record), std::nullopt);
}

}  // namespace
}  // namespace parlaverse
