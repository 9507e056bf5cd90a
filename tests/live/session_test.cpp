// The session's throttle and retries with a clock that only moves when the
// session sleeps, so minutes of waiting take no time.

#include "live/session.h"

#include <gtest/gtest.h>

#include "core/conf.h"
#include "core/util.h"
#include "support/test_support.h"

namespace parlaverse::live {
namespace {

struct FakeClock {
    double now = 0;
    std::vector<double> sleeps;
    void install(SkypeLogin& login) {
        login.set_clock([this] { return now; },
                        [this](double seconds) {
                            sleeps.push_back(seconds);
                            now += seconds;
                        });
    }
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { conf::reset(); }
    void TearDown() override { conf::reset(); }
};

TEST_F(SessionTest, ElevenQuickCallsSpreadOverTheWindow) {
    SkypeLogin login;
    FakeClock clock;
    clock.install(login);
    std::vector<double> starts;
    for (int i = 0; i < 11; ++i) login.request("call", [&] {
        starts.push_back(clock.now);
        return i;
    });
    // Calls 2 to 9 six seconds apart; call 10 a minute after call 1, call 11
    // a minute after call 2.
    std::vector<double> expected{0, 6, 12, 18, 24, 30, 36, 42, 48, 60, 66};
    EXPECT_EQ(starts, expected);
}

TEST_F(SessionTest, RateLimitedCallsRetryThenFail) {
    SkypeLogin login;
    FakeClock clock;
    clock.install(login);
    int failures = 3;
    auto flaky = [&] {
        if (failures-- > 0) throw LiveError("Too Many Requests", 429);
        return std::string("ok");
    };
    EXPECT_EQ(login.request("flaky", flaky), std::optional<std::string>("ok"));
    EXPECT_EQ(clock.now, 60);  // three waits of the rate-limit delay

    SkypeLogin again;
    FakeClock clock2;
    clock2.install(again);
    int calls = 0;
    auto failing = [&]() -> int {
        ++calls;
        throw LiveError("Server Error", 500);
    };
    EXPECT_THROW(again.request("failing", failing), LiveError);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(again.request("failing", failing, true, false, false), std::nullopt);
    EXPECT_EQ(again.request("once", failing, false, false, false), std::nullopt);
    EXPECT_EQ(calls, 9);

    // "Not found" is an answer: raised at once, without waiting.
    calls = 0;
    double before = clock2.now;
    auto missing = [&]() -> int {
        ++calls;
        throw LiveError("No such user", 404);
    };
    EXPECT_THROW(again.request("missing", missing), LiveError);
    EXPECT_EQ(calls, 1);
    EXPECT_LT(clock2.now - before, 7);  // at most the spacing of calls
}

TEST_F(SessionTest, TokenFileNamedSafelyWithHash) {
    test::TempDir dir;
    conf::set("VarDirectory", dir.path().string());
    // No password and no token: nothing is tried, nothing fails.
    SkypeLogin plain;
    plain.login(std::string("alice"), std::nullopt, true, false);
    EXPECT_FALSE(plain.is_logged_in());
    EXPECT_EQ(plain.token_path()->filename(), "alice.token");

    SkypeLogin odd;
    odd.login(std::string("a/b:c"), std::nullopt, true, false);
    EXPECT_EQ(odd.token_path()->parent_path(), dir.path());
    EXPECT_NE(safe_filename("a/b:c"), "a/b:c");
    EXPECT_EQ(odd.token_path()->filename().string(),
              safe_filename("a/b:c") + "_" + hash_hex(hash_string("a/b:c")) + ".token");
}

}  // namespace
}  // namespace parlaverse::live
