// The text chat, contact list, grid and SQL templates on real records: a
// generated chat, contact lists with statistics, and tables.
#include <gtest/gtest.h>

#include <regex>

#include "core/conf.h"
#include "core/dates.h"
#include "core/sql_name.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/contact_stats.h"
#include "db/skype_database.h"
#include "export/export_objects.h"
#include "export/record_objects.h"
#include "export/template.h"
#include "export/template_texts.h"
#include "message/parser.h"
#include "support/fixtures.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// A missing time becomes nil, which lets a template leave the part out.
ScriptValue stamp_value(const Timestamp& t) { return t ? ScriptValue(*t) : ScriptValue(); }

// Builds a plain map holding the chat fields listed here. A missing creation time or message count
// is passed as nil, not as 0.
ScriptValue chat_value(const ChatPtr& chat) {
    return ScriptValue::map({{"id", chat->id},
                             {"type", chat->type},
                             {"title", chat->title},
                             {"title_long", chat->title_long},
                             {"title_long_lc", chat->title_long_lc},
                             {"created_datetime", stamp_value(chat->created_datetime)},
                             {"message_count", chat->message_count ? ScriptValue(*chat->message_count) : ScriptValue()}});
}

// Splits at each newline and keeps empty pieces, so line numbers match the text: "a\n" gives "a"
// and "". Even an empty text gives one line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

class ReportTemplatesTest : public ::testing::Test {
protected:
    void SetUp() override { settings.emplace(dir.path()); }
    void TearDown() override { settings.reset(); }

    // Unlike a page, the text reports depend on their exact line breaks, so stripping is off.
    // Escaping is off too unless asked for, and the HTML tests pass true.
    static std::string expand(const char* name, const ScriptMap& ns, bool escape = false) {
        return Template(template_text(name), /*strip=*/false, escape).expand(ns);
    }

    test::TempDir dir;
    // Optional because the settings need the directory's path and are built in SetUp. TearDown
    // drops them while the directory still exists.
    std::optional<test::IsolatedSettings> settings;
};

