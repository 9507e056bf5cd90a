/*
 * Checks case mapping, character counting and word splitting on UTF-8 text, broken bytes included,
 * and how a name is shown beside an identity. The one-pass word reader is compared with the
 * two-step way of lower-casing first and splitting after.
 */
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace parlaverse {
namespace {

TEST(Unicode, CaseAndCharacters) {
    // Letters are mapped without looking at their neighbours: the last sigma becomes σ, not the
    // word-final ς.
    EXPECT_EQ(unicode_lower("ÄÖÜ Straße ΣΑΣ"), "äöü straße σασ");
    EXPECT_EQ(unicode_upper("zoë"), "ZOË");
    EXPECT_TRUE(contains_nocase("Chat with ZOË", "zoë"));
    EXPECT_FALSE(contains_nocase("Chat", "zoë"));
    EXPECT_EQ(char_count("日本語😀"), 4u);
    EXPECT_EQ(utf8_chars("aé😀").size(), 3u);
    EXPECT_TRUE(is_alnum(U'ж'));
    EXPECT_TRUE(is_alnum(U'٣'));
    EXPECT_FALSE(is_alnum(U'-'));
    // A byte that is not UTF-8 passes through unchanged.
    EXPECT_EQ(unicode_lower("bad \xff byte"), "bad \xff byte");
}

// Words read in one pass while lower-casing are the words of the
// lower-cased text: same runs, same digit flags, same character counts.
TEST(Unicode, LowerWordsAreTheWordsOfLowerText) {
    // Some of these change length when lower-cased: the Kelvin sign U+212A takes three bytes and
    // becomes a one-byte k.
    const char* texts[] = {
        "Hello, WORLD_x 42 4a2 __",
        "ÄÖÜ Straße ΣΑΣ İstanbul \u212A-Kelvin \u2160\u2161 roman",
        "٣٤٥ digits, ½ and ² marks",
        "bad \xff byte\xC3 lead \xED\xA0\x80 surrogate \x80tail",
        "日本語😀Ⓐbc",
        "",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::vector<std::tuple<std::string, bool, size_t>> expected, got;
        for_each_word(unicode_lower(text), [&](std::string_view word, bool digits) {
            expected.emplace_back(std::string(word), digits, char_count(word));
        });
        for_each_lower_word(text, [&](std::string_view word, bool digits, size_t chars) {
            got.emplace_back(std::string(word), digits, chars);
        });
        EXPECT_EQ(got, expected);
    }
}

TEST(Unicode, NamesBesideIdentitiesAreIsolated) {
    // U+2068 and U+2069 isolate the name's direction, so right-to-left text does not reorder the
    // identity after it.
    EXPECT_EQ(name_with_identity("محمد عبد الله", "gui.person1"), "\u2068محمد عبد الله\u2069 (gui.person1)");
    EXPECT_EQ(name_with_identity("", "gui.person1"), "gui.person1");
    EXPECT_EQ(name_with_identity("gui.person1", "gui.person1"), "gui.person1");
}

}  // namespace
}  // namespace parlaverse
