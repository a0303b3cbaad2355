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

// What is written: the palette's file where it keeps the look and is the
// smaller; the full colours' where it is refused or where its dither noise
// deflates worse than a smooth picture's full colours.
TEST(PngColours, TheSmallerFileThatKeepsTheLookIsWritten) {
    const EncoderOptions png = PngEncodeOptions{.optimize = true, .palette = true};
    const ImagePtr graphic = test::make_flat_graphic(PixelLayout::Rgb, 320, 200);
    const PngColoursOutput reduced = encode_png_colours(*graphic, png, {});
    EXPECT_TRUE(reduced.outcome.kept);
    EXPECT_FALSE(reduced.outcome.larger);
    const auto full = encode_image(*graphic, png);
    EXPECT_LT(reduced.encoded.size(), full.size());
    const ImagePtr decoded = decode_image(reduced.encoded);
    EXPECT_EQ(static_cast<std::size_t>(reduced.outcome.colours), distinct_colours(*decoded));

    // A smooth diagonal gradient of some 500 colours along one line through
    // the colour cube: every row repeats the one above shifted by a pixel,
    // which the full colours' filters reduce to almost nothing, while the
    // palette's dither between neighbouring levels changes from pixel to
    // pixel.
    auto gradient = RasterImage::create(PixelLayout::Rgb, 256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const int t = x + y;  // 0..510
            std::uint8_t* p = gradient->row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(t / 2);
            p[1] = static_cast<std::uint8_t>(t * 200 / 510);
            p[2] = static_cast<std::uint8_t>(t * 100 / 510);
        }
    ASSERT_GT(distinct_colours(*gradient), 256u);
    const PaletteReduction palette = reduce_png_colours(*gradient);
    ASSERT_TRUE(palette.outcome.kept) << palette.outcome.score;
    const auto palette_bytes = encode_image(*palette.picture, png);
    const auto gradient_bytes = encode_image(*gradient, png);
    ASSERT_GT(palette_bytes.size(), gradient_bytes.size())
        << palette.outcome.colours << " colours, score " << palette.outcome.score;
    const PngColoursOutput kept_colours = encode_png_colours(*gradient, png, {});
    EXPECT_FALSE(kept_colours.outcome.kept);
    EXPECT_TRUE(kept_colours.outcome.larger);
    EXPECT_EQ(kept_colours.outcome.colours, palette.outcome.colours);
    EXPECT_EQ(kept_colours.encoded, gradient_bytes);

    // Refused by its score: the full colours, and not called larger.
    const ImagePtr noise = test::make_noise(PixelLayout::Rgb, 200, 150);
    const PngColoursOutput refused = encode_png_colours(*noise, png, {});
    EXPECT_FALSE(refused.outcome.kept);
    EXPECT_FALSE(refused.outcome.larger);
    EXPECT_EQ(refused.encoded, encode_image(*noise, png));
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
