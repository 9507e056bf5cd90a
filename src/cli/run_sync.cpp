// The sync command: brings databases up to date from the online service,
// creating them when missing, with a progress bar per chat.

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "cli/console.h"
#include "cli/databases.h"
#include "cli/runners.h"
#include "cli/sync_support.h"
#include "core/conf.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "live/session.h"

namespace fs = std::filesystem;

namespace parlaverse::cli {

namespace {

// Reads a non-empty line, asking again for an empty one; throws at the end of input.
std::string ask_line(const std::string& prompt) {
    while (true) {
        output(prompt, "");
        std::string line;
        if (!std::getline(std::cin, line)) throw Error("EOFError", "EOF when reading a line");
        // Judged after trimming, so a line of blanks alone is asked for again.
        std::string text(trim(line));
        if (!text.empty()) return text;
    }
}

// The line of a failed login, with its reason when one is known.
std::string failed_login_line(const std::optional<std::string>& failure) {
    // Ends in exactly one added full stop at most: no reason gives "live.", the reason "Wrong
    // password" gives "live: Wrong password.", and a reason that already ends with a full stop is
    // left as it is.
    return "\nFailed to log in to Skype live" + (failure ? ": " + *failure : std::string(".")) +
           (failure && !failure->ends_with(".") ? "." : "");
}

std::string count_text(const std::string& word, int64_t count) {
    PluralOptions options;
    options.sep = true;
    return plural(word, count, options);
}

// Prints the sync's progress records: a pulsing bar per chat while its
// messages come, summaries at the ends of steps.
class SyncPrinter {
public:
    // Keeps a reference to the database, which therefore has to outlive the printer.
    SyncPrinter(SkypeDatabase& db, std::string file, bool terminal)
        : m_db(db), m_file(std::move(file)), m_terminal(terminal) {}
    ~SyncPrinter() {
        // Covers a sync that ends before the closing chats record has stopped the bar.
        if (m_bar) m_bar->stop();
    }

    // Takes the records of the login's progress callback, and also the error record that
    // sync_databases builds when populate throws. Returns true in every case, errors included: a
    // failure is kept in m_failed and read through failed().
    bool operator()(const WorkRecord& record) {
        if (const auto* error = record.get<std::string>("error")) {
            m_failed = true;
            if (m_bar) m_bar->stop();
            output("\nError syncing chat history: " + *error);
            return true;
        }
        std::string action = record.value_or<std::string>("action", "");
        std::string table = record.value_or<std::string>("table", "");
        if (action == "populate" && table == "chats") {
            on_chats(record);
        } else if (action == "populate" && table == "messages") {
            on_messages(record);
        } else if (action == "info") {
            if (const auto* message = record.get<std::string>("message")) {
                ensure_bar();
                m_bar->set_afterword(" " + *message);
                // With both an index and a count there is real progress to show, so the bar stops
                // pulsing and fills up. Otherwise only its text changes.
                if (record.has("index") && record.has("count")) {
                    m_bar->set_pulse(false);
                    m_bar->set_max(static_cast<double>(record.value_or<int64_t>("count", 0)));
                    m_bar->set_value(static_cast<double>(record.value_or<int64_t>("index", 0)));
                }
                m_bar->update();
            }
        }
        return true;
    }

    /// Whether an error was reported.
    bool failed() const { return m_failed; }

private:
    // The bar is made at the first record that needs one, so that nothing is drawn before there is
    // something to show. Later calls keep the same bar, even a stopped one.
    void ensure_bar() {
        if (m_bar) return;
        ProgressBar::Options options;
        options.pulse = true;
        options.interval = 0.05;
        options.is_static = !m_terminal;
        m_bar = std::make_unique<ProgressBar>(options);
        m_bar->start();
    }

