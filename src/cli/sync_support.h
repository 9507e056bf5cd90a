#pragma once
// What the sync and create commands share: the sync steps for a list of
// files, and the passwords typed in this run, asked once per user name.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"

namespace parlaverse::cli {

struct SyncOptions {
    /// Without the chat filter and the contact-update and older-check
    /// options: create's sync of the database it has just made.
    bool plain = false;
};

/// Runs the sync steps on each file; the exit status.
int sync_databases(const std::vector<std::string>& files, const Arguments& args, const SyncOptions& options);

/// The password of the command line, else of the environment variable
/// PARLAVERSE_PASSWORD (which, unlike an argument, the process list does not
/// show); absent when neither gives one.
std::optional<std::string> given_password(const Arguments& args);

/// Passwords entered in this run, by user name.
std::map<std::string, std::string>& remembered_passwords();

}  // namespace parlaverse::cli
