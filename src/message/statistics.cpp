/*
 * Turns a chat's parsed messages into counts, histograms, word clouds and a timeline.
 * collect_message_stats is called for one message at a time, in time order, and leaves its results
 * in a shared ChatStatistics: counts and working data per author, and a stamp for each counted
 * message. Message text reaches it through collect_dom_stats, whose recursive walk appends to two
 * scratch strings, one for the clouds and one for the plain body. After the last message,
 * summarise_stats folds the per-author data into totals, day bins and clouds, while take_timeline
 * uses up the stamps; neither depends on the other.
 */
#include "message/statistics.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/conf.h"
#include "core/unicode.h"
#include "core/util.h"
#include "db/skype_database.h"

namespace parlaverse {

namespace {

std::tm local_tm(int64_t t) { return local_time(t); }

Date date_of(int64_t t) {
    std::tm tm = local_tm(t);
    // std::tm counts years from 1900 and months from 0; Date holds both as a calendar writes them.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// Whole days between two local times, as the difference of the local
// calendar clocks would give them.
int64_t whole_days(int64_t from, int64_t to) {
    std::tm a = local_tm(from), b = local_tm(to);
    // Both clocks are placed on a scale where each day has 86400 seconds, so a daylight saving
    // change between them does not matter: noon on 1 March to noon on 1 April is 31 days, though
    // the real time may be an hour less.
    int64_t secs_a = days_from_civil({a.tm_year + 1900, a.tm_mon + 1, a.tm_mday}) * 86400 + a.tm_hour * 3600 +
                     a.tm_min * 60 + a.tm_sec;
    int64_t secs_b = days_from_civil({b.tm_year + 1900, b.tm_mon + 1, b.tm_mday}) * 86400 + b.tm_hour * 3600 +
                     b.tm_min * 60 + b.tm_sec;
    int64_t diff = secs_b - secs_a;
    // Rounds down for negative differences too, where plain division would round towards zero: -1
    // second gives -1 day, and -86400 seconds also gives -1.
    return diff >= 0 ? diff / 86400 : -((-diff + 86399) / 86400);
}

// UTC seconds of a local calendar time.
int64_t local_epoch(int year, int month, int day, int hour = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    // A negative value makes mktime work out whether daylight saving applies on that date; the
    // zero left by the initialiser would force standard time.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

std::string strftime_tm(const std::tm& tm, const char* format) {
    char buf[128];
    // strftime returns 0 when the result does not fit the buffer, which then gives an empty
    // string.
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// Adds an element's own text according to its tag, then goes through its children. The two strings
// differ on purpose: link text goes only to the plain one, as the counter takes links directly,
// and so does the text of quotefrom. A tag not named here adds no text of its own, but its
// children are still visited.
void visit(ChatStatistics& stats, const Element& e, const std::string& author, std::string& cloud, std::string& plain,
           size_t depth) {
    const std::string& tag = e.tag;
    if (tag == "quote" || tag == "xml" || tag == "b" || tag == "i" || tag == "s") {
        add_dict_text(cloud, e.text);
        add_dict_text(plain, e.text);
    } else if (tag == "a") {
        // A link counts whole in the clouds. Counted as it is met, not kept:
        // a long chat's links would be held to its end.
        if (stats.word_clouds) stats.cloudcounter.add_word(e.text, author);
        add_dict_text(plain, e.text);
    } else if (tag == "ss") {
        if (auto type = e.get("type")) ++stats.emoticons[*type][author];
    } else if (tag == "quotefrom") {
        add_dict_text(plain, e.text);
    }
    // Bounds the recursion so that deeply nested markup cannot exhaust the stack. An element at
    // depth 512 still adds its own text, but nothing below it is read.
    if (depth < 512)
        for (const auto& c : e.children) {
            // A tail is the text that follows a child's end tag, so it belongs to the parent. It
            // is added whatever the child's tag is, and after the child's visit, to keep the
            // reading order.
            visit(stats, c, author, cloud, plain, depth + 1);
            add_dict_text(cloud, c.tail);
            add_dict_text(plain, c.tail);
        }
}

// The same as row.set("message_id", id). Adding a column makes a new header
// for the row; the transfer rows of a database share theirs, so the header
// with the column added is made once and shared in turn.
void set_message_id(Row& row, int64_t id) {
    if (row.contains("message_id")) {
        row.set("message_id", Value(id));
        return;
    }
    thread_local std::shared_ptr<const RowHeader> from, to;
    // Headers are compared by pointer. Holding a reference in from keeps the old header alive, so
    // a new one cannot turn up at the same address and match by mistake.
    if (row.header() != from) {
        std::vector<std::string> names = row.names();
        names.emplace_back("message_id");
        to = std::make_shared<const RowHeader>(std::move(names));
        from = row.header();
    }
    // Sized once: the statistics keep every transfer row of the chat, and a
    // copy grown by one value would hold room for twice its columns.
    std::vector<Value> values;
    values.reserve(to->size());
    values.assign(row.values().begin(), row.values().end());
    // Pads a row that has fewer values than columns, so that the id lands under the last column.
    // With 5 columns the new header has 6, the values are brought to 5, and the id becomes the
    // sixth.
    values.resize(to->size() - 1);
    values.emplace_back(id);
    row = Row(to, std::move(values));
}

}  // namespace

void add_dict_text(std::string& entry, const std::string& text) {
    if (text.empty()) return;
    if (!entry.empty()) entry += " ";
    entry += text;
}

// Appends to last_cloudtext and last_message without clearing them; collect_message_stats empties
// both before it calls this.
void collect_dom_stats(ChatStatistics& stats, const Element& dom, const std::string& author) {
    visit(stats, dom, author, stats.last_cloudtext, stats.last_message, 0);
}

void collect_message_stats(ChatStatistics& stats, SkypeDatabase& db, MessageRecord& message, const Element& dom) {
    int64_t ts = message.timestamp();
    // The period is the first and the last message as they arrive, not a minimum and maximum, so
    // it relies on calls in time order. It is set before the check for special authors, whose
    // messages therefore extend the period but are counted nowhere.
    if (!stats.startdate) stats.startdate = ts;
    stats.enddate = ts;
    std::string author = message.row.get("author").text();
    if (std::find(AUTHORS_SPECIAL.begin(), AUTHORS_SPECIAL.end(), author) != AUTHORS_SPECIAL.end()) return;
    // The pointers are null at the start and after a copy, which forces a new look-up. They stay
    // valid as other authors are added, because inserting into a std::map does not move its
    // entries.
    if (!stats.last.work || author != stats.last.author) {
        stats.authors.insert(author);
        stats.last.work = &stats.work[author];
        stats.last.counts = &stats.counts[author];
        stats.last.author = author;
    }
    ChatStatistics::AuthorWork& work = *stats.last.work;
    ++stats.total;
    // Cleared for every type, so that a message whose body is not walked below has a length of 0
    // rather than that of the message before.
    stats.last_message.clear();

    int64_t type = message.row.get("type").integer();
    if (type == MESSAGE_TYPE_MESSAGE || type == MESSAGE_TYPE_SMS) {
        stats.last_cloudtext.clear();
        collect_dom_stats(stats, dom, author);
        // One call for the whole body; links have already been counted during the walk, each as a
        // single word.
        if (stats.word_clouds) stats.cloudcounter.add_text(stats.last_cloudtext, author);
        stats.last_cloudtext.clear();
        message.body_txt = stats.last_message;
    }

    MessageStamp stamp{ts, message.id()};
    std::tm tm = local_tm(ts);
    Date day{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    ++work.hour_counts[static_cast<size_t>(tm.tm_hour)];
    auto& hf = work.hour_firsts[static_cast<size_t>(tm.tm_hour)];
    // The smaller stamp wins, so the earliest message of an hour does not depend on the order of
    // arrival, and equal times are settled by the lower id.
    if (!hf || stamp < *hf) hf = stamp;
    // A new day starts with a count of 0 and this stamp as its first; the increment below then
    // serves new and known days alike.
    auto [d, added] = work.days.try_emplace(day, 0, stamp);
    ++d->second.first;
    if (!added && stamp < d->second.second) d->second.second = stamp;
    stats.stamps.push_back(stamp);

    int64_t length = static_cast<int64_t>(char_count(stats.last_message));
    AuthorCounts& mine = *stats.last.counts;
    if (type == MESSAGE_TYPE_SMS) {
        ++stats.smses;
        ++mine.smses;
        mine.smschars += length;
    } else if (type == MESSAGE_TYPE_CALL || type == MESSAGE_TYPE_CALL_END) {
        // An end-of-call message adds its durations but does not count as another call.
        if (type == MESSAGE_TYPE_CALL) {
            ++stats.calls;
            ++mine.calls;
        }
        double longest = 0;
        // Each participant is credited with their own seconds, while the chat's total takes only
        // the longest, as they were in the same call: 60 and 45 seconds add 60 to the total. This
        // may create counts for someone who wrote nothing and so is not in authors; the reference
        // mine stays valid through such an insert.
        for (const auto& [identity, seconds] : message.call_durations) {
            stats.counts[identity].calldurations += seconds;
            longest = std::max(longest, seconds);
        }
        if (!message.call_durations.empty()) stats.calldurations += longest;
    } else if (type == MESSAGE_TYPE_FILE) {
        // Rows already attached are used as they are. Otherwise they are fetched by guid, put in
        // chatmsg_index order and stored on the message, so later users of the record find them
        // there.
        if (message.attached_files.empty()) {
            std::vector<Row> rows;
            if (!message.row.get("guid").is_null()) rows = db.get_message_transfers(message.row.get("guid").bytes());
            std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
                return a.get("chatmsg_index").integer() < b.get("chatmsg_index").integer();
            });
            message.attached_files = rows;
        }
        AuthorCounts& counts = mine;
        // Taken by reference, so the id is set on the message's own rows as well as on the copies
        // kept in transfers.
        for (auto& f : message.attached_files) {
            set_message_id(f, message.id());
            if (stats.transfer_rows) stats.transfers.push_back(f);
            ++counts.files;
            // A size that cannot be read as a number adds 0 bytes, but the file is still counted.
            counts.bytes += to_int(f.get("filesize").text()).value_or(0);
        }
    } else if (type != MESSAGE_TYPE_TOPIC && stats.shared_media.count(message.id())) {
        // A message with shared media counts as a share instead of a message, and its text is left
        // out of chars. This branch must therefore come before the one for plain messages.
        ++stats.shares;
        AuthorCounts& counts = mine;
        ++counts.shares;
        counts.sharebytes += stats.shared_media[message.id()].data.filesize.value_or(0);
    } else if (type == MESSAGE_TYPE_MESSAGE) {
        ++stats.messages;
        AuthorCounts& counts = mine;
        ++counts.messages;
        counts.chars += length;
    }
}

void summarise_stats(ChatStatistics& s) {
    // The histogram bins and info items are appended to, so a second pass would list them twice.
    if (s.summarised) return;
    s.summarised = true;
    // These are rebuilt from the per-author counts, including calls, which collecting had also
    // counted. Messages, smses and shares keep their running totals. So does calldurations:
    // summing it over participants would count one call several times.
    s.chars = s.smschars = s.files = s.bytes = s.calls = s.sharebytes = 0;
    for (const auto& [who, c] : s.counts) {
        s.chars += c.chars;
        s.smschars += c.smschars;
        s.files += c.files;
        s.bytes += c.bytes;
        s.calls += c.calls;
        s.sharebytes += c.sharebytes;
    }

    bool dated = s.startdate && s.enddate;
    int64_t days = dated ? whole_days(*s.startdate, *s.enddate) : 0;
    if (dated) {
        std::string start = format_local(*s.startdate, "%d.%m.%Y");
        std::string period = start;
        // A span under 24 hours shows only the start date.
        if (days >= 1)
            period = start + " - " + format_local(*s.enddate, "%d.%m.%Y") + " (" + plural("day", days) + ")";
        s.info_items.emplace_back("Time period", period);
    }
    if (s.messages > 0)
        s.info_items.emplace_back("Messages", std::to_string(s.messages) + " (" + plural("character", s.chars) + ")");
    if (s.smses > 0)
        s.info_items.emplace_back("SMSes", std::to_string(s.smses) + " (" + plural("character", s.smschars) + ")");
    if (s.calls > 0)
        s.info_items.emplace_back("Calls", std::to_string(s.calls) + " (" + format_seconds(s.calldurations) + ")");
    if (s.files > 0)
        s.info_items.emplace_back("Files", std::to_string(s.files) + " (" + format_bytes(static_cast<double>(s.bytes)) + ")");
    if (s.shares > 0)
        s.info_items.emplace_back("Shared media",
                                  std::to_string(s.shares) + " (" + format_bytes(static_cast<double>(s.sharebytes)) + ")");
    if (dated) {
        // One is added so that a chat within a single day divides by 1 and not by 0: 10 messages
        // over 3 whole days give 10 / 4 = 2.5.
        double per_day = static_cast<double>(s.messages) / static_cast<double>(days + 1);
        std::string text = round_float(per_day, 1);
        // A small average that rounds to zero would read as no messages at all: 1 message over 100
        // days shows "<1".
        if (s.messages > 0 && std::stod(text) == 0) text = "<1";
        s.info_items.emplace_back("Messages per day", text);
    }

    if (dated) {
        // Days per bin, rounded up and at least 1. For 25 days it is (25 + 9) / 10 = 3, so the
        // bins start at days 0, 3, 6 and so on up to 27.
        int64_t width = std::max<int64_t>(1, (days + HISTOGRAM_DAY_BINS - 1) / HISTOGRAM_DAY_BINS);
        Date first = date_of(*s.startdate);
        std::vector<Date> bins;
        for (int i = 0; i < HISTOGRAM_DAY_BINS; ++i) bins.push_back(civil_from_days(days_from_civil(first) + i * width));
        // Picks the last bin that starts on or before the date, which needs the bins in ascending
        // order. The last bin has no end: for 30 days the width is 3, and day 30 goes into the bin
        // that starts at day 27.
        auto bin_of = [&](const Date& d) {
            size_t b = 0;
            for (size_t i = 0; i < bins.size(); ++i)
                if (bins[i] <= d) b = i;
            return b;
        };
        for (int h = 0; h < 24; ++h) s.totalhist.hours[h] = 0;
        for (const auto& b : bins) s.totalhist.days.emplace_back(b, 0);
        // A Histogram keeps only message ids, which do not tell which message came first. The full
        // stamps are held here until all authors have been compared.
        std::map<int, MessageStamp> total_hour_firsts;
        std::map<Date, MessageStamp> total_day_firsts;
        for (const auto& who : s.authors) {
            Histogram& h = s.hists[who];
            const ChatStatistics::AuthorWork& work = s.work[who];
            for (int hour = 0; hour < 24; ++hour) {
                int64_t n = work.hour_counts[static_cast<size_t>(hour)];
                h.hours[hour] = n;
                s.totalhist.hours[hour] += n;
                const auto& earliest = work.hour_firsts[static_cast<size_t>(hour)];
                if (!earliest) continue;
                h.hours_firsts[hour] = earliest->id;
                if (!total_hour_firsts.count(hour) || *earliest < total_hour_firsts[hour])
                    total_hour_firsts[hour] = *earliest;
            }
            // Each author gets the same bins in the same order as the total, so one index serves
            // both below, and bins without messages remain with 0.
            for (const auto& b : bins) h.days.emplace_back(b, 0);
            std::map<Date, MessageStamp> bin_firsts;
            for (const auto& [date, entry] : work.days) {
                const auto& [n, stamp] = entry;
                size_t b = bin_of(date);
                h.days[b].second += n;
                s.totalhist.days[b].second += n;
                if (!bin_firsts.count(bins[b]) || stamp < bin_firsts[bins[b]]) bin_firsts[bins[b]] = stamp;
            }
            for (const auto& [bin, stamp] : bin_firsts) {
                h.days_firsts[bin] = stamp.id;
                if (!total_day_firsts.count(bin) || stamp < total_day_firsts[bin]) total_day_firsts[bin] = stamp;
            }
        }
        for (const auto& [hour, stamp] : total_hour_firsts) s.totalhist.hours_firsts[hour] = stamp.id;
        for (const auto& [bin, stamp] : total_day_firsts) s.totalhist.days_firsts[bin] = stamp.id;
    }

    if (!s.word_clouds) return;
    CloudOptions chat;
    chat.count_min = conf::get_int("WordCloudCountMin");
    chat.words_max = conf::get_int("WordCloudWordsMax");
    s.wordcloud = s.cloudcounter.cloud(std::nullopt, chat);
    CloudOptions per_author = chat;
    per_author.words_max = conf::get_int("WordCloudWordsAuthorMax");
    // The chat's cloud is sorted by count, so its front holds the highest one. Using it as the
    // scale sizes each author's words against the whole chat; 0, for an empty cloud, makes cloud()
    // fall back to the author's own highest count.
    per_author.scale = s.wordcloud.empty() ? 0 : s.wordcloud.front().count;
    per_author.fontsize_max = chat.fontsize_max - 1;
    std::set<std::string> words;
    for (const auto& w : s.wordcloud) words.insert(w.word);
    for (const auto& who : s.authors) {
        s.wordclouds[who] = s.cloudcounter.cloud(who, per_author);
        for (const auto& w : s.wordclouds[who]) words.insert(w.word);
    }
    // Counts are taken for the words of all clouds together, so a word shown in one author's cloud
    // also has the counts of the others who used it.
    for (const auto& who : s.authors)
        for (const auto& [word, n] : s.cloudcounter.counts(who, words)) s.wordcounts[word][who] = n;
}

std::pair<std::vector<TimelineEntry>, std::vector<std::string>> take_timeline(ChatStatistics& s) {
    std::vector<TimelineEntry> entries;
    std::vector<std::string> units;
    // A second call returns empty lists, as the first one used up the stamps.
    if (s.timeline_taken || s.stamps.empty()) {
        s.timeline_taken = true;
        s.stamps.clear();
        return {entries, units};
    }
    s.timeline_taken = true;
    // Relies on the stamps being in time order. A span of 100 days, for example, is over 90 but
    // not over 730, and so gives "month".
    int64_t span = s.stamps.back().time - s.stamps.front().time;
    std::string main = span > 730 * 86400 ? "year" : span > 90 * 86400 ? "month" : span > 14 * 86400 ? "week"
                       : span > 2 * 86400  ? "day"
                                           : "hour";
    // Months from two calendar years need the year above them to be told apart, as in a chat from
    // November to March.
    if (main == "year" || (main == "month" && date_of(s.stamps.front().time).year != date_of(s.stamps.back().time).year))
        units = {"year", "month"};
    else if (main == "month")
        units = {"month"};
    else if (main == "week")
        units = {"month", "week"};
    else if (main == "day")
        units = {"month", "date"};
    else
        units = {"day", "hour"};

    // Units by kind, decided once rather than by name for every message.
    enum class Unit { Year, Month, Week, Day, Date, Hour };
    std::vector<Unit> kinds;
    for (const auto& unit : units)
        kinds.push_back(unit == "year" ? Unit::Year : unit == "month" ? Unit::Month : unit == "week" ? Unit::Week
                        : unit == "day"  ? Unit::Day
                        : unit == "date" ? Unit::Date
                                         : Unit::Hour);
    // Entries by unit place and period start.
    std::map<std::pair<size_t, int64_t>, size_t> seen;
    // mktime reads the zone file on every call: period starts are looked up
    // once per local hour.
    std::map<std::tuple<int, int, int, int>, int64_t> epochs;
    // Turns local calendar parts into UTC seconds, calling mktime only for parts not met before.
    auto period_start = [&epochs](int year, int month, int day, int hour = 0) {
        auto key = std::make_tuple(year, month, day, hour);
        auto it = epochs.find(key);
        if (it == epochs.end()) it = epochs.emplace(key, local_epoch(year, month, day, hour)).first;
        return it->second;
    };
    // Every unit's period follows from the local date and hour: a stamp in
    // the same local hour as the one before goes where that one went.
    std::optional<std::pair<Date, int>> last_hour;
    std::vector<size_t> last_entries(units.size());
    for (const auto& stamp : s.stamps) {
        std::tm tm = local_tm(stamp.time);
        Date d{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
        // Compares local clock time, so when the clocks go back, both passes through the repeated
        // hour go into the same entry.
        if (last_hour && last_hour->first == d && last_hour->second == tm.tm_hour) {
            for (size_t entry : last_entries) entries[entry].messages.push_back(stamp.id);
            continue;
        }
        last_hour.emplace(d, tm.tm_hour);
        for (size_t u = 0; u < units.size(); ++u) {
            const std::string& unit = units[u];
            Unit kind = kinds[u];
            int64_t start = 0;
            Date start_date = d;
            if (kind == Unit::Year) {
                start_date = {d.year, 1, 1};
                start = period_start(d.year, 1, 1);
            } else if (kind == Unit::Month) {
                start_date = {d.year, d.month, 1};
                start = period_start(d.year, d.month, 1);
            } else if (kind == Unit::Week) {
                // tm_wday has Sunday as 0; the shift makes Monday 0 and Sunday 6, which is the
                // number of days to go back to the week's Monday. That Monday may lie in the month
                // before.
                int weekday = (tm.tm_wday + 6) % 7;  // Monday 0
                start_date = civil_from_days(days_from_civil(d) - weekday);
                start = period_start(start_date.year, start_date.month, start_date.day);
            } else if (kind == Unit::Day || kind == Unit::Date) {
                start = period_start(d.year, d.month, d.day);
            } else {
                start = period_start(d.year, d.month, d.day, tm.tm_hour);
            }
            // The unit's place is part of the key because periods of different units can start at
            // the same moment, as a year and its January do.
            auto key = std::make_pair(u, start);
            auto it = seen.find(key);
            if (it != seen.end()) {
                entries[it->second].messages.push_back(stamp.id);
                last_entries[u] = it->second;
                continue;
            }
            TimelineEntry e;
            e.dt = start;
            e.unit = unit;
            std::tm st = local_tm(start);
            if (unit == "year") {
                e.label = e.datestr = strftime_tm(st, "%Y");
            } else if (unit == "month") {
                e.label = e.datestr = strftime_tm(st, "%Y-%m");
                e.label2 = strftime_tm(st, "%b");
            } else if (unit == "week") {
                Date first_of_month{start_date.year, start_date.month, 1};
                std::tm fm{};
                fm.tm_year = first_of_month.year - 1900;
                fm.tm_mon = first_of_month.month - 1;
                fm.tm_mday = 1;
                // Noon keeps the date unchanged if mktime shifts the hour for daylight saving. The
                // call is made for tm_wday, which it fills in.
                fm.tm_hour = 12;
                std::mktime(&fm);
                // The Monday on or before the first of the month. If the 1st is a Wednesday, this
                // is two days earlier, so the week starting on the 6th is 1 + 7 / 7 = 2. The days
                // before the 6th belong to a week named after the previous month.
                int64_t first_monday = days_from_civil(first_of_month) - (fm.tm_wday + 6) % 7;
                int64_t number = 1 + (days_from_civil(start_date) - first_monday) / 7;
                e.label = "week " + std::to_string(number);
                e.datestr = strftime_tm(st, "%Y-%m ") + e.label;
            } else if (unit == "day") {
                e.label = e.datestr = strftime_tm(st, "%Y-%m-%d");
                e.label2 = strftime_tm(st, "%a");
            } else if (unit == "date") {
                e.label = strftime_tm(st, "%d");
                e.label2 = e.label == "01" ? "st" : e.label == "02" ? "nd" : e.label == "03" ? "rd" : "th";
                e.datestr = strftime_tm(st, "%Y-%m-%d");
            } else {
                e.label = strftime_tm(st, "%H:00");
                e.datestr = strftime_tm(st, "%Y-%m-%d %H:00");
            }
            e.messages.push_back(stamp.id);
            // The size before the push is the index the entry will get. Indexes are kept rather
            // than pointers, as the vector moves its entries when it grows.
            last_entries[u] = entries.size();
            seen.emplace(key, entries.size());
            entries.push_back(std::move(e));
        }
    }
    // Done last, since entries go on gaining messages until every stamp has been placed.
    for (auto& e : entries) e.count = format_count(static_cast<int64_t>(e.messages.size()));
    s.stamps.clear();
    return {entries, units};
}

}  // namespace parlaverse
