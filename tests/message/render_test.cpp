/*
 * Checks how a parsed message is turned into HTML and plain text, and what a click on a link in
 * that HTML may do. A body goes through the parser into a tree, which is then written in one of
 * three forms: HTML for exports, HTML for the program's window, or text. The same body is often
 * rendered both ways, as exports use classes where the window uses font tags. The link tests need
 * no database; they pass an address and a rule for stored files to link_action.
 */
#include "message/render.h"

#include <gtest/gtest.h>

#include "core/conf.h"
#include "db/skype_database.h"
#include "message/parser.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace parlaverse {
namespace {

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.emplace(dir.path());
        auto path = dir / "r.db";
        {
            Connection c(path, Connection::Mode::Create);
            // The transfer with guid X'07' has a path with a blank in it, which the file link test
            // needs to see encoded.
            c.exec(
                "CREATE TABLE Accounts (id INTEGER PRIMARY KEY, skypename TEXT, fullname TEXT);"
                "INSERT INTO Accounts VALUES (1, 'me', 'Me');"
                "CREATE TABLE Transfers (id INTEGER PRIMARY KEY, filename TEXT, filepath TEXT, chatmsg_guid "
                "BLOB,"
                " chatmsg_index INTEGER);"
                "INSERT INTO Transfers VALUES (1, 'a b.txt', '/tmp/a b.txt', X'07', 0);");
        }
        db = std::make_unique<SkypeDatabase>(path);
        parser = std::make_unique<MessageParser>(*db);
    }
    void TearDown() override { settings.reset(); }

    // The body is stored as text even when empty, and timestamp 0 keeps the dates fixed.
    static MessageRecord message(int64_t type, const std::string& body) {
        MessageRecord m;
        m.row.set("id", Value(int64_t{1}));
        m.row.set("type", Value(type));
        m.row.set("author", Value("me"));
        m.row.set("body_xml", Value(body));
        m.row.set("timestamp", Value(int64_t{0}));
        return m;
    }
    // Makes a new record on each call, so no tree cached for one output can leak into the next.
    std::string html(int64_t type, const std::string& body, bool for_export) {
        auto m = message(type, body);
        ParseOptions o;
        o.for_export = for_export;
        return parser->parse_html(m, o);
    }
    std::string text(int64_t type, const std::string& body) {
        auto m = message(type, body);
        return parser->parse_text(m);
    }

    test::TempDir dir;
    std::optional<test::IsolatedSettings> settings;
    std::unique_ptr<SkypeDatabase> db;
    std::unique_ptr<MessageParser> parser;
};

TEST_F(RenderTest, HtmlForExportsAndWindow) {
    // An emoticon becomes a titled span in exports but stays an ss element for the window; an
    // unknown type falls back to a bare span. Addresses are percent-encoded by their UTF-8 bytes,
    // so a blank gives %20 and ä gives %C3%A4. An unknown tag keeps its text but loses its
    // attributes, and an empty one disappears.
    const std::tuple<std::string, bool, std::string> cases[] = {
        {"hi :)", true, "hi <span title=\"Smile :)\" class=\"emoticon smile\">:)</span>"},
        {"<ss type=\"nosuch\">:~</ss>", true, "<span>:~</span>"},
        {"hi :)", false, "hi <ss type=\"smile\">:)</ss>"},
        {"<a href=\"https://x.org/a b?q=ä\">link</a>", true,
         "<a href=\"https://x.org/a%20b?q=%C3%A4\" target=\"_blank\">link</a>"},
        {"<a href=\"https://x.org\">link</a>", false,
         "<a href=\"https://x.org\" target=\"_blank\"><font color=\"#3399FF\">link</font></a>"},
        {"", true, ""},
        {"<at id=\"8:bob\">Bob</at> <b raw_pre=\"*\">x</b>", true, "<b>@Bob</b> <b>x</b>"},
        {"<unknown attr=\"1\">kept</unknown><empty />", true, "<span>kept</span>"},
        {"two\nlines", true, "two<br />lines"},
    };
    for (const auto& [body, for_export, expected] : cases) EXPECT_EQ(html(61, body, for_export), expected) << body;
    // A status line always gets a blank in front of its tail.
    EXPECT_EQ(html(39, "<partlist type=\"ended\"/>", true), "<span class=\"gray\"> Call ended</span> ");
    EXPECT_EQ(html(39, "<partlist type=\"ended\"/>", false), "<font color=\"#999999\"> Call ended</font> ");
}

