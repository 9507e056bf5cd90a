// The text chat, contact list, grid and SQL templates on real records: a
// generated chat, contact lists with statistics, and tables.
#include <gtest/gtest.h>

#include <regex>

#include "core/conf.h"
#include "core/dates.h"
#include "core/text.h"
#include "core/util.h"
#include "db/contact_stats.h"
#include "db/skype_database.h"
#include "export/export_objects.h"
#include "export/template.h"
#include "export/template_texts.h"
#include "message/parser.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

ScriptValue stamp_value(const Timestamp& t) { return t ? ScriptValue(*t) : ScriptValue(); }

ScriptValue chat_value(const ChatPtr& chat) {
    return ScriptValue::map({{"id", chat->id},
                             {"type", chat->type},
                             {"title", chat->title},
                             {"title_long", chat->title_long},
                             {"title_long_lc", chat->title_long_lc},
                             {"created_datetime", stamp_value(chat->created_datetime)},
                             {"message_count", chat->message_count ? ScriptValue(*chat->message_count) : ScriptValue()}});
}

// A contact with its statistics: the columns, then the derived fields.
ScriptValue contact_value(const ContactPtr& c) {
    ScriptList chats;
    for (const auto& s : c->conversations)
        chats.push_back(ScriptValue::map({{"id", s.id},
                                          {"message_count", s.message_count},
                                          {"ratio", s.ratio ? ScriptValue(*s.ratio) : ScriptValue()},
                                          {"first_message_datetime", stamp_value(s.first_message_datetime)},
                                          {"last_message_datetime", stamp_value(s.last_message_datetime)},
                                          {"chat", s.chat ? chat_value(s.chat) : ScriptValue()}}));
    auto derived = [c, chats = ScriptValue::list(std::move(chats))](std::string_view name) -> std::optional<ScriptValue> {
        if (name == "identity") return ScriptValue(c->identity);
        if (name == "name") return ScriptValue(c->name);
        if (name == "is_account") return ScriptValue(c->is_account);
        if (name == "first_message_datetime") return stamp_value(c->first_message_datetime);
        if (name == "last_message_datetime") return stamp_value(c->last_message_datetime);
        if (name == "message_count_single") return ScriptValue(c->message_count_single.value_or(0));
        if (name == "message_count_group") return ScriptValue(c->message_count_group.value_or(0));
        if (name == "shared_files_count")
            return c->shared_files_count ? ScriptValue(*c->shared_files_count) : ScriptValue();
        if (name == "conversations") return chats;
        return std::nullopt;
    };
    return script_object(c->row, derived);
}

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
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        conf::reset(dir.path());
        conf::load();
    }
    void TearDown() override { conf::reset(); }

    static std::string expand(const char* name, const ScriptMap& ns, bool escape = false) {
        return Template(template_text(name), /*strip=*/false, escape).expand(ns);
    }

    test::TempDir dir;
};

