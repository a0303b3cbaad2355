// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF through libtiff, decoding only: the first page (directory). libtiff
// reports failures as return values and its messages through the handlers
// given when the file is opened, which keep the last error's text for ours;
// nothing jumps. The file is read from memory, mapped, so libtiff copies no
// strip or tile of it.
//
// What a decoded TIFF becomes, 8 bits per sample always (16-bit samples
// scaled with rounding, as a 16-bit PNG's are; 1, 2 and 4-bit grey stretched
// to 0..255): grey ("L", "LA" with an alpha sample; white-is-zero turned
// around), RGB ("RGB", "RGBA"), a palette of up to 8 bits ("P"), CMYK ink
// ("CMYK", which the pipeline turns into sRGB through the file's own profile)
// and JPEG-compressed YCbCr (decoded to RGB by libjpeg); other colour spaces
// (uncompressed YCbCr, CIE L*a*b*) through libtiff's RGBA reader, as "RGB".
// Premultiplied (associated) alpha is divided out, as every other decoder
// here gives straight alpha. The rows are stored as the file stores them:
// its Orientation tag goes into an EXIF block, so the loader turns the
// pixels upright exactly as it does a JPEG's. That block also carries the
// page's description, camera and date tags and its EXIF and GPS
// directories, so that "keep metadata" keeps them; the colour profile
// (tag 34675) and the XMP packet (tag 700) are kept raw.
//
// Refused with a clear error: samples that are not unsigned integers of 1,
// 2, 4, 8 or 16 bits, more than 8 samples a pixel, CMYK with alpha or of
// other inks, old-style JPEG compression, compressions this libtiff was
// built without.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/imaging/codec_internal.h"
#include "core/vocabulary/errors.h"

namespace tarnwick::detail {

namespace {

// ------------------------------------------------------------------ the file

struct MemorySource {
    std::span<const std::uint8_t> bytes;
    std::uint64_t position = 0;
};

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t size) {
    auto* source = static_cast<MemorySource*>(handle);
    if (size <= 0 || source->position >= source->bytes.size()) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size),
                                                    source->bytes.size() - source->position);
    std::memcpy(out, source->bytes.data() + source->position, static_cast<std::size_t>(n));
    source->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<MemorySource*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = source->position;
    if (whence == SEEK_END) base = source->bytes.size();
    // Offsets come from the file; one that wraps around is refused.
    if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
    source->position = base + offset;
    return source->position;
}

int close_proc(thandle_t) { return 0; }

toff_t size_proc(thandle_t handle) { return static_cast<MemorySource*>(handle)->bytes.size(); }

int map_proc(thandle_t handle, void** base, toff_t* size) {
    auto* source = static_cast<MemorySource*>(handle);
    // Read-only: libtiff never writes through a mapping it opened for reading.
    *base = const_cast<std::uint8_t*>(source->bytes.data());
    *size = source->bytes.size();
    return 1;
}

void unmap_proc(thandle_t, void*, toff_t) {}

struct Messages {
    std::string last_error;
};

int on_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* messages = static_cast<Messages*>(user_data);
    messages->last_error = module && *module ? std::string(module) + ": " + text : text;
    return 1;  // handled: nothing reaches libtiff's global handlers (stderr)
}

// Warnings name oddities libtiff has worked around; a fault that damages the
// pixels comes as an error and fails the read.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// No single allocation of libtiff's own may exceed this: a header can ask
// for an absurd number of strips or a tag of gigabytes. The strip and tile
// buffers are ours and counted in decoder_bytes.
constexpr tmsize_t kMaxLibtiffAllocation = tmsize_t{256} << 20;

[[noreturn]] void fail(const std::string& text) { throw InvalidValueError("TIFF: " + text); }

[[noreturn]] void fail_with(const Messages& messages, const std::string& fallback) {
    fail(messages.last_error.empty() ? fallback : messages.last_error);
}

TiffHandle open_tiff(MemorySource& source, Messages& messages) {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxLibtiffAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &messages);
    // "O": strip and tile offsets are read when each is needed, so a header
    // declaring millions of strips costs nothing until they are read.
    TiffHandle tif(TIFFClientOpenExt("TIFF", "rO", &source, read_proc, write_proc, seek_proc,
                                     close_proc, size_proc, map_proc, unmap_proc, options.get()));
    if (!tif) fail_with(messages, "cannot read the file");
    return tif;
}

