/*
 * Checks how search text becomes an SQL condition, its bound parameters and the list of words to
 * look for, first as exact strings and then by the rows found. The helpers at the top build the
 * expected SQL in pieces, and the parameterized suites compare it with what the parser returns.
 * Without a table the parser yields only a condition for a message query; with a SearchTable it
 * yields a whole SELECT, or an empty string when that table is not to be searched. The later tests
 * feed both forms to a small database built afresh for each test, so expected ids there depend on
 * its rows.
 */
#include "search/search_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "core/conf.h"
#include "db/skype_database.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// Parameters in printed form, so that a difference shows readably.
std::map<std::string, std::string> printed(const std::map<std::string, Value>& params) {
    // The map is ordered by name, so the order in which the parser adds its parameters has no
    // effect on the comparison.
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : params) out[name] = value.repr();
    return out;
}

// Joins one LIKE per field with OR, all bound to the same parameter: fields a and b with param p
// give "a LIKE :p OR b LIKE :p". There are no parentheses around the result; a caller that puts it
// beside an AND must add them. With escaped set, each LIKE gets its own ESCAPE clause naming a
// single backslash, because in SQL the clause belongs to one LIKE and not to the whole chain.
std::string fields_like(const std::vector<std::string>& fields, const std::string& param,
                        bool escaped = false) {
    std::string out;
    for (const auto& field : fields) {
        if (!out.empty()) out += " OR ";
        out += field + " LIKE :" + param + (escaped ? " ESCAPE '\\'" : "");
    }
    return out;
}

// The columns stand in the order the parser writes them, as the SQL is compared as text. Both the
// message's own author columns and the contact's name columns are covered, so an author can be
// found by either.
std::string author_like(const std::string& param, bool escaped = false) {
    return fields_like({"m.author", "m.from_dispname", "cn.given_displayname", "cn.fullname",
                        "cn.displayname", "cn.skypename", "cn.pstnnumber"},
                       param, escaped);
}

std::string chat_like(const std::string& param) {
    return fields_like({"c.identity", "c.displayname", "c.given_displayname", "c.meta_topic"}, param);
}

// The number n is part of the parameter name and must follow the parser's numbering, which runs on
// across the whole query. Pass escaped only when the word holds a percent sign, an underscore or a
// backslash; for other words the parser writes no ESCAPE clause.
std::string body(int n, bool escaped = false) {
    return "m.body_xml LIKE :body_like" + std::to_string(n) + (escaped ? " ESCAPE '\\'" : "");
}

// One query and what the parser must make of it when no table is given.
struct Case {
    // Becomes the last part of the test's name through the lambda that ends the suite below, so it
    // must be unique and hold only letters, digits or underscores.
    std::string name;
    std::string query;
    // Compared character by character, parentheses included. Word conditions come first and
    // keyword groups follow after AND. It is empty when nothing in the query gives a condition, as
    // with "date:t" or blanks alone.
    std::string sql;
    // Keys have no leading colon. Words are numbered before keywords whatever their place in the
    // text: from:john chat:"link chat" x gives body_like0 for x, then author_like1 and chat_like2.
    std::map<std::string, Value> params;
    // The words as typed, without the LIKE wrapping or escapes, so "wild*card" keeps its asterisk.
    // Excluded words and keyword values are left out: x -"a b" yields only x.
    std::vector<std::string> words;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Failures then show the query instead of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.query; }

class MessageQueryCase : public ::testing::TestWithParam<Case> {};

// Condition, parameters and words are checked with EXPECT, so one failing query shows all the
// parts that differ at once.
TEST_P(MessageQueryCase, TranslatesToConditionParametersAndWords) {
    const Case& c = GetParam();
    ParsedQuery parsed = SearchQueryParser().parse(c.query);
    EXPECT_EQ(parsed.sql, c.sql);
    EXPECT_EQ(printed(parsed.params), printed(c.params));
    EXPECT_EQ(parsed.words, c.words);
}

using P = std::map<std::string, Value>;
using W = std::vector<std::string>;

