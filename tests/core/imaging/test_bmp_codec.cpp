// SPDX-License-Identifier: GPL-3.0-or-later
// The BMP reader: every layout it reads, against files made byte by byte
// from known samples, and the files it must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/imaging/codec.h"
#include "core/vocabulary/errors.h"
#include "support/format_fixtures.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::BmpCompression;
using test::BmpOptions;

// A palette image of `colours` entries whose indices run through them all.
ImagePtr palette_picture(int width, int height, int colours) {
    ImagePtr image = RasterImage::create(PixelLayout::Palette, width, height);
    // The factor 37 is odd, so i * 37 % 256 repeats no red value within 256 entries and a mixed-up
    // index shows as a wrong colour. Entry 2, for example, is (74, 233, 10).
    for (int i = 0; i < colours; ++i)
        image->palette().push_back({static_cast<std::uint8_t>(i * 37 % 256),
                                    static_cast<std::uint8_t>(255 - i * 11 % 256),
                                    static_cast<std::uint8_t>(i * 5 % 256), 255});
    // The modulo keeps each index inside the palette, so colours must be above zero. With 16
    // colours, byte 5 gets (35 + 1) % 16 = 4.
    for (std::size_t i = 0; i < image->byte_size(); ++i)
        image->data()[i] = static_cast<std::uint8_t>((i * 7 + i / 5) % colours);
    return image;
}

// What the reader must give for `source` written with `o`: the same, each
// sample through its bit field where there are bit fields.
ImagePtr expected_of(const RasterImage& source, const BmpOptions& o) {
    ImagePtr expected = source.copy();
    // Palette indices and 24-bit samples are stored whole, so the plain copy is already the right
    // answer.
    if (o.bits <= 8 || o.bits == 24) return expected;
    std::array<std::uint32_t, 4> masks = o.masks;
    // A file without bit fields carries no masks, and o.masks is then left at zero. The format's
    // fixed fields stand in: 5-5-5 for 16 bits, 8-8-8 for 32 bits, in the order red, green, blue,
    // alpha.
    if (o.compression == BmpCompression::Rgb)
        masks = o.bits == 16 ? std::array<std::uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                             : std::array<std::uint32_t, 4>{0x00FF0000, 0x0000FF00, 0xFF, 0};
    const int channels = expected->channels();
    for (std::size_t i = 0; i < expected->byte_size(); ++i) {
        std::uint8_t& v = expected->data()[i];
        // The remainder picks the mask by channel: in an RGB image byte 4 is the second pixel's
        // green, 4 % 3 = 1. A five-bit field can hold only 32 values, so the source sample itself
        // would be the wrong thing to compare with.
        v = test::bmp_field_round_trip(v, masks[i % static_cast<std::size_t>(channels)]);
    }
    return expected;
}

// The name becomes part of the GoogleTest test name, so it must be unique and hold only letters,
// digits and underscores.
struct RoundTripCase {
    const char* name;
    PixelLayout layout;
    int colours;  // palette images
    BmpOptions options;
};
// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// shown as a dump of the struct's bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class BmpRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(BmpRoundTrip, ReadsBackEverySample) {
    const RoundTripCase& c = GetParam();
    // Odd sizes: rows padded to four bytes, bytes of 1, 2 and 4-bit rows
    // partly filled.
    const ImagePtr source = c.layout == PixelLayout::Palette ? palette_picture(13, 7, c.colours)
                                                             : test::make_gradient(c.layout, 13, 7);
    const Bytes file = test::bmp_of(*source, c.options);
    ASSERT_EQ(identify_format(file), ImageFormat::Bmp);

    // Starts empty, so that the check further down can tell whether decode_image called the
    // callback at all.
    std::optional<ImageHeader> header;
    const ImagePtr decoded = decode_image(file, [&](const ImageHeader& h) {
        header = h;
        return 1;
    });
    EXPECT_EQ(decoded->format_name(), "BMP");
    EXPECT_EQ(decoded->format(), ImageFormat::Bmp);
    const ImagePtr expected = expected_of(*source, c.options);
    // Layout and size are asserted before the samples because std::equal takes its length from the
    // decoded image alone and would read past a smaller expected one.
    ASSERT_EQ(decoded->layout(), expected->layout());
    ASSERT_EQ(decoded->width(), 13);
    ASSERT_EQ(decoded->height(), 7);
    EXPECT_TRUE(
        std::equal(decoded->data(), decoded->data() + decoded->byte_size(), expected->data()));
    EXPECT_EQ(decoded->palette(), expected->palette());

    // This must be fatal, since the checks below dereference the optional.
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, ImageFormat::Bmp);
    EXPECT_EQ(header->width, 13);
    EXPECT_EQ(header->height, 7);
    EXPECT_EQ(header->layout, decoded->layout());
    // Palette cases count as opaque too: palette_picture gives each entry an alpha of 255.
    EXPECT_EQ(header->transparency, decoded->layout() == PixelLayout::Rgba);
    // The rows come straight from the file, which is held meanwhile.
    EXPECT_EQ(header->decoder_bytes, file.size());
}

