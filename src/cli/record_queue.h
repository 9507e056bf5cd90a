#pragma once
// Result records handed from a worker thread to the command that waits on it.

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/worker.h"

namespace parlaverse::cli {

class RecordQueue {
public:
    void put(WorkRecord record) {
        {
            std::lock_guard lock(m_mutex);
            m_records.push_back(std::move(record));
        }
        m_ready.notify_one();
    }
    WorkRecord take() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_records.empty(); });
        WorkRecord record = std::move(m_records.front());
        m_records.pop_front();
        return record;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<WorkRecord> m_records;
};

}  // namespace parlaverse::cli
