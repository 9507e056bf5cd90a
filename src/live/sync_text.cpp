/*
 * Builds the texts of a running sync from progress records and worker results. A record given to
 * progress() comes back as a SyncView holding just what should change, with the free functions
 * supplying cut titles, step words and gauge percentages. progress() also keeps what the work was
 * doing in m_where, which error_view() quotes when a step fails. failed() raises m_failed so that
 * a later done() without an error does not announce completion. Both members last until reset(),
 * which therefore has to run before a new piece of work.
 */
#include "live/sync_text.h"

#include <algorithm>

#include "core/text.h"
#include "core/unicode.h"
#include "core/util.h"

namespace parlaverse::live {

namespace {

PluralOptions commas() {
    PluralOptions options;
    options.sep = true;
    return options;
}

std::string counted(const std::string& word, int64_t count) { return plural(word, count, commas()); }

std::string number(int64_t count) { return format_thousands(count); }

// The date part of a local datetime text ("YYYY-MM-DD HH:MM:SS").
std::string day_of(const std::string& datetime) {
    return datetime.substr(0, std::min<size_t>(10, datetime.size()));
}

// Adds the stop only where none is there, so a label ending in the ".." of a cut title gets no
// third dot.
std::string with_full_stop(std::string text) {
    if (!text.ends_with(".")) text += ".";
    return text;
}

// Strips every trailing stop, so that error_view() can put a colon there instead.
std::string without_full_stop(std::string text) {
    while (text.ends_with(".")) text.pop_back();
    return text;
}

}  // namespace

SyncChatName sync_chat_name(const ChatRecord& chat) {
    return {chat.title, chat.title_long_lc, chat.type != CHATS_TYPE_SINGLE};
}

// A prefix as long in bytes as the title means nothing was cut, and the title is returned as it
// is. Otherwise the result exceeds limit by the two dots and, for a group, the quote: at limit 15,
// group chat "Holiday" becomes group chat "Hol..".
std::string cut_chat_title(const std::string& title, bool group, size_t limit) {
    std::string cut = utf8_prefix(title, limit);
    if (cut.size() >= title.size()) return title;
    return cut + ".." + (group ? "\"" : "");
}

std::string sync_choice_title(const ChatRecord& chat) {
    bool single = chat.type == CHATS_TYPE_SINGLE;
    std::string title = single ? chat.title : chat.title_long;
    if (single && chat.title != chat.identity) title += " (" + chat.identity + ")";
    return cut_chat_title(title, !single, 60);
}

std::vector<ChatPtr> sync_choice_order(std::vector<ChatPtr> chats) {
    // The stable sort leaves chats equal in type and lower-case title in the order they came.
    std::stable_sort(chats.begin(), chats.end(), [](const ChatPtr& a, const ChatPtr& b) {
        if (a->type != b->type) return a->type < b->type;
        return unicode_lower(a->title) < unicode_lower(b->title);
    });
    return chats;
}

std::string sync_step_word(const std::string& table) {
    if (table == "accounts") return "account";
    std::string word = table;
    std::replace(word.begin(), word.end(), '_', ' ');
    return word;
}

// Adding count - 1 before the division rounds up: item 1 of 300 gives (100 + 299) / 300 = 1, so
// begun work shows at once, and item 299 already gives 100. A negative index counts as 0, and a
// count of 0 or less returns before the division.
int sync_gauge_percent(int64_t index, int64_t count) {
    if (count <= 0) return 0;
    int64_t percent = (100 * std::max<int64_t>(index, 0) + count - 1) / count;
    return static_cast<int>(std::min<int64_t>(percent, 100));
}

std::string append_status(std::string text, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        // Lines {"", "Done"} give "Done" on an empty text, but a blank line and then "Done" after
        // existing text.
        if (text.empty() && line.empty()) continue;
        if (!text.empty()) text += "\n";
        text += line;
    }
    return text;
}

