// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TARNWICK_PNG_SSE2 1
#else
#define TARNWICK_PNG_SSE2 0
#endif

#include "core/imaging/codec_internal.h"
#include "core/imaging/deflate_bands.h"
#include "core/imaging/pixel_convert.h"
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

// "optimize". Measured on the six corpus PNGs fitted into Full HD, with the
// rows filtered by trial: level 10, the first of the near-optimal parser,
// gives 9 to 11 % smaller files than level 9 for a third more time; level 11
// saves another 0.2 to 1 % for a quarter more time again, and level 8 and
// below lose 3 to 13 %. The near-optimal parser is slowest on large flat or
// nearly transparent areas, and so is zlib's level 9 there.
constexpr int kOptimizedLevel = 10;
// libdeflate's default: about 1 % larger than zlib 9 at a tenth of its time.
constexpr int kQuickLevel = 6;

// Readers stream IDAT by IDAT; 1 MiB keeps chunks few without asking any
// reader for one huge buffer.
constexpr std::size_t kIdatChunkSize = std::size_t{1} << 20;

enum class RowFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// The Paeth predictor in branch-free arithmetic.
inline int paeth_predictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int b_or_c = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : b_or_c;
}

#if TARNWICK_PNG_SSE2
// The predictions for sixteen bytes at once, a, b and c as for one byte:
// every filter is computed for every row, and the compiler does not
// vectorise these loops at -O2.
template <RowFilter kFilter>
inline __m128i predict_16(__m128i a, __m128i b, __m128i c) {
    if constexpr (kFilter == RowFilter::None) {
        return _mm_setzero_si128();
    } else if constexpr (kFilter == RowFilter::Sub) {
        return a;
    } else if constexpr (kFilter == RowFilter::Up) {
        return b;
    } else if constexpr (kFilter == RowFilter::Average) {
        // The rounded-up mean less the bit that rounding added.
        const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
        return _mm_sub_epi8(_mm_avg_epu8(a, b), odd);
    } else {
        const __m128i zero = _mm_setzero_si128();
        const auto abs_16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
        const auto half = [&](__m128i a16, __m128i b16, __m128i c16) {
            const __m128i pa = abs_16(_mm_sub_epi16(b16, c16));
            const __m128i pb = abs_16(_mm_sub_epi16(a16, c16));
            const __m128i pc =
                abs_16(_mm_sub_epi16(_mm_add_epi16(a16, b16), _mm_add_epi16(c16, c16)));
            const __m128i c_wins = _mm_cmpgt_epi16(pb, pc);
            const __m128i b_or_c =
                _mm_or_si128(_mm_andnot_si128(c_wins, b16), _mm_and_si128(c_wins, c16));
            const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
            return _mm_or_si128(_mm_andnot_si128(not_a, a16), _mm_and_si128(not_a, b_or_c));
        };
        const __m128i low = half(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                 _mm_unpacklo_epi8(c, zero));
        const __m128i high = half(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                  _mm_unpackhi_epi8(c, zero));
        return _mm_packus_epi16(low, high);
    }
}
#endif

// One candidate filtering of a row: `out` gets the row minus the prediction
// (modulo 256); the result is what the choice goes by, the sum of the
// filtered bytes' magnitudes read as signed values, so a row of small steps
// either way scores low. The first pixel has no left neighbours (a = c = 0);
// the first row's `above` is a row of zeros. `predict` sees a (left), b
// (above) and c (above left) for the byte `bpp` back.
template <RowFilter kFilter, class Predict>
std::uint64_t filter_row(const std::uint8_t* __restrict row, const std::uint8_t* __restrict above,
                         std::uint8_t* __restrict out, std::size_t size, std::size_t bpp,
                         Predict predict) {
    std::uint64_t cost = 0;
    const auto one = [&](std::size_t i, int a, int c) {
        const auto d = static_cast<std::uint8_t>(row[i] - predict(a, above[i], c));
        out[i] = d;
        const int s = static_cast<std::int8_t>(d);
        cost += static_cast<std::uint64_t>(s < 0 ? -s : s);
    };
    std::size_t i = 0;
    for (; i < std::min(bpp, size); ++i) one(i, 0, 0);
#if TARNWICK_PNG_SSE2
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    for (; i + 16 <= size; i += 16) {
        const auto at = [](const std::uint8_t* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        const __m128i d = _mm_sub_epi8(
            at(row + i),
            predict_16<kFilter>(at(row + i - bpp), at(above + i), at(above + i - bpp)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), d);
        const __m128i negative = _mm_cmplt_epi8(d, zero);
        const __m128i magnitude = _mm_sub_epi8(_mm_xor_si128(d, negative), negative);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(magnitude, zero));
    }
    alignas(16) std::uint64_t halves[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), sums);
    cost += halves[0] + halves[1];
