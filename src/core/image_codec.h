#pragma once
// The image codec behind media.h. It lives in a module of its own, loaded on
// the first image call: the image library pulls in about a hundred shared
// libraries, and most runs never touch a picture, so loading them at start
// would cost every command tens of milliseconds.
//
// Only standard types cross the boundary; failures come back as text, since
// the module links none of the program's libraries.

#include <string>

namespace parlaverse {

struct ImageSize;

class ImageCodec {
public:
    virtual ~ImageCodec() = default;

    enum class Status { Ok, NotImage, Failed };

    /// Decodes data, optionally resizes (size may be null), encodes as format.
    virtual Status recode(const std::string& data, const std::string& format, const ImageSize* size,
                          bool keep_aspect, std::string& out, std::string& error) = 0;
    virtual Status size(const std::string& data, ImageSize& out, std::string& error) = 0;
    virtual Status pil_resize(const std::string& data, const ImageSize& size, bool keep_aspect,
                              const std::string& background, std::string& out, std::string& error) = 0;
};

}  // namespace parlaverse

/// The module's one entry point: its codec, or null when the image library
/// failed to start.
extern "C" parlaverse::ImageCodec* parlaverse_image_codec();
#define PARLAVERSE_IMAGE_CODEC_SYMBOL "parlaverse_image_codec"