// Range bounds are Unix seconds in UTC, with the upper one at the last second of its period:
// 2012-02..2012-02 runs from 1328054400 to 1330559999, which is 29 February 23:59:59. Parts out of
// range are pulled to the nearest valid value, so 2012-02-30 starts on 29 February, 2012-13-45
// ends with 31 December, and the years 99999 and 0 become 9999 and 1. A single date is matched as
// text instead, with month and day padded: 2002-1-5 becomes "2002-01-05". Text with unbalanced
// quotes or parentheses is split at blanks, where a dash no longer excludes.
INSTANTIATE_TEST_SUITE_P(
    SearchQueryParser, MessageQueryCase,
    ::testing::Values(
        Case{"TwoWordsAreAnded", "cats orange", "(" + body(0) + " AND " + body(1) + ")",
             P{{"body_like0", "%cats%"}, {"body_like1", "%orange%"}}, W{"cats", "orange"}},
        Case{"OrJoinsAlternatives", "cats OR dogs", "(" + body(0) + " OR " + body(1) + ")",
             P{{"body_like0", "%cats%"}, {"body_like1", "%dogs%"}}, W{"cats", "dogs"}},
        Case{"OrInAnyCaseAndChained", "a or b oR c",
             "(" + body(0) + " OR " + body(1) + " OR " + body(2) + ")",
             P{{"body_like0", "%a%"}, {"body_like1", "%b%"}, {"body_like2", "%c%"}}, W{"a", "b", "c"}},
        Case{"OrBindsBeforeTheSequence", "a OR b c",
             "((" + body(0) + " OR " + body(1) + ") AND " + body(2) + ")",
             P{{"body_like0", "%a%"}, {"body_like1", "%b%"}, {"body_like2", "%c%"}}, W{"a", "b", "c"}},
        Case{"SingleWordIsBare", "cats", body(0), P{{"body_like0", "%cats%"}}, W{"cats"}},
        Case{"UnderscoreIsEscaped", "under_score", body(0, true), P{{"body_like0", "%under\\_score%"}},
             W{"under_score"}},
        Case{"PercentIsEscaped", "100%", body(0, true), P{{"body_like0", "%100\\%%"}}, W{"100%"}},
        Case{"BackslashIsEscaped", "back\\slash", body(0, true), P{{"body_like0", "%back\\\\slash%"}},
             W{"back\\slash"}},
        Case{"AsteriskIsWildcard", "wild*card", body(0), P{{"body_like0", "%wild%card%"}}, W{"wild*card"}},
        Case{"PhraseKeepsAsteriskAndBlanks", "\"a*b  c\"", body(0), P{{"body_like0", "%a*b  c%"}},
             W{"a*b  c"}},
        Case{"ExcludedWord", "-notword", "NOT IFNULL(" + body(0) + ", 0)", P{{"body_like0", "%notword%"}},
             W{}},
        Case{"DashWithBlankIsATerm", "- notword", "(" + body(0) + " AND " + body(1) + ")",
             P{{"body_like0", "%-%"}, {"body_like1", "%notword%"}}, W{"-", "notword"}},
        Case{"ExcludedPhrase", "x -\"a b\"", "(" + body(0) + " AND NOT IFNULL(" + body(1) + ", 0))",
             P{{"body_like0", "%x%"}, {"body_like1", "%a b%"}}, W{"x"}},
        Case{"ExcludedGroup", "-(a b)", "NOT IFNULL((" + body(0) + " AND " + body(1) + "), 0)",
             P{{"body_like0", "%a%"}, {"body_like1", "%b%"}}, W{}},
        Case{"ExcludedGroupWithBlank", "x - (y)", "(" + body(0) + " AND NOT IFNULL(" + body(1) + ", 0))",
             P{{"body_like0", "%x%"}, {"body_like1", "%y%"}}, W{"x"}},
        Case{"GroupOrWord", "((a b) OR c)", "((" + body(0) + " AND " + body(1) + ") OR " + body(2) + ")",
             P{{"body_like0", "%a%"}, {"body_like1", "%b%"}, {"body_like2", "%c%"}}, W{"a", "b", "c"}},
        Case{"EmptyGroupAddsNothing", "a ()", body(0), P{{"body_like0", "%a%"}}, W{"a"}},
        Case{"KeywordsFollowTheWords", "from:john chat:\"link chat\" x",
             body(0) + " AND (" + author_like("author_like1") + ") AND (" + chat_like("chat_like2") + ")",
             P{{"body_like0", "%x%"}, {"author_like1", "%john%"}, {"chat_like2", "%link chat%"}}, W{"x"}},
        Case{"KeywordValuesOfOneNameAreOred", "Chat:a CHAT:b",
             "(" + chat_like("chat_like0") + " OR " + chat_like("chat_like1") + ")",
             P{{"chat_like0", "%a%"}, {"chat_like1", "%b%"}}, W{}},
        Case{"ExcludedAuthor", "-from:x_y", "NOT IFNULL(" + author_like("author_like0", true) + ", 0)",
             P{{"author_like0", "%x\\_y%"}}, W{}},
        Case{"AuthorKeepsAsterisk", "from:a*", "(" + author_like("author_like0") + ")",
             P{{"author_like0", "%a*%"}}, W{}},
        Case{"KeywordInsideOrAppliesToAll", "a OR chat:x", body(0) + " AND (" + chat_like("chat_like1") + ")",
             P{{"body_like0", "%a%"}, {"chat_like1", "%x%"}}, W{"a"}},
        Case{"DateYear", "date:2002", "(STRFTIME('%Y', m.timestamp, 'unixepoch') = :timestamp_0)",
             P{{"timestamp_0", "2002"}}, W{}},
        Case{"DateAnyYear", "date:*-12-24", "(STRFTIME('%m-%d', m.timestamp, 'unixepoch') = :timestamp_0)",
             P{{"timestamp_0", "12-24"}}, W{}},
        Case{"DateShortParts", "date:2002-1-5",
             "(STRFTIME('%Y-%m-%d', m.timestamp, 'unixepoch') = :timestamp_0)",
             P{{"timestamp_0", "2002-01-05"}}, W{}},
        Case{"DateUpperBoundOnly", "date:..2002-12-29", "(m.timestamp <= :timestamp_0)",
             P{{"timestamp_0", int64_t{1041206399}}}, W{}},
        Case{"DateMonthRange", "date:2012-02..2012-02",
             "(m.timestamp >= :timestamp_0 AND m.timestamp <= :timestamp_1)",
             P{{"timestamp_0", int64_t{1328054400}}, {"timestamp_1", int64_t{1330559999}}}, W{}},
        Case{"DateRangeLimits", "date:2012-02-30..2012-13-45",
             "(m.timestamp >= :timestamp_0 AND m.timestamp <= :timestamp_1)",
             P{{"timestamp_0", int64_t{1330473600}}, {"timestamp_1", int64_t{1356998399}}}, W{}},
        Case{"DateYearLimits", "date:99999..0",
             "(m.timestamp >= :timestamp_0 AND m.timestamp <= :timestamp_1)",
             P{{"timestamp_0", int64_t{253370764800}}, {"timestamp_1", int64_t{-62104060801}}}, W{}},
        Case{"DateExcluded", "-date:1999..1999",
             "NOT IFNULL(m.timestamp >= :timestamp_0 AND m.timestamp <= :timestamp_1, 0)",
             P{{"timestamp_0", int64_t{915148800}}, {"timestamp_1", int64_t{946684799}}}, W{}},
        Case{"DateNotADate", "date:t", "", P{}, W{}}, Case{"DateRangeNotDates", "date:x..y", "", P{}, W{}},
        Case{"DateZero", "date:0", "", P{}, W{}},
        Case{"DateNotADateBesideAWord", "a date:t", body(0), P{{"body_like0", "%a%"}}, W{"a"}},
        Case{"UnknownKeywordIsATerm", "chats:foo", body(0), P{{"body_like0", "%chats:foo%"}}, W{"chats:foo"}},
        Case{"DoubleDashIsATerm", "--from:x", body(0), P{{"body_like0", "%--from:x%"}}, W{"--from:x"}},
        Case{"TableDroppedForMessages", "table:x y", body(0), P{{"body_like0", "%y%"}}, W{"y"}},
        Case{"UnbalancedFallsBackToSplit", "chat:parens in(anyword",
             body(0) + " AND (" + chat_like("chat_like1") + ")",
             P{{"body_like0", "%in(anyword%"}, {"chat_like1", "%parens%"}}, W{"in(anyword"}},
        Case{"FallbackWordsAreLiteral", "a) -b", "(" + body(0) + " AND " + body(1) + ")",
             P{{"body_like0", "%a)%"}, {"body_like1", "%-b%"}}, W{"a)", "-b"}},
        Case{"UnclosedQuoteIsAnyWord", "say \"hi", "(" + body(0) + " AND " + body(1) + ")",
             P{{"body_like0", "%say%"}, {"body_like1", "%\"hi%"}}, W{"say", "\"hi"}},
        Case{"LoneOrIsATerm", "OR", body(0), P{{"body_like0", "%OR%"}}, W{"OR"}},
        Case{"WordStartingWithOr", "orange OR oracle", "(" + body(0) + " OR " + body(1) + ")",
             P{{"body_like0", "%orange%"}, {"body_like1", "%oracle%"}}, W{"orange", "oracle"}},
        Case{"UnicodeWords", "Ärger\u00a0x  \"日本 語\"", "(" + body(0) + " AND " + body(1) + ")",
             P{{"body_like0", "%Ärger\u00a0x%"}, {"body_like1", "%日本 語%"}}, W{"Ärger\u00a0x", "日本 語"}},
        Case{"Empty", "", "", P{}, W{}}, Case{"OnlyBlanks", " \t\r\n ", "", P{}, W{}}),
    [](const auto& param_info) { return param_info.param.name; });

