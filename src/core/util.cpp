/*
 * Gathers helpers that format values as text, build file names and URLs, write files, start
 * programs and put off work. Most are independent functions without state, and the formatters lean
 * on strip_fraction, fixed and plural. New files get their names from one NameSeries, which
 * unique_path only probes and write_unique_file creates as it goes. The exception to the stateless
 * rule is run_once: it collects work by key in one RunOnceState behind a mutex, and run_pending
 * empties that in one go, called by the dispatcher if one is set and else by a timer thread.
 */
#include "core/util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "core/error.h"
#include "core/text.h"
#include "core/unicode.h"

// POSIX leaves this declaration to the program; launch passes it on so that the child gets the
// same environment.
extern char** environ;

namespace fs = std::filesystem;

namespace parlaverse {

namespace {

// Removes trailing zeros after a decimal point, and a bare point.
std::string strip_fraction(std::string text) {
    // Without a point the zeros carry value: "100" must not become "1".
    if (text.find('.') == std::string::npos) return text;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

}  // namespace

std::string format_thousands(int64_t number) {
    std::string digits = std::to_string(number < 0 ? -number : number);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is left: 1234567 gets one before
        // index 1 and index 4, giving 1,234,567.
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return number < 0 ? "-" + out : out;
}

// With max_units the size is scaled by 1024 and trailing zeros go: 1536 at precision 2 is fixed as
// 1.50 and shown as "1.5 KB". Without it the whole number of bytes is written out with commas.
std::string format_bytes(double size, int precision, bool max_units) {
    if (size == 0) return "0 bytes";
    std::string byteunit = size == 1 ? "byte" : "bytes";
    if (!max_units) return format_thousands(static_cast<int64_t>(size)) + " " + byteunit;
    static const char* UNITS[] = {"", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    int exponent = 0;
    while (exponent < 8 && std::fabs(size) >= std::pow(1024.0, exponent + 1)) ++exponent;
    std::string number = strip_fraction(fixed(size / std::pow(1024.0, exponent), precision));
    return number + " " + (exponent ? UNITS[exponent] : byteunit);
}

// A number of at most length digits, the sign not counted, is written in full. Longer ones are
// scaled by 1000: 1234567 with length 6 has seven digits, so exponent 2, and gives "1.2M".
std::string format_count(int64_t number, int length) {
    std::string digits = std::to_string(number < 0 ? -number : number);
    if (static_cast<int>(digits.size()) <= length) return std::to_string(number);
    static const char* UNITS[] = {"", "K", "M", "G", "T", "P", "E", "Z", "Y"};
    int exponent = static_cast<int>((digits.size() - 1) / 3);
    double scaled = static_cast<double>(number) / std::pow(1000.0, exponent);
    return strip_fraction(fixed(scaled, 1)) + UNITS[exponent];
}

std::string format_seconds(double seconds, const std::string& insert) {
    // Fractions of a second are cut off, so 0.9 counts as 0.
    auto total = static_cast<int64_t>(seconds);
    if (total == 0) return "0 " + (insert.empty() ? std::string() : insert + " ") + "seconds";
    int64_t hours = total / 3600, minutes = total % 3600 / 60, secs = total % 60;
    std::vector<std::string> parts;
    // Units that are zero are left out, and insert goes in front of the first unit that remains:
    // 3605 seconds names one hour and five seconds, with no minutes.
    for (const auto& [count, unit] : {std::pair{hours, "hour"}, {minutes, "minute"}, {secs, "second"}}) {
        if (!count) continue;
        std::string word = (parts.empty() && !insert.empty() ? insert + " " : "") + unit;
        parts.push_back(plural(word, count));
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out;
}

// Without a count the word takes its plural form and no number is shown. With a count of 1 the
// word stays as it is and o.single replaces the number, without pref and suf.
std::string plural(const std::string& word, std::optional<int64_t> count_opt, const PluralOptions& o) {
    int64_t count = count_opt.value_or(0);
    std::string lower = ascii_lower(word);
    char last = lower.empty() ? '\0' : lower.back();
    // "box" takes "es" and "query" turns into "queries", while words in "ay" such as "day" just
    // take "s". The case of the last letter decides the case of what is added: "QUERY" gives
    // "QUERIES".
    bool es = (last == 'x' || last == 'y' || last == 'z') && !lower.ends_with("ay");
    bool upper = !word.empty() && word.back() >= 'A' && word.back() <= 'Z';
    std::string suffix = es ? "es" : "s";
    if (upper) suffix = ascii_upper(suffix);
    std::string result = word;
    if (count != 1) {
        if (es && last == 'y') result.back() = upper ? 'I' : 'i';
        result += suffix;
    }
    if (o.numbers && count_opt) {
        std::string number = count == 1 ? o.single
                                        : o.pref + (o.sep ? format_thousands(count) : std::to_string(count)) + o.suf;
        result = number + " " + result;
    }
    // An empty word would leave a blank after the number.
    return std::string(trim(result));
}

// Lengths count characters, not bytes, so no UTF-8 sequence is split. With front the end of the
// text is kept, otherwise its beginning.
std::string ellipsize(const std::string& text, size_t limit, bool front, const std::string& ellipsis) {
    auto chars = utf8_chars(text);
    if (chars.size() <= limit) return text;
    static const std::pair<std::string_view, std::string_view> PAIRS[] = {
        {"'", "'"}, {"\"", "\""}, {"[", "]"}, {"(", ")"}, {"<", ">"}, {"{", "}"}};
    std::string kept;
    for (const auto& [open, close] : PAIRS)
        if (chars.front() == open && chars.back() == close) {
            // A text inside matching quotes or brackets keeps its outer mark on the shortened
            // side, at the cost of one character. "(abcdef)" cut to 6 with ".." keeps three
            // characters and becomes "(ab..)".
            kept = front ? chars.front() : chars.back();
            --limit;
            break;
        }
    size_t ellipsis_length = utf8_chars(ellipsis).size();
    // The sizes are unsigned, so the subtraction must not go below 0.
    size_t take = limit > ellipsis_length ? limit - ellipsis_length : 0;
    std::string out;
    if (front) {
        out = kept + ellipsis;
        size_t end = chars.size() - (kept.empty() ? 0 : 0);
        for (size_t i = end - std::min(take, end); i < end; ++i) out += chars[i];
    } else {
        for (size_t i = 0; i < std::min(take, chars.size()); ++i) out += chars[i];
        out += ellipsis + kept;
    }
    return out;
}

// Gives at most this many decimals: 2.5 with 3 stays "2.5". Negative decimals count as 0.
std::string round_float(double value, int decimals) { return strip_fraction(fixed(value, std::max(decimals, 0))); }

std::string get_locale_day_date(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    // Days past the end of a month also roll over: 30 February 2024 becomes 1 March. Working in
    // UTC keeps the local time zone from shifting the day.
    std::time_t t = timegm(&tm);  // fills in the weekday
    gmtime_r(&t, &tm);
    char buf[128];
    // Day and month names follow the process's time locale.
    size_t n = std::strftime(buf, sizeof buf, "%A, %d. %B %Y", &tm);
    return std::string(buf, n);
}

// Writes a value as an SQL literal that keeps its type when read back.
std::string format_sql_value(const Value& value) {
    auto hex = [](std::string_view bytes) {
        std::string out = "X'";
        char buf[3];
        for (unsigned char c : bytes) {
            std::snprintf(buf, sizeof buf, "%02X", c);
            out += buf;
        }
        return out + "'";
    };
    switch (value.type()) {
        case Value::Type::Null: return "NULL";
        case Value::Type::Integer: return std::to_string(value.integer());
        case Value::Type::Real: {
            double d = value.real();
            if (std::isnan(d)) return "NULL";  // SQLite stores NaN as NULL
            // SQL has no literal for infinity; 1e999 is beyond the range of a double and is read
            // back as infinity.
            if (std::isinf(d)) return d > 0 ? "1e999" : "-1e999";
            char buf[40];
            // Seventeen significant digits are enough to read back the same double.
            std::snprintf(buf, sizeof buf, "%.17g", d);
            std::string text = buf;
            // Keep it a real when read back: "3" would be an integer.
            if (text.find_first_of(".e") == std::string::npos) text += ".0";
            return text;
        }
        case Value::Type::Text: {
            std::string_view text = value.bytes();
            // A NUL cannot stand in a quoted literal, and line readers turn a
            // carriage return before a line feed into nothing.
            if (text.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos)
                return "CAST(" + hex(text) + " AS TEXT)";
            std::string out = "'";
            for (char c : text) {
                // A quote inside an SQL literal is written twice.
                if (c == '\'') out += '\'';
                out += c;
            }
            return out + "'";
        }
        case Value::Type::Blob: return hex(value.bytes());
    }
    return "NULL";
}

// A zero divisor gives 0 instead of infinity or NaN.
double safedivf(double a, double b) { return b ? a / b : 0.0; }

// Takes a decimal integer with blanks around it and nothing else: "12x", an empty text and a
// number beyond 64 bits are all absent.
std::optional<int64_t> to_int(const std::string& text) {
    std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    std::string s(t);
    char* end = nullptr;
    // strtoll reports overflow only through errno and does not reset it, so it must be cleared
    // first.
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno || end != s.c_str() + s.size()) return std::nullopt;
    return static_cast<int64_t>(v);
}

// Keeps the valid sequences and writes every other byte as a visible escape such as \xff, unlike
// decode_text, which rereads the whole text as Latin-1.
std::string to_unicode(const std::string& bytes) {
    if (is_valid_utf8(bytes)) return bytes;
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        size_t n = utf8_sequence_length(std::string_view(bytes).substr(i));
        if (n) {
            out.append(bytes, i, n);
            i += n;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(bytes[i]));
            out += buf;
            ++i;
        }
    }
    return out;
}

// The comparison runs one way: every item of a must be in b with an equal value, while further
// keys in b do not matter. An empty a therefore matches any object.
bool cmp_dicts(const Json& a, const Json& b) {
    if (!a.is_object() || !b.is_object()) return false;
    for (const auto& [key, value] : a.items())
        if (!b.contains(key) || b[key] != value) return false;
    return true;
}

std::string make_unique(const std::string& value, const std::set<std::string>& existing, const std::string& suffix,
                        int counter, bool case_sensitive) {
    auto key = [&](const std::string& v) { return case_sensitive ? v : unicode_lower(v); };
    // The existing names are folded once by the same key as the candidates, so with case_sensitive
    // off "A" blocks "a".
    std::set<std::string> taken;
    for (const auto& e : existing) taken.insert(key(e));
    std::string result = value;
    while (taken.count(key(result))) {
        std::string filled = suffix;
        auto at = filled.find("%s");
        std::string number = std::to_string(counter++);
        if (at != std::string::npos) filled.replace(at, 2, number);
        else filled += number;
        // Each try starts from value again, so suffixes do not pile up. With "a" and "a_1" taken,
        // suffix "_%s" and counter 1, it tries "a_1" and returns "a_2".
        result = value + filled;
    }
    return result;
}

// A multiply-and-xor hash kept to 32 signed bits after each step, so results are the same on every
// platform: "a" gives -468864544. user_file_stem builds names from it, and a change here would
// give the same user another stem.
int32_t hash_string(const std::string& text) {
    if (text.empty()) return 0;
    auto wrap = [](int64_t v) { return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))); };
    int64_t x = wrap(static_cast<int64_t>(static_cast<unsigned char>(text[0])) << 7);
    // Multiplies as unsigned, where overflow wraps by definition; in signed arithmetic it would be
    // undefined.
    for (unsigned char b : text) x = wrap(static_cast<int64_t>(static_cast<uint64_t>(1000003) * static_cast<uint64_t>(x)) ^ b);
    x = wrap(x ^ static_cast<int64_t>(text.size()));
    // -1 is never returned; it shares the value -2.
    if (x == -1) x = -2;
    return static_cast<int32_t>(x);
}

