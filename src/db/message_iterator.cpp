// Messages to copy handed out one at a time: records as given, ids read
// from the source database a chunk at a time and put in time order.
#include "db/message_iterator.h"

#include <algorithm>

#include "core/error.h"
#include "db/skype_database.h"
#include "db/write_support.h"

namespace parlaverse {

using write::same_name;

MessageIterator::MessageIterator(SkypeDatabase& db, MessageSource messages)
    : m_db(&db), m_messages(std::move(messages)) {}

std::optional<MessageRecord> MessageIterator::next() {
    if (auto* records = std::get_if<std::vector<MessageRecord>>(&m_messages)) {
        if (m_position >= records->size()) return std::nullopt;
        return (*records)[m_position++];
    }
    std::span<const ValueView> views = next_views();
    if (views.empty()) return std::nullopt;
    std::vector<Value> values;
    values.reserve(views.size());
    for (const auto& view : views) values.push_back(view.value());
    return message_record(Row(m_chunk.header, std::move(values)));
}

std::span<const ValueView> MessageIterator::next_views() {
    while (m_chunk.position >= m_chunk.order.size())
        if (!next_chunk()) return {};
    size_t row = m_chunk.order[m_chunk.position++];
    return {m_chunk.cells.data() + row * m_chunk.width, m_chunk.width};
}

std::shared_ptr<const RowHeader> MessageIterator::header() {
    return m_chunk.header ? m_chunk.header : std::make_shared<const RowHeader>(std::vector<std::string>{});
}

namespace {

// How ORDER BY ranks two values under the BINARY collation: NULL first, then
// numbers by value, then text and BLOBs by their bytes.
int compare_as_sqlite(const ValueView& a, const ValueView& b) {
    auto rank = [](Value::Type type) {
        switch (type) {
            case Value::Type::Null:
                return 0;
            case Value::Type::Integer:
            case Value::Type::Real:
                return 1;
            case Value::Type::Text:
                return 2;
            case Value::Type::Blob:
                return 3;
        }
        return 0;
    };
    int ra = rank(a.type), rb = rank(b.type);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 0) return 0;
    if (ra == 1) {
        if (a.type == Value::Type::Integer && b.type == Value::Type::Integer)
            return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
        // An integer against a real is compared as SQLite does, in long double.
        long double x = a.type == Value::Type::Integer ? static_cast<long double>(a.integer) : a.real;
        long double y = b.type == Value::Type::Integer ? static_cast<long double>(b.integer) : b.real;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    int c = a.bytes.compare(b.bytes);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::optional<size_t> column_index(const RowHeader& header, std::string_view lower_name) {
    if (auto at = header.index(lower_name)) return at;
    for (size_t i = 0; i < header.size(); ++i)
        if (same_name(header.names()[i], lower_name)) return i;
    return std::nullopt;
}

}  // namespace

bool MessageIterator::next_chunk() {
    const auto& ids = std::get<std::vector<int64_t>>(m_messages);
    if (m_position >= ids.size()) return false;
    size_t count = std::min(MESSAGE_ID_CHUNK, ids.size() - m_position);
    // The chunk's ids as one JSON list: the SQL stays the same for every
    // chunk, so its statement is prepared once, and SQLite never looks up
    // hundreds of parameter names.
    std::string list = "[";
    for (size_t i = 0; i < count; ++i) {
        if (i) list += ',';
        list += std::to_string(ids[m_position + i]);
    }
    list += ']';
    m_position += count;

    Chunk& chunk = m_chunk;
    chunk.cells.clear();
    chunk.bytes.clear();
    chunk.order.clear();
    chunk.position = 0;
    if (!m_db->is_open() || !m_db->get_table("messages")) return true;
    // Each row is read once, in the order the statement finds them, and put
    // in time order here: sorting in SQL meant either writing whole rows
    // through its sorter or looking every row up twice (once to sort the ids,
    // once to read it).
    auto cursor = m_db->execute("SELECT m.* FROM messages m WHERE m.type IN (" + message_types_sql() +
                                    ") AND m.id IN (SELECT value FROM json_each(:ids))",
                                std::map<std::string, Value>{{"ids", Value(std::move(list))}});
    if (!cursor) return true;
    chunk.header = cursor->header();
    chunk.width = chunk.header->size();
    std::optional<size_t> id_at = column_index(*chunk.header, "id");
    std::optional<size_t> time_at = column_index(*chunk.header, "timestamp");
    if (!time_at) throw Error("OperationalError", "no such column: m.timestamp");
    chunk.cells.reserve(count * chunk.width);
    chunk.bytes.reserve(count * 256);
    std::vector<ValueView> row;
    while (cursor->next_views(row)) {
        // A rowid is an integer; a foreign table's number stays what it is,
        // and a row without a number is no message to copy.
        if (id_at && row[*id_at].type != Value::Type::Integer && row[*id_at].type != Value::Type::Real)
            continue;
        size_t first = chunk.cells.size();
        chunk.cells.insert(chunk.cells.end(), row.begin(), row.end());
        // Text and BLOB cells keep the offset of their bytes in the integer
        // they do not use until the bytes stop moving.
        for (size_t i = first; i < chunk.cells.size(); ++i) {
            ValueView& cell = chunk.cells[i];
            if (cell.type != Value::Type::Text && cell.type != Value::Type::Blob) continue;
            cell.integer = static_cast<int64_t>(chunk.bytes.size());
            chunk.bytes.append(cell.bytes);
        }
    }
    cursor.reset();
    for (auto& cell : chunk.cells) {
        if (cell.type != Value::Type::Text && cell.type != Value::Type::Blob) continue;
        cell.bytes = std::string_view(chunk.bytes.data() + cell.integer, cell.bytes.size());
        cell.integer = 0;
    }
    size_t rows = chunk.width ? chunk.cells.size() / chunk.width : 0;
    chunk.order.resize(rows);
    for (size_t i = 0; i < rows; ++i) chunk.order[i] = i;
    // SQLite's sorter keeps rows of equal time in the order they arrive.
    // Rows mostly arrive in time order already.
    const ValueView* cells = chunk.cells.data();
    size_t width = chunk.width, time = *time_at;
    auto earlier = [&](size_t a, size_t b) {
        return compare_as_sqlite(cells[a * width + time], cells[b * width + time]) < 0;
    };
    if (!std::is_sorted(chunk.order.begin(), chunk.order.end(), earlier))
        std::stable_sort(chunk.order.begin(), chunk.order.end(), earlier);
    return true;
}

MessageIterator SkypeDatabase::message_iterator(MessageSource messages) {
    return MessageIterator(*this, std::move(messages));
}

}  // namespace parlaverse