// With a table the result is a complete statement. Only names that need it are quoted: "my table"
// has a blank and select is an SQL keyword, while id and Body stay bare.
TEST(SearchQueryParser, TableSearchQuotesNamesAndOrdersByKey) {
    // The number beside each column is its position in the primary key, with 0 for a column
    // outside it.
    SearchTable table{"my table", {{"id", 0}, {"select", 0}, {"Body", 0}}};
    // Making id the key is what brings the ORDER BY at the end of the expected statement.
    table.columns[0].pk = 1;
    auto parsed = SearchQueryParser().parse("a_b -c", table);
    std::string t = "\"my table\"";
    // One word is looked for in all columns through one shared parameter. The underscore in a_b is
    // escaped, so each of the three comparisons carries an ESCAPE clause.
    std::string a = "(" + t + ".id LIKE :body_like0 ESCAPE '\\' OR " + t +
                    ".\"select\" LIKE :body_like0 ESCAPE '\\' OR " + t +
                    ".Body LIKE :body_like0 ESCAPE '\\')";
    // The word c has nothing to escape, hence no ESCAPE here, although it belongs to the same
    // query.
    std::string c = "(" + t + ".id LIKE :body_like1 OR " + t + ".\"select\" LIKE :body_like1 OR " + t +
                    ".Body LIKE :body_like1)";
    // IFNULL matters for rows with NULL cells: when no column matches and one is NULL, the OR
    // chain is NULL, and NOT NULL is NULL again, which WHERE treats as no match. Turning it into 0
    // first keeps such rows in the result of an exclusion.
    EXPECT_EQ(parsed.sql,
              "SELECT * FROM " + t + " WHERE (" + a + " AND NOT IFNULL(" + c + ", 0)) ORDER BY id");
    EXPECT_EQ(printed(parsed.params), (printed(P{{"body_like0", "%a\\_b%"}, {"body_like1", "%c%"}})));
    EXPECT_EQ(parsed.words, W{"a_b"});
}

