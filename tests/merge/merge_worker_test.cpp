// The merge worker on small hand-written databases: the time rule, pairing,
// the account under its alias, new chats, participants, shared files and
// stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "core/util.h"
#include "db/write_fixture.h"
#include "merge/merge_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// Table test of match_time with times in seconds. A pair matches when the gap, after whole hours
// are taken off, leaves less than the slack, and the gap is no more than 24 hours. For 2 h 2 min
// 59 s, 7379 - 7200 leaves 179, a match; 1 h 59 min 50 s leaves 3590 above one hour, so being just
// short of a whole hour does not count.
TEST(MatchTime, FollowsTheWholeHourRuleWithSlack) {
    // Times are optional because a message row may have a NULL timestamp; a missing time on either
    // side must not match, even against 0.
    struct Case {
        std::optional<double> t1, t2;
        bool match;
    };
    // Doubles rather than integers, so that the table can hold 179.5 and show that fractions are
    // not rounded up to the slack.
    const double h = 3600, m = 60;
    const Case cases[] = {
        {1000, 1000, true},                // equal
        {0, 2 * h + 2 * m + 59, true},     // 2 h 2 min 59 s
        {2 * h + 2 * m + 59, 0, true},     // either order
        {0, 1 * h + 59 * m + 50, false},   // 1 h 59 min 50 s
        {0, 24 * h, true},                 // exactly 24 h
        {0, 24 * h + 1 * m, false},        // 24 h 1 min
        {10 * h, 12 * h + 2 * m, true},    // 10:00:00 and 12:02:00
        {10 * h, 11 * h + 59 * m, false},  // 10:00:00 and 11:59:00
        {0, 179.5, true},                  // fractions kept
        {0, 180, false},                   // the slack is exclusive
        {std::nullopt, 0, false},          // a missing time
        {0, std::nullopt, false},
    };
    // The failure text prints -1 for a missing time; the tested call still receives the empty
    // optional.
    for (const auto& c : cases)
        EXPECT_EQ(match_time(c.t1, c.t2, MergeThread::TIME_SLACK), c.match)
            << (c.t1 ? *c.t1 : -1) << " vs " << (c.t2 ? *c.t2 : -1);
}

// 2024-01-10 00:00 UTC; the tests run with TZ=UTC.
constexpr int64_t D = 1704844800;

// Gives a time of the test day as decimal text to splice into the SQL below. Offsets may run past
// midnight: at(24 * 3600 + 1800) is 00:30 on the next day.
std::string at(int64_t seconds) { return std::to_string(D + seconds); }

// The left database: account "me" without alias. Chats: Alice (time-rule
// cases), a group with an extra participant, a new chat with Bob, Carol
// (whose contact only the left has) and Dave (no messages, an extra
// participant).
const std::string LEFT = R"(
INSERT INTO Accounts (id, skypename) VALUES (1, 'me');
INSERT INTO Contacts (id, type, skypename, fullname) VALUES (1, 1, 'alice', 'Alice'), (2, 1, 'carol', 'Carol');
INSERT INTO Conversations (id, identity, type, displayname) VALUES
  (1, 'alice', 1, 'Alice'), (2, '19:group@thread.skype', 2, 'Group'), (3, 'bob', 1, 'Bob New'),
  (4, 'carol', 1, 'Carol'), (5, 'dave', 1, 'Dave');
INSERT INTO Participants (id, convo_id, identity) VALUES
  (1, 1, 'alice'), (2, 1, 'me'), (3, 2, 'alice'), (4, 2, 'me'), (5, 2, 'carol'), (6, 3, 'bob'), (7, 3, 'me'),
  (8, 4, 'carol'), (9, 4, 'me'), (10, 5, 'dave'), (11, 5, 'me');
