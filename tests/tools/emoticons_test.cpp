// The emoticon archive made by parlaverse-emoticons: one picture per table
// entry, each a small image, and the same bytes on every run.

#include "message/emoticons.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vips/vips8>

#include "support/test_support.h"

namespace parlaverse {
namespace {

// Opens the built emoticon archive with libarchive, checks it against emoticon_table() and decodes
// its pictures with libvips, then runs the tool twice more and compares raw bytes. read_zip gives
// the first test a map of names to contents; the second test compares whole files instead, because
// such a map would not show a difference in entry times or order. The suite setup starts libvips
// once, before the tests, as decoding depends on it.
constexpr int PICTURE_SIZE = 20;

// Entry name to bytes; a name met twice is kept as "<name> (again)" so the
// test can tell.
std::map<std::string, std::string> read_zip(const std::filesystem::path& path) {
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 1 << 16) != ARCHIVE_OK)
        throw std::runtime_error("cannot open " + path.string() + ": " + archive_error_string(reader.get()));
    std::map<std::string, std::string> entries;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        std::string name = archive_entry_pathname(entry);
        std::string bytes(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
        // A read that ends before the size given in the header throws, so a truncated entry is
        // never handed on as a picture.
        if (archive_read_data(reader.get(), bytes.data(), bytes.size()) !=
            static_cast<la_ssize_t>(bytes.size()))
            throw std::runtime_error("cannot read " + name);
        while (entries.contains(name)) name += " (again)";
        entries.emplace(name, std::move(bytes));
    }
    return entries;
}

class EmoticonArchive : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("tools_emoticons_tests"), 0); }
};

TEST_F(EmoticonArchive, HoldsOnePicturePerTableEntry) {
    auto entries = read_zip(PARLAVERSE_EMOTICONS_ZIP);
    const auto& table = emoticon_table();
    // A repeated name counts as a further entry through its suffix, so a duplicate cannot hide
    // behind the lookups below, which would still succeed.
    ASSERT_EQ(entries.size(), table.size());
    for (const auto& emoticon : table) {
        auto it = entries.find(emoticon.image_name);
        ASSERT_NE(it, entries.end()) << emoticon.image_name;
        // libvips reads from the caller's buffer without copying it, so the map entry has to
        // outlive the picture.
        vips::VImage picture = vips::VImage::new_from_buffer(it->second.data(), it->second.size(), "");
        EXPECT_EQ(picture.width(), PICTURE_SIZE) << emoticon.image_name;
        EXPECT_EQ(picture.height(), PICTURE_SIZE) << emoticon.image_name;
        EXPECT_STREQ(picture.get_string("vips-loader"), "gifload_buffer") << emoticon.image_name;
        EXPECT_EQ(picture.bands(), 4) << emoticon.image_name;  // transparency kept
    }

    // The smile is drawn in the middle of a transparent square.
    const std::string& smile = entries.at(find_emoticon("smile")->image_name);
    vips::VImage picture = vips::VImage::new_from_buffer(smile.data(), smile.size(), "");
    // With a size of 20 the corners are at 0 and 19 on each axis; band 3 is the alpha channel,
    // where 0 is fully transparent and 255 opaque.
    for (int x : {0, PICTURE_SIZE - 1})
        for (int y : {0, PICTURE_SIZE - 1}) EXPECT_EQ(picture(x, y)[3], 0.0) << x << "," << y;
    EXPECT_EQ(picture(PICTURE_SIZE / 2, PICTURE_SIZE / 2)[3], 255.0);
}

TEST_F(EmoticonArchive, SameBytesOnEveryRun) {
    test::TempDir dir;
    std::string built = test::read_file(PARLAVERSE_EMOTICONS_ZIP);
    // Another time zone must not change the stored entry times.
    for (auto [name, zone] : {std::pair{"first.zip", "UTC"}, std::pair{"second.zip", "Pacific/Auckland"}}) {
        // ZIP's basic time field holds a local time without a zone. Auckland is 12 or 13 hours
        // ahead of UTC, so a conversion through local time would show up as different bytes.
        auto result = test::run_process(
            {PARLAVERSE_EMOTICONS_TOOL, PARLAVERSE_EMOJI_FONT, PARLAVERSE_EMOJI_MAP, (dir / name).string()},
            {{"TZ", zone}});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
    }
    std::string first = test::read_file(dir / "first.zip");
    EXPECT_EQ(first, test::read_file(dir / "second.zip"));
    EXPECT_EQ(first, built);
}

}  // namespace
}  // namespace parlaverse
