/*
 * Checks the search for Skype databases, from the test of a single file up to the worker thread
 * that runs the whole search. detect_databases yields lists of paths and asks a callback whether
 * to go on; the worker posts the paths it finds, without repeats, and ends a run with a record
 * holding done and the count. Records are posted on the worker's thread, so the tests collect them
 * in Posted and wait for the done record before reading. Real SQLite files in temporary folders
 * let path rules, file headers and table checks be tried together.
 */
#include "search/detection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/conf.h"
#include "core/log.h"
#include "core/util.h"
#include "db/sqlite.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// SQLite does not create missing folders, so they are made first. The connection is a temporary
// and ends with the statement, leaving the file free for the code under test.
void make_sqlite(const fs::path& path, const std::string& sql) {
    fs::create_directories(path.parent_path());
    Connection(path, Connection::Mode::Create).exec(sql);
}

void make_skype(const fs::path& path) {
    make_sqlite(path,
                "CREATE TABLE Accounts (id INTEGER PRIMARY KEY);"
                "CREATE TABLE Conversations (id INTEGER PRIMARY KEY);"
                "CREATE TABLE Messages (id INTEGER PRIMARY KEY);");
}

// The detection reports resolved paths, so expected ones are resolved too. canonical throws if the
// file does not exist.
std::string real(const fs::path& path) { return fs::canonical(path).string(); }

// A home folder under a "/home", and a working folder beside them.
class DetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_skype(home / ".Skype/acc/main.db");
        make_skype(home / "AppData/Roaming/Skype/acc2/MAIN.DB");
        make_skype(home / "AppData/Roaming/Other/main.db");  // outside the Skype folder
        test::write_file(home / "broken/main.db", "not a database");
        make_skype(home / "notes/other.db");  // not named main.db
        make_skype(work / "any-name.sqlite");
        make_sqlite(work / "sub/x.db", "CREATE TABLE t (id INTEGER)");
        test::write_file(work / "plain.txt", "text");
        // The second root contains the first, so the files in home are reached twice.
        places.roots = {home, dir / "home"};
        places.working_folder = work;
    }

    // home and work are built from dir, and members are set up in the order of declaration, so dir
    // has to stay first.
    test::TempDir dir;
    fs::path home = dir / "home/user";
    fs::path work = dir / "work";
    DetectionPlaces places;
};

TEST_F(DetectionTest, FindsDatabasesByTheRulesOfEachPlace) {
    auto log_path = dir / "test.log";
    log::add_file_handler(log_path);
    std::vector<std::vector<std::string>> lists;
    for (const auto& list : detect_databases([] { return true; }, places)) lists.push_back(list);
    log::remove_handlers();

    std::vector<std::string> a = {real(home / ".Skype/acc/main.db")};
    std::vector<std::string> b = {real(home / "AppData/Roaming/Skype/acc2/MAIN.DB")};
    std::vector<std::string> c = {real(work / "any-name.sqlite")};
    // a and b are found under home, both again under the wider root, then c. The search itself
    // does not filter out repeats; the worker does. c is found despite its name, since the main.db
    // rule does not hold for the working folder.
    EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{a, b, a, b, c}));

    std::string text = test::read_file(log_path);
    for (const auto& root : {home, dir / "home", work})
        EXPECT_NE(text.find("\tLooking for Skype databases under " + root.string() + ".\n"),
                  std::string::npos);
    EXPECT_NE(text.find("\tError checking file " + (home / "broken/main.db").string() + ".\nDatabaseError: "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("x.db"), std::string::npos) << text;  // the working folder's misses are not logged
}

TEST_F(DetectionTest, FalseProgressEndsTheDetection) {
    // Four answers: the folders down to .Skype/acc, then its main.db.
    int answers = 0;
    auto detection = detect_databases([&] { return ++answers <= 4; }, places);
    std::vector<std::vector<std::string>> lists;
    for (const auto& list : detection) lists.push_back(list);
    EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{{real(home / ".Skype/acc/main.db")}}));
    EXPECT_FALSE(detection.next());
}

