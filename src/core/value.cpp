/*
 * Stores SQL values in 16-byte tagged cells and builds rows on them. A tag byte tells whether the
 * cell's data is a number, inline bytes or a pointer to a heap block, and copying, moving and
 * releasing all go by that tag. Rows pair a shared header, which turns a column name into a
 * position through a hash table, with a shared list of values. Reading touches neither, while
 * setting a column first makes the values the row's own and replaces the header only when a new
 * name is added.
 */
#include "core/value.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <cstdio>

#include "core/text.h"

namespace parlaverse {

namespace {
// Row::get() returns a reference, so a column without a value needs an object that outlives the
// call.
const Value NULL_VALUE;
// Fourteen data bytes, the length and the tag fill the cell exactly; one more field would push it
// to the next multiple of eight.
static_assert(sizeof(Value) == 16);
}  // namespace

Value::Value(int64_t v) noexcept {
    clear();
    m_tag = static_cast<uint8_t>(Type::Integer);
    std::memcpy(m_data, &v, sizeof v);
}

Value::Value(double v) noexcept {
    clear();
    m_tag = static_cast<uint8_t>(Type::Real);
    std::memcpy(m_data, &v, sizeof v);
}

// Needed because the constructors that take bytes tag them as Text; here the same bytes get the
// Blob tag.
Value Value::blob(std::string_view bytes) {
    Value v;
    v.assign(Type::Blob, bytes);
    return v;
}

// Overwrites the cell without freeing what it held, so it may be called only on a value that owns
// no block. Up to 14 bytes stay inline with their count in m_len; 15 bytes go to a block that
// keeps its own size, and m_len stays 0.
void Value::assign(Type type, std::string_view bytes) {
    if (bytes.size() <= INLINE) {
        if (!bytes.empty()) std::memcpy(m_data, bytes.data(), bytes.size());
        m_len = static_cast<uint8_t>(bytes.size());
        m_tag = static_cast<uint8_t>(type);
        return;
    }
    // The block's header and its bytes share one allocation, so the size is the offset of data
    // plus the byte count, not sizeof(Block).
    auto* b = static_cast<Block*>(::operator new(offsetof(Block, data) + bytes.size()));
    b->size = bytes.size();
    std::memcpy(b->data, bytes.data(), bytes.size());
    std::memcpy(m_data, &b, sizeof b);
    m_len = 0;
    m_tag = static_cast<uint8_t>(type) | ON_HEAP;
}

Value::Block* Value::block() const {
    Block* b;
    std::memcpy(&b, m_data, sizeof b);
    return b;
}

// Frees the block with the same size assign() asked for, then turns the value into NULL, so a
// second release does nothing.
void Value::release() noexcept {
    if (m_tag & ON_HEAP) {
        Block* b = block();
        ::operator delete(b, offsetof(Block, data) + b->size);
    }
    clear();
}

// A heap value gets a block of its own, since two cells with one pointer would free it twice.
// Other values hold everything in their 16 bytes and are copied whole.
Value::Value(const Value& other) {
    if (other.m_tag & ON_HEAP) {
        assign(other.type(), other.bytes());
    } else {
        std::memcpy(static_cast<void*>(this), &other, sizeof *this);
    }
}

Value::Value(Value&& other) noexcept {
    std::memcpy(static_cast<void*>(this), &other, sizeof *this);
    // The block now belongs to this value; clearing the source keeps its destructor from freeing
    // it.
    other.clear();
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        // The copy is made before the old content is released, so a failed allocation leaves this
        // value as it was.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        release();
        std::memcpy(static_cast<void*>(this), &other, sizeof *this);
        other.clear();
    }
    return *this;
}

std::string_view Value::bytes() const {
    Type t = type();
    if (t != Type::Text && t != Type::Blob) return {};
    if (m_tag & ON_HEAP) {
        Block* b = block();
        return {b->data, b->size};
    }
    // This view points into the cell itself, so even moving a short value leaves the view behind,
    // unlike one into a heap block.
    return {m_data, m_len};
}

std::string Value::text() const {
    switch (type()) {
        case Type::Integer: return std::to_string(integer());
        case Type::Real: {
            char buf[32];
            // Seventeen significant digits are enough to read back the same double, at the price
            // of forms such as 0.10000000000000001 for 0.1.
            std::snprintf(buf, sizeof buf, "%.17g", real());
            return buf;
        }
        case Type::Text: return std::string(bytes());
        case Type::Blob: return decode_text(bytes());
        default: return {};
    }
}

int64_t Value::integer() const {
    switch (type()) {
        case Type::Integer: {
            int64_t i;
            std::memcpy(&i, m_data, sizeof i);
            return i;
        }
        case Type::Real: {
            double d;
            std::memcpy(&d, m_data, sizeof d);
            // The fraction is cut towards zero: 2.7 gives 2 and -2.7 gives -2.
            return static_cast<int64_t>(d);
        }
        default: return 0;
    }
}

double Value::real() const {
    switch (type()) {
        case Type::Integer: return static_cast<double>(integer());
        case Type::Real: {
            double d;
            std::memcpy(&d, m_data, sizeof d);
            return d;
        }
        default: return 0.0;
    }
}

