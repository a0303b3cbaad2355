// SPDX-License-Identifier: GPL-3.0-or-later
// Our PNG writer, read back by libpng and taken apart chunk by chunk: exact
// pixels for every layout and awkward size, the chunk sequence and CRCs
// (checked with the test's own CRC, not libdeflate's), the filter type chosen
// for each row (the image data inflated with zlib, not libdeflate), what the
// writer saves (palettes, hidden colour, size against zlib 9) and the
// refusals.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/deflate_bands.h"
#include "core/imaging/pixel_convert.h"
#include "core/vocabulary/errors.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

PngEncodeOptions png_options(bool optimize) { return PngEncodeOptions{.optimize = optimize}; }

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

struct Chunk {
    std::string type;
    Bytes data;
    bool crc_ok = false;
};

// The chunks of a PNG file in order; a failure is recorded for a wrong
// signature, a chunk that runs past the end, or bytes after IEND.
std::vector<Chunk> parse_chunks(const Bytes& png) {
    std::vector<Chunk> chunks;
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return chunks;
    }
    std::size_t at = 8;
    while (at < png.size()) {
        if (png.size() - at < 12) {
            ADD_FAILURE() << "chunk header cut at " << at;
            return chunks;
        }
        const std::size_t length = be32(png.data() + at);
        if (png.size() - at - 12 < length) {
            ADD_FAILURE() << "chunk at " << at << " runs past the end";
            return chunks;
        }
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        chunk.data.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        chunk.crc_ok =
            be32(png.data() + at + 8 + length) == test::crc32(png.data() + at + 4, length + 4);
        chunks.push_back(std::move(chunk));
        at += 12 + length;
        if (chunks.back().type == "IEND" && at != png.size()) {
            ADD_FAILURE() << "bytes after IEND";
            return chunks;
        }
    }
    return chunks;
}

// The IDAT payloads joined and inflated; `expected_size` is what the
// scanlines of the image take (a filter byte per row plus the samples).
Bytes inflate_image_data(const std::vector<Chunk>& chunks, std::size_t expected_size) {
    Bytes stream;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
    Bytes raw(expected_size + 1);  // one spare byte shows a stream that is too long
    uLongf raw_size = static_cast<uLongf>(raw.size());
    const int result =
        uncompress(raw.data(), &raw_size, stream.data(), static_cast<uLong>(stream.size()));
    EXPECT_EQ(result, Z_OK) << "zlib stream of " << stream.size() << " bytes";
    EXPECT_EQ(raw_size, expected_size);
    raw.resize(raw_size);
    return raw;
}

// Filter-type byte of each row.
std::vector<int> row_filters(const Bytes& scanlines, std::size_t stride) {
    std::vector<int> filters;
    for (std::size_t at = 0; at < scanlines.size(); at += stride + 1)
        filters.push_back(scanlines[at]);
    return filters;
}

// ------------------------------------------------------------------ test images

struct LayoutCase {
    const char* name;
    PixelLayout layout;
    bool palette_alpha;  // P only: some entries not opaque
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

const LayoutCase kLayouts[] = {
    {"grey", PixelLayout::Grey, false},       {"grey_alpha", PixelLayout::GreyAlpha, false},
    {"rgb", PixelLayout::Rgb, false},         {"rgba", PixelLayout::Rgba, false},
    {"palette", PixelLayout::Palette, false}, {"palette_alpha", PixelLayout::Palette, true},
};

// Rows of four kinds in turn (smooth ramps, noise over the whole byte range,
// a constant, blocks with a little grain), so that the writer meets rows
// where each filter wins and differences that wrap around 256. Palette images
// get 11 entries.
ImagePtr make_mixed(const LayoutCase& c, int width, int height, unsigned seed) {
    auto image = RasterImage::create(c.layout, width, height);
    std::mt19937 rng(seed);
    const bool palette = c.layout == PixelLayout::Palette;
    const unsigned limit = palette ? 11 : 256;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image->row(y);
        for (std::size_t i = 0; i < image->stride(); ++i) {
            unsigned v = 0;
            const auto x = static_cast<unsigned>(i);
            const auto u = static_cast<unsigned>(y);
            switch (y % 4) {
                case 0:
                    v = x * 9 + u * 5;
                    break;
                case 1:
                    v = static_cast<unsigned>(rng());
                    break;
                case 2:
                    v = 200;
                    break;
                default:
                    v = (x / 3 + u / 2) % 4 * 60 + static_cast<unsigned>(rng() % 3);
                    break;
            }
            row[i] = static_cast<std::uint8_t>(v % limit);
        }
    }
    if (palette) {
        for (unsigned i = 0; i < limit; ++i) {
            const bool clear = c.palette_alpha && (i == 2 || i == 5);
            image->palette().push_back({static_cast<std::uint8_t>(i * 23),
                                        static_cast<std::uint8_t>(255 - i * 7),
                                        static_cast<std::uint8_t>(i * i),
                                        static_cast<std::uint8_t>(clear ? i * 40 : 255)});
        }
        if (c.palette_alpha) image->metadata()["transparency"] = "palette";
    }
    return image;
}

