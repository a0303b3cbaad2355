// SPDX-License-Identifier: GPL-3.0-or-later
// The perceptual score against numbers the published SSIMULACRA 2.1 tool
// gave for the same pictures, and the rules a score must keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/pixel_convert.h"
#include "core/quality/perceptual_score.h"
#include "core/vocabulary/errors.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 192;

// A small photo stand-in: smooth shading, a few hard edges, fine grain.
ImagePtr make_scene(int width = kWidth, int height = kHeight) {
    ImagePtr image = RasterImage::create(PixelLayout::Rgb, width, height);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = static_cast<int>(state >> 29) - 4;
            const bool disc = (x - 90) * (x - 90) + (y - 80) * (y - 80) < 40 * 40;
            const bool bar = x > 170 && x < 200;
            int rgb[3] = {40 + x * 3 / 4, 60 + y, 200 - x / 2};
            if (disc) rgb[0] = 230, rgb[1] = 200, rgb[2] = 40;
            if (bar) rgb[0] = 20, rgb[1] = 20, rgb[2] = 30;
            std::uint8_t* p = image->row(y) + static_cast<std::size_t>(x) * 3;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(std::clamp(rgb[c] + grain, 0, 255));
        }
    }
    return image;
}

using Distortion = std::function<ImagePtr(const RasterImage&)>;

ImagePtr each_sample(const RasterImage& in, const std::function<int(int, std::size_t)>& f) {
    ImagePtr out = in.copy();
    for (std::size_t i = 0; i < out->byte_size(); ++i)
        out->data()[i] = static_cast<std::uint8_t>(std::clamp(f(in.data()[i], i), 0, 255));
    return out;
}

ImagePtr box_blur(const RasterImage& in) {
    ImagePtr out = in.copy();
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int sx = std::clamp(x + dx, 0, in.width() - 1);
                        const int sy = std::clamp(y + dy, 0, in.height() - 1);
                        sum += in.row(sy)[sx * 3 + c];
                    }
                out->row(y)[x * 3 + c] = static_cast<std::uint8_t>((sum + 4) / 9);
            }
    return out;
}

struct Case {
    const char* name;
    Distortion distort;
    double published;  // what the published tool printed for this pair
};

// The published tool's scores were taken once from the two pictures written
// as PNG (set TARNWICK_SCORE_FIXTURES to a folder to write them again).
std::vector<Case> cases() {
    return {
        {"banding",
         [](const RasterImage& in) {
             return each_sample(in, [](int v, std::size_t) { return v / 12 * 12 + 6; });
         },
         76.41453836},
        {"blur", box_blur, 64.15963060},
        {"noise",
         [](const RasterImage& in) {
             return each_sample(in, [](int v, std::size_t i) {
                 return v + static_cast<int>(static_cast<std::uint32_t>(i * 2654435761u) >> 28) - 8;
             });
         },
         83.22808368},
        {"slight_noise",
         [](const RasterImage& in) {
             return each_sample(in, [](int v, std::size_t i) {
                 return v + static_cast<int>(static_cast<std::uint32_t>(i * 2654435761u) >> 30) - 2;
             });
         },
         95.35675408},
        {"red_cast",
         [](const RasterImage& in) {
             return each_sample(in, [](int v, std::size_t i) { return i % 3 == 0 ? v + 12 : v; });
         },
         87.28538131},
    };
}

TEST(PerceptualScore, AgreesWithThePublishedToolOnKnownDistortions) {
    const ImagePtr scene = make_scene();
    const char* folder = std::getenv("TARNWICK_SCORE_FIXTURES");
    if (folder) {
        test::write_file(std::filesystem::path(folder) / "scene.png",
                         encode_image(*scene, PngEncodeOptions{}));
    }
    const PerceptualReference reference(*scene);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const ImagePtr distorted = c.distort(*scene);
        if (folder) {
            test::write_file(std::filesystem::path(folder) / (std::string(c.name) + ".png"),
                             encode_image(*distorted, PngEncodeOptions{}));
        }
        EXPECT_NEAR(reference.score(*distorted), c.published, 1.0);
    }
}

