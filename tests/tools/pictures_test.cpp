// parlaverse-pictures: the catalogue source is the same on every run, a
// broken catalogue line is refused with its text, and a rendered icon has
// the size asked for.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/test_support.h"

namespace parlaverse {
namespace {

// Runs the pictures tool as a child process, with paths fixed at build time, and judges it by its
// exit status, its standard error and the files it leaves in a temporary folder. In the runs meant
// to succeed, the status is asserted before the output is read, so a failure shows the tool's own
// error text.
TEST(PictureTool, SameCatalogueSourceOnEveryRun) {
    test::TempDir dir;
    auto run = test::run_process({PARLAVERSE_PICTURES_TOOL, "catalogue", PARLAVERSE_ICON_THEME_DIR,
                                  PARLAVERSE_OWN_ICON_DIR, PARLAVERSE_PICTURE_CATALOGUE,
                                  (dir / "again.cpp").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // EXPECT_TRUE keeps a mismatch from printing both whole files, as EXPECT_EQ would.
    EXPECT_TRUE(test::read_file(dir / "again.cpp") == test::read_file(PARLAVERSE_PICTURE_DATA));
}

TEST(PictureTool, RefusesABrokenLineNamingIt) {
    test::TempDir dir;
    test::write_file(dir / "bad.tsv", "ButtonOpen\t32x32\tglyph:actions/document-open-symbolic.svg:blue\n");
    auto run =
        test::run_process({PARLAVERSE_PICTURES_TOOL, "catalogue", PARLAVERSE_ICON_THEME_DIR,
                           PARLAVERSE_OWN_ICON_DIR, (dir / "bad.tsv").string(), (dir / "out.cpp").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "parlaverse-pictures: bad colour blue\n");
}

TEST(PictureTool, RendersTheProgramIconAtTheSizeAsked) {
    test::TempDir dir;
    auto run = test::run_process({PARLAVERSE_PICTURES_TOOL, "render",
                                  std::string(PARLAVERSE_OWN_ICON_DIR) + "/parlaverse.svg", "128",
                                  (dir / "icon.png").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string png = test::read_file(dir / "icon.png");
    ASSERT_GT(png.size(), 24u);
    auto word = [&](size_t at) {
        uint32_t value = 0;
        // PNG numbers are big-endian: 00 00 00 80 gives 128. The unsigned cast keeps a byte such
        // as 80 from turning negative.
        for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png[at + i]);
        return value;
    };
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // The width follows 8 signature bytes, 4 bytes of chunk length and 4 of chunk name.
    EXPECT_EQ(word(16), 128u);
    EXPECT_EQ(word(20), 128u);
}

}  // namespace
}  // namespace parlaverse
