// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include <webp/encode.h>

#include "core/platform/paths.h"
#include "core/vocabulary/errors.h"
#include "support/colour_fixtures.h"
#include "support/format_fixtures.h"
#include "support/test_support.h"

// Largest single allocation made through operator new since the last reset:
// shows that an oversized header is refused before pixel memory is taken.
namespace {
// Atomic because the replaced operator new serves every thread of the test binary. A test stores 0
// here right before the call it measures, so memory taken while its fixtures were built does not
// count. Blocks a C library takes with malloc() directly never reach this counter.
std::atomic<std::size_t> g_largest_allocation{0};
}

// All three kept out of line: inlined into gtest's code, GCC sees malloc()
// or free() on one side of a new/delete pair and warns of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    // Raises the maximum without a lock. When another thread changes the value first,
    // compare_exchange_weak fails and reloads `seen`, so the loop tests again against the newer
    // value. With seen 100 and size 500, a thread that stores 800 in between makes the exchange
    // fail, seen becomes 800, and the loop ends with 800 kept. The request is recorded before
    // malloc() runs, so a huge request counts even if it then fails.
    std::size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
    while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
    }
    // malloc(0) may return null, while operator new must give a non-null pointer for a size of 0,
    // so one byte is asked for instead.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Every block from the operator new above comes from malloc(), so the plain and the sized form
// must both end in free(). The compiler may call either of them, depending on the type and the
// language mode.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::RawPng;

// CMYK JPEG fixtures (16x8): the left half carries ink (255, 0, 0, 0), the
// right half ink (0, 128, 0, 64). Written once with libjpeg (Adobe marker with
// inverted samples; no marker with plain samples) and ImageMagick (Adobe YCCK).
const std::uint8_t k_cmyk_adobe[] = {
    0xff, 0xd8, 0xff, 0xee, 0x00, 0x0e, 0x41, 0x64, 0x6f, 0x62, 0x65, 0x00, 0x64, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xff, 0xc0, 0x00, 0x14, 0x08, 0x00, 0x08, 0x00, 0x10,
    0x04, 0x43, 0x11, 0x00, 0x4d, 0x11, 0x00, 0x59, 0x11, 0x00, 0x4b, 0x11, 0x00, 0xff, 0xc4, 0x00,
    0x1f, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0xff, 0xc4,
    0x00, 0xb5, 0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00,
    0x00, 0x01, 0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13,
    0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15,
    0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46,
    0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66,
    0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86,
    0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4,
    0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2,
    0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9,
    0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5,
    0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xff, 0xda, 0x00, 0x0e, 0x04, 0x43, 0x00, 0x4d, 0x00, 0x59, 0x00,
    0x4b, 0x00, 0x00, 0x3f, 0x00, 0xff, 0x00, 0x3f, 0xfa, 0xfe, 0xfe, 0x2b, 0xfb, 0xf8, 0xaf, 0xef,
    0xe2, 0xbf, 0xdf, 0xe2, 0xbf, 0xcf, 0xfe, 0x8a, 0xfe, 0x7f, 0xeb, 0xff, 0xd9};
const std::uint8_t k_cmyk_plain[] = {
    0xff, 0xd8, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xff, 0xc0, 0x00, 0x14, 0x08, 0x00, 0x08, 0x00, 0x10,
    0x04, 0x43, 0x11, 0x00, 0x4d, 0x11, 0x00, 0x59, 0x11, 0x00, 0x4b, 0x11, 0x00, 0xff, 0xc4, 0x00,
    0x1f, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0xff, 0xc4,
    0x00, 0xb5, 0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00,
    0x00, 0x01, 0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13,
    0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15,
    0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46,
    0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66,
    0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86,
    0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4,
    0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2,
    0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9,
    0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5,
    0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xff, 0xda, 0x00, 0x0e, 0x04, 0x43, 0x00, 0x4d, 0x00, 0x59, 0x00,
    0x4b, 0x00, 0x00, 0x3f, 0x00, 0xfe, 0xfe, 0x2b, 0xfc, 0xff, 0x00, 0xeb, 0xfc, 0xff, 0x00, 0xeb,
    0xfc, 0xff, 0x00, 0xeb, 0xfc, 0x01, 0xeb, 0xfd, 0x00, 0x28, 0xaf, 0xe8, 0x02, 0xbf, 0xff, 0xd9};
const std::uint8_t k_ycck_adobe[] = {
    0xff, 0xd8, 0xff, 0xee, 0x00, 0x0e, 0x41, 0x64, 0x6f, 0x62, 0x65, 0x00, 0x64, 0x00, 0x00, 0x00,
    0x00, 0x02, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xff, 0xc0, 0x00, 0x14,
    0x08, 0x00, 0x08, 0x00, 0x10, 0x04, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0x04,
    0x11, 0x00, 0xff, 0xc4, 0x00, 0x16, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x04, 0x09, 0xff, 0xc4, 0x00, 0x14, 0x10, 0x01,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xff, 0xc4, 0x00, 0x17, 0x01, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x09, 0x0a, 0x0b, 0xff, 0xc4, 0x00, 0x14, 0x11, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff,
    0xda, 0x00, 0x0e, 0x04, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x04, 0x00, 0x00, 0x3f, 0x00, 0xc5,
    0xf2, 0xa7, 0x5f, 0xc1, 0xfc, 0x27, 0x10, 0xc9, 0x5c, 0x7f, 0xdf, 0xff, 0xd9};

// The fixture arrays decay to pointers when passed, so their length has to come along; callers
// give it as sizeof the array, which equals the byte count only because the elements are single
// bytes.
Bytes bytes_of(const std::uint8_t* data, std::size_t size) { return Bytes(data, data + size); }

// Mean and largest absolute sample difference of two images of one shape.
struct SampleDiff {
    // In 8-bit levels, averaged over every stored byte, alpha and padding-free palette indices
    // included: samples {10, 20} against {13, 19} differ by 3 and 1, which gives mean 2 and max 3.
    double mean = 0;
    int max = 0;
};
// The shape is checked with EXPECT rather than ASSERT because gtest's ASSERT macros return without
// a value and so work only in functions that return void. A mismatch is recorded as a failure and
// the comparison goes on to the size check.
SampleDiff compare_samples(const RasterImage& a, const RasterImage& b) {
    EXPECT_EQ(a.layout(), b.layout());
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    SampleDiff d;
    // Buffers of different sizes cannot be walked together, and an empty one would divide by zero
    // below. 256 is one more than two 8-bit samples can ever differ, so a caller that wants a max
    // of 0 or any other small bound fails.
    if (a.byte_size() != b.byte_size() || a.byte_size() == 0) {
        d.max = 256;
        return d;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.byte_size(); ++i) {
        const int diff = std::abs(int{a.data()[i]} - int{b.data()[i]});
        sum += diff;
        d.max = std::max(d.max, diff);
    }
    d.mean = sum / static_cast<double>(a.byte_size());
    return d;
}

// A smooth image: lossy codecs keep it close, so a wrong channel order or a
// swapped plane shows as a large difference.
ImagePtr make_smooth(PixelLayout layout, int width, int height) {
    // Each channel follows a different ramp, which is what makes a swap visible. It writes at most
    // four channels per pixel and adds no palette; make_palette_image covers that layout.
    auto image = RasterImage::create(layout, width, height);
    const int channels = image->channels();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = image->row(y) + static_cast<std::size_t>(x) * channels;
            // Scales the column to 0..255 from the first to the last pixel: at width 37, column 18
            // gives 18 * 255 / 36 = 127 and column 36 gives 255. The max(1, ...) keeps a side of
            // one pixel from dividing by zero; its only value is then 0.
            const int fx = x * 255 / std::max(1, width - 1);
            const int fy = y * 255 / std::max(1, height - 1);
            // In channel order: left to right, top to bottom, the mean of both, and right to left.
            // A layout with fewer channels takes the first ones, so the alpha of GreyAlpha is the
            // vertical ramp, while the alpha of Rgba falls from 255 to 0 across the picture.
            const int values[4] = {fx, fy, (fx + fy) / 2, 255 - fx};
            for (int c = 0; c < channels; ++c) px[c] = static_cast<std::uint8_t>(values[c]);
        }
    }
    return image;
}

// Builds an indexed picture with seven distinct colours. With alpha, entries 0, 1 and 2 get alpha
// 0, 100 and 200 and the other four stay at 255; without it, all seven are opaque. Entry 2 with
// alpha is therefore (60, 160, 22, 200).
ImagePtr make_palette_image(int width, int height, bool with_alpha) {
    auto image = RasterImage::create(PixelLayout::Palette, width, height);
    auto& palette = image->palette();
    for (int i = 0; i < 7; ++i) {
        palette.push_back({static_cast<std::uint8_t>(i * 30),
                           static_cast<std::uint8_t>(200 - i * 20),
                           static_cast<std::uint8_t>(i * 11),
                           static_cast<std::uint8_t>(with_alpha && i < 3 ? i * 100 : 255)});
    }
    // One byte is one pixel's index, and the modulo keeps it inside the palette. i * 5 alone would
    // repeat every seven pixels; the i / 7 term shifts the pattern by one after each run of seven.
    // Pixel 8 gets (40 + 1) % 7 = 6.
    for (std::size_t i = 0; i < image->byte_size(); ++i)
        image->data()[i] = static_cast<std::uint8_t>((i * 5 + i / 7) % palette.size());
    return image;
}

// The codec's own defaults, at `quality` where the format has one.
EncoderOptions options_for(const std::string& format, int quality = 90) {
    // Only these two formats take the quality; any other name, "PNG" included, ends at the PNG
    // defaults and ignores it.
    if (format == "JPEG") return JpegEncodeOptions{.quality = quality};
    if (format == "WEBP") return WebpEncodeOptions{.quality = static_cast<float>(quality)};
    return PngEncodeOptions{};
}

// ------------------------------------------------------------------ identify

struct SignatureCase {
    const char* name;
    // Bytes with zeros among them need the explicit-length constructor, since a std::string made
    // from a plain literal ends at the first zero. The GIF rows use the plain form and so hold
    // seven bytes: the six of the signature and the 0x01 after it.
    std::string bytes;
    ImageFormat expected;
};

// Pins how much of the start has to match before a format is named. "RIFF" needs "WEBP" at offset
// 8, "BM" needs more than its two letters, a GIF needs one of the two known versions, and a PNG or
// JPEG signature that is cut short counts as unknown. Only the start of each file is present, so
// the recognised rows are not decoded.
TEST(IdentifyFormat, BySignatureOnly) {
    const SignatureCase cases[] = {
        {"jpeg", std::string("\xFF\xD8\xFF\xE0", 4), ImageFormat::Jpeg},
        {"png", std::string("\x89PNG\r\n\x1A\n\0\0", 10), ImageFormat::Png},
        {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ImageFormat::Webp},
        {"riff_but_avi", std::string("RIFF\x10\0\0\0AVI LIST", 16), ImageFormat::Unknown},
        {"gif89a", "GIF89a\x01\0\x01\0", ImageFormat::Gif},
        {"gif87a", "GIF87a\x01\0\x01\0", ImageFormat::Gif},
        {"gif_other_version", "GIF88a\x01\0\x01\0", ImageFormat::Unknown},
        {"tiff_little_endian", std::string("II*\0\x08\0\0\0", 8), ImageFormat::Tiff},
        {"tiff_big_endian", std::string("MM\0*\0\0\0\x08", 8), ImageFormat::Tiff},
        {"bigtiff", std::string("II+\0\x08\0\0\0", 8), ImageFormat::Tiff},
        {"bmp_info_header", std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18),
         ImageFormat::Bmp},
        {"bm_text", "BM is a text, not a bitmap", ImageFormat::Unknown},
        {"png_signature_cut", std::string("\x89PNG\r\n", 6), ImageFormat::Unknown},
        {"jpeg_two_bytes", std::string("\xFF\xD8", 2), ImageFormat::Unknown},
        {"empty", "", ImageFormat::Unknown},
        {"text", "hello, world", ImageFormat::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(identify_format(bytes), c.expected);
        // An unknown signature must also stop decode_image, and with the error kind that says the
        // format was not recognised rather than that the data is damaged.
        if (c.expected == ImageFormat::Unknown) {
            EXPECT_THROW(decode_image(bytes), UnidentifiedImageError);
        }
    }
}

// ------------------------------------------------------------------ round trips

struct RoundTripCase {
    const char* name;
    PixelLayout layout;
    const char* format;
    // Also picks the check: 0 asks for identical samples and an identical palette, anything else
    // is an upper bound on the mean difference in 8-bit levels.
    double max_mean_error;  // 0: lossless
};
// gtest finds PrintTo by argument-dependent lookup and uses it in its messages; without it a
// parameter of this type would be printed as raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Encodes and decodes one picture per layout and format. The sides 37 and 23 are odd, so lossy
// codecs have to deal with blocks that the picture fills only in part. The palette case needs its
// own source because make_smooth writes ramps, not indices.
TEST_P(RoundTrip, DecodesWhatWasEncoded) {
    const auto& c = GetParam();
    const ImagePtr source = c.layout == PixelLayout::Palette ? make_palette_image(37, 23, true)
                                                             : make_smooth(c.layout, 37, 23);
    const Bytes encoded = encode_image(*source, options_for(c.format, 95));
    const ImagePtr decoded = decode_image(encoded);
    EXPECT_EQ(decoded->format_name(), c.format);
    ASSERT_EQ(decoded->layout(), c.layout);
    // Equal indices alone would not prove an equal picture, because a changed palette shows other
    // colours under the same indices; hence the second comparison in the lossless branch.
    if (c.max_mean_error == 0) {
        EXPECT_EQ(compare_samples(*decoded, *source).max, 0);
        EXPECT_EQ(decoded->palette(), source->palette());
    } else {
        EXPECT_LT(compare_samples(*decoded, *source).mean, c.max_mean_error);
    }
}

