#include "core/unicode.h"

#include <gtest/gtest.h>

namespace parlaverse {
namespace {

TEST(Unicode, CaseAndCharacters) {
    EXPECT_EQ(unicode_lower("ÄÖÜ Straße ΣΑΣ"), "äöü straße σασ");
    EXPECT_EQ(unicode_upper("zoë"), "ZOË");
    EXPECT_TRUE(contains_nocase("Chat with ZOË", "zoë"));
    EXPECT_FALSE(contains_nocase("Chat", "zoë"));
    EXPECT_EQ(char_count("日本語😀"), 4u);
    EXPECT_EQ(utf8_chars("aé😀").size(), 3u);
    EXPECT_TRUE(is_alnum(U'ж'));
    EXPECT_TRUE(is_alnum(U'٣'));
    EXPECT_FALSE(is_alnum(U'-'));
    EXPECT_EQ(unicode_lower("bad \xff byte"), "bad \xff byte");
}

}  // namespace
}  // namespace parlaverse
