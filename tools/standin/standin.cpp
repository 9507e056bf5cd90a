/*
 * Answers the online service's HTTP requests on the loopback address from data held in memory:
 * logins, profiles, contacts, paged chats and messages, and media. Construction registers the
 * routes, binds a port and starts the listening thread; chats and users then come from an export
 * archive or from calls in code, even while requests are being answered. One mutex in State guards
 * the data that both sides touch. Each request first meets the pre-routing handler, which records
 * it and may delay, fail or reject it, and only then reaches its route.
 */
#include "standin.h"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/conf.h"
#include "core/error.h"
#include "core/util.h"
#include "identifiers/identifiers.h"

namespace fs = std::filesystem;

namespace parlaverse::standin {

namespace {

constexpr const char* TOKEN_HEADER = "X-Skypetoken";

// Wall-clock milliseconds since 1970, the scale shared by generated ids, message versions and
// token expiry. The clock can step back, so new_id and the version code take a maximum instead of
// relying on it to grow.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string iso_time(int64_t millis) {
    std::time_t t = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    // Adding 1000 and dropping the first digit pads the milliseconds to three places: for
    // 1700000000005 the remainder 5 becomes "1005", then "005", giving "2023-11-14T22:13:20.005Z".
    return std::string(text) + "." + std::to_string(1000 + millis % 1000).substr(1) + "Z";
}

// Reads a field without throwing: a non-object, a missing key or a value of another type gives "".
// Integers come back as text, so an id stored as 42 compares equal to one stored as "42".
std::string text_of(const Json& json, const char* key) {
    if (!json.is_object() || !json.contains(key)) return "";
    const Json& v = json[key];
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    return "";
}

// A user id without the single-user prefix; bots keep "28:".
std::string plain_id(const std::string& id) { return id.rfind("8:", 0) == 0 ? id.substr(2) : id; }

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // An empty search text would match at every position, so the loop below would not end.
    if (from.empty()) return;
    // The search resumes behind the inserted text. Replacing "a" by "aa" therefore ends, though
    // the new text contains the old.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("FileNotFoundError", "cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// messages.json and the "media/" members of an archive, by name.
std::map<std::string, std::string> read_archive(const fs::path& path) {
    std::map<std::string, std::string> files;
    std::ifstream probe(path, std::ios::binary);
    char first = 0;
    probe.get(first);
    // The first byte decides the format: "{" means a bare messages.json, with its media in a
    // folder beside it. Anything else, including a file that could not be read and left the 0,
    // goes to the tar reader, whose open reports the error.
    if (first == '{') {
        files["messages.json"] = read_whole(path);
        std::error_code ec;
        // With the error code given, a missing media folder yields an empty range instead of an
        // exception, so an export without media still loads.
        for (const auto& entry : fs::directory_iterator(path.parent_path() / "media", ec))
            if (entry.is_regular_file())
                files["media/" + entry.path().filename().string()] = read_whole(entry.path());
        return files;
    }
    archive* a = archive_read_new();
    archive_read_support_format_tar(a);
    if (archive_read_open_filename(a, path.c_str(), 65536) != ARCHIVE_OK) {
        // The message belongs to the archive handle, so it is copied before the handle is freed.
        std::string why = archive_error_string(a) ? archive_error_string(a) : "unreadable";
        archive_read_free(a);
        throw Error("ValueError", "cannot read archive " + path.string() + ": " + why);
    }
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        std::string name = archive_entry_pathname(entry);
        // Folders, links and other files are passed over. The names kept have the same form as
        // those built for a bare messages.json, so load_export need not know which kind it was
        // given.
        if (archive_entry_filetype(entry) != AE_IFREG ||
            (name != "messages.json" && name.rfind("media/", 0) != 0))
            continue;
        std::string bytes;
        char buffer[65536];
        la_ssize_t n;
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(n));
        files[name] = std::move(bytes);
    }
    archive_read_free(a);
    return files;
}

// The version and a running number stand beside the JSON so that sorting and paging need not parse
// it. The number separates messages of equal version, which makes the order total.
struct Message {
    Json json;
    int64_t version = 0;
    uint64_t seq = 0;
};

// Sorts newest first by comparing b with a. Paging depends on this being the same (version, seq)
// order that the sync state describes.
bool newer(const Message* a, const Message* b) {
    return std::tie(b->version, b->seq) < std::tie(a->version, a->seq);
}

struct Chat {
    std::string id;
    Json thread = Json::object();  // topic, creator, picture, joiningenabled
    std::vector<std::string> members;
    std::vector<Message> messages;
    int64_t created = 0;
    uint64_t seq = 0;
    bool listed = true;  // among the recent chats

    // The time that ranks a chat among the recent ones: the highest message version, or the
    // creation time if that is later or there are no messages. It is worked out on each call, so
    // adding or editing a message needs no further bookkeeping.
    int64_t activity() const {
        int64_t latest = created;
        for (const auto& m : messages) latest = std::max(latest, m.version);
        return latest;
    }
};

