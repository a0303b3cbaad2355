// SPDX-License-Identifier: GPL-3.0-or-later
// Carrying out a plan on real pixels: the layout each encoder takes (and the
// plan's promise of it), JPEG's white background, the resize, and the
// transformation of an image in memory.
#include "core/pipeline/execute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/vocabulary/errors.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using test::make_gradient;

// Starts from the default resolution settings and changes the preset and the upscale switch,
// leaving the custom limits as they are; box() builds on this and fills them in.
ResolutionSettings preset(ResolutionPreset p, bool upscale = false) {
    ResolutionSettings s;
    s.preset = p;
    s.upscale_small = upscale;
    return s;
}

// The limits bound the image rather than fix its size: a 60x40 source in box(30, 30) is expected
// to come out as 30x20, since the width asks for the factor 0.5 and the height follows it.
ResolutionSettings box(int w, int h, bool upscale = false) {
    ResolutionSettings s = preset(ResolutionPreset::Custom, upscale);
    s.max_width = w;
    s.max_height = h;
    return s;
}

using RP = ResolutionPreset;

// ---------------------------------------------------------------- pixel layout

ImagePtr sample_image(PixelLayout layout, bool palette_transparency = false) {
    auto image = make_gradient(layout, 6, 4);
    // The flag affects palette images alone. For a row such as PNG, transparent, Rgb, the pixels
    // stay as the gradient made them and the transparency exists only in the facts given to the
    // plan.
    if (palette_transparency && layout == PixelLayout::Palette) {
        image->palette()[0].a = 0;
        // The alpha in the palette is not enough, because flattening ignores it unless this
        // metadata entry exists.
        image->metadata()["transparency"] = "0";
    }
    return image;
}

// One row of the layout table: the facts handed to the planner and the mode expected of the
// executed image.
struct ModeCase {
    OutputFormat format;
    bool transparency;
    PixelLayout layout;
    const char* expected;  // "same" for the very image passed in
};

// GoogleTest finds this overload through the argument's type and uses it to describe the row when
// a test fails. It has to stay in the same namespace as the struct.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << to_value(c.format) << (c.transparency ? " transparent " : " opaque ")
        << layout_name(c.layout) << " -> " << c.expected;
}

// A plan for the image as it is (no resize), from the facts the row gives.
ConversionPlan plan_for(const ModeCase& c, const RasterImage& image) {
    ConversionSettings settings;
    // Quality mode leaves the resolution out of the plan, so the target stays at the source size
    // and a changed image can only come from the layout step.
    settings.mode = ProcessMode::Quality;
    settings.output_format = c.format;
    // Layout and transparency are copied from the row and not read from the image. The original
    // format matters for Keep, which no row of the table uses.
    return plan_conversion(SourceFacts{.size = {image.width(), image.height()},
                                       .original_format = OutputFormat::Png,
                                       .layout = c.layout,
                                       .transparency = c.transparency},
                           settings);
}

// Carries the parameter and no state; both tests below run once for each table row.
class ExecutePlanLayout : public ::testing::TestWithParam<ModeCase> {};

// Runs the plan and tells a pass-through from a conversion by comparing object addresses, not
// pixels.
TEST_P(ExecutePlanLayout, GivesTheFormatsLayout) {
    const ModeCase& c = GetParam();
    const ImagePtr image = sample_image(c.layout, c.transparency);
    const ImagePtr out = execute_plan(image, plan_for(c, *image));
    // Wrapped in std::string so that the text is compared; two plain char pointers would be
    // compared by address.
    if (std::string(c.expected) == "same") {
        EXPECT_EQ(out.get(), image.get());
    } else {
        // A new object is required even when the mode does not change: the row JPG, opaque, Rgb
        // expects "RGB" and not "same".
        EXPECT_NE(out.get(), image.get());
        EXPECT_EQ(out->mode(), c.expected);
    }
    // The source must still hold its pixels, since the caller goes on owning it and, in the "same"
    // rows, it is also the result.
    EXPECT_FALSE(image->released());
}

