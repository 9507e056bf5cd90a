// The about window (its buttons, size and links) and the program-drawn
// message box, answered with real key presses.
#include "gui/app/about_dialog.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/html/htmlcell.h>
#include <wx/msgdlg.h>  // also declares the generic message dialog
#include <wx/timer.h>

#include <optional>
#include <string>

#include "core/conf.h"
#include "gui/controls/ask.h"
#include "gui_test.h"
#include "gui_theme.h"
#include "support/test_support.h"

namespace parlaverse::gui {
namespace {

using test::FrameTest;

// Links land here instead of in a browser or a file's application.
class AboutDialogTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        UserPrompts prompts;
        prompts.open_file = [this](const std::string& path) {
            opened_file = path;
            return true;
        };
        prompts.open_address = [this](const std::string& url) {
            opened_url = wxString::FromUTF8(url);
            return true;
        };
        set_user_prompts(prompts);
    }
    void TearDown() override {
        // The callbacks set in SetUp hold this fixture's address, so they are replaced before the
        // fixture is destroyed.
        set_user_prompts({});
        FrameTest::TearDown();
    }
    // Both stay unset until a prompt is called, so a test can tell "nothing was opened" from an
    // opened empty path.
    std::optional<std::filesystem::path> opened_file;
    std::optional<wxString> opened_url;
};

TEST_F(AboutDialogTest, ShowsTheWholeTextAtLeast550WideCentredOnParent) {
    show();
    wxString html = about_html();
    EXPECT_TRUE(html.Contains("<b>Parlaverse version ")) << html;
    EXPECT_TRUE(html.Contains("memory:parlaverse.png"));

    AboutDialog dialog(frame, about_html);
    EXPECT_EQ(dialog.GetTitle(), "About Parlaverse");
    EXPECT_GE(dialog.GetSize().x, 550);
    wxHtmlWindow* view = dialog.GetHtml();
    // The view must be as high as its laid-out content plus 10 pixels, so the whole text shows
    // without scrolling.
    EXPECT_EQ(view->GetSize().y, view->GetInternalRepresentation()->GetHeight() + 10);
    // The centre is the top left corner plus half the size: a window at x 100 that is 600 wide has
    // its centre at x 400.
    wxPoint centre = dialog.GetRect().GetPosition() + dialog.GetSize() / 2;
    wxPoint parent_centre = frame->GetRect().GetPosition() + frame->GetSize() / 2;
    // Within the few pixels of the frame's own decoration.
    EXPECT_NEAR(centre.x, parent_centre.x, 10);
    EXPECT_NEAR(centre.y, parent_centre.y, 10);
}

TEST_F(AboutDialogTest, TextLinksTheLicenceListWhereItIs) {
    parlaverse::test::TempDir res;
    std::string before = conf::get_string("ResourceDirectory");
    conf::set("ResourceDirectory", res.path().string());
    // The folder is still empty here. The text is asked for again once the file exists, so the
    // link must depend on the file being there at the time of the call.
    EXPECT_FALSE(about_html().Contains("3rd-party licenses.txt"));
    parlaverse::test::write_file(res / "3rd-party licenses.txt", "Works of others\n");
    wxString html = about_html();
    // The settings outlive this test, so the old folder is put back as soon as the text has been
    // made.
    conf::set("ResourceDirectory", before);
    // The space in the file name is expected as %20, while the folder is compared as it stands.
    // The temporary folder's path must therefore hold no character that would be encoded.
    EXPECT_TRUE(html.Contains("<a href=\"file://" + res.path().string() + "/3rd-party%20licenses.txt\">"))
        << html;
}