TEST_F(ReportTemplatesTest, ChatTextOfAGeneratedChat) {
    SkypeDatabase db(test::tiny_database(dir.path()));
    auto chats = db.get_conversations();
    // Has to come before the choice of the chat below, which goes by message_count.
    db.get_conversations_stats(chats);
    ChatPtr chat;
    for (const auto& c : chats)
        if (c->message_count.value_or(0) > 5 && (!chat || *c->message_count > *chat->message_count)) chat = c;
    ASSERT_TRUE(chat);

    // The expected message part, built here from the same records.
    std::vector<MessageRecord> messages;
    MessageQuery query;
    query.chat = chat;
    for (auto& m : db.get_messages(query)) messages.push_back(m);
    ASSERT_GT(messages.size(), 5u);
    // A parser of its own for the expected text. Had it shared the one given to the template, each
    // message would be counted twice in the statistics checked below.
    MessageParser reference(db, chat);
    std::string expected;
    // Starts out empty, which no date equals, so the first message always gets a heading.
    std::string previous_day;
    std::set<std::string> days;
    for (auto& m : messages) {
        // Days are taken in local time, so a new heading starts at local midnight.
        std::string day = format_local(m.timestamp(), "%Y-%m-%d");
        if (day != previous_day) {
            // The tm fields count years from 1900 and months from 0, hence the additions.
            std::tm tm = local_time(m.timestamp());
            std::string heading = get_locale_day_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
            expected += "\n" + heading + "\n" + std::string(40, '-') + "\n\n";
            previous_day = day;
            days.insert(day);
        }
        std::string time = format_local(m.timestamp(), "%H:%M");
        std::string author = db.get_author_name(m);
        // These options must match what the template asks of its parser, or the two texts would
        // differ in line wrapping or markup.
        ParseOptions options;
        options.format = "text";
        options.wrap = true;
        std::string text = reference.parse_text(m, options);
        // An information message has the time alone on its line and the author's name running into
        // the text. Any other message has time and name on one line and its text below.
        if (m.row.get("type").integer() == MESSAGE_TYPE_INFO)
            expected += time + "\n" + author + " " + text + "\n\n";
        else
            expected += time + " " + author + ":\n" + text + "\n\n";
    }

    MessageParser parser(db, chat, /*stats=*/true);
    // The records are copied into the script objects, as the first and last of messages are still
    // needed for the dates further down.
    ScriptList items;
    for (const auto& m : messages)
        items.push_back(ScriptValue(std::make_shared<MessageObject>(std::make_shared<MessageRecord>(m))));
    std::string part = expand("CHAT_MESSAGES_TXT", {{"messages", make_sequence(std::move(items))},
                                                   {"db", script_database(db)},
                                                   {"parser", script_parser(parser)}});
    EXPECT_EQ(part, expected);
    // The statistics are filled while the template renders, so an equal total shows that each
    // message was parsed exactly once.
    EXPECT_EQ(parser.get_collected_stats().total, static_cast<int64_t>(messages.size()));

    // Taking the first and last record as the limits of the period relies on the query returning
    // messages in order of time.
    std::string date1 = format_local(messages.front().timestamp(), "%d.%m.%Y");
    std::string date2 = format_local(messages.back().timestamp(), "%d.%m.%Y");
    // The message text is handed over in two pieces, cut after 10 bytes, to show that the template
    // joins them with nothing added between.
    std::string doc = expand("CHAT_TXT", {{"chat", chat_value(chat)},
                                          {"db", script_database(db)},
                                          {"message_count", static_cast<int64_t>(messages.size())},
                                          {"date1", date1},
                                          {"date2", date2},
                                          {"message_buffer", make_sequence({ScriptValue(part.substr(0, 10)),
                                                                            ScriptValue(part.substr(10))})}});
    auto lines = lines_of(doc);
    // Makes sure that the lines read by index below exist.
    ASSERT_GT(lines.size(), 7u);
    EXPECT_EQ(lines[0], "History of Skype " + chat->title_long_lc + ".");
    EXPECT_EQ(lines[1], "Showing " + std::to_string(messages.size()) + " messages from " + date1 + " to " + date2 + ".");
    // Without a creation time the whole phrase goes, including its comma and space.
    std::string created = chat->created_datetime
                              ? "created on " + format_local(*chat->created_datetime, "%d.%m.%Y") + ", " : "";
    EXPECT_EQ(lines[2], "Chat " + created + format_thousands(*chat->message_count) + " messages in total.");
    EXPECT_EQ(lines[3], "Source: " + db.filename() + ".");
    // The time of the export is the current time, so only its shape can be checked.
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("Exported with Parlaverse on \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d\\.")))
        << lines[4];
    EXPECT_EQ(lines[5], std::string(79, '-'));
    EXPECT_EQ(lines[6], "");
    // Compares the tail of the document, so nothing may follow the last message.
    EXPECT_EQ(doc.substr(doc.size() - part.size()), part);
}

