#pragma once
// The texts a window shows of a running sync: the progress label and gauge,
// the lines of the status text and the rows of the list of synchronised
// chats, made from the sync's progress records and the worker's results.
// Pure rules, so that the window only puts them where they belong.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/worker.h"
#include "db/records.h"

namespace parlaverse::live {

/// A chat as the sync's texts name it.
struct SyncChatName {
    std::string title;          // "Alice", "Team"
    std::string title_long_lc;  // "chat with Alice", "group chat "Team""
    bool group = false;
};

/// The names of the chat record.
SyncChatName sync_chat_name(const ChatRecord& chat);

/// The title cut to limit characters and "..", a group's closing double
/// quote put back after the cut.
std::string cut_chat_title(const std::string& title, bool group, size_t limit);

/// The chat as the chat choice lists it: its title (a single chat's with its
/// identity in brackets when they differ) or its long title, cut to 60.
std::string sync_choice_title(const ChatRecord& chat);

/// The chats in the order the chat choice lists them: by type, then title.
std::vector<ChatPtr> sync_choice_order(std::vector<ChatPtr> chats);

/// The word of a sync step: "account", or the table with spaces.
std::string sync_step_word(const std::string& table);

/// The gauge's percent at item index of count: rounded up, at most 100.
int sync_gauge_percent(int64_t index, int64_t count);

/// A row of the list of synchronised chats.
struct SyncedChatRow {
    std::string identity;
    std::string title;
    int64_t updates = 0;
    std::string from, until;  // "YYYY-MM-DD", empty when unknown
};

/// What a record changes in the view; an absent member leaves it as it is.
struct SyncView {
    static constexpr int PULSE = -1;
    std::optional<std::string> label;
    std::optional<int> gauge;  // percent, or PULSE
    /// Lines for the status text; an empty one is an empty line.
    std::vector<std::string> lines;
    std::optional<SyncedChatRow> row;
};

/// Adds the lines to the status text, each on a line of its own; an empty
/// line leading into an empty text is left out.
std::string append_status(std::string text, const std::vector<std::string>& lines);

/// Turns the records of one piece of sync work into the view's texts, and
/// keeps where the work has got to, for the text of a failure.
class SyncTexts {
public:
    /// A sync progress record; name is the chat the record names (absent:
    /// none, or not known yet, when the identity stands in).
    SyncView progress(const WorkRecord& record, const std::optional<SyncChatName>& name);
    /// A failed step of the work while further steps wait: the error, with
    /// where the sync stopped (what it saved until then stays saved).
    SyncView failed(const WorkRecord& result);
    /// The worker's result that ends the work: an error as above, a stop, or
    /// completion (not after a failed step).
    SyncView done(const WorkRecord& result);
    /// A new piece of work starts.
    void reset() {
        m_where.clear();
        m_failed = false;
    }

private:
    SyncView error_view(const std::string& error) const;

    std::string m_where;  // what the last progress record was doing, in lower case
    bool m_failed = false;
};

}  // namespace parlaverse::live
