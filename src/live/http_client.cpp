/*
 * Logs in to a Skype-style web service over HTTP and turns its JSON answers into users, chats and
 * messages. A client starts without a session: login() or resume() has to succeed before profile,
 * contact, chat and message requests, which throw otherwise. Those requests go through call(),
 * which checks the address, adds the token, sends through Transport and parses the JSON for the
 * parse functions. Media takes a separate path through get(), which works with or without a login
 * and decides at each redirect whether the token goes along. Chats and messages arrive in batches;
 * the position is kept in the client for chats and in the caller's LiveChat for messages.
 */
#include "live/http_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/conf.h"
#include "core/log.h"
#include "core/module.h"
#include "core/text.h"
#include "core/util.h"
#include "identifiers/html_body.h"
#include "identifiers/identifiers.h"
#include "live/http_transport.h"

namespace fs = std::filesystem;

namespace parlaverse::live {

using identifiers::HtmlBody;
using identifiers::id_to_identity;

namespace {

constexpr const char* TOKEN_HEADER = "X-Skypetoken";
constexpr long CONNECT_TIMEOUT_S = 20;
constexpr long API_TIMEOUT_S = 60;
// Media may be large: a stalled transfer ends it, not a total time.
constexpr long LOW_SPEED_BYTES = 1;
constexpr long LOW_SPEED_TIME_S = 60;
// The cast comes before the shift so that the arithmetic is done in size_t: 64 << 20 is 67108864
// bytes, or 64 MiB.
constexpr size_t MAX_API_BYTES = size_t(64) << 20;
constexpr size_t MAX_MEDIA_BYTES = size_t(512) << 20;
// Counts the redirects after the first request, so get() sends at most six requests.
constexpr int MAX_REDIRECTS = 5;

// The HTTP module, loaded and started on first use.
HttpModule& http() {
    // The static is initialised once, even when several threads arrive together. If loading
    // throws, it stays uninitialised and the next call tries again.
    static HttpModule* module = [] {
        // The cast must match the real signature of the module's entry function, because the
        // compiler cannot check it.
        auto entry = reinterpret_cast<HttpModule* (*)()>(
            module_entry("libparlaverse_http.so", PARLAVERSE_HTTP_MODULE_SYMBOL, "LiveError"));
        return entry();
    }();
    std::string error;
    // Readiness is asked on each call, not just the first, so a module that loaded but cannot
    // start reports its error every time it is needed.
    if (!module->ready(error)) throw LiveError(error);
    return *module;
}

// Wall-clock time is needed here: expiry times are saved to disk and compared in a later run,
// which a steady clock would not allow.
int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---------------------------------------------------------------- URLs

struct Origin {
    std::string scheme, host, port;
    // Scheme, host and port are compared as exact strings, so both sides should come from
    // parse_url, which gives them in the same form.
    bool operator==(const Origin&) const = default;
};

// An address read by the HTTP module; absent unless absolute http or https.
std::optional<UrlParts> parse_url(const std::string& url) {
    UrlParts parts;
    if (!http().parse_url(url, parts)) return std::nullopt;
    return parts;
}

Origin origin_of(const UrlParts& parts) { return {parts.scheme, parts.host, parts.port}; }

// IPv6 hosts are expected in their bracketed form, as they stand in a URL.
bool is_loopback_host(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 in dotted form; curl normalises other IPv4 spellings to it.
    if (host.rfind("127.", 0) != 0) return false;
    // Requiring digits and exactly three dots keeps out ordinary names that merely begin with
    // "127.": a letter anywhere ends the test with false, and "127.1" has only one dot.
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

// Request paths are appended with a leading slash, so a base must not end in one. Several trailing
// slashes are all removed.
std::string trim_slash(std::string url) {
    while (url.ends_with("/")) url.pop_back();
    return url;
}

// Makes an id fit for one path segment or query value. The module signals failure by an empty
// result, which is told apart from an empty input by looking at the text.
std::string escape_segment(const std::string& text) {
    std::string escaped = http().escape(text);
    if (escaped.empty() && !text.empty()) throw LiveError("out of memory");
    return escaped;
}

// ---------------------------------------------------------------- markup

using Markup = HtmlBody;

// ---------------------------------------------------------------- JSON fields

std::optional<std::string> text_of(const Json& json, const char* key) {
    // A value that is not an object counts as having no fields, so callers may pass any JSON
    // without checking it first.
    if (!json.is_object()) return std::nullopt;
    auto it = json.find(key);
    if (it == json.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // An integer is taken as its decimal text, so an id of 42 reads as "42". Null, booleans,
    // fractions, arrays and objects count as absent.
    if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
    return std::nullopt;
}

// A blank value counts as absent, but a value that passes is returned untrimmed.
std::optional<std::string> nonempty(const Json& json, const char* key) {
    auto value = text_of(json, key);
    if (value && trim(*value).empty()) return std::nullopt;
    return value;
}

// Accepts true, the text "true" in any letter case, and any non-zero integer. A missing field or
// another type reads as false.
bool flag_of(const Json& json, const char* key) {
    if (!json.is_object()) return false;
    auto it = json.find(key);
    if (it == json.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) return ascii_lower(it->get<std::string>()) == "true";
    if (it->is_number_integer()) return it->get<int64_t>() != 0;
    return false;
}

// A user id from "8:name" or from a URL ending in it.
std::string user_of(const std::string& from) {
    // Only the part after the last slash is kept, so a URL ending in "/8:anna" and the plain
    // "8:anna" give the same id.
    auto slash = from.rfind('/');
    return id_to_identity(slash == std::string::npos ? from : from.substr(slash + 1));
}

// Tokens go into a header: printable ASCII without spaces only.
bool is_token_text(const std::string& token) {
    // A space or line break would spoil the header line the token is placed in. Bytes above 0x7f
    // fail whether char is signed or not: they are either negative or too large.
    return !token.empty() &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// The keys are tried in order and the first one holding text wins. The result starts with ": " so
// that it can be appended directly to a message, and is empty when the body has no usable text.
std::string error_text(const std::string& body) {
    auto json = parse_json(body);
    if (json && json->is_object())
        for (const char* key : {"message", "error", "errorMessage"})
            if (auto text = text_of(*json, key)) return ": " + ellipsize(*text, 200);
    return "";
}

}  // namespace

// ---------------------------------------------------------------- transport

struct HttpSkypeClient::Transport {
    Transport() : connection(http().connect()) {
        if (!connection) throw LiveError("could not create an HTTP handle");
    }

    /// One request without following redirects. The token is sent only when
    /// given, and the caller gives it only for URLs that may_authorise allows.
    HttpReply perform(const std::string& method, const UrlParts& url, const std::string* body,
                      const std::string* token, bool media) {
        HttpRequest request;
        request.method = method;
        request.url = url.url;
        request.headers.push_back(media ? "Accept: */*" : "Accept: application/json");
        if (body) request.headers.push_back("Content-Type: application/json");
        if (token) request.headers.push_back(std::string(TOKEN_HEADER) + ": " + *token);
        // Just the pointer is stored, so the caller's string has to stay alive until perform()
        // returns. Null means a request without a body.
        request.body = body;
        request.max_bytes = media ? MAX_MEDIA_BYTES : MAX_API_BYTES;
        request.connect_timeout_s = CONNECT_TIMEOUT_S;
        if (media) {
            request.low_speed_bytes = LOW_SPEED_BYTES;
            request.low_speed_time_s = LOW_SPEED_TIME_S;
        } else {
            request.timeout_s = API_TIMEOUT_S;
        }
        // A loopback service is reached directly, never through a proxy.
        request.no_proxy = is_loopback_host(url.host);
        request.user_agent = "Parlaverse/" + conf::get_string("Version");
        HttpReply reply;
        std::string error;
        // An HTTP error status is still an Ok outcome here. Judging the status is left to the
        // callers: call() throws outside 200 to 299, while get() hands it back in its result.
        switch (connection->perform(request, reply, error)) {
            case HttpConnection::Outcome::Ok: return reply;
            case HttpConnection::Outcome::TooLarge: throw LiveError("Response too large from " + url.url + ".");
            // Leaves the switch for the throw below, which includes the error text filled in by
            // the connection.
            case HttpConnection::Outcome::Failed: break;
        }
        throw LiveError("Request to " + url.url + " failed: " + error + ".");
    }

    std::unique_ptr<HttpConnection> connection;
};

// ---------------------------------------------------------------- free functions

ServiceAddresses ServiceAddresses::from_settings() {
    // An empty setting falls back to its default, and a default that is not a string becomes an
    // empty address.
    auto read = [](const char* name) {
        std::string value = conf::get_string(name);
        if (value.empty())
            value = conf::get_default(name).is_string() ? conf::get_default(name).get<std::string>() : "";
        return trim_slash(value);
    };
    // The values are matched by position, so this order has to follow the one in ServiceAddresses.
    return {read("LiveLoginUrl"), read("LiveApiUrl"), read("LiveContactsUrl"), read("LiveMessagingUrl")};
}

// Decides whether the token or a password may be sent to a URL. It has to be https, or http on a
// loopback host, and then either share scheme, host and port with one of the bases or be on a
// media store host. Paths are not compared, so any path on a base's origin passes.
bool may_authorise(const std::string& url, const std::vector<std::string>& bases) {
    auto target = parse_url(url);
    if (!target) return false;
    // Credentials in the address would be sent alongside ours.
    if (target->has_user) return false;
    Origin origin = origin_of(*target);
    if (origin.scheme != "https" && !(origin.scheme == "http" && is_loopback_host(origin.host))) return false;
    for (const auto& base : bases) {
        // A base that cannot be parsed matches nothing and does not stop the others from being
        // tried.
        auto known = parse_url(base);
        if (known && origin_of(*known) == origin) return true;
    }
    // The check gets a URL rebuilt from the parsed scheme and host, so it judges the host as the
    // HTTP module read it, not the raw text.
    return identifiers::is_media_store_url(origin.scheme + "://" + origin.host + "/",
                                          conf::get_strings("SharedContentHosts"));
}

void write_token_file(const fs::path& path, const LoginToken& token) {
    // These keys are the ones read_token_file looks up; change both together, or saved logins
    // become unreadable.
    Json json = {{"skypetoken", token.token},
                 {"expires", token.expires},
                 {"userId", token.user_id},
                 {"service", token.service}};
    try {
        write_private_file(path, json.dump());
    } catch (const OsError& e) {
        throw LiveError("Could not write token file " + path.string() + ": " + std::strerror(e.code()) + ".");
    }
}

LoginToken read_token_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LiveError("No saved login in " + path.string() + ".");
    std::ostringstream text;
    text << in.rdbuf();
    // An empty or blank file is reported like a missing one, as no login rather than a damaged
    // one.
    if (trim(text.str()).empty()) throw LiveError("No saved login in " + path.string() + ".");
    auto json = parse_json(text.str());
    LoginToken token;
    // Text that is not a JSON object is not rejected here: it leaves the token empty, and the
    // check below then throws. Expiry and service are only read here; resume() judges them.
    if (json && json->is_object()) {
        token.token = text_of(*json, "skypetoken").value_or("");
        token.user_id = text_of(*json, "userId").value_or("");
        token.service = text_of(*json, "service").value_or("");
        if (auto expires = json->find("expires"); expires != json->end() && expires->is_number_integer())
            token.expires = expires->get<int64_t>();
    }
    if (!is_token_text(token.token) || token.user_id.empty())
        throw LiveError("Unreadable saved login in " + path.string() + ".");
    return token;
}

// Missing fields are tolerated, and even the id may end up empty. profile() then fills it in from
// the token, and refresh_contacts() drops the entry.
LiveUser parse_user(const Json& json) {
    LiveUser user;
    user.id = user_of(text_of(json, "id").value_or(text_of(json, "username").value_or("")));
    auto display = nonempty(json, "displayname");
    auto first = nonempty(json, "firstname");
    auto last = nonempty(json, "lastname");
    // The shown text prefers the display name, then "first last", then whichever part exists:
    // "Ann" and "Lee" give "Ann Lee", "Ann" alone gives "Ann". The last fallback may dereference
    // last because at least one of the three is set here.
    if (display || first || last) {
        LiveName name;
        name.first = first;
        name.last = last;
        if (display)
            name.text = *display;
        else
            name.text = first && last ? *first + " " + *last : first ? *first : *last;
        user.name = name;
    }
    user.language = nonempty(json, "language");
    if (auto birthday = nonempty(json, "birthday")) user.birthday = parse_date(*birthday);
    auto country = nonempty(json, "country");
    auto region = nonempty(json, "province");
    auto city = nonempty(json, "city");
    if (country || region || city) user.location = LiveLocation{country, region, city};
    // contains() has to come first: on a const Json, operator[] with a missing key is undefined
    // behaviour. It is also false for anything but an object.
    if (json.contains("phones") && json["phones"].is_array())
        for (const auto& phone : json["phones"]) {
            auto type = text_of(phone, "type");
            auto number = nonempty(phone, "number");
            // Numbers of any other type are left out.
            if (type && number && (*type == "mobile" || *type == "work" || *type == "home"))
                user.phones.push_back({*type, *number});
        }
    // These fields are passed on as raw JSON, without interpretation; null counts as missing.
    for (const char* key : {"homepage", "gender", "emails", "person_id"})
        if (json.contains(key) && !json[key].is_null()) user.raw[key] = json[key];
    user.avatar = nonempty(json, "avatar_url");
    auto mood = text_of(json, "mood");
    auto rich = text_of(json, "rich_mood");
    // The rich form falls back to the plain one, but not the other way round. An empty mood that
    // is present still creates a LiveMood.
    if (mood || rich) user.mood = LiveMood{mood.value_or(""), rich.value_or(mood.value_or(""))};
    user.blocked = flag_of(json, "blocked");
    user.authorised = flag_of(json, "authorized");
    // Either the service's flag or an id starting with "28:" marks a bot.
    user.bot = flag_of(json, "is_bot") || user.id.rfind("28:", 0) == 0;
    return user;
}

LiveChat parse_chat(const Json& json) {
    LiveChat chat;
    chat.id = text_of(json, "id").value_or("");
    if (chat.id.empty()) throw LiveError("A chat without an id.");
    // The "19:" prefix alone separates group chats from one-to-one chats. For the latter the
    // partner's id is derived from the chat id, and the thread fields below are not read.
    chat.group = chat.id.rfind("19:", 0) == 0;
    if (!chat.group) {
        chat.user_id = id_to_identity(chat.id);
        return chat;
    }
    // Must outlive props, which may refer to it. All branches below are const Json lvalues, so
    // props binds to one of them without a copy; "threadProperties" wins over "properties", and
    // with neither every lookup finds nothing.
    const Json empty = Json::object();
    const Json& props = json.contains("threadProperties") && json["threadProperties"].is_object()
                            ? json["threadProperties"]
                        : json.contains("properties") && json["properties"].is_object() ? json["properties"]
                                                                                        : empty;
    chat.topic = text_of(props, "topic").value_or("");
    chat.creator_id = text_of(props, "creator").value_or("");
    if (auto picture = nonempty(props, "picture")) {
        // The service gives pictures as "URL@" and the address.
        chat.picture = picture->rfind("URL@", 0) == 0 ? picture->substr(4) : *picture;
    }
    chat.open = flag_of(props, "joiningenabled");
    return chat;
}

// Sets the kind, and for some types further fields taken from the markup in the content. Type and
// content must be filled in beforehand. Exact types are tested before the general
// "ThreadActivity/" prefix, or topic and member changes would end up as plain events.
void classify_message(LiveMessage& m) {
    const std::string& type = m.type;
    auto file_kind = type == "RichText/Media_GenericFile" || type == "RichText/Media_Video" ||
                     type == "RichText/Media_AudioMsg";
    if (type == "Text" || type == "RichText") {
        m.kind = LiveMessageKind::text;
    } else if (type == "Event/Call") {
        m.kind = LiveMessageKind::call;
        Markup body(m.content);
        // A call counts as over if there is an "ended" element or the part list has type "ended"
        // or "missed". A part list of type "started" without that element leaves call_ended false.
        auto state = Markup::attribute(body.first("partlist"), "type");
        // A missed call is over as well.
        m.call_ended = body.first("ended") || (state && (*state == "ended" || *state == "missed"));
    } else if (type == "RichText/Contacts") {
        m.kind = LiveMessageKind::contact_card;
    } else if (type == "ThreadActivity/TopicUpdate") {
        m.kind = LiveMessageKind::topic_change;
        Markup body(m.content);
        m.topic = Markup::text(body.first("value"));
    } else if (type == "ThreadActivity/AddMember") {
        m.kind = LiveMessageKind::member_added;
        Markup body(m.content);
        // The element text may have white space around the id, so it is trimmed before the id is
        // reduced.
        m.member_id = id_to_identity(std::string(trim(Markup::text(body.first("target")))));
        m.by_id = id_to_identity(std::string(trim(Markup::text(body.first("initiator")))));
    } else if (type == "ThreadActivity/DeleteMember") {
        m.kind = LiveMessageKind::member_removed;
        Markup body(m.content);
        m.member_id = id_to_identity(std::string(trim(Markup::text(body.first("target")))));
        m.by_id = id_to_identity(std::string(trim(Markup::text(body.first("initiator")))));
    } else if (type == "RichText/Location") {
        m.kind = LiveMessageKind::location;
    } else if (type == "RichText/UriObject") {
        m.kind = LiveMessageKind::image;
    } else if (file_kind) {
        m.kind = LiveMessageKind::file;
        Markup body(m.content);
        const GumboNode* object = body.first("uriobject");
        LiveFile file;
        file.name = Markup::attribute(body.first("originalname"), "v").value_or("");
        if (auto size = Markup::attribute(body.first("filesize"), "v"))
            file.size = to_int(std::string(trim(*size)));
        // The "url" attribute is consulted only when "uri" is absent.
        std::string uri =
            Markup::attribute(object, "uri").value_or(Markup::attribute(object, "url").value_or(""));
        if (!uri.empty())
            file.url = identifiers::make_content_url(uri, "file", conf::get_strings("SharedContentHosts"));
        // The file is attached even when no address was found; name and size are then still
        // available.
        m.file = file;
    } else if (type.rfind("ThreadActivity/", 0) == 0) {
        m.kind = LiveMessageKind::event;
    } else {
        m.kind = LiveMessageKind::other;
    }
}

// An id and a readable time are required, and their absence throws. messages() does not catch
// this, so one such entry fails its whole batch.
LiveMessage parse_message(const Json& json) {
    LiveMessage m;
    m.id = text_of(json, "id").value_or("");
    if (m.id.empty()) throw LiveError("A message without an id.");
    auto time = text_of(json, "originalarrivaltime");
    if (!time) throw LiveError("Message " + m.id + " has no time.");
    try {
        m.time_ms = identifiers::parse_service_time(*time);
    } catch (const Error&) {
        throw LiveError("Message " + m.id + " has an unreadable time.");
    }
    m.user_id = user_of(text_of(json, "from").value_or(""));
    m.content = text_of(json, "content").value_or("");
    m.skypeeditedid = nonempty(json, "skypeeditedid");
    m.client_id = nonempty(json, "clientmessageid");
    m.type = text_of(json, "messagetype").value_or("");
    // Has to come after type and content are set, since it reads both.
    classify_message(m);
    return m;
}

// ---------------------------------------------------------------- the client

HttpSkypeClient::HttpSkypeClient(fs::path token_file)
    : HttpSkypeClient(std::move(token_file), ServiceAddresses::from_settings()) {}

// Creating the transport loads and starts the HTTP module, so construction itself can throw
// LiveError.
HttpSkypeClient::HttpSkypeClient(fs::path token_file, ServiceAddresses addresses)
    : m_token_file(std::move(token_file)),
      m_addresses(std::move(addresses)),
      m_transport(std::make_unique<Transport>()) {}

// Defined here because destroying the transport needs the complete Transport type.
HttpSkypeClient::~HttpSkypeClient() = default;

// The shared path for JSON requests. Redirects are not followed, so a 3xx status is an error here
// like any other outside 200 to 299, and the status travels in the exception for callers to
// inspect.
Json HttpSkypeClient::call(const std::string& method, const std::string& url, const Json* body) {
    auto target = parse_url(url);
    if (!target) throw LiveError("Not a service address: " + url + ".");
    // Calls go only where the token may go, the login included: its
    // password deserves the same protection. Login calls carry no token.
    if (!may_authorise(url, m_addresses.all()))
        throw LiveError("Refusing to contact " + url + ": not a secure service address.");
    const std::string* token = m_connected ? &m_token.token : nullptr;
    // Kept in a local because the request only points at it. A null body sends none.
    std::string text = body ? body->dump() : "";
    auto response = m_transport->perform(method, *target, body ? &text : nullptr, token, false);
    if (response.status < 200 || response.status >= 300)
        throw LiveError("HTTP " + std::to_string(response.status) + " from " + method + " " + url +
                            error_text(response.body),
                        static_cast<int>(response.status));
    auto json = parse_json(response.body);
    if (!json) throw LiveError("Unreadable response from " + method + " " + url + ".");
    return *json;
}

void HttpSkypeClient::require_connected() const {
    if (!m_connected) throw LiveError("Not logged in to the online service.");
}

void HttpSkypeClient::login(const std::string& username, const std::string& password, bool older) {
    // Cleared first so that call() sends no earlier token with the password, and so that a failed
    // login leaves the client disconnected.
    m_connected = false;
    Json body = {{"username", username}, {"password", password}};
    Json json = call("POST", m_addresses.login + (older ? "/v1/login/older" : "/v1/login"), &body);
    LoginToken token;
    token.token = text_of(json, "skypetoken").value_or("");
    if (!is_token_text(token.token)) throw LiveError("The login answer holds no usable token.");
    token.service = m_addresses.login;
    // Without an integer lifetime, 86400 seconds, one day, is assumed.
    int64_t lifetime = json.contains("expiresIn") && json["expiresIn"].is_number_integer()
                           ? json["expiresIn"].get<int64_t>()
                           : 86400;
    token.expires = now_seconds() + lifetime;
    token.user_id = user_of(text_of(json, "userId").value_or(username));
    // Saved before the session is taken over: if writing fails, the exception leaves the client
    // disconnected.
    write_token_file(m_token_file, token);
    m_token = token;
    m_connected = true;
}

void HttpSkypeClient::resume() {
    m_connected = false;
    LoginToken token = read_token_file(m_token_file);
    // A token expiring in this very second already counts as expired.
    if (token.expires <= now_seconds())
        throw LiveError("The saved login in " + m_token_file.string() + " has expired.");
    // A token is not offered to a service other than the one that gave it.
    if (token.service != m_addresses.login)
        throw LiveError("The saved login in " + m_token_file.string() + " is for another service.");
    m_token = token;
    // Set before the token is proven because profile() refuses to run otherwise. Any failure
    // there, a network error included, takes it back.
    m_connected = true;
    try {
        profile();  // the service's word on the token
    } catch (...) {
        m_connected = false;
        throw;
    }
}

LiveUser HttpSkypeClient::profile() {
    require_connected();
    LiveUser user = parse_user(call("GET", m_addresses.api + "/users/self/profile"));
    // Uses the id from the login when the answer has none.
    if (user.id.empty()) user.id = m_token.user_id;
    return user;
}

void HttpSkypeClient::refresh_contacts() {
    require_connected();
    Json json = call(
        "GET", m_addresses.contacts + "/contacts/v2/users/" + escape_segment(m_token.user_id) + "/contacts");
    // Built aside and moved in at the end, so a failed request or parse leaves the previous
    // contacts in place.
    std::vector<LiveUser> contacts;
    if (json.contains("contacts") && json["contacts"].is_array())
        for (const auto& entry : json["contacts"]) {
            LiveUser user = parse_user(entry);
            if (!user.id.empty()) contacts.push_back(std::move(user));
        }
    m_contacts = std::move(contacts);
}

LiveUser HttpSkypeClient::contact(const std::string& id) {
    require_connected();
    // Contacts hold reduced ids, so the argument is reduced in the same way before comparing. A
    // match is returned as of the last refresh_contacts(); otherwise the profile is fetched and
    // not remembered.
    std::string plain = id_to_identity(id);
    for (const auto& user : m_contacts)
        if (user.id == plain) return user;
    return parse_user(call("GET", m_addresses.api + "/users/" + escape_segment(plain) + "/profile"));
}

std::vector<LiveChat> HttpSkypeClient::recent_chats() {
    require_connected();
    // Once the end is reached, further calls return an empty list without a request.
    if (m_chats_ended) return {};
    std::string url =
        m_addresses.messaging + "/v1/users/ME/conversations?pageSize=" + std::to_string(CHAT_PAGE_SIZE);
    if (!m_chats_state.empty()) url += "&syncState=" + escape_segment(m_chats_state);
    Json json = call("GET", url);
    std::vector<LiveChat> chats;
    if (json.contains("conversations") && json["conversations"].is_array())
        for (const auto& entry : json["conversations"]) chats.push_back(parse_chat(entry));
    // The state marks where the next batch starts. If answers carry "A" and then "A" again, the
    // second is the last; its chats are still returned. The position is stored only after parsing,
    // so a call that throws can be repeated for the same batch.
    std::string state =
        json.contains("_metadata") ? text_of(json["_metadata"], "syncState").value_or("") : "";
    // A batch that does not move the position on is the last one.
    if (chats.empty() || state.empty() || state == m_chats_state) m_chats_ended = true;
    m_chats_state = state;
    return chats;
}

LiveChat HttpSkypeClient::chat(const std::string& id) {
    require_connected();
    return parse_chat(
        call("GET", m_addresses.messaging + "/v1/users/ME/conversations/" + escape_segment(id)));
}

std::vector<std::string> HttpSkypeClient::chat_members(const LiveChat& chat) {
    require_connected();
    // A one-to-one chat has no member list to fetch; chat_partner() serves that case.
    if (!chat.group) return {};
    Json json = call("GET", m_addresses.messaging + "/v1/threads/" + escape_segment(chat.id));
    std::vector<std::string> members;
    // A member may be a plain string or an object with an "id"; entries of any other form are
    // skipped.
    if (json.contains("members") && json["members"].is_array())
        for (const auto& member : json["members"])
            if (auto id = member.is_string() ? std::optional<std::string>(member.get<std::string>())
                                             : text_of(member, "id"))
                members.push_back(id_to_identity(*id));
    return members;
}

LiveUser HttpSkypeClient::chat_partner(const LiveChat& chat) {
    // parse_chat fills user_id only for one-to-one chats, so a group has no partner to look up.
    if (chat.group) throw LiveError("Chat " + chat.id + " is a group chat.");
    return contact(chat.user_id);
}

// Returns the next batch and moves the position inside the given chat. Pass the same object again
// to continue; a chat fetched anew carries no position from earlier calls.
std::vector<LiveMessage> HttpSkypeClient::messages(LiveChat& chat) {
    require_connected();
    if (chat.messages_ended) return {};
    std::string url = m_addresses.messaging + "/v1/users/ME/conversations/" + escape_segment(chat.id) +
                      "/messages?pageSize=" + std::to_string(MESSAGE_PAGE_SIZE);
    if (!chat.messages_cursor.empty()) url += "&syncState=" + escape_segment(chat.messages_cursor);
    Json json = call("GET", url);
    std::vector<LiveMessage> messages;
    if (json.contains("messages") && json["messages"].is_array())
        for (const auto& entry : json["messages"]) messages.push_back(parse_message(entry));
    std::string state =
        json.contains("_metadata") ? text_of(json["_metadata"], "syncState").value_or("") : "";
    // Same ending rule as in recent_chats(): an empty batch, no state, or an unchanged state.
    if (messages.empty() || state.empty() || state == chat.messages_cursor) chat.messages_ended = true;
    chat.messages_cursor = state;
    return messages;
}

// Unlike call(), this returns HTTP errors as a result with ok false, and throws only for failed
// transfers, unusable addresses or too many redirects.
HttpResult HttpSkypeClient::get(const std::string& url) {
    std::string current = url;
    for (int hop = 0; hop <= MAX_REDIRECTS; ++hop) {
        auto target = parse_url(current);
        if (!target) throw LiveError("Not a web address: " + ellipsize(current, 200) + ".");
        // Each hop is judged on its own: a redirect never carries the token
        // anywhere the token may not go.
        bool authorise = m_connected && may_authorise(current, m_addresses.all());
        auto response =
            m_transport->perform("GET", *target, nullptr, authorise ? &m_token.token : nullptr, true);
        // A 3xx answer without a location cannot be followed and is returned as the result. The
        // new location must be an absolute http or https address, or the next round throws.
        if (response.status >= 300 && response.status < 400 && !response.location.empty()) {
            current = response.location;
            continue;
        }
        HttpResult result;
        result.status = static_cast<int>(response.status);
        result.ok = response.status >= 200 && response.status < 300;
        result.body = std::move(response.body);
        result.content_type = std::move(response.content_type);
        return result;
    }
    throw LiveError("Too many redirects from " + url + ".");
}

// ---------------------------------------------------------------- connecting

std::unique_ptr<SkypeClient> connect_with_token(const fs::path& token_file) {
    // If resume() throws, the client is destroyed on the way out, so callers never receive one
    // without a session.
    auto client = std::make_unique<HttpSkypeClient>(token_file);
    client->resume();
    return client;
}

std::unique_ptr<SkypeClient> connect_with_password(const std::string& username, const std::string& password,
                                                   const fs::path& token_file) {
    auto client = std::make_unique<HttpSkypeClient>(token_file);
    client->login(username, password);
    return client;
}

std::unique_ptr<SkypeClient> connect_with_password_older(const std::string& username,
                                                         const std::string& password,
                                                         const fs::path& token_file) {
    auto client = std::make_unique<HttpSkypeClient>(token_file);
    // The flag selects the "/v1/login/older" path; the answer is handled in the same way.
    client->login(username, password, true);
    return client;
}

}  // namespace parlaverse::live
