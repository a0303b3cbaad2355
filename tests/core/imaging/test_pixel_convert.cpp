// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/pixel_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/vocabulary/errors.h"

namespace tarnwick {
namespace {

using Samples = std::vector<int>;

// Each sample is written in turn into the single pixel, so there may be no more of them than the
// layout has channels, and they must lie in 0 to 255 or the cast would wrap them.
ImagePtr one_pixel(PixelLayout layout, const Samples& samples) {
    auto image = RasterImage::create(layout, 1, 1);
    for (std::size_t i = 0; i < samples.size(); ++i)
        image->data()[i] = static_cast<std::uint8_t>(samples[i]);
    return image;
}

Samples samples_of(const RasterImage& image) {
    return Samples(image.data(), image.data() + image.byte_size());
}

struct ConvertCase {
    const char* name;
    PixelLayout from;
    Samples in;
    PixelLayout to;
    Samples expected;
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class ConvertLayout : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertLayout, GivesExpectedSamples) {
    const ConvertCase& c = GetParam();
    const ImagePtr src = one_pixel(c.from, c.in);
    const ImagePtr out = convert_layout(*src, c.to);
    EXPECT_EQ(out->layout(), c.to);
    // Two rows traced: cmyk_mixed_inks {0, 128, 255, 64} has 255 - K = 191, so R = 191, G = 127 *
    // 191 / 255 = 95.1, rounded to 95, and B = 0. In cmyk_to_l each colour comes to 127, and the
    // luma weights sum to 1, so the grey is 127.
    EXPECT_EQ(samples_of(*out), c.expected);
    // Even a conversion to the same layout must hand back a new image.
    EXPECT_NE(out.get(), src.get());
}

// Luma is ITU-R 601-2 (0.299, 0.587, 0.114) rounded: (10, 200, 30) gives 123.81 -> 124.
// CMYK without a profile: R = (255 - C)(255 - K) / 255 rounded.
const ConvertCase kConvertCases[] = {
    {"l_to_rgb", PixelLayout::Grey, {77}, PixelLayout::Rgb, {77, 77, 77}},
    {"l_to_rgba_is_opaque", PixelLayout::Grey, {77}, PixelLayout::Rgba, {77, 77, 77, 255}},
    {"l_to_la_is_opaque", PixelLayout::Grey, {77}, PixelLayout::GreyAlpha, {77, 255}},
    {"l_to_l_copies", PixelLayout::Grey, {77}, PixelLayout::Grey, {77}},
    {"la_to_rgba_keeps_alpha",
     PixelLayout::GreyAlpha,
     {90, 13},
     PixelLayout::Rgba,
     {90, 90, 90, 13}},
    {"la_to_rgb_drops_alpha", PixelLayout::GreyAlpha, {90, 13}, PixelLayout::Rgb, {90, 90, 90}},
    {"la_to_l_drops_alpha", PixelLayout::GreyAlpha, {90, 13}, PixelLayout::Grey, {90}},
    {"rgb_to_l_is_luma", PixelLayout::Rgb, {10, 200, 30}, PixelLayout::Grey, {124}},
    {"rgb_to_la_is_luma_opaque",
     PixelLayout::Rgb,
     {10, 200, 30},
     PixelLayout::GreyAlpha,
     {124, 255}},
    {"white_stays_white_in_luma", PixelLayout::Rgb, {255, 255, 255}, PixelLayout::Grey, {255}},
    {"rgb_to_rgba_is_opaque", PixelLayout::Rgb, {1, 2, 3}, PixelLayout::Rgba, {1, 2, 3, 255}},
    {"rgba_to_rgb_drops_alpha", PixelLayout::Rgba, {1, 2, 3, 0}, PixelLayout::Rgb, {1, 2, 3}},
    {"rgba_to_la", PixelLayout::Rgba, {10, 200, 30, 40}, PixelLayout::GreyAlpha, {124, 40}},
    {"cmyk_no_ink_is_white", PixelLayout::Cmyk, {0, 0, 0, 0}, PixelLayout::Rgb, {255, 255, 255}},
    {"cmyk_full_black_is_black", PixelLayout::Cmyk, {0, 0, 0, 255}, PixelLayout::Rgb, {0, 0, 0}},
    {"cmyk_mixed_inks", PixelLayout::Cmyk, {0, 128, 255, 64}, PixelLayout::Rgb, {191, 95, 0}},
    {"cmyk_to_rgba_is_opaque",
     PixelLayout::Cmyk,
     {255, 0, 0, 0},
     PixelLayout::Rgba,
     {0, 255, 255, 255}},
    {"cmyk_to_l", PixelLayout::Cmyk, {0, 0, 0, 128}, PixelLayout::Grey, {127}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, ConvertLayout, ::testing::ValuesIn(kConvertCases),
                         [](const auto& info) { return std::string(info.param.name); });

ImagePtr palette_image(bool transparent) {
    auto image = RasterImage::create(PixelLayout::Palette, 4, 1);
    image->palette() = {{10, 20, 30, 255}, {40, 50, 60, 0}, {70, 80, 90, 128}};
    const std::uint8_t indices[] = {0, 1, 2, 200};  // 200: beyond the palette
    std::copy(std::begin(indices), std::end(indices), image->data());
    // The presence of this entry decides whether the palette's alpha values count: with it entry 1
    // converts to alpha 0, without it to 255.
    if (transparent) image->metadata()["transparency"] = "1";
    image->metadata()["exif"] = "raw";
    return image;
}

TEST(ConvertLayoutPalette, TransparencyEntryTurnsPaletteAlphaIntoAlphaBand) {
    // Index 200 has no palette entry and becomes opaque black, 0 0 0 255, even when the palette's
    // alpha is in use.
    const ImagePtr out = convert_layout(*palette_image(true), PixelLayout::Rgba);
    EXPECT_EQ(samples_of(*out),
              (Samples{10, 20, 30, 255, 40, 50, 60, 0, 70, 80, 90, 128, 0, 0, 0, 255}));
    // The alpha band now carries it; a palette marker on an RGBA image would mislead.
    EXPECT_FALSE(out->metadata().contains("transparency"));
    EXPECT_EQ(out->metadata().at("exif"), "raw");
}

TEST(ConvertLayoutPalette, WithoutTransparencyEntryEveryPixelIsOpaque) {
    const ImagePtr out = convert_layout(*palette_image(false), PixelLayout::Rgba);
    EXPECT_EQ(samples_of(*out),
              (Samples{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 0, 0, 0, 255}));
    // Dropping alpha does not blend: the fully transparent entry 1 keeps its 40 50 60.
    const ImagePtr rgb = convert_layout(*palette_image(true), PixelLayout::Rgb);
    EXPECT_EQ(samples_of(*rgb), (Samples{10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0}));
}

TEST(ConvertLayoutErrors, RejectsPaletteAndCmykTargetsAndReleasedImages) {
    const auto rgb = one_pixel(PixelLayout::Rgb, {1, 2, 3});
    EXPECT_THROW(convert_layout(*rgb, PixelLayout::Palette), InvalidValueError);
    EXPECT_THROW(convert_layout(*rgb, PixelLayout::Cmyk), InvalidValueError);
    // Released last, so that the two refusals above come from the target layout and not from the
    // released state.
    rgb->release();
    EXPECT_THROW(convert_layout(*rgb, PixelLayout::Rgba), InvalidValueError);
}

TEST(NewFilledRgb, EveryPixelHasTheColour) {
    // Three different channel values and unequal sides make a swap of either show.
    const ImagePtr image = new_filled_rgb(5, 3, 255, 128, 1);
    EXPECT_EQ(image->mode(), "RGB");
    EXPECT_EQ(image->width(), 5);
    EXPECT_EQ(image->height(), 3);
    for (std::size_t i = 0; i < image->byte_size(); i += 3) {
        EXPECT_EQ(image->data()[i], 255);
        EXPECT_EQ(image->data()[i + 1], 128);
        EXPECT_EQ(image->data()[i + 2], 1);
    }
    EXPECT_THROW(new_filled_rgb(0, 3, 0, 0, 0), InvalidValueError);
}

// Every colour value against every alpha value over a given background, checked
// against the exact rational result rounded to nearest.
void expect_exact_paste(int background) {
    // Alpha is the row and colour the column, so 256 by 256 pixels hold each pair once in the
    // first channel. The other channels run 255 - c and c / 2, so a swap between channels would
    // show.
    auto fg = RasterImage::create(PixelLayout::Rgba, 256, 256);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) {
            std::uint8_t* p = fg->row(a) + 4 * c;
            p[0] = static_cast<std::uint8_t>(c);
            p[1] = static_cast<std::uint8_t>(255 - c);
            p[2] = static_cast<std::uint8_t>(c / 2);
            p[3] = static_cast<std::uint8_t>(a);
        }
    const auto bg8 = static_cast<std::uint8_t>(background);
    const ImagePtr bg = new_filled_rgb(256, 256, bg8, bg8, bg8);
    // The result is written into bg itself. The check below therefore takes the old background
    // from the argument and reads the colour and alpha back from fg.
    paste_with_alpha(*bg, *fg);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
            for (int k = 0; k < 3; ++k) {
                const int v = fg->row(a)[4 * c + k];
                const double exact = (v * a + background * (255.0 - a)) / 255.0;
                // An exact half cannot occur: the numerator is whole and 255 is odd, so rounding
                // to nearest has one answer. For colour 10 with alpha 128 on white, (1280 + 255 *
                // 127) / 255 = 132.02 gives 132.
                const int expected = static_cast<int>(std::floor(exact + 0.5));
                // ASSERT leaves this helper, not the calling test, so a loop over backgrounds goes
                // on with the next one.
                ASSERT_EQ(bg->row(a)[3 * c + k], expected)
                    << "colour " << v << " alpha " << a << " background " << background;
            }
}

TEST(PasteWithAlpha, RoundsExactlyOnWhite) { expect_exact_paste(255); }

TEST(PasteWithAlpha, RoundsExactlyOnAnyBackground) {
    // With white tested above, these take in both ends of the range, their neighbours and one
    // value between.
    for (const int background : {0, 1, 100, 254}) expect_exact_paste(background);
}

TEST(PasteWithAlpha, RejectsWrongLayoutsAndSizes) {
    const auto bg = new_filled_rgb(4, 4, 255, 255, 255);
    const auto rgb = new_filled_rgb(4, 4, 0, 0, 0);
    // Matches the background in height and has alpha, so the width alone causes the refusal.
    const auto small = RasterImage::create(PixelLayout::Rgba, 3, 4);
    const auto rgba = RasterImage::create(PixelLayout::Rgba, 4, 4);
    EXPECT_THROW(paste_with_alpha(*bg, *rgb), InvalidValueError);
    EXPECT_THROW(paste_with_alpha(*bg, *small), InvalidValueError);
    // Here the source layout and the sizes fit, so the refusal comes from the background's layout.
    auto la_bg = RasterImage::create(PixelLayout::GreyAlpha, 4, 4);
    EXPECT_THROW(paste_with_alpha(*la_bg, *rgba), InvalidValueError);
}

}  // namespace
}  // namespace tarnwick
