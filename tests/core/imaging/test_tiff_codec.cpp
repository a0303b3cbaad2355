// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF reader: every layout it unpacks itself, against files libtiff
// wrote from known samples; the colour spaces it leaves to libtiff's RGBA
// reader; the metadata it keeps; the pages it counts; and the files it
// must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/exif.h"
#include "core/vocabulary/errors.h"
#include "support/format_fixtures.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TiffFixture;

// At one bit a sample a row of 13 pixels takes 2 bytes with 3 bits left over. A single 16x16 tile
// covers the 13x9 page and has padding on the right and below, which must not show up in the
// decoded picture.
constexpr int kWidth = 13;  // odd: packed rows end inside a byte, 16-pixel tiles overhang
constexpr int kHeight = 9;

// The numbers are the values of TIFF's PhotometricInterpretation tag. The enum is unscoped so that
// they convert to the fixture's plain integers, and PixelLayout's Rgb, Palette and Cmyk stay
// distinct because they are written with their scope.
enum Photometric { WhiteIsZero = 0, BlackIsZero = 1, Rgb = 2, Palette = 3, Cmyk = 5 };
// 0 to 2 are the values of TIFF's ExtraSamples tag. -1 lies outside them and stands for a page
// without the tag, which is a case of its own: expected_of() takes a fourth RGB sample without the
// tag as alpha, but not one tagged Unspecified.
enum Extra { NoTag = -1, Unspecified = 0, Associated = 1, Unassociated = 2 };

// Any other value counts as one sample, which is right for grey and for a palette index. CIELAB
// (8) would get 1 as well, so the Lab test builds its page as Rgb and changes the photometric
// value afterwards, keeping three samples.
int colour_samples(int photometric) { return photometric == Rgb ? 3 : photometric == Cmyk ? 4 : 1; }

// A page of pseudo-random samples of `bits` bits; premultiplied colour never
// exceeds its alpha.
TiffFixture page(int photometric, int bits, int extra = NoTag, int extra_samples = 0) {
    TiffFixture s;
    s.width = kWidth;
    s.height = kHeight;
    s.photometric = photometric;
    s.bits = bits;
    s.samples = colour_samples(photometric) + extra_samples;
    s.extra_sample_type = extra;
    // The seed comes from the arguments, so a page is the same on every run and expected_of() can
    // be compared with it. The raw generator output is reduced with %, since the standard fixes
    // the sequence of mt19937 but not the results of its distributions.
    std::mt19937 rng(static_cast<unsigned>(photometric * 100 + bits * 10 + extra));
    // The largest sample value, 15 for 4 bits and 65535 for 16. The sum max + 1 below is taken in
    // 32 bits, so it does not wrap at 16 bits.
    const std::uint32_t max = (1u << bits) - 1;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        std::vector<std::uint16_t> px;
        for (int c = 0; c < s.samples; ++c)
            px.push_back(static_cast<std::uint16_t>(rng() % (max + 1)));
        // The corners: the extremes of every sample.
        if (i == 0) std::fill(px.begin(), px.end(), 0);
        // Pixel 12 ends the first row, so the full value also lands on the last sample before the
        // row's padding.
        if (i == kWidth - 1) std::fill(px.begin(), px.end(), static_cast<std::uint16_t>(max));
        // Taking each colour modulo alpha + 1 bounds it by alpha: with alpha 200 a colour of 250
        // becomes 250 % 201 = 49. Alpha 0 gives modulus 1 and so colour 0, and the corner with
        // every sample at the maximum keeps its values. Alpha is read from the last sample, so
        // this needs a page with exactly one extra sample.
        if (extra == Associated) {
            const std::uint16_t alpha = px.back();
            for (int c = 0; c + 1 < s.samples; ++c)
                px[static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(
                    px[static_cast<std::size_t>(c)] % (std::uint32_t{alpha} + 1));
        }
        // Samples are stored pixel by pixel, whatever the planar or tile settings say.
        // expected_of() relies on this order when it finds pixel i at i * samples.
        s.data.insert(s.data.end(), px.begin(), px.end());
    }
    if (photometric == Palette) {
        // A TIFF colour map holds all reds, then all greens, then all blues, so entry i of a
        // channel is at channel * n + i. Multiplying by 257 spreads an 8-bit level over 16 bits:
        // for 2 bits, green of entry 1 is (53 + 90) % 256 = 143, stored at index 5 as 36751, and
        // dividing by 257 gives 143 back.
        const std::size_t n = std::size_t{1} << bits;
        for (int channel = 0; channel < 3; ++channel)
            for (std::size_t i = 0; i < n; ++i)
                s.colour_map.push_back(
                    static_cast<std::uint16_t>(((i * 53 + channel * 90) % 256) * 257));
    }
    return s;
}

std::uint8_t eight_bits(std::uint32_t v, int bits) {
    // 16-bit samples need real rounding: 128 scales to 0.498 and gives 0, 129 scales to 0.502 and
    // gives 1. For 1, 2, 4 and 8 bits the maximum divides 255, so the integer division below is
    // exact; a 2-bit 2 becomes 2 * 255 / 3 = 170.
    if (bits == 16) return static_cast<std::uint8_t>(std::lround(v * 255.0 / 65535.0));
    return static_cast<std::uint8_t>(v * 255 / ((1u << bits) - 1));
}