// The bounds are mean differences for quality 95. JPEG is listed only with the layouts without
// alpha, and WebP only with Rgb and Rgba, because the encoder refuses the others (see
// RefusesWhatTheFormatCannotHold). The name generator must return unique names of letters, digits
// and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RoundTrip,
    ::testing::Values(RoundTripCase{"png_grey", PixelLayout::Grey, "PNG", 0},
                      RoundTripCase{"png_grey_alpha", PixelLayout::GreyAlpha, "PNG", 0},
                      RoundTripCase{"png_rgb", PixelLayout::Rgb, "PNG", 0},
                      RoundTripCase{"png_rgba", PixelLayout::Rgba, "PNG", 0},
                      RoundTripCase{"png_palette_with_alpha", PixelLayout::Palette, "PNG", 0},
                      RoundTripCase{"jpeg_grey", PixelLayout::Grey, "JPEG", 1.5},
                      RoundTripCase{"jpeg_rgb", PixelLayout::Rgb, "JPEG", 2.0},
                      RoundTripCase{"webp_rgb", PixelLayout::Rgb, "WEBP", 3.0},
                      RoundTripCase{"webp_rgba", PixelLayout::Rgba, "WEBP", 3.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The "transparency" key has to follow the palette's alpha values and not the mere presence of a
// palette: both pictures are indexed, and only the first has entries below 255.
TEST(PngCodec, PaletteTransparencyComesBackAsMetadata) {
    const Bytes with_alpha = encode_image(*make_palette_image(9, 5, true), PngEncodeOptions{});
    EXPECT_EQ(decode_image(with_alpha)->metadata().count("transparency"), 1u);
    const Bytes opaque = encode_image(*make_palette_image(9, 5, false), PngEncodeOptions{});
    EXPECT_EQ(decode_image(opaque)->metadata().count("transparency"), 0u);
}

TEST(WebpCodec, AlphaSurvivesLossyEncoding) {
    const ImagePtr source = make_smooth(PixelLayout::Rgba, 40, 20);
    const ImagePtr decoded = decode_image(encode_image(*source, options_for("WEBP", 80)));
    ASSERT_EQ(decoded->layout(), PixelLayout::Rgba);
    int worst = 0;
    // Looks at the fourth byte of each pixel only, the alpha. The colour bytes may move much
    // further at quality 80, so comparing the whole buffer would hide what happens to the alpha.
    for (std::size_t i = 3; i < source->byte_size(); i += 4)
        worst = std::max(worst, std::abs(int{decoded->data()[i]} - int{source->data()[i]}));
    EXPECT_LE(worst, 2);
}

// ------------------------------------------------------------------ encoder options

// The frame type of a JPEG: 0xC0 baseline, 0xC1 extended, 0xC2 progressive.
int jpeg_frame_marker(const Bytes& jpeg) {
    // Position 2 is just past the start-of-image marker, which has no length field. From there
    // each segment is 0xFF, the marker, then a two-byte length.
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const int marker = jpeg[pos + 1];
        // The frame headers share the range 0xC0 to 0xCF with three markers that are no frames:
        // 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC (arithmetic coding conditions).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker;
        // The big-endian length counts its own two bytes but not the marker, so a length of 16
        // moves on by 18. The frame header comes before the first scan, so the walk returns before
        // it could reach entropy-coded data, which has no lengths to follow. If the chain of
        // segments breaks first, the result is -1.
        pos += 2 + ((jpeg[pos + 2] << 8) | jpeg[pos + 3]);
    }
    return -1;
}

// Proves each option by its effect on the file: the frame marker for progressive, the size for
// optimize and quality. Only the order of the sizes is checked, because the exact byte counts
// depend on the libjpeg in use.
TEST(JpegCodec, OptionsReachTheEncoder) {
    const ImagePtr image = test::make_gradient(PixelLayout::Rgb, 96, 64);
    const auto encode = [&](int quality, bool optimize, bool progressive) {
        return encode_image(
            *image, JpegEncodeOptions{
                        .quality = quality, .optimize = optimize, .progressive = progressive});
    };
    const Bytes baseline = encode(85, false, false);
    const Bytes optimized = encode(85, true, false);
    const Bytes progressive = encode(85, true, true);
    EXPECT_EQ(jpeg_frame_marker(baseline), 0xC0);
    EXPECT_EQ(jpeg_frame_marker(optimized), 0xC0);
    EXPECT_EQ(jpeg_frame_marker(progressive), 0xC2);
    EXPECT_LT(optimized.size(), baseline.size());
    EXPECT_LT(encode(40, false, false).size(), encode(95, false, false).size());
    // Huffman optimisation changes the coding, never the pixels.
    EXPECT_EQ(compare_samples(*decode_image(baseline), *decode_image(optimized)).max, 0);
    EXPECT_EQ(decode_image(progressive)->width(), 96);
    // 0 is a legal quality; it becomes libjpeg's lowest.
    EXPECT_EQ(decode_image(encode(0, false, false))->height(), 64);
}

// ------------------------------------------------------------------ JPEG quantisation

// The tables the encoder is meant to write, typed here from their
// publications so that a slip in the encoder's own copy shows. Natural (row)
// order, for quality 50. Below quality 98: the table of S. A. Klein,
// A. D. Silverstein and T. Carney, "Relevance of human vision to JPEG-DCT
// compression" (Proc. SPIE 1666, 1992), for luma and chroma alike.
constexpr int kKleinSilversteinCarney[64] = {
    10, 12, 14,  19,  26,  38,  57,  86,   //
    12, 18, 21,  28,  35,  41,  54,  76,   //
    14, 21, 25,  32,  44,  63,  92,  136,  //
    19, 28, 32,  41,  54,  75,  107, 157,  //
    26, 35, 44,  54,  70,  95,  132, 190,  //
    38, 41, 63,  75,  95,  125, 170, 239,  //
    57, 54, 92,  107, 132, 170, 227, 312,  //
    86, 76, 136, 157, 190, 239, 312, 419,  //
};
// From 98: the example tables of the JPEG standard (ITU-T T.81, Annex K,
// tables K.1 and K.2), libjpeg's own.
constexpr int kAnnexKLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,   //
};
constexpr int kAnnexKChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
};

// A table at a quality as the IJG library scales its tables: a percentage of
// 5000 / quality below 50 and 200 - 2 * quality from 50 (quality 0 counts as
// 1), each entry rounded and kept within 1..255 for baseline decoders.
std::vector<int> ijg_scaled(const int* table, int quality) {
    // Worked for the entry 10: quality 20 gives 250 percent and (2500 + 50) / 100 = 25; quality 75
    // gives 50 percent and 550 / 100 = 5. Quality 0 counts as 1, so 5000 percent makes 500, cut to
    // 255. Quality 100 gives 0 percent, and the lower bound turns the resulting 0 into 1, since a
    // quantiser step of 0 is not allowed.
    const int q = std::clamp(quality, 1, 100);
    // Both branches are integer divisions, as in libjpeg: at quality 49 it is 5000 / 49 = 102
    // percent, not 102.04. Rounding here instead would make the expected tables differ from the
    // written ones.
    const long percent = q < 50 ? 5000 / q : 200 - 2 * q;
    std::vector<int> out(64);
    for (int i = 0; i < 64; ++i)
        out[i] = static_cast<int>(std::clamp((table[i] * percent + 50) / 100, 1L, 255L));
    return out;
}

// Where each of the 64 coefficients sent in zigzag order sits in the block
// (row-major): the anti-diagonals walked alternately up and down.
std::vector<int> zigzag_to_natural() {
    std::vector<int> order;
    // d is row plus column, so an 8x8 block has 15 anti-diagonals, 0 to 14. The result starts 0,
    // 1, 8, 16, 9, 2: d = 1 goes down from (0,1) to (1,0), and d = 2 goes up from (2,0) over (1,1)
    // to (0,2).
    for (int d = 0; d < 15; ++d) {
        // The two bounds keep both coordinates within 0..7. Diagonal 3 runs k from 0 to 3;
        // diagonal 8 runs k from 1 to 7, because row 0 would need column 8.
        const int first = std::max(0, d - 7);
        const int last = std::min(d, 7);
        for (int k = first; k <= last; ++k) {
            const int row = d % 2 == 0 ? d - k : k;  // even diagonals go up and to the right
            order.push_back(row * 8 + (d - row));
        }
    }
    return order;
}

// What a JPEG's headers say about its quantisation, read from the bytes.
struct JpegQuantisation {
    std::map<int, std::vector<int>> tables;  // by slot, natural order
    // Starts true and is only ever cleared, so a single 16-bit table anywhere in the headers
    // leaves it false. It also stays true for a file without tables, which is why the test looks
    // up every component's table separately.
    bool all_tables_8_bit = true;
    int frame_marker = -1;
    // h and v are the component's sampling factors, and table is the slot in `tables` that its
    // coefficients are quantised with. The components keep the order of the frame header, in which
    // the tests take the first as the luma.
    struct Component {
        int h = 0, v = 0, table = -1;
    };
    std::vector<Component> components;
};

// Walks the header segments like jpeg_frame_marker, but goes on to the first scan and collects the
// tables and the frame's components. A table sent twice for one slot replaces the earlier one, as
// it would for a decoder.
JpegQuantisation read_quantisation(const Bytes& jpeg) {
    // The order is the same for every file, so it is worked out once, on the first call.
    static const std::vector<int> natural = zigzag_to_natural();
    JpegQuantisation q;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const int marker = jpeg[pos + 1];
        const std::size_t length = (jpeg[pos + 2] << 8) | jpeg[pos + 3];
        const std::size_t end = pos + 2 + length;
        // After the start-of-scan marker comes entropy-coded data without length fields, so the
        // walk has to end there. A segment that claims to run past the end of the file also ends
        // it, which keeps the reads below inside the buffer for a well-formed segment.
        if (marker == 0xDA || end > jpeg.size()) break;  // the scans begin
        if (marker == 0xDB) {
            // One DQT segment may carry several tables back to back, so the inner loop runs to the
            // segment's end instead of reading a single table. Each begins with one byte: the
            // precision in the high four bits (0 for 8-bit entries, 1 for 16-bit) and the slot in
            // the low four.
            for (std::size_t at = pos + 4; at < end;) {
                const int precision = jpeg[at] >> 4;
                const int slot = jpeg[at] & 15;
                q.all_tables_8_bit = q.all_tables_8_bit && precision == 0;
                std::vector<int> table(64);
                // The file stores the entries in zigzag order and the published tables are in
                // rows, so each value goes to its natural position: the third one stored, i = 2,
                // lands at index 8, row 1 and column 0. 16-bit entries are big-endian pairs.
                for (int i = 0; i < 64; ++i)
                    table[natural[i]] = precision == 0
                                            ? jpeg[at + 1 + i]
                                            : (jpeg[at + 1 + 2 * i] << 8) | jpeg[at + 2 + 2 * i];
                q.tables[slot] = table;
                // One byte of precision and slot plus 64 or 128 bytes of entries: the next table,
                // if there is one, starts 65 or 129 bytes further on.
                at += 1 + 64 * (precision == 0 ? 1 : 2);
            }
        } else if (marker >= 0xC0 && marker <= 0xC2) {
            q.frame_marker = marker;
            // Within the frame segment, pos + 4 holds the sample precision, the next four bytes
            // height and width, and pos + 9 the number of components. Each component then takes
            // three bytes: its id, the two sampling factors packed in one byte, and its table
            // slot. A sampling byte of 0x22 reads as h = 2 and v = 2.
            for (int c = 0; c < jpeg[pos + 9]; ++c) {
                const std::size_t at = pos + 10 + 3 * static_cast<std::size_t>(c);
                q.components.push_back({jpeg[at + 1] >> 4, jpeg[at + 1] & 15, jpeg[at + 2]});
            }
        }
        pos = end;
    }
    return q;
}

// A photo-like fixture: colour gradients with fine, coloured grain, so that
// every quantiser step and the chroma's resolution change the output.
ImagePtr make_grainy(PixelLayout layout, int width, int height) {
    ImagePtr image = make_smooth(layout, width, height);
    // A fixed seed gives the same grain on each run, so the sizes and errors compared in the tests
    // do not vary from run to run.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> grain(-24, 24);
    // The sum is clamped as an int before it is narrowed. Without that, 250 + 24 = 274 would wrap
    // to 18 and put dark specks into bright areas.
    for (std::size_t i = 0; i < image->byte_size(); ++i)
        image->data()[i] =
            static_cast<std::uint8_t>(std::clamp(image->data()[i] + grain(random), 0, 255));
    return image;
}

// One quality together with what the headers of the resulting file must say: which published table
// each kind of component uses before scaling, and how the luma is sampled against the chroma.
struct QuantisationCase {
    const char* name;
    PixelLayout layout;
    int quality;
    const int* luma;    // the published table the luma's slot must hold
    const int* chroma;  // the chroma's; nullptr for grey
    int luma_sampling;  // the luma's sampling factor, both ways: 2 means 4:2:0
};

