// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes for a look: what each encoder needs to reach perceptual scores of
// 70, 80 and 90 (SSIMULACRA 2.1, our own implementation) on the corpus
// photos fitted into Full HD, ours beside the Debian tools a user could
// pick instead, measured in the same run.
//
//   bench_quality [CORPUS]            the table (Markdown) on stdout
//                                     (BENCH_QUALITY_FORMATS=jpeg,webp: only those)
//   bench_quality score REF DIST      our score of one pair of files
//   bench_quality agree TOOL [CORPUS] our score against the published tool's
//                                     (TOOL: its path) on corpus pairs
//
// Per file and encoder the quality is stepped, each output decoded and
// scored against the fitted picture; the bytes at a score are interpolated
// between the two steps around it, and summed over the files every encoder
// reaches the score with; a second table gives each of our encoders against
// each tool of its format over the files just those two reach.
// This is a benchmark: nothing here passes or fails.
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/imaging/codec.h"
#include "core/imaging/pixel_convert.h"
#include "core/imaging/resample.h"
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

void write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The corpus photo as opaque RGB fitted by the program's default resolution
// rule (Full HD, never enlarged).
ImagePtr fitted(const fs::path& path) {
    ImagePtr image = decode_image(read_bytes(path));
    if (image->layout() != PixelLayout::Rgb) image = convert_layout(*image, PixelLayout::Rgb);
    const PixelSize target =
        calculate_target_size({image->width(), image->height()}, ResolutionSettings{});
    return target == PixelSize{image->width(), image->height()}
               ? image
               : resize_lanczos(*image, target.width, target.height);
}

std::vector<fs::path> photos(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".jpg" || ext == ".jpeg") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

fs::path temp_dir() {
    const fs::path dir =
        fs::temp_directory_path() / ("bench_quality." + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

bool have(const char* tool) { return run(std::string("command -v ") + tool) == 0; }

// One encoder: the bytes it writes at a quality (empty when it fails).
struct Encoder {
    std::string name;
    std::string format;
    std::function<Bytes(const RasterImage&, const fs::path& png, int quality)> encode;
};

std::vector<Encoder> encoders(const fs::path& tmp) {
    std::vector<Encoder> out;
    out.push_back({"Tarnwick JPEG", "jpeg", [](const RasterImage& image, const fs::path&, int q) {
                       return encode_image(image, encoder_options_for(OutputFormat::Jpg, q));
                   }});
    out.push_back({"Tarnwick WebP", "webp", [](const RasterImage& image, const fs::path&, int q) {
                       return encode_image(image, encoder_options_for(OutputFormat::Webp, q));
                   }});
    const auto tool = [&](std::string name, std::string format, std::string command_of) {
        out.push_back(
            {name, format, [tmp, command_of](const RasterImage&, const fs::path& png, int q) {
                 const fs::path result = tmp / "tool.out";
                 fs::remove(result);
                 std::string cmd = command_of;
                 for (const auto& [key, value] :
                      {std::pair<std::string, std::string>{"{q}", std::to_string(q)},
                       {"{aq}", std::to_string((100 - q) * 63 / 100)},
                       {"{in}", png.string()},
                       {"{out}", result.string()}}) {
                     for (std::size_t at; (at = cmd.find(key)) != std::string::npos;)
                         cmd.replace(at, key.size(), value);
                 }
                 if (run(cmd) != 0 || !fs::exists(result)) return Bytes{};
                 return read_bytes(result);
             }});
    };
    // cjpeg reads PPM: the fitted picture is also written as one.
    if (have("cjpeg")) {
        tool("cjpeg (libjpeg-turbo)", "jpeg",
             "cjpeg -quality {q} -optimize -progressive -outfile {out} {in}.ppm");
        tool("cjpeg 4:4:4", "jpeg 4:4:4",
             "cjpeg -quality {q} -sample 1x1 -optimize -progressive -outfile {out} {in}.ppm");
    }
    if (have("cwebp")) tool("cwebp", "webp", "cwebp -q {q} -m 4 -quiet {in} -o {out}");
    // avifenc 0.11 takes a quantizer (0 best .. 63), not a quality: {aq}
    // is the quality mapped onto it linearly.
    if (have("avifenc"))
        tool("avifenc (libaom, speed 6, 4:2:0)", "avif",
             "avifenc -c aom -s 6 -j 1 -y 420 --min {aq} --max {aq} {in} {out}");
    // BENCH_QUALITY_FORMATS=jpeg (a comma list) keeps the encoders of those formats.
    if (const char* only = std::getenv("BENCH_QUALITY_FORMATS"); only && *only) {
        const std::string wanted = std::string(",") + only + ",";
        std::erase_if(out, [&](const Encoder& e) {
            const std::string family = e.format.substr(0, e.format.find(' '));
            return wanted.find("," + family + ",") == std::string::npos;
        });
    }
    return out;
}

Bytes ppm_of(const RasterImage& rgb) {
    const std::string header =
        "P6\n" + std::to_string(rgb.width()) + " " + std::to_string(rgb.height()) + "\n255\n";
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), rgb.data(), rgb.data() + rgb.byte_size());
    return out;
}

