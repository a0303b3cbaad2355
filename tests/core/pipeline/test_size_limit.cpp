// SPDX-License-Identifier: GPL-3.0-or-later
// "용량 제한": the search for the highest quality that fits, the resolution
// steps below the lowest quality, and a limit applied to real pictures.
#include "core/pipeline/size_limit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/imaging/codec.h"
#include "core/pipeline/execute.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

// Bytes that grow about exponentially with quality, as an encoder's do.
std::uint64_t smooth(int q) { return static_cast<std::uint64_t>(1000 * std::exp(q / 20.0)); }

struct SearchCase {
    const char* label;
    std::function<std::uint64_t(int)> bytes_at;
    int highest;
    std::uint64_t limit;
    int expected_quality;
    bool fits;
    int most_tries;
    // For sizes that are not smooth the bounded search may stop this many
    // qualities below the best answer (still fitting).
    int tolerance = 0;
};

class SizeSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SizeSearchTest, HighestQualityThatFits) {
    const SearchCase& c = GetParam();
    std::vector<int> asked;
    const auto counted = [&](int q) {
        asked.push_back(q);
        return c.bytes_at(q);
    };
    const SizeSearch search =
        search_quality_for_size(counted, c.highest, kSizeLimitLowestQuality, c.limit);
    EXPECT_LE(search.quality, c.expected_quality);
    EXPECT_GE(search.quality, c.expected_quality - c.tolerance);
    EXPECT_EQ(search.fits, c.fits);
    EXPECT_LE(asked.size(), static_cast<std::size_t>(c.most_tries));
    EXPECT_LE(asked.size(), static_cast<std::size_t>(kSizeLimitMostEncodes));
    ASSERT_EQ(search.tries.size(), asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(search.tries[i].quality, asked[i]);
        EXPECT_EQ(search.tries[i].bytes, c.bytes_at(asked[i]));
        EXPECT_GE(asked[i], std::min(kSizeLimitLowestQuality, c.highest));
        EXPECT_LE(asked[i], c.highest);
    }
    // Nothing above the answer that was tried fits.
    if (search.fits) {
        EXPECT_LE(c.bytes_at(search.quality), c.limit);
        for (const SizeTry& t : search.tries)
            if (t.quality > search.quality) {
                EXPECT_GT(t.bytes, c.limit) << t.quality;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizeSearchTest,
    ::testing::Values(
        // As asked already fits: one encode, nothing lowered.
        SearchCase{"fits_as_asked", smooth, 85, smooth(85), 85, true, 1},
        // Not even the lowest fits: the two ends, the smallest reported.
        SearchCase{"nothing_fits", smooth, 85, smooth(30) - 1, 30, false, 2},
        // In between: the exact answer, within the bound.
        SearchCase{"between", smooth, 85, smooth(62), 62, true, 8},
        SearchCase{"between_just_below", smooth, 85, smooth(62) - 1, 61, true, 8},
        SearchCase{"just_above_the_lowest", smooth, 95, smooth(31), 31, true, 8},
        // A cliff: everything up to 70 is small, above it large.
        SearchCase{"cliff", [](int q) -> std::uint64_t { return q <= 70 ? 100 : 100000; }, 90, 5000,
                   70, true, 8},
        // A plateau exactly at the limit: the secant alone would creep
        // along it a step at a time; halving gets near its top.
        SearchCase{"plateau", [](int q) -> std::uint64_t { return q < 50   ? 10
                                                                  : q < 80 ? 20
                                                                           : 90; },
                   90, 20, 79, true, 8, 5},
        // Steps of five qualities each, as a coarse encoder might give.
        SearchCase{"staircase", [](int q) -> std::uint64_t { return smooth(q / 5 * 5); }, 95,
                   smooth(70), 74, true, 8, 2},
        // Asked for less than the lowest: that quality alone.
        SearchCase{"asked_below_the_lowest", smooth, 20, smooth(20) - 1, 20, false, 1},
        SearchCase{"asked_below_the_lowest_fits", smooth, 20, smooth(20), 20, true, 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ShrunkSize, TenPercentAStepUntilTooSmall) {
    EXPECT_EQ(shrunk_size({1920, 1080}), (PixelSize{1728, 972}));
    EXPECT_EQ(shrunk_size({1000, 18}), (PixelSize{900, 16}));
    EXPECT_EQ(shrunk_size({1000, 17}), std::nullopt);  // 15.3 rounds to 15
    EXPECT_EQ(shrunk_size({16, 16}), std::nullopt);
    // Every step smaller, and the steps end.
    PixelSize size{5000, 3000};
    int steps = 0;
    while (const auto next = shrunk_size(size)) {
        ASSERT_LT(next->width, size.width);
        ASSERT_LE(next->height, size.height);
        size = *next;
        ++steps;
    }
    EXPECT_GT(steps, 20);
    EXPECT_LT(steps, 60);
}

TEST(SizeLimitSettings, BytesOfTheAmountInItsUnit) {
    EXPECT_EQ((SizeLimitSettings{true, 500, SizeUnit::Kb, true}.bytes()), 512'000u);
    EXPECT_EQ((SizeLimitSettings{true, 2, SizeUnit::Mb, true}.bytes()), 2'097'152u);
}

TEST(SizeLimitRules, OnlyJpegAndWebpTakeALimit) {
    EXPECT_TRUE(size_limit_applies_to(OutputFormat::Jpg));
    EXPECT_TRUE(size_limit_applies_to(OutputFormat::Webp));
    EXPECT_FALSE(size_limit_applies_to(OutputFormat::Png));
}

TEST(SizeLimitFailure, NamesTheLimitAndTheSmallestReached) {
    const SizeLimitOutcome outcome{.limit = 20 * 1024,
                                   .fits = false,
                                   .quality = 30,
                                   .resolution = {1440, 1080},
                                   .bytes = 37786};
    EXPECT_EQ(size_limit_failure(outcome),
              "Cannot fit within 20.0 KB: the smallest output was 36.9 KB (quality 30, 1440x1080)");
}

// ---------------------------------------------------------------- on pixels

class FitToSizeLimit : public ::testing::TestWithParam<OutputFormat> {
  protected:
    // A detailed picture and its plan at quality 85 with a limit.
    ConversionPlan plan_for(std::uint64_t limit, bool shrink) const {
        ConversionSettings settings;
        settings.mode = ProcessMode::Both;
        settings.output_format = GetParam();
        settings.size_limit = {true, 1, SizeUnit::Kb, shrink};
        ConversionPlan plan = transform_image(picture, settings, OutputFormat::Png).plan;
        plan.max_bytes = limit;
        return plan;
    }
    std::uint64_t bytes_at(int quality) const {
        return encode_image(*picture, encoder_options_for(GetParam(), quality)).size();
    }
    ImagePtr resize(PixelSize size) const {
        ConversionPlan smaller = plan_for(1, true);
        smaller.target_size = size;
        return execute_plan(picture, smaller);
    }

    ImagePtr picture = test::make_noise(PixelLayout::Rgb, 320, 240);
};

TEST_P(FitToSizeLimit, TheHighestFittingQualitysOwnBytesAreWritten) {
    const std::uint64_t limit = (bytes_at(50) + bytes_at(51)) / 2;
    const ConversionPlan plan = plan_for(limit, true);
    const SizeFit fit =
        fit_to_size_limit(picture, plan, {}, {}, [&](PixelSize s) { return resize(s); });
    EXPECT_TRUE(fit.outcome.fits);
    EXPECT_FALSE(fit.outcome.resized);
    EXPECT_LE(fit.encoded.size(), limit);
    EXPECT_GT(bytes_at(fit.outcome.quality + 1), limit);
    EXPECT_EQ(fit.plan.applied_quality, fit.outcome.quality);
    EXPECT_TRUE(fit.plan.encoder == encoder_options_for(GetParam(), fit.outcome.quality));
    EXPECT_EQ(fit.encoded, encode_image(*picture, fit.plan.encoder));
    EXPECT_EQ(fit.outcome.bytes, fit.encoded.size());
    EXPECT_EQ(fit.plan.target_size, plan.target_size);
    EXPECT_LE(fit.outcome.encodes, kSizeLimitMostEncodes);
}

TEST_P(FitToSizeLimit, BelowTheLowestQualityTheResolutionShrinksOrTheFileFails) {
    const std::uint64_t limit = bytes_at(kSizeLimitLowestQuality) / 2;
    const SizeFit shrunk = fit_to_size_limit(picture, plan_for(limit, true), {}, {},
                                             [&](PixelSize s) { return resize(s); });
    EXPECT_TRUE(shrunk.outcome.fits);
    EXPECT_TRUE(shrunk.outcome.resized);
    EXPECT_LT(shrunk.plan.target_size.width, 320);
    EXPECT_EQ(shrunk.outcome.resolution, shrunk.plan.target_size);
    EXPECT_EQ(shrunk.picture->width(), shrunk.plan.target_size.width);
    EXPECT_LE(shrunk.encoded.size(), limit);
    // One step larger would not have fit at the lowest quality: the size
    // is the first step that fits (a step is 10 % of each side).
    EXPECT_GT(shrunk.plan.target_size.width, 320 * 0.35);

    int resized = 0;
    const SizeFit kept =
        fit_to_size_limit(picture, plan_for(limit, false), {}, {}, [&](PixelSize s) {
            ++resized;
            return resize(s);
        });
    EXPECT_EQ(resized, 0);
    EXPECT_FALSE(kept.outcome.fits);
    EXPECT_EQ(kept.outcome.quality, kSizeLimitLowestQuality);
    EXPECT_EQ(kept.outcome.bytes, bytes_at(kSizeLimitLowestQuality));  // the smallest reached
    EXPECT_EQ(kept.plan.target_size, (PixelSize{320, 240}));
}

INSTANTIATE_TEST_SUITE_P(Formats, FitToSizeLimit,
                         ::testing::Values(OutputFormat::Jpg, OutputFormat::Webp),
                         [](const auto& info) { return std::string(to_value(info.param)); });

}  // namespace
}  // namespace tarnwick