// Each quality writes the published tables at libjpeg's scaling and the
// chroma resolution chosen for it; every table fits 8 bits, so the file is
// baseline-compatible (progressive or not) and any JPEG decoder takes it.
TEST(JpegQuantisation, QualityWritesTheChosenTablesAtLibjpegsScaling) {
    const int* klein = kKleinSilversteinCarney;
    // The rows sit on both sides of the two places where the rule changes: 49 and 50 for the
    // scaling formula, 97 and 98 for the tables and the chroma resolution. At 50 the scale is 100
    // percent, so entries up to 255 appear as published and larger ones, such as 419, are cut to
    // 255.
    const QuantisationCase cases[] = {
        {"zero_is_the_coarsest", PixelLayout::Rgb, 0, klein, klein, 2},
        {"low", PixelLayout::Rgb, 20, klein, klein, 2},
        {"just_below_50", PixelLayout::Rgb, 49, klein, klein, 2},
        {"tables_as_published_at_50", PixelLayout::Rgb, 50, klein, klein, 2},
        {"default_75", PixelLayout::Rgb, 75, klein, klein, 2},
        {"recommended_85", PixelLayout::Rgb, 85, klein, klein, 2},
        {"last_with_half_chroma_97", PixelLayout::Rgb, 97, klein, klein, 2},
        {"full_chroma_from_98", PixelLayout::Rgb, 98, kAnnexKLuma, kAnnexKChroma, 1},
        {"highest_100", PixelLayout::Rgb, 100, kAnnexKLuma, kAnnexKChroma, 1},
        {"grey_85", PixelLayout::Grey, 85, klein, nullptr, 1},
        {"grey_98", PixelLayout::Grey, 98, kAnnexKLuma, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImagePtr image = make_grainy(c.layout, 48, 32);
        // A progressive file spreads its coefficients over several scans, but it must carry the
        // same tables and sampling as the sequential one; only the frame marker may differ.
        for (const bool progressive : {false, true}) {
            SCOPED_TRACE(progressive ? "progressive" : "sequential");
            const Bytes jpeg = encode_image(
                *image, JpegEncodeOptions{
                            .quality = c.quality, .optimize = true, .progressive = progressive});
            const JpegQuantisation q = read_quantisation(jpeg);
            EXPECT_EQ(q.frame_marker, progressive ? 0xC2 : 0xC0);
            EXPECT_TRUE(q.all_tables_8_bit);
            // ASSERT, because the next line reads the first component and the loop below relies on
            // there being chroma components only when the case has a chroma table.
            ASSERT_EQ(q.components.size(), c.chroma ? 3u : 1u);
            const auto& luma = q.components[0];
            EXPECT_EQ(luma.h, c.luma_sampling);
            EXPECT_EQ(luma.v, c.luma_sampling);
            ASSERT_EQ(q.tables.count(luma.table), 1u);
            EXPECT_EQ(q.tables.at(luma.table), ijg_scaled(c.luma, c.quality));
            // Starts after the luma. For a grey picture the loop has nothing to visit, so the null
            // chroma table never reaches ijg_scaled.
            for (std::size_t i = 1; i < q.components.size(); ++i) {
                const auto& chroma = q.components[i];
                // Factors of 1 by 1 beside a luma of 2 by 2 mean half the resolution in each
                // direction. With a luma of 1 by 1 the chroma is stored at full size.
                EXPECT_EQ(chroma.h, 1);
                EXPECT_EQ(chroma.v, 1);
                ASSERT_EQ(q.tables.count(chroma.table), 1u);
                EXPECT_EQ(q.tables.at(chroma.table), ijg_scaled(c.chroma, c.quality));
            }
            EXPECT_EQ(decode_image(jpeg)->layout(), c.layout);
        }
    }
}

// A higher quality gives a larger file (to within the Huffman coding's few
// bytes between neighbouring qualities) and, where the chroma gains full
// resolution, a more faithful one: what the automatic quality's search and a
// user's choice both lean on.
TEST(JpegQuantisation, SizeRisesWithQualityAcrossTheChromaSwitch) {
    for (const PixelLayout layout : {PixelLayout::Rgb, PixelLayout::Grey}) {
        SCOPED_TRACE(layout == PixelLayout::Rgb ? "rgb" : "grey");
        const ImagePtr image = make_grainy(layout, 96, 64);
        std::vector<std::size_t> sizes;
        // One encode for each quality from 0 to 100, so that the index into `sizes` is the quality
        // itself.
        for (int quality = 0; quality <= 100; ++quality) {
            sizes.push_back(encode_image(*image, JpegEncodeOptions{.quality = quality,
                                                                   .optimize = true,
                                                                   .progressive = true})
                                .size());
        }
        for (int quality = 1; quality <= 100; ++quality) {
            SCOPED_TRACE("quality " + std::to_string(quality));
            // Written with integers to allow a drop of one percent: after a file of 1000 bytes the
            // next one must have at least 990. The check below over steps of five allows no slack,
            // so a long run of tiny drops cannot pass.
            EXPECT_GE(sizes[quality] * 100, sizes[quality - 1] * 99);
            if (quality % 5 == 0) {
                EXPECT_GT(sizes[quality], sizes[quality - 5]);
            }
        }
        EXPECT_GT(sizes[98], sizes[97]);
        // Mean difference from the unencoded picture after a full encode and decode. Since it is
        // measured against the source and not against another JPEG, the loss from halving the
        // chroma shows in it.
        const auto error_at = [&](int quality) {
            const JpegEncodeOptions options{
                .quality = quality, .optimize = true, .progressive = true};
            return compare_samples(*decode_image(encode_image(*image, options)), *image).mean;
        };
        EXPECT_LT(error_at(98), error_at(97));
    }
}

// The sizes may be equal, since a stronger setting is not bound to find anything smaller. The
// pixels may not change at all, because PNG filtering and compression are lossless.
TEST(PngCodec, OptimizeCompressesHarderWithTheSamePixels) {
    const ImagePtr image = test::make_gradient(PixelLayout::Rgb, 200, 120);
    const Bytes plain = encode_image(*image, PngEncodeOptions{});
    const Bytes optimized = encode_image(*image, PngEncodeOptions{.optimize = true});
    EXPECT_LE(optimized.size(), plain.size());
    EXPECT_EQ(compare_samples(*decode_image(optimized), *image).max, 0);
}

// Lossless WebP gives back every sample of an opaque picture; with alpha,
// every visible pixel exactly as written (libwebp drops only the colour
// under alpha 0), and with the hidden colour cleaned the same picture once
// composited: the premultiplied colour of every pixel is unchanged.
TEST(WebpCodec, LosslessKeepsWhatShowsExactly) {
    const ImagePtr opaque = test::make_gradient(PixelLayout::Rgb, 67, 41);
    // In lossless mode libwebp reads the quality as how much effort to spend on compression, so 75
    // does not stand for any loss here.
    const WebpEncodeOptions lossless{.quality = 75, .method = 4, .lossless = true};
    const ImagePtr back = decode_image(encode_image(*opaque, lossless));
    ASSERT_EQ(back->layout(), PixelLayout::Rgb);
    EXPECT_EQ(compare_samples(*back, *opaque).max, 0);

    const ImagePtr alpha = test::make_gradient(PixelLayout::Rgba, 67, 41);
    for (const bool clean : {false, true}) {
        SCOPED_TRACE(clean);
        WebpEncodeOptions options = lossless;
        options.clean_transparent = clean;
        const ImagePtr decoded = decode_image(encode_image(*alpha, options));
        ASSERT_EQ(decoded->layout(), PixelLayout::Rgba);
        for (std::size_t i = 0; i < alpha->byte_size(); i += 4) {
            const std::uint8_t* a = alpha->data() + i;
            const std::uint8_t* b = decoded->data() + i;
            ASSERT_EQ(b[3], a[3]) << i;
            for (int c = 0; c < 3; ++c) {
                // A pixel with alpha 0 shows nothing, and its colour may have been changed by the
                // encoder, so only its alpha, checked above, has to match.
                if (a[3] == 0) continue;
                // With cleaning on, colours count as equal when they composite to the same rounded
                // value. At alpha 1, the samples 200 and 180 both give 1 ((200 + 127) / 255 and
                // (180 + 127) / 255), so either may stand for the other. With cleaning off, the
                // samples must be identical.
                if (clean) {
                    ASSERT_EQ((b[c] * a[3] + 127) / 255, (a[c] * a[3] + 127) / 255) << i;
                } else {
                    ASSERT_EQ(b[c], a[c]) << i;
                }
            }
        }
    }
    // Far smaller than the lossy encoder at its best on a flat graphic.
    const ImagePtr graphic = test::make_flat_graphic(PixelLayout::Rgb, 320, 200);
    EXPECT_LT(encode_image(*graphic, lossless).size(),
              encode_image(*graphic, WebpEncodeOptions{.quality = 100, .method = 4}).size());
}

// Only the order of the two sizes is checked: enough to show that the number arrives, without
// tying the test to the byte counts of one libwebp version.
TEST(WebpCodec, QualityReachesTheEncoder) {
    const ImagePtr image = test::make_gradient(PixelLayout::Rgb, 96, 64);
    const auto encode = [&](int quality) {
        return encode_image(*image,
                            WebpEncodeOptions{.quality = static_cast<float>(quality), .method = 4});
    };
    EXPECT_LT(encode(10).size(), encode(95).size());
}

struct RefusedEncodeCase {
    const char* name;
    PixelLayout layout;
    // Holds the options of whichever encoder the row is about, and that also selects the format,
    // so a single table covers all three.
    EncoderOptions options;
};

// Two kinds of request must fail with InvalidValueError: layouts the format has no way to store,
// and option values outside their range. The rows on quality and method all use Rgb, which each of
// the formats accepts, so that the layout cannot be the reason for the refusal.
TEST(EncodeImage, RefusesWhatTheFormatCannotHold) {
    const RefusedEncodeCase cases[] = {
        {"jpeg_rgba", PixelLayout::Rgba, JpegEncodeOptions{}},
        {"jpeg_grey_alpha", PixelLayout::GreyAlpha, JpegEncodeOptions{}},
        {"jpeg_palette", PixelLayout::Palette, JpegEncodeOptions{}},
        {"jpeg_cmyk", PixelLayout::Cmyk, JpegEncodeOptions{}},
        {"png_cmyk", PixelLayout::Cmyk, PngEncodeOptions{}},
        {"webp_grey", PixelLayout::Grey, WebpEncodeOptions{}},
        {"webp_grey_alpha", PixelLayout::GreyAlpha, WebpEncodeOptions{}},
        {"webp_palette", PixelLayout::Palette, WebpEncodeOptions{}},
        {"webp_cmyk", PixelLayout::Cmyk, WebpEncodeOptions{}},
        {"jpeg_quality_above_100", PixelLayout::Rgb, JpegEncodeOptions{.quality = 101}},
        {"jpeg_quality_below_0", PixelLayout::Rgb, JpegEncodeOptions{.quality = -1}},
        {"webp_quality_above_100", PixelLayout::Rgb, WebpEncodeOptions{.quality = 100.5f}},
        {"webp_quality_below_0", PixelLayout::Rgb, WebpEncodeOptions{.quality = -1}},
        {"webp_method_above_6", PixelLayout::Rgb, WebpEncodeOptions{.method = 7}},
        {"webp_method_below_0", PixelLayout::Rgb, WebpEncodeOptions{.method = -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The palette picture gets real entries and indices within them, so the refusal is about
        // the layout and not about an index that points nowhere.
        const ImagePtr image = c.layout == PixelLayout::Palette
                                   ? make_palette_image(4, 4, false)
                                   : RasterImage::create(c.layout, 4, 4);
        EXPECT_THROW(encode_image(*image, c.options), InvalidValueError);
    }
}

TEST(EncodeImage, PaletteIndexBeyondThePaletteIsRefused) {
    const ImagePtr image = make_palette_image(4, 4, false);
    // The palette has seven entries, so index 200 names no colour. The encoder has to notice this
    // in the pixels, because the palette itself is in order.
    image->data()[5] = 200;
    EXPECT_THROW(encode_image(*image, PngEncodeOptions{}), InvalidValueError);
}

TEST(EncodeImage, ReleasedImageIsRefused) {
    const ImagePtr image = make_smooth(PixelLayout::Rgb, 4, 4);
    // release() gives up the pixels while the handle stays alive, so the encoder can still be
    // handed such an image and must refuse it.
    image->release();
    EXPECT_THROW(encode_image(*image, PngEncodeOptions{}), InvalidValueError);
}

TEST(WebpCodec, TooWideForWebpIsAClearError) {
    // One pixel beyond the largest side WebP can store. A height of 2 keeps the picture small, so
    // that the width is the only thing wrong with it.
    const ImagePtr image = RasterImage::create(PixelLayout::Rgb, 16384, 2);
    try {
        encode_image(*image, options_for("WEBP"));
        FAIL() << "no error";
    } catch (const InvalidValueError& error) {
        // The message must name the limit, which tells the user what size would work. An exception
        // of any other type is not caught here and fails the test.
        EXPECT_NE(std::string(error.what()).find("16383"), std::string::npos) << error.what();
    }
    // The largest side WebP can hold still works.
    EXPECT_EQ(decode_image(encode_image(*RasterImage::create(PixelLayout::Rgb, 16383, 2),
                                        options_for("WEBP")))
                  ->width(),
              16383);
}

// ------------------------------------------------------------------ PNG variety

struct PngKind {
    // The colour type as the PNG header stores it: 0 grey, 2 rgb, 3 palette, 4 grey with alpha, 6
    // rgba.
    int color_type;
    int bit_depth;
    bool interlaced;
};

std::string png_kind_name(const PngKind& k) {
    // Indexed by colour type. PNG defines no types 1 and 5, so their places only keep the later
    // names at the right index.
    static const char* names[] = {"grey", "", "rgb", "palette", "grey_alpha", "", "rgba"};
    return std::string(names[k.color_type]) + "_" + std::to_string(k.bit_depth) + "bit" +
           (k.interlaced ? "_interlaced" : "");
}

void PrintTo(const PngKind& k, std::ostream* os) { *os << png_kind_name(k); }

std::vector<PngKind> all_png_kinds() {
    // The bit depths the PNG standard allows for each colour type: 15 pairs, which the interlaced
    // flag doubles to 30 kinds.
    const std::pair<int, std::vector<int>> depths[] = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    std::vector<PngKind> kinds;
    for (const auto& [type, list] : depths)
        for (int depth : list)
            for (bool interlaced : {false, true}) kinds.push_back({type, depth, interlaced});
    return kinds;
}

int png_channels_of(int color_type) {
    // Grey and palette pictures store one sample per pixel, so both end at the last 1; for a
    // palette that sample is the index.
    return color_type == 2 ? 3 : color_type == 4 ? 2 : color_type == 6 ? 4 : 1;
}

// What one stored sample becomes in 8 bits: 16-bit rounded, grey below 8 bits stretched.
std::uint8_t expected_sample(int color_type, int bit_depth, std::uint16_t v) {
    // A palette sample is an index, not a brightness. Stretching it like a grey value would point
    // it at another colour, so it stays as stored at every depth.
    if (color_type == 3) return static_cast<std::uint8_t>(v);
    // Adding half the divisor rounds to the nearest level: 0x1234 = 4660 gives (1188300 + 32767) /
    // 65535 = 18, which is 0x12. The largest product, 65535 * 255, still fits in 32 bits.
    if (bit_depth == 16) return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
    // Spreads the range over 0..255 with exact steps, because 1, 3, 15 and 255 all divide 255: a
    // 2-bit 1 becomes 85, a 4-bit 7 becomes 119, and an 8-bit value stays the same.
    return static_cast<std::uint8_t>(v * 255 / ((1 << bit_depth) - 1));
}

class PngKinds : public ::testing::TestWithParam<PngKind> {};

TEST_P(PngKinds, DecodeToEightBitSamples) {
    const PngKind k = GetParam();
    RawPng png;
    png.width = 13;  // odd sizes: partial bytes at the row end, uneven interlace passes
    png.height = 11;
    png.color_type = k.color_type;
    png.bit_depth = k.bit_depth;
    png.interlaced = k.interlaced;
    const int channels = png_channels_of(k.color_type);
    // At most 200 entries, so the 8-bit palette is not full and its size must come from the file
    // rather than from the depth. The lower depths use all of their 2, 4 or 16 entries.
    const int palette_size = k.color_type == 3 ? std::min(1 << k.bit_depth, 200) : 0;
    for (int i = 0; i < palette_size; ++i) {
        png.plte.insert(png.plte.end(),
                        {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                         static_cast<std::uint8_t>(i * 3)});
    }
    // The seed depends on colour type and depth but not on interlacing, so both variants of a kind
    // hold the same samples and must decode to the same picture. Palette at 4 bits uses the seed
    // 304.
    std::mt19937 rng(static_cast<unsigned>(k.color_type * 100 + k.bit_depth));
    // Keeps palette samples below the number of entries. Indices beyond the palette have a test of
    // their own, PaletteIndexBeyondThePaletteGetsAnEntry.
    const int limit = k.color_type == 3 ? palette_size : (1 << k.bit_depth);
    for (int i = 0; i < png.width * png.height * channels; ++i)
        png.samples.push_back(static_cast<std::uint16_t>(rng() % static_cast<unsigned>(limit)));

    const ImagePtr image = decode_image(test::make_raw_png(png));
    // Indexed by colour type like the names above. The Grey at places 1 and 5 is never used, since
    // all_png_kinds makes no such type.
    const PixelLayout layouts[] = {PixelLayout::Grey,    PixelLayout::Grey,      PixelLayout::Rgb,
                                   PixelLayout::Palette, PixelLayout::GreyAlpha, PixelLayout::Grey,
                                   PixelLayout::Rgba};
    ASSERT_EQ(image->layout(), layouts[k.color_type]);
    ASSERT_EQ(image->width(), 13);
    ASSERT_EQ(image->height(), 11);
    EXPECT_EQ(image->format_name(), "PNG");
    EXPECT_EQ(image->metadata().count("transparency"), 0u);
    for (std::size_t i = 0; i < png.samples.size(); ++i) {
        ASSERT_EQ(image->data()[i], expected_sample(k.color_type, k.bit_depth, png.samples[i]))
            << "sample " << i << " stored as " << png.samples[i];
    }
    if (k.color_type == 3) {
        ASSERT_EQ(image->palette().size(), static_cast<std::size_t>(palette_size));
        // Entry 1 was written as (1, 255 - 1, 1 * 3). Its alpha is 255 because the file has no
        // tRNS chunk.
        EXPECT_EQ(image->palette()[1], (PaletteEntry{1, 254, 3, 255}));
    }
}

INSTANTIATE_TEST_SUITE_P(ColourTypesAndDepths, PngKinds, ::testing::ValuesIn(all_png_kinds()),
                         [](const auto& info) { return png_kind_name(info.param); });

// A tRNS chunk may be shorter than the palette, and the entries it does not reach are opaque. The
// alpha goes into the palette entries while the pixels stay plain indices: the fourth one must
// still read 3.
TEST(PngCodec, PaletteTrnsGivesPaletteAlphaAndTransparency) {
    RawPng png;
    png.width = 4;
    png.height = 2;
    png.color_type = 3;
    png.bit_depth = 4;
    png.plte = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    png.trns = {0, 128};  // entries 2 and 3 stay opaque
    png.samples = {0, 1, 2, 3, 3, 2, 1, 0};
    const ImagePtr image = decode_image(test::make_raw_png(png));
    ASSERT_EQ(image->layout(), PixelLayout::Palette);
    EXPECT_EQ(image->metadata().count("transparency"), 1u);
    const std::vector<PaletteEntry> expected = {
        {10, 20, 30, 0}, {40, 50, 60, 128}, {70, 80, 90, 255}, {100, 110, 120, 255}};
    EXPECT_EQ(image->palette(), expected);
    EXPECT_EQ(image->data()[3], 3);
}

// A grey or colour PNG whose tRNS names one transparent colour comes back
// with an alpha band: that colour transparent, every other pixel opaque.
struct ColourKeyCase {
    const char* name;
    int color_type;
    int bit_depth;
    // At the file's own bit depth, before any reduction to 8 bits; an rgb pixel takes three values
    // in a row.
    std::vector<std::uint16_t> samples;  // two pixels: the first matches the key
    // Two bytes, high byte first, for each channel at any bit depth, as tRNS stores a colour key:
    // grey 0x40 is {0, 0x40}.
    std::vector<std::uint8_t> trns;
    PixelLayout layout;
    std::vector<std::uint8_t> expected;
};

TEST(PngCodec, ColourKeyBecomesAlpha) {
    // The 16-bit rows show that the key must be compared before the samples are reduced. 0x1234
    // and 0x1235 both become 0x12, yet only the first equals the key and turns transparent. The
    // same holds for 0x0300 and 0x0301 in the last row, which both become 3.
    const ColourKeyCase cases[] = {
        {"grey_8bit", 0, 8, {0x40, 0x41}, {0, 0x40}, PixelLayout::GreyAlpha, {0x40, 0, 0x41, 255}},
        {"grey_2bit", 0, 2, {1, 2}, {0, 1}, PixelLayout::GreyAlpha, {85, 0, 170, 255}},
        {"grey_16bit",
         0,
         16,
         {0x1234, 0x1235},
         {0x12, 0x34},
         PixelLayout::GreyAlpha,
         {0x12, 0, 0x12, 255}},
        {"rgb_8bit",
         2,
         8,
         {1, 2, 3, 1, 2, 4},
         {0, 1, 0, 2, 0, 3},
         PixelLayout::Rgba,
         {1, 2, 3, 0, 1, 2, 4, 255}},
        {"rgb_16bit",
         2,
         16,
         {0x0100, 0x0200, 0x0300, 0x0100, 0x0200, 0x0301},
         {0x01, 0x00, 0x02, 0x00, 0x03, 0x00},
         PixelLayout::Rgba,
         {1, 2, 3, 0, 1, 2, 3, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawPng png;
        png.width = 2;
        png.height = 1;
        png.color_type = c.color_type;
        png.bit_depth = c.bit_depth;
        png.samples = c.samples;
        png.trns = c.trns;
        const ImagePtr image = decode_image(test::make_raw_png(png));
        ASSERT_EQ(image->layout(), c.layout);
        EXPECT_EQ(std::vector<std::uint8_t>(image->data(), image->data() + image->byte_size()),
                  c.expected);
    }
}

TEST(PngCodec, PaletteIndexBeyondThePaletteGetsAnEntry) {
    RawPng png;
    png.width = 3;
    png.color_type = 3;
    png.plte = {1, 2, 3, 4, 5, 6};
    // Index 9 points past the two entries given. Decoding must extend the palette to at least ten
    // entries, so that looking up any decoded index stays in range. The entries from the file must
    // keep their colours; what the added ones hold is not checked.
    png.samples = {0, 1, 9};
    const ImagePtr image = decode_image(test::make_raw_png(png));
    ASSERT_GE(image->palette().size(), 10u);
    EXPECT_EQ(image->palette()[1], (PaletteEntry{4, 5, 6, 255}));
}

// ------------------------------------------------------------------ JPEG colour spaces

struct CmykCase {
    const char* name;
    Bytes bytes;
};

// The three files store the same ink amounts in different ways, inverted, plain and converted to
// YCCK, and all must come back in one sense, where 255 is full ink. A decoder that missed an
// inversion would return 0 where 255 is expected.
TEST(JpegCodec, CmykComesBackAsInk) {
    const CmykCase cases[] = {
        {"adobe_inverted_cmyk", bytes_of(k_cmyk_adobe, sizeof k_cmyk_adobe)},
        {"plain_cmyk_without_adobe_marker", bytes_of(k_cmyk_plain, sizeof k_cmyk_plain)},
        {"adobe_ycck", bytes_of(k_ycck_adobe, sizeof k_ycck_adobe)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImagePtr image = decode_image(c.bytes);
        ASSERT_EQ(image->layout(), PixelLayout::Cmyk);
        ASSERT_EQ(image->width(), 16);
        ASSERT_EQ(image->height(), 8);
        // Pixel 2 of one row and pixel 12 of the next, four samples each. Both lie well inside
        // their 8-pixel half, away from the edge where the ink changes.
        const std::uint8_t* left = image->row(3) + 2 * 4;
        const std::uint8_t* right = image->row(4) + 12 * 4;
        const int expected_left[4] = {255, 0, 0, 0};
        const int expected_right[4] = {0, 128, 0, 64};
        for (int k = 0; k < 4; ++k) {
            // A few levels of tolerance, because the transform and, for YCCK, the colour
            // conversion both round.
            EXPECT_NEAR(left[k], expected_left[k], 3) << "ink " << k;
            EXPECT_NEAR(right[k], expected_right[k], 3) << "ink " << k;
        }
    }
}

TEST(JpegCodec, GreyStaysGrey) {
    const ImagePtr grey = make_smooth(PixelLayout::Grey, 20, 10);
    const ImagePtr decoded = decode_image(encode_image(*grey, options_for("JPEG")));
    EXPECT_EQ(decoded->layout(), PixelLayout::Grey);
}

// ------------------------------------------------------------------ EXIF blocks

TEST(ExifMetadata, EachContainerKeepsTheRawBlock) {
    const std::string exif = test::exif_with_orientation(6);
    const ImagePtr rgb = make_smooth(PixelLayout::Rgb, 16, 8);
    const ImagePtr rgba = make_smooth(PixelLayout::Rgba, 16, 8);
    const Bytes png = encode_image(*rgb, PngEncodeOptions{});
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"jpeg_app1", test::jpeg_with_exif(encode_image(*rgb, options_for("JPEG")), exif)},
        {"png_exif_before_idat", test::png_with_exif(png, exif)},
        {"png_exif_after_idat", test::png_with_exif(png, exif, true)},
        {"webp_lossy", test::webp_with_exif(encode_image(*rgb, options_for("WEBP")), exif)},
        {"webp_with_alpha", test::webp_with_exif(encode_image(*rgba, options_for("WEBP")), exif)},
        {"webp_prefixed_block", test::webp_with_exif(encode_image(*rgb, options_for("WEBP")),
                                                     std::string("Exif\0\0", 6) + exif)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImagePtr image = decode_image(c.bytes);
        ASSERT_EQ(image->metadata().count("exif"), 1u);
        EXPECT_EQ(image->metadata().at("exif"), exif);
        // Orientation 6 asks for a quarter turn, which would make the 16x8 picture 8 wide. The
        // decoder reports the block and leaves the turning to its caller.
        EXPECT_EQ(image->width(), 16);  // not turned here
    }
    // The counterpart: the same PNG before a block was added reports none.
    EXPECT_EQ(decode_image(png)->metadata().count("exif"), 0u);
}

// ------------------------------------------------------------------ animated WebP

Bytes solid_webp(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, int alpha) {
    // A negative alpha asks for a picture without an alpha channel; 0 to 255 gives every pixel
    // that alpha. The encoding is lossy even at quality 95, so tests compare the colours with a
    // tolerance.
    const ImagePtr image =
        RasterImage::create(alpha < 0 ? PixelLayout::Rgb : PixelLayout::Rgba, width, height);
    const int channels = image->channels();
    for (std::size_t i = 0; i < image->byte_size(); i += channels) {
        image->data()[i] = r;
        image->data()[i + 1] = g;
        image->data()[i + 2] = b;
        if (alpha >= 0) image->data()[i + 3] = static_cast<std::uint8_t>(alpha);
    }
    return encode_image(*image, options_for("WEBP", 95));
}

// The two frames are red and blue, so the centre pixel tells which one was decoded: red near 220
// and blue near 30 belong to the first. With alpha, the frames also differ in that, 128 against
// 255.
TEST(WebpCodec, AnimationGivesItsFirstFrame) {
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        const Bytes animation =
            test::make_animated_webp({solid_webp(24, 16, 220, 30, 30, alpha ? 128 : -1),
                                      solid_webp(24, 16, 30, 30, 220, alpha ? 255 : -1)},
                                     24, 16);
        const ImagePtr image = decode_image(animation);
        EXPECT_EQ(image->format_name(), "WEBP");
        ASSERT_EQ(image->layout(), alpha ? PixelLayout::Rgba : PixelLayout::Rgb);
        ASSERT_EQ(image->width(), 24);
        ASSERT_EQ(image->height(), 16);
        const std::uint8_t* px = image->row(8) + 12 * image->channels();
        EXPECT_NEAR(px[0], 220, 8);
        EXPECT_NEAR(px[2], 30, 8);
        if (alpha) {
            EXPECT_NEAR(px[3], 128, 2);
        }
    }
}

// A first frame smaller than the canvas lands at its offset on a transparent
// canvas (black where the file has no alpha); the second frame never shows.
TEST(WebpCodec, FirstFrameSitsAtItsOffsetOnAnEmptyCanvas) {
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        // A 6x4 frame on a 20x12 canvas at offset (10, 6). WebP stores frame offsets halved, so
        // only even ones can be written.
        const Bytes animation =
            test::make_animated_webp({solid_webp(6, 4, 200, 40, 40, alpha ? 180 : -1),
                                      solid_webp(6, 4, 40, 40, 200, alpha ? 180 : -1)},
                                     20, 12, 10, 6);
        const ImagePtr image = decode_image(animation);
        ASSERT_EQ(image->layout(), alpha ? PixelLayout::Rgba : PixelLayout::Rgb);
        ASSERT_EQ(image->width(), 20);
        ASSERT_EQ(image->height(), 12);
        const int channels = image->channels();
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 20; ++x) {
                const std::uint8_t* px = image->row(y) + x * channels;
                // The frame covers columns 10 to 15 and rows 6 to 9, so the upper bounds 16 and 10
                // are exclusive.
                const bool inside = x >= 10 && x < 16 && y >= 6 && y < 10;
                SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
                if (inside) {
                    EXPECT_NEAR(px[0], 200, 10);
                    EXPECT_NEAR(px[2], 40, 10);
                    if (alpha) {
                        EXPECT_NEAR(px[3], 180, 2);
                    }
                } else {
                    // Exactly 0 in every channel, alpha included: no codec has touched these
                    // pixels, so no tolerance is due. Leftovers of the second frame or of
                    // uninitialised memory would show here.
                    for (int c = 0; c < channels; ++c) ASSERT_EQ(px[c], 0);
                }
            }
        }
    }
}

// ------------------------------------------------------------------ damaged data

std::string decode_error(const Bytes& bytes) {
    // Turns a decode into text that can be compared: the error message, or "(decoded)" when
    // nothing was thrown. Only InvalidValueError is caught; an exception of another type leaves
    // the function and fails the test that called it.
    try {
        decode_image(bytes);
    } catch (const InvalidValueError& error) {
        return error.what();
    }
    return "(decoded)";
}

// `size` must not exceed bytes.size(), since the end iterator is computed without a check.
Bytes cut(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

// The byte offset of the first chunk of `type` in a PNG.
std::size_t png_chunk_offset(const Bytes& png, const std::string& type) {
    // Starts after the 8-byte signature. A chunk is a 4-byte big-endian length, a 4-byte type, the
    // data and a 4-byte CRC, so the next one lies 12 + length further: from IHDR at 8, with 13
    // bytes of data, to 33. The returned offset is that of the length field, not of the type.
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const std::size_t length = (std::size_t{png[pos]} << 24) | (png[pos + 1] << 16) |
                                   (png[pos + 2] << 8) | png[pos + 3];
        if (std::string(png.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                        png.begin() + static_cast<std::ptrdiff_t>(pos + 8)) == type)
            return pos;
        pos += 12 + length;
    }
    throw std::runtime_error("no chunk " + type);
}

TEST(DamagedData, FailsWithTheCodecsText) {
    const ImagePtr image = test::make_gradient(PixelLayout::Rgb, 64, 48);
    const Bytes jpeg = encode_image(*image, options_for("JPEG"));
    const Bytes progressive = encode_image(
        *image, JpegEncodeOptions{.quality = 85, .optimize = true, .progressive = true});
    const Bytes png = encode_image(*image, PngEncodeOptions{});
    const Bytes webp = encode_image(*image, options_for("WEBP"));

    Bytes png_idat_crc = png;
    png_idat_crc[png_chunk_offset(png, "IEND") - 1] ^= 0x01;  // last byte of IDAT's CRC
    RawPng raw;
    raw.width = 2;
    raw.samples = {1, 2, 3, 4, 5, 6};
    // A lower-case first letter marks a chunk as ancillary, one that a decoder may pass over. The
    // test demands that a wrong checksum in it fails the decode all the same.
    raw.chunks_before_idat = {{"tEXt", {'a', 0, 'b'}}};
    Bytes png_text_crc = test::make_raw_png(raw);
    // Past the length (4), the type (4) and the three data bytes lies the first byte of the
    // chunk's CRC. Flipping a bit there leaves the text itself intact.
    png_text_crc[png_chunk_offset(png_text_crc, "tEXt") + 4 + 4 + 3] ^= 0x80;
    // A header that promises more rows than the data holds.
    Bytes png_short_data = png;
    {
        // The 13 data bytes of IHDR start at 16, after the signature, the length and the type.
        // Bytes 4 to 7 of them are the height, so index 7 is its lowest byte.
        std::vector<std::uint8_t> ihdr(png.begin() + 16, png.begin() + 29);
        ihdr[7] = 96;  // height 48 -> 96
        // Builds the chunk again with a matching CRC, so the decoder accepts the header and fails
        // only when the rows run out. The data is still 13 bytes long, so the new chunk covers the
        // old one exactly.
        const Bytes chunk = test::png_chunk("IHDR", ihdr);
        std::copy(chunk.begin(), chunk.end(), png_short_data.begin() + 8);
    }

    // The small cuts are exact: the last 2 bytes of a JPEG are its end marker, and the last 12 of
    // a PNG are the whole empty IEND chunk. In both files the image data itself is complete, and
    // the decode must fail nevertheless.
    const struct {
        const char* name;
        Bytes bytes;
        const char* text;  // part of the message
    } cases[] = {
        {"truncated_half.jpg", cut(jpeg, jpeg.size() / 2), "Premature end of JPEG file"},
        {"truncated_before_eoi.jpg", cut(jpeg, jpeg.size() - 2), "Premature end of JPEG file"},
        {"truncated_half_progressive.jpg", cut(progressive, progressive.size() / 2),
         "Premature end of JPEG file"},
        {"truncated_in_header.jpg", cut(jpeg, 30), ""},
        {"truncated_half.png", cut(png, png.size() / 2), "Read Error"},
        {"missing_iend.png", cut(png, png.size() - 12), "Read Error"},
        {"idat_crc_error.png", png_idat_crc, "CRC error"},
        {"ancillary_crc_error.png", png_text_crc, "CRC error"},
        {"rows_missing.png", png_short_data, "Not enough image data"},
        {"truncated_half.webp", cut(webp, webp.size() / 2), "WebP"},
        {"riff_header_only.webp", cut(webp, 12), "WebP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = decode_error(c.bytes);
        EXPECT_NE(message, "(decoded)");
        // Every failure must carry some text, also in the rows that do not ask for a particular
        // one.
        EXPECT_FALSE(message.empty());
        EXPECT_NE(message.find(c.text), std::string::npos) << message;
    }
}

// Each libjpeg warning is decided on purpose: damaged image data fails the
// decode with libjpeg's own text, harmless oddities around the data decode to
// the very pixels of the clean file.
TEST(JpegWarnings, DamagedDataFailsHarmlessOdditiesPass) {
    const ImagePtr image = test::make_gradient(PixelLayout::Rgb, 256, 192);
    const Bytes jpeg = encode_image(*image, options_for("JPEG"));
    // Finds the first 0xFF followed by the marker byte and returns the position of the 0xFF. A
    // miss records a failure and returns 0, because ASSERT cannot be used in a lambda that returns
    // a value.
    const auto find_marker = [&](const Bytes& bytes, std::uint8_t marker) {
        for (std::size_t i = 2; i + 1 < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == marker) return i;
        ADD_FAILURE() << "no marker";
        return std::size_t{0};
    };
    const std::size_t sos = find_marker(jpeg, 0xDA);
    // The scan header's length counts from the byte after its marker, so adding it to sos + 2
    // gives the first entropy-coded byte. The damage below starts there and leaves the headers
    // whole.
    const std::size_t scan_start = sos + 2 + ((jpeg[sos + 2] << 8) | jpeg[sos + 3]);

    // The first third, then an end marker: the rest of the picture is missing.
    Bytes cut_then_eoi(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 3));
    // With the end marker in place the file looks finished, so the decoder reports a data segment
    // that ends too early and not a file that does.
    cut_then_eoi.insert(cut_then_eoi.end(), {0xFF, 0xD9});
    // Runs of one-bits (stuffed 0xFF bytes) laid over the scan data at every
    // 50th byte: at some place the decoder meets a code no table holds, at
    // another it runs out of blocks early and leaves data before the end
    // marker. Both must be among the damaged copies, and both must fail.
    const auto smashed_at = [&](std::size_t at) {
        // Overwrites up to 32 bytes on a copy and never changes the length. The bound stops short
        // of the last two bytes, so the end marker survives and any failure comes from the data
        // before it.
        Bytes bytes = jpeg;
        for (std::size_t i = 0; i < 32 && at + i + 1 < bytes.size() - 2; i += 2) {
            // In scan data 0xFF must be followed by 0x00 to count as data; alone it would start a
            // marker. Each pair therefore feeds the decoder eight one-bits.
            bytes[at + i] = 0xFF;
            bytes[at + i + 1] = 0x00;
        }
        return bytes;
    };
    Bytes bad_huffman, left_over_data;
    // Which position causes which error depends on the bytes the encoder produced, so the test
    // tries many and keeps the first copy for each of the two messages. The ASSERTs below make
    // sure that both were found; otherwise the table would hold an empty file.
    for (std::size_t at = scan_start; at + 40 < jpeg.size(); at += 50) {
        Bytes bytes = smashed_at(at);
        const std::string text = decode_error(bytes);
        if (bad_huffman.empty() && text.find("bad Huffman code") != std::string::npos)
            bad_huffman = bytes;
        if (left_over_data.empty() &&
            text.find("extraneous bytes before marker 0xd9") != std::string::npos)
            left_over_data = bytes;
    }
    ASSERT_FALSE(bad_huffman.empty()) << "no copy met a bad Huffman code";
    ASSERT_FALSE(left_over_data.empty()) << "no copy left data before the end marker";
    // Stray bytes before the scan's marker.
    Bytes extraneous = jpeg;
    extraneous.insert(extraneous.begin() + static_cast<long>(sos), {0x00, 0x11, 0x22});
    // A JFIF header of a newer major revision.
    Bytes jfif_revision = jpeg;
    // The APP0 segment is the marker (2 bytes), the length (2), then "JFIF" with its closing zero
    // (5), which puts the major version at offset 9. The check on the name guards against patching
    // some other segment.
    const std::size_t app0 = find_marker(jpeg, 0xE0);
    ASSERT_EQ(std::string(jpeg.begin() + static_cast<long>(app0) + 4,
                          jpeg.begin() + static_cast<long>(app0) + 8),
              "JFIF");
    jfif_revision[app0 + 9] = 2;  // version 2.xx
    // Bytes after the end marker belong to no image.
    Bytes trailing = jpeg;
    trailing.insert(trailing.end(), {'t', 'a', 'i', 'l'});

    const struct {
        const char* name;
        Bytes bytes;
        const char* failure;  // part of the message, or nullptr when it must decode
    } cases[] = {
        {"first_third_then_eoi.jpg", cut_then_eoi, "premature end of data segment"},
        {"bad_huffman_code.jpg", bad_huffman, "bad Huffman code"},
        {"data_left_before_eoi.jpg", left_over_data, "extraneous bytes before marker 0xd9"},
        {"extraneous_bytes_before_marker.jpg", extraneous, nullptr},
        {"jfif_major_revision_2.jpg", jfif_revision, nullptr},
        {"bytes_after_eoi.jpg", trailing, nullptr},
    };
    const ImagePtr clean = decode_image(jpeg);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = decode_error(c.bytes);
        if (c.failure) {
            EXPECT_NE(message.find(c.failure), std::string::npos) << "[" << message << "]";
            // At a reduced scale every entropy-coded byte is still read.
            EXPECT_THROW(decode_image(c.bytes, [](const ImageHeader&) { return 8; }),
                         InvalidValueError);
        } else {
            ASSERT_EQ(message, "(decoded)");
            const ImagePtr decoded = decode_image(c.bytes);
            ASSERT_EQ(decoded->byte_size(), clean->byte_size());
            // The harmless files must give the clean file's pixels bit for bit; a decode that
            // merely succeeds could still hide a shifted scan.
            EXPECT_TRUE(
                std::equal(clean->data(), clean->data() + clean->byte_size(), decoded->data()));
        }
    }
}

