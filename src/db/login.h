#pragma once
// What a database needs of its online-service login: whether it is logged in
// and where its token file lies. The online module supplies the real login
// through set_login_factory; until then every database has one that is never
// logged in and has no token file.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace parlaverse {

class SkypeDatabase;

class SkypeLoginBase {
public:
    virtual ~SkypeLoginBase() = default;
    virtual bool is_logged_in() const { return false; }
    /// The login's token file, absent until a login.
    virtual std::optional<std::filesystem::path> token_path() const { return std::nullopt; }
    /// Logs in to the online service with the password; throws Error on
    /// failure. Without an online module there is nothing to log in to.
    virtual void login(const std::string& /*password*/) {
        throw Error("LoginError", "Logging in to Skype online is not available in this build.");
    }
    /// The bytes of shared content on the online service, or absent.
    virtual std::optional<std::string> get_api_content(const std::string& /*url*/, const std::string& /*category*/) {
        return std::nullopt;
    }
};

using LoginFactory = std::function<std::unique_ptr<SkypeLoginBase>(SkypeDatabase&)>;

/// Sets what creates the login object of each database opened from now on.
void set_login_factory(LoginFactory factory);
std::unique_ptr<SkypeLoginBase> make_login(SkypeDatabase& db);

}  // namespace parlaverse