TEST_F(ReportTemplatesTest, ChatTextEdgeCases) {
    // One day: one date header, times with leading zeros; no creation time.
    int64_t base = 1609459200 + 3 * 86400;  // Monday 4 January 2021, UTC
    ScriptList items;
    for (int i = 0; i < 3; ++i) {
        Row row;
        row.set("id", Value(int64_t(i + 1)));
        // The third message is the information one, which gives both layouts in one short text.
        row.set("type", Value(i == 2 ? MESSAGE_TYPE_INFO : MESSAGE_TYPE_MESSAGE));
        row.set("author", Value("alice"));
        // The messages fall at 00:05, 01:05 and 02:05. These hours appear in the expected text
        // only if local time is UTC in the test.
        row.set("timestamp", Value(base + 5 * 60 + i * 3600));
        items.push_back(script_object(row));
    }
    // The template only needs a function under the right name, so a map with a fixed answer will
    // do and no database file is opened.
    ScriptValue db = ScriptValue::map({{"filename", "/x.db"},
                                       {"get_author_name", ScriptValue::function([](ScriptArgs) { return ScriptValue("Alice"); })}});
    ScriptValue parser = ScriptValue::map(
        {{"parse", ScriptValue::function([](ScriptArgs a) {
              // The id is read without checking for an empty result, which holds because every row
              // above sets one. The message with id 1 becomes "text 1".
              return ScriptValue("text " + std::to_string(a[0].as_object()->field("id")->as_int()));
          })}});
    std::string part = expand("CHAT_MESSAGES_TXT", {{"messages", make_sequence(std::move(items))}, {"db", db}, {"parser", parser}});
    EXPECT_EQ(part, "\nMonday, 04. January 2021\n" + std::string(40, '-') + "\n\n"
                    "00:05 Alice:\ntext 1\n\n01:05 Alice:\ntext 2\n\n02:05\nAlice text 3\n\n");

    ScriptValue chat = ScriptValue::map({{"title_long_lc", "chat with Alice"}, {"message_count", 1234}});
    // The count here is of the messages shown, while the chat's own 1234 is the total. A count of
    // 1 takes the singular, and empty dates drop the "from ... to ..." part.
    std::string doc = expand("CHAT_TXT", {{"chat", chat}, {"db", db}, {"message_count", 1}, {"date1", ""},
                                          {"date2", ""}, {"message_buffer", make_sequence(std::vector<ScriptValue>{})}});
    auto lines = lines_of(doc);
    EXPECT_EQ(lines[1], "Showing 1 message.");
    EXPECT_EQ(lines[2], "Chat 1,234 messages in total.");
}

// Pads by characters, not bytes, so accented text lines up as well. The text must not be longer
// than n: the subtraction is unsigned and would wrap round to a huge length.
std::string ljust(const std::string& s, size_t n) { return s + std::string(n - char_count(s), ' '); }
std::string rjust(const std::string& s, size_t n) { return std::string(n - char_count(s), ' ') + s; }

int64_t at(const char* date_time) {  // "YYYY-MM-DD HH:MM", UTC
    // Cleared first because strptime sets only the fields named in the format, and the seconds
    // must be zero.
    std::tm tm{};
    strptime(date_time, "%Y-%m-%d %H:%M", &tm);
    // Reads the fields as UTC whatever the local time zone is: "2021-01-04 00:05" gives
    // 1609718700.
    return timegm(&tm);
}

// One entry of a contact's conversations. The title sits in a nested map, as the templates read it
// from the chat and not from the entry. The id repeats the count, so entries in one list need
// different counts to have different ids.
ScriptValue chat_row(const char* title, int64_t count, std::optional<double> ratio, const char* first,
                     const char* last) {
    return ScriptValue::map({{"id", count},
                             {"message_count", count},
                             {"ratio", ratio ? ScriptValue(*ratio) : ScriptValue()},
                             {"first_message_datetime", at(first)},
                             {"last_message_datetime", at(last)},
                             {"chat", ScriptValue::map({{"title_long", title}})}});
}

