// The create command run as a process: a blank database, one from an export
// archive in both forms, and the failures that must leave no file behind.
#include <gtest/gtest.h>

#include <chrono>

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

    // Without a source: the usage line and which argument is missing.
    r = run({"create", "z.db"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: parlaverse create [-h]", 0), 0u) << r.err;
    EXPECT_TRUE(
        r.err.ends_with("\nparlaverse create: error: one of the arguments -i/--input -u/--username is "
                        "required\n"))
        << r.err;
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
    // What the archive held that the database did not get is said, with why.
    EXPECT_NE(tar.out.find("\nSkipped 1 conversation of the service's own (such as its call log) with "),
              std::string::npos)
        << tar.out;
    EXPECT_NE(tar.out.find(" events that are not messages (such as history-disclosure notices). Folded 9 "
                           "earlier versions of edited messages into the messages they edit.\n"),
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

// A disk that runs out of room part-way (a file size limit, which the kernel
// reports as a write error once the signal is ignored) ends the import with
// status 1 and leaves no database, no shared files folder, no temporary file.
TEST_F(CreateTest, AnImportIntoADiskThatFillsUpFailsAndLeavesNothing) {
    auto gen = test::run_generator(
        {"-o", (dir / "gen.db").string(), "--export-archive", (dir / "arch").string(), "-q"});
    ASSERT_EQ(gen.status, 0) << gen.err;
    ASSERT_EQ(run({"--no-terminal", "create", "-i", "arch/export.tar", "whole.db"}).status, 0);
    ASSERT_EQ(run({"create", "-u", "me", "blank.db"}).status, 0);
    auto kib = (fs::file_size(dir / "blank.db") + fs::file_size(dir / "whole.db")) / 2 / 1024;

    std::vector<std::string> args = {
        "/bin/bash",
        "-c",
        "trap '' XFSZ; ulimit -f " + std::to_string(kib) + "; exec \"$0\" \"$@\"",
        PARLAVERSE_BIN,
        "--no-terminal",
        "create",
        "-i",
        "arch/export.tar",
        "new.db"};
    auto r = test::run_process(
        args, {{"XDG_CONFIG_HOME", (dir / "config").string()}, {"HOME", dir.path().string()}}, "",
        dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Error"), std::string::npos) << r.err;
    for (const char* name :
         {"new.db", "new.db files", "new.db.part", "new.db.part files", "new.db.part-journal"})
        EXPECT_FALSE(fs::exists(dir / name)) << name;
}

// Killed at any moment, create leaves either nothing under the output's name
// or the finished database; a rerun replaces what the killed run left.
TEST_F(CreateTest, AKilledImportNeverLeavesAHalfMadeDatabase) {
    auto gen = test::run_generator({"-o", (dir / "gen.db").string(), "--messages", "6000", "--export-archive",
                                    (dir / "arch").string(), "-q"});
    ASSERT_EQ(gen.status, 0) << gen.err;
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"--no-terminal", "create", "-i", "arch/export.tar", "whole.db"}).status, 0);
    auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const int64_t messages = count(dir / "whole.db", "messages");

    std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", (dir / "config").string()},
                                              {"HOME", dir.path().string()}};
    int killed = 0;
    for (double at : {0.05, 0.2, 0.4, 0.6, 0.8, 0.95}) {
        SCOPED_TRACE(at);
        fs::remove(dir / "new.db");
        fs::remove_all(dir / "new.db files");
        killed +=
            test::run_and_kill({PARLAVERSE_BIN, "--no-terminal", "create", "-i", "arch/export.tar", "new.db"},
                               env, static_cast<int>(took.count() * at), dir.path());
        if (fs::exists(dir / "new.db")) {
            EXPECT_EQ(count(dir / "new.db", "messages"), messages);
            EXPECT_FALSE(fs::exists(dir / "new.db-journal"));
        }
    }
    EXPECT_GT(killed, 0);
    fs::remove(dir / "new.db");
    fs::remove_all(dir / "new.db files");
    auto r = run({"--no-terminal", "create", "-i", "arch/export.tar", "new.db"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count(dir / "new.db", "messages"), messages);
    EXPECT_FALSE(fs::exists(dir / "new.db.part"));
    EXPECT_FALSE(fs::exists(dir / "new.db.part files"));
}

}  // namespace
}  // namespace parlaverse