std::uint8_t colour_type_of(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Grey:
            return 0;
        case PixelLayout::Rgb:
            return 2;
        case PixelLayout::Palette:
            return 3;
        case PixelLayout::GreyAlpha:
            return 4;
        default:
            return 6;
    }
}

// ------------------------------------------------------------------ round trips

struct RoundTripCase {
    LayoutCase layout;
    bool optimize;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.layout.name << (c.optimize ? "_optimized" : "_quick");
}

class PngWriterRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Widths 1 to 17 put the row end at every offset from the pixel size, one row
// leaves the "above" row all zeros, one column leaves no left neighbour.
TEST_P(PngWriterRoundTrip, ComesBackExactlyAtEverySize) {
    const RoundTripCase& c = GetParam();
    std::vector<std::pair<int, int>> sizes;
    for (int width = 1; width <= 17; ++width)
        for (int height : {1, 2, 7}) sizes.emplace_back(width, height);
    sizes.emplace_back(1, 17);
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const ImagePtr source =
            make_mixed(c.layout, width, height, static_cast<unsigned>(width * 100 + height));
        const ImagePtr decoded = decode_image(encode_image(*source, png_options(c.optimize)));
        ASSERT_EQ(decoded->layout(), source->layout());
        ASSERT_EQ(decoded->width(), width);
        ASSERT_EQ(decoded->height(), height);
        ASSERT_EQ(decoded->byte_size(), source->byte_size());
        EXPECT_TRUE(
            std::equal(source->data(), source->data() + source->byte_size(), decoded->data()));
        EXPECT_EQ(decoded->palette(), source->palette());
        EXPECT_EQ(decoded->metadata().count("transparency"),
                  source->metadata().count("transparency"));
    }
}

std::vector<RoundTripCase> round_trip_cases() {
    std::vector<RoundTripCase> cases;
    for (const LayoutCase& layout : kLayouts)
        for (bool optimize : {false, true}) cases.push_back({layout, optimize});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngWriterRoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) {
                             return std::string(info.param.layout.name) +
                                    (info.param.optimize ? "_optimized" : "_quick");
                         });

// Rows longer than deflate's 32 KiB window (the trials must not reach back
// past it) and just below it, in every layout, come back exactly.
TEST(PngWriter, RowsAroundDeflatesWindowComeBackExactly) {
    for (const LayoutCase& c : kLayouts) {
        for (const int width : {8191, 8200, 40000}) {
            SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width));
            const ImagePtr source = make_mixed(c, width, 6, static_cast<unsigned>(width));
            const ImagePtr decoded = decode_image(encode_image(*source, png_options(true)));
            ASSERT_EQ(decoded->byte_size(), source->byte_size());
            EXPECT_TRUE(
                std::equal(source->data(), source->data() + source->byte_size(), decoded->data()));
        }
    }
}

// ------------------------------------------------------------------ file structure

class PngWriterChunks : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PngWriterChunks, SignatureHeaderPaletteDataEndWithRightCrcs) {
    const LayoutCase& c = GetParam();
    const ImagePtr image = make_mixed(c, 13, 6, 7);
    const Bytes png = encode_image(*image, png_options(true));
    const std::vector<Chunk> chunks = parse_chunks(png);
    ASSERT_GE(chunks.size(), 3u);

    std::string sequence;
    for (const Chunk& chunk : chunks) {
        EXPECT_TRUE(chunk.crc_ok) << chunk.type;
        if (sequence.empty() || sequence.substr(sequence.size() - 4) != chunk.type)
            sequence += chunk.type;
    }
    const bool palette = c.layout == PixelLayout::Palette;
    const std::string expected = std::string("IHDR") + (palette ? "PLTE" : "") +
                                 (c.palette_alpha ? "tRNS" : "") + "IDATIEND";
    EXPECT_EQ(sequence, expected);

    const Bytes& ihdr = chunks.front().data;
    ASSERT_EQ(ihdr.size(), 13u);
    EXPECT_EQ(be32(ihdr.data()), 13u);
    EXPECT_EQ(be32(ihdr.data() + 4), 6u);
    const Bytes rest(ihdr.begin() + 8, ihdr.end());
    // 8 bits, the layout's colour type, deflate, adaptive filtering, no interlace.
    EXPECT_EQ(rest, (Bytes{8, colour_type_of(c.layout), 0, 0, 0}));
    EXPECT_TRUE(chunks.back().data.empty());

