// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/pipeline/plan.h"

#include "core/pipeline/auto_quality.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/pipeline/image_loader.h"
#include "core/pipeline/png_colours.h"
#include "core/pipeline/size_limit.h"
#include "core/platform/assert.h"
#include "core/vocabulary/constants.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

// Decides how one file is converted and estimates the memory that takes. plan_conversion is the
// centre: it resolves the output format first, because quality, layout, encoder options and size
// limit depend on it, then applies the size rules, whose scaled sides are rounded here by
// comparing the fraction above the floor with one half. A JPEG is planned from its header, so that
// the plan can set the decode scale, and plan_for_decoded hands that plan back; other formats are
// planned from their decoded pixels. The memory estimate follows the same plans, so a change to
// them changes it too.
int round_half_even(double x) {
    if (std::isnan(x)) return 0;
    const double lower = std::floor(x);
    const double diff = x - lower;
    double r = lower;
    if (diff > 0.5) {
        r = lower + 1.0;
    } else if (diff == 0.5) {
        // Only a remainder of zero counts as even, so negative values work too: -2.5 has the floor
        // -3, whose remainder is -1, and becomes -2.
        r = std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
    }
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    // The clamp works on doubles before the cast, because casting a double outside the int range
    // is undefined. Infinity fails both comparisons above, as its difference is NaN, and ends here
    // at the largest int.
    return static_cast<int>(std::clamp(r, lo, hi));
}

PixelSize upright_size(const ImageHeader& header) {
    const int orientation = header.orientation.value_or(1);
    // Orientations 5 to 8 include a quarter turn and swap the sides: 4000 x 3000 with orientation
    // 6 becomes 3000 x 4000. Values 2 to 4 only mirror or turn by half, and a missing value counts
    // as 1.
    if (orientation >= 5 && orientation <= 8) return {header.height, header.width};
    return {header.width, header.height};
}

// ---------------------------------------------------------------- size rules

PixelSize fit_within(int width, int height, int box_width, int box_height, bool upscale) {
    // A source inside the box keeps its exact size unless enlarging is allowed. Width and height
    // must be above zero, as they are divisors below; calculate_target_size sees to that for its
    // calls.
    if (width <= box_width && height <= box_height && !upscale) return {width, height};
    // The smaller ratio keeps both sides inside the box: 4000 x 3000 in 1920 x 1080 gives 0.48 and
    // 0.36, so 0.36 is used and the result is 1440 x 1080.
    double scale =
        std::min(static_cast<double>(box_width) / width, static_cast<double>(box_height) / height);
    if (!upscale && scale > 1.0) scale = 1.0;
    // The inner limit stops rounding from passing the box, the outer one stops a thin side from
    // vanishing: 10000 x 10 in 100 x 100 scales by 0.01, and the height 0.1 rounds to 0 and is
    // raised to 1.
    const int new_width = std::max(1, std::min(box_width, round_half_even(width * scale)));
    const int new_height = std::max(1, std::min(box_height, round_half_even(height * scale)));
    return {new_width, new_height};
}

PixelSize long_side_size(int width, int height, int long_side, bool upscale) {
    // A long side of zero or less sets no limit, and the size stays as it is.
    if (long_side <= 0) return {width, height};
    const int current = std::max(width, height);
    if (current <= long_side && !upscale) return {width, height};
    // Both sides take the ratio of the longer one: 4000 x 3000 with a long side of 1600 scales by
    // 0.4 to 1600 x 1200.
    double scale = static_cast<double>(long_side) / current;
    if (!upscale && scale > 1.0) scale = 1.0;
    return {std::max(1, round_half_even(width * scale)),
            std::max(1, round_half_even(height * scale))};
}

PixelSize stretch_into(int width, int height, int box_width, int box_height, bool upscale) {
    // Each side is limited without regard to the other: without upscaling, 4000 x 500 in a 1000 x
    // 1000 box becomes 1000 x 500.
    const int w = upscale ? box_width : std::min(width, box_width);
    const int h = upscale ? box_height : std::min(height, box_height);
    // A box side of zero or less still gives one pixel.
    return {std::max(1, w), std::max(1, h)};
}

