/*
 * Writes rows of typed cells to a workbook through libxlsxwriter and sizes columns from glyph
 * advances read with FreeType. The constructor opens the workbook, registers the named formats and
 * adds the first sheet. Rows then go to the newest sheet, and measured cells raise the width
 * recorded for their column. When a sheet is full, the next row starts another one, which first
 * gets the saved header rows again. The recorded widths are applied only in close(), which also
 * writes the file and which the destructor calls if it has not run yet.
 */
#include "export/xlsx_writer.h"

#include <ft2build.h>
#include <xlsxwriter.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <ctime>
#include <mutex>

#include "core/conf.h"
#include "core/dates.h"
#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unicode.h"

namespace parlaverse {

namespace {

// Pixel advances of the Latin-1 characters at size 15, and the width of "0":
// only Latin-1 is measured (others count as "?"), so a table serves.
struct FontMetrics {
    std::array<double, 256> advance{};
    double unit = 8;
};

// Returns nothing if FreeType cannot start or the font cannot be opened or sized; a single
// character that fails to load just counts as 8 pixels. FreeType calls return 0 on success, hence
// the negated tests.
std::optional<FontMetrics> load_metrics(const std::string& path) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library)) return std::nullopt;
    FT_Face face = nullptr;
    std::optional<FontMetrics> metrics;
    if (!FT_New_Face(library, path.c_str(), 0, &face) && !FT_Set_Pixel_Sizes(face, 0, 15)) {
        FontMetrics m;
        for (unsigned c = 0; c < 256; ++c) {
            // Advances come in 1/64 pixel, so 512 means 8 pixels. Latin-1 codes equal their
            // Unicode code points, so c serves directly as the character code.
            m.advance[c] = FT_Load_Char(face, c, FT_LOAD_DEFAULT)
                               ? 8.0
                               : static_cast<double>(face->glyph->advance.x) / 64.0;
        }
        // The unit is a divisor in measure_width, so it must not be zero.
        m.unit = m.advance['0'] > 0 ? m.advance['0'] : 8;
        metrics = m;
    }
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return metrics;
}

// Loads both fonts once, on first use, even with several threads. Without the regular font every
// character is 8 pixels wide, which is one unit; without the bold font the regular metrics serve
// for both.
const FontMetrics& metrics(bool bold) {
    static std::once_flag once;
    static FontMetrics regular, heavy;
    std::call_once(once, [] {
        FontMetrics fallback;
        fallback.advance.fill(8);
        auto r = load_metrics(conf::get_string("FontXlsxFile"));
        auto b = load_metrics(conf::get_string("FontXlsxBoldFile"));
        if (!r) log::info("Could not load {} for measuring column widths.", conf::get_string("FontXlsxFile"));
        regular = r ? *r : fallback;
        heavy = b ? *b : regular;
    });
    return bold ? heavy : regular;
}

// Gives the local calendar time; std::tm counts years from 1900 and months from 0, the library
// from 1900 as written and from 1.
lxw_datetime to_lxw(int64_t timestamp) {
    std::tm tm = local_time(timestamp);
    lxw_datetime dt{};
    dt.year = tm.tm_year + 1900;
    dt.month = tm.tm_mon + 1;
    dt.day = tm.tm_mday;
    dt.hour = tm.tm_hour;
    dt.min = tm.tm_min;
    dt.sec = tm.tm_sec;
    return dt;
}

// The first count code points of text.
std::string utf8_prefix(const std::string& text, size_t count) {
    size_t pos = 0;
    // Advancing by at least one byte keeps the loop moving on malformed input; a sequence cut off
    // at the end can push pos past the text, so the result is clamped below.
    for (size_t i = 0; i < count && pos < text.size(); ++i)
        pos += std::max<size_t>(1, utf8_sequence_length(std::string_view(text).substr(pos)));
    return text.substr(0, std::min(pos, text.size()));
}

}  // namespace

struct XlsxWriter::Impl {
    std::filesystem::path filename;
    lxw_workbook* workbook = nullptr;
    std::vector<size_t> autowrap;
    // The formats belong to the workbook and must not be used once it is closed.
    std::map<std::string, lxw_format*> formats;
    lxw_format* default_format = nullptr;

