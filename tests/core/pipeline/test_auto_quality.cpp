// SPDX-License-Identifier: GPL-3.0-or-later
// The automatic quality: the search's bounds and answers on measures whose
// answer is known, and the choice on real pictures, in the pipeline too.
#include "core/pipeline/auto_quality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/imaging/codec.h"
#include "core/pipeline/conversion.h"
#include "core/pipeline/plan.h"
#include "core/quality/perceptual_score.h"
#include "core/vocabulary/errors.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

struct SearchCase {
    const char* name;
    std::function<double(int)> score;
    QualityPrior prior;
    int expected;    // the quality chosen; -1: none reaches the score, the best tried
    int most_tries;  // at most this many
};

// A measure rising by `slope` a step that crosses the target at `crossing`
// (keeps it from there up).
std::function<double(int)> line(double slope, int crossing) {
    return [=](int q) { return kAutoQualityScore + 0.1 + slope * (q - crossing); };
}

std::vector<SearchCase> search_cases() {
    return {
        {"steady_rise", [](int q) { return 0.6 * q + 30; }, {80, 0.6}, 84, 2},
        {"starts_above", [](int q) { return 0.6 * q + 30; }, {95, 0.6}, 84, 2},
        {"starts_below", [](int q) { return 0.6 * q + 30; }, {40, 0.6}, 84, 2},
        {"steep", [](int q) { return 2.0 * q - 60; }, {80, 0.6}, 70, 3},
        {"flat_then_cliff", [](int q) { return q >= 62 ? 90.0 : 40.0; }, {80, 0.6}, 62, 6},
        {"always_enough", [](int) { return 95.0; }, {80, 0.6}, kAutoQualityLowest, 3},
        {"never_enough", [](int q) { return 50.0 + q * 0.1; }, {80, 0.6}, -1, 2},
        {"just_at_the_top",
         [](int q) { return q >= kAutoQualityHighest ? 80.0 : 79.0; },
         {80, 0.6},
         kAutoQualityHighest,
         5},
        // A try that keeps the score by less than the close-enough band ends
        // the search there, even where the step below would also pass.
        {"close_pass_stops", line(0.2, 87), {88, 0.8}, 88, 1},
        {"close_pass_is_the_answer", line(0.8, 88), {88, 0.8}, 88, 1},
        // Where the prior's slope is the measure's, its step lands on the
        // answer (which is close) from above and from below.
        {"pass_above_the_band", line(0.8, 84), {88, 0.8}, 84, 2},
        {"fail_just_below", line(0.8, 89), {88, 0.8}, 89, 2},
        {"jpeg_like", line(0.5, 71), {77, 0.5}, 71, 2},
        // A slope far from the prior's: the second step takes the tries' own.
        {"shallower_than_expected", line(0.2, 70), {88, 0.8}, 70, 3},
        {"steeper_than_expected", line(2.5, 92), {88, 0.8}, 92, 3},
    };
}

TEST(AutoQualitySearch, FindsTheLowestQualityThatKeepsTheScoreInFewTries) {
    for (const SearchCase& c : search_cases()) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        const QualitySearch search = search_quality(
            [&](int q) {
                ++calls;
                EXPECT_GE(q, kAutoQualityLowest);
                EXPECT_LE(q, kAutoQualityHighest);
                return c.score(q);
            },
            c.prior);
        EXPECT_LE(calls, c.most_tries);
        EXPECT_EQ(static_cast<int>(search.tries.size()), calls);
        if (c.expected >= 0) {
            EXPECT_EQ(search.quality, c.expected);
        } else {
            // Nothing keeps the score: the best tried.
            double best = -1e9;
            for (const QualityTry& t : search.tries) best = std::max(best, t.score);
            EXPECT_EQ(c.score(search.quality), best);
        }
    }
}

// A measure that wobbles (scores are not strictly monotonic): whatever is
// chosen was tried and kept the score, and no lower try did.
TEST(AutoQualitySearch, AWobblingMeasureStillGivesAQualityThatKeepsTheScore) {
    for (int phase = 0; phase < 7; ++phase) {
        SCOPED_TRACE(phase);
        const auto score = [phase](int q) {
            return 0.7 * q + 22 + 1.5 * std::sin((q + phase) * 1.7);
        };
        const QualitySearch search = search_quality(score, {80, 0.6});
        ASSERT_LE(search.tries.size(), static_cast<std::size_t>(kAutoQualityMostEncodes));
        EXPECT_GE(score(search.quality), kAutoQualityScore);
        for (const QualityTry& t : search.tries)
            if (t.score >= kAutoQualityScore) {
                EXPECT_GE(t.quality, search.quality);
            }
    }
}

