#pragma once
// Messages of a chat, one record at a time, in time order.

#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/read_ahead.h"
#include "db/records.h"
#include "db/sqlite.h"

namespace parlaverse {

class SkypeDatabase;

/// The record of a Messages row, its time taken from the row.
MessageRecord message_record(Row row);

/// What get_messages reads.
struct MessageQuery {
    ChatPtr chat;                                    // one chat (and its linked entry), or all
    bool ascending = true;
    std::string additional_sql;                      // ANDed into the WHERE clause
    std::map<std::string, Value> additional_params;  // its named parameters
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
    Timestamp timestamp_from, timestamp_to;          // exclusive bounds
    bool use_cache = true;
    /// Only these Messages columns, for readers that need a few: rows stay
    /// small and such a read never becomes the chat's cache. Columns the
    /// table lacks read as NULL. Empty: every column.
    std::vector<std::string> columns;
    /// Rows are read on a thread of their own ahead of the consumer once a
    /// read is longer than a few dozen rows. Pays where the query filters
    /// many rows for few results (a search): handing over every row of a
    /// whole chat costs about what it saves. Only for readers that write
    /// nothing into this database while they read.
    bool read_ahead = false;
    /// Reads through this connection to the same file instead of the
    /// database's own (see SkypeDatabase::open_reader), so that threads
    /// reading different chats never wait for one another.
    const Connection* connection = nullptr;
};

/// A lazy sequence of message records: rows come from the file one at a time
/// (no lock held between them), or from the chat's cached list. A complete
/// unbounded read of one chat stores the list as that chat's cache once the
/// sequence has been read to its end. The database must outlive the stream.
class MessageStream {
public:
    MessageStream() = default;
    MessageStream(MessageStream&&) noexcept = default;
    MessageStream& operator=(MessageStream&&) noexcept = default;

    /// The next message, or absent at the end.
    std::optional<MessageRecord> next();
    /// Instead of next(): the next row's columns as views into the reading
    /// statement (see ValueView), valid until the next call; null at the
    /// end. Only for a stream read from the file on this thread that never
    /// becomes a cache (no chat, no reading ahead).
    const std::vector<ValueView>* next_views();
    /// The column names of the rows next_views() returns.
    std::shared_ptr<const RowHeader> header();

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = MessageRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = const MessageRecord*;
        using reference = const MessageRecord&;
        iterator() = default;
        explicit iterator(MessageStream* stream) : m_stream(stream) { advance(); }
        reference operator*() const { return *m_current; }
        pointer operator->() const { return &*m_current; }
        iterator& operator++() {
            advance();
            return *this;
        }
        void operator++(int) { advance(); }
        bool operator==(const iterator& other) const { return m_stream == other.m_stream; }

    private:
        void advance() {
            m_current = m_stream ? m_stream->next() : std::nullopt;
            if (!m_current) m_stream = nullptr;
        }
        MessageStream* m_stream = nullptr;
        std::optional<MessageRecord> m_current;
    };
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

private:
    friend class SkypeDatabase;
    friend class MessageIterator;

    std::optional<Cursor> m_cursor;
    bool m_read_ahead = false;
    size_t m_read = 0;  // records read on the consumer's thread
    std::unique_ptr<ReadAhead<MessageRecord>> m_ahead;
    std::shared_ptr<const std::vector<MessageRecord>> m_cached;
    std::vector<size_t> m_order;  // positions in m_cached, in the order to hand out
    size_t m_position = 0;
    bool m_done = false;

    SkypeDatabase* m_db = nullptr;  // where a complete read is stored as cache
    std::optional<int64_t> m_cache_chat;
    std::vector<MessageRecord> m_collected;
    std::vector<ValueView> m_views;
};

}  // namespace parlaverse
