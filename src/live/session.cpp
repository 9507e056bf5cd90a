// The session: login, the database it is bound to, caches, identities and
// downloads. Conversion and saving are in convert.cpp, the sync in sync.cpp.

#include "live/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "core/conf.h"
#include "core/text.h"
#include "core/util.h"
#include "identifiers/identifiers.h"
#include "message/parser.h"

namespace fs = std::filesystem;

namespace parlaverse::live {

namespace {

bool is_blob_column(const std::string& name) {
    return name == "avatar_image" || name == "guid" || name == "meta_picture";
}

// Text read back from a BLOB column becomes bytes again, so that cached rows
// compare equal with freshly converted values.
Row bytes_in_blob_columns(Row row) {
    // Setting a column the row has keeps its header, so the names stay valid.
    const auto header = row.header();
    for (const std::string& name : header->names()) {
        if (!is_blob_column(name)) continue;
        const Value& v = row.get(name);
        if (!v.is_text()) continue;
        std::string text = v.text();
        // utf8_to_latin1 turns code points back into single bytes, so U+00E9 becomes the one byte
        // E9. Text it can't convert keeps its bytes unchanged.
        row.set(name, Value::blob(utf8_to_latin1(text).value_or(text)));
    }
    return row;
}

}  // namespace

int64_t conf_int(std::string_view name) { return conf::get_int(name); }

std::string quote_name(const std::string& name) { return quote_repr(name); }

// build_msg_cache joins these names into its SELECT and indexes the rows by pk_id, remote_id and
// timestamp__ms, so those three have to stay.
const std::vector<std::string>& CACHE_COLS() {
    static const std::vector<std::string> cols = {
        "author",           "body_xml",  "chatmsg_type",  "convo_id",     "dialog_partner", "edited_by",
        "edited_timestamp", "from_dispname", "guid",      "id",           "identities",     "is_permanent",
        "pk_id",            "remote_id", "timestamp",     "timestamp__ms", "type"};
    return cols;
}

// The flag alone is enough; otherwise a raw person_id decides, and a missing or non-string one
// means no.
bool is_bot(const LiveUser& user) {
    if (user.bot) return true;
    auto it = user.raw.find("person_id");
    return it != user.raw.end() && it->is_string() && it->get<std::string>().starts_with("28:");
}

void register_login() {
    // The login keeps a plain pointer to db, so it must not outlive the database it was made for.
    set_login_factory([](SkypeDatabase& db) { return std::make_unique<SkypeLogin>(&db); });
}

SkypeLogin::SkypeLogin(SkypeDatabase* db, LiveProgress progress) : m_db(db) {
    set_progress(std::move(progress));
    m_clock = [] {
        using namespace std::chrono;
        // steady_clock doesn't jump with the wall clock, so the spans request computes between its
        // stamps stay meaningful.
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
    m_sleep = [](double seconds) {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
}

// Defined here because the header only forward-declares MessageParser, and destroying its
// unique_ptr needs the complete type.
SkypeLogin::~SkypeLogin() = default;

void SkypeLogin::set_progress(LiveProgress progress) {
    // An empty callback is replaced by one that says to go on, so ask can call m_progress
    // unchecked.
    m_progress = progress ? std::move(progress) : [](const WorkRecord&) { return true; };
}

void SkypeLogin::set_clock(std::function<double()> clock, std::function<void(double)> sleep) {
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
    m_sleep = std::move(sleep);
}

bool SkypeLogin::is_logged_in() const { return m_skype && m_skype->connected(); }

std::optional<fs::path> SkypeLogin::token_path() const { return m_tokenpath; }

fs::path SkypeLogin::make_token_path(const std::string& username) const {
    return conf::get_path("VarDirectory") / (user_file_stem(username) + ".token");
}

std::string SkypeLogin::self_id() const { return m_skype ? m_skype->user_id() : m_username; }

bool SkypeLogin::ask(const WorkRecord& record) { return m_progress(record); }

void SkypeLogin::login(const std::string& password) { login(std::nullopt, password); }

std::pair<std::unique_lock<std::recursive_mutex>, std::unique_lock<std::recursive_mutex>>
SkypeLogin::lock_for_writing() const {
    std::unique_lock<std::recursive_mutex> writes;
    // With no database bound the first lock stays empty. Both mutexes are recursive, so login can
    // hold the pair while init_db takes it again.
    if (m_db) writes = m_db->lock_writes();
    return {std::move(writes), std::unique_lock(m_mutex)};
}

void SkypeLogin::login(const std::optional<std::string>& username, const std::optional<std::string>& password,
                       bool token, bool init) {
    auto locks = lock_for_writing();
    // The bound database's user name wins over the argument, which counts only while m_username is
    // still empty. A second login on the same object therefore keeps the first name.
    if (m_db && m_db->username() && !m_db->username()->empty())
        m_username = *m_db->username();
    else if (username && m_username.empty())
        m_username = *username;
    const fs::path path = make_token_path(m_username);
    m_tokenpath = path;
    log::info("Logging in to Skype online service as '{}'.", m_username);

    enum class Kind { by_token, by_password };
    std::vector<Kind> kinds;
    std::error_code ec;
    // On error file_size returns the largest unsigned value, which would pass the size test, so ec
    // is checked after it. An empty file counts as no token.
    bool use_token = token && fs::exists(path, ec) && fs::file_size(path, ec) > 0 && !ec;
    if (use_token) kinds.push_back(Kind::by_token);
    if (password) kinds.push_back(Kind::by_password);
    if (kinds.empty()) return;
    // The token file exists, private and empty, before any login can write
    // a token into it.
    if (!use_token) {
        try {
            write_private_file(path, "");
        } catch (const OsError& e) {
            throw LiveError("Could not write token file " + path.string() + ": " + std::strerror(e.code()) +
                            ".");
        }
    }

    std::exception_ptr failure;
    // Token comes before password, and failure keeps the latest exception. With both queued, a
    // refused token at i = 0 goes straight on to i = 1; if the password fails there too, the older
    // password login gets the last try. A success clears failure and ends the loop.
    for (size_t i = 0; i < kinds.size(); ++i) {
        try {
            if (kinds[i] == Kind::by_token)
                m_skype = connect_with_token(path);
            else
                m_skype = connect_with_password(m_username, *password, path);
            failure = nullptr;
            break;
        } catch (const std::exception&) {
            failure = std::current_exception();
            if (i + 1 < kinds.size()) continue;
        }
        // Reached only once the last kind has failed. A login by token alone has no password to
        // try here.
        if (password && !m_username.empty() && m_username.find('@') == std::string::npos) {
            try {
                m_skype = connect_with_password_older(m_username, *password, path);
                failure = nullptr;
                break;
            } catch (const std::exception&) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        // Also drops a client left from an earlier login, so is_logged_in answers false after a
        // failure.
        m_skype.reset();
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log::exception(fmt::format("Error logging in to Skype as '{}'.", m_username), e);
        }
        // ec keeps a failed removal from replacing the login's own exception.
        fs::remove(path, ec);
        std::rethrow_exception(failure);
    }
    if (init) init_db();
}

void SkypeLogin::init_db(const std::optional<fs::path>& filename, bool truncate) {
    auto locks = lock_for_writing();
    // With a database already bound, filename and truncate have no effect.
    if (!m_db) {
        fs::path path = filename ? *filename : conf::get_path("VarDirectory") / (user_file_stem(m_username) + ".main.db");
        std::error_code ec;
        bool create = truncate || !fs::exists(path, ec);
        m_own_db = std::make_unique<SkypeDatabase>(path, true, create);
        m_db = m_own_db.get();
    }
    m_db->ensure_schema(true);
    // The parser is given the database, so it is made after the binding; declared after m_own_db
    // in the class, it is also destroyed before it.
    m_msg_parser = std::make_unique<MessageParser>(*m_db);
}

// Only an explicit false in the database's login entry turns this off; a missing or non-boolean
// setting, or no database, means yes.
bool SkypeLogin::sync_contacts() const {
    if (!m_db) return true;
    Json entry = conf::get_login(m_db->filename());
    auto it = entry.find("sync_contacts");
    return it == entry.end() || !it->is_boolean() || it->get<bool>();
}

bool SkypeLogin::sync_older() const {
    if (!m_db) return true;
    Json entry = conf::get_login(m_db->filename());
    auto it = entry.find("sync_older");
    return it == entry.end() || !it->is_boolean() || it->get<bool>();
}

void SkypeLogin::clear_cache() {
    std::lock_guard lock(m_mutex);
    m_cache.clear();
    m_msg_lookups.clear();
    m_msg_stamps.clear();
    m_msg_remote.clear();
    m_chat_identities.clear();
    m_chat_members.clear();
    m_user_lookups.clear();
}

void SkypeLogin::build_cache(const std::vector<std::string>& tables) {
    std::lock_guard lock(m_mutex);
    std::set<std::string> selected;
    for (const auto& t : tables) selected.insert(ascii_lower(t));
    // No names means a full rebuild. Otherwise just the named caches go: "Contacts" is lowered to
    // "contacts", and cached chats stay.
    if (selected.empty()) {
        clear_cache();
    } else {
        for (const auto& t : selected) m_cache.erase(t);
        // The message indexes hold the entries just erased, so they go too. Messages aren't
        // reloaded here; build_msg_cache does that for one chat.
        if (selected.count("messages")) {
            m_msg_lookups.clear();
            m_msg_stamps.clear();
            m_msg_remote.clear();
        }
    }
    if (!m_db) return;
    struct Source {
        const char* name;
        const char* table;
        const char* key;
    };
    static const Source sources[] = {{"accounts", "Accounts", "skypename"},
                                     {"chats", "Conversations", "identity"},
                                     {"contacts", "Contacts", "skypename"}};
    auto tables_present = m_db->get_tables();
    auto has_table = [&](const std::string& name) {
        for (const auto& t : tables_present)
            if (ascii_lower(t.name) == ascii_lower(name)) return true;
        return false;
    };
    for (const auto& source : sources) {
        if (!selected.empty() && !selected.count(source.name)) continue;
        auto& cache = m_cache[source.name];
        if (!has_table(source.table)) continue;
        auto cursor = m_db->execute(fmt::format("SELECT * FROM {} WHERE {} IS NOT NULL", source.table, source.key));
        if (!cursor) continue;
        while (auto row = cursor->next()) {
            auto entry = std::make_shared<CacheEntry>();
            entry->row = bytes_in_blob_columns(std::move(*row));
            cache[entry->row.get(source.key)] = entry;
        }
    }
    // The own account counts as a known contact.
    auto& contacts = m_cache["contacts"];
    // Both maps share one entry, so a change through either shows in both, and the account's entry
    // replaces a contact row with the same key. After a rebuild of contacts alone, the accounts
    // still cached are added again here.
    for (const auto& [key, entry] : m_cache["accounts"]) contacts[key] = entry;
}

void SkypeLogin::build_msg_cache(const std::string& identity) {
    std::lock_guard lock(m_mutex);
    // Messages are held for one chat at a time. The previous ones go first, so an unknown identity
    // leaves the cache empty.
    m_cache.erase("messages");
    m_msg_lookups.clear();
    m_msg_stamps.clear();
    m_msg_remote.clear();
    if (!m_db) return;
    auto chats = m_db->get_conversations({}, {}, {identity}, true);
    if (chats.empty()) return;
    const ChatPtr& chat = chats.front();
    std::vector<Value> ids{Value(chat->id)};
    // A linked chat's messages are read along with the chat's own; the second id needs the second
    // placeholder below.
    if (chat->linked_chat) ids.emplace_back(chat->linked_chat->id);
    std::string cols;
    for (const auto& c : CACHE_COLS()) cols += (cols.empty() ? "" : ", ") + c;
    std::string sql = "SELECT " + cols + " FROM Messages WHERE convo_id IN (?" + (ids.size() > 1 ? ", ?" : "") + ")";
    auto cursor = m_db->execute(sql, ids);
    if (!cursor) return;
    auto& cache = m_cache["messages"];
    while (auto row = cursor->next()) {
        auto entry = std::make_shared<CacheEntry>();
        entry->row = bytes_in_blob_columns(std::move(*row));
        const Row& r = entry->row;
        if (!r.get("pk_id").is_null()) cache[r.get("pk_id")] = entry;
        // Several messages can share a millisecond, so each stamp keeps a list of entries, shared
        // with the cache.
        if (auto ms = r.get("timestamp__ms").to_int()) m_msg_lookups[*ms].push_back(entry);
        auto remote = r.get("remote_id").to_int();
        auto ms = r.get("timestamp__ms").to_int();
        if (remote) m_msg_remote[*remote].push_back(entry);
        if (remote && ms) {
            // Keeps the largest stamp per remote_id whatever the row order: 1000, 1500, 1200 gives
            // 1500.
            auto [it, inserted] = m_msg_stamps.emplace(*remote, *ms);
            if (!inserted) it->second = std::max(it->second, *ms);
        }
    }
}

void SkypeLogin::run_sql(const std::string& sql, const Params& params) {
    if (auto cursor = m_db->execute(sql, params)) cursor->run();
}

void SkypeLogin::cache_row(const std::string& table, const Value& key, const EntryPtr& entry) {
    m_cache[table][key] = entry;
    if (table == "accounts") m_cache["contacts"][key] = entry;
}

std::optional<std::string> SkypeLogin::download_content(const std::string& url, const std::string& category) {
    if (!m_skype || url.empty()) return std::nullopt;
    try {
        // The flags turn off retries, raising and logging, so a missing file costs one throttled
        // call and comes back empty.
        auto result = request(
            "get " + url, [&] { return m_skype->get(url); }, false, false, false);
        if (!result || !result->ok || result->body.empty()) return std::nullopt;
        const std::string type = ascii_lower(result->content_type);
        // A text/html page served in place of the media is turned down, while image/png passes.
        // Category "file" may be of any type, so it skips the test.
        if (category == "file" || type.find("image") != std::string::npos ||
            type.find("audio") != std::string::npos || type.find("video") != std::string::npos)
            return std::move(result->body);
    } catch (const std::exception& e) {
        log::debug(fmt::format("Error downloading {}: {}", url, format_exc(e)));
    }
    return std::nullopt;
}

std::optional<std::string> SkypeLogin::get_api_content(const std::string& url, const std::string& category) {
    const std::vector<std::string> store_hosts = conf::get_strings("SharedContentHosts");
    std::string full = identifiers::make_content_url(url, category, store_hosts);
    std::vector<std::string> urls;
    // The experimental store often serves what the main one no longer does.
    Json hosts = conf::get("SharedContentHosts");
    std::string experimental;
    if (hosts.is_array() && hosts.size() > 1 && hosts[1].is_string()) experimental = hosts[1].get<std::string>();
    size_t scheme_end = full.find("://");
    if (!experimental.empty() && scheme_end != std::string::npos) {
        size_t host_start = scheme_end + 3;
        size_t host_end = full.find('/', host_start);
        std::string host = full.substr(host_start, host_end == std::string::npos ? std::string::npos
                                                                                 : host_end - host_start);
        // With hosts A and B configured, an address on A with path /x is tried as B/x and then as
        // A/x. One already on B, or outside the media store, is tried once.
        if (ascii_lower(host) != ascii_lower(experimental) &&
            identifiers::is_media_store_url(full, store_hosts))
            urls.push_back(full.substr(0, host_start) + experimental +
                           (host_end == std::string::npos ? "" : full.substr(host_end)));
    }
    urls.push_back(full);
    for (const auto& u : urls)
        if (auto bytes = download_content(u, category)) return bytes;
    return std::nullopt;
}

std::optional<Row> SkypeLogin::get_contact(const std::string& identity) const {
    if (identity.empty()) return std::nullopt;
    std::lock_guard lock(m_mutex);
    auto it = m_cache.find("contacts");
    if (it == m_cache.end()) return std::nullopt;
    // The plain identity goes first: "abc" finds a row keyed "abc", or else one keyed "28:abc".
    for (const std::string& key : {identity, "28:" + identity}) {
        auto found = it->second.find(Value(key));
        if (found != it->second.end()) return found->second->row;
    }
    return std::nullopt;
}

std::string SkypeLogin::get_contact_name(const std::string& identity) const {
    if (auto contact = get_contact(identity)) {
        for (const char* col : {"displayname", "fullname"}) {
            std::string name = contact->get(col).text();
            if (!name.empty()) return name;
        }
    }
    return identity;
}

// The prefix is added only when the cache shows it: "abc" becomes "28:abc" if a contact has that
// key, and otherwise stays as it is.
std::string SkypeLogin::prefixify(const std::string& identity) const {
    std::lock_guard lock(m_mutex);
    auto it = m_cache.find("contacts");
    if (!identity.starts_with("28:") && it != m_cache.end() && it->second.count(Value("28:" + identity)))
        return "28:" + identity;
    return identity;
}

std::vector<std::string> SkypeLogin::chat_members(const LiveChat& chat) {
    auto it = m_chat_members.find(chat.id);
    if (it != m_chat_members.end()) return it->second;
    // request raises by default, so a failed call leaves before anything is stored and the next
    // one asks the service again. An empty answer is remembered.
    auto members = request("chat members", [&] { return m_skype->chat_members(chat); });
    return m_chat_members[chat.id] = members.value_or(std::vector<std::string>{});
}

std::optional<LiveUser> SkypeLogin::lookup_user(const std::string& id, bool raise) {
    if (!m_skype) return std::nullopt;
    return request(
        "contact " + id, [&] { return m_skype->contact(id); }, true, raise);
}

bool SkypeLogin::is_one_to_one(LiveChat& chat, std::vector<std::string>& members) {
    // The cheap tests come first, so other chats cost no member request. Once they pass, members
    // is filled even if the answer is then no.
    if (!chat.group || !chat.id.ends_with("@oneToOne.skype") || chat.open) return false;
    members = chat_members(chat);
    if (members.size() != 2) return false;
    const std::string self = self_id();
    return std::find(members.begin(), members.end(), self) != members.end() ||
           std::find(members.begin(), members.end(), m_username) != members.end();
}

std::string SkypeLogin::get_chat_identity(LiveChat& chat) {
    std::lock_guard lock(m_mutex);
    auto it = m_chat_identities.find(chat.id);
    if (it != m_chat_identities.end()) return it->second;
    std::string identity;
    if (chat.group) {
        auto row = convert_chat(chat);
        // The converted row's identity is used only for type 1; a group of another type, or one
        // without a row, goes by chat id.
        identity = row ? row->get("identity").text() : chat.id;
        if (row && row->get("type").integer() != 1) identity = chat.id;
    } else {
        // The contact list answers without a service call when it can.
        std::optional<LiveUser> partner;
        // A failed look-up is swallowed: the partner then counts as unknown, and the cached
        // contacts alone can mark a bot.
        try {
            partner = find_user(chat.user_id, false);
        } catch (...) {
        }
        // Bots go by chat id, others by user id. A cached "28:abc" makes "abc" a bot even when the
        // look-up failed.
        if ((partner && is_bot(*partner)) || prefixify(chat.user_id).starts_with("28:"))
            identity = chat.id;
        else
            identity = chat.user_id;
    }
    // Kept until clear_cache, so later calls skip the conversion and the look-up.
    return m_chat_identities[chat.id] = identity;
}

}  // namespace parlaverse::live
