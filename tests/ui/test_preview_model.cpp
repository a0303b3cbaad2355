// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's rules: the fitted display size, the figures of a preview and
// their text, making a preview from a real file in its two halves (the
// pictures, then the figures with the bytes decoded again), the caches that
// must never show a file other than the one on disk now, and the
// comparison's pictures, labels and zoom steps.
#include "ui/preview_model.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/imaging/codec.h"
#include "core/imaging/pixel_convert.h"
#include "core/pipeline/conversion.h"
#include "core/pipeline/image_loader.h"
#include "core/platform/paths.h"
#include "core/vocabulary/errors.h"
#include "support/colour_fixtures.h"
#include "support/test_support.h"
#include "ui/settings_model.h"

namespace tarnwick {
namespace {

using test::TempDir;

// ---------------------------------------------------------------- fit

struct FitCase {
    // The generator at the end of the suite turns the label into part of the test name, so gtest
    // needs it to be unique in the table and made of letters, digits and underscores only.
    const char* label;
    PixelSize image;
    PixelSize canvas;
    // The margin is taken off both sides of the canvas: a canvas 430 wide with a margin of 12
    // leaves 430 - 24 = 406 for the picture.
    int margin;
    PixelSize expected;
};

// The fixture holds no state. It exists so that one test body runs once per FitCase and a failure
// names the row by its label.
class FitPreviewSize : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitPreviewSize, GivesTheDisplaySize) {
    const FitCase& c = GetParam();
    EXPECT_EQ(fit_preview_size(c.image, c.canvas, c.margin), c.expected);
}

// One scale, the smaller of the two side ratios and at most 1, serves both sides. 812x609 in
// 406x536 gives min(0.5, 0.88) = 0.5, so 406 by 304.5, and the half goes to 304. 400x2000 is held
// by its height: 536 / 2000 = 0.268, and 107.2 becomes 107. 5000x2 would be 0.16 high and is
// raised to 1. A canvas of 24 less two margins of 12 leaves nothing, which also ends at 1x1 and
// not at a size of zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitPreviewSize,
    ::testing::Values(
        // Half a pixel goes to the even neighbour, downwards and upwards.
        FitCase{"half_down_to_even", {812, 609}, {430, 560}, 12, {406, 304}},
        FitCase{"half_up_to_even", {812, 611}, {430, 560}, 12, {406, 306}},
        FitCase{"smaller_stays", {300, 200}, {430, 560}, 12, {300, 200}},
        FitCase{"exactly_the_available_area", {406, 536}, {430, 560}, 12, {406, 536}},
        FitCase{"one_pixel_too_wide", {641, 481}, {664, 504}, 12, {640, 480}},
        FitCase{"tiny_canvas_gives_one_pixel", {100, 50}, {24, 24}, 12, {1, 1}},
        FitCase{"canvas_smaller_than_margins", {100, 50}, {10, 5}, 12, {1, 1}},
        FitCase{"never_enlarged", {10, 20}, {2000, 2000}, 12, {10, 20}},
        FitCase{"height_limits", {400, 2000}, {430, 560}, 12, {107, 536}},
        FitCase{"thin_strip_keeps_one_pixel", {5000, 2}, {430, 560}, 12, {406, 1}},
        FitCase{"margin_zero", {800, 600}, {400, 400}, 0, {400, 300}},
        FitCase{"default_margin_is_12", {812, 609}, {430, 560}, PREVIEW_FIT_MARGIN, {406, 304}}),
    [](const auto& info) { return std::string(info.param.label); });

// The table passes a margin in each row, so only this test covers the call that leaves the
// argument out. 664 - 24 and 504 - 24 leave 640x480. The height ratio 480/481 is the smaller one,
// and 641 * 480 / 481 = 639.67 rounds to 640.
TEST(FitPreviewSizeDefault, UsesTheMarginOf12) {
    EXPECT_EQ(fit_preview_size({641, 481}, {664, 504}), (PixelSize{640, 480}));
}

// ---------------------------------------------------------------- figures

struct RateCase {
    std::int64_t original;
    std::int64_t estimate;
    // The rate is a percentage of the original size, (1 - estimate / original) * 100, so growth is
    // negative: 1000 to 1125 gives -12.5.
    double expected;
};

TEST(PreviewResultReductionRate, FollowsTheSizes) {
    // An original size of zero or below gives 0.0 and is never divided by. The 3 to 2 row states
    // its expectation as an expression because 33.33... has no exact decimal to write down.
    const RateCase cases[] = {
        {1000, 250, 75.0},   {1000, 1000, 0.0},
        {1000, 1125, -12.5}, {0, 500, 0.0},  // an empty file cannot be reduced
        {-4, 500, 0.0},      {3, 2, (1.0 - 2.0 / 3.0) * 100.0},
    };
    for (const auto& c : cases) {
        PreviewResult result;
        result.original_size = c.original;
        result.estimated_output_size = c.estimate;
        EXPECT_DOUBLE_EQ(result.reduction_rate(), c.expected) << c.original << " -> " << c.estimate;
    }
}

// Builds a result by hand, with no images and no file, for the tests that look at text only. The
// path has a folder, Korean letters and a space, so the expected name also shows that just the
// last path component is printed. Callers overwrite the fields their case is about.
PreviewResult figures(std::int64_t original, std::int64_t estimate, std::optional<int> quality) {
    PreviewResult result;
    result.path = path_from_utf8("/photos/여름/바다 사진.jpeg");
    result.original_format = OutputFormat::Jpg;
    result.output_format = OutputFormat::Webp;
    result.original_size = original;
    result.estimated_output_size = estimate;
    result.original_resolution = {4000, 3000};
    result.output_resolution = {1440, 1080};
    result.applied_quality = quality;
    return result;
}

// The whole text is pinned here, separators and line breaks included; the tests below look at
// parts of it. 1000 bytes stay in B because they are under 1024, while 1125 / 1024 = 1.099 is
// written as 1.1 KB.
TEST(PreviewInfoText, WritesTheFourLines) {
    EXPECT_EQ(preview_info_text(figures(1000, 1125, 85)),
              "파일명: 바다 사진.jpeg\n"
              "원본 형식: JPG | 출력 형식: WEBP\n"
              "원본 해상도: 4000x3000 | 변환 해상도: 1440x1080\n"
              "원본 용량: 1000 B | 예상 출력 용량: 1.1 KB | 적용 화질: 85 | 예상 감소율: -12.5%");
}

TEST(PreviewInfoText, LastLineByFigures) {
    struct Case {
        std::int64_t original;
        std::int64_t estimate;
        // An empty quality must print the words for "not applicable" and not a number.
        std::optional<int> quality;
        const char* line;
    };
    const Case cases[] = {
        {1000, 1125, std::nullopt,
         "원본 용량: 1000 B | 예상 출력 용량: 1.1 KB | 적용 화질: 해당 없음 | 예상 감소율: -12.5%"},
        {3 * 1024 * 1024, 1024 * 1024, 100,
         "원본 용량: 3.0 MB | 예상 출력 용량: 1.0 MB | 적용 화질: 100 | 예상 감소율: 66.7%"},
        {0, 700, 1, "원본 용량: 0 B | 예상 출력 용량: 700 B | 적용 화질: 1 | 예상 감소율: 0.0%"},
        // Exactly 6.25 %: one decimal, the tie going to the even digit.
        {16, 15, 75, "원본 용량: 16 B | 예상 출력 용량: 15 B | 적용 화질: 75 | 예상 감소율: 6.2%"},
    };
    for (const auto& c : cases) {
        const std::string text = preview_info_text(figures(c.original, c.estimate, c.quality));
        // The text does not end in a line break, so what follows the last one is the whole fourth
        // line.
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.line);
    }
}

