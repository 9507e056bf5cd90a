/*
 * Writes Skype export archives as JSON or TAR into a temporary folder, has SkypeExport import them
 * into SQLite databases, and checks the rows, log lines and progress counts that come out. Most
 * tests build the archive from small JSON helpers, pass it through one import helper and then
 * query the database over a read-only connection of its own. Tests that end in an error, or that
 * need the reader while it is open, call the reader directly. The last test hands readers to a
 * worker thread and collects its posts in a locked queue.
 */
#include "live/skype_export.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>

#include "core/conf.h"
#include "core/error.h"
#include "core/json.h"
#include "core/log.h"
#include "db/sqlite.h"
#include "identifiers/identifiers.h"
#include "live/archive_thread.h"
#include "support/fixtures.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse::live {
namespace {

using identifiers::id_to_identity;
using identifiers::make_message_ids;
using test::TempDir;

// A TAR of the members given, in order.
void write_tar(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    // ASSERT_EQ can stand only in a function that returns void, so this helper has no result. A
    // failure leaves the helper, while the calling test goes on.
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& [name, bytes] : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // A TAR header precedes its data and states the length, so the size has to be set before
        // the header is written.
        archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
        archive_write_data(a, bytes.data(), bytes.size());
        archive_entry_free(e);
    }
    // Closing writes out what is pending and the end of the archive, so the file can be read only
    // after this.
    archive_write_close(a);
    archive_write_free(a);
}

// Opens a connection for this one query and fetches all rows before it closes, so the result
// doesn't depend on an open database. Callers let the importing reader go first.
std::vector<Row> query(const fs::path& db, const std::string& sql) {
    Connection c(db, Connection::Mode::ReadOnly);
    return c.execute(sql).fetch_all();
}

// Takes the first column of the first row. A query without rows makes at(0) throw, which fails the
// test instead of passing as zero.
int64_t scalar(const fs::path& db, const std::string& sql) {
    return query(db, sql).at(0).values().at(0).integer();
}

// The default time is 1577934245678 in milliseconds, which the expected timestamps below build on.
// Properties start as null and tests that need an edit or delete time replace them. The order of
// the keys matters, as the importer reads them in the order they are written.
Json message(const std::string& id, const std::string& from, const std::string& content,
             const std::string& type = "Text", const std::string& time = "2020-01-02T03:04:05.678Z") {
    return Json{{"id", id},
                {"from", from},
                {"content", content},
                {"originalarrivaltime", time},
                {"messagetype", type},
                {"properties", nullptr}};
}

// The account is always 8:me, which the database holds as "me", without the prefix.
Json archive_of(const Json& conversations) {
    return Json{
        {"userId", "8:me"}, {"exportDate", "2020-02-02T00:00:00.000Z"}, {"conversations", conversations}};
}

// Reads an archive into a new database beside it; the log lines in log.
struct Imported {
    fs::path db;
    std::string log;
    // One entry for each progress call, in order, so back() holds the last counts reported.
    std::vector<std::map<std::string, int64_t>> counts;
};

// Always writes to out.db in the given folder. A test that imports twice has to move the first
// database away before the second call.
Imported import(const TempDir& dir, const fs::path& archive, const ExportProgress& progress = nullptr) {
    Imported out;
    out.db = dir / "out.db";
    // Starts from an empty log, so that the text returned belongs to this import alone.
    fs::remove(dir / "log.txt");
    log::add_file_handler(dir / "log.txt");
    {
        // The reader lives in a block of its own, so it is gone before the log is read and before
        // the caller queries the database.
        SkypeExport db(archive, out.db);
        db.export_read([&](const WorkRecord& record) {
            // Counts are stored before the caller's callback is asked, so a call that is refused
            // still leaves its counts as the last entry.
            out.counts.push_back(*record.get<std::map<std::string, int64_t>>("counts"));
            return progress ? progress(record) : true;
        });
        // Holds after a refused import too: a reading that was stopped early still counts as read.
        EXPECT_TRUE(db.is_read());
    }
    // Flush comes first, so that lines still waiting reach the file before its handler is removed
    // and the text is read.
    log::flush();
    log::remove_handlers();
    out.log = test::read_file(dir / "log.txt");
    return out;
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override { conf::reset(); }
    // GoogleTest builds a new fixture object for each test, so fixed names such as out.db don't
    // meet those of another test.
    TempDir dir;
};

