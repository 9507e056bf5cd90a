/*
 * Checks how keyboard shortcuts are read from control labels and carried out. A table of labels
 * pins the key that parse_label() finds; the window tests then build real controls, call
 * accel::accelerate() on the frame, press Alt plus a letter through the input simulator, and look
 * at the event or focus change that follows. Controls must exist before they are collected, so a
 * tab added later needs a second call. The last test uses the mixin, which makes its table when
 * shown.
 */
#include "gui/accel/wx_accel.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include "gui_test.h"

namespace parlaverse::gui {
namespace {

using accel::parse_label;
using test::pump;
using test::pump_until;

// The expected key is the lower-case character code, or empty when the label offers no key.
struct LabelCase {
    const char* name;
    const char* label;
    std::optional<wxUniChar::value_type> key;
};

class ParseLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ParseLabel, KeyOfLabel) {
    EXPECT_EQ(parse_label(wxString::FromUTF8(GetParam().label)), GetParam().key);
}

// Keys come out in lower case beyond ASCII too: the bytes c3 84 are the capital letter U+00C4, and
// the key expected is 0xe4, its small form. An ampersand before a space or at the end of the label
// gives no key.
INSTANTIATE_TEST_SUITE_P(
    Labels, ParseLabel,
    ::testing::Values(LabelCase{"Exit", "E&xit", 'x'}, LabelCase{"Middle", "Execute S&QL", 'q'},
                      LabelCase{"First", "&Open", 'o'}, LabelCase{"None", "No key", std::nullopt},
                      LabelCase{"SpaceAfter", "Tom & Jerry", std::nullopt},
                      LabelCase{"AtEnd", "ends&", std::nullopt}, LabelCase{"Doubled", "a&&b &Copy", 'b'},
                      LabelCase{"NonAscii", "&\xc3\x84pfel", 0xe4}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

class Accelerators : public test::FrameTest {
protected:
    // Alt plus the key, with the pointer over the frame so that it has the keyboard.
    void alt(char key) {
        // The bottom left corner is clear of the controls, which the tests place near the top.
        test::move_to(sim, frame, wxPoint(5, frame->GetClientSize().y - 5));
        sim.Char(key, wxMOD_ALT);
        pump(std::chrono::milliseconds(60));
    }
};

TEST_F(Accelerators, VisibleEnabledTargetWinsAndRebuildKeepsKeys) {
    auto* notebook = new wxNotebook(frame, wxID_ANY);
    auto* sql_page = new wxPanel(notebook);
    auto* execute = new wxButton(sql_page, wxID_ANY, "Execute S&QL", wxPoint(10, 10));
    auto* other_page = new wxPanel(notebook);
    auto* quiet = new wxButton(other_page, wxID_ANY, "&Quiet", wxPoint(10, 10));
    notebook->AddPage(sql_page, "SQL");
    notebook->AddPage(other_page, "Other");
    int executed = 0, quieted = 0;
    execute->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++executed; });
    quiet->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++quieted; });
    show();
    auto result = accel::accelerate(frame);
    // Both buttons are collected although one sits on a hidden page; which of them gets the key is
    // settled when it is pressed.
    ASSERT_EQ(result.shortcuts['q'].size(), 2u);

    alt('q');
    EXPECT_EQ(executed, 1);
    EXPECT_EQ(quieted, 0);
    // The table is not rebuilt here, so the same entry must now reach the button that became
    // visible.
    notebook->SetSelection(1);
    pump();
    alt('q');
    EXPECT_EQ(quieted, 1);
    // Leaves no target that is both visible and enabled, so the next press must change neither
    // counter.
    execute->Disable();
    notebook->SetSelection(0);
    pump();
    alt('q');
    EXPECT_EQ(executed, 1);  // the visible one is disabled, the enabled one is hidden

    // A tab added later works once the table is rebuilt; the others still do.
    auto* new_page = new wxPanel(notebook);
    auto* nine = new wxButton(new_page, wxID_ANY, "&Nine", wxPoint(10, 10));
    int nined = 0;
    nine->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++nined; });
    notebook->AddPage(new_page, "New", true);
    pump();
    // Runs a second time on the same frame, replacing what the first call set up.
    accel::accelerate(frame);
    alt('n');
    EXPECT_EQ(nined, 1);
    notebook->SetSelection(1);
    pump();
    alt('q');
    // Goes from 1 to 2, not 3: after the rebuild one press still clicks once.
    EXPECT_EQ(quieted, 2);
}

