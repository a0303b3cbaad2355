// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding and encoding: the only door to the codecs (libjpeg-turbo, libpng,
// libwebp, libheif, giflib, libtiff; BMP is read by our own code).
// Every function is reentrant and keeps no state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/imaging/raster_image.h"

namespace tarnwick {

// Largest image a decoder accepts, in pixels (2^28). Checked against the size
// the header declares, before any pixel memory is taken.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 268'435'456ULL;

// By signature only.
ImageFormat identify_format(std::span<const std::uint8_t> bytes);

// The whole file. NotFoundError when it is missing, IoError when unreadable.
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);

// The largest input file taken: no image within MAX_IMAGE_PIXELS needs more
// (16-bit RGBA PNG stored without compression: 8 bytes a pixel, plus a filter
// byte a row and the containers' overhead, well inside 1 %).
inline constexpr std::uint64_t MAX_IMAGE_FILE_BYTES = MAX_IMAGE_PIXELS * 8 + MAX_IMAGE_PIXELS / 10;

// An image file: its first bytes are read and identified before anything
// else, so a file that is no image costs no more than its signature, and a
// file larger than MAX_IMAGE_FILE_BYTES is refused before it is read.
// NotFoundError / IoError as read_file_bytes; UnidentifiedImageError for an
// unknown signature; InvalidValueError for a file too large.
std::vector<std::uint8_t> read_image_file(const std::filesystem::path& path);

// What a file's header says, before any pixel memory is taken. The size is
// the stored one (EXIF orientation not applied); `orientation` is the EXIF
// value where the decoder has read it by then (JPEG; a TIFF's Orientation
// tag), else absent.
struct ImageHeader {
    ImageFormat format = ImageFormat::Unknown;
    int width = 0;
    int height = 0;
    PixelLayout layout = PixelLayout::Rgb;  // what the decoder will produce
    bool transparency = false;
    std::optional<int> orientation;
    // Memory the decoder itself holds beside the image while it decodes:
    // a multi-scan (progressive) JPEG's coefficient store, 2 bytes per coded
    // sample at full size whatever the DCT scale; a lossless WebP's ARGB
    // plane; an animation frame's decoding buffers; a TIFF's buffer of one
    // row or one tile as stored (the whole picture at 4 bytes a pixel for
    // the colour spaces libtiff's RGBA reader converts). A BMP or TIFF adds
    // the file itself, which is as large as its samples when uncompressed.
    // 0 when the decoder streams rows into the image from a file much
    // smaller than it (GIF, a single-scan JPEG, PNG).
    std::uint64_t decoder_bytes = 0;
    // A progressive JPEG: a glance at 1/8 reads only part of it (DecodeDepth).
    bool progressive = false;
};

// Lets the caller look at the header before the pixels are decoded: to plan
// the work, to wait for memory, or to ask a JPEG for a reduced DCT scale
// (return 2, 4 or 8 for 1/2, 1/4, 1/8; anything else decodes at full size;
// other formats always decode at full size). Called once, on the decoding
// thread, after the size check; an exception it throws leaves decode_image
// unchanged and nothing allocated.
using HeaderCallback = std::function<int(const ImageHeader& header)>;

// How much of a file a decode reads.
enum class DecodeDepth {
    // Every byte: damage anywhere fails the decode. What a conversion uses.
    Complete,
    // A picture to look at, never to convert: a progressive JPEG asked for
    // 1/8 stops once the coefficients the 1/8 IDCT uses have had their first
    // scan (the DC of full-resolution components, all of subsampled chroma),
    // which spares the bulk of the luma's AC data; the picture then misses
    // only the low bits that refinement scans would add (a few levels), and
    // damage in the unread rest goes unnoticed. Any other file is decoded
    // completely.
    Glance,
};