#endif
    for (; i < size; ++i) one(i, row[i - bpp], above[i - bpp]);
    return cost;
}

std::uint64_t apply_filter(RowFilter filter, const std::uint8_t* row, const std::uint8_t* above,
                           std::uint8_t* out, std::size_t size, std::size_t bpp) {
    switch (filter) {
        case RowFilter::None:
            return filter_row<RowFilter::None>(row, above, out, size, bpp,
                                               [](int, int, int) { return 0; });
        case RowFilter::Sub:
            return filter_row<RowFilter::Sub>(row, above, out, size, bpp,
                                              [](int a, int, int) { return a; });
        case RowFilter::Up:
            return filter_row<RowFilter::Up>(row, above, out, size, bpp,
                                             [](int, int b, int) { return b; });
        case RowFilter::Average:
            return filter_row<RowFilter::Average>(row, above, out, size, bpp,
                                                  [](int a, int b, int) { return (a + b) >> 1; });
        case RowFilter::Paeth:
            return filter_row<RowFilter::Paeth>(row, above, out, size, bpp, paeth_predictor);
    }
    return 0;
}

// Rows of samples as PNG filters them: `height` rows of `stride` bytes one
// after another, `bpp` bytes a pixel (1 for indices packed below a byte).
struct Rows {
    const std::uint8_t* data;
    std::size_t stride;
    std::size_t height;
    std::size_t bpp;
    const std::uint8_t* row(std::size_t y) const { return data + y * stride; }
};

Rows rows_of(const RasterImage& image) {
    return {image.data(), image.stride(), static_cast<std::size_t>(image.height()),
            static_cast<std::size_t>(image.channels())};
}

// How each row's filter is chosen.
enum class RowChoice {
    // The filter whose bytes have the smallest sum of magnitudes (libpng's
    // heuristic; on a tie the earlier type in the order None, Sub, Up,
    // Average, Paeth wins). One pass, no compression.
    SmallestSum,
    // The filter whose bytes would deflate smallest right after the row
    // before them, by the trials' measure (TrialCost). Measured on the corpus
    // at Full HD (libdeflate level 10 afterwards), against the smallest sum:
    // a transparent wallpaper whose hidden pixels are cleaned 7 % smaller (it
    // finds that None pays there), another 15 %, a grey-and-alpha picture
    // 2 %, a photo 1.3 %; within 1.5 % of the best single filter on every
    // file. Costs under a tenth of the final deflate.
    Trial,
};

// ------------------------------------------------------------------ the trials' measure
//
// What a candidate row would cost deflated right after the row before it,
// without deflating: a greedy LZ77 parse as deflate's quickest level makes
// one (a hash of four bytes, the two latest positions of each hash, matches
// of 4 to 258 bytes), its symbols priced by their entropy in one block with
// the row before's, as a Huffman code would price them: the
// literal-and-length and distance codes and their extra bits as RFC 1951
// (3.2.5) defines them, and a few bits for each code the block's header
// describes; never more than the two rows stored. The chosen candidate's
// parse (its symbols, and the positions it entered) serves the next row's
// candidates as the row before, so each row is parsed once for each
// candidate and no more, and no bit stream is written. Measured on the
// corpus at Full HD against libdeflate's quickest level as the measure: the
// trials take 35 to 45 % less time, and the files come out 0.05 % smaller.
class TrialCost {
  public:
    // For rows of `stride` bytes and up to `candidates` candidates a row.
    TrialCost(std::size_t stride, std::size_t candidates)
        : stride_(stride),
          entropy_(2 * stride + 2),
          tables_(candidates + 1),
          counts_(candidates),
          table_of_(candidates) {
        for (std::size_t n = 2; n < entropy_.size(); ++n) {
            const double bits = static_cast<double>(n) * std::log2(static_cast<double>(n));
            entropy_[n] = static_cast<std::uint64_t>(std::llround(bits * kUnit));
        }
        for (std::size_t code = 0; code < std::size(kLengthBase); ++code) {
            const std::size_t last =
                code + 1 < std::size(kLengthBase) ? kLengthBase[code + 1] - 1u : 258u;
            for (std::size_t length = kLengthBase[code]; length <= last; ++length)
                length_code_[length] = static_cast<std::uint8_t>(code);
        }
        // Length 258 has a code of its own, without extra bits.
        length_code_[258] = static_cast<std::uint8_t>(std::size(kLengthBase) - 1);
        for (std::size_t f = 0; f < candidates; ++f) table_of_[f] = f;
        previous_ = candidates;  // without entries: the first row has none before it
    }

