// SPDX-License-Identifier: GPL-3.0-or-later
// The GIF reader: the first frame composed onto the logical screen, against
// files giflib's encoder wrote from known indices, the frame count of an
// animation, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/imaging/codec.h"
#include "core/vocabulary/errors.h"
#include "support/format_fixtures.h"

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Colours = std::vector<std::array<std::uint8_t, 3>>;
using test::GifFixture;
using test::GifFrameFixture;

// The casts wrap modulo 256: entry 7 with seed 1 has red 7 * 40 + 1 = 281, stored as 25. Green
// falls by 9 per entry, so the entries of the tables used here differ, and the seed shifts red and
// blue so that a local and a global table can be told apart.
Colours colours(int count, int seed) {
    Colours out;
    for (int i = 0; i < count; ++i)
        out.push_back({static_cast<std::uint8_t>(i * 40 + seed),
                       static_cast<std::uint8_t>(200 - i * 9),
                       static_cast<std::uint8_t>(i * 13 + seed * 3)});
    return out;
}

// Indices run in steps of 5 with an extra 1 per row. For width 7 and 8 colours the first row is 0
// 5 2 7 4 1 6 and the second starts at 36 % 8 = 4, so shifted rows or columns show.
GifFrameFixture frame(int left, int top, int width, int height, int colour_count) {
    GifFrameFixture f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    for (int i = 0; i < width * height; ++i)
        f.indices.push_back(static_cast<std::uint8_t>((i * 5 + i / width) % colour_count));
    return f;
}

// The picture a viewer shows of the first frame: the screen, widened to the
// frame where it reaches beyond, the frame's colours at its place, the rest
// transparent; RGB only when every pixel is the frame's and opaque.
ImagePtr composed(const GifFixture& fixture) {
    const GifFrameFixture& f = fixture.frames.front();
    const Colours& table = f.local_colours.empty() ? fixture.global_colours : f.local_colours;
    // A 4 by 4 screen with a 5 by 5 frame at (2, 1) gives 7 by 6; a 0 by 0 screen takes the
    // frame's 3 by 2.
    const int width = std::max(fixture.screen_width, f.left + f.width);
    const int height = std::max(fixture.screen_height, f.top + f.height);
    const bool covers = f.left == 0 && f.top == 0 && f.width == width && f.height == height;
    const bool alpha = f.transparent >= 0 || !covers;
    ImagePtr image =
        RasterImage::create(alpha ? PixelLayout::Rgba : PixelLayout::Rgb, width, height);
    const int channels = image->channels();
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            const int index = f.indices[static_cast<std::size_t>(y * f.width + x)];
            // Skipped pixels keep what create() put there. The tests compare whole buffers, so the
            // decoder must leave the same bytes, colour included, where nothing is drawn.
            if (index == f.transparent) continue;
            std::uint8_t* px = image->row(f.top + y) + (f.left + x) * channels;
            for (int c = 0; c < 3; ++c)
                px[c] = table[static_cast<std::size_t>(index)][static_cast<std::size_t>(c)];
            if (alpha) px[3] = 255;
        }
    }
    return image;
}

struct GifCase {
    const char* name;
    GifFixture fixture;
};
void PrintTo(const GifCase& c, std::ostream* os) { *os << c.name; }

class GifFirstFrame : public ::testing::TestWithParam<GifCase> {};