// The defaults describe the common 40-byte info header without compression. Masks are given as
// red, green, blue, alpha, and a zero alpha mask means no alpha field.
BmpOptions with(int bits, int header_size = 40, BmpCompression compression = BmpCompression::Rgb,
                std::array<std::uint32_t, 4> masks = {}) {
    BmpOptions o;
    o.bits = bits;
    o.header_size = header_size;
    o.compression = compression;
    o.masks = masks;
    return o;
}

std::vector<RoundTripCase> round_trip_cases() {
    BmpOptions top_down_2 = with(2);
    // Rows in a BMP normally run from the bottom up. The test still expects a height of plus 7 and
    // the rows in source order.
    top_down_2.top_down = true;
    BmpOptions used_200 = with(8, 108);
    used_200.colours_used = 200;
    BmpOptions top_down_24 = with(24);
    top_down_24.top_down = true;
    BmpOptions reserved = with(32);
    reserved.reserved_byte = 0xAB;  // not alpha: the picture stays opaque
    BmpOptions no_padding = with(24);
    // A row of 13 pixels takes 39 bytes and is padded to 40, so here the file ends one byte short
    // of a full last row and must still decode.
    no_padding.omit_last_padding = true;
    using C = BmpCompression;
    // The cases vary depth, header size, row order and mask placement. The last one puts red in
    // the lowest byte, the reverse of the default 32-bit order, so a reader that ignored the masks
    // would swap red and blue.
    return {
        {"palette_1bit", PixelLayout::Palette, 2, with(1)},
        {"palette_2bit_top_down", PixelLayout::Palette, 4, top_down_2},
        {"palette_4bit_os2_header", PixelLayout::Palette, 16, with(4, 12)},
        {"palette_4bit_fewer_colours", PixelLayout::Palette, 9, with(4)},
        {"palette_8bit_v4_200_colours", PixelLayout::Palette, 200, used_200},
        {"rgb_16bit_555", PixelLayout::Rgb, 0, with(16)},
        {"rgb_16bit_565_bitfields", PixelLayout::Rgb, 0,
         with(16, 40, C::Bitfields, {0xF800, 0x07E0, 0x001F, 0})},
        {"rgba_16bit_4444_v3", PixelLayout::Rgba, 0,
         with(16, 56, C::Bitfields, {0x0F00, 0x00F0, 0x000F, 0xF000})},
        {"rgb_24bit", PixelLayout::Rgb, 0, with(24)},
        {"rgb_24bit_top_down", PixelLayout::Rgb, 0, top_down_24},
        {"rgb_24bit_os2_header", PixelLayout::Rgb, 0, with(24, 12)},
        {"rgb_24bit_last_row_unpadded", PixelLayout::Rgb, 0, no_padding},
        {"rgb_32bit_reserved_byte", PixelLayout::Rgb, 0, reserved},
        {"rgb_32bit_10_bit_fields", PixelLayout::Rgb, 0,
         with(32, 40, C::Bitfields, {0x3FF00000, 0x000FFC00, 0x000003FF, 0})},
        {"rgba_32bit_v5", PixelLayout::Rgba, 0,
         with(32, 124, C::Bitfields, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000})},
        {"rgba_32bit_alphabitfields", PixelLayout::Rgba, 0,
         with(32, 40, C::AlphaBitfields, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000})},
    };
}