    // Candidate `f` at window[stride, 2 stride), after the row before at
    // window[0, stride) (the row last chosen), in 1/256 bits.
    std::uint64_t cost(std::size_t f, const std::uint8_t* window) {
        Table& table = tables_[table_of_[f]];
        advance(table);
        Counts& counts = counts_[f];
        counts = {};
        parse(window, table, counts);
        std::uint64_t bits = (counts.extra_bits + previous_counts_.extra_bits) * kUnit;
        std::size_t used = 0;
        constexpr std::pair<std::size_t, std::size_t> kAlphabets[] = {{0, kDistanceCodes},
                                                                      {kLiterals, kSymbols}};
        for (const auto& [from, to] : kAlphabets) {
            std::uint64_t total = 0;
            std::uint64_t each = 0;
            for (std::size_t k = from; k < to; ++k) {
                const std::uint32_t n = counts.symbols[k] + previous_counts_.symbols[k];
                if (n == 0) continue;
                total += n;
                each += entropy_[n];
                ++used;
            }
            bits += entropy_[total] - each;
        }
        bits += used * kHeaderBitsPerCode * kUnit;
        const std::uint64_t stored = 8 * (previous_size_ + stride_) + kStoredHeaderBits;
        return std::min<std::uint64_t>(bits, stored * kUnit);
    }

    // Candidate `f`, whose cost was the last asked for it, is the row before
    // the next candidates, which must lie at window[0, stride).
    void choose(std::size_t f) {
        previous_counts_ = counts_[f];
        previous_counts_.symbols[kEndOfBlock] = 0;
        previous_size_ = stride_;
        // Its positions, entered at stride and beyond, now stand for the row
        // before; the table the row before had goes to candidate f.
        std::swap(previous_, table_of_[f]);
        tables_[previous_].base_of_previous = tables_[previous_].base + stride_;
    }

  private:
    static constexpr std::uint64_t kUnit = 256;
    static constexpr std::uint64_t kHeaderBitsPerCode = 5;
    static constexpr std::uint64_t kStoredHeaderBits = 40;
    static constexpr unsigned kHashBits = 13;
    static constexpr std::size_t kNiceLength = 32;  // a match this long is taken at once
    static constexpr std::size_t kWindow = 32768;   // the farthest deflate reaches back
    // RFC 1951, 3.2.5: the first length of each length code 257-284, and the
    // extra bits of each length and distance code.
    static constexpr std::uint16_t kLengthBase[] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                    15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr std::uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr std::uint8_t kDistanceExtra[] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                      4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                      9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    // Distance codes first, then literals, end of block and length codes.
    static constexpr std::size_t kDistanceCodes = 30;
    static constexpr std::size_t kLiterals = kDistanceCodes;
    static constexpr std::size_t kEndOfBlock = kLiterals + 256;
    static constexpr std::size_t kLengths = kEndOfBlock + 1;
    static constexpr std::size_t kSymbols = kLengths + std::size(kLengthBase);

    struct Counts {
        std::uint32_t symbols[kSymbols];
        std::uint64_t extra_bits;
    };

