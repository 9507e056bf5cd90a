/*
 * Checks the general helpers: formatting of sizes, counts and durations, file names and private
 * files, URLs, SQL literals, small value helpers, run_once and file digests. The formatting tests
 * compare exact text, since the output is what users read. Tests that touch files work in a
 * TempDir of their own. The SQL test also needs /usr/bin/sqlite3, and the StartFile test changes
 * PATH for the whole process while it runs.
 */
#include "core/util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "core/error.h"
#include "core/file_digests.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// Units step at 1024, so 1000 stays in bytes, and trailing zeros are dropped: 1536 / 1024 gives
// 1.5 KB. With precision 0, 2047 / 1024 rounds to 2 KB. Without max_units the size stays in bytes,
// with thousands separators.
TEST(FormatBytes, Table) {
    const std::tuple<double, int, bool, const char*> cases[] = {
        {0, 2, true, "0 bytes"},          {1, 2, true, "1 byte"},          {1000, 2, true, "1000 bytes"},
        {1024, 2, true, "1 KB"},          {1536, 2, true, "1.5 KB"},       {1048576, 2, true, "1 MB"},
        {441923043, 2, true, "421.45 MB"}, {1234567, 2, false, "1,234,567 bytes"}, {1, 2, false, "1 byte"},
        {1000, 0, true, "1000 bytes"},    {2047, 0, true, "2 KB"},
    };
    for (const auto& [size, precision, max_units, expected] : cases)
        EXPECT_EQ(format_bytes(size, precision, max_units), expected) << size;
}

// Here the step is 1000, not 1024: 12345 becomes 12.345 and is shown as 12.3K.
TEST(FormatCount, Table) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1K"}, {1300, "1.3K"}, {12345, "12.3K"}, {1234567, "1.2M"}, {-5, "-5"},
    };
    for (const auto& [n, expected] : cases) EXPECT_EQ(format_count(n), expected) << n;
    // The second argument raises the number of digits shown in full, so five digits are not
    // shortened.
    EXPECT_EQ(format_count(12345, 5), "12345");
}

TEST(FormatSeconds, Table) {
    EXPECT_EQ(format_seconds(0), "0 seconds");
    EXPECT_EQ(format_seconds(0, "call"), "0 call seconds");
    EXPECT_EQ(format_seconds(59), "59 seconds");
    EXPECT_EQ(format_seconds(3600), "1 hour");
    // 3725 is 3600 + 2 * 60 + 5. The extra word goes before the first unit only.
    EXPECT_EQ(format_seconds(3725, "call"), "1 call hour, 2 minutes, 5 seconds");
    // Hours are the largest unit: 90061 seconds give 25 hours, not a day and an hour. Units that
    // are zero are left out, as in the one below.
    EXPECT_EQ(format_seconds(86400 + 3661), "25 hours, 1 minute, 1 second");
    EXPECT_EQ(format_seconds(120, "call"), "2 call minutes");
}

TEST(Plural, Table) {
    EXPECT_EQ(plural("day", 2), "2 days");
    EXPECT_EQ(plural("entry", 2), "2 entries");
    EXPECT_EQ(plural("box", 2), "2 boxes");
    // The ending follows the case of the word.
    EXPECT_EQ(plural("DAY", 2), "2 DAYS");
    EXPECT_EQ(plural("ENTRY", 3), "3 ENTRIES");
    EXPECT_EQ(plural("message", 1), "1 message");
    EXPECT_EQ(plural("message"), "messages");
    // A container stands for its size.
    EXPECT_EQ(plural("chat", std::vector<int>{}), "0 chats");
    // Each options object changes one setting, so each expectation below shows the effect of that
    // setting alone.
    PluralOptions sep, pref, single, bare;
    sep.sep = true;
    pref.pref = "~";
    single.single = "one";
    bare.numbers = false;
    EXPECT_EQ(plural("message", 12345, sep), "12,345 messages");
    EXPECT_EQ(plural("message", 150, pref), "~150 messages");
    EXPECT_EQ(plural("message", 1, single), "one message");
    EXPECT_EQ(plural("file", 3, bare), "files");
}

