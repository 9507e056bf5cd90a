#pragma once
// The online service client over HTTP and JSON (docs/live-protocol.md), on
// libcurl. The login token goes only to the service's own hosts; see
// may_authorise.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "live/client.h"

namespace parlaverse::live {

/// The service's base addresses: the settings LiveLoginUrl, LiveApiUrl,
/// LiveContactsUrl and LiveMessagingUrl, without a trailing slash.
struct ServiceAddresses {
    std::string login, api, contacts, messaging;
    static ServiceAddresses from_settings();
    std::vector<std::string> all() const { return {login, api, contacts, messaging}; }
};

/// Whether a request to the URL may carry the login token: its origin
/// (scheme, host, port) is that of one of the base addresses, or its host is
/// a media-store host (setting SharedContentHosts); and it goes over https,
/// or over http to a loopback host. Anything unparsable is refused.
bool may_authorise(const std::string& url, const std::vector<std::string>& bases);

/// A saved login: the token, its expiry in seconds since 1970 UTC, the user
/// id, and the login address of the service that gave it.
struct LoginToken {
    std::string token;
    int64_t expires = 0;
    std::string user_id;
    std::string service;
};

/// Writes the token file readable and writable by its owner alone (an
/// existing file is truncated and has its mode set so too).
void write_token_file(const std::filesystem::path& path, const LoginToken& token);
/// Reads the token file; throws LiveError when it is missing, empty or unreadable.
LoginToken read_token_file(const std::filesystem::path& path);

// The service's JSON records as client records.
LiveUser parse_user(const Json& json);
LiveChat parse_chat(const Json& json);
LiveMessage parse_message(const Json& json);
/// Sets the message's kind and the kind's fields from its type and content.
void classify_message(LiveMessage& message);

class HttpSkypeClient final : public SkypeClient {
public:
    /// Records per page the client asks for.
    static constexpr int CHAT_PAGE_SIZE = 10;
    static constexpr int MESSAGE_PAGE_SIZE = 100;

    /// An unconnected client; the addresses default to the settings.
    explicit HttpSkypeClient(std::filesystem::path token_file);
    HttpSkypeClient(std::filesystem::path token_file, ServiceAddresses addresses);
    ~HttpSkypeClient() override;
    HttpSkypeClient(const HttpSkypeClient&) = delete;
    HttpSkypeClient& operator=(const HttpSkypeClient&) = delete;

    /// Logs in by user name and password (the older method when asked) and
    /// saves the token file.
    void login(const std::string& username, const std::string& password, bool older = false);
    /// Resumes the login saved in the token file; checks it with the service.
    void resume();

    bool connected() const override { return m_connected; }
    std::string user_id() const override { return m_token.user_id; }
    LiveUser profile() override;

    void refresh_contacts() override;
    size_t contact_count() const override { return m_contacts.size(); }
    const std::vector<LiveUser>& contacts() const override { return m_contacts; }
    LiveUser contact(const std::string& id) override;

    std::vector<LiveChat> recent_chats() override;
    LiveChat chat(const std::string& id) override;
    std::vector<std::string> chat_members(const LiveChat& chat) override;
    LiveUser chat_partner(const LiveChat& chat) override;
    std::vector<LiveMessage> messages(LiveChat& chat) override;

    HttpResult get(const std::string& url) override;

private:
    struct Transport;

    Json call(const std::string& method, const std::string& url, const Json* body = nullptr);
    void require_connected() const;

    std::filesystem::path m_token_file;
    ServiceAddresses m_addresses;
    std::unique_ptr<Transport> m_transport;
    LoginToken m_token;
    bool m_connected = false;
    std::vector<LiveUser> m_contacts;
    std::string m_chats_state;
    bool m_chats_ended = false;
};

}  // namespace parlaverse::live