    if (palette) {
        Bytes plte;
        for (const PaletteEntry& e : image->palette()) plte.insert(plte.end(), {e.r, e.g, e.b});
        EXPECT_EQ(chunks[1].data, plte);
    }

    const Bytes scanlines = inflate_image_data(chunks, 6 * (1 + image->stride()));
    for (int filter : row_filters(scanlines, image->stride())) EXPECT_LE(filter, 4);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngWriterChunks, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// tRNS stops at the last entry that is not opaque; an opaque palette has none.
TEST(PngWriter, TransparencyChunkEndsAtTheLastClearEntry) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> alphas;  // one palette entry each
        Bytes expected_trns;               // empty: no tRNS chunk
    };
    const Case cases[] = {
        {"all_opaque", {255, 255, 255}, {}},
        {"first_clear", {0, 255, 255, 255}, {0}},
        {"middle_half", {255, 255, 128, 255, 255}, {255, 255, 128}},
        {"last_clear", {10, 255, 255, 0}, {10, 255, 255, 0}},
        {"single_entry_clear", {0}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImagePtr image = RasterImage::create(PixelLayout::Palette, 3, 2);
        for (std::size_t i = 0; i < c.alphas.size(); ++i)
            image->palette().push_back({static_cast<std::uint8_t>(i), 0, 0, c.alphas[i]});
        for (std::size_t i = 0; i < image->byte_size(); ++i)
            image->data()[i] = static_cast<std::uint8_t>(i % c.alphas.size());
        const std::vector<Chunk> chunks = parse_chunks(encode_image(*image, png_options(true)));
        const auto trns = std::find_if(chunks.begin(), chunks.end(),
                                       [](const Chunk& chunk) { return chunk.type == "tRNS"; });
        if (c.expected_trns.empty()) {
            EXPECT_EQ(trns, chunks.end());
        } else {
            ASSERT_NE(trns, chunks.end());
            EXPECT_EQ(trns->data, c.expected_trns);
        }
        EXPECT_EQ(decode_image(encode_image(*image, png_options(false)))->palette(),
                  image->palette());
    }
}

// Image data larger than one IDAT chunk is split; the pieces join up again.
TEST(PngWriter, LargeImageDataSpreadsOverSeveralChunks) {
    // Noise does not compress: about 1.3 MB of image data.
    const ImagePtr image = RasterImage::create(PixelLayout::Rgb, 1100, 400);
    std::mt19937 rng(42);
    for (std::size_t i = 0; i < image->byte_size(); ++i)
        image->data()[i] = static_cast<std::uint8_t>(rng());
    const Bytes png = encode_image(*image, png_options(false));
    const std::vector<Chunk> chunks = parse_chunks(png);
    std::vector<std::size_t> idat_sizes;
    for (const Chunk& chunk : chunks) {
        EXPECT_TRUE(chunk.crc_ok) << chunk.type;
        if (chunk.type == "IDAT") idat_sizes.push_back(chunk.data.size());
    }
    ASSERT_GE(idat_sizes.size(), 2u);
    for (std::size_t i = 0; i + 1 < idat_sizes.size(); ++i)
        EXPECT_EQ(idat_sizes[i], idat_sizes.front());
    EXPECT_GT(idat_sizes.back(), 0u);
    EXPECT_LE(idat_sizes.back(), idat_sizes.front());
    inflate_image_data(chunks, 400 * (1 + image->stride()));

    const ImagePtr decoded = decode_image(png);
    ASSERT_EQ(decoded->byte_size(), image->byte_size());
    EXPECT_TRUE(std::equal(image->data(), image->data() + image->byte_size(), decoded->data()));
}

// ------------------------------------------------------------------ row filters

// Six rows of 16 samples per channel, each row built so that one filter is
// the cheapest under the sum-of-magnitudes rule (values per channel alike):
//   0 zeros: every filter costs 0, None comes first;
//   1 a ramp 0, 10, .. 150 under zeros: Sub and Paeth cost 150, Sub first;
//   2 the same ramp again: Up and Paeth cost 0, Up first;
//   3 each value the mean of its left and upper neighbours: only Average is 0;
//   4 a step 0 x8, 100 x8 (set-up for the next row, not checked);
//   5 30 x8, 100 x8 under the step: Paeth 30, Sub 100, Average 170, Up 240.
constexpr int kFilterRows = 6;
constexpr int kFilterWidth = 16;

