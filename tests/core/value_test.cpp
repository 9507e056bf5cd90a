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

// Text and bytes on both sides of the inline limit (14 bytes) keep their
// exact bytes, NULs included, through copies, moves and assignment; a text and
// a BLOB of the same bytes stay different.
TEST(ValueTest, TextAndBytesSurviveCopiesAndMoves) {
    for (size_t n : {size_t(0), size_t(1), size_t(13), size_t(14), size_t(15), size_t(16), size_t(1000)}) {
        std::string bytes(n, 'x');
        if (n > 2) bytes[n / 2] = '\0';
        for (bool blob : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (blob ? " blob" : " text"));
            Value v = blob ? Value::blob(bytes) : Value(bytes);
            EXPECT_EQ(v.is_blob(), blob);
            EXPECT_EQ(v.bytes(), bytes);
            Value copy = v;
            EXPECT_EQ(copy, v);
            EXPECT_EQ(copy.bytes(), bytes);
            Value moved = std::move(copy);
            EXPECT_EQ(moved.bytes(), bytes);
            Value assigned(int64_t(7));
            assigned = moved;
            EXPECT_EQ(assigned, v);
            assigned = Value(2.5);
            EXPECT_EQ(assigned.real(), 2.5);
            EXPECT_NE(Value(bytes), Value::blob(bytes));
        }
    }
}

// Ordering is by type first (NULL, integer, real, text, BLOB), then content,
// text by bytes: sorted rows and keys depend on it.
TEST(ValueTest, OrdersByTypeThenContent) {
    std::vector<Value> sorted = {Value(),           Value(int64_t(-5)),      Value(int64_t(3)),
                                 Value(-1.5),       Value(0.25),             Value(""),
                                 Value("abc"),      Value("abcdefghijklmnop"), Value("abd"),
                                 Value("\xc3\xa9"), Value::blob(""),        Value::blob(std::string("\0\xff", 2))};
    for (size_t i = 0; i < sorted.size(); ++i)
        for (size_t j = 0; j < sorted.size(); ++j) {
            SCOPED_TRACE(sorted[i].repr() + " vs " + sorted[j].repr());
            EXPECT_EQ(sorted[i] < sorted[j], i < j);
            EXPECT_EQ(sorted[i] == sorted[j], i == j);
        }
    EXPECT_EQ(Value(int64_t(42)).text(), "42");
    EXPECT_EQ(Value(2.0).to_int(), 2);
    EXPECT_EQ(Value("12").integer(), 0);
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
