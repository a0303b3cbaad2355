#include "core/pipeline/conversion.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/exif.h"
#include "core/imaging/pixel_convert.h"
#include "core/pipeline/image_loader.h"
#include "core/platform/paths.h"
#include "core/vocabulary/errors.h"
#include "support/colour_fixtures.h"
#include "support/test_support.h"

namespace tarnwick {

void PrintTo(const PixelSize& s, std::ostream* os) { *os << s.width << "x" << s.height; }

namespace {

using test::make_gradient;
using test::TempDir;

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

TEST(BuildSaveOptions, OptionsPerFormat) {
    using S = std::string;
    EXPECT_EQ(
        _build_save_options(OutputFormat::Jpg, 70),
        (SaveOptions{
            {"format", S("JPEG")}, {"quality", 70}, {"optimize", true}, {"progressive", true}}));
    EXPECT_EQ(_build_save_options(OutputFormat::Jpg, std::nullopt).at("quality"),
              SaveOptionValue(85));
    EXPECT_EQ(_build_save_options(OutputFormat::Webp, std::nullopt),
              (SaveOptions{{"format", S("WEBP")}, {"quality", 85}, {"method", 4}}));
    // A quality of 0 is a quality, not "absent".
    EXPECT_EQ(_build_save_options(OutputFormat::Webp, 0).at("quality"), SaveOptionValue(0));
    EXPECT_EQ(_build_save_options(OutputFormat::Png, 90),
              (SaveOptions{{"format", S("PNG")}, {"optimize", true}}));
    EXPECT_THROW(_build_save_options(OutputFormat::Keep, 85), InvalidValueError);
}

// ---------------------------------------------------------------- pixel layout

ImagePtr sample_image(PixelLayout layout, bool palette_transparency = false) {
    auto image = make_gradient(layout, 6, 4);
    if (palette_transparency && layout == PixelLayout::Palette) {
        image->palette()[0].a = 0;
        image->metadata()["transparency"] = "0";
    }
    return image;
}

struct ModeCase {
    OutputFormat format;
    bool transparency;
    PixelLayout layout;
    const char* expected;  // "same" for the very image passed in
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << to_value(c.format) << (c.transparency ? " transparent " : " opaque ")
        << layout_name(c.layout) << " -> " << c.expected;
}

class PrepareMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PrepareMode, GivesTheFormatsLayout) {
    const ModeCase& c = GetParam();
    const ImagePtr image = sample_image(c.layout, c.transparency);
    const ImagePtr out = _prepare_mode(image, c.format, c.transparency);
    if (std::string(c.expected) == "same") {
        EXPECT_EQ(out.get(), image.get());
    } else {
        EXPECT_NE(out.get(), image.get());
        EXPECT_EQ(out->mode(), c.expected);
    }
    EXPECT_FALSE(image->released());
}

using L = PixelLayout;
constexpr auto PNG = OutputFormat::Png;
constexpr auto JPG = OutputFormat::Jpg;
constexpr auto WEBP = OutputFormat::Webp;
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

INSTANTIATE_TEST_SUITE_P(Table, PrepareMode, ::testing::ValuesIn(kModeCases));

TEST(PrepareModeErrors, UnresolvedFormatIsRefused) {
    EXPECT_THROW(_prepare_mode(sample_image(L::Rgb), OutputFormat::Keep, false), InvalidValueError);
}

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

TEST(CompositeWhiteBackground, GreyAlphaAndTransparentPaletteAreFlattened) {
    auto la = RasterImage::create(L::GreyAlpha, 2, 1);
    const std::uint8_t la_px[] = {0, 0, 100, 255};
    std::copy(std::begin(la_px), std::end(la_px), la->data());
    const ImagePtr flat_la = composite_white_background(*la);
    EXPECT_EQ(std::vector<int>(flat_la->data(), flat_la->data() + flat_la->byte_size()),
              (std::vector<int>{255, 255, 255, 100, 100, 100}));

    auto p = RasterImage::create(L::Palette, 2, 1);
    p->palette() = {{0, 0, 0, 0}, {9, 8, 7, 255}};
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
    ConversionSettings s;
    s.mode = mode;
    s.output_format = format;
    s.resolution = resolution;
    return s;
}

TEST(TransformImage, KeepResolvesAgainstTheOriginalFormat) {
    const auto image = sample_image(L::Rgb);
    const auto s = settings_of(ProcessMode::Both, OutputFormat::Keep);
    const TransformResult png = transform_image(image, s, OutputFormat::Png);
    EXPECT_EQ(png.output_format, OutputFormat::Png);
    EXPECT_EQ(png.applied_quality, std::nullopt);
    EXPECT_EQ(transform_image(image, s, OutputFormat::Jpg).output_format, OutputFormat::Jpg);
    EXPECT_EQ(transform_image(image, s, OutputFormat::Webp).output_format, OutputFormat::Webp);
}

TEST(TransformImage, QualityAppliesOnlyInQualityModesAndLossyFormats) {
    const auto image = sample_image(L::Rgb);
    const TransformResult resize_jpg =
        transform_image(image, settings_of(ProcessMode::Resize, JPG), OutputFormat::Png);
    EXPECT_EQ(resize_jpg.applied_quality, std::nullopt);
    EXPECT_EQ(resize_jpg.save_options.at("quality"), SaveOptionValue(85));

    auto png_low = settings_of(ProcessMode::Both, PNG);
    png_low.quality = QualitySettings::of(QualityPreset::Low, 85);
    const TransformResult png = transform_image(image, png_low, OutputFormat::Jpg);
    EXPECT_EQ(png.applied_quality, std::nullopt);
    EXPECT_EQ(png.save_options, _build_save_options(PNG, std::nullopt));

    for (const int q : {100, 0}) {
        auto custom = settings_of(ProcessMode::Both, JPG);
        custom.quality = QualitySettings::of(QualityPreset::Custom, q);
        const TransformResult r = transform_image(image, custom, OutputFormat::Jpg);
        EXPECT_EQ(r.applied_quality, q);
        EXPECT_EQ(r.save_options.at("quality"), SaveOptionValue(q));
    }
}

TEST(TransformImage, QualityModeIgnoresTheResolution) {
    const auto image = make_gradient(L::Rgb, 4000, 3000);
    auto s = settings_of(ProcessMode::Quality, WEBP, preset(RP::Fhd));
    s.quality = QualitySettings::of(QualityPreset::High, 85);
    const TransformResult r = transform_image(image, s, OutputFormat::Jpg);
    EXPECT_EQ(r.applied_quality, 90);
    EXPECT_EQ(r.output_resolution, (PixelSize{4000, 3000}));
    EXPECT_EQ(r.image.get(), image.get());  // nothing to do: the loaded image itself
}

TEST(TransformImage, UnchangedRgbIsSharedForWebpAndCopiedForJpeg) {
    const auto image = sample_image(L::Rgb);
    const auto original = settings_of(ProcessMode::Both, WEBP, preset(RP::Original));
    EXPECT_EQ(transform_image(image, original, OutputFormat::Png).image.get(), image.get());
    const TransformResult jpg = transform_image(
        image, settings_of(ProcessMode::Both, JPG, preset(RP::Original)), OutputFormat::Png);
    EXPECT_NE(jpg.image.get(), image.get());
    EXPECT_EQ(jpg.image->mode(), "RGB");
}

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
            ASSERT_EQ(c.source, PixelLayout::Palette);
            image->palette()[5].a = 0;
            image->metadata()["transparency"] = "5";
        }
        const auto before = image->copy();
        const auto resolution = resize ? box(30, 30) : preset(RP::Original);
        const std::pair<OutputFormat, const char*> expected[] = {
            {PNG, c.png}, {JPG, c.jpg}, {WEBP, c.webp}};
        for (const auto& [format, layout] : expected) {
            const TransformResult r = transform_image(
                image, settings_of(ProcessMode::Both, format, resolution), OutputFormat::Png);
            EXPECT_EQ(r.image->mode(), layout) << to_value(format);
            EXPECT_EQ(r.output_resolution, resize ? (PixelSize{30, 20}) : (PixelSize{60, 40}));
            EXPECT_EQ(r.image->width(), r.output_resolution.width);
            EXPECT_EQ(r.image->height(), r.output_resolution.height);
        }
        // The image passed in is only read.
        EXPECT_FALSE(image->released());
        EXPECT_EQ(image->mode(), before->mode());
        EXPECT_TRUE(std::equal(image->data(), image->data() + image->byte_size(), before->data()));
    }
}