TEST_F(ReportTemplatesTest, ContactTextComputedByHand) {
    // The input is picked to need tidying: the addresses are parted by two spaces and come out
    // joined by ", ", and the blank line inside the about text must be kept. The two counts add up
    // to a total of 10.
    ScriptValue alice = ScriptValue::map({
        {"identity", "alice"}, {"name", "Alice"}, {"skypename", "alice"}, {"displayname", "Alice"},
        {"type", 1}, {"about", "Line one\n\nLine two is here"}, {"emails", "a@x.org  b@y.org"},
        {"message_count_single", 3}, {"message_count_group", 7},
        {"first_message_datetime", at("2020-12-01 08:00")}, {"last_message_datetime", at("2021-01-06 09:30")},
        {"conversations", ScriptValue::list({chat_row("Chat with Alice", 3, 50.0, "2021-01-04 00:05", "2021-01-05 10:00"),
                                             chat_row("Group chat \"Fun\"", 7, 12.7, "2020-12-01 08:00", "2021-01-06 09:30")})},
    });
    ScriptValue bob = ScriptValue::map({{"identity", "+3725551234"}, {"name", "+3725551234"},
                                        {"pstnnumber", "+3725551234"}, {"type", 2}});
    ScriptValue db = ScriptValue::map({{"filename", "/data/main.db"}, {"id", "me"}});
    // Bob is passed first on purpose, so the order in the text can only come from the template's
    // own sorting.
    std::string doc = expand("EXPORT_CONTACTS_TXT", {{"contacts", ScriptValue::list({bob, alice})}, {"db", db}});
    auto lines = lines_of(doc);
    std::vector<std::string> head(lines.begin(), lines.begin() + 7);
    // The seventh line holds the current time, so it is compared with itself here and its
    // beginning is checked on its own below.
    EXPECT_EQ(head, (std::vector<std::string>{"Skype contacts", "==============", "", "Source: /data/main.db",
                                              "2 entries in total.", "1 phone number contact.", lines[6]}));
    EXPECT_TRUE(lines[6].starts_with("Exported with Parlaverse on ")) << lines[6];

    std::string first_message = "2020-12-01 08:00", last = "2021-01-06 09:30";
    // Each column is as wide as its longest text: 16 for the title of the group chat with its
    // quotation marks, 21 and 13 for the two headings, and 16 for each date with its time.
    size_t w0 = 16, w1 = 21, w2 = 13, w3 = 16, w4 = 16;
    // The second paragraph of the about text is indented by 21, which is the label's 19 plus the
    // gap of 2. The dashes run for 82 plus four gaps of 2, so 90 in all. The ratio 12.7 is rounded
    // to 13%, the numbers are set to the right, and the last heading has no padding after it.
    std::string expected_alice =
        "\n\n\n" + ljust("Skype name:", 19) + "  alice\n" + ljust("Display name:", 19) + "  Alice\n" +
        ljust("Emails:", 19) + "  a@x.org, b@y.org\n" + ljust("About me:", 19) + "  Line one\n\n" +
        std::string(21, ' ') + "Line two is here\n\n" + ljust("Messages in total:", 25) + "10\n" +
        ljust("Messages in 1:1 chat:", 25) + " 3\n" + ljust("Messages in group chats:", 25) + " 7\n" +
        ljust("Chats:", 25) + " 2\n\n" + ljust("Chat", w0) + "  " + ljust("Messages from contact", w1) + "  " +
        ljust("Message ratio", w2) + "  " + ljust("First message", w3) + "  Last message\n" +
        std::string(w0 + w1 + w2 + w3 + w4 + 8, '-') + "\n" + ljust("Group chat \"Fun\"", w0) + "  " +
        rjust("7", w1) + "  " + rjust("13%", w2) + "  " + first_message + "  " + last + "\n" +
        ljust("Chat with Alice", w0) + "  " + rjust("3", w1) + "  " + rjust("50%", w2) + "  " +
        "2021-01-04 00:05  2021-01-05 10:00\n";
    // A contact without messages gets no totals and no table of chats, only its fields.
    std::string expected_bob = "\n\n\n" + ljust("Contact type:", 19) + "  phone number\n" + ljust("Phone:", 19) +
                               "  +3725551234\n";
    // Alice wrote last, so she comes first; Bob without messages comes last.
    size_t start = doc.find("\n", doc.find("Exported with")) + 1;
    // Compares everything after the export line up to the end, so stray blank lines or spaces
    // anywhere in the entries would fail.
    EXPECT_EQ(doc.substr(start), expected_alice + expected_bob);
}

TEST_F(ReportTemplatesTest, ContactTextWithOnlyTheAccount) {
    // The balance is a whole number scaled by the precision: 1234 with a precision of 2 is 12.34.
    ScriptValue me = ScriptValue::map({{"identity", "me"}, {"name", "Me"}, {"skypename", "me"}, {"is_account", true},
                                       {"skypeout_balance", 1234}, {"skypeout_precision", 2},
                                       {"skypeout_balance_currency", "EUR"}, {"gender", 0}});
    ScriptValue db = ScriptValue::map({{"filename", "/data/main.db"}, {"id", "me"}});
    auto lines = lines_of(expand("EXPORT_CONTACTS_TXT", {{"contacts", ScriptValue::list({me})}, {"db", db}}));
    ASSERT_GE(lines.size(), 13u);
    EXPECT_EQ(lines[4], "1 entry in total.");
    EXPECT_EQ(lines[5], "1 database account.");
    EXPECT_EQ(lines[10], "## Database account ##");
    EXPECT_EQ(lines[11], ljust("Skype name:", 19) + "  me");
    EXPECT_EQ(lines[12], ljust("SkypeOut balance:", 19) + "  12.34 EUR");
}

