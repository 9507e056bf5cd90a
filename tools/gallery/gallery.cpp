// parlaverse-gallery: every control of the window library in one window,
// filled with sample data, each page saved as a PNG, for looking at the
// controls in the current GTK theme. Usage: parlaverse-gallery OUTDIR PREFIX

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include <wx/msgdlg.h>  // also declares the generic message dialog

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "core/conf.h"
#include "core/log.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "db/sqlite.h"
#include "gui/app/database_list.h"
#include "gui/app/database_page.h"
#include "gui/app/main_window.h"
#include "gui/app/online/sync_panel.h"
#include "gui/app/online_tab.h"
#include "gui/app/window_state.h"
#include "gui/chat/chat_view.h"
#include "gui/controls/ask.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/control_util.h"
#include "gui/controls/dialogs.h"
#include "gui/controls/drawn.h"
#include "gui/controls/html_windows.h"
#include "gui/controls/range_slider.h"
#include "gui/controls/sortable_list.h"
#include "gui/controls/styled_text.h"
#include "gui/controls/text_controls.h"
#include "gui/app/about_dialog.h"
#include "gui/app/chats_tab.h"
#include "gui/app/sql_tab.h"
#include "gui/app/tables/data_grid.h"
#include "gui/app/tables_tab.h"
#include "gui/frame/console.h"
#include "gui/frame/guibase.h"
#include "gui/images/images.h"
#include "live/session.h"
#include "standin.h"

namespace parlaverse::gui {
namespace {

wxBitmap swatch(const wxColour& colour) {
    wxImage img(16, 16);
    // The alpha channel has to exist before SetAlpha() may write to it.
    img.InitAlpha();
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // A disc of radius 7 around the centre (7.5, 7.5). In row 7, x = 1 gives 42.25 + 0.25
            // = 42.5 and is inside, while x = 0 gives 56.5 and is clear, so one pixel of margin
            // stays on each side.
            bool inside = (x - 7.5) * (x - 7.5) + (y - 7.5) * (y - 7.5) <= 49;
            img.SetRGB(x, y, colour.Red(), colour.Green(), colour.Blue());
            img.SetAlpha(x, y, inside ? 255 : 0);
        }
    }
    return wxBitmap(img);
}

std::vector<Row> chat_rows() {
    // One header is shared by the twelve rows, and the values of a row must come in the order of
    // its names.
    auto header = std::make_shared<const RowHeader>(std::vector<std::string>{"title", "type", "messages", "last"});
    const char* titles[] = {"Alice Smith", "Project Phoenix", "bob", "Family", "Carol Jones", "Weekend trip",
                            "dave", "Book club", "Eve", "Release planning", "Frank", "Old school friends"};
    const char* types[] = {"Single", "Group"};
    std::vector<Row> rows;
    for (int i = 0; i < 12; ++i) {
        // The numbers come from the index, so the pictures do not change between runs. Row 1 is
        // "Project Phoenix", Group, 42, "2024-02-11 11:21". The remainders keep each inserted
        // digit single, which the date pattern needs. Row 4 has a null count, for showing how a
        // list treats a missing value.
        rows.emplace_back(header, std::vector<Value>{Value(titles[i]), Value(types[i % 3 == 1 ? 1 : 0]),
                                                     i == 4 ? Value(nullptr) : Value(int64_t(37 * i * i + 5)),
                                                     Value(fmt::format("2024-0{}-1{} 1{}:2{}", 1 + i % 9, i % 9,
                                                                       i % 10, i % 6))});
    }
    return rows;
}

