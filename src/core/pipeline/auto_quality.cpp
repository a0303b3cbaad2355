// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/pipeline/auto_quality.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include "core/pipeline/plan.h"
#include "core/quality/perceptual_score.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

QualityPrior auto_quality_prior(OutputFormat format) {
    // Where the corpus photos' scores cross 80 on average, and the slope
    // there. For JPEG that is 73 (72.8) with its perceptually tuned tables,
    // which is also the start from which the search takes the fewest
    // encodes (3.7 on average, measured with the stepping rule before the
    // close-pass stop). AVIF, through its table (plan.h): 87, where the
    // corpus crosses 80 (79.7 at 86, 80.8 at 87), about 0.8 a step there
    // (the table's presets 80-90 rise by 0.78-0.86 a step); from 87 the
    // search takes the fewest encodes, 2.2 a photo (2.4 from 86, 2.8 from
    // 88; bench_quality avif-auto).
    if (format == OutputFormat::Avif) return QualityPrior{87, 0.8};
    return format == OutputFormat::Webp ? QualityPrior{88, 0.8} : QualityPrior{73, 0.5};
}

int auto_quality_start(OutputFormat format) { return auto_quality_prior(format).start; }

QualitySearch search_quality(const std::function<double(int)>& score_at,
                             const QualityPrior& prior) {
    QualitySearch search;
    std::optional<QualityTry> passing;  // the lowest quality known to keep the score
    std::optional<QualityTry> failing;  // the highest known not to
    int quality = std::clamp(prior.start, kAutoQualityLowest, kAutoQualityHighest);
    while (static_cast<int>(search.tries.size()) < kAutoQualityMostEncodes) {
        const QualityTry tried{quality, score_at(quality)};
        search.tries.push_back(tried);
        if (tried.score >= kAutoQualityScore) {
            if (!passing || tried.quality < passing->quality) passing = tried;
        } else if (!failing || tried.quality > failing->quality) {
            failing = tried;
        }
        // A quality that fails above one that passes (the score is not
        // strictly monotonic): the passing one stands.
        if (passing && failing && failing->quality > passing->quality) failing.reset();

        const int low = failing ? failing->quality : kAutoQualityLowest - 1;
        const int high = passing ? passing->quality : kAutoQualityHighest + 1;
        if (high - low <= 1) break;  // the answer's neighbours are known
        if (passing && passing->score < kAutoQualityScore + kAutoQualityCloseEnough) break;
        double next = 0;
        if (passing && failing) {
            const double span = passing->score - failing->score;
            next = span > 0 ? failing->quality + (kAutoQualityScore - failing->score) / span *
                                                     (passing->quality - failing->quality)
                            : 0.5 * (low + high);
        } else {
            // One side known: a step by the prior's slope, or once two tries
            // lie on that side by theirs, kept within a quarter and four
            // times the prior's (a pair that does not rise counts as a
            // quarter), so that a measure far off or one that hardly moves
            // is still crossed within the tries.
            const QualityTry& edge = passing ? *passing : *failing;
            double slope = prior.score_per_quality;
            for (auto other = search.tries.rbegin(); other != search.tries.rend(); ++other) {
                if (other->quality == edge.quality) continue;
                slope = std::clamp((other->score - edge.score) / (other->quality - edge.quality),
                                   slope / 4, slope * 4);
                break;
            }
            const double off = std::abs(edge.score - kAutoQualityScore);
            const double step = std::max(off / slope, 1.0);
            next = passing ? edge.quality - step : edge.quality + step;
        }
        // The first quality the step's line says keeps the score.
        quality = std::clamp(static_cast<int>(std::ceil(next)), low + 1, high - 1);
    }
    if (passing) {
        search.quality = passing->quality;
    } else {
        // The best score tried; of equal ones the higher quality.
        search.quality = std::max_element(search.tries.begin(), search.tries.end(),
                                          [](const QualityTry& a, const QualityTry& b) {
                                              return a.score < b.score ||
                                                     (a.score == b.score && a.quality < b.quality);
                                          })
                             ->quality;
    }
    return search;
}

EncoderOptions auto_quality_try_options(OutputFormat format, int quality) {
    EncoderOptions options = encoder_options_for(format, quality);
    if (auto* jpeg = std::get_if<JpegEncodeOptions>(&options)) {
        jpeg->optimize = false;
        jpeg->progressive = false;
    }
    return options;
}

AutoQualityResult encode_at_auto_quality(const RasterImage& picture, OutputFormat format,
                                         const EmbeddedMetadata& embed) {
    if (format != OutputFormat::Jpg && format != OutputFormat::Webp &&
        format != OutputFormat::Avif) {
        throw InvalidValueError("The automatic quality is for JPG, WebP and AVIF output");
    }
    const PerceptualReference reference(picture);
    PerceptualReference::Workspace workspace;
    AutoQualityResult result;
    std::vector<std::vector<std::uint8_t>> outputs;  // each try's, in order
    const auto score_at = [&](int quality) {
        outputs.push_back(encode_image(picture, auto_quality_try_options(format, quality), embed));
        return reference.score(*decode_image(outputs.back()), workspace);
    };
    result.search = search_quality(score_at, auto_quality_prior(format));
    for (std::size_t i = 0; i < result.search.tries.size(); ++i) {
        if (result.search.tries[i].quality != result.search.quality) continue;
        result.score = result.search.tries[i].score;
        // Where a try is not encoded as the output is (JPEG), the chosen
        // quality is written once more.
        const EncoderOptions output = encoder_options_for(format, result.search.quality);
        result.encoded = output == auto_quality_try_options(format, result.search.quality)
                             ? std::move(outputs[i])
                             : encode_image(picture, output, embed);
        break;
    }
    return result;
}

}  // namespace tarnwick
