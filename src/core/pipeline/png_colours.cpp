// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/pipeline/png_colours.h"

#include <iterator>

#include "core/imaging/quantize.h"
#include "core/quality/perceptual_score.h"

namespace tarnwick {

bool reducible_layout(PixelLayout layout) {
    return layout == PixelLayout::Rgb || layout == PixelLayout::Rgba;
}

PaletteReduction reduce_png_colours(const RasterImage& picture) {
    const PerceptualReference reference(picture);
    struct Tried {
        ImagePtr picture;
        double score = 0;
    };
    const auto tried_at = [&](int colours) {
        ImagePtr reduced = quantize_colours(picture, QuantizeOptions{.max_colours = colours});
        const double score = reference.score(*reduced);
        return Tried{std::move(reduced), score};
    };

    // The most colours first: if even they do not keep the look, the full
    // colours are written.
    Tried best = tried_at(kPaletteSizes[0]);
    PaletteReduction reduction;
    reduction.outcome.score = best.score;
    reduction.outcome.colours = static_cast<int>(best.picture->palette().size());
    if (best.score < kPngColoursScore) return reduction;

    // Then halved by bisection over the sizes: `passing` keeps the look,
    // everything from `failing` on is taken not to.
    int passing = 0;
    int failing = static_cast<int>(std::size(kPaletteSizes));
    while (failing - passing > 1) {
        const int middle = (passing + failing) / 2;
        Tried fewer = tried_at(kPaletteSizes[middle]);
        if (fewer.score >= kPngColoursScore) {
            passing = middle;
            best = std::move(fewer);
        } else {
            failing = middle;
        }
    }
    reduction.outcome = {static_cast<int>(best.picture->palette().size()), best.score, true};
    reduction.picture = std::move(best.picture);
    return reduction;
}

PngColoursOutput encode_png_colours(const RasterImage& picture, const EncoderOptions& options,
                                    const EmbeddedMetadata& embed) {
    PaletteReduction reduction = reduce_png_colours(picture);
    PngColoursOutput output{reduction.outcome, encode_image(picture, options, embed)};
    if (!reduction.picture) return output;
    std::vector<std::uint8_t> palette = encode_image(*reduction.picture, options, embed);
    if (palette.size() < output.encoded.size()) {
        output.encoded = std::move(palette);
    } else {
        output.outcome.kept = false;
        output.outcome.larger = true;
    }
    return output;
}

}  // namespace tarnwick
