// SPDX-License-Identifier: GPL-3.0-or-later
// The decisions made before a pixel is touched: the size rules, the output
// format, the encoder's options and pixel layout, the JPEG decode scale, the
// two planning steps and the memory a file is admitted with.
#include "core/pipeline/plan.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "core/imaging/codec.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

void PrintTo(const PixelSize& s, std::ostream* os) { *os << s.width << "x" << s.height; }

namespace {

// ---------------------------------------------------------------- size rules

ResolutionSettings preset(ResolutionPreset p, bool upscale = false) {
    ResolutionSettings s;
    s.preset = p;
    s.upscale_small = upscale;
    return s;
}

ResolutionSettings box(int w, int h, bool upscale = false) {
    ResolutionSettings s = preset(ResolutionPreset::Custom, upscale);
    s.max_width = w;
    s.max_height = h;
    return s;
}

ResolutionSettings long_side(int l, bool upscale = false) {
    ResolutionSettings s = preset(ResolutionPreset::Custom, upscale);
    s.long_side = l;
    s.long_side_mode = true;
    return s;
}

// The custom box with the aspect ratio not kept.
ResolutionSettings stretched(int w, int h, bool upscale = false) {
    ResolutionSettings s = box(w, h, upscale);
    s.keep_aspect_ratio = false;
    return s;
}

struct SizeCase {
    const char* name;
    PixelSize source;
    ResolutionSettings settings;
    PixelSize expected;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class TargetSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TargetSize, MatchesWorkedExample) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(calculate_target_size(c.source, c.settings), c.expected);
    // Only the custom box looks at the aspect-ratio flag: the presets and the
    // long side always keep the ratio.
    const bool custom_box =
        c.settings.preset == ResolutionPreset::Custom && !c.settings.long_side_mode;
    if (custom_box) return;
    ResolutionSettings flipped = c.settings;
    flipped.keep_aspect_ratio = !flipped.keep_aspect_ratio;
    EXPECT_EQ(calculate_target_size(c.source, flipped), c.expected);
}

