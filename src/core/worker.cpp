/*
 * Runs queued work items one after another on a background thread that starts with the first item.
 * Callers and the thread meet at a queue guarded by one mutex; stopping empties the queue and
 * wakes the thread so that it can leave its loop. A separate process-wide handler lets long work
 * give the interface a turn.
 */
#include "core/worker.h"

#include <exception>

#include "core/log.h"

namespace parlaverse {

namespace {

std::mutex g_yield_mutex;
std::function<void()> g_yield_handler;

}  // namespace

WorkerThread::WorkerThread(Callback callback) : m_callback(std::move(callback)) {}

WorkerThread::~WorkerThread() { shutdown(); }

// An empty item only wakes the thread. After stop() items are dropped, and the thread is not
// started again.
void WorkerThread::work(std::optional<WorkRecord> item) {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    m_queue.push_back(std::move(item));
    if (!m_started) {
        // Running is set here, not in the thread, so that a stop() right
        // after the first work() cannot be undone by the thread starting late.
        m_started = true;
        m_running = true;
        m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

// Does not wait: an item being processed runs on until process() returns, and join() does the
// waiting.
void WorkerThread::stop(bool drop_results) {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_running = false;
    m_working = false;
    m_drop_results = drop_results;
    m_queue.clear();
    m_wake.notify_all();
}

// Unlike stop(), this leaves the thread running, so later items are still taken.
void WorkerThread::stop_work(bool drop_results) {
    std::lock_guard lock(m_mutex);
    m_working = false;
    m_drop_results = drop_results;
    m_queue.clear();
}

bool WorkerThread::is_working() const {
    if (m_working) return true;
    std::lock_guard lock(m_mutex);
    if (!m_running) return false;
    // Wake-up entries do not count as work.
    for (const auto& item : m_queue)
        if (item) return true;
    return false;
}

void WorkerThread::join() {
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) return;
        // The handle is moved out under the lock but joined outside it, because run() needs the
        // same mutex to see the stop and finish.
        thread = std::move(m_thread);
    }
    thread.join();
}

void WorkerThread::shutdown() noexcept {
    stop();
    {
        std::lock_guard lock(m_mutex);
        if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
            // Destroyed from its own callback: the thread cannot wait for itself.
            log::error("A background worker was destroyed from its own thread.");
            m_thread.detach();
            return;
        }
    }
    join();
}

void WorkerThread::postback(WorkRecord record) {
    if (m_callback) m_callback(std::move(record));
}

bool WorkerThread::has_waiting_items() const {
    std::lock_guard lock(m_mutex);
    for (const auto& item : m_queue)
        if (item) return true;
    return false;
}

void WorkerThread::run() {
    for (;;) {
        std::optional<WorkRecord> item;
        {
            std::unique_lock lock(m_mutex);
            // The condition is checked under the lock before sleeping, so a notification sent
            // earlier is not missed.
            m_wake.wait(lock, [this] { return !m_running || !m_queue.empty(); });
            if (!m_running) break;
            item = std::move(m_queue.front());
            m_queue.pop_front();
            if (!item) continue;  // only a wake-up
            m_working = true;
            // A wish to drop results applies to earlier work and ends once a new item is taken.
            m_drop_results = false;
        }
        // An exception leaving the thread's function would end the whole program; caught here, it
        // costs only this item.
        try {
            process(*item);
        } catch (const std::exception& e) {
            log::exception("Error in background work.", e);
        } catch (...) {
            log::error("Unknown error in background work.");
        }
        m_working = false;
    }
}

void WorkerThread::yield_ui() {
    std::function<void()> handler;
    {
        std::lock_guard lock(g_yield_mutex);
        // The handler is copied and called without the lock, so it may itself set another handler
        // without deadlock.
        handler = g_yield_handler;
    }
    if (!handler) return;
    try {
        handler();
    } catch (...) {  // a heartbeat must never end the work it serves
    }
}

void WorkerThread::set_yield_ui_handler(std::function<void()> handler) {
    std::lock_guard lock(g_yield_mutex);
    g_yield_handler = std::move(handler);
}

}  // namespace parlaverse
