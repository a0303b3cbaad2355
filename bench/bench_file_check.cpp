// SPDX-License-Identifier: GPL-3.0-or-later
// How long adding a folder of photos takes to check them: the old way (each
// file fully decoded, one after another, on the window's thread) against the
// check adding does now (FileCheckTask: a JPEG at 1/8 scale, every core).
//
//   build/dev/bench/bench_file_check [FOLDER] [JOBS]
//
// FOLDER defaults to the photo corpus (TARNWICK_CORPUS, else corpus-cache);
// JOBS to the number of cores. Each way runs twice, the better time counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/batch/file_handler.h"
#include "core/pipeline/image_loader.h"
#include "ui/file_check.h"

#include "corpus_folder.h"
namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

template <class F>
double best_of_two(F&& run) {
    double best = 1e30;
    for (int round = 0; round < 2; ++round) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = bench::corpus_folder(argc, argv);
    const int jobs = argc > 2 ? std::atoi(argv[2])
                              : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const auto files = scan_image_files(folder, std::nullopt, true);
    if (files.empty()) {
        std::fprintf(stderr, "no images in %s (run scripts/fetch-corpus)\n", folder.c_str());
        return 1;
    }
    int readable = 0;
    const double sequential = best_of_two([&] {
        readable = 0;
        for (const auto& path : files) {
            try {
                load_image(path)->release();
                ++readable;
            } catch (const std::exception&) {
            }
        }
    });
    int checked = 0;
    const double parallel = best_of_two([&] {
        FileCheckTask task(files, jobs);
        while (!task.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        checked = 0;
        for (const auto& outcome : task.take_results()) checked += outcome.has_value();
    });
    std::printf("%zu files in %s (%d readable; the check found %d)\n", files.size(), folder.c_str(),
                readable, checked);
    std::printf("full decode, one after another: %8.2f s\n", sequential);
    std::printf("check, %d jobs:                 %8.2f s  (%.1fx faster)\n", jobs, parallel,
                sequential / parallel);
    return readable == checked ? 0 : 1;
}
