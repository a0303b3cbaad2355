// SPDX-License-Identifier: GPL-3.0-or-later
// "자동 (화질 유지)": per file, the lowest quality whose output still looks
// the same, measured with the perceptual score against the resized picture
// the encoder is given.
//
// What it costs: the picture's side of the score once (0.03-0.09 s at Full
// HD, most of it fresh pages for the planes it keeps), then per try an
// encode, a decode and the candidate's side (about 0.04 s). The corpus
// photos take one to four tries, 2.1 on average for WebP and 2.6 for JPEG,
// so a batch of them takes 2.1-2.3x the time of quality 85 to WebP (whose
// encodes are most of it) and 1.8-2.2x to JPEG, on two cores
// (bench/auto_quality_cost.py; bench_auto_quality gives the parts).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/raster_image.h"
#include "core/vocabulary/enums.h"

namespace tarnwick {

// The score an output must keep. 80 is "very high" on the score's scale:
// measured at Full HD on the corpus photos, our WebP at its default quality
// 85 scores 76 on average and 65 on the worst photo, and JPEG at 85 about 83;
// 90 would need JPEG 95 and above and WebP beyond its reach on some photos.
inline constexpr double kAutoQualityScore = 80.0;
// The qualities searched, and how many encodes a file may take.
inline constexpr int kAutoQualityLowest = 30;
inline constexpr int kAutoQualityHighest = 98;
inline constexpr int kAutoQualityMostEncodes = 6;
// A quality that keeps the score by less than this ends the search without
// trying the one below: near 80 a quality step moves the score by 0.5 to 1
// (WebP) or 0.4 to 0.8 (JPEG) on the corpus photos, so the step below would
// almost always fail, and when it would not, the file is one step (about 4 %)
// larger than it had to be. Each try saved is an encode and a score.
inline constexpr double kAutoQualityCloseEnough = 0.5;

// One measured quality.
struct QualityTry {
    int quality = 0;
    double score = 0;
};

struct QualitySearch {
    // The lowest quality tried that scores at least kAutoQualityScore; if
    // none does, the best-scoring one tried.
    int quality = 0;
    std::vector<QualityTry> tries;  // in the order made
};

// What the search assumes of a format's scores before it has measured two:
// where they usually cross kAutoQualityScore and how many points a quality
// step buys near it.
struct QualityPrior {
    int start = 0;
    double score_per_quality = 0;
};

// The search over any measure that rises with quality (not strictly):
// starts at the prior's quality; while the tries lie on one side of the
// target it steps by the prior's slope, then by that of the last two tries;
// once both sides are known, along the secant between the two around the
// target; each time to the first quality that line says keeps the score.
// It stops when the neighbours of the answer are known, when the lowest
// passing quality keeps the score by less than kAutoQualityCloseEnough, or
// after kAutoQualityMostEncodes tries.
QualitySearch search_quality(const std::function<double(int)>& score_at, const QualityPrior& prior);

// The prior for a format (JPG, WebP or AVIF), from the corpus photos at Full HD
// and HD: WebP's scores cross 80 at 84-88 and rise by about 0.8 a step
// there, JPEG's (with its tuned tables) at 73 on average by about 0.5.
QualityPrior auto_quality_prior(OutputFormat format);
// The first quality tried for a format.
int auto_quality_start(OutputFormat format);

// How a try at `quality` is encoded: as the output would be, except that a
// JPEG try is written sequential with the standard Huffman tables. That is
// the same coefficients as the progressive, optimised file (so the same
// pixels and score) in about half the time to write and to read back (Full
// HD: 20 against 41 ms to write, 16 against 30 to read).
EncoderOptions auto_quality_try_options(OutputFormat format, int quality);

// The automatic quality on a picture: every try encodes it for `format`
// (JPG, WebP or AVIF) with `embed`, decodes the output and scores it
// against the picture, whose side of the score is prepared once; the tries
// share the score's buffers. The chosen quality's bytes come back: the try's
// own, or for JPEG (whose tries are quicker sequential files of the same
// pixels) the file written at that quality.
struct AutoQualityResult {
    QualitySearch search;
    double score = 0;
    std::vector<std::uint8_t> encoded;
};
AutoQualityResult encode_at_auto_quality(const RasterImage& picture, OutputFormat format,
                                         const EmbeddedMetadata& embed);

}  // namespace tarnwick
