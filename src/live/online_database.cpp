/*
 * Signs in while no database exists yet, so a refused login leaves a file already at the path
 * untouched, and then gives the login object a new file and stores the account's own profile
 * there.
 */
#include "live/online_database.h"

#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "live/client.h"
#include "live/session.h"

namespace fs = std::filesystem;

namespace parlaverse::live {

void create_online_database(const std::string& username, const std::string& password, const fs::path& path) {
    auto login = std::make_unique<SkypeLogin>();
    try {
        // No stored token: the user asked for this account's login just now.
        login->login(username, password, false, false);
    } catch (const std::exception& e) {
        throw Error("LoginFailed", format_exc(e));
    }
    log::info("Creating new Skype database file {} from Skype online for user '{}'.", path.string(), username);
    try {
        login->init_db(path, true);
        // request raises by default, so profile holds a value whenever the next line dereferences
        // it.
        auto profile = login->request("profile", [&] { return login->skype()->profile(); });
        login->save_account(*profile);
    } catch (const std::exception& e) {
        log::exception(fmt::format("Error saving account {}.", quote_repr(username)), e);
        login.reset();  // closes the database before its file goes
        std::error_code ec;
        // The error code keeps a failed removal from replacing the failure being passed on.
        fs::remove(path, ec);
        throw;
    }
}

}  // namespace parlaverse::live
