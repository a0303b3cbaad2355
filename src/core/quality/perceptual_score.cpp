// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/quality/perceptual_score.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/imaging/pixel_convert.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

using Buffers = PerceptualReference::Workspace::Buffers;

namespace {

constexpr int kScales = 6;
constexpr float kSsimC2 = 0.0009f;
constexpr float kBackground = 0.5f;  // what transparency is composited over, encoded

// Per channel: the SSIM error's 1-norm and 4-norm, then the artefact and the
// detail-lost maps' 1-norms and 4-norms.
struct ScaleNorms {
    double ssim[3][2];
    double artefact[3][2];
    double detail_lost[3][2];
};

// The published weights of SSIMULACRA 2.1, in its order: per channel (X, Y,
// B), per scale, per norm (1, 4): SSIM, artefact, detail lost.
constexpr double kWeights[108] = {
    0.0,
    0.0007376606707406586,
    0.0,
    0.0,
    0.0007793481682867309,
    0.0,
    0.0,
    0.0004371155730107379,
    0.0,
    1.1041726426657346,
    0.00066284834129271,
    0.00015231632783718752,
    0.0,
    0.0016406437456599754,
    0.0,
    1.8422455520539298,
    11.441172603757666,
    0.0,
    0.0007989109436015163,
    0.000176816438078653,
    0.0,
    1.8787594979546387,
    10.94906990605142,
    0.0,
    0.0007289346991508072,
    0.9677937080626833,
    0.0,
    0.00014003424285435884,
    0.9981766977854967,
    0.00031949755934435053,
    0.0004550992113792063,
    0.0,
    0.0,
    0.0013648766163243398,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    7.466890328078848,
    0.0,
    17.445833984131262,
    0.0006235601634041466,
    0.0,
    0.0,
    6.683678146179332,
    0.00037724407979611296,
    1.027889937768264,
    225.20515300849274,
    0.0,
    0.0,
    19.213238186143016,
    0.0011401524586618361,
    0.001237755635509985,
    176.39317598450694,
    0.0,
    0.0,
    24.43300999870476,
    0.28520802612117757,
    0.0004485436923833408,
    0.0,
    0.0,
    0.0,
    34.77906344483772,
    44.835625328877896,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0008680556573291698,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0005313191874358747,
    0.0,
    0.00016533814161379112,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0,
    0.0004179171803251336,
    0.0017290828234722833,
    0.0,
    0.0020827005846636437,
    0.0,
    0.0,
    8.826982764996862,
    23.19243343998926,
    0.0,
    95.1080498811086,
    0.9863978034400682,
    0.9834382792465353,
    0.0012286405048278493,
    171.2667255897307,
    0.9807858872435379,
    0.0,
    0.0,
    0.0,
    0.0005130064588990679,
    0.0,
    0.00010854057858411537,
};

// Which maps a channel needs at a scale: those of its terms that carry
// weight. The weights are read at the place the final sum reads them, which
// for a picture with fewer than six scales is not the six-scale place.
struct Needs {
    bool ssim = false;
    bool edges = false;
    bool mean() const { return ssim || edges; }
};
using ScaleNeeds = std::array<Needs, 3>;

ScaleNeeds needs_at(std::size_t scale, std::size_t scale_count) {
    ScaleNeeds out;
    for (std::size_t c = 0; c < 3; ++c) {
        const std::size_t at = c * 6 * scale_count + scale * 6;  // two norms of three terms
        const auto weighted = [&](std::size_t term) {
            return kWeights[at + term] != 0.0 || kWeights[at + 3 + term] != 0.0;
        };
        out[c].ssim = weighted(0);
        out[c].edges = weighted(1) || weighted(2);
    }
    return out;
}

float srgb_to_linear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// The picture in a layout whose rows can be read as they are: a palette
// image as RGB or RGBA; null when it already is. InvalidValueError for what
// cannot be scored.
ImagePtr readable(const RasterImage& source) {
    if (source.layout() == PixelLayout::Cmyk) {
        throw InvalidValueError("A CMYK picture cannot be scored; convert it to RGB first");
    }
    if (source.width() <= 0 || source.height() <= 0) {
        throw InvalidValueError("An empty picture cannot be scored");
    }
    if (source.layout() != PixelLayout::Palette) return nullptr;
    return convert_layout(
        source, source.metadata().contains("transparency") ? PixelLayout::Rgba : PixelLayout::Rgb);
}

// One row of the picture in linear sRGB, opaque over mid grey (blended in
// its encoded values, as the published tool blends).
void linear_row(const RasterImage& image, int y, float* __restrict r, float* __restrict g,
                float* __restrict b) {
    static const auto table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = srgb_to_linear(static_cast<float>(i) / 255.0f);
        return t;
    }();
    const int width = image.width();
    const std::uint8_t* p = image.row(y);
    switch (image.layout()) {
        case PixelLayout::Rgb:
            for (int x = 0; x < width; ++x, p += 3) {
                r[x] = table[p[0]];
                g[x] = table[p[1]];
                b[x] = table[p[2]];
            }
            return;
        case PixelLayout::Grey:
            for (int x = 0; x < width; ++x) r[x] = g[x] = b[x] = table[p[x]];
            return;
        default:
            break;
    }
    const int channels = image.channels();
    const bool grey = image.layout() == PixelLayout::GreyAlpha;
    for (int x = 0; x < width; ++x, p += channels) {
        const std::uint8_t s[3] = {p[0], grey ? p[0] : p[1], grey ? p[0] : p[2]};
        float* dst[3] = {r + x, g + x, b + x};
        const int a = p[channels - 1];
        for (int c = 0; c < 3; ++c) {
            if (a == 255) {
                *dst[c] = table[s[c]];
            } else {
                const float af = static_cast<float>(a) / 255.0f;
                *dst[c] = srgb_to_linear(af * static_cast<float>(s[c]) / 255.0f +
                                         (1.0f - af) * kBackground);
            }
        }
    }
}