// A redirect that is not empty turns the object into a forward to that location; bytes and content
// type are then not used.
struct Media {
    std::string bytes;
    std::string content_type;
    std::string redirect;
};

// The count is what is left of the rule. It falls by one with each request failed, and a rule at 0
// stays in the list but is passed over.
struct FailRule {
    int count;
    int status;
    std::string prefix;
};

// Paging by a position in a newest-first order: (time, sequence) of the last
// record given. Opaque to clients.
std::string make_state(int64_t time, uint64_t seq) {
    return std::to_string(time) + "." + std::to_string(seq);
}

// Takes apart what make_state built: "1700000000123.7" gives the pair (1700000000123, 7). Text
// without a dot or with a part that is no number gives nullopt, and the routes then start from the
// first page as if no state had been sent.
std::optional<std::pair<int64_t, uint64_t>> read_state(const std::string& state) {
    auto dot = state.find('.');
    if (dot == std::string::npos) return std::nullopt;
    auto time = to_int(state.substr(0, dot));
    auto seq = to_int(state.substr(dot + 1));
    if (!time || !seq || *seq < 0) return std::nullopt;
    return std::make_pair(*time, static_cast<uint64_t>(*seq));
}

void send_json(httplib::Response& res, const Json& json, int status = 200) {
    res.status = status;
    res.set_content(json.dump(), "application/json");
}

}  // namespace

// Everything the handlers and the public methods share. The helpers here take no lock themselves:
// the mutex is not recursive, so they are to be called with it held, and a helper that locked
// would deadlock its callers.
struct StandIn::State {
    StandInOptions options;
    httplib::Server server;
    std::thread thread;
    // Set when the listening call returns, so that the constructor's wait also ends if the server
    // failed to start.
    std::atomic<bool> finished = false;
    // Written once in the constructor before the listening thread exists, which is why base()
    // reads it without the lock.
    int port = 0;

    // Mutable so that const readers such as requests() can lock it too.
    mutable std::mutex mutex;
    Json profile = Json::object();
    std::map<std::string, Json> users;  // by plain id
    std::vector<std::string> contacts;  // plain ids, in order
    std::map<std::string, Chat> chats;
    std::map<std::string, Media> media;
    std::map<std::string, int64_t> tokens;  // token to expiry (ms)
    std::vector<FailRule> failures;
    std::vector<SeenRequest> seen;
    std::chrono::milliseconds delay{0};
    std::string delay_prefix;
    std::chrono::seconds lifetime{86400};
    bool modern_login = true, older_login = true;
    uint64_t next_seq = 1;
    int64_t last_id = 0;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    std::string new_id() {
        // Stays unique and rising even for several calls in one millisecond: if the last id was
        // 1700000000000 and the clock still shows that, the next is 1700000000001. load_export
        // lifts last_id to the highest archived id, so new ids lie above those as well.
        last_id = std::max(last_id + 1, now_ms());
        return std::to_string(last_id);
    }

    std::string new_token() {
        static const char* HEX = "0123456789abcdef";
        std::random_device random;
        std::string token;
        for (int i = 0; i < 40; ++i) token += HEX[random() % 16];
        // The expiry is fixed when the token is issued, so a later set_token_lifetime does not
        // change tokens already given out.
        tokens[token] = now_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(lifetime).count();
        return token;
    }

    // Finds the chat or creates it, stamped with the current time. The caller must hold the mutex.
    // The reference stays valid while further chats are added, because a std::map does not move
    // its elements.
    Chat& chat_locked(const std::string& id) {
        auto it = chats.find(id);
        if (it != chats.end()) return it->second;
        Chat& chat = chats[id];
        chat.id = id;
        chat.created = now_ms();
        chat.seq = next_seq++;
        return chat;
    }

    // People named in chats built in code get a bare user record, so that
    // looking them up works as it does on the service.
    void ensure_user(const std::string& id) {
        std::string plain = plain_id(id);
        // The logged-in user is left out because the profile describes that account. Ids that are
        // neither "8:" nor "28:", such as group chats, are not people and get no record.
        if (plain.empty() || plain == options.user || !(id.rfind("8:", 0) == 0 || id.rfind("28:", 0) == 0))
            return;
        // Indexing creates a null entry for an unknown id, which the next line fills. A record
        // that add_user or the archive supplied keeps its fields.
        Json& user = users[plain];
        if (user.is_null()) user = {{"id", plain}};
        if (plain.rfind("28:", 0) == 0) user["is_bot"] = true;
    }

    // Gives a null Json for an unknown id; the profile route turns that into a 404.
    Json user_json(const std::string& id) const {
        auto it = users.find(id);
        if (it != users.end()) return it->second;
        return Json();
    }

