// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/pipeline/size_limit.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "core/imaging/codec.h"
#include "core/platform/assert.h"
#include "core/platform/number_text.h"

namespace tarnwick {

bool size_limit_applies_to(OutputFormat format) {
    return format == OutputFormat::Jpg || format == OutputFormat::Webp;
}

SizeSearch search_quality_for_size(const std::function<std::uint64_t(int)>& bytes_at, int highest,
                                   int lowest, std::uint64_t limit, int most_encodes) {
    SizeSearch search;
    lowest = std::min(lowest, highest);
    const auto tried = [&](int quality) {
        const SizeTry t{quality, bytes_at(quality)};
        search.tries.push_back(t);
        return t;
    };
    const SizeTry top = tried(highest);
    if (top.bytes <= limit) {
        search.quality = highest;
        search.fits = true;
        return search;
    }
    search.quality = highest;
    if (lowest == highest || most_encodes < 2) return search;
    const SizeTry bottom = tried(lowest);
    search.quality = lowest;
    if (bottom.bytes > limit) return search;

    // The limit lies between a fitting try and a failing one above it.
    SizeTry fitting = bottom;
    SizeTry failing = top;
    // A secant step that did not halve the span is followed by a halving,
    // so that a size that is flat or steep somewhere still closes in.
    bool halve_next = false;
    while (static_cast<int>(search.tries.size()) < most_encodes &&
           failing.quality - fitting.quality > 1) {
        const int span = failing.quality - fitting.quality;
        double guess = 0.5 * (fitting.quality + failing.quality);
        if (!halve_next && failing.bytes > fitting.bytes && fitting.bytes > 0) {
            // Bytes grow about exponentially with quality near the top.
            const double t = (std::log(static_cast<double>(limit)) -
                              std::log(static_cast<double>(fitting.bytes))) /
                             (std::log(static_cast<double>(failing.bytes)) -
                              std::log(static_cast<double>(fitting.bytes)));
            guess = fitting.quality + t * (failing.quality - fitting.quality);
        }
        // Rounded down, toward what fits.
        const int quality = std::clamp(static_cast<int>(std::floor(guess)), fitting.quality + 1,
                                       failing.quality - 1);
        const SizeTry t = tried(quality);
        (t.bytes <= limit ? fitting : failing) = t;
        halve_next = !halve_next && 2 * (failing.quality - fitting.quality) > span;
    }
    search.quality = fitting.quality;
    search.fits = true;
    return search;
}

std::optional<PixelSize> shrunk_size(PixelSize size) {
    const PixelSize next{std::max(1, round_half_even(size.width * kSizeLimitShrinkStep)),
                         std::max(1, round_half_even(size.height * kSizeLimitShrinkStep))};
    if (std::min(next.width, next.height) < kSizeLimitSmallestSide) return std::nullopt;
    return next;
}

SizeFit fit_to_size_limit(const ImagePtr& transformed, const ConversionPlan& plan,
                          const EmbeddedMetadata& embed, std::vector<std::uint8_t> first,
                          const std::function<ImagePtr(PixelSize)>& resize) {
    TARNWICK_ASSERT(plan.max_bytes && plan.applied_quality);
    const std::uint64_t limit = *plan.max_bytes;
    const int highest = *plan.applied_quality;
    const int lowest = std::min(highest, kSizeLimitLowestQuality);

    SizeFit fit;
    fit.plan = plan;
    int encodes = 0;
    ImagePtr picture = transformed;
    // Each quality's bytes at the current resolution, so that no quality is
    // encoded twice there.
    std::map<int, std::vector<std::uint8_t>> outputs;
    if (!first.empty()) outputs.emplace(highest, std::move(first));
    const auto bytes_at = [&](int quality) -> std::uint64_t {
        auto it = outputs.find(quality);
        if (it == outputs.end()) {
            ++encodes;
            it = outputs
                     .emplace(quality,
                              encode_image(*picture,
                                           encoder_options_for(plan.output_format, quality), embed))
                     .first;
        }
        return it->second.size();
    };

    SizeSearch search = search_quality_for_size(bytes_at, highest, lowest, limit);
    if (!search.fits && plan.shrink_to_fit) {
        // Smaller and smaller at the lowest quality until it fits; then the
        // best quality at that resolution.
        PixelSize size = plan.target_size;
        while (const std::optional<PixelSize> next = shrunk_size(size)) {
            size = *next;
            picture = resize(size);
            outputs.clear();
            fit.plan.target_size = size;
            if (bytes_at(lowest) <= limit) {
                search = search_quality_for_size(bytes_at, highest, lowest, limit);
                break;
            }
            search.quality = lowest;
        }
    }
    fit.picture = picture;
    fit.plan.applied_quality = search.quality;
    fit.plan.encoder = encoder_options_for(plan.output_format, search.quality);
    fit.encoded = std::move(outputs.at(search.quality));
    fit.outcome = SizeLimitOutcome{.limit = limit,
                                   .fits = fit.encoded.size() <= limit,
                                   .quality = search.quality,
                                   .resolution = fit.plan.target_size,
                                   .resized = fit.plan.target_size != plan.target_size,
                                   .bytes = fit.encoded.size(),
                                   .encodes = encodes};
    return fit;
}

std::string size_limit_failure(const SizeLimitOutcome& outcome) {
    return "Cannot fit within " + kilobytes_text(outcome.limit) + ": the smallest output was " +
           kilobytes_text(outcome.bytes) + " (quality " + std::to_string(outcome.quality) + ", " +
           std::to_string(outcome.resolution.width) + "x" +
           std::to_string(outcome.resolution.height) + ")";
}

}  // namespace tarnwick
