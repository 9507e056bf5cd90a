// The create command run as a process: a blank database, one from an export
// archive in both forms, and the failures that must leave no file behind.
#include <gtest/gtest.h>

#include "db/sqlite.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

class CreateTest : public ::testing::Test {
protected:
    test::ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), PARLAVERSE_BIN);
        std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", (dir / "config").string()},
                                                  {"XDG_DATA_HOME", (dir / "data").string()},
                                                  {"HOME", dir.path().string()}};
        return test::run_process(args, env, "", dir.path());
    }
    int64_t count(const fs::path& db, const std::string& table) {
        Connection c(db, Connection::Mode::ReadOnly);
        return c.execute("SELECT COUNT(*) FROM " + table).fetch_all().at(0).values().at(0).integer();
    }
    test::TempDir dir;
};

TEST_F(CreateTest, ABlankDatabaseHasTheAccountAndNothingElse) {
    auto r = run({"create", "-u", "alice", "x.db"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Created blank database " + fs::canonical(dir / "x.db").string() + " for user alice.\n");
    EXPECT_EQ(count(dir / "x.db", "accounts"), 1);
    EXPECT_EQ(count(dir / "x.db", "conversations"), 0);
    EXPECT_EQ(count(dir / "x.db", "messages"), 0);

    r = run({"create", "z.db"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Not enough arguments.\n");
    EXPECT_FALSE(fs::exists(dir / "z.db"));
}

TEST_F(CreateTest, AnArchiveInBothFormsMakesTheSameDatabase) {
    auto gen = test::run_generator(
        {"-o", (dir / "gen.db").string(), "--export-archive", (dir / "arch").string(), "-q"});
    ASSERT_EQ(gen.status, 0) << gen.err;
    auto tar = run({"--no-terminal", "create", "-i", "arch/export.tar", "tar.db"});
    ASSERT_EQ(tar.status, 0) << tar.out << tar.err;
    auto json = run({"--no-terminal", "create", "--input", "arch/messages.json", "json.db"});
    ASSERT_EQ(json.status, 0) << json.out << json.err;

    std::string path = fs::canonical(dir / "tar.db").string();
    EXPECT_NE(tar.out.find("Created new database " + path + " from Skype export archive arch/export.tar."),
              std::string::npos)
        << tar.out;
    // The summary names chats, messages and shared files in that order.
    EXPECT_NE(
        tar.out.find("username 'giorgos.papadopoulos', with 20 chats and 355 messages and 17 shared files."),
        std::string::npos)
        << tar.out;
    for (const char* table : {"conversations", "messages", "participants", "contacts", "_shared_files_"})
        EXPECT_EQ(count(dir / "tar.db", table), count(dir / "json.db", table)) << table;

    // An existing file is left as it is.
    auto size = fs::file_size(dir / "tar.db");
    auto again = run({"create", "-i", "arch/export.tar", "tar.db"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, path + " already exists.\n");
    EXPECT_EQ(fs::file_size(dir / "tar.db"), size);
}

TEST_F(CreateTest, AFailedImportLeavesNoFileBehind) {
    // The first chat's file is stored before the end of the file turns out broken.
    std::string docid = "0-aaaaaaaaaaaaaaaaaaaaaaaa";
    test::write_file(dir / "media" / (docid + ".json"), R"({"filename": "a.png"})");
    test::write_file(dir / "media" / (docid + ".1.png"), "png");
    test::write_file(
        dir / "broken.json",
        R"({"userId": "8:me", "conversations": [{"id": "8:bob", "MessageList": [{"id": "1", )"
        R"("from": "8:bob", "originalarrivaltime": "2020-01-01T00:00:00.000Z", )"
        R"("messagetype": "RichText/UriObject", "content": "<URIObject uri=\"https://x/objects/)" +
            docid + R"(\"/>"}]}, {"id": "8:carol", "MessageList": [{"id": "2",)");
    auto r = run({"create", "-i", "broken.json", "new.db"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("JSONDecodeError"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "new.db"));
    EXPECT_FALSE(fs::exists(dir / "new.db files"));

    r = run({"create", "-i", "missing.tar", "new.db"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "new.db"));
}

}  // namespace
}  // namespace parlaverse