const LayoutCase kLayoutCases[] = {
    {"rgba", L::Rgba, false, "RGBA", "RGB", "RGBA"},
    {"palette_with_transparency", L::Palette, true, "RGBA", "RGB", "RGBA"},
    {"palette_without_transparency", L::Palette, false, "RGB", "RGB", "RGB"},
    {"grey", L::Grey, false, "L", "RGB", "RGB"},
    {"grey_alpha", L::GreyAlpha, false, "LA", "RGB", "RGBA"},
    {"cmyk", L::Cmyk, false, "RGB", "RGB", "RGB"},
    {"rgb", L::Rgb, false, "RGB", "RGB", "RGB"},
};

INSTANTIATE_TEST_SUITE_P(Sources, TransformLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TransformImage, ReleasedOrMissingImageIsAValueError) {
    auto image = sample_image(L::Rgb);
    image->release();
    const auto s = settings_of(ProcessMode::Both, WEBP, preset(RP::Original));
    EXPECT_THROW(transform_image(image, s, OutputFormat::Jpg), InvalidValueError);
    EXPECT_THROW(transform_image(nullptr, s, OutputFormat::Jpg), InvalidValueError);
}

TEST(TransformImage, TransparentPaletteIsFlattenedOntoWhiteForJpeg) {
    auto image = RasterImage::create(L::Palette, 8, 8);  // every index 0
    image->palette() = {{0, 0, 0, 0}};
    image->metadata()["transparency"] = "0";
    for (const auto& resolution : {preset(RP::Original), box(4, 4)}) {
        const TransformResult r = transform_image(
            image, settings_of(ProcessMode::Both, JPG, resolution), OutputFormat::Png);
        for (std::size_t i = 0; i < r.image->byte_size(); ++i)
            ASSERT_EQ(r.image->data()[i], 255) << "sample " << i;
    }
}