// A single column needs no parentheses, and a table without a key gets no ORDER BY. The from and
// date keywords leave neither conditions nor parameters behind, as they apply to messages only.
TEST(SearchQueryParser, TableSearchWithOneColumnAndNoKey) {
    SearchTable table{"Notes", {{"text", 0}}};
    auto parsed = SearchQueryParser().parse("x from:me date:2002", table);
    EXPECT_EQ(parsed.sql, "SELECT * FROM Notes WHERE Notes.text LIKE :body_like0");
    EXPECT_EQ(printed(parsed.params), printed(P{{"body_like0", "%x%"}}));
}

// The key here is (b, a), as b has position 1 and a position 2. Sorting follows the key position
// and not the order in which the columns are listed.
TEST(SearchQueryParser, TableSearchOrdersByTheFirstKeyColumn) {
    SearchTable table{"Pairs", {{"a", 2}, {"b", 1}}};
    EXPECT_EQ(SearchQueryParser().parse("x", table).sql,
              "SELECT * FROM Pairs WHERE (Pairs.a LIKE :body_like0 OR Pairs.b LIKE :body_like0) ORDER BY b");
}

struct TableFilterCase {
    std::string query;
    // True when the parser must return a statement for the table Messages, false when it must
    // return an empty string so that the caller skips the table.
    bool searched;
};