INSERT INTO Messages (id, convo_id, type, author, timestamp, body_xml, guid) VALUES
  (101, 1, 61, 'alice', )" +
                         at(10 * 3600) + R"(, 'shifted', X'0101'),
  (102, 1, 61, 'alice', )" +
                         at(10 * 3600) + R"(, 'late', X'0102'),
  (103, 1, 61, 'me', )" + at(23 * 3600 + 1800) +
                         R"(, 'evening', X'0103'),
  (104, 1, 61, 'me', )" + at(5 * 3600) +
                         R"(, 'alias', X'0104'),
  (105, 1, 61, 'alice', NULL, 'no time', X'0105'),
  (106, 1, 61, 'alice', )" +
                         at(6 * 3600) + R"(, 'only left', X'0106'),
  (111, 2, 61, 'alice', )" +
                         at(3600) + R"(, 'group hello', X'0111'),
  (131, 3, 61, 'bob', )" +
                         at(3 * 3600) + R"(, 'new one', X'0131'),
  (132, 3, 61, 'me', )" + at(4 * 3600) +
                         R"(, 'new two', X'0132'),
  (141, 4, 61, 'carol', )" +
                         at(2 * 3600) + R"(, 'hi carol', X'0141');
)";

// The right database: the same account with an e-mail alias, under which it
// wrote "alias"; Alice's chat with the time-shifted copies and a message of
// its own; no Bob chat; Carol without a contact row.
const std::string RIGHT = R"(
INSERT INTO Accounts (id, skypename, liveid_membername) VALUES (1, 'me', 'me@example.com');
INSERT INTO Contacts (id, type, skypename, fullname) VALUES (1, 1, 'alice', 'Alice');
INSERT INTO Conversations (id, identity, type, displayname) VALUES
  (11, 'alice', 1, 'Alice'), (12, '19:group@thread.skype', 2, 'Group'), (14, 'carol', 1, 'Carol'),
  (15, 'dave', 1, 'Dave');
INSERT INTO Participants (id, convo_id, identity) VALUES
  (1, 11, 'alice'), (2, 11, 'me'), (3, 12, 'alice'), (4, 12, 'me'), (5, 14, 'carol'), (6, 14, 'me'),
  (7, 15, 'me');
INSERT INTO Messages (id, convo_id, type, author, timestamp, body_xml, guid) VALUES
  (201, 11, 61, 'alice', )" +
                          at(12 * 3600 + 120) + R"(, 'shifted', X'0201'),
  (202, 11, 61, 'alice', )" +
                          at(11 * 3600 + 59 * 60) + R"(, 'late', X'0202'),
  (203, 11, 61, 'me', )" + at(24 * 3600 + 1800) +
                          R"(, 'evening', X'0203'),
  (204, 11, 61, 'me@example.com', )" +
                          at(5 * 3600) + R"(, 'alias', X'0204'),
  (205, 11, 61, 'alice', )" +
                          at(7 * 3600) + R"(, 'right only', X'0205'),
  (211, 12, 61, 'alice', )" +
                          at(3600) + R"(, 'group hello', X'0211'),
  (241, 14, 61, 'carol', )" +
                          at(2 * 3600) + R"(, 'hi carol', X'0241');
)";

// Gives each test its own pair of database files built from LEFT and RIGHT, so a test may merge
// into the right one freely. The helpers run a work item to its final record and index the scan's
// findings by chat title, which lets the tests check single chats whatever the order of the
// records.
class MergeWorkerTest : public test::WriteTest {
protected:
    // The base fixture is set up first because the databases are created through its helpers. The
    // right file's path is kept as well, so that tests can reopen it and check what was really
    // written rather than what an open connection holds.
    void SetUp() override {
        WriteTest::SetUp();
        left = std::shared_ptr<SkypeDatabase>(make_db("left.db", LEFT));
        right_path = make_file("right.db", RIGHT);
        right = std::make_shared<SkypeDatabase>(right_path);
    }

