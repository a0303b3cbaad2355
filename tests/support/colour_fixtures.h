// SPDX-License-Identifier: GPL-3.0-or-later
// Colour-managed fixtures made with the libraries' own writers: ICC profiles
// built by Little CMS, and CMYK JPEGs written by libjpeg with a profile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::test {

enum class Profile {
    Srgb,
    DisplayP3,  // the phones' wide gamut: P3 primaries, D65, the sRGB curve
    Grey,       // D50, gamma 2.2
    // A CMYK output profile whose cyan ink prints red (and magenta green):
    // through it, pure cyan can never come out as the formula's cyan.
    CmykCyanPrintsRed,
    LargeP3,  // Display P3 with a long copyright text: over 64 KB
};
std::string icc_profile(Profile kind);

// A width x height CMYK JPEG of one ink colour (0 none, 255 full), written
// with plain (not inverted) samples; with `icc` as its APP2 profile.
std::vector<std::uint8_t> cmyk_jpeg(int width, int height, const std::uint8_t (&ink)[4],
                                    const std::string& icc);

}  // namespace tarnwick::test

#ifdef TARNWICK_WITH_HEIF
#include "core/imaging/raster_image.h"

namespace tarnwick::test {

// A phone's HEIC (or AVIF) of `image` (RGB or RGBA) written by libheif's own
// encoder: the pixels as given, with `orientation` (1 to 8) stored as the
// file's irot/imir transformations, and the colour profile and EXIF block
// when not empty.
std::vector<std::uint8_t> heif_file(const RasterImage& image, int orientation,
                                    const std::string& icc = {}, const std::string& exif = {},
                                    bool avif = false);

}  // namespace tarnwick::test
#endif
