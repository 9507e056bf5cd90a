/*
 * Checks the SQLite wrapper from opening a database to stopping a running query, using in-memory
 * databases or files in a temporary folder. Most tests follow one path: a connection sets up its
 * tables with exec, execute binds values and hands back a cursor, and the cursor either runs a
 * write or yields rows whose typed values are compared. The later tests add what surrounds a
 * single call: rollback at the end of a scope, backup, and one connection used by several threads
 * at once. Thread results are compared on the main thread, and only after the threads are joined.
 */
#include "db/sqlite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {
using namespace std::string_literals;

TEST(Connection, NeverCreatesAFileUnlessAsked) {
    test::TempDir dir;
    // Neither mode may leave an empty file behind when it fails, which the existence check after
    // both attempts would reveal.
    EXPECT_THROW(Connection(dir / "missing.db", Connection::Mode::ReadWrite), SqliteError);
    EXPECT_THROW(Connection(dir / "missing.db", Connection::Mode::ReadOnly), SqliteError);
    EXPECT_FALSE(fs::exists(dir / "missing.db"));
    Connection c(dir / "new.db", Connection::Mode::Create);
    EXPECT_TRUE(fs::exists(dir / "new.db"));
}

TEST(Statement, BindsByPlaceAndByNameAndReadsEveryType) {
    Connection c(":memory:", Connection::Mode::Create);
    c.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n)");
    // The blob is given with its length because its first byte is zero, which would otherwise end
    // the string at once.
    c.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
              std::vector<Value>{Value(int64_t{7}), Value(2.5), Value("zoë"), Value::blob(std::string("\x00\xFF", 2)),
                                 Value()})
        .run();
    // Names are passed without their colon. The columns left out stay NULL, and i = 8 sorts this
    // row after the first one, whose i is 7.
    c.execute("INSERT INTO t (i, s) VALUES (:i, :s)", std::map<std::string, Value>{{"i", 8}, {"s", "x"}}).run();
    auto rows = c.execute("SELECT * FROM t ORDER BY i").fetch_all();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["i"], Value(int64_t{7}));
    EXPECT_EQ(rows[0]["r"].real(), 2.5);
    EXPECT_EQ(rows[0]["s"].text(), "zoë");
    EXPECT_TRUE(rows[0]["b"].is_blob());
    EXPECT_EQ(rows[0]["b"].bytes(), std::string("\x00\xFF", 2));
    // FF is not valid UTF-8, so the two bytes are read as Latin-1: 00 stays a zero character and
    // FF becomes ÿ. The s suffix keeps the leading zero in the expected string.
    EXPECT_EQ(rows[0]["b"].text(), "\x00ÿ"s);  // BLOBs read as text: Latin-1 unless UTF-8
    EXPECT_TRUE(rows[0]["n"].is_null());
    // A column the row does not have reads as null and does not throw.
    EXPECT_TRUE(rows[0]["missing"].is_null());
    EXPECT_EQ(rows[1]["s"].text(), "x");
}

TEST(Statement, RowsBoundOverTheLastRowsBindingsKeepOnlyTheirOwnValues) {
    test::TempDir dir;
    Connection c(dir / "rebind.db", Connection::Mode::Create);
    c.exec("CREATE TABLE t (n INTEGER PRIMARY KEY, a, b)");
    Statement insert = c.prepare_single("INSERT INTO t (a, b) VALUES (?, ?)");
    // The views and pointers bound below refer to these values, so they are named constants that
    // outlive every run of the statement.
    const Value one(int64_t{1}), text("x"), blob = Value::blob("y"), none;
    // Each row: the values of a and b; between some rows the statement is
    // cleared or bound the ordinary way.
    std::vector<std::pair<const Value*, const Value*>> rows = {
        {&one, &text}, {&none, &blob}, {&text, &none}, {&none, &none}, {&one, &one}};
    // Neighbouring rows differ in type so that a leftover binding would show: row 1 puts NULL over
    // a number and a blob over text, row 2 puts text over NULL and NULL over the blob. Row 3 goes
    // through reset and bind_static, and row 4 must then replace those two NULLs with numbers
    // through rebind_views.
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<ValueView> views = {ValueView::of(*rows[i].first), ValueView::of(*rows[i].second)};
        if (i == 3) {
            insert.reset();
            insert.bind_static({rows[i].first, rows[i].second});
        } else {
            insert.reset_keeping_bindings();
            insert.rebind_views(views);
        }
        insert.run();
        insert.reset_keeping_bindings();
    }
    std::vector<std::pair<Value, Value>> stored, expected;
    // n is never bound, so SQLite numbers the rows itself, and ordering by it gives back the
    // insertion order that expected follows.
    for (const auto& row : c.execute("SELECT a, b FROM t ORDER BY n").fetch_all()) stored.emplace_back(row["a"], row["b"]);
    for (const auto& [a, b] : rows) expected.emplace_back(*a, *b);
    EXPECT_EQ(stored, expected);
}

