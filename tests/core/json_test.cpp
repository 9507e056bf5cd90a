/*
 * Checks the text form in which JSON values are written and the parsing that reports invalid text
 * without throwing.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace parlaverse {
namespace {

TEST(JsonText, SettingsFileForm) {
    EXPECT_EQ(json_text(Json::array({1080, 710})), "[1080, 710]");
    EXPECT_EQ(json_text(Json::parse(R"({"/a.db": {"store": true, "sync": false}})")),
              R"({"/a.db": {"store": true, "sync": false}})");
    EXPECT_EQ(json_text(Json("Zoë \"q\"")), R"("Zo\u00eb \"q\"")");
    // Characters outside ASCII are escaped; one above U+FFFF, like this U+1F600, becomes a pair of
    // surrogates.
    EXPECT_EQ(json_text(Json("😀")), R"("\ud83d\ude00")");
    EXPECT_EQ(json_text(Json(nullptr)), "null");
    // Keeps its decimal point, so it is read back as a floating-point number and not as an
    // integer.
    EXPECT_EQ(json_text(Json(1.0)), "1.0");
    EXPECT_EQ(json_text(Json::array()), "[]");
}

TEST(ParseJson, InvalidTextIsAbsent) {
    EXPECT_FALSE(parse_json("C:\\Users\\me").has_value());
    EXPECT_EQ(parse_json("[1, 2]"), Json::array({1, 2}));
}

}  // namespace
}  // namespace parlaverse
