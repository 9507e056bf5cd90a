// parlaverse-pictures: makes the program's picture catalogue at build time
// from SVG drawings: our own (the program icon) and the symbolic icons of
// Debian's adwaita-icon-theme, recoloured so that one set reads on light and
// dark backgrounds alike.
//
//   parlaverse-pictures catalogue ICON_DIR OWN_DIR CATALOGUE OUTPUT.cpp [PNG_DIR]
//   parlaverse-pictures render SVG SIZE OUTPUT.png
//
// CATALOGUE (catalogue.tsv) gives one picture a line: name, size, recipe.
// The first form writes a C++ source with every picture's file bytes (and
// each as a PNG into PNG_DIR when given, to look at); the second renders one
// SVG as a square PNG, for the installed icon sizes. The same inputs always
// give the same bytes.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <vips/vips8>

namespace {

using vips::VImage;
namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Colour {
    double r = 0, g = 0, b = 0;
};

Colour parse_colour(const std::string& text) {
    if (text.size() != 7 || text[0] != '#') fail("bad colour " + text);
    auto part = [&](size_t at) { return static_cast<double>(std::stoi(text.substr(at, 2), nullptr, 16)); };
    return {part(1), part(3), part(5)};
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// An SVG rendered to fit a box of width by height, centred, as sRGB with
// alpha, in memory (the SVG text need not outlive the call).
VImage render_svg(const std::string& svg, int width, int height) {
    VImage natural = VImage::new_from_buffer(svg.data(), svg.size(), "");
    double scale = std::min(static_cast<double>(width) / natural.width(),
                            static_cast<double>(height) / natural.height());
    VImage picture =
        VImage::new_from_buffer(svg.data(), svg.size(), "", VImage::option()->set("scale", scale));
    picture = picture.colourspace(VIPS_INTERPRETATION_sRGB);
    if (!picture.has_alpha()) picture = picture.bandjoin_const({255});
    auto extend = VImage::option()
                      ->set("extend", VIPS_EXTEND_BACKGROUND)
                      ->set("background", std::vector<double>{0, 0, 0, 0});
    return picture.gravity(VIPS_COMPASS_DIRECTION_CENTRE, width, height, extend).copy_memory();
}

// A one-colour symbolic icon in the given colour: its coverage kept, its ink replaced.
VImage glyph(const std::string& svg, int size, const Colour& colour) {
    VImage picture = render_svg(svg, size, size);
    VImage alpha = picture.extract_band(3);
    VImage ink = (alpha * 0).new_from_image({colour.r, colour.g, colour.b});
    return ink.bandjoin(alpha)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string hex2(double value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x", static_cast<int>(std::lround(value)));
    return text;
}

std::string css(const Colour& c) { return "#" + hex2(c.r) + hex2(c.g) + hex2(c.b); }

// The card behind a help illustration: a soft rounded panel in the glyph's
// colour, with a second, smaller panel for depth.
std::string card_svg(int width, int height, const Colour& colour) {
    std::string c = css(colour);
    std::ostringstream svg;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height << "'>"
        << "<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'>"
        << "<stop offset='0' stop-color='" << c << "' stop-opacity='0.22'/>"
        << "<stop offset='1' stop-color='" << c << "' stop-opacity='0.08'/></linearGradient></defs>"
        << "<rect x='1' y='1' width='" << width - 2 << "' height='" << height - 2 << "' rx='" << height / 8
        << "' fill='url(#g)' stroke='" << c << "' stroke-opacity='0.45' stroke-width='2'/>"
        << "<circle cx='" << width / 2 << "' cy='" << height / 2 << "' r='" << height * 0.36 << "' fill='"
        << c << "' fill-opacity='0.16'/></svg>";
    return svg.str();
}

// A default contact picture: a pale disc with the person glyph.
std::string disc_svg(int size, const Colour& colour) {
    std::ostringstream svg;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << size << "' height='" << size << "'>"
        << "<circle cx='" << size / 2.0 << "' cy='" << size / 2.0 << "' r='" << size / 2.0 - 0.5 << "' fill='"
        << css(colour) << "'/></svg>";
    return svg.str();
}

VImage over(const VImage& base, const VImage& top, int x, int y) {
    return base.composite2(top, VIPS_BLEND_MODE_OVER, VImage::option()->set("x", x)->set("y", y))
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string png_bytes(const VImage& picture, bool palette = false) {
    auto options = VImage::option()->set("compression", 9)->set("strip", true);
    if (palette) options->set("palette", true)->set("bitdepth", 8)->set("dither", 0.0);
    void* data = nullptr;
    size_t size = 0;
    picture.write_to_buffer(".png", &data, &size, options);
    std::string bytes(static_cast<const char*>(data), size);
    g_free(data);
    return bytes;
}

struct Picture {
    std::string name;
    int width = 0, height = 0;
    std::string bytes;
};

// One catalogue line: "Name<TAB>WxH<TAB>recipe", recipes:
//   own:FILE.svg            our drawing, 32-bit
//   own8:FILE.svg           our drawing in 256 colours with on-or-off transparency
//   glyph:PATH.svg:#rrggbb  a symbolic icon in a colour (own/NAME.svg: ours)
//   avatar:PATH.svg:#disc:#ink   a symbolic icon on a disc
//   help:PATH.svg:#rrggbb   a help illustration: the glyph large on its card
//   gif:transparent         a transparent GIF
Picture make(const std::string& line, const fs::path& icon_dir, const fs::path& own_dir) {
    // A glyph of our own drawing (res/icons) goes before the theme's.
    auto glyph_file = [&](const std::string& path) {
        fs::path own = own_dir / fs::path(path).filename();
        return read_file(fs::exists(own) ? own : icon_dir / path);
    };
    auto fields = split(line, '\t');
    if (fields.size() != 3) fail("expected name, size and recipe: " + line);
    Picture picture{fields[0], 0, 0, {}};
    if (std::sscanf(fields[1].c_str(), "%dx%d", &picture.width, &picture.height) != 2)
        fail("bad size in: " + line);
    int w = picture.width, h = picture.height;
    auto recipe = split(fields[2], ':');
    const std::string& kind = recipe.at(0);
    if (kind == "own" || kind == "own8") {
        VImage drawn = render_svg(read_file(own_dir / recipe.at(1)), w, h);
        if (kind == "own") {
            picture.bytes = png_bytes(drawn);
        } else {
            // The older icon form: no partial transparency, few colours.
            VImage alpha = (drawn.extract_band(3) >= 128).ifthenelse(255, 0).cast(VIPS_FORMAT_UCHAR);
            VImage flat = drawn.extract_band(0, VImage::option()->set("n", 3)).bandjoin(alpha);
            picture.bytes =
                png_bytes(flat.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)), true);
        }
    } else if (kind == "glyph") {
        picture.bytes =
            png_bytes(glyph(glyph_file(recipe.at(1)), std::min(w, h), parse_colour(recipe.at(2))));
    } else if (kind == "avatar") {
        VImage disc = render_svg(disc_svg(w, parse_colour(recipe.at(2))), w, h);
        int side = w * 5 / 8;
        VImage person = glyph(glyph_file(recipe.at(1)), side, parse_colour(recipe.at(3)));
        picture.bytes = png_bytes(over(disc, person, (w - side) / 2, (h - side) / 2));
    } else if (kind == "help") {
        Colour colour = parse_colour(recipe.at(2));
        VImage card = render_svg(card_svg(w, h, colour), w, h);
        int side = h * 9 / 16;
        VImage sign = glyph(glyph_file(recipe.at(1)), side, colour);
        picture.bytes = png_bytes(over(card, sign, (w - side) / 2, (h - side) / 2));
    } else if (kind == "gif") {
        VImage clear = VImage::black(w, h, VImage::option()->set("bands", 4))
                           .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                           .cast(VIPS_FORMAT_UCHAR);
        void* data = nullptr;
        size_t size = 0;
        clear.write_to_buffer(".gif", &data, &size);
        picture.bytes.assign(static_cast<const char*>(data), size);
        g_free(data);
    } else {
        fail("unknown recipe: " + line);
    }
    return picture;
}

void write_source(const std::vector<Picture>& pictures, const fs::path& output) {
    std::ostringstream out;
    out << "// Made by parlaverse-pictures from tools/pictures/catalogue.tsv.\n\n"
        << "#include \"gui/images/picture_data.h\"\n\n"
        << "namespace parlaverse::gui::images {\n\nnamespace {\n\n";
    for (size_t i = 0; i < pictures.size(); ++i) {
        out << "const unsigned char BYTES_" << i << "[] = {";
        for (size_t k = 0; k < pictures[i].bytes.size(); ++k) {
            if (k % 20 == 0) out << "\n   ";
            out << " " << static_cast<int>(static_cast<unsigned char>(pictures[i].bytes[k])) << ",";
        }
        out << "\n};\n\n";
    }
    out << "const EmbeddedPicture PICTURES[] = {\n";
    for (size_t i = 0; i < pictures.size(); ++i)
        out << "    {\"" << pictures[i].name << "\", " << pictures[i].width << ", " << pictures[i].height
            << ", {reinterpret_cast<const char*>(BYTES_" << i << "), " << pictures[i].bytes.size() << "}},\n";
    out << "};\n\n}  // namespace\n\n"
        << "std::span<const EmbeddedPicture> embedded_pictures() { return PICTURES; }\n\n"
        << "}  // namespace parlaverse::gui::images\n";
    // Rewritten only when changed, so that nothing rebuilds needlessly.
    std::string text = out.str();
    if (fs::exists(output) && read_file(output) == text) return;
    std::ofstream file(output, std::ios::binary);
    file << text;
    if (!file) fail("cannot write " + output.string());
}

int run(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "render" && argc == 5) {
        int size = std::stoi(argv[3]);
        std::string bytes = png_bytes(render_svg(read_file(argv[2]), size, size));
        std::ofstream(argv[4], std::ios::binary) << bytes;
        return 0;
    }
    if (mode != "catalogue" || (argc != 6 && argc != 7)) {
        std::fprintf(stderr,
                     "usage: parlaverse-pictures catalogue ICON_DIR OWN_DIR CATALOGUE OUTPUT.cpp [PNG_DIR]\n"
                     "       parlaverse-pictures render SVG SIZE OUTPUT.png\n");
        return 2;
    }
    fs::path icon_dir = argv[2], own_dir = argv[3];
    std::vector<Picture> pictures;
    std::istringstream lines(read_file(argv[4]));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') pictures.push_back(make(line, icon_dir, own_dir));
    write_source(pictures, argv[5]);
    if (argc == 7) {
        fs::create_directories(argv[6]);
        for (const auto& p : pictures)
            std::ofstream(fs::path(argv[6]) / (p.name + (p.name == "TransparentPixel" ? ".gif" : ".png")),
                          std::ios::binary)
                << p.bytes;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0])) {
        std::fprintf(stderr, "parlaverse-pictures: cannot start libvips\n");
        return 1;
    }
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parlaverse-pictures: %s\n", e.what());
        return 1;
    }
}