TEST(Statement, InvalidUtf8TextArrivesAsLatin1) {
    Connection c(":memory:", Connection::Mode::Create);
    // The bytes are c, a and FE. FE never occurs in UTF-8, so the text is taken as Latin-1, where
    // FE is þ. The cast keeps the bytes as they are.
    c.exec("CREATE TABLE t (s TEXT); INSERT INTO t VALUES (CAST(X'6361FE' AS TEXT))");
    EXPECT_EQ(c.execute("SELECT s FROM t").next()->get("s").text(), "caþ");
}

TEST(Statement, BindingErrorsAreReported) {
    Connection c(":memory:", Connection::Mode::Create);
    // Too few values and an unknown name both fail in execute itself, before any row is asked for.
    EXPECT_THROW(c.execute("SELECT ?", std::vector<Value>{}), Error);
    EXPECT_THROW(c.execute("SELECT :a", std::map<std::string, Value>{{"b", 1}}), Error);
    try {
        c.execute("SELECT * FROM nowhere");
        FAIL();
    } catch (const SqliteError& e) {
        EXPECT_EQ(format_exc(e), "OperationalError: no such table: nowhere");
    }
}

TEST(Connection, PrepareSingleRejectsTrailingStatements) {
    Connection c(":memory:", Connection::Mode::Create);
    // A closing semicolon and the blanks after it do not count as a second statement.
    EXPECT_NO_THROW(c.prepare_single("CREATE TABLE a (x) ; "));
    EXPECT_THROW(c.prepare_single("CREATE TABLE a (x); DROP TABLE b"), Error);
}

TEST(Transaction, RollsBackUnlessCommitted) {
    Connection c(":memory:", Connection::Mode::Create);
    c.exec("CREATE TABLE t (x)");
    {
        // This scope ends without a commit, so leaving it must undo the insert.
        Transaction t(c);
        c.exec("INSERT INTO t VALUES (1)");
    }
    {
        Transaction t(c);
        c.exec("INSERT INTO t VALUES (2)");
        t.commit();
    }
    // One string tells the outcomes apart: "1,2" if the first insert had stayed, null if neither
    // had.
    EXPECT_EQ(c.execute("SELECT group_concat(x) AS x FROM t").next()->get("x").text(), "2");
}

TEST(Connection, BackupCopiesCommittedRowsOfAWalDatabase) {
    test::TempDir dir;
    Connection c(dir / "a.db", Connection::Mode::Create);
    // In WAL mode committed rows can still sit in the separate log while the connection is open,
    // so copying the main file alone could miss the 42.
    c.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (42)");
    // The target already exists and is no database, so the backup has to replace it whole.
    test::write_file(dir / "a.db.bak", "an older copy that is not a database");
    c.backup_to(dir / "a.db.bak");
    Connection copy(dir / "a.db.bak", Connection::Mode::ReadOnly);
    EXPECT_EQ(copy.execute("SELECT x FROM t").next()->get("x").integer(), 42);
    EXPECT_FALSE(fs::exists(dir / "a.db.bak.partial"));
}