// Pictures: a calm one (soft shading, a shape, light grain) and one full of
// fine detail. (A perfectly smooth synthetic gradient never scores 80 in
// JPEG or WebP: its banding shows.)
ImagePtr picture(bool detailed) {
    ImagePtr image = RasterImage::create(PixelLayout::Rgb, 320, 240);
    std::uint32_t state = 7;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            std::uint8_t* p = image->row(y) + static_cast<std::size_t>(x) * 3;
            const bool disc = (x - 120) * (x - 120) + (y - 110) * (y - 110) < 60 * 60;
            for (int c = 0; c < 3; ++c) {
                state = state * 1664525u + 1013904223u;
                const int grain = static_cast<int>(state >> 28) - 8;
                int v = disc ? 200 - c * 60 : 40 + x / 3 + y / 4 + c * 20;
                v += detailed ? grain * 3 + ((x / 3 + y / 5) % 4 < 2 ? 30 : 0) : grain / 2;
                p[c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
    }
    return image;
}

// The formats with a quality this build writes.
std::vector<OutputFormat> lossy_formats() {
    std::vector<OutputFormat> out = {OutputFormat::Jpg, OutputFormat::Webp};
    if (output_format_available(OutputFormat::Avif)) out.push_back(OutputFormat::Avif);
    return out;
}

TEST(AutoQuality, TheChosenOutputKeepsTheScoreAndIsWhatComesBack) {
    for (const OutputFormat format : lossy_formats()) {
        for (const bool detailed : {false, true}) {
            SCOPED_TRACE(std::string(to_value(format)) + (detailed ? " detailed" : " smooth"));
            const ImagePtr image = picture(detailed);
            const AutoQualityResult chosen = encode_at_auto_quality(*image, format, {});
            ASSERT_FALSE(chosen.encoded.empty());
            EXPECT_LE(chosen.search.tries.size(),
                      static_cast<std::size_t>(kAutoQualityMostEncodes));
            // The bytes are the chosen quality's, and score what was reported.
            EXPECT_EQ(chosen.encoded,
                      encode_image(*image, encoder_options_for(format, chosen.search.quality)));
            const double score = perceptual_score(*image, *decode_image(chosen.encoded));
            EXPECT_DOUBLE_EQ(score, chosen.score);
            EXPECT_GE(score, kAutoQualityScore);
            // One step lower would not have kept it (unless it is the floor).
            if (chosen.search.quality > kAutoQualityLowest) {
                const auto lower =
                    encode_image(*image, encoder_options_for(format, chosen.search.quality - 1));
                EXPECT_LT(perceptual_score(*image, *decode_image(lower)), kAutoQualityScore + 1.0);
            }
        }
    }
    EXPECT_THROW(encode_at_auto_quality(*picture(false), OutputFormat::Png, {}), InvalidValueError);
}

// A try stands for the output at its quality: it decodes to the same pixels
// (a JPEG try is a quicker sequential file of the same coefficients), so its
// score is the output's.
TEST(AutoQuality, ATryDecodesToTheOutputsPixels) {
    const ImagePtr image = picture(true);
    for (const OutputFormat format : lossy_formats()) {
        for (const int quality : {30, 73, 90, 98}) {
            SCOPED_TRACE(std::string(to_value(format)) + " " + std::to_string(quality));
            const ImagePtr tried =
                decode_image(encode_image(*image, auto_quality_try_options(format, quality)));
            const ImagePtr written =
                decode_image(encode_image(*image, encoder_options_for(format, quality)));
            ASSERT_EQ(tried->byte_size(), written->byte_size());
            EXPECT_TRUE(
                std::equal(tried->data(), tried->data() + tried->byte_size(), written->data()));
        }
    }
}

// Through the pipeline: the file is written at the chosen quality, and the
// result says which and how it scored; PNG output has no quality to choose.
TEST(AutoQuality, ThePipelineWritesAndReportsTheChoice) {
    test::TempDir dir;
    test::write_file(dir / "photo.png", encode_image(*picture(false), PngEncodeOptions{}));
    ConversionSettings settings;
    settings.mode = ProcessMode::Both;
    settings.quality = QualitySettings::of(QualityPreset::Auto, 85);
    std::vector<OutputFormat> formats = lossy_formats();
    formats.push_back(OutputFormat::Png);
    for (const OutputFormat format : formats) {
        SCOPED_TRACE(to_value(format));
        settings.output_format = format;
        const fs::path out = dir / (std::string("out.") + std::string(to_value(format)));
        const ConversionResult result = convert_file(dir / "photo.png", out, settings);
        ASSERT_EQ(result.status, ProcessingStatus::Done) << result.error_message;
        if (format == OutputFormat::Png) {
            EXPECT_FALSE(result.applied_quality);
            EXPECT_FALSE(result.measured_score);
            continue;
        }
        ASSERT_TRUE(result.applied_quality);
        ASSERT_TRUE(result.measured_score);
        EXPECT_GE(*result.measured_score, kAutoQualityScore);
        const ImagePtr source = decode_image(test::read_file(dir / "photo.png"));
        const Bytes written = test::read_file(out);
        EXPECT_EQ(written,
                  encode_image(*source, encoder_options_for(format, *result.applied_quality)));
    }
}

}  // namespace
}  // namespace tarnwick