std::string user_file_stem(const std::string& username) {
    std::string base = safe_filename(username);
    // Names that needed cleaning get the hash of the original, which tells apart "a:b" and "a?b"
    // although both clean to "ab". A name that was already clean stays as it is.
    if (base != username) base += "_" + hash_hex(hash_string(username));
    return base;
}

std::filesystem::path real_path(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    // Resolves links in the part of the path that exists and keeps the rest, so the file need not
    // exist yet. If this fails, the absolute path is returned unresolved.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute : resolved;
}

std::string hash_hex(int32_t hash) {
    char buf[16];
    // Widened first, because the lowest 32-bit value has no positive counterpart in 32 bits. -255
    // gives "-ff".
    int64_t v = hash;
    std::snprintf(buf, sizeof buf, "%s%llx", v < 0 ? "-" : "", static_cast<unsigned long long>(v < 0 ? -v : v));
    return buf;
}

std::string safe_filename(const std::string& text) {
    std::string out;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            out += ' ';  // whitespace becomes a blank
        } else if (u < 32 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) {
            continue;
        } else {
            out += c;
        }
    }
    // Blanks are collapsed only after characters were dropped, since dropping can bring blanks
    // together: "a : b" becomes "a b".
    std::string collapsed;
    for (char c : out)
        if (!(c == ' ' && !collapsed.empty() && collapsed.back() == ' ')) collapsed += c;
    return collapsed;
}

