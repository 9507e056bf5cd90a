/*
 * Drives the text controls with simulated keys and clicks in a shown frame, then checks their
 * text, selection, popups and posted events. Simulated keys go to the window that has the focus,
 * so a test shows the frame and focuses a control before typing. The typing helpers run the event
 * loop after their input, letting handlers finish before the checks; results that may take longer
 * are polled for.
 */
#include "gui/controls/styled_text.h"
#include "gui/controls/text_controls.h"

#include <wx/sizer.h>

#include "gui_test.h"

namespace parlaverse::gui {
namespace {

using namespace std::chrono_literals;
using test::pump;
using test::pump_until;

class TextControls : public test::FrameTest {
protected:
    void type(const std::string& text) {
        sim.Text(text.c_str());
        pump(60ms);
    }
    void key(int code, int modifiers = wxMOD_NONE) {
        sim.Char(code, modifiers);
        pump(60ms);
    }
};

TEST_F(TextControls, HintedTextPostsEveryUserChangeButNotItsOwn) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* hinted = new HintedTextCtrl(frame, "Filter list");
    auto* other = new wxTextCtrl(frame, wxID_ANY);
    sizer->Add(hinted, wxSizerFlags().Expand());
    sizer->Add(other, wxSizerFlags().Expand());
    frame->SetSizer(sizer);
    std::vector<wxString> posted;
    hinted->Bind(wxEVT_TEXT_ENTER, [&](wxCommandEvent& e) { posted.push_back(e.GetString()); });
    show();
    focus(other);
    EXPECT_TRUE(hinted->IsHintShown());
    EXPECT_EQ(hinted->GetValue(), "");

    focus(hinted);
    EXPECT_FALSE(hinted->IsHintShown());
    EXPECT_EQ(hinted->GetValue(), "");
    type("x");
    key(WXK_ESCAPE);
    // Typing posts the new text, and Escape, which empties the field, posts the empty string.
    EXPECT_EQ(posted, (std::vector<wxString>{"x", ""}));
    EXPECT_EQ(hinted->GetValue(), "");

    hinted->SetValue("set");
    hinted->ChangeValue("changed");
    pump();
    EXPECT_EQ(posted.size(), 2u);
    // Emptied first, as the hint comes back in an empty field once the focus leaves.
    hinted->ChangeValue("");
    focus(other);
    EXPECT_TRUE(hinted->IsHintShown());
    hinted->SetHint("Other hint");
    // The qualified call goes past the control's own GetValue, which hides the hint, and reads
    // what the field really holds: the hint is kept there as ordinary text.
    EXPECT_EQ(hinted->wxTextCtrl::GetValue(), "Other hint");
    EXPECT_EQ(posted.size(), 2u);
}

TEST_F(TextControls, AutoCompleteCompletesWithTheFirstChoice) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* box = new TextCtrlAutoComplete(frame, {"Beta", "alpha"}, "Search");
    auto* empty = new TextCtrlAutoComplete(frame, {}, "Nothing");
    sizer->Add(box, wxSizerFlags().Expand());
    sizer->Add(empty, wxSizerFlags().Expand());
    frame->SetSizer(sizer);
    show();
    // Sorted ignoring case; by character codes "Beta" would come before "alpha".
    EXPECT_EQ(box->GetChoices(), (std::vector<wxString>{"alpha", "Beta"}));
    wxListView* list = box->GetDropDownList();
    // Two choices take rows 0 and 1, and two more rows follow, the clearing one last.
    ASSERT_EQ(list->GetItemCount(), 4);
    EXPECT_EQ(list->GetItemText(3), TextCtrlAutoComplete::CLEAR_HISTORY);

    focus(box);
    type("b");
    pump_until([&] { return box->GetValue() == "beta"; });
    // The typed "b" stays lower case although the choice is "Beta"; just the rest is filled in.
    // That rest, positions 1 to 4, is selected, so the next key replaces it.
    EXPECT_EQ(box->GetValue(), "beta");
    long from = 0, to = 0;
    box->GetSelection(&from, &to);
    EXPECT_EQ(from, 1);
    EXPECT_EQ(to, 4);
    EXPECT_TRUE(box->IsDropDownShown());
    EXPECT_EQ(list->GetFirstSelected(), 1);

    type("e");  // typing on replaces the completion, which comes again
    pump_until([&] { return box->GetValue() == "beta"; });
    EXPECT_EQ(box->GetValue(), "beta");
    key(WXK_BACK);  // removes the completed part, and does not complete again
    pump(100ms);
    EXPECT_EQ(box->GetValue(), "be");
    key(WXK_ESCAPE);
    EXPECT_FALSE(box->IsDropDownShown());

    // Without choices even the clearing row is absent, and Down has nothing to open.
    EXPECT_EQ(empty->GetDropDownList()->GetItemCount(), 0);
    focus(empty);
    type("a");
    key(WXK_DOWN);
    EXPECT_FALSE(empty->IsDropDownShown());
    EXPECT_EQ(empty->GetValue(), "a");
}

TEST_F(TextControls, AutoCompleteClearRowPostsDeleteAll) {
    auto* box = new TextCtrlAutoComplete(frame, {"one", "two"});
    int cleared = 0;
    box->Bind(wxEVT_LIST_DELETE_ALL_ITEMS, [&](wxListEvent&) { ++cleared; });
    show();
    focus(box);
    box->ShowDropDown(true);
    pump_until([&] { return box->IsDropDownShown(); });
    wxListView* list = box->GetDropDownList();
    wxRect rect;
    // Row 3 is the clearing row, after the two choices and one more row.
    ASSERT_TRUE(list->GetItemRect(3, rect));
    test::click_at(sim, list, rect.GetPosition() + wxPoint(10, rect.height / 2));
    EXPECT_EQ(cleared, 1);
}

