// SPDX-License-Identifier: GPL-3.0-or-later
// The stages of converting one file, timed apart on real photos: decoding the
// file's bytes, Lanczos resizing to fit Full HD, and encoding the resized
// image as a conversion gives it to each output format's encoder, in the
// plan's pixel layout and with the production options (JPEG q85 with
// optimised Huffman tables and progressive scans; PNG optimised; WebP q85,
// method 4).
//
// The photos come from the corpus folder: TARNWICK_CORPUS, or corpus-cache in
// the source tree (scripts/fetch-corpus fills it). Pick files or stages with
// --benchmark_filter, e.g. 'Elephants_5640'.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/imaging/codec.h"
#include "core/imaging/resample.h"
#include "core/pipeline/execute.h"
#include "core/pipeline/plan.h"
#include "core/platform/paths.h"
#include "core/vocabulary/constants.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr PixelSize kFullHd{1920, 1080};

fs::path corpus_folder() {
    const char* env = std::getenv("TARNWICK_CORPUS");
    return path_from_utf8(env && *env ? env : TARNWICK_SOURCE_DIR "/corpus-cache");
}

// The source size shrunk to fit the Full HD box (turned for portrait
// sources), never enlarged.
PixelSize fit_full_hd(int width, int height) {
    const bool portrait = height > width;
    const double box_w = portrait ? kFullHd.height : kFullHd.width;
    const double box_h = portrait ? kFullHd.width : kFullHd.height;
    const double scale = std::min({box_w / width, box_h / height, 1.0});
    return {std::max(1, static_cast<int>(std::lround(width * scale))),
            std::max(1, static_cast<int>(std::lround(height * scale)))};
}

// What a conversion into `format` gives the encoder for this image, already
// at its size: the plan's pixel layout and the encoder's options, taken from
// the pipeline itself (quality 85 where the format has one).
struct EncoderInput {
    ImagePtr image;
    EncoderOptions options;
};

EncoderInput for_encoder(const ImagePtr& image, const std::string& format) {
    ConversionSettings settings;
    settings.mode = ProcessMode::Quality;  // the size stays
    settings.quality = QualitySettings::of(QualityPreset::Recommended, 85);
    settings.output_format = format == "JPEG"  ? OutputFormat::Jpg
                             : format == "PNG" ? OutputFormat::Png
                                               : OutputFormat::Webp;
    const ConversionPlan plan = plan_conversion(facts_of(*image, std::nullopt), settings);
    return EncoderInput{execute_plan(image, plan), plan.encoder};
}

// One corpus file. The decoded and resized images are made on first use and
// dropped when the next file's turn comes, so that each stage is timed on its
// own input and only one large photo is held at a time.
struct Sample {
    std::string name;
    std::vector<std::uint8_t> bytes;
    ImagePtr decoded;
    ImagePtr resized;
    std::map<std::string, EncoderInput> encoder_inputs;
};

std::shared_ptr<Sample> g_current;

Sample& prepare(const std::shared_ptr<Sample>& sample) {
    if (g_current != sample) {
        if (g_current) {
            g_current->decoded.reset();
            g_current->resized.reset();
            g_current->encoder_inputs.clear();
        }
        g_current = sample;
    }
    if (!sample->decoded) {
        sample->decoded = decode_image(sample->bytes);
        const PixelSize target = fit_full_hd(sample->decoded->width(), sample->decoded->height());
        sample->resized = resize_lanczos(*sample->decoded, target.width, target.height);
    }
    return *sample;
}

std::string size_label(const RasterImage& image) {
    return std::to_string(image.width()) + "x" + std::to_string(image.height()) + " " +
           image.mode();
}

std::vector<std::shared_ptr<Sample>> read_samples() {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(corpus_folder(), ec)) {
        if (entry.is_regular_file() && is_supported_extension(lower_suffix(entry.path())))
            paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::shared_ptr<Sample>> samples;
    for (const auto& path : paths) {
        auto sample = std::make_shared<Sample>();
        sample->name = path_text(path.filename());
        sample->bytes = read_file_bytes(path);
        samples.push_back(std::move(sample));
    }
    return samples;
}

void register_benchmarks(const std::vector<std::shared_ptr<Sample>>& samples) {
    for (const auto& sample : samples) {
        benchmark::RegisterBenchmark(("decode/" + sample->name).c_str(), [sample](benchmark::State&
                                                                                      state) {
            const Sample& s = prepare(sample);
            for (auto _ : state) {
                ImagePtr image = decode_image(s.bytes);
                benchmark::DoNotOptimize(image->data());
            }
            state.SetLabel(size_label(*s.decoded));
            state.counters["Mpx/s"] = benchmark::Counter(
                static_cast<double>(s.decoded->width()) * s.decoded->height() * 1e-6,
                benchmark::Counter::kIsIterationInvariantRate);
        })->Unit(benchmark::kMillisecond);

        benchmark::RegisterBenchmark(
            ("resize_to_fhd/" + sample->name).c_str(),
            [sample](benchmark::State& state) {
                const Sample& s = prepare(sample);
                const int width = s.resized->width(), height = s.resized->height();
                for (auto _ : state) {
                    ImagePtr image = resize_lanczos(*s.decoded, width, height);
                    benchmark::DoNotOptimize(image->data());
                }
                state.SetLabel(size_label(*s.decoded) + " -> " + size_label(*s.resized));
            })
            ->Unit(benchmark::kMillisecond);

        for (const std::string format : {"JPEG", "PNG", "WEBP"}) {
            benchmark::RegisterBenchmark(
                ("encode_" + format + "/" + sample->name).c_str(),
                [sample, format](benchmark::State& state) {
                    Sample& s = prepare(sample);
                    EncoderInput& input = s.encoder_inputs[format];
                    if (!input.image) input = for_encoder(s.resized, format);
                    std::size_t size = 0;
                    for (auto _ : state) {
                        const auto bytes = encode_image(*input.image, input.options);
                        size = bytes.size();
                        benchmark::DoNotOptimize(bytes.data());
                    }
                    state.SetLabel(size_label(*input.image));
                    state.counters["out_KiB"] = static_cast<double>(size) / 1024.0;
                })
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const auto samples = tarnwick::read_samples();
    if (samples.empty()) {
        std::fprintf(stderr, "No images in %s: run scripts/fetch-corpus first.\n",
                     tarnwick::path_text(tarnwick::corpus_folder()).c_str());
        return 1;
    }
    tarnwick::register_benchmarks(samples);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