    Json conversation_json(const Chat& chat) const {
        Json json = {{"id", chat.id}};
        // Only ids that begin with "19:" are treated as group chats and carry thread properties.
        // The member count is worked out on a copy, so it follows the member list and is not
        // stored in the thread.
        if (chat.id.rfind("19:", 0) == 0) {
            Json props = chat.thread;
            props["membercount"] = chat.members.size();
            json["threadProperties"] = props;
        }
        if (!chat.messages.empty()) {
            // Messages are stored in order of arrival, and an archive's versions need not follow
            // that order, so the newest is searched for and not taken from the end.
            auto newest = std::max_element(chat.messages.begin(), chat.messages.end(),
                                           [](const auto& a, const auto& b) {
                                               return std::tie(a.version, a.seq) < std::tie(b.version, b.seq);
                                           });
            json["lastMessage"] = newest->json;
        }
        return json;
    }

    void serve();
};

StandIn::StandIn(StandInOptions options) : m(std::make_unique<State>()) {
    m->options = std::move(options);
    m->profile = {{"id", m->options.user}, {"displayname", m->options.user}};
    // Routes and the pre-routing handler must be in place before the thread below starts to
    // listen.
    m->serve();
    // A response goes out in two writes (head, then body): without this the
    // second waits for the client's delayed acknowledgement, 40 ms a request.
    m->server.set_tcp_nodelay(true);
    // Binding here and listening later in the thread means the port is known, and a failure can be
    // thrown, before the constructor returns. A port of 0 or less in the options lets the system
    // choose a free one.
    m->port = m->options.port > 0
                  ? (m->server.bind_to_port("127.0.0.1", m->options.port) ? m->options.port : -1)
                  : m->server.bind_to_any_port("127.0.0.1");
    if (m->port <= 0) throw Error("OSError", "the stand-in service could not bind a loopback port");
    m->thread = std::thread([this] {
        // Blocks for the life of the server; it returns after stop() or when listening fails.
        m->server.listen_after_bind();
        m->finished = true;
    });
    // The socket already listens; waiting for the accept loop makes a stop
    // right after the start reach it.
    while (!m->server.is_running() && !m->finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StandIn::~StandIn() {
    // The stop makes the listening call return so that the join can finish. Both must happen
    // before State is freed, since the handlers hold pointers into it.
    m->server.stop();
    if (m->thread.joinable()) m->thread.join();
}

int StandIn::port() const { return m->port; }

std::string StandIn::user() const {
    // Locked because load_export may replace the user name after the start.
    std::lock_guard lock(m->mutex);
    return m->options.user;
}
std::string StandIn::base_url() const { return m->base(); }

std::vector<std::pair<std::string, Json>> StandIn::settings() const {
    // One server plays all four services; their paths do not overlap, so the same address serves
    // for each.
    return {{"LiveLoginUrl", base_url()},
            {"LiveApiUrl", base_url()},
            {"LiveContactsUrl", base_url()},
            {"LiveMessagingUrl", base_url()}};
}

void StandIn::apply_settings() const {
    // Leaves the throttle values alone; they come separately from throttle_settings().
    // settings_lines() prints both sets.
    for (const auto& [name, value] : settings()) conf::set(name, value);
}

std::vector<std::pair<std::string, Json>> StandIn::throttle_settings() {
    // The default throttle (10 calls a minute) suits the real service; on the
    // local machine it would make a sync of a few hundred messages take ten
    // minutes.
    return {{"LiveSyncRateLimit", 1000},
            {"LiveSyncRateWindow", 1},
            {"LiveSyncRetryDelay", 1},
            {"LiveSyncAuthRateLimitDelay", 1}};
}

std::string StandIn::settings_lines() const {
    std::string lines;
    for (const auto& [name, value] : settings()) lines += name + " = " + json_text(value) + "\n";
    for (const auto& [name, value] : throttle_settings()) lines += name + " = " + json_text(value) + "\n";
    return lines;
}

// ---------------------------------------------------------------- data

void StandIn::load_export(const fs::path& path) {
    // The file is read and parsed before the lock is taken, so an unreadable archive throws
    // without having changed anything, and requests are not held up meanwhile.
    auto files = read_archive(path);
    auto it = files.find("messages.json");
    if (it == files.end()) throw Error("ValueError", "no messages.json in " + path.string());
    auto root = parse_json(it->second);
    if (!root || !root->is_object())
        throw Error("ValueError", "unreadable messages.json in " + path.string());

    std::lock_guard lock(m->mutex);
    const std::string base = m->base();
    std::vector<std::string> media_prefixes;
    for (const auto& host : conf::get_default("SharedContentHosts"))
        if (host.is_string()) media_prefixes.push_back("https://" + host.get<std::string>() + "/v1/objects/");

    std::string self = plain_id(text_of(*root, "userId"));
    // The archive's account becomes the one that logs in.
    if (!self.empty()) {
        // The password and e-mail address from the options still apply; the user name given there
        // does not.
        m->options.user = self;
        m->profile["id"] = self;
        m->profile["displayname"] = self;
    }
    std::map<std::string, std::string> names;  // plain id to display name
    // Starts with the contacts already present, so loading on top of existing data does not list
    // anyone twice.
    std::set<std::string> contact_set(m->contacts.begin(), m->contacts.end());
    // Records a person met in the archive. The account itself is skipped because it lives in the
    // profile, as are ids with the prefixes "48:" and "4:". An existing record is kept and only
    // added to.
    auto know = [&](const std::string& id, bool contact) {
        std::string plain = plain_id(id);
        if (plain.empty() || plain == self || id.rfind("48:", 0) == 0 || id.rfind("4:", 0) == 0) return;
        Json& user = m->users[plain];
        if (user.is_null()) user = {{"id", plain}};
        if (plain.rfind("28:", 0) == 0) user["is_bot"] = true;
        // The insert runs only for contacts and succeeds once per id, so someone first met as a
        // group member can still become a contact later, and is appended once.
        if (contact && contact_set.insert(plain).second) {
            user["authorized"] = true;
            m->contacts.push_back(plain);
        }
    };

    // If the key is absent, indexing yields null, and the loop runs zero times.
    for (const auto& conv : (*root)["conversations"]) {
        std::string id = text_of(conv, "id");
        if (id.empty()) continue;
        Chat& chat = m->chat_locked(id);
        // The chat's own version replaces the load time as its creation time. Otherwise each
        // loaded chat would rank as active just now, whatever the age of its messages.
        if (conv.contains("version") && conv["version"].is_number_integer())
            chat.created = conv["version"].get<int64_t>();
        const Json& props = conv.contains("threadProperties") ? conv["threadProperties"] : Json();
        if (id.rfind("19:", 0) == 0 && props.is_object()) {
            // The member list is JSON held inside a string, such as "[\"8:ann\",\"8:bob\"]", so it
            // needs a second parse. If that fails, the group is left without members.
            if (auto members = parse_json(text_of(props, "members")); members && members->is_array())
                for (const auto& member : *members)
                    if (member.is_string()) {
                        chat.members.push_back(member.get<std::string>());
                        know(member.get<std::string>(), false);
                    }
            if (!text_of(props, "topic").empty()) chat.thread["topic"] = text_of(props, "topic");
            // The first member listed stands as the creator, which the thread route then reports
            // with the role "Admin".
            if (!chat.members.empty()) chat.thread["creator"] = chat.members.front();
        } else if (id.rfind("19:", 0) != 0) {
            // Outside groups the chat id is the other party's user id, so that person becomes a
            // contact.
            know(id, true);
        }
        // The archive lists every version of an edited message; the service
        // shows the latest, so the others are left out.
        std::map<std::string, const Json*> latest;  // version key to the message
        std::vector<std::string> order;
        for (const auto& msg : conv["MessageList"]) {
            std::string from = text_of(msg, "from");
            // Versions of one message share arrival time and sender, so the pair serves as its
            // key.
            std::string key = text_of(msg, "originalarrivaltime") + "|" + from;
            auto edit = [](const Json* j) {
                return j->contains("properties") ? text_of((*j)["properties"], "edittime") : std::string();
            };
            auto [pos, fresh] = latest.emplace(key, &msg);
            // The greatest edit time wins and no edit time counts as 0. With versions edited at 0,
            // 1700000009000 and 1700000005000 the second is kept. On a tie the one listed first
            // stays. The order list keeps the place where the key first appeared.
            if (fresh)
                order.push_back(key);
            else if (to_int(edit(&msg)).value_or(0) > to_int(edit(pos->second)).value_or(0))
                pos->second = &msg;
            if (!text_of(msg, "displayName").empty()) names[plain_id(from)] = text_of(msg, "displayName");
            // Senders are recorded even if they are no longer in the member list, but do not
            // become contacts by it.
            if (id.rfind("19:", 0) == 0) know(from, false);
        }
        // MessageList is newest first; stored oldest first.
        for (auto key = order.rbegin(); key != order.rend(); ++key) {
            Json msg = *latest[*key];
            std::string content = text_of(msg, "content");
            for (const auto& prefix : media_prefixes) replace_all(content, prefix, base + "/v1/objects/");
            msg["content"] = content;
            msg.erase("displayName");
            std::string type = text_of(msg, "messagetype");
            if (!msg.contains("clientmessageid") && type.rfind("ThreadActivity/", 0) != 0) {
                std::string from = text_of(msg, "from");
                // Built from arrival time and sender, so the same message gets the same id on each
                // load. The mask keeps the hash part between 0 and 65535. Thread activities are
                // left without one, as in add_message.
                msg["clientmessageid"] =
                    std::to_string(identifiers::parse_service_time(text_of(msg, "originalarrivaltime"))) +
                    std::to_string(hash_string(from) & 0xffff);
                // An edited message points at the id of its original, the link that edit_message
                // also sets.
                if (msg.contains("properties") && !text_of(msg["properties"], "edittime").empty())
                    msg["skypeeditedid"] = msg["clientmessageid"];
            }
            int64_t version = msg.contains("version") && msg["version"].is_number_integer()
                                  ? msg["version"].get<int64_t>()
                                  : identifiers::parse_service_time(text_of(msg, "originalarrivaltime"));
            chat.messages.push_back({msg, version, m->next_seq++});
            // Keeps ids made later by new_id from colliding with archived ones; an id that is not
            // a number counts as 0.
            m->last_id = std::max(m->last_id, to_int(text_of(msg, "id")).value_or(0));
        }
    }
    // Done after all chats, when it is settled who has a record. Names of senders without one are
    // dropped, because indexing would create a half-filled user.
    for (const auto& [id, name] : names) {
        if (id == self)
            m->profile["displayname"] = name;
        else if (m->users.count(id))
            m->users[id]["displayname"] = name;
    }

    // media/ID.json names the file and its type; media/ID.1.EXT is the content.
    for (const auto& [name, bytes] : files) {
        if (!name.ends_with(".json") || name.rfind("media/", 0) != 0) continue;
        // Cuts off "media/" (6 characters) and ".json" (5). For "media/abc.json", 14 long, that
        // takes 3 characters from position 6: "abc".
        std::string object = name.substr(6, name.size() - 11);
        auto meta = parse_json(bytes);
        std::string type =
            meta && meta->contains("contents") ? text_of((*meta)["contents"]["1"], "type") : "";
        // The extension is unknown, so this finds the first name at or after "media/abc.1." in the
        // sorted map. The prefix test that follows is needed because lower_bound may land on
        // another object's file when this one has no content.
        auto content = files.lower_bound("media/" + object + ".1.");
        if (content == files.end() || content->first.rfind("media/" + object + ".1.", 0) != 0) continue;
        m->media[object] = {content->second, type.empty() ? "application/octet-stream" : type, ""};
    }
}

void StandIn::set_profile(const Json& fields) {
    std::lock_guard lock(m->mutex);
    // Merges the fields into the profile. The login name is kept apart in the options and does not
    // change, even if "id" is among them.
    for (const auto& [key, value] : fields.items()) m->profile[key] = value;
}

void StandIn::add_user(const Json& user, bool contact) {
    std::lock_guard lock(m->mutex);
    std::string id = plain_id(text_of(user, "id"));
    if (id.empty()) throw Error("ValueError", "a user needs an id");
    Json record = user;
    record["id"] = id;
    // Replaces the whole record, unlike ensure_user, which keeps an existing one. The id is stored
    // without "8:" because lookups strip it as well.
    m->users[id] = record;
    // Passing contact as false does not take an existing contact off the list.
    if (contact && std::find(m->contacts.begin(), m->contacts.end(), id) == m->contacts.end())
        m->contacts.push_back(id);
}

// Creates the chat or updates it. A "members" key replaces the whole member list; other keys are
// merged into the thread properties and leave those not named as they are.
void StandIn::add_chat(const std::string& id, const Json& thread) {
    std::lock_guard lock(m->mutex);
    Chat& chat = m->chat_locked(id);
    if (id.rfind("19:", 0) != 0) m->ensure_user(id);
    for (const auto& [key, value] : thread.items()) {
        if (key == "members") {
            chat.members.clear();
            for (const auto& member : value) {
                chat.members.push_back(member.get<std::string>());
                m->ensure_user(member.get<std::string>());
            }
        } else {
            chat.thread[key] = value;
        }
    }
}

void StandIn::set_listed(const std::string& chat_id, bool listed) {
    std::lock_guard lock(m->mutex);
    // An unlisted chat is missing from the conversation list but can still be fetched by its id.
    // An unknown id creates the chat.
    m->chat_locked(chat_id).listed = listed;
}

std::string StandIn::add_message(const std::string& chat_id, Json message) {
    std::lock_guard lock(m->mutex);
    Chat& chat = m->chat_locked(chat_id);
    int64_t now = now_ms();
    // From here on only missing fields are filled in, so a caller can set up any special message
    // by giving its own values. The version is the exception: it is assigned below in every case.
    if (text_of(message, "id").empty()) message["id"] = m->new_id();
    if (!message.contains("originalarrivaltime")) message["originalarrivaltime"] = iso_time(now);
    if (!message.contains("messagetype")) message["messagetype"] = "RichText";
    if (!message.contains("from")) message["from"] = "8:" + m->options.user;
    if (chat_id.rfind("19:", 0) != 0) m->ensure_user(chat_id);
    m->ensure_user(text_of(message, "from"));
    if (!message.contains("content")) message["content"] = "";
    message["conversationid"] = chat_id;
    if (!message.contains("clientmessageid") &&
        text_of(message, "messagetype").rfind("ThreadActivity/", 0) != 0)
        message["clientmessageid"] = m->new_id();
    // One above the chat's latest activity, or the present time if that is greater, so the new
    // message becomes the newest. With activity at 1700000005000 and the clock at 1700000003000
    // the version is 1700000005001.
    int64_t version = chat.activity() + 1;
    version = std::max(version, now);
    message["version"] = version;
    chat.messages.push_back({message, version, m->next_seq++});
    return text_of(message, "id");
}

// Replaces the message by a new version with its own id, placed as the newest in the chat, so a
// client paging from the top meets the edit first. The old id no longer exists afterwards: a
// further edit has to name the id returned here.
std::string StandIn::edit_message(const std::string& chat_id, const std::string& message_id,
                                  const std::string& content) {
    std::lock_guard lock(m->mutex);
    auto chat = m->chats.find(chat_id);
    if (chat == m->chats.end()) throw Error("ValueError", "no chat " + chat_id);
    auto& list = chat->second.messages;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Message& msg) { return text_of(msg.json, "id") == message_id; });
    if (it == list.end()) throw Error("ValueError", "no message " + message_id + " in " + chat_id);
    Json edited = it->json;
    // An existing link wins, so after several edits the message still refers to the first original
    // and not to the version before.
    std::string original = text_of(edited, "skypeeditedid");
    if (original.empty()) original = text_of(edited, "clientmessageid");
    if (original.empty()) original = message_id;
    int64_t now = now_ms();
    edited["id"] = m->new_id();
    edited["content"] = content;
    edited["skypeeditedid"] = original;
    if (!edited.contains("properties") || !edited["properties"].is_object())
        edited["properties"] = Json::object();
    edited["properties"]["edittime"] = std::to_string(now);
    int64_t version = std::max(chat->second.activity() + 1, now);
    edited["version"] = version;
    // The JSON was copied into edited above, because this erase destroys the element.
    list.erase(it);
    list.push_back({edited, version, m->next_seq++});
    return text_of(edited, "id");
}

