#include "core/value.h"

#include <atomic>
#include <cstdio>

#include "core/text.h"

namespace parlaverse {

namespace {
const std::string EMPTY;
const Value NULL_VALUE;
}  // namespace

Value Value::blob(std::string bytes) {
    Value v;
    v.m_data = Blob{std::move(bytes)};
    return v;
}

Value::Type Value::type() const {
    switch (m_data.index()) {
        case 1: return Type::Integer;
        case 2: return Type::Real;
        case 3: return Type::Text;
        case 4: return Type::Blob;
        default: return Type::Null;
    }
}

std::string Value::text() const {
    switch (type()) {
        case Type::Integer: return std::to_string(std::get<int64_t>(m_data));
        case Type::Real: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.17g", std::get<double>(m_data));
            return buf;
        }
        case Type::Text: return std::get<std::string>(m_data);
        case Type::Blob: return decode_text(std::get<Blob>(m_data).bytes);
        default: return {};
    }
}

const std::string& Value::bytes() const {
    if (auto* b = std::get_if<Blob>(&m_data)) return b->bytes;
    if (auto* t = std::get_if<std::string>(&m_data)) return *t;
    return EMPTY;
}

int64_t Value::integer() const {
    if (auto* i = std::get_if<int64_t>(&m_data)) return *i;
    if (auto* d = std::get_if<double>(&m_data)) return static_cast<int64_t>(*d);
    return 0;
}

double Value::real() const {
    if (auto* i = std::get_if<int64_t>(&m_data)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&m_data)) return *d;
    return 0.0;
}

std::optional<int64_t> Value::to_int() const {
    if (auto* i = std::get_if<int64_t>(&m_data)) return *i;
    if (auto* d = std::get_if<double>(&m_data)) {
        if (*d == static_cast<double>(static_cast<int64_t>(*d))) return static_cast<int64_t>(*d);
    }
    return std::nullopt;
}

std::string Value::repr() const {
    switch (type()) {
        case Type::Null: return "NULL";
        case Type::Text: return quote_repr(std::get<std::string>(m_data));
        case Type::Blob: return "b" + quote_repr(std::get<Blob>(m_data).bytes);
        default: return text();
    }
}

RowHeader::RowHeader(std::vector<std::string> names) : m_names(std::move(names)) {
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
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
    return h ^ (h >> 29);
}

std::optional<size_t> RowHeader::index(std::string_view name) const {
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

Row::Row(std::shared_ptr<const RowHeader> header, std::vector<Value> values)
    : m_header(header ? std::move(header) : empty_header()),
      m_values(values.empty() ? nullptr : std::make_shared<std::vector<Value>>(std::move(values))) {}

const std::vector<Value>& Row::no_values() { return NO_VALUES; }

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
        if (*i >= values.size()) values.resize(*i + 1);
        values[*i] = std::move(value);
        return;
    }
    auto names = m_header->names();
    names.emplace_back(name);
    std::vector<Value>& values = own_values();
    // Columns of the header that the values lack read as NULL, as in get().
    if (values.size() < names.size() - 1) values.resize(names.size() - 1);
    values.push_back(std::move(value));
    m_header = std::make_shared<RowHeader>(std::move(names));
}

bool Row::operator==(const Row& other) const {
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
        for (const auto& [k, v] : map) {
            out += (first ? "" : ", ") + quote_repr(k) + ": " + v.repr();
            first = false;
        }
        out += "}";
    }
    return out;
}

}  // namespace parlaverse
