#pragma once
// Word counts per group (a participant) and word clouds with size classes,
// leaving out the common words of the chat's language.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace parlaverse {

struct CloudOptions {
    int64_t count_min = 2;   // words counted fewer times are left out
    int64_t words_max = 100; // most words; 0 or less for no limit
    int fontsize_min = 0;
    int fontsize_max = 7;
    std::optional<int64_t> scale;  // the count that gets the largest size
};

struct CloudWord {
    std::string word;
    int64_t count = 0;
    int size = 0;
    bool operator==(const CloudWord&) const = default;
};

class GroupCounter {
public:
    /// Language code to its common words, in the order they are examined.
    static const std::vector<std::pair<std::string, std::string>>& COMMON_WORDS();

    explicit GroupCounter(size_t minlen = 2) : m_minlen(minlen) {}

    /// Counts the words of a text (lower-cased runs of word characters of at
    /// least minlen characters, not all digits) under a group.
    void add_text(const std::string& text, const std::string& group);
    /// Counts the given word as it is.
    void add_word(const std::string& word, const std::string& group);
    /// The group's count of each word it used, over the selected words or all.
    std::map<std::string, int64_t> counts(const std::string& group,
                                          const std::optional<std::set<std::string>>& select = std::nullopt) const;
    /// The cloud of one group, or of all groups together.
    std::vector<CloudWord> cloud(const std::optional<std::string>& group = std::nullopt,
                                 const CloudOptions& options = {});
    static int get_size(int64_t count, int64_t count_min, int64_t count_max, const CloudOptions& options);
    /// The common words of the language that shares most words with these.
    static std::set<std::string> find_commons(const std::set<std::string>& words);

private:
    // Words are looked up by view, without making a string of each.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    /// The group's place in every word's counts.
    size_t group_index(const std::string& group);
    void count(std::string_view word, size_t group);
    /// The common words of the counted words' language, as find_commons picks them.
    void choose_commons();

    size_t m_minlen;
    std::vector<std::string> m_groups;
    std::unordered_map<std::string, size_t> m_group_index;
    std::unordered_map<std::string, std::vector<int64_t>, Hash, std::equal_to<>> m_words;  // counts by group index
    std::optional<std::unordered_set<std::string>> m_commons;
};

}  // namespace parlaverse