// ------------------------------------------------------------------ the page

enum class Route {
    Samples,  // our own unpacking of the samples, strip rows or tiles
    Rgba,     // libtiff's RGBA reader, for colour spaces we do not unpack
};

// What the first directory says, checked, and how its samples become ours.
struct TiffPage {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
    std::uint32_t tile_width = 0, tile_height = 0;
    Route route = Route::Samples;
    PixelLayout layout = PixelLayout::Rgb;
    // The channel of our image each stored sample goes to, -1 for none.
    std::vector<int> channel_of_sample;
    bool inverted_grey = false;      // white is zero
    bool associated_alpha = false;   // premultiplied
    std::optional<int> orientation;  // the tag, when present
    std::uint64_t buffer_bytes = 0;  // our strip row or tile buffer

    int channels() const { return channel_count(layout); }
    bool palette() const { return layout == PixelLayout::Palette; }
};

std::uint16_t field16(TIFF* tif, ttag_t tag, std::uint16_t fallback) {
    std::uint16_t value = fallback;
    if (!TIFFGetField(tif, tag, &value)) return fallback;
    return value;
}

// The colour samples a photometric interpretation has before any extra ones.
int colour_samples(std::uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_PALETTE:
            return 1;
        case PHOTOMETRIC_SEPARATED:
            return 4;
        default:
            return 3;
    }
}

