// SPDX-License-Identifier: GPL-3.0-or-later
// "PNG 색상 줄이기": a palette is written where it keeps the look and refused
// where it does not, by the perceptual score against the full colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "core/imaging/quantize.h"
#include "core/pipeline/png_colours.h"
#include "core/quality/perceptual_score.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

std::size_t distinct_colours(const RasterImage& image) {
    std::set<std::vector<std::uint8_t>> seen;
    const auto channels = static_cast<std::size_t>(image.channels());
    for (std::size_t i = 0; i < image.byte_size(); i += channels)
        seen.emplace(image.data() + i, image.data() + i + channels);
    return seen.size();
}

TEST(PngColours, AGraphicKeepsItsLookInAPalette) {
    for (const PixelLayout layout : {PixelLayout::Rgb, PixelLayout::Rgba}) {
        SCOPED_TRACE(layout_name(layout));
        const ImagePtr graphic = test::make_flat_graphic(layout, 320, 200);
        ASSERT_GT(distinct_colours(*graphic), 256u) << distinct_colours(*graphic);
        const PaletteReduction reduction = reduce_png_colours(*graphic);
        EXPECT_TRUE(reduction.outcome.kept);
        EXPECT_GE(reduction.outcome.score, kPngColoursScore);
        ASSERT_TRUE(reduction.picture);
        EXPECT_EQ(reduction.picture->layout(), PixelLayout::Palette);
        EXPECT_EQ(static_cast<std::size_t>(reduction.outcome.colours),
                  reduction.picture->palette().size());
        EXPECT_LE(reduction.outcome.colours, 256);
        // The reported score is the written picture's own.
        EXPECT_DOUBLE_EQ(reduction.outcome.score, perceptual_score(*graphic, *reduction.picture));
        // The fewest colours that keep the look: the next smaller palette
        // size (if any) would not.
        const auto size = std::find_if(std::begin(kPaletteSizes), std::end(kPaletteSizes),
                                       [&](int n) { return n < reduction.outcome.colours; });
        if (size != std::end(kPaletteSizes)) {
            const ImagePtr fewer =
                quantize_colours(*graphic, QuantizeOptions{.max_colours = *size});
            EXPECT_LT(perceptual_score(*graphic, *fewer), kPngColoursScore) << *size;
        }
        EXPECT_LT(reduction.outcome.colours, 256);  // this graphic needs far fewer
    }
}

TEST(PngColours, NoiseIsRefusedAndNothingIsGivenToWrite) {
    const ImagePtr noise = test::make_noise(PixelLayout::Rgb, 200, 150);
    const PaletteReduction reduction = reduce_png_colours(*noise);
    EXPECT_FALSE(reduction.outcome.kept);
    EXPECT_LT(reduction.outcome.score, kPngColoursScore);
    EXPECT_EQ(reduction.outcome.colours, 256);
    EXPECT_FALSE(reduction.picture);
}

TEST(PngColours, APictureOfFewColoursScoresAsItself) {
    auto picture = RasterImage::create(PixelLayout::Rgb, 64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = picture->row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x / 8 * 32);
            p[1] = static_cast<std::uint8_t>(y / 8 * 40);
            p[2] = 128;
        }
    const PaletteReduction reduction = reduce_png_colours(*picture);
    EXPECT_TRUE(reduction.outcome.kept);
    EXPECT_EQ(reduction.outcome.colours, 48);
    EXPECT_DOUBLE_EQ(reduction.outcome.score, 100.0);
}

TEST(PngColours, OnlyColourLayoutsAreReduced) {
    EXPECT_TRUE(reducible_layout(PixelLayout::Rgb));
    EXPECT_TRUE(reducible_layout(PixelLayout::Rgba));
    for (const PixelLayout layout :
         {PixelLayout::Grey, PixelLayout::GreyAlpha, PixelLayout::Palette, PixelLayout::Cmyk})
        EXPECT_FALSE(reducible_layout(layout)) << layout_name(layout);
}

}  // namespace
}  // namespace tarnwick
