// parlaverse-gen run as a process: determinism, presets, what the tiny
// database holds, linked chats, transfers, the overlapping pair and the
// export archive.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "core/json.h"
#include "core/text.h"
#include "db/skype_database.h"
#include "db/sqlite.h"
#include "support/fixtures.h"
#include "support/settings.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

using test::run_generator;

// Runs the generator as a process, or takes a copy of the tiny fixture, and inspects the result
// with SQL, through SkypeDatabase or by parsing the exported files. The small helpers feed the
// tests: scalar reads one number and gives -1 when there is no row, which fails both the "greater
// than 0" and the "equals 0" checks, while dump loads whole databases for comparison. Tests write
// into temporary directories of their own, so they can run in any order.
int64_t scalar(const Connection& c, const std::string& sql) {
    auto row = c.execute(sql).next();
    return row ? row->values().at(0).integer() : -1;
}

std::vector<Row> rows(const Connection& c, const std::string& sql) { return c.execute(sql).fetch_all(); }

// Every table's rows in stored order, by table name.
std::map<std::string, std::vector<Row>> dump(const fs::path& path) {
    Connection c(path, Connection::Mode::ReadOnly);
    std::map<std::string, std::vector<Row>> tables;
    // Only tables are listed, so indexes and the schema text take no part in a comparison of two
    // dumps.
    for (const auto& t : rows(c, "SELECT name FROM sqlite_master WHERE type = 'table'")) {
        std::string name = t.get("name").text();
        // The quotes keep a table name valid even if it is an SQL keyword. Without the fixed order
        // SQLite could return rows in any order and equal tables might compare as different; the
        // order needs every table to have a rowid.
        tables[name] = rows(c, "SELECT * FROM \"" + name + "\" ORDER BY rowid");
    }
    return tables;
}

// ASSERT_EQ leaves only the function it stands in, which must return void. After a failed run the
// failure is recorded with the tool's error text, but the calling test goes on.
void generate(const std::vector<std::string>& args) {
    auto result = run_generator(args);
    ASSERT_EQ(result.status, 0) << result.err;
}

TEST(Generator, SameSeedSameOutputOtherSeedOtherOutput) {
    test::TempDir dir;
    // The two runs differ only in their output paths, such as a.db, a-pair.db and a-archive
    // against b.db, b-pair.db and b-archive. A path that found its way into the data would
    // therefore break the comparisons below.
    for (const char* name : {"a", "b"})
        generate({"--preset", "tiny", "--seed", "7", "--quiet", "-o", (dir / name).string() + ".db", "--pair",
                  (dir / name).string() + "-pair.db", "--export-archive",
                  (dir / name).string() + "-archive"});
    generate({"--preset", "tiny", "--seed", "8", "--quiet", "-o", (dir / "c.db").string()});

    // Databases are compared by their rows, not by file bytes, so the page layout of the SQLite
    // file does not matter. The export files are compared byte for byte.
    EXPECT_EQ(dump(dir / "a.db"), dump(dir / "b.db"));
    EXPECT_EQ(dump(dir / "a-pair.db"), dump(dir / "b-pair.db"));
    EXPECT_EQ(test::read_file(dir / "a-archive" / "messages.json"),
              test::read_file(dir / "b-archive" / "messages.json"));
    EXPECT_EQ(test::read_file(dir / "a-archive" / "export.tar"),
              test::read_file(dir / "b-archive" / "export.tar"));
    // One table that differs is enough to show that the seed reaches the data.
    EXPECT_NE(dump(dir / "a.db")["Messages"], dump(dir / "c.db")["Messages"]);
}