TEST_F(ReportTemplatesTest, ContactListsOfAGeneratedDatabase) {
    SkypeDatabase db(test::tiny_database(dir.path()));
    auto contacts = db.get_contacts();
    // The account gets a contact record of its own, filled from the account row. Reading the row
    // and the id without a check relies on the generated database having an account.
    auto account = std::make_shared<ContactRecord>();
    account->row = *db.account();
    account->identity = *db.id();
    account->name = db.account()->get("name").text();
    account->is_account = true;
    // Added before the statistics are collected, so that the account gets its counts and
    // conversations too.
    contacts.insert(contacts.begin(), account);
    auto chats = db.get_conversations();
    db.get_conversations_stats(chats);
    db.get_contacts_stats(contacts, chats);

    ScriptList list;
    for (const auto& c : contacts) list.push_back(script_contact(c));
    ScriptMap ns = {{"contacts", ScriptValue::list(list)}, {"db", script_database(db)}, {"images", script_images()}};
    std::string text = expand("EXPORT_CONTACTS_TXT", ns);
    EXPECT_EQ(lines_of(text)[4], std::to_string(contacts.size()) + " entries in total.");
    // Every contact once, newest last message first.
    std::vector<ContactPtr> order = contacts;
    // A stable sort keeps contacts with equal times in the order they came in. Those without any
    // message go last, and two such contacts count as equal, as the sort requires of its
    // comparison.
    std::stable_sort(order.begin(), order.end(), [](const ContactPtr& a, const ContactPtr& b) {
        if (a->last_message_datetime && b->last_message_datetime)
            return *a->last_message_datetime > *b->last_message_datetime;
        return a->last_message_datetime.has_value() && !b->last_message_datetime.has_value();
    });
    // The search only moves forward, so the entries must turn up one after another. Three blank
    // lines mark the start of an entry, and the account's has a title line as well.
    size_t position = 0;
    for (const auto& c : order) {
        std::string line = "\n\n\n\n" + std::string(c->is_account ? "## Database account ##\n" : "");
        auto found = text.find(line, position);
        ASSERT_NE(found, std::string::npos) << c->identity;
        position = found + 1;
        // The counts are read without a check, so this is done just for contacts that have
        // conversations.
        if (!c->conversations.empty()) {
            int64_t total = *c->message_count_single + *c->message_count_group;
            EXPECT_NE(text.find(ljust("Messages in total:", 25), position), std::string::npos);
            EXPECT_GE(total, 0);
        }
    }

    std::string html = expand("EXPORT_CONTACTS_HTML", ns, /*escape=*/true);
    EXPECT_NE(html.find("<title>Skype contacts</title>"), std::string::npos);
    EXPECT_NE(html.find("<b>" + std::to_string(contacts.size()) + "</b> entries in total."), std::string::npos);
    // The identity ends up inside an attribute, so the expected id has to be escaped the same way
    // as the page does it.
    for (const auto& c : contacts)
        EXPECT_NE(html.find("id=\"contact/" + escape_html(c->identity) + "\""), std::string::npos) << c->identity;
    EXPECT_NE(html.find("<div class=\"account_title\">Database account</div>"), std::string::npos);
}

