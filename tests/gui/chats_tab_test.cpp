/*
 * Runs a real chats tab under simulated mouse and keyboard input and checks what its message view,
 * date slider, filter, participant list and statistics show. SetUp writes a database with one long
 * and one empty chat, then puts a CountingTab on a TestHost into the frame; the tests load a chat
 * and act on it. The host takes the place of the database page: it sends exports to a fixed path
 * and logs several other requests. Simulated input takes effect only when the event loop runs,
 * hence the pumping before results are read.
 */
#include "gui/app/chats_tab.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/filesys.h>
#include <wx/html/htmlcell.h>
#include <wx/html/htmlwin.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

#include "core/conf.h"
#include "core/dates.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "db/sqlite.h"
#include "export/chat_export.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/control_util.h"
#include "gui/controls/dialogs.h"
#include "gui/controls/html_windows.h"
#include "gui/controls/range_slider.h"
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

constexpr int64_t CHAT_ID = 810000;
constexpr int64_t EMPTY_CHAT_ID = 820000;
// Message i has the id FIRST_ID + i, with i from 0 to 3999, so the ids run from 810001 to 814000.
// Tests get i back by subtracting FIRST_ID.
constexpr int64_t FIRST_ID = 810001;
constexpr int64_t COUNT = 4000;
constexpr int64_t START = 1600000000;  // 2020-09-13 12:26:40 UTC
constexpr int64_t STEP = 3600;         // one message an hour, to 2021-02-27

// A chat of 4000 messages an hour apart, every tenth with a word of its own,
// the account and one other person taking turns, added to the tiny database.
fs::path make_chat_database(const fs::path& folder) {
    // The recursive query starts at 0 and stops growing at count - 1, which gives exactly 4000
    // rows. Row 3990 becomes id 813991, written by the account because 3990 is even, with the body
    // "Message tenth 3990"; row 3991 comes from tab.other as "Message 3991". The second
    // conversation gets neither participants nor messages.
    return parlaverse::test::tiny_database_with(
        folder,
        fmt::format(
            "INSERT INTO Conversations (id, identity, type, displayname) VALUES ({0}, 'tab.chat', 2, 'Tab chat'); "
            "INSERT INTO Participants (convo_id, identity) SELECT {0}, skypename FROM Accounts LIMIT 1; "
            "INSERT INTO Participants (convo_id, identity) VALUES ({0}, 'tab.other'); "
            "INSERT INTO Conversations (id, identity, type, displayname) VALUES ({1}, 'tab.empty', 2, 'Empty "
            "chat');",
            CHAT_ID, EMPTY_CHAT_ID) +
            fmt::format(
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {count} - 1) "
                "INSERT INTO Messages (id, convo_id, author, from_dispname, type, chatmsg_type, timestamp, "
                "body_xml) "
                "SELECT {first} + i, {chat}, CASE i % 2 WHEN 0 THEN (SELECT skypename FROM Accounts LIMIT 1) "
                "ELSE 'tab.other' END, 'Tabber', 61, 3, {start} + i * {step}, "
                "CASE i % 10 WHEN 0 THEN 'Message tenth ' || i ELSE 'Message ' || i END FROM n;",
                fmt::arg("count", COUNT), fmt::arg("first", FIRST_ID), fmt::arg("chat", CHAT_ID),
                fmt::arg("start", START), fmt::arg("step", STEP)));
}

