// PNG through libpng. libpng reports errors through our error callback, which
// keeps the library's text and longjmps back into the one function per
// direction that called setjmp; everything with a destructor lives in a state
// object owned by the caller, whose destructor is the single cleanup path.
//
// What a decoded PNG becomes: 8 bits per sample always (16-bit samples are
// scaled with rounding); grey of 1, 2 or 4 bits is stretched to 0..255; a
// palette image stays "P" with one index per pixel, its palette alpha from tRNS
// and metadata "transparency" = "palette" when tRNS is present. A grey or
// colour image whose tRNS names one transparent colour is expanded to "LA" or
// "RGBA": pixels of that colour come out with alpha 0, so the transparency the
// file asks for survives every later conversion instead of being dropped.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/imaging/codec_internal.h"

namespace tarnwick::detail {

namespace {

constexpr std::size_t kMessageSize = 256;

void keep_message(char* out, png_const_charp text) {
    std::strncpy(out, text ? text : "libpng error", kMessageSize - 1);
    out[kMessageSize - 1] = '\0';
}

// Our ancillary-chunk policy lives in the CRC setting below; other warnings
// (odd gamma values, unknown chunks) do not concern the pixels.
void on_png_warning(png_structp, png_const_charp) {}

// ------------------------------------------------------------------ decoding

struct PngDecoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
    char message[kMessageSize] = {};
    ImagePtr image;
    std::vector<png_bytep> rows;

    PngDecoder() = default;
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;
    ~PngDecoder() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void on_png_read_error(png_structp png, png_const_charp text) {
    auto* d = static_cast<PngDecoder*>(png_get_error_ptr(png));
    keep_message(d->message, text);
    png_longjmp(png, 1);
}

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* d = static_cast<PngDecoder*>(png_get_io_ptr(png));
    if (length > d->bytes.size() - d->position) png_error(png, "Read Error: premature end of file");
    std::memcpy(out, d->bytes.data() + d->position, length);
    d->position += length;
}

// The only place that calls setjmp for decoding. False after a libpng error,
// with its text in d.message; C++ errors (size refused, no memory) are thrown
// as usual and the caller's state object still cleans up.
bool run_decode(PngDecoder& d) {
    if (setjmp(png_jmpbuf(d.png))) return false;

    png_set_read_fn(d.png, &d, read_from_memory);
    // A damaged chunk of any kind fails the file instead of being skipped.
    png_set_crc_action(d.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(d.png, d.info);

    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0;
    png_get_IHDR(d.png, d.info, &width, &height, &bit_depth, &color_type, &interlace, nullptr,
                 nullptr);
    check_declared_size(width, height, "PNG");

    const bool has_trns = png_get_valid(d.png, d.info, PNG_INFO_tRNS) != 0;
    if (bit_depth == 16) png_set_scale_16(d.png);
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_packing(d.png);
    } else {
        if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8)
            png_set_expand_gray_1_2_4_to_8(d.png);
        if (has_trns) png_set_tRNS_to_alpha(d.png);
    }
    png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);

    PixelLayout layout = PixelLayout::RGB;
    switch (color_type) {
        case PNG_COLOR_TYPE_PALETTE:
            layout = PixelLayout::P;
            break;
        case PNG_COLOR_TYPE_GRAY:
            layout = has_trns ? PixelLayout::LA : PixelLayout::L;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            layout = PixelLayout::LA;
            break;
        case PNG_COLOR_TYPE_RGB:
            layout = has_trns ? PixelLayout::RGBA : PixelLayout::RGB;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            layout = PixelLayout::RGBA;
            break;
        default:
            throw ValueError("PNG: unsupported colour type " + std::to_string(color_type));
    }
    if (png_get_channels(d.png, d.info) != channel_count(layout) ||
        png_get_rowbytes(d.png, d.info) !=
            static_cast<std::size_t>(width) * channel_count(layout)) {
        throw ValueError("PNG: unexpected row layout after conversion");
    }

    d.image = RasterImage::create(layout, static_cast<int>(width), static_cast<int>(height));
    RasterImage& image = *d.image;
    if (layout == PixelLayout::P) {
        png_colorp entries = nullptr;
        int count = 0;
        if (!png_get_PLTE(d.png, d.info, &entries, &count) || count <= 0) {
            png_error(d.png, "Missing PLTE before IDAT");
        }
        auto& palette = image.palette();
        palette.resize(static_cast<std::size_t>(std::min(count, 256)));
        for (std::size_t i = 0; i < palette.size(); ++i)
            palette[i] = {entries[i].red, entries[i].green, entries[i].blue, 255};
        if (has_trns) {
            png_bytep alpha = nullptr;
            int alpha_count = 0;
            png_get_tRNS(d.png, d.info, &alpha, &alpha_count, nullptr);
            for (int i = 0; alpha && i < alpha_count && i < static_cast<int>(palette.size()); ++i)
                palette[static_cast<std::size_t>(i)].a = alpha[i];
            image.metadata()["transparency"] = "palette";
        }
    }

    d.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) d.rows[y] = image.row(static_cast<int>(y));
    png_read_image(d.png, d.rows.data());
    // Chunks after the pixels (eXIf may sit there) and the end of the file.
    png_read_end(d.png, d.info);
    return true;
}

