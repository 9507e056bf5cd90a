/*
 * Drives the search worker from outside: a work item goes in, and the records it posts are
 * gathered until one is marked done. The fixture puts a known number of hits into a generated
 * database, so the tests can state exact counts, chunk sizes and texts for messages, chats,
 * contacts and whole tables. Hits come in records before the final one, whose text closes the
 * report in HTML and is empty for a text search of messages. The last test checks the matching and
 * highlighting helpers without a worker.
 */
#include "search/search_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/conf.h"
#include "db/skype_database.h"
#include "db/sqlite.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// The tiny generated database with 120 messages holding "needleword" in one
// group chat and a table cell holding a control character.
fs::path make_search_database(const fs::path& folder, const std::string& name = "search.db") {
    fs::path path = test::tiny_database(folder, name);
    Connection db(path, Connection::Mode::ReadWrite);
    // The recursive query counts i from 1 to 120, and each message is one second later than the
    // one before, so number 120 is the newest. All go to the named group chat with the lowest id.
    // The first note gets id 1 and holds a byte of value 1 between the word and "x".
    db.exec("CREATE TABLE Notes (id INTEGER PRIMARY KEY, note TEXT);"
            "INSERT INTO Notes (note) VALUES ('needleword' || char(1) || 'x'), ('other');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
            "INSERT INTO Messages (convo_id, chatname, author, from_dispname, type, chatmsg_type, timestamp, body_xml) "
            "SELECT (SELECT id FROM Conversations WHERE type = 2 AND displayname IS NOT NULL ORDER BY id LIMIT 1),"
            " 'x', 'needle.author', 'Needle Author', 61, 3, 1700000000 + i, 'needleword number ' || i FROM n;");
    return path;
}

class SearchWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        conf::reset(dir.path());
        db = std::make_shared<SkypeDatabase>(make_search_database(dir.path()));
    }
    // Some tests change the chunk size or the message limit, while others count on chunks of 50,
    // so settings must not carry over.
    void TearDown() override { conf::reset(); }

    // Runs one search to its final record; every record posted.
    std::vector<WorkRecord> search(const std::string& text, const std::string& table, bool html,
                                   int64_t offset = 0, int64_t limit = 0,
                                   std::function<void(SearchThread&, const WorkRecord&)> on_record = {}) {
        std::vector<WorkRecord> records;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        // The callback needs the worker, but is created before it. The pointer is filled in right
        // after construction and before work() is called, so it is set by the time a search can
        // post a record.
        SearchThread* self = nullptr;
        SearchThread worker([&](WorkRecord record) {
            // Runs before the record is stored and without the lock, so a test can stop the worker
            // from within the callback.
            if (on_record) on_record(*self, record);
            std::lock_guard lock(mutex);
            // Once true it stays true, even if another record were to follow the final one.
            finished = finished || record.value_or("done", false);
            records.push_back(std::move(record));
            done.notify_all();
        });
        self = &worker;
        WorkRecord item;
        item.set("text", text).set("table", table).set("output", std::string(html ? "html" : "text"));
        // A limit of 0 sets no limit: the tests that leave it out still get all 120 messages.
        item.set("offset", offset).set("limit", limit).set("db", db);
        worker.work(item);
        std::unique_lock lock(mutex);
        // The condition is checked before waiting as well, so a search that finished earlier is
        // not missed, and a spurious wakeup does no harm.
        done.wait(lock, [&] { return finished; });
        // The callback takes this mutex too. Holding it during join() could block a late record
        // and with it the thread being joined.
        lock.unlock();
        worker.stop();
        // After this the callback can no longer run, so the records are returned without a lock.
        worker.join();
        return records;
    }

    static std::string output(const WorkRecord& record) { return record.value_or<std::string>("output", ""); }
    // The default of -1 keeps a record without a count apart from one that reports 0 hits.
    static int64_t count(const WorkRecord& record) { return record.value_or<int64_t>("count", -1); }
    static size_t occurrences(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
        return n;
    }

    test::TempDir dir;
    std::shared_ptr<SkypeDatabase> db;
};

// The count is a running total while the output holds only the new rows: 120 hits in chunks of 50
// give 50, 100 and 120, and the third record has just 20 links and 20 map entries.
TEST_F(SearchWorkerTest, HtmlMessagesArriveInChunksThenTheFinalRecord) {
    auto records = search("needleword", "messages", true);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(count(records[0]), 50);
    EXPECT_EQ(count(records[1]), 100);
    EXPECT_EQ(count(records[2]), 120);
    EXPECT_EQ(occurrences(output(records[2]), "href=\"message:"), 20u);
    using LinkMap = std::map<std::string, WorkRecord>;
    EXPECT_EQ(records[2].get<LinkMap>("map")->size(), 20u);
    EXPECT_TRUE(records[3].value_or("done", false));
    EXPECT_EQ(count(records[3]), 120);
    EXPECT_EQ(output(records[3]), "</table><br /><br />Finished searching messages.</font>");
    // Newest first, the match in bold.
    EXPECT_NE(output(records[0]).find("<b>needleword</b> number 120"), std::string::npos);
}

// Offset 5 skips numbers 120 to 116, and limit 3 then yields 115, 114 and 113. In text mode each
// hit is a record of its own, so with the final one there are four.
TEST_F(SearchWorkerTest, TextModePostsEveryHitAndHonoursOffsetAndLimit) {
    auto records = search("needleword", "messages", false, 5, 3);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_NE(output(records[0]).find("**needleword** number 115"), std::string::npos);
    EXPECT_NE(output(records[2]).find("number 113"), std::string::npos);
    EXPECT_NE(output(records[0]).find("Needle Author in "), std::string::npos);
    EXPECT_EQ(output(records[3]), "");
    EXPECT_EQ(count(records[3]), 3);
}

