// "자동 (화질 유지)": per file, the lowest quality whose output still looks
// the same, measured with the perceptual score against the resized picture
// the encoder is given.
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

// The search over any measure that rises with quality (not strictly):
// starts at `start`, then steps from the tried qualities' scores (the
// secant between the two around the score once both sides are known) and
// stops when the neighbours of the answer are known or after
// kAutoQualityMostEncodes tries.
QualitySearch search_quality(const std::function<double(int)>& score_at, int start);

// The first quality tried for a format (where its scores usually cross 80).
int auto_quality_start(OutputFormat format);

// The automatic quality on a picture: every try encodes it for `format`
// (JPG, WebP or AVIF) with `embed`, decodes the output and scores it against the
// picture, whose side of the score is prepared once. The chosen try's
// bytes come back, so nothing is encoded twice.
struct AutoQualityResult {
    QualitySearch search;
    double score = 0;
    std::vector<std::uint8_t> encoded;
};
AutoQualityResult encode_at_auto_quality(const RasterImage& picture, OutputFormat format,
                                         const EmbeddedMetadata& embed);

}  // namespace tarnwick