// What the reader must give for a page written from `s`.
ImagePtr expected_of(const TiffFixture& s) {
    const int base = colour_samples(s.photometric);
    // An extra sample counts as alpha when its tag says so, or when an RGB page has four samples
    // and no tag at all. An Unspecified one is no alpha, so such a page is expected as plain RGB
    // with the fourth sample dropped.
    const bool alpha = s.samples > base &&
                       (s.extra_sample_type == Associated || s.extra_sample_type == Unassociated ||
                        (s.extra_sample_type == NoTag && s.photometric == Rgb && s.samples == 4));
    // Alpha without a tag is treated as premultiplied too. page() bounds colours by alpha only for
    // Associated, so an untagged page can hold colours above their alpha, and the clamp to 255
    // further down is needed for them.
    const bool premultiplied = alpha && s.extra_sample_type != Unassociated;
    PixelLayout layout = PixelLayout::Rgb;
    // Palette and CMYK pages get their layout without regard to alpha; the round-trip cases give
    // them no extra samples. RGB falls to the default.
    switch (s.photometric) {
        case WhiteIsZero:
        case BlackIsZero:
            layout = alpha ? PixelLayout::GreyAlpha : PixelLayout::Grey;
            break;
        case Palette:
            layout = PixelLayout::Palette;
            break;
        case Cmyk:
            layout = PixelLayout::Cmyk;
            break;
        default:
            layout = alpha ? PixelLayout::Rgba : PixelLayout::Rgb;
    }
    ImagePtr image = RasterImage::create(layout, s.width, s.height);
    const int channels = image->channels();
    for (int i = 0; i < s.width * s.height; ++i) {
        // The source advances by the samples stored and the output by the channels kept. With RGB,
        // alpha and a spot channel, five samples are stored and four copied: the first extra
        // sample becomes alpha and the one after it is skipped.
        const std::uint16_t* px = s.data.data() + static_cast<std::size_t>(i) * s.samples;
        std::uint8_t* out = image->data() + static_cast<std::size_t>(i) * channels;
        for (int c = 0; c < channels; ++c) {
            // A palette index must not be scaled: index 9 of a 4-bit page stays 9, where
            // eight_bits() would make it 153 and point past the 16 entries.
            if (s.photometric == Palette) {
                out[c] = static_cast<std::uint8_t>(px[c]);
                continue;
            }
            std::uint8_t v = eight_bits(px[c], s.bits);
            // The inversion applies to the grey channel alone, since alpha has the same sense in
            // either photometric. A 1-bit sample of 1 scales to 255 and ends as 0, black.
            if (s.photometric == WhiteIsZero && c == 0) v = static_cast<std::uint8_t>(255 - v);
            out[c] = v;
        }
        // Colour is divided by alpha after both were reduced to 8 bits, so a 16-bit page carries
        // the rounding of that first step. Adding a / 2 rounds to nearest: colour 50 under alpha
        // 100 gives (12750 + 50) / 100 = 128. Alpha 0 yields black, which also avoids a division
        // by zero, and colour 200 under alpha 100 is held at 255.
        if (premultiplied) {
            const int a = out[channels - 1];
            for (int c = 0; c + 1 < channels; ++c)
                out[c] = a == 0
                             ? 0
                             : static_cast<std::uint8_t>(std::min(255, (out[c] * 255 + a / 2) / a));
        }
    }
    if (s.photometric == Palette) {
        // All 2^bits entries are expected, including those that no pixel uses, and each is opaque.
        // Green and blue are found n and 2n entries after red.
        const std::size_t n = std::size_t{1} << s.bits;
        for (std::size_t i = 0; i < n; ++i)
            image->palette().push_back({static_cast<std::uint8_t>(s.colour_map[i] / 257),
                                        static_cast<std::uint8_t>(s.colour_map[n + i] / 257),
                                        static_cast<std::uint8_t>(s.colour_map[2 * n + i] / 257),
                                        255});
    }
    return image;
}

// The buffer the reader holds beside the image: one stored row of a strip,
// or one tile.
std::uint64_t stored_buffer_bytes(const TiffFixture& s) {
    // Planar files store each channel by itself, so a stored row holds one sample a pixel.
    const int per_pixel = s.planar ? 1 : s.samples;
    const int across = s.tile_size > 0 ? s.tile_size : s.width;
    // Rows are padded to whole bytes, hence the + 7. An 8-bit RGB strip row takes 39 bytes and a
    // 1-bit grey one 2.
    const std::uint64_t row =
        (std::uint64_t{static_cast<unsigned>(across)} * per_pixel * s.bits + 7) / 8;
    // A tile is counted at its full size, including what overhangs the page: 8-bit RGB needs 48 *
    // 16 = 768 bytes, or 256 when planar.
    return s.tile_size > 0 ? row * static_cast<unsigned>(s.tile_size) : row;
}

// The name becomes part of the googletest test name, so it must be unique and made of letters,
// digits and underscores.
struct TiffCase {
    const char* name;
    TiffFixture fixture;
};
// googletest finds this by argument-dependent lookup. Without it a failure would print the
// parameter as raw bytes.
void PrintTo(const TiffCase& c, std::ostream* os) { *os << c.name; }

class TiffRoundTrip : public ::testing::TestWithParam<TiffCase> {};