// The header callback sees the stored size, the layout and the EXIF
// orientation before any pixel exists; a JPEG decodes at the scale it asks
// for, with libjpeg's rounding up, and other formats ignore the request.
TEST(HeaderCallback, SeesTheHeaderAndScalesOnlyJpeg) {
    const ImagePtr image = test::make_gradient(PixelLayout::Rgb, 101, 50);
    const Bytes jpeg = test::jpeg_with_exif(encode_image(*image, options_for("JPEG")),
                                            test::exif_with_orientation(6));
    const Bytes png =
        encode_image(*test::make_gradient(PixelLayout::Rgba, 101, 50), PngEncodeOptions{});
    const Bytes webp = encode_image(*image, options_for("WEBP"));
    struct Case {
        const char* name;
        const Bytes* bytes;
        // What the callback returns: the divisor of the size it would like.
        int asked;
        ImageFormat format;
        PixelLayout layout;
        // Empty where the file has no EXIF block, which is not the same as an orientation of 1.
        std::optional<int> orientation;
        int width, height;  // decoded
    };
    // 101x50 divides evenly by none of the scales in both directions, so the rounding shows: a
    // half is 50.5 by 25 and becomes 51x25, a quarter is 25.25 by 12.5 and becomes 26x13, an
    // eighth is 12.6 by 6.25 and becomes 13x7. A request for 3 decodes at full size.
    const Case cases[] = {
        {"jpeg_full", &jpeg, 1, ImageFormat::Jpeg, PixelLayout::Rgb, 6, 101, 50},
        {"jpeg_half", &jpeg, 2, ImageFormat::Jpeg, PixelLayout::Rgb, 6, 51, 25},
        {"jpeg_quarter", &jpeg, 4, ImageFormat::Jpeg, PixelLayout::Rgb, 6, 26, 13},
        {"jpeg_eighth", &jpeg, 8, ImageFormat::Jpeg, PixelLayout::Rgb, 6, 13, 7},
        {"jpeg_three_is_no_scale", &jpeg, 3, ImageFormat::Jpeg, PixelLayout::Rgb, 6, 101, 50},
        {"png_ignores_the_scale", &png, 2, ImageFormat::Png, PixelLayout::Rgba, std::nullopt, 101,
         50},
        {"webp_ignores_the_scale", &webp, 2, ImageFormat::Webp, PixelLayout::Rgb, std::nullopt, 101,
         50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        ImageHeader seen;
        const ImagePtr decoded = decode_image(*c.bytes, [&](const ImageHeader& header) {
            ++calls;
            seen = header;
            return c.asked;
        });
        // Exactly one call per decode, so a callback may count files or reserve memory without
        // guarding against repeats.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seen.format, c.format);
        // The stored size, neither scaled by the answer nor turned by the orientation; the decoded
        // size is checked separately below.
        EXPECT_EQ(seen.width, 101);
        EXPECT_EQ(seen.height, 50);
        EXPECT_EQ(seen.layout, c.layout);
        EXPECT_EQ(seen.orientation, c.orientation);
        EXPECT_EQ(decoded->width(), c.width);
        EXPECT_EQ(decoded->height(), c.height);
        EXPECT_EQ(decoded->format(), c.format);
        // For the JPEG rows, the helper that predicts a scaled side must agree with what the
        // decoder made. 3 is no valid scale, so it is looked up as 1.
        EXPECT_EQ(jpeg_scaled_dimension(101, c.asked == 3 ? 1 : c.asked),
                  c.format == ImageFormat::Jpeg ? c.width : jpeg_scaled_dimension(101, c.asked));
    }
    // A callback that gives up stops the decode with its own exception.
    struct GiveUp {};
    // A type that no codec knows, so it can arrive here only if the decoders let foreign
    // exceptions through unchanged instead of turning them into an InvalidValueError.
    EXPECT_THROW(decode_image(jpeg, [](const ImageHeader&) -> int { throw GiveUp{}; }), GiveUp);
    EXPECT_THROW(decode_image(png, [](const ImageHeader&) -> int { throw GiveUp{}; }), GiveUp);
}

// A glance at a progressive JPEG at 1/8 reads only the scans its IDCTs need:
// the picture is the complete 1/8 decode but for the bits of the refinement
// scans, and a file cut after those scans still gives it, while a complete
// decode of that file fails. libjpeg's standard progression sends grey as DC,
// then AC; colour as DC of all three, luma AC 1-5, each chroma's AC, then the
// luma's remaining AC and every refinement: what a 1/8 glance needs (luma DC,
// chroma whole, as chroma takes a 2x2 IDCT) ends before the fifth scan.
// Anything else is read to the end even in a glance.
TEST(GlanceDecode, ProgressiveEighthReadsOnlyTheScansItNeeds) {
    const auto eighth = [](const ImageHeader&) { return 8; };
    const struct {
        const char* name;
        PixelLayout layout;
        // How many scans, counted from the start of the file, a 1/8 glance has to read: the cut
        // below is made at the scan after them.
        int scans_needed;
    } cases[] = {{"grey", PixelLayout::Grey, 1}, {"colour", PixelLayout::Rgb, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelLayout layout = c.layout;
        const Bytes progressive = encode_image(
            *make_smooth(layout, 256, 192), JpegEncodeOptions{.quality = 90, .progressive = true});
        bool seen_progressive = false;
        const ImagePtr glance = decode_image(
            progressive,
            [&](const ImageHeader& header) {
                seen_progressive = header.progressive;
                return 8;
            },
            DecodeDepth::Glance);
        EXPECT_TRUE(seen_progressive);
        // Called without a depth, which reads every scan. This is the reference the glance may
        // differ from only slightly.
        const ImagePtr complete = decode_image(progressive, eighth);
        const SampleDiff diff = compare_samples(*glance, *complete);
        EXPECT_LE(diff.max, 6);
        EXPECT_LT(diff.mean, 0.75) << diff.mean;

        // Cut at the marker of the first scan not needed.
        std::size_t next_scan = 0;
        // Counts start-of-scan markers. `++seen` runs only when both bytes match, because && stops
        // early, and scan data cannot contain the pair, as each 0xFF in it is followed by a
        // stuffed zero. For colour it stops at the fifth marker.
        for (std::size_t i = 2, seen = 0; i + 1 < progressive.size(); ++i) {
            if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA &&
                ++seen == static_cast<std::size_t>(c.scans_needed) + 1) {
                next_scan = i;
                break;
            }
        }
        ASSERT_GT(next_scan, 0u);
        // The part a glance reads must be clearly shorter than the file, or stopping early would
        // gain nothing.
        EXPECT_LT(next_scan, progressive.size() * 3 / 4);
        // Keeps the two bytes of the next scan's marker, which tell the decoder that the scan
        // before it is complete.
        const Bytes needed_scans_only = cut(progressive, next_scan + 2);
        const ImagePtr from_part = decode_image(needed_scans_only, eighth, DecodeDepth::Glance);
        // The same pixels as the glance at the whole file, which shows that nothing after the cut
        // had any influence on it. The ordinary decode below must still fail on the same bytes.
        EXPECT_EQ(compare_samples(*from_part, *glance).max, 0);
        EXPECT_NE(decode_error(needed_scans_only), "(decoded)");
        // One scan fewer is not enough.
        std::size_t last_needed = 0;
        // Walks back to the marker of the last needed scan; cutting just after it removes that
        // scan's header and data. For grey this is the first scan, so no image data is left at
        // all.
        for (std::size_t i = next_scan - 1; i > 2; --i) {
            if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) {
                last_needed = i;
                break;
            }
        }
        EXPECT_THROW(decode_image(cut(progressive, last_needed + 2), eighth, DecodeDepth::Glance),
                     InvalidValueError);
    }

    // A baseline file, or a progressive one at another scale, is read whole:
    // the damage is found.
    const Bytes baseline =
        encode_image(*make_smooth(PixelLayout::Rgb, 256, 192), options_for("JPEG"));
    const Bytes progressive = encode_image(*make_smooth(PixelLayout::Rgb, 256, 192),
                                           JpegEncodeOptions{.progressive = true});
    EXPECT_THROW(decode_image(cut(baseline, baseline.size() / 2), eighth, DecodeDepth::Glance),
                 InvalidValueError);
    // At 1/4 the glance needs more than the early scans, so it reads to the end and must run into
    // the cut.
    EXPECT_THROW(decode_image(
                     cut(progressive, progressive.size() * 3 / 4),
                     [](const ImageHeader&) { return 4; }, DecodeDepth::Glance),
                 InvalidValueError);
    // Asking for a glance at a scale that has no short cut must change nothing: the pixels equal
    // those of the ordinary decode.
    const ImagePtr quarter = decode_image(
        progressive, [](const ImageHeader&) { return 4; }, DecodeDepth::Glance);
    EXPECT_EQ(
        compare_samples(*quarter, *decode_image(progressive, [](const ImageHeader&) { return 4; }))
            .max,
        0);
}