// Imports the same generated content once from the TAR and once from the bare messages.json,
// checks both databases against the known totals, then compares their message rows with each
// other.
TEST_F(ExportTest, TheGeneratedArchiveImportsAsTheServiceWroteIt) {
    auto gen = test::run_generator(
        {"-o", (dir / "gen.db").string(), "--export-archive", (dir / "arch").string(), "-q"});
    ASSERT_EQ(gen.status, 0) << gen.err;
    fs::path json_path = dir / "arch" / "messages.json";
    Json source = Json::parse(test::read_file(json_path));

    // The account is looked up straight from the TAR, before any import, and compared with the
    // userId in the JSON rather than with a fixed name.
    EXPECT_EQ(export_get_account(dir / "arch" / "export.tar"),
              id_to_identity(source["userId"].get<std::string>()));
    auto tar = import(dir, dir / "arch" / "export.tar");
    // The second import writes to out.db again, so the first result moves away. The share folder
    // is named after its database, with " files" appended, and has to move along for the file
    // check in the loop to find it.
    fs::rename(tar.db, dir / "tar.db");
    fs::rename(dir / "out.db files", dir / "tar.db files");
    auto plain = import(dir, json_path);

    // What the generator's archive of seed 1 holds: 21 conversations, one of
    // them the service's call log (never imported); 364 messages of kinds
    // that are kept (the history-disclosure notices are not), whose edit
    // versions fold into 355 messages, 2 of them deleted; 17 media files,
    // one per shared file.
    const int64_t chats = 20, messages = 355, deleted = 2, media = 17;
    for (const fs::path& db : {dir / "tar.db", plain.db}) {
        SCOPED_TRACE(db.string());
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM conversations"), chats);
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM messages"), messages);
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM conversations WHERE identity LIKE '48:%'"), 0);
        // A deleted message keeps its row, with an empty body and the time of deletion as its
        // edited time.
        EXPECT_EQ(
            scalar(db, "SELECT COUNT(*) FROM messages WHERE edited_timestamp IS NOT NULL AND body_xml = ''"),
            deleted);
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM _shared_files_"), media);
        // Every chat has its account participant; every author is a participant of the chat.
        EXPECT_EQ(
            scalar(db,
                   "SELECT COUNT(*) FROM conversations c WHERE NOT EXISTS (SELECT 1 FROM participants p "
                   "WHERE p.convo_id = c.id AND p.identity = 'giorgos.papadopoulos')"),
            0);
        EXPECT_EQ(scalar(db,
                         "SELECT COUNT(*) FROM messages m WHERE NOT EXISTS (SELECT 1 FROM participants p "
                         "WHERE p.convo_id = m.convo_id AND p.identity = m.author)"),
                  0);
        // SQLite divides integers without a remainder, so 1577934245678 milliseconds must stand
        // beside 1577934245 seconds.
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM messages WHERE timestamp != timestamp__ms / 1000"), 0);
        // Equal counts show that each file message with a body starts with the files element.
        // Messages with an empty body are left out, since deletion empties it.
        EXPECT_EQ(
            scalar(db, "SELECT COUNT(*) FROM messages WHERE type = 68 AND body_xml LIKE '<files><file %'"),
            scalar(db, "SELECT COUNT(*) FROM messages WHERE type = 68 AND body_xml != ''"));
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM messages WHERE type IN (30, 39) AND chatmsg_type = 18"),
                  scalar(db, "SELECT COUNT(*) FROM messages WHERE type IN (30, 39)"));
        // Each shared file lies in the share folder.
        for (const auto& row : query(db, "SELECT filepath FROM _shared_files_"))
            EXPECT_TRUE(fs::is_regular_file(fs::path(db.string() + " files") / row.get("filepath").text()));
    }
    // Both forms give the same rows.
    const std::string rows =
        "SELECT convo_id, pk_id, hex(guid), author, body_xml, timestamp__ms, edited_timestamp, "
        "type, chatmsg_type, identities FROM messages ORDER BY id";
    // Rows are compared in the order of their ids, so the two forms must also have stored the
    // messages in the same sequence. The guid is turned into hex text for the comparison.
    EXPECT_EQ(query(dir / "tar.db", rows), query(plain.db, rows));
    // Progress came at every new chat and every 10 messages, and ended with the final counts.
    ASSERT_FALSE(plain.counts.empty());
    EXPECT_EQ(plain.counts.back().at("chats"), chats);
    EXPECT_EQ(plain.counts.back().at("messages"), messages);
    EXPECT_EQ(plain.counts.back().at("shared_files"), media);
}

