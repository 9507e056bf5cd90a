/*
 * Exercises WorkerThread through a small subclass, StepWorker, whose items advance only when the
 * test grants permits. Items go in through work(), process() runs them on the worker's thread, and
 * postback() hands records to the callback, which collects them in Results under a mutex. The test
 * thread waits on Results instead of sleeping, so it can stop, restart or destroy the worker at a
 * known point within an item. Results is declared before the worker in each test because the
 * callback keeps a pointer to it.
 */
#include "core/worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "support/test_support.h"

namespace parlaverse {
namespace {

using namespace std::chrono_literals;

// Generous: only a broken worker ever waits this long.
constexpr auto PATIENCE = 60s;

// What the callback received, with the thread it ran on.
class Results {
public:
    void add(WorkRecord record) {
        std::lock_guard lock(m_mutex);
        m_records.push_back(std::move(record));
        m_threads.push_back(std::this_thread::get_id());
        m_changed.notify_all();
    }
    /// Waits until pred holds for the records so far; false when it never does.
    template <typename Pred>
    bool wait_for(Pred pred) {
        // The predicate runs with the mutex held, so it must use the records passed to it; calling
        // records() from it would deadlock.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, PATIENCE, [&] { return pred(m_records); });
    }
    // Returns a copy, since the worker may add records while the caller reads them.
    std::vector<WorkRecord> records() {
        std::lock_guard lock(m_mutex);
        return m_records;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }
    WorkerThread::Callback callback() {
        return [this](WorkRecord record) { add(std::move(record)); };
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<WorkRecord> m_records;
    std::vector<std::thread::id> m_threads;
};

size_t count_done(const std::vector<WorkRecord>& records) {
    size_t n = 0;
    // has() adds 0 or 1.
    for (const auto& r : records) n += r.has("done");
    return n;
}

size_t count_steps(const std::vector<WorkRecord>& records) {
    size_t n = 0;
    for (const auto& r : records) n += r.has("step");
    return n;
}

// Each item {"steps": n} posts one "step" record per step, each step waiting
// for a permit from the test; the last record has "done", "count" (steps
// taken) and the item's "name". {"fail": true} throws.
class StepWorker final : public WorkerThread {
public:
    using WorkerThread::WorkerThread;
    // Shutting down here, not in the base destructor, ends the thread while process() and the gate
    // members it uses still exist.
    ~StepWorker() override { shutdown(); }

    // Permits add up and may be granted before any item asks for one.
    void permit(int steps) {
        std::lock_guard lock(m_gate_mutex);
        m_permits += steps;
        m_gate.notify_all();
    }

protected:
    void process(WorkRecord& item) override {
        if (item.has("fail")) throw Error("TestError", "failed on purpose");
        int64_t steps = item.value_or<int64_t>("steps", 0), taken = 0;
        // Stopping is noticed between steps as well as in the wait, so taken holds just the steps
        // that got a permit.
        for (; taken < steps && working(); ++taken) {
            if (!wait_for_permit()) break;
            if (!dropping_results()) postback(WorkRecord().set("step", taken));
        }
        // Posted without asking dropping_results(), so a stopped item still reports how far it
        // came.
        postback(WorkRecord()
                     .set("done", true)
                     .set("count", taken)
                     .set("name", item.value_or<std::string>("name", "")));
    }

private:
    // Checks the working flag while it waits, as real work checks it between steps.
    bool wait_for_permit() {
        std::unique_lock lock(m_gate_mutex);
        while (m_permits == 0) {
            if (!working()) return false;
            // The base class cannot signal this gate when it stops, so the wait wakes every 5 ms
            // to look at the flag again.
            m_gate.wait_for(lock, 5ms);
        }
        // Each permit is used up by one step.
        --m_permits;
        return true;
    }