void PrintTo(const TableFilterCase& c, std::ostream* os) { *os << c.query; }

class TableFilter : public ::testing::TestWithParam<TableFilterCase> {};

// Looks only at whether there is SQL at all; its exact text is checked by the table tests around
// this one.
TEST_P(TableFilter, TableKeywordsChooseTables) {
    SearchTable table{"Messages", {{"id", 1}, {"body_xml", 0}}};
    auto parsed = SearchQueryParser().parse(GetParam().query, table);
    EXPECT_EQ(!parsed.sql.empty(), GetParam().searched) << parsed.sql;
    if (parsed.sql.empty()) {
        // A skipped table must leave no parameters either. In "x table:contacts" the word x would
        // otherwise stay behind as body_like0 with no statement to bind it to.
        EXPECT_TRUE(parsed.params.empty());
    }
}

// Table names match without regard to case. Of several names given one match is enough, so
// table:contacts table:MESSAGES still searches Messages, while an excluded name drops only the
// table it matches.
INSTANTIATE_TEST_SUITE_P(SearchQueryParser, TableFilter,
                         ::testing::Values(TableFilterCase{"x", true},
                                           TableFilterCase{"x table:messages", true},
                                           TableFilterCase{"x table:contacts table:MESSAGES", true},
                                           TableFilterCase{"x table:contacts", false},
                                           TableFilterCase{"x -table:MESSAGES", false},
                                           TableFilterCase{"x -table:contacts", true},
                                           // Without words only a table named is searched, whole.
                                           TableFilterCase{"table:messages", true},
                                           TableFilterCase{"from:me", false}, TableFilterCase{"", false}));

// With no words there is nothing to compare, so the WHERE clause is missing altogether and the key
// order remains.
TEST(SearchQueryParser, TableSearchWithoutWordsSelectsTheNamedTableWhole) {
    SearchTable table{"Messages", {{"id", 1}}};
    auto parsed = SearchQueryParser().parse("table:messages", table);
    EXPECT_EQ(parsed.sql, "SELECT * FROM Messages ORDER BY id");
    EXPECT_TRUE(parsed.params.empty());
}

// The number in brackets is the nesting depth: b is read inside the negation, so it stands at 2
// while the negation stands at 1. Each step logs its input on entry and its SQL on leaving, and
// the keywords step is logged even when the query has none.
TEST(SearchQueryParser, TraceShowsEveryStep) {
    // The trace callback is kept in the parser, so this test needs a named object to set it on
    // before parsing, unlike the others with their temporary ones.
    SearchQueryParser parser;
    std::vector<std::string> lines;
    parser.set_trace([&](const std::string& line) { lines.push_back(line); });
    parser.parse("a -b");
    EXPECT_EQ(
        lines,
        (std::vector<std::string>{
            "[0] query 'a -b'",
            "[1] word 'a'",
            "[1] word -> 'm.body_xml LIKE :body_like0'",
            "[1] negation '-b'",
            "[2] word 'b'",
            "[2] word -> 'm.body_xml LIKE :body_like1'",
            "[1] negation -> 'NOT IFNULL(m.body_xml LIKE :body_like1, 0)'",
            "[0] query -> '(m.body_xml LIKE :body_like0 AND NOT IFNULL(m.body_xml LIKE :body_like1, 0))'",
            "[0] keywords",
            "[0] keywords -> ''",
        }));
}

TEST(SearchQueryParser, DeepNestingParsesOnceAndExtremeNestingFallsBack) {
    // Every level is tried as an or-operand first, then again as a group:
    // without remembered results this would take 2^60 steps.
    std::string nested = std::string(60, '(') + "a" + std::string(60, ')');
    // A group with one member adds no parentheses of its own, so sixty levels shrink to the bare
    // condition.
    EXPECT_EQ(SearchQueryParser().parse(nested).sql, body(0));

    // At this depth the query is no longer read as groups. It is split at blanks instead, and as
    // it has none, the whole text with all its parentheses becomes one word.
    std::string extreme = std::string(100000, '(') + "a" + std::string(100000, ')');
    auto parsed = SearchQueryParser().parse(extreme);
    EXPECT_EQ(parsed.sql, body(0));
    EXPECT_EQ(parsed.words, W{extreme});
}

