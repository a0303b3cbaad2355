// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/pixel_convert.h"
#include "core/vocabulary/errors.h"

namespace tarnwick {

namespace {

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
// samples from `first[i]` on, with the weights at weights[i * stride ...].
struct AxisWeights {
    int stride = 0;
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;
    double total_taps = 0;  // summed over all outputs, for choosing the pass order
};

AxisWeights make_axis_weights(int in_size, int out_size) {
    AxisWeights axis;
    axis.first.resize(out_size);
    axis.count.resize(out_size);
    if (in_size == out_size) {
        // An unchanged axis is a plain copy: the filter would give the same up to rounding noise.
        axis.stride = 1;
        axis.weights.assign(out_size, 1.0f);
        for (int i = 0; i < out_size; ++i) {
            axis.first[i] = i;
            axis.count[i] = 1;
        }
        axis.total_taps = out_size;
        return axis;
    }
    const double scale = static_cast<double>(in_size) / out_size;
    // Downscaling widens the filter so that every source pixel contributes.
    const double filter_scale = std::max(1.0, scale);
    const double support = kLanczosLobes * filter_scale;
    axis.stride = static_cast<int>(std::ceil(2.0 * support)) + 2;
    axis.weights.assign(static_cast<std::size_t>(out_size) * axis.stride, 0.0f);
    std::vector<double> w(axis.stride);
    for (int i = 0; i < out_size; ++i) {
        const double center = (i + 0.5) * scale;
        const int lo = std::max(0, static_cast<int>(std::floor(center - support + 0.5)));
        const int hi = std::min(in_size, static_cast<int>(std::floor(center + support + 0.5)));
        const int n = std::clamp(hi - lo, 1, axis.stride);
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
        case PixelLayout::Rgb:
            for (int x = 0; x < width; ++x) {
                dst[4 * x] = src[3 * x];
                dst[4 * x + 1] = src[3 * x + 1];
                dst[4 * x + 2] = src[3 * x + 2];
                dst[4 * x + 3] = 0.0f;
            }
            break;
        case PixelLayout::Rgba:
            for (int x = 0; x < width; ++x) {
                const float a = src[4 * x + 3];
                const float f = a * kInv255;
                dst[4 * x] = src[4 * x] * f;
                dst[4 * x + 1] = src[4 * x + 1] * f;
                dst[4 * x + 2] = src[4 * x + 2] * f;
                dst[4 * x + 3] = a;
            }
            break;
        default:  // CMYK: four independent channels
            for (int x = 0; x < 4 * width; ++x) dst[x] = src[x];
            break;
    }
}

inline std::uint8_t to_byte(float v) {
    const int i = static_cast<int>(v + 0.5f);
    return static_cast<std::uint8_t>(std::clamp(i, 0, 255));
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
        case PixelLayout::Rgb:
            for (int x = 0; x < width; ++x) {
                dst[3 * x] = to_byte(src[4 * x]);
                dst[3 * x + 1] = to_byte(src[4 * x + 1]);
                dst[3 * x + 2] = to_byte(src[4 * x + 2]);
            }
            break;
        case PixelLayout::Rgba:
            for (int x = 0; x < width; ++x)
                store_unpremultiplied(src + 4 * x, src[4 * x + 3], 3, dst + 4 * x);
            break;
        default:
            for (int x = 0; x < 4 * width; ++x) dst[x] = to_byte(src[x]);
            break;
    }
}

// One row along x: out[i] = sum_k w[i][k] * in[first[i] + k], per lane.
template <int L>
void horizontal_pass(const float* __restrict in, const AxisWeights& axis, int out_width,
                     float* __restrict out) {
    for (int i = 0; i < out_width; ++i) {
        const float* w = &axis.weights[static_cast<std::size_t>(i) * axis.stride];
        const float* src = in + static_cast<std::size_t>(axis.first[i]) * L;
        const int n = axis.count[i];
        float acc[L] = {};
        for (int k = 0; k < n; ++k) {
            const float wk = w[k];
            for (int c = 0; c < L; ++c) acc[c] += wk * src[k * L + c];
        }
        for (int c = 0; c < L; ++c) out[static_cast<std::size_t>(i) * L + c] = acc[c];
    }
}

void horizontal_pass(int lanes, const float* in, const AxisWeights& axis, int out_width,
                     float* out) {
    switch (lanes) {
        case 1:
            horizontal_pass<1>(in, axis, out_width, out);
            break;
        case 2:
            horizontal_pass<2>(in, axis, out_width, out);
            break;
        default:
            horizontal_pass<4>(in, axis, out_width, out);
            break;
    }
}

// Weighted sum of whole rows, in column blocks small enough to stay in L1.
void vertical_pass(const float* const* rows, const float* weights, int n, std::size_t length,
                   float* __restrict out) {
    constexpr std::size_t kBlock = 64;
    std::size_t x0 = 0;
    for (; x0 + kBlock <= length; x0 += kBlock) {
        float acc[kBlock] = {};
        for (int k = 0; k < n; ++k) {
            const float wk = weights[k];
            const float* __restrict src = rows[k] + x0;
            for (std::size_t j = 0; j < kBlock; ++j) acc[j] += wk * src[j];
        }
        for (std::size_t j = 0; j < kBlock; ++j) out[x0 + j] = acc[j];
    }
    for (std::size_t x = x0; x < length; ++x) {
        float acc = 0.0f;
        for (int k = 0; k < n; ++k) acc += weights[k] * rows[k][x];
        out[x] = acc;
    }
}

// Rows of float lanes, kept for as long as an output row may still need them.
// Windows move down monotonically, so a ring as deep as the widest window (and
// never deeper than the source is tall) suffices.
class RowRing {
  public:
    RowRing(int depth, std::size_t length)
        : depth_(depth), length_(length), data_(static_cast<std::size_t>(depth) * length) {}

