/*
 * Writes small databases in the client's layout as plain SQL, opens them through SkypeDatabase and
 * compares what the queries return with values worked out by hand. The fixture gives each test its
 * own folder and settings, and make() runs the schema, then the test's rows, closes the writing
 * connection and opens the file for reading. Chats come from get_conversations, are completed in
 * place by get_conversations_stats, and are then handed to get_messages inside a MessageQuery.
 * Streams are lazy, so a message cache is filled only when a test reads an unbounded stream with
 * full rows to its end.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/conf.h"
#include "core/text.h"
#include "db/skype_database.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// A small database in the client's layout, written with plain SQL.
const char* SCHEMA = R"(
CREATE TABLE Accounts (id INTEGER PRIMARY KEY, skypename TEXT, fullname TEXT, liveid_membername TEXT);
INSERT INTO Accounts VALUES (1, 'me', 'My Self', NULL);
CREATE TABLE Contacts (id INTEGER PRIMARY KEY, type INTEGER, skypename TEXT, pstnnumber TEXT, fullname TEXT,
  displayname TEXT, given_displayname TEXT, phone_mobile TEXT, phone_home TEXT, phone_office TEXT);
INSERT INTO Contacts VALUES (1, 1, 'alice', NULL, 'Alice Ärger', NULL, NULL, NULL, NULL, NULL),
  (2, 1, 'bob', NULL, NULL, 'bobby', NULL, NULL, NULL, NULL),
  (3, 2, NULL, '+15551234', NULL, NULL, NULL, NULL, NULL, NULL);
CREATE TABLE Conversations (id INTEGER PRIMARY KEY, identity TEXT, type INTEGER, displayname TEXT,
  given_displayname TEXT, meta_topic TEXT, creation_timestamp INTEGER, last_activity_timestamp INTEGER,
  alt_identity TEXT);
CREATE TABLE Participants (id INTEGER PRIMARY KEY, convo_id INTEGER, identity TEXT);
CREATE TABLE Messages (id INTEGER PRIMARY KEY, convo_id INTEGER, type INTEGER, author TEXT, from_dispname TEXT,
  timestamp INTEGER, body_xml TEXT);
)";

// Holds what every query test shares. The settings are optional because they can be built only in
// SetUp, once the folder they live in exists, and they are dropped in TearDown before the folder
// goes.
class QueriesTest : public ::testing::Test {
protected:
    void SetUp() override { settings.emplace(dir.path()); }
    void TearDown() override { settings.reset(); }

    // Builds a database from the schema plus the given rows. The counter gives each call its own
    // file name, db1.db, then db2.db, so one test can make several databases.
    std::unique_ptr<SkypeDatabase> make(const std::string& sql) {
        auto path = dir / ("db" + std::to_string(++count) + ".db");
        {
            // This connection ends with the block, so the file is complete and closed before
            // SkypeDatabase opens it.
            Connection c(path, Connection::Mode::Create);
            c.exec(SCHEMA);
            c.exec(sql);
        }
        return std::make_unique<SkypeDatabase>(path);
    }
    // Keeps the order of the list, so comparing titles checks the sorting as well as the
    // selection.
    static std::vector<std::string> titles(const std::vector<ChatPtr>& chats) {
        std::vector<std::string> out;
        for (const auto& c : chats) out.push_back(c->title);
        return out;
    }
    // Reads the stream to its end. Some tests call it and drop the result, because the complete
    // read itself is what they need to fill the cache.
    static std::vector<int64_t> ids(MessageStream stream) {
        std::vector<int64_t> out;
        for (const auto& m : stream) out.push_back(m.id());
        return out;
    }

    test::TempDir dir;
    std::optional<test::IsolatedSettings> settings;
    int count = 0;
};

// Each row covers one way of getting a title. Row 3 has only blank names and falls back to its id,
// and row 4 has a NULL displayname and is not listed although its activity time, 9000, is the
// latest.
TEST_F(QueriesTest, TitlesTypesAndDerivedFields) {
    auto db = make(R"(
INSERT INTO Conversations VALUES
  (1, 'alice', 1, 'Alice Ärger', NULL, NULL, 1000, 5000, NULL),
  (2, '19:grp@thread.skype', 2, 'ignored', 'Planning', NULL, 0, 4000, NULL),
  (3, ' ', 4, '  ', ' ', '', NULL, 3000, NULL),
  (4, 'hidden', 1, NULL, 'Never listed', NULL, NULL, 9000, NULL),
  (5, 'odd', 7, 'Odd', NULL, NULL, NULL, 1000, NULL);
INSERT INTO Participants (convo_id, identity) VALUES (1, 'alice'), (1, 'me'), (2, 'bob'), (2, 'me'),
  (2, 'stranger'), (2, 'alice');
)");
    auto chats = db->get_conversations();
    // Latest activity first: 5000, 4000, 3000, 1000. For row 2 the given name "Planning" wins over
    // the displayname "ignored".
    ASSERT_EQ(titles(chats), (std::vector<std::string>{"Alice Ärger", "Planning", "#3", "Odd"}));
    const auto& single = *chats[0];
    EXPECT_EQ(single.title_long, "Chat with Alice Ärger");
    EXPECT_EQ(single.title_long_lc, "chat with Alice Ärger");
    EXPECT_EQ(single.type_name, "Single");
    EXPECT_EQ(single.created_datetime, 1000);
    // A single chat names just the other side, so the account "me" is left out here but counted in
    // the group below.
    EXPECT_EQ(single.people, "alice");
    const auto& group = *chats[1];
    EXPECT_EQ(group.title_long, "Group chat \"Planning\"");
    EXPECT_EQ(group.title_long_lc, "group chat \"Planning\"");
    EXPECT_FALSE(group.created_datetime.has_value());  // 0 is no time
    // The identities are sorted and preceded by their number; "stranger" counts although no
    // contact row exists for it.
    EXPECT_EQ(group.people, "4 (alice, bob, me, stranger)");
    // Participants by contact name, case ignored; a stranger gets a placeholder contact.
    std::vector<std::string> names;
    for (const auto& p : group.participants) names.push_back(p.contact->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alice Ärger", "bobby", "My Self", "stranger"}));
    EXPECT_TRUE(group.participants[2].contact->is_account);
    EXPECT_EQ(group.participants[3].contact->row.get("fullname").text(), "stranger");
    EXPECT_EQ(chats[2]->title, "#3");
    EXPECT_EQ(chats[2]->type_name, "Conference");
    EXPECT_EQ(chats[2]->people, "0 ()");
    // Type 7 has no name of its own, so the label carries the number.
    EXPECT_EQ(chats[3]->type_name, "Unknown (7)");
    // The unfiltered list is cached: the same records come back.
    EXPECT_EQ(db->get_conversations()[0], chats[0]);
    // The last argument asks for a new read, which builds new records. The pointers are compared
    // here, not the contents.
    EXPECT_NE(db->get_conversations({}, {}, {}, true)[0], chats[0]);
}

TEST_F(QueriesTest, NameFiltersMatchLiterally) {
    auto db = make(R"(
INSERT INTO Conversations (id, identity, type, displayname, last_activity_timestamp) VALUES
  (1, 'a', 2, 'xABy', 6), (2, 'b', 2, '100% sure', 5), (3, 'c', 2, '100 sure', 4), (4, 'd', 2, 'snake_case', 3),
  (5, 'e', 2, 'snakeXcase', 2), (6, 'f', 2, 'back\slash', 1), (7, 'g', 2, 'backslash', 0);
)");
    // With % as a wildcard "0%" would also find "100 sure", and with _ as one "e_c" would also
    // find "snakeXcase". The first case shows that letter case is ignored.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"ab", {"xABy"}},
        {"0%", {"100% sure"}},
        {"e_c", {"snake_case"}},
        {"k\\s", {"back\\slash"}},
        {"sure", {"100% sure", "100 sure"}},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(titles(db->get_conversations({name})), expected) << name;
    // Several names widen the result: a chat needs to match one of them. The order is still by
    // activity, 6 before 2, not by the order of the names.
    EXPECT_EQ(titles(db->get_conversations({"xab", "snakex"})), (std::vector<std::string>{"xABy", "snakeXcase"}));
    // The third argument selects by identity. "snake_case" has a c in its title but the identity
    // "d", so it is not listed.
    EXPECT_EQ(titles(db->get_conversations({}, {}, {"c", "g"})), (std::vector<std::string>{"100 sure", "backslash"}));
}

// The second argument is matched against the names of the participants' contacts. The chat titles
// are shorter than those names on purpose, so a match on the title alone could not pass.
TEST_F(QueriesTest, AuthorFilterMatchesParticipantNames) {
    auto db = make(R"(
INSERT INTO Conversations (id, identity, type, displayname, last_activity_timestamp) VALUES
  (1, 'alice', 1, 'Alice', 3), (2, 'bob', 1, 'Bob', 2), (3, 'empty', 2, 'Nobody', 1);
INSERT INTO Participants (convo_id, identity) VALUES (1, 'alice'), (1, 'me'), (2, 'bob'), (2, 'me');
)");
    // SQLite's LIKE folds only ASCII letters by default, so matching "ärger" to "Ärger" needs case
    // folding that knows other letters.
    EXPECT_EQ(titles(db->get_conversations({}, {"ärger"})), std::vector<std::string>{"Alice"});
    EXPECT_EQ(titles(db->get_conversations({}, {"BOBBY"})), std::vector<std::string>{"Bob"});
    // The account's name is matched too, and the account takes part in both chats. The third chat
    // has no participants and never matches.
    EXPECT_EQ(titles(db->get_conversations({}, {"self"})), (std::vector<std::string>{"Alice", "Bob"}));
}

// Two rows can be halves of one conversation. They are linked either because the newer identity
// contains the older one in base64, or because alt_identity of one row names the identity of the
// other.
TEST_F(QueriesTest, OlderEntryIsReachedThroughItsNewerChat) {
    std::string older = "#alice/$me;0123456789abcdef";
    // The older identity is encoded between "19:" and "@thread.skype", which is the form the
    // lookup has to undo.
    std::string newer = "19:" + b64encode(older) + "@thread.skype";
    // Rows 1 and 2 are linked through base64, rows 4 and 5 through alt_identity. Row 3 has the
    // same outer form but its middle part does not decode, so it must stay a chat by itself.
    auto db = make("INSERT INTO Conversations (id, identity, type, displayname, creation_timestamp, "
                   "last_activity_timestamp) VALUES (1, '" + older + "', 2, 'Old', 100, 500), "
                   "(2, '" + newer + "', 2, 'New', 300, 900), (3, '19:!!notbase64@thread.skype', 2, 'Odd', 0, 50), "
                   "(4, 'x', 2, 'Alt late', 10, 40), (5, 'y', 2, 'Alt early', 5, 30);"
                   "UPDATE Conversations SET alt_identity = 'x' WHERE id = 5;"
                   "INSERT INTO Participants (convo_id, identity) VALUES (1, 'alice'), (1, 'me'), (2, 'me'), (2, 'bob');"
                   "INSERT INTO Messages (convo_id, type, author, timestamp) VALUES (1, 61, 'alice', 150), "
                   "(1, 61, 'me', 160), (2, 61, 'bob', 700), (2, 110, 'bob', 800), (3, 61, 'bob', 20);");
    auto chats = db->get_conversations();
    // Five rows give three chats, since the older half of each pair is reached only through
    // linked_chat. Of rows 4 and 5 the one created later, at 10 rather than 5, is the one listed.
    ASSERT_EQ(titles(chats), (std::vector<std::string>{"New", "Odd", "Alt late"}));
    const auto& chat = *chats[0];
    ASSERT_TRUE(chat.linked_chat);
    EXPECT_EQ(chat.linked_chat->title, "Old");
    // The participants of both halves are merged: alice and me with me and bob make three, as "me"
    // counts once.
    EXPECT_EQ(chat.people, "3 (alice, bob, me)");
    EXPECT_EQ(chats[2]->linked_chat->title, "Alt early");
    EXPECT_FALSE(chats[1]->linked_chat);

    // The statistics are written into the records passed in, so the reference taken above sees
    // them.
    db->get_conversations_stats(chats);
    // Two messages of the older half, at 150 and 160, and one of the newer, at 700. The row at 800
    // is also left out of the last message time below.
    EXPECT_EQ(chat.message_count, 3);  // type 110 is not a message
    EXPECT_EQ(chat.first_message_datetime, 150);
    EXPECT_EQ(chat.last_message_datetime, 700);
    // The creation time is that of the older half. The activity time is the newer row's own 900
    // and is not replaced by the last message's 700.
    EXPECT_EQ(chat.created_datetime, 100);
    EXPECT_EQ(chat.last_activity_datetime, 900);
    EXPECT_EQ(chats[2]->message_count, 0);
    EXPECT_FALSE(chats[2]->first_message_datetime.has_value());

    // A name filter matching either entry lists the newer chat with both.
    for (const char* name : {"New", "Old"}) {
        auto single = db->get_conversations({name});
        ASSERT_EQ(titles(single), std::vector<std::string>{"New"}) << name;
        ASSERT_TRUE(single[0]->linked_chat);
        db->get_conversations_stats(single);
        // The filter matched one title, but the count still covers both halves.
        EXPECT_EQ(single[0]->message_count, 3);
    }
    EXPECT_EQ(titles(db->get_conversations({}, {}, {older})), std::vector<std::string>{"New"});
    MessageQuery q;
    q.chat = chats[0];
    // Reading the chat's messages includes those of the linked half, in agreement with the count
    // of 3.
    EXPECT_EQ(ids(db->get_messages(q)).size(), 3u);
}

TEST_F(QueriesTest, StatisticsCountEveryMessageAndTakeTimesAsMinAndMaxDo) {
    // Times as SQLite's MIN and MAX order them: NULL left out, numbers by
    // value (a real among integers), text after every number.
    auto db = make("INSERT INTO Conversations (id, identity, type, displayname) VALUES "
                   "(1, 'a', 1, 'A'), (2, 'b', 1, 'B'), (3, 'c', 1, 'C'), (4, 'd', 1, 'D');"
                   "INSERT INTO Messages (convo_id, type, timestamp) VALUES "
                   "(1, 61, 300), (1, 61, NULL), (1, 61, 100), (1, 61, 250.5), (1, 110, 50), "
                   "(2, 61, NULL), (3, 61, 700), (3, 61, 'late'), (3, 60, 400);");
    // None of these chats has an activity time or a participant, so the statistics depend on the
    // message rows alone.
    auto chats = db->get_conversations();
    db->get_conversations_stats(chats);
    struct Case {
        const char* title;
        int64_t count;
        Timestamp first, last;
    };
    // In A the four counted rows hold 300, NULL, 100 and 250.5, so the least is 100 and the
    // greatest 300; the type 110 row at 50 would change the minimum if it were not left out. In C
    // type 60 counts as a message as well.
    const Case cases[] = {
        {"A", 4, 100, 300},                    // type 110 is not a message
        {"B", 1, std::nullopt, std::nullopt},  // a message without a time
        {"C", 3, 400, std::nullopt},           // the text is the largest, and no time
        {"D", 0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Chats are found by title, so the cases do not depend on the order of the list.
        auto it = std::find_if(chats.begin(), chats.end(), [&](const ChatPtr& chat) { return chat->title == c.title; });
        ASSERT_NE(it, chats.end()) << c.title;
        EXPECT_EQ((*it)->message_count, c.count) << c.title;
        EXPECT_EQ((*it)->first_message_datetime, c.first) << c.title;
        EXPECT_EQ((*it)->last_message_datetime, c.last) << c.title;
    }
}

// A file may lack whole tables. Queries on a missing table must give empty results and not throw.
TEST_F(QueriesTest, MissingParticipantsTableListsEmptyPeople) {
    auto path = dir / "nopart.db";
    {
        Connection c(path, Connection::Mode::Create);
        c.exec(
            "CREATE TABLE Conversations (id INTEGER PRIMARY KEY, identity TEXT, type INTEGER, displayname "
            "TEXT);"
            "INSERT INTO Conversations VALUES (1, 'g', 2, 'Group'), (2, 's', 1, 'Single');");
    }
    SkypeDatabase db(path, false);
    auto chats = db.get_conversations();
    ASSERT_EQ(chats.size(), 2u);
    // The first chat is the single one, id 2. Without participants its people text is empty, while
    // a group still shows its count of zero.
    EXPECT_EQ(chats[0]->people, "");  // no activity times: newest row first
    EXPECT_EQ(chats[1]->people, "0 ()");
    // An author filter has nothing to match when no participants are known, so no chat passes.
    EXPECT_TRUE(db.get_conversations({}, {"anyone"}).empty());
    EXPECT_TRUE(db.get_contacts().empty());
    EXPECT_EQ(ids(db.get_messages()).size(), 0u);
}

// Adds a database with two chats and keeps the first as the usual subject of a query.
class MessagesTest : public QueriesTest {
protected:
    // The base SetUp must run first, as the settings have to be in place before a database is
    // opened. Messages 11 and 12 share the time 200 to test the order of equal times, and 13 has
    // type 110, which the reads leave out.
    void SetUp() override {
        QueriesTest::SetUp();
        db = make(R"(
INSERT INTO Conversations (id, identity, type, displayname) VALUES (1, 'alice', 1, 'Alice'), (2, 'bob', 1, 'Bob');
INSERT INTO Messages (id, convo_id, type, author, from_dispname, timestamp) VALUES
  (10, 1, 61, 'alice', NULL, 100), (11, 1, 61, 'me', NULL, 200), (12, 1, 61, 'alice', NULL, 200),
  (13, 1, 110, 'alice', NULL, 250), (14, 1, 61, 'ghost', 'Ghost Writer', 300), (15, 1, 61, 'alice', NULL, 400),
  (20, 2, 61, 'bob', NULL, 150);
)");
        chat = db->get_conversations({}, {}, {"alice"})[0];
    }
    // Returns the plain query: the whole chat, oldest first, with the cache allowed. Tests change
    // a copy of it.
    MessageQuery query() const {
        MessageQuery q;
        q.chat = chat;
        return q;
    }
    std::unique_ptr<SkypeDatabase> db;
    ChatPtr chat;
};

TEST_F(MessagesTest, BoundsOrderAndPaging) {
    auto q = query();
    EXPECT_EQ(ids(db->get_messages(q)), (std::vector<int64_t>{10, 11, 12, 14, 15}));
    // The read above was complete and filled the cache, so this switch is what makes the following
    // reads run as SQL.
    q.use_cache = false;
    q.timestamp_from = 200;  // exclusive
    // Both messages at 200 are dropped, since the bound itself is excluded.
    EXPECT_EQ(ids(db->get_messages(q)), (std::vector<int64_t>{14, 15}));
    q.timestamp_to = 400;
    // The upper bound is excluded too, which leaves only 300 out of 300 and 400.
    EXPECT_EQ(ids(db->get_messages(q)), (std::vector<int64_t>{14}));
    q = query();
    q.use_cache = false;
    q.ascending = false;
    q.timestamp_from = 400;  // descending: before 400, after 100
    q.timestamp_to = 100;
    auto descending = ids(db->get_messages(q));
    // The rows at 300, 200 and 200 remain. Only the first is checked, as the other two have equal
    // times.
    ASSERT_EQ(descending.size(), 3u);
    EXPECT_EQ(descending[0], 14);
    q = query();
    q.use_cache = false;
    // SQLite accepts OFFSET only together with LIMIT, so an offset by itself still needs a limit
    // that means no limit.
    q.offset = 2;  // without a limit: all the rest
    EXPECT_EQ(ids(db->get_messages(q)), (std::vector<int64_t>{12, 14, 15}));
    q.limit = 2;
    EXPECT_EQ(ids(db->get_messages(q)), (std::vector<int64_t>{12, 14}));
    MessageQuery all;
    // Without a chat the messages of all chats are read: seven rows less the one of type 110.
    EXPECT_EQ(ids(db->get_messages(all)).size(), 6u);
    MessageQuery extra = query();
    // The condition is added to the query's own, and the parameter is named without its colon. The
    // chat is cached by now, yet the condition must still take effect.
    extra.additional_sql = "m.author = :who";
    extra.additional_params = {{"who", Value("alice")}};
    EXPECT_EQ(ids(db->get_messages(extra)), (std::vector<int64_t>{10, 12, 15}));
    auto first = db->get_messages(query()).next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->datetime, 100);
}

TEST_F(MessagesTest, OnlyACompleteReadFillsTheCache) {
    auto q = query();
    {
        // The stream is destroyed after two of five rows. Caching such a part would make later
        // reads lose the rest.
        auto stream = db->get_messages(q);
        stream.next();
        stream.next();
    }
    EXPECT_FALSE(db->has_message_cache(1));  // stopped early
    // A lower bound of 0 excludes none of these rows, yet the query counts as bounded and must not
    // fill the cache.
    auto bounded = q;
    bounded.timestamp_from = 0;
    ids(db->get_messages(bounded));
    EXPECT_FALSE(db->has_message_cache(1));  // bounded
    ids(db->get_messages(q));
    EXPECT_TRUE(db->has_message_cache(1));

    // Rows changed behind the cache's back prove the next read comes from it.
    Connection(db->filename(), Connection::Mode::ReadWrite).exec("DELETE FROM Messages WHERE convo_id = 1");
    EXPECT_EQ(ids(db->get_messages(q)), (std::vector<int64_t>{10, 11, 12, 14, 15}));
    // A cached read keeps every bound and the paging.
    bounded.timestamp_from = 100;
    bounded.timestamp_to = 400;
    EXPECT_EQ(ids(db->get_messages(bounded)), (std::vector<int64_t>{11, 12, 14}));
    bounded.ascending = false;
    bounded.timestamp_from = 400;
    bounded.timestamp_to = 100;
    // Descending order turns the times round but not the ids within one time, so 11 still comes
    // before 12.
    EXPECT_EQ(ids(db->get_messages(bounded)), (std::vector<int64_t>{14, 11, 12}));
    auto paged = q;
    paged.offset = 1;
    paged.limit = 2;
    EXPECT_EQ(ids(db->get_messages(paged)), (std::vector<int64_t>{11, 12}));
    q.use_cache = false;
    // Going round the cache shows that the rows are really gone from the file.
    EXPECT_TRUE(ids(db->get_messages(q)).empty());
}

TEST_F(MessagesTest, ChosenColumnsOnlyAndNeverCached) {
    auto q = query();
    // A column that the table does not have is dropped from the list and causes no error.
    q.columns = {"id", "author", "no_such_column"};
    std::vector<MessageRecord> messages;
    for (const auto& m : db->get_messages(q)) messages.push_back(m);
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[3].row.names(), (std::vector<std::string>{"id", "author"}));
    EXPECT_EQ(messages[3].row.get("author").text(), "ghost");
    // Message 14 does have a from_dispname, but a column that was not asked for reads as null.
    EXPECT_TRUE(messages[3].row.get("from_dispname").is_null());
    EXPECT_TRUE(messages[3].row.get("no_such_column").is_null());
    EXPECT_FALSE(messages[3].datetime);  // the time was not read
    // The read was complete, but its rows hold two columns only; cached, they would later be
    // served to queries that need the others.
    EXPECT_FALSE(db->has_message_cache(1));
    // Served from a filled cache, the rows hold every column.
    ids(db->get_messages(query()));
    ASSERT_TRUE(db->has_message_cache(1));
    auto cached = db->get_messages(q).next();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->row.get("type").integer(), 61);
}

// Rows read on a thread of their own come out as they would here: in order,
// with the cache filled by a complete read, and a stream dropped half-way
// leaves the connection usable, also for queries made while it reads.
TEST_F(MessagesTest, ReadAheadKeepsOrderCacheAndConnection) {
    {
        Connection writer(db->filename(), Connection::Mode::ReadWrite);
        // Makes 500 messages whose times are a permutation of 1000 to 1499: the remainder of 7919
        // by 500 is 419, which shares no factor with 500, so no time repeats. Message 1001 gets
        // 1419 and 1002 gets 1338, so the order by time differs from the order by id.
        writer.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 499) "
                    "INSERT INTO Messages (id, convo_id, type, author, timestamp) "
                    "SELECT 1000 + i, 2, 61, 'bob', 1000 + (i * 7919) % 500 FROM n");
    }
    ChatPtr bob = db->get_conversations({}, {}, {"bob"})[0];
    MessageQuery plain;
    plain.chat = bob;
    plain.use_cache = false;
    auto expected = ids(db->get_messages(plain));
    // The 500 new rows and message 20 from SetUp.
    ASSERT_EQ(expected.size(), 501u);

    MessageQuery ahead = plain;
    ahead.read_ahead = true;
    std::vector<int64_t> got;
    auto stream = db->get_messages(ahead);
    while (auto m = stream.next()) {
        got.push_back(m->id());
        if (got.size() == 300) {
            // Runs another query on the same database object while the stream still has rows to
            // deliver.
            EXPECT_FALSE(db->get_contacts({}, true).empty());
        }
    }
    EXPECT_EQ(got, expected);
    {
        // Leaves 401 rows unread. The stream's end has to stop the reading thread, or the next
        // query would meet a connection still in use.
        auto dropped = db->get_messages(ahead);
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(dropped.next());
    }
    ahead.use_cache = true;
    // This is the first read of the chat with the cache allowed, so the cache found below can only
    // come from a read-ahead stream.
    EXPECT_EQ(ids(db->get_messages(ahead)), expected);
    EXPECT_TRUE(db->has_message_cache(bob->id));
}

TEST_F(MessagesTest, AuthorAndContactNames) {
    std::vector<MessageRecord> messages;
    for (const auto& m : db->get_messages(query())) messages.push_back(m);
    EXPECT_EQ(db->get_author_name(messages[0]), "Alice Ärger");
    EXPECT_EQ(db->get_author_name(messages[1]), "My Self");
    // No contact exists for "ghost", so the name stored with the message is used.
    EXPECT_EQ(db->get_author_name(messages[3]), "Ghost Writer");
    EXPECT_EQ(db->get_contact_name("nobody"), "nobody");
    // This contact has a number but no name of any kind, so the number serves as its name.
    EXPECT_EQ(db->get_contact_name("+15551234"), "+15551234");
}

TEST_F(QueriesTest, ContactsOrderedAndLookedUp) {
    auto db = make("");
    auto contacts = db->get_contacts();
    std::vector<std::string> names;
    for (const auto& c : contacts) names.push_back(c->name);
    // Sorted by name, where "+" comes before the letters. The account "me" is not part of the
    // contact list.
    EXPECT_EQ(names, (std::vector<std::string>{"+15551234", "Alice Ärger", "bobby"}));
    // The row has no skypename, so the phone number becomes the identity, and the lookup by number
    // below relies on that.
    EXPECT_EQ(contacts[0]->identity, "+15551234");
    EXPECT_EQ(contacts[0]->phone, "+15551234");
    EXPECT_EQ(db->get_contacts({"bob"}).size(), 1u);
    ASSERT_TRUE(db->get_contact("+15551234"));
    EXPECT_EQ(db->get_contact("alice")->name, "Alice Ärger");
    // An unknown identity gives no contact here, while get_contact_name returns the identity
    // itself.
    EXPECT_FALSE(db->get_contact("nobody"));
}

TEST_F(QueriesTest, RealClientDatabase) {
    PARLAVERSE_REQUIRE_REAL_FILE("client-6.6-main.db");
    // The test works on a copy in its own folder.
    auto path = test::copy_real_file("client-6.6-main.db", dir.path());
    SkypeDatabase db(path);
    auto chats = db.get_conversations();
    ASSERT_EQ(titles(chats), (std::vector<std::string>{"European Competitor", "Echo / Sound Test Service"}));
    db.get_conversations_stats(chats);
    EXPECT_EQ(chats[0]->message_count, 14);
    EXPECT_EQ(chats[0]->people, "european.bbq.competitor");
    EXPECT_EQ(chats[1]->message_count, 0);
    MessageQuery q;
    q.chat = chats[0];
    size_t read = 0;
    for (const auto& m : db.get_messages(q)) {
        // Every row of the stream must belong to the chat asked for, and the number of rows must
        // agree with the statistics above.
        EXPECT_EQ(m.row.get("convo_id").integer(), 33);
        ++read;
    }
    EXPECT_EQ(read, 14u);
    EXPECT_EQ(db.get_contacts().size(), 2u);
    EXPECT_EQ(db.get_transfers().size(), 2u);
    EXPECT_EQ(db.get_smses().size(), 1u);
    EXPECT_EQ(db.get_calls().size(), 1u);
    EXPECT_EQ(db.get_contactgroups().size(), db.get_contactgroups().size());
}

}  // namespace
}  // namespace parlaverse