// The cube root of v >= 0 to a few float steps: a guess from the exponent
// bits (a third of them, biased back; the division done in float so that
// the loop vectorises), then two Newton steps. Several times quicker than
// std::cbrt, which was a third of a score's time.
inline float cube_root(float v) {
    v = std::max(v, 1e-30f);
    const auto bits = std::bit_cast<std::int32_t>(v);
    float r = std::bit_cast<float>(
        static_cast<std::int32_t>(static_cast<float>(bits) * (1.0f / 3.0f)) + 709921077);
    r = r - (r * r * r - v) / (3.0f * r * r);
    return r - (r * r * r - v) / (3.0f * r * r);
}

// A row in linear sRGB to XYB (the opsin absorbance matrix, its bias, a cube
// root), shifted and scaled into about 0..1 as the metric wants it.
void xyb_row(const float* __restrict red, const float* __restrict green,
             const float* __restrict blue, int width, float* __restrict out_x,
             float* __restrict out_y, float* __restrict out_b) {
    constexpr float kM[3][3] = {{0.30f, 0.622f, 0.078f},
                                {0.23f, 0.692f, 0.078f},
                                {0.24342268924547819f, 0.20476744424496821f, 0.55180986650955360f}};
    constexpr float kBias = 0.0037930732552754493f;
    static const float bias_root = std::cbrt(kBias);
    // In simple passes, each of which vectorises: the three cone responses,
    // their cube roots, then X, Y and B.
    float* const cones[3] = {out_x, out_y, out_b};
    for (int k = 0; k < 3; ++k) {
        float* __restrict cone = cones[k];
        const float m0 = kM[k][0], m1 = kM[k][1], m2 = kM[k][2];
        for (int i = 0; i < width; ++i)
            cone[i] = cube_root(m0 * red[i] + m1 * green[i] + m2 * blue[i] + kBias) - bias_root;
    }
    for (int i = 0; i < width; ++i) {
        const float l = out_x[i], m = out_y[i], cone_s = out_b[i];
        const float x = 0.5f * (l - m);
        const float y = 0.5f * (l + m);
        out_x[i] = x * 14.0f + 0.42f;
        out_y[i] = y + 0.01f;
        out_b[i] = (cone_s - y) + 0.55f;
    }
}

// The blur: a Gaussian of sigma 1.5 as the published tool computes it, by the
// recursive filter of Charalampidis (2016, "Recursive implementation of the
// Gaussian filter using truncated cosine functions"): three cosines (k = 1,
// 3, 5) that vanish at a reach of N = 5, each one a second-order recursion
// fed with the samples N + 1 behind and N - 1 ahead, along each row and then
// down each column, zero outside the picture.
//
// Its rounding matters as much as its kernel. The cosines' recursions keep
// every rounding error they make (their poles are on the unit circle), so
// single-precision blurred planes carry a noise of about 1e-6 that grows
// along a row or column. Where a picture is flat, its SSIM map divides
// differences of such values by C2 = 0.0009, so two pictures a level or two
// apart pick up an SSIM error of some 1e-3 a pixel from the noise alone: at
// Full HD that takes 2 to 4 points off a score near 90, and the published
// tool's scores include it. A blur without the noise (a direct convolution
// with this kernel) scored such pairs that much higher. So the recursions
// here are the tool's, operation for operation: the same coefficients in
// float, its fused multiply-adds, along a row four outputs a step (its
// expansion of the recursion) except for the first eight and the last few
// outputs, down a column one. Their rounding then makes noise like the
// tool's: on the corpus pairs the scores agree within 0.15. Without
// the fused steps (a product and a sum rounded apart) the noise comes out
// larger and scores up to 2 points lower, so where the processor has no
// fused multiply-add the steps are done in double and rounded once, which
// gives the fused results.
constexpr int kReach = 5;               // N
constexpr int kBehind = kReach + 1;     // the recursion's older sample
constexpr int kAhead = kReach - 1;      // and its newer one
constexpr int kFirstSteps = 8;          // outputs (from -kAhead) one at a time first
constexpr int kLanes = 8;               // rows blurred along at once, one per lane
constexpr int kPadBefore = 2 * kReach;  // zeros before an interleaved row
constexpr int kPadAfter = kLanes;       // and after it
constexpr int kRingRows = 24;           // the last rows a scale keeps

struct Recursion {
    // Per cosine: the single step's coefficients (input, previous output,
    // the one before), then the four-step expansion's, one per output of a
    // step (the input's for the step's inputs in order).
    float in[3][4];
    float prev[3][4];
    float prev2[3][4];
    float feedback[3];  // -2 cos(omega): the column step's
    float gain[3];      // the column step's input coefficient

