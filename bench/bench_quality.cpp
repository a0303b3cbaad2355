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
//   bench_quality avif-speed [CORPUS] AVIF per libaom speed: encode time and
//                                     bytes at equal score against our WebP
//                                     (BENCH_AVIF_SPEEDS=5,6: only those)
//   bench_quality avif-chroma [CORPUS] AVIF 4:2:0 against 4:4:4 at our speed
//   bench_quality avif-map [CORPUS]   the encoder quality that scores what
//                                     our WebP scores at each of our
//                                     qualities, and what the program's
//                                     table gives
//   bench_quality avif-auto [CORPUS]  the automatic quality on AVIF: the
//                                     mean score near 80 and the encodes a
//                                     search takes from each start
//
// Per file and encoder the quality is stepped, each output decoded and
// scored against the fitted picture; the bytes at a score are interpolated
// between the two steps around it, and summed over the files every encoder
// reaches the score with; a second table gives each of our encoders against
// each tool of its format over the files just those two reach.
// This is a benchmark: nothing here passes or fails.
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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
    if (output_format_available(OutputFormat::Avif))
        out.push_back(
            {"Tarnwick AVIF", "avif", [](const RasterImage& image, const fs::path&, int q) {
                 return encode_image(image, encoder_options_for(OutputFormat::Avif, q));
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
    int within = 0;  // within the 1.0 we hold ourselves to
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
            if (std::abs(ours - theirs) <= 1.0) ++within;
            std::printf("| %s | %s %d | %.2f | %.2f | %+.2f |\n", file.filename().string().c_str(),
                        format == OutputFormat::Jpg ? "JPEG" : "WebP", q, ours, theirs,
                        ours - theirs);
            std::fflush(stdout);
        }
    }
    fs::remove_all(tmp);
    std::printf(
        "\nLargest difference %.2f over %d pairs, %d within 1.0; ours %.3f s a pair (after the "
        "reference's half, once per photo).\n",
        worst, pairs, within, our_seconds / std::max(1, pairs));
    return 0;
}

// ---------------------------------------------------------------- AVIF

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// One encode measured: its score against the picture, its bytes, and the
// process's CPU time it took (libaom's helper threads included).
struct Measured {
    double score = 0;
    double bytes = 0;
    double seconds = 0;
};

Measured measure(const RasterImage& image, const PerceptualReference& reference,
                 const EncoderOptions& options) {
    const double start = cpu_seconds();
    const Bytes bytes = encode_image(image, options);
    const double seconds = cpu_seconds() - start;
    return {reference.score(*decode_image(bytes)), double(bytes.size()), seconds};
}

struct FittedPhoto {
    std::string name;
    ImagePtr image;
    std::unique_ptr<PerceptualReference> reference;
};

std::vector<FittedPhoto> fitted_photos(const fs::path& corpus) {
    std::vector<FittedPhoto> out;
    for (const fs::path& file : photos(corpus)) {
        FittedPhoto photo{file.filename().string(), fitted(file), nullptr};
        photo.reference = std::make_unique<PerceptualReference>(*photo.image);
        out.push_back(std::move(photo));
    }
    return out;
}

// Our WebP's (score, bytes) points per photo over the quality steps.
std::vector<std::vector<Point>> webp_points(const std::vector<FittedPhoto>& photos_) {
    const int qualities[] = {20, 30, 40, 50, 60, 70, 75, 80, 85, 90, 95, 98, 100};
    std::vector<std::vector<Point>> out;
    for (const FittedPhoto& photo : photos_) {
        out.emplace_back();
        for (const int q : qualities) {
            const Measured m =
                measure(*photo.image, *photo.reference, encoder_options_for(OutputFormat::Webp, q));
            out.back().push_back({m.score, m.bytes});
        }
    }
    return out;
}

std::vector<int> speeds_wanted() {
    std::vector<int> out;
    const char* only = std::getenv("BENCH_AVIF_SPEEDS");
    if (!only || !*only) return {3, 4, 5, 6, 7, 8, 9};
    for (const char* p = only; *p;) {
        out.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
    }
    return out;
}

// Bytes summed at each target over the photos that both `a` and `b` bring
// to it: {a, b, photos}.
struct PairSums {
    double a = 0, b = 0;
    int photos = 0;
};
PairSums pair_sums(const std::vector<std::vector<Point>>& a,
                   const std::vector<std::vector<Point>>& b, double target) {
    PairSums sums;
    for (std::size_t f = 0; f < a.size(); ++f) {
        const auto x = bytes_at(a[f], target);
        const auto y = bytes_at(b[f], target);
        if (!x || !y) continue;
        sums.a += *x;
        sums.b += *y;
        ++sums.photos;
    }
    return sums;
}

const int kAvifQualities[] = {20, 30, 40, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100};