// The counts are exact, not lower limits. The table count also tells the two schemas apart: 27
// goes with a millisecond column in Messages, 19 with the old client's schema, which lacks it.
struct PresetCase {
    std::string name;
    std::vector<std::string> args;  // empty: the tiny fixture
    int64_t messages, chats, contacts;
    size_t tables;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case's name in its
// messages; otherwise it would print the raw bytes of the struct.
void PrintTo(const PresetCase& c, std::ostream* out) { *out << c.name; }

class GeneratorPreset : public ::testing::TestWithParam<PresetCase> {};

TEST_P(GeneratorPreset, PassesIntegrityAndOpensWithTheExpectedCounts) {
    const auto& p = GetParam();
    test::TempDir dir;
    test::IsolatedSettings settings(dir.path());
    fs::path path = dir / "gen.db";
    // The fixture copy is given the same file name as the generated one, so the checks below use
    // one path for both branches.
    if (p.args.empty()) {
        test::tiny_database(dir.path(), "gen.db");
    } else {
        std::vector<std::string> args = p.args;
        args.insert(args.end(), {"--quiet", "-o", path.string()});
        generate(args);
    }
    SkypeDatabase db(path);
    EXPECT_TRUE(db.check_integrity().empty());
    ASSERT_TRUE(db.account().has_value());
    EXPECT_TRUE(db.id().has_value());
    EXPECT_NE(db.username(), db.id()) << "the account has an e-mail alias";
    std::map<std::string, int64_t> counts;
    // A table whose row count is not known is entered as -1, which no expected count and no
    // "greater than 0" check accepts.
    for (const auto& t : db.get_tables()) counts[t.name] = t.rows.value_or(-1);
    // The size has to be checked before the lookups: operator[] inserts a missing name with 0, so
    // a later check of the size could count tables that do not exist.
    EXPECT_EQ(counts.size(), p.tables);
    EXPECT_EQ(counts["Messages"], p.messages);
    EXPECT_EQ(counts["Conversations"], p.chats);
    EXPECT_EQ(counts["Contacts"], p.contacts);
    EXPECT_EQ(counts["Accounts"], 1);
    for (const char* table : {"Participants", "Chats", "ChatMembers", "Transfers", "SMSes", "Calls",
                              "CallMembers", "ContactGroups", "AppSchemaVersion", "DbMeta"})
        EXPECT_GT(counts[table], 0) << table;
    bool has_millis = false;
    for (const auto& c : db.get_table_columns("messages"))
        has_millis |= c.get("name").text() == "timestamp__ms";
    // Both directions are tested: the column must be present with 27 tables and absent with 19.
    // For tiny_old_client this compares false with false.
    EXPECT_EQ(has_millis, p.tables == 27);
}

// The last argument names each case after its name field, giving test names that end in
// "/tiny_old_client" instead of an index. The names must be unique and keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Presets, GeneratorPreset,
    ::testing::Values(
        PresetCase{"tiny", {}, 400, 20, 24, 27},
        PresetCase{"tiny_old_client", {"--preset", "tiny", "--old-client"}, 400, 20, 24, 19},
        PresetCase{"sized", {"--messages", "1500", "--chats", "30", "--contacts", "40"}, 1500, 30, 40, 27},
        PresetCase{"demo", {"--preset", "demo"}, 20000, 120, 150, 27}),
    [](const ::testing::TestParamInfo<PresetCase>& c) { return c.param.name; });

class TinyDatabase : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so each one gets its own directory and
    // database file. The directory member is constructed before SetUp runs.
    void SetUp() override { path = test::tiny_database(dir.path()); }
    test::TempDir dir;
    fs::path path;
};

