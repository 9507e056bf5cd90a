// Export files written from generated databases: HTML and text documents,
// CSV and workbook writers, file naming, ranges and shared media.
#include "export/chat_export.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <vips/vips8>

#include "core/conf.h"
#include "core/media.h"
#include "core/sql_name.h"
#include "core/util.h"
#include "db/login.h"
#include "db/skype_database.h"
#include "db/sqlite.h"
#include "export/csv_writer.h"
#include "export/template.h"
#include "export/template_texts.h"
#include "export/xlsx_writer.h"
#include "message/render.h"
#include "support/fixtures.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// Leaves any bound that isn't given as nullopt, so query(chat) asks for the whole chat. Both time
// bounds are exclusive in the results, as the range test below checks with EXPECT_GT and
// EXPECT_LT.
MessageQuery query(ChatPtr chat, Timestamp from = std::nullopt, Timestamp to = std::nullopt,
                   std::optional<int64_t> limit = std::nullopt) {
    MessageQuery q;
    q.chat = std::move(chat);
    q.timestamp_from = from;
    q.timestamp_to = to;
    q.limit = limit;
    return q;
}

// Counts matches that don't overlap, since the search resumes after the whole needle: "aa" is
// found twice in "aaaa". The needle must not be empty, or pos would stop advancing and the loop
// would not end.
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

// The named entry of a ZIP file (a workbook's parts).
std::string zip_entry(const fs::path& zip, const std::string& name) {
    // Gives an empty string both when the archive can't be opened and when it has no such entry. A
    // test that some text is absent from a part therefore passes on an empty result too, so pair
    // it with a test for text that must be there.
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    std::string out;
    if (archive_read_open_filename(a, zip.c_str(), 10240) == ARCHIVE_OK) {
        archive_entry* entry;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            // Skipping to the next header is enough, as libarchive passes over the unread data of
            // the current entry itself.
            if (name != archive_entry_pathname(entry)) continue;
            // The read returns 0 at the end of the entry and a negative number on an error, and
            // either ends the loop. The buffer has no terminating NUL, so the byte count goes
            // along with it.
            char buf[8192];
            la_ssize_t n;
            while ((n = archive_read_data(a, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
            break;
        }
    }
    archive_read_free(a);
    return out;
}

// Gives each test its own generated database in a temporary folder, with the chat list already
// loaded and its statistics filled in. Tests export into the same folder and compare the files
// with the message_count of the chats.
class ChatExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.emplace(dir.path(), fs::path(PARLAVERSE_BIN).parent_path(), false);
        db = std::make_unique<SkypeDatabase>(test::tiny_database(dir.path()));
        chats = db->get_conversations();
        // Has to come before the tests read message_count, which is optional and taken as 0 in the
        // sums where it is not set.
        db->get_conversations_stats(chats);
    }
    void TearDown() override {
        // The login factory is global to the process, so one set by a test would reach the tests
        // after it. TearDown also runs after a failed ASSERT, which makes this the place to clear
        // it.
        set_login_factory(nullptr);
        settings.reset();
    }
    // Returns nullptr for an unknown id, so callers assert the result before they use it.
    ChatPtr chat_of(int64_t id) {
        for (const auto& c : chats)
            if (c->id == id) return c;
        return nullptr;
    }
    std::vector<fs::path> files_in(const fs::path& folder) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
        // A directory iterator promises no order, so the paths are sorted to make them comparable.
        // Subfolders are listed as entries but not entered.
        std::sort(files.begin(), files.end());
        return files;
    }

    // Declared first and so destroyed last: the database, whose file lies in this folder, is gone
    // by then.
    test::TempDir dir;
    std::optional<test::IsolatedSettings> settings;
    std::unique_ptr<SkypeDatabase> db;
    std::vector<ChatPtr> chats;
};