TEST_F(Accelerators, StaticTextFocusesTheFieldItLabels) {
    auto* panel = new wxPanel(frame);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    auto* label = new wxStaticText(panel, wxID_ANY, "Find messages with &text:");
    auto* text = new wxTextCtrl(panel, wxID_ANY, "hello world");
    auto* other = new wxTextCtrl(panel, wxID_ANY, "other");
    sizer->Add(label, wxSizerFlags().Centre());
    sizer->Add(text, wxSizerFlags(1));
    sizer->Add(other, wxSizerFlags(1));
    panel->SetSizer(sizer);
    show();
    auto result = accel::accelerate(frame);
    // The target names the text field as the control to act on and the label as the source of the
    // key.
    ASSERT_EQ(result.shortcuts['t'], (std::vector<accel::Target>{{text, label}}));

    // Puts the focus elsewhere first, so that finding it on the field proves the key moved it.
    focus(other);
    alt('t');
    EXPECT_EQ(wxWindow::FindFocus(), text);
    long from = 0, to = 0;
    text->GetSelection(&from, &to);
    // The field holds "hello world", 11 characters, so the whole text was selected.
    EXPECT_EQ(to - from, 11);

    // A click on the label does the same (as the toolkit reports it).
    other->SetFocus();
    pump();
    // The event is built by hand and handed straight to the label's handlers, without moving the
    // pointer.
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetEventObject(label);
    label->GetEventHandler()->ProcessEvent(up);
    pump();
    EXPECT_EQ(wxWindow::FindFocus(), text);
}

TEST_F(Accelerators, ToolbarCheckToolAndThreeStateCheckBox) {
    wxToolBar* toolbar = frame->CreateToolBar();
    int tool_id = wxWindow::NewControlId();
    // The tool has an empty label, so its key can come only from "(Alt-J)" in the help text.
    toolbar->AddCheckTool(tool_id, "", wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_TOOLBAR),
                          wxNullBitmap, "Toggle timeline panel  (Alt-J)");
    toolbar->Realize();
    auto* panel = new wxPanel(frame);
    auto* check = new wxCheckBox(panel, wxID_ANY, "&Maybe", wxPoint(10, 10), wxDefaultSize, wxCHK_3STATE);
    std::vector<int> states;
    frame->Bind(wxEVT_TOOL, [&](wxCommandEvent& e) { states.push_back(e.GetInt()); }, tool_id);
    std::vector<wxCheckBoxState> checks;
    check->Bind(wxEVT_CHECKBOX, [&](wxCommandEvent&) { checks.push_back(check->Get3StateValue()); });
    show();
    accel::accelerate(frame);

    alt('j');
    alt('j');
    // The first press checks the tool and reports 1, the second unchecks it and reports 0.
    EXPECT_EQ(states, (std::vector<int>{1, 0}));
    EXPECT_FALSE(toolbar->GetToolState(tool_id));

    check->Set3StateValue(wxCHK_CHECKED);
    // From checked, three presses pass through undetermined and unchecked and return to checked,
    // with one event for each.
    for (int i = 0; i < 3; ++i) alt('m');
    EXPECT_EQ(checks, (std::vector<wxCheckBoxState>{wxCHK_UNDETERMINED, wxCHK_UNCHECKED, wxCHK_CHECKED}));
    EXPECT_EQ(wxWindow::FindFocus(), check);
}

TEST_F(Accelerators, NamePairsAndMixinRebuildOnShow) {
    auto* win = new AutoAcceleratorMixIn<wxFrame>(nullptr, wxID_ANY, "Mixin", wxPoint(40, 40), wxSize(300, 200));
    auto* panel = new wxPanel(win);
    auto* field = new wxTextCtrl(panel, wxID_ANY, "", wxPoint(100, 10), wxDefaultSize, 0, wxDefaultValidator,
                                 "account");
    new wxButton(panel, wxID_ANY, "Press", wxPoint(10, 60));  // between the pair: no heuristic finds it
    auto* label = new wxStaticText(panel, wxID_ANY, "&Account:", wxPoint(10, 10), wxDefaultSize, 0,
                                   "account_label");
    // The field and its label are matched by their window names, "account" and "account_label".
    auto result = accel::collect_shortcuts(win, false);
    EXPECT_EQ(result['a'], (std::vector<accel::Target>{{field, label}}));
    win->Show();
    pump_until([win] { return win->IsShownOnScreen(); });
    // Nothing here called accelerate(): showing the window was enough to give it a table.
    EXPECT_TRUE(win->GetAcceleratorTable()->IsOk());
    // This window is separate from the fixture's frame, so the test destroys it itself.
    win->Destroy();
}

}  // namespace
}  // namespace parlaverse::gui
