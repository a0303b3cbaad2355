// SPDX-License-Identifier: GPL-3.0-or-later
// "용량 제한": per file the highest quality whose output fits the limit, and
// below the lowest quality, where allowed, a smaller resolution in steps of
// 10 %. Pure rules and the search; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/imaging/raster_image.h"
#include "core/pipeline/plan.h"
#include "core/vocabulary/models.h"

namespace tarnwick {

// The lowest quality a limit may push a file to, and the encodes one
// quality search may take.
inline constexpr int kSizeLimitLowestQuality = 30;
inline constexpr int kSizeLimitMostEncodes = 8;
// Each resolution step keeps this share of each side.
inline constexpr double kSizeLimitShrinkStep = 0.9;
// Below this many pixels on the shorter side a picture is not shrunk any
// further: the limit cannot be met.
inline constexpr int kSizeLimitSmallestSide = 16;

// Whether the limit can apply to an output of this format at all: JPEG and
// WebP. A PNG output asked for explicitly with a limit is refused up front
// (settings_conflict); one that "원본 형식 유지" gives is written without.
bool size_limit_applies_to(OutputFormat format);

// One encoded try.
struct SizeTry {
    int quality = 0;
    std::uint64_t bytes = 0;
};

struct SizeSearch {
    // The highest quality tried whose bytes fit; if none does, the lowest
    // tried (the smallest output).
    int quality = 0;
    bool fits = false;
    std::vector<SizeTry> tries;  // in the order made
};

// The search over any size that falls with quality (not strictly): the
// highest quality first (a file that fits as asked is not touched), then
// the lowest, then the secant on the logarithm of the bytes between the two
// around the limit, until the answer's neighbours are known or after
// `most_encodes` tries.
SizeSearch search_quality_for_size(const std::function<std::uint64_t(int)>& bytes_at, int highest,
                                   int lowest, std::uint64_t limit,
                                   int most_encodes = kSizeLimitMostEncodes);

// The next resolution step of a size: each side x 0.9, rounded, at least 1;
// nothing once the shorter side would go below kSizeLimitSmallestSide.
std::optional<PixelSize> shrunk_size(PixelSize size);

// The limit applied to one transformed picture: its plan's quality is the
// highest tried (the automatic quality's choice, or the one asked for) and
// `first` its output if already encoded. When nothing fits at the lowest
// quality and the plan allows it, `resize(size)` gives the source at each
// smaller resolution in turn. The result's plan carries the size and
// quality written; `encoded` their bytes (the smallest reached when nothing
// fits).
struct SizeFit {
    ConversionPlan plan;
    ImagePtr picture;  // what was encoded: the transformed picture or a smaller one
    std::vector<std::uint8_t> encoded;
    SizeLimitOutcome outcome;
};
SizeFit fit_to_size_limit(const ImagePtr& transformed, const ConversionPlan& plan,
                          const EmbeddedMetadata& embed, std::vector<std::uint8_t> first,
                          const std::function<ImagePtr(PixelSize)>& resize);

// "Cannot fit within 500.0 KB: the smallest output was 612.3 KB (quality 30,
// 1152x648)": a file the limit could not be met for.
std::string size_limit_failure(const SizeLimitOutcome& outcome);

}  // namespace tarnwick