using RP = ResolutionPreset;
const SizeCase kSizeCases[] = {
    {"fhd_landscape", {4000, 3000}, preset(RP::Fhd), {1440, 1080}},
    {"fhd_portrait_turns_box", {3000, 4000}, preset(RP::Fhd), {1080, 1440}},
    {"fhd_square_is_landscape", {2000, 2000}, preset(RP::Fhd), {1080, 1080}},
    {"fhd_fits_turned_box", {1080, 1920}, preset(RP::Fhd), {1080, 1920}},
    {"hd_landscape", {4032, 3024}, preset(RP::Hd), {960, 720}},
    {"hd_portrait", {3024, 4032}, preset(RP::Hd), {720, 960}},
    {"fhd_fits_no_upscale", {1000, 800}, preset(RP::Fhd), {1000, 800}},
    {"fhd_upscale", {1000, 800}, preset(RP::Fhd, true), {1350, 1080}},
    {"hd_upscale", {500, 400}, preset(RP::Hd, true), {900, 720}},
    {"half_rounds_down_to_even", {3840, 2157}, preset(RP::Fhd), {1920, 1078}},
    {"half_rounds_up_to_even", {3840, 2159}, preset(RP::Fhd), {1920, 1080}},
    {"custom_box", {1921, 1081}, box(1920, 1080), {1919, 1080}},
    {"custom_box_not_turned", {600, 800}, box(800, 600), {450, 600}},
    {"custom_box_upscale", {500, 300}, box(1000, 1000, true), {1000, 600}},
    {"side_never_below_one", {6000, 1}, preset(RP::Fhd), {1920, 1}},
    {"long_side_half_to_even_down", {2000, 1001}, long_side(1000), {1000, 500}},
    {"long_side_half_to_even_up", {2000, 1003}, long_side(1000), {1000, 502}},
    {"long_side_within_limit", {800, 600}, long_side(1000), {800, 600}},
    {"long_side_upscale", {800, 600}, long_side(1000, true), {1000, 750}},
    {"long_side_zero_is_no_change", {800, 600}, long_side(0), {800, 600}},
    {"long_side_negative_is_no_change", {800, 600}, long_side(-5, true), {800, 600}},
    {"long_side_raised_to_one", {3000, 10}, long_side(1), {1, 1}},
    // The blog's and the social networks' presets limit the longer side.
    {"blog_landscape", {4000, 3000}, preset(RP::Blog), {1280, 960}},
    {"blog_portrait", {3000, 4000}, preset(RP::Blog), {960, 1280}},
    {"blog_fits", {1000, 800}, preset(RP::Blog), {1000, 800}},
    {"blog_upscale", {1000, 800}, preset(RP::Blog, true), {1280, 1024}},
    {"sns_square", {3000, 3000}, preset(RP::Sns), {1080, 1080}},
    {"sns_portrait", {3024, 4032}, preset(RP::Sns), {810, 1080}},
    {"sns_half_to_even", {2160, 1001}, preset(RP::Sns), {1080, 500}},
    {"original", {4000, 3000}, preset(RP::Original), {4000, 3000}},
    {"original_ignores_upscale", {400, 300}, preset(RP::Original, true), {400, 300}},
    {"zero_width", {0, 500}, preset(RP::Fhd), {1, 500}},
    {"negative_and_zero", {-3, 0}, preset(RP::Original), {1, 1}},
    {"zero_height_any_preset", {700, 0}, long_side(100), {700, 1}},
    {"custom_box_zero_side", {1000, 800}, box(0, 500), {1, 1}},
    {"custom_box_negative_side", {1000, 800}, box(-10, 500, true), {1, 1}},
    {"exact_box_size", {1920, 1080}, preset(RP::Fhd), {1920, 1080}},
    {"exact_box_size_upscale", {1920, 1080}, preset(RP::Fhd, true), {1920, 1080}},
    {"box_upscale_shrinks_large_image", {3840, 2160}, box(1920, 1080, true), {1920, 1080}},
    {"stretched_box", {4000, 3000}, stretched(1000, 1000), {1000, 1000}},
    {"stretched_box_not_turned", {3000, 4000}, stretched(800, 600), {800, 600}},
    {"stretched_box_never_enlarges_a_side", {500, 2000}, stretched(1000, 1000), {500, 1000}},
    {"stretched_box_upscale_takes_the_box", {500, 300}, stretched(1000, 1000, true), {1000, 1000}},
    {"stretched_box_zero_side", {1000, 800}, stretched(0, 500), {1, 500}},
};

INSTANTIATE_TEST_SUITE_P(Rules, TargetSize, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SizeHelpers, LongSideResultIsNotClampedToTheLimit) {
    // 999 x 1000 at limit 500: 499.5 -> 500 (even), and the long side is 500.
    EXPECT_EQ(long_side_size(999, 1000, 500, false), (PixelSize{500, 500}));
    // The box rule clamps each side to the box.
    EXPECT_EQ(fit_within(3, 1000, 2, 500, false), (PixelSize{2, 500}));
}

// ---------------------------------------------------------------- formats and options

TEST(ResolveOutputFormat, KeepFollowsTheSource) {
    using F = OutputFormat;
    struct Row {
        F requested;
        std::optional<F> original;
        F expected;
    };
    const Row rows[] = {
        {F::Keep, F::Webp, F::Webp}, {F::Keep, F::Png, F::Png},
        {F::Keep, F::Jpg, F::Jpg},   {F::Keep, std::nullopt, F::Jpg},
        {F::Png, F::Jpg, F::Png},    {F::Jpg, F::Png, F::Jpg},
        {F::Webp, F::Png, F::Webp},  {F::Webp, std::nullopt, F::Webp},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(resolve_output_format(r.requested, r.original), r.expected)
            << to_value(r.requested) << " from "
            << (r.original ? std::string(to_value(*r.original)) : "nothing");
    }
}