// What "PNG 색상 줄이기" did ends the last line: the palette written with its
// score, or the full colours kept and the score that refused the palette, or
// that the palette's file was the larger.
TEST(PreviewInfoText, ThePaletteTryIsTold) {
    // The sizes are round on purpose of the sums: 1024 of 2048 is 50.0%, which leaves the
    // palette's part at the end as the only thing that differs between the three checks.
    PreviewResult result = figures(2048, 1024, std::nullopt);
    result.output_format = OutputFormat::Png;
    // The values are the number of colours, the score and whether the palette was kept. The score
    // is shown with one decimal, so 88.06 reads 88.1.
    result.palette = PaletteTry{212, 88.06, true};
    std::string text = preview_info_text(result);
    EXPECT_EQ(text.substr(text.rfind('\n') + 1),
              "원본 용량: 2.0 KB | 예상 출력 용량: 1.0 KB | 적용 화질: 해당 없음 | "
              "예상 감소율: 50.0% | 색상: 212색 (점수 88.1)");
    // With the palette refused, the text gives the score that it would have had, 73.1, and leaves
    // out the 256 colours.
    result.palette = PaletteTry{256, 73.13, false};
    text = preview_info_text(result);
    EXPECT_EQ(text.substr(text.rfind('\n') + 1),
              "원본 용량: 2.0 KB | 예상 출력 용량: 1.0 KB | 적용 화질: 해당 없음 | "
              "예상 감소율: 50.0% | 색상: 원래 색상 유지 (줄이면 점수 73.1)");
    // Here the palette is not marked as kept, and larger decides the wording: the reason given is
    // the size, and the score of 91.04 does not appear at all.
    result.palette = PaletteTry{.colours = 128, .score = 91.04, .larger = true};
    text = preview_info_text(result);
    EXPECT_EQ(text.substr(text.rfind('\n') + 1),
              "원본 용량: 2.0 KB | 예상 출력 용량: 1.0 KB | 적용 화질: 해당 없음 | "
              "예상 감소율: 50.0% | 색상: 원래 색상 유지 (줄이면 더 큼)");
}

TEST(PreviewInfoText, LosslessShowsInPlaceOfTheQuality) {
    // The quality is empty here, as it is for an output without one, so the lossless flag has to
    // be looked at before the empty quality is put into words.
    PreviewResult result = figures(1000, 500, std::nullopt);
    result.lossless = true;
    const std::string text = preview_info_text(result);
    EXPECT_NE(text.find(" | 적용 화질: 무손실 | "), std::string::npos) << text;
}

// Where "용량 제한" ended ends the last line: the target, the quality and
// the bytes, and the resolution when it had to shrink.
TEST(PreviewInfoText, TheSizeLimitsOutcomeIsTold) {
    // 498,688 / 1024 is exactly 487.0 KB, and against 2,097,152 bytes it is a reduction of 76.2%.
    // The limit of 500 * 1024 bytes prints as 500.0 KB. The outcome repeats the quality and the
    // bytes since its sentence is made from its own fields.
    PreviewResult result = figures(2048 * 1024, 498'688, 72);
    result.size_limit = SizeLimitOutcome{.limit = 500 * 1024,
                                         .fits = true,
                                         .quality = 72,
                                         .resolution = {1440, 1080},
                                         .bytes = 498'688};
    std::string text = preview_info_text(result);
    EXPECT_EQ(text.substr(text.rfind('\n') + 1),
              "원본 용량: 2.0 MB | 예상 출력 용량: 487.0 KB | 적용 화질: 72 | 예상 감소율: 76.2% | "
              "목표 500.0 KB → 품질 72, 487.0 KB");
    // Only the resized flag brings the resolution into the text. The first check already had a
    // resolution of 1440x1080 in the outcome and did not show it.
    result.size_limit->resized = true;
    result.size_limit->resolution = {1296, 972};
    text = preview_info_text(result);
    // The search starts from the end, so this takes just the last part of the line, after the
    // final separator.
    EXPECT_EQ(text.substr(text.rfind(" | ") + 3), "목표 500.0 KB → 품질 72, 487.0 KB (1296x972)");
}

TEST(PreviewInfoText, SkipLargerNotesOnlyAnOutputThatWouldGrow) {
    // The note needs both the setting and an estimate strictly above the original: 1000 to 1000
    // gets none. The row 0 to 700 shows that the sizes are compared and not the reduction rate,
    // which is 0.0 for an empty original.
    const struct {
        std::int64_t original, estimate;
        bool skip_larger, noted;
    } cases[] = {
        {1000, 1125, true, true}, {1000, 1125, false, false}, {1000, 1000, true, false},
        {1000, 999, true, false}, {0, 700, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.original) + " -> " + std::to_string(c.estimate));
        // The plain text comes from the call without the flag, so a row without a note also proves
        // that passing the flag changes nothing else in the text.
        const std::string plain = preview_info_text(figures(c.original, c.estimate, 85));
        const std::string text =
            preview_info_text(figures(c.original, c.estimate, 85), c.skip_larger);
        EXPECT_EQ(text, c.noted ? plain + " | 원본보다 커서 건너뜀" : plain);
    }
}

// The format names are upper case, while the file name is printed as it stands: b.PNG keeps its
// own mix of cases and loses its folder.
TEST(PreviewInfoText, FormatsAreUpperCaseValues) {
    PreviewResult result = figures(10, 10, std::nullopt);
    result.original_format = OutputFormat::Png;
    result.output_format = OutputFormat::Jpg;
    result.path = path_from_utf8("/a/b.PNG");
    const std::string text = preview_info_text(result);
    EXPECT_NE(text.find("파일명: b.PNG\n원본 형식: PNG | 출력 형식: JPG\n"), std::string::npos)
        << text;
}

// ---------------------------------------------------------------- making a preview

ConversionSettings settings_for(ProcessMode mode, ResolutionPreset resolution,
                                QualityPreset quality, OutputFormat format) {
    ConversionSettings settings;
    settings.mode = mode;
    settings.resolution.preset = resolution;
    settings.quality = QualitySettings::of(quality, 85);
    settings.output_format = format;
    return settings;
}

class CreatePreview : public ::testing::Test {
  protected:
    // gtest builds a new fixture object for each test, so files written by one test are not seen
    // by the next one.
    TempDir dir;
};

// A limit that cannot be met shows in the preview as the row tells it.
TEST_F(CreatePreview, ALimitNotMetIsToldInKorean) {
    // Noise hardly compresses, so 200x150 pixels of it cannot be brought under 1 KB by lowering
    // the quality.
    test::write_file(dir / "noise.png",
                     test::encode_as(*test::make_noise(PixelLayout::Rgb, 200, 150), "PNG"));
    ConversionSettings s;
    s.mode = ProcessMode::Both;
    s.size_limit = {true, 1, SizeUnit::Kb, false};
    try {
        create_preview(dir / "noise.png", s);
        // ADD_FAILURE records the failure without leaving the test. An exception of another type
        // is not caught below and fails the test as well.
        ADD_FAILURE() << "no failure";
    } catch (const InvalidValueError& e) {
        // A reverse search limited to position 0 finds the text only at the very start, so this is
        // a prefix check. The rest of the message holds the smallest size that was reached, which
        // depends on the encoder and is not pinned.
        EXPECT_EQ(std::string(e.what()).rfind("용량 제한 1.0 KB에 맞출 수 없습니다 (가장 작게 ", 0),
                  0u)
            << e.what();
    }
}

TEST_F(CreatePreview, PngOutputHasNoQualityAndAnExactEstimate) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 640, 480);
    // A quality of Low is set on purpose of the case: a PNG output must ignore it and report no
    // applied quality. The 640x480 source lies inside the Fhd bounds and keeps its size.
    const auto settings = settings_for(ProcessMode::Both, ResolutionPreset::Fhd, QualityPreset::Low,
                                       OutputFormat::Png);

    PreviewResult result = create_preview(path, settings);

    EXPECT_EQ(result.path, path);
    EXPECT_EQ(result.original_format, OutputFormat::Jpg);
    EXPECT_EQ(result.output_format, OutputFormat::Png);
    EXPECT_FALSE(result.applied_quality.has_value());
    EXPECT_EQ(result.original_resolution, (PixelSize{640, 480}));
    EXPECT_EQ(result.output_resolution, (PixelSize{640, 480}));
    EXPECT_EQ(result.original_size, static_cast<std::int64_t>(fs::file_size(path)));
    ASSERT_TRUE(result.converted_image);
    EXPECT_EQ(result.converted_image->layout(), PixelLayout::Rgb);
    // The estimate is the length of a real encoding. Encoding the converted image again with the
    // same PNG options has to give the same number of bytes, so these options must follow the ones
    // the conversion uses for PNG.
    EXPECT_EQ(result.estimated_output_size,
              static_cast<std::int64_t>(
                  encode_image(*result.converted_image,
                               PngEncodeOptions{
                                   .optimize = true, .palette = true, .clean_transparent = true})
                      .size()));
    EXPECT_NE(preview_info_text(result).find("적용 화질: 해당 없음 |"), std::string::npos);
}

