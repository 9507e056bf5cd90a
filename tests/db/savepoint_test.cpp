/*
 * Checks on in-memory databases that a savepoint undoes its own statements unless released, and
 * that a prepared statement can be reset and run again.
 */
#include <gtest/gtest.h>

#include "db/sqlite.h"

namespace parlaverse {
namespace {

int64_t count(const Connection& c) {
    return c.execute("SELECT COUNT(*) AS n FROM t").next()->get("n").integer();
}

TEST(Savepoint, UndoesOnlyItsOwnStatementsUnlessReleased) {
    Connection c(":memory:", Connection::Mode::Create);
    c.exec("CREATE TABLE t (x)");
    {
        Transaction outer(c);
        c.exec("INSERT INTO t VALUES (1)");
        {
            // Ends without release, so row 2 is undone while row 1 of the outer transaction stays.
            // The name is then free for the next savepoint.
            Savepoint failed(c, "inner");
            c.exec("INSERT INTO t VALUES (2)");
        }
        EXPECT_EQ(count(c), 1);
        {
            Savepoint kept(c, "inner");
            c.exec("INSERT INTO t VALUES (3)");
            kept.release();
        }
        EXPECT_TRUE(c.in_transaction());
        outer.commit();
    }
    EXPECT_EQ(count(c), 2);
}

TEST(Statement, ResetRunsThePreparedStatementAgainWithNewBindings) {
    Connection c(":memory:", Connection::Mode::Create);
    c.exec("CREATE TABLE t (x)");
    auto insert = c.prepare_single("INSERT INTO t VALUES (:p0)");
    for (int i = 1; i <= 3; ++i) {
        // Comes before bind, since SQLite refuses new bindings on a statement that is still
        // running.
        insert.reset();
        insert.bind(std::vector<Value>{Value(i)});
        insert.run();
    }
    EXPECT_EQ(c.execute("SELECT SUM(x) AS s FROM t").next()->get("s").integer(), 6);
}

}  // namespace
}  // namespace parlaverse
