/*
 * Checks how settings are found, read, typed, changed and saved. A test usually writes one or more
 * INI files, calls load(), reads or sets values, then calls save() and looks at the text on disk.
 * Two places compete, the user's folder and the program's, and several tests fix which of them is
 * read and which is written. The settings are shared by the whole process, so the fixture resets
 * them before and after each test and points the folders into a temporary one.
 */
#include "core/conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

class ConfTest : public ::testing::Test {
protected:
    // The folder variables are set before reset() and load(), so that default paths such as
    // VarDirectory resolve inside the temporary folder. The program folder is created too, since
    // the first save is expected to go there.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        fs::create_directories(app_dir());
        conf::reset(app_dir());
    }
    // Drops the values and the program folder of this test, which would otherwise stay in force
    // for whatever runs next in the process.
    void TearDown() override { conf::reset(); }

    fs::path app_dir() const { return dir / "app"; }
    fs::path app_file() const { return app_dir() / "parlaverse.ini"; }
    // Tried before app_file() when both exist.
    fs::path user_file() const { return dir / "config" / "parlaverse" / "parlaverse.ini"; }

    test::TempDir dir;
};

TEST_F(ConfTest, NoFileGivesDefaultsAndFirstSaveGoesToProgramFolder) {
    conf::load();
    EXPECT_EQ(conf::get("WindowSize"), Json::array({1080, 710}));
    EXPECT_EQ(conf::get_int("MaxSearchMessages"), 500);
    EXPECT_EQ(conf::get_path("VarDirectory"), dir / "data" / "parlaverse");
    EXPECT_EQ(conf::get_path("LogFile"), dir / "data" / "parlaverse" / "parlaverse.log");
    // Nothing has been set, so the value in force and the default must agree, resolved path
    // included.
    EXPECT_EQ(conf::get_default("LogFile"), conf::get("LogFile"));

    conf::save();
    ASSERT_TRUE(fs::exists(app_file()));
    EXPECT_FALSE(fs::exists(user_file()));
    std::string text = test::read_file(app_file());
    // With start position 0, rfind can match only at the beginning, which makes this a "starts
    // with" check.
    EXPECT_EQ(text.rfind("# Parlaverse configuration written on ", 0), 0u);
    // Settings that are not optional are written even at their defaults, in order of name and
    // directly below the section line.
    EXPECT_NE(text.find("\n[*]\nConsoleHistoryCommands = []\nDBDoBackup = false\n"), std::string::npos);
    EXPECT_NE(text.find("\nWindowSize = [1080, 710]\n\n"), std::string::npos);
    EXPECT_EQ(text.find("MaxSearchMessages"), std::string::npos);  // optional, at its default
    struct stat st {};
    ASSERT_EQ(::stat(app_file().c_str(), &st), 0);
    // The mask leaves only the permission bits; the file must be readable and writable by its
    // owner alone, as it can hold login data.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfTest, UnwritableProgramFolderSavesToUserFolder) {
    // A program "folder" below a plain file cannot be written, even by root.
    test::write_file(dir / "plain", "x");
    // Replaces the program folder chosen in SetUp(), and must come before load().
    conf::reset(dir / "plain" / "app");
    conf::load();
    conf::save();
    EXPECT_TRUE(fs::exists(user_file()));
}

TEST_F(ConfTest, ExistingUserFileIsAlwaysTheOneWritten) {
    test::write_file(user_file(), "[*]\nDBDoBackup = true\n");
    test::write_file(app_file(), "[*]\nDBDoBackup = false\n");
    conf::load();
    EXPECT_TRUE(conf::get_bool("DBDoBackup"));  // the user file is read first
    conf::set("RecentFiles", Json::array({"/x.db"}));
    conf::save();
    EXPECT_NE(test::read_file(user_file()).find("RecentFiles = [\"/x.db\"]"), std::string::npos);
    // The program's file keeps its exact text: saving writes to one place only.
    EXPECT_EQ(test::read_file(app_file()), "[*]\nDBDoBackup = false\n");
}

