#include "core/quality/perceptual_score.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/imaging/pixel_convert.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace {

using Plane = PerceptualReference::Plane;
using Planes = PerceptualReference::Planes;

constexpr int kScales = 6;
constexpr float kSsimC2 = 0.0009f;
constexpr float kBackground = 0.5f;  // what transparency is composited over, encoded

Plane make_plane(int width, int height) {
    Plane p;
    p.width = width;
    p.height = height;
    p.values.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f);
    return p;
}

// Gives the planes a new size, keeping their memory when it suffices; the
// values are for the caller to write.
void reshape(Planes& planes, int width, int height) {
    for (Plane& p : planes) {
        p.width = width;
        p.height = height;
        p.values.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    }
}

Planes make_planes(int width, int height) {
    return {make_plane(width, height), make_plane(width, height), make_plane(width, height)};
}

float srgb_to_linear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// The picture in linear sRGB, opaque over mid grey (blended in its encoded
// values, as the published tool blends).
Planes linear_rgb(const RasterImage& source) {
    if (source.layout() == PixelLayout::Cmyk) {
        throw InvalidValueError("A CMYK picture cannot be scored; convert it to RGB first");
    }
    if (source.width() <= 0 || source.height() <= 0) {
        throw InvalidValueError("An empty picture cannot be scored");
    }
    ImagePtr converted;
    const RasterImage* image = &source;
    if (source.layout() == PixelLayout::Palette) {
        converted =
            convert_layout(source, source.metadata().contains("transparency") ? PixelLayout::Rgba
                                                                              : PixelLayout::Rgb);
        image = converted.get();
    }
    static const auto table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = srgb_to_linear(static_cast<float>(i) / 255.0f);
        return t;
    }();
    const int channels = image->channels();
    const bool grey =
        image->layout() == PixelLayout::Grey || image->layout() == PixelLayout::GreyAlpha;
    const bool alpha =
        image->layout() == PixelLayout::GreyAlpha || image->layout() == PixelLayout::Rgba;
    Planes out = make_planes(image->width(), image->height());
    for (int y = 0; y < image->height(); ++y) {
        const std::uint8_t* p = image->row(y);
        float* r = out[0].row(y);
        float* g = out[1].row(y);
        float* b = out[2].row(y);
        for (int x = 0; x < image->width(); ++x, p += channels) {
            const std::uint8_t s[3] = {p[0], grey ? p[0] : p[1], grey ? p[0] : p[2]};
            float* dst[3] = {r + x, g + x, b + x};
            const int a = alpha ? p[channels - 1] : 255;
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
    return out;
}

// 2x2 means, the last row and column repeated where a side is odd.
void downsample_into(const Planes& in, Planes& out) {
    const int width = (in[0].width + 1) / 2;
    const int height = (in[0].height + 1) / 2;
    reshape(out, width, height);
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < height; ++y) {
            const float* a = in[c].row(std::min(2 * y, in[c].height - 1));
            const float* b = in[c].row(std::min(2 * y + 1, in[c].height - 1));
            float* o = out[c].row(y);
            for (int x = 0; x < width; ++x) {
                const int x0 = std::min(2 * x, in[c].width - 1);
                const int x1 = std::min(2 * x + 1, in[c].width - 1);
                o[x] = (a[x0] + a[x1] + b[x0] + b[x1]) * 0.25f;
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

// Linear sRGB to XYB (the opsin absorbance matrix, its bias, a cube root),
// then shifted and scaled into about 0..1 as the metric wants it.
void to_xyb_into(const Planes& rgb, Planes& out) {
    constexpr float kM[3][3] = {{0.30f, 0.622f, 0.078f},
                                {0.23f, 0.692f, 0.078f},
                                {0.24342268924547819f, 0.20476744424496821f, 0.55180986650955360f}};
    constexpr float kBias = 0.0037930732552754493f;
    static const float bias_root = std::cbrt(kBias);
    reshape(out, rgb[0].width, rgb[0].height);
    const std::size_t n = rgb[0].values.size();
    const float* __restrict red = rgb[0].values.data();
    const float* __restrict green = rgb[1].values.data();
    const float* __restrict blue = rgb[2].values.data();
    // In simple passes over whole planes, each of which vectorises: the
    // three cone responses, their cube roots, then X, Y and B.
    for (int k = 0; k < 3; ++k) {
        float* __restrict cone = out[k].values.data();
        const float m0 = kM[k][0], m1 = kM[k][1], m2 = kM[k][2];
        for (std::size_t i = 0; i < n; ++i)
            cone[i] = cube_root(m0 * red[i] + m1 * green[i] + m2 * blue[i] + kBias) - bias_root;
    }
    float* __restrict l_to_x = out[0].values.data();
    float* __restrict m_to_y = out[1].values.data();
    float* __restrict s_to_b = out[2].values.data();
    for (std::size_t i = 0; i < n; ++i) {
        const float l = l_to_x[i], m = m_to_y[i], cone_s = s_to_b[i];
        const float x = 0.5f * (l - m);
        const float y = 0.5f * (l + m);
        l_to_x[i] = x * 14.0f + 0.42f;
        m_to_y[i] = y + 0.01f;
        s_to_b[i] = (cone_s - y) + 0.55f;
    }
}

// The blur: a Gaussian of sigma 1.5 as the published tool approximates it, a
// sum of three cosines (k = 1, 3, 5) over a radius of N = 5 whose
// coefficients are the Gaussian's spectrum at their frequencies (the
// recursive filter of Charalampidis, 2016, computes the same kernel). Zero
// outside the picture.
struct Kernel {
    static constexpr int kRadius = 4;  // the cosines vanish at N = 5
    double weights[2 * kRadius + 1];
    Kernel() {
        constexpr double kSigma = 1.5;
        constexpr double kPi = 3.14159265358979323846;
        const double n = std::round(3.2795 * kSigma + 0.2546);
        for (int i = -kRadius; i <= kRadius; ++i) {
            double w = 0;
            for (const int k : {1, 3, 5}) {
                const double omega = k * kPi / (2 * n);
                w += std::exp(-0.5 * kSigma * kSigma * omega * omega) / n * std::cos(omega * i);
            }
            weights[i + kRadius] = w;
        }
        double sum = 0;
        for (const double w : weights) sum += w;
        for (double& w : weights) w /= sum;
    }
};

void blur_into(const Plane& in, Plane& out, std::vector<float>& scratch) {
    static const Kernel kernel;
    constexpr int r = Kernel::kRadius;
    float w[2 * r + 1];
    for (int t = 0; t <= 2 * r; ++t) w[t] = static_cast<float>(kernel.weights[t]);
    const int width = in.width;
    const int height = in.height;
    // Rows: each output a sum over its window in a register, which the
    // vectoriser turns into whole vectors of outputs at once.
    std::vector<float> padded(static_cast<std::size_t>(width) + 2 * r, 0.0f);
    scratch.resize(in.values.size());
    for (int y = 0; y < height; ++y) {
        std::copy(in.row(y), in.row(y) + width, padded.begin() + r);
        const float* p = padded.data();
        float* o = scratch.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int t = 0; t <= 2 * r; ++t) sum += w[t] * p[x + t];
            o[x] = sum;
        }
    }
    // Columns: the same along memory, rows outside the picture read as zero.
    const std::vector<float> zeros(static_cast<std::size_t>(width), 0.0f);
    for (int y = 0; y < height; ++y) {
        const float* rows[2 * r + 1];
        for (int t = -r; t <= r; ++t) {
            const int sy = y + t;
            rows[t + r] = sy < 0 || sy >= height
                              ? zeros.data()
                              : scratch.data() + static_cast<std::size_t>(sy) * width;
        }
        float* o = out.row(y);
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int t = 0; t <= 2 * r; ++t) sum += w[t] * rows[t][x];
            o[x] = sum;
        }
    }
}