namespace {

// Cuts a base name so that base, an infix and the extension fit 255 bytes,
// never inside a UTF-8 sequence.
std::string fit_name(std::string base, const std::string& infix, const std::string& ext) {
    const size_t LIMIT = 255;
    if (base.size() + infix.size() + ext.size() <= LIMIT) return base + infix + ext;
    // Two bytes are set aside for the "..". With " (2)" and ".txt" this leaves 245 bytes for the
    // base. base[room] is the first byte cut off; while it is a continuation byte the cut lies
    // inside a character and moves back.
    size_t room = LIMIT > infix.size() + ext.size() + 2 ? LIMIT - infix.size() - ext.size() - 2 : 0;
    while (room > 0 && (static_cast<unsigned char>(base[room]) & 0xC0) == 0x80) --room;
    return base.substr(0, room) + ".." + infix + ext;
}

// The names tried in turn for a new file: the path itself (cut to fit),
// then "name (2).ext" and upwards.
class NameSeries {
public:
    explicit NameSeries(const fs::path& path) : m_path(path), m_folder(path.parent_path()) {
        std::string name = path.filename().string();
        m_ext = path.filename().extension().string();
        // Only the last extension is split off, so "a.tar.gz" is numbered as "a.tar (2).gz".
        m_base = name.substr(0, name.size() - m_ext.size());
        m_fits = name.size() <= 255;
    }
    /// The first name for counter 1, the numbered ones from 2.
    fs::path operator()(int counter) const {
        if (counter < 2) return m_fits ? m_path : m_folder / fit_name(m_base, "", m_ext);
        return m_folder / fit_name(m_base, " (" + std::to_string(counter) + ")", m_ext);
    }

private:
    fs::path m_path, m_folder;
    std::string m_base, m_ext;
    bool m_fits;
};

}  // namespace

