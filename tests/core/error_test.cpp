/*
 * Checks how exceptions are turned into text, alone and as a nested chain.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace parlaverse {
namespace {

TEST(FormatExc, KindAndMessage) {
    EXPECT_EQ(format_exc(Error("DatabaseError", "file is not a database")), "DatabaseError: file is not a database");
    // Without a message, the colon and space are left out as well.
    EXPECT_EQ(format_exc(Error("KeyboardInterrupt", "")), "KeyboardInterrupt");
    EXPECT_EQ(format_exc(std::runtime_error("boom")), "runtime_error: boom");
}

TEST(FormatTrace, ListsNestedErrorsOutermostFirst) {
    try {
        try {
            throw Error("OSError", "disk full");
        } catch (...) {
            // Must be called inside the catch block, since it attaches the exception being handled
            // at that moment to the new one.
            std::throw_with_nested(Error("ExportError", "could not write chat"));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(format_trace(e), "ExportError: could not write chat\nOSError: disk full");
        // format_exc stops at the outermost error; only format_trace goes down the chain.
        EXPECT_EQ(format_exc(e), "ExportError: could not write chat");
    }
}

}  // namespace
}  // namespace parlaverse
