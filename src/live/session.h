#pragma once
// The session with the online service for one database: login by token file
// or password, every service call throttled and retried, look-up caches of
// the database's rows for the sync, the conversion of service records into
// rows and their saving, the sync flow itself, and media downloads.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "core/value.h"
#include "core/worker.h"
#include "db/login.h"
#include "db/skype_database.h"
#include "live/client.h"

namespace parlaverse {
class MessageParser;
}

namespace parlaverse::live {

/// Outcomes of saving a service record.
enum class SAVE { SKIP = 0, INSERT = 1, UPDATE = 2, NOCHANGE = 3 };

/// Receives progress records and answers whether to go on; a record without
/// values only asks.
using LiveProgress = std::function<bool(const WorkRecord&)>;

/// Columns the message cache keeps of each row.
const std::vector<std::string>& CACHE_COLS();

/// An integer setting (its default when the file holds another type).
int64_t conf_int(std::string_view name);
/// The name quoted as a message shows it: 'name'.
std::string quote_name(const std::string& name);

/// Whether the service marks the user as a bot.
bool is_bot(const LiveUser& user);

class SkypeLogin : public SkypeLoginBase {
public:
    /// Bound to db, or (null) creating its own database after login.
    explicit SkypeLogin(SkypeDatabase* db = nullptr, LiveProgress progress = nullptr);
    ~SkypeLogin() override;
    SkypeLogin(const SkypeLogin&) = delete;
    SkypeLogin& operator=(const SkypeLogin&) = delete;

    // The database's login hook.
    bool is_logged_in() const override;
    std::optional<std::filesystem::path> token_path() const override;
    void login(const std::string& password) override;
    std::optional<std::string> get_api_content(const std::string& url, const std::string& category) override;

    /// Logs in by the token file and then the password; without either there
    /// is no attempt and no failure (see is_logged_in). Failures are thrown
    /// after the token file is deleted.
    void login(const std::optional<std::string>& username, const std::optional<std::string>& password,
               bool token = true, bool init_db = true);
    /// Binds a database (opened at filename, or the user's default path) when
    /// none is bound, and adds the missing Skype tables.
    void init_db(const std::optional<std::filesystem::path>& filename = std::nullopt, bool truncate = false);

    SkypeDatabase* db() const { return m_db; }
    const std::string& username() const { return m_username; }
    SkypeClient* skype() const { return m_skype.get(); }
    void set_progress(LiveProgress progress);

    /// The clock (seconds, monotonic) and sleep the throttle uses; tests give
    /// their own so that waiting takes no real time.
    void set_clock(std::function<double()> clock, std::function<void(double)> sleep);

    /// Runs one client operation under the throttle and retries. Null when
    /// it failed and raise is off.
    template <typename F>
    auto request(const std::string& name, F&& operation, bool retry = true, bool raise = true, bool log = true)
        -> std::optional<decltype(operation())>;

    // Caches of database rows for the sync.
    void build_cache(const std::vector<std::string>& tables = {});
    void build_msg_cache(const std::string& identity);
    /// Drops every cache.
    void clear_cache();

    std::optional<std::string> download_content(const std::string& url, const std::string& category);

    std::string get_chat_identity(LiveChat& chat);
    /// The cached contact row of the identity (or of "28:" + identity).
    std::optional<Row> get_contact(const std::string& identity) const;
    std::string get_contact_name(const std::string& identity) const;
    std::string prefixify(const std::string& identity) const;

    // Conversion and saving of service records.
    std::optional<Row> convert_user(const LiveUser& user, bool account);
    std::optional<Row> convert_chat(LiveChat& chat);
    std::optional<Row> convert_message(const LiveMessage& message, LiveChat& chat);
    std::pair<std::optional<Row>, SAVE> save_account(const LiveUser& user);
    std::pair<std::optional<Row>, SAVE> save_contact(const LiveUser& user);
    std::pair<std::optional<Row>, SAVE> save_chat(LiveChat& chat);
    std::pair<std::optional<Row>, SAVE> save_message(const LiveMessage& message, LiveChat& chat);

    // The sync.
    void populate(const std::vector<std::string>& chats = {});
    void populate_account();
    void populate_contacts(const std::vector<std::string>& contacts = {});
    void populate_chats(const std::vector<std::string>& chats = {}, bool messages = true);
    void populate_files(const std::vector<std::string>& chats = {});

    bool populated() const { return m_populated; }
    const std::map<std::string, int64_t>& sync_counts() const { return m_sync_counts; }

private:
    struct CacheEntry {
        Row row;
        SAVE mark = SAVE::SKIP;  // INSERT or UPDATE when written in this sync
    };
    using EntryPtr = std::shared_ptr<CacheEntry>;

    struct ChatState;

    std::filesystem::path make_token_path(const std::string& username) const;
    bool ask(const WorkRecord& record = {});
    bool sync_contacts() const;
    bool sync_older() const;
    void count(const std::string& key, int64_t add = 1) { m_sync_counts[key] += add; }

