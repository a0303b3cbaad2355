// PNG: libpng reads, our own chunk writer with libdeflate writes.
//
// Reading: libpng reports errors through our error callback, which keeps the
// library's text and longjmps back into the one function that called setjmp;
// everything with a destructor lives in a state object owned by the caller,
// whose destructor is the single cleanup path.
//
// What a decoded PNG becomes: 8 bits per sample always (16-bit samples are
// scaled with rounding); grey of 1, 2 or 4 bits is stretched to 0..255; a
// palette image stays "P" with one index per pixel, its palette alpha from tRNS
// and metadata "transparency" = "palette" when tRNS is present. A grey or
// colour image whose tRNS names one transparent colour is expanded to "LA" or
// "RGBA": pixels of that colour come out with alpha 0, so the transparency the
// file asks for survives every later conversion instead of being dropped.
//
// Writing: 8 bits per sample, not interlaced, the layout's own colour type
// (grey, grey+alpha, RGB, RGBA, palette with PLTE and tRNS); beside them only
// the metadata asked for (iCCP, eXIf, an iTXt with the XMP packet).
#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/imaging/codec_internal.h"
#include "core/vocabulary/errors.h"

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

    PixelLayout layout = PixelLayout::Rgb;
    switch (color_type) {
        case PNG_COLOR_TYPE_PALETTE:
            layout = PixelLayout::Palette;
            break;
        case PNG_COLOR_TYPE_GRAY:
            layout = has_trns ? PixelLayout::GreyAlpha : PixelLayout::Grey;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            layout = PixelLayout::GreyAlpha;
            break;
        case PNG_COLOR_TYPE_RGB:
            layout = has_trns ? PixelLayout::Rgba : PixelLayout::Rgb;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            layout = PixelLayout::Rgba;
            break;
        default:
            throw InvalidValueError("PNG: unsupported colour type " + std::to_string(color_type));
    }
    if (png_get_channels(d.png, d.info) != channel_count(layout) ||
        png_get_rowbytes(d.png, d.info) !=
            static_cast<std::size_t>(width) * channel_count(layout)) {
        throw InvalidValueError("PNG: unexpected row layout after conversion");
    }

    d.image = RasterImage::create(layout, static_cast<int>(width), static_cast<int>(height));
    RasterImage& image = *d.image;
    if (layout == PixelLayout::Palette) {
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
//
// Our own writer: libpng's writer gives no say over the deflate engine, and
// zlib at level 9 takes longer than libdeflate for a larger file. The rows are
// filtered as libpng filters them with all filters allowed, so deflate gets the
// very bytes libpng would have handed to zlib. The whole filtered image goes to
// libdeflate in one call (it has no streaming mode), so the encoder holds the
// filtered rows and the compressed stream at once, about twice the pixel memory.

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// "optimize". Measured on the photo corpus at the sizes the program writes
// (fitted into Full HD, and some at full size): level 11 made every file
// smaller than zlib 9 did (by 0.2 to 11 %) in about half its time overall.
// Level 10 left a flat-coloured wallpaper with transparency 6 to 8 % larger
// than zlib 9; level 12 saves another 0.3 % for 30 % more time. Flat synthetic
// images are the exception to the speed-up: zlib's lazy matcher is quick on
// their long runs and the near-optimal parser is not.
constexpr int kOptimizedLevel = 11;
// libdeflate's default: about 1 % larger than zlib 9 at a tenth of its time.
constexpr int kQuickLevel = 6;

// Readers stream IDAT by IDAT; 1 MiB keeps chunks few without asking any
// reader for one huge buffer.
constexpr std::size_t kIdatChunkSize = std::size_t{1} << 20;

enum class RowFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const noexcept {
        libdeflate_free_compressor(compressor);
    }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// The Paeth predictor in branch-free arithmetic, so the loop around it vectorises.
inline int paeth_predictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int b_or_c = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : b_or_c;
}