    WorkRecord item(const std::string& type, const std::shared_ptr<SkypeDatabase>& db1,
                    const std::shared_ptr<SkypeDatabase>& db2) {
        return test::work_item(type, db1, db2);
    }
    // Hides test::run_work inside the fixture, so the call in the body has to be qualified;
    // unqualified, it would call itself.
    static std::vector<WorkRecord> run_work(WorkRecord w,
                                            const std::function<void(MergeThread&)>& on_chunk = {}) {
        return test::run_work(std::move(w), on_chunk);
    }

    // Keyed by the left chat's title, so titles must be unique within a test's left database:
    // emplace keeps the first entry and drops later ones with the same title. Tests should check
    // count() before using operator[], which would add an empty entry for a missing chat.
    static std::map<std::string, DiffEntry> entries_of(const std::vector<WorkRecord>& records) {
        std::map<std::string, DiffEntry> found;
        for (const auto& e : test::scan_entries(records)) found.emplace(e.chat.c1->title, e);
        return found;
    }
    static std::string all_output(const std::vector<WorkRecord>& records) {
        return test::all_output(records);
    }

    // Keeps the order of the diff, so comparisons with a literal list check order as well as
    // content.
    static std::vector<std::string> identities(const ChatDiff& diff) {
        std::vector<std::string> ids;
        for (const auto& p : diff.participants) ids.push_back(p.identity());
        return ids;
    }

    // Shared pointers because the work records hold the databases too, while the test goes on
    // using them after the worker has ended.
    std::shared_ptr<SkypeDatabase> left, right;
    fs::path right_path;
};

