/*
 * Drives the chat view in a real frame, mostly over a made chat of 4000 hourly messages in a
 * temporary database. The usual order is to build the database, open it, and hand the chat and
 * database to Populate, then act by method call, click or key. Effects that arrive through events
 * are awaited by pumping. Status texts, questions and opened targets are collected in lists, which
 * the tests compare with what they expect.
 */
#include "gui/chat/chat_view.h"

#include <fmt/format.h>
#include <wx/sizer.h>

#include <fstream>

#include "core/conf.h"
#include "core/dates.h"
#include "db/skype_database.h"
#include "db/sqlite.h"
#include "gui/controls/colour_manager.h"
#include "gui_test.h"
#include "prompt_recorder.h"
#include "support/fixtures.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace parlaverse::gui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::pump;
using test::pump_until;

constexpr int64_t CHAT_ID = 800000;
constexpr int64_t FIRST_ID = 800001;
// Message i, counted from 0, has the id FIRST_ID + i and the time START + i * STEP. Ids thus run
// from 800001 to 804000 in order of time, and the expectations below are worked out from that.
// Messages added by single tests start at FIRST_ID + COUNT.
constexpr int64_t COUNT = 4000;
constexpr int64_t START = 1600000000;  // 2020-09-13 12:26:40 UTC
constexpr int64_t STEP = 3600;         // one message an hour: 4000 over some 167 days

// A chat of 4000 messages an hour apart, every tenth with a bold word, the
// account and one other person taking turns, added to the tiny database.
fs::path make_chat_database(const fs::path& folder) {
    // The recursive query counts i from 0 to 3999. Even i are written by the account and odd i by
    // view.other, so two neighbouring messages never share an author. Message 10 has the body
    // "Message <b>number</b> 10", message 11 just "Message 11"; the word "number" therefore marks
    // the bold ones.
    return parlaverse::test::tiny_database_with(
        folder,
        fmt::format("INSERT INTO Conversations (id, identity, type, displayname) VALUES ({}, 'view.chat', 2, "
                    "'View chat');",
                    CHAT_ID) +
            fmt::format(
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {count} - 1) "
                "INSERT INTO Messages (id, convo_id, author, from_dispname, type, chatmsg_type, timestamp, "
                "body_xml) "
                "SELECT {first} + i, {chat}, CASE i % 2 WHEN 0 THEN (SELECT skypename FROM Accounts LIMIT 1) "
                "ELSE 'view.other' END, 'Viewer', 61, 3, {start} + i * {step}, "
                "CASE i % 10 WHEN 0 THEN 'Message <b>number</b> ' || i ELSE 'Message ' || i END FROM n;",
                fmt::arg("count", COUNT), fmt::arg("first", FIRST_ID), fmt::arg("chat", CHAT_ID),
                fmt::arg("start", START), fmt::arg("step", STEP)));
}

