// The write side on the hostile and broken inputs of tests/data.
#include <gtest/gtest.h>

#include "db/write_fixture.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

// Adds nothing of its own: the temporary folder, the settings and the queries on a fresh
// connection come from WriteTest.
class WriteCorpusTest : public test::WriteTest {};

// Each input goes through the same round: open it, copy its chats, participants and messages into
// a new database, compare the counts, then delete everything from the copy. An input that cannot
// be opened is skipped, but once it is open, an exception from any later step fails the test.
TEST_F(WriteCorpusTest, EveryInputThatOpensIsCopiedIntoANewDatabaseAndDeletedThere) {
    for (const auto& name : test::corpus_names()) {
        SCOPED_TRACE(name);
        fs::path file = test::corpus_file(name, dir / "in");
        std::unique_ptr<SkypeDatabase> source;
        try {
            source = std::make_unique<SkypeDatabase>(file, false);
        } catch (const Error&) {
            continue;  // not a database or a broken one: opening says so
        }
        // Taken after opening, so the comparison further down covers all the reading done while
        // copying.
        std::string before = test::read_file(file);
        fs::path target_path = dir / ("copy-" + name);
        SkypeDatabase target(target_path, false, true);
        target.execute("PRAGMA synchronous = OFF")->run();  // a scratch file: no need to wait for the disk
        target.ensure_schema();

        int64_t copied = 0;
        for (const auto& chat : source->get_conversations()) {
            auto id = target.insert_conversation(chat, *source);
            ASSERT_TRUE(id);
            // The target gives the chat a new id, so a copy of the record carries it and the
            // source record keeps its own for the reads below. The id is held both in the record
            // and in its row, and the two must agree. The link is cleared because the linked
            // chat's messages are written into this same conversation.
            auto copy = std::make_shared<ChatRecord>(*chat);
            copy->id = *id;
            copy->row.set("id", Value(*id));
            copy->linked_chat = nullptr;
            target.insert_participants(copy, chat->participants, *source);
            // Read by plain SQL: some inputs lack the columns the message query needs.
            std::vector<MessageRecord> messages;
            // A chat with id 10 linked to chat 7 gives "10, 7", so one query fetches the messages
            // of both. The ids are integers, so joining them into the SQL is plain number text.
            std::string ids = std::to_string(chat->id);
            if (chat->linked_chat) ids += ", " + std::to_string(chat->linked_chat->id);
            // When the query gives no cursor, the list stays empty and the chat is copied without
            // messages.
            if (auto cursor = source->execute("SELECT * FROM Messages WHERE convo_id IN (" + ids + ")"))
                while (auto row = cursor->next()) {
                    MessageRecord m;
                    // Only the row is filled in; the other fields of the record keep their
                    // defaults.
                    m.row = std::move(*row);
                    messages.push_back(std::move(m));
                }
            // Counts what insert_messages reports, not what was handed to it, so the check after
            // the loop compares its report with the rows really stored.
            copied += static_cast<int64_t>(target.insert_messages(copy, messages, *source, chat).size());
        }
        EXPECT_EQ(query_value(target_path, "SELECT COUNT(*) FROM Messages").integer(), copied);
        EXPECT_EQ(test::read_file(file), before) << "the source was changed";

        auto chats = target.get_conversations({}, {}, {}, true);
        auto contacts = target.get_contacts({}, true);
        if (!chats.empty() || !contacts.empty()) target.delete_data(chats, contacts);
        EXPECT_EQ(query_value(target_path,
                              "SELECT COUNT(*) FROM Messages WHERE convo_id IN "
                              "(SELECT id FROM Conversations WHERE displayname IS NOT NULL)")
                      .integer(),
                  0);
        EXPECT_EQ(query_value(target_path, "SELECT COUNT(*) FROM Contacts").integer(), 0);
    }
}

// Call ids are read from the file and used to delete: text ids carrying SQL
// must reach only their own rows.
TEST_F(WriteCorpusTest, DeletingAChatDeletesExactlyItsCallsWhateverTheirIds) {
    fs::path file = test::corpus_file("calls-text-ids.db", dir.path());
    // Reads the file afresh at each call, so the same lambda serves before and after the deletion.
    // Ids from 93000 up mark the calls this test is about; the rest are only counted, to show they
    // stay.
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& row : query_rows(file, "SELECT id FROM Calls WHERE conv_dbid >= 93000 ORDER BY id"))
            out.push_back(row.get("id").text());
        return out;
    };
    int64_t others = query_value(file, "SELECT COUNT(*) FROM Calls WHERE conv_dbid < 93000").integer();
    ASSERT_EQ(ids().size(), 3u);
    {
        SkypeDatabase db(file);
        ChatPtr chat;
        for (const auto& c : db.get_conversations({}, {}, {}, true))
            if (c->id == 93000) chat = c;
        ASSERT_TRUE(chat);
        auto counts = db.delete_data({chat});
        EXPECT_EQ(counts["Calls"], 2);
    }
    // Two of the three calls went with the chat. The id left over reads like a piece of SQL:
    // pasted into a statement, it would close a bracket and add a condition naming 93002. It must
    // be treated as one whole value.
    EXPECT_EQ(ids(), (std::vector<std::string>{"1) OR id = ('93002'"}));
    EXPECT_EQ(query_value(file, "SELECT COUNT(*) FROM Calls WHERE conv_dbid < 93000").integer(), others);
    EXPECT_EQ(query_value(file, "SELECT COUNT(*) FROM Messages").integer(), 400);
}

