/*
 * Converts the service's identifiers, times and addresses to the forms kept in the database, and
 * identities back again. identity_to_id reverses id_to_identity for plain names and for the
 * encoded "#..." identities. Times have two readers: parse_service_time tries a fast one for the
 * usual form and falls back on strptime for the rest. process_message_edit is the one function
 * that changes its argument: it finds the edit time through HtmlBody and rewrites the row's times,
 * editor and body.
 */
#include "identifiers/identifiers.h"

#include <ctime>

#include "core/error.h"
#include "core/log.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/util.h"
#include "identifiers/html_body.h"

namespace parlaverse::identifiers {

namespace {

const Regex& leading_number() {
    static const Regex re("^\\d+:");
    return re;
}

int bit_length(int64_t v) {
    // Adding 1 before negating keeps the smallest int64_t from overflowing. For -8 this is 7 + 1 =
    // 8, so 4 bits.
    uint64_t u = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
    int n = 0;
    while (u) {
        ++n;
        u >>= 1;
    }
    return n;
}

// The first e_m element's ts_ms attribute ("" without one), read with an
// HTML parser.
std::optional<std::string> edit_millis(const std::string& body) {
    HtmlBody html(body);
    const GumboNode* edit = html.first("e_m");
    if (!edit) return std::nullopt;
    return HtmlBody::attribute(edit, "ts_ms").value_or("");
}

// Digits at text[at, at + n) as a number; absent unless all are digits.
std::optional<int> fixed_digits(const std::string& text, size_t at, size_t n) {
    int v = 0;
    // The caller must have checked that the text reaches at + n; there is no bounds test here.
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// The service's own form, "YYYY-MM-DDTHH:MM:SS[.f...]Z" with fields in
// their usual ranges, read by place: strptime and timegm cost more than the
// rest of a message's reading. Absent for any other text.
std::optional<int64_t> fast_timestamp(const std::string& t) {
    // The length test has to come first, since the fixed places after it are read without further
    // checks.
    if (t.size() < 20 || t.back() != 'Z' || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
        t[16] != ':')
        return std::nullopt;
    auto y = fixed_digits(t, 0, 4), mo = fixed_digits(t, 5, 2), d = fixed_digits(t, 8, 2);
    auto h = fixed_digits(t, 11, 2), mi = fixed_digits(t, 14, 2), s = fixed_digits(t, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 ||
        *s > 59)
        return std::nullopt;
    int64_t micros = 0;
    if (t.size() > 20) {
        // ".digits" before the Z: at most 6 digits count, as in the general form.
        size_t digits = t.size() - 21;
        // A longer fraction is not refused for good: the general form in parse_service_time gets
        // its turn.
        if (t[19] != '.' || digits > 6) return std::nullopt;
        for (size_t i = 0; i < 6; ++i) {
            // Missing places count as zeros, so ".5" becomes 500000 microseconds and then 500 ms.
            // Anything below a millisecond is cut off at the end, so ".999999" gives 999.
            char c = i < digits ? t[20 + i] : '0';
            if (c < '0' || c > '9') return std::nullopt;
            micros = micros * 10 + (c - '0');
        }
    } else if (t[19] != 'Z') {
        return std::nullopt;
    }
    // Days from 1970-01-01 of a proleptic Gregorian date.
    int64_t year = *y - (*mo <= 2 ? 1 : 0);
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yoe = year - era * 400;
    int64_t doy = (153 * (*mo + (*mo > 2 ? -3 : 9)) + 2) / 5 + *d - 1;
    int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    return ((days * 24 + *h) * 60 + *mi) * 60000 + int64_t{*s} * 1000 + micros / 1000;
}

}  // namespace

std::string id_to_identity(const std::string& id) {
    std::string result = id;
    if (result.ends_with("@thread.skype")) return result;
    // An id that starts with "28:" keeps its number, and identity_to_id leaves such an identity
    // unchanged because of it.
    if (result.rfind("28:", 0) != 0) {
        // The usual "8:name" is settled here, without the pattern; where a
        // byte beyond ASCII follows the ASCII digits, the pattern decides,
        // since its \d takes every decimal digit.
        size_t digits = 0;
        while (digits < result.size() && result[digits] >= '0' && result[digits] <= '9') ++digits;
        if (digits < result.size() && static_cast<unsigned char>(result[digits]) >= 0x80)
            result = leading_number().replace(result, "", 1);
        else if (digits > 0 && digits < result.size() && result[digits] == ':')
            result.erase(0, digits + 1);
    }
    const std::string p2p = "@p2p.thread.skype";
    if (result.ends_with(p2p)) {
        result.resize(result.size() - p2p.size());
        // The "19:" is already gone here, so "19:I2E=@p2p.thread.skype" decodes from "I2E=" to
        // "#a". Where decoding fails, the encoded text without number and suffix is the identity.
        if (auto decoded = b64decode(result)) result = decode_text(*decoded);
    }
    return result;
}

std::optional<std::string> id_to_identity(const Json& value) {
    if (value.is_object()) {
        if (!value.contains("MemberMri")) return std::nullopt;
        // Goes through this same overload again, so a "MemberMri" that is not text gives an absent
        // identity rather than a type error.
        return id_to_identity(value["MemberMri"]);
    }
    if (!value.is_string()) return std::nullopt;
    return id_to_identity(value.get<std::string>());
}

std::string identity_to_id(const std::string& identity) {
    if (identity.ends_with("@thread.skype")) return identity;
    if (identity.rfind('#', 0) == 0) return "19:" + b64encode(identity) + "@p2p.thread.skype";
    // A leading number means that the text is a service id already, so a second "8:" is not put in
    // front of it.
    if (!identity.ends_with("thread.skype") && !leading_number().search(identity)) return "8:" + identity;
    return identity;
}

MessageIds make_message_ids(const std::string& id) {
    MessageIds ids;
    auto number = to_int(id);
    // to_int accepts only what fits in 64 bits; anything else is hashed.
    ids.pk_id = number && id.find_first_not_of("+-0123456789 ") == std::string::npos ? *number : hash_string(id);
    // The sign takes the 32nd bit, hence fewer than 32: up to 2147483647 four bytes are enough.
    // Either way the guid has 32 bytes, as 8 times 4 or 4 times 8.
    bool small = bit_length(ids.pk_id) < 32;
    std::string packed;
    packed.reserve(8);
    ids.guid.reserve(32);
    uint64_t bits = static_cast<uint64_t>(ids.pk_id);
    // Lowest byte first, whatever the machine's byte order: 258 packs as 02 01 00 00. Stored guids
    // depend on this order.
    for (int i = 0; i < (small ? 4 : 8); ++i) packed += static_cast<char>((bits >> (8 * i)) & 0xFF);
    for (int i = 0; i < (small ? 8 : 4); ++i) ids.guid += packed;
    return ids;
}

int64_t parse_service_time(const std::string& text) {
    if (auto millis = fast_timestamp(text)) return *millis;
    std::string value = text;
    for (char& c : value)
        if (c == 'T') c = ' ';
    if (!value.empty() && value.back() == 'Z') value.pop_back();
    std::string fraction;
    if (auto dot = value.find('.'); dot != std::string::npos) {
        fraction = value.substr(dot + 1);
        value.erase(dot);
    }
    std::tm tm{};
    const char* end = strptime(value.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    // strptime stops at the first character that does not fit, so text left over is an error too.
    if (!end || *end) throw Error("ValueError", "time data " + quote_repr(text) + " does not match format");
    int64_t millis = static_cast<int64_t>(timegm(&tm)) * 1000;
    // A fraction that is not 1 to 6 digits is ignored, not an error. ".25" is padded to 250000 and
    // adds 250 ms.
    if (!fraction.empty() && fraction.size() <= 6 &&
        fraction.find_first_not_of("0123456789") == std::string::npos) {
        fraction.resize(6, '0');
        millis += std::stoll(fraction) / 1000;
    }
    return millis;
}

std::optional<int64_t> date_to_integer(const std::optional<Date>& date) {
    if (!date) return std::nullopt;
    // 5 March 2024 becomes 20240305, so the numbers sort in date order.
    return static_cast<int64_t>(date->year) * 10000 + date->month * 100 + date->day;
}

void process_message_edit(Row& row) {
    std::string body = row.get("body_xml").text();
    // A cheap test first, so that unedited messages never pay for the HTML parser.
    if (body.find("<e_m") == std::string::npos) return;
    const std::string prefix = "Edited previous message: ";
    if (body.rfind(prefix, 0) == 0) body = body.substr(prefix.size());
    auto millis_text = edit_millis(body);
    auto millis = millis_text ? to_int(*millis_text) : std::nullopt;
    // Nothing in the row has been set yet, so an edit time that cannot be read leaves it as it
    // was.
    if (!millis) {
        log::warning("Error parsing edited timestamp from {}.", row.get("body_xml").text());
        return;
    }
    // Copies: setting a column the row lacks moves its values.
    const Value timestamp = row.get("timestamp");
    row.set("edited_timestamp", timestamp);
    row.set("edited_by", row.get("author"));
    // Rounds down before 1970 as well, where plain division would round towards zero: -1500 ms
    // gives -(2499 / 1000) = -2, while 1500 ms gives 1.
    int64_t seconds = *millis >= 0 ? *millis / 1000 : -((-*millis + 999) / 1000);
    // The two time columns are compared each on its own; a null one is filled, and a value is only
    // ever replaced by an earlier one.
    if (timestamp.is_null() || seconds < timestamp.integer()) row.set("timestamp", Value(seconds));
    const Value ms = row.get("timestamp__ms");
    if (ms.is_null() || *millis < ms.integer()) row.set("timestamp__ms", Value(*millis));
    static const Regex edit_element("<e_m\\b[^>]*?(/>|>.*?</e_m\\s*>)", Regex::DOTALL | Regex::CASELESS);
    std::string rest = edit_element.replace(body, "");
    // When nothing but the edit element remains, the stored body is empty. Otherwise the body
    // keeps its edit element and loses only the prefix cut off above.
    row.set("body_xml", Value(trim(rest).empty() ? std::string() : body));
}

bool is_media_store_url(const std::string& url, const std::vector<std::string>& hosts) {
    // The group ends before a port, path or query, so only the host name is compared. An address
    // without a scheme never matches.
    static const Regex host_re("^[a-z][a-z0-9+.-]*://([^/?#:]+)", Regex::CASELESS);
    auto m = host_re.search(url);
    if (!m) return false;
    std::string host = ascii_lower(m->group(1));
    for (const auto& h : hosts) {
        std::string known = ascii_lower(h);
        // Regional variants such as "eu-api.asm.skype.com" belong to the same store.
        if (host == known || host.ends_with("." + known) || host.ends_with("-" + known)) return true;
    }
    return false;
}

std::string make_content_url(const std::string& url, const std::string& category,
                             const std::vector<std::string>& hosts) {
    if (!is_media_store_url(url, hosts)) return url;
    std::string view;
    if (category == "avatar") view = "/views/avatar_fullsize";
    else if (category == "audio") view = "/views/audio";
    else if (category == "video") view = "/views/video";
    else if (category == "sticker") view = "/views/thumbnail";
    else if (category == "file") view = "/views/original";
    // A category without a view of its own, "" included, is taken as an image, but a view already
    // in the URL is respected. The named categories test only the end of the URL.
    if (view.empty()) return url.find("/views/") == std::string::npos ? url + "/views/imgpsh_fullsize" : url;
    return url.ends_with(view) ? url : url + view;
}

std::string make_file_body(const std::string& size, const std::string& url, const std::string& name) {
    std::string text;
    for (char c : name.empty() ? std::string("file") : name) {
        if (c == '<')
            text += "&lt;";
        else if (c == '>')
            text += "&gt;";
        else
            text += c;
    }
    return "<files><file index=\"0\" size=\"" + url_quote(size) + "\" url=\"" + url_quote(url, ":/") + "\">" + text +
           "</file></files>";
}

std::optional<std::string> get_content_id(const std::string& url) {
    static const Regex docid("[^a-z0-9]docid=([a-z0-9-]{20,})([^a-z0-9]|$)", Regex::CASELESS);
    static const Regex segment("/([a-z0-9-]{20,})(/|$)", Regex::CASELESS);
    // With "docid=" in the URL the path is not tried, even if the pattern then finds nothing.
    // Otherwise the first whole segment of at least 20 letters, digits or hyphens is the id, which
    // passes over short ones such as "objects".
    auto m = url.find("docid=") != std::string::npos ? docid.search(url) : segment.search(url);
    if (!m) return std::nullopt;
    return m->group(1);
}

}  // namespace parlaverse::identifiers
