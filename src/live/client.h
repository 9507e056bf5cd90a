#pragma once
// The client of the online service: every call the session makes to the
// service goes through this interface. The service's records arrive as the
// plain structures below; how they travel (HTTP and JSON, see
// docs/live-protocol.md) is the implementation's business.
//
// A client is used by one thread at a time; the session serialises calls.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/error.h"
#include "core/json.h"

namespace parlaverse::live {

/// A failed service call. `status` is the HTTP status when the service
/// answered (429 means rate limiting), absent for transport failures.
class LiveError : public Error {
public:
    LiveError(const std::string& message, std::optional<int> status = std::nullopt)
        : Error("LiveError", message), m_status(status) {}
    std::optional<int> status() const { return m_status; }

private:
    std::optional<int> m_status;
};

struct LiveName {
    std::string text;
    std::optional<std::string> first, last;
};

struct LiveLocation {
    std::optional<std::string> country, region, city;
};

struct LivePhone {
    std::string type;  // "mobile", "work" or "home"
    std::string number;
};

struct LiveMood {
    std::string plain;
    std::string rich;
};

/// A user: the own profile, a contact, or anyone looked up by id. Ids carry
/// no "8:"; a bot's may lack its "28:".
struct LiveUser {
    std::string id;
    std::optional<LiveName> name;
    std::optional<std::string> language;
    std::optional<Date> birthday;
    std::optional<LiveLocation> location;
    std::vector<LivePhone> phones;
    /// Profile fields as the service gives them: "homepage", "gender",
    /// "emails" (array), "person_id".
    Json raw = Json::object();
    std::optional<std::string> avatar;  // URL
    std::optional<LiveMood> mood;
    bool blocked = false;
    bool authorised = false;
    bool bot = false;
};

/// A chat. Single chats ("8:name", "28:bot") have a partner; group chats
/// ("19:...") have members, topic, creator and picture. Member ids and the
/// partner record are read through the client (they may cost a call).
struct LiveChat {
    std::string id;
    bool group = false;
    std::string user_id;                  // single: the partner's user id
    std::string topic;                    // group
    std::string creator_id;               // group, as the service gives it
    std::optional<std::string> picture;   // group: picture URL
    bool open = false;                    // group: joinable by link
    /// Where the next message batch starts; empty before the first.
    std::string messages_cursor;
    bool messages_ended = false;
};

enum class LiveMessageKind {
    text,
    call,
    contact_card,
    topic_change,
    member_added,
    member_removed,
    location,
    image,
    file,
    event,  // another member or property event
    other,
};

struct LiveFile {
    std::string name;
    std::optional<int64_t> size;
    std::string url;  // the full URL
};

struct LiveMessage {
    std::string id;
    int64_t time_ms = 0;  // UTC
    std::string user_id;  // sender, without "8:"
    std::string content;  // body markup
    std::optional<std::string> skypeeditedid;
    std::optional<std::string> client_id;
    std::string type;     // the service's type text, "RichText", "Event/Call", ...
    LiveMessageKind kind = LiveMessageKind::other;
    bool call_ended = false;       // call: ended, else started
    std::string topic;             // topic change: the new topic
    std::string member_id;         // member added or removed
    std::string by_id;             // member removed: who removed them
    std::optional<LiveFile> file;  // file
};

struct HttpResult {
    bool ok = false;
    int status = 0;
    std::string body;
    std::string content_type;
};

class SkypeClient {
public:
    virtual ~SkypeClient() = default;

    virtual bool connected() const = 0;
    virtual std::string user_id() const = 0;
    virtual LiveUser profile() = 0;

    /// Reloads the contact list from the service.
    virtual void refresh_contacts() = 0;
    virtual size_t contact_count() const = 0;
    /// The contact list as last loaded.
    virtual const std::vector<LiveUser>& contacts() const = 0;
    /// A user by id: the contact list's entry, else the service's profile
    /// of that user; throws LiveError when there is none.
    virtual LiveUser contact(const std::string& id) = 0;

    /// The next batch of recently active chats, most recent first; successive
    /// calls go further back; empty once all are given.
    virtual std::vector<LiveChat> recent_chats() = 0;
    virtual LiveChat chat(const std::string& id) = 0;
    /// A group chat's member user ids (a service call).
    virtual std::vector<std::string> chat_members(const LiveChat& chat) = 0;
    /// A single chat's partner record (a service call).
    virtual LiveUser chat_partner(const LiveChat& chat) = 0;
    /// The chat's next batch of messages, newest first; advances the chat's
    /// cursor; empty at the end.
    virtual std::vector<LiveMessage> messages(LiveChat& chat) = 0;

    /// A GET of the URL, authorised only when it points at one of the
    /// service's own hosts. Transport failures throw LiveError; HTTP
    /// failures come back with ok false.
    virtual HttpResult get(const std::string& url) = 0;
};

/// Resumes a saved login from the token file; throws LiveError when the
/// token is missing, expired or refused.
std::unique_ptr<SkypeClient> connect_with_token(const std::filesystem::path& token_file);
/// Logs in with user name and password and saves the token to the file
/// (readable by its owner alone).
std::unique_ptr<SkypeClient> connect_with_password(const std::string& username, const std::string& password,
                                                   const std::filesystem::path& token_file);
/// The service's older user-name-and-password method, for names without "@".
std::unique_ptr<SkypeClient> connect_with_password_older(const std::string& username, const std::string& password,
                                                         const std::filesystem::path& token_file);

}  // namespace parlaverse::live
