// How much of a picture's look a compressed copy keeps: the SSIMULACRA 2.1
// score, written from its published description (Jon Sneyers, Cloudinary,
// 2022-2023; weights and final mapping from the published tool). 100 is
// identical; 90 and above is visually lossless for most viewers, 80 very
// high, 70 high, 50 medium; it goes below 0 for heavy damage.
//
// Both pictures are made opaque over mid grey (as the published tool does),
// taken to linear sRGB and to XYB; at six scales (each a 2x2 mean of the one
// before, in linear light) an SSIM map without the luminance term and two
// edge-difference maps (artefacts added, detail lost) are averaged per XYB
// channel as a 1-norm and a 4-norm; 108 weighted terms make the score.
// The blur is the published tool's Gaussian of sigma 1.5 in its cosine-sum
// form, computed directly. On 55 corpus pairs (JPEG 30/75/95, WebP 50/85 at
// Full HD) the scores agree with the published tool within 0.8 up to scores
// of 88; above that ours come out up to 3.4 higher (JPEG 95 pairs), where the
// differences between the pictures are a level or two. Pure; any thread.
#pragma once

#include <array>
#include <vector>

#include "core/imaging/raster_image.h"

namespace tarnwick {

// A reference picture prepared once; score() then measures any number of
// candidates of the same size against it, doing only the candidate's half of
// the work. Every layout but CMYK; InvalidValueError for CMYK or an empty
// picture.
class PerceptualReference {
  public:
    explicit PerceptualReference(const RasterImage& reference);

    int width() const { return width_; }
    int height() const { return height_; }

    // The score of `candidate` against the reference. InvalidValueError when
    // the sizes differ or the layout is CMYK.
    double score(const RasterImage& candidate) const;

    // One float plane of a picture.
    struct Plane {
        int width = 0;
        int height = 0;
        std::vector<float> values;
        float* row(int y) { return values.data() + static_cast<std::size_t>(y) * width; }
        const float* row(int y) const {
            return values.data() + static_cast<std::size_t>(y) * width;
        }
    };
    using Planes = std::array<Plane, 3>;

  private:
    // What the reference contributes at one scale: its XYB, their blur and
    // the blur of their squares.
    struct Scale {
        Planes xyb, mean, mean_of_squares;
    };
    int width_ = 0;
    int height_ = 0;
    std::vector<Scale> scales_;
};

// The score of `candidate` against `reference` (same size), in one call.
double perceptual_score(const RasterImage& reference, const RasterImage& candidate);

}  // namespace tarnwick
