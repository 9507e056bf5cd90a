// The sync command, and create going on to sync, run as processes against
// the local stand-in service: plain-line mode, failed logins, and a
// terminal where the password is asked once for two databases.
#include <gtest/gtest.h>

#include "core/json.h"
#include "db/sqlite.h"
#include "standin.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// Each test starts with its own temporary folder and its own service. Commands run as child
// processes with that folder as working directory, so a relative name such as new.db lands in dir,
// where count() and the file checks look for it.
class SyncCommandTest : public ::testing::Test {
protected:
    // Seeds one private chat and one group chat, then writes the settings file that points the
    // program at this service.
    void SetUp() override {
        service.set_profile({{"displayname", "Me Myself"}});
        service.add_user({{"id", "alice"}, {"displayname", "Alice Adams"}});
        // Gives three messages: numbers 0 and 2 come from alice and number 1 from me. With the
        // single Welcome in the team chat that makes 2 chats and 4 messages, the totals the tests
        // below expect.
        for (int i = 0; i < 3; ++i)
            service.add_message("8:alice", {{"from", i % 2 ? "8:me" : "8:alice"}, {"content", "Hi " + std::to_string(i)}});
        service.add_chat("19:team@thread.skype", {{"topic", "Team"}, {"members", {"8:me", "8:alice"}}});
        service.add_message("19:team@thread.skype", {{"from", "8:alice"}, {"content", "Welcome"}});

        std::string ini = "[*]\n";
        // Values go through json_text so that they are quoted and escaped, and are read back as
        // the same texts.
        for (const auto& [name, value] : service.settings()) ini += name + " = " + json_text(value) + "\n";
        // Keeps the login token inside the temporary folder, where the tests look for
        // var/me.token.
        ini += "VarDirectory = " + json_text((dir / "var").string()) + "\n";
        ini += "LiveSyncRateLimit = 1000000\nLiveSyncRateWindow = 1\nLiveSyncRetryDelay = 0\n";
        test::write_file(dir / "test.ini", ini);
    }

    // Points the home and XDG folders into the temporary folder, so a run neither reads nor
    // changes the settings of whoever runs the tests.
    std::map<std::string, std::string> env(const std::map<std::string, std::string>& extra = {}) {
        std::map<std::string, std::string> e = {{"XDG_CONFIG_HOME", (dir / "config").string()},
                                                {"XDG_DATA_HOME", (dir / "data").string()},
                                                {"HOME", dir.path().string()}};
        // Applied last, so an entry in extra replaces a default of the same name.
        for (const auto& [k, v] : extra) e[k] = v;
        return e;
    }
    // Puts the program and its settings file ahead of the given arguments, so the subcommand
    // follows the --config-file option. The vector is taken by value, so the caller's own stays as
    // it was.
    std::vector<std::string> command(std::vector<std::string> args) {
        args.insert(args.begin(), {PARLAVERSE_BIN, "--config-file", (dir / "test.ini").string()});
        return args;
    }
    test::ProcessResult run(std::vector<std::string> args, const std::map<std::string, std::string>& extra = {}) {
        return test::run_process(command(std::move(args)), env(extra), "", dir.path());
    }
    // Opens the database read-only, so that counting cannot alter what is being checked. The table
    // name is joined into the SQL because a bound parameter cannot stand for an identifier; pass
    // only literal names.
    int64_t count(const std::string& db, const std::string& table) {
        Connection c(dir / db, Connection::Mode::ReadOnly);
        return c.execute("SELECT COUNT(*) FROM " + table).fetch_all().at(0).values().at(0).integer();
    }

    test::TempDir dir;
    standin::StandIn service;
};

