// The picture catalogue: every name decodes at the size of its role, the
// file bytes are what they say, and the help illustrations' tint.
#include "gui/images/images.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"

namespace parlaverse::gui::images {
namespace {

// Gives the expected size by name. Exact names are tested before the prefixes they share, so the
// order of the checks matters.
wxSize role_size(const std::string& name) {
    if (name.starts_with("Icon")) {
        // Takes the two digits after "Icon": "Icon48x48_32bit" gives 48. A side of one or three
        // digits would be misread.
        int side = std::stoi(name.substr(4, 2));
        return {side, side};
    }
    if (name == "TransparentPixel") return {1, 1};
    if (name == "ExportClock") return {11, 11};
    if (name == "ExportEdited" || name == "ExportRemoved") return {10, 10};
    if (name == "AvatarDefault") return {32, 32};
    if (name == "AvatarDefaultLarge") return {96, 96};
    if (name.starts_with("Help")) return {200, 150};
    // These must come before the "Button" prefix below, which would make ButtonHome 32x32.
    if (name == "ButtonHome" || name == "ButtonListDatabase" || name == "MergeToRight") return {16, 16};
    if (name.starts_with("Button")) return {32, 32};
    return {16, 16};  // page tabs and toolbars
}

TEST(Images, EveryNameDecodesAtItsRoleSize) {
    // The comparison covers order as well as content, so a picture added to the catalogue needs
    // its entry here at the same place, and a size in role_size() if it is not 16x16.
    const std::vector<std::string> catalogue = {"Icon16x16_32bit",  "Icon16x16_8bit",
                                                "Icon24x24_32bit",  "Icon24x24_8bit",
                                                "Icon32x32_32bit",  "Icon32x32_8bit",
                                                "Icon40x40_32bit",  "Icon40x40_8bit",
                                                "Icon48x48_32bit",  "Icon48x48_8bit",
                                                "Icon64x64_32bit",  "Icon64x64_8bit",
                                                "AvatarDefault",    "AvatarDefaultLarge",
                                                "ButtonOpenA",      "ButtonDetect",
                                                "ButtonFolder",     "ButtonNew",
                                                "ButtonNewImport",  "ButtonClear",
                                                "ButtonOpen",       "ButtonCompare",
                                                "ButtonExport",     "ButtonSaveAs",
                                                "ButtonRemoveType", "ButtonDelete",
                                                "ButtonHome",       "ButtonListDatabase",
                                                "ButtonLogin",      "ButtonMergeLeftMulti",
                                                "ButtonMergeLeft",  "ButtonMergeFile",
                                                "ButtonStop",       "ButtonScanDiff",
                                                "MergeToRight",     "PageMergeAll",
                                                "PageMergeChats",   "PageMergeContacts",
                                                "PageInfo",         "PageChats",
                                                "PageContacts",     "PageSearch",
                                                "PageTables",       "PageSQL",
                                                "PageOnline",       "HelpSearch",
                                                "HelpChats",        "HelpContacts",
                                                "HelpInfo",         "HelpTables",
                                                "HelpSQL",          "HelpOnline",
                                                "ToolbarInsert",    "ToolbarDelete",
                                                "ToolbarCommit",    "ToolbarRollback",
                                                "ToolbarTimeline",  "ToolbarMaximize",
                                                "ToolbarText",      "ToolbarStats",
                                                "ToolbarFilter",    "ToolbarMessage",
                                                "ToolbarContact",   "ToolbarTitle",
                                                "ToolbarTables",    "ToolbarTabs",
                                                "ToolbarStop",      "ToolbarStopped",
                                                "ExportClock",      "ExportEdited",
                                                "ExportRemoved",    "TransparentPixel"};
    EXPECT_EQ(names(), catalogue);
    for (const auto& name : names()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(has(name));
        wxImage picture = image(name);
        // Stops the test here, since a picture that did not decode has no size worth comparing.
        ASSERT_TRUE(picture.IsOk());
        EXPECT_EQ(picture.GetSize(), role_size(name));
        std::string data = bytes(name);
        // Compares the file signature: the first six of PNG's eight signature bytes, or the six
        // letters of the GIF version. The one GIF is TransparentPixel.
        EXPECT_EQ(data.substr(0, 6), name == "TransparentPixel" ? "GIF89a" : "\x89PNG\r\n");
        EXPECT_TRUE(bitmap(name).IsOk());
    }
    EXPECT_FALSE(has("ButtonNope"));
    try {
        image("ButtonNope");
        // FAIL() records the failure and returns without throwing, so the handler below sees only
        // the error of image().
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), "KeyError");
    }
}

