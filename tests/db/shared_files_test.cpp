/*
 * Stores, replaces, counts, moves and deletes the files shared in messages, and checks that the
 * rows of _shared_files_ and the files in the share folder stay in step. A row holds a path
 * relative to the share folder, and the folder comes from the ShareDirectory option or, without
 * one, from a template in the settings. Files are keyed by message id, so storing for the same
 * message again replaces its file. Paths read from the database are resolved against the folder
 * before use, and those that lead out of it are refused with a log line.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "core/text.h"
#include "core/util.h"
#include "db/write_fixture.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

constexpr int64_t JAN_31_090507 = 1706691907;  // 2024-01-31 09:05:07 UTC; the tests run in UTC

// Builds a message row with the four columns these tests need for storing a file: its key, its
// chat, and the author and time that go into the file name.
Row message(int64_t id, const std::string& author, int64_t timestamp = JAN_31_090507, int64_t convo_id = 1) {
    Row row;
    row.set("id", Value(id));
    row.set("convo_id", Value(convo_id));
    row.set("author", Value(author));
    row.set("timestamp", Value(timestamp));
    return row;
}

// Leaves the url and the mimetype unset, so a test that needs them sets them afterwards.
ShareMetadata named(const std::string& filename, const std::string& category = "") {
    ShareMetadata m;
    m.filename = filename;
    m.category = category;
    return m;
}

// With an error code the iterator of a missing folder is simply empty and does not throw. The
// names are sorted because a directory is listed in no fixed order.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test a database with one account, two contacts and two chats, but no shared files
// yet.
class SharedFilesTest : public test::WriteTest {
protected:
    void SetUp() override {
        WriteTest::SetUp();
        path = make_file("main.db", R"(
INSERT INTO Accounts (id, skypename, fullname) VALUES (1, 'me', 'Me');
INSERT INTO Contacts (id, skypename, fullname) VALUES (1, 'alice', 'Alice'), (2, 'bob', 'Bob');
INSERT INTO Conversations (id, identity, type, displayname) VALUES (1, 'alice', 1, 'Alice'), (2, 'bob', 1, 'Bob');)");
        db = std::make_unique<SkypeDatabase>(path);
        // Taken from the name the database object reports, as that is the one share paths are
        // built from.
        base = fs::path(db->filename()).parent_path();
    }
    // Throws if the message has no shared file, which fails the test.
    std::string filepath(int64_t message_id) {
        return db->get_shared_file(message_id).value().get("filepath").text();
    }

    fs::path path, base;
    std::unique_ptr<SkypeDatabase> db;
};

TEST_F(SharedFilesTest, ShareFolderComesFromTheOptionElseTheTemplate) {
    EXPECT_EQ(db->get_share_path(), fs::path(db->filename() + " files"));
    struct Case {
        const char* setting;
        std::optional<std::string> option;
        fs::path expected;
    };
    // %(filename)s stands for the full database path, so a template that starts with it is
    // absolute. Anything relative is placed beside the database: "100%% " becomes "100% " and is
    // put under the base folder. An option wins over the template unless it is empty.
    const Case cases[] = {
        {"%(filename)s-media", std::nullopt, db->filename() + "-media"},
        {"media/%(name)s", std::nullopt, base / "media/%(name)s"},  // cannot be filled: used as it is
        {"100%% %(filename)s", std::nullopt, base / ("100% " + db->filename())},
        {"/srv/shared", std::nullopt, "/srv/shared"},
        {"%(filename)s files", std::string("stuff/"), base / "stuff"},
        {"%(filename)s files", std::string("/elsewhere/files"), "/elsewhere/files"},
        {"%(filename)s files", std::string(""), db->filename() + " files"},
    };
    for (const auto& c : cases) {
        conf::set("ShareDirectoryTemplate", c.setting);
        // A case without an option clears the one left by the case before.
        db->set_internal_option("ShareDirectory",
                                c.option ? std::optional<Value>(Value(*c.option)) : std::nullopt);
        EXPECT_EQ(db->get_share_path(), c.expected) << c.setting;
    }
}

TEST_F(SharedFilesTest, StoredFilesAreNamedByTimeAuthorAndNameAndMadeUnique) {
    ShareMetadata photo = named("photo.jpg", "image");
    photo.url = "https://api.asm.skype.com/v1/objects/0-weu-d3-0123456789abcdef0123/views/imgpsh_fullsize";
    auto id = db->store_shared_file(message(1, "alice"), "jpeg bytes", photo);
    ASSERT_TRUE(id);
    EXPECT_EQ(filepath(1), "20240131_090507_alice_photo.jpg");
    auto row = *db->get_shared_file(1);
    EXPECT_EQ(row.get("id"), Value(*id));
    EXPECT_EQ(row.get("convo_id"), Value(1));
    EXPECT_EQ(row.get("author"), Value("alice"));
    // The length of the content "jpeg bytes".
    EXPECT_EQ(row.get("filesize"), Value(10));
    EXPECT_EQ(row.get("filename"), Value("photo.jpg"));
    EXPECT_EQ(row.get("category"), Value("image"));
    // The content is not real JPEG data, so the type cannot have come from the bytes.
    EXPECT_EQ(row.get("mimetype"), Value("image/jpeg"));
    // Cut out of the url, from between "objects/" and "/views".
    EXPECT_EQ(row.get("docid"), Value("0-weu-d3-0123456789abcdef0123"));
    EXPECT_EQ(row.get("url"), Value(photo.url));

    // Message 2 has the same time, author and name as message 1, so a number is put before the
    // extension to keep both files.
    db->store_shared_file(message(2, "alice"), "other bytes", named("photo.jpg"));
    EXPECT_EQ(filepath(2), "20240131_090507_alice_photo (2).jpg");
    // Without a name the message id takes its place, and the category supplies the extension.
    db->store_shared_file(message(3, "alice"), "not a known format", named("", "video"));
    EXPECT_EQ(filepath(3), "20240131_090507_alice_3.mp4");
    // The slash in the author and the characters ?, : and * are removed, and the run of tabs and
    // space becomes one space.
    db->store_shared_file(message(4, "al/ice"), "x", named("we?ird:na*me\t \tx.txt"));
    EXPECT_EQ(filepath(4), "20240131_090507_alice_weirdname x.txt");

    EXPECT_EQ(folder_names(db->get_share_path()),
              (std::vector<std::string>{"20240131_090507_alice_3.mp4", "20240131_090507_alice_photo (2).jpg",
                                        "20240131_090507_alice_photo.jpg",
                                        "20240131_090507_alice_weirdname x.txt"}));
    EXPECT_EQ(db->get_shared_file_content(2), "other bytes");
    EXPECT_EQ(*db->get_shared_file_path(2), db->get_share_path() / "20240131_090507_alice_photo (2).jpg");
    EXPECT_NE(log_text().find("Storing local shared file "), std::string::npos);
    // No file was stored for message 99, so both lookups come back empty.
    EXPECT_FALSE(db->get_shared_file(99));
    EXPECT_FALSE(db->get_shared_file_content(99));
}

TEST_F(SharedFilesTest, StoringAgainReplacesTheFileAndKeepsTheRow) {
    auto id = db->store_shared_file(message(1, "alice"), "old", named("a.txt"));
    ASSERT_TRUE(id);
    // The message's own file does not count as a name already taken, so there is no "a (2).txt",
    // and the row keeps its id.
    EXPECT_EQ(db->store_shared_file(message(1, "alice"), "newer", named("a.txt")), id);
    EXPECT_EQ(db->get_shared_file_content(1), "newer");
    EXPECT_EQ(db->get_shared_file(1)->get("filesize"), Value(5));
    EXPECT_EQ(folder_names(db->get_share_path()), std::vector<std::string>{"20240131_090507_alice_a.txt"});

    // A new name makes a new file, and the one under the old name has to go, or the folder would
    // keep a file that no row points to.
    EXPECT_EQ(db->store_shared_file(message(1, "alice"), "renamed", named("b.txt")), id);
    EXPECT_EQ(folder_names(db->get_share_path()), std::vector<std::string>{"20240131_090507_alice_b.txt"});
    EXPECT_EQ(query_value(path, "SELECT COUNT(*) FROM _shared_files_").integer(), 1);
    // What the file holds, read by a fresh object.
    SkypeDatabase again(path);
    EXPECT_EQ(again.get_shared_file_content(1), "renamed");
}

// Storing in bulk through SharedFileWriter must give the same rows and files as store_shared_file
// called once for each message. Both ways run over the same cases, each in a database of its own.
TEST_F(SharedFilesTest, TheImportWriterStoresWhatStoringOneByOneStores) {
    ShareMetadata photo = named("photo.jpg", "image");
    photo.url = "https://api.asm.skype.com/v1/objects/0-weu-d3-0123456789abcdef0123/views/imgpsh_fullsize";
    ShareMetadata typed = named("clip", "video");
    typed.mimetype = "video/webm";
    struct Case {
        Row message;
        std::string content;
        ShareMetadata metadata;
    };
    // The cases cover a repeated name, a missing name, characters that must be removed, a name
    // taken by a file without a row, and empty content with a given mimetype.
    const std::vector<Case> cases = {
        {message(1, "alice"), "jpeg bytes", photo},
        {message(2, "alice"), "other bytes", photo},  // the same name: made unique
        {message(3, "alice"), "not a known format", named("", "video")},
        {message(4, "al/ice", JAN_31_090507, 2), "x", named("we?ird:na*me\t \tx.txt")},
        {message(5, "bob"), "taken", named("taken.txt")},  // a stray file holds the name already
        {message(6, "bob"), "", typed},
    };
    auto other_path = make_file("other.db", R"(
INSERT INTO Accounts (id, skypename, fullname) VALUES (1, 'me', 'Me');)");
    SkypeDatabase other(other_path);
    // Put into both folders before anything is stored. No row mentions this file, so the clash can
    // be found only by looking at the disk.
    for (SkypeDatabase* target : {db.get(), &other})
        test::write_file(target->get_share_path() / "20240131_090507_bob_taken.txt", "stray");

    for (const auto& c : cases) ASSERT_TRUE(db->store_shared_file(c.message, c.content, c.metadata));
    {
        // The rows are written as one group that has to be committed. The writer is declared after
        // the group, so it ends before the group does.
        SkypeDatabase::WriteGroup group(other);
        SkypeDatabase::SharedFileWriter writer(other);
        for (const auto& c : cases) ASSERT_TRUE(writer.store(c.message, c.content, c.metadata));
        group.commit();
    }

    // Reads through a connection of its own, so the rows compared are those in the file and not
    // cached ones.
    auto rows = [](const fs::path& file) {
        Connection c(file, Connection::Mode::ReadOnly);
        return c.execute("SELECT * FROM _shared_files_ ORDER BY id").fetch_all();
    };
    auto expected = rows(path);
    ASSERT_EQ(expected.size(), cases.size());
    EXPECT_EQ(expected[1].get("filepath"), Value("20240131_090507_alice_photo (2).jpg"));
    EXPECT_EQ(expected[4].get("filepath"), Value("20240131_090507_bob_taken (2).txt"));
    auto actual = rows(other_path);
    ASSERT_EQ(actual.size(), expected.size());
    // Compares whole rows, ids included, so both ways must also number the rows alike.
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i].values(), expected[i].values()) << i;
    EXPECT_EQ(folder_names(other.get_share_path()), folder_names(db->get_share_path()));
    for (int64_t id = 1; id <= 6; ++id) EXPECT_EQ(other.get_shared_file_content(id), db->get_shared_file_content(id));
}

// Files of the process can grow no larger than the limit while it lives.
class FileSizeLimit {
public:
    // Exceeding the limit raises SIGXFSZ, which by default ends the process; ignored, it makes the
    // write fail with an error that the code under test can handle. The signal is therefore
    // ignored before the limit is set. The hard limit stays as it was, since an ordinary process
    // could not raise it again.
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small{limit, m_old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
    }
    // Undoes the steps in reverse, so the signal is still ignored for as long as the small limit
    // holds.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_old{};
    void (*m_handler)(int) = nullptr;
};

TEST_F(SharedFilesTest, AFailedWriteLosesNothing) {
    auto id = db->store_shared_file(message(1, "alice"), "old", named("a.txt"));
    ASSERT_TRUE(id);
    // One MiB against a limit of 256 KiB, so the write starts and then fails part of the way
    // through.
    std::string big(1 << 20, 'x');
    {
        FileSizeLimit limit(1 << 18);
        // Under the same name and under another one.
        EXPECT_FALSE(db->store_shared_file(message(1, "alice"), big, named("a.txt")));
        EXPECT_FALSE(db->store_shared_file(message(1, "alice"), big, named("b.txt")));
    }
    EXPECT_EQ(db->get_shared_file_content(1), "old");
    EXPECT_EQ(filepath(1), "20240131_090507_alice_a.txt");
    // Neither the old file nor its row changed, and no part of the big file is left in the folder.
    EXPECT_EQ(folder_names(db->get_share_path()), std::vector<std::string>{"20240131_090507_alice_a.txt"});
    EXPECT_NE(log_text().find("Failed to store local shared file "), std::string::npos);
}

TEST_F(SharedFilesTest, CountingCountsFilesOnDiskBySender) {
    auto alice = db->get_contact("alice");
    auto bob = db->get_contact("bob");
    // Built by hand, with just the identity and the account mark that tell the count whose files
    // are meant.
    auto account = std::make_shared<ContactRecord>();
    account->identity = "me";
    account->is_account = true;
    EXPECT_EQ(db->get_shared_files_count(), 0);  // no folder yet

    db->store_shared_file(message(1, "alice"), "1", named("1.txt"));
    // Belongs to the other chat but is still counted for alice, as counting goes by author.
    db->store_shared_file(message(2, "alice", JAN_31_090507, 2), "2", named("2.txt"));
    db->store_shared_file(message(3, "me"), "3", named("3.txt"));
    db->store_shared_file(message(4, "bob"), "4", named("4.txt"));
    // Removes the file but not its row. The count looks at the disk, so the total is 3 of 4 and
    // bob has none.
    fs::remove(*db->get_shared_file_path(4));

    EXPECT_EQ(db->get_shared_files_count(), 3);
    EXPECT_EQ(db->get_shared_files_count({alice}), 2);
    EXPECT_EQ(db->get_shared_files_count({account}), 1);
    EXPECT_EQ(db->get_shared_files_count({bob}), 0);
    // Several contacts add up: two files by alice and one by the account.
    EXPECT_EQ(db->get_shared_files_count({alice, account}), 3);
}

TEST_F(SharedFilesTest, DeletingTheLastFilesRemovesTheFolder) {
    // Messages 1 and 2 belong to chat 1 and message 3 to chat 2. With empty metadata each file is
    // named after its message id, so the names differ.
    for (int64_t id : {1, 2, 3})
        db->store_shared_file(message(id, "alice", JAN_31_090507, id == 3 ? 2 : 1), "x", {});
    auto chats = db->get_conversations();
    // Picks the chat by id, so the test does not depend on the order of the list.
    ChatPtr chat1 = chats[0]->id == 1 ? chats[0] : chats[1];
    EXPECT_EQ(db->delete_shared_files({chat1}), 2);
    EXPECT_FALSE(db->get_shared_file(1));
    // Only the given chat's files go, so the folder still holds one file and has to stay.
    EXPECT_TRUE(db->get_shared_file(3));
    EXPECT_EQ(folder_names(db->get_share_path()).size(), 1u);
    EXPECT_NE(log_text().find("Deleted 2 shared files from disk."), std::string::npos);

    // Without chats everything that is left is deleted, and the empty folder with it.
    EXPECT_EQ(db->delete_shared_files(), 1);
    EXPECT_FALSE(fs::exists(db->get_share_path()));
    EXPECT_NE(log_text().find("Deleted empty shared files folder "), std::string::npos);
}

TEST_F(SharedFilesTest, MovingTheFolderKeepsEveryFileReachable) {
    db->store_shared_file(message(1, "alice"), "one", named("a.txt"));
    db->store_shared_file(message(2, "alice"), "two", named("b.txt"));
    // Kept to check that the files leave it, and that the last step comes back to the same folder.
    fs::path old_folder = db->get_share_path();

    // Into a new folder inside the database's folder: renamed, kept relative.
    db->rename_share_path(base / "media" / "shared");
    EXPECT_EQ(db->get_internal_option("ShareDirectory"), Value("media/shared"));
    EXPECT_FALSE(fs::exists(old_folder));
    EXPECT_EQ(db->get_shared_file_content(1), "one");

    // Into a folder elsewhere that exists already: file by file, names made unique.
    test::TempDir other;
    fs::path outside = other / "elsewhere";
    // Has the very name that message 1's file will bring along, so the move has to rename one of
    // them and must not overwrite this one.
    test::write_file(outside / "20240131_090507_alice_a.txt", "present");
    db->rename_share_path(outside);
    // A folder outside the database's own is recorded with its full path.
    EXPECT_EQ(db->get_internal_option("ShareDirectory"), Value(outside.string()));
    // The row follows the renamed file, or the content could no longer be found.
    EXPECT_EQ(filepath(1), "20240131_090507_alice_a (2).txt");
    EXPECT_EQ(db->get_shared_file_content(1), "one");
    EXPECT_EQ(db->get_shared_file_content(2), "two");
    EXPECT_FALSE(fs::exists(base / "media" / "shared"));
    EXPECT_NE(log_text().find("Moving shared files folder from "), std::string::npos);

    // Back to the default folder: the option goes.
    db->rename_share_path(std::nullopt);
    EXPECT_FALSE(db->get_internal_option("ShareDirectory"));
    EXPECT_EQ(db->get_share_path(), old_folder);
    EXPECT_EQ(db->get_shared_file_content(2), "two");
}

// The option and the file paths are both stored relative, so renaming the folder above the
// database breaks neither.
TEST_F(SharedFilesTest, ADatabaseMovedWithItsFolderStillFindsItsFiles) {
    fs::create_directories(dir / "a");
    auto moved_path = make_file("a/moved.db");
    {
        // The block closes the database before its folder is renamed.
        SkypeDatabase first(moved_path);
        first.rename_share_path("files");
        first.store_shared_file(message(1, "alice"), "kept", named("k.txt"));
    }
    fs::rename(dir / "a", dir / "b");
    SkypeDatabase second(dir / "b" / "moved.db");
    EXPECT_EQ(second.get_internal_option("ShareDirectory"), Value("files"));
    EXPECT_EQ(second.get_shared_file_content(1), "kept");
}

TEST_F(SharedFilesTest, AFailedMoveKeepsTheFolderAndTheOption) {
    db->store_shared_file(message(1, "alice"), "one", named("a.txt"));
    fs::path folder = db->get_share_path();
    test::write_file(dir / "blocker", "a file where a folder would go");
    // The first target would need a folder below a plain file, and the second lies inside the
    // share folder, which cannot be moved into itself. Both must leave the option, the folder and
    // the file as they were.
    for (const fs::path& target : {dir / "blocker" / "media", folder / "inside"}) {
        db->rename_share_path(target);
        EXPECT_FALSE(db->get_internal_option("ShareDirectory")) << target;
        EXPECT_EQ(db->get_share_path(), folder) << target;
        EXPECT_EQ(db->get_shared_file_content(1), "one") << target;
    }
    EXPECT_NE(log_text().find("Error renaming shared files path "), std::string::npos);
}

TEST_F(SharedFilesTest, PathsFromTheFileNeverReachOutsideTheShareFolder) {
    // The rows below are inserted by SQL, so the internal table has to exist already.
    db->ensure_internal_schema();
    fs::path share = db->get_share_path();
    fs::path outside = dir / "outside";
    test::write_file(outside / "secret.txt", "secret");
    test::write_file(share / "subdir" / "inner.txt", "inner");
    // A link placed inside the folder but pointing out of it, so comparing the text of the paths
    // is not enough; links have to be resolved.
    fs::create_directory_symlink(outside, share / "link");

    // Steps upwards, a full path, a path through the link, and steps hidden behind a real
    // subfolder lead outside. The last three name the share folder itself, a folder instead of a
    // file, and nothing.
    const std::vector<std::string> hostile = {"../outside/secret.txt",
                                              (outside / "secret.txt").string(),
                                              "link/secret.txt",
                                              "subdir/../../outside/secret.txt",
                                              ".",
                                              "subdir",
                                              ""};
    int64_t msg_id = 100;
    for (const auto& filepath : hostile) {
        // Written directly, because store_shared_file builds its own file names and would never
        // produce these. The ids run from 101 to 107, which the loop below turns back into an
        // index by taking off 101.
        db->execute_action(
            "INSERT INTO _shared_files_ (convo_id, msg_id, author, filename, filepath) VALUES (1, " +
            std::to_string(++msg_id) + ", 'alice', 'x', " + format_sql_value(Value(filepath)) + ")");
    }
    for (int64_t id = 101; id <= msg_id; ++id) {
        std::string filepath = hostile[static_cast<size_t>(id - 101)];
        EXPECT_FALSE(db->get_shared_file_content(id)) << filepath;
        // "subdir" does lie in the share folder, so it may have a path, but as a folder it has no
        // content to read.
        if (filepath != "subdir") {
            EXPECT_FALSE(db->get_shared_file_path(id)) << filepath;
        }
    }
    EXPECT_NE(log_text().find("Refused reading shared file '../outside/secret.txt'"), std::string::npos);
    // None of the seven rows leads to a file within the folder, so none counts.
    EXPECT_EQ(db->get_shared_files_count(), 0);

    // Moving file by file leaves them where they are.
    fs::path target = dir / "target";
    // The target exists already, so the move goes file by file and each row's path is looked at
    // separately.
    fs::create_directories(target);
    db->rename_share_path(target);
    EXPECT_TRUE(fs::exists(outside / "secret.txt"));
    EXPECT_TRUE(fs::exists(share / "subdir" / "inner.txt"));
    EXPECT_TRUE(folder_names(target).empty());
    EXPECT_NE(log_text().find("Refused moving shared file 'link/secret.txt'"), std::string::npos);

    // Overwriting stores the new file in the folder and deletes nothing outside.
    for (int64_t id = 101; id <= msg_id; ++id)
        EXPECT_TRUE(db->store_shared_file(message(id, "alice"), "new", named(std::to_string(id) + ".txt")));
    // All seven messages now have a new file in the target, although their old paths could not be
    // deleted.
    EXPECT_EQ(folder_names(target).size(), hostile.size());
    EXPECT_EQ(test::read_file(outside / "secret.txt"), "secret");
    EXPECT_NE(log_text().find("Refused overwriting shared file"), std::string::npos);

    // Rows that still name outside paths: deleting removes the rows only.
    db->set_internal_option("ShareDirectory", Value(share.string()));
    db->execute_action("UPDATE _shared_files_ SET filepath = '../outside/secret.txt' WHERE msg_id = 101");
    db->execute_action("UPDATE _shared_files_ SET filepath = 'subdir' WHERE msg_id = 102");
    // Names the link itself and not something behind it; neither the link nor its target may be
    // deleted.
    db->execute_action("UPDATE _shared_files_ SET filepath = 'link' WHERE msg_id = 103");
    // The result is the number of rows removed, all seven, even where no file was deleted for a
    // row.
    EXPECT_EQ(db->delete_shared_files(), static_cast<int64_t>(hostile.size()));
    EXPECT_TRUE(fs::exists(outside / "secret.txt"));
    EXPECT_TRUE(fs::exists(share / "subdir" / "inner.txt"));
    EXPECT_TRUE(fs::is_symlink(share / "link"));
    EXPECT_NE(log_text().find("Refused deleting shared file '../outside/secret.txt'"), std::string::npos);
}

}  // namespace
}  // namespace parlaverse
