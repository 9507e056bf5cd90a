/*
 * Checks which names format_sql_name puts in quotes, and that is_sql_keyword knows each keyword of
 * the linked SQLite.
 */
#include "core/sql_name.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace parlaverse {
namespace {

TEST(FormatSqlName, QuotesOnlyWhenNeeded) {
    // Letters beyond ASCII stay bare; keywords in either case, a leading digit, other characters
    // and the empty name get quotes, with inner quotes doubled.
    const std::pair<const char*, const char*> cases[] = {
        {"messages", "messages"},
        {"body_xml", "body_xml"},
        {"Conversations", "Conversations"},
        {"_shared_files_", "_shared_files_"},
        {"日本語", "日本語"},
        {"order", "\"order\""},
        {"Order", "\"Order\""},
        {"1st", "\"1st\""},
        {"a name", "\"a name\""},
        {"a\"b", "\"a\"\"b\""},
        {"", "\"\""},
        {"x-y", "\"x-y\""},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(format_sql_name(name), expected) << name;
}

TEST(FormatSqlName, KeywordListIsSqlitesOwn) {
    int count = sqlite3_keyword_count();
    EXPECT_EQ(count, 147);
    for (int i = 0; i < count; ++i) {
        const char* name = nullptr;
        int length = 0;
        // SQLite does not zero-terminate the name, so the string is built from its length.
        ASSERT_EQ(sqlite3_keyword_name(i, &name, &length), SQLITE_OK);
        EXPECT_TRUE(is_sql_keyword(std::string(name, static_cast<size_t>(length))))
            << std::string(name, static_cast<size_t>(length));
    }
}

}  // namespace
}  // namespace parlaverse
