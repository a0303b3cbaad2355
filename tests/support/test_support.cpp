// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/platform/paths.h"

namespace tarnwick::test {

// Produces the folders, pixel images and image files that tests work on. Gradients, flat graphics
// and noise are drawn into a RasterImage, and encode_as turns such an image into file bytes. Where
// a test needs control over the container, PNG and WebP files are put together chunk by chunk, and
// Exif blocks are built as raw TIFF bytes to be spliced into a finished JPEG, PNG or WebP. Byte
// order differs on the way: PNG numbers are big-endian, RIFF numbers little-endian, and Exif can
// be either. Malformed input that a builder detects raises an exception.
TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() /
                             ("tarnwick-test-" + std::to_string(rd()) + "-" +
                              std::to_string(stamp % 100000) + "-" + std::to_string(counter++));
        std::error_code ec;
        // Returns false without an error when the folder already exists, so a name that is taken
        // leads to another attempt instead of two tests sharing a folder.
        if (fs::create_directory(candidate, ec)) {
            // Resolves links in the temporary path itself, so path() compares equal to paths that
            // other code has made canonical.
            path_ = fs::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // The file system calls here take an error_code, because an exception leaving a destructor
    // would end the program.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A separate code, so that one folder whose permissions cannot be changed does not end the
        // walk.
        std::error_code perm_ec;
        // The permissions change before the iterator steps into the folder, so it can then be
        // read. Links are left out because fs::permissions follows them and would change a folder
        // outside this one.
        if (it->is_directory(perm_ec) && !it->is_symlink(perm_ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, perm_ec);
    }
    // The walk visits what is inside the root but not the root itself, whose entries cannot be
    // removed without write permission on it.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers opening as
    // well as writing.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // The stream buffer iterator hands over raw bytes without skipping whitespace; an empty file
    // gives an empty vector.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const fs::path& path) {
    auto bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

fs::path corpus_folder() {
    const char* env = std::getenv("TARNWICK_CORPUS");
    // A variable that is set but empty counts as unset.
    if (env && *env) return path_from_utf8(env);
    return path_from_utf8(TARNWICK_SOURCE_DIR) / "corpus-cache";
}

ImagePtr make_gradient(PixelLayout layout, int width, int height) {
    auto image = RasterImage::create(layout, width, height);
    const int channels = image->channels();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image->row(y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = row + static_cast<std::size_t>(x) * channels;
            // Scales the column to 0..255 so that the last column reaches 255 at any width. A
            // width of 1 would divide by zero and gets 0 instead; rows do the same.
            const int fx = width > 1 ? x * 255 / (width - 1) : 0;
            const int fy = height > 1 ? y * 255 / (height - 1) : 0;
            for (int c = 0; c < channels; ++c) {
                // Each channel mixes the two ramps differently, so swapped channels or axes show
                // up. With fx = 100 and fy = 50 the first three channels are 250, 300 % 256 = 44
                // and 350 % 256 = 94.
                int v = (fx * (c + 1) + fy * (3 - c % 3)) % 256;
                px[c] = static_cast<std::uint8_t>(v);
            }
            const bool has_alpha = layout == PixelLayout::Rgba || layout == PixelLayout::GreyAlpha;
            // Replaces the mixed value with the plain horizontal ramp: transparent at the left
            // edge, opaque at the right when the image is wider than one pixel.
            if (has_alpha) px[channels - 1] = static_cast<std::uint8_t>(fx);
        }
    }
    // The pixels written above are indices here and can take any value from 0 to 255, so the
    // palette needs 256 entries. Entry 37 is (37, 218, 3), since 37 * 7 = 259 wraps to 3.
    if (layout == PixelLayout::Palette) {
        auto& palette = image->palette();
        palette.resize(256);
        for (int i = 0; i < 256; ++i)
            palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                          static_cast<std::uint8_t>((i * 7) % 256), 255};
    }
    return image;
}

