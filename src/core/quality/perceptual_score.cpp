// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/quality/perceptual_score.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/imaging/pixel_convert.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

using Buffers = PerceptualReference::Workspace::Buffers;

namespace {

constexpr int kScales = 6;
// The blur's reach each side: its cosines vanish at N = 5.
constexpr int kRadius = 4;  // the blurs below are written out for it
constexpr int kTaps = 2 * kRadius + 1;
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

// The blur: a Gaussian of sigma 1.5 as the published tool approximates it, a
// sum of three cosines (k = 1, 3, 5) over a radius of N = 5 whose
// coefficients are the Gaussian's spectrum at their frequencies (the
// recursive filter of Charalampidis, 2016, computes the same kernel). Zero
// outside the picture.
struct Kernel {
    float weights[kTaps];
    Kernel() {
        constexpr double kSigma = 1.5;
        constexpr double kPi = 3.14159265358979323846;
        const double n = std::round(3.2795 * kSigma + 0.2546);
        double w[kTaps];
        for (int i = -kRadius; i <= kRadius; ++i) {
            double sum = 0;
            for (const int k : {1, 3, 5}) {
                const double omega = k * kPi / (2 * n);
                sum += std::exp(-0.5 * kSigma * kSigma * omega * omega) / n * std::cos(omega * i);
            }
            w[i + kRadius] = sum;
        }
        double total = 0;
        for (const double v : w) total += v;
        for (int t = 0; t < kTaps; ++t) weights[t] = static_cast<float>(w[t] / total);
    }
};

const Kernel& kernel() {
    static const Kernel k;
    return k;
}

// The kernel is symmetric: each output is its centre's weight times the
// centre plus, per distance, that weight times the two samples at that
// distance, which takes five products instead of nine. The sums are in a
// register per output, which the vectoriser turns into whole vectors of
// outputs at once.

// Along a row: `padded` holds the row from kRadius on, zeros either side.
void blur_along(const float* __restrict padded, int width, float* __restrict out) {
    const float* w = kernel().weights + kRadius;
    const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4];
    const float* p = padded + kRadius;
    for (int x = 0; x < width; ++x) {
        out[x] = w0 * p[x] + w1 * (p[x - 1] + p[x + 1]) + w2 * (p[x - 2] + p[x + 2]) +
                 w3 * (p[x - 3] + p[x + 3]) + w4 * (p[x - 4] + p[x + 4]);
    }
}