// What the decoder holds beside the image, as the header reports it for the
// batch's memory budget. libjpeg keeps 128 bytes per 8x8 block of each
// component for a file of several scans, the blocks padded to whole MCUs:
// 17x17 at 4:2:0 is 4x4 luma blocks (two MCUs of 2x2 each way) and 2x2 per
// chroma component, 24 blocks; a single-scan file streams. libwebp's lossless
// decoder builds the whole ARGB image, the lossy one a byte of alpha a pixel.
TEST(HeaderCallback, ReportsTheDecodersOwnMemory) {
    const auto jpeg_of = [](PixelLayout layout, int w, int h, bool progressive) {
        return encode_image(*test::make_gradient(layout, w, h),
                            JpegEncodeOptions{.quality = 90, .progressive = progressive});
    };
    // Calls libwebp directly to get a lossless file. The library allocates the output itself, so
    // it is copied first and then given back with WebPFree.
    const auto lossless = [](int w, int h) {
        const ImagePtr image = test::make_gradient(PixelLayout::Rgba, w, h);
        std::uint8_t* out = nullptr;
        const std::size_t size =
            WebPEncodeLosslessRGBA(image->data(), w, h, static_cast<int>(image->stride()), &out);
        Bytes bytes(out, out + size);
        WebPFree(out);
        return bytes;
    };
    const auto png_16_bit_interlaced = [](int w, int h) {
        test::RawPng png;
        png.width = w;
        png.height = h;
        png.bit_depth = 16;
        png.interlaced = true;
        // Three 16-bit samples per pixel; the cast keeps the low 16 bits, so the values wrap and
        // vary across the whole range.
        for (int i = 0; i < w * h * 3; ++i)
            png.samples.push_back(static_cast<std::uint16_t>(i * 977));
        return test::make_raw_png(png);
    };
    const Bytes webp_frame = solid_webp(8, 8, 1, 2, 3, -1);
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t decoder_bytes;
    };
    // 64x48 at 4:2:0 has 8 x 6 = 48 luma blocks and 4 x 3 = 12 for each chroma component: 72
    // blocks, 9216 bytes. Grey at 20x9 rounds up to 3 x 2 blocks, 768 bytes. The animation counts
    // its 40x30 canvas at four bytes a pixel and not the 8x8 frame.
    const Case cases[] = {
        {"jpeg_baseline", jpeg_of(PixelLayout::Rgb, 64, 48, false), 0},
        {"jpeg_progressive_420", jpeg_of(PixelLayout::Rgb, 64, 48, true), (48 + 12 + 12) * 128},
        {"jpeg_progressive_420_padded", jpeg_of(PixelLayout::Rgb, 17, 17, true), 24 * 128},
        {"jpeg_progressive_grey", jpeg_of(PixelLayout::Grey, 20, 9, true), 3 * 2 * 128},
        {"png_16_bit_interlaced", png_16_bit_interlaced(30, 20), 0},
        {"webp_lossy_opaque", solid_webp(30, 20, 9, 9, 9, -1), 0},
        {"webp_lossy_alpha", solid_webp(30, 20, 9, 9, 9, 100), 30 * 20},
        {"webp_lossless", lossless(30, 20), 30 * 20 * 4},
        {"webp_animation", test::make_animated_webp({webp_frame}, 40, 30), 40 * 30 * 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty until the callback runs, so a decode that never calls it fails even in the rows
        // that expect 0.
        std::optional<std::uint64_t> seen;
        decode_image(c.bytes, [&](const ImageHeader& header) {
            seen = header.decoder_bytes;
            return 1;
        });
        EXPECT_EQ(seen, c.decoder_bytes);
    }
}