TEST_P(GifFirstFrame, IsComposedOntoTheScreen) {
    const GifFixture& fixture = GetParam().fixture;
    const Bytes file = test::gif_file(fixture);
    ASSERT_EQ(identify_format(file), ImageFormat::Gif);
    std::optional<ImageHeader> header;
    const ImagePtr decoded = decode_image(file, [&](const ImageHeader& h) {
        header = h;
        return 1;
    });
    const ImagePtr expected = composed(fixture);
    EXPECT_EQ(decoded->format_name(), "GIF");
    ASSERT_EQ(decoded->layout(), expected->layout());
    ASSERT_EQ(decoded->width(), expected->width());
    ASSERT_EQ(decoded->height(), expected->height());
    // std::equal reads as many bytes from expected as decoded holds, so layout and size must have
    // been asserted first.
    EXPECT_TRUE(
        std::equal(decoded->data(), decoded->data() + decoded->byte_size(), expected->data()));
    EXPECT_FALSE(decoded->metadata().contains("frames"));

    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, ImageFormat::Gif);
    EXPECT_EQ(header->width, expected->width());
    EXPECT_EQ(header->height, expected->height());
    EXPECT_EQ(header->layout, expected->layout());
    // The header must announce alpha for a frame that does not cover the screen too, not just for
    // a transparent index.
    EXPECT_EQ(header->transparency, expected->layout() == PixelLayout::Rgba);
    EXPECT_EQ(header->decoder_bytes, 0u);
}

std::vector<GifCase> first_frame_cases() {
    const auto one_frame = [](int w, int h, Colours global, GifFrameFixture f) {
        return GifFixture{w, h, std::move(global), {std::move(f)}};
    };
    // Pixel 2 of the first row has index 2 * 5 % 8 = 2, so the transparent entry is really used.
    GifFrameFixture transparent = frame(0, 0, 7, 5, 8);
    transparent.transparent = 2;
    // Eleven rows reach each of the four GIF interlace passes: 0 8, then 4, then 2 6 10, then 1 3
    // 5 7 9.
    GifFrameFixture interlaced = frame(0, 0, 6, 11, 8);
    interlaced.interlaced = true;
    // Index 15 occurs in the first row, while the global table given below has two entries, so the
    // decoder has to take the local one.
    GifFrameFixture local = frame(0, 0, 9, 4, 16);
    local.local_colours = colours(16, 7);
    GifFrameFixture only_local = frame(0, 0, 5, 5, 4);
    only_local.local_colours = colours(4, 2);
    return {
        {"opaque_full_screen", one_frame(7, 5, colours(8, 1), frame(0, 0, 7, 5, 8))},
        {"transparent_index", one_frame(7, 5, colours(8, 1), transparent)},
        {"frame_inside_the_screen", one_frame(10, 8, colours(8, 1), frame(3, 2, 4, 3, 8))},
        {"interlaced", one_frame(6, 11, colours(8, 1), interlaced)},
        {"local_table_over_the_global", one_frame(9, 4, colours(2, 3), local)},
        {"local_table_only", one_frame(5, 5, {}, only_local)},
        {"frame_beyond_the_screen", one_frame(4, 4, colours(8, 1), frame(2, 1, 5, 5, 8))},
        {"screen_of_zero_size", one_frame(0, 0, colours(8, 1), frame(0, 0, 3, 2, 8))},
    };
}

INSTANTIATE_TEST_SUITE_P(Layouts, GifFirstFrame, ::testing::ValuesIn(first_frame_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

GifFixture animation(int frames) {
    GifFixture fixture{8, 6, colours(8, 1), {}};
    for (int i = 0; i < frames; ++i) {
        // Frame i starts i % 4 columns in and narrows to match, so each ends at column 8 of the
        // screen. The shift by i changes the picture from one frame to the next, and the modulo
        // keeps indices within the eight-colour table.
        GifFrameFixture f = frame(i % 4, 0, 8 - i % 4, 6, 8);
        for (auto& index : f.indices) index = static_cast<std::uint8_t>((index + i) % 8);
        fixture.frames.push_back(f);
    }
    return fixture;
}

TEST(GifCodec, AnAnimationGivesItsFirstFrameAndCountsTheRest) {
    for (const int frames : {2, 3, 40}) {
        SCOPED_TRACE(frames);
        const GifFixture fixture = animation(frames);
        const ImagePtr decoded = decode_image(test::gif_file(fixture));
        const ImagePtr expected = composed(fixture);
        ASSERT_EQ(decoded->byte_size(), expected->byte_size());
        EXPECT_TRUE(
            std::equal(decoded->data(), decoded->data() + decoded->byte_size(), expected->data()));
        ASSERT_TRUE(decoded->metadata().contains("frames"));
        // The number counts the first frame too, as decimal text; a still has no such entry.
        EXPECT_EQ(decoded->metadata().at("frames"), std::to_string(frames));
    }
}

std::string decode_error(const Bytes& bytes) {
    try {
        decode_image(bytes);
    } catch (const InvalidValueError& error) {
        return error.what();
    }
    return "(decoded)";
}

Bytes cut(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size));
}