    struct Sheet {
        lxw_worksheet* sheet = nullptr;
        std::map<size_t, double> widths;
    };
    std::vector<Sheet> sheets;
    std::set<std::string> names;  // lower-cased
    // Kept as requested, before cleaning and numbering, so that continuations of "Chat" become
    // "Chat (2)" and "Chat (3)", not "Chat (2) (2)".
    std::string requested;        // the current sheet's requested name
    int64_t row = 0;
    int64_t row_max = XLSX_ROW_MAXNUM;
    bool in_header = false;
    std::vector<std::pair<std::vector<XlsxCell>, XlsxStyle>> header_rows;
    bool closed = false;

    lxw_format* format(const std::string& name) {
        auto it = formats.find(name);
        return it != formats.end() ? it->second : default_format;
    }
};

XlsxWriter::XlsxWriter(const std::filesystem::path& filename, const std::string& sheetname,
                       std::vector<size_t> autowrap, int64_t row_max)
    : m(std::make_unique<Impl>()) {
    m->row_max = std::clamp<int64_t>(row_max, 1, XLSX_ROW_MAXNUM);
    m->filename = filename;
    m->autowrap = std::move(autowrap);
    lxw_workbook_options options{};
    // In this mode a row is flushed once a later one is begun, so cells cannot be added to earlier
    // rows.
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    m->workbook = workbook_new_opt(filename.string().c_str(), &options);
    if (!m->workbook) throw Error("OSError", "could not create workbook " + filename.string());

    auto make = [&](const std::string& name) {
        lxw_format* f = workbook_add_format(m->workbook);
        format_set_bg_color(f, 0xFFFFFF);
        format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
        m->formats[name] = f;
        return f;
    };
    // Registered under the empty name, so cells without a style find it; format() also falls back
    // to it for unknown names.
    m->default_format = make("");
    format_set_bold(make("bold"));
    format_set_text_wrap(make("wrap"));
    format_set_font_color(make("local"), 0x999999);
    format_set_font_color(make("remote"), 0x3399FF);
    format_set_font_color(make("hidden"), 0xC0C0C0);
    lxw_format* boldhidden = make("boldhidden");
    format_set_font_color(boldhidden, 0xC0C0C0);
    format_set_bold(boldhidden);
    lxw_format* timestamp = make("timestamp");
    format_set_font_color(timestamp, 0x999999);
    format_set_align(timestamp, LXW_ALIGN_LEFT);
    format_set_num_format(timestamp, "yyyy-mm-dd HH:MM");
    add_sheet(sheetname);
}

// An exception leaving a destructor would end the program, so a failure here is only logged.
// Callers that must know whether the file was written call close() themselves.
XlsxWriter::~XlsxWriter() {
    if (!m->closed) {
        try {
            close();
        } catch (const std::exception& e) {
            log::exception("Error closing workbook " + m->filename.string() + ".", e);
        }
    }
}

// Removes apostrophes at both ends, blanks out forbidden characters and shortens to 31 characters.
// The result can be empty, for example for a name of apostrophes only; add_sheet then uses the
// default name.
std::string XlsxWriter::make_sheet_name(const std::string& requested, const std::set<std::string>& existing) {
    std::string name = requested;
    while (!name.empty() && name.front() == '\'') name.erase(0, 1);
    while (!name.empty() && name.back() == '\'') name.pop_back();
    for (char& c : name)
        if (c == '[' || c == ']' || c == ':' || c == '\\' || c == '?' || c == '/' || c == '*' || c == '\0' ||
            c == '\x03')
            c = ' ';
    if (char_count(name) > 31) name = utf8_prefix(name, 29) + "..";
    std::string base = name, candidate = name;
    for (int counter = 2; existing.count(unicode_lower(candidate)); ++counter) {
        std::string suffix = " (" + std::to_string(counter) + ")";
        // The suffix must fit within the 31 characters too: a base of 31 with " (2)" keeps 25
        // characters, then "..", then the 4 of the suffix.
        if (char_count(base) + suffix.size() > 31)
            candidate = utf8_prefix(base, 31 - suffix.size() - 2) + ".." + suffix;
        else
            candidate = base + suffix;
    }
    return candidate;
}

