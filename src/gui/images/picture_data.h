#pragma once
// The catalogue's pictures as made at build time (tools/pictures): file
// bytes by name, in catalogue order.

#include <span>
#include <string_view>

namespace parlaverse::gui::images {

struct EmbeddedPicture {
    std::string_view name;
    int width;
    int height;
    std::string_view bytes;  // PNG, or GIF for TransparentPixel
};

std::span<const EmbeddedPicture> embedded_pictures();

}  // namespace parlaverse::gui::images