// Scans left against right without copying and checks the findings chat by chat, then the HTML
// output and the progress counts. The expected values follow from the rows of LEFT and RIGHT, so a
// row added there changes several numbers here.
TEST_F(MergeWorkerTest, ScanAppliesTheTimeRuleDayBucketsAndTheAccountAlias) {
    auto records = run_work(item("diff_left", left, right));
    ASSERT_FALSE(records.empty());
    const WorkRecord& last = records.back();
    EXPECT_TRUE(last.value_or("done", false));
    EXPECT_FALSE(last.has("error")) << last.value_or<std::string>("error", "");

    auto found = entries_of(records);
    // Shifted by two hours and two minutes, across midnight, and under the
    // alias: matched. Eleven fifty-nine and the left-only one: new. Without
    // a time: neither.
    ASSERT_TRUE(found.count("Alice"));
    // In order of time, not of id: 106 is at 06:00 and 102 at 10:00. Message 101 is missing
    // because 10:00 against 12:02 leaves 120 seconds over two hours, while 102 against 11:59
    // leaves 3540 over one hour. 103 matches at exactly one hour.
    EXPECT_EQ(found["Alice"].diff.messages, (std::vector<int64_t>{106, 102}));
    EXPECT_TRUE(found["Alice"].diff.participants.empty());

    ASSERT_TRUE(found.count("Bob New"));
    // A null right side is what marks a chat as new.
    EXPECT_FALSE(found["Bob New"].chat.c2);
    EXPECT_EQ(found["Bob New"].diff.messages, (std::vector<int64_t>{131, 132}));
    // A new chat lists its whole membership, the account itself included: bob and me.
    EXPECT_EQ(found["Bob New"].diff.participants.size(), 2u);

    // Only participants differ: counted while the left chat has messages.
    ASSERT_TRUE(found.count("Group"));
    EXPECT_TRUE(found["Group"].diff.messages.empty());
    EXPECT_EQ(identities(found["Group"].diff), std::vector<std::string>{"carol"});
    ASSERT_TRUE(found.count("Carol"));
    // The right chat already has carol as a participant; she is listed because the right database
    // has no contact row for her.
    EXPECT_EQ(identities(found["Carol"].diff), std::vector<std::string>{"carol"});
    // Dave's chat does lack a participant on the right, but it has no messages on the left, so it
    // yields no entry.
    EXPECT_FALSE(found.count("Dave"));
    // Alice, Bob New, Group and Carol. The count holds because each operator[] lookup above came
    // after an ASSERT that the key exists, so none of them added an entry.
    EXPECT_EQ(found.size(), 4u);

    std::string output = all_output(records);
    EXPECT_NE(output.find(">Chat with Alice</font></a>, 2 new messages, 0 new participants.<br />"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(">Chat with Bob New</font></a> - new chat, 2 messages.<br />"), std::string::npos)
        << output;
    // The group's title is wrapped in quotes that arrive escaped as &quot;, since the output is
    // HTML. The singular "1 new participant" is checked here, the plural in Alice's line.
    EXPECT_NE(output.find(">Group chat &quot;Group&quot;</font></a>, no messages, 1 new participant.<br />"),
              std::string::npos)
        << output;

    // Progress: the sum of both sides' counts walked in full.
    EXPECT_EQ(last.value_or<int64_t>("count", -1), 10 + 7);
    // All five left chats are counted, Dave's too, although it gives no entry. The default of -1
    // makes a missing field fail instead of passing as zero.
    EXPECT_EQ(last.value_or<int64_t>("chatcount", -1), 5);
}

// Builds two databases with one chat each, in which case i is a single message on either side, and
// scans them once. A case that should not match must show up as its left message id in the diff.
TEST_F(MergeWorkerTest, MessagesMatchByTheirTextWhateverTheirMarkup) {
    // One message on each side per case, each case on its own day, the
    // right one two hours later: matched when their texts agree.
    struct Side {
        // The identities, edited and guid fields are pasted into the INSERT as they are, so they
        // must be valid SQL: a quoted string, a blob literal or NULL. The body is plain text and
        // gets quoted later.
        int type;
        const char* body;
        const char* identities;  // SQL
        const char* edited;      // SQL for edited_timestamp
        // NULL by default, so that a case is tied to a Transfers row only when it asks for one.
        const char* guid = "NULL";
    };
    struct Case {
        const char* what;
        Side left, right;
        bool match;
    };
    // The two bodies differ in the file name alone; index and size are equal, so the name has to
    // decide.
    const char* file_a = "<files><file index=\"0\" size=\"5\">a.txt</file></files>";
    const char* file_b = "<files><file index=\"0\" size=\"5\">b.txt</file></files>";
    // For empty bodies the edit mark counts but not its value: 1700000000 against 1700000500
    // matches, while an edit time against NULL does not.
    const Case cases[] = {
        {"same body", {61, "see you", "NULL", "NULL"}, {61, "see you", "NULL", "NULL"}, true},
        {"other body", {61, "see you", "NULL", "NULL"}, {61, "see ya", "NULL", "NULL"}, false},
        {"escaped alike", {61, "it&apos;s", "NULL", "NULL"}, {61, "it's", "NULL", "NULL"}, true},
        {"bold is not plain", {61, "<b>hey</b>", "NULL", "NULL"}, {61, "hey", "NULL", "NULL"}, false},
        {"same text, other type", {60, "joined", "NULL", "NULL"}, {61, "joined", "NULL", "NULL"}, true},
        {"removed or empty", {61, "", "NULL", "1700000000"}, {61, "", "NULL", "NULL"}, false},
        {"removed alike", {61, "", "NULL", "1700000000"}, {61, "", "NULL", "1700000500"}, true},
        {"same people", {10, "", "'bob carol'", "NULL"}, {10, "", "'bob carol'", "NULL"}, true},
        {"other people", {10, "", "'bob carol'", "NULL"}, {10, "", "'bob'", "NULL"}, false},
        {"same file", {68, file_a, "NULL", "NULL"}, {68, file_a, "NULL", "NULL"}, true},
        {"other file", {68, file_a, "NULL", "NULL"}, {68, file_b, "NULL", "NULL"}, false},
        // The same body, but each database's transfer row names another file.
        {"same body, other transfers", {68, file_a, "NULL", "NULL", "X'AA'"}, {68, file_a, "NULL", "NULL", "X'AA'"},
         false},
    };
    // The order of values must follow the column list in insert below. The body goes through
    // format_sql_value because some hold an apostrophe, as in it's.
    auto values = [](int64_t id, int64_t convo, int64_t time, const Side& side) {
        return "(" + std::to_string(id) + ", " + std::to_string(convo) + ", " + std::to_string(side.type) +
               ", 'alice', " + std::to_string(time) + ", " + format_sql_value(Value(side.body)) + ", " +
               side.identities + ", " + side.edited + ", " + side.guid + ")";
    };
    const std::string chat = "INSERT INTO Accounts (id, skypename) VALUES (1, 'me');"
                             "INSERT INTO Conversations (id, identity, type, displayname) VALUES (1, 'alice', 1, 'Alice');";
    // Both databases use the same guid and index but their own file name. Only the last case
    // carries X'AA', so it alone is affected, and there the transfer's name has to outweigh the
    // equal bodies.
    auto transfer = [](const char* name) {
        return std::string("INSERT INTO Transfers (id, chatmsg_guid, chatmsg_index, filename) VALUES (1, X'AA', 0, '") +
               name + "');";
    };
    const std::string insert = "INSERT INTO Messages (id, convo_id, type, author, timestamp, body_xml, identities, "
                               "edited_timestamp, guid) VALUES ";
    std::string left_rows, right_rows;
    std::vector<int64_t> unmatched;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Cases lie four days apart, well beyond the 24 hours a match can span, so a message
        // cannot pair with another case's. Case 2 has left id 102 at D plus 8 days, and right id
        // 202 two hours later.
        int64_t id = 100 + static_cast<int64_t>(i), time = D + static_cast<int64_t>(i) * 4 * 86400;
        left_rows += (i ? ", " : "") + values(id, 1, time, cases[i].left);
        right_rows += (i ? ", " : "") + values(id + 100, 1, time + 2 * 3600, cases[i].right);
        // Collected in rising id, which is also rising time, so the list can be compared directly
        // with the diff. It ends up as 101, 103, 105, 108, 110 and 111.
        if (!cases[i].match) unmatched.push_back(id);
    }
    auto db1 =
        std::shared_ptr<SkypeDatabase>(make_db("texts1.db", chat + transfer("left.txt") + insert + left_rows + ";"));
    auto db2 =
        std::shared_ptr<SkypeDatabase>(make_db("texts2.db", chat + transfer("right.txt") + insert + right_rows + ";"));
    auto found = entries_of(run_work(item("diff_left", db1, db2)));
    ASSERT_TRUE(found.count("Alice"));
    auto messages = found["Alice"].diff.messages;
    // Checks case by case first, so that a failure names the case; the whole-list comparison
    // afterwards also catches duplicates, strange ids and a wrong order.
    for (size_t i = 0; i < std::size(cases); ++i) {
        bool missing = std::count(messages.begin(), messages.end(), 100 + static_cast<int64_t>(i)) > 0;
        EXPECT_EQ(missing, !cases[i].match) << cases[i].what;
    }
    EXPECT_EQ(messages, unmatched);
}