// The database page's part that the tab needs, with exports going to a fixed file.
class TestHost : public ChatsTabHost {
public:
    TestHost(std::shared_ptr<SkypeDatabase> db, fs::path target)
        : m_db(std::move(db)), m_target(std::move(target)) {}
    std::shared_ptr<SkypeDatabase> db() const override { return m_db; }
    std::vector<std::string>& memory_images() override { return m_images; }
    void show_export_menu(wxWindow*) override { calls.push_back("export menu"); }
    void start_export(const std::vector<ChatPtr>& chats, bool, bool) override {
        parlaverse::export_chats(chats, m_target, "html", *m_db);
    }
    // Writes just the messages the tab hands over, so a test can read the outcome of a filter from
    // the file. Without a target it falls back to m_target, the same path that
    // ask_chat_save_target answers with, so both ways end in one file.
    void export_chat_messages(const ChatPtr& chat, std::vector<MessageRecord> messages,
                              std::optional<ChatSaveTarget> target) override {
        ChatExportOptions options;
        options.messages = std::move(messages);
        parlaverse::export_chats({chat}, target ? fs::path(target->path) : m_target, "html", *m_db, options);
    }
    // Answers at once instead of opening a file dialog, which would hold up the test until
    // somebody closed it.
    std::optional<ChatSaveTarget> ask_chat_save_target(const ChatPtr&, const std::string&) override {
        return ChatSaveTarget{m_target.string(), "html", false};
    }
    // Logs the request and returns false without changing the chat; rename_contact and
    // delete_chats work the same way.
    bool rename_chat(const ChatPtr& chat) override {
        calls.push_back("rename " + chat->title);
        return false;
    }
    bool rename_contact(const ContactPtr& contact) override {
        calls.push_back("rename " + contact->identity);
        return false;
    }
    bool delete_chats(const std::vector<ChatPtr>& chats) override {
        calls.push_back(fmt::format("delete {}", chats.size()));
        return false;
    }
    bool can_sync() const override { return true; }
    void sync_chats(const std::vector<ChatPtr>&, bool) override { calls.push_back("sync"); }
    void open_contact(const std::string& id) override { calls.push_back("contact " + id); }
    std::optional<std::string> ask_image_save_path(const std::string&, const std::string&) override {
        return std::nullopt;
    }

    std::vector<std::string> calls;

private:
    std::shared_ptr<SkypeDatabase> m_db;
    fs::path m_target;
    std::vector<std::string> m_images;
};

// Counts the view's redraws that reach the tab.
class CountingTab : public ChatsTab {
public:
    using ChatsTab::ChatsTab;
    // Counts first, then hands on to the real method, so the tab behaves as it would without the
    // counter.
    void RefreshChatStatistics() override {
        ++draws;
        ChatsTab::RefreshChatStatistics();
    }
    int draws = 0;
};

// Gives each test its own database, host and tab in a temporary folder. The base classes supply
// the frame, the input simulator and the list of prompts asked.
class ChatsTabTest : public test::FrameTest, public test::PromptRecorder {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        settings = std::make_unique<parlaverse::test::IsolatedSettings>(dir.path());
        conf::set("ExportFileAutoOpen", false);
        // Comes before the tab is created, so the colours are set up by the time its controls are
        // built.
        ColourManager::Init(frame, ColourManager::default_colourmap(),
                            ColourManager::default_darkcolourmap());
        db = std::make_shared<SkypeDatabase>(make_chat_database(dir.path()));
        host = std::make_unique<TestHost>(db, dir.path() / "export.html");
        frame->SetSize(1200, 900);
        // The frame is the parent and destroys the tab, so this raw pointer must not be deleted
        // here.
        tab = new CountingTab(frame, *host);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(tab, wxSizerFlags(1).Expand());
        frame->SetSizer(sizer);
        show();
        // Fills tab->chats(), where the loop below finds the long chat by its id. If it is
        // missing, the assertion fails in SetUp and the test body does not run.
        tab->load_chats();
        for (const auto& c : tab->chats())
            if (c->id == CHAT_ID) chat = c;
        ASSERT_TRUE(chat);
    }
    void TearDown() override {
        // The frame goes first because its child tab was built on *host; the host, the database
        // and the settings are let go only afterwards.
        FrameTest::TearDown();
        host.reset();
        db.reset();
        ColourManager::Reset();
        settings.reset();
    }

    wxButton* button(const wxString& label) {
        // The label must match exactly, mnemonic ampersand included: "A&pply filter" finds the
        // button, "Apply filter" does not. A miss records a failure and gives null.
        for (auto* w : get_controls(tab))
            if (auto* b = dynamic_cast<wxButton*>(w); b && b->GetLabel() == label) return b;
        ADD_FAILURE() << label;
        return nullptr;
    }
    void click(wxWindow* window) {
        test::click_at(sim, window, wxPoint(window->GetSize().x / 2, window->GetSize().y / 2));
        pump(100ms);
    }
    std::optional<Date> slider_date(int side) {
        // The slider counts in seconds since 1970, and dividing by 86400 gives the day number. The
        // last message is at 1600000000 + 3999 * 3600 = 1614396400, which is day 18685.14; the
        // cast drops the fraction and 18685 is 2021-02-27. Side 0 is the start of the range and 1
        // its end.
        auto value = tab->range_slider()->GetValue(side);
        if (!value) return std::nullopt;
        return civil_from_days(static_cast<int64_t>(*value / 86400));
    }

    parlaverse::test::TempDir dir;
    std::unique_ptr<parlaverse::test::IsolatedSettings> settings;
    std::shared_ptr<SkypeDatabase> db;
    std::unique_ptr<TestHost> host;
    CountingTab* tab = nullptr;
    ChatPtr chat;
};

