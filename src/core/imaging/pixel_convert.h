// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions between pixel layouts, a filled image, and pasting through a
// mask. Pure; any thread. Each gives a new image.
#pragma once

#include <cstdint>

#include "core/imaging/raster_image.h"

namespace tarnwick {

// Converts to "RGB", "RGBA", "L" or "LA". A P image with "transparency" turns
// its palette alpha into the alpha band; CMYK is turned into RGB without a
// colour profile. InvalidValueError for a target the conversion does not support.
ImagePtr convert_layout(const RasterImage& image, PixelLayout target);

// A new "RGB" image filled with one colour.
ImagePtr new_filled_rgb(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Pastes `rgba` (an "RGBA" image of the same size) onto `background` (an "RGB"
// image) through its alpha band: c' = (c*a + b*(255-a)) / 255, rounded.
void paste_with_alpha(RasterImage& background, const RasterImage& rgba);

// A copy of an image with an alpha channel ("RGBA", "LA") whose colour keeps
// only what its alpha lets show: a fully transparent pixel's becomes 0, a
// nearly transparent one's the precision an 8-bit premultiplied image holds
// (round(c*a/255) is unchanged). Composited over any background the picture
// is the same; encoders compress it better.
ImagePtr with_visible_colour_only(const RasterImage& image);

}  // namespace tarnwick
