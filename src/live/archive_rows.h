#pragma once
// What the reading thread of an archive import hands to the writing one:
// the JSON values it met, each message as read and the row made of it.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "identifiers/identifiers.h"

namespace parlaverse::live {

// A JSON scalar as the reader meets it.
struct Scalar {
    enum class Kind { Null, Bool, Integer, Float, Text } kind = Kind::Null;
    std::string text;  // the text, or the value's JSON form
    bool flag = false;
    int64_t integer = 0;

    bool is_text() const { return kind == Kind::Text; }
    /// %r form for log lines.
    std::string repr() const { return kind == Kind::Text ? quote_repr(text) : text; }
};

// The message row as written.
struct MessageRow {
    int64_t id = 0;
    std::optional<int64_t> pk_id;
    std::optional<std::string> guid;
    std::string author;
    std::optional<std::string> from_dispname, body, edited_by, dialog_partner, identities;
    int64_t millis = 0;
    int64_t timestamp = 0;
    std::optional<int64_t> edited;
    int chatmsg_type = 3;
    int type = 61;
};

// A message's values as read, before anything is made of them.
struct ParsedMessage {
    bool skip = false;
    bool generated = false;
    bool has_ids = false;
    identifiers::MessageIds ids;
    std::string id_text;
    std::optional<std::string> author, from_dispname, body, kind;
    std::optional<int64_t> millis, edited;
    // Why a value made the message skipped; logged by the writing side with
    // the chat's identity, in the order the reading met it.
    std::string error;
    // Made on the reading thread for a message not skipped: the row, what
    // making it logged, and its failure, all for the writer to act on.
    std::optional<MessageRow> row;
    std::vector<log::Record> logs;
    std::exception_ptr failure;
};

// What the reading thread hands to the writing one, in the order read: the
// chat-level values as they come and each message whole.
struct ReadEvent {
    enum class Kind : uint8_t {
        Account,
        ChatStart,
        ChatId,
        ChatName,
        Topic,
        Members,
        MessageList,
        Message,
        ChatEnd
    };
    Kind kind = Kind::Account;
    Scalar value;  // of Account, ChatId, ChatName, Topic, Members
    ParsedMessage message;
};
using ReadBatch = std::vector<ReadEvent>;

}  // namespace parlaverse::live
