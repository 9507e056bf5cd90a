// The search page templates and the small information templates.
#include <gtest/gtest.h>

#include "core/conf.h"
#include "db/skype_database.h"
#include "db/sqlite.h"
#include "export/export_objects.h"
#include "export/record_objects.h"
#include "export/stats_objects.h"
#include "export/template.h"
#include "export/template_texts.h"
#include "db/contact_stats.h"
#include "message/parser.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace parlaverse {
namespace {

// The values go in as the second argument of Template::expand and the first map stays empty.
// Stripping is on, and so is escaping unless the caller turns it off, so a value such as "a <b>"
// comes out as "a &lt;b&gt;".
std::string expand(const std::string& name, const ScriptMap& values = {}, bool escape = true) {
    return Template(template_text(name), true, escape).expand({}, values);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class InfoTemplatesTest : public ::testing::Test {
protected:
    // The settings are shared by the whole process. Pointing them at the test's own directory here
    // and resetting them in TearDown keeps one test's settings from reaching the next.
    void SetUp() override { conf::reset(dir.path()); }
    void TearDown() override { conf::reset(); }
    test::TempDir dir;
};

TEST_F(InfoTemplatesTest, SearchPages) {
    // The source of the search decides the layout: "messages" brings a 600 wide table into the
    // header, while "all tables" below must leave it out.
    std::string header = expand("SEARCH_HEADER_HTML", {{"text", "a <b>"}, {"fromtext", "messages"}});
    EXPECT_TRUE(has(header, "Results for \"a &lt;b&gt;\" from messages:")) << header;
    EXPECT_TRUE(has(header, "<table width=\"600\">"));
    EXPECT_FALSE(has(expand("SEARCH_HEADER_HTML", {{"text", "x"}, {"fromtext", "all tables"}}), "<table"));

    EXPECT_TRUE(has(expand("SEARCH_HELP_SHORT"), "add \"from:name\".&nbsp;&nbsp;<a href=\"page:#help\">Search help</a>."));

    std::string welcome = expand("SEARCH_WELCOME_HTML");
    for (const char* link : {"page:#search", "page:tables", "page:chats", "page:sql", "page:live", "page:info"})
        EXPECT_TRUE(has(welcome, std::string("href=\"") + link + "\"")) << link;
    EXPECT_TRUE(has(welcome, "memory:HelpOnline.png"));
    EXPECT_TRUE(has(welcome, "<b>Data tables</b>"));

    std::string help = expand("SEARCH_HELP_LONG");
    EXPECT_TRUE(has(help, "Parlaverse supports a simple query syntax for searching messages:"));
    for (const char* heading : {"Search for exact word or phrase", "Exclude words or keywords",
                                "SPECIAL: search specific tables", "Examples"})
        EXPECT_TRUE(has(help, std::string("<b>") + heading + "</b>")) << heading;
    // Either spelling of the quotation marks is accepted, as both read the same in HTML text. The
    // ampersand must be escaped in both.
    EXPECT_TRUE(has(help, "chat:&quot;coffee &amp; cig&quot;") || has(help, "chat:\"coffee &amp; cig\""));
}

TEST_F(InfoTemplatesTest, SmallInformationTemplates) {
    auto chat = std::make_shared<ChatRecord>();
    chat->identity = "19:abc@thread.skype";
    chat->title_long = "Group chat \"A & B\"";
    EXPECT_EQ(expand("DIFF_RESULT_ITEM", {{"chat", script_chat(chat)}}),
              "<a href=\"19:abc@thread.skype\"><font color=\"#0000FF\">Group chat &quot;A &amp; B&quot;</font></a>");

    ScriptValue db1 = ScriptValue::map({{"filename", "/tmp/a.db"}});
    // An archive is shown by its plain name, without a link, and its filename stays out of the
    // text. The ordinary database beside it is linked by its filename.
    ScriptValue archive = ScriptValue::map({{"is_archive", true}, {"name", "export.tar"}, {"filename", "/tmp/x"}});
    std::string links = expand("MERGE_DB_LINKS", {{"db1", archive}, {"db2", db1}});
    EXPECT_EQ(links, "From export.tar into <a href=\"/tmp/a.db\"><font color=\"#0000FF\">/tmp/a.db</font></a>:");

    std::string login = expand("LOGIN_FAIL_INFO");
    EXPECT_TRUE(has(login, "It can experience temporary failures,")) << login;
    EXPECT_TRUE(has(login, "\"Profile accrual is required\""));

    std::string about = expand("ABOUT_TEXT");
    // The version number is left out of the expected text, so a new release does not break the
    // check.
    EXPECT_TRUE(has(about, "<b>Parlaverse version ")) << about;
    EXPECT_TRUE(has(about, "https://www.lua.org"));
    EXPECT_TRUE(has(about, "distributed under the MIT licence.")) << about;
}

TEST_F(InfoTemplatesTest, ContactPageShowsFieldsStatisticsAndChats) {
    SkypeDatabase db(test::tiny_database(dir.path()));
    auto contacts = db.get_contacts();
    auto chats = db.get_conversations();
    // This has to run before the search below, which compares the contacts by the conversations
    // they hold.
    db.get_contacts_stats(contacts, chats);
    ContactPtr busiest;
    // The comparison is strict, so among contacts with equally many conversations the first one
    // wins.
    for (const auto& c : contacts)
        if (!busiest || c->conversations.size() > busiest->conversations.size()) busiest = c;
    // The second half matters as well: conversations.front() is read further down and needs at
    // least one element.
    ASSERT_TRUE(busiest && !busiest->conversations.empty());
    // The page has to come out with a null database. Sorting by message_count turns that column's
    // heading into plain grey text, while the other headings, such as title_long, stay links.
    std::string page = expand("CONTACT_HTML", {{"contact", script_contact(busiest)}, {"db", nullptr},
                                               {"sort_by", "message_count"}});
    EXPECT_TRUE(has(page, "<b>Skype name:</b></td><td>" + busiest->row.get("skypename").text())) << page;
    EXPECT_TRUE(has(page, "<b>Messages in group chats:</b>"));
    EXPECT_TRUE(has(page, "<font color=\"#808080\">Messages from contact</font>"));
    EXPECT_TRUE(has(page, "<a href=\"sort://title_long\">"));
    EXPECT_TRUE(has(page, "href=\"export://" + std::to_string(busiest->conversations.front().id) + "\""));
    EXPECT_TRUE(has(page, "memory:avatar__default__large.png"));

    // Works on a copy, so the contact in the list keeps its own flag. Only is_account differs, and
    // that alone changes the wording from "contact" to "account".
    auto account = std::make_shared<ContactRecord>(*busiest);
    account->is_account = true;
    std::string account_page = expand("CONTACT_HTML", {{"contact", script_contact(account)}});
    EXPECT_TRUE(has(account_page, "<b>Database account</b>"));
    EXPECT_TRUE(has(account_page, "Messages from account"));
}

TEST_F(InfoTemplatesTest, StatisticsPageOfAGeneratedChat) {
    SkypeDatabase db(test::tiny_database(dir.path()));
    db.get_contacts();
    auto chats = db.get_conversations();
    ASSERT_FALSE(chats.empty());
    // The group chat with the most participants.
    ChatPtr chat;
    for (const auto& c : chats)
        if (c->type == CHATS_TYPE_GROUP && (!chat || c->participants.size() > chat->participants.size())) chat = c;
    ASSERT_TRUE(chat);
    // The last argument turns on the collecting of statistics. Each parse call below adds to them
    // and its returned text is dropped, so the whole stream has to be read before the statistics
    // are fetched.
    MessageParser parser(db, chat, true);
    MessageQuery query;
    query.chat = chat;
    auto stream = db.get_messages(query);
    while (auto message = stream.next()) parser.parse(*message);
    ChatStatistics& stats = parser.get_collected_stats();
    ScriptList people;
    for (const auto& p : chat->participants) people.push_back(script_contact(p.contact));
    ScriptMap values{{"db", script_database(db)},
                     {"chat", script_chat(chat)},
                     {"stats", script_statistics(stats)},
                     {"participants", ScriptValue::list(people)},
                     {"sort_by", "messages"},
                     {"expand", ScriptValue::map({{"clouds", true}, {"emoticons", true}, {"shared_media", true}})}};
    std::string page = expand("STATS_HTML", values);
    EXPECT_TRUE(has(page, "Statistics for currently shown messages in " + escape_html(chat->title_long_lc) + ":"))
        << page.substr(0, 400);
    // The sort line is expected only with more than one author, and the number of authors depends
    // on the generated chat, so the check is conditional.
    if (stats.counts.size() > 1) {
        EXPECT_TRUE(has(page, "Sort by:"));
        EXPECT_TRUE(has(page, "<font color=\"#808080\">Messages</font>"));
    }
    // The colour is read from the settings instead of being written out, so the check follows a
    // changed default.
    EXPECT_TRUE(has(page, "<td bgcolor=\"" + conf::get_string("PlotMessagesColour") + "\""));
    if (!stats.wordcloud.empty()) {
        EXPECT_TRUE(has(page, "<a name=\"cloud\">"));
    }

    // One author, who is no contact of the database: no sort line, no links.
    ChatStatistics single;
    single.messages = 3;
    // The count is filed under the same text as the participant's identity. The author has 3 of
    // the 3 messages, which gives the 100% checked below.
    single.counts["stranger"].messages = 3;
    single.info_items = {{"Messages", "3"}};
    auto stranger = std::make_shared<ContactRecord>();
    stranger->identity = "stranger";
    stranger->name = "Stranger";
    values = {{"db", script_database(db)}, {"chat", script_chat(chat)}, {"stats", script_statistics(single)},
              {"participants", ScriptValue::list({script_contact(stranger)})}};
    std::string lone = expand("STATS_HTML", values);
    EXPECT_FALSE(has(lone, "Sort by:"));
    EXPECT_TRUE(has(lone, "Stranger<br />"));
    EXPECT_FALSE(has(lone, "href=\"contact:"));
    EXPECT_TRUE(has(lone, ">100%</font>"));
}

TEST_F(InfoTemplatesTest, ClipboardKeepsEveryLineOfTheMessage) {
    auto path = test::tiny_database(dir.path());
    {
        // The inner block ends this writing connection before SkypeDatabase opens the same file.
        Connection c(path, Connection::Mode::ReadWrite);
        // The line break in the body is a real newline by the time SQLite sees it, so the stored
        // message has two lines. MIN(id) ties the message to a conversation that is present in the
        // file.
        c.exec("INSERT INTO Messages (id, convo_id, author, from_dispname, type, chatmsg_type, timestamp, body_xml) "
               "SELECT 99001, (SELECT MIN(id) FROM Conversations), 'clip.author', 'Clip Author', 61, 3, 1700000000, 'first line\nsecond line'");
    }
    SkypeDatabase db(path);
    MessageParser parser(db);
    MessageQuery query;
    // Narrows the query to the row inserted above, so the first record of the stream is the one
    // under test.
    query.additional_sql = "m.id = 99001";
    auto stream = db.get_messages(query);
    auto record = stream.next();
    ASSERT_TRUE(record);
    auto message = std::make_shared<MessageObject>(std::make_shared<MessageRecord>(std::move(*record)));
    // Escaping is off because the clipboard takes plain text. Stripping is on, yet the newline
    // inside the message must survive it.
    std::string text = Template(template_text("MESSAGE_CLIPBOARD"), true, false)
                           .expand({}, {{"m", message}, {"parser", script_parser(parser)}, {"db", script_database(db)}});
    EXPECT_TRUE(has(text, "] Clip Author: first line\nsecond line")) << text;
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // "begins with". The timestamp 1700000000 lies in November 2023 in any time zone, hence the
    // leading "[20".
    EXPECT_EQ(text.rfind("[20", 0), 0u) << text;
}

}  // namespace
}  // namespace parlaverse