struct Point {
    double score;
    double bytes;
};

// Bytes at `target` from (score, bytes) points of rising quality.
std::optional<double> bytes_at(std::vector<Point> points, double target) {
    std::sort(points.begin(), points.end(),
              [](const Point& a, const Point& b) { return a.bytes < b.bytes; });
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].score < target) continue;
        if (i == 0) return points[0].bytes;  // even the lowest step reaches it
        const Point& lo = points[i - 1];
        const Point& hi = points[i];
        const double t = (target - lo.score) / std::max(1e-9, hi.score - lo.score);
        return lo.bytes + std::clamp(t, 0.0, 1.0) * (hi.bytes - lo.bytes);
    }
    return std::nullopt;
}

int table(const fs::path& corpus) {
    const fs::path tmp = temp_dir();
    const std::vector<Encoder> list = encoders(tmp);
    // 97 and 98 both: our JPEG changes its tables and chroma resolution at
    // 98, and bytes interpolated across that step would not be what any
    // quality gives.
    const int qualities[] = {20, 30, 40, 50, 60, 70, 75, 80, 85, 90, 95, 97, 98};
    const double targets[] = {70, 80, 90};
    // reached[target][file][encoder]: the bytes at that score, if reached.
    std::vector<std::vector<std::vector<std::optional<double>>>> reached(3);
    const auto files = photos(corpus);
    for (const fs::path& file : files) {
        const ImagePtr image = fitted(file);
        const fs::path png = tmp / "fitted.png";
        write_bytes(png, encode_image(*image, PngEncodeOptions{}));
        write_bytes(png.string() + ".ppm", ppm_of(*image));
        const PerceptualReference reference(*image);
        for (auto& t : reached) t.emplace_back();
        for (const Encoder& encoder : list) {
            std::vector<Point> points;
            for (const int q : qualities) {
                const Bytes bytes = encoder.encode(*image, png, q);
                if (bytes.empty()) continue;
                const ImagePtr decoded = decode_image(bytes);
                points.push_back({reference.score(*decoded), double(bytes.size())});
            }
            for (int t = 0; t < 3; ++t) reached[t].back().push_back(bytes_at(points, targets[t]));
        }
        std::fprintf(stderr, "bench_quality: %s\n", file.filename().string().c_str());
    }
    fs::remove_all(tmp);

    // Sums over the files every encoder brings to the score, so that each
    // column compares like with like.
    std::vector<std::vector<double>> sums(3, std::vector<double>(list.size(), 0));
    int counted[3] = {0, 0, 0};
    for (int t = 0; t < 3; ++t) {
        for (const auto& per_file : reached[t]) {
            if (!std::all_of(per_file.begin(), per_file.end(),
                             [](const auto& b) { return b.has_value(); }))
                continue;
            ++counted[t];
            for (std::size_t e = 0; e < list.size(); ++e) sums[t][e] += *per_file[e];
        }
    }
    std::printf(
        "| Encoder | KB at 70 | KB at 80 | KB at 90 | Tarnwick / tool of its format, "
        "at 70 / 80 / 90 |\n|---|---|---|---|---|\n");
    for (std::size_t e = 0; e < list.size(); ++e) {
        std::string ratio;
        for (std::size_t o = 0; o < list.size(); ++o) {
            if (o == e || list[o].format != list[e].format ||
                list[e].name.rfind("Tarnwick", 0) != 0)
                continue;
            char text[96];
            std::snprintf(text, sizeof text, "%.3f / %.3f / %.3f", sums[0][e] / sums[0][o],
                          sums[1][e] / sums[1][o], sums[2][e] / sums[2][o]);
            ratio = text;
        }
        std::printf("| %s | %.0f | %.0f | %.0f | %s |\n", list[e].name.c_str(), sums[0][e] / 1024,
                    sums[1][e] / 1024, sums[2][e] / 1024, ratio.c_str());
    }
    std::printf(
        "\n%zu JPEG photos of the corpus fitted into Full HD. Per file the bytes at a score "
        "are interpolated between quality steps, then summed over the files that every "
        "encoder brings to the score (70: %d, 80: %d, 90: %d).\n",
        files.size(), counted[0], counted[1], counted[2]);

    // The same ratios pair by pair, over the files both encoders of a pair
    // bring to the score: the table above counts at 90 only what the
    // weakest format reaches.
    std::printf(
        "\n| Tarnwick / tool, over the photos both reach (photos) | at 70 | at 80 | at 90 "
        "|\n|---|---|---|---|\n");
    const auto family = [](const Encoder& e) { return e.format.substr(0, e.format.find(' ')); };
    for (std::size_t e = 0; e < list.size(); ++e) {
        if (list[e].name.rfind("Tarnwick", 0) != 0) continue;
        for (std::size_t o = 0; o < list.size(); ++o) {
            if (o == e || family(list[o]) != family(list[e]) ||
                list[o].name.rfind("Tarnwick", 0) == 0)
                continue;
            std::string cells;
            for (int t = 0; t < 3; ++t) {
                double ours = 0, theirs = 0;
                int both = 0;
                for (const auto& per_file : reached[t]) {
                    if (!per_file[e] || !per_file[o]) continue;
                    ours += *per_file[e];
                    theirs += *per_file[o];
                    ++both;
                }
                char cell[48];
                std::snprintf(cell, sizeof cell, " %.3f (%d) |", both ? ours / theirs : NAN, both);
                cells += cell;
            }
            std::printf("| %s / %s |%s\n", list[e].name.c_str(), list[o].name.c_str(),
                        cells.c_str());
        }
    }
    return 0;
}