TEST(EncoderOptionsFor, OptionsPerFormat) {
    EXPECT_EQ(
        encoder_options_for(OutputFormat::Jpg, 70),
        EncoderOptions(JpegEncodeOptions{.quality = 70, .optimize = true, .progressive = true}));
    EXPECT_EQ(
        std::get<JpegEncodeOptions>(encoder_options_for(OutputFormat::Jpg, std::nullopt)).quality,
        85);
    EXPECT_EQ(encoder_options_for(OutputFormat::Webp, std::nullopt),
              EncoderOptions(WebpEncodeOptions{.quality = 85, .method = 4}));
    // A quality of 0 is a quality, not "absent".
    EXPECT_EQ(std::get<WebpEncodeOptions>(encoder_options_for(OutputFormat::Webp, 0)).quality, 0);
    EXPECT_EQ(encoder_options_for(OutputFormat::Png, 90),
              EncoderOptions(
                  PngEncodeOptions{.optimize = true, .palette = true, .clean_transparent = true}));
    EXPECT_THROW(encoder_options_for(OutputFormat::Keep, 85), InvalidValueError);
}

// ---------------------------------------------------------------- the plan

TEST(ChooseDecodeScale, LargestReductionThatKeepsTheTargetsPixels) {
    struct Case {
        PixelSize source, target;
        double gap;
        int expected;
    };
    const Case cases[] = {
        {{5120, 2880}, {1920, 1080}, 1.0, 2},  // 2560x1440 still covers the target
        {{5640, 3172}, {1920, 1080}, 1.0, 2},
        {{5640, 3172}, {1920, 1080}, 2.0, 1},  // a wider gap keeps the full decode
        {{2560, 1600}, {1152, 720}, 1.0, 2},
        {{2560, 1600}, {1152, 720}, DECODE_SCALE_GAP, 1},   // 1.11x left: too little
        {{5120, 2880}, {1920, 1080}, DECODE_SCALE_GAP, 2},  // 1.33x left
        {{2560, 1600}, {1728, 1080}, 1.0, 1},
        {{8000, 6000}, {1000, 750}, 1.0, 8},  // exactly an eighth
        {{8001, 6001}, {1000, 750}, 1.0, 8},  // libjpeg rounds the scaled size up
        {{7999, 6000}, {1000, 750}, 1.0, 8},  // ceil(7999 / 8) = 1000
        {{7990, 6000}, {1000, 750}, 1.0, 4},
        {{4000, 3000}, {1000, 750}, 1.5, 2},
        {{1000, 750}, {1000, 750}, 1.0, 8 / 8},  // no reduction at all
        {{100, 100}, {400, 400}, 1.0, 1},        // an enlargement
        {{4000, 100}, {1000, 25}, 1.0, 4},       // the short side decides too
        {{4000, 3000}, {0, 0}, 1.0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_decode_scale(c.source, c.target, c.gap), c.expected)
            << c.source.width << "x" << c.source.height << " -> " << c.target.width << "x"
            << c.target.height << " gap " << c.gap;
}

// The plan's layout is what the transformation really gives, for every row of

TEST(PlanConversion, DecidesEverythingBeforeThePixels) {
    struct Case {
        const char* name;
        SourceFacts facts;
        ProcessMode mode;
        OutputFormat format;
        PixelSize target;
        std::optional<int> quality;
        EncoderOptions encoder;
        int decode_scale;
    };
    const SourceFacts big_jpeg{.size = {5120, 2880},
                               .original_format = OutputFormat::Jpg,
                               .layout = PixelLayout::Rgb,
                               .scalable_decode = true};
    SourceFacts big_png = big_jpeg;
    big_png.original_format = OutputFormat::Png;
    big_png.scalable_decode = false;
    SourceFacts portrait = big_jpeg;
    portrait.size = {2880, 5120};
    const Case cases[] = {
        {"jpeg_to_webp_both",
         big_jpeg,
         ProcessMode::Both,
         OutputFormat::Webp,
         {1920, 1080},
         85,
         WebpEncodeOptions{.quality = 85, .method = 4},
         2},
        {"portrait_turns_the_box",
         portrait,
         ProcessMode::Both,
         OutputFormat::Webp,
         {1080, 1920},
         85,
         WebpEncodeOptions{.quality = 85, .method = 4},
         2},
        {"keep_jpeg_resize_only",
         big_jpeg,
         ProcessMode::Resize,
         OutputFormat::Keep,
         {1920, 1080},
         std::nullopt,
         JpegEncodeOptions{.quality = 85, .optimize = true, .progressive = true},
         2},
        {"quality_only_never_scales",
         big_jpeg,
         ProcessMode::Quality,
         OutputFormat::Jpg,
         {5120, 2880},
         85,
         JpegEncodeOptions{.quality = 85, .optimize = true, .progressive = true},
         1},
        {"png_decodes_at_full_size",
         big_png,
         ProcessMode::Both,
         OutputFormat::Png,
         {1920, 1080},
         std::nullopt,
         PngEncodeOptions{.optimize = true, .palette = true, .clean_transparent = true},
         1},
    };
    for (const auto& c : cases) {
        ConversionSettings settings;
        settings.mode = c.mode;
        settings.output_format = c.format;
        const ConversionPlan plan = plan_conversion(c.facts, settings);
        EXPECT_EQ(plan.source_size, c.facts.size) << c.name;
        EXPECT_EQ(plan.target_size, c.target) << c.name;
        EXPECT_EQ(plan.applied_quality, c.quality) << c.name;
        EXPECT_TRUE(plan.encoder == c.encoder) << c.name;
        EXPECT_EQ(plan.decode_scale, c.decode_scale) << c.name;
        // The encoder's options follow the format and the quality, by one rule.
        EXPECT_TRUE(plan.encoder ==
                    encoder_options_for(plan.output_format, plan.applied_quality, plan.lossless))
            << c.name;
    }
}

TEST(PlanConversion, KeepMetadataIsPartOfThePlan) {
    const SourceFacts facts{.size = {800, 600}, .original_format = OutputFormat::Jpg};
    for (const bool keep : {false, true}) {
        ConversionSettings settings;
        settings.keep_metadata = keep;
        EXPECT_EQ(plan_conversion(facts, settings).keep_metadata, keep);
    }
}

// "PNG 색상 줄이기" applies to a colour picture written as PNG where the
// quality may change, and to nothing else; the setting off, never.
TEST(PlanConversion, ColoursAreReducedOnlyForColourPngWhereTheQualityMayChange) {
    struct Case {
        const char* name;
        PixelLayout layout;
        bool transparency;
        std::optional<OutputFormat> original;
        ProcessMode mode;
        OutputFormat format;
        bool reduce;
    };
    const Case cases[] = {
        {"rgb_to_png", PixelLayout::Rgb, false, OutputFormat::Jpg, ProcessMode::Both,
         OutputFormat::Png, true},
        {"rgba_to_png_quality_only", PixelLayout::Rgba, true, OutputFormat::Png,
         ProcessMode::Quality, OutputFormat::Png, true},
        {"png_kept_as_png", PixelLayout::Rgb, false, OutputFormat::Png, ProcessMode::Both,
         OutputFormat::Keep, true},
        {"jpeg_kept_as_jpeg", PixelLayout::Rgb, false, OutputFormat::Jpg, ProcessMode::Both,
         OutputFormat::Keep, false},
        {"resize_only", PixelLayout::Rgb, false, OutputFormat::Png, ProcessMode::Resize,
         OutputFormat::Png, false},
        {"webp_output", PixelLayout::Rgba, true, OutputFormat::Png, ProcessMode::Both,
         OutputFormat::Webp, false},
        {"grey_stays_grey", PixelLayout::Grey, false, OutputFormat::Png, ProcessMode::Both,
         OutputFormat::Png, false},
        {"grey_alpha_stays", PixelLayout::GreyAlpha, true, OutputFormat::Png, ProcessMode::Both,
         OutputFormat::Png, false},
        {"opaque_palette_becomes_rgb", PixelLayout::Palette, false, OutputFormat::Png,
         ProcessMode::Both, OutputFormat::Png, true},
    };
    for (const auto& c : cases) {
        const SourceFacts facts{.size = {800, 600},
                                .original_format = c.original,
                                .layout = c.layout,
                                .transparency = c.transparency};
        ConversionSettings settings;
        settings.mode = c.mode;
        settings.output_format = c.format;
        settings.png_colors = true;
        const ConversionPlan plan = plan_conversion(facts, settings);
        EXPECT_EQ(plan.reduce_colours, c.reduce) << c.name;
        settings.png_colors = false;
        EXPECT_FALSE(plan_conversion(facts, settings).reduce_colours) << c.name;
    }
}

// "용량 제한" becomes the plan's byte bound for JPEG and WebP where the
// quality may change; PNG (asked for or kept) and a resize alone have none.
TEST(PlanConversion, ASizeLimitBoundsJpegAndWebpWhereTheQualityMayChange) {
    struct Case {
        const char* name;
        ProcessMode mode;
        OutputFormat format;
        std::optional<std::uint64_t> max_bytes;
    };
    const Case cases[] = {
        {"webp", ProcessMode::Both, OutputFormat::Webp, 2 * 1024 * 1024},
        {"jpeg_quality_only", ProcessMode::Quality, OutputFormat::Jpg, 2 * 1024 * 1024},
        {"kept_jpeg", ProcessMode::Both, OutputFormat::Keep, 2 * 1024 * 1024},
        {"png", ProcessMode::Both, OutputFormat::Png, std::nullopt},
        {"resize_only", ProcessMode::Resize, OutputFormat::Webp, std::nullopt},
    };
    const SourceFacts facts{.size = {800, 600}, .original_format = OutputFormat::Jpg};
    for (const auto& c : cases) {
        ConversionSettings settings;
        settings.mode = c.mode;
        settings.output_format = c.format;
        settings.size_limit = {true, 2, SizeUnit::Mb, false};
        const ConversionPlan plan = plan_conversion(facts, settings);
        EXPECT_EQ(plan.max_bytes, c.max_bytes) << c.name;
        EXPECT_EQ(plan.shrink_to_fit, false) << c.name;
        settings.size_limit.shrink_resolution = true;
        EXPECT_EQ(plan_conversion(facts, settings).shrink_to_fit, c.max_bytes.has_value())
            << c.name;
        settings.size_limit.enabled = false;
        EXPECT_EQ(plan_conversion(facts, settings).max_bytes, std::nullopt) << c.name;
    }
}

// What no conversion can carry out is found before a file is touched: a
// size limit on PNG or with "무손실", and "무손실" JPEG. Output kept as the
// source's is never refused (a PNG source is then written without the
// limit, a JPEG source at the highest JPEG quality), nor is anything where
// the quality is not changed.
TEST(SettingsConflict, RefusesOnlyWhatCannotBeCarriedOut) {
    using C = SettingsConflict;
    struct Case {
        const char* name;
        ProcessMode mode;
        OutputFormat format;
        QualityPreset preset;
        bool limit;
        std::optional<C> expected;
    };
    const Case cases[] = {
        {"limit_on_webp", ProcessMode::Both, OutputFormat::Webp, QualityPreset::Recommended, true,
         std::nullopt},
        {"limit_on_png", ProcessMode::Both, OutputFormat::Png, QualityPreset::Recommended, true,
         C::SizeLimitOnPng},
        {"limit_kept_format", ProcessMode::Both, OutputFormat::Keep, QualityPreset::Recommended,
         true, std::nullopt},
        {"limit_with_lossless", ProcessMode::Both, OutputFormat::Webp, QualityPreset::Lossless,
         true, C::SizeLimitOnLossless},
        {"lossless_jpeg", ProcessMode::Quality, OutputFormat::Jpg, QualityPreset::Lossless, false,
         C::LosslessJpeg},
        {"lossless_webp", ProcessMode::Both, OutputFormat::Webp, QualityPreset::Lossless, false,
         std::nullopt},
        {"lossless_kept_format", ProcessMode::Both, OutputFormat::Keep, QualityPreset::Lossless,
         false, std::nullopt},
        {"resize_only", ProcessMode::Resize, OutputFormat::Png, QualityPreset::Lossless, true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        ConversionSettings settings;
        settings.mode = c.mode;
        settings.output_format = c.format;
        settings.quality = QualitySettings::of(c.preset, 85);
        settings.size_limit.enabled = c.limit;
        EXPECT_EQ(settings_conflict(settings), c.expected) << c.name;
    }
}

// "무손실": WebP losslessly without a quality, a JPEG kept as JPEG at the
// highest quality, PNG as always; no palette and no size limit then.
TEST(PlanConversion, LosslessIsLosslessWebpOrTheBestJpeg) {
    ConversionSettings settings;
    settings.mode = ProcessMode::Both;
    settings.quality = QualitySettings::of(QualityPreset::Lossless, 85);
    settings.png_colors = true;
    const SourceFacts jpeg{.size = {800, 600}, .original_format = OutputFormat::Jpg};
    const SourceFacts png{.size = {800, 600}, .original_format = OutputFormat::Png};

    settings.output_format = OutputFormat::Webp;
    ConversionPlan plan = plan_conversion(jpeg, settings);
    EXPECT_TRUE(plan.lossless);
    EXPECT_EQ(plan.applied_quality, std::nullopt);
    EXPECT_EQ(plan.encoder, (EncoderOptions{WebpEncodeOptions{.quality = kLosslessWebpEffort,
                                                              .method = kLosslessWebpMethod,
                                                              .lossless = true,
                                                              .clean_transparent = true}}));
    settings.output_format = OutputFormat::Keep;
    plan = plan_conversion(jpeg, settings);
    EXPECT_FALSE(plan.lossless);
    EXPECT_EQ(plan.applied_quality, kLosslessJpegQuality);
    EXPECT_EQ(plan.encoder, encoder_options_for(OutputFormat::Jpg, kLosslessJpegQuality));
    plan = plan_conversion(png, settings);
    EXPECT_EQ(plan.output_format, OutputFormat::Png);
    EXPECT_FALSE(plan.reduce_colours);
    // Where the quality is not changed, "무손실" means nothing either.
    settings.mode = ProcessMode::Resize;
    settings.output_format = OutputFormat::Webp;
    EXPECT_FALSE(plan_conversion(jpeg, settings).lossless);
}

// ---------------------------------------------------------------- the two planning steps

ImageHeader header_of(ImageFormat format, int width, int height,
                      std::optional<int> orientation = std::nullopt) {
    ImageHeader header;
    header.format = format;
    header.width = width;
    header.height = height;
    header.orientation = orientation;
    return header;
}

// Every size the program computes rounds a tie to the even neighbour,
// whatever the rounding mode; what does not fit an int is clamped.
TEST(RoundHalfEven, TiesToTheEvenNeighbour) {
    const std::pair<double, int> cases[] = {{1078.5, 1078},   {1079.5, 1080},   {0.5, 0},
                                            {1.4999, 1},      {-2.5, -2},       {2.5000001, 3},
                                            {1e300, INT_MAX}, {-1e300, INT_MIN}};
    for (const auto& [x, expected] : cases) EXPECT_EQ(round_half_even(x), expected) << x;
    EXPECT_EQ(round_half_even(std::nan("")), 0);
}

// Orientations 5 to 8 turn the picture a quarter: width and height swap.
TEST(UprightSize, TheHeadersOrientationTurnsTheSize) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const PixelSize size = upright_size(header_of(ImageFormat::Jpeg, 400, 300, orientation));
        EXPECT_EQ(size, (orientation >= 5 ? PixelSize{300, 400} : PixelSize{400, 300}))
            << orientation;
    }
    EXPECT_EQ(upright_size(header_of(ImageFormat::Png, 400, 300)), (PixelSize{400, 300}));
    EXPECT_EQ(upright_size(header_of(ImageFormat::Jpeg, 400, 300, 9)), (PixelSize{400, 300}));
}

