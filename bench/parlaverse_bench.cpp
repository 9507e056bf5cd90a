// parlaverse-bench: runs one of the program's jobs on a database, for
// bench/run to time. Prints what the job read ("rows N", "messages N");
// exits with status 3 for a job whose program side does not exist yet.
//
// A job is one function below plus one line in JOBS; bench/run holds the
// matching sqlite3 baseline.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "core/text.h"
#include "core/util.h"
#include "search/search_parser.h"
#include "search/search_worker.h"
#include "db/skype_database.h"
#include "message/parser.h"

namespace fs = std::filesystem;
using namespace parlaverse;

namespace {

const auto process_start = std::chrono::steady_clock::now();
double process_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - process_start).count();
}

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

// Statistics of every chat: a parser with statistics on over the chat's
// messages, then the summary, clouds and timeline, as the statistics page
// and the HTML export gather them.
std::optional<JobResult> job_stats(const fs::path& file) {
    SkypeDatabase db(file);
    JobResult r;
    for (const auto& chat : db.get_conversations()) {
        MessageParser parser(db, chat, /*stats=*/true);
        MessageQuery query;
        query.chat = chat;
        query.use_cache = false;
        auto stream = db.get_messages(query);
        while (auto message = stream.next()) {
            parser.parse(*message);
            ++r.messages;
        }
        r.rows += parser.get_collected_stats().total;
        parser.get_timeline_stats();
    }
    return r;
}

// Contact statistics of every contact and the account, over the chats with
// their message counts: three grouped queries.
std::optional<JobResult> job_contact_stats(const fs::path& file) {
    SkypeDatabase db(file);
    auto contacts = db.get_contacts();
    if (db.account()) {
        auto account = std::make_shared<ContactRecord>();
        account->row = *db.account();
        account->identity = db.id().value_or("");
        account->name = db.account()->get("name").text();
        account->is_account = true;
        contacts.push_back(account);
    }
    auto chats = db.get_conversations();
    db.get_conversations_stats(chats);
    db.get_contacts_stats(contacts, chats);
    JobResult r;
    for (const auto& c : contacts) {
        r.messages += c->message_count_single.value_or(0) + c->message_count_group.value_or(0);
        r.rows += static_cast<int64_t>(c->conversations.size());
    }
    return r;
}

std::optional<JobResult> job_parse(const fs::path& file) { return parse_messages(file, ""); }
std::optional<JobResult> job_html(const fs::path& file) { return parse_messages(file, "html"); }
std::optional<JobResult> job_text(const fs::path& file) { return parse_messages(file, "text"); }

// Search: the search command's work in text mode, its hits written to
// standard output as the command prints them. Reports the time from the
// start of the process to the first hit ("first_hit SECONDS").
struct SearchSpec {
    const char* query;
    const char* category;  // the worker's scope
};
const std::map<std::string, SearchSpec>& search_specs() {
    static const std::map<std::string, SearchSpec> specs = {
        {"search_common", {"meeting", "messages"}},  // in about 1.4 % of the bench messages
        {"search_none", {"qqxyzzyqq", "messages"}},
        {"search_phrase", {"\"happy birthday\"", "messages"}},
        {"search_from", {"from:anna meeting", "messages"}},
        {"search_table", {"meeting", "all tables"}},
    };
    return specs;
}

std::optional<JobResult> run_search_job(const std::string& job, const fs::path& file) {
    const SearchSpec& spec = search_specs().at(job);
    auto db = std::make_shared<SkypeDatabase>(file);
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int64_t hits = 0;
    std::optional<double> first_hit;
    SearchThread worker([&](WorkRecord record) {
        const std::string* out = record.get<std::string>("output");
        if (out && !out->empty()) {
            std::fwrite(out->data(), 1, out->size(), stdout);
            std::fputc('\n', stdout);
            if (!first_hit) first_hit = process_seconds();
        }
        if (record.value_or("done", false)) {
            std::lock_guard lock(mutex);
            hits = record.value_or<int64_t>("count", 0);
            done = true;
            finished.notify_all();
        }
    });
    WorkRecord item;
    item.set("text", std::string(spec.query)).set("table", std::string(spec.category));
    item.set("output", std::string("text")).set("db", db);
    worker.work(item);
    {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done; });
    }
    worker.stop();
    worker.join();
    if (first_hit) std::printf("first_hit %.3f\n", *first_hit);
    std::printf("hits %lld\n", static_cast<long long>(hits));
    JobResult r;
    r.rows = hits;
    r.messages = message_rows(*db);
    return r;
}

// The SQL a search job runs, its parameters written in as literals: what the
// sqlite3 baseline runs.
std::string inline_params(std::string sql, const std::map<std::string, Value>& params) {
    std::vector<std::pair<std::string, Value>> ordered(params.begin(), params.end());
    // Longer names first, so ":p1" never replaces the start of ":p10".
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [name, value] : ordered) {
        std::string holder = ":" + name, literal = format_sql_value(value);
        for (size_t pos = sql.find(holder); pos != std::string::npos; pos = sql.find(holder, pos + literal.size()))
            sql.replace(pos, holder.size(), literal);
    }
    return sql;
}

std::string search_sql(const std::string& job, const fs::path& file) {
    const SearchSpec& spec = search_specs().at(job);
    SkypeDatabase db(file);
    SearchQueryParser parser;
    std::string out;
    if (std::string(spec.category) == "messages") {
        ParsedQuery q = parser.parse(spec.query);
        std::string sql = "SELECT m.* FROM messages m ";
        if (q.sql.find(" c.") != std::string::npos) sql += "LEFT JOIN conversations c ON m.convo_id = c.id ";
        if (q.sql.find(" cn.") != std::string::npos) sql += "LEFT JOIN contacts cn ON m.author = cn.skypename ";
        sql += "WHERE m.type IN (" + message_types_sql() + ") AND (" + q.sql + ") ORDER BY m.timestamp DESC;\n";
        out = inline_params(sql, q.params);
    } else {
        for (const auto& table : db.get_tables()) {
            ParsedQuery q = parser.parse(spec.query, SearchTable::from_rows(table.name, db.get_table_columns(table.name)));
            if (!q.sql.empty()) out += inline_params(q.sql, q.params) + ";\n";
        }
    }
    return out;
}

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
    {"stats", "gather the statistics of every chat while parsing its messages", job_stats},
    {"contact_stats", "per-chat message statistics of every contact", job_contact_stats},
    {"search_common", "search messages for a word in about 1 % of them", [](const fs::path& f) { return run_search_job("search_common", f); }},
    {"search_none", "search messages for a word that never occurs", [](const fs::path& f) { return run_search_job("search_none", f); }},
    {"search_phrase", "search messages for a phrase", [](const fs::path& f) { return run_search_job("search_phrase", f); }},
    {"search_from", "search messages of one author for a word", [](const fs::path& f) { return run_search_job("search_from", f); }},
    {"search_table", "search every table for a word", [](const fs::path& f) { return run_search_job("search_table", f); }},
};

void usage() {
    std::fprintf(stderr, "usage: parlaverse-bench JOB FILE\njobs:\n");
    for (const auto& job : JOBS) std::fprintf(stderr, "  %-8s %s\n", job.name, job.what);
}

}  // namespace

int main(int argc, char** argv) {
    // "--sql JOB FILE": the SQL of a search job, for its baseline.
    if (argc == 4 && std::strcmp(argv[1], "--sql") == 0 && search_specs().count(argv[2])) {
        std::fputs(search_sql(argv[2], argv[3]).c_str(), stdout);
        return 0;
    }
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
