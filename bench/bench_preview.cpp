// SPDX-License-Identifier: GPL-3.0-or-later
// How long one preview refresh takes for a large photo with the settings of a
// fresh installation (both, FHD, recommended quality, WebP): the first
// picture, the figures from scratch, and through the window's cache for the
// changes a user makes; its parts; and one redraw of both pictures.
//
// The photo comes from the corpus folder: TARNWICK_CORPUS, or corpus-cache in
// the source tree (scripts/fetch-corpus fills it).
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "core/imaging/codec.h"
#include "core/imaging/resample.h"
#include "core/pipeline/execute.h"
#include "core/pipeline/image_loader.h"
#include "core/pipeline/plan.h"
#include "core/platform/paths.h"
#include "ui/preview_model.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr PixelSize kCanvas{430, 540};  // one half of the window at its first size

fs::path corpus_photo() {
    const char* env = std::getenv("TARNWICK_CORPUS");
    const fs::path folder = path_from_utf8(env && *env ? env : TARNWICK_SOURCE_DIR "/corpus-cache");
    return folder / "Elephants_5640x3172.jpg";
}

ConversionSettings fresh_install_settings() { return default_settings().conversion; }

bool have_photo(benchmark::State& state) {
    if (fs::exists(corpus_photo())) return true;
    state.SkipWithError("corpus photo missing; run scripts/fetch-corpus");
    return false;
}

// A whole refresh without the cache: decode, transform, encode to measure.
void BM_RefreshUncached(benchmark::State& state) {
    if (!have_photo(state)) return;
    const auto settings = fresh_install_settings();
    for (auto _ : state) {
        PreviewResult result = create_preview(corpus_photo(), settings);
        benchmark::DoNotOptimize(result.estimated_output_size);
        result.close();
    }
}

// The first picture a selection shows: the original alone, decoded quickly
// at the scale the canvas needs (a progressive JPEG only as far as that takes).
void BM_FirstPicture(benchmark::State& state) {
    if (!have_photo(state)) return;
    for (auto _ : state) {
        const PreviewOriginal original = preview_original(corpus_photo(), kCanvas, nullptr);
        benchmark::DoNotOptimize(original.image);
    }
}

// A refresh through the window's cache with settings met before (a format
// switched back, a control that does not change the output): nothing to do.
void BM_RefreshCachedSame(benchmark::State& state) {
    if (!have_photo(state)) return;
    const auto settings = fresh_install_settings();
    PreviewCache cache;
    create_preview(corpus_photo(), settings, &cache).close();
    for (auto _ : state) {
        PreviewResult result = create_preview(corpus_photo(), settings, &cache);
        benchmark::DoNotOptimize(result.estimated_output_size);
        result.close();
    }
    state.counters["decodes"] = cache.loads();
}

// Typing a quality number: a new quality at every refresh, same target size,
// so the transformed image is reused and only the encoding runs.
void BM_RefreshCachedNewQuality(benchmark::State& state) {
    if (!have_photo(state)) return;
    auto settings = fresh_install_settings();
    settings.quality.preset = QualityPreset::Custom;
    PreviewCache cache;
    create_preview(corpus_photo(), settings, &cache).close();
    int quality = 40;
    for (auto _ : state) {
        quality = quality >= 99 ? 40 : quality + 1;  // more values than the cache keeps
        settings.quality = QualitySettings::of(QualityPreset::Custom, quality);
        PreviewResult result = create_preview(corpus_photo(), settings, &cache);
        benchmark::DoNotOptimize(result.estimated_output_size);
        result.close();
    }
    state.counters["decodes"] = cache.loads();
}

// Typing a width: a new target size at every refresh; the decoded source is
// reused, the transformation and the encoding run.
void BM_RefreshCachedNewSize(benchmark::State& state) {
    if (!have_photo(state)) return;
    auto settings = fresh_install_settings();
    settings.resolution.preset = ResolutionPreset::Custom;
    settings.resolution.max_height = 5000;
    PreviewCache cache;
    create_preview(corpus_photo(), settings, &cache).close();
    int width = 1800;
    for (auto _ : state) {
        width = width >= 2000 ? 1800 : width + 1;
        settings.resolution.max_width = width;
        PreviewResult result = create_preview(corpus_photo(), settings, &cache);
        benchmark::DoNotOptimize(result.estimated_output_size);
        result.close();
    }
    state.counters["decodes"] = cache.loads();
}

void BM_PartLoad(benchmark::State& state) {
    if (!have_photo(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(load_image(corpus_photo()));
}

void BM_PartTransform(benchmark::State& state) {
    if (!have_photo(state)) return;
    const ImagePtr source = load_image(corpus_photo());
    const auto settings = fresh_install_settings();
    for (auto _ : state) {
        const ConversionPlan plan = plan_for_decoded(std::nullopt, *source, settings);
        benchmark::DoNotOptimize(execute_plan(source, plan));
    }
}

void BM_PartEncodeEstimate(benchmark::State& state) {
    if (!have_photo(state)) return;
    const ImagePtr source = load_image(corpus_photo());
    const ConversionPlan plan = plan_for_decoded(std::nullopt, *source, fresh_install_settings());
    const ImagePtr transformed = execute_plan(source, plan);
    const OutputMetadata metadata =
        output_metadata(*source, transformed->layout(), plan.keep_metadata);
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_image(*transformed, plan.encoder, metadata.embed).size());
    }
}

// Fitting and resampling one image to the canvas, as a redraw does.
void redraw_one(const RasterImage& image) {
    const PixelSize size = fit_preview_size({image.width(), image.height()}, kCanvas);
    if (size == PixelSize{image.width(), image.height()}) return;
    benchmark::DoNotOptimize(resize_lanczos(image, size.width, size.height));
}

void BM_RedrawBoth(benchmark::State& state) {
    if (!have_photo(state)) return;
    const PreviewResult result = create_preview(corpus_photo(), fresh_install_settings());
    for (auto _ : state) {
        redraw_one(*result.original_image);
        redraw_one(*result.converted_image);
    }
}

void BM_RedrawOriginal(benchmark::State& state) {
    if (!have_photo(state)) return;
    const ImagePtr source = load_image(corpus_photo());
    for (auto _ : state) redraw_one(*source);
}

void BM_RedrawConverted(benchmark::State& state) {
    if (!have_photo(state)) return;
    const PreviewResult result = create_preview(corpus_photo(), fresh_install_settings());
    for (auto _ : state) redraw_one(*result.converted_image);
}

BENCHMARK(BM_FirstPicture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefreshUncached)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefreshCachedSame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefreshCachedNewQuality)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefreshCachedNewSize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartTransform)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PartEncodeEstimate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RedrawBoth)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RedrawOriginal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RedrawConverted)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnwick

BENCHMARK_MAIN();
