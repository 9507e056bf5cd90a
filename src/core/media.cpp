#include "core/media.h"

#include <magic.h>

#include <vips/vips8>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "core/error.h"
#include "core/text.h"

namespace parlaverse {

namespace {

using namespace std::string_view_literals;

// The system media-types table: extension to type, type to first extension.
struct MediaTypes {
    std::map<std::string, std::string> by_extension;
    std::map<std::string, std::string> first_extension;

    MediaTypes() {
        std::ifstream in("/etc/mime.types");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            std::string type, ext;
            if (!(words >> type)) continue;
            bool first = true;
            while (words >> ext) {
                by_extension.emplace(ascii_lower(ext), type);
                if (first) first_extension.emplace(type, ext);
                first = false;
            }
        }
    }
};

const MediaTypes& media_types() {
    static const MediaTypes instance;
    return instance;
}

std::string image_signature(const std::string& c) {
    auto starts = [&](std::string_view s) { return c.compare(0, s.size(), s) == 0; };
    if (starts("\x89PNG\r\n\x1a\n"sv)) return "png";
    if (starts("\xFF\xD8\xFF"sv)) return "jpeg";
    if (starts("GIF87a"sv) || starts("GIF89a"sv)) return "gif";
    if (starts("BM"sv)) return "bmp";
    if (starts("II*\0"sv) || starts("MM\0*"sv)) return "tiff";
    if (starts("RIFF"sv) && c.size() >= 12 && c.compare(8, 4, "WEBP") == 0) return "webp";
    return "";
}

// The content's type by libmagic, as an extension; empty when it only finds
// text or unknown data.
std::string detected_extension(const std::string& content) {
    static std::mutex mutex;
    static magic_t cookie = [] {
        magic_t m = magic_open(MAGIC_MIME_TYPE);
        if (m && magic_load(m, nullptr) != 0) {
            magic_close(m);
            m = nullptr;
        }
        return m;
    }();
    if (!cookie || content.empty()) return "";
    std::string type;
    {
        std::lock_guard lock(mutex);
        const char* found = magic_buffer(cookie, content.data(), content.size());
        if (found) type = found;
    }
    if (type.empty() || type.rfind("text/", 0) == 0 || type == "application/octet-stream" ||
        type.find("empty") != std::string::npos)
        return "";
    const auto& table = media_types().first_extension;
    auto it = table.find(type);
    return it == table.end() ? "" : it->second;
}

std::string extension_of(const std::string& filename) {
    auto slash = filename.find_last_of('/');
    auto dot = filename.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == filename.size())
        return "";
    return filename.substr(dot + 1);
}

void ensure_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("parlaverse")) throw Error("ImageError", "image library failed to start");
        vips_cache_set_max(0);
    });
}

vips::VImage load(const std::string& data) {
    ensure_vips();
    try {
        return vips::VImage::new_from_buffer(data.data(), data.size(), "");
    } catch (const vips::VError& e) {
        throw Error("ImageError", "cannot identify image data");
    }
}

