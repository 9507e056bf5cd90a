// What a merge must keep on generated and real data: after merging a into a
// copy of b, comparing a with the result finds nothing, a second merge adds
// nothing, the counts add up, copied messages equal their source rows (with
// their transfers and stored files), and no input file changes.
#include <gtest/gtest.h>

#include <set>

#include "db/write_fixture.h"
#include "merge/merge_support.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

class MergeInvariantsTest : public test::WriteTest {
protected:
    static int64_t count(const fs::path& path, const std::string& sql) {
        return query_value(path, sql).integer();
    }

    // The left database merged into a fresh copy of the right one, and
    // everything checked that must hold afterwards.
    void check_merge(const fs::path& left_path, const fs::path& right_path) {
        const std::string left_bytes = test::read_file(left_path);
        const std::string right_bytes = test::read_file(right_path);
        const fs::path out_path = dir / "merged.db";
        Connection(right_path, Connection::Mode::ReadOnly).backup_to(out_path);
        const int64_t right_messages = count(out_path, "SELECT COUNT(*) FROM Messages");
        const int64_t right_max_id = count(out_path, "SELECT IFNULL(MAX(id), 0) FROM Messages");

        auto left = std::make_shared<SkypeDatabase>(left_path, true, false, true);
        auto out = std::make_shared<SkypeDatabase>(out_path);
        auto records = test::run_work(test::work_item("diff_merge_left", left, out));
        ASSERT_FALSE(records.empty());
        ASSERT_FALSE(records.back().has("error")) << records.back().value_or<std::string>("error", "");

        std::vector<int64_t> copied;
        int64_t files = 0;
        for (const auto& diff : test::merged_diffs(records)) {
            copied.insert(copied.end(), diff.messages.begin(), diff.messages.end());
            files += static_cast<int64_t>(diff.shared_files.size());
        }
        EXPECT_FALSE(copied.empty());
        EXPECT_EQ(count(out_path, "SELECT COUNT(*) FROM Messages"),
                  right_messages + static_cast<int64_t>(copied.size()));

        // Each copied message equals its source row, found by its guid among
        // the new rows; so do its transfers and its stored file.
        std::set<std::string> own_names;
        for (const auto* name : {&left->id(), &left->username()})
            if (*name) own_names.insert(**name);
        int64_t files_seen = 0;
        for (int64_t id : copied) {
            auto source =
                left->execute("SELECT * FROM Messages WHERE id = ?", std::vector<Value>{Value(id)})->next();
            ASSERT_TRUE(source);
            // Without a guid (older client rows), by chat name, time and body.
            auto rows = source->get("guid").is_null()
                            ? out->execute(
                                     "SELECT * FROM Messages WHERE guid IS NULL AND chatname IS ? AND "
                                     "timestamp IS ? AND body_xml IS ? AND id > ?",
                                     std::vector<Value>{source->get("chatname"), source->get("timestamp"),
                                                        source->get("body_xml"), Value(right_max_id)})
                                  ->fetch_all()
                            : out->execute("SELECT * FROM Messages WHERE guid = ? AND id > ?",
                                           std::vector<Value>{source->get("guid"), Value(right_max_id)})
                                  ->fetch_all();
            ASSERT_EQ(rows.size(), 1u) << "message " << id;
            const Row& target = rows[0];
            for (const char* column : {"body_xml", "timestamp", "timestamp__ms", "type", "chatname", "guid",
                                       "remote_id", "pk_id", "edited_timestamp"})
                EXPECT_EQ(target.get(column), source->get(column)) << column << " of message " << id;
            std::string author = source->get("author").text();
            if (own_names.count(author) && out->id())
                EXPECT_EQ(target.get("author").text(), *out->id()) << "message " << id;
            else
                EXPECT_EQ(target.get("author"), source->get("author")) << "message " << id;

            const std::string transfers =
                "SELECT chatmsg_index, filename, filesize, status, type, partner_handle FROM Transfers "
                "WHERE chatmsg_guid = ? ORDER BY chatmsg_index";
            if (left->get_table("transfers") && !source->get("guid").is_null()) {
                auto from = left->execute(transfers, std::vector<Value>{source->get("guid")})->fetch_all();
                auto to = out->execute(transfers, std::vector<Value>{source->get("guid")})->fetch_all();
                // The right side may hold the same guid's transfers already.
                ASSERT_GE(to.size(), from.size());
                for (size_t i = 0; i < from.size(); ++i)
                    EXPECT_EQ(to[to.size() - from.size() + i].values(), from[i].values()) << "message " << id;
            }

            if (auto content = left->get_shared_file_content(id)) {
                ++files_seen;
                int64_t new_id = target.get("id").integer();
                auto path = out->get_shared_file_path(new_id);
                ASSERT_TRUE(path) << "file of message " << id;
                EXPECT_EQ(path->parent_path(), out->get_share_path());
                EXPECT_EQ(out->get_shared_file_content(new_id), content);
            }
        }
        EXPECT_LE(files_seen, files);

        // Nothing left to find, nothing more to copy.
        auto fresh = std::make_shared<SkypeDatabase>(out_path);
        auto scan = test::run_work(test::work_item("diff_left", left, fresh));
        ASSERT_FALSE(scan.back().has("error")) << scan.back().value_or<std::string>("error", "");
        auto remaining = test::scan_entries(scan);
        for (const auto& e : remaining)
            ADD_FAILURE() << "still differs: " << e.chat.c1->title << ": " << e.diff.messages.size()
                          << " messages, " << e.diff.participants.size() << " participants, "
                          << e.diff.shared_files.size() << " files";
        int64_t before = count(out_path, "SELECT COUNT(*) FROM Messages");
        auto again = test::run_work(test::work_item("diff_merge_left", left, fresh));
        EXPECT_EQ(again.back().value_or<std::string>("output", ""),
                  "Nothing new to merge from " + left->filename() + " to " + fresh->filename() + ".");
        EXPECT_EQ(count(out_path, "SELECT COUNT(*) FROM Messages"), before);

        left.reset();
        EXPECT_TRUE(test::read_file(left_path) == left_bytes) << "the left input changed";
        EXPECT_TRUE(test::read_file(right_path) == right_bytes) << "the right input changed";
    }

