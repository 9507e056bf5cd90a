/*
 * Writes through a SkypeDatabase into database files made for each test, then reads the files back
 * by path, so that a check sees what was committed and not just what the object holds in memory.
 * The copy tests share one source database and each builds a target whose starting content decides
 * the case: no account, another account, a constraint, odd column names. The row tests edit single
 * rows through the table's key or a row id, and the last tests delete a contact or a chat and
 * compare the row counts per table. Where the object keeps a cache, a test loads it before the
 * write and reads it again after, so a stale cache fails the test.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include "core/text.h"
#include "db/write_fixture.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

using test::WriteTest;

// Sets the chat alone and leaves the rest of the query at its defaults, so get_messages() gives
// the chat's messages in full: for chat 5 of SOURCE these are the five messages 10 to 14.
MessageQuery chat_query(const ChatPtr& chat) {
    MessageQuery q;
    q.chat = chat;
    return q;
}

// A column left out of the list is absent from the row, which is not the same as one listed with
// Value(), a null. The update tests depend on the difference when they compare a record with its
// prior one.
Row make_row(std::initializer_list<std::pair<std::string, Value>> items) {
    Row row;
    for (const auto& [name, value] : items) row.set(name, value);
    return row;
}

// Searches the list by id and gives a null pointer when no chat has it. The id must be one of the
// given database: a chat gets a new id when it is copied, so the source's id does not find it in
// the target.
ChatPtr find_chat(SkypeDatabase& db, int64_t id) {
    for (const auto& c : db.get_conversations({}, {}, {}, true))
        if (c->id == id) return c;
    return nullptr;
}

// Takes one column as text in row order, so a whole column can be compared with one expected list.
// Numbers come as text too (1500 as "1500"), and the order is that of the query, which therefore
// needs an ORDER BY where the order matters.
std::vector<std::string> texts(const std::vector<Row>& rows, const std::string& column) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.get(column).text());
    return out;
}

// A source database: the account "me" (alias "live:me"), a chat with Alice
// and its Chats row, messages of each kind, two transfers of one file
// message and one of another, and an SMS.
const char* SOURCE = R"(
INSERT INTO Accounts (id, skypename, liveid_membername, fullname) VALUES (1, 'me', 'live:me', 'My Self');
INSERT INTO Contacts (id, type, skypename, fullname) VALUES (1, 1, 'alice', 'Alice'), (2, 1, 'bob', 'Bob');
INSERT INTO Conversations (id, identity, type, displayname, creation_timestamp, last_activity_timestamp)
  VALUES (5, 'alice', 1, 'Alice', 2000, 9000), (6, 'bob', 1, 'Bob', 100, 8000);
INSERT INTO Participants (id, convo_id, identity) VALUES (1, 5, 'alice'), (2, 5, 'me'), (3, 5, 'bob');
INSERT INTO Chats (id, name, conv_dbid, topic, picture) VALUES (3, '#me/$alice;abc', 5, 'Topic', X'00FF80');
INSERT INTO Messages (id, convo_id, chatname, type, author, timestamp, body_xml, guid, pk_id) VALUES
  (10, 5, '#me/$alice;abc', 61, 'alice', 1500, 'hi', X'01', 7),
  (11, 5, '#me/$alice;abc', 61, 'me', 1600, 'mine', X'02', 8),
  (12, 5, '#me/$alice;abc', 61, 'live:me', 1700, 'alias', X'03', 9),
  (13, 5, '#me/$alice;abc', 68, 'alice', 1800, 'file', X'04', 10),
  (14, 5, NULL, 64, 'me', 1900, 'sms', X'05', 11),
  (15, 6, NULL, 61, 'bob', 50, 'other chat', X'06', 12);
INSERT INTO Transfers (id, convo_id, chatmsg_guid, chatmsg_index, partner_handle, filename) VALUES
  (20, 5, X'04', 1, 'me', 'b.txt'), (21, 5, X'04', 0, 'alice', 'a.txt'), (22, 5, X'09', 0, 'alice', 'other.txt');
INSERT INTO SMSes (id, chatmsg_id, body, target_statuses) VALUES (30, 14, 'sms body', X'0102');
)";

// Holds the source side of a copy. The target is left to each test, because its schema and the
// rows it starts with are what the tests vary.
class CopyTest : public WriteTest {
protected:
    void SetUp() override {
        WriteTest::SetUp();
        source = make_db("source.db", SOURCE);
        source_chat = find_chat(*source, 5);
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests may
        // dereference source_chat without checking it again.
        ASSERT_TRUE(source_chat);
    }
    std::unique_ptr<SkypeDatabase> source;
    // Belongs with source: the copying calls take both, the chat for its id and fields and the
    // database to read the related rows from.
    ChatPtr source_chat;
};

// Follows one chat through the whole copy: first the conversation, which brings the account, then
// the messages with their Chats, Transfers and SMSes rows, each pointed at the new ids.
TEST_F(CopyTest, CopyingIntoADatabaseWithoutAccountBringsTheAccountAndMapsItsMessages) {
    auto path = make_file("target.db");
    SkypeDatabase target(path);
    ASSERT_FALSE(target.account());

    // The conversation has to be inserted before its messages, since its new id is what they are
    // stored under. The account arrives with this call already, before there is a message to map.
    auto chat_id = target.insert_conversation(source_chat, *source);
    ASSERT_TRUE(chat_id);
    EXPECT_EQ(target.id(), "me");
    EXPECT_EQ(target.username(), "live:me");
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM Accounts").integer(), 1);
    auto chat = find_chat(target, *chat_id);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->row.get("creation_timestamp"), Value(2000));

    // The ids are given out of time order on purpose, with the latest message, 14, first. The
    // returned ids follow the order of writing, so ids[0] belongs to message 10 and ids[4] to
    // message 14.
    auto ids = target.insert_messages(chat, std::vector<int64_t>{14, 10, 11, 12, 13}, *source, source_chat);
    // The storage class is read beside the value because SQLite keeps text as text even in a BLOB
    // column. A guid written as text would look much the same but no longer equal the source's
    // BLOB in a comparison.
    auto rows = query_rows(path,
                           "SELECT id, convo_id, author, chatname, typeof(guid) AS guid_type, guid, pk_id, "
                           "timestamp FROM Messages ORDER BY id");
    ASSERT_EQ(rows.size(), 5u);
    std::vector<int64_t> stored;
    for (const auto& r : rows) stored.push_back(r.get("id").integer());
    EXPECT_EQ(ids, stored);
    // Read in time order; the account's name and alias become this account's name.
    EXPECT_EQ(texts(rows, "author"), (std::vector<std::string>{"alice", "me", "me", "alice", "me"}));
    EXPECT_EQ(texts(rows, "timestamp"), (std::vector<std::string>{"1500", "1600", "1700", "1800", "1900"}));
    for (const auto& r : rows) {
        EXPECT_EQ(r.get("convo_id"), Value(*chat_id));
        EXPECT_EQ(r.get("guid_type"), Value("blob"));
    }
    EXPECT_EQ(rows[0].get("guid"), Value::blob("\x01"));
    EXPECT_EQ(rows[0].get("pk_id"), Value(7));

    // One Chats row however many messages carry its name, pointing at the new chat.
    auto chats = query_rows(path, "SELECT conv_dbid, topic, typeof(picture) AS t, picture FROM Chats");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].get("conv_dbid"), Value(*chat_id));
    EXPECT_EQ(chats[0].get("topic"), Value("Topic"));
    EXPECT_EQ(chats[0].get("t"), Value("blob"));
    // The length is given because the first byte is zero: built from the bare literal, the string
    // would end there and be empty.
    EXPECT_EQ(chats[0].get("picture"), Value::blob(std::string("\x00\xFF\x80", 3)));

    // Both transfers of the file message, in their index order.
    auto transfers = query_rows(path, "SELECT filename, convo_id, partner_handle FROM Transfers ORDER BY id");
    // In the source, row 20 has index 1 (b.txt) and row 21 has index 0 (a.txt). Ordered by their
    // new ids a.txt comes first, so they were written by index and not by old id. Row 22 carries
    // the guid X'09', which no message has, and is not copied.
    EXPECT_EQ(texts(transfers, "filename"), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(texts(transfers, "convo_id"), (std::vector<std::string>(2, std::to_string(*chat_id))));

    auto smses = query_rows(path, "SELECT chatmsg_id, body, typeof(target_statuses) AS t FROM SMSes");
    ASSERT_EQ(smses.size(), 1u);
    // The source row points at message 14, whose new id is the last one returned. Keeping the old
    // number would attach the SMS to a wrong message or to none.
    EXPECT_EQ(smses[0].get("chatmsg_id"), Value(ids[4]));
    EXPECT_EQ(smses[0].get("t"), Value("blob"));

    // The chat now begins with its oldest copied message.
    EXPECT_EQ(query_value(path, "SELECT creation_timestamp FROM Conversations").integer(), 1500);
    // The chat object passed in is brought up to date along with the file, both its row and its
    // created_datetime, from 2000 down to the 1500 of message 10. A caller that goes on using the
    // object sees the new time without reading the chat again.
    EXPECT_EQ(chat->row.get("creation_timestamp"), Value(1500));
    EXPECT_EQ(chat->created_datetime, 1500);
}

// The source's account has two names, "me" and the alias "live:me". Both must turn into the
// target's own account name, "other", or the user's messages would seem to be written by a
// stranger.
TEST_F(CopyTest, MessagesOfEitherAccountNameBecomeTheTargetAccounts) {
    auto path = make_file("target.db", R"(
INSERT INTO Accounts (id, skypename) VALUES (1, 'other');
INSERT INTO Conversations (id, identity, type, displayname) VALUES (1, 'alice', 1, 'Alice');)");
    SkypeDatabase target(path);
    auto chat = find_chat(target, 1);
    target.insert_messages(chat, std::vector<int64_t>{10, 11, 12, 13}, *source, source_chat);
    EXPECT_EQ(texts(query_rows(path, "SELECT author FROM Messages ORDER BY id"), "author"),
              (std::vector<std::string>{"alice", "other", "other", "alice"}));
    // The account's name is mapped in the transfers as well: a.txt has partner "alice" and keeps
    // it, b.txt has "me" and gets "other".
    EXPECT_EQ(texts(query_rows(path, "SELECT partner_handle FROM Transfers ORDER BY id"), "partner_handle"),
              (std::vector<std::string>{"alice", "other"}));
    // The target has an account already, so the source's is not added beside it.
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM Accounts").integer(), 1);
    // A chat without a creation time keeps none.
    EXPECT_TRUE(query_value(path, "SELECT creation_timestamp FROM Conversations").is_null());
}

// Copies the same seven messages twice, into two fresh targets, once by id and once as records,
// and compares the stored bytes of every column. The two ways must agree even for values that
// reading into a record changes.
TEST_F(CopyTest, MessagesGivenByIdAreWrittenAsTheSameMessagesGivenAsRecords) {
    // Values that copying stored bytes as they lie would change: text bound
    // to a BLOB column, bytes that are not UTF-8, empty text, a real in an
    // integer column, a column the target lacks.
    auto odd = make_db("odd.db", std::string(SOURCE) + R"(
ALTER TABLE Messages ADD COLUMN extra TEXT;
INSERT INTO Messages (id, convo_id, chatname, type, author, timestamp, body_xml, guid, pk_id, extra, identities) VALUES
  (40, 5, '#me/$alice;abc', 61, 'live:me', 2100, CAST(X'6361E9' AS TEXT), 'caf' || char(233), 1.5, 'x', ''),
  (41, 5, NULL, 61, 'alice', 2200, '', '', NULL, NULL, CAST(X'FF' AS TEXT));)");
    auto chat = find_chat(*odd, 5);
    std::vector<MessageRecord> records;
    std::vector<int64_t> ids;
    // One read fills both lists, so they hold the same messages in the same order and a difference
    // in the targets can come from the writing alone.
    for (const auto& m : odd->get_messages(chat_query(chat))) {
        records.push_back(m);
        ids.push_back(m.id());
    }
    // The five messages of SOURCE's chat 5 and the two added here, 40 and 41.
    ASSERT_EQ(ids.size(), 7u);

    std::vector<std::string> dumps;
    // MessageSource takes either kind of list, so the loop body is the same for both. The number
    // of dumps so far names the file: target0.db is written from ids, target1.db from records.
    for (const MessageSource& messages : {MessageSource(ids), MessageSource(records)}) {
        auto path = make_file("target" + std::to_string(dumps.size()) + ".db");
        SkypeDatabase target(path);
        auto copy = find_chat(target, target.insert_conversation(chat, *odd).value());
        EXPECT_EQ(target.insert_messages(copy, messages, *odd, chat).size(), 7u);
        std::vector<std::string> columns;
        // Each column is dumped as its storage class followed by its bytes in hex. Hex alone would
        // not tell the integer 1 from the text '1', both 31. For a null, hex() gives empty text,
        // so one null does not turn the whole concatenated row into null.
        for (const auto& c : query_rows(path, "SELECT name FROM pragma_table_info('Messages')"))
            columns.push_back("typeof(\"" + c.get("name").text() + "\") || hex(\"" + c.get("name").text() + "\")");
        std::string dump;
        for (const auto& row : query_rows(path, "SELECT " + join(columns, " || ',' || ") + " FROM Messages ORDER BY id"))
            dump += row.values()[0].text() + "\n";
        dumps.push_back(dump);
    }
    // Compared as whole dumps; the checks after this one fix what the shared result is, since both
    // ways could agree on a wrong value.
    EXPECT_EQ(dumps[0], dumps[1]);
    // Text of the BLOB column as the bytes it was read from, the account's
    // alias as its name, bytes that were not UTF-8 as the text they were read as.
    auto path = dir / "target0.db";
    EXPECT_EQ(query_value(path, "SELECT guid FROM Messages WHERE timestamp = 2100"), Value::blob("caf\xE9"));
    EXPECT_EQ(query_value(path, "SELECT author FROM Messages WHERE timestamp = 2100"), Value("me"));
    // The source bytes 63 61 E9 are not UTF-8. The lone E9 is read as the character U+00E9 and
    // written back in UTF-8 as C3 A9, which gives 6361C3A9.
    EXPECT_EQ(query_value(path, "SELECT hex(body_xml) FROM Messages WHERE timestamp = 2100"), Value("6361C3A9"));
    // Message 41 has an empty text as guid and no pk_id. The empty text is not made a BLOB and the
    // null stays null, so the two types joined read "text" and "null".
    EXPECT_EQ(query_value(path, "SELECT typeof(guid) || typeof(pk_id) FROM Messages WHERE timestamp = 2200"),
              Value("textnull"));
}

// Shared files travel as a separate list of rows whose msg_id names the source message. The copy
// has to find the new message for each, read the content from the source and store it in the
// target under the new ids.
TEST_F(CopyTest, RecordsWithSharedFilesAndAHeartbeat) {
    // The first message in time order is number 10, at 1500. That is why the file is looked up
    // again under 10 below.
    auto message = source->get_messages(chat_query(source_chat)).next();
    ASSERT_TRUE(message);
    ShareMetadata meta;
    meta.filename = "pic.png";
    meta.category = "image";
    ASSERT_TRUE(source->store_shared_file(message->row, "picture bytes", meta));
    std::vector<Row> files{*source->get_shared_file(10)};
    // A stored row whose file is gone: warned about and skipped.
    Row missing = files[0];
    // Moved to message 11, so that the row with no content belongs to a different message from the
    // one with a real file, and the two outcomes can be told apart.
    missing.set("msg_id", Value(11));
    missing.set("filepath", Value("gone.png"));
    files.push_back(missing);

    std::vector<MessageRecord> records;
    for (auto& m : source->get_messages(chat_query(source_chat))) records.push_back(m);
    ASSERT_EQ(records.size(), 5u);

    auto path = make_file("target.db",
                          "INSERT INTO Conversations (id, identity, type, displayname) "
                          "VALUES (1, 'alice', 1, 'Alice')");
    SkypeDatabase target(path);
    // The last argument, 2, is the interval for the callback. Counted from zero, the five messages
    // are 0 to 4, and the calls come after 2 and 4, not after the very first.
    int beats = 0;
    auto ids = target.insert_messages(
        find_chat(target, 1), records, *source, source_chat, files, [&] { ++beats; }, 2);
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(beats, 2);  // after the third and the fifth message
    // ids[0] is the new id of message 10, the one that had the file. The content is looked up by
    // that new id in the target, not by the source's.
    EXPECT_EQ(target.get_shared_file_content(ids[0]), "picture bytes");
    auto stored = target.get_shared_file(ids[0]);
    ASSERT_TRUE(stored);
    // The stored row names the target's chat 1, not the source's chat 5.
    EXPECT_EQ(stored->get("convo_id"), Value(1));
    EXPECT_EQ(stored->get("filename"), Value("pic.png"));
    // ids[1] is message 11, whose file could not be read. The message itself is still copied, as
    // the five ids show, but no row is stored for a file without content.
    EXPECT_FALSE(target.get_shared_file(ids[1]));
    EXPECT_NE(log_text().find("Failed to get content for file {"), std::string::npos);
}

// The source chat has alice, me and bob. All three become participants, but of their contacts
// alice alone is added: bob is in the target already, and "me" is its account and not a contact.
TEST_F(CopyTest, ParticipantsBringTheirContactsButNeverTheAccount) {
    auto path = make_file("target.db",
                          "INSERT INTO Accounts (id, skypename) VALUES (1, 'me');"
                          "INSERT INTO Contacts (id, skypename, fullname) VALUES (1, 'bob', 'Bob');"
                          "INSERT INTO Conversations (id, identity, type, displayname) "
                          "VALUES (7, 'alice', 1, 'Alice')");
    SkypeDatabase target(path);
    // Loads the contact cache before the insert. Without this the last checks would read the
    // contacts for the first time and could not show that a filled cache is updated.
    ASSERT_EQ(target.get_contacts().size(), 1u);
    target.insert_participants(find_chat(target, 7), source_chat->participants, *source);

    EXPECT_EQ(
        texts(query_rows(path, "SELECT identity FROM Participants WHERE convo_id = 7 ORDER BY identity"),
              "identity"),
        (std::vector<std::string>{"alice", "bob", "me"}));
    EXPECT_EQ(texts(query_rows(path, "SELECT skypename FROM Contacts ORDER BY id"), "skypename"),
              (std::vector<std::string>{"bob", "alice"}));
    // The cached contact list has the new contact, with its new id, in name order.
    auto contacts = target.get_contacts();
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts[0]->name, "Alice");
    // The target's one contact had id 1, so the row added for alice gets 2. The cached contact
    // must carry that id, because later writes address the row by it.
    EXPECT_EQ(contacts[0]->row.get("id"), Value(2));
    // Compares pointers: the lookup by name and the list must share one object, or a change made
    // through one would not show in the other.
    EXPECT_EQ(target.get_contact("alice"), contacts[0]);
}

// Groups are matched by given_displayname and not by id: "Friends" is row 1 in the source and row
// 5 in the target, and "New" has no match.
TEST_F(CopyTest, ContactGroupsOfTheSameNameAreOverwrittenOthersAdded) {
    auto source_db = make_db("groups.db",
                             "INSERT INTO ContactGroups (id, given_displayname, members, cbl_blob) "
                             "VALUES (1, 'Friends', 'alice bob', X'AB00'), (2, 'New', 'carol', NULL)");
    auto path = make_file("target.db",
                          "INSERT INTO ContactGroups (id, given_displayname, members, type) "
                          "VALUES (5, 'Friends', 'x', 3)");
    SkypeDatabase target(path);
    // Fills the cache with the one old group, so that the count of two at the end proves it was
    // read again.
    ASSERT_EQ(target.get_contactgroups().size(), 1u);
    target.replace_contactgroups(source_db->get_contactgroups(), *source_db);
    auto rows = query_rows(path,
                           "SELECT id, given_displayname, members, type, typeof(cbl_blob) AS t "
                           "FROM ContactGroups ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    // An overwritten group keeps the target's own id, 5. The source's id 1 is not carried over.
    EXPECT_EQ(rows[0].get("id"), Value(5));
    EXPECT_EQ(rows[0].get("members"), Value("alice bob"));
    EXPECT_TRUE(rows[0].get("type").is_null());  // every column overwritten
    EXPECT_EQ(rows[0].get("t"), Value("blob"));
    EXPECT_EQ(rows[1].get("given_displayname"), Value("New"));
    EXPECT_EQ(target.get_contactgroups().size(), 2u);  // the cache was dropped
}

// The CHECK refuses the body 'alias', which is message 12, so 10 and 11 have gone in by the time
// the copy fails. The target also starts without Accounts and Chats tables, so the failed copy has
// new tables to undo as well as rows.
TEST_F(CopyTest, AFailedCopyLeavesNothingForALaterCommit) {
    // The third message breaks a constraint of the target's table.
    auto path = make_file("target.db",
                          "INSERT INTO Conversations (id, identity, type, displayname) "
                          "VALUES (1, 'alice', 1, 'Alice')",
                          std::string(create_statement("conversations").value()) + ";" +
                              "CREATE TABLE Messages (id INTEGER PRIMARY KEY, convo_id INTEGER, author TEXT, "
                              "timestamp INTEGER, type INTEGER, body_xml TEXT CHECK (body_xml != 'alias'))");
    SkypeDatabase target(path);
    auto chat = find_chat(target, 1);
    EXPECT_THROW(target.insert_messages(chat, std::vector<int64_t>{10, 11, 12}, *source, source_chat), Error);
    // An open transaction here would still hold the two messages already written, and the next
    // operation's commit would make them lasting.
    EXPECT_FALSE(target.connection().in_transaction());
    // An unrelated change commits only itself.
    target.set_internal_option("Unrelated", Value("1"));
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM Messages").integer(), 0);
    // Nor the account and the tables made for the copy.
    EXPECT_EQ(
        query_value(path, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('Accounts', 'Chats')").integer(),
        0);
    // What is held in memory has to go back with the file: neither the account nor the table list
    // may keep what the rollback removed, or later calls would take a table to exist that does
    // not.
    EXPECT_FALSE(target.account());
    EXPECT_FALSE(target.get_table("accounts"));
    EXPECT_EQ(query_value(path, "SELECT value FROM _options_").text(), "1");
}

// Column names come from the target file's own schema and end up in the INSERT statement. The
// names here hold a space, a quote followed by more SQL, the look of a parameter and a keyword,
// and each must be treated as a plain name.
TEST_F(CopyTest, HostileColumnNamesOfTheTargetAreQuoted) {
    // A doubled quote is SQL's way to write one quote within a quoted name, so the fourth odd name
    // starts with x and a single quote. Put into a statement without doubling, that quote would
    // end the name and the rest would run as SQL.
    std::string schema = std::string(create_statement("conversations").value()) + ";" +
                         "CREATE TABLE Messages (id INTEGER PRIMARY KEY, convo_id INTEGER, author TEXT, "
                         "timestamp INTEGER, type INTEGER, body_xml TEXT, \"a b\" TEXT, "
                         "\"x\"\"); DROP TABLE Conversations; --\" TEXT, \"p0\" TEXT, \"select\" BLOB)";
    auto path = make_file(
        "target.db",
        "INSERT INTO Conversations (id, identity, type, displayname) VALUES (1, 'alice', 1, 'A')", schema);
    SkypeDatabase target(path);
    MessageRecord record;
    record.row = make_row({{"id", Value(99)},
                           {"type", Value(61)},
                           {"author", Value("alice")},
                           {"timestamp", Value(5)},
                           {"body_xml", Value("body")},
                           {"a b", Value("spaced")},
                           {"p0", Value("named like a parameter")},
                           {"select", Value("caf\xC3\xA9")}});
    auto ids = target.insert_messages(find_chat(target, 1), std::vector<MessageRecord>{record}, *source,
                                      source_chat);
    ASSERT_EQ(ids.size(), 1u);
    auto rows =
        query_rows(path, "SELECT \"a b\", p0, \"select\", typeof(\"select\") AS t, convo_id FROM Messages");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("a b"), Value("spaced"));
    EXPECT_EQ(rows[0].get("p0"), Value("named like a parameter"));
    EXPECT_EQ(rows[0].get("select"), Value::blob("caf\xE9"));  // Latin-1 bytes again
    EXPECT_EQ(rows[0].get("t"), Value("blob"));
    // The record has no convo_id; it is filled in from the chat passed to the call.
    EXPECT_EQ(rows[0].get("convo_id"), Value(1));
    // Still one row: the text after the quote in the column's name was not run.
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM Conversations").integer(), 1);
}

// Timestamps are 5000 - i, so within a chunk a higher id is earlier and comes first. This makes
// the order of results show where one chunk ends and the next begins.
TEST_F(WriteTest, MessageIdsAreReadInChunksOf999) {
    auto source = make_db("many.db", R"(
INSERT INTO Conversations (id, identity, type, displayname) VALUES (1, 'alice', 1, 'Alice');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2600)
INSERT INTO Messages (id, convo_id, type, author, timestamp) SELECT i, 1, 61, 'alice', 5000 - i FROM n;
UPDATE Messages SET type = 110 WHERE id = 5;)");
    // The table has 2600 messages and 2500 are asked for, so the iterator must also leave out rows
    // that nobody named.
    std::vector<int64_t> ids;
    for (int64_t i = 1; i <= 2500; ++i) ids.push_back(i);
    // SQL logging is on just while the iterator runs, so the log holds its queries. The chunk
    // sizes are counted from them below.
    conf::set("LogSQL", true);
    std::vector<int64_t> seen;
    auto iterator = source->message_iterator(ids);
    while (auto m = iterator.next()) seen.push_back(m->id());
    conf::set("LogSQL", false);

    // Birthday messages (type 110) are not messages; each chunk comes in time order.
    ASSERT_EQ(seen.size(), 2499u);
    // Chunk one is ids 1 to 999, read as 999 down to 1. Without message 5 it gives 998 messages,
    // so id 1 is at index 997 and index 998 starts chunk two at id 1998. The last chunk, 1999 to
    // 2500, ends with 1999.
    EXPECT_EQ(seen.front(), 999);
    EXPECT_EQ(seen[997], 1);
    EXPECT_EQ(seen[998], 1998);
    EXPECT_EQ(seen.back(), 1999);
    std::vector<size_t> chunk_sizes;
    std::string text = log_text();
    // One query reads each chunk.
    for (size_t at = text.find("SQL: SELECT m.* FROM messages"); at != std::string::npos;
         at = text.find("SQL: SELECT m.* FROM messages", at + 1)) {
        // The chunk's ids travel as one JSON list, logged on the line after
        // the SQL: {'ids': '[1,2,...]'}.
        size_t params_at = text.find('\n', at) + 1;
        std::string line = text.substr(params_at, text.find('\n', params_at) - params_at);
        size_t list = line.find("'ids': '[");
        ASSERT_NE(list, std::string::npos) << line;
        size_t end = line.find("]'", list);
        // A list of n ids has n - 1 commas, so one is added: '[1,2,3]' has two commas and three
        // ids. Counting stops at the closing bracket, to leave out commas of later parameters.
        chunk_sizes.push_back(1 + static_cast<size_t>(std::count(line.begin() + static_cast<std::ptrdiff_t>(list),
                                                                 line.begin() + static_cast<std::ptrdiff_t>(end), ',')));
    }
    // 999 + 999 + 502 = 2500. The first chunk counts 999 although it gives 998 messages, since
    // message 5 is asked for and dropped by its type.
    EXPECT_EQ(chunk_sizes, (std::vector<size_t>{999, 999, 502}));

    std::vector<MessageRecord> none;
    // With an empty list the iterator ends at once and does not take "no ids" to mean every
    // message.
    EXPECT_FALSE(source->message_iterator(none).next());
}

// The ids are sorted by the iterator's rules but must come out as SQLite would sort them: nulls,
// then numbers with integers and reals compared by value, then text, then BLOBs.
TEST_F(WriteTest, MessageIdsComeInTheOrderOfSqlitesOrderBy) {
    // Times of every storage class, equal times, a real beside an equal
    // integer, a NULL, and a message of another type.
    auto source = make_db("order.db", R"(
INSERT INTO Conversations (id, identity, type, displayname) VALUES (1, 'alice', 1, 'Alice');
INSERT INTO Messages (id, convo_id, type, timestamp) VALUES
  (1, 1, 61, 20), (2, 1, 61, 10), (3, 1, 61, 20), (4, 1, 61, 'later'), (5, 1, 61, X'00'), (6, 1, 61, NULL),
  (7, 1, 61, 10.5), (8, 1, 61, -3), (9, 1, 110, 1), (10, 1, 61, 'earlier'), (11, 1, 61, 20.0), (12, 1, 61, NULL),
  (13, 1, 61, 1e30), (14, 1, 61, 10), (15, 1, 61, X'');)");
    // Of the 17 entries 14 messages come back: 3 is listed twice and counts once, 9 is of type
    // 110, and 99 does not exist.
    std::vector<int64_t> ids = {15, 3, 14, 1, 12, 7, 2, 9, 10, 5, 3, 13, 8, 6, 11, 4, 99};
    std::vector<int64_t> seen;
    auto iterator = source->message_iterator(ids);
    // An empty list of views marks the end. The id's position is looked up in the iterator's
    // header, because the views carry values without column names.
    for (auto views = iterator.next_views(); !views.empty(); views = iterator.next_views())
        seen.push_back(views[*iterator.header()->index("id")].integer);

    std::vector<int64_t> expected;
    // Lets SQLite sort the same ids, so the expected order does not rest on this test's reading of
    // its rules.
    for (const auto& row : query_rows(dir / "order.db",
                                      "SELECT id FROM Messages WHERE type IN (" + message_types_sql() +
                                          ") AND id IN (15, 3, 14, 1, 12, 7, 2, 9, 10, 5, 3, 13, 8, 6, 11, 4, 99) "
                                          "ORDER BY timestamp"))
        expected.push_back(row.get("id").integer());
    EXPECT_EQ(seen, expected);
    // Written out as well, to pin the ties. Messages 1, 3 and 11 all have time 20, 11 as a real,
    // and come in id order, as do the nulls 6 and 12. The empty BLOB of 15 sorts before the X'00'
    // of 5.
    EXPECT_EQ(seen, (std::vector<int64_t>{6, 12, 8, 2, 14, 7, 1, 3, 11, 13, 10, 4, 15, 5}));
}

TEST_F(WriteTest, SortMessageIdsUnitesInTimeOrderWithinTheChat) {
    auto db = make_db("s.db", R"(
INSERT INTO Conversations (id, identity, type, displayname) VALUES (1, 'a', 1, 'A'), (2, 'b', 1, 'B');
INSERT INTO Messages (id, convo_id, type, timestamp) VALUES (1, 1, 61, 30), (2, 1, 61, 10), (3, 1, 61, 20),
  (4, 2, 61, 15);)");
    auto chat = find_chat(*db, 1);
    // Message 2 is in both lists and is kept once, 4 belongs to the other chat and 77 does not
    // exist. The times 10, 20 and 30 then put the rest in the order 2, 3, 1.
    EXPECT_EQ(db->sort_message_ids(chat, {{1, 2}, {2, 3, 4, 77}}), (std::vector<int64_t>{2, 3, 1}));
    EXPECT_TRUE(db->sort_message_ids(chat, {}).empty());
}

// The conversion goes by the declared type of the column: text becomes bytes where the type is
// BLOB, while empty text, nulls, numbers and values that are BLOBs already pass through unchanged.
TEST_F(WriteTest, BlobsToBinaryConvertsOnlyTextDestinedForBlobColumns) {
    auto db =
        make_db("b.db", "", "CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB, small blob, name TEXT, any)");
    auto columns = db->get_table_columns("t");
    // One case is a column of the table, or a name it lacks, with the value before and after. Each
    // case runs through both forms of the function, the one for a row and the one for a list of
    // values with their names, which must agree.
    struct Case {
        const char* column;
        Value in;
        Value out;
    };
    const Case cases[] = {
        {"data", Value("abc"), Value::blob("abc")},
        {"data", Value("\xC3\xA9\xC3\xBF"), Value::blob("\xE9\xFF")},  // read as Latin-1: its bytes back
        {"data", Value("\xE2\x82\xAC"), Value::blob("\xE2\x82\xAC")},  // beyond Latin-1: UTF-8
        {"data", Value::blob(std::string("\x00\xFF", 2)), Value::blob(std::string("\x00\xFF", 2))},
        {"data", Value(""), Value("")},
        {"data", Value(), Value()},
        {"data", Value(7), Value(7)},
        {"small", Value("x"), Value::blob("x")},  // the type is matched without regard to case
        {"name", Value("abc"), Value("abc")},
        {"any", Value("abc"), Value("abc")},
        {"missing", Value("abc"), Value("abc")},
    };
    for (const auto& c : cases) {
        Row row = make_row({{c.column, c.in}});
        EXPECT_EQ(SkypeDatabase::blobs_to_binary(row, columns).get(c.column), c.out)
            << c.column << " " << c.in.repr();
        EXPECT_EQ(SkypeDatabase::blobs_to_binary(std::vector<Value>{c.in}, {c.column}, columns),
                  std::vector<Value>{c.out});
    }
    // A field named in the list but absent from the row is added as a null; the value that was
    // there, a = 1, is kept.
    auto filled = SkypeDatabase::fill_missing_fields(make_row({{"a", Value(1)}}), {"a", "b"});
    EXPECT_EQ(filled.names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(filled.get("a"), Value(1));
    EXPECT_TRUE(filled.get("b").is_null());
}

// Each table stands for one way of addressing a row: pairs by a key of two columns, nokey by row
// id for want of a key, and blobs by a key whose type differs from the text an editor hands in.
class RowTest : public WriteTest {
protected:
    void SetUp() override {
        WriteTest::SetUp();
        // The pairs key lists its columns as (b, a), the reverse of the table, and both (1, 2) and
        // (2, 1) exist. Code that mixed up the key's order with the table's would therefore change
        // the wrong row, not merely miss.
        path = make_file("rows.db", R"(
INSERT INTO pairs VALUES (1, 1, 'a'), (1, 2, 'b'), (2, 1, 'c');
INSERT INTO nokey VALUES (1, 'x'), (2, 'y');
INSERT INTO blobs VALUES (X'E9FF', X'00', 'v');)",
                         "CREATE TABLE pairs (a INTEGER, b INTEGER, v TEXT, PRIMARY KEY (b, a));"
                         "CREATE TABLE nokey (x INTEGER, y TEXT);"
                         "CREATE TABLE blobs (k BLOB PRIMARY KEY, data BLOB, v TEXT);");
        db = std::make_unique<SkypeDatabase>(path);
    }
    // Gives the whole table as one string, at first "11a 12b 21c ", with a space after each row
    // including the last. Comparing all of it shows that the other rows were left alone, which a
    // look at the changed row would not.
    std::string pairs() {
        std::string out;
        for (const auto& r : query_rows(path, "SELECT a, b, v FROM pairs ORDER BY a, b"))
            out += r.get("a").text() + r.get("b").text() + r.get("v").text() + " ";
        return out;
    }
    fs::path path;
    std::unique_ptr<SkypeDatabase> db;
};

TEST_F(RowTest, TwoColumnKeyAddressesExactlyOneRow) {
    auto rows = db->get_table_rows("pairs");
    Row original = rows[1];  // (1, 2, 'b')
    Row changed = original;
    changed.set("v", Value("B"));
    // The row is found by the key values of the original record, and the new values are taken from
    // the changed one.
    EXPECT_TRUE(db->update_row("pairs", changed, original));
    EXPECT_EQ(pairs(), "11a 12B 21c ");
    EXPECT_TRUE(db->delete_row("pairs", rows[2]));
    EXPECT_EQ(pairs(), "11a 12B ");
    // "derived" is no column of the table. Such extra fields are left out of the statement and do
    // not make the insert fail.
    auto id = db->insert_row(
        "pairs",
        make_row({{"a", Value(3)}, {"b", Value(3)}, {"v", Value("d")}, {"derived", Value("ignored")}}));
    EXPECT_TRUE(id);
    EXPECT_EQ(pairs(), "11a 12B 33d ");
}

// Reads the transfers of a guid between the writes, so a grouping by guid kept from an earlier
// read must not outlive an insert or a delete.
TEST_F(RowTest, AMessagesTransfersFollowWritesToTheirTable) {
    db->create_table("transfers");
    auto transfer = [](int64_t id, const char* guid) {
        return make_row({{"id", Value(id)}, {"chatmsg_guid", Value::blob(guid)},
                         {"filename", Value("f" + std::to_string(id))}});
    };
    auto names = [&](const std::string& guid) {
        std::string out;
        for (const auto& t : db->get_message_transfers(guid)) out += t.get("filename").text() + " ";
        return out;
    };
    ASSERT_TRUE(db->insert_row("transfers", transfer(2, "g1")));
    EXPECT_EQ(names("g1"), "f2 ");
    // Row 1 is inserted after row 2, so the order "f1 f2" that follows cannot come from the order
    // of writing.
    ASSERT_TRUE(db->insert_row("transfers", transfer(1, "g1")));
    ASSERT_TRUE(db->insert_row("transfers", transfer(3, "g2")));
    EXPECT_EQ(names("g1"), "f1 f2 ");  // in id order
    EXPECT_EQ(names("g3"), "");
    EXPECT_TRUE(db->delete_row("transfers", transfer(2, "g1")));
    EXPECT_EQ(names("g1"), "f1 ");
}

// The two values of a row do not identify it in a table without a key, since several rows may hold
// the same ones. Such a call is refused and returns false, unless it names a row id.
TEST_F(RowTest, WithoutKeyOnlyARowIdAddressesARow) {
    conf::set("DBDoBackup", true);
    Row original = make_row({{"x", Value(1)}, {"y", Value("x")}});
    Row changed = make_row({{"x", Value(1)}, {"y", Value("z")}});
    EXPECT_FALSE(db->update_row("nokey", changed, original));
    EXPECT_FALSE(db->delete_row("nokey", original));
    // The backup is made for a write that is going to happen, so the two refused calls leave no
    // file. The last check of the test finds it once real writes have run.
    EXPECT_FALSE(fs::exists(path.string() + ".bak"));
    EXPECT_TRUE(db->update_row("nokey", changed, original, 1));
    // The record passed is that of the first row, but the row id 2 decides: 'y' is deleted and the
    // edited 'z' remains.
    EXPECT_TRUE(db->delete_row("nokey", original, 2));
    auto rows = query_rows(path, "SELECT x, y FROM nokey");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("y"), Value("z"));
    EXPECT_TRUE(fs::exists(path.string() + ".bak"));
}

// Success with nothing to do: update_row() returns true when no column of the table differs, but
// runs no UPDATE and copies no file.
TEST_F(RowTest, UnchangedRowRunsNoStatementAndMakesNoBackup) {
    conf::set("DBDoBackup", true);
    conf::set("LogSQL", true);
    auto rows = db->get_table_rows("pairs");
    Row same = rows[0];
    // A field the table does not have is no change to the row, whatever its value.
    same.set("unknown_column", Value("x"));
    EXPECT_TRUE(db->update_row("pairs", same, rows[0]));
    // A column the prior record lacks counts as changed unless the value is null.
    Row nulls = make_row({{"a", Value(1)}, {"b", Value(1)}, {"v", Value()}});
    EXPECT_TRUE(db->update_row("pairs", nulls, make_row({{"a", Value(1)}, {"b", Value(1)}})));
    EXPECT_FALSE(fs::exists(path.string() + ".bak"));
    EXPECT_EQ(log_text().find("UPDATE"), std::string::npos);
    conf::set("LogSQL", false);
}

TEST_F(RowTest, BlobColumnsStayBlobsWhenEdited) {
    // A grid edits text: the key and the data arrive as the text they were read as.
    Row original = db->get_table_rows("blobs")[0];
    ASSERT_EQ(original.get("k"), Value::blob("\xE9\xFF"));
    // The key X'E9FF' arrives as the two characters those bytes were read as. It has to be turned
    // back into the bytes before the comparison, because SQLite never finds a text equal to a
    // BLOB.
    Row as_text =
        make_row({{"k", Value(original.get("k").text())}, {"data", Value("\x01 new")}, {"v", Value("w")}});
    // The old data is one zero byte, built by length because the literal "\0" would give an empty
    // string.
    Row original_as_text = make_row(
        {{"k", Value(original.get("k").text())}, {"data", Value(std::string(1, '\0'))}, {"v", Value("v")}});
    EXPECT_TRUE(db->update_row("blobs", as_text, original_as_text));
    auto rows = query_rows(path, "SELECT typeof(k) AS tk, typeof(data) AS td, data, v FROM blobs");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("v"), Value("w"));  // the text key found the BLOB key
    EXPECT_EQ(rows[0].get("tk"), Value("blob"));
    EXPECT_EQ(rows[0].get("td"), Value("blob"));
    EXPECT_EQ(rows[0].get("data"), Value::blob("\x01 new"));
    // Deleting takes the same path as updating: the text key is converted to bytes to find the
    // row.
    EXPECT_TRUE(db->delete_row("blobs", as_text));
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM blobs").integer(), 0);
}

// The table's name itself contains a quote and further SQL, and some columns are named like bind
// parameters (":p0", "p1", "PK"). Both the quoting and the pairing of values with parameters must
// hold in insert, update and delete.
TEST_F(WriteTest, HostileTableAndColumnNamesNeitherBreakNorChangeStatements) {
    // The name as it is, with one quote. The CREATE TABLE below writes it with the quote doubled,
    // and the calls get it without quoting, which is left to them.
    const std::string table = "t\"); DROP TABLE keep; --";
    auto path =
        make_file("h.db", "INSERT INTO keep VALUES (1)",
                  "CREATE TABLE keep (x);"
                  "CREATE TABLE \"t\"\"); DROP TABLE keep; --\" ("
                  "\"weird key\" INTEGER PRIMARY KEY, \"a b\" TEXT, \"x); DROP TABLE keep; --\" TEXT, "
                  "\":p0\" TEXT, \"p1\" TEXT, \"PK\" TEXT)");
    SkypeDatabase db(path);
    Row row = make_row({{"weird key", Value(1)},
                        {"a b", Value("one")},
                        {"x); DROP TABLE keep; --", Value("two")},
                        {":p0", Value("three")},
                        {"p1", Value("four")},
                        {"PK", Value("five")}});
    ASSERT_EQ(db.insert_row(table, row), 1);
    // Three of the five text columns change and two do not, so a value bound to the wrong
    // parameter would turn up in a column that should have kept its own.
    Row changed = row;
    changed.set("a b", Value("ONE"));
    changed.set(":p0", Value("THREE"));
    changed.set("PK", Value("FIVE"));
    EXPECT_TRUE(db.update_row(table, changed, row));
    auto rows = db.get_table_rows(table);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("a b"), Value("ONE"));
    EXPECT_EQ(rows[0].get("x); DROP TABLE keep; --"), Value("two"));
    EXPECT_EQ(rows[0].get(":p0"), Value("THREE"));
    EXPECT_EQ(rows[0].get("p1"), Value("four"));
    EXPECT_EQ(rows[0].get("PK"), Value("FIVE"));
    EXPECT_TRUE(db.delete_row(table, changed));
    EXPECT_TRUE(db.get_table_rows(table, true).empty());
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM keep").integer(), 1);
}

TEST_F(WriteTest, WritesRunWithTheFilesSchemaUntrusted) {
    // Triggers and views of a foreign file cannot call functions with side effects.
    auto path = make_file("u.db");
    SkypeDatabase db(path);
    ASSERT_TRUE(db.insert_row("contacts", make_row({{"skypename", Value("x")}})));
    // Asked on the same connection after a write, since the setting belongs to the connection and
    // is not stored in the file.
    EXPECT_EQ(db.execute("PRAGMA trusted_schema")->next()->values()[0], Value(0));
}

// After close() each write reports that nothing was done, by an empty result or false, and does
// not throw.
TEST_F(WriteTest, ClosedDatabaseWritesNothing) {
    auto source = make_db("s.db", SOURCE);
    auto chat = find_chat(*source, 5);
    auto path = make_file("t.db");
    SkypeDatabase db(path);
    db.close();
    EXPECT_FALSE(db.insert_conversation(chat, *source));
    EXPECT_TRUE(db.insert_messages(chat, std::vector<int64_t>{10}, *source, chat).empty());
    EXPECT_FALSE(db.insert_row("messages", make_row({{"id", Value(1)}})));
    EXPECT_FALSE(db.update_row("messages", make_row({{"id", Value(1)}}), Row()));
    EXPECT_FALSE(db.delete_row("messages", make_row({{"id", Value(1)}})));
    EXPECT_TRUE(db.delete_data({chat}).empty());
    // This call gives no result to check, so the count read from the file has to show that nothing
    // was written.
    db.insert_account(*source->account());
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM Accounts").integer(), 0);
}

// Chats 2 and 3 are one group chat: 2 is its newer entry, 3 the older one.
std::string delete_fixture_sql() {
    // The identity of chat 2 contains chat 3's identity in base64 between "19:" and
    // "@thread.skype", and this is what links the two entries. It has to be computed, which is why
    // this is a function and not a constant like SOURCE.
    return R"(
INSERT INTO Accounts (id, skypename, fullname) VALUES (1, 'me', 'Me');
INSERT INTO Contacts (id, skypename, pstnnumber, fullname) VALUES (1, 'alice', NULL, 'Alice'), (2, 'bob', NULL, 'Bob'),
  (3, NULL, '+100', 'Phone');
INSERT INTO Conversations (id, identity, type, displayname) VALUES (1, 'alice', 1, 'Alice'),
  (2, '19:)" +
           b64encode("#me/$bob;old") + R"(@thread.skype', 2, 'Group'), (3, '#me/$bob;old', 2, 'Old group');
INSERT INTO Participants (convo_id, identity) VALUES (1, 'alice'), (1, 'me'), (2, 'alice'), (2, 'bob'), (2, 'me'),
  (3, 'bob'), (3, 'me');
INSERT INTO Messages (id, convo_id, author, type, timestamp, chatname) VALUES (1, 1, 'alice', 61, 100, 'c1'),
  (2, 1, 'me', 61, 101, 'c1'), (3, 2, 'alice', 61, 102, 'c2'), (4, 2, 'bob', 61, 103, 'c2'),
  (5, 3, 'bob', 61, 104, 'c3'), (6, 3, 'alice', 61, 105, 'c3');
INSERT INTO Chats (id, name, conv_dbid) VALUES (1, 'c1', 1), (2, 'c2', 2), (3, 'c3', 3);
INSERT INTO ChatMembers (chatname, identity) VALUES ('c1', 'alice'), ('c1', 'me'), ('c2', 'bob'), ('c3', 'bob');
INSERT INTO MessageAnnotations (message_id, author) VALUES (4, 'alice'), (2, 'bob'), (3, 'bob');
INSERT INTO Transfers (convo_id, partner_handle) VALUES (1, 'alice'), (2, 'bob');
INSERT INTO SMSes (chatmsg_id, convo_name, target_numbers) VALUES (1, NULL, NULL), (NULL, 'alice', NULL),
  (NULL, NULL, ' alice '), (NULL, 'bob', NULL), (NULL, '#me/$bob;old', NULL);
INSERT INTO Calls (id, host_identity, conv_dbid, name) VALUES (1, 'alice', 1, 'call1'), (2, 'bob', 2, 'call2'),
  (3, 'bob', NULL, 'call3');
INSERT INTO CallMembers (call_db_id, call_name, identity) VALUES (1, 'call1', 'bob'), (2, 'call2', 'alice'),
  (2, 'call2', 'bob'), (3, 'call3', 'bob');
INSERT INTO ContactGroups (id, given_displayname, members) VALUES (1, 'Friends', 'alice bob'), (2, 'Solo', 'bob');
INSERT INTO Alerts (partner_name) VALUES ('alice'), ('bob');
INSERT INTO Videos (convo_id) VALUES (2);
INSERT INTO Voicemails (convo_id, partner_handle) VALUES (3, 'bob'), (NULL, 'alice');
)";
}

// A row goes if it names alice or hangs on a row that does. Her messages are 1, 3 and 6; of the
// annotations, one is by her on message 4 and one by bob on her message 3. The SMSes are the one
// on message 1, the one in her conversation, and the one with her among its target numbers.
TEST_F(WriteTest, DeletingAContactDeletesEveryRowThatRefersToIt) {
    auto path = make_file("d.db", delete_fixture_sql());
    SkypeDatabase db(path);
    // Loads the groups before the deletion, so that the check at the end sees whether the cached
    // ones were renewed.
    db.get_contactgroups();
    auto alice = db.get_contact("alice");
    ASSERT_TRUE(alice);
    auto counts = db.delete_data({}, {alice});
    std::map<std::string, int64_t> expected = {
        {"Alerts", 1},
        {"CallMembers", 2},
        {"Calls", 2},
        {"ChatMembers", 1},
        {"Contacts", 1},
        {"Messages", 3},
        {"MessageAnnotations", 2},
        {"Participants", 2},
        {"SMSes", 3},
        {"Transfers", 1},
        {"Voicemails", 1},
    };
    // The whole map is compared, so a table missing from it lost no rows. Conversations is not
    // there: the chat with alice stays. ContactGroups is not either, as its rows are edited and
    // not deleted.
    EXPECT_EQ(counts, expected);
    // Alice hosted call 1 and was a member of call 2, and both are gone. Call 3 names bob alone.
    EXPECT_EQ(texts(query_rows(path, "SELECT id FROM Calls"), "id"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM Messages WHERE author = 'alice'").integer(), 0);
    EXPECT_EQ(texts(query_rows(path, "SELECT members FROM ContactGroups ORDER BY id"), "members"),
              (std::vector<std::string>{"bob", "bob"}));
    // The caches forget the contact; the table list has fresh counts.
    EXPECT_FALSE(db.get_contact("alice"));
    EXPECT_EQ(db.get_contacts().size(), 2u);
    // Six messages less three. The count comes from the table list held in memory, which the
    // deletion has to refresh.
    EXPECT_EQ(db.get_table("messages")->rows, 3);
    EXPECT_EQ(db.get_contactgroups()[0].get("members"), Value("bob"));
    std::string log = log_text();
    EXPECT_NE(log.find("Deleting 1 contact: Alice."), std::string::npos);
    EXPECT_NE(log.find("Deleted from Messages: 3 rows."), std::string::npos);
}

// Passing the newer entry must be enough: the older one is reached through linked_chat, and the
// rows of both go.
TEST_F(WriteTest, DeletingALinkedChatDeletesBothEntries) {
    auto path = make_file("d.db", delete_fixture_sql());
    SkypeDatabase db(path);
    auto chats = db.get_conversations();
    // The file has three conversations but the list has two, because the older entry of the group
    // is held by the newer one and not listed by itself.
    ASSERT_EQ(chats.size(), 2u);
    auto group = find_chat(db, 2);
    ASSERT_TRUE(group && group->linked_chat);
    Row message = make_row(
        {{"id", Value(3)}, {"convo_id", Value(2)}, {"author", Value("alice")}, {"timestamp", Value(102)}});
    ASSERT_TRUE(db.store_shared_file(message, "bytes", {}));
    // The path is taken before the deletion, while the row that leads to it still exists; the file
    // on disk is checked through it afterwards.
    auto file = db.get_shared_file_path(3);
    ASSERT_TRUE(file && fs::exists(*file));

    auto counts = db.delete_data({group});
    std::map<std::string, int64_t> expected = {
        {"CallMembers", 2},    {"Calls", 1},         {"ChatMembers", 2},
        {"Chats", 2},          {"Conversations", 2}, {"MessageAnnotations", 2},
        {"Messages", 4},       {"Participants", 5},  {"SMSes", 1},
        {"Transfers", 1},      {"Videos", 1},        {"Voicemails", 1},
        {"_shared_files_", 1},
    };
    // The counts join both entries: two messages each make 4, and three and two participants make
    // 5. The single SMS names the old identity, the voicemail belongs to chat 3, the video to chat
    // 2. Call 3 has no conversation and stays, though bob hosts it.
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(texts(query_rows(path, "SELECT id FROM Conversations"), "id"), (std::vector<std::string>{"1"}));
    // Deleting the row of a shared file removes its content from disk too, or nothing would refer
    // to the file any more.
    EXPECT_FALSE(fs::exists(*file));
    EXPECT_EQ(db.get_conversations().size(), 1u);
    // The log counts the linked pair as one conversation, under the newer entry's name, although
    // two rows were deleted.
    EXPECT_NE(log_text().find("Deleting 1 conversation: group chat \"Group\"."), std::string::npos);
}

}  // namespace
}  // namespace parlaverse
