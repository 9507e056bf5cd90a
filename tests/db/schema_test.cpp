/*
 * Runs every create statement in an empty in-memory database, which shows that each is valid SQL
 * and that no two make the same table, then tests the lookup by name.
 */
#include "db/schema.h"

#include <gtest/gtest.h>

#include "db/sqlite.h"

namespace parlaverse {
namespace {

TEST(CreateStatements, AllRunAndNameTheirTables) {
    Connection c(":memory:", Connection::Mode::Create);
    ASSERT_EQ(create_statements().size(), 27u);
    for (const auto& [name, sql] : create_statements()) c.exec(std::string(sql));
    for (const auto& [name, sql] : internal_create_statements()) c.exec(std::string(sql));
    // SQLite's own tables are left out of the count; 27 client and 2 internal tables make 29.
    auto count = c.execute("SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'")
                     .next()
                     ->get("n")
                     .integer();
    EXPECT_EQ(count, 29);
    auto columns = c.execute("PRAGMA table_info(Messages)").fetch_all();
    EXPECT_EQ(columns.back()["name"].text(), "content_flags");
    EXPECT_EQ(create_statements().front().first, "accounts");
    EXPECT_TRUE(create_statement("_shared_files_").has_value());
    EXPECT_FALSE(create_statement("nonexistent").has_value());
}

}  // namespace
}  // namespace parlaverse
