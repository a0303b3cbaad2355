// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpora of the fuzz targets into a folder:
//
//   make_fuzz_seeds OUT   ->  OUT/decode, OUT/exif, OUT/settings
//
// The seeds are small files made on the spot with our own encoders and the
// tests' byte-level builders (tests/support), so that nothing binary lives in
// the repository and the seeds follow the codecs as they change. Each one
// opens a different path: every layout the decoders produce, a progressive
// and a reducible JPEG, EXIF orientations in all three containers, palette,
// 16-bit, 1-bit and interlaced PNG, WebP with alpha, in the extended
// container and animated; BMP of every bit depth and header, GIF still,
// transparent, offset, interlaced and animated, TIFF of every layout,
// compression, planar and tiled organisation, with orientation, profile and
// several pages; settings files with every value type the reader takes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/raster_image.h"
#include "core/settings/settings_file.h"
#include "core/vocabulary/models.h"
#include "support/format_fixtures.h"
#include "support/test_support.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::test;
namespace fs = std::filesystem;

// A decode seed: the settings byte the fuzz target reads first, then the file.
void decode_seed(const fs::path& folder, const std::string& name, std::uint8_t settings,
                 const std::vector<std::uint8_t>& file) {
    // The braces build a vector of one element, the settings byte; round brackets would build one
    // of that many zero bytes. The file follows unchanged, so byte 0 steers the target and the
    // decoder's input starts at byte 1.
    std::vector<std::uint8_t> bytes{settings};
    bytes.insert(bytes.end(), file.begin(), file.end());
    write_file(folder / name, bytes);
}

// Draws a test gradient in the given layout and returns it as an encoded file. The options object
// passed in settles which format comes out: the callers hand over JPEG, PNG or WebP options.
std::vector<std::uint8_t> gradient(PixelLayout layout, int w, int h,
                                   const EncoderOptions& options) {
    // The temporary image lives until the end of the full expression, so the reference made by the
    // star stays valid while the encoder reads it.
    return encode_image(*make_gradient(layout, w, h), options);
}

