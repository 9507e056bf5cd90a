/*
 * Builds a record in memory field by field and hands it to the output stream in one write.
 * writerow passes its values to append_field, which also backs format_field, so both give the same
 * text for a value. A failed write is not reported by writerow; the stream remembers it until
 * close() looks, so call close() to learn whether writing succeeded.
 */
#include "export/csv_writer.h"

#include "core/error.h"

namespace parlaverse {

CsvWriter::CsvWriter(const std::filesystem::path& filename)
    : m_filename(filename), m_out(filename, std::ios::binary | std::ios::trunc) {
    if (!m_out) throw Error("OSError", "could not create " + filename.string());
}

CsvWriter::~CsvWriter() {
    // Closes without reporting a bad stream state, since a destructor must not throw.
    if (m_out.is_open()) m_out.close();
}

std::string CsvWriter::format_field(const Value& value) {
    std::string out;
    append_field(out, value);
    return out;
}

void CsvWriter::append_field(std::string& out, const Value& value) {
    if (!value.is_text() && !value.is_blob()) {
        // Numbers hold no separator, quotation mark or line end.
        if (!value.is_null()) out += value.text();
        return;
    }
    // Declared at function scope because text becomes a view into it for blobs and is read until
    // the end of the function.
    std::string decoded;
    std::string_view text = value.bytes();
    if (value.is_blob()) text = decoded = value.text();
    // After the escapes no line end is left, so only a separator or a
    // quotation mark calls for quoting.
    bool quoted = text.find_first_of(std::string_view(";\"", 2)) != std::string_view::npos;
    // For example a;"b is written as "a;""b" with the inner mark doubled.
    if (quoted) out += '"';
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        const char* escape = nullptr;
        switch (c) {
            case '\r':
                escape = "\\r";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\0':
                escape = "\\x00";
                break;
            case '"':
                escape = "\"\"";
                break;
            default:
                continue;
        }
        out.append(text.substr(from, i - from));
        out += escape;
        from = i + 1;
    }
    out.append(text.substr(from));
    if (quoted) out += '"';
}

void CsvWriter::writerow(const std::vector<Value>& values) {
    m_line.clear();
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) m_line += ';';
        append_field(m_line, values[i]);
    }
    m_line += '\r';
    m_out.write(m_line.data(), static_cast<std::streamsize>(m_line.size()));
}

void CsvWriter::close() {
    if (!m_out.is_open()) return;
    m_out.flush();
    // Read after the flush has pushed out buffered data but thrown on after closing, so the file
    // is closed even on failure.
    bool good = m_out.good();
    m_out.close();
    if (!good) throw Error("OSError", "could not write " + m_filename.string());
}

}  // namespace parlaverse