// The expected picture is computed from the fixture's samples and not from the file, so writing
// and reading are both checked against an independent result.
TEST_P(TiffRoundTrip, ReadsBackEverySample) {
    const TiffFixture& fixture = GetParam().fixture;
    const Bytes file = test::tiff_file(fixture);
    ASSERT_EQ(identify_format(file), ImageFormat::Tiff);
    // Empty until the callback runs, so the later ASSERT_TRUE(header) also shows that the header
    // was reported at all.
    std::optional<ImageHeader> header;
    const ImagePtr decoded = decode_image(file, [&](const ImageHeader& h) {
        header = h;
        return 1;
    });
    const ImagePtr expected = expected_of(fixture);
    EXPECT_EQ(decoded->format_name(), "TIFF");
    // Layout and size must agree before the loop, which indexes both buffers up to the decoded
    // picture's byte_size().
    ASSERT_EQ(decoded->layout(), expected->layout());
    ASSERT_EQ(decoded->width(), kWidth);
    ASSERT_EQ(decoded->height(), kHeight);
    for (std::size_t i = 0; i < decoded->byte_size(); ++i) {
        ASSERT_EQ(decoded->data()[i], expected->data()[i])
            << "sample " << i % static_cast<std::size_t>(decoded->channels()) << " of pixel "
            << i / static_cast<std::size_t>(decoded->channels());
    }
    EXPECT_EQ(decoded->palette(), expected->palette());
    EXPECT_FALSE(decoded->metadata().contains("frames"));
    EXPECT_FALSE(decoded->metadata().contains("exif"));  // no tag that EXIF holds

    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, ImageFormat::Tiff);
    EXPECT_EQ(header->width, kWidth);
    EXPECT_EQ(header->height, kHeight);
    EXPECT_EQ(header->layout, expected->layout());
    EXPECT_EQ(header->transparency, expected->layout() == PixelLayout::Rgba ||
                                        expected->layout() == PixelLayout::GreyAlpha);
    EXPECT_EQ(header->orientation, std::nullopt);
    // The reported need is the reader's own row or tile buffer plus the whole file, which is in
    // memory too. For the plain 8-bit RGB page that is 39 bytes plus the file's size.
    EXPECT_EQ(header->decoder_bytes, stored_buffer_bytes(fixture) + file.size());
}

std::vector<TiffCase> round_trip_cases() {
    // The fixture is taken by value, edited and returned, so the helpers below nest freely, as in
    // compressed(tiled(page(...))), and no case affects another.
    const auto with = [](TiffFixture s, auto edit) {
        edit(s);
        return s;
    };
    // Predictor 1 means none; 2 stores each sample as the difference from its left neighbour,
    // which the reader has to add up again.
    const auto compressed = [&](TiffFixture s, int compression, int predictor = 1) {
        return with(s, [&](TiffFixture& t) {
            t.compression = compression;
            t.predictor = predictor;
        });
    };
    const auto planar = [&](TiffFixture s) {
        return with(s, [](TiffFixture& t) { t.planar = true; });
    };
    // TIFF requires tile sides to be multiples of 16, so 16 is the smallest possible.
    const auto tiled = [&](TiffFixture s) {
        return with(s, [](TiffFixture& t) { t.tile_size = 16; });
    };
    // These are the values of TIFF's Compression tag.
    enum { None = 1, Lzw = 5, Deflate = 8, PackBits = 32773, Group4 = 4 };
    // Some pairings are forced: Group 4 fax codes bilevel data and so goes with a 1-bit page. The
    // big-endian predictor case matters because 16-bit differences must be in the machine's byte
    // order before they are added up; a swap done afterwards would give wrong carries between the
    // bytes.
    return {
        {"grey_1bit", page(BlackIsZero, 1)},
        {"grey_2bit", page(BlackIsZero, 2)},
        {"grey_4bit_packbits", compressed(page(BlackIsZero, 4), PackBits)},
        {"grey_8bit_lzw_predictor", compressed(page(BlackIsZero, 8), Lzw, 2)},
        {"grey_16bit_deflate", compressed(page(BlackIsZero, 16), Deflate)},
        {"white_is_zero_8bit", page(WhiteIsZero, 8)},
        {"white_is_zero_1bit_group4_fax", compressed(page(WhiteIsZero, 1), Group4)},
        {"grey_alpha_8bit", page(BlackIsZero, 8, Unassociated, 1)},
        {"grey_premultiplied_alpha_16bit", page(BlackIsZero, 16, Associated, 1)},
        {"rgb_8bit", page(Rgb, 8)},
        {"rgb_8bit_one_row_a_strip",
         with(page(Rgb, 8), [](TiffFixture& t) { t.rows_per_strip = 1; })},
        {"rgb_8bit_one_strip",
         with(page(Rgb, 8), [](TiffFixture& t) { t.rows_per_strip = kHeight; })},
        {"rgb_8bit_planar_deflate", compressed(planar(page(Rgb, 8)), Deflate)},
        {"rgb_8bit_tiled_lzw", compressed(tiled(page(Rgb, 8)), Lzw)},
        {"rgb_8bit_tiled_planar", tiled(planar(page(Rgb, 8)))},
        {"rgb_16bit", page(Rgb, 16)},
        {"rgb_16bit_big_endian_predictor",
         with(compressed(page(Rgb, 16), Deflate, 2), [](TiffFixture& t) { t.big_endian = true; })},
        {"rgb_8bit_big_tiff", with(page(Rgb, 8), [](TiffFixture& t) { t.big_tiff = true; })},
        {"rgba_8bit_packbits", compressed(page(Rgb, 8, Unassociated, 1), PackBits)},
        {"rgba_16bit_tiled", tiled(page(Rgb, 16, Unassociated, 1))},
        {"rgba_8bit_premultiplied", page(Rgb, 8, Associated, 1)},
        {"rgba_8bit_premultiplied_planar", planar(page(Rgb, 8, Associated, 1))},
        {"rgba_without_extra_samples_tag", page(Rgb, 8, NoTag, 1)},
        {"rgb_with_an_unspecified_extra_sample", page(Rgb, 8, Unspecified, 1)},
        {"rgba_and_a_spot_channel", page(Rgb, 8, Unassociated, 2)},
        {"palette_2bit", page(Palette, 2)},
        {"palette_4bit_lzw", compressed(page(Palette, 4), Lzw)},
        {"palette_8bit", page(Palette, 8)},
        {"cmyk_8bit", page(Cmyk, 8)},
        {"cmyk_16bit_tiled_deflate", compressed(tiled(page(Cmyk, 16)), Deflate)},
    };
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffRoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A 16-bit sample becomes the 8-bit one a 16-bit PNG of the same samples
// gives: both round v x 255 / 65535 to the nearest level.
TEST(TiffCodec, SixteenBitSamplesScaleAsPngDoes) {
    // Only the format settings of this page are used. Its size and samples are replaced below, and
    // both must change together.
    TiffFixture fixture = page(Rgb, 16);
    // The loops below produce 256 levels times 12 offsets = 3072 samples, which is exactly 256 x 4
    // pixels of three samples. Adding an offset means changing this size and the PNG's as well.
    fixture.width = 256;
    fixture.height = 4;
    fixture.data.clear();
    // Every level k x 257 and the values on both sides of the midpoints
    // between levels, where rounding decides.
    for (int k = 0; k < 256; ++k)
        for (const int d : {0, 128, 129, -128, -129, 1, -1, 64, 200, -200, 127, -127})
            fixture.data.push_back(static_cast<std::uint16_t>(std::clamp(k * 257 + d, 0, 65535)));
    test::RawPng png;
    png.width = 256;
    png.height = 4;
    png.bit_depth = 16;
    // PNG colour type 2 is RGB without alpha, so the same sample list fits both files.
    png.color_type = 2;
    png.samples = fixture.data;
    const ImagePtr from_tiff = decode_image(test::tiff_file(fixture));
    const ImagePtr from_png = decode_image(test::make_raw_png(png));
    // std::equal gets no end for the second buffer, so the sizes have to match first.
    ASSERT_EQ(from_tiff->byte_size(), from_png->byte_size());
    EXPECT_TRUE(std::equal(from_tiff->data(), from_tiff->data() + from_tiff->byte_size(),
                           from_png->data()));
}

// A palette whose 16-bit entries hold 8-bit values (as some writers store
// them) is read as 8-bit, as libtiff's own reader reads it.
TEST(TiffCodec, EightBitValuesInTheColourMapAreTakenAsSuch) {
    TiffFixture fixture = page(Palette, 4);
    // Dividing by 257 leaves levels of 0 to 255 in the 16-bit entries. Scaled down as true 16-bit
    // values they would all come out as 0 or 1, so the comparison below tells the two readings
    // apart.
    for (auto& v : fixture.colour_map) v = static_cast<std::uint16_t>(v / 257);
    const ImagePtr decoded = decode_image(test::tiff_file(fixture));
    // Four bits give 16 entries a channel, so greens start at 16 and blues at 32.
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(decoded->palette()[i].r, fixture.colour_map[i]);
        EXPECT_EQ(decoded->palette()[i].g, fixture.colour_map[16 + i]);
        EXPECT_EQ(decoded->palette()[i].b, fixture.colour_map[32 + i]);
    }
}

