/*
 * Checks the size and bar areas of a histogram and reads its pixels back to find bar heights, then
 * checks word wrapping on a memory context. Widths that must force a break come from text measured
 * in the same context, not from a fixed font size.
 */
#include "gui/controls/drawn.h"

#include <wx/dcmemory.h>

#include "gui_test.h"

namespace parlaverse::gui {
namespace {

TEST(BuildHistogram, SizesAndBarAreas) {
    std::vector<std::pair<std::string, double>> hours;
    for (int i = 0; i < 24; ++i) hours.emplace_back(std::to_string(i), i == 5 ? 1000 : i == 6 ? 1 : 0);
    Histogram h = BuildHistogram(hours, wxSize(3, 30));
    EXPECT_EQ(h.bitmap.GetWidth(), 24 * 4 + 2);
    EXPECT_EQ(h.bitmap.GetHeight(), 32);
    ASSERT_EQ(h.bars.size(), 24u);
    EXPECT_EQ(h.bars[0], (HistogramBar{2, 1, 5, 30}));
    // Each bar takes its width of 3 plus a gap of 1, so bar 6 starts at 2 + 6 * 4 = 26.
    EXPECT_EQ(h.bars[6], (HistogramBar{26, 1, 29, 30}));

    // The top pixel of each bar: a value of 1 against 1000 is 1.5 high, so
    // it stands one pixel above a zero value's bar; the largest fills the height.
    wxImage img = h.bitmap.ConvertToImage();
    // Scans down the bar's left column; -1 means the column is blank.
    auto top = [&](const HistogramBar& bar) {
        for (int y = 1; y < img.GetHeight(); ++y) {
            if (img.GetRed(bar.x1, y) != 255) return y;
        }
        return -1;
    };
    EXPECT_EQ(top(h.bars[0]), 31);
    EXPECT_EQ(top(h.bars[6]), 30);
    EXPECT_EQ(top(h.bars[5]), 1);
}

TEST(BuildHistogram, WideBarsAndZeroMaximum) {
    Histogram h = BuildHistogram({{"a", 0}, {"b", 0}}, wxSize(10, 20), *wxBLUE);
    EXPECT_EQ(h.bitmap.GetWidth(), 2 * 12 + 2);
    // Bars 10 wide take a gap of 2, so the second starts at 2 + 12 = 14.
    EXPECT_EQ(h.bars[1], (HistogramBar{14, 1, 24, 20}));
}

class WordWrap : public ::testing::Test {
protected:
    // Declared before the context so that it outlives the context drawing on it.
    wxBitmap bmp{500, 100};
    wxMemoryDC dc{bmp};
    void SetUp() override { dc.SetFont(*wxNORMAL_FONT); }
    int width_of(const wxString& s) { return dc.GetTextExtent(s).x; }
};

TEST_F(WordWrap, BreaksAtSpacesWithinTheWidth) {
    wxString text = "alpha beta gamma delta epsilon";
    // Leaves room for the trailing space, which stays before the break, but not for another word.
    int width = width_of("alpha beta gamma") + width_of("WW");
    wxString wrapped = wordwrap(text, width, dc);
    EXPECT_EQ(wrapped, "alpha beta gamma \ndelta epsilon");
    EXPECT_EQ(wordwrap("one\ntwo", 500, dc), "one\ntwo");
    EXPECT_EQ(wordwrap("one", 500, dc, true, 2), "  one  ");
}

TEST_F(WordWrap, LongWordBrokenOnlyWhenAsked) {
    wxString word = "abcdefghijklmnopqrstuvwxyz";
    int width = width_of("abcdefghij");
    wxString broken = wordwrap(word, width, dc, true);
    EXPECT_NE(broken.Find('\n'), wxNOT_FOUND);
    broken.Replace("\n", "");
    EXPECT_EQ(broken, word);
    EXPECT_EQ(wordwrap(word, width, dc, false), word);
}

}  // namespace
}  // namespace parlaverse::gui