// The calendar day of a timestamp in the zone local_time uses. The tm fields count years from 1900
// and months from 0, hence the two additions.
Date date_of(int64_t timestamp) {
    std::tm tm = local_time(timestamp);
    return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// Fixture with a view that fills the frame, settings of its own and a recorder for status texts.
// No database is open until a test calls open.
class ChatViewTest : public test::FrameTest, public test::PromptRecorder {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // The isolated settings are in place before the colour manager and the view are made, and
        // TearDown gives them up last.
        settings = std::make_unique<parlaverse::test::IsolatedSettings>(dir.path());
        ColourManager::Init(frame, ColourManager::default_colourmap(),
                            ColourManager::default_darkcolourmap());
        set_chat_status_hook([this](const std::string& text) { statuses.push_back(text); });
        view = new ChatContentSTC(frame, wxID_ANY, wxDefaultPosition, wxSize(700, 500));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(view, wxSizerFlags(1).Expand());
        frame->SetSizer(sizer);
        show();
    }
    void TearDown() override {
        // The hook holds this fixture's address, so it is removed before anything else is taken
        // down.
        set_chat_status_hook(nullptr);
        FrameTest::TearDown();
        // Populate was given a bare pointer to this database, so it is kept until the base class
        // has finished its teardown.
        db.reset();
        ColourManager::Reset();
        settings.reset();
    }

    // Leaves chat null when the database has no conversation with CHAT_ID. Both db and chat are
    // needed before Populate can be called.
    void open(const fs::path& path) {
        db = std::make_unique<SkypeDatabase>(path);
        for (const auto& c : db->get_conversations())
            if (c->id == CHAT_ID) chat = c;
    }

    // The text position of a text's first occurrence.
    int find(const std::string& text) {
        // FindText gives -1 when the text is absent, and the tests compare with that. Headings and
        // links are part of the text searched, not only messages.
        auto* stc = view->GetTextCtrl();
        return stc->FindText(0, stc->GetLength(), wxString::FromUTF8(text));
    }

    // Clicks the middle of the text at pos, brought into view first.
    void click_text(int pos, int length) {
        auto* stc = view->GetTextCtrl();
        stc->ScrollToLine(std::max(stc->LineFromPosition(pos) - 3, 0));
        pump(50ms);
        // The click goes halfway between the two ends, so the text must not be wrapped over two
        // lines. The length is in text positions, which equal characters for the plain ASCII texts
        // used here.
        wxPoint start = stc->PointFromPosition(pos), end = stc->PointFromPosition(pos + length);
        int height = stc->TextHeight(stc->LineFromPosition(pos));
        test::click_at(sim, stc, wxPoint((start.x + end.x) / 2, start.y + height / 2));
    }

    // Reads a message straight from the database, independent of what the view holds. A missing id
    // fails the test and gives an empty record, so the caller can go on.
    MessageRecord read_one(int64_t id) {
        MessageQuery query;
        query.chat = chat;
        query.additional_sql = "m.id = " + std::to_string(id);
        auto stream = db->get_messages(query);
        auto message = stream.next();
        EXPECT_TRUE(message) << id;
        return message ? std::move(*message) : MessageRecord{};
    }

    // True for a message on screen now, which is narrower than being among the messages the view
    // has loaded.
    bool visible(int64_t id) {
        for (const auto* m : view->GetVisibleMessages())
            if (m->id() == id) return true;
        return false;
    }

    parlaverse::test::TempDir dir;
    std::unique_ptr<parlaverse::test::IsolatedSettings> settings;
    std::unique_ptr<SkypeDatabase> db;
    ChatPtr chat;
    // Owned by the frame, as wx child windows are, so the fixture must not delete it.
    ChatContentSTC* view = nullptr;
    std::vector<std::string> statuses;
};

TEST_F(ChatViewTest, OpensOnTheNewestWindowAndScrollsBackByClick) {
    open(make_chat_database(dir.path()));
    ASSERT_TRUE(chat);
    view->Populate(chat, db.get());
    // Opening reads only the 1500 newest messages: of ids 800001 to 804000, those from 802501 on.
    ASSERT_EQ(view->GetRetrievedMessages().size(), 1500u);
    EXPECT_EQ(view->GetMessage(-1)->id(), FIRST_ID + COUNT - 1);
    EXPECT_EQ(view->GetMessage(0)->id(), FIRST_ID + COUNT - 1500);
    EXPECT_TRUE(visible(FIRST_ID + COUNT - 1));
    EXPECT_NE(find("History of  "), -1);

    int64_t first_before = view->GetMessage(0)->id();
    int link = find("Scroll back more.");
    ASSERT_NE(link, -1);
    // 17 is the length of the link's text; a click reads 750 older messages, which makes 1500 +
    // 750 = 2250.
    click_text(link, 17);
    ASSERT_TRUE(pump_until([&] { return view->GetRetrievedMessages().size() == 2250; }));
    pump(100ms);
    EXPECT_EQ(view->GetMessage(0)->id(), FIRST_ID + COUNT - 2250);
    // The reader's place is kept: the message that was the oldest before is still on screen, and
    // the view has not jumped to the newest one.
    EXPECT_TRUE(visible(first_before));
    EXPECT_FALSE(visible(FIRST_ID + COUNT - 1));

    // The first two calls bring 2250 to 3000 and 3750. The third finds only 250 messages left and
    // stops at 4000.
    for (int i = 0; i < 3; ++i) view->RetrieveMoreMessages();
    EXPECT_EQ(view->GetRetrievedMessages().size(), static_cast<size_t>(COUNT));
    EXPECT_EQ(find("Scroll back more."), -1);  // the chat's first message is in
}