// Each seed pairs a file with a settings byte of its own, so the corpus varies the conversion
// along with the input. Take 0x25, binary 001 0 0 1 01: quality preset 1, no upscaling, no long
// side, BOTH on, format 1 (JPG). When adding a seed, pick a byte that is still rare here.
void write_decode_seeds(const fs::path& folder) {
    const JpegEncodeOptions jpeg{.quality = 80};
    const PngEncodeOptions png{};
    // Method 0 is libwebp's quickest effort level. It changes how hard the encoder searches, not
    // which container or alpha path the decoder takes.
    const WebpEncodeOptions webp{.quality = 70, .method = 0};

    // Settings bytes: bits 0-1 format (WEBP, JPG, PNG, KEEP), bit 2 BOTH,
    // bit 3 long side, bit 4 upscale, bits 5-7 quality preset.
    decode_seed(folder, "jpeg_rgb.bin", 0x00, gradient(PixelLayout::Rgb, 40, 30, jpeg));
    decode_seed(folder, "jpeg_grey.bin", 0x25, gradient(PixelLayout::Grey, 33, 17, jpeg));
    // 256 x 192 is far larger than the other JPEG seeds and divides evenly by 8, so even libjpeg's
    // 1/8 scaled decoding leaves a whole 32 x 24 picture. 0x46 asks for PNG with BOTH and preset
    // 2.
    decode_seed(folder, "jpeg_progressive_reducible.bin", 0x46,
                gradient(PixelLayout::Rgb, 256, 192,
                         JpegEncodeOptions{.quality = 60, .optimize = true, .progressive = true}));
    // Shared by the next two seeds, which therefore hold the same picture and differ in the EXIF
    // block, its byte order and the settings byte.
    const auto small_jpeg = gradient(PixelLayout::Rgb, 48, 32, jpeg);
    decode_seed(folder, "jpeg_exif_orientation_6.bin", 0x09,
                jpeg_with_exif(small_jpeg, exif_with_orientation(6)));
    decode_seed(folder, "jpeg_exif_orientation_3_big_endian.bin", 0x6A,
                jpeg_with_exif(small_jpeg, exif_with_orientation(3, true)));
    // Orientation 8 is a quarter turn, so the stored 12 x 20 picture stands upright as 20 x 12 and
    // width and height swap before any resizing. 0x1C sets BOTH, long side and upscale (4 + 8 +
    // 16), a combination that needs a small source for enlarging to matter.
    decode_seed(
        folder, "jpeg_exif_orientation_8_upscaled.bin", 0x1C,
        jpeg_with_exif(gradient(PixelLayout::Grey, 12, 20, jpeg), exif_with_orientation(8)));

    decode_seed(folder, "png_rgb.bin", 0x02, gradient(PixelLayout::Rgb, 24, 16, png));
    decode_seed(folder, "png_rgba.bin", 0x80, gradient(PixelLayout::Rgba, 20, 20, png));
    decode_seed(folder, "png_grey.bin", 0xA1, gradient(PixelLayout::Grey, 17, 9, png));
    decode_seed(folder, "png_grey_alpha.bin", 0x12, gradient(PixelLayout::GreyAlpha, 9, 17, png));
    // Orientation 5 mirrors across the diagonal: 10 x 6 stored becomes 6 x 10 shown. The unequal
    // sides make a forgotten swap visible in the dimensions.
    decode_seed(folder, "png_exif_orientation_5.bin", 0x0E,
                png_with_exif(gradient(PixelLayout::Rgb, 10, 6, png), exif_with_orientation(5)));

    // One record gives three seeds: each is written from the record's state at that moment, so the
    // order of the changes below matters.
    RawPng palette;
    palette.width = 8;
    palette.height = 8;
    palette.bit_depth = 4;
    palette.color_type = 3;
    // The 64 samples cycle through 0 to 5, matching the six RGB entries (18 bytes) of the palette
    // set next, although four bits could hold values up to 15.
    for (int i = 0; i < 64; ++i) palette.samples.push_back(static_cast<std::uint16_t>(i % 6));
    palette.plte = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9, 200, 100, 50, 1, 2, 3};
    // Alpha for entries 0, 1 and 2: clear, half and opaque. PNG lets tRNS be shorter than the
    // palette, and entries 3 to 5 then count as opaque.
    palette.trns = {0, 128, 255};
    decode_seed(folder, "png_palette_4bit_trns.bin", 0x02, make_raw_png(palette));
    palette.trns.clear();
    decode_seed(folder, "png_palette_4bit_opaque.bin", 0xC0, make_raw_png(palette));
    palette.plte.resize(9);  // three entries; the indices still run to 5
    decode_seed(folder, "png_palette_index_beyond_palette.bin", 0x06, make_raw_png(palette));

    // At 9 x 7 all seven Adam7 passes contain pixels, so none is skipped as empty.
    RawPng deep;
    deep.width = 9;
    deep.height = 7;
    deep.bit_depth = 16;
    deep.color_type = 2;
    deep.interlaced = true;
    // The product outgrows 16 bits and the cast keeps it modulo 65536: i = 65 gives 64805, i = 66
    // gives 65802 and so 266. High and low bytes both vary, which a decoder reducing to 8 bits has
    // to sort out.
    for (int i = 0; i < 9 * 7 * 3; ++i) deep.samples.push_back(static_cast<std::uint16_t>(i * 997));
    decode_seed(folder, "png_rgb_16bit_interlaced.bin", 0x03, make_raw_png(deep));

    // A 1-bit row of 13 pixels takes two bytes and leaves three bits unused at its end, so the
    // unpacking must stop inside a byte.
    RawPng bits;
    bits.width = 13;
    bits.height = 5;
    bits.bit_depth = 1;
    bits.color_type = 0;
    for (int i = 0; i < 13 * 5; ++i) bits.samples.push_back(static_cast<std::uint16_t>(i % 3 == 0));
    decode_seed(folder, "png_grey_1bit.bin", 0x01, make_raw_png(bits));
    // The samples stay 0 and 1, which are valid at 8 bits too. Every third one is 1 and so hits
    // the transparent level, leaving a mix of clear and opaque pixels.
    bits.bit_depth = 8;
    bits.trns = {0, 1};  // grey level 1 is transparent
    decode_seed(folder, "png_grey_trns.bin", 0x02, make_raw_png(bits));

    RawPng keyed;
    keyed.width = 6;
    keyed.height = 4;
    keyed.color_type = 2;
    for (int i = 0; i < 6 * 4 * 3; ++i)
        keyed.samples.push_back(static_cast<std::uint16_t>(i * 11 % 256));
    // The key takes two bytes per channel, high byte first, even for 8-bit samples. The first
    // pixel has samples 0, 11 and 22 and matches; pixel p starts at 33p modulo 256, which does not
    // return to 0 within the 24 pixels, so it is the sole match.
    keyed.trns = {0, 0, 0, 11, 0, 22};  // the colour (0, 11, 22) is transparent
    decode_seed(folder, "png_rgb_trns.bin", 0x00, make_raw_png(keyed));

    decode_seed(folder, "webp_rgb.bin", 0x01, gradient(PixelLayout::Rgb, 32, 24, webp));
    const auto webp_alpha = gradient(PixelLayout::Rgba, 30, 20, webp);
    decode_seed(folder, "webp_rgba.bin", 0x02, webp_alpha);
    decode_seed(folder, "webp_exif_orientation_6.bin", 0x07,
                webp_with_exif(gradient(PixelLayout::Rgb, 16, 8, webp), exif_with_orientation(6)));
    // Two frames, each as large as the 12 x 10 canvas given at the end. Keep the three sizes in
    // step when changing one.
    decode_seed(folder, "webp_animated.bin", 0x04,
                make_animated_webp({gradient(PixelLayout::Rgb, 12, 10, webp),
                                    gradient(PixelLayout::Rgb, 12, 10, webp)},
                                   12, 10));
}

