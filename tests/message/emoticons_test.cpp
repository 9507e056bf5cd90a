/*
 * Checks the emoticon lookup table and the image that is read from a zip on first use. The table,
 * the map of typed strings and the search by key must agree on the same entries. The image test
 * writes its own res/emoticons.zip into a temporary configuration folder, then asks for one member
 * that exists and one that doesn't. Loader and configuration are shared state, so the test resets
 * both at its start and at its end.
 */
#include "message/emoticons.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "core/conf.h"
#include "support/test_support.h"

namespace parlaverse {
namespace {

TEST(EmoticonTable, KeysStringsAndTitles) {
    const auto& table = emoticon_table();
    EXPECT_EQ(table.size(), 493u);
    EXPECT_EQ(table.front().key, "abe");
    EXPECT_EQ(table.back().key, "zombiewave");
    // Strictly less, so the keys are sorted and no key occurs twice.
    for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].key, table[i].key);
    // A key in round brackets is one of its own strings: abe must list (abe).
    for (const auto& e : table)
        EXPECT_NE(std::find(e.strings.begin(), e.strings.end(), "(" + e.key + ")"), e.strings.end()) << e.key;
    const auto& strings = emoticon_strings();
    EXPECT_EQ(strings.at("(ok)"), "yes");
    EXPECT_EQ(strings.at("(mo)"), "movember");
    EXPECT_EQ(strings.at(":)"), "smile");
    EXPECT_EQ(strings.at("=ƎE="), "fistbump");
    EXPECT_EQ(find_emoticon("abe")->title, "Hey, you!");
    EXPECT_EQ(find_emoticon("bartlett")->title, "Soccer");
    EXPECT_EQ(find_emoticon("smile")->image_name, "0100-smile.gif");
    EXPECT_EQ(find_emoticon("nope"), nullptr);
}

TEST(LazyFileImage, LoadsOnceAndRemembersFailures) {
    test::TempDir dir;
    conf::reset(dir.path());
    auto zip = dir / "res" / "emoticons.zip";
    std::filesystem::create_directories(zip.parent_path());
    {
        archive* a = archive_write_new();
        archive_write_set_format_zip(a);
        archive_write_open_filename(a, zip.c_str());
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, "wave.gif");
        archive_entry_set_size(entry, 6);
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_write_header(a, entry);
        archive_write_data(a, "GIF89a", 6);
        archive_entry_free(entry);
        archive_write_close(a);
        archive_write_free(a);
    }
    ZipLoader::reset();
    LazyFileImage present("wave.gif"), missing("nothere.gif");
    EXPECT_EQ(missing.GetData(), "");
    EXPECT_TRUE(missing.loaded());
    // The data comes back in base64: the six bytes of GIF89a become eight characters.
    EXPECT_EQ(present.GetData(), "R0lGODlh");
    std::filesystem::remove(zip);
    EXPECT_EQ(present.GetData(), "R0lGODlh");  // kept in memory
    ZipLoader::reset();
    conf::reset();
}

}  // namespace
}  // namespace parlaverse