// Each query counts rows that show one thing the generated data must hold.
TEST_F(TinyDatabase, HoldsEveryKindOfRow) {
    Connection c(path, Connection::Mode::ReadOnly);
    // Each number gets a query of its own, so a failure says which type is missing.
    for (int type : {2, 4, 8, 9, 10, 12, 13, 30, 39, 50, 51, 53, 60, 61, 63, 64, 68, 70, 110, 201, 253})
        EXPECT_GT(scalar(c, "SELECT COUNT(*) FROM Messages WHERE type = " + std::to_string(type)), 0)
            << "type " << type;
    for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 11, 15, 18})
        EXPECT_GT(scalar(c, "SELECT COUNT(*) FROM Messages WHERE chatmsg_type = " + std::to_string(type)), 0)
            << "chatmsg_type " << type;
    // Each query's first column must be above 0. The years query gives 1 or 0: 31536000 is 365
    // days in seconds, and the division drops the remainder, so a span of 1824 days gives 4 and
    // fails while 1825 days gives 5. In the query for authors who are not contacts, NULL names are
    // filtered out because NOT IN is never true against a list holding a NULL. The range from
    // space to tilde in a GLOB pattern is printable ASCII, so its negation finds any other
    // character.
    const std::vector<std::pair<std::string, std::string>> checks = {
        {"single chats", "SELECT COUNT(*) FROM Conversations WHERE type = 1"},
        {"group chats", "SELECT COUNT(*) FROM Conversations WHERE type = 2"},
        {"conferences", "SELECT COUNT(*) FROM Conversations WHERE type = 4"},
        {"chats without display name", "SELECT COUNT(*) FROM Conversations WHERE displayname IS NULL"},
        {"chats with a given name", "SELECT COUNT(*) FROM Conversations WHERE given_displayname IS NOT NULL"},
        {"chats without messages",
         "SELECT COUNT(*) FROM Conversations c WHERE NOT EXISTS "
         "(SELECT 1 FROM Messages m WHERE m.convo_id = c.id)"},
        {"chat pictures", "SELECT COUNT(*) FROM Conversations WHERE hex(meta_picture) LIKE '00%'"},
        {"phone-only contacts",
         "SELECT COUNT(*) FROM Contacts WHERE type = 2 AND skypename IS NULL AND pstnnumber LIKE '+%'"},
        {"bots", "SELECT COUNT(*) FROM Contacts WHERE type = 10 AND skypename LIKE '28:%'"},
        {"non-Latin names", "SELECT COUNT(*) FROM Contacts WHERE fullname GLOB '*[^ -~]*'"},
        {"profile fields", "SELECT COUNT(*) FROM Contacts WHERE birthday > 19000000 AND gender IS NOT NULL"},
        {"custom contact groups", "SELECT COUNT(*) FROM ContactGroups WHERE members IS NOT NULL"},
        // A zero byte before the picture, as the client stored them: JPEG
        // with JFIF, PNG, GIF, and JPEG whose first byte was zeroed too.
        {"JFIF avatars",
         "SELECT COUNT(*) FROM Contacts WHERE hex(substr(avatar_image, 1, 11)) = '00FFD8FFE000104A464946'"},
        {"PNG avatars",
         "SELECT COUNT(*) FROM Contacts WHERE hex(substr(avatar_image, 1, 9)) = '0089504E470D0A1A0A'"},
        {"GIF avatars", "SELECT COUNT(*) FROM Contacts WHERE hex(substr(avatar_image, 1, 4)) = '00474946'"},
        {"zeroed JPEG avatars",
         "SELECT COUNT(*) FROM Contacts WHERE hex(substr(avatar_image, 1, 4)) = '0000D8FF'"},
        {"account avatar",
         "SELECT COUNT(*) FROM Accounts WHERE hex(substr(avatar_image, 1, 4)) = '00FFD8FF'"},
        {"messages under the account's alias",
         "SELECT COUNT(*) FROM Messages WHERE author = (SELECT liveid_membername FROM Accounts)"},
        {"messages under the account's name",
         "SELECT COUNT(*) FROM Messages WHERE author = (SELECT skypename FROM Accounts)"},
        {"authors who are not contacts",
         "SELECT COUNT(*) FROM Messages WHERE author NOT IN (SELECT skypename FROM Contacts "
         "WHERE skypename IS NOT NULL) AND author NOT IN (SELECT skypename FROM Accounts "
         "UNION SELECT liveid_membername FROM Accounts)"},
        {"edited messages",
         "SELECT COUNT(*) FROM Messages WHERE edited_timestamp > timestamp AND body_xml != ''"},
        {"removed messages",
         "SELECT COUNT(*) FROM Messages WHERE edited_timestamp IS NOT NULL AND body_xml = ''"},
        {"times in the same second",
         "SELECT COUNT(*) FROM (SELECT 1 FROM Messages GROUP BY convo_id, timestamp HAVING COUNT(*) > 1)"},
        {"times with milliseconds", "SELECT COUNT(*) FROM Messages WHERE timestamp__ms / 1000 = timestamp"},
        {"times without milliseconds", "SELECT COUNT(*) FROM Messages WHERE timestamp__ms IS NULL"},
        {"years of history", "SELECT (MAX(timestamp) - MIN(timestamp)) / 31536000 >= 5 FROM Messages"},
        {"messages without chatname", "SELECT COUNT(*) FROM Messages WHERE chatname IS NULL"},
        {"ids out of time order",
         "SELECT COUNT(*) FROM Messages a JOIN Messages b ON b.id > a.id AND b.timestamp < a.timestamp "
         "AND b.id < a.id + 60"},
        {"typed emoticons",
         "SELECT COUNT(*) FROM Messages WHERE type = 61 AND body_xml NOT LIKE '%<%' AND "
         "(body_xml LIKE '%:)%' OR body_xml LIKE '%(wave)%' OR body_xml LIKE '%(y)%' OR body_xml LIKE '%:D%' "
         "OR body_xml LIKE '%(heart)%' OR body_xml LIKE '%(coffee)%' OR body_xml LIKE '%;)%')"},
        {"emoticon markup", "SELECT COUNT(*) FROM Messages WHERE body_xml LIKE '%<ss type=\"%\">%</ss>%'"},
        {"emoji", "SELECT COUNT(*) FROM Messages WHERE body_xml GLOB '*[🀀-🿿]*'"},
        {"links", "SELECT COUNT(*) FROM Messages WHERE type = 61 AND body_xml LIKE '%<a href=\"http%'"},
        {"mentions", "SELECT COUNT(*) FROM Messages WHERE body_xml LIKE '%<at id=\"8:%'"},
        {"bold, italic or strike", "SELECT COUNT(*) FROM Messages WHERE body_xml LIKE '%raw_pre=%'"},
        {"quotes",
         "SELECT COUNT(*) FROM Messages WHERE body_xml LIKE '<quote "
         "%<legacyquote>%</legacyquote>%</quote>%'"},
        {"escaped apostrophes", "SELECT COUNT(*) FROM Messages WHERE body_xml LIKE '%&apos;%'"},
        {"SMS in chunks",
         "SELECT COUNT(*) FROM Messages WHERE body_xml LIKE '<sms %<chunk id=\"1\">%' AND body_xml NOT LIKE "
         "'%<encoded_body>%'"},
        {"SMS failure reasons",
         "SELECT COUNT(*) FROM Messages WHERE body_xml LIKE '%<failurereason>1</failurereason>%' "
         "OR body_xml LIKE '%<failurereason>4</failurereason>%'"},
        {"call part lists with durations",
         "SELECT COUNT(*) FROM Messages WHERE type = 39 AND body_xml LIKE '<partlist "
         "type=\"ended\"%<duration>%'"},
        {"missed calls",
         "SELECT COUNT(*) FROM Messages WHERE type = 39 AND body_xml LIKE '<partlist type=\"missed\"%'"},
        {"membership identities",
         "SELECT COUNT(*) FROM Messages WHERE type IN (4, 10, 12) AND identities != ''"},
        {"contact cards",
         "SELECT COUNT(*) FROM Messages WHERE type = 63 AND body_xml LIKE '<contacts><c t=\"s\" s=\"%'"},
        {"locations",
         "SELECT COUNT(*) FROM Messages WHERE type = 60 AND body_xml LIKE '<location %<a href=%'"},
        {"shared pictures",
         "SELECT COUNT(*) FROM Messages WHERE body_xml LIKE '<URIObject type=\"Picture.1\"%<OriginalName "
         "v=%'"},
        {"shared files",
         "SELECT COUNT(*) FROM Messages WHERE body_xml LIKE '<URIObject type=\"File.1\"%<FileSize v=%'"},
        {"shared videos",
         "SELECT COUNT(*) FROM Messages WHERE body_xml LIKE '<URIObject type=\"Video.1/Message.1\"%'"},
        {"shared audio",
         "SELECT COUNT(*) FROM Messages WHERE body_xml LIKE '<URIObject type=\"Audio.1/Message.1\"%'"},
        {"cards", "SELECT COUNT(*) FROM Messages WHERE body_xml LIKE '%<Swift b64=\"%'"},
        {"files by address",
         "SELECT COUNT(*) FROM Messages WHERE type = 68 AND body_xml LIKE '<files><file %url=\"https://%'"},
        {"videos of calls", "SELECT COUNT(*) FROM Videos v JOIN Calls c ON v.convo_id = c.id"},
    };
    // EXPECT_GT lets the loop go on after a failure, so one run names every kind of row that is
    // missing.
    for (const auto& [what, sql] : checks) EXPECT_GT(scalar(c, sql), 0) << what;
}