int avif_speed(const fs::path& corpus) {
    const auto photos_ = fitted_photos(corpus);
    const auto webp = webp_points(photos_);
    std::printf(
        "| libaom speed | CPU s a photo (mean over the qualities) | AVIF / WebP bytes at 70 | at "
        "80 | at 90 (photos) |\n|---|---|---|---|---|\n");
    for (const int speed : speeds_wanted()) {
        std::vector<std::vector<Point>> avif;
        double seconds = 0;
        int encodes = 0;
        for (const FittedPhoto& photo : photos_) {
            avif.emplace_back();
            for (const int q : kAvifQualities) {
                const Measured m =
                    measure(*photo.image, *photo.reference,
                            AvifEncodeOptions{.quality = q, .speed = speed, .full_chroma = false});
                avif.back().push_back({m.score, m.bytes});
                seconds += m.seconds;
                ++encodes;
            }
            std::fprintf(stderr, "bench_quality: speed %d %s\n", speed, photo.name.c_str());
        }
        std::string cells;
        for (const double target : {70.0, 80.0, 90.0}) {
            const PairSums sums = pair_sums(avif, webp, target);
            char cell[64];
            std::snprintf(cell, sizeof cell, " %.3f%s |", sums.a / sums.b,
                          target == 90.0 ? (" (" + std::to_string(sums.photos) + ")").c_str() : "");
            cells += cell;
        }
        std::printf("| %d | %.3f |%s\n", speed, seconds / encodes, cells.c_str());
        std::fflush(stdout);
    }
    std::printf(
        "\n%zu JPEG photos of the corpus fitted into Full HD, AVIF 4:2:0 at libheif qualities "
        "20-100; bytes at a score interpolated per photo and summed over the photos both "
        "reach.\n",
        photos_.size());
    return 0;
}

int avif_chroma(const fs::path& corpus) {
    const auto photos_ = fitted_photos(corpus);
    std::vector<std::vector<Point>> half, full;
    for (const FittedPhoto& photo : photos_) {
        half.emplace_back();
        full.emplace_back();
        for (const int q : kAvifQualities) {
            for (const bool f : {false, true}) {
                const Measured m =
                    measure(*photo.image, *photo.reference,
                            AvifEncodeOptions{.quality = q, .speed = kAvifSpeed, .full_chroma = f});
                (f ? full : half).back().push_back({m.score, m.bytes});
            }
        }
        std::fprintf(stderr, "bench_quality: chroma %s\n", photo.name.c_str());
    }
    std::printf("| Score | 4:4:4 / 4:2:0 bytes (photos both reach) |\n|---|---|\n");
    for (const double target : {60.0, 70.0, 75.0, 80.0, 85.0, 88.0, 90.0, 92.0}) {
        const PairSums sums = pair_sums(full, half, target);
        std::printf("| %.0f | %.3f (%d) |\n", target, sums.a / sums.b, sums.photos);
    }
    std::printf("\nAVIF at libaom speed %d, libheif qualities 20-100, %zu photos at Full HD.\n",
                kAvifSpeed, photos_.size());
    return 0;
}

