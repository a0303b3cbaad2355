// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/format_fixtures.h"

#include <gif_lib.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace tarnwick::test {

namespace {

// Low byte first whatever the host's byte order; bits above the sixteenth are dropped without an
// error.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
// Low half first, so the four bytes come out little-endian. A negative number cast to unsigned
// keeps its two's complement bytes.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Scales `v` from 0..255 to the range of the mask's field, rounding to the nearest, and moves it
// into place. With mask 0x7C00 the shift is 10 and the maximum 31, so 200 gives (200 * 31 + 127) /
// 255 = 24, stored as 0x6000. The mask's set bits must be contiguous. The product is 64 bits wide
// because a wide field would overflow 32. A zero mask has no field and must return early: its
// shift would be 32, which is undefined.
std::uint32_t field_of(std::uint8_t v, std::uint32_t mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const std::uint32_t max = mask >> shift;
    return static_cast<std::uint32_t>((std::uint64_t{v} * max + 127) / 255) << shift;
}

}  // namespace

// ------------------------------------------------------------------ BMP

std::uint8_t bmp_field_round_trip(std::uint8_t v, std::uint32_t mask) {
    // An absent field reads as 0; this also keeps the division below from dividing by zero.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const std::uint64_t max = mask >> shift;
    const std::uint64_t field = field_of(v, mask) >> shift;
    // The field widened back to 0..255, rounded to the nearest. Following 200 through a 5-bit
    // field: it is stored as 24 and returns as (24 * 255 + 15) / 31 = 197. An 8-bit field returns
    // `v` unchanged.
    return static_cast<std::uint8_t>((field * 255 + max / 2) / max);
}