std::vector<std::vector<std::uint8_t>> filter_rows() {
    std::vector<std::vector<std::uint8_t>> rows(kFilterRows,
                                                std::vector<std::uint8_t>(kFilterWidth));
    for (int x = 0; x < kFilterWidth; ++x) {
        rows[1][x] = static_cast<std::uint8_t>(10 * x);
        rows[2][x] = rows[1][x];
        rows[3][x] = x == 0 ? 0 : static_cast<std::uint8_t>((rows[3][x - 1] + rows[2][x]) / 2);
        rows[4][x] = x < 8 ? 0 : 100;
        rows[5][x] = x < 8 ? 30 : 100;
    }
    return rows;
}

// The quick writer's one-pass rule (the optimizing one tries filters by what
// deflates smallest instead).
TEST(PngWriter, EachRowGetsTheCheapestFilter) {
    const PixelLayout layouts[] = {PixelLayout::Grey, PixelLayout::GreyAlpha, PixelLayout::Rgb,
                                   PixelLayout::Rgba};
    const auto rows = filter_rows();
    for (const PixelLayout layout : layouts) {
        for (const bool optimize : {false}) {
            SCOPED_TRACE(std::string(layout_name(layout)) + (optimize ? " optimized" : " quick"));
            const ImagePtr image = RasterImage::create(layout, kFilterWidth, kFilterRows);
            const int channels = image->channels();
            for (int y = 0; y < kFilterRows; ++y)
                for (int x = 0; x < kFilterWidth; ++x)
                    for (int ch = 0; ch < channels; ++ch)
                        image->row(y)[x * channels + ch] = rows[y][x];

            const Bytes png = encode_image(*image, png_options(optimize));
            const Bytes scanlines =
                inflate_image_data(parse_chunks(png), kFilterRows * (1 + image->stride()));
            const std::vector<int> filters = row_filters(scanlines, image->stride());
            ASSERT_EQ(filters.size(), static_cast<std::size_t>(kFilterRows));
            EXPECT_EQ(filters[0], 0);  // None
            EXPECT_EQ(filters[1], 1);  // Sub
            EXPECT_EQ(filters[2], 2);  // Up
            EXPECT_EQ(filters[3], 3);  // Average
            EXPECT_EQ(filters[5], 4);  // Paeth

            const ImagePtr decoded = decode_image(png);
            ASSERT_EQ(decoded->byte_size(), image->byte_size());
            EXPECT_TRUE(
                std::equal(image->data(), image->data() + image->byte_size(), decoded->data()));
        }
    }
}

// The five filters of the PNG standard, written out plainly, and the sum of
// the filtered bytes' magnitudes as signed values, for the test to compare
// the writer's faster loops with.
Bytes reference_filter(int filter, const std::uint8_t* row, const std::uint8_t* above,
                       std::size_t size, std::size_t bpp) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = above[i];
        const int c = i >= bpp ? above[i - bpp] : 0;
        int prediction = 0;
        switch (filter) {
            case 1:
                prediction = a;
                break;
            case 2:
                prediction = b;
                break;
            case 3:
                prediction = (a + b) / 2;
                break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                prediction = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                break;
        }
        out[i] = static_cast<std::uint8_t>(row[i] - prediction);
    }
    return out;
}

std::uint64_t magnitude_sum(const Bytes& filtered) {
    std::uint64_t sum = 0;
    for (const std::uint8_t d : filtered)
        sum += static_cast<std::uint64_t>(std::abs(int{static_cast<std::int8_t>(d)}));
    return sum;
}