// The records a detection worker posted, for waiting on from the test.
class Posted {
public:
    void add(WorkRecord record) {
        std::lock_guard lock(m_mutex);
        m_records.push_back(std::move(record));
        m_changed.notify_all();
    }
    // Counts done records since the start, so a second search has to wait for 2. The predicate is
    // checked under the lock, so a record posted before the wait is not missed; if 60 seconds pass
    // without enough of them, the result is false.
    bool wait_for_done(size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
            size_t done = 0;
            for (const auto& r : m_records) done += r.has("done");
            return done >= count;
        });
    }
    std::vector<WorkRecord> records() {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<WorkRecord> m_records;
};

std::vector<std::string> filenames(const std::vector<WorkRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records)
        if (auto names = r.get<std::vector<std::string>>("filenames"))
            out.insert(out.end(), names->begin(), names->end());
    return out;
}

TEST_F(DetectionTest, WorkerPostsEachDatabaseOnceAndTheCount) {
    Posted posted;
    DetectDatabaseThread worker([&](WorkRecord r) { posted.add(std::move(r)); }, places);
    worker.work(WorkRecord().set("start", true));
    ASSERT_TRUE(posted.wait_for_done(1));

    auto records = posted.records();
    EXPECT_EQ(filenames(records), (std::vector<std::string>{real(home / ".Skype/acc/main.db"),
                                                            real(home / "AppData/Roaming/Skype/acc2/MAIN.DB"),
                                                            real(work / "any-name.sqlite")}));
    EXPECT_TRUE(records.back().value_or("done", false));
    // The default of -1 makes a missing count fail. It is 3, not 5: the repeats from the
    // overlapping roots are not counted.
    EXPECT_EQ(records.back().value_or<int64_t>("count", -1), 3);
    EXPECT_FALSE(records.back().has("error"));
}

TEST_F(DetectionTest, StopWorkStillPostsTheCountAndANewSearchRuns) {
    Posted posted;
    // The callback needs the worker it is passed to, so it goes through a pointer that is set
    // before work starts the first search.
    DetectDatabaseThread* self = nullptr;
    bool stop_on_first = true;  // only read and written on the worker thread after start
    DetectDatabaseThread worker(
        [&](WorkRecord r) {
            if (r.has("filenames") && stop_on_first) {
                stop_on_first = false;
                self->stop_work();
            }
            posted.add(std::move(r));
        },
        places);
    self = &worker;
    worker.work(WorkRecord());
    ASSERT_TRUE(posted.wait_for_done(1));
    auto first = posted.records();
    EXPECT_EQ(first.back().value_or<int64_t>("count", -1), 1);

    worker.work(WorkRecord());
    ASSERT_TRUE(posted.wait_for_done(2));
    // The new search starts over: the stop no longer holds, and the path found in the first run is
    // counted again, or this would be 2.
    EXPECT_EQ(posted.records().back().value_or<int64_t>("count", -1), 3);
}

TEST_F(DetectionTest, StopWithDroppedResultsPostsOnlyTheCount) {
    Posted posted;
    DetectDatabaseThread* self = nullptr;
    DetectDatabaseThread worker(
        [&](WorkRecord r) {
            if (r.has("filenames")) self->stop_work(true);
            posted.add(std::move(r));
        },
        places);
    self = &worker;
    worker.work(WorkRecord());
    ASSERT_TRUE(posted.wait_for_done(1));
    auto records = posted.records();
    ASSERT_EQ(records.size(), 2u);  // the first folder's paths, then the count alone
    EXPECT_EQ(records.back().value_or<int64_t>("count", -1), 1);
}

struct SqliteFileCase {
    std::string name;
    std::string kind;  // "sqlite", "empty", "text", "none"
    bool expected;
};

void PrintTo(const SqliteFileCase& c, std::ostream* os) { *os << c.name << " (" << c.kind << ")"; }

class IsSqliteFile : public ::testing::TestWithParam<SqliteFileCase> {};