// The byte E9 starts a three-byte sequence in UTF-8, so at the end of the text it cannot be valid.
// Read as Latin-1 it is é, and both the word and the parameter must come out as proper UTF-8.
TEST(SearchQueryParser, InvalidUtf8IsReadAsLatin1) {
    auto parsed = SearchQueryParser().parse("caf\xe9");
    EXPECT_EQ(parsed.words, W{"café"});
    EXPECT_EQ(printed(parsed.params), printed(P{{"body_like0", "%café%"}}));
}

// The conditions run against a real database: what matches is what the
// query language means, and nothing in a query ever runs as SQL.
const char* SCHEMA = R"(
CREATE TABLE Accounts (id INTEGER PRIMARY KEY, skypename TEXT, fullname TEXT, liveid_membername TEXT);
INSERT INTO Accounts VALUES (1, 'me', 'My Self', NULL);
CREATE TABLE Contacts (id INTEGER PRIMARY KEY, type INTEGER, skypename TEXT, pstnnumber TEXT, fullname TEXT,
  displayname TEXT, given_displayname TEXT);
INSERT INTO Contacts VALUES (1, 1, 'alice', NULL, 'Alice Ärger', NULL, NULL), (2, 1, 'o''brien', NULL, NULL, NULL, NULL);
CREATE TABLE Conversations (id INTEGER PRIMARY KEY, identity TEXT, type INTEGER, displayname TEXT,
  given_displayname TEXT, meta_topic TEXT);
INSERT INTO Conversations VALUES (1, 'alice', 1, 'Alice Ärger', NULL, NULL), (2, '19:x@thread.skype', 2, 'Team', NULL, NULL);
CREATE TABLE Messages (id INTEGER PRIMARY KEY, convo_id INTEGER, type INTEGER, author TEXT, from_dispname TEXT,
  timestamp INTEGER, body_xml TEXT);
CREATE TABLE x (id INTEGER PRIMARY KEY);
CREATE TABLE "odd ""table""; --" (id INTEGER PRIMARY KEY, "select" TEXT, "a b" TEXT);
)";

// One row for the Messages table, in the form the fixture inserts it.
struct Body {
    int64_t id;
    // Matches Contacts.skypename for alice and o'brien. There is no contact row for "me", which
    // lets the tests see that authors without one are not lost.
    std::string author;
    // 1 is the chat with alice, 2 is the group named Team.
    int64_t convo;
    // Rows 1 and 2 lie on either side of a month's end: 1330559999 is the last second of February
    // 2012 in UTC and 1330560000 the first of March. The value 1000 falls on 1 January 1970.
    int64_t timestamp;
    std::string text;
};

// Many rows come in pairs that differ just where a wildcard would let both through: "100% sure"
// and "1000 sure", "snake_case" and "snakeXcase". A query for the first must not find the second.
// The ids are the expected values of the match cases further down, so a changed or added row can
// change those lists too.
const std::vector<Body> BODIES = {
    {1, "me", 1, 1330559999, "100% sure"},
    {2, "alice", 1, 1330560000, "1000 sure"},
    {3, "alice", 2, 1000, "snake_case"},
    {4, "me", 2, 1000, "snakeXcase"},
    {5, "me", 2, 1000, "C:\\temp\\new"},
    {6, "me", 2, 1000, "a\\_b"},
    {7, "me", 2, 1000, "a\\xb"},
    {8, "o'brien", 2, 1000, "*star* of the show"},
    {9, "me", 2, 1000, "a star is born"},
    {10, "alice", 1, 1000, "wild card"},
    {11, "me", 1, 1000, "'); DROP TABLE x; --"},
    {12, "me", 1, 1000, "it's \"quoted\"; ok"},
};

