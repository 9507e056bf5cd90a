#pragma once
// Messages to copy, given either as records in hand or as ids of the source
// database, handed out one record at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "db/message_stream.h"
#include "db/records.h"

namespace parlaverse {

class SkypeDatabase;

/// Message records, or ids of messages in the database that reads them.
using MessageSource = std::variant<std::vector<MessageRecord>, std::vector<int64_t>>;

/// SQLite binds at most 999 parameters per statement in older builds; ids are
/// fetched in chunks of this size.
inline constexpr size_t MESSAGE_ID_CHUNK = 999;

/// A lazy sequence over a MessageSource: records come out unchanged; ids are
/// read MESSAGE_ID_CHUNK at a time, each chunk in ascending time, and ids of
/// messages that are missing or not of a listed type yield nothing. The
/// database must outlive the sequence.
class MessageIterator {
public:
    MessageIterator(SkypeDatabase& db, MessageSource messages);

    /// The next message, or absent at the end.
    std::optional<MessageRecord> next();

    /// Whether the messages are ids, which next_views() can read.
    bool reads_ids() const { return std::holds_alternative<std::vector<int64_t>>(m_messages); }
    /// For ids, instead of next(): the next message's columns as views into
    /// the reading statement, valid until the next call (see
    /// MessageStream::next_views); null at the end.
    const std::vector<ValueView>* next_views();
    /// The column names of the row next_views() last returned.
    std::shared_ptr<const RowHeader> header();

private:
    /// Starts reading the next chunk of ids; false when none is left.
    bool next_chunk();

    SkypeDatabase* m_db;
    MessageSource m_messages;
    size_t m_position = 0;  // next record, or the first id of the next chunk
    std::optional<MessageStream> m_chunk;
};

}  // namespace parlaverse