// Writes the parts in file order: file header, info header, masks, palette, rows, profile. The
// pixel offset is computed beforehand from the sizes of the parts before it, so a change to what
// is written there must be matched in `palette_at` or `pixels_at`. The file size and the profile's
// offset are patched in once the bytes exist.
std::vector<std::uint8_t> bmp_of(const RasterImage& image, const BmpOptions& o) {
    const bool palette = o.bits <= 8;
    if (palette != (image.layout() == PixelLayout::Palette))
        throw std::invalid_argument("bmp_of: a palette image for up to 8 bits, colour above");
    // The 12-byte header has 16-bit dimensions, no compression or colour count fields, and palette
    // entries of three bytes instead of four.
    const bool core = o.header_size == 12;
    // A copy, so that the defaults below can replace the caller's masks when the compression is
    // Rgb. Their alpha mask is 0, which makes `field_of` drop any alpha.
    std::array<std::uint32_t, 4> masks = o.masks;
    if (o.compression == BmpCompression::Rgb) {
        if (o.bits == 16) masks = {0x7C00, 0x03E0, 0x001F, 0};
        if (o.bits == 32) masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    }
    // Only a 40-byte header is followed by separate masks; from 52 bytes on they are part of the
    // header itself.
    const bool masks_after_header = o.compression != BmpCompression::Rgb && o.header_size == 40;
    const std::size_t mask_bytes =
        masks_after_header ? (o.compression == BmpCompression::AlphaBitfields ? 16 : 12) : 0;
    const std::size_t entry_size = core ? 3 : 4;
    const std::size_t colours = palette ? image.palette().size() : 0;
    const std::size_t palette_at = 14 + static_cast<std::size_t>(o.header_size) + mask_bytes;
    const std::size_t pixels_at = palette_at + colours * entry_size;
    // Bits rounded up to whole bytes, then to a multiple of four. Ten pixels of 1 bit need 2 bytes
    // and a stride of 4; five pixels of 24 bits need 15 and a stride of 16.
    const std::size_t row_bytes = (static_cast<std::size_t>(image.width()) * o.bits + 7) / 8;
    const std::size_t stride = (row_bytes + 3) / 4 * 4;

    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    put32(out, 0);  // the file size, filled in at the end
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(pixels_at));
    put32(out, static_cast<std::uint32_t>(o.header_size));
    if (core) {
        put16(out, static_cast<std::uint32_t>(image.width()));
        put16(out, static_cast<std::uint32_t>(image.height()));
        put16(out, 1);
        put16(out, static_cast<std::uint32_t>(o.bits));
    } else {
        put32(out, static_cast<std::uint32_t>(image.width()));
        // A negative height is how the format marks rows stored top to bottom; the row loop below
        // follows the same option.
        put32(out, static_cast<std::uint32_t>(o.top_down ? -image.height() : image.height()));
        put16(out, 1);
        put16(out, static_cast<std::uint32_t>(o.bits));
        put32(out, static_cast<std::uint32_t>(o.compression));
        // Counts full strides, also when the last row's padding is left out.
        put32(out, static_cast<std::uint32_t>(stride * image.height()));
        put32(out, 2835);  // 72 dpi
        put32(out, 2835);
        // An explicit count changes only this field: the table written below and the pixel offset
        // still follow the image's palette, so the header can be made to disagree with them.
        put32(out, o.colours_used ? o.colours_used : static_cast<std::uint32_t>(colours));
        put32(out, 0);
        // Three masks from 52 bytes, the alpha mask too from 56. They are written for Rgb as well,
        // with the defaults chosen above.
        if (o.header_size >= 52) {
            for (int i = 0; i < (o.header_size >= 56 ? 4 : 3); ++i)
                put32(out, masks[static_cast<std::size_t>(i)]);
        }
        if (o.header_size >= 108) {
            // sRGB unless a profile is embedded, then the end points and gammas.
            put32(out, o.icc.empty() ? 0x73524742 : 0x4D424544);
            for (int i = 0; i < 12; ++i) put32(out, 0);
        }
        // These four words complete the 124 bytes. The offset is the second of them, at byte 112
        // of the info header, where the patch near the end puts it.
        if (o.header_size >= 124) {
            put32(out, 4);  // LCS_GM_IMAGES
            put32(out, 0);  // the profile's offset, filled in below
            put32(out, static_cast<std::uint32_t>(o.icc.size()));
            put32(out, 0);
        }
        while (out.size() < 14 + static_cast<std::size_t>(o.header_size)) out.push_back(0);
    }
    if (masks_after_header) {
        for (std::size_t i = 0; i < mask_bytes / 4; ++i) put32(out, masks[i]);
    }
    // Entries are stored blue, green, red. For a colour image the loop runs over an empty vector
    // and writes nothing.
    for (const PaletteEntry& e : palette ? image.palette() : std::vector<PaletteEntry>{}) {
        out.push_back(e.b);
        out.push_back(e.g);
        out.push_back(e.r);
        if (!core) out.push_back(0);
    }
    for (int r = 0; r < image.height(); ++r) {
        // Without `top_down` the bottom row comes first: for a height of 3, r = 0, 1, 2 reads rows
        // 2, 1, 0.
        const int y = o.top_down ? r : image.height() - 1 - r;
        const std::uint8_t* px = image.row(y);
        // Zeroed at full stride, so the padding is zero and palette indices can be ORed into
        // place.
        std::vector<std::uint8_t> row(stride, 0);
        for (int x = 0; x < image.width(); ++x) {
            if (palette) {
                const int per_byte = 8 / o.bits;
                // The leftmost pixel takes the highest bits. With 4 bits, x = 0 shifts by 4 and x
                // = 1 by 0; with 8 bits the shift is always 0. An index too large for its width
                // would spill into its neighbour's bits or be cut off.
                const int shift = 8 - o.bits * (x % per_byte + 1);
                row[static_cast<std::size_t>(x / per_byte)] |=
                    static_cast<std::uint8_t>(px[x] << shift);
            } else if (o.bits == 24) {
                const std::uint8_t* p = px + 3 * x;
                row[3 * x] = p[2];
                row[3 * x + 1] = p[1];
                row[3 * x + 2] = p[0];
            } else {
                const int channels = image.channels();
                const std::uint8_t* p = px + channels * x;
                // The fields are ORed into one word, which relies on masks that do not overlap.
                std::uint32_t v =
                    field_of(p[0], masks[0]) | field_of(p[1], masks[1]) | field_of(p[2], masks[2]);
                if (channels == 4) v |= field_of(p[3], masks[3]);
                // The default masks cover only the low 24 bits, leaving the top byte free for the
                // value the test chooses.
                if (o.compression == BmpCompression::Rgb && o.bits == 32)
                    v |= o.reserved_byte << 24;
                // Two or four bytes a pixel, low byte first.
                for (int b = 0; b < o.bits / 8; ++b)
                    row[static_cast<std::size_t>(x * (o.bits / 8) + b)] =
                        static_cast<std::uint8_t>(v >> (8 * b));
            }
        }
        const bool last = r == image.height() - 1;
        out.insert(
            out.end(), row.begin(),
            row.begin() + static_cast<long>(last && o.omit_last_padding ? row_bytes : stride));
    }
    if (!o.icc.empty()) {
        // The profile's offset counts from the start of the info header, not of the file, hence
        // the 14 taken off. It must be read before the profile is appended. A profile needs the
        // 124-byte header: in a shorter one byte 112 lies outside the header and the patch would
        // overwrite other data.
        const std::size_t at = out.size() - 14;
        for (int i = 0; i < 4; ++i)
            out[14 + 112 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(at >> (8 * i));
        out.insert(out.end(), o.icc.begin(), o.icc.end());
    }
    // Taken last, so that the size includes the profile.
    const auto size = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    return out;
}