TiffPage read_page(TIFF* tif, const Messages& messages) {
    TiffPage p;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height))
        fail_with(messages, "the image size is missing");
    check_declared_size(p.width, p.height, "TIFF");

    p.bits = field16(tif, TIFFTAG_BITSPERSAMPLE, 1);
    p.samples = field16(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    p.planar = field16(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    p.compression = field16(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    const std::uint16_t format = field16(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric))
        fail("the photometric interpretation is missing");
    if (const std::uint16_t o = field16(tif, TIFFTAG_ORIENTATION, 0); o != 0) p.orientation = o;

    if (p.compression == COMPRESSION_OJPEG) fail("old-style JPEG compression (6) is not supported");
    if (!TIFFIsCODECConfigured(p.compression)) {
        const TIFFCodec* codec = TIFFFindCODEC(p.compression);
        fail("compression " + std::to_string(p.compression) +
             (codec && codec->name ? std::string(" (") + codec->name + ")" : std::string()) +
             " is not supported");
    }
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID)
        fail(std::string(format == SAMPLEFORMAT_IEEEFP ? "floating-point" : "signed") +
             " samples are not supported");

    // JPEG-compressed YCbCr: libjpeg turns it into RGB as it decodes.
    std::uint16_t photometric = p.photometric;
    if (photometric == PHOTOMETRIC_YCBCR && p.compression == COMPRESSION_JPEG) {
        if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
            fail_with(messages, "cannot decode its JPEG data as RGB");
        photometric = PHOTOMETRIC_RGB;
    }

    const bool known = photometric == PHOTOMETRIC_MINISWHITE ||
                       photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB ||
                       photometric == PHOTOMETRIC_PALETTE || photometric == PHOTOMETRIC_SEPARATED;
    if (!known) {
        char reason[1024] = "";
        if (!TIFFRGBAImageOK(tif, reason))
            fail(std::string("photometric interpretation ") + std::to_string(p.photometric) +
                 " is not supported" + (reason[0] ? std::string(" (") + reason + ")" : ""));
        p.route = Route::Rgba;
        p.layout = PixelLayout::Rgb;
        p.buffer_bytes = std::uint64_t{p.width} * p.height * 4;
        return p;
    }

    const int base = colour_samples(photometric);
    // CMYK, alpha and three spot colours; more would only make our row and
    // tile buffers larger than any picture needs.
    constexpr int kMostSamples = 8;
    if (p.samples > kMostSamples)
        fail(std::to_string(p.samples) + " samples per pixel are more than " +
             std::to_string(kMostSamples) + ", the most read");
    if (p.samples < base)
        fail(std::to_string(p.samples) + " samples per pixel are too few for photometric " +
             "interpretation " + std::to_string(p.photometric));
    const bool bits_ok = p.bits == 1 || p.bits == 2 || p.bits == 4 || p.bits == 8 ||
                         (p.bits == 16 && photometric != PHOTOMETRIC_PALETTE);
    if (!bits_ok) fail(std::to_string(p.bits) + " bits per sample are not supported");
    if (photometric == PHOTOMETRIC_SEPARATED &&
        field16(tif, TIFFTAG_INKSET, INKSET_CMYK) != INKSET_CMYK)
        fail("inks other than CMYK are not supported");

    // The first extra sample is alpha if it says so; others (spot colours,
    // masks) are left out. Four-sample RGB without the tag is taken as
    // premultiplied alpha, as libtiff's own reader takes it.
    std::uint16_t extra_count = 0;
    std::uint16_t* extra_types = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
    int alpha_type = EXTRASAMPLE_UNSPECIFIED;
    if (p.samples > base) {
        if (extra_count > 0 && extra_types) {
            alpha_type = extra_types[0];
        } else if (photometric == PHOTOMETRIC_RGB && p.samples == 4) {
            alpha_type = EXTRASAMPLE_ASSOCALPHA;
        }
    }
    const bool alpha = alpha_type == EXTRASAMPLE_ASSOCALPHA || alpha_type == EXTRASAMPLE_UNASSALPHA;
    p.associated_alpha = alpha_type == EXTRASAMPLE_ASSOCALPHA;
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            p.layout = alpha ? PixelLayout::GreyAlpha : PixelLayout::Grey;
            p.inverted_grey = photometric == PHOTOMETRIC_MINISWHITE;
            break;
        case PHOTOMETRIC_PALETTE:
            p.layout = PixelLayout::Palette;  // an alpha sample beside an index is left out
            break;
        case PHOTOMETRIC_SEPARATED:
            if (alpha) fail("CMYK with alpha is not supported");
            p.layout = PixelLayout::Cmyk;
            break;
        default:
            p.layout = alpha ? PixelLayout::Rgba : PixelLayout::Rgb;
            break;
    }
    p.channel_of_sample.assign(p.samples, -1);
    for (int s = 0; s < base; ++s) p.channel_of_sample[static_cast<std::size_t>(s)] = s;
    if (alpha && !p.palette()) p.channel_of_sample[static_cast<std::size_t>(base)] = base;
    if (p.palette()) p.associated_alpha = false;

    p.tiled = TIFFIsTiled(tif) != 0;
    if (p.tiled) {
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &p.tile_width) ||
            !TIFFGetField(tif, TIFFTAG_TILELENGTH, &p.tile_height) || p.tile_width == 0 ||
            p.tile_height == 0)
            fail("the tile size is missing");
        // Tiles may overhang the picture, but not by more than the picture
        // itself could use: a header must not buy gigabytes of tile buffer.
        const std::uint64_t tile_pixels = std::uint64_t{p.tile_width} * p.tile_height;
        const std::uint64_t pixels = std::uint64_t{p.width} * p.height;
        if (tile_pixels > std::max<std::uint64_t>(4 * pixels, std::uint64_t{1} << 20))
            fail("tiles of " + std::to_string(p.tile_width) + "x" + std::to_string(p.tile_height) +
                 " are too large for a " + std::to_string(p.width) + "x" +
                 std::to_string(p.height) + " picture");
        p.buffer_bytes = TIFFTileSize64(tif);
    } else {
        p.buffer_bytes = TIFFScanlineSize64(tif);
    }
    if (p.buffer_bytes == 0) fail_with(messages, "cannot size its strips or tiles");
    return p;
}

ImageHeader header_of(const TiffPage& p, std::size_t file_bytes) {
    ImageHeader header;
    header.format = ImageFormat::Tiff;
    header.width = static_cast<int>(p.width);
    header.height = static_cast<int>(p.height);
    header.layout = p.layout;
    header.transparency = p.layout == PixelLayout::Rgba || p.layout == PixelLayout::GreyAlpha;
    header.orientation = p.orientation;
    // Our buffer of a row or a tile as stored; libjpeg's rows of one MCU
    // height where the data is JPEG; and the file, read from where it lies
    // in memory: uncompressed, as large as its samples (twice the image at
    // 16 bits).
    header.decoder_bytes = p.buffer_bytes + file_bytes;
    if (p.compression == COMPRESSION_JPEG)
        header.decoder_bytes += std::uint64_t{p.width} * 16 * 3 * 2;
    return header;
}

