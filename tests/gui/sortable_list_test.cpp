/*
 * Checks two list controls through one fixture: each test gets a fresh list holding the same five
 * rows and drives it by direct calls, or by simulated mouse and keyboard input. Results are mostly
 * read back as the first column's texts in displayed order, so a single comparison covers both
 * which rows are shown and how they are ordered. Simulated input must be followed by event
 * processing before its result is read. Tests change the list step by step, so later expectations
 * build on the sorting, selection and row moves made before them.
 */
#include "gui/controls/sortable_list.h"

#include <wx/clipbrd.h>
#include <wx/sizer.h>

#include "gui_test.h"

namespace parlaverse::gui {
namespace {

using test::pump;

// One header is built on first use and shared by the rows, which give their values in its order:
// name, count, note.
std::shared_ptr<const RowHeader> header() {
    static auto h = std::make_shared<const RowHeader>(std::vector<std::string>{"name", "count", "note"});
    return h;
}

// A note left out is a null value, as in dave's row.
Row row(Value name, Value count, Value note = nullptr) { return Row(header(), {name, count, note}); }

// Each pair is the row's key and the title shown; the position here is the column index the tests
// use, so count is 1.
const SortableListBase::Columns COLUMNS = {{"name", "Name"}, {"count", "Count"}, {"note", "Note"}};

// Walks the displayed rows, so filtered-out rows are missing and a top row, when set, comes first.
std::vector<std::string> names(const SortableListBase& list) {
    std::vector<std::string> out;
    for (long i = 0; i < list.GetItemCount(); ++i) out.push_back(list.GetCellText(i, 0));
    return out;
}

template <typename List>
class ListTest : public test::FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // The frame is the parent and destroys the list with itself, so the fixture keeps a plain
        // pointer and does not delete it.
        list = new List(frame, wxID_ANY, wxDefaultPosition, wxSize(600, 400));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(list, wxSizerFlags(1).Expand());
        frame->SetSizer(sizer);
        list->SetColumns(COLUMNS);
        // The values are chosen for the tests: two null counts, 10 against 2 and 3, mixed letter
        // case, and "apple" in two notes.
        list->Populate({row("Alice Smith", 3, "red apple"), row("bob", nullptr, "green"), row("Carol", 10, "apple"),
                        row("dave", 2), row("Eve", nullptr, "red")});
        show();
    }
    List* list = nullptr;
};

using ListViewTest = ListTest<SortableListView>;
using UltimateTest = ListTest<SortableUltimateListCtrl>;