// A small chat between the account and one friend over three days, with the
// markup the view styles: bold, italics, links, a quote, a call and a file.
std::filesystem::path demo_chat_database(const std::filesystem::path& folder) {
    auto path = folder / "demo-chat.db";
    // The file is made afresh on each call: the rows below have fixed ids, which would clash with
    // those of an earlier run.
    std::filesystem::remove(path);
    {
        // The inner scope closes this database object once the schema is there, before the plain
        // connection below opens the same file for writing.
        SkypeDatabase db(path, true, true);
        db.ensure_schema();
    }
    Connection c(path, Connection::Mode::ReadWrite);
    c.exec("INSERT INTO Accounts (id, skypename, fullname) VALUES (1, 'dana.demo', 'Dana Demo')");
    c.exec("INSERT INTO Contacts (id, skypename, fullname, displayname, type) VALUES "
           "(2, 'alice.smith', 'Alice Smith', 'Alice Smith', 1)");
    c.exec("INSERT INTO Conversations (id, identity, type, displayname) VALUES (3, 'alice.smith', 1, 'Alice Smith')");
    c.exec("INSERT INTO Participants (id, convo_id, identity) VALUES (4, 3, 'dana.demo'), (5, 3, 'alice.smith')");
    struct Line {
        int64_t time;
        const char* author;
        int type;
        const char* body;
    };
    // The times count from t0. The quote in the sixth line carries the timestamp 1718960520, which
    // is t0 + 120, the message about the cabin; a change of t0 has to be carried over to it.
    const int64_t day = 86400, t0 = 1718960400;  // 2024-06-21 09:00 UTC
    const Line lines[] = {
        {t0, "alice.smith", 61, "Morning! Are we still on for the <b>trip</b> on Saturday?"},
        {t0 + 120, "dana.demo", 61, "Yes! I booked the cabin, details here: "
                                    "<a href=\"https://example.com/cabin\">https://example.com/cabin</a>"},
        {t0 + 300, "alice.smith", 61, "Perfect. I will bring the <i>big</i> tent just in case."},
        {t0 + 360, "dana.demo", 61, "Great (smile)"},
        {t0 + 3600, "alice.smith", 30, "<partlist type=\"started\"><part identity=\"alice.smith\"></part></partlist>"},
        {t0 + day, "alice.smith", 61, "<quote author=\"dana.demo\" authorname=\"Dana Demo\" timestamp=\"1718960520\">"
                                      "I booked the cabin<legacyquote>&lt;&lt;&lt; </legacyquote></quote>"
                                      "Does it have a fireplace?"},
        {t0 + day + 600, "dana.demo", 61, "It does, and a lake view. Old price was <s>120</s> now 95."},
        {t0 + day + 900, "alice.smith", 68, "<files><file index=\"0\" size=\"24512\">packing-list.pdf</file></files>"},
        {t0 + 2 * day, "dana.demo", 61, "Leaving at 8, see you at the station."},
        {t0 + 2 * day + 60, "alice.smith", 61, "See you there!"},
    };
    // The ten lines get the ids 100 to 109. chats_tab_database() adds its own messages to the same
    // file from 1000 on, clear of these.
    int64_t id = 100;
    for (const auto& line : lines) {
        c.exec(fmt::format(
            "INSERT INTO Messages (id, convo_id, author, from_dispname, type, chatmsg_type, timestamp, body_xml) "
            "VALUES ({}, 3, {}, {}, {}, 3, {}, {})",
            id++, format_sql_value(Value(line.author)),
            format_sql_value(Value(std::string(line.author) == "dana.demo" ? "Dana Demo" : "Alice Smith")),
            line.type, line.time, format_sql_value(Value(line.body))));
    }
    return path;
}
// The demo chat's database with the chats that test the chats tab's layout:
// one with a very long title, a group of 50 people, and a chat of one emoji.
std::filesystem::path chats_tab_database(const std::filesystem::path& folder) {
    // Builds on a fresh demo database, so the rows added here meet no leftovers. shoot_window()
    // passes the data folder, while Gallery::load_chat() passes the output folder: the two callers
    // work on different files, and this one does not delete the file the gallery has open.
    auto path = demo_chat_database(folder);
    Connection c(path, Connection::Mode::ReadWrite);
    std::string long_title =
        "Planning the summer reunion of the class of 2004 with everyone's partners, children, pets and the "
        "teachers who still remember us, at the lake house again & this time with a proper grill";
    // The title goes through format_sql_value() because it holds an apostrophe, which would end a
    // string quoted by hand in the statement. The ids 10, 11 and 12 are the ones shoot_window()
    // looks for.
    c.exec(fmt::format("INSERT INTO Conversations (id, identity, type, displayname) VALUES "
                       "(10, '19:reunion@thread.skype', 2, {}), (11, '19:club@thread.skype', 2, 'Hiking club'), "
                       "(12, 'alice.smith.emoji', 1, 'Alice Smith')",
                       format_sql_value(Value(long_title))));
    c.exec("INSERT INTO Participants (convo_id, identity) VALUES (10, 'dana.demo'), (10, 'alice.smith'), "
           "(11, 'dana.demo'), (12, 'dana.demo'), (12, 'alice.smith')");
    const int64_t t0 = 1719046800;  // 2024-06-22 09:00 UTC
    int64_t id = 1000;
    // Each round adds a contact, its membership in chat 11 and one message. The messages are half
    // an hour apart, from 09:30 on the first day to 10:00 on the next, and take the ids 1000 to
    // 1049.
    for (int i = 1; i <= 50; ++i) {
        // Two digits with a leading zero: the seventh is "hiker.07", the spelling that the update
        // below and the contacts shot depend on.
        std::string who = fmt::format("hiker.{:02}", i);
        c.exec(fmt::format("INSERT INTO Contacts (skypename, fullname, displayname, type) VALUES ('{0}', "
                           "'Hiker Number {1} of the Valley Trail Association', 'Hiker {1}', 1)",
                           who, i));
        c.exec(fmt::format("INSERT INTO Participants (convo_id, identity) VALUES (11, '{}')", who));
        c.exec(fmt::format(
            "INSERT INTO Messages (id, convo_id, author, from_dispname, type, chatmsg_type, timestamp, body_xml) "
            "VALUES ({}, 11, '{}', 'Hiker {}', 61, 3, {}, 'Count me in for Saturday, number {}!')",
            id++, who, i, t0 + i * 1800, i));
    }
    // A name longer than any heading has room for.
    c.exec("UPDATE Contacts SET given_displayname = 'Hiker Number 7, keeper of the trail maps, the first-aid kit "
           "and the club''s only working compass, also known as the one who always knows a shortcut' "
           "WHERE skypename = 'hiker.07'");
    // After the loop id stands at 1050, so these two messages get 1050 and 1051.
    c.exec(fmt::format(
        "INSERT INTO Messages (id, convo_id, author, from_dispname, type, chatmsg_type, timestamp, body_xml) "
        "VALUES ({}, 10, 'alice.smith', 'Alice Smith', 61, 3, {}, 'Who brings the grill this time?'), "
        "({}, 12, 'alice.smith', 'Alice Smith', 61, 3, {}, '<ss type=\"smile\">:)</ss>')",
        id, t0 + 600, id + 1, t0 + 900));
    return path;
}

// What the chats tab asks of its page, for pictures only: nothing happens.
// Presses a check tool of the chats tab's toolbar as a click does.
void toggle_tool(ChatsTab* tab, int id) {
    wxToolBar* toolbar = tab->toolbar();
    // ToggleTool() changes the button but sends no event, so the tool event is made by hand
    // afterwards. Its integer is the new state, as a handler of a real click would find it.
    // Calling this twice brings the first state back.
    toolbar->ToggleTool(id, !toolbar->GetToolState(id));
    wxCommandEvent event(wxEVT_TOOL, id);
    event.SetEventObject(toolbar);
    event.SetInt(toolbar->GetToolState(id) ? 1 : 0);
    toolbar->GetEventHandler()->ProcessEvent(event);
}

