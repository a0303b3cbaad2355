// SPDX-License-Identifier: GPL-3.0-or-later
// Where the automatic quality's time goes, photo by photo: the corpus's JPEG
// photos fitted into Full HD (the default rule), each searched as
// `--quality auto` searches it, with the time of each part (the picture's
// side of the score, the tries' encodes, their decodes, their scores)
// against one encode at quality 85, the program's default.
//
//   bench_auto_quality [CORPUS]          the table (Markdown) on stdout
//                                        (BENCH_AUTO_FORMATS=webp: only WebP)
//   bench_auto_quality metric [CORPUS]   the score's two halves alone, per
//                                        photo, against a WebP q85 output
//   bench_auto_quality curves [CORPUS]   each photo's score and bytes at every
//                                        quality from 60 to 98 (WebP methods 2
//                                        to 4, and JPEG), to study a search on
//                                        (BENCH_AUTO_SERIES=webp-m4,jpeg: only
//                                        those)
//
// BENCH_AUTO_ALL=1 takes the PNG and WebP pictures too; BENCH_AUTO_HD=1 fits
// into HD (1280x720) instead. Times are the best of three (seven for the
// metric) on one thread. This is a benchmark: nothing here passes or fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/pixel_convert.h"
#include "core/imaging/resample.h"
#include "core/pipeline/auto_quality.h"
#include "core/pipeline/plan.h"
#include "core/quality/perceptual_score.h"
#include "corpus_folder.h"

namespace fs = std::filesystem;
using namespace tarnwick;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// The photo as opaque RGB fitted by the default resolution rule (Full HD),
// or into HD with BENCH_AUTO_HD=1.
ImagePtr fitted(const fs::path& path) {
    ImagePtr image = decode_image(read_bytes(path));
    if (image->layout() != PixelLayout::Rgb) image = convert_layout(*image, PixelLayout::Rgb);
    ResolutionSettings rule;
    if (const char* hd = std::getenv("BENCH_AUTO_HD"); hd && *hd == '1')
        rule.preset = ResolutionPreset::Hd;
    const PixelSize target = calculate_target_size({image->width(), image->height()}, rule);
    return target == PixelSize{image->width(), image->height()}
               ? image
               : resize_lanczos(*image, target.width, target.height);
}