PixelSize calculate_target_size(PixelSize source, const ResolutionSettings& settings) {
    const int width = source.width;
    const int height = source.height;
    // The rules below divide by the source's sides, so a side of zero or less is raised to 1 here
    // and the settings are not consulted.
    if (width <= 0 || height <= 0) return {std::max(1, width), std::max(1, height)};
    switch (settings.preset) {
        case ResolutionPreset::Original:
            return source;
        case ResolutionPreset::Fhd:
        case ResolutionPreset::Hd: {
            PixelSize box = resolution_preset_dimensions(settings.preset).value();
            // Only a source taller than it is wide turns the box; a square one uses the preset's
            // box as given.
            if (height > width) std::swap(box.width, box.height);  // portrait: turn the box
            return fit_within(width, height, box.width, box.height, settings.upscale_small);
        }
        case ResolutionPreset::Blog:
        case ResolutionPreset::Sns:
            return long_side_size(width, height,
                                  resolution_preset_long_side(settings.preset).value(),
                                  settings.upscale_small);
        case ResolutionPreset::Custom:
            // The long side mode is tested first, so it wins even when the aspect ratio is set not
            // to be kept.
            if (settings.long_side_mode)
                return long_side_size(width, height, settings.long_side, settings.upscale_small);
            if (!settings.keep_aspect_ratio)
                return stretch_into(width, height, settings.max_width, settings.max_height,
                                    settings.upscale_small);
            return fit_within(width, height, settings.max_width, settings.max_height,
                              settings.upscale_small);
    }
    return source;
}

// ---------------------------------------------------------------- the plan

OutputFormat resolve_output_format(OutputFormat requested, std::optional<OutputFormat> original) {
    if (requested != OutputFormat::Keep) return requested;
    // An empty original compares unequal to both formats, so sources in a format that is only read
    // fall through to JPG. Keep itself is not returned from here.
    if (original == OutputFormat::Webp) return OutputFormat::Webp;
    if (original == OutputFormat::Png) return OutputFormat::Png;
    return OutputFormat::Jpg;
}

PixelLayout planned_layout(PixelLayout source, OutputFormat output_format, bool transparency) {
    switch (output_format) {
        case OutputFormat::Png:
            // With transparency only grey with alpha keeps its layout; the rest, a transparent
            // palette included, become RGBA.
            if (transparency)
                return source == PixelLayout::GreyAlpha ? PixelLayout::GreyAlpha
                                                        : PixelLayout::Rgba;
            // Without transparency the alpha channel or palette is dropped in favour of RGB, for
            // grey with alpha as well. Layouts not named here pass through unchanged.
            if (source == PixelLayout::Cmyk || source == PixelLayout::Palette ||
                source == PixelLayout::GreyAlpha || source == PixelLayout::Rgba)
                return PixelLayout::Rgb;
            return source;
        case OutputFormat::Webp:
            return transparency ? PixelLayout::Rgba : PixelLayout::Rgb;
        case OutputFormat::Jpg:
        case OutputFormat::Keep:
            break;
    }
    return PixelLayout::Rgb;
}

EncoderOptions encoder_options_for(OutputFormat output_format, std::optional<int> applied_quality,
                                   bool lossless) {
    // The default stands in when no quality was applied, which is also the case for PNG and
    // lossless WebP; their options below do not use it.
    const int q = applied_quality.value_or(setting::quality.default_value);
    // The lossless flag has an effect only for WebP; with another format the ordinary options are
    // built.
    if (lossless && output_format == OutputFormat::Webp)
        return WebpEncodeOptions{.quality = kLosslessWebpEffort,
                                 .method = kLosslessWebpMethod,
                                 .lossless = true,
                                 .clean_transparent = true};
    switch (output_format) {
        case OutputFormat::Jpg:
            return JpegEncodeOptions{.quality = q, .optimize = true, .progressive = true};
        case OutputFormat::Png:
            return PngEncodeOptions{.optimize = true, .palette = true, .clean_transparent = true};
        case OutputFormat::Webp:
            return WebpEncodeOptions{.quality = static_cast<float>(q), .method = 4};
        // plan_conversion resolves Keep before it calls this function, so the exception concerns
        // callers that pass the requested format directly.
        case OutputFormat::Keep:
            break;
    }
    throw InvalidValueError("Output format must be resolved before building encoder options");
}

