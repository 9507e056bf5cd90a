#pragma once
// Opening the databases a command is given: files that are SQLite but not a
// Skype database of the layout this program reads are told apart from
// databases without data, and every failure becomes one printed line.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/skype_database.h"

namespace parlaverse::cli {

/// A line naming the file when it is an SQLite file of another layout (the
/// newer client's, or another program's); absent when the command can go on
/// with it: a Skype database, a missing or empty file or one without tables
/// (to be made or filled), or a file that is not SQLite at all (opening it
/// gives its own error).
std::optional<std::string> foreign_database(const std::string& path);

/// Opens every file (read-only when asked) after foreign_database; on the
/// first failure prints its line and returns absent, having opened nothing
/// for good.
std::optional<std::vector<std::shared_ptr<SkypeDatabase>>> open_databases(
    const std::vector<std::string>& files, bool read_only = false);

/// Opens one file as open_databases does; a failure prints its line and
/// gives null.
std::shared_ptr<SkypeDatabase> open_database(const std::string& file, bool read_only = false);

}  // namespace parlaverse::cli