    float* slot(int row) { return data_.data() + static_cast<std::size_t>(row % depth_) * length_; }

  private:
    int depth_;
    std::size_t length_;
    std::vector<float> data_;
};

// Ring memory always allowed, whatever the image's size.
constexpr double kRingAllowance = 32.0 * 1024 * 1024;

ImagePtr resize_direct(const RasterImage& image, int out_w, int out_h) {
    const PixelLayout layout = image.layout();
    const int in_w = image.width();
    const int in_h = image.height();
    const int lanes = lanes_for(layout);
    const AxisWeights wx = make_axis_weights(in_w, out_w);
    const AxisWeights wy = make_axis_weights(in_h, out_h);

    auto out = RasterImage::create(layout, out_w, out_h);
    out->metadata() = image.metadata();

    const std::size_t in_len = static_cast<std::size_t>(in_w) * lanes;
    const std::size_t out_len = static_cast<std::size_t>(out_w) * lanes;
    std::vector<const float*> window(wy.stride);

    // Both orders give the same result up to float rounding; take the one with
    // fewer multiply-adds (the vertical pass costs one per tap and lane of its row width).
    const double cost_h_first = in_h * wx.total_taps + out_w * wy.total_taps;
    const double cost_v_first = in_w * wy.total_taps + out_h * wx.total_taps;
    // The ring holds whole rows: of the output's width when x goes first, of
    // the source's when y goes first. A very wide, short source shrunk in y
    // would make the second ring several times the image itself; the working
    // memory stays within the source's own bytes plus a constant instead.
    const auto depth = static_cast<double>(std::min(wy.stride, in_h));
    const double ring_h_first = depth * static_cast<double>(out_len) * sizeof(float);
    const double ring_v_first = depth * static_cast<double>(in_len) * sizeof(float);
    const double ring_limit = static_cast<double>(image.byte_size()) + kRingAllowance;
    bool h_first = cost_h_first <= cost_v_first;
    if (h_first && ring_h_first > ring_limit && ring_v_first < ring_h_first) h_first = false;
    if (!h_first && ring_v_first > ring_limit && ring_h_first < ring_v_first) h_first = true;

    if (h_first) {
        std::vector<float> loaded(in_len);
        std::vector<float> combined(out_len);
        RowRing ring(std::min(wy.stride, in_h), out_len);
        int next = 0;  // first source row not yet in the ring
        for (int y = 0; y < out_h; ++y) {
            const int lo = wy.first[y];
            const int n = wy.count[y];
            for (int r = std::max(next, lo); r < lo + n; ++r) {
                load_row(layout, image.row(r), in_w, loaded.data());
                horizontal_pass(lanes, loaded.data(), wx, out_w, ring.slot(r));
            }
            next = std::max(next, lo + n);
            for (int k = 0; k < n; ++k) window[k] = ring.slot(lo + k);
            vertical_pass(window.data(), &wy.weights[static_cast<std::size_t>(y) * wy.stride], n,
                          out_len, combined.data());
            store_row(layout, combined.data(), out_w, out->row(y));
        }
    } else {
        std::vector<float> combined(in_len);
        std::vector<float> narrowed(out_len);
        RowRing ring(std::min(wy.stride, in_h), in_len);
        int next = 0;
        for (int y = 0; y < out_h; ++y) {
            const int lo = wy.first[y];
            const int n = wy.count[y];
            for (int r = std::max(next, lo); r < lo + n; ++r)
                load_row(layout, image.row(r), in_w, ring.slot(r));
            next = std::max(next, lo + n);
            for (int k = 0; k < n; ++k) window[k] = ring.slot(lo + k);
            vertical_pass(window.data(), &wy.weights[static_cast<std::size_t>(y) * wy.stride], n,
                          in_len, combined.data());
            horizontal_pass(lanes, combined.data(), wx, out_w, narrowed.data());
            store_row(layout, narrowed.data(), out_w, out->row(y));
        }
    }
    return out;
}

}  // namespace

ImagePtr resize_lanczos(const RasterImage& image, int width, int height) {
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
        ImagePtr out = resize_direct(*expanded, width, height);
        out->metadata() = image.metadata();
        return out;
    }
    return resize_direct(image, width, height);
}

}  // namespace tarnwick
