#pragma once
// File types by content and name, and image decoding, resizing and encoding.

#include <optional>
#include <string>
#include <utility>

namespace parlaverse {

/// A file extension such as "png" for the content: by image signature
/// (unless category is "audio" or "video"), else by content detection, else
/// from the file name through the media-types table; else the name's
/// extension or the category.
std::string get_file_type(const std::string& content, const std::string& category = "",
                          const std::string& filename = "");
/// A media type such as "image/png", or absent.
std::optional<std::string> get_mime_type(const std::string& content, const std::string& category = "",
                                         const std::string& filename = "");
/// The media type of a file name's extension from the system table, or absent.
std::optional<std::string> mime_type_for_extension(const std::string& extension);

struct ImageSize {
    int width = 0, height = 0;
    bool operator==(const ImageSize&) const = default;
};

/// The image re-encoded in the named format ("PNG", "JPEG", "GIF", "WEBP";
/// others fall back to PNG), resized to fit size when given. Throws
/// Error("ImageError") for data that is not an image.
std::string img_recode(const std::string& data, const std::string& format = "PNG",
                       const std::optional<ImageSize>& size = std::nullopt, bool keep_aspect = true);
/// Width and height from the image's header.
ImageSize img_size(const std::string& data);
/// The image resized by the program's rules (Lanczos, never enlarged; smaller
/// images centred on a canvas of the target size in the background colour),
/// as PNG.
std::string img_pil_resize(const std::string& data, const ImageSize& size, bool keep_aspect = true,
                           const std::string& background = "#FFFFFF");

}  // namespace parlaverse
