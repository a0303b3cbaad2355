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
//
//   bench_pipeline --stages [--format webp|jpg|png] [--rounds N]
//
// instead converts every corpus file as a batch with the default settings
// does (Full HD, quality 85, the format given, WebP unless told), one stage
// after another as the pipeline runs them: decode (the file read and decoded
// at the plan's scale, upright), resize (the plan carried out: Lanczos and the
// output layout), encode (into memory), write (through the partial file into
// a temporary folder). It prints the processor time of each stage per
// megapixel of the sources, for the JPEG photos (the batch bench-peers times)
// and for the whole corpus, as a Markdown table; each file's stage counts with
// the least of N rounds (default 5), the run least disturbed by other load.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/imaging/codec.h"
#include "core/imaging/resample.h"
#include "core/pipeline/execute.h"
#include "core/pipeline/image_loader.h"
#include "core/pipeline/plan.h"
#include "core/platform/atomic_file.h"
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

// ---------------------------------------------------------------- stages

enum Stage { kDecode, kResize, kEncode, kWrite, kStages };
constexpr const char* kStageNames[kStages] = {"decode", "resize", "encode", "write"};

// Processor time of the whole process (the encoders' and writer's helper
// threads included), in milliseconds.
double cpu_ms() { return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct FileStages {
    std::string name;
    bool jpeg = false;
    double megapixels = 0;  // the source's, as its header declares
    double ms[kStages] = {};
};

// One file through the pipeline's steps, each timed apart.
FileStages convert_in_stages(const fs::path& path, const ConversionSettings& settings,
                             const fs::path& out_dir) {
    FileStages f;
    f.name = path_text(path.filename());
    std::optional<ConversionPlan> header_plan;
    double t = cpu_ms();
    const ImagePtr loaded = load_image(path, [&](const ImageHeader& header) {
        f.megapixels = static_cast<double>(header.width) * header.height * 1e-6;
        f.jpeg = header.format == ImageFormat::Jpeg;
        header_plan = plan_before_decoding(header, settings);
        return header_plan ? header_plan->decode_scale : 1;
    });
    double now = cpu_ms();
    f.ms[kDecode] = now - t;
    t = now;
    const ConversionPlan plan = plan_for_decoded(header_plan, *loaded, settings);
    const ImagePtr transformed = execute_plan(loaded, plan);
    now = cpu_ms();
    f.ms[kResize] = now - t;
    t = now;
    const std::vector<std::uint8_t> bytes = encode_image(*transformed, plan.encoder);
    now = cpu_ms();
    f.ms[kEncode] = now - t;
    t = now;
    write_file_atomically(out_dir / path.filename(), bytes);
    f.ms[kWrite] = cpu_ms() - t;
    return f;
}

int run_stages(const std::string& format, int rounds) {
    ConversionSettings settings;
    settings.output_format = format == "jpg"   ? OutputFormat::Jpg
                             : format == "png" ? OutputFormat::Png
                                               : OutputFormat::Webp;
    std::vector<fs::path> paths;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(corpus_folder(), ec))
        if (entry.is_regular_file() && is_supported_extension(lower_suffix(entry.path())))
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    if (paths.empty()) return 1;
    const fs::path out_dir =
        fs::temp_directory_path() / ("bench_pipeline_stages_" + std::to_string(::getpid()));
    fs::create_directories(out_dir);
    std::vector<FileStages> best;
    // Rounds go over all files, so that a burst of load elsewhere lands on
    // one round of every file rather than on every round of one.
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const FileStages f = convert_in_stages(paths[i], settings, out_dir);
            if (round == 0) {
                best.push_back(f);
                continue;
            }
            for (int s = 0; s < kStages; ++s) best[i].ms[s] = std::min(best[i].ms[s], f.ms[s]);
        }
        fs::remove_all(out_dir, ec);
        fs::create_directories(out_dir);
    }
    fs::remove_all(out_dir, ec);

    struct Sum {
        int files = 0;
        double megapixels = 0;
        double ms[kStages] = {};
        double total() const {
            double t = 0;
            for (const double v : ms) t += v;
            return t;
        }
    } photos, all;
    for (const FileStages& f : best) {
        for (Sum* sum : {&all, f.jpeg ? &photos : nullptr}) {
            if (!sum) continue;
            ++sum->files;
            sum->megapixels += f.megapixels;
            for (int s = 0; s < kStages; ++s) sum->ms[s] += f.ms[s];
        }
    }
    std::printf(
        "Processor time per stage, default settings to %s (least of %d rounds per file)\n\n",
        format.c_str(), rounds);
    std::printf(
        "| Stage | JPEG photos: ms | ms per MP | share | Whole corpus: ms | ms per MP | share |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (int s = 0; s <= kStages; ++s) {
        const auto cell = [&](const Sum& sum) {
            const double ms = s == kStages ? sum.total() : sum.ms[s];
            std::printf(" %.0f | %.1f | %.1f %% |", ms,
                        sum.megapixels > 0 ? ms / sum.megapixels : 0.0,
                        sum.total() > 0 ? 100.0 * ms / sum.total() : 0.0);
        };
        std::printf("| %s |", s == kStages ? "**all**" : kStageNames[s]);
        cell(photos);
        cell(all);
        std::printf("\n");
    }
    std::printf("\nJPEG photos: %d files, %.1f MP; whole corpus: %d files, %.1f MP.\n",
                photos.files, photos.megapixels, all.files, all.megapixels);
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stages") != 0) continue;
        std::string format = "webp";
        int rounds = 5;
        for (int j = 1; j + 1 < argc; ++j) {
            if (std::strcmp(argv[j], "--format") == 0) format = argv[j + 1];
            if (std::strcmp(argv[j], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[j + 1]));
        }
        if (format != "webp" && format != "jpg" && format != "png") {
            std::fprintf(stderr, "--format takes webp, jpg or png\n");
            return 2;
        }
        return tarnwick::run_stages(format, rounds);
    }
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