// ------------------------------------------------------------------ samples

// A stored sample as 8 bits: 16-bit samples rounded (round(v / 257), as
// libpng scales them), 1, 2 and 4-bit ones stretched to 0..255.
template <int Bits>
std::uint8_t to_eight_bits(std::uint32_t value) {
    if constexpr (Bits == 16) return static_cast<std::uint8_t>((value * 255 + 32895) >> 16);
    if constexpr (Bits == 8) return static_cast<std::uint8_t>(value);
    if constexpr (Bits < 8) return static_cast<std::uint8_t>(value * 255 / ((1u << Bits) - 1));
}

// Sample `index` of a row: packed from the most significant bit below 8
// bits, in the host's order at 16 (libtiff has swapped them).
template <int Bits>
std::uint32_t sample_at(const std::uint8_t* row, std::uint64_t index) {
    if constexpr (Bits == 16) {
        std::uint16_t v;
        std::memcpy(&v, row + index * 2, 2);
        return v;
    } else if constexpr (Bits == 8) {
        return row[index];
    } else {
        const std::uint64_t bit = index * Bits;
        const int shift = 8 - Bits - static_cast<int>(bit % 8);
        return (row[bit / 8] >> shift) & ((1u << Bits) - 1);
    }
}

template <int Bits>
void convert_samples(const TiffPage& p, const std::uint8_t* row, int samples_here, int first_sample,
                     std::uint32_t pixels, std::uint8_t* out) {
    const int channels = p.channels();
    for (int s = 0; s < samples_here; ++s) {
        const int channel = p.channel_of_sample[static_cast<std::size_t>(first_sample + s)];
        if (channel < 0) continue;
        const bool invert = p.inverted_grey && channel == 0;
        std::uint8_t* dst = out + channel;
        for (std::uint32_t i = 0; i < pixels; ++i, dst += channels) {
            const std::uint32_t v = sample_at<Bits>(row, std::uint64_t{i} * samples_here + s);
            // A palette index is taken as it is; its table gives the colour.
            std::uint8_t value =
                p.palette() ? static_cast<std::uint8_t>(v) : to_eight_bits<Bits>(v);
            if (invert) value = static_cast<std::uint8_t>(255 - value);
            *dst = value;
        }
    }
}

// Stores `pixels` pixels of a decoded row (or tile row) whose pixels hold
// `samples_here` samples each, the first being stored sample `first_sample`,
// into our image row `out` from pixel `x`.
void convert_row(const TiffPage& p, const std::uint8_t* row, int samples_here, int first_sample,
                 std::uint32_t pixels, std::uint32_t x, std::uint8_t* out) {
    const int channels = p.channels();
    out += std::size_t{x} * static_cast<std::size_t>(channels);
    // 8-bit samples stored as our channels are (the common case): a copy.
    bool as_stored = p.bits == 8 && !p.inverted_grey && samples_here == channels;
    for (int s = 0; as_stored && s < samples_here; ++s)
        as_stored = p.channel_of_sample[static_cast<std::size_t>(first_sample + s)] == s;
    if (as_stored) {
        std::memcpy(out, row, std::size_t{pixels} * static_cast<std::size_t>(channels));
        return;
    }
    switch (p.bits) {
        case 16:
            return convert_samples<16>(p, row, samples_here, first_sample, pixels, out);
        case 8:
            return convert_samples<8>(p, row, samples_here, first_sample, pixels, out);
        case 4:
            return convert_samples<4>(p, row, samples_here, first_sample, pixels, out);
        case 2:
            return convert_samples<2>(p, row, samples_here, first_sample, pixels, out);
        default:
            return convert_samples<1>(p, row, samples_here, first_sample, pixels, out);
    }
}

