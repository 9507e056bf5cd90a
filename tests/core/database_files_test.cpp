// The remembered list of database files, over isolated settings.
#include "core/database_files.h"

#include <gtest/gtest.h>

#include "core/conf.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace parlaverse {
namespace {

using Files = std::vector<std::string>;

TEST(DatabaseFiles, AddRemoveAndReorderKeepOneEntryPerFile) {
    test::TempDir dir;
    test::IsolatedSettings settings(dir.path());
    EXPECT_TRUE(database_files::add("/a.db"));
    EXPECT_TRUE(database_files::add("/b.db"));
    EXPECT_FALSE(database_files::add("/a.db"));
    EXPECT_TRUE(database_files::add("/c.db"));
    EXPECT_EQ(database_files::listed(), (Files{"/a.db", "/b.db", "/c.db"}));

    // An order that lacks a file keeps it at the end; unknown names stay out.
    EXPECT_TRUE(database_files::reorder({"/c.db", "/x.db", "/a.db"}));
    EXPECT_EQ(database_files::listed(), (Files{"/c.db", "/a.db", "/b.db"}));
    EXPECT_FALSE(database_files::reorder({"/c.db", "/a.db", "/b.db"}));

    conf::set("RecentFiles", Files{"/a.db", "/z.db"});
    conf::set("LastSelectedFiles", Files{"/a.db"});
    database_files::remove({"/a.db"});
    EXPECT_EQ(database_files::listed(), (Files{"/c.db", "/b.db"}));
    EXPECT_EQ(conf::get_strings("RecentFiles"), Files{"/z.db"});
    EXPECT_TRUE(conf::get_strings("LastSelectedFiles").empty());
    EXPECT_FALSE(database_files::is_listed("/a.db"));

    database_files::clear();
    EXPECT_TRUE(database_files::listed().empty());
    EXPECT_TRUE(conf::get_strings("RecentFiles").empty());
}

}  // namespace
}  // namespace parlaverse
