// SPDX-License-Identifier: GPL-3.0-or-later
// ICC colour profiles: what a profile describes, and turning CMYK pixels
// into sRGB through the file's own profile (Little CMS). Any thread.
#pragma once

#include <string_view>

#include "core/imaging/raster_image.h"

namespace tarnwick {

// The colours a profile describes, read from its header. Damaged: too short,
// a declared size that is not the real one, or no "acsp" signature.
enum class IccColourSpace { Damaged, Rgb, Grey, Cmyk, Other };
IccColourSpace icc_colour_space(std::string_view icc);

// Whether a profile of this kind describes pixels of this layout (an RGB
// profile for RGB, RGBA and palette pixels, a grey one for L and LA, a CMYK
// one for CMYK).
bool icc_fits_layout(IccColourSpace space, PixelLayout layout);

// The CMYK image (ink: 0 none, 255 full) as sRGB through `icc`, perceptual
// rendering; nothing when Little CMS cannot build the transform from that
// profile (the caller then falls back to the plain formula).
ImagePtr cmyk_to_srgb(const RasterImage& cmyk, std::string_view icc);

}  // namespace tarnwick