// Strips, row by row (a strip may be the whole picture): each plane of a
// planar file in turn, as its strips follow one another.
void read_strips(TIFF* tif, const TiffPage& p, const Messages& messages, RasterImage& image) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(p.buffer_bytes));
    const bool planar = p.planar == PLANARCONFIG_SEPARATE && p.samples > 1;
    const int planes = planar ? p.samples : 1;
    for (int plane = 0; plane < planes; ++plane) {
        for (std::uint32_t y = 0; y < p.height; ++y) {
            if (TIFFReadScanline(tif, row.data(), y, static_cast<std::uint16_t>(plane)) < 0)
                fail_with(messages, "cannot read row " + std::to_string(y));
            convert_row(p, row.data(), planar ? 1 : p.samples, planar ? plane : 0, p.width, 0,
                        image.row(static_cast<int>(y)));
        }
    }
}

void read_tiles(TIFF* tif, const TiffPage& p, const Messages& messages, RasterImage& image) {
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(p.buffer_bytes));
    const bool planar = p.planar == PLANARCONFIG_SEPARATE && p.samples > 1;
    const int planes = planar ? p.samples : 1;
    const std::uint64_t row_bytes = TIFFTileRowSize64(tif);
    if (row_bytes == 0 || row_bytes * p.tile_height > tile.size())
        fail_with(messages, "cannot size its tiles");
    for (int plane = 0; plane < planes; ++plane) {
        for (std::uint32_t ty = 0; ty < p.height; ty += p.tile_height) {
            for (std::uint32_t tx = 0; tx < p.width; tx += p.tile_width) {
                const std::uint32_t index =
                    TIFFComputeTile(tif, tx, ty, 0, static_cast<std::uint16_t>(plane));
                if (TIFFReadEncodedTile(tif, index, tile.data(),
                                        static_cast<tmsize_t>(tile.size())) < 0)
                    fail_with(messages, "cannot read tile " + std::to_string(index));
                const std::uint32_t across = std::min(p.tile_width, p.width - tx);
                const std::uint32_t down = std::min(p.tile_height, p.height - ty);
                for (std::uint32_t r = 0; r < down; ++r)
                    convert_row(p, tile.data() + r * row_bytes, planar ? 1 : p.samples,
                                planar ? plane : 0, across, tx,
                                image.row(static_cast<int>(ty + r)));
            }
        }
    }
}

// libtiff's RGBA reader, rows kept in the stored order (the orientation is
// applied later, once, like every other file's).
void read_rgba(TIFF* tif, const TiffPage& p, const Messages& messages, RasterImage& image) {
    char reason[1024] = "";
    TIFFRGBAImage reader;
    if (!TIFFRGBAImageBegin(&reader, tif, 0, reason))
        fail(reason[0] ? reason : "cannot read the picture");
    struct End {
        TIFFRGBAImage* r;
        ~End() { TIFFRGBAImageEnd(r); }
    } end{&reader};
    reader.req_orientation = reader.orientation;
    std::vector<std::uint32_t> raster(std::size_t{p.width} * p.height);
    if (!TIFFRGBAImageGet(&reader, raster.data(), p.width, p.height))
        fail_with(messages, "cannot read the picture");
    for (std::uint32_t y = 0; y < p.height; ++y) {
        const std::uint32_t* src = raster.data() + std::size_t{y} * p.width;
        std::uint8_t* out = image.row(static_cast<int>(y));
        for (std::uint32_t x = 0; x < p.width; ++x, out += 3) {
            out[0] = static_cast<std::uint8_t>(TIFFGetR(src[x]));
            out[1] = static_cast<std::uint8_t>(TIFFGetG(src[x]));
            out[2] = static_cast<std::uint8_t>(TIFFGetB(src[x]));
        }
    }
}

void read_palette(TIFF* tif, const TiffPage& p, const Messages& messages, RasterImage& image) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        fail_with(messages, "the colour map is missing");
    const std::size_t entries = std::size_t{1} << p.bits;
    // Some writers store 8-bit values in the 16-bit table; libtiff's own
    // reader takes a table without any value above 255 as such.
    bool eight_bit = true;
    for (std::size_t i = 0; i < entries; ++i)
        if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eight_bit = false;
    const auto level = [&](std::uint16_t v) {
        return eight_bit ? static_cast<std::uint8_t>(v) : to_eight_bits<16>(v);
    };
    auto& palette = image.palette();
    palette.resize(entries);
    for (std::size_t i = 0; i < entries; ++i)
        palette[i] = {level(red[i]), level(green[i]), level(blue[i]), 255};
}

