// The account of an export archive, read from its "userId" alone.
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "identifiers/identifiers.h"
#include "live/skype_export.h"

namespace fs = std::filesystem;

namespace parlaverse::live {

using identifiers::id_to_identity;

namespace {

// Reads until the top-level "userId".
class AccountSax : public nlohmann::json_sax<nlohmann::json> {
public:
    // Stays absent when the archive has no top-level "userId" or when its value is not text.
    std::optional<std::string> account;

    bool null() override { return scalar(nullptr); }
    bool boolean(bool) override { return scalar(nullptr); }
    bool number_integer(number_integer_t) override { return scalar(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
    bool string(string_t& value) override { return scalar(&value); }
    bool binary(binary_t&) override { return scalar(nullptr); }
    // The depth counts objects and arrays alike, so 1 means directly inside the outermost one.
    bool start_object(std::size_t) override { return ++m_depth, true; }
    bool end_object() override { return --m_depth, true; }
    bool start_array(std::size_t) override { return ++m_depth, true; }
    bool end_array() override { return --m_depth, true; }
    bool key(string_t& value) override {
        m_key = value;
        return true;
    }
    // Throwing separates broken JSON from the deliberate stop in scalar(), since both would
    // otherwise just end the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        throw Error("JSONDecodeError", e.what());
    }

private:
    bool scalar(const std::string* value) {
        // A nested "userId" has a greater depth and is passed over. The key test is enough at
        // depth 1 because a key comes right before its value.
        if (m_depth != 1 || m_key != "userId") return true;
        if (value) account = id_to_identity(*value);
        m_found = true;
        return false;  // read no further
    }
    int m_depth = 0;
    std::string m_key;
    bool m_found = false;
};

}  // namespace

std::optional<std::string> export_get_account(const fs::path& path) {
    auto stream = export_open(path);
    AccountSax sax;
    // The result is not needed: a false return only says that scalar() stopped early. What follows
    // the "userId" is not parsed, so errors there go unnoticed.
    export_parse(*stream, sax);
    if (sax.account && sax.account->empty()) return std::nullopt;
    return sax.account;
}

}  // namespace parlaverse::live
