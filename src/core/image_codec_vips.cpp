// The image codec on libvips, built as a module that the program loads on
// its first image call (see image_codec.h).

#include "core/image_codec.h"

#include <vips/vips8>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/media.h"

namespace parlaverse {

namespace {

// A failure with the text the caller reports.
struct CodecFailure {
    // Tells data that is no image apart from an operation that failed on one; guarded() hands it
    // to the caller unchanged.
    ImageCodec::Status status;
    std::string message;
};

vips::VImage load(const std::string& data) {
    try {
        // libvips keeps a pointer to the bytes instead of copying them, and decodes pixels only
        // when they are needed. The data must therefore outlive the image, and damage in the
        // pixels may show only in save().
        return vips::VImage::new_from_buffer(data.data(), data.size(), "");
    } catch (const vips::VError&) {
        throw CodecFailure{ImageCodec::Status::NotImage, "cannot identify image data"};
    }
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string save(vips::VImage image, const std::string& format) {
    std::string name = upper(format);
    // A format other than the ones tested below is written as PNG.
    const char* suffix = ".png";
    void* buffer = nullptr;
    size_t length = 0;
    try {
        if (name == "JPEG" || name == "JPG") {
            suffix = ".jpg";
            // JPEG stores no transparency, so see-through parts are blended onto white.
            if (image.has_alpha()) image = image.flatten(vips::VImage::option()->set("background", 255.0));
        } else if (name == "GIF") {
            suffix = ".gif";
        } else if (name == "WEBP") {
            suffix = ".webp";
        }
        image.write_to_buffer(suffix, &buffer, &length);
    } catch (const vips::VError& e) {
        throw CodecFailure{ImageCodec::Status::Failed, std::string("cannot encode image: ") + e.what()};
    }
    // The length is passed because image bytes may contain zeros. The copy lets the GLib buffer be
    // freed right after.
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

// Returns one value per band, as the canvas needs. Text that is not in the seven-character form
// with a leading # gives white. Images of one or two bands take the red part as their grey, and an
// alpha band is set to opaque.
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
    // Brings other colour spaces to sRGB, so that the 0 to 255 background values fit the pixels;
    // grey images stay grey.
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB && image.interpretation() != VIPS_INTERPRETATION_B_W)
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);

    auto canvas_with = [&](vips::VImage img, int x, int y) {
        // The black image only supplies size and pixel format; new_from_image fills it with the
        // background. Band count and interpretation follow the picture, so that insert joins two
        // images of the same kind.
        auto canvas = vips::VImage::black(size.width, size.height, vips::VImage::option()->set("bands", img.bands()))
                          .new_from_image(colour_of(background, img.bands()))
                          .copy(vips::VImage::option()->set("interpretation", img.interpretation()));
        return canvas.insert(img, x, y);
    };
    // A picture smaller both ways is never enlarged, whatever keep_aspect says: 50 by 30 on 100 by
    // 100 lands at 25, 35.
    if (w < size.width && h < size.height) return canvas_with(image, (size.width - w) / 2, (size.height - h) / 2);
    if (!keep_aspect) {
        // The first factor scales the width and vscale the height, so the picture is stretched to
        // the exact size.
        return image.resize(double(size.width) / w,
                            vips::VImage::option()->set("vscale", double(size.height) / h)->set("kernel",
                                                                                             VIPS_KERNEL_LANCZOS3));
    }
    // A 400 by 200 picture for 100 by 100 has ratio 2, so it becomes 100 by 50 and is placed at 0,
    // 25.
    double ratio = double(w) / h;
    int nw = size.width, nh = size.height;
    if (ratio > 1)
        nh = static_cast<int>(size.height / ratio);
    else
        nw = static_cast<int>(size.width * ratio);
    // A very thin picture can round down to nothing: 1000 by 2 for 100 by 100 gives height 0,
    // which is raised to 1.
    nw = std::max(nw, 1);
    nh = std::max(nh, 1);
    // Otherwise one side already matches and the other is smaller, so the picture is only padded:
    // 100 by 40 on 100 by 100 goes to 0, 30.
    if (w > size.width || h > size.height) {
        image = image.resize(double(nw) / w,
                             vips::VImage::option()->set("vscale", double(nh) / h)->set("kernel", VIPS_KERNEL_LANCZOS3));
    }
    return canvas_with(image, (size.width - image.width()) / 2, (size.height - image.height()) / 2);
}

// Runs one codec call, turning failures into a status and its text.
template <typename Fn>
ImageCodec::Status guarded(std::string& error, const char* context, Fn&& fn) {
    try {
        // Since pixels are computed lazily, a libvips error may come from any step inside fn. Its
        // text gets the context in front, while a CodecFailure already carries its full message.
        fn();
        return ImageCodec::Status::Ok;
    } catch (const CodecFailure& failure) {
        error = failure.message;
        return failure.status;
    } catch (const vips::VError& e) {
        error = std::string(context) + e.what();
        return ImageCodec::Status::Failed;
    }
}

class VipsCodec final : public ImageCodec {
public:
    Status recode(const std::string& data, const std::string& format, const ImageSize* size, bool keep_aspect,
                  std::string& out, std::string& error) override {
        return guarded(error, "cannot convert image: ", [&] {
            vips::VImage image = load(data);
            // Without a size only the format changes. Any border added here is white, whereas
            // pil_resize takes its colour from the caller.
            if (size) image = resized(image, *size, keep_aspect, "#FFFFFF");
            // Assigned only once encoding has succeeded, so a failure leaves out as it was.
            out = save(image, format);
        });
    }

    Status size(const std::string& data, ImageSize& out, std::string& error) override {
        return guarded(error, "cannot identify image data: ", [&] {
            vips::VImage image = load(data);
            out = {image.width(), image.height()};
        });
    }

    Status pil_resize(const std::string& data, const ImageSize& size, bool keep_aspect,
                      const std::string& background, std::string& out, std::string& error) override {
        return guarded(error, "cannot resize image: ", [&] {
            vips::VImage image = load(data);
            out = save(resized(image, size, keep_aspect, background), "PNG");
        });
    }
};

}  // namespace

}  // namespace parlaverse

extern "C" parlaverse::ImageCodec* parlaverse_image_codec() {
    // Runs once, even with several threads calling; a failed start is remembered and every later
    // call returns null too.
    static const bool started = [] {
        if (VIPS_INIT("parlaverse")) return false;
        // Turns off the cache in which libvips would keep recent operations together with their
        // images.
        vips_cache_set_max(0);
        return true;
    }();
    if (!started) return nullptr;
    // The module owns this single codec, so callers must not delete it.
    static parlaverse::VipsCodec codec;
    return &codec;
}