INSTANTIATE_TEST_SUITE_P(Layouts, BmpRoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BmpCodec, EmbeddedProfileIsKeptRaw) {
    BmpOptions o = with(24, 124);
    // The length is spelled out because a constructor from a bare literal would stop at the
    // embedded zero and keep 17 of the 29 bytes.
    o.icc = std::string("a profile's bytes\0with a zero", 29);
    const ImagePtr decoded =
        decode_image(test::bmp_of(*test::make_gradient(PixelLayout::Rgb, 5, 4), o));
    ASSERT_TRUE(decoded->metadata().contains("icc"));
    EXPECT_EQ(decoded->metadata().at("icc"), o.icc);
    // A profile that lies past the end of the file is left out; the pixels
    // still come.
    Bytes cut = test::bmp_of(*test::make_gradient(PixelLayout::Rgb, 5, 4), o);
    // Ten bytes is less than the 29-byte profile, so the cut reaches only into the profile.
    cut.resize(cut.size() - 10);
    EXPECT_FALSE(decode_image(cut)->metadata().contains("icc"));
}

// An index past the colour table reads as opaque black, as a PNG's does.
TEST(BmpCodec, IndexBeyondTheColourTableGetsAnEntry) {
    ImagePtr source = palette_picture(8, 2, 3);
    // 14 fits in a 4-bit pixel but lies past the three palette entries.
    source->data()[5] = 14;
    const ImagePtr decoded = decode_image(test::bmp_of(*source, with(4)));
    // The palette grows just far enough for the highest index used, 14 + 1 entries, not to the 16
    // that four bits could address. The assertion is fatal because entry 14 is read below.
    ASSERT_EQ(decoded->palette().size(), 15u);
    EXPECT_EQ(decoded->data()[5], 14);
    EXPECT_EQ(decoded->palette()[14], (PaletteEntry{0, 0, 0, 255}));
}

// ------------------------------------------------------------------ refusals

Bytes cut(const Bytes& bytes, std::size_t size) {
    // The size must not exceed the number of bytes, or the end iterator would lie outside the
    // vector.
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size));
}

