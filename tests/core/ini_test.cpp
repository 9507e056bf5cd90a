/*
 * Checks the INI parser on one text that uses its accepted forms and on several that it must
 * reject. The result keeps sections and values in file order, so they can be checked by index.
 */
#include "core/ini.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace parlaverse {
namespace {

TEST(IniParse, ReadsSectionsValuesAndContinuations) {
    auto sections = ini::parse(
        "# Parlaverse configuration written on 2026-01-01 10:00:00.\n"
        "[*]\n"
        "DBFiles = [\"a.db\", \"b.db\"]\n"
        "; comment\n"
        "WindowSize: [1, 2]\n"
        "Path = C:\\Users\\me = you\n"
        "Multi = first\n"
        "   second\n"
        "\n"
        "[other]\n"
        "dbfiles = 1\n");
    ASSERT_EQ(sections.size(), 2u);
    const auto& v = sections[0].values;
    // Five lines below the section line belong to values, but the indented one continues Multi, so
    // there are 4.
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], (std::pair<std::string, std::string>{"DBFiles", "[\"a.db\", \"b.db\"]"}));
    EXPECT_EQ(v[1].second, "[1, 2]");
    // Only the first separator splits name from value; the later colon and equals sign stay in the
    // value.
    EXPECT_EQ(v[2].second, "C:\\Users\\me = you");
    EXPECT_EQ(v[3].second, "first\nsecond");
    EXPECT_EQ(sections[1].values[0].first, "dbfiles");  // names keep their case
}

TEST(IniParse, InvalidTextsFailWhole) {
    for (const char* text : {
             "[*]\nA = 1\nA = 2\n",       // a name twice
             "[*]\n[*]\n",                // a section twice
             "A = 1\n[*]\n",              // value before any section
             "[*]\njust words\n",         // neither value nor section
         }) {
        EXPECT_THROW(ini::parse(text), Error) << text;
    }
}

}  // namespace
}  // namespace parlaverse
