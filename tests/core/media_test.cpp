/*
 * Checks image sizes, resizing, recoding and the detection of file and MIME types. Test images are
 * generated in memory as PNG or JPEG bytes and passed to the functions, whose results are mostly
 * checked by reading the size back from the encoded output.
 */
#include "core/media.h"

#include <gtest/gtest.h>

#include "core/error.h"

#include <vips/vips8>

namespace parlaverse {
namespace {

// Images made by the image library itself, so the tests need no files.
std::string make_image(int width, int height, const std::string& format) {
    // Returns non-zero on failure, and may be called again for each image.
    if (VIPS_INIT("parlaverse-tests")) throw std::runtime_error("vips");
    // Adding a number turns the pixels into floating point, so they are cast back to 8 bits before
    // encoding.
    auto image = (vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + 120)
                     .cast(VIPS_FORMAT_UCHAR)
                     .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    void* buffer = nullptr;
    size_t length = 0;
    image.write_to_buffer(format == "JPEG" ? ".jpg" : ".png", &buffer, &length);
    // Built with an explicit length because image bytes contain zeros. The library allocated the
    // buffer, so it is freed here once copied.
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

TEST(ImageSize, ReadsHeaders) {
    EXPECT_EQ(img_size(make_image(40, 20, "PNG")), (ImageSize{40, 20}));
    EXPECT_EQ(img_size(make_image(7, 9, "JPEG")), (ImageSize{7, 9}));
    EXPECT_THROW(img_size("not an image"), Error);
}

TEST(ImageResize, FollowsTheRules) {
    // With the flag true the picture keeps its proportions and the canvas still fills the target
    // size; with false it is stretched to it. Only sizes are compared, not pixels.
    const std::tuple<ImageSize, ImageSize, bool, ImageSize> cases[] = {
        {{200, 100}, {32, 32}, true, {32, 32}},   // wide: scaled, centred on the canvas
        {{10, 10}, {32, 32}, true, {32, 32}},     // smaller: kept, centred
        {{100, 300}, {30, 30}, false, {30, 30}},  // stretched
    };
    for (const auto& [source, target, aspect, expected] : cases)
        EXPECT_EQ(img_size(img_pil_resize(make_image(source.width, source.height, "PNG"), target, aspect)), expected);
    EXPECT_EQ(img_size(img_recode(make_image(50, 50, "PNG"), "GIF", ImageSize{20, 10})), (ImageSize{20, 10}));
}

TEST(FileType, ByContentThenName) {
    std::string png = make_image(2, 2, "PNG");
    std::string jpeg = make_image(2, 2, "JPEG");
    EXPECT_EQ(get_file_type(png), "png");
    EXPECT_EQ(get_file_type(jpeg, "image"), "jpeg");
    // Plain words tell nothing by content, so the name decides, and by its MIME type: .mp3 gives
    // "mpeg", while the bare audio category below gives "mp3".
    EXPECT_EQ(get_file_type("some words", "", "song.mp3"), "mpeg");
    EXPECT_EQ(get_file_type("", "video"), "mp4");
    EXPECT_EQ(get_file_type("", "audio"), "mp3");
    // An extension without a known type is returned as it stands.
    EXPECT_EQ(get_file_type("plain", "", "notes.unknownext"), "unknownext");
    EXPECT_EQ(get_file_type("plain", "file"), "file");
    EXPECT_EQ(get_file_type(std::string("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n")), "pdf");

    EXPECT_EQ(get_mime_type(png), "image/png");
    EXPECT_EQ(get_mime_type("", "", "clip.mp4"), "video/mp4");
    EXPECT_EQ(get_mime_type("words", "audio"), "audio/mpeg");
    // With neither telling content, category nor name, there is no type at all instead of a
    // general one.
    EXPECT_FALSE(get_mime_type("plain words").has_value());
}

}  // namespace
}  // namespace parlaverse