// Scans and merges in one work item, then checks the result through new connections to the file
// and repeats both scan and merge to show that the copied rows now match their sources.
TEST_F(MergeWorkerTest, ScanAndMergeCopiesDifferencesAndThenFindsNothing) {
    auto records = run_work(item("diff_merge_left", left, right));
    const WorkRecord& last = records.back();
    ASSERT_FALSE(last.has("error")) << last.value_or<std::string>("error", "");
    // Messages 102, 106, 131 and 132 make four. The four participants are Bob's chat with two,
    // carol in the group, and carol in her own chat, who counts although only her contact row is
    // copied.
    EXPECT_EQ(last.value_or<std::string>("output", ""),
              "Merged 4 new messages and 4 new participants\n\nto " + right->filename() + ".");
    std::string output = all_output(records);
    EXPECT_NE(output.find("Merged chat with Bob New - new chat, 2 messages, 2 participants."),
              std::string::npos)
        << output;
    int diffs = 0;
    // Adds 1 for each record with a diff. Four are expected, one per differing chat: Alice, Bob
    // New, Group and Carol.
    for (const auto& r : records) diffs += r.has("diff");
    EXPECT_EQ(diffs, 4);

    // Written to the file, in whole: a fresh connection sees the rows.
    EXPECT_EQ(query_value(right_path, "SELECT COUNT(*) FROM Messages").integer(), 7 + 4);
    EXPECT_EQ(query_value(right_path, "SELECT COUNT(*) FROM Conversations WHERE identity = 'bob'").integer(),
              1);
    // Carol is in her chat once; her contact row came along instead.
    EXPECT_EQ(query_value(right_path, "SELECT COUNT(*) FROM Participants WHERE convo_id = 14").integer(), 2);
    EXPECT_EQ(query_value(right_path, "SELECT COUNT(*) FROM Contacts WHERE skypename = 'carol'").integer(),
              1);
    // One row was already in her own chat 14; the other was added to the group, chat 12.
    EXPECT_EQ(query_value(right_path, "SELECT COUNT(*) FROM Participants WHERE identity = 'carol'").integer(),
              2);

    // A fresh look at the right database finds nothing more.
    auto fresh = std::make_shared<SkypeDatabase>(right_path);
    auto again = run_work(item("diff_left", left, fresh));
    EXPECT_TRUE(entries_of(again).empty()) << all_output(again);
    // Merging again must report that there is nothing new and leave the row count alone, so
    // repeating a merge does not duplicate messages.
    auto merged_again = run_work(item("diff_merge_left", left, fresh));
    EXPECT_EQ(merged_again.back().value_or<std::string>("output", ""),
              "Nothing new to merge from " + left->filename() + " to " + fresh->filename() + ".");
    EXPECT_EQ(query_value(right_path, "SELECT COUNT(*) FROM Messages").integer(), 7 + 4);
}