// ------------------------------------------------------------------ oversized headers

struct OversizedCase {
    const char* name;
    Bytes bytes;
};

// One file per format whose header declares far more pixels than the limit while holding next to
// no data. Most are small valid files with patched sizes, so nothing but the size stands between
// the header and the allocation.
std::vector<OversizedCase> oversized_cases() {
    std::vector<OversizedCase> cases;
    RawPng png;
    png.width = 100000;
    png.height = 100000;
    png.color_type = 2;
    cases.push_back({"png_100000x100000", test::make_raw_png(png)});

    // JPEG sides stop at 65500: 60000 x 60000 is legal and far beyond the limit.
    Bytes jpeg = encode_image(*make_smooth(PixelLayout::Rgb, 16, 16), options_for("JPEG"));
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            // In the frame header the height lies at offsets 5 and 6 from the marker and the width
            // at 7 and 8, high byte first: 0xEA60 is 60000.
            jpeg[i + 5] = 0xEA, jpeg[i + 6] = 0x60;  // height 60000
            jpeg[i + 7] = 0xEA, jpeg[i + 8] = 0x60;  // width 60000
            break;
        }
    }
    cases.push_back({"jpeg_60000x60000", jpeg});

    // An animation canvas is not bound by the 16383 bitstream limit.
    auto chunks =
        test::webp_chunks(test::make_animated_webp({solid_webp(8, 8, 1, 2, 3, -1)}, 8, 8));
    // The VP8X chunk, which comes first in an extended WebP: a flags byte with the animation bit,
    // three reserved bytes, then width and height, each stored minus one in three little-endian
    // bytes. 0x009C3F is 39999, so each side is 40000.
    chunks.front().second = {0x02, 0, 0, 0, 0x3F, 0x9C, 0x00, 0x3F, 0x9C, 0x00};  // 40000 x 40000
    cases.push_back({"webp_animation_40000x40000", test::webp_from_chunks(chunks)});

    // A bitmap whose rows are all missing: the size is refused first.
    Bytes bmp = test::bmp_of(*make_smooth(PixelLayout::Rgb, 4, 4), test::BmpOptions{});
    for (const std::size_t at : {std::size_t{18}, std::size_t{22}}) {             // width, height
        // The width is at offset 18 and the height at 22, each four bytes, low byte first:
        // 0x000186A0 is 100000.
        bmp[at] = 0xA0, bmp[at + 1] = 0x86, bmp[at + 2] = 0x01, bmp[at + 3] = 0;  // 100000
    }
    cases.push_back({"bmp_100000x100000", bmp});
    // A GIF's screen and first frame at the 16-bit sides' limit.
    test::GifFixture gif{65535, 65535, {{1, 2, 3}, {4, 5, 6}}, {}};
    test::GifFrameFixture frame;
    frame.indices = {1};
    gif.frames.push_back(frame);
    cases.push_back({"gif_screen_65535x65535", test::gif_file(gif)});
    test::TiffFixture tiff;
    tiff.width = 16;
    tiff.height = 16;
    tiff.data.assign(16 * 16 * 3, 7);
    // Tags 256 and 257 are a TIFF's width and height. Only they change; the 16x16 samples in the
    // file stay as they are.
    cases.push_back(
        {"tiff_65535x65535",
         test::with_tiff_tag(test::with_tiff_tag(test::tiff_file(tiff), 256, 65535), 257, 65535)});
    return cases;
}