// Decodes the first frame (a TIFF's first page) completely. Format name set
// ("JPEG", "PNG", "WEBP", "HEIF", "AVIF", "BMP", "GIF", "TIFF"); what the file
// carries beside the pixels is kept raw in the metadata: "exif" (from the
// TIFF header on; a TIFF's own tags made into one), "icc" (the whole colour
// profile) and "xmp" (the XMP packet); "frames" when the file holds more
// frames or pages than the one decoded; orientation not applied here.
// UnidentifiedImageError: no decoder recognises the bytes (empty data too).
// InvalidValueError: damaged, truncated or oversized data (message is the codec's text).
ImagePtr decode_image(std::span<const std::uint8_t> bytes);
ImagePtr decode_image(std::span<const std::uint8_t> bytes, const HeaderCallback& on_header,
                      DecodeDepth depth = DecodeDepth::Complete);

// Size of a JPEG decoded at 1/denominator: what libjpeg's scaled IDCT gives.
int jpeg_scaled_dimension(int full, int denominator);

// Typed encoder options, one struct per format. Defaults are the codecs' own.
struct JpegEncodeOptions {
    // 0-100, scaling the quantisation tables as libjpeg scales its own:
    // below 98 the perceptually tuned table of Klein, Silverstein and Carney
    // for luma and chroma, chroma at half resolution (4:2:0); from 98 the
    // standard tables with full-resolution chroma (4:4:4). Measured by bytes
    // at equal perceptual score; jpeg_codec.cpp gives the figures.
    int quality = 75;
    bool optimize = false;  // optimal Huffman tables
    bool progressive = false;
    friend bool operator==(const JpegEncodeOptions&, const JpegEncodeOptions&) = default;
};
struct PngEncodeOptions {
    bool optimize = false;  // the smallest file the writer can make of the pixels given
    // A picture of at most 256 colours (alpha included) is written as a
    // palette image, with as few bits an index as its colours need; it
    // decodes to exactly the same pixels.
    bool palette = false;
    // The colour of pixels alpha hides is not kept: a fully transparent
    // pixel's becomes 0, and a nearly transparent one keeps only the
    // precision its alpha can show (what an 8-bit premultiplied image holds).
    // Composited over any background the picture is unchanged (to within the
    // last level's rounding); it only compresses better.
    bool clean_transparent = false;
    friend bool operator==(const PngEncodeOptions&, const PngEncodeOptions&) = default;
};
struct WebpEncodeOptions {
    // Lossy: the quality factor 0-100. Lossless: the effort 0-100 spent on
    // the smallest file (libwebp's own use of the same field).
    float quality = 75.0f;
    int method = 4;  // effort 0 (fast) to 6 (small)
    // Every pixel kept exactly (libwebp drops the colour under full
    // transparency).
    bool lossless = false;
    // Lossless only: the colour alpha hides is not kept, as for PNG (see
    // PngEncodeOptions::clean_transparent).
    bool clean_transparent = false;
    friend bool operator==(const WebpEncodeOptions&, const WebpEncodeOptions&) = default;
};
using EncoderOptions = std::variant<JpegEncodeOptions, PngEncodeOptions, WebpEncodeOptions>;

// What an encoder writes beside the pixels, each raw and written as it is
// (empty: nothing): a colour profile, an EXIF block from the TIFF header on,
// an XMP packet. JPEG: APP2 "ICC_PROFILE" segments (split when large), APP1
// "Exif" and APP1 XMP; PNG: iCCP, eXIf, iTXt "XML:com.adobe.xmp"; WebP:
// ICCP, EXIF and "XMP " chunks in an extended file.
struct EmbeddedMetadata {
    std::string icc;
    std::string exif;
    std::string xmp;
    bool empty() const { return icc.empty() && exif.empty() && xmp.empty(); }
    friend bool operator==(const EmbeddedMetadata&, const EmbeddedMetadata&) = default;
};

// Encodes into memory. InvalidValueError for an option out of its range (a
// quality outside 0-100, a WebP method outside 0-6), a layout the encoder
// cannot take, and for metadata the format cannot hold (an EXIF block or XMP
// packet over 64 KB in a JPEG); IoError when the codec fails.
std::vector<std::uint8_t> encode_image(const RasterImage& image, const EncoderOptions& options,
                                       const EmbeddedMetadata& embed = {});

// Writes bytes to a file (created or truncated). IoError with the platform's
// text when the file cannot be written; a half-written regular file is removed.
void write_file_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace tarnwick