// Builds the database file anew for each test, and so for each case of the parameterized suites
// derived from it; no case sees changes made by another.
class SearchDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.emplace(dir.path());
        auto path = dir / "search.db";
        {
            // The inner block closes this writing connection before SkypeDatabase opens the same
            // file.
            Connection c(path, Connection::Mode::Create);
            c.exec(SCHEMA);
            // The texts are bound as parameters and not pasted into the statement, so quotes and
            // semicolons in them arrive as plain data.
            for (const auto& b : BODIES)
                c.execute("INSERT INTO Messages VALUES (?, ?, 61, ?, NULL, ?, ?)",
                          std::vector<Value>{b.id, b.convo, b.author, b.timestamp, b.text})
                    .run();
            // Inside the quoted names and texts a doubled quote stands for one, so the table is
            // really called odd "table"; -- and row 3 holds x'); DROP TABLE x; --. The NULL cells
            // are there for the exclusion cases.
            c.exec(R"(INSERT INTO "odd ""table""; --" VALUES (1, '50%', 'plain'), (2, '500', NULL),
                      (3, NULL, 'x''); DROP TABLE x; --'), (4, 'under_score', NULL), (5, NULL, 'under score'))");
        }
        db = std::make_unique<SkypeDatabase>(path);
    }
    // The database goes first, so that its file is closed before the folder, a member destroyed
    // later, goes away.
    void TearDown() override {
        db.reset();
        settings.reset();
    }

    // Runs the query as a message search: the parsed condition and its parameters are handed to
    // get_messages as additions to its own statement. An empty condition adds no filter and yields
    // all messages.
    std::vector<int64_t> message_ids(const std::string& query) {
        ParsedQuery parsed = SearchQueryParser().parse(query);
        MessageQuery q;
        q.additional_sql = parsed.sql;
        q.additional_params = parsed.params;
        std::vector<int64_t> ids;
        for (const auto& m : db->get_messages(q)) ids.push_back(m.id());
        // Sorting makes the result independent of the order get_messages uses, so expected lists
        // are written in ascending order.
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Runs the query against the oddly named table, with columns read from the database itself.
    // The ids need no sorting, because id is the key and the parser adds ORDER BY for it.
    std::vector<int64_t> table_ids(const std::string& query) {
        std::string name = "odd \"table\"; --";
        ParsedQuery parsed =
            SearchQueryParser().parse(query, SearchTable::from_rows(name, db->get_table_columns(name)));
        std::vector<int64_t> ids;
        // Empty SQL means that this table is not searched, which counts as no hits; there is no
        // statement to run.
        if (parsed.sql.empty()) return ids;
        auto cursor = db->execute(parsed.sql, parsed.params);
        while (auto row = cursor->next()) ids.push_back(row->get("id").integer());
        return ids;
    }

    // Table x exists only as bait for the DROP TABLE texts in queries and rows. If one of them
    // ever ran as SQL, this would turn false.
    bool table_x_exists() {
        return db->connection().execute("SELECT name FROM sqlite_master WHERE name = 'x'").next().has_value();
    }

    test::TempDir dir;
    std::optional<test::IsolatedSettings> settings;
    std::unique_ptr<SkypeDatabase> db;
};

// Queries made of the pieces that matter to the grammar and to SQL, in many
// combinations: each one runs, and nothing of its text appears in the SQL.
TEST_F(SearchDatabaseTest, AnyQueryRunsAndKeepsItsTextInParameters) {
    const std::vector<std::string> pieces = {
        "a",  "star", " ",   "  ",    "-",     "(",     ")",
        "\"", "*",    "%",   "_",     "\\",    "'",     ";",
        ":",  "OR",   "or",  "from:", "chat:", "date:", "table:",
        "..", "2012", "-02", "é",     "--",    "\t",    "x'); DROP TABLE x; --"};
    // Only these quoted texts are ours: the escape character and the date formats.
    std::regex ours(R"('\\'|'unixepoch'|'%[Ymd](-%[Ymd])*')");
    // The fixed start value gives the same 300 queries on each run, so a failure can be repeated.
    uint64_t state = 42;
    auto next = [&] {
        // Unsigned arithmetic wraps at 64 bits, which this generator relies on. The low bits of
        // such a sequence repeat after short periods, so only the upper 31 are used.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<size_t>(state >> 33);
    };
    for (int i = 0; i < 300; ++i) {
        std::string query;
        // The length, one to ten pieces, is drawn once at the start of the loop; each pass then
        // draws one piece.
        for (size_t n = 1 + next() % 10; n > 0; --n) query += pieces[next() % pieces.size()];
        SCOPED_TRACE(query);
        std::string sql = std::regex_replace(SearchQueryParser().parse(query).sql, ours, "");
        // Any quote or semicolon still left must have come from the query text. Only the message
        // condition is checked this way, since a table statement rightly quotes its odd name.
        EXPECT_EQ(sql.find_first_of("'\";"), std::string::npos) << sql;
        EXPECT_NO_THROW(message_ids(query));
        EXPECT_NO_THROW(table_ids(query));
    }
    EXPECT_TRUE(table_x_exists());
    // An empty query returns all rows, which also shows that none of the queries before it removed
    // a message.
    EXPECT_EQ(message_ids("").size(), BODIES.size());
}