// Down the columns: `rows` are the row-blurred rows around the output's,
// rows outside the picture read as zero.
void blur_down(const float* const* rows, int width, float* __restrict out) {
    const float* w = kernel().weights + kRadius;
    const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4];
    const float* __restrict r0 = rows[kRadius];
    const float* __restrict above1 = rows[kRadius - 1], * __restrict below1 = rows[kRadius + 1];
    const float* __restrict above2 = rows[kRadius - 2], * __restrict below2 = rows[kRadius + 2];
    const float* __restrict above3 = rows[kRadius - 3], * __restrict below3 = rows[kRadius + 3];
    const float* __restrict above4 = rows[kRadius - 4], * __restrict below4 = rows[kRadius + 4];
    for (int x = 0; x < width; ++x) {
        out[x] = w0 * r0[x] + w1 * (above1[x] + below1[x]) + w2 * (above2[x] + below2[x]) +
                 w3 * (above3[x] + below3[x]) + w4 * (above4[x] + below4[x]);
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

// The last kTaps rows of a plane, by row number.
struct Ring {
    std::vector<float> values;
    std::size_t width = 0;
    void reset(int w) {
        width = static_cast<std::size_t>(w);
        values.resize(kTaps * width);
    }
    float* row(int y) { return values.data() + static_cast<std::size_t>(y % kTaps) * width; }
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
    // Per channel: XYB rows, and the row-blurred XYB, squares and products
    // with the reference.
    std::array<Ring, 3> xyb, mean, squares, products;
    // Per channel, the current output row blurred down the columns.
    std::array<std::vector<float>, 3> mean_row, square_row, product_row;
    std::vector<float> padded, zeros;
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
// is blurred.
template <class Source, class Partner, class Emit>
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
        b.mean_row[c].resize(w);
        if (!needs[c].ssim) continue;
        b.squares[c].reset(width);
        b.products[c].reset(width);
        b.square_row[c].resize(w);
        b.product_row[c].resize(w);
    }
    b.padded.resize(w + 2 * kRadius);
    std::fill(b.padded.begin(), b.padded.begin() + kRadius, 0.0f);
    std::fill(b.padded.end() - kRadius, b.padded.end(), 0.0f);
    b.zeros.assign(w, 0.0f);
    float* const padded = b.padded.data() + kRadius;
    const auto xyb_at = [&](int c, int y) {
        return kept[c].xyb ? kept[c].xyb + static_cast<std::size_t>(y) * w : b.xyb[c].row(y);
    };

    const float* around[kTaps];
    const auto gather = [&](Ring& ring, int y) {
        for (int t = 0; t < kTaps; ++t) {
            const int sy = y - kRadius + t;
            around[t] = sy < 0 || sy >= height ? b.zeros.data() : ring.row(sy);
        }
        return around;
    };
    for (int r = 0; r < height + kRadius; ++r) {
        if (r < height) {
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
            for (int c = 0; c < 3; ++c) {
                if (!needs[c].mean()) continue;
                const float* x = xyb_at(c, r);
                std::copy(x, x + width, padded);
                blur_along(b.padded.data(), width, b.mean[c].row(r));
                if (!needs[c].ssim) continue;
                for (int i = 0; i < width; ++i) padded[i] = x[i] * x[i];
                blur_along(b.padded.data(), width, b.squares[c].row(r));
                if (const float* p = partner(c, r)) {
                    for (int i = 0; i < width; ++i) padded[i] = p[i] * x[i];
                    blur_along(b.padded.data(), width, b.products[c].row(r));
                }
            }
        }
        const int y = r - kRadius;
        if (y < 0) continue;
        const std::size_t at = static_cast<std::size_t>(y) * w;
        OutputRow row;
        for (int c = 0; c < 3; ++c) {
            row[c].xyb = xyb_at(c, y);
            if (!needs[c].mean()) continue;
            float* mean = kept[c].mean ? kept[c].mean + at : b.mean_row[c].data();
            blur_down(gather(b.mean[c], y), width, mean);
            row[c].mean = mean;
            if (!needs[c].ssim) continue;
            float* squares = kept[c].squares ? kept[c].squares + at : b.square_row[c].data();
            blur_down(gather(b.squares[c], y), width, squares);
            row[c].squares = squares;
            if (partner(c, y)) {
                blur_down(gather(b.products[c], y), width, b.product_row[c].data());
                row[c].products = b.product_row[c].data();
            }
        }
        emit(y, row);
    }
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
template <class Scales>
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
        stream_scale(width, height, needs, kept, b,
                     scale + 1 < count ? &b.smaller[(scale + 1) % 2] : nullptr, source, no_partner,
                     keep);
        width = (width + 1) / 2;
        height = (height + 1) / 2;
    }
}

// The candidate's side against the prepared `scales`: the score.
template <class Scales>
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
        stream_scale(width, ref.height, needs, {}, b,
                     scale + 1 < scales.size() ? &b.smaller[(scale + 1) % 2] : nullptr, source,
                     partner, measure);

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

// Where the processor has AVX2, the same code again with its registers of
// eight floats: everything a side calls is compiled into it (flatten), and
// the vectoriser makes vectors twice as wide, which takes about 30 % off a
// score. Float sums come out grouped differently (along a row, and the
// blur's five terms), so scores agree with the plain build's within a few
// thousandths on the corpus pairs: the same rounding a pair turned rows
// into columns shows. A picture against itself still scores exactly 100.
#if defined(__GNUC__) && defined(__x86_64__)
#define TARNWICK_SCORE_AVX2 1
template <class Scales>
[[gnu::target("avx2"), gnu::flatten]] void prepare_scales_avx2(const RasterImage& image,
                                                               Scales& scales, Buffers& b) {
    prepare_scales(image, scales, b);
}
template <class Scales>
[[gnu::target("avx2"), gnu::flatten]] double score_scales_avx2(const Scales& scales,
                                                               const RasterImage& image,
                                                               Buffers& b) {
    return score_scales(scales, image, b);
}
bool has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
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
    prepare_scales(image, scales_, *work.buffers_);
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
    return score_scales(scales_, image, *workspace.buffers_);
}

double perceptual_score(const RasterImage& reference, const RasterImage& candidate) {
    return PerceptualReference(reference).score(candidate);
}

}  // namespace tarnwick