    void on_chats(const WorkRecord& record) {
        // Only a start record without a chat opens the whole step and gets the heading.
        if (record.value_or("start", false) && !record.has("chat")) {
            output("\nSynchronizing chats...");
            return;
        }
        // What is left is the summary at the end of the step; records in between print nothing.
        if (!record.value_or("end", false)) return;
        if (m_bar) {
            m_bar->set_pulse(false);
            m_bar->set_value(100);
            m_bar->set_afterword(" Complete.");
            m_bar->update();
            m_bar->stop();
        }
        int64_t count = record.value_or<int64_t>("count", 0);
        int64_t added = record.value_or<int64_t>("new", 0);
        int64_t messages_new = record.value_or<int64_t>("message_count_new", 0);
        int64_t messages_updated = record.value_or<int64_t>("message_count_updated", 0);
        // With 12 chats of which 2 are new, 30 new messages and 4 updated, the line reads
        // "Synchronized 12 chats (2 new) in main.db: 30 new messages in total, 4 updated." A count
        // of 0 gives plain "chats" without a number.
        std::string chats = count ? plural("chat", count) : "chats";
        output("\n\nSynchronized " + chats + (added ? " (" + std::to_string(added) + " new)" : "") + " in " + m_file +
               ": " + plural("new message", messages_new) + " in total" +
               (messages_updated ? ", " + std::to_string(messages_updated) + " updated" : "") + ".");
        int64_t contacts_new = record.value_or<int64_t>("contact_count_new", 0);
        int64_t contacts_updated = record.value_or<int64_t>("contact_count_updated", 0);
        std::vector<std::string> parts;
        if (contacts_new) parts.push_back(count_text("new contact", contacts_new));
        if (contacts_updated) parts.push_back(count_text("contact", contacts_updated) + " updated");
        // There are at most two parts, new and updated contacts, and no line at all when both
        // counts are 0.
        if (!parts.empty()) output(parts.size() > 1 ? parts[0] + ", " + parts[1] + "." : parts[0] + ".");
    }

    std::string chat_title(const std::string& identity) {
        // The identity stands in when the lookup finds no chat or throws: a missing title must not
        // stop the sync.
        std::string title = identity;
        try {
            auto chats = m_db.get_conversations({}, {}, {identity}, true, false);
            if (!chats.empty()) title = chats.front()->title_long_lc;
        } catch (...) {
        }
        if (m_terminal) {
            std::string cut = utf8_prefix(title, 25);
            // The sizes are in bytes but differ only when something was cut off. A title that
            // ended in a quotation mark gets it back after the dots, so that the quotes stay
            // paired.
            if (cut.size() < title.size()) title = cut + ".." + (title.back() == '"' ? "\"" : "");
        }
        return title;
    }

    // Handles the three stages of one chat: a start record sets title and bar, records in between
    // update the counts, and an end record writes the result. The later stages use the title kept
    // from the start.
    void on_messages(const WorkRecord& record) {
        std::string identity = record.value_or<std::string>("chat", "");
        int64_t added = record.value_or<int64_t>("new", 0);
        int64_t updated = record.value_or<int64_t>("updated", 0);
        if (record.value_or("start", false)) {
            std::string title = chat_title(identity);
            ensure_bar();
            // Undoes the pause that the end of the previous chat left on the bar.
            m_bar->set_pause(false);
            m_bar->set_pulse(true);
            // Chats are told apart by identity: two chats may share a title, and
            // each must show its own start line.
            bool changed = identity != m_identity;
            m_identity = identity;
            m_title = title;
            m_bar->set_afterword(" Synchronizing " + title + (m_terminal ? "" : "..."));
            // A repeated start for the same chat does not force out a second start line.
            if (changed) m_bar->update();
            return;
        }
        // Without a start record there is neither a bar nor a title to report on.
        if (!m_bar) return;
        if (record.value_or("end", false)) {
            std::string counts;
            if (added || updated)
                counts = ": " + std::to_string(added) + " new" + (updated ? ", " + std::to_string(updated) + " updated" : "");
            m_bar->set_afterword(" Synchronized " + m_title + counts + ".");
            m_bar->update();
            // Keeps the finished line still until the next chat starts.
            m_bar->set_pause(true);
            // Moving to a new line keeps the result of a chat that changed on the screen. The line
            // of an unchanged chat is left for the next one to draw over.
            if (m_terminal && (added || updated)) output();
            return;
        }
        std::string counts;
        if (added) counts += ", " + std::to_string(added) + " new";
        if (updated) counts += ", " + std::to_string(updated) + " updated";
        m_bar->set_afterword(" Synchronizing " + m_title + counts + ".");
        if (!m_terminal) return;  // plain lines only at the start and end of a chat
        m_bar->update(std::nullopt, false);
    }