// Straight alpha from premultiplied: each colour divided by its alpha.
void unpremultiply(RasterImage& image) {
    const int channels = image.channels();
    std::uint8_t* px = image.data();
    for (std::size_t i = 0; i < image.byte_size(); i += static_cast<std::size_t>(channels)) {
        const int a = px[i + channels - 1];
        for (int c = 0; c + 1 < channels; ++c) {
            std::uint8_t& v = px[i + static_cast<std::size_t>(c)];
            v = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, (v * 255 + a / 2) / a));
        }
    }
}

// ------------------------------------------------------------------ metadata

// An EXIF block made of the page's own tags. TIFF is EXIF's container: the
// first directory's descriptive tags are EXIF's IFD0 tags, and its EXIF and
// GPS directories are EXIF's. They are copied entry by entry, each value's
// bytes as stored (the block keeps the file's byte order), so nothing is
// reinterpreted; only where each value lies changes.
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::string value;  // count x the type's size, in the file's byte order
};

constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kExifPointer = 34665;
constexpr std::uint16_t kGpsPointer = 34853;
constexpr std::uint16_t kInteropPointer = 40965;
// Maker notes hold offsets of their own that a move would break.
constexpr std::uint16_t kMakerNote = 37500;
// EXIF must fit into a JPEG's APP1 segment.
constexpr std::size_t kMaxExifBytes = 65'000;

int type_size(std::uint16_t type) {
    switch (type) {
        case 1:  // BYTE
        case 2:  // ASCII
        case 6:  // SBYTE
        case 7:  // UNDEFINED
            return 1;
        case 3:  // SHORT
        case 8:  // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
        case 13:  // IFD
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
            return 8;
        default:
            return 0;
    }
}

struct ClassicTiff {
    std::span<const std::uint8_t> bytes;
    bool little_endian = true;

    std::uint16_t u16(std::uint64_t at) const {
        const std::uint8_t b0 = bytes[at], b1 = bytes[at + 1];
        return little_endian ? static_cast<std::uint16_t>(b0 | (b1 << 8))
                             : static_cast<std::uint16_t>((b0 << 8) | b1);
    }
    std::uint32_t u32(std::uint64_t at) const {
        const std::uint32_t a = u16(at), b = u16(at + 2);
        return little_endian ? (a | (b << 16)) : ((a << 16) | b);
    }

    // The entries of the directory at `offset` that `keep` accepts; a
    // directory or value outside the file ends the list or skips the entry.
    template <class Keep>
    std::vector<Entry> entries(std::uint64_t offset, Keep keep) const {
        std::vector<Entry> out;
        if (offset < 8 || offset > bytes.size() || bytes.size() - offset < 2) return out;
        const std::uint64_t declared = u16(offset);
        const std::uint64_t count =
            std::min<std::uint64_t>(declared, (bytes.size() - offset - 2) / 12);
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t at = offset + 2 + 12 * i;
            Entry e{u16(at), u16(at + 2), u32(at + 4), {}};
            const int size = type_size(e.type);
            if (size == 0 || !keep(e.tag, e.type)) continue;
            const std::uint64_t length = std::uint64_t{e.count} * static_cast<std::uint64_t>(size);
            if (length == 0 || length > kMaxExifBytes) continue;
            const std::uint64_t from = length <= 4 ? at + 8 : u32(at + 8);
            if (from > bytes.size() || length > bytes.size() - from) continue;
            e.value.assign(reinterpret_cast<const char*>(bytes.data() + from),
                           static_cast<std::size_t>(length));
            out.push_back(std::move(e));
        }
        std::sort(out.begin(), out.end(),
                  [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        return out;
    }
};

class BlockWriter {
  public:
    explicit BlockWriter(bool little_endian) : little_(little_endian) {
        out_ = little_ ? std::string("II*\0", 4) : std::string("MM\0*", 4);
        put32(8);
    }

    static std::uint64_t size_of(const std::vector<Entry>& ifd) {
        std::uint64_t size = 2 + 12 * ifd.size() + 4;
        for (const Entry& e : ifd)
            if (e.value.size() > 4) size += (e.value.size() + 1) / 2 * 2;
        return size;
    }