// Feeds entries from an earlier scan back in as a merge item, as when a user picks some of the
// found chats. Only the chosen chats are merged, in the order given, so Bob New comes before Alice
// here.
TEST_F(MergeWorkerTest, MergeCopiesEarlierFindings) {
    auto found = entries_of(run_work(item("diff_left", left, right)));
    std::vector<DiffEntry> chosen{found["Bob New"], found["Alice"]};
    WorkRecord w = item("merge_left", left, right);
    w.set("chats", chosen);
    auto records = run_work(w);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].value_or<std::string>("output", ""),
              "Merged chat with Bob New - new chat, 2 messages.");
    // Each chat's record also announces the chat that follows it.
    EXPECT_EQ(records[0].value_or<std::string>("status", ""), "Merging chat with Alice.");
    EXPECT_EQ(records[1].value_or<std::string>("output", ""), "Merged chat with Alice, 2 new messages.");
    // Runs on across chats: two messages from Bob New and two from Alice.
    EXPECT_EQ(records[1].value_or<int64_t>("index", 0), 4);
    // The two participants are both from Bob New, as Alice's chat had none to add; the group's
    // carol is left out because that chat was not chosen.
    EXPECT_EQ(records[2].value_or<std::string>("output", ""),
              "Merged 4 new messages and 2 new participants\n\n to " + right->filename() + ".");

    WorkRecord none = item("merge_left", left, right);
    // The list is present but empty, which must end in an ordinary final record with its own text.
    none.set("chats", std::vector<DiffEntry>{});
    EXPECT_EQ(run_work(none).back().value_or<std::string>("output", ""), "Nothing to merge.");
}

