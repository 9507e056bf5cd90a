#pragma once
// What the merge tests share: running one work item on a merge worker to its
// final record, and reading the differences out of the records.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/skype_database.h"
#include "merge/merge_worker.h"

namespace parlaverse::test {

/// Runs one work item to its final record; every record posted. on_chunk
/// runs on the worker thread for each record before the final one.
inline std::vector<WorkRecord> run_work(WorkRecord item,
                                        const std::function<void(MergeThread&)>& on_chunk = {}) {
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<WorkRecord> records;
    bool done = false;
    MergeThread* self = nullptr;
    MergeThread worker([&](WorkRecord record) {
        bool final_record = record.value_or("done", false);
        if (!final_record && on_chunk) on_chunk(*self);
        std::lock_guard lock(mutex);
        records.push_back(std::move(record));
        if (final_record) {
            done = true;
            ready.notify_all();
        }
    });
    self = &worker;
    worker.work(std::move(item));
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(ready.wait_for(lock, std::chrono::seconds(300), [&] { return done; }));
    }
    worker.stop();
    worker.join();
    return records;
}

inline WorkRecord work_item(const std::string& type, const std::shared_ptr<SkypeDatabase>& db1,
                            const std::shared_ptr<SkypeDatabase>& db2) {
    WorkRecord w;
    w.set("type", type);
    w.set("db1", db1);
    w.set("db2", db2);
    return w;
}

/// The difference entries of a scan's records.
inline std::vector<DiffEntry> scan_entries(const std::vector<WorkRecord>& records) {
    std::vector<DiffEntry> found;
    for (const auto& r : records)
        if (const auto* chats = r.get<std::vector<DiffEntry>>("chats"))
            found.insert(found.end(), chats->begin(), chats->end());
    return found;
}

/// The chat differences a scan and merge copied.
inline std::vector<ChatDiff> merged_diffs(const std::vector<WorkRecord>& records) {
    std::vector<ChatDiff> found;
    for (const auto& r : records)
        if (const auto* diff = r.get<ChatDiff>("diff")) found.push_back(*diff);
    return found;
}

inline std::string all_output(const std::vector<WorkRecord>& records) {
    std::string text;
    for (const auto& r : records) text += r.value_or<std::string>("output", "");
    return text;
}

}  // namespace parlaverse::test
