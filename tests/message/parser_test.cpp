/*
 * Runs message bodies through the parser and compares the resulting tree, written out as XML, with
 * the expected text. The fixture builds a small database, from which the parser takes contact
 * names and file transfers. A test makes a record, may set further columns such as identities or
 * guid, and parses it; parsing also writes back into the record: attached files, call durations
 * and the cached tree. Repairing markup, marking emoticons, sanitising and wrapping are static
 * steps, tested without a database.
 */
#include "message/parser.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/conf.h"
#include "core/json.h"
#include "core/xml.h"
#include "db/skype_database.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// The two transfers share the guid X'0102' but are stored in the reverse of their chatmsg_index,
// so a test can tell index order from row order.
const char* SCHEMA = R"(
CREATE TABLE Accounts (id INTEGER PRIMARY KEY, skypename TEXT, fullname TEXT);
INSERT INTO Accounts VALUES (1, 'me', 'My Self');
CREATE TABLE Contacts (id INTEGER PRIMARY KEY, skypename TEXT, pstnnumber TEXT, fullname TEXT, displayname TEXT);
INSERT INTO Contacts VALUES (1, 'alice', NULL, 'Alice Ärger', NULL), (2, 'bob', NULL, 'Bob Baker', NULL);
CREATE TABLE Transfers (id INTEGER PRIMARY KEY, type INTEGER, partner_handle TEXT, filename TEXT, filepath TEXT,
  filesize TEXT, chatmsg_guid BLOB, chatmsg_index INTEGER);
INSERT INTO Transfers VALUES (1, 2, 'alice', 'second.txt', '', '20', X'0102', 1),
  (2, 2, 'alice', 'first.txt', '', '10', X'0102', 0);
)";

class ParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.emplace(dir.path());
        auto path = dir / "p.db";
        {
            // The block closes this writing connection before SkypeDatabase opens the same file.
            Connection c(path, Connection::Mode::Create);
            c.exec(SCHEMA);
        }
        db = std::make_unique<SkypeDatabase>(path);
        parser = std::make_unique<MessageParser>(*db);
    }
    void TearDown() override { settings.reset(); }

    // An empty body is stored as NULL, not as empty text. The default author alice has a contact
    // row, so sentences name her Alice Ärger.
    static MessageRecord message(int64_t type, const std::string& body, const std::string& author = "alice") {
        MessageRecord m;
        m.row.set("id", Value(int64_t{1}));
        m.row.set("type", Value(type));
        m.row.set("author", Value(author));
        m.row.set("body_xml", body.empty() ? Value() : Value(body));
        m.row.set("timestamp", Value(int64_t{1600000000}));
        return m;
    }
    // Takes the record by value, so what parsing writes into it is lost with the copy. A test that
    // wants to read files or durations calls parse_message_dom on its own record.
    std::string xml(MessageRecord m, const ParseOptions& options = {}) { return to_xml(parser->parse_message_dom(m, options)); }

    // Members are destroyed in reverse order: the parser goes before the database it was built on,
    // and the temporary folder goes last.
    test::TempDir dir;
    std::optional<test::IsolatedSettings> settings;
    std::unique_ptr<SkypeDatabase> db;
    std::unique_ptr<MessageParser> parser;
};

// A stray ampersand is escaped on its own, while broken tags turn the whole body, its b tag
// included, into literal text. An empty body still gives the root element.
TEST(MakeXml, RepairChain) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain <b>bold</b> text", "<xml>plain <b>bold</b> text</xml>"},
        {"bell\x07 here", "<xml>bell\\x07 here</xml>"},                // control characters escaped
        {"fish & chips", "<xml>fish &amp; chips</xml>"},                // stray ampersand repaired
        {"a &nbsp; b", "<xml>a &amp;nbsp; b</xml>"},                    // unknown entity shown as written
        {"<<< broken <b>", "<xml>&lt;&lt;&lt; broken &lt;b&gt;</xml>"},  // shown literally
        {"", "<xml />"},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(to_xml(MessageParser::make_xml(body)), expected) << body;
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<i>";
    EXPECT_EQ(MessageParser::make_xml(deep).children.size(), 0u);  // too deep: literal text, no crash
}

