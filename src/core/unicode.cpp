/*
 * Walks UTF-8 text by code point to measure, cut, case-map and split it, with utf8proc doing the
 * decoding. Bytes that do not decode never stop a walk: they are stepped over one at a time, and
 * the mapping and cutting functions keep them as they are. Case mapping goes through map_chars,
 * while the two word splitters share is_alnum as their test for characters beyond ASCII. The
 * splitters hand each word to a callback as a view, and no state outlives a call.
 */
#include "core/unicode.h"

#include <utf8proc.h>

namespace parlaverse {

namespace {

// Applies f to each code point and writes the result back as UTF-8. One code point gives exactly
// one, so a mapping can change the byte length but not the number of characters. f must map ASCII
// to ASCII, since the short path below writes its result as a single byte.
template <typename F>
std::string map_chars(std::string_view text, F f) {
    std::string out;
    out.reserve(text.size());
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        if (*p < 0x80) {  // ASCII maps to ASCII
            out += static_cast<char>(f(*p));
            ++p;
            --left;
            continue;
        }
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {  // not UTF-8: keep the byte
            out += static_cast<char>(*p);
            ++p;
            --left;
            continue;
        }
        utf8proc_uint8_t buf[4];
        auto written = utf8proc_encode_char(f(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(written));
        p += n;
        left -= n;
    }
    return out;
}

}  // namespace

// A result of 0 means empty or invalid text. Callers that advance by the result must then step one
// byte themselves, or they would loop forever.
size_t utf8_sequence_length(std::string_view text) {
    if (text.empty()) return 0;
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                              static_cast<utf8proc_ssize_t>(text.size()), &cp);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

std::vector<std::string> utf8_chars(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t n = utf8_sequence_length(text.substr(i));
        // An invalid byte becomes an item of its own, so joining the items always gives back the
        // text.
        if (!n) n = 1;
        out.emplace_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// Cuts between characters, never inside a sequence; an invalid byte counts as one character, as in
// utf8_chars.
std::string utf8_prefix(std::string_view text, size_t count) {
    size_t i = 0;
    for (size_t chars = 0; i < text.size() && chars < count; ++chars) {
        size_t n = utf8_sequence_length(text.substr(i));
        i += n ? n : 1;
    }
    return std::string(text.substr(0, std::min(i, text.size())));
}

size_t char_count(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string unicode_lower(std::string_view text) {
    return map_chars(text, [](utf8proc_int32_t cp) { return utf8proc_tolower(cp); });
}

std::string unicode_upper(std::string_view text) {
    return map_chars(text, [](utf8proc_int32_t cp) { return utf8proc_toupper(cp); });
}

// Lower-cases both texts into new strings on each call. An empty needle is found in any text.
bool contains_nocase(std::string_view text, std::string_view needle) {
    return unicode_lower(text).find(unicode_lower(needle)) != std::string::npos;
}

// Takes letters and all number categories, so "½" counts as well as "5". Combining marks do not
// count and therefore end a word in the splitters.
bool is_alnum(char32_t cp) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO: return true;
        default: return false;
    }
}

// The word passed to fn is a view into text. For "ab 12" fn gets "ab" with false, then "12" with
// true.
void for_each_word(std::string_view text, const std::function<void(std::string_view word, bool digits)>& fn) {
    size_t start = 0, i = 0;
    bool in_word = false, digits = true;
    auto end_run = [&] {
        // Uses i as the end of the run, so it must be called before i moves past the character
        // that ended it.
        if (in_word) fn(text.substr(start, i - start), digits);
        in_word = false;
    };
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        bool word = false, digit = false;
        if (c < 0x80) {
            digit = c >= '0' && c <= '9';
            // Setting bit 0x20 folds the ASCII capitals onto the small letters.
            word = digit || c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
        } else {
            utf8proc_int32_t cp = 0;
            auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                      static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
            if (n > 0) {
                length = static_cast<size_t>(n);
                auto category = utf8proc_category(cp);
                // Only decimal digits keep the flag, so "½" belongs to a word but makes it not all
                // digits.
                digit = category == UTF8PROC_CATEGORY_ND;
                word = is_alnum(static_cast<char32_t>(cp));
            }
        }
        if (!word) {
            end_run();
        } else if (!in_word) {
            in_word = true;
            start = i;
            digits = digit;
        } else {
            digits = digits && digit;
        }
        i += length;
    }
    end_run();
}

void for_each_lower_word(std::string_view text,
                         const std::function<void(std::string_view word, bool digits, size_t chars)>& fn) {
    // Each character is lower-cased and then judged, as for_each_word judges
    // the characters of the lower-cased text. Bytes that are not UTF-8 stay
    // as they are in unicode_lower and end a run in for_each_word; the valid
    // characters around them decode the same before and after lower-casing.
    std::string word;
    bool digits = true;
    // Also tells whether a run is open: it is 0 exactly between words.
    size_t chars = 0;
    auto end_run = [&] {
        if (chars) fn(word, digits, chars);
        word.clear();
        chars = 0;
    };
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        bool is_word = false, digit = false;
        if (*p < 0x80) {
            char c = static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + ('a' - 'A') : *p);
            ++p;
            --left;
            digit = c >= '0' && c <= '9';
            is_word = digit || c == '_' || (c >= 'a' && c <= 'z');
            if (is_word) word += c;
        } else {
            utf8proc_int32_t cp = 0;
            auto n = utf8proc_iterate(p, left, &cp);
            // Both flags stay false here, so an invalid byte ends the run below.
            if (n <= 0) {
                ++p;
                --left;
            } else {
                p += n;
                left -= n;
                utf8proc_int32_t lower = utf8proc_tolower(cp);
                digit = utf8proc_category(lower) == UTF8PROC_CATEGORY_ND;
                is_word = is_alnum(static_cast<char32_t>(lower));
                if (is_word) {
                    utf8proc_uint8_t buf[4];
                    auto written = utf8proc_encode_char(lower, buf);
                    word.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(written));
                }
            }
        }
        if (!is_word) {
            end_run();
            continue;
        }
        // The first character of a run sets the flag afresh; later ones can only clear it. "É2"
        // arrives as "é2" with false and a length of 2, though it takes three bytes.
        digits = chars ? digits && digit : digit;
        ++chars;
    }
    end_run();
}

// The marks become part of the string, so the result suits display, not comparison with the bare
// name.
std::string isolate(std::string_view text) { return "\u2068" + std::string(text) + "\u2069"; }

std::string name_with_identity(std::string_view name, std::string_view identity) {
    if (name.empty() || name == identity) return std::string(identity);
    return isolate(name) + " (" + std::string(identity) + ")";
}

}  // namespace parlaverse