// Rows that favour each filter in turn (flat, ramps, copies of the row above,
// means of the neighbours, shading), with noise, steps across 128 and wraps
// around 256 mixed in, at every width around the writer's 16-byte steps: each
// row's filter and bytes are the plain rule's.
TEST(PngWriter, EachRowsBytesAndFilterAreThePlainRulesAtEveryWidth) {
    const PixelLayout layouts[] = {PixelLayout::Grey, PixelLayout::GreyAlpha, PixelLayout::Rgb,
                                   PixelLayout::Rgba};
    int chosen[5] = {};
    for (const PixelLayout layout : layouts) {
        for (const int width : {1, 3, 5, 8, 15, 16, 17, 31, 33, 64, 71}) {
            SCOPED_TRACE(std::string(layout_name(layout)) + " width " + std::to_string(width));
            const int height = 24;
            const ImagePtr image = RasterImage::create(layout, width, height);
            const std::size_t stride = image->stride();
            const std::size_t bpp = static_cast<std::size_t>(image->channels());
            std::mt19937 rng(static_cast<unsigned>(width * 7 + image->channels()));
            for (int y = 0; y < height; ++y) {
                std::uint8_t* row = image->row(y);
                const std::uint8_t* above = y > 0 ? image->row(y - 1) : nullptr;
                const unsigned kind = rng() % 6;
                for (std::size_t i = 0; i < stride; ++i) {
                    const int a = i >= bpp ? row[i - bpp] : 0;
                    const int b = above ? above[i] : 0;
                    unsigned v = 0;
                    switch (kind) {
                        case 0:
                            v = 77;
                            break;
                        case 1:
                            v = static_cast<unsigned>(i * 13);
                            break;
                        case 2:
                            v = static_cast<unsigned>(b) + (rng() % 9 == 0 ? 1 : 0);
                            break;
                        case 3:
                            v = static_cast<unsigned>((a + b) / 2);
                            break;
                        case 4:
                            v = static_cast<unsigned>(i * 3 + static_cast<std::size_t>(y) * 11) +
                                rng() % 4;
                            break;
                        default:
                            v = static_cast<unsigned>(rng());
                            break;
                    }
                    row[i] = static_cast<std::uint8_t>(v);
                }
            }

            const Bytes png = encode_image(*image, png_options(false));
            const Bytes scanlines = inflate_image_data(
                parse_chunks(png), static_cast<std::size_t>(height) * (stride + 1));
            ASSERT_EQ(scanlines.size(), static_cast<std::size_t>(height) * (stride + 1));
            const Bytes zeros(stride, 0);
            for (int y = 0; y < height; ++y) {
                const std::uint8_t* row = image->row(y);
                const std::uint8_t* above = y > 0 ? image->row(y - 1) : zeros.data();
                int expected = 0;
                Bytes expected_bytes;
                std::uint64_t smallest = 0;
                for (int f = 0; f < 5; ++f) {
                    Bytes filtered = reference_filter(f, row, above, stride, bpp);
                    const std::uint64_t sum = magnitude_sum(filtered);
                    if (f == 0 || sum < smallest) {
                        smallest = sum;
                        expected = f;
                        expected_bytes = std::move(filtered);
                    }
                }
                const std::size_t at = static_cast<std::size_t>(y) * (stride + 1);
                ASSERT_EQ(scanlines[at], expected) << "row " << y;
                ASSERT_TRUE(std::equal(expected_bytes.begin(), expected_bytes.end(),
                                       scanlines.begin() + static_cast<std::ptrdiff_t>(at + 1)))
                    << "row " << y;
                ++chosen[expected];
            }
            const ImagePtr decoded = decode_image(png);
            EXPECT_TRUE(
                std::equal(image->data(), image->data() + image->byte_size(), decoded->data()));
        }
    }
    for (int f = 0; f < 5; ++f) EXPECT_GT(chosen[f], 0) << "filter " << f << " never won";
}

// ------------------------------------------------------------------ what the writer saves

// The planner's options for PNG output.
constexpr PngEncodeOptions kSmallest{.optimize = true, .palette = true, .clean_transparent = true};

// A picture of `colours` colours in `layout`, in blocks of a few pixels so
// that every colour appears; colour k differs from its neighbours in every
// channel, and with alpha every fourth colour is translucent.
ImagePtr make_few_colours(PixelLayout layout, int colours, int width, int height) {
    auto image = RasterImage::create(layout, width, height);
    const int channels = image->channels();
    const bool alpha = layout == PixelLayout::GreyAlpha || layout == PixelLayout::Rgba;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int k = (y / 3 * ((width + 2) / 3) + x / 3) % colours;
            std::uint8_t* p = image->row(y) + static_cast<std::size_t>(x) * channels;
            const int values[3] = {k % 256, (k * 37 + 11 + k / 256 * 100) % 256,
                                   (k * 101 + 7) % 256};
            for (int c = 0; c < channels - (alpha ? 1 : 0); ++c)
                p[c] = static_cast<std::uint8_t>(values[c]);
            if (alpha) p[channels - 1] = static_cast<std::uint8_t>(k % 4 == 1 ? 40 + k % 100 : 255);
        }
    }
    return image;
}