std::optional<SettingsConflict> settings_conflict(const ConversionSettings& settings) {
    // Without quality settings in force neither the lossless preset nor the size limit is checked.
    if (!settings.applies_quality()) return std::nullopt;
    const bool lossless = settings.quality.preset == QualityPreset::Lossless;
    // This looks at the requested format, before Keep is resolved. A JPEG source kept as JPEG is
    // therefore not refused; plan_conversion gives it kLosslessJpegQuality instead.
    if (lossless && settings.output_format == OutputFormat::Jpg)
        return SettingsConflict::LosslessJpeg;
    // With PNG output, a size limit and the lossless preset together, the PNG conflict is the one
    // reported.
    if (settings.size_limit.enabled && settings.output_format == OutputFormat::Png)
        return SettingsConflict::SizeLimitOnPng;
    if (settings.size_limit.enabled && lossless) return SettingsConflict::SizeLimitOnLossless;
    return std::nullopt;
}

int choose_decode_scale(PixelSize source, PixelSize target, double gap) {
    // An empty target would satisfy the test at the strongest reduction, so it gets a full decode.
    if (target.width <= 0 || target.height <= 0) return 1;
    // The strongest reduction is tried first, so the first that fits is the largest allowed. For
    // 8000 x 6000 to 1600 x 1200 with a gap of 1.25, at least 2000 x 1500 is needed: 8 gives 1000
    // x 750 and fails, 4 gives exactly 2000 x 1500 and is chosen.
    for (int denominator : {8, 4, 2}) {
        const int w = jpeg_scaled_dimension(source.width, denominator);
        const int h = jpeg_scaled_dimension(source.height, denominator);
        if (w >= gap * target.width && h >= gap * target.height) return denominator;
    }
    return 1;
}

SourceFacts facts_of(const RasterImage& image, std::optional<OutputFormat> original_format) {
    // The pixels exist already, so scalable_decode is false and a plan made from these facts keeps
    // decode scale 1.
    return SourceFacts{.size = {image.width(), image.height()},
                       .original_format = original_format,
                       .layout = image.layout(),
                       .transparency = has_transparency(image),
                       .scalable_decode = false};
}