fs::path unique_path(const fs::path& path) { return unique_path(path, nullptr); }

// Probes names in order and returns the first that neither exists nor is claimed by taken, which
// may be empty. Nothing is created, so the name is not reserved.
fs::path unique_path(const fs::path& path, const std::function<bool(const fs::path&)>& taken) {
    NameSeries names(path);
    fs::path result = names(1);
    std::error_code ec;
    // Looks at the link itself rather than its target, so a dangling link also counts as taken.
    for (int counter = 2; fs::exists(fs::symlink_status(result, ec)) || (taken && taken(result)); ++counter)
        result = names(counter);
    return result;
}

namespace {

// Writes all of content and closes the file; the errno of the first
// failure, or 0.
int write_and_close(int fd, std::string_view content) {
    int failure = 0;
    // write may take only part of the data, so the loop goes on from done. An interrupted call
    // changes neither done nor failure and is simply repeated.
    for (size_t done = 0; done < content.size() && !failure;) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            failure = errno;
        else if (n == 0)
            failure = ENOSPC;  // a write that takes nothing: no room left
    }
    // Some errors show up only on closing. An earlier write error takes precedence.
    if (::close(fd) != 0 && !failure && errno != EINTR) failure = errno;
    return failure;
}

}  // namespace

fs::path write_unique_file(const fs::path& path, std::string_view content) {
    NameSeries names(path);
    fs::path result = names(1);
    int fd = -1;
    for (int counter = 2;; ++counter) {
        // O_EXCL makes the check and the creation one step: the call fails with EEXIST if anything
        // has the name, even a link, and so no existing file is overwritten.
        fd = ::open(result.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) break;
        if (errno == EINTR) {
            // Cancels the loop's increment, so the same name is tried again and no number is
            // skipped.
            --counter;
            continue;
        }
        if (errno != EEXIST)
            throw OsError(errno, "could not create " + result.string() + ": " + std::strerror(errno));
        result = names(counter);
    }
    int failure = write_and_close(fd, content);
    // A partly written file is removed before the error is thrown.
    if (failure) {
        ::unlink(result.c_str());
        throw OsError(failure, "could not write " + result.string() + ": " + std::strerror(failure));
    }
    return result;
}