// Puts many small cases into one archive of three chats. The single chat gives two message rows
// and the group six, and the checks by index below count on that order.
TEST_F(ExportTest, TheEdgeCasesOfTheArchiveEndAsTheServiceMeant) {
    Json conversations = Json::array();
    // The service's call log chat leaves nothing behind.
    conversations.push_back({{"id", "48:calllogs"},
                             {"displayName", nullptr},
                             {"threadProperties", nullptr},
                             {"MessageList", Json::array({message("1", "8:me", "call log")})}});
    // A single chat where only the account speaks still has its partner.
    Json deleted = message("20", "8:me", "");
    // The delete time in milliseconds comes back as 1577934300 seconds in edited_timestamp.
    deleted["properties"] = {{"deletetime", "1577934300000"}};
    // Assigning to the existing key would leave it in its old place. Erasing it and adding it
    // again puts the content after the properties, which is the order this case is about.
    deleted.erase("content");
    deleted["content"] = "kept after deletion";  // content after deletetime wins
    Json three = Json::array();
    // Lists the newest version first: ids 33, 32 and 31 with edit times 3, 2 and 1 seconds after
    // arrival. Author and arrival time are the same in all three, while id, body and edit time
    // differ.
    for (int v = 3; v >= 1; --v) {
        Json m = message(std::to_string(30 + v), "8:bob", "version " + std::to_string(v));
        m["properties"] = {{"edittime", std::to_string(1577934245678 + v * 1000)}};
        m["displayName"] = "Bob B.";
        three.push_back(m);
    }
    // The last message is of an unknown kind and leaves no row, which is why the third row checked
    // below already belongs to the group.
    Json single_list = Json::array({message("10", "8:me", "hello", "Text", "2020-01-02T03:04:05Z"), deleted,
                                    message("11", "8:me", "what is this", "Some/NewKind")});
    conversations.push_back({{"id", "8:bob"},
                             {"displayName", "Bob"},
                             {"threadProperties", nullptr},
                             {"MessageList", single_list}});
    // A group with members, a topic, an unknown member and message versions.
    Json group_list = three;
    group_list.push_back(message("40", "8:carol",
                                 "<topicupdate><initiator>8:carol</initiator>"
                                 "<value>New topic</value></topicupdate>",
                                 "ThreadActivity/TopicUpdate"));
    // Here the initiator is also the target, so it is stored as leaving, with chatmsg_type 4. The
    // next message names another target and becomes a removal, with chatmsg_type 11.
    group_list.push_back(message("41", "8:carol",
                                 "<deletemember><initiator>8:carol</initiator>"
                                 "<target>8:carol</target></deletemember>",
                                 "ThreadActivity/DeleteMember"));
    group_list.push_back(message("42", "8:dave",
                                 "<deletemember><initiator>8:dave</initiator>"
                                 "<target>8:bob</target></deletemember>",
                                 "ThreadActivity/DeleteMember"));
    // The file name holds raw angle brackets inside an attribute, which strict XML forbids. The
    // importer must still read it, and must escape the name in the body it writes.
    group_list.push_back(
        message("43", "8:carol",
                "<URIObject type=\"File.1\" uri=\"https://api.asm.skype.com/v1/objects/0-x\" "
                "url=\"https://api.asm.skype.com/v1/objects/0-x\"><OriginalName v=\"a<b>.txt\"/>"
                "<FileSize v=\"12\"/></URIObject>",
                "RichText/Media_GenericFile"));
    group_list.push_back(
        message("44", "8:carol", "<ended/><partlist type=\"ended\"></partlist>", "Event/Call"));
    // The members value is a string that itself holds JSON, so it is parsed a second time. Carol
    // and Dave are missing from it on purpose and have to become participants by having written
    // messages.
    conversations.push_back(
        {{"id", "19:abc@thread.skype"},
         {"displayName", nullptr},
         {"threadProperties", {{"topic", "Old topic"}, {"members", "[\"8:me\", \"8:bob\", \"28:bot\"]"}}},
         {"MessageList", group_list}});
    test::write_file(dir / "messages.json", archive_of(conversations).dump());

    auto out = import(dir, dir / "messages.json");
    auto chats =
        query(out.db, "SELECT id, identity, type, displayname, meta_topic FROM conversations ORDER BY id");
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[0].get("identity").text(), "bob");
    EXPECT_EQ(chats[0].get("type").integer(), 1);
    EXPECT_EQ(chats[1].get("identity").text(), "19:abc@thread.skype");
    EXPECT_EQ(chats[1].get("type").integer(), 2);
    // The chat keeps the topic from its thread properties, although a later message in it changes
    // the topic to "New topic".
    EXPECT_EQ(chats[1].get("displayname").text(), "Old topic");
    EXPECT_EQ(scalar(out.db, "SELECT COUNT(*) FROM messages WHERE body_xml = 'call log'"), 0);

    // Collects into a set, so the checks don't depend on the order in which participants were
    // added.
    auto participants = [&](int64_t convo) {
        std::set<std::string> ids;
        for (const auto& r :
             query(out.db, "SELECT identity FROM participants WHERE convo_id = " + std::to_string(convo)))
            ids.insert(r.get("identity").text());
        return ids;
    };
    EXPECT_EQ(participants(chats[0].get("id").integer()), (std::set<std::string>{"me", "bob"}));
    // The 8: prefix is dropped from identities, while 28:bot keeps its own.
    EXPECT_EQ(participants(chats[1].get("id").integer()),
              (std::set<std::string>{"me", "bob", "28:bot", "carol", "dave"}));
    auto contacts = query(out.db, "SELECT skypename, displayname, type FROM contacts ORDER BY skypename");
    ASSERT_EQ(contacts.size(), 4u);  // 28:bot, bob, carol, dave; the account is no contact
    EXPECT_EQ(contacts[0].get("type").integer(), 10);
    EXPECT_EQ(contacts[1].get("displayname").text(), "Bob");  // the single chat's name came first

    // Ids follow the order of reading: two rows from the single chat, then the folded versions,
    // the topic, the two member changes, the file and the call.
    auto messages = query(out.db, "SELECT * FROM messages ORDER BY id");
    ASSERT_EQ(messages.size(), 8u);
    EXPECT_EQ(messages[0].get("timestamp__ms").integer(), 1577934245000);  // no fraction: a whole second
    EXPECT_EQ(messages[0].get("dialog_partner").text(), "bob");
    EXPECT_EQ(messages[1].get("body_xml").text(), "kept after deletion");
    EXPECT_EQ(messages[1].get("edited_timestamp").integer(), 1577934300);
    // Three versions, one row: the first listed body, the last version's ids.
    EXPECT_EQ(messages[2].get("body_xml").text(), "version 3");
    EXPECT_EQ(messages[2].get("pk_id").integer(), 31);
    EXPECT_EQ(messages[2].get("guid"), Value::blob(make_message_ids("31").guid));
    EXPECT_EQ(messages[2].get("edited_by").text(), "bob");
    EXPECT_EQ(messages[3].get("type").integer(), 2);
    EXPECT_EQ(messages[3].get("body_xml").text(), "New topic");
    EXPECT_EQ(messages[4].get("chatmsg_type").integer(), 4);  // left by themself
    EXPECT_EQ(messages[4].get("type").integer(), 13);
    EXPECT_EQ(messages[5].get("chatmsg_type").integer(), 11);  // removed by another
    EXPECT_EQ(messages[5].get("identities").text(), "bob");
    EXPECT_EQ(messages[6].get("body_xml").text(),
              "<files><file index=\"0\" size=\"12\" url=\"https://api.asm.skype.com/v1/objects/0-x\">"
              "a&lt;b&gt;.txt</file></files>");
    EXPECT_EQ(messages[7].get("type").integer(), 39);
    EXPECT_EQ(out.counts.back().at("chats"), 2);
    EXPECT_EQ(out.counts.back().at("messages"), 8);
    // A JSON file brings no media, so the count is absent altogether rather than zero, even though
    // one message shares a file.
    EXPECT_EQ(out.counts.back().count("shared_files"), 0u);
}

