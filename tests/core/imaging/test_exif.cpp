// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/exif.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/vocabulary/errors.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

// ------------------------------------------------------------------ reading the tag

TEST(ReadExifOrientation, EveryValueInBothByteOrders) {
    // Both byte orders must give the same number for 1 to 8, and the block is accepted bare or
    // behind the six-byte Exif prefix.
    for (const bool big_endian : {false, true}) {
        for (int value = 1; value <= 8; ++value) {
            SCOPED_TRACE((big_endian ? "MM " : "II ") + std::to_string(value));
            const std::string block = test::exif_with_orientation(value, big_endian);
            EXPECT_EQ(read_exif_orientation(block), value);
            EXPECT_EQ(read_exif_orientation(std::string("Exif\0\0", 6) + block), value);
        }
    }
}

// A block laid out by hand: header, then IFD0 at `ifd_offset` with the entries.
struct Entry {
    // Written out as the twelve bytes of a TIFF directory entry. The value goes out as 32 bits
    // whatever the type, so a 16-bit one (type 3) lands in the first two of its four bytes, where
    // little-endian readers look.
    std::uint16_t tag, type;
    std::uint32_t count, value;
};
// Appends the fields in file order through two lambdas that write the low byte first. With one
// entry and the default offset the result is 8 + 2 + 12 + 4 = 26 bytes. ifd_offset must be at
// least 8, as the resize would otherwise cut into the header.
std::string little_endian_block(const std::vector<Entry>& entries, std::uint32_t ifd_offset = 8) {
    std::string b = "II";
    auto u16 = [&b](unsigned v) {
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u16(42);
    u32(ifd_offset);
    // Offset 8 equals the length so far and changes nothing; offset 40 adds 32 zero bytes, so a
    // reader has to follow the header's offset.
    b.resize(ifd_offset, '\0');
    u16(static_cast<unsigned>(entries.size()));
    for (const auto& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        u32(e.value);
    }
    u32(0);
    return b;
}

// Orientation is tag 274, taken as a 16-bit (type 3) or 32-bit (type 4) number; text or a zero
// count reads as absent. A stored 9 comes back as 9, and apply_orientation answers such a value
// with a plain copy. In ifd_offset_near_4g the offset is 0xFFFFFFFE, where adding the two count
// bytes in 32 bits would wrap to 0 and pass a plain end check.
TEST(ReadExifOrientation, FindsTheTagAmongOthersAndIgnoresWhatItCannotRead) {
    const struct {
        const char* name;
        std::string block;
        std::optional<int> expected;
    } cases[] = {
        {"after_other_tags", little_endian_block({{271, 2, 4, 0}, {272, 2, 4, 0}, {274, 3, 1, 6}}),
         6},
        {"ifd_further_in", little_endian_block({{274, 3, 1, 3}}, 40), 3},
        {"long_value", little_endian_block({{274, 4, 1, 8}}), 8},
        {"no_orientation_tag", little_endian_block({{271, 2, 4, 0}}), std::nullopt},
        {"zero_count", little_endian_block({{274, 3, 0, 6}}), std::nullopt},
        {"text_type", little_endian_block({{274, 2, 2, 0x36}}), std::nullopt},
        {"value_out_of_range_kept", little_endian_block({{274, 3, 1, 9}}), 9},
        {"empty", "", std::nullopt},
        {"prefix_only", std::string("Exif\0\0", 6), std::nullopt},
        {"bad_byte_order", "XX\x2a\0\x08\0\0\0", std::nullopt},
        {"bad_magic", std::string("II\x2b\0\x08\0\0\0\0\0", 10), std::nullopt},
        {"ifd_beyond_end", std::string("II\x2a\0\xff\xff\0\0", 8), std::nullopt},
        {"ifd_offset_near_4g", std::string("II\x2a\0\xfe\xff\xff\xff", 8), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_exif_orientation(c.block), c.expected);
    }
}

TEST(ReadExifOrientation, EntryCountLargerThanTheBlockIsSafe) {
    std::string block = little_endian_block({{271, 2, 4, 0}});
    // The directory starts at 8, so its entry count is bytes 8 and 9. The reader has to stop at
    // the end of the 26 bytes, having met tag 271 but no orientation.
    block[8] = '\xff';
    block[9] = '\xff';  // 65535 entries promised, one present
    EXPECT_EQ(read_exif_orientation(block), std::nullopt);
}

TEST(ReadExifOrientation, AnyBytesAreSafe) {
    const std::string valid = little_endian_block({{271, 2, 4, 0}, {274, 3, 1, 6}});
    // The orientation entry fills bytes 22 to 33 of 38. A prefix may read as absent or as 6, but
    // an entry cut in the middle must not yield another number.
    for (std::size_t size = 0; size < valid.size(); ++size) {
        const auto value = read_exif_orientation(valid.substr(0, size));
        EXPECT_TRUE(!value || *value == 6);
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        // Odd rounds start from the valid block and overwrite about one byte in eight, which keeps
        // much of the structure; even rounds are 0 to 63 wholly random bytes.
        std::string block = round % 2 ? valid : std::string(rng() % 64, '\0');
        for (char& c : block)
            if (round % 2 == 0 || rng() % 8 == 0) c = static_cast<char>(rng());
        // Random bytes seldom form a valid header, so every fourth round gets a proper big-endian
        // start to let the reader go on to the random offset. The count 4 is needed because the
        // literal holds a NUL.
        if (round % 4 == 0 && block.size() >= 4) block.replace(0, 4, "MM\0\x2a", 4);
        read_exif_orientation(block);  // must not read outside the block
    }
}

// ------------------------------------------------------------------ turning pixels

// The source is 3 wide and 2 high:
//   1 2 3
//   4 5 6
struct OrientationCase {
    int orientation;
    int width, height;
    std::vector<std::uint8_t> pixels;  // rows top to bottom
};
void PrintTo(const OrientationCase& c, std::ostream* os) { *os << "orientation " << c.orientation; }

// Read the pixels as lines of the result's width. Orientation 6 gives 4 1 / 5 2 / 6 3: the
// source's left column, 1 above 4, has become the top line read from right to left.
const OrientationCase kOrientationCases[] = {
    {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}},  // mirrored left to right
    {3, 3, 2, {6, 5, 4, 3, 2, 1}},                                 // turned half way
    {4, 3, 2, {4, 5, 6, 1, 2, 3}},                                 // mirrored top to bottom
    {5, 2, 3, {1, 4, 2, 5, 3, 6}},                                 // transposed
    {6, 2, 3, {4, 1, 5, 2, 6, 3}},                                 // quarter turn clockwise
    {7, 2, 3, {6, 3, 5, 2, 4, 1}},                                 // transversed
    {8, 2, 3, {3, 6, 2, 5, 1, 4}},                                 // quarter turn anticlockwise
};

