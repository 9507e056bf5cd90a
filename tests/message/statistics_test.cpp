/*
 * Checks the figures gathered while messages are parsed: totals and per-author counts, histograms,
 * word counts, summary lines and the timeline. Each test makes its own parser, sets any options
 * before the first message, parses rows in time order and then asks for the collected statistics.
 * Bin widths and timeline units depend on the time span of the chat, so the dates in the rows are
 * chosen to hit a certain width or unit.
 */
#include "message/statistics.h"

#include <gtest/gtest.h>

#include "core/conf.h"
#include "db/skype_database.h"
#include "message/parser.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace parlaverse {
namespace {

// Only an account is stored; the messages exist just as records handed to the parser, so the
// database needs no Messages table.
class StatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.emplace(dir.path());
        auto path = dir / "st.db";
        {
            Connection c(path, Connection::Mode::Create);
            c.exec("CREATE TABLE Accounts (id INTEGER PRIMARY KEY, skypename TEXT, fullname TEXT);"
                   "INSERT INTO Accounts VALUES (1, 'me', 'Me');");
        }
        db = std::make_unique<SkypeDatabase>(path);
    }
    void TearDown() override { settings.reset(); }

    // Each row is type, author, timestamp and body, and its place in the list, counted from 1,
    // becomes the message id that later checks refer to. The result is a reference obtained from
    // the parser, so the parser has to outlive it. Use a new parser for each feed, as ids start at
    // 1 again.
    ChatStatistics& feed(MessageParser& parser, const std::vector<std::tuple<int64_t, std::string, int64_t, std::string>>& rows) {
        int64_t id = 0;
        for (const auto& [type, author, ts, body] : rows) {
            MessageRecord m;
            m.row.set("id", Value(++id));
            m.row.set("type", Value(type));
            m.row.set("author", Value(author));
            m.row.set("timestamp", Value(ts));
            m.row.set("body_xml", Value(body));
            parser.parse(m);
        }
        return parser.get_collected_stats();
    }
    static std::string info(const ChatStatistics& s, const std::string& label) {
        for (const auto& [l, v] : s.info_items)
            if (l == label) return v;
        return "(none)";
    }

    test::TempDir dir;
    std::optional<test::IsolatedSettings> settings;
    std::unique_ptr<SkypeDatabase> db;
};

const int64_t DAY = 86400;
const int64_t T0 = 1609459200;  // 2021-01-01 00:00 UTC (tests run with TZ=UTC)

TEST_F(StatisticsTest, OneDayChat) {
    MessageParser parser(*db, nullptr, true);
    auto& s = feed(parser, {{61, "me", T0 + 3600, "hello there :)"},
                            {61, "alice", T0 + 7200, "<a href=\"https://x.org\">x.org</a> hi"},
                            {61, "sys", T0 + 9000, "system"}});
    EXPECT_EQ(info(s, "Time period"), "01.01.2021");
    // "hello there " and "x.org" joined by a blank to its tail " hi".
    EXPECT_EQ(info(s, "Messages"), "2 (21 characters)");
    EXPECT_EQ(info(s, "Messages per day"), "2");
    EXPECT_EQ(s.total, 2);  // "sys" moves the dates only
    EXPECT_EQ(s.enddate, T0 + 9000);
    EXPECT_EQ(s.authors, (std::set<std::string>{"alice", "me"}));
    // A chat of one day still gets ten bins, each a day wide, so the last starts on 10 January.
    ASSERT_EQ(s.totalhist.days.size(), 10u);
    EXPECT_EQ(s.totalhist.days[0], std::make_pair(Date{2021, 1, 1}, int64_t{2}));
    EXPECT_EQ(s.totalhist.days[9].first, (Date{2021, 1, 10}));
    EXPECT_EQ(s.totalhist.hours[1], 1);
    // hours_firsts holds the id of the first message in that hour: alice wrote message 2 at 02:00.
    EXPECT_EQ(s.totalhist.hours_firsts[2], 2);
    EXPECT_EQ(s.emoticons["smile"]["me"], 1);
    // The link counts whole in the clouds, once; its tail as words.
    EXPECT_EQ(s.cloudcounter.counts("alice"), (std::map<std::string, int64_t>{{"hi", 1}, {"x.org", 1}}));
    auto [timeline, units] = parser.get_timeline_stats();
    EXPECT_EQ(units, (std::vector<std::string>{"day", "hour"}));
    ASSERT_EQ(timeline.size(), 3u);
    EXPECT_EQ(timeline[0].label, "2021-01-01");
    EXPECT_EQ(timeline[0].label2, "Fri");
    EXPECT_EQ(timeline[0].count, "2");
    EXPECT_EQ(timeline[1].label, "01:00");
    EXPECT_TRUE(parser.get_timeline_stats().first.empty());  // taken once
}

