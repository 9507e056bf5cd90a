/*
 * Calendar arithmetic goes through a day number: days_from_civil turns a date into days since
 * 1970-01-01 and civil_from_days turns it back, so epoch values and shifts by days or weeks are
 * plain integer sums. Shifts by months and years count months instead, because these have no fixed
 * length in days. parse_date is where text is checked; the other functions take their dates as
 * valid.
 */
#include "core/dates.h"

#include <algorithm>

namespace parlaverse {

namespace {

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table directly.
int month_days(int year, int month) {
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return DAYS[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
}

}  // namespace

// Howard Hinnant's days-from-civil algorithm (proleptic Gregorian calendar).
int64_t days_from_civil(const Date& d) {
    // The year is counted from March, which puts the leap day at its very end. For 1970-01-01 this
    // gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    int64_t y = d.year - (d.month <= 2 ? 1 : 0);
    // Integer division rounds toward zero, so negative years are shifted first to round down and
    // keep yoe within 0 to 399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t mp = (d.month + 9) % 12;
    // The fraction yields the days before a month counted from March: 0 for March, 31 for April,
    // 61 for May.
    int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Date civil_from_days(int64_t z) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // The corrections take out the leap days before dividing by 365. On the last day of an era,
    // 146096 - 100 + 4 - 1 is 145999, which gives year 399; without the last term it would be 400.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return Date{static_cast<int>(y + (m <= 2 ? 1 : 0)), m, d};
}

std::optional<Date> parse_date(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    // Checking for digits first keeps std::stoi from throwing and from accepting signs or spaces.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    Date d{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2))};
    // The month is tested before month_days() uses it as an index.
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > month_days(d.year, d.month))
        return std::nullopt;
    return d;
}

std::string format_date(const Date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

std::optional<double> datetime_to_epoch(const DateTime& v) {
    int64_t days = days_from_civil(v.date);
    if (days < 0) return std::nullopt;
    double seconds = static_cast<double>(days * 86400 + v.hour * 3600 + v.minute * 60 + v.second);
    return seconds + v.microsecond / 1e6;
}

std::optional<double> datetime_to_epoch(const Date& v) { return datetime_to_epoch(DateTime{v}); }

int64_t datetime_to_millis(const DateTime& v) {
    int64_t seconds = days_from_civil(v.date) * 86400 + v.hour * 3600 + v.minute * 60 + v.second;
    // Microseconds are cut to whole milliseconds and count forward even before 1970: half a second
    // before the epoch is -1000 + 500, so -500.
    return seconds * 1000 + v.microsecond / 1000;
}

int64_t datetime_to_millis(const Date& v) { return datetime_to_millis(DateTime{v}); }

double timedelta_seconds(int64_t microseconds) { return static_cast<double>(microseconds) / 1e6; }

int64_t divide_delta(int64_t a, int64_t b) {
    if (b == 0) return 0;
    int64_t q = a / b;
    // Division truncates, so -7 by 2 gives -3 with a remainder and is lowered to -4.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;  // round down
    return q;
}

Date date_shift(const Date& date, const std::string& unit, int count) {
    if (count == 0) return date;
    if (unit == "day" || unit == "week")
        return civil_from_days(days_from_civil(date) + static_cast<int64_t>(count) * (unit == "week" ? 7 : 1));
    if (unit == "month" || unit == "year") {
        int64_t months = static_cast<int64_t>(date.year) * 12 + (date.month - 1) +
                         static_cast<int64_t>(count) * (unit == "year" ? 12 : 1);
        // Rounds down for negative totals as well: -1 gives year -1 and month 12.
        int64_t year = months >= 0 ? months / 12 : (months - 11) / 12;
        int month = static_cast<int>(months - year * 12) + 1;
        Date out{static_cast<int>(year), month, 1};
        // 2024-01-31 plus one month becomes 2024-02-29.
        out.day = std::min(date.day, month_days(out.year, out.month));
        return out;
    }
    return date;
}

std::tm local_time(int64_t timestamp) {
    std::time_t t = static_cast<std::time_t>(timestamp);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string format_local(int64_t timestamp, const char* format) {
    std::tm tm = local_time(timestamp);
    char buf[128];
    // strftime returns 0 when the text does not fit the buffer, and the result is then empty.
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace parlaverse