TEST_F(RenderTest, QuotesInHtmlAndText) {
    std::string body = "<quote authorname=\"Bob\" timestamp=\"0\">earlier</quote>reply";
    EXPECT_EQ(html(61, body, true),
              "<table class=\"quote\"><tr><td><span>\u201F</span></td><td>earlier<br /><span "
              "class=\"gray\">&mdash; "
              "Bob, 01.01.1970 00:00</span></td></tr></table>reply");
    std::string window = html(61, body, false);
    EXPECT_NE(window.find("<font color=\"#808080\" size=\"7\">\"|</font>"), std::string::npos) << window;
    EXPECT_NE(window.find("<font color=\"#808080\">&mdash; Bob, 01.01.1970 00:00</font>"), std::string::npos);
    // In text the quote stands in straight quotation marks, with the footer on a line of its own
    // before the reply.
    EXPECT_EQ(text(61, body), "\"earlier\"\r\nBob, 01.01.1970 00:00\r\nreply");
    // A quote without author and time still gets the dash of the footer, with nothing behind it.
    EXPECT_EQ(html(61, "<quote>bare</quote>", true),
              "<table class=\"quote\"><tr><td><span>\u201F</span></td><td>bare<br /><span class=\"gray\">&mdash; "
              "</span></td></tr></table>");
}

TEST_F(RenderTest, PlainText) {
    // The status loses its leading blank, is put in square brackets and ends its line.
    EXPECT_EQ(text(39, "<partlist type=\"ended\"/>"), "[Call ended]\r\n");
    // Bold and italic get their usual marks, but raw_pre and raw_post take precedence, here two
    // different ones around st. A link is reduced to its text.
    EXPECT_EQ(text(61, "<b>bold</b> <i>it</i> <s raw_pre=\"--\" raw_post=\"==\">st</s> <a href=\"x\">lnk</a> :)"),
              "*bold* _it_ --st== lnk :)");
    EXPECT_EQ(text(61, "<at>Bob</at>"), "@Bob");
    // The run of 100 characters has no blank to break at and stays whole; end moves to the next
    // line and the empty line is dropped.
    auto m = message(61, std::string(100, 'x') + " end\n\nnext");
    ParseOptions wrap;
    wrap.wrap = true;
    EXPECT_EQ(parser->parse_text(m, wrap), std::string(100, 'x') + "\r\nend\r\nnext");
}

TEST_F(RenderTest, Highlighting) {
    Element dom = MessageParser::make_xml("hello world <b>world</b> and world");
    // The pattern covers part of a word, so world is split: wor goes into a new bold element and
    // ld becomes its tail.
    highlight_text(dom, Regex("wor", Regex::CASELESS));
    // Neither the text nor the tail of an existing bold element is highlighted.
    EXPECT_EQ(to_xml(dom), "<xml>hello <b>wor</b>ld <b>world</b> and world</xml>");
    auto m = message(61, "Find the WORD");
    Regex word("word", Regex::CASELESS);
    // The pattern is in lower case, but the hit keeps the spelling of the message.
    EXPECT_EQ(parser->parse_html(m, {}, &word), "Find the <b>WORD</b>");
    EXPECT_EQ(to_xml(*m.dom), "<xml>Find the WORD</xml>");  // the cached tree is untouched
}

