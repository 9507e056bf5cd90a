/*
 * Checks the layout of each file before constructing a SkypeDatabase on it, so a file refused
 * there is never opened as one. Both kinds of failure print their line here and come back as null,
 * which the list version turns into an absent result.
 */
#include "cli/databases.h"

#include <fmt/format.h>

#include <filesystem>

#include "cli/console.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "db/sqlite.h"
#include "search/detection.h"

namespace fs = std::filesystem;

namespace parlaverse::cli {

std::optional<std::string> foreign_database(const std::string& path) {
    if (auto why = foreign_database_reason(path)) return "Error: " + *why;
    return std::nullopt;
}

std::shared_ptr<SkypeDatabase> open_database(const std::string& file, bool read_only) {
    if (auto why = foreign_database(file)) {
        log::error("{}", *why);
        output(*why);
        return nullptr;
    }
    try {
        return std::make_shared<SkypeDatabase>(file, true, false, read_only);
    } catch (const std::exception& e) {
        output(fmt::format("Error opening {}: {}", file, format_exc(e)));
        return nullptr;
    }
}

std::optional<std::vector<std::shared_ptr<SkypeDatabase>>> open_databases(
    const std::vector<std::string>& files, bool read_only) {
    std::vector<std::shared_ptr<SkypeDatabase>> dbs;
    for (const auto& file : files) {
        auto db = open_database(file, read_only);
        // The message is already printed; leaving here destroys dbs and with it this function's
        // hold on the databases opened before.
        if (!db) return std::nullopt;
        dbs.push_back(std::move(db));
    }
    return dbs;
}

}  // namespace parlaverse::cli