// Each bad value sits in a chat or message of its own, so that its effect can be told apart: an
// unreadable id or member list drops the whole chat, an unreadable field drops its message, and
// reading goes on with the next.
TEST_F(ExportTest, UnreadableValuesSkipTheirChatOrMessageWithALogLineInReadingOrder) {
    Json bad_time = message("2", "8:bob", "x", "Text", "last tuesday");
    Json no_topic = message("6", "8:bob", "<topicupdate/>", "ThreadActivity/TopicUpdate");
    Json bad_edit = message("3", "8:bob", "y");
    // An unreadable edit time costs the whole message, not just the time: the body "y" isn't among
    // the text rows below.
    bad_edit["properties"] = {{"edittime", "soon"}};
    Json bad_author = message("4", "8:bob", "z");
    bad_author["from"] = 5;
    // Message keys in another order than the service writes them.
    Json reordered = {{"properties", nullptr},
                      {"messagetype", "Text"},
                      {"content", "fine"},
                      {"from", "8:bob"},
                      {"originalarrivaltime", "2020-01-02T03:04:05.000Z"},
                      {"id", "5"}};
    Json conversations = Json::array({
        {{"id", 42}, {"MessageList", Json::array({message("1", "8:bob", "lost")})}},
        {{"id", "19:g@thread.skype"},
         {"threadProperties", {{"members", "not json"}}},
         {"MessageList", Json::array({message("1", "8:bob", "lost")})}},
        {{"id", "8:bob"},
         {"MessageList", Json::array({bad_time, no_topic, bad_edit, bad_author, reordered})}},
    });
    test::write_file(dir / "messages.json", archive_of(conversations).dump());
    auto out = import(dir, dir / "messages.json");
    // Chat 42 and the group with unreadable members leave no row, which leaves the chat with bob.
    EXPECT_EQ(scalar(out.db, "SELECT COUNT(*) FROM conversations"), 1);
    auto rows = query(out.db, "SELECT body_xml FROM messages WHERE type = 61");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("body_xml").text(), "fine");
    // Lines about chats, about values and about making rows come from
    // different threads, yet in the order the archive holds their causes.
    size_t last = 0;
    // The list follows the archive: the two bad chats first, then bad_time, no_topic, bad_edit and
    // bad_author as they stand in the third chat.
    for (const char* line :
         {"Error parsing chat identity 42 for ", "Error parsing chat members from 'not json' for ",
          "Error parsing message timestamp 'last tuesday' for chat bob.",
          "Error parsing topic from <topicupdate/>.",
          "Error parsing message edited timestamp 'soon' for chat bob.",
          "Error parsing message author 5 for chat bob."}) {
        // Searching from the previous hit onward is what checks the order, as a line logged too
        // early is no longer found. After a miss the position stays, so the remaining lines are
        // still checked.
        size_t at = out.log.find(line, last);
        EXPECT_NE(at, std::string::npos) << line << "\n" << out.log;
        if (at != std::string::npos) last = at;
    }
}

