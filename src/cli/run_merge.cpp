// The merge and diff commands: drivers of the merge worker, with progress
// bars on the console. Inputs are opened read-only: only the new output
// database is ever written.

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>

#include "cli/console.h"
#include "cli/databases.h"
#include "cli/record_queue.h"
#include "cli/runners.h"
#include "core/conf.h"
#include "core/dates.h"
#include "core/error.h"
#include "core/log.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/pending_database.h"
#include "db/skype_database.h"
#include "merge/merge_worker.h"

namespace fs = std::filesystem;

namespace parlaverse::cli {

namespace {

// The text's last limit characters after "..." on a terminal when longer;
// whole under --no-terminal.
std::string shorten_front(const std::string& text, size_t limit, bool terminal) {
    // The three dots come on top of limit, so a shortened text has limit + 3 characters. The
    // length is counted in characters, not bytes.
    if (!terminal || char_count(text) <= limit) return text;
    auto chars = utf8_chars(text);
    std::string tail;
    // Appends whole characters, so a multi-byte one is never split. With 40 characters and a limit
    // of 30 the loop starts at index 10 and the result has 33.
    for (size_t i = chars.size() - limit; i < chars.size(); ++i) tail += chars[i];
    return "..." + tail;
}

// The same file, by real path (links followed) or as one file on disk.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec1, ec2;
    // weakly_canonical also takes a path whose last parts do not exist, which an output file
    // usually does not yet.
    fs::path pa = fs::weakly_canonical(fs::absolute(a), ec1), pb = fs::weakly_canonical(fs::absolute(b), ec2);
    if (!ec1 && !ec2 && pa == pb) return true;
    std::error_code ec;
    // Catches hard links, where two different real paths lead to one file. A path that cannot be
    // examined sets ec and counts as not the same.
    return fs::equivalent(a, b, ec) && !ec;
}

// The output's name beside nothing but the current folder:
// base name, ".merged.", today's local date, the base's extension.
fs::path default_output(const SkypeDatabase& base) {
    fs::path file(base.filename());
    // For main.db the name is main.merged. followed by eight date digits and .db.
    std::string name = file.stem().string() + ".merged." +
                       format_local(static_cast<int64_t>(std::time(nullptr)), "%Y%m%d") +
                       file.extension().string();
    return unique_path(fs::current_path() / name);
}

// The base's stored shared files come along into the output's own folder,
// so that the output keeps them and never writes into the base's folder.
void copy_share_folder(SkypeDatabase& base, SkypeDatabase& output) {
    if (!conf::get_bool("ShareDirectoryEnabled")) return;
    fs::path from = base.get_share_path();
    // The output starts as a copy of the base and so carries the base's option too. It has to be
    // cleared before get_share_path is asked for the output's folder.
    if (output.get_internal_option("ShareDirectory"))
        output.set_internal_option("ShareDirectory", std::nullopt);
    fs::path to = output.get_share_path();
    std::error_code ec;
    // Nothing is copied when the base has no such folder, when the target is already there, or
    // when both are one folder. An existing target is never mixed with the base's files.
    if (!fs::is_directory(from, ec) || fs::exists(to, ec) || from == to) return;
    // A failed copy is only logged: the merge goes on without the shared files.
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec)
        log::warning("Error copying shared files folder {} to {}: {}", from.string(), to.string(),
                     ec.message());
}

}  // namespace

