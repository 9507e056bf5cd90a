#include "core/text.h"

#include <gtest/gtest.h>

namespace parlaverse {
namespace {
using namespace std::string_literals;

TEST(DecodeText, Utf8KeptElseLatin1) {
    EXPECT_EQ(decode_text("Zoë 日本"), "Zoë 日本");
    // 0xE9 alone is not UTF-8: each byte becomes one Latin-1 character.
    EXPECT_EQ(decode_text("caf\xE9"), "café");
    EXPECT_EQ(utf8_to_latin1(decode_text("\xFF\x00\x80"s)), "\xFF\x00\x80"s);
    EXPECT_FALSE(utf8_to_latin1("日本").has_value());
}

TEST(Base64, RoundTripAndStrictDecoding) {
    EXPECT_EQ(b64encode("hello"), "aGVsbG8=");
    EXPECT_EQ(b64decode("aGVsbG8="), "hello");
    EXPECT_FALSE(b64decode("aGVsbG8").has_value());
    EXPECT_FALSE(b64decode("a$==").has_value());
    EXPECT_EQ(b64decode(""), "");
}

TEST(QuoteRepr, QuotesLikePrintedText) {
    EXPECT_EQ(quote_repr("/tmp/a b.log"), "'/tmp/a b.log'");
    EXPECT_EQ(quote_repr("it's"), "\"it's\"");
    EXPECT_EQ(quote_repr("a\nb\x01"), "'a\\nb\\x01'");
}

TEST(Trim, RemovesSurroundingBlanks) {
    EXPECT_EQ(trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(trim("   "), "");
}

}  // namespace
}  // namespace parlaverse