// Cuts the JSON inside the second chat and checks that the error names its cause, while the first
// chat's message and both chat identities stay in the database.
TEST_F(ExportTest, BrokenJsonEndsWithAClearErrorAndKeepsWhatWasRead) {
    Json conversations = Json::array({
        {{"id", "8:bob"}, {"MessageList", Json::array({message("1", "8:bob", "first")})}},
        {{"id", "8:carol"}, {"MessageList", Json::array({message("2", "8:carol", "second")})}},
    });
    std::string text = archive_of(conversations).dump();
    // Adding 8, the length of "second" with its two quotes, cuts right after the content value.
    // The message, its list and the archive are all left open.
    test::write_file(dir / "messages.json", text.substr(0, text.find("\"second\"") + 8));
    fs::path db_path = dir / "out.db";
    {
        SkypeExport db(dir / "messages.json", db_path);
        try {
            db.export_read();
            FAIL() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), "JSONDecodeError");
            EXPECT_NE(std::string(e.what()).find("unexpected end of input"), std::string::npos) << e.what();
        }
        // A reading that ended in an error also counts as read.
        EXPECT_TRUE(db.is_read());
    }
    EXPECT_EQ(scalar(db_path, "SELECT COUNT(*) FROM messages WHERE body_xml = 'first'"), 1);
    // The chat being read when the file ended keeps its identity.
    EXPECT_EQ(scalar(db_path, "SELECT COUNT(*) FROM conversations WHERE identity IN ('bob', 'carol')"), 2);

    // A TAR without messages.json is read as JSON, and is none.
    write_tar(dir / "empty.tar", {{"other.json", "{}"}});
    SkypeExport db(dir / "empty.tar", dir / "empty.db");
    EXPECT_THROW(db.export_read(), Error);
    EXPECT_THROW(export_get_account(dir / "empty.tar"), Error);
    EXPECT_THROW(export_get_account(dir / "missing.json"), Error);
}