TEST_F(ConfTest, OptionalSettingWrittenOnlyWhileChanged) {
    conf::load();
    conf::set("MaxSearchMessages", 42);
    conf::save();
    EXPECT_NE(test::read_file(app_file()).find("\nMaxSearchMessages = 42\n"), std::string::npos);
    // 500 is the default, so setting it by hand has the same effect as never having changed it,
    // and the line disappears from the file.
    conf::set("MaxSearchMessages", 500);
    conf::save();
    EXPECT_EQ(test::read_file(app_file()).find("MaxSearchMessages"), std::string::npos);
}

TEST_F(ConfTest, ValuesReadBackAsWrittenAndNonJsonAsText) {
    test::write_file(app_file(),
                     "[*]\n"
                     "WindowSize = [900, 600]\n"
                     "LogFile = C:\\Users\\me\\log.txt\n"
                     "HistoryZoom = 1.5\n"
                     "Unknown = 5\n"
                     "SQLWindowTexts = {\"/a.db\": \"SELECT 1\"}\n");
    conf::load();
    EXPECT_EQ(conf::get("WindowSize"), Json::array({900, 600}));
    // The unquoted path is not valid JSON, so the raw text is kept, with its backslashes
    // untouched.
    EXPECT_EQ(conf::get("LogFile"), "C:\\Users\\me\\log.txt");
    EXPECT_DOUBLE_EQ(conf::get_double("HistoryZoom"), 1.5);
    // A name that is not a known setting reads as null, although the file gives it a value.
    EXPECT_TRUE(conf::get("Unknown").is_null());
    EXPECT_EQ(conf::get("SQLWindowTexts")["/a.db"], "SELECT 1");
}

// Neither value has the type asked for: "yes please" is no JSON and stays a text, and "many" is a
// JSON text where a number is wanted. The typed reads then give false and 500 instead of failing.
TEST_F(ConfTest, WrongTypeFallsBackToDefaultForTypedReads) {
    test::write_file(app_file(), "[*]\nDBDoBackup = yes please\nMaxSearchMessages = \"many\"\n");
    conf::load();
    EXPECT_FALSE(conf::get_bool("DBDoBackup"));
    EXPECT_EQ(conf::get_int("MaxSearchMessages"), 500);
}

