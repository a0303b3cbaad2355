// SPDX-License-Identifier: GPL-3.0-or-later
// Fixtures of the formats Tarnwick reads but never writes: BMP files made
// byte by byte (no library reads them here but ours), GIF files written by
// giflib's encoder and TIFF files written by libtiff, each from samples the
// test chooses, so that what a decoder gives can be compared with what was
// written.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/imaging/raster_image.h"

namespace tarnwick::test {

// ------------------------------------------------------------------ BMP

enum class BmpCompression { Rgb = 0, Bitfields = 3, AlphaBitfields = 6 };

struct BmpOptions {
    int bits = 24;         // 1, 2, 4, 8 (from a "P" image), 16, 24, 32
    int header_size = 40;  // 12 (OS/2 1.x), 40, 52, 56, 108 or 124
    bool top_down = false;
    BmpCompression compression = BmpCompression::Rgb;
    // Bit fields (16 and 32 bits): red, green, blue, alpha. With BI_RGB the
    // writer uses the format's defaults (5-5-5, or 8-8-8 with a reserved byte).
    std::array<std::uint32_t, 4> masks{};
    std::string icc;                  // embedded in a 124-byte header
    bool omit_last_padding = false;   // the last row without its padding
    std::uint32_t colours_used = 0;   // biClrUsed; 0 writes the palette's size
    std::uint32_t reserved_byte = 0;  // the fourth byte of a 32-bit BI_RGB pixel
};

// A BMP of `image` ("P" for up to 8 bits, "RGB" or "RGBA" above): each
// sample stored as the nearest value its bit field holds.
std::vector<std::uint8_t> bmp_of(const RasterImage& image, const BmpOptions& options);

// What a bit field of `mask` gives back for the 8-bit value `v` written into
// it: the value a decoder must produce.
std::uint8_t bmp_field_round_trip(std::uint8_t v, std::uint32_t mask);

// ------------------------------------------------------------------ GIF

struct GifFrameFixture {
    int left = 0, top = 0, width = 1, height = 1;
    std::vector<std::uint8_t> indices;                       // width x height, rows top to bottom
    std::vector<std::array<std::uint8_t, 3>> local_colours;  // empty: the global table
    int transparent = -1;  // the graphic control block's transparent index
    bool interlaced = false;
};

struct GifFixture {
    int screen_width = 1, screen_height = 1;
    std::vector<std::array<std::uint8_t, 3>> global_colours;  // a power of two, or none
    std::vector<GifFrameFixture> frames;
};

// Written by giflib's encoder (GIF89a).
std::vector<std::uint8_t> gif_file(const GifFixture& fixture);

// ------------------------------------------------------------------ TIFF

struct TiffFixture {
    int width = 1, height = 1;
    int photometric =
        2;  // PHOTOMETRIC_*: 0 white is zero, 1 black is zero, 2 RGB, 3 palette, 5 CMYK
    int bits = 8;
    int samples = 3;                  // per pixel, extra samples included
    int extra_sample_type = -1;       // EXTRASAMPLE_* of the one extra sample; -1 writes no tag
    std::vector<std::uint16_t> data;  // width x height x samples values, interleaved
    std::vector<std::uint16_t> colour_map;  // palette: 3 x 2^bits (reds, greens, blues)
    bool planar = false;                    // one plane a sample
    int tile_size = 0;       // square tiles of this side (a multiple of 16); 0: strips
    int rows_per_strip = 0;  // 0: libtiff's choice
    int compression = 1;     // COMPRESSION_*: 1 none, 5 LZW, 7 JPEG, 8 deflate, 32773 PackBits
    int predictor = 1;       // 2: horizontal differencing
    bool big_endian = false;
    bool big_tiff = false;
    int orientation = 0;  // 0 writes no tag
    std::string icc, xmp, make;
    int jpeg_quality = 90;
    bool jpeg_ycbcr = false;  // JPEG compression of YCbCr (photometric RGB given)
    int inkset = 1;           // CMYK: 1 CMYK inks, 2 others
    int sample_format = 1;    // SAMPLEFORMAT_*: 1 unsigned, 2 signed, 3 floating point
    int reduced_pages = 0;    // then this many reduced-resolution copies
    int extra_pages = 0;      // and this many further full pages
};

// Written by libtiff, into memory.
std::vector<std::uint8_t> tiff_file(const TiffFixture& fixture);

// `tiff` (little-endian, classic) with the SHORT or LONG value of `tag` in
// its first directory set to `value` (a SHORT keeps the low 16 bits).
std::vector<std::uint8_t> with_tiff_tag(std::vector<std::uint8_t> tiff, std::uint16_t tag,
                                        std::uint32_t value);

// The samples of an 8-bit image for a TiffFixture, in its layout's order.
std::vector<std::uint16_t> tiff_samples_of(const RasterImage& image);

}  // namespace tarnwick::test