TEST(OversizedHeader, RefusedBeforeAnyPixelMemory) {
    for (const auto& c : oversized_cases()) {
        SCOPED_TRACE(c.name);
        // Reset here, after oversized_cases has built all its files, so that only the decode
        // itself is measured.
        g_largest_allocation = 0;
        const std::string message = decode_error(c.bytes);
        EXPECT_NE(message.find("exceeds the limit of 268435456 pixels"), std::string::npos)
            << message;
        // 16 MiB leaves room for what a decoder needs to read a header, but it is far below the
        // 256 MiB that the pixel limit would take at a single byte per pixel.
        EXPECT_LT(g_largest_allocation.load(), std::size_t{1} << 24);
    }
}

// A width of 0 must be an error and not an empty image, which later code would divide by or index
// into.
TEST(OversizedHeader, ZeroSidesAreRefused) {
    Bytes jpeg = encode_image(*make_smooth(PixelLayout::Rgb, 16, 16), options_for("JPEG"));
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 7] = 0, jpeg[i + 8] = 0;  // width 0
            break;
        }
    }
    EXPECT_NE(decode_error(jpeg), "(decoded)");
    RawPng png;
    png.width = 0;
    EXPECT_NE(decode_error(test::make_raw_png(png)), "(decoded)");
}

// ------------------------------------------------------------------ robustness

// Recomputes every chunk CRC so that damage reaches the PNG decoder itself
// instead of stopping at the checksum.
Bytes with_fixed_png_crcs(Bytes png) {
    // Takes its own copy, so the caller's bytes stay as they were. It has to run after the damage
    // is done, because any later change would break the checksums again.
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const std::size_t length = (std::size_t{png[pos]} << 24) | (png[pos + 1] << 16) |
                                   (png[pos + 2] << 8) | png[pos + 3];
        // Damage may have hit a length field. The loop condition guarantees at least 12 bytes from
        // pos on, so the subtraction cannot wrap, and a chunk said to be longer than the rest ends
        // the repair there.
        if (length > png.size() - pos - 12) break;
        // A PNG CRC covers the type and the data but not the length field, hence the start at pos
        // + 4 and the four extra bytes. It is stored high byte first: 0x12345678 is written as 12
        // 34 56 78.
        const std::uint32_t crc = test::crc32(png.data() + pos + 4, length + 4);
        for (int i = 0; i < 4; ++i)
            png[pos + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        pos += 12 + length;
    }
    return png;
}

// Decoding may succeed or fail with one of our error kinds; nothing else.
void expect_clean_outcome(const Bytes& bytes) {
    // Any exception other than the two kinds below, std::bad_alloc for example, leaves the
    // function and fails the test. If damaged input still decodes, the image must at least agree
    // with itself.
    try {
        const ImagePtr image = decode_image(bytes);
        ASSERT_TRUE(image);
        EXPECT_GT(image->width(), 0);
        // The width is widened first, so the whole product is computed in size_t and a large
        // picture cannot overflow int. It also states that the pixel rows are stored without
        // padding.
        EXPECT_EQ(image->byte_size(),
                  static_cast<std::size_t>(image->width()) * image->height() * image->channels());
    } catch (const IoError&) {
    } catch (const InvalidValueError&) {
    }
}

struct FuzzSource {
    const char* name;
    Bytes bytes;
    // Whether to repair the checksums after damage. Without the repair, most damage to a PNG stops
    // at the CRC check; with it, the same damage reaches the code that reads chunks and pixels.
    // Both ways are worth testing, so the rgba PNG is listed twice.
    bool fix_png_crcs;
    // Bytes left intact: an animation canvas may legally declare 2^28 pixels,
    // and a fuzz round that allocates a gigabyte proves nothing new (the
    // limit has its own test).
    std::size_t protect_from = 0, protect_to = 0;
};
void PrintTo(const FuzzSource& s, std::ostream* os) { *os << s.name; }

// Small files that between them reach many decoder paths: interlacing, palettes, alpha, tiles and
// strips, several compressions, embedded profiles and EXIF. They are kept small because each is
// decoded hundreds of times.
std::vector<FuzzSource> fuzz_sources() {
    const ImagePtr rgb = test::make_gradient(PixelLayout::Rgb, 40, 24);
    const ImagePtr rgba = test::make_gradient(PixelLayout::Rgba, 40, 24);
    RawPng interlaced;
    interlaced.width = 19;
    interlaced.height = 13;
    interlaced.color_type = 3;
    interlaced.bit_depth = 2;
    interlaced.interlaced = true;
    interlaced.plte = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    interlaced.trns = {0, 100};
    for (int i = 0; i < 19 * 13; ++i)
        interlaced.samples.push_back(static_cast<std::uint16_t>(i % 4));
    const Bytes png = test::png_with_exif(encode_image(*rgba, PngEncodeOptions{}),
                                          test::exif_with_orientation(3));

    const ImagePtr palette_4bit = make_palette_image(19, 13, false);
    test::BmpOptions bmp_palette;
    bmp_palette.bits = 4;
    test::BmpOptions bmp_rgba;
    bmp_rgba.bits = 32;
    bmp_rgba.header_size = 124;
    bmp_rgba.compression = test::BmpCompression::Bitfields;
    bmp_rgba.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    bmp_rgba.icc = test::icc_profile(test::Profile::Srgb);
    test::GifFixture gif{12, 9, {}, {}};
    for (int i = 0; i < 8; ++i)
        gif.global_colours.push_back({static_cast<std::uint8_t>(i * 30), 100, 200});
    // The second frame starts one column further right and is one narrower, so both end at column
    // 11 inside the 12-pixel screen while differing in place and size. Only the first is
    // interlaced. The modulo keeps the indices within the eight colours.
    for (int f = 0; f < 2; ++f) {
        test::GifFrameFixture frame;
        frame.left = f;
        frame.top = 1;
        frame.width = 11 - f;
        frame.height = 8;
        frame.transparent = 3;
        frame.interlaced = f == 0;
        for (int i = 0; i < frame.width * frame.height; ++i)
            frame.indices.push_back(static_cast<std::uint8_t>((i * 3 + f) % 8));
        gif.frames.push_back(frame);
    }
    const auto tiff_of = [](int photometric, int bits, int samples, const RasterImage* image) {
        test::TiffFixture fixture;
        fixture.width = 21;
        fixture.height = 17;
        fixture.photometric = photometric;
        fixture.bits = bits;
        fixture.samples = samples;
        if (image) {
            fixture.data = test::tiff_samples_of(*image);
        } else {
            // Cheap noise: the product wraps at 32 bits and the shift keeps its top `bits` bits,
            // so each sample fits its depth. With 4 bits the shift is 28, and i = 1 gives 9.
            // `bits` must be at least 1, as a shift by 32 is undefined.
            for (int i = 0; i < 21 * 17 * samples; ++i)
                fixture.data.push_back(
                    static_cast<std::uint16_t>((i * 2654435761u) >> (32 - bits)));
        }
        return fixture;
    };
    test::TiffFixture tiled_tiff = tiff_of(2, 16, 4, nullptr);
    tiled_tiff.extra_sample_type = 2;
    // Tiles of 16 do not divide 21x17, so the picture takes 2 x 2 tiles, three of them filled only
    // in part.
    tiled_tiff.tile_size = 16;
    tiled_tiff.compression = 8;
    tiled_tiff.predictor = 2;
    tiled_tiff.orientation = 6;
    tiled_tiff.icc = test::icc_profile(test::Profile::Srgb);
    test::TiffFixture palette_tiff = tiff_of(3, 4, 1, nullptr);
    palette_tiff.compression = 5;
    // 17 rows in strips of 4 make five strips, the last with a single row.
    palette_tiff.rows_per_strip = 4;
    // Sixteen 16-bit values for each of red, green and blue; the largest, 47 * 1361 = 63967, still
    // fits.
    for (int i = 0; i < 3 * 16; ++i)
        palette_tiff.colour_map.push_back(static_cast<std::uint16_t>(i * 1361));
    const ImagePtr smooth = make_smooth(PixelLayout::Rgb, 21, 17);
    test::TiffFixture jpeg_tiff = tiff_of(2, 8, 3, smooth.get());
    jpeg_tiff.compression = 7;
    jpeg_tiff.jpeg_ycbcr = true;
    // The protected ranges are the fields that hold the canvas size. In the WebP, 12 bytes of RIFF
    // header, 8 of chunk header and 4 of flags put them at 24 to 29; in the GIF they follow the
    // 6-byte signature, at 6 to 9.
    return {
        {"jpeg_baseline",
         test::jpeg_with_exif(encode_image(*rgb, options_for("JPEG")),
                              test::exif_with_orientation(6)),
         false},
        {"jpeg_progressive",
         encode_image(*rgb, JpegEncodeOptions{.optimize = true, .progressive = true}), false},
        {"jpeg_cmyk_adobe", bytes_of(k_ycck_adobe, sizeof k_ycck_adobe), false},
        {"png_rgba", png, false},
        {"png_rgba_crcs_fixed", png, true},
        {"png_interlaced_palette_crcs_fixed", test::make_raw_png(interlaced), true},
        {"webp_alpha",
         test::webp_with_exif(encode_image(*rgba, options_for("WEBP")),
                              test::exif_with_orientation(8)),
         false},
        {"webp_animation",
         test::make_animated_webp(
             {solid_webp(16, 8, 200, 0, 0, 100), solid_webp(16, 8, 0, 0, 200, -1)}, 16, 8),
         false, 24, 30},
        {"bmp_palette_4bit", test::bmp_of(*palette_4bit, bmp_palette), false},
        {"bmp_rgba_v5_with_profile", test::bmp_of(*rgba, bmp_rgba), false},
        // The screen's sides kept: a screen may declare 2^28 pixels.
        {"gif_animation_interlaced", test::gif_file(gif), false, 6, 10},
        {"tiff_rgba_16bit_tiled_deflate", test::tiff_file(tiled_tiff), false},
        {"tiff_palette_lzw_strips", test::tiff_file(palette_tiff), false},
        {"tiff_jpeg_ycbcr", test::tiff_file(jpeg_tiff), false},
    };
}

class Robustness : public ::testing::TestWithParam<FuzzSource> {};

TEST_P(Robustness, TruncatedAtEveryPosition) {
    const FuzzSource& source = GetParam();
    // Files up to 599 bytes are cut at every length; longer ones in even steps, which makes about
    // 300 to 600 cuts. The loop starts with an empty file and never includes the whole one.
    const std::size_t step = std::max<std::size_t>(1, source.bytes.size() / 300);
    for (std::size_t size = 0; size < source.bytes.size(); size += step) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        Bytes damaged = cut(source.bytes, size);
        if (source.fix_png_crcs) damaged = with_fixed_png_crcs(damaged);
        expect_clean_outcome(damaged);
        // An ASSERT inside expect_clean_outcome leaves only that function, so the loop has to look
        // for a failure itself. Stopping at the first keeps one defect from filling the log
        // hundreds of times.
        if (HasFailure()) return;
    }
}