    // Writes a directory at the end of the block (where size_of said it
    // would go), its long values after it.
    void write(const std::vector<Entry>& ifd) {
        const std::uint64_t start = out_.size();
        std::uint64_t values = start + 2 + 12 * ifd.size() + 4;
        put16(static_cast<std::uint16_t>(ifd.size()));
        std::string tail;
        for (const Entry& e : ifd) {
            put16(e.tag);
            put16(e.type);
            put32(e.count);
            if (e.value.size() <= 4) {
                out_ += e.value;
                out_.append(4 - e.value.size(), '\0');
            } else {
                put32(static_cast<std::uint32_t>(values));
                tail += e.value;
                if (e.value.size() % 2) tail += '\0';
                values += (e.value.size() + 1) / 2 * 2;
            }
        }
        put32(0);  // no next directory
        out_ += tail;
    }

    Entry pointer(std::uint16_t tag, std::uint64_t offset) const {
        std::string value(4, '\0');
        for (int i = 0; i < 4; ++i) {
            const int shift = little_ ? 8 * i : 24 - 8 * i;
            value[static_cast<std::size_t>(i)] = static_cast<char>((offset >> shift) & 0xFF);
        }
        return Entry{tag, 4, 1, value};
    }

    Entry short_value(std::uint16_t tag, std::uint16_t v) const {
        std::string value(2, '\0');
        value[0] = static_cast<char>(little_ ? v & 0xFF : v >> 8);
        value[1] = static_cast<char>(little_ ? v >> 8 : v & 0xFF);
        return Entry{tag, 3, 1, value};
    }

    std::string take() { return std::move(out_); }

  private:
    void put16(std::uint16_t v) {
        out_ += static_cast<char>(little_ ? v & 0xFF : v >> 8);
        out_ += static_cast<char>(little_ ? v >> 8 : v & 0xFF);
    }
    void put32(std::uint32_t v) {
        put16(static_cast<std::uint16_t>(little_ ? v & 0xFFFF : v >> 16));
        put16(static_cast<std::uint16_t>(little_ ? v >> 16 : v & 0xFFFF));
    }

