// SPDX-License-Identifier: GPL-3.0-or-later
// The colour quantiser: a picture of few colours comes back exactly, a
// picture of many gets a palette within the bound whose every entry is used,
// alpha's extremes survive, and what it cannot take is refused.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "core/imaging/pixel_convert.h"
#include "core/imaging/quantize.h"
#include "core/vocabulary/errors.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

// The colour of pixel i of a picture, alpha included (255 for RGB).
PaletteEntry colour_at(const RasterImage& image, std::size_t i) {
    if (image.layout() == PixelLayout::Palette) return image.palette().at(image.data()[i]);
    const std::uint8_t* p = image.data() + i * static_cast<std::size_t>(image.channels());
    return {p[0], p[1], p[2], image.layout() == PixelLayout::Rgba ? p[3] : std::uint8_t{255}};
}

std::size_t pixel_count(const RasterImage& image) {
    return static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height());
}

// A picture of exactly `colours` colours (alpha varied too in RGBA), each
// used by a run of pixels, at an odd size.
ImagePtr few_colours(PixelLayout layout, int colours) {
    auto image = RasterImage::create(layout, 37, 23);
    const std::size_t n = pixel_count(*image);
    for (std::size_t i = 0; i < n; ++i) {
        const int k = static_cast<int>(i * static_cast<std::size_t>(colours) / n);
        std::uint8_t* p = image->data() + i * static_cast<std::size_t>(image->channels());
        p[0] = static_cast<std::uint8_t>(k * 37 % 256);
        p[1] = static_cast<std::uint8_t>(k * 91 % 256);
        p[2] = static_cast<std::uint8_t>(k);
        if (layout == PixelLayout::Rgba) p[3] = static_cast<std::uint8_t>(255 - k % 4 * 60);
    }
    return image;
}

struct ExactCase {
    const char* label;
    PixelLayout layout;
    int colours;
};

class QuantizeExactTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(QuantizeExactTest, FewColoursComeBackExactly) {
    const ExactCase& c = GetParam();
    const ImagePtr picture = few_colours(c.layout, c.colours);
    const ImagePtr reduced = quantize_colours(*picture);
    ASSERT_EQ(reduced->layout(), PixelLayout::Palette);
    ASSERT_EQ(reduced->width(), picture->width());
    ASSERT_EQ(reduced->height(), picture->height());
    EXPECT_EQ(reduced->palette().size(), static_cast<std::size_t>(c.colours));
    for (std::size_t i = 0; i < pixel_count(*picture); ++i)
        ASSERT_EQ(colour_at(*reduced, i), colour_at(*picture, i)) << "pixel " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, QuantizeExactTest,
                         ::testing::Values(ExactCase{"one_rgb", PixelLayout::Rgb, 1},
                                           ExactCase{"two_rgb", PixelLayout::Rgb, 2},
                                           ExactCase{"seventeen_rgb", PixelLayout::Rgb, 17},
                                           ExactCase{"all_256_rgb", PixelLayout::Rgb, 256},
                                           ExactCase{"five_rgba", PixelLayout::Rgba, 5},
                                           ExactCase{"all_256_rgba", PixelLayout::Rgba, 256}),
                         [](const auto& info) { return std::string(info.param.label); });

// Many colours: the palette keeps to its bound, names only colours in use,
// and marks transparency exactly when some entry is not opaque.
TEST(Quantize, ManyColoursGetABoundedPaletteOfUsedEntries) {
    for (const auto& [layout, bound] :
         {std::tuple{PixelLayout::Rgb, 256}, std::tuple{PixelLayout::Rgba, 256},
          std::tuple{PixelLayout::Rgb, 16}}) {
        SCOPED_TRACE(layout_name(layout));
        SCOPED_TRACE(bound);
        const ImagePtr picture = test::make_flat_graphic(layout, 161, 97);
        const ImagePtr reduced = quantize_colours(*picture, QuantizeOptions{.max_colours = bound});
        const auto& palette = reduced->palette();
        ASSERT_GE(palette.size(), 2u);
        ASSERT_LE(palette.size(), static_cast<std::size_t>(bound));
        std::set<int> used;
        for (std::size_t i = 0; i < pixel_count(*reduced); ++i) used.insert(reduced->data()[i]);
        EXPECT_EQ(used.size(), palette.size());
        EXPECT_LT(*used.rbegin(), static_cast<int>(palette.size()));
        bool translucent = false;
        for (const PaletteEntry& e : palette) translucent = translucent || e.a != 255;
        EXPECT_EQ(reduced->metadata().contains("transparency"), translucent);
        EXPECT_EQ(translucent, layout == PixelLayout::Rgba);
    }
}

// What is fully transparent stays so, what is opaque stays opaque: a
// palette must not let the background through a solid pixel, or show one
// that was hidden.
TEST(Quantize, AlphaExtremesSurvive) {
    const ImagePtr picture = test::make_flat_graphic(PixelLayout::Rgba, 120, 90);
    const ImagePtr reduced = quantize_colours(*picture);
    std::size_t hidden = 0, solid = 0;
    for (std::size_t i = 0; i < pixel_count(*picture); ++i) {
        const std::uint8_t a = colour_at(*picture, i).a;
        if (a == 0) {
            ++hidden;
            ASSERT_EQ(colour_at(*reduced, i).a, 0) << "pixel " << i;
        } else if (a == 255) {
            ++solid;
            ASSERT_EQ(colour_at(*reduced, i).a, 255) << "pixel " << i;
        }
    }
    EXPECT_GT(hidden, 0u);
    EXPECT_GT(solid, 0u);
}

TEST(Quantize, RefusesWhatItCannotTake) {
    for (const PixelLayout layout :
         {PixelLayout::Grey, PixelLayout::GreyAlpha, PixelLayout::Palette, PixelLayout::Cmyk}) {
        SCOPED_TRACE(layout_name(layout));
        EXPECT_THROW(quantize_colours(*test::make_gradient(layout, 8, 8)), InvalidValueError);
    }
    const ImagePtr picture = test::make_gradient(PixelLayout::Rgb, 8, 8);
    for (const QuantizeOptions& bad :
         {QuantizeOptions{.max_colours = 1}, QuantizeOptions{.max_colours = 257},
          QuantizeOptions{.dithering = -0.5f}, QuantizeOptions{.dithering = 1.5f},
          QuantizeOptions{.speed = 0}, QuantizeOptions{.speed = 11}}) {
        EXPECT_THROW(quantize_colours(*picture, bad), InvalidValueError);
    }
    ImagePtr released = picture->copy();
    released->release();
    EXPECT_THROW(quantize_colours(*released), InvalidValueError);
}

}  // namespace
}  // namespace tarnwick