// A picture against itself: 100 in every layout, and whatever colour hides
// under full transparency.
TEST(PerceptualScore, IdenticalPicturesScoreOneHundred) {
    const ImagePtr scene = make_scene();
    for (const PixelLayout layout :
         {PixelLayout::Rgb, PixelLayout::Grey, PixelLayout::Rgba, PixelLayout::GreyAlpha}) {
        SCOPED_TRACE(layout_name(layout));
        const ImagePtr picture = convert_layout(*scene, layout);
        EXPECT_DOUBLE_EQ(perceptual_score(*picture, *picture), 100.0);
    }
    ImagePtr clear = convert_layout(*scene, PixelLayout::Rgba);
    for (std::size_t i = 3; i < clear->byte_size(); i += 4) clear->data()[i] = 0;
    ImagePtr other = clear->copy();
    for (std::size_t i = 0; i < other->byte_size(); i += 4) other->data()[i] ^= 0x5A;
    EXPECT_DOUBLE_EQ(perceptual_score(*clear, *other), 100.0);
    // Too small for even one scale: nothing to find, 100.
    const ImagePtr tiny = RasterImage::create(PixelLayout::Rgb, 5, 5);
    EXPECT_DOUBLE_EQ(perceptual_score(*tiny, *tiny), 100.0);
}

// The more damage, the lower the score; one prepared reference gives the
// same numbers as scoring each pair afresh.
TEST(PerceptualScore, FallsWithDamageAndTheReferenceIsReusable) {
    const ImagePtr scene = make_scene();
    const PerceptualReference reference(*scene);
    double previous = 100.0;
    for (const int step : {2, 6, 12, 24, 48}) {
        SCOPED_TRACE(step);
        const ImagePtr banded =
            each_sample(*scene, [step](int v, std::size_t) { return v / step * step; });
        const double score = reference.score(*banded);
        EXPECT_LT(score, previous);
        EXPECT_DOUBLE_EQ(score, perceptual_score(*scene, *banded));
        previous = score;
    }
}

ImagePtr transposed(const RasterImage& in) {
    ImagePtr out = RasterImage::create(in.layout(), in.height(), in.width());
    const auto channels = static_cast<std::size_t>(in.channels());
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x)
            std::copy_n(in.row(y) + x * channels, channels, out->row(x) + y * channels);
    return out;
}

// Nothing in the score has a direction: a pair turned rows into columns
// scores the same up to the rounding of float sums taken in another order
// (up to about 0.015 here, depending on how the compiler groups them; in
// double it is within 1e-9). Which catches a scale whose last rows (worked
// through in order, the last ones after the rest) are measured differently
// from its last columns, at sizes that leave odd sides on the way down and
// sizes too small for all six scales: such faults moved some of these
// scores by 0.1 to 2.
TEST(PerceptualScore, APairTurnedRowsIntoColumnsScoresTheSame) {
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{256, 192}, Size{203, 117}, Size{97, 61}, Size{40, 9}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const ImagePtr scene = make_scene(size.width, size.height);
        for (const Case& c : cases()) {
            SCOPED_TRACE(c.name);
            const ImagePtr distorted = c.distort(*scene);
            const double score = perceptual_score(*scene, *distorted);
            EXPECT_LT(score, 100.0);
            EXPECT_NEAR(perceptual_score(*transposed(*scene), *transposed(*distorted)), score,
                        0.05);
        }
    }
}

// One workspace kept from score to score, across references of other sizes
// too (its rows shrink and grow again), gives exactly the numbers of a
// fresh one.
TEST(PerceptualScore, AKeptWorkspaceGivesTheNumbersOfAFreshOne) {
    struct Size {
        int width, height;
    };
    PerceptualReference::Workspace workspace;
    for (const Size size :
         {Size{256, 192}, Size{97, 61}, Size{203, 117}, Size{40, 9}, Size{256, 192}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const ImagePtr scene = make_scene(size.width, size.height);
        const PerceptualReference reference(*scene);
        for (const Case& c : cases()) {
            SCOPED_TRACE(c.name);
            const ImagePtr distorted = c.distort(*scene);
            EXPECT_DOUBLE_EQ(reference.score(*distorted, workspace), reference.score(*distorted));
        }
    }
}

TEST(PerceptualScore, RefusesWhatItCannotCompare) {
    const ImagePtr scene = make_scene();
    const PerceptualReference reference(*scene);
    const ImagePtr smaller = RasterImage::create(PixelLayout::Rgb, kWidth - 1, kHeight);
    EXPECT_THROW(reference.score(*smaller), InvalidValueError);
    const ImagePtr cmyk = RasterImage::create(PixelLayout::Cmyk, kWidth, kHeight);
    EXPECT_THROW(reference.score(*cmyk), InvalidValueError);
    EXPECT_THROW(PerceptualReference{*cmyk}, InvalidValueError);
}

}  // namespace
}  // namespace tarnwick
