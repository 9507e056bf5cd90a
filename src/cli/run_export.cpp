// The export and contacts commands: chats of each database into a folder of
// documents or one workbook, and contact lists into one file, with progress
// bars on the console.

#include <algorithm>
#include <filesystem>
#include <memory>

#include "cli/console.h"
#include "cli/databases.h"
#include "cli/runners.h"
#include "core/conf.h"
#include "core/dates.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/contact_stats.h"
#include "db/skype_database.h"
#include "export/chat_export.h"

namespace fs = std::filesystem;

namespace parlaverse::cli {

namespace {

// The database path as progress texts show it: its last 30 characters on a
// terminal, whole under --no-terminal.
std::string progress_path(const std::string& path) {
    // Length is counted in characters, not bytes, so no multi-byte character is cut. The early
    // return also keeps the unsigned chars.size() - 30 below from wrapping around on a short path.
    // A path of 40 characters comes out as "..." and its last 30.
    if (conf::get_bool("IsCLINonTerminal") || char_count(path) <= 30) return path;
    auto chars = utf8_chars(path);
    std::string tail;
    for (size_t i = chars.size() - 30; i < chars.size(); ++i) tail += chars[i];
    return "..." + tail;
}

// A folder or file name from a name template and the database's account.
std::string account_name(const std::string& setting, SkypeDatabase& db) {
    std::map<std::string, std::string> values;
    // Null columns are left out, and the lookups below create an empty entry for a missing key, so
    // a null, a missing and an empty value all take the same fallback.
    if (const auto& account = db.account())
        for (size_t i = 0; i < account->size(); ++i)
            if (!account->values()[i].is_null()) values[account->names()[i]] = account->values()[i].text();
    // Without an account row the file's name stands in, for the name too, so
    // that no folder is named "Export from ".
    if (values["skypename"].empty()) values["skypename"] = fs::path(db.filename()).filename().string();
    // Has to follow the line above, since the name falls back on a skypename that is filled by
    // then.
    if (values["name"].empty()) values["name"] = values["skypename"];
    return safe_filename(fill_name_template(conf::get_string(setting), values));
}

// "Reunion '98", "Game night": names in double quotes, as a person would write them.
std::string name_list(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
    return out;
}

// Absent when the option was not given or its date has no epoch value; the export is then open on
// that side. A fraction of a second is cut off by the cast.
std::optional<int64_t> date_bound(const Arguments& args, const std::string& name) {
    auto date = args.date(name);
    if (!date) return std::nullopt;
    auto seconds = datetime_to_epoch(*date);
    return seconds ? std::optional<int64_t>(static_cast<int64_t>(*seconds)) : std::nullopt;
}

// One line; the trace goes to the log (on standard error with --verbose).
void print_error(const std::string& what, const std::exception& e) {
    log::exception(what + format_exc(e), e);
    output(what + format_exc(e));
}

// Logs in to the online service for downloading shared media, when asked to
// and useful. A given password is tried once; a prompted one up to three
// times, after which the export goes on without.
void login_for_media(SkypeDatabase& db, const Arguments& args, const std::string& format) {
    std::optional<std::string> given = args.text("password");
    bool ask = args.flag("ask_password");
    // Only html goes further: run_export has already turned "xlsx_single" into "xlsx", so neither
    // kind of workbook leads to a login or a prompt.
    if ((!given && !ask) || !db.username() || format != "html") return;
    // Images and audio or video count by their setting alone, other files only when the
    // files_folder flag is given too. With none of them wanted the user is not asked for a
    // password.
    bool wanted = conf::get_bool("SharedImageAutoDownload") ||
                  conf::get_bool("SharedAudioVideoAutoDownload") ||
                  (conf::get_bool("SharedFileAutoDownload") && args.flag("files_folder"));
    if (!wanted) return;
    // The login state is tested before every attempt, so a session already logged in skips the
    // loop and a success ends it. With a wrong given password, attempt 0 fails and attempt 1
    // breaks; with wrong prompted ones, attempts 0, 1 and 2 each ask again.
    for (int attempt = 0; attempt < 3 && !db.live().is_logged_in(); ++attempt) {
        if (given && attempt > 0) break;
        std::string password = given ? *given : get_password(*db.username());
        try {
            db.live().login(password);
        } catch (const std::exception& e) {
            output();
            output(format_exc(e));
            continue;
        }
        // Reached only when login did not throw, so a rejected password is not stored.
        if (args.flag("store_password")) {
            conf::remember_password(db.filename(), password);
            conf::save();
        }
    }
}

}  // namespace

// Exports the databases one after another. An error inside the try block is printed and remembered
// in failed, and the loop goes on with the next database, so one bad export makes the status 1
// without stopping the others.
int run_export(const std::vector<std::string>& files, const Arguments& args) {
    // Every database opens before any export: one that cannot ends the command.
    auto opened = open_databases(files);
    if (!opened) return 1;
    std::vector<std::shared_ptr<SkypeDatabase>>& dbs = *opened;
    bool failed = false;

    std::string format = args.text("format").value_or("html");
    // "xlsx_single" exists only as an option value: from here on it is the format "xlsx" with
    // single set, which gives the target a file name and turns options.multi off.
    bool single = format == "xlsx_single";
    if (single) format = "xlsx";
    std::optional<int64_t> start = date_bound(args, "start_date"), end = date_bound(args, "end_date");
    fs::path output_dir = args.text("output_dir") ? fs::path(*args.text("output_dir")) : fs::current_path();
    std::vector<std::string> chat_names = args.list("chats"), author_names = args.list("authors");
    bool several = dbs.size() > 1;
    bool no_terminal = conf::get_bool("IsCLINonTerminal");

    for (auto& db_ptr : dbs) {
        SkypeDatabase& db = *db_ptr;
        // Stands outside the try block: when the input ends at the password prompt, the exception
        // leaves run_export rather than counting as a failure of this database alone.
        login_for_media(db, args, format);
        // The name comes from the account, so two databases of one account give the same name. The
        // target is therefore worked out inside the loop, when earlier exports are already on
        // disk. It is a file for a single workbook and a folder otherwise.
        std::string name = account_name("ExportDbTemplate", db) + (single ? ".xlsx" : "");
        fs::path target = unique_path(output_dir / name);
        try {
            std::error_code ec;
            fs::create_directories(output_dir, ec);

            // Each part starts with its own space, so a bare comma joins them. With chat Anna and
            // author Bob the line reads: Exporting chats like "Anna", with authors like "Bob" as
            // HTML to the target.
            std::vector<std::string> selection;
            if (!chat_names.empty()) selection.push_back(" like " + name_list(chat_names));
            if (!author_names.empty()) selection.push_back(" with authors like " + name_list(author_names));
            std::string selected;
            for (size_t i = 0; i < selection.size(); ++i) selected += (i ? "," : "") + selection[i];
            std::string from = several ? "from " + db.filename() + " " : "";
            output(fmt::format("Exporting{}{} as {} {}to {}.", selection.empty() ? "" : " chats", selected,
                               ascii_upper(format), from, target.string()));

            auto chats = db.get_conversations(chat_names, author_names);
            std::stable_sort(chats.begin(), chats.end(), [](const ChatPtr& a, const ChatPtr& b) {
                return unicode_lower(a->title) < unicode_lower(b->title);
            });
            // Comes before the sum, which reads each chat's message_count and takes a missing one
            // as 0.
            db.get_conversations_stats(chats);
            int64_t total = 0;
            for (const auto& c : chats) total += c->message_count.value_or(0);

            ProgressBar::Options bar_options;
            // At least 1, so that the bar's range from 0 to max is not empty when there are no
            // messages.
            bar_options.max = static_cast<double>(std::max<int64_t>(total, 1));
            std::string shown = progress_path(db.filename());
            bar_options.afterword = " Exporting " + shown + "...";
            // The total above takes no account of the dates, so with either bound set the bar
            // pulses instead of measuring against a number the export may not reach.
            bar_options.pulse = start || end;
            bar_options.is_static = no_terminal;
            ProgressBar bar(bar_options);
            bar.start();

            ChatExportOptions options;
            options.start = start;
            options.end = end;
            options.multi = !single;
            options.files_folder = args.flag("files_folder");
            // A static bar prints a line on each explicit update, so without a terminal no
            // callback is set. The callback holds a reference to bar, which is declared before
            // options and outlives it.
            if (!no_terminal) options.progress = [&bar](int64_t n) { bar.update(static_cast<double>(n)); };
            ChatExportResult result;
            try {
                result = export_chats(chats, target, format, db, options);
            } catch (...) {
                // The ticker has to end before the outer handler prints the error, or it could
                // redraw over that line.
                bar.stop();
                throw;
            }
            // Chats without messages (in the dates given) make no file: said,
            // so that the count of files agrees with the count of chats.
            int64_t skipped = static_cast<int64_t>(chats.size()) - result.chats;
            // With 5 chats, 3 of them exported and a start date given, this adds that 2 chats
            // without messages in the dates given were skipped.
            std::string skipped_text =
                skipped > 0 ? fmt::format("; skipped {} without messages{}", plural("chat", skipped),
                                          start || end ? " in the dates given" : "")
                            : "";
            PluralOptions thousands;
            thousands.sep = true;
            if (result.chats > 0) {
                bar.set_afterword(fmt::format(
                    " Exported {} in {} from {} to {}{}. ", plural("message", result.messages, thousands),
                    plural("chat", result.chats, thousands), db.filename(), target.string(), skipped_text));
                // Pulsing ends and the value goes to max, whatever count the callback last gave,
                // so the final drawing is a full bar with the text set above. The update comes
                // before stop, and the empty output then ends the bar's line.
                bar.set_pulse(false);
                bar.update(bar_options.max);
                bar.stop();
                output();
                log::info("Exported {} and {} {}to {} as {}.", plural("chat", result.chats),
                          plural("message", result.messages), from, target.string(), ascii_upper(format));
            } else {
                bar.stop();
                output();
                output(fmt::format("No messages to export{}.", several ? " from " + db.filename() : ""));
                // Nothing exported is not a failure, so the status stays as it was. A workbook is
                // removed outright, a folder only when it is empty; the error code keeps a failed
                // removal from throwing.
                std::error_code remove_error;
                if (single)
                    fs::remove(target, remove_error);
                else if (fs::is_directory(target, remove_error) && fs::is_empty(target, remove_error))
                    fs::remove(target, remove_error);
            }
        } catch (const std::exception& e) {
            print_error("Error exporting chats: ", e);
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

// Opens each database only when its turn comes, unlike run_export: one that cannot be opened sets
// the status to 1, and the others are still exported.
int run_contacts(const std::vector<std::string>& files, const Arguments& args) {
    std::string format = args.text("format").value_or("html");
    bool several = files.size() > 1;
    bool no_terminal = conf::get_bool("IsCLINonTerminal");
    bool failed = false;
    for (const auto& file : files) {
        std::shared_ptr<SkypeDatabase> db_ptr = open_database(file);
        if (!db_ptr) {
            failed = true;
            continue;
        }
        SkypeDatabase& db = *db_ptr;
        ProgressBar::Options bar_options;
        std::string shown = progress_path(db.filename());
        bar_options.afterword = " Reading " + shown + "...";
        bar_options.pulse = true;
        bar_options.interval = 0.05;
        bar_options.is_static = no_terminal;
        ProgressBar bar(bar_options);
        bar.start();

        // A given output path is used as it stands, with no extension added; otherwise the file is
        // named after the account, with the format as extension, in the current folder.
        fs::path target = args.text("output")
                              ? fs::path(*args.text("output"))
                              : fs::path(account_name("ExportContactsTemplate", db) + "." + format);
        target = unique_path(target);

        auto chats = db.get_conversations();
        std::vector<ContactPtr> contacts;
        // The account's own row is made into a contact and goes first. The loop below leaves out a
        // contact with the same identity, so the account is not listed twice; without a database
        // id every contact is kept.
        if (const auto& account = db.account()) {
            auto c = std::make_shared<ContactRecord>();
            c->row = *account;
            c->identity = account->get("identity").text();
            c->name = account->get("name").text();
            if (!account->get("phone").is_null()) c->phone = account->get("phone").text();
            c->is_account = true;
            contacts.push_back(c);
        }
        for (const auto& c : db.get_contacts())
            if (!(db.id() && c->identity == *db.id())) contacts.push_back(c);
        db.get_conversations_stats(chats);
        // Comes before the filters, as the one for chats looks through each contact's
        // conversations.
        db.get_contacts_stats(contacts, chats);

        // Filters: every given text is in one of the contact's values.
        auto keep = [](const std::vector<std::string>& values, const std::vector<std::string>& texts) {
            // The values must come in lower case, since only the text is lowered here. Different
            // texts may match different values: "Ann" and "ber" keep a contact with "anna" and
            // "berlin", while "Ann" and "Rome" do not.
            if (values.empty()) return false;
            return std::all_of(texts.begin(), texts.end(), [&](const std::string& text) {
                std::string needle = unicode_lower(text);
                return std::any_of(values.begin(), values.end(),
                                   [&](const std::string& v) { return v.find(needle) != std::string::npos; });
            });
        };
        // No texts leave the list alone. Each call erases from what the one before left, so a
        // contact has to pass every filter that was given.
        auto filter = [&](const std::vector<std::string>& texts, auto values_of) {
            if (texts.empty()) return;
            std::erase_if(contacts, [&](const ContactPtr& c) { return !keep(values_of(c), texts); });
        };
        // Searches the values as format_contact_field gives them, not the raw row, and picks the
        // account's own set of fields for the account.
        filter(args.list("fields"), [](const ContactPtr& c) {
            std::vector<std::string> values;
            for (const auto& [field, title] : c->is_account ? account_field_titles() : contact_field_titles())
                if (auto v = format_contact_field(*c, field)) values.push_back(unicode_lower(*v));
            return values;
        });
        filter(args.list("names"), [](const ContactPtr& c) {
            std::vector<std::string> values;
            // Looks at every column with "name" in its own name, such as skypename, so a text may
            // match any of them.
            for (size_t i = 0; i < c->row.size(); ++i)
                if (c->row.names()[i].find("name") != std::string::npos && !c->row.values()[i].is_null())
                    values.push_back(unicode_lower(c->row.values()[i].text()));
            return values;
        });
        // Indexes each chat under its own id and that of its linked chat, so a statistic carrying
        // either id can find a title.
        std::map<int64_t, ChatPtr> chat_index;
        for (const auto& c : chats) {
            chat_index[c->id] = c;
            if (c->linked_chat) chat_index[c->linked_chat->id] = c->linked_chat;
        }
        filter(args.list("chats"), [&](const ContactPtr& c) {
            std::vector<std::string> values;
            for (const auto& stat : c->conversations) {
                // The statistic holds only a weak reference; when the chat behind it is gone, the
                // index is tried by id. A chat found neither way adds no title.
                ChatPtr chat = stat.chat.lock();
                if (!chat)
                    if (auto it = chat_index.find(stat.id); it != chat_index.end()) chat = it->second;
                if (chat) values.push_back(unicode_lower(chat->title));
            }
            return values;
        });

        std::error_code ec;
        // A bare file name has no parent path, and there is then no folder to make.
        if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
        bar.set_afterword(" Exporting " + shown + "...");
        // Called without a value, only to show the new text; in static mode this is what prints it
        // as a line.
        bar.update();
        try {
            try {
                export_contacts(contacts, target, format, db);
            } catch (...) {
                // Ends the ticker before the outer handler prints its error line.
                bar.stop();
                throw;
            }
            // Counts the contacts left after the filters, the account's own entry among them if it
            // passed.
            bar.set_afterword(fmt::format(" Exported {} from '{}' to '{}'. ", plural("contact", contacts),
                                          db.filename(), target.string()));
            bar.set_pulse(false);
            bar.update(bar_options.max);
            bar.stop();
            output();
            log::info("Exported {} {}to {} as {}.", plural("contact", contacts),
                      several ? "from " + db.filename() + " " : "", target.string(), ascii_upper(format));
        } catch (const std::exception& e) {
            print_error("Error exporting contacts: ", e);
            failed = true;
        }
    }
    return failed ? 1 : 0;
}

}  // namespace parlaverse::cli