ConversionPlan plan_conversion(const SourceFacts& facts, const ConversionSettings& settings) {
    // A preset's number was given by QualitySettings::of when the record was
    // made; a record that contradicted its preset would encode at the wrong
    // quality without a word.
    TARNWICK_ASSERT(settings.quality ==
                    QualitySettings::of(settings.quality.preset, settings.quality.quality));
    ConversionPlan plan;
    plan.source_size = facts.size;
    plan.original_format = facts.original_format;
    plan.output_format = resolve_output_format(settings.output_format, facts.original_format);
    // This holds the request, whatever the output format, while plan.lossless is set only for
    // WebP. The later tests use the request, so a JPEG at quality 100 gets no size limit either.
    const bool lossless =
        settings.applies_quality() && settings.quality.preset == QualityPreset::Lossless;
    // For PNG output, or when quality settings do not apply, applied_quality stays empty, which
    // also rules out a size limit below.
    if (settings.applies_quality() &&
        (plan.output_format == OutputFormat::Jpg || plan.output_format == OutputFormat::Webp)) {
        // The automatic quality starts from a guess the pipeline replaces
        // with what it measured.
        plan.measured_quality = settings.quality.preset == QualityPreset::Auto;
        plan.lossless = lossless && plan.output_format == OutputFormat::Webp;
        if (plan.lossless) {
            plan.applied_quality = std::nullopt;
        } else if (lossless) {
            // Only JPG output gets here with the lossless preset, since WebP took the branch
            // above.
            plan.applied_quality = kLosslessJpegQuality;
        } else {
            plan.applied_quality = plan.measured_quality ? auto_quality_start(plan.output_format)
                                                         : settings.quality.quality;
        }
    }
    plan.target_size = settings.applies_resolution()
                           ? calculate_target_size(facts.size, settings.resolution)
                           : facts.size;
    plan.transparency = facts.transparency;
    // The layout must be planned before colour reduction is decided, as reducible_layout tests the
    // layout the encoder will get and not the source's.
    plan.output_layout = planned_layout(facts.layout, plan.output_format, facts.transparency);
    plan.encoder = encoder_options_for(plan.output_format, plan.applied_quality, plan.lossless);
    plan.reduce_colours = settings.png_colors && settings.applies_quality() && !lossless &&
                          plan.output_format == OutputFormat::Png &&
                          reducible_layout(plan.output_layout);
    // The limit needs an applied quality to lower. The lossless test is still required, because a
    // JPEG under that preset has an applied quality of 100.
    if (settings.size_limit.enabled && plan.applied_quality && !lossless &&
        size_limit_applies_to(plan.output_format)) {
        plan.max_bytes = settings.size_limit.bytes();
        plan.shrink_to_fit = settings.size_limit.shrink_resolution;
    }
    plan.keep_metadata = settings.keep_metadata;
    // A reduced decode is considered only when the size changes; an unchanged size needs the
    // source at full scale.
    if (facts.scalable_decode && plan.target_size != plan.source_size)
        plan.decode_scale = choose_decode_scale(plan.source_size, plan.target_size);
    return plan;
}

namespace {

// The facts a header gives, upright as far as the header knows.
SourceFacts facts_of_header(const ImageHeader& header) {
    SourceFacts facts;
    facts.size = upright_size(header);
    // This mapping has to match original_format_of, which decides the same from the decoded image.
    switch (header.format) {
        case ImageFormat::Jpeg:
            facts.original_format = OutputFormat::Jpg;
            break;
        case ImageFormat::Png:
            facts.original_format = OutputFormat::Png;
            break;
        case ImageFormat::Heif:
        case ImageFormat::Bmp:
        case ImageFormat::Gif:
        case ImageFormat::Tiff:
            facts.original_format = std::nullopt;  // read, never written
            break;
        default:
            facts.original_format = OutputFormat::Webp;
            break;
    }
    facts.layout = header.layout;
    facts.transparency = header.transparency;
    facts.scalable_decode = header.format == ImageFormat::Jpeg;
    return facts;
}

}  // namespace

std::optional<ConversionPlan> plan_before_decoding(const ImageHeader& header,
                                                   const ConversionSettings& settings) {
    if (header.format != ImageFormat::Jpeg) return std::nullopt;
    return plan_conversion(facts_of_header(header), settings);
}

ConversionPlan plan_for_decoded(const std::optional<ConversionPlan>& header_plan,
                                const RasterImage& loaded, const ConversionSettings& settings) {
    const std::optional<OutputFormat> original_format = original_format_of(loaded);
    // The image may have been decoded at the plan's scale, so its own size is not the source size.
    // A 4000 x 3000 JPEG with orientation 6 and scale 4 has the planned source size 3000 x 4000
    // and must arrive as 750 x 1000.
    if (header_plan && original_format == OutputFormat::Jpg) {
        // The header turned its size by the orientation the decoder read
        // there, the loader turned the pixels by the EXIF kept with them; a
        // plan for the other turn would stretch the photo across its target.
        TARNWICK_ASSERT(loaded.width() == jpeg_scaled_dimension(header_plan->source_size.width,
                                                                header_plan->decode_scale) &&
                        loaded.height() == jpeg_scaled_dimension(header_plan->source_size.height,
                                                                 header_plan->decode_scale));
        return *header_plan;
    }
    // The loader has turned these pixels already, so an orientation that was not known at the
    // header is part of the size planned here.
    return plan_conversion(facts_of(loaded, original_format), settings);
}

