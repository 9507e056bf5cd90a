/*
 * Checks, converts and reshapes byte strings; the functions keep no shared state, so calls need no
 * order. The decoding path runs through decode_text, which asks is_valid_utf8 first and falls back
 * on latin1_to_utf8, a conversion that accepts every byte. utf8_to_latin1 goes the other way and
 * can fail, as can b64decode; both report this with an empty optional instead of throwing. The
 * Base64 functions check or wrap what GLib does. The case functions touch ASCII letters only and
 * leave multi-byte characters whole.
 */
#include "core/text.h"

#include <cstdint>
#include <cstring>

#include <glib.h>

#include <cstdio>
#include <memory>

namespace parlaverse {

// An empty view is valid, as the loop never runs. The lead byte picks the sequence length, and
// each branch checks how many bytes are left before it reads past the lead byte.
bool is_valid_utf8(std::string_view bytes) {
    // Well-formed UTF-8 as GLib's g_utf8_validate_len() judges it (no
    // overlong forms, surrogates or code points past U+10FFFF, and no NUL
    // bytes, which we refuse as it does). Checked here, one character after
    // another with runs of ASCII eight bytes at a time: much of the text is
    // not ASCII, and handing the rest to GLib at its first such character
    // cost more.
    constexpr uint64_t high = 0x8080808080808080ULL, ones = 0x0101010101010101ULL;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            if (c == 0) return false;
            ++p;
            // Skips eight bytes only when all are ASCII and none is NUL. The second test finds a
            // zero byte: subtracting one from it borrows and sets its top bit, which was clear in
            // w. On a hit nothing is consumed, and the outer loop looks at those bytes singly.
            while (end - p >= 8) {
                // Copied with memcpy because p need not be aligned for a 64-bit read.
                uint64_t w;
                std::memcpy(&w, p, 8);
                if ((w & high) || ((w - ones) & ~w & high)) break;
                p += 8;
            }
            continue;
        }
        if (c < 0xE0) {
            // Lead bytes 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start
            // overlong forms of ASCII.
            if (c < 0xC2 || end - p < 2 || (p[1] & 0xC0) != 0x80) return false;
            p += 2;
            continue;
        }
        if (c < 0xF0) {
            if (end - p < 3) return false;
            unsigned char d = p[1];
            // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F
            // would be a surrogate.
            if (c == 0xE0 ? (d < 0xA0 || d > 0xBF) : c == 0xED ? (d < 0x80 || d > 0x9F) : (d & 0xC0) != 0x80)
                return false;
            if ((p[2] & 0xC0) != 0x80) return false;
            p += 3;
            continue;
        }
        if (c > 0xF4 || end - p < 4) return false;
        unsigned char d = p[1];
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // pass U+10FFFF.
        if (c == 0xF0 ? (d < 0x90 || d > 0xBF) : c == 0xF4 ? (d < 0x80 || d > 0x8F) : (d & 0xC0) != 0x80)
            return false;
        if ((p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return false;
        p += 4;
    }
    return true;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // The top two bits go into the lead byte, the low six into the second: 0xE9 becomes
            // 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::optional<std::string> utf8_to_latin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            out += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::string decode_text(std::string_view bytes) {
    // A NUL byte also selects the Latin-1 branch, since is_valid_utf8 refuses it.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return latin1_to_utf8(bytes);
}

std::string b64encode(std::string_view bytes) {
    std::unique_ptr<gchar, decltype(&g_free)> out(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), g_free);
    return out ? std::string(out.get()) : std::string();
}

std::optional<std::string> b64decode(std::string_view text) {
    // Strict: only the alphabet, with correct padding.
    std::string clean;
    for (char c : text) {
        // Line breaks are dropped before the length and padding checks, which must count only real
        // characters; other blanks are refused.
        if (c == '\n' || c == '\r') continue;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/' || c == '=';
        if (!ok) return std::nullopt;
        clean += c;
    }
    if (clean.size() % 4 != 0) return std::nullopt;
    auto pad = clean.find('=');
    // At most two "=" may stand, and only at the end: "TQ==" passes, while "T===" and "TQ=a" do
    // not.
    if (pad != std::string::npos && (clean.size() - pad > 2 ||
                                     clean.find_first_not_of('=', pad) != std::string::npos))
        return std::nullopt;
    gsize length = 0;
    std::unique_ptr<guchar, decltype(&g_free)> out(g_base64_decode(clean.c_str(), &length), g_free);
    if (!out) return std::string();
    return std::string(reinterpret_cast<const char*>(out.get()), length);
}

std::string quote_repr(std::string_view text) {
    bool has_single = text.find('\'') != std::string_view::npos;
    bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are used only when they save escaping: it's becomes "it's", but a text with
    // both kinds gets single quotes and escapes its own.
    char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c == static_cast<unsigned char>(quote)) {
                    out += '\\';
                    out += static_cast<char>(c);
                } else if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += quote;
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
    const char* blanks = " \t\r\n\f\v";
    auto start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos) return {};
    auto end = text.find_last_not_of(blanks);
    return text.substr(start, end - start + 1);
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

}  // namespace parlaverse
