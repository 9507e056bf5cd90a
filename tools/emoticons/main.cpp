// parlaverse-emoticons: renders the emoticon pictures from a colour emoji font
// and writes them into the ZIP archive the program reads its emoticons from.
//
//   parlaverse-emoticons FONT MAP OUTPUT
//
// MAP names one emoji per emoticon key (see emoji_map.tsv). The archive holds
// one small GIF per table entry, in table order, with fixed entry times, so
// the same inputs always give the same bytes.

#include <archive.h>
#include <archive_entry.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <vips/vips8>

#include "message/emoticons.h"

namespace {

using vips::VImage;

constexpr int PICTURE_SIZE = 20;
// 2001-01-01 00:00:00 UTC: any fixed time will do, as long as it never changes.
constexpr time_t ENTRY_TIME = 978307200;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

std::string hex(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

std::string hex(const std::vector<char32_t>& cps) {
    std::string text;
    for (char32_t cp : cps) text += (text.empty() ? "" : " ") + hex(cp);
    return text;
}

using EmojiMap = std::map<std::string, std::vector<char32_t>>;

// Lines "key<TAB>hex code points"; errors name the line so the file is easy to fix.
EmojiMap read_map(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path.string());
    EmojiMap map;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        auto where = path.filename().string() + ":" + std::to_string(number) + ": ";
        auto tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) fail(where + "expected key<TAB>code points");
        std::string key = line.substr(0, tab);
        std::istringstream fields(line.substr(tab + 1));
        std::vector<char32_t> cps;
        for (std::string field; fields >> field;) {
            std::size_t used = 0;
            unsigned long cp = 0;
            try {
                cp = std::stoul(field, &used, 16);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != field.size() || cp == 0 || cp > 0x10FFFF)
                fail(where + "bad code point \"" + field + "\"");
            cps.push_back(static_cast<char32_t>(cp));
        }
        if (cps.empty()) fail(where + "no code points for " + key);
        if (!map.emplace(key, std::move(cps)).second) fail(where + "key " + key + " given twice");
    }
    return map;
}

// Every table key needs a mapping, and a mapping for a key the table lacks is
// a typo; both are reported in full so one run shows everything to fix.
void check_map(const EmojiMap& map, const std::filesystem::path& path) {
    std::set<std::string> keys;
    std::string missing;
    for (const auto& entry : parlaverse::emoticon_table()) {
        keys.insert(entry.key);
        if (!map.contains(entry.key)) missing += " " + entry.key;
    }
    std::string unknown;
    for (const auto& [key, cps] : map)
        if (!keys.contains(key)) unknown += " " + key;
    if (!missing.empty()) fail(path.string() + ": no emoji for emoticon keys:" + missing);
    if (!unknown.empty()) fail(path.string() + ": keys not in the emoticon table:" + unknown);
}

class Font {
public:
    explicit Font(const std::string& path) {
        if (FT_Init_FreeType(&m_library)) fail("cannot start FreeType");
        if (FT_New_Face(m_library, path.c_str(), 0, &m_face)) fail("cannot open font " + path);
        // The colour glyphs exist in fixed bitmap strikes only; take the largest.
        if (m_face->num_fixed_sizes < 1) fail(path + " has no bitmap strike");
        int best = 0;
        for (int i = 1; i < m_face->num_fixed_sizes; ++i)
            if (m_face->available_sizes[i].height > m_face->available_sizes[best].height) best = i;
        if (FT_Select_Size(m_face, best)) fail("cannot select the bitmap strike of " + path);
        m_font = hb_ft_font_create_referenced(m_face);
        m_buffer = hb_buffer_create();
    }
    ~Font() {
        hb_buffer_destroy(m_buffer);
        hb_font_destroy(m_font);
        FT_Done_Face(m_face);
        FT_Done_FreeType(m_library);
    }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The font's ligatures turn a ZWJ sequence, flag or keycap into one
    // glyph; FreeType alone cannot, so HarfBuzz shapes the sequence. Without
    // such a glyph the first code point stands for the whole sequence.
    FT_UInt glyph(const std::string& key, const std::vector<char32_t>& cps) {
        hb_buffer_clear_contents(m_buffer);
        hb_buffer_set_flags(m_buffer, HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES);
        std::vector<hb_codepoint_t> text(cps.begin(), cps.end());
        hb_buffer_add_codepoints(m_buffer, text.data(), static_cast<int>(text.size()), 0, -1);
        hb_buffer_guess_segment_properties(m_buffer);
        hb_shape(m_font, m_buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(m_buffer, &count);
        if (count == 1 && info[0].codepoint != 0) return info[0].codepoint;
        FT_UInt first = FT_Get_Char_Index(m_face, cps[0]);
        if (first == 0) fail(key + ": the font has no glyph for " + hex(cps));
        std::fprintf(stderr, "parlaverse-emoticons: %s: no single glyph for %s, using %s\n", key.c_str(),
                     hex(cps).c_str(), hex(cps[0]).c_str());
        return first;
    }

    // The glyph as RGBA, alpha still premultiplied as the font stores it.
    VImage render(const std::string& key, FT_UInt glyph) {
        if (FT_Load_Glyph(m_face, glyph, FT_LOAD_COLOR))
            fail(key + ": cannot load glyph " + std::to_string(glyph));
        const FT_Bitmap& bitmap = m_face->glyph->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA) fail(key + ": glyph is not a colour bitmap");
        int width = static_cast<int>(bitmap.width);
        int height = static_cast<int>(bitmap.rows);
        if (width == 0 || height == 0) fail(key + ": glyph is empty");
        std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
            unsigned char* out = rgba.data() + static_cast<std::size_t>(y) * width * 4;
            for (int x = 0; x < width; ++x, row += 4, out += 4) {
                out[0] = row[2];
                out[1] = row[1];
                out[2] = row[0];
                out[3] = row[3];
            }
        }
        VImage image = VImage::new_from_memory(rgba.data(), rgba.size(), width, height, 4, VIPS_FORMAT_UCHAR);
        // copy_memory detaches the image from the local buffer.
        return image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)).copy_memory();
    }

