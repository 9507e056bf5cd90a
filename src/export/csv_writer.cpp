#include "export/csv_writer.h"

#include "core/error.h"

namespace parlaverse {

CsvWriter::CsvWriter(const std::filesystem::path& filename)
    : m_filename(filename), m_out(filename, std::ios::binary | std::ios::trunc) {
    if (!m_out) throw Error("OSError", "could not create " + filename.string());
}

CsvWriter::~CsvWriter() {
    if (m_out.is_open()) m_out.close();
}

std::string CsvWriter::format_field(const Value& value) {
    std::string text = value.is_null() ? std::string() : value.text();
    if (value.is_text() || value.is_blob()) {
        std::string escaped;
        escaped.reserve(text.size());
        for (char c : text) {
            if (c == '\r')
                escaped += "\\r";
            else if (c == '\n')
                escaped += "\\n";
            else if (c == '\0')
                escaped += "\\x00";
            else
                escaped += c;
        }
        text = std::move(escaped);
    }
    if (text.find_first_of(std::string_view(";\"\r\n", 4)) == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

void CsvWriter::writerow(const std::vector<Value>& values) {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) line += ';';
        line += format_field(values[i]);
    }
    line += '\r';
    m_out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void CsvWriter::close() {
    if (!m_out.is_open()) return;
    m_out.flush();
    bool good = m_out.good();
    m_out.close();
    if (!good) throw Error("OSError", "could not write " + m_filename.string());
}

}  // namespace parlaverse