// The sum of the chats' message counts is checked against three separate results: the total that
// export_chats returns, the last progress value, and the message rows found in the written files.
TEST_F(ChatExportTest, HtmlOfEveryChatIsOneCompleteDocumentPerChat) {
    ChatExportOptions options;
    options.multi = true;
    std::vector<int64_t> progress;
    options.progress = [&](int64_t n) { progress.push_back(n); };
    auto result = export_chats(chats, dir / "out", "html", *db, options);
    int64_t expected = 0;
    for (const auto& c : chats) expected += c->message_count.value_or(0);
    EXPECT_EQ(result.messages, expected);
    // The files come back in the order of the chat list, while files_in sorts by path, so both
    // sides are sorted before they are compared. An extra file in the folder makes them differ.
    std::sort(result.files.begin(), result.files.end());
    EXPECT_EQ(result.files, files_in(dir / "out"));  // no temporary files left behind
    ASSERT_FALSE(result.files.empty());
    // Progress values are running totals over the whole export and not per chat, so the last one
    // equals the full count.
    EXPECT_EQ(progress.back(), expected);

    int64_t rows = 0;
    for (const auto& file : result.files) {
        std::string html = test::read_file(file);
        // With a start position of 0, rfind can match at the very beginning alone, which makes
        // this a "starts with" test.
        EXPECT_EQ(html.rfind("<!DOCTYPE HTML>", 0), 0u) << file;
        EXPECT_TRUE(html.ends_with("</html>\n") || html.ends_with("</html>")) << file;
        // These three bytes are U+FFFD in UTF-8, the replacement character that decoders put where
        // a byte sequence was broken.
        EXPECT_EQ(html.find("\xEF\xBF\xBD"), std::string::npos) << file;
        EXPECT_NE(html.find("id=\"content_table\""), std::string::npos);
        rows += static_cast<int64_t>(count_of(html, "<tr id=\"message:"));
    }
    EXPECT_EQ(rows, expected);

    // Two chats of the same title: the second file gets a counter.
    EXPECT_TRUE(fs::exists(dir / "out" / "Skype group chat Wedding planning.html"));
    EXPECT_TRUE(fs::exists(dir / "out" / "Skype group chat Wedding planning (2).html"));
}

TEST_F(ChatExportTest, ChatsOnSeveralThreadsAreNamedAndCountedInListOrder) {
    // The two chats of one title last, in both orders: the one first in the
    // list gets the plain name, whichever thread finishes first.
    std::vector<ChatPtr> list = chats;
    // Chats for which the predicate holds go to the front, so the two with the shared title end up
    // last, and all others keep their order.
    std::stable_partition(list.begin(), list.end(), [](const ChatPtr& c) { return c->title != "Wedding planning"; });
    ASSERT_EQ(list.back()->title, "Wedding planning");
    ASSERT_EQ(list[list.size() - 2]->title, "Wedding planning");
    // The two files are told apart by the message count in their text, which works only while the
    // counts differ.
    ASSERT_NE(list.back()->message_count, list[list.size() - 2]->message_count);
    PluralOptions separated;
    separated.sep = true;
    for (bool reversed : {false, true}) {
        // The second pass swaps the two chats of one title. The plain name must then go to the
        // chat that got "(2)" in the first pass.
        if (reversed) std::swap(list.back(), list[list.size() - 2]);
        ChatExportOptions options;
        options.multi = true;
        options.threads = 3;
        std::vector<int64_t> progress;
        // The callback appends without a lock, so it relies on export_chats not running two calls
        // at the same time, even with three threads.
        options.progress = [&](int64_t n) { progress.push_back(n); };
        // Each pass has a folder of its own, so files of the first pass can't influence the names
        // in the second.
        fs::path out = dir / (reversed ? "reversed" : "listed");
        auto result = export_chats(list, out, "txt", *db, options);

        std::vector<ChatPtr> exported;
        int64_t expected = 0;
        for (const auto& c : list) {
            expected += c->message_count.value_or(0);
            // A chat without messages produces no file. Leaving it out here keeps exported[i] and
            // result.files[i] on the same chat.
            if (c->message_count.value_or(0) > 0) exported.push_back(c);
        }
        ASSERT_EQ(result.files.size(), exported.size());
        for (size_t i = 0; i < exported.size(); ++i) {  // in list order, each file its chat's
            std::string text = test::read_file(result.files[i]);
            // Ties the file to its chat by content: the page states the number of messages,
            // formatted with the same plural options.
            EXPECT_NE(text.find("Showing " + plural("message", *exported[i]->message_count, separated)),
                      std::string::npos)
                << result.files[i];
        }
        EXPECT_EQ(result.files[exported.size() - 2].filename(), "Skype group chat Wedding planning.txt");
        EXPECT_EQ(result.files[exported.size() - 1].filename(), "Skype group chat Wedding planning (2).txt");
        EXPECT_EQ(result.messages, expected);
        // The total may repeat but must not go down, although the threads finish their chats in no
        // fixed order.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), expected);
    }
}

TEST_F(ChatExportTest, AFailureOnOneThreadEndsTheExportWithItsError) {
    // The callback fails at its first, third or sixth call, so the error strikes at different
    // stages of the export. The test needs at least six progress calls for the last case.
    for (int fail_at : {1, 3, 6}) {
        ChatExportOptions options;
        options.multi = true;
        options.threads = 3;
        int calls = 0;
        options.progress = [&](int64_t) {
            // Compares with == so that exactly one call throws. Later calls from other threads
            // succeed, and the export must still end with this one error.
            if (++calls == fail_at) throw Error("OSError", "disk full");
        };
        try {
            export_chats(chats, dir / ("failed" + std::to_string(fail_at)), "html", *db, options);
            // Reached only if the export returned normally. ADD_FAILURE records that and lets the
            // remaining cases run.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // The error must arrive on the calling thread with both its type name and its text
            // intact. An exception of another type isn't caught here and fails the test.
            EXPECT_EQ(format_exc(e), "OSError: disk full");
        }
    }
}