// Transparency: the pixel is clear, the 8-bit icons hold whole or no
// coverage only, the 32-bit ones soften their edges.
TEST(Images, TransparencyOfPixelAndIconForms) {
    wxImage pixel = image("TransparentPixel");
    EXPECT_TRUE(pixel.IsTransparent(0, 0));

    // Collects the distinct alpha values of a picture; the number of levels tells hard edges from
    // soft ones.
    auto coverage = [](const std::string& name) {
        wxImage picture = image(name);
        std::set<int> levels;
        // Without a mask every pixel becomes 255, so a picture with no transparency at all would
        // give {255} and not pass as {0, 255}.
        if (!picture.HasAlpha()) picture.InitAlpha();  // from the mask, if any
        for (int y = 0; y < picture.GetHeight(); ++y)
            for (int x = 0; x < picture.GetWidth(); ++x) levels.insert(picture.GetAlpha(x, y));
        return levels;
    };
    for (const char* name : {"Icon16x16_8bit", "Icon48x48_8bit"}) {
        std::set<int> levels = coverage(name);
        // Both levels have to occur: an icon that is wholly opaque or wholly clear fails too.
        EXPECT_EQ(levels, (std::set<int>{0, 255})) << name;
    }
    // More than two levels means that at least one lies between clear and opaque.
    EXPECT_GT(coverage("Icon48x48_32bit").size(), 2u);
    // PLTE is the PNG palette chunk, so the file itself is stored with indexed colours and not
    // just drawn with few of them.
    EXPECT_TRUE(std::string(bytes("Icon16x16_8bit")).find("PLTE") != std::string::npos);

    wxIconBundle bundle = icon_bundle();
    // FALLBACK_NONE asks for the exact size. With a fallback the bundle could answer with an icon
    // of another size and hide a missing one.
    for (int side : {16, 24, 32, 40, 48, 64})
        EXPECT_TRUE(bundle.GetIcon(wxSize(side, side), wxIconBundle::FALLBACK_NONE).IsOk()) << side;
}

// One background and the pixel it must give; the fields r, g, b and a are results, not inputs.
struct TintCase {
    // Ends up in the test's name, where GoogleTest takes only letters, digits and underscores, and
    // each name once.
    const char* name;
    wxColour bg;
    unsigned char r, g, b, a;  // of a pixel (200, 100, 50, 255)
};

class TintTest : public ::testing::TestWithParam<TintCase> {};

// Each channel is multiplied by 4 * background % 256 and divided by 255, with rounding. On white,
// 200 * 252 / 255 = 197.6 gives 198, 100 gives 98.8 or 99, and 50 gives 49.4 or 49.
TEST_P(TintTest, MultipliesByFourTimesTheBackgroundWrapped) {
    wxImage picture(1, 1);
    picture.SetRGB(0, 0, 200, 100, 50);
    picture.InitAlpha();
    picture.SetAlpha(0, 0, 255);
    wxImage result = tinted(picture, GetParam().bg);
    EXPECT_EQ(result.GetRed(0, 0), GetParam().r);
    EXPECT_EQ(result.GetGreen(0, 0), GetParam().g);
    EXPECT_EQ(result.GetBlue(0, 0), GetParam().b);
    EXPECT_EQ(result.GetAlpha(0, 0), GetParam().a);
    // Copies of a wxImage share their pixels, so tinting has to work on pixels of its own.
    EXPECT_EQ(picture.GetRed(0, 0), 200);  // the original stays
}

INSTANTIATE_TEST_SUITE_P(Images, TintTest,
                         ::testing::Values(
                             // White: each factor 4 * 255 % 256 = 252.
                             TintCase{"White", wxColour(255, 255, 255), 198, 99, 49, 252},
                             // 64 wraps to 0, 32 gives 128, 63 gives 252.
                             TintCase{"Wrapped", wxColour(64, 32, 63), 0, 50, 49, 252},
                             // The background's own alpha scales the alpha.
                             TintCase{"BackgroundAlpha", wxColour(255, 255, 255, 16), 198, 99, 49, 64}),
                         [](const auto& tint) { return std::string(tint.param.name); });

TEST(Images, StoreHoldsIconPixelAndTintedHelp) {
    auto store = store_images("Parlaverse", wxColour(32, 32, 32));
    std::map<std::string, wxImage> by_name(store.begin(), store.end());
    // The icon, the pixel and seven help pictures. The map would merge repeated names, so nine
    // entries also mean nine different names.
    ASSERT_EQ(by_name.size(), 9u);
    EXPECT_EQ(by_name.at("parlaverse.png").GetSize(), wxSize(48, 48));
    EXPECT_EQ(by_name.at("blank.gif").GetSize(), wxSize(1, 1));
    // 4 * 32 = 128: every colour channel about halved; alpha by 4 * 255 % 256 = 252.
    wxImage plain = image("HelpSearch"), help = by_name.at("HelpSearch.png");
    // Compares one pixel, at the middle of the picture.
    int x = help.GetWidth() / 2, y = help.GetHeight() / 2;
    // The true factor is 128 / 255, slightly over a half: 255 becomes 128 while 255 / 2 gives 127,
    // hence the tolerance of 1.
    EXPECT_NEAR(help.GetRed(x, y), plain.GetRed(x, y) / 2, 1);
    // An opaque pixel of 255 comes out at 252.
    EXPECT_NEAR(help.GetAlpha(x, y), plain.GetAlpha(x, y) * 252 / 255, 1);
    for (const char* name : {"HelpChats.png", "HelpContacts.png", "HelpInfo.png", "HelpTables.png",
                             "HelpSQL.png", "HelpOnline.png"})
        EXPECT_TRUE(by_name.count(name)) << name;
}

}  // namespace
}  // namespace parlaverse::gui::images
