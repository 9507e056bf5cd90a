// The search command: one query over each database, results printed as they
// arrive from the search worker.

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "cli/console.h"
#include "cli/databases.h"
#include "cli/record_queue.h"
#include "cli/runners.h"
#include "core/log.h"
#include "db/skype_database.h"
#include "search/search_worker.h"

namespace parlaverse::cli {

namespace {

// Gives the name of the search scope that the worker receives as "table". A category it does not
// know falls back to messages, the same as "message".
const char* scope_of(const std::string& category) {
    if (category == "contact") return "contacts";
    if (category == "chat") return "conversations";
    if (category == "table") return "all tables";
    return "messages";
}

// The scope as the no-matches line names it.
const char* scope_words(const std::string& category) {
    // Differs from scope_of only for chats, where it tells the user what was looked through.
    if (category == "contact") return "contacts";
    if (category == "chat") return "chat titles and participants";
    if (category == "table") return "all tables";
    return "messages";
}

}  // namespace

// Sends one work item per database to a single worker and prints its records until that database
// reports done or an error. An error ends only the search of its own database: the others still
// run, and the command returns 1 at the end.
int run_search(const std::vector<std::string>& files, const Arguments& args) {
    // Every database opens before any search: one that cannot ends the command.
    auto opened = open_databases(files);
    if (!opened) return 1;
    const std::vector<std::shared_ptr<SkypeDatabase>>& dbs = *opened;
    bool failed = false;

    const std::string query = args.text("query").value_or("");
    const std::string scope = scope_of(args.text("category").value_or("message"));
    // Must be declared before the worker, whose callback refers to it until the worker is gone.
    RecordQueue queue;
    SearchThread worker([&queue](WorkRecord record) { queue.put(std::move(record)); });

    for (const auto& db : dbs) {
        log::info("Searching \"{}\" in {} {}.", query, db->filename(), scope);
        WorkRecord item;
        item.set("text", query);
        item.set("reverse", args.flag("reverse"));
        // An offset or limit that was not given is sent as 0.
        item.set("offset", args.integer("offset").value_or(0));
        item.set("limit", args.integer("limit").value_or(0));
        item.set("table", std::string(scope));
        item.set("output", std::string("text"));
        item.set("db", db);
        // The next database is handed over only after the loop below has ended for this one, so
        // results of different databases are not mixed.
        worker.work(std::move(item));
        while (true) {
            WorkRecord record = queue.take();
            if (record.has("error")) {
                output("Error searching " + db->filename() + ":\n\n" +
                       record.value_or<std::string>("error_short", record.value_or<std::string>("error", "")));
                failed = true;
                break;
            }
            if (record.value_or("done", false)) {
                log::info("Finished searching for \"{}\" in {} {}.", query, db->filename(), scope);
                // Said on standard error, so that the results stay clean for a pipe.
                if (record.value_or<int64_t>("count", 0) == 0)
                    std::fputs(fmt::format("No matches for \"{}\" in {} ({}).\n", query, db->filename(),
                                           scope_words(args.text("category").value_or("message")))
                                   .c_str(),
                               stderr);
                break;
            }
            // A record with a count of 0 holds no match and is printed only in verbose mode.
            if (record.value_or<int64_t>("count", 0) != 0 || args.verbose) {
                // The file name goes in front only when several databases are searched. It has no
                // line end, so the result follows on the same line.
                if (dbs.size() > 1) output(db->filename() + ": ", "");
                std::string text = record.value_or<std::string>("output", "");
                // Text that already ends its line gets no second line end, which would leave blank
                // lines between results.
                bool ends_line = !text.empty() && text.back() == '\n';
                output(text, ends_line ? "" : "\n");
            }
        }
    }
    worker.stop();
    worker.join();
    return failed ? 1 : 0;
}

}  // namespace parlaverse::cli