// Five messages each point to a media file by its id, and two of them end up stored. The others
// have metadata that isn't JSON, metadata without a media file, or files in a subfolder of media.
TEST_F(ExportTest, MediaNamesFromTheArchiveNeverLeaveTheShareFolder) {
    auto share = [](const std::string& docid) {
        return "<URIObject type=\"Picture.1\" uri=\"https://api.asm.skype.com/v1/objects/" + docid +
               "\"><OriginalName v=\"p.png\"/></URIObject>";
    };
    Json list = Json::array({
        message("1", "8:bob", share("0-good-00000000000000000000"), "RichText/UriObject"),
        message("2", "8:bob", share("0-escape-00000000000000000000"), "RichText/UriObject"),
        message("3", "8:bob", share("0-notjson-00000000000000000000"), "RichText/UriObject"),
        message("4", "8:bob", share("0-missing-00000000000000000000"), "RichText/UriObject"),
        message("5", "8:bob", share("0-nested-00000000000000000000"), "RichText/UriObject"),
    });
    std::string json = archive_of(Json::array({{{"id", "8:bob"}, {"MessageList", list}}})).dump();
    // Each media file comes as a pair: a JSON member with its name and type, then the bytes under
    // the same id. The last two members have paths that lead out of the archive's folder, and no
    // message refers to them.
    write_tar(dir / "export.tar",
              {{"messages.json", json},
               {"media/0-good-00000000000000000000.json",
                R"({"filename": "good.png", "contents": {"1": {"type": "image/png"}}})"},
               {"media/0-good-00000000000000000000.1.png", "PNGDATA"},
               {"media/0-escape-00000000000000000000.json",
                R"({"filename": "../../../escaped.txt", "contents": {}})"},
               {"media/0-escape-00000000000000000000.1.txt", "escape"},
               {"media/0-notjson-00000000000000000000.json", "{not json"},
               {"media/0-notjson-00000000000000000000.1.png", "x"},
               {"media/0-missing-00000000000000000000.json", R"({"filename": "m.png"})"},
               {"media/sub/0-nested-00000000000000000000.json", R"({"filename": "n.png"})"},
               {"media/sub/0-nested-00000000000000000000.1.png", "n"},
               {"media/../../0-outside-00000000000000000000.1.png", "o"},
               {"/tmp/0-absolute-00000000000000000000.1.png", "a"}});
    auto out = import(dir, dir / "export.tar");
    // Ordering by message puts the good file first and the one with the climbing name second.
    auto files = query(out.db, "SELECT filename, filepath, mimetype FROM _shared_files_ ORDER BY msg_id");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].get("filename").text(), "good.png");
    EXPECT_EQ(files[0].get("mimetype").text(), "image/png");
    EXPECT_EQ(test::read_file(fs::path(out.db.string() + " files") / files[0].get("filepath").text()),
              "PNGDATA");
    // An empty parent means the stored path is a bare name. The file is kept with its bytes, but
    // the folders in "../../../escaped.txt" have no say in where it goes.
    EXPECT_EQ(fs::path(files[1].get("filepath").text()).parent_path(), fs::path());
    EXPECT_EQ(test::read_file(fs::path(out.db.string() + " files") / files[1].get("filepath").text()),
              "escape");
    EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escaped.txt"));
    EXPECT_EQ(out.counts.back().at("shared_files"), 2);
}

TEST_F(ExportTest, AProgressRefusalEndsTheReadingAfterTheCurrentChat) {
    Json conversations = Json::array();
    for (int c = 0; c < 3; ++c) {
        Json list = Json::array();
        for (int m = 0; m < 15; ++m)
            list.push_back(message(std::to_string(c * 100 + m), "8:bob" + std::to_string(c), "m"));
        conversations.push_back({{"id", "8:bob" + std::to_string(c)}, {"MessageList", list}});
    }
    test::write_file(dir / "messages.json", archive_of(conversations).dump());
    auto out = import(dir, dir / "messages.json", [](const WorkRecord& record) {
        // Refuses at the first report of 20 or more. With 15 messages in each chat, that is five
        // messages into the second one, so 20 messages and two chats are stored and the third is
        // never reached.
        return record.get<std::map<std::string, int64_t>>("counts")->at("messages") < 20;
    });
    EXPECT_EQ(scalar(out.db, "SELECT COUNT(*) FROM conversations WHERE identity IS NOT NULL"), 2);
    EXPECT_EQ(scalar(out.db, "SELECT COUNT(*) FROM messages"), 20);
    EXPECT_EQ(out.counts.back().at("messages"), 20);
}