TEST(Ellipsize, Table) {
    EXPECT_EQ(ellipsize("short"), "short");
    // The limit includes the two dots: 8 characters are kept out of 12.
    EXPECT_EQ(ellipsize("abcdefghijkl", 10), "abcdefgh..");
    EXPECT_EQ(ellipsize("abcdefghijkl", 10, true), "..efghijkl");
    // A closing quote or bracket survives the cut and counts towards the limit: 1 + 6 + 2 + 1 =
    // 10. Cutting at the front keeps the opening one in the same way.
    EXPECT_EQ(ellipsize("\"abcdefghij\"", 10), "\"abcdef..\"");
    EXPECT_EQ(ellipsize("(abcdefghij)", 10, true), "(..efghij)");
    EXPECT_EQ(ellipsize("Zoë Zoë Zoë", 6), "Zoë ..");  // characters, not bytes
}

TEST(RoundFloat, Table) {
    EXPECT_EQ(round_float(2.50), "2.5");
    EXPECT_EQ(round_float(100.0, 0), "100");
    EXPECT_EQ(round_float(3.14159, 2), "3.14");
    // 0.25 is exact in binary, so this is a true tie and not a rounding artefact.
    EXPECT_EQ(round_float(0.25, 1), "0.2");  // halves to even
    EXPECT_EQ(round_float(7.0), "7");
}

TEST(HashString, KnownValuesNeverChange) {
    EXPECT_EQ(hash_string(""), 0);
    EXPECT_EQ(hash_string("abc"), -1600925533);
    // A negative hash is written as a minus sign and the hex of its magnitude, not as two's
    // complement.
    EXPECT_EQ(hash_hex(hash_string("abc")), "-5f6c2f5d");
    EXPECT_EQ(hash_hex(255), "ff");
}

TEST(SafeFilename, DropsForbiddenCharacters) {
    // Forbidden characters vanish without a gap, so a/b\c closes up to abc.
    EXPECT_EQ(safe_filename("Chat: a/b\\c*?\"<>|"), "Chat abc");
    // The tab turns into a space, the double space shrinks to one, and the control character is
    // dropped.
    EXPECT_EQ(safe_filename("tab\there  and\x01 more"), "tab here and more");
}

TEST(UniquePath, CountsUpFromTwo) {
    test::TempDir dir;
    EXPECT_EQ(unique_path(dir / "missing.txt"), dir / "missing.txt");
    test::write_file(dir / "a.tar.gz", "");
    // The number goes before the last extension only, so .tar counts as part of the name.
    EXPECT_EQ(unique_path(dir / "a.tar.gz"), dir / "a.tar (2).gz");
    fs::create_directories(dir / "Export from X");
    fs::create_directories(dir / "Export from X (2)");
    // The plain name and number 2 are both taken, so counting goes on to 3.
    EXPECT_EQ(unique_path(dir / "Export from X"), dir / "Export from X (3)");
    std::string longname(300, 'x');
    auto cut = unique_path(dir / (longname + ".html"));
    // 255 bytes is the usual limit for one file name on Linux. The name is cut and marked with two
    // dots while the extension stays whole, which gives the three dots before html.
    EXPECT_EQ(cut.filename().string().size(), 255u);
    EXPECT_TRUE(cut.filename().string().ends_with("...html"));
}

TEST(CreateFile, CreatesFoldersAndEmptiesFile) {
    test::TempDir dir;
    auto path = dir / "a" / "b" / "c.txt";
    create_file(path);
    EXPECT_TRUE(fs::exists(path));
    test::write_file(path, "content");
    // Calling it on an existing file empties that file.
    create_file(path);
    EXPECT_EQ(fs::file_size(path), 0u);
}