TEST_F(CreatePreview, ResizeOnlyWithJpegOutputShowsNoQuality) {
    const auto path = dir / "wide.png";
    test::write_image(path, "PNG", 2000, 1000, PixelLayout::Rgba);
    // The mode is Resize, so the preset Best must have no effect, neither on the text nor on the
    // bytes. 2000x1000 is scaled by 1280 / 2000 = 0.64 to 1280x640.
    const auto settings = settings_for(ProcessMode::Resize, ResolutionPreset::Hd,
                                       QualityPreset::Best, OutputFormat::Jpg);

    PreviewResult result = create_preview(path, settings);

    EXPECT_EQ(result.original_format, OutputFormat::Png);
    EXPECT_EQ(result.output_format, OutputFormat::Jpg);
    EXPECT_FALSE(result.applied_quality.has_value());
    EXPECT_EQ(result.original_resolution, (PixelSize{2000, 1000}));
    EXPECT_EQ(result.output_resolution, (PixelSize{1280, 640}));
    // The source keeps its alpha; the right-hand image is flattened for JPEG.
    EXPECT_EQ(result.original_image->layout(), PixelLayout::Rgba);
    EXPECT_EQ(result.converted_image->layout(), PixelLayout::Rgb);
    EXPECT_EQ(result.converted_image->width(), 1280);
    EXPECT_EQ(result.converted_image->height(), 640);
    // The encoder still runs at its default quality.
    const JpegEncodeOptions jpeg{.quality = 85, .optimize = true, .progressive = true};
    // Comparing with an encoding at 85 shows which quality was really used, though none is
    // reported. Had Best been passed on to the encoder, the sizes would differ.
    EXPECT_EQ(result.estimated_output_size,
              static_cast<std::int64_t>(encode_image(*result.converted_image, jpeg).size()));
    EXPECT_NE(preview_info_text(result).find("적용 화질: 해당 없음 |"), std::string::npos);
}

// What the preview promises is what the batch writes, byte for byte in size.
TEST_F(CreatePreview, EstimateMatchesTheBatchOutput) {
    struct Case {
        const char* name;
        const char* format;
        PixelLayout layout;
        // Between them the cases cover a changed and a kept format, alpha, a resize and the
        // quality-only mode. The width and height come last with defaults, so a row names them
        // only when it needs another size.
        ConversionSettings settings;
        int width = 1600;
        int height = 900;
    };
    const Case cases[] = {
        // Large enough for the batch to decode it at half scale.
        {"big.jpg", "JPEG", PixelLayout::Rgb,
         settings_for(ProcessMode::Both, ResolutionPreset::Hd, QualityPreset::High,
                      OutputFormat::Webp),
         3400, 1900},
        {"a.jpg", "JPEG", PixelLayout::Rgb,
         settings_for(ProcessMode::Both, ResolutionPreset::Hd, QualityPreset::High,
                      OutputFormat::Webp)},
        {"b.png", "PNG", PixelLayout::Rgba,
         settings_for(ProcessMode::Quality, ResolutionPreset::Fhd, QualityPreset::Low,
                      OutputFormat::Keep)},
        {"c.webp", "WEBP", PixelLayout::Rgb,
         settings_for(ProcessMode::Both, ResolutionPreset::Hd, QualityPreset::Normal,
                      OutputFormat::Jpg)},
#ifdef TARNWICK_WITH_HEIF
        {"d.jpg", "JPEG", PixelLayout::Rgb,
         settings_for(ProcessMode::Both, ResolutionPreset::Hd, QualityPreset::Recommended,
                      OutputFormat::Avif)},
        // Alpha, kept as AVIF.
        {"e.avif", "AVIF", PixelLayout::Rgba,
         settings_for(ProcessMode::Both, ResolutionPreset::Hd, QualityPreset::High,
                      OutputFormat::Keep),
         900, 600},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = dir / c.name;
        test::write_image(source, c.format, c.width, c.height, c.layout);
        const PreviewResult result = create_preview(source, c.settings);
        // The same preview is made once more through an empty cache, because the cached path has
        // to give the batch's size too and not just agree with itself.
        PreviewCache cache;
        const PreviewResult cached = create_preview(source, c.settings, &cache);
        EXPECT_EQ(cached.estimated_output_size, result.estimated_output_size);
        const auto output = dir / (std::string("out_") + c.name);
        const ConversionResult written = convert_file(source, output, c.settings);
        // The output path is read further down through an optional, so the conversion has to be
        // known as done first. On a failure the test stops here and shows the converter's own
        // message.
        ASSERT_EQ(written.status, ProcessingStatus::Done) << written.error_message;
        EXPECT_EQ(result.estimated_output_size, written.output_size);
        // The size is checked twice: the number the converter reports, and the length of the file
        // on disk at the path it reports.
        EXPECT_EQ(result.estimated_output_size,
                  static_cast<std::int64_t>(fs::file_size(*written.output_path)));
        EXPECT_EQ(result.output_resolution, written.output_resolution);
        EXPECT_EQ(result.applied_quality, written.applied_quality);
    }
}

TEST_F(CreatePreview, EstimateCountsTheMetadataTheBatchWouldWrite) {
    const auto source = dir / "phone.jpg";
    EmbeddedMetadata embed;
    // All three kinds of metadata are embedded in the source, so leaving out any of them in the
    // estimate makes it fall short of the written file.
    embed.icc = test::icc_profile(test::Profile::DisplayP3);
    embed.exif = test::camera_exif(1);
    embed.xmp = std::string(3000, 'x');
    test::write_file(source, encode_image(*test::make_gradient(PixelLayout::Rgb, 800, 600),
                                          JpegEncodeOptions{}, embed));
    // One cache for both: an estimate without the metadata must not be
    // taken for one with it.
    PreviewCache cache;
    std::int64_t sizes[2] = {};
    // The order matters. The second round would fail if the estimate without metadata were reused
    // for the one with it, and the third round covers the opposite mix-up.
    for (const bool keep : {false, true, false}) {
        SCOPED_TRACE(keep ? "kept" : "left out");
        auto settings = settings_for(ProcessMode::Both, ResolutionPreset::Hd,
                                     QualityPreset::Recommended, OutputFormat::Webp);
        settings.keep_metadata = keep;
        const PreviewResult result = create_preview(source, settings, &cache);
        const auto output = dir / (keep ? "kept.webp" : "dropped.webp");
        // The third round writes dropped.webp again, so the first round's file is removed to let
        // each conversion begin without an output in place. Removing a file that does not exist is
        // no error.
        fs::remove(output);
        const ConversionResult written = convert_file(source, output, settings);
        ASSERT_EQ(written.status, ProcessingStatus::Done) << written.error_message;
        EXPECT_EQ(result.estimated_output_size, written.output_size);
        // The bool is the index: false fills sizes[0] and true fills sizes[1]. The third round
        // overwrites sizes[0] with a value that has to be the same.
        sizes[keep] = result.estimated_output_size;
    }
    // The xmp text alone has 3000 bytes and is stored as it is, so a gap above 3000 means that
    // more than the xmp was counted.
    EXPECT_GT(sizes[1], sizes[0] + 3000);
}

#ifdef TARNWICK_WITH_HEIF
// An AVIF source is kept as AVIF; a HEIC one becomes JPG (below).
TEST_F(CreatePreview, AvifIsKeptAsAvif) {
    const auto path = dir / "photo.avif";
    test::write_image(path, "AVIF", 320, 240);
    const PreviewResult result =
        create_preview(path, settings_for(ProcessMode::Both, ResolutionPreset::Fhd,
                                          QualityPreset::Recommended, OutputFormat::Keep));
    EXPECT_EQ(result.original_format, OutputFormat::Avif);
    EXPECT_EQ(result.output_format, OutputFormat::Avif);
    // Keep resolves to AVIF and the Recommended preset then applies its 85, so a kept format is
    // encoded anew and not copied.
    EXPECT_EQ(result.applied_quality, 85);
    EXPECT_NE(preview_info_text(result).find("원본 형식: AVIF | 출력 형식: AVIF"),
              std::string::npos)
        << preview_info_text(result);
}

TEST_F(CreatePreview, HeifShowsItsOwnFormatNameAndKeepBecomesJpg) {
    const auto path = dir / "phone.heic";
    test::write_file(path, test::heif_file(*test::make_gradient(PixelLayout::Rgb, 320, 240), 1));
    const PreviewResult result =
        create_preview(path, settings_for(ProcessMode::Both, ResolutionPreset::Fhd,
                                          QualityPreset::Recommended, OutputFormat::Keep));
    // The source's format cannot be given as an OutputFormat, so the field is empty, yet the text
    // still has to name HEIF. Keep then has no format to keep and ends at JPG.
    EXPECT_EQ(result.original_format, std::nullopt);
    EXPECT_EQ(result.output_format, OutputFormat::Jpg);
    EXPECT_NE(preview_info_text(result).find("원본 형식: HEIF | 출력 형식: JPG"), std::string::npos)
        << preview_info_text(result);
}
#endif