// The plan's layout is what execution really gives, for every row of the
// table: the plan is read before the pixels exist, so both must agree or the
// memory estimate and the preview's promise drift apart.
TEST_P(ExecutePlanLayout, PlanPredictsTheLayout) {
    const ModeCase& c = GetParam();
    const ImagePtr image = sample_image(c.layout, c.transparency);
    const ConversionPlan plan = plan_for(c, *image);
    // The standalone prediction and the layout stored in the plan must agree before anything is
    // executed.
    EXPECT_EQ(planned_layout(c.layout, c.format, c.transparency), plan.output_layout);
    // "same" stands for the source's own mode here, so the row PNG, transparent, GreyAlpha expects
    // "LA".
    const std::string expected =
        std::string(c.expected) == "same" ? image->mode() : std::string(c.expected);
    EXPECT_EQ(layout_name(plan.output_layout), expected);
    EXPECT_EQ(execute_plan(image, plan)->layout(), plan.output_layout);
}

using L = PixelLayout;
constexpr auto PNG = OutputFormat::Png;
constexpr auto JPG = OutputFormat::Jpg;
constexpr auto WEBP = OutputFormat::Webp;
// PNG passes Rgba and GreyAlpha through when transparent, Rgb and Grey when opaque. WebP passes
// only transparent Rgba and opaque Rgb. JPEG gives a new RGB image in each of its rows. An opaque
// source with an alpha channel loses it, so PNG, opaque, Rgba becomes RGB.
const ModeCase kModeCases[] = {
    {PNG, true, L::Rgba, "same"},     {PNG, true, L::GreyAlpha, "same"},
    {PNG, true, L::Rgb, "RGBA"},      {PNG, true, L::Palette, "RGBA"},
    {PNG, true, L::Grey, "RGBA"},     {PNG, false, L::Cmyk, "RGB"},
    {PNG, false, L::Palette, "RGB"},  {PNG, false, L::GreyAlpha, "RGB"},
    {PNG, false, L::Rgba, "RGB"},     {PNG, false, L::Rgb, "same"},
    {PNG, false, L::Grey, "same"},    {JPG, false, L::Rgb, "RGB"},
    {JPG, true, L::Rgba, "RGB"},      {JPG, false, L::Grey, "RGB"},
    {JPG, false, L::Cmyk, "RGB"},     {JPG, true, L::Palette, "RGB"},
    {WEBP, true, L::Rgba, "same"},    {WEBP, true, L::GreyAlpha, "RGBA"},
    {WEBP, true, L::Palette, "RGBA"}, {WEBP, true, L::Rgb, "RGBA"},
    {WEBP, false, L::Rgb, "same"},    {WEBP, false, L::Grey, "RGB"},
    {WEBP, false, L::Cmyk, "RGB"},    {WEBP, false, L::Palette, "RGB"},
    {WEBP, false, L::Rgba, "RGB"},    {WEBP, false, L::GreyAlpha, "RGB"},
};

INSTANTIATE_TEST_SUITE_P(Table, ExecutePlanLayout, ::testing::ValuesIn(kModeCases));

// Keep has to be resolved while planning. The test makes a valid PNG plan and then puts Keep back
// by hand, because execution has no layout to choose for it and must throw.
TEST(ExecutePlanErrors, UnresolvedFormatIsRefused) {
    const ImagePtr image = sample_image(L::Rgb);
    ConversionPlan plan = plan_for(ModeCase{PNG, false, L::Rgb, "same"}, *image);
    plan.output_format = OutputFormat::Keep;
    EXPECT_THROW(execute_plan(image, plan), InvalidValueError);
}