TEST_F(ChatViewTest, CentresOnAMessageFarBack) {
    open(make_chat_database(dir.path()));
    int64_t centre = FIRST_ID + COUNT - 3000;  // the 3000th newest
    view->Populate(chat, db.get(), std::nullopt, centre);
    const auto& retrieved = view->GetRetrievedMessages();
    ASSERT_EQ(retrieved.size(), 3749u);  // down to 750 counted from it, it included
    EXPECT_EQ(retrieved.front().id(), centre - 749);
    auto shown = view->GetMessages();
    // What is held and what is shown differ here. Everything from centre - 749 to the newest is
    // held, 749 + 3000 = 3749 messages, while those shown end at centre + 750, which makes 749 + 1
    // + 750 = 1500.
    EXPECT_EQ(shown.front()->id(), centre - 749);
    EXPECT_EQ(shown.back()->id(), centre + 750);
    EXPECT_TRUE(view->IsMessageShown(centre));
    EXPECT_TRUE(visible(centre));
    EXPECT_EQ(view->GetFocusedMessage().first, std::optional<int64_t>(centre));
    EXPECT_TRUE(view->GetFocusedMessage().second);
}

TEST_F(ChatViewTest, FiltersReadFurtherBackAndMatchTheTextShown) {
    auto path = make_chat_database(dir.path());
    {
        // The connection lives only in this block, so it is gone before the same file is opened as
        // the chat database.
        Connection c(path, Connection::Mode::ReadWrite);
        c.exec(
            fmt::format("INSERT INTO Messages (id, convo_id, author, from_dispname, type, chatmsg_type, "
                        "timestamp, body_xml) "
                        "VALUES ({}, {}, 'view.other', 'Viewer', 61, 3, {}, 'Tom &amp; Jerry')",
                        FIRST_ID + COUNT, CHAT_ID, START + COUNT * STEP));
    }
    open(path);
    view->Populate(chat, db.get());
    // Dates of messages 100 to 200: long before the retrieved window.
    Date first = date_of(START + 100 * STEP), last = date_of(START + 200 * STEP);
    // With the added message the view holds messages 2501 to 4000, counted from 0. It has to read
    // back past message 100 before this range has anything to show.
    view->ApplyFilter(DateRange{first, last});
    auto shown = view->GetMessages();
    ASSERT_FALSE(shown.empty());
    // The range takes in whole days at both ends, so the first message shown may be earlier than
    // message 100 but lies on the same day.
    EXPECT_EQ(date_of(shown.front()->timestamp()), first);
    EXPECT_EQ(date_of(shown.back()->timestamp()), last);
    EXPECT_LE(view->GetRetrievedMessages().front().timestamp(), START + 100 * STEP);
    EXPECT_TRUE(visible(shown.front()->id()));  // a filter shows from the top

    // The text a person reads is matched: words across the bold markup and
    // entities as their characters, never the markup itself.
    view->ApplyFilter(DateRange{}, std::string("number 10"));
    shown = view->GetMessages();
    ASSERT_FALSE(shown.empty());
    // Only every tenth message contains "number". A match such as "Message number 10" also proves
    // that the closing bold tag between the word and the figure was ignored.
    for (const auto* m : shown) EXPECT_EQ((m->id() - FIRST_ID) % 10, 0) << m->id();
    EXPECT_EQ(view->GetTextCtrl()->GetStyleAt(find("number") + 1), ChatContentSTC::BOLD);
    view->ApplyFilter(DateRange{}, std::string("Tom & Jerry"));
    shown = view->GetMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front()->id(), FIRST_ID + COUNT);
    // Both strings do occur in the stored bodies, so an empty result shows that the search doesn't
    // run over the raw markup.
    for (const char* markup : {"<b>", "&amp;"}) {
        view->ApplyFilter(DateRange{}, std::string(markup));
        EXPECT_TRUE(view->GetMessages().empty()) << markup;
    }
}

