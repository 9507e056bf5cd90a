#include "message/wordcloud.h"

#include <algorithm>
#include <cmath>

#include "core/regex.h"
#include "core/unicode.h"

namespace parlaverse {

namespace {

const Regex& word_runs() {
    static const Regex re("\\w+");
    return re;
}

bool all_digits(const std::string& word) {
    static const Regex digits("^\\d+$");
    return digits.contains(word);
}

}  // namespace

void GroupCounter::add_text(const std::string& text, const std::string& group) {
    std::string lower = unicode_lower(text);
    for (const auto& m : word_runs().find_all(lower)) {
        std::string word = m.group();
        if (char_count(word) < m_minlen || all_digits(word)) continue;
        ++m_words[word][group];
    }
}

void GroupCounter::add_words(const std::vector<std::string>& words, const std::string& group) {
    for (const auto& word : words)
        if (char_count(word) >= m_minlen && !all_digits(word)) ++m_words[word][group];
}

std::map<std::string, int64_t> GroupCounter::counts(const std::string& group,
                                                    const std::optional<std::set<std::string>>& select) const {
    std::map<std::string, int64_t> out;
    auto take = [&](const std::string& word, const std::unordered_map<std::string, int64_t>& groups) {
        auto it = groups.find(group);
        if (it != groups.end() && it->second) out[word] = it->second;
    };
    if (select) {
        for (const auto& word : *select)
            if (auto it = m_words.find(word); it != m_words.end()) take(word, it->second);
    } else {
        for (const auto& [word, groups] : m_words) take(word, groups);
    }
    return out;
}

std::set<std::string> GroupCounter::find_commons(const std::set<std::string>& words) {
    std::set<std::string> best;
    for (const auto& [language, text] : COMMON_WORDS()) {
        std::set<std::string> found;
        for (const auto& m : word_runs().find_all(text))
            if (words.count(m.group())) found.insert(m.group());
        if (found.size() > best.size()) best = std::move(found);
    }
    return best;
}

int GroupCounter::get_size(int64_t count, int64_t count_min, int64_t count_max, const CloudOptions& o) {
    if (count_min == count_max) return o.fontsize_max;
    double ratio = static_cast<double>(count) / static_cast<double>(count_max - count_min);
    double root = ratio > 0 ? std::pow(ratio, 0.2) : 0.0;
    return static_cast<int>(o.fontsize_min + (o.fontsize_max - o.fontsize_min) * std::min(1.0, root));
}

std::vector<CloudWord> GroupCounter::cloud(const std::optional<std::string>& group, const CloudOptions& o) {
    if (!m_commons) {
        std::set<std::string> all;
        for (const auto& [word, groups] : m_words) all.insert(word);
        m_commons = find_commons(all);
    }
    std::vector<std::pair<std::string, int64_t>> items;
    for (const auto& [word, groups] : m_words) {
        if (m_commons->count(word)) continue;
        int64_t count = 0;
        if (group) {
            auto it = groups.find(*group);
            if (it != groups.end()) count = it->second;
        } else {
            for (const auto& [g, n] : groups) count += n;
        }
        if (count) items.emplace_back(word, count);
    }
    std::vector<int64_t> highest{1};
    for (const auto& [w, c] : items) highest.push_back(c);
    std::sort(highest.rbegin(), highest.rend());
    if (o.words_max > 0 && highest.size() > static_cast<size_t>(o.words_max)) highest.resize(static_cast<size_t>(o.words_max));
    int64_t count_min = std::max(o.count_min, highest.back());
    int64_t count_max = o.scale && *o.scale > 0 ? *o.scale : highest.front();

    std::vector<CloudWord> result;
    for (const auto& [word, count] : items)
        if (count >= count_min) result.push_back({word, count, get_size(count, count_min, count_max, o)});
    std::sort(result.begin(), result.end(), [](const CloudWord& a, const CloudWord& b) {
        return a.count != b.count ? a.count > b.count : a.word < b.word;
    });
    if (o.words_max > 0 && result.size() > static_cast<size_t>(o.words_max)) result.resize(static_cast<size_t>(o.words_max));
    return result;
}

}  // namespace parlaverse
