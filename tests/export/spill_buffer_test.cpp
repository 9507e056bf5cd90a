#include "export/spill_buffer.h"

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

std::string read_all(std::istream& in) {
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Small text stays in memory and never touches the disk; text past the limit
// goes to the file, all of it, in order; the file goes with the buffer.
TEST(SpillBuffer, KeepsSmallTextInMemoryAndSpillsLargeTextToItsFile) {
    test::TempDir dir;
    struct Case {
        size_t pieces;
        bool spills;
    };
    for (const Case& c : {Case{3, false}, Case{40, true}}) {
        fs::path spill = dir.path() / "part.messages";
        std::string expected;
        {
            SpillBuffer buffer(spill, 100);
            std::ostream out(&buffer);
            for (size_t i = 0; i < c.pieces; ++i) {
                std::string piece = "line " + std::to_string(i) + " ä\n";
                out << piece;
                out.put('.');
                expected += piece + ".";
            }
            ASSERT_TRUE(out);
            buffer.finish();
            EXPECT_EQ(buffer.spilled(), c.spills);
            EXPECT_EQ(fs::exists(spill), c.spills);
            auto in = buffer.reader();
            EXPECT_EQ(read_all(*in), expected);
        }
        EXPECT_FALSE(fs::exists(spill));
    }
}

TEST(SpillBuffer, AnUncreatableFileFailsTheWriting) {
    test::TempDir dir;
    fs::path blocker = dir.path() / "file";
    { std::ofstream(blocker) << "x"; }
    SpillBuffer buffer(blocker / "part.messages", 4);
    std::ostream out(&buffer);
    out << "more than four bytes";
    EXPECT_FALSE(out);
}

}  // namespace
}  // namespace parlaverse