TEST_F(TinyDatabase, LinksOlderGroupEntriesToTheirNewerEntries) {
    Connection c(path, Connection::Mode::ReadOnly);
    // Indexing by identity lets a link be followed from either side, whichever entry carries it.
    std::map<std::string, Row> by_identity;
    for (auto& r :
         rows(c,
              "SELECT id, identity, alt_identity, type, (SELECT MIN(timestamp) FROM Messages m WHERE "
              "m.convo_id = c.id) AS first, (SELECT MAX(timestamp) FROM Messages m WHERE m.convo_id = "
              "c.id) AS last FROM Conversations c"))
        by_identity[r.get("identity").text()] = r;
    int by_base64 = 0, by_alt_identity = 0;
    // The order of the arguments matters: the older entry comes first, must have an identity
    // starting with "#", and must have its last message strictly before the newer entry's first.
    // rfind with position 0 matches only at the start, so a result of 0 means "starts with".
    auto check_pair = [&](const Row& older, const Row& newer) {
        EXPECT_EQ(older.get("type").integer(), 2);
        EXPECT_EQ(newer.get("type").integer(), 2);
        EXPECT_EQ(older.get("identity").text().rfind("#", 0), 0u);
        EXPECT_LT(older.get("last").integer(), newer.get("first").integer())
            << "older entry's messages come first";
    };
    for (const auto& [identity, row] : by_identity) {
        if (identity.find("thread.skype") != std::string::npos) {
            std::string middle = identity.substr(3, identity.find('@') - 3);
            auto decoded = b64decode(middle);
            // Group identities that do not decode, or decode to something that is no known
            // identity, are passed over: not every group has an older entry.
            if (decoded && by_identity.count(*decoded)) {
                EXPECT_EQ(identity.rfind("19:", 0), 0u);
                check_pair(by_identity[*decoded], row);
                ++by_base64;
            }
        }
        std::string alt = row.get("alt_identity").text();
        // Here the link runs the other way: the row that carries alt_identity is the older entry
        // and the one it names is the newer. An empty value means no link.
        if (!alt.empty() && by_identity.count(alt)) {
            check_pair(row, by_identity[alt]);
            ++by_alt_identity;
        }
    }
    // The loop checks only the pairs it finds, so without these minimums it would pass on a
    // database with no links at all.
    EXPECT_GE(by_base64, 2) << "one ending in @thread.skype, one in @p2p.thread.skype";
    EXPECT_GE(by_alt_identity, 1);
}

