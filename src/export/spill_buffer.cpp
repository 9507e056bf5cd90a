/*
 * Collects written bytes in a string until the next write would take it past the limit, then moves
 * everything to a file and sends later writes there. No put area is ever set, so single characters
 * arrive through overflow and blocks through xsputn. Callers write, then call finish, then take
 * the reader once, since a buffer that has not spilled gives its string away.
 */
#include "export/spill_buffer.h"

#include <sstream>

#include "core/error.h"

namespace fs = std::filesystem;

namespace parlaverse {

SpillBuffer::SpillBuffer(fs::path spill_path, size_t limit) : m_path(std::move(spill_path)), m_limit(limit) {}

SpillBuffer::~SpillBuffer() {
    if (m_file) m_file->close();
    if (m_spilled) {
        std::error_code ec;
        fs::remove(m_path, ec);
    }
}

void SpillBuffer::finish() {
    if (!m_file) return;
    m_file->flush();
    bool good = m_file->good();
    m_file->close();
    m_file.reset();
    if (!good) throw Error("OSError", "could not write " + m_path.string());
}

std::shared_ptr<std::istream> SpillBuffer::reader() {
    if (!m_spilled) return std::make_shared<std::istringstream>(std::move(m_memory), std::ios::binary);
    auto in = std::make_shared<std::ifstream>(m_path, std::ios::binary);
    if (!*in) throw Error("OSError", "could not read " + m_path.string());
    return in;
}

std::streamsize SpillBuffer::xsputn(const char* data, std::streamsize count) {
    auto n = static_cast<size_t>(count);
    // With a limit of 10 and 8 bytes held, 2 more stay in memory and 3 more spill.
    if (!m_spilled && m_memory.size() + n > m_limit) spill();
    if (m_spilled) {
        m_file->write(data, count);
        return m_file->good() ? count : 0;
    }
    m_memory.append(data, n);
    return count;
}

SpillBuffer::int_type SpillBuffer::overflow(int_type ch) {
    // An eof argument carries no character, so there is nothing to store, and not_eof reports
    // success.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

void SpillBuffer::spill() {
    std::error_code ec;
    if (m_path.has_parent_path()) fs::create_directories(m_path.parent_path(), ec);
    m_file.emplace(m_path, std::ios::binary | std::ios::trunc);
    if (!*m_file) throw Error("OSError", "could not create " + m_path.string());
    m_spilled = true;
    m_file->write(m_memory.data(), static_cast<std::streamsize>(m_memory.size()));
    m_memory = {};
}

}  // namespace parlaverse