// ------------------------------------------------------------------ GIF

namespace {

// giflib's output callback. `UserData` is the vector handed to `EGifOpen`, and returning the full
// length reports that everything was written.
int write_to_vector(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

struct MapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColourMap = std::unique_ptr<ColorMapObject, MapDeleter>;

// An empty list gives a null map, which giflib takes as "no table" for the screen or a frame.
// `GifMakeMapObject` refuses a count that is not a power of two, which becomes the exception here.
ColourMap colour_map(const std::vector<std::array<std::uint8_t, 3>>& colours) {
    if (colours.empty()) return nullptr;
    std::vector<GifColorType> entries;
    for (const auto& c : colours) entries.push_back({c[0], c[1], c[2]});
    ColourMap map(GifMakeMapObject(static_cast<int>(entries.size()), entries.data()));
    if (!map) throw std::invalid_argument("gif_file: a colour table of a power of two entries");
    return map;
}

}  // namespace

// Drives the encoder in the order the format demands: version, screen, then for each frame its
// control extension, its descriptor and its lines. The bytes gather in `out` through the callback
// and are complete only after the close.
std::vector<std::uint8_t> gif_file(const GifFixture& fixture) {
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write_to_vector, &error);
    if (!gif) throw std::runtime_error(GifErrorString(error));
    // The message is copied before the close, since closing frees `gif` and with it the error
    // code.
    const auto check = [&](int status) {
        if (status == GIF_ERROR) {
            const std::string text = GifErrorString(gif->Error);
            EGifCloseFile(gif, &error);
            throw std::runtime_error("giflib: " + text);
        }
    };
    EGifSetGifVersion(gif, true);
    const ColourMap global = colour_map(fixture.global_colours);
    check(EGifPutScreenDesc(gif, fixture.screen_width, fixture.screen_height, 8, 0, global.get()));
    for (const GifFrameFixture& f : fixture.frames) {
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSAL_UNSPECIFIED;
        control.DelayTime = 10;
        // -1 is giflib's value for no transparent colour, so the fixture's default passes straight
        // through.
        control.TransparentColor = f.transparent;
        GifByteType extension[4];
        const std::size_t length = EGifGCBToExtension(&control, extension);
        // A graphics control extension applies to the image that follows it, so it must be written
        // before the descriptor.
        check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension));
        const ColourMap local = colour_map(f.local_colours);
        // giflib's encoder forgets, without freeing it, the copy of the last
        // frame's table when a frame has none.
        if (!local && gif->Image.ColorMap) {
            GifFreeMapObject(gif->Image.ColorMap);
            // Cleared so that `gif` keeps no pointer to the freed table.
            gif->Image.ColorMap = nullptr;
        }
        check(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local.get()));
        // giflib writes lines in the order they arrive, so the interlacing has to be done here.
        // For a height of 10 the four passes give 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        std::vector<int> order;
        if (f.interlaced) {
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = start; y < f.height; y += step) order.push_back(y);
        } else {
            for (int y = 0; y < f.height; ++y) order.push_back(y);
        }
        for (const int y : order) {
            // A copy, because `EGifPutLine` takes a buffer it may modify. `indices` must hold
            // width x height entries.
            std::vector<GifPixelType> line(f.indices.begin() + static_cast<long>(y) * f.width,
                                           f.indices.begin() + static_cast<long>(y + 1) * f.width);
            check(EGifPutLine(gif, line.data(), f.width));
        }
    }
    // Closing writes the trailer and frees `gif`, so it has to come before `out` is returned, and
    // its failure means an incomplete file.
    if (EGifCloseFile(gif, &error) == GIF_ERROR)
        throw std::runtime_error(std::string("giflib: ") + GifErrorString(error));
    return out;
}