TEST_F(TextControls, FindBarWalksMatchesAndWrapsAfterFailing) {
    auto* stc = new SearchableStyledTextCtrl(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(stc, wxSizerFlags(1).Expand());
    frame->SetSizer(sizer);
    (*stc)->SetText("one cat, two cats, a Cat");
    show();
    EXPECT_FALSE(stc->IsSearchBarVisible());
    focus(stc->GetTextCtrl());
    key('F', wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([&] { return stc->IsSearchBarVisible(); }));
    EXPECT_EQ(wxWindow::FindFocus(), stc->GetSearchBox());

    type("cat");  // each change searches at once
    // The matches in the text start at 4, 13 (inside "cats") and 21 ("Cat", as case is ignored by
    // default).
    EXPECT_EQ(stc->GetSearchPos(), 4);
    std::vector<int> found;
    for (int i = 0; i < 3; ++i) {
        key(WXK_RETURN);
        found.push_back(stc->GetSearchPos().value_or(-1));
    }
    // Typing already stood on 4, so Enter goes to 13 and 21 and then fails with -1, colouring the
    // box. The failure is reported once before the following Enter starts again at 4.
    EXPECT_EQ(found, (std::vector<int>{13, 21, -1}));
    EXPECT_EQ(stc->GetSearchBox()->GetBackgroundColour(), wxColour(255, 102, 102));
    key(WXK_RETURN);
    EXPECT_EQ(stc->GetSearchPos(), 4);
    EXPECT_EQ(stc->GetSearchBox()->GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));

    // Upwards, and case and whole words from the flags.
    EXPECT_EQ(stc->Search("cat", SearchableStyledTextCtrl::MATCH_CASE, SearchableStyledTextCtrl::UP, 24), 13);
    // The upward search from 24 skipped "Cat" for its case and stopped at 13. FindNext takes no
    // direction and keeps the last one, so it moves up to 4.
    EXPECT_EQ(stc->FindNext("cat", SearchableStyledTextCtrl::MATCH_CASE), 4);
    // Back to the start, so that the downward search meets the first match again. Whole words then
    // pass over "cats" at 13 and go from 4 to 21.
    stc->SetSearchPos(0);
    EXPECT_EQ(stc->Search("cat", SearchableStyledTextCtrl::WHOLE_WORD, SearchableStyledTextCtrl::DOWN), 4);
    EXPECT_EQ(stc->FindNext("cat", SearchableStyledTextCtrl::WHOLE_WORD), 21);

    key(WXK_ESCAPE);
    EXPECT_FALSE(stc->IsSearchBarVisible());
}

TEST_F(TextControls, RegexSearchWaitsForEnter) {
    auto* stc = new SearchableStyledTextCtrl(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(stc, wxSizerFlags(1).Expand());
    frame->SetSizer(sizer);
    (*stc)->SetText("ab12 cd345");
    show();
    // Ticked before typing, because a plain search would run at each change of the text.
    stc->GetRegexBox()->SetValue(true);
    stc->SetFocusSearch();
    focus(stc->GetSearchBox());
    type("\\d{3}");
    EXPECT_EQ(stc->GetSearchPos(), -1);  // not searched yet
    key(WXK_RETURN);
    // "12" at 2 is one digit short of the pattern, so the first match is "345" at 7.
    EXPECT_EQ(stc->GetSearchPos(), 7);
    EXPECT_EQ((*stc)->GetSelectedText(), "345");
    // An unfinished pattern finds nothing instead of failing.
    EXPECT_EQ(stc->FindNext("(\\d", SearchableStyledTextCtrl::REGEX), -1);
}

TEST_F(TextControls, SqlEditorCompletesKeywordsAndColumns) {
    auto* sql = new SQLiteTextCtrl(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(sql, wxSizerFlags(1).Expand());
    frame->SetSizer(sizer);
    sql->AutoCompAddSubWords("Messages", {"body_xml", "author", "id"});
    show();
    const auto& words = sql->GetCompletionWords();
    EXPECT_EQ(words.front(), "ABORT");
    EXPECT_NE(std::find(words.begin(), words.end(), "sqlite_master"), words.end());
    // The order must ignore case, since keywords in capitals and names in lower case share one
    // list.
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
        return wxString(a).Lower() < wxString(b).Lower();
    }));

    focus(sql);
    type("s");
    // One letter is too little to open the list; it is open once "sel" stands there.
    EXPECT_FALSE(sql->AutoCompActive());
    type("el");
    ASSERT_TRUE(sql->AutoCompActive());
    // The popup's index is used on the whole word list, which works as long as the popup holds the
    // same words in the same order.
    EXPECT_EQ(words[static_cast<size_t>(sql->AutoCompGetCurrent())], "SELECT");
    key(WXK_RETURN);
    // Enter is taken by the popup: it replaces "sel" with the keyword and adds no line break.
    EXPECT_EQ(sql->GetText(), "SELECT");
    type(" * FROM messages");
    // The table name may have opened the keyword list; it is closed so that the popup checked next
    // can only come from the dot.
    if (sql->AutoCompActive()) sql->AutoCompCancel();
    type(".");
    ASSERT_TRUE(sql->AutoCompActive());
    // The columns were given with "body_xml" first, yet one step down reaches it: the popup sorts
    // them, with "author" on top. The table was registered as "Messages" and is found from
    // "messages", so its case does not matter.
    key(WXK_DOWN);
    key(WXK_RETURN);
    EXPECT_EQ(sql->GetText(), "SELECT * FROM messages.body_xml");
}

}  // namespace
}  // namespace parlaverse::gui