    // Each hash's two latest positions in a window, as base + offset + 1: an
    // entry at or below the base is from an earlier row. As the row before,
    // the same entries read from base_of_previous, one row lower.
    struct Table {
        std::vector<std::uint32_t> slots = std::vector<std::uint32_t>(2u << kHashBits, 0);
        std::uint32_t base = 0;
        std::uint32_t base_of_previous = std::numeric_limits<std::uint32_t>::max();
    };

    static std::uint32_t load_32(const std::uint8_t* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static std::uint32_t hash(std::uint32_t four) {
        return (four * 0x1E35A7BDu) >> (32 - kHashBits);
    }

    // How far the bytes at a and b agree, from `known` up to `most`.
    static std::size_t agreement(const std::uint8_t* a, const std::uint8_t* b, std::size_t known,
                                 std::size_t most) {
        std::size_t n = known;
        while (n + 8 <= most) {
            std::uint64_t x, y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (x != y) return n + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
            n += 8;
        }
        while (n < most && a[n] == b[n]) ++n;
        return n;
    }

    static unsigned distance_code(std::uint32_t distance) {
        if (distance <= 4) return distance - 1;
        const unsigned high = static_cast<unsigned>(std::bit_width(distance - 1)) - 1;
        return 2 * high + (((distance - 1) >> (high - 1)) & 1);
    }

    // A new candidate's entries start above everything the table holds.
    void advance(Table& table) const {
        const auto step = static_cast<std::uint32_t>(2 * stride_ + 2);
        if (table.base > std::numeric_limits<std::uint32_t>::max() - 2 * step) {
            std::fill(table.slots.begin(), table.slots.end(), 0);
            table.base = 0;
        }
        table.base += step;
        table.base_of_previous = std::numeric_limits<std::uint32_t>::max();
    }

    // The symbols of the candidate at window[stride, 2 stride), matches
    // reaching back into the candidate itself and into the row before.
    void parse(const std::uint8_t* window, Table& own, Counts& counts) const {
        const std::uint32_t own_base = own.base;
        const std::uint32_t* before = tables_[previous_].slots.data();
        const std::uint32_t before_base = tables_[previous_].base_of_previous;
        const auto enter = [&](std::size_t at) {
            std::uint32_t* slot = own.slots.data() + 2 * hash(load_32(window + at));
            slot[1] = slot[0];
            slot[0] = own_base + static_cast<std::uint32_t>(at) + 1;
        };
        const std::size_t to = 2 * stride_;
        std::size_t i = stride_;
        while (i + 4 <= to) {
            const std::size_t most = std::min<std::size_t>(to - i, 258);
            const std::uint32_t four = load_32(window + i);
            const std::uint32_t h = hash(four);
            std::size_t length = 0;
            std::size_t distance = 0;
            const auto try_slot = [&](std::uint32_t entry, std::uint32_t base) {
                if (entry <= base || length >= kNiceLength) return;
                const std::size_t at = entry - base - 1;
                if (i - at > kWindow || load_32(window + at) != four) return;
                const std::size_t n = agreement(window + at, window + i, 4, most);
                if (n > length) {
                    length = n;
                    distance = i - at;
                }
            };
            const std::uint32_t* mine = own.slots.data() + 2 * h;
            try_slot(mine[0], own_base);
            try_slot(mine[1], own_base);
            try_slot(before[2 * h], before_base);
            try_slot(before[2 * h + 1], before_base);
            enter(i);
            if (length >= 4) {
                const std::size_t code = length_code_[length];
                ++counts.symbols[kLengths + code];
                const unsigned distance_symbol =
                    distance_code(static_cast<std::uint32_t>(distance));
                ++counts.symbols[distance_symbol];
                counts.extra_bits += kLengthExtra[code] + kDistanceExtra[distance_symbol];
                // Of a match's positions only the last two are entered, where
                // the next matches start: entering them all, as deflate's
                // quickest level does, took a sixth more time on the corpus
                // and chose no better.
                const std::size_t end = std::min(i + length, to - 3);
                for (std::size_t k =
                         std::max(i + 1, end > kEnteredOfLong ? end - kEnteredOfLong : 0);
                     k < end; ++k)
                    enter(k);
                i += length;
            } else {
                ++counts.symbols[kLiterals + window[i]];
                ++i;
            }
        }
        for (; i < to; ++i) ++counts.symbols[kLiterals + window[i]];
        counts.symbols[kEndOfBlock] = 1;
    }

    static constexpr std::size_t kEnteredOfLong = 2;

    std::size_t stride_;
    std::vector<std::uint64_t> entropy_;  // n log2 n in 1/256 bits
    std::uint8_t length_code_[259] = {};
    std::vector<Table> tables_;   // one per candidate and one for the row before
    std::vector<Counts> counts_;  // each candidate's, as last parsed
    std::vector<std::size_t> table_of_;
    std::size_t previous_;  // the row before's table
    Counts previous_counts_{};
    std::size_t previous_size_ = 0;
};

// The filtered rows as deflate gets them (a filter-type byte, then the row)
// and, chosen by trial, what the chosen rows came to by the trials' measure.
struct Scanlines {
    std::vector<std::uint8_t> bytes;
    std::uint64_t trial_bytes = 0;
};

Scanlines filtered_scanlines(const Rows& rows, RowChoice choice) {
    const std::size_t stride = rows.stride;
    if (stride == std::numeric_limits<std::size_t>::max() ||
        rows.height > std::numeric_limits<std::size_t>::max() / (stride + 1) / 2) {
        throw std::bad_alloc();
    }
    Scanlines result;
    result.bytes.resize(rows.height * (stride + 1));

    constexpr RowFilter kFilters[] = {RowFilter::None, RowFilter::Sub, RowFilter::Up,
                                      RowFilter::Average, RowFilter::Paeth};
    constexpr std::size_t kCount = std::size(kFilters);
    const std::vector<std::uint8_t> zeros(stride, 0);
    // Each filter's bytes of the row, after a copy of the row before as it
    // was filtered: a trial prices the two rows as they lie, and the bytes
    // computed for the sums are the ones tried and kept.
    std::vector<std::uint8_t> windows(kCount * 2 * stride);
    const auto window = [&](std::size_t f) { return windows.data() + f * 2 * stride; };

    std::optional<TrialCost> trial;
    if (choice == RowChoice::Trial) trial.emplace(stride, kCount);
    std::uint64_t trial_units = 0;  // the chosen rows' costs, in 1/256 bits

    // The trials' choice for the row before, and whether it won clearly.
    std::size_t previous = 0;
    bool decided = false;
    constexpr std::uint64_t kClearWin = 20;  // by more than 5 %

    for (std::size_t y = 0; y < rows.height; ++y) {
        const std::uint8_t* row = rows.row(y);
        const std::uint8_t* above = y == 0 ? zeros.data() : rows.row(y - 1);
        std::uint64_t sums[kCount];
        for (std::size_t f = 0; f < kCount; ++f)
            sums[f] = apply_filter(kFilters[f], row, above, window(f) + stride, stride, rows.bpp);
        // On a tie the earlier filter wins, in either choice.
        std::size_t best = 0;
        if (choice == RowChoice::SmallestSum) {
            for (std::size_t f = 1; f < kCount; ++f)
                if (sums[f] < sums[best]) best = f;
        } else {
            // Only None, the two filters of the smallest sums and the row
            // before's choice are worth a deflate: on the corpus the other
            // two gain under 0.1 % for 40 % of the trials' time. After a row
            // whose choice won by more than a twentieth, the second smallest
            // sum is left out: on the corpus that saves an eighth of the
            // trials, and 0.02 % of the bytes.
            std::size_t order[] = {1, 2, 3, 4};
            std::sort(std::begin(order), std::end(order),
                      [&](std::size_t a, std::size_t b) { return sums[a] < sums[b]; });
            bool tried[kCount] = {};
            tried[0] = tried[previous] = tried[order[0]] = true;
            if (!decided) tried[order[1]] = true;
            std::uint64_t best_cost = std::numeric_limits<std::uint64_t>::max();
            std::uint64_t runner_up = best_cost;
            for (std::size_t f = 0; f < kCount; ++f) {
                if (!tried[f]) continue;
                const std::uint64_t cost = trial->cost(f, window(f));
                if (cost < best_cost) {
                    runner_up = best_cost;
                    best_cost = cost;
                    best = f;
                } else if (cost < runner_up) {
                    runner_up = cost;
                }
            }
            decided = y > 0 && (runner_up - best_cost) * kClearWin > best_cost;
            previous = best;
            trial_units += best_cost;
        }
        const std::uint8_t* chosen = window(best) + stride;
        std::uint8_t* line = result.bytes.data() + y * (stride + 1);
        line[0] = static_cast<std::uint8_t>(kFilters[best]);
        std::memcpy(line + 1, chosen, stride);
        if (choice == RowChoice::Trial) {
            for (std::size_t f = 0; f < kCount; ++f)
                if (f != best) std::memcpy(window(f), chosen, stride);
            std::memcpy(window(best), line + 1, stride);
            trial->choose(best);
        }
    }
    result.trial_bytes = trial_units / (256 * 8);
    return result;
}

// ------------------------------------------------------------------ what the writer leaves out

// An image of at most 256 colours as palette indices.
struct PaletteImage {
    std::vector<PaletteEntry> palette;
    std::vector<std::uint8_t> indices;  // a byte a pixel, rows top to bottom
};

PaletteEntry entry_at(const std::uint8_t* p, PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Grey:
            return {p[0], p[0], p[0], 255};
        case PixelLayout::GreyAlpha:
            return {p[0], p[0], p[0], p[1]};
        case PixelLayout::Rgb:
            return {p[0], p[1], p[2], 255};
        default:
            return {p[0], p[1], p[2], p[3]};
    }
}

