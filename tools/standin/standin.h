#pragma once
// A local stand-in for the online service: speaks the protocol of
// docs/live-protocol.md on a loopback port, from a data set held in memory
// (loaded from an export archive or built in code), with controls that tests
// use to change the data and to make the service fail, slow down or refuse.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace parlaverse::standin {

struct StandInOptions {
    std::string user = "me";          // the account's user name
    std::string password = "secret";  // its password
    std::string email;                // also taken by the login (not by the older method)
    int port = 0;                     // 0: a free port
    int page_limit = 100;             // most records in one batch, whatever the client asks
};

/// A request as the stand-in received it.
struct SeenRequest {
    std::string method;
    std::string path;   // decoded
    std::string host;   // the Host header
    std::string token;  // the token header's value, empty when absent
    bool has_token = false;
};

class StandIn {
public:
    /// Binds 127.0.0.1 and serves on a background thread until destroyed.
    explicit StandIn(StandInOptions options = {});
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    int port() const;
    /// The account's user name (an archive's account once loaded).
    std::string user() const;
    /// "http://127.0.0.1:PORT".
    std::string base_url() const;
    /// The settings that point the program at this service, by name.
    std::vector<std::pair<std::string, Json>> settings() const;
    /// Sets those settings in this process.
    void apply_settings() const;
    /// A throttle of the online calls suited to a service on this machine.
    static std::vector<std::pair<std::string, Json>> throttle_settings();
    /// The addresses and the throttle as lines of a settings file's "[*]"
    /// section ("Name = value").
    std::string settings_lines() const;

    // ---- data

    /// Adds the chats, messages, people and media of an export archive (a
    /// TAR, or messages.json with "media" beside it); the archive's account
    /// becomes the one that logs in. Media addresses of the
    /// service's media store in message bodies are rewritten to this server.
    void load_export(const std::filesystem::path& path);
    /// Fields merged into the own profile (see the protocol's user record).
    void set_profile(const Json& fields);
    /// A user record ("id": a user name, or "28:..." for a bot); a contact of
    /// the account when asked, else only found by id.
    void add_user(const Json& user, bool contact = true);
    /// A chat: "8:name" or "28:bot" single, "19:...@thread.skype" group with
    /// "topic", "creator", "picture", "joiningenabled" and "members" (ids
    /// such as "8:me") in thread. An existing chat has the fields merged.
    /// Partners, members and message authors not known yet get a bare user
    /// record (found by id, not contacts).
    void add_chat(const std::string& id, const Json& thread = Json::object());
    /// Whether the chat shows among the recent chats (the service listed
    /// only the recently active ones; the rest are found by id).
    void set_listed(const std::string& chat_id, bool listed);
    /// Adds a message as the newest of the chat (the chat is made when new).
    /// Missing fields are filled: "id", "originalarrivaltime" (now),
    /// "messagetype" ("RichText"), "from" (the account), "conversationid",
    /// "version", and "clientmessageid" for messages that are not thread
    /// activity. Returns the message id.
    std::string add_message(const std::string& chat_id, Json message);
    /// Edits a message: it is replaced by a new version with a new id, the
    /// content given, the same time and "clientmessageid", "skypeeditedid"
    /// naming the original, and "edittime"; that version is listed as the
    /// chat's newest. Returns the new id.
    std::string edit_message(const std::string& chat_id, const std::string& message_id,
                             const std::string& content);
    /// A media object served at media_url(id) (and its "/views/..." paths).
    std::string add_media(const std::string& object_id, std::string bytes, std::string content_type);
    /// A media object that answers with a redirect (302) to location.
    std::string add_media_redirect(const std::string& object_id, const std::string& location);
    std::string media_url(const std::string& object_id) const;
    /// The chat's messages as the service lists them, newest first.
    std::vector<Json> chat_messages(const std::string& chat_id) const;

    // ---- behaviour

    /// The next count requests (whose path starts with path_prefix, when
    /// given) answer status instead ("Retry-After: 1" with 429).
    void fail_next(int count, int status, const std::string& path_prefix = "");
    /// Answers (to paths starting with path_prefix, when given) wait this
    /// long first; a zero delay ends the waiting.
    void set_delay(std::chrono::milliseconds delay, const std::string& path_prefix = "");
    /// Which login methods accept the password (both by default).
    void set_login_methods(bool modern, bool older);
    /// Lifetime of new tokens (default one day); the login answer says it.
    void set_token_lifetime(std::chrono::seconds lifetime);
    /// Makes every token given so far invalid.
    void revoke_tokens();
    /// A valid token for the account, without a login call.
    std::string issue_token();

    // ---- observation

    std::vector<SeenRequest> requests() const;
    /// Requests received whose path starts with the prefix.
    size_t request_count(const std::string& path_prefix = "") const;
    void clear_requests();

private:
    struct State;
    std::unique_ptr<State> m;
};

}  // namespace parlaverse::standin