TEST_F(ChatExportTest, SingleChatHeaderAndGroupPanels) {
    ChatPtr single = chat_of(152), group = chat_of(239);
    ASSERT_TRUE(single && group);
    // The lambda is called on the spot to build the options in place. Files are returned in list
    // order, so files[0] is the single chat and files[1] the group.
    auto result = export_chats({single, group}, dir / "out", "html", *db, [] {
        ChatExportOptions o;
        o.multi = true;
        return o;
    }());
    ASSERT_EQ(result.files.size(), 2u);
    std::string one = test::read_file(result.files[0]), many = test::read_file(result.files[1]);
    EXPECT_EQ(one.find(">Participants</a>"), std::string::npos);
    EXPECT_NE(many.find(">Participants</a>"), std::string::npos);
    EXPECT_NE(many.find("<title>Skype " + escape_html(group->title_long_lc) + "</title>"), std::string::npos);
    // Consecutive messages of one author show the name once, and again after a day row.
    std::regex author_cell("<td class=\"author (local|remote)\" colspan=\"2\" title=\"[^\"]*\">([^<]*)</td>");
    // Group 2 is the text of the cell. A message that follows another by the same author has the
    // cell too, but empty, so it still matches and is counted as unnamed.
    size_t named = 0, unnamed = 0;
    for (auto it = std::sregex_iterator(many.begin(), many.end(), author_cell); it != std::sregex_iterator();
         ++it)
        ((*it)[2].str().empty() ? unnamed : named) += 1;
    // Both kinds must occur, or the page would either repeat the name at each message or leave it
    // out altogether.
    EXPECT_GT(named, 0u);
    EXPECT_GT(unnamed, 0u);
}

TEST_F(ChatExportTest, TimelineMapListsEveryMessageUnderItsEntriesWithKeysInTextOrder) {
    // Ids of several lengths, whose order as text differs from their order as numbers.
    fs::path file = db->filename();
    // The file is closed before another connection changes it. Database and chat list are then
    // loaded anew, so nothing read before the update is used.
    db.reset();
    // Even ids get longer while odd ones stay: 12 becomes 100012 and 13 remains. As text "100012"
    // comes before "13", as a number after it. The temporary connection closes at the end of this
    // statement.
    Connection(file, Connection::Mode::ReadWrite)
        .exec("UPDATE Messages SET id = id + 100000 WHERE convo_id = 239 AND id % 2 = 0");
    db = std::make_unique<SkypeDatabase>(file);
    chats = db->get_conversations();
    db->get_conversations_stats(chats);
    ChatPtr group = chat_of(239);
    ASSERT_TRUE(group);
    ChatExportOptions options;
    options.multi = true;
    auto result = export_chats({group}, dir / "out", "html", *db, options);
    ASSERT_EQ(result.files.size(), 1u);
    std::string html = test::read_file(result.files[0]);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(html, found, std::regex("id=\"timeline_data\">([^<]*)</script>")));
    // ordered_json keeps the keys as they stand in the page. The plain json type sorts its keys by
    // itself, and the order test below would then pass whatever the export had written.
    auto map = nlohmann::ordered_json::parse(found[1].str());

    std::set<std::string> entries, messages;
    // The patterns need names because sregex_iterator keeps a pointer to its regex, which must
    // live as long as the iteration.
    std::regex entry_id("id=\"(timeline:[^\"]*)\""), message_row("<tr id=\"message:(\\d+)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), entry_id); it != std::sregex_iterator(); ++it)
        entries.insert((*it)[1]);
    for (auto it = std::sregex_iterator(html.begin(), html.end(), message_row); it != std::sregex_iterator(); ++it)
        messages.insert((*it)[1]);
    ASSERT_FALSE(messages.empty());
    std::vector<std::string> keys;
    std::set<size_t> digits;
    for (const auto& [key, ids] : map.items()) {
        keys.push_back(key);
        digits.insert(key.size());
        ASSERT_FALSE(ids.empty()) << key;
        // Each id in the map must be the id of a timeline element that exists in the page, so no
        // message points at a missing entry.
        for (const auto& id : ids) EXPECT_TRUE(entries.count(id.get<std::string>())) << key << " " << id;
    }
    // Keys sorted as text, so "10" before "9" where both occur.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // Equality of the sets works both ways: no message row lacks a key, and no key lacks a row.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), messages);
    EXPECT_EQ(keys.size(), messages.size());
    // Proves that keys of different lengths were really present. With ids of one length, text
    // order and number order agree and the sort test would show nothing.
    EXPECT_GT(digits.size(), 1u);
}

