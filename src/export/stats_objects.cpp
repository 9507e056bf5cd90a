/*
 * Exposes a chat's statistics to templates as one object whose fields are worked out when a
 * template reads their names. StatisticsObject::field is the single entry point: totals come back
 * as plain numbers, while the collections are copied into eager lists and maps with the help of
 * stamp, counts_value and words_value. The object keeps only a reference to the statistics, so
 * each read sees their current state and builds its result again.
 */
#include "export/stats_objects.h"

#include <algorithm>

#include "message/emoticons.h"

namespace parlaverse {

namespace {

// A missing time becomes nil, which prints as nothing and counts as false in a template, whereas
// the number 0 would count as true.
ScriptValue stamp(const Timestamp& value) { return value ? ScriptValue(*value) : ScriptValue(); }

ScriptValue counts_value(const AuthorCounts& c) {
    return ScriptValue::map({{"messages", c.messages},
                             {"chars", c.chars},
                             {"smses", c.smses},
                             {"smschars", c.smschars},
                             {"calls", c.calls},
                             {"calldurations", c.calldurations},
                             {"files", c.files},
                             {"bytes", c.bytes},
                             {"shares", c.shares},
                             {"sharebytes", c.sharebytes}});
}

ScriptValue words_value(const std::vector<CloudWord>& words) {
    ScriptList items;
    items.reserve(words.size());
    for (const auto& w : words)
        items.push_back(ScriptValue::map({{"word", w.word}, {"count", w.count}, {"size", w.size}}));
    return ScriptValue::list(std::move(items));
}

// keys() keeps its empty default and length() its absent one, so a template reads fields by name
// and cannot list them. A new field needs only another branch in field().
class StatisticsObject : public ScriptObject {
public:
    explicit StatisticsObject(const ChatStatistics& stats) : m_stats(stats) {}

    std::optional<ScriptValue> field(std::string_view name) const override {
        const ChatStatistics& s = m_stats;
        if (name == "total") return ScriptValue(s.total);
        if (name == "messages") return ScriptValue(s.messages);
        if (name == "chars") return ScriptValue(s.chars);
        if (name == "smses") return ScriptValue(s.smses);
        if (name == "smschars") return ScriptValue(s.smschars);
        if (name == "calls") return ScriptValue(s.calls);
        if (name == "calldurations") return ScriptValue(s.calldurations);
        if (name == "files") return ScriptValue(s.files);
        if (name == "bytes") return ScriptValue(s.bytes);
        if (name == "shares") return ScriptValue(s.shares);
        if (name == "sharebytes") return ScriptValue(s.sharebytes);
        if (name == "startdate") return stamp(s.startdate);
        if (name == "enddate") return stamp(s.enddate);
        if (name == "info_items") {
            ScriptList items;
            for (const auto& [label, value] : s.info_items) items.push_back(ScriptValue::list({label, value}));
            return ScriptValue::list(std::move(items));
        }
        if (name == "counts") {
            ScriptMap items;
            for (const auto& [identity, c] : s.counts) items.emplace_back(identity, counts_value(c));
            return ScriptValue::map(std::move(items));
        }
        if (name == "wordcloud") return words_value(s.wordcloud);
        if (name == "wordclouds") {
            ScriptMap items;
            for (const auto& [identity, words] : s.wordclouds) items.emplace_back(identity, words_value(words));
            return ScriptValue::map(std::move(items));
        }
        if (name == "emoticons") {
            ScriptMap items;
            for (const auto& [key, by_author] : s.emoticons) {
                ScriptMap counts;
                for (const auto& [identity, n] : by_author) counts.emplace_back(identity, n);
                items.emplace_back(key, ScriptValue::map(std::move(counts)));
            }
            return ScriptValue::map(std::move(items));
        }
        if (name == "shared_media") {
            std::vector<std::pair<int64_t, const SharedMediaEntry*>> entries;
            // Pointers spare copying whole entries for the sort; they point into s.shared_media,
            // which stays unchanged here.
            for (const auto& [id, entry] : s.shared_media) entries.emplace_back(id, &entry);
            // Entries without a time count as 0. Times 50, none and 20 come out as none, 20, 50,
            // and the stable sort keeps entries with equal times in the order of shared_media.
            std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                return a.second->datetime.value_or(0) < b.second->datetime.value_or(0);
            });
            ScriptList items;
            for (const auto& [id, e] : entries) {
                ScriptMap item{{"id", id},
                               {"author", e->author},
                               {"author_name", e->author_name},
                               {"filename", e->data.filename},
                               {"datetime", stamp(e->datetime)}};
                // Size and path are added only when known, so the name is missing from the map
                // otherwise; datetime is always there, nil when unknown.
                if (e->data.filesize) item.emplace_back("filesize", *e->data.filesize);
                if (e->filepath) item.emplace_back("filepath", e->filepath->string());
                items.push_back(ScriptValue::map(std::move(item)));
            }
            return ScriptValue::list(std::move(items));
        }
        if (name == "emoticon_info") {
            // {known, title} of an emoticon key; unknown keys get the key as title.
            return ScriptValue::function([](ScriptArgs args) -> ScriptValue {
                // Called with no argument, this looks up the empty key; a value that is not a
                // string goes by its text form. The lambda captures nothing, so it does not depend
                // on the object.
                std::string key = args.empty() ? std::string() : args[0].text();
                const EmoticonEntry* entry = find_emoticon(key);
                return ScriptValue::map({{"known", entry != nullptr}, {"title", entry ? entry->title : key}});
            });
        }
        if (name == "transfers") {
            ScriptList items;
            // script_object takes its row by value, so each object owns a copy and does not refer
            // back to the statistics.
            for (const auto& row : s.transfers) items.emplace_back(script_object(row));
            return ScriptValue::list(std::move(items));
        }
        return std::nullopt;
    }

private:
    const ChatStatistics& m_stats;
};

}  // namespace

ScriptValue script_statistics(const ChatStatistics& stats) { return std::make_shared<StatisticsObject>(stats); }

}  // namespace parlaverse