// One candidate filtering of a row: `out` gets the row minus the prediction
// (modulo 256); the result is what the choice goes by, the sum of the
// filtered bytes' magnitudes read as signed values, so a row of small steps
// either way scores low. The first pixel has no left neighbours (a = c = 0);
// the first row's `above` is a row of zeros. Plain loops over bytes so that
// the compiler can vectorise them; `predict` sees a (left), b (above) and c
// (above left) for the byte `bpp` back.
template <class Predict>
std::uint64_t filter_row(const std::uint8_t* __restrict row, const std::uint8_t* __restrict above,
                         std::uint8_t* __restrict out, std::size_t size, std::size_t bpp,
                         Predict predict) {
    std::uint64_t cost = 0;
    for (std::size_t i = 0; i < bpp; ++i) {
        const auto d = static_cast<std::uint8_t>(row[i] - predict(0, above[i], 0));
        out[i] = d;
        const int s = static_cast<std::int8_t>(d);
        cost += static_cast<std::uint64_t>(s < 0 ? -s : s);
    }
    for (std::size_t i = bpp; i < size; ++i) {
        const auto d =
            static_cast<std::uint8_t>(row[i] - predict(row[i - bpp], above[i], above[i - bpp]));
        out[i] = d;
        const int s = static_cast<std::int8_t>(d);
        cost += static_cast<std::uint64_t>(s < 0 ? -s : s);
    }
    return cost;
}

std::uint64_t apply_filter(RowFilter filter, const std::uint8_t* row, const std::uint8_t* above,
                           std::uint8_t* out, std::size_t size, std::size_t bpp) {
    switch (filter) {
        case RowFilter::None:
            return filter_row(row, above, out, size, bpp, [](int, int, int) { return 0; });
        case RowFilter::Sub:
            return filter_row(row, above, out, size, bpp, [](int a, int, int) { return a; });
        case RowFilter::Up:
            return filter_row(row, above, out, size, bpp, [](int, int b, int) { return b; });
        case RowFilter::Average:
            return filter_row(row, above, out, size, bpp,
                              [](int a, int b, int) { return (a + b) >> 1; });
        case RowFilter::Paeth:
            return filter_row(row, above, out, size, bpp, paeth_predictor);
    }
    return 0;
}

// The scanlines as PNG stores them before compression: per row a filter-type
// byte and the filtered bytes. Photos and gradients take the per-row choice
// of the cheapest filter (libpng's heuristic: on a tie the earlier type in
// the order None, Sub, Up, Average, Paeth wins). Palette indices are not
// quantities, so predicting them only scatters the values: they go unfiltered.
std::vector<std::uint8_t> filtered_scanlines(const RasterImage& image) {
    const std::size_t stride = image.stride();
    const auto height = static_cast<std::size_t>(image.height());
    const std::size_t bpp = static_cast<std::size_t>(image.channels());
    if (stride == std::numeric_limits<std::size_t>::max() ||
        height > std::numeric_limits<std::size_t>::max() / (stride + 1)) {
        throw std::bad_alloc();
    }
    std::vector<std::uint8_t> out(height * (stride + 1));

    if (image.layout() == PixelLayout::Palette) {
        for (std::size_t y = 0; y < height; ++y) {
            std::uint8_t* line = out.data() + y * (stride + 1);
            line[0] = static_cast<std::uint8_t>(RowFilter::None);
            std::memcpy(line + 1, image.row(static_cast<int>(y)), stride);
        }
        return out;
    }

    constexpr RowFilter kFilters[] = {RowFilter::None, RowFilter::Sub, RowFilter::Up,
                                      RowFilter::Average, RowFilter::Paeth};
    const std::vector<std::uint8_t> zeros(stride, 0);
    std::vector<std::uint8_t> best_buffer(stride), trial_buffer(stride);
    std::uint8_t* best = best_buffer.data();
    std::uint8_t* trial = trial_buffer.data();
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = image.row(static_cast<int>(y));
        const std::uint8_t* above = y == 0 ? zeros.data() : image.row(static_cast<int>(y) - 1);
        RowFilter best_filter = RowFilter::None;
        std::uint64_t best_cost = std::numeric_limits<std::uint64_t>::max();
        for (const RowFilter filter : kFilters) {
            const std::uint64_t cost = apply_filter(filter, row, above, trial, stride, bpp);
            if (cost < best_cost) {
                best_cost = cost;
                best_filter = filter;
                std::swap(best, trial);
            }
        }
        std::uint8_t* line = out.data() + y * (stride + 1);
        line[0] = static_cast<std::uint8_t>(best_filter);
        std::memcpy(line + 1, best, stride);
    }
    return out;
}