// One connection shared by threads that stream rows, run cached statements
// between the rows and fail: the connection's own lock must keep each call
// and its error message whole (SQLite takes no mutex of its own).
TEST(Connection, IsSharedByThreadsReadingWritingAndFailing) {
    test::TempDir dir;
    Connection c(dir / "shared.db", Connection::Mode::Create);
    c.exec("CREATE TABLE t (x INTEGER); CREATE TABLE u (x INTEGER)");
    {
        Transaction t(c);
        for (int i = 1; i <= 100; ++i) c.execute("INSERT INTO t VALUES (?)", std::vector<Value>{Value(i)}).run();
        t.commit();
    }
    constexpr int THREADS = 4;
    // Each thread writes only its own element and the vector is never resized, so the strings need
    // no lock; they are read after the joins.
    std::vector<std::string> faults(THREADS);
    std::vector<std::thread> threads;
    for (int n = 0; n < THREADS; ++n)
        threads.emplace_back([&c, &faults, n] {
            std::string& fault = faults[static_cast<size_t>(n)];
            std::string missing = "missing" + std::to_string(n);
            for (int round = 0; round < 20 && fault.empty(); ++round) {
                Cursor cursor = c.execute("SELECT x FROM t ORDER BY x");
                int64_t expected = 1;
                while (auto row = cursor.next()) {
                    // The comparison also moves expected on to x + 1, so for x = 24 it is 25
                    // afterwards, the look-up below must give 26, and a row goes into u. That
                    // happens at x = 24, 49, 74 and 99: four inserts a round.
                    if (row->get("x").integer() != expected++) fault = "rows out of order";
                    auto plus = c.execute("SELECT ? + 1 AS y", std::vector<Value>{Value(expected)}).next();
                    if (plus->get("y").integer() != expected + 1) fault = "wrong look-up";
                    if (expected % 25 == 0)
                        c.execute("INSERT INTO u VALUES (?)", std::vector<Value>{Value(n)}).run();
                }
                if (expected != 101) fault = "rows missing";
                try {
                    // The table name differs by thread, so an error message picked up from another
                    // thread's failure would lack this thread's name.
                    c.execute("SELECT * FROM " + missing);
                    fault = "no error";
                } catch (const SqliteError& e) {
                    if (std::string(e.what()).find(missing) == std::string::npos) fault = e.what();
                }
            }
        });
    for (auto& t : threads) t.join();
    for (const auto& fault : faults) EXPECT_EQ(fault, "");
    // 4 threads, 20 rounds and 4 inserts a round make 320 rows; a lost or repeated write changes
    // the total.
    EXPECT_EQ(c.execute("SELECT COUNT(*) AS n FROM u").next()->get("n").integer(), THREADS * 20 * 4);
}

// A stop flag ends the long query of the thread that watches it, and only
// that one: the other thread's query on the same connection runs to its end.
TEST(InterruptScope, StopsTheWatchingThreadsQueryAlone) {
    Connection c(":memory:", Connection::Mode::Create);
    // Counting to a billion takes far longer than the rest of the test, so the flag is what ends
    // the query.
    const std::string endless =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000000) "
        "SELECT COUNT(*) FROM n";
    std::atomic<bool> stop{false}, started{false};
    std::string outcome;
    std::thread worker([&] {
        // The scope is made inside the worker because it covers the thread that creates it.
        // started is set only afterwards, so the main thread cannot raise stop before the scope
        // exists.
        InterruptScope scope(stop);
        started = true;
        try {
            c.execute(endless).next();
            outcome = "finished";
        } catch (const SqliteError& e) {
            outcome = is_interrupted(e) ? "interrupted" : e.what();
        }
    });
    while (!started) std::this_thread::yield();
    int64_t counted = 0;
    std::thread other([&] {
        counted = c.execute(
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                       "SELECT COUNT(*) AS n FROM n")
                      .next()
                      ->get("n")
                      .integer();
    });
    // This must come before the joins, or the worker would be left to count to the end. The other
    // query may run before or after it, and must give its full count either way.
    stop = true;
    worker.join();
    other.join();
    EXPECT_EQ(outcome, "interrupted");
    EXPECT_EQ(counted, 200000);
    // Once the scope is gone, the flag stops nothing.
    EXPECT_EQ(c.execute("SELECT 1 AS one").next()->get("one").integer(), 1);
}

}  // namespace
}  // namespace parlaverse