// The cases build on each other and must keep their order: the impossible date in the third
// expects the marker where the second left it. A date outside the range also rewrites the box,
// while the others leave the text as typed.
TEST_F(ChatsTabTest, TypedDatesMoveTheSliderMarker) {
    tab->load_chat(chat);
    ASSERT_EQ(slider_date(1), std::optional<Date>(Date{2021, 2, 27}));
    struct Case {
        const char* typed;
        Date marker;
        const char* box;  // the box's text afterwards
    };
    const Case cases[] = {
        {"2020-10-15", {2020, 10, 15}, "2020-10-15"},
        {"20201016", {2020, 10, 16}, "20201016"},
        {"2021-02-30", {2020, 10, 16}, "2021-02-30"},  // no such day: the marker stays
        {"2020-01-15", {2020, 9, 13}, "2020-09-13"},   // before the first message: the range's edge
    };
    auto* box = tab->date_box(0);
    for (const auto& c : cases) {
        focus(box->GetTextCtrl());
        // Selecting the old text makes the typed characters replace it instead of being inserted
        // into it.
        box->SelectAll();
        sim.Text(c.typed);
        pump(100ms);
        EXPECT_EQ(slider_date(0), std::optional<Date>(c.marker)) << c.typed;
        EXPECT_EQ(box->GetValue(), c.box) << c.typed;
    }
}

TEST_F(ChatsTabTest, ApplyingTheSameFilterTwiceDrawsOnce) {
    tab->load_chat(chat);
    // ChangeValue sends no text event, unlike SetValue, so the filter can take effect only through
    // the button.
    tab->filter_text()->ChangeValue("tenth");
    int before = tab->draws;
    click(button("A&pply filter"));
    ASSERT_EQ(tab->draws, before + 1);
    auto shown = tab->chat_view()->GetMessages();
    ASSERT_FALSE(shown.empty());
    // Only messages whose i is a multiple of ten contain "tenth", so the remainder is 0 for those
    // that pass the filter.
    for (const auto* m : shown) EXPECT_EQ((m->id() - FIRST_ID) % 10, 0);
    click(button("A&pply filter"));
    // The second click brings the same filter, so the count stays at one redraw and the filter
    // itself stays set.
    EXPECT_EQ(tab->draws, before + 1);
    EXPECT_EQ(tab->chat_filter().text, std::optional<std::string>("tenth"));
}