// Four pixels cover the ends of the alpha range and two values between them. The sixteen input
// bytes become twelve, as the result has no alpha channel.
TEST(CompositeWhiteBackground, BlendsAlphaOntoWhiteWithRounding) {
    auto rgba = RasterImage::create(L::Rgba, 4, 1);
    const std::uint8_t px[] = {10,  20,  30,  255,  // opaque: unchanged
                               10,  20,  30,  0,    // transparent: white
                               0,   100, 200, 128,  // (c*128 + 255*127)/255
                               255, 0,   1,   1};
    std::copy(std::begin(px), std::end(px), rgba->data());
    const ImagePtr out = composite_white_background(*rgba);
    ASSERT_EQ(out->mode(), "RGB");
    // 0*128+255*127 = 32385 -> 127; 100*128+32385 = 45185 -> 177.2 -> 177;
    // 200*128+32385 = 57985 -> 227.4 -> 227; 255 -> 255; 0*1+255*254 = 64770 -> 254;
    // 1+64770 = 64771 -> 254.0 -> 254.
    EXPECT_EQ(std::vector<int>(out->data(), out->data() + out->byte_size()),
              (std::vector<int>{10, 20, 30, 255, 255, 255, 127, 177, 227, 255, 254, 254}));
}

// Each source has one transparent black pixel, which must turn white, and one opaque pixel, which
// must keep its colour. Grey 100 is spread to 100, 100, 100.
TEST(CompositeWhiteBackground, GreyAlphaAndTransparentPaletteAreFlattened) {
    auto la = RasterImage::create(L::GreyAlpha, 2, 1);
    const std::uint8_t la_px[] = {0, 0, 100, 255};
    std::copy(std::begin(la_px), std::end(la_px), la->data());
    const ImagePtr flat_la = composite_white_background(*la);
    EXPECT_EQ(std::vector<int>(flat_la->data(), flat_la->data() + flat_la->byte_size()),
              (std::vector<int>{255, 255, 255, 100, 100, 100}));

    auto p = RasterImage::create(L::Palette, 2, 1);
    p->palette() = {{0, 0, 0, 0}, {9, 8, 7, 255}};
    // The first pixel keeps the index 0 it was created with and so uses the transparent entry; the
    // second uses the opaque one.
    p->data()[1] = 1;
    p->metadata()["transparency"] = "0";
    const ImagePtr flat_p = composite_white_background(*p);
    EXPECT_EQ(std::vector<int>(flat_p->data(), flat_p->data() + flat_p->byte_size()),
              (std::vector<int>{255, 255, 255, 9, 8, 7}));

    // Without the entry the palette's alpha is ignored: black stays black.
    p->metadata().erase("transparency");
    const ImagePtr opaque_p = composite_white_background(*p);
    EXPECT_EQ(opaque_p->data()[0], 0);
}

// An opaque RGB source still gets its own copy, byte for byte, which fits the JPEG rows of the
// table above.
TEST(CompositeWhiteBackground, OpaqueImagesBecomeANewRgbCopy) {
    const auto rgb = sample_image(L::Rgb);
    const ImagePtr out = composite_white_background(*rgb);
    EXPECT_NE(out.get(), rgb.get());
    EXPECT_EQ(std::vector<std::uint8_t>(out->data(), out->data() + out->byte_size()),
              std::vector<std::uint8_t>(rgb->data(), rgb->data() + rgb->byte_size()));
    EXPECT_EQ(composite_white_background(*sample_image(L::Cmyk))->mode(), "RGB");
    EXPECT_EQ(composite_white_background(*sample_image(L::Grey))->mode(), "RGB");
}

// ---------------------------------------------------------------- transformation

ConversionSettings settings_of(ProcessMode mode, OutputFormat format,
                               ResolutionSettings resolution = {}) {
    // Quality stays at its default here; tests that depend on it set it on the returned value.
    ConversionSettings s;
    s.mode = mode;
    s.output_format = format;
    s.resolution = resolution;
    return s;
}

// Image and settings stay the same while the last argument changes, so the resolved format can
// only come from there. PNG reports no applied quality although the mode is Both, because it is
// lossless.
TEST(TransformImage, KeepResolvesAgainstTheOriginalFormat) {
    const auto image = sample_image(L::Rgb);
    const auto s = settings_of(ProcessMode::Both, OutputFormat::Keep);
    const TransformResult png = transform_image(image, s, OutputFormat::Png);
    EXPECT_EQ(png.plan.output_format, OutputFormat::Png);
    EXPECT_EQ(png.plan.applied_quality, std::nullopt);
    EXPECT_EQ(transform_image(image, s, OutputFormat::Jpg).plan.output_format, OutputFormat::Jpg);
    EXPECT_EQ(transform_image(image, s, OutputFormat::Webp).plan.output_format, OutputFormat::Webp);
}

