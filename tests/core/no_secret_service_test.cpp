// Runs with the session bus pointing nowhere: remembering must fail with a
// clear error and leave no trace of the password anywhere.
#include <gtest/gtest.h>

#include "core/conf.h"
#include "core/error.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

TEST(NoSecretService, RememberFailsAndWritesNothing) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    ::unsetenv("DISPLAY");
    test::TempDir dir;
    fs::create_directories(dir / "app");
    test::IsolatedSettings settings(dir.path(), dir / "app");
    std::string db = (dir / "main.db").string();

    try {
        conf::remember_password(db, "hunter2");
        FAIL() << "remembering must fail without a credential store";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), "CredentialStoreError");
        EXPECT_NE(std::string(e.what()).find("could not store the password"), std::string::npos);
    }
    EXPECT_EQ(conf::get_login(db), Json::object());
    EXPECT_FALSE(conf::get_stored_password(db).has_value());
    conf::save();
    EXPECT_EQ(test::read_file(dir / "app" / "parlaverse.ini").find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace parlaverse
