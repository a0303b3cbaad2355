// SPDX-License-Identifier: GPL-3.0-or-later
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
//
// Each scale is worked through row by row: a row is taken to XYB, blurred
// along itself into a ring of the last nine rows, and once the rows around
// it are there, blurred down the columns and measured. So a score holds a
// few rows per plane and its smaller scales instead of whole planes (which
// cost more in fresh pages than in arithmetic), and only the maps a weighted
// term reads are made.
#pragma once

#include <array>
#include <memory>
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

    // The buffers a score works in (rings of rows, the candidate's smaller
    // scales), kept from one score to the next so that a search scoring
    // candidate after candidate takes them once. One per thread at a time.
    class Workspace {
      public:
        Workspace();
        ~Workspace();
        Workspace(Workspace&&) noexcept;
        Workspace& operator=(Workspace&&) noexcept;

        struct Buffers;  // defined where the score is

      private:
        friend class PerceptualReference;
        std::unique_ptr<Buffers> buffers_;
    };

    // The score of `candidate` against the reference. InvalidValueError when
    // the sizes differ or the layout is CMYK.
    double score(const RasterImage& candidate) const;
    double score(const RasterImage& candidate, Workspace& workspace) const;

  private:
    // What the reference keeps of one channel at one scale, as far as the
    // weighted terms read it: for the SSIM map its XYB, their blur and the
    // blur of their squares (the edge maps take what they need from the
    // first two), else for the edge maps 1 + |XYB - its blur|. Whole planes,
    // row after row, made without zeroing them first.
    struct Channel {
        std::unique_ptr<float[]> xyb, mean, mean_of_squares;
        std::unique_ptr<float[]> edge_base;
    };
    struct Scale {
        int width = 0;
        int height = 0;
        std::array<Channel, 3> channels;
    };

    int width_ = 0;
    int height_ = 0;
    std::vector<Scale> scales_;
};

// The score of `candidate` against `reference` (same size), in one call.
double perceptual_score(const RasterImage& reference, const RasterImage& candidate);

}  // namespace tarnwick