// A token file must never be written through a link planted at its path,
// nor stay readable by others when it existed before.
TEST(WritePrivateFile, OwnerOnlyAndNeverThroughALink) {
    test::TempDir dir;
    auto path = dir / "cfg" / "user.token";
    write_private_file(path, "secret");
    EXPECT_EQ(test::read_file(path), "secret");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Opened up to everyone, so the next write has to narrow the mode of an existing file, not
    // just create a new one with the right mode.
    fs::permissions(path, fs::perms::all);
    write_private_file(path, "");
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    auto elsewhere = dir / "elsewhere.txt";
    test::write_file(elsewhere, "kept");
    auto link = dir / "cfg" / "linked.token";
    fs::create_symlink(elsewhere, link);
    try {
        write_private_file(link, "secret");
        FAIL() << "wrote through a link";
    } catch (const OsError& e) {
        // ELOOP is what open() reports for a symbolic link under O_NOFOLLOW. Any other code would
        // mean the write failed for another reason.
        EXPECT_EQ(e.code(), ELOOP);
    }
    EXPECT_EQ(test::read_file(elsewhere), "kept");
}

TEST(StartFile, FailsClearlyWhenNothingCanOpenIt) {
    test::TempDir dir;
    auto [ok, error] = start_file(dir / "nothing-here");
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("does not exist"), std::string::npos);
    // Copied into a string, because the pointer from getenv() need not survive the setenv() below.
    std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", dir.path().c_str(), 1);  // no xdg-open reachable
    // The folder exists, so this call gets past the check that failed above and fails on the
    // missing opener instead.
    auto [ok2, error2] = start_file(dir.path());
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(ok2);
    EXPECT_NE(error2.find("xdg-open"), std::string::npos);
}

TEST(Urls, PathsRoundTrip) {
    EXPECT_EQ(path_to_url("/tmp/a b/ä#.html"), "file:///tmp/a%20b/%C3%A4%23.html");
    EXPECT_EQ(url_to_path("file:///tmp/a%20b/%C3%A4%23.html"), "/tmp/a b/ä#.html");
    EXPECT_EQ(url_to_path("file:////server/x"), "/server/x");
    // Anything but a file URL comes back untouched, its escapes included.
    EXPECT_EQ(url_to_path("https://example.com/a%20b"), "https://example.com/a%20b");
    // The escapes spell Ã¤, which is ä encoded as UTF-8 twice. The flag undoes the second
    // encoding: the Latin-1 bytes of Ã¤ are C3 A4, the UTF-8 form of ä.
    EXPECT_EQ(url_to_path("file:///tmp/%C3%83%C2%A4", true), "/tmp/ä");
}

