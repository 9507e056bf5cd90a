// Runs against the real Secret Service that the test script starts; skipped
// when none was started for the run.
#include "core/secret_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/conf.h"
#include "core/text.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// Gives each test its own database path and settings in a temporary folder. The database file
// itself is not created: the path only serves as the key of the login.
class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("PARLAVERSE_SECRET_SERVICE"))
            GTEST_SKIP() << "no Secret Service started for this run (make test starts one)";
        fs::create_directories(dir / "app");
        settings.emplace(dir.path(), dir / "app");
        db = (dir / "main.db").string();
    }
    // Also runs after a skipped SetUp, when the optional is empty and reset() does nothing. The
    // settings go before the folder they were built on.
    void TearDown() override { settings.reset(); }

    test::TempDir dir;
    // Optional because the settings can be built only once the app folder exists.
    std::optional<test::IsolatedSettings> settings;
    std::string db;
};

TEST_F(SecretStoreTest, RememberLookupForget) {
    EXPECT_FALSE(conf::get_stored_password(db).has_value());
    conf::remember_password(db, "pässword");
    EXPECT_EQ(conf::get_login(db), Json::parse(R"({"store": true})"));
    EXPECT_EQ(conf::get_stored_password(db), "pässword");
    EXPECT_EQ(secret_store::lookup("Parlaverse", db), "pässword");

    conf::save();
    EXPECT_EQ(test::read_file(dir / "app" / "parlaverse.ini").find("pässword"), std::string::npos);
    // The password must not appear with its non-ASCII letter as a JSON escape either.
    EXPECT_EQ(test::read_file(dir / "app" / "parlaverse.ini").find("p\\u00e4ssword"), std::string::npos);

    conf::forget_password(db);
    EXPECT_FALSE(secret_store::lookup("Parlaverse", db).has_value());
}

TEST_F(SecretStoreTest, ClearingStoreForgetsThePassword) {
    conf::remember_password(db, "one");
    // Turning the option off must also remove the entry already in the store, not just change the
    // settings.
    conf::set_login_option(db, "store", false);
    EXPECT_FALSE(secret_store::lookup("Parlaverse", db).has_value());
    EXPECT_FALSE(conf::get_stored_password(db).has_value());
}

TEST_F(SecretStoreTest, SaveMovesOlderFormIntoTheStoreWhenStoreIsSet) {
    std::string key = conf::get_string("LegacyPasswordKey");
    std::string password = "older one";
    std::string mixed;
    // Builds the older form: each byte is XORed with the key, which repeats when the password is
    // longer, and the result is base64 encoded.
    for (size_t i = 0; i < password.size(); ++i) mixed += static_cast<char>(password[i] ^ key[i % key.size()]);
    Json login = Json::object();
    login[db] = {{"store", true}, {"password", b64encode(mixed)}};
    conf::set("Login", login);

    conf::save();
    EXPECT_EQ(secret_store::lookup("Parlaverse", db), "older one");
    EXPECT_EQ(conf::get_login(db), Json::parse(R"({"store": true})"));
    // Looks for the field name rather than the value, so a password left in encoded form would be
    // found as well.
    EXPECT_EQ(test::read_file(dir / "app" / "parlaverse.ini").find("password"), std::string::npos);
    // The Secret Service outlives the temporary folder, so the entry is removed by hand.
    conf::forget_password(db);
}

}  // namespace
}  // namespace parlaverse
