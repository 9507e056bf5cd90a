#pragma once
// Messages to copy, given either as records in hand or as ids of the source
// database, handed out one record at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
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
/// read MESSAGE_ID_CHUNK at a time, each chunk in ascending time (messages of
/// equal time in the order SQLite's ORDER BY gives them), and ids of messages
/// that are missing or not of a listed type yield nothing. The database must
/// outlive the sequence.
class MessageIterator {
public:
    MessageIterator(SkypeDatabase& db, MessageSource messages);

    /// The next message, or absent at the end.
    std::optional<MessageRecord> next();

    /// Whether the messages are ids, which next_views() can read.
    bool reads_ids() const { return std::holds_alternative<std::vector<int64_t>>(m_messages); }
    /// For ids, instead of next(): the next message's columns as views,
    /// valid until the next call; empty at the end.
    std::span<const ValueView> next_views();
    /// The column names of the row next_views() last returned.
    std::shared_ptr<const RowHeader> header();

private:
    /// Reads the next chunk of ids; false when none is left.
    bool next_chunk();

    /// One chunk's rows, copied out of the statement that read them so that
    /// they can be handed out in time order.
    struct Chunk {
        std::shared_ptr<const RowHeader> header;
        size_t width = 0;              // columns per row
        std::vector<ValueView> cells;  // row after row; text and BLOBs point into bytes
        std::string bytes;
        std::vector<size_t> order;     // rows in time order
        size_t position = 0;           // next place in order
    };

    SkypeDatabase* m_db;
    MessageSource m_messages;
    size_t m_position = 0;  // next record, or the first id of the next chunk
    Chunk m_chunk;
};

}  // namespace parlaverse