SyncView SyncTexts::progress(const WorkRecord& record, const std::optional<SyncChatName>& name) {
    SyncView view;
    const std::string action = record.value_or<std::string>("action", "");
    if (action == "info") {
        view.label = record.value_or<std::string>("message", "");
        // A percentage needs both numbers; with either one absent the gauge pulses.
        if (record.has("index") && record.has("count"))
            view.gauge = sync_gauge_percent(record.value_or<int64_t>("index", 0),
                                            record.value_or<int64_t>("count", 0));
        else
            view.gauge = SyncView::PULSE;
        return view;
    }
    if (action == "text") {
        view.lines = {"", record.value_or<std::string>("message", "")};
        return view;
    }
    // Other actions give an empty view, which changes nothing, and leave m_where alone.
    if (action != "populate") return view;

    const std::string table = record.value_or<std::string>("table", "");
    const std::string word = sync_step_word(table);
    const std::string identity = record.value_or<std::string>("chat", "");
    const bool of_chat = !identity.empty() && (table == "messages" || table == "shared_files");
    const SyncChatName chat = name.value_or(SyncChatName{identity, identity, false});
    // Kept optional so that a count of 0 is still shown as processed, while 0 new, updated or
    // saved is left out.
    const auto count = record.get<int64_t>("count");
    const int64_t added = record.value_or<int64_t>("new", 0);
    const int64_t updated = record.value_or<int64_t>("updated", 0);
    const int64_t saved = record.value_or<int64_t>("saved", 0);

    std::string label = "Synchronizing " + word;
    if (of_chat) label += " in " + cut_chat_title(chat.title_long_lc, chat.group, 35);
    if (table == "shared_files") {
        if (count) label += ", " + counted("message", *count) + " processed";
        if (saved) label += ", " + counted("file", saved) + " saved";
    } else {
        if (count) label += ", " + number(*count) + " processed";
        if (added) label += ", " + number(added) + " new";
        if (updated) label += ", " + number(updated) + " updated";
    }
    // Where the work is, for the text of a failure: a chat's row names the chat.
    m_where = "s" + label.substr(1);
    // The label of the chats step does not name the chat, so its place in m_where is taken by the
    // chat's long title. m_where carries no full stop of its own because error_view() adds one.
    if (table == "chats" && !identity.empty()) m_where = "synchronizing " + chat.title_long_lc;
    view.label = with_full_stop(label);
    view.gauge = SyncView::PULSE;

    // Until a step ends, its records change just the label and gauge; the lines and rows below
    // belong to finished steps.
    if (!record.value_or("end", false)) return view;
    std::string line = "Synchronized " + word;
    bool add_line = true;
    if (table == "chats" && identity.empty()) {
        const int64_t chats = count ? *count : 0;
        line = "Synchronized " + (chats ? counted("chat", chats) : std::string("chats"));
        if (added) line += " (" + number(added) + " new)";
        if (record.has("message_count_new")) {
            const int64_t messages_updated = record.value_or<int64_t>("message_count_updated", 0);
            line +=
                ": " + counted("new message", record.value_or<int64_t>("message_count_new", 0)) + " in total";
            if (messages_updated) line += ", " + number(messages_updated) + " updated";
        }
        view.lines.push_back(with_full_stop(line));
        std::vector<std::string> contacts;
        if (int64_t n = record.value_or<int64_t>("contact_count_new", 0))
            contacts.push_back(counted("new contact", n));
        if (int64_t n = record.value_or<int64_t>("contact_count_updated", 0))
            contacts.push_back(counted("contact", n) + " updated");
        if (!contacts.empty()) view.lines.push_back(with_full_stop(join(contacts, ", ")));
        if (int64_t files = record.value_or<int64_t>("shared_files", 0); files > 0) {
            view.lines.push_back("");
            view.lines.push_back("Stored " + counted("shared file", files) + " locally.");
        }
        return view;
    }
    // updates starts at 0 and is filled in below, where the row is put in the view if something
    // changed.
    const SyncedChatRow row{identity, chat.title, 0, day_of(record.value_or<std::string>("first", "")),
                            day_of(record.value_or<std::string>("last", ""))};
    if (table == "messages" && !identity.empty()) {
        // A chat the sync found unchanged is not worth a line.
        add_line = added || updated;
        line += " in " + chat.title_long_lc + ": " + number(added) + " new";
        if (updated) line += ", " + number(updated) + " updated";
        if (add_line) {
            view.row = row;
            view.row->updates = added + updated;
        }
    } else if (table == "shared_files" && !identity.empty()) {
        line += " in " + chat.title_long_lc + ": " + counted("file", saved) + " stored";
        // The line is written even with 0 files stored, but the list gets a row only when some
        // were.
        if (saved) {
            view.row = row;
            view.row->updates = saved;
        }
    } else if (table == "shared_files") {
        if (record.has("saved")) line += ", stored " + counted("shared file", saved);
    }
    if (add_line) view.lines.push_back(with_full_stop(line));
    return view;
}

SyncView SyncTexts::error_view(const std::string& error) const {
    SyncView view;
    const std::string label = "Error syncing from Skype online service.";
    view.label = label;
    view.lines = {"", without_full_stop(label) + ":", "", error};
    // m_where is empty when no populate record came since reset(), and then there is no place to
    // name.
    if (!m_where.empty()) {
        // The steps before committed what they wrote: say where the work ended.
        view.lines.push_back("");
        view.lines.push_back("The sync stopped while " + m_where + ". What it saved until then is kept.");
    }
    return view;
}

SyncView SyncTexts::failed(const WorkRecord& result) {
    m_failed = true;
    return error_view(result.value_or<std::string>("error", ""));
}

SyncView SyncTexts::done(const WorkRecord& result) {
    SyncView view;
    // The order matters: an error wins over a stop, and a stop over an earlier failed step. The
    // gauge is moved to 100 on completion alone.
    if (const auto* error = result.get<std::string>("error")) {
        view = error_view(*error);
    } else if (result.value_or("stop", false)) {
        view.label = "Stopped by user.";
        view.lines = {"", "Stopped by user."};
    } else if (m_failed) {
        // The failure is in the status text already.
        view.label = "Error syncing from Skype online service.";
    } else {
        view.label = "Synchronization complete.";
        view.gauge = 100;
        view.lines = {"", "Synchronization complete."};
    }
    return view;
}

}  // namespace parlaverse::live