// What follows a match decides: a blank, the end or closing punctuation accepts it, a letter
// rejects it, and another emoticon may stand directly behind. A letter in front does no harm.
TEST(MarkEmoticons, MatchingRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"hello :)", "hello <ss type=\"smile\">:)</ss>"},
        {":)a", ":)a"},                                           // a letter follows
        {"ok :);", "ok <ss type=\"smile\">:)</ss>;"},             // punctuation, then the end
        {"a:) b", "a<ss type=\"smile\">:)</ss> b"},               // after a letter, before a blank
        {"say &quot;) now", "say &quot;) now"},                   // inside an entity window
        {"(ok) (mo)", "<ss type=\"yes\">(ok)</ss> <ss type=\"movember\">(mo)</ss>"},
        {":(|) x", "<ss type=\"monkey\">:(|)</ss> x"},            // the earlier entry's string wins
        {":):( !", "<ss type=\"smile\">:)</ss><ss type=\"sad\">:(</ss> !"},
        {"http://x.org", "http://x.org"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(MessageParser::mark_emoticons(text), expected) << text;
}

TEST_F(ParserTest, OrdinaryMessagesAndEmoticons) {
    // parse_message_dom writes to its record, so it can't take a temporary. Dereferencing the
    // unique_ptr gives an lvalue that lives until the end of the statement.
    auto dom = parser->parse_message_dom(*std::make_unique<MessageRecord>(message(61, "word :)")));
    EXPECT_EQ(dom.text, "word ");
    ASSERT_EQ(dom.children.size(), 1u);
    EXPECT_EQ(dom.children[0].tag, "ss");
    EXPECT_EQ(dom.children[0].get("type"), "smile");
    EXPECT_EQ(dom.children[0].text, ":)");
    EXPECT_EQ(xml(message(61, "I&apos;m here")), "<xml>I'm here</xml>");
    // This body already has markup, and its :) stays plain text without an ss element.
    EXPECT_EQ(xml(message(61, "<a href=\"https://x.org\">x</a> :)")), "<xml><a href=\"https://x.org\">x</a> :)</xml>");
}

TEST_F(ParserTest, Sms) {
    PARLAVERSE_REQUIRE_REAL_FILE("bodies.jsonl");
    std::ifstream in(test::real_data_dir() / "bodies.jsonl");
    std::string line, sms_body;
    while (std::getline(in, line))
        if (line.find("<sms") != std::string::npos) sms_body = Json::parse(line)["body"].get<std::string>();
    ASSERT_FALSE(sms_body.empty());
    auto dom = parser->parse_message_dom(*std::make_unique<MessageRecord>(message(64, sms_body)));
    ASSERT_FALSE(dom.children.empty());
    EXPECT_EQ(dom.children[0].tag, "msgstatus");
    EXPECT_EQ(dom.children[0].text, " SMS");
    // itertext joins the text in document order: four characters of the status, then sixteen of
    // the message.
    EXPECT_EQ(dom.itertext().substr(0, 20), " SMSf you want I can");

    // Chunks are joined by id, not by position: b has id 1 and a has id 0, which gives ab. Failure
    // reason 4 goes into the status line as a sentence.
    EXPECT_EQ(xml(message(64, "<sms alt=\"alt text\"><failurereason>4</failurereason><body><chunk id=\"1\">b</chunk>"
                              "<chunk id=\"0\">a</chunk></body></sms>")),
              "<xml><msgstatus> SMS: Not enough Skype Credit.</msgstatus>ab</xml>");
    // Without a body element the alt text is shown, and the emoticon in it is marked.
    EXPECT_EQ(xml(message(64, "<sms alt=\"only alt :)\"><failurereason>1</failurereason></sms>")),
              "<xml><msgstatus> SMS: Failed</msgstatus>only alt <ss type=\"smile\">:)</ss></xml>");
    EXPECT_EQ(xml(message(64, "plain sms")), "<xml><msgstatus> SMS</msgstatus>plain sms</xml>");
}