// Stores files on two left messages, one already matched on the right and one new, then merges
// with sharing off and again with it on. The first merge has to copy message 106 without its file,
// since the second part relies on finding both messages on the right with their files still
// missing.
TEST_F(MergeWorkerTest, SharedFilesFollowTheSetting) {
    // Returns nothing because ASSERT_TRUE leaves the enclosing function with a bare return.
    auto store = [&](int64_t id, const std::string& content) {
        auto row =
            left->execute("SELECT * FROM Messages WHERE id = ?", std::vector<Value>{Value(id)})->next();
        ASSERT_TRUE(row);
        ShareMetadata meta;
        meta.filename = "f" + std::to_string(id) + ".txt";
        meta.category = "file";
        ASSERT_TRUE(left->store_shared_file(*row, content, meta));
    };
    store(101, "matched message's file");  // its message exists on the right as 201
    store(106, "new message's file");

    // Given no work and never started on an item, so it needs no callback; it serves to call
    // get_chat_diff_left directly on the test's thread. It is built before the setting changes and
    // used under both values, so the setting must be read at each call.
    MergeThread probe(nullptr);
    auto chats = left->get_conversations();
    auto right_chats = right->get_conversations();
    left->get_conversations_stats(chats);
    right->get_conversations_stats(right_chats);
    ComparedChat alice;
    for (const auto& cc : MergeThread::pair_chats(chats, right_chats))
        if (cc.c1->identity == "alice") alice = cc;
    ASSERT_TRUE(alice.c2);

    conf::set("ShareDirectoryEnabled", false);
    EXPECT_TRUE(probe.get_chat_diff_left(alice, *left, *right).shared_files.empty());
    auto off = run_work(item("diff_merge_left", left, right));
    EXPECT_EQ(off.back().value_or<std::string>("output", "").find("shared file"), std::string::npos);
    // With sharing off, not even an empty share directory may appear beside the right database.
    EXPECT_FALSE(fs::exists(right->get_share_path()));

    conf::set("ShareDirectoryEnabled", true);
    // Reopened and listed anew, so that the pair built below refers to chats of this connection,
    // with the messages the first merge added.
    auto fresh = std::make_shared<SkypeDatabase>(right_path);
    right_chats = fresh->get_conversations();
    fresh->get_conversations_stats(right_chats);
    for (const auto& cc : MergeThread::pair_chats(chats, right_chats))
        if (cc.c1->identity == "alice") alice = cc;
    // Both messages exist on the right now (106 was copied without its
    // file): each file goes to its matching right message.
    ChatDiff diff = probe.get_chat_diff_left(alice, *left, *fresh);
    ASSERT_EQ(diff.shared_files.size(), 2u);
    EXPECT_TRUE(diff.messages.empty());
    std::map<int64_t, Value> targets;
    for (const auto& f : diff.shared_files) targets[f.get("msg_id").integer()] = f.get("msg_id2");
    // Left 101 at 10:00 matched right 201 at 12:02, so the file goes to 201.
    EXPECT_EQ(targets[101], Value(201));
    // The id given to the copy of 106 is not known in advance, so it is enough that a target was
    // found.
    EXPECT_FALSE(targets[106].is_null());

    auto on = run_work(item("diff_merge_left", left, fresh));
    EXPECT_NE(on.back().value_or<std::string>("output", "").find("2 new shared files"), std::string::npos)
        << on.back().value_or<std::string>("output", "");
    auto copied = fresh->get_shared_file_content(201);
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, "matched message's file");
    EXPECT_EQ(fresh->get_share_path().parent_path(), right_path.parent_path());
}

