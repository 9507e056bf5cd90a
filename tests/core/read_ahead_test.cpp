/*
 * Drives ReadAhead, which runs a producer callback on another thread and hands its items to the
 * consumer through next(). A producer here returns a value for the next item, nullopt to end the
 * stream, or throws to end it with an error. The lambdas capture locals by reference, so those
 * locals are declared before the reader and outlive it.
 */
#include "core/read_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/error.h"

namespace parlaverse {
namespace {

using namespace std::chrono_literals;

TEST(ReadAheadTest, HandsOverEveryItemInOrderAcrossBatches) {
    // 1000 is no multiple of 3 or 256, so those runs end in a partial batch: 1 item after 333 full
    // ones, and 232 after three.
    for (size_t batch_size : {1, 3, 256}) {
        int produced = 0;
        ReadAhead<std::string> reader(
            [&]() -> std::optional<std::string> {
                if (produced == 1000) return std::nullopt;
                return std::to_string(produced++);
            },
            batch_size, 2);
        int expected = 0;
        while (auto item = reader.next()) EXPECT_EQ(*item, std::to_string(expected++)) << batch_size;
        EXPECT_EQ(expected, 1000) << batch_size;
        // The loop already consumed the end; asking again must still give nothing rather than
        // block.
        EXPECT_FALSE(reader.next());
    }
}

TEST(ReadAheadTest, AnErrorArrivesAfterTheItemsBeforeIt) {
    int produced = 0;
    ReadAhead<int> reader(
        [&]() -> std::optional<int> {
            if (produced == 5) throw Error("DatabaseError", "disk I/O error");
            return produced++;
        },
        4, 2);
    // With batches of 4, items 0 to 3 fill one and item 4 sits alone in the next when the throw
    // comes, so a half-filled batch must be delivered too.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(reader.next(), i);
    try {
        reader.next();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(format_exc(e), "DatabaseError: disk I/O error");
    }
}

// The consumer gets the first item while the producer is still working on
// the rest of its batch.
TEST(ReadAheadTest, TheFirstItemIsNotHeldForItsBatch) {
    std::mutex mutex;
    std::condition_variable changed;
    bool received = false;
    bool timed_out = false;
    int produced = 0;
    ReadAhead<int> reader(
        [&]() -> std::optional<int> {
            if (produced == 1) {
                std::unique_lock lock(mutex);
                // If item 0 were held back for its batch, received would stay false and this wait
                // would run out.
                timed_out = !changed.wait_for(lock, 30s, [&] { return received; });
            }
            if (produced == 3) return std::nullopt;
            return produced++;
        },
        256, 2);
    EXPECT_EQ(reader.next(), 0);
    {
        std::lock_guard lock(mutex);
        received = true;
    }
    changed.notify_all();
    EXPECT_EQ(reader.next(), 1);
    EXPECT_EQ(reader.next(), 2);
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(timed_out);
}

TEST(ReadAheadTest, DroppingTheReaderStopsAnEndlessProducer) {
    std::atomic<int> produced = 0;
    {
        ReadAhead<int> reader([&]() -> std::optional<int> { return produced++; }, 8, 2);
        EXPECT_EQ(reader.next(), 0);
    }
    int after = produced;
    std::this_thread::sleep_for(10ms);
    // Leaving the block destroyed the reader; the pause gives a stray producer call time to show
    // in the count.
    EXPECT_EQ(produced, after);
    // The queue bounds how far it ran ahead: two batches, one in the making.
    EXPECT_LE(after, 8 * 4);
}

}  // namespace
}  // namespace parlaverse
