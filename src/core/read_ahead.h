#pragma once
// Producing on one thread while consuming on another: a bounded queue
// between the two, and a reader that runs a producing function ahead of its
// consumer. Reading rows and working on them then overlap, and memory stays
// bounded by the queue however long the sequence is.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace parlaverse {

/// A bounded first-in first-out queue between one producing and one
/// consuming thread.
template <typename T>
class Channel {
public:
    explicit Channel(size_t capacity) : m_capacity(capacity ? capacity : 1) {}

    /// Waits for room, then queues the item. False when the consumer has
    /// cancelled: the item is dropped, and the producer should stop.
    bool push(T item) {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_cancelled || m_items.size() < m_capacity; });
        if (m_cancelled) return false;
        m_items.push_back(std::move(item));
        m_ready.notify_one();
        return true;
    }

    /// No more items will come. With an error, pop() throws it once the
    /// items before it are taken.
    void close(std::exception_ptr error = nullptr) {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_error = std::move(error);
        m_ready.notify_all();
    }

    /// The next item, waiting for one; absent once closed and empty.
    std::optional<T> pop() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_items.empty() || m_closed; });
        if (m_items.empty()) {
            if (m_error) std::rethrow_exception(std::exchange(m_error, nullptr));
            return std::nullopt;
        }
        T item = std::move(m_items.front());
        m_items.pop_front();
        m_room.notify_one();
        return item;
    }

    /// The consumer wants no more: waiting and later pushes return false.
    void cancel() {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_items.clear();
        m_room.notify_all();
    }

private:
    const size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_ready, m_room;
    std::deque<T> m_items;
    bool m_closed = false, m_cancelled = false;
    std::exception_ptr m_error;
};

/// Calls a producing function on a thread of its own until it returns
/// absent, at most `batches` batches of `batch_size` items ahead of the
/// consumer; the first item goes over at once, not held back for the rest
/// of its batch. An error of the
/// producer reaches next() after the items before it. Destroying the reader
/// stops the producer after its current item and waits for it, so whatever
/// the function uses must outlive the reader.
template <typename T>
class ReadAhead {
public:
    using Producer = std::function<std::optional<T>()>;

    explicit ReadAhead(Producer produce, size_t batch_size = 256, size_t batches = 4)
        : m_channel(batches), m_batch_size(batch_size ? batch_size : 1), m_produce(std::move(produce)) {
        m_thread = std::thread([this] { run(); });
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() {
        m_stopping = true;
        m_channel.cancel();
        if (m_thread.joinable()) m_thread.join();
    }

    /// The next item, waiting for the producer; absent at the end.
    std::optional<T> next() {
        while (m_position >= m_batch.size()) {
            auto batch = m_channel.pop();
            if (!batch) return std::nullopt;
            m_batch = std::move(*batch);
            m_position = 0;
        }
        return std::move(m_batch[m_position++]);
    }

private:
    void run() {
        std::vector<T> batch;
        bool pushed = false;
        std::exception_ptr error;
        try {
            while (!m_stopping) {
                auto item = m_produce();
                if (!item) break;
                batch.push_back(std::move(*item));
                // The first item goes over at once, later ones a batch at a
                // time: handing over each item to a consumer that keeps up
                // would cost a wake-up each.
                if (batch.size() >= m_batch_size || !pushed) {
                    if (!m_channel.push(std::exchange(batch, {}))) return;
                    pushed = true;
                    batch.reserve(m_batch_size);
                }
            }
        } catch (...) {
            // Handed over only once this handler has ended, so that the
            // consumer holds the error alone.
            error = std::current_exception();
        }
        if (!batch.empty() && !m_channel.push(std::move(batch))) return;
        m_channel.close(std::move(error));
    }

    Channel<std::vector<T>> m_channel;
    const size_t m_batch_size;
    Producer m_produce;
    std::atomic<bool> m_stopping{false};
    std::vector<T> m_batch;  // the consumer's current batch
    size_t m_position = 0;
    std::thread m_thread;  // last: started once everything above exists
};

}  // namespace parlaverse