// ---------------------------------------------------------------- saving

TEST(PartialPath, StemDotPartialSuffix) {
    const std::pair<const char*, const char*> rows[] = {
        {"photo.webp", "photo.partial.webp"}, {"photo_1.jpg", "photo_1.partial.jpg"},
        {"a.b.png", "a.b.partial.png"},       {"photo", "photo.partial"},
        {".hidden", ".hidden.partial"},       {"trail.", "trail..partial"},
        {"사진.JPG", "사진.partial.JPG"},
    };
    const fs::path folder = fs::path("out") / "sub";
    for (const auto& [name, partial] : rows) {
        EXPECT_EQ(path_text(partial_path_for(folder / path_from_utf8(name))),
                  path_text(folder / path_from_utf8(partial)))
            << name;
    }
}

const SaveOptions kWebp = _build_save_options(OutputFormat::Webp, 80);
const SaveOptions kPng = _build_save_options(OutputFormat::Png, std::nullopt);

TEST(SafeSaveImage, CreatesMissingFoldersAndWritesTheFile) {
    TempDir dir;
    const fs::path out = dir / "a" / "b" / "c" / "photo.webp";
    const auto image = make_gradient(L::Rgb, 32, 24);
    EXPECT_EQ(safe_save_image(*image, out, kWebp), out);
    const auto decoded = decode_image(test::read_file(out));
    EXPECT_EQ(decoded->format_name(), "WEBP");
    EXPECT_EQ(decoded->width(), 32);
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "c" / "photo.partial.webp"));
}