std::string XlsxWriter::add_sheet(const std::string& requested) {
    std::string name = requested.empty() ? std::string() : make_sheet_name(requested, m->names);
    if (name.empty()) {
        // The default name, made unique the same way.
        name = make_sheet_name("Sheet" + std::to_string(m->sheets.size() + 1), m->names);
    }
    lxw_worksheet* sheet = workbook_add_worksheet(m->workbook, name.c_str());
    if (!sheet) throw Error("ValueError", "could not add sheet " + quote_repr(name));
    m->names.insert(unicode_lower(name));
    m->sheets.push_back({sheet, {}});
    m->requested = requested;
    m->row = 0;
    for (size_t column : m->autowrap)
        worksheet_set_column(sheet, static_cast<lxw_col_t>(column), static_cast<lxw_col_t>(column),
                             XLSX_COL_MAXWIDTH, m->default_format);
    return name;
}

void XlsxWriter::set_header(bool start) {
    m->in_header = start;
    if (start) {
        // A new header replaces the saved one; writerow fills the list again while in_header is
        // set.
        m->header_rows.clear();
    } else if (m->row > 0) {
        worksheet_freeze_panes(m->sheets.back().sheet, static_cast<lxw_row_t>(m->row), 0);
    }
}

// Measures the widest line of the text. The sum of pixels is divided by the width of "0" and one
// unit is added as margin: with the fallback metrics "abc" gives 24 / 8 + 1 = 4, and an empty text
// gives 1.
double XlsxWriter::measure_width(std::string_view text, bool bold) {
    const FontMetrics& font = metrics(bold);
    const auto& advance = font.advance;
    double widest = 0, current = 0;
    // Decoded in place (every row's cells pass through here): characters
    // outside Latin-1, and stray bytes, count as "?".
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            widest = std::max(widest, current);
            current = 0;
            ++i;
            continue;
        }
        if (c < 0x80) {
            current += advance[c];
            ++i;
            continue;
        }
        size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        // The length is checked against the end first, so the continuation bytes are never read
        // past the text.
        bool whole = length > 1 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            current += advance['?'];
            ++i;
            continue;
        }
        // Two-byte sequences from C2 and C3 are U+0080 to U+00FF.
        bool latin1 = length == 2 && (c == 0xC2 || c == 0xC3);
        // For bytes C3 A9 this is (3 << 6) | 0x29 = 233, the code of "é".
        current += latin1 ? advance[((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F)]
                          : advance['?'];
        i += length;
    }
    widest = std::max(widest, current);
    return widest / font.unit + 1;
}

