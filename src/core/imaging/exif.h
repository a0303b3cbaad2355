// SPDX-License-Identifier: GPL-3.0-or-later
// EXIF orientation: reading tag 274 from a raw EXIF block and turning pixels
// upright. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/imaging/raster_image.h"

namespace tarnwick {

// The Orientation value in a raw EXIF block (starting at the TIFF header,
// "Exif\0\0" prefix tolerated); nothing when absent or unreadable.
std::optional<int> read_exif_orientation(std::string_view exif);

// The EXIF block as it goes with upright pixels into an output: the TIFF
// header first (an "Exif\0\0" prefix dropped), Orientation 1, and no
// thumbnail (the second IFD unlinked, its JPEG bytes cut off when they end
// the block, as cameras write them). Nothing when the block is unreadable.
std::optional<std::string> exif_for_upright_output(std::string_view exif);

// A new image mirrored/rotated as EXIF defines for `orientation` (2 to 8; 5 to
// 8 exchange width and height); any other value gives an unchanged copy.
// Metadata is copied; the "exif" block goes through exif_for_upright_output
// (dropped when unreadable), so nothing turns the pixels a second time.
ImagePtr apply_orientation(const RasterImage& image, int orientation);

}  // namespace tarnwick