TEST(TransformImage, QualityAppliesOnlyInQualityModesAndLossyFormats) {
    const auto image = sample_image(L::Rgb);
    const TransformResult resize_jpg =
        transform_image(image, settings_of(ProcessMode::Resize, JPG), OutputFormat::Png);
    EXPECT_EQ(resize_jpg.plan.applied_quality, std::nullopt);
    // The JPEG encoder needs a number even when no quality was applied, and gets 85 in Resize
    // mode.
    EXPECT_EQ(std::get<JpegEncodeOptions>(resize_jpg.plan.encoder).quality, 85);

    auto png_low = settings_of(ProcessMode::Both, PNG);
    png_low.quality = QualitySettings::of(QualityPreset::Low, 85);
    const TransformResult png = transform_image(image, png_low, OutputFormat::Jpg);
    EXPECT_EQ(png.plan.applied_quality, std::nullopt);
    // For PNG the result is a set of encoder switches instead of a quality number.
    EXPECT_EQ(png.plan.encoder, EncoderOptions(PngEncodeOptions{
                                    .optimize = true, .palette = true, .clean_transparent = true}));

    // Both ends of the range are tried. A quality of 0 must survive as a value: an optional
    // holding 0 is different from an empty one.
    for (const int q : {100, 0}) {
        auto custom = settings_of(ProcessMode::Both, JPG);
        custom.quality = QualitySettings::of(QualityPreset::Custom, q);
        const TransformResult r = transform_image(image, custom, OutputFormat::Jpg);
        EXPECT_EQ(r.plan.applied_quality, q);
        EXPECT_EQ(std::get<JpegEncodeOptions>(r.plan.encoder).quality, q);
    }
}

// The source is larger than Full HD, so a resolution that slipped through would change the target
// size.
TEST(TransformImage, QualityModeIgnoresTheResolution) {
    const auto image = make_gradient(L::Rgb, 4000, 3000);
    auto s = settings_of(ProcessMode::Quality, WEBP, preset(RP::Fhd));
    s.quality = QualitySettings::of(QualityPreset::High, 85);
    const TransformResult r = transform_image(image, s, OutputFormat::Jpg);
    // The preset decides the number: High gives 90 and the 85 passed beside it has no effect,
    // whereas Custom uses the number it is given.
    EXPECT_EQ(r.plan.applied_quality, 90);
    EXPECT_EQ(r.plan.target_size, (PixelSize{4000, 3000}));
    EXPECT_EQ(r.image.get(), image.get());  // nothing to do: the loaded image itself
}

// For WebP the result is the source object itself, so releasing the result's pixels would release
// the source's too. JPEG returns a separate image although the mode is RGB already.
TEST(TransformImage, UnchangedRgbIsSharedForWebpAndCopiedForJpeg) {
    const auto image = sample_image(L::Rgb);
    const auto original = settings_of(ProcessMode::Both, WEBP, preset(RP::Original));
    EXPECT_EQ(transform_image(image, original, OutputFormat::Png).image.get(), image.get());
    const TransformResult jpg = transform_image(
        image, settings_of(ProcessMode::Both, JPG, preset(RP::Original)), OutputFormat::Png);
    EXPECT_NE(jpg.image.get(), image.get());
    EXPECT_EQ(jpg.image->mode(), "RGB");
}

