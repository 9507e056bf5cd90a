#pragma once
// The CSV files exports write: UTF-8 without byte-order mark, ";" between
// fields, a single carriage return after each record, fields quoted as
// spreadsheets expect, and line breaks and NUL characters inside text
// written as the escapes \r, \n and \x00.

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/value.h"

namespace parlaverse {

class CsvWriter {
public:
    /// Creates (or truncates) the file; Error("OSError") when it cannot.
    explicit CsvWriter(const std::filesystem::path& filename);
    ~CsvWriter();
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    void writerow(const std::vector<Value>& values);
    /// Flushes and closes; Error("OSError") when writing failed.
    void close();

    /// One field as written: escapes, then quoting when needed.
    static std::string format_field(const Value& value);

private:
    /// Appends one field as written to out.
    static void append_field(std::string& out, const Value& value);

    std::filesystem::path m_filename;
    std::ofstream m_out;
    std::string m_line;  // the record being written, kept for its capacity
};

}  // namespace parlaverse