// The last file is the base: it is copied whole to the output, and the others are then merged into
// that copy one after another, in the order given. Returns 1 when the inputs do not open, the
// output name is refused or an input fails to merge, otherwise 0, also when there was nothing new.
int run_merge(const std::vector<std::string>& files, const Arguments& args) {
    const bool terminal = !conf::get_bool("IsCLINonTerminal");
    auto opened = open_databases(files, true);
    if (!opened) return 1;
    std::vector<std::shared_ptr<SkypeDatabase>>& dbs = *opened;
    SkypeDatabase& base = *dbs.back();

    fs::path output_path = args.text("output") ? fs::absolute(*args.text("output")) : default_output(base);
    // The base is checked along with the other inputs.
    for (const auto& db : dbs)
        if (same_file(output_path.string(), db->filename())) {
            output("Error: cannot write the merged database over its input " + db->filename() + ".");
            return 1;
        }
    // Refused before any work: the finished merge could not take the name.
    std::error_code exists_error;
    // symlink_status does not follow links, so a link whose target is gone also counts as an
    // existing name.
    if (fs::exists(fs::symlink_status(output_path, exists_error))) {
        output("Error: " + output_path.string() + " already exists.");
        return 1;
    }

    output(fmt::format("Creating {}, using {} as base.", output_path.string(), base.filename()));
    // Merged under a temporary name, renamed once done: a run killed
    // part-way leaves no half-merged file under the output's name.
    PendingDatabase pending(output_path);
    {
        ProgressBar::Options copy_options;
        // The copy gives no count to show, so the bar pulses instead of filling up.
        copy_options.pulse = true;
        copy_options.interval = 0.05;
        copy_options.is_static = !terminal;
        ProgressBar bar(copy_options);
        bar.start();
        try {
            // This brings in all the base's own records, which is why the merge loop below leaves
            // the base out.
            base.connection().backup_to(pending.path());
        } catch (...) {
            // Stops the bar before the exception goes on to the caller, as the normal way out does
            // below.
            bar.stop();
            throw;
        }
        bar.stop();
        if (terminal) output();
    }
    // Opened only after the copy is complete. It is shared because each work record holds the
    // output next to its input.
    auto out = std::make_shared<SkypeDatabase>(pending.path().string());
    copy_share_folder(base, *out);

    struct Tally {
        int64_t messages = 0, chats = 0;
    };
    // One tally per input apart from the base, so tallies[i] belongs to dbs[i]: three files give
    // two tallies.
    std::vector<Tally> tallies(dbs.size() - 1);
    int status = 0;
    // Declared before the worker, whose callback keeps a reference to it: locals are destroyed in
    // reverse order, so the queue outlives the worker.
    RecordQueue queue;
    MergeThread worker([&queue](WorkRecord record) { queue.put(std::move(record)); });
    // Stops one short of the end because the last database is the base. Only one input is in work
    // at a time, and the next is handed over once the current one has reported done.
    for (size_t i = 0; i + 1 < dbs.size(); ++i) {
        SkypeDatabase& db = *dbs[i];
        ProgressBar::Options bar_options;
        bar_options.afterword = " Processing " + shorten_front(db.filename(), 30, terminal) + "...";
        bar_options.is_static = !terminal;
        ProgressBar bar(bar_options);
        bar.start();

        auto chats = db.get_conversations();
        db.get_conversations_stats(chats);
        auto out_chats = out->get_conversations({}, {}, {}, true);
        out->get_conversations_stats(out_chats);

        WorkRecord item;
        item.set("type", std::string("diff_merge_left"));
        item.set("db1", dbs[i]);
        // The output itself is the other side, so a later input is set against what earlier ones
        // have already brought in.
        item.set("db2", out);
        item.set("chats", chats);
        worker.work(std::move(item));

        bool failed = false;
        // Stands until a record gives a count, so that the final update has a value even when none
        // does.
        double max = 100;
        while (true) {
            WorkRecord record = queue.take();
            // An error ends the wait for this input, and no done record is expected after it.
            if (const auto* error = record.get<std::string>("error")) {
                bar.stop();
                output();
                output(fmt::format("Error merging {}: {}", db.filename(),
                                   record.value_or<std::string>("error_short", *error)));
                failed = true;
                break;
            }
            if (record.value_or("done", false)) {
                if (terminal) bar.update(max);
                break;
            }
            if (const auto* diff = record.get<ChatDiff>("diff")) {
                // Each record with a diff counts as one chat, and its messages are added to the
                // same input's tally.
                ++tallies[i].chats;
                tallies[i].messages += static_cast<int64_t>(diff->messages.size());
            }
            if (record.has("index")) {
                // A count of 0 or a missing one becomes 1, so the bar never gets an empty range.
                max = static_cast<double>(std::max<int64_t>(1, record.value_or<int64_t>("count", 0)));
                bar.set_max(max);
                if (terminal) bar.set_value(static_cast<double>(record.value_or<int64_t>("index", 0)));
            }
            std::string text = record.value_or<std::string>("output", "");
            if (!text.empty()) log::info("{}", text);
        }
        bar.stop();
        // The remaining inputs are not tried after a failure. Chats already counted still lead to
        // the commit below, but the command then returns 1.
        if (failed) {
            status = 1;
            break;
        }
        bar.set_afterword(" Processed " + db.filename() + ".");
        bar.update(max);
        output();
    }
    // The worker has to be finished before the output it works on is closed.
    worker.stop();
    worker.join();

    int64_t merged = 0;
    for (const auto& t : tallies) merged += t.chats;
    // Returns without commit, so no file appears under the output's name when no input had
    // anything to add.
    if (!merged) {
        output("Nothing new to merge.");
        out->close();
        return status;
    }
    for (size_t i = 0; i + 1 < dbs.size(); ++i)
        output(fmt::format("Merged {} in {} from {}.", plural("message", tallies[i].messages),
                           plural("chat", tallies[i].chats), dbs[i]->filename()));
    // The database is closed first, because commit gives its file the final name, and Windows may
    // refuse to rename a file that is open.
    out->close();
    pending.commit();
    output(fmt::format("Merge into {} complete.", output_path.string()));
    return status;
}

