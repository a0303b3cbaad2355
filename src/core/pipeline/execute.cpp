// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/pipeline/execute.h"

#include <utility>

#include "core/imaging/color_profile.h"
#include "core/imaging/exif.h"
#include "core/imaging/pixel_convert.h"
#include "core/imaging/resample.h"
#include "core/platform/assert.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace {

// `image` in the plan's output layout. A CMYK image with its own profile
// becomes sRGB through it first; without one (or with one Little CMS cannot
// use) the plain conversion formula applies. JPEG is always flattened onto
// white, into a new image.
ImagePtr into_output_layout(const ImagePtr& image, const ConversionPlan& plan) {
    if (image->layout() == PixelLayout::Cmyk) {
        const auto icc = image->metadata().find("icc");
        if (icc != image->metadata().end()) {
            if (ImagePtr srgb = cmyk_to_srgb(*image, icc->second)) {
                ImagePtr converted = into_output_layout(srgb, plan);
                if (converted != srgb) srgb->release();
                return converted;
            }
        }
    }
    if (plan.output_format == OutputFormat::Jpg) return composite_white_background(*image);
    if (image->layout() == plan.output_layout) return image;
    return convert_layout(*image, plan.output_layout);
}

}  // namespace

ImagePtr composite_white_background(const RasterImage& image) {
    const PixelLayout layout = image.layout();
    const bool transparent =
        layout == PixelLayout::Rgba || layout == PixelLayout::GreyAlpha ||
        (layout == PixelLayout::Palette && image.metadata().contains("transparency"));
    if (!transparent) return convert_layout(image, PixelLayout::Rgb);

    ImagePtr expanded;
    const RasterImage* rgba = &image;
    if (layout != PixelLayout::Rgba) {
        expanded = convert_layout(image, PixelLayout::Rgba);
        rgba = expanded.get();
    }
    ImagePtr flat = new_filled_rgb(image.width(), image.height(), 255, 255, 255);
    paste_with_alpha(*flat, *rgba);
    if (expanded) expanded->release();
    return flat;
}

ImagePtr execute_plan(const ImagePtr& image, const ConversionPlan& plan) {
    if (!image || image->released()) throw InvalidValueError("No image to transform");
    if (plan.output_format == OutputFormat::Keep)
        throw InvalidValueError("Output format must be resolved before preparing the image");
    const PixelSize decoded{image->width(), image->height()};
    const PixelSize target = plan.target_size;

    ImagePtr working = image;
    if (target != decoded) working = resize_lanczos(*image, target.width, target.height);

    // The layout was planned from the source: a resized palette image is
    // already expanded, and reaches the same layout from there.
    ImagePtr converted = into_output_layout(working, plan);
    if (working != image && working != converted) working->release();

    // The encoder writes whatever it is given; an image off the plan would be
    // written at the wrong size or lose its alpha without a word.
    TARNWICK_ASSERT(converted->width() == target.width && converted->height() == target.height);
    TARNWICK_ASSERT(converted->layout() == plan.output_layout);
    return converted;
}

OutputMetadata output_metadata(const RasterImage& source, PixelLayout output_layout,
                               bool keep_metadata) {
    OutputMetadata out;
    const auto& metadata = source.metadata();
    if (const auto icc = metadata.find("icc"); icc != metadata.end()) {
        const IccColourSpace space = icc_colour_space(icc->second);
        if (space == IccColourSpace::Damaged) {
            out.warning = "damaged colour profile left out";
        } else if (icc_fits_layout(space, output_layout)) {
            out.embed.icc = icc->second;
        }
    }
    if (const auto frames = metadata.find("frames"); frames != metadata.end()) {
        // An animation (or a TIFF of several pages) goes as its first frame
        // only: the log says so, as it says what else was left out.
        out.pages = source.format() == ImageFormat::Tiff;
        try {
            out.frames = std::stoi(frames->second);
        } catch (const std::exception&) {
            out.frames = 2;  // more than one, at least
        }
        const std::string left_out = "only the first of " + frames->second +
                                     (out.pages ? " pages" : " frames") + " converted";
        out.warning = out.warning.empty() ? left_out : out.warning + "; " + left_out;
    }
    if (!keep_metadata) return out;
    if (const auto exif = metadata.find("exif"); exif != metadata.end()) {
        if (auto upright = exif_for_upright_output(exif->second))
            out.embed.exif = std::move(*upright);
    }
    if (const auto xmp = metadata.find("xmp"); xmp != metadata.end()) out.embed.xmp = xmp->second;
    return out;
}

TransformResult transform_image(const ImagePtr& image, const ConversionSettings& settings,
                                std::optional<OutputFormat> original_format) {
    if (!image || image->released()) throw InvalidValueError("No image to transform");
    ConversionPlan plan = plan_conversion(facts_of(*image, original_format), settings);
    ImagePtr transformed = execute_plan(image, plan);
    return TransformResult{std::move(plan), std::move(transformed)};
}

}  // namespace tarnwick