// Writes into the same folder as the other decode seeds; the name prefixes keep the two sets from
// overwriting each other.
void write_bmp_gif_tiff_seeds(const fs::path& folder) {
    // BMP: palettes, bit fields, both row orders, the old OS/2 header, a profile.
    const auto bmp = [&](const char* name, std::uint8_t settings, PixelLayout layout,
                         BmpOptions o) {
        // A width of 21 makes rows need padding to BMP's four-byte boundary at most depths: 3
        // bytes become 4 at 1 bit, 21 become 24 at 8 bits and 63 become 64 at 24 bits. At 32 bits
        // a row is 84 bytes and needs none.
        ImagePtr image = make_gradient(layout, 21, 13);
        if (layout == PixelLayout::Palette) {
            // A depth of b bits addresses 2^b colours, so the palette gets 2, 16 or 256 entries
            // and the gradient's bytes are folded into that range. A byte of 37 becomes index 1 at
            // 1 bit and 5 at 4 bits; at 8 bits nothing changes.
            const std::size_t colours = std::size_t{1} << o.bits;
            image->palette().resize(colours);
            for (std::size_t i = 0; i < image->byte_size(); ++i)
                image->data()[i] = static_cast<std::uint8_t>(image->data()[i] % colours);
        }
        decode_seed(folder, name, settings, bmp_of(*image, o));
    };
    // The helper takes a copy, so settings made here carry over to the next seed until the record
    // is reset.
    BmpOptions o;
    o.bits = 1;
    bmp("bmp_palette_1bit.bin", 0x00, PixelLayout::Palette, o);
    o.bits = 4;
    o.top_down = true;
    bmp("bmp_palette_4bit_top_down.bin", 0x02, PixelLayout::Palette, o);
    // The reset also clears top_down. That matters here, since the 12-byte header stores the
    // height unsigned and cannot mark a top-down file by a negative one.
    o = BmpOptions{};
    o.bits = 8;
    o.header_size = 12;
    bmp("bmp_palette_8bit_os2.bin", 0x05, PixelLayout::Palette, o);
    o = BmpOptions{};
    o.bits = 16;
    o.compression = BmpCompression::Bitfields;
    // Red, green, blue and alpha masks: five, six and five bits, with no alpha. A pixel of 0x07E0
    // is full green.
    o.masks = {0xF800, 0x07E0, 0x001F, 0};
    bmp("bmp_16bit_565.bin", 0x01, PixelLayout::Rgb, o);
    o = BmpOptions{};
    bmp("bmp_24bit.bin", 0x0B, PixelLayout::Rgb, o);
    o = BmpOptions{};
    o.bits = 32;
    // The 124-byte header has fields for an alpha mask and an embedded profile, and this seed uses
    // both.
    o.header_size = 124;
    o.compression = BmpCompression::Bitfields;
    o.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    // Not a parsable profile: 200 equal bytes lack the "acsp" signature that ICC wants at offset
    // 36. The seed exercises finding and carrying a profile, not colour conversion.
    o.icc = std::string(200, '\x01');
    bmp("bmp_32bit_v5_alpha_profile.bin", 0x12, PixelLayout::Rgba, o);

    // GIF: a still, a transparent frame inside a larger screen, an
    // interlaced animation.
    GifFixture gif{16, 10, {}, {}};
    for (int i = 0; i < 16; ++i)
        gif.global_colours.push_back({static_cast<std::uint8_t>(i * 16), 128, 255});
    // Builds one frame at an offset on the screen. Passing -1 for transparent is how the opaque
    // frames below are made, since 0 is a real colour index.
    const auto frame = [](int left, int top, int width, int height, int transparent,
                          bool interlaced) {
        GifFrameFixture f;
        f.left = left;
        f.top = top;
        f.width = width;
        f.height = height;
        f.transparent = transparent;
        f.interlaced = interlaced;
        // Seven shares no factor with 16, so a run of 16 pixels uses each index once: 0, 7, 14, 5
        // and so on. Adding the row number changes the pattern from row to row; in a 16-wide frame
        // row 1 starts at (112 + 1) % 16 = 1. Rows in the wrong order would therefore show.
        for (int i = 0; i < width * height; ++i)
            f.indices.push_back(static_cast<std::uint8_t>((i * 7 + i / width) % 16));
        return f;
    };
    gif.frames = {frame(0, 0, 16, 10, -1, false)};
    decode_seed(folder, "gif_still.bin", 0x00, gif_file(gif));
    // Covers columns 3 to 11 and rows 2 to 7 of the 16 x 10 screen, which leaves a border that no
    // frame paints.
    gif.frames = {frame(3, 2, 9, 6, 4, false)};
    decode_seed(folder, "gif_transparent_offset.bin", 0x02, gif_file(gif));
    gif.frames = {frame(0, 0, 16, 10, -1, true), frame(1, 1, 8, 8, 0, false),
                  frame(2, 0, 14, 10, 3, true)};
    gif.frames[1].local_colours = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    // The frame was filled with indices up to 15, but its local table has four colours. Folding
    // maps 13 to 1, for example, and 4, 8 and 12 to 0, the frame's transparent index.
    for (auto& index : gif.frames[1].indices) index %= 4;
    decode_seed(folder, "gif_animated_interlaced.bin", 0x04, gif_file(gif));

    // TIFF: layouts, compressions, organisations; orientation, profile, pages.
    const auto tiff = [&](const char* name, std::uint8_t settings, TiffFixture fixture) {
        // Samples given by the caller are kept; otherwise width * height * samples of them are
        // made up, such as 19 * 11 * 3 = 627 for an RGB page. The unsigned product wraps at 32
        // bits and the shift keeps its top bits, so a sample fits the depth: i = 1 gives 158 at 8
        // bits, 9 at 4 and 1 at 1. Depths must lie between 1 and 16.
        if (fixture.data.empty()) {
            for (int i = 0; i < fixture.width * fixture.height * fixture.samples; ++i)
                fixture.data.push_back(
                    static_cast<std::uint16_t>((i * 2654435761u) >> (32 - fixture.bits)));
        }
        // A TIFF colour map holds all reds, then all greens, then all blues, 2^bits each: 768
        // values at 8 bits. They are 16 bits wide, so the cast wraps i = 16 from 65584 to 48.
        if (fixture.photometric == 3 && fixture.colour_map.empty())
            for (int i = 0; i < 3 << fixture.bits; ++i)
                fixture.colour_map.push_back(static_cast<std::uint16_t>(i * 4099));
        decode_seed(folder, name, settings, tiff_file(fixture));
    };
    // 19 x 11 fits no byte or tile grid evenly: a bilevel row ends inside its third byte, and
    // 16-pixel tiles need two across and one down, both partly filled.
    const auto page_of = [](int photometric, int bits, int samples) {
        TiffFixture s;
        s.width = 19;
        s.height = 11;
        s.photometric = photometric;
        s.bits = bits;
        s.samples = samples;
        return s;
    };
    TiffFixture t = page_of(0, 1, 1);
    t.compression = 4;  // CCITT Group 4
    tiff("tiff_bilevel_group4.bin", 0x00, t);
    t = page_of(1, 4, 1);
    t.compression = 32773;  // PackBits
    tiff("tiff_grey_4bit_packbits.bin", 0x01, t);
    t = page_of(1, 16, 2);
    t.extra_sample_type = 1;  // premultiplied
    t.compression = 8;
    tiff("tiff_grey_alpha_16bit_deflate.bin", 0x02, t);
    t = page_of(2, 8, 3);
    t.compression = 5;  // LZW
    // Predictor 2 stores each sample as the difference from the same channel one pixel to the
    // left, so the decoder must add up along the row after LZW.
    t.predictor = 2;
    t.orientation = 6;
    t.make = "TarnwickCam";
    tiff("tiff_rgb_lzw_predictor_orientation_6.bin", 0x09, t);
    t = page_of(2, 8, 4);
    // Type 2 is alpha that has not been multiplied into the colours, the counterpart of type 1 in
    // the grey seed above.
    t.extra_sample_type = 2;
    t.tile_size = 16;
    // Planar and tiled together: the four channels are stored apart, each in its own two tiles,
    // eight in all.
    t.planar = true;
    t.icc = std::string(300, '\x02');
    tiff("tiff_rgba_tiled_planar.bin", 0x0A, t);
    t = page_of(2, 16, 3);
    // With 16-bit samples the byte order affects the pixels as well as the tags. One row per strip
    // makes 11 strips of the main page.
    t.big_endian = true;
    t.rows_per_strip = 1;
    t.extra_pages = 2;
    t.reduced_pages = 1;
    tiff("tiff_rgb_16bit_big_endian_pages.bin", 0x13, t);
    t = page_of(3, 8, 1);
    t.big_tiff = true;
    tiff("tiff_palette_bigtiff.bin", 0x06, t);
    // Four samples again, but photometric 5 makes the fourth one black ink, not alpha as in the
    // RGBA seed; no extra sample is declared.
    t = page_of(5, 8, 4);
    t.tile_size = 16;
    tiff("tiff_cmyk_tiled.bin", 0x05, t);
    t = page_of(2, 8, 3);
    t.width = 32;
    t.height = 24;
    t.compression = 7;  // JPEG
    t.jpeg_ycbcr = true;
    // The helper keeps data that is already filled, so this gradient must have exactly the width
    // and height set above.
    t.data = tiff_samples_of(*make_gradient(PixelLayout::Rgb, 32, 24));
    tiff("tiff_jpeg_ycbcr.bin", 0x01, t);
    t = page_of(8, 8, 3);  // CIE L*a*b*, through libtiff's RGBA reader
    t.orientation = 3;
    tiff("tiff_lab.bin", 0x03, t);
}

