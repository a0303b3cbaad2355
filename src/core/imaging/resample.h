// SPDX-License-Identifier: GPL-3.0-or-later
// Lanczos resampling (a = 3, separable, normalised weights). Alpha is
// resampled premultiplied so transparent pixels do not darken edges. Pure; any thread.
#pragma once

#include "core/imaging/raster_image.h"

namespace tarnwick {

// A new image of the given size. Keeps the layout and the metadata map; a P
// image comes back expanded ("RGBA" when it has transparency, else "RGB") with
// its metadata, "transparency" included. InvalidValueError for a non-positive size.
ImagePtr resize_lanczos(const RasterImage& image, int width, int height);

}  // namespace tarnwick
