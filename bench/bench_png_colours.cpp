// SPDX-License-Identifier: GPL-3.0-or-later
// What "PNG 색상 줄이기" does to a folder of pictures: per file the bytes of
// the lossless PNG and of the palette, the palette's colours and score,
// whether it was kept, and the time each took, through the program's own
// pipeline (PNG output, the size kept, the quality changed).
//
//   bench_png_colours [FOLDER]   FOLDER defaults to the corpus folder
//
// Prints a Markdown table. This is a benchmark: nothing here passes or fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/pipeline/conversion.h"
#include "core/pipeline/image_loader.h"
#include "core/platform/paths.h"
#include "corpus_folder.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

struct Run {
    std::uint64_t bytes = 0;
    double seconds = 0;
    std::optional<PaletteTry> palette;
    PixelSize size;
};

Run convert(const fs::path& file, bool reduce) {
    ConversionSettings settings;
    settings.mode = ProcessMode::Quality;
    settings.output_format = OutputFormat::Png;
    settings.png_colors = reduce;
    const auto start = std::chrono::steady_clock::now();
    const PipelineRun run = run_pipeline(file, settings);
    Run out;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run.prepared.failure || run.prepared.encode_failure) return out;
    out.bytes = run.encoded_size;
    out.palette = run.prepared.result.palette;
    out.size = run.prepared.result.original_resolution.value_or(PixelSize{});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = bench::corpus_folder(argc, argv);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && is_supported_image(entry.path()))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    std::printf(
        "| File | Size | Lossless PNG | With colours reduced | Colours | Score | Written | "
        "Saved | Time lossless / reduced s |\n|---|---|---|---|---|---|---|---|---|\n");
    std::uint64_t total_full = 0, total_written = 0;
    for (const fs::path& file : files) {
        const Run full = convert(file, false);
        const Run reduced = convert(file, true);
        if (full.bytes == 0 || reduced.bytes == 0) {
            std::printf("| %s | failed | | | | | | | |\n", path_text(file.filename()).c_str());
            continue;
        }
        total_full += full.bytes;
        total_written += reduced.bytes;
        const bool tried = reduced.palette.has_value();
        std::printf("| %s | %dx%d | %llu | %llu | %s | %s | %s | %.0f%% | %.2f / %.2f |\n",
                    path_text(file.filename()).c_str(), full.size.width, full.size.height,
                    static_cast<unsigned long long>(full.bytes),
                    static_cast<unsigned long long>(reduced.bytes),
                    tried ? std::to_string(reduced.palette->colours).c_str() : "-",
                    tried ? std::to_string(reduced.palette->score).substr(0, 5).c_str() : "-",
                    !tried                  ? "not tried"
                    : reduced.palette->kept ? "palette"
                                            : "full colours",
                    100.0 * (1.0 - static_cast<double>(reduced.bytes) / full.bytes), full.seconds,
                    reduced.seconds);
    }
    if (total_full > 0)
        std::printf("| **all** | | %llu | %llu | | | | %.0f%% | |\n",
                    static_cast<unsigned long long>(total_full),
                    static_cast<unsigned long long>(total_written),
                    100.0 * (1.0 - static_cast<double>(total_written) / total_full));
    return 0;
}
