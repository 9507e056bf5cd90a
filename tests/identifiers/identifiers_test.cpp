/*
 * Pins the conversions between the service's ids, times and links and the values kept in rows.
 * Most tests are tables of input and expected output, and identities are also converted there and
 * back. process_message_edit() changes the row it is given, so each of its cases starts from a new
 * row made by edit_row(). The tests share no changing state; the list of media hosts is constant
 * and passed in with each call.
 */
#include "identifiers/identifiers.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/text.h"

namespace parlaverse::identifiers {
namespace {

TEST(Identities, BothWays) {
    std::string older = "#alice/$bob;0123456789abcdef";
    // The older chat identity travels inside the newer id as base64, between "19:" and the p2p
    // suffix.
    std::string p2p = "19:" + b64encode(older) + "@p2p.thread.skype";
    // A prefix made of digits is cut off, but 28: ids and 19: group ids stay whole. A prefix with
    // a letter in it, or nothing before the colon, does not count as one, so those texts come back
    // unchanged.
    const std::pair<std::string, std::string> to_identity[] = {
        {"8:alice", "alice"},
        {"8:live:alice_1", "live:alice_1"},
        {"28:concierge", "28:concierge"},
        {"19:abc@thread.skype", "19:abc@thread.skype"},
        {p2p, older},
        {"19:!!!@p2p.thread.skype", "!!!"},  // left undecoded
        {"plain", "plain"},
        {"12ab:x", "12ab:x"},
        {":x", ":x"},
        {"8:", ""},
        {"\u0663:x", "x"},  // any decimal digit counts
        {"1\u0663:x", "x"},
        {"\u00e9:x", "\u00e9:x"},
    };
    for (const auto& [id, identity] : to_identity) EXPECT_EQ(id_to_identity(id), identity) << id;
    // A JSON object gives its identity through "MemberMri"; a bare number gives none.
    EXPECT_EQ(id_to_identity(Json{{"MemberMri", "8:bob"}}), "bob");
    EXPECT_FALSE(id_to_identity(Json(5)).has_value());

    // The way back adds 8: to a plain name, leaves ids that carry 19: or 28: alone, and encodes
    // the older chat form again.
    EXPECT_EQ(identity_to_id("alice"), "8:alice");
    EXPECT_EQ(identity_to_id("19:abc@thread.skype"), "19:abc@thread.skype");
    EXPECT_EQ(identity_to_id(older), p2p);
    EXPECT_EQ(identity_to_id("28:concierge"), "28:concierge");
    EXPECT_EQ(id_to_identity(identity_to_id(older)), older);
}

TEST(MessageIds, NumbersAndHashes) {
    auto ids = make_message_ids("1565189375542");
    EXPECT_EQ(ids.pk_id, 1565189375542);
    std::string eight;
    // Takes the number's bytes from the lowest up: the first is 1565189375542 modulo 256, which is
    // 54 or 0x36. The 8 bytes repeated four times make the 32-byte guid.
    for (int i = 0; i < 8; ++i) eight += static_cast<char>((1565189375542LL >> (8 * i)) & 0xFF);
    EXPECT_EQ(ids.guid, eight + eight + eight + eight);

    auto small = make_message_ids("7");
    EXPECT_EQ(small.guid.size(), 32u);
    // The length is given because the expected text contains zero bytes, which would otherwise end
    // it after the first byte.
    EXPECT_EQ(small.guid.substr(0, 4), std::string("\x07\0\0\0", 4));

    auto hashed = make_message_ids("abc");
    // Text that is not a number gets its id from a hash, which may be negative. The exact value is
    // pinned, so a change of hash shows here.
    EXPECT_EQ(hashed.pk_id, -1600925533);
    EXPECT_EQ(hashed.guid.size(), 32u);
    // Twenty nines do not fit in 64 bits; the id must still be the same on each call and not zero.
    EXPECT_EQ(make_message_ids("99999999999999999999").pk_id, make_message_ids("99999999999999999999").pk_id);
    EXPECT_NE(make_message_ids("99999999999999999999").pk_id, 0);
}

TEST(ParseServiceTime, ReadsTheServiceTimeForms) {
    // The fraction is read as decimal places, so .8 is 800 milliseconds, and digits after the
    // third are cut: .123456 gives 123.
    const std::pair<const char*, int64_t> cases[] = {
        {"2017-04-28T02:43:44.817Z", 1493347424817},
        {"2017-04-28T02:43:44Z", 1493347424000},  // no fraction: a whole second
        {"2017-04-28T02:43:44.8Z", 1493347424800},
        {"2017-04-28T02:43:44.123456Z", 1493347424123},
        {"2017-04-28T02:43:44.x1Z", 1493347424000},  // an unreadable fraction is ignored
        {"1970-01-01T00:00:00.000Z", 0},
    };
    for (const auto& [text, millis] : cases) EXPECT_EQ(parse_service_time(text), millis) << text;
    // A missing time of day or an offset in place of the closing Z is an error, not a guess.
    for (const char* bad : {"", "yesterday", "2017-04-28", "2017-04-28T02:43:44+02:00"})
        EXPECT_THROW(parse_service_time(bad), Error) << bad;
}

TEST(DateToInteger, Packs) {
    // Year, month and day become decimal digits: 2020 * 10000 + 3 * 100 + 9 is 20200309.
    EXPECT_EQ(date_to_integer(Date{2020, 3, 9}), 20200309);
    EXPECT_FALSE(date_to_integer(std::nullopt).has_value());
}

// A message row as it stands before the edit is worked out: its timestamp, in seconds, is the time
// of the edit.
Row edit_row(const std::string& body) {
    Row row;
    row.set("body_xml", Value(body));
    row.set("timestamp", Value(int64_t{1600000100}));
    row.set("author", Value("alice"));
    return row;
}

TEST(ProcessMessageEdit, MovesTimes) {
    auto row = edit_row("Edited previous message: new text<e_m ts=\"1600000000\" ts_ms=\"1600000000123\" a=\"alice\" t=\"61\"/>");
    // The tag's ts, 1600000000, becomes the row's timestamp, while the old value 1600000100 moves
    // to edited_timestamp and the author to edited_by. The leading "Edited previous message: "
    // goes, but the tag stays in the body.
    process_message_edit(row);
    EXPECT_EQ(row.get("timestamp").integer(), 1600000000);
    EXPECT_EQ(row.get("timestamp__ms").integer(), 1600000000123);
    EXPECT_EQ(row.get("edited_timestamp").integer(), 1600000100);
    EXPECT_EQ(row.get("edited_by").text(), "alice");
    EXPECT_EQ(row.get("body_xml").text(), "new text<e_m ts=\"1600000000\" ts_ms=\"1600000000123\" a=\"alice\" t=\"61\"/>");

    // A body with nothing but the tag becomes empty.
    auto removed = edit_row("<e_m ts=\"1600000000\" ts_ms=\"1600000000999\" a=\"alice\" t=\"61\"></e_m>");
    process_message_edit(removed);
    EXPECT_EQ(removed.get("body_xml").text(), "");

    auto plain = edit_row("no edit here");
    process_message_edit(plain);
    EXPECT_FALSE(plain.contains("edited_timestamp"));

    // A time that cannot be read leaves the row's own timestamp in place.
    auto broken = edit_row("<e_m ts_ms=\"soon\"/>");
    process_message_edit(broken);
    EXPECT_EQ(broken.get("timestamp").integer(), 1600000100);
}

// The media store's hosts as the settings name them by default.
const std::vector<std::string> STORE_HOSTS = {"api.asm.skype.com", "experimental.asm.skype.com"};

TEST(ContentUrls, ViewsAndIds) {
    std::string base = "https://api.asm.skype.com/v1/objects/0-weu-d3-0123456789abcdef0123456789abcdef";
    // The category chooses the view added to a store address; an address that already names a view
    // keeps it, even a smaller one such as a thumbnail.
    EXPECT_EQ(make_content_url(base, "avatar", STORE_HOSTS), base + "/views/avatar_fullsize");
    EXPECT_EQ(make_content_url(base, "video", STORE_HOSTS), base + "/views/video");
    EXPECT_EQ(make_content_url(base + "/views/video", "video", STORE_HOSTS), base + "/views/video");
    EXPECT_EQ(make_content_url(base, "image", STORE_HOSTS), base + "/views/imgpsh_fullsize");
    EXPECT_EQ(make_content_url(base + "/views/thumbnail", "image", STORE_HOSTS), base + "/views/thumbnail");
    // This regional host is not in the list word for word, yet it counts as one of the store's.
    EXPECT_EQ(make_content_url("https://eu-api.asm.skype.com/v1/objects/x", "file", STORE_HOSTS),
              "https://eu-api.asm.skype.com/v1/objects/x/views/original");
    EXPECT_EQ(make_content_url("https://example.com/pic.png", "image", STORE_HOSTS),
              "https://example.com/pic.png");
    // The host name must end where the store's does; here more follows, so the address is returned
    // unchanged.
    EXPECT_EQ(make_content_url("https://api.asm.skype.com.evil.net/x", "image", STORE_HOSTS),
              "https://api.asm.skype.com.evil.net/x");

    EXPECT_EQ(get_content_id(base + "/views/original"), "0-weu-d3-0123456789abcdef0123456789abcdef");
    // Without an objects path the id is taken from the docid parameter, up to the next ampersand.
    EXPECT_EQ(get_content_id("https://login.example/?x=1&docid=0-ABCDEFGHIJKLMNOPQRSTUV&y"), "0-ABCDEFGHIJKLMNOPQRSTUV");
    EXPECT_FALSE(get_content_id("https://example.com/short/path").has_value());
}

}  // namespace
}  // namespace parlaverse::identifiers