ImagePtr decoded_as(const char* format_name, int width, int height) {
    ImagePtr image = RasterImage::create(PixelLayout::Rgb, width, height);
    image->set_format_name(format_name);
    return image;
}

TEST(PlanBeforeDecoding, OnlyAJpegIsPlannedFromItsHeader) {
    ConversionSettings settings;  // both, FHD
    const auto jpeg = plan_before_decoding(header_of(ImageFormat::Jpeg, 2880, 5120), settings);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->source_size, (PixelSize{2880, 5120}));
    EXPECT_EQ(jpeg->target_size, (PixelSize{1080, 1920}));
    EXPECT_EQ(jpeg->decode_scale, 2);
    // Stored landscape, shown portrait: the header's orientation turns it.
    const auto turned = plan_before_decoding(header_of(ImageFormat::Jpeg, 5120, 2880, 6), settings);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->source_size, (PixelSize{2880, 5120}));
    EXPECT_EQ(turned->target_size, (PixelSize{1080, 1920}));
    for (const ImageFormat other : {ImageFormat::Png, ImageFormat::Webp, ImageFormat::Heif,
                                    ImageFormat::Bmp, ImageFormat::Gif, ImageFormat::Tiff})
        EXPECT_FALSE(plan_before_decoding(header_of(other, 5120, 2880), settings));
}

