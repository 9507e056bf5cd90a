#include <gtest/gtest.h>

#include "db/write_fixture.h"

namespace parlaverse {
namespace {

using test::WriteTest;

// A source with two chats; the target's Messages table refuses the body
// "bad", so a copy of chat 6 fails on its second message.
const char* SOURCE = R"(
INSERT INTO Accounts (id, skypename) VALUES (1, 'me');
INSERT INTO Conversations (id, identity, type, displayname) VALUES (5, 'alice', 1, 'Alice'), (6, 'bob', 1, 'Bob');
INSERT INTO Messages (id, convo_id, type, author, timestamp, body_xml) VALUES
  (10, 5, 61, 'alice', 100, 'one'), (11, 5, 61, 'me', 200, 'two'),
  (12, 6, 61, 'bob', 300, 'three'), (13, 6, 61, 'bob', 400, 'bad');
)";

class WriteGroupTest : public WriteTest {
protected:
    void SetUp() override {
        WriteTest::SetUp();
        source = make_db("source.db", SOURCE);
        target_path = make_file("target.db", "",
                                std::string(create_statement("accounts").value()) + ";" +
                                    std::string(create_statement("conversations").value()) + ";" +
                                    "CREATE TABLE Messages (id INTEGER PRIMARY KEY, convo_id INTEGER, "
                                    "author TEXT, timestamp INTEGER, type INTEGER, "
                                    "body_xml TEXT CHECK (body_xml != 'bad'))");
        target = std::make_unique<SkypeDatabase>(target_path);
    }

    ChatPtr source_chat(int64_t id) {
        for (const auto& c : source->get_conversations())
            if (c->id == id) return c;
        return nullptr;
    }

    /// Copies the source chat and its messages as a merge does; the new chat.
    ChatPtr copy_chat(int64_t id, std::vector<int64_t> messages) {
        ChatPtr from = source_chat(id);
        auto chat = std::make_shared<ChatRecord>(*from);
        chat->id = target->insert_conversation(from, *source).value();
        target->insert_messages(chat, std::move(messages), *source, from);
        return chat;
    }

    int64_t committed(const std::string& sql) { return query_value(target_path, sql).integer(); }

    std::unique_ptr<SkypeDatabase> source;
    std::filesystem::path target_path;
    std::unique_ptr<SkypeDatabase> target;
};

TEST_F(WriteGroupTest, AFailedOperationRollsBackAloneAndTheGroupCommitsTheRest) {
    {
        SkypeDatabase::WriteGroup group(*target);
        copy_chat(5, {10, 11});
        EXPECT_THROW(copy_chat(6, {12, 13}), Error);
        // Nothing is lasting before the group commits, and the group's
        // transaction survives the failed operation.
        EXPECT_TRUE(target->connection().in_transaction());
        EXPECT_EQ(committed("SELECT COUNT(*) FROM Messages"), 0);
        group.commit();
    }
    EXPECT_FALSE(target->connection().in_transaction());
    // The first chat whole, the failed copy's message "three" gone; its
    // conversation row, written by an operation that succeeded, stays.
    EXPECT_EQ(committed("SELECT COUNT(*) FROM Messages"), 2);
    EXPECT_EQ(committed("SELECT COUNT(*) FROM Messages WHERE body_xml = 'three'"), 0);
    EXPECT_EQ(committed("SELECT COUNT(*) FROM Conversations"), 2);
    EXPECT_EQ(committed("SELECT COUNT(*) FROM Accounts"), 1);
    // Later operations commit on their own again.
    target->set_internal_option("After", Value("1"));
    EXPECT_EQ(query_value(target_path, "SELECT value FROM _options_").text(), "1");
}

TEST_F(WriteGroupTest, AGroupEndedWithoutCommitLeavesNothingForALaterCommit) {
    {
        SkypeDatabase::WriteGroup group(*target);
        copy_chat(5, {10, 11});
        target->execute_action("INSERT INTO Messages (body_xml) VALUES ('action')");  // no commit of its own
        EXPECT_TRUE(target->connection().in_transaction());
    }
    EXPECT_FALSE(target->connection().in_transaction());
    EXPECT_FALSE(target->account());  // the cached account was read again
    target->set_internal_option("Unrelated", Value("1"));
    EXPECT_EQ(committed("SELECT COUNT(*) FROM Messages"), 0);
    EXPECT_EQ(committed("SELECT COUNT(*) FROM Conversations"), 0);
    EXPECT_EQ(committed("SELECT COUNT(*) FROM Accounts"), 0);
}

TEST_F(WriteGroupTest, OperationsAreRefusedOnceTheGroupsTransactionIsGone) {
    SkypeDatabase::WriteGroup group(*target);
    copy_chat(5, {10});
    // As SQLite does after a failure it cannot undo by statement.
    target->connection().exec("ROLLBACK");
    EXPECT_THROW(copy_chat(5, {11}), Error);
    EXPECT_THROW(group.commit(), Error);
    EXPECT_EQ(committed("SELECT COUNT(*) FROM Messages"), 0);
}

}  // namespace
}  // namespace parlaverse
