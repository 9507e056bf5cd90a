/*
 * Checks the shared GUI controls and their helpers: theme colours, file dialog paths, image
 * resizing, key groups, tabbed and scrolling HTML windows, and the property, progress and date
 * controls. Plain functions are tested by value, while the controls are built inside a frame from
 * FrameTest and driven by direct calls, with a simulated double-click in the tab test. The colour
 * tests also change the global settings and the theme, so their fixture puts the theme back
 * afterwards.
 */
#include <wx/sizer.h>

#include "core/conf.h"
#include "gui/controls/colour_manager.h"
#include "gui/controls/control_util.h"
#include "gui/controls/dialogs.h"
#include "gui/controls/html_windows.h"
#include "gui_test.h"
#include "gui_theme.h"

namespace parlaverse::gui {
namespace {

using namespace std::chrono_literals;
using test::pump;

// Moves each channel by a share of its distance to the other colour, half when no ratio is given:
// 100 towards 200 becomes 150. A ratio of -1 moves the full distance away, so 100 against 200
// becomes 0. Results are held within 0 to 255, as 250 + 250 and 5 - 250 show in the third line.
// The hex form leaves out the alpha value.
TEST(ColourManager, AdjustMovesTowardsOrAway) {
    EXPECT_EQ(ColourManager::Adjust(wxColour(100, 100, 100), wxColour(200, 0, 100)), wxColour(150, 50, 100));
    EXPECT_EQ(ColourManager::Adjust(wxColour(100, 100, 100), wxColour(200, 0, 100), -1), wxColour(0, 200, 100));
    EXPECT_EQ(ColourManager::Adjust(wxColour(250, 5, 0), wxColour(0, 255, 0), -1.0), wxColour(255, 0, 0));
    EXPECT_EQ(ColourManager::ColourHex(wxColour(1, 171, 255, 3)), "#01ABFF");
}

class ColourManagerTest : public test::FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // Clears what earlier tests set and loads from a path that is not there, so no stored
        // settings reach the test.
        conf::reset();
        conf::load(std::filesystem::path("/nonexistent/parlaverse.ini"));
    }
    void TearDown() override {
        // Goes back to the light theme even when a failed assertion ended the test while it was
        // dark; otherwise later tests would start dark.
        test::set_dark_theme(false);
        ColourManager::Reset();
        FrameTest::TearDown();
    }
};

TEST_F(ColourManagerTest, ThemeSwitchUpdatesSettingsAndManagedControls) {
    auto* panel = new wxPanel(frame);
    show();
    ASSERT_FALSE(ColourManager::IsDark());
    // Set before Init so that it counts as the person's own colour, which has to come back after a
    // trip through the dark theme.
    conf::set("LinkColour", "#123456");
    ColourManager::Init(frame, ColourManager::default_colourmap(), ColourManager::default_darkcolourmap());
    ColourManager::Manage(panel, "BackgroundColour", std::string("MainBgColour"));
    EXPECT_EQ(conf::get_string("MainBgColour"), "#FFFFFF");
    EXPECT_EQ(conf::get_string("LinkColour"), "#123456");

    test::set_dark_theme(true);
    ASSERT_TRUE(ColourManager::IsDark());
    // Read after the switch, because the system colours themselves change with the theme.
    std::string face = ColourManager::ColourHex(wxSYS_COLOUR_BTNFACE);
    EXPECT_EQ(conf::get_string("MainBgColour"), face);
    EXPECT_EQ(conf::get_string("BgColour"), ColourManager::ColourHex(wxSYS_COLOUR_WINDOW));
    EXPECT_EQ(conf::get_string("LinkColour"), ColourManager::ColourHex(wxSYS_COLOUR_HOTLIGHT));
    // The panel was only registered with a setting's name, so its new colour shows that Manage
    // keeps controls in step with the settings.
    EXPECT_EQ(ColourManager::ColourHex(panel->GetBackgroundColour()), face);

    test::set_dark_theme(false);
    EXPECT_EQ(conf::get_string("MainBgColour"), "#FFFFFF");
    EXPECT_EQ(conf::get_string("LinkColour"), "#123456");  // restored from before the first switch
    EXPECT_EQ(ColourManager::ColourHex(panel->GetBackgroundColour()), "#FFFFFF");
}

// One call of dialog_path_for and its expected result. The name becomes part of the test's name,
// so it must be unique and made of letters, digits or underscores. The filter is the zero-based
// position among the wildcard's pairs of description and pattern.
struct PathCase {
    const char* name;
    const char* path;
    int filter;
    bool save;
    const char* expected;
};

class DialogPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(DialogPath, AppendsTheSelectedFiltersExtension) {
    // Filter 2 is "*.csv;*.xlsx": a path without an extension gets the first, .csv, while one
    // ending in .xlsx already fits and stays. Filter 3 has no extension to add.
    const char* wildcard = "HTML document (*.html)|*.html|Text document (*.txt)|*.txt|Spreadsheet (*.csv;*.xlsx)|*.csv;*.xlsx|All files|*.*";
    const PathCase& c = GetParam();
    EXPECT_EQ(dialog_path_for(c.path, wildcard, c.filter, c.save), c.expected);
}

// An extension from another filter is kept and the right one added after it, so chat.txt becomes
// chat.txt.html. The comparison ignores case, and a path for opening is left as it is.
INSTANTIATE_TEST_SUITE_P(
    Paths, DialogPath,
    ::testing::Values(PathCase{"NoExtension", "/tmp/chat", 0, true, "/tmp/chat.html"},
                      PathCase{"OtherExtension", "/tmp/chat.txt", 0, true, "/tmp/chat.txt.html"},
                      PathCase{"SameExtensionAnyCase", "/tmp/chat.HTML", 0, true, "/tmp/chat.HTML"},
                      PathCase{"SecondOfTwo", "/tmp/t.xlsx", 2, true, "/tmp/t.xlsx"},
                      PathCase{"FirstOfTwo", "/tmp/t", 2, true, "/tmp/t.csv"},
                      PathCase{"OnlyWildcards", "/tmp/t", 3, true, "/tmp/t"},
                      PathCase{"OpenDialog", "/tmp/chat", 0, false, "/tmp/chat"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ResizeImg, CentresSmallImagesAndScalesLargeOnes) {
    wxImage icon(16, 16);
    icon.SetRGB(wxRect(0, 0, 16, 16), 200, 10, 10);
    wxImage out = resize_img(icon, wxSize(24, 24));
    ASSERT_EQ(out.GetSize(), wxSize(24, 24));
    ASSERT_TRUE(out.HasAlpha());
    // The 16 pixel icon leaves (24 - 16) / 2 = 4 pixels on each side, so it covers 4 to 19. Pixels
    // 3 and 20 are the first ones outside and must be transparent.
    EXPECT_EQ(out.GetAlpha(3, 12), 0);
    EXPECT_EQ(out.GetAlpha(4, 4), 255);
    EXPECT_EQ(out.GetAlpha(19, 19), 255);
    EXPECT_EQ(out.GetAlpha(20, 12), 0);
    EXPECT_EQ(out.GetRed(12, 12), 200);

    wxImage wide(100, 50);
    wide.SetRGB(wxRect(0, 0, 100, 50), 0, 0, 255);
    // Scaling keeps the proportions: 100 by 50 becomes 24 by 12, with (24 - 12) / 2 = 6 rows above
    // and below. White and blue both have a blue value of 255, so it is the red value that tells
    // the picture from the margin.
    wxImage scaled = resize_img(wide, wxSize(24, 24), true, *wxWHITE);
    ASSERT_EQ(scaled.GetSize(), wxSize(24, 24));
    EXPECT_EQ(scaled.GetBlue(12, 12), 255);
    EXPECT_EQ(scaled.GetRed(12, 12), 0);
    EXPECT_EQ(scaled.GetRed(12, 1), 255);  // white above the 24 by 12 picture

    // An image that already has the wanted size keeps it, and the bitmap overload shrinks as well.
    EXPECT_EQ(resize_img(icon, wxSize(16, 16)).GetSize(), wxSize(16, 16));
    wxBitmap bmp = resize_img(wxBitmap(icon), wxSize(8, 8));
    EXPECT_EQ(bmp.GetSize(), wxSize(8, 8));
}

TEST(Keys, GroupsHoldTheirKeys) {
    EXPECT_TRUE(KEYS::contains(KEYS::ENTER, WXK_NUMPAD_ENTER));
    EXPECT_TRUE(KEYS::contains(KEYS::NAVIGATION, WXK_NUMPAD_PAGEDOWN));
    EXPECT_TRUE(KEYS::contains(KEYS::COMMAND, WXK_ESCAPE));
    // Home belongs with navigation in a wide sense but is no arrow key, so the groups must not be
    // mixed up.
    EXPECT_FALSE(KEYS::contains(KEYS::ARROW, WXK_HOME));
    EXPECT_STREQ(KEYS::NAME_CTRL, "Ctrl");
}

class ControlsTest : public test::FrameTest {};

// Scales a distance to the window's display, so that the click below lands on the same tab header
// at higher resolutions.
int FromDIP(int value, wxWindow* window) { return window->FromDIP(value); }

// Trim(false) strips white space from the left end only, which removes what the text conversion
// puts before the first word.
wxString page_text(TabbedHtmlWindow* tabs) { return tabs->GetHtmlWindow()->ToText().Trim(false); }

// With no tabs left, the notebook still holds one page with an empty title, which GetTabCount
// leaves out. That page shows the default text and has no close mark.
TEST_F(ControlsTest, ClosingTheLastTabLeavesTheEmptyPlaceholder) {
    auto* tabs = new TabbedHtmlWindow(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tabs, wxSizerFlags(1).Expand());
    frame->SetSizer(sizer);
    std::vector<std::string> deleted;
    tabs->SetDeleteCallback([&](const TabbedHtmlWindow::Tab& tab) { deleted.push_back(tab.id); });
    tabs->SetDefaultPage("<p>Nothing searched yet</p>");
    show();
    EXPECT_EQ(tabs->GetTabCount(), 0u);
    EXPECT_EQ(tabs->GetPageTitles(), (std::vector<wxString>{""}));
    EXPECT_FALSE(tabs->HasCloseMarks());

    tabs->InsertTab(0, "first", "a", "<p>first page</p>");
    tabs->InsertTab(1, "second", "b", "<p>second page</p>");
    tabs->InsertTab(2, "third", "c", "<p>third page</p>");
    EXPECT_EQ(tabs->GetPageTitles(), (std::vector<wxString>{"first", "second", "third"}));
    EXPECT_TRUE(tabs->HasCloseMarks());
    // A newly inserted tab becomes the active one, so the last insertion decides.
    EXPECT_EQ(tabs->GetActiveTabData()->id, "c");
    EXPECT_EQ(page_text(tabs), "third page");

    // A double-click on the first tab's header reaches the owner.
    std::vector<std::string> dclicked;
    // A command event climbs from the control to its parents, so the frame can listen for it. Its
    // string is the tab's id, not its title.
    frame->Bind(EVT_TAB_LEFT_DCLICK, [&](wxCommandEvent& e) { dclicked.push_back(e.GetString().utf8_string()); });
    test::move_to(sim, tabs->GetNotebook(), wxPoint(FromDIP(25, tabs), 10));
    sim.MouseDblClick();
    pump(100ms);
    EXPECT_EQ(dclicked, (std::vector<std::string>{"a"}));
    EXPECT_EQ(tabs->GetActiveTabData()->id, "a");  // the first click chose it
    // Makes "c" active again, so that closing it also tests which tab takes its place: the one
    // before it.
    tabs->SetActiveTab(2);

    EXPECT_TRUE(tabs->CloseTab(2));
    EXPECT_EQ(tabs->GetActiveTabData()->id, "b");
    tabs->SetTabDataByID("b", "second again", "<p>changed</p>");
    EXPECT_EQ(page_text(tabs), "changed");
    tabs->SetActiveTabByID("a");
    EXPECT_EQ(page_text(tabs), "first page");
    EXPECT_TRUE(tabs->CloseTab(0));
    // Index 0 again, because the tabs move up: the first call removes "a" and this one "b".
    EXPECT_TRUE(tabs->CloseTab(0));
    EXPECT_EQ(tabs->GetTabCount(), 0u);
    EXPECT_EQ(tabs->GetPageTitles(), (std::vector<wxString>{""}));
    EXPECT_FALSE(tabs->HasCloseMarks());
    EXPECT_EQ(page_text(tabs), "Nothing searched yet");
    // With only the placeholder left there is nothing to close: the call gives false, and the list
    // below shows that the delete callback did not run.
    EXPECT_FALSE(tabs->CloseTab(0));
    EXPECT_EQ(deleted, (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(ControlsTest, ScrollingHtmlFollowsTheEndOnlyWhenItWasThere) {
    auto* html = new ScrollingHtmlWindow(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 200));
    show();
    html->SetPage("<p>start</p>");
    wxString lines;
    // Sixty paragraphs are far more than 200 pixels can hold, so there is something to scroll.
    for (int i = 0; i < 60; ++i) lines += wxString::Format("<p>line %d</p>", i);
    html->AppendToPage(lines);  // the view was at the end: it follows
    pump();
    int range = html->GetScrollRange(wxVERTICAL), thumb = html->GetScrollThumb(wxVERTICAL);
    ASSERT_GT(range, thumb);
    // The first visible unit plus the visible height equals the whole range exactly when the view
    // is at the end.
    EXPECT_EQ(html->GetViewStart().y + thumb, range);

    html->Scroll(0, 2);  // the reader scrolled up: appending keeps the place
    html->AppendToPage("<p>one more</p>");
    pump();
    EXPECT_EQ(html->GetViewStart().y, 2);
    html->SetPage("<p>fresh</p>");
    EXPECT_EQ(html->GetViewStart().y, 0);
}

// Editors, labels and properties share one index, the order of the AddProperty calls. The
// arguments are name, current value, help text, default and type.
TEST_F(ControlsTest, PropertyDialogRefusesInvalidValues) {
    show();
    PropertyDialog dialog(frame, "Advanced options");
    dialog.AddProperty("MaxHistory", 500, "How many & which", 1000, PropertyDialog::Type::Integer);
    dialog.AddProperty("Title", "Parlaverse", "Window title", "Parlaverse", PropertyDialog::Type::Text);
    dialog.AddProperty("WindowSize", Json::array({800, 600}), "", Json::array({1080, 720}),
                       PropertyDialog::Type::Sequence);
    dialog.AddProperty("Ratio", 0.123456, "", nullptr, PropertyDialog::Type::Number);
    dialog.AddProperty("LogSQL", false, "", false, PropertyDialog::Type::Bool);
    dialog.Realize();
    dialog.Show();
    auto* max = static_cast<wxTextCtrl*>(dialog.GetEditor(0));
    auto* title = static_cast<wxTextCtrl*>(dialog.GetEditor(1));
    EXPECT_EQ(static_cast<wxTextCtrl*>(dialog.GetEditor(2))->GetValue(), "(800, 600)");
    // Numbers are shown rounded to four decimals, and sequences as a list in round brackets.
    EXPECT_EQ(static_cast<wxTextCtrl*>(dialog.GetEditor(3))->GetValue(), "0.1235");
    EXPECT_EQ(max->GetToolTipText(), "Value of type whole number, default 1000.");

    // A negative number and a text of blanks are both refused. Save then marks their labels red,
    // leaves the valid ones alone, and keeps the old value 500 instead of the typed -1.
    max->SetValue("-1");
    title->SetValue("   ");
    EXPECT_FALSE(dialog.Save());
    EXPECT_EQ(dialog.GetLabel(0)->GetForegroundColour(), wxColour(255, 0, 0));
    EXPECT_EQ(dialog.GetLabel(1)->GetForegroundColour(), wxColour(255, 0, 0));
    EXPECT_NE(dialog.GetLabel(2)->GetForegroundColour(), wxColour(255, 0, 0));
    auto props = dialog.GetProperties();
    EXPECT_EQ(props[0], (std::pair<std::string, Json>{"MaxHistory", 500}));

    // Puts the defaults into the editors, so the same Save now succeeds and the values read are
    // the defaults, not the ones given at first.
    dialog.RestoreDefaults();
    EXPECT_TRUE(dialog.Save());
    props = dialog.GetProperties();
    EXPECT_EQ(props[0].second, 1000);
    EXPECT_EQ(props[1].second, "Parlaverse");
    EXPECT_EQ(props[2].second, Json::array({1080, 720}));
    EXPECT_EQ(props[4].second, false);
}

// The callback decides whether a cancel counts. While it returns false, Update goes on returning
// true; once it allows the cancel, Update returns false, which tells the working loop to stop, and
// the window is hidden.
TEST_F(ControlsTest, ProgressWindowCancelsThroughItsCallback) {
    show();
    bool allow = false;
    auto* progress = new ProgressWindow(frame, "Exporting", "Exporting chats...", 10, true, [&] { return allow; });
    EXPECT_TRUE(progress->IsShown());
    EXPECT_TRUE(progress->Update(3, "Chat 3 of 10"));
    EXPECT_EQ(progress->GetMessage(), "Chat 3 of 10");
    progress->Cancel();
    EXPECT_TRUE(progress->Update(4));
    allow = true;
    progress->Cancel();
    EXPECT_FALSE(progress->Update(5));
    EXPECT_FALSE(progress->IsShown());
    progress->Destroy();
}

TEST_F(ControlsTest, DatePickerFormatsAndParses) {
    auto* picker = new DatePickerCtrl(frame, wxID_ANY, wxDateTime(5, wxDateTime::Mar, 2021));
    show();
    EXPECT_EQ(picker->GetValue(), "2021-03-05");
    // A new format only rewrites the text; the date stays the same. It also rules how text is
    // read, so 24.12.2020 is parsed as day, month, year.
    picker->SetFormat("%d.%m.%Y");
    EXPECT_EQ(picker->GetValue(), "05.03.2021");
    picker->SetDateText("24.12.2020");
    EXPECT_EQ(picker->GetDate(), wxDateTime(24, wxDateTime::Dec, 2020));
    // An invalid date stands for no date: the box becomes empty, and reading it gives an invalid
    // date again.
    picker->SetDate(wxDateTime());
    EXPECT_EQ(picker->GetValue(), "");
    EXPECT_FALSE(picker->GetDate().IsValid());
}

}  // namespace
}  // namespace parlaverse::gui
