/*
 * Checks how shared media is read from message bodies, put into a sentence and copied out with its
 * bytes. The plain tests feed body XML to make_message_share_data and compare the fields it gives
 * back. The fixture tests run against a small database made on disk: a file is put in the store
 * first, and parsing the message with the same id then gives a link to it. The last test skips the
 * parser and calls handle_shared_content directly, with and without content in hand.
 */
#include "message/share.h"

#include <gtest/gtest.h>

#include "core/conf.h"
#include "core/text.h"
#include "core/util.h"
#include "db/skype_database.h"
#include "message/parser.h"
#include "support/settings.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

const std::string OBJECT = "https://api.asm.skype.com/v1/objects/0-weu-d1-0123456789abcdef0123456789abcdef";

TEST(ShareData, FromBodies) {
    // The uri attribute holds the bare object address; the url gets a view added that depends on
    // the kind of object, here /views/imgpsh_fullsize, while docid is the last path segment.
    auto picture = make_message_share_data("<URIObject type=\"Picture.1\" uri=\"" + OBJECT +
                                           "\"><OriginalName v=\"cat.jpg\"/><FileSize v=\"1234\"/></URIObject>");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->category, "image");
    EXPECT_EQ(picture->filename, "cat.jpg");
    EXPECT_EQ(picture->filesize, 1234);
    EXPECT_EQ(picture->url, OBJECT + "/views/imgpsh_fullsize");
    EXPECT_EQ(picture->docid, "0-weu-d1-0123456789abcdef0123456789abcdef");

    // Without a uri attribute the address is taken from the text between the tags, and the words
    // around it are dropped.
    auto text_only = make_message_share_data("<URIObject type=\"Video.1/Message\">see " + OBJECT + " now</URIObject>");
    ASSERT_TRUE(text_only);
    EXPECT_EQ(text_only->url, OBJECT + "/views/video");
    EXPECT_EQ(text_only->category, "video");

    auto files = make_message_share_data("<files><file size=\"9\" url=\"" + OBJECT + "\">a.pdf</file></files>");
    ASSERT_TRUE(files);
    EXPECT_EQ(files->category, "file");
    EXPECT_EQ(files->filename, "a.pdf");
    EXPECT_EQ(files->filesize, 9);
    EXPECT_EQ(files->url, OBJECT + "/views/original");

    std::string card = R"({"type": "message/card", "attachments": [{"content": {"images": [{"url": "https://img.example/c",
        "alt": "Card", "type": "image/png"}]}}]})";
    // The card is JSON in base64. Its alt text has no extension, so Card and image/png make
    // Card.png.
    auto swift = make_message_share_data("<URIObject type=\"SWIFT.1\"><Swift b64=\"" + b64encode(card) +
                                         "\"/><a href=\"https://x.example\">x</a></URIObject>");
    ASSERT_TRUE(swift);
    EXPECT_EQ(swift->category, "card");
    EXPECT_EQ(swift->url, "https://img.example/c");
    EXPECT_EQ(swift->filename, "Card.png");
    EXPECT_EQ(swift->mimetype, "image/png");

    // "!!" cannot be decoded as base64, so no card data arrives: the url comes from the link and
    // category stays empty.
    auto broken = make_message_share_data("<URIObject type=\"SWIFT.1\"><Swift b64=\"!!\"/><a href=\"https://x.example/a\">x</a></URIObject>");
    ASSERT_TRUE(broken);  // what was read before the card stays
    EXPECT_EQ(broken->url, "https://x.example/a");
    EXPECT_EQ(broken->category, "");

    // A link alone is not a share, and a URIObject without an address is none either; both give no
    // value.
    EXPECT_FALSE(make_message_share_data("just text https://x.example").has_value());
    EXPECT_FALSE(make_message_share_data("<URIObject type=\"Picture.1\">no address</URIObject>").has_value());
}

class ShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.emplace(dir.path());
        auto path = dir / "s.db";
        {
            // The block ends this connection before SkypeDatabase opens the same file.
            Connection c(path, Connection::Mode::Create);
            c.exec(
                "CREATE TABLE Accounts (id INTEGER PRIMARY KEY, skypename TEXT, fullname TEXT);"
                "INSERT INTO Accounts VALUES (1, 'me', 'Me');"
                "CREATE TABLE Messages (id INTEGER PRIMARY KEY, convo_id INTEGER, author TEXT, timestamp "
                "INTEGER,"
                " type INTEGER, body_xml TEXT);");
        }
        db = std::make_unique<SkypeDatabase>(path);
    }
    void TearDown() override { settings.reset(); }

    MessageRecord message(int64_t id, const std::string& body) {
        MessageRecord m;
        m.row.set("id", Value(id));
        m.row.set("convo_id", Value(int64_t{1}));
        m.row.set("author", Value("me"));
        m.row.set("timestamp", Value(int64_t{1600000000}));
        m.row.set("type", Value(int64_t{61}));
        m.row.set("body_xml", Value(body));
        return m;
    }

    // Declared first so that it is destroyed last, after the database whose file lies in it.
    test::TempDir dir;
    std::optional<test::IsolatedSettings> settings;
    std::unique_ptr<SkypeDatabase> db;
};

TEST_F(ShareTest, SentenceWithAndWithoutLocalCopy) {
    MessageParser parser(*db, nullptr, true);
    // No file name is given, so the category fills its place in the sentence: "image image".
    auto bare = message(1, "<URIObject type=\"Picture.1\" uri=\"https://example.com/pic\"/>");
    EXPECT_EQ(to_xml(parser.parse_message_dom(bare)), "<xml>Shared image image</xml>");
    ASSERT_TRUE(parser.shared_media().count(1));
    EXPECT_FALSE(parser.shared_media()[1].success);
    EXPECT_EQ(parser.shared_media()[1].author_name, "Me");

    auto stored = message(2, "<URIObject type=\"Picture.1\" uri=\"" + OBJECT + "\"><OriginalName v=\"p.png\"/></URIObject>");
    ShareMetadata meta;
    meta.category = "image";
    meta.filename = "p.png";
    ASSERT_TRUE(db->store_shared_file(stored.row, "PNGDATA", meta));
    auto path = db->get_shared_file_path(2);
    ASSERT_TRUE(path);
    std::string html = parser.parse_html(stored);
    EXPECT_EQ(html, "Shared image <a href=\"" + path_to_url(*path) + "\" target=\"_blank\"><font color=\"#3399FF\">"
                    "p.png</font></a>");
    EXPECT_TRUE(parser.shared_media()[2].success);
    EXPECT_EQ(parser.shared_media()[2].filepath, *path);

    fs::remove(*path);  // gone from disk: no longer local
    // Same id and body in a new record, and the same parser: the success noted earlier must not
    // keep the link alive.
    auto again = message(2, stored.row.get("body_xml").text());
    EXPECT_EQ(to_xml(parser.parse_message_dom(again)), "<xml>Shared image p.png</xml>");
}

TEST_F(ShareTest, ExportCopiesUnderUniqueNames) {
    ParseOptions options;
    options.for_export = true;
    // The test does not create this folder, so the export has to.
    options.files_folder = dir / "export files";
    for (int64_t id : {10, 11}) {
        auto m = message(id, "");
        SharedMediaEntry entry;
        entry.data.filename = "same.txt";
        entry.data.category = "file";
        auto bytes = handle_shared_content(*db, m, options, entry, std::string("content ") + std::to_string(id));
        EXPECT_EQ(bytes, "content " + std::to_string(id));
        ASSERT_TRUE(entry.filepath);
    }
    // Both entries ask for same.txt; the second gets (2) before the extension, so the first copy
    // is not overwritten.
    EXPECT_EQ(test::read_file(dir / "export files" / "same.txt"), "content 10");
    EXPECT_EQ(test::read_file(dir / "export files" / "same (2).txt"), "content 11");
    EXPECT_EQ(db->get_shared_file_content(11), "content 11");  // kept in the store too

    // Served from the store without content: copied again, bytes returned.
    auto m = message(10, "");
    SharedMediaEntry entry;
    auto bytes = handle_shared_content(*db, m, options, entry, std::nullopt);
    EXPECT_EQ(bytes, "content 10");
    EXPECT_TRUE(entry.filepath && fs::exists(*entry.filepath));
    // Nothing was stored under 99 and no content is passed, so there are no bytes to return.
    auto none = message(99, "");
    EXPECT_FALSE(handle_shared_content(*db, none, options, entry, std::nullopt).has_value());
}

}  // namespace
}  // namespace parlaverse
