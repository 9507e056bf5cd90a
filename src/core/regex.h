#pragma once
// Regular expressions with Unicode classes (PCRE2 in UTF and UCP modes,
// JIT-compiled). A compiled Regex may be used from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlaverse {

class Regex {
public:
    enum Flags : unsigned {
        NONE = 0,
        CASELESS = 1,
        DOTALL = 2,
        MULTILINE = 4,
    };

    struct Match {
        std::string_view subject;
        std::vector<std::optional<std::pair<size_t, size_t>>> spans;  // [0] the whole match
        size_t start() const { return spans[0]->first; }
        size_t end() const { return spans[0]->second; }
        /// The text of a group; empty when it did not take part.
        std::string group(size_t index = 0) const;
        bool matched(size_t index) const { return index < spans.size() && spans[index].has_value(); }
    };

    /// Compiles the pattern; throws Error("RegexError") when it is invalid.
    explicit Regex(std::string_view pattern, unsigned flags = NONE);

    /// The first match at or after start.
    std::optional<Match> search(std::string_view text, size_t start = 0) const;
    /// Whether the pattern matches somewhere.
    bool contains(std::string_view text) const { return search(text).has_value(); }
    /// Every non-overlapping match.
    std::vector<Match> find_all(std::string_view text) const;
    /// Each match replaced by what fn returns for it.
    std::string replace(std::string_view text, const std::function<std::string(const Match&)>& fn,
                        size_t max_count = 0) const;
    /// Each match replaced by fixed text (no group references).
    std::string replace(std::string_view text, std::string_view replacement, size_t max_count = 0) const;

private:
    struct Code;
    std::shared_ptr<Code> m_code;
};

}  // namespace parlaverse
