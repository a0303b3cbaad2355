// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/exif.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace {

constexpr std::uint16_t kOrientationTag = 274;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;

// Reads TIFF integers in the block's byte order; every offset is checked by
// the caller against the block's size.
struct TiffReader {
    std::string_view bytes;
    bool little_endian = true;

    std::uint16_t u16(std::size_t at) const {
        const auto b0 = static_cast<std::uint8_t>(bytes[at]);
        const auto b1 = static_cast<std::uint8_t>(bytes[at + 1]);
        return little_endian ? static_cast<std::uint16_t>(b0 | (b1 << 8))
                             : static_cast<std::uint16_t>((b0 << 8) | b1);
    }
    std::uint32_t u32(std::size_t at) const {
        const std::uint32_t a = u16(at);
        const std::uint32_t b = u16(at + 2);
        return little_endian ? (a | (b << 16)) : ((a << 16) | b);
    }
};

// The TIFF structure of an EXIF block (an "Exif\0\0" prefix dropped);
// nothing when its header is not TIFF's.
std::optional<TiffReader> tiff_of(std::string_view exif) {
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif.remove_prefix(6);
    if (exif.size() < 8) return std::nullopt;
    TiffReader tiff{exif};
    if (exif.substr(0, 2) == "II") {
        tiff.little_endian = true;
    } else if (exif.substr(0, 2) == "MM") {
        tiff.little_endian = false;
    } else {
        return std::nullopt;
    }
    if (tiff.u16(2) != 42) return std::nullopt;
    return tiff;
}

// Writes TIFF integers in the block's byte order.
void put_u16(std::string& bytes, std::size_t at, std::uint16_t value, bool little_endian) {
    const auto lo = static_cast<char>(value & 0xFF);
    const auto hi = static_cast<char>(value >> 8);
    bytes[at] = little_endian ? lo : hi;
    bytes[at + 1] = little_endian ? hi : lo;
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value, bool little_endian) {
    const auto high = static_cast<std::uint16_t>(value >> 16);
    const auto low = static_cast<std::uint16_t>(value & 0xFFFF);
    put_u16(bytes, at, little_endian ? low : high, little_endian);
    put_u16(bytes, at + 2, little_endian ? high : low, little_endian);
}

constexpr std::uint16_t kThumbnailOffsetTag = 0x0201;  // JPEGInterchangeFormat
constexpr std::uint16_t kThumbnailLengthTag = 0x0202;  // JPEGInterchangeFormatLength

}  // namespace

std::optional<std::string> exif_for_upright_output(std::string_view exif) {
    const std::optional<TiffReader> found = tiff_of(exif);
    if (!found) return std::nullopt;
    const TiffReader& tiff = *found;  // reads the block as given
    std::string out(tiff.bytes);      // and the copy takes the changes
    const std::uint64_t size = out.size();
    const std::uint64_t ifd0 = tiff.u32(4);
    // An IFD inside the header would be rewritten with it.
    if (ifd0 < 8 || ifd0 + 2 > size) return std::nullopt;
    const std::uint64_t count = tiff.u16(static_cast<std::size_t>(ifd0));
    const std::uint64_t next_at = ifd0 + 2 + 12 * count;
    if (next_at + 4 > size) return std::nullopt;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(ifd0 + 2 + 12 * i);
        if (tiff.u16(at) != kOrientationTag) continue;
        const std::uint16_t type = tiff.u16(at + 2);
        if (type == kTypeShort) put_u16(out, at + 8, 1, tiff.little_endian);
        if (type == kTypeLong) put_u32(out, at + 8, 1, tiff.little_endian);
    }

    // The thumbnail lives in the second IFD.
    // Hostile blocks can make the changed bytes part of other structures:
    // what goes out must read as upright, or it does not go out at all.
    const std::optional<int> before = read_exif_orientation(exif);
    const auto upright = [&]() -> std::optional<std::string> {
        const std::optional<int> after = read_exif_orientation(out);
        if ((after && *after != 1) || (before && after != 1)) return std::nullopt;
        return out;
    };
    const std::uint64_t ifd1 = tiff.u32(static_cast<std::size_t>(next_at));
    if (ifd1 == 0) return upright();
    put_u32(out, static_cast<std::size_t>(next_at), 0, tiff.little_endian);
    if (ifd1 + 2 > size) return upright();
    std::uint64_t thumbnail_at = 0, thumbnail_size = 0;
    const std::uint64_t count1 = tiff.u16(static_cast<std::size_t>(ifd1));
    for (std::uint64_t i = 0; i < count1; ++i) {
        const std::uint64_t entry = ifd1 + 2 + 12 * i;
        if (entry + 12 > size) break;
        const auto at = static_cast<std::size_t>(entry);
        if (tiff.u16(at) == kThumbnailOffsetTag) thumbnail_at = tiff.u32(at + 8);
        if (tiff.u16(at) == kThumbnailLengthTag) thumbnail_size = tiff.u32(at + 8);
    }
    // Cut only what nothing else can point into: the bytes from the
    // thumbnail's start when they end the block (within a little padding).
    if (thumbnail_at > next_at + 4 && thumbnail_size > 0 && thumbnail_at + thumbnail_size <= size &&
        size - (thumbnail_at + thumbnail_size) <= 16 && thumbnail_at > ifd1)
        out.resize(static_cast<std::size_t>(thumbnail_at));
    return upright();
}