TEST_F(ChatExportTest, RangeExportsEachChatsOwnMessagesAndSkipsEmptyOnes) {
    // Read every chat whole first, so that the caches are full.
    for (const auto& c : chats)
        for (auto& m : db->get_messages(query(c))) (void)m;
    int64_t start = 0, end = 0;
    {
        std::vector<int64_t> times;
        // An empty query has no chat filter, so the times come from all chats together.
        for (auto& m : db->get_messages({})) times.push_back(m.timestamp());
        std::sort(times.begin(), times.end());
        // The bounds are times of real messages, a third and two thirds of the way through: with
        // nine messages, indexes 3 and 6. Since bounds are exclusive, those two messages
        // themselves fall outside the range.
        start = times[times.size() / 3];
        end = times[times.size() * 2 / 3];
    }
    ChatExportOptions options;
    options.multi = true;
    options.start = start;
    options.end = end;
    auto result = export_chats(chats, dir / "out", "csv", *db, options);
    int64_t expected = 0;
    size_t with_messages = 0;
    for (const auto& c : chats) {
        int64_t n = 0;
        // The expected numbers come from the same database query with the same bounds, chat by
        // chat, and not from message_count, which covers the whole chat.
        for (auto& m : db->get_messages(query(c, start, end))) {
            EXPECT_GT(m.timestamp(), start);
            EXPECT_LT(m.timestamp(), end);
            ++n;
        }
        expected += n;
        with_messages += n > 0;
    }
    EXPECT_EQ(result.messages, expected);
    EXPECT_EQ(result.files.size(), with_messages);
    // Makes sure that the range leaves at least one chat empty, so that the skipping is really
    // exercised.
    EXPECT_LT(result.files.size(), chats.size());
    // Rows of the CSV file end with a bare CR, and line ends inside a value are written as a
    // backslash and a letter. Counting CR therefore counts rows, and one is taken off for the
    // header.
    int64_t lines = 0;
    for (const auto& file : result.files)
        lines += static_cast<int64_t>(count_of(test::read_file(file), "\r")) - 1;
    EXPECT_EQ(lines, expected);
}

TEST_F(ChatExportTest, MultiByteTextAtEveryPieceBoundarySurvives) {
    ChatPtr chat = chat_of(152);
    ASSERT_TRUE(chat);
    std::vector<MessageRecord> messages;
    // One real message serves as a pattern, so that all its other fields are valid. Its body and
    // type are replaced in memory and the database stays as it is.
    for (auto& m : db->get_messages(query(chat, std::nullopt, std::nullopt, 1))) messages.push_back(m);
    ASSERT_EQ(messages.size(), 1u);
    // 200,000 bytes of characters of 1 to 4 bytes: every 64 KiB cut falls inside one, or beside a CR LF.
    std::string body;
    while (body.size() < 200000) body += "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80 ";
    messages[0].row.set("body_xml", Value(body));
    messages[0].row.set("type", Value(int64_t{MESSAGE_TYPE_MESSAGE}));
    for (const char* ext : {"html", "txt"}) {
        ChatExportOptions options;
        options.messages = messages;
        auto path = dir / (std::string("big.") + ext);
        export_chats({chat}, path, ext, *db, options);
        std::string out = test::read_file(path);
        EXPECT_EQ(out.find("\xEF\xBF\xBD"), std::string::npos) << ext;
        // Line ends are dropped before counting, so the result doesn't depend on how the text is
        // broken into lines.
        std::string flat;
        for (char c : out)
            if (c != '\r' && c != '\n') flat += c;
        EXPECT_EQ(count_of(flat, "\xF0\x9F\x98\x80"), count_of(body, "\xF0\x9F\x98\x80")) << ext;
        // The ".messages" file next to the output must be gone once the export is finished.
        EXPECT_FALSE(fs::exists(dir / (std::string("big.") + ext + ".messages")));
    }
}

TEST(CsvWriter, FieldsQuotedAndEscapedAsSpreadsheetsRead) {
    struct Case {
        Value value;
        std::string written;
    };
    // Line ends and NUL become visible escapes, which alone don't call for quotes: "cr\r" is
    // written bare. A semicolon or a quote does, and inner quotes are doubled. The NUL case passes
    // its length of 5, as the string would otherwise end after "nul".
    for (const auto& [value, written] : std::vector<Case>{
             {Value("plain"), "plain"},
             {Value("line\nbreak; here"), "\"line\\nbreak; here\""},
             {Value("say \"hi\""), "\"say \"\"hi\"\"\""},
             {Value("cr\r"), "cr\\r"},
             {Value(std::string("nul\0x", 5)), "nul\\x00x"},
             {Value("=1+1"), "=1+1"},
             {Value(int64_t{42}), "42"},
             {Value(2.5), "2.5"},
             {Value(), ""},
         })
        EXPECT_EQ(CsvWriter::format_field(value), written);
    test::TempDir dir;
    {
        // The writer is closed and destroyed inside this block, before the file is read back. Rows
        // may differ in length: the second has one field and gets no separators to fill it up.
        CsvWriter writer(dir / "a.csv");
        writer.writerow({Value("a;b"), Value(int64_t{1})});
        writer.writerow({Value("c")});
        writer.close();
    }
    EXPECT_EQ(test::read_file(dir / "a.csv"), "\"a;b\";1\rc\r");
}

