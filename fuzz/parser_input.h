/*
 * Wraps the input bytes in a message record, then parses, serialises, marks, wraps and sanitises
 * it. The results are dropped, so a run fails only by crashing, hanging or throwing. Every run
 * shares one small database, built at the first call.
 */
#pragma once
// One fuzz input run through the message parser: the first byte picks the
// message type and a few flags, the rest is the body. Shared by the fuzzer and
// the test that replays its corpus.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/text.h"
#include "db/records.h"
#include "db/skype_database.h"
#include "message/parser.h"

namespace parlaverse::fuzz {

// A scratch folder removed at exit.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder() {
        // mkdtemp writes the chosen name over the six X's, so the pattern itself becomes the path.
        std::string pattern = (std::filesystem::temp_directory_path() / "parlaverse-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~ScratchFolder() {
        // With an error code remove_all reports a failure instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline SkypeDatabase& database() {
    // Declared before the database and so destroyed after it: the folder goes once the database
    // object is gone.
    static ScratchFolder folder;
    static std::unique_ptr<SkypeDatabase> db = [] {
        auto path = folder.path / "fuzz.db";
        {
            // The inner block ends this connection before SkypeDatabase opens the same path.
            Connection c(path, Connection::Mode::Create);
            c.exec("CREATE TABLE Accounts (id INTEGER PRIMARY KEY, skypename TEXT, fullname TEXT);"
                   "INSERT INTO Accounts VALUES (1, 'me', 'Me');"
                   "CREATE TABLE Contacts (id INTEGER PRIMARY KEY, skypename TEXT, fullname TEXT);"
                   "INSERT INTO Contacts VALUES (1, 'alice', 'Alice');"
                   "CREATE TABLE Transfers (id INTEGER PRIMARY KEY, filename TEXT, chatmsg_guid BLOB,"
                   " chatmsg_index INTEGER);"
                   "INSERT INTO Transfers VALUES (1, 'a.txt', X'01', 0);");
        }
        return std::make_unique<SkypeDatabase>(path, false);
    }();
    return *db;
}

inline const int64_t TYPES[] = {2, 4, 8, 9, 10, 12, 13, 30, 39, 50, 51, 53, 60, 61, 63, 64, 68, 70, 110, 201, 253};

inline void run_parser_input(const uint8_t* data, size_t size) {
    if (size == 0) return;
    std::string body = decode_text(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    MessageRecord m;
    m.row.set("id", Value(int64_t{1}));
    // The flags tested below are the top three bits of this same byte. Under each setting of them
    // the low five bits give 32 values in a row, enough to reach all 21 types. 0x85 is 133, and
    // 133 % 21 = 7 picks type 30.
    m.row.set("type", Value(TYPES[data[0] % std::size(TYPES)]));
    m.row.set("author", Value("alice"));
    m.row.set("identities", Value(data[0] & 0x80 ? body.substr(0, 40) : std::string("alice bob")));
    m.row.set("guid", Value::blob("\x01"));
    m.row.set("edited_timestamp", data[0] & 0x40 ? Value(int64_t{5}) : Value());
    m.row.set("body_xml", Value(body));
    m.row.set("timestamp", Value(int64_t{1600000000}));
    MessageParser parser(database());
    ParseOptions options;
    options.merge = (data[0] & 0x20) != 0;
    auto dom = parser.parse_message_dom(m, options);
    (void)to_xml(dom);
    (void)MessageParser::mark_emoticons(body);
    (void)MessageParser::wrap_text(body);
    MessageParser::sanitize(dom, {"a", "b"});
}

}  // namespace parlaverse::fuzz