TEST_F(ParserTest, FileTransfers) {
    auto m = message(68, "<files><file index=\"0\" size=\"5\">a.txt</file><file index=\"1\">b.txt</file></files>");
    // The guid ties the message to the two transfer rows. Their names replace a.txt and b.txt from
    // the body, sorted by chatmsg_index, so first.txt leads although its row comes second.
    m.row.set("guid", Value::blob(std::string("\x01\x02", 2)));
    EXPECT_EQ(to_xml(parser->parse_message_dom(m)), "<xml>Sent files <span>first.txt</span>, <span>second.txt</span>.</xml>");
    ASSERT_EQ(m.attached_files.size(), 2u);
    EXPECT_EQ(m.attached_files[0].get("filesize").integer(), 5);  // the body's size wins over the row's

    // No guid is set here, so name and size come from the body. The partner's display name is
    // looked up from the author.
    auto info = message(60, "<files alt=\"\"><file size=\"97\" index=\"0\" tid=\"4197760077\">run.bat</file></files>");
    EXPECT_EQ(to_xml(parser->parse_message_dom(info)), "<xml>sent file <span>run.bat</span>.</xml>");
    EXPECT_EQ(info.attached_files[0].get("partner_dispname").text(), "Alice Ärger");
    EXPECT_EQ(info.attached_files[0].get("filesize").integer(), 97);
}

TEST_F(ParserTest, SentencesOfEveryKind) {
    // Identities are account names split by blanks. A null pointer stores NULL and an empty string
    // stores empty text; the sentences must cope with both.
    auto with_ids = [](MessageRecord m, const char* ids) {
        m.row.set("identities", ids ? Value(ids) : Value());
        return m;
    };
    // Names are sorted by display name: bob alice gives Alice Ärger, then Bob Baker. An account
    // without a contact row, like carol, appears under its own name, and an empty f attribute
    // falls back to the name in the database. Type 4 drops the word with when nobody is listed,
    // while type 10 leaves just Added and a full stop.
    const std::pair<MessageRecord, std::string> cases[] = {
        {message(60, "<location><a href=\"https://maps.example/1\">Here</a></location>"),
         "<xml>has shared a location: <a href=\"https://maps.example/1\">Here</a></xml>"},
        {message(63, "<contacts><c t=\"s\" s=\"bob\" /><c t=\"s\" s=\"alice\" f=\"\" /></contacts>"),
         "<xml>Sent contacts <b>Alice Ärger</b>, <b>Bob Baker</b>.</xml>"},
        {message(2, "New topic"), "<xml>Changed the conversation topic to \"New topic\".</xml>"},
        {message(2, "<pictureupdate><value>URL@https://x</value></pictureupdate>"),
         "<xml>Changed the conversation picture.</xml>"},
        {message(13, ""), "<xml><b>Alice Ärger</b> has left the conversation.</xml>"},
        {message(50, "Hi, add me"), "<xml><b>Alice Ärger</b> would like to add you on Skype\n\nHi, add me</xml>"},
        {message(50, ""), "<xml><b>Alice Ärger</b> would like to add you on Skype</xml>"},
        {with_ids(message(10, ""), "bob alice"), "<xml>Added <b>Alice Ärger</b>, <b>Bob Baker</b>.</xml>"},
        {with_ids(message(10, ""), nullptr), "<xml>Added .</xml>"},
        {with_ids(message(4, ""), ""), "<xml>Created a group conversation.</xml>"},
        {with_ids(message(4, ""), "carol"), "<xml>Created a group conversation with <b>carol</b>.</xml>"},
        {with_ids(message(12, ""), ""), "<xml>Removed  from this conversation.</xml>"},
        {with_ids(message(12, ""), "bob"), "<xml>Removed <b>Bob Baker</b> from this conversation.</xml>"},
        {with_ids(message(53, ""), "bob"), "<xml>Blocked <b>Bob Baker</b>.</xml>"},
        {with_ids(message(51, ""), ""), "<xml>Has shared contact details.</xml>"},
        {with_ids(message(9, ""), "bob"), "<xml><b>Bob Baker</b> needs to update Skype to participate in this chat.</xml>"},
        {with_ids(message(8, ""), nullptr), "<xml><b /> can now participate in this chat.</xml>"},
        {message(70, "<videomessage sid=\"123\" />"),
         "<xml><span sid=\"123\">Alice Ärger has shared a video with you - code 123</span></xml>"},
        {message(70, "<videomessage publiclink=\"https://v.example/1\" />"),
         "<xml><span publiclink=\"https://v.example/1\">Alice Ärger has shared a video with you - <a "
         "href=\"https://v.example/1\">https://v.example/1</a></span></xml>"},
    };
    for (const auto& [m, expected] : cases) EXPECT_EQ(xml(m), expected) << m.row.get("body_xml").text();
}