TEST(TiffCodec, JpegCompressedYcbcrComesBackAsRgb) {
    TiffFixture fixture = page(Rgb, 8);
    fixture.width = 64;
    fixture.height = 48;
    // The loop below writes by index and does not grow the vector, so it must already hold 64 * 48
    // * 3 = 9216 samples.
    fixture.data = test::tiff_samples_of(*test::make_gradient(PixelLayout::Rgb, 64, 48));
    // A smooth picture: JPEG keeps it close.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c)
                fixture.data[static_cast<std::size_t>((y * 64 + x) * 3 + c)] =
                    static_cast<std::uint16_t>(c == 0   ? x * 4
                                               : c == 1 ? y * 5
                                                        : 128);
    // Compression 7 is JPEG inside TIFF. The picture is stored as YCbCr, yet the header and the
    // pixels must both say RGB.
    fixture.compression = 7;
    fixture.jpeg_ycbcr = true;
    std::optional<ImageHeader> header;
    const ImagePtr decoded = decode_image(test::tiff_file(fixture), [&](const ImageHeader& h) {
        header = h;
        return 1;
    });
    ASSERT_EQ(decoded->layout(), PixelLayout::Rgb);
    ASSERT_EQ(header->layout, PixelLayout::Rgb);
    // JPEG is lossy, so samples cannot be compared for equality. The mean absolute difference must
    // stay under 3 levels, which swapped channels or unconverted YCbCr would exceed by far.
    double error = 0;
    for (std::size_t i = 0; i < decoded->byte_size(); ++i)
        error += std::abs(int{decoded->data()[i]} - int{fixture.data[i]});
    EXPECT_LT(error / static_cast<double>(decoded->byte_size()), 3.0);
}

