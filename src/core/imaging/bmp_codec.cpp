// SPDX-License-Identifier: GPL-3.0-or-later
// BMP (Windows and OS/2 bitmaps), our own reader: the format is a header and
// rows of samples, and a library would add a dependency for less code than
// its glue. Every size and offset comes from the file, so each is checked
// against the bytes there are before it is used, in 64-bit arithmetic.
//
// Read: 1, 2, 4 and 8-bit palette images ("P", the colour table's entries
// opaque), 16 and 32-bit with the default masks or BI_BITFIELDS (alpha where
// a mask names it: "RGBA"), 24-bit; rows bottom-up or top-down (a negative
// height); an embedded colour profile of a version 5 header kept raw as
// "icc". Refused with a clear error: run-length encoded bitmaps (BI_RLE4,
// BI_RLE8, OS/2's RLE24 and Huffman), embedded JPEG or PNG, CMYK bitmaps.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "core/imaging/codec_internal.h"
#include "core/vocabulary/errors.h"

namespace tarnwick::detail {

namespace {

constexpr std::size_t kFileHeaderSize = 14;

enum Compression : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitfields = 6,
};

// "MBED": the profile lies inside the file (version 5 headers).
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;

std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
           (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

[[noreturn]] void fail(const std::string& text) { throw InvalidValueError("BMP: " + text); }

// One colour's bits inside a pixel: where they start and how many there are.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;  // the largest value of the field; 0 for no field

    std::uint8_t scaled(std::uint32_t pixel) const {
        if (max == 0) return 0;
        const std::uint64_t v = (pixel & mask) >> shift;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

Channel channel_of(std::uint32_t mask, int bits_per_pixel) {
    Channel c;
    if (mask == 0) return c;
    if (bits_per_pixel < 32 && (mask >> bits_per_pixel) != 0)
        fail("a bit field mask reaches beyond the " + std::to_string(bits_per_pixel) +
             "-bit pixel");
    c.mask = mask;
    c.shift = std::countr_zero(mask);
    const std::uint32_t field = mask >> c.shift;
    // One run of ones: a field with holes has no meaning as a number.
    if ((field & (field + 1)) != 0) fail("a bit field mask is not contiguous");
    c.max = field;
    return c;
}

// Everything the header says, checked.
struct BmpLayout {
    int width = 0;
    int height = 0;  // rows
    bool top_down = false;
    int bits = 0;
    std::uint32_t compression = kRgb;
    bool palette_image = false;
    std::size_t palette_at = 0;
    std::size_t palette_entries = 0;
    std::size_t palette_entry_size = 4;
    Channel red, green, blue, alpha;
    std::size_t pixels_at = 0;
    std::uint64_t stride = 0;  // bytes a stored row, padded to 4
    std::uint64_t row_bytes = 0;
    std::size_t profile_at = 0;
    std::size_t profile_size = 0;

    PixelLayout layout() const {
        if (palette_image) return PixelLayout::Palette;
        return alpha.max != 0 ? PixelLayout::Rgba : PixelLayout::Rgb;
    }
};

BmpLayout read_layout(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kFileHeaderSize + 4 || bytes[0] != 'B' || bytes[1] != 'M')
        fail("truncated file header");
    BmpLayout b;
    const std::uint32_t pixels_at = le32(bytes, 10);
    const std::uint32_t header_size = le32(bytes, kFileHeaderSize);
    if (header_size < 12 || bytes.size() - kFileHeaderSize < header_size)
        fail("truncated bitmap header");
    const std::size_t h = kFileHeaderSize;

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t clr_used = 0;
    bool masks_in_header = false;
    if (header_size == 12) {
        // OS/2 1.x and Windows 2.x: 16-bit unsigned sides, 3-byte colour entries.
        width = le16(bytes, h + 4);
        height = le16(bytes, h + 6);
        b.bits = le16(bytes, h + 10);
        b.palette_entry_size = 3;
    } else if (header_size >= 16) {
        width = static_cast<std::int32_t>(le32(bytes, h + 4));
        height = static_cast<std::int32_t>(le32(bytes, h + 8));
        b.bits = le16(bytes, h + 14);
        if (header_size >= 20) b.compression = le32(bytes, h + 16);
        if (header_size >= 36) clr_used = le32(bytes, h + 32);
        masks_in_header = header_size >= 52;
    } else {
        fail("unknown bitmap header of " + std::to_string(header_size) + " bytes");
    }
    // OS/2 2.x headers (16 to 64 bytes, none of Windows' sizes) number their
    // compressions differently: 3 is Huffman coding there, 4 RLE24.
    const bool os2_v2 = header_size != 12 && header_size != 40 && header_size != 52 &&
                        header_size != 56 && header_size != 108 && header_size != 124;
    if (os2_v2 && b.compression != kRgb && b.compression != kRle8 && b.compression != kRle4)
        fail("OS/2 compression " + std::to_string(b.compression) + " is not supported");

    if (height < 0) {
        b.top_down = true;
        height = -height;
    }
    if (width <= 0) fail("invalid image width " + std::to_string(width));
    check_declared_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                        "BMP");
    b.width = static_cast<int>(width);
    b.height = static_cast<int>(height);

    switch (b.compression) {
        case kRgb:
        case kBitfields:
        case kAlphaBitfields:
            break;
        case kRle8:
        case kRle4:
            fail("run-length encoded bitmaps are not supported");
        case kJpeg:
        case kPng:
            fail("bitmaps holding a JPEG or PNG image are not supported");
        default:
            fail("compression " + std::to_string(b.compression) + " is not supported");
    }
    switch (b.bits) {
        case 1:
        case 2:
        case 4:
        case 8:
            if (b.compression != kRgb)
                fail("bit fields on a " + std::to_string(b.bits) + "-bit palette image");
            b.palette_image = true;
            break;
        case 16:
        case 24:
        case 32:
            break;
        default:
            fail(std::to_string(b.bits) + " bits per pixel are not supported");
    }
    if (b.bits == 24 && b.compression != kRgb) fail("bit fields on a 24-bit image");

    // The colour masks: after a 40-byte header for BI_BITFIELDS (three) and
    // BI_ALPHABITFIELDS (four), inside longer headers; the defaults for BI_RGB.
    std::size_t after_header = h + header_size;
    if (b.compression == kBitfields || b.compression == kAlphaBitfields) {
        const bool with_alpha_mask = b.compression == kAlphaBitfields || header_size >= 56;
        std::size_t masks_at = h + 40;
        if (!masks_in_header) {
            const std::size_t count = b.compression == kAlphaBitfields ? 4 : 3;
            if (bytes.size() < after_header + 4 * count) fail("truncated bit field masks");
            masks_at = after_header;
            after_header += 4 * count;
        }
        b.red = channel_of(le32(bytes, masks_at), b.bits);
        b.green = channel_of(le32(bytes, masks_at + 4), b.bits);
        b.blue = channel_of(le32(bytes, masks_at + 8), b.bits);
        if (with_alpha_mask) b.alpha = channel_of(le32(bytes, masks_at + 12), b.bits);
    } else if (b.bits == 16) {
        b.red = channel_of(0x7C00, 16);
        b.green = channel_of(0x03E0, 16);
        b.blue = channel_of(0x001F, 16);
    } else if (b.bits == 32) {
        // The fourth byte of BI_RGB is reserved: writers leave it 0 or fill it
        // with anything, so it is not alpha.
        b.red = channel_of(0x00FF0000, 32);
        b.green = channel_of(0x0000FF00, 32);
        b.blue = channel_of(0x000000FF, 32);
    }

    if (pixels_at < after_header || pixels_at > bytes.size())
        fail("pixel data offset " + std::to_string(pixels_at) + " lies outside the file");
    b.pixels_at = pixels_at;

    if (b.palette_image) {
        // The declared number of colours, or all the bit depth allows; never
        // more than the bytes between the header and the pixels hold.
        const std::size_t most = std::size_t{1} << b.bits;
        std::size_t declared = clr_used == 0 ? most : std::min<std::size_t>(clr_used, most);
        declared = std::min(declared, (b.pixels_at - after_header) / b.palette_entry_size);
        if (declared == 0) fail("the colour table is missing");
        b.palette_at = after_header;
        b.palette_entries = declared;
    }

    b.row_bytes =
        (static_cast<std::uint64_t>(b.width) * static_cast<std::uint64_t>(b.bits) + 7) / 8;
    b.stride = (b.row_bytes + 3) / 4 * 4;
    // The last row's padding is often left out.
    const std::uint64_t needed = b.stride * static_cast<std::uint64_t>(b.height - 1) + b.row_bytes;
    const std::uint64_t have = bytes.size() - b.pixels_at;
    if (have < needed)
        fail("truncated pixel data (" + std::to_string(have) + " of " + std::to_string(needed) +
             " bytes)");

    if (header_size >= 124 && le32(bytes, h + 56) == kProfileEmbedded) {
        // Offset from the start of the bitmap header. A profile outside the
        // file is left out: the pixels are still good.
        const std::uint64_t at = h + std::uint64_t{le32(bytes, h + 112)};
        const std::uint64_t size = le32(bytes, h + 116);
        if (size > 0 && at <= bytes.size() && size <= bytes.size() - at) {
            b.profile_at = static_cast<std::size_t>(at);
            b.profile_size = static_cast<std::size_t>(size);
        }
    }
    return b;
}

// Rows go straight from the file into the image; the file itself, held
// while they do, is as large as the pixels (larger than the image for 32
// bits a pixel, and for a palette image, which the resampler expands).
ImageHeader header_of(const BmpLayout& b, std::size_t file_bytes) {
    ImageHeader header;
    header.format = ImageFormat::Bmp;
    header.width = b.width;
    header.height = b.height;
    header.layout = b.layout();
    header.transparency = header.layout == PixelLayout::Rgba;
    header.decoder_bytes = file_bytes;
    return header;
}

void read_palette_rows(std::span<const std::uint8_t> bytes, const BmpLayout& b,
                       RasterImage& image) {
    auto& palette = image.palette();
    palette.resize(b.palette_entries);
    for (std::size_t i = 0; i < b.palette_entries; ++i) {
        const std::uint8_t* e = bytes.data() + b.palette_at + i * b.palette_entry_size;
        palette[i] = {e[2], e[1], e[0], 255};  // stored blue, green, red
    }
    const int per_byte = 8 / b.bits;
    const unsigned mask = (1u << b.bits) - 1;
    std::uint8_t highest = 0;
    for (int y = 0; y < b.height; ++y) {
        const int stored = b.top_down ? y : b.height - 1 - y;
        const std::uint8_t* src =
            bytes.data() + b.pixels_at + b.stride * static_cast<std::uint64_t>(stored);
        std::uint8_t* out = image.row(y);
        for (int x = 0; x < b.width; ++x) {
            const int shift = 8 - b.bits * (x % per_byte + 1);
            const auto index = static_cast<std::uint8_t>((src[x / per_byte] >> shift) & mask);
            out[x] = index;
            highest = std::max(highest, index);
        }
    }
    // An index beyond the table gets an entry (opaque black), as a PNG's
    // does, so no later step reads past the palette.
    if (highest >= palette.size()) palette.resize(std::size_t{highest} + 1, PaletteEntry{});
}

void read_colour_rows(std::span<const std::uint8_t> bytes, const BmpLayout& b, RasterImage& image) {
    const int channels = image.channels();
    for (int y = 0; y < b.height; ++y) {
        const int stored = b.top_down ? y : b.height - 1 - y;
        const std::uint8_t* src =
            bytes.data() + b.pixels_at + b.stride * static_cast<std::uint64_t>(stored);
        std::uint8_t* out = image.row(y);
        if (b.bits == 24) {
            for (int x = 0; x < b.width; ++x, src += 3, out += 3) {
                out[0] = src[2];
                out[1] = src[1];
                out[2] = src[0];
            }
            continue;
        }
        const int step = b.bits / 8;
        for (int x = 0; x < b.width; ++x, src += step, out += channels) {
            const std::uint32_t pixel = step == 2 ? le16({src, 2}, 0) : le32({src, 4}, 0);
            out[0] = b.red.scaled(pixel);
            out[1] = b.green.scaled(pixel);
            out[2] = b.blue.scaled(pixel);
            if (channels == 4) out[3] = b.alpha.scaled(pixel);
        }
    }
}

}  // namespace

bool is_bmp_signature(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kFileHeaderSize + 4 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    // "BM" alone starts many a text; the bitmap header's size must be one a
    // writer uses (Windows' 12, 40, 52, 56, 108, 124; OS/2's 16 to 64).
    const std::uint32_t size = le32(bytes, kFileHeaderSize);
    return size == 12 || size == 108 || size == 124 || (size >= 16 && size <= 64);
}

ImagePtr decode_bmp(std::span<const std::uint8_t> bytes, const HeaderCallback& on_header) {
    const BmpLayout b = read_layout(bytes);
    if (on_header) on_header(header_of(b, bytes.size()));
    ImagePtr image = RasterImage::create(b.layout(), b.width, b.height);
    if (b.palette_image) {
        read_palette_rows(bytes, b, *image);
    } else {
        read_colour_rows(bytes, b, *image);
    }
    if (b.profile_size > 0)
        image->metadata()["icc"] =
            std::string(reinterpret_cast<const char*>(bytes.data() + b.profile_at), b.profile_size);
    return image;
}

}  // namespace tarnwick::detail