std::string StandIn::add_media(const std::string& object_id, std::string bytes, std::string content_type) {
    std::lock_guard lock(m->mutex);
    // An object id used before is overwritten, including a redirect stored under it.
    m->media[object_id] = {std::move(bytes), std::move(content_type), ""};
    return m->base() + "/v1/objects/" + object_id;
}

std::string StandIn::add_media_redirect(const std::string& object_id, const std::string& location) {
    std::lock_guard lock(m->mutex);
    // The location must not be empty, since that is what tells a redirect from plain content.
    m->media[object_id] = {"", "", location};
    return m->base() + "/v1/objects/" + object_id;
}

std::vector<Json> StandIn::chat_messages(const std::string& chat_id) const {
    std::lock_guard lock(m->mutex);
    std::vector<Json> list;
    auto chat = m->chats.find(chat_id);
    // An unknown chat gives an empty list, not an error as in edit_message.
    if (chat == m->chats.end()) return list;
    std::vector<const Message*> order;
    for (const auto& msg : chat->second.messages) order.push_back(&msg);
    // Sorting pointers avoids moving the JSON about; they stay valid while the lock is held.
    std::sort(order.begin(), order.end(), newer);
    for (const Message* msg : order) list.push_back(msg->json);
    return list;
}

std::string StandIn::media_url(const std::string& object_id) const {
    return base_url() + "/v1/objects/" + object_id;
}