// More messages than the reading thread may hold ahead of the writing one,
// so that each ending meets a reading thread that is ahead of the writer,
// or waiting for room: a break in the JSON, a progress refusal and a
// failing progress callback all end both threads and keep what was written.
TEST_F(ExportTest, EndingsMidArchiveStopBothThreadsAndKeepWhatWasWritten) {
    Json conversations = Json::array();
    for (int c = 0; c < 4; ++c) {
        Json list = Json::array();
        for (int m = 0; m < 2000; ++m)
            list.push_back(message(std::to_string(c) + "-" + std::to_string(m), "8:bob", "m"));
        conversations.push_back({{"id", "8:bob" + std::to_string(c)}, {"MessageList", list}});
    }
    std::string text = archive_of(conversations).dump();
    test::write_file(dir / "whole.json", text);
    // Cuts before the id of message 1500 in the fourth chat. The messages complete up to there are
    // 3 times 2000 plus 1500, the 7500 the first case expects.
    test::write_file(dir / "broken.json", text.substr(0, text.find("\"3-1500\"")));

    struct Case {
        const char* file;
        // Zero means the callback never stops the import. The value 3000 is a multiple of the 10
        // messages between reports, so a report lands on it exactly.
        int64_t stop_at;  // messages written when the callback refuses or throws
        bool throws;
        const char* error;  // the kind export_read throws, if any
        int64_t messages;
    } cases[] = {
        {"broken.json", 0, false, "JSONDecodeError", 7500},
        {"whole.json", 3000, false, nullptr, 3000},
        {"whole.json", 3000, true, "ValueError", 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.stop_at));
        fs::path db_path = dir / "out.db";
        // All cases use the same path, so the rows of the case before have to go first.
        fs::remove(db_path);
        int64_t last = 0;
        std::string error;
        {
            SkypeExport db(dir / c.file, db_path);
            try {
                db.export_read([&](const WorkRecord& record) {
                    // Noted before the throw or refusal, so the check after the import sees the
                    // count at which the callback ended it.
                    last = record.get<std::map<std::string, int64_t>>("counts")->at("messages");
                    if (c.stop_at && last >= c.stop_at && c.throws) throw Error("ValueError", "enough");
                    return !c.stop_at || last < c.stop_at;
                });
            } catch (const Error& e) {
                // An error thrown in the callback comes out of export_read with its own kind. A
                // refusal throws nothing, so the text stays empty.
                error = e.kind();
            }
        }
        EXPECT_EQ(error, c.error ? c.error : "");
        EXPECT_EQ(scalar(db_path, "SELECT COUNT(*) FROM messages"), c.messages);
        if (c.stop_at) {
            EXPECT_EQ(last, c.stop_at);
        }
    }
}

TEST_F(ExportTest, ATemporaryDatabaseLivesWhileTheReaderIsOpen) {
    test::write_file(dir / "messages.json", archive_of(Json::array()).dump());
    fs::path path;
    {
        // Without a database path the reader makes a temporary one. Its name and size are those of
        // the archive, while filename() gives the database.
        SkypeExport db(dir / "messages.json");
        path = db.filename();
        EXPECT_TRUE(db.is_temporary());
        EXPECT_EQ(db.str(), (dir / "messages.json").string());
        EXPECT_EQ(db.filesize(), static_cast<int64_t>(fs::file_size(dir / "messages.json")));
        EXPECT_EQ(fs::path(path).extension(), ".db");
        db.export_read();
        EXPECT_EQ(db.id(), "me");
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));

    // Held as the database it is, it still removes its temporary file.
    std::unique_ptr<SkypeDatabase> base = std::make_unique<SkypeExport>(dir / "messages.json");
    path = base->filename();
    EXPECT_EQ(base->str(), (dir / "messages.json").string());
    // An explicit close must remove the file while the object still exists. The second reader
    // below is destroyed without a close, so there the removal has to come from the destructor,
    // reached through the base type.
    base->close();
    EXPECT_FALSE(fs::exists(path));
    base = std::make_unique<SkypeExport>(dir / "messages.json");
    path = base->filename();
    base.reset();
    EXPECT_FALSE(fs::exists(path));
}