TEST_F(SearchWorkerTest, HtmlSearchStopsAtTheMessagesLimit) {
    conf::set("MaxSearchMessages", 60);
    // A chunk larger than the limit keeps all 60 hits in one record, followed by the final one.
    conf::set("SearchResultsChunk", 1000);
    auto records = search("needleword", "messages", true);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(count(records[0]), 60);
    EXPECT_EQ(output(records[1]),
              "</table><br /><br />Finished searching messages. Stopped at messages limit 60.</font>");
}

TEST_F(SearchWorkerTest, StoppingEndsWithStoppedByUser) {
    conf::set("SearchResultsChunk", 10);
    auto records = search("needleword", "messages", true, 0, 0, [](SearchThread& worker, const WorkRecord& record) {
        // Asks for the stop while the first chunk is being handed over. Small chunks of 10 leave
        // plenty of hits still to come, and the test fixes only that fewer than 120 were counted.
        if (!record.has("done")) worker.stop_work(false);
    });
    ASSERT_GE(records.size(), 2u);
    EXPECT_LT(count(records.back()), 120);
    const std::string final_text = output(records.back());
    EXPECT_NE(final_text.find(" Stopped by user.</font>"), std::string::npos) << final_text;
}

// A query with only from: has no words. Messages can still be filtered by author, but chats and
// contacts have nothing to be compared with, so they post just the final record.
TEST_F(SearchWorkerTest, KeywordOnlyQueryFindsMessagesButNoChatsOrContacts) {
    EXPECT_EQ(count(search("from:needle.author", "messages", false).back()), 120);
    for (const char* table : {"conversations", "contacts"}) {
        auto records = search("from:needle.author", table, true);
        ASSERT_EQ(records.size(), 1u) << table;
        EXPECT_NE(output(records[0]).find("No matches found."), std::string::npos);
    }
}

TEST_F(SearchWorkerTest, TableSearchNamesEveryTableWithHitsAndShowsControlCharacters) {
    auto records = search("needleword", "all tables", false);
    std::string all;
    // The hits are spread over several records, so the texts are joined before searching them.
    for (const auto& record : records) all += output(record);
    EXPECT_NE(all.find("\nTable Notes (2 columns):\n========================\n"), std::string::npos) << all;
    // Column names are aligned to the right at the width of the longest, hence the two blanks
    // before "id". The control character is shown as \x01 outside the highlighted word.
    EXPECT_NE(all.find("\nMatch #1 in Notes:\n  id: 1\nnote: **needleword**\\x01x\n"), std::string::npos) << all;
    EXPECT_EQ(occurrences(all, "in Messages:"), 120u);

    auto html = search("needleword", "all tables", true);
    std::string final_text = output(html.back());
    EXPECT_NE(final_text.find("Finished searching tables: "), std::string::npos) << final_text;
    EXPECT_NE(final_text.find("<b>Messages</b> (<a href=\"#Messages\">120</a> results)"), std::string::npos)
        << final_text;
    EXPECT_NE(final_text.find("<b>Notes</b> (<a href=\"#Notes\">1</a> result)"), std::string::npos);
    // The total is the 120 messages plus the one note.
    EXPECT_NE(final_text.find("; 121 results in total."), std::string::npos);
}

TEST_F(SearchWorkerTest, ChatHitsListMatchingParticipants) {
    auto chats = db->get_conversations();
    ASSERT_FALSE(chats.empty());
    // A word of the first chat's title finds it, with "Title matches.".
    std::string title = chats.front()->title;
    // For a title of one word find() returns npos, and substr then takes the whole title.
    std::string word = title.substr(0, title.find(' '));
    // The quotes make it a phrase, so a character such as an asterisk in the title is taken
    // literally.
    auto records = search("\"" + word + "\"", "conversations", false);
    ASSERT_GE(records.size(), 2u);
    EXPECT_NE(output(records[0]).find("    Title matches.\n"), std::string::npos) << output(records[0]);
}

TEST_F(SearchWorkerTest, ContactHitsShowTheirFilledFields) {
    auto contacts = db->get_contacts();
    ASSERT_FALSE(contacts.empty());
    const std::string skypename = contacts.front()->row.get("skypename").text();
    auto records = search("\"" + skypename + "\"", "contacts", false);
    ASSERT_GE(records.size(), 2u);
    const std::string text = output(records[0]);
    // rfind with position 0 can only match at the start, so this checks that the text begins with
    // the number of the first hit.
    EXPECT_EQ(text.rfind("\n1. ", 0), 0u) << text;
    EXPECT_NE(text.find("Skype name: **" + skypename + "**\n"), std::string::npos) << text;
}

// All words must occur, as parts of words too and without regard to case, also beyond ASCII. In
// the pattern, words are lowercased, an asterisk becomes ".*" and other special characters such as
// the dot are escaped; no words give an empty pattern.
TEST(SearchHelpersTest, MatchAllAndHighlightPattern) {
    EXPECT_TRUE(match_all("Hello World", {"hello", "wor"}));
    EXPECT_FALSE(match_all("Hello", {"hello", "world"}));
    EXPECT_TRUE(match_all("ÕUNAPUU", {"õun"}));
    EXPECT_EQ(make_highlight_pattern({}), "");
    EXPECT_EQ(make_highlight_pattern({"Bas*ball", "a.b"}), "(bas.*ball|a\\.b)");
}

}  // namespace
}  // namespace parlaverse