TEST_F(StatisticsTest, WithoutWordCloudsTheCountsStayTheSame) {
    const std::vector<std::tuple<int64_t, std::string, int64_t, std::string>> rows = {
        {61, "me", T0 + 3600, "hello there hello :)"}, {61, "alice", T0 + DAY, "hello world"}};
    MessageParser full(*db, nullptr, true), lean(*db, nullptr, true);
    // Set before feeding. Both parsers see the same rows, so unequal figures would mean that some
    // other count leans on the words.
    lean.set_word_clouds(false);
    auto& a = feed(full, rows);
    auto& b = feed(lean, rows);
    EXPECT_FALSE(a.wordcloud.empty());
    EXPECT_TRUE(b.wordcloud.empty());
    EXPECT_TRUE(b.wordclouds.empty());
    EXPECT_TRUE(b.cloudcounter.counts("me").empty());
    EXPECT_EQ(b.info_items, a.info_items);
    EXPECT_EQ(b.total, a.total);
    EXPECT_EQ(b.counts["me"].chars, a.counts["me"].chars);
    EXPECT_EQ(b.emoticons, a.emoticons);
    EXPECT_EQ(b.totalhist.days, a.totalhist.days);
}
TEST_F(StatisticsTest, MessagesPerDay) {
    MessageParser sparse(*db, nullptr, true);
    // 3 messages over 100 days are 0.03 a day, which would show as 0.0 with one decimal; "<1"
    // stands there instead.
    EXPECT_EQ(info(feed(sparse, {{61, "me", T0, "a"}, {61, "me", T0 + 50 * DAY, "b"}, {61, "me", T0 + 100 * DAY, "c"}}),
                   "Messages per day"),
              "<1");
    MessageParser dense(*db, nullptr, true);
    std::vector<std::tuple<int64_t, std::string, int64_t, std::string>> rows;
    // One message each third day, the last moved on from day 27 to day 30, so 10 messages span 30
    // days: 10 / 30 gives 0.3, and 30 days in ten bins gives bins of three days.
    for (int i = 0; i < 10; ++i) rows.emplace_back(61, "me", T0 + i * 3 * DAY + (i == 9 ? 3 * DAY : 0), "x");
    auto& s = feed(dense, rows);
    EXPECT_EQ(info(s, "Time period"), "01.01.2021 - 31.01.2021 (30 days)");
    EXPECT_EQ(info(s, "Messages per day"), "0.3");
    EXPECT_EQ(s.totalhist.days[1].first, (Date{2021, 1, 4}));  // bins of three days
}