TEST_P(Robustness, BitFlipsAndSmashedBytes) {
    const FuzzSource& source = GetParam();
    // The seed is fixed, so a round number from a failure message leads to the same damaged bytes
    // on the next run. Adding or reordering calls to rng changes every round after that point.
    std::mt19937 rng(12345);
    for (int round = 0; round < 600; ++round) {
        Bytes damaged = source.bytes;
        const int hits = 1 + static_cast<int>(rng() % 4);
        for (int h = 0; h < hits; ++h) {
            const std::size_t at = rng() % damaged.size();
            // A hit inside the protected range is dropped and not moved elsewhere, so a round may
            // do less damage than `hits` says.
            if (at >= source.protect_from && at < source.protect_to) continue;
            // Every third round replaces whole bytes, which reaches extreme lengths and sizes
            // quickly; the others flip single bits, which leave a file almost valid and get deeper
            // into the decoder.
            if (round % 3 == 0)
                damaged[at] = static_cast<std::uint8_t>(rng());  // a whole byte
            else
                damaged[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        }
        if (source.fix_png_crcs) damaged = with_fixed_png_crcs(damaged);
        SCOPED_TRACE("round " + std::to_string(round));
        expect_clean_outcome(damaged);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Robustness, ::testing::ValuesIn(fuzz_sources()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each signature is enough to pick a decoder, and everything after it is noise: 300 inputs for
// each, with 0 to 199 random bytes. The two bitmap rows differ in the header size they declare, 40
// or 12, which selects a different header form.
TEST(Robustness, RandomBytesBehindEachSignature) {
    std::mt19937 rng(99);
    const std::string signatures[] = {std::string("\xFF\xD8\xFF", 3),
                                      std::string("\x89PNG\r\n\x1A\n", 8),
                                      std::string("RIFF\x40\0\0\0WEBPVP8 ", 16),
                                      std::string("RIFF\x40\0\0\0WEBPVP8L", 16),
                                      std::string("RIFF\x40\0\0\0WEBPVP8X", 16),
                                      std::string("II*\0\x08\0\0\0", 8),
                                      std::string("MM\0*\0\0\0\x08", 8),
                                      std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18),
                                      std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x0C\0\0\0", 18)};
    for (const auto& signature : signatures) {
        for (int round = 0; round < 300; ++round) {
            Bytes bytes(signature.begin(), signature.end());
            const std::size_t extra = rng() % 200;
            for (std::size_t i = 0; i < extra; ++i)
                bytes.push_back(static_cast<std::uint8_t>(rng()));
            expect_clean_outcome(bytes);
        }
    }
}

// ------------------------------------------------------------------ files

TEST(ReadFileBytes, ReadsWholeFilesAndNamesTheFailure) {
    test::TempDir dir;
    const Bytes content = {0, 1, 2, 255, 254};
    // A name outside ASCII, given as UTF-8, checks that the path reaches the system without
    // passing through a narrow code page.
    const std::filesystem::path korean = dir / std::filesystem::path(u8"사진.bin");
    test::write_file(korean, content);
    EXPECT_EQ(read_file_bytes(korean), content);
    test::write_file(dir / "empty.bin", Bytes{});
    // An empty file is a valid result here; it is read_image_file that refuses it, since it holds
    // no signature.
    EXPECT_TRUE(read_file_bytes(dir / "empty.bin").empty());

    try {
        read_file_bytes(dir / "missing.bin");
        FAIL() << "no error";
    } catch (const NotFoundError& error) {
        EXPECT_NE(std::string(error.what()).find(path_text(dir / "missing.bin")),
                  std::string::npos);
    }
    try {
        read_file_bytes(dir.path());
        // NotFoundError is caught first, so that a folder wrongly reported as missing is told
        // apart from the IoError expected here.
        FAIL() << "no error";
    } catch (const NotFoundError&) {
        FAIL() << "a folder exists; it is not missing";
    } catch (const IoError& error) {
        EXPECT_NE(std::string(error.what()).find(path_text(dir.path())), std::string::npos);
    }
}

// An image file is identified by its first bytes before the rest is read,
// and a file larger than any image within the pixel limit needs is refused
// unread: huge sparse files cost neither time nor memory.
TEST(ReadImageFile, SignatureFirstAndASizeCap) {
    test::TempDir dir;
    // Writes the first bytes and then lets resize_file extend the file. On file systems with
    // sparse files the added part takes no disk space and reads as zeros, which makes a file of
    // several gigabytes cheap to create.
    const auto sparse = [&](const char* name, std::string_view head, std::uint64_t size) {
        const fs::path path = dir / name;
        test::write_file(path, head);
        fs::resize_file(path, size);
        return path;
    };
    const fs::path junk = sparse("junk_4gb.jpg", "junk", std::uint64_t{4} << 30);
    const fs::path huge_jpeg =
        sparse("jpeg_beyond_the_cap.jpg", "\xFF\xD8\xFF\xE0", MAX_IMAGE_FILE_BYTES + 1);
    const fs::path small = dir / "small.png";
    const Bytes png = encode_image(*make_smooth(PixelLayout::Rgb, 9, 5), PngEncodeOptions{});
    test::write_file(small, png);

    // Set to zero only after the fixtures exist. Both refusals must then stay below 1 MiB, which
    // is impossible if either file had been read into memory.
    g_largest_allocation = 0;
    EXPECT_THROW(read_image_file(junk), UnidentifiedImageError);
    try {
        read_image_file(huge_jpeg);
        ADD_FAILURE() << "read a file beyond the cap";
    } catch (const InvalidValueError& error) {
        // The message must contain the cap itself, so that the user learns which size is allowed.
        // The file is just one byte larger, which also pins the comparison at its edge.
        EXPECT_NE(std::string(error.what()).find(std::to_string(MAX_IMAGE_FILE_BYTES)),
                  std::string::npos)
            << error.what();
    }
    EXPECT_LT(g_largest_allocation.load(), std::size_t{1} << 20);
    EXPECT_EQ(read_image_file(small), png);
    EXPECT_THROW(read_image_file(dir / "missing.png"), NotFoundError);
    test::write_file(dir / "empty.png", std::string_view(""));
    // With no bytes there is no signature, so an empty file counts as unidentified and not as
    // damaged.
    EXPECT_THROW(read_image_file(dir / "empty.png"), UnidentifiedImageError);
    // The cap leaves room for the largest image the pixel limit allows.
    EXPECT_GE(MAX_IMAGE_FILE_BYTES, MAX_IMAGE_PIXELS * 8 + 16384 * 16);
}

// The target is called .jpg while the bytes are a PNG: the writer must store what it is given,
// without choosing a format by the name.
TEST(WriteFileBytes, WritesTheBytesWhateverTheName) {
    test::TempDir dir;
    const ImagePtr image = make_smooth(PixelLayout::Rgba, 12, 7);
    const Bytes png = encode_image(*image, PngEncodeOptions{.optimize = true});
    const auto target = dir / std::filesystem::path(u8"결과.jpg");
    write_file_bytes(target, png);
    EXPECT_EQ(test::read_file(target), png);
    EXPECT_EQ(decode_image(test::read_file(target))->format_name(), "PNG");
}

TEST(WriteFileBytes, FailuresLeaveNoFileAndKeepWhatWasThere) {
    test::TempDir dir;
    const Bytes png = encode_image(*make_smooth(PixelLayout::Rgb, 12, 7), PngEncodeOptions{});

    // A missing folder: the platform's text and the path.
    const auto nowhere = dir / "missing" / "out.png";
    try {
        write_file_bytes(nowhere, png);
        FAIL() << "no error";
    } catch (const IoError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find(path_text(nowhere)), std::string::npos) << text;
        EXPECT_NE(text.find(std::generic_category().message(ENOENT)), std::string::npos) << text;
    }
    EXPECT_FALSE(std::filesystem::exists(nowhere));

    // A folder in the way stays a folder.
    std::filesystem::create_directory(dir / "taken.png");
    // A file inside makes the folder non-empty and shows afterwards that its content was left
    // alone too, not only the folder itself.
    test::write_file(dir / "taken.png" / "inside.txt", std::string_view("kept"));
    EXPECT_THROW(write_file_bytes(dir / "taken.png", png), IoError);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.png"));
    EXPECT_EQ(test::read_text(dir / "taken.png" / "inside.txt"), "kept");
}

#ifndef _WIN32
// A write that fails half way (the file-size limit stands in for a full
// disk) removes the partial file.
TEST(WriteFileBytes, HalfWrittenFileIsRemoved) {
    test::TempDir dir;
    // Noise does not compress: the file is far larger than the limit below.
    const ImagePtr image = RasterImage::create(PixelLayout::Rgb, 300, 200);
    std::mt19937 rng(5);
    for (std::size_t i = 0; i < image->byte_size(); ++i)
        image->data()[i] = static_cast<std::uint8_t>(rng());
    const Bytes png = encode_image(*image, PngEncodeOptions{});
    // Well above the 4096 bytes allowed below; otherwise the write could succeed and the test
    // would prove nothing.
    ASSERT_GT(png.size(), 20000u);

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file-size limit raises SIGXFSZ, whose default action ends the process. With
    // the signal ignored, the write fails with EFBIG instead, and write_file_bytes can report it.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Lowers only the soft limit. The hard one stays, so the process may raise the soft limit
    // again afterwards without special rights.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string message;
    try {
        write_file_bytes(dir / "big.png", png);
    } catch (const IoError& error) {
        message = error.what();
    }
    // Both settings apply to the whole process, so they are put back before any check runs: the
    // report of a failure and the later tests may write files of their own.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_NE(message.find(std::generic_category().message(EFBIG)), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(dir / "big.png"));
}
#endif

}  // namespace
}  // namespace tarnwick

// ---------------------------------------------------------------- metadata

namespace tarnwick {
namespace {

struct MetadataCase {
    const char* name;
    const char* format;
    PixelLayout layout;
    // The kind of profile has to suit the layout, so the grey pictures carry a grey profile and
    // the colour pictures an RGB one.
    test::Profile profile;
};
void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.name; }

class MetadataRoundTrip : public ::testing::TestWithParam<MetadataCase> {};

// What is written comes back byte for byte through each library's reader
// (libjpeg's ICC reader, libpng's iCCP/eXIf/iTXt, libwebp's demuxer).
TEST_P(MetadataRoundTrip, ProfileExifAndXmpComeBackAsWritten) {
    // The comparison runs against the same picture encoded with the same options but no metadata.
    // Both files share the codec's loss, so the pixels must be identical even for JPEG and lossy
    // WebP: embedding may add blocks but not touch the image.
    const MetadataCase& c = GetParam();
    const ImagePtr image = test::make_gradient(c.layout, 40, 30);
    EmbeddedMetadata embed;
    embed.icc = test::icc_profile(c.profile);
    embed.exif = test::camera_exif(1);
    embed.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
    const auto bytes = encode_image(*image, options_for(c.format, 75), embed);
    const ImagePtr back = decode_image(bytes);
    EXPECT_EQ(back->metadata().at("icc"), embed.icc);
    EXPECT_EQ(back->metadata().at("exif"), embed.exif);
    EXPECT_EQ(back->metadata().at("xmp"), embed.xmp);
    // The pixels are those of the same file without metadata.
    const ImagePtr plain = decode_image(encode_image(*image, options_for(c.format, 75)));
    // Without embedded blocks the decoder must report none of its own; the "transparency" entry is
    // the one exception, because it describes the pixels.
    EXPECT_TRUE(plain->metadata().empty() ||
                (plain->metadata().size() == 1 && plain->metadata().contains("transparency")));
    ASSERT_EQ(back->byte_size(), plain->byte_size());
    EXPECT_TRUE(std::equal(back->data(), back->data() + back->byte_size(), plain->data()));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MetadataRoundTrip,
    ::testing::Values(
        MetadataCase{"jpeg", "JPEG", PixelLayout::Rgb, test::Profile::DisplayP3},
        // Over 64 KB: split over several APP2 segments and joined again.
        MetadataCase{"jpeg_large_profile", "JPEG", PixelLayout::Rgb, test::Profile::LargeP3},
        MetadataCase{"jpeg_grey", "JPEG", PixelLayout::Grey, test::Profile::Grey},
        MetadataCase{"png", "PNG", PixelLayout::Rgb, test::Profile::DisplayP3},
        MetadataCase{"png_alpha_large_profile", "PNG", PixelLayout::Rgba, test::Profile::LargeP3},
        MetadataCase{"png_grey", "PNG", PixelLayout::Grey, test::Profile::Grey},
        MetadataCase{"webp", "WEBP", PixelLayout::Rgb, test::Profile::DisplayP3},
        MetadataCase{"webp_alpha", "WEBP", PixelLayout::Rgba, test::Profile::Srgb}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MetadataEncode, BlocksAJpegCannotHoldAreRefused) {
    const ImagePtr image = test::make_gradient(PixelLayout::Rgb, 8, 8);
    EmbeddedMetadata embed;
    // A JPEG segment states its length in two bytes, so it cannot exceed 65535; 70000 bytes do not
    // fit into one. Unlike a large ICC profile, the block is not split but refused.
    embed.exif = std::string(70000, 'x');
    EXPECT_THROW(encode_image(*image, JpegEncodeOptions{}, embed), InvalidValueError);
    // Cleared so that the second refusal can come only from the XMP block.
    embed.exif.clear();
    embed.xmp = std::string(70000, 'x');
    EXPECT_THROW(encode_image(*image, JpegEncodeOptions{}, embed), InvalidValueError);
    // PNG and WebP take them.
    EXPECT_NO_THROW(encode_image(*image, PngEncodeOptions{}, embed));
    EXPECT_NO_THROW(encode_image(*image, WebpEncodeOptions{}, embed));
}

TEST(MetadataDecode, AJpegProfileWithMissingSegmentsIsLeftOut) {
    // Two segments announced, one present: libjpeg's reader gives up on it
    // (with a warning, never an error) and the pixels still decode.
    const ImagePtr image = test::make_gradient(PixelLayout::Rgb, 16, 16);
    std::vector<std::uint8_t> jpeg = encode_image(*image, JpegEncodeOptions{});
    // The layout of an ICC segment: the 12-byte name with its closing zero, the number of this
    // segment, the number of all segments, then the data. Here it says 1 of 2, and the second
    // never follows.
    const std::string payload = std::string("ICC_PROFILE\0", 12) + '\x01' + '\x02' + "abcd";
    // The length field counts itself but not the marker: 18 bytes of payload make 20. The high
    // byte is a fixed 0, so this works only for payloads up to 253 bytes.
    std::vector<std::uint8_t> segment = {0xFF, 0xE2, 0,
                                         static_cast<std::uint8_t>(payload.size() + 2)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    // Directly after the two-byte start marker, where a decoder meets the segment before the frame
    // and the scans.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    const ImagePtr back = decode_image(jpeg);
    EXPECT_FALSE(back->metadata().contains("icc"));
    EXPECT_EQ(back->width(), 16);
}

}  // namespace
}  // namespace tarnwick
