/*
 * Checks the layout of log lines, the holding back of records on a worker thread, and the error
 * for a file that cannot be opened. Handlers belong to the whole process, so each test removes
 * them at its end.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "core/error.h"
#include "support/test_support.h"

namespace parlaverse {
namespace {

TEST(Log, FileLinesCarryTimeTabMessageAndTrace) {
    test::TempDir dir;
    auto path = dir / "parlaverse.log";
    log::add_file_handler(path);
    log::info("Hello {}.", "world");
    log::exception("Error opening database x.", Error("DatabaseError", "file is not a database"));
    log::remove_handlers();
    log::info("discarded without handlers");

    std::string text = test::read_file(path);
    std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}\tHello world\.\n)"
                    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}\tError opening database x\.\n)"
                    R"(DatabaseError: file is not a database\n)");
    // regex_match needs the whole text to fit, so this also proves that the message logged after
    // the handlers were removed is missing.
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST(Log, DeferredRecordsAreWrittenLaterInTheirOrder) {
    test::TempDir dir;
    auto path = dir / "parlaverse.log";
    log::add_file_handler(path);
    std::vector<log::Record> kept;
    std::thread([&] {
        // While this object lives, the records of its thread are collected instead of written;
        // take() hands them over before it ends.
        log::Deferral deferral;
        log::warning("first");
        log::exception("second", Error("ValueError", "bad"));
        kept = deferral.take();
    }).join();
    // Logged after the deferred records but written before them: the file follows the order of
    // writing. The join above also makes it safe to read kept here.
    log::info("before");
    log::write(kept);
    log::remove_handlers();

    std::string text = test::read_file(path);
    std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}\tbefore\n)"
                    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}\tfirst\n)"
                    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}\tsecond\n)"
                    R"(ValueError: bad\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST(Log, UnwritableFileThrows) {
    test::TempDir dir;
    // A folder cannot be opened as a file for writing, which works as a failure for root too.
    EXPECT_THROW(log::add_file_handler(dir.path()), Error);  // a folder
    log::remove_handlers();
}

}  // namespace
}  // namespace parlaverse