TEST(XlsxWriter, SheetNames) {
    struct Case {
        std::string requested;
        std::set<std::string> existing;
        std::string name;
    };
    std::string forty(40, 'x');
    // Excel allows 31 characters. Forty x become 29 plus "..", and a taken name of 30 y becomes 25
    // plus ".." plus " (2)", again 31. Forbidden characters turn into blanks and quotes at the
    // ends are dropped. The existing names are in lower case and compared without regard to case,
    // also for letters such as Ä.
    for (const auto& [requested, existing, name] : std::vector<Case>{
             {"What? [draft]", {}, "What   draft "},
             {"'quoted'", {}, "quoted"},
             {"a/b\\c:d*e", {}, "a b c d e"},
             {forty, {}, std::string(29, 'x') + ".."},
             {"Chat", {"chat"}, "Chat (2)"},
             {"Chat", {"chat", "chat (2)"}, "Chat (3)"},
             {std::string(30, 'y'), {std::string(30, 'y')}, std::string(25, 'y') + ".. (2)"},
             {"Ääkkönen", {"ääkkönen"}, "Ääkkönen (2)"},
         })
        EXPECT_EQ(XlsxWriter::make_sheet_name(requested, existing), name) << requested;
}

TEST(XlsxWriter, FullSheetContinuesOnANewSheetWithTheHeader) {
    test::TempDir dir;
    {
        // The last argument limits a sheet to 3 rows, header included. Four data rows then split
        // into 0 and 1 on the first sheet and 2 and 3 on the second, each under its own "Head".
        XlsxWriter writer(dir / "a.xlsx", "Rows", {}, 3);
        // Rows written while this is on are header rows: they are frozen at the top and repeated
        // on a continuation sheet. It has to be turned off before the data rows.
        writer.set_header(true);
        writer.writerow({std::string("Head")});
        writer.set_header(false);
        for (int i = 0; i < 4; ++i) writer.writerow({std::string("=SUM(A1:A2)"), int64_t{i}});
        writer.close();
    }
    std::string workbook = zip_entry(dir / "a.xlsx", "xl/workbook.xml");
    EXPECT_NE(workbook.find("name=\"Rows\""), std::string::npos);
    EXPECT_NE(workbook.find("name=\"Rows (2)\""), std::string::npos);
    std::string second = zip_entry(dir / "a.xlsx", "xl/worksheets/sheet2.xml");
    EXPECT_NE(second.find("<pane ySplit=\"1\""), std::string::npos) << second;
    EXPECT_EQ(count_of(second, "<row "), 3u);
    // Text that looks like a formula stays text.
    EXPECT_EQ(second.find("<f>"), std::string::npos);
    EXPECT_NE(second.find("=SUM(A1:A2)"), std::string::npos);
}

TEST(MarkupHooks, QuoteFrameComesFromTheTemplate) {
    conf::reset();
    install_markup_hooks();
    std::string frame = quote_frame_markup(true);
    EXPECT_NE(frame.find("<table class=\"quote\">"), std::string::npos);
    // With the hooks installed, the frame must be exactly what the template gives when expanded
    // for export. The other form, for false, uses a font tag instead of the class.
    EXPECT_EQ(frame, Template(template_text("MESSAGE_QUOTE"), false).expand({{"export", true}}));
    EXPECT_NE(quote_frame_markup(false).find("<font color=\"#808080\" size=\"7\">"), std::string::npos);
}

TEST(ConvertLf, EveryLineEndBecomesTheSeparator) {
    // CR LF counts as one line end but LF CR as two, so "d\n\re" gets an empty line in between.
    EXPECT_EQ(convert_lf("a\r\nb\rc\nd\n\re"), "a\nb\nc\nd\n\ne");
    EXPECT_EQ(convert_lf("a\r\nb", "\r\n"), "a\r\nb");
    EXPECT_EQ(convert_lf("x\r"), "x\n");
    // Read from the left as CR, CR LF and LF, which makes three line ends out of four characters.
    EXPECT_EQ(convert_lf("\r\r\n\n"), "\n\n\n");
    EXPECT_EQ(convert_lf("plain"), "plain");
    // A name without a value is replaced by nothing, and a doubled percent sign gives a single
    // one.
    EXPECT_EQ(fill_name_template("Export from %(name)s 100%% %(missing)s.", {{"name", "N"}}),
              "Export from N 100% .");
}