// Pixel i, counted from 0, holds i + 1 in channel 0 and 10 more in each further channel, so a
// fourth channel ends at 36. No two samples are alike, so a moved pixel and a swapped channel both
// show. The flat index treats the rows as packed without padding.
ImagePtr numbered(PixelLayout layout) {
    auto image = RasterImage::create(layout, 3, 2);
    const int channels = image->channels();
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < channels; ++c)
            image->data()[i * channels + c] = static_cast<std::uint8_t>((i + 1) + 10 * c);
    return image;
}

class ApplyOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(ApplyOrientation, TurnsAsExifDefinesInEveryLayout) {
    const OrientationCase& c = GetParam();
    for (const PixelLayout layout : {PixelLayout::Grey, PixelLayout::GreyAlpha, PixelLayout::Rgb,
                                     PixelLayout::Rgba, PixelLayout::Palette, PixelLayout::Cmyk}) {
        SCOPED_TRACE(std::string(layout_name(layout)));
        const ImagePtr source = numbered(layout);
        const int channels = source->channels();
        const ImagePtr turned = apply_orientation(*source, c.orientation);
        // A new image is required even for orientation 1. The size checks are ASSERTs because the
        // loop below indexes six pixels and could run outside a smaller result.
        ASSERT_NE(turned, source);
        ASSERT_EQ(turned->layout(), layout);
        ASSERT_EQ(turned->width(), c.width);
        ASSERT_EQ(turned->height(), c.height);
        for (int i = 0; i < 6; ++i) {
            for (int ch = 0; ch < channels; ++ch) {
                EXPECT_EQ(turned->data()[i * channels + ch], c.pixels[i] + 10 * ch)
                    << "pixel " << i << " channel " << ch;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Values, ApplyOrientation, ::testing::ValuesIn(kOrientationCases),
                         [](const auto& info) { return std::to_string(info.param.orientation); });

// Larger than one tile of the turning loop, with odd sides, against a plain
// per-pixel rule.
TEST(ApplyOrientationLarge, MatchesThePerPixelRule) {
    const int w = 131, h = 70;
    const ImagePtr source = test::make_gradient(PixelLayout::Rgb, w, h);
    for (int o = 2; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const ImagePtr out = apply_orientation(*source, o);
        for (int y = 0; y < out->height(); ++y) {
            for (int x = 0; x < out->width(); ++x) {
                // (sx, sy) is the source pixel that must land on (x, y) of the result. For 5 to 8
                // the result is h wide and w high, so x is bounded by h and y by w, and they trade
                // places below.
                int sx = x, sy = y;
                switch (o) {
                    case 2:
                        sx = w - 1 - x;
                        break;
                    case 3:
                        sx = w - 1 - x, sy = h - 1 - y;
                        break;
                    case 4:
                        sy = h - 1 - y;
                        break;
                    case 5:
                        sx = y, sy = x;
                        break;
                    case 6:
                        // On the 3 by 2 example, (0, 0) takes sx = 0 and sy = 2 - 1 - 0 = 1, which
                        // is pixel 4, the first of the orientation 6 row in kOrientationCases.
                        sx = y, sy = h - 1 - x;
                        break;
                    case 7:
                        sx = w - 1 - y, sy = h - 1 - x;
                        break;
                    case 8:
                        sx = w - 1 - y, sy = x;
                        break;
                }
                const std::uint8_t* a = out->row(y) + x * 3;
                const std::uint8_t* b = source->row(sy) + sx * 3;
                ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << x << "," << y;
            }
        }
    }
}

TEST(ExifForUprightOutput, OrientationOneThumbnailGoneTheRestKept) {
    for (const bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "MM" : "II");
        const std::string camera = test::camera_exif(6, big_endian);
        for (const std::string& given : {camera, "Exif" + std::string(2, '\0') + camera}) {
            const auto out = exif_for_upright_output(given);
            ASSERT_TRUE(out.has_value());
            EXPECT_EQ(read_exif_orientation(*out), 1);
            // Everything before the thumbnail stays, with IFD1 unlinked.
            ASSERT_EQ(out->size(), test::kExifThumbnailOffset);
            // The expected block is the fixture with orientation 1, cut at the thumbnail, with the
            // next-directory offset cleared. 46 is where that field falls for a directory at 8
            // with three entries: 8 + 2 + 3 * 12. Zero has the same bytes in both orders.
            std::string expected = test::camera_exif(1, big_endian).substr(0, out->size());
            expected.replace(46, 4, std::string(4, '\0'));
            EXPECT_EQ(*out, expected);
            EXPECT_NE(out->find("TarnwickCam"), std::string::npos);
            EXPECT_NE(out->find("2024:05:17 10:30:00"), std::string::npos);
        }
    }
    // Without a thumbnail nothing is cut; orientation absent stays absent.
    EXPECT_EQ(exif_for_upright_output(test::exif_with_orientation(8)),
              test::exif_with_orientation(1));
    for (const std::string bad : {"", "Exif", "XX*\0\x08\0\0\0", "II*\0\xff\xff\0\0"}) {
        EXPECT_EQ(exif_for_upright_output(bad), std::nullopt);
    }
    // Found by fuzzing: an IFD0 inside the header, whose next-IFD field is
    // the header's own offset; unlinking the thumbnail moved IFD0 to 0 and
    // made garbage read as orientation 8.
    const std::string overlapping = std::string("MM\0*\0\0\0\x05", 8) + std::string(274, '\x05');
    // Offset 5 puts the entry count on bytes 5 and 6, both zero, so the next-directory field
    // starts at byte 7, the last byte of the offset itself. Clearing bytes 7 to 10 would turn 5
    // into 0, so the block is refused.
    EXPECT_EQ(exif_for_upright_output(overlapping), std::nullopt);
}

TEST(ExifForUprightOutput, AnyBytesAreSafe) {
    std::mt19937 rng(11);
    const std::string camera = test::camera_exif(3);
    for (int round = 0; round < 2000; ++round) {
        // The length runs from 0 to the whole block. The empty check in the loop below keeps its
        // modulo from dividing by zero.
        std::string bytes = camera.substr(0, rng() % (camera.size() + 1));
        for (int flips = 0; flips < 4 && !bytes.empty(); ++flips)
            bytes[rng() % bytes.size()] = static_cast<char>(rng());
        const auto out = exif_for_upright_output(bytes);
        if (out) {
            EXPECT_LE(out->size(), bytes.size());
        }
    }
}

TEST(ApplyOrientationMetadata, ExifUprightTheRestKept) {
    const ImagePtr source = numbered(PixelLayout::Palette);
    source->palette() = {{1, 2, 3, 0}, {4, 5, 6, 255}};
    source->metadata()["exif"] = test::exif_with_orientation(6);
    // The marker must survive because the layout stays Palette with the same palette;
    // convert_layout drops it when it turns a palette image into Rgba.
    source->metadata()["transparency"] = "palette";
    const ImagePtr turned = apply_orientation(*source, 6);
    // The pixels are already turned, so a remaining 6 would make a viewer turn them again.
    EXPECT_EQ(turned->metadata().at("exif"), test::exif_with_orientation(1));
    EXPECT_EQ(turned->metadata().count("transparency"), 1u);
    EXPECT_EQ(turned->palette(), source->palette());
    EXPECT_EQ(source->metadata().count("exif"), 1u);  // the source is only read
}

TEST(ApplyOrientationMetadata, OtherValuesGiveAnIndependentCopy) {
    for (const int value : {0, 1, 9, -3}) {
        SCOPED_TRACE(value);
        const ImagePtr source = numbered(PixelLayout::Rgb);
        // Not a readable block, so the metadata comparison below also shows that a plain copy
        // leaves exif untouched.
        source->metadata()["exif"] = "x";
        const ImagePtr copy = apply_orientation(*source, value);
        ASSERT_NE(copy, source);
        EXPECT_EQ(copy->width(), 3);
        EXPECT_EQ(std::vector<std::uint8_t>(copy->data(), copy->data() + copy->byte_size()),
                  std::vector<std::uint8_t>(source->data(), source->data() + source->byte_size()));
        EXPECT_EQ(copy->metadata(), source->metadata());
        copy->data()[0] = 99;
        EXPECT_EQ(source->data()[0], 1);
    }
}

TEST(ApplyOrientationMetadata, ReleasedImageIsRefused) {
    const ImagePtr source = numbered(PixelLayout::Rgb);
    source->release();
    EXPECT_THROW(apply_orientation(*source, 6), InvalidValueError);
}

}  // namespace
}  // namespace tarnwick