TEST(FormatSqlValue, DumpLoadsBackIdentical) {
    // Every kind of value, written as literals and read back by SQLite itself.
    const Value values[] = {
        Value(),
        Value(int64_t{0}),
        Value(int64_t{-9223372036854775807LL - 1}),
        Value(3.0),
        Value(-0.1),
        Value(1e300),
        Value("plain"),
        Value("it's \"quoted\"\nline\r\n\ttab \\ back"),
        Value("Zoë 日本 😀"),
        Value(std::string("nul\0inside", 10)),
        Value(std::string("\x01\x1f\x7f")),
        Value::blob(std::string("\x00\xff\x10", 3)),
        Value::blob(""),
    };
    std::string script;
    // One INSERT per value, so a row's rowid is the value's position in the list, counted from 1.
    for (const auto& v : values) script += "INSERT INTO t VALUES (" + format_sql_value(v) + ");\n";
    test::TempDir dir;
    test::write_file(dir / "dump.sql", "CREATE TABLE t (v);\n" + script);
    auto r = test::run_process({"/usr/bin/sqlite3", (dir / "x.db").string(), ".read " + (dir / "dump.sql").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = test::run_process(
        {"/usr/bin/sqlite3", (dir / "x.db").string(), "SELECT typeof(v) || ':' || quote(v) FROM t ORDER BY rowid"});
    // typeof() shows the storage class. The column is declared without a type and converts
    // nothing, so 3.0 must be written as a real literal or it would come back as an integer.
    std::string expected =
        "null:NULL\ninteger:0\ninteger:-9223372036854775808\nreal:3.0\nreal:-0.1\nreal:1.0e+300\n"
        "text:'plain'\ntext:'it''s \"quoted\"\nline\r\n\ttab \\ back'\ntext:'Zoë 日本 😀'\n"
        "text:'nul'\ntext:'\x01\x1f\x7f'\nblob:X'00FF10'\nblob:X''\n";
    EXPECT_EQ(out.out, expected);
    // quote() stops at the NUL; the stored text keeps it.
    auto length = test::run_process({"/usr/bin/sqlite3", (dir / "x.db").string(),
                                     "SELECT length(CAST(v AS BLOB)) FROM t WHERE rowid = 10"});
    // Row 10 is the text with the NUL: 3 + 1 + 6 bytes. The cast is needed because length() of a
    // text stops at the NUL.
    EXPECT_EQ(length.out, "10\n");
}

TEST(Values, SmallHelpers) {
    // Dividing by zero gives 0 instead of infinity.
    EXPECT_EQ(safedivf(1, 0), 0.0);
    EXPECT_EQ(safedivf(1, 4), 0.25);
    EXPECT_EQ(to_int(" 42 "), 42);
    // The whole text must be a number, though blanks around it are accepted.
    EXPECT_FALSE(to_int("4x").has_value());
    EXPECT_FALSE(to_int("").has_value());
    EXPECT_EQ(to_unicode("ok \xff"), "ok \\xff");
    // True when the first is contained in the second, so the order of the arguments matters.
    EXPECT_TRUE(cmp_dicts(Json{{"a", 1}}, Json{{"a", 1}, {"b", 2}}));
    EXPECT_FALSE(cmp_dicts(Json{{"a", 1}, {"b", 2}}, Json{{"a", 1}}));
    // Counting starts at 2, and name_2 is taken as well.
    EXPECT_EQ(make_unique("name", {"name", "name_2"}), "name_3");
    // The last argument turns off case sensitivity, so Name clashes with name; by default it does
    // not, as the next line shows.
    EXPECT_EQ(make_unique("Name", {"name"}, "_%s", 2, false), "Name_2");
    EXPECT_EQ(make_unique("Name", {"name"}), "Name");
    // -1 adds at the front and 1 at the end. Here b is taken out of its old place and put first,
    // then the list is cut to 2 from the other end.
    EXPECT_EQ(add_unique<std::string>({"a", "b", "c"}, "b", -1, 2), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(add_unique<std::string>({"a", "b", "c"}, "d", 1, 3), (std::vector<std::string>{"b", "c", "d"}));
    auto [result, ok] = try_ignore([]() -> int { throw std::runtime_error("x"); });
    EXPECT_FALSE(ok);
    EXPECT_FALSE(result.has_value());
}

TEST(RunOnce, BurstRunsOnce) {
    // Static, so the lambda can use it without a capture and still convert to a plain function
    // pointer.
    static std::atomic<int> calls{0};
    static void (*fn)() = [] { ++calls; };
    for (int i = 0; i < 20; ++i) run_once(fn);
    for (int i = 0; i < 50 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // After the first call, time is left for a surplus one to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(calls, 1);
    // Once a burst has run, a new request must run again rather than count as part of it.
    run_once(fn);
    for (int i = 0; i < 50 && calls == 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, 2);
}

// The digests agree with the known ones across the 1 MiB block boundary,
// and a missing file gives its reason instead.
TEST(FileDigests, KnownDigestsAndMissingFile) {
    test::TempDir dir;
    test::write_file(dir / "abc", "abc");
    std::atomic<bool> stop = false;
    FileDigests abc = file_digests(dir / "abc", stop);
    EXPECT_EQ(abc.sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(abc.md5, "900150983cd24fb0d6963f7d28e17f72");
    // One byte more than a block, so the second read returns a single byte that must still reach
    // both digests.
    test::write_file(dir / "big", std::string(1048576 + 1, 'a'));
    FileDigests big = file_digests(dir / "big", stop);
    EXPECT_EQ(big.sha1, "7620f339d6b8cd5fa1bc597f291bf713579b9672");
    EXPECT_EQ(big.md5, "6f0555ac53cecbf068d354c08863805a");
    FileDigests missing = file_digests(dir / "missing", stop);
    EXPECT_TRUE(missing.sha1.empty());
    EXPECT_FALSE(missing.error.empty());
}

}  // namespace
}  // namespace parlaverse
