/*
 * Counts words per group in one table and makes size-graded word clouds from it. Each group gets a
 * fixed index on first use, and each word holds a vector of counts by that index, which add_text
 * and add_word fill through count(). cloud() reads one column or sums them all, drops common
 * words, applies the limits and sizes what is left. The common words are chosen on the first
 * cloud() call and then kept, so counting should be finished by then.
 */
#include "message/wordcloud.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_set>

#include "core/unicode.h"

namespace parlaverse {

size_t GroupCounter::group_index(const std::string& group) {
    // Shortcut for the group added last, which saves hashing its name; other groups go through the
    // map.
    if (!m_groups.empty() && m_groups.back() == group) return m_groups.size() - 1;
    // For a known group emplace changes nothing and returns its index. A new one gets the current
    // size, which is the place the push below gives it.
    auto [it, added] = m_group_index.emplace(group, m_groups.size());
    if (added) m_groups.push_back(group);
    return it->second;
}

void GroupCounter::count(std::string_view word, size_t group) {
    auto it = m_words.find(word);
    if (it == m_words.end()) it = m_words.emplace(std::string(word), std::vector<int64_t>()).first;
    // Grows with zeros and only as far as this group, so a vector may be shorter than the number
    // of groups; readers must check its size first.
    if (it->second.size() <= group) it->second.resize(group + 1);
    ++it->second[group];
}

void GroupCounter::add_text(const std::string& text, const std::string& group) {
    size_t g = group_index(group);
    for_each_lower_word(text, [&](std::string_view word, bool digits, size_t chars) {
        if (!digits && chars >= m_minlen) count(word, g);
    });
}

void GroupCounter::add_word(const std::string& word, const std::string& group) {
    size_t g = group_index(group);
    bool digits = false;  // the word is one run of digits
    // Only a run as long as the whole word can mark it as digits, so "2024" is left out while a
    // link with digits inside is counted. Unlike add_text, the word is neither split nor
    // lower-cased.
    for_each_word(word, [&](std::string_view run, bool all) { digits = all && run.size() == word.size(); });
    if (char_count(word) >= m_minlen && !digits) count(word, g);
}

std::map<std::string, int64_t> GroupCounter::counts(const std::string& group,
                                                    const std::optional<std::set<std::string>>& select) const {
    std::map<std::string, int64_t> out;
    auto found = m_group_index.find(group);
    if (found == m_group_index.end()) return out;
    size_t g = found->second;
    auto take = [&](const std::string& word, const std::vector<int64_t>& groups) {
        if (g < groups.size() && groups[g]) out[word] = groups[g];
    };
    if (select) {
        // Walks the selection rather than the table, so a small selection stays cheap however many
        // words were counted.
        for (const auto& word : *select)
            if (auto it = m_words.find(word); it != m_words.end()) take(word, it->second);
    } else {
        for (const auto& [word, groups] : m_words) take(word, groups);
    }
    return out;
}

namespace {

// Each language's common words, split once, as a list and as a set for look-ups.
struct CommonList {
    std::vector<std::string> words;
    std::unordered_set<std::string> lookup;
};

const std::vector<CommonList>& common_lists() {
    static const std::vector<CommonList> lists = [] {
        std::vector<CommonList> out;
        for (const auto& [language, text] : GroupCounter::COMMON_WORDS()) {
            CommonList list;
            for_each_word(text, [&](std::string_view word, bool) { list.words.emplace_back(word); });
            list.lookup.insert(list.words.begin(), list.words.end());
            out.push_back(std::move(list));
        }
        return out;
    }();
    return lists;
}

}  // namespace

std::set<std::string> GroupCounter::find_commons(const std::set<std::string>& words) {
    std::set<std::string> best;
    for (const auto& list : common_lists()) {
        std::set<std::string> found;
        for (const auto& word : list.words)
            if (words.count(word)) found.insert(word);
        // Returns only the words found, not the language's full list. On a tie the earlier
        // language stays, as a later one must match more.
        if (found.size() > best.size()) best = std::move(found);
    }
    return best;
}

void GroupCounter::choose_commons() {
    // find_commons over the counted words, looking each counted word up in
    // the lists rather than each listed word in a sorted copy of all words.
    std::unordered_set<std::string> best;
    for (const auto& list : common_lists()) {
        std::unordered_set<std::string> found;
        for (const auto& [word, groups] : m_words)
            if (list.lookup.count(word)) found.insert(word);
        if (found.size() > best.size()) best = std::move(found);
    }
    // Set even when nothing matched, so the search is not repeated for each cloud.
    m_commons = std::move(best);
}

int GroupCounter::get_size(int64_t count, int64_t count_min, int64_t count_max, const CloudOptions& o) {
    // Also keeps the division below from dividing by zero.
    if (count_min == count_max) return o.fontsize_max;
    double ratio = static_cast<double>(count) / static_cast<double>(count_max - count_min);
    // The fifth root lifts low counts: with counts from 1 to 33 and sizes 0 to 7, a count of 1
    // gives 1/32, root 0.5, and size 3.5 cut to 3. The top count gives 33/32, which is capped at 1
    // for size 7. A negative ratio, when count_max is below count_min, gets the smallest size.
    double root = ratio > 0 ? std::pow(ratio, 0.2) : 0.0;
    return static_cast<int>(o.fontsize_min + (o.fontsize_max - o.fontsize_min) * std::min(1.0, root));
}

std::vector<CloudWord> GroupCounter::cloud(const std::optional<std::string>& group, const CloudOptions& o) {
    if (!m_commons) choose_commons();
    std::optional<size_t> index;
    if (group) {
        auto it = m_group_index.find(*group);
        if (it == m_group_index.end()) return {};
        index = it->second;
    }
    // Words by pointer: the map's keys stay put while the cloud is made.
    std::vector<std::pair<const std::string*, int64_t>> items;
    for (const auto& [word, groups] : m_words) {
        int64_t count = 0;
        if (index) {
            if (*index < groups.size()) count = groups[*index];
        } else {
            for (int64_t n : groups) count += n;
        }
        // A count of 0 means that only other groups used the word.
        if (count && !m_commons->count(word)) items.emplace_back(&word, count);
    }
    // The largest count and the words_max-th largest (the least when fewer),
    // with the 1 that the counts are taken together with.
    std::vector<int64_t> highest{1};
    for (const auto& [w, c] : items) highest.push_back(c);
    int64_t count_max_seen = *std::max_element(highest.begin(), highest.end());
    int64_t cutoff;
    if (o.words_max > 0 && highest.size() > static_cast<size_t>(o.words_max)) {
        // Puts the words_max-th largest count in its sorted place without a full sort. With a
        // limit of 3 and counts 9, 7, 7, 7 the cutoff is 7; all four words pass it, and the final
        // resize drops one.
        auto nth = highest.begin() + (o.words_max - 1);
        std::nth_element(highest.begin(), nth, highest.end(), std::greater<>());
        cutoff = *nth;
    } else {
        cutoff = *std::min_element(highest.begin(), highest.end());
    }
    int64_t count_min = std::max(o.count_min, cutoff);
    int64_t count_max = o.scale && *o.scale > 0 ? *o.scale : count_max_seen;

    std::vector<CloudWord> result;
    for (const auto& [word, count] : items)
        if (count >= count_min) result.push_back({*word, count, get_size(count, count_min, count_max, o)});
    // Equal counts are ordered by word, as the hash map's own order is unspecified and would make
    // the list, and the words cut from it, arbitrary.
    std::sort(result.begin(), result.end(), [](const CloudWord& a, const CloudWord& b) {
        return a.count != b.count ? a.count > b.count : a.word < b.word;
    });
    if (o.words_max > 0 && result.size() > static_cast<size_t>(o.words_max)) result.resize(static_cast<size_t>(o.words_max));
    return result;
}

}  // namespace parlaverse