// Entries that are not opaque first, so tRNS stays short; within each group
// dark to light, so that neighbouring pixels of a smooth picture get
// neighbouring indices the filters can predict (measured on a 183-colour
// wallpaper: 16 % smaller than in the order of appearance). The pixels stay
// the same colours.
void order_for_filters(PaletteImage& image) {
    const auto order_key = [&](std::uint8_t i) {
        const PaletteEntry& e = image.palette[i];
        const int luma = 299 * e.r + 587 * e.g + 114 * e.b;
        return std::pair{e.a == 255 ? 256 : int{e.a}, luma};
    };
    std::vector<std::uint8_t> order(image.palette.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint8_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint8_t a, std::uint8_t b) { return order_key(a) < order_key(b); });
    std::uint8_t remap[256] = {};
    std::vector<PaletteEntry> sorted(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        remap[order[k]] = static_cast<std::uint8_t>(k);
        sorted[k] = image.palette[order[k]];
    }
    image.palette = std::move(sorted);
    for (std::uint8_t& index : image.indices) index = remap[index];
}

// Nothing when the image has more than 256 colours; finds that out early for
// a photo (its first rows have more), reads every pixel only for a picture
// that qualifies.
std::optional<PaletteImage> as_palette(const RasterImage& image) {
    constexpr std::size_t kSlots = 1024;  // a power of two, four times the colours kept
    std::uint32_t keys[kSlots];
    std::int16_t slot_index[kSlots];
    std::fill(std::begin(slot_index), std::end(slot_index), std::int16_t{-1});
    PaletteImage result;
    // Reserved, not filled: a photo gives up within its first rows.
    result.indices.reserve(static_cast<std::size_t>(image.width()) *
                           static_cast<std::size_t>(image.height()));
    const auto channels = static_cast<std::size_t>(image.channels());
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* p = image.row(y);
        for (int x = 0; x < image.width(); ++x, p += channels) {
            const PaletteEntry e = entry_at(p, image.layout());
            const std::uint32_t key = (std::uint32_t{e.r} << 24) | (std::uint32_t{e.g} << 16) |
                                      (std::uint32_t{e.b} << 8) | e.a;
            std::size_t slot = (key * 2654435761u) >> 22;  // the top 10 bits
            while (slot_index[slot] >= 0 && keys[slot] != key) slot = (slot + 1) & (kSlots - 1);
            if (slot_index[slot] < 0) {
                if (result.palette.size() == 256) return std::nullopt;
                keys[slot] = key;
                slot_index[slot] = static_cast<std::int16_t>(result.palette.size());
                result.palette.push_back(e);
            }
            result.indices.push_back(static_cast<std::uint8_t>(slot_index[slot]));
        }
    }
    order_for_filters(result);
    return result;
}