TEST_F(CreatePreview, ImagesOutliveTheFile) {
    const auto path = dir / "gone.webp";
    test::write_image(path, "WEBP", 300, 200);
    PreviewResult result =
        create_preview(path, settings_for(ProcessMode::Quality, ResolutionPreset::Hd,
                                          QualityPreset::Normal, OutputFormat::Webp));
    // The file goes away before the images are looked at. The checks below hold only if the result
    // owns its decoded pixels and reads nothing from the file later.
    fs::remove(path);
    ASSERT_TRUE(result.original_image && result.converted_image);
    EXPECT_EQ(result.original_format, OutputFormat::Webp);
    EXPECT_EQ(result.applied_quality, 80);
    EXPECT_EQ(result.converted_image->width(), 300);
    EXPECT_FALSE(result.converted_image->released());
    // 300 * 200 pixels at 3 bytes each, 180,000 bytes: the full decode is held, not a reduced one.
    EXPECT_EQ(result.original_image->byte_size(), 300u * 200u * 3u);
}

TEST_F(CreatePreview, CloseLetsGoOfBothImages) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 320, 240);
    PreviewResult result =
        create_preview(path, settings_for(ProcessMode::Both, ResolutionPreset::Fhd,
                                          QualityPreset::Recommended, OutputFormat::Png));
    // Weak pointers watch the images without keeping them alive. No cache is passed here, so after
    // close() no owner may be left. With a cache the source would live on, as the cache tests
    // further down show.
    std::weak_ptr<RasterImage> original = result.original_image;
    std::weak_ptr<RasterImage> converted = result.converted_image;
    result.close();
    EXPECT_FALSE(result.original_image);
    EXPECT_FALSE(result.converted_image);
    EXPECT_TRUE(original.expired());
    EXPECT_TRUE(converted.expired());
}

TEST_F(CreatePreview, LoadingErrorsPassUnchanged) {
    const auto settings = ConversionSettings{};
    const auto missing = dir / "missing.jpg";
    try {
        // Only NotFoundError is caught. Its text is compared in full, so a preview that wrapped
        // the loader's error or added words to it would fail here.
        create_preview(missing, settings);
        FAIL() << "no error";
    } catch (const NotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "Image file not found: " + path_text(missing));
    }

    const auto psd = dir / "layers.psd";
    test::write_file(psd, "8BPS not really");
    // A .psd is turned down with InvalidValueError, not with the ImageLoadError that the damaged
    // JPEG below gives. Callers can tell the two apart by type.
    EXPECT_THROW(create_preview(psd, settings), InvalidValueError);

    const auto truncated = dir / "truncated_half.jpg";
    const auto bytes = test::encode_as(*test::make_gradient(PixelLayout::Rgb, 200, 200), "JPEG");
    // Keeping the first half of a valid JPEG must end in an error and not in a picture with its
    // lower part missing.
    test::write_file(truncated,
                     std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    EXPECT_THROW(create_preview(truncated, settings), ImageLoadError);
}

// ---------------------------------------------------------------- the first picture

