// parlaverse-bench: runs one of the program's jobs on a database, for
// bench/run to time. Prints what the job read ("rows N", "messages N");
// exits with status 3 for a job whose program side does not exist yet.
//
// A job is one function below plus one line in JOBS; bench/run holds the
// matching sqlite3 baseline.

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "core/text.h"
#include "db/skype_database.h"
#include "message/parser.h"

namespace fs = std::filesystem;
using namespace parlaverse;

namespace {

struct JobResult {
    int64_t rows = 0;      // rows the job read
    int64_t messages = 0;  // messages the job covered
};

int64_t message_rows(SkypeDatabase& db) {
    auto table = db.get_table("messages");
    return table && table->rows ? *table->rows : 0;
}

// Opening: the table list, every table's rows counted, the account read.
std::optional<JobResult> job_open(const fs::path& file) {
    SkypeDatabase db(file);
    JobResult r;
    for (const auto& t : db.get_tables()) r.rows += t.rows.value_or(0);
    r.messages = message_rows(db);
    return r;
}

// Listing chats with statistics: contacts, participants and chats read, and
// message counts and first and last times per chat.
std::optional<JobResult> job_chats(const fs::path& file) {
    SkypeDatabase db(file);
    auto chats = db.get_conversations();
    db.get_conversations_stats(chats);
    JobResult r;
    for (const auto& chat : chats) r.messages += chat->message_count.value_or(0);
    r.rows = static_cast<int64_t>(chats.size() + db.get_contacts().size());
    return r;
}

// Copying: every message of 200 chats (every tenth chat in id order, from
// the fifth on; about 100,000 messages) into a new database with
// insert_messages, each chat its own conversation, as a merge does.
std::optional<JobResult> job_copy(const fs::path& file) {
    SkypeDatabase source(file);
    fs::path target_path = fs::temp_directory_path() / "parlaverse-bench-copy.db";
    JobResult r;
    {
        SkypeDatabase target(target_path, true, true);
        target.ensure_schema();
        // One transaction for the whole copy, each chat's operations a
        // savepoint in it.
        SkypeDatabase::WriteGroup group(target);
        auto chats = source.execute(
            "SELECT * FROM (SELECT *, ROW_NUMBER() OVER (ORDER BY id) AS bench_n FROM Conversations) "
            "WHERE bench_n % 10 = 5 ORDER BY id");
        std::vector<Row> rows = chats ? chats->fetch_all() : std::vector<Row>{};
        for (const auto& row : rows) {
            auto chat = std::make_shared<ChatRecord>();
            chat->row = row;
            chat->id = row.get("id").integer();
            chat->identity = row.get("identity").text();
            chat->type = row.get("type").integer();
            chat->title_long_lc = "chat " + chat->identity;
            std::vector<int64_t> ids;
            if (auto cursor = source.execute("SELECT id FROM Messages WHERE convo_id = ?",
                                             std::vector<Value>{Value(chat->id)}))
                while (auto m = cursor->next()) ids.push_back(m->get("id").integer());
            auto copy = std::make_shared<ChatRecord>(*chat);
            copy->id = target.insert_conversation(chat, source).value_or(0);
            copy->row.set("id", Value(copy->id));
            r.messages += static_cast<int64_t>(target.insert_messages(copy, ids, source, chat).size());
            r.rows += static_cast<int64_t>(ids.size());
        }
        group.commit();
    }
    std::error_code ec;
    fs::remove(target_path, ec);
    return r;
}

// Messages and their rendering: every message of every chat, one stream in
// time order, as the file gives them (no cache).
MessageStream all_messages(SkypeDatabase& db) {
    MessageQuery query;
    query.use_cache = false;
    return db.get_messages(query);
}

std::optional<JobResult> job_messages(const fs::path& file) {
    SkypeDatabase db(file);
    JobResult r;
    auto stream = all_messages(db);
    while (stream.next()) ++r.messages;
    r.rows = r.messages;
    return r;
}

// Every message into its tree (empty format), or rendered to HTML or text
// as an export does.
std::optional<JobResult> parse_messages(const fs::path& file, const std::string& format) {
    SkypeDatabase db(file);
    MessageParser parser(db);
    ParseOptions options;
    options.for_export = true;
    JobResult r;
    auto stream = all_messages(db);
    while (auto message = stream.next()) {
        if (format == "html")
            parser.parse_html(*message, options);
        else if (format == "text")
            parser.parse_text(*message, options);
        else
            parser.parse(*message, options);
        ++r.messages;
    }
    r.rows = r.messages;
    return r;
}

std::optional<JobResult> job_parse(const fs::path& file) { return parse_messages(file, ""); }
std::optional<JobResult> job_html(const fs::path& file) { return parse_messages(file, "html"); }
std::optional<JobResult> job_text(const fs::path& file) { return parse_messages(file, "text"); }

struct Job {
    const char* name;
    const char* what;
    std::optional<JobResult> (*run)(const fs::path&);
};

const Job JOBS[] = {
    {"open", "open the database: table list, row counts, account", job_open},
    {"chats", "list chats with participants, message counts and first and last times", job_chats},
    {"copy", "copy the messages of 200 chats into a new database", job_copy},
    {"messages", "stream every message of every chat in time order", job_messages},
    {"parse", "parse every message into its tree", job_parse},
    {"html", "render every message as an HTML fragment", job_html},
    {"text", "render every message as plain text", job_text},
};

void usage() {
    std::fprintf(stderr, "usage: parlaverse-bench JOB FILE\njobs:\n");
    for (const auto& job : JOBS) std::fprintf(stderr, "  %-8s %s\n", job.name, job.what);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        usage();
        return 2;
    }
    for (const auto& job : JOBS) {
        if (std::strcmp(job.name, argv[1]) != 0) continue;
        try {
            auto result = job.run(argv[2]);
            if (!result) {
                std::fprintf(stderr, "parlaverse-bench: job %s is not available yet\n", job.name);
                return 3;
            }
            std::printf("rows %lld\nmessages %lld\n", static_cast<long long>(result->rows),
                        static_cast<long long>(result->messages));
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "parlaverse-bench: %s: %s\n", job.name, e.what());
            return 1;
        }
    }
    usage();
    return 2;
}