// Exporting takes the filter straight from the controls without applying it to the view. A filter
// that matches nothing gives a message and no file; one that matches writes only the matching
// messages.
TEST_F(ChatsTabTest, ExportFilterWritesOnlyWhatMatches) {
    tab->load_chat(chat);
    fs::path target = dir.path() / "export.html";
    tab->filter_text()->ChangeValue("no such words");
    click(button("Expo&rt filter"));
    EXPECT_EQ(asked, std::vector<std::string>{"Current filter leaves no data to export."});
    EXPECT_FALSE(fs::exists(target));

    // Only message 3990 contains this text. Message 3980 also has the word "tenth", so its absence
    // from the file shows that the number counted too.
    tab->filter_text()->ChangeValue("tenth 3990");
    click(button("Expo&rt filter"));
    ASSERT_TRUE(fs::exists(target));
    std::string html = parlaverse::test::read_file(target);
    EXPECT_NE(html.find("tenth 3990"), std::string::npos);
    EXPECT_EQ(html.find("tenth 3980"), std::string::npos);
    // The view still shows what it showed.
    EXPECT_TRUE(tab->chat_view()->IsMessageShown(FIRST_ID + COUNT - 1));
}

TEST_F(ChatsTabTest, OpeningAMessageOutsideTheWindowCentresOnIt) {
    tab->load_chat(chat);
    // Message 100 was sent 100 hours after the first, on 2020-09-17, more than five months before
    // the last one. The assertion that follows makes sure it is not shown yet, as otherwise the
    // test would prove nothing.
    int64_t far = FIRST_ID + 100;
    ASSERT_FALSE(tab->chat_view()->IsMessageShown(far));
    tab->load_chat(chat, far);
    pump(100ms);
    EXPECT_TRUE(tab->chat_view()->IsMessageShown(far));
    EXPECT_EQ(tab->chat_view()->GetFocusedMessage().first, std::optional<int64_t>(far));
    bool in_view = false;
    // Being shown and focused is not enough: the message must also be among those the view reports
    // as visible.
    for (const auto* m : tab->chat_view()->GetVisibleMessages()) in_view = in_view || m->id() == far;
    EXPECT_TRUE(in_view);
    EXPECT_EQ(tab->heading(), "Group &chat \"Tab chat\":");
}

// A chat without messages opened after another keeps none of its dates.
TEST_F(ChatsTabTest, AnEmptyChatOpenedAfterAnotherShowsNoDates) {
    tab->load_chat(chat);
    // Makes sure that the first chat did fill the box, so that the empty boxes later mean its
    // dates were removed.
    ASSERT_FALSE(tab->date_box(0)->GetValue().empty());
    ChatPtr empty;
    for (const auto& c : tab->chats())
        if (c->id == EMPTY_CHAT_ID) empty = c;
    ASSERT_TRUE(empty);
    tab->load_chat(empty);
    pump(50ms);
    EXPECT_EQ(tab->date_box(0)->GetValue(), "");
    EXPECT_EQ(tab->date_box(1)->GetValue(), "");
    // The slider keeps nothing of the other chat either.
    EXPECT_FALSE(tab->range_slider()->GetValue(0));
    EXPECT_FALSE(tab->range_slider()->GetValue(1));
    EXPECT_FALSE(tab->range_slider()->GetRange().first);
}

TEST_F(ChatsTabTest, ClickingAParticipantRowTogglesItsCheck) {
    tab->load_chat(chat);
    // The two rows are the account and tab.other, and both start out checked.
    auto* list = tab->participant_list();
    ASSERT_EQ(list->GetItemCount(), 2);
    wxRect row;
    ASSERT_TRUE(list->GetItemRect(1, row, wxLIST_RECT_LABEL));
    // Clicks the middle of the label, not the check box, since the whole row is meant to toggle.
    // The click must leave no selection behind.
    test::click_at(sim, list, wxPoint(row.x + row.width / 2, row.y + row.height / 2));
    ASSERT_TRUE(pump_until([&] { return !list->IsItemChecked(1); }));
    EXPECT_TRUE(list->IsItemChecked(0));
    EXPECT_EQ(list->GetSelectedItemCount(), 0);
    // With one of the two rows unchecked, the filter built from the controls names just the other
    // participant.
    EXPECT_EQ(tab->build_filter().participants->size(), 1u);
    test::click_at(sim, list, wxPoint(row.x + row.width / 2, row.y + row.height / 2));
    EXPECT_TRUE(pump_until([&] { return list->IsItemChecked(1); }));
}