TEST_F(StatisticsTest, CallsSharesAndFiles) {
    MessageParser parser(*db, nullptr, true);
    auto& s = feed(parser,
                   {{30, "me", T0, "<partlist type=\"started\"><part identity=\"me\"><duration>60</duration></part>"
                                   "<part identity=\"bob\"><duration>90</duration></part></partlist>"},
                    {61, "bob", T0 + 10, "<URIObject type=\"Picture.1\" uri=\"https://x.example/p\"><FileSize v=\"500\"/></URIObject>"},
                    {68, "me", T0 + 20, "<files><file index=\"0\" size=\"2048\">a.bin</file></files>"}});
    // A call lasts as long as its longest part: bob's 90 seconds, not 60 + 90, while each person
    // keeps their own duration.
    EXPECT_EQ(s.calldurations, 90);
    EXPECT_EQ(s.counts["me"].calldurations, 60);
    EXPECT_EQ(s.counts["bob"].calldurations, 90);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.shares, 1);
    EXPECT_EQ(s.messages, 0);  // a shared picture is a share, not a message
    EXPECT_EQ(s.sharebytes, 500);
    EXPECT_EQ(info(s, "Calls"), "1 (1 minute, 30 seconds)");
    EXPECT_EQ(info(s, "Files"), "1 (2 KB)");
    ASSERT_EQ(s.transfers.size(), 1u);
    EXPECT_EQ(s.transfers[0].get("message_id").integer(), 3);

    // Without the rows, as for text documents, the counts stay.
    MessageParser lean(*db, nullptr, true);
    lean.set_transfer_rows(false);
    // Two files in one message count as two: 2048 + 1024 bytes are 3072, shown as 3 KB.
    auto& t = feed(lean, {{68, "me", T0 + 20, "<files><file index=\"0\" size=\"2048\">a.bin</file>"
                                              "<file index=\"1\" size=\"1024\">b.bin</file></files>"}});
    EXPECT_TRUE(t.transfers.empty());
    EXPECT_EQ(info(t, "Files"), "2 (3 KB)");
    EXPECT_EQ(t.counts["me"].files, 2);
}

TEST_F(StatisticsTest, TimelineWeeksAndDates) {
    // Weeks start on Monday and are numbered within the month. 1 January 2021 is a Friday, so the
    // 4th opens week 2; March 2021 starts on a Monday, so the 29th opens week 5; 1 December 2019
    // is a Sunday and a week of its own, so the 30th opens week 6.
    const int64_t mon_4_jan_2021 = T0 + 3 * DAY;
    const int64_t mon_29_mar_2021 = 1616976000;
    const int64_t mon_30_dec_2019 = 1577664000;
    for (const auto& [monday, label] : {std::pair{mon_4_jan_2021, "week 2"}, std::pair{mon_29_mar_2021, "week 5"},
                                        std::pair{mon_30_dec_2019, "week 6"}}) {
        MessageParser parser(*db, nullptr, true);
        feed(parser, {{61, "me", monday + 3600, "a"}, {61, "me", monday + 20 * DAY, "b"}});
        auto [timeline, units] = parser.get_timeline_stats();
        EXPECT_EQ(units, (std::vector<std::string>{"month", "week"}));
        ASSERT_GE(timeline.size(), 2u);
        EXPECT_EQ(timeline[1].label, label) << monday;
    }
    MessageParser days(*db, nullptr, true);
    // Five days are short enough for single dates: 20 days after 1 January is the 21st.
    feed(days, {{61, "me", T0 + 20 * DAY, "a"}, {61, "me", T0 + 25 * DAY, "b"}});
    auto [timeline, units] = days.get_timeline_stats();
    EXPECT_EQ(units, (std::vector<std::string>{"month", "date"}));
    EXPECT_EQ(timeline[1].label, "21");
    EXPECT_EQ(timeline[1].label2, "th");
}