// Which channels a step is done for.
using Channels = std::array<bool, 3>;
constexpr Channels kAllChannels = {true, true, true};

void blur_into(const Planes& in, Planes& out, std::vector<float>& scratch,
               const Channels& channels = kAllChannels) {
    reshape(out, in[0].width, in[0].height);
    for (int c = 0; c < 3; ++c)
        if (channels[c]) blur_into(in[c], out[c], scratch);
}

void products_into(const Planes& a, const Planes& b, Planes& out,
                   const Channels& channels = kAllChannels) {
    reshape(out, a[0].width, a[0].height);
    for (int c = 0; c < 3; ++c) {
        if (!channels[c]) continue;
        for (std::size_t i = 0; i < a[c].values.size(); ++i)
            out[c].values[i] = a[c].values[i] * b[c].values[i];
    }
}

// The planes one side of a score works in, sized for the largest scale and
// reused down the scales.
struct Workspace {
    Planes linear, smaller, product;
    std::vector<float> scratch;

    // The picture in linear light at the next scale.
    void next_scale() {
        downsample_into(linear, smaller);
        std::swap(linear, smaller);
    }
};

float fourth_power(float v) {
    v *= v;
    return v * v;
}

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

// The channels whose SSIM terms carry weight at a scale: for the others the
// blurred squares and products are never computed (at the largest scale,
// where most of the work is, X and B need only their edges).
constexpr Channels ssim_weighted(std::size_t scale) {
    Channels out{};
    for (std::size_t c = 0; c < 3; ++c) {
        const std::size_t at = c * 36 + scale * 6;  // ssim, artefact, detail lost; two norms
        out[c] = kWeights[at] != 0.0 || kWeights[at + 3] != 0.0;
    }
    return out;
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

}  // namespace