// Table rows for export_grid: a table whose names and values hold what
// breaks naive writers (quotes, blanks, line ends, markup, NUL bytes, blobs).
class GridExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        conf::reset(fs::path(PARLAVERSE_BIN).parent_path());
        fs::path file = test::tiny_database(dir.path());
        {
            // The inner block closes this connection before SkypeDatabase opens the file.
            Connection c(file, Connection::Mode::ReadWrite);
            // The table stays empty. It provides the definition that the SQL export looks up by
            // name, while the exported values come from the rows below.
            c.exec(
                "create   table \"odd table\" (id INTEGER, \"na me\" TEXT, \"quo\"\"te\" REAL, data BLOB)");
        }
        db = std::make_unique<SkypeDatabase>(file);
        auto header = std::make_shared<RowHeader>(columns);
        rows = {
            Row(header, {Value(int64_t{1}), Value("O'Brien;\r\nsaid \"hi\""), Value(2.5),
                         Value::blob(std::string("\0\x01\xFF", 3))}),
            Row(header, {Value(int64_t{2}), Value("<script>alert(1)</script> & \xC3\x84\xF0\x9F\x98\x80"),
                         Value(), Value()}),
            Row(header, {Value(int64_t{3}), Value("=1+1"), Value(-0.5), Value::blob("")}),
        };
    }
    void TearDown() override { conf::reset(); }
    GridSource grid() {
        // Each call of grid() starts again at the first row. The position is held by a shared
        // pointer, so copies of the returned function advance together. The function also refers
        // to this fixture and must not outlive it.
        auto position = std::make_shared<size_t>(0);
        return {columns,
                [this, position]() -> std::optional<Row> {
                    // An empty optional tells the exporter that there are no more rows.
                    if (*position >= rows.size()) return std::nullopt;
                    return rows[(*position)++];
                },
                static_cast<int64_t>(rows.size())};
    }

    test::TempDir dir;
    std::unique_ptr<SkypeDatabase> db;
    std::vector<std::string> columns = {"id", "na me", "quo\"te", "data"};
    std::vector<Row> rows;
};

TEST_F(GridExportTest, SqlStatementsRecreateTheRowsWithOrWithoutTheTable) {
    struct Case {
        std::string table;
        std::string create_start;  // how the file's CREATE statement starts
        std::string target;        // the table the INSERTs fill
    };
    // With a table name, the file repeats the definition stored in the database, column types
    // included. Without one, it creates a table called results from the bare column names, quoted
    // where they need it.
    for (const auto& [table, create_start, target] : std::vector<Case>{
             // SQLite keeps the statement's first words as "CREATE TABLE".
             {"odd table", "CREATE TABLE IF NOT EXISTS \"odd table\" (id INTEGER", "odd table"},
             {"", "CREATE TABLE results (id, \"na me\", \"quo\"\"te\", data)", "results"},
         }) {
        // export_grid gets no format argument and goes by the file extension. The tests spell it
        // .SQL, .CSV and .Html to show that case doesn't matter.
        fs::path path = dir / ("rows " + target + ".SQL");
        // A title with a line end must not end its comment line.
        ASSERT_TRUE(
            export_grid(grid(), path, "Rows\nDROP TABLE x;", *db, "SELECT *\nFROM \"odd table\"", table));
        std::string sql = test::read_file(path);
        EXPECT_NE(sql.find("\n" + create_start), std::string::npos) << sql;
        // A query of several lines is flattened to one, since its second line would otherwise fall
        // outside the comment.
        EXPECT_NE(sql.find("-- SQL: SELECT * FROM \"odd table\"\n"), std::string::npos) << sql;

        fs::path copy = dir / ("copy " + target + ".db");
        Connection c(copy, Connection::Mode::Create);
        // The bait for the title, whose second line is "DROP TABLE x;". If that line ran as a
        // statement, table x would be missing afterwards.
        c.exec("CREATE TABLE x (a)");
        c.exec(sql);
        EXPECT_TRUE(c.execute("SELECT name FROM sqlite_master WHERE name = 'x'").next())
            << "the title ran as SQL";
        // The name may hold a blank and has to be quoted. Sorting by id gives the order of the
        // fixture's rows, which are numbered 1 to 3, so they can be compared by index.
        auto cursor = c.execute("SELECT * FROM " + format_sql_name(target) + " ORDER BY id");
        std::vector<Row> read;
        while (auto row = cursor.next()) read.push_back(*row);
        ASSERT_EQ(read.size(), rows.size()) << sql;
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(read[i].values(), rows[i].values()) << i << "\n" << sql;
    }
}

TEST_F(GridExportTest, CsvHasTheFlatQueryTheNamesAndEveryRow) {
    fs::path path = dir / "rows.CSV";
    ASSERT_TRUE(export_grid(grid(), path, "Rows", *db, "SELECT *\r\nFROM t;", "odd table"));
    // CR and LF in the query each become a blank, hence the two blanks before FROM. Of the blob's
    // bytes, 00 is written as an escape, 01 as it is, and FF as U+00FF in UTF-8. NULL and an empty
    // blob both give an empty field.
    EXPECT_EQ(test::read_file(path),
              "\"SELECT *  FROM t;\"\r"
              "id;na me;\"quo\"\"te\";data\r"
              "1;\"O'Brien;\\r\\nsaid \"\"hi\"\"\";2.5;\\x00\x01\xC3\xBF\r"
              "2;<script>alert(1)</script> & \xC3\x84\xF0\x9F\x98\x80;;\r"
              "3;=1+1;-0.5;\r");
}