// CIE L*a*b* goes through libtiff's RGBA reader; its rows stay in the
// stored order (the orientation is applied once, later, by the loader).
TEST(TiffCodec, LabIsReadThroughLibtiffsRgbaReaderInStoredOrder) {
    TiffFixture fixture = page(Rgb, 8);
    fixture.photometric = 8;  // CIELAB: L in 0..255, a and b signed
    // Orientation 3 is a half turn, chosen so that applying it would swap top and bottom.
    fixture.orientation = 3;
    fixture.data.clear();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The top three rows are white (full L, a and b zero) and the other six black. If the
            // reader turned the page, row 0 would be black and the checks on the first and last
            // rows would fail.
            const bool white = y < 3;
            fixture.data.insert(fixture.data.end(),
                                {static_cast<std::uint16_t>(white ? 255 : 0), 0, 0});
        }
    std::optional<ImageHeader> header;
    const Bytes file = test::tiff_file(fixture);
    const ImagePtr decoded = decode_image(file, [&](const ImageHeader& h) {
        header = h;
        return 1;
    });
    ASSERT_EQ(decoded->layout(), PixelLayout::Rgb);
    // On this path libtiff fills a buffer of four bytes a pixel for the whole page, 13 * 9 * 4 =
    // 468, instead of the single row or tile that stored_buffer_bytes() counts.
    EXPECT_EQ(header->decoder_bytes, std::uint64_t{kWidth} * kHeight * 4 + file.size());
    EXPECT_EQ(header->orientation, 3);
    // The bounds leave room for rounding in the conversion from Lab to RGB.
    EXPECT_GT(decoded->row(0)[0], 245);
    EXPECT_LT(decoded->row(kHeight - 1)[0], 10);
}

// ------------------------------------------------------------------ metadata

TEST(TiffCodec, ProfileAndXmpAreKeptRawAndTheOrientationGoesIntoExif) {
    TiffFixture fixture = page(Rgb, 8);
    // The length is given because the literal contains a NUL: 9 + 1 + 8 = 18 characters. Without
    // it the string would end after "ICC bytes", and a reader that cuts at the NUL would go
    // unnoticed.
    fixture.icc = std::string("ICC bytes\0and more", 18);
    fixture.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    // Make gives the EXIF block something to hold, so the block is expected even in the round with
    // orientation 0.
    fixture.make = "TarnwickCam";
    // 0 stands for a page without orientation, which must read back as nullopt. 6 and 8 are
    // quarter turns, so a decoder that applied them would return 9x13 and fail the width check
    // below.
    for (const int orientation : {0, 1, 6, 8}) {
        SCOPED_TRACE(orientation);
        fixture.orientation = orientation;
        std::optional<ImageHeader> header;
        const ImagePtr decoded = decode_image(test::tiff_file(fixture), [&](const ImageHeader& h) {
            header = h;
            return 1;
        });
        const auto& metadata = decoded->metadata();
        EXPECT_EQ(metadata.at("icc"), fixture.icc);
        EXPECT_EQ(metadata.at("xmp"), fixture.xmp);
        ASSERT_TRUE(metadata.contains("exif"));
        const std::string& exif = metadata.at("exif");
        EXPECT_NE(exif.find("TarnwickCam"), std::string::npos);
        EXPECT_EQ(read_exif_orientation(exif),
                  orientation ? std::optional<int>(orientation) : std::nullopt);
        EXPECT_EQ(header->orientation,
                  orientation ? std::optional<int>(orientation) : std::nullopt);
        // What goes along with upright pixels: Orientation 1, the rest kept.
        const std::optional<std::string> upright = exif_for_upright_output(exif);
        ASSERT_TRUE(upright);
        // Without a stored orientation nothing is asserted about the upright block's own; the Make
        // text must still be there.
        if (orientation) {
            EXPECT_EQ(read_exif_orientation(*upright), 1);
        }
        EXPECT_NE(upright->find("TarnwickCam"), std::string::npos);
        // The pixels as stored: turning them is the loader's work.
        EXPECT_EQ(decoded->width(), kWidth);
    }
    // A BigTIFF's directories are not copied; its orientation still is.
    fixture.big_tiff = true;
    // A value that the loop above did not use. It has to reach the EXIF block although the
    // directories themselves are not copied.
    fixture.orientation = 5;
    const ImagePtr big = decode_image(test::tiff_file(fixture));
    EXPECT_EQ(read_exif_orientation(big->metadata().at("exif")), 5);
}