// Four messages over 100 days, counted by hand: texts and their lengths,
// an SMS, a quote, per-author histograms and the month timeline.
TEST_F(StatisticsTest, SmallChatByHand) {
    MessageParser parser(*db, nullptr, true);
    std::vector<MessageRecord> records;
    const std::tuple<int64_t, std::string, int64_t, std::string> rows[] = {
        {61, "alice", T0 + 3600, "Hello world :)"},
        {64, "bob", T0 + 2 * DAY + 7200, "Hi there"},
        {61, "alice", T0 + 40 * DAY,
         "<quote author=\"bob\" authorname=\"Bob\" timestamp=\"1609459200\">quoted text</quote>reply"},
        {61, "me", T0 + 100 * DAY, "bye"},
    };
    int64_t id = 0;
    for (const auto& [type, author, ts, body] : rows) {
        MessageRecord m;
        m.row.set("id", Value(++id));
        m.row.set("type", Value(type));
        m.row.set("author", Value(author));
        m.row.set("timestamp", Value(ts));
        m.row.set("body_xml", Value(body));
        parser.parse(m);
        // Copied after parsing, so body_txt is filled in; feed drops its records, which is why the
        // loop is written out here.
        records.push_back(m);
    }
    EXPECT_EQ(records[2].body_txt, "quoted text Bob, 01.01.2021 00:00 reply");  // the footer is plain text only
    EXPECT_EQ(records[1].body_txt, "Hi there");
    auto& s = parser.get_collected_stats();
    EXPECT_EQ(s.total, 4);
    EXPECT_EQ(s.messages, 3);
    EXPECT_EQ(s.smses, 1);
    // The 39 are 11 for the quoted text, 21 for the footer, 5 for "reply" and the 2 blanks between
    // them. The footer counts as characters but not as words, so "bob" is missing from the cloud
    // counts below.
    EXPECT_EQ(s.counts["alice"].chars, 12 + 39);  // "Hello world " and the quote
    EXPECT_EQ(s.counts["bob"].smschars, 8);
    EXPECT_EQ(s.counts["bob"].messages, 0);
    EXPECT_EQ(s.cloudcounter.counts("alice"),
              (std::map<std::string, int64_t>{{"hello", 1}, {"quoted", 1}, {"reply", 1}, {"text", 1}, {"world", 1}}));
    EXPECT_EQ(s.emoticons["smile"]["alice"], 1);
    // From 01:00 on 1 January to midnight on 11 April is 99 days and 23 hours, and only whole days
    // are shown.
    EXPECT_EQ(info(s, "Time period"), "01.01.2021 - 11.04.2021 (99 days)");
    EXPECT_EQ(info(s, "Messages"), "3 (54 characters)");
    EXPECT_EQ(info(s, "SMSes"), "1 (8 characters)");
    EXPECT_EQ(info(s, "Messages per day"), "<1");

    // Bins of ten days from 1 January; each author's own histogram.
    std::vector<int64_t> total_days, alice_days;
    for (const auto& [date, n] : s.totalhist.days) total_days.push_back(n);
    for (const auto& [date, n] : s.hists["alice"].days) alice_days.push_back(n);
    // Days 0 and 2 fall in the first bin and day 40 in the fifth. Day 100 would open an eleventh
    // bin, so the last one, from day 90, takes it too.
    EXPECT_EQ(total_days, (std::vector<int64_t>{2, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(alice_days, (std::vector<int64_t>{1, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.totalhist.days[4].first, (Date{2021, 2, 10}));
    EXPECT_EQ(s.totalhist.days[9].first, (Date{2021, 4, 1}));
    EXPECT_EQ(s.hists["alice"].days_firsts, (std::map<Date, int64_t>{{{2021, 1, 1}, 1}, {{2021, 2, 10}, 3}}));
    EXPECT_EQ(s.totalhist.days_firsts[(Date{2021, 1, 1})], 1);
    EXPECT_EQ(s.totalhist.hours[0], 2);
    EXPECT_EQ(s.totalhist.hours_firsts[0], 3);
    EXPECT_EQ(s.hists["bob"].hours[2], 1);
    EXPECT_EQ(s.hists["me"].hours_firsts, (std::map<int, int64_t>{{0, 4}}));

    auto [timeline, units] = parser.get_timeline_stats();
    EXPECT_EQ(units, std::vector<std::string>{"month"});
    // January, February and April; March has no message and gets no entry.
    ASSERT_EQ(timeline.size(), 3u);
    EXPECT_EQ(timeline[0].label, "2021-01");
    EXPECT_EQ(timeline[0].label2, "Jan");
    EXPECT_EQ(timeline[0].messages, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(timeline[2].datestr, "2021-04");
    EXPECT_EQ(timeline[2].count, "1");

    // Over two years: years, then months.
    MessageParser years(*db, nullptr, true);
    // Day 800 is 12 March 2023. A year is followed by its months, and 2022, without messages, is
    // left out.
    feed(years, {{61, "me", T0, "a"}, {61, "me", T0 + 800 * DAY, "b"}});
    auto [long_timeline, long_units] = years.get_timeline_stats();
    EXPECT_EQ(long_units, (std::vector<std::string>{"year", "month"}));
    std::vector<std::string> labels;
    for (const auto& e : long_timeline) labels.push_back(e.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"2021", "2021-01", "2023", "2023-03"}));
}

}  // namespace
}  // namespace parlaverse
