#pragma once
// Background workers: one thread with its own queue of work items, handing
// result records to a callback.
//
// Threading:
// - The owner (the window thread or a command runner) calls work(), stop(),
//   stop_work(), is_working() and join(); all of them may be called from any
//   thread, the callback's included (except join(), see there).
// - process() and the callback run on the worker thread only. A worker
//   touches nothing but its own state, what its work item hands it and the
//   callback; records are handed over by value and never touched again.
// - The flags are atomic; the queue and the start of the thread share one
//   mutex, so two quick work() calls start one thread, and stop() cannot slip
//   between taking an item and marking it as being worked on.
// - process() belongs to the concrete worker, so its destructor must call
//   shutdown() first: the base destructor runs after the derived members are
//   gone. A worker must never be destroyed from its own callback.

#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

namespace parlaverse {

/// A work item or result record: values of any type by name. Integers are
/// stored as int64_t and C strings as std::string, so readers know what to
/// ask for. Keys common to all workers' results: "done" (bool), "error" and
/// "error_short" (std::string), "count" (int64_t), "output" (std::string).
class WorkRecord {
public:
    using Map = std::map<std::string, std::any, std::less<>>;

    template <typename T>
    WorkRecord& set(std::string key, T value) {
        using V = std::decay_t<T>;
        if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>)
            m_values[std::move(key)] = std::string(value);
        else if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>)
            m_values[std::move(key)] = static_cast<int64_t>(value);
        else
            m_values[std::move(key)] = std::move(value);
        return *this;
    }
    bool has(std::string_view key) const { return m_values.find(key) != m_values.end(); }
    /// The value under key when it holds a T; null when absent or another type.
    template <typename T>
    const T* get(std::string_view key) const {
        auto it = m_values.find(key);
        return it == m_values.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    template <typename T>
    T value_or(std::string_view key, T fallback) const {
        const T* value = get<T>(key);
        return value ? *value : fallback;
    }
    bool empty() const { return m_values.empty(); }
    const Map& values() const { return m_values; }

private:
    Map m_values;
};

/// The base of every background worker. The thread starts with the first
/// work item and serves items one at a time, in order, until stop(); a
/// stopped worker is never restarted (its owner makes a new one).
class WorkerThread {
public:
    using Callback = std::function<void(WorkRecord)>;

    /// A worker not yet started; callback receives every result record.
    explicit WorkerThread(Callback callback);
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    /// Queues the item (absent: only wakes the loop), starting the thread on
    /// the first call. Ignored once the worker has been stopped.
    void work(std::optional<WorkRecord> item);
    /// Ends the thread after its current step: clears the running and working
    /// flags, sets the drop-results flag and empties the queue.
    void stop(bool drop_results = true);
    /// Ends the current item after its current step and empties the queue;
    /// the thread then waits for the next item.
    void stop_work(bool drop_results = false);
    /// Whether an item is being worked on, or the thread runs with items waiting.
    bool is_working() const;
    /// Whether the thread's loop runs.
    bool is_running() const { return m_running; }
    /// Waits until the thread has ended; returns at once when it never
    /// started or when called from the worker thread itself. Call after stop().
    void join();

    /// Lets the window handle its pending events when the graphical program
    /// has set a handler; errors are ignored. The heartbeat of long copies.
    static void yield_ui();
    /// Sets the handler of yield_ui (null: none).
    static void set_yield_ui_handler(std::function<void()> handler);

protected:
    /// Works on one item, testing working() between steps.
    virtual void process(WorkRecord& item) = 0;
    /// Hands the record to the callback, when there is one.
    void postback(WorkRecord record);
    /// Whether the current item should go on.
    bool working() const { return m_working; }
    /// Whether further items wait in the queue.
    bool has_waiting_items() const;
    /// Whether intermediate results are unwanted.
    bool dropping_results() const { return m_drop_results; }
    /// stop() and join(): the first thing a concrete worker's destructor does.
    void shutdown() noexcept;

private:
    void run();

    const Callback m_callback;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_working{false};
    std::atomic<bool> m_drop_results{false};

    mutable std::mutex m_mutex;  // the queue, m_started, m_stopped, m_thread
    std::condition_variable m_wake;
    std::deque<std::optional<WorkRecord>> m_queue;
    bool m_started = false;
    bool m_stopped = false;
    std::thread m_thread;
};

}  // namespace parlaverse