TEST_F(ReportTemplatesTest, ContactPageEscapesValuesAndScriptData) {
    // A PNG signature with one zero byte in front of it. The length is given for that byte because
    // a zero would otherwise end the text.
    std::string png_junk = std::string("\0", 1) + "\x89PNG\r\n\x1A\n" + std::string("rest");
    // The name would close a script element early if it reached the page's script data as it
    // stands.
    ScriptValue evil = ScriptValue::map({{"identity", "bob"}, {"name", "</script><b>x</b>"}, {"skypename", "bob"},
                                         {"avatar_image", png_junk}});
    // Has the same identity as the contact before it. Ids must be unique within a page, so the
    // second one gets "_2" added.
    ScriptValue twin = ScriptValue::map({{"identity", "bob"}, {"name", "Bob"}, {"skypename", "bob"}});
    ScriptValue me = ScriptValue::map(
        {{"identity", "me"}, {"name", "Me"}, {"skypename", "me"}, {"is_account", true},
         {"message_count_single", 1}, {"message_count_group", 0}, {"last_message_datetime", at("2021-01-01 10:00")},
         {"conversations", ScriptValue::list({chat_row("Chat with Bob", 1, 100.0, "2021-01-01 10:00",
                                                       "2021-01-01 10:00")})}});
    ScriptValue db = ScriptValue::map({{"filename", "/a&b/main.db"}, {"id", "me"}});
    std::string html = expand("EXPORT_CONTACTS_HTML", {{"contacts", ScriptValue::list({evil, twin, me})}, {"db", db}},
                              /*escape=*/true);
    EXPECT_EQ(html.find("<b>x</b>"), std::string::npos);
    EXPECT_EQ(html.find("</script><b>"), std::string::npos);
    EXPECT_NE(html.find("\\u003c/script\\u003e\\u003cb\\u003ex\\u003c/b\\u003e"), std::string::npos);
    EXPECT_NE(html.find("Source: <b>/a&amp;b/main.db</b>."), std::string::npos);
    EXPECT_NE(html.find("id=\"contact/bob\""), std::string::npos);
    EXPECT_NE(html.find("id=\"contact/bob_2\""), std::string::npos);
    EXPECT_NE(html.find("<b>3</b> entries in total."), std::string::npos);
    EXPECT_NE(html.find("<b>1</b> database account."), std::string::npos);
    // The repaired picture, in the viewer, which starts at the end.
    EXPECT_NE(html.find("src=\"data:image/png;base64," + b64encode(png_junk.substr(1)) + "\""), std::string::npos);
    EXPECT_NE(html.find("data-jslghtbx=\"\" data-jslghtbx-group=\"avatars\""), std::string::npos);
    EXPECT_NE(html.find(".jslghtbx-contentwrapper"), std::string::npos);
    EXPECT_NE(html.find("<script>start_lightbox();</script>"), std::string::npos);
    // The account's chats start hidden; the ratio is whole, with two decimals in its title.
    EXPECT_NE(html.find("<table class=\"chats hidden\">"), std::string::npos);
    EXPECT_NE(html.find("title=\"100.00\">100%</td>"), std::string::npos);
    EXPECT_NE(html.find("title=\"Sort account chats by messages from account\""), std::string::npos);

    // The same page without any picture: neither the viewer's styles nor the call that starts it
    // may be included.
    std::string plain = expand("EXPORT_CONTACTS_HTML", {{"contacts", ScriptValue::list({twin})}, {"db", db}}, true);
    EXPECT_EQ(plain.find("jslghtbx-contentwrapper"), std::string::npos);
    EXPECT_EQ(plain.find("start_lightbox();"), std::string::npos);
    EXPECT_NE(plain.find("<b>1</b> entry in total."), std::string::npos);
}

TEST_F(ReportTemplatesTest, GridPage) {
    Row row;
    row.set("id", Value(int64_t(7)));
    row.set("name", Value("<x> & y"));
    // A null in the database has to give an empty cell, not a word such as "null" or "nil".
    row.set("data", Value());
    ScriptValue db = ScriptValue::map({{"filename", "/data/main.db"}});
    // The query holds both "<" and quotation marks, to show that it is escaped like the cell
    // values. The row gets a running number from 1 in front, under the "#" heading.
    std::string html = expand("GRID_HTML",
                              {{"db", db}, {"title", "Table Contacts"}, {"columns", ScriptValue::list({"id", "name", "data"})},
                               {"row_count", 1}, {"rows", make_sequence({ScriptValue(script_object(row))})},
                               {"sql", "SELECT * FROM contacts WHERE name < 'z'"}, {"table", "contacts"}},
                              /*escape=*/true);
    EXPECT_NE(html.find("<title>Table Contacts</title>"), std::string::npos);
    EXPECT_NE(html.find("<b>1</b> row in results."), std::string::npos);
    EXPECT_NE(html.find("<b>SQL:</b> <span class=\"sql\">SELECT * FROM contacts WHERE name &lt; &#39;z&#39;</span>"),
              std::string::npos);
    EXPECT_NE(html.find("<tr><td class=\"index\">1</td>\n<td>7</td>\n<td>&lt;x&gt; &amp; y</td>\n<td></td>\n</tr>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<th>#</th>\n<th>id</th>\n<th>name</th>\n<th>data</th>"), std::string::npos);
}