// These files are bare EXIF blocks: no settings byte goes in front, unlike the decode seeds.
void write_exif_seeds(const fs::path& folder) {
    for (int o = 1; o <= 8; ++o)
        write_file(folder / ("orientation_" + std::to_string(o) + ".bin"),
                   exif_with_orientation(o));
    write_file(folder / "orientation_6_big_endian.bin", exif_with_orientation(6, true));
    // The literal contains zero bytes, so its length is passed explicitly; without the 6 the
    // string would end after "Exif". The prefix is the one that stands before the TIFF header in a
    // JPEG's APP1 segment.
    write_file(folder / "orientation_7_with_prefix.bin",
               std::string("Exif\0\0", 6) + exif_with_orientation(7));

    // Orientation as a LONG, after another tag, with a next-IFD offset.
    const std::string long_entry = std::string("II*\0\x08\0\0\0", 8) + std::string("\x02\0", 2) +
                                   // ImageWidth (256), SHORT, 1, 640
                                   std::string("\x00\x01\x03\0\x01\0\0\0\x80\x02\0\0", 12) +
                                   // Orientation (274), LONG, 1, 8
                                   std::string("\x12\x01\x04\0\x01\0\0\0\x08\0\0\0", 12) +
                                   std::string("\0\0\0\0", 4);
    // 38 bytes: the 8-byte header pointing to offset 8, a count of 2, two 12-byte entries in
    // rising tag order and a next-IFD offset of 0, which ends the chain. A LONG fits the entry's
    // four value bytes, so the 8 sits there directly.
    write_file(folder / "orientation_8_long.bin", long_entry);
}

