// SPDX-License-Identifier: GPL-3.0-or-later
// "PNG 색상 줄이기": a PNG output written with at most 256 colours, dithered,
// where that still looks like the full-colour picture, measured with the
// perceptual score; otherwise the full colours are written. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/raster_image.h"
#include "core/vocabulary/models.h"

namespace tarnwick {

// The score a palette must keep against the full colours to be written.
// Higher than the automatic quality's 80 on purpose: a palette's faults
// (banding in gradients, dither noise in soft shadows) are of a kind a viewer
// notices more than a lossy codec's blur. Measured (bench_png_colours) on
// web-page screenshots and flat graphics, palettes of 256 colours score
// 95-98 and the fewest colours that keep 85 save 55-70 % against our own
// lossless PNG; the corpus photos' palettes score 58-83 and are refused.
inline constexpr double kPngColoursScore = 85.0;

// The palette sizes tried, most colours first: fewer colours leave less
// dither noise, which deflate rewards (a text screenshot of 256 colours is
// about 15 % larger than one of 32).
inline constexpr int kPaletteSizes[] = {256, 128, 64, 32, 16};

struct PaletteReduction {
    PaletteTry outcome;
    // The "P" picture to write when outcome.kept; otherwise null.
    ImagePtr picture;
};

// Whether a picture of this layout is reduced at all: colour, with or
// without alpha. Grey already has no more than 256 levels, and a grey
// picture's colour profile would not describe a colour palette.
bool reducible_layout(PixelLayout layout);

// The palette of the fewest colours of kPaletteSizes that still scores
// kPngColoursScore against `picture` (RGB or RGBA), found by bisection after
// the largest (at most four quantisations, each scored against the
// picture's side of the score prepared once); nothing to write when even
// the largest does not. The outcome tells the palette written, or the
// largest one's score when none was.
PaletteReduction reduce_png_colours(const RasterImage& picture);

// The PNG file "PNG 색상 줄이기" writes for `picture`: the palette's where it
// keeps the look and its file is the smaller, else the full colours'. Where a
// palette is kept, both are encoded (with `options` and `embed`) to compare.
struct PngColoursOutput {
    PaletteTry outcome;
    std::vector<std::uint8_t> encoded;
};
PngColoursOutput encode_png_colours(const RasterImage& picture, const EncoderOptions& options,
                                    const EmbeddedMetadata& embed);

}  // namespace tarnwick