// Paths and contents are checked first while the share folder lacks the files, then again with one
// file written. A path can therefore be returned for a file that does not exist yet, while its
// content cannot.
TEST_F(WriteCorpusTest, StoredFilesOutsideTheShareFolderCountAsMissing) {
    SkypeDatabase db(test::corpus_file("shared-files-escape.db", dir.path()));
    auto rows = db.execute("SELECT msg_id, filepath FROM _shared_files_ ORDER BY id")->fetch_all();
    ASSERT_EQ(rows.size(), 5u);
    fs::path share = db.get_share_path();
    for (const auto& row : rows) {
        std::string filepath = row.get("filepath").text();
        int64_t id = row.get("msg_id").integer();
        SCOPED_TRACE(filepath);
        EXPECT_FALSE(db.get_shared_file_content(id));
        auto path = db.get_shared_file_path(id);
        // Backslashes and the colon do not separate folders on POSIX systems, so the Windows path
        // is a single file name and stays directly inside the share folder.
        bool plain =
            filepath == "fine.png" || filepath == "C:\\Windows\\win.ini";  // a name like any other here
        EXPECT_EQ(path.has_value(), plain);
        if (path) {
            EXPECT_EQ(path->parent_path(), share);
        }
    }
    // "/etc/passwd" exists, but never counts as a stored file.
    test::write_file(share / "fine.png", "png bytes");
    // Of the five rows only fine.png now has a file in the folder. It is the last row by id, hence
    // rows[4] below.
    EXPECT_EQ(db.get_shared_files_count(), 1);
    EXPECT_EQ(db.get_shared_file_content(rows[4].get("msg_id").integer()), "png bytes");
}

TEST_F(WriteCorpusTest, TablesWithNamesThatNeedQuotesAreWrittenAndKeepTheirNeighbours) {
    fs::path file = test::corpus_file("quoted-names.db", dir.path());
    SkypeDatabase db(file);
    db.ensure_schema();

    const std::string odd = "odd \"name\" table";
    auto rows = db.get_table_rows(odd);
    ASSERT_EQ(rows.size(), 2u);
    // The edit is made on a copy because update_row takes both the new values and the old row.
    Row changed = rows[0];
    changed.set("my col", Value("ONE"));
    changed.set("😀", Value("grin"));
    EXPECT_FALSE(db.update_row(odd, changed, rows[0]));  // no key: only a row id addresses a row
    // A double quote inside a quoted name is written twice. The row id has to be looked up now,
    // while "my col" still holds 'one'.
    auto rowid = db.execute("SELECT ROWID AS r FROM \"odd \"\"name\"\" table\" WHERE \"my col\" = 'one'")
                     ->next()
                     ->get("r")
                     .integer();
    EXPECT_TRUE(db.update_row(odd, changed, rows[0], rowid));
    EXPECT_TRUE(db.insert_row(odd, changed));

    const std::string drop = "x; DROP TABLE Messages; --";
    Row quote = db.get_table_rows(drop)[0];
    // Here the update succeeds without a row id, unlike in the table above. The deletion is then
    // given the changed row, which is what the table holds by that time.
    Row quote_changed = quote;
    quote_changed.set("'", Value("changed"));
    EXPECT_TRUE(db.update_row(drop, quote_changed, quote));
    EXPECT_TRUE(db.delete_row(drop, quote_changed));

    Row cyrillic;
    cyrillic.set("столбец", Value("ещё"));
    EXPECT_TRUE(db.insert_row("Таблица", cyrillic));

    // The two matches are the row updated by its row id and the second one inserted with the same
    // values.
    EXPECT_EQ(query_value(file,
                          "SELECT COUNT(*) FROM \"odd \"\"name\"\" table\" WHERE \"my col\" = 'ONE' "
                          "AND \"😀\" = 'grin'")
                  .integer(),
              2);
    EXPECT_EQ(query_value(file, "SELECT COUNT(*) FROM \"x; DROP TABLE Messages; --\"").integer(), 0);
    EXPECT_EQ(query_value(file, "SELECT COUNT(*) FROM \"Таблица\"").integer(), 2);
    // Still 400, so the table name containing DROP TABLE Messages was never run as a statement.
    EXPECT_EQ(query_value(file, "SELECT COUNT(*) FROM Messages").integer(), 400);
}

}  // namespace
}  // namespace parlaverse