// The zlib stream of the filtered scanlines. A stream beyond the worst-case
// bound would be a fault in libdeflate, not in the image: an IoError like any
// codec failure.
std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& data, int level) {
    const Compressor compressor(libdeflate_alloc_compressor(level));
    if (!compressor) throw std::bad_alloc();  // the level is ours, so only memory fails
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), data.size());
    if (bound < data.size()) throw std::bad_alloc();  // wrapped past SIZE_MAX
    std::vector<std::uint8_t> out(bound);
    const std::size_t size =
        libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), bound);
    if (size == 0) {
        throw IoError("PNG encoding failed: compressed data larger than libdeflate's bound");
    }
    out.resize(size);
    return out;
}

void store_u32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

// Chunks written one after another into a buffer sized beforehand.
class ChunkWriter {
  public:
    explicit ChunkWriter(std::size_t capacity) : out_(capacity) {}

    void bytes(const std::uint8_t* data, std::size_t size) {
        if (size == 0) return;
        std::memcpy(out_.data() + at_, data, size);
        at_ += size;
    }

    // Length, type, data, and the CRC-32 of type and data.
    void chunk(const char (&type)[5], const std::uint8_t* data, std::size_t size) {
        std::uint8_t field[4];
        store_u32(field, static_cast<std::uint32_t>(size));
        bytes(field, 4);
        const std::size_t type_at = at_;
        bytes(reinterpret_cast<const std::uint8_t*>(type), 4);
        bytes(data, size);
        store_u32(field, libdeflate_crc32(0, out_.data() + type_at, 4 + size));
        bytes(field, 4);
    }

    std::vector<std::uint8_t> finish() && {
        out_.resize(at_);
        return std::move(out_);
    }

  private:
    std::vector<std::uint8_t> out_;
    std::size_t at_ = 0;
};

std::uint8_t png_colour_type(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Grey:
            return 0;
        case PixelLayout::Rgb:
            return 2;
        case PixelLayout::Palette:
            return 3;
        case PixelLayout::GreyAlpha:
            return 4;
        case PixelLayout::Rgba:
            return 6;
        case PixelLayout::Cmyk:
            break;
    }
    throw InvalidValueError("Cannot write mode " + std::string(layout_name(layout)) + " as PNG");
}

}  // namespace

ImagePtr decode_png(std::span<const std::uint8_t> bytes) {
    PngDecoder d;
    d.bytes = bytes;
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, on_png_read_error, on_png_warning);
    if (d.png) d.info = png_create_info_struct(d.png);
    if (!d.png || !d.info) throw std::bad_alloc();
    if (!run_decode(d)) throw InvalidValueError(d.message);

    RasterImage& image = *d.image;
    png_uint_32 exif_size = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(d.png, d.info, &exif_size, &exif) && exif && exif_size > 0) {
        image.metadata()["exif"] = exif_without_prefix(exif, exif_size);
    }
    // libpng has checked the profile's header and left out one that does not
    // fit the image.
    png_charp icc_name = nullptr;
    int compression = 0;
    png_bytep icc = nullptr;
    png_uint_32 icc_size = 0;
    if (png_get_iCCP(d.png, d.info, &icc_name, &compression, &icc, &icc_size) && icc &&
        icc_size > 0) {
        image.metadata()["icc"] = std::string(reinterpret_cast<const char*>(icc), icc_size);
    }
    png_textp texts = nullptr;
    const int text_count = png_get_text(d.png, d.info, &texts, nullptr);
    for (int i = 0; i < text_count; ++i) {
        if (texts[i].key && kPngXmpKeyword == texts[i].key && texts[i].text) {
            const std::size_t size = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE
                                         ? texts[i].itxt_length
                                         : texts[i].text_length;
            image.metadata()["xmp"] = std::string(texts[i].text, size);
            break;
        }
    }
    if (image.layout() == PixelLayout::Palette) {
        // libpng lets indices beyond the palette through with a warning; give
        // them an entry (opaque black) so no later step reads past the palette.
        const std::uint8_t* p = image.data();
        const std::uint8_t highest = *std::max_element(p, p + image.byte_size());
        auto& palette = image.palette();
        if (highest >= palette.size()) palette.resize(std::size_t{highest} + 1, PaletteEntry{});
    }
    return d.image;
}