TEST(SafeSaveImage, LeftoverPartialIsReplacedAndRemoved) {
    TempDir dir;
    test::write_file(dir / "photo.partial.webp", "half-written leftover");
    safe_save_image(*make_gradient(L::Rgb, 8, 8), dir / "photo.webp", kWebp);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(path_text(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{"photo.webp"});
}

TEST(SafeSaveImage, ReplacesAnExistingFile) {
    TempDir dir;
    const fs::path out = dir / "photo.png";
    test::write_file(out, "old contents");
    safe_save_image(*make_gradient(L::Rgb, 8, 8), out, kPng);
    EXPECT_EQ(decode_image(test::read_file(out))->format_name(), "PNG");
}

TEST(SafeSaveImage, FormatComesFromTheOptionsNotTheName) {
    TempDir dir;
    const fs::path out = dir / "really_webp.jpg";
    safe_save_image(*make_gradient(L::Rgb, 8, 8), out, kWebp);
    EXPECT_EQ(identify_format(test::read_file(out)), ImageFormat::Webp);
}

TEST(SafeSaveImage, EncoderFailureLeavesNoPartialAndKeepsTheTarget) {
    TempDir dir;
    const fs::path out = dir / "photo.webp";
    test::write_file(out, "earlier output");
    const SaveOptions unknown{{"format", std::string("BMP")}};
    EXPECT_THROW(safe_save_image(*make_gradient(L::Rgb, 8, 8), out, unknown), InvalidValueError);
    EXPECT_EQ(test::read_text(out), "earlier output");
    EXPECT_FALSE(fs::exists(dir / "photo.partial.webp"));
}

TEST(SafeSaveImage, FolderThatIsAFileGivesIoErrorBeforeWriting) {
    TempDir dir;
    test::write_file(dir / "not_a_folder", "x");
    const auto image = make_gradient(L::Rgb, 8, 8);
    try {
        safe_save_image(*image, dir / "not_a_folder" / "photo.webp", kWebp);
        FAIL() << "expected IoError";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find(path_text(dir / "not_a_folder")), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(test::read_text(dir / "not_a_folder"), "x");
}

TEST(SafeSaveImage, FailedMoveGivesIoErrorAndRemovesThePartial) {
    TempDir dir;
    const fs::path out = dir / "taken.webp";  // a folder: the move cannot replace it
    fs::create_directories(out / "inside");
    EXPECT_THROW(safe_save_image(*make_gradient(L::Rgb, 8, 8), out, kWebp), IoError);
    EXPECT_TRUE(fs::is_directory(out / "inside"));
    EXPECT_FALSE(fs::exists(dir / "taken.partial.webp"));
}

// ---------------------------------------------------------------- one-file conversion

ConversionSettings app_defaults() {
    ConversionSettings s;
    s.mode = ProcessMode::Both;
    return s;
}

struct FailureExpectation {
    std::string message;
    std::int64_t original_size;
};

void expect_failed_before_transform(const ConversionResult& r, const fs::path& input,
                                    const FailureExpectation& e) {
    EXPECT_EQ(r.status, ProcessingStatus::Failed);
    EXPECT_EQ(r.input_path, input);
    EXPECT_EQ(r.error_message, e.message);
    EXPECT_EQ(r.original_size, e.original_size);
    EXPECT_EQ(r.original_format, std::nullopt);
    EXPECT_EQ(r.original_resolution, std::nullopt);
    EXPECT_EQ(r.output_format, std::nullopt);
    EXPECT_EQ(r.output_path, std::nullopt);
    EXPECT_EQ(r.output_size, 0);
}

TEST(ConvertFile, MissingInputOrFolderFailsWithoutWritingAnything) {
    TempDir dir;
    fs::create_directories(dir / "folder.jpg");
    for (const fs::path& input : {dir / "missing.jpg", dir / "folder.jpg"}) {
        const fs::path out = dir / "never" / "out.webp";
        const ConversionResult r = convert_file(input, out, app_defaults());
        expect_failed_before_transform(r, input, {"Input file not found: " + path_text(input), 0});
        EXPECT_FALSE(fs::exists(dir / "never"));
    }
}

TEST(ConvertFile, LoaderFailuresKeepTheSizeAndTheLoadersText) {
    TempDir dir;
    test::write_file(dir / "scan.bmp", "BM not really");
    test::write_file(dir / "text.png", "plain text, no image");
    const auto jpeg = test::encode_as(*make_gradient(L::Rgb, 64, 64), "JPEG");
    const std::string truncated(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    test::write_file(dir / "truncated_half.jpg", truncated);

    const ConversionResult bmp = convert_file(dir / "scan.bmp", dir / "o1.webp", app_defaults());
    expect_failed_before_transform(bmp, dir / "scan.bmp",
                                   {"Unsupported image extension: .bmp", 13});

    const ConversionResult text = convert_file(dir / "text.png", dir / "o2.webp", app_defaults());
    expect_failed_before_transform(
        text, dir / "text.png", {"Cannot identify image file: " + path_text(dir / "text.png"), 20});

    const ConversionResult cut =
        convert_file(dir / "truncated_half.jpg", dir / "o3.webp", app_defaults());
    EXPECT_EQ(cut.status, ProcessingStatus::Failed);
    EXPECT_EQ(cut.original_size, static_cast<std::int64_t>(truncated.size()));
    const std::string prefix =
        "Failed to load image file: " + path_text(dir / "truncated_half.jpg") + " (";
    EXPECT_EQ(cut.error_message.substr(0, prefix.size()), prefix) << cut.error_message;
    EXPECT_EQ(cut.error_message.back(), ')');
    for (const char* name : {"o1.webp", "o2.webp", "o3.webp"}) EXPECT_FALSE(fs::exists(dir / name));
}

TEST(ConvertFile, UnkeptAspectRatioStretchesToTheCustomBox) {
    TempDir dir;
    // Large enough for a reduced JPEG decode: the scale must cover both sides.
    test::write_image(dir / "wide.jpg", "JPEG", 3200, 1200);
    auto s = app_defaults();
    s.resolution = stretched(600, 600);
    for (const auto format : {OutputFormat::Webp, OutputFormat::Jpg, OutputFormat::Png}) {
        s.output_format = format;
        const fs::path out = dir / ("out." + std::string(to_value(format)));
        const ConversionResult r = convert_file(dir / "wide.jpg", out, s);
        ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
        EXPECT_EQ(r.output_resolution, (PixelSize{600, 600}));
        const auto written = decode_image(test::read_file(out));
        EXPECT_EQ(written->width(), 600);
        EXPECT_EQ(written->height(), 600);
    }
}

TEST(ConvertFile, FailedSaveKeepsTheTransformFields) {
    TempDir dir;
    test::write_image(dir / "photo.png", "PNG", 600, 400, L::Rgba);
    const fs::path out = dir / "taken.webp";
    fs::create_directories(out / "inside");
    auto s = app_defaults();
    s.resolution = box(300, 300);
    const ConversionResult r = convert_file(dir / "photo.png", out, s);
    EXPECT_EQ(r.status, ProcessingStatus::Failed);
    EXPECT_FALSE(r.error_message.empty());
    EXPECT_EQ(r.original_format, OutputFormat::Png);
    EXPECT_EQ(r.original_resolution, (PixelSize{600, 400}));
    EXPECT_EQ(r.output_format, OutputFormat::Webp);
    EXPECT_EQ(r.output_resolution, (PixelSize{300, 200}));
    EXPECT_EQ(r.applied_quality, 85);
    EXPECT_EQ(r.output_path, std::nullopt);
    EXPECT_EQ(r.output_size, 0);
    EXPECT_EQ(r.reduction_rate, std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "taken.partial.webp"));
}

TEST(ConvertFile, SuccessFillsTheResult) {
    TempDir dir;
    test::write_image(dir / "photo.jpg", "JPEG", 2400, 1600);
    const fs::path out = dir / "converted" / "photo.webp";
    const ConversionResult r = convert_file(dir / "photo.jpg", out, app_defaults());
    ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
    const auto original = static_cast<std::int64_t>(fs::file_size(dir / "photo.jpg"));
    const auto written = static_cast<std::int64_t>(fs::file_size(out));
    EXPECT_EQ(r.output_path, out);
    EXPECT_EQ(r.original_size, original);
    EXPECT_EQ(r.output_size, written);
    ASSERT_TRUE(r.reduction_rate.has_value());
    EXPECT_DOUBLE_EQ(*r.reduction_rate, (1.0 - static_cast<double>(written) / original) * 100.0);
    EXPECT_EQ(r.original_format, OutputFormat::Jpg);
    EXPECT_EQ(r.output_format, OutputFormat::Webp);
    EXPECT_EQ(r.original_resolution, (PixelSize{2400, 1600}));
    EXPECT_EQ(r.output_resolution, (PixelSize{1620, 1080}));
    EXPECT_EQ(r.applied_quality, 85);
    EXPECT_EQ(r.error_message, "");
    const auto decoded = decode_image(test::read_file(out));
    EXPECT_EQ(decoded->width(), 1620);
    EXPECT_EQ(decoded->height(), 1080);
}

TEST(ConvertFile, OutputNameDoesNotChooseTheFormat) {
    TempDir dir;
    test::write_image(dir / "photo.png", "PNG", 40, 30);
    const ConversionResult r = convert_file(dir / "photo.png", dir / "out.jpg", app_defaults());
    ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
    EXPECT_EQ(identify_format(test::read_file(dir / "out.jpg")), ImageFormat::Webp);
}

TEST(ConvertFile, KeepWritesThePngSourceAsPngWithoutQuality) {
    TempDir dir;
    test::write_image(dir / "icon.png", "PNG", 40, 30, L::Rgba);
    auto s = app_defaults();
    s.output_format = OutputFormat::Keep;
    const ConversionResult r = convert_file(dir / "icon.png", dir / "icon_out.png", s);
    ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
    EXPECT_EQ(r.output_format, OutputFormat::Png);
    EXPECT_EQ(r.applied_quality, std::nullopt);
    EXPECT_EQ(decode_image(test::read_file(dir / "icon_out.png"))->mode(), "RGBA");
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
// the layout table: the plan is read before the pixels exist, so both must
// agree or the memory estimate and the preview's promise drift apart.
TEST_P(PrepareMode, PlanPredictsTheLayout) {
    const ModeCase& c = GetParam();
    const ImagePtr image = sample_image(c.layout, c.transparency);
    ConversionSettings settings;
    settings.mode = ProcessMode::Quality;
    settings.output_format = c.format;
    const ConversionPlan plan =
        plan_conversion(SourceFacts{.size = {image->width(), image->height()},
                                    .original_format = OutputFormat::Png,
                                    .layout = c.layout,
                                    .transparency = c.transparency},
                        settings);
    const ImagePtr out = _prepare_mode(image, c.format, c.transparency);
    EXPECT_EQ(plan.output_layout, out->layout());
}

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
         PngEncodeOptions{.optimize = true},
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
        EXPECT_NE(plan.output_format, OutputFormat::Keep) << c.name;
        // The named form and the typed form say the same thing.
        EXPECT_TRUE(encoder_options_from(plan.save_options()) == plan.encoder) << c.name;
        EXPECT_EQ(plan.save_options(),
                  _build_save_options(plan.output_format, plan.applied_quality))
            << c.name;
    }
}

// Mean squared error between two RGB images of one size, as PSNR in dB.
double psnr(const RasterImage& a, const RasterImage& b) {
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    double sum = 0;
    for (std::size_t i = 0; i < a.byte_size(); ++i) {
        const double d = double(a.data()[i]) - double(b.data()[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.byte_size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A large JPEG with an orientation tag, reduced a lot: it is decoded at a
// reduced scale, turned upright after the decode, and comes out at the
// planned size, looking like the full-size path.
TEST(PrepareConversion, LargeJpegIsDecodedSmallerAndStillLooksTheSame) {
    TempDir dir;
    const ImagePtr source = make_gradient(PixelLayout::Rgb, 4000, 2000);
    const auto jpeg = test::encode_as(*source, "JPEG", 95);
    // Orientation 6: stored landscape, shown portrait.
    test::write_file(dir / "turned.jpg",
                     test::jpeg_with_exif(jpeg, test::exif_with_orientation(6)));
    ConversionSettings settings;
    settings.resolution.preset = ResolutionPreset::Hd;
    settings.output_format = OutputFormat::Png;  // lossless: compares the pixels themselves

    const PreparedConversion prepared = prepare_conversion(dir / "turned.jpg", settings);
    ASSERT_FALSE(prepared.failure);
    ASSERT_FALSE(prepared.encode_failure);
    ASSERT_TRUE(prepared.plan);
    EXPECT_EQ(prepared.plan->decode_scale, 2);
    EXPECT_EQ(prepared.result.original_resolution, (PixelSize{2000, 4000}));
    EXPECT_EQ(prepared.plan->target_size, (PixelSize{640, 1280}));
    EXPECT_EQ(prepared.result.original_size,
              static_cast<std::int64_t>(fs::file_size(dir / "turned.jpg")));

    const ImagePtr scaled = decode_image(prepared.encoded);
    const ImagePtr full =
        transform_image(load_image(dir / "turned.jpg"), settings, OutputFormat::Jpg).image;
    ASSERT_EQ(scaled->width(), 640);
    ASSERT_EQ(scaled->height(), 1280);
    EXPECT_GT(psnr(*scaled, *full), 38.0);
}

TEST(PrepareConversion, FailuresAreKeptNotThrown) {
    TempDir dir;
    test::write_file(dir / "broken.jpg", std::string_view("\xFF\xD8\xFF not really"));
    const PreparedConversion missing =
        prepare_conversion(dir / "missing.jpg", ConversionSettings{});
    EXPECT_TRUE(missing.failure);
    EXPECT_EQ(missing.result.original_size, 0);
    const PreparedConversion broken = prepare_conversion(dir / "broken.jpg", ConversionSettings{});
    ASSERT_TRUE(broken.failure);
    EXPECT_THROW(std::rethrow_exception(broken.failure), ImageLoadError);
    EXPECT_GT(broken.result.original_size, 0);
    EXPECT_FALSE(broken.result.original_format.has_value());
}

// The admission callback sees the file's header and a byte estimate before
// any pixel memory is taken, and can abandon the file.
TEST(PrepareConversion, AdmissionSeesTheHeaderAndMayAbandon) {
    TempDir dir;
    test::write_image(dir / "a.png", "PNG", 300, 200, PixelLayout::Rgba);
    struct Abandon {};
    ImageHeader seen;
    std::uint64_t bytes = 0;
    const PreparedConversion p = prepare_conversion(
        dir / "a.png", ConversionSettings{}, [&](const ImageHeader& header, std::uint64_t b) {
            seen = header;
            bytes = b;
            throw Abandon{};
        });
    EXPECT_EQ(seen.format, ImageFormat::Png);
    EXPECT_EQ(seen.width, 300);
    EXPECT_EQ(seen.height, 200);
    EXPECT_EQ(seen.layout, PixelLayout::Rgba);
    EXPECT_TRUE(seen.transparency);
    EXPECT_GE(bytes, 300u * 200u * 4u);
    ASSERT_TRUE(p.failure);
    EXPECT_THROW(std::rethrow_exception(p.failure), Abandon);
    EXPECT_TRUE(p.encoded.empty());
}

// A progressive JPEG decoded at 1/8 still holds libjpeg's full-size
// coefficient store while it decodes: the batch must budget for it, where a
// baseline file of the same size needs little more than its small image.
TEST(PrepareConversion, AdmissionCountsTheDecodersOwnMemory) {
    TempDir dir;
    const ImagePtr image = test::make_gradient(PixelLayout::Rgb, 1600, 1200);
    write_file_bytes(dir / "baseline.jpg", encode_image(*image, {{"format", "JPEG"}}));
    write_file_bytes(dir / "progressive.jpg",
                     encode_image(*image, {{"format", "JPEG"}, {"progressive", true}}));
    ConversionSettings settings;
    settings.resolution.preset = ResolutionPreset::Custom;
    settings.resolution.max_width = 150;
    settings.resolution.max_height = 150;
    const auto admitted = [&](const char* name) {
        std::pair<ImageHeader, std::uint64_t> seen;
        const PreparedConversion p = prepare_conversion(
            dir / name, settings, [&](const ImageHeader& header, std::uint64_t b) {
                seen = {header, b};
            });
        EXPECT_FALSE(p.failure);
        EXPECT_EQ(p.plan->decode_scale, 8);
        return seen;
    };
    const auto [baseline, baseline_bytes] = admitted("baseline.jpg");
    const auto [progressive, progressive_bytes] = admitted("progressive.jpg");
    EXPECT_EQ(baseline.decoder_bytes, 0u);
    // 4:2:0: a 16x16 luma block of four and a block per chroma component.
    EXPECT_EQ(progressive.decoder_bytes, 100u * 75u * 6u * 128u);
    const std::uint64_t eighth = 200u * 150u * 3u;
    EXPECT_GE(progressive_bytes, progressive.decoder_bytes + eighth);
    EXPECT_GE(progressive_bytes - baseline_bytes, progressive.decoder_bytes - eighth);
}

// ---------------------------------------------------------------- colour and metadata

// A phone photo in miniature: a Display P3 JPEG taken sideways, with the
// camera's EXIF (date, make, a thumbnail) and an XMP packet.
fs::path write_phone_photo(const fs::path& path, const std::string& xmp) {
    const ImagePtr pixels = make_gradient(L::Rgb, 64, 32);
    EmbeddedMetadata embed;
    embed.icc = test::icc_profile(test::Profile::DisplayP3);
    embed.exif = test::camera_exif(6);
    embed.xmp = xmp;
    test::write_file(path, encode_image(*pixels, JpegEncodeOptions{.quality = 90}, embed));
    return path;
}

TEST(ColourAndMetadata, TheProfileAlwaysGoesAlongExifAndXmpOnlyWhenKept) {
    TempDir dir;
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">rating 5</x:xmpmeta>";
    const fs::path source = write_phone_photo(dir / "phone.jpg", xmp);
    const std::string p3 = test::icc_profile(test::Profile::DisplayP3);
    for (const bool keep : {false, true}) {
        for (const auto format : {OutputFormat::Webp, OutputFormat::Jpg, OutputFormat::Png}) {
            SCOPED_TRACE(std::string(to_value(format)) + (keep ? " kept" : " dropped"));
            auto settings = app_defaults();
            settings.output_format = format;
            settings.keep_metadata = keep;
            const fs::path out =
                dir / ((keep ? "kept." : "dropped.") + std::string(to_value(format)));
            const ConversionResult r = convert_file(source, out, settings);
            ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
            EXPECT_EQ(r.warning, "");
            const ImagePtr written = decode_image(test::read_file(out));
            // Upright pixels: the sideways 64x32 photo is 32x64.
            EXPECT_EQ(written->width(), 32);
            EXPECT_EQ(written->height(), 64);
            const auto& metadata = written->metadata();
            ASSERT_TRUE(metadata.contains("icc"));
            EXPECT_EQ(metadata.at("icc"), p3);
            EXPECT_EQ(metadata.contains("exif"), keep);
            EXPECT_EQ(metadata.contains("xmp"), keep);
            if (!keep) continue;
            const std::string& exif = metadata.at("exif");
            EXPECT_EQ(read_exif_orientation(exif), 1);
            EXPECT_NE(exif.find("2024:05:17 10:30:00"), std::string::npos);
            EXPECT_NE(exif.find("TarnwickCam"), std::string::npos);
            EXPECT_EQ(exif.size(), test::kExifThumbnailOffset);  // no thumbnail
            EXPECT_EQ(metadata.at("xmp"), xmp);
        }
    }
}

TEST(ColourAndMetadata, CmykGoesThroughItsOwnProfileAndWithoutOneThroughTheFormula) {
    TempDir dir;
    const std::uint8_t cyan[4] = {255, 0, 0, 0};
    test::write_file(
        dir / "profiled.jpg",
        test::cmyk_jpeg(16, 16, cyan, test::icc_profile(test::Profile::CmykCyanPrintsRed)));
    test::write_file(dir / "plain.jpg", test::cmyk_jpeg(16, 16, cyan, ""));
    for (const auto format : {OutputFormat::Jpg, OutputFormat::Png, OutputFormat::Webp}) {
        SCOPED_TRACE(to_value(format));
        auto settings = app_defaults();
        settings.output_format = format;
        settings.quality = QualitySettings::of(QualityPreset::Best, 85);
        const auto centre = [&](const char* name) {
            const fs::path out = dir / (std::string(name) + "." + std::string(to_value(format)));
            const ConversionResult r =
                convert_file(dir / (std::string(name) + ".jpg"), out, settings);
            EXPECT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
            const ImagePtr written = decode_image(test::read_file(out));
            // sRGB now: the CMYK profile describes nothing in the output.
            EXPECT_FALSE(written->metadata().contains("icc"));
            EXPECT_EQ(written->layout(), PixelLayout::Rgb);
            const std::uint8_t* p = written->row(8) + 8 * 3;
            return std::array<int, 3>{p[0], p[1], p[2]};
        };
        const auto profiled = centre("profiled");
        const auto plain = centre("plain");
        // The profile prints cyan ink as a warm red; the formula gives cyan.
        EXPECT_GT(profiled[0], profiled[1] + 80) << profiled[0] << "," << profiled[1];
        EXPECT_GT(profiled[0], profiled[2] + 60) << profiled[0] << "," << profiled[2];
        EXPECT_LT(plain[0], 30);
        EXPECT_GT(plain[1], 220);
        EXPECT_GT(plain[2], 220);
    }
}

TEST(ColourAndMetadata, DamagedProfileIsLeftOutWithAWarning) {
    TempDir dir;
    const ImagePtr pixels = make_gradient(L::Rgb, 40, 30);
    EmbeddedMetadata embed;
    std::string profile = test::icc_profile(test::Profile::DisplayP3);
    profile.resize(profile.size() - 10);  // the header still says the full size
    embed.icc = profile;
    test::write_file(dir / "damaged.jpg", encode_image(*pixels, JpegEncodeOptions{}, embed));
    const ConversionResult r = convert_file(dir / "damaged.jpg", dir / "out.webp", app_defaults());
    ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
    EXPECT_EQ(r.warning, "damaged colour profile left out");
    EXPECT_FALSE(decode_image(test::read_file(dir / "out.webp"))->metadata().contains("icc"));
}

TEST(ColourAndMetadata, AProfileGoesOnlyWhereItDescribesThePixels) {
    TempDir dir;
    // A grey PNG with a grey profile stays grey as PNG (profile kept) and
    // becomes RGB as WebP (a grey profile would misdescribe it: left out).
    const ImagePtr grey = make_gradient(L::Grey, 40, 30);
    EmbeddedMetadata embed;
    embed.icc = test::icc_profile(test::Profile::Grey);
    test::write_file(dir / "grey.png", encode_image(*grey, PngEncodeOptions{}, embed));
    const struct {
        OutputFormat format;
        bool kept;
    } cases[] = {{OutputFormat::Png, true}, {OutputFormat::Webp, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(to_value(c.format));
        auto settings = app_defaults();
        settings.output_format = c.format;
        const fs::path out = dir / ("grey." + std::string(to_value(c.format)) + ".out");
        const ConversionResult r = convert_file(dir / "grey.png", out, settings);
        ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
        EXPECT_EQ(r.warning, "");
        const ImagePtr written = decode_image(test::read_file(out));
        EXPECT_EQ(written->metadata().contains("icc"), c.kept);
        if (c.kept) {
            EXPECT_EQ(written->metadata().at("icc"), embed.icc);
        }
    }
}

#ifdef TARNWICK_WITH_HEIF
TEST(ColourAndMetadata, PhoneHeicConvertsUprightWithItsProfileAndKeepGivesJpeg) {
    TempDir dir;
    const std::string p3 = test::icc_profile(test::Profile::DisplayP3);
    test::write_file(dir / "IMG_0001.heic", test::heif_file(*make_gradient(L::Rgb, 640, 480), 6, p3,
                                                            test::camera_exif(6)));
    const struct {
        OutputFormat requested, written;
        const char* name;
    } cases[] = {{OutputFormat::Webp, OutputFormat::Webp, "out.webp"},
                 {OutputFormat::Keep, OutputFormat::Jpg, "out.jpg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = app_defaults();
        settings.output_format = c.requested;
        settings.resolution = box(400, 400);
        settings.keep_metadata = true;
        const ConversionResult r = convert_file(dir / "IMG_0001.heic", dir / c.name, settings);
        ASSERT_EQ(r.status, ProcessingStatus::Done) << r.error_message;
        EXPECT_EQ(r.original_format, std::nullopt);
        EXPECT_EQ(r.output_format, c.written);
        EXPECT_EQ(r.original_resolution, (PixelSize{480, 640}));  // upright
        EXPECT_EQ(r.output_resolution, (PixelSize{300, 400}));
        const ImagePtr written = decode_image(test::read_file(dir / c.name));
        EXPECT_EQ(written->format_name(), c.written == OutputFormat::Jpg ? "JPEG" : "WEBP");
        EXPECT_EQ(written->width(), 300);
        EXPECT_EQ(written->height(), 400);
        EXPECT_EQ(written->metadata().at("icc"), p3);
        EXPECT_EQ(read_exif_orientation(written->metadata().at("exif")), 1);
    }
}
#endif

}  // namespace
}  // namespace tarnwick