TEST(GlanceScale, LargestReductionThatStillCoversTheCanvas) {
    // Makes the header of a baseline JPEG with nothing but the fields the scale depends on. No
    // file is needed, because glance_scale works from the header alone.
    const auto jpeg = [](int width, int height, std::optional<int> orientation = std::nullopt) {
        ImageHeader header;
        header.format = ImageFormat::Jpeg;
        header.width = width;
        header.height = height;
        header.orientation = orientation;
        return header;
    };
    ImageHeader png = jpeg(5640, 3172);
    png.format = ImageFormat::Png;
    ImageHeader progressive = jpeg(5640, 3172);
    progressive.progressive = true;
    // The reduced picture must reach the fitted size on both sides. The turned photo fits 430x1400
    // at 406x722, and its eighth is 397 wide, so it needs 1/4; without the turn 1/8 would do. For
    // a progressive JPEG an eighth is accepted up to twice its size: 705 * 2 = 1410 covers 860,
    // but not the 1576 of the maximised window, where the ordinary rule gives 1/2.
    const struct {
        const char* name;
        ImageHeader header;
        PixelSize canvas;
        int scale;
    } cases[] = {
        // 5640x3172 shows as 406x228 on the first canvas: 1/8 (705x397) covers it.
        {"photo_first_canvas", jpeg(5640, 3172), {430, 540}, 8},
        // A maximised window shows 1576x886: 1/4 (1410 wide) falls short.
        {"photo_wide_canvas", jpeg(5640, 3172), {1600, 1000}, 2},
        {"photo_canvas_larger_than_the_image", jpeg(5640, 3172), {6000, 4000}, 1},
        // Turned upright first: 3172x5640 in a tall canvas needs more height.
        {"turned_photo", jpeg(5640, 3172, 6), {430, 1400}, 4},
        {"small_image_at_its_own_size", jpeg(300, 200), {430, 540}, 1},
        {"png_never_scales", png, {430, 540}, 1},
        // The comparison's first size shows 860x484: a progressive photo's
        // partial 1/8 (705x397) is enough for the moment, a baseline one's 1/4.
        {"progressive_photo_partial_glance", progressive, {884, 508}, 8},
        {"baseline_photo_same_view", jpeg(5640, 3172), {884, 508}, 4},
        // Maximised, even twice the eighth falls short: the whole-scan rule.
        {"progressive_photo_maximised", progressive, {1600, 1000}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(glance_scale(c.header, c.canvas), c.scale);
    }
}

// The first picture comes from a reduced decode large enough for the canvas,
// with the figures of the whole file; a PNG's decode serves the figures too,
// a progressive JPEG's partial glance never does.
TEST(PreviewOriginal, ReducedPictureWithTheFiguresOfTheWholeFile) {
    TempDir dir;
    const auto path = dir / "turned.jpg";
    // The stored picture is 1600x1000. Orientation 6 turns it by a quarter, so its upright size,
    // which the preview has to report, is 1000x1600.
    const ImagePtr image = test::make_gradient(PixelLayout::Rgb, 1600, 1000);
    test::write_file(
        path, test::jpeg_with_exif(
                  encode_image(*image, JpegEncodeOptions{.quality = 85, .progressive = true}),
                  test::exif_with_orientation(6)));
    PreviewCache cache;
    const PreviewOriginal original = preview_original(path, {200, 200}, &cache);
    EXPECT_EQ(original.format, OutputFormat::Jpg);
    EXPECT_EQ(original.resolution, (PixelSize{1000, 1600}));
    EXPECT_EQ(original.file_size, static_cast<std::int64_t>(fs::file_size(path)));
    // 1000x1600 shows as 110x176: the 1/8 decode, turned upright.
    ASSERT_TRUE(original.image);
    // An eighth of the stored 1600x1000 is 200x125, and turned upright it is 125x200. The reported
    // resolution above stays that of the whole file.
    EXPECT_EQ(original.image->width(), 125);
    EXPECT_EQ(original.image->height(), 200);
    EXPECT_EQ(cache.loads(), 1);

    // The figures need the complete decode: a second one, then both are held.
    const ConversionSettings settings;
    const PreviewResult result = create_preview(path, settings, &cache);
    EXPECT_EQ(result.original_resolution, original.resolution);
    EXPECT_EQ(cache.loads(), 2);
    // Both calls are repeated after both decodes have been made. The count stays at 2 only if the
    // glance and the complete decode are held side by side, neither pushing out the other.
    preview_original(path, {200, 200}, &cache);
    create_preview(path, settings, &cache);
    EXPECT_EQ(cache.loads(), 2);

    const auto png = dir / "flat.png";
    test::write_image(png, "PNG", 640, 480);
    PreviewCache png_cache;
    const PreviewOriginal png_original = preview_original(png, {200, 200}, &png_cache);
    const PreviewResult png_result = create_preview(png, settings, &png_cache);
    // A PNG is never decoded at a reduced scale, so the glance is already the complete picture.
    // One load serves both calls, and the result shares the very same image object.
    EXPECT_EQ(png_cache.loads(), 1);
    EXPECT_EQ(png_result.original_image, png_original.image);
}

TEST(PreviewOriginal, ErrorsAreTheLoaders) {
    TempDir dir;
    const auto missing = dir / "missing.jpg";
    PreviewCache cache;
    EXPECT_THROW(preview_original(missing, {200, 200}, &cache), NotFoundError);
    const auto garbage = dir / "garbage.png";
    // The name says PNG but the content does not, so the error comes from trying to decode and not
    // from the extension.
    test::write_file(garbage, "not an image at all");
    EXPECT_THROW(preview_original(garbage, {200, 200}, &cache), ImageLoadError);
}

// ---------------------------------------------------------------- two halves

// The pictures come without any encoding; the figures made from them are
// exactly a whole preview's, and their decoded bytes are the batch's output
// as any viewer decodes it.
TEST_F(CreatePreview, PicturesThenFiguresEqualAWholePreview) {
    const auto path = dir / "photo.png";
    // Noise makes a lossy encoder change many pixels, so decoded bytes taken from the wrong
    // encoding would not pass for the right ones.
    test::write_file(path, test::encode_as(*test::make_noise(PixelLayout::Rgb, 320, 240), "PNG"));
    // The last case uses Auto, where the quality is searched by measuring. The two halves must
    // reach the same outcome there as a whole preview does.
    struct Case {
        const char* name;
        OutputFormat format;
        QualityPreset quality;
    } cases[] = {{"webp", OutputFormat::Webp, QualityPreset::Low},
                 {"jpg", OutputFormat::Jpg, QualityPreset::High},
                 {"png", OutputFormat::Png, QualityPreset::Recommended},
                 {"auto_webp", OutputFormat::Webp, QualityPreset::Auto}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto settings =
            settings_for(ProcessMode::Both, ResolutionPreset::Hd, c.quality, c.format);
        // A new cache per case keeps the counts below exact: one load, and no estimates yet.
        PreviewCache cache;
        const PreviewPictures pictures = preview_pictures(path, settings, cache);
        EXPECT_EQ(cache.loads(), 1);
        EXPECT_EQ(cache.estimates().size(), 0u);  // nothing encoded yet
        ASSERT_TRUE(pictures.original_image && pictures.converted_image && pictures.header);
        EXPECT_EQ(pictures.plan.output_format, c.format);
        EXPECT_EQ(pictures.original_size, static_cast<std::int64_t>(fs::file_size(path)));

        // The estimates are kept apart from the cache here, which shows that the second half needs
        // just the pictures, the settings and somewhere to remember its measurements.
        PreviewEstimates estimates;
        const PreviewResult figures = preview_figures(pictures, settings, &estimates);
        const PreviewResult whole = create_preview(path, settings);
        EXPECT_EQ(preview_info_text(figures), preview_info_text(whole));
        // The same object is handed on, not an equal copy, so the figures describe exactly the
        // picture that is already on screen.
        EXPECT_EQ(figures.converted_image, pictures.converted_image);
        EXPECT_EQ(cache.loads(), 1);  // the figures read no file

        // The batch's own path is run independently, so the comparison does not rest on anything
        // the preview computed.
        const PreparedConversion batch = prepare_conversion(path, settings);
        ASSERT_EQ(static_cast<std::size_t>(figures.estimated_output_size), batch.encoded.size());
        const ImagePtr written = decode_image(batch.encoded);
        ASSERT_TRUE(figures.decoded_image);
        // The sizes have to agree before memcmp, which reads the same number of bytes from both
        // images.
        ASSERT_EQ(figures.decoded_image->byte_size(), written->byte_size());
        EXPECT_EQ(std::memcmp(figures.decoded_image->data(), written->data(), written->byte_size()),
                  0);
    }
}

// A lossy output decodes to other pixels than the encoder was given; a PNG
// to the very same ones.
TEST_F(CreatePreview, DecodedImageIsWhatTheOutputShows) {
    const auto path = dir / "noise.png";
    test::write_file(path, test::encode_as(*test::make_noise(PixelLayout::Rgb, 200, 150), "PNG"));
    ConversionSettings lossy = settings_for(ProcessMode::Quality, ResolutionPreset::Hd,
                                            QualityPreset::Low, OutputFormat::Webp);
    const PreviewResult webp = create_preview(path, lossy);
    ASSERT_EQ(webp.decoded_image->byte_size(), webp.converted_image->byte_size());
    // The pixels must differ. If the preview showed the picture that went into the encoder, its
    // losses would stay hidden, and this check would fail.
    EXPECT_NE(std::memcmp(webp.decoded_image->data(), webp.converted_image->data(),
                          webp.converted_image->byte_size()),
              0);

    ConversionSettings png = lossy;
    png.output_format = OutputFormat::Png;
    const PreviewResult lossless = create_preview(path, png);
    // The decoder may hand back the PNG in another layout than the one that was encoded. Bringing
    // it to Rgb first makes the comparison one of pixels and not of storage.
    const ImagePtr decoded = convert_layout(*lossless.decoded_image, PixelLayout::Rgb);
    ASSERT_EQ(decoded->byte_size(), lossless.converted_image->byte_size());
    EXPECT_EQ(std::memcmp(decoded->data(), lossless.converted_image->data(), decoded->byte_size()),
              0);
}

// Going back to a setting already measured neither encodes nor decodes: the
// very decoded image comes back. An entry whose transformed image is gone is
// never found again.
TEST_F(CreatePreview, EstimatesKeepTheDecodedBytesOfAnEncoding) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 800, 600);
    const auto high = settings_for(ProcessMode::Both, ResolutionPreset::Hd, QualityPreset::High,
                                   OutputFormat::Webp);
    auto low = high;
    low.quality = QualitySettings::of(QualityPreset::Low, 85);
    PreviewCache cache;
    const PreviewResult first = create_preview(path, high, &cache);
    const PreviewResult other = create_preview(path, low, &cache);
    const PreviewResult again = create_preview(path, high, &cache);
    // High, low and high again make three previews, and only the third finds its estimate. Two
    // hits would mean that low had been answered with high's figures.
    EXPECT_EQ(cache.estimate_hits(), 1);
    // Pointers are compared, not pixels: the same object proves that nothing was decoded a second
    // time.
    EXPECT_EQ(again.decoded_image, first.decoded_image);
    EXPECT_NE(other.decoded_image, first.decoded_image);
    EXPECT_EQ(again.estimated_output_size, first.estimated_output_size);

    // From here on the store is tested alone, with a made-up size of 123, so that a found entry
    // can be told from a computed one.
    PreviewEstimates estimates;
    ConversionPlan plan;
    // The encoder's options are part of what an entry is found by, next to the image and the
    // metadata setting. The plan is changed one field at a time below and set back after each
    // check.
    plan.encoder = encoder_options_for(OutputFormat::Webp, 80);
    ImagePtr image = test::make_gradient(PixelLayout::Rgb, 20, 10);
    estimates.remember(image, plan, {123, test::make_gradient(PixelLayout::Rgb, 20, 10)});
    ASSERT_TRUE(estimates.find(image, plan));
    EXPECT_EQ(estimates.find(image, plan)->size, 123);
    plan.keep_metadata = true;  // other bytes beside the pixels
    EXPECT_FALSE(estimates.find(image, plan));
    plan.keep_metadata = false;
    // With a measured quality the plan does not say which encoding will come out, so an entry that
    // would otherwise match must not be returned.
    plan.measured_quality = true;  // searched anew every time
    EXPECT_FALSE(estimates.find(image, plan));
    plan.measured_quality = false;
    const ImagePtr same_pixels = image->copy();
    EXPECT_FALSE(estimates.find(same_pixels, plan));  // another image, however alike
    // This was the only strong owner, so the image is destroyed. The store must not keep the image
    // alive itself, or the count below would be 2.
    image.reset();
    estimates.remember(same_pixels, plan, {5, test::make_gradient(PixelLayout::Rgb, 20, 10)});
    EXPECT_EQ(estimates.size(), 1u);  // the one whose image went is dropped
}

// With settings, the glance also tells the output's size as the conversion
// plans it, before the figures: a JPEG's from its header, a PNG's from its pixels.
TEST(PreviewOriginal, TellsThePlannedOutputSize) {
    TempDir dir;
    test::write_image(dir / "wide.jpg", "JPEG", 2000, 1000);
    test::write_image(dir / "wide.png", "PNG", 2000, 1000);
    // The canvas of 400x300 leaves 376x276, so the JPEG can be shown from a reduced decode. The
    // planned size still has to start from the full 2000x1000: times 0.64, that is 1280x640.
    const auto settings = settings_for(ProcessMode::Both, ResolutionPreset::Hd,
                                       QualityPreset::Recommended, OutputFormat::Jpg);
    for (const char* name : {"wide.jpg", "wide.png"}) {
        SCOPED_TRACE(name);
        PreviewCache cache;
        const PreviewOriginal glance = preview_original(dir / name, {400, 300}, &cache, settings);
        EXPECT_EQ(glance.planned_size, (PixelSize{1280, 640}));
        EXPECT_EQ(glance.planned_size, create_preview(dir / name, settings).output_resolution);
    }
    PreviewCache cache;
    // Without settings there is nothing to plan with, so the size stays empty and is not given as
    // zero or as the source's own.
    EXPECT_FALSE(preview_original(dir / "wide.jpg", {400, 300}, &cache).planned_size);
}

