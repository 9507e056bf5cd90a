#include "core/value.h"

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
    for (size_t i = 0; i < m_names.size(); ++i) m_index.try_emplace(m_names[i], i);
}

std::optional<size_t> RowHeader::index(std::string_view name) const {
    auto it = m_index.find(name);
    if (it == m_index.end()) return std::nullopt;
    return it->second;
}

const Value& Row::get(std::string_view name) const {
    auto i = m_header->index(name);
    return i && *i < m_values.size() ? m_values[*i] : NULL_VALUE;
}

void Row::set(std::string_view name, Value value) {
    if (auto i = m_header->index(name)) {
        m_values[*i] = std::move(value);
        return;
    }
    auto names = m_header->names();
    names.emplace_back(name);
    m_header = std::make_shared<RowHeader>(std::move(names));
    m_values.push_back(std::move(value));
}

bool Row::operator==(const Row& other) const {
    return m_values == other.m_values && m_header->names() == other.m_header->names();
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
