// SPDX-License-Identifier: GPL-3.0-or-later
// A slow, plain double-precision Lanczos-3 resampler that the fast one is
// checked against. It weighs every source pixel of a row or column (no window
// bookkeeping), premultiplies alpha in double, and rounds only at the end.
// Header-only; used by the resample and corpus tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/imaging/raster_image.h"

namespace tarnwick::test {

inline double reference_lanczos3(double x) {
    if (!(x > -3.0 && x < 3.0)) return 0.0;
    const auto sinc = [](double v) {
        if (v == 0.0) return 1.0;
        v *= std::numbers::pi;
        return std::sin(v) / v;
    };
    return sinc(x) * sinc(x / 3.0);
}

// Dense weight matrix out x in: output i is centred on source coordinate
// (i + 0.5) * in / out; shrinking stretches the kernel by the scale.
inline std::vector<std::vector<double>> reference_weights(int in, int out) {
    std::vector<std::vector<double>> m(out, std::vector<double>(in, 0.0));
    const double scale = static_cast<double>(in) / out;
    const double stretch = std::max(1.0, scale);
    for (int i = 0; i < out; ++i) {
        const double center = (i + 0.5) * scale;
        double sum = 0.0;
        for (int j = 0; j < in; ++j) {
            m[i][j] = reference_lanczos3((j + 0.5 - center) / stretch);
            sum += m[i][j];
        }
        for (int j = 0; j < in; ++j) m[i][j] /= sum;
    }
    return m;
}

inline std::uint8_t reference_byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

// Resamples an L, LA, RGB, RGBA or CMYK image; the result has the same layout.
inline ImagePtr reference_resize(const RasterImage& src, int out_w, int out_h) {
    const int in_w = src.width();
    const int in_h = src.height();
    const int ch = src.channels();
    const bool alpha = src.layout() == PixelLayout::GreyAlpha || src.layout() == PixelLayout::Rgba;
    const auto wx = reference_weights(in_w, out_w);
    const auto wy = reference_weights(in_h, out_h);

    // Premultiplied source in double.
    std::vector<double> pre(static_cast<std::size_t>(in_w) * in_h * ch);
    for (int y = 0; y < in_h; ++y)
        for (int x = 0; x < in_w; ++x) {
            const std::uint8_t* p = src.row(y) + static_cast<std::size_t>(x) * ch;
            double* q = &pre[(static_cast<std::size_t>(y) * in_w + x) * ch];
            const double a = alpha ? p[ch - 1] : 255.0;
            for (int c = 0; c < ch; ++c)
                q[c] = (alpha && c < ch - 1) ? p[c] * a / 255.0 : static_cast<double>(p[c]);
        }

    // Columns first, then rows: the order does not matter in exact arithmetic.
    std::vector<double> tmp(static_cast<std::size_t>(out_h) * in_w * ch, 0.0);
    for (int i = 0; i < out_h; ++i)
        for (int j = 0; j < in_h; ++j) {
            const double w = wy[i][j];
            if (w == 0.0) continue;
            for (std::size_t k = 0; k < static_cast<std::size_t>(in_w) * ch; ++k)
                tmp[static_cast<std::size_t>(i) * in_w * ch + k] +=
                    w * pre[static_cast<std::size_t>(j) * in_w * ch + k];
        }

    auto out = RasterImage::create(src.layout(), out_w, out_h);
    std::vector<double> acc(ch);
    for (int y = 0; y < out_h; ++y)
        for (int x = 0; x < out_w; ++x) {
            std::fill(acc.begin(), acc.end(), 0.0);
            for (int j = 0; j < in_w; ++j) {
                const double w = wx[x][j];
                if (w == 0.0) continue;
                for (int c = 0; c < ch; ++c)
                    acc[c] += w * tmp[(static_cast<std::size_t>(y) * in_w + j) * ch + c];
            }
            std::uint8_t* d = out->row(y) + static_cast<std::size_t>(x) * ch;
            if (!alpha) {
                for (int c = 0; c < ch; ++c) d[c] = reference_byte(acc[c]);
                continue;
            }
            const double a = acc[ch - 1];
            d[ch - 1] = reference_byte(a);
            for (int c = 0; c < ch - 1; ++c)
                d[c] = d[ch - 1] == 0 ? 0 : reference_byte(acc[c] * 255.0 / a);
        }
    return out;
}

struct ImageDifference {
    int max = 0;
    double mean = 0.0;
};

// Per-sample absolute differences of two images of one layout and size.
inline ImageDifference image_difference(const RasterImage& a, const RasterImage& b) {
    ImageDifference d;
    const std::size_t n = a.byte_size();
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const int diff = std::abs(static_cast<int>(a.data()[i]) - static_cast<int>(b.data()[i]));
        d.max = std::max(d.max, diff);
        sum += diff;
    }
    d.mean = n ? sum / static_cast<double>(n) : 0.0;
    return d;
}

}  // namespace tarnwick::test