// A picture of at most 256 colours (alpha counted) is written as a palette
// image with the fewest bits an index; it decodes to exactly its pixels.
TEST(PngWriter, FewColoursBecomeAPaletteOfTheFewestBits) {
    struct Case {
        const char* name;
        PixelLayout layout;
        int colours;
        PngEncodeOptions options;
        int colour_type;  // in the file
        int bit_depth;
    };
    // Exact colours: what hiding does to translucent pixels is checked below.
    const PngEncodeOptions exact{.optimize = true, .palette = true};
    const PngEncodeOptions no_palette{.optimize = true};
    const Case cases[] = {
        {"one_colour", PixelLayout::Rgb, 1, exact, 3, 1},
        {"two", PixelLayout::Rgb, 2, exact, 3, 1},
        {"three", PixelLayout::Rgb, 3, exact, 3, 2},
        {"four_translucent", PixelLayout::Rgba, 4, exact, 3, 2},
        {"sixteen", PixelLayout::Rgb, 16, exact, 3, 4},
        {"seventeen", PixelLayout::Rgb, 17, exact, 3, 8},
        {"all_256_translucent", PixelLayout::Rgba, 256, exact, 3, 8},
        {"257_too_many", PixelLayout::Rgb, 257, exact, 2, 8},
        {"257_with_alpha", PixelLayout::Rgba, 257, exact, 6, 8},
        {"grey_of_16", PixelLayout::Grey, 16, exact, 3, 4},
        {"grey_of_17_stays_grey", PixelLayout::Grey, 17, exact, 0, 8},
        {"grey_alpha_of_200", PixelLayout::GreyAlpha, 200, exact, 3, 8},
        {"not_asked", PixelLayout::Rgb, 3, no_palette, 2, 8},
    };
    for (const Case& c : cases) {
        // Odd widths end rows inside a byte of packed indices.
        for (const int width : {49, 50, 52}) {
            SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width));
            const ImagePtr source = make_few_colours(c.layout, c.colours, width, 51);
            const Bytes png = encode_image(*source, c.options);
            const std::vector<Chunk> chunks = parse_chunks(png);
            ASSERT_FALSE(chunks.empty());
            EXPECT_EQ(chunks.front().data[8], c.bit_depth);
            EXPECT_EQ(chunks.front().data[9], c.colour_type);
            const ImagePtr decoded = decode_image(png);
            const ImagePtr back = convert_layout(*decoded, source->layout());
            ASSERT_EQ(back->byte_size(), source->byte_size());
            EXPECT_TRUE(
                std::equal(source->data(), source->data() + source->byte_size(), back->data()));
        }
    }
}

// A grey picture with a grey profile keeps its colour type: a palette cannot
// carry a grey profile.
TEST(PngWriter, GreyWithItsProfileStaysGrey) {
    const ImagePtr source = make_few_colours(PixelLayout::Grey, 4, 20, 20);
    EmbeddedMetadata embed;
    embed.icc = std::string(200, 'g');
    const std::vector<Chunk> chunks = parse_chunks(encode_image(*source, kSmallest, embed));
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().data[9], 0);
}

// round(c * a / 255): the colour as an 8-bit premultiplied image holds it,
// which is all a compositing reader uses.
int premultiplied(int colour, int alpha) { return (colour * alpha + 127) / 255; }

// Every alpha with every colour: the cleaned picture has the same alpha and,
// composited, the same colour; a fully transparent pixel is written as 0.
TEST(PngWriter, HiddenColourIsDroppedWithoutChangingWhatShows) {
    for (const PixelLayout layout : {PixelLayout::Rgba, PixelLayout::GreyAlpha}) {
        SCOPED_TRACE(layout_name(layout));
        const ImagePtr source = RasterImage::create(layout, 256, 256);
        const int channels = source->channels();
        for (int a = 0; a < 256; ++a) {
            for (int c = 0; c < 256; ++c) {
                std::uint8_t* p = source->row(a) + static_cast<std::size_t>(c) * channels;
                for (int ch = 0; ch + 1 < channels; ++ch)
                    p[ch] = static_cast<std::uint8_t>((c + 85 * ch) % 256);
                p[channels - 1] = static_cast<std::uint8_t>(a);
            }
        }
        const ImagePtr cleaned = decode_image(encode_image(*source, kSmallest));
        ASSERT_EQ(cleaned->layout(), layout);
        ASSERT_EQ(cleaned->byte_size(), source->byte_size());
        int changed = 0;
        for (std::size_t i = 0; i < source->byte_size(); i += channels) {
            const int alpha = source->data()[i + channels - 1];
            ASSERT_EQ(cleaned->data()[i + channels - 1], alpha);
            for (int ch = 0; ch + 1 < channels; ++ch) {
                const int before = source->data()[i + ch];
                const int after = cleaned->data()[i + ch];
                if (alpha == 0) {
                    EXPECT_EQ(after, 0);
                } else {
                    ASSERT_EQ(premultiplied(after, alpha), premultiplied(before, alpha))
                        << "alpha " << alpha << " colour " << before << " became " << after;
                }
                changed += after != before;
            }
        }
        EXPECT_GT(changed, 0);  // the rule did something

        // Not asked: every sample comes back as it was.
        const ImagePtr kept =
            decode_image(encode_image(*source, PngEncodeOptions{.optimize = true}));
        EXPECT_TRUE(std::equal(source->data(), source->data() + source->byte_size(), kept->data()));
    }
}

