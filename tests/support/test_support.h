// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the tests: a temporary folder that removes itself, writing and
// reading files, the photo corpus, and small images made in memory and encoded
// on the fly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/raster_image.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder; removed with everything
// inside when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

  private:
    fs::path path_;
};

// Whether this build can make and see symbolic links. MinGW's libstdc++ can
// do neither (its std::filesystem link calls fail with "Function not
// implemented"), so the rules about links are tested where the library
// supports them.
constexpr bool symlinks_supported() {
#ifdef __MINGW32__
    return false;
#else
    return true;
#endif
}
// Where links cannot be made, checks that this is still so (a toolchain that
// learns links fails here, so its link tests get switched on).
void expect_symlinks_refused();
// Ends the test here, after that check, where links cannot be made; the
// checks above it have run.
#define TARNWICK_REQUIRE_SYMLINKS()                      \
    do {                                                 \
        if (!::tarnwick::test::symlinks_supported()) {   \
            ::tarnwick::test::expect_symlinks_refused(); \
            return;                                      \
        }                                                \
    } while (false)

#ifdef _WIN32
// A UTF-16 command line for CreateProcessW: the program and each UTF-8
// argument quoted as the C runtime and CommandLineToArgvW split them (cmd.exe
// and std::system would pass the text through the ANSI code page).
std::wstring windows_command_line(const fs::path& program, const std::vector<std::string>& args);
#endif

void write_file(const fs::path& path, std::string_view bytes);
void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const fs::path& path);
std::string read_text(const fs::path& path);

// The folder of real photos that scripts/fetch-corpus fills: TARNWICK_CORPUS
// when set, else corpus-cache in the source tree.
fs::path corpus_folder();

// A gradient test image of the given layout: every pixel differs from its
// neighbours, alpha (where present) runs from 0 to 255 across the width.
ImagePtr make_gradient(PixelLayout layout, int width, int height);

// A picture like a screenshot or a chart, of many more than 256 colours:
// flat panels, a shaded title bar, anti-aliased discs (every level of
// coverage along their edges) and rows of thin dark strokes like text. In RGBA the discs are
// translucent and the corners fully transparent. A palette keeps its look.
ImagePtr make_flat_graphic(PixelLayout layout, int width, int height);

// Uniform random colour, the same for the same seed: no palette of 256
// colours can keep its look.
ImagePtr make_noise(PixelLayout layout, int width, int height, unsigned seed = 1);

// Encodes `image` with the codec layer: format "JPEG", "PNG" or "WEBP".
std::vector<std::uint8_t> encode_as(const RasterImage& image, const std::string& format,
                                    int quality = 90);
// Writes a gradient of the given size and layout in the given format to `path`.
void write_image(const fs::path& path, const std::string& format, int width, int height,
                 PixelLayout layout = PixelLayout::Rgb);

// ------------------------------------------------------------ crafted files
// Byte-level builders for fixtures the codec layer cannot write itself
// (every PNG colour type and bit depth, EXIF blocks, extended and animated
// WebP containers). They use no codec library, so a test cannot pass just
// because reader and writer share a mistake.

// CRC-32 as PNG uses it.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

// One PNG chunk: length, type, payload, CRC.
std::vector<std::uint8_t> png_chunk(std::string_view type,
                                    const std::vector<std::uint8_t>& payload);

// A PNG written sample by sample. `samples` holds width*height*channels values
// at `bit_depth` (1, 2, 4, 8 or 16), rows top to bottom; channels follow the
// colour type (0 grey, 2 RGB, 3 palette index, 4 grey+alpha, 6 RGBA). The
// pixel data is stored uncompressed inside a valid zlib stream.
struct RawPng {
    int width = 1;
    int height = 1;
    int bit_depth = 8;
    int color_type = 2;
    bool interlaced = false;  // Adam7
    std::vector<std::uint16_t> samples;
    std::vector<std::uint8_t> plte;  // PLTE payload (r, g, b triples), palette only
    std::vector<std::uint8_t> trns;  // tRNS payload, written when not empty
    // Further chunks, by type, before and after the image data.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks_before_idat;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks_after_idat;
};
std::vector<std::uint8_t> make_raw_png(const RawPng& png);

// A TIFF-structured EXIF block (no "Exif\0\0" prefix) whose first IFD holds
// only the Orientation tag (274, SHORT) with `orientation`.
std::string exif_with_orientation(int orientation, bool big_endian = false);

// A camera's EXIF block in miniature: IFD0 with Make "TarnwickCam",
// Orientation `orientation` and DateTime "2024:05:17 10:30:00"; IFD1 with a
// 40-byte thumbnail at the very end (at offset kExifThumbnailOffset).
std::string camera_exif(int orientation, bool big_endian = false);
inline constexpr std::size_t kExifThumbnailOffset = 112;

// `jpeg` with an APP1 "Exif\0\0" segment holding `exif` right after SOI.
std::vector<std::uint8_t> jpeg_with_exif(const std::vector<std::uint8_t>& jpeg,
                                         std::string_view exif);

// `png` with an eXIf chunk holding `exif`, placed before the first IDAT or
// after the last one.
std::vector<std::uint8_t> png_with_exif(const std::vector<std::uint8_t>& png, std::string_view exif,
                                        bool after_image_data = false);

// A WebP file's RIFF chunks (type and payload) and the reverse.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> webp_chunks(
    const std::vector<std::uint8_t>& webp);
std::vector<std::uint8_t> webp_from_chunks(
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& chunks);

// A still WebP re-wrapped in the extended (VP8X) container with an EXIF chunk.
std::vector<std::uint8_t> webp_with_exif(const std::vector<std::uint8_t>& webp,
                                         std::string_view exif);

// An animated WebP whose frames are the given still WebP files, each placed
// at (x, y) on the canvas (even numbers; the origin by default), 100 ms
// apart, without blending.
std::vector<std::uint8_t> make_animated_webp(const std::vector<std::vector<std::uint8_t>>& frames,
                                             int canvas_width, int canvas_height, int x = 0,
                                             int y = 0);

// The pixel size a VP8 or VP8L bitstream declares in a still WebP file.
std::pair<int, int> webp_bitstream_size(const std::vector<std::uint8_t>& webp);

}  // namespace tarnwick::test
