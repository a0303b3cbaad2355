// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end runs over real photos and wallpapers: every corpus file through
// the one-file conversion into every output format, and the fast resampler
// against the double-precision reference on crops of real images.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/lanczos_reference.h"
#include "core/imaging/resample.h"
#include "core/pipeline/conversion.h"
#include "core/pipeline/image_loader.h"
#include "core/platform/paths.h"
#include "core/vocabulary/constants.h"
#include "support/test_support.h"

namespace tarnwick {

void PrintTo(OutputFormat format, std::ostream* os) { *os << to_value(format); }

namespace {

const char* const kFetchHint =
    "The image corpus is missing. Fetch it before running the tests with\n"
    "  scripts/fetch-corpus\n"
    "from the repository root (scripts/test does this too). TARNWICK_CORPUS names the folder\n"
    "the tests read; without it they read corpus-cache in the repository root.";

using test::corpus_folder;

// Every supported image in the corpus, in name order; an empty list when the
// folder is missing.
std::vector<fs::path> corpus_files() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(corpus_folder(), ec), end; !ec && it != end; it.increment(ec))
        if (is_supported_image(it->path())) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

fs::path corpus_file(const std::string& name) { return corpus_folder() / name; }

TEST(Corpus, IsPresent) {
    const auto files = corpus_files();
    ASSERT_FALSE(files.empty()) << "No images in " << path_text(corpus_folder()) << ".\n"
                                << kFetchHint;
}

// The layout a decoder finds in the output, by output format and source.
std::string expected_mode(OutputFormat format, const LoadedImageInfo& source) {
    switch (format) {
        case OutputFormat::Jpg:
            return "RGB";
        case OutputFormat::Png:
            if (source.has_transparency) return source.mode == "LA" ? "LA" : "RGBA";
            return source.mode == "L" ? "L" : "RGB";
        default:
            // Every transparent corpus source has pixels that are not opaque, so
            // the encoder keeps the alpha channel.
            return source.has_transparency ? "RGBA" : "RGB";
    }
}

class CorpusConversion : public ::testing::TestWithParam<OutputFormat> {};

TEST_P(CorpusConversion, EveryFileConvertsWithTheDefaultSettings) {
    const OutputFormat format = GetParam();
    const auto files = corpus_files();
    ASSERT_FALSE(files.empty()) << kFetchHint;

    ConversionSettings settings;  // a fresh installation: resolution and quality, Full HD
    settings.mode = ProcessMode::Both;
    settings.output_format = format;
    test::TempDir out_dir;

    for (const fs::path& file : files) {
        SCOPED_TRACE(path_text(file.filename()));
        const LoadedImageInfo source = read_image_info(file);
        const PixelSize target =
            calculate_target_size({source.width, source.height}, settings.resolution);
        const fs::path out =
            out_dir / (path_text(file.stem()) + std::string(extension_by_output_format(format)));

        const ConversionResult result = convert_file(file, out, settings);
        ASSERT_EQ(result.status, ProcessingStatus::Done) << result.error_message;
        EXPECT_EQ(result.output_resolution, target);
        EXPECT_EQ(result.output_size, static_cast<std::int64_t>(fs::file_size(out)));
        EXPECT_FALSE(fs::exists(partial_path_for(out)));

        const ImagePtr decoded = decode_image(test::read_file(out));
        EXPECT_EQ(decoded->width(), target.width);
        EXPECT_EQ(decoded->height(), target.height);
        // A PNG of at most 256 colours is written as a palette image; its
        // palette is transparent where the source is.
        if (format == OutputFormat::Png && decoded->layout() == PixelLayout::Palette) {
            EXPECT_EQ(decoded->metadata().contains("transparency"), source.has_transparency);
        } else {
            EXPECT_EQ(decoded->mode(), expected_mode(format, source));
        }
        fs::remove(out);  // keep the temporary folder small
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CorpusConversion,
                         ::testing::Values(OutputFormat::Webp, OutputFormat::Jpg,
                                           OutputFormat::Png),
                         [](const auto& info) { return std::string(to_value(info.param)); });

ImagePtr crop(const RasterImage& image, int x, int y, int width, int height) {
    auto out = RasterImage::create(image.layout(), width, height);
    const std::size_t bytes = static_cast<std::size_t>(width) * image.channels();
    for (int row = 0; row < height; ++row)
        std::copy_n(image.row(y + row) + static_cast<std::size_t>(x) * image.channels(), bytes,
                    out->row(row));
    return out;
}

struct CropCase {
    const char* file;
    int x, y, width, height;  // the crop
    int out_width, out_height;
};

TEST(CorpusResample, DownscaleMatchesTheReferenceOnRealImages) {
    // A detailed photo (RGB) and a wallpaper with soft alpha edges (RGBA).
    const CropCase cases[] = {
        {"Elephants_3840x2160.jpg", 1700, 700, 480, 320, 150, 100},
        {"Gulp.png", 1500, 300, 400, 360, 117, 105},
    };
    for (const CropCase& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = corpus_file(c.file);
        ASSERT_TRUE(fs::exists(file)) << kFetchHint;
        const ImagePtr image = load_image(file);
        const ImagePtr part = crop(*image, c.x, c.y, c.width, c.height);
        const ImagePtr fast = resize_lanczos(*part, c.out_width, c.out_height);
        const ImagePtr slow = test::reference_resize(*part, c.out_width, c.out_height);
        const auto diff = test::image_difference(*fast, *slow);
        EXPECT_LE(diff.max, 2);
        EXPECT_LT(diff.mean, 0.5);
    }
}

}  // namespace
}  // namespace tarnwick
