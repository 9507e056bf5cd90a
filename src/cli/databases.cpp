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
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec) return std::nullopt;
    if (is_skype_database(path, std::nullopt, false)) return std::nullopt;
    std::vector<std::string> tables;
    try {
        Connection connection(path, Connection::Mode::ReadOnly);
        auto cursor = connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'");
        while (auto row = cursor.next()) tables.push_back(ascii_lower(row->values()[0].text()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (tables.empty()) return std::nullopt;
    std::string shown = fs::absolute(path).lexically_normal().string();
    // The newer client keeps versioned tables (messagesv12, conversationsv14)
    // with JSON in nsp_data: nothing of it maps onto the old tables.
    for (const auto& table : tables)
        if (table.starts_with("messagesv") || table.starts_with("conversationsv"))
            return "Error: " + shown +
                   " is a database of the newer Skype client, which cannot be read; the account's history "
                   "can be read from the service's export archive with: create -i ARCHIVE NEW.db";
    return "Error: " + shown +
           " is not a Skype database (it lacks the Accounts, Conversations and Messages tables).";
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
        if (!db) return std::nullopt;
        dbs.push_back(std::move(db));
    }
    return dbs;
}

}  // namespace parlaverse::cli
