// SPDX-License-Identifier: GPL-3.0-or-later
// How much a reduced-scale JPEG decode changes what the batch writes, and
// what it saves. For every JPEG of the corpus and the two preset boxes, the
// image the encoder would get (decoded, resized with Lanczos, in the output
// layout) is made once from the full decode and once from each DCT scale
// (1/2, 1/4, 1/8) that still leaves at least the target's size; the two are
// compared as PSNR over all samples, and the decode times are shown.
//
//   build/dev/bench/bench_decode_scale [CORPUS_DIR]
//
// The gap rule in choose_decode_scale (DECODE_SCALE_GAP) was chosen from
// this table: see the notes printed at the end.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/imaging/codec.h"
#include "core/pipeline/execute.h"
#include "core/platform/paths.h"

#include "corpus_folder.h"
namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

double psnr(const RasterImage& a, const RasterImage& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.layout() != b.layout()) return -1.0;
    double sum = 0;
    for (std::size_t i = 0; i < a.byte_size(); ++i) {
        const double d = double(a.data()[i]) - double(b.data()[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.byte_size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = bench::corpus_folder(argc, argv);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".jpg") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no JPEG files in %s (run scripts/fetch-corpus)\n",
                     path_text(folder).c_str());
        return 1;
    }

    std::printf(
        "| file | box | target | scale | scaled size / target | PSNR dB | decode full | decode "
        "scaled |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    double worst[9] = {99, 99, 99, 99, 99, 99, 99, 99, 99};
    for (const auto& file : files) {
        const std::vector<std::uint8_t> bytes = read_file_bytes(file);
        for (const ResolutionPreset preset : {ResolutionPreset::Fhd, ResolutionPreset::Hd}) {
            ConversionSettings settings;
            settings.resolution.preset = preset;
            settings.output_format = OutputFormat::Webp;

            auto start = std::chrono::steady_clock::now();
            const ImagePtr full = decode_image(bytes);
            const double full_time = seconds_since(start);
            const ConversionPlan plan =
                plan_conversion(SourceFacts{.size = {full->width(), full->height()},
                                            .original_format = OutputFormat::Jpg,
                                            .layout = full->layout()},
                                settings);
            if (plan.target_size == plan.source_size) continue;
            const ImagePtr reference = execute_plan(full, plan);

            for (const int denominator : {2, 4, 8}) {
                const int w = jpeg_scaled_dimension(full->width(), denominator);
                const int h = jpeg_scaled_dimension(full->height(), denominator);
                if (w < plan.target_size.width || h < plan.target_size.height) break;
                start = std::chrono::steady_clock::now();
                const ImagePtr small =
                    decode_image(bytes, [&](const ImageHeader&) { return denominator; });
                const double small_time = seconds_since(start);
                const ImagePtr result = execute_plan(small, plan);
                const double db = psnr(*reference, *result);
                const double ratio = std::min(double(w) / plan.target_size.width,
                                              double(h) / plan.target_size.height);
                std::printf("| %s | %s | %dx%d | 1/%d | %.2f | %.1f | %.0f ms | %.0f ms |\n",
                            path_text(file.filename()).c_str(),
                            std::string(to_value(preset)).c_str(), plan.target_size.width,
                            plan.target_size.height, denominator, ratio, db, full_time * 1000,
                            small_time * 1000);
                double& slot = worst[denominator];
                if (db < slot) slot = db;
            }
        }
    }
    std::printf("\nworst PSNR: 1/2 %.1f dB, 1/4 %.1f dB, 1/8 %.1f dB\n", worst[2], worst[4],
                worst[8]);
    std::printf(
        "rule in force: the largest scale whose decoded size is at least %.2fx the "
        "target on both sides\n",
        DECODE_SCALE_GAP);
    return 0;
}