    // Used only to look up chat titles.
    SkypeDatabase& m_db;
    std::string m_file;
    bool m_terminal;
    // Null until ensure_bar is first called, so each use outside it has to check or call
    // ensure_bar first.
    std::unique_ptr<ProgressBar> m_bar;
    std::string m_title;
    // The chat of the latest start record; empty before the first one.
    std::string m_identity;
    // Once set it stays set, so one error marks the whole sync of the file as failed.
    bool m_failed = false;
};

}  // namespace

// The command line goes before the environment variable, and a variable that is set but empty
// counts as not given.
std::optional<std::string> given_password(const Arguments& args) {
    if (auto password = args.text("password")) return password;
    const char* env = std::getenv("PARLAVERSE_PASSWORD");
    if (env && *env) return std::string(env);
    return std::nullopt;
}

// Passwords by username, held in memory for the life of the process. Callers get a reference to
// the one map, so a password entered for one file also serves later files of the same account.
std::map<std::string, std::string>& remembered_passwords() {
    static std::map<std::string, std::string> passwords;
    return passwords;
}

// Runs with the default options.
int run_sync(const std::vector<std::string>& files, const Arguments& args) {
    return sync_databases(files, args, SyncOptions{});
}

// Takes each file through the same steps: find username and password, open or create the database,
// log in, store settings, then populate under a SyncPrinter. A problem with one file sets failed
// and moves on to the next, and the result is 1 if any file failed.
int sync_databases(const std::vector<std::string>& files, const Arguments& args, const SyncOptions& sync_options) {
    // Questions follow --no-terminal alone: output sent to a file still leaves
    // a person at the keyboard. The bar also needs standard output on a terminal.
    const bool interactive = !args.no_terminal;
    const bool terminal = interactive && !conf::get_bool("IsCLINonTerminal");
    std::map<std::string, std::string>& passwords = remembered_passwords();
    // Every file is tried; any that could not be synced fails the command.
    bool failed = false;
    for (const auto& file : files) {
        const std::string path = real_path(file).string();
        std::error_code ec;
        // Has to be noted before the database is opened, because opening creates a missing file.
        // Later steps use it to choose first settings and to remove a new file after a failed
        // login.
        const bool existed = fs::exists(path, ec);
        output("\nSynchronizing " + file + " from live.");

        std::optional<std::string> username = args.text("username");
        std::optional<std::string> password = given_password(args);
        // The order is command line, environment, then a password entered earlier in this process
        // for the same username. The one stored in the configuration comes last, and is not used
        // at all when the user wants to be asked.
        if (!password && username && passwords.count(*username)) password = passwords[*username];
        const bool asking = args.flag("ask_password") && interactive;
        if (!password && !asking) password = conf::get_stored_password(path);

        // Tested before anything is created, so a run that cannot ask questions leaves no empty
        // database behind.
        if (!existed && !interactive && !(username && password)) {
            output("Username or password not given, skip creating " + file + ".");
            failed = true;
            continue;
        }
        if (existed) {
            // Only a file that was already there can belong to something else. It is turned down
            // before SkypeDatabase opens it.
            if (auto why = foreign_database(path)) {
                log::error("{}", *why);
                output(*why);
                failed = true;
                continue;
            }
        }
        if (!existed && !username) username = ask_line(file + " does not exist, enter Skype username: ");

        std::unique_ptr<SkypeDatabase> db;
        try {
            db = std::make_unique<SkypeDatabase>(path, true, !existed);
        } catch (const std::exception& e) {
            output(fmt::format("Error opening {}: {}", file, format_exc(e)));
            failed = true;
            continue;
        }
        // The account recorded in the database wins over the username from the command line.
        if (db->username() && !db->username()->empty()) username = *db->username();
        while ((!username || username->empty()) && interactive)
            username = ask_line(file + " does not contain account information, enter Skype username: ");
        // Looked up a second time because the username may only now be known, from the database or
        // from the answer.
        if (!password && !asking && username && passwords.count(*username)) password = passwords[*username];
        // Only files that already existed can end here: a missing file without both values was
        // skipped above.
        if (!interactive && !(username && password)) {
            output("Username or password not given, skip syncing " + file + ".");
            failed = true;
            continue;
        }

        // The pointer form of the cast gives null instead of throwing when the live object is of
        // another type.
        auto* login = dynamic_cast<live::SkypeLogin*>(&db->live());
        if (!login) {
            output(failed_login_line(std::nullopt));
            failed = true;
            continue;
        }
        std::optional<std::string> failure;
        // Allows five tries per file, and none when the login is already active.
        for (int attempt = 0; attempt < 5 && !login->is_logged_in(); ++attempt) {
            bool asked = false;
            // A password already known is tried first without a question. After a failure the
            // reason is shown and a new password is asked for, so a wrong stored password costs
            // one try and four are left.
            if (interactive && (args.flag("ask_password") || !password || failure)) {
                if (failure) output(*failure);
                password = get_password(*username);
                asked = true;
            }
            if (password) passwords[*username] = *password;
            // Written once for each password tried, without a line end, so that the outcome
            // follows on the same line.
            if (attempt == 0 || asked) output("Logging in to Skype as '" + *username + "'...", "");
            try {
                login->login(username, password, true, true);
                if (login->is_logged_in()) output(" success!");
            } catch (const std::exception& e) {
                // Kept for the next question and for the final line if no try succeeds.
                failure = format_exc(e);
                output();
                // Without a person to ask, the same password would only fail again.
                if (!interactive) break;
            }
            // There is nothing to try again with when no password is known.
            if (!login->is_logged_in() && !password) break;
        }

        // Copied now because the path is still needed after the database object has been
        // destroyed.
        const std::string db_path = db->filename();
        if (!login->is_logged_in() && !existed) {
            // The file was made for this sync, which wrote nothing into it.
            db->close();
            // The object goes before its files do: an open file cannot be removed on Windows.
            db.reset();
            std::error_code remove_error;
            // Takes away the database and the side files SQLite may keep next to it. Those that do
            // not exist are passed over.
            for (const char* suffix : {"", "-journal", "-wal", "-shm"})
                fs::remove(db_path + suffix, remove_error);
            output(failed_login_line(failure));
            failed = true;
            continue;
        }
        // Settings are saved for a new database or a newly stored password. Options given for an
        // existing database do not by themselves lead to the save below.
        bool write_settings = !existed;
        if (!existed) conf::set_login_option(db_path, "sync_older", false);
        // Requires a successful login, so a password that was turned down is never stored.
        if (login->is_logged_in() && password && args.flag("store_password")) {
            try {
                conf::remember_password(db_path, *password);
                write_settings = true;
            } catch (const std::exception& e) {
                // Failing to store the password is reported, but the sync goes on.
                output(format_exc(e));
            }
        }
        // A plain sync leaves out the options and the chat selection of the command line.
        if (!sync_options.plain) {
            // An option that was not given has no value here, and the setting stays as it was.
            if (auto contacts = args.tristate("sync_contacts")) conf::set_login_option(db_path, "sync_contacts", *contacts);
            // A new database keeps the false set above, whatever the command line says.
            if (existed)
                if (auto older = args.tristate("sync_older")) conf::set_login_option(db_path, "sync_older", *older);
        }
        if (write_settings) conf::save();

        // Only an existing database gets this far without a login, and unlike a new one it stays
        // on disk.
        if (!login->is_logged_in()) {
            output(failed_login_line(failure));
            failed = true;
            continue;
        }
        std::vector<std::string> identities;
        if (!sync_options.plain && (!args.list("chats").empty() || !args.list("authors").empty())) {
            for (const auto& chat : db->get_conversations(args.list("chats"), args.list("authors")))
                identities.push_back(chat->identity);
            // An empty selection must not widen into a sync of everything.
            if (identities.empty()) {
                output("\nNo chats in " + file + " match the given names.");
                db->close();
                // A selection without a match skips the file but does not count as a failure.
                continue;
            }
        }
        output();
        SyncPrinter printer(*db, file, terminal);
        // The callback refers to the printer, a local of this round of the loop, so it must be
        // taken off again before the round ends.
        login->set_progress([&printer](const WorkRecord& record) { return printer(record); });
        try {
            login->populate(identities);
        } catch (const std::exception& e) {
            log::exception("Error syncing chat history.", e);
            // An exception is turned into an error record, so it is printed like an error reported
            // by the sync itself and also sets the printer's failed flag.
            WorkRecord error;
            error.set("error", format_exc(e));
            printer(error);
        }
        // Reached after an exception too, since the catch above does not leave the loop.
        login->set_progress(nullptr);
        if (printer.failed()) failed = true;
        db->close();
    }
    return failed ? 1 : 0;
}

}  // namespace parlaverse::cli