// The window state of the gallery's "Databases" tab: databases opened on
// request, no pages.
class GalleryState : public WindowState {
public:
    // A database opened earlier is returned again, so that those who ask for the same file share
    // one object. One that cannot be opened gives null and leaves nothing behind in the map: the
    // right side of the assignment runs first, and when it throws, no entry has been made yet.
    std::shared_ptr<SkypeDatabase> load_database(const std::string& filename) override {
        if (auto db = find_database(filename)) return db;
        try {
            return m_dbs[filename] = std::make_shared<SkypeDatabase>(filename);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    wxWindow* load_database_page(const std::string&) override { return nullptr; }
    // Looks up with find(), because operator[] would add an empty entry for an unknown name and
    // could not be used in a const method.
    std::shared_ptr<SkypeDatabase> find_database(const std::string& filename) const override {
        auto it = m_dbs.find(filename);
        return it == m_dbs.end() ? nullptr : it->second;
    }
    void add_consumer(const std::shared_ptr<SkypeDatabase>& db, const void*) override { m_dbs[db->filename()] = db; }
    // Nothing is counted or closed here: an opened database stays in the map as long as this
    // object lives.
    void release_consumer(const std::string&, const void*) override {}
    bool has_page(const std::string&) const override { return false; }
    bool is_importing(const std::string&) const override { return false; }
    void add_import(const std::string&, std::shared_ptr<live::SkypeArchiveThread>) override {}
    void remove_import(const std::string&) override {}
    void update_recent_menu() override {}
    const std::vector<std::string>& memory_images() const override { return m_images; }

private:
    std::map<std::string, std::shared_ptr<SkypeDatabase>> m_dbs;
    // Stays empty; it is a member because memory_images() returns a reference, which needs
    // something that outlives the call.
    std::vector<std::string> m_images;
};

// The order of the tabs is an agreement with GalleryApp: shoot() pairs the first six with its list
// of names by index, and shoot_databases() takes the last one. The page methods add their controls
// to the notebook, so it has to exist first, and they leave in the fields what is filled or
// photographed later.
class Gallery : public TemplateFrameMixIn {
public:
    Gallery() : TemplateFrameMixIn(nullptr, wxID_ANY, "Parlaverse gallery", wxPoint(0, 0), wxSize(1100, 760)) {
        notebook = new wxNotebook(this, wxID_ANY);
        notebook->AddPage(lists_page(), "Lists");
        notebook->AddPage(text_page(), "Text");
        notebook->AddPage(drawn_page(), "Drawn");
        notebook->AddPage(html_page(), "HTML and dialogs");
        notebook->AddPage(create_log_panel(notebook), "Log");
        notebook->AddPage(chat_page(), "Chat");
        databases = new DatabaseListPanel(notebook, state);
        notebook->AddPage(databases, "Databases");
        // Sample lines for the log panel. OnInit() installs the log handler before this
        // constructor runs, and the panel has been made above.
        log::info("Opened demo.db (12 chats, 3,456 messages).");
        log::warning("Chat \"Family\" has messages from unknown authors.");
        status_text("Gallery of the window controls");
    }

    wxWindow* lists_page() {
        auto* page = new wxPanel(notebook);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* filter = new HintedTextCtrl(page, "Filter chats");
        auto* list = new SortableListView(page, wxID_ANY, wxDefaultPosition, wxSize(-1, 220));
        list->SetColumns({{"title", "Chat"}, {"type", "Type"}, {"messages", "Messages"}, {"last", "Last message"}});
        // Replaces the raw number with grouped thousands for display. The null count in the fifth
        // sample row is caught first and shown as "-", since integer() is meant for values that
        // hold one.
        list->SetColumnFormatters({{"messages", [](const Row& r, const std::string& c) {
                                        const Value& v = r.get(c);
                                        return v.is_null() ? std::string("-") : format_thousands(v.integer());
                                    }}});
        list->Populate(chat_rows());
        // Columns count from zero in the order of SetColumns(), so 2 is the message count.
        list->SortListItems(2, false);
        list->Select(1);
        list->SetFocus();
        auto* ultimate = new SortableUltimateListCtrl(page, wxID_ANY, wxDefaultPosition, wxSize(-1, 240));
        ultimate->AssignImages({swatch(wxColour(46, 139, 87)), swatch(wxColour(51, 153, 255)), swatch(*wxRED)});
        ultimate->SetColumns({{"title", "Database"}, {"type", "Kind"}, {"messages", "Size"}, {"last", "Modified"}});
        auto header = std::make_shared<const RowHeader>(std::vector<std::string>{"title", "type", "messages", "last"});
        // The extra row above the data uses a header of its own with the same names as
        // chat_rows(), so that the columns find their values in both.
        ultimate->SetTopRow(Row(header, {Value("Home"), Value(nullptr), Value(nullptr), Value(nullptr)}), {0});
        ultimate->Populate(chat_rows(), {1});
        // The filter and the sorting come after the rows are in, and both must agree with the
        // caption put above this list further down.
        ultimate->SetFilter("o");
        ultimate->SortListItems(0, true);
        sizer->Add(filter, wxSizerFlags().Expand().Border(wxALL, FromDIP(8)));
        sizer->Add(list, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT, FromDIP(8)));
        sizer->Add(new wxStaticText(page, wxID_ANY, "Databases (filtered by \"o\", sorted by name):"),
                   wxSizerFlags().Border(wxALL, FromDIP(8)));
        sizer->Add(ultimate, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(8)));
        page->SetSizer(sizer);
        return page;
    }