// BMP fields are little-endian, so the low byte goes first: 0x7FFFFFF0 is stored as F0 FF FF 7F.
// The caller must leave four bytes from the offset on.
void set32(Bytes& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void set16(Bytes& bytes, std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<std::uint8_t>(v);
    bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Each case starts from a readable file and spoils one thing, so the error text can be tied to
// that one cause.
TEST(BmpCodec, RefusesWhatItCannotReadWithAClearError) {
    const ImagePtr rgb = test::make_gradient(PixelLayout::Rgb, 6, 5);
    const Bytes plain = test::bmp_of(*rgb, with(24));
    const Bytes palette = test::bmp_of(*palette_picture(6, 5, 200), with(8));
    const Bytes fields =
        test::bmp_of(*rgb, with(16, 40, BmpCompression::Bitfields, {0xF800, 0x07E0, 0x001F, 0}));
    // Takes the bytes by value, so the edit works on a copy and the base files stay intact for the
    // other cases.
    const auto changed = [](Bytes bytes, auto edit) {
        edit(bytes);
        return bytes;
    };
    // The patched offsets are the pixel data offset at 10, width at 18, height at 22, bits per
    // pixel at 28, compression at 30, and the first mask at 54, right after the 14-byte file
    // header and 40-byte info header. In the truncated case five rows of 20 bytes need only 98, as
    // the last row's padding may be absent; cutting 20 leaves 80. Width 0xFFFFFFFB is -5 as a
    // signed number.
    const struct {
        const char* name;
        Bytes bytes;
        const char* text;
    } cases[] = {
        {"rle8.bmp", changed(palette, [](Bytes& b) { set32(b, 30, 1); }),
         "BMP: run-length encoded bitmaps are not supported"},
        {"rle4.bmp", changed(palette, [](Bytes& b) { set32(b, 30, 2); }),
         "BMP: run-length encoded bitmaps are not supported"},
        {"embedded_jpeg.bmp", changed(plain, [](Bytes& b) { set32(b, 30, 4); }),
         "BMP: bitmaps holding a JPEG or PNG image are not supported"},
        {"embedded_png.bmp", changed(plain, [](Bytes& b) { set32(b, 30, 5); }),
         "BMP: bitmaps holding a JPEG or PNG image are not supported"},
        {"cmyk.bmp", changed(plain, [](Bytes& b) { set32(b, 30, 11); }),
         "BMP: compression 11 is not supported"},
        {"64_bits.bmp", changed(plain, [](Bytes& b) { set16(b, 28, 64); }),
         "BMP: 64 bits per pixel are not supported"},
        {"bitfields_on_24_bits.bmp", changed(plain, [](Bytes& b) { set32(b, 30, 3); }),
         "BMP: bit fields on a 24-bit image"},
        {"mask_with_a_hole.bmp", changed(fields, [](Bytes& b) { set32(b, 54, 0xF0F0); }),
         "BMP: a bit field mask is not contiguous"},
        {"mask_beyond_16_bits.bmp", changed(fields, [](Bytes& b) { set32(b, 54, 0x1F0000); }),
         "BMP: a bit field mask reaches beyond the 16-bit pixel"},
        {"truncated_pixels.bmp", cut(plain, plain.size() - 20),
         "BMP: truncated pixel data (80 of 98 bytes)"},
        {"pixel_offset_past_the_end.bmp",
         changed(plain, [](Bytes& b) { set32(b, 10, 0x7FFFFFF0); }),
         "BMP: pixel data offset 2147483632 lies outside the file"},
        {"pixel_offset_inside_the_header.bmp", changed(plain, [](Bytes& b) { set32(b, 10, 20); }),
         "BMP: pixel data offset 20 lies outside the file"},
        {"colour_table_missing.bmp", changed(palette, [](Bytes& b) { set32(b, 10, 54); }),
         "BMP: the colour table is missing"},
        {"width_zero.bmp", changed(plain, [](Bytes& b) { set32(b, 18, 0); }),
         "BMP: invalid image width 0"},
        {"width_negative.bmp", changed(plain, [](Bytes& b) { set32(b, 18, 0xFFFFFFFB); }),
         "BMP: invalid image width -5"},
        {"height_zero.bmp", changed(plain, [](Bytes& b) { set32(b, 22, 0); }),
         "BMP: invalid image size 6x0"},
        {"os2_huffman.bmp",
         changed(test::bmp_of(*rgb, with(24, 64)), [](Bytes& b) { set32(b, 30, 3); }),
         "BMP: OS/2 compression 3 is not supported"},
        {"header_cut_short.bmp", cut(plain, 30), "BMP: truncated bitmap header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The signature and header size are still valid in each file, so the refusal has to come
        // from the BMP reader and not from format detection.
        ASSERT_EQ(identify_format(c.bytes), ImageFormat::Bmp);
        try {
            decode_image(c.bytes);
            // Non-fatal, so the remaining cases still run.
            ADD_FAILURE() << "decoded";
        } catch (const InvalidValueError& error) {
            EXPECT_EQ(std::string(error.what()), c.text);
        }
    }
}

// "BM" starts many a text file: only a bitmap header size a writer uses
// makes it a bitmap.
TEST(BmpCodec, SignatureNeedsAKnownHeaderSize) {
    Bytes bytes = test::bmp_of(*test::make_gradient(PixelLayout::Rgb, 2, 2), with(24));
    for (const std::uint32_t size : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        // Only the size field changes while the rest keeps its 40-byte form, which is why this
        // loop checks identification and does not decode.
        set32(bytes, 14, size);
        EXPECT_EQ(identify_format(bytes), ImageFormat::Bmp) << size;
    }
    // These are values next to or between the known sizes, and 0x20202020, which is what four
    // spaces of text would read as.
    for (const std::uint32_t size : {0u, 11u, 13u, 65u, 100u, 125u, 0x20202020u}) {
        set32(bytes, 14, size);
        EXPECT_EQ(identify_format(bytes), ImageFormat::Unknown) << size;
        EXPECT_THROW(decode_image(bytes), UnidentifiedImageError);
    }
    // Long enough to have a size field: bytes 14 to 17 are "tes,", which reads as 0x2C736574, no
    // known header size.
    const std::string text = "BMW service notes, 2024";
    EXPECT_EQ(identify_format(Bytes(text.begin(), text.end())), ImageFormat::Unknown);
}

}  // namespace
}  // namespace tarnwick