// The fewest bits an index that still name every entry: 1, 2, 4 or 8.
int index_bits(std::size_t palette_size) {
    if (palette_size <= 2) return 1;
    if (palette_size <= 4) return 2;
    if (palette_size <= 16) return 4;
    return 8;
}

// Palette indices packed `bits` to a byte, first pixel in the high bits,
// each row starting on a byte.
std::vector<std::uint8_t> packed_indices(const std::vector<std::uint8_t>& indices,
                                         std::size_t width, std::size_t height, int bits) {
    if (bits == 8) return indices;
    const std::size_t per_byte = 8 / static_cast<std::size_t>(bits);
    const std::size_t row_bytes = (width + per_byte - 1) / per_byte;
    std::vector<std::uint8_t> out(height * row_bytes, 0);
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* line = out.data() + y * row_bytes;
        const std::uint8_t* row = indices.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t shift = 8 - static_cast<std::size_t>(bits) * (x % per_byte + 1);
            line[x / per_byte] |= static_cast<std::uint8_t>(row[x] << shift);
        }
    }
    return out;
}

// The zlib stream of the data in one piece.
std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data, int level) {
    return zlib_in_bands(data, level, 1);
}

// The same stream from zlib itself at level 9: its lazy matcher is quick on
// long runs, where libdeflate's near-optimal parser is slow and, on pictures
// of large flat areas, larger (a 600x600 picture of flat blocks: 3.4 KB at
// level 10 against 2.5 KB).
std::vector<std::uint8_t> zlib_level_9(const std::vector<std::uint8_t>& data) {
    if (data.size() > std::numeric_limits<uLong>::max()) throw std::bad_alloc();
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK)
        throw IoError("PNG encoding failed: zlib could not compress the image data");
    out.resize(size);
    return out;
}