// The steps share new.db and depend on their order: the three failing runs must leave no file
// behind, or the first good run would not report both chats as new.
TEST_F(SyncCommandTest, PlainLinesWithAndWithoutCredentials) {
    // A file left unsynced, for want of credentials or a login, fails the command.
    auto skip = run({"sync", "--no-terminal", "new.db"});
    EXPECT_EQ(skip.status, 1) << skip.err;
    // Compares the whole output, so an extra line printed before the refusal would fail here too.
    EXPECT_EQ(skip.out, "\nSynchronizing new.db from live.\nUsername or password not given, skip creating new.db.\n");
    EXPECT_FALSE(fs::exists(dir / "new.db"));

    // A failed login says why, and takes away the file it made for nothing.
    auto wrong = run({"sync", "--no-terminal", "-u", "me", "-p", "wrong", "new.db"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find("Logging in to Skype as 'me'..."), std::string::npos) << wrong.out;
    EXPECT_NE(wrong.out.find("\nFailed to log in to Skype live: "), std::string::npos) << wrong.out;
    EXPECT_FALSE(fs::exists(dir / "var" / "me.token"));
    EXPECT_FALSE(fs::exists(dir / "new.db"));
    // Nothing normally listens on port 1 of the loopback address, so the login fails at connecting
    // rather than at the password.
    test::write_file(dir / "unreachable.ini",
                     "[*]\nLiveLoginUrl = \"http://127.0.0.1:1\"\n"
                     "LiveSyncRetryDelay = 0\n");
    // Calls run_process directly, as run() would put test.ini, with its working service addresses,
    // into the command.
    auto unreachable = test::run_process({PARLAVERSE_BIN, "--config-file", (dir / "unreachable.ini").string(),
                                          "sync", "--no-terminal", "-u", "me", "-p", "secret", "new.db"},
                                         env(), "", dir.path());
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_NE(unreachable.out.find("\nFailed to log in to Skype live: "), std::string::npos)
        << unreachable.out;
    // Leaves out the first letter so that both "Connect" and "connect" match.
    EXPECT_NE(unreachable.out.find("onnect"), std::string::npos) << unreachable.out;
    EXPECT_FALSE(fs::exists(dir / "new.db"));

    auto first = run({"sync", "--no-terminal", "-u", "me", "-p", "secret", "new.db"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("Logging in to Skype as 'me'... success!"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("\nSynchronizing chats...\n"), std::string::npos) << first.out;
    // 3 messages with alice and 1 in the team chat make the 4.
    EXPECT_NE(first.out.find("Synchronized 2 chats (2 new) in new.db: 4 new messages in total."), std::string::npos)
        << first.out;
    EXPECT_EQ(count("new.db", "messages"), 4);
    // Closing the database removed the token, as the login is not stored.
    EXPECT_FALSE(fs::exists(dir / "var" / "me.token"));

    // The password from the environment; the account from the database.
    service.add_message("8:alice", {{"from", "8:alice"}, {"content", "Later"}});
    auto second = run({"sync", "--no-terminal", "new.db"}, {{"PARLAVERSE_PASSWORD", "secret"}});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    // Only the chat with alice gained a message, so the unchanged team chat is not counted among
    // the synchronized ones.
    EXPECT_NE(second.out.find("Synchronized 1 chat in new.db: 1 new message in total."), std::string::npos)
        << second.out;
    // The 4 stored by the first run and the 1 new: had the second run stored old messages again,
    // the count would be higher.
    EXPECT_EQ(count("new.db", "messages"), 5);
}

// Two chats of one title, one after the other, each show their start and
// end lines: nothing reads as one chat synced twice.
TEST_F(SyncCommandTest, ChatsOfOneTitleAreReportedEachOnItsOwn) {
    for (const char* id : {"19:first@thread.skype", "19:second@thread.skype"}) {
        service.add_chat(id, {{"topic", "Game night"}, {"members", {"8:me", "8:alice"}}});
        service.add_message(id, {{"from", "8:alice"}, {"content", std::string("In ") + id}});
    }
    auto r = run({"sync", "--no-terminal", "-u", "me", "-p", "secret", "games.db"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Start and end line stand in one text, so they must follow each other directly, with no line
    // of the other chat between them.
    const std::string start =
        "\nSynchronizing group chat \"Game night\"...\nSynchronized group chat \"Game night\": 1 new.\n";
    size_t first = r.out.find(start);
    ASSERT_NE(first, std::string::npos) << r.out;
    // Searching from first + 1 skips the match already found, so this passes only when the pair of
    // lines appears a second time.
    EXPECT_NE(r.out.find(start, first + 1), std::string::npos) << r.out;
    // The two chats from SetUp() and the two made here; merging chats by title would give 3.
    EXPECT_EQ(count("games.db", "conversations"), 4);
}

// An empty file is a database yet to be made, not a foreign one.
TEST_F(SyncCommandTest, AnEmptyFileIsSyncedLikeANewOne) {
    test::write_file(dir / "empty.db", "");
    auto r = run({"sync", "--no-terminal", "-u", "me", "-p", "secret", "empty.db"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count("empty.db", "messages"), 4);
}

TEST_F(SyncCommandTest, CreateWithPasswordGoesOnToSync) {
    auto r = run({"create", "-u", "me", "-p", "secret", "y.db"});
    // Has to stop the test on failure: fs::canonical below throws when y.db does not exist.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Created blank database " + fs::canonical(dir / "y.db").string() + " for user me."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(count("y.db", "accounts"), 1);
    EXPECT_EQ(count("y.db", "messages"), 4);
}

// Runs without --no-terminal, for two databases of one user. The helper holds a single prompt and
// its answer, and the output is then searched for a second prompt.
TEST_F(SyncCommandTest, TerminalAsksThePasswordOncePerUser) {
    // The database paths are absolute because, unlike run(), this call passes no working
    // directory.
    auto r = test::run_in_terminal(command({"sync", "-u", "me", (dir / "a.db").string(), (dir / "b.db").string()}), env(),
                                   {{"Enter Skype password for 'me': ", "secret"}});
    ASSERT_EQ(r.status, 0) << r.out;
    size_t first = r.out.find("Enter Skype password for 'me': ");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Enter Skype password for 'me': ", first + 1), std::string::npos) << r.out;
    // The output holds what the terminal showed, so a password echoed while typed would be found
    // in it.
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << "the password was echoed";
    EXPECT_EQ(count("a.db", "messages"), 4);
    EXPECT_EQ(count("b.db", "messages"), 4);
}

}  // namespace
}  // namespace parlaverse
