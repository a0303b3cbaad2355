#include "core/pipeline/auto_quality.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/pipeline/plan.h"
#include "core/quality/perceptual_score.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace {

// Score points a quality step buys near the target, for the first step
// before two sides are known (JPEG and WebP photos near 80: about 0.6).
constexpr double kScorePerQuality = 0.6;

}  // namespace

int auto_quality_start(OutputFormat format) {
    // Where the corpus photos' scores cross 80 on average. For JPEG that is
    // 73 (72.8) with its perceptually tuned tables, which is also the start
    // from which the search takes the fewest encodes there (3.7 on average).
    // AVIF, through its table (plan.h): 87, where the corpus crosses 80
    // (79.7 at 86, 80.9 at 87) and the search takes the fewest encodes
    // (2.6 on average; 3.0 from 86, 3.5 from 88; bench_quality avif-auto).
    if (format == OutputFormat::Avif) return 87;
    return format == OutputFormat::Webp ? 88 : 73;
}

QualitySearch search_quality(const std::function<double(int)>& score_at, int start) {
    QualitySearch search;
    std::optional<QualityTry> passing;  // the lowest quality known to keep the score
    std::optional<QualityTry> failing;  // the highest known not to
    int quality = std::clamp(start, kAutoQualityLowest, kAutoQualityHighest);
    int one_sided_steps = 0;  // in a row, before both sides are known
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
        double next = 0;
        if (passing && failing) {
            const double span = passing->score - failing->score;
            next = span > 0 ? failing->quality + (kAutoQualityScore - failing->score) / span *
                                                     (passing->quality - failing->quality)
                            : 0.5 * (low + high);
        } else {
            // One side known: the step the usual slope asks for, at least
            // doubling with each further one-sided step so that a score far
            // off (or one that hardly moves) is crossed within the tries.
            const double least = 1 << one_sided_steps++;
            if (passing) {
                next = passing->quality -
                       std::max((passing->score - kAutoQualityScore) / kScorePerQuality, least);
            } else {
                next = failing->quality +
                       std::max((kAutoQualityScore - failing->score) / kScorePerQuality, least);
            }
        }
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

AutoQualityResult encode_at_auto_quality(const RasterImage& picture, OutputFormat format,
                                         const EmbeddedMetadata& embed) {
    if (format != OutputFormat::Jpg && format != OutputFormat::Webp &&
        format != OutputFormat::Avif) {
        throw InvalidValueError("The automatic quality is for JPG, WebP and AVIF output");
    }
    const PerceptualReference reference(picture);
    AutoQualityResult result;
    std::vector<std::vector<std::uint8_t>> outputs;  // each try's, in order
    const auto score_at = [&](int quality) {
        outputs.push_back(encode_image(picture, encoder_options_for(format, quality), embed));
        return reference.score(*decode_image(outputs.back()));
    };
    result.search = search_quality(score_at, auto_quality_start(format));
    for (std::size_t i = 0; i < result.search.tries.size(); ++i) {
        if (result.search.tries[i].quality != result.search.quality) continue;
        result.score = result.search.tries[i].score;
        result.encoded = std::move(outputs[i]);
        break;
    }
    return result;
}

}  // namespace tarnwick