std::string save(vips::VImage image, const std::string& format) {
    std::string upper = ascii_upper(format);
    const char* suffix = ".png";
    if (upper == "JPEG" || upper == "JPG") {
        suffix = ".jpg";
        if (image.has_alpha()) image = image.flatten(vips::VImage::option()->set("background", 255.0));
    } else if (upper == "GIF") {
        suffix = ".gif";
    } else if (upper == "WEBP") {
        suffix = ".webp";
    }
    void* buffer = nullptr;
    size_t length = 0;
    try {
        image.write_to_buffer(suffix, &buffer, &length);
    } catch (const vips::VError& e) {
        throw Error("ImageError", std::string("cannot encode image: ") + e.what());
    }
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

std::vector<double> colour_of(const std::string& text, int bands) {
    unsigned r = 255, g = 255, b = 255;
    if (text.size() == 7 && text[0] == '#') std::sscanf(text.c_str() + 1, "%02x%02x%02x", &r, &g, &b);
    std::vector<double> colour = {double(r), double(g), double(b)};
    if (bands == 1) colour = {double(r)};
    if (bands == 2) colour = {double(r), 255.0};
    if (bands == 4) colour.push_back(255.0);
    return colour;
}

vips::VImage resized(vips::VImage image, const ImageSize& size, bool keep_aspect, const std::string& background) {
    int w = image.width(), h = image.height();
    if (w == size.width && h == size.height) return image;
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB && image.interpretation() != VIPS_INTERPRETATION_B_W)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);

    auto canvas_with = [&](vips::VImage img, int x, int y) {
        auto canvas = vips::VImage::black(size.width, size.height, vips::VImage::option()->set("bands", img.bands()))
                          .new_from_image(colour_of(background, img.bands()))
                          .copy(vips::VImage::option()->set("interpretation", img.interpretation()));
        return canvas.insert(img, x, y);
    };
    if (w < size.width && h < size.height) return canvas_with(image, (size.width - w) / 2, (size.height - h) / 2);
    if (!keep_aspect) {
        return image.resize(double(size.width) / w,
                            vips::VImage::option()->set("vscale", double(size.height) / h)->set("kernel",
                                                                                             VIPS_KERNEL_LANCZOS3));
    }
    double ratio = double(w) / h;
    int nw = size.width, nh = size.height;
    if (ratio > 1)
        nh = static_cast<int>(size.height / ratio);
    else
        nw = static_cast<int>(size.width * ratio);
    nw = std::max(nw, 1);
    nh = std::max(nh, 1);
    if (w > size.width || h > size.height) {
        image = image.resize(double(nw) / w,
                             vips::VImage::option()->set("vscale", double(nh) / h)->set("kernel", VIPS_KERNEL_LANCZOS3));
    }
    return canvas_with(image, (size.width - image.width()) / 2, (size.height - image.height()) / 2);
}

}  // namespace

std::optional<std::string> mime_type_for_extension(const std::string& extension) {
    const auto& table = media_types().by_extension;
    auto it = table.find(ascii_lower(extension));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::string get_file_type(const std::string& content, const std::string& category, const std::string& filename) {
    std::string type;
    if (category != "audio" && category != "video") type = image_signature(content);
    if (type.empty()) type = detected_extension(content);
    if (type.empty() && !filename.empty()) {
        if (auto mime = mime_type_for_extension(extension_of(filename))) type = mime->substr(mime->find('/') + 1);
    }
    if (type.empty() && filename.empty()) {
        if (category == "video") type = "mp4";
        if (category == "audio") type = "mp3";
    }
    if (type.empty()) type = extension_of(filename);
    if (type.empty()) type = category;
    return type;
}

std::optional<std::string> get_mime_type(const std::string& content, const std::string& category,
                                         const std::string& filename) {
    if (!filename.empty())
        if (auto mime = mime_type_for_extension(extension_of(filename))) return mime;
    std::string type = get_file_type(content, category, filename);
    if (auto mime = mime_type_for_extension(type)) return mime;
    if (!type.empty() && (category == "image" || category == "audio" || category == "video")) return category + "/" + type;
    return std::nullopt;
}

std::string img_recode(const std::string& data, const std::string& format, const std::optional<ImageSize>& size,
                       bool keep_aspect) {
    vips::VImage image = load(data);
    try {
        if (size) image = resized(image, *size, keep_aspect, "#FFFFFF");
        return save(image, format);
    } catch (const vips::VError& e) {
        throw Error("ImageError", std::string("cannot convert image: ") + e.what());
    }
}

ImageSize img_size(const std::string& data) {
    vips::VImage image = load(data);
    return {image.width(), image.height()};
}

std::string img_pil_resize(const std::string& data, const ImageSize& size, bool keep_aspect,
                           const std::string& background) {
    vips::VImage image = load(data);
    try {
        return save(resized(image, size, keep_aspect, background), "PNG");
    } catch (const vips::VError& e) {
        throw Error("ImageError", std::string("cannot resize image: ") + e.what());
    }
}

}  // namespace parlaverse