    std::string self_id() const;
    std::vector<std::string> chat_members(const LiveChat& chat);
    std::optional<LiveUser> lookup_user(const std::string& id, bool raise);
    /// A user from the loaded contact list, else looked up on the service
    /// (absent when the service knows no such user).
    std::optional<LiveUser> find_user(const std::string& id, bool raise);
    bool is_one_to_one(LiveChat& chat, std::vector<std::string>& members);

    std::pair<std::optional<Row>, SAVE> save_row(const std::string& table, std::optional<Row> row,
                                                 const LiveMessage* message, LiveChat* chat);
    EntryPtr find_prior_message(const Row& row, const LiveMessage& message);
    void cache_row(const std::string& table, const Value& key, const EntryPtr& entry);
    void insert_participants(LiveChat& chat, const Row& row);
    void insert_chats(const Row& row);
    void insert_transfers(const LiveMessage& message, const Row& row, const std::optional<Row>& prior);
    void insert_calls(const LiveMessage& message, const Row& row);
    void download_message_file(const Row& row);

    bool process_chat(LiveChat& chat, bool full, ChatState& state);
    /// Runs one changing statement on the bound database.
    void run_sql(const std::string& sql, const Params& params);

    SkypeDatabase* m_db = nullptr;
    std::unique_ptr<SkypeDatabase> m_own_db;
    LiveProgress m_progress;
    std::string m_username;
    std::unique_ptr<SkypeClient> m_skype;
    std::optional<std::filesystem::path> m_tokenpath;
    bool m_populated = false;
    std::unique_ptr<MessageParser> m_msg_parser;

    mutable std::recursive_mutex m_mutex;
    /// The database's write lock, then this login's: paths that write while
    /// holding the login's lock take both in the order the sync's write
    /// groups do (a group's writes call back into the login).
    std::pair<std::unique_lock<std::recursive_mutex>, std::unique_lock<std::recursive_mutex>> lock_for_writing() const;
    std::function<double()> m_clock;
    std::function<void(double)> m_sleep;
    std::deque<double> m_query_stamps;

    std::map<std::string, std::map<Value, EntryPtr>> m_cache;
    std::map<std::string, int64_t> m_sync_counts;
    std::map<int64_t, int64_t> m_msg_stamps;                  // remote_id to largest timestamp__ms
    std::map<int64_t, std::vector<EntryPtr>> m_msg_lookups;   // timestamp__ms to rows
    std::unordered_map<int64_t, std::vector<EntryPtr>> m_msg_remote;  // remote_id to rows
    std::map<std::string, std::string> m_chat_identities;    // chat id to identity, per sync
    std::map<std::string, std::vector<std::string>> m_chat_members;
    std::map<std::string, std::optional<LiveUser>> m_user_lookups;    // per sync step
};

/// Makes every database opened from now on carry a SkypeLogin.
void register_login();

// Throttling: at most LiveSyncRateLimit calls in any LiveSyncRateWindow
// seconds, spaced evenly while fewer are held; failures retried after a delay.
template <typename F>
auto SkypeLogin::request(const std::string& name, F&& operation, bool retry, bool raise, bool log)
    -> std::optional<decltype(operation())> {
    std::lock_guard lock(m_mutex);
    const auto limit = static_cast<size_t>(std::max<int64_t>(1, conf_int("LiveSyncRateLimit")));
    const double window = static_cast<double>(conf_int("LiveSyncRateWindow"));
    m_query_stamps.push_back(m_clock());
    while (m_query_stamps.size() > limit) m_query_stamps.pop_front();
    if (m_query_stamps.size() == limit) {
        double span = m_query_stamps.back() - m_query_stamps.front();
        if (span < window) m_sleep(window - span);
    } else if (m_query_stamps.size() >= 2) {
        double spacing = window / static_cast<double>(limit);
        double delta = m_query_stamps.back() - m_query_stamps[m_query_stamps.size() - 2];
        if (delta < spacing) m_sleep(spacing - delta);
    }
    int64_t tries = 0;
    while (true) {
        try {
            auto result = operation();
            m_query_stamps.back() = m_clock();
            return result;
        } catch (const std::exception& e) {
            m_query_stamps.back() = m_clock();
            ++tries;
            auto* live_error = dynamic_cast<const LiveError*>(&e);
            // "Not found" is the service's answer, not a failure to retry.
            const bool not_found = live_error && live_error->status() == 404;
            if (tries > conf_int("LiveSyncRetryLimit") || !retry || not_found) {
                if (log && !not_found) log::exception(fmt::format("Error calling {}.", quote_name(name)), e);
                if (raise) throw;
                return std::nullopt;
            }
            double delay = static_cast<double>(conf_int("LiveSyncRetryDelay"));
            if (live_error && live_error->status() == 429) {
                delay = static_cast<double>(conf_int("LiveSyncAuthRateLimitDelay"));
                log::debug(fmt::format("Hit Skype online rate limit when calling {}, sleeping {} seconds.\n{}",
                                       quote_name(name), delay, format_exc(e)));
            }
            m_sleep(delay);
        }
    }
}

}  // namespace parlaverse::live
