#pragma once
// The compare and merge worker: finds what the chats of a left database have
// that a right database lacks (messages, participants, stored shared files),
// reports it, or copies it into the right database.
//
// Work item keys: "type" ("diff_left": scan, "diff_merge_left": scan and
// merge, "merge_left": merge of earlier findings; other types are ignored),
// "db1" and "db2" (std::shared_ptr<SkypeDatabase>), "chats" (scans:
// std::vector<ChatPtr> of db1, optional, default all; merge:
// std::vector<DiffEntry>).
//
// Result keys: "type", "output" (HTML for scans, plain text for merges),
// "chats" (scan: std::vector<DiffEntry> found in this chunk; the other kinds:
// std::vector<ComparedChat> handled in it), progress "count", "index",
// "chatindex", "chatcount" (int64_t), "params" (the work item), "status",
// "diff" (ChatDiff, scan-and-merge chunks of a chat that differed), "done",
// "error", "error_short".
//
// Each chat's copy is one transaction of the right database: a failure
// leaves it with whole chats only.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/value.h"
#include "core/worker.h"
#include "db/records.h"

namespace parlaverse {

class SkypeDatabase;

/// A left chat with its counterpart on the right.
struct ComparedChat {
    ChatPtr c1;             // the left chat
    ChatPtr c2;             // the paired right chat; null for a new chat
    int64_t messages1 = 0;  // the left chat's message count
    int64_t messages2 = 0;  // the right chat's, 0 without one
};

/// What a left chat has that its right counterpart lacks.
struct ChatDiff {
    std::vector<int64_t> messages;                // left message ids, in time order
    std::vector<ParticipantRecord> participants;  // left participants, each with its contact
    std::vector<Row> shared_files;  // left store rows; "msg_id2" where the message exists on the right
};

struct DiffEntry {
    ComparedChat chat;
    ChatDiff diff;
};

/// Whether two times agree up to whole hours (at most 24) and a slack:
/// the same message stored under time zones a whole number of hours apart.
bool match_time(std::optional<double> time1, std::optional<double> time2, double slack);

class MergeThread final : public WorkerThread {
public:
    /// Messages between two looks at the window's events (also the beat of copies).
    static constexpr int64_t REFRESH_COUNT = 20000;
    /// Messages between two progress records within one chat.
    static constexpr int64_t POSTBACK_COUNT = 5000;
    static constexpr double TIME_SLACK = 180;
    static constexpr double MATCH_WINDOW = 86400;

    explicit MergeThread(Callback callback);
    ~MergeThread() override;

    /// Compares one left chat with its right counterpart. With progress, its
    /// "index" advances per message walked and a copy is posted every
    /// POSTBACK_COUNT messages; with stop_test the comparison ends early once
    /// the work is stopped. Callable from any thread without progress.
    ChatDiff get_chat_diff_left(const ComparedChat& chat, SkypeDatabase& db1, SkypeDatabase& db2,
                                WorkRecord* progress = nullptr, bool stop_test = false);

    /// The left chats paired with the right chats by identity (or a linked
    /// older entry's), ordered by title without regard to case.
    static std::vector<ComparedChat> pair_chats(const std::vector<ChatPtr>& left,
                                                const std::vector<ChatPtr>& right);

protected:
    void process(WorkRecord& item) override;

private:
    void scan(WorkRecord& item, bool merge);
    void merge(WorkRecord& item);
};

}  // namespace parlaverse
