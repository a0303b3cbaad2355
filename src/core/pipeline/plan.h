// SPDX-License-Identifier: GPL-3.0-or-later
// Everything decided for one file before a pixel is touched: the size rules,
// the output format, the pixel layout and the options the encoder is given,
// the JPEG decode scale, and the memory a file's conversion may take. Pure
// functions; any thread.
#pragma once

#include <array>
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
    // "용량 제한": the most bytes the output may take (JPEG, WebP, AVIF), and
    // whether the resolution may shrink to get there (size_limit.h).
    std::optional<std::uint64_t> max_bytes;
    bool shrink_to_fit = false;
    // "무손실": a WebP output written losslessly (then applied_quality is
    // empty); PNG always is. A JPEG or AVIF kept from its source gets
    // kLosslessJpegQuality.
    bool lossless = false;
    EncoderOptions encoder;
    bool keep_metadata = false;  // the source's EXIF and XMP go along
    int decode_scale = 1;        // JPEG DCT scale denominator: 1, 2, 4 or 8
};

ConversionPlan plan_conversion(const SourceFacts& facts, const ConversionSettings& settings);

OutputFormat resolve_output_format(OutputFormat requested, std::optional<OutputFormat> original);

// The layout the encoder is given for a source of this layout (transparency:
// the source's, before any resize). PNG keeps grey and grey with alpha, and
// alpha whenever the source has transparency; WebP and AVIF take RGB or
// RGBA; JPEG always RGB, flattened onto white.
PixelLayout planned_layout(PixelLayout source, OutputFormat output_format, bool transparency);

// The encoder's options for a resolved output format: JPEG with optimised
// Huffman tables and progressive scans, PNG optimised, WebP at method 4,
// AVIF at the encoder quality, speed and chroma below; the quality applied,
// else the settings table's default; `lossless` WebP at the measured effort
// below. InvalidValueError for Keep.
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

// A JPEG or AVIF under "무손실" (a source kept in its format): the highest
// quality the format is written with; JPEG cannot be lossless, and lossless
// AVIF is not written (see LosslessAvif below).
inline constexpr int kLosslessJpegQuality = 100;

// ---------------------------------------------------------------- AVIF

// Our quality (the presets' numbers, a custom number, the automatic
// quality's and the size limit's tries) becomes libheif's AV1 quality
// through this table, straight lines between its points, in the column of
// the chroma resolution used (kAvifFullChromaFrom). At each point the
// encoder quality is the one at which the corpus's 11 JPEG photos fitted
// into Full HD score on average what our WebP scores at that quality of
// ours (bench_quality avif-map at kAvifSpeed; SSIMULACRA 2.1 means, bytes
// summed over the 11):
//
//   ours | WebP score  KB   | 4:2:0 quality score  KB   | 4:4:4 quality score  KB
//   -----+------------------+---------------------------+--------------------------
//    30  |   54.7      686  |   38          55.1   450  |   35          55.0   412
//    50  |   64.3      960  |   46          64.5   689  |   43          64.2   639
//    75  |   71.7     1322  |   55          72.2  1013  |   51          71.4   935
//    80  |   75.6     1590  |   60          75.2  1197  |   57          75.8  1189
//    85  |   79.1     1934  |   70          79.1  1517  |   62          78.8  1430
//    90  |   83.2     2552  |   81          83.4  2021  |   74          83.3  1965
//    95  |   87.6     3890  |   90          88.0  3099  |   85          87.7  2928
//
// At the presets AVIF needs 0.75 to 0.80 of WebP's bytes for WebP's score.
// The ends, 0 and 100, are the encoder's: WebP stops near 90 (89.7 at 100),
// AVIF goes on (96.8 at libheif's 100, 4:4:4), so from 95 up our scale buys
// more than WebP's does.
struct AvifQualityPoint {
    int quality = 0;      // ours
    int half_chroma = 0;  // libheif's quality at 4:2:0
    int full_chroma = 0;  // and at 4:4:4
};
inline constexpr std::array<AvifQualityPoint, 9> AVIF_QUALITY_POINTS = {{
    {0, 0, 0},
    {30, 38, 35},
    {50, 46, 43},
    {75, 55, 51},
    {80, 60, 57},
    {85, 70, 62},
    {90, 81, 74},
    {95, 90, 85},
    {100, 100, 100},
}};
// Our quality 0-100 as libheif's for that chroma resolution (clamped to the
// scale; rounded, ties to even).
int avif_encoder_quality(int quality, bool full_chroma);

// libaom's speed for AVIF output. Measured on the same photos: an encode's
// CPU time (mean over libheif's qualities 20-100; bench_quality avif-speed)
// and the bytes at equal score against our WebP (per photo, summed over the
// photos both reach: 11 at 70 and 80, 4 at 90), and the corpus's 11 JPEGs
// to Full HD as a batch on two cores (tarnwick-cli batch --jobs 2 under
// taskset, 4 rounds interleaved with the same batch to WebP, median wall
// time; encoder quality 70, 4:2:0):
//
//   speed | CPU s a photo | batch / WebP's | AVIF / WebP bytes at 70 / 80 / 90
//   ------+---------------+----------------+----------------------------------
//     3   |     17.1      |                |  0.784 / 0.752 / 0.849
//     4   |      9.31     |                |  0.799 / 0.761 / 0.859
//     5   |      7.12     |    12.1        |  0.811 / 0.768 / 0.859
//     6   |      1.35     |     2.5        |  0.834 / 0.799 / 0.891
//     7   |      0.98     |     2.5        |  0.889 / 0.844 / 0.907
//     8   |      0.46     |     1.4        |  0.904 / 0.853 / 0.912
//     9   |      0.14     |     0.7        |  0.910 / 0.863 / 0.916
//
// 6 is the slowest within four times WebP's batch: it keeps a 20 % saving
// at a score of 80, where 7 to 9 keep 14 to 16 %, and 5 would save 3 points
// more in five times 6's encoding time (twelve times WebP's batch).
inline constexpr int kAvifSpeed = 6;

// From this quality of ours AVIF keeps its colour at full resolution
// (4:4:4, AV1's High profile); below, at half (4:2:0, the Main profile every
// AV1 decoder has). At equal score 4:4:4 takes 0.97 of 4:2:0's bytes at a
// score of 88, 0.93 at 90 and 0.86 at 92, which our 95 and above reach;
// below 88 it saves only 1 to 3 % (0.975 at 60, 0.986 at 80, 0.989 at 85)
// for a fifth more encoding time (bench_quality avif-chroma, per photo).
inline constexpr int kAvifFullChromaFrom = 95;

// Settings no conversion can carry out, refused before a file is touched:
// a size limit on PNG output or with "무손실" (neither has a quality to
// lower), "무손실" asked for JPEG output, which cannot be lossless, and for
// AVIF output: libheif's lossless AVIF (4:4:4 in RGB, libaom's speed 6)
// came to 2.7 times the bytes of our lossless WebP on the corpus's six
// graphics and two screenshots of the window at Full HD (0.9 to 6.4 times
// per file) in 6 times its time, so WebP is the lossless choice.
enum class SettingsConflict { SizeLimitOnPng, SizeLimitOnLossless, LosslessJpeg, LosslessAvif };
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