    wxWindow* text_page() {
        auto* page = new wxPanel(notebook);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        auto* search = new TextCtrlAutoComplete(page, {"holiday photos", "meeting notes", "birthday"},
                                                "Search for text in messages...");
        auto* date = new DatePickerCtrl(page, wxID_ANY, wxDateTime(14, wxDateTime::Feb, 2024), wxDefaultPosition,
                                        wxSize(static_cast<int>(FromDIP(90) * COMBO_WIDTH_FACTOR), -1));
        row->Add(new wxStaticText(page, wxID_ANY, "&Search:"), wxSizerFlags().Centre().Border(wxRIGHT, FromDIP(5)));
        row->Add(search, wxSizerFlags(1).Centre());
        row->Add(new wxStaticText(page, wxID_ANY, "&Date:"), wxSizerFlags().Centre().Border(wxLEFT | wxRIGHT, FromDIP(8)));
        row->Add(date, wxSizerFlags().Centre());
        auto* stc = new SearchableStyledTextCtrl(page, wxID_ANY, wxDefaultPosition, wxSize(-1, 200));
        (*stc)->SetText(
            "[2024-02-14 18:02] Alice Smith: Did you see the photos from the holiday?\n"
            "[2024-02-14 18:05] Bob: Yes! The one with the cat on the boat is the best.\n"
            "[2024-02-14 18:06] Alice Smith: The cat insisted on coming along.\n"
            "[2024-02-14 18:09] Bob: Next time we take two cats.\n");
        (*stc)->SetMarginWidth(1, 0);
        stc->SetSearchBarVisible(true);
        // The search is queued on the control itself, so it runs from the event loop after this
        // constructor has finished and not while the page is still being put together.
        stc->CallAfter([stc] { stc->Search("cat", 0, SearchableStyledTextCtrl::DOWN); });
        auto* sql = new SQLiteTextCtrl(page, wxID_ANY, wxDefaultPosition, wxSize(-1, 150));
        sql->SetText("-- the busiest chats\nSELECT c.displayname, COUNT(*) AS count\nFROM Messages m\n"
                     "JOIN Conversations c ON c.id = m.convo_id\nWHERE m.timestamp > 1700000000 AND m.body_xml LIKE '%cat%'\n"
                     "GROUP BY c.id ORDER BY count DESC LIMIT 10;");
        sizer->Add(row, wxSizerFlags().Expand().Border(wxALL, FromDIP(8)));
        sizer->Add(stc, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT, FromDIP(8)));
        sizer->Add(sql, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(8)));
        page->SetSizer(sizer);
        return page;
    }

    wxWindow* drawn_page() {
        auto* page = new wxPanel(notebook);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        // The end is midnight UTC. The whole range goes back 400 days to 2023-01-10, and the
        // chosen part runs from 2023-07-29 to 2023-12-16, well inside it, so that both handles
        // stand away from the edges.
        double day = 86400, end = 1'707'868'800;  // 2024-02-14
        auto* dates = new RangeSlider(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "dates",
                                      {end - 400 * day, end}, {end - 200 * day, end - 60 * day});
        auto* numbers = new RangeSlider(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "numbers",
                                        {0.0, 1000.0}, {120.0, 640.0}, RangeSlider::Kind::Integer);
        std::vector<std::pair<std::string, double>> hours;
        // A made-up day with a peak in the evening: hour 19 gives 41, hour 8 gives 40 - 33 + 1 = 8
        // and hour 7 also 8, so the two halves of the formula meet without a jump. The added one
        // keeps hour 0 from being an empty bar.
        for (int h = 0; h < 24; ++h) hours.emplace_back(std::to_string(h), (h > 7 ? 40 - std::abs(h - 19) * 3 : h) + 1);
        Histogram histogram = BuildHistogram(hours, wxSize(8, 40));
        std::vector<std::pair<std::string, double>> days;
        // Multiplying and taking the remainder gives uneven but repeatable heights: 0, 14, 5 for
        // the first three days. Days 0 and 23 come out as zero, so empty bars are shown too.
        for (int d = 0; d < 31; ++d) days.emplace_back(std::to_string(d), (d * 37) % 23);
        Histogram histogram2 = BuildHistogram(days, wxSize(3, 30), wxColour("#2d578b"));
        auto* charts = new wxBoxSizer(wxHORIZONTAL);
        charts->Add(new wxStaticBitmap(page, wxID_ANY, histogram.bitmap), wxSizerFlags().Border(wxRIGHT, FromDIP(16)));
        charts->Add(new wxStaticBitmap(page, wxID_ANY, histogram2.bitmap));
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* open = new NoteButton(page, "&Open a database",
                                    "Choose a Skype database file from the computer, or drop one onto this window.",
                                    swatch(wxColour(46, 139, 87)), wxID_ANY, wxDefaultPosition, wxSize(FromDIP(300), -1));
        auto* sync = new NoteButton(page, "S&ynchronize", "Get new messages from the online service.",
                                    swatch(wxColour(51, 153, 255)), wxID_ANY, wxDefaultPosition,
                                    wxSize(FromDIP(300), -1));
        // One button is left enabled and one disabled, so that a single picture shows both looks.
        sync->Disable();
        buttons->Add(open, wxSizerFlags().Border(wxRIGHT, FromDIP(8)));
        buttons->Add(sync);
        auto* busy_host = new wxPanel(page, wxID_ANY, wxDefaultPosition, wxSize(-1, FromDIP(110)));
        busy_host->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
        sizer->Add(new wxStaticText(page, wxID_ANY, "Date range:"), wxSizerFlags().Border(wxLEFT | wxTOP, FromDIP(8)));
        sizer->Add(dates, wxSizerFlags().Expand().Border(wxALL, FromDIP(8)));
        sizer->Add(new wxStaticText(page, wxID_ANY, "Number range:"), wxSizerFlags().Border(wxLEFT, FromDIP(8)));
        sizer->Add(numbers, wxSizerFlags().Expand().Border(wxALL, FromDIP(8)));
        sizer->Add(charts, wxSizerFlags().Border(wxALL, FromDIP(8)));
        sizer->Add(buttons, wxSizerFlags().Border(wxALL, FromDIP(8)));
        sizer->Add(busy_host, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(8)));
        page->SetSizer(sizer);
        // The panel stays empty here. shoot() puts a BusyPanel on it while this tab is
        // photographed, and finds it through this field.
        busy_parent = busy_host;
        return page;
    }

    wxWindow* html_page() {
        auto* page = new wxPanel(notebook);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* tabs = new TabbedHtmlWindow(page, wxID_ANY, wxDefaultPosition, wxSize(-1, 220));
        tabs->SetDefaultPage("<p>Nothing searched yet.</p>");
        tabs->InsertTab(0, "\"cat\"", "1", "<h3>Results for <b>cat</b></h3><p>3 messages in 2 chats.</p>"
                                            "<table><tr><td><b>Alice Smith</b></td><td>The <font color='red'>cat</font> insisted on coming along.</td></tr>"
                                            "<tr><td><b>Bob</b></td><td>Next time we take two <font color='red'>cats</font>.</td></tr></table>");
        tabs->InsertTab(1, "\"holiday\"", "2", "<p>1 message.</p>");
        tabs->SetActiveTab(0);
        auto* report = new ScrollingHtmlWindow(page, wxID_ANY, wxDefaultPosition, wxSize(-1, 140));
        report->SetPage("<p><b>Comparing</b> demo.db and demo-copy.db.</p>");
        // The page is extended piece by piece, as a running report would be: "Chat 1: 7 new
        // messages" up to "Chat 6: 42 new messages".
        for (int i = 1; i <= 6; ++i) report->AppendToPage(wxString::Format("<p>Chat %d: %d new messages.</p>", i, i * 7));
        sizer->Add(tabs, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(8)));
        sizer->Add(report, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(8)));
        page->SetSizer(sizer);
        return page;
    }

    wxWindow* chat_page() {
        auto* page = new wxPanel(notebook);
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        // Both controls are left empty; load_chat() fills them once the frame is shown.
        chat_view = new ChatContentSTC(page, wxID_ANY, wxDefaultPosition, wxSize(FromDIP(700), -1));
        timeline = new ChatContentTimeline(page, wxID_ANY, wxDefaultPosition, wxSize(FromDIP(160), -1));
        sizer->Add(chat_view, wxSizerFlags(1).Expand().Border(wxALL, FromDIP(8)));
        sizer->Add(timeline, wxSizerFlags().Expand().Border(wxTOP | wxRIGHT | wxBOTTOM, FromDIP(8)));
        page->SetSizer(sizer);
        return page;
    }

    /// Opens the demo chat in the chat page.
    void load_chat(const std::filesystem::path& folder) {
        // The database is kept in a field because the view receives a bare pointer to it and may
        // go on reading after this method returns.
        chat_db = std::make_unique<SkypeDatabase>(demo_chat_database(folder));
        auto chats = chat_db->get_conversations();
        if (chats.empty()) return;
        // The steps build on each other. The timeline data exists only after the view is filled,
        // and the visible messages are asked for last, when the scrolling is done and the timeline
        // has the rows to highlight. With no conversation in the database, both controls stay
        // empty.
        chat_view->Populate(chats.front(), chat_db.get());
        chat_view->GetTextCtrl()->ScrollToLine(0);  // the header and the date links
        const auto& [entries, units] = chat_view->GetTimelineData();
        timeline->Populate(entries, units);
        timeline->HighlightRows(chat_view->GetVisibleMessages());
    }

    wxNotebook* notebook = nullptr;
    // Set by drawn_page(); null before that.
    wxWindow* busy_parent = nullptr;
    ChatContentSTC* chat_view = nullptr;
    ChatContentTimeline* timeline = nullptr;
    // Opened by load_chat(), and let go by shoot() shortly before the frame is destroyed.
    std::unique_ptr<SkypeDatabase> chat_db;
    // The databases panel is built with this object, so it has to be there before the constructor
    // makes the panel; as a plain member it is.
    GalleryState state;
    DatabaseListPanel* databases = nullptr;
};

