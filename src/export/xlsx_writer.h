#pragma once
// The spreadsheet workbooks exports write, on libxlsxwriter in constant
// memory mode: rows go out in order and are not kept. Text is always written
// as text (never read as a formula); column widths follow the widest text,
// measured in the Carlito fonts of the resource folder.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/value.h"

namespace parlaverse {

inline constexpr int XLSX_COL_MAXWIDTH = 100;
inline constexpr int64_t XLSX_ROW_MAXNUM = 1048576;

/// A point in time for a date cell: UTC seconds, written in local time.
struct XlsxDateTime {
    int64_t timestamp = 0;
};

using XlsxCell = std::variant<std::monostate, bool, int64_t, double, std::string, XlsxDateTime>;

/// The format of a row: one named format for every cell, or one per column
/// (others get the default). Names: "bold", "wrap", "local", "remote",
/// "hidden", "boldhidden", "timestamp"; empty for the default.
struct XlsxStyle {
    std::string all;
    std::map<size_t, std::string> columns;
};

class XlsxWriter {
public:
    /// Opens a workbook at filename with a first sheet of that name (empty:
    /// the default sheet name); autowrap lists the columns that wrap text.
    /// A sheet holds at most row_max rows (the format's limit unless smaller).
    explicit XlsxWriter(const std::filesystem::path& filename, const std::string& sheetname = "",
                        std::vector<size_t> autowrap = {}, int64_t row_max = XLSX_ROW_MAXNUM);
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;

    /// Starts a new sheet, its name cleaned and made unique as the format
    /// requires. Returns the name given.
    std::string add_sheet(const std::string& name = "");
    /// true: following rows are bold header rows, repeated on continuation
    /// sheets; false: the rows so far are frozen at the top.
    void set_header(bool start);
    void writerow(const std::vector<XlsxCell>& values, const XlsxStyle& style = {}, size_t merge_cols = 0,
                  bool autowidth = true);
    /// Sets widths and properties and writes the file; Error("OSError") on failure.
    void close();

    /// The sheet name the format accepts for a requested one, given the
    /// names in use (lower-cased).
    static std::string make_sheet_name(const std::string& name, const std::set<std::string>& existing);
    /// Width in character units of a text in the regular or bold font.
    static double measure_width(std::string_view text, bool bold);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

/// A cell of an SQL value: NULL as empty, numbers as numbers, other as text.
XlsxCell xlsx_cell(const Value& value);

}  // namespace parlaverse