int avif_map(const fs::path& corpus) {
    const auto photos_ = fitted_photos(corpus);
    const double n = static_cast<double>(photos_.size());
    // Every libheif quality from 30 to 100 that gives its own quantiser
    // (libaom's level (100 - q) * 63 / 100, rounded), at both chroma
    // resolutions: mean score and total bytes over the photos.
    struct Row {
        int encoder_quality;
        double score[2] = {0, 0};
        double bytes[2] = {0, 0};
    };
    std::vector<Row> rows;
    int last_level = -1;
    for (int q = 30; q <= 100; ++q) {
        const int level = ((100 - q) * 63 + 50) / 100;
        if (level != last_level) rows.push_back({q});
        last_level = level;
    }
    // One thread a photo (BENCH_THREADS at once, default 4): each adds its
    // own measures, summed after.
    std::vector<std::vector<Row>> per_photo(photos_.size(), rows);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t f; (f = next++) < photos_.size();) {
            for (Row& row : per_photo[f]) {
                for (const int full : {0, 1}) {
                    const Measured m = measure(*photos_[f].image, *photos_[f].reference,
                                               AvifEncodeOptions{.quality = row.encoder_quality,
                                                                 .speed = kAvifSpeed,
                                                                 .full_chroma = full == 1});
                    row.score[full] = m.score / n;
                    row.bytes[full] = m.bytes;
                }
            }
            std::fprintf(stderr, "bench_quality: map %s\n", photos_[f].name.c_str());
        }
    };
    const char* threads_text = std::getenv("BENCH_THREADS");
    const int threads = threads_text && *threads_text ? std::max(1, std::atoi(threads_text)) : 4;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread& thread : pool) thread.join();
    for (const auto& measured : per_photo)
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (const int full : {0, 1}) {
                rows[r].score[full] += measured[r].score[full];
                rows[r].bytes[full] += measured[r].bytes[full];
            }
    std::printf(
        "| ours | WebP score | WebP KB | 4:2:0 quality | score | KB | / WebP | 4:4:4 quality | "
        "score | KB | / WebP | the table's quality | its score | its KB |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    // The photos' mean score and their bytes in all at a quality of ours.
    const auto over_photos = [&](OutputFormat format, int ours) {
        Measured all;
        for (const FittedPhoto& photo : photos_) {
            const Measured m =
                measure(*photo.image, *photo.reference, encoder_options_for(format, ours));
            all.score += m.score / n;
            all.bytes += m.bytes;
        }
        return all;
    };
    for (const int ours : {30, 40, 50, 60, 70, 75, 80, 85, 90, 95, 98, 100}) {
        const Measured webp = over_photos(OutputFormat::Webp, ours);
        const double webp_score = webp.score, webp_bytes = webp.bytes;
        std::string cells;
        for (const int full : {0, 1}) {
            // The grid's quality whose mean score is nearest WebP's.
            const Row* best = &rows.front();
            for (const Row& row : rows)
                if (std::abs(row.score[full] - webp_score) <
                    std::abs(best->score[full] - webp_score))
                    best = &row;
            char cell[96];
            std::snprintf(cell, sizeof cell, " %d | %.1f | %.0f | %.3f |", best->encoder_quality,
                          best->score[full], best->bytes[full] / 1024,
                          best->bytes[full] / webp_bytes);
            cells += cell;
        }
        // What the program's table gives at this quality of ours.
        const Measured table = over_photos(OutputFormat::Avif, ours);
        const double table_score = table.score, table_bytes = table.bytes;
        std::printf(
            "| %d | %.1f | %.0f |%s %d | %.1f | %.0f |\n", ours, webp_score, webp_bytes / 1024,
            cells.c_str(),
            std::get<AvifEncodeOptions>(encoder_options_for(OutputFormat::Avif, ours)).quality,
            table_score, table_bytes / 1024);
        std::fflush(stdout);
    }
    std::printf(
        "\nThe grid, libheif quality: mean score and KB over the %zu photos at 4:2:0, "
        "then at 4:4:4:\n",
        photos_.size());
    for (const Row& row : rows)
        std::printf("%d: %.2f %.0f, %.2f %.0f\n", row.encoder_quality, row.score[0],
                    row.bytes[0] / 1024, row.score[1], row.bytes[1] / 1024);
    return 0;
}

// Runs `work(photo index)` for every photo on BENCH_THREADS threads
// (default 4).
void on_threads(std::size_t count, const std::function<void(std::size_t)>& work) {
    const char* text = std::getenv("BENCH_THREADS");
    const int threads = text && *text ? std::max(1, std::atoi(text)) : 4;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;) work(i);
        });
    for (std::thread& thread : pool) thread.join();
}

int avif_auto(const fs::path& corpus) {
    const auto photos_ = fitted_photos(corpus);
    const double n = static_cast<double>(photos_.size());
    // Each photo's score at each of our qualities the searches may try,
    // measured once.
    std::vector<std::map<int, double>> scores(photos_.size());
    on_threads(photos_.size(), [&](std::size_t f) {
        for (int q = 40; q <= 98; ++q) {
            const Bytes bytes =
                encode_image(*photos_[f].image, encoder_options_for(OutputFormat::Avif, q));
            scores[f][q] = photos_[f].reference->score(*decode_image(bytes));
        }
        std::fprintf(stderr, "bench_quality: auto %s\n", photos_[f].name.c_str());
    });
    std::printf("| ours | mean AVIF score |\n|---|---|\n");
    for (int q = 80; q <= 92; ++q) {
        double mean = 0;
        for (const auto& per_photo : scores) mean += per_photo.at(q) / n;
        std::printf("| %d | %.2f |\n", q, mean);
    }
    std::printf(
        "\n| start | encodes a photo (mean) | most | quality chosen (mean) |\n"
        "|---|---|---|---|\n");
    for (int start = 82; start <= 92; ++start) {
        double tries = 0, chosen = 0;
        std::size_t most = 0;
        for (const auto& per_photo : scores) {
            const QualitySearch search = search_quality(
                [&](int q) {
                    // Below the measured span (never reached on the corpus): as 40.
                    return per_photo.at(std::clamp(q, 40, 98));
                },
                QualityPrior{start, auto_quality_prior(OutputFormat::Avif).score_per_quality});
            tries += static_cast<double>(search.tries.size()) / n;
            chosen += search.quality / n;
            most = std::max(most, search.tries.size());
        }
        std::printf("| %d | %.2f | %zu | %.1f |\n", start, tries, most, chosen);
    }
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
    if (command == "avif-speed") return avif_speed(bench::corpus_folder(argc - 1, argv + 1));
    if (command == "avif-chroma") return avif_chroma(bench::corpus_folder(argc - 1, argv + 1));
    if (command == "avif-map") return avif_map(bench::corpus_folder(argc - 1, argv + 1));
    if (command == "avif-auto") return avif_auto(bench::corpus_folder(argc - 1, argv + 1));
    return table(bench::corpus_folder(argc, argv));
}