void write_private_file(const fs::path& path, std::string_view content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // O_NOFOLLOW makes the call fail when the last part of the path is a symbolic link.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw OsError(errno, "could not write " + path.string() + ": " + std::strerror(errno));
    // The mode given to open applies only to a new file; an existing one keeps its own. It is
    // therefore set here, before any content is written.
    int failure = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    if (failure)
        ::close(fd);
    else
        failure = write_and_close(fd, content);
    if (failure) throw OsError(failure, "could not write " + path.string() + ": " + std::strerror(failure));
}

// Creates missing folders first and leaves an empty file; an existing file loses its content.
void create_file(const fs::path& path) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw Error("OSError", "could not create " + path.string());
}

namespace {

// Starts a program without a shell and without waiting for it to finish.
std::pair<bool, std::string> launch(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // posix_spawnp wants writable strings. The pointers in args lead into this copy, which must
    // stay unchanged until the call returns.
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) return {false, "No program to open files with: " + argv[0] + " is not available."};
    // The child must be waited for or it stays behind as a zombie; a detached thread does that
    // without holding up the caller.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return {true, ""};
}

}  // namespace

std::pair<bool, std::string> start_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return {false, "File does not exist: " + path.string()};
    // Success means only that xdg-open was started, not that it found a program for the file.
    return launch({"xdg-open", path.string()});
}

std::pair<bool, std::string> select_file(const fs::path& path) {
    fs::path folder = fs::is_directory(path) ? path : path.parent_path();
    // A bare file name has no parent path and lies in the current folder.
    if (folder.empty()) folder = ".";
    return start_file(folder);
}