// Only the file name is shown, without its folder, and the reason is passed on word for word after
// the fixed label.
TEST(PreviewFailureText, NamesTheFileAndTheReason) {
    EXPECT_EQ(preview_failure_text(path_from_utf8("/photos/잘린.jpg"), "Failed to load image file"),
              "파일명: 잘린.jpg\n미리보기 실패: Failed to load image file");
}

// ---------------------------------------------------------------- comparison

TEST(DisplayPictureLevels, HalveDownToTheSmallestLevel) {
    // A level is halved while either side is above 256, with odd sizes rounded up: 257x129 still
    // gives 129x65, and there it stops. A picture of 256x100 is left as one level. Layouts that
    // cannot be drawn directly are converted first, so all levels of a picture share one layout.
    struct Case {
        const char* name;
        PixelLayout layout;
        PixelSize size;
        std::vector<PixelSize> levels;
        PixelLayout shown;
    } cases[] = {
        {"small_is_one_level", PixelLayout::Rgb, {256, 100}, {{256, 100}}, PixelLayout::Rgb},
        {"odd_sizes_round_up",
         PixelLayout::Rgba,
         {1025, 513},
         {{1025, 513}, {513, 257}, {257, 129}, {129, 65}},
         PixelLayout::Rgba},
        {"tall_grey",
         PixelLayout::Grey,
         {100, 600},
         {{100, 600}, {50, 300}, {25, 150}},
         PixelLayout::Grey},
        {"grey_alpha_as_rgba", PixelLayout::GreyAlpha, {40, 30}, {{40, 30}}, PixelLayout::Rgba},
        {"cmyk_as_rgb", PixelLayout::Cmyk, {300, 30}, {{300, 30}, {150, 15}}, PixelLayout::Rgb},
        {"palette_as_rgb", PixelLayout::Palette, {16, 4}, {{16, 4}}, PixelLayout::Rgb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImagePtr image = test::make_gradient(c.layout, c.size.width, c.size.height);
        const DisplayPicture picture = display_picture(image);
        ASSERT_EQ(picture.levels.size(), c.levels.size());
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            EXPECT_EQ((PixelSize{picture.levels[i]->width(), picture.levels[i]->height()}),
                      c.levels[i])
                << "level " << i;
            EXPECT_EQ(picture.levels[i]->layout(), c.shown);
        }
        // A layout drawn as it is is shown without a copy.
        const bool as_is = c.layout == c.shown;
        // Sharing the object is required exactly when the layout needs no conversion. The check
        // works both ways: a needless copy fails it, and so does a converted layout that hands
        // back its source.
        EXPECT_EQ(picture.levels[0] == image, as_is);
    }
    // No image is a valid input and gives a picture without levels, so a caller can ask empty()
    // and need not check the pointer first.
    EXPECT_TRUE(display_picture(nullptr).empty());
}

TEST(DisplayPictureLevels, HalvingAveragesAndIgnoresHiddenColour) {
    // RGB: the mean of each 2x2 block; the odd last column is its own neighbour.
    const ImagePtr rgb = RasterImage::create(PixelLayout::Rgb, 3, 2);
    // The first block's red values are 0, 30, 3 and 33: 66 / 4 = 16.5, rounded up to 17. The last
    // column has no neighbour, so its two pixels count twice: red is (200 + 100) / 2 = 150 and
    // blue 127.5, which becomes 128. Halves go up here, unlike in the fitted size.
    const std::uint8_t values[] = {0, 10, 20, 30, 40, 50, 200, 0, 0,
                                   3, 13, 23, 33, 43, 53, 100, 0, 255};
    // The values are copied in one piece, which relies on rows of 9 bytes following each other
    // without padding.
    std::memcpy(rgb->data(), values, sizeof values);
    const ImagePtr half = halve_for_display(*rgb);
    ASSERT_EQ(half->width(), 2);
    ASSERT_EQ(half->height(), 1);
    const std::uint8_t expected[] = {17, 27, 37, 150, 0, 128};
    EXPECT_EQ(std::memcmp(half->data(), expected, sizeof expected), 0);

    // RGBA: a transparent pixel's colour adds nothing, so a cleaned
    // (black) transparent neighbour does not darken the visible one.
    const ImagePtr rgba = RasterImage::create(PixelLayout::Rgba, 2, 2);
    // Two visible pixels and two clear black ones. Weighted by alpha the red is 200 * 510 / 510 =
    // 200, where a plain mean would darken it to 100. The alpha itself is the plain mean: 510 / 4
    // = 127.5, rounded to 128.
    const std::uint8_t pixels[] = {200, 100, 50, 255, 0, 0, 0, 0, 0, 0, 0, 0, 200, 100, 50, 255};
    std::memcpy(rgba->data(), pixels, sizeof pixels);
    const ImagePtr blended = halve_for_display(*rgba);
    const std::uint8_t mixed[] = {200, 100, 50, 128};
    EXPECT_EQ(std::memcmp(blended->data(), mixed, sizeof mixed), 0);
    // With four clear pixels the weights add up to zero, so this covers the case where a weighted
    // mean has nothing to divide by. No pixels are written, so the check counts on a new image
    // starting with an alpha of 0.
    const ImagePtr clear = RasterImage::create(PixelLayout::Rgba, 2, 2);
    EXPECT_EQ(halve_for_display(*clear)->data()[3], 0);
}