// Every cell of an HTML tree, depth first.
void collect_cells(wxHtmlCell* cell, std::vector<wxHtmlCell*>& out) {
    // The loop walks the siblings and the recursion goes down to the children. A cell without
    // children passes null, which ends that branch. The pointers stay owned by the HTML window and
    // hold only while its page is unchanged.
    for (; cell; cell = cell->GetNext()) {
        out.push_back(cell);
        collect_cells(cell->GetFirstChild(), out);
    }
}

TEST_F(ChatsTabTest, StatisticsRenderAndADayBarFocusesItsFirstMessage) {
    tab->load_chat(chat);
    const wxString& html = tab->stats_html();
    EXPECT_TRUE(html.Contains("Statistics for currently shown messages in"));
    // The image name carries the quoted database filename, and must be built here just as the tab
    // builds it.
    std::string days_image = "tab.chat_days_" + url_quote(db->filename(), "") + ".png";
    EXPECT_TRUE(html.Contains(wxString::FromUTF8("memory:" + days_image)));
    {
        wxFileSystem fsys;
        // Opening the image through the memory: scheme proves that the file was registered, not
        // only mentioned in the page. The caller owns the returned file.
        std::unique_ptr<wxFSFile> file(fsys.OpenFile(wxString::FromUTF8("memory:" + days_image)));
        EXPECT_TRUE(file);
    }

    ChatStatistics* stats = tab->chat_view()->GetStatisticsData();
    ASSERT_TRUE(stats);
    ASSERT_GE(stats->totalhist.days.size(), 3u);
    // Takes the third day, which the size check above guarantees to exist. days_firsts maps the
    // day to the id of its first message, and the bar's link is expected to be "message:" with
    // that id.
    Date bin = stats->totalhist.days[2].first;
    int64_t first = stats->totalhist.days_firsts.at(bin);
    std::string href = fmt::format("message:{}", first);

    tab->show_stats(true);
    pump(100ms);
    auto* window = tab->stats_view();
    ASSERT_TRUE(window->IsShown());
    std::vector<wxHtmlCell*> cells;
    collect_cells(window->GetInternalRepresentation(), cells);
    std::optional<wxPoint> target;
    for (auto* cell : cells) {
        // A link may cover only part of a cell, as in an image map, so the search tries each x
        // along the cell's middle line. Positions passed to GetLink are relative to the cell;
        // adding GetAbsPos turns the hit into page coordinates.
        for (int x = 0; x < cell->GetWidth() && !target; ++x) {
            int y = cell->GetHeight() / 2;
            auto* link = cell->GetLink(x, y);
            if (link && link->GetHref() == href) target = cell->GetAbsPos() + wxPoint(x, y);
        }
        if (target) break;
    }
    ASSERT_TRUE(target) << href;
    int ppu_x = 1, ppu_y = 1;
    window->GetScrollPixelsPerUnit(&ppu_x, &ppu_y);
    // Scroll takes scroll units, not pixels. With a target at y 500 and 16 pixels a unit, (500 -
    // 40) / 16 gives 28 units or 448 pixels, which leaves the bar 52 pixels below the top. The two
    // max calls keep the position from going negative and the divisor from being zero.
    window->Scroll(0, std::max(0, target->y - 40) / std::max(ppu_y, 1));
    pump(100ms);
    // The target is in page coordinates, so the scrolled distance has to be taken off before
    // clicking in the window.
    test::click_at(sim, window, window->CalcScrolledPosition(*target));
    ASSERT_TRUE(pump_until([&] { return !window->IsShown(); }));
    auto [focused, selected] = tab->chat_view()->GetFocusedMessage();
    EXPECT_EQ(focused, std::optional<int64_t>(first));
    EXPECT_TRUE(selected);
}

}  // namespace
}  // namespace parlaverse::gui