ImagePtr make_flat_graphic(PixelLayout layout, int width, int height) {
    auto image = RasterImage::create(layout, width, height);
    const int channels = image->channels();
    const bool alpha = layout == PixelLayout::Rgba || layout == PixelLayout::GreyAlpha;
    // Centres are fractions of width and height, the radius a fraction of the shorter side, which
    // keeps discs round in any shape of image. In 200 x 100 the first disc has its centre at (60,
    // 40) and radius 22.
    struct Disc {
        double cx, cy, r;
        int colour[3];
    };
    const Disc discs[] = {{0.3, 0.4, 0.22, {220, 60, 40}},
                          {0.65, 0.55, 0.18, {40, 120, 210}},
                          {0.5, 0.75, 0.12, {250, 200, 30}}};
    const double scale = std::min(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = image->row(y);
        for (int x = 0; x < width; ++x) {
            // Panels: a light page, a grey side bar, a dark title bar.
            double c[3] = {246, 246, 242};
            if (x < width / 5) c[0] = c[1] = c[2] = 200;
            // Painted after the side bar, so the title bar covers the top of it.
            if (y < height / 8) {
                // A title bar shaded from left to right.
                const double t = static_cast<double>(x) / std::max(1, width - 1);
                c[0] = 40 + 30 * t, c[1] = 44 + 50 * t, c[2] = 52 + 90 * t;
            }
            // Text-like strokes on the page: a thin dark bar every 6 rows.
            if (x > width / 4 && x < width - 8 && y > height / 6 && y % 6 == 0 && (x / 7) % 5 != 4)
                c[0] = c[1] = c[2] = 30;
            double a = 255;
            for (const Disc& d : discs) {
                // Coverage from the distance to the edge: a soft rim three
                // pixels wide, every level of it.
                const double dx = x + 0.5 - d.cx * width;
                const double dy = y + 0.5 - d.cy * height;
                // Positive inside the disc, zero on its rim, negative outside; the 0.5 above
                // measures from pixel centres.
                const double edge = d.r * scale - std::sqrt(dx * dx + dy * dy);
                // An edge of 1.5 or more gives full cover, 0 gives one half, and -1.5 or less
                // gives none.
                const double cover = std::clamp(edge / 3 + 0.5, 0.0, 1.0);
                for (int k = 0; k < 3; ++k) c[k] = c[k] * (1 - cover) + d.colour[k] * cover;
                // Falls to 255 - 90 = 165 where a disc covers fully. The minimum keeps the more
                // transparent value where two discs overlap, while their colours are blended in
                // array order.
                if (alpha && cover > 0) a = std::min(a, 255 - 90 * cover);
            }
            // Cuts out the four corners last, overriding the discs. The colour is still written
            // below, so these pixels hold colour under zero alpha.
            if (alpha && (x < width / 10 || x >= width - width / 10) &&
                (y < height / 10 || y >= height - height / 10))
                a = 0;
            std::uint8_t* px = row + static_cast<std::size_t>(x) * channels;
            // Rounds to the nearest level where a bare cast would cut the fraction off. The
            // colours are blends of values within 0..255, so the result fits a byte.
            const auto level = [](double v) { return static_cast<std::uint8_t>(std::lround(v)); };
            if (layout == PixelLayout::Grey || layout == PixelLayout::GreyAlpha) {
                // The usual luma weights add up to 1, so grey stays within 0..255 too.
                px[0] = level(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
            } else {
                for (int k = 0; k < 3; ++k) px[k] = level(c[k]);
            }
            if (alpha) px[channels - 1] = level(a);
        }
    }
    return image;
}

ImagePtr make_noise(PixelLayout layout, int width, int height, unsigned seed) {
    auto image = RasterImage::create(layout, width, height);
    // The same seed repeats the same bytes with one standard library. The distribution's algorithm
    // is not fixed by the standard, so another library may give other bytes; do not compare
    // against stored values.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(0, 255);
    std::uint8_t* p = image->data();
    // Runs over the whole buffer, so an alpha channel gets noise as well.
    for (std::size_t i = 0; i < image->byte_size(); ++i)
        p[i] = static_cast<std::uint8_t>(sample(random));
    return image;
}

std::vector<std::uint8_t> encode_as(const RasterImage& image, const std::string& format,
                                    int quality) {
    // Names must match exactly, in capitals. The quality applies to JPEG and WebP and is ignored
    // for PNG.
    if (format == "JPEG") return encode_image(image, JpegEncodeOptions{.quality = quality});
    if (format == "WEBP")
        return encode_image(image, WebpEncodeOptions{.quality = static_cast<float>(quality)});
    if (format == "PNG") return encode_image(image, PngEncodeOptions{});
    throw std::invalid_argument("encode_as: no encoder for " + format);
}

void write_image(const fs::path& path, const std::string& format, int width, int height,
                 PixelLayout layout) {
    auto image = make_gradient(layout, width, height);
    write_file(path, encode_as(*image, format));
}

// ------------------------------------------------------------ crafted files

namespace {

void put_u32_be(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32_le(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Lowest byte first, as RIFF sizes need.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// WebP keeps canvas sizes, frame sizes, offsets and durations in three bytes; bits above the 24th
// are dropped.
void put_u24_le(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_u32_be(const std::vector<std::uint8_t>& in, std::size_t at) {
    // at() throws on input cut short. Each byte is widened before the shift, since a byte of 128
    // or more shifted by 24 would not fit a signed int.
    return (std::uint32_t{in.at(at)} << 24) | (std::uint32_t{in.at(at + 1)} << 16) |
           (std::uint32_t{in.at(at + 2)} << 8) | std::uint32_t{in.at(at + 3)};
}

std::uint32_t get_u32_le(const std::vector<std::uint8_t>& in, std::size_t at) {
    return std::uint32_t{in.at(at)} | (std::uint32_t{in.at(at + 1)} << 8) |
           (std::uint32_t{in.at(at + 2)} << 16) | (std::uint32_t{in.at(at + 3)} << 24);
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::vector<std::uint8_t> zlib_stored(const std::vector<std::uint8_t>& data) {
    // The zlib header: deflate with a 32 KB window, and check bits that make 0x7801 a multiple of
    // 31.
    std::vector<std::uint8_t> out = {0x78, 0x01};
    std::size_t pos = 0;
    // Runs at least once, so empty data still gets the one final block that a valid stream needs.
    do {
        // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465.
        const std::size_t n = std::min<std::size_t>(65535, data.size() - pos);
        const bool last = pos + n == data.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        // The length is repeated with its bits inverted; inflaters reject the block when the two
        // do not match.
        out.push_back(static_cast<std::uint8_t>(~n));
        out.push_back(static_cast<std::uint8_t>(~n >> 8));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                   data.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
    } while (pos < data.size());
    // Adler-32 of the uncompressed data. It is stored big-endian, unlike the block lengths above.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put_u32_be(out, (b << 16) | a);
    return out;
}

int png_channels(int color_type) {
    switch (color_type) {
        case 0:
        // A palette pixel is a single index, so it counts as one channel like grey.
        case 3:
            return 1;
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
    }
    throw std::invalid_argument("bad PNG colour type");
}

// Filter byte 0 and packed samples for the pixels (x0 + i*dx, y) of one row.
void append_png_row(std::vector<std::uint8_t>& out, const RawPng& png, int y, int x0, int dx) {
    const int channels = png_channels(png.color_type);
    out.push_back(0);
    // The accumulator starts anew with each row, because PNG rows begin on a byte boundary.
    std::uint32_t acc = 0;
    int bits = 0;
    for (int x = x0; x < png.width; x += dx) {
        for (int c = 0; c < channels; ++c) {
            // The samples hold the whole image row by row, with channels side by side, also when
            // interlaced; dx picks out the pixels of a pass. Too few samples make at() throw.
            const std::uint16_t v =
                png.samples.at((static_cast<std::size_t>(y) * png.width + x) * channels + c);
            if (png.bit_depth == 16) {
                out.push_back(static_cast<std::uint8_t>(v >> 8));
                out.push_back(static_cast<std::uint8_t>(v));
            } else if (png.bit_depth == 8) {
                out.push_back(static_cast<std::uint8_t>(v));
            } else {
                // Packs samples from the high bits down: at depth 4, 3 and then 10 give 0x3A.
                // Depths 1, 2 and 4 divide 8, so bits lands on 8 exactly.
                acc = (acc << png.bit_depth) | (v & ((1u << png.bit_depth) - 1));
                bits += png.bit_depth;
                if (bits == 8) {
                    out.push_back(static_cast<std::uint8_t>(acc));
                    acc = 0;
                    bits = 0;
                }
            }
        }
    }
    // Moves a partly filled last byte up to the high bits: the 1-bit samples 1, 0, 1 leave acc = 5
    // and are written as 0xA0.
    if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
}

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch. This is the bit-reversed CRC-32 that PNG uses.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

std::vector<std::uint8_t> png_chunk(std::string_view type,
                                    const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> out;
    put_u32_be(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), payload.begin(), payload.end());
    // The checksum covers type and payload but not the length, hence the skip of 4 bytes. The type
    // must have four characters for the layout to hold.
    put_u32_be(out, crc32(out.data() + 4, out.size() - 4));
    return out;
}

std::vector<std::uint8_t> make_raw_png(const RawPng& png) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto append = [&out](std::string_view type, const std::vector<std::uint8_t>& payload) {
        const auto chunk = png_chunk(type, payload);
        out.insert(out.end(), chunk.begin(), chunk.end());
    };
    // The header takes the fields as given, without checking them against each other or against
    // the samples, so a test can declare unusual combinations.
    std::vector<std::uint8_t> ihdr;
    put_u32_be(ihdr, static_cast<std::uint32_t>(png.width));
    put_u32_be(ihdr, static_cast<std::uint32_t>(png.height));
    ihdr.push_back(static_cast<std::uint8_t>(png.bit_depth));
    ihdr.push_back(static_cast<std::uint8_t>(png.color_type));
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(png.interlaced ? 1 : 0);
    append("IHDR", ihdr);
    for (const auto& [type, payload] : png.chunks_before_idat) append(type, payload);
    // PLTE has to come before tRNS, and both before IDAT.
    if (!png.plte.empty()) append("PLTE", png.plte);
    if (!png.trns.empty()) append("tRNS", png.trns);

    std::vector<std::uint8_t> raw;
    // Without samples the IDAT chunk holds a well-formed zlib stream of zero bytes.
    if (!png.samples.empty()) {
        if (!png.interlaced) {
            for (int y = 0; y < png.height; ++y) append_png_row(raw, png, y, 0, 1);
        } else {
            // The seven Adam7 passes, each as first x, first y, step in x, step in y.
            static constexpr int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                 {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                 {0, 1, 1, 2}};
            for (const auto& pass : passes) {
                // An empty pass contributes no bytes at all; without this, a pass starting right
                // of the image would still add filter bytes. A 3 x 3 image skips the second and
                // third passes, which start at x = 4 and y = 4.
                if (pass[0] >= png.width || pass[1] >= png.height) continue;  // empty pass
                for (int y = pass[1]; y < png.height; y += pass[3])
                    append_png_row(raw, png, y, pass[0], pass[2]);
            }
        }
    }
    append("IDAT", zlib_stored(raw));
    for (const auto& [type, payload] : png.chunks_after_idat) append(type, payload);
    append("IEND", {});
    return out;
}

// Builds the smallest useful block, 26 bytes: an 8-byte header and a directory with one entry. The
// orientation is not range-checked, so values outside 1..8 can be written. The "Exif" prefix that
// JPEG needs is left to jpeg_with_exif.
std::string exif_with_orientation(int orientation, bool big_endian) {
    std::vector<std::uint8_t> b;
    auto u16 = [&](unsigned v) {
        if (big_endian) {
            b.push_back(static_cast<std::uint8_t>(v >> 8));
            b.push_back(static_cast<std::uint8_t>(v));
        } else {
            b.push_back(static_cast<std::uint8_t>(v));
            b.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    };
    auto u32 = [&](std::uint32_t v) {
        if (big_endian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    b.push_back(big_endian ? 'M' : 'I');
    b.push_back(big_endian ? 'M' : 'I');
    u16(42);
    u32(8);    // IFD0 right after the header
    u16(1);    // one entry
    u16(274);  // Orientation
    u16(3);    // SHORT
    u32(1);    // one value
    // A SHORT sits in the first two bytes of the four-byte value field in either byte order, so
    // the padding follows it even in big-endian.
    u16(static_cast<unsigned>(orientation));
    u16(0);  // padding of the value field
    u32(0);  // no next IFD
    return std::string(b.begin(), b.end());
}

std::string camera_exif(int orientation, bool big_endian) {
    std::string b;
    auto u16 = [&](unsigned v) {
        const char hi = static_cast<char>((v >> 8) & 0xFF), lo = static_cast<char>(v & 0xFF);
        b += big_endian ? hi : lo;
        b += big_endian ? lo : hi;
    };
    auto u32 = [&](std::uint32_t v) {
        u16(big_endian ? v >> 16 : v & 0xFFFF);
        u16(big_endian ? v & 0xFFFF : v >> 16);
    };
    // For type 3 the value is stored in the entry itself; the text entries pass an offset from the
    // start of the block instead, as text longer than four bytes does not fit.
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    };
    b += big_endian ? "MM" : "II";
    u16(42);
    u32(8);
    // IFD0 at 8: 3 entries, ends at 50; Make at 50 (12), DateTime at 62 (20).
    u16(3);
    entry(0x010F, 2, 12, 50);
    entry(274, 3, 1, static_cast<std::uint32_t>(orientation));
    entry(0x0132, 2, 20, 62);
    // 62 + 20: the second directory starts where the date text ends. Changing the length of either
    // text moves this and the offsets after it.
    u32(82);  // IFD1
    // The explicit length keeps the closing NUL, which counts towards the 12 bytes declared;
    // appending the bare literal would stop before it.
    b.append("TarnwickCam\0", 12);
    b.append("2024:05:17 10:30:00\0", 20);
    // IFD1 at 82: the thumbnail's place and size; ends at 112.
    u16(2);
    // kExifThumbnailOffset has to equal 112, the end of this directory, for the entry to point at
    // the bytes appended last.
    entry(0x0201, 4, 1, static_cast<std::uint32_t>(kExifThumbnailOffset));
    entry(0x0202, 4, 1, 40);
    u32(0);
    // The 2 + 36 + 2 bytes make up the 40 declared above. They have JPEG start and end markers
    // around filler, not a picture that can be decoded.
    b += "\xFF\xD8";
    b.append(36, '\x55');
    b += "\xFF\xD9";
    return b;
}

std::vector<std::uint8_t> jpeg_with_exif(const std::vector<std::uint8_t>& jpeg,
                                         std::string_view exif) {
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        throw std::invalid_argument("not a JPEG");
    // The segment length counts its own two bytes and the 6-byte "Exif" identifier, but not the
    // marker. A 26-byte block gives 34. The field has 16 bits, so exif may be at most 65527 bytes.
    const std::size_t length = 2 + 6 + exif.size();
    std::vector<std::uint8_t> out = {0xFF,
                                     0xD8,
                                     0xFF,
                                     0xE1,
                                     static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length),
                                     'E',
                                     'x',
                                     'i',
                                     'f',
                                     0,
                                     0};
    // One allocation for the whole file (growing from the 12 header bytes,
    // GCC 12 at -O3 warns of an out-of-bounds copy that cannot happen).
    out.reserve(out.size() + exif.size() + (jpeg.size() - 2));
    out.insert(out.end(), exif.begin(), exif.end());
    // Skips the start marker, which out already has; the new segment thus comes before the
    // segments of the original.
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

std::vector<std::uint8_t> png_with_exif(const std::vector<std::uint8_t>& png, std::string_view exif,
                                        bool after_image_data) {
    const auto chunk = png_chunk("eXIf", std::vector<std::uint8_t>(exif.begin(), exif.end()));
    // The PNG signature; the walk over the chunks starts right behind it.
    std::vector<std::uint8_t> out(png.begin(), png.begin() + 8);
    bool inserted = false;
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        // Length, type and checksum take 12 bytes around the payload.
        const std::size_t total = 12 + get_u32_be(png, pos);
        const std::string type(png.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                               png.begin() + static_cast<std::ptrdiff_t>(pos + 8));
        const bool here = after_image_data ? type == "IEND" : type == "IDAT";
        // Image data may be split over several IDAT chunks; the flag puts eXIf before the first
        // one only.
        if (here && !inserted) {
            out.insert(out.end(), chunk.begin(), chunk.end());
            inserted = true;
        }
        out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(pos),
                   png.begin() + static_cast<std::ptrdiff_t>(pos + total));
        pos += total;
    }
    if (!inserted) throw std::invalid_argument("no place for eXIf in this PNG");
    return out;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> webp_chunks(
    const std::vector<std::uint8_t>& webp) {
    if (webp.size() < 12 || std::string(webp.begin(), webp.begin() + 4) != "RIFF")
        throw std::invalid_argument("not a WebP file");
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks;
    for (std::size_t pos = 12; pos + 8 <= webp.size();) {
        const std::size_t size = get_u32_le(webp, pos + 4);
        const auto begin = webp.begin() + static_cast<std::ptrdiff_t>(pos + 8);
        // A chunk that claims more bytes than the file has is refused before its payload is
        // copied.
        if (pos + 8 + size > webp.size()) throw std::invalid_argument("damaged WebP chunk");
        chunks.emplace_back(
            std::string(webp.begin() + static_cast<std::ptrdiff_t>(pos),
                        webp.begin() + static_cast<std::ptrdiff_t>(pos + 4)),
            std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(size)));
        // RIFF pads odd payloads with a byte that the size leaves out: a 5-byte payload moves on
        // by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return chunks;
}

namespace {

void append_riff_chunk(std::vector<std::uint8_t>& out, const std::string& type,
                       const std::vector<std::uint8_t>& payload) {
    out.insert(out.end(), type.begin(), type.end());
    put_u32_le(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    // The counterpart of the step in webp_chunks: the pad byte is written but not counted in the
    // size.
    if (payload.size() & 1) out.push_back(0);
}

std::vector<std::uint8_t> vp8x_payload(std::uint8_t flags, int width, int height) {
    std::vector<std::uint8_t> p = {flags, 0, 0, 0};
    // Sizes are stored less one, so a width of 1 is written as 0, and neither side may be 0.
    put_u24_le(p, static_cast<std::uint32_t>(width - 1));
    put_u24_le(p, static_cast<std::uint32_t>(height - 1));
    return p;
}

// Feature bits in the first byte of a VP8X payload.
constexpr std::uint8_t kVp8xAlpha = 0x10;
constexpr std::uint8_t kVp8xExif = 0x08;
constexpr std::uint8_t kVp8xAnimation = 0x02;

}  // namespace

std::vector<std::uint8_t> webp_from_chunks(
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& chunks) {
    std::vector<std::uint8_t> body;
    for (const auto& [type, payload] : chunks) append_riff_chunk(body, type, payload);
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own 8-byte header but counts the four letters of "WEBP".
    put_u32_le(out, static_cast<std::uint32_t>(4 + body.size()));
    out.insert(out.end(), {'W', 'E', 'B', 'P'});
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::pair<int, int> webp_bitstream_size(const std::vector<std::uint8_t>& webp) {
    for (const auto& [type, p] : webp_chunks(webp)) {
        if (type == "VP8 " && p.size() >= 10) {
            // Lossy data has a 3-byte frame tag and a 3-byte start code before the sizes. The mask
            // keeps 14 bits, since the top two hold a scaling hint.
            return {(p[6] | (p[7] << 8)) & 0x3FFF, (p[8] | (p[9] << 8)) & 0x3FFF};
        }
        if (type == "VP8L" && p.size() >= 5) {
            // Behind a signature byte, lossless data packs width - 1 and height - 1 in 14 bits
            // each. A 100 x 50 image has 99 in the low bits and 49 above them.
            const std::uint32_t bits =
                p[1] | (p[2] << 8) | (p[3] << 16) | (std::uint32_t{p[4]} << 24);
            return {static_cast<int>(bits & 0x3FFF) + 1,
                    static_cast<int>((bits >> 14) & 0x3FFF) + 1};
        }
    }
    // Also reached for an animated file, whose bitstreams lie inside ANMF chunks that this loop
    // does not open.
    throw std::invalid_argument("no VP8/VP8L bitstream");
}

std::vector<std::uint8_t> webp_with_exif(const std::vector<std::uint8_t>& webp,
                                         std::string_view exif) {
    auto chunks = webp_chunks(webp);
    if (chunks.front().first == "VP8X") {
        // Readers learn of metadata from this flag, so it is set along with adding the chunk; the
        // other flags stay as they are.
        chunks.front().second[0] |= kVp8xExif;
    } else {
        // A simple file has no VP8X chunk to state the canvas size, so it is taken from the
        // bitstream. The new chunk must come first.
        const auto [width, height] = webp_bitstream_size(webp);
        chunks.insert(chunks.begin(), {"VP8X", vp8x_payload(kVp8xExif, width, height)});
    }
    chunks.emplace_back("EXIF", std::vector<std::uint8_t>(exif.begin(), exif.end()));
    return webp_from_chunks(chunks);
}

std::vector<std::uint8_t> make_animated_webp(const std::vector<std::vector<std::uint8_t>>& frames,
                                             int canvas_width, int canvas_height, int x, int y) {
    std::uint8_t flags = kVp8xAnimation;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks;
    // Holds the first place for now: the alpha flag is known after the frames have been read, and
    // the payload is filled in at the end.
    chunks.emplace_back("VP8X", std::vector<std::uint8_t>{});
    chunks.emplace_back("ANIM", std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0});  // loop forever
    for (const auto& frame : frames) {
        const auto [width, height] = webp_bitstream_size(frame);
        std::vector<std::uint8_t> anmf;
        // Offsets are stored in units of two pixels, so an odd x of 5 is written as 2 and places
        // the frame at 4. The same position serves each frame.
        put_u24_le(anmf, static_cast<std::uint32_t>(x / 2));
        put_u24_le(anmf, static_cast<std::uint32_t>(y / 2));
        put_u24_le(anmf, static_cast<std::uint32_t>(width - 1));
        put_u24_le(anmf, static_cast<std::uint32_t>(height - 1));
        put_u24_le(anmf, 100);  // duration in ms
        anmf.push_back(0x02);   // do not blend, do not dispose
        for (const auto& [type, payload] : webp_chunks(frame)) {
            // A frame holds its image chunks directly; the canvas is described once, by the VP8X
            // chunk of the whole file.
            if (type == "VP8X") continue;
            // One such frame is enough to set the flag for the whole animation.
            if (type == "ALPH" || type == "VP8L") flags |= kVp8xAlpha;
            append_riff_chunk(anmf, type, payload);
        }
        chunks.emplace_back("ANMF", std::move(anmf));
    }
    chunks.front().second = vp8x_payload(flags, canvas_width, canvas_height);
    return webp_from_chunks(chunks);
}

void expect_symlinks_refused() {
    TempDir dir;
    test::write_file(dir / "target.jpg", std::string_view("x"));
    std::error_code ec;
    fs::create_symlink(dir / "target.jpg", dir / "link.jpg", ec);
    // The test passes while making the link fails, and fails as soon as it works. The target
    // exists, so a missing target is not the cause of an error.
    EXPECT_TRUE(ec) << "this toolchain makes symbolic links now: let the link tests run here";
}

#ifdef _WIN32
namespace {
// Quotes one argument by the rules Windows programs commonly use to split a command line. The
// quotes are added in any case, so empty arguments and ones with spaces stay whole.
std::wstring argument_quoted(const std::wstring& arg) {
    std::wstring q = L"\"";
    // Counts a run of backslashes until the next character shows what it means: in a\b it stays
    // single, while one backslash before a quote becomes three, two for itself and one for the
    // quote.
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    q.append(2 * backslashes, L'\\');  // before the closing quote
    return q + L"\"";
}
}  // namespace

std::wstring windows_command_line(const fs::path& program, const std::vector<std::string>& args) {
    std::wstring command = argument_quoted(program.wstring());
    // Arguments are taken as UTF-8 and widened by way of a path, so names outside the ANSI code
    // page survive.
    for (const auto& a : args) command += L" " + argument_quoted(path_from_utf8(a).wstring());
    return command;
}
#endif

}  // namespace tarnwick::test