TEST_F(ParserTest, CallsAndRemovedMessages) {
    auto call =
        message(30,
                "<partlist type=\"started\" alt=\"\">\n  <part identity=\"8:bob\">\n    <name>Bob</name>\n"
                "    <duration>12.5</duration>\n  </part>\n  <part "
                "identity=\"x\"><duration>soon</duration></part></partlist>");
    EXPECT_EQ(xml(call), "<xml><msgstatus> Call</msgstatus></xml>");
    auto dom_call = call;
    parser->parse_message_dom(dom_call);
    // The part 8:bob is filed under bob, without its prefix. The part x is left out because soon
    // is no number.
    EXPECT_EQ(dom_call.call_durations, (std::map<std::string, double>{{"bob", 12.5}}));

    auto ended = message(39, "<partlist type=\"ended\" alt=\"\"><part identity=\"username\"><name>user name</name>"
                             "<duration>6</duration></part></partlist>");
    parser->parse_message_dom(ended);
    EXPECT_EQ(ended.call_durations.size(), 1u);
    EXPECT_EQ(xml(ended), "<xml><msgstatus> Call ended</msgstatus></xml>");
    // A missed call records no durations, even though its part states 3.
    auto missed = message(39, "<partlist type=\"missed\"><part identity=\"a\"><duration>3</duration></part></partlist>");
    parser->parse_message_dom(missed);
    EXPECT_TRUE(missed.call_durations.empty());
    EXPECT_EQ(xml(missed), "<xml><msgstatus> Call missed</msgstatus></xml>");

    auto removed = message(61, "");
    // An empty body together with an edited timestamp is read as a removed message.
    removed.row.set("edited_timestamp", Value(int64_t{1600000100}));
    EXPECT_EQ(xml(removed), "<xml><bodystatus>This message has been removed.</bodystatus></xml>");
}

TEST_F(ParserTest, Quotes) {
    auto quoted = message(61, "<quote author=\"bob\" authorname=\"Bob B\" timestamp=\"0\"><legacyquote>[x] Bob B: "
                              "</legacyquote>earlier<legacyquote>\n\n&lt;&lt;&lt; </legacyquote></quote>reply");
    // The quoted lines of older clients are dropped; the text after them stays.
    EXPECT_EQ(xml(quoted), "<xml><quote>earlier<quotefrom>Bob B, 01.01.1970 00:00</quotefrom></quote>reply</xml>");
    // Merging puts the account name bob from the author attribute into the footer, in place of Bob
    // B.
    ParseOptions merge;
    merge.merge = true;
    EXPECT_EQ(xml(quoted, merge).find("<quotefrom>bob, 01.01.1970 00:00</quotefrom>") != std::string::npos, true);
    EXPECT_EQ(xml(message(61, "<quote>no footer</quote>")), "<xml><quote>no footer</quote></xml>");
    // Neither attribute is usable, 12a being no number and the name being empty, so no footer is
    // added.
    EXPECT_EQ(xml(message(61, "<quote timestamp=\"12a\" authorname=\"\">x</quote>")), "<xml><quote>x</quote></xml>");
}