TEST(PlanForDecoded, AJpegKeepsItsHeaderPlanTheOthersArePlannedFromTheirPixels) {
    ConversionSettings settings;
    const auto header_plan =
        plan_before_decoding(header_of(ImageFormat::Jpeg, 5120, 2880), settings);
    ASSERT_TRUE(header_plan);
    // Decoded at half scale: still planned at full size, the scale kept.
    const ConversionPlan jpeg =
        plan_for_decoded(header_plan, *decoded_as("JPEG", 2560, 1440), settings);
    EXPECT_EQ(jpeg.source_size, (PixelSize{5120, 2880}));
    EXPECT_EQ(jpeg.decode_scale, 2);
    EXPECT_EQ(jpeg.target_size, (PixelSize{1920, 1080}));

    // A PNG learns its orientation with its pixels: the decoded size counts.
    const ConversionPlan png =
        plan_for_decoded(std::nullopt, *decoded_as("PNG", 1200, 2400), settings);
    EXPECT_EQ(png.original_format, OutputFormat::Png);
    EXPECT_EQ(png.source_size, (PixelSize{1200, 2400}));
    EXPECT_EQ(png.target_size, (PixelSize{960, 1920}));
    EXPECT_EQ(png.decode_scale, 1);

    // A format read but never written is planned as such: "keep" gives JPG.
    settings.output_format = OutputFormat::Keep;
    for (const char* name : {"HEIF", "AVIF", "BMP", "GIF", "TIFF"}) {
        SCOPED_TRACE(name);
        const ConversionPlan plan =
            plan_for_decoded(std::nullopt, *decoded_as(name, 400, 300), settings);
        EXPECT_EQ(plan.original_format, std::nullopt);
        EXPECT_EQ(plan.output_format, OutputFormat::Jpg);
    }
}

