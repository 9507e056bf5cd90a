// The desktop integration that an install adds: the menu entry and the
// AppStream description pass their validators, and the program icon is in
// every size of the icon theme. Installed into a temporary prefix.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/test_support.h"

namespace parlaverse {
namespace {

namespace fs = std::filesystem;

// Both installed files, the menu entry and the metainfo, take their names from this id.
const std::string APP_ID = "org.parlaverse.Parlaverse";

// Width and height from a PNG's header.
std::pair<uint32_t, uint32_t> png_size(const fs::path& path) {
    std::string data = test::read_file(path);
    // The two sizes fill bytes 16 to 23, so 24 bytes are needed. A missing file reads as empty and
    // gives {0, 0}, which matches no icon size.
    if (data.size() < 24 || data.substr(1, 3) != "PNG") return {0, 0};
    auto word = [&](size_t at) {
        uint32_t value = 0;
        // Bytes come highest first: 0, 0, 1, 0 gives 256. Without the cast a byte of 0x80, as in a
        // width of 128, could turn negative and spoil the upper bits.
        for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
        return value;
    };
    return {word(16), word(20)};
}

// Installs once for the whole suite, and the tests only read the result. The folder is held by
// pointer so that it is removed when the suite ends.
class DesktopInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix = new test::TempDir;
        install = test::run_process({PARLAVERSE_CMAKE, "--install", PARLAVERSE_BUILD_DIR, "--prefix",
                                     prefix->path().string(), "--component", "desktop"});
    }
    static void TearDownTestSuite() {
        delete prefix;
        prefix = nullptr;
    }
    static fs::path share() { return prefix->path() / "share"; }
    static inline test::TempDir* prefix = nullptr;
    static inline test::ProcessResult install;
};

TEST_F(DesktopInstall, MenuEntryOffersTheProgramForSqliteFiles) {
    // The install runs in the suite's setup, so each test checks its status first and shows its
    // output on failure.
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    fs::path entry = share() / "applications" / (APP_ID + ".desktop");
    auto check = test::run_process({PARLAVERSE_DESKTOP_FILE_VALIDATE, entry.string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The validator can print warnings and still exit with 0, so silence is required as well.
    EXPECT_EQ(check.out + check.err, "");
    std::string text = test::read_file(entry);
    // The leading line break ties each key to the start of a line; Categories is checked for
    // presence only, not for its value.
    for (const char* line : {"\nExec=parlaverse %F\n", "\nIcon=parlaverse\n",
                             "\nMimeType=application/vnd.sqlite3;application/x-sqlite3;\n", "\nCategories="})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    fs::path metainfo = share() / "metainfo" / (APP_ID + ".metainfo.xml");
    // With --no-net the result does not depend on a network connection.
    auto described = test::run_process({PARLAVERSE_APPSTREAMCLI, "validate", "--no-net", metainfo.string()});
    EXPECT_EQ(described.status, 0) << described.out << described.err;
}

TEST_F(DesktopInstall, ProgramIconInEveryThemeSize) {
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    fs::path hicolor = share() / "icons" / "hicolor";
    for (uint32_t side : {16u, 24u, 32u, 48u, 64u, 128u, 256u}) {
        std::string folder = std::to_string(side) + "x" + std::to_string(side);
        // Compares the size stored in the image, so a picture put in the wrong folder fails too.
        EXPECT_EQ(png_size(hicolor / folder / "apps" / "parlaverse.png"), std::make_pair(side, side))
            << folder;
    }
    std::string svg = test::read_file(hicolor / "scalable" / "apps" / "parlaverse.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
}

}  // namespace
}  // namespace parlaverse