// A source layout with the mode expected for each output format, the same with and without a
// resize.
struct LayoutCase {
    const char* name;
    PixelLayout source;
    bool palette_transparency;
    const char* png;
    const char* jpg;
    const char* webp;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class TransformLayout : public ::testing::TestWithParam<LayoutCase> {};

// Once at the source size and once through a resize (a 60x40 source into a
// 30x30 box), so that a resized palette image is judged by the source's flag.
TEST_P(TransformLayout, OutputLayoutPerFormat) {
    const LayoutCase& c = GetParam();
    for (const bool resize : {false, true}) {
        SCOPED_TRACE(resize ? "resized" : "source size");
        auto image = make_gradient(c.source, 60, 40);
        if (c.palette_transparency) {
            // Guards the table: the flag makes sense only for a source that has a palette to edit.
            ASSERT_EQ(c.source, PixelLayout::Palette);
            image->palette()[5].a = 0;
            image->metadata()["transparency"] = "5";
        }
        // A separate copy of the pixels, taken before the three conversions that share this image,
        // so that a change made by any of them shows up below.
        const auto before = image->copy();
        const auto resolution = resize ? box(30, 30) : preset(RP::Original);
        const std::pair<OutputFormat, const char*> expected[] = {
            {PNG, c.png}, {JPG, c.jpg}, {WEBP, c.webp}};
        for (const auto& [format, layout] : expected) {
            const TransformResult r = transform_image(
                image, settings_of(ProcessMode::Both, format, resolution), OutputFormat::Png);
            EXPECT_EQ(r.image->mode(), layout) << to_value(format);
            // The 30x30 box halves the image to 30x20, keeping its shape; without a resize the
            // target is the source size.
            EXPECT_EQ(r.plan.target_size, resize ? (PixelSize{30, 20}) : (PixelSize{60, 40}));
            EXPECT_EQ(r.image->width(), r.plan.target_size.width);
            EXPECT_EQ(r.image->height(), r.plan.target_size.height);
        }
        // The image passed in is only read.
        EXPECT_FALSE(image->released());
        // Mode first, then bytes: the comparison reads the source's byte count from both buffers.
        EXPECT_EQ(image->mode(), before->mode());
        EXPECT_TRUE(std::equal(image->data(), image->data() + image->byte_size(), before->data()));
    }
}

// Grey modes survive only in PNG; WebP widens them to RGB or RGBA. The two palette rows differ in
// the transparency flag alone, which decides between RGBA and RGB.
const LayoutCase kLayoutCases[] = {
    {"rgba", L::Rgba, false, "RGBA", "RGB", "RGBA"},
    {"palette_with_transparency", L::Palette, true, "RGBA", "RGB", "RGBA"},
    {"palette_without_transparency", L::Palette, false, "RGB", "RGB", "RGB"},
    {"grey", L::Grey, false, "L", "RGB", "RGB"},
    {"grey_alpha", L::GreyAlpha, false, "LA", "RGB", "RGBA"},
    {"cmyk", L::Cmyk, false, "RGB", "RGB", "RGB"},
    {"rgb", L::Rgb, false, "RGB", "RGB", "RGB"},
};

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Sources, TransformLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A released image is still an object but has no pixels, so checking the pointer alone would not
// catch it. Both cases must give the same error type.
TEST(TransformImage, ReleasedOrMissingImageIsAValueError) {
    auto image = sample_image(L::Rgb);
    image->release();
    const auto s = settings_of(ProcessMode::Both, WEBP, preset(RP::Original));
    EXPECT_THROW(transform_image(image, s, OutputFormat::Jpg), InvalidValueError);
    EXPECT_THROW(transform_image(nullptr, s, OutputFormat::Jpg), InvalidValueError);
}

TEST(TransformImage, TransparentPaletteIsFlattenedOntoWhiteForJpeg) {
    auto image = RasterImage::create(L::Palette, 8, 8);  // every index 0
    // One entry is enough because each pixel has index 0. It is black underneath, so losing the
    // transparency on the way would give 0 instead of 255.
    image->palette() = {{0, 0, 0, 0}};
    image->metadata()["transparency"] = "0";
    // The 4x4 pass checks that transparency also survives the resize up to the flattening, with no
    // dark samples left over.
    for (const auto& resolution : {preset(RP::Original), box(4, 4)}) {
        const TransformResult r = transform_image(
            image, settings_of(ProcessMode::Both, JPG, resolution), OutputFormat::Png);
        for (std::size_t i = 0; i < r.image->byte_size(); ++i)
            ASSERT_EQ(r.image->data()[i], 255) << "sample " << i;
    }
}

}  // namespace
}  // namespace tarnwick
