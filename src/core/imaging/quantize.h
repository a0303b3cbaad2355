// SPDX-License-Identifier: GPL-3.0-or-later
// Palette quantisation: a picture reduced to at most 256 colours, alpha
// included, with error-diffusion dithering, through libimagequant. The only
// door to that library. Reentrant; any thread (the library may spread one
// call over more threads of its own).
#pragma once

#include "core/imaging/raster_image.h"

namespace tarnwick {

struct QuantizeOptions {
    int max_colours = 256;  // 2-256
    // 0 (none) to 1 (full error diffusion): dithering hides the banding of
    // smooth gradients at the cost of some compression.
    float dithering = 1.0f;
    // libimagequant's effort, 1 (slowest, best) to 10 (fastest); 4 is its
    // own default and takes a Full HD picture in a fraction of a second.
    int speed = 4;
};

// A "P" image of the same size: every entry of its palette is used, and a
// palette with any entry that is not opaque carries metadata "transparency"
// as a decoded palette PNG does. A picture of at most `max_colours` colours
// comes out exactly. Takes "RGB" and "RGBA"; InvalidValueError for other
// layouts or options out of range, IoError when the library fails.
ImagePtr quantize_colours(const RasterImage& image, const QuantizeOptions& options = {});

}  // namespace tarnwick