TEST_F(AboutDialogTest, UpdateAndFeedbackButtonsOnlyWithTheirActions) {
    show();
    AboutDialog plain(frame, [] { return wxString("Plain"); });
    EXPECT_EQ(plain.GetUpdateButton(), nullptr);
    EXPECT_EQ(plain.GetFeedbackButton(), nullptr);
    // Looks through the real child windows as well as the getters, so a button added without its
    // action would be noticed. Children that are not buttons give a null cast and are passed over.
    for (wxWindow* child : plain.GetChildren()) {
        auto* button = dynamic_cast<wxButton*>(child);
        if (button) {
            EXPECT_EQ(button->GetId(), wxID_OK);
        }
    }

    int checks = 0;
    bool feedback = false;
    AboutDialog full(
        frame, [] { return wxString("Full"); }, [&] { ++checks; }, [&] { feedback = true; });
    ASSERT_NE(full.GetUpdateButton(), nullptr);
    EXPECT_EQ(full.GetUpdateButton()->GetLabel(), "Check for &updates");
    ASSERT_NE(full.GetFeedbackButton(), nullptr);
    EXPECT_EQ(full.GetFeedbackButton()->GetLabel(), "Send &feedback");

    // Check runs with the window open; feedback closes it and runs after.
    full.CallAfter([&] {
        test::click_at(sim, full.GetUpdateButton(), wxPoint(5, 5));
        test::pump_until([&] { return checks == 1; });
        // The check has run by now, so a dialog that is still modal shows that checking did not
        // close it.
        EXPECT_TRUE(full.IsModal());
        test::click_at(sim, full.GetFeedbackButton(), wxPoint(5, 5));
    });
    // Blocks in the dialog's own event loop, which is where the queued clicks run. The click on
    // the feedback button is what ends the loop; without it this call would not return.
    full.ShowModal();
    EXPECT_EQ(checks, 1);
    // The feedback action may run only after ShowModal has returned, so events are pumped until it
    // does.
    EXPECT_TRUE(test::pump_until([&] { return feedback; }));
}

TEST_F(AboutDialogTest, RendersAgainInTheNewColoursAfterAThemeChange) {
    show();
    int made = 0;
    // The counter makes each rendering different: the first reads "Text number 1", and a later one
    // can't contain that text unless the number starts with 1 again.
    AboutDialog dialog(frame, [&] { return wxString::Format("Text number %d", ++made); });
    dialog.Show();
    ASSERT_TRUE(test::pump_until([&] { return dialog.IsShownOnScreen(); }));
    EXPECT_TRUE(dialog.GetHtml()->ToText().Contains("Text number 1"));
    wxColour light = dialog.GetHtml()->GetBackgroundColour();

    test::set_dark_theme(true);
    // The outcome and the dark colour are kept in variables and checked only after the light theme
    // is back, so a failed check doesn't leave the theme dark.
    bool again = test::pump_until([&] { return !dialog.GetHtml()->ToText().Contains("Text number 1"); });
    wxColour dark = dialog.GetHtml()->GetBackgroundColour();
    test::set_dark_theme(false);
    EXPECT_TRUE(again);
    EXPECT_NE(dark, light);
    EXPECT_TRUE(test::pump_until([&] { return dialog.GetHtml()->GetBackgroundColour() == light; }));
}

// One link and where it must lead. A name that starts with "Refused" is part of the test's logic:
// it expects that neither prompt is called, whatever the file field says.
struct LinkCase {
    const char* name;
    const char* href;
    std::optional<std::string> file;  // else the browser gets the href
};

class LinkRoutingTest : public AboutDialogTest, public ::testing::WithParamInterface<LinkCase> {};

// Files open only from the program's resource folder; safe addresses go to
// the browser, anything else nowhere.
TEST_P(LinkRoutingTest, FileLinksOpenTheFileOthersTheBrowser) {
    std::string before = conf::get_string("ResourceDirectory");
    conf::set("ResourceDirectory", "/tmp");
    open_link(wxString::FromUTF8(GetParam().href));
    conf::set("ResourceDirectory", before);
    if (std::string(GetParam().name).starts_with("Refused")) {
        EXPECT_FALSE(opened_url);
        EXPECT_FALSE(opened_file);
    } else if (GetParam().file) {
        ASSERT_TRUE(opened_file);
        EXPECT_EQ(opened_file->string(), *GetParam().file);
        EXPECT_FALSE(opened_url);
    } else {
        ASSERT_TRUE(opened_url);
        EXPECT_EQ(opened_url->utf8_string(), GetParam().href);
        EXPECT_FALSE(opened_file);
    }
}