TEST(ComparisonLabels, SayWhatEachSideIs) {
    // The expectation uses format_file_size itself, so this pins the wording around the size and
    // not the way sizes are written.
    EXPECT_EQ(original_label_text(3'879'731), "원본 " + format_file_size(3'879'731));
    struct Case {
        const char* name;
        OutputFormat format;
        std::optional<int> quality;
        bool lossless;
        std::optional<std::int64_t> size;
        std::string expected;
    } cases[] = {
        {"lossy_webp", OutputFormat::Webp, 75, false, 30'822, "결과 WEBP 75 · "},
        {"jpg", OutputFormat::Jpg, 90, false, 2'000'000, "결과 JPG 90 · "},
        {"png_has_no_quality", OutputFormat::Png, std::nullopt, false, 1'200'000, "결과 PNG · "},
        {"lossless_webp", OutputFormat::Webp, std::nullopt, true, 30'822, "결과 WEBP 무손실 · "},
        {"not_measured_yet", OutputFormat::Webp, 85, false, std::nullopt,
         "결과 WEBP 85 · 계산 중…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected = c.expected;
        // A case without a size already carries its complete text, with the words for a
        // calculation still running in place of the bytes.
        if (c.size) expected += format_file_size(*c.size);
        EXPECT_EQ(result_label_text(c.format, c.quality, c.lossless, c.size), expected);
    }
    // One label is written out in full, so that a change in the size's format shows as well:
    // 30,822 / 1024 = 30.099, shown as 30.1 KB.
    EXPECT_EQ(result_label_text(OutputFormat::Webp, 75, false, 30'822), "결과 WEBP 75 · 30.1 KB");

    PreviewResult result;
    result.output_format = OutputFormat::Jpg;
    result.applied_quality = 72;
    result.estimated_output_size = 498'688;
    // The overload for a whole result must take the format, the quality and the estimated size
    // from it and give the same text as the longer call.
    EXPECT_EQ(result_label_text(result), "결과 JPG 72 · " + format_file_size(498'688));
}

TEST(ZoomSteps, WheelNotchesGoFromStepToStep) {
    // A zoom between two steps goes to the nearest one in the direction of the wheel: 0.41 goes in
    // to 1/2 and out to 1/3. A value within rounding of a step counts as that step, so
    // 0.4999999999 goes on to 2/3 and does not spend a notch on reaching 0.5. Below the smallest
    // step, going out must not enlarge the picture, so 0.05 stays. Without a notch 0.7 is returned
    // as it is and not moved to a step.
    struct Case {
        const char* name;
        double zoom;
        int notches;
        double expected;
    } cases[] = {
        {"in_from_100", 1.0, 1, 1.5},
        {"out_from_100", 1.0, -1, 2.0 / 3},
        {"two_in", 1.0, 2, 2.0},
        {"fitted_in_goes_to_next_step", 0.41, 1, 0.5},
        {"fitted_out_goes_to_step_below", 0.41, -1, 1.0 / 3},
        {"almost_a_step_counts_as_it", 0.4999999999, 1, 2.0 / 3},
        {"top_stays", 8.0, 1, 8.0},
        {"many_in_stop_at_8", 1.0, 40, 8.0},
        {"many_out_stop_at_an_eighth", 1.0, -40, 0.125},
        {"fitted_below_the_steps_stays_going_out", 0.05, -1, 0.05},
        {"fitted_below_the_steps_goes_in_to_an_eighth", 0.05, 1, 0.125},
        {"no_notch", 0.7, 0, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(next_zoom_step(c.zoom, c.notches), c.expected);
    }
}

TEST(ZoomSteps, TextHasAtMostOneDecimal) {
    // Rounding to one decimal comes first and dropping a zero decimal second: 0.9999 is 99.99,
    // rounds to 100.0 and is written as 100%.
    struct Case {
        double zoom;
        const char* text;
    } cases[] = {{1.0, "100%"},    {0.125, "12.5%"},  {1.0 / 3, "33.3%"}, {2.0 / 3, "66.7%"},
                 {8.0, "800%"},    {1.5, "150%"},     {0.4167, "41.7%"},  {0.066, "6.6%"},
                 {0.9999, "100%"}, {1.0 / 6, "16.7%"}};
    for (const Case& c : cases) EXPECT_EQ(zoom_text(c.zoom), c.text) << c.zoom;
}

// ---------------------------------------------------------------- cache

class PreviewCacheTest : public ::testing::Test {
  protected:
    TempDir dir;
    // The cache is new for each test, so its counters start from zero and the tests can state
    // exact totals.
    PreviewCache cache;
    // Tests copy these settings and change one thing, so a difference in hits or sizes can be put
    // down to that one change.
    ConversionSettings settings = settings_for(ProcessMode::Both, ResolutionPreset::Hd,
                                               QualityPreset::Recommended, OutputFormat::Webp);
};

TEST_F(PreviewCacheTest, ReusesTheDecodedSourceWithIdenticalFigures) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 1500, 1000);

    const PreviewResult first = create_preview(path, settings, &cache);
    ConversionSettings other = settings;
    other.quality = QualitySettings::of(QualityPreset::Low, 85);
    const PreviewResult second = create_preview(path, other, &cache);
    // The same preview without a cache is the reference: the reused source must not change any of
    // the figures.
    const PreviewResult plain = create_preview(path, other);

    EXPECT_EQ(cache.loads(), 1);
    EXPECT_EQ(cache.hits(), 1);
    EXPECT_EQ(second.original_image, first.original_image);
    EXPECT_EQ(second.applied_quality, 75);
    EXPECT_EQ(second.estimated_output_size, plain.estimated_output_size);
    EXPECT_EQ(second.original_size, plain.original_size);
    EXPECT_EQ(second.output_resolution, plain.output_resolution);
    // The estimate must have been made anew. Without this check, a cache that simply returned the
    // first result's size would be noticed only by the comparison with the plain preview.
    EXPECT_NE(second.estimated_output_size, first.estimated_output_size);
}

TEST_F(PreviewCacheTest, DeletedFileGivesTheLoadersNotFoundError) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 200, 100);
    create_preview(path, settings, &cache);
    fs::remove(path);
    try {
        // The source is still in the cache at this point. The call has to look at the disk first,
        // or it would show a picture of a file that is gone.
        create_preview(path, settings, &cache);
        FAIL() << "a deleted file was previewed from the cache";
    } catch (const NotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "Image file not found: " + path_text(path));
    }
    // Nothing stale is kept for a file that came back.
    test::write_image(path, "PNG", 50, 40);
    const PreviewResult back = create_preview(path, settings, &cache);
    EXPECT_EQ(back.original_resolution, (PixelSize{50, 40}));
    EXPECT_EQ(back.original_format, OutputFormat::Png);
}

TEST_F(PreviewCacheTest, ReplacedFileIsDecodedAgain) {
    const auto path = dir / "photo.png";
    test::write_image(path, "PNG", 300, 200);
    create_preview(path, settings, &cache);
    // The path stays the same while the content, format and dimensions change. A cache that went
    // by the path alone would return the 300x200 picture.
    test::write_image(path, "JPEG", 120, 90);
    const PreviewResult result = create_preview(path, settings, &cache);
    EXPECT_EQ(cache.loads(), 2);
    EXPECT_EQ(result.original_format, OutputFormat::Jpg);
    EXPECT_EQ(result.original_resolution, (PixelSize{120, 90}));
    EXPECT_EQ(result.original_size, static_cast<std::int64_t>(fs::file_size(path)));
}

TEST_F(PreviewCacheTest, SameSizeButNewerFileIsDecodedAgain) {
    const auto path = dir / "photo.jpg";
    // Two different pictures padded to one length (bytes after the end of a
    // JPEG are ignored): only the modification time tells them apart.
    auto first = test::encode_as(*test::make_gradient(PixelLayout::Rgb, 300, 200), "JPEG");
    auto inverted = test::make_gradient(PixelLayout::Rgb, 300, 200);
    // Flipping all bits of each byte inverts the picture, so that any pixel, the first one
    // included, differs clearly between the two files.
    for (std::size_t i = 0; i < inverted->byte_size(); ++i) inverted->data()[i] ^= 0xff;
    auto second = test::encode_as(*inverted, "JPEG");
    // The shorter file is filled up with zeros to the length of the longer one, so that the file
    // size cannot give the change away.
    const std::size_t length = std::max(first.size(), second.size());
    first.resize(length, 0);
    second.resize(length, 0);
    test::write_file(path, first);
    const PreviewResult before = create_preview(path, settings, &cache);
    const auto old_time = fs::last_write_time(path);
    test::write_file(path, second);
    // The time is set explicitly because two writes in quick succession may get the same timestamp
    // where the file system's clock is coarse. Two seconds are a plain difference.
    fs::last_write_time(path, old_time + std::chrono::seconds(2));

    const PreviewResult after = create_preview(path, settings, &cache);
    EXPECT_EQ(cache.loads(), 2);
    EXPECT_EQ(cache.hits(), 0);
    EXPECT_EQ(after.original_size, before.original_size);
    EXPECT_NE(after.original_image, before.original_image);
    // Besides being another object, the new picture must hold the new file's pixels. An uncached
    // decode gives the value to expect.
    EXPECT_EQ(after.original_image->data()[0],
              create_preview(path, settings).original_image->data()[0]);
    EXPECT_NE(after.original_image->data()[0], before.original_image->data()[0]);
}

TEST_F(PreviewCacheTest, FileTurnedToGarbageFailsAsLoading) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 200, 100);
    create_preview(path, settings, &cache);
    test::write_file(path, "garbage, not an image");
    // The time is moved forward so that the change is noticed whatever the resolution of the file
    // system's clock.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
    EXPECT_THROW(create_preview(path, settings, &cache), ImageLoadError);
    // The failed attempt is not counted as a load, so the total stays at the one successful
    // decode.
    EXPECT_EQ(cache.loads(), 1);
}

TEST_F(PreviewCacheTest, OtherPathIsLoadedAndTheOldImageDropped) {
    const auto a = dir / "a.jpg";
    const auto b = dir / "b.jpg";
    test::write_image(a, "JPEG", 200, 100);
    test::write_image(b, "JPEG", 100, 200);
    std::weak_ptr<RasterImage> first;
    {
        PreviewResult result = create_preview(a, settings, &cache);
        first = result.original_image;
        // The result gives up its own hold on the images, so whatever is still alive after this
        // block is held by the cache.
        result.close();
    }
    EXPECT_FALSE(first.expired());  // held for the next refresh
    std::weak_ptr<RasterImage> second;
    {
        const PreviewResult result = create_preview(b, settings, &cache);
        // The cache keeps the source of one path at a time. Loading b has to free a's pixels at
        // once, or memory would grow with each file the user clicks.
        EXPECT_TRUE(first.expired());
        EXPECT_EQ(result.original_resolution, (PixelSize{100, 200}));
        second = result.original_image;
    }
    EXPECT_FALSE(second.expired());
    // Clearing drops the last owner of b's image, since the result that shared it ended with its
    // block.
    cache.clear();
    EXPECT_TRUE(second.expired());
}

// The transformation hands back the source itself here (RGB, own size, WebP):
// closing that result must not spoil the cached source for the next refresh.
TEST_F(PreviewCacheTest, ClosingAResultSharingTheSourceKeepsTheCacheUsable) {
    const auto path = dir / "photo.webp";
    test::write_image(path, "WEBP", 240, 160);
    const auto quality_only = settings_for(ProcessMode::Quality, ResolutionPreset::Hd,
                                           QualityPreset::High, OutputFormat::Webp);
    PreviewResult first = create_preview(path, quality_only, &cache);
    // This is the precondition of the test: both fields point to one object, which the cache holds
    // as well. If the transformation made a copy, closing the result could not touch the cached
    // source.
    EXPECT_EQ(first.converted_image, first.original_image);
    const std::uint8_t pixel = first.original_image->data()[123];
    // Closing must let go of the result's pointers only. Releasing the pixels themselves would
    // empty the image the cache still holds, and the checks below would find it released.
    first.close();

    const PreviewResult second = create_preview(path, quality_only, &cache);
    EXPECT_EQ(cache.hits(), 1);
    ASSERT_FALSE(second.original_image->released());
    EXPECT_EQ(second.original_image->data()[123], pixel);
    EXPECT_EQ(second.estimated_output_size,
              create_preview(path, quality_only).estimated_output_size);
}

// Compares all that a user can see of two previews: the figures, the text made from them and the
// converted pixels. An ASSERT leaves only this helper, so the calling test goes on with its next
// step.
void expect_same_preview(const PreviewResult& cached, const PreviewResult& plain) {
    EXPECT_EQ(cached.original_format, plain.original_format);
    EXPECT_EQ(cached.output_format, plain.output_format);
    EXPECT_EQ(cached.original_size, plain.original_size);
    EXPECT_EQ(cached.estimated_output_size, plain.estimated_output_size);
    EXPECT_EQ(cached.original_resolution, plain.original_resolution);
    EXPECT_EQ(cached.output_resolution, plain.output_resolution);
    EXPECT_EQ(cached.applied_quality, plain.applied_quality);
    EXPECT_EQ(preview_info_text(cached), preview_info_text(plain));
    ASSERT_TRUE(cached.converted_image && plain.converted_image);
    EXPECT_EQ(cached.converted_image->layout(), plain.converted_image->layout());
    // The byte sizes have to agree before memcmp reads that many bytes from both images.
    ASSERT_EQ(cached.converted_image->byte_size(), plain.converted_image->byte_size());
    EXPECT_EQ(std::memcmp(cached.converted_image->data(), plain.converted_image->data(),
                          plain.converted_image->byte_size()),
              0);
}

// A user at work on the form: quality typed digit by digit, the format
// switched back and forth, the mode and the size changed, and back again.
// Every refresh through the cache equals a refresh from scratch.
TEST_F(PreviewCacheTest, EveryRefreshEqualsAFreshPreview) {
    const auto path = dir / "photo.png";
    test::write_image(path, "PNG", 900, 700, PixelLayout::Rgba);

    // The steps build on each other: s is never reset, so a later entry carries the earlier
    // changes, as a form does.
    std::vector<ConversionSettings> steps;
    ConversionSettings s = settings;  // both, HD, recommended, WebP
    steps.push_back(s);
    // The Recommended preset applies 85. Counting it, the values run 85, 8, 85, 8, 80, 85, so
    // three of these estimates can come from the cache.
    for (int q : {8, 85, 8, 80, 85}) {  // 85 again: the custom value equals the preset
        s.quality = QualitySettings::of(QualityPreset::Custom, q);
        steps.push_back(s);
    }
    // The source is a PNG, so Keep after Png asks for the same output once more and can reuse its
    // transformed image.
    for (OutputFormat f : {OutputFormat::Jpg, OutputFormat::Png, OutputFormat::Keep,
                           OutputFormat::Webp, OutputFormat::Jpg}) {
        s.output_format = f;
        steps.push_back(s);
    }
    s.mode = ProcessMode::Quality;
    steps.push_back(s);
    s.resolution.preset = ResolutionPreset::Custom;  // ignored in this mode
    s.resolution.max_width = 300;
    steps.push_back(s);
    // The custom width of 300 set above was without effect in the quality mode. It starts to count
    // here, so a cached picture of the full size must not be used any longer.
    s.mode = ProcessMode::Resize;
    steps.push_back(s);
    s.resolution.long_side_mode = true;
    // The long side is typed digit by digit like the quality, so the form passes through a picture
    // only 6 pixels long on its way to 640.
    for (int side : {6, 64, 640}) {
        s.resolution.long_side = side;
        steps.push_back(s);
    }
    s.mode = ProcessMode::Both;
    steps.push_back(s);
    // The last step equals the first one. By now many other settings have gone through the cache,
    // and the result must still be the same.
    steps.push_back(settings);

    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const PreviewResult cached = create_preview(path, steps[i], &cache);
        expect_same_preview(cached, create_preview(path, steps[i]));
    }
    // No setting changes the source, so one decode serves all the steps.
    EXPECT_EQ(cache.loads(), 1);
    // The first quality changes alone reuse the transformed image five times, and Keep after Png
    // adds another. The bounds are lower limits, so a cache that remembers more still passes.
    EXPECT_GT(cache.transform_hits(), 5);
    EXPECT_GT(cache.estimate_hits(), 2);
}