// The slow deflate of large image data runs in bands of rows on as many
// threads (deflate_bands.h), so that the batch's last picture does not keep
// one core busy while the others wait: a band for every 2 MiB of scanlines,
// at most 4. Measured on the corpus at Full HD, a cut costs 10 to 1,200
// bytes, under 0.1 % of the streams it cuts. The count follows from the
// size alone, so every machine writes the same file.
constexpr std::size_t kBandBytes = std::size_t{2} << 20;
constexpr std::size_t kMostBands = 4;

std::vector<std::uint8_t> slow_deflate(const Scanlines& scanlines, std::size_t stride) {
    const std::size_t bands =
        std::clamp<std::size_t>(scanlines.bytes.size() / kBandBytes, 1, kMostBands);
    return zlib_in_bands(scanlines.bytes, kOptimizedLevel, bands, stride + 1);
}

// A flat picture: the quick deflate already brings it below this share of its
// scanlines' size.
constexpr std::size_t kFlatShare = 50;  // 2 %

// The trials price each row together with the row before it, so they come
// to more than the quick stream: 2.2 to 2.6 times on the corpus at Full HD,
// less on flat pictures (0.9 to 1.7 times on large flat blocks and
// gradients). Trials of more than four times the flat share tell a picture
// that is not flat without the quick stream, once there are enough rows for
// the quick deflate to cost (below, its answer is cheap and what each row's
// codes cost weighs more).
constexpr std::uint64_t kTrialsPerQuick = 4;
constexpr std::size_t kSureByTrials = std::size_t{1} << 20;