TEST_F(TinyDatabase, RelatedRowsMatchTheirMessages) {
    Connection c(path, Connection::Mode::ReadOnly);
    // Transfers name their message by guid and their file by index.
    EXPECT_GT(scalar(c, "SELECT COUNT(*) FROM Transfers"), 0);
    // The LEFT JOIN keeps transfers without a matching message and gives them a NULL m.id, so this
    // counts the unmatched ones. The type condition belongs in the ON part: in WHERE it would drop
    // those very rows. The check before it makes sure that 0 does not just mean an empty table.
    EXPECT_EQ(scalar(c,
                     "SELECT COUNT(*) FROM Transfers t LEFT JOIN Messages m ON m.guid = t.chatmsg_guid "
                     "AND m.convo_id = t.convo_id AND m.type = 68 WHERE m.id IS NULL"),
              0);
    for (const auto& m :
         rows(c, "SELECT guid, body_xml FROM Messages WHERE type = 68 AND body_xml LIKE '<files alt=%'")) {
        std::string body = m.get("body_xml").text();
        int64_t files = 0;
        for (size_t at = body.find("<file "); at != std::string::npos; at = body.find("<file ", at + 1))
            ++files;
        // The guid is bound as the value that was read, so it is compared with its stored type and
        // needs no quoting.
        auto stmt = c.execute(
            "SELECT COUNT(*), MIN(chatmsg_index), MAX(chatmsg_index) FROM Transfers WHERE chatmsg_guid = ?",
            std::vector<Value>{m.get("guid")});
        // An aggregate without GROUP BY gives one row even when nothing matches, so a message
        // without transfers fails on the count below, not here.
        auto r = stmt.next();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->values()[0].integer(), files) << body;
        EXPECT_EQ(r->values()[1].integer(), 0);
        EXPECT_EQ(r->values()[2].integer(), files - 1);
    }
    // SMS rows name their message; calls their chat; call members their call and call messages.
    EXPECT_EQ(
        scalar(
            c,
            "SELECT COUNT(*) FROM SMSes s LEFT JOIN Messages m ON m.id = s.chatmsg_id AND m.type IN (60, 64) "
            "WHERE m.id IS NULL"),
        0);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM Calls WHERE conv_dbid NOT IN (SELECT id FROM Conversations)"),
              0);
    // Like its neighbours, this query counts rows whose reference leads nowhere, so 0 means that
    // all the links hold.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM CallMembers WHERE call_db_id NOT IN (SELECT id FROM Calls)"),
              0);
    EXPECT_EQ(scalar(c,
                     "SELECT COUNT(*) FROM Messages WHERE type IN (30, 39) AND call_guid NOT IN "
                     "(SELECT guid FROM CallMembers)"),
              0);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM Messages WHERE convo_id NOT IN (SELECT id FROM Conversations)"),
              0);
    EXPECT_EQ(
        scalar(c, "SELECT COUNT(*) FROM Participants WHERE convo_id NOT IN (SELECT id FROM Conversations)"),
        0);
}