std::optional<int64_t> Value::to_int() const {
    if (is_integer()) return integer();
    if (is_real()) {
        double d = real();
        // Converting there and back shows whether a fraction was lost: 3.0 gives 3, while 2.5
        // comes back as 2.0 and counts as absent.
        if (d == static_cast<double>(static_cast<int64_t>(d))) return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

std::string Value::repr() const {
    switch (type()) {
        case Type::Null: return "NULL";
        case Type::Text: return quote_repr(bytes());
        case Type::Blob: return "b" + quote_repr(bytes());
        default: return text();
    }
}

bool Value::operator==(const Value& other) const {
    // Integer 1 and real 1.0 are therefore different values, in step with operator<, which sorts
    // by type before content.
    if (type() != other.type()) return false;
    switch (type()) {
        case Type::Null: return true;
        case Type::Integer: return integer() == other.integer();
        case Type::Real: return real() == other.real();
        default: return bytes() == other.bytes();
    }
}

bool Value::operator<(const Value& other) const {
    if (type() != other.type()) return type() < other.type();
    switch (type()) {
        case Type::Null: return false;
        case Type::Integer: return integer() < other.integer();
        case Type::Real: return real() < other.real();
        default: return bytes() < other.bytes();
    }
}

RowHeader::RowHeader(std::vector<std::string> names) : m_names(std::move(names)) {
    // The table has a power-of-two size of at least twice the names, so the mask can replace a
    // modulo and a free slot remains to end each search. Five names need 10 slots and get 16, with
    // mask 15.
    size_t capacity = 8;
    while (capacity < m_names.size() * 2) capacity *= 2;
    m_slots.assign(capacity, 0);
    m_mask = capacity - 1;
    for (size_t i = 0; i < m_names.size(); ++i) {
        // Of names given twice the first counts.
        if (index(m_names[i])) continue;
        uint64_t slot = hash(m_names[i]) & m_mask;
        while (m_slots[slot] != 0) slot = (slot + 1) & m_mask;
        m_slots[slot] = static_cast<uint32_t>(i + 1);
    }
}

uint64_t RowHeader::hash(std::string_view name) noexcept {
    // FNV-1a: column names are short, and this costs a few instructions a byte.
    uint64_t h = 14695981039346656037ULL;
    // Taking the bytes as unsigned keeps those above 127 from being sign-extended into the upper
    // bits.
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
    // Only the low bits pick a slot, so higher ones are folded into them.
    return h ^ (h >> 29);
}

std::optional<size_t> RowHeader::index(std::string_view name) const {
    // Starts at the hashed slot and steps on, wrapping at the end, until the name or a free slot
    // turns up. Names are compared in full, so colliding hashes only cost extra steps.
    for (uint64_t slot = hash(name) & m_mask;; slot = (slot + 1) & m_mask) {
        uint32_t entry = m_slots[slot];
        if (entry == 0) return std::nullopt;
        if (m_names[entry - 1] == name) return entry - 1;
    }
}

namespace {
// Shared by every row made without columns, so that an empty row costs no
// allocation.
const std::shared_ptr<const RowHeader>& empty_header() {
    static const std::shared_ptr<const RowHeader> header = std::make_shared<RowHeader>(std::vector<std::string>{});
    return header;
}
const std::vector<Value> NO_VALUES;
}  // namespace

Row::Row() : m_header(empty_header()) {}

// A null header becomes the shared empty one, and an empty list is stored as a null pointer
// without allocating. The list may be shorter than the header; get() then gives NULL for the rest.
Row::Row(std::shared_ptr<const RowHeader> header, std::vector<Value> values)
    : m_header(header ? std::move(header) : empty_header()),
      m_values(values.empty() ? nullptr : std::make_shared<std::vector<Value>>(std::move(values))) {}

const std::vector<Value>& Row::no_values() { return NO_VALUES; }

// Call this before every write: other rows may hold the same list, and they keep the old one when
// this row takes a copy.
std::vector<Value>& Row::own_values() {
    if (!m_values) {
        m_values = std::make_shared<std::vector<Value>>();
    } else if (m_values.use_count() > 1) {
        m_values = std::make_shared<std::vector<Value>>(*m_values);
    } else {
        // The last other owner may just have let go on another thread: see
        // its reads of the values before writing them.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *m_values;
}

const Value& Row::get(std::string_view name) const {
    auto i = m_header->index(name);
    return i && *i < size() ? (*m_values)[*i] : NULL_VALUE;
}

void Row::set(std::string_view name, Value value) {
    if (auto i = m_header->index(name)) {
        std::vector<Value>& values = own_values();
        // With three values and a column at position 5, the list grows to six and the places
        // between become NULL.
        if (*i >= values.size()) values.resize(*i + 1);
        values[*i] = std::move(value);
        return;
    }
    // The header may serve other rows, so the longer name list goes into a new one. With names a,
    // b, c and a single value, adding d pads the values to three and puts the new one at position
    // 3.
    auto names = m_header->names();
    names.emplace_back(name);
    std::vector<Value>& values = own_values();
    // Columns of the header that the values lack read as NULL, as in get().
    if (values.size() < names.size() - 1) values.resize(names.size() - 1);
    values.push_back(std::move(value));
    m_header = std::make_shared<RowHeader>(std::move(names));
}

bool Row::operator==(const Row& other) const {
    // Comparing pointers first spares rows that share data the full comparison. List lengths count
    // too: a row lacking its last value differs from one holding NULL there.
    return (m_values == other.m_values || values() == other.values()) &&
           (m_header == other.m_header || m_header->names() == other.m_header->names());
}

std::string params_repr(const Params& params) {
    std::string out;
    if (auto* list = std::get_if<std::vector<Value>>(&params)) {
        out = "[";
        for (size_t i = 0; i < list->size(); ++i) out += (i ? ", " : "") + (*list)[i].repr();
        out += "]";
    } else {
        const auto& map = std::get<std::map<std::string, Value>>(params);
        out = "{";
        bool first = true;
        // The map iterates in key order, so the same parameters print the same way each time.
        for (const auto& [k, v] : map) {
            out += (first ? "" : ", ") + quote_repr(k) + ": " + v.repr();
            first = false;
        }
        out += "}";
    }
    return out;
}

}  // namespace parlaverse
