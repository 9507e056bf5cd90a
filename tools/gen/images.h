#pragma once
// Small valid pictures built byte by byte, for avatars, chat pictures and
// shared media: every reader of the generated data can decode them.

#include <string>

#include "random.h"

namespace parlaverse::gen {

/// A PNG of width x height pixels in two random colours.
std::string make_png(Rng& rng, int width = 16, int height = 16);

/// An 8x8 grey baseline JPEG. With jfif, it starts with the JFIF header
/// (FF D8 FF E0 00 10 "JFIF"); without, the quantisation table follows the
/// start marker directly (FF D8 FF DB).
std::string make_jpeg(Rng& rng, bool jfif = true);

/// A 1x1 GIF89a.
std::string make_gif(Rng& rng);

/// A picture as the client stores it in avatar_image and meta_picture: one
/// junk zero byte in front of the image bytes.
std::string client_picture(const std::string& image);

/// The client's other stored form for a JPEG without the JFIF header: the
/// junk zero byte, then the image with its first byte zeroed too.
std::string client_picture_zeroed(const std::string& jpeg);

}  // namespace parlaverse::gen