// Noise under full transparency is what made such pictures large.
TEST(PngWriter, NoiseUnderTransparencyCostsNothing) {
    const ImagePtr source = RasterImage::create(PixelLayout::Rgba, 300, 200);
    std::mt19937 rng(5);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 300; ++x) {
            std::uint8_t* p = source->row(y) + static_cast<std::size_t>(x) * 4;
            const bool shown = x > 100 && x < 140;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(shown ? 40 * c + x % 7 : rng());
            p[3] = shown ? 255 : 0;
        }
    }
    const std::size_t kept = encode_image(*source, PngEncodeOptions{.optimize = true}).size();
    const std::size_t cleaned = encode_image(*source, kSmallest).size();
    EXPECT_LT(cleaned * 20, kept) << cleaned << " vs " << kept;
}

// What libpng writes with zlib at level 9 and its default row filters.
Bytes libpng_level_9(const RasterImage& image) {
    struct Sink {
        Bytes bytes;
    } sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng failed";
        return {};
    }
    png_set_write_fn(
        png, &sink,
        [](png_structp p, png_bytep data, png_size_t size) {
            auto* s = static_cast<Sink*>(png_get_io_ptr(p));
            s->bytes.insert(s->bytes.end(), data, data + size);
        },
        nullptr);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
                 static_cast<png_uint_32>(image.height()), 8, colour_type_of(image.layout()),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height(); ++y) png_write_row(png, image.row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return sink.bytes;
}

// More colours than a palette holds, so that only filters and deflate decide.
TEST(PngWriter, NoLargerThanZlibLevel9) {
    struct Case {
        const char* name;
        ImagePtr image;
    };
    // Flat: 600x600 of 900 flat blocks, one colour each.
    const ImagePtr flat = RasterImage::create(PixelLayout::Rgb, 600, 600);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 600; ++x) {
            const int k = y / 20 * 30 + x / 20;
            std::uint8_t* p = flat->row(y) + static_cast<std::size_t>(x) * 3;
            p[0] = static_cast<std::uint8_t>(k % 256);
            p[1] = static_cast<std::uint8_t>(k / 4);
            p[2] = static_cast<std::uint8_t>(255 - k % 200);
        }
    // Photo-like: smooth shading with grain, translucent at one side.
    const ImagePtr shaded = RasterImage::create(PixelLayout::Rgba, 400, 300);
    std::mt19937 rng(9);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            std::uint8_t* p = shaded->row(y) + static_cast<std::size_t>(x) * 4;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(
                    (x * (c + 1) / 3 + y / 2 + static_cast<int>(rng() % 5)) % 256);
            p[3] = static_cast<std::uint8_t>(x < 100 ? 255 : 255 - (x - 100) * 255 / 300);
        }
    const Case cases[] = {{"flat", flat}, {"shaded", shaded}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t ours = encode_image(*c.image, kSmallest).size();
        const std::size_t zlib_9 = libpng_level_9(*c.image).size();
        EXPECT_LE(ours, zlib_9);
    }
}

// ------------------------------------------------------------------ image data in bands

// How often the four bytes an empty stored block ends with occur: a band
// that another follows ends with one.
std::size_t sync_markers(const Bytes& stream) {
    static constexpr std::uint8_t kMarker[] = {0x00, 0x00, 0xFF, 0xFF};
    std::size_t count = 0;
    for (auto at = stream.begin(); (at = std::search(at, stream.end(), std::begin(kMarker),
                                                     std::end(kMarker))) != stream.end();
         ++at)
        ++count;
    return count;
}

// The data back from a zlib stream, inflated by zlib, which checks the header
// and the Adler-32; the whole stream must be used.
Bytes inflate_zlib(const Bytes& stream, std::size_t expected_size) {
    Bytes out(expected_size + 1);  // a spare byte shows a stream that is too long
    uLongf out_size = static_cast<uLongf>(out.size());
    uLong in_size = static_cast<uLong>(stream.size());
    const int result = uncompress2(out.data(), &out_size, stream.data(), &in_size);
    EXPECT_EQ(result, Z_OK);
    EXPECT_EQ(in_size, stream.size()) << "bytes after the stream's end";
    out.resize(out_size);
    return out;
}

enum class BandData { Noise, Runs, Rows };

// Noise makes libdeflate write stored blocks, which end on a byte; runs and
// rows of small steps make Huffman blocks, which end at any bit.
Bytes band_data(BandData kind, std::size_t size, unsigned seed) {
    Bytes data(size);
    std::mt19937 rng(seed);
    std::uint8_t value = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i < size; ++i) {
        switch (kind) {
            case BandData::Noise:
                data[i] = static_cast<std::uint8_t>(rng());
                break;
            case BandData::Runs:
                if (run == 0) {
                    value = static_cast<std::uint8_t>(rng() % 5);
                    run = 1 + rng() % 300;
                }
                data[i] = value;
                --run;
                break;
            case BandData::Rows:
                data[i] = static_cast<std::uint8_t>(i % 251 + (rng() % 7 == 0 ? rng() % 3 : 0));
                break;
        }
    }
    return data;
}