TEST_F(ChatViewTest, DateLinkOfTheCurrentRangeIsBoldAndInert) {
    open(make_chat_database(dir.path()));
    view->Populate(chat, db.get());
    int link = find("From the beginning");
    ASSERT_NE(link, -1);
    ASSERT_TRUE(view->GetLinkAt(link));
    click_text(link, 18);
    ASSERT_TRUE(
        pump_until([&] { return view->GetRetrievedMessages().size() == static_cast<size_t>(COUNT); }));
    pump(100ms);
    EXPECT_EQ(view->GetDateLabel(), "From the beginning");
    // The older messages now stand in the text too, so the earlier position no longer applies and
    // the label is looked up again.
    link = find("From the beginning");
    EXPECT_FALSE(view->GetLinkAt(link));
    EXPECT_EQ(view->GetTextCtrl()->GetStyleAt(link), ChatContentSTC::BOLD);
    EXPECT_EQ(view->GetMessages().size(), static_cast<size_t>(COUNT));
}

TEST_F(ChatViewTest, NavigationByTimeAndAuthorStopsAtTheEdges) {
    open(make_chat_database(dir.path()));
    view->Populate(chat, db.get());
    int64_t last = view->GetMessage(-1)->id();
    view->NextTime("day", last, 1);
    // The whole list is compared, so opening the chat must not have reported a status of its own.
    EXPECT_EQ(statuses, std::vector<std::string>{"No next day found in current view."});

    int64_t first = view->GetMessage(0)->id();
    view->NextTime("day", first, 1);
    auto focused = view->GetFocusedMessage();
    ASSERT_TRUE(focused.first);
    // The message is read back from the database, and its day must be the one right after the day
    // of the oldest loaded message.
    EXPECT_EQ(date_of(read_one(*focused.first).timestamp()),
              date_shift(date_of(view->GetMessage(0)->timestamp()), "day", 1));
    // Going back a day lands on that day's first loaded message, which is the one the test started
    // from.
    view->NextTime("day", *focused.first, -1);
    EXPECT_EQ(view->GetFocusedMessage().first, std::optional<int64_t>(first));

    std::string author = view->GetMessage(-1)->row.get("author").text();
    view->NextFromAuthor(author, last, -1);
    // The authors alternate, so the same author's previous message is two ids back: from 804000 to
    // 803998.
    EXPECT_EQ(view->GetFocusedMessage().first, std::optional<int64_t>(last - 2));
    view->NextFromAuthor(author, last, 1);
    EXPECT_EQ(statuses.back().rfind("No next message from ", 0), 0u) << statuses.back();
}

// The chats tab's part, recorded.
struct RecordingHost : ChatHostPage {
    // Calls are appended in order, so back() is the latest and the size tells how often the view
    // reported.
    std::vector<DateRange> ranges;
    std::vector<std::string> texts;
    int refreshed = 0;
    void SetChatDateRange(const DateRange& range) override { ranges.push_back(range); }
    void SetChatFilterText(const std::string& text) override { texts.push_back(text); }
    void RefreshChatStatistics() override { ++refreshed; }
};

TEST_F(ChatViewTest, HostPageAndTimelineFollowTheView) {
    open(make_chat_database(dir.path()));
    RecordingHost host;
    view->SetDatabasePage(&host);
    auto* timeline = new ChatContentTimeline(frame, wxID_ANY, wxDefaultPosition, wxSize(160, 500));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // A window may sit in only one sizer, and SetSizer deletes the frame's old one. The view is
    // therefore taken out before it joins the new row.
    frame->GetSizer()->Detach(view);
    row->Add(view, wxSizerFlags(1).Expand());
    row->Add(timeline, wxSizerFlags().Expand());
    frame->SetSizer(row);
    frame->Layout();
    view->Populate(chat, db.get());
    ASSERT_TRUE(view->GetStatisticsData());
    // The statistics cover the 1500 messages loaded, not the 4000 of the whole chat.
    EXPECT_EQ(view->GetStatisticsData()->messages, 1500);
    const auto& [entries, units] = view->GetTimelineData();
    ASSERT_FALSE(entries.empty());
    timeline->Populate(entries, units);
    pump(100ms);  // the new layout drawn
    auto in_view = view->GetVisibleMessages();
    ASSERT_FALSE(in_view.empty());
    timeline->HighlightRows(in_view);
    ASSERT_FALSE(timeline->GetHighlighted().empty());
    // The last visible message lies in the last highlighted row of the finest unit.
    size_t last_row = *timeline->GetHighlighted().rbegin();
    EXPECT_LE(timeline->GetEntries()[last_row].dt, view->GetMessage(-1)->timestamp());

    view->ApplyFilter(std::nullopt, std::string("number"));
    EXPECT_EQ(host.texts, std::vector<std::string>{"number"});
    EXPECT_EQ(host.refreshed, 1);
    // Reading further back moves the start of the range, so the host must be told the new first
    // day and refresh a second time.
    view->RetrieveMoreMessages();
    ASSERT_FALSE(host.ranges.empty());
    EXPECT_EQ(host.ranges.back().first, date_of(view->GetRetrievedMessages().front().timestamp()));
    EXPECT_EQ(host.refreshed, 2);
    // The host is a local variable, while the view lives on until TearDown, so the view has to
    // forget it here.
    view->SetDatabasePage(nullptr);
}