// Shared by the message and table suites. The ids must be in ascending order, as both helpers
// return them so.
struct MatchCase {
    std::string query;
    std::vector<int64_t> ids;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.query; }

// SearchDatabaseTest already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class MessageMatch : public SearchDatabaseTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(MessageMatch, MatchesWhatTheQueryMeans) {
    EXPECT_EQ(message_ids(GetParam().query), GetParam().ids);
    EXPECT_TRUE(table_x_exists());
}

// The ids can be worked out from BODIES. For "chat:team -star", chat 2 holds messages 3 to 9, and
// 8 and 9 contain "star", which leaves 3 to 7. For "-date:1970" only the two messages from 2012
// remain.
INSTANTIATE_TEST_SUITE_P(
    SearchQueryParser, MessageMatch,
    ::testing::Values(MatchCase{"100%", {1}},           // "%" literal: not "1000"
                      MatchCase{"snake_case", {3}},     // "_" literal: not "snakeXcase"
                      MatchCase{"C:\\temp\\new", {5}},  // backslashes literal
                      MatchCase{"a\\_b", {6}},          // backslash and underscore both literal
                      MatchCase{"a\\", {6, 7}},         // a trailing backslash is no dangling escape
                      MatchCase{"*star", {8, 9}},       // "*" as wildcard
                      MatchCase{"\"*star\"", {8}},      // a phrase keeps "*" literal
                      MatchCase{"wild*card", {10}}, MatchCase{"sure -1000", {1}},
                      MatchCase{"sure OR star", {1, 2, 8, 9}}, MatchCase{"\"'); DROP TABLE x; --\"", {11}},
                      MatchCase{"'); DROP TABLE x; --", {11}},  // unbalanced: split into terms
                      MatchCase{"it's \"quoted\"", {12}}, MatchCase{"it's ;", {12}},
                      MatchCase{"from:o'brien", {8}}, MatchCase{"from:\"'); DROP TABLE x; --\"", {}},
                      MatchCase{"chat:\"'; DELETE FROM Messages; --\" sure", {}},
                      MatchCase{"from:Ärger", {2, 3, 10}},  // the contact's full name
                      MatchCase{"-from:alice sure", {1}},   // authors without a contact row are kept
                      MatchCase{"chat:team -star", {3, 4, 5, 6, 7}},
                      MatchCase{"date:2012-02..2012-02", {1}},  // the last second of February, not March
                      MatchCase{"date:2012-03", {2}}, MatchCase{"-date:1970", {1, 2}}));

class TableMatch : public SearchDatabaseTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(TableMatch, MatchesWhatTheQueryMeans) {
    EXPECT_EQ(table_ids(GetParam().query), GetParam().ids);
    EXPECT_TRUE(table_x_exists());
}

// Here the ids are rows of the odd table. "under_score" finds only row 4, while "under*score" also
// finds "under score" in row 5. The excluded table name in "-table:other 500" does not match this
// table, so the word is still looked for and finds row 2.
INSTANTIATE_TEST_SUITE_P(
    SearchQueryParser, TableMatch,
    ::testing::Values(MatchCase{"50%", {1}}, MatchCase{"under_score", {4}}, MatchCase{"under*score", {4, 5}},
                      MatchCase{"plain OR 500", {1, 2}},
                      MatchCase{"-plain", {2, 3, 4, 5}},  // NULL cells do not hide rows
                      MatchCase{"\"x'); DROP TABLE x; --\"", {3}}, MatchCase{"x'); DROP TABLE x; --", {3}},
                      MatchCase{"-table:other 500", {2}}, MatchCase{"table:other x", {}}));

}  // namespace
}  // namespace parlaverse