TEST(Generator, PairOverlapsLikeTwoCopiesOfOneAccount) {
    test::TempDir dir;
    generate({"--preset", "tiny", "--quiet", "-o", (dir / "left.db").string(), "--pair",
              (dir / "right.db").string()});
    // Gives the messages by guid, the set of chat identities and the account row. Row ids belong
    // to one database file, so messages are matched by guid and chats by identity. Messages
    // without a guid are left out, as they could not be matched.
    auto read = [](const fs::path& p) {
        Connection c(p, Connection::Mode::ReadOnly);
        std::map<std::string, Row> by_guid;
        for (auto& r : rows(c,
                            "SELECT m.guid, m.timestamp, m.author, m.body_xml, c.identity FROM Messages m "
                            "JOIN Conversations c ON c.id = m.convo_id WHERE m.guid IS NOT NULL"))
            by_guid[std::string(r.get("guid").bytes())] = r;
        std::set<std::string> chats;
        for (auto& r : rows(c, "SELECT identity FROM Conversations")) chats.insert(r.get("identity").text());
        auto account = rows(c, "SELECT skypename, liveid_membername FROM Accounts");
        return std::make_tuple(by_guid, chats, account.at(0));
    };
    auto [left, left_chats, account] = read(dir / "left.db");
    auto [right, right_chats, right_account] = read(dir / "right.db");
    EXPECT_EQ(left_chats, right_chats);
    EXPECT_EQ(account, right_account);
    EXPECT_EQ(dump(dir / "left.db")["Contacts"], dump(dir / "right.db")["Contacts"]);

    int only_left = 0, only_right = 0, same = 0, shifted = 0, other_name = 0;
    // An author may differ between the copies only by switching between these two names of the
    // account.
    std::set<std::string> names = {account.get("skypename").text(), account.get("liveid_membername").text()};
    for (const auto& [guid, l] : left) {
        auto it = right.find(guid);
        if (it == right.end()) {
            ++only_left;
            continue;
        }
        const Row& r = it->second;
        EXPECT_EQ(l.get("identity"), r.get("identity"));
        EXPECT_EQ(l.get("body_xml"), r.get("body_xml"));
        // Right minus left, in seconds, must be a whole number of hours: 7200 and -3600 leave 0,
        // while 90 leaves 90 and -90 leaves -90, since the remainder keeps the sign in C++.
        int64_t delta = r.get("timestamp").integer() - l.get("timestamp").integer();
        EXPECT_EQ(delta % 3600, 0);
        if (delta != 0) ++shifted;
        if (l.get("author") != r.get("author")) {
            EXPECT_TRUE(names.count(l.get("author").text()) && names.count(r.get("author").text()));
            ++other_name;
        }
        // A message that is both shifted and under the other name adds to both of those counters,
        // so the counters need not add up to the number of messages. This one takes only messages
        // with neither difference.
        if (delta == 0 && l.get("author") == r.get("author")) ++same;
    }
    for (const auto& [guid, r] : right) only_right += !left.count(guid);
    EXPECT_GT(only_left, 0);
    EXPECT_GT(only_right, 0);
    EXPECT_GT(shifted, 0);
    EXPECT_GT(other_name, 0);
    // The share is taken of all left messages with a guid, including those missing on the right.
    // Integer division rounds the limit down: 390 messages give 1170 / 4 = 292, so at least 293
    // must be the same.
    EXPECT_GT(same, static_cast<int>(left.size()) * 3 / 4);
}

TEST(Generator, PairOverlapSetsTheShareOfCommonMessages) {
    test::TempDir dir;
    generate({"--preset", "tiny", "--quiet", "--messages", "2000", "--pair-overlap", "50", "-o",
              (dir / "left.db").string(), "--pair", (dir / "right.db").string()});
    Connection c(dir / "left.db", Connection::Mode::ReadOnly);
    // Attaching the second file lets one query look into both databases. After this, "main" means
    // the left one and "r" the right one.
    c.exec("ATTACH '" + (dir / "right.db").string() + "' AS r");
    int64_t left = scalar(c, "SELECT COUNT(*) FROM main.Messages");
    int64_t right = scalar(c, "SELECT COUNT(*) FROM r.Messages");
    int64_t common = scalar(c, "SELECT COUNT(*) FROM main.Messages WHERE guid IN (SELECT guid FROM r.Messages)");
    EXPECT_EQ(left, 2000);
    // With 2000 messages on the left, the common ones must lie strictly between 800 and 1200,
    // around the requested half of 1000, and the right side must hold between 1600 and 2400. The
    // ranges leave room for a random choice message by message.
    EXPECT_GT(common, left * 2 / 5);
    EXPECT_LT(common, left * 3 / 5);
    EXPECT_GT(right, left * 4 / 5);
    EXPECT_LT(right, left * 6 / 5);
}