std::vector<std::uint8_t> encode_png(const RasterImage& image, const PngEncodeOptions& options,
                                     const EmbeddedMetadata& embed) {
    const std::uint8_t colour_type = png_colour_type(image.layout());

    // iCCP: a profile name, compression method 0, the zlib-compressed profile.
    std::vector<std::uint8_t> iccp;
    if (!embed.icc.empty()) {
        static constexpr char kName[] = "ICC Profile";
        iccp.assign(kName, kName + sizeof kName);  // with its terminating zero
        iccp.push_back(0);
        const std::vector<std::uint8_t> profile(embed.icc.begin(), embed.icc.end());
        const std::vector<std::uint8_t> packed = zlib_compress(profile, kOptimizedLevel);
        iccp.insert(iccp.end(), packed.begin(), packed.end());
    }
    // iTXt: keyword, no compression, empty language and translated keyword.
    std::vector<std::uint8_t> itxt;
    if (!embed.xmp.empty()) {
        itxt.assign(kPngXmpKeyword.begin(), kPngXmpKeyword.end());
        itxt.insert(itxt.end(), {0, 0, 0, 0, 0});
        itxt.insert(itxt.end(), embed.xmp.begin(), embed.xmp.end());
    }
    const auto* exif = reinterpret_cast<const std::uint8_t*>(embed.exif.data());

    // PLTE and, up to the last entry that is not opaque, tRNS.
    std::vector<std::uint8_t> plte, trns;
    if (image.layout() == PixelLayout::Palette) {
        const auto& palette = image.palette();
        if (palette.empty() || palette.size() > 256) {
            throw InvalidValueError("Cannot write a P image with " +
                                    std::to_string(palette.size()) + " palette entries as PNG");
        }
        const std::uint8_t* p = image.data();
        if (*std::max_element(p, p + image.byte_size()) >= palette.size()) {
            throw InvalidValueError("Palette index beyond the palette");
        }
        std::size_t alpha_count = 0;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            plte.insert(plte.end(), {palette[i].r, palette[i].g, palette[i].b});
            if (palette[i].a != 255) alpha_count = i + 1;
        }
        for (std::size_t i = 0; i < alpha_count; ++i) trns.push_back(palette[i].a);
    }

    // The filtered rows go as soon as they are compressed.
    const std::vector<std::uint8_t> idat =
        zlib_compress(filtered_scanlines(image), options.optimize ? kOptimizedLevel : kQuickLevel);

    std::uint8_t ihdr[13];
    store_u32(ihdr, static_cast<std::uint32_t>(image.width()));
    store_u32(ihdr + 4, static_cast<std::uint32_t>(image.height()));
    ihdr[8] = 8;  // bits per sample
    ihdr[9] = colour_type;
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering, a filter type per row
    ihdr[12] = 0;  // not interlaced

    constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
    const std::size_t idat_chunks = idat.size() / kIdatChunkSize + 1;
    ChunkWriter out(sizeof kPngSignature + sizeof ihdr + plte.size() + trns.size() + idat.size() +
                    iccp.size() + embed.exif.size() + itxt.size() +
                    (7 + idat_chunks) * kChunkOverhead);
    out.bytes(kPngSignature, sizeof kPngSignature);
    out.chunk("IHDR", ihdr, sizeof ihdr);
    if (!iccp.empty()) out.chunk("iCCP", iccp.data(), iccp.size());
    if (!embed.exif.empty()) out.chunk("eXIf", exif, embed.exif.size());
    if (!itxt.empty()) out.chunk("iTXt", itxt.data(), itxt.size());
    if (!plte.empty()) out.chunk("PLTE", plte.data(), plte.size());
    if (!trns.empty()) out.chunk("tRNS", trns.data(), trns.size());
    for (std::size_t at = 0; at < idat.size(); at += kIdatChunkSize)
        out.chunk("IDAT", idat.data() + at, std::min(kIdatChunkSize, idat.size() - at));
    out.chunk("IEND", nullptr, 0);
    return std::move(out).finish();
}

}  // namespace tarnwick::detail