// A database that takes no more rows fails the import; one unreadable
// message does not (see UnreadableValues... above).
TEST_F(ExportTest, AFileThatTakesNoMoreRowsEndsTheImportWithItsError) {
    Json list = Json::array();
    // About 600,000 bytes of text, more than four further pages can hold even at SQLite's largest
    // page size of 65,536 bytes.
    for (int m = 0; m < 3000; ++m) list.push_back(message(std::to_string(m), "8:bob", std::string(200, 'x')));
    test::write_file(dir / "messages.json",
                     archive_of(Json::array({{{"id", "8:bob"}, {"MessageList", list}}})).dump());
    struct Case {
        const char* name;
        int code;
    };
    // The file stops taking rows once the chat's first messages are in, so
    // that the failure comes from the messages' own inserts.
    for (const Case& c : {Case{"full", 13 /* SQLITE_FULL */}, Case{"read-only", 8 /* SQLITE_READONLY */}}) {
        SCOPED_TRACE(c.name);
        SkypeExport db(dir / "messages.json", dir / (std::string(c.name) + ".db"));
        int calls = 0;
        bool limited = false;
        // Runs inside the import and changes the database at the third report, when the chat and
        // its first messages are stored. It returns true throughout, so the end can't come from a
        // refusal.
        auto limit = [&](const WorkRecord&) {
            if (++calls != 3) return true;
            limited = true;
            if (c.code == 13) {
                int64_t pages =
                    db.connection().execute("PRAGMA page_count").fetch_all().at(0).values()[0].integer();
                db.connection().exec("PRAGMA max_page_count = " + std::to_string(pages + 4));
            } else {
                db.connection().exec("PRAGMA query_only = 1");
            }
            return true;
        };
        try {
            db.export_read(limit);
            // ADD_FAILURE doesn't leave the test, so the check below and the other case still run.
            ADD_FAILURE() << "the import reported success";
        } catch (const SqliteError& e) {
            // The low byte of an SQLite result is its primary code. An extended code such as 1032,
            // which is 8 plus 4 times 256, still counts as read-only.
            EXPECT_EQ(e.code() & 0xFF, c.code) << e.what();
            EXPECT_TRUE(is_storage_failure(e));
        }
        // Shows that the callback got as far as its third call, so the error can't have come from
        // something before the limit.
        EXPECT_TRUE(limited);
    }
}

// Hands records from the worker's thread to the test's. The worker calls put, and the test blocks
// in until_done until a result arrives; one mutex guards the queue for both.
class Records {
public:
    void put(WorkRecord r) {
        std::lock_guard lock(m_mutex);
        m_records.push_back(std::move(r));
        m_cv.notify_all();
    }
    // Records up to and including the next one with "done".
    std::vector<WorkRecord> until_done() {
        // Records after the one with "done" stay queued for the next call, so each call yields the
        // posts of one action. The wait has no time limit and ends only when such a record comes.
        std::vector<WorkRecord> out;
        std::unique_lock lock(m_mutex);
        while (true) {
            // The condition is checked before sleeping and after each wakeup, so records put
            // before the wait began are not missed.
            m_cv.wait(lock, [&] { return !m_records.empty(); });
            out.push_back(std::move(m_records.front()));
            m_records.pop_front();
            if (out.back().has("done")) return out;
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Touched only while m_mutex is held.
    std::deque<WorkRecord> m_records;
};

// Gives one worker a good archive and then a broken one, and checks that each ends in a single
// closing record and that the failure of the second arrives as a record, not as an exception.
TEST_F(ExportTest, TheArchiveWorkerPostsProgressAndOneResultPerAction) {
    Json list = Json::array();
    for (int m = 0; m < 25; ++m) list.push_back(message(std::to_string(m), "8:bob", "m"));
    test::write_file(dir / "messages.json",
                     archive_of(Json::array({{{"id", "8:bob"}, {"MessageList", list}}})).dump());
    // The text ends right after a key, so no value can be read from it.
    test::write_file(dir / "broken.json", "{\"userId\": ");
    // The readers and the record queue are declared before the worker, so they are destroyed after
    // it and outlive its use of them.
    SkypeExport good(dir / "messages.json");
    SkypeExport broken(dir / "broken.json");
    Records records;
    SkypeArchiveThread worker([&](WorkRecord r) { records.put(std::move(r)); });

    WorkRecord item;
    item.set("action", std::string("parse"));
    // The item carries a pointer, so the reader must stay alive until the action's "done" record
    // has come.
    item.set("db", &good);
    worker.work(item);
    auto got = records.until_done();
    // At least one progress record comes before the result, as 25 messages are enough for reports
    // along the way.
    ASSERT_GE(got.size(), 2u);
    EXPECT_TRUE(got.front().has("counts"));
    EXPECT_FALSE(got.back().has("error"));
    EXPECT_EQ(got.back().value_or<std::string>("action", ""), "parse");
    EXPECT_TRUE(got.back().has("opts"));

    // The action set above stays in the item and just the database changes. The same worker takes
    // it, so it has to be ready for more after finishing the first.
    item.set("db", &broken);
    worker.work(item);
    got = records.until_done();
    EXPECT_NE(got.back().value_or<std::string>("error_short", "").find("JSONDecodeError"), std::string::npos);
    // Stop asks the worker to end and join waits until it has, so nothing is posted while the test
    // takes down its objects.
    worker.stop();
    worker.join();
}

}  // namespace
}  // namespace parlaverse::live
