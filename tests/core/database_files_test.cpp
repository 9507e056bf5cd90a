// The remembered list of database files, over isolated settings.
#include "core/database_files.h"

#include <gtest/gtest.h>

#include "core/conf.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace parlaverse {
namespace {

using Files = std::vector<std::string>;

// Follows one list through adding, reordering, removing and clearing. The return values of add and
// reorder tell whether the list changed.
TEST(DatabaseFiles, AddRemoveAndReorderKeepOneEntryPerFile) {
    test::TempDir dir;
    test::IsolatedSettings settings(dir.path());
    EXPECT_TRUE(database_files::add("/a.db"));
    EXPECT_TRUE(database_files::add("/b.db"));
    // A file already listed is refused and keeps its place.
    EXPECT_FALSE(database_files::add("/a.db"));
    EXPECT_TRUE(database_files::add("/c.db"));
    EXPECT_EQ(database_files::listed(), (Files{"/a.db", "/b.db", "/c.db"}));

    // An order that lacks a file keeps it at the end; unknown names stay out.
    EXPECT_TRUE(database_files::reorder({"/c.db", "/x.db", "/a.db"}));
    EXPECT_EQ(database_files::listed(), (Files{"/c.db", "/a.db", "/b.db"}));
    // The same order again changes nothing, hence false.
    EXPECT_FALSE(database_files::reorder({"/c.db", "/a.db", "/b.db"}));

    // Fills the other settings that refer to files, both lists of paths and objects keyed by path,
    // to show that removal reaches them all.
    conf::set("RecentFiles", Files{"/a.db", "/z.db"});
    conf::set("LastSelectedFiles", Files{"/a.db"});
    conf::set("Login", Json{{"/a.db", {{"sync", true}}}, {"/b.db", {{"sync", true}}}});
    conf::set("LastSearchResults", Json{{"/a.db", {{"query", "hello"}}}});
    database_files::remove({"/a.db"});
    EXPECT_EQ(database_files::listed(), (Files{"/c.db", "/b.db"}));
    EXPECT_EQ(conf::get_strings("RecentFiles"), Files{"/z.db"});
    EXPECT_TRUE(conf::get_strings("LastSelectedFiles").empty());
    EXPECT_FALSE(database_files::is_listed("/a.db"));
    // Only the removed file's entry goes; the login flags of /b.db must survive.
    EXPECT_EQ(conf::get("Login"), (Json{{"/b.db", {{"sync", true}}}}));
    EXPECT_EQ(conf::get("LastSearchResults"), Json::object());

    // Filled again because the removal above emptied it; otherwise the check after clear() would
    // prove nothing.
    conf::set("LastSearchResults", Json{{"/b.db", {{"query", "hello"}}}});
    database_files::clear();
    EXPECT_TRUE(database_files::listed().empty());
    EXPECT_TRUE(conf::get_strings("RecentFiles").empty());
    EXPECT_EQ(conf::get("LastSearchResults"), Json::object());
}

// The copy takes over what is remembered for its source, here /a.db, and the source keeps its own
// entries.
TEST(DatabaseFiles, ACopyGetsTheSettingsRememberedOfItsFile) {
    test::TempDir dir;
    test::IsolatedSettings settings(dir.path());
    conf::set("LastActivePage", Json{{"/a.db", 2}});
    conf::set("Login", Json{{"/a.db", {{"sync", true}}}, {"/b.db", {{"sync", false}}}});
    conf::set("SQLWindowTexts", Json{{"/b.db", "SELECT 1"}});
    database_files::copy_settings("/a.db", "/c.db");
    EXPECT_EQ(conf::get("LastActivePage"), (Json{{"/a.db", 2}, {"/c.db", 2}}));
    // The value is true as for /a.db, not false as for /b.db.
    EXPECT_EQ(conf::get("Login")["/c.db"], (Json{{"sync", true}}));
    // /a.db has no text of its own there, so none is made up for the copy.
    EXPECT_FALSE(conf::get("SQLWindowTexts").contains("/c.db"));
}

}  // namespace
}  // namespace parlaverse