// Every catalogue picture with its name, on the window colour; the help
// illustrations tinted as the database pages show them.
class PictureSheet : public wxFrame {
public:
    PictureSheet() : wxFrame(nullptr, wxID_ANY, "Parlaverse pictures", wxPoint(0, 0)) {
        auto* panel = new wxPanel(this);
        panel->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
        // Two grids, because the help illustrations are much wider than the icons: eleven icons to
        // a row, but five illustrations.
        auto* small = new wxFlexGridSizer(11, FromDIP(4), FromDIP(4));
        auto* help = new wxFlexGridSizer(5, FromDIP(8), FromDIP(8));
        wxColour bg(wxString::FromUTF8(conf::get_string("BgColour")));
        for (const auto& name : images::names()) {
            // The name alone decides the grid, the tint and the cell width: names beginning with
            // "Help" are treated as illustrations.
            bool large = name.starts_with("Help");
            wxImage picture = large ? images::tinted(images::image(name), bg) : images::image(name);
            auto* cell = new wxBoxSizer(wxVERTICAL);
            cell->Add(new wxStaticBitmap(panel, wxID_ANY, wxBitmap(picture)), wxSizerFlags().Center());
            auto* label = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(name));
            label->SetFont(label->GetFont().Smaller());
            label->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
            cell->Add(label, wxSizerFlags().Center());
            // The minimum width keeps the columns even, whether the name under a picture is short
            // or long.
            cell->SetMinSize(FromDIP(large ? 200 : 100), -1);
            (large ? help : small)->Add(cell, wxSizerFlags().Expand().Border(wxALL, FromDIP(2)));
        }
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(small, wxSizerFlags().Border(wxALL, FromDIP(8)));
        sizer->Add(help, wxSizerFlags().Border(wxALL, FromDIP(8)));
        panel->SetSizer(sizer);
        auto* frame_sizer = new wxBoxSizer(wxVERTICAL);
        frame_sizer->Add(panel, wxSizerFlags(1).Expand());
        // The frame takes the size of its contents, because capture() saves just what the window
        // covers.
        SetSizerAndFit(frame_sizer);
        SetIcons(images::icon_bundle());
    }
};

// A top-level window as it is on the display, as a PNG: read from the X
// server (the toolkit's screen DC gives back a stale picture on GTK 3).
void capture(wxWindow* window, const std::filesystem::path& path) {
    // Carries out repaints that are still waiting, so the pixels read below are not those of an
    // earlier state.
    window->Update();
    // A window that has not been realized yet has no GDK window. In that case, and when no pixels
    // can be read, the method returns without a file, so a missing picture is the sign to look
    // for.
    GdkWindow* gdk = gtk_widget_get_window(window->GetHandle());
    if (!gdk) return;
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    if (!pixbuf) return;
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    // The pixbuf belongs to the caller and has to be released here.
    g_object_unref(pixbuf);
}

// Lets events be handled for at least the given time, which is how layout, painting, timers and
// worker results get their turn between two steps. It can take longer when a handler is slow.
void settle(int ms = 300) {
    wxStopWatch watch;
    while (watch.Time() < ms) {
        // With true, a call made while another Yield is running returns quietly instead of raising
        // an assertion.
        wxTheApp->Yield(true);
        // The short pause keeps the loop from using a whole processor core while there is nothing
        // to do.
        wxMilliSleep(10);
    }
}

class GalleryApp : public wxApp {
public:
    bool OnInit() override {
        // argc counts the program name, so two arguments make three. Returning false ends the
        // program before the main loop starts.
        if (argc < 3) {
            fprintf(stderr, "usage: parlaverse-gallery OUTDIR PREFIX\n");
            return false;
        }
        out = argv[1].utf8_string();
        prefix = argv[2].utf8_string();
        // The folder has to exist before the settings file is looked for in it and the pictures
        // are saved there; an existing one is fine.
        std::filesystem::create_directories(out);
        patch_wx();
        wxInitAllImageHandlers();
        // Toolkit errors go to standard error: a modal box would stop the shots.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        // The settings come from a file in the output folder. They are loaded before the frame is
        // built because the controls and the picture sheet read them.
        conf::load(std::filesystem::path(out) / "gallery.ini");
        // Comes before the frame, whose constructor already writes the sample log lines.
        GUILogHandler::install();
        auto* gallery = new Gallery;
        // The manager is given the frame, so the frame has to be built first; that is why a
        // refresh of the finished controls follows.
        ColourManager::Init(gallery, ColourManager::default_colourmap(), ColourManager::default_darkcolourmap());
        // The controls were made before the theme's colours were known.
        ColourManager::Refresh();
        gallery->Show();
        // shoot() is queued, not called: it needs the running main loop, which starts after this
        // method returns, and it ends that loop itself.
        CallAfter([this, gallery] { shoot(gallery); });
        return true;
    }