std::vector<fs::path> photos(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string ext = e.path().extension().string();
        const char* all = std::getenv("BENCH_AUTO_ALL");
        if (ext == ".jpg" || ext == ".jpeg" ||
            (all && *all == '1' && (ext == ".png" || ext == ".webp")))
            out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The best of `runs` runs of `work`, in seconds.
double seconds(const std::function<void()>& work, int runs = 3) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

EncoderOptions webp_at(int quality, int method) {
    return WebpEncodeOptions{.quality = static_cast<float>(quality), .method = method};
}

void curves(const fs::path& folder) {
    for (const fs::path& path : photos(folder)) {
        const ImagePtr picture = fitted(path);
        const PerceptualReference reference(*picture);
        struct Series {
            const char* name;
            std::function<EncoderOptions(int)> options;
        } series[] = {
            {"webp-m2", [](int q) { return webp_at(q, 2); }},
            {"webp-m3", [](int q) { return webp_at(q, 3); }},
            {"webp-m4", [](int q) { return webp_at(q, 4); }},
            {"jpeg", [](int q) { return encoder_options_for(OutputFormat::Jpg, q); }},
        };
        const char* only = std::getenv("BENCH_AUTO_SERIES");
        for (const Series& s : series) {
            if (only && std::string(only).find(s.name) == std::string::npos) continue;
            std::printf("%s %s", path.filename().string().c_str(), s.name);
            for (int q = 60; q <= 98; ++q) {
                const Bytes out = encode_image(*picture, s.options(q));
                std::printf(" %d:%.3f:%zu", q, reference.score(*decode_image(out)), out.size());
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
}

void metric(const fs::path& folder) {
    std::printf(
        "| Photo | Size | Reference s | Score s | Score s, workspace kept |\n"
        "|---|---|---|---|---|\n");
    double sums[3] = {};
    for (const fs::path& path : photos(folder)) {
        const ImagePtr picture = fitted(path);
        const ImagePtr candidate = decode_image(encode_image(*picture, webp_at(85, 4)));
        const double prepare = seconds([&] { PerceptualReference r(*picture); }, 7);
        const PerceptualReference reference(*picture);
        const double score = seconds([&] { (void)reference.score(*candidate); }, 7);
        PerceptualReference::Workspace workspace;
        const double kept = seconds([&] { (void)reference.score(*candidate, workspace); }, 7);
        std::printf("| %s | %dx%d | %.4f | %.4f | %.4f |\n", path.filename().string().c_str(),
                    picture->width(), picture->height(), prepare, score, kept);
        sums[0] += prepare;
        sums[1] += score;
        sums[2] += kept;
    }
    std::printf("| all | | %.4f | %.4f | %.4f |\n", sums[0], sums[1], sums[2]);
}

void table(const fs::path& folder) {
    const char* only = std::getenv("BENCH_AUTO_FORMATS");
    std::vector<OutputFormat> formats;
    if (!only || std::string(only).find("webp") != std::string::npos)
        formats.push_back(OutputFormat::Webp);
    if (!only || std::string(only).find("jp") != std::string::npos)
        formats.push_back(OutputFormat::Jpg);
    for (const OutputFormat format : formats) {
        std::printf("\n%s output\n\n", format == OutputFormat::Webp ? "WebP" : "JPEG");
        std::printf(
            "| Photo | Size | Tries (quality:score) | Chosen | q85 encode s | Reference s | "
            "Encodes s | Decodes s | Scores s | Auto s | Auto / q85 encode |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
        double sums[6] = {};
        for (const fs::path& path : photos(folder)) {
            const ImagePtr picture = fitted(path);
            const EncoderOptions fixed = encoder_options_for(format, 85);
            const double q85 = seconds([&] { (void)encode_image(*picture, fixed); });
            const double prepare = seconds([&] { PerceptualReference r(*picture); });
            const AutoQualityResult chosen = encode_at_auto_quality(*picture, format, {});
            const double whole =
                seconds([&] { (void)encode_at_auto_quality(*picture, format, {}); });
            // The parts again, try by try, on the same qualities.
            const PerceptualReference reference(*picture);
            PerceptualReference::Workspace workspace;  // as the search keeps one
            double encodes = 0, decodes = 0, scores = 0;
            std::string tries;
            for (const QualityTry& t : chosen.search.tries) {
                const EncoderOptions options = auto_quality_try_options(format, t.quality);
                Bytes out;
                encodes += seconds([&] { out = encode_image(*picture, options); });
                ImagePtr decoded;
                decodes += seconds([&] { decoded = decode_image(out); });
                scores += seconds([&] { (void)reference.score(*decoded, workspace); });
                char item[32];
                std::snprintf(item, sizeof item, "%s%d:%.1f", tries.empty() ? "" : " ", t.quality,
                              t.score);
                tries += item;
            }
            std::printf(
                "| %s | %dx%d | %s | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f |\n",
                path.filename().string().c_str(), picture->width(), picture->height(),
                tries.c_str(), chosen.search.quality, q85, prepare, encodes, decodes, scores, whole,
                whole / q85);
            const double parts[6] = {q85, prepare, encodes, decodes, scores, whole};
            for (int i = 0; i < 6; ++i) sums[i] += parts[i];
            std::fflush(stdout);
        }
        std::printf("| all | | | | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f |\n", sums[0],
                    sums[1], sums[2], sums[3], sums[4], sums[5], sums[5] / sums[0]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "curves") {
        curves(bench::corpus_folder(argc - 1, argv + 1));
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "metric") {
        metric(bench::corpus_folder(argc - 1, argv + 1));
        return 0;
    }
    table(bench::corpus_folder(argc, argv));
    return 0;
}