TEST_F(PreviewCacheTest, QualityChangeReusesTheTransformedImageButEncodesAgain) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 1600, 1200);
    const PreviewResult first = create_preview(path, settings, &cache);
    ConversionSettings lower = settings;
    lower.quality = QualitySettings::of(QualityPreset::Low, 85);
    const PreviewResult second = create_preview(path, lower, &cache);

    // The quality plays no part in the transformation, so the same object comes back. Only the
    // encoding has to run again, which is why there is one transform hit and no estimate hit.
    EXPECT_EQ(second.converted_image, first.converted_image);
    EXPECT_EQ(cache.transform_hits(), 1);
    EXPECT_EQ(cache.estimate_hits(), 0);
    EXPECT_EQ(second.applied_quality, 75);
    EXPECT_EQ(second.estimated_output_size, create_preview(path, lower).estimated_output_size);
    EXPECT_LT(second.estimated_output_size, first.estimated_output_size);
}

// "PNG 색상 줄이기" on and off through one cache: each estimate is the size
// a batch would write with that setting (a palette's never stands in for the
// full colours' or back), and the palette's outcome is told every time.
TEST_F(PreviewCacheTest, PngColoursOnAndOffNeverShareAnEstimate) {
    const auto path = dir / "shot.png";
    test::write_file(path,
                     test::encode_as(*test::make_flat_graphic(PixelLayout::Rgb, 300, 200), "PNG"));
    ConversionSettings full = settings;
    full.output_format = OutputFormat::Png;
    ConversionSettings reduced = full;
    reduced.png_colors = true;
    // Both references are made without the cache, so they cannot have been touched by the reuse
    // under test.
    const auto fresh_full = create_preview(path, full);
    const auto fresh_reduced = create_preview(path, reduced);
    // The test proves something only if the palette was really kept and made the file smaller.
    // With equal sizes, a mixed-up estimate would pass unnoticed.
    ASSERT_TRUE(fresh_reduced.palette && fresh_reduced.palette->kept);
    ASSERT_LT(fresh_reduced.estimated_output_size, fresh_full.estimated_output_size);
    // The order covers a switch in both directions, the return to a setting already measured and
    // the same setting twice running.
    for (const ConversionSettings& step : {reduced, full, reduced, full, full}) {
        const PreviewResult cached = create_preview(path, step, &cache);
        const PreviewResult& fresh = step.png_colors ? fresh_reduced : fresh_full;
        EXPECT_EQ(cached.estimated_output_size, fresh.estimated_output_size) << step.png_colors;
        // The palette's outcome has to come back together with a remembered size; otherwise its
        // note would vanish from the text on the second visit.
        EXPECT_EQ(cached.palette, fresh.palette) << step.png_colors;
    }
    EXPECT_EQ(cache.loads(), 1);
}

TEST_F(PreviewCacheTest, ChangedFileDropsItsTransformedImages) {
    const auto path = dir / "photo.jpg";
    test::write_image(path, "JPEG", 1600, 1200);
    std::weak_ptr<RasterImage> old_converted;
    {
        PreviewResult first = create_preview(path, settings, &cache);
        old_converted = first.converted_image;
        first.close();
    }
    EXPECT_FALSE(old_converted.expired());  // kept for the next refresh
    test::write_image(path, "JPEG", 1600, 1000);
    // The new file may well have another length, but moving the time forward makes the change
    // certain to be noticed.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));

    const PreviewResult second = create_preview(path, settings, &cache);
    // The settings are the same as before, so the transformed image would still match by plan. It
    // has to go because it was made from the old file's pixels.
    EXPECT_TRUE(old_converted.expired());
    EXPECT_EQ(cache.transform_hits(), 0);
    // The height is the limit here: 720 / 1000 = 0.72, and 1600 * 0.72 = 1152. The old file of
    // 1600x1200 would have given 960x720, so a stale picture would show in the width.
    EXPECT_EQ(second.output_resolution, (PixelSize{1152, 720}));
    EXPECT_EQ(second.estimated_output_size, create_preview(path, settings).estimated_output_size);
}

}  // namespace
}  // namespace tarnwick