TEST_F(ChatViewTest, ContextMenuCopiesTheMessage) {
    open(make_chat_database(dir.path()));
    view->Populate(chat, db.get());
    int64_t last = view->GetMessage(-1)->id();
    std::unique_ptr<wxMenu> menu(view->MakeContextMenu(last, std::nullopt));
    int copy = menu->FindItem("Copy &message");
    ASSERT_NE(copy, wxNOT_FOUND);
    EXPECT_TRUE(menu->IsEnabled(copy));
    // Nothing is selected in the view, so copying the selection must be disabled while copying the
    // message is not.
    EXPECT_FALSE(menu->IsEnabled(menu->FindItem("&Copy selection")));
    // The menu is never popped up, which would block. Its command event is made by hand and given
    // to the menu's own handlers.
    wxCommandEvent event(wxEVT_MENU, copy);
    event.SetEventObject(menu.get());
    menu->ProcessEvent(event);
    EXPECT_EQ(statuses.back(), "Copied message #" + std::to_string(last) + " to clipboard.");

    std::unique_ptr<wxMenu> empty(view->MakeContextMenu(std::nullopt, std::nullopt));
    EXPECT_FALSE(empty->IsEnabled(empty->FindItem("Copy &message")));
}

// percent is a factor, 1.0 being normal size, and level is the text control's zoom. The expected
// levels are ten to each 1.0, rounded down: 1.75 gives 7.5 and so 7. A factor of 0.1 is raised to
// 0.25 and stored so, which gives -7.5 and so -8.
struct ZoomCase {
    double percent;
    int level;
    double stored;
};

