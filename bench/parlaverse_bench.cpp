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
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>

#include <time.h>
#include <unistd.h>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/unicode.h"
#include "core/util.h"
#include "search/search_parser.h"
#include "search/search_worker.h"
#include "db/skype_database.h"
#include "live/skype_export.h"
#include "export/chat_export.h"
#include "message/parser.h"
#include "merge/merge_worker.h"

namespace fs = std::filesystem;
using namespace parlaverse;

namespace {

const auto process_start = std::chrono::steady_clock::now();
// Seconds since the process was started, as a person waiting for it counts:
// from its start in the kernel (loading the shared libraries included, to
// the kernel's 10 ms clock ticks), else from the program's own start.
double process_seconds() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    timespec now{};
    if (paren != std::string::npos && clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
        std::istringstream fields(text.substr(paren + 1));
        std::string field;
        // starttime is field 22; the fields after the name start at 3.
        for (int i = 3; i <= 22 && fields >> field; ++i) {
            if (i < 22) continue;
            double start = std::strtod(field.c_str(), nullptr) / static_cast<double>(sysconf(_SC_CLK_TCK));
            double seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - start;
            if (seconds >= 0) return seconds;
        }
    }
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
    fs::path target_path = fs::temp_directory_path() / ("parlaverse-bench-copy-" + std::to_string(::getpid()) + ".db");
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

// Importing: the export archive (the TAR, or a plain messages.json) read
// into a new database through SkypeExport, its media stored beside it. With
// PARLAVERSE_BENCH_OUTPUT naming a folder, the database and files are made
// there and left for the caller to remove, outside the measured process:
// deleting tens of thousands of files is no part of importing them.
std::optional<JobResult> job_import(const fs::path& file) {
    const char* output = std::getenv("PARLAVERSE_BENCH_OUTPUT");
    bool keep = output && *output;
    fs::path folder = keep ? fs::path(output)
                           : fs::temp_directory_path() / ("parlaverse-bench-import-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::map<std::string, int64_t> counts;
    {
        live::SkypeExport db(file, folder / "import.db");
        db.export_read([&](const WorkRecord& record) {
            if (const auto* c = record.get<std::map<std::string, int64_t>>("counts")) counts = *c;
            return true;
        });
    }
    if (!keep) fs::remove_all(folder);
    std::printf("chats %lld\nshared_files %lld\n", static_cast<long long>(counts["chats"]),
                static_cast<long long>(counts["shared_files"]));
    JobResult r;
    r.messages = counts["messages"];
    r.rows = counts["chats"] + counts["messages"] + counts["shared_files"];
    return r;
}

// The floor of importing, the import job's baseline: the same JSON read with
// nlohmann's SAX parser keeping only the current message's values, and those
// rows inserted through one prepared statement in one transaction into a
// database of the same schema (so the same indexes are kept up).
class FloorSax : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit FloorSax(sqlite3* db) : m_db(db) {
        sqlite3_prepare_v2(m_db,
                           "INSERT INTO Messages (is_permanent, convo_id, pk_id, author, from_dispname, body_xml, "
                           "timestamp, timestamp__ms, chatmsg_type, type) VALUES (1, ?, ?, ?, ?, ?, ?, ?, 3, 61)",
                           -1, &m_insert, nullptr);
        sqlite3_prepare_v2(m_db, "INSERT INTO Conversations (is_permanent, identity) VALUES (1, ?)", -1, &m_chat,
                           nullptr);
    }
    ~FloorSax() override {
        sqlite3_finalize(m_insert);
        sqlite3_finalize(m_chat);
    }
    FloorSax(const FloorSax&) = delete;
    FloorSax& operator=(const FloorSax&) = delete;
    int64_t messages = 0, chats = 0;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t& value) override {
        m_key.swap(value);
        return true;
    }
    bool string(string_t& value) override {
        if (m_depth == 3 && m_key == "id") {
            sqlite3_bind_text(m_chat, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
            sqlite3_step(m_chat);
            sqlite3_reset(m_chat);
            m_chat_id = sqlite3_last_insert_rowid(m_db);
            ++chats;
        } else if (m_depth == 5) {
            if (m_key == "id")
                m_id.swap(value);
            else if (m_key == "from")
                m_from.swap(value);
            else if (m_key == "displayName")
                m_name.swap(value);
            else if (m_key == "content")
                m_content.swap(value);
            else if (m_key == "originalarrivaltime")
                m_time.swap(value);
        }
        return true;
    }
    bool start_object(std::size_t) override { return ++m_depth, true; }
    bool end_object() override {
        if (m_depth-- == 5) insert();
        return true;
    }
    bool start_array(std::size_t) override { return ++m_depth, true; }
    bool end_array() override { return --m_depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        throw std::runtime_error(e.what());
    }

private:
    // Milliseconds of "YYYY-MM-DDTHH:MM:SS.fffZ", read by fixed places.
    static int64_t millis(const std::string& t) {
        if (t.size() < 19) return 0;
        auto num = [&](size_t at, size_t n) { return std::atoi(t.substr(at, n).c_str()); };
        int y = num(0, 4), m = num(5, 2), d = num(8, 2);
        y -= m <= 2;
        int era = (y >= 0 ? y : y - 399) / 400;
        int yoe = y - era * 400;
        int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        int64_t days = era * 146097LL + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
        int64_t seconds = ((days * 24 + num(11, 2)) * 60 + num(14, 2)) * 60 + num(17, 2);
        return seconds * 1000 + (t.size() >= 23 ? num(20, 3) : 0);
    }
    void text(int index, const std::string& value) {
        sqlite3_bind_text(m_insert, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    }
    void insert() {
        int64_t ms = millis(m_time);
        sqlite3_bind_int64(m_insert, 1, m_chat_id);
        sqlite3_bind_int64(m_insert, 2, std::atoll(m_id.c_str()));
        text(3, m_from);
        text(4, m_name);
        text(5, m_content);
        sqlite3_bind_int64(m_insert, 6, ms / 1000);
        sqlite3_bind_int64(m_insert, 7, ms);
        sqlite3_step(m_insert);
        sqlite3_reset(m_insert);
        for (auto* s : {&m_id, &m_from, &m_name, &m_content, &m_time}) s->clear();
        ++messages;
    }

    sqlite3* m_db;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_chat = nullptr;
    int m_depth = 0;
    int64_t m_chat_id = 0;
    std::string m_key, m_id, m_from, m_name, m_content, m_time;
};

std::optional<JobResult> job_import_floor(const fs::path& file) {
    fs::path target_path =
        fs::temp_directory_path() / ("parlaverse-bench-import-floor-" + std::to_string(::getpid()) + ".db");
    JobResult r;
    {
        SkypeDatabase target(target_path, true, true);
        target.ensure_schema();
        sqlite3* handle = target.connection().handle();
        sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
        {
            FloorSax sax(handle);
            auto stream = live::export_open(file);
            live::export_parse(*stream, sax);
            r.messages = sax.messages;
            r.rows = sax.messages + sax.chats;
        }
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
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

// Exports as the export command makes them: every chat, ordered by title,
// into a folder of files (or one workbook), under a temporary folder that is
// removed afterwards. Prints the size of what was written ("bytes N").
// xlsx_single takes chats in id order until they hold 100,000 messages.
std::vector<ChatPtr> export_selection(SkypeDatabase& db, const std::string& job) {
    auto chats = db.get_conversations();
    db.get_conversations_stats(chats);
    if (job == "export_xlsx_single") {
        std::sort(chats.begin(), chats.end(),
                  [](const ChatPtr& a, const ChatPtr& b) { return a->id < b->id; });
        int64_t total = 0;
        size_t keep = 0;
        while (keep < chats.size() && total < 100000) total += chats[keep++]->message_count.value_or(0);
        chats.resize(keep);
    }
    std::stable_sort(chats.begin(), chats.end(), [](const ChatPtr& a, const ChatPtr& b) {
        return unicode_lower(a->title) < unicode_lower(b->title);
    });
    return chats;
}

std::optional<JobResult> run_export_job(const std::string& job, const fs::path& file) {
    SkypeDatabase db(file);
    auto chats = export_selection(db, job);
    std::string format = job.substr(std::strlen("export_"));
    bool single = format == "xlsx_single";
    if (single) format = "xlsx";
    // Named by process, so that runs side by side never share a folder.
    fs::path folder =
        fs::temp_directory_path() / ("parlaverse-bench-" + job + "-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(folder, ec);
    ChatExportOptions options;
    options.multi = !single;
    fs::path target = single ? folder / "export.xlsx" : folder / "export";
    ChatExportResult result = export_chats(chats, target, format, db, options);
    uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) bytes += entry.file_size();
    fs::remove_all(folder, ec);
    std::printf("bytes %ju\nfiles %zu\n", bytes, result.files.size());
    JobResult r;
    r.rows = result.messages;
    r.messages = result.messages;
    return r;
}

// The SQL an export job's baseline runs: the messages of its chats in chat
// and time order.
std::string export_sql(const std::string& job, const fs::path& file) {
    std::string where = "m.type IN (" + message_types_sql() + ")";
    if (job == "export_xlsx_single") {
        SkypeDatabase db(file);
        std::string ids;
        for (const auto& chat : export_selection(db, job))
            ids += (ids.empty() ? "" : ", ") + std::to_string(chat->id);
        where += " AND m.convo_id IN (" + ids + ")";
    }
    return "SELECT m.* FROM messages m WHERE " + where + " ORDER BY m.convo_id, m.timestamp;\n";
}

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

// Comparing and merging: FILE is the left database of a pair, the right one
// is the second file given (default: FILE's name with "-pair" before its
// extension). diff scans every chat; merge copies the right database with the
// online backup and merges the left one into the copy. "messages" counts the
// messages compared on both sides.
fs::path pair_file;

std::optional<JobResult> run_merge_job(const fs::path& file, bool merging) {
    fs::path right_path = pair_file.empty()
                              ? file.parent_path() / (file.stem().string() + "-pair" + file.extension().string())
                              : pair_file;
    fs::path copy_path = fs::temp_directory_path() / "parlaverse-bench-merge.db";
    auto left = std::make_shared<SkypeDatabase>(file, true, false, true);
    std::shared_ptr<SkypeDatabase> right;
    if (merging) {
        SkypeDatabase(right_path, true, false, true).connection().backup_to(copy_path);
        right = std::make_shared<SkypeDatabase>(copy_path);
    } else {
        right = std::make_shared<SkypeDatabase>(right_path, true, false, true);
    }
    auto chats = left->get_conversations();
    left->get_conversations_stats(chats);
    auto right_chats = right->get_conversations();
    right->get_conversations_stats(right_chats);

    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::string error;
    JobResult r;
    // FNV-1a over every finding (chats, message ids, participants, shared
    // files), so that a faster comparison can be shown to find the same.
    uint64_t digest = 0xcbf29ce484222325ULL;
    auto fold = [&](const std::string& text) {
        for (unsigned char c : text + '\n') digest = (digest ^ c) * 0x100000001b3ULL;
    };
    auto fold_diff = [&](const ChatDiff& diff) {
        for (int64_t id : diff.messages) fold(std::to_string(id));
        for (const auto& p : diff.participants) fold("p " + p.identity());
        for (const auto& f : diff.shared_files)
            fold("f " + f.get("msg_id").text() + " " + (f.contains("msg_id2") ? f.get("msg_id2").text() : "-"));
    };
    {
        MergeThread worker([&](WorkRecord record) {
            std::lock_guard lock(mutex);
            if (record.has("index")) r.messages = record.value_or<int64_t>("index", 0);
            if (const auto* diff = record.get<ChatDiff>("diff")) {
                r.rows += static_cast<int64_t>(diff->messages.size());
                fold_diff(*diff);
            }
            if (const auto* entries = record.get<std::vector<DiffEntry>>("chats"))
                for (const auto& e : *entries) {
                    r.rows += static_cast<int64_t>(e.diff.messages.size());
                    fold("c " + std::to_string(e.chat.c1->id) + " " + (e.chat.c2 ? std::to_string(e.chat.c2->id) : "-"));
                    fold_diff(e.diff);
                }
            if (record.value_or("done", false)) {
                error = record.value_or<std::string>("error", "");
                done = true;
                ready.notify_all();
            }
        });
        WorkRecord item;
        item.set("type", std::string(merging ? "diff_merge_left" : "diff_left"));
        item.set("db1", left);
        item.set("db2", right);
        item.set("chats", chats);
        worker.work(std::move(item));
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return done; });
    }
    right.reset();
    std::error_code ec;
    if (merging) fs::remove(copy_path, ec);
    if (!error.empty()) throw std::runtime_error(error);
    std::printf("digest %016llx\n", static_cast<unsigned long long>(digest));
    return r;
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
    {"import", "import an export archive (FILE: the TAR) into a new database", job_import},
    {"import_100k", "the same, for bench/run's 100,000-message archive", job_import},
    {"import_floor", "the import's baseline: read the archive's JSON and insert its messages", job_import_floor},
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
    {"export_html", "export every chat as HTML", [](const fs::path& f) { return run_export_job("export_html", f); }},
    {"export_txt", "export every chat as text", [](const fs::path& f) { return run_export_job("export_txt", f); }},
    {"export_csv", "export every chat as CSV", [](const fs::path& f) { return run_export_job("export_csv", f); }},
    {"export_xlsx", "export every chat as a workbook", [](const fs::path& f) { return run_export_job("export_xlsx", f); }},
    {"export_xlsx_single", "export chats of 100,000 messages into one workbook",
     [](const fs::path& f) { return run_export_job("export_xlsx_single", f); }},
    {"diff", "compare every chat of a pair of databases", [](const fs::path& f) { return run_merge_job(f, false); }},
    {"merge", "merge the first database of a pair into a copy of the second",
     [](const fs::path& f) { return run_merge_job(f, true); }},
};

void usage() {
    std::fprintf(stderr, "usage: parlaverse-bench JOB FILE [PAIR]\njobs:\n");
    for (const auto& job : JOBS) std::fprintf(stderr, "  %-8s %s\n", job.name, job.what);
}

}  // namespace

int main(int argc, char** argv) {
    // "--sql JOB FILE": the SQL of a search job, for its baseline.
    if (argc == 4 && std::strcmp(argv[1], "--sql") == 0 && search_specs().count(argv[2])) {
        std::fputs(search_sql(argv[2], argv[3]).c_str(), stdout);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--sql") == 0 && std::strncmp(argv[2], "export_", 7) == 0) {
        std::fputs(export_sql(argv[2], argv[3]).c_str(), stdout);
        return 0;
    }
    if (argc != 3 && argc != 4) {
        usage();
        return 2;
    }
    if (argc == 4) pair_file = argv[3];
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