// A classic TIFF made byte by byte: a 2x2 grey page whose first directory
// holds Make, Orientation and DateTime beside the image tags, an EXIF
// directory (DateTimeOriginal, a maker note, an interoperability pointer)
// and a GPS directory.
Bytes tiff_with_exif_directories(bool little_endian) {
    Bytes out;
    const auto u16 = [&](std::uint32_t v) {
        if (little_endian) {
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        } else {
            out.push_back(static_cast<std::uint8_t>(v >> 8));
            out.push_back(static_cast<std::uint8_t>(v));
        }
    };
    // Built from two u16 calls, so both halves and the bytes within them follow the chosen order:
    // 0x11223344 is written as 44 33 22 11 or 11 22 33 44.
    const auto u32 = [&](std::uint32_t v) {
        if (little_endian) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    };
    // One directory entry, 12 bytes in the file: tag, type, count and a 4-byte field. That field
    // holds either the value itself or the offset where the value lies, so an inline value may
    // have at most 4 characters.
    struct E {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::string value;         // inline or at an offset, written as given
        std::uint32_t number = 0;  // SHORT or LONG value when value is empty
    };
    // Layout: header 8 | IFD0 (14 entries) | EXIF IFD (3) | GPS IFD (2) | values | pixels.
    const std::uint32_t ifd0 = 8, ifd0_size = 2 + 14 * 12 + 4;
    // A directory is a 2-byte count, 12 bytes an entry and a 4-byte link. The first fills 8 to
    // 181, EXIF starts at 182, GPS at 224 and the values at 254. The counts 14, 3 and 2 are
    // written out here, so adding an entry below means changing them too.
    const std::uint32_t exif = ifd0 + ifd0_size, exif_size = 2 + 3 * 12 + 4;
    const std::uint32_t gps = exif + exif_size, gps_size = 2 + 2 * 12 + 4;
    std::uint32_t values = gps + gps_size;
    const std::string make("TarnwickCam\0", 12);
    const std::string date("2024:05:17 10:30:00\0", 20);
    const std::string original("2023:01:02 03:04:05\0", 20);
    const std::string note("MAKERNOTE-BYTES", 15);
    // The values follow one another from 254: Make at 254, the dates at 266 and 286, the note at
    // 306 and the pixels at 322. The note has 15 bytes but 16 are reserved, which keeps the pixels
    // at an even offset.
    const std::uint32_t make_at = values, date_at = make_at + 12, original_at = date_at + 20,
                        note_at = original_at + 20, pixels_at = note_at + 16;
    // TIFF wants entries in ascending tag order. The types used are 2 for text, 3 for SHORT and 4
    // for LONG; 34665 and 34853 point to the EXIF and GPS directories, and 279 gives the strip's 4
    // bytes, one for each pixel.
    const std::vector<E> first = {
        {256, 3, 1, "", 2},         {257, 3, 1, "", 2},     {258, 3, 1, "", 8},
        {259, 3, 1, "", 1},         {262, 3, 1, "", 1},     {271, 2, 12, "", make_at},
        {273, 4, 1, "", pixels_at}, {274, 3, 1, "", 6},     {277, 3, 1, "", 1},
        {278, 3, 1, "", 2},         {279, 4, 1, "", 4},     {306, 2, 20, "", date_at},
        {34665, 4, 1, "", exif},    {34853, 4, 1, "", gps},
    };
    // The maker note (37500) and the interoperability pointer (40965) are there to be dropped; the
    // copy is expected to keep the date alone.
    const std::vector<E> exif_entries = {
        {36867, 2, 20, "", original_at}, {37500, 7, 15, "", note_at}, {40965, 4, 1, "", 0}};
    // Both values fit into the entry itself, so this directory covers inline data, while the EXIF
    // date covers data at an offset.
    const std::vector<E> gps_entries = {{0, 1, 4, std::string("\x02\x03\x00\x00", 4)},
                                        {1, 2, 2, std::string("N\0", 2)}};
    out.insert(out.end(), {static_cast<std::uint8_t>(little_endian ? 'I' : 'M'),
                           static_cast<std::uint8_t>(little_endian ? 'I' : 'M')});
    u16(42);
    u32(ifd0);
    const auto directory = [&](const std::vector<E>& entries) {
        u16(static_cast<std::uint32_t>(entries.size()));
        for (const E& e : entries) {
            u16(e.tag);
            u16(e.type);
            u32(e.count);
            if (!e.value.empty()) {
                out.insert(out.end(), e.value.begin(), e.value.end());
                // Fills the field up to 4 bytes. A longer value would make the unsigned
                // subtraction wrap to a huge count.
                out.insert(out.end(), 4 - e.value.size(), 0);
            } else if (e.type == 3 && e.count == 1) {
                // A SHORT sits in the first two bytes of the field in either byte order. Written
                // with u32 in a big-endian file, 6 would land in the last two and be read as 0.
                u16(e.number);
                u16(0);
            } else {
                u32(e.number);
            }
        }
        // The link to the next directory; 0 ends the chain, so the file has a single page.
        u32(0);
    };
    // The directories, values and pixels must be written in the order in which the offsets above
    // were worked out.
    directory(first);
    directory(exif_entries);
    directory(gps_entries);
    for (const std::string* s : {&make, &date, &original})
        out.insert(out.end(), s->begin(), s->end());
    out.insert(out.end(), note.begin(), note.end());
    // The padding byte after the 15-byte note.
    out.push_back(0);
    out.insert(out.end(), {10, 20, 30, 40});
    // Guards the offsets computed by hand: four pixels from 322 on make 326 bytes. An entry or
    // value that changes size without its offset shows up here.
    EXPECT_EQ(out.size(), pixels_at + 4u);
    return out;
}

std::uint16_t read16(const std::string& b, std::size_t at, bool little) {
    // The cast to an unsigned byte keeps values from 0x80 up from being sign-extended where char
    // is signed. The index is not checked, so at + 1 must lie within the block.
    const auto lo = static_cast<std::uint8_t>(b[at + (little ? 0 : 1)]);
    const auto hi = static_cast<std::uint8_t>(b[at + (little ? 1 : 0)]);
    return static_cast<std::uint16_t>(lo | (hi << 8));
}
std::uint32_t read32(const std::string& b, std::size_t at, bool little) {
    const std::uint32_t a = read16(b, at, little), c = read16(b, at + 2, little);
    // The halves are already in the right byte order and just need placing: the first is the low
    // one in little-endian data and the high one otherwise.
    return little ? (a | (c << 16)) : ((a << 16) | c);
}