// ---------------------------------------------------------------- memory

std::uint64_t estimated_working_bytes(const ImageHeader& header, const ConversionPlan& plan) {
    // The header's sides are used as stored, not upright; a quarter turn swaps them but leaves
    // their product the same.
    const auto scaled = [&](int side) {
        return static_cast<std::uint64_t>(jpeg_scaled_dimension(side, plan.decode_scale));
    };
    const std::uint64_t pixels = scaled(header.width) * scaled(header.height);
    // Sides are widened to 64 bits before they are multiplied, as large images could overflow an
    // int. A 4000 x 3000 RGB JPEG at scale 2 counts 2000 x 1500 x 3, or 9,000,000 bytes.
    const std::uint64_t image = pixels * static_cast<std::uint64_t>(channel_count(header.layout));
    // Before the resize the most held is the largest of: the image and the
    // decoder's own store while decoding; the image and its upright copy; a
    // palette image and its colours expanded to RGBA for the resampler.
    std::uint64_t before_resize = std::max(image + header.decoder_bytes, 2 * image);
    // Five bytes a pixel are one palette index and four RGBA channels.
    if (header.layout == PixelLayout::Palette) before_resize = std::max(before_resize, pixels * 5);
    // The sides are raised to 1 before the unsigned cast, which would turn a negative side into a
    // huge number.
    const std::uint64_t target = static_cast<std::uint64_t>(std::max(plan.target_size.width, 1)) *
                                 static_cast<std::uint64_t>(std::max(plan.target_size.height, 1)) *
                                 4;
    // Then the resized image, its copy in the output layout and the encoder's
    // buffers, each at most four bytes a pixel of the target; and the
    // resampler's rows, the codecs' tables and the output bytes.
    std::uint64_t total = before_resize + 3 * target + (std::uint64_t{16} << 20);
    // The automatic quality's scoring: the reference's kept planes, the
    // score's rings of rows, a decoded candidate and up to six outputs.
    // Measured (bench_memory, and the corpus's 8-megapixel photo): 36-44
    // bytes a target pixel.
    if (plan.measured_quality) total += target / 4 * 64;
    // "PNG 색상 줄이기": the score as above, libimagequant's float copy of the
    // picture (16 bytes a pixel; it works row by row beyond 4 megapixels)
    // and two palette pictures, the best so far and the try. Measured:
    // 31-60 bytes a pixel.
    if (plan.reduce_colours) total += target / 4 * 96;
    // A 4000 x 3000 RGB PNG without a decoder store, resized to 2000 x 1500, counts 72,000,000
    // bytes before the resize, 36,000,000 for the target's three buffers and 16,777,216 fixed:
    // 124,777,216. In plans from plan_conversion at most one of the two additions applies, since
    // measured quality needs JPG or WebP output and colour reduction needs PNG.
    return total;
}

std::uint64_t estimated_working_bytes(const ImageHeader& header,
                                      const ConversionSettings& settings) {
    const SourceFacts facts = facts_of_header(header);
    ConversionPlan plan = plan_conversion(facts, settings);
    if (header.format != ImageFormat::Jpeg) {
        // Swapping the sides stands for a quarter turn the header may not show yet. It matters
        // when the box is not square: 1000 x 2000 in a fixed 1000 x 500 box gives 250 x 500, while
        // the turned source fills all of 1000 x 500.
        SourceFacts turned = facts;
        std::swap(turned.size.width, turned.size.height);
        const ConversionPlan other = plan_conversion(turned, settings);
        const auto area = [](const PixelSize& s) {
            return static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height);
        };
        // Only the target size is taken over. Format, quality and layout do not depend on the
        // source's size, and the decode scale is 1 in both plans because these formats are not
        // scalable.
        if (area(other.target_size) > area(plan.target_size)) plan.target_size = other.target_size;
    }
    return estimated_working_bytes(header, plan);
}

}  // namespace tarnwick