TEST_F(GridExportTest, WorkbookSheetIsNamedAfterTheTableWithTheQueryAboveAFrozenHeader) {
    struct Case {
        std::string table, query, sheet;
        int frozen;  // rows above the pane
    };
    // The pane freezes the column names, plus the query row where there is one: 1 row without a
    // query, 2 with it. A grid without a table name goes on a sheet called "SQL Query".
    for (const auto& [table, query, sheet, frozen] : std::vector<Case>{
             {"odd table", "", "odd table", 1},
             {"", "SELECT * FROM t", "SQL Query", 2},
         }) {
        fs::path path = dir / ("rows" + table + ".xlsx");
        ASSERT_TRUE(export_grid(grid(), path, "Rows", *db, query, table));
        EXPECT_NE(zip_entry(path, "xl/workbook.xml").find("name=\"" + sheet + "\""), std::string::npos);
        std::string xml = zip_entry(path, "xl/worksheets/sheet1.xml");
        EXPECT_NE(xml.find("<pane ySplit=\"" + std::to_string(frozen) + "\""), std::string::npos) << xml;
        // Three data rows and the frozen ones make 4 rows in the first case and 5 in the second.
        EXPECT_EQ(count_of(xml, "<row "), rows.size() + static_cast<size_t>(frozen));
        EXPECT_EQ(xml.find("<f>"), std::string::npos);  // "=1+1" stays text
        EXPECT_NE(xml.find("=1+1"), std::string::npos);
        EXPECT_NE(xml.find("<t>quo\"te</t>"), std::string::npos) << xml;
        // Both sides must agree: the query text is in the sheet exactly when a query was given.
        EXPECT_EQ(query.empty(), xml.find("SELECT * FROM t") == std::string::npos);
    }
}

TEST_F(GridExportTest, HtmlShowsValuesAsTextNeverAsMarkup) {
    fs::path path = dir / "rows.Html";
    // Markup is put into the title and the query as well as the values, as each of them reaches
    // the page by its own way.
    ASSERT_TRUE(export_grid(grid(), path, "Rows <i>of</i>", *db, "SELECT '<b>'", "odd table"));
    std::string html = test::read_file(path);
    EXPECT_EQ(html.rfind("<!DOCTYPE HTML>", 0), 0u);
    // The absence of the raw tag is half of the test. The escaped text looked for next shows that
    // the value was written and not just dropped.
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; \xC3\x84\xF0\x9F\x98\x80"),
              std::string::npos);
    EXPECT_NE(html.find("<title>Rows &lt;i&gt;of&lt;/i&gt;</title>"), std::string::npos);
    EXPECT_NE(html.find("SELECT &#39;&lt;b&gt;&#39;"), std::string::npos) << html;
    EXPECT_NE(html.find("<th>quo&quot;te</th>"), std::string::npos);
    EXPECT_EQ(count_of(html, "<tr><td class=\"index\">"), rows.size());
}

// A login that is always in and hands out one picture for any address.
class PictureLogin : public SkypeLoginBase {
public:
    explicit PictureLogin(std::string bytes) : m_bytes(std::move(bytes)) {}
    bool is_logged_in() const override { return true; }
    std::optional<std::string> get_api_content(const std::string&, const std::string& category) override {
        // The address is ignored and the category noted, so that a test can see what kind of
        // content was asked for.
        categories.push_back(category);
        return m_bytes;
    }
    // Static because the factory hands the login over and the test keeps no pointer to it. The
    // list is shared by all instances, so a test has to clear it first.
    static inline std::vector<std::string> categories;

private:
    std::string m_bytes;
};

std::string black_png(int width, int height) {
    // VIPS_INIT returns nonzero on failure, and the result is then an empty string instead of a
    // picture.
    if (VIPS_INIT("export_tests")) return "";
    void* buffer = nullptr;
    size_t size = 0;
    vips::VImage::black(width, height).write_to_buffer(".png", &buffer, &size);
    // The PNG may contain NUL bytes, so it is copied by size. The buffer was allocated by libvips
    // and is released with g_free after the copy.
    std::string out(static_cast<char*>(buffer), size);
    g_free(buffer);
    return out;
}

