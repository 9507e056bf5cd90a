#pragma once
// Statistics of a chat, gathered while its messages are parsed: counts per
// participant, hour and day histograms, emoticons, links, shared media, word
// clouds and a timeline. The summary is computed once at the end.

#include <cstdint>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/dates.h"
#include "core/xml.h"
#include "db/records.h"
#include "message/share.h"
#include "message/wordcloud.h"

namespace parlaverse {

class SkypeDatabase;

inline constexpr int HISTOGRAM_DAY_BINS = 10;

struct AuthorCounts {
    int64_t messages = 0, chars = 0, smses = 0, smschars = 0, calls = 0;
    double calldurations = 0;
    int64_t files = 0, bytes = 0, shares = 0, sharebytes = 0;
};

struct Histogram {
    std::map<int, int64_t> hours;                          // 0..23, all present
    std::vector<std::pair<Date, int64_t>> days;            // ten bins by start date
    std::map<int, int64_t> hours_firsts;                   // hour to earliest message id
    std::map<Date, int64_t> days_firsts;                   // bin start to earliest message id
};

struct TimelineEntry {
    int64_t dt = 0;  // start of the period (UTC seconds of the local period start)
    std::string unit, label, label2, datestr;
    std::vector<int64_t> messages;
    std::string count;
};

/// A message's local time and id; stamps compare by time, then by id.
struct MessageStamp {
    int64_t time = 0;
    int64_t id = 0;
    auto operator<=>(const MessageStamp&) const = default;
};

struct ChatStatistics {
    Timestamp startdate, enddate;
    int64_t total = 0, messages = 0, smses = 0, calls = 0, shares = 0;
    int64_t chars = 0, smschars = 0, files = 0, bytes = 0, sharebytes = 0;
    double calldurations = 0;
    std::vector<Row> transfers;
    std::set<std::string> authors;
    std::map<std::string, AuthorCounts> counts;
    std::map<std::string, std::map<std::string, int64_t>> emoticons;  // key to identity to count
    std::map<int64_t, SharedMediaEntry> shared_media;
    GroupCounter cloudcounter;
    std::vector<CloudWord> wordcloud;
    std::map<std::string, std::vector<CloudWord>> wordclouds;
    std::map<std::string, std::map<std::string, int64_t>> wordcounts;  // word to identity to count
    std::vector<std::pair<std::string, std::string>> info_items;
    Histogram totalhist;
    std::map<std::string, Histogram> hists;

    // Working data.
    struct AuthorWork {
        std::array<int64_t, 24> hour_counts{};
        std::array<std::optional<MessageStamp>, 24> hour_firsts;
        std::map<Date, std::pair<int64_t, MessageStamp>> days;  // messages and the first of each day
    };
    std::map<std::string, AuthorWork> work;
    // Messages come in runs by one author: the run's look-ups are made once.
    // A copy starts without them, as they point into the original.
    struct LastAuthor {
        std::string author;
        AuthorWork* work = nullptr;
        AuthorCounts* counts = nullptr;
        LastAuthor() = default;
        LastAuthor(const LastAuthor&) {}
        LastAuthor& operator=(const LastAuthor&) {
            work = nullptr;
            counts = nullptr;
            return *this;
        }
    } last;
    std::vector<MessageStamp> stamps;
    std::string last_cloudtext, last_message;
    // Off for documents that show no word clouds: counting every word is a
    // good part of gathering the statistics.
    bool word_clouds = true;
    // Each file's transfer row kept for a page's list of files; without it
    // only the counts: a chat's rows are held to its end.
    bool transfer_rows = true;
    bool summarised = false;
    bool timeline_taken = false;
};

/// Appends text to a text entry, with a blank between when it is non-empty.
void add_dict_text(std::string& entry, const std::string& text);

/// Counts one parsed message into the statistics.
void collect_message_stats(ChatStatistics& stats, SkypeDatabase& db, MessageRecord& message, const Element& dom);
/// Collects the texts, links and emoticons of a tree.
void collect_dom_stats(ChatStatistics& stats, const Element& dom, const std::string& author);
/// Computes the summary, histograms and clouds once.
void summarise_stats(ChatStatistics& stats);
/// The timeline entries and the units shown; taken once.
std::pair<std::vector<TimelineEntry>, std::vector<std::string>> take_timeline(ChatStatistics& stats);

}  // namespace parlaverse
