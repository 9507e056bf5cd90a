#pragma once
// A new database made from a login to the online service: the login runs
// first without a database, then the file is made with the Skype tables and
// the account's own profile. The sync that fills it is the database page's.

#include <filesystem>
#include <string>

namespace parlaverse::live {

/// Logs in as username and makes the database at path with the logged-in
/// account saved into it (an existing file is replaced). A failed login
/// throws an Error of kind "LoginFailed" whose message is the login's own
/// one-line failure; any other failure removes the file and is passed on.
void create_online_database(const std::string& username, const std::string& password,
                            const std::filesystem::path& path);

}  // namespace parlaverse::live