// The DecodedTwice case step by step: %C3%83%C2%A4 decodes to the UTF-8 of U+00C3 and U+00A4.
// Those two code points taken as single bytes are C3 A4, which is the UTF-8 of one letter, U+00E4.
// The UpperCase case shows that the scheme is matched without regard to case.
INSTANTIATE_TEST_SUITE_P(About, LinkRoutingTest,
                         ::testing::Values(LinkCase{"Encoded", "file:///tmp/3rd-party%20licenses.txt",
                                                    "/tmp/3rd-party licenses.txt"},
                                           LinkCase{"UpperCase", "FILE:///tmp/a.txt", "/tmp/a.txt"},
                                           // UTF-8 read as Latin-1 and encoded again: decoded twice.
                                           LinkCase{"DecodedTwice", "file:///tmp/%C3%83%C2%A4.txt",
                                                    "/tmp/\xC3\xA4.txt"},
                                           LinkCase{"Web", "https://www.lua.org", std::nullopt},
                                           LinkCase{"Mail", "mailto:a@b.c", std::nullopt},
                                           LinkCase{"RefusedFile", "file:///etc/passwd", std::nullopt},
                                           LinkCase{"RefusedScript", "javascript:alert(1)", std::nullopt}),
                         [](const auto& link) { return std::string(link.param.name); });

TEST_F(AboutDialogTest, ClickedLinkIsRouted) {
    std::string before = conf::get_string("ResourceDirectory");
    conf::set("ResourceDirectory", "/tmp");
    show();
    AboutDialog dialog(
        frame, [] { return wxString("<a href=\"file:///tmp/notes%20here.txt\">MMMMMMMMMMMMMMMMMMMM</a>"); });
    dialog.Show();
    ASSERT_TRUE(test::pump_until([&] { return dialog.IsShownOnScreen(); }));
    test::pump(std::chrono::milliseconds(100));
    // The long run of wide letters makes sure that the link lies under this fixed point, whatever
    // the exact font.
    test::click_at(sim, dialog.GetHtml(), wxPoint(30, 15));
    ASSERT_TRUE(test::pump_until([&] { return opened_file.has_value(); }));
    EXPECT_EQ(opened_file->string(), "/tmp/notes here.txt");
    conf::set("ResourceDirectory", before);
}

// One message box to answer: its wx style flags, the key to press, and the wx constant that
// messageBox must return for it.
struct AnswerCase {
    const char* name;
    long style;
    int key;
    int answer;
};

class MessageBoxTest : public FrameTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(MessageBoxTest, ReturnsTheAnswerOfAKeyPress) {
    // Once the box is up, the pointer goes over it (focus follows the
    // pointer on the test display) and the key is pressed.
    wxTimer timer;
    bool pressed = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* box = dynamic_cast<wxGenericMessageDialog*>(window);
            if (pressed || !box || !box->IsShownOnScreen()) continue;
            // Set before pumping, because pumping lets the timer fire again while this handler is
            // still running. A second pass would otherwise press the key twice.
            pressed = true;
            test::move_to(sim, box, wxPoint(box->GetClientSize().x / 2, 5));
            test::pump(std::chrono::milliseconds(100));
            sim.Char(GetParam().key);
        }
    });
    // messageBox does not return until it is answered, so the timer has to find the box from
    // within its event loop. Ticks that come before the box is on screen do nothing.
    timer.Start(100);
    int answer =
        messageBox("The file \"x\" cannot be found on this computer.", "Parlaverse", GetParam().style);
    timer.Stop();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(answer, GetParam().answer);
    test::pump(std::chrono::milliseconds(50));  // destroyed windows go at idle time
    for (wxWindow* window : wxTopLevelWindows)
        EXPECT_EQ(dynamic_cast<wxGenericMessageDialog*>(window), nullptr);
}

// In the first case wxNO_DEFAULT makes No the default button, so Return must give wxNO although
// Yes is offered too.
INSTANTIATE_TEST_SUITE_P(About, MessageBoxTest,
                         ::testing::Values(AnswerCase{"ReturnTakesDefault",
                                                      wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, WXK_RETURN,
                                                      wxNO},
                                           AnswerCase{"EscapeCancels", wxOK | wxCANCEL | wxICON_INFORMATION,
                                                      WXK_ESCAPE, wxCANCEL}),
                         [](const auto& answer) { return std::string(answer.param.name); });

}  // namespace
}  // namespace parlaverse::gui