// Where the second frame's image descriptor starts (after its control block).
std::size_t second_image_at(const Bytes& gif) {
    std::size_t seen = 0;
    // The scan begins past the 6-byte signature, the 7-byte screen descriptor and a table of 8
    // colours, the size animation() uses. A control block is 8 bytes long, hence the descriptor at
    // i + 8, and the loop bound keeps that index inside the file.
    for (std::size_t i = 13 + 3 * 8; i + 10 < gif.size(); ++i) {
        // A graphic control block (21 F9 04 .. .. .. .. 00) and a descriptor.
        if (gif[i] == 0x21 && gif[i + 1] == 0xF9 && gif[i + 2] == 4 && gif[i + 7] == 0 &&
            gif[i + 8] == 0x2C && ++seen == 2)
            return i + 8;
    }
    throw std::runtime_error("no second frame");
}

TEST(GifCodec, DamageFailsWithAClearError) {
    const Bytes still = test::gif_file(GifFixture{7, 5, colours(8, 1), {frame(0, 0, 7, 5, 8)}});
    const Bytes two = test::gif_file(animation(2));
    const std::size_t second = second_image_at(two);

    Bytes no_table = still;  // the global colour table taken out
    // Byte 10 holds the flags of the screen descriptor, whose top bit announces a global table.
    // Clearing it and removing the 24 bytes together keeps the rest readable, so the missing table
    // is the sole damage.
    no_table[10] &= 0x7F;
    no_table.erase(no_table.begin() + 13, no_table.begin() + 13 + 3 * 8);
    Bytes no_image = cut(still, 13 + 3 * 8);
    no_image.push_back(0x3B);
    // 0x42 stands where a record must start with 0x21, 0x2C or 0x3B.
    Bytes junk_record = cut(two, second);
    junk_record.push_back(0x42);
    // Damage after a good first frame still fails, rather than giving that frame. The second
    // descriptor is 10 bytes long, so second + 4 cuts inside it and second + 20 falls in the data
    // behind it.
    const struct {
        const char* name;
        Bytes bytes;
        const char* text;  // the whole message, or part of it
    } cases[] = {
        {"truncated_in_the_first_frame.gif", cut(still, still.size() - 8),
         "GIF: the file ends too soon (truncated)"},
        {"truncated_in_the_second_frame.gif", cut(two, second + 20),
         "GIF: truncated after frame 1"},
        {"truncated_in_the_second_descriptor.gif", cut(two, second + 4),
         "GIF: truncated after frame 1"},
        {"unknown_record_after_the_first_frame.gif", junk_record,
         "GIF: damaged data after frame 1"},
        {"no_colour_table.gif", no_table, "GIF: the first frame has no colour table"},
        {"no_image.gif", no_image, "GIF: the file holds no image"},
        {"screen_descriptor_cut.gif", cut(still, 9), "GIF: No screen descriptor detected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = decode_error(c.bytes);
        EXPECT_NE(message, "(decoded)");
        EXPECT_EQ(message.rfind(c.text, 0), 0u) << message;
    }
    // A file that ends where the trailer would be, between records, still
    // gives its frames: nothing of them is missing.
    const ImagePtr without_trailer = decode_image(cut(two, two.size() - 1));
    EXPECT_EQ(without_trailer->metadata().at("frames"), "2");
    // This ends after the second control block. With no descriptor begun there is no second frame,
    // so it reads as a still; the same bytes plus 0x42 are junk_record, which fails.
    const Bytes first_only = cut(two, second);
    EXPECT_FALSE(decode_image(first_only)->metadata().contains("frames"));
}

}  // namespace
}  // namespace tarnwick
