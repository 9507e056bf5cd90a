/*
 * Checks calendar shifts, conversion to seconds and milliseconds since 1970, division of
 * durations, strict date parsing and local formatting. The functions are called directly with
 * fixed values; only the local formatting depends on process state, namely the time zone and
 * locale.
 */
#include "core/dates.h"

#include <gtest/gtest.h>

#include <clocale>

#include "core/util.h"

namespace parlaverse {
namespace {

TEST(DateShift, Table) {
    // A day that the target month lacks is cut to its last day: 31 March 2020 less one month is 29
    // February. Months carry into years both ways, so January 2021 plus 13 is February 2022. An
    // unknown unit leaves the date unchanged.
    const std::tuple<Date, const char*, int, Date> cases[] = {
        {{2020, 3, 31}, "month", -1, {2020, 2, 29}},
        {{2021, 1, 15}, "month", 13, {2022, 2, 15}},
        {{2021, 1, 31}, "month", 1, {2021, 2, 28}},
        {{2020, 5, 10}, "month", -17, {2018, 12, 10}},
        {{2020, 1, 10}, "month", -1, {2019, 12, 10}},
        {{2020, 2, 29}, "year", 1, {2021, 2, 28}},
        {{2020, 12, 30}, "day", 3, {2021, 1, 2}},
        {{2020, 1, 1}, "week", -1, {2019, 12, 25}},
        {{2020, 1, 1}, "fortnight", 3, {2020, 1, 1}},
        {{2020, 1, 1}, "day", 0, {2020, 1, 1}},
    };
    for (const auto& [date, unit, count, expected] : cases)
        EXPECT_EQ(date_shift(date, unit, count), expected) << format_date(date) << " " << unit << " " << count;
}

TEST(DatetimeToEpoch, ReadsAsUtc) {
    EXPECT_EQ(datetime_to_epoch(Date{1970, 1, 1}), 0.0);
    // Times before 1970 have no value in seconds, while the millisecond form below gives a
    // negative number.
    EXPECT_FALSE(datetime_to_epoch(Date{1969, 12, 31}).has_value());
    EXPECT_EQ(datetime_to_epoch(DateTime{{2020, 1, 1}, 12, 30, 15}), 1577881815.0);
    EXPECT_EQ(datetime_to_epoch(DateTime{{1970, 1, 1}, 0, 0, 1, 500000}), 1.5);
    // The last field is in microseconds: 1000 of them add 1 ms to the 86400000 of one day.
    EXPECT_EQ(datetime_to_millis(DateTime{{1970, 1, 2}, 0, 0, 0, 1000}), 86400001);
    EXPECT_EQ(datetime_to_millis(Date{1969, 12, 31}), -86400000);
}

TEST(Durations, Divide) {
    EXPECT_EQ(timedelta_seconds(1500000), 1.5);
    EXPECT_EQ(divide_delta(7000000, 2000000), 3);
    // Rounds down, not towards zero: plain integer division would give 0 here.
    EXPECT_EQ(divide_delta(-1, 2000000), -1);
}

TEST(ParseDate, OnlyRealDates) {
    EXPECT_EQ(parse_date("2020-02-29"), (Date{2020, 2, 29}));
    for (const char* bad : {"2019-02-29", "2020-13-01", "2020-1-1", "20200101", "2020-00-10", "abcd-ef-gh"})
        EXPECT_FALSE(parse_date(bad).has_value()) << bad;
}

TEST(LocalTime, FollowsTz) {
    // The test runner sets TZ=UTC.
    EXPECT_EQ(format_local(0), "1970-01-01 00:00:00");
    // Fixes the names of days and months to English, whatever locale the process had.
    std::setlocale(LC_TIME, "C");
    EXPECT_EQ(get_locale_day_date(2020, 3, 9), "Monday, 09. March 2020");
}

}  // namespace
}  // namespace parlaverse