    // Stores a file for every seventh message of the database.
    static void store_files(const fs::path& path) {
        SkypeDatabase db(path);
        auto rows =
            db.execute("SELECT * FROM Messages WHERE id % 7 = 0 AND convo_id IS NOT NULL")->fetch_all();
        ASSERT_FALSE(rows.empty());
        for (const auto& row : rows) {
            ShareMetadata meta;
            meta.filename = "file" + row.get("id").text() + ".bin";
            meta.category = "file";
            ASSERT_TRUE(db.store_shared_file(row, "content of " + row.get("id").text(), meta));
        }
    }
};

TEST_F(MergeInvariantsTest, GeneratedOverlappingPair) {
    fs::path a = dir / "a.db", b = dir / "b.db";
    auto gen = test::run_generator({"-o", a.string(), "--pair", b.string(), "-q"});
    ASSERT_EQ(gen.status, 0) << gen.err;
    store_files(a);

    // Before merging, the scan finds what the pair's plan put on the left
    // only: far fewer than all messages, since shifted and aliased copies match.
    auto left = std::make_shared<SkypeDatabase>(a, true, false, true);
    auto right = std::make_shared<SkypeDatabase>(b, true, false, true);
    auto entries = test::scan_entries(test::run_work(test::work_item("diff_left", left, right)));
    int64_t missing = 0;
    for (const auto& e : entries) missing += static_cast<int64_t>(e.diff.messages.size());
    int64_t total = count(a, "SELECT COUNT(*) FROM Messages");
    EXPECT_GT(missing, 0);
    EXPECT_LT(missing, total / 5);
    left.reset();
    right.reset();

    check_merge(a, b);
}

TEST_F(MergeInvariantsTest, RealDatabaseMergedIntoAGeneratedOne) {
    PARLAVERSE_REQUIRE_REAL_FILE("client-6.6-main.db");
    fs::path real = test::copy_real_file("client-6.6-main.db", dir.path());
    fs::path generated = test::tiny_database(dir.path(), "generated.db");
    check_merge(real, generated);
}

}  // namespace
}  // namespace parlaverse
