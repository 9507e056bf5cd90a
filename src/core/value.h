#pragma once
// Values and rows as read from any client version's tables. A row keeps every
// column by name: one header shared by all rows of a result, values by place.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace parlaverse {

/// An SQL value: NULL, integer, real, text (always valid UTF-8) or BLOB (raw
/// bytes, kept so that copies write back exactly what was read).
///
/// A value takes 16 bytes: chat, contact and participant rows run to a
/// hundred columns, mostly NULL or short, and whole tables of them are held.
/// Text and bytes of up to 14 bytes are kept inline; longer ones in one block
/// of their own, copied with the value.
class Value {
public:
    enum class Type : uint8_t { Null, Integer, Real, Text, Blob };

    Value() noexcept { clear(); }
    Value(std::nullptr_t) noexcept { clear(); }
    Value(int v) noexcept : Value(static_cast<int64_t>(v)) {}
    Value(int64_t v) noexcept;
    Value(double v) noexcept;
    Value(std::string_view text) { assign(Type::Text, text); }
    Value(const std::string& text) { assign(Type::Text, text); }
    Value(const char* text) { assign(Type::Text, text); }
    static Value blob(std::string_view bytes);

    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value() { release(); }

    Type type() const { return static_cast<Type>(m_tag & TYPE_MASK); }
    bool is_null() const { return type() == Type::Null; }
    bool is_integer() const { return type() == Type::Integer; }
    bool is_real() const { return type() == Type::Real; }
    bool is_text() const { return type() == Type::Text; }
    bool is_blob() const { return type() == Type::Blob; }
    bool is_number() const { return is_integer() || is_real(); }

    /// Text of a text value, or a BLOB's bytes decoded (UTF-8, else Latin-1);
    /// numbers in decimal; empty for NULL.
    std::string text() const;
    /// The raw bytes of a BLOB or the text of a text value, valid while this
    /// value lives unchanged in place.
    std::string_view bytes() const;
    int64_t integer() const;  // 0 unless a number
    double real() const;      // 0 unless a number
    /// Integer value, or absent for anything but an integer (or a whole real).
    std::optional<int64_t> to_int() const;

    /// A printed form for logs: NULL, numbers, 'quoted text', b'...' bytes.
    std::string repr() const;

    /// Equal in type and content.
    bool operator==(const Value& other) const;
    /// By type first (NULL, integer, real, text, BLOB), then by content.
    bool operator<(const Value& other) const;

private:
    static constexpr uint8_t TYPE_MASK = 0x7;
    static constexpr uint8_t ON_HEAP = 0x8;
    static constexpr size_t INLINE = 14;
    struct Block {
        size_t size;
        char data[1];
    };

    void clear() noexcept {
        m_tag = 0;
        m_len = 0;
    }
    void assign(Type type, std::string_view bytes);
    void release() noexcept;
    Block* block() const;

    // Inline bytes, or the integer, the real or the block pointer in the
    // first eight.
    alignas(8) char m_data[INLINE];
    uint8_t m_len;  // inline length
    uint8_t m_tag;  // Type, and ON_HEAP
};

/// Column names of a result, shared by its rows.
class RowHeader {
public:
    explicit RowHeader(std::vector<std::string> names);
    const std::vector<std::string>& names() const { return m_names; }
    std::optional<size_t> index(std::string_view name) const;
    size_t size() const { return m_names.size(); }

private:
    // Rows are read by column name many times per record, so the lookup is
    // an open-addressing table of positions under a short hash of the name,
    // with no string made and no node followed.
    static uint64_t hash(std::string_view name) noexcept;
    std::vector<std::string> m_names;
    std::vector<uint32_t> m_slots;  // position + 1; 0 is free
    uint64_t m_mask = 0;
};

/// One row: column name to value, in result order. Copies share the values
/// until one of them is changed (set), so caches, indexes and records can
/// hold the same row without copying every text.
class Row {
public:
    Row();
    Row(std::shared_ptr<const RowHeader> header, std::vector<Value> values);

    bool contains(std::string_view name) const { return m_header->index(name).has_value(); }
    /// The column's value; NULL when the row has no such column.
    const Value& get(std::string_view name) const;
    const Value& operator[](std::string_view name) const { return get(name); }
    /// Sets a column, adding it at the end when the row lacks it.
    void set(std::string_view name, Value value);

    const std::vector<std::string>& names() const { return m_header->names(); }
    const std::vector<Value>& values() const { return m_values ? *m_values : no_values(); }
    size_t size() const { return m_values ? m_values->size() : 0; }
    const std::shared_ptr<const RowHeader>& header() const { return m_header; }

    bool operator==(const Row& other) const;

private:
    static const std::vector<Value>& no_values();
    /// The values for changing: this row's own, copied first while shared.
    std::vector<Value>& own_values();

    std::shared_ptr<const RowHeader> m_header;  // never null
    std::shared_ptr<std::vector<Value>> m_values;  // null for no values
};

/// Statement parameters: by position or by name (":name" in the SQL).
using Params = std::variant<std::vector<Value>, std::map<std::string, Value>>;

/// Parameters in printed form, as logged with SQL statements.
std::string params_repr(const Params& params);

}  // namespace parlaverse