int agree(const std::string& tool, const fs::path& corpus) {
    const fs::path tmp = temp_dir();
    double worst = 0;
    double our_seconds = 0;
    int pairs = 0;
    std::printf(
        "| Photo | Encoding | Ours | Published tool | Difference |\n|---|---|---|---|---|\n");
    for (const fs::path& file : photos(corpus)) {
        const ImagePtr image = fitted(file);
        const fs::path ref = tmp / "ref.png";
        write_bytes(ref, encode_image(*image, PngEncodeOptions{}));
        const PerceptualReference reference(*image);
        for (const auto& [format, q] :
             std::vector<std::pair<OutputFormat, int>>{{OutputFormat::Jpg, 30},
                                                       {OutputFormat::Jpg, 75},
                                                       {OutputFormat::Jpg, 95},
                                                       {OutputFormat::Webp, 50},
                                                       {OutputFormat::Webp, 85}}) {
            const ImagePtr decoded =
                decode_image(encode_image(*image, encoder_options_for(format, q)));
            const fs::path dist = tmp / "dist.png";
            write_bytes(dist, encode_image(*decoded, PngEncodeOptions{}));
            const auto start = std::chrono::steady_clock::now();
            const double ours = reference.score(*decoded);
            our_seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++pairs;
            const std::string cmd = tool + " " + ref.string() + " " + dist.string();
            FILE* pipe = popen(cmd.c_str(), "r");
            double theirs = NAN;
            if (pipe) {
                if (std::fscanf(pipe, "%lf", &theirs) != 1) theirs = NAN;
                pclose(pipe);
            }
            worst = std::max(worst, std::abs(ours - theirs));
            std::printf("| %s | %s %d | %.2f | %.2f | %+.2f |\n", file.filename().string().c_str(),
                        format == OutputFormat::Jpg ? "JPEG" : "WebP", q, ours, theirs,
                        ours - theirs);
            std::fflush(stdout);
        }
    }
    fs::remove_all(tmp);
    std::printf(
        "\nLargest difference %.2f over %d pairs; ours %.3f s a pair (after the reference's "
        "half, once per photo).\n",
        worst, pairs, our_seconds / std::max(1, pairs));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "score" && argc == 4) {
        const ImagePtr a = decode_image(read_bytes(argv[2]));
        const ImagePtr b = decode_image(read_bytes(argv[3]));
        std::printf("%.8f\n", perceptual_score(*a, *b));
        return 0;
    }
    if (command == "agree" && argc >= 3)
        return agree(argv[2], bench::corpus_folder(argc - 2, argv + 2));
    return table(bench::corpus_folder(argc, argv));
}
