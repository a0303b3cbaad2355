// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/imaging/buffer_pool.h"
#include "core/imaging/codec.h"
#include "core/imaging/pixel_convert.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace {

// ---------------------------------------------------------------- vectors

// F4 is four float lanes (one RGB(A) or CMYK pixel), F8 eight. GCC and Clang
// map them onto SSE, AVX or NEON registers; elsewhere a plain struct does the
// same arithmetic lane by lane. Every path computes the same sums in the same
// order (and nothing asks for fused multiply-adds), so the bytes written do not
// depend on the processor the program runs on.
#if defined(__GNUC__)
#define TARNWICK_VECTOR_EXTENSIONS 1
using F4 = float __attribute__((vector_size(16)));
using F8 = float __attribute__((vector_size(32)));
#define TARNWICK_INLINE [[gnu::always_inline]] inline
// The eight-lane helpers below pass vectors by value; they are inlined into
// this file's passes and never cross a call, so no calling convention is at stake.
#pragma GCC diagnostic ignored "-Wpsabi"
#else
template <int N>
struct Lanes {
    float v[N];
    float& operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
    Lanes& operator+=(const Lanes& o) {
        for (int i = 0; i < N; ++i) v[i] += o.v[i];
        return *this;
    }
    friend Lanes operator*(const Lanes& a, const Lanes& b) {
        Lanes r;
        for (int i = 0; i < N; ++i) r.v[i] = a.v[i] * b.v[i];
        return r;
    }
    friend Lanes operator+(Lanes a, const Lanes& b) { return a += b; }
};
using F4 = Lanes<4>;
using F8 = Lanes<8>;
#define TARNWICK_INLINE inline
#endif

template <class V>
TARNWICK_INLINE V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
TARNWICK_INLINE void store(float* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}
template <class V>
TARNWICK_INLINE V splat(float x) {
    V v{};
    for (std::size_t i = 0; i < sizeof v / sizeof x; ++i) v[i] = x;
    return v;
}
inline F4 load4(const float* p) { return load<F4>(p); }
inline void store4(float* p, const F4& v) { store(p, v); }

// Rows are processed in steps of this many floats (four eight-lane vectors,
// so that four independent sums hide the adder's latency); row buffers are
// padded to it, and past their length by one step, which the horizontal pass
// may read past a window's end.
constexpr std::size_t kStep = 32;
std::size_t padded(std::size_t length) { return (length + kStep - 1) / kStep * kStep; }
std::size_t row_stride(std::size_t length) { return padded(length + kStep); }

// ---------------------------------------------------------------- weights

constexpr double kLanczosLobes = 3.0;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos3(double x) {
    if (x > -kLanczosLobes && x < kLanczosLobes) return sinc(x) * sinc(x / kLanczosLobes);
    return 0.0;
}

// The taps of one axis, computed once: output index i reads `count[i]` input
// samples from `first[i]` on, with the weights at weights[i * stride ...]. The
// stride is a multiple of eight and the weights past a window's count are 0,
// so a window can be read several taps at a time.
struct AxisWeights {
    int stride = 0;
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;
    double total_taps = 0;  // summed over all outputs, for choosing the pass order

    const float* of(int i) const { return &weights[static_cast<std::size_t>(i) * stride]; }
    int end(int i) const { return first[i] + count[i]; }
};

