// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/resample.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <tuple>

#include "core/imaging/codec.h"
#include "core/imaging/lanczos_reference.h"
#include "core/imaging/pixel_convert.h"
#include "core/vocabulary/errors.h"
#include "support/test_support.h"

// Sum of live bytes taken through operator new and its peak since the last
// reset: the resampler's working memory, measured instead of guessed.
namespace {
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};
}  // namespace

// All three kept out of line: inlined into gtest's code, GCC sees malloc()
// or free() on one side of a new/delete pair and warns of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    auto* block =
        static_cast<std::size_t*>(std::malloc(sizeof(std::max_align_t) + (size ? size : 1)));
    if (!block) throw std::bad_alloc();
    *block = size;
    const std::int64_t live =
        g_live.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (!p) return;
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
    g_live.fetch_sub(static_cast<std::int64_t>(*block));
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace tarnwick {
namespace {

using test::image_difference;
using test::make_gradient;
using test::reference_resize;

// Noise exposes wrong taps far better than a smooth gradient does.
ImagePtr make_noise(PixelLayout layout, int width, int height, unsigned seed) {
    auto image = RasterImage::create(layout, width, height);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(0, 255);
    for (std::size_t i = 0; i < image->byte_size(); ++i)
        image->data()[i] = static_cast<std::uint8_t>(dist(rng));
    return image;
}

struct ResizeCase {
    const char* name;
    PixelLayout layout;
    int in_w, in_h, out_w, out_h;
};

void PrintTo(const ResizeCase& c, std::ostream* os) {
    *os << c.name << " " << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h;
}

class ResizeMatchesReference : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeMatchesReference, WithinOneLevelOnAverage) {
    const ResizeCase& c = GetParam();
    for (const bool noise : {false, true}) {
        SCOPED_TRACE(noise ? "noise" : "gradient");
        const ImagePtr src = noise ? make_noise(c.layout, c.in_w, c.in_h, 7)
                                   : make_gradient(c.layout, c.in_w, c.in_h);
        const ImagePtr fast = resize_lanczos(*src, c.out_w, c.out_h);
        const ImagePtr slow = reference_resize(*src, c.out_w, c.out_h);
        ASSERT_EQ(fast->layout(), c.layout);
        ASSERT_EQ(fast->width(), c.out_w);
        ASSERT_EQ(fast->height(), c.out_h);
        const auto diff = image_difference(*fast, *slow);
        EXPECT_LE(diff.max, 2);
        EXPECT_LT(diff.mean, 0.5);
    }
}

// Wide-to-narrow and tall-to-short shapes make the resampler take either pass
// order; tall sources move the row window far down.
const ResizeCase kResizeCases[] = {
    {"rgb_down_3x", PixelLayout::Rgb, 97, 61, 31, 20},
    {"rgb_up", PixelLayout::Rgb, 13, 9, 40, 29},
    {"rgb_wide_shrinks_in_x", PixelLayout::Rgb, 200, 20, 20, 18},
    {"rgb_tall_shrinks_in_y", PixelLayout::Rgb, 20, 200, 18, 20},
    {"rgb_down_x_up_y", PixelLayout::Rgb, 120, 10, 30, 37},
    {"rgb_width_unchanged", PixelLayout::Rgb, 40, 30, 40, 12},
    {"rgb_height_unchanged", PixelLayout::Rgb, 40, 30, 17, 30},
    {"rgb_tall_strip", PixelLayout::Rgb, 7, 300, 3, 37},
    {"rgb_to_one_pixel", PixelLayout::Rgb, 33, 21, 1, 1},
    {"rgb_from_one_pixel", PixelLayout::Rgb, 1, 1, 9, 5},
    {"rgb_fractional_scale", PixelLayout::Rgb, 101, 77, 67, 51},
    {"grey_down", PixelLayout::Grey, 90, 70, 23, 41},
    {"grey_alpha_down", PixelLayout::GreyAlpha, 90, 70, 23, 41},
    {"grey_alpha_up", PixelLayout::GreyAlpha, 11, 8, 30, 25},
    {"rgba_down", PixelLayout::Rgba, 96, 64, 40, 25},
    {"rgba_up", PixelLayout::Rgba, 10, 12, 33, 31},
    {"rgba_tall_shrinks_in_y", PixelLayout::Rgba, 16, 180, 15, 19},
    {"cmyk_down", PixelLayout::Cmyk, 64, 48, 21, 16},
};

INSTANTIATE_TEST_SUITE_P(Layouts, ResizeMatchesReference, ::testing::ValuesIn(kResizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResizeLanczos, FlatImageStaysExactlyFlat) {
    // Normalised weights: a constant image must come back constant, also at the
    // borders where the window is cut off.
    for (const PixelLayout layout : {PixelLayout::Grey, PixelLayout::GreyAlpha, PixelLayout::Rgb,
                                     PixelLayout::Rgba, PixelLayout::Cmyk}) {
        SCOPED_TRACE(std::string(layout_name(layout)));
        auto src = RasterImage::create(layout, 53, 37);
        for (std::size_t i = 0; i < src->byte_size(); ++i)
            src->data()[i] = static_cast<std::uint8_t>(17 + 40 * (i % src->channels()));
        for (const auto& [w, h] : {std::pair{11, 9}, std::pair{140, 75}, std::pair{53, 5}}) {
            const ImagePtr out = resize_lanczos(*src, w, h);
            for (std::size_t i = 0; i < out->byte_size(); ++i)
                ASSERT_EQ(out->data()[i], 17 + 40 * (i % out->channels())) << "sample " << i;
        }
    }
}

TEST(ResizeLanczos, TransparentPixelsDoNotBleedIntoOpaqueOnes) {
    // Left half opaque red, right half fully transparent green. Blending without
    // premultiplied alpha would tint the red edge green.
    auto src = RasterImage::create(PixelLayout::Rgba, 64, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = src->row(y) + 4 * x;
            if (x < 32) {
                p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
            } else {
                p[0] = 0, p[1] = 255, p[2] = 0, p[3] = 0;
            }
        }
    const ImagePtr out = resize_lanczos(*src, 20, 5);
    bool saw_partial_alpha = false;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 20; ++x) {
            const std::uint8_t* p = out->row(y) + 4 * x;
            if (p[3] == 0) continue;
            if (p[3] < 255) saw_partial_alpha = true;
            EXPECT_GE(p[0], 250) << "x " << x;
            EXPECT_LE(p[1], 2) << "x " << x;
        }
    EXPECT_TRUE(saw_partial_alpha);  // the edge was really blended
}

TEST(ResizeLanczos, KeepsLayoutAndMetadata) {
    auto src = make_gradient(PixelLayout::Rgb, 30, 20);
    src->metadata()["exif"] = "raw";
    const ImagePtr out = resize_lanczos(*src, 15, 10);
    EXPECT_EQ(out->mode(), "RGB");
    EXPECT_EQ(out->metadata().at("exif"), "raw");
    EXPECT_NE(out.get(), src.get());
}

TEST(ResizeLanczos, PaletteImageIsExpandedAndKeepsTransparencyEntry) {
    for (const bool transparent : {true, false}) {
        SCOPED_TRACE(transparent ? "with transparency" : "without transparency");
        auto src = make_gradient(PixelLayout::Palette, 40, 30);
        src->palette()[3].a = 0;
        if (transparent) src->metadata()["transparency"] = "3";
        const ImagePtr out = resize_lanczos(*src, 20, 15);
        EXPECT_EQ(out->mode(), transparent ? "RGBA" : "RGB");
        EXPECT_EQ(out->metadata().contains("transparency"), transparent);
        // The same as resizing the expanded colours.
        const ImagePtr expanded =
            convert_layout(*src, transparent ? PixelLayout::Rgba : PixelLayout::Rgb);
        const ImagePtr expected = resize_lanczos(*expanded, 20, 15);
        EXPECT_EQ(image_difference(*out, *expected).max, 0);
    }
}

TEST(ResizeLanczos, RejectsBadSizesAndReleasedImages) {
    const auto src = make_gradient(PixelLayout::Rgb, 8, 8);
    EXPECT_THROW(resize_lanczos(*src, 0, 5), InvalidValueError);
    EXPECT_THROW(resize_lanczos(*src, 5, -1), InvalidValueError);
    // Far beyond what a decoder accepts: refused before any memory is taken.
    EXPECT_THROW(resize_lanczos(*src, 100000, 100000), InvalidValueError);
    auto released = make_gradient(PixelLayout::Rgb, 8, 8);
    released->release();
    EXPECT_THROW(resize_lanczos(*released, 4, 4), InvalidValueError);
}

TEST(ResizeLanczos, SourceIsNotChanged) {
    const auto src = make_gradient(PixelLayout::Rgba, 25, 25);
    const auto before = src->copy();
    resize_lanczos(*src, 10, 40);
    EXPECT_EQ(image_difference(*src, *before).max, 0);
}

// Shrinking a very wide, short image in both directions: the cheaper order
// would keep whole source rows of float lanes (four times the image for
// RGBA); the working memory stays within the source's bytes plus a constant.
TEST(ResizeLanczos, WideShortSourceKeepsWorkingMemoryNearTheImage) {
    const ImagePtr wide = make_gradient(PixelLayout::Rgba, 200000, 30);  // 24 MB
    const ImagePtr tall = make_gradient(PixelLayout::Rgba, 30, 200000);
    for (const auto& [source, w, h] : {std::tuple{wide, 2000, 1}, std::tuple{tall, 1, 2000}}) {
        const std::int64_t before = g_live.load();
        g_peak = before;
        const ImagePtr out = resize_lanczos(*source, w, h);
        const std::int64_t working = g_peak.load() - before;
        EXPECT_EQ(out->width(), w);
        EXPECT_EQ(out->height(), h);
        EXPECT_LT(working, static_cast<std::int64_t>(source->byte_size()) + (40 << 20))
            << source->width() << "x" << source->height();
    }
    // Either order gives the picture the reference gives.
    const ImagePtr small = make_noise(PixelLayout::Rgba, 3000, 12, 7);
    const ImagePtr reference = reference_resize(*small, 40, 1);
    EXPECT_LE(image_difference(*resize_lanczos(*small, 40, 1), *reference).max, 2);
}

}  // namespace
}  // namespace tarnwick
