// SPDX-License-Identifier: GPL-3.0-or-later
// Everything decided for one file before a pixel is touched: the size rules,
// the output format, the pixel layout and the options the encoder is given,
// the JPEG decode scale, and the memory a file's conversion may take. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "core/imaging/codec.h"
#include "core/imaging/raster_image.h"
#include "core/vocabulary/models.h"

namespace tarnwick {

// ---------------------------------------------------------------- size rules

// Nearest integer, ties to the even neighbour (R(1078.5) = 1078, R(1079.5) =
// 1080), whatever floating-point rounding mode is in force: every size the
// program computes is rounded so. Results outside the int range are clamped
// (NaN gives 0); callers clamp further to their box.
int round_half_even(double x);

// The size a header declares, turned as its EXIF orientation (where the
// decoder has read it by then) turns the pixels.
PixelSize upright_size(const ImageHeader& header);

PixelSize calculate_target_size(PixelSize source, const ResolutionSettings& settings);
PixelSize fit_within(int width, int height, int box_width, int box_height, bool upscale);
PixelSize long_side_size(int width, int height, int long_side, bool upscale);
// The custom box with the aspect ratio not kept: each side takes the box's
// side on its own (stretching), a smaller side only with upscale.
PixelSize stretch_into(int width, int height, int box_width, int box_height, bool upscale);

// ---------------------------------------------------------------- the plan

// What is known of a source before its pixels are decoded.
struct SourceFacts {
    PixelSize size;                               // upright: the EXIF orientation applied
    std::optional<OutputFormat> original_format;  // nothing: a format never written
    PixelLayout layout = PixelLayout::Rgb;
    bool transparency = false;
    bool scalable_decode = false;  // a JPEG: the decoder can reduce by 2, 4 or 8
};

// Everything decided for one file before a pixel is touched. With the source
// it fixes the output bytes: the encoder is given an image of target_size in
// output_layout, with the options in `encoder`.
struct ConversionPlan {
    PixelSize source_size;
    std::optional<OutputFormat> original_format;      // nothing: a format never written
    OutputFormat output_format = OutputFormat::Webp;  // never KEEP
    PixelSize target_size;
    PixelLayout output_layout = PixelLayout::Rgb;  // what the encoder is given
    bool transparency = false;                     // of the source, before any resize
    std::optional<int> applied_quality;
    // The automatic quality: applied_quality and the encoder's quality are a
    // starting guess until the pipeline has measured the file's own.
    bool measured_quality = false;
    // "PNG 색상 줄이기": the encoder is given a palette of at most 256
    // colours instead where it scores high enough (png_colours.h).
    bool reduce_colours = false;
    // "용량 제한": the most bytes the output may take (JPEG and WebP), and
    // whether the resolution may shrink to get there (size_limit.h).
    std::optional<std::uint64_t> max_bytes;
    bool shrink_to_fit = false;
    // "무손실": a WebP output written losslessly (then applied_quality is
    // empty); PNG always is.
    bool lossless = false;
    EncoderOptions encoder;
    bool keep_metadata = false;  // the source's EXIF and XMP go along
    int decode_scale = 1;        // JPEG DCT scale denominator: 1, 2, 4 or 8
};

ConversionPlan plan_conversion(const SourceFacts& facts, const ConversionSettings& settings);

OutputFormat resolve_output_format(OutputFormat requested, std::optional<OutputFormat> original);

// The layout the encoder is given for a source of this layout (transparency:
// the source's, before any resize). PNG keeps grey and grey with alpha, and
// alpha whenever the source has transparency; WebP takes RGB or RGBA; JPEG
// always RGB, flattened onto white.
PixelLayout planned_layout(PixelLayout source, OutputFormat output_format, bool transparency);

// The encoder's options for a resolved output format: JPEG with optimised
// Huffman tables and progressive scans, PNG optimised, WebP at method 4; the
// quality applied, else the settings table's default; `lossless` WebP at
// the measured effort below. InvalidValueError for Keep.
EncoderOptions encoder_options_for(OutputFormat output_format, std::optional<int> applied_quality,
                                   bool lossless = false);

// Lossless WebP's effort: libwebp's method 4 and its "quality" (the effort
// spent on the smallest file) 75, its own defaults. Measured on 8 web-page
// screenshots and 6 graphics of the corpus at Full HD: 0.615 of our PNG's
// bytes in 0.43 of its time; effort 90 saves 1.6 % more for 26 % more time,
// 50 costs 2.3 % more bytes, method 0 is 1.8 times as large, and methods 1-6
// differ by under 1 %.
inline constexpr int kLosslessWebpMethod = 4;
inline constexpr float kLosslessWebpEffort = 75.0f;

// A JPEG under "무손실" (a JPEG source kept as JPEG): the highest quality
// the format has; JPEG cannot be lossless.
inline constexpr int kLosslessJpegQuality = 100;

// Settings no conversion can carry out, refused before a file is touched:
// a size limit on PNG output or with "무손실" (neither has a quality to
// lower), and "무손실" asked for JPEG output.
enum class SettingsConflict { SizeLimitOnPng, SizeLimitOnLossless, LosslessJpeg };
std::optional<SettingsConflict> settings_conflict(const ConversionSettings& settings);

// The largest JPEG reduction (1, 2, 4 or 8) after which the image still has
// at least `gap` times the target's pixels along each side, so the Lanczos
// step still does the final, visible part of the reduction. Measured on the
// photo corpus (bench_decode_scale): with a gap of 1.25 or more the result
// stays within 42 dB PSNR of the full decode (most files above 50 dB); at
// 1.0-1.1 the scaled IDCT alone shapes the detail and detailed photos drop
// to about 35 dB.
inline constexpr double DECODE_SCALE_GAP = 1.25;
int choose_decode_scale(PixelSize source, PixelSize target, double gap = DECODE_SCALE_GAP);

// The facts of an image already decoded at full size.
SourceFacts facts_of(const RasterImage& image, std::optional<OutputFormat> original_format);

// How every conversion plans a file, in two steps. Before decoding, from the
// header: only a JPEG, so that it can be decoded at the plan's reduced scale
// (the others may learn their orientation only with their pixels); nothing
// for the others. Once decoded: a JPEG's header plan, else the plan of the
// decoded pixels.
std::optional<ConversionPlan> plan_before_decoding(const ImageHeader& header,
                                                   const ConversionSettings& settings);
ConversionPlan plan_for_decoded(const std::optional<ConversionPlan>& header_plan,
                                const RasterImage& loaded, const ConversionSettings& settings);

// ---------------------------------------------------------------- memory

// Bytes of working memory a file of this header takes at most while it is
// prepared (at the plan's decode scale).
std::uint64_t estimated_working_bytes(const ImageHeader& header, const ConversionPlan& plan);

// The same for the plan a conversion with these settings will make, as the
// batch admits a file once its header is read: a JPEG's header plan is the
// plan itself; for the others the EXIF orientation may only be known once
// the pixels are read (PNG can store it after them), so the larger target
// of both turns counts.
std::uint64_t estimated_working_bytes(const ImageHeader& header,
                                      const ConversionSettings& settings);

}  // namespace tarnwick