TEST_P(IsSqliteFile, NeedsTheNameTheSizeAndTheHeader) {
    test::TempDir dir;
    const auto& c = GetParam();
    fs::path path = dir / c.name;
    if (c.kind == "sqlite") make_sqlite(path, "CREATE TABLE t (id INTEGER)");
    if (c.kind == "empty") test::write_file(path, "");
    // Long enough to have a header, but SQLite files start with "SQLite format 3", so one
    // character decides.
    if (c.kind == "text") test::write_file(path, "SQLite format 2\n and then some more bytes");
    EXPECT_EQ(is_sqlite_file(path), c.expected);
    EXPECT_EQ(is_sqlite_file(c.name, dir.path()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Detection, IsSqliteFile,
    ::testing::Values(SqliteFileCase{"x.db", "sqlite", true}, SqliteFileCase{"X.DB", "sqlite", true},
                      SqliteFileCase{"x.db", "empty", false}, SqliteFileCase{"x.sqlite", "sqlite", false},
                      SqliteFileCase{"x.db", "text", false}, SqliteFileCase{"x.db", "none", false}));

TEST(IsSkypeDatabase, NeedsAllThreeTablesAndLogsWhenAsked) {
    test::TempDir dir;
    make_skype(dir / "skype.db");
    make_sqlite(dir / "partial.db",
                "CREATE TABLE Accounts (id INTEGER); CREATE TABLE Messages (id INTEGER);");
    EXPECT_TRUE(is_skype_database("skype.db", dir.path()));

    auto log_path = dir / "test.log";
    log::add_file_handler(log_path);
    // Conversations is missing, and the error from the query ends up in the log. The false in the
    // next call turns logging off, so missing.db must not show up there.
    EXPECT_FALSE(is_skype_database(dir / "partial.db"));
    EXPECT_FALSE(is_skype_database(dir / "missing.db", std::nullopt, false));
    log::remove_handlers();
    std::string text = test::read_file(log_path);
    EXPECT_NE(text.find("\tError checking file " + (dir / "partial.db").string() +
                        ".\nOperationalError: no such table: Conversations\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("missing.db"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "missing.db"));  // checking never creates a file
}

TEST(FindDatabases, YieldsTheSqliteFilesOfTheTree) {
    test::TempDir dir;
    make_sqlite(dir / "a/b.db", "CREATE TABLE t (id INTEGER)");
    make_sqlite(dir / "a/c/d.DB", "CREATE TABLE t (id INTEGER)");
    make_sqlite(dir / "a/c/e.sqlite", "CREATE TABLE t (id INTEGER)");
    test::write_file(dir / "f.db", "text");
    std::vector<fs::path> found;
    for (const auto& path : find_databases(dir.path())) found.push_back(path);
    // e.sqlite is a real database but has the wrong extension, and f.db has the right one but no
    // SQLite content; the extension may be in upper or lower case.
    EXPECT_EQ(found, (std::vector<fs::path>{dir / "a/b.db", dir / "a/c/d.DB"}));
}

TEST(MakeDbPath, SafeNameWithHashWhenChanged) {
    test::TempDir dir;
    EXPECT_EQ(make_db_path("john", dir.path()), dir / "john.main.db");
    // The colon is not kept in the file name, and the hash of the full name is added so that
    // live:john and livejohn get different files. john needs no change and gets no hash.
    EXPECT_EQ(make_db_path("live:john", dir.path()),
              dir / ("livejohn_" + hash_hex(hash_string("live:john")) + ".main.db"));
    EXPECT_NE(make_db_path("live:john", dir.path()), make_db_path("livejohn", dir.path()));

    // Without a folder argument the path goes under VarDirectory. The setting would outlive this
    // test, so reset puts it back for later ones.
    conf::set("VarDirectory", (dir / "var").string());
    EXPECT_EQ(make_db_path("john"), dir / "var/john.main.db");
    conf::reset();
}

}  // namespace
}  // namespace parlaverse
