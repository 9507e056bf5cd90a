#include "core/value.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace parlaverse {
namespace {

Row make_row() {
    auto header = std::make_shared<RowHeader>(std::vector<std::string>{"id", "name"});
    return Row(header, {Value(1), Value("anna")});
}

// Copies share their values until one changes: every change, of an existing
// column or a new one, shows in the changed row only.
TEST(RowTest, CopiesStayIndependentWhenChanged) {
    struct Case {
        const char* column;
        Value value;
    };
    for (const auto& c : std::vector<Case>{{"name", Value("bert")}, {"id", Value()}, {"extra", Value(2.5)}}) {
        SCOPED_TRACE(c.column);
        Row original = make_row();
        Row copy = original;
        Row third = copy;
        copy.set(c.column, c.value);
        EXPECT_EQ(copy.get(c.column), c.value);
        EXPECT_EQ(original, make_row());
        EXPECT_EQ(third, make_row());
        EXPECT_FALSE(original.contains("extra"));
        EXPECT_EQ(original.values().size(), 2u);
        // The sole owner changes its values in place, and stays equal to a
        // row of the same names and values.
        original.set("name", Value("cleo"));
        Row expected = make_row();
        expected.set("name", Value("cleo"));
        EXPECT_EQ(original, expected);
        EXPECT_EQ(third, make_row());
    }
}

TEST(RowTest, EmptyRowsAndShortValues) {
    Row empty;
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.values().empty());
    EXPECT_TRUE(empty.get("any").is_null());
    empty.set("name", Value("anna"));
    EXPECT_EQ(empty.get("name"), Value("anna"));
    EXPECT_EQ(empty.names(), std::vector<std::string>{"name"});

    // Values fewer than the columns: the missing ones read as NULL, also
    // after a column is added.
    auto header = std::make_shared<RowHeader>(std::vector<std::string>{"a", "b"});
    Row shorter(header, {Value(1)});
    EXPECT_TRUE(shorter.get("b").is_null());
    shorter.set("c", Value(3));
    EXPECT_TRUE(shorter.get("b").is_null());
    EXPECT_EQ(shorter.get("c"), Value(3));
    shorter.set("b", Value(2));
    EXPECT_EQ(shorter.get("b"), Value(2));
}

// Copies changed on several threads at once never see each other's values.
TEST(RowTest, CopiesChangedOnThreads) {
    const Row shared = make_row();
    std::vector<std::thread> threads;
    std::vector<Row> results(4);
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                Row copy = shared;
                copy.set("id", Value(static_cast<int64_t>(t)));
                results[t] = copy;
            }
        });
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < results.size(); ++t) EXPECT_EQ(results[t].get("id"), Value(static_cast<int64_t>(t)));
    EXPECT_EQ(shared, make_row());
}

}  // namespace
}  // namespace parlaverse
