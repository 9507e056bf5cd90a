// The create command: a new blank database for a user name, or one filled
// from the online service's export archive.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "cli/console.h"
#include "cli/runners.h"
#include "cli/sync_support.h"
#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "core/util.h"
#include "db/pending_database.h"
#include "db/skype_database.h"
#include "live/skype_export.h"

namespace fs = std::filesystem;

namespace parlaverse::cli {

namespace {

using Counts = std::map<std::string, int64_t>;

// "1,234 chats, 5 messages, 1 shared file": each count on its key without
// the final letter, "_" read as a space.
std::string format_counts(const Counts& counts, const std::string& sep) {
    PluralOptions options;
    options.sep = true;
    std::string out;
    for (const auto& [key, count] : counts) {
        std::string word = key.substr(0, key.size() - 1);
        for (char& c : word)
            if (c == '_') c = ' ';
        out += (out.empty() ? "" : sep) + plural(word, count, options);
    }
    return out;
}

// What the archive held that the database did not get, and why; empty when
// nothing was left out.
std::string skipped_text(const Counts& skipped) {
    PluralOptions options;
    options.sep = true;
    auto count = [&](const char* key) {
        auto it = skipped.find(key);
        return it == skipped.end() ? int64_t(0) : it->second;
    };
    std::vector<std::string> parts;
    if (int64_t n = count("service_chats"))
        parts.push_back(plural("conversation", n, options) + " of the service's own (such as its call log)" +
                        (count("service_chat_messages")
                             ? " with " + plural("message", count("service_chat_messages"), options)
                             : ""));
    if (int64_t n = count("unreadable_chats"))
        parts.push_back(plural("conversation", n, options) + " that could not be read (see the log)");
    if (int64_t n = count("other_events"))
        parts.push_back(plural("event", n, options) +
                        (n == 1 ? " that is not a message (such as a history-disclosure notice)"
                                : " that are not messages (such as history-disclosure notices)"));
    if (int64_t n = count("unreadable_messages"))
        parts.push_back(plural("message", n, options) + " that could not be read (see the log)");
    std::string text = parts.empty() ? "" : "Skipped " + join(parts, ", ") + ".";
    if (int64_t n = count("edit_versions"))
        text += (text.empty() ? "" : " ") + std::string("Folded ") + plural("earlier version", n, options) +
                " of edited messages into the messages they edit.";
    return text;
}

void store_password(const std::string& path, const std::string& password) {
    conf::remember_password(path, password);
    conf::save();
}

int create_blank(const std::string& path, const std::string& username, const Arguments& args) {
    log::info("Creating new blank database {} for user '{}'.", path, username);
    {
        // Made under a temporary name: a failure or a kill leaves nothing
        // under the final one.
        PendingDatabase pending(path);
        SkypeDatabase db(pending.path().string(), true, true);
        db.ensure_schema();
        Row account;
        account.set("skypename", Value(username));
        account.set("is_permanent", Value(1));
        db.insert_account(account);
        db.close();
        pending.commit();
    }
    output("Created blank database " + path + " for user " + username + ".");
    if (given_password(args) || args.flag("ask_password")) {
        SyncOptions options;
        options.plain = true;
        return sync_databases({path}, args, options);
    }
    return 0;
}

int create_from_archive(const std::string& path, const std::string& input, const Arguments& args) {
    std::string username = live::export_get_account(input).value_or("");
    std::optional<std::string> password = given_password(args);
    if (!password && args.flag("ask_password") && args.flag("store_password"))
        password = get_password(username);

    // The database and its shared files are made under temporary names and
    // renamed only once the import is whole.
    PendingDatabase pending(path);
    live::SkypeExport db(input, pending.path());
    log::info("Creating new database {} from Skype export {}, user '{}'.", path, input, username);
    output();
    ProgressBar::Options options;
    options.pulse = true;
    options.interval = 0.05;
    options.is_static = conf::get_bool("IsCLINonTerminal");
    options.afterword = " Importing " + input;
    ProgressBar bar(options);
    bar.start();

    std::mutex mutex;
    Counts counts, skipped;
    auto progress = [&](const WorkRecord& record) {
        if (const Counts* c = record.get<Counts>("counts")) {
            std::lock_guard lock(mutex);
            counts = *c;
            if (const Counts* s = record.get<Counts>("skipped")) skipped = *s;
            // The ticker redraws; plain-line output shows only the final counts.
            bar.set_afterword(" Imported " + format_counts(counts, ", ") + ".");
        }
        return true;
    };
    try {
        db.export_read(progress);
    } catch (const std::exception& e) {
        bar.stop();
        output();
        log::exception(fmt::format("Error importing Skype export archive {}.", input), e);
        // A folder shared with other databases keeps all but this import's
        // files; a folder of the new database's own goes with it.
        if (!pending.has_own_share_folder()) {
            try {
                db.delete_shared_files();
            } catch (...) {
            }
        }
        db.close();
        pending.discard();
        throw;
    }
    bar.set_pulse(false);
    bar.set_value(options.max);
    bar.update();
    bar.stop();
    std::string account = db.id().value_or(username);
    db.close();
    pending.commit();
    const std::string& filename = path;
    if (password && args.flag("store_password")) store_password(filename, *password);

    std::error_code ec;
    auto size = fs::file_size(filename, ec);
    output("\n\nCreated new database " + filename + " from Skype export archive " + input + ".");
    output("Database size " + format_bytes(static_cast<double>(ec ? 0 : size)) + ", username '" + account +
           "', with " + format_counts(counts, " and ") + ".");
    if (std::string text = skipped_text(skipped); !text.empty()) output(text);
    return 0;
}

}  // namespace

int run_create(const std::vector<std::string>& files, const Arguments& args) {
    auto input = args.text("input");
    auto username = args.text("username");
    // The parser turns these away with the usage line; a caller of its own gets the status alone.
    if ((!input && !username) || files.empty()) return 2;
    std::string path = real_path(files.front()).string();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) {
        output(path + " already exists.");
        return 1;
    }
    if (!input) return create_blank(path, *username, args);
    return create_from_archive(path, *input, args);
}

}  // namespace parlaverse::cli