private:
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    hb_font_t* m_font = nullptr;
    hb_buffer_t* m_buffer = nullptr;
};

// Scaled to fit the square and centred on a transparent background. Scaling
// runs on premultiplied pixels so transparent black does not darken the edges.
// GIF knows only fully transparent pixels: the mostly clear ones become
// transparent, and the rest keep their colour as if drawn on white.
std::string to_gif(const VImage& premultiplied) {
    double scale =
        static_cast<double>(PICTURE_SIZE) / std::max(premultiplied.width(), premultiplied.height());
    VImage small = premultiplied.resize(scale);
    small = small.embed((PICTURE_SIZE - small.width()) / 2, (PICTURE_SIZE - small.height()) / 2, PICTURE_SIZE,
                        PICTURE_SIZE, VImage::option()->set("extend", VIPS_EXTEND_BLACK));
    VImage straight = small.unpremultiply();
    VImage colour = straight.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    VImage alpha = (straight[3] >= 128).ifthenelse(255, 0);
    VImage picture = colour.cast(VIPS_FORMAT_UCHAR)
                         .bandjoin(alpha.cast(VIPS_FORMAT_UCHAR))
                         .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    VipsBlob* blob = picture.gifsave_buffer(VImage::option()->set("strip", true));
    std::size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    std::string bytes(static_cast<const char*>(data), size);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

class ZipWriter {
public:
    explicit ZipWriter(const std::filesystem::path& path) : m_archive(archive_write_new()) {
        if (!m_archive) fail("cannot create a ZIP writer");
        // GIF data is compressed already; stored entries are as small and
        // cheaper to read.
        check(archive_write_set_format_zip(m_archive));
        check(archive_write_set_options(m_archive, "zip:compression=store"));
        check(archive_write_open_filename(m_archive, path.c_str()));
    }
    ~ZipWriter() { archive_write_free(m_archive); }
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void add(const std::string& name, const std::string& bytes) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
        archive_entry_set_mtime(entry.get(), ENTRY_TIME, 0);
        check(archive_write_header(m_archive, entry.get()));
        if (archive_write_data(m_archive, bytes.data(), bytes.size()) !=
            static_cast<la_ssize_t>(bytes.size()))
            fail("cannot write " + name + ": " + error());
    }

    void close() { check(archive_write_close(m_archive)); }

private:
    void check(int rc) {
        if (rc != ARCHIVE_OK) fail("ZIP writer: " + error());
    }
    std::string error() {
        const char* text = archive_error_string(m_archive);
        return text ? text : "unknown error";
    }
    archive* m_archive;
};

void build(const std::string& font_path, const std::filesystem::path& map_path,
           const std::filesystem::path& output) {
    EmojiMap map = read_map(map_path);
    check_map(map, map_path);
    Font font(font_path);

    // Written beside the target and renamed over it, so a failed run never
    // leaves a half-written archive that looks up to date.
    std::filesystem::path partial = output;
    partial += ".partial";
    try {
        ZipWriter zip(partial);
        std::set<std::string> written;
        for (const auto& entry : parlaverse::emoticon_table()) {
            if (!written.insert(entry.image_name).second) continue;
            const auto& cps = map.at(entry.key);
            zip.add(entry.image_name, to_gif(font.render(entry.key, font.glyph(entry.key, cps))));
        }
        zip.close();
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
    std::filesystem::rename(partial, output);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: parlaverse-emoticons FONT MAP OUTPUT\n");
        return 2;
    }
    if (VIPS_INIT(argv[0])) {
        std::fprintf(stderr, "parlaverse-emoticons: cannot start libvips: %s\n", vips_error_buffer());
        return 1;
    }
    // Without libvips' GIF writer there is nothing to make; say so plainly.
    if (!vips_type_find("VipsOperation", "gifsave_buffer")) {
        std::fprintf(stderr, "parlaverse-emoticons: this libvips cannot write GIF\n");
        return 1;
    }
    // The ZIP format stores local times; fixed entry times give the same bytes
    // in every time zone only when "local" is UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    try {
        build(argv[1], argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parlaverse-emoticons: %s\n", e.what());
        return 1;
    }
    vips_shutdown();
    return 0;
}