TEST_F(ConfTest, ListReadKeepsTextsAndFallsBackToDefaultForOtherValues) {
    // A single text is not taken as a list of one; the whole default list is used.
    test::write_file(app_file(), "[*]\nSharedContentHosts = \"example.com\"\n");
    conf::load();
    const std::vector<std::string> defaults = {"api.asm.skype.com", "experimental.asm.skype.com"};
    EXPECT_EQ(conf::get_strings("SharedContentHosts"), defaults);
    // Inside a real list, entries that are not texts are skipped one by one: 5 and null go, the
    // two hosts stay in order.
    conf::set("SharedContentHosts", Json::array({"a.example", 5, nullptr, "b.example"}));
    EXPECT_EQ(conf::get_strings("SharedContentHosts"), (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_TRUE(conf::get_strings("Unknown").empty());
}

TEST_F(ConfTest, FileThatDoesNotParseLeavesEveryDefault) {
    // The repeated name makes the whole text invalid, so even its first, readable line has no
    // effect.
    test::write_file(user_file(), "[*]\nDBDoBackup = true\nDBDoBackup = true\n");
    test::write_file(app_file(), "[*]\nMaxSearchMessages = 7\n");
    conf::load();
    EXPECT_FALSE(conf::get_bool("DBDoBackup"));
    EXPECT_EQ(conf::get_int("MaxSearchMessages"), 500);  // later candidates are not tried
}

TEST_F(ConfTest, GivenFileIsTheOnlyOneReadAndWritten) {
    auto given = dir / "elsewhere" / "my.ini";
    test::write_file(given, "[*]\nMaxRecentFiles = 3\n");
    test::write_file(user_file(), "[*]\nMaxSearchHistory = 9\n");
    conf::load(given);
    EXPECT_EQ(conf::get_int("MaxRecentFiles"), 3);
    // The 9 in the user file is ignored and the default holds, as a given file replaces the search
    // for candidates.
    EXPECT_EQ(conf::get_int("MaxSearchHistory"), 500);
    EXPECT_TRUE(conf::get_bool("ConfigFileStatic"));
    // With a given file, variable data defaults to a var folder below the program folder, not to
    // the XDG data folder as in the first test.
    EXPECT_EQ(conf::get_path("LogFile"), app_dir() / "var" / "parlaverse.log");
    conf::save();
    EXPECT_NE(test::read_file(given).find("MaxRecentFiles = 3"), std::string::npos);
    EXPECT_EQ(test::read_file(user_file()), "[*]\nMaxSearchHistory = 9\n");
    EXPECT_FALSE(fs::exists(app_file()));
}

TEST_F(ConfTest, LoginFlagsKeepOnlyWhatDiffersAndClearTogether) {
    conf::load();
    const std::string db = "/data/main.db";
    conf::set_login_option(db, "store", true);
    conf::set_login_option(db, "auto", true);
    conf::set_login_option(db, "sync", true);
    conf::set_login_option(db, "sync_older", false);
    // Here sync_older is stored as false because a missing flag counts as true; the other flags
    // are stored when true.
    EXPECT_EQ(conf::get_login(db), Json::parse(R"({"store": true, "auto": true, "sync": true, "sync_older": false})"));

    conf::set_login_option(db, "auto", false);  // drops sync too
    EXPECT_EQ(conf::get_login(db), Json::parse(R"({"store": true, "sync_older": false})"));
    conf::set_login_option(db, "sync_older", true);  // true is assumed when absent
    conf::set_login_option(db, "store", false);
    EXPECT_EQ(conf::get_login(db), Json::object());
    // When the last differing flag goes, the database's entry goes with it, so no empty object is
    // left under its path.
    EXPECT_FALSE(conf::get("Login").contains(db));

    conf::save();
    EXPECT_NE(test::read_file(app_file()).find("\nLogin = {}\n"), std::string::npos);
}

TEST_F(ConfTest, OlderPasswordFormIsReadButNeverWrittenBack) {
    // "secret" in the older form, made with the key of the LegacyPasswordKey setting.
    std::string key = conf::get_string("LegacyPasswordKey");
    std::string mixed;
    std::string password = "secret";
    // XORs each byte with the key, starting over at the key's beginning when it runs out. Applying
    // the same step again restores the text. The key must not be empty, as its size is the
    // divisor.
    for (size_t i = 0; i < password.size(); ++i) mixed += static_cast<char>(password[i] ^ key[i % key.size()]);
    std::string encoded;
    {
        // Base64 by hand keeps this test independent of the code under test.
        static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string bytes = mixed;
        // Turns 3 bytes into 4 symbols of 6 bits each. The 6 bytes of "secret" make two full
        // groups, so 8 symbols and no padding.
        for (size_t i = 0; i < bytes.size(); i += 3) {
            // The cast to unsigned char matters: a byte of 0x80 or more in a signed char would be
            // negative and set the higher bits of v.
            unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
            if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
            if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
            encoded += A[(v >> 18) & 63];
            encoded += A[(v >> 12) & 63];
            encoded += i + 1 < bytes.size() ? A[(v >> 6) & 63] : '=';
            encoded += i + 2 < bytes.size() ? A[v & 63] : '=';
        }
    }
    test::write_file(app_file(), "[*]\nLogin = {\"/x.db\": {\"password\": \"" + encoded + "\"}}\n");
    conf::load();
    EXPECT_EQ(conf::deobfuscate(encoded), "secret");
    EXPECT_EQ(conf::get_stored_password("/x.db"), "secret");
    // Text that cannot be decoded gives an empty password and no exception.
    EXPECT_EQ(conf::deobfuscate("not base64!"), "");
    conf::save();
    std::string text = test::read_file(app_file());
    // Neither the encoded value nor a field named password may survive the save, though it was
    // readable after loading.
    EXPECT_EQ(text.find(encoded), std::string::npos);
    EXPECT_EQ(text.find("password"), std::string::npos);
}

}  // namespace
}  // namespace parlaverse