// The names and bytes of a TAR file's members.
std::map<std::string, std::string> tar_members(const fs::path& path) {
    std::map<std::string, std::string> members;
    archive* a = archive_read_new();
    archive_read_support_format_tar(a);
    // EXPECT_EQ is used because an ASSERT would need a function returning void. A failed open is
    // recorded as a test failure.
    EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 10240), ARCHIVE_OK);
    archive_entry* entry;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        std::string bytes(static_cast<size_t>(archive_entry_size(entry)), '\0');
        // Directory entries and empty files have no bytes to read but still go into the map, which
        // the test needs to find "media/".
        if (!bytes.empty()) archive_read_data(a, bytes.data(), bytes.size());
        members[archive_entry_pathname(entry)] = bytes;
    }
    archive_read_free(a);
    return members;
}

TEST(Generator, ExportArchiveHasTheServiceLayout) {
    test::TempDir dir;
    fs::path folder = dir / "archive";
    generate({"--preset", "tiny", "--quiet", "-o", (dir / "tiny.db").string(), "--export-archive",
              folder.string()});
    std::string text = test::read_file(folder / "messages.json");
    auto json = parse_json(text);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ((*json)["userId"].get<std::string>().rfind("8:", 0), 0u);
    std::set<std::string> kinds, prefixes, docids;
    for (const auto& conv : (*json)["conversations"]) {
        std::string id = conv["id"].get<std::string>();
        // Keeps the identity's prefix with its colon: "19:abc" has the colon at 2, so three
        // characters are taken, "19:". Without a colon, npos + 1 wraps to 0 and the prefix is
        // empty.
        prefixes.insert(id.substr(0, id.find(':') + 1));
        ASSERT_TRUE(conv["MessageList"].is_array());
        for (const auto& m : conv["MessageList"]) {
            kinds.insert(m["messagetype"].get<std::string>());
            for (const char* key : {"id", "from", "content", "originalarrivaltime"})
                EXPECT_TRUE(m[key].is_string()) << key;
            // A UTC time with milliseconds, such as "2020-01-31T12:34:56.789Z", has 24 characters;
            // one without the fraction would have 20.
            EXPECT_EQ(m["originalarrivaltime"].get<std::string>().size(), 24u);
            // The ids gather in a set across all conversations, so a document that several
            // messages refer to is checked once.
            if (m["amsreferences"].is_array())
                for (const auto& d : m["amsreferences"]) docids.insert(d.get<std::string>());
        }
    }
    for (const char* prefix : {"8:", "19:", "28:", "48:"}) EXPECT_TRUE(prefixes.count(prefix)) << prefix;
    for (const char* kind :
         {"Text", "RichText", "Event/Call", "RichText/UriObject", "RichText/Media_GenericFile",
          "RichText/Media_Video", "RichText/Media_AudioMsg", "RichText/Contacts", "RichText/Location",
          "RichText/Media_Card", "ThreadActivity/TopicUpdate", "ThreadActivity/AddMember",
          "ThreadActivity/DeleteMember", "ThreadActivity/PictureUpdate"})
        EXPECT_TRUE(kinds.count(kind)) << kind;

    // Without any ids the loop over them would check nothing and pass.
    ASSERT_FALSE(docids.empty());
    auto members = tar_members(folder / "export.tar");
    // The copy inside the archive must equal the one beside it byte for byte. A missing member
    // would read as an empty string and fail here.
    EXPECT_EQ(members["messages.json"], text);
    EXPECT_TRUE(members.count("media/"));
    for (const auto& docid : docids) {
        // Presence is asserted before the lookup by operator[], which would otherwise add an empty
        // member to the map being checked.
        ASSERT_TRUE(members.count("media/" + docid + ".json")) << docid;
        auto meta = parse_json(members["media/" + docid + ".json"]);
        ASSERT_TRUE(meta.has_value());
        EXPECT_TRUE((*meta)["filename"].is_string());
        EXPECT_TRUE((*meta)["contents"]["1"]["type"].is_string());
        // The content's file extension is not known here, so the first name at or after the prefix
        // is taken. For an id "d1", "media/d1.1.jpg" is found; if it were missing, the search
        // would land on "media/d1.json", which the prefix check below refuses.
        auto content = members.lower_bound("media/" + docid + ".1.");
        ASSERT_NE(content, members.end());
        EXPECT_EQ(content->first.rfind("media/" + docid + ".1.", 0), 0u);
        EXPECT_FALSE(content->second.empty());
        // Member names are relative paths, so the same name joined to the folder gives the
        // unpacked copy.
        EXPECT_EQ(test::read_file(folder / content->first), content->second)
            << "the folder beside messages.json";
    }
}