void write_settings_seeds(const fs::path& folder) {
    // Written with the program's own text writer, so this seed and custom.json follow the settings
    // format when it changes; the JSON texts further down are fixed and have to be kept up by
    // hand.
    write_file(folder / "defaults.json", settings_to_text(default_settings()));

    AppSettings custom = default_settings();
    // Text that tests escaping and encoding: letters outside ASCII, backslashes that JSON must
    // double, and an empty entry.
    custom.input_paths = {"/home/user/사진/여름.jpg", "C:\\Users\\user\\Pictures", ""};
    custom.include_subfolders = true;
    custom.output_folder_mode = OutputFolderMode::Custom;
    custom.custom_output_folder = "/tmp/변환";
    custom.preserve_structure = true;
    custom.conversion.mode = ProcessMode::Quality;
    custom.conversion.output_format = OutputFormat::Keep;
    custom.conversion.resolution.preset = ResolutionPreset::Custom;
    // The box and the long side are both filled in although long_side_mode selects between them,
    // so the file carries values for the mode not in use as well.
    custom.conversion.resolution.max_width = 3000;
    custom.conversion.resolution.max_height = 1;
    custom.conversion.resolution.long_side = 777;
    custom.conversion.resolution.long_side_mode = true;
    custom.conversion.resolution.upscale_small = true;
    custom.conversion.quality = QualitySettings::of(QualityPreset::Custom, 3);
    write_file(folder / "custom.json", settings_to_text(custom));

    // Values of the wrong type, the number words, digits of another script,
    // numbers out of range and a repeated key, each where a reader rule applies.
    write_file(folder / "odd_values.json", std::string(R"({
  "input_paths": ["a", 1, 2.5, true, null, [], {}],
  "include_subfolders": "no",
  "output_folder_mode": "CUSTOM",
  "custom_output_folder": 12,
  "preserve_structure": NaN,
  "keep_metadata": [0],
  "conversion": {
    "mode": "both",
    "output_format": "png",
    "output_format": "jpg",
    "resolution": {"preset": "custom", "max_width": " ٤٢ ", "max_height": 1e400,
                   "long_side": -Infinity, "long_side_mode": 0.0,
                   "keep_aspect_ratio": "", "upscale_small": 3000000000},
    "quality": {"preset": "best", "quality": "+0099"}
  }
})"));
    // A usable value beside a section that is an array where an object belongs.
    write_file(folder / "unusable_section.json",
               std::string(R"({"include_subfolders": true, "conversion": [1]})"));
    // The same clash one level down: conversion is an object, but its two sections are a number
    // and a string. A number also stands where keep_metadata takes a boolean.
    write_file(
        folder / "empty_sections.json",
        std::string(R"({"conversion": {"resolution": 0, "quality": ""}, "keep_metadata": 1})"));
}

}  // namespace

// Exit status 2 means wrong usage, 1 a failed run and 0 that all seeds were written. A failure
// keeps the files written up to then.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUT\n");
        return 2;
    }
    const fs::path out = argv[1];
    try {
        // Creates OUT as well when it is missing and accepts folders that exist. Nothing here
        // deletes, so seeds dropped or renamed in the code stay behind in an old OUT.
        for (const char* name : {"decode", "exif", "settings"}) fs::create_directories(out / name);
        write_decode_seeds(out / "decode");
        write_bmp_gif_tiff_seeds(out / "decode");
        write_exif_seeds(out / "exif");
        write_settings_seeds(out / "settings");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