void XlsxWriter::writerow(const std::vector<XlsxCell>& values, const XlsxStyle& style, size_t merge_cols,
                          bool autowidth) {
    if (m->row >= m->row_max) {
        // A copy is needed, because set_header(true) clears the saved rows and the nested writerow
        // calls save them anew.
        auto header = m->header_rows;
        // An unnamed first sheet is "Sheet1"; its continuations are "Sheet", then "Sheet (2)".
        add_sheet(m->requested.empty() ? "Sheet" : m->requested);
        if (!header.empty()) {
            set_header(true);
            for (const auto& [cells, header_style] : header) writerow(cells, header_style);
            set_header(false);
        }
    }
    if (m->in_header) m->header_rows.emplace_back(values, style);
    // Taken only after a possible add_sheet, which changes the last sheet and may move the
    // vector's elements.
    Impl::Sheet& current = m->sheets.back();
    lxw_worksheet* sheet = current.sheet;
    auto row = static_cast<lxw_row_t>(m->row);
    static const std::string BOLD = "bold", NONE;
    for (size_t col = 0; col < values.size(); ++col) {
        // The row's style wins over the column's, and both win over the bold of header rows.
        const std::string* name = &NONE;
        if (!style.all.empty()) {
            name = &style.all;
        } else if (auto it = style.columns.find(col); it != style.columns.end()) {
            name = &it->second;
        } else if (m->in_header) {
            name = &BOLD;
        }
        lxw_format* format = m->format(*name);
        const XlsxCell& value = values[col];
        auto c = static_cast<lxw_col_t>(col);
        // merge_cols is the index of the last merged column, so 3 merges four cells. Only the
        // first value is written, as empty if it is not text; the others are dropped and no width
        // is recorded.
        if (merge_cols > 0 && col == 0) {
            const auto* text = std::get_if<std::string>(&value);
            worksheet_merge_range(sheet, row, 0, row, static_cast<lxw_col_t>(merge_cols),
                                  text ? text->c_str() : "", format);
            break;
        }
        bool wraps = std::find(m->autowrap.begin(), m->autowrap.end(), col) != m->autowrap.end();
        bool measured = autowidth && *name != "wrap" && !wraps;
        // The text a width is measured from, made only for measured columns.
        std::string made;
        // May point into made or into the cell itself, so made has to live as long as this view.
        std::string_view shown;
        if (const auto* text = std::get_if<std::string>(&value)) {
            worksheet_write_string(sheet, row, c, text->c_str(), format);
            shown = *text;
        } else if (const auto* when = std::get_if<XlsxDateTime>(&value)) {
            lxw_datetime dt = to_lxw(when->timestamp);
            worksheet_write_datetime(sheet, row, c, &dt, format);
            // The same pattern as the number format of "timestamp", so the width fits what such a
            // cell displays.
            if (measured) shown = made = format_local(when->timestamp, "%Y-%m-%d %H:%M");
        } else if (const auto* i = std::get_if<int64_t>(&value)) {
            worksheet_write_number(sheet, row, c, static_cast<double>(*i), format);
            if (measured) shown = made = std::to_string(*i);
        } else if (const auto* d = std::get_if<double>(&value)) {
            worksheet_write_number(sheet, row, c, *d, format);
            if (measured) shown = made = Value(*d).text();
        } else if (const auto* b = std::get_if<bool>(&value)) {
            worksheet_write_boolean(sheet, row, c, *b, format);
            shown = *b ? "TRUE" : "FALSE";
        } else {
            worksheet_write_blank(sheet, row, c, format);
        }
        if (measured) {
            double width = measure_width(shown, *name == "bold" || *name == "boldhidden");
            double& seen = current.widths[col];
            seen = std::max(seen, width);
        }
    }
    ++m->row;
}

void XlsxWriter::close() {
    if (m->closed) return;
    // Set before the work, so that a failed close is not tried again by the destructor:
    // workbook_close frees the workbook even when it reports an error.
    m->closed = true;
    for (auto& sheet : m->sheets) {
        size_t last = 0;
        for (const auto& [col, width] : sheet.widths) {
            worksheet_set_column(sheet.sheet, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col),
                                 std::min<double>(width, XLSX_COL_MAXWIDTH), m->default_format);
            // One past the highest measured column, or 0 if none was measured.
            last = std::max(last, col + 1);
        }
        if (last < 50)
            worksheet_set_column(sheet.sheet, static_cast<lxw_col_t>(last), 50, LXW_DEF_COL_WIDTH,
                                 m->default_format);
    }
    std::string comments = "Exported with " + conf::get_string("Title") + " on " +
                           format_local(static_cast<int64_t>(std::time(nullptr)), "%d.%m.%Y %H:%M") + ".";
    std::string author = conf::get_string("Title") + " " + conf::get_string("Version");
    lxw_doc_properties properties{};
    properties.comments = comments.data();
    properties.author = author.data();
    workbook_set_properties(m->workbook, &properties);
    lxw_error error = workbook_close(m->workbook);
    m->workbook = nullptr;
    if (error != LXW_NO_ERROR)
        throw Error("OSError", "could not write " + m->filename.string() + ": " + lxw_strerror(error));
}

// The empty alternative makes writerow write a blank cell that still carries its format.
XlsxCell xlsx_cell(const Value& value) {
    if (value.is_null()) return std::monostate{};
    if (value.is_integer()) return value.integer();
    if (value.is_real()) return value.real();
    return value.text();
}

}  // namespace parlaverse
