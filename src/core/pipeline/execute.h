// SPDX-License-Identifier: GPL-3.0-or-later
// Carrying out a plan on decoded pixels: the resize to the target, the pixel
// layout the encoder takes (a CMYK source through its own profile, JPEG
// flattened onto white), and what the output carries beside its pixels.
// Stateless; any thread. The images passed in are only read.
#pragma once

#include <optional>
#include <string>

#include "core/imaging/codec.h"
#include "core/imaging/raster_image.h"
#include "core/pipeline/plan.h"
#include "core/vocabulary/models.h"

namespace tarnwick {

// Resizes `image` (the source as decoded, perhaps at a reduced scale) to the
// plan's target and brings it into the plan's output layout. The result may
// be that very image, when nothing was to be done. InvalidValueError for a
// missing or released image and for a plan whose format is still KEEP.
ImagePtr execute_plan(const ImagePtr& image, const ConversionPlan& plan);

// RGB on white: transparent pixels (RGBA, LA, a palette marked with
// "transparency") blended onto it, anything else converted. Always a new image.
ImagePtr composite_white_background(const RasterImage& image);

// What an output carries beside its pixels: the source's colour profile when
// it describes the output's pixels (an RGB profile for colour output, a grey
// one for grey; a CMYK source's profile has been applied to the pixels), and
// with keep_metadata the source's EXIF (upright, no thumbnail) and XMP.
// `warning` tells of a damaged profile that was left out, and of the frames
// after the first of an animation (the pages after the first of a TIFF),
// which no output holds.
struct OutputMetadata {
    EmbeddedMetadata embed;
    std::string warning;
    // The frames (pages) the source holds, of which only the first goes.
    int frames = 1;
    bool pages = false;  // a TIFF's pages rather than an animation's frames
};
OutputMetadata output_metadata(const RasterImage& source, PixelLayout output_layout,
                               bool keep_metadata);

// An image already in memory, planned as decoded pixels (original_format
// given by the caller) and the plan carried out: for tests and benchmarks
// that start from pixels rather than a file.
struct TransformResult {
    ConversionPlan plan;
    ImagePtr image;  // may be the very image passed in
};
TransformResult transform_image(const ImagePtr& image, const ConversionSettings& settings,
                                std::optional<OutputFormat> original_format);

}  // namespace tarnwick