// ------------------------------------------------------------------ TIFF

namespace {

// Stands in for a file behind libtiff's callbacks. Reads, writes and seeks share the one position,
// as with a file descriptor.
struct MemoryFile {
    std::vector<std::uint8_t> data;
    std::uint64_t position = 0;
};

// Gives fewer bytes than asked near the end and 0 at or past it, like a file.
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (f->position >= f->data.size()) return 0;
    const auto n =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->data.size() - f->position);
    std::memcpy(buf, f->data.data() + f->position, n);
    f->position += n;
    return static_cast<tmsize_t>(n);
}
// Grows the data only when the write ends past it. Writing over earlier bytes leaves the rest
// alone, which libtiff needs to go back and link directories; a gap left by a seek is filled with
// zeros.
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    const auto end = f->position + static_cast<std::uint64_t>(size);
    if (end > f->data.size()) f->data.resize(end);
    std::memcpy(f->data.data() + f->position, buf, static_cast<std::size_t>(size));
    f->position = end;
    return size;
}
// The offset is unsigned, so a negative relative seek arrives wrapped and the addition wraps back
// to the right place. Seeking past the end does not grow the data; the next write does.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    if (whence == SEEK_SET) f->position = off;
    if (whence == SEEK_CUR) f->position += off;
    if (whence == SEEK_END) f->position = f->data.size() + off;
    return f->position;
}
// Nothing to release: the `MemoryFile` belongs to `tiff_file`, which reads its data after the
// close.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }
// Returning 0 says that mapping is not available, so libtiff falls back on `mem_read`.
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