// The image data as the options ask for it. Optimizing, the rows are
// filtered by trial and deflated by libdeflate's slow level; a flat picture
// also tries zlib's level 9, on those rows and on the rows libpng would
// have filtered, and keeps the smallest stream. The corpus's flattest
// wallpaper, at 4 %, is not flat by this measure.
std::vector<std::uint8_t> image_data(const Rows& rows, bool optimize) {
    if (!optimize)
        return zlib_compress(filtered_scanlines(rows, RowChoice::SmallestSum).bytes, kQuickLevel);
    const Scanlines tried = filtered_scanlines(rows, RowChoice::Trial);
    if (tried.bytes.size() >= kSureByTrials &&
        tried.trial_bytes * kFlatShare > kTrialsPerQuick * tried.bytes.size())
        return slow_deflate(tried, rows.stride);
    std::vector<std::uint8_t> quick = zlib_compress(tried.bytes, kQuickLevel);
    if (quick.size() * kFlatShare > tried.bytes.size()) {
        quick = {};  // a photo's quick stream is nearly its size: gone before the slow one
        return slow_deflate(tried, rows.stride);
    }
    std::vector<std::uint8_t> best = std::move(quick);
    const auto keep_smaller = [&](std::vector<std::uint8_t> candidate) {
        if (candidate.size() < best.size()) best = std::move(candidate);
    };
    keep_smaller(slow_deflate(tried, rows.stride));
    keep_smaller(zlib_level_9(tried.bytes));
    keep_smaller(zlib_level_9(filtered_scanlines(rows, RowChoice::SmallestSum).bytes));
    return best;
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
    (void)png_colour_type(image.layout());  // refuses a layout PNG cannot hold, before any work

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

    // The pixels as written: what alpha hides cleaned away, and a picture of
    // few colours as palette indices (not for a grey picture whose grey
    // profile would not describe a palette).
    ImagePtr cleaned;
    const RasterImage* pixels = &image;
    if (options.clean_transparent &&
        (image.layout() == PixelLayout::Rgba || image.layout() == PixelLayout::GreyAlpha)) {
        cleaned = with_visible_colour_only(image);
        pixels = cleaned.get();
    }
    std::optional<PaletteImage> indexed;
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
        indexed = PaletteImage{palette, std::vector<std::uint8_t>(p, p + image.byte_size())};
        // Asked for the smallest form, a palette given is ordered as one
        // found in the pixels would be (a quantised picture's, say).
        if (options.palette) order_for_filters(*indexed);
    } else if (options.palette && image.layout() != PixelLayout::Cmyk &&
               !((image.layout() == PixelLayout::Grey ||
                  image.layout() == PixelLayout::GreyAlpha) &&
                 !embed.icc.empty())) {
        indexed = as_palette(*pixels);
        // A grey picture already takes a byte a pixel: a palette pays only
        // when it packs indices tighter.
        if (indexed && image.layout() == PixelLayout::Grey &&
            index_bits(indexed->palette.size()) == 8)
            indexed.reset();
    }

    // PLTE and, up to the last entry that is not opaque, tRNS.
    std::vector<std::uint8_t> plte, trns;
    int bit_depth = 8;
    std::uint8_t colour_type = png_colour_type(image.layout());
    std::vector<std::uint8_t> idat;
    if (indexed) {
        colour_type = png_colour_type(PixelLayout::Palette);
        // A palette image given as such keeps its 8-bit indices unless asked
        // for the smallest form.
        if (options.palette) bit_depth = index_bits(indexed->palette.size());
        std::size_t alpha_count = 0;
        for (std::size_t i = 0; i < indexed->palette.size(); ++i) {
            const PaletteEntry& e = indexed->palette[i];
            plte.insert(plte.end(), {e.r, e.g, e.b});
            if (e.a != 255) alpha_count = i + 1;
        }
        for (std::size_t i = 0; i < alpha_count; ++i) trns.push_back(indexed->palette[i].a);
        const auto width = static_cast<std::size_t>(image.width());
        const auto height = static_cast<std::size_t>(image.height());
        const std::vector<std::uint8_t> packed =
            packed_indices(indexed->indices, width, height, bit_depth);
        indexed.reset();
        // Indices ordered by lightness follow a picture's shapes closely
        // enough that filters pay: measured on two wallpapers of 123 and 183
        // colours, 17 % and 23 % smaller than unfiltered.
        idat = image_data({packed.data(), packed.size() / height, height, 1}, options.optimize);
    } else {
        idat = image_data(rows_of(*pixels), options.optimize);
    }
    cleaned.reset();

    std::uint8_t ihdr[13];
    store_u32(ihdr, static_cast<std::uint32_t>(image.width()));
    store_u32(ihdr + 4, static_cast<std::uint32_t>(image.height()));
    ihdr[8] = static_cast<std::uint8_t>(bit_depth);  // bits per sample (an index's)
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