// The entries' tags of the directory at `offset` of an EXIF block, and the
// offset a pointer tag gives.
std::vector<std::uint16_t> tags_at(const std::string& block, std::uint32_t offset, bool little) {
    std::vector<std::uint16_t> tags;
    // Entries start after the 2-byte count and are 12 bytes apart, with the tag first. The order
    // found is kept, so the comparisons in the test check the sorting as well.
    for (std::uint16_t i = 0, n = read16(block, offset, little); i < n; ++i)
        tags.push_back(read16(block, offset + 2 + 12u * i, little));
    return tags;
}
std::uint32_t pointer_at(const std::string& block, std::uint32_t offset, std::uint16_t tag,
                         bool little) {
    // The value field lies 8 bytes into an entry, after tag (2), type (2) and count (4).
    for (std::uint16_t i = 0, n = read16(block, offset, little); i < n; ++i)
        if (read16(block, offset + 2 + 12u * i, little) == tag)
            return read32(block, offset + 2 + 12u * i + 8, little);
    // 0 can serve as "not found" because the header is there and no directory can be; the test
    // asserts a positive offset before it follows one.
    return 0;
}

TEST(TiffCodec, ExifAndGpsDirectoriesAreCopiedIntoTheExifBlock) {
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        const ImagePtr decoded = decode_image(tiff_with_exif_directories(little));
        ASSERT_EQ(decoded->layout(), PixelLayout::Grey);
        // The last of the four pixels, so the strip offset and the row order are both right.
        EXPECT_EQ(decoded->row(1)[1], 40);
        const std::string& exif = decoded->metadata().at("exif");
        // The block keeps the byte order of the file it came from, which is why the helpers can go
        // on reading it with the same flag.
        EXPECT_EQ(exif.substr(0, 2), little ? "II" : "MM");
        EXPECT_EQ(read_exif_orientation(exif), 6);
        // Bytes 4 to 7 of the header give the first directory. Offsets count from the start of the
        // block, which begins with the byte-order mark itself.
        const std::uint32_t first = read32(exif, 4, little);
        // The descriptive tags and the two pointers; no image structure.
        EXPECT_EQ(tags_at(exif, first, little),
                  (std::vector<std::uint16_t>{271, 274, 306, 34665, 34853}));
        EXPECT_NE(exif.find("TarnwickCam"), std::string::npos);
        EXPECT_NE(exif.find("2024:05:17 10:30:00"), std::string::npos);
        // The EXIF directory without the maker note and the pointer that
        // would lead nowhere.
        const std::uint32_t sub = pointer_at(exif, first, 34665, little);
        ASSERT_GT(sub, 0u);
        EXPECT_EQ(tags_at(exif, sub, little), (std::vector<std::uint16_t>{36867}));
        // sub + 2 + 8 is the value field of the first entry. It holds an offset into the new
        // block, so this shows that offsets were rewritten for the copy; 19 is the date's length
        // without its NUL.
        EXPECT_EQ(exif.substr(read32(exif, sub + 2 + 8, little), 19), "2023:01:02 03:04:05");
        EXPECT_EQ(exif.find("MAKERNOTE"), std::string::npos);
        const std::uint32_t gps = pointer_at(exif, first, 34853, little);
        ASSERT_GT(gps, 0u);
        EXPECT_EQ(tags_at(exif, gps, little), (std::vector<std::uint16_t>{0, 1}));
        // Here the field is the value itself. It consists of single bytes, so it reads the same in
        // both byte orders.
        EXPECT_EQ(exif.substr(gps + 2 + 8, 4), std::string("\x02\x03\x00\x00", 4));
        // And it travels: Orientation 1 with the rest.
        const std::optional<std::string> upright = exif_for_upright_output(exif);
        ASSERT_TRUE(upright);
        EXPECT_EQ(read_exif_orientation(*upright), 1);
        EXPECT_NE(upright->find("2023:01:02 03:04:05"), std::string::npos);
    }
}

