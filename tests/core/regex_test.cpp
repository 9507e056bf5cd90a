/*
 * Checks Regex on UTF-8 text: searching, groups, replacement by text and by callback, and the
 * error for a bad pattern.
 */
#include "core/regex.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace parlaverse {
namespace {

TEST(Regex, UnicodeClassesGroupsAndReplacement) {
    Regex word("\\w+");
    auto all = word.find_all("Zoë — 日本 x1");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].group(), "Zoë");
    EXPECT_EQ(all[1].group(), "日本");
    Regex pair("(a)|(b)");
    auto m = pair.search("xb");
    ASSERT_TRUE(m);
    // The match came through the second alternative, so group 1 took no part in it.
    EXPECT_FALSE(m->matched(1));
    EXPECT_EQ(m->group(2), "b");
    EXPECT_EQ(Regex("o", Regex::CASELESS).replace("fOo", "0"), "f00");
    // The pattern matches the empty string before a, before b and at the end, hence three dashes.
    EXPECT_EQ(Regex("x*").replace("ab", "-"), "-a-b-");
    EXPECT_EQ(Regex("\\d").replace("a1b2", [](const Regex::Match& mm) { return "<" + mm.group() + ">"; }), "a<1>b<2>");
    EXPECT_THROW(Regex("("), Error);
    EXPECT_FALSE(Regex("z").search(std::string("\xff\xfe bad"), 0).has_value());  // invalid UTF-8 is no crash
}

}  // namespace
}  // namespace parlaverse