TEST_F(ListViewTest, FilterByPhraseKeepsSelectionAndCountsHiddenRows) {
    // Row 2 is Carol. Hiding every row and showing them again must bring the selection back to the
    // same place.
    list->Select(2);
    list->SetFilter("zzz");
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(list->GetItemCountFull(), 5);
    list->SetFilter("");
    EXPECT_EQ(list->GetItemCount(), 5);
    EXPECT_EQ(list->GetFirstSelected(), 2);

    // Case is ignored and every column is searched: both matches come from the note, "red apple"
    // and "apple".
    list->SetFilter("APPLE");
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Alice Smith", "Carol"}));
    list->SetFilter("red apple");
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Alice Smith"}));
    list->SetFilter("apple red");  // a phrase, not words
    EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(UltimateTest, FilterByWordsWithinOneColumn) {
    list->SetFilter("apple red");
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Alice Smith"}));
    list->SetFilter("smith apple");  // the words are in different columns
    EXPECT_EQ(list->GetItemCount(), 0);
    // Spaces around the word are dropped. All five rows match, bob and Carol through their notes
    // "green" and "apple".
    list->SetFilter("  e   ");
    EXPECT_EQ(list->GetItemCount(), 5);
}

TEST_F(ListViewTest, SortsNullsFirstAscendingAndMixedTypes) {
    list->SortListItems(1, true);
    EXPECT_EQ(names(*list), (std::vector<std::string>{"bob", "Eve", "dave", "Alice Smith", "Carol"}));
    // Descending is the exact reverse, equal values included: bob, Eve at the top becomes Eve, bob
    // at the bottom.
    list->SortListItems(1, false);
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Carol", "Alice Smith", "dave", "Eve", "bob"}));
    list->SortListItems(0, true);  // texts ignore case
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Alice Smith", "bob", "Carol", "dave", "Eve"}));
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT);
    list->GetColumn(0, item);
    // The sorted column's title carries the arrow, while the others are padded with spaces.
    EXPECT_EQ(item.GetText(), wxString::FromUTF8("Name   \u2193"));
    list->GetColumn(1, item);
    EXPECT_EQ(item.GetText(), "Count  ");

    // By text "10" would come before "2"; the null sorts first and is displayed as an empty text.
    list->Populate({row(2, 1), row("x", 1), row(10, 1), row(nullptr, 1), row(Value::blob("B"), 1)});
    list->SortListItems(0, true);
    // Numbers among themselves by value, against texts by text form.
    EXPECT_EQ(names(*list), (std::vector<std::string>{"", "2", "10", "B", "x"}));

    // Equal values keep insertion order.
    list->Populate({row("a", 1), row("b", 1), row("c", 1)});
    list->SortListItems(1, true);
    EXPECT_EQ(names(*list), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(UltimateTest, HeaderClicksCycleAscendingDescendingUnsorted) {
    list->SetTopRow(row("Home", nullptr));
    // The top row takes index 0, which moves Carol from 2 to 3.
    list->Select(3);  // Carol
    auto click_header = [&] {
        test::click_at(sim, list, wxPoint(10, 8));
        pump(std::chrono::milliseconds(450));  // past the double-click time
    };
    click_header();
    EXPECT_EQ(list->GetSortColumn(), 0);
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Home", "Alice Smith", "bob", "Carol", "dave", "Eve"}));
    click_header();
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Home", "Eve", "dave", "Carol", "bob", "Alice Smith"}));
    EXPECT_EQ(list->GetCellText(list->GetFirstSelected(), 0), "Carol");
    // The third click drops the sort, and the order in which the rows were added returns.
    click_header();
    EXPECT_EQ(list->GetSortColumn(), -1);
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Home", "Alice Smith", "bob", "Carol", "dave", "Eve"}));
    EXPECT_EQ(list->GetItemCountFull(), 6);
}

TEST_F(UltimateTest, DraggingRowsRespectsSortAndTopRow) {
    list->SetTopRow(row("Home", nullptr));
    // A move takes all selected rows with it, so a selection left from an earlier step would
    // travel along.
    auto deselect = [&] {
        for (long i = 0; i < list->GetItemCount(); ++i) list->Select(i, false);
    };
    list->Select(1);
    list->MoveRows(1, 3);  // Alice dropped on dave: taken out, then put in at 3 - 1
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Home", "bob", "Alice Smith", "Carol", "dave", "Eve"}));
    // Without the top row the moved order is bob, Alice Smith, Carol, which puts Alice Smith at 1;
    // in the displayed list she is at 2.
    EXPECT_EQ(list->GetItemTextFull(1), "Alice Smith");
    EXPECT_EQ(list->GetFirstSelected(), 2);

    deselect();
    list->MoveRows(0, 3);  // the top row stays
    list->Select(4);
    list->Select(5);
    // dave and Eve, at 4 and 5, move together and keep their order; the target 0 ends up as the
    // place just below Home.
    list->MoveRows(5, 0);  // nothing goes above the top row
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Home", "dave", "Eve", "bob", "Alice Smith", "Carol"}));

    list->SortListItems(0, true);
    std::vector<std::string> sorted = names(*list);
    // While a sort is active the rows keep their sorted places and the move changes nothing.
    list->MoveRows(2, 4);
    EXPECT_EQ(names(*list), sorted);

    // A real drag, by the mouse: the last row onto the second.
    list->SortListItems(0, false);
    // The sort is descending here, so one header click is the step that clears it; the order left
    // by the earlier moves comes back.
    test::click_at(sim, list, wxPoint(10, 8));  // back to the unsorted order
    ASSERT_EQ(list->GetSortColumn(), -1);
    deselect();
    wxRect last, second;
    list->GetItemRect(5, last);
    // Index 2 is Eve, the second row below Home. Carol, dragged from 5, lands in front of her.
    list->GetItemRect(2, second);
    // The offset puts the pointer inside each row instead of on its corner.
    test::drag(sim, list, last.GetPosition() + wxPoint(20, 4), second.GetPosition() + wxPoint(20, 4));
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Home", "dave", "Carol", "Eve", "bob", "Alice Smith"}));
}

TEST_F(ListViewTest, StoredWidthSurvivesFilterUntilReset) {
    int computed = list->GetColumnWidth(2);
    list->SetColumnWidth(2, 333);
    // All five rows contain an "e", so the later reset measures the same contents as at the start
    // and must give the same width.
    list->SetFilter("e");
    EXPECT_EQ(list->GetColumnWidth(2), 333);
    list->ResetColumnWidths();
    EXPECT_EQ(list->GetColumnWidth(2), computed);
    list->SetColumnsMaxWidth(60);
    // The first column's own width is above 60, so the limit decides the result.
    list->ResetColumnWidths();
    EXPECT_EQ(list->GetColumnWidth(0), 60);
}

TEST_F(ListViewTest, CopiesSelectedRowsByKeyboard) {
    list->SetColumnFormatters({{"count", [](const Row& r, const std::string& c) {
                                    return r.get(c).is_null() ? std::string("-") : "#" + r.get(c).text();
                                }}});
    list->Select(0);
    list->Select(1);
    EXPECT_EQ(list->SelectionText(), "Alice Smith\t#3\tred apple\nbob\t-\tgreen");
    // Key presses go to the focused window, so the list needs the focus before the shortcut.
    focus(list);
    sim.Char('c', wxMOD_CONTROL);
    pump(std::chrono::milliseconds(50));
    wxTextDataObject data;
    ASSERT_TRUE(wxTheClipboard->Open());
    ASSERT_TRUE(wxTheClipboard->GetData(data));
    wxTheClipboard->Close();
    // The copy holds the formatted texts, with tabs between columns and a line break between rows
    // but none at the end.
    EXPECT_EQ(data.GetText(), "Alice Smith\t#3\tred apple\nbob\t-\tgreen");

    sim.Char('a', wxMOD_CONTROL);
    pump(std::chrono::milliseconds(50));
    EXPECT_EQ(list->GetSelectedItemCount(), 5);
}

TEST_F(UltimateTest, ImagesTopRowAndFind) {
    wxImage red(16, 16), blue(16, 16);
    red.SetRGB(wxRect(0, 0, 16, 16), 255, 0, 0);
    blue.SetRGB(wxRect(0, 0, 16, 16), 0, 0, 255);
    list->AssignImages({wxBitmap(red), wxBitmap(blue)});
    list->SetTopRow(row("Home", nullptr), {0});
    list->Populate({row("a", 1), row("b", 2)}, {0, 1});
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Home", "a", "b"}));
    EXPECT_EQ(list->FindItem("b"), 2);
    EXPECT_EQ(list->FindItem("zz"), -1);
    // The top row outlives both Populate and DeleteAllItems, and is still counted in the full
    // count.
    list->DeleteAllItems();
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Home"}));
    EXPECT_EQ(list->GetItemCountFull(), 1);
    list->AppendRow(row("c", 3), {1});
    // Index 1 is the first place below the top row, so "c" moves on to 2.
    list->InsertRow(1, row("first", 0));
    EXPECT_EQ(names(*list), (std::vector<std::string>{"Home", "first", "c"}));
    ASSERT_NE(list->GetItemMappedData(2), nullptr);
    EXPECT_EQ(list->GetItemMappedData(2)->get("count").integer(), 3);
    // An index past the end gives null, so callers must check before using the row.
    EXPECT_EQ(list->GetItemMappedData(9), nullptr);
}

}  // namespace
}  // namespace parlaverse::gui