class ChatViewZoom : public ChatViewTest, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(ChatViewZoom, PercentGivesLevelAndSetting) {
    const ZoomCase& c = GetParam();
    view->SetZoomPercent(c.percent);
    EXPECT_EQ(view->GetTextCtrl()->GetZoom(), c.level);
    EXPECT_DOUBLE_EQ(conf::get_double("HistoryZoom"), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Levels, ChatViewZoom,
                         ::testing::Values(ZoomCase{1.3, 3, 1.3}, ZoomCase{1.0, 0, 1.0},
                                           ZoomCase{0.5, -5, 0.5}, ZoomCase{2.5, 15, 2.5},
                                           ZoomCase{0.6, -4, 0.6}, ZoomCase{0.1, -8, 0.25},
                                           ZoomCase{1.75, 7, 1.75}),
                         [](const auto& param_info) {
                             // Test names may not contain a dot, so the factor is written in whole
                             // percent: 1.75 becomes Percent175. Rounding keeps a product that
                             // falls just below a whole number from losing one.
                             return "Percent" + std::to_string(std::lround(param_info.param.percent * 100));
                         });

TEST_F(ChatViewTest, KeyboardZoomIsStored) {
    open(make_chat_database(dir.path()));
    view->Populate(chat, db.get());
    auto* stc = view->GetTextCtrl();
    focus(stc);
    sim.Char(WXK_NUMPAD_ADD, wxMOD_CONTROL);  // the control's own zoom key
    ASSERT_TRUE(pump_until([&] { return stc->GetZoom() != 0; }));
    // The control changed its zoom by itself here, without SetZoomPercent, so the view must notice
    // the change and store it.
    EXPECT_GT(conf::get_double("HistoryZoom"), 1.0);
    EXPECT_DOUBLE_EQ(conf::get_double("HistoryZoom"), view->GetZoomPercent());
}

TEST_F(ChatViewTest, FileLinksOpenOnlyFilesTheProgramStored) {
    auto path = make_chat_database(dir.path());
    {
        Connection c(path, Connection::Mode::ReadWrite);
        int64_t t = START + COUNT * STEP;
        c.exec(fmt::format(
            "INSERT INTO Messages (id, convo_id, author, from_dispname, type, chatmsg_type, timestamp, "
            "body_xml, guid) VALUES ({}, {}, 'view.other', 'Viewer', 68, 7, {}, '<files><file "
            "index=\"0\" size=\"5\">stored.txt</file></files>', X'01020304')",
            FIRST_ID + COUNT, CHAT_ID, t));
        c.exec(fmt::format(
            "INSERT INTO Messages (id, convo_id, author, from_dispname, type, chatmsg_type, timestamp, "
            "body_xml) VALUES ({}, {}, 'view.other', 'Viewer', 61, 3, {}, 'see <a "
            "href=\"file:///etc/hostname\">local notes</a> or <a "
            "href=\"https://example.com/x\">the site</a>')",
            FIRST_ID + COUNT + 1, CHAT_ID, t + 60));
    }
    open(path);
    // The file is stored before Populate, so a local copy already exists when the view shows the
    // link for stored.txt.
    ASSERT_TRUE(db->store_shared_file(read_one(FIRST_ID + COUNT).row, "hello"));
    auto stored_path = db->get_shared_file_path(FIRST_ID + COUNT);
    ASSERT_TRUE(stored_path);
    view->Populate(chat, db.get());

    int body_link = find("local notes");
    ASSERT_NE(body_link, -1);
    click_text(body_link, 11);
    // Nothing is expected to happen, so there is no condition to wait for; a fixed time gives an
    // opening the chance to show up.
    pump(300ms);
    EXPECT_TRUE(reached.empty());  // a body's file address is shown, not reached

    int made = find("stored.txt");
    ASSERT_NE(made, -1);
    ASSERT_TRUE(view->GetLinkAt(made));
    // program_made tells the link the view made for the stored file from links that came with a
    // message body.
    EXPECT_TRUE(view->GetLinkAt(made)->second.program_made);
    click_text(made, 10);
    ASSERT_TRUE(pump_until([&] { return !reached.empty(); }));
    EXPECT_EQ(reached, std::vector<std::string>{"file " + stored_path->string()});

    int site = find("the site");
    click_text(site, 8);
    ASSERT_TRUE(pump_until([&] { return reached.size() == 2; }));
    EXPECT_EQ(reached.back(), "url https://example.com/x");

    fs::remove(*stored_path);
    // The link was made while the file still existed, so its presence must be checked on opening.
    // The user is told instead, and reached stays at two entries.
    view->OpenLink(find("stored.txt"));
    EXPECT_EQ(asked, std::vector<std::string>{"The file \"" + stored_path->string() +
                                              "\" cannot be found on this computer."});
    EXPECT_EQ(reached.size(), 2u);
}

TEST_F(ChatViewTest, HostileCorpusShowsWithoutOpeningAnything) {
    for (const auto& name : parlaverse::test::corpus_names()) {
        if (name == "not-sqlite.db" || name == "truncated.db") continue;
        auto path = parlaverse::test::corpus_file(name, dir.path() / "corpus");
        SkypeDatabase corpus(path);
        for (const auto& c : corpus.get_conversations()) {
            ASSERT_NO_THROW(view->Populate(c, &corpus)) << name << " chat " << c->id;
            // Every link the chat shows, acted on as a click would: only
            // safe web addresses may reach the browser, no file from a body.
            auto* stc = view->GetTextCtrl();
            for (int pos = 0; pos < stc->GetLength(); ++pos) {
                auto link = view->GetLinkAt(pos);
                // first is the position where the link starts. Other positions inside the link are
                // passed over, so each link is opened once and not once for each character.
                if (!link || link->first != pos) continue;
                if (link->second.kind == ChatLink::URL || link->second.kind == ChatLink::FILE ||
                    link->second.kind == ChatLink::TEXT)
                    view->OpenLink(pos);
            }
        }
        // The view was given a pointer to corpus, which is destroyed at the end of this pass, so
        // it is emptied while the database still exists.
        view->ClearAll();
    }
    // The prefix lets both http and https through, and any entry for a file fails the test.
    for (const auto& o : reached) EXPECT_TRUE(o.rfind("url http", 0) == 0) << o;
    EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace parlaverse::gui
