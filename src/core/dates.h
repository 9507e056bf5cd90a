#pragma once
// Calendar dates and times. Skype stores UTC seconds; the program shows local
// time. Dates given by the user are read as midnight UTC.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace parlaverse {

struct Date {
    int year = 1970, month = 1, day = 1;
    bool operator==(const Date&) const = default;
    auto operator<=>(const Date&) const = default;
};

struct DateTime {
    Date date;
    int hour = 0, minute = 0, second = 0, microsecond = 0;
    bool operator==(const DateTime&) const = default;
};

/// A valid calendar date from "YYYY-MM-DD", else absent.
std::optional<Date> parse_date(const std::string& text);
std::string format_date(const Date& date);  // "YYYY-MM-DD"

/// Seconds since 1970-01-01 of the value read as UTC; absent before 1970.
std::optional<double> datetime_to_epoch(const DateTime& value);
std::optional<double> datetime_to_epoch(const Date& value);
/// Milliseconds since 1970-01-01 of the value read as UTC.
int64_t datetime_to_millis(const DateTime& value);
int64_t datetime_to_millis(const Date& value);

/// Total seconds of a duration given in microseconds.
double timedelta_seconds(int64_t microseconds);
/// How many whole times b fits into a (both in microseconds), rounded down.
int64_t divide_delta(int64_t a, int64_t b);

/// The date moved by count units ("day", "week", "month", "year"); months and
/// years keep the day within the target month.
Date date_shift(const Date& date, const std::string& unit, int count);

/// Days since 1970-01-01 and back.
int64_t days_from_civil(const Date& date);
Date civil_from_days(int64_t days);

/// Local broken-down time of UTC seconds.
std::tm local_time(int64_t timestamp);
/// Local time of UTC seconds formatted with strftime.
std::string format_local(int64_t timestamp, const char* format = "%Y-%m-%d %H:%M:%S");

}  // namespace parlaverse
