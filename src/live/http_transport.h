#pragma once
// HTTP on libcurl, behind a small interface. It lives in a module of its own
// (libparlaverse_http.so), loaded on the first request or address check:
// libcurl brings two dozen shared libraries (TLS, LDAP, SSH, ...) that most
// runs never use. Only standard types cross the boundary; failures come back
// as text, since the module links none of the program's libraries.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace parlaverse::live {

/// The parts of an absolute http or https address, as libcurl reads it.
struct UrlParts {
    std::string scheme, host, port;  // port: the scheme's default when absent
    bool has_user = false;           // credentials in the address
    std::string url;                 // the address in libcurl's normal form
};

struct HttpRequest {
    std::string method;  // "GET" or "POST"
    std::string url;
    std::vector<std::string> headers;  // "Name: value" lines
    const std::string* body = nullptr;
    std::string user_agent;
    bool no_proxy = false;
    long connect_timeout_s = 0;
    long timeout_s = 0;  // 0: none
    long low_speed_bytes = 0, low_speed_time_s = 0;  // 0: no stall limit
    size_t max_bytes = 0;
};

struct HttpReply {
    long status = 0;
    std::string body, content_type, location;
};

/// One connection handle, reused across requests; redirects are never followed.
class HttpConnection {
public:
    virtual ~HttpConnection() = default;
    enum class Outcome { Ok, TooLarge, Failed };
    virtual Outcome perform(const HttpRequest& request, HttpReply& reply, std::string& error) = 0;
};

class HttpModule {
public:
    virtual ~HttpModule() = default;
    /// False, with the reason, when the library failed to start.
    virtual bool ready(std::string& error) = 0;
    /// Reads an absolute http or https address with a host; false for anything else.
    virtual bool parse_url(const std::string& url, UrlParts& parts) = 0;
    /// Percent-encodes text for one path segment or query value.
    virtual std::string escape(const std::string& text) = 0;
    virtual std::unique_ptr<HttpConnection> connect() = 0;
};

}  // namespace parlaverse::live

/// The module's one entry point.
extern "C" parlaverse::live::HttpModule* parlaverse_http_module();
#define PARLAVERSE_HTTP_MODULE_SYMBOL "parlaverse_http_module"