TEST_F(ParserTest, MergeOptionLeavesNamesUnresolved) {
    ParseOptions merge;
    merge.merge = true;
    auto m = message(10, "");
    m.row.set("identities", Value("bob"));
    EXPECT_EQ(xml(m, merge), "<xml>Added <b>bob</b>.</xml>");
    EXPECT_EQ(xml(message(13, ""), merge), "<xml><b>alice</b> has left the conversation.</xml>");
}

TEST_F(ParserTest, SharedContentBecomesASentenceElseIsSanitised) {
    // With an address in the a element the object becomes a sentence: the file name is taken from
    // OriginalName, while title and link text are dropped.
    EXPECT_EQ(xml(message(61, "<URIObject type=\"Picture.1\"><Title>Pic</Title><a href=\"https://x\">link</a>"
                              "<OriginalName v=\"a.png\" /></URIObject>")),
              "<xml>Shared image a.png</xml>");
    // Without any address there is no share metadata.
    EXPECT_EQ(xml(message(61, "<URIObject><Title>Only</Title></URIObject>")), "<xml>Only</xml>");
}

TEST_F(ParserTest, TreeCachedOnlyWithoutStatistics) {
    auto m = message(61, "cached :)");
    auto first = parser->parse(m);
    // This compares identity, not content: the record holds its tree in dom, and a second call
    // with the same options returns that very tree.
    EXPECT_EQ(parser->parse(m), first);
    ParseOptions merge;
    merge.merge = true;
    EXPECT_NE(parser->parse(m, merge), first);
    // The third argument turns on statistics. Both calls below then build a new tree, and the
    // record's dom stays empty.
    MessageParser with_stats(*db, nullptr, true);
    auto other = message(61, "fresh");
    EXPECT_NE(with_stats.parse(other), with_stats.parse(other));
    EXPECT_FALSE(other.dom);
}

// A tag outside the set becomes a span without attributes if it has content, and vanishes if it is
// empty. The text behind a vanished element must survive: z goes, but the word tail moves up
// behind bold.
TEST(Sanitize, KeepsKnownTagsAndTails) {
    auto dom = MessageParser::make_xml("<x a=\"1\">one<y /></x>mid<b>bold</b><z></z>tail<q>end</q>");
    MessageParser::sanitize(dom, {"b"});
    EXPECT_EQ(to_xml(dom), "<xml><span>one</span>mid<b>bold</b>tail<span>end</span></xml>");
    auto lone = MessageParser::make_xml("<outer><inner>text</inner></outer>");
    MessageParser::sanitize(lone, {"a"});
    // Two unlisted tags nested around the whole text leave no span; the text moves up into the
    // root.
    EXPECT_EQ(to_xml(lone), "<xml>text</xml>");
    auto empty_first = MessageParser::make_xml("<e></e>after");
    MessageParser::sanitize(empty_first, {});
    EXPECT_EQ(to_xml(empty_first), "<xml>after</xml>");
}

TEST(WrapText, BreaksAtBlanksAndDropsEmptyLines) {
    std::string word(90, 'w');
    std::string line;
    // Twenty times word and a blank make 100 characters. The break falls on the blank at index 79,
    // after 16 words; the other four take 19 characters from index 80, and the trailing blank is
    // dropped.
    for (int i = 0; i < 20; ++i) line += "word ";
    std::string wrapped = MessageParser::wrap_text("first\n\n   \n" + line + "\n" + word + " tail");
    // The word of 90 characters is longer than a line but is not cut; the text after it starts a
    // new line.
    EXPECT_EQ(wrapped, "first\r\n" + line.substr(0, 79) + "\r\n" + line.substr(80, 19) + "\r\n" + word + "\r\ntail");
}

}  // namespace
}  // namespace parlaverse