PerceptualReference::PerceptualReference(const RasterImage& reference)
    : width_(reference.width()), height_(reference.height()) {
    Workspace work;
    work.linear = linear_rgb(reference);
    for (int scale = 0; scale < kScales; ++scale) {
        if (work.linear[0].width < 8 || work.linear[0].height < 8) break;
        if (scale > 0) work.next_scale();
        Scale s;
        const Channels ssim = ssim_weighted(static_cast<std::size_t>(scale));
        to_xyb_into(work.linear, s.xyb);
        blur_into(s.xyb, s.mean, work.scratch);
        products_into(s.xyb, s.xyb, work.product, ssim);
        blur_into(work.product, s.mean_of_squares, work.scratch, ssim);
        scales_.push_back(std::move(s));
    }
}

double PerceptualReference::score(const RasterImage& candidate) const {
    if (candidate.width() != width_ || candidate.height() != height_) {
        throw InvalidValueError(
            "Pictures of different sizes cannot be compared: " + std::to_string(width_) + "x" +
            std::to_string(height_) + " and " + std::to_string(candidate.width()) + "x" +
            std::to_string(candidate.height()));
    }
    Workspace work;
    work.linear = linear_rgb(candidate);
    Planes xyb, mean, mean_of_squares, mean_of_products;
    std::vector<ScaleNorms> norms;
    for (std::size_t scale = 0; scale < scales_.size(); ++scale) {
        if (scale > 0) work.next_scale();
        const Scale& ref = scales_[scale];
        const Channels ssim_needed = ssim_weighted(scale);
        to_xyb_into(work.linear, xyb);
        blur_into(xyb, mean, work.scratch);
        products_into(xyb, xyb, work.product, ssim_needed);
        blur_into(work.product, mean_of_squares, work.scratch, ssim_needed);
        products_into(ref.xyb, xyb, work.product, ssim_needed);
        blur_into(work.product, mean_of_products, work.scratch, ssim_needed);

        ScaleNorms out{};
        const double per_pixel = 1.0 / static_cast<double>(xyb[0].values.size());
        const auto width = static_cast<std::size_t>(xyb[0].width);
        const auto height = static_cast<std::size_t>(xyb[0].height);
        for (int c = 0; c < 3; ++c) {
            double ssim[2] = {0, 0}, artefact[2] = {0, 0}, lost[2] = {0, 0};
            for (std::size_t row = 0; row < height; ++row) {
                // Float sums along a row (which vectorise), added up in double.
                float row_ssim[2] = {0, 0}, row_artefact[2] = {0, 0}, row_lost[2] = {0, 0};
                const std::size_t begin = row * width;
                const std::size_t end = begin + width;
                const float* mu1 = ref.mean[c].values.data();
                const float* mu2 = mean[c].values.data();
                if (ssim_needed[c]) {
                    const float* s11 = ref.mean_of_squares[c].values.data();
                    const float* s22 = mean_of_squares[c].values.data();
                    const float* s12 = mean_of_products[c].values.data();
                    for (std::size_t i = begin; i < end; ++i) {
                        const float num_m = 1.0f - (mu1[i] - mu2[i]) * (mu1[i] - mu2[i]);
                        // Written alike, so that a picture against itself gives
                        // exactly num_s == denom_s however the sums are ordered.
                        const float covariance = s12[i] - mu1[i] * mu2[i];
                        const float variance1 = s11[i] - mu1[i] * mu1[i];
                        const float variance2 = s22[i] - mu2[i] * mu2[i];
                        const float num_s = (covariance + covariance) + kSsimC2;
                        const float denom_s = (variance1 + variance2) + kSsimC2;
                        const float d = std::max(1.0f - num_m * num_s / denom_s, 0.0f);
                        row_ssim[0] += d;
                        row_ssim[1] += fourth_power(d);
                    }
                }
                const float* img1 = ref.xyb[c].values.data();
                const float* img2 = xyb[c].values.data();
                for (std::size_t i = begin; i < end; ++i) {
                    const float edge =
                        (1.0f + std::abs(img2[i] - mu2[i])) / (1.0f + std::abs(img1[i] - mu1[i])) -
                        1.0f;
                    const float added = std::max(edge, 0.0f);
                    const float removed = std::max(-edge, 0.0f);
                    row_artefact[0] += added;
                    row_artefact[1] += fourth_power(added);
                    row_lost[0] += removed;
                    row_lost[1] += fourth_power(removed);
                }
                for (int k = 0; k < 2; ++k) {
                    ssim[k] += row_ssim[k];
                    artefact[k] += row_artefact[k];
                    lost[k] += row_lost[k];
                }
            }
            out.ssim[c][0] = ssim[0] * per_pixel;
            out.ssim[c][1] = std::sqrt(std::sqrt(ssim[1] * per_pixel));
            out.artefact[c][0] = artefact[0] * per_pixel;
            out.artefact[c][1] = std::sqrt(std::sqrt(artefact[1] * per_pixel));
            out.detail_lost[c][0] = lost[0] * per_pixel;
            out.detail_lost[c][1] = std::sqrt(std::sqrt(lost[1] * per_pixel));
        }
        norms.push_back(out);
    }
    return final_score(norms);
}

double perceptual_score(const RasterImage& reference, const RasterImage& candidate) {
    return PerceptualReference(reference).score(candidate);
}

}  // namespace tarnwick
