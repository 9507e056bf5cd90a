/*
 * Checks the text helpers on plain strings: decoding bytes of unknown encoding, UTF-8 validation,
 * base64, quoting and trimming. Conversions that can fail return an optional, so the tests tell a
 * refused input from an empty result.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlaverse {
namespace {
using namespace std::string_literals;

TEST(DecodeText, Utf8KeptElseLatin1) {
    EXPECT_EQ(decode_text("Zoë 日本"), "Zoë 日本");
    // 0xE9 alone is not UTF-8: each byte becomes one Latin-1 character.
    EXPECT_EQ(decode_text("caf\xE9"), "café");
    // The s suffix keeps the NUL inside the literal. 0xFF is never valid UTF-8, so all three bytes
    // decode as Latin-1 and must convert back unchanged.
    EXPECT_EQ(utf8_to_latin1(decode_text("\xFF\x00\x80"s)), "\xFF\x00\x80"s);
    // These characters lie above U+00FF, the last one Latin-1 can hold.
    EXPECT_FALSE(utf8_to_latin1("日本").has_value());
}

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
    // Exactly 16 bytes, so the cases built on it put the deciding bytes at offset 16 or 32, behind
    // a long plain run.
    const std::string ascii = "sixteen chars ok";
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {ascii, true},
        {ascii + "\xC3\xA9" + ascii, true},                  // é between ASCII runs
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", true},             // €, then an emoji
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},             // U+FFFF, U+10FFFF
        {ascii + "\0"s + ascii, false},                     // NUL
        {"\xC0\x80", false},                                // overlong NUL
        {"\xE0\x9F\xBF", false},                            // overlong three bytes
        {"\xF0\x8F\xBF\xBF", false},                        // overlong four bytes
        {"\xED\xA0\x80", false},                            // surrogate
        {"\xF4\x90\x80\x80", false},                        // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {ascii + "\xC3", false},                           // cut short
        {"\xE2\x82", false},
        {"\x80" + ascii, false},                           // lone continuation byte
        {"caf\xE9", false},                                 // Latin-1
        {ascii + ascii + "\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Base64, RoundTripAndStrictDecoding) {
    EXPECT_EQ(b64encode("hello"), "aGVsbG8=");
    EXPECT_EQ(b64decode("aGVsbG8="), "hello");
    // The padding is required: seven characters are not a whole group of four.
    EXPECT_FALSE(b64decode("aGVsbG8").has_value());
    EXPECT_FALSE(b64decode("a$==").has_value());
    // Empty input is a valid encoding of nothing, unlike the two refused inputs above.
    EXPECT_EQ(b64decode(""), "");
}

TEST(QuoteRepr, QuotesLikePrintedText) {
    EXPECT_EQ(quote_repr("/tmp/a b.log"), "'/tmp/a b.log'");
    // A single quote in the text switches the outer quotes to double ones, so it needs no escape.
    EXPECT_EQ(quote_repr("it's"), "\"it's\"");
    EXPECT_EQ(quote_repr("a\nb\x01"), "'a\\nb\\x01'");
}

TEST(Trim, RemovesSurroundingBlanks) {
    EXPECT_EQ(trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(trim("   "), "");
}

}  // namespace
}  // namespace parlaverse