std::optional<int> read_exif_orientation(std::string_view exif) {
    const std::optional<TiffReader> found = tiff_of(exif);
    if (!found) return std::nullopt;
    const TiffReader& tiff = *found;
    exif = tiff.bytes;

    const std::uint64_t ifd = tiff.u32(4);
    const std::uint64_t size = exif.size();
    if (ifd + 2 > size) return std::nullopt;
    const std::uint64_t count = tiff.u16(static_cast<std::size_t>(ifd));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = ifd + 2 + 12 * i;
        if (entry + 12 > size) return std::nullopt;
        const auto at = static_cast<std::size_t>(entry);
        if (tiff.u16(at) != kOrientationTag) continue;
        const std::uint16_t type = tiff.u16(at + 2);
        if (tiff.u32(at + 4) < 1) return std::nullopt;
        // The value sits in the entry itself (it fits in four bytes).
        if (type == kTypeShort) return static_cast<int>(tiff.u16(at + 8));
        if (type == kTypeLong) {
            const std::uint32_t value = tiff.u32(at + 8);
            return value <= 0xFFFF ? std::optional<int>(static_cast<int>(value)) : std::nullopt;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

ImagePtr apply_orientation(const RasterImage& image, int orientation) {
    if (orientation < 2 || orientation > 8) return image.copy();
    if (image.released()) throw InvalidValueError("Operation on a released image");

    const std::int64_t w = image.width();
    const std::int64_t h = image.height();
    const bool swaps = orientation >= 5;
    // Every output pixel is written below.
    auto out = RasterImage::create_for_overwrite(image.layout(), static_cast<int>(swaps ? h : w),
                                                 static_cast<int>(swaps ? w : h));
    out->palette() = image.palette();
    out->metadata() = image.metadata();
    if (const auto exif = out->metadata().find("exif"); exif != out->metadata().end()) {
        if (auto upright = exif_for_upright_output(exif->second)) {
            exif->second = std::move(*upright);
        } else {
            out->metadata().erase(exif);
        }
    }

    // Output pixel (x, y) comes from source (sx, sy) with
    //   sx = ax*x + bx*y + cx,  sy = ay*x + by*y + cy.
    std::int64_t ax = 0, bx = 0, cx = 0, ay = 0, by = 0, cy = 0;
    switch (orientation) {
        case 2:  // mirrored left to right
            ax = -1, cx = w - 1, by = 1;
            break;
        case 3:  // turned half way
            ax = -1, cx = w - 1, by = -1, cy = h - 1;
            break;
        case 4:  // mirrored top to bottom
            ax = 1, by = -1, cy = h - 1;
            break;
        case 5:  // transposed
            bx = 1, ay = 1;
            break;
        case 6:  // needs a quarter turn clockwise
            bx = 1, ay = -1, cy = h - 1;
            break;
        case 7:  // transversed
            bx = -1, cx = w - 1, ay = -1, cy = h - 1;
            break;
        default:  // 8: needs a quarter turn anticlockwise
            bx = -1, cx = w - 1, ay = 1;
            break;
    }
    const std::int64_t step_x = ay * w + ax;  // in source pixels, per output column
    const std::int64_t step_y = by * w + bx;  // per output row
    const std::int64_t origin = cy * w + cx;

    const int channels = image.channels();
    const std::uint8_t* src = image.data();
    const int out_w = out->width();
    const int out_h = out->height();
    // Tiles keep both the rows read and the rows written in cache for the
    // transposing orientations.
    constexpr int kTile = 64;
    for (int ty = 0; ty < out_h; ty += kTile) {
        const int y_end = ty + kTile < out_h ? ty + kTile : out_h;
        for (int tx = 0; tx < out_w; tx += kTile) {
            const int x_end = tx + kTile < out_w ? tx + kTile : out_w;
            for (int y = ty; y < y_end; ++y) {
                std::uint8_t* dst = out->row(y) + static_cast<std::size_t>(tx) * channels;
                std::int64_t from = origin + step_y * y + step_x * tx;
                for (int x = tx; x < x_end; ++x, from += step_x, dst += channels) {
                    std::memcpy(dst, src + from * channels, static_cast<std::size_t>(channels));
                }
            }
        }
    }
    return out;
}

}  // namespace tarnwick