    void shoot(Gallery* gallery) {
        settle(600);
        // The names stand in the order of the notebook's tabs and become part of the file names. A
        // tab put in among the first six needs its name at the same place here.
        const char* names[] = {"lists", "text", "drawn", "html", "log", "chat"};
        // Filled before the walk through the tabs, so the chat page is complete when its turn
        // comes at index 5.
        gallery->load_chat(out);
        for (size_t i = 0; i < std::size(names); ++i) {
            gallery->notebook->SetSelection(i);
            BusyPanel* busy = nullptr;
            // Belongs to tab 2, the drawn controls, and is closed again before the next tab is
            // shown.
            if (i == 2) busy = new BusyPanel(gallery->busy_parent, "Loading chat \"Project Phoenix\"...");
            settle();
            // The page alone: windows mapped over it would show unpainted here.
            capture(gallery, std::filesystem::path(out) / (prefix + "-" + names[i] + ".png"));
            std::unique_ptr<ProgressWindow> progress;
            std::unique_ptr<PropertyDialog> properties;
            if (i == 3) {
                properties = std::make_unique<PropertyDialog>(gallery, "Advanced options");
                properties->AddProperty("MaxHistoryInitialMessages", 1000,
                                        "How many messages to show at first when opening a chat", 1000,
                                        PropertyDialog::Type::Integer);
                properties->AddProperty("Title", "Parlaverse", "Title of the program window", "Parlaverse");
                properties->AddProperty("WindowSize", Json::array({1080, 720}), "", Json::array({1080, 720}),
                                        PropertyDialog::Type::Sequence);
                properties->AddProperty("LogSQL", false, "Log every SQL statement", false, PropertyDialog::Type::Bool);
                properties->Realize();
                // The two windows go to opposite corners, this one near the top right and the
                // progress window near the bottom left, so that they do not cover each other when
                // their pixels are read from the display.
                properties->Move(gallery->GetScreenRect().GetRight() - 440, 60);
                properties->Show();
                progress = std::make_unique<ProgressWindow>(gallery, "Exporting", "Exporting chat 4 of 12...", 12);
                // Four of twelve steps, so the bar stands at a third and fits the text of the
                // window.
                progress->Update(4);
                progress->Move(60, gallery->GetScreenRect().GetBottom() - 200);
            }
            // A second wait, for the windows opened just now: the page itself was taken before
            // they could cover it.
            settle();
            if (progress) capture(progress.get(), std::filesystem::path(out) / (prefix + "-progress.png"));
            if (properties) capture(properties.get(), std::filesystem::path(out) / (prefix + "-properties.png"));
            if (busy) busy->Close();
            // Destroy() hands a top-level window to the toolkit, which deletes it later. release()
            // then keeps the unique_ptr from deleting it a second time. The same holds for the
            // properties dialog.
            if (progress) progress->Destroy(), progress.release();
            if (properties) properties->Destroy(), properties.release();
        }
        shoot_databases(gallery);
        auto* entry = new EntryDialog(gallery, "Quick search", "", "", "Search for...", "Search",
                                      {"holiday", "meeting"});
        entry->Show();
        auto* ok = new NonModalOKDialog(gallery, "Parlaverse", "The export has finished:\n12 chats, 3,456 messages.");
        ok->Move(100, 100);
        settle();
        capture(entry, std::filesystem::path(out) / (prefix + "-entry.png"));
        capture(ok, std::filesystem::path(out) / (prefix + "-message.png"));
        // The two callbacks do nothing, since the dialog is only shown here.
        auto* about = new AboutDialog(gallery, about_html, [] {}, [] {});
        about->Move(120, 60);
        about->Show();
        about->Raise();
        settle(600);
        capture(about, std::filesystem::path(out) / (prefix + "-about.png"));
        about->Destroy();
        auto* sheet = new PictureSheet;
        sheet->Show();
        settle();
        capture(sheet, std::filesystem::path(out) / (prefix + "-pictures.png"));
        sheet->Destroy();
        // The quiet message box builds its controls in its modal loop: it is
        // photographed from there and closed.
        wxTimer closer;
        // messageBox() below does not return until its box is closed, so the picture has to be
        // taken by a timer that fires inside the box's own loop. The handler goes through the
        // top-level windows, passes over those that are not a modal message box, and ends the box
        // after the shot, which lets shoot() go on.
        closer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            for (wxWindow* window : wxTopLevelWindows) {
                auto* box = dynamic_cast<wxGenericMessageDialog*>(window);
                if (!box || !box->IsModal()) continue;
                settle();
                capture(box, std::filesystem::path(out) / (prefix + "-quiet-message.png"));
                box->EndModal(wxID_OK);
            }
        });
        // Has to be started before the box opens, because nothing after the blocking call would
        // run in time. The timer is a local object and lives until the end of shoot(), longer than
        // the box.
        closer.StartOnce(300);
        messageBox("The file \"/home/me/notes.txt\" cannot be found on this computer.", "Parlaverse",
                   wxOK | wxICON_WARNING);
        gallery->on_showhide_console();
        // Gives the console a setting and a sum to print: the title and 42.
        gallery->GetConsole()->run("print(settings.get(\"Title\"), 6 * 7)");
        settle();
        capture(gallery->GetConsole(), std::filesystem::path(out) / (prefix + "-console.png"));
        shoot_window();
        GUILogHandler::uninstall();
        // Only asks the main loop to end. The lines after it still run, since control returns to
        // the loop once this method is done.
        ExitMainLoop();
        // The console is reached through the frame, so it is destroyed while the frame is still
        // there.
        gallery->GetConsole()->Destroy();
        entry->Destroy();
        gallery->chat_db.reset();
        gallery->Destroy();
    }

    // The "Databases" tab: the start panel, then the details of a generated
    // database (made by parlaverse-gen beside this program).
    void shoot_databases(Gallery* gallery) {
        std::filesystem::path data = std::filesystem::path(out) / "gallery-data";
        std::filesystem::create_directories(data);
        std::filesystem::path db = data / "tiny.db";
        // The generated database is kept between runs and made only when it is missing. The fixed
        // seed asks for the same contents when the folder is new; to have it made again, the file
        // must be deleted.
        if (!std::filesystem::exists(db)) {
            std::filesystem::path gen = std::filesystem::path(wxStandardPaths::Get().GetExecutablePath().utf8_string())
                                            .parent_path() / "parlaverse-gen";
            wxArrayString output, errors;
            // Both paths are quoted because a folder name may hold spaces. The synchronous call
            // waits for the generator to finish, since the copy below needs the finished file.
            wxExecute(wxString::Format("\"%s\" --preset tiny --seed 1 --quiet -o \"%s\"", gen.string(), db.string()),
                      output, errors, wxEXEC_SYNC);
        }
        std::string copy = (data / "tiny-copy.db").string();
        std::error_code ec;
        // An existing copy is kept, and the error code form reports a failure in ec instead of
        // throwing, so the shots go on without the copy.
        std::filesystem::copy_file(db, copy, std::filesystem::copy_options::skip_existing, ec);
        // The same resolved text goes into the settings and to select_file() below, so that the
        // file asked for is spelled like the one in the list.
        std::string path = real_path(db).string();
        // The third path is not created here; it gives the list an entry with a longer folder
        // name. Selection and sorting are emptied, so that what an earlier run stored in the
        // settings does not alter the picture.
        conf::set("DBFiles", Json::array({path, real_path(copy).string(), "/home/user/Skype/old account/main.db"}));
        conf::set("LastSelectedFiles", Json::array());
        conf::set("DBSort", Json::array());
        gallery->notebook->SetSelection(gallery->notebook->GetPageCount() - 1);
        // The settings are in place by now, and the list is filled again to take them over.
        gallery->databases->populate();
        settle();
        capture(gallery, std::filesystem::path(out) / (prefix + "-databases-start.png"));
        gallery->databases->select_file(path);
        settle(800);
        capture(gallery, std::filesystem::path(out) / (prefix + "-databases-details.png"));
    }

    // The application window itself: its start page, the details of the
    // demo database, and a chat of it opened in the database's page.
    void shoot_window() {
        std::filesystem::path data = std::filesystem::path(out) / "gallery-data";
        std::filesystem::path demo = data / "demo.db";
        if (!std::filesystem::exists(demo)) {
            std::filesystem::path gen = std::filesystem::path(wxStandardPaths::Get().GetExecutablePath().utf8_string())
                                            .parent_path() / "parlaverse-gen";
            wxArrayString output, errors;
            wxExecute(wxString::Format("\"%s\" --preset demo --seed 1 --quiet -o \"%s\"", gen.string(), demo.string()),
                      output, errors, wxEXEC_SYNC);
        }
        std::string path = real_path(demo).string();
        // The settings come before the window is constructed, so that it starts with them. tiny.db
        // was made by shoot_databases(), which shoot() calls earlier.
        conf::set("DBFiles", Json::array({path, real_path(data / "tiny.db").string()}));
        conf::set("LastSelectedFiles", Json::array());
        // A fixed size and place give pictures of the same dimensions on each run.
        conf::set("WindowSize", Json::array({1100, 720}));
        conf::set("WindowPosition", Json::array({0, 0}));
        conf::set("VarDirectory", (data / "var").string());
        std::filesystem::create_directories(data / "var");
        // Starts the local service and applies its settings before the window exists, so that the
        // online tab finds them from the start.
        start_service();
        auto* window = new MainWindow;
        settle(600);
        // Raises the window before the wait, because the pixels come from the display and another
        // window on top would spoil them. The name ends up in the file name: "start" gives
        // PREFIX-window-start.png.
        auto shot = [&](const std::string& name) {
            window->Raise();
            settle(600);
            capture(window, std::filesystem::path(out) / (prefix + "-window-" + name + ".png"));
        };
        shot("start");
        if (auto* list = dynamic_cast<DatabaseListPanel*>(window->databases_tab())) list->select_file(path);
        shot("details");
        auto* page = dynamic_cast<DatabasePage*>(window->load_database_page(path));
        if (page) {
            // Waits in steps of 50 ms for the page to finish loading, a hundred times at most, so
            // for about five seconds. If the page is still not ready, the shots go on with what is
            // there. The other waiting loops here work in the same way.
            for (int i = 0; i < 100 && !page->is_ready_to_close(); ++i) settle(50);
            shot("page");
            // The chat with the most messages, as a person would open first,
            // with its timeline, then its statistics.
            ChatPtr largest;
            // A chat without a count is taken as 0. The comparison is strict, so of two chats with
            // equal counts the first is kept.
            for (const auto& chat : page->chats())
                if (!largest || chat->message_count.value_or(0) > largest->message_count.value_or(0)) largest = chat;
            if (largest) page->chats_tab()->load_chat(largest);
            // Flips the timeline button for the shot of the chat. It is not flipped back, so later
            // chats opened in this page are seen with it as it is left here.
            toggle_tool(page->chats_tab(), ChatsTab::ID_TIMELINE);
            shot("chat");
            page->chats_tab()->show_stats(true);
            shot("stats");
            // The statistics are switched off again, so the chats tab is left showing the
            // messages.
            page->chats_tab()->show_stats(false);
            // The contacts tab with the busiest contact's profile open.
            if (page->select_tab(PageTab::Contacts)) {
                // The account's own entry is passed over, since it would stand for the owner and
                // not for a contact. Messages in single chats and in groups are added up, a
                // missing number counting as 0: 5 and 7 outweigh 11 and none.
                ContactPtr busiest;
                for (const auto& contact : page->contacts_tab()->profiles())
                    if (!contact->is_account &&
                        (!busiest || contact->message_count_single.value_or(0) + contact->message_count_group.value_or(0) >
                                         busiest->message_count_single.value_or(0) + busiest->message_count_group.value_or(0)))
                        busiest = contact;
                page->contacts_tab()->load_contact(busiest);
                shot("contacts");
                // The name of the shot takes the first profile to be the account's own, so the
                // order of the list matters here.
                page->contacts_tab()->load_contact(page->contacts_tab()->profiles().front());
                shot("contacts-account");
            }
            // The database's figures, once its checksums are read.
            if (page->select_tab(PageTab::Information)) {
                for (int i = 0; i < 100 && !page->is_info_ready(); ++i) settle(50);
                shot("information");
            }
            // The messages table with a row inserted, a row changed in one
            // cell: each change in its colour; then rolled back.
            if (page->select_tab(PageTab::Tables)) {
                // The table is opened only after the tab has loaded, or the wait has run out, and
                // the edits are made only when opening it succeeds.
                TablesTab* tables = page->tables_tab();
                for (int i = 0; i < 100 && !tables->is_loaded(); ++i) settle(50);
                if (page->open_table("Messages")) {
                    DataGrid* grid = tables->grid();
                    grid->SetCellValue(2, 5, "Edited name");
                    // The cursor is moved off the edited cell, so that its colour is not hidden
                    // under the cursor; the later move does the same for the inserted row.
                    grid->SetGridCursor(1, 5);
                    tables->insert_row();
                    grid->SetGridCursor(5, 9);
                    shot("tables");
                    // Takes both changes back before going on. The demo database is used again by
                    // the queries below and by later runs, which would otherwise find the edited
                    // name and the extra row.
                    tables->rollback();
                }
            }
            // A query's result in the SQL window.
            if (page->select_tab(PageTab::SQL)) {
                SQLTab* sql = page->sql_tab();
                std::string query =
                    "SELECT m.id, m.timestamp, m.from_dispname, m.body_xml, c.displayname AS chat\n"
                    "FROM Messages m JOIN Conversations c ON c.id = m.convo_id\n"
                    "WHERE m.type = 61 ORDER BY m.timestamp DESC";
                // The text is put in the editor for the picture, and the same string is handed to
                // execute_sql(), so what is seen is what was run.
                sql->editor()->SetText(wxString::FromUTF8(query));
                sql->execute_sql(query);
                // The first rows are the sign that the result has arrived. A query without results
                // would use up the whole waiting time.
                for (int i = 0; i < 100 && sql->grid()->GetNumberRows() == 0; ++i) settle(50);
                shot("sql");
                sql->editor()->SetText("");
            }
            shoot_online(page, shot);
        }
        // Chats that test the layout: a long title, a group of 50, one emoji.
        std::filesystem::path chats_db = chats_tab_database(data);
        // The chats file is new on each run, and a second page is opened for it in the same
        // window. The pointer is set anew, so the demo page is no longer reachable through it.
        page = dynamic_cast<DatabasePage*>(window->load_database_page(real_path(chats_db).string()));
        if (page) {
            for (int i = 0; i < 100 && !page->is_ready_to_close(); ++i) settle(50);
            struct Shot {
                int64_t chat;
                const char* name;
            };
            // The numbers are the conversation ids given in chats_tab_database(). Each chat is
            // shown twice, as messages and as statistics, and the statistics are switched off
            // before the next chat is loaded.
            for (const auto& [id, name] : {Shot{10, "long"}, Shot{11, "group"}, Shot{12, "emoji"}}) {
                for (const auto& chat : page->chats())
                    if (chat->id == id) page->chats_tab()->load_chat(chat);
                shot(std::string("chats-") + name);
                page->chats_tab()->show_stats(true);
                shot(std::string("chats-") + name + "-stats");
                page->chats_tab()->show_stats(false);
            }
            // A profile with a long name, in a group of 50.
            if (page->select_tab(PageTab::Contacts)) {
                // Picks the one contact that was given the very long name. If it is not found, the
                // shot shows whatever profile was open.
                for (const auto& contact : page->contacts_tab()->profiles())
                    if (contact->identity == "hiker.07") page->contacts_tab()->load_contact(contact);
                shot("contacts-long");
            }
        }
        window->Destroy();
        // Destroy() only marks the window for deletion, and the event loop carries it out. The
        // wait gives it that chance before the service the window may still be talking to is taken
        // away.
        settle();
        service.reset();
    }

    // The online tab against a stand-in service on this machine: logged
    // out, after a failed login, and in the middle of a sync.
    template <typename Shot>
    void shoot_online(DatabasePage* page, Shot& shot) {
        // Without an online tab, without the service or when the tab cannot be selected, no online
        // pictures are made. The steps after that follow one session, so each depends on the state
        // the one before left behind.
        OnlineTab* tab = page->online_tab();
        if (!tab || !service || !page->select_tab(PageTab::Online)) return;
        tab->update_liveinfo();
        shot("online");
        // Differs from the password set in start_service(), so the login is refused and the
        // failure text is shown.
        tab->password_field()->SetValue("not the password");
        tab->login();
        for (int i = 0; i < 100 && !tab->is_fail_info_shown(); ++i) settle(50);
        shot("online-failed");
        tab->password_field()->SetValue("secret");
        tab->login();
        // Waits for both conditions: being logged in is not enough, as work may still be going on
        // after the login, and the sync should start from rest.
        for (int i = 0; i < 100 && (!tab->is_logged_in() || tab->is_working()); ++i) settle(50);
        // Slow answers, so that the sync is photographed under way.
        service->set_delay(std::chrono::milliseconds(1500), "/v1/users/ME/conversations/8:ivan");
        tab->sync_all();
        // The picture is worth taking once the first message count is in the status line. That
        // line's wording is matched here, so a change to it makes this loop run to its limit.
        for (int i = 0; i < 100 && tab->status_text().find("Synchronized messages") == std::string::npos; ++i)
            settle(50);
        shot("online-syncing");
        // The delay is lifted so that the rest of the sync ends soon. This wait is twice as long
        // as the others, about ten seconds at most.
        service->set_delay(std::chrono::milliseconds(0));
        for (int i = 0; i < 200 && tab->is_working(); ++i) settle(50);
        shot("online-synced");
    }

    // The service the online tab logs in to: the demo account, two chats
    // with new messages.
    void start_service() {
        live::register_login();
        // The login name and password of this account are what shoot_online() relies on: it types
        // the same password for the login that should succeed.
        standin::StandInOptions options;
        options.user = "giorgos.papadopoulos";
        options.email = "giorgos.1985@outlook.com";
        options.password = "secret";
        service = std::make_unique<standin::StandIn>(options);
        // Applied as soon as the service object exists, followed by its throttle settings, and
        // both before shoot_window() builds the main window.
        service->apply_settings();
        for (const auto& [name, value] : standin::StandIn::throttle_settings()) conf::set(name, value);
        service->set_profile({{"displayname", "Giorgos Papadopoulos"}});
        service->add_user({{"id", "mehmet.yilmaz"}, {"displayname", "Mehmet Yılmaz"}});
        service->add_user({{"id", "ivan_kovalenko88"}, {"displayname", "Ivan Kovalenko"}});
        const char* lines[] = {"Are we still on for Saturday?", "I found the photos from the trip",
                               "Call me when you are back"};
        // Both chats get the same three texts, the second in reverse order: in the first round one
        // receives text 0 and the other text 2. So the two end on different last messages.
        for (int i = 0; i < 3; ++i) {
            service->add_message("8:ivan_kovalenko88", {{"from", "8:ivan_kovalenko88"}, {"content", lines[i]}});
            service->add_message("8:mehmet.yilmaz", {{"from", "8:mehmet.yilmaz"}, {"content", lines[2 - i]}});
        }
    }

    // Null until start_service() has run, which shoot_online() checks. shoot_window() lets it go
    // once its window is gone.
    std::unique_ptr<standin::StandIn> service;
    std::string out, prefix;
};

}  // namespace
}  // namespace parlaverse::gui

// The variant without a main function, because one is defined below; it makes the class known to
// wxEntry(), which creates the application object and runs it.
wxIMPLEMENT_APP_NO_MAIN(parlaverse::gui::GalleryApp);

int main(int argc, char** argv) { return wxEntry(argc, argv); }
