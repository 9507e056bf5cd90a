/*
 * Decides what kind of file some content is, and passes image work to a codec in a module loaded
 * on first use. get_file_type goes from content to name: byte signatures, then libmagic, then the
 * file name, then the category; get_mime_type asks the name first. Two tables, read once from the
 * system's media-types file, translate between extensions and media types for these steps. The
 * image functions share one codec instance and turn a failed status into an ImageError.
 */
#include "core/media.h"

#include <magic.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/error.h"
#include "core/image_codec.h"
#include "core/module.h"
#include "core/text.h"

namespace parlaverse {

namespace {

using namespace std::string_view_literals;
constexpr const char* IMAGE_MODULE_NAME = "libparlaverse_images.so";

// The system media-types table: extension to type, type to first extension.
struct MediaTypes {
    std::map<std::string, std::string> by_extension;
    std::map<std::string, std::string> first_extension;

    // A line such as "image/jpeg jpeg jpg" maps both extensions to image/jpeg, but image/jpeg back
    // to jpeg only. emplace keeps an existing entry, so the earlier line wins on duplicates. If
    // the file cannot be opened, both maps stay empty.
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
                // Lower-cased because mime_type_for_extension lowers its argument before the
                // lookup.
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

// The sv literals carry their length, so the zero byte in the TIFF marks is compared too. Content
// shorter than a signature does not match it.
std::string image_signature(const std::string& c) {
    auto starts = [&](std::string_view s) { return c.compare(0, s.size(), s) == 0; };
    if (starts("\x89PNG\r\n\x1a\n"sv)) return "png";
    if (starts("\xFF\xD8\xFF"sv)) return "jpeg";
    if (starts("GIF87a"sv) || starts("GIF89a"sv)) return "gif";
    if (starts("BM"sv)) return "bmp";
    if (starts("II*\0"sv) || starts("MM\0*"sv)) return "tiff";
    // RIFF is a container shared with other formats such as WAV, so the form name at bytes 8 to 11
    // decides.
    if (starts("RIFF"sv) && c.size() >= 12 && c.compare(8, 4, "WEBP") == 0) return "webp";
    return "";
}

// The content's type by libmagic, as an extension; empty when it only finds
// text or unknown data.
std::string detected_extension(const std::string& content) {
    static std::mutex mutex;
    // Opened once and kept. If the database fails to load, the null is kept as well and later
    // calls return an empty string.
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
        // A cookie must not be used by two threads at once and owns the string it returns, so the
        // result is copied before the lock is released.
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

// "a.tar.gz" gives "gz"; a dot in a folder name, as in "conf.d/readme", or at the very end gives
// an empty string.
std::string extension_of(const std::string& filename) {
    auto slash = filename.find_last_of('/');
    auto dot = filename.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == filename.size())
        return "";
    return filename.substr(dot + 1);
}

// If module_entry throws, the static stays uninitialised and the next call tries again; a null
// from the entry point is remembered and throws on each call.
ImageCodec& codec() {
    static ImageCodec* instance = [] {
        auto entry = reinterpret_cast<ImageCodec* (*)()>(
            module_entry(IMAGE_MODULE_NAME, PARLAVERSE_IMAGE_CODEC_SYMBOL, "ImageError"));
        return entry();
    }();
    if (!instance) throw Error("ImageError", "image support unavailable: the image library failed to start");
    return *instance;
}

// Turns the codec's status into the error the callers expect.
void check(ImageCodec::Status status, const std::string& error) {
    if (status != ImageCodec::Status::Ok) throw Error("ImageError", error);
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
        // The subtype is used, not the extension as written: "photo.jpg" with image/jpeg in the
        // table gives "jpeg".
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
    // For a type the table lacks: unrecognised audio without a name is typed "mp3" and, with no
    // mp3 entry, ends as "audio/mp3".
    if (!type.empty() && (category == "image" || category == "audio" || category == "video")) return category + "/" + type;
    return std::nullopt;
}

std::string img_recode(const std::string& data, const std::string& format, const std::optional<ImageSize>& size,
                       bool keep_aspect) {
    std::string out, error;
    // check takes error by reference, so it reads the text the codec call has just put there.
    check(codec().recode(data, format, size ? &*size : nullptr, keep_aspect, out, error), error);
    return out;
}

ImageSize img_size(const std::string& data) {
    ImageSize out;
    std::string error;
    check(codec().size(data, out, error), error);
    return out;
}

std::string img_pil_resize(const std::string& data, const ImageSize& size, bool keep_aspect,
                           const std::string& background) {
    std::string out, error;
    check(codec().pil_resize(data, size, keep_aspect, background, out, error), error);
    return out;
}

}  // namespace parlaverse