// ------------------------------------------------------------------ encoding

struct PngEncoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t> out;
    char message[kMessageSize] = {};
    std::vector<png_color> palette;
    std::vector<png_byte> palette_alpha;

    PngEncoder() = default;
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;
    ~PngEncoder() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

void on_png_write_error(png_structp png, png_const_charp text) {
    auto* e = static_cast<PngEncoder*>(png_get_error_ptr(png));
    keep_message(e->message, text);
    png_longjmp(png, 1);
}

void write_to_memory(png_structp png, png_bytep data, png_size_t length) {
    auto* e = static_cast<PngEncoder*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        e->out.insert(e->out.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    // Outside the handler: png_error does not return.
    if (!stored) png_error(png, "Out of memory");
}

void flush_nothing(png_structp) {}

// The only place that calls setjmp for encoding; see run_decode.
bool run_encode(PngEncoder& e, const RasterImage& image, const PngEncodeOptions& options) {
    if (setjmp(png_jmpbuf(e.png))) return false;

    png_set_write_fn(e.png, &e, write_to_memory, flush_nothing);
    int color_type = PNG_COLOR_TYPE_RGB;
    switch (image.layout()) {
        case PixelLayout::L:
            color_type = PNG_COLOR_TYPE_GRAY;
            break;
        case PixelLayout::LA:
            color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
            break;
        case PixelLayout::RGB:
            color_type = PNG_COLOR_TYPE_RGB;
            break;
        case PixelLayout::RGBA:
            color_type = PNG_COLOR_TYPE_RGB_ALPHA;
            break;
        case PixelLayout::P:
            color_type = PNG_COLOR_TYPE_PALETTE;
            break;
        case PixelLayout::CMYK:
            break;  // refused by the caller
    }
    png_set_IHDR(e.png, e.info, static_cast<png_uint_32>(image.width()),
                 static_cast<png_uint_32>(image.height()), 8, color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(e.png, e.info, e.palette.data(), static_cast<int>(e.palette.size()));
        if (!e.palette_alpha.empty()) {
            png_set_tRNS(e.png, e.info, e.palette_alpha.data(),
                         static_cast<int>(e.palette_alpha.size()), nullptr);
        }
    }
    if (options.optimize) {
        png_set_compression_level(e.png, 9);  // Z_BEST_COMPRESSION
        png_set_filter(e.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    }
    png_write_info(e.png, e.info);
    for (int y = 0; y < image.height(); ++y)
        png_write_row(e.png, const_cast<png_bytep>(image.row(y)));
    png_write_end(e.png, nullptr);
    return true;
}

}  // namespace

ImagePtr decode_png(std::span<const std::uint8_t> bytes) {
    PngDecoder d;
    d.bytes = bytes;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, on_png_read_error, on_png_warning);
    if (d.png) d.info = png_create_info_struct(d.png);
    if (!d.png || !d.info) throw std::bad_alloc();
    if (!run_decode(d)) throw ValueError(d.message);

    RasterImage& image = *d.image;
    png_uint_32 exif_size = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(d.png, d.info, &exif_size, &exif) && exif && exif_size > 0) {
        image.metadata()["exif"] = exif_without_prefix(exif, exif_size);
    }
    if (image.layout() == PixelLayout::P) {
        // libpng lets indices beyond the palette through with a warning; give
        // them an entry (opaque black) so no later step reads past the palette.
        const std::uint8_t* p = image.data();
        const std::uint8_t highest = *std::max_element(p, p + image.byte_size());
        auto& palette = image.palette();
        if (highest >= palette.size()) palette.resize(std::size_t{highest} + 1, PaletteEntry{});
    }
    return d.image;
}

std::vector<std::uint8_t> encode_png(const RasterImage& image, const PngEncodeOptions& options) {
    if (image.layout() == PixelLayout::CMYK) throw ValueError("Cannot write mode CMYK as PNG");

    PngEncoder e;
    if (image.layout() == PixelLayout::P) {
        const auto& palette = image.palette();
        if (palette.empty() || palette.size() > 256) {
            throw ValueError("Cannot write a P image with " + std::to_string(palette.size()) +
                             " palette entries as PNG");
        }
        const std::uint8_t* p = image.data();
        if (*std::max_element(p, p + image.byte_size()) >= palette.size()) {
            throw ValueError("Palette index beyond the palette");
        }
        std::size_t alpha_count = 0;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            e.palette.push_back({palette[i].r, palette[i].g, palette[i].b});
            if (palette[i].a != 255) alpha_count = i + 1;
        }
        for (std::size_t i = 0; i < alpha_count; ++i) e.palette_alpha.push_back(palette[i].a);
    }

    e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e, on_png_write_error, on_png_warning);
    if (e.png) e.info = png_create_info_struct(e.png);
    if (!e.png || !e.info) throw std::bad_alloc();
    if (!run_encode(e, image, options))
        throw IoError(std::string("PNG encoding failed: ") + e.message);
    return std::move(e.out);
}

}  // namespace tarnwick::detail