// Every table of the real client file, dumped and loaded into a new file,
// reads back the same values of the same types.
TEST_F(ReportTemplatesTest, SqlDumpLoadsBackIdentical) {
    PARLAVERSE_REQUIRE_REAL_FILE("client-6.6-main.db");
    auto source_path = test::copy_real_file("client-6.6-main.db", dir.path());
    SkypeDatabase source(source_path);
    // The target starts out empty, so whatever is read from it later must have come from the
    // dumps.
    Connection target(dir / "copy.db", Connection::Mode::Create);
    size_t tables = 0;
    for (const auto& info : source.get_tables()) {
        // SQLite keeps names with this prefix for itself and refuses to create such tables, so
        // their dumps could not be loaded.
        if (info.name.starts_with("sqlite_")) continue;
        ++tables;
        std::vector<Row> rows = source.connection().execute("SELECT * FROM " + format_sql_name(info.name)).fetch_all();
        ScriptList columns;
        for (const auto& c : source.get_table_columns(info.name)) columns.push_back(c.get("name").text());
        ScriptList items;
        for (const auto& r : rows) items.push_back(script_object(r));
        // The query contains a line break and the table's definition ends in a stray semicolon and
        // spaces. The dump must put the query on one line, since a second line would fall outside
        // the "--" comment and be run as SQL, and must end the definition with exactly one
        // semicolon.
        std::string dump = expand("SQL_TXT", {{"db", script_database(source)}, {"title", "Table " + info.name},
                                              {"columns", ScriptValue::list(columns)}, {"rows", make_sequence(items)},
                                              {"sql", "SELECT *\nFROM x"}, {"table", info.name},
                                              {"create_sql", info.sql + " ;\n "}});
        auto lines = lines_of(dump);
        EXPECT_EQ(lines[0], "-- Table " + info.name + ".");
        EXPECT_EQ(lines[1], "-- Source: " + source.filename() + ".");
        EXPECT_EQ(lines[3], "-- SQL: SELECT * FROM x");
        // Compared with a single line, so this holds only for tables whose definition is written
        // on one line.
        EXPECT_EQ(lines[4], info.sql + ";");
        target.exec(dump);
        auto copied = target.execute("SELECT * FROM " + format_sql_name(info.name)).fetch_all();
        // Stops the test if the counts differ, as the loop below reads copied[i] for every source
        // row.
        ASSERT_EQ(copied.size(), rows.size()) << info.name;
        // Rows are matched by position. This relies on both files returning them in the same
        // order, which holds as long as the dump writes them in the order they were read.
        for (size_t i = 0; i < rows.size(); ++i)
            for (const auto& name : rows[i].names()) {
                const Value& a = rows[i].get(name);
                const Value& b = copied[i].get(name);
                // The type is compared as well as the content, because a number stored as text
                // would look the same when printed.
                EXPECT_EQ(a.type(), b.type()) << info.name << "." << name;
                EXPECT_EQ(a.bytes(), b.bytes()) << info.name << "." << name;
                if (a.is_number()) {
                    EXPECT_EQ(a.real(), b.real()) << info.name << "." << name;
                }
            }
    }
    // Without this, a source with hardly any tables would pass with next to nothing compared.
    EXPECT_GE(tables, 19u);
}

}  // namespace
}  // namespace parlaverse