// The report gives the rows written and, in the program's own terms, what
// the program will show of them: the numbers a user then meets.
TEST(Generator, ReportsWhatTheProgramShows) {
    test::TempDir dir;
    test::IsolatedSettings settings(dir.path());
    fs::path path = dir / "gen.db";
    // Unlike the other runs, this one leaves out --quiet, because the test reads the report from
    // standard output.
    auto result = run_generator({"--preset", "tiny", "-o", path.string()});
    ASSERT_EQ(result.status, 0) << result.err;

    SkypeDatabase db(path);
    auto chats = db.get_conversations();
    // The statistics are requested for the listed chats before the loop reads their message
    // counts; a chat without a count is taken as having 0 messages.
    db.get_conversations_stats(chats);
    int64_t older = 0, with_messages = 0, messages = 0;
    for (const auto& chat : chats) {
        older += chat->linked_chat ? 1 : 0;
        with_messages += chat->message_count.value_or(0) > 0 ? 1 : 0;
        messages += chat->message_count.value_or(0);
    }
    std::map<std::string, int64_t> rows;
    for (const auto& t : db.get_tables()) rows[t.name] = t.rows.value_or(-1);
    // The report is worth checking only if the two views differ: some chats must contain an older
    // entry, and the chats must show fewer messages than there are rows.
    ASSERT_GT(older, 0);
    ASSERT_LT(messages, rows["Messages"]);

    std::istringstream lines(result.out);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    // Only the beginning of the line is compared, so whatever follows the conversation count is
    // left open.
    EXPECT_EQ(first.rfind(path.string() + ": " + std::to_string(rows["Messages"]) + " message rows, " +
                              std::to_string(rows["Conversations"]) + " conversations, ",
                          0),
              0u)
        << first;
    // Built from the program's own figures, with the verb matching the number: 1 gives "1
    // conversation is", 3 gives "3 conversations are".
    const std::string shown = "  as Parlaverse shows it: " + std::to_string(chats.size()) + " chats (" +
                              std::to_string(older) + " conversation" + (older == 1 ? " is" : "s are") +
                              " an older entry of one, shown within it), " + std::to_string(with_messages) +
                              " of them with messages (one export file each); " + std::to_string(messages) +
                              " messages (the other message rows: ";
    EXPECT_EQ(second.rfind(shown, 0), 0u) << second << "\n" << shown;
}

TEST(Generator, BadArgumentsEndWithStatusTwo) {
    // One case each for an unknown preset, a missing output path and a count that is not a number.
    // The failure message prints the first two arguments, so each case needs at least two.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--preset", "huge", "-o", "x.db"},
                                                                  {"--preset", "tiny"},
                                                                  {"--messages", "many", "-o", "x.db"}}) {
        auto result = run_generator(args);
        EXPECT_EQ(result.status, 2) << args[0] << " " << args[1];
        EXPECT_FALSE(result.err.empty());
    }
}

TEST(TinyFixture, GivesEachTestItsOwnCopy) {
    test::TempDir dir;
    fs::path a = test::tiny_database(dir.path(), "a.db");
    {
        // The block closes the writing connection before the next copy is made, so the deletion is
        // complete by then.
        Connection c(a, Connection::Mode::ReadWrite);
        c.exec("DELETE FROM Messages");
    }
    fs::path b = test::tiny_database(dir.path(), "b.db");
    Connection c(b, Connection::Mode::ReadOnly);
    // If both calls had handed out the same underlying data, the deletion above would leave 0 here
    // instead of 400.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM Messages"), 400);
}

}  // namespace
}  // namespace parlaverse