// ---------------------------------------------------------------- memory

// The batch admits a file on its header. A JPEG's estimate is its plan's; a
// PNG may turn once its pixels are read, so the larger target of both turns
// is what it is admitted with.
TEST(EstimatedWorkingBytes, AFileThatMayStillTurnCountsTheLargerTarget) {
    ConversionSettings settings;
    settings.resolution = box(1000, 500);
    const ImageHeader png = header_of(ImageFormat::Png, 1000, 4000);
    const ImageHeader jpeg = header_of(ImageFormat::Jpeg, 1000, 4000);
    // Upright as stored: 125x500; turned: 1000x250, twice the pixels.
    const ConversionPlan larger = plan_conversion(
        SourceFacts{.size = {4000, 1000}, .original_format = OutputFormat::Png}, settings);
    ASSERT_EQ(larger.target_size, (PixelSize{1000, 250}));
    EXPECT_EQ(estimated_working_bytes(png, settings), estimated_working_bytes(png, larger));
    const auto jpeg_plan = plan_before_decoding(jpeg, settings);
    ASSERT_TRUE(jpeg_plan);
    ASSERT_EQ(jpeg_plan->target_size, (PixelSize{125, 500}));
    EXPECT_EQ(estimated_working_bytes(jpeg, settings), estimated_working_bytes(jpeg, *jpeg_plan));
    EXPECT_LT(estimated_working_bytes(jpeg, settings), estimated_working_bytes(png, settings));
}

}  // namespace
}  // namespace tarnwick