    Recursion() {
        constexpr double kSigma = 1.5;
        constexpr double kPi = 3.14159265358979323846;
        constexpr double n = kReach;
        const double omega[3] = {kPi / (2 * n), 3 * kPi / (2 * n), 5 * kPi / (2 * n)};
        // The cosines' weights beta solve three conditions: the kernel sums
        // to one, its variance is sigma squared, and a third that ties the
        // weights to the Gaussian's spectrum at the three frequencies.
        const double p[3] = {1.0 / std::tan(0.5 * omega[0]), -1.0 / std::tan(0.5 * omega[1]),
                             1.0 / std::tan(0.5 * omega[2])};
        const double r[3] = {p[0] * p[0] / std::sin(omega[0]), -p[1] * p[1] / std::sin(omega[1]),
                             p[2] * p[2] / std::sin(omega[2])};
        double rho[3];
        for (int k = 0; k < 3; ++k)
            rho[k] = std::exp(-0.5 * kSigma * kSigma * omega[k] * omega[k]) / n;
        const double d13 = p[0] * r[1] - r[0] * p[1];
        const double zeta15 = (p[1] * r[2] - r[1] * p[2]) / d13;
        const double zeta35 = (p[2] * r[0] - r[2] * p[0]) / d13;
        const double a[3][3] = {{p[0], p[1], p[2]}, {r[0], r[1], r[2]}, {zeta15, zeta35, 1.0}};
        const double rhs[3] = {1.0, n * n - kSigma * kSigma,
                               zeta15 * rho[0] + zeta35 * rho[1] + rho[2]};
        const auto det = [](const double m[3][3]) {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                   m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        const double whole = det(a);
        for (int k = 0; k < 3; ++k) {
            double m[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) m[i][j] = j == k ? rhs[i] : a[i][j];
            const double beta = det(m) / whole;
            // y(n) = g (x(n - N - 1) + x(n + N - 1)) - d y(n - 1) - y(n - 2),
            // and four of them in a row written out in terms of the two
            // outputs before them.
            const double g = -beta * std::cos(omega[k] * (n + 1));
            const double d = -2 * std::cos(omega[k]);
            const double dd = d * d;
            gain[k] = static_cast<float>(g);
            feedback[k] = static_cast<float>(d);
            const double ins[4] = {g, -d * g, dd * g - g, -dd * d * g + 2 * d * g};
            const double prevs[4] = {-d, dd - 1, -dd * d + 2 * d, dd * dd - 3 * dd + 1};
            const double prevs2[4] = {-1, d, 1 - dd, dd * d - 2 * d};
            for (int i = 0; i < 4; ++i) {
                in[k][i] = static_cast<float>(ins[i]);
                prev[k][i] = static_cast<float>(prevs[i]);
                prev2[k][i] = static_cast<float>(prevs2[i]);
            }
        }
    }
};

const Recursion& recursion() {
    static const Recursion r;
    return r;
}

// a * b + c rounded once: the instruction where the build has it, else in
// double (exact product, one rounding of the sum, then to float: the same
// result but for ties too rare to matter).
template <bool kFused>
inline float fused(float a, float b, float c) {
    if constexpr (kFused) {
        return std::fma(a, b, c);
    } else {
        return static_cast<float>(static_cast<double>(a) * static_cast<double>(b) +
                                  static_cast<double>(c));
    }
}

// Eight floats, one per lane of a batch, to move rows in and out of the
// batches: GCC's and Clang's vectors, else a plain array.
#if defined(__GNUC__)
using F8 = float __attribute__((vector_size(32)));
// Vectors go by value only between the helpers below, inlined into this
// file's loops, so no calling convention is at stake.
#pragma GCC diagnostic ignored "-Wpsabi"
#define TARNWICK_LANES_INLINE [[gnu::always_inline]] inline
#else
struct F8 {
    float v[8];
    float& operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
};
#define TARNWICK_LANES_INLINE inline
#endif
static_assert(kLanes == 8, "a batch's rows fill one F8");

TARNWICK_LANES_INLINE F8 load8(const float* p) {
    F8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
TARNWICK_LANES_INLINE void store8(float* p, const F8& v) { std::memcpy(p, &v, sizeof v); }
TARNWICK_LANES_INLINE F8 splat8(float x) {
    F8 v;
    for (int l = 0; l < 8; ++l) v[l] = x;
    return v;
}
// Eight rows of eight samples turned into eight columns, in place: afterwards
// v[j][i] is what v[i][j] was. Interleaving rows and taking them apart again
// is such a turn per eight samples; lane by lane it was a fifth of a score.
TARNWICK_LANES_INLINE void transpose8(F8 (&v)[8]) {
#if defined(__GNUC__)
    // Pairs of rows interleaved, then pairs of pairs, then the halves swapped
    // into place (the usual three rounds of an 8x8 turn).
    F8 pairs[8], quads[8];
    for (int i = 0; i < 8; i += 2) {
        pairs[i] = __builtin_shufflevector(v[i], v[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        pairs[i + 1] = __builtin_shufflevector(v[i], v[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int h = 0; h < 8; h += 4) {
        const F8 &low = pairs[h], &high = pairs[h + 1];
        const F8 &low2 = pairs[h + 2], &high2 = pairs[h + 3];
        quads[h] = __builtin_shufflevector(low, low2, 0, 1, 8, 9, 4, 5, 12, 13);
        quads[h + 1] = __builtin_shufflevector(low, low2, 2, 3, 10, 11, 6, 7, 14, 15);
        quads[h + 2] = __builtin_shufflevector(high, high2, 0, 1, 8, 9, 4, 5, 12, 13);
        quads[h + 3] = __builtin_shufflevector(high, high2, 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int j = 0; j < 4; ++j) {
        v[j] = __builtin_shufflevector(quads[j], quads[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        v[j + 4] = __builtin_shufflevector(quads[j], quads[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
#else
    for (int i = 0; i < 8; ++i) {
        for (int j = i + 1; j < 8; ++j) std::swap(v[i][j], v[j][i]);
    }
#endif
}

// Up to kLanes rows side by side: sample x of row l at (kPadBefore + x) *
// kLanes + l, zeros before and after, so that the recursion along them runs
// on whole vectors of rows, each lane doing one row's steps exactly. The
// lanes past `count` are zeros.
void interleave(const float* const* rows, int count, int width, float* __restrict out) {
    float* at = out + static_cast<std::size_t>(kPadBefore) * kLanes;
    int x = 0;
    for (; x + 8 <= width; x += 8, at += 8 * kLanes) {
        F8 v[8];
        for (int l = 0; l < kLanes; ++l) v[l] = l < count ? load8(rows[l] + x) : splat8(0.0f);
        transpose8(v);
        for (int j = 0; j < 8; ++j) store8(at + j * kLanes, v[j]);
    }
    for (; x < width; ++x, at += kLanes) {
        for (int l = 0; l < kLanes; ++l) at[l] = l < count ? rows[l][x] : 0.0f;
    }
}

void deinterleave(const float* __restrict in, int count, int width, float* const* rows) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        F8 v[8];
        for (int j = 0; j < 8; ++j) v[j] = load8(in + static_cast<std::size_t>(x + j) * kLanes);
        transpose8(v);
        for (int l = 0; l < count; ++l) store8(rows[l] + x, v[l]);
    }
    for (; x < width; ++x) {
        for (int l = 0; l < count; ++l) rows[l][x] = in[static_cast<std::size_t>(x) * kLanes + l];
    }
}

// Along interleaved rows (as interleave() lays them out) into `out`, sample x
// of row l at x * kLanes + l. Each loop over the lanes is one vector step.
template <bool kFused>
void blur_along(const float* __restrict in, int width, float* __restrict out) {
    const Recursion& k = recursion();
    float prev[3][kLanes] = {};
    float prev2[3][kLanes] = {};
    const auto at = [&](int x) { return in + static_cast<std::size_t>(kPadBefore + x) * kLanes; };
    // The recursion's step n alone; an output from n = 0 on.
    const auto single = [&](int n) {
        const float* __restrict behind = at(n - kBehind);
        const float* __restrict ahead = at(n + kAhead);
        float* __restrict dst = out + static_cast<std::size_t>(std::max(n, 0)) * kLanes;
        for (int l = 0; l < kLanes; ++l) {
            const float sum = behind[l] + ahead[l];
            float o[3];
            // Per cosine, called with constants (so that each is unrolled).
            const auto cosine = [&](int c) {
                o[c] = fused<kFused>(k.prev[c][0], prev[c][l],
                                     fused<kFused>(k.prev2[c][0], prev2[c][l], sum * k.in[c][0]));
                prev2[c][l] = prev[c][l];
                prev[c][l] = o[c];
            };
            cosine(0);
            cosine(1);
            cosine(2);
            if (n >= 0) dst[l] = o[0] + (o[1] + o[2]);
        }
    };
    int n = -kAhead;
    for (; n < std::min(kFirstSteps, width); ++n) single(n);
    // Four steps at once, each output from the inputs before it in the step
    // and the two outputs before the step.
    for (; n < width - kAhead - 3; n += 4) {
        const float* __restrict behind = at(n - kBehind);
        const float* __restrict ahead = at(n + kAhead);
        float* __restrict dst = out + static_cast<std::size_t>(n) * kLanes;
        for (int l = 0; l < kLanes; ++l) {
            const float s0 = behind[l] + ahead[l];
            const float s1 = behind[kLanes + l] + ahead[kLanes + l];
            const float s2 = behind[2 * kLanes + l] + ahead[2 * kLanes + l];
            const float s3 = behind[3 * kLanes + l] + ahead[3 * kLanes + l];
            float o[3][4];
            const auto cosine = [&](int c) {
                const float* g = k.in[c];
                const float* p = k.prev[c];
                const float* q = k.prev2[c];
                const float before = prev[c][l], before2 = prev2[c][l];
                const auto close = [&](int i, float v) {
                    return fused<kFused>(p[i], before, fused<kFused>(q[i], before2, v));
                };
                o[c][0] = close(0, s0 * g[0]);
                o[c][1] = close(1, fused<kFused>(g[0], s1, s0 * g[1]));
                o[c][2] = close(2, fused<kFused>(g[0], s2, fused<kFused>(g[1], s1, s0 * g[2])));
                o[c][3] = close(
                    3, fused<kFused>(g[0], s3,
                                     fused<kFused>(g[1], s2, fused<kFused>(g[2], s1, s0 * g[3]))));
                prev2[c][l] = o[c][2];
                prev[c][l] = o[c][3];
            };
            cosine(0);
            cosine(1);
            cosine(2);
            for (int i = 0; i < 4; ++i) dst[i * kLanes + l] = o[0][i] + (o[1][i] + o[2][i]);
        }
    }
    for (; n < width; ++n) single(n);
}

// The recursion down the columns: one step, output row n from the rows along
// n - kBehind and n + kAhead (a row of zeros where they are outside the
// picture) and the two outputs before it, kept per cosine (previous, then
// the one before, which the new output replaces).
struct ColumnState {
    std::array<std::vector<float>, 3> prev, prev2;
    void reset(std::size_t width) {
        for (int c = 0; c < 3; ++c) {
            prev[c].assign(width, 0.0f);
            prev2[c].assign(width, 0.0f);
        }
    }
};

// Pointers as parameters: so the vectoriser knows that none of the nine
// rows overlap.
template <bool kFused>
void column_steps(const float* __restrict behind, const float* __restrict ahead, int width,
                  const float* __restrict p1, float* __restrict q1, const float* __restrict p3,
                  float* __restrict q3, const float* __restrict p5, float* __restrict q5,
                  float* __restrict out) {
    const Recursion& k = recursion();
    const float g1 = k.gain[0], g3 = k.gain[1], g5 = k.gain[2];
    const float d1 = -k.feedback[0], d3 = -k.feedback[1], d5 = -k.feedback[2];
    for (int x = 0; x < width; ++x) {
        const float sum = behind[x] + ahead[x];
        const float y1 = fused<kFused>(g1, sum, fused<kFused>(d1, p1[x], -q1[x]));
        const float y3 = fused<kFused>(g3, sum, fused<kFused>(d3, p3[x], -q3[x]));
        const float y5 = fused<kFused>(g5, sum, fused<kFused>(d5, p5[x], -q5[x]));
        q1[x] = y1;
        q3[x] = y3;
        q5[x] = y5;
        out[x] = y1 + (y3 + y5);
    }
}

// Up to kLanes steps down the columns at once: output row i of them into
// out[i] from the rows along it reads, behind[i] (its n - kBehind) and
// ahead[i] (n + kAhead), or a row of zeros where those are outside the
// picture. They go a strip of columns at a time, every step on one strip
// before the next, so that the strip's state stays in the first-level cache
// from step to step instead of coming from further out once a step (nine
// planes' states at Full HD do not fit).
constexpr int kStrip = 256;
template <bool kFused>
void blur_down(const float* const* behind, const float* const* ahead, int steps, int width,
               ColumnState& state, float* const* out) {
    for (int x = 0; x < width; x += kStrip) {
        const int n = std::min(kStrip, width - x);
        std::array<float*, 3> prev, prev2;
        for (int c = 0; c < 3; ++c) {
            prev[c] = state.prev[c].data() + x;
            prev2[c] = state.prev2[c].data() + x;
        }
        // Each step writes its outputs over the older state: the two swap.
        for (int i = 0; i < steps; ++i) {
            column_steps<kFused>(behind[i] + x, ahead[i] + x, n, prev[0], prev2[0], prev[1],
                                 prev2[1], prev[2], prev2[2], out[i] + x);
            std::swap(prev, prev2);
        }
    }
    if (steps % 2 == 1) {
        for (int c = 0; c < 3; ++c) std::swap(state.prev[c], state.prev2[c]);
    }
}

// The sums of each pair of neighbours along a row, the last sample doubled
// where the width is odd: half of a 2x2 mean. `add` adds them to `out` and
// finishes the mean.
void pair_sums(const float* __restrict in, int width, float* __restrict out, bool add) {
    const int pairs = width / 2;
    if (add) {
        for (int x = 0; x < pairs; ++x) out[x] = (out[x] + in[2 * x] + in[2 * x + 1]) * 0.25f;
        if (width % 2) out[pairs] = (out[pairs] + in[width - 1] + in[width - 1]) * 0.25f;
    } else {
        for (int x = 0; x < pairs; ++x) out[x] = in[2 * x] + in[2 * x + 1];
        if (width % 2) out[pairs] = in[width - 1] + in[width - 1];
    }
}

// The last kRingRows rows of a plane, by row number.
struct Ring {
    std::vector<float> values;
    std::size_t width = 0;
    void reset(int w) {
        width = static_cast<std::size_t>(w);
        values.resize(kRingRows * width);
    }
    float* row(int y) { return values.data() + static_cast<std::size_t>(y % kRingRows) * width; }
};

// One plane being blurred: its rows blurred along, and the recursion's
// state down the columns.
struct Blurring {
    Ring along;
    ColumnState down;
    void reset(int width) {
        along.reset(width);
        down.reset(static_cast<std::size_t>(width));
    }
};

using Rows = std::array<const float*, 3>;

}  // namespace

// The rows one side of a score works in, sized for the largest scale and
// reused down the scales and from one score to the next.
struct PerceptualReference::Workspace::Buffers {
    std::array<std::vector<float>, 3> line;  // a row of the largest scale in linear light
    // The smaller scales in linear light, by turns: one is read while the
    // next is made from it.
    std::array<std::array<std::vector<float>, 3>, 2> smaller;
    // Per channel: XYB rows, and the XYB, its squares and its products with
    // the reference being blurred.
    std::array<Ring, 3> xyb;
    std::array<Blurring, 3> mean, squares, products;
    // Per channel, the output rows of the current steps down the columns
    // that go nowhere else (kLanes rows).
    std::array<std::vector<float>, 3> mean_rows, square_rows, product_rows;
    // A batch of rows interleaved: XYB, what is blurred along, the result.
    std::vector<float> across, input, output;
    std::vector<float> zeros;
};

PerceptualReference::Workspace::Workspace() : buffers_(std::make_unique<Buffers>()) {}
PerceptualReference::Workspace::~Workspace() = default;
PerceptualReference::Workspace::Workspace(Workspace&&) noexcept = default;
PerceptualReference::Workspace& PerceptualReference::Workspace::operator=(Workspace&&) noexcept =
    default;

namespace {

// Whole planes a scale's rows go straight into instead of rings and rows:
// what the reference keeps of a channel. Null where there are none.
struct KeptPlanes {
    float* xyb = nullptr;
    float* mean = nullptr;
    float* squares = nullptr;
};

// One output row of a channel: its XYB, and its XYB, squares and products
// with the reference blurred (null where not made).
struct ChannelRow {
    const float* xyb = nullptr;
    const float* mean = nullptr;
    const float* squares = nullptr;
    const float* products = nullptr;
};
using OutputRow = std::array<ChannelRow, 3>;

// One scale, row by row. `source(y)` gives the scale's row y in linear
// light; `smaller` (when not null) receives the next scale, the 2x2 means;
// `partner(c, y)` gives the reference's XYB row y of channel c when products
// with it are wanted, else null; `emit(y, row)` is called once output row y
// is blurred. Rows are blurred along kLanes at a time, so output rows come
// a batch after their input rows.
template <bool kFused, class Source, class Partner, class Emit>
void stream_scale(int width, int height, const ScaleNeeds& needs,
                  const std::array<KeptPlanes, 3>& kept, Buffers& b,
                  std::array<std::vector<float>, 3>* smaller, Source&& source, Partner&& partner,
                  Emit&& emit) {
    const auto w = static_cast<std::size_t>(width);
    const int smaller_width = (width + 1) / 2;
    if (smaller) {
        const auto size =
            static_cast<std::size_t>(smaller_width) * static_cast<std::size_t>((height + 1) / 2);
        for (auto& plane : *smaller) plane.resize(size);
    }
    for (int c = 0; c < 3; ++c) {
        b.xyb[c].reset(width);
        if (!needs[c].mean()) continue;
        b.mean[c].reset(width);
        b.mean_rows[c].resize(kLanes * w);
        if (!needs[c].ssim) continue;
        b.squares[c].reset(width);
        b.products[c].reset(width);
        b.square_rows[c].resize(kLanes * w);
        b.product_rows[c].resize(kLanes * w);
    }
    const std::size_t interleaved = (kPadBefore + w + kPadAfter) * kLanes;
    b.across.assign(interleaved, 0.0f);
    b.input.assign(interleaved, 0.0f);
    b.output.resize(w * kLanes);
    b.zeros.assign(w, 0.0f);
    const auto xyb_at = [&](int c, int y) {
        return kept[c].xyb ? kept[c].xyb + static_cast<std::size_t>(y) * w : b.xyb[c].row(y);
    };

    // Rows [first, first + count) of a plane blurred along, from its rows
    // interleaved in `in`, into the plane's ring.
    float* rows[kLanes];
    const auto along = [&](const float* in, Blurring& plane, int first, int count) {
        blur_along<kFused>(in, width, b.output.data());
        for (int l = 0; l < count; ++l) rows[l] = plane.along.row(first + l);
        deinterleave(b.output.data(), count, width, rows);
    };
    // Where step i of those from `from` puts output row n = from + i: in
    // the kept plane (when there is one and the row is output), else in row
    // i of the plane's own rows.
    const auto output_row = [&](float* kept_plane, std::vector<float>& rows, int from, int i) {
        const int n = from + i;
        return kept_plane && n >= 0 ? kept_plane + static_cast<std::size_t>(n) * w
                                    : rows.data() + static_cast<std::size_t>(i) * w;
    };
    // Steps [from, from + steps) down the columns of a plane (from -kAhead
    // on; rows from 0 on are output).
    const auto down = [&](Blurring& plane, float* kept_plane, std::vector<float>& rows, int from,
                          int steps) {
        const float* behind[kLanes];
        const float* ahead[kLanes];
        float* out[kLanes];
        for (int i = 0; i < steps; ++i) {
            const int n = from + i;
            behind[i] = n - kBehind >= 0 ? plane.along.row(n - kBehind) : b.zeros.data();
            ahead[i] = n + kAhead < height ? plane.along.row(n + kAhead) : b.zeros.data();
            out[i] = output_row(kept_plane, rows, from, i);
        }
        blur_down<kFused>(behind, ahead, steps, width, plane.down, out);
    };
    const auto steps_down = [&](int from, int steps) {
        for (int c = 0; c < 3; ++c) {
            if (!needs[c].mean()) continue;
            down(b.mean[c], kept[c].mean, b.mean_rows[c], from, steps);
            if (!needs[c].ssim) continue;
            down(b.squares[c], kept[c].squares, b.square_rows[c], from, steps);
            if (partner(c, std::max(from, 0)))
                down(b.products[c], nullptr, b.product_rows[c], from, steps);
        }
        for (int i = 0; i < steps; ++i) {
            if (from + i < 0) continue;
            OutputRow row;
            for (int c = 0; c < 3; ++c) {
                row[c].xyb = xyb_at(c, from + i);
                if (!needs[c].mean()) continue;
                row[c].mean = output_row(kept[c].mean, b.mean_rows[c], from, i);
                if (!needs[c].ssim) continue;
                row[c].squares = output_row(kept[c].squares, b.square_rows[c], from, i);
                if (partner(c, from + i))
                    row[c].products = output_row(nullptr, b.product_rows[c], from, i);
            }
            emit(from + i, row);
        }
    };

    const float* batch[kLanes];
    for (int first = 0; first < height; first += kLanes) {
        const int count = std::min(kLanes, height - first);
        for (int r = first; r < first + count; ++r) {
            const Rows linear = source(r);
            if (smaller) {
                const std::size_t at = static_cast<std::size_t>(r / 2) * smaller_width;
                for (int c = 0; c < 3; ++c) {
                    float* out = (*smaller)[c].data() + at;
                    pair_sums(linear[c], width, out, r % 2 == 1);
                    // An odd height: the last row stands for the missing one.
                    if (r == height - 1 && r % 2 == 0) pair_sums(linear[c], width, out, true);
                }
            }
            xyb_row(linear[0], linear[1], linear[2], width, xyb_at(0, r), xyb_at(1, r),
                    xyb_at(2, r));
        }
        for (int c = 0; c < 3; ++c) {
            if (!needs[c].mean()) continue;
            for (int l = 0; l < count; ++l) batch[l] = xyb_at(c, first + l);
            interleave(batch, count, width, b.across.data());
            along(b.across.data(), b.mean[c], first, count);
            if (!needs[c].ssim) continue;
            float* __restrict x = b.across.data();
            float* __restrict product = b.input.data();
            for (std::size_t i = 0; i < interleaved; ++i) product[i] = x[i] * x[i];
            along(product, b.squares[c], first, count);
            if (!partner(c, first)) continue;
            for (int l = 0; l < count; ++l) batch[l] = partner(c, first + l);
            interleave(batch, count, width, product);
            for (std::size_t i = 0; i < interleaved; ++i) product[i] *= x[i];
            along(product, b.products[c], first, count);
        }
        steps_down(first - kAhead, count);
    }
    steps_down(height - kAhead, kAhead);
}

float fourth_power(float v) {
    v *= v;
    return v * v;
}

double final_score(const std::vector<ScaleNorms>& scales) {
    double sum = 0;
    std::size_t i = 0;
    for (int c = 0; c < 3; ++c) {
        for (const ScaleNorms& s : scales) {
            for (int n = 0; n < 2; ++n) {
                sum += kWeights[i++] * std::abs(s.ssim[c][n]);
                sum += kWeights[i++] * std::abs(s.artefact[c][n]);
                sum += kWeights[i++] * std::abs(s.detail_lost[c][n]);
            }
        }
    }
    // Pictures too small for all six scales leave the rest out.
    sum *= 0.9562382616834844;
    sum = 2.326765642916932 * sum - 0.020884521182843837 * sum * sum +
          6.248496625763138e-05 * sum * sum * sum;
    return sum > 0 ? 100.0 - 10.0 * std::pow(sum, 0.6276336467831387) : 100.0;
}

// One row's sums of the edge maps' values and fourth powers: artefacts
// (edges the candidate adds) and detail lost (edges it loses), each measured
// against the reference's 1 + |XYB - its blur| at that pixel, `base(i)`.
struct EdgeSums {
    float added[2] = {0, 0};
    float removed[2] = {0, 0};
};

template <class Base>
EdgeSums edge_sums(const float* __restrict img2, const float* __restrict mu2, int width,
                   Base base) {
    float added_sum = 0, added_fourth = 0, removed_sum = 0, removed_fourth = 0;
    for (int i = 0; i < width; ++i) {
        const float edge = (1.0f + std::abs(img2[i] - mu2[i])) / base(i) - 1.0f;
        const float added = std::max(edge, 0.0f);
        const float removed = std::max(-edge, 0.0f);
        added_sum += added;
        added_fourth += fourth_power(added);
        removed_sum += removed;
        removed_fourth += fourth_power(removed);
    }
    return {{added_sum, added_fourth}, {removed_sum, removed_fourth}};
}

// One row's sums of the SSIM map's values and fourth powers.
float ssim_sums(const float* __restrict mu1, const float* __restrict s11,
                const float* __restrict mu2, const float* __restrict s22,
                const float* __restrict s12, int width, float& fourth) {
    float sum = 0, fourth_sum = 0;
    for (int i = 0; i < width; ++i) {
        // 1 - num_m * num_s / denom_s with num_s = 2 covariance + C2 and
        // denom_s = the variances' sum + C2, written through num_s -
        // denom_s: that is a sum of the three blurred products (exactly zero
        // for a picture against itself, however it is ordered) and the means'
        // difference squared.
        const float mu_difference = mu1[i] - mu2[i];
        const float squared = mu_difference * mu_difference;
        const float num_m = 1.0f - squared;
        const float variance1 = s11[i] - mu1[i] * mu1[i];
        const float variance2 = s22[i] - mu2[i] * mu2[i];
        const float denom_s = (variance1 + variance2) + kSsimC2;
        const float excess = (s12[i] + s12[i] - s11[i] - s22[i]) + squared;
        const float d = std::max(squared - num_m * excess / denom_s, 0.0f);
        sum += d;
        fourth_sum += fourth_power(d);
    }
    fourth = fourth_sum;
    return sum;
}

// A scale's rows in linear light: the picture's own at the largest scale,
// else the smaller planes made from the scale before.
Rows linear_source(const RasterImage& image, int scale, int width, int y, Buffers& b) {
    if (scale == 0) {
        linear_row(image, y, b.line[0].data(), b.line[1].data(), b.line[2].data());
        return {b.line[0].data(), b.line[1].data(), b.line[2].data()};
    }
    const auto& in = b.smaller[scale % 2];
    const std::size_t at = static_cast<std::size_t>(y) * width;
    return {in[0].data() + at, in[1].data() + at, in[2].data() + at};
}

// The reference's side, into `scales` (a vector of PerceptualReference's
// Scale, taken as a template so that its private name is not needed).
template <bool kFused, class Scales>
void prepare_scales(const RasterImage& image, Scales& scales, Buffers& b) {
    int width = image.width();
    int height = image.height();
    for (auto& line : b.line) line.resize(static_cast<std::size_t>(width));
    // As many scales as the picture has sides of at least 8 before them.
    int count = 1;
    for (int w = width, h = height; count < kScales && w >= 8 && h >= 8; ++count) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    for (int scale = 0; scale < count; ++scale) {
        const ScaleNeeds needs =
            needs_at(static_cast<std::size_t>(scale), static_cast<std::size_t>(count));
        auto& s = scales.emplace_back();
        s.width = width;
        s.height = height;
        const auto plane = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        std::array<KeptPlanes, 3> kept;
        for (int c = 0; c < 3; ++c) {
            auto& out = s.channels[c];
            if (needs[c].ssim) {
                out.xyb = std::make_unique_for_overwrite<float[]>(plane);
                out.mean = std::make_unique_for_overwrite<float[]>(plane);
                out.mean_of_squares = std::make_unique_for_overwrite<float[]>(plane);
                kept[c] = {out.xyb.get(), out.mean.get(), out.mean_of_squares.get()};
            } else if (needs[c].edges) {
                out.edge_base = std::make_unique_for_overwrite<float[]>(plane);
            }
        }
        const auto source = [&](int y) { return linear_source(image, scale, width, y, b); };
        const auto no_partner = [](int, int) -> const float* { return nullptr; };
        const auto keep = [&](int y, const OutputRow& row) {
            // The SSIM channels' rows are in their planes already.
            for (int c = 0; c < 3; ++c) {
                if (needs[c].ssim || !needs[c].edges) continue;
                const float* xyb = row[c].xyb;
                const float* mean = row[c].mean;
                float* base = s.channels[c].edge_base.get() + static_cast<std::size_t>(y) * width;
                for (int x = 0; x < width; ++x) base[x] = 1.0f + std::abs(xyb[x] - mean[x]);
            }
        };
        stream_scale<kFused>(width, height, needs, kept, b,
                             scale + 1 < count ? &b.smaller[(scale + 1) % 2] : nullptr, source,
                             no_partner, keep);
        width = (width + 1) / 2;
        height = (height + 1) / 2;
    }
}

// The candidate's side against the prepared `scales`: the score.
template <bool kFused, class Scales>
double score_scales(const Scales& scales, const RasterImage& image, Buffers& b) {
    for (auto& line : b.line) line.resize(static_cast<std::size_t>(image.width()));
    std::vector<ScaleNorms> norms;
    for (std::size_t scale = 0; scale < scales.size(); ++scale) {
        const auto& ref = scales[scale];
        const int width = ref.width;
        const ScaleNeeds needs = needs_at(scale, scales.size());
        // Per channel and term, the 1-norm's and the 4-norm's sums: float
        // sums along a row (which vectorise), added up in double.
        double sums[3][3][2] = {};
        const auto source = [&](int y) {
            return linear_source(image, static_cast<int>(scale), width, y, b);
        };
        const auto partner = [&](int c, int y) -> const float* {
            return needs[c].ssim ? ref.channels[c].xyb.get() + static_cast<std::size_t>(y) * width
                                 : nullptr;
        };
        const auto measure = [&](int y, const OutputRow& row) {
            const std::size_t at = static_cast<std::size_t>(y) * width;
            for (int c = 0; c < 3; ++c) {
                const auto& theirs = ref.channels[c];
                const float* mu2 = row[c].mean;
                if (needs[c].ssim) {
                    float fourth = 0;
                    sums[c][0][0] +=
                        ssim_sums(theirs.mean.get() + at, theirs.mean_of_squares.get() + at, mu2,
                                  row[c].squares, row[c].products, width, fourth);
                    sums[c][0][1] += fourth;
                }
                if (!needs[c].edges) continue;
                EdgeSums edges;
                if (needs[c].ssim) {
                    const float* img1 = theirs.xyb.get() + at;
                    const float* mu1 = theirs.mean.get() + at;
                    edges = edge_sums(row[c].xyb, mu2, width,
                                      [&](int i) { return 1.0f + std::abs(img1[i] - mu1[i]); });
                } else {
                    const float* base = theirs.edge_base.get() + at;
                    edges = edge_sums(row[c].xyb, mu2, width, [&](int i) { return base[i]; });
                }
                for (int k = 0; k < 2; ++k) {
                    sums[c][1][k] += edges.added[k];
                    sums[c][2][k] += edges.removed[k];
                }
            }
        };
        stream_scale<kFused>(width, ref.height, needs, {}, b,
                             scale + 1 < scales.size() ? &b.smaller[(scale + 1) % 2] : nullptr,
                             source, partner, measure);

        ScaleNorms out{};
        const double per_pixel =
            1.0 / (static_cast<double>(width) * static_cast<double>(ref.height));
        for (int c = 0; c < 3; ++c) {
            double* const terms[3] = {out.ssim[c], out.artefact[c], out.detail_lost[c]};
            for (int term = 0; term < 3; ++term) {
                terms[term][0] = sums[c][term][0] * per_pixel;
                terms[term][1] = std::sqrt(std::sqrt(sums[c][term][1] * per_pixel));
            }
        }
        norms.push_back(out);
    }
    return final_score(norms);
}

// Where the processor has AVX2 (and with it fused multiply-adds), the same
// code again with its registers of eight floats: everything a side calls is
// compiled into it (flatten), the vectoriser makes vectors twice as wide and
// the blur's fused steps are single instructions instead of double
// arithmetic. Elsewhere the compiler may fuse a product and a sum too, and
// float sums come out grouped differently, which moves values by an ulp or
// two; the blur's noise then falls differently, so scores agree with the
// plain build's within a few hundredths. A picture against itself still
// scores exactly 100.
#if defined(__GNUC__) && defined(__x86_64__)
#define TARNWICK_SCORE_AVX2 1
template <class Scales>
[[gnu::target("avx2,fma"), gnu::flatten]] void prepare_scales_avx2(const RasterImage& image,
                                                                   Scales& scales, Buffers& b) {
    prepare_scales<true>(image, scales, b);
}
template <class Scales>
[[gnu::target("avx2,fma"), gnu::flatten]] double score_scales_avx2(const Scales& scales,
                                                                   const RasterImage& image,
                                                                   Buffers& b) {
    return score_scales<true>(scales, image, b);
}
bool has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}
#endif

}  // namespace

PerceptualReference::PerceptualReference(const RasterImage& reference)
    : width_(reference.width()), height_(reference.height()) {
    const ImagePtr converted = readable(reference);
    const RasterImage& image = converted ? *converted : reference;
    if (width_ < 8 || height_ < 8) return;
    Workspace work;
#ifdef TARNWICK_SCORE_AVX2
    if (has_avx2()) {
        prepare_scales_avx2(image, scales_, *work.buffers_);
        return;
    }
#endif
    prepare_scales<false>(image, scales_, *work.buffers_);
}

double PerceptualReference::score(const RasterImage& candidate) const {
    Workspace workspace;
    return score(candidate, workspace);
}

double PerceptualReference::score(const RasterImage& candidate, Workspace& workspace) const {
    if (candidate.width() != width_ || candidate.height() != height_) {
        throw InvalidValueError(
            "Pictures of different sizes cannot be compared: " + std::to_string(width_) + "x" +
            std::to_string(height_) + " and " + std::to_string(candidate.width()) + "x" +
            std::to_string(candidate.height()));
    }
    const ImagePtr converted = readable(candidate);
    const RasterImage& image = converted ? *converted : candidate;
#ifdef TARNWICK_SCORE_AVX2
    if (has_avx2()) return score_scales_avx2(scales_, image, *workspace.buffers_);
#endif
    return score_scales<false>(scales_, image, *workspace.buffers_);
}

double perceptual_score(const RasterImage& reference, const RasterImage& candidate) {
    return PerceptualReference(reference).score(candidate);
}

}  // namespace tarnwick
