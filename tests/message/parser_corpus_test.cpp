// Replays the parser fuzzer's corpus and the hostile bodies: none may crash,
// hang or throw.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/text.h"
#include "core/xml.h"
#include "parser_input.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace parlaverse {
namespace {

TEST(ParserCorpus, EveryInputParses) {
    size_t count = 0;
    for (const auto& folder : {fs::path(PARLAVERSE_SOURCE_DIR) / "fuzz" / "corpus" / "parser"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            std::string data = bytes.str();
            EXPECT_NO_THROW(fuzz::run_parser_input(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
                << entry.path();
            ++count;
        }
    }
    EXPECT_GT(count, 0u);
}

// What the fuzzer checks of the markup reading, over its corpus: the quick
// reading answers only where expat gives the same tree.
TEST(ParserCorpus, QuickMarkupReadingAgreesWithExpat) {
    for (const auto& entry : fs::directory_iterator(fs::path(PARLAVERSE_SOURCE_DIR) / "fuzz" / "corpus" / "parser")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        std::string data = bytes.str();
        if (data.empty()) continue;
        std::string wrapped = "<xml>" + decode_text(std::string_view(data).substr(1)) + "</xml>";
        auto quick = parse_simple_xml(wrapped);
        auto strict = parse_xml_expat(wrapped);
        if (quick) {
            ASSERT_TRUE(strict.has_value()) << entry.path();
            EXPECT_EQ(to_xml(*quick), to_xml(*strict)) << entry.path();
        }
    }
}

TEST(ParserCorpus, HugeAndHostileBodies) {
    std::vector<std::string> bodies;
    std::string nested;
    for (int i = 0; i < 200000; ++i) nested += "<b>";
    bodies.push_back(nested);
    // A 2 MB body of emoticon starts, as an ordinary message (index 13) and an SMS (15).
    for (char type : {'\x0d', '\x0f'}) {
        std::string data = type + std::string(2 * 1024 * 1024, '(') + ":) ";
        EXPECT_NO_THROW(fuzz::run_parser_input(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    }
    bodies.push_back("<a href=\"javascript:alert(1)\" onerror=\"x()\"><script>alert(1)</script></a>");
    bodies.push_back(std::string("\x00\x01\xff\xfe <ss type=\"", 10));
    bodies.push_back("&#0; &#xD800; &#1114112; &bogus; &amp");
    for (unsigned char type = 0; type < 21; ++type)
        for (const auto& body : bodies) {
            std::string data = std::string(1, static_cast<char>(type)) + body;
            EXPECT_NO_THROW(fuzz::run_parser_input(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
        }
}

}  // namespace
}  // namespace parlaverse