// Packs samples of `bits` bits (MSB first) or stores them as host-order
// 16-bit words, as libtiff expects a row or a tile row.
void pack(const std::vector<std::uint16_t>& samples, int bits, std::vector<std::uint8_t>& out) {
    // Host order is right even for a big-endian file: libtiff swaps the words itself when writing.
    if (bits == 16) {
        out.resize(samples.size() * 2);
        std::memcpy(out.data(), samples.data(), out.size());
        return;
    }
    if (bits == 8) {
        out.assign(samples.begin(), samples.end());
        return;
    }
    // Zeroed because bits are only ever set below. Three 4-bit samples A, B, C take (12 + 7) / 8 =
    // 2 bytes: 0xAB, 0xC0. As callers pack one row at a time, each row starts on a byte boundary.
    out.assign((samples.size() * static_cast<std::size_t>(bits) + 7) / 8, 0);
    for (std::size_t i = 0; i < samples.size(); ++i)
        for (int b = 0; b < bits; ++b)
            if ((samples[i] >> (bits - 1 - b)) & 1) {
                // Bit position counted from the start of the row: the first bit of the second
                // 4-bit sample is bit 4, which sets 0x08 in byte 0.
                const std::size_t bit =
                    i * static_cast<std::size_t>(bits) + static_cast<std::size_t>(b);
                out[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
            }
}

// Writes one directory: the tags first, then the pixels as tiles or strips, then the directory
// itself. Size and data are parameters because the reduced pages share every other setting with
// the first.
void write_page(TIFF* tif, const TiffFixture& s, int width, int height,
                const std::vector<std::uint16_t>& data, bool reduced) {
    const auto fail = [](const char* what) {
        throw std::runtime_error(std::string("libtiff: ") + what);
    };
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(s.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(s.samples));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // Must precede the JPEG and predictor tags below: libtiff knows those only once the codec that
    // defines them is selected.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(s.compression));
    if (reduced) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    // The file is tagged YCbCr while the rows are handed over as RGB; the colour mode makes the
    // codec convert them.
    if (s.jpeg_ycbcr) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(s.photometric));
    }
    if (s.compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGQUALITY, s.jpeg_quality);
    // Left alone at 1, as the predictor tag exists only for codecs that support it.
    if (s.predictor != 1)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(s.predictor));
    if (s.extra_sample_type >= 0) {
        const std::uint16_t type = static_cast<std::uint16_t>(s.extra_sample_type);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &type);
    }
    if (s.photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(tif, TIFFTAG_INKSET, static_cast<std::uint16_t>(s.inkset));
    if (s.sample_format != SAMPLEFORMAT_UINT)
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, static_cast<std::uint16_t>(s.sample_format));
    if (!s.colour_map.empty()) {
        // Entries per channel: 4 bits give 16, so the map must hold 48 values, with the greens
        // starting at 16 and the blues at 32.
        const std::size_t n = std::size_t{1} << s.bits;
        std::vector<std::uint16_t> map = s.colour_map;
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (s.orientation)
        TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(s.orientation));
    if (!s.icc.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(s.icc.size()),
                     s.icc.data());
    if (!s.xmp.empty())
        TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(s.xmp.size()),
                     s.xmp.data());
    if (!s.make.empty()) TIFFSetField(tif, TIFFTAG_MAKE, s.make.c_str());

    // Three separate samples mean 3 planes of 1 value a pixel; contiguous ones mean 1 plane of 3.
    const int planes = s.planar ? s.samples : 1;
    const int per_pixel = s.planar ? 1 : s.samples;
    // The samples of plane `plane` (all of them when contiguous) of one
    // pixel, or zeros outside the picture (a tile's overhang).
    const auto samples_at = [&](int x, int y, int plane, std::vector<std::uint16_t>& out) {
        for (int c = 0; c < per_pixel; ++c) {
            const int sample = s.planar ? plane : c;
            const bool inside = x < width && y < height;
            // The source is interleaved even for a planar file. With a width of 4 and 3 samples,
            // sample 2 of pixel (1, 2) is at (2 * 4 + 1) * 3 + 2 = 29.
            out.push_back(inside ? data[(static_cast<std::size_t>(y) * width + x) * s.samples +
                                        static_cast<std::size_t>(sample)]
                                 : 0);
        }
    };
    std::vector<std::uint8_t> packed;
    // libtiff takes whole tiles only. A width of 20 with tiles of 16 gives tiles at 0 and 16, the
    // second with 12 columns of zeros from `samples_at`.
    if (s.tile_size > 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(s.tile_size));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(s.tile_size));
        for (int plane = 0; plane < planes; ++plane)
            for (int ty = 0; ty < height; ty += s.tile_size)
                for (int tx = 0; tx < width; tx += s.tile_size) {
                    std::vector<std::uint8_t> tile;
                    for (int y = ty; y < ty + s.tile_size; ++y) {
                        std::vector<std::uint16_t> row;
                        for (int x = tx; x < tx + s.tile_size; ++x) samples_at(x, y, plane, row);
                        pack(row, s.bits, packed);
                        tile.insert(tile.end(), packed.begin(), packed.end());
                    }
                    // The plane number matters only for separate planes; libtiff ignores it for
                    // contiguous data.
                    if (TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(tx),
                                      static_cast<std::uint32_t>(ty), 0,
                                      static_cast<std::uint16_t>(plane)) < 0)
                        fail("TIFFWriteTile");
                }
    } else {
        // The default strip size is worked out from the width, depth and sample count, so those
        // tags must already be set.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                     s.rows_per_strip > 0 ? static_cast<std::uint32_t>(s.rows_per_strip)
                                          : TIFFDefaultStripSize(tif, 0));
        // All rows of one plane are written before the next plane starts, which keeps the rows
        // within each strip sequential, as compressed output requires.
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < height; ++y) {
                std::vector<std::uint16_t> row;
                for (int x = 0; x < width; ++x) samples_at(x, y, plane, row);
                pack(row, s.bits, packed);
                if (TIFFWriteScanline(tif, packed.data(), static_cast<std::uint32_t>(y),
                                      static_cast<std::uint16_t>(plane)) < 0)
                    fail("TIFFWriteScanline");
            }
    }
    // Ends the page and leaves libtiff with a fresh directory, which is why each call sets every
    // tag again.
    if (!TIFFWriteDirectory(tif)) fail("TIFFWriteDirectory");
}

}  // namespace

