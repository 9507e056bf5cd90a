/*
 * Turns what a MessageParser gathered while rendering a chat into the name and value pairs the
 * chat page template reads. chat_html_namespace is the entry point: it collects the people first,
 * since nearly all later parts look names up there, then builds the statistics, emoticons, media,
 * transfers, timeline and picture in turn, with the helpers above it doing the formatting. The
 * parser's counts must be complete by then, because shares and bar widths are computed against
 * chat totals. Chats can be exported on several threads at once, so the avatar cache is guarded by
 * a mutex, the histogram template is kept per thread and the page script is a static set up once.
 */
#include "export/chat_document.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "core/conf.h"
#include "core/dates.h"
#include "core/media.h"
#include "core/text.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/contact_stats.h"
#include "db/skype_database.h"
#include "export/export_objects.h"
#include "export/images.h"
#include "export/template.h"
#include "export/template_texts.h"
#include "message/emoticons.h"
#include "message/parser.h"

namespace parlaverse {

namespace {

ScriptValue list(ScriptList items) { return ScriptValue::list(std::move(items)); }
ScriptValue map(ScriptMap entries) { return ScriptValue::map(std::move(entries)); }

// The setting has to be an array of exactly two numbers, such as [32, 32]. Anything else,
// including a missing or half-filled value, gives the fallback as a whole and is not mixed with
// it.
ImageSize conf_size(std::string_view name, ImageSize fallback) {
    Json value = conf::get(name);
    if (value.is_array() && value.size() == 2 && value[0].is_number() && value[1].is_number())
        return {value[0].get<int>(), value[1].get<int>()};
    return fallback;
}

std::string percent_text(double pct) { return round_float(pct, 1); }

// One row of people data, shared by the participants panel, the statistics rows and the word
// clouds. contact stays null when neither the chat nor the database knows the identity, and rank
// stays 0 for someone who is not a participant.
struct Person {
    std::string identity, name;
    ContactPtr contact;
    int64_t rank = 0;
    std::string avatar_small, avatar_large;  // Base64 PNG, empty for the default
};

// The base entries to which the callers append their own. The avatar keys are left out when there
// is no picture, so a template can tell a missing avatar by the key's absence.
ScriptMap person_entries(const Person& p) {
    ScriptMap m = {{"identity", p.identity}, {"name", p.name}, {"rank", p.rank}};
    if (!p.avatar_small.empty()) m.emplace_back("avatar_small", p.avatar_small);
    if (!p.avatar_large.empty()) m.emplace_back("avatar_large", p.avatar_large);
    return m;
}

// A contact's avatar scaled to size, as Base64 PNG (empty without one).
// The same people appear in many chats of an export and scaling is the
// costly part, so results are kept by the picture's own bytes (always
// right, whichever database or contact they come from), up to a few
// megabytes in all.
std::string scaled_avatar(const Row& contact, ImageSize size) {
    std::string raw = fix_image_raw(get_avatar_data(contact));
    // No picture bytes means nothing to scale, and returning here keeps people without an avatar
    // from sharing an empty cache key.
    if (raw.empty()) return {};
    using Key = std::tuple<std::string, int, int>;
    static std::mutex mutex;
    static std::map<Key, std::string> cache;
    static size_t cached_bytes = 0;
    // The size belongs to the key because the same picture is asked for twice per person, once
    // small and once large.
    Key key{std::move(raw), size.width, size.height};
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    // The lock is released while scaling, so threads can scale different pictures at the same
    // time. Two threads may then scale the same picture, which costs time but gives the same
    // result.
    auto scaled = get_avatar_raw(contact, size);
    // A picture that cannot be scaled is stored as an empty string too, so it is not tried again
    // for each chat while the entry lasts.
    std::string encoded = scaled ? b64encode(*scaled) : std::string();
    std::lock_guard lock(mutex);
    // Both the key and the result count towards the limit, because the key holds a full copy of
    // the original picture.
    size_t bytes = std::get<0>(key).size() + encoded.size();
    // On passing 8 MiB the whole cache is dropped instead of single entries being aged out.
    // cached_bytes has to be reset along with it, or each later insert would clear the cache
    // again.
    if (cached_bytes + bytes > 8 * 1024 * 1024) {
        cache.clear();
        cached_bytes = 0;
    }
    // The bytes are added just when the insert took place. If another thread stored the same key
    // in the meantime, emplace leaves that entry alone and counting it twice would make the cache
    // clear too early.
    if (cache.emplace(std::move(key), encoded).second) cached_bytes += bytes;
    return encoded;
}

// Participants come first, in chat order, followed by authors in the statistics who are not
// participants, so that each author has a name and row of their own. The result must not be
// resized afterwards by the caller, which keeps pointers into it.
std::vector<Person> collect_people(SkypeDatabase& db, const ChatPtr& chat, const ChatStatistics& stats) {
    std::vector<std::string> identities;
    for (const auto& p : chat->participants) identities.push_back(p.identity());
    for (const auto& a : stats.authors)
        if (std::find(identities.begin(), identities.end(), a) == identities.end()) identities.push_back(a);
    ImageSize small = conf_size("AvatarImageSize", {32, 32}),
              large = conf_size("AvatarImageLargeSize", {96, 96});
    std::vector<Person> people;
    for (const auto& identity : identities) {
        Person person;
        person.identity = identity;
        for (const auto& p : chat->participants)
            if (p.identity() == identity) {
                person.contact = p.contact;
                person.rank = p.row.get("rank").integer();
            }
        // The participant record is preferred because it is already loaded. The database is asked
        // just for authors outside the participant list or participants without a contact.
        if (!person.contact) person.contact = db.get_contact(identity);
        person.name = db.get_contact_name(identity, person.contact);
        // The identity stands in for an empty name, so sorting and the page have something to
        // show.
        if (person.name.empty()) person.name = identity;
        if (person.contact) {
            person.avatar_small = scaled_avatar(person.contact->row, small);
            person.avatar_large = scaled_avatar(person.contact->row, large);
        }
        people.push_back(std::move(person));
    }
    return people;
}

bool name_less(const Person* a, const Person* b) { return unicode_lower(a->name) < unicode_lower(b->name); }

// Histogram bars: label, value and the link to the bar's first message.
ScriptValue hour_items(const Histogram& h) {
    ScriptList items;
    for (const auto& [hour, value] : h.hours) {
        ScriptMap item = {{"value", value}, {"label", fmt::format("{:02d}. hour", hour)}};
        if (auto it = h.hours_firsts.find(hour); it != h.hours_firsts.end())
            item.emplace_back("link", "#message:" + std::to_string(it->second));
        items.push_back(map(std::move(item)));
    }
    return list(std::move(items));
}

// width is the number of days one bar covers, and with 1 the label is the plain date. For wider
// bars the second date is start plus width: a bar of 7 days from the 1st is labelled from the 1st
// to the 8th, followed by "7 days". Going through day numbers lets the sum cross month and year
// ends.
ScriptValue day_items(const Histogram& h, int64_t width) {
    ScriptList items;
    for (const auto& [start, value] : h.days) {
        std::string label = format_date(start);
        if (width > 1)
            label += " .. " + format_date(civil_from_days(days_from_civil(start) + width)) + ", " +
                     std::to_string(width) + " days";
        ScriptMap item = {{"value", value}, {"label", label}};
        if (auto it = h.days_firsts.find(start); it != h.days_firsts.end())
            item.emplace_back("link", "#message:" + std::to_string(it->second));
        items.push_back(map(std::move(item)));
    }
    return list(std::move(items));
}

// The highest bar, to which the others are scaled when drawn. An empty histogram gives 0.
int64_t max_value(const Histogram& h, bool hours) {
    int64_t m = 0;
    if (hours)
        for (const auto& [k, v] : h.hours) m = std::max(m, v);
    else
        for (const auto& [k, v] : h.days) m = std::max(m, v);
    return m;
}

// Describes one kind of bar in the per-person statistics. field is the string that measure_of and
// total_of compare against, and it also becomes the data attribute the page sorts by. noun is left
// empty for byte and second kinds, since measure_text formats those without it.
struct Measure {
    const char* field;   // data attribute and sort key
    const char* css;     // bar row class
    const char* noun;    // for counts
    const char* kind;    // "count", "bytes", "seconds"
    const char* colour;  // setting
};

// The order here is the order of the bars in each person's row. The list is a static that lives as
// long as the program, so the pointers taken to its elements stay valid.
const std::vector<Measure>& measures() {
    static const std::vector<Measure> list = {
        {"messages", "message", "message", "count", "PlotMessagesColour"},
        {"chars", "character", "character", "count", "PlotMessagesColour"},
        {"smses", "SMS message", "SMS message", "count", "PlotSMSesColour"},
        {"smschars", "SMS character", "SMS character", "count", "PlotSMSesColour"},
        {"calls", "call", "call", "count", "PlotCallsColour"},
        {"callduration", "callduration", "", "seconds", "PlotCallsColour"},
        {"files", "file", "file", "count", "PlotFilesColour"},
        {"bytes", "byte", "", "bytes", "PlotFilesColour"},
        {"shares", "share", "share", "count", "PlotSharesColour"},
        {"sharebytes", "byte", "", "bytes", "PlotSharesColour"},
    };
    return list;
}

// The field names have to match those in measures(). The last return serves as the branch for
// sharebytes and also catches any unknown name, so a new measure needs its own line here and in
// total_of.
double measure_of(const AuthorCounts& c, const std::string& field) {
    if (field == "messages") return static_cast<double>(c.messages);
    if (field == "chars") return static_cast<double>(c.chars);
    if (field == "smses") return static_cast<double>(c.smses);
    if (field == "smschars") return static_cast<double>(c.smschars);
    if (field == "calls") return static_cast<double>(c.calls);
    if (field == "callduration") return c.calldurations;
    if (field == "files") return static_cast<double>(c.files);
    if (field == "bytes") return static_cast<double>(c.bytes);
    if (field == "shares") return static_cast<double>(c.shares);
    return static_cast<double>(c.sharebytes);
}

// The chat-wide counterpart of measure_of, against which each person's share is computed. Files
// have no counter of their own here: the number of transfer rows is used.
double total_of(const ChatStatistics& s, const std::string& field) {
    if (field == "messages") return static_cast<double>(s.messages);
    if (field == "chars") return static_cast<double>(s.chars);
    if (field == "smses") return static_cast<double>(s.smses);
    if (field == "smschars") return static_cast<double>(s.smschars);
    if (field == "calls") return static_cast<double>(s.calls);
    if (field == "callduration") return s.calldurations;
    if (field == "files") return static_cast<double>(s.transfers.size());
    if (field == "bytes") return static_cast<double>(s.bytes);
    if (field == "shares") return static_cast<double>(s.shares);
    return static_cast<double>(s.sharebytes);
}

PluralOptions separated() {
    PluralOptions options;
    options.sep = true;
    return options;
}

// person tells a single person's bar from the chat total and matters for durations alone, where it
// passes "call" on to format_seconds. Counts are cut to whole numbers before the noun is put in
// the plural.
std::string measure_text(const Measure& m, double value, bool person) {
    std::string kind = m.kind;
    if (kind == "bytes") return format_bytes(value);
    if (kind == "seconds") return format_seconds(value, person ? "call" : "");
    return plural(m.noun, static_cast<int64_t>(value), separated());
}

// Whole values are written without decimals, so 3.0 becomes "3", while 2.5 goes through
// round_float with two places. Used where a script or tooltip needs the number itself and not a
// rounded, readable form.
std::string exact_text(double value) {
    return value == std::floor(value) ? std::to_string(static_cast<int64_t>(value)) : round_float(value, 2);
}

const std::map<int, std::string>& font_sizes() {
    static const std::map<int, std::string> sizes = {{7, "2.5em"}, {6, "2.1em"}, {5, "1.75em"}, {4, "1.5em"},
                                                     {3, "1.3em"}, {2, "1.1em"}, {1, "0.85em"}, {0, "0.8em"}};
    return sizes;
}

// The clamp keeps the lookup within the eight sizes of the table, so the iterator can be used
// without a test against end. A size of 9 is treated as 7 and gives "2.5em", and a negative one
// gives "0.8em".
std::string font_size(int size) {
    auto it = font_sizes().find(std::clamp(size, 0, 7));
    return it->second;
}

// Accepts ASCII letters, digits, underscore and hyphen, and refuses an empty key. Emoticon keys
// become class names and parts of style rules, where a space or a dot would change the meaning of
// the selector.
bool css_safe(const std::string& key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

// chat_total is the number of emoticons in the whole chat even when counts belong to one person,
// so the bars of different people can be compared with each other. With a width of 200, a count of
// 30 out of 200 is 15 percent: the bar is 30 wide and, being above 14, has its number placed
// inside.
ScriptValue emoticon_lines(const std::map<std::string, int64_t>& counts, int64_t chat_total) {
    std::vector<std::pair<std::string, int64_t>> sorted(counts.begin(), counts.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        // Highest count first. Equal counts fall back to the key, which makes the order the same
        // on each export.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    int64_t width_max = conf::get_int("EmoticonsPlotWidth");
    // A missing, zero or negative setting would leave the bars without width, so 200 is used then.
    if (width_max <= 0) width_max = 200;
    ScriptList lines;
    for (const auto& [key, count] : sorted) {
        if (count <= 0) continue;
        const EmoticonEntry* entry = find_emoticon(key);
        double pct = chat_total ? 100.0 * static_cast<double>(count) / static_cast<double>(chat_total) : 0;
        ScriptMap line = {
            {"count", count},
            {"percent", static_cast<int64_t>(std::lround(pct))},
            {"inside", std::lround(pct) > 14},
            {"width", static_cast<int64_t>(std::lround(pct * static_cast<double>(width_max) / 100))}};
        // A picture class is used just when the emoticon is known and its key can stand as a class
        // name. All other keys take the text form below, which shows the key itself.
        if (entry && css_safe(key)) {
            std::string first = entry->strings.empty() ? "" : entry->strings.front();
            line.emplace_back("class", "emoticon " + key);
            // The first typed form is added to the title unless the two are the same, which would
            // show it twice.
            line.emplace_back("title", entry->title != first ? entry->title + " " + first : entry->title);
            line.emplace_back("text", first);
            line.emplace_back("name", entry->title);
        } else {
            std::string capital = key;
            if (!capital.empty()) capital = unicode_upper(capital.substr(0, 1)) + capital.substr(1);
            line.emplace_back("class", "emoticon_text");
            line.emplace_back("title", capital + " (" + key + ")");
            line.emplace_back("text", key);
            line.emplace_back("name", capital);
        }
        lines.push_back(map(std::move(line)));
    }
    return list(std::move(lines));
}

}  // namespace

ScriptMap chat_html_namespace(SkypeDatabase& db, const ChatPtr& chat, MessageParser& parser) {
    ChatStatistics& stats = parser.get_collected_stats();
    auto [timeline_entries, timeline_units] = parser.get_timeline_stats();
    std::string account = db.id().value_or("");
    std::vector<Person> people = collect_people(db, chat, stats);
    // The parser keeps ownership of the statistics. Pointers into people and stats are held from
    // here on, so neither container may be changed until the values are built.
    std::map<std::string, const Person*> by_identity;
    for (const auto& p : people) by_identity[p.identity] = &p;

    ScriptList participants;
    for (const auto& p : people) participants.push_back(map(person_entries(p)));

    // Participants panel: sorted by name, those with counts and the account.
    std::vector<const Person*> sorted;
    for (const auto& p : people) sorted.push_back(&p);
    // Sorting pointers leaves people itself in chat order for the participants value above. Being
    // stable, it keeps people with the same name in that order as well.
    std::stable_sort(sorted.begin(), sorted.end(), name_less);
    ScriptList panel;
    // With no counts at all, as in a chat without messages in the range, everyone is listed, since
    // otherwise the panel would show the account alone.
    for (const Person* p : sorted)
        if (stats.counts.empty() || stats.counts.count(p->identity) || p->identity == account)
            panel.push_back(map(person_entries(*p)));

    // The people who get a statistics row, in name order. The same list drives the bars, the
    // personal word clouds and the emoticon rows, so these sections agree on who appears and
    // where.
    std::vector<const Person*> counted;
    for (const Person* p : sorted)
        if (stats.counts.count(p->identity)) counted.push_back(p);

    // Summary and histograms.
    ScriptMap s;
    ScriptList info;
    for (const auto& [label, value] : stats.info_items) info.push_back(list({label, value}));
    s.emplace_back("info_items", list(std::move(info)));
    // The width of a bar is taken from the distance between the first two bars, so bars starting
    // on the 1st and the 8th give 7. A single bar has no neighbour to measure against and counts
    // as one day.
    int64_t bin_days = 1;
    if (stats.totalhist.days.size() > 1)
        bin_days =
            days_from_civil(stats.totalhist.days[1].first) - days_from_civil(stats.totalhist.days[0].first);
    // The flag also governs the personal histograms further down, which are useful just together
    // with the chat's own.
    bool histograms = !stats.totalhist.hours.empty();
    if (histograms) {
        s.emplace_back("hours", hour_items(stats.totalhist));
        s.emplace_back("days", day_items(stats.totalhist, bin_days));
        s.emplace_back("hours_max", max_value(stats.totalhist, true));
        s.emplace_back("days_max", max_value(stats.totalhist, false));
        s.emplace_back("bin_days", bin_days);
    }

    // Per-person bars, in the measures' order, for the measures present.
    std::vector<const Measure*> present;
    for (const auto& m : measures())
        if (total_of(stats, m.field) > 0) present.push_back(&m);
    ScriptList rows;
    for (const Person* p : counted) {
        const AuthorCounts& c = stats.counts.at(p->identity);
        ScriptList bars;
        std::string attributes;
        for (const Measure* m : present) {
            // A worked case: 25 messages out of 200 are 12.5 percent. The width is then "12.50",
            // the shown percent rounds to 13, and since 13 is not above 25 the number is placed
            // outside the bar.
            double total = total_of(stats, m->field), value = measure_of(c, m->field);
            double pct = total > 0 ? 100.0 * value / total : 0;
            bars.push_back(
                map({{"class", m->css},
                     {"title", percent_text(pct) + "% of " + measure_text(*m, total, false) + " in total"},
                     {"width", fmt::format("{:.2f}", pct)},
                     {"percent", static_cast<int64_t>(std::lround(pct))},
                     {"inside", std::lround(pct) > 25},
                     {"colour", conf::get_string(m->colour)},
                     {"text", measure_text(*m, value, true)},
                     {"exact", exact_text(value)}}));
            // Call time is sorted by its percentage with four decimals, which gives the same order
            // as the durations because all rows share one total. The two byte measures get no
            // attribute, in line with the sort list below, which offers neither.
            if (std::string(m->field) == "callduration")
                attributes += fmt::format(" data-callduration=\"{:.4f}\"", pct);
            else if (std::string(m->field) != "bytes" && std::string(m->field) != "sharebytes")
                attributes += fmt::format(" data-{}=\"{}\"", m->field, exact_text(value));
        }
        ScriptMap row = person_entries(*p);
        // The same lower-case form that name_less compares, so sorting by name on the page can
        // return to the initial order.
        row.emplace_back("sortname", unicode_lower(p->name));
        row.emplace_back("sort_attributes", attributes);
        row.emplace_back("bars", list(std::move(bars)));
        // bin_days comes from the chat's histogram and is reused here, so a person's bars are
        // labelled with the same width as the chat's.
        if (auto it = stats.hists.find(p->identity); it != stats.hists.end() && histograms) {
            row.emplace_back("hours", hour_items(it->second));
            row.emplace_back("days", day_items(it->second, bin_days));
        }
        rows.push_back(map(std::move(row)));
    }
    s.emplace_back("rows", list(std::move(rows)));

    // Sorting header: several people, several kinds of activity.
    int kinds = (stats.messages > 0) + (stats.smses > 0) + (stats.calls > 0) + (!stats.transfers.empty()) +
                (stats.shares > 0);
    s.emplace_back("sortable", counted.size() > 1 && kinds > 1);
    ScriptList sorts;
    // Each entry is a key, a button label and a wording for running text. The keys must equal the
    // data attribute names written into the rows above, or sorting would find no values.
    auto add_sort = [&](bool when, const char* key, const char* label, const char* words) {
        if (when) sorts.push_back(list({key, label, words}));
    };
    add_sort(stats.messages > 0, "messages", "Messages", "messages");
    add_sort(stats.messages > 0, "chars", "Characters", "characters");
    add_sort(stats.smses > 0, "smses", "SMSes", "SMSes");
    add_sort(stats.smses > 0, "smschars", "SMS characters", "SMS characters");
    add_sort(stats.calls > 0, "calls", "Calls", "calls");
    add_sort(stats.calls > 0, "callduration", "Call duration", "call duration");
    add_sort(!stats.transfers.empty(), "files", "Files", "files");
    add_sort(stats.shares > 0, "shares", "Shares", "shares");
    s.emplace_back("sorts", list(std::move(sorts)));

    // Word clouds.
    ScriptList cloud;
    for (const auto& w : stats.wordcloud) {
        std::vector<std::pair<std::string, int64_t>> authors;
        if (auto it = stats.wordcounts.find(w.word); it != stats.wordcounts.end())
            authors.assign(it->second.begin(), it->second.end());
        // The heaviest users of the word come first in the tooltip, one per line in the form "5
        // from identity". Authors with equal counts keep the order they are stored in.
        std::stable_sort(authors.begin(), authors.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        std::string title;
        for (const auto& [identity, count] : authors)
            title += (title.empty() ? "" : ";\n") + std::to_string(count) + " from " + identity;
        cloud.push_back(
            map({{"word", w.word}, {"count", w.count}, {"fontsize", font_size(w.size)}, {"authors", title}}));
    }
    s.emplace_back("wordcloud", list(std::move(cloud)));
    ScriptList clouds;
    if (!stats.wordclouds.empty())
        for (const Person* p : counted) {
            ScriptList words;
            if (auto it = stats.wordclouds.find(p->identity); it != stats.wordclouds.end())
                for (const auto& w : it->second) {
                    int64_t total = 0;
                    if (auto wc = stats.wordcounts.find(w.word); wc != stats.wordcounts.end())
                        for (const auto& [who, n] : wc->second) total += n;
                    // This person's part of all uses of the word in the chat, in whole percent
                    // rounded down: 2 of 3 uses give 66. The test for zero covers a word that has
                    // no entry in wordcounts.
                    int64_t share = total ? w.count * 100 / total : 0;
                    words.push_back(map({{"word", w.word},
                                         {"count", w.count},
                                         {"fontsize", font_size(w.size)},
                                         {"share", fmt::format("{}% of total usage", share)}}));
                }
            ScriptMap entry = person_entries(*p);
            entry.emplace_back("words", list(std::move(words)));
            clouds.push_back(map(std::move(entry)));
        }
    s.emplace_back("wordclouds", list(std::move(clouds)));

    // Emoticons: a total row, then everyone with counts.
    ScriptList emoticon_rows;
    std::map<std::string, int64_t> totals;
    std::map<std::string, std::map<std::string, int64_t>> per_person;
    int64_t emoticon_total = 0;
    // The statistics are stored by emoticon and then author. One pass turns them into a chat total
    // per emoticon, a table per person and a grand total, and totals is used again below for the
    // pictures.
    for (const auto& [key, by_author] : stats.emoticons)
        for (const auto& [identity, count] : by_author) {
            totals[key] += count;
            per_person[identity][key] += count;
            emoticon_total += count;
        }
    if (emoticon_total > 0) {
        emoticon_rows.push_back(map({{"total_row", true},
                                     {"total", emoticon_total},
                                     {"title", "100% of " + std::to_string(emoticon_total) + " in total"},
                                     {"lines", emoticon_lines(totals, emoticon_total)}}));
        // Counted people without emoticons get a row as well, with a total of 0 and no lines,
        // because the lookup in per_person creates an empty table for them. The division is sound
        // since this block runs just for a positive total.
        for (const Person* p : counted) {
            int64_t own = 0;
            for (const auto& [key, n] : per_person[p->identity]) own += n;
            double pct = 100.0 * static_cast<double>(own) / static_cast<double>(emoticon_total);
            ScriptMap row = person_entries(*p);
            row.emplace_back("total", own);
            row.emplace_back("title",
                             percent_text(pct) + "% of " + std::to_string(emoticon_total) + " in total");
            row.emplace_back("lines", emoticon_lines(per_person[p->identity], emoticon_total));
            emoticon_rows.push_back(map(std::move(row)));
        }
    }
    s.emplace_back("emoticons", list(std::move(emoticon_rows)));

    ScriptMap ns;
    ns.emplace_back("stats", map(std::move(s)));
    ns.emplace_back("participants", list(std::move(participants)));
    ns.emplace_back("panel_participants", list(std::move(panel)));
    ns.emplace_back("has_statistics", !stats.counts.empty() || !stats.info_items.empty());

    // Emoticon pictures of the emoticons used.
    ScriptList css;
    // Keys are tested in the same way as in emoticon_lines, so a picture is embedded just for
    // those shown with a picture class. Each one goes in once, however often it was used.
    for (const auto& [key, count] : totals) {
        if (!find_emoticon(key) || !css_safe(key)) continue;
        LazyFileImage* image = emoticon_image(key);
        std::string data = image ? image->GetData() : "";
        if (!data.empty()) css.push_back(list({key, data}));
    }
    ns.emplace_back("emoticon_css", list(std::move(css)));

    // Shared media, by time.
    std::vector<std::pair<int64_t, const SharedMediaEntry*>> media;
    bool lightbox = false;
    // The pointers refer to entries owned by the statistics, which avoids copying them for
    // sorting. One successfully fetched item is enough to call for the lightbox script and styles
    // at the end.
    for (const auto& [id, entry] : stats.shared_media) {
        media.emplace_back(id, &entry);
        lightbox = lightbox || entry.success;
    }
    // Items without a time sort as 0 and so come first. Items with equal times keep the order of
    // the collection.
    std::stable_sort(media.begin(), media.end(), [](const auto& a, const auto& b) {
        return a.second->datetime.value_or(0) < b.second->datetime.value_or(0);
    });
    ScriptList media_rows;
    for (const auto& [id, e] : media) {
        // The name shown falls back from the file name to the document id and then to the
        // category.
        std::string name = !e->data.filename.empty() ? e->data.filename
                           : !e->data.docid.empty()  ? e->data.docid
                                                     : e->data.category;
        int64_t when = e->datetime.value_or(0);
        // bytes is the plain number and size the readable text. With an unknown file size they are
        // 0 and empty, so the page does not claim a size of zero.
        ScriptMap row = {
            {"class", e->author == account ? "local" : "remote"},
            {"author", e->author},
            {"author_name", e->author_name},
            {"filename", name},
            {"bytes", e->data.filesize.value_or(0)},
            {"size", e->data.filesize ? format_bytes(static_cast<double>(*e->data.filesize)) : ""},
            {"id", id},
            {"time", format_local(when, "%Y-%m-%d %H:%M")},
            {"fulltime", format_local(when, "%Y-%m-%d %H:%M:%S")}};
        if (e->filepath) row.emplace_back("url", path_to_url(*e->filepath));
        media_rows.push_back(map(std::move(row)));
    }
    ns.emplace_back("shared_media", list(std::move(media_rows)));
    ns.emplace_back("has_lightbox", lightbox);

    // File transfers.
    ScriptList transfers;
    std::string account_name = db.get_contact_name(account);
    for (const Row& t : stats.transfers) {
        std::string partner = t.get("partner_handle").text();
        int64_t type = t.get("type").integer();
        // For a partner other than the account, the OUTBOUND type means that the partner sent the
        // file. Such a row is marked remote and carries the partner's name, while the others are
        // shown as sent by the account.
        bool remote = (partner == account && type == TRANSFER_TYPE_INBOUND) ||
                      (partner != account && type == TRANSFER_TYPE_OUTBOUND);
        ScriptMap row = {{"class", remote ? "remote" : "local"},
                         {"sender", remote ? db.get_contact_name(partner) : account_name},
                         {"sender_id", remote ? partner : db.username().value_or(account)},
                         {"filename", t.get("filename").text()},
                         {"size", to_int(t.get("filesize").text()).value_or(0)},
                         {"message_id", t.get("message_id").integer()},
                         {"time", format_local(t.get("starttime").integer(), "%Y-%m-%d %H:%M")}};
        if (!t.get("filepath").text().empty()) row.emplace_back("url", path_to_url(t.get("filepath").text()));
        transfers.push_back(map(std::move(row)));
    }
    ns.emplace_back("transfers", list(std::move(transfers)));

    // Timeline, and for the page script the entries of each message.
    ScriptList timeline;
    std::vector<std::string> entry_ids;  // as quoted JSON strings
    // (message, entry) pairs: a long chat's map as a few bytes per message,
    // not a string key and a list of strings each.
    std::vector<std::pair<int64_t, uint32_t>> positions;
    for (const auto& t : timeline_entries) {
        // Each entry's id is quoted once and afterwards referred to by index, so a message in
        // several entries costs a few bytes and not another copy of the string.
        entry_ids.push_back(ScriptJson::quote("timeline:" + url_quote(t.datestr, "")));
        timeline.push_back(map({{"unit", t.unit},
                                {"root", !timeline_units.empty() && t.unit == timeline_units.front()},
                                {"id", url_quote(t.datestr, "")},
                                {"first", t.messages.empty() ? int64_t(0) : t.messages.front()},
                                {"datestr", t.datestr},
                                {"message_count", static_cast<int64_t>(t.messages.size())},
                                {"label", t.label},
                                {"label2", t.label2},
                                {"count", t.count}}));
        for (int64_t m : t.messages) positions.emplace_back(m, static_cast<uint32_t>(entry_ids.size() - 1));
    }
    // Written as JSON here, keys in the order JSON keys are sorted (message
    // ids as text), each message's entries in timeline order.
    auto decimal = [](int64_t n, char* buffer) {
        return std::string_view(buffer, static_cast<size_t>(std::to_chars(buffer, buffer + 24, n).ptr - buffer));
    };
    // Ids are compared as text, so 10 comes before 9. Equal ids are reported as equal without
    // converting them, and the stable sort then leaves their entries in the order they were added.
    std::stable_sort(positions.begin(), positions.end(), [&](const auto& a, const auto& b) {
        if (a.first == b.first) return false;
        char x[24], y[24];
        return decimal(a.first, x) < decimal(b.first, y);
    });
    // After sorting, all pairs of one message stand next to each other, so a change of id marks
    // the start of a new key. Both the sizing loop and the writing loop depend on this.
    auto starts_key = [&](size_t i) { return i == 0 || positions[i - 1].first != positions[i].first; };
    // Sized first: a long chat's map runs to megabytes, and growing it by
    // doubling would hold two copies at once (the last "], " is a "]").
    size_t map_size = 2;
    for (size_t i = 0; i < positions.size(); ++i) {
        char digits[24];
        map_size += starts_key(i) ? decimal(positions[i].first, digits).size() + 8 : 2;  // "id": [ and "], "
        map_size += entry_ids[positions[i].second].size();
    }
    std::string timeline_map;
    timeline_map.reserve(map_size);
    timeline_map += '{';
    for (size_t i = 0; i < positions.size(); ++i) {
        if (starts_key(i)) {
            // A decimal key needs no escapes.
            char digits[24];
            if (i) timeline_map += "], ";
            timeline_map += '"';
            timeline_map += decimal(positions[i].first, digits);
            timeline_map += "\": [";
        } else {
            timeline_map += ", ";
        }
        timeline_map += entry_ids[positions[i].second];
    }
    // Closes the last list, which no following key does. Without any positions the result is an
    // empty object.
    if (!positions.empty()) timeline_map += ']';
    timeline_map += '}';
    ns.emplace_back("timeline", list(std::move(timeline)));
    ns.emplace_back("timeline_map", ScriptValue(std::make_shared<ScriptJson>(std::move(timeline_map))));

    // The chat picture: its own, else its linked chat's.
    std::string picture(chat->row.get("meta_picture").bytes());
    if (picture.empty() && chat->linked_chat) picture = chat->linked_chat->row.get("meta_picture").bytes();
    if (!picture.empty()) {
        picture = fix_image_raw(picture);
        // When the bytes yield no specific image type, png is assumed, so the template has a
        // usable type for the embedded picture.
        std::string type = get_file_type(picture, "image");
        if (type.empty() || type == "image") type = "png";
        ns.emplace_back("chat_picture_raw", picture);
        ns.emplace_back("chat_picture_type", type);
        ImageSize size = img_size(picture);
        // The size is handed over just when it could be determined, and the key is absent
        // otherwise.
        if (size.width > 0 && size.height > 0)
            ns.emplace_back("chat_picture_size", list({size.width, size.height}));
    }

    // Called from the template with the bars, their highest value and the word "hours". Any other
    // or missing third argument selects the settings for days. The template object is per thread
    // because several documents may be expanded at the same moment.
    ns.emplace_back(
        "histogram", ScriptValue::function([](ScriptArgs a) -> ScriptValue {
            bool hours = a.size() > 2 && a[2].text() == "hours";
            ImageSize unit =
                hours ? conf_size("PlotHoursUnitSize", {4, 30}) : conf_size("PlotDaysUnitSize", {13, 30});
            static thread_local Template svg(template_text("HISTOGRAM_SVG"), false, true);
            return svg.expand({{"data", a.size() > 0 ? a[0] : ScriptValue()},
                               {"maxval", a.size() > 1 ? a[1] : ScriptValue(0)},
                               {"colour", conf::get_string(hours ? "PlotHoursColour" : "PlotDaysColour")},
                               {"rectsize", list({unit.width, unit.height})}});
        }));
    // Takes no values, so the result is the same for all chats and is expanded once. The language
    // guarantees that the first of several threads to arrive sets it up while the others wait.
    static const std::string page_js = Template(template_text("CHAT_PAGE_JS"), false).expand();
    ns.emplace_back("PAGE_JS", page_js);
    // Pages without any fetched media are spared the extra styles and script.
    if (lightbox) {
        ns.emplace_back("LIGHTBOX_CSS", std::string(template_text("LIGHTBOX_CSS")));
        ns.emplace_back("LIGHTBOX_JS", std::string(template_text("LIGHTBOX_JS")));
    }
    return ns;
}

}  // namespace parlaverse