// Any size, cut anywhere or at rows of an odd length, in one band, a few or
// more bands than rows: the stream inflates to exactly the data, and a cut
// leaves its mark.
TEST(DeflateBands, EveryCutStreamInflatesToExactlyTheData) {
    struct Case {
        const char* name;
        BandData kind;
        std::size_t size;
        std::size_t granule;
    };
    const Case cases[] = {
        {"empty", BandData::Rows, 0, 1},
        {"one_byte", BandData::Noise, 1, 1},
        {"short_rows", BandData::Rows, 1000, 13},
        {"noise_anywhere", BandData::Noise, 70001, 1},
        {"noise_rows", BandData::Noise, 70001, 6913},
        {"runs_anywhere", BandData::Runs, 300007, 1},
        {"runs_rows", BandData::Runs, 300007, 5185},
        {"rows_of_a_wide_picture", BandData::Rows, 6913 * 31, 6913},
        {"part_of_a_row_left", BandData::Rows, 6913 * 5 + 100, 6913},
    };
    for (const Case& c : cases) {
        const Bytes data = band_data(c.kind, c.size, static_cast<unsigned>(c.size));
        const std::size_t granules = std::max<std::size_t>(c.size / c.granule, 1);
        for (const std::size_t bands : {1, 2, 3, 7, 40}) {
            for (const int level : {1, 10}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bands) + " bands, level " +
                             std::to_string(level));
                const std::span<const std::uint8_t> view(data);
                const Bytes stream = detail::zlib_in_bands(view, level, bands, c.granule);
                EXPECT_EQ(inflate_zlib(stream, data.size()), data);
                // The header zlib itself writes for these levels.
                ASSERT_GE(stream.size(), 2u);
                EXPECT_EQ(stream[0], 0x78);
                EXPECT_EQ(stream[1], level == 1 ? 0x01 : 0xDA);
                const std::size_t cuts = std::min(bands, granules) - 1;
                EXPECT_GE(sync_markers(stream), cuts);
                if (cuts == 0) {
                    EXPECT_EQ(stream, detail::zlib_in_bands(view, level, 1, 1));
                }
            }
        }
    }
}

// However the threads run, the same data gives the same stream.
TEST(DeflateBands, TheSameDataGivesTheSameStream) {
    const Bytes data = band_data(BandData::Rows, 400000, 3);
    const Bytes first = detail::zlib_in_bands(data, 10, 4, 4000);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(detail::zlib_in_bands(data, 10, 4, 4000), first);
}

// A picture of over 4 MiB of scanlines goes through the bands and comes back
// exactly, odd width and all.
TEST(PngWriter, LargePictureDeflatedInBandsComesBackExactly) {
    const LayoutCase rgba{"rgba", PixelLayout::Rgba, false};
    const ImagePtr source = make_mixed(rgba, 1031, 1029, 11);
    const Bytes png = encode_image(*source, PngEncodeOptions{.optimize = true});
    const std::vector<Chunk> chunks = parse_chunks(png);
    Bytes stream;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
    EXPECT_GE(sync_markers(stream), 1u);
    const ImagePtr decoded = decode_image(png);
    ASSERT_EQ(decoded->byte_size(), source->byte_size());
    EXPECT_TRUE(std::equal(source->data(), source->data() + source->byte_size(), decoded->data()));
}

// ------------------------------------------------------------------ refusals

TEST(PngWriter, RefusesWhatPngCannotHold) {
    struct Case {
        const char* name;
        PixelLayout layout;
        int palette_entries;  // P only
        int highest_index;    // P only
        std::string message;
    };
    const Case cases[] = {
        {"cmyk", PixelLayout::Cmyk, 0, 0, "Cannot write mode CMYK as PNG"},
        {"empty_palette", PixelLayout::Palette, 0, 0,
         "Cannot write a P image with 0 palette entries as PNG"},
        {"palette_of_257", PixelLayout::Palette, 257, 3,
         "Cannot write a P image with 257 palette entries as PNG"},
        {"index_past_the_palette", PixelLayout::Palette, 4, 4, "Palette index beyond the palette"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImagePtr image = RasterImage::create(c.layout, 5, 3);
        image->palette().resize(static_cast<std::size_t>(c.palette_entries));
        if (c.layout == PixelLayout::Palette)
            image->data()[7] = static_cast<std::uint8_t>(c.highest_index);
        for (const bool optimize : {false, true}) {
            try {
                encode_image(*image, png_options(optimize));
                ADD_FAILURE() << "no error";
            } catch (const InvalidValueError& error) {
                EXPECT_EQ(std::string(error.what()), c.message);
            }
        }
    }
}

}  // namespace
}  // namespace tarnwick