// ---------------------------------------------------------------- behaviour

void StandIn::fail_next(int count, int status, const std::string& path_prefix) {
    std::lock_guard lock(m->mutex);
    // Rules add up and are tried in the order given. After fail_next(2, 429, "/v1/users") the next
    // two requests below that path fail and the third goes through. An empty prefix matches every
    // path.
    m->failures.push_back({count, status, path_prefix});
}

void StandIn::set_delay(std::chrono::milliseconds delay, const std::string& path_prefix) {
    std::lock_guard lock(m->mutex);
    // There is one delay at a time: a new call replaces the former, and zero milliseconds turns it
    // off.
    m->delay = delay;
    m->delay_prefix = path_prefix;
}

void StandIn::set_login_methods(bool modern, bool older) {
    std::lock_guard lock(m->mutex);
    // A login method that is switched off answers 401, just as a wrong password does.
    m->modern_login = modern;
    m->older_login = older;
}

void StandIn::set_token_lifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(m->mutex);
    // Applies to tokens issued from now on. With a lifetime of zero a token has expired as soon as
    // it is made, since expiry at the current time counts as past.
    m->lifetime = lifetime;
}

void StandIn::revoke_tokens() {
    std::lock_guard lock(m->mutex);
    // Clients holding a token get 401 from their next request on, until they log in again.
    m->tokens.clear();
}

