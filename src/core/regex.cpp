/*
 * Wraps PCRE2 behind a class that owns the compiled pattern. Everything rests on search: find_all
 * calls it repeatedly from a moving position, and both forms of replace rebuild the text from the
 * matches find_all returns. A match holds byte offsets and a view of the searched text, so that
 * text must outlive it.
 */
#include "core/regex.h"

// Must be defined before pcre2.h is included, since it selects the 8-bit functions and types.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/error.h"

namespace parlaverse {

struct Regex::Code {
    pcre2_code* code = nullptr;
    ~Code() {
        if (code) pcre2_code_free(code);
    }
};

std::string Regex::Match::group(size_t index) const {
    if (!matched(index)) return {};
    return std::string(subject.substr(spans[index]->first, spans[index]->second - spans[index]->first));
}

Regex::Regex(std::string_view pattern, unsigned flags) : m_code(std::make_shared<Code>()) {
    // PCRE2_MATCH_INVALID_UTF lets subjects with malformed UTF-8 be searched instead of failing
    // with an error; the malformed bytes themselves never match.
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (flags & CASELESS) options |= PCRE2_CASELESS;
    if (flags & DOTALL) options |= PCRE2_DOTALL;
    if (flags & MULTILINE) options |= PCRE2_MULTILINE;
    int error = 0;
    PCRE2_SIZE offset = 0;
    m_code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                 &offset, nullptr);
    if (!m_code->code) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(error, buffer, sizeof buffer);
        throw Error("RegexError", std::string(reinterpret_cast<char*>(buffer)) + " at offset " + std::to_string(offset));
    }
    pcre2_jit_compile(m_code->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable
}

std::optional<Regex::Match> Regex::search(std::string_view text, size_t start) const {
    if (start > text.size()) return std::nullopt;
    // Created for each call, so concurrent searches share only the compiled pattern.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(m_code->code, nullptr), pcre2_match_data_free);
    int rc = pcre2_match(m_code->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, data.get(),
                         nullptr);
    if (rc < 0) return std::nullopt;  // no match, or a match limit reached: treated alike
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    uint32_t pairs = pcre2_get_ovector_count(data.get());
    Match m{text, {}};
    // There is one pair per group of the pattern plus the whole match, so groups that took no part
    // still keep their index in spans.
    for (uint32_t i = 0; i < pairs; ++i) {
        if (ovector[2 * i] == PCRE2_UNSET)
            m.spans.emplace_back(std::nullopt);
        else
            m.spans.emplace_back(std::make_pair(ovector[2 * i], ovector[2 * i + 1]));
    }
    return m;
}

// Matching a* in "baac" gives four matches: empty at 0, "aa" at 1 to 3, empty at 3 and empty at 4.
// The loop condition admits pos equal to the size so that the last one is found.
std::vector<Regex::Match> Regex::find_all(std::string_view text) const {
    std::vector<Match> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        auto m = search(text, pos);
        if (!m) break;
        size_t next = m->end();
        if (m->end() == m->start()) {
            // An empty match: step over one character to make progress.
            next = m->end() + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        }
        out.push_back(std::move(*m));
        pos = next;
    }
    return out;
}

std::string Regex::replace(std::string_view text, const std::function<std::string(const Match&)>& fn,
                           size_t max_count) const {
    std::string out;
    size_t last = 0, count = 0;
    // All matches are collected before the first replacement, so fn's results are not searched
    // again. A max_count of 0 means no limit; with 2, replacing a by b in "aaa" gives "bba".
    for (const auto& m : find_all(text)) {
        if (max_count && count >= max_count) break;
        out.append(text.substr(last, m.start() - last));
        out += fn(m);
        last = m.end();
        ++count;
    }
    out.append(text.substr(last));
    return out;
}

std::string Regex::replace(std::string_view text, std::string_view replacement, size_t max_count) const {
    return replace(text, [&](const Match&) { return std::string(replacement); }, max_count);
}

}  // namespace parlaverse