TEST_F(ReportTemplatesTest, ChatTextOfAGeneratedChat) {
    SkypeDatabase db(test::tiny_database(dir.path()));
    auto chats = db.get_conversations();
    db.get_conversations_stats(chats);
    ChatPtr chat;
    for (const auto& c : chats)
        if (c->message_count.value_or(0) > 5 && (!chat || *c->message_count > *chat->message_count)) chat = c;
    ASSERT_TRUE(chat);

    // The expected message part, built here from the same records.
    std::vector<MessageRecord> messages;
    for (auto& m : db.get_messages({.chat = chat})) messages.push_back(m);
    ASSERT_GT(messages.size(), 5u);
    MessageParser reference(db, chat);
    std::string expected;
    std::string previous_day;
    std::set<std::string> days;
    for (auto& m : messages) {
        std::string day = format_local(m.timestamp(), "%Y-%m-%d");
        if (day != previous_day) {
            std::tm tm = local_time(m.timestamp());
            std::string heading = get_locale_day_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
            expected += "\n" + heading + "\n" + std::string(40, '-') + "\n\n";
            previous_day = day;
            days.insert(day);
        }
        std::string time = format_local(m.timestamp(), "%H:%M");
        std::string author = db.get_author_name(m);
        std::string text = reference.parse_text(m, {.format = "text", .wrap = true});
        if (m.row.get("type").integer() == MESSAGE_TYPE_INFO)
            expected += time + "\n" + author + " " + text + "\n\n";
        else
            expected += time + " " + author + ":\n" + text + "\n\n";
    }

    MessageParser parser(db, chat, /*stats=*/true);
    ScriptList items;
    for (const auto& m : messages)
        items.push_back(ScriptValue(std::make_shared<MessageObject>(std::make_shared<MessageRecord>(m))));
    std::string part = expand("CHAT_MESSAGES_TXT", {{"messages", make_sequence(std::move(items))},
                                                   {"db", script_database(db)},
                                                   {"parser", script_parser(parser)}});
    EXPECT_EQ(part, expected);
    EXPECT_EQ(parser.get_collected_stats().total, static_cast<int64_t>(messages.size()));

    std::string date1 = format_local(messages.front().timestamp(), "%d.%m.%Y");
    std::string date2 = format_local(messages.back().timestamp(), "%d.%m.%Y");
    std::string doc = expand("CHAT_TXT", {{"chat", chat_value(chat)},
                                          {"db", script_database(db)},
                                          {"message_count", static_cast<int64_t>(messages.size())},
                                          {"date1", date1},
                                          {"date2", date2},
                                          {"message_buffer", make_sequence({ScriptValue(part.substr(0, 10)),
                                                                            ScriptValue(part.substr(10))})}});
    auto lines = lines_of(doc);
    ASSERT_GT(lines.size(), 7u);
    EXPECT_EQ(lines[0], "History of Skype " + chat->title_long_lc + ".");
    EXPECT_EQ(lines[1], "Showing " + std::to_string(messages.size()) + " messages from " + date1 + " to " + date2 + ".");
    std::string created = chat->created_datetime
                              ? "created on " + format_local(*chat->created_datetime, "%d.%m.%Y") + ", " : "";
    EXPECT_EQ(lines[2], "Chat " + created + format_thousands(*chat->message_count) + " messages in total.");
    EXPECT_EQ(lines[3], "Source: " + db.filename() + ".");
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("Exported with Parlaverse on \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d\\.")))
        << lines[4];
    EXPECT_EQ(lines[5], std::string(79, '-'));
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(doc.substr(doc.size() - part.size()), part);
}

TEST_F(ReportTemplatesTest, ChatTextEdgeCases) {
    // One day: one date header, times with leading zeros; no creation time.
    int64_t base = 1609459200 + 3 * 86400;  // Monday 4 January 2021, UTC
    ScriptList items;
    for (int i = 0; i < 3; ++i) {
        Row row;
        row.set("id", Value(int64_t(i + 1)));
        row.set("type", Value(i == 2 ? MESSAGE_TYPE_INFO : MESSAGE_TYPE_MESSAGE));
        row.set("author", Value("alice"));
        row.set("timestamp", Value(base + 5 * 60 + i * 3600));
        items.push_back(script_object(row));
    }
    ScriptValue db = ScriptValue::map({{"filename", "/x.db"},
                                       {"get_author_name", ScriptValue::function([](ScriptArgs) { return ScriptValue("Alice"); })}});
    ScriptValue parser = ScriptValue::map(
        {{"parse", ScriptValue::function([](ScriptArgs a) {
              return ScriptValue("text " + std::to_string(a[0].as_object()->field("id")->as_int()));
          })}});
    std::string part = expand("CHAT_MESSAGES_TXT", {{"messages", make_sequence(std::move(items))}, {"db", db}, {"parser", parser}});
    EXPECT_EQ(part, "\nMonday, 04. January 2021\n" + std::string(40, '-') + "\n\n"
                    "00:05 Alice:\ntext 1\n\n01:05 Alice:\ntext 2\n\n02:05\nAlice text 3\n\n");

    ScriptValue chat = ScriptValue::map({{"title_long_lc", "chat with Alice"}, {"message_count", 1234}});
    std::string doc = expand("CHAT_TXT", {{"chat", chat}, {"db", db}, {"message_count", 1}, {"date1", ""},
                                          {"date2", ""}, {"message_buffer", make_sequence(std::vector<ScriptValue>{})}});
    auto lines = lines_of(doc);
    EXPECT_EQ(lines[1], "Showing 1 message.");
    EXPECT_EQ(lines[2], "Chat 1,234 messages in total.");
}

}  // namespace
}  // namespace parlaverse