std::string StandIn::issue_token() {
    std::lock_guard lock(m->mutex);
    // Gives a working token without a login request, so none shows up among the recorded requests.
    return m->new_token();
}

std::vector<SeenRequest> StandIn::requests() const {
    std::lock_guard lock(m->mutex);
    return m->seen;
}

size_t StandIn::request_count(const std::string& path_prefix) const {
    std::lock_guard lock(m->mutex);
    // Counts requests as they arrived, including those made to fail or turned away for want of a
    // token.
    return static_cast<size_t>(std::count_if(m->seen.begin(), m->seen.end(), [&](const SeenRequest& r) {
        return r.path.rfind(path_prefix, 0) == 0;
    }));
}

void StandIn::clear_requests() {
    std::lock_guard lock(m->mutex);
    m->seen.clear();
}

// ---------------------------------------------------------------- serving

void StandIn::State::serve() {
    using httplib::Request;
    using httplib::Response;
    using Handled = httplib::Server::HandlerResponse;

    // Every request is recorded, may wait, may be made to fail, and needs a
    // valid token unless it is a login.
    server.set_pre_routing_handler([this](const Request& req, Response& res) {
        std::chrono::milliseconds wait{0};
        {
            // The lock ends with this block, before the sleep. Held longer, one delayed request
            // would stall all the others and the calls made from code.
            std::lock_guard lock(mutex);
            bool has = req.has_header(TOKEN_HEADER);
            seen.push_back({req.method, req.path, req.get_header_value("Host"),
                            has ? req.get_header_value(TOKEN_HEADER) : "", has});
            // An empty prefix, the initial value, matches every path, and the initial delay of
            // zero makes that harmless.
            if (req.path.rfind(delay_prefix, 0) == 0) wait = delay;
        }
        if (wait.count() > 0) std::this_thread::sleep_for(wait);
        std::lock_guard lock(mutex);
        // Comes before the token check, so logins can be made to fail too, and a rule is used up
        // even by a request without a valid token.
        for (auto& rule : failures) {
            if (rule.count <= 0 || req.path.rfind(rule.prefix, 0) != 0) continue;
            --rule.count;
            // Tells the client to wait one second, which keeps trials of rate limiting short.
            if (rule.status == 429) res.set_header("Retry-After", "1");
            send_json(res, {{"message", "Stand-in failure " + std::to_string(rule.status) + "."}},
                      rule.status);
            return Handled::Handled;
        }
        // The prefix covers both login routes, which must work without a token because they are
        // where one is obtained.
        if (req.path.rfind("/v1/login", 0) == 0) return Handled::Unhandled;
        auto token = tokens.find(req.get_header_value(TOKEN_HEADER));
        if (!req.has_header(TOKEN_HEADER) || token == tokens.end() || token->second <= now_ms()) {
            send_json(res, {{"message", "Invalid or missing token."}}, 401);
            return Handled::Handled;
        }
        return Handled::Unhandled;
    });

    // Makes the handler for either login route. They differ in the switch that enables them and in
    // the names accepted: the older one takes the user name alone, the other also the e-mail
    // address if one is set.
    auto login = [this](bool older) {
        return [this, older](const Request& req, Response& res) {
            auto body = parse_json(req.body);
            std::string user = body ? text_of(*body, "username") : "";
            std::string password = body ? text_of(*body, "password") : "";
            std::lock_guard lock(mutex);
            bool name_ok =
                user == options.user || (!older && !options.email.empty() && user == options.email);
            if (!(older ? older_login : modern_login) || !name_ok || password != options.password) {
                send_json(res, {{"message", "Invalid user name or password."}}, 401);
                return;
            }
            // The lifetime goes out in seconds, while the token's expiry is kept in milliseconds.
            send_json(
                res,
                {{"skypetoken", new_token()}, {"expiresIn", lifetime.count()}, {"userId", options.user}});
        };
    };
    server.Post("/v1/login", login(false));
    server.Post("/v1/login/older", login(true));

    // Registered before the pattern below, which would match this path too and look for a user
    // called "self".
    server.Get("/users/self/profile", [this](const Request&, Response& res) {
        std::lock_guard lock(mutex);
        send_json(res, profile);
    });
    server.Get(R"(/users/(.+)/profile)", [this](const Request& req, Response& res) {
        std::lock_guard lock(mutex);
        std::string id = plain_id(req.matches[1]);
        // The account has no entry among the users, so its own id is answered from the profile.
        // "8:ann" and "ann" find the same person, as plain_id strips the prefix.
        Json user = id == text_of(profile, "id") ? profile : user_json(id);
        if (user.is_null())
            send_json(res, {{"message", "No such user."}}, 404);
        else
            send_json(res, user);
    });
    server.Get(R"(/contacts/v2/users/([^/]+)/contacts)", [this](const Request& req, Response& res) {
        std::lock_guard lock(mutex);
        if (plain_id(req.matches[1]) != options.user) {
            send_json(res, {{"message", "Not your contact list."}}, 403);
            return;
        }
        Json list = Json::array();
        for (const auto& id : contacts) list.push_back(user_json(id));
        send_json(res, {{"contacts", list}, {"count", list.size()}});
    });

    // A missing, unreadable or non-positive page size means the full limit, and a larger one is
    // cut to it. The lower bound of 1 makes each page move forward while records remain.
    auto page_size = [this](const Request& req) {
        int wanted = req.has_param("pageSize")
                         ? static_cast<int>(to_int(req.get_param_value("pageSize")).value_or(0))
                         : 0;
        if (wanted <= 0) wanted = options.page_limit;
        return std::max(1, std::min(wanted, options.page_limit));
    };

    server.Get("/v1/users/ME/conversations", [this, page_size](const Request& req, Response& res) {
        std::lock_guard lock(mutex);
        std::vector<std::tuple<int64_t, uint64_t, const Chat*>> order;
        for (const auto& [id, chat] : chats)
            if (chat.listed) order.emplace_back(chat.activity(), chat.seq, &chat);
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            return std::tie(std::get<0>(b), std::get<1>(b)) < std::tie(std::get<0>(a), std::get<1>(a));
        });
        auto after = req.has_param("syncState") ? read_state(req.get_param_value("syncState")) : std::nullopt;
        Json list = Json::array();
        // Starts as the state received, so a page with nothing left returns the same position
        // instead of sending the client back to the start.
        std::string state = req.has_param("syncState") ? req.get_param_value("syncState") : "";
        for (const auto& [activity, seq, chat] : order) {
            // Skips what earlier pages gave. With positions (50,3), (50,2), (40,1) and a page size
            // of 2, the first page ends with state "50.2"; the next skips both entries at or above
            // (50,2), returns (40,1) and gives "40.1".
            if (after && std::make_pair(activity, seq) >= *after) continue;
            if (static_cast<int>(list.size()) >= page_size(req)) break;
            list.push_back(conversation_json(*chat));
            state = make_state(activity, seq);
        }
        send_json(res, {{"conversations", list},
                        {"_metadata", {{"syncState", state}, {"totalCount", chats.size()}}}});
    });
    // Chat ids may hold "/" (older group chats by their Base64 form); the
    // messages route comes first so that the chat route does not take it.
    server.Get(R"(/v1/users/ME/conversations/(.+)/messages)", [this, page_size](const Request& req,
                                                                                Response& res) {
        std::lock_guard lock(mutex);
        auto found = chats.find(req.matches[1]);
        if (found == chats.end()) {
            send_json(res, {{"message", "No such chat."}}, 404);
            return;
        }
        std::vector<const Message*> order;
        for (const auto& msg : found->second.messages) order.push_back(&msg);
        std::sort(order.begin(), order.end(), newer);
        auto after = req.has_param("syncState") ? read_state(req.get_param_value("syncState")) : std::nullopt;
        std::string state = req.has_param("syncState") ? req.get_param_value("syncState") : "";
        Json list = Json::array();
        for (const Message* msg : order) {
            // The same paging as for chats. A message from add_message or edit_message gets a
            // higher version than the rest, so one that arrives between two pages does not shift
            // those still to come.
            if (after && std::make_pair(msg->version, msg->seq) >= *after) continue;
            if (static_cast<int>(list.size()) >= page_size(req)) break;
            list.push_back(msg->json);
            state = make_state(msg->version, msg->seq);
        }
        send_json(res, {{"messages", list}, {"_metadata", {{"syncState", state}}}});
    });
    server.Get(R"(/v1/users/ME/conversations/(.+))", [this](const Request& req, Response& res) {
        std::lock_guard lock(mutex);
        auto chat = chats.find(req.matches[1]);
        if (chat == chats.end())
            send_json(res, {{"message", "No such chat."}}, 404);
        else
            send_json(res, conversation_json(chat->second));
    });
    server.Get(R"(/v1/threads/(.+))", [this](const Request& req, Response& res) {
        std::lock_guard lock(mutex);
        auto chat = chats.find(req.matches[1]);
        // One-to-one chats exist in the same map but have no thread, so they get the same 404 as
        // an unknown id.
        if (chat == chats.end() || chat->first.rfind("19:", 0) != 0) {
            send_json(res, {{"message", "No such thread."}}, 404);
            return;
        }
        Json members = Json::array();
        for (const auto& id : chat->second.members)
            members.push_back(
                {{"id", id}, {"role", text_of(chat->second.thread, "creator") == id ? "Admin" : "User"}});
        send_json(res, {{"id", chat->first}, {"members", members}, {"properties", chat->second.thread}});
    });
    // The view part of the path is optional and not looked at: each view of an object returns the
    // same bytes.
    server.Get(R"(/v1/objects/([^/]+)(/views/[^/]+)?)", [this](const Request& req, Response& res) {
        std::lock_guard lock(mutex);
        auto object = media.find(req.matches[1]);
        if (object == media.end()) {
            send_json(res, {{"message", "No such object."}}, 404);
        } else if (!object->second.redirect.empty()) {
            res.set_redirect(object->second.redirect, 302);
        } else {
            res.set_content(object->second.bytes, object->second.content_type.c_str());
        }
    });
}

}  // namespace parlaverse::standin