// First checks that a file follows its message into a newly created chat, then makes the right
// database refuse one message and checks that the merge of that chat is undone as a whole.
TEST_F(MergeWorkerTest, NewChatBringsItsFilesAndAFailedChatLeavesNothingHalfDone) {
    auto row = left->execute("SELECT * FROM Messages WHERE id = 131")->next();
    ASSERT_TRUE(row);
    ASSERT_TRUE(left->store_shared_file(*row, "bob's picture", ShareMetadata{}));
    auto records = run_work(item("diff_merge_left", left, right));
    ASSERT_FALSE(records.back().has("error"));
    auto fresh = std::make_shared<SkypeDatabase>(right_path);
    // Looked up by guid, because the copied row need not keep its left id of 131.
    auto copied_id = fresh->execute("SELECT id FROM Messages WHERE guid = X'0131'")->next();
    ASSERT_TRUE(copied_id);
    auto content = fresh->get_shared_file_content(copied_id->get("id").integer());
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, "bob's picture");

    // A right database that refuses the new chat's second message: Alice's
    // chat before it stays merged, the failing chat is rolled back whole,
    // and the failure is the final record.
    auto path = make_file("refusing.db", RIGHT + R"(
        CREATE TRIGGER refuse BEFORE INSERT ON Messages WHEN NEW.body_xml = 'new two'
        BEGIN SELECT RAISE(ABORT, 'refused'); END;)");
    auto refusing = std::make_shared<SkypeDatabase>(path);
    auto failed = run_work(item("diff_merge_left", left, refusing));
    const WorkRecord& last = failed.back();
    ASSERT_TRUE(last.has("error"));
    EXPECT_NE(last.value_or<std::string>("error_short", "").find("refused"), std::string::npos);
    // The trigger's ABORT undoes just the failing INSERT, so the conversation row vanishes only if
    // the chat's earlier writes are rolled back with it.
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM Conversations WHERE identity = 'bob'").integer(), 0);
    // The seven original messages plus Alice's two, merged before the failure. Chat order matters
    // here: Alice has to come before Bob New.
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM Messages").integer(), 7 + 2);
    // 'new one' was inserted before 'new two' was refused, so its absence shows that the rollback
    // reaches back to the start of the chat.
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM Messages WHERE body_xml = 'new one'").integer(), 0);
}

// Asks the worker to stop from within its own callback at the first record that is not final, so
// the stop falls at a known point rather than depending on timing.
TEST_F(MergeWorkerTest, StoppingBetweenChatsStillEndsWithAFinalRecord) {
    bool stopped = false;
    auto records = run_work(item("diff_left", left, right), [&](MergeThread& worker) {
        // The flag keeps later records from asking again. It needs no lock: the callback runs on
        // the worker thread, and the test does not read the flag.
        if (!stopped) worker.stop_work(false);
        stopped = true;
    });
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(records.back().value_or("done", false));
    EXPECT_FALSE(records.back().has("error"));
    // The first chat's chunk, then the final record: no chat after the stop.
    EXPECT_EQ(records.size(), 2u);
}

// Calls pair_chats on hand-made records without a database. The left chat has the identity of the
// older entry linked to the right chat, not that of the right chat itself, and must still pair
// with it.
TEST_F(MergeWorkerTest, PairsByLinkedOlderEntry) {
    auto older = std::make_shared<ChatRecord>();
    older->identity = "#me/$alice;1234";
    auto newer = std::make_shared<ChatRecord>();
    newer->identity = "19:abc@thread.skype";
    newer->title = "b";
    newer->linked_chat = older;
    auto left_older = std::make_shared<ChatRecord>();
    left_older->identity = "#me/$alice;1234";
    left_older->title = "B";
    auto left_other = std::make_shared<ChatRecord>();
    left_other->identity = "x";
    left_other->title = "a";
    auto pairs = MergeThread::pair_chats({left_older, left_other}, {newer});
    ASSERT_EQ(pairs.size(), 2u);
    // Plain byte order would put "B" before "a", so this order holds only when case is ignored.
    EXPECT_EQ(pairs[0].c1, left_other);  // ordered by title regardless of case
    // A left chat without a counterpart is kept in the result with an empty right side, which is
    // how new chats reach the diff.
    EXPECT_FALSE(pairs[0].c2);
    EXPECT_EQ(pairs[1].c2, newer);
}

}  // namespace
}  // namespace parlaverse
