// The hostile-input corpus of tests/data: every input is built, described in
// its README, and opens (or fails) as the README says. Later components add
// their own behaviours on the same inputs.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/conf.h"
#include "core/log.h"
#include "core/text.h"
#include "db/skype_database.h"
#include "support/fixtures.h"
#include "support/settings.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// Gives each test its own folder with settings inside it. TearDown resets the settings while the
// folder still exists, since dir is destroyed only with the fixture object.
class Corpus : public ::testing::Test {
protected:
    void SetUp() override { settings.emplace(dir.path()); }
    void TearDown() override {
        log::remove_handlers();
        settings.reset();
    }
    test::TempDir dir;
    std::optional<test::IsolatedSettings> settings;
};

// Gives -1 for a missing table or an unknown row count, which no expected count can equal by
// accident.
int64_t count_of(SkypeDatabase& db, const std::string& table) {
    auto info = db.get_table(table);
    return info && info->rows ? *info->rows : -1;
}

// What one input must show. When opens is false the other fields are not looked at, and an empty
// more means no further checks.
struct Expectation {
    bool opens = true;
    bool account = true;  // the account has a Skype name
    bool sound = true;    // integrity check finds nothing
    std::function<void(SkypeDatabase&)> more;
};

// Walks the corpus folder rather than the table of cases, so a new input fails here until it has
// both a row in the README and an entry below.
TEST_F(Corpus, EveryInputIsDescribedAndOpensAsDescribed) {
    std::string readme = test::read_file(test::corpus_dir() / "README.md");
    const std::map<std::string, Expectation> cases = {
        {"hostile-bodies.db",
         {true, true, true,
          [](SkypeDatabase& db) {
              // Counts are written against a base of 400 messages, the number also expected of
              // quoted-names.db; this input has 16 more, 416 in all.
              EXPECT_EQ(count_of(db, "messages"), 400 + 16);
              // Values that are not UTF-8 arrive as valid text, nothing dropped.
              auto cursor = db.execute(
                  "SELECT id, body_xml, from_dispname FROM Messages WHERE id BETWEEN 90100 AND 90199");
              // An ASSERT inside a lambda leaves only the lambda, so the loop still goes on to the
              // next input.
              ASSERT_TRUE(cursor);
              size_t big = 0;
              while (auto row = cursor->next()) {
                  for (const auto& v : row->values())
                      EXPECT_TRUE(is_valid_utf8(v.text())) << row->get("id").text();
                  big = std::max(big, row->get("body_xml").text().size());
              }
              // The largest body must come back at exactly 2 MiB, 2097152 bytes; a shortened one
              // would make this smaller.
              EXPECT_EQ(big, 2u * 1024 * 1024);
          }}},
        {"odd-timestamps.db",
         {true, true, true, [](SkypeDatabase& db) { EXPECT_EQ(count_of(db, "messages"), 410); }}},
        {"null-columns.db",
         {true, false, true,
          [](SkypeDatabase& db) {
              // The row exists but its Skype name is NULL, which is why this case expects an
              // account yet no id.
              ASSERT_TRUE(db.account().has_value()) << "the all-NULL account row is read";
              EXPECT_TRUE(db.account()->get("skypename").is_null());
              EXPECT_EQ(count_of(db, "messages"), 403);
          }}},
        {"missing-tables.db",
         {true, true, true,
          [](SkypeDatabase& db) {
              EXPECT_EQ(db.get_tables().size(), 3u);
              EXPECT_FALSE(db.get_table("contacts").has_value());
              EXPECT_EQ(*db.id(), "old.timer");
          }}},
        {"shared-files-escape.db",
         {true, true, true, [](SkypeDatabase& db) { EXPECT_EQ(count_of(db, "_shared_files_"), 5); }}},
        {"quoted-names.db",
         {true, true, true,
          [](SkypeDatabase& db) {
              // These names hold quotes and semicolons, so they are found only if queries quote
              // them as identifiers. The unchanged 400 messages show that the DROP TABLE inside a
              // name did not run as a statement.
              EXPECT_EQ(count_of(db, "odd \"name\" table"), 2);
              EXPECT_EQ(count_of(db, "x; DROP TABLE Messages; --"), 1);
              EXPECT_EQ(count_of(db, "messages"), 400);
              EXPECT_EQ(db.get_table_rows("Таблица").size(), 1u);
          }}},
        {"calls-text-ids.db",
         {true, true, true,
          [](SkypeDatabase& db) {
              // The number of calls with conv_dbid below 93000 is read from the database instead
              // of being fixed here; exactly three more must exist. With 12 such calls the total
              // has to be 15.
              EXPECT_EQ(
                  count_of(db, "calls"),
                  3 + static_cast<int64_t>(db.execute("SELECT COUNT(*) FROM Calls WHERE conv_dbid < 93000")
                                               ->next()
                                               ->values()[0]
                                               .integer()));
          }}},
        {"not-skype.db",
         {true, false, true,
          [](SkypeDatabase& db) {
              // A sound SQLite file without an account still opens; it just has no id.
              EXPECT_FALSE(db.account().has_value());
              EXPECT_EQ(db.get_tables().size(), 2u);
          }}},
        {"not-sqlite.db", {false, false, false, nullptr}},
        {"truncated.db", {false, false, false, nullptr}},
    };
    for (const auto& name : test::corpus_names()) {
        SCOPED_TRACE(name);
        // The name must stand in backquotes as a whole table cell, as in "| `truncated.db` |", so
        // a mention in running text does not count.
        EXPECT_NE(readme.find("| `" + name + "` |"), std::string::npos) << "not described in README.md";
        auto it = cases.find(name);
        // Has to be an ASSERT, as the next line would otherwise read through the end iterator.
        ASSERT_NE(it, cases.end()) << "no expectation for " << name;
        const Expectation& e = it->second;
        fs::path file = test::corpus_file(name, dir / "open");
        if (!e.opens) {
            try {
                // The failure is expected from the constructor itself, as an Error of kind
                // DatabaseError; another exception type would escape this handler and fail the
                // test.
                SkypeDatabase db(file, false);
                ADD_FAILURE() << "opened";
            } catch (const Error& error) {
                EXPECT_EQ(error.kind(), "DatabaseError");
            }
            continue;
        }
        SkypeDatabase db(file, false);
        db.get_tables();
        EXPECT_EQ(db.id().has_value(), e.account);
        EXPECT_EQ(db.check_integrity().empty(), e.sound);
        if (e.more) e.more(db);
    }
}

}  // namespace
}  // namespace parlaverse