TEST_F(ChatExportTest, SharedPicturesDownloadedThroughTheLoginAreEmbeddedOrCopied) {
    conf::set("SharedContentDownloadMinDate", "2000-01-01 00:00:00");
    std::string picture = black_png(610, 420);
    // The lambda owns a copy of the bytes, because the factory stays set until TearDown, when the
    // local variable is already gone.
    set_login_factory([picture](SkypeDatabase&) { return std::make_unique<PictureLogin>(picture); });
    PictureLogin::categories.clear();
    SkypeDatabase logged(test::tiny_database(dir.path(), "login.db"));
    ChatPtr chat;
    for (const auto& c : logged.get_conversations())
        if (c->id == 152) chat = c;
    ASSERT_TRUE(chat);
    logged.get_conversations_stats({chat});

    export_chats({chat}, dir / "embedded.html", "html", logged);
    std::string html = test::read_file(dir / "embedded.html");
    EXPECT_NE(html.find("<div class=\"shared_media image\">"), std::string::npos);
    // The picture is shown with both sides halved: 610 by 420 becomes 305 by 210.
    EXPECT_NE(html.find("width=\"305\" height=\"210\""), std::string::npos);
    EXPECT_NE(html.find("src=\"data:image/png;base64,"), std::string::npos);
    EXPECT_NE(html.find("data-jslghtbx-group=\"shared_media\""), std::string::npos);
    EXPECT_NE(std::find(PictureLogin::categories.begin(), PictureLogin::categories.end(), "image"),
              PictureLogin::categories.end());

    ChatExportOptions options;
    // With this option the picture is written to a folder named after the page, chat_files for
    // chat.html, and linked by a relative path. The export above left it off and got a data URL
    // instead.
    options.files_folder = true;
    export_chats({chat}, dir / "folder" / "chat.html", "html", logged, options);
    html = test::read_file(dir / "folder" / "chat.html");
    ASSERT_TRUE(fs::is_directory(dir / "folder" / "chat_files"));
    auto copies = files_in(dir / "folder" / "chat_files");
    ASSERT_FALSE(copies.empty());
    // The copy must match the downloaded bytes exactly, so the picture isn't encoded again on the
    // way.
    EXPECT_EQ(test::read_file(copies[0]), picture);
    EXPECT_NE(html.find("src=\"chat_files/"), std::string::npos);
}

}  // namespace
}  // namespace parlaverse

namespace parlaverse {
namespace {

// Exported pages opened in headless Chromium by tests/browser/check_export_page.mjs.
class BrowserTest : public ChatExportTest {
protected:
    void SetUp() override {
        // The override replaces the base version, so it is called by hand first. The tests below
        // need its database and chats.
        ChatExportTest::SetUp();
        fs::path modules =
            fs::path(PARLAVERSE_SOURCE_DIR) / "tests" / "browser" / "node_modules" / "playwright-core";
        // Skipping inside SetUp keeps the test body from running, and the test is reported as
        // skipped and not as failed. TearDown still runs.
        if (!fs::exists("/usr/bin/chromium") || !fs::exists("/usr/bin/node") || !fs::exists(modules))
            GTEST_SKIP() << "chromium, node or playwright-core missing: run scripts/install-deps";
    }
    // Runs the Node script with the mode, the page and, if given, the path for a screenshot.
    // Callers expect exit status 0 and print the captured output when it is something else.
    test::ProcessResult check(const std::string& mode, const fs::path& page,
                              const std::string& screenshot = "") {
        std::vector<std::string> args = {
            "/usr/bin/node",
            (fs::path(PARLAVERSE_SOURCE_DIR) / "tests" / "browser" / "check_export_page.mjs").string(), mode,
            page.string()};
        if (!screenshot.empty()) args.push_back(screenshot);
        return test::run_process(args);
    }
};

TEST_F(BrowserTest, ChatPageBehaves) {
    ChatPtr group = chat_of(239);
    ASSERT_TRUE(group);
    export_chats({group}, dir / "group.html", "html", *db);
    // Outside the temporary folder, so that the screenshot is still there after the test.
    fs::path shots = fs::path(PARLAVERSE_TEST_CACHE).parent_path() / "browser";
    fs::create_directories(shots);
    auto r = check("behaviour", dir / "group.html", (shots / "demo-export.png").string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(BrowserTest, HostileMessagesRunNothingInThePage) {
    SkypeDatabase hostile(test::corpus_file("hostile-bodies.db", dir.path()));
    std::vector<ChatPtr> selected;
    for (const auto& c : hostile.get_conversations())
        if (c->id == 90000) selected.push_back(c);
    // Stops here if the chat isn't in the corpus, as an export of nothing would pass the checks on
    // absent text below.
    ASSERT_EQ(selected.size(), 1u);
    hostile.get_conversations_stats(selected);
    export_chats(selected, dir / "hostile.html", "html", hostile);
    std::string html = test::read_file(dir / "hostile.html");
    // Looks for the literal forms in the file first. The browser run after it covers what a text
    // search can't tell, whether anything is executed once the page is open.
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    EXPECT_EQ(html.find("javascript:alert"), std::string::npos);
    auto r = check("hostile", dir / "hostile.html");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
}  // namespace parlaverse