std::vector<std::uint8_t> tiff_file(const TiffFixture& s) {
    // The indexing in `write_page` and in the page copies below relies on this count.
    if (s.data.size() != static_cast<std::size_t>(s.width) * s.height * s.samples)
        throw std::invalid_argument("tiff_file: width x height x samples values");
    MemoryFile file;
    std::string mode = "w";
    // In libtiff's modes "b" and "l" choose the byte order, not binary or text; "8" asks for
    // BigTIFF.
    mode += s.big_endian ? "b" : "l";
    if (s.big_tiff) mode += "8";
    TIFF* tif = TIFFClientOpen("fixture", mode.c_str(), &file, mem_read, mem_write, mem_seek,
                               mem_close, mem_size, mem_map, mem_unmap);
    if (!tif) throw std::runtime_error("libtiff: cannot open for writing");
    try {
        write_page(tif, s, s.width, s.height, s.data, false);
        // Further pages: a half-size copy of the first (every other sample
        // of every other row), or the first page again.
        for (int i = 0; i < s.reduced_pages + s.extra_pages; ++i) {
            // Reduced pages come first: with 2 reduced and 1 extra, i = 0 and 1 are reduced and i
            // = 2 is full size.
            const bool reduced = i < s.reduced_pages;
            // Halving rounds down but never to 0. A width of 5 becomes 2 and takes columns 0 and
            // 2; a width of 1 stays 1 and takes column 0.
            const int w = reduced ? std::max(1, s.width / 2) : s.width;
            const int h = reduced ? std::max(1, s.height / 2) : s.height;
            std::vector<std::uint16_t> data;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < s.samples; ++c)
                        data.push_back(
                            s.data[(static_cast<std::size_t>(reduced ? 2 * y : y) * s.width +
                                    (reduced ? 2 * x : x)) *
                                       s.samples +
                                   static_cast<std::size_t>(c)]);
            write_page(tif, s, w, h, data, reduced);
        }
    } catch (...) {
        // The handle is closed on failure too, while `file`, which its callbacks still use, is
        // alive.
        TIFFClose(tif);
        throw;
    }
    // Closing flushes what libtiff still holds, so the data is taken only afterwards.
    TIFFClose(tif);
    return file.data;
}

// Patches the entry in place in its own copy of the bytes, so the length and every offset in the
// file stay the same.
std::vector<std::uint8_t> with_tiff_tag(std::vector<std::uint8_t> bytes, std::uint16_t tag,
                                        std::uint32_t value) {
    // The 42 in byte 2 also turns away BigTIFF, whose version number is 43.
    if (bytes.size() < 8 || bytes[0] != 'I' || bytes[2] != 42)
        throw std::invalid_argument("with_tiff_tag: a little-endian classic TIFF");
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    };
    // Bytes 4 to 7 hold the first directory's offset, low byte first. The top byte is widened
    // before its shift so that it cannot reach an int's sign bit.
    const std::size_t ifd =
        bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (std::size_t{bytes[7]} << 24);
    for (std::size_t i = 0, n = u16(ifd); i < n; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries: tag, type, count, then the
        // value at byte 8.
        const std::size_t at = ifd + 2 + 12 * i;
        if (u16(at) != tag) continue;
        // Type 3 is SHORT, whose value fills the first two of the four value bytes; other types
        // are written as four bytes.
        const int value_bytes = u16(at + 2) == 3 ? 2 : 4;
        // Clears the whole field first, so no old bytes remain beside a SHORT. Setting a SHORT to
        // 70000 stores 70000 - 65536 = 4464.
        for (int b = 0; b < 4; ++b) bytes[at + 8 + static_cast<std::size_t>(b)] = 0;
        for (int b = 0; b < value_bytes; ++b)
            bytes[at + 8 + static_cast<std::size_t>(b)] =
                static_cast<std::uint8_t>(value >> (8 * b));
        return bytes;
    }
    // Only the first directory is searched, so a tag present just on a later page ends here too.
    throw std::invalid_argument("with_tiff_tag: no tag " + std::to_string(tag));
}

// Widens each byte to one 16-bit value without scaling it, so the fixture's `bits` should stay 8.
// `tiff_file` accepts the result only if the byte count equals width x height x samples.
std::vector<std::uint16_t> tiff_samples_of(const RasterImage& image) {
    return std::vector<std::uint16_t>(image.data(), image.data() + image.byte_size());
}

}  // namespace tarnwick::test