// Works byte by byte, so a blank becomes %20 and a character of several bytes becomes several
// escapes. Characters in safe are left alone.
std::string url_quote(const std::string& text, const std::string& safe) {
    std::string out;
    char buf[4];
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '.' || c == '-' || c == '~' || safe.find(static_cast<char>(c)) != std::string::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string url_unquote(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after the sign; an incomplete one such as "%4" is copied
        // as it stands.
        if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string path_to_url(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return "file://" + url_quote(absolute.generic_string(), "/");
}

std::string url_to_path(const std::string& url, bool double_decode) {
    if (ascii_lower(url.substr(0, 5)) != "file:") return url;
    std::string path = url_unquote(url.substr(5));
    size_t slashes = 0;
    while (slashes < path.size() && path[slashes] == '/') ++slashes;
    if (slashes > 1) path = path.substr(slashes - 1);
    if (double_decode) {
        // A path decoded from Latin-1 bytes that are really UTF-8.
        if (auto bytes = utf8_to_latin1(path); bytes && is_valid_utf8(*bytes)) path = *bytes;
    }
    return path;
}

std::string longpath(const std::string& path) { return path; }
std::string shortpath(const std::string& path) { return path; }
bool is_os_64bit() { return sizeof(void*) == 8; }

namespace {

// Without a dispatcher, one timer thread of the state's own runs the due
// work: joined when the state goes at exit, so no delayed run can reach
// settings that static destruction has already taken down.
struct RunOnceState {
    std::mutex mutex;
    std::condition_variable wake;
    std::map<std::string, std::function<void()>> pending;
    std::function<void(std::function<void()>)> dispatcher;
    std::thread timer;
    // Both flags are guarded by mutex. due tells the timer thread that work has come in; closing
    // is set once, by the destructor.
    bool due = false, closing = false;

    ~RunOnceState() {
        {
            // The lock must be released before the join, as the timer thread needs it to wake up
            // and see closing.
            std::lock_guard lock(mutex);
            closing = true;
        }
        wake.notify_all();
        if (timer.joinable()) timer.join();
    }
};

RunOnceState& run_once_state() {
    static RunOnceState state;
    return state;
}

// Takes all pending work at once and runs it in key order.
void run_pending() {
    auto& s = run_once_state();
    std::map<std::string, std::function<void()>> due;
    {
        std::lock_guard lock(s.mutex);
        // Swapped out under the lock but run without it, so that a function may call run_once
        // itself, even with its own key; that work goes into the next batch.
        due.swap(s.pending);
    }
    for (auto& [key, fn] : due) {
        try {
            fn();
        } catch (...) {
            // Deferred work reports its own errors; one failure must not stop the rest.
        }
    }
}

// The timer thread: waits for work, lets it gather for 100 ms, runs it.
void run_timer() {
    auto& s = run_once_state();
    std::unique_lock lock(s.mutex);
    while (true) {
        s.wake.wait(lock, [&] { return s.due || s.closing; });
        if (s.closing) return;
        // Returns early only when closing is set, and then the work still pending is not run.
        if (s.wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return s.closing; })) return;
        // Cleared before the work runs, so that work added meanwhile can set it again and is not
        // missed.
        s.due = false;
        lock.unlock();
        run_pending();
        lock.lock();
    }
}

}  // namespace

// An empty dispatcher brings back the timer thread. A change does not affect a batch that is
// already scheduled.
void set_run_once_dispatcher(std::function<void(std::function<void()>)> dispatcher) {
    auto& s = run_once_state();
    std::lock_guard lock(s.mutex);
    s.dispatcher = std::move(dispatcher);
}

// While a key is pending, further calls with it are dropped and the first function stays; once the
// batch has been taken, the key is free again.
void run_once(const std::string& key, std::function<void()> fn) {
    auto& s = run_once_state();
    std::function<void(std::function<void()>)> dispatcher;
    {
        std::lock_guard lock(s.mutex);
        if (s.pending.count(key)) return;
        bool schedule = s.pending.empty();
        s.pending.emplace(key, std::move(fn));
        // Pending work means that a run has already been asked for, and it will take this entry
        // along.
        if (!schedule) return;
        dispatcher = s.dispatcher;
        if (!dispatcher) {
            if (s.closing) return;
            s.due = true;
            if (!s.timer.joinable()) s.timer = std::thread(run_timer);
        }
    }
    // Called outside the lock, because a dispatcher that runs its argument at once enters
    // run_pending, which takes the same mutex.
    if (dispatcher)
        dispatcher(run_pending);
    else
        s.wake.notify_all();
}

void run_once(void (*fn)()) {
    char key[32];
    // The function's address serves as the key, so the same function is pending only once.
    std::snprintf(key, sizeof key, "fn:%p", reinterpret_cast<void*>(fn));
    run_once(key, fn);
}

}  // namespace parlaverse