// Lists what the first database has and the second lacks. One work item goes to the worker, and
// the loop shows its records until one reports done or an error. Returns 1 for a file compared
// with itself, for inputs that do not open and for a failed scan.
int run_diff(const std::string& file1, const std::string& file2, const Arguments&) {
    // Checked by file and not by name alone, before either database is opened.
    if (same_file(file1, file2)) {
        output(fmt::format("Error: cannot compare {} with itself.", file1));
        return 1;
    }
    const bool terminal = !conf::get_bool("IsCLINonTerminal");
    auto opened = open_databases({file1, file2}, true);
    if (!opened) return 1;
    auto db1 = (*opened)[0];
    auto db2 = (*opened)[1];

    ProgressBar::Options bar_options;
    bar_options.afterword = " Scanning " + shorten_front(db1->filename(), 20, terminal) + " vs " +
                            shorten_front(db2->filename(), 20, terminal) + "...";
    bar_options.is_static = !terminal;
    ProgressBar bar(bar_options);
    bar.start();

    auto chats1 = db1->get_conversations();
    db1->get_conversations_stats(chats1);
    auto chats2 = db2->get_conversations();
    db2->get_conversations_stats(chats2);

    // As in run_merge, the queue must outlive the worker that writes to it through a reference.
    RecordQueue queue;
    MergeThread worker([&queue](WorkRecord record) { queue.put(std::move(record)); });
    WorkRecord item;
    item.set("type", std::string("diff_left"));
    item.set("db1", db1);
    item.set("db2", db2);
    item.set("chats", chats1);
    if (!terminal) output();
    worker.work(std::move(item));

    double max = 100;
    int status = 0;
    while (true) {
        WorkRecord record = queue.take();
        if (const auto* error = record.get<std::string>("error")) {
            bar.stop();
            output();
            output(fmt::format("Error scanning {} and {}: {}", db1->filename(), db2->filename(),
                               record.value_or<std::string>("error_short", *error)));
            status = 1;
            break;
        }
        const auto* entries = record.get<std::vector<DiffEntry>>("chats");
        // A record may come without chats, for instance only to move the bar, and the last
        // afterword then stays.
        bool has_chats = entries && !entries->empty();
        if (has_chats) {
            // Only the first entry of a record is shown.
            const DiffEntry& entry = entries->front();
            std::string title = entry.chat.c1->title;
            if (terminal && char_count(title) > 25) title = utf8_prefix(title, 25) + "..";
            // An empty c2 means the second database has no such chat, and the chat as a whole is
            // called new instead of its parts. Three messages in a chat known to both read ", 3
            // new messages"; in an unknown one, " - new chat, 3 messages".
            std::string prefix = entry.chat.c2 ? "new " : "";
            std::string text = " " + title + (entry.chat.c2 ? "" : " - new chat");
            std::vector<std::string> parts;
            if (!entry.diff.messages.empty())
                parts.push_back(plural(prefix + "message", static_cast<int64_t>(entry.diff.messages.size())));
            if (!entry.diff.participants.empty())
                parts.push_back(
                    plural(prefix + "participant", static_cast<int64_t>(entry.diff.participants.size())));
            for (const auto& part : parts) text += ", " + part;
            bar.set_afterword(text + ".");
        }
        if (record.has("index")) {
            max = static_cast<double>(std::max<int64_t>(1, record.value_or<int64_t>("count", 0)));
            bar.set_max(max);
            if (terminal) bar.set_value(static_cast<double>(record.value_or<int64_t>("index", 0)));
        }
        std::string text = record.value_or<std::string>("output", "");
        if (!text.empty()) {
            // On a terminal the bar's line is finished first, so that the text starts on a line of
            // its own. Elsewhere the bar prints a line only when the record named a chat.
            if (terminal) {
                bar.update();
                output();
            } else if (has_chats) {
                bar.update();
            }
            log::info("{}", text);
            // Cleared so that the chat just reported is not shown again with later records.
            bar.set_afterword("");
        }
        // Tested last, so that any text or index in the final record is still shown.
        if (record.value_or("done", false)) break;
    }
    worker.stop();
    worker.join();
    bar.stop();
    if (!terminal) output();
    bar.set_afterword(fmt::format(" Scanned {} and {}.", db1->filename(), db2->filename()));
    bar.update(max);
    output();
    return status;
}

}  // namespace parlaverse::cli
