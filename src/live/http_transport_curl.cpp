// HTTP on libcurl, built as the module that the online client loads on
// first use (see http_transport.h).

#include "live/http_transport.h"

#include <curl/curl.h>

#include <mutex>
#include <optional>

namespace parlaverse::live {

namespace {

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

class Url {
public:
    Url() : m_handle(curl_url()) {}
    ~Url() { curl_url_cleanup(m_handle); }
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;

    bool parse(const std::string& url) {
        if (!m_handle || curl_url_set(m_handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
        auto scheme = part(CURLUPART_SCHEME, 0);
        return scheme && (*scheme == "http" || *scheme == "https") && part(CURLUPART_HOST, 0);
    }
    // Gives nullopt for a part the address lacks. libcurl allocates the text, so it is copied and
    // then released with curl_free.
    std::optional<std::string> part(CURLUPart what, unsigned flags) const {
        char* value = nullptr;
        if (curl_url_get(m_handle, what, &value, flags) != CURLUE_OK || !value) return std::nullopt;
        std::string out = value;
        curl_free(value);
        return out;
    }
    CURLU* handle() const { return m_handle; }

private:
    CURLU* m_handle;
};

class CurlConnection final : public HttpConnection {
public:
    CurlConnection() : m_handle(curl_easy_init()) {}
    ~CurlConnection() override { curl_easy_cleanup(m_handle); }
    CurlConnection(const CurlConnection&) = delete;
    CurlConnection& operator=(const CurlConnection&) = delete;

    bool valid() const { return m_handle != nullptr; }

    // Runs one blocking request. A completed transfer is Ok whatever its HTTP status, 404 and 500
    // included; Failed leaves the caller's reply untouched. m_buffer and m_limit belong to the
    // request in progress, so a connection serves one request at a time.
    Outcome perform(const HttpRequest& request, HttpReply& reply, std::string& error) override {
        Url url;
        if (!url.parse(request.url)) {
            error = "not a web address";
            return Outcome::Failed;
        }
        // Drops the previous request's options, such as POST or a timeout, but keeps open
        // connections and the DNS cache for reuse.
        curl_easy_reset(m_handle);
        m_buffer.clear();
        m_limit = request.max_bytes;
        curl_slist* headers = nullptr;
        for (const auto& line : request.headers) {
            // A failed append returns null and leaves the old list alone; assigning straight to
            // headers would lose the list that has to be freed.
            curl_slist* next = curl_slist_append(headers, line.c_str());
            if (!next) {
                curl_slist_free_all(headers);
                error = "out of memory";
                return Outcome::Failed;
            }
            headers = next;
        }
        // libcurl keeps pointers to the URL handle, the header list and the POST body, not copies,
        // so all three must outlive curl_easy_perform.
        curl_easy_setopt(m_handle, CURLOPT_CURLU, url.handle());
        curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 0L);
        // Signals are process-wide, so libcurl must not use them for timeouts in a program with
        // threads.
        curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_s);
        if (request.low_speed_time_s) {
            curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
            curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, request.low_speed_time_s);
        }
        if (request.timeout_s) curl_easy_setopt(m_handle, CURLOPT_TIMEOUT, request.timeout_s);
        // The asterisk matches every host, so this also overrides a proxy set in the environment.
        if (request.no_proxy) curl_easy_setopt(m_handle, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(m_handle, CURLOPT_USERAGENT, request.user_agent.c_str());
        curl_easy_setopt(m_handle, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &CurlConnection::on_data);
        curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
        if (request.method == "POST") {
            curl_easy_setopt(m_handle, CURLOPT_POST, 1L);
            curl_easy_setopt(m_handle, CURLOPT_POSTFIELDS, request.body ? request.body->c_str() : "");
            // With the size given, a body may contain zero bytes; otherwise libcurl would measure
            // it with strlen.
            curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE,
                             static_cast<long>(request.body ? request.body->size() : 0));
        }
        CURLcode rc = curl_easy_perform(m_handle);
        curl_slist_free_all(headers);
        if (rc != CURLE_OK) {
            if (rc == CURLE_WRITE_ERROR && m_buffer.size() >= m_limit) return Outcome::TooLarge;
            error = curl_easy_strerror(rc);
            return Outcome::Failed;
        }
        reply = {};
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &reply.status);
        char* type = nullptr;
        if (curl_easy_getinfo(m_handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) reply.content_type = type;
        char* location = nullptr;
        // Even with following off, libcurl works out where a redirect would lead, as an absolute
        // address. The handle owns the text, so it is copied.
        if (curl_easy_getinfo(m_handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            reply.location = location;
        reply.body = std::move(m_buffer);
        m_buffer = {};
        return Outcome::Ok;
    }

private:
    // With a limit of 100 and 60 bytes held, 40 more are taken but 41 are refused whole. A limit
    // of 0 refuses any non-empty body.
    static size_t on_data(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<CurlConnection*>(user);
        size_t bytes = size * count;
        if (self->m_buffer.size() + bytes > self->m_limit) return 0;  // aborts the transfer
        self->m_buffer.append(data, bytes);
        return bytes;
    }

    CURL* m_handle;
    std::string m_buffer;
    size_t m_limit = 0;
};

class CurlModule final : public HttpModule {
public:
    bool ready(std::string& error) override {
        // The outcome is kept, so later calls report a failed start again without retrying it.
        std::call_once(m_once, [this] { m_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
        if (!m_ok) error = "could not initialise libcurl";
        return m_ok;
    }

    bool parse_url(const std::string& text, UrlParts& parts) override {
        Url url;
        if (!url.parse(text)) return false;
        parts.scheme = lower(url.part(CURLUPART_SCHEME, 0).value_or(""));
        parts.host = lower(url.part(CURLUPART_HOST, 0).value_or(""));
        parts.port = url.part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
        parts.has_user = url.part(CURLUPART_USER, 0).has_value();
        parts.url = url.part(CURLUPART_URL, 0).value_or("");
        return true;
    }

    // Turns "a b/c" into "a%20b%2Fc"; the result is empty if libcurl fails.
    std::string escape(const std::string& text) override {
        char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
        if (!escaped) return {};
        std::string out = escaped;
        curl_free(escaped);
        return out;
    }

    // Null when libcurl gives no handle; perform relies on this check and does not repeat it.
    std::unique_ptr<HttpConnection> connect() override {
        auto connection = std::make_unique<CurlConnection>();
        if (!connection->valid()) return nullptr;
        return connection;
    }

private:
    std::once_flag m_once;
    bool m_ok = false;
};

}  // namespace

}  // namespace parlaverse::live

extern "C" parlaverse::live::HttpModule* parlaverse_http_module() {
    // Built on the first call and shared by all callers, who must not delete it.
    static parlaverse::live::CurlModule module;
    return &module;
}