TEST(TiffCodec, PagesAreCountedButReducedCopiesAreNot) {
    // "frames" gives the number of full pages, the first included, and is absent for a single
    // page: two extra pages give "3", while one reduced copy and one extra page give "2".
    const struct {
        int reduced, extra;
        std::optional<std::string> frames;
    } cases[] = {{0, 0, std::nullopt}, {1, 0, std::nullopt}, {0, 2, "3"}, {1, 1, "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.reduced) + " reduced, " + std::to_string(c.extra) + " more");
        TiffFixture fixture = page(Rgb, 8);
        fixture.reduced_pages = c.reduced;
        fixture.extra_pages = c.extra;
        const ImagePtr decoded = decode_image(test::tiff_file(fixture));
        const auto& metadata = decoded->metadata();
        EXPECT_EQ(metadata.contains("frames") ? std::optional(metadata.at("frames")) : std::nullopt,
                  c.frames);
        // Whatever else the file holds, the pixels must be those of the fixture's own page.
        const ImagePtr expected = expected_of(fixture);
        EXPECT_TRUE(
            std::equal(decoded->data(), decoded->data() + decoded->byte_size(), expected->data()));
    }
}

// ------------------------------------------------------------------ refusals

std::string decode_error(const Bytes& bytes) {
    // Returns the message so that a case can compare its text. Another type of exception is not
    // caught and fails the test, since refusals must be InvalidValueError.
    try {
        decode_image(bytes);
    } catch (const InvalidValueError& error) {
        return error.what();
    }
    // A marker that no message starting with "TIFF: " can equal, so a file that was wrongly
    // accepted is easy to tell.
    return "(decoded)";
}

TEST(TiffCodec, RefusesWhatItCannotReadWithAClearError) {
    const Bytes rgb = test::tiff_file(page(Rgb, 8));
    TiffFixture tiled_fixture = page(Rgb, 8);
    tiled_fixture.tile_size = 16;
    const Bytes tiled = test::tiff_file(tiled_fixture);
    TiffFixture deflate_fixture = page(Rgb, 8);
    deflate_fixture.compression = 8;
    // A single strip keeps the compressed data in one run, so the damage below falls within one
    // deflate stream.
    deflate_fixture.rows_per_strip = kHeight;
    Bytes damaged_deflate = test::tiff_file(deflate_fixture);
    // XOR with a non-zero value changes every byte it touches, so the damage does not depend on
    // what the compressor wrote.
    for (std::size_t i = 20; i < 60; ++i) damaged_deflate[i] ^= 0x5A;  // inside the strip
    const auto fixture_with = [](TiffFixture s, auto edit) {
        edit(s);
        return test::tiff_file(s);
    };
    // Files that the fixture writer can express are built as such; the others are a good file with
    // one tag overwritten. The sample count of 9 is three colours plus six extras, and the
    // misplaced strip starts ten bytes before the end of the file. Where libtiff's wording
    // follows, just its start is given.
    const struct {
        const char* name;
        Bytes bytes;
        const char* text;  // the start of the message
    } cases[] = {
        {"float.tif", fixture_with(page(Rgb, 16), [](TiffFixture& s) { s.sample_format = 3; }),
         "TIFF: floating-point samples are not supported"},
        {"signed.tif", fixture_with(page(Rgb, 8), [](TiffFixture& s) { s.sample_format = 2; }),
         "TIFF: signed samples are not supported"},
        {"12_bits.tif", test::tiff_file(page(BlackIsZero, 12)),
         "TIFF: 12 bits per sample are not supported"},
        {"palette_16_bits.tif", test::tiff_file(page(Palette, 16)),
         "TIFF: 16 bits per sample are not supported"},
        {"cmyk_with_alpha.tif", test::tiff_file(page(Cmyk, 8, Unassociated, 1)),
         "TIFF: CMYK with alpha is not supported"},
        {"other_inks.tif", fixture_with(page(Cmyk, 8), [](TiffFixture& s) { s.inkset = 2; }),
         "TIFF: inks other than CMYK are not supported"},
        {"old_jpeg.tif", test::with_tiff_tag(rgb, 259, 6),
         "TIFF: old-style JPEG compression (6) is not supported"},
        {"unknown_compression.tif", test::with_tiff_tag(rgb, 259, 12345),
         "TIFF: compression 12345 is not supported"},
        {"unknown_photometric.tif", test::with_tiff_tag(rgb, 262, 99),
         "TIFF: photometric interpretation 99 is not supported"},
        {"too_many_samples.tif", test::tiff_file(page(Rgb, 8, Unassociated, 6)),
         "TIFF: 9 samples per pixel are more than 8, the most read"},
        {"too_few_samples.tif", test::with_tiff_tag(rgb, 277, 2),
         "TIFF: 2 samples per pixel are too few for photometric interpretation 2"},
        {"strip_past_the_end.tif",
         test::with_tiff_tag(rgb, 273, static_cast<std::uint32_t>(rgb.size() - 10)),
         "TIFF: TIFFFillStrip: Read error on strip 0"},
        {"damaged_deflate.tif", damaged_deflate, "TIFF: ZIPDecode: Decoding error"},
        {"tiles_too_large.tif",
         test::with_tiff_tag(test::with_tiff_tag(tiled, 322, 65520), 323, 65520),
         "TIFF: tiles of 65520x65520 are too large for a 13x9 picture"},
        {"width_zero.tif", test::with_tiff_tag(rgb, 256, 0), "TIFF: TIFFReadDirectory: "},
        {"header_only.tif", Bytes(rgb.begin(), rgb.begin() + 8),
         "TIFF: TIFFReadDirectory: Failed to read directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = decode_error(c.bytes);
        EXPECT_NE(message, "(decoded)");
        // rfind with position 0 can match at the start alone, so this tests for a prefix.
        EXPECT_EQ(message.rfind(c.text, 0), 0u) << message;
        EXPECT_GT(message.size(), 6u) << message;  // more than the prefix: the reason
    }
}

TEST(TiffCodec, SignatureOfBothByteOrdersAndBigTiff) {
    // The strings carry explicit lengths because they contain NULs. After II or MM comes 42 ('*')
    // for classic TIFF or 43 ('+') for BigTIFF as a 16-bit number in that byte order, so "II\0*"
    // has its two bytes the wrong way round and is unknown, as is a signature of three bytes.
    const struct {
        std::string bytes;
        ImageFormat format;
    } cases[] = {
        {std::string("II*\0", 4), ImageFormat::Tiff},
        {std::string("MM\0*", 4), ImageFormat::Tiff},
        {std::string("II+\0", 4), ImageFormat::Tiff},
        {std::string("MM\0+", 4), ImageFormat::Tiff},
        {std::string("II\0*", 4), ImageFormat::Unknown},
        {std::string("MM*\0", 4), ImageFormat::Unknown},
        {std::string("II*", 3), ImageFormat::Unknown},
    };
    for (const auto& c : cases) {
        const Bytes bytes(c.bytes.begin(), c.bytes.end());
        // The size is printed and not the bytes, which contain NULs.
        EXPECT_EQ(identify_format(bytes), c.format) << c.bytes.size();
    }
}

}  // namespace
}  // namespace tarnwick