AxisWeights make_axis_weights(int in_size, int out_size) {
    AxisWeights axis;
    axis.first.resize(out_size);
    axis.count.resize(out_size);
    if (in_size == out_size) {
        // An unchanged axis is a plain copy: the filter would give the same up to rounding noise.
        axis.stride = 8;
        axis.weights.assign(static_cast<std::size_t>(out_size) * axis.stride, 0.0f);
        for (int i = 0; i < out_size; ++i) {
            axis.first[i] = i;
            axis.count[i] = 1;
            axis.weights[static_cast<std::size_t>(i) * axis.stride] = 1.0f;
        }
        axis.total_taps = out_size;
        return axis;
    }
    const double scale = static_cast<double>(in_size) / out_size;
    // Downscaling widens the filter so that every source pixel contributes.
    const double filter_scale = std::max(1.0, scale);
    const double support = kLanczosLobes * filter_scale;
    const int taps = static_cast<int>(std::ceil(2.0 * support)) + 2;
    axis.stride = (taps + 7) / 8 * 8;
    axis.weights.assign(static_cast<std::size_t>(out_size) * axis.stride, 0.0f);
    std::vector<double> w(taps);
    for (int i = 0; i < out_size; ++i) {
        const double center = (i + 0.5) * scale;
        const int lo = std::max(0, static_cast<int>(std::floor(center - support + 0.5)));
        const int hi = std::min(in_size, static_cast<int>(std::floor(center + support + 0.5)));
        const int n = std::clamp(hi - lo, 1, taps);
        double sum = 0.0;
        for (int k = 0; k < n; ++k) {
            w[k] = lanczos3((lo + k - center + 0.5) / filter_scale);
            sum += w[k];
        }
        float* out = &axis.weights[static_cast<std::size_t>(i) * axis.stride];
        for (int k = 0; k < n; ++k) out[k] = static_cast<float>(sum != 0.0 ? w[k] / sum : 0.0);
        axis.first[i] = std::min(lo, in_size - 1);
        axis.count[i] = n;
        axis.total_taps += n;
    }
    return axis;
}

// For two-lane pixels (grey and alpha): every weight twice, so that one vector
// covers two taps of both lanes.
std::vector<float> doubled_weights(const AxisWeights& axis) {
    std::vector<float> out(axis.weights.size() * 2);
    for (std::size_t i = 0; i < axis.weights.size(); ++i)
        out[2 * i] = out[2 * i + 1] = axis.weights[i];
    return out;
}

// ---------------------------------------------------------------- rows

// Samples are worked on as float "lanes": RGB is padded to four lanes so that a
// pixel is one vector operation; alpha layouts are premultiplied.
int lanes_for(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Grey:
            return 1;
        case PixelLayout::GreyAlpha:
            return 2;
        default:
            return 4;
    }
}

constexpr float kInv255 = 1.0f / 255.0f;

// Four bytes as four float lanes; the compiler's generic conversion does this
// a lane at a time, SSE2 in three instructions.
inline F4 bytes_to_lanes(std::uint32_t word) {
#if defined(TARNWICK_VECTOR_EXTENSIONS) && defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(word));
    const __m128i ints = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
    return reinterpret_cast<F4>(_mm_cvtepi32_ps(ints));
#else
    std::uint8_t p[4];
    std::memcpy(p, &word, sizeof p);
    return F4{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
              static_cast<float>(p[3])};
#endif
}