    std::mutex m_gate_mutex;
    std::condition_variable m_gate;
    int m_permits = 0;
};

WorkRecord steps(int64_t n, const char* name = "") { return WorkRecord().set("steps", n).set("name", name); }

TEST(WorkRecord, StoresIntegersAndTextUniformly) {
    WorkRecord r;
    r.set("count", 3).set("output", "text").set("done", true).set("size", size_t{7});
    ASSERT_NE(r.get<int64_t>("count"), nullptr);
    // The int 3 is stored as int64_t, so callers read integers in that one type whatever type they
    // were set with.
    EXPECT_EQ(*r.get<int64_t>("count"), 3);
    EXPECT_EQ(r.value_or<int64_t>("size", 0), 7);
    EXPECT_EQ(r.value_or<std::string>("output", ""), "text");
    EXPECT_TRUE(r.value_or("done", false));
    EXPECT_EQ(r.get<int>("count"), nullptr);  // another type
    EXPECT_EQ(r.get<int64_t>("missing"), nullptr);
    EXPECT_FALSE(r.has("missing"));
}

TEST(WorkerThread, ItemsRunInOrderOnOneWorkerThread) {
    Results results;
    StepWorker worker(results.callback());
    worker.permit(100);
    worker.work(std::nullopt);  // only wakes the loop
    worker.work(steps(2, "first"));
    worker.work(steps(1, "second"));
    ASSERT_TRUE(results.wait_for([](const auto& r) { return count_done(r) == 2; }));

    auto records = results.records();
    std::vector<std::string> order;
    for (const auto& r : records)
        order.push_back(r.has("done") ? r.value_or<std::string>("name", "") : "step");
    // No step of the second item comes before the end of the first.
    EXPECT_EQ(order, (std::vector<std::string>{"step", "step", "first", "step", "second"}));
    auto threads = results.threads();
    for (auto id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(WorkerThread, StopWorkEndsTheItemAndTheNextItemRuns) {
    Results results;
    StepWorker worker(results.callback());
    worker.work(steps(1000, "long"));
    worker.work(steps(1, "queued"));  // emptied from the queue by stop_work
    EXPECT_TRUE(worker.is_working());
    // A single permit lets the item take its first step and then holds it at the gate, so the stop
    // arrives in the middle.
    worker.permit(1);
    ASSERT_TRUE(results.wait_for([](const auto& r) { return count_steps(r) == 1; }));

    worker.stop_work();
    // Enough for the item to run to its end if the stop were missed; the count below 1000 shows
    // that it was not.
    worker.permit(1000);
    ASSERT_TRUE(results.wait_for([](const auto& r) { return count_done(r) == 1; }));
    auto first = results.records().back();
    EXPECT_EQ(first.value_or<std::string>("name", ""), "long");
    EXPECT_LT(first.value_or<int64_t>("count", 0), 1000);

    worker.work(steps(3, "next"));
    ASSERT_TRUE(results.wait_for([](const auto& r) { return count_done(r) == 2; }));
    auto next = results.records().back();
    // The second item to finish is this one, so the queued item never ran. The permits left over
    // carry its three steps.
    EXPECT_EQ(next.value_or<std::string>("name", ""), "next");
    EXPECT_EQ(next.value_or<int64_t>("count", 0), 3);
}

TEST(WorkerThread, StopEndsTheThreadAndDropsResults) {
    Results results;
    StepWorker worker(results.callback());
    worker.work(steps(1000));
    worker.permit(1);
    ASSERT_TRUE(results.wait_for([](const auto& r) { return count_steps(r) == 1; }));

    worker.stop();
    // Clears at once, although the item may still be on its way out of process().
    EXPECT_FALSE(worker.is_working());
    worker.permit(1000);
    worker.join();
    EXPECT_FALSE(worker.is_running());

    auto records = results.records();
    // The item may take one more permit before it sees the stop, but its step record is then held
    // back.
    EXPECT_EQ(count_steps(records), 1u);  // nothing more once results are dropped
    ASSERT_EQ(count_done(records), 1u);

    worker.work(steps(1));  // a stopped worker is not restarted
    EXPECT_FALSE(worker.is_working());
    EXPECT_EQ(results.records().size(), records.size());
}

TEST(WorkerThread, FailureIsLoggedAndTheLoopGoesOn) {
    test::TempDir dir;
    log::add_file_handler(dir / "test.log");
    Results results;
    {
        StepWorker worker(results.callback());
        worker.work(WorkRecord().set("fail", true));
        // Zero steps need no permit, so this item ends by itself and proves the loop survived the
        // throw.
        worker.work(steps(0, "after"));
        ASSERT_TRUE(results.wait_for([](const auto& r) { return count_done(r) == 1; }));
    }
    // The worker is gone by now, so nothing logs from its thread while the handlers are removed.
    log::remove_handlers();
    EXPECT_EQ(results.records().back().value_or<std::string>("name", ""), "after");
    std::string text = test::read_file(dir / "test.log");
    EXPECT_NE(text.find("\tError in background work.\nTestError: failed on purpose\n"), std::string::npos)
        << text;
}

TEST(WorkerThread, IsWorkingUntilTheItemEnds) {
    Results results;
    StepWorker worker(results.callback());
    EXPECT_FALSE(worker.is_working());
    worker.work(steps(1));
    EXPECT_TRUE(worker.is_working());  // waiting in the queue or being worked on
    worker.permit(1);
    ASSERT_TRUE(results.wait_for([](const auto& r) { return count_done(r) == 1; }));
    // The flag clears right after the item's last record; wait for it.
    auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (worker.is_working() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(worker.is_working());
    // Idle is not ended: the thread stays alive for more items.
    EXPECT_TRUE(worker.is_running());
}

TEST(WorkerThread, DestroyingAWorkerInTheMiddleOfAnItemStopsIt) {
    Results results;
    auto worker = std::make_unique<StepWorker>(results.callback());
    worker->work(steps(1000));
    worker->permit(1);
    ASSERT_TRUE(results.wait_for([](const auto& r) { return count_steps(r) == 1; }));
    worker.reset();  // never permitted further: returns only because stopping is seen
    // The interrupted item still posts its last record, and reset() returns only after that.
    EXPECT_EQ(count_done(results.records()), 1u);
}

TEST(WorkerThread, CallbackMayStopTheWorker) {
    Results results;
    // The callback needs the worker, which does not exist yet when the lambda is made. The pointer
    // is set before any item is queued, so the callback finds it filled in.
    StepWorker* self = nullptr;
    StepWorker worker([&](WorkRecord record) {
        // Runs on the worker's own thread from within postback(), so stop_work() must not wait for
        // the current item to end.
        if (record.has("step")) self->stop_work();
        results.add(std::move(record));
    });
    self = &worker;
    worker.permit(1000);
    worker.work(steps(1000));
    ASSERT_TRUE(results.wait_for([](const auto& r) { return count_done(r) == 1; }));
    // The first step clears the working flag and is still counted; the loop then ends despite 999
    // spare permits.
    EXPECT_EQ(results.records().back().value_or<int64_t>("count", 0), 1);
}

TEST(WorkerThread, YieldUiCallsTheHandlerAndIgnoresItsErrors) {
    int calls = 0;
    WorkerThread::set_yield_ui_handler([&] {
        ++calls;
        throw Error("TestError", "window gone");
    });
    EXPECT_NO_THROW(WorkerThread::yield_ui());
    // Removes the handler, which refers to a local of this test. The next call then does nothing,
    // so the count stays at 1.
    WorkerThread::set_yield_ui_handler(nullptr);
    WorkerThread::yield_ui();
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace parlaverse