    bool little_;
    std::string out_;
};

bool descriptive_tag(std::uint16_t tag) {
    switch (tag) {
        case 270:  // ImageDescription
        case 271:  // Make
        case 272:  // Model
        case kOrientationTag:
        case 282:    // XResolution
        case 283:    // YResolution
        case 296:    // ResolutionUnit
        case 305:    // Software
        case 306:    // DateTime
        case 315:    // Artist
        case 33432:  // Copyright
            return true;
        default:
            return false;
    }
}

std::string assemble(bool little_endian, std::vector<Entry> ifd0, const std::vector<Entry>& exif,
                     const std::vector<Entry>& gps) {
    BlockWriter writer(little_endian);
    // The pointers first with a placeholder, so that IFD0's size is known.
    if (!exif.empty()) ifd0.push_back(writer.pointer(kExifPointer, 0));
    if (!gps.empty()) ifd0.push_back(writer.pointer(kGpsPointer, 0));
    std::sort(ifd0.begin(), ifd0.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    const std::uint64_t exif_at = 8 + BlockWriter::size_of(ifd0);
    const std::uint64_t gps_at = exif_at + (exif.empty() ? 0 : BlockWriter::size_of(exif));
    for (Entry& e : ifd0) {
        if (e.tag == kExifPointer) e = writer.pointer(kExifPointer, exif_at);
        if (e.tag == kGpsPointer) e = writer.pointer(kGpsPointer, gps_at);
    }
    writer.write(ifd0);
    if (!exif.empty()) writer.write(exif);
    if (!gps.empty()) writer.write(gps);
    return writer.take();
}

// Nothing when the page has none of these tags. The Orientation entry is
// libtiff's reading of the tag (one it refused is none), so the pixels are
// turned by exactly what the header reported.
std::string exif_of_page(TIFF* tif, std::span<const std::uint8_t> bytes,
                         std::optional<int> orientation) {
    const bool little = bytes[0] == 'I';
    const bool classic = (little ? bytes[2] : bytes[3]) == 42;
    BlockWriter writer(little);
    std::vector<Entry> ifd0, exif, gps;
    if (classic) {
        const ClassicTiff file{bytes, little};
        ifd0 = file.entries(file.u32(4), [](std::uint16_t tag, std::uint16_t) {
            return descriptive_tag(tag) && tag != kOrientationTag;
        });
        const auto sub_directory = [&](ttag_t tag) {
            std::uint64_t offset = 0;
            return TIFFGetField(tif, tag, &offset) ? offset : 0;
        };
        exif =
            file.entries(sub_directory(TIFFTAG_EXIFIFD), [](std::uint16_t tag, std::uint16_t type) {
                return tag != kInteropPointer && tag != kMakerNote && type != 13;
            });
        gps = file.entries(sub_directory(TIFFTAG_GPSIFD),
                           [](std::uint16_t, std::uint16_t type) { return type != 13; });
    }
    std::vector<Entry> orientation_only;
    if (orientation)
        orientation_only.push_back(
            writer.short_value(kOrientationTag, static_cast<std::uint16_t>(*orientation)));
    ifd0.insert(ifd0.end(), orientation_only.begin(), orientation_only.end());
    if (ifd0.empty() && exif.empty() && gps.empty()) return {};
    std::string block = assemble(little, ifd0, exif, gps);
    // Tags too long to travel: the orientation alone.
    if (block.size() > kMaxExifBytes)
        block =
            orientation_only.empty() ? std::string() : assemble(little, orientation_only, {}, {});
    return block;
}

void read_metadata(TIFF* tif, std::span<const std::uint8_t> bytes, const TiffPage& p,
                   RasterImage& image) {
    std::uint32_t size = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &data) && data && size > 0)
        image.metadata()["icc"] = std::string(static_cast<const char*>(data), size);
    size = 0;
    data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &size, &data) && data && size > 0)
        image.metadata()["xmp"] = std::string(static_cast<const char*>(data), size);
    std::string exif = exif_of_page(tif, bytes, p.orientation);
    if (!exif.empty()) image.metadata()["exif"] = std::move(exif);
}

// Pages after the first; reduced-resolution copies (thumbnails, previews)
// are no pages of their own. A damaged directory ends the count: the first
// page is what is converted, and it is complete.
int count_pages(TIFF* tif) {
    constexpr int kMostPagesCounted = 65535;
    int pages = 1;
    while (pages < kMostPagesCounted && TIFFReadDirectory(tif)) {
        std::uint32_t kind = 0;
        if (!TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &kind) || !(kind & FILETYPE_REDUCEDIMAGE))
            ++pages;
    }
    return pages;
}

}  // namespace

bool is_tiff_signature(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return false;
    const auto at = [&](std::size_t i) { return bytes[i]; };
    // Classic (42) and BigTIFF (43), in either byte order.
    if (at(0) == 'I' && at(1) == 'I') return (at(2) == 42 || at(2) == 43) && at(3) == 0;
    if (at(0) == 'M' && at(1) == 'M') return at(2) == 0 && (at(3) == 42 || at(3) == 43);
    return false;
}

ImagePtr decode_tiff(std::span<const std::uint8_t> bytes, const HeaderCallback& on_header) {
    MemorySource source{bytes};
    Messages messages;
    const TiffHandle tif = open_tiff(source, messages);
    const TiffPage page = read_page(tif.get(), messages);
    if (on_header) on_header(header_of(page, bytes.size()));

    ImagePtr image = RasterImage::create(page.layout, static_cast<int>(page.width),
                                         static_cast<int>(page.height));
    if (page.route == Route::Rgba) {
        read_rgba(tif.get(), page, messages, *image);
    } else {
        if (page.palette()) read_palette(tif.get(), page, messages, *image);
        if (page.tiled) {
            read_tiles(tif.get(), page, messages, *image);
        } else {
            read_strips(tif.get(), page, messages, *image);
        }
        if (page.associated_alpha) unpremultiply(*image);
    }
    read_metadata(tif.get(), bytes, page, *image);
    const int pages = count_pages(tif.get());
    if (pages > 1) image->metadata()["frames"] = std::to_string(pages);
    return image;
}

}  // namespace tarnwick::detail