inline std::uint32_t word_at(const std::uint8_t* p) {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

void load_row(PixelLayout layout, const std::uint8_t* src, int width, float* dst) {
    switch (layout) {
        case PixelLayout::Grey:
            for (int x = 0; x < width; ++x) dst[x] = src[x];
            break;
        case PixelLayout::GreyAlpha:
            for (int x = 0; x < width; ++x) {
                const float a = src[2 * x + 1];
                dst[2 * x] = src[2 * x] * a * kInv255;
                dst[2 * x + 1] = a;
            }
            break;
        case PixelLayout::Rgb: {
            // Four bytes read a pixel, the fourth (the next pixel's red) then
            // masked off; the last pixel goes through a scratch word so that
            // nothing past the row is read.
            std::uint32_t mask = 0;
            std::memset(&mask, 0xff, 3);
            int x = 0;
            for (; x + 1 < width; ++x)
                store4(dst + 4 * x, bytes_to_lanes(word_at(src + 3 * x) & mask));
            std::uint8_t last[4] = {src[3 * x], src[3 * x + 1], src[3 * x + 2], 0};
            store4(dst + 4 * x, bytes_to_lanes(word_at(last)));
            break;
        }
        case PixelLayout::Rgba:
            for (int x = 0; x < width; ++x) {
                F4 v = bytes_to_lanes(word_at(src + 4 * x));
                const float a = v[3];
                const float f = a * kInv255;
                v = v * splat<F4>(f);
                v[3] = a;
                store4(dst + 4 * x, v);
            }
            break;
        default:  // CMYK: four independent channels
            for (int x = 0; x < width; ++x)
                store4(dst + 4 * x, bytes_to_lanes(word_at(src + 4 * x)));
            break;
    }
}

inline std::uint8_t to_byte(float v) {
    const int i = static_cast<int>(v + 0.5f);
    return static_cast<std::uint8_t>(std::clamp(i, 0, 255));
}

// Four lanes rounded to bytes exactly as to_byte rounds each: SSE2's
// saturating packs clamp to 0..255 as std::clamp does.
inline void to_bytes4(const F4& v, std::uint8_t* dst) {
#if defined(TARNWICK_VECTOR_EXTENSIONS) && defined(__SSE2__)
    __m128i i = _mm_cvttps_epi32(reinterpret_cast<__m128>(v + splat<F4>(0.5f)));
    i = _mm_packs_epi32(i, i);
    i = _mm_packus_epi16(i, i);
    const int word = _mm_cvtsi128_si32(i);
    std::memcpy(dst, &word, sizeof word);
#else
    for (int c = 0; c < 4; ++c) dst[c] = to_byte(v[c]);
#endif
}

// Undoes the premultiplication: a pixel whose alpha rounds to 0 becomes (0, 0, 0, 0).
inline void store_unpremultiplied(const float* color, float alpha, int color_count,
                                  std::uint8_t* dst) {
    const std::uint8_t a = to_byte(alpha);
    if (a == 0) {
        for (int c = 0; c < color_count; ++c) dst[c] = 0;
    } else {
        const float f = 255.0f / alpha;
        for (int c = 0; c < color_count; ++c) dst[c] = to_byte(color[c] * f);
    }
    dst[color_count] = a;
}

void store_row(PixelLayout layout, const float* src, int width, std::uint8_t* dst) {
    switch (layout) {
        case PixelLayout::Grey:
            for (int x = 0; x < width; ++x) dst[x] = to_byte(src[x]);
            break;
        case PixelLayout::GreyAlpha:
            for (int x = 0; x < width; ++x)
                store_unpremultiplied(src + 2 * x, src[2 * x + 1], 1, dst + 2 * x);
            break;
        case PixelLayout::Rgb: {
            // Four bytes a pixel, each overwriting the padding of the one
            // before; the last pixel goes through a scratch word.
            int x = 0;
            for (; x + 1 < width; ++x) to_bytes4(load4(src + 4 * x), dst + 3 * x);
            std::uint8_t last[4];
            to_bytes4(load4(src + 4 * x), last);
            std::memcpy(dst + 3 * x, last, 3);
            break;
        }
        case PixelLayout::Rgba:
            for (int x = 0; x < width; ++x) {
                const F4 v = load4(src + 4 * x);
                const float alpha = v[3];
                const std::uint8_t a = to_byte(alpha);
                std::uint8_t* d = dst + 4 * x;
                if (a == 0) {
                    std::memset(d, 0, 4);
                } else {
                    to_bytes4(v * splat<F4>(255.0f / alpha), d);
                    d[3] = a;
                }
            }
            break;
        default:
            for (int x = 0; x < width; ++x) to_bytes4(load4(src + 4 * x), dst + 4 * x);
            break;
    }
}

// ---------------------------------------------------------------- passes

// The passes' bodies are written once and compiled twice where the compiler
// can: for the processor the build targets and, on x86, for AVX2, chosen at
// run time (the eight-lane vectors then fill one register instead of two).
// Both compile the same operations in the same order.

// One row along x: out[i] = sum_k w[i][k] * in[first[i] + k], per lane. `in`
// may be read up to a step past a window (its buffer is padded with zeros
// there), where the weights are 0.
TARNWICK_INLINE void horizontal_body(int lanes, const float* __restrict in, const AxisWeights& axis,
                                     const float* doubled, int out_width, float* __restrict out) {
    switch (lanes) {
        case 1:
            for (int i = 0; i < out_width; ++i) {
                const float* w = axis.of(i);
                const float* src = in + axis.first[i];
                F8 acc = splat<F8>(0.0f);
                for (int k = 0; k < axis.count[i]; k += 8)
                    acc += load<F8>(w + k) * load<F8>(src + k);
                out[i] = ((acc[0] + acc[1]) + (acc[2] + acc[3])) +
                         ((acc[4] + acc[5]) + (acc[6] + acc[7]));
            }
            break;
        case 2:
            for (int i = 0; i < out_width; ++i) {
                const float* w = doubled + static_cast<std::size_t>(i) * axis.stride * 2;
                const float* src = in + static_cast<std::size_t>(axis.first[i]) * 2;
                const int n = 2 * axis.count[i];
                F8 acc = splat<F8>(0.0f);
                for (int k = 0; k < n; k += 8) acc += load<F8>(w + k) * load<F8>(src + k);
                out[2 * i] = (acc[0] + acc[2]) + (acc[4] + acc[6]);
                out[2 * i + 1] = (acc[1] + acc[3]) + (acc[5] + acc[7]);
            }
            break;
        default:
            // Four taps a round: taps k and k + 1 in one sum's halves, k + 2
            // and k + 3 in the other's; a window's last odd pair goes alone.
            for (int i = 0; i < out_width; ++i) {
                const float* w = axis.of(i);
                const float* src = in + static_cast<std::size_t>(axis.first[i]) * 4;
                const int n = axis.count[i];
                F8 a0 = splat<F8>(0.0f), a1 = splat<F8>(0.0f);
                int k = 0;
                for (; k + 2 < n; k += 4) {
                    const F8 w0 = {w[k], w[k], w[k], w[k], w[k + 1], w[k + 1], w[k + 1], w[k + 1]};
                    const F8 w1 = {w[k + 2], w[k + 2], w[k + 2], w[k + 2],
                                   w[k + 3], w[k + 3], w[k + 3], w[k + 3]};
                    a0 += w0 * load<F8>(src + 4 * k);
                    a1 += w1 * load<F8>(src + 4 * k + 8);
                }
                if (k < n) {
                    const F8 w0 = {w[k], w[k], w[k], w[k], w[k + 1], w[k + 1], w[k + 1], w[k + 1]};
                    a0 += w0 * load<F8>(src + 4 * k);
                }
                float* dst = out + static_cast<std::size_t>(i) * 4;
                for (int c = 0; c < 4; ++c) dst[c] = (a0[c] + a0[c + 4]) + (a1[c] + a1[c + 4]);
            }
            break;
    }
}

// One output row of the vertical pass: the weighted sum of `count` rows.
struct RowSum {
    const float* const* rows;
    const float* weights;
    int count;
    float* out;
};

// Several output rows at once, in column steps: the source rows that
// neighbouring outputs share are read from memory once per step for all of
// them instead of once per output row. `length` is a multiple of kStep.
TARNWICK_INLINE void vertical_body(const RowSum* sums, int sum_count, std::size_t length) {
    for (std::size_t x = 0; x < length; x += kStep) {
        for (int j = 0; j < sum_count; ++j) {
            const RowSum& s = sums[j];
            F8 a0 = splat<F8>(0.0f), a1 = a0, a2 = a0, a3 = a0;
            for (int k = 0; k < s.count; ++k) {
                const F8 w = splat<F8>(s.weights[k]);
                const float* src = s.rows[k] + x;
                a0 += w * load<F8>(src);
                a1 += w * load<F8>(src + 8);
                a2 += w * load<F8>(src + 16);
                a3 += w * load<F8>(src + 24);
            }
            float* dst = s.out + x;
            store(dst, a0);
            store(dst + 8, a1);
            store(dst + 16, a2);
            store(dst + 24, a3);
        }
    }
}

void horizontal_default(int lanes, const float* in, const AxisWeights& axis, const float* doubled,
                        int out_width, float* out) {
    horizontal_body(lanes, in, axis, doubled, out_width, out);
}
void vertical_default(const RowSum* sums, int sum_count, std::size_t length) {
    vertical_body(sums, sum_count, length);
}

#if defined(TARNWICK_VECTOR_EXTENSIONS) && (defined(__x86_64__) || defined(__i386__))
#define TARNWICK_AVX2_PASSES 1
[[gnu::target("avx2")]] void horizontal_avx2(int lanes, const float* in, const AxisWeights& axis,
                                             const float* doubled, int out_width, float* out) {
    horizontal_body(lanes, in, axis, doubled, out_width, out);
}
[[gnu::target("avx2")]] void vertical_avx2(const RowSum* sums, int sum_count, std::size_t length) {
    vertical_body(sums, sum_count, length);
}
#endif

struct Passes {
    void (*horizontal)(int, const float*, const AxisWeights&, const float*, int, float*);
    void (*vertical)(const RowSum*, int, std::size_t);
};

Passes passes_for_this_processor() {
#ifdef TARNWICK_AVX2_PASSES
    if (__builtin_cpu_supports("avx2")) return {horizontal_avx2, vertical_avx2};
#endif
    return {horizontal_default, vertical_default};
}

// ---------------------------------------------------------------- driver

// Output rows computed together by one vertical pass.
constexpr int kRowsTogether = 4;

// Rows of float lanes are kept in a ring for as long as an output row may
// still need them. Windows move down monotonically, so a ring as deep as the
// most rows that kRowsTogether consecutive outputs span (never deeper than
// the source is tall) suffices.

// Source rows that `together` consecutive output rows span at most.
int span_of(const AxisWeights& wy, int together) {
    const int out = static_cast<int>(wy.first.size());
    int span = 0;
    for (int y = 0; y < out; ++y)
        span = std::max(span, wy.end(std::min(y + together, out) - 1) - wy.first[y]);
    return span;
}

// Ring memory always allowed, whatever the image's size.
constexpr double kRingAllowance = 32.0 * 1024 * 1024;

// A row buffer of `length` floats padded for the passes: the vertical pass
// reads whole steps, the horizontal one up to a step past a window's end.
// The padding holds zeros, so what is read past the end is finite and, times
// its zero weight, adds nothing.
PooledArray<float> row_buffer(std::size_t length, std::size_t count = 1) {
    const std::size_t each = row_stride(length);
    PooledArray<float> buffer(each * count);
    for (std::size_t i = 0; i < count; ++i)
        std::fill(buffer.data() + i * each + length, buffer.data() + (i + 1) * each, 0.0f);
    return buffer;
}

ImagePtr resize_direct(const RasterImage& image, int out_w, int out_h, const Passes& passes) {
    const PixelLayout layout = image.layout();
    const int in_w = image.width();
    const int in_h = image.height();
    const int lanes = lanes_for(layout);
    const AxisWeights wx = make_axis_weights(in_w, out_w);
    const AxisWeights wy = make_axis_weights(in_h, out_h);
    const std::vector<float> doubled = lanes == 2 ? doubled_weights(wx) : std::vector<float>();

    // Every row of the output is stored whole below.
    auto out = RasterImage::create_for_overwrite(layout, out_w, out_h);
    out->metadata() = image.metadata();

    const std::size_t in_len = static_cast<std::size_t>(in_w) * lanes;
    const std::size_t out_len = static_cast<std::size_t>(out_w) * lanes;

    // Both orders give the same result up to float rounding; take the one with
    // fewer multiply-adds (the vertical pass costs one per tap and lane of its row width).
    const double cost_h_first = in_h * wx.total_taps + out_w * wy.total_taps;
    const double cost_v_first = in_w * wy.total_taps + out_h * wx.total_taps;
    // The ring holds whole rows: of the output's width when x goes first, of
    // the source's when y goes first. A very wide, short source shrunk in y
    // would make the second ring several times the image itself; the working
    // memory stays within the source's own bytes plus a constant instead.
    const int depth = std::min(span_of(wy, kRowsTogether), in_h);
    const double ring_h_first = depth * static_cast<double>(row_stride(out_len)) * sizeof(float);
    const double ring_v_first = depth * static_cast<double>(row_stride(in_len)) * sizeof(float);
    const double ring_limit = static_cast<double>(image.byte_size()) + kRingAllowance;
    bool h_first = cost_h_first <= cost_v_first;
    if (h_first && ring_h_first > ring_limit && ring_v_first < ring_h_first) h_first = false;
    if (!h_first && ring_v_first > ring_limit && ring_h_first < ring_v_first) h_first = true;

    // The ring's rows are as long as what the vertical pass sums.
    const std::size_t ring_len = h_first ? out_len : in_len;
    const std::size_t ring_stride = row_stride(ring_len);
    PooledArray<float> ring_rows = row_buffer(ring_len, static_cast<std::size_t>(depth));
    const auto slot = [&](int row) {
        return ring_rows.data() + static_cast<std::size_t>(row % depth) * ring_stride;
    };
    // What the vertical pass writes, one row per output row of a group.
    PooledArray<float> summed = row_buffer(ring_len, kRowsTogether);
    PooledArray<float> scratch = row_buffer(h_first ? in_len : out_len);

    std::vector<const float*> windows(static_cast<std::size_t>(kRowsTogether) * wy.stride);
    RowSum sums[kRowsTogether];
    int next = 0;  // first source row not yet in the ring
    for (int y0 = 0; y0 < out_h;) {
        // As many outputs as fit the ring, at most kRowsTogether.
        int group = 1;
        while (group < kRowsTogether && y0 + group < out_h &&
               wy.end(y0 + group) - wy.first[y0] <= depth)
            ++group;
        const int last = wy.end(y0 + group - 1);
        for (int r = std::max(next, wy.first[y0]); r < last; ++r) {
            if (h_first) {
                load_row(layout, image.row(r), in_w, scratch.data());
                passes.horizontal(lanes, scratch.data(), wx, doubled.data(), out_w, slot(r));
            } else {
                load_row(layout, image.row(r), in_w, slot(r));
            }
        }
        next = std::max(next, last);
        for (int j = 0; j < group; ++j) {
            const int y = y0 + j;
            const float** window = &windows[static_cast<std::size_t>(j) * wy.stride];
            for (int k = 0; k < wy.count[y]; ++k) window[k] = slot(wy.first[y] + k);
            sums[j] = RowSum{window, wy.of(y), wy.count[y],
                             summed.data() + static_cast<std::size_t>(j) * ring_stride};
        }
        passes.vertical(sums, group, padded(ring_len));
        for (int j = 0; j < group; ++j) {
            if (h_first) {
                store_row(layout, sums[j].out, out_w, out->row(y0 + j));
            } else {
                passes.horizontal(lanes, sums[j].out, wx, doubled.data(), out_w, scratch.data());
                store_row(layout, scratch.data(), out_w, out->row(y0 + j));
            }
        }
        y0 += group;
    }
    return out;
}

ImagePtr resize_with(const RasterImage& image, int width, int height, const Passes& passes) {
    if (width <= 0 || height <= 0) {
        throw InvalidValueError("Invalid target size " + std::to_string(width) + "x" +
                                std::to_string(height));
    }
    // The same ceiling the decoders apply: a larger result could not be encoded
    // anyway and would only exhaust memory.
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > MAX_IMAGE_PIXELS) {
        throw InvalidValueError("Target size too large: " + std::to_string(width) + "x" +
                                std::to_string(height));
    }
    if (image.released()) throw InvalidValueError("Operation on a released image");

    if (image.layout() == PixelLayout::Palette) {
        // Palette indices cannot be blended: resample the expanded colours, and
        // keep the metadata ("transparency" included) for the steps that follow.
        const bool transparent = image.metadata().contains("transparency");
        const ImagePtr expanded =
            convert_layout(image, transparent ? PixelLayout::Rgba : PixelLayout::Rgb);
        ImagePtr out = resize_direct(*expanded, width, height, passes);
        out->metadata() = image.metadata();
        return out;
    }
    return resize_direct(image, width, height, passes);
}

}  // namespace

ImagePtr resize_lanczos(const RasterImage& image, int width, int height) {
    static const Passes best = passes_for_this_processor();
    return resize_with(image, width, height, best);
}

ImagePtr resize_lanczos_portable(const RasterImage& image, int width, int height) {
    return resize_with(image, width, height, Passes{horizontal_default, vertical_default});
}

}  // namespace tarnwick