TEST_F(RenderTest, HostileMarkupLosesScriptAndUnsafeLinks) {
    // A rejected address costs the link its href, not its text. The scheme is recognised despite a
    // leading blank, mixed case or a tab inside the word. Event handlers and style are dropped
    // while class, color and colspan stay. The attribute data-parlaverse-local has no effect when
    // it comes from a message body.
    const std::pair<std::string, std::string> cases[] = {
        {"<a href=\"javascript:alert(1)\">x</a>", "<a target=\"_blank\">x</a>"},
        {"<a href=\" JaVaScRiPt:alert(1)\">x</a>", "<a target=\"_blank\">x</a>"},
        {"<a href=\"java&#x09;script:alert(1)\">x</a>", "<a target=\"_blank\">x</a>"},
        {"<a href=\"file:///etc/passwd\">x</a>", "<a target=\"_blank\">x</a>"},
        {"<a href=\"data:text/html,x\" onclick=\"y()\">x</a>", "<a target=\"_blank\">x</a>"},
        {"<span onmouseover=\"x()\" style=\"a\" class=\"c\">t</span>", "<span class=\"c\">t</span>"},
        {"<font color=\"red\" onload=\"x()\">t</font>", "<font color=\"red\">t</font>"},
        {"<table onclick=\"x()\"><tr><td onmouseover=\"y\" colspan=\"2\">t</td></tr></table>",
         "<table><tr><td colspan=\"2\">t</td></tr></table>"},
        {"<script>alert(1)</script>", "<span>alert(1)</span>"},
        {"<img src=\"x\" onerror=\"alert(1)\" />", ""},
        {"<a href=\"mailto:a@b.c\">m</a>", "<a href=\"mailto:a%40b.c\" target=\"_blank\">m</a>"},
        {"<a data-parlaverse-local=\"1\" href=\"file:///etc/passwd\">x</a>", "<a target=\"_blank\">x</a>"},
    };
    for (const auto& [body, expected] : cases) {
        EXPECT_EQ(html(61, body, true), expected) << body;
        std::string window = html(61, body, false);
        // The window form adds its own font tags, so it is searched for what must be absent
        // instead of being compared in full.
        for (const char* bad : {"javascript", "onclick", "onmouseover", "onerror", "onload", "<script", "file:///etc"})
            EXPECT_EQ(window.find(bad), std::string::npos) << body << " -> " << window;
    }
    // A file the program itself points at keeps its link.
    auto m = message(68, "<files></files>");
    // The body lists no file; this guid finds the transfer row, and the link is built from its
    // filepath. Default options give the window form, hence the font tag.
    m.row.set("guid", Value::blob("\x07"));
    ParseOptions o;
    EXPECT_EQ(parser->parse_html(m, o), "Sent file <a href=\"file:///tmp/a%20b.txt\" target=\"_blank\"><font "
                                        "color=\"#3399FF\">a b.txt</font></a>.");
}

// A click in the program's HTML views: files open only when the view stored
// or listed them, addresses only with safe schemes.
TEST(LinkActionTest, OneRuleForEveryView) {
    // Stands in for a view's list of files and knows a single path. It is compared with the
    // decoded path, so a%20b.jpg in the link matches a b.jpg here.
    auto stored = [](const std::string& path) { return path == "/home/u/shared/a b.jpg"; };
    struct Case {
        const char* href;
        LinkAction::Kind kind;
        const char* target;
    };
    for (const Case& c : {
             Case{"file:///home/u/shared/a%20b.jpg", LinkAction::File, "/home/u/shared/a b.jpg"},
             Case{"file:///etc/passwd", LinkAction::None, ""},
             Case{"/home/u/shared/a b.jpg", LinkAction::Word, "/home/u/shared/a b.jpg"},
             Case{"https://example.org/x", LinkAction::Address, "https://example.org/x"},
             Case{"www.example.org", LinkAction::Address, "http://www.example.org"},
             Case{"javascript:alert(1)", LinkAction::None, ""},
             Case{"JaVa\tscript:alert(1)", LinkAction::None, ""},
             Case{"smb://host/share", LinkAction::None, ""},
             Case{"#transfers", LinkAction::Anchor, "transfers"},
             Case{"hello%20world", LinkAction::Word, "hello world"},
             Case{"", LinkAction::None, ""},
         }) {
        SCOPED_TRACE(c.href);
        LinkAction action = link_action(c.href, stored);
        EXPECT_EQ(action.kind, c.kind);
        // For None the target is not compared, so the empty strings in those cases promise
        // nothing.
        if (c.kind != LinkAction::None) {
            EXPECT_EQ(action.target, c.target);
        }
    }
    // Without a list of stored files no file opens.
    EXPECT_EQ(link_action("file:///home/u/shared/a%20b.jpg", nullptr).kind, LinkAction::None);
}

}  // namespace
}  // namespace parlaverse
